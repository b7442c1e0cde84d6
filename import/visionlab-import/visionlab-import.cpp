// visionlab-import: converts a HIPS image sequence (text header ended by a
// lone dot, then 8-bit frames) into one raw PGM, frames stacked top to bottom,
// on standard output.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "numparse.h"
#include "pgm.h"

namespace {

constexpr const char* kUsage = "[hipsfile]";

// Header lines are read in pieces of at most this many bytes, the terminating
// null included; each piece counts as a line.
constexpr int kLineBuffer = 5000;
// The most header lines (pieces) read while looking for the lone dot that
// ends the header: an input that never has one (a device, an endless pipe)
// fails instead of being read for ever.
constexpr int kMaxHeaderLines = 10000;

class HeaderReader {
public:
    explicit HeaderReader(FILE* f) : f_(f) {}
    // The next header line; end of file or a read error fails the run.
    const char* line() {
        if (!std::fgets(buf_.data(), kLineBuffer, f_)) pm_error("error reading header");
        if (++lines_ > kMaxHeaderLines)
            pm_error("no end of header (a line \".\") in the first %d lines", kMaxHeaderLines);
        return buf_.data();
    }
    // The next line's leading number, as strtol reads it (0 without one).
    long number() { return pm_leading_int<long>(line()); }

private:
    FILE* f_;
    int lines_ = 0;
    std::vector<char> buf_ = std::vector<char>(kLineBuffer);
};

}  // namespace

int main(int argc, char** argv) {
    pgm_init(&argc, argv);
    pm_file input = pm_openr(argc > 1 ? argv[1] : "-");
    if (argc > 2) pm_usage(kUsage);

    HeaderReader header(input.get());
    header.line();  // source of the image
    header.line();  // name of the sequence
    const long frames = header.number();
    header.line();  // date
    const long rows = header.number();
    const long cols = header.number();
    const long bits_per_pixel = header.number();
    const long bit_packing = header.number();
    const long pixel_format = header.number();
    while (std::strcmp(header.line(), ".\n") != 0) {
    }

    if (pixel_format != 0) pm_error("unknown pixel format %ld", pixel_format);
    if (bits_per_pixel != 8) pm_error("can't handle unusual bits_per_pixel %ld", bits_per_pixel);
    if (bit_packing != 0) pm_error("can't handle bit_packing");
    if (frames < 0 || rows < 0 || cols < 0 || cols > INT_MAX || (rows > 0 && frames > INT_MAX / rows))
        pm_error("image size out of range: %ld frames of %ld rows and %ld columns", frames, rows, cols);
    const int height = static_cast<int>(frames * rows);
    // Rows without pixels cost no data, so a header could make the loop below
    // write billions of them from a short file: only a few are believed.
    if (cols == 0 && height > pm_max_empty_rows) pm_error("image of width 0 claims %d rows", height);

    pgm_writepgminit(stdout, static_cast<int>(cols), height, 255, false);
    std::vector<unsigned char> bytes;
    const size_t width = static_cast<size_t>(cols);
    for (int r = 0; r < height; ++r) {
        if (!pm_read_bytes(input.get(), bytes, width)) pm_error("EOF / read error");
        pgm_writepgmrow_bytes(stdout, bytes, static_cast<int>(cols), 255);
    }
    pm_close(input);
    pm_close(stdout);
    return 0;
}
