// Any-map reading and writing: every family read into xels, any family written.
#include "pnm.h"
#include "pm_detail.h"

using namespace pm_detail;

// Carries image data between the three any-map families and rows of xels by switching on the
// family of the format code. A header call comes first, since the maxval and format it yields
// steer each later row call. Pixmap rows pass straight through to the ppm functions, while gray
// and bitmap rows go through a temporary row and use only the xel's third component. Writing
// mirrors this, with the caller's format choosing the family.
void pnm_init(int* argcP, char** argv) {
    pm_init(argcP, argv);
}

// An xel is a pixel, so the header is read as the pixmap reader reads it:
// the same formats, size limits and messages. Only a bitmap keeps maxval 1,
// whatever ppm_pbmmaxval says.
void pnm_readpnminit(FILE* f, int* cols, int* rows, xelval* maxval, int* format) {
    ppm_readppminit(f, cols, rows, maxval, format);
    if (PNM_FORMAT_TYPE(*format) == PBM_TYPE) *maxval = 1;
}

void pnm_readpnmrow(FILE* f, std::span<xel> row, int cols, xelval maxval, int format) {
    // A negative cols ends in check_row's fatal error, so the cast below cannot wrap to a huge
    // count.
    check_row(row.size(), cols);
    size_t n = static_cast<size_t>(cols);
    switch (PNM_FORMAT_TYPE(format)) {
        case PPM_TYPE: ppm_readppmrow(f, row, cols, maxval, format); break;
        case PGM_TYPE:
        case PBM_TYPE: {
            if (PNM_FORMAT_TYPE(format) == PBM_TYPE) {
                std::vector<bit> bits(n);
                pbm_readpbmrow(f, bits, cols, format);
                // White becomes the caller's maxval, not a fixed 1: with maxval 255 the row holds
                // 0 and 255.
                for (size_t i = 0; i < n; ++i)
                    row[i] = xel{0, 0, static_cast<xelval>(bits[i] == PBM_BLACK ? 0 : maxval)};
            } else {
                std::vector<gray> grays(n);
                pgm_readpgmrow(f, grays, cols, maxval, format);
                // The gray goes into the third component alone, unlike ppm_readppmrow, which
                // copies it to all three.
                for (size_t i = 0; i < n; ++i) row[i] = xel{0, 0, grays[i]};
            }
            break;
        }
        default: pm_error("internal error: pnm_readpnmrow called for an unknown format");
    }
}

void pnm_readpnmrow(FILE* f, std::vector<xel>& row, int cols, xelval maxval, int format) {
    if (cols >= 0 && row.size() >= static_cast<size_t>(cols))
        return pnm_readpnmrow(f, std::span<xel>(row), cols, maxval, format);
    // Each segment goes back through the span overload, with n as its own column count.
    read_row_growing(row, cols,
                     [&](std::span<xel> seg, int n) { pnm_readpnmrow(f, seg, n, maxval, format); });
}

pm_array<xel> pnm_readpnm(FILE* f, int* cols, int* rows, xelval* maxval, int* format) {
    pnm_readpnminit(f, cols, rows, maxval, format);
    pm_array<xel> xels;
    for (int r = 0; r < *rows; ++r) {
        // The row starts empty so that pnm_readpnmrow grows it as data arrives, rather than taking
        // its full width from the header's word alone.
        xels.emplace_back();
        pnm_readpnmrow(f, xels.back(), *cols, *maxval, *format);
    }
    return xels;
}

void pnm_writepnminit(FILE* f, int cols, int rows, xelval maxval, int format, bool forceplain) {
    switch (PNM_FORMAT_TYPE(format)) {
        case PPM_TYPE: ppm_writeppminit(f, cols, rows, maxval, forceplain); break;
        case PGM_TYPE: pgm_writepgminit(f, cols, rows, maxval, forceplain); break;
        // A bitmap header has no maxval field, so the argument is dropped here.
        case PBM_TYPE: pbm_writepbminit(f, cols, rows, forceplain); break;
        default: pm_error("internal error: pnm_writepnminit called for an unknown format");
    }
}

void pnm_writepnmrow(FILE* f, std::span<const xel> row, int cols, xelval maxval, int format,
                     bool forceplain) {
    check_row(row.size(), cols);
    size_t n = static_cast<size_t>(cols);
    switch (PNM_FORMAT_TYPE(format)) {
        // The xels are written as they stand: a gray xel (0, 0, g) sent out as a pixmap comes out
        // blue unless the caller spreads it first.
        case PPM_TYPE: ppm_writeppmrow(f, row, cols, maxval, forceplain); break;
        case PGM_TYPE:
        case PBM_TYPE: {
            if (PNM_FORMAT_TYPE(format) == PBM_TYPE) {
                std::vector<bit> bits(n);
                // Only the third component is tested, so a color xel such as (200, 90, 0) turns
                // black.
                for (size_t i = 0; i < n; ++i) bits[i] = PNM_GET1(row[i]) == 0 ? PBM_BLACK : PBM_WHITE;
                pbm_writepbmrow(f, bits, cols, forceplain);
            } else {
                std::vector<gray> grays(n);
                for (size_t i = 0; i < n; ++i) grays[i] = PNM_GET1(row[i]);
                pgm_writepgmrow(f, grays, cols, maxval, forceplain);
            }
            break;
        }
        default: pm_error("internal error: pnm_writepnmrow called for an unknown format");
    }
}

void pnm_writepnm(FILE* f, const pm_array<xel>& xels, int cols, int rows, xelval maxval, int format,
                  bool forceplain) {
    pnm_writepnminit(f, cols, rows, maxval, format, forceplain);
    for (int r = 0; r < rows; ++r)
        pnm_writepnmrow(f, xels.at(static_cast<size_t>(r)), cols, maxval, format, forceplain);
}
