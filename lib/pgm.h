// Graymaps (PGM, magic P2 plain and P5 raw): reading and writing by row and
// whole. Bitmaps are accepted and promoted: a PBM is read as a graymap of
// maxval pgm_pbmmaxval with white = maxval and black = 0.
#pragma once

#include "pbm.h"

inline constexpr gray PGM_MAXMAXVAL = 65535;

// The maxval given to bitmaps read as graymaps (default 1).
extern gray pgm_pbmmaxval;

void pgm_init(int* argcP, char** argv);

// Reads the header of a PGM or PBM. *format is the input's own format code.
void pgm_readpgminit(FILE* f, int* cols, int* rows, gray* maxval, int* format);
void pgm_readpgmrow(FILE* f, std::span<gray> row, int cols, gray maxval, int format);
// A vector shorter than the row grows as the row's data arrives.
void pgm_readpgmrow(FILE* f, std::vector<gray>& row, int cols, gray maxval, int format);
pm_array<gray> pgm_readpgm(FILE* f, int* cols, int* rows, gray* maxval);
// The same row as bytes, one a sample, for images of maxval at most 255: a
// raw graymap's row is read as it is. The vector grows as the row's data
// arrives; a truncated row or a sample above maxval fails as in
// pgm_readpgmrow.
void pgm_readpgmrow_bytes(FILE* f, std::vector<unsigned char>& row, int cols, gray maxval, int format);

// Writes "P5\n%d %d\n%d\n" (or the P2 form when forceplain).
void pgm_writepgminit(FILE* f, int cols, int rows, gray maxval, bool forceplain);
void pgm_writepgmrow(FILE* f, std::span<const gray> row, int cols, gray maxval, bool forceplain);
// Writes a raw row of one-byte samples as they are (maxval at most 255), for
// readers of other formats whose rows are already bytes.
void pgm_writepgmrow_bytes(FILE* f, std::span<const unsigned char> row, int cols, gray maxval);
void pgm_writepgm(FILE* f, const pm_array<gray>& grays, int cols, int rows, gray maxval, bool forceplain);

// Used by the pixmap layer after it read the magic itself.
void pgm_readpgminitrest(FILE* f, int* cols, int* rows, gray* maxval);
