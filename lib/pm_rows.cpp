// The library's sample rows: raw rows read and written in one block each,
// 8-bit samples widened and narrowed and 16-bit samples put in the file's
// order by kernels at the processor path's level, the samples checked
// against maxval, and the plain writer.
#include "pm.h"
#include "pm_detail.h"

#include "simd.h"

#include <algorithm>
#include <cstring>
#include <vector>

void pm_samples_to_bytes(std::span<const gray> samples, std::span<unsigned char> out) {
    if (out.size() < samples.size()) pm_error("internal error: byte buffer shorter than the samples");
    pm_detail::narrow_samples(samples.data(), out.data(), samples.size());
}

void pm_bytes_to_samples(std::span<const unsigned char> bytes, std::span<gray> out) {
    if (out.size() < bytes.size()) pm_error("internal error: sample buffer shorter than the bytes");
    pm_detail::widen_samples(bytes.data(), out.data(), bytes.size());
}

namespace pm_detail {

void eof_error() {
    pm_error("EOF / read error reading the image raster (the file is truncated)");
}

void check_row(size_t have, int cols) {
    if (cols < 0 || have < static_cast<size_t>(cols))
        pm_error("internal error: row buffer shorter than %d samples", cols);
}

void check_samples(std::span<const uint16_t> samples, int maxval) {
    if (maxval >= PM_MAXMAXVAL) return;
    const auto limit = static_cast<uint16_t>(maxval);
    unsigned over = 0;
    for (uint16_t s : samples) over |= unsigned{s > limit};
    if (!over) return;
    for (uint16_t s : samples)
        if (s > limit) pm_error("sample value %d is greater than maxval %d", s, maxval);
}

void read_raw(FILE* f, void* buf, size_t n) {
    if (n && std::fread(buf, 1, n, f) != n) eof_error();
}

namespace {
// The raw rows' buffers: they keep their size from row to row, so reading
// and writing a row allocates nothing.
std::vector<unsigned char>& sized(std::vector<unsigned char>& buf, size_t n) {
    if (buf.size() < n) buf.resize(n);
    return buf;
}
}  // namespace

// ---- widening, narrowing and byte order -------------------------------------
//
// Rows of 8-bit samples are widened and narrowed, and rows of 16-bit samples
// put into and out of the file's order, by kernels that take the processor
// path's level (simd.h): 32 samples at a time with AVX2, 16 (8 of two bytes)
// with SSE2, one at a time in the scalar reference. The samples are reached
// as bytes, so a row of pixels is one run of samples. Widening goes from the
// front, loading each block before storing it, so the bytes may lie in the
// back half of the samples' own storage (`in` == the samples' first byte + n).
// Narrowing keeps each sample's low byte at every level, so a caller's
// sample above maxval is written alike on every processor.
namespace {

void widen_scalar(const unsigned char* in, unsigned char* o, size_t i, size_t n) {
    for (; i < n; ++i) {
        const uint16_t v = in[i];
        std::memcpy(o + 2 * i, &v, 2);
    }
}

void narrow_scalar(const unsigned char* s, unsigned char* out, size_t i, size_t n) {
    for (; i < n; ++i) {
        uint16_t v;
        std::memcpy(&v, s + 2 * i, 2);
        out[i] = static_cast<unsigned char>(v);
    }
}

// Two-byte samples from the machine's order to the file's (most significant
// first) or back, which is the same reordering; `in` may be `out`.
void big16_scalar(const unsigned char* in, unsigned char* out, size_t i, size_t n) {
    for (; i < n; ++i) {
        uint16_t v;
        std::memcpy(&v, in + 2 * i, 2);
        put_big16(out + 2 * i, v);
    }
}

#if defined(PM_SIMD_X86)
void widen_sse2(const unsigned char* in, unsigned char* o, size_t n) {
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 2 * i), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 2 * i + 16), _mm_unpackhi_epi8(v, zero));
    }
    widen_scalar(in, o, i, n);
}

// The low bytes are masked before the saturating pack, which would make a
// sample above 255 into 255.
void narrow_sse2(const unsigned char* s, unsigned char* out, size_t n) {
    const __m128i low = _mm_set1_epi16(0xff);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low)));
    }
    narrow_scalar(s, out, i, n);
}

void big16_sse2(const unsigned char* in, unsigned char* out, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i),
                         _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
    }
    big16_scalar(in, out, i, n);
}

// Whole 32-byte stores: samples one at a time until the output is aligned.
size_t to_alignment(const unsigned char* p, size_t n) {
    const size_t misalign = reinterpret_cast<uintptr_t>(p) & 31;
    return std::min(n, misalign ? (32 - misalign) / 2 : 0);
}

PM_TARGET_AVX2 void widen_avx2(const unsigned char* in, unsigned char* o, size_t n) {
    size_t i = to_alignment(o, n);
    widen_scalar(in, o, 0, i);
    for (; i + 32 <= n; i += 32) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 2 * i), _mm256_cvtepu8_epi16(lo));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 2 * i + 32), _mm256_cvtepu8_epi16(hi));
    }
    widen_scalar(in, o, i, n);
}

// As with SSE2, the low bytes masked and packed; the pack works within
// 128-bit lanes, and the permute puts the lanes in order.
PM_TARGET_AVX2 void narrow_avx2(const unsigned char* s, unsigned char* out, size_t n) {
    const __m256i low = _mm256_set1_epi16(0xff);
    size_t i = to_alignment(s, n);
    narrow_scalar(s, out, 0, i);
    for (; i + 32 <= n; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * i + 32));
        const __m256i packed = _mm256_packus_epi16(_mm256_and_si256(a, low), _mm256_and_si256(b, low));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(packed, 0xD8));
    }
    narrow_scalar(s, out, i, n);
}
#endif

}  // namespace

void widen_samples(const unsigned char* in, void* out, size_t n) {
    auto* o = static_cast<unsigned char*>(out);
    switch (pm_simd::current()) {
#if defined(PM_SIMD_X86)
        case pm_simd::level::avx2: return widen_avx2(in, o, n);
        case pm_simd::level::sse2: return widen_sse2(in, o, n);
#endif
        default: return widen_scalar(in, o, 0, n);
    }
}

void narrow_samples(const void* in, unsigned char* out, size_t n) {
    const auto* s = static_cast<const unsigned char*>(in);
    switch (pm_simd::current()) {
#if defined(PM_SIMD_X86)
        case pm_simd::level::avx2: return narrow_avx2(s, out, n);
        case pm_simd::level::sse2: return narrow_sse2(s, out, n);
#endif
        default: return narrow_scalar(s, out, 0, n);
    }
}

namespace {
void big16_order(const unsigned char* in, unsigned char* out, size_t n) {
#if defined(PM_SIMD_X86)
    if (pm_simd::current() >= pm_simd::level::sse2) return big16_sse2(in, out, n);
#endif
    big16_scalar(in, out, 0, n);
}

// Samples above maxval, computed without branches over a run of bytes.
bool any_above(std::span<const unsigned char> bytes, int maxval) {
    unsigned char over = 0;
    for (unsigned char s : bytes) over |= static_cast<unsigned char>(s > maxval);
    return over != 0;
}

}  // namespace

void check_byte_maxval(int maxval, const char* call) {
    if (raw_sample_bytes(maxval) != 1) pm_error("internal error: %s called for maxval %d", call, maxval);
}

void check_byte_samples(std::span<const unsigned char> samples, int maxval) {
    if (maxval >= PM_MAX_BYTE_MAXVAL || !any_above(samples, maxval)) return;
    for (unsigned char s : samples)
        if (s > maxval) pm_error("sample value %d is greater than maxval %d", s, maxval);
}

void read_byte_samples(FILE* f, void* samples, size_t n, int maxval) {
    auto* out = static_cast<unsigned char*>(samples);
    // One read into the back half of the samples' storage, widened in place.
    const std::span<const unsigned char> bytes(out + n, n);
    read_raw(f, out + n, n);
    // The whole row is read before a sample is refused, so a truncated row
    // is reported as such; the first sample above maxval is named.
    const bool over = maxval < PM_MAX_BYTE_MAXVAL && any_above(bytes, maxval);
    widen_samples(bytes.data(), out, n);
    if (over) check_samples(std::span<const uint16_t>(static_cast<const uint16_t*>(samples), n), maxval);
}

void read_big16_samples(FILE* f, uint16_t* samples, size_t n) {
    auto* b = reinterpret_cast<unsigned char*>(samples);
    read_raw(f, b, 2 * n);
    big16_order(b, b, n);
}

// A row is narrowed or reordered into the writers' block and written at once.
void write_byte_samples(FILE* f, const void* samples, size_t n) {
    const std::span<unsigned char> bytes = write_block(n);
    narrow_samples(samples, bytes.data(), n);
    write_raw(f, bytes.data(), n);
}

void write_big16_samples(FILE* f, const uint16_t* samples, size_t n) {
    const std::span<unsigned char> bytes = write_block(2 * n);
    big16_order(reinterpret_cast<const unsigned char*>(samples), bytes.data(), n);
    write_raw(f, bytes.data(), 2 * n);
}

void read_raw_byte_row(FILE* f, std::vector<unsigned char>& row, int cols, int maxval, size_t depth) {
    const auto samples = [depth](int n) { return depth * static_cast<size_t>(n); };
    const auto read = [&](std::span<unsigned char> seg, int n) {
        read_raw(f, seg.data(), samples(n));
        check_byte_samples(seg.first(samples(n)), maxval);
    };
    if (cols >= 0 && row.size() >= samples(cols))
        read(row, cols);
    else
        read_row_growing(row, cols, read, samples);
}

std::span<const unsigned char> read_raw_block(FILE* f, size_t n) {
    static std::vector<unsigned char> buf;
    read_raw(f, sized(buf, n).data(), n);
    return std::span<const unsigned char>(buf).first(n);
}

std::span<unsigned char> write_block(size_t n) {
    static std::vector<unsigned char> buf;
    return std::span<unsigned char>(sized(buf, n)).first(n);
}

void write_raw(FILE* f, const void* buf, size_t n) {
    if (n) std::fwrite(buf, 1, n, f);
}

void PlainWriter::number(unsigned value) {
    char buf[16];
    int len = std::snprintf(buf, sizeof buf, "%u", value);
    if (column_ > 0 && column_ + 1 + len > 70) {
        std::fputc('\n', f_);
        column_ = 0;
    }
    if (column_ > 0) {
        std::fputc(' ', f_);
        ++column_;
    }
    std::fwrite(buf, 1, static_cast<size_t>(len), f_);
    column_ += len;
}

void PlainWriter::bitchar(bool black) {
    if (column_ >= 70) {
        std::fputc('\n', f_);
        column_ = 0;
    }
    std::fputc(black ? '1' : '0', f_);
    ++column_;
}

void PlainWriter::end_row() {
    std::fputc('\n', f_);
    column_ = 0;
}

}  // namespace pm_detail
