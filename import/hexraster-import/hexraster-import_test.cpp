// Tests for hexraster-import: PostScript image hex data of 1 to 8 bits per
// sample, with line breaks and other characters anywhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

using pmtest::Result;

// Inserts a line break after every `every` characters of the hex text.
std::string broken(const std::string& hex, size_t every) {
    std::string out;
    for (size_t i = 0; i < hex.size(); ++i) {
        out += hex[i];
        if ((i + 1) % every == 0) out += "\n";
    }
    return out;
}

TEST(HexrasterImport, DecodesEachSampleSize) {
    struct Case {
        const char* name;
        std::vector<std::string> size;  // width height bits
        std::string data;
        std::string out;
    };
    std::vector<Case> cases = {
        {"8 bits", {"2", "1", "8"}, "ff 00", pmtest::pgm(2, 1, 255, {255, 0})},
        // Each row of 10 one-bit samples takes two bytes; the last six bits
        // of the second byte are dropped.
        {"1 bit, rows on fresh bytes",
         {"10", "2", "1"},
         "A5FF 0F3F",
         pmtest::pgm(10, 2, 1, {1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0})},
        {"2 bits", {"5", "1", "2"}, "1bC0", pmtest::pgm(5, 1, 3, {0, 1, 2, 3, 3})},
        {"4 bits", {"3", "2", "4"}, "09af\n7e5d", pmtest::pgm(3, 2, 15, {0, 9, 10, 7, 14, 5})},
        {"mixed case, breaks between digits",
         {"4", "1", "8"},
         broken("aBcD0f1E", 3),
         pmtest::pgm(4, 1, 255, {0xab, 0xcd, 0x0f, 0x1e})},
        {"other characters skipped",
         {"3", "1", "8"},
         "<1g2-h3z4 x5;6>",
         pmtest::pgm(3, 1, 255, {0x12, 0x34, 0x56})},
        {"text after the digits of a size", {"2px", "1row", "8bit"}, "0102", pmtest::pgm(2, 1, 255, {1, 2})},
    };
    for (const Case& c : cases) {
        Result r = pmtest::run("hexraster-import", c.size, c.data);
        EXPECT_EQ(r.status, 0) << c.name << r.err;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
    }
}

TEST(HexrasterImport, ReadsANamedFile) {
    pmtest::TempDir dir;
    std::string hex;
    std::vector<int> expect;
    std::string bytes = pmtest::random_bytes(64 * 3, 4);
    const char* digits = "0123456789abcdef";
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
        expect.push_back(c);
    }
    Result r = pmtest::run("hexraster-import", {"64", "3", "8", dir.write("img.hex", broken(hex, 71))});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, pmtest::pgm(64, 3, 255, expect));
}

TEST(HexrasterImport, Errors) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string data;
        std::string out;
        std::string err;
    };
    const std::string usage = "usage: hexraster-import <width> <height> <bits/sample> [imagedata]\n";
    std::vector<Case> cases = {
        {"too few arguments", {"2", "2"}, "", "", usage},
        {"zero width", {"0", "2", "8"}, "00", "", usage},
        {"negative height", {"2", "-2", "8"}, "00", "", usage},
        {"no digits in bits", {"2", "2", "eight"}, "00", "", usage},
        {"too many arguments", {"2", "2", "8", "-", "x"}, "00", "", usage},
        {"16 bits",
         {"2", "2", "16"},
         "0000",
         "",
         "hexraster-import: bits/sample is too large - try reconfiguring with PGM_BIGGRAYS\n"},
        {"3 bits, after the header",
         {"2", "2", "3"},
         "ff",
         "P5\n2 2\n7\n",
         "hexraster-import: bitspersample of 3 not supported\n"},
        {"data ends early",
         {"3", "2", "8"},
         "010203 04",
         "P5\n3 2\n255\n\x01\x02\x03",
         "hexraster-import: EOF / read error\n"},
        {"data ends between digits",
         {"1", "1", "8"},
         "f",
         "P5\n1 1\n255\n",
         "hexraster-import: EOF / read error\n"},
        {"huge size on a little data",
         {"2000000000", "2000000000", "8"},
         "ab",
         "P5\n2000000000 2000000000\n255\n",
         "hexraster-import: EOF / read error\n"},
    };
    for (const Case& c : cases) {
        Result r = pmtest::run("hexraster-import", c.args, c.data);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

TEST(HexrasterImport, MissingFileIsReported) {
    pmtest::TempDir dir;
    Result r = pmtest::run("hexraster-import", {"1", "1", "8", dir.file("nothing.hex")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("nothing.hex"), std::string::npos) << r.err;
}

}  // namespace
