// Convolves a portable map with a kernel read from a PGM file. A kernel cell
// of gray value v under maxval M weighs 2v/M - 1; the centre cell is column
// (width-1)/2 and row (height-1)/2, rounded down. Each output sample is the
// weighted sum of the samples under the kernel (divided by the sum of the
// weights with -normalize), rounded to the nearest whole value (halves up)
// and clamped to 0..maxval. Beyond the image edges the nearest edge pixel is
// repeated, so the output has the input's size. Each colour component of a
// pixmap is convolved on its own; a bitmap is taken as a graymap of maxval
// 255 and comes out as one. Output is raw PGM or PPM; the image streams
// through with as many rows held as the kernel is high.
//
// The arithmetic is exact: weights are kept as the integers 2v - M, so a sum
// is a whole number of 1/M (or of 1/(sum of weights) when normalised), and
// the division rounds it as integer division would. Three ways compute it:
//  - a kernel whose non-zero cells all weigh the same and fill a rectangle
//    (the boxes mean-filter writes) takes running box sums, a few operations
//    a sample whatever its size;
//  - any other kernel whose sums provably fit in 32 bits multiplies pairs of
//    neighbouring samples at once (16-bit pairs, 32-bit sums; AVX2 at the
//    suite's processor path of that level, simd.h);
//  - the rest sums in 64 bits, one kernel cell at a time.
// The first two divide by multiplying with a reciprocal in double precision,
// which is exact for these ranges (see Divisor) and checked at start-up.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "pnm.h"
#include "simd.h"

namespace {

// A bitmap is convolved as a graymap of this maxval.
constexpr gray kBitmapMaxval = 255;

constexpr const char* kUsage =
    "[-normalize] kernelfile [pnmfile]\n"
    "  kernelfile: a PGM; a cell of gray value v under maxval M weighs 2v/M - 1,\n"
    "  the centre cell is column (width-1)/2 and row (height-1)/2, rounded down.\n"
    "  Each output sample is the weighted sum, rounded and clamped to 0..maxval;\n"
    "  -normalize divides it by the sum of the weights.\n"
    "  Beyond the image edges the nearest edge pixel is repeated.";

// One non-zero kernel cell: its row and column and its weight times the
// kernel's maxval (2v - M), so sums stay exact integers.
struct Tap {
    int row;
    size_t column;
    int weight;
};

struct Kernel {
    int cols = 0, rows = 0;
    int maxval = 1;
    std::vector<Tap> taps;
    std::vector<std::vector<int>> weights;  // every cell's 2v - M, by row
};

Kernel read_kernel(const char* name) {
    pm_file f = pm_openr(name);
    Kernel k;
    gray maxval = 0;
    const pm_array<gray> cells = pgm_readpgm(f.get(), &k.cols, &k.rows, &maxval);
    pm_close(f);
    if (k.cols == 0 || k.rows == 0) pm_error("the kernel is empty (%d x %d)", k.cols, k.rows);
    k.maxval = maxval;
    for (int j = 0; j < k.rows; ++j) {
        std::vector<int>& row = k.weights.emplace_back();
        for (int i = 0; i < k.cols; ++i) {
            const int w = 2 * cells[static_cast<size_t>(j)][static_cast<size_t>(i)] - k.maxval;
            row.push_back(w);
            if (w != 0) k.taps.push_back({j, static_cast<size_t>(i), w});
        }
    }
    return k;
}

// The rectangle of kernel cells that all weigh `weight`, when the kernel's
// non-zero cells are exactly those.
struct Box {
    int row = 0, rows = 0;
    size_t column = 0, columns = 0;
    int weight = 0;
};

bool uniform_box(const Kernel& k, Box* box) {
    if (k.taps.empty()) return false;
    int top = k.rows, bottom = -1;
    size_t left = static_cast<size_t>(k.cols), right = 0;
    for (const Tap& t : k.taps) {
        if (t.weight != k.taps[0].weight) return false;
        top = std::min(top, t.row);
        bottom = std::max(bottom, t.row);
        left = std::min(left, t.column);
        right = std::max(right, t.column);
    }
    *box = {top, bottom - top + 1, left, right - left + 1, k.taps[0].weight};
    return static_cast<size_t>(box->rows) * box->columns == k.taps.size();
}

// ---- division ------------------------------------------------------------------
//
// An output sample is floor((2S + m) / 2m) for a sum S > 0, else 0, clamped
// to `top`; that is S/m rounded half up. It is computed as the truncation of
// t = S * (1/m) + (1/2 + 1/4m), clamped to 0..top, in double precision. Exact
// t is (2S + m + 1/2) / 2m, whose numerator is an odd multiple of 1/2, so it
// is at least 1/4m away from every whole number. Each rounding errs by at
// most 2^-53 of the value it rounds, so below top + 1 (at most 65536) the
// computed t is off by under 2^-35, short of 1/4m for every m below 2^31;
// above it the clamp gives top either way. The computation is monotone in
// S, so checking both sides of every step of the exact result within the
// sums' range (Divisor::verified) proves it right for every sum.
struct Divisor {
    double scale, offset, top;
    int64_t m;

    Divisor(int64_t m_, int top_)
        : scale(1.0 / static_cast<double>(m_)),
          offset(0.5 + 0.25 / static_cast<double>(m_)),
          top(top_),
          m(m_) {}

    // The exact result, in 64-bit integers.
    gray exact(int64_t s) const {
        const int64_t v = s <= 0 ? 0 : (2 * s + m) / (2 * m);
        return static_cast<gray>(std::min<int64_t>(v, static_cast<int64_t>(top)));
    }

    // Whether `divide` gives the exact result on both sides of every step
    // for sums within `bound` of 0 (a bound below 2^31).
    template <class Divide>
    bool verified(Divide divide, int64_t bound) const {
        std::vector<int32_t> sums;
        for (int64_t q = 1; q <= static_cast<int64_t>(top); ++q) {
            const int64_t first = q * m - m / 2;  // the least S that gives q
            for (int64_t s : {first - 1, first})
                if (s <= bound) sums.push_back(static_cast<int32_t>(s));
        }
        std::vector<gray> got(sums.size());
        divide(sums.data(), got.data(), sums.size(), *this);
        for (size_t i = 0; i < sums.size(); ++i)
            if (got[i] != exact(sums[i])) return false;
        return true;
    }
};

inline gray divide_one(int32_t s, const Divisor& d) {
    double t = static_cast<double>(s) * d.scale + d.offset;
    t = t < 0 ? 0 : t;
    t = t > d.top ? d.top : t;
    return static_cast<gray>(static_cast<int>(t));
}

void divide_portable(const int32_t* sums, gray* out, size_t n, const Divisor& d) {
    for (size_t i = 0; i < n; ++i) out[i] = divide_one(sums[i], d);
}

// ---- pair sums -------------------------------------------------------------------
//
// A held input row is also kept as 32-bit words that each pack a sample (low
// half) and the sample one pixel to its right (high half), so one multiply-
// add of 16-bit halves applies two neighbouring kernel cells of a row.
struct PairTaps {
    std::vector<const uint32_t*> source;  // the packed row, at the pair's first column
    std::vector<int32_t> weights;         // the two weights as 16-bit halves
};

inline int32_t pair_weights(int left, int right) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(left)) |
                                static_cast<uint32_t>(static_cast<uint16_t>(right)) << 16);
}

inline int32_t pair_sum(uint32_t pair, int32_t weights) {
    return static_cast<int16_t>(weights & 0xffff) * static_cast<int32_t>(pair & 0xffff) +
           static_cast<int16_t>(static_cast<uint32_t>(weights) >> 16) * static_cast<int32_t>(pair >> 16);
}

// sums[i] = the weighted sum for output sample x + i, for i < n.
void pair_sums_portable(const PairTaps& taps, size_t x, size_t n, int32_t* sums) {
    std::fill_n(sums, n, 0);
    for (size_t t = 0; t < taps.source.size(); ++t) {
        const uint32_t* src = taps.source[t] + x;
        const int32_t w = taps.weights[t];
        for (size_t i = 0; i < n; ++i) sums[i] += pair_sum(src[i], w);
    }
}

#if defined(PM_SIMD_X86)
// The same with AVX2: 32 outputs at a time held in registers across all the
// kernel's pairs, then 8 at a time, then one by one.
PM_TARGET_AVX2 void pair_sums_avx2(const PairTaps& taps, size_t x, size_t n, int32_t* sums) {
    const size_t count = taps.source.size();
    const uint32_t* const* source = taps.source.data();
    const int32_t* weights = taps.weights.data();
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
        for (size_t t = 0; t < count; ++t) {
            const __m256i* p = reinterpret_cast<const __m256i*>(source[t] + x + i);
            const __m256i w = _mm256_set1_epi32(weights[t]);
            a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_loadu_si256(p), w));
            a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_loadu_si256(p + 1), w));
            a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_loadu_si256(p + 2), w));
            a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_loadu_si256(p + 3), w));
        }
        __m256i* out = reinterpret_cast<__m256i*>(sums + i);
        _mm256_storeu_si256(out, a0);
        _mm256_storeu_si256(out + 1, a1);
        _mm256_storeu_si256(out + 2, a2);
        _mm256_storeu_si256(out + 3, a3);
    }
    for (; i + 8 <= n; i += 8) {
        __m256i a = _mm256_setzero_si256();
        for (size_t t = 0; t < count; ++t) {
            const __m256i* p = reinterpret_cast<const __m256i*>(source[t] + x + i);
            a = _mm256_add_epi32(a, _mm256_madd_epi16(_mm256_loadu_si256(p), _mm256_set1_epi32(weights[t])));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i), a);
    }
    for (; i < n; ++i) {
        int32_t s = 0;
        for (size_t t = 0; t < count; ++t) s += pair_sum(source[t][x + i], weights[t]);
        sums[i] = s;
    }
}

PM_TARGET_AVX2 void divide_avx2(const int32_t* sums, gray* out, size_t n, const Divisor& d) {
    const __m256d scale = _mm256_set1_pd(d.scale), offset = _mm256_set1_pd(d.offset);
    const __m256d zero = _mm256_setzero_pd(), top = _mm256_set1_pd(d.top);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i));
        __m256d lo = _mm256_fmadd_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(s)), scale, offset);
        __m256d hi = _mm256_fmadd_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(s, 1)), scale, offset);
        lo = _mm256_min_pd(_mm256_max_pd(lo, zero), top);
        hi = _mm256_min_pd(_mm256_max_pd(hi, zero), top);
        // Eight samples of 16 bits (the clamp keeps them within 0..top).
        const __m128i words = _mm_packus_epi32(_mm256_cvttpd_epi32(lo), _mm256_cvttpd_epi32(hi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), words);
    }
    for (; i < n; ++i) {
        const double t = std::fma(static_cast<double>(sums[i]), d.scale, d.offset);
        out[i] = static_cast<gray>(static_cast<int>(std::min(std::max(t, 0.0), d.top)));
    }
}
#endif

// ---- box sums --------------------------------------------------------------------
//
// A box's column sums over its rows change by a row in and a row out; the
// sums along a row are differences of running totals of those, in 32 bits,
// whose wrapping cancels in the difference.

[[gnu::always_inline]] inline void add_row_body(int32_t* columns, const gray* row, size_t width,
                                                int32_t sign) {
    for (size_t s = 0; s < width; ++s) columns[s] += sign * row[s];
}

// sums[i] = weight * (totals[i + end] - totals[i + begin]) for i < n.
[[gnu::always_inline]] inline void differences(const uint32_t* totals, size_t n, size_t begin, size_t end,
                                               int32_t weight, int32_t* sums) {
    for (size_t i = 0; i < n; ++i)
        sums[i] = weight * static_cast<int32_t>(totals[i + end] - totals[i + begin]);
}

// One row of a box: its column sums, their running totals along the row
// (totals[s + d] = columns[s] + columns[s - d] + ..., totals[0..d) are 0),
// the offsets of the box's first column and of the one after its last, and
// its weight.
struct BoxRow {
    const int32_t* columns;
    uint32_t* totals;
    size_t width, depth;
    size_t begin, end;
    int32_t weight;
};

void add_row_portable(int32_t* columns, const gray* row, size_t width, int32_t sign) {
    add_row_body(columns, row, width, sign);
}

void box_sums_portable(const BoxRow& b, int32_t* sums, size_t n) {
    const size_t d = b.depth;
    for (size_t c = 0; c < d; ++c) {
        uint32_t total = 0;
        for (size_t s = c; s < b.width; s += d)
            b.totals[s + d] = total += static_cast<uint32_t>(b.columns[s]);
    }
    differences(b.totals, n, b.begin, b.end, b.weight, sums);
}

#if defined(PM_SIMD_X86)
PM_TARGET_AVX2 void add_row_avx2(int32_t* columns, const gray* row, size_t width, int32_t sign) {
    add_row_body(columns, row, width, sign);
}

// The running totals 8 at a time (for a depth of at most 8): within a
// vector by adding it shifted by d, 2d and 4d lanes (a shift past the end
// adds nothing), then the previous vector's last total of each lane's
// channel.
PM_TARGET_AVX2 void box_sums_avx2(const BoxRow& b, int32_t* sums, size_t n) {
    const size_t d = b.depth, width = b.width;
    const int32_t* columns = b.columns;
    uint32_t* totals = b.totals;
    __m256i shift[3], keep[3];
    for (size_t step = 0; step < 3; ++step) {
        alignas(32) int32_t from[8], mask[8];
        for (size_t i = 0; i < 8; ++i) {
            const size_t k = d << step;
            from[i] = static_cast<int32_t>(i >= k ? i - k : 0);
            mask[i] = i >= k ? -1 : 0;
        }
        shift[step] = _mm256_load_si256(reinterpret_cast<const __m256i*>(from));
        keep[step] = _mm256_load_si256(reinterpret_cast<const __m256i*>(mask));
    }
    alignas(32) int32_t last[8];
    for (size_t i = 0; i < 8; ++i) last[i] = static_cast<int32_t>(8 - d + i % d);
    const __m256i carry_lanes = _mm256_load_si256(reinterpret_cast<const __m256i*>(last));
    __m256i carry = _mm256_setzero_si256();
    size_t s = 0;
    for (; s + 8 <= width; s += 8) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns + s));
        x = _mm256_add_epi32(x, _mm256_and_si256(_mm256_permutevar8x32_epi32(x, shift[0]), keep[0]));
        x = _mm256_add_epi32(x, _mm256_and_si256(_mm256_permutevar8x32_epi32(x, shift[1]), keep[1]));
        x = _mm256_add_epi32(x, _mm256_and_si256(_mm256_permutevar8x32_epi32(x, shift[2]), keep[2]));
        carry = _mm256_add_epi32(x, _mm256_permutevar8x32_epi32(carry, carry_lanes));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(totals + s + d), carry);
    }
    for (; s < width; ++s) totals[s + d] = totals[s] + static_cast<uint32_t>(columns[s]);
    differences(totals, n, b.begin, b.end, b.weight, sums);
}
#endif

// The routines of the processor path's level.
struct Routines {
    void (*pair_sums)(const PairTaps&, size_t, size_t, int32_t*) = pair_sums_portable;
    void (*divide)(const int32_t*, gray*, size_t, const Divisor&) = divide_portable;
    void (*add_row)(int32_t*, const gray*, size_t, int32_t) = add_row_portable;
    void (*box_sums)(const BoxRow&, int32_t*, size_t) = box_sums_portable;
    const char* name = "portable";
};

Routines routines() {
    Routines r;
#if defined(PM_SIMD_X86)
    if (pm_simd::current() >= pm_simd::level::avx2) {
        r.pair_sums = pair_sums_avx2;
        r.divide = divide_avx2;
        r.add_row = add_row_avx2;
        r.box_sums = box_sums_avx2;
        r.name = "AVX2";
    }
#endif
    return r;
}

// ---- input rows ------------------------------------------------------------------

// The input rows that the kernel covers, each held with the edge pixels
// repeated on both sides (and one more on the right, so a row of pairs can
// end in an unweighted cell), in a ring of as many rows as the kernel is
// high; with `pairs`, each row also packed in pairs as above.
class Window {
public:
    Window(FILE* in, const Kernel& k, int cols, int rows, xelval maxval, int format, int depth, bool pairs)
        : in_(in),
          cols_(cols),
          rows_(rows),
          maxval_(maxval),
          format_(format),
          depth_(static_cast<size_t>(depth)),
          left_(static_cast<size_t>((k.cols - 1) / 2)),
          right_(static_cast<size_t>(k.cols) - left_),
          ring_(static_cast<size_t>(std::min(k.rows, std::max(rows, 1)))),
          pairs_(pairs ? ring_.size() : 0) {
        const size_t width = static_cast<size_t>(cols) + left_ + right_ - 1;
        if (width > pm_max_row_bytes / depth_)
            pm_error("image of %d columns is too wide for a kernel of %d columns", cols, k.cols);
        padded_ = (width + 1) * depth_;
    }

    // Reads input rows until row `last` is held.
    void read_through(int last) {
        for (; read_ <= last; ++read_) {
            const size_t slot = static_cast<size_t>(read_) % ring_.size();
            std::vector<gray>& row = ring_[slot];
            const size_t d = depth_, n = static_cast<size_t>(cols_) * d;
            // The row is read into a byte, pixel or gray row that grows as
            // its data arrives, so a header's width costs memory only once
            // the data is there, and then copied between the repeated edges;
            // samples of one byte are widened as they are copied.
            const unsigned char* bytes = nullptr;
            const gray* samples = nullptr;
            const int type = PNM_FORMAT_TYPE(format_);
            if (type != PBM_TYPE && maxval_ <= PM_MAX_BYTE_MAXVAL) {
                if (type == PPM_TYPE)
                    ppm_readppmrow_bytes(in_, bytes_, cols_, maxval_, format_);
                else
                    pgm_readpgmrow_bytes(in_, bytes_, cols_, maxval_, format_);
                bytes = bytes_.data();
            } else if (type == PPM_TYPE) {
                ppm_readppmrow(in_, pixels_, cols_, maxval_, format_);
                samples = reinterpret_cast<const gray*>(pixels_.data());
            } else {
                // A bitmap's white comes out as 255 and black as 0.
                const gray max = type == PBM_TYPE ? kBitmapMaxval : maxval_;
                pgm_readpgmrow(in_, grays_, cols_, max, format_);
                samples = grays_.data();
            }
            row.resize(padded_);
            gray* first = row.data() + left_ * d;
            if (bytes)
                pm_bytes_to_samples(std::span(bytes, n), std::span(first, n));
            else
                std::copy_n(samples, n, first);
            if (cols_ > 0) {
                const gray* last_px = first + n - d;
                for (gray* p = row.data(); p < first; p += d) std::copy(first, first + d, p);
                for (gray* p = first + n; p < row.data() + padded_; p += d)
                    std::copy(last_px, last_px + d, p);
            }
            if (!pairs_.empty()) {
                std::vector<uint32_t>& packed = pairs_[slot];
                packed.resize(padded_ - d);
                for (size_t i = 0; i < packed.size(); ++i)
                    packed[i] = row[i] | static_cast<uint32_t>(row[i + d]) << 16;
            }
        }
    }

    // The held input row at `r`, clamped to the image, as samples or pairs.
    const gray* row(int r) const { return ring_[slot(r)].data(); }
    const uint32_t* pairs(int r) const { return pairs_[slot(r)].data(); }

    size_t padded() const { return padded_; }

private:
    size_t slot(int r) const { return static_cast<size_t>(std::clamp(r, 0, rows_ - 1)) % ring_.size(); }

    FILE* in_;
    int cols_, rows_;
    xelval maxval_;
    int format_;
    size_t depth_, left_, right_, padded_ = 0;
    std::vector<unsigned char> bytes_;
    std::vector<pixel> pixels_;
    std::vector<gray> grays_;
    std::vector<std::vector<gray>> ring_;
    std::vector<std::vector<uint32_t>> pairs_;
    int read_ = 0;
};

// ---- the three ways ----------------------------------------------------------------

// Samples are done in chunks whose sums stay in the first-level cache.
constexpr size_t kChunk = 4096;

// Each output row from `above` rows above to the kernel's bottom row below.
struct Geometry {
    int rows, above, below;
    size_t samples, depth;
};

// Any kernel, sums in 64 bits.
template <class Emit>
void convolve_wide(Window& window, const Kernel& k, const Geometry& g, int64_t m, int top, Emit emit) {
    std::vector<gray> out(g.samples);
    std::vector<const gray*> sources(k.taps.size());
    std::vector<int64_t> sums(kChunk);
    for (int y = 0; y < g.rows; ++y) {
        window.read_through(std::min(g.rows - 1, y + g.below));
        for (size_t t = 0; t < k.taps.size(); ++t)
            sources[t] = window.row(y - g.above + k.taps[t].row) + k.taps[t].column * g.depth;
        for (size_t s0 = 0; s0 < g.samples; s0 += kChunk) {
            const size_t len = std::min(kChunk, g.samples - s0);
            std::fill_n(sums.begin(), len, 0);
            for (size_t t = 0; t < k.taps.size(); ++t) {
                const gray* src = sources[t] + s0;
                const int64_t w = k.taps[t].weight;
                for (size_t i = 0; i < len; ++i) sums[i] += w * src[i];
            }
            for (size_t i = 0; i < len; ++i) {
                // Round sum / m to the nearest whole value, halves up.
                const int64_t v = sums[i] <= 0 ? 0 : (2 * sums[i] + m) / (2 * m);
                out[s0 + i] = static_cast<gray>(std::min<int64_t>(v, top));
            }
        }
        emit(out);
    }
}

// Any kernel whose sums fit in 32 bits, by pairs of cells.
template <class Emit>
void convolve_pairs(Window& window, const Kernel& k, const Geometry& g, const Divisor& divisor,
                    const Routines& r, Emit emit) {
    // The pairs of each kernel row: columns 2p and 2p + 1 (the last cell of
    // an odd row paired with nothing), those with a non-zero weight.
    struct Pair {
        int row;
        size_t column;
        int32_t weights;
    };
    std::vector<Pair> pairs;
    for (int j = 0; j < k.rows; ++j) {
        const std::vector<int>& w = k.weights[static_cast<size_t>(j)];
        for (size_t i = 0; i < w.size(); i += 2) {
            const int right = i + 1 < w.size() ? w[i + 1] : 0;
            if (w[i] != 0 || right != 0) pairs.push_back({j, i, pair_weights(w[i], right)});
        }
    }
    PairTaps taps;
    taps.source.resize(pairs.size());
    for (const Pair& p : pairs) taps.weights.push_back(p.weights);
    std::vector<gray> out(g.samples);
    std::vector<int32_t> sums(kChunk);
    for (int y = 0; y < g.rows; ++y) {
        window.read_through(std::min(g.rows - 1, y + g.below));
        for (size_t t = 0; t < pairs.size(); ++t)
            taps.source[t] = window.pairs(y - g.above + pairs[t].row) + pairs[t].column * g.depth;
        for (size_t s0 = 0; s0 < g.samples; s0 += kChunk) {
            const size_t len = std::min(kChunk, g.samples - s0);
            r.pair_sums(taps, s0, len, sums.data());
            r.divide(sums.data(), out.data() + s0, len, divisor);
        }
        emit(out);
    }
}

// A uniform box, by running sums.
template <class Emit>
void convolve_box(Window& window, const Box& box, const Geometry& g, const Divisor& divisor,
                  const Routines& r, Emit emit) {
    const size_t width = window.padded(), d = g.depth;
    std::vector<int32_t> columns(width, 0);
    std::vector<uint32_t> totals(width + d, 0);
    const BoxRow row{columns.data(), totals.data(), width, d, box.column * d, (box.column + box.columns) * d,
                     box.weight};
    std::vector<int32_t> sums(g.samples);
    std::vector<gray> out(g.samples);
    const int first = box.row - g.above, last = first + box.rows - 1;  // the box's rows, from y
    for (int y = 0; y < g.rows; ++y) {
        if (y == 0) {
            window.read_through(std::min(g.rows - 1, g.below));
            for (int j = first; j <= last; ++j) r.add_row(columns.data(), window.row(j), width, 1);
        } else {
            // The row leaving goes before the ring takes the next one.
            r.add_row(columns.data(), window.row(y - 1 + first), width, -1);
            window.read_through(std::min(g.rows - 1, y + g.below));
            r.add_row(columns.data(), window.row(y + last), width, 1);
        }
        r.box_sums(row, sums.data(), g.samples);
        for (size_t s0 = 0; s0 < g.samples; s0 += kChunk)
            r.divide(sums.data() + s0, out.data() + s0, std::min(kChunk, g.samples - s0), divisor);
        emit(out);
    }
}

}  // namespace

int main(int argc, char** argv) {
    pnm_init(&argc, argv);
    bool normalize = false;
    int argn = 1;
    while (argn < argc && argv[argn][0] == '-' && argv[argn][1] != '\0') {
        if (pm_keymatch(argv[argn], "-normalize", 2))
            normalize = true;
        else
            pm_usage(kUsage);
        ++argn;
    }
    if (argc - argn < 1 || argc - argn > 2) pm_usage(kUsage);

    const Kernel k = read_kernel(argv[argn]);
    // Sums are kept as whole multiples of 1/M; normalised, the divisor is the
    // sum of the weights in the same units instead.
    int64_t m = k.maxval, magnitude = 0;
    for (const Tap& t : k.taps) magnitude += std::abs(t.weight);
    if (normalize) {
        m = 0;
        for (const Tap& t : k.taps) m += t.weight;
        if (m <= 0)
            pm_error("the kernel's weights do not sum to a positive value, so it cannot be normalized");
    }
    pm_file in = pm_openr(argn + 1 < argc ? argv[argn + 1] : "-");

    int cols = 0, rows = 0, format = 0;
    xelval maxval = 0;
    pnm_readpnminit(in.get(), &cols, &rows, &maxval, &format);
    const bool colour = PNM_FORMAT_TYPE(format) == PPM_TYPE;
    const int depth = colour ? 3 : 1;
    const xelval outmax = PNM_FORMAT_TYPE(format) == PBM_TYPE ? kBitmapMaxval : maxval;
    const int outformat = colour ? RPPM_FORMAT : RPGM_FORMAT;

    // Every sum lies within magnitude * outmax of 0; 32 bits hold it, and
    // the rounding's 2S + m, when that is below 2^31.
    const Routines routine = routines();
    const Divisor divisor(m, outmax);
    const int64_t bound = magnitude * outmax;
    const bool fits =
        2 * bound + m <= std::numeric_limits<int32_t>::max() && divisor.verified(routine.divide, bound);
    Box box;
    const bool boxed = fits && uniform_box(k, &box);

    // Pairs multiply signed 16-bit halves: samples and weights must fit them.
    const bool pairs =
        fits && !boxed && outmax <= INT16_MAX && std::all_of(k.taps.begin(), k.taps.end(), [](const Tap& t) {
            return t.weight >= INT16_MIN && t.weight <= INT16_MAX;
        });
    Window window(in.get(), k, cols, rows, maxval, format, depth, pairs);
    pnm_writepnminit(stdout, cols, rows, outmax, outformat, false);
    // Nothing the width sets is allocated before the first row's data is
    // there; an image of no rows is its header.
    if (rows == 0) {
        pm_close(in);
        pm_close(stdout);
        return 0;
    }
    window.read_through(0);
    const int above = (k.rows - 1) / 2;
    const Geometry g{rows, above, k.rows - 1 - above, static_cast<size_t>(cols) * static_cast<size_t>(depth),
                     static_cast<size_t>(depth)};
    // Rows of one-byte samples are narrowed once, into the bytes written.
    const bool byte_rows = outmax <= PM_MAX_BYTE_MAXVAL;
    std::vector<unsigned char> bytes(byte_rows ? g.samples : 0);
    std::vector<pixel> pixels(colour && !byte_rows ? static_cast<size_t>(cols) : 0);
    const auto emit = [&](const std::vector<gray>& out) {
        if (byte_rows) {
            pm_samples_to_bytes(out, bytes);
            if (colour)
                ppm_writeppmrow_bytes(stdout, bytes, cols, outmax);
            else
                pgm_writepgmrow_bytes(stdout, bytes, cols, outmax);
        } else if (colour) {
            if (!out.empty())
                std::memcpy(static_cast<void*>(pixels.data()), out.data(), out.size() * sizeof(gray));
            ppm_writeppmrow(stdout, pixels, cols, outmax, false);
        } else {
            pgm_writepgmrow(stdout, out, cols, outmax, false);
        }
    };
    // MATRIXFILTER_REPORT (any value) names the way the sums are done, so a
    // test can tell that a kernel takes the way it should.
    if (std::getenv("MATRIXFILTER_REPORT") != nullptr) {
        if (boxed || pairs)
            pm_message("%s sums, %s", boxed ? "box" : "pair", routine.name);
        else
            pm_message("64-bit sums");
    }
    if (boxed)
        convolve_box(window, box, g, divisor, routine, emit);
    else if (pairs)
        convolve_pairs(window, k, g, divisor, routine, emit);
    else
        convolve_wide(window, k, g, m, outmax, emit);
    pm_close(in);
    pm_close(stdout);
    return 0;
}
