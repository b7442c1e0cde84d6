// Bitmap reading and writing. Raw rows move as one block and are unpacked
// and packed through a byte table.
#include "pbm.h"
#include "pm_detail.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "bitmirror.h"
#include "simd.h"

using namespace pm_detail;

namespace {

// Each packed byte's eight samples, most significant bit first.
constexpr std::array<std::array<bit, 8>, 256> kUnpack = [] {
    std::array<std::array<bit, 8>, 256> t{};
    for (size_t v = 0; v < 256; ++v)
        for (size_t i = 0; i < 8; ++i) t[v][i] = static_cast<bit>((v >> (7 - i)) & 1);
    return t;
}();

size_t packed_bytes(int cols) {
    return (static_cast<size_t>(cols) + 7) / 8;
}

// Unpacking and packing whole bytes of a row, from byte `i` to `full`: the
// scalar reference through the byte table and eight samples as one word,
// and vector ways of 16 (SSE2) and 32 (AVX2) samples at a time, chosen by
// the processor path; each returns the bytes it has done.
size_t unpack_scalar(const unsigned char* packed, bit* out, size_t i, size_t full) {
    for (; i < full; ++i) std::memcpy(out + i * 8, kUnpack[packed[i]].data(), 8);
    return i;
}

size_t pack_scalar(const bit* in, unsigned char* packed, size_t i, size_t full) {
    static_assert(std::endian::native == std::endian::little,
                  "the word packing below reads samples little-endian");
    for (; i < full; ++i) {
        // Eight samples as one word: flag each non-zero byte, then gather
        // the flags into one byte, first sample in the most significant bit.
        uint64_t x;
        std::memcpy(&x, in + i * 8, 8);
        uint64_t nonzero =
            (((x & 0x7f7f7f7f7f7f7f7fULL) + 0x7f7f7f7f7f7f7f7fULL) | x) & 0x8080808080808080ULL;
        packed[i] = static_cast<unsigned char>(((nonzero >> 7) * 0x8040201008040201ULL) >> 56);
    }
    return i;
}

#if defined(PM_SIMD_X86)
// Two packed bytes at a time, each spread over eight bytes and tested
// against its eight bits, the first sample in the most significant one.
size_t unpack_sse2(const unsigned char* packed, bit* out, size_t i, size_t full) {
    const __m128i bits = _mm_setr_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    const __m128i one = _mm_set1_epi8(1);
    for (; i + 2 <= full; i += 2) {
        __m128i v = _mm_cvtsi32_si128(packed[i] | (packed[i + 1] << 8));
        v = _mm_unpacklo_epi8(v, v);
        v = _mm_unpacklo_epi16(v, v);
        v = _mm_unpacklo_epi32(v, v);
        v = _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(v, bits), bits), one);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 8), v);
    }
    return i;
}

// Sixteen samples: the non-zero bytes flagged, the flags taken as a 16-bit
// mask (first sample in bit 0) and each byte of it mirrored, since the file
// wants the first sample in the most significant bit.
size_t pack_sse2(const bit* in, unsigned char* packed, size_t i, size_t full) {
    const __m128i zero = _mm_setzero_si128();
    for (; i + 2 <= full; i += 2) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * 8));
        unsigned mask = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) & 0xffffu;
        packed[i] = pm_bit_mirror[mask & 0xff];
        packed[i + 1] = pm_bit_mirror[mask >> 8];
    }
    return i;
}

// Unpacking: four packed bytes spread over eight bytes each, tested against
// their bits. Packing: the samples of each byte reversed, so that the mask
// of the non-zero ones has the first sample in each byte's top bit.
PM_TARGET_AVX2 size_t unpack_avx2(const unsigned char* packed, bit* out, size_t full) {
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2,
                                            2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i bits = _mm256_set1_epi64x(0x0102040810204080LL);
    const __m256i one = _mm256_set1_epi8(1);
    size_t i = 0;
    for (; i + 4 <= full; i += 4) {
        uint32_t word;
        std::memcpy(&word, packed + i, 4);
        const __m256i v = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(word)), spread);
        const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(v, bits), bits);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * 8), _mm256_and_si256(set, one));
    }
    return i;
}

PM_TARGET_AVX2 size_t pack_avx2(const bit* in, unsigned char* packed, size_t full) {
    const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4,
                                             3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m256i zero = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 4 <= full; i += 4) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i * 8));
        const __m256i blank = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(v, reverse), zero);
        const uint32_t mask = ~static_cast<uint32_t>(_mm256_movemask_epi8(blank));
        std::memcpy(packed + i, &mask, 4);
    }
    return i;
}
#endif

void unpack_bytes(const unsigned char* packed, bit* out, size_t full) {
    size_t i = 0;
#if defined(PM_SIMD_X86)
    const pm_simd::level level = pm_simd::current();
    if (level >= pm_simd::level::avx2) i = unpack_avx2(packed, out, full);
    if (level >= pm_simd::level::sse2) i = unpack_sse2(packed, out, i, full);
#endif
    unpack_scalar(packed, out, i, full);
}

void pack_bytes(const bit* in, unsigned char* packed, size_t full) {
    size_t i = 0;
#if defined(PM_SIMD_X86)
    const pm_simd::level level = pm_simd::current();
    if (level >= pm_simd::level::avx2) i = pack_avx2(in, packed, full);
    if (level >= pm_simd::level::sse2) i = pack_sse2(in, packed, i, full);
#endif
    pack_scalar(in, packed, i, full);
}

int read_plain_bit(FILE* f) {
    for (;;) {
        const int c = header_char(f);
        if (c == EOF) eof_error();
        if (c == '0' || c == '1') return c - '0';
        if (!is_space(c)) pm_error("junk in the plain bitmap raster: expected 0 or 1");
    }
}

}  // namespace

void pbm_init(int* argcP, char** argv) {
    pm_init(argcP, argv);
}

void pbm_readpbminitrest(FILE* f, int* cols, int* rows) {
    read_dimensions(f, cols, rows, 1);
}

void pbm_readpbminit(FILE* f, int* cols, int* rows, int* format) {
    int magic = read_magic(f);
    if (magic != PBM_FORMAT && magic != RPBM_FORMAT) pm_error("bad magic number - not a PBM file");
    *format = magic;
    pbm_readpbminitrest(f, cols, rows);
}

void pbm_readpbmrow(FILE* f, std::span<bit> row, int cols, int format) {
    check_row(row.size(), cols);
    if (format == PBM_FORMAT) {
        for (int i = 0; i < cols; ++i) row[static_cast<size_t>(i)] = static_cast<bit>(read_plain_bit(f));
        return;
    }
    if (format != RPBM_FORMAT) pm_error("internal error: pbm_readpbmrow called for a non-PBM format");
    const std::span<const unsigned char> packed = read_raw_block(f, packed_bytes(cols));
    size_t full = static_cast<size_t>(cols) / 8;
    bit* out = row.data();
    unpack_bytes(packed.data(), out, full);
    for (size_t i = full * 8; i < static_cast<size_t>(cols); ++i) out[i] = kUnpack[packed[full]][i % 8];
}

void pbm_readpbmrow(FILE* f, std::vector<bit>& row, int cols, int format) {
    if (cols >= 0 && row.size() >= static_cast<size_t>(cols))
        return pbm_readpbmrow(f, std::span<bit>(row), cols, format);
    read_row_growing(row, cols, [&](std::span<bit> seg, int n) { pbm_readpbmrow(f, seg, n, format); });
}

void pbm_readpbmrow_packed(FILE* f, std::span<unsigned char> packed, int cols, int format) {
    size_t n = packed_bytes(cols);
    if (packed.size() < n) pm_error("internal error: packed row buffer too short");
    if (format == RPBM_FORMAT) {
        read_raw(f, packed.data(), n);
    } else if (format == PBM_FORMAT) {
        std::fill(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(n), 0);
        for (int i = 0; i < cols; ++i)
            if (read_plain_bit(f))
                packed[static_cast<size_t>(i / 8)] |= static_cast<unsigned char>(0x80 >> (i % 8));
    } else {
        pm_error("internal error: pbm_readpbmrow_packed called for a non-PBM format");
    }
    if (cols % 8) packed[n - 1] &= static_cast<unsigned char>(0xFF << (8 - cols % 8));
}

void pbm_readpbmrow_packed(FILE* f, std::vector<unsigned char>& packed, int cols, int format) {
    if (cols >= 0 && packed.size() >= packed_bytes(cols))
        return pbm_readpbmrow_packed(f, std::span<unsigned char>(packed), cols, format);
    read_row_growing(
        packed, cols, [&](std::span<unsigned char> seg, int n) { pbm_readpbmrow_packed(f, seg, n, format); },
        packed_bytes);
}

pm_array<bit> pbm_readpbm(FILE* f, int* cols, int* rows) {
    int format;
    pbm_readpbminit(f, cols, rows, &format);
    pm_array<bit> bits;
    // Rows are added as their data arrives: a header that claims more than
    // the file holds fails at the first missing row.
    for (int r = 0; r < *rows; ++r) {
        bits.emplace_back();
        pbm_readpbmrow(f, bits.back(), *cols, format);
    }
    return bits;
}

void pbm_writepbminit(FILE* f, int cols, int rows, bool forceplain) {
    std::fprintf(f, "%s\n%d %d\n", forceplain ? "P1" : "P4", cols, rows);
}

void pbm_writepbmrow(FILE* f, std::span<const bit> row, int cols, bool forceplain) {
    check_row(row.size(), cols);
    if (forceplain) {
        PlainWriter w(f);
        for (int i = 0; i < cols; ++i) w.bitchar(row[static_cast<size_t>(i)] != PBM_WHITE);
        w.end_row();
        return;
    }
    const std::span<unsigned char> packed = write_block(packed_bytes(cols));
    const bit* in = row.data();
    size_t full = static_cast<size_t>(cols) / 8;
    pack_bytes(in, packed.data(), full);
    // The last, partial byte: its unused low bits are zero.
    if (full < packed.size()) packed[full] = 0;
    for (size_t i = full * 8; i < static_cast<size_t>(cols); ++i)
        if (in[i]) packed[full] |= static_cast<unsigned char>(0x80 >> (i % 8));
    write_raw(f, packed.data(), packed.size());
}

void pbm_writepbmrow_packed(FILE* f, std::span<const unsigned char> packed, int cols, bool forceplain) {
    size_t n = packed_bytes(cols);
    if (packed.size() < n) pm_error("internal error: packed row buffer too short");
    if (forceplain) {
        PlainWriter w(f);
        for (int i = 0; i < cols; ++i) w.bitchar((packed[static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1);
        w.end_row();
        return;
    }
    if (cols % 8 == 0) {
        write_raw(f, packed.data(), n);
        return;
    }
    std::vector<unsigned char> copy(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(n));
    copy[n - 1] &= static_cast<unsigned char>(0xFF << (8 - cols % 8));
    write_raw(f, copy.data(), n);
}

void pbm_writepbm(FILE* f, const pm_array<bit>& bits, int cols, int rows, bool forceplain) {
    pbm_writepbminit(f, cols, rows, forceplain);
    for (int r = 0; r < rows; ++r) pbm_writepbmrow(f, bits.at(static_cast<size_t>(r)), cols, forceplain);
}
