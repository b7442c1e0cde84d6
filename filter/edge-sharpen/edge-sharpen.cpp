// Sharpens a PGM graymap by unsharp masking: every inner pixel is pushed away
// from the mean of its 3x3 neighbourhood by a strength N from 1 to 9, while
// the outermost rows and columns are copied. Streams with three rows held.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "numparse.h"
#include "pgm.h"
#include "simd.h"

namespace {

constexpr const char* kUsage = "[-N] [pgmfile]  ( 1 <= N <= 9, default = 9 )";

// The largest maxval of the fast path below.
constexpr int kByteMax = 255;

// The enhanced value of an inner pixel for one strength N. The value is
// defined as (c - phi * S / 9) / (1 - phi) + 0.5 truncated and clamped,
// where phi and its complement are single-precision values and the formula
// is evaluated in extended precision, in this order, on top of them. With
// t = 90c - N S that is (2t + K) / D + (a tiny error) for K = 9(10 - N) and
// D = 2K: single-precision phi and its complement move the value, where it
// is not clamped, by less than 0.001, while a fraction (2t + K) / D that is not a whole number lies
// at least 1 / D >= 1/162 from one. So the value is floor((2t + K) / D)
// clamped, except where (2t + K) / D is a whole number (a tie); there the
// tiny error decides, and the formula itself is evaluated. Ties need K / 2
// to be a whole number of the parity of t, so only strengths 2 and 6 have
// them (about one pixel in 36 and one in 6). That holds for samples of up
// to 8 bits; deeper images, whose values the single-precision phi moves by
// more than 1 / D, evaluate the formula itself at every pixel.
class Enhancer {
public:
    Enhancer(int strength, gray maxval)
        : n_(strength),
          k_(9 * (10 - strength)),
          d_(2 * k_),
          maxval_(maxval),
          ties_(strength % 2 == 0 && (k_ / 2) % 2 == 0),
          phi_(static_cast<float>(static_cast<long double>(strength) / 10)),
          complement_(static_cast<float>(1.0L - phi_)) {}

    // The enhanced row: out[x] for x from 1 to cols - 2 from the rows above,
    // at and below, a block of columns at a time.
    void row(const gray* above, const gray* current, const gray* below, gray* out, size_t cols) {
        if (maxval_ > kByteMax) {
            auto column = [&](size_t x) { return above[x] + current[x] + below[x]; };
            int left = column(0), middle = column(1);
            for (size_t x = 1; x + 1 < cols; ++x) {
                const int right = column(x + 1);
                out[x] = exact(current[x], left + middle + right);
                left = middle;
                middle = right;
            }
            return;
        }
        for (size_t first = 1; first + 1 < cols; first += block) {
            const size_t n = std::min(block, cols - 1 - first);
            enhance_block(above + first - 1, current + first - 1, below + first - 1, out + first, n);
        }
    }

private:
    static constexpr size_t block = 4096;

    // n enhanced pixels into out[0..n) from the rows around them, which
    // start one column to their left. (2t + K) / D is taken in single
    // precision: every number in it is a whole number below 2^17, exact in
    // single precision, so the correctly rounded quotient (below 2^12) is
    // within 2^-13 of the true one, which is whole or at least 1/162 from
    // whole. Clamped to 0..maxval and truncated it is the floor, and a tie
    // gives its whole number exactly.
    void enhance_block(const gray* above, const gray* current, const gray* below, gray* out, size_t n) {
        for (size_t x = 0; x < n + 2; ++x)
            columns_[x] = static_cast<int16_t>(above[x] + current[x] + below[x]);
        const float divisor = static_cast<float>(d_), top = static_cast<float>(maxval_);
        size_t x = 0;
#if defined(PM_SIMD_X86)
        if (pm_simd::current() >= pm_simd::level::sse2) x = enhance_sse2(current, out, n, divisor, top);
#endif
        // The scalar reference, and the pixels after the last whole vector.
        for (; x < n; ++x) {
            const int32_t t = 90 * current[x + 1] - n_ * sum_at(x);
            const float num = static_cast<float>(2 * t + k_);
            const float q = num / divisor;
            out[x] = static_cast<gray>(static_cast<int32_t>(std::min(std::max(q, 0.0f), top)));
            if (ties_ && static_cast<float>(static_cast<int32_t>(q)) * divisor == num)
                out[x] = exact(current[x + 1], sum_at(x));
        }
    }

#if defined(PM_SIMD_X86)
    // The same eight pixels at a time with SSE2, the column sums already in
    // place; returns the pixels done.
    size_t enhance_sse2(const gray* current, gray* out, size_t n, float divisor, float top) {
        size_t x = 0;
        const __m128i ninety = _mm_set1_epi16(90), strength = _mm_set1_epi16(static_cast<int16_t>(n_));
        const __m128 two = _mm_set1_ps(2), k = _mm_set1_ps(static_cast<float>(k_)), d = _mm_set1_ps(divisor);
        const __m128 zero = _mm_setzero_ps(), high = _mm_set1_ps(top);
        for (; x + 8 <= n; x += 8) {
            const __m128i sum = _mm_add_epi16(
                _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&columns_[x])),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(&columns_[x + 1]))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(&columns_[x + 2])));
            const __m128i centre = _mm_loadu_si128(reinterpret_cast<const __m128i*>(current + x + 1));
            // t = 90c - N S lies within +-23000: 16 bits.
            const __m128i t = _mm_sub_epi16(_mm_mullo_epi16(centre, ninety), _mm_mullo_epi16(sum, strength));
            const __m128 num_lo =
                _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(t, t), 16)), two), k);
            const __m128 num_hi =
                _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(t, t), 16)), two), k);
            const __m128 q_lo = _mm_div_ps(num_lo, d), q_hi = _mm_div_ps(num_hi, d);
            const __m128i v_lo = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(q_lo, zero), high));
            const __m128i v_hi = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(q_hi, zero), high));
            const __m128i v = _mm_packs_epi32(v_lo, v_hi);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), v);
            if (ties_) {
                // A tie: the quotient is whole.
                const __m128 back_lo = _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(q_lo)), d);
                const __m128 back_hi = _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(q_hi)), d);
                const int mask = _mm_movemask_ps(_mm_cmpeq_ps(back_lo, num_lo)) |
                                 (_mm_movemask_ps(_mm_cmpeq_ps(back_hi, num_hi)) << 4);
                for (int lane = 0; lane < 8; ++lane)
                    if (mask & (1 << lane)) out[x + lane] = exact(current[x + lane + 1], sum_at(x + lane));
            }
        }
        return x;
    }
#endif

    // The 3x3 sum around the pixel of out[x] in enhance_block.
    int sum_at(size_t x) const {
        return columns_[x] + columns_[x + 1] + columns_[x + 2];
    }

    // The formula itself, in extended precision.
    gray exact(gray centre, int sum) const {
        const long double mean_part = static_cast<long double>(phi_) * sum / 9;
        const long double v = (centre - mean_part) / complement_ + 0.5L;
        long value = static_cast<long>(v);
        if (value < 0) value = 0;
        if (value > maxval_) value = maxval_;
        return static_cast<gray>(value);
    }

    int32_t n_, k_, d_;
    int32_t maxval_;
    bool ties_;
    float phi_, complement_;
    std::array<int16_t, block + 2> columns_{};  // 3-pixel column sums
};

// The strength from "-N": read like "%d", so text after the number is ignored.
int parse_strength(const char* text) {
    const std::optional<int> n = pm_scan_int(text);
    if (!n || *n < 1 || *n > 9) pm_usage(kUsage);
    return *n;
}

}  // namespace

int main(int argc, char** argv) {
    pgm_init(&argc, argv);

    int strength = 9;
    int argn = 1;
    if (argn < argc && argv[argn][0] == '-' && argv[argn][1] != '\0')
        strength = parse_strength(argv[argn++] + 1);
    pm_file in = pm_openr(argn < argc ? argv[argn++] : "-");
    if (argn != argc) pm_usage(kUsage);

    pgm_pbmmaxval = 255;
    int cols = 0, rows = 0, format = 0;
    gray maxval = 0;
    pgm_readpgminit(in.get(), &cols, &rows, &maxval, &format);
    pgm_writepgminit(stdout, cols, rows, maxval, false);

    // Rows too short to have an inner pixel, or too few of them, pass as they are.
    if (rows == 0) {
        pm_close(in);
    } else {
        Enhancer enhance(strength, maxval);
        // The first two rows are sized by the library as their data
        // arrives; the other two rows once it has.
        std::vector<gray> above, current, below, out;
        pgm_readpgmrow(in.get(), current, cols, maxval, format);
        pgm_writepgmrow(stdout, current, cols, maxval, false);
        if (rows > 1) {
            pgm_readpgmrow(in.get(), below, cols, maxval, format);
            above = pm_allocrow<gray>(cols);
            out = pm_allocrow<gray>(cols);
        }
        for (int y = 1; y < rows - 1; ++y) {
            std::swap(above, current);
            std::swap(current, below);
            pgm_readpgmrow(in.get(), below, cols, maxval, format);
            if (cols < 3) {
                out = current;
            } else {
                out.front() = current.front();
                out.back() = current.back();
                enhance.row(above.data(), current.data(), below.data(), out.data(),
                            static_cast<size_t>(cols));
            }
            pgm_writepgmrow(stdout, out, cols, maxval, false);
        }
        pm_close(in);
        if (rows > 1) pgm_writepgmrow(stdout, below, cols, maxval, false);
    }
    pm_close(stdout);
    return 0;
}
