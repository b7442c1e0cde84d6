// Converts a PBM bitmap into a print stream for a sixel graphics printer:
// a set-up string with page margins, the bitmap as sixel bands of six rows,
// and the string terminator, all with 7-bit escape sequences.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "pbm.h"
#include "simd.h"

namespace {

constexpr std::string_view kUsage =
    "[-left <nn>] [-right <nn>] [-top <nn>] [-bottom <nn>] [-formlength <nn>] [pbmfile]";

// A run holds at most this many characters (one more than the test limit).
constexpr int kRunLimit = 32765;

// The first position from `from` on where four equal characters start among
// the first `cols`, or cols. Eight positions are tried at a time in the
// scalar reference (a byte of the differences of neighbours is zero where
// two are equal), sixteen with SSE2.
size_t next_run_scalar(const std::vector<unsigned char>& band, size_t p, size_t cols) {
    constexpr uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    auto word = [&](size_t i) {
        uint64_t w;
        std::memcpy(&w, &band[i], sizeof w);
        return w;
    };
    for (; p + 11 <= cols; p += 8) {
        const uint64_t w0 = word(p), w1 = word(p + 1), w2 = word(p + 2), w3 = word(p + 3);
        const uint64_t differ = (w0 ^ w1) | (w1 ^ w2) | (w2 ^ w3);
        // A zero byte is always flagged; a false alarm lies above a true one.
        const uint64_t zero = (differ - ones) & ~differ & highs;
        if (zero) break;
    }
    for (; p + 4 <= cols; ++p)
        if (band[p] == band[p + 1] && band[p] == band[p + 2] && band[p] == band[p + 3]) return p;
    return cols;
}

// The length of the run of equal characters at `at` (at least four long),
// ending at `end` at the latest.
size_t run_length_scalar(const std::vector<unsigned char>& band, size_t at, size_t p, size_t end) {
    const unsigned char c = band[at];
    while (p < end && band[p] == c) ++p;
    return p - at;
}

#if defined(PM_SIMD_X86)
size_t next_run_sse2(const std::vector<unsigned char>& band, size_t p, size_t cols) {
    const auto load = [&](size_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&band[i])); };
    for (; p + 19 <= cols; p += 16) {
        const __m128i a = load(p), b = load(p + 1), c = load(p + 2), d = load(p + 3);
        const __m128i same =
            _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(b, c)), _mm_cmpeq_epi8(c, d));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(same));
        if (mask) return p + static_cast<size_t>(std::countr_zero(mask));
    }
    return next_run_scalar(band, p, cols);
}

size_t run_length_sse2(const std::vector<unsigned char>& band, size_t at, size_t end) {
    const __m128i want = _mm_set1_epi8(static_cast<char>(band[at]));
    size_t p = at + 4;
    for (; p + 16 <= end; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&band[p]));
        const unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, want))) & 0xffffu;
        if (differ) return p + static_cast<size_t>(std::countr_zero(differ)) - at;
    }
    return run_length_scalar(band, at, p, end);
}
#endif

size_t next_run(const std::vector<unsigned char>& band, size_t from, size_t cols) {
#if defined(PM_SIMD_X86)
    if (pm_simd::current() >= pm_simd::level::sse2) return next_run_sse2(band, from, cols);
#endif
    return next_run_scalar(band, from, cols);
}

size_t run_length(const std::vector<unsigned char>& band, size_t at, size_t end) {
#if defined(PM_SIMD_X86)
    if (pm_simd::current() >= pm_simd::level::sse2) return run_length_sse2(band, at, end);
#endif
    return run_length_scalar(band, at, at + 4, end);
}

// Turns the band's `cols` sums of pixel bits into sixel characters (63
// added), run-length compresses them in place (runs of four and more become
// "!<count><char>"), appends "-\n", writes the line with one block write and
// clears the band for the next. The buffer holds at least cols + 2 bytes, so
// the compressed text (never longer than the characters it replaces) and the
// two closing bytes always fit.
void write_band(std::vector<unsigned char>& band, size_t cols) {
    unsigned char* chars = band.data();  // a plain pointer, so the loop vectorises
    for (size_t i = 0; i < cols; ++i) chars[i] = static_cast<unsigned char>(chars[i] + 63);
    size_t out = 0;
    size_t in = 0;
    while (in < cols) {
        // The characters before the next run of four are copied as they are.
        const size_t next = next_run(band, in, cols);
        std::memmove(&band[out], &band[in], next - in);
        out += next - in;
        in = next;
        if (in == cols) break;
        const unsigned char c = band[in];
        const size_t run = run_length(band, in, std::min(cols, in + static_cast<size_t>(kRunLimit) + 1));
        in += run;
        char digits[8];  // a run is at most 32766 long
        const char* end = std::to_chars(digits, digits + sizeof digits, run).ptr;
        band[out++] = '!';
        for (const char* d = digits; d != end; ++d) band[out++] = static_cast<unsigned char>(*d);
        band[out++] = c;
    }
    band[out++] = '-';
    band[out++] = '\n';
    fwrite(band.data(), 1, out, stdout);
    std::fill(band.begin(), band.end(), 0);
}

// The eight pixels of each packed byte value, one a byte in memory order
// (leftmost first), each 1 for black.
constexpr std::array<uint64_t, 256> kPixelBits = [] {
    std::array<uint64_t, 256> t{};
    for (size_t b = 0; b < 256; ++b) {
        std::array<unsigned char, 8> pixels{};
        for (size_t i = 0; i < 8; ++i) pixels[i] = (b >> (7 - i)) & 1;
        t[b] = std::bit_cast<uint64_t>(pixels);
    }
    return t;
}();

}  // namespace

int main(int argc, char* argv[]) {
    pbm_init(&argc, argv);

    const char* left = "0";
    const char* right = "2400";
    const char* top = "0";
    const char* bottom = "3400";
    const char* formlength = "3400";

    int argn = 1;
    while (argn < argc && argv[argn][0] == '-' && argv[argn][1] != '\0') {
        const char* opt = argv[argn];
        const char** target = nullptr;
        if (pm_keymatch(opt, "-left", 2))
            target = &left;
        else if (pm_keymatch(opt, "-right", 2))
            target = &right;
        else if (pm_keymatch(opt, "-top", 2))
            target = &top;
        else if (pm_keymatch(opt, "-bottom", 2))
            target = &bottom;
        else if (pm_keymatch(opt, "-formlength", 2))
            target = &formlength;
        else
            pm_usage(kUsage);
        if (argn + 1 >= argc) pm_usage(kUsage);
        *target = argv[argn + 1];
        argn += 2;
    }
    pm_file input = argn < argc ? pm_openr(argv[argn++]) : pm_openr("-");
    if (argn != argc) pm_usage(kUsage);

    int cols = 0, rows = 0, format = 0;
    pbm_readpbminit(input.get(), &cols, &rows, &format);
    if (format != PBM_FORMAT && format != RPBM_FORMAT) pm_error("input not in PBM format");

    printf("\x1b[!p\x1b[11h\x1b[7 I\x1b[?52l\x1b[%s;%ss\x1b[%s;%sr\x1b[%st\x1bP0;0;1q\"1;1", left, right, top,
           bottom, formlength);

    // The band buffer is sized once the first row has proved the width; it
    // holds whole bytes' worth of columns, so each packed byte adds its eight
    // pixels with one store.
    const size_t width = static_cast<size_t>(cols);
    const size_t row_bytes = (width + 7) / 8;
    std::vector<unsigned char> packed;
    std::vector<unsigned char> band;

    int band_rows = 0;
    for (int row = 0; row < rows; ++row) {
        pbm_readpbmrow_packed(input.get(), packed, cols, format);
        if (band.empty()) band.assign(row_bytes * 8 + 2, 0);
        const int k = band_rows;
        for (size_t j = 0; j < row_bytes; ++j) {
            uint64_t sixels;
            std::memcpy(&sixels, &band[j * 8], 8);
            sixels |= kPixelBits[packed[j]] << k;
            std::memcpy(&band[j * 8], &sixels, 8);
        }
        if (++band_rows == 6) {
            write_band(band, width);
            band_rows = 0;
        }
    }
    if (band_rows > 0) write_band(band, width);

    fputs("\x1b\\\n", stdout);
    pm_close(input);
    return 0;
}
