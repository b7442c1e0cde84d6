// Any-map layer (PNM): reads any of PBM, PGM and PPM into xels and writes
// whichever family is asked for. An xel is a pixel; for graymaps and bitmaps
// its third component carries the grey value (the first two are 0). A PBM is
// read with maxval 1: black 0, white 1.
#pragma once

#include "ppm.h"

using xel = pixel;
using xelval = pixval;

inline constexpr xelval PNM_MAXMAXVAL = 65535;

inline constexpr xelval PNM_GET1(const xel& x) {
    return x.b;
}
inline constexpr void PNM_ASSIGN1(xel& x, xelval v) {
    x = xel{0, 0, v};
}

void pnm_init(int* argcP, char** argv);

void pnm_readpnminit(FILE* f, int* cols, int* rows, xelval* maxval, int* format);
void pnm_readpnmrow(FILE* f, std::span<xel> row, int cols, xelval maxval, int format);
// A vector shorter than the row grows as the row's data arrives.
void pnm_readpnmrow(FILE* f, std::vector<xel>& row, int cols, xelval maxval, int format);
pm_array<xel> pnm_readpnm(FILE* f, int* cols, int* rows, xelval* maxval, int* format);

// Writes the header of the family of `format` (raw unless forceplain).
void pnm_writepnminit(FILE* f, int cols, int rows, xelval maxval, int format, bool forceplain);
// For PBM output a grey of 0 is black, anything else white.
void pnm_writepnmrow(FILE* f, std::span<const xel> row, int cols, xelval maxval, int format, bool forceplain);
void pnm_writepnm(FILE* f, const pm_array<xel>& xels, int cols, int rows, xelval maxval, int format,
                  bool forceplain);
