// Tests of sunglyph-export: the exact text written (header, centring padding,
// items eight to a line), the usage and bad input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

using pmtest::run;

namespace {

// Runs the sunglyph-export program on small bitmaps and compares its whole output with text worked
// out by hand. The expected text is this header followed by the item lines, and callers pass the
// width already rounded up to a multiple of 16, so a 17-pixel picture uses 32. Input arrives on
// standard input or from a temporary file, and failures are judged by exit status and error text.
std::string header(int width, int height) {
    return "/* Format_version=1, Width=" + std::to_string(width) + ", Height=" + std::to_string(height) +
           ", Depth=1, Valid_bits_per_item=16\n */\n";
}

std::vector<int> all(int n, int value) {
    // The parentheses matter: they make n copies of value, where braces would make a two-element
    // list.
    return std::vector<int>(static_cast<size_t>(n), value);
}

struct Case {
    const char* name;
    std::string input;
    std::string output;
};

TEST(SunglyphExport, ExactText) {
    std::vector<int> leftmost(16, 0);
    leftmost[0] = 1;
    // Each 32-pixel row fills two items, so five rows give ten: eight on the first line and two on
    // the second.
    std::vector<int> corners = all(32 * 5, 0);
    corners[0] = 1;           // row 0, leftmost
    corners[32 * 5 - 1] = 1;  // row 4, rightmost
    // Spare columns are split with the smaller half on the left. Width 13 leaves 3, so 1 goes left
    // and 0x7ffc has one clear bit, 13 set and two clear; width 17 leaves 15, so 7 go left.
    const std::vector<Case> cases = {
        {"leftmost pixel of 16 x 1", pmtest::pbm(16, 1, leftmost), header(16, 1) + "\t0x8000\n"},
        {"width 10 is centred in 16", pmtest::pbm(10, 1, all(10, 1)), header(16, 1) + "\t0x1ff8\n"},
        {"width 13: one column left, two right", pmtest::pbm(13, 2, all(26, 1)),
         header(16, 2) + "\t0x7ffc,0x7ffc\n"},
        {"32 x 5: eight items a line", pmtest::pbm(32, 5, corners),
         header(32, 5) + "\t0x8000,0x0000,0x0000,0x0000,0x0000,0x0000,0x0000,0x0000,\n\t0x0000,0x0001\n"},
        {"all white", pmtest::pbm(16, 2, all(32, 0)), header(16, 2) + "\t0x0000,0x0000\n"},
        {"all black in lower case", pmtest::pbm(16, 3, all(48, 1)),
         header(16, 3) + "\t0xffff,0xffff,0xffff\n"},
        {"width 1", pmtest::pbm(1, 1, {1}), header(16, 1) + "\t0x0100\n"},
        {"width 17 takes two items", pmtest::pbm(17, 1, all(17, 1)), header(32, 1) + "\t0x01ff,0xff00\n"},
        {"plain input", pmtest::pbm(16, 1, leftmost, true), header(16, 1) + "\t0x8000\n"},
        {"digits of every value", pmtest::encode(pmtest::bitmap_from_art({"#..#.##.#.#.####"})),
         header(16, 1) + "\t0x96af\n"},
        {"empty picture", pmtest::pbm(0, 0, {}), header(0, 0) + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run("sunglyph-export", {}, c.input);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.output);
        EXPECT_EQ(r.err, "");
    }
}

TEST(SunglyphExport, NamedFileAndDash) {
    pmtest::TempDir dir;
    std::string input = pmtest::pbm(16, 1, all(16, 1));
    std::string path = dir.write("in.pbm", input);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{path}, std::vector<std::string>{"-"}}) {
        // The run with a path gets empty standard input, so its picture can only have come from
        // the file.
        auto r = run("sunglyph-export", args, args[0] == "-" ? input : "");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, header(16, 1) + "\t0xffff\n");
    }
}

TEST(SunglyphExport, UsageAndBadInput) {
    auto usage = run("sunglyph-export", {"a.pbm", "b.pbm"}, "");
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.err, "usage: sunglyph-export [pbmfile]\n");
    EXPECT_EQ(usage.out, "");

    auto missing = run("sunglyph-export", {"/nonexistent/in.pbm"}, "");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("/nonexistent/in.pbm"), std::string::npos) << missing.err;

    const std::vector<std::pair<const char*, std::string>> bad = {
        {"empty", ""},
        {"graymap", pmtest::pgm(2, 2, 255, {0, 1, 2, 3})},
        {"huge header, no raster", "P4\n100000 100000\n"},
        {"row of a billion pixels, 20 bytes of raster", "P4\n1000000000 1\n" + std::string(20, '\xff')},
    };
    for (const auto& [name, input] : bad) {
        SCOPED_TRACE(name);
        auto r = run("sunglyph-export", {}, input);
        EXPECT_EQ(r.status, 1);
        // Searching backwards from position 0 can match only at the start, so the message must
        // begin with the program name.
        EXPECT_EQ(r.err.rfind("sunglyph-export: ", 0), 0u) << r.err;
    }
}

}  // namespace
