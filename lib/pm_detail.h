// The library's internals, shared by its parts and not installed: the
// header tokenizer, the raw and plain sample rows and their checks, and the
// stream buffers' size. Programs use pm.h and the format families' headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "pm.h"

namespace pm_detail {
// The size of the library's stream buffers (standard input and output, and
// every file pm_openr and pm_openw open).
inline constexpr size_t stream_buffer_bytes = size_t{1} << 17;
// Reads the two magic bytes; returns the format code (not yet validated).
// On a stream whose last image was plain, the white space before them is
// skipped.
int read_magic(FILE* f);
// Forgets what read_magic knows of a stream, as it is closed.
void forget_stream(FILE* f);
// Reads an unsigned decimal header number, skipping white space and '#'
// comments; refuses junk and values beyond the int range.
int read_header_uint(FILE* f, const char* what);
// Reads one plain-format sample (digits after white space and comments) and
// refuses one above maxval.
int read_plain_sample(FILE* f, int maxval);
// Refuses a maxval above 255 in a call of the byte-row forms (`call`, the
// call's name), a caller's mistake reported as an internal error.
void check_byte_maxval(int maxval, const char* call);
// Refuses one-byte samples above maxval, naming the first; nothing to check
// when maxval is 255.
void check_byte_samples(std::span<const unsigned char> samples, int maxval);
// Refuses samples above maxval, naming the first ("sample value V is greater
// than maxval M"); nothing to check when maxval is 65535.
void check_samples(std::span<const uint16_t> samples, int maxval);
// Reads the maxval field and checks it is 1..65535.
int read_maxval(FILE* f);
// The bytes of one raw sample under maxval: 1 up to 255, 2 above.
constexpr size_t raw_sample_bytes(int maxval) {
    return maxval > PM_MAX_BYTE_MAXVAL ? 2 : 1;
}
// After a header with maxval above 255: the size limits again at two bytes a
// sample, `samples` samples a pixel.
void check_wide_size(int cols, int rows, int maxval, size_t samples);
// Reads exactly n bytes or fails with the truncated-raster error.
void read_raw(FILE* f, void* buf, size_t n);
// Reads exactly n bytes into a buffer kept for the raw rows of the readers
// (valid until the next call), or fails with the truncated-raster error.
std::span<const unsigned char> read_raw_block(FILE* f, size_t n);
// A buffer of n bytes kept for the raw rows of the writers (valid until the
// next call).
std::span<unsigned char> write_block(size_t n);
// Widens n one-byte samples into the 16-bit samples at `out`, and narrows
// them back: `out` and `in` are the samples of a row of grays or pixels (a
// pixel's three samples lie side by side). The bytes to widen may lie in the
// back half of the samples' own storage (in == first byte of out + n).
// Narrowing keeps each sample's low byte.
void widen_samples(const unsigned char* in, void* out, size_t n);
void narrow_samples(const void* in, unsigned char* out, size_t n);
// Reads n raw one-byte samples straight into the back half of the storage of
// n 16-bit samples, refuses those above maxval, and widens them in place.
void read_byte_samples(FILE* f, void* samples, size_t n, int maxval);
// Reads n raw two-byte samples (most significant first) straight into the
// samples and puts them in the machine's order in place; the caller checks
// them against maxval.
void read_big16_samples(FILE* f, uint16_t* samples, size_t n);
// Writes n 16-bit samples as raw one-byte samples (each its low byte), or
// as raw two-byte samples, most significant first.
void write_byte_samples(FILE* f, const void* samples, size_t n);
void write_big16_samples(FILE* f, const uint16_t* samples, size_t n);
// Two-byte raw samples, most significant first.
inline uint16_t big16(const unsigned char* b) {
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline void put_big16(unsigned char* b, uint16_t v) {
    b[0] = static_cast<unsigned char>(v >> 8);
    b[1] = static_cast<unsigned char>(v);
}
// The truncated-raster error.
[[noreturn]] void eof_error();
// Refuses a row buffer shorter than `cols` samples, or a negative `cols`
// (callers' mistakes, reported as internal errors).
void check_row(size_t have, int cols);
// Reads the width and height of a header and checks them for rows of
// `element_size` bytes a sample (pm_check_size).
void read_dimensions(FILE* f, int* cols, int* rows, size_t element_size);
// The next character of a header or plain raster, with '#' comments (to the
// end of the line) read as white space.
int header_char(FILE* f);
// White space between header tokens and plain samples.
bool is_space(int c);
// The row length in elements for n samples: one element a sample.
struct one_per_sample {
    size_t operator()(int n) const { return static_cast<size_t>(n); }
};
// Reads one row of a whole-image read into `row`, growing it as the data
// arrives, so a header that claims an enormous width costs memory only for
// the samples that are really there. `read(span, n)` reads n samples into
// the span; `elements(n)` is the length of a row of n samples (packed
// bitmap rows hold eight a byte). The segments are multiples of 8 samples,
// so packed rows split on byte boundaries.
template <class T, class ReadSegment, class Elements = one_per_sample>
void read_row_growing(std::vector<T>& row, int cols, ReadSegment read, Elements elements = {}) {
    constexpr int segment = 1 << 16;
    if (cols < 0) check_row(0, cols);
    if (cols <= segment) {
        row.resize(elements(cols));
        read(std::span<T>(row), cols);
        return;
    }
    row.clear();
    for (int done = 0; done < cols;) {
        int n = cols - done < segment ? cols - done : segment;
        row.resize(elements(done + n));
        read(std::span<T>(row).subspan(elements(done)), n);
        done += n;
    }
}
// Reads a raw row of `cols` pixels of `depth` one-byte samples into `row`
// and refuses samples above maxval. A row that is long enough already is
// read whole before a sample is refused (so a truncated row is reported as
// such) and keeps its length; a shorter one grows as the data arrives, each
// part checked as it comes.
void read_raw_byte_row(FILE* f, std::vector<unsigned char>& row, int cols, int maxval, size_t depth);
// Writes n bytes (the library does not report write errors until close).
void write_raw(FILE* f, const void* buf, size_t n);
// A plain-format writer that keeps lines to at most 70 characters.
class PlainWriter {
public:
    explicit PlainWriter(FILE* f) : f_(f) {}
    void number(unsigned value);
    void bitchar(bool black);
    void end_row();

private:
    FILE* f_;
    int column_ = 0;
};
}  // namespace pm_detail
