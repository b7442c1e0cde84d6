// Tests for vtcolor-export: exact sixel bytes, run-length and raw rows, band
// breaks, colour scaling, the colour limit, margins, usage and bad input, and
// decoding the stream with a real sixel decoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support.h"

using pmtest::run;

namespace {

const std::string prog = "vtcolor-export";
const std::string usage_line = "usage: vtcolor-export [-raw] [-margin] [ppmfile]\n";
const std::string dcs = "\x90";
const std::string st = "\x9c";
const std::string csi = "\x9b";
const std::string header = dcs + "0;0;8q\"1;1\n";

// A pixmap whose pixels take the given colour indices into `palette`.
std::string indexed_ppm(int w, int h, int maxval, const std::vector<std::vector<int>>& palette,
                        const std::vector<int>& indices) {
    std::vector<int> samples;
    for (int i : indices) samples.insert(samples.end(), palette[i].begin(), palette[i].end());
    return pmtest::ppm(w, h, maxval, samples);
}

// A pixmap of n distinct colours, one pixel each, in a single row.
std::string distinct_colors(int n) {
    std::vector<int> samples;
    for (int i = 0; i < n; ++i) {
        samples.push_back(i % 256);
        samples.push_back(i / 256);
        samples.push_back(7);
    }
    return pmtest::ppm(n, 1, 255, samples);
}

TEST(VtcolorExport, SingleColourImageExactStream) {
    auto r = run(prog, {}, pmtest::ppm(2, 3, 255, std::vector<int>(18, 255)));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, header + "#0;2;100;100;100\n#0!2@$\n#0!2A$\n#0!2C$\n" + st + "\n");
    EXPECT_EQ(r.err,
              "vtcolor-export: maxval is not 100 - automatically rescaling colors\n"
              "vtcolor-export: computing colormap...\n"
              "vtcolor-export: 1 colors found\n"
              "vtcolor-export: delivering sixel image...\n");
}

TEST(VtcolorExport, BandBreakAfterSixthRowAndSeventhRowRestartsBand) {
    auto r = run(prog, {}, pmtest::ppm(1, 7, 100, std::vector<int>(21, 0)));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, header + "#0;2;0;0;0\n#0@$\n#0A$\n#0C$\n#0G$\n#0O$\n#0_$\n-\n#0@$\n" + st + "\n");
}

TEST(VtcolorExport, SixRowsEndWithGraphicsNewLine) {
    auto r = run(prog, {}, pmtest::ppm(1, 6, 100, std::vector<int>(18, 0)));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, header + "#0;2;0;0;0\n#0@$\n#0A$\n#0C$\n#0G$\n#0O$\n#0_$\n-\n" + st + "\n");
}

TEST(VtcolorExport, RunsAndRawRows) {
    const std::vector<std::vector<int>> palette = {{100, 0, 0}, {0, 100, 0}, {0, 0, 100}};
    struct Case {
        std::vector<int> indices;
        std::vector<std::string> args;
        std::string row;
    };
    const std::vector<Case> cases = {
        {{0, 0, 1}, {}, "#0!2@#1@$\n"},
        {{0, 0, 1}, {"-raw"}, "#0@#0@#1@$\n"},
        {{0, 0, 1}, {"-r"}, "#0@#0@#1@$\n"},
        {{0, 1, 0}, {}, "#0@#1@#0@$\n"},
        {{0, 1, 1, 1, 2, 2}, {}, "#0@#1!3@#2!2@$\n"},
        {{1, 1, 1, 1}, {}, "#0!4@$\n"},
        {{1, 1, 1, 1}, {"-raw", "-raw"}, "#0@#0@#0@#0@$\n"},
    };
    for (const auto& c : cases) {
        const std::string in = indexed_ppm(static_cast<int>(c.indices.size()), 1, 100, palette, c.indices);
        auto r = run(prog, c.args, in);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto start = r.out.find('\n', header.size()) + 1;
        EXPECT_EQ(r.out.substr(start), c.row + st + "\n") << c.row;
    }
}

TEST(VtcolorExport, RegistersFollowFirstAppearance) {
    const std::vector<std::vector<int>> palette = {{100, 0, 0}, {0, 100, 0}, {0, 0, 100}};
    auto r = run(prog, {}, indexed_ppm(3, 2, 100, palette, {2, 0, 2, 1, 1, 0}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, header + "#0;2;0;0;100#1;2;100;0;0#2;2;0;100;0\n#0@#1@#0@$\n#2!2A#1A$\n" + st + "\n");
}

TEST(VtcolorExport, ColourScaling) {
    struct Case {
        int maxval;
        std::vector<int> rgb;
        std::string reg;
        bool message;
    };
    const std::vector<Case> cases = {
        {255, {255, 128, 0}, "#0;2;100;50;0", true}, {255, {1, 2, 3}, "#0;2;0;1;1", true},
        {100, {100, 37, 1}, "#0;2;100;37;1", false}, {50, {25, 50, 0}, "#0;2;50;100;0", false},
        {7, {3, 4, 7}, "#0;2;43;57;100", false},     {101, {50, 51, 101}, "#0;2;50;50;100", true},
    };
    for (const auto& c : cases) {
        auto r = run(prog, {}, pmtest::ppm(1, 1, c.maxval, c.rgb));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, header + c.reg + "\n#0@$\n" + st + "\n") << "maxval " << c.maxval;
        EXPECT_EQ(r.err.find("maxval is not 100 - automatically rescaling colors") != std::string::npos,
                  c.message)
            << "maxval " << c.maxval;
    }
}

TEST(VtcolorExport, ExactlyTwoHundredFiftySixColoursAccepted) {
    auto r = run(prog, {}, distinct_colors(256));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("#255;2;100;0;3\n"), std::string::npos);
    EXPECT_NE(r.err.find("256 colors found"), std::string::npos);
    EXPECT_NE(r.out.find("#0@#1@#2@"), std::string::npos);
    EXPECT_NE(r.out.find("#254@#255@$\n"), std::string::npos);
}

TEST(VtcolorExport, TooManyColoursFailsWithNothingWritten) {
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"-quiet"}}) {
        auto r = run(prog, args, distinct_colors(257));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("vtcolor-export: too many colors - try doing a 'colorcut 256'\n"),
                  std::string::npos)
            << r.err;
    }
}

TEST(VtcolorExport, MarginBracketsTheGraphics) {
    for (const char* opt : {"-margin", "-m", "-ma", "-MARGIN"}) {
        auto r = run(prog, {opt}, pmtest::ppm(1, 1, 100, {0, 0, 0}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, csi + "14;72s" + header + "#0;2;0;0;0\n#0@$\n" + csi + "1;80s" + st + "\n") << opt;
    }
}

TEST(VtcolorExport, EmptyImage) {
    auto r = run(prog, {}, "P6\n0 0\n255\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, header + "\n" + st + "\n");
}

TEST(VtcolorExport, ReadsFileArgumentAndDash) {
    pmtest::TempDir dir;
    const std::string in = pmtest::ppm(2, 1, 100, {1, 2, 3, 1, 2, 3});
    const std::string expected = header + "#0;2;1;2;3\n#0!2@$\n" + st + "\n";
    auto r = run(prog, {"-raw", "-r", dir.write("in.ppm", in)}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, header + "#0;2;1;2;3\n#0@#0@$\n" + st + "\n");
    r = run(prog, {"-"}, in);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    r = run(prog, {}, pmtest::ppm(2, 1, 100, {1, 2, 3, 1, 2, 3}, true));
    EXPECT_EQ(r.out, expected);
}

TEST(VtcolorExport, UsageErrors) {
    pmtest::TempDir dir;
    const std::string f = dir.write("in.ppm", pmtest::ppm(1, 1, 255, {0, 0, 0}));
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"-x"}, {"-raw", f, f}, {"-rawx"}, {"-m", "-y"}}) {
        auto r = run(prog, args, "");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, usage_line);
    }
}

TEST(VtcolorExport, BadInputFailsWithNothingWritten) {
    pmtest::TempDir dir;
    const std::vector<std::string> inputs = {
        "",
        "P6\n2 2\n255\n\x01\x02\x03",
        "P7\n1 1\n255\n",
        "P6\n100000 100000\n255\n" + std::string(20, 'x'),
    };
    for (const auto& in : inputs) {
        auto r = run(prog, {}, in);
        EXPECT_EQ(r.status, 1) << in.substr(0, 8);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("vtcolor-export: "), std::string::npos);
    }
    auto r = run(prog, {dir.file("missing.ppm")}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("missing.ppm"), std::string::npos);
}

// ---- decoding with a real sixel decoder ---------------------------------------

// The decoders read the 7-bit string introducer and terminator only.
std::string to_seven_bit(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\x90')
            out += "\x1bP";
        else if (c == '\x9c')
            out += "\x1b\\";
        else
            out += c;
    }
    return out;
}

// Decodes a sixel stream to a pixmap with sixel2png and ImageMagick.
pmtest::Image decode(const std::string& sixel) {
    pmtest::TempDir dir;
    const std::string in = dir.write("in.six", sixel);
    const std::string png = dir.file("out.png");
    auto r = pmtest::run_argv("/usr/bin/sixel2png", {"sixel2png", "-i", in, "-o", png});
    EXPECT_EQ(r.status, 0) << r.err;
    auto c = pmtest::run_argv("/bin/sh", {"sh", "-c", "convert \"$0\" ppm:-", png});
    EXPECT_EQ(c.status, 0) << c.err;
    return pmtest::parse_or_fail(c.out);
}

bool have_decoder() {
    return pmtest::run_argv("/bin/sh", {"sh", "-c", "command -v sixel2png && command -v convert"}).status ==
           0;
}

TEST(VtcolorExportInterop, DecodedImageEqualsInput) {
    if (!have_decoder()) GTEST_SKIP() << "sixel2png or convert not installed";
    // 23 rows: three full bands and a partial one; colours given in percent
    // steps (maxval 100), so decoding back to 8 bits is exact to rounding.
    const std::vector<std::vector<int>> palette = {{0, 0, 0},   {100, 100, 100}, {100, 0, 0},
                                                   {0, 60, 20}, {10, 20, 90},    {50, 50, 0}};
    const int w = 19, h = 23;
    std::vector<int> indices;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) indices.push_back(x < 5 ? 2 : ((x * 7 + y * 3) / 4) % 6);
    const std::string in = indexed_ppm(w, h, 100, palette, indices);
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"-raw"}}) {
        auto r = run(prog, args, in);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.out.find('\x1b'), std::string::npos);
        const pmtest::Image img = decode(to_seven_bit(r.out));
        ASSERT_GE(img.width, w);
        ASSERT_GE(img.height, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    const int want = palette[indices[y * w + x]][c] * 255 / 100;
                    ASSERT_NEAR(img.at(x, y, c) * 255 / img.maxval, want, 2)
                        << "pixel " << x << "," << y << " component " << c;
                }
    }
}

TEST(VtcolorExport, HugeClaimedSizeFailsInLittleMemory) {
    if (pmtest::sanitized) GTEST_SKIP() << "address space limit does not apply under the sanitizer";
    auto r = pmtest::run_limited(64, prog, {}, "P6\n80000000 1\n255\n" + std::string(20, '\0'));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vtcolor-export: EOF / read error reading the image raster (the file is truncated)\n");
}

}  // namespace
