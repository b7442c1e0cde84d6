// Shared part of the portable-map library: set-up and common options,
// messages, files, whole-stream reads, fixed-order integers, bit depths and
// the header tokenizer the format families use.
#include "pm.h"

#include <sys/stat.h>

#include "simd.h"
#include "stdstreams.h"
#include "toolhelp.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// The size of the library's stream buffers.
constexpr size_t kStreamBuffer = size_t{1} << 17;

std::string progname = "pm";
bool quiet = false;
bool errors_throw = false;

void vmessage(const char* format, va_list args) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: ", progname.c_str());
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

// Where every error ends: thrown as pm_failure once errors throw, or else
// written after the program name, and the program exits with status 1.
[[noreturn]] void fail(const std::string& message) {
    if (errors_throw) throw pm_failure(message);
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", progname.c_str(), message.c_str());
    stdstreams::note_reported_failure();
    std::exit(1);
}

std::string vformat(const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

}  // namespace

void pm_init(int* argcP, char** argv) {
    stdstreams::hold_standard_descriptors();
    // Any allocation that fails ends the program like every other error
    // (while errors throw, it is the std::bad_alloc operator new promises).
    std::set_new_handler([] {
        if (errors_throw) throw std::bad_alloc();
        pm_error("out of memory");
    });
    // Larger stream buffers: rows move in big blocks.
    alignas(4096) static char inbuf[kStreamBuffer], outbuf[kStreamBuffer];
    std::setvbuf(stdin, inbuf, _IOFBF, sizeof inbuf);
    std::setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
    if (*argcP > 0 && argv[0]) {
        std::string_view name(argv[0]);
        auto slash = name.rfind('/');
        if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
        progname = std::string(name);
    }
    // Lost output fails the program, whichever way it ends.
    stdstreams::check_output_at_exit(progname.c_str());
    answer_help(*argcP, argv);
    int out = 1;
    for (int in = 1; in < *argcP; ++in) {
        std::string_view arg(argv[in]);
        if (arg == "-quiet") {
            quiet = true;
        } else if (arg == "-version") {
            std::printf("pmsuite portable-map tools, version %s\n", PMSUITE_VERSION);
            std::exit(0);
        } else {
            argv[out++] = argv[in];
        }
    }
    if (*argcP > 0) {
        argv[out] = nullptr;
        *argcP = out;
    }
}

const char* pm_progname() {
    return progname.c_str();
}

bool pm_keymatch(std::string_view str, std::string_view keyword, int minchars) {
    if (str.size() < static_cast<size_t>(minchars > 0 ? minchars : 0) || str.size() > keyword.size())
        return false;
    for (size_t i = 0; i < str.size(); ++i) {
        unsigned char a = static_cast<unsigned char>(str[i]), b = static_cast<unsigned char>(keyword[i]);
        if (std::tolower(a) != std::tolower(b)) return false;
    }
    return !str.empty();
}

void pm_usage(std::string_view usage) {
    std::fflush(stdout);
    std::fprintf(stderr, "usage: %s %.*s\n", progname.c_str(), static_cast<int>(usage.size()), usage.data());
    stdstreams::note_reported_failure();
    std::exit(1);
}

void pm_errors_throw(bool enable) {
    errors_throw = enable;
}

void pm_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = vformat(format, args);
    va_end(args);
    fail(message);
}

void pm_perror(const char* reason) {
    const int error = errno;
    const char* why = std::strerror(error);
    // No system error pending: the message alone, not ": Success".
    if (reason && *reason && error == 0)
        fail(reason);
    else if (reason && *reason)
        fail(std::string(reason) + ": " + why);
    else
        fail(why);
}

void pm_message(const char* format, ...) {
    if (quiet) return;
    va_list args;
    va_start(args, format);
    vmessage(format, args);
    va_end(args);
}

void pm_samples_to_bytes(std::span<const gray> samples, std::span<unsigned char> out) {
    if (out.size() < samples.size()) pm_error("internal error: byte buffer shorter than the samples");
    pm_detail::narrow_samples(samples.data(), out.data(), samples.size());
}

// ---- files ------------------------------------------------------------------------

void pm_file_closer::operator()(FILE* f) const {
    if (f && f != stdin && f != stdout && f != stderr) {
        pm_detail::forget_stream(f);
        std::fclose(f);
    }
}

namespace {
// A named file gets a buffer as large as standard input's and output's, so
// its rows too move in big blocks. The buffer starts on a page, as the
// kernel's copies into and out of it are much slower when the file's pages
// and the buffer are out of step.
pm_file with_buffer(FILE* f) {
    constexpr size_t kPage = 4096;
    pm_file_closer closer{std::make_unique_for_overwrite<char[]>(kStreamBuffer + kPage)};
    void* start = closer.buffer.get();
    size_t space = kStreamBuffer + kPage;
    std::align(kPage, kStreamBuffer, start, space);
    std::setvbuf(f, static_cast<char*>(start), _IOFBF, kStreamBuffer);
    return pm_file(f, std::move(closer));
}
}  // namespace

namespace {
bool is_directory(FILE* f) {
    struct stat st;
    return fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

// A directory opens for reading but gives no data: said so here, for every
// program, rather than as the empty input its first read would make of it.
pm_file pm_openr(std::string_view name) {
    if (name == "-") {
        if (is_directory(stdin)) pm_error("standard input is a directory");
        return pm_file(stdin);
    }
    std::string path(name);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) pm_error("cannot open %s: %s", path.c_str(), std::strerror(errno));
    if (is_directory(f)) {
        std::fclose(f);
        pm_error("%s is a directory", path.c_str());
    }
    return with_buffer(f);
}

pm_file pm_openw(std::string_view name) {
    if (name == "-") return pm_file(stdout);
    std::string path(name);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) pm_error("cannot create %s: %s", path.c_str(), std::strerror(errno));
    return with_buffer(f);
}

void pm_close(FILE* f) {
    if (!f) return;
    if (f == stdin) return;
    if (f == stdout || f == stderr) {
        if (std::fflush(f) != 0 || std::ferror(f))
            pm_error("write error on standard output: %s", std::strerror(errno));
        return;
    }
    pm_detail::forget_stream(f);
    if (std::fclose(f) != 0) pm_error("error closing file: %s", std::strerror(errno));
}

void pm_close(pm_file& f) {
    pm_close(f.release());
    f.get_deleter().buffer.reset();
}

std::vector<unsigned char> pm_read_unknown_size(FILE* f) {
    return pm_read_unknown_size(f, SIZE_MAX - 1);
}

std::vector<unsigned char> pm_read_unknown_size(FILE* f, size_t limit) {
    std::vector<unsigned char> data;
    const size_t most = limit + 1;
    size_t chunk = 65536;
    while (data.size() < most) {
        const size_t old = data.size();
        const size_t want = std::min(chunk, most - old);
        data.resize(old + want);
        const size_t got = std::fread(data.data() + old, 1, want, f);
        data.resize(old + got);
        if (got < want) break;
        if (chunk < (size_t{16} << 20)) chunk *= 2;
    }
    if (std::ferror(f)) pm_error("read error: %s", std::strerror(errno));
    return data;
}

bool pm_read_bytes(FILE* f, std::vector<unsigned char>& buf, size_t n) {
    if (buf.size() >= n) return n == 0 || std::fread(buf.data(), 1, n, f) == n;
    constexpr size_t step = size_t{1} << 16;
    size_t have = 0;
    while (have < n) {
        const size_t want = std::min(n, std::max({buf.size(), have * 2, have + step}));
        if (buf.size() < want) buf.resize(want);
        const size_t got = std::fread(buf.data() + have, 1, want - have, f);
        have += got;
        if (have < want) return false;
    }
    return true;
}

void pm_check_size(int cols, int rows, size_t element_size) {
    if (cols < 0 || rows < 0) pm_error("invalid image size %d x %d", cols, rows);
    size_t row_bytes = 0, bytes = 0;
    if (__builtin_mul_overflow(static_cast<size_t>(cols), element_size, &row_bytes) ||
        __builtin_mul_overflow(row_bytes, static_cast<size_t>(rows), &bytes) || row_bytes > pm_max_row_bytes)
        pm_error("image size %d x %d is too large", cols, rows);
    // Rows without samples cost nothing to claim: only a few are believed.
    if (cols == 0 && rows > pm_max_empty_rows) pm_error("image of width 0 claims %d rows", rows);
}

void pm_check_array_size(int cols, int rows, size_t element_size) {
    pm_check_size(cols, rows, element_size);
    if (static_cast<size_t>(cols) * element_size * static_cast<size_t>(rows) > pm_max_array_bytes)
        pm_error("image size %d x %d is too large to hold in memory", cols, rows);
}

// ---- fixed-order integers -----------------------------------------------------------

namespace {
bool read_bytes(FILE* f, unsigned char* b, size_t n) {
    return std::fread(b, 1, n, f) == n;
}
}  // namespace

int pm_readbigshort(FILE* f, int16_t* value) {
    unsigned char b[2];
    if (!read_bytes(f, b, 2)) return -1;
    *value = static_cast<int16_t>((b[0] << 8) | b[1]);
    return 0;
}

int pm_readlittleshort(FILE* f, int16_t* value) {
    unsigned char b[2];
    if (!read_bytes(f, b, 2)) return -1;
    *value = static_cast<int16_t>((b[1] << 8) | b[0]);
    return 0;
}

int pm_readbiglong(FILE* f, int32_t* value) {
    unsigned char b[4];
    if (!read_bytes(f, b, 4)) return -1;
    *value =
        static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3]);
    return 0;
}

int pm_readlittlelong(FILE* f, int32_t* value) {
    unsigned char b[4];
    if (!read_bytes(f, b, 4)) return -1;
    *value =
        static_cast<int32_t>((uint32_t{b[3]} << 24) | (uint32_t{b[2]} << 16) | (uint32_t{b[1]} << 8) | b[0]);
    return 0;
}

int pm_writebigshort(FILE* f, int16_t value) {
    auto u = static_cast<uint16_t>(value);
    unsigned char b[2] = {static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
    return std::fwrite(b, 1, 2, f) == 2 ? 0 : -1;
}

int pm_writelittleshort(FILE* f, int16_t value) {
    auto u = static_cast<uint16_t>(value);
    unsigned char b[2] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8)};
    return std::fwrite(b, 1, 2, f) == 2 ? 0 : -1;
}

int pm_writebiglong(FILE* f, int32_t value) {
    auto u = static_cast<uint32_t>(value);
    unsigned char b[4] = {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
                          static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
    return std::fwrite(b, 1, 4, f) == 4 ? 0 : -1;
}

int pm_writelittlelong(FILE* f, int32_t value) {
    auto u = static_cast<uint32_t>(value);
    unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                          static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
    return std::fwrite(b, 1, 4, f) == 4 ? 0 : -1;
}

// ---- bit depths ----------------------------------------------------------------------

int pm_maxvaltobits(int maxval) {
    int bits = 1;
    while (bits < 31 && (1L << bits) - 1 < maxval) ++bits;
    return bits;
}

int pm_bitstomaxval(int bits) {
    if (bits <= 0) return 0;
    if (bits >= 31) return INT32_MAX;
    return static_cast<int>((1L << bits) - 1);
}

// ---- header tokenizer -------------------------------------------------------------------

namespace pm_detail {

void eof_error() {
    pm_error("EOF / read error reading the image raster (the file is truncated)");
}

namespace {
// The streams whose last image was plain. A plain raster's last sample is
// followed by white space (its line's end at least), which is skipped before
// the next image's magic number on such a stream. After a raw image nothing
// is: its last byte is a sample, whatever its value, and the next image
// begins at once. A stream is forgotten when the library closes it.
std::vector<FILE*>& after_plain_image() {
    static std::vector<FILE*> streams;
    return streams;
}
}  // namespace

void forget_stream(FILE* f) {
    std::vector<FILE*>& streams = after_plain_image();
    streams.erase(std::remove(streams.begin(), streams.end(), f), streams.end());
}

int read_magic(FILE* f) {
    std::vector<FILE*>& streams = after_plain_image();
    const auto found = std::find(streams.begin(), streams.end(), f);
    const bool after_plain = found != streams.end();
    if (after_plain) streams.erase(found);
    int a = std::getc(f);
    while (after_plain && is_space(a)) a = std::getc(f);
    int b = std::getc(f);
    if (a == EOF || b == EOF)
        pm_error("EOF / read error reading the magic number (empty or truncated input)");
    const int magic = (a << 8) | b;
    if (magic == PBM_FORMAT || magic == PGM_FORMAT || magic == PPM_FORMAT) streams.push_back(f);
    return magic;
}

int header_char(FILE* f) {
    int c = std::getc(f);
    if (c == '#') {
        do {
            c = std::getc(f);
        } while (c != EOF && c != '\n' && c != '\r');
    }
    return c;
}

bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

void check_row(size_t have, int cols) {
    if (cols < 0 || have < static_cast<size_t>(cols))
        pm_error("internal error: row buffer shorter than %d samples", cols);
}

void read_dimensions(FILE* f, int* cols, int* rows, size_t element_size) {
    *cols = read_header_uint(f, "width");
    *rows = read_header_uint(f, "height");
    pm_check_size(*cols, *rows, element_size);
}

namespace {

// Reads the decimal digits that begin with c (a digit) into *value and leaves
// in c the character after them. False when the number exceeds the int range.
bool read_digits(FILE* f, int& c, int* value) {
    long long v = 0;
    while (c >= '0' && c <= '9') {
        v = v * 10 + (c - '0');
        if (v > INT_MAX) return false;
        c = std::getc(f);
    }
    *value = static_cast<int>(v);
    return true;
}

}  // namespace

int read_header_uint(FILE* f, const char* what) {
    int c;
    do {
        c = header_char(f);
    } while (is_space(c));
    if (c == EOF) pm_error("EOF / read error reading the image header (%s)", what);
    if (c < '0' || c > '9')
        pm_error("junk in the image header where the %s should be (a decimal number)", what);
    int v;
    if (!read_digits(f, c, &v)) pm_error("the %s in the image header is too large", what);
    // The one character after the number belongs to the header: white space,
    // or a comment, whose line end then stands for that white space.
    if (c == '#') {
        do {
            c = std::getc(f);
        } while (c != EOF && c != '\n' && c != '\r');
    } else if (c != EOF && !is_space(c)) {
        pm_error("junk in the image header after the %s", what);
    }
    return v;
}

int read_plain_sample(FILE* f, int maxval) {
    int c;
    do {
        c = header_char(f);
    } while (is_space(c));
    if (c == EOF) eof_error();
    if (c < '0' || c > '9') pm_error("junk in the plain raster where a sample should be");
    int v;
    if (!read_digits(f, c, &v)) pm_error("a sample in the plain raster is too large");
    if (c != EOF) std::ungetc(c, f);
    if (v > maxval) pm_error("plain sample value %d is greater than maxval %d", v, maxval);
    return v;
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

int read_maxval(FILE* f) {
    int maxval = read_header_uint(f, "maxval");
    if (maxval == 0) pm_error("maxval of the input image is zero");
    if (maxval > PM_MAXMAXVAL)
        pm_error("maxval of the input image (%d) is larger than %d", maxval, PM_MAXMAXVAL);
    return maxval;
}

void check_wide_size(int cols, int rows, int maxval, size_t samples) {
    if (maxval > PM_MAX_BYTE_MAXVAL) pm_check_size(cols, rows, samples * raw_sample_bytes(maxval));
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

// ---- sample rows ---------------------------------------------------------------------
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
