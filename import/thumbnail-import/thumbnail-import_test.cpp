// Tests of thumbnail-import: the colour expansion of every pixel byte (shared
// with thumbnail-tocolor), the header's markers and size line, truncated and
// hostile input, and the usage.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "support.h"

using pmtest::bytes;
using pmtest::long_comment_line;
using pmtest::run;
using pmtest::thumbnail;

namespace {

// Runs the built thumbnail-import program on thumbnails composed in memory and compares its exit
// status, output and error text with expected values. The expected picture comes from level tables
// written out by hand, so the test does not repeat the arithmetic of the programs it checks. One
// test also feeds the same input to thumbnail-tocolor, which ties the two readers to one set of
// samples. The others cover accepted and refused headers, truncated or oversized pictures, and
// arguments.
std::string all_bytes() {
    std::string s;
    for (int v = 0; v < 256; ++v) s.push_back(static_cast<char>(v));
    return s;
}

// The expansion of each colour field's levels.
constexpr int kLevels8[8] = {0, 36, 72, 109, 145, 182, 218, 255};
// Three steps divide 255 evenly, 85 each, so nothing is rounded here. The eight-level table holds
// truncated values: level 2 is 2 * 255 / 7 = 72.
constexpr int kLevels4[4] = {0, 85, 170, 255};

// Splits each byte into three bits of red, three of green and two of blue. For example 0x49 is 010
// 010 01, levels 2, 2 and 1, which gives 72, 72, 85. Iterating as unsigned char matters: with a
// signed char, bytes from 0x80 up would shift to negative table indexes.
pmtest::Image expected_pixmap(int width, int height, const std::string& bytes) {
    std::vector<int> samples;
    for (unsigned char v : bytes) {
        samples.push_back(kLevels8[v >> 5]);
        samples.push_back(kLevels8[(v >> 2) & 7]);
        samples.push_back(kLevels4[v & 3]);
    }
    return pmtest::pixmap(width, height, 255, samples);
}

// Both thumbnail readers give the same samples for every pixel byte.
TEST(ThumbnailImport, EveryPixelByteInBothReaders) {
    // 16 x 16 holds each of the 256 byte values once, in order, so byte v lies at column v % 16
    // and row v / 16.
    const std::string input = thumbnail("16 16 255", all_bytes());
    const pmtest::Image want = expected_pixmap(16, 16, all_bytes());

    auto lib = run("thumbnail-import", {}, input);
    // A failed run has to stop the test here, since substr(13) further down throws on output
    // shorter than 13 bytes.
    ASSERT_EQ(lib.status, 0) << lib.err;
    EXPECT_EQ(lib.err, "");
    EXPECT_EQ(lib.out.substr(0, 13), "P6\n16 16\n255\n");
    auto standalone = run("thumbnail-tocolor", {}, input);
    ASSERT_EQ(standalone.status, 0) << standalone.err;
    EXPECT_EQ(standalone.err, "");
    EXPECT_EQ(standalone.out.substr(0, 13), "P6\n16 16 255\n");

    EXPECT_EQ(pmtest::parse_or_fail(lib.out), want);
    EXPECT_EQ(pmtest::parse_or_fail(standalone.out), want);
    // The headers differ only in the separator before the maxval, a newline against a blank. Both
    // are 13 bytes long, so the same offset skips either one and leaves the samples.
    EXPECT_EQ(lib.out.substr(13), standalone.out.substr(13));

    // The named corner values.
    const std::vector<std::pair<int, std::vector<int>>> named = {
        {0xFF, {255, 255, 255}}, {0x00, {0, 0, 0}},   {0xE0, {255, 0, 0}},
        {0x1C, {0, 255, 0}},     {0x03, {0, 0, 255}}, {0x49, {72, 72, 85}},
    };
    for (const auto& [byte, rgb] : named) {
        SCOPED_TRACE(byte);
        // This checks the expected picture itself against colours spelled out by hand, so a
        // mistake in the level tables cannot go unnoticed. Byte 0xE0 (224), for instance, is
        // looked up at column 0, row 14.
        for (int c = 0; c < 3; ++c) EXPECT_EQ(want.at(byte % 16, byte / 16, c), rgb[static_cast<size_t>(c)]);
    }
}

TEST(ThumbnailImport, AcceptedHeaders) {
    // 4800 is 80 * 60, exactly one byte for each pixel of the size used in the cases.
    const std::string pixels(4800, '\x49');
    // The marker counts only at the start of a 255-character piece, so this line passes as a
    // comment as long as the marker falls elsewhere in a piece.
    const std::string long_comment = long_comment_line(300, "#BUILTIN and more");
    struct Case {
        const char* name;
        std::string input;
    };
    // The size line is read as three decimal numbers: scanning stops at the "x" of "255x9", and
    // leading zeros do not mean octal. Bytes after the last row are never read.
    const std::vector<Case> cases = {
        {"plain header", thumbnail("80 60 255", pixels)},
        {"text after the magic", "P7 332 #XVVERSION:Version 2.28\n#END_OF_COMMENTS\n80 60 255\n" + pixels},
        {"no comments", "P7 332\n#END_OF_COMMENTS\n80 60 255\n" + pixels},
        {"text after the end marker", "P7 332\n#END_OF_COMMENTS here\n80 60 255\n" + pixels},
        {"long comment line", thumbnail("80 60 255", pixels, long_comment)},
        {"marker not at line start", thumbnail("80 60 255", pixels, " #BUILTIN\n")},
        {"extra bytes after the pixels", thumbnail("80 60 255", pixels + "trailing junk")},
        {"blanks and signs in the size line", thumbnail("  +80\t60   255  ", pixels)},
        {"text after the maxval", thumbnail("80 60 255x9", pixels)},
        {"leading zeros", thumbnail("0080 060 000255", pixels)},
    };
    // One expected output serves all the cases, since they vary only the header's wording or what
    // follows the pixels.
    const std::string want = pmtest::encode(expected_pixmap(80, 60, pixels));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run("thumbnail-import", {}, c.input);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, want);
        EXPECT_EQ(r.err, "");
    }
}

TEST(ThumbnailImport, RefusedHeaders) {
    struct Case {
        const char* name;
        std::string input;
        const char* message;
    };
    // The order of the program's checks decides the message: magic, comments, three numbers that
    // fit an int, maxval, then positive sizes. So 2147483648 is a parsing error, while -2147483648
    // fits an int and fails only as a size.
    const std::vector<Case> cases = {
        {"empty input", "", "unexpected EOF"},
        {"wrong magic", "P7 331\n#END_OF_COMMENTS\n1 1 255\nx",
         "bad magic number - not a XV thumbnail picture"},
        {"portable map", pmtest::ppm(1, 1, 255, {1, 2, 3}), "bad magic number - not a XV thumbnail picture"},
        {"no end of comments", "P7 332\n#comment\n#another\n", "unexpected EOF"},
        {"builtin", thumbnail("1 1 255", "x", "#BUILTIN\n"), "cannot convert builtin XV thumbnail pictures"},
        {"builtin with text", thumbnail("1 1 255", "x", "#x\n#BUILTIN:folder\n"),
         "cannot convert builtin XV thumbnail pictures"},
        // Lines are read in pieces of 255 characters; each piece is judged
        // as a line of its own.
        {"builtin at the start of a line's second piece",
         thumbnail("1 1 255", "x", long_comment_line(254, "#BUILTIN")),
         "cannot convert builtin XV thumbnail pictures"},
        {"no size line", "P7 332\n#END_OF_COMMENTS\n", "unexpected EOF"},
        {"two numbers", thumbnail("80 60", ""), "error parsing dimension info"},
        {"junk size line", thumbnail("eighty 60 255", ""), "error parsing dimension info"},
        {"width beyond int", thumbnail("4294967297 1 255", "x"), "error parsing dimension info"},
        {"width one past int", thumbnail("2147483648 1 255", "x"), "error parsing dimension info"},
        {"width the least int", thumbnail("-2147483648 1 255", "x"),
         "invalid XV thumbnail size -2147483648 x 1: both must be positive"},
        {"maxval 127", thumbnail("80 60 127", std::string(4800, 'x')), "bogus XV thumbnail maxval"},
        {"width 0", thumbnail("0 60 255", ""), "invalid XV thumbnail size 0 x 60: both must be positive"},
        {"height 0", thumbnail("80 0 255", ""), "invalid XV thumbnail size 80 x 0: both must be positive"},
        {"negative width", thumbnail("-3 2 255", "xxxxxx"),
         "invalid XV thumbnail size -3 x 2: both must be positive"},
        {"negative height", thumbnail("3 -2 255", "xxxxxx"),
         "invalid XV thumbnail size 3 x -2: both must be positive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run("thumbnail-import", {}, c.input);
        EXPECT_EQ(r.status, 1);
        // The pixmap header is written only after the size line has passed its checks, so a
        // refused header leaves the output empty.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("thumbnail-import: ") + c.message + "\n");
    }
}

TEST(ThumbnailImport, TruncatedPixelsKeepTheRowsBefore) {
    // Three rows of two pixels, the last one byte short.
    auto r = run("thumbnail-import", {}, thumbnail("2 3 255", bytes({0xE0, 0x03, 0x1C, 0xFF, 0x00})));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "thumbnail-import: unexpected EOF\n");
    // The header still promises three rows, but only the two complete ones follow: red, blue,
    // green, white. The fifth byte, 0x00, belongs to the incomplete row and is not written.
    EXPECT_EQ(r.out, "P6\n2 3\n255\n" + bytes({255, 0, 0, 0, 0, 255, 0, 255, 0, 255, 255, 255}));
}

// The program runs with its address space held to 64 MiB, far less than one
// row of the picture that the input claims.
TEST(ThumbnailImport, HugeSizeLineOnTinyInputFailsInLittleMemory) {
    if (pmtest::sanitized) GTEST_SKIP() << "address space limit does not apply under the sanitizer";
    // The first two sizes fail while reading the first row, before the program allocates its row
    // of pixels. The last is refused by the size check, before any pixel is read.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"100000 100000 255", "unexpected EOF"},
        {"50000000 2 255", "unexpected EOF"},
        {"1 2147483647 255", "unexpected EOF"},
        {"2147483647 1 255", "image size 2147483647 x 1 is too large"},
    };
    for (const auto& [size, message] : cases) {
        SCOPED_TRACE(size);
        auto r = pmtest::run_limited(64, "thumbnail-import", {}, thumbnail(size, "abc"));
        // Output is not compared because it differs by case: at width 1 the three bytes "abc" are
        // three complete rows, written before the fourth read fails.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("thumbnail-import: ") + message + "\n");
    }
}

TEST(ThumbnailImport, FilesAndUsage) {
    pmtest::TempDir dir;
    const std::string input = thumbnail("2 1 255", "\xE0\x03");
    const std::string want = "P6\n2 1\n255\n" + bytes({255, 0, 0, 0, 0, 255});
    // Standard input is empty here, so the pixels can only come from the named file.
    auto named = run("thumbnail-import", {dir.write("pic.thumb", input)}, "");
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, want);
    auto dash = run("thumbnail-import", {"-"}, input);
    ASSERT_EQ(dash.status, 0) << dash.err;
    EXPECT_EQ(dash.out, want);

    auto missing = run("thumbnail-import", {dir.file("absent")}, "");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find(dir.file("absent")), std::string::npos) << missing.err;
    EXPECT_EQ(missing.out, "");

    // The argument count is checked before any file is opened, so it does not matter that "a" and
    // "b" need not exist.
    auto usage = run("thumbnail-import", {"a", "b"}, input);
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.err, "usage: thumbnail-import [xvminipic]\n");
    EXPECT_EQ(usage.out, "");
}

}  // namespace
