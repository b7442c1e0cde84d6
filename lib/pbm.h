// Bitmaps (PBM, magic P1 plain and P4 raw): reading and writing by row and
// whole. A sample is PBM_WHITE (0) or PBM_BLACK (1), one byte per pixel.
#pragma once

#include "pm.h"

void pbm_init(int* argcP, char** argv);

// Reads the header of a PBM; *format is PBM_FORMAT or RPBM_FORMAT. Any other
// magic is a fatal error.
void pbm_readpbminit(FILE* f, int* cols, int* rows, int* format);
// Reads one row of `cols` samples into row[0..cols).
void pbm_readpbmrow(FILE* f, std::span<bit> row, int cols, int format);
// The same into a vector: one shorter than the row grows as the row's data
// arrives, so a header that claims a huge width costs memory only for the
// samples that are really there. (Every family has this form.)
void pbm_readpbmrow(FILE* f, std::vector<bit>& row, int cols, int format);
// Reads one row in the packed form: (cols+7)/8 bytes, most significant bit
// first, 1 = black, pad bits cleared.
void pbm_readpbmrow_packed(FILE* f, std::span<unsigned char> packed, int cols, int format);
void pbm_readpbmrow_packed(FILE* f, std::vector<unsigned char>& packed, int cols, int format);
// Reads a whole bitmap. Rows are allocated as their data arrives.
pm_array<bit> pbm_readpbm(FILE* f, int* cols, int* rows);

// Writes "P4\n%d %d\n" (or "P1\n%d %d\n" when forceplain).
void pbm_writepbminit(FILE* f, int cols, int rows, bool forceplain);
void pbm_writepbmrow(FILE* f, std::span<const bit> row, int cols, bool forceplain);
void pbm_writepbmrow_packed(FILE* f, std::span<const unsigned char> packed, int cols, bool forceplain);
void pbm_writepbm(FILE* f, const pm_array<bit>& bits, int cols, int rows, bool forceplain);

// Used by the graymap and pixmap layers after they read the magic themselves.
void pbm_readpbminitrest(FILE* f, int* cols, int* rows);
