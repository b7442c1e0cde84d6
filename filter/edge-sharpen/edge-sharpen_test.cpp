// Tests of edge-sharpen run as a user runs it: a graymap on standard input or
// in a file, the sharpened raw PGM on standard output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

using namespace pmtest;

namespace {

std::string strength(int n) {
    std::string arg = "-";
    arg += std::to_string(n);
    return arg;
}

Image sharpen(const std::vector<std::string>& args, const std::string& input) {
    Result r = run("edge-sharpen", args, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, 2), "P5");
    return parse_or_fail(r.out);
}

// Three rows holding one 3x3 block per case: the centre c with neighbours
// that add up to sum - c. The enhanced centres are in row 1, columns 1, 4, 7...
struct Block {
    int centre, sum;
};
Image blocks(const std::vector<Block>& cases) {
    const int w = 3 * static_cast<int>(cases.size());
    std::vector<int> s(static_cast<size_t>(w) * 3);
    for (size_t i = 0; i < cases.size(); ++i) {
        const int rest = cases[i].sum - cases[i].centre;
        int k = 0;
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 3; ++x) {
                int& v = s[static_cast<size_t>(y) * w + 3 * i + x];
                if (x == 1 && y == 1) {
                    v = cases[i].centre;
                } else {
                    v = rest / 8 + (k < rest % 8 ? 1 : 0);
                    ++k;
                }
            }
        }
    }
    return graymap(w, 3, 255, s);
}

std::vector<int> centres(const Image& img) {
    std::vector<int> out;
    for (int x = 1; x < img.width; x += 3) out.push_back(img.at(x, 1));
    return out;
}

TEST(EdgeSharpen, CentreInAFieldOf100) {
    struct Case {
        int n;
        std::vector<int> expected;  // for centres 110, 50 and 200
    };
    const std::vector<Block> field = {{110, 910}, {50, 850}, {200, 1000}};
    for (const Case& c : std::vector<Case>{{1, {111, 45, 210}}, {5, {119, 6, 255}}, {9, {190, 0, 255}}}) {
        SCOPED_TRACE("N = " + std::to_string(c.n));
        EXPECT_EQ(centres(sharpen({strength(c.n)}, encode(blocks(field)))), c.expected);
    }
    // Strength 9 is the default.
    EXPECT_EQ(centres(sharpen({}, encode(blocks(field)))), (std::vector<int>{190, 0, 255}));
}

// Strengths 2 and 6 are where single-precision phi and its single-precision
// complement show: exact tenths, a complement left unrounded or arithmetic in
// single precision each give one more here.
TEST(EdgeSharpen, SinglePrecisionPhiWithExtendedEvaluation) {
    struct Case {
        int n;
        Block block;
        int expected;
    };
    const std::vector<Case> cases = {
        {2, {3, 9}, 3},
        {2, {7, 9}, 8},
        {6, {1, 12}, 0},
        {6, {3, 30}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("N = " + std::to_string(c.n) + ", c = " + std::to_string(c.block.centre));
        EXPECT_EQ(centres(sharpen({strength(c.n)}, encode(blocks({c.block})))), std::vector<int>{c.expected});
    }
}

// The value the formula defines: phi = N / 10 in extended precision rounded
// to single, its complement 1 - phi rounded to single, then
// (c - phi * S / 9) / complement + 0.5 in extended precision, truncated and
// clamped to 0..maxval.
int formula(int n, int c, int sum, int maxval) {
    const float phi = static_cast<float>(static_cast<long double>(n) / 10);
    const float complement = static_cast<float>(1.0L - phi);
    const long double v = (c - static_cast<long double>(phi) * sum / 9) / complement + 0.5L;
    const long value = static_cast<long>(v);
    return value < 0 ? 0 : value > maxval ? maxval : static_cast<int>(value);
}

// Blocks of 3x3 as in blocks(), `per_row` of them side by side and as many
// rows of them as it takes; the last row is filled up with uniform blocks.
Image block_grid(const std::vector<Block>& cases, size_t per_row, int maxval) {
    const size_t block_rows = (cases.size() + per_row - 1) / per_row;
    const int w = static_cast<int>(3 * per_row), h = static_cast<int>(3 * block_rows);
    std::vector<int> s(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < block_rows * per_row; ++i) {
        const Block b = i < cases.size() ? cases[i] : Block{0, 0};
        const int rest = b.sum - b.centre;
        const size_t x0 = 3 * (i % per_row), y0 = 3 * (i / per_row);
        int k = 0;
        for (size_t y = 0; y < 3; ++y)
            for (size_t x = 0; x < 3; ++x) {
                int& v = s[(y0 + y) * static_cast<size_t>(w) + x0 + x];
                if (x == 1 && y == 1) {
                    v = b.centre;
                } else {
                    v = rest / 8 + (k < rest % 8 ? 1 : 0);
                    ++k;
                }
            }
    }
    return graymap(w, h, maxval, s);
}

// Every centre and every 3x3 sum it can have, for every strength, against
// the formula: in rows of many blocks and in rows of three (so that both
// long and short rows are covered), at maxval 255 and 15.
TEST(EdgeSharpen, EveryCentreAndSumGivesTheFormulasValue) {
    for (int maxval : {255, 15}) {
        std::vector<Block> all;
        for (int c = 0; c <= maxval; ++c)
            for (int rest = 0; rest <= 8 * maxval; ++rest) all.push_back({c, c + rest});
        for (size_t per_row : {all.size(), size_t{3}}) {
            const Image in = block_grid(all, per_row, maxval);
            const std::string pgm = encode(in);
            for (int n = 1; n <= 9; ++n) {
                SCOPED_TRACE("maxval " + std::to_string(maxval) + ", " + std::to_string(per_row) +
                             " blocks a row, N = " + std::to_string(n));
                const Image out = sharpen({strength(n)}, pgm);
                ASSERT_EQ(out.width, in.width);
                ASSERT_EQ(out.height, in.height);
                for (size_t i = 0; i < all.size(); ++i) {
                    const int x = static_cast<int>(3 * (i % per_row) + 1),
                              y = static_cast<int>(3 * (i / per_row) + 1);
                    ASSERT_EQ(out.at(x, y), formula(n, all[i].centre, all[i].sum, maxval))
                        << "c = " << all[i].centre << ", S = " << all[i].sum;
                }
            }
        }
    }
}

// Deeper images compute the formula at every pixel: random graymaps of
// maxval 65535, 1000 and 256 (plain and raw), every strength, each inner
// pixel against the formula with its own 3x3 sum, the border copied.
TEST(EdgeSharpen, DeepImagesGiveTheFormulasValueAtEveryPixel) {
    for (int maxval : {65535, 1000, 256}) {
        const int w = 37, h = 23;
        const std::string noise = random_bytes(static_cast<size_t>(2 * w * h), static_cast<uint32_t>(maxval));
        std::vector<int> s;
        for (size_t i = 0; i < noise.size(); i += 2) {
            const int v =
                static_cast<unsigned char>(noise[i]) << 8 | static_cast<unsigned char>(noise[i + 1]);
            // Runs of extremes as well as noise, so clamping shows at both ends.
            s.push_back(i % 22 < 4 ? (i % 4 ? maxval : 0) : v % (maxval + 1));
        }
        const Image in = graymap(w, h, maxval, s);
        for (int n = 1; n <= 9; ++n) {
            SCOPED_TRACE("maxval " + std::to_string(maxval) + ", N = " + std::to_string(n));
            const Image out = sharpen({strength(n)}, encode(in, n % 2 == 0));
            ASSERT_EQ(out.maxval, maxval);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    if (x == 0 || y == 0 || x == w - 1 || y == h - 1) {
                        ASSERT_EQ(out.at(x, y), in.at(x, y)) << x << "," << y;
                        continue;
                    }
                    int sum = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) sum += in.at(x + dx, y + dy);
                    ASSERT_EQ(out.at(x, y), formula(n, in.at(x, y), sum, maxval)) << x << "," << y;
                }
        }
    }
}

// Inner pixels are done 8 at a time with SSE2, in blocks of 4096, and one
// at a time by the scalar reference: widths around both, strengths with
// ties (2, 6) and without, give the same image at every level.
TEST(EdgeSharpen, EveryProcessorPathGivesTheSameImage) {
    for (int inner : {1, 7, 8, 9, 15, 16, 17, 4095, 4096, 4097}) {
        const int width = inner + 2;
        const std::string noise = random_bytes(static_cast<size_t>(width) * 4, static_cast<uint32_t>(width));
        const std::vector<int> samples(noise.begin(), noise.end());
        std::vector<int> bytes;
        for (int v : samples) bytes.push_back(v & 0xff);
        for (int n : {2, 6, 9}) {
            SCOPED_TRACE("width " + std::to_string(width) + ", N = " + std::to_string(n));
            const Result r = run_at_every_level("edge-sharpen", {strength(n)}, pgm(width, 4, 255, bytes));
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(parse_or_fail(r.out).width, width);
        }
    }
}

TEST(EdgeSharpen, UniformAreaKeepsItsValueForEveryStrength) {
    std::vector<Block> levels;
    for (int g : {0, 1, 37, 100, 128, 254, 255}) levels.push_back({g, 9 * g});
    for (int n = 1; n <= 9; ++n) {
        SCOPED_TRACE("N = " + std::to_string(n));
        Image out = sharpen({strength(n)}, encode(blocks(levels)));
        EXPECT_EQ(centres(out), (std::vector<int>{0, 1, 37, 100, 128, 254, 255}));
    }
}

TEST(EdgeSharpen, BorderRowsAndColumnsAreCopied) {
    const std::string noise = random_bytes(7 * 5, 4);
    std::vector<int> s(noise.begin(), noise.end());
    for (int& v : s) v &= 0xff;
    const Image in = graymap(7, 5, 255, s);
    const Image out = sharpen({"-9"}, encode(in));
    ASSERT_EQ(out.width, 7);
    ASSERT_EQ(out.height, 5);
    EXPECT_EQ(out.maxval, 255);
    int changed = 0;
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x) {
            if (y == 0 || y == 4 || x == 0 || x == 6)
                EXPECT_EQ(out.at(x, y), in.at(x, y)) << x << "," << y;
            else
                changed += out.at(x, y) != in.at(x, y);
        }
    }
    EXPECT_GT(changed, 0);
}

TEST(EdgeSharpen, ImagesWithoutInnerPixelsPassUnchanged) {
    const std::vector<Image> images = {
        graymap(4, 2, 200, {0, 200, 10, 50, 200, 0, 90, 7}),  // two rows
        graymap(2, 4, 255, {0, 255, 255, 0, 9, 0, 255, 3}),   // two columns
        graymap(1, 3, 255, {0, 255, 0}),                      // one column
        graymap(5, 1, 255, {0, 255, 0, 255, 0}),              // one row
        graymap(3, 0, 255, {}),                               // no rows
        graymap(0, 3, 255, {}),                               // no columns
    };
    for (const Image& img : images) {
        SCOPED_TRACE(std::to_string(img.width) + "x" + std::to_string(img.height));
        Result r = run("edge-sharpen", {}, encode(img));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, encode(img));
    }
}

TEST(EdgeSharpen, MaxvalIsKeptAndResultsClampedToIt) {
    // A bright centre in a dark field of maxval 15 overshoots and is clamped.
    const Image in = graymap(3, 3, 15, {0, 0, 0, 0, 15, 0, 0, 0, 0});
    const Image out = sharpen({}, encode(in, true));
    EXPECT_EQ(out.maxval, 15);
    EXPECT_EQ(out.at(1, 1), 15);
    const Image dark = sharpen({}, encode(graymap(3, 3, 15, {15, 15, 15, 15, 0, 15, 15, 15, 15})));
    EXPECT_EQ(dark.at(1, 1), 0);
}

TEST(EdgeSharpen, BitmapIsReadAsGraymapOfMaxval255) {
    Result r = run("edge-sharpen", {}, encode(bitmap_from_art({"###", "#.#", "###"})));
    ASSERT_EQ(r.status, 0) << r.err;
    // White 255 in a black field: 10 * 255 - 255 overshoots to 255.
    EXPECT_EQ(r.out, std::string("P5\n3 3\n255\n") + std::string(4, '\0') + "\xff" + std::string(4, '\0'));
}

TEST(EdgeSharpen, CommandLine) {
    const Image in = blocks({{110, 910}});
    TempDir dir;
    const std::string file = dir.write("in.pgm", encode(in));
    struct Case {
        std::vector<std::string> args;
        int centre;
    };
    const std::vector<Case> ok = {
        {{"-5", file}, 119},
        {{file}, 190},
        {{"-1x"}, 111},  // text after the digits is ignored
        {{
             "-",
         },
         190},  // a lone "-" is standard input
        {{"-5", "-"}, 119},
        {{"-+5"}, 119},
    };
    for (const Case& c : ok) {
        Result r = run("edge-sharpen", c.args, encode(in));
        ASSERT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        EXPECT_EQ(parse_or_fail(r.out).at(1, 1), c.centre) << c.args[0];
    }
    const std::string usage = "usage: edge-sharpen [-N] [pgmfile]  ( 1 <= N <= 9, default = 9 )\n";
    // -4294967301 is not 5 cut to 32 bits.
    const std::vector<std::vector<std::string>> bad = {
        {"-0"}, {"-10"}, {"-x"}, {"--"}, {"-5", file, file}, {"-4294967301"}};
    for (const auto& args : bad) {
        Result r = run("edge-sharpen", args, encode(in));
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, usage) << args[0];
        EXPECT_EQ(r.out, "");
    }
    Result r = run("edge-sharpen", {dir.file("none.pgm")}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("none.pgm"), std::string::npos) << r.err;
}

TEST(EdgeSharpen, BadInput) {
    const std::vector<std::string> inputs = {"", "P6\n1 1\n255\n\1\2\3", "P5\n2 2\n0\n",
                                             "P5\n3 3\n255\n\1\2\3"};
    for (const std::string& in : inputs) {
        Result r = run("edge-sharpen", {}, in);
        EXPECT_EQ(r.status, 1) << in;
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.err.rfind("edge-sharpen: ", 0), 0u) << r.err;
    }
    // A short body leaves the header and the first row behind.
    Result r = run("edge-sharpen", {}, "P5\n3 3\n255\n\1\2\3");
    EXPECT_EQ(r.out, "P5\n3 3\n255\n\1\2\3");
}

// A header's width is believed only as its rows arrive: a truncated image
// claiming rows of hundreds of megabytes fails as truncated in 64 MB.
TEST(EdgeSharpen, HugeClaimedWidthFailsInLittleMemory) {
    if (sanitized) GTEST_SKIP() << "address space limit does not apply under the sanitizer";
    for (const std::string header : {"P5\n100000000 4\n255\n", "P5\n100000000 4\n65535\n"}) {
        Result r = run_limited(64, "edge-sharpen", {}, header + std::string(20, '\1'));
        EXPECT_EQ(r.status, 1) << header;
        EXPECT_EQ(r.out, header) << header;
        EXPECT_EQ(r.err, "edge-sharpen: EOF / read error reading the image raster (the file is truncated)\n")
            << header;
    }
}

}  // namespace
