// The library's files and streams: opening and closing with large buffers,
// whole-stream reads, the image size limits and fixed-order integers.
#include "pm.h"
#include "pm_detail.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

// ---- files ------------------------------------------------------------------------

void pm_file_closer::operator()(FILE* f) const {
    // The standard streams outlive their pm_file, so they are left open here. For other files the
    // buffer member is destroyed only after this call has returned, so fclose can still flush from
    // it.
    if (f && f != stdin && f != stdout && f != stderr) {
        // This has to come before fclose: a later fopen may return the same FILE pointer, which
        // would then inherit the old stream's state.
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
    constexpr size_t kBuffer = pm_detail::stream_buffer_bytes;
    // The extra page is room for alignment. If the allocation starts 16 bytes into a page,
    // std::align skips 4080 of the 135168 bytes and leaves 131088, still enough for the 131072 of
    // the buffer.
    pm_file_closer closer{std::make_unique_for_overwrite<char[]>(kBuffer + kPage)};
    void* start = closer.buffer.get();
    size_t space = kBuffer + kPage;
    std::align(kPage, kBuffer, start, space);
    // setvbuf must run before any other operation on the stream, so callers pass a file they have
    // just opened.
    std::setvbuf(f, static_cast<char*>(start), _IOFBF, kBuffer);
    // Moving the closer hands over the allocation without relocating it, so the address given to
    // setvbuf stays valid.
    return pm_file(f, std::move(closer));
}

bool is_directory(FILE* f) {
    struct stat st;
    // A failing fstat counts as not a directory, and opening then carries on.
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
        // Closed by hand because no pm_file owns f yet and pm_error may throw.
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
        // The flush alone is not enough: ferror also catches a write that failed earlier, when
        // nothing is left to flush.
        if (std::fflush(f) != 0 || std::ferror(f))
            pm_error("write error on standard output: %s", std::strerror(errno));
        return;
    }
    pm_detail::forget_stream(f);
    if (std::fclose(f) != 0) pm_error("error closing file: %s", std::strerror(errno));
}

void pm_close(pm_file& f) {
    // release() comes first, so the deleter can't close the stream again even if pm_close throws.
    // The buffer goes last, because fclose still writes from it.
    pm_close(f.release());
    f.get_deleter().buffer.reset();
}

std::vector<unsigned char> pm_read_unknown_size(FILE* f) {
    // SIZE_MAX - 1 is the largest limit for which limit + 1 does not wrap to 0.
    return pm_read_unknown_size(f, SIZE_MAX - 1);
}

std::vector<unsigned char> pm_read_unknown_size(FILE* f, size_t limit) {
    std::vector<unsigned char> data;
    const size_t most = limit + 1;
    size_t chunk = 65536;
    while (data.size() < most) {
        const size_t old = data.size();
        // With limit 100, most is 101, so a 500-byte stream yields 101 bytes and the loop ends.
        const size_t want = std::min(chunk, most - old);
        data.resize(old + want);
        const size_t got = std::fread(data.data() + old, 1, want, f);
        data.resize(old + got);
        // A short count means end of file or an error; ferror after the loop tells them apart.
        if (got < want) break;
        // Blocks double from 64 KiB and stay at 16 MiB once they reach it.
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
        // For n = 300000 and an empty buffer, the totals aimed at are 65536, 131072, 262144 and
        // 300000. Space the buffer already has is filled before it grows.
        const size_t want = std::min(n, std::max({buf.size(), have * 2, have + step}));
        if (buf.size() < want) buf.resize(want);
        const size_t got = std::fread(buf.data() + have, 1, want - have, f);
        have += got;
        // After a failure the buffer keeps its grown length, so its size does not tell how many
        // bytes arrived.
        if (have < want) return false;
    }
    return true;
}

void pm_check_size(int cols, int rows, size_t element_size) {
    // Negative values must go before the casts below, which would turn them into huge sizes.
    if (cols < 0 || rows < 0) pm_error("invalid image size %d x %d", cols, rows);
    size_t row_bytes = 0, bytes = 0;
    // A row of 100000000 three-byte pixels takes 300000000 bytes and is refused, as the row limit
    // is 268435456.
    if (__builtin_mul_overflow(static_cast<size_t>(cols), element_size, &row_bytes) ||
        __builtin_mul_overflow(row_bytes, static_cast<size_t>(rows), &bytes) || row_bytes > pm_max_row_bytes)
        pm_error("image size %d x %d is too large", cols, rows);
    // Rows without samples cost nothing to claim: only a few are believed.
    if (cols == 0 && rows > pm_max_empty_rows) pm_error("image of width 0 claims %d rows", rows);
}

void pm_check_array_size(int cols, int rows, size_t element_size) {
    pm_check_size(cols, rows, element_size);
    // The product can't overflow here, since pm_check_size has already refused such sizes. At
    // three bytes a pixel, 40000 x 30000 (3.6e9 bytes) passes and 50000 x 50000 (7.5e9) does not.
    if (static_cast<size_t>(cols) * element_size * static_cast<size_t>(rows) > pm_max_array_bytes)
        pm_error("image size %d x %d is too large to hold in memory", cols, rows);
}

// ---- fixed-order integers -----------------------------------------------------------

namespace {
bool read_bytes(FILE* f, unsigned char* b, size_t n) {
    // A partial read counts as failure, but the bytes it took stay consumed.
    return std::fread(b, 1, n, f) == n;
}
}  // namespace

// Bytes FF FE form 65534, which the cast to int16_t turns into -2.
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

// The bytes are widened to uint32_t before shifting, because a first byte of 128 or more shifted
// by 24 would not fit a signed int.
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

// Going through the unsigned type gives the two's complement bits: -2 becomes FFFE, written as FF
// FE here and as FE FF by pm_writelittleshort.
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

// A result of 0 means the stream accepted the bytes. They may still sit in its buffer, so a full
// disk can first show when the stream is flushed or closed.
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
