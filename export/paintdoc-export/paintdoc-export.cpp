// paintdoc-export: reads a PBM bitmap and writes a MacPaint document: a window
// of the input, at most 576 x 720 pixels, centred on an otherwise white page,
// after a header of 512 zero bytes, each page row run-length encoded.
#include <algorithm>
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

#include "numparse.h"
#include "pbm.h"

namespace {

constexpr std::string_view kUsage = "[-l left] [-r right] [-b bottom] [-t top] [pbmfile]";

constexpr int kCols = 576;
constexpr int kRows = 720;
constexpr size_t kRowBytes = kCols / 8;
constexpr size_t kHeaderBytes = 512;

// Appends the packets of one packed page row. Runs are taken greedily from
// the left; a run of three or more becomes a repeat packet, shorter runs go
// into the open literal packet (or open one). No packet crosses a row end.
void encode_row(std::span<const unsigned char> row, std::vector<unsigned char>& out) {
    size_t literal_count = 0;  // index of the open literal packet's count byte
    bool literal_open = false;
    size_t p = 0;
    while (p < row.size()) {
        unsigned char b = row[p];
        size_t run = 1;
        while (p + run < row.size() && row[p + run] == b) ++run;
        if (run >= 3) {
            out.push_back(static_cast<unsigned char>(257 - run));
            out.push_back(b);
            literal_open = false;
        } else {
            if (literal_open) {
                out[literal_count] = static_cast<unsigned char>(out[literal_count] + run);
            } else {
                literal_count = out.size();
                out.push_back(static_cast<unsigned char>(run - 1));
                literal_open = true;
            }
            out.insert(out.end(), run, b);
        }
        p += run;
    }
}

// Input rows are read in segments of this many samples (a multiple of 8, so
// that segments of a packed row split on byte boundaries).
constexpr int kSegmentSamples = 1 << 16;

size_t packed_segment_bytes(int cols) {
    return (static_cast<size_t>(cols < kSegmentSamples ? cols : kSegmentSamples) + 7) / 8;
}

// The window's columns, as they go onto the page: input column left + x
// becomes page column hpad + x, for x from 0 to width - 1.
struct page_window {
    long long left;
    int width;
    int hpad;

    // Sets the page row's bits for the black samples of the window among
    // the packed input samples first .. first + n - 1.
    void copy(std::span<const unsigned char> packed, int first, int n, unsigned char* page_row) const {
        const long long from = std::max<long long>(left, first);
        const long long to = std::min<long long>(left + width, static_cast<long long>(first) + n);
        for (long long col = from; col < to; ++col) {
            const size_t at = static_cast<size_t>(col - first);
            if (packed[at / 8] & (0x80 >> (at % 8))) {
                const size_t page_col = static_cast<size_t>(hpad + (col - left));
                page_row[page_col / 8] |= static_cast<unsigned char>(0x80 >> (page_col % 8));
            }
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    pbm_init(&argc, argv);

    bool have_r = false, have_b = false;
    int left = 0, right = 0, top = 0, bottom = 0;
    int argn = 1;
    while (argn < argc && argv[argn][0] == '-' && argv[argn][1] != '\0') {
        int* target = nullptr;
        switch (argv[argn][1]) {
            case 'l': target = &left; break;
            case 'r':
                target = &right;
                have_r = true;
                break;
            case 't': target = &top; break;
            case 'b':
                target = &bottom;
                have_b = true;
                break;
            default: pm_usage(kUsage);
        }
        if (argn + 1 >= argc) pm_usage(kUsage);
        // A signed decimal number at the start of the value, 0 when there is
        // none; values beyond the int range are held at its ends.
        *target = pm_leading_int(argv[argn + 1]);
        argn += 2;
    }
    if (argc - argn > 1) pm_usage(kUsage);

    pm_file in = pm_openr(argn < argc ? argv[argn] : "-");
    int cols = 0, rows = 0, format = 0;
    pbm_readpbminit(in.get(), &cols, &rows, &format);

    // The window's bounds are inclusive; wide arithmetic keeps extreme option
    // values from overflowing. They are settled from the header, but refused
    // only once the whole input has been read, so a bad input is reported
    // before a bad window.
    long long l = left, r = right, t = top, b = bottom;
    if (!have_r)
        r = l + kCols <= cols ? l + kCols - 1 : cols - 1LL;
    else if (r - l > kCols - 1)
        r = l + kCols - 1;
    if (!have_b)
        b = t + kRows <= rows ? t + kRows - 1 : rows - 1LL;
    else if (b - t > kRows - 1)
        b = t + kRows - 1;
    const bool bad_columns = r <= l || l < 0 || r - l + 1 > kCols;
    const bool bad_rows = b <= t || t < 0 || b - t + 1 > kRows;
    const bool window_ok = !bad_columns && !bad_rows;
    const int w = window_ok ? static_cast<int>(r - l + 1) : 0;
    const int h = window_ok ? static_cast<int>(b - t + 1) : 0;
    const int hpad = (kCols - w) / 2;
    const int vpad = (kRows - h) / 2;

    // The page, packed; a window reaching past the image's right or bottom
    // edge shows white there.
    std::vector<unsigned char> page(kRowBytes * kRows, 0);
    page_window window{l, w, hpad};
    // Every row is read, so a short or broken input fails as it would if it
    // were held whole, but only the window's rows are kept, and those only
    // as far as the page shows them; the rest is read a segment at a time
    // and dropped.
    std::vector<unsigned char> segment(packed_segment_bytes(cols));
    for (long long y = 0; y < rows; ++y) {
        const bool shown = window_ok && y >= t && y < t + h;
        unsigned char* page_row =
            shown ? page.data() + static_cast<size_t>(vpad + (y - t)) * kRowBytes : nullptr;
        for (int done = 0; done < cols;) {
            const int n = cols - done < kSegmentSamples ? cols - done : kSegmentSamples;
            pbm_readpbmrow_packed(in.get(), segment, n, format);
            if (page_row) window.copy(segment, done, n, page_row);
            done += n;
        }
    }
    pm_close(in);

    if (bad_columns)
        pm_error("error in right (= %d) and/or left (=%d)", static_cast<int>(r), static_cast<int>(l));
    if (bad_rows)
        pm_error("error in bottom (= %d) and/or top (=%d)", static_cast<int>(b), static_cast<int>(t));

    std::vector<unsigned char> out(kHeaderBytes, 0);
    for (int y = 0; y < kRows; ++y) {
        encode_row(
            std::span<const unsigned char>(page).subspan(static_cast<size_t>(y) * kRowBytes, kRowBytes), out);
        if (fwrite(out.data(), 1, out.size(), stdout) != out.size()) pm_perror("write error");
        out.clear();
    }
    pm_close(stdout);
    return 0;
}
