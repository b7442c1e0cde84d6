// hexraster-import: converts the hexadecimal sample data of a PostScript image
// (1, 2, 4 or 8 bits per sample, size given on the command line) into a raw
// PGM on standard output.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pgm.h"

namespace {

constexpr const char* kUsage = "<width> <height> <bits/sample> [imagedata]";

// A decimal argument as strtol reads it, kept within the int range.
int to_int(const char* text) {
    return static_cast<int>(std::clamp<long>(std::strtol(text, nullptr, 10), INT_MIN, INT_MAX));
}

int nibble_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The next hexadecimal digit of the data; everything else is skipped.
int next_nibble(FILE* f) {
    for (;;) {
        int c = std::getc(f);
        if (c == EOF) pm_error("EOF / read error");
        int v = nibble_value(c);
        if (v >= 0) return v;
    }
}

}  // namespace

int main(int argc, char** argv) {
    pgm_init(&argc, argv);
    if (argc < 4) pm_usage(kUsage);
    const int width = to_int(argv[1]);
    const int height = to_int(argv[2]);
    const int bits = to_int(argv[3]);
    if (width <= 0 || height <= 0 || bits <= 0) pm_usage(kUsage);
    pm_file input = pm_openr(argc > 4 ? argv[4] : "-");
    if (argc > 5) pm_usage(kUsage);

    const int maxval = pm_bitstomaxval(bits);
    if (maxval > 255) pm_error("bits/sample is too large - try reconfiguring with PGM_BIGGRAYS");
    pgm_writepgminit(stdout, width, height, static_cast<gray>(maxval), false);

    // Each row starts on a fresh byte; samples come from the high bits down,
    // and those of the last byte beyond the width are dropped. The row grows
    // as its data arrives.
    std::vector<gray> row;
    row.reserve(static_cast<size_t>(std::min(width, 1 << 16)));
    for (int r = 0; r < height; ++r) {
        row.clear();
        while (row.size() < static_cast<size_t>(width)) {
            int byte = next_nibble(input.get()) << 4;
            byte |= next_nibble(input.get());
            if (bits != 1 && bits != 2 && bits != 4 && bits != 8)
                pm_error("bitspersample of %d not supported", bits);
            for (int shift = 8 - bits; shift >= 0 && row.size() < static_cast<size_t>(width); shift -= bits)
                row.push_back(static_cast<gray>((byte >> shift) & maxval));
        }
        pgm_writepgmrow(stdout, row, width, static_cast<gray>(maxval), false);
    }
    pm_close(input);
    pm_close(stdout);
    return 0;
}
