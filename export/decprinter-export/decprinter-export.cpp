// Converts a PBM bitmap into a print stream for a sixel graphics printer:
// a set-up string with page margins, the bitmap as sixel bands of six rows,
// and the string terminator, all with 7-bit escape sequences.
#include <charconv>
#include <cstdio>
#include <span>
#include <vector>

#include "pbm.h"

namespace {

constexpr std::string_view usage =
    "[-left <nn>] [-right <nn>] [-top <nn>] [-bottom <nn>] [-formlength <nn>] [pbmfile]";

// A run holds at most this many characters (one more than the test limit).
constexpr int run_limit = 32765;

// Run-length compresses the band's `cols` sixel characters in place (runs of
// four and more become "!<count><char>"), appends "-\n" and writes the line
// with one block write. The buffer holds cols + 2 bytes, so the compressed
// text (never longer than the characters it replaces) and the two closing
// bytes always fit.
void write_band(std::vector<unsigned char>& band, size_t cols) {
    size_t out = 0;
    size_t in = 0;
    while (in < cols) {
        const unsigned char c = band[in];
        size_t run = 1;
        while (in + run < cols && band[in + run] == c && run <= static_cast<size_t>(run_limit)) ++run;
        in += run;
        if (run >= 4) {
            char digits[8];  // a run is at most 32766 long
            const char* end = std::to_chars(digits, digits + sizeof digits, run).ptr;
            band[out++] = '!';
            for (const char* d = digits; d != end; ++d) band[out++] = static_cast<unsigned char>(*d);
            band[out++] = c;
        } else {
            for (size_t i = 0; i < run; ++i) band[out++] = c;
        }
    }
    band[out++] = '-';
    band[out++] = '\n';
    fwrite(band.data(), 1, out, stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
    pbm_init(&argc, argv);

    const char* left = "0";
    const char* right = "2400";
    const char* top = "0";
    const char* bottom = "3400";
    const char* formlength = "3400";

    int argn = 1;
    while (argn < argc && argv[argn][0] == '-' && argv[argn][1] != '\0') {
        const char* opt = argv[argn];
        const char** target = nullptr;
        if (pm_keymatch(opt, "-left", 2))
            target = &left;
        else if (pm_keymatch(opt, "-right", 2))
            target = &right;
        else if (pm_keymatch(opt, "-top", 2))
            target = &top;
        else if (pm_keymatch(opt, "-bottom", 2))
            target = &bottom;
        else if (pm_keymatch(opt, "-formlength", 2))
            target = &formlength;
        else
            pm_usage(usage);
        if (argn + 1 >= argc) pm_usage(usage);
        *target = argv[argn + 1];
        argn += 2;
    }
    pm_file input = argn < argc ? pm_openr(argv[argn++]) : pm_openr("-");
    if (argn != argc) pm_usage(usage);

    int cols = 0, rows = 0, format = 0;
    pbm_readpbminit(input.get(), &cols, &rows, &format);
    if (format != PBM_FORMAT && format != RPBM_FORMAT) pm_error("input not in PBM format");

    printf("\x1b[!p\x1b[11h\x1b[7 I\x1b[?52l\x1b[%s;%ss\x1b[%s;%sr\x1b[%st\x1bP0;0;1q\"1;1", left, right, top,
           bottom, formlength);

    // The band buffer is sized once the first row has proved the width.
    const size_t width = static_cast<size_t>(cols);
    std::vector<unsigned char> packed;
    std::vector<unsigned char> band;

    int band_rows = 0;
    for (int row = 0; row < rows; ++row) {
        pbm_readpbmrow_packed(input.get(), packed, cols, format);
        if (band.empty()) band.resize(width + 2);
        const int k = band_rows;
        for (size_t i = 0; i < width; ++i) {
            const unsigned char black = (packed[i >> 3] >> (7 - (i & 7))) & 1;
            if (k == 0)
                band[i] = black;
            else
                band[i] = static_cast<unsigned char>(band[i] + (black << k));
        }
        if (++band_rows == 6) {
            for (size_t i = 0; i < width; ++i) band[i] = static_cast<unsigned char>(band[i] + 63);
            write_band(band, width);
            band_rows = 0;
        }
    }
    if (band_rows > 0) {
        for (size_t i = 0; i < width; ++i) band[i] = static_cast<unsigned char>(band[i] + 63);
        write_band(band, width);
    }

    fputs("\x1b\\\n", stdout);
    pm_close(input);
    return 0;
}
