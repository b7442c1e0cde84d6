// Unit tests of the portable-map library: header parsing, rejections,
// promotion, writers, option matching, colours and histograms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <cstdio>
#include <memory>
#include <string>
#include <tuple>

#include <unistd.h>

#include "pm_detail.h"
#include "pnm.h"
#include "simd.h"

namespace {

// A string of all the bytes of a literal, NULs included.
template <size_t N>
std::string B(const char (&s)[N]) {
    // The size comes from the array type, so NUL bytes inside the literal survive, and N - 1 drops
    // only the terminator the language adds. A plain conversion from const char* would stop at the
    // first NUL: B("P5\n3 1\n255\n\1\377\0") keeps its third sample, 0, while the bare literal
    // would lose it.
    return std::string(s, N - 1);
}

// An input stream over a copy of the given bytes. fmemopen reads straight from the storage of
// data, so data must stay unchanged and alive as long as f is open. The object owns f, and a copy
// of it would close the same stream a second time, so it is used in place and not copied.
struct MemFile {
    explicit MemFile(const std::string& bytes) : data(bytes) {
        // fmemopen is not given a length of 0. For empty input it gets a null buffer of length 1,
        // which it allocates itself, and the one byte is then read away below. The library's first
        // getc on the stream therefore meets the end of file, as it would with an empty file.
        f = fmemopen(data.empty() ? nullptr : data.data(), data.empty() ? 1 : data.size(), "rb");
        if (data.empty()) std::fgetc(f);  // an empty stream: position at its end
    }
    // Closing goes through pm_close and not fclose because read_magic remembers streams by their
    // FILE pointer after a plain image. A later stream that got the same address would otherwise
    // be taken for one that follows a plain image, and leading white space would be skipped on it.
    // The body runs before data is destroyed, so the stream ends before its bytes do.
    ~MemFile() { pm_close(f); }
    std::string data;
    FILE* f;
};

// Captures what a writer puts on a stream.
struct OutFile {
    // open_memstream keeps the addresses of buf and size and stores the current buffer and length
    // there on a flush or close. Both members must therefore stay where they are while the stream
    // is open, and neither is current between flushes.
    OutFile() { f = open_memstream(&buf, &size); }
    // The buffer belongs to the caller of open_memstream, so it is freed by hand. The order
    // matters, since fclose may still write to the buffer and move it; buf is final only after it.
    ~OutFile() {
        std::fclose(f);
        std::free(buf);
    }
    // The flush brings buf and size up to date; without it the string could lack the latest bytes.
    // The stream stays open, so a test can go on writing and call this again to get everything
    // written so far.
    std::string str() {
        std::fflush(f);
        return std::string(buf, size);
    }
    char* buf = nullptr;
    size_t size = 0;
    FILE* f;
};

// The result of reading one graymap in full. The format member is not filled by read_gray, since
// pgm_readpgm does not hand it out, and stays at the zero that value initialisation gave it.
struct Gray {
    int cols, rows, format;
    gray maxval;
    pm_array<gray> rows_;
};

// Reads one whole graymap from bytes and closes the stream on return. On bad input the library
// ends the process with status 1, so callers that expect a refusal run this inside EXPECT_EXIT,
// where it is a child process that ends.
Gray read_gray(const std::string& bytes) {
    MemFile m(bytes);
    Gray g{};
    g.rows_ = pgm_readpgm(m.f, &g.cols, &g.rows, &g.maxval);
    return g;
}

}  // namespace

// ---- header parsing -------------------------------------------------------------

TEST(Header, PlainRawCommentsAndOddWhiteSpace) {
    // Every case spells the same 3 x 2 image with samples 1 to 6, so one set of expectations
    // serves them all. In "comments everywhere" the text 255#m\n ends the header at the comment's
    // line end, and the byte \1 after it is already the first sample. In "tabs and CRs" the single
    // tab after 255 plays that part.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"raw", B("P5\n3 2\n255\n\1\2\3\4\5\6")},
        {"plain", "P2\n3 2\n255\n1 2 3\n4 5 6\n"},
        {"comments everywhere", B("P5 # kind\n#whole line\n3#w\n2 # h\n255#m\n\1\2\3\4\5\6")},
        {"tabs and CRs", B("P5\t3\r\n\t2\r255\t\1\2\3\4\5\6")},
        {"plain packed tight", "P2 3 2 255 1 2 3 4\n5\t6"},
        {"plain with comments in raster", "P2\n3 2\n255\n1 # one\n2 3 4 5 6"},
    };
    // The size of rows_ is asserted before the rows are indexed, so a reader that returned too few
    // rows fails the test and is not followed by an access outside the array.
    for (const auto& c : cases) {
        Gray g = read_gray(c.bytes);
        EXPECT_EQ(g.cols, 3) << c.what;
        EXPECT_EQ(g.rows, 2) << c.what;
        EXPECT_EQ(g.maxval, 255) << c.what;
        ASSERT_EQ(g.rows_.size(), 2u) << c.what;
        EXPECT_EQ(g.rows_[0], (std::vector<gray>{1, 2, 3})) << c.what;
        EXPECT_EQ(g.rows_[1], (std::vector<gray>{4, 5, 6})) << c.what;
    }
}

TEST(Header, RawBitmapsOfOddWidths) {
    // Width 1 and 9: pad bits at the end of every row are ignored.
    {
        // A row of width 1 takes one byte, of which only the top bit is a sample. 0x80 is black;
        // 0x7f has a clear top bit and seven set pad bits and must still be white; 0xff is black
        // with its pad bits set.
        MemFile m(B("P4\n1 3\n\x80\x7f\xff"));
        int cols, rows;
        auto bits = pbm_readpbm(m.f, &cols, &rows);
        ASSERT_EQ(rows, 3);
        EXPECT_EQ(bits[0][0], PBM_BLACK);
        EXPECT_EQ(bits[1][0], PBM_WHITE);
        EXPECT_EQ(bits[2][0], PBM_BLACK);
    }
    {
        // Nine columns need (9 + 7) / 8 = 2 bytes. 0xaa gives the columns 1 0 1 0 1 0 1 0, and the
        // top bit of 0xff is the ninth; the seven set bits behind it must not show up as further
        // columns.
        MemFile m(B("P4\n9 1\n\xaa\xff"));
        int cols, rows;
        auto bits = pbm_readpbm(m.f, &cols, &rows);
        EXPECT_EQ(bits[0], (std::vector<bit>{1, 0, 1, 0, 1, 0, 1, 0, 1}));
    }
    {
        // A plain bitmap without columns: the packed row is empty.
        MemFile m("P1\n0 2\n");
        int cols, rows, format;
        pbm_readpbminit(m.f, &cols, &rows, &format);
        // With no columns a row takes (0 + 7) / 8 = 0 bytes. Both rows are read all the same, to
        // show that neither call looks for samples or fails at the end of the data.
        std::vector<unsigned char> packed;
        pbm_readpbmrow_packed(m.f, packed, cols, format);
        pbm_readpbmrow_packed(m.f, packed, cols, format);
        EXPECT_TRUE(packed.empty());
    }
    {
        MemFile m("P1\n9 1\n1 0 1 0 1 0 1 0 1\n");
        int cols, rows, format;
        pbm_readpbminit(m.f, &cols, &rows, &format);
        // The samples of a plain row are packed most significant bit first, as a raw row stores
        // them: the first eight make 0xaa, and the ninth lands in the top bit of the second byte
        // with its pad bits zero, giving 0x80.
        std::vector<unsigned char> packed(2);
        pbm_readpbmrow_packed(m.f, packed, cols, format);
        EXPECT_EQ(packed, (std::vector<unsigned char>{0xaa, 0x80}));
    }
}

// Images one after another on a stream, through every family's reader: the
// white space after a plain image's last sample comes before the next magic
// number; a raw image's last byte is a sample even when it is white space,
// and the next image must follow it at once.
TEST(Header, ImagesOneAfterAnotherOnAStream) {
    {
        // Five images in one string. The blank lines after the P1 samples are skipped on the way
        // to P4. The P4 raster is the one byte \x40, and P2 follows it at once. After the plain
        // sample 7 comes \r\n\t, skipped again. The P6 raster is exactly \n, \t and space, so
        // those three bytes are a pixel and P5 begins right behind them.
        MemFile m(B("P1\n2 1\n1 0\n\n P4\n2 1\n\x40P2 1 1 9 7\r\n\tP6\n1 1\n255\n\n\t P5\n1 1\n255\n "));
        int cols, rows, format;
        auto bits = pbm_readpbm(m.f, &cols, &rows);
        EXPECT_EQ(bits[0], (std::vector<bit>{1, 0}));
        // 0x40 is binary 01000000, so the two columns are white and black, the reverse of the
        // plain bitmap before it. A reader that returned the earlier image again would be noticed.
        bits = pbm_readpbm(m.f, &cols, &rows);
        EXPECT_EQ(bits[0], (std::vector<bit>{0, 1}));
        gray gmax;
        auto grays = pgm_readpgm(m.f, &cols, &rows, &gmax);
        EXPECT_EQ(grays[0], std::vector<gray>{7});
        pixval pmax;
        auto pixels = ppm_readppm(m.f, &cols, &rows, &pmax);
        EXPECT_EQ(pixels[0][0], (pixel{'\n', '\t', ' '}));
        xelval xmax;
        auto xels = pnm_readpnm(m.f, &cols, &rows, &xmax, &format);
        // The any-map reader reports the format found in the file, here the raw graymap, and the
        // sample is a space, value 32, that must not be lost as white space.
        EXPECT_EQ(format, RPGM_FORMAT);
        EXPECT_EQ(PNM_GET1(xels[0][0]), ' ');
    }
    {
        // A plain pixmap, and a graymap read by rows after it.
        MemFile m("P3 1 1 255 1 2 3\n\nP2 2 1 255 4 5\n");
        // The second image is entered through the header reader alone, so the skipping of the two
        // line ends after the pixmap's last sample has to happen in the header step and not only
        // in the whole-image call.
        int cols, rows, format;
        pixval pmax;
        ppm_readppm(m.f, &cols, &rows, &pmax);
        gray gmax;
        pgm_readpgminit(m.f, &cols, &rows, &gmax, &format);
        std::vector<gray> row;
        pgm_readpgmrow(m.f, row, cols, gmax, format);
        EXPECT_EQ(row, (std::vector<gray>{4, 5}));
    }
    // In the first case the raw sample \x07 is followed by a line end, which becomes the first
    // byte of the next magic number, so the pair is unknown. In the second no plain image came
    // before, so the leading line end is not skipped. In the third the line ends are skipped, and
    // the magic number is then missing altogether.
    const struct {
        const char* what;
        std::string bytes;
        const char* message;
    } refused[] = {
        {"white space after a raw image", B("P5 1 1 255 \x07\nP5 1 1 255 \x07"), "bad magic number"},
        {"white space before the first image", "\nP2 1 1 255 7\n", "bad magic number"},
        {"only white space after a plain image", "P2 1 1 255 7\n\n\n",
         "EOF / read error reading the magic number"},
    };
    // Each refusal runs in a child process because the library reports an error by writing one
    // message and exiting with 1. The message of the case is a pattern searched for in what the
    // child wrote to standard error.
    for (const auto& c : refused) {
        EXPECT_EXIT(([&] {
                        MemFile m(c.bytes);
                        int cols, rows;
                        gray maxval;
                        // Strings that begin with 'P' hold a good first image, which is consumed
                        // here so that the call below meets the faulty part. The string that
                        // begins with a line end has no such image, and its first read is already
                        // the one refused.
                        if (c.bytes[0] == 'P') pgm_readpgm(m.f, &cols, &rows, &maxval);
                        pgm_readpgm(m.f, &cols, &rows, &maxval);
                        // Reached only when the library accepted the input. Status 0 does not
                        // match the expected 1, so an accepted bad input makes the case fail.
                        std::exit(0);
                    }()),
                    testing::ExitedWithCode(1), c.message)
            << c.what;
    }
}

// ---- rejections ----------------------------------------------------------------------

TEST(Rejections, BadInputEndsWithOneLineAndStatusOne) {
    // The messages are regular expressions, hence the escaped parentheses. Cases written without B
    // lose everything from their first NUL on; that does no harm there, as each of them is refused
    // in the magic number or at the maxval, before any raster byte is needed. In octal, \20 is the
    // sample 16 that exceeds maxval 15.
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"empty", "", "EOF / read error reading the magic number"},
        {"bad magic", "P7\n1 1\n255\n\0", "bad magic number"},
        {"text", "hello world", "bad magic number"},
        {"number beyond int", "P5\n99999999999999999999999999999 1\n255\n",
         "width in the image header is too large"},
        {"negative size", "P5\n-1 1\n255\n", "junk in the image header where the width should be"},
        {"maxval zero", "P5\n1 1\n0\n\0", "maxval of the input image is zero"},
        {"maxval 65536", "P5\n1 1\n65536\n\0\0",
         "maxval of the input image \\(65536\\) is larger than 65535"},
        {"maxval far beyond 16 bits", "P2\n1 1\n4294967\n7\n", "\\(4294967\\) is larger than 65535"},
        {"plain sample above maxval", "P2\n2 1\n15\n3 16\n",
         "plain sample value 16 is greater than maxval 15"},
        {"raw sample above maxval", B("P5\n2 1\n15\n\3\20"), "sample value 16 is greater than maxval 15"},
        {"truncated raster", B("P5\n2 2\n255\n\1\2\3"), "EOF / read error reading the image raster"},
        {"truncated header", "P5\n2 ", "EOF / read error reading the image header \\(height\\)"},
        {"plain raster ends", "P2\n2 2\n255\n1 2 3", "EOF / read error reading the image raster"},
        {"junk in plain raster", "P2\n2 1\n255\n1 x\n", "junk in the plain raster"},
        {"junk after number", "P5\n2x 1\n255\n", "junk in the image header after the width"},
        {"huge header on a tiny file", "P5\n100000 100000\n255\n\1\2\3",
         "EOF / read error reading the image raster"},
        {"width 0 with a huge height", "P5\n0 574836471\n255\n", "image of width 0 claims 574836471 rows"},
        {"overflowing byte count", "P5\n2147483647 2147483647\n255\n", "is too large"},
    };
    // Three of the cases tell apart sizes that fail at different places. A header of 100000 x
    // 100000 passes the size check and fails only when the three bytes run out, so the reader must
    // not set up the whole array first. Width 0 with a huge height would cost no input per row, so
    // the row count itself is limited. 2147483647 squared is refused from the header alone.
    for (const auto& c : cases) {
        EXPECT_EXIT(([&] {
                        read_gray(c.bytes);
                        std::exit(0);
                    }()),
                    testing::ExitedWithCode(1), c.message)
            << c.what;
    }
}

// Sizes are checked before anything is allocated or read. The allocators make the same kind of
// check for callers that pass sizes of their own.
TEST(Rejections, PpmOfOverflowingSizeIsRefusedBeforeReading) {
    EXPECT_EXIT(([&] {
                    MemFile m("P6\n2147483647 2147483647\n255\n");
                    int cols, rows;
                    pixval maxval;
                    ppm_readppm(m.f, &cols, &rows, &maxval);
                    std::exit(0);
                }()),
                testing::ExitedWithCode(1), "image size 2147483647 x 2147483647 is too large");
    // Here even a single row is beyond the limit. In the next call a row of 70000 samples is fine,
    // but 70000 x 70000 = 4,900,000,000 samples are not, which gives the other message about
    // memory.
    EXPECT_EXIT(pm_allocarray<pixel>(1 << 30, 1 << 30), testing::ExitedWithCode(1), "too large");
    EXPECT_EXIT(pm_allocarray<gray>(70000, 70000), testing::ExitedWithCode(1), "too large to hold in memory");
    // Three times 0x55555556 is 0x100000002, which would wrap to 2 in 32 bits. A byte count
    // computed in that width would look tiny and pass, so this width shows that the product is
    // formed without wrapping.
    EXPECT_EXIT(pm_allocrow<pixel>(0x55555556), testing::ExitedWithCode(1), "is too large");
    // A negative width is named as invalid. Converted to an unsigned size first, it would turn
    // into a huge number and be reported as something else.
    EXPECT_EXIT(pm_allocrow<gray>(-1), testing::ExitedWithCode(1), "invalid image size");
}

// ---- promotion ---------------------------------------------------------------------------

TEST(Promotion, LesserFormatsAreRaised) {
    // The length 8 is given by hand: seven header bytes and the one raster byte 0x80, whose top
    // two bits are 1 and 0. The promotion cases below share this bitmap, so black must come out as
    // 0 and white as whatever maxval is in force.
    const std::string bits("P4\n2 1\n\x80", 8);  // black, white
    {
        MemFile m(bits);
        int cols, rows;
        gray maxval;
        auto g = pgm_readpgm(m.f, &cols, &rows, &maxval);
        EXPECT_EQ(maxval, 1);
        EXPECT_EQ(g[0], (std::vector<gray>{0, 1}));
    }
    {
        // The maxval that bitmaps get when read as graymaps is a global of the library. It must be
        // set before the header is read and put back to 1 at once, since the other tests in this
        // process count on that value.
        pgm_pbmmaxval = 255;
        MemFile m(bits);
        int cols, rows;
        gray maxval;
        auto g = pgm_readpgm(m.f, &cols, &rows, &maxval);
        pgm_pbmmaxval = 1;
        EXPECT_EQ(maxval, 255);
        EXPECT_EQ(g[0], (std::vector<gray>{0, 255}));
    }
    {
        // Pixmap reading has its own global, separate from the graymaps' one. With 100 in it,
        // white becomes 100 in all three components and black stays 0.
        ppm_pbmmaxval = 100;
        MemFile m(bits);
        int cols, rows;
        pixval maxval;
        auto p = ppm_readppm(m.f, &cols, &rows, &maxval);
        ppm_pbmmaxval = 1;
        EXPECT_EQ(maxval, 100);
        EXPECT_EQ(p[0][0], (pixel{0, 0, 0}));
        EXPECT_EQ(p[0][1], (pixel{100, 100, 100}));
    }
    {
        // A graymap raised to a pixmap keeps its own maxval, 9, and is not rescaled; the sample 7
        // is copied to red, green and blue.
        MemFile m("P2\n1 1\n9\n7\n");
        int cols, rows;
        pixval maxval;
        auto p = ppm_readppm(m.f, &cols, &rows, &maxval);
        EXPECT_EQ(maxval, 9);
        EXPECT_EQ(p[0][0], (pixel{7, 7, 7}));
    }
    // Any map keeps a bitmap at maxval 1, whatever the pixmaps' promotion.
    for (pixval promoted : {1, 100}) {
        // The loop runs with the default and with 100 to show that the any-map reader does not
        // look at this setting. A caller of that reader has to take the maxval from the call and
        // not from the global.
        ppm_pbmmaxval = promoted;
        MemFile m(bits);
        int cols, rows, format;
        xelval maxval;
        auto x = pnm_readpnm(m.f, &cols, &rows, &maxval, &format);
        ppm_pbmmaxval = 1;
        EXPECT_EQ(format, RPBM_FORMAT);
        EXPECT_EQ(maxval, 1);
        EXPECT_EQ(PNM_GET1(x[0][0]), 0);  // black
        EXPECT_EQ(PNM_GET1(x[0][1]), 1);  // white
    }
    // Promotion goes upwards only. A pixmap given to the graymap reader is refused at its magic
    // number, before its size or samples are looked at.
    EXPECT_EXIT(([&] {
                    MemFile m("P6\n1 1\n255\nabc");
                    int cols, rows, format;
                    gray maxval;
                    pgm_readpgminit(m.f, &cols, &rows, &maxval, &format);
                    std::exit(0);
                }()),
                testing::ExitedWithCode(1), "bad magic number - not a PGM or PBM file");
}

// ---- writers ---------------------------------------------------------------------------------

TEST(Writers, RawHeadersAndRows) {
    // The three families are written one after another to the same stream, so the expected string
    // also shows that a raw raster gets no line end after it. The nine bits pack into 0xaa 0x80,
    // and \17 is octal for the sample 15.
    OutFile o;
    pbm_writepbminit(o.f, 9, 1, false);
    pbm_writepbmrow(o.f, std::vector<bit>{1, 0, 1, 0, 1, 0, 1, 0, 1}, 9, false);
    pgm_writepgminit(o.f, 2, 1, 15, false);
    pgm_writepgmrow(o.f, std::vector<gray>{3, 15}, 2, 15, false);
    ppm_writeppminit(o.f, 1, 1, 255, false);
    ppm_writeppmrow(o.f, std::vector<pixel>{{1, 2, 3}}, 1, 255, false);
    EXPECT_EQ(o.str(), B("P4\n9 1\n\xaa\x80P5\n2 1\n15\n\3\17P6\n1 1\n255\n\1\2\3"));
    // A row that is already bytes goes out as it is; only 8-bit maxvals.
    OutFile b;
    // The vector holds three bytes but the row is two wide, so only 9 (a tab) and 200 (octal 310)
    // may appear. The row length comes from the cols argument, and the vector may be longer.
    pgm_writepgmrow_bytes(b.f, std::vector<unsigned char>{9, 200, 7}, 2, 255);
    EXPECT_EQ(b.str(), B("\t\310"));
    // Above maxval 255 a raw sample takes two bytes, so a row held as single bytes cannot be
    // written as it stands. The call is refused as a programming error instead of producing a
    // raster of half the length.
    EXPECT_EXIT(pgm_writepgmrow_bytes(b.f, std::vector<unsigned char>{1, 2}, 2, 256),
                testing::ExitedWithCode(1), "internal error: pgm_writepgmrow_bytes called for maxval 256");
    // A vector shorter than the row is also an internal error, since writing cols bytes from it
    // would read past its end.
    EXPECT_EXIT(pgm_writepgmrow_bytes(b.f, std::vector<unsigned char>{1}, 2, 255), testing::ExitedWithCode(1),
                "internal error");
    OutFile c;
    // Two pixels take 3 x 2 = 6 bytes, so the seventh is left out. The last check of this test
    // passes only five bytes for the same two pixels and is refused.
    ppm_writeppmrow_bytes(c.f, std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7}, 2, 255);
    EXPECT_EQ(c.str(), B("\1\2\3\4\5\6"));
    EXPECT_EXIT(ppm_writeppmrow_bytes(c.f, std::vector<unsigned char>{1, 2, 3}, 1, 300),
                testing::ExitedWithCode(1), "internal error: ppm_writeppmrow_bytes called for maxval 300");
    EXPECT_EXIT(ppm_writeppmrow_bytes(c.f, std::vector<unsigned char>{1, 2, 3, 4, 5}, 2, 255),
                testing::ExitedWithCode(1), "internal error");
}

// The first row of an image as the byte-row reader of its family (pixmap or
// graymap) gives it, into a row vector already of the row's size or an empty
// one that grows.
namespace {
// Selects which family's header and row reader first_row_bytes uses; the image's own magic number
// need not match, as lesser formats are promoted.
enum class Family { pixmap, graymap };
// The sized flag matters for errors as well as for memory: with a vector already of the row's size
// the reader takes the whole row before checking it, with an empty one it reads and checks in
// parts. The one maxval variable serves both header readers, which works because gray and pixval
// are the same type.
std::vector<unsigned char> first_row_bytes(const std::string& image, Family family, bool sized = false) {
    MemFile m(image);
    int cols, rows, format;
    gray maxval;
    std::vector<unsigned char> row;
    if (family == Family::pixmap) {
        ppm_readppminit(m.f, &cols, &rows, &maxval, &format);
        // A pixmap row needs three bytes for each column. The product is formed in size_t, so it
        // is not limited to the int range.
        if (sized) row.resize(3 * static_cast<size_t>(cols));
        ppm_readppmrow_bytes(m.f, row, cols, maxval, format);
    } else {
        pgm_readpgminit(m.f, &cols, &rows, &maxval, &format);
        if (sized) row.resize(static_cast<size_t>(cols));
        pgm_readpgmrow_bytes(m.f, row, cols, maxval, format);
    }
    return row;
}
}  // namespace

// Pixmap rows as bytes: a raw row as it is, the other formats (plain,
// promoted graymaps and bitmaps) as their pixels; samples above maxval and
// truncation refused as in the pixel rows.
TEST(RowReaders, PixmapRowsAsBytes) {
    // Values are not scaled to 255: the plain pixmap keeps its samples at maxval 9, the graymap
    // repeats 5 and 200 three times each, and the bitmap gives 0 for black and 1 for white, the
    // maxval of an unscaled bitmap.
    struct Case {
        std::string image;
        std::vector<unsigned char> want;
    } cases[] = {
        {B("P6\n2 1\n255\n\1\2\3\377\0\7"), {1, 2, 3, 255, 0, 7}},
        {"P3\n2 1\n9\n1 2 3 9 0 7\n", {1, 2, 3, 9, 0, 7}},
        {B("P5\n2 1\n200\n\5\310"), {5, 5, 5, 200, 200, 200}},
        {B("P4\n2 1\n\x80"), {0, 0, 0, 1, 1, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(first_row_bytes(c.image, Family::pixmap), c.want) << c.image;
    const auto read = [](const std::string& image) {
        first_row_bytes(image, Family::pixmap);
        std::exit(0);
    };
    // Octal 311 is 201, one above the maxval of 200. It is the second of the three components, so
    // the check has to look at each sample and not only at the first of a pixel.
    EXPECT_EXIT(read(B("P6\n1 1\n200\n\1\311\3")), testing::ExitedWithCode(1),
                "sample value 201 is greater than maxval 200");
    EXPECT_EXIT(read(B("P6\n2 1\n255\n\1\2\3")), testing::ExitedWithCode(1),
                "EOF / read error reading the image raster");
    EXPECT_EXIT(read(B("P6\n1 1\n256\n\0\1\0\2\0\3")), testing::ExitedWithCode(1),
                "internal error: ppm_readppmrow_bytes called for maxval 256");
    // A row vector of the row's size is read whole before a sample is refused,
    // as in the pixel rows; an empty one grows, a part checked at a time.
    const std::string wide = B("P6\n70000 1\n200\n") + "\311" + std::string(200000, '\1');
    // The row needs 210000 bytes and the string supplies 200001, the first of them 201. With a
    // sized vector the missing bytes are met first and reported; with a growing one the first part
    // is checked before the rest is asked for, so the bad sample is reported. The same input thus
    // gives two different messages, both intended.
    for (bool sized : {true, false}) {
        EXPECT_EXIT((first_row_bytes(wide, Family::pixmap, sized), std::exit(0)), testing::ExitedWithCode(1),
                    sized ? "EOF / read error reading the image raster"
                          : "sample value 201 is greater than maxval 200");
    }
}

// Graymap rows as bytes: a raw row as it is (also one wider than a read
// segment), plain graymaps and promoted bitmaps as their samples; truncation
// and samples above maxval fail exactly as in the sample rows, the whole row
// read before a sample is refused and the first one above maxval named.
TEST(RowReaders, GraymapRowsAsBytes) {
    // 70000 is more than 65536, so the row does not fit one segment of that size. The values step
    // by 7 modulo 256, which makes neighbouring samples differ and a lost or doubled byte at a
    // seam visible.
    std::vector<unsigned char> wide(70000);
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<unsigned char>(i * 7);
    struct Case {
        std::string image;
        std::vector<unsigned char> want;
    } cases[] = {
        {B("P5\n3 1\n255\n\1\377\0"), {1, 255, 0}},
        {"P2\n3 1\n9\n1 9 0\n", {1, 9, 0}},
        {B("P4\n3 1\n\x40"), {1, 0, 1}},
        {B("P5\n70000 1\n255\n") + std::string(wide.begin(), wide.end()), wide},
    };
    // Only the first 20 bytes of the image are shown on failure, since one of the cases is more
    // than 70000 bytes long.
    for (const Case& c : cases)
        EXPECT_EQ(first_row_bytes(c.image, Family::graymap), c.want) << c.image.substr(0, 20);
    // The sample reader, into a row vector of the row's size or an empty one.
    const auto read = [](const std::string& image, bool bytes, bool sized) {
        if (bytes) {
            first_row_bytes(image, Family::graymap, sized);
        } else {
            MemFile m(image);
            int cols, rows, format;
            gray maxval;
            pgm_readpgminit(m.f, &cols, &rows, &maxval, &format);
            std::vector<gray> grays(sized ? static_cast<size_t>(cols) : 0);
            pgm_readpgmrow(m.f, grays, cols, maxval, format);
        }
        std::exit(0);
    };
    const std::string above = "sample value 201 is greater than maxval 200";
    const std::string truncated = "EOF / read error reading the image raster";
    const std::string wide_header = B("P5\n70000 1\n200\n");
    // Each case holds two expected messages because the order of reading and checking depends on
    // the row vector. In the first case 201 comes before 202 and is the one named. In the fourth,
    // 201 is present but the row lacks a byte, so truncation wins. In the fifth, 66001 of 70000
    // bytes exist: the sized read ends in truncation, the growing one finds the 201 in its first
    // part.
    struct Failure {
        std::string image, sized, growing;  // the image, its messages
    } failures[] = {
        {B("P5\n3 1\n200\n\1\311\312"), above, above},
        {wide_header + std::string(69999, '\1') + "\311", above, above},
        {B("P5\n3 1\n255\n\1\2"), truncated, truncated},
        {B("P5\n3 1\n200\n\311\1"), truncated, truncated},
        // A row that fits is read whole first; a growing one a part at a time.
        {wide_header + "\311" + std::string(66000, '\1'), truncated, above},
        {"P2\n2 1\n9\n1 10\n", "sample value 10 is greater than maxval 9",
         "sample value 10 is greater than maxval 9"},
    };
    // Every image is tried four ways: bytes or samples, sized or growing. The stream of text after
    // the check names the combination, since the messages alone do not tell them apart.
    for (const Failure& f : failures) {
        for (bool bytes : {false, true}) {
            for (bool sized : {true, false})
                EXPECT_EXIT(read(f.image, bytes, sized), testing::ExitedWithCode(1),
                            sized ? f.sized : f.growing)
                    << (bytes ? "bytes " : "samples ") << (sized ? "sized " : "growing ")
                    << f.image.substr(0, 20);
        }
    }
    // The image itself is valid, with one two-byte sample of value 1. It is refused because a byte
    // row cannot hold samples of that depth, so callers must look at the maxval before choosing
    // the byte-row reader.
    EXPECT_EXIT(read(B("P5\n1 1\n256\n\0\1"), true, true), testing::ExitedWithCode(1),
                "internal error: pgm_readpgmrow_bytes called for maxval 256");
}

// Both a many-digit and a one-digit raster are written, because a line is broken by its length in
// characters and not after a fixed number of samples.
TEST(Writers, PlainLinesStayWithinSeventyCharacters) {
    OutFile o;
    std::vector<gray> row(100, 255);
    pgm_writepgminit(o.f, 100, 1, 255, true);
    pgm_writepgmrow(o.f, row, 100, 255, true);
    std::vector<bit> bits(150, 1);
    pbm_writepbminit(o.f, 150, 1, true);
    pbm_writepbmrow(o.f, bits, 150, true);
    std::string text = o.str();
    size_t start = 0, count255 = 0, count1 = 0;
    // Walks the text line by line. The assertion on npos demands that the last line also ends with
    // a line end, and it stops the loop from going on with a start position computed from npos.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - start, 70u);
        start = end + 1;
    }
    // Advancing by 3 counts each "255" once. The header's own maxval is among them, hence 101 for
    // 100 samples.
    for (size_t p = text.find("255"); p != std::string::npos; p = text.find("255", p + 3)) ++count255;
    const std::string plain_header = "P1\n150 1\n";
    // The header "P1\n150 1\n" itself contains the digit 1, so counting starts behind it;
    // otherwise the count would not be that of the samples.
    size_t raster = text.find(plain_header) + plain_header.size();
    count1 = static_cast<size_t>(std::count(text.begin() + static_cast<long>(raster), text.end(), '1'));
    EXPECT_EQ(count255, 101u);  // 100 samples and the maxval
    EXPECT_EQ(count1, 150u);
    EXPECT_EQ(text.substr(0, 11), "P2\n100 1\n25");
}

// Writes the same row in each of the six formats and reads it back with the any-map reader, so a
// format number must survive the trip through the magic number in both directions.
TEST(Writers, AnyMapWritesEachFamilyAndRoundTrips) {
    // In an xel a single-valued sample sits in the blue component, which is what PNM_GET1 reads.
    // The other two are 0 here because the reader leaves them 0 for graymaps, and the comparison
    // of whole rows below depends on that.
    std::vector<xel> row = {{0, 0, 0}, {0, 0, 5}};
    for (int format : {RPBM_FORMAT, RPGM_FORMAT, RPPM_FORMAT, PBM_FORMAT, PGM_FORMAT, PPM_FORMAT}) {
        OutFile o;
        // A format number is the two magic bytes put together, first byte high, so P1 is 0x5031
        // and P4 is 0x5034. The plain formats P1 to P3 therefore all lie below the raw bitmap's
        // number, and one comparison separates the two kinds.
        bool plain = format < RPBM_FORMAT;
        pnm_writepnminit(o.f, 2, 1, 5, format, plain);
        pnm_writepnmrow(o.f, row, 2, 5, format, plain);
        MemFile m(o.str());
        int cols, rows, got;
        xelval maxval;
        auto x = pnm_readpnm(m.f, &cols, &rows, &maxval, &got);
        EXPECT_EQ(got, format);
        EXPECT_EQ(PNM_FORMAT_TYPE(got), PNM_FORMAT_TYPE(format));
        // A bitmap holds no maxval, so the value 5 of the second sample cannot come back: any
        // non-zero sample is written as white and read as 1.
        if (PNM_FORMAT_TYPE(format) == PBM_TYPE) {
            EXPECT_EQ(PNM_GET1(x[0][0]), 0);
            EXPECT_EQ(PNM_GET1(x[0][1]), 1);
        } else if (PNM_FORMAT_TYPE(format) == PGM_TYPE) {
            EXPECT_EQ(x[0], row);
        } else {
            EXPECT_EQ(x[0], row);
        }
    }
}

TEST(Writers, WholeImagesAreTheirRowsAfterOneHeader) {
    // Each whole-image writer gives the same bytes as its header and row
    // writers, raw and plain; the image is then released.
    const pm_array<bit> bits = {{1, 0, 1}, {0, 1, 0}};
    const pm_array<gray> grays = {{0, 7}, {3, 9}};
    const pm_array<xel> xels = {{{1, 2, 3}, {4, 5, 6}}};
    std::string raw;
    // Both streams receive a bitmap, a graymap and a pixmap in turn. The comparison covers the
    // bytes between the images too, where a whole-image writer could add or drop a line end.
    for (bool plain : {false, true}) {
        OutFile whole, by_row;
        pbm_writepbm(whole.f, bits, 3, 2, plain);
        pgm_writepgm(whole.f, grays, 2, 2, 9, plain);
        pnm_writepnm(whole.f, xels, 2, 1, 6, RPPM_FORMAT, plain);
        pbm_writepbminit(by_row.f, 3, 2, plain);
        for (const auto& r : bits) pbm_writepbmrow(by_row.f, r, 3, plain);
        pgm_writepgminit(by_row.f, 2, 2, 9, plain);
        for (const auto& r : grays) pgm_writepgmrow(by_row.f, r, 2, 9, plain);
        ppm_writeppminit(by_row.f, 2, 1, 6, plain);
        ppm_writeppmrow(by_row.f, xels[0], 2, 6, plain);
        EXPECT_EQ(whole.str(), by_row.str()) << (plain ? "plain" : "raw");
        // The raw result is kept for a check against literal bytes after the loop. Comparing the
        // two ways of writing alone would not notice an error they share.
        if (!plain) raw = whole.str();
    }
    // The rows 1 0 1 and 0 1 0 become 0xa0 and 0x40, each row starting a new byte. Octal 11 is the
    // graymap's sample 9.
    EXPECT_EQ(raw, B("P4\n3 2\n\xa0\x40P5\n2 2\n9\n\0\7\3\11P6\n2 1\n6\n\1\2\3\4\5\6"));

    // The arguments are columns first, then rows, so 4 and 3 give three rows of four. After
    // pm_freearray the capacity is 0 as well as the size: the memory is given back, which clearing
    // the vector alone would not do.
    auto image = pm_allocarray<gray>(4, 3);
    ASSERT_EQ(image.size(), 3u);
    pm_freearray(image);
    EXPECT_TRUE(image.empty());
    EXPECT_EQ(image.capacity(), 0u);
}

// ---- set-up and options -------------------------------------------------------------------------

TEST(Options, KeymatchPrefixesWithMinimum) {
    // min is the least number of characters the user must have typed, the dash included: with 3,
    // "-ma" is enough for "-max" and "-m" is not. Text longer than the key fails, letter case is
    // ignored, and the empty string does not match even with a minimum of 0.
    struct Case {
        const char *str, *key;
        int min;
        bool match;
    } cases[] = {
        {"-ma", "-max", 3, true},    {"-m", "-max", 3, false},  {"-max", "-max", 3, true},
        {"-maxx", "-max", 3, false}, {"-MAX", "-max", 3, true}, {"-mi", "-max", 3, false},
        {"-", "-max", 1, true},      {"", "-max", 0, false},    {"-Ext", "-extraskip", 2, true},
    };
    for (const auto& c : cases) EXPECT_EQ(pm_keymatch(c.str, c.key, c.min), c.match) << c.str << " " << c.key;
}

TEST(Options, InitTakesOnlyItsExactOptions) {
    // The strings are named objects because argv needs writable characters that outlive the call.
    // "-quieter" and "-version2" begin like common options and must stay in place, since these are
    // matched exactly and not by prefix.
    std::string a0 = "/usr/bin/tool", a1 = "-quiet", a2 = "-quieter", a3 = "file", a4 = "-version2";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
    int argc = 5;
    pm_init(&argc, argv);
    // Only "-quiet" is taken out, so five arguments become four, the later ones move down by one
    // and the list still ends with a null pointer at argv[4]. pm_init changes both argc and the
    // array, so a caller must read its options after it.
    ASSERT_EQ(argc, 4);
    EXPECT_STREQ(argv[1], "-quieter");
    EXPECT_STREQ(argv[2], "file");
    EXPECT_STREQ(argv[3], "-version2");
    EXPECT_EQ(argv[4], nullptr);
    EXPECT_STREQ(pm_progname(), "tool");
    // "-version" ends the program with status 0 inside pm_init. The exit with 3 behind the call
    // would be seen if it returned.
    EXPECT_EXIT(([&] {
                    std::string v0 = "x", v1 = "-version";
                    char* vargv[] = {v0.data(), v1.data(), nullptr};
                    int vargc = 2;
                    pm_init(&vargc, vargv);
                    std::exit(3);
                }()),
                testing::ExitedWithCode(0), "");
}

TEST(Options, MessagesCarryTheProgramName) {
    // The patterns are anchored at both ends, so the message must be the whole output, one line
    // with the program name and no directory. In the usage line the brackets are escaped since
    // they are special in a pattern.
    EXPECT_EXIT(([&] {
                    std::string a0 = "dir/prog";
                    char* argv[] = {a0.data(), nullptr};
                    int argc = 1;
                    pm_init(&argc, argv);
                    pm_usage("[-x] [file]");
                }()),
                testing::ExitedWithCode(1), "^usage: prog \\[-x\\] \\[file\\]\n$");
    EXPECT_EXIT(([&] {
                    std::string a0 = "prog";
                    char* argv[] = {a0.data(), nullptr};
                    int argc = 1;
                    pm_init(&argc, argv);
                    // errno is set directly before the call because pm_perror reads it at that
                    // moment, and any library call between the two could change it.
                    errno = ENOENT;
                    pm_perror("bad scale (< 1)");
                }()),
                testing::ExitedWithCode(1), "^prog: bad scale \\(< 1\\): No such file or directory\n$");
    // No system error pending: the message alone, not ": Success".
    EXPECT_EXIT(([&] {
                    std::string a0 = "prog";
                    char* argv[] = {a0.data(), nullptr};
                    int argc = 1;
                    pm_init(&argc, argv);
                    errno = 0;
                    pm_perror("bad scale (< 1)");
                }()),
                testing::ExitedWithCode(1), "^prog: bad scale \\(< 1\\)\n$");
}

// ---- fixed-order integers and bit depths ------------------------------------------------------------

TEST(Integers, ByteOrdersAndEndOfFile) {
    // The 13 bytes serve two shorts and two longs, 2 + 2 + 4 + 4 = 12, and leave a single byte for
    // the failing reads at the end. The order of the calls is therefore part of the test.
    MemFile m(B("\x12\x34\xff\xfe\x01\x02\x03\x04\x04\x03\x02\x81\x7f"));
    int16_t s = 0;
    int32_t l = 0;
    ASSERT_EQ(pm_readbigshort(m.f, &s), 0);
    EXPECT_EQ(s, 0x1234);
    ASSERT_EQ(pm_readlittleshort(m.f, &s), 0);
    // The bytes ff fe taken low byte first are 0xfeff, or 65279, which as a signed 16-bit number
    // is 65279 - 65536 = -257. The result has to be sign-extended correctly and not left as a
    // positive value.
    EXPECT_EQ(s, -257);
    ASSERT_EQ(pm_readbiglong(m.f, &l), 0);
    EXPECT_EQ(l, 0x01020304);
    ASSERT_EQ(pm_readlittlelong(m.f, &l), 0);
    // The top byte 0x81 sets the sign bit. The value is written as an unsigned constant and then
    // converted, since it does not fit a signed 32-bit literal.
    EXPECT_EQ(l, static_cast<int32_t>(0x81020304u));
    // A read that gets fewer bytes than it needs returns -1. The one byte that was left is not
    // offered as a short, and the long after it fails as well.
    EXPECT_EQ(pm_readbigshort(m.f, &s), -1);  // one byte left
    EXPECT_EQ(pm_readbiglong(m.f, &l), -1);

    OutFile o;
    // Each writer is the mirror of a reader above. -2 is 0xfffe in 16 bits, so the big-endian form
    // is ff fe.
    pm_writebiglong(o.f, 0x01020304);
    pm_writelittlelong(o.f, 0x01020304);
    pm_writelittleshort(o.f, 0x0102);
    pm_writebigshort(o.f, -2);
    EXPECT_EQ(o.str(), B("\1\2\3\4\4\3\2\1\2\1\xff\xfe"));
}

TEST(Integers, BitDepths) {
    // The result is the smallest number of bits whose largest value reaches maxval: for 100, six
    // bits give 63 and seven give 127, so 7; 128 just misses seven bits and takes 8. A maxval of 0
    // still gives 1, because the count starts there.
    const std::pair<int, int> pairs[] = {{1, 1}, {2, 3}, {3, 7}, {7, 100}, {8, 255}, {8, 128}, {1, 0}};
    for (auto [bits, maxval] : pairs) EXPECT_EQ(pm_maxvaltobits(maxval), bits) << maxval;
    EXPECT_EQ(pm_bitstomaxval(1), 1);
    EXPECT_EQ(pm_bitstomaxval(4), 15);
    EXPECT_EQ(pm_bitstomaxval(8), 255);
    EXPECT_EQ(pm_bitstomaxval(16), 65535);
}

// Covers the three ways a byte buffer is used: empty and growing, empty with a size the data does
// not bear out, and already large enough.
TEST(ReadBytes, GrowsWithTheDataAndStopsAtTheEnd) {
    std::string data(200000, 'a');
    // A different last byte shows that the data was read to its very end and not merely padded to
    // the right length.
    data[199999] = 'z';
    {
        MemFile m(data);
        std::vector<unsigned char> buf;
        ASSERT_TRUE(pm_read_bytes(m.f, buf, data.size()));
        // Only the first data.size() bytes are compared, as the function promises those and the
        // vector could be larger.
        EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<long>(data.size())), data);
    }
    {
        MemFile m("abc");
        std::vector<unsigned char> buf;
        // The call asks for 2^40 bytes with three available. It must return false, and the
        // capacity check after it demands that less than 2^20 bytes were reserved, so memory
        // follows the data that arrived and not the number asked for.
        EXPECT_FALSE(pm_read_bytes(m.f, buf, size_t{1} << 40));  // a claim the data never proves
        EXPECT_LT(buf.capacity(), size_t{1} << 20);
    }
    {
        MemFile m("abcdef");
        // A buffer that already has room is written from its start on each call. The second read
        // replaces "abc" by "def" and does not append to it, and the third finds nothing left.
        std::vector<unsigned char> buf(3);
        ASSERT_TRUE(pm_read_bytes(m.f, buf, 3));
        ASSERT_TRUE(pm_read_bytes(m.f, buf, 3));
        EXPECT_EQ(std::string(buf.begin(), buf.end()), "def");
        EXPECT_FALSE(pm_read_bytes(m.f, buf, 1));
    }
}

TEST(ReadUnknownSize, WholeStream) {
    std::string big(300000, 'x');
    big[123456] = 'y';
    MemFile m(big);
    auto data = pm_read_unknown_size(m.f);
    EXPECT_EQ(std::string(data.begin(), data.end()), big);
}

// One byte more than the limit is returned when there is one, so a caller can see from the size
// that the limit was passed without reading the rest: limit 4 gives five bytes. With limit 9 all
// ten bytes come back, the same as with a larger limit, and limit 0 still reads one byte.
TEST(ReadUnknownSize, StopsOneByteAfterTheLimit) {
    const std::string bytes = "0123456789";
    for (auto [limit, expect] : std::vector<std::pair<size_t, std::string>>{
             {0, "0"}, {4, "01234"}, {9, bytes}, {10, bytes}, {1u << 20, bytes}}) {
        MemFile m(bytes);
        auto data = pm_read_unknown_size(m.f, limit);
        EXPECT_EQ(std::string(data.begin(), data.end()), expect) << limit;
    }
}

// ---- colours ---------------------------------------------------------------------------------------------

TEST(Colors, EveryForm) {
    // Each component is scaled by the range of its own digits and rounded. At maxval 255, "8" is
    // 8/15 x 255 = 136, "800" is 2048/4095 x 255 = 127.5 and so 128, and the "1" in rgb:ffff/0/1
    // is 1/15 x 255 = 17 although another component has four digits. Names ignore case and spaces.
    struct Case {
        const char* text;
        int maxval;
        pixel want;
    } cases[] = {
        {"red", 255, {255, 0, 0}},           {"Light Blue", 255, {173, 216, 230}},
        {"lightblue", 255, {173, 216, 230}}, {"navy", 255, {0, 0, 128}},
        {"gray50", 255, {127, 127, 127}},    {"white", 100, {100, 100, 100}},
        {"#f00", 255, {255, 0, 0}},          {"#123456", 255, {0x12, 0x34, 0x56}},
        {"#fff000800", 255, {255, 0, 128}},  {"#ffff00008000", 255, {255, 0, 128}},
        {"rgb:f/0/8", 255, {255, 0, 136}},   {"rgb:ff/00/80", 15, {15, 0, 8}},
        {"rgb:ffff/0/1", 255, {255, 0, 17}}, {"rgbi:1/0/0.5", 255, {255, 0, 128}},
        {"rgbi:0.5/1/0", 100, {50, 100, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ppm_parsecolor(c.text, static_cast<pixval>(c.maxval)), c.want) << c.text;
    }
}

TEST(Colors, BadColoursAreNamed) {
    // The digits after # must divide evenly among three components, so two are refused. In the
    // rgb: form a component has at most four digits, and in the rgbi: form a value may not exceed
    // 1. The empty string counts as an unknown name and not as a bad specification.
    const std::pair<const char*, const char*> bad[] = {
        {"nosuchcolour", "unknown color name \"nosuchcolour\""},
        {"#12", "bad color specification \"#12\""},
        {"#12345g", "bad color specification \"#12345g\""},
        {"rgb:1/2", "bad color specification \"rgb:1/2\""},
        {"rgb:12345/0/0", "bad color specification \"rgb:12345/0/0\""},
        {"rgbi:2/0/0", "bad color specification \"rgbi:2/0/0\""},
        {"", "unknown color name \"\""},
    };
    for (auto [text, message] : bad)
        EXPECT_EXIT(ppm_parsecolor(text, 255), testing::ExitedWithCode(1), message) << text;
}

TEST(ColorHistogram, OrderLimitAndLookup) {
    // Colours are numbered in order of first appearance, and the expected indices of 0, 1 and 2
    // rest on that. The value of an entry is how often the colour occurs: three times for the
    // first and twice for the second.
    pm_array<pixel> img = {{{1, 1, 1}, {2, 2, 2}, {1, 1, 1}}, {{3, 3, 3}, {2, 2, 2}, {1, 1, 1}}};
    int colors = 0;
    auto hist = ppm_computecolorhist(img, 3, 2, 256, &colors);
    ASSERT_TRUE(hist);
    ASSERT_EQ(colors, 3);
    EXPECT_EQ((*hist)[0].color, (pixel{1, 1, 1}));
    EXPECT_EQ((*hist)[0].value, 3);
    EXPECT_EQ((*hist)[1].color, (pixel{2, 2, 2}));
    EXPECT_EQ((*hist)[1].value, 2);
    EXPECT_EQ((*hist)[2].color, (pixel{3, 3, 3}));
    // The table maps a colour back to its position in the histogram and gives -1 for a colour that
    // is not there. It is built from the histogram, so its indices are meaningful only for that
    // one.
    auto table = ppm_colorhisttocolorhash(*hist, colors);
    EXPECT_EQ(ppm_lookupcolor(table, {2, 2, 2}), 1);
    EXPECT_EQ(ppm_lookupcolor(table, {3, 3, 3}), 2);
    EXPECT_EQ(ppm_lookupcolor(table, {9, 9, 9}), -1);
    // Releasing the histogram also empties the holder, so a caller can test it afterwards.
    ppm_freecolorhist(hist);
    EXPECT_FALSE(hist);

    // 256 colours fit the limit, 257 do not.
    pm_array<pixel> many(1, std::vector<pixel>(257));
    // i % 256 and i / 256 make all 257 pixels distinct: number 256 is (0, 1, 0) where number 0 is
    // (0, 0, 0). Going over the limit gives an empty result and no error, so callers have to test
    // it. The second call looks at only 256 of the columns and fits.
    for (int i = 0; i < 257; ++i)
        many[0][static_cast<size_t>(i)] =
            pixel{static_cast<pixval>(i % 256), static_cast<pixval>(i / 256), 0};
    EXPECT_FALSE(ppm_computecolorhist(many, 257, 1, 256, &colors));
    auto fits = ppm_computecolorhist(many, 256, 1, 256, &colors);
    ASSERT_TRUE(fits);
    EXPECT_EQ(colors, 256);
}

// The colour table against std::map: random colours (with repeats) and
// colours that differ in one bit, inserted in order; each keeps the index it
// was first given, every one is found, and colours never inserted are not.
TEST(ColorHistogram, HashTableAgreesWithMap) {
    colorhash_table table;
    std::map<uint64_t, int> reference;
    // Keys of 48 bits: 16 a component.
    auto colour = [](uint64_t k) {
        // Takes the three 16-bit parts of the key from the top down: red from bits 32 to 47, green
        // from 16 to 31, blue from 0 to 15. The casts cut off the higher parts, so different
        // 48-bit keys give different colours.
        return pixel{static_cast<pixval>(k >> 32), static_cast<pixval>(k >> 16), static_cast<pixval>(k)};
    };
    // The state must not be 0: shifts and exclusive ors of 0 give 0 for ever. The fixed start
    // makes each run use the same colours.
    uint32_t state = 2463534242u;
    auto next32 = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    // Two 32-bit numbers overlap by 16 bits after the shift and fill exactly 48 bits, which the
    // mask enforces.
    auto next = [&] { return (uint64_t{next32()} << 16 ^ next32()) & 0xFFFFFFFFFFFF; };
    std::vector<uint64_t> keys;
    // Random colours, 8-bit ones (a component's high byte clear) and ones
    // with repeats.
    for (int i = 0; i < 200000; ++i)
        keys.push_back(next() & (i % 3 == 0 ? 0xFF00FF00FF00 : i % 3 == 1 ? 0x00FF00FF00FF : 0xFFFFFFFFFFFF));
    // Pairs of these keys differ in only two bits, and each differs from the all-zero key added
    // next in one. A hash that ignored some bit would send them to the same place, and the table
    // must still tell them apart by comparing the colours.
    for (int bit = 0; bit < 48; ++bit) keys.push_back(uint64_t{1} << bit);
    keys.push_back(0);
    keys.push_back(0xFFFFFFFFFFFF);
    // The number offered for each key is the count of distinct keys so far. For a repeated key
    // that number is new, and insert has to ignore it and keep the first, as emplace does in the
    // map. The table is asked before the map changes, so that both are offered the same number.
    for (uint64_t k : keys) {
        table.insert(colour(k), static_cast<int>(reference.size()));
        reference.emplace(k, static_cast<int>(reference.size()));
        ASSERT_EQ(table.size(), reference.size());
    }
    for (const auto& [k, index] : reference)
        ASSERT_EQ(ppm_lookupcolor(table, colour(k)), index) << std::hex << k;
    // The masked keys have clear high bytes like part of the inserted ones, so some may be
    // present, while the full 48-bit keys are mostly absent. The map decides which answer is right
    // in either case.
    for (int i = 0; i < 200000; ++i) {
        const uint64_t k = next() & (i % 2 ? 0x00FF00FF00FF : 0xFFFFFFFFFFFF);
        const auto it = reference.find(k);
        ASSERT_EQ(table.find(colour(k)), it == reference.end() ? -1 : it->second) << std::hex << k;
    }
    // A table into which nothing was ever inserted must answer too; its first lookup must not need
    // storage that only an insert would create.
    EXPECT_EQ(colorhash_table().find(pixel{0, 0, 0}), -1);
}

// Every colour of a whole plane of the colour cube (all red and green
// values, blue 0 and 255) is told apart from every other.
TEST(ColorHistogram, EveryColourOfAPlaneIsDistinct) {
    // Two planes are tried so that the blue component takes both end values of a byte while red
    // and green run through all of theirs.
    for (pixval blue : {pixval{0}, pixval{255}}) {
        pm_array<pixel> img(256, std::vector<pixel>(256));
        for (int r = 0; r < 256; ++r)
            for (int g = 0; g < 256; ++g)
                img[static_cast<size_t>(r)][static_cast<size_t>(g)] =
                    pixel{static_cast<pixval>(r), static_cast<pixval>(g), blue};
        int colors = 0;
        // The limit is set far above the 65536 colours present, so it plays no part here. The
        // histogram is then expected in scanning order, which makes entry i the pixel at row i /
        // 256 and column i % 256.
        auto hist = ppm_computecolorhist(img, 256, 256, 1 << 24, &colors);
        ASSERT_TRUE(hist);
        ASSERT_EQ(colors, 65536);
        const colorhash_table table = ppm_colorhisttocolorhash(*hist, colors);
        for (int i = 0; i < 65536; ++i) {
            ASSERT_EQ((*hist)[static_cast<size_t>(i)].color,
                      img[static_cast<size_t>(i / 256)][static_cast<size_t>(i % 256)]);
            ASSERT_EQ((*hist)[static_cast<size_t>(i)].value, 1);
            ASSERT_EQ(ppm_lookupcolor(table, (*hist)[static_cast<size_t>(i)].color), i);
        }
        // Blue 1 occurs in neither plane, so it must be absent although red and green match an
        // entry.
        EXPECT_EQ(ppm_lookupcolor(table, pixel{0, 0, 1}), -1);
    }
}

// The colour-index image: the same histogram as ppm_computecolorhist and,
// for each pixel, the same index as ppm_lookupcolor in the table made of it;
// the limit as there (256 colours fit, 257 do not).
TEST(ColorIndexImage, SameAsHistogramAndLookup) {
    pm_array<pixel> img = {{{1, 1, 1}, {2, 2, 2}, {1, 1, 1}, {1, 1, 1}},
                           {{3, 3, 3}, {2, 2, 2}, {1, 1, 1}, {3, 3, 3}}};
    auto image = ppm_computecolorindex(img, 4, 2, 256);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->cols, 4);
    EXPECT_EQ(image->rows, 2);
    ASSERT_EQ(image->colormap.size(), 3u);
    EXPECT_EQ(image->colormap[0].color, (pixel{1, 1, 1}));
    EXPECT_EQ(image->colormap[0].value, 4);
    EXPECT_EQ(image->colormap[1].color, (pixel{2, 2, 2}));
    EXPECT_EQ(image->colormap[2].color, (pixel{3, 3, 3}));
    EXPECT_EQ(image->colormap[2].value, 2);
    // The indices are stored row after row without gaps, four to a row: 0 1 0 0 and then 2 1 0 2.
    // row(1) is a view of the second four.
    EXPECT_EQ(image->indices, (std::vector<unsigned char>{0, 1, 0, 0, 2, 1, 0, 2}));
    EXPECT_EQ(std::vector<unsigned char>(image->row(1).begin(), image->row(1).end()),
              (std::vector<unsigned char>{2, 1, 0, 2}));
    // Only the first cols pixels of each row count.
    auto narrow = ppm_computecolorindex(img, 1, 2, 256);
    // With one column only the pixels (1,1,1) and (3,3,3) are seen. The colour (3,3,3) is now the
    // second to appear and gets index 1, where the full image gave it 2.
    ASSERT_TRUE(narrow);
    EXPECT_EQ(narrow->colormap.size(), 2u);
    EXPECT_EQ(narrow->indices, (std::vector<unsigned char>{0, 1}));

    // Random images of up to 256 colours, with runs, against the histogram
    // and lookups.
    uint32_t state = 99;
    auto next = [&] {
        // Bits from a generator of this kind get less random towards the low end, the lowest one
        // merely alternating, so the eight lowest are dropped before the number is used in a
        // remainder.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int colours : {1, 2, 17, 255, 256}) {
        std::vector<pixel> palette;
        // Blue carries the running number i, which stays below 256. The palette entries are
        // therefore distinct whatever the random red and green are.
        for (int i = 0; i < colours; ++i) {
            const uint32_t k = next();
            palette.push_back(
                pixel{static_cast<pixval>(k >> 16), static_cast<pixval>(k >> 8), static_cast<pixval>(i)});
        }
        const int cols = 173, rows = 61;
        pm_array<pixel> random_img(rows, std::vector<pixel>(cols));
        // About one pixel in four repeats its left neighbour, which makes runs of equal colour,
        // since an indexer may treat a pixel equal to the last one specially. Column 0 has no
        // neighbour and takes a palette colour.
        for (auto& row : random_img)
            for (size_t c = 0; c < row.size(); ++c)
                row[c] = next() % 4 == 0 && c > 0 ? row[c - 1] : palette[next() % palette.size()];
        int n = 0;
        auto hist = ppm_computecolorhist(random_img, cols, rows, 256, &n);
        auto indexed = ppm_computecolorindex(random_img, cols, rows, 256);
        ASSERT_TRUE(hist);
        ASSERT_TRUE(indexed);
        // The count n comes from the histogram and not from the palette size, because a random
        // image need not use every palette entry.
        ASSERT_EQ(indexed->colormap.size(), static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(indexed->colormap[static_cast<size_t>(i)].color, (*hist)[static_cast<size_t>(i)].color);
            EXPECT_EQ(indexed->colormap[static_cast<size_t>(i)].value, (*hist)[static_cast<size_t>(i)].value);
        }
        const colorhash_table table = ppm_colorhisttocolorhash(*hist, n);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                ASSERT_EQ(indexed->row(r)[static_cast<size_t>(c)],
                          ppm_lookupcolor(table, random_img[static_cast<size_t>(r)][static_cast<size_t>(c)]));
    }

    pm_array<pixel> many(1, std::vector<pixel>(257));
    for (int i = 0; i < 257; ++i)
        many[0][static_cast<size_t>(i)] =
            pixel{static_cast<pixval>(i % 256), static_cast<pixval>(i / 256), 0};
    EXPECT_FALSE(ppm_computecolorindex(many, 257, 1, 256));
    auto fits = ppm_computecolorindex(many, 256, 1, 256);
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->colormap.size(), 256u);
    // The last of 256 colours gets index 255, the largest an unsigned char holds. That is why a
    // limit of 257 is refused below as a fault of the caller, while an image with too many colours
    // only gives an empty result.
    EXPECT_EQ(fits->indices[255], 255);
    EXPECT_FALSE(ppm_computecolorindex(many, 3, 1, 2));
    EXPECT_EXIT(ppm_computecolorindex(many, 3, 1, 257), testing::ExitedWithCode(1), "at most 256");

    // An image without pixels has no colours.
    auto none = ppm_computecolorindex(pm_array<pixel>(3), 0, 3, 256);
    // An image with rows but no columns gives a result that is present but has no colours, which
    // differs from the empty result for too many colours. Its rows can still be asked for.
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->colormap.empty());
    EXPECT_TRUE(none->row(2).empty());
}

TEST(WholeImage, WideRowsReadInSegmentsKeepEverySample) {
    // 131077 columns are two stretches of 65536 and five more, so a reader working in segments
    // crosses two seams and ends with a short one. The packed row is (131077 + 7) / 8 = 16385
    // bytes, and the last byte holds only five columns.
    const int cols = (1 << 16) * 2 + 5;
    std::string pbm = "P4\n" + std::to_string(cols) + " 2\n";
    const size_t row_bytes = (cols + 7) / 8;
    for (int r = 0; r < 2; ++r)
        for (size_t i = 0; i < row_bytes; ++i) pbm += static_cast<char>((i * 37 + r) & 0xff);
    MemFile m(pbm);
    int c, rows;
    auto bits = pbm_readpbm(m.f, &c, &rows);
    ASSERT_EQ(bits.size(), 2u);
    for (int r = 0; r < 2; ++r) {
        ASSERT_EQ(bits[r].size(), static_cast<size_t>(cols));
        // Recomputes the byte that was written for column x and picks its bit, the top bit being
        // the leftmost column. The step of 997 is odd, so the samples visited fall on changing bit
        // positions.
        for (int x = 0; x < cols; x += 997) {
            int byte = static_cast<int>((static_cast<size_t>(x / 8) * 37 + r) & 0xff);
            EXPECT_EQ(bits[r][x], (byte >> (7 - x % 8)) & 1) << r << " " << x;
        }
        // The last column is checked by itself, since the loop above need not land on it. It is
        // bit 7 - 131076 % 8 = 3 of byte 16384.
        EXPECT_EQ(bits[r][cols - 1], ((((row_bytes - 1) * 37 + r) & 0xff) >> (7 - (cols - 1) % 8)) & 1);
    }

    // Each pixel holds its own column number, low byte in red, so a pixel that landed in the wrong
    // place gives away where it came from.
    std::string ppm = "P6\n" + std::to_string(cols) + " 1\n255\n";
    for (int x = 0; x < cols; ++x)
        ppm += std::string{static_cast<char>(x), static_cast<char>(x >> 8), static_cast<char>(x >> 16)};
    MemFile p(ppm);
    pixval maxval;
    auto pixels = ppm_readppm(p.f, &c, &rows, &maxval);
    for (int x = 0; x < cols; x += 4099)
        EXPECT_EQ(pixels[0][x], (pixel{static_cast<pixval>(x & 0xff), static_cast<pixval>((x >> 8) & 0xff),
                                       static_cast<pixval>((x >> 16) & 0xff)}));
}

TEST(RowReaders, VectorsGrowAsTheDataArrives) {
    // A vector sized for the row is read in place; an empty one is sized from
    // the data, and a header that lies about the width costs only what came.
    const int cols = (1 << 16) + 9;
    std::string img = "P5\n" + std::to_string(cols) + " 1\n255\n";
    for (int x = 0; x < cols; ++x) img += static_cast<char>(x % 251);
    {
        MemFile m(img);
        int c, rows, format;
        gray maxval;
        pgm_readpgminit(m.f, &c, &rows, &maxval, &format);
        std::vector<gray> row;
        pgm_readpgmrow(m.f, row, c, maxval, format);
        ASSERT_EQ(row.size(), static_cast<size_t>(cols));
        for (int x = 0; x < cols; x += 613) EXPECT_EQ(row[x], x % 251);
    }
    {
        // 65545 columns need 8194 bytes. 8193 of them are full, and the last one carries a single
        // column, so of its 0xa5 only the top bit may remain.
        std::string pbm = "P4\n" + std::to_string(cols) + " 1\n" + std::string((cols + 7) / 8, '\xa5');
        MemFile m(pbm);
        int c, rows, format;
        pbm_readpbminit(m.f, &c, &rows, &format);
        std::vector<unsigned char> packed;
        pbm_readpbmrow_packed(m.f, packed, c, format);
        ASSERT_EQ(packed.size(), static_cast<size_t>((cols + 7) / 8));
        EXPECT_EQ(packed[0], 0xa5);
        EXPECT_EQ(packed.back(), 0x80);  // 9 samples in the last byte: pad bits cleared
    }
    // The header promises 80 million pixels and three bytes follow. The reader must end with the
    // error about missing data; if it returned, the status would be 0 or 2 and the expectation of
    // 1 would fail.
    EXPECT_EXIT(([] {
                    MemFile m("P6\n80000000 1\n255\nabc");
                    int c, rows, format;
                    pixval maxval;
                    ppm_readppminit(m.f, &c, &rows, &maxval, &format);
                    std::vector<pixel> row;
                    ppm_readppmrow(m.f, row, c, maxval, format);
                    std::exit(row.capacity() < 100000 ? 0 : 2);
                }()),
                testing::ExitedWithCode(1), "EOF / read error");
}

// ---- 16-bit samples -----------------------------------------------------------------------------------

TEST(SixteenBit, RawSamplesAreTwoBytesMostSignificantFirstAboveMaxval255) {
    // The depth is decided by the maxval and not by the samples: at 256 even the sample 1 is
    // written as 00 01, and at 255 the sample 255 is one byte. Plain files show the same values as
    // decimal numbers at any maxval.
    struct Case {
        const char* what;
        std::string bytes;
        int maxval;
        std::vector<gray> samples;
    } cases[] = {
        {"maxval 255: one byte", B("P5\n3 1\n255\n\x01\x02\xff"), 255, {1, 2, 255}},
        {"maxval 256: two bytes", B("P5\n3 1\n256\n\x01\x00\x00\xff\x00\x01"), 256, {256, 255, 1}},
        {"maxval 65535", B("P5\n3 1\n65535\n\xff\xff\x12\x34\x00\x00"), 65535, {65535, 0x1234, 0}},
        {"plain", "P2\n3 1\n65535\n65535 4660 0\n", 65535, {65535, 0x1234, 0}},
        {"plain at 1000", "P2\n3 1\n1000\n1000 999 256\n", 1000, {1000, 999, 256}},
    };
    for (const auto& c : cases) {
        Gray g = read_gray(c.bytes);
        EXPECT_EQ(g.maxval, c.maxval) << c.what;
        ASSERT_EQ(g.rows_.size(), 1u) << c.what;
        EXPECT_EQ(g.rows_[0], c.samples) << c.what;
    }
    // Pixmaps: each component two bytes, red first.
    MemFile m(B("P6\n2 1\n4095\n\x0f\xff\x00\x01\x08\x00\x00\x00\x01\x00\x0f\xfe"));
    int cols, rows;
    pixval maxval;
    auto p = ppm_readppm(m.f, &cols, &rows, &maxval);
    EXPECT_EQ(maxval, 4095);
    EXPECT_EQ(p[0], (std::vector<pixel>{{4095, 1, 2048}, {0, 256, 4094}}));
}

TEST(SixteenBit, WritersRoundTripRawAndPlain) {
    const std::vector<gray> grays = {0, 255, 256, 0x1234, 65535};
    const std::vector<pixel> pixels = {{65535, 0, 256}, {1, 0xabcd, 300}};
    OutFile o;
    pgm_writepgminit(o.f, 5, 1, 65535, false);
    pgm_writepgmrow(o.f, grays, 5, 65535, false);
    ppm_writeppminit(o.f, 2, 1, 65535, false);
    ppm_writeppmrow(o.f, pixels, 2, 65535, false);
    // 300 is 0x012c, hence the last two bytes. The pixmap's magic number follows the graymap's
    // last byte directly.
    EXPECT_EQ(o.str(), B("P5\n5 1\n65535\n\x00\x00\x00\xff\x01\x00\x12\x34\xff\xff"
                         "P6\n2 1\n65535\n\xff\xff\x00\x00\x01\x00\x00\x01\xab\xcd\x01\x2c"));
    for (bool plain : {false, true}) {
        // 256 is the smallest maxval that needs two bytes and 65535 the largest allowed.
        for (int maxval : {256, 1000, 65535}) {
            OutFile w, wx;
            std::vector<gray> g(grays);
            // The samples are cut down to the maxval first. The writers do not refuse larger ones,
            // but the readers do, and the way back would end the process.
            for (gray& v : g) v = static_cast<gray>(std::min<int>(v, maxval));
            pgm_writepgminit(w.f, 5, 1, static_cast<gray>(maxval), plain);
            pgm_writepgmrow(w.f, g, 5, static_cast<gray>(maxval), plain);
            pnm_writepnminit(wx.f, 2, 1, static_cast<xelval>(maxval), RPPM_FORMAT, plain);
            std::vector<xel> x(pixels);
            for (xel& e : x)
                e = xel{std::min<pixval>(e.r, static_cast<pixval>(maxval)),
                        std::min<pixval>(e.g, static_cast<pixval>(maxval)),
                        std::min<pixval>(e.b, static_cast<pixval>(maxval))};
            pnm_writepnmrow(wx.f, x, 2, static_cast<xelval>(maxval), RPPM_FORMAT, plain);
            MemFile m(w.str()), mx(wx.str());
            int cols, rows, format;
            gray gm;
            auto back = pgm_readpgm(m.f, &cols, &rows, &gm);
            EXPECT_EQ(gm, maxval);
            EXPECT_EQ(back[0], g) << plain << " " << maxval;
            xelval xm;
            auto xback = pnm_readpnm(mx.f, &cols, &rows, &xm, &format);
            EXPECT_EQ(format, plain ? PPM_FORMAT : RPPM_FORMAT);
            EXPECT_EQ(xback[0], x) << plain << " " << maxval;
        }
    }
    // A plain writer's lines stay short with five-digit samples too.
    OutFile p;
    // Eleven samples and ten spaces are 11 x 5 + 10 = 65 characters. A twelfth would add six and
    // make 71, past the limit of 70, so the first line end is at position 65.
    pgm_writepgmrow(p.f, std::vector<gray>(50, 65535), 50, 65535, true);
    EXPECT_EQ(p.str().find('\n'), 65u);  // eleven samples of five digits and ten spaces
}

TEST(SixteenBit, PromotionKeepsTheDepth) {
    {
        // ff fe is 65534. The promoted pixel repeats the full 16-bit value, so widening must not
        // pass through a byte.
        MemFile m(B("P5\n2 1\n65535\n\xff\xfe\x00\x01"));
        int cols, rows;
        pixval maxval;
        auto p = ppm_readppm(m.f, &cols, &rows, &maxval);
        EXPECT_EQ(maxval, 65535);
        EXPECT_EQ(p[0], (std::vector<pixel>{{65534, 65534, 65534}, {1, 1, 1}}));
    }
    {
        MemFile m(B("P5\n1 1\n300\n\x01\x2c"));
        int cols, rows, format;
        xelval maxval;
        auto x = pnm_readpnm(m.f, &cols, &rows, &maxval, &format);
        EXPECT_EQ(PNM_GET1(x[0][0]), 300);
    }
    {
        // Both globals are raised to the largest maxval before either bitmap is read and put back
        // before the checks. In the raw bitmap the set bit comes first, in the plain one second,
        // so the two results are mirrored.
        pgm_pbmmaxval = 65535;
        ppm_pbmmaxval = 65535;
        MemFile g(B("P4\n2 1\n\x80")), p(B("P1\n2 1\n0 1\n"));
        int cols, rows;
        gray gm;
        pixval pm;
        auto grays = pgm_readpgm(g.f, &cols, &rows, &gm);
        auto pixels = ppm_readppm(p.f, &cols, &rows, &pm);
        pgm_pbmmaxval = 1;
        ppm_pbmmaxval = 1;
        EXPECT_EQ(gm, 65535);
        EXPECT_EQ(grays[0], (std::vector<gray>{0, 65535}));
        EXPECT_EQ(pm, 65535);
        EXPECT_EQ(pixels[0], (std::vector<pixel>{{65535, 65535, 65535}, {0, 0, 0}}));
    }
}

TEST(SixteenBit, BadSamplesAndSizes) {
    // The check has to compare whole 16-bit values: 03 01 is 769 and exceeds 768 only through its
    // low byte, while 04 00 is 1024 and exceeds 1000 although its low byte is smaller than that of
    // 1000. In the pixmap case 01 2d, or 301, is the second pixel's green.
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"above maxval in the first byte", B("P5\n2 1\n1000\n\x03\xe8\x04\x00"),
         "sample value 1024 is greater than maxval 1000"},
        {"above maxval in the second byte only", B("P5\n2 1\n768\n\x03\x00\x03\x01"),
         "sample value 769 is greater than maxval 768"},
        {"256 above maxval 256 in the second byte", B("P5\n1 1\n256\n\x01\x01"),
         "sample value 257 is greater than maxval 256"},
        {"pixmap component above maxval", B("P6\n2 1\n300\n\0\0\0\0\0\0\0\0\x01\x2d\0\0"),
         "sample value 301 is greater than maxval 300"},
        {"odd byte count", B("P5\n2 1\n65535\n\x01\x02\x03"), "EOF / read error reading the image raster"},
        {"one byte of a pixmap sample", B("P6\n1 1\n256\n\0\0\0\0\0"),
         "EOF / read error reading the image raster"},
        {"plain sample above 65535", "P2\n1 1\n65535\n65536\n",
         "plain sample value 65536 is greater than maxval 65535"},
        {"plain sample above maxval", "P3\n1 1\n999\n1 2 1000\n",
         "plain sample value 1000 is greater than maxval 999"},
        // Rows count two bytes a sample above maxval 255: 2^27 + 1 grey samples
        // or 2^28 / 6 + 1 pixels pass at 8 bits but are too large at 16.
        {"graymap row too large at two bytes", "P5\n134217729 1\n256\n",
         "image size 134217729 x 1 is too large"},
        {"pixmap row too large at two bytes", "P6\n44739243 1\n65535\n",
         "image size 44739243 x 1 is too large"},
        {"graymap read as pixmap", "P5\n44739243 1\n65535\n", "image size 44739243 x 1 is too large"},
    };
    // All cases go through the pixmap reader, so the graymaps among them are also checked on the
    // promotion path.
    for (const auto& c : cases) {
        EXPECT_EXIT(([&] {
                        MemFile m(c.bytes);
                        int cols, rows;
                        pixval maxval;
                        ppm_readppm(m.f, &cols, &rows, &maxval);
                        std::exit(0);
                    }()),
                    testing::ExitedWithCode(1), c.message)
            << c.what;
    }
    // Any map holds a graymap in pixels too, so its wide rows count as the pixmap reader counts them.
    EXPECT_EXIT(([] {
                    MemFile m("P5\n44739243 1\n65535\n");
                    int cols, rows, format;
                    xelval maxval;
                    pnm_readpnm(m.f, &cols, &rows, &maxval, &format);
                    std::exit(0);
                }()),
                testing::ExitedWithCode(1), "image size 44739243 x 1 is too large");
    // The same widths at 8 bits fit the limits: only the missing raster fails.
    for (const char* header : {"P5\n134217729 1\n255\n", "P6\n44739243 1\n255\n", "P5\n268435456 1\n255\n"}) {
        EXPECT_EXIT(([&] {
                        MemFile m(header);
                        int cols, rows;
                        pixval maxval;
                        // The second character of the magic number chooses the reader, so that
                        // graymap rows are counted at one sample a column and not as pixels.
                        if (header[1] == '5') {
                            pgm_readpgm(m.f, &cols, &rows, &maxval);
                        } else {
                            ppm_readppm(m.f, &cols, &rows, &maxval);
                        }
                        std::exit(0);
                    }()),
                    testing::ExitedWithCode(1), "EOF / read error reading the image raster")
            << header;
    }
    // The counterpart of the refusals: a complete two-byte graymap is accepted by the any-map
    // reader, and status 0 also confirms that its maxval came through.
    EXPECT_EXIT(([] {
                    MemFile m("P5\n2 1\n65535\n\xff\xff\xff\xff");
                    int cols, rows, format;
                    xelval maxval;
                    pnm_readpnm(m.f, &cols, &rows, &maxval, &format);
                    std::exit(maxval == 65535 ? 0 : 2);
                }()),
                testing::ExitedWithCode(0), "");
}

TEST(SixteenBit, ColoursAndHistogramsAtFullDepth) {
    // At maxval 65535 four digits are taken over without rounding, 8000 becoming 32768, and a
    // single f is stretched to the full range.
    EXPECT_EQ(ppm_parsecolor("#ffff00008000", 65535), (pixel{65535, 0, 32768}));
    EXPECT_EQ(ppm_parsecolor("#f00", 65535), (pixel{65535, 0, 0}));
    EXPECT_EQ(ppm_parsecolor("red", 65535), (pixel{65535, 0, 0}));
    EXPECT_EQ(ppm_parsecolor("rgbi:1/0/0.5", 1000), (pixel{1000, 0, 500}));
    // Colours that differ only in their high bytes are distinct: the
    // histogram keys hold all 48 bits.
    pm_array<pixel> img = {{{0, 1, 0}, {0, 0, 256}, {1, 0, 0}, {0, 256, 0}, {0, 0, 65536 - 1}, {0, 1, 0}}};
    int colors = 0;
    auto hist = ppm_computecolorhist(img, 6, 1, 256, &colors);
    ASSERT_TRUE(hist);
    EXPECT_EQ(colors, 5);
    EXPECT_EQ((*hist)[0].value, 2);
    auto table = ppm_colorhisttocolorhash(*hist, colors);
    EXPECT_EQ(ppm_lookupcolor(table, {0, 0, 256}), 1);
    EXPECT_EQ(ppm_lookupcolor(table, {0, 256, 0}), 3);
    EXPECT_EQ(ppm_lookupcolor(table, {256, 0, 0}), -1);
}

// ---- the remaining calls, each once -----------------------------------------------------

TEST(Calls, FamilyInitialisersTakeTheCommonOptions) {
    // The four initialisers share one signature, so a loop over them can check that each one
    // strips the common option and sets the program name. Fresh arguments are built each time,
    // because the call changes the array.
    for (auto init : {pbm_init, pgm_init, ppm_init, pnm_init}) {
        std::string a0 = "dir/tool", a1 = "-quiet", a2 = "x";
        char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
        int argc = 3;
        init(&argc, argv);
        ASSERT_EQ(argc, 2);
        EXPECT_STREQ(argv[1], "x");
        EXPECT_STREQ(pm_progname(), "tool");
    }
}

TEST(Calls, MessagesAndErrors) {
    // pm_message is silenced by -quiet; pm_error always writes and exits 1.
    // Earlier tests leave -quiet set in this process: each case runs in a
    // fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(([] {
                    std::string a0 = "prog";
                    char* argv[] = {a0.data(), nullptr};
                    int argc = 1;
                    pm_init(&argc, argv);
                    pm_message("%d colors found", 7);
                    pm_error("bad %s", "thing");
                }()),
                testing::ExitedWithCode(1), "^prog: 7 colors found\nprog: bad thing\n$");
    // With -quiet the whole output must be the error line, which the anchored pattern enforces: a
    // message that still came through would stand before it.
    EXPECT_EXIT(([] {
                    std::string a0 = "prog", a1 = "-quiet";
                    char* argv[] = {a0.data(), a1.data(), nullptr};
                    int argc = 2;
                    pm_init(&argc, argv);
                    pm_message("not shown");
                    pm_error("shown");
                }()),
                testing::ExitedWithCode(1), "^prog: shown\n$");
    GTEST_FLAG_SET(death_test_style, "fast");
}

TEST(Calls, OpeningAndClosingFiles) {
    const std::string dir = testing::TempDir();
    const std::string path = dir + "/pm_calls_test.pgm";
    {
        // The file is closed here and not left to the end of the block, so its bytes have reached
        // the disk before the next block opens it. pm_close on a holder also empties it, which the
        // check of a null pointer records.
        pm_file out = pm_openw(path);
        pgm_writepgminit(out.get(), 2, 1, 255, false);
        pgm_writepgmrow(out.get(), std::vector<gray>{7, 9}, 2, 255, false);
        pm_close(out);
        EXPECT_EQ(out.get(), nullptr);
    }
    {
        pm_file in = pm_openr(path);
        int cols, rows;
        gray maxval;
        auto g = pgm_readpgm(in.get(), &cols, &rows, &maxval);
        EXPECT_EQ(g, (pm_array<gray>{{7, 9}}));
        pm_close(in);
    }
    std::remove(path.c_str());
    // A name of "-" stands for the standard stream of the direction asked for, and the holder
    // gives back that very stream and no duplicate of it.
    EXPECT_EQ(pm_openr("-").get(), stdin);
    EXPECT_EQ(pm_openw("-").get(), stdout);
    EXPECT_EXIT(pm_openr(dir + "/no such file"), testing::ExitedWithCode(1),
                "cannot open .*no such file: No such file or directory\n$");
    // A directory, named or as standard input, is said to be one.
    EXPECT_EXIT(pm_openr(dir), testing::ExitedWithCode(1), ": " + dir + " is a directory\n$");
    EXPECT_EXIT(([&] {
                    // Puts a directory in the place of standard input in the child process only.
                    // Status 2 marks a failure to set this up, so it is not mistaken for the
                    // refusal being tested.
                    if (!std::freopen(dir.c_str(), "r", stdin)) std::exit(2);
                    pm_openr("-");
                }()),
                testing::ExitedWithCode(1), ": standard input is a directory\n$");
    EXPECT_EXIT(pm_openw(dir + "/no such dir/x"), testing::ExitedWithCode(1),
                "cannot create .*no such dir/x: No such file or directory\n$");
    // Standard output that cannot take the data is a fatal error at its close.
    EXPECT_EXIT(([] {
                    // /dev/full can be opened, but each write to it fails for want of space. The
                    // short text stays in the stream's buffer until it is flushed, so the failure
                    // shows up at the close, and ignoring the result there would lose data without
                    // a word.
                    if (!std::freopen("/dev/full", "w", stdout)) std::exit(2);
                    std::fputs("data", stdout);
                    pm_close(stdout);
                    std::exit(0);
                }()),
                testing::ExitedWithCode(1), "write error on standard output: No space left on device\n$");
}

TEST(Calls, SizeChecksAndRows) {
    // The first two calls must simply return; if they refused, the whole test program would end.
    pm_check_size(1000, 1000, 3);
    pm_check_array_size(1000, 1000, 3);
    EXPECT_EXIT(pm_check_size(-1, 2, 1), testing::ExitedWithCode(1), "invalid image size -1 x 2\n$");
    // A row of 2^28 columns at two bytes is 2^29 bytes, beyond the row limit. Below, 2^20 x 2^13
    // is 2^33 bytes in modest rows: only the check for a whole array refuses that, so a program
    // that works row by row can use the first check alone.
    EXPECT_EXIT(pm_check_size(1 << 28, 2, 2), testing::ExitedWithCode(1), "is too large\n$");
    // With no columns the byte count is 0 for any height, so the product cannot catch a huge one.
    // The separate limit is tested with one row more than it allows.
    EXPECT_EXIT(pm_check_size(0, pm_max_empty_rows + 1, 1), testing::ExitedWithCode(1),
                "claims 65537 rows\n$");
    EXPECT_EXIT(pm_check_array_size(1 << 20, 1 << 13, 1), testing::ExitedWithCode(1),
                "too large to hold in memory\n$");
    auto row = pm_allocrow<pixel>(5);
    EXPECT_EQ(row.size(), 5u);
    pm_freerow(row);
    EXPECT_TRUE(row.empty());
    EXPECT_EQ(row.capacity(), 0u);
}

TEST(Calls, RowReadersAfterTheirHeaders) {
    // The rest-of-header readers take over after a caller read the magic.
    {
        // Nine columns take two bytes a row: ff 80 is nine set bits and 00 00 nine clear ones. The
        // caller has used up the two magic bytes, so the rest-of-header reader must start at the
        // size and must not look for a magic number itself.
        MemFile m(B("P4\n9 2\n\xff\x80\x00\x00"));
        ASSERT_EQ(pm_detail::read_magic(m.f), RPBM_FORMAT);
        int cols, rows;
        pbm_readpbminitrest(m.f, &cols, &rows);
        ASSERT_EQ(cols, 9);
        // The rows are read into a span of a vector that already has nine elements. The second
        // call overwrites the first row, so the caller must be done with it.
        ASSERT_EQ(rows, 2);
        std::vector<bit> row(9);
        pbm_readpbmrow(m.f, std::span<bit>(row), 9, RPBM_FORMAT);
        EXPECT_EQ(row, (std::vector<bit>{1, 1, 1, 1, 1, 1, 1, 1, 1}));
        pbm_readpbmrow(m.f, std::span<bit>(row), 9, RPBM_FORMAT);
        EXPECT_EQ(row, std::vector<bit>(9, 0));
    }
    {
        MemFile m(B("P5\n2 1\n9\n\3\11"));
        ASSERT_EQ(pm_detail::read_magic(m.f), RPGM_FORMAT);
        int cols, rows;
        gray maxval;
        pgm_readpgminitrest(m.f, &cols, &rows, &maxval);
        EXPECT_EQ(maxval, 9);
        std::vector<gray> row(2);
        pgm_readpgmrow(m.f, row, 2, maxval, RPGM_FORMAT);
        EXPECT_EQ(row, (std::vector<gray>{3, 9}));
    }
    // One image of each family, the last of them plain. Pixmaps fill all three components, while
    // the other two families put their value in blue and leave red and green 0, and the single set
    // bit is black, value 0. The maxval of a bitmap is 1 whatever the others have.
    for (const std::string& bytes : {B("P6\n1 1\n200\n\1\2\3"), B("P5\n1 1\n200\n\7"), B("P1\n1 1\n1\n")}) {
        MemFile m(bytes);
        int cols, rows, format;
        xelval maxval;
        pnm_readpnminit(m.f, &cols, &rows, &maxval, &format);
        std::vector<xel> row(1);
        pnm_readpnmrow(m.f, std::span<xel>(row), 1, maxval, format);
        const xel expect = format == RPPM_FORMAT   ? xel{1, 2, 3}
                           : format == RPGM_FORMAT ? xel{0, 0, 7}
                                                   : xel{0, 0, 0};
        EXPECT_EQ(row[0], expect) << bytes;
        EXPECT_EQ(maxval, format == PBM_FORMAT ? 1 : 200);
    }
}

TEST(Calls, PackedBitmapRowsAndWholePixmaps) {
    OutFile o;
    // Pad bits beyond the width are cleared on the way out.
    pbm_writepbmrow_packed(o.f, std::vector<unsigned char>{0xff, 0xff}, 10, false);
    pbm_writepbmrow_packed(o.f, std::vector<unsigned char>{0xa5}, 8, false);
    pbm_writepbmrow_packed(o.f, std::vector<unsigned char>{0xa0}, 3, true);
    // The arguments are one column and two rows, matching an array of two rows with one pixel
    // each.
    ppm_writeppm(o.f, pm_array<pixel>{{{1, 2, 3}}, {{4, 5, 6}}}, 1, 2, 6, false);
    EXPECT_EQ(o.str(), B("\xff\xc0\xa5"
                         "101\nP6\n1 2\n6\n\1\2\3\4\5\6"));
}

// Rows of every width around the block sizes of the bulk conversions (16 and
// 32 samples, the writers' blocks of 8192 bytes), at one and two bytes a
// sample: the written bytes are the model's, and reading them back (and
// promoting them) gives the samples again.
TEST(RowWidths, BulkConversionsKeepEverySampleAtEveryWidth) {
    std::vector<int> widths;
    for (int w = 1; w <= 70; ++w) widths.push_back(w);
    // The larger widths sit around 8192 bytes for each sample size: 2730 pixels are 8190 bytes and
    // 2731 are 8193, and 4096 two-byte samples are exactly 8192.
    for (int w : {2730, 2731, 2732, 4095, 4096, 4097, 8191, 8192, 8193}) widths.push_back(w);
    uint32_t seed = 12345;
    // The comma makes one step: the state is advanced first, and its upper bits are returned, the
    // lower ones being less random.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (int maxval : {1, 200, 255, 256, 65535}) {
        for (int cols : widths) {
            const auto mv = static_cast<gray>(maxval);
            std::vector<gray> grays(static_cast<size_t>(cols));
            std::vector<pixel> pixels(static_cast<size_t>(cols));
            std::vector<bit> bits(static_cast<size_t>(cols));
            for (int i = 0; i < cols; ++i) {
                // Gives values from 0 to maxval inclusive; the 1 is added in a wider type, where
                // 65535 + 1 does not wrap to 0 and turn the remainder into a division by zero.
                const auto s = [&] {
                    return static_cast<gray>(next() % (static_cast<uint32_t>(maxval) + 1));
                };
                grays[static_cast<size_t>(i)] = s();
                pixels[static_cast<size_t>(i)] = pixel{s(), s(), s()};
                bits[static_cast<size_t>(i)] = static_cast<bit>(next() & 1);
            }
            // The models are built a sample at a time with no use of the library, so they can
            // judge its bulk conversions. The bitmap's starts as zero bytes, rounded up, and only
            // set bits are added, which leaves the pad bits 0.
            std::string gmodel, pmodel, bmodel(static_cast<size_t>((cols + 7) / 8), '\0');
            auto put = [&](std::string& out, gray v) {
                // Above 255 the high byte goes first, and at 255 or less it is left out, which is
                // the raw format's rule.
                if (maxval > 255) out += static_cast<char>(v >> 8);
                out += static_cast<char>(v & 0xff);
            };
            for (int i = 0; i < cols; ++i) {
                const auto u = static_cast<size_t>(i);
                put(gmodel, grays[u]);
                for (gray v : {pixels[u].r, pixels[u].g, pixels[u].b}) put(pmodel, v);
                if (bits[u]) bmodel[u / 8] = static_cast<char>(bmodel[u / 8] | (0x80 >> (i % 8)));
            }
            OutFile og, op, ob;
            pgm_writepgmrow(og.f, grays, cols, mv, false);
            ppm_writeppmrow(op.f, pixels, cols, mv, false);
            pbm_writepbmrow(ob.f, bits, cols, false);
            ASSERT_EQ(og.str(), gmodel) << "pgm cols " << cols << " maxval " << maxval;
            ASSERT_EQ(op.str(), pmodel) << "ppm cols " << cols << " maxval " << maxval;
            ASSERT_EQ(ob.str(), bmodel) << "pbm cols " << cols;

            // Filled with 7, a value the writer's test at maxval 1 cannot produce, so samples the
            // reader failed to store stand out there. The rows are read from the model and not
            // from the written bytes, so reader and writer are judged apart.
            std::vector<gray> gback(static_cast<size_t>(cols), 7);
            std::vector<pixel> pback(static_cast<size_t>(cols)), promoted(static_cast<size_t>(cols));
            // The graymap model is opened twice, since one stream is read as a graymap and the
            // other is promoted to pixels. The row readers are called without a header: format,
            // width and maxval come from the arguments.
            MemFile mg(gmodel), mp(pmodel), mgp(gmodel);
            pgm_readpgmrow(mg.f, gback, cols, mv, RPGM_FORMAT);
            ppm_readppmrow(mp.f, pback, cols, mv, RPPM_FORMAT);
            ppm_readppmrow(mgp.f, promoted, cols, mv, RPGM_FORMAT);
            ASSERT_EQ(gback, grays) << "pgm cols " << cols << " maxval " << maxval;
            ASSERT_EQ(pback, pixels) << "ppm cols " << cols << " maxval " << maxval;
            for (int i = 0; i < cols; ++i) {
                const gray g = grays[static_cast<size_t>(i)];
                ASSERT_EQ(promoted[static_cast<size_t>(i)], (pixel{g, g, g}))
                    << "cols " << cols << " at " << i;
            }
            // Bitmaps promoted to graymaps and pixmaps: white is maxval.
            std::vector<gray> bgray(static_cast<size_t>(cols));
            std::vector<pixel> bpixel(static_cast<size_t>(cols));
            MemFile mb(bmodel), mbp(bmodel);
            // For a bitmap the maxval argument is the value white gets, so it is passed on here
            // although the file holds none. A set bit is black and becomes 0.
            pgm_readpgmrow(mb.f, bgray, cols, mv, RPBM_FORMAT);
            ppm_readppmrow(mbp.f, bpixel, cols, mv, RPBM_FORMAT);
            for (int i = 0; i < cols; ++i) {
                const gray want = bits[static_cast<size_t>(i)] == PBM_WHITE ? mv : 0;
                ASSERT_EQ(bgray[static_cast<size_t>(i)], want) << "cols " << cols << " at " << i;
                ASSERT_EQ(bpixel[static_cast<size_t>(i)], (pixel{want, want, want})) << "cols " << cols;
            }
        }
    }
}

TEST(Calls, ColormapForWriterReports) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a process without -quiet
    EXPECT_EXIT(([] {
                    std::string a0 = "writer";
                    char* argv[] = {a0.data(), nullptr};
                    int argc = 1;
                    pm_init(&argc, argv);
                    const pm_array<pixel> pixels = {{{1, 2, 3}, {4, 5, 6}, {1, 2, 3}}};
                    // The pixels are one row of three with two colours, the first appearing again
                    // at the end, so the indices are 0, 1, 0. The call unwraps the optional,
                    // reports its progress and the number of colours, and hands back the image.
                    const colorindex_image image =
                        ppm_colormap_for_writer(ppm_computecolorindex(pixels, 3, 1, 256));
                    const bool ok = image.colormap.size() == 2 &&
                                    std::vector<unsigned char>(image.row(0).begin(), image.row(0).end()) ==
                                        std::vector<unsigned char>{0, 1, 0};
                    std::exit(ok ? 0 : 2);
                }()),
                testing::ExitedWithCode(0), "^writer: computing colormap...\nwriter: 2 colors found\n$");
    EXPECT_EXIT(([] {
                    std::string a0 = "writer", a1 = "-quiet";
                    char* argv[] = {a0.data(), a1.data(), nullptr};
                    int argc = 2;
                    pm_init(&argc, argv);
                    // An empty optional is what the indexers return beyond the limit. It ends the
                    // program with advice for the user, and since this is an error, -quiet does
                    // not hold it back.
                    ppm_colormap_for_writer(std::nullopt);
                    std::exit(0);
                }()),
                testing::ExitedWithCode(1), "^writer: too many colors - try doing a 'colorcut 256'\n$");
    GTEST_FLAG_SET(death_test_style, "fast");
}

// Reading an image as its colour-index image gives what indexing the whole
// image gives, for pixmaps and promoted maps at both depths; beyond the
// limit nullopt, but only once every row is read, so a truncated file is
// still reported as truncated.
TEST(Calls, ReadColorIndexIsTheIndexOfTheWholeImage) {
    // Six pixels of three colours in two rows; the second image has one 16-bit colour twice, with
    // samples above 255, and the third is a plain graymap to be promoted. Together they take the
    // byte path, the two-byte path and the promotion.
    const std::string palette = "P6\n3 2\n255\n" + B("\1\2\3\4\5\6\1\2\3\7\7\7\1\2\3\4\5\6");
    const std::string deep = "P6\n2 1\n65535\n" + B("\1\0\0\2\0\3\1\0\0\2\0\3");
    const std::string gray = "P2\n2 2\n9\n0 9 9 4\n";
    for (const std::string& bytes : {palette, deep, gray}) {
        int cols, rows;
        pixval maxval;
        MemFile whole(bytes);
        const pm_array<pixel> pixels = ppm_readppm(whole.f, &cols, &rows, &maxval);
        const auto want = ppm_computecolorindex(pixels, cols, rows, 256);
        ASSERT_TRUE(want);
        MemFile streamed(bytes);
        int c2, r2;
        pixval m2;
        // Reads and indexes in one go, without the whole image in pixels, and must also report the
        // size and maxval the way the image reader does.
        const auto got = ppm_readcolorindex(streamed.f, &c2, &r2, &m2, 256);
        ASSERT_TRUE(got) << bytes;
        EXPECT_EQ(std::tie(c2, r2, m2), std::tie(cols, rows, maxval));
        EXPECT_EQ(got->indices, want->indices);
        ASSERT_EQ(got->colormap.size(), want->colormap.size());
        for (size_t i = 0; i < want->colormap.size(); ++i) {
            EXPECT_EQ(got->colormap[i].color, want->colormap[i].color);
            EXPECT_EQ(got->colormap[i].value, want->colormap[i].value);
        }
        EXPECT_EQ(got->cols, cols);
        EXPECT_EQ(got->rows, rows);
    }
    MemFile three(palette);
    int cols, rows;
    pixval maxval;
    // The image has three colours and the limit is 2. The third colour turns up in the second row,
    // and the reader goes on to the end of the raster before it gives the empty result; the next
    // read then finds the end of the file.
    EXPECT_FALSE(ppm_readcolorindex(three.f, &cols, &rows, &maxval, 2));
    EXPECT_EQ(std::fgetc(three.f), EOF);  // every row was read
    EXPECT_EXIT(([&] {
                    // One byte is missing from the last pixel, and the limit of 1 is passed at the
                    // second pixel already. The error about the missing data must still come.
                    MemFile cut(palette.substr(0, palette.size() - 1));
                    ppm_readcolorindex(cut.f, &cols, &rows, &maxval, 1);
                    std::exit(0);
                }()),
                testing::ExitedWithCode(1), "EOF / read error reading the image raster");
}

// Byte images of many colours, the extreme values among them, scattered at
// random (so colours collide in any table): the same index image as the
// whole image's, and the colour limit found at the same colour.
TEST(Calls, ReadColorIndexOfManyColours) {
    uint32_t state = 7;
    const auto next = [&] { return state = state * 1103515245u + 12345u; };
    // Four fixed colours lead the list, and random 24-bit ones fill it to 257. The counts checked
    // below require the entries to be distinct; the fixed start of the generator makes the list
    // the same in each run.
    std::vector<uint32_t> colours = {0, 0xffffff, 0xfefefe, 0x010000};
    while (colours.size() < 257) colours.push_back(next() >> 8);
    for (const size_t n : {size_t{2}, size_t{256}, size_t{257}}) {
        const int cols = 61, rows = 37;
        std::string bytes = "P6\n61 37\n255\n";
        for (int i = 0; i < cols * rows; ++i) {
            // The first n pixels use each colour once, so all n are sure to occur, and the
            // remaining ones are drawn at random. With 61 x 37 = 2257 pixels there is room for
            // this at every n tried. At n = 257 the limit of 256 is passed at pixel 256.
            const uint32_t c = colours[i < static_cast<int>(n) ? static_cast<size_t>(i) : (next() >> 4) % n];
            bytes += {static_cast<char>(c >> 16), static_cast<char>(c >> 8), static_cast<char>(c)};
        }
        int c1, r1, c2, r2;
        pixval m1, m2;
        MemFile whole(bytes), streamed(bytes);
        const auto want = ppm_computecolorindex(ppm_readppm(whole.f, &c1, &r1, &m1), cols, rows, 256);
        const auto got = ppm_readcolorindex(streamed.f, &c2, &r2, &m2, 256);
        // Both ways of indexing must agree on whether the image fits. Beyond the limit neither has
        // a result, so the comparisons after this are skipped.
        ASSERT_EQ(got.has_value(), n <= 256);
        ASSERT_EQ(want.has_value(), n <= 256);
        if (!got) continue;
        EXPECT_EQ(got->indices, want->indices);
        ASSERT_EQ(got->colormap.size(), n);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(got->colormap[i].color, want->colormap[i].color);
            EXPECT_EQ(got->colormap[i].value, want->colormap[i].value);
        }
    }
}

// ---- rows through the stream's buffer ----------------------------------------------

// Raw 8-bit rows are widened out of the stream's buffer and narrowed into it;
// rows longer than the buffer go around it. Whatever the stream's buffering,
// every byte arrives in order and nothing is read past the image.
TEST(StreamBuffers, RowsCrossEveryBufferSizeAndMode) {
    // Sizes of 1 and 7 bytes are less than most rows and not multiples of a pixel, so pixels are
    // split between fills. The widest row, 3000 pixels or 9000 bytes, is longer than any of the
    // buffers.
    struct Mode {
        const char* what;
        int mode;
        size_t size;
    } modes[] = {{"1 byte", _IOFBF, 1},        {"7 bytes", _IOFBF, 7},    {"64 bytes", _IOFBF, 64},
                 {"4096 bytes", _IOFBF, 4096}, {"unbuffered", _IONBF, 0}, {"line buffered", _IOLBF, 64}};
    uint32_t seed = 99;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (const Mode& m : modes) {
        for (int maxval : {200, 255}) {
            for (int cols : {1, 5, 100, 3000}) {
                const int rows = 5;
                const auto mv = static_cast<gray>(maxval);
                std::string image = "P6\n" + std::to_string(cols) + " " + std::to_string(rows) + "\n" +
                                    std::to_string(maxval) + "\n";
                const size_t header = image.size();
                for (size_t i = 0; i < 3u * static_cast<size_t>(cols * rows); ++i)
                    image += static_cast<char>(next() % static_cast<uint32_t>(maxval + 1));
                // The trailing word stands for whatever follows an image on a stream. It shows
                // whether the row reader took more from the stream than the raster.
                image += "after";
                const std::string where = std::string(m.what) + " cols " + std::to_string(cols) + " maxval " +
                                          std::to_string(maxval);

                // One byte is added so that the vectors have storage even for the unbuffered
                // mode's size of 0. They are declared before the streams are opened and live until
                // after these are closed, as setvbuf requires of a buffer it is given.
                std::vector<char> inbuf(m.size + 1), outbuf(m.size + 1);
                const std::string path = testing::TempDir() + "/pm_stream_buffers.ppm";
                {
                    FILE* f = std::fopen(path.c_str(), "wb");
                    ASSERT_TRUE(f);
                    ASSERT_EQ(std::fwrite(image.data(), 1, image.size(), f), image.size());
                    ASSERT_EQ(std::fclose(f), 0);
                }
                FILE* in = std::fopen(path.c_str(), "rb");
                FILE* out = std::tmpfile();
                ASSERT_TRUE(in && out);
                // setvbuf has to come before any other operation on the stream, so the mode is set
                // right after opening and before the header is read.
                std::setvbuf(in, m.mode == _IONBF ? nullptr : inbuf.data(), m.mode, m.size);
                std::setvbuf(out, m.mode == _IONBF ? nullptr : outbuf.data(), m.mode, m.size);

                int c, r, format;
                pixval got_maxval;
                ppm_readppminit(in, &c, &r, &got_maxval, &format);
                ppm_writeppminit(out, c, r, got_maxval, false);
                std::vector<pixel> row(static_cast<size_t>(cols));
                for (int y = 0; y < rows; ++y) {
                    // Reading a byte and pushing it back changes nothing for the caller, but it
                    // leaves the stream in the state that follows an ungetc, in the middle of the
                    // raster. A reader that takes rows out of the buffer directly has to give that
                    // byte its place.
                    if (y == 2) std::ungetc(std::getc(in), in);  // a byte pushed back
                    ppm_readppmrow(in, row, cols, mv, format);
                    ppm_writeppmrow(out, row, cols, mv, false);
                }
                std::string rest(5, '\0');
                ASSERT_EQ(std::fread(rest.data(), 1, 5, in), 5u) << where;
                EXPECT_EQ(rest, "after") << where;
                // Written with an ordinary call after the rows, so that a writer which filled the
                // buffer itself and left its position wrong would put this text in the wrong
                // place.
                std::fputs("after", out);
                std::fflush(out);
                // One byte longer than the image, so that surplus output is read as well and makes
                // the comparison fail; the resize then cuts the string to what was really read.
                std::string copy(image.size() + 1, '\0');
                std::rewind(out);
                copy.resize(std::fread(copy.data(), 1, copy.size(), out));
                EXPECT_EQ(copy.substr(0, header), image.substr(0, header)) << where;
                ASSERT_EQ(copy, image) << where;
                std::fclose(in);
                std::fclose(out);
                std::remove(path.c_str());
            }
        }
    }
}

// A truncated row is reported as truncated even when a sample above maxval
// came before the end, and otherwise the first sample above maxval is named,
// however the row was split between buffer fills.
TEST(StreamBuffers, ErrorsAreTheWholeRowsWhateverTheBuffer) {
    // The first row has five of its ten samples, one of them 255, and counts as truncated. The
    // others are complete: in the second the ninth sample, 255, comes before 201 and is named, and
    // in the third 201 comes first although 255 is the larger.
    struct Case {
        std::string bytes;
        const char* message;
    } cases[] = {
        {B("P5\n10 1\n200\n\1\2\3\377\5"), "EOF / read error reading the image raster"},
        {B("P5\n10 1\n200\n\1\2\3\4\5\6\7\10\377\311"), "sample value 255 is greater than maxval 200"},
        {B("P5\n10 1\n200\n\311\2\3\4\5\6\7\10\377\0"), "sample value 201 is greater than maxval 200"},
    };
    // With buffers of 1 and 3 bytes the offending sample and the end of the data are in different
    // fills. The result must not depend on that, so the same messages are expected for each size.
    for (size_t size : {1, 3, 4096}) {
        for (const auto& c : cases) {
            EXPECT_EXIT(([&] {
                            // A pipe: the bytes arrive as written, the
                            // buffer takes them `size` at a time.
                            int fds[2];
                            // The case's few bytes fit in the pipe's own buffer, so they can be
                            // written before anything reads them. Status 2 separates a failed
                            // set-up from the refusal expected.
                            if (pipe(fds) != 0) std::exit(2);
                            if (write(fds[1], c.bytes.data(), c.bytes.size()) < 0) std::exit(2);
                            // The writing end must be closed, as the reader sees the end of the
                            // data only when no writer is left; otherwise a truncated row would
                            // wait for ever.
                            close(fds[1]);
                            FILE* f = fdopen(fds[0], "rb");
                            static std::vector<char> buf;
                            buf.resize(size);
                            std::setvbuf(f, buf.data(), _IOFBF, size);
                            int cols, rows, format;
                            gray maxval;
                            pgm_readpgminit(f, &cols, &rows, &maxval, &format);
                            std::vector<gray> row(10);
                            pgm_readpgmrow(f, row, cols, maxval, format);
                            std::exit(0);
                        }()),
                        testing::ExitedWithCode(1), c.message)
                << "buffer " << size << ": " << c.message;
        }
    }
}

// ---- processor paths ----------------------------------------------------------------

namespace {

// Runs `body` at every level of the processor path this machine has, the
// scalar reference first, and leaves the level as it found it.
template <class Body>
void at_every_level(Body body) {
    // The level is a setting of the whole process, so it is saved here and put back after the
    // loop. A fatal assertion in the body returns from the body only, so the restoring line is
    // still reached. The loop relies on the levels being numbered from scalar upwards without
    // gaps.
    const pm_simd::level before = pm_simd::current();
    for (int l = 0; l <= static_cast<int>(pm_simd::processor_level()); ++l) {
        const pm_simd::level level = pm_simd::set(static_cast<pm_simd::level>(l));
        // Adds the level's name to any failure reported by the body, which itself does not know at
        // which level it runs.
        SCOPED_TRACE(pm_simd::name(level));
        body();
    }
    pm_simd::set(before);
}

// Widths around every block of the vector routines (16 and 32 samples, 2 and
// 4 packed bytes, their multiples), a row longer than a write block, and
// offsets that start a row anywhere within a vector's alignment.
std::vector<size_t> block_widths() {
    std::vector<size_t> widths;
    for (size_t w = 1; w <= 70; ++w) widths.push_back(w);
    // One less, the same and one more than each block size: the cases with a tail nearly as long
    // as a block, no tail, and a tail of one.
    for (size_t block : {96, 128, 256, 512, 4096, 8192})
        for (size_t w : {block - 1, block, block + 1}) widths.push_back(w);
    return widths;
}
// Counted in samples and not bytes, so the shift in memory depends on the element type of the row
// under test.
constexpr size_t kRowOffsets[] = {0, 1, 7, 15};

}  // namespace

TEST(ProcessorPaths, LevelsAreTheProcessorsOwnOrLower) {
    const pm_simd::level before = pm_simd::current();
    EXPECT_LE(before, pm_simd::processor_level());
    // set returns the level that is now in force. Asking for more than the processor has gives the
    // processor's own level and no failure, so avx2 serves as a request for the highest one.
    EXPECT_EQ(pm_simd::set(pm_simd::level::scalar), pm_simd::level::scalar);
    EXPECT_EQ(pm_simd::current(), pm_simd::level::scalar);
    EXPECT_EQ(pm_simd::set(pm_simd::level::avx2), pm_simd::processor_level());
    EXPECT_EQ(pm_simd::current(), pm_simd::processor_level());
#if defined(__x86_64__)
    EXPECT_GE(pm_simd::processor_level(), pm_simd::level::sse2);  // the baseline
#endif
    EXPECT_STREQ(pm_simd::name(pm_simd::level::scalar), "scalar");
    EXPECT_STREQ(pm_simd::name(pm_simd::level::sse2), "sse2");
    EXPECT_STREQ(pm_simd::name(pm_simd::level::avx2), "avx2");
    pm_simd::set(before);
}

// Each of the library's vector routines, through the calls that use it, at
// every level against the model of what the scalar reference does: rows of
// every block width at every alignment, samples of any value (above maxval
// too, which the writers take as they are and give their low byte), bits of
// any byte value (every non-zero one black).
TEST(ProcessorPaths, EveryRowRoutineGivesTheScalarResultAtEveryLevel) {
    uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    struct Case {
        // Running one case gives the library's bytes and the model's as a pair, so that the loop
        // at the end can treat every routine alike. Rows that hold samples are first turned into
        // bytes by big_endian for this.
        const char* routine;
        // The routine's output and its model for a row of `cols` samples
        // starting `offset` samples into its storage.
        std::function<std::pair<std::string, std::string>(size_t cols, size_t offset)> run;
    };
    // Gives n random samples below the bound. Passing 65536 covers the whole range of a sample,
    // far above the maxval of 255 that some cases then write with.
    auto samples = [&](size_t n, uint32_t below) {
        std::vector<gray> s(n);
        for (gray& v : s) v = static_cast<gray>(next() % below);
        return s;
    };
    // Samples as raw two-byte ones, and raw bytes as such samples.
    auto big_endian = [](std::span<const gray> s) {
        std::string b;
        for (gray v : s) b += {static_cast<char>(v >> 8), static_cast<char>(v)};
        return b;
    };
    // Puts a zero byte before each raw byte, the big-endian form of the sample that byte must
    // become. It matches what big_endian gives for a correctly widened row.
    auto widened = [](const std::string& raw) {
        std::string b;
        for (char c : raw) b += {'\0', c};
        return b;
    };
    auto bytes = [&](size_t n) {
        std::string b(n, '\0');
        for (char& c : b) c = static_cast<char>(next());
        return b;
    };
    const std::vector<Case> cases = {
        {"8-bit gray rows written (narrowing)",
         [&](size_t cols, size_t offset) {
             // Extra samples are made in front and the row starts behind them, so that the vector
             // routine meets different alignments. The model starts at the same offset; a routine
             // that began at the front of the storage would differ.
             const std::vector<gray> s = samples(cols + offset, 65536);
             std::string want;
             for (size_t i = offset; i < s.size(); ++i) want += static_cast<char>(s[i] & 0xff);
             OutFile out;
             pgm_writepgmrow(out.f, std::span(s).subspan(offset), static_cast<int>(cols), 255, false);
             return std::pair(out.str(), want);
         }},
        {"8-bit pixel rows written (narrowing)",
         [&](size_t cols, size_t offset) {
             const std::vector<gray> s = samples(3 * (cols + offset), 300);
             std::vector<pixel> row(cols + offset);
             // Copies the samples over the pixels as raw memory. This needs a pixel to be three
             // samples in a row without padding, red first, and the reading case below views
             // pixels as samples on the same ground.
             std::memcpy(static_cast<void*>(row.data()), s.data(), s.size() * sizeof(gray));
             std::string want;
             for (size_t i = 3 * offset; i < s.size(); ++i) want += static_cast<char>(s[i] & 0xff);
             OutFile out;
             ppm_writeppmrow(out.f, std::span(row).subspan(offset), static_cast<int>(cols), 200, false);
             return std::pair(out.str(), want);
         }},
        {"samples to bytes (narrowing)",
         [&](size_t cols, size_t offset) {
             const std::vector<gray> s = samples(cols + offset, 65536);
             std::string want, got(cols, '\0');
             for (size_t i = offset; i < s.size(); ++i) want += static_cast<char>(s[i] & 0xff);
             pm_samples_to_bytes(std::span(s).subspan(offset),
                                 std::span(reinterpret_cast<unsigned char*>(got.data()), cols));
             return std::pair(got, want);
         }},
        {"bytes to samples (widening)",
         [&](size_t cols, size_t offset) {
             const std::string raw = bytes(cols);
             // The 7 fills the row beforehand, so a sample that the routine skips keeps it and is
             // likely to differ from the model.
             std::vector<gray> row(cols + offset, 7);
             pm_bytes_to_samples(std::span(reinterpret_cast<const unsigned char*>(raw.data()), cols),
                                 std::span(row).subspan(offset));
             return std::pair(big_endian(std::span(row).subspan(offset)), widened(raw));
         }},
        {"16-bit gray rows written (reordering)",
         [&](size_t cols, size_t offset) {
             const std::vector<gray> s = samples(cols + offset, 65536);
             OutFile out;
             // No value is out of range at maxval 65535, so this case is purely about the order of
             // the two bytes.
             pgm_writepgmrow(out.f, std::span(s).subspan(offset), static_cast<int>(cols), 65535, false);
             return std::pair(out.str(), big_endian(std::span(s).subspan(offset)));
         }},
        {"8-bit rows read (widening)",
         [&](size_t cols, size_t offset) {
             const std::string raw = bytes(cols);
             std::vector<gray> row(cols + offset, 7);
             MemFile in(raw);
             pgm_readpgmrow(in.f, std::span(row).subspan(offset), static_cast<int>(cols), 255, RPGM_FORMAT);
             return std::pair(big_endian(std::span(row).subspan(offset)), widened(raw));
         }},
        {"8-bit pixel rows read (widening)",
         [&](size_t cols, size_t offset) {
             const std::string raw = bytes(3 * cols);
             std::vector<pixel> row(cols + offset);
             MemFile in(raw);
             ppm_readppmrow(in.f, std::span(row).subspan(offset), static_cast<int>(cols), 255, RPPM_FORMAT);
             // Three samples for each pixel, beginning offset pixels into the row; the raw bytes
             // hold just the cols pixels without the offset.
             return std::pair(big_endian({reinterpret_cast<const gray*>(row.data() + offset), 3 * cols}),
                              widened(raw));
         }},
        {"16-bit rows read (reordering)",
         [&](size_t cols, size_t offset) {
             const std::string raw = bytes(2 * cols);
             std::vector<gray> row(cols + offset);
             MemFile in(raw);
             pgm_readpgmrow(in.f, std::span(row).subspan(offset), static_cast<int>(cols), 65535, RPGM_FORMAT);
             return std::pair(big_endian(std::span(row).subspan(offset)), raw);
         }},
        {"bitmap rows read (unpacking)",
         [&](size_t cols, size_t offset) {
             const std::string raw = bytes((cols + 7) / 8);
             // The 9 is neither of the two values a bit can have after reading, so an element left
             // untouched cannot pass for a good one.
             std::vector<bit> row(cols + offset, 9);
             MemFile in(raw);
             pbm_readpbmrow(in.f, std::span(row).subspan(offset), static_cast<int>(cols), RPBM_FORMAT);
             std::string got, want;
             for (size_t i = offset; i < row.size(); ++i) got += static_cast<char>(row[i]);
             for (size_t i = 0; i < cols; ++i) want += static_cast<char>((raw[i / 8] >> (7 - i % 8)) & 1);
             return std::pair(got, want);
         }},
        {"bitmap rows written (packing)",
         [&](size_t cols, size_t offset) {
             std::vector<bit> row(cols + offset);
             // Mostly 0 and 1, and any other byte value now and then.
             for (bit& b : row) b = static_cast<bit>(next() % 5 == 0 ? next() : next() & 1);
             // Any non-zero element counts as black, so the test is for truth and not for the
             // value 1: 2 or 0x80 must set the bit just as 1 does. Rounding up and starting from
             // zero bytes leaves the pad bits clear.
             std::string want((cols + 7) / 8, '\0');
             for (size_t i = 0; i < cols; ++i)
                 if (row[offset + i]) want[i / 8] = static_cast<char>(want[i / 8] | (0x80 >> (i % 8)));
             OutFile out;
             pbm_writepbmrow(out.f, std::span<const bit>(row).subspan(offset), static_cast<int>(cols), false);
             return std::pair(out.str(), want);
         }},
        {"colour lookup",
         [&](size_t cols, size_t) {
             // Green is the running number, at most 8192 here, so it fits a sample without
             // repeating. The absent colour differs from a present one only in the lowest bit of
             // blue, which a comparison of just part of the key would miss.
             colorhist_vector hist;
             for (size_t i = 0; i < cols; ++i)
                 hist.push_back(
                     {pixel{static_cast<pixval>(next()), static_cast<pixval>(i), static_cast<pixval>(next())},
                      1});
             const colorhash_table table = ppm_colorhisttocolorhash(hist, static_cast<int>(cols));
             std::string got, want;
             for (size_t i = 0; i < cols; ++i) {
                 const pixel absent{hist[i].color.r, hist[i].color.g,
                                    static_cast<pixval>(hist[i].color.b ^ 1)};
                 got += std::to_string(ppm_lookupcolor(table, hist[i].color)) + "," +
                        std::to_string(ppm_lookupcolor(table, absent)) + " ";
                 // Every green differs, so the colours are distinct and the
                 // ones a blue bit away absent.
                 want += std::to_string(i) + ",-1 ";
             }
             return std::pair(got, want);
         }},
    };
    // The random numbers run on from one case to the next, so each level sees different rows. That
    // is why a result is compared with its model and not with the result of another level.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.routine);
        at_every_level([&] {
            for (size_t cols : block_widths())
                for (size_t offset : kRowOffsets) {
                    const auto [got, want] = c.run(cols, offset);
                    // The strings are compared inside the assertion so that a failure reports the
                    // width and offset and does not print thousands of raw bytes.
                    ASSERT_TRUE(got == want) << cols << " samples at offset " << offset;
                }
        });
    }
}

// A caller's row with samples above maxval is written as the scalar path
// writes it at every level: each sample's low byte (64 samples of 300 at
// maxval 255 are 64 bytes of 44), where whole blocks once came out as 255.
TEST(ProcessorPaths, SamplesAboveMaxvalAreWrittenAsTheirLowByteAtEveryLevel) {
    at_every_level([] {
        // 300 is 0x12c, so its low byte is 0x2c; 511 gives 0xff and 256 gives 0x00. An instruction
        // that packs with saturation would give 255 for all three, so the routines have to mask
        // the samples before packing them.
        const std::vector<gray> grays(64, 300);
        const std::vector<pixel> pixels(64, pixel{300, 511, 256});
        OutFile g, p;
        pgm_writepgmrow(g.f, grays, 64, 255, false);
        ppm_writeppmrow(p.f, pixels, 64, 255, false);
        EXPECT_EQ(g.str(), std::string(64, '\x2c'));
        std::string rgb;
        // The length 3 is passed because the last byte of the pixel is NUL, which would otherwise
        // end the string after two bytes.
        for (int i = 0; i < 64; ++i) rgb += std::string("\x2c\xff\x00", 3);
        EXPECT_EQ(p.str(), rgb);
    });
}
