// Converts a PPM pixmap of at most 256 colours into a compact colour-mapped
// binary image: big-endian size, a colour map of 8-bit RGB entries and one
// colour-map index byte per pixel.
#include <cstdio>
#include <vector>

#include "ppm.h"

namespace {

constexpr std::string_view kUsage = "[ppmfile]";

unsigned char scale_component(int c, int maxval) {
    if (maxval == 255) return static_cast<unsigned char>(c);
    return static_cast<unsigned char>((c * 255 + maxval / 2) / maxval);
}

}  // namespace

int main(int argc, char* argv[]) {
    ppm_init(&argc, argv);
    if (argc > 2) pm_usage(kUsage);
    pm_file input = pm_openr(argc == 2 ? argv[1] : "-");

    int cols = 0, rows = 0;
    pixval maxval = 0;
    auto indexed = ppm_readcolorindex(input.get(), &cols, &rows, &maxval, ppm_max_map_colors);
    // The colour map holds 8-bit components: deeper samples are rounded
    // to 0..255 (as every maxval other than 255 is).
    if (maxval > 255) pm_message("maxval is %d - scaling the colour map to 8 bits (0..255)", maxval);
    pm_close(input);

    const colorindex_image image = ppm_colormap_for_writer(std::move(indexed));
    const int colors = static_cast<int>(image.colormap.size());

    pm_writebiglong(stdout, cols);
    pm_writebiglong(stdout, rows);
    std::vector<unsigned char> colormap;
    colormap.reserve(1 + 3 * image.colormap.size());
    colormap.push_back(static_cast<unsigned char>(colors % 256));
    for (const colorhist_item& entry : image.colormap) {
        colormap.push_back(scale_component(entry.color.r, maxval));
        colormap.push_back(scale_component(entry.color.g, maxval));
        colormap.push_back(scale_component(entry.color.b, maxval));
    }
    fwrite(colormap.data(), 1, colormap.size(), stdout);
    if (!image.indices.empty()) fwrite(image.indices.data(), 1, image.indices.size(), stdout);
    return 0;
}
