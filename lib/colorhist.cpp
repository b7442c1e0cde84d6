// Colour histograms: the distinct colours of an image in the order of their
// first appearance, with counts, and a table from colour to position.
#include "ppm.h"

#include <algorithm>

std::optional<colorhist_vector> ppm_computecolorhist(const pm_array<pixel>& pixels, int cols, int rows,
                                                     int maxcolors, int* colorsP) {
    colorhist_vector hist;
    colorhash_table positions;
    for (int r = 0; r < rows; ++r) {
        const auto& row = pixels.at(static_cast<size_t>(r));
        if (row.size() < static_cast<size_t>(cols))
            pm_error("internal error: image row shorter than %d", cols);
        for (int c = 0; c < cols; ++c) {
            const pixel& p = row[static_cast<size_t>(c)];
            int at = positions.find(p);
            if (at >= 0) {
                ++hist[static_cast<size_t>(at)].value;
                continue;
            }
            if (static_cast<int>(hist.size()) >= maxcolors) {
                *colorsP = 0;
                return std::nullopt;
            }
            positions.insert(p, static_cast<int>(hist.size()));
            hist.push_back({p, 1});
        }
    }
    *colorsP = static_cast<int>(hist.size());
    return hist;
}

colorhash_table ppm_colorhisttocolorhash(const colorhist_vector& chv, int colors) {
    colorhash_table table;
    int n = std::min(colors, static_cast<int>(chv.size()));
    for (int i = 0; i < n; ++i) table.insert(chv[static_cast<size_t>(i)].color, i);
    return table;
}

int ppm_lookupcolor(const colorhash_table& cht, const pixel& p) {
    return cht.find(p);
}

void ppm_freecolorhist(colorhist_vector& chv) {
    colorhist_vector().swap(chv);
}

void ppm_freecolorhist(std::optional<colorhist_vector>& chv) {
    chv.reset();
}
