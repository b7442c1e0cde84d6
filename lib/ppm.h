// Pixmaps (PPM, magic P3 plain and P6 raw): reading and writing by row and
// whole, colour names, and colour histograms. Graymaps and bitmaps are
// accepted and promoted (grey g becomes (g, g, g); a PBM gets ppm_pbmmaxval).
#pragma once

#include <optional>
#include <vector>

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
// The same row as bytes, three a pixel (red, green, blue), for images of
// maxval at most 255: a raw pixmap's row is read as it is. The vector grows
// as the row's data arrives.
void ppm_readppmrow_bytes(FILE* f, std::vector<unsigned char>& row, int cols, pixval maxval, int format);

// Writes "P6\n%d %d\n%d\n" (or the P3 form when forceplain).
void ppm_writeppminit(FILE* f, int cols, int rows, pixval maxval, bool forceplain);
void ppm_writeppmrow(FILE* f, std::span<const pixel> row, int cols, pixval maxval, bool forceplain);
// Writes a raw row of bytes, three a pixel, as it is (maxval at most 255).
void ppm_writeppmrow_bytes(FILE* f, std::span<const unsigned char> row, int cols, pixval maxval);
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

// Maps each colour to its histogram position, by open addressing on the
// 48-bit colour; a lookup almost always ends at its first probe. Its layout
// is the library's own.
class colorhash_table {
public:
    colorhash_table();
    colorhash_table(const colorhash_table&);
    colorhash_table(colorhash_table&&) noexcept;
    colorhash_table& operator=(const colorhash_table&);
    colorhash_table& operator=(colorhash_table&&) noexcept;
    ~colorhash_table();
    // Adds the colour with the index; a colour already present keeps the
    // index it was first given.
    void insert(const pixel& p, int index);
    // The colour's index, or -1 when it is not in the table.
    int find(const pixel& p) const;
    // The number of colours held.
    size_t size() const { return count_; }

private:
    struct bucket;
    void place(uint64_t k, int index);
    void grow();

    std::vector<bucket> buckets_;
    size_t count_ = 0;
    unsigned shift_;  // 64 - log2(number of buckets)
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

// ---- colour-index images ---------------------------------------------------------
// What a colour-mapped writer needs: the colours of an image of at most 256
// colours as its colour map, and each pixel as the one-byte index of its
// colour in that map.
struct colorindex_image {
    // The histogram: entry i is the colour of index i (first appearance first).
    colorhist_vector colormap;
    // One index a pixel, row by row from the top, each row left to right.
    std::vector<unsigned char> indices;
    int cols = 0;
    int rows = 0;
    // The indices of image row r (0 <= r < rows).
    std::span<const unsigned char> row(int r) const {
        return std::span<const unsigned char>(indices).subspan(
            static_cast<size_t>(r) * static_cast<size_t>(cols), static_cast<size_t>(cols));
    }
};

// The colour map and the index image of the first cols pixels of the first
// rows rows: the histogram ppm_computecolorhist gives with the limit
// maxcolors, and for each pixel the value ppm_lookupcolor gives in the
// table ppm_colorhisttocolorhash makes of it, found in one pass. nullopt
// when the image has more than maxcolors colours. maxcolors is at most 256,
// so that an index fits a byte.
std::optional<colorindex_image> ppm_computecolorindex(const pm_array<pixel>& pixels, int cols, int rows,
                                                      int maxcolors);

// The most colours a colour-mapped writer takes.
inline constexpr int ppm_max_map_colors = 256;

// Reads a whole image (pixmap, or a lesser map promoted) as its colour-index
// image, one row held at a time: the header's values go to *cols, *rows and
// *maxval, and the result is that of ppm_computecolorindex on the image.
// Beyond maxcolors colours the rest of the rows are still read, so a
// truncated or faulty file fails as it would in ppm_readppm.
std::optional<colorindex_image> ppm_readcolorindex(FILE* f, int* cols, int* rows, pixval* maxval,
                                                   int maxcolors);

// The colour-index image (of at most ppm_max_map_colors colours, or nullopt
// when the image had more) for a writer of a colour-mapped format, with the
// messages such writers give: "computing colormap...", then, for nullopt,
// the fatal "too many colors - try doing a 'colorcut 256'" (an error rather
// than a message, so -quiet cannot turn the failure into a silent exit),
// else "%d colors found".
colorindex_image ppm_colormap_for_writer(std::optional<colorindex_image> image);
