// satscene-import: converts one spectral channel of a SPOT satellite scene
// file (descriptor and image line records) into a raw PGM on standard output,
// optionally cut to a window of columns and lines. A scene that ends before
// the window's last line fails, with a message, after the rows it has.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "numparse.h"
#include "pgm.h"

namespace {

constexpr const char* kUsage =
    "Usage: satscene-import [-1|2|3] [Firstcol Firstline Lastcol Lastline] input_file\n";

constexpr int kLineBuffer = 12000;  // bytes of pixel data one line may carry
constexpr int kRecordHeader = 12;   // sequence number, four type codes, length
constexpr int kLineHeader = 20;     // line number, channel and four unused fields
constexpr int kLineEnder = 88;      // trailer of an image line record
constexpr int kLineOverhead = kRecordHeader + kLineHeader + kLineEnder;
constexpr int kDescriptorRead = 68;  // bytes of a descriptor record that are read
constexpr int kWidthInEnder = 24;    // offset of the scene width in the line ender

struct Scene {
    FILE* file = nullptr;
    bool seekable = true;
    int channel = 1;
    int firstcol = 0;
    int firstline = 0;
    int lastcol = 0;
    int lastline = 3000;
    bool colour = false;
    bool header_written = false;
    int rowlen = 0;
    int32_t last_found = INT32_MIN;  // the highest line number met so far
    std::vector<unsigned char> line = std::vector<unsigned char>(kLineBuffer);
};

int negate(int v) {
    return v == INT_MIN ? INT_MAX : -v;
}

// Moves forward n bytes: a seek on a file, reading and dropping the bytes on a
// pipe. An end of file met on the way is left for the next read to find.
bool skip(Scene& s, long long n) {
    if (n <= 0) return true;
    if (s.seekable) return std::fseek(s.file, static_cast<long>(n), SEEK_CUR) == 0;
    std::vector<unsigned char> chunk(static_cast<size_t>(std::min<long long>(n, 65536)));
    while (n > 0) {
        size_t got =
            std::fread(chunk.data(), 1, static_cast<size_t>(std::min<long long>(n, chunk.size())), s.file);
        if (got == 0) return !std::ferror(s.file);
        n -= static_cast<long long>(got);
    }
    return true;
}

// The first image line record fixes the window against the scene width and
// writes the PGM header.
void start_image(Scene& s, int width) {
    if (s.lastcol == 0 || s.lastcol > width) s.lastcol = width;
    if (s.firstcol < 0 || s.firstcol > s.lastcol)
        pm_error("column window %d to %d is outside the scene width %d", s.firstcol, s.lastcol, width);
    long long height = static_cast<long long>(s.lastline) - s.firstline;
    if (height < 0) pm_error("line window %d to %d is empty", s.firstline, s.lastline);
    if (height > INT_MAX) pm_error("line window %d to %d is too large", s.firstline, s.lastline);
    s.rowlen = s.lastcol - s.firstcol;
    std::printf("P5\n%d %d\n255\n", s.rowlen, static_cast<int>(height));
    if (s.colour) std::fprintf(stderr, "Color image, ");
    std::fprintf(stderr, "%d pixels wide\n", width);
    s.header_written = true;
}

// Reads an image line record after its record header and writes its pixels
// when it is a line of the chosen channel inside the window. Returns the
// number of bytes of the record still unread.
long long image_line(Scene& s, int32_t length) {
    if (length < kLineOverhead)
        pm_error("image line record of %d bytes is shorter than %d", length, kLineOverhead);
    int32_t lineno, unused32;
    int16_t unused16, channel;
    if (pm_readbiglong(s.file, &lineno) == -1 || pm_readbigshort(s.file, &unused16) == -1 ||
        pm_readbigshort(s.file, &channel) == -1 || pm_readbiglong(s.file, &unused32) == -1 ||
        pm_readbiglong(s.file, &unused32) == -1 || pm_readbiglong(s.file, &unused32) == -1)
        pm_error("EOF / read error reading line header");

    int pixels = length - kLineOverhead;
    if (pixels > kLineBuffer)
        pm_error("image line of %d pixels does not fit the %d-byte line buffer", pixels, kLineBuffer);
    size_t got = std::fread(s.line.data(), 1, static_cast<size_t>(pixels), s.file);
    long long consumed = static_cast<long long>(got);

    if (!s.header_written) {
        if (!skip(s, kWidthInEnder)) pm_error("seek error");
        int32_t width;
        if (pm_readbiglong(s.file, &width) == -1) pm_error("EOF / read error reading line ender");
        consumed += kWidthInEnder + 4;
        start_image(s, width);
    }

    // The window holds the lines numbered above Firstline up to Lastline.
    if (lineno > s.lastline) std::exit(0);
    s.last_found = std::max(s.last_found, lineno);
    if (lineno > s.firstline && channel == s.channel) {
        if (got < static_cast<size_t>(pixels)) pm_error("EOF / read error reading line %d", lineno);
        if (pixels < s.lastcol)
            pm_error("line %d has %d pixels, fewer than the %d the window needs", lineno, pixels, s.lastcol);
        std::fwrite(s.line.data() + s.firstcol, 1, static_cast<size_t>(s.rowlen), stdout);
    }
    return length - kRecordHeader - kLineHeader - consumed;
}

// Reads a file descriptor record after its record header. Returns the number
// of bytes of the record still unread.
long long descriptor(Scene& s, int32_t length) {
    if (length < kDescriptorRead)
        pm_error("file descriptor record of %d bytes is shorter than %d", length, kDescriptorRead);
    int32_t unused;
    if (pm_readbiglong(s.file, &unused) == -1) pm_error("EOF / read error reading header");
    if (!skip(s, 36)) pm_error("seek error");
    std::array<unsigned char, 16> text;
    if (std::fread(text.data(), 1, text.size(), s.file) != text.size())
        pm_error("EOF / read error reading header");
    s.colour = text[0] == 'X' && text[9] == 'S';
    return length - kDescriptorRead;
}

}  // namespace

int main(int argc, char** argv) {
    pgm_init(&argc, argv);
    Scene s;
    int arg = 1;
    if (argc != 2 && argc != 3 && argc != 6 && argc != 7) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    // "-N" selects channel N: the argument's number, negated.
    if (argc == 3 || argc == 7) s.channel = negate(pm_leading_int(argv[arg++]));
    if (argc >= 6) {
        s.firstcol = pm_leading_int(argv[arg++]);
        s.firstline = pm_leading_int(argv[arg++]);
        s.lastcol = pm_leading_int(argv[arg++]);
        s.lastline = pm_leading_int(argv[arg++]);
    }

    // The scene is always a named file: "-" too names one (standard input is
    // not read). The library says which file could not be opened, and why.
    pm_file file = pm_openr(std::string_view(argv[arg]) == "-" ? "./-" : argv[arg]);
    s.file = file.get();
    s.seekable = !(lseek(fileno(s.file), 0, SEEK_CUR) == -1 && errno == ESPIPE);

    for (;;) {
        int32_t sequence;
        if (pm_readbiglong(s.file, &sequence) == -1) {
            // The end of the scene; a read error (a directory, a failing
            // device) is not.
            if (std::ferror(s.file)) pm_error("read error: %s", std::strerror(errno));
            break;
        }
        int code1 = std::fgetc(s.file);
        int code2 = std::fgetc(s.file);
        std::fgetc(s.file);
        std::fgetc(s.file);
        int32_t length;
        if (pm_readbiglong(s.file, &length) == -1) pm_error("EOF / read error reading a record");
        if (length < kRecordHeader) pm_error("record length %d is shorter than the record header", length);

        long long rest = length - kRecordHeader;
        if (code1 == 0xED && code2 == 0xED)
            rest = image_line(s, length);
        else if (code1 == 0x3F && code2 == 0xC0)
            rest = descriptor(s, length);
        skip(s, rest);
    }
    // The header promised rows up to Lastline; a scene that ends before it
    // is a failure, not a short image passed on as whole.
    if (s.header_written && s.last_found < s.lastline)
        pm_error(
            "the scene ends at line %d, before the window's last line %d (set by Lastline, the fourth "
            "window argument)",
            s.last_found, s.lastline);
    return 0;
}
