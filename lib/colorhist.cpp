// Colour histograms: the distinct colours of an image in the order of their
// first appearance, with counts, and a table from colour to position; the
// colour-index image of the colour-mapped writers, made in the same pass.
#include "ppm.h"

#include <algorithm>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

int colorhash_table::find(const pixel& p) const {
    if (buckets_.empty()) return -1;  // moved from
    const uint64_t k = key(p);
    const size_t mask = buckets_.size() - 1;
#if defined(__SSE2__)
    // 64-bit lanes are equal when both their 32-bit halves are.
    const auto equal = [](__m128i a, __m128i b) {
        const __m128i halves = _mm_cmpeq_epi32(a, b);
        return static_cast<unsigned>(_mm_movemask_pd(
            _mm_castsi128_pd(_mm_and_si128(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(2, 3, 0, 1))))));
    };
    const __m128i want = _mm_set1_epi64x(static_cast<long long>(k)), none = _mm_set1_epi32(-1);
#endif
    for (size_t i = home(k);; i = (i + 1) & mask) {
        const bucket& b = buckets_[i];
        // The four slots compared at once, as bit masks, so that nothing
        // branches on a single slot; the open slots matter only on a miss.
#if defined(__SSE2__)
        const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(b.keys));
        const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(b.keys + 2));
        const unsigned hit = equal(low, want) | equal(high, want) << 2;
        if (hit) return b.index[std::countr_zero(hit)];
        if (equal(low, none) | equal(high, none)) return -1;
#else
        unsigned hit = 0, open = 0;
        for (unsigned j = 0; j < bucket_slots; ++j) {
            hit |= unsigned{b.keys[j] == k} << j;
            open |= unsigned{b.keys[j] == empty} << j;
        }
        if (hit) return b.index[std::countr_zero(hit)];
        if (open) return -1;
#endif
    }
}

void colorhash_table::insert(const pixel& p, int index) {
    if (buckets_.empty()) *this = colorhash_table();
    if (find(p) >= 0) return;
    place(key(p), index);
    if (++count_ * 2 > buckets_.size() * bucket_slots) grow();
}

// Puts a key that is not in the table into the first open slot of its
// bucket chain. A bucket once full stays full, so a lookup may stop at the
// first bucket with an open slot.
void colorhash_table::place(uint64_t k, int index) {
    const size_t mask = buckets_.size() - 1;
    for (size_t i = home(k);; i = (i + 1) & mask) {
        bucket& b = buckets_[i];
        for (size_t j = 0; j < bucket_slots; ++j) {
            if (b.keys[j] == empty) {
                b.keys[j] = k;
                b.index[j] = index;
                return;
            }
        }
    }
}

void colorhash_table::grow() {
    std::vector<bucket> old(buckets_.size() * 2);
    old.swap(buckets_);
    --shift_;
    for (const bucket& b : old)
        for (size_t j = 0; j < bucket_slots; ++j)
            if (b.keys[j] != empty) place(b.keys[j], b.index[j]);
}

namespace {

// Counts the colours of an image, a row at a time, into `hist` in the order
// of first appearance and their positions into `positions`; a row gives
// false as soon as there are more than maxcolors. With `indices`, each
// pixel's position is stored there too.
class color_counter {
public:
    color_counter(int maxcolors, colorhist_vector& hist, colorhash_table& positions)
        : maxcolors_(maxcolors), hist_(hist), positions_(positions) {}

    bool add_row(std::span<const pixel> row, unsigned char* indices = nullptr) {
        // Neighbours often share a colour: the last one found is kept at hand.
        pixel last{};
        int at = -1;
        for (const pixel& p : row) {
            if (at < 0 || !(p == last)) {
                at = positions_.find(p);
                last = p;
                if (at < 0) {
                    if (static_cast<int>(hist_.size()) >= maxcolors_) return false;
                    at = static_cast<int>(hist_.size());
                    positions_.insert(p, at);
                    hist_.push_back({p, 0});
                }
            }
            ++hist_[static_cast<size_t>(at)].value;
            if (indices) *indices++ = static_cast<unsigned char>(at);
        }
        return true;
    }

private:
    int maxcolors_;
    colorhist_vector& hist_;
    colorhash_table& positions_;
};

// The first `cols` pixels of each of the first `rows` rows.
template <class Each>
bool each_row(const pm_array<pixel>& pixels, int cols, int rows, Each each) {
    const size_t width = cols < 0 ? 0 : static_cast<size_t>(cols);
    for (int r = 0; r < rows; ++r) {
        const auto& row = pixels.at(static_cast<size_t>(r));
        if (row.size() < width) pm_error("internal error: image row shorter than %d", cols);
        if (!each(std::span<const pixel>(row).first(width), static_cast<size_t>(r) * width)) return false;
    }
    return true;
}

}  // namespace

std::optional<colorhist_vector> ppm_computecolorhist(const pm_array<pixel>& pixels, int cols, int rows,
                                                     int maxcolors, int* colorsP) {
    colorhist_vector hist;
    colorhash_table positions;
    color_counter counter(maxcolors, hist, positions);
    if (!each_row(pixels, cols, rows,
                  [&](std::span<const pixel> row, size_t) { return counter.add_row(row); })) {
        *colorsP = 0;
        return std::nullopt;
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

std::optional<colorindex_image> ppm_computecolorindex(const pm_array<pixel>& pixels, int cols, int rows,
                                                      int maxcolors) {
    if (maxcolors > 256) pm_error("internal error: a colour-index image holds at most 256 colours");
    pm_check_size(cols, rows, 1);
    colorindex_image image;
    image.cols = cols;
    image.rows = rows;
    image.indices.resize(static_cast<size_t>(cols) * static_cast<size_t>(rows));
    colorhash_table positions;
    color_counter counter(maxcolors, image.colormap, positions);
    if (!each_row(pixels, cols, rows, [&](std::span<const pixel> row, size_t at) {
            return counter.add_row(row, image.indices.data() + at);
        }))
        return std::nullopt;
    return image;
}

std::optional<colorindex_image> ppm_readcolorindex(FILE* f, int* cols, int* rows, pixval* maxval,
                                                   int maxcolors) {
    if (maxcolors > 256) pm_error("internal error: a colour-index image holds at most 256 colours");
    int format;
    ppm_readppminit(f, cols, rows, maxval, &format);
    colorindex_image image;
    image.cols = *cols;
    image.rows = *rows;
    colorhash_table positions;
    color_counter counter(maxcolors, image.colormap, positions);
    bool fits = true;
    std::vector<pixel> row;
    const size_t width = static_cast<size_t>(*cols);
    for (int r = 0; r < *rows; ++r) {
        ppm_readppmrow(f, row, *cols, *maxval, format);
        if (!fits) continue;  // every row is still read, so a fault in the file is reported as such
        // The indices grow a row at a time, as the rows arrive.
        image.indices.resize(image.indices.size() + width);
        if (!counter.add_row(std::span<const pixel>(row).first(width),
                             image.indices.data() + static_cast<size_t>(r) * width)) {
            fits = false;
            image = colorindex_image{};
        }
    }
    if (!fits) return std::nullopt;
    return image;
}

colorindex_image ppm_colormap_for_writer(std::optional<colorindex_image> image) {
    pm_message("computing colormap...");
    if (!image) pm_error("too many colors - try doing a 'colorcut %d'", ppm_max_map_colors);
    pm_message("%d colors found", static_cast<int>(image->colormap.size()));
    return std::move(*image);
}
