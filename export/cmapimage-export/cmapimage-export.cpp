// Converts a PPM pixmap of at most 256 colours into a compact colour-mapped
// binary image: big-endian size, a colour map of 8-bit RGB entries and one
// colour-map index byte per pixel.
#include <cstdio>
#include <vector>

#include "ppm.h"

namespace {

constexpr std::string_view usage = "[ppmfile]";
constexpr int max_colors = 256;

unsigned char scale_component(int c, int maxval) {
    if (maxval == 255) return static_cast<unsigned char>(c);
    return static_cast<unsigned char>((c * 255 + maxval / 2) / maxval);
}

}  // namespace

int main(int argc, char* argv[]) {
    ppm_init(&argc, argv);
    if (argc > 2) pm_usage(usage);
    pm_file input = pm_openr(argc == 2 ? argv[1] : "-");

    int cols = 0, rows = 0;
    pixval maxval = 0;
    const pm_array<pixel> pixels = ppm_readppm(input.get(), &cols, &rows, &maxval);
    pm_require_byte_maxval(maxval);
    pm_close(input);

    pm_message("computing colormap...");
    int colors = 0;
    auto chv = ppm_computecolorhist(pixels, cols, rows, max_colors, &colors);
    // A fatal error rather than a progress message, so that -quiet cannot
    // turn the failure into a silent exit.
    if (!chv) pm_error("too many colors - try doing a 'colorcut %d'", max_colors);
    pm_message("%d colors found", colors);

    pm_writebiglong(stdout, cols);
    pm_writebiglong(stdout, rows);
    std::vector<unsigned char> colormap;
    colormap.reserve(1 + 3 * static_cast<size_t>(colors));
    colormap.push_back(static_cast<unsigned char>(colors % 256));
    for (int i = 0; i < colors; ++i) {
        const pixel& c = (*chv)[static_cast<size_t>(i)].color;
        colormap.push_back(scale_component(c.r, maxval));
        colormap.push_back(scale_component(c.g, maxval));
        colormap.push_back(scale_component(c.b, maxval));
    }
    if (!colormap.empty()) fwrite(colormap.data(), 1, colormap.size(), stdout);

    const colorhash_table cht = ppm_colorhisttocolorhash(*chv, colors);
    ppm_freecolorhist(chv);

    std::vector<unsigned char> indices(static_cast<size_t>(cols));
    for (int row = 0; row < rows; ++row) {
        const std::vector<pixel>& pixrow = pixels[static_cast<size_t>(row)];
        for (int col = 0; col < cols; ++col) {
            const pixel& p = pixrow[static_cast<size_t>(col)];
            const int k = ppm_lookupcolor(cht, p);
            if (k < 0) pm_error("color not found?!?  row=%d col=%d  r=%d g=%d b=%d", row, col, p.r, p.g, p.b);
            indices[static_cast<size_t>(col)] = static_cast<unsigned char>(k);
        }
        if (!indices.empty()) fwrite(indices.data(), 1, indices.size(), stdout);
    }
    return 0;
}
