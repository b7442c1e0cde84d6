// paintdoc-export: reads a PBM bitmap and writes a MacPaint document: a window
// of the input, at most 576 x 720 pixels, centred on an otherwise white page,
// after a header of 512 zero bytes, each page row run-length encoded.
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "pbm.h"

namespace {

constexpr std::string_view kUsage = "[-l left] [-r right] [-b bottom] [-t top] [pbmfile]";

constexpr int kCols = 576;
constexpr int kRows = 720;
constexpr size_t kRowBytes = kCols / 8;
constexpr size_t kHeaderBytes = 512;

// An option value: a signed decimal number at the start of the text, 0 when
// there is none; values beyond the int range are held at its ends.
int option_value(const char* text) {
    errno = 0;
    long long v = strtoll(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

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
        *target = option_value(argv[argn + 1]);
        argn += 2;
    }
    if (argc - argn > 1) pm_usage(kUsage);

    pm_file in = pm_openr(argn < argc ? argv[argn] : "-");
    int cols = 0, rows = 0;
    pm_array<bit> image = pbm_readpbm(in.get(), &cols, &rows);
    pm_close(in);

    // The window's bounds are inclusive; wide arithmetic keeps extreme option
    // values from overflowing.
    long long l = left, r = right, t = top, b = bottom;
    if (!have_r)
        r = l + kCols <= cols ? l + kCols - 1 : cols - 1LL;
    else if (r - l > kCols - 1)
        r = l + kCols - 1;
    if (!have_b)
        b = t + kRows <= rows ? t + kRows - 1 : rows - 1LL;
    else if (b - t > kRows - 1)
        b = t + kRows - 1;
    if (r <= l || l < 0 || r - l + 1 > kCols)
        pm_error("error in right (= %d) and/or left (=%d)", static_cast<int>(r), static_cast<int>(l));
    if (b <= t || t < 0 || b - t + 1 > kRows)
        pm_error("error in bottom (= %d) and/or top (=%d)", static_cast<int>(b), static_cast<int>(t));

    const int w = static_cast<int>(r - l + 1);
    const int h = static_cast<int>(b - t + 1);
    const int hpad = (kCols - w) / 2;
    const int vpad = (kRows - h) / 2;

    std::vector<unsigned char> out(kHeaderBytes, 0);
    std::array<unsigned char, kRowBytes> packed;
    for (int y = 0; y < kRows; ++y) {
        packed.fill(0);
        // A window reaching past the image's right or bottom edge shows white
        // there.
        long long src_row = t + (y - vpad);
        if (y >= vpad && y < vpad + h && src_row < rows) {
            const std::vector<bit>& line = image[static_cast<size_t>(src_row)];
            for (int x = 0; x < w; ++x) {
                long long src_col = l + x;
                if (src_col >= cols) break;
                if (line[static_cast<size_t>(src_col)] != PBM_WHITE) {
                    int page_col = hpad + x;
                    packed[static_cast<size_t>(page_col / 8)] |=
                        static_cast<unsigned char>(0x80 >> (page_col % 8));
                }
            }
        }
        encode_row(packed, out);
        if (fwrite(out.data(), 1, out.size(), stdout) != out.size()) pm_perror("write error");
        out.clear();
    }
    pm_close(stdout);
    return 0;
}
