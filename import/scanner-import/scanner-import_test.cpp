// Tests for scanner-import: Gould scanner files built from one or several
// 512-byte header blocks and pixel bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support.h"

namespace {

using pmtest::Result;

// Builds scanner files in memory, runs scanner-import on them and compares exit status, output and
// messages exactly. A Gould left at its defaults describes a gray picture of 6 columns and 2 rows
// behind a single header block. A test changes the fields it is about, and header() turns them
// into bytes to which the test appends the pixels.
struct Gould {
    uint32_t rows16 = 2, bytes16 = 6, bits = 8, blocks = 1;
    uint32_t rows32 = 0, bytes32 = 0, colour_type = 0;

    std::string header() const {
        std::string h(512, '\x66');  // bytes not listed are not used
        // Stores the low `width` bytes of v, lowest first, the order in which the program reads
        // them: 300 is 0x012c and becomes 0x2c, 0x01.
        auto put = [&](size_t at, uint32_t v, int width) {
            for (int i = 0; i < width; ++i) h[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
        };
        put(2, rows16, 2);
        put(4, bytes16, 2);
        put(6, bits, 2);
        put(8, blocks, 2);
        put(12, rows32, 4);
        put(16, bytes32, 4);
        put(20, colour_type, 4);
        // Further blocks are filled with '1', '2' and so on, so a block mistaken for pixels would
        // show in the output. A count of 0 still yields the one block above.
        for (uint32_t b = 1; b < blocks; ++b) h += std::string(512, static_cast<char>('0' + b));
        return h;
    }
};

// The loop variable is unsigned so that random bytes from 128 up stay positive samples.
std::vector<int> gray_pixels(const std::string& data) {
    std::vector<int> v;
    for (unsigned char c : data) v.insert(v.end(), {c, c, c});
    return v;
}

// Fit for ASCII text only: where char is signed, bytes above 127 would come out negative.
std::vector<int> samples(const std::string& data) {
    return {data.begin(), data.end()};
}
TEST(ScannerImport, GrayAndColourScansOf300BytesPerLine) {
    // A line of 300 bytes needs both bytes of the 16-bit field. The same 600 bytes serve twice:
    // 300 gray columns, then 300 * 8 / 24 = 100 colour ones.
    std::string data = pmtest::random_bytes(300 * 2, 5);
    Gould gray;
    gray.bytes16 = 300;
    Result g = pmtest::run("scanner-import", {}, gray.header() + data);
    EXPECT_EQ(g.status, 0) << g.err;
    EXPECT_EQ(g.out, pmtest::ppm(300, 2, 255, gray_pixels(data)));

    Gould colour = gray;
    colour.bits = 24;
    Result c = pmtest::run("scanner-import", {}, colour.header() + data);
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.out, pmtest::ppm(100, 2, 255, pmtest::byte_samples(data)));
}

TEST(ScannerImport, SixteenBitScanRepeatsTheSecondByte) {
    Gould g;
    g.bits = 16;
    // 4 * 8 / 16 = 2 columns, so the four bytes make one row of two pixels.
    g.bytes16 = 4;
    g.rows16 = 1;
    Result r = pmtest::run("scanner-import", {}, g.header() + "\x01\x02\x03\x04");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, pmtest::ppm(2, 1, 255, {1, 2, 2, 3, 4, 4}));
}

TEST(ScannerImport, ZeroShortFieldsFallBackToTheLongForms) {
    std::string data = pmtest::random_bytes(7 * 300, 9);
    // Both short fields are zero, so 300 rows of 7 bytes can only come from the 32-bit fields.
    Gould g;
    g.rows16 = 0;
    g.rows32 = 300;
    g.bytes16 = 0;
    g.bytes32 = 7;
    g.rows16 = 0;
    Result r = pmtest::run("scanner-import", {}, g.header() + data);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, pmtest::ppm(7, 300, 255, gray_pixels(data)));
}

TEST(ScannerImport, HeaderBlocksBeforeThePixels) {
    // A count of 0 is read like 1, since the first block is always taken; 3 makes the program skip
    // 1024 filler bytes.
    for (uint32_t blocks : {0u, 1u, 3u}) {
        Gould g;
        g.blocks = blocks;
        std::string data = "abcdefghijkl";
        Result r = pmtest::run("scanner-import", {}, g.header() + data);
        EXPECT_EQ(r.status, 0) << blocks << r.err;
        EXPECT_EQ(r.out, pmtest::ppm(6, 2, 255, gray_pixels(data))) << blocks;
    }
}

// Below 8 bits per pixel the colour type gives the bytes per pixel; rows are
// read back to back, so spare bytes of a line start the next row.
TEST(ScannerImport, ColourTypeAndRowsReadBackToBack) {
    Gould g;
    g.bits = 4;
    g.bytes16 = 1;  // 8 / 4 = 2 columns
    g.rows16 = 2;
    // 4 / 8 is 0 bytes per pixel, so this 3 is used instead: 2 columns * 3 bytes * 2 rows take all
    // 12 letters, although the header claims one byte per line.
    g.colour_type = 3;
    std::string data = "ABCDEFGHIJKL";
    Result r = pmtest::run("scanner-import", {}, g.header() + data);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, pmtest::ppm(2, 2, 255, samples(data)));

    Gould odd;
    odd.bits = 24;
    odd.bytes16 = 5;  // 40 / 24 = 1 column, 3 of the 5 bytes
    odd.rows16 = 3;
    Result o = pmtest::run("scanner-import", {}, odd.header() + "abcdefghi");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, pmtest::ppm(1, 3, 255, samples("abcdefghi")));
}

TEST(ScannerImport, ReadsANamedFile) {
    pmtest::TempDir dir;
    Gould g;
    Result r = pmtest::run("scanner-import", {dir.write("scan.gould", g.header() + "012345678901")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, pmtest::ppm(6, 2, 255, gray_pixels("012345678901")));
}

TEST(ScannerImport, BadFilesFailWithAClearMessage) {
    struct Case {
        const char* name;
        std::string input;
        // What has already reached standard output when the program gives up; empty where the
        // check comes before the PPM header.
        std::string out;
        std::string err;
    };
    Gould base;
    Gould zero_bits = base;
    zero_bits.bits = 0;
    // Half a byte per pixel makes 6 * 8 / 4 = 12 columns, hence the width in the expected header.
    Gould no_type = base;
    no_type.bits = 4;
    // Three blocks are 1536 bytes, so the cut at 1500 falls inside the last one.
    Gould three = base;
    three.blocks = 3;
    // The width equals INT_MAX and passes the size check, so this case must fail on the missing
    // pixels instead.
    Gould huge = base;
    huge.rows16 = 0xffff;
    huge.bytes16 = 0;
    huge.bytes32 = 0x7fffffff;
    huge.bits = 8;
    Gould wide = base;
    wide.bytes16 = 0;
    wide.bytes32 = 0xffffffff;
    // In the stale buffer case 9 of 12 pixel bytes arrive: the first row comes out whole, and the
    // half-filled second one must not appear.
    std::vector<Case> cases = {
        {"empty", "", "", "cannot read gould header"},
        {"first block cut", base.header().substr(0, 511), "", "cannot read gould header"},
        {"further block cut", three.header().substr(0, 1500), "", "cannot read gould header(2nd)"},
        {"bits per pixel 0", zero_bits.header() + "abcdef", "", "invalid bits per pixel: 0"},
        {"colour type 0 below 8 bits", no_type.header() + "abcdef", "P6\n12 2\n255\n",
         "incorrect color type"},
        {"pixels end early (stale buffer)", base.header() + "abcdefghi",
         "P6\n6 2\n255\n" + std::string("aaabbbcccdddeeefff"), "EOF / read error"},
        {"no pixels at all", base.header(), "P6\n6 2\n255\n", "EOF / read error"},
        {"huge size claimed by a small file", huge.header() + "tiny", "P6\n2147483647 65535\n255\n",
         "EOF / read error"},
        {"width beyond the int range", wide.header() + "abc", "",
         "image of 4294967295 columns and 2 rows is too large"},
    };
    for (const Case& c : cases) {
        Result r = pmtest::run("scanner-import", {}, c.input);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, "scanner-import: " + c.err + "\n") << c.name;
    }
}

// Rows of width 0 cost no data: a header claiming billions of them is refused
// before any output instead of writing empty rows for minutes; a few are
// still an image.
TEST(ScannerImport, EmptyRowsSpin) {
    Gould huge;
    huge.bytes16 = 0;
    huge.rows16 = 0;
    // This equals INT_MAX, so the general size limit lets it through and only the rule for width 0
    // can refuse it.
    huge.rows32 = 0x7fffffff;
    Result r = pmtest::run("scanner-import", {}, huge.header());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "scanner-import: image of width 0 claims 2147483647 rows\n");

    // Accepted, and the output is the PPM header alone, because rows of width 0 add no bytes.
    Gould few = huge;
    few.rows32 = 65536;
    Result ok = pmtest::run("scanner-import", {}, few.header());
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "P6\n0 65536\n255\n");
}

TEST(ScannerImport, UsageForMoreThanOneArgument) {
    // Arguments are counted before a file is opened, so neither name has to exist.
    Result r = pmtest::run("scanner-import", {"a", "b"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: scanner-import [gouldfile]\n");
}

}  // namespace
