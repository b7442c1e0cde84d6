// The library's header reading: bit depths, the magic number (and what is
// known of a stream's last image), and the tokenizer of header numbers and
// plain samples the format families share.
#include "pm.h"
#include "pm_detail.h"

#include <algorithm>
#include <climits>
#include <vector>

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

}  // namespace pm_detail
