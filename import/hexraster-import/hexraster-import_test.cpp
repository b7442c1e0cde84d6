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
    // Breaks are counted in hex characters, not in output characters. An odd count parts the two
    // digits of some bytes: "aBcD0f1E" at 3 becomes "aBc", "D0f" and "1E".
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
    // Samples come from the high bits down. At 2 bits, 1b is 00 01 10 11, giving 0 1 2 3, and C0
    // adds one more 3 before the width of 5 is reached. At 4 bits a row of 3 takes two bytes, so
    // the low digits f of "af" and d of "5d" are dropped. Sizes are read by their leading digits,
    // as in "2px".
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
        // A successful conversion prints no messages, even when it skipped characters that are not
        // digits.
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
    // 71 is odd and does not divide the 128 digits of a row, so breaks fall inside rows and some
    // of them between the two digits of a byte.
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
    // The expected output shows how far each run gets. Bad arguments and a maxval above 255 fail
    // before the PGM header is written. Data errors come after it and keep the rows already
    // complete: 010203 is written, the lone 04 is not. A bit count of 3 gets its header with
    // maxval 7 and is refused after one data byte has been read. A single digit without its
    // partner makes no byte.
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

// The size and the bit count come from the command line: hostile values of
// them end cleanly, and a huge size claimed for a few digits costs no memory
// or time before the data runs out.
TEST(HexrasterImport, HostileArguments) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const std::string usage = "usage: hexraster-import <width> <height> <bits/sample> [imagedata]\n";
    const std::string eof = "hexraster-import: EOF / read error\n";
    const std::string too_large =
        "hexraster-import: bits/sample is too large - try reconfiguring with PGM_BIGGRAYS\n";
    // All cases get the same single data byte, ab. With a width of 1 at 8 bits it fills the first
    // row, which is written before the second row fails; a wider row is never completed. Numbers
    // past the int range are held at 2147483647. A width of 1431655766 at 4 bits makes 5726623064
    // bits, more than 32 bits can hold, so the row size must be worked out in a wider type.
    std::vector<Case> cases = {
        {"plus signs", {"+1", "+1", "+8"}, 0, "P5\n1 1\n255\n\xab", ""},
        {"width 0", {"0", "5", "8"}, 1, "", usage},
        {"height 0", {"5", "0", "8"}, 1, "", usage},
        {"width -1", {"-1", "5", "8"}, 1, "", usage},
        {"height -1", {"5", "-1", "8"}, 1, "", usage},
        {"bits 0", {"5", "5", "0"}, 1, "", usage},
        {"bits -1", {"5", "5", "-1"}, 1, "", usage},
        {"65536 x 65536", {"65536", "65536", "8"}, 1, "P5\n65536 65536\n255\n", eof},
        {"width 2^31-1", {"2147483647", "1", "1"}, 1, "P5\n2147483647 1\n1\n", eof},
        {"height 2^31-1", {"1", "2147483647", "8"}, 1, "P5\n1 2147483647\n255\n\xab", eof},
        {"width 2^32-1 is held at the int range",
         {"4294967295", "1", "8"},
         1,
         "P5\n2147483647 1\n255\n",
         eof},
        {"width 0x55555556", {"1431655766", "1", "4"}, 1, "P5\n1431655766 1\n15\n", eof},
        {"30-digit width", {"123456789012345678901234567890", "1", "8"}, 1, "P5\n2147483647 1\n255\n", eof},
        {"30-digit height",
         {"1", "123456789012345678901234567890", "8"},
         1,
         "P5\n1 2147483647\n255\n\xab",
         eof},
        {"30-digit bits", {"1", "1", "123456789012345678901234567890"}, 1, "", too_large},
        {"bits 9", {"1", "1", "9"}, 1, "", too_large},
        {"bits 31", {"1", "1", "31"}, 1, "", too_large},
        {"bits 32", {"1", "1", "32"}, 1, "", too_large},
        {"bits 5",
         {"1", "1", "5"},
         1,
         "P5\n1 1\n31\n",
         "hexraster-import: bitspersample of 5 not supported\n"},
        {"bits 7",
         {"1", "1", "7"},
         1,
         "P5\n1 1\n127\n",
         "hexraster-import: bitspersample of 7 not supported\n"},
    };
    for (const Case& c : cases) {
        pmtest::RunOptions opts;
        opts.input = "ab";
        // A bound on the run time, since a claimed size of billions must stop at the end of the
        // data and not be worked through.
        opts.timeout_seconds = 10;
        Result r = pmtest::run("hexraster-import", c.args, opts);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

TEST(HexrasterImport, MissingFileIsReported) {
    pmtest::TempDir dir;
    Result r = pmtest::run("hexraster-import", {"1", "1", "8", dir.file("nothing.hex")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The input is opened before the PGM header is written, so the output stays empty. Only the
    // file name is looked for, as the rest of the message is not fixed here.
    EXPECT_NE(r.err.find("nothing.hex"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// The data is read in blocks of 64 KiB: the two digits of a byte may fall on
// either side of a block's end, and long runs of other characters are
// skipped, up to 16 MiB of them in a row.
TEST(HexrasterImport, DigitsAcrossBlockEndsAndLongGaps) {
    constexpr size_t block = 65536;
    struct Case {
        const char* name;
        std::string data;
        int status;
        std::string out;
        std::string err;
    };
    const std::string gap_error =
        "hexraster-import: more than 16777216 characters without a hexadecimal digit\n";
    // 65535 filler characters put the a at the end of the first block and the 5 at the start of
    // the next, so the first digit has to be remembered between blocks. In the third case it is
    // held through a whole block of dots as well. A gap of exactly 2^24 characters is still
    // accepted and one more is refused; the row then lacks its second byte, so only the header is
    // out.
    const std::vector<Case> cases = {
        {"pair split by a block end", std::string(block - 1, ' ') + "a5" + "0f", 0,
         pmtest::pgm(2, 1, 255, {0xa5, 0x0f}), ""},
        {"pair at a block start", std::string(block, '\n') + "a50f", 0, pmtest::pgm(2, 1, 255, {0xa5, 0x0f}),
         ""},
        {"pair split with a gap", std::string(block - 1, '.') + "a" + std::string(block, '.') + "50f", 0,
         pmtest::pgm(2, 1, 255, {0xa5, 0x0f}), ""},
        {"16 MiB gap", "a5" + std::string(size_t{1} << 24, 'x') + "0f", 0,
         pmtest::pgm(2, 1, 255, {0xa5, 0x0f}), ""},
        {"longer gap", "a5" + std::string((size_t{1} << 24) + 1, 'x') + "0f", 1, "P5\n2 1\n255\n", gap_error},
    };
    for (const Case& c : cases) {
        Result r = pmtest::run("hexraster-import", {"2", "1", "8"}, c.data);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
    // Rows of 1-bit samples whose bytes straddle block ends.
    std::string hex, expect_bits;
    std::vector<int> samples;
    const char* digits = "0123456789abcdef";
    const std::string bytes = pmtest::random_bytes(40000, 7);
    // The space inside each byte keeps the reader off its shortcut for two adjacent digits. At
    // three characters a byte, the first block ends right after the first digit of byte 21845,
    // since 3 * 21845 + 1 = 65536.
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += ' ';
        hex += digits[b & 15];
    }
    for (size_t row = 0; row < 4000; ++row)
        for (size_t x = 0; x < 75; ++x) {
            // A row of 75 one-bit samples takes 10 bytes, and 4000 rows use up the 40000 bytes.
            // Sample 74 is bit 5 of the row's byte 9; the five bits below it are padding and are
            // left out.
            const unsigned char b = static_cast<unsigned char>(bytes[row * 10 + x / 8]);
            samples.push_back((b >> (7 - x % 8)) & 1);
        }
    Result r = pmtest::run("hexraster-import", {"75", "4000", "1"}, hex);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, pmtest::pgm(75, 4000, 1, samples));
}

// A device that never yields a digit fails instead of being read for ever.
TEST(HexrasterImport, DeviceWithoutDigitsFails) {
    pmtest::RunOptions opts;
    opts.timeout_seconds = 20;
    // /dev/zero supplies zero bytes without end, and a zero byte is not the digit 0. The limit on
    // a gap is therefore the only thing that ends this run, and the timeout keeps the test from
    // hanging if it does not.
    Result r = pmtest::run("hexraster-import", {"2", "1", "8", "/dev/zero"}, opts);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "hexraster-import: more than 16777216 characters without a hexadecimal digit\n");
}

}  // namespace
