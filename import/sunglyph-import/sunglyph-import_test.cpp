// Tests of sunglyph-import: the header scan (keys in any order, ignored
// tokens, bad values, end of file, overlong tokens), the items and their
// separators, the rows built from them, and round trips through
// sunglyph-export.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support.h"

using pmtest::Image;
using pmtest::run;

namespace {

// Runs sunglyph-import on icon texts, most of them built by icon(), and compares its output byte
// for byte with bitmaps built by raw_pbm() or from random bits. Two tables cover accepted and
// refused inputs; the tests after them cover the command line, pictures passed through
// sunglyph-export first, and texts larger than one read block. The random data comes from fixed
// seeds or seeds derived from the size.
const std::string kWriterHeader16x2 =
    "/* Format_version=1, Width=16, Height=2, Depth=1, Valid_bits_per_item=16\n */\n";

std::string icon(const std::string& header_keys, const std::string& items) {
    return "/* " + header_keys + "\n */\n" + items + "\n";
}

// A raw PBM with the given packed row bytes.
std::string raw_pbm(int w, int h, std::initializer_list<int> packed) {
    // The caller supplies whole rows of (w + 7) / 8 bytes with the unused low bits zero: a row 20
    // pixels wide takes 3 bytes, the last one ending in four zero bits.
    std::string s = "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
    for (int b : packed) s.push_back(static_cast<char>(b));
    return s;
}

// Shared by both tables. In the error table `output` holds the message expected after the
// program's name, not a bitmap.
struct Case {
    const char* name;
    std::string input;
    std::string output;  // the PBM expected
};

TEST(SunglyphImport, ReadsPictures) {
    // Width 20 takes two items, or 4 bytes, per row, of which 3 are written and the last is masked
    // with 0xf0: 0x1234,0x5fff gives 12 34 50. Short items are filled with zeros on the left, so
    // 0xF becomes 00 0f.
    const std::vector<Case> cases = {
        {"the writer's header", kWriterHeader16x2 + "\t0x8000,0x0001\n", raw_pbm(16, 2, {0x80, 0, 0, 0x01})},
        {"width 20 ignores the low 12 bits of each row's second item",
         icon("Width=20, Height=2", "0xffff,0xffff,0x1234,0x5fff"),
         raw_pbm(20, 2, {0xff, 0xff, 0xf0, 0x12, 0x34, 0x50})},
        {"keys in another order over several lines",
         "/*\n\tHeight=1,\n Valid_bits_per_item=16\tDepth=1\nWidth=16 Format_version=1\n*/\n0xA5C3\n",
         raw_pbm(16, 1, {0xa5, 0xc3})},
        {"upper-case digits and short items", icon("Width=32,Height=1", "0xAB,\n\n 0xF"),
         raw_pbm(32, 1, {0x00, 0xab, 0x00, 0x0f})},
        {"white space and newlines after commas", icon("Width=16,Height=3", "0x1,  \n\t 0x2,\n0x3"),
         raw_pbm(16, 3, {0, 1, 0, 2, 0, 3})},
        {"text after the last item is ignored", icon("Width=16,Height=1", "0x8001 and more, 0xzz"),
         raw_pbm(16, 1, {0x80, 0x01})},
        {"other tokens and their numbers are ignored",
         "/* Format_version=1, Width=16, Height=1, Size=99, Depth=1 note 7 */ 0x4000",
         raw_pbm(16, 1, {0x40, 0})},
        {"a closing token before any key is an ordinary token",
         "/* comment */ /* Width=16, Height=1 */\n0x0100", raw_pbm(16, 1, {0x01, 0})},
        {"a later key replaces an earlier one", icon("Width=99, Width=16, Height=1", "0x0002"),
         raw_pbm(16, 1, {0, 0x02})},
        {"one pixel", icon("Width=1, Height=1", "0x8000"), raw_pbm(1, 1, {0x80})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run("sunglyph-import", {}, c.input);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.output);
        EXPECT_EQ(r.err, "");
    }
}

TEST(SunglyphImport, Errors) {
    // Far beyond the 64 characters a token may have; the message quotes only the first 20.
    const std::string token_too_long = std::string(10000, 'A');
    // In "Width =16" the blank ends the token, the number reader then meets '=' and finds no
    // number, so the width keeps its initial -1. An item takes at most four digits: 0x12345 is
    // read as 0x1234, and the 5 stands where a comma is required.
    const std::vector<Case> cases = {
        {"blank before '=' leaves the width unset", icon("Width =16, Height=1", "0x0000"),
         "invalid width: -1"},
        {"no width", icon("Height=1", "0x0000"), "invalid width: -1"},
        {"width 0", icon("Width=0, Height=1", "0x0000"), "invalid width: 0"},
        {"width checked before height", icon("Width=-4", "0x0000"), "invalid width: -4"},
        {"no height", icon("Width=16", "0x0000"), "invalid height: -1"},
        {"negative height", icon("Width=16, Height=-2", "0x0000"), "invalid height: -2"},
        {"depth 2 stops at once", "/* Depth=2 Width=oops", "invalid depth"},
        {"format version 2", icon("Format_version=2, Width=16, Height=1", "0x0000"),
         "invalid Format_version"},
        {"8 bits per item", icon("Valid_bits_per_item=8, Width=16, Height=1", "0x0000"),
         "invalid Valid_bits_per_item"},
        {"too few items", icon("Width=16, Height=3", "0x0000,0x0000"), "error 4 scanning bits item"},
        {"blank before a comma", icon("Width=16, Height=2", "0x0000 ,0x0000"), "error 4 scanning bits item"},
        {"item without digits", icon("Width=16, Height=1", "0x"), "error 4 scanning bits item"},
        {"item with upper-case X", icon("Width=16, Height=1", "0X12"), "error 4 scanning bits item"},
        {"five digits leave one for the next item", icon("Width=16, Height=2", "0x12345,0x0"),
         "error 4 scanning bits item"},
        {"no items", icon("Width=16, Height=1", ""), "error 4 scanning bits item"},
        {"huge size with few items", icon("Width=100000, Height=100000", "0x0000,0x1111"),
         "error 4 scanning bits item"},
        {"empty input", "", "EOF / read error reading Sun icon header"},
        {"end of file inside the header", "/* Width=16, Height=1",
         "EOF / read error reading Sun icon header"},
        {"end of file after a key", "/* Width=16, Height=1 ", "EOF / read error reading Sun icon header"},
        {"header never closed", "Width=16 Height=1 0x0000, 0x0000",
         "EOF / read error reading Sun icon header"},
        {"token longer than its buffer", "/* Width=16, Height=1, " + token_too_long + " */ 0x0000",
         "header token too long: \"AAAAAAAAAAAAAAAAAAAA...\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run("sunglyph-import", {}, c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "sunglyph-import: " + c.output + "\n");
        // Nothing may be written on failure, even when items run out late: the program reads them
        // all before it starts the bitmap.
        EXPECT_EQ(r.out, "");
    }
}

TEST(SunglyphImport, CommandLine) {
    pmtest::TempDir dir;
    std::string path = dir.write("icon", kWriterHeader16x2 + "\t0x8000,0x0001\n");
    auto named = run("sunglyph-import", {path}, "");
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, raw_pbm(16, 2, {0x80, 0, 0, 0x01}));
    // Here the same icon arrives on standard input, which "-" selects, and must give the same
    // picture as the named file.
    auto dash = run("sunglyph-import", {"-"}, pmtest::read_file(path));
    EXPECT_EQ(dash.out, named.out);

    auto usage = run("sunglyph-import", {path, path}, "");
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.err, "usage: sunglyph-import [iconfile]\n");
    EXPECT_EQ(usage.out, "");

    auto missing = run("sunglyph-import", {"/nonexistent/icon"}, "");
    EXPECT_EQ(missing.status, 1);
    // Only the path is looked for, so the test does not depend on the wording of the system's
    // error.
    EXPECT_NE(missing.err.find("/nonexistent/icon"), std::string::npos) << missing.err;
}

// The writer centres the picture in a width padded to a multiple of 16; the
// reader gives back the padded picture.
TEST(SunglyphImport, RoundTripThroughTheWriter) {
    // Widths that are multiples of 16 need no padding; the others do, from a single pixel up to
    // 70001, which takes 4376 items per row.
    const std::vector<std::pair<int, int>> sizes = {{16, 2}, {10, 3}, {13, 1},  {32, 5},
                                                    {1, 1},  {37, 9}, {64, 64}, {70001, 2}};
    for (auto [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        std::string noise =
            pmtest::random_bytes(static_cast<size_t>(w) * h, static_cast<uint32_t>(w * 31 + h));
        std::vector<int> bits;
        // The low bit of each random byte becomes one pixel.
        for (char c : noise) bits.push_back(static_cast<unsigned char>(c) & 1);
        Image img = pmtest::bitmap(w, h, bits);
        auto written = run("sunglyph-export", {}, pmtest::encode(img));
        ASSERT_EQ(written.status, 0) << written.err;
        auto read = run("sunglyph-import", {}, written.out);
        ASSERT_EQ(read.status, 0) << read.err;
        // Width 10 is padded to 16 with 3 columns on the left and 3 on the right. With an odd
        // remainder the right side gets one more: 13 leaves 3 spare columns, 1 left and 2 right.
        int padded = (w + 15) / 16 * 16, left = (padded - w) / 2;
        // Starts all white, so the margins are checked as well as the picture.
        std::vector<int> expected(static_cast<size_t>(padded) * h, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) expected[static_cast<size_t>(y) * padded + left + x] = img.at(x, y);
        EXPECT_EQ(pmtest::parse_or_fail(read.out), pmtest::bitmap(padded, h, expected));
    }
}

}  // namespace

namespace {

// The icon text is read in blocks of 64 KiB: an item, its "0x" or its
// digits fall on either side of a block's end as anywhere.
TEST(SunglyphImport, ItemsAcrossBlockEnds) {
    constexpr size_t block = 65536;
    // Each step moves the block's end one character further into the items. At 1 it splits the
    // first "0x", from 3 to 5 it falls among the digits, at 7 it follows the comma, and at 9 it
    // splits the second "0x".
    for (size_t pad = 0; pad < 10; ++pad) {
        // 16 x 2: the header, blanks placing the first item's start `pad`
        // characters before the block's end, then two items.
        const std::string header = icon("Width=16, Height=2", "");
        std::string text = header.substr(0, header.size() - 1);
        // White space is allowed before the first item, so the blanks shift it without changing
        // the picture. The header is far shorter than a block, which keeps this count from
        // wrapping below zero.
        text.append(block - pad - text.size(), ' ');
        text += "0x8001,\t0xa5\n";
        EXPECT_EQ(run("sunglyph-import", {}, text).out, raw_pbm(16, 2, {0x80, 0x01, 0x00, 0xa5})) << pad;
    }
    // A picture of many blocks' items comes out whole.
    std::string items, expect;
    // 512 columns are 32 items of 2 bytes, over 1000 rows. At up to 8 characters per item the text
    // comes to nearly four read blocks.
    const std::string bytes = pmtest::random_bytes(2 * 32 * 1000, 5);
    for (size_t i = 0; i < bytes.size(); i += 2) {
        char item[16];
        // %x drops leading zeros, so items of one to four digits occur: bytes 00 a5 are written as
        // 0xa5. The casts to unsigned char keep a negative char from setting the upper bits.
        std::snprintf(item, sizeof item, "%s0x%x", i ? ", " : "",
                      static_cast<unsigned>(static_cast<unsigned char>(bytes[i]) << 8 |
                                            static_cast<unsigned char>(bytes[i + 1])));
        items += item;
    }
    auto r = run("sunglyph-import", {}, icon("Width=512, Height=1000", items));
    EXPECT_EQ(r.status, 0) << r.err;
    // 512 is a multiple of 16, so no bits are masked or skipped and the random bytes must come
    // back unchanged.
    EXPECT_EQ(r.out, "P4\n512 1000\n" + bytes);
}

}  // namespace
