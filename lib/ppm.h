// Pixmaps (PPM, magic P3 plain and P6 raw): reading and writing by row and
// whole, colour names, and colour histograms. Graymaps and bitmaps are
// accepted and promoted (grey g becomes (g, g, g); a PBM gets ppm_pbmmaxval).
#pragma once

#include <optional>
#include <unordered_map>

#include "pgm.h"

inline constexpr pixval PPM_MAXMAXVAL = 65535;

// The maxval given to bitmaps read as pixmaps (default 1).
extern pixval ppm_pbmmaxval;

void ppm_init(int* argcP, char** argv);

void ppm_readppminit(FILE* f, int* cols, int* rows, pixval* maxval, int* format);
void ppm_readppmrow(FILE* f, std::span<pixel> row, int cols, pixval maxval, int format);
// A vector shorter than the row grows as the row's data arrives.
void ppm_readppmrow(FILE* f, std::vector<pixel>& row, int cols, pixval maxval, int format);
pm_array<pixel> ppm_readppm(FILE* f, int* cols, int* rows, pixval* maxval);

// Writes "P6\n%d %d\n%d\n" (or the P3 form when forceplain).
void ppm_writeppminit(FILE* f, int cols, int rows, pixval maxval, bool forceplain);
void ppm_writeppmrow(FILE* f, std::span<const pixel> row, int cols, pixval maxval, bool forceplain);
void ppm_writeppm(FILE* f, const pm_array<pixel>& pixels, int cols, int rows, pixval maxval, bool forceplain);

// Parses a colour for the given maxval: an X11 colour name (letter case and
// spaces ignored, "light blue" = "LightBlue"), "#rgb", "#rrggbb",
// "#rrrgggbbb", "#rrrrggggbbbb", "rgb:r/g/b" (1 to 4 hex digits each) or
// "rgbi:r/g/b" (intensities 0..1). A bad colour is a fatal error naming it.
pixel ppm_parsecolor(std::string_view text, pixval maxval);

// ---- colour histograms --------------------------------------------------------
// A histogram lists each distinct colour of an image once, with its pixel
// count, in the order of first appearance (rows top to bottom, pixels left to
// right). A colour's index is its position in the histogram.

struct colorhist_item {
    pixel color;
    int value = 0;  // number of pixels of this colour
};
using colorhist_vector = std::vector<colorhist_item>;

// Maps each colour to its histogram position.
class colorhash_table {
public:
    void insert(const pixel& p, int index) { map_.emplace(key(p), index); }
    int find(const pixel& p) const {
        auto it = map_.find(key(p));
        return it == map_.end() ? -1 : it->second;
    }

private:
    // 16 bits a component: 48-bit keys.
    static uint64_t key(const pixel& p) { return (uint64_t{p.r} << 32) | (uint64_t{p.g} << 16) | p.b; }
    std::unordered_map<uint64_t, int> map_;
};

// The histogram of the image, or nullopt when it has more than maxcolors
// colours. *colorsP receives the number of colours.
std::optional<colorhist_vector> ppm_computecolorhist(const pm_array<pixel>& pixels, int cols, int rows,
                                                     int maxcolors, int* colorsP);
colorhash_table ppm_colorhisttocolorhash(const colorhist_vector& chv, int colors);
// The colour's histogram position, or -1 when it is not in the table.
int ppm_lookupcolor(const colorhash_table& cht, const pixel& p);
void ppm_freecolorhist(colorhist_vector& chv);
void ppm_freecolorhist(std::optional<colorhist_vector>& chv);
