// The portable-map library's shared part: sample types, program set-up and
// common options, messages and fatal errors, file opening, row and image
// containers, whole-stream reading, fixed-order integers and bit depths.
// The format families build on it: pbm.h, pgm.h, ppm.h and pnm.h.
//
// The library is single-threaded: the program name, -quiet, the way errors
// are reported, the stream buffers and what it knows of the streams it
// reads are state of the whole program. Call it from one thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "pmversion.h"

#if defined(__GNUC__)
#define PM_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define PM_PRINTF(fmt, args)
#endif

// ---- samples --------------------------------------------------------------

using bit = unsigned char;  // bitmap sample: PBM_WHITE or PBM_BLACK
using gray = uint16_t;      // graymap sample, 0..maxval
using pixval = uint16_t;    // one pixmap component, 0..maxval

inline constexpr bit PBM_WHITE = 0;
inline constexpr bit PBM_BLACK = 1;

// Samples are up to 16 bits: maxval 1..65535. In a raw file a sample is one
// byte when maxval is at most 255 and two bytes, most significant first,
// above it.
inline constexpr int PM_MAXMAXVAL = 65535;
// The largest maxval whose raw samples are one byte.
inline constexpr int PM_MAX_BYTE_MAXVAL = 255;

struct pixel {
    pixval r = 0, g = 0, b = 0;
    friend constexpr bool operator==(const pixel&, const pixel&) = default;
};
static_assert(sizeof(pixel) == 3 * sizeof(pixval), "pixel rows are arrays of three samples");

inline constexpr pixval PPM_GETR(const pixel& p) {
    return p.r;
}
inline constexpr pixval PPM_GETG(const pixel& p) {
    return p.g;
}
inline constexpr pixval PPM_GETB(const pixel& p) {
    return p.b;
}
inline constexpr void PPM_ASSIGN(pixel& p, pixval r, pixval g, pixval b) {
    p = pixel{r, g, b};
}

// ---- formats ----------------------------------------------------------------

inline constexpr int PBM_FORMAT = ('P' << 8) | '1';   // plain PBM
inline constexpr int PGM_FORMAT = ('P' << 8) | '2';   // plain PGM
inline constexpr int PPM_FORMAT = ('P' << 8) | '3';   // plain PPM
inline constexpr int RPBM_FORMAT = ('P' << 8) | '4';  // raw PBM
inline constexpr int RPGM_FORMAT = ('P' << 8) | '5';  // raw PGM
inline constexpr int RPPM_FORMAT = ('P' << 8) | '6';  // raw PPM
inline constexpr int PBM_TYPE = PBM_FORMAT;
inline constexpr int PGM_TYPE = PGM_FORMAT;
inline constexpr int PPM_TYPE = PPM_FORMAT;

// The family of a format code: PBM_TYPE, PGM_TYPE or PPM_TYPE (or the code
// itself when it is none of the six).
inline constexpr int PNM_FORMAT_TYPE(int format) {
    switch (format) {
        case PBM_FORMAT:
        case RPBM_FORMAT: return PBM_TYPE;
        case PGM_FORMAT:
        case RPGM_FORMAT: return PGM_TYPE;
        case PPM_FORMAT:
        case RPPM_FORMAT: return PPM_TYPE;
        default: return format;
    }
}

// ---- set-up, options and messages ---------------------------------------------

// Records the program name (last path component of argv[0]) and removes the
// library's common options from the argument list, lowering *argcP:
//   -quiet    silences pm_message
//   -version  prints the suite's name and version and exits 0
// Only arguments that are exactly these words are taken. It also opens
// /dev/null on any of descriptors 0-2 that is closed (so no file takes their
// number), gives standard input and output large buffers, registers an exit
// check that makes output lost on standard output a failure (a message and
// status 1), makes running out of memory an error, and answers `--help` or
// `--version` as the only argument when the program defines the text for it:
// `const char* tool_help_text()`, `const char* tool_suite_version()`.
void pm_init(int* argcP, char** argv);

// The program name used in messages.
const char* pm_progname();

// True when `str` is a case-insensitive prefix of `keyword` at least
// `minchars` characters long ("-ma" matches "-max" with minchars 3).
bool pm_keymatch(std::string_view str, std::string_view keyword, int minchars);

// "usage: <progname> <usage>" on standard error, exit status 1. It always
// ends the program: it is the program's answer to its own arguments.
[[noreturn]] void pm_usage(std::string_view usage);

// Errors. Every error the library reports (a file that cannot be opened, a
// malformed or truncated image, a failed write) and every call of pm_error
// or pm_perror ends the program by default: the message on standard error,
// exit status 1. After pm_errors_throw(true) each of them throws pm_failure
// instead, writing nothing, and the program goes on where it catches it: a
// reader that threw may be abandoned, its stream closed, and the next file
// opened and read. pm_errors_throw(false) restores the default. Running out
// of memory is std::bad_alloc while errors throw.
class pm_failure : public std::runtime_error {
public:
    // what(): the message alone, without the program name.
    using std::runtime_error::runtime_error;
};
void pm_errors_throw(bool enable);

// "<progname>: <message>" on standard error, exit status 1 (or pm_failure).
[[noreturn]] void pm_error(const char* format, ...) PM_PRINTF(1, 2);

// "<progname>: <reason>: <system error description>", exit status 1 (or
// pm_failure).
[[noreturn]] void pm_perror(const char* reason);

// "<progname>: <message>" on standard error unless -quiet was given.
void pm_message(const char* format, ...) PM_PRINTF(1, 2);

// ---- files --------------------------------------------------------------------

struct pm_file_closer {
    // The buffer of a stream the library opened, freed after the stream is
    // closed.
    std::unique_ptr<char[]> buffer;
    void operator()(FILE* f) const;
};
// An open stream; standard input and output are never closed by the deleter.
using pm_file = std::unique_ptr<FILE, pm_file_closer>;

// Opens a file for reading ("-" is standard input). A failure names the file
// and the system's reason, exit status 1.
pm_file pm_openr(std::string_view name);
// Opens a file for writing ("-" is standard output).
pm_file pm_openw(std::string_view name);
// Closes the stream now (flushing it); a failed flush of an output stream is
// a fatal error. Standard input and output are flushed, not closed.
void pm_close(pm_file& f);
void pm_close(FILE* f);

// The whole rest of the stream, read in growing blocks.
std::vector<unsigned char> pm_read_unknown_size(FILE* f);
// The same, but reading stops after limit + 1 bytes: a result longer than
// `limit` tells the caller that the input is too large, without an endless
// input (a device, a pipe that never ends) being read for ever.
std::vector<unsigned char> pm_read_unknown_size(FILE* f, size_t limit);

// Reads exactly n bytes into the front of buf. A buffer shorter than n grows
// only as the bytes arrive, so a size claimed by a header costs memory once
// the data is there; one already long enough takes a single read. False at
// end of file or on a read error.
bool pm_read_bytes(FILE* f, std::vector<unsigned char>& buf, size_t n);

// ---- rows and images ------------------------------------------------------------

// A row is a vector of samples; a whole image a vector of rows, so rows can be
// added as the data for them arrives.
template <class T>
using pm_array = std::vector<std::vector<T>>;

// The largest row, and the largest image held in memory at once, that the
// library allocates.
inline constexpr size_t pm_max_row_bytes = size_t{1} << 28;
inline constexpr size_t pm_max_array_bytes = size_t{1} << 32;
// The most rows an image of width 0 may have.
inline constexpr int pm_max_empty_rows = 65536;

// Refuses sizes that are negative, whose byte count overflows, whose rows
// exceed pm_max_row_bytes, or that have no columns but more than
// pm_max_empty_rows rows.
void pm_check_size(int cols, int rows, size_t element_size);
// pm_check_size, and the whole image within pm_max_array_bytes.
void pm_check_array_size(int cols, int rows, size_t element_size);

// The bytes an element counts for in the limits above: samples count as they
// are stored in a raw file of 8-bit samples (a grey one byte, a pixel
// three), whatever their size in memory; the readers count two bytes a
// sample again once a header's maxval is above 255. Other types count
// their size.
template <class T>
inline constexpr size_t pm_limit_bytes = sizeof(T);
template <>
inline constexpr size_t pm_limit_bytes<gray> = 1;
template <>
inline constexpr size_t pm_limit_bytes<pixel> = 3;

template <class T>
std::vector<T> pm_allocrow(int cols) {
    pm_check_size(cols, 1, pm_limit_bytes<T>);
    return std::vector<T>(static_cast<size_t>(cols));
}

template <class T>
pm_array<T> pm_allocarray(int cols, int rows) {
    pm_check_array_size(cols, rows, pm_limit_bytes<T>);
    return pm_array<T>(static_cast<size_t>(rows), std::vector<T>(static_cast<size_t>(cols)));
}

// The samples of a row of maxval at most 255 as bytes, one a sample, in bulk
// (a pixel's three samples side by side): out holds at least samples.size().
// A sample above 255 gives its low byte, as the raw writers write it.
void pm_samples_to_bytes(std::span<const gray> samples, std::span<unsigned char> out);
// The other way: one-byte samples (a byte row's) as samples; out holds at
// least bytes.size().
void pm_bytes_to_samples(std::span<const unsigned char> bytes, std::span<gray> out);

template <class T>
void pm_freerow(std::vector<T>& row) {
    std::vector<T>().swap(row);
}

template <class T>
void pm_freearray(pm_array<T>& array) {
    pm_array<T>().swap(array);
}

// ---- fixed-order integers ------------------------------------------------------------
// Readers return 0, or -1 at end of file or on a read error (the value is then
// left unchanged). Writers return 0, or -1 on a write error.

int pm_readbigshort(FILE* f, int16_t* value);
int pm_readbiglong(FILE* f, int32_t* value);
int pm_readlittleshort(FILE* f, int16_t* value);
int pm_readlittlelong(FILE* f, int32_t* value);
int pm_writebigshort(FILE* f, int16_t value);
int pm_writebiglong(FILE* f, int32_t value);
int pm_writelittleshort(FILE* f, int16_t value);
int pm_writelittlelong(FILE* f, int32_t value);

// ---- bit depths -----------------------------------------------------------------------

// Number of bits needed for values 0..maxval (1 for 1, 2 for 3, 7 for 100, 8 for 255).
int pm_maxvaltobits(int maxval);
// 2^bits - 1 for bits 1..31 (larger values saturate at INT32_MAX).
int pm_bitstomaxval(int bits);
