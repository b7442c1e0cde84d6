// Colour histograms: the distinct colours of an image in the order of their
// first appearance, with counts, and a table from colour to position; the
// colour-index image of the colour-mapped writers, made in the same pass.
#include "ppm.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "simd.h"

namespace {

// The slots of a bucket of four 64-bit keys that hold `k`, as bit masks, so
// that nothing branches on a single slot: the scalar reference, and SSE2.
struct slots_scalar {
    uint64_t k;
    unsigned operator()(const uint64_t* keys) const { return match(keys, k); }
    static unsigned open(const uint64_t* keys) { return match(keys, ~uint64_t{0}); }
    static unsigned match(const uint64_t* keys, uint64_t want) {
        unsigned m = 0;
        for (unsigned j = 0; j < 4; ++j) m |= unsigned{keys[j] == want} << j;
        return m;
    }
};

#if defined(PM_SIMD_X86)
struct slots_sse2 {
    __m128i want;
    explicit slots_sse2(uint64_t k) : want(_mm_set1_epi64x(static_cast<long long>(k))) {}
    unsigned operator()(const uint64_t* keys) const { return match(keys, want); }
    static unsigned open(const uint64_t* keys) { return match(keys, _mm_set1_epi32(-1)); }
    // 64-bit lanes are equal when both their 32-bit halves are.
    static unsigned equal(__m128i a, __m128i b) {
        const __m128i halves = _mm_cmpeq_epi32(a, b);
        return static_cast<unsigned>(_mm_movemask_pd(
            _mm_castsi128_pd(_mm_and_si128(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(2, 3, 0, 1))))));
    }
    static unsigned match(const uint64_t* keys, __m128i k) {
        const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(keys));
        const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(keys + 2));
        return equal(low, k) | equal(high, k) << 2;
    }
};
#endif

// Colours of 16-bit components: 48-bit keys; no colour has the key `empty`.
constexpr uint64_t empty = ~uint64_t{0};
constexpr size_t bucket_slots = 4;
constexpr int min_bits = 2;
constexpr size_t min_buckets = size_t{1} << min_bits;

uint64_t key(const pixel& p) {
    return (uint64_t{p.r} << 32) | (uint64_t{p.g} << 16) | p.b;
}

// Fibonacci hashing: the top bits of the key times 2^64 / golden ratio.
size_t home_bucket(uint64_t k, unsigned shift) {
    return static_cast<size_t>((k * 0x9E3779B97F4A7C15u) >> shift);
}

}  // namespace

// A multiplicative hash picks a bucket of four slots, compared all at once;
// a full bucket passes on to the next. The table is a power of two of
// buckets at most half full, so a map of 256 colours takes 8 KiB and a
// lookup almost always ends in its first bucket without a mispredicted
// branch.
struct alignas(64) colorhash_table::bucket {  // one to a cache line
    uint64_t keys[bucket_slots] = {empty, empty, empty, empty};
    int index[bucket_slots] = {-1, -1, -1, -1};
};

colorhash_table::colorhash_table() : buckets_(min_buckets), shift_(64 - min_bits) {}
colorhash_table::colorhash_table(const colorhash_table&) = default;
colorhash_table::colorhash_table(colorhash_table&&) noexcept = default;
colorhash_table& colorhash_table::operator=(const colorhash_table&) = default;
colorhash_table& colorhash_table::operator=(colorhash_table&&) noexcept = default;
colorhash_table::~colorhash_table() = default;

int colorhash_table::find(const pixel& p) const {
    if (buckets_.empty()) return -1;  // moved from
    static_assert(bucket_slots == 4 && empty == ~uint64_t{0}, "buckets of four slots, open ones all ones");
    const uint64_t k = key(p);
    const size_t mask = buckets_.size() - 1;
    // The open slots matter only on a miss.
    const auto probe = [&](const auto& slots) {
        for (size_t i = home_bucket(k, shift_);; i = (i + 1) & mask) {
            const bucket& b = buckets_[i];
            if (const unsigned hit = slots(b.keys)) return b.index[std::countr_zero(hit)];
            if (slots.open(b.keys)) return -1;
        }
    };
#if defined(PM_SIMD_X86)
    if (pm_simd::current() >= pm_simd::level::sse2) return probe(slots_sse2(k));
#endif
    return probe(slots_scalar{k});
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
    for (size_t i = home_bucket(k, shift_);; i = (i + 1) & mask) {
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

// The same count for rows of 8-bit samples, three bytes a pixel: a colour is
// its 24-bit value, kept with its position in one 64-bit slot of an
// open-addressed table at most 1/64 full for 256 colours. When a new colour would share its home slot with
// another, the table is rebuilt with another hash multiplier until every colour sits alone at its home slot
// (linear probing keeps it correct if none is found), so that a lookup ends at the colour's home slot with a
// branch that always goes the same way, however the colours alternate.
class byte_color_counter {
public:
    byte_color_counter(int maxcolors, colorhist_vector& hist)
        : maxcolors_(maxcolors), hist_(hist), slots_(slots, empty) {}

    bool add_row(std::span<const unsigned char> rgb, unsigned char* indices) {
        const size_t n = rgb.size() / 3;
        if (n == 0) return true;
        const unsigned char* p = rgb.data();
        // The table in locals, which the stores of indices cannot change.
        const uint64_t* table = slots_.data();
        uint32_t multiplier = multiplier_;
        for (size_t i = 0; i < n; ++i) {
            // The row's last pixel may not be read four bytes at a time.
            const uint32_t k = i + 1 < n ? key_of_four(p + 3 * i) : key_of(p + 3 * i);
            const uint32_t h = home(k, multiplier);
            if (const uint64_t e = table[h]; static_cast<uint32_t>(e) == k) [[likely]] {
                indices[i] = static_cast<unsigned char>(e >> 32);
                continue;
            }
            const int found = find_or_add(k);
            if (found < 0) return false;
            indices[i] = static_cast<unsigned char>(found);
            multiplier = multiplier_;
        }
        // The counts from the row's indices, in four tables so that runs of
        // one colour do not wait on their own increments.
        size_t i = 0;
        for (; i + 4 <= n; i += 4)
            for (size_t j = 0; j < 4; ++j) ++counts_[j][indices[i + j]];
        for (; i < n; ++i) ++counts_[0][indices[i]];
        return true;
    }

    // The pixel counts into the histogram.
    void finish() {
        for (size_t i = 0; i < hist_.size(); ++i)
            hist_[i].value = static_cast<int>(counts_[0][i] + counts_[1][i] + counts_[2][i] + counts_[3][i]);
    }

private:
    static constexpr uint64_t empty = ~uint64_t{0};  // no 24-bit colour
    static uint64_t entry(uint32_t k, size_t index) { return uint64_t{index} << 32 | k; }
    static constexpr unsigned bits = 14;
    static constexpr size_t slots = size_t{1} << bits;
    static constexpr uint32_t mask = slots - 1;
    static constexpr int multipliers = 64;  // tried for a table without shared homes
    // A pixel's key: its first byte in the low bits.
    static uint32_t key_of(const unsigned char* p) {
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
    }
    // The same from one load of four bytes, where the fourth may be read.
    static uint32_t key_of_four(const unsigned char* p) {
        if constexpr (std::endian::native != std::endian::little) return key_of(p);
        uint32_t word;
        std::memcpy(&word, p, sizeof word);
        return word & 0xffffff;
    }
    static uint32_t home(uint32_t k, uint32_t multiplier) { return (k * multiplier) >> (32 - bits); }
    uint32_t home(uint32_t k) const { return home(k, multiplier_); }

    // Out of the row loop, which keeps its state in registers.
    [[gnu::noinline]] int find_or_add(uint32_t k) {
        uint32_t i = home(k);
        for (; slots_[i] != empty; i = (i + 1) & mask)
            if (static_cast<uint32_t>(slots_[i]) == k) return static_cast<int>(slots_[i] >> 32);
        if (static_cast<int>(hist_.size()) >= maxcolors_) return -1;
        const auto at = static_cast<unsigned char>(hist_.size());
        hist_.push_back({pixel{static_cast<pixval>(k & 0xff), static_cast<pixval>((k >> 8) & 0xff),
                               static_cast<pixval>(k >> 16)},
                         0});
        colors_.push_back(k);
        if (i == home(k)) {
            slots_[i] = entry(k, at);
            used_.push_back(i);
        } else {
            rehash();
        }
        return at;
    }

    // Places every colour again under the next multipliers until one gives
    // each its own home slot, or under the last one tried, probing.
    void rehash() {
        for (int tries = 0; tries < multipliers; ++tries) {
            multiplier_ = next_multiplier();
            if (place_all()) return;
        }
    }

    // True when no colour had to leave its home slot.
    bool place_all() {
        // Only the colours' slots are cleared, so a try costs a step a colour.
        for (const uint32_t i : used_) slots_[i] = empty;
        used_.clear();
        bool alone = true;
        for (size_t c = 0; c < colors_.size(); ++c) {
            uint32_t i = home(colors_[c]);
            for (; slots_[i] != empty; i = (i + 1) & mask) alone = false;
            slots_[i] = entry(colors_[c], c);
            used_.push_back(i);
        }
        return alone;
    }

    // Odd multipliers from a fixed sequence, so that a run is reproducible.
    uint32_t next_multiplier() {
        seed_ += 0x9E3779B97F4A7C15u;
        uint64_t z = seed_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return static_cast<uint32_t>(z ^ (z >> 31)) | 1u;
    }

    int maxcolors_;
    colorhist_vector& hist_;
    uint32_t multiplier_ = 0x9E3779B1u;
    uint64_t seed_ = 0;
    std::vector<uint32_t> colors_;  // the keys in the histogram's order
    std::vector<uint64_t> slots_;   // a colour's position above its key
    std::vector<uint32_t> used_;    // the slots holding colours
    std::array<std::array<uint64_t, 256>, 4> counts_{};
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

namespace {

// The rows of `image` read one at a time by `read` into `row` and handed
// to `counter` (which fills the image's colour map) with their place in the
// index image; false beyond the colour limit, but only once the rest of the
// rows are read, so a fault in the file is reported as such.
template <class Row, class Counter, class Read>
bool index_rows(colorindex_image& image, Row& row, size_t elements, Counter& counter, Read read) {
    const size_t width = static_cast<size_t>(image.cols);
    const int rows = image.rows;
    bool fits = true;
    for (int r = 0; r < rows; ++r) {
        read();
        if (!fits) continue;
        // The indices grow a row at a time, as the rows arrive.
        image.indices.resize(image.indices.size() + width);
        if (!counter.add_row(std::span<const typename Row::value_type>(row).first(elements),
                             image.indices.data() + static_cast<size_t>(r) * width)) {
            fits = false;
            image = colorindex_image{};
        }
    }
    return fits;
}

// Whether `f` is a regular file with at least `n` bytes after the current
// position, so that what a header claims may be allocated before it is read.
bool file_holds(FILE* f, size_t n) {
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const long at = std::ftell(f);
    return at >= 0 && st.st_size >= at && static_cast<uintmax_t>(st.st_size - at) >= n;
}

}  // namespace

std::optional<colorindex_image> ppm_readcolorindex(FILE* f, int* cols, int* rows, pixval* maxval,
                                                   int maxcolors) {
    if (maxcolors > 256) pm_error("internal error: a colour-index image holds at most 256 colours");
    int format;
    ppm_readppminit(f, cols, rows, maxval, &format);
    colorindex_image image;
    image.cols = *cols;
    image.rows = *rows;
    const size_t width = static_cast<size_t>(*cols);
    if (*maxval <= 255) {
        // Samples of one byte: each colour a 24-bit value. A file that holds
        // the whole raw raster has its index image allocated at once.
        if (format == RPPM_FORMAT && file_holds(f, 3 * width * static_cast<size_t>(*rows)))
            image.indices.reserve(width * static_cast<size_t>(*rows));
        byte_color_counter counter(maxcolors, image.colormap);
        std::vector<unsigned char> row;
        if (!index_rows(image, row, 3 * width, counter,
                        [&] { ppm_readppmrow_bytes(f, row, *cols, *maxval, format); }))
            return std::nullopt;
        counter.finish();
        return image;
    }
    colorhash_table positions;
    color_counter counter(maxcolors, image.colormap, positions);
    std::vector<pixel> row;
    if (!index_rows(image, row, width, counter, [&] { ppm_readppmrow(f, row, *cols, *maxval, format); }))
        return std::nullopt;
    return image;
}

colorindex_image ppm_colormap_for_writer(std::optional<colorindex_image> image) {
    pm_message("computing colormap...");
    if (!image) pm_error("too many colors - try doing a 'colorcut %d'", ppm_max_map_colors);
    pm_message("%d colors found", static_cast<int>(image->colormap.size()));
    return std::move(*image);
}
