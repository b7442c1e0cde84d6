// Tests of bitmap-enlarge run as a user runs it: a bitmap on standard input,
// the enlarged raw PBM on standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

using namespace pmtest;

namespace {

using Art = std::vector<std::string>;

Art to_art(const Image& img) {
    Art art;
    for (int y = 0; y < img.height; ++y) {
        std::string row;
        for (int x = 0; x < img.width; ++x) row += img.at(x, y) ? '#' : '.';
        art.push_back(row);
    }
    return art;
}

Image enlarge(const Image& img, int scale) {
    Result r = run("bitmap-enlarge", {std::to_string(scale)}, encode(img));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Image out = parse_or_fail(r.out);
    EXPECT_EQ(r.out.substr(0, 2), "P4");
    EXPECT_EQ(out.width, img.width * scale);
    EXPECT_EQ(out.height, img.height * scale);
    return out;
}

Art enlarge(const Art& art, int scale) {
    return to_art(enlarge(bitmap_from_art(art), scale));
}

// Every pixel as a plain block of its own colour: the expected output where
// no corner changes.
Art blocks(const Art& art, int scale) {
    Art out;
    for (const std::string& row : art) {
        std::string wide;
        for (char c : row) wide += std::string(scale, c);
        for (int i = 0; i < scale; ++i) out.push_back(wide);
    }
    return out;
}

TEST(BitmapEnlarge, ScaleOneCopiesTheImage) {
    std::vector<int> bits;
    for (char c : random_bytes(13 * 7, 8)) bits.push_back(c & 1);
    const Image img = bitmap(13, 7, bits);
    EXPECT_EQ(to_art(enlarge(img, 1)), to_art(img));
}

TEST(BitmapEnlarge, LonePixelAtEachScale) {
    struct Case {
        int scale;
        Art block;  // the black pixel's own block; everything else stays white
    };
    const std::vector<Case> cases = {
        {2, {"##", "##"}},
        {3, {"###", "###", "###"}},
        {4, {".##.", "####", "####", ".##."}},
        {5, {".###.", "#####", "#####", "#####", ".###."}},
        {6, {"..##..", ".####.", "######", "######", ".####.", "..##.."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("scale " + std::to_string(c.scale));
        Art expected = blocks({"...", "...", "..."}, c.scale);
        for (int r = 0; r < c.scale; ++r) expected[c.scale + r].replace(c.scale, c.scale, c.block[r]);
        EXPECT_EQ(enlarge({"...", ".#.", "..."}, c.scale), expected);
        // Outside the image counts as white, so a one-pixel image is the same block.
        EXPECT_EQ(enlarge({"#"}, c.scale), c.block);
    }
}

TEST(BitmapEnlarge, WalledInWhitePixelStaysSquare) {
    const Art expected = {
        "..########..", ".##########.", "############", "############", "####....####", "####....####",
        "####....####", "####....####", "############", "############", ".##########.", "..########..",
    };
    EXPECT_EQ(enlarge({"###", "#.#", "###"}, 4), expected);
}

TEST(BitmapEnlarge, SolidRectangleRoundsOnlyItsOuterCorners) {
    const Art image = {".....", ".###.", ".###.", "....."};
    struct Case {
        int scale;
        std::vector<int> cut;  // white pixels at each corner, outermost sub-row first
    };
    for (const Case& c : std::vector<Case>{{3, {1}}, {4, {2, 1}}, {6, {3, 2, 1}}}) {
        SCOPED_TRACE("scale " + std::to_string(c.scale));
        const int s = c.scale;
        Art expected = blocks(image, s);
        const int left = s, right = 4 * s - 1, top = s, bottom = 3 * s - 1;
        for (size_t i = 0; i < c.cut.size(); ++i) {
            for (int k = 0; k < c.cut[i]; ++k) {
                const int up = top + static_cast<int>(i), down = bottom - static_cast<int>(i);
                expected[up][left + k] = expected[up][right - k] = '.';
                expected[down][left + k] = expected[down][right - k] = '.';
            }
        }
        EXPECT_EQ(enlarge(image, s), expected);
    }
}

TEST(BitmapEnlarge, DiagonalLineBecomesContinuousBand) {
    const Art expected = {
        ".##.........", "####........", "#####.......", ".#####......", "..#####.....", "...#####....",
        "....#####...", ".....#####..", "......#####.", ".......#####", "........####", ".........##.",
    };
    EXPECT_EQ(enlarge({"#..", ".#.", "..#"}, 4), expected);
}

TEST(BitmapEnlarge, ImageBordersCountAsWhite) {
    EXPECT_EQ(enlarge({"##", "##"}, 4), (Art{"..####..", ".######.", "########", "########", "########",
                                             "########", ".######.", "..####.."}));
    // An odd scale keeps the middle sub-row of each block whole.
    EXPECT_EQ(enlarge({"##", "##"}, 3), (Art{".####.", "######", "######", "######", "######", ".####."}));
}

// Large scales: a code 1 corner is a triangle with half pixels in its
// outermost sub-row, a code 2 corner one pixel smaller, each shrinking by one
// pixel per sub-row towards the middle.
TEST(BitmapEnlarge, LargeScalesKeepTheTriangleShape) {
    auto expected = [](int size, int scale, int smaller) {
        Art art;
        for (int y = 0; y < size; ++y) {
            const int from_edge = std::min(y, size - 1 - y);
            const int run = std::max(scale / 2 - from_edge - smaller, 0);
            art.push_back(std::string(run, '.') + std::string(size - 2 * run, '#') + std::string(run, '.'));
        }
        return art;
    };
    for (int scale : {8, 9, 16, 17, 32, 33, 40}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        EXPECT_EQ(enlarge({"##", "##"}, scale), expected(2 * scale, scale, 0));
        EXPECT_EQ(enlarge({"#"}, scale), expected(scale, scale, 1));
    }
}

// The neighbourhood code of one corner: bit 7 the pixel, bits 6..0 the
// neighbours in directions B .. B+6, clockwise from the left one.
constexpr std::array<int, 8> kDirX = {-1, -1, 0, 1, 1, 1, 0, -1};
constexpr std::array<int, 8> kDirY = {0, -1, -1, -1, 0, 1, 1, 1};

// The corner code as the rules read for the top-right corner say it should be.
int expected_code(int n) {
    auto on = [n](int b) { return (n >> b) & 1; };
    const int w = on(6), nw = on(5), north = on(4), ne = on(3), e = on(2), se = on(1), s = on(0);
    if (!on(7)) {
        if (!(north && e)) return 0;
        return w + s == 0 ? 1 : (w + s == 1 ? 2 : 0);
    }
    if (north || ne || e) return 0;
    constexpr std::array<int, 16> cut = {2, 2, 2, 2, 2, 3, 2, 2, 2, 1, 3, 3, 2, 3, 2, 2};
    return cut[w * 8 + nw * 4 + se * 2 + s];
}

TEST(BitmapEnlarge, EveryNeighbourhoodCodeOfEveryCorner) {
    // One 3x3 patch per (corner, code): 32 x 32 patches, each centre's
    // neighbourhood being exactly its own patch.
    constexpr int per_row = 32;
    Image img = bitmap(3 * per_row, 3 * per_row, std::vector<int>(9 * per_row * per_row, 0));
    auto set = [&](int x, int y, int v) { img.samples[static_cast<size_t>(y) * img.width + x] = v; };
    for (int corner = 0; corner < 4; ++corner) {
        const int b = 2 * corner;
        for (int n = 0; n < 256; ++n) {
            const int patch = corner * 256 + n;
            const int cx = 3 * (patch % per_row) + 1, cy = 3 * (patch / per_row) + 1;
            set(cx, cy, (n >> 7) & 1);
            for (int d = 0; d < 7; ++d)
                set(cx + kDirX[(b + d) % 8], cy + kDirY[(b + d) % 8], (n >> (6 - d)) & 1);
            // The neighbour opposite the corner plays no part.
            set(cx + kDirX[(b + 7) % 8], cy + kDirY[(b + 7) % 8], n % 3 == 0);
        }
    }
    const Image at2 = enlarge(img, 2), at6 = enlarge(img, 6);

    // Opposite-colour run at the corner's end of the block's outermost sub-row.
    auto run_at = [](const Image& out, int scale, int corner, int cx, int cy, int own) {
        const int y = corner == 0 || corner == 3 ? cy * scale : cy * scale + scale - 1;
        const bool from_right = corner == 0 || corner == 1;
        int run = 0;
        for (int i = 0; i < scale / 2; ++i) {
            const int x = from_right ? cx * scale + scale - 1 - i : cx * scale + i;
            if (out.at(x, y) == own) break;
            ++run;
        }
        return run;
    };

    const char* names[] = {"top-right", "bottom-right", "bottom-left", "top-left"};
    for (int corner = 0; corner < 4; ++corner) {
        std::array<int, 4> split{};
        for (int n = 0; n < 256; ++n) {
            const int patch = corner * 256 + n;
            const int cx = 3 * (patch % per_row) + 1, cy = 3 * (patch / per_row) + 1;
            // Scale 6 shows 3 white pixels for code 1 and 2 for codes 2 and 3;
            // scale 2 shows 1 for codes 1 and 3.
            const int own = (n >> 7) & 1;
            const int r6 = run_at(at6, 6, corner, cx, cy, own), r2 = run_at(at2, 2, corner, cx, cy, own);
            int code = -1;
            if (r6 == 0 && r2 == 0) code = 0;
            if (r6 == 3 && r2 == 1) code = 1;
            if (r6 == 2 && r2 == 0) code = 2;
            if (r6 == 2 && r2 == 1) code = 3;
            ASSERT_NE(code, -1) << names[corner] << " code " << n << ": runs " << r6 << ", " << r2;
            EXPECT_EQ(code, expected_code(n)) << names[corner] << " neighbourhood code " << n;
            ++split[code];
        }
        EXPECT_EQ(split, (std::array<int, 4>{216, 9, 27, 4})) << names[corner];
    }
}

TEST(BitmapEnlarge, ImagesWithoutRowsOrColumns) {
    Result r = run("bitmap-enlarge", {"3"}, "P4\n5 0\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "P4\n15 0\n");
    r = run("bitmap-enlarge", {"3"}, "P1\n0 2\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "P4\n0 6\n");
}

TEST(BitmapEnlarge, PlainInputGivesRawOutput) {
    const Art art = {"#.", ".#"};
    Result r = run("bitmap-enlarge", {"2"}, encode(bitmap_from_art(art), true));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, encode(bitmap_from_art(enlarge(art, 2))));
}

TEST(BitmapEnlarge, InputFileArgument) {
    TempDir dir;
    const std::string file = dir.write("in.pbm", encode(bitmap_from_art({"#"})));
    const std::string other = encode(bitmap_from_art({"..", ".."}));
    // Exactly two arguments: the second is the file.
    Result r = run("bitmap-enlarge", {"2", file}, other);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(to_art(parse_or_fail(r.out)), (Art{"##", "##"}));
    // Three or more: standard input, the rest ignored.
    r = run("bitmap-enlarge", {"2", file, "more"}, other);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(parse_or_fail(r.out).width, 4);
    r = run("bitmap-enlarge", {"2", dir.file("missing.pbm")}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing.pbm"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(BitmapEnlarge, ScaleArgument) {
    const std::string input = encode(bitmap_from_art({"#"}));
    // Converted like strtol: leading space and sign allowed, stops at a non-digit.
    for (std::string text : {" 2", "+2", "2x", "2.9"}) {
        Result r = run("bitmap-enlarge", {text}, input);
        EXPECT_EQ(r.status, 0) << text << ": " << r.err;
        EXPECT_EQ(r.out.substr(0, 7), "P4\n2 2\n") << text;
    }
    // A scale below 1 is reported with errno as strtol leaves it: the
    // message alone for a number or none (no ": Success"), out of range for
    // one beyond long.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"0", ""},   {"-2", ""}, {"x", ""},
        {"abc", ""}, {"", ""},   {"-99999999999999999999", ": Numerical result out of range"},
    };
    for (const auto& [text, reason] : bad) {
        Result r = run("bitmap-enlarge", {text}, input);
        EXPECT_EQ(r.status, 1) << text;
        EXPECT_EQ(r.err, "bitmap-enlarge: bad scale (< 1)" + reason + "\n") << text;
        EXPECT_EQ(r.out, "");
    }
    Result r = run("bitmap-enlarge", {}, input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "usage: bitmap-enlarge scale [pbmfile]\n");
}

TEST(BitmapEnlarge, ScaleThatOverflowsTheOutputSizeIsRefused) {
    struct Case {
        std::string scale;
        std::string input;
    };
    const std::vector<Case> cases = {
        {"1073741824", "P4\n2 1\n\x80"},      // 2^31 columns
        {"1073741824", "P4\n1 2\n\x80\x80"},  // 2^31 rows
        {"99999999999999999999", "P4\n1 1\n\x80"},
    };
    for (const Case& c : cases) {
        Result r = run("bitmap-enlarge", {c.scale}, c.input);
        EXPECT_EQ(r.status, 1) << c.scale;
        EXPECT_EQ(r.err.rfind("bitmap-enlarge: scale ", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "") << "nothing is written before the check";
    }
    // The largest scale that fits is accepted (and fails only on the data).
    Result r = run("bitmap-enlarge", {"1073741823"}, "P4\n2 1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "P4\n2147483646 1073741823\n");
    EXPECT_EQ(r.err.find("scale"), std::string::npos) << r.err;
}

TEST(BitmapEnlarge, BadInput) {
    const std::vector<std::string> inputs = {"", "P5\n1 1\n255\n\0", "P4\n3 2\n\xe0"};
    for (const std::string& in : inputs) {
        Result r = run("bitmap-enlarge", {"2"}, in);
        EXPECT_EQ(r.status, 1) << in;
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.err.rfind("bitmap-enlarge: ", 0), 0u) << r.err;
    }
    // A truncated body leaves the header and the rows before it behind.
    Result r = run("bitmap-enlarge", {"2"}, "P4\n3 3\n\xe0\xe0");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "P4\n6 6\n\x78\xfc");
}

}  // namespace
