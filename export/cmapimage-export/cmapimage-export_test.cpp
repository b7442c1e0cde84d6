// Tests for cmapimage-export: the exact file layout, colour scaling, the
// colour limit, index order and decoding the result back to the input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

using pmtest::run;

namespace {

using pmtest::bytes;

const std::string prog = "cmapimage-export";

// A pixmap of n distinct colours, one pixel each, in a single row.
std::string distinct_colors(int n) {
    // The red and green samples together encode i, so the colours stay distinct past 256: colour
    // 255 is (255, 0, 9) and colour 256 is (0, 1, 9).
    std::vector<int> samples;
    for (int i = 0; i < n; ++i) {
        samples.push_back(i % 256);
        samples.push_back(i / 256);
        samples.push_back(9);
    }
    return pmtest::ppm(n, 1, 255, samples);
}

// Rebuilds the pixmap (maxval 255) that a colour-mapped image describes.
pmtest::Image decode(const std::string& s) {
    // at() throws when the output is too short, instead of reading past its end, and the cast
    // keeps bytes from 128 up from turning negative.
    auto u = [&](size_t i) { return static_cast<unsigned char>(s.at(i)); };
    const int w = (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
    const int h = (u(4) << 24) | (u(5) << 16) | (u(6) << 8) | u(7);
    // The count is stored modulo 256 in one byte, so 0 stands for a full map of 256 colours.
    const int n = u(8) == 0 ? 256 : u(8);
    // The indices follow two 4-byte sizes, the count byte and three bytes per colour: with 40
    // colours they start at byte 129.
    const size_t pixels = 9 + 3 * static_cast<size_t>(n);
    EXPECT_EQ(s.size(), pixels + static_cast<size_t>(w) * h);
    std::vector<int> samples;
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
        const int k = u(pixels + i);
        // An index outside the map would make the lookup below take pixel bytes for colours.
        EXPECT_LT(k, n);
        for (int c = 0; c < 3; ++c) samples.push_back(u(9 + 3 * static_cast<size_t>(k) + c));
    }
    return pmtest::pixmap(w, h, 255, samples);
}

TEST(CmapimageExport, TwoColourImageExactBytes) {
    auto r = run(prog, {}, pmtest::ppm(2, 1, 255, {10, 20, 30, 200, 100, 0}));
    ASSERT_EQ(r.status, 0) << r.err;
    // In order: width 2, height 1, two colours, their RGB entries, then the indices 0 and 1.
    EXPECT_EQ(r.out, bytes({0, 0, 0, 2, 0, 0, 0, 1, 2, 10, 20, 30, 200, 100, 0, 0, 1}));
    EXPECT_EQ(r.err, "cmapimage-export: computing colormap...\ncmapimage-export: 2 colors found\n");
}

TEST(CmapimageExport, ColourScaling) {
    struct Case {
        int maxval;
        std::vector<int> rgb;
        std::string entry;
    };
    // Adding half of maxval before dividing rounds to the nearest value. For maxval 15, 8 gives
    // (2040 + 7) / 15 = 136. For maxval 65535, 128 gives 65407 / 65535 = 0 and 129 gives 65662 /
    // 65535 = 1, the two sides of the first rounding step.
    const std::vector<Case> cases = {
        {15, {15, 8, 0}, bytes({255, 136, 0})},
        {255, {255, 128, 1}, bytes({255, 128, 1})},
        {1, {1, 0, 1}, bytes({255, 0, 255})},
        {100, {50, 1, 99}, bytes({128, 3, 252})},
        // Deeper samples too: (v * 255 + maxval / 2) / maxval.
        {65535, {65535, 32896, 257}, bytes({255, 128, 1})},
        {65535, {128, 129, 0}, bytes({0, 1, 0})},
        {1000, {500, 2, 998}, bytes({128, 1, 254})},
        {256, {256, 1, 128}, bytes({255, 1, 128})},
    };
    for (const auto& c : cases) {
        auto r = run(prog, {}, pmtest::ppm(1, 1, c.maxval, c.rgb));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, bytes({0, 0, 0, 1, 0, 0, 0, 1, 1}) + c.entry + bytes({0})) << "maxval " << c.maxval;
        // Scaling deep samples to the 8-bit colour map is said once.
        const std::string said = "cmapimage-export: maxval is " + std::to_string(c.maxval) +
                                 " - scaling the colour map to 8 bits (0..255)\n";
        // The notice depends on maxval being above 255, not on whether scaling happens: maxval 15
        // is scaled silently. It is also expected ahead of the colour map messages.
        EXPECT_EQ(r.err, (c.maxval > 255 ? said : "") +
                             "cmapimage-export: computing colormap...\ncmapimage-export: 1 colors found\n")
            << "maxval " << c.maxval;
    }
}

TEST(CmapimageExport, OneColourImage) {
    auto r = run(prog, {}, pmtest::ppm(3, 2, 255, std::vector<int>(18, 7)));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, bytes({0, 0, 0, 3, 0, 0, 0, 2, 1, 7, 7, 7, 0, 0, 0, 0, 0, 0}));
}

TEST(CmapimageExport, IndicesFollowFirstAppearance) {
    // Colours c, a, c / b, b, a: the map lists c, a, b.
    const std::vector<int> a = {1, 2, 3}, b = {4, 5, 6}, c = {7, 8, 9};
    std::vector<int> samples;
    for (const auto* p : {&c, &a, &c, &b, &b, &a}) samples.insert(samples.end(), p->begin(), p->end());
    auto r = run(prog, {}, pmtest::ppm(3, 2, 255, samples));
    ASSERT_EQ(r.status, 0) << r.err;
    // After the three map entries come the indices with c = 0, a = 1 and b = 2: 0, 1, 0 for the
    // first row and 2, 2, 1 for the second.
    EXPECT_EQ(r.out, bytes({0, 0, 0, 3, 0, 0, 0, 2, 3, 7, 8, 9, 1, 2, 3, 4, 5, 6, 0, 1, 0, 2, 2, 1}));
}

TEST(CmapimageExport, ExactlyTwoHundredFiftySixColours) {
    auto r = run(prog, {}, distinct_colors(256));
    ASSERT_EQ(r.status, 0) << r.err;
    // The 9 bytes of sizes and count, 256 entries of three bytes and one index per pixel.
    ASSERT_EQ(r.out.size(), 9u + 768u + 256u);
    EXPECT_EQ(r.out[8], '\0');
    EXPECT_EQ(decode(r.out), pmtest::parse_or_fail(distinct_colors(256)));
    EXPECT_NE(r.err.find("256 colors found"), std::string::npos);
}

TEST(CmapimageExport, TooManyColoursFailsWithNothingWritten) {
    // One colour over the limit. The colours are counted before the sizes are written, so standard
    // output stays empty, and -quiet must not hide the error itself. The message is searched for,
    // not compared whole, because progress messages may stand before it.
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"-quiet"}}) {
        auto r = run(prog, args, distinct_colors(257));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("cmapimage-export: too many colors - try doing a 'colorcut 256'\n"),
                  std::string::npos)
            << r.err;
    }
}

TEST(CmapimageExport, DecodesBackToTheInput) {
    // 37 x 11, 40 colours, plain and raw input.
    std::vector<int> samples;
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 37; ++x) {
            // k runs through all of 0 to 39 over the image, and k * 6 stays below 256, so the red
            // sample alone keeps the 40 colours distinct. Unequal sides would reveal a swapped
            // width and height.
            const int k = (x * 5 + y * 11) % 40;
            samples.insert(samples.end(), {k * 6, 255 - k, (k * 37) % 256});
        }
    const pmtest::Image img = pmtest::pixmap(37, 11, 255, samples);
    for (bool plain : {false, true}) {
        auto r = run(prog, {}, pmtest::encode(img, plain));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(static_cast<unsigned char>(r.out[8]), 40);
        EXPECT_EQ(decode(r.out), img);
    }
}

TEST(CmapimageExport, ArgumentsAndFiles) {
    pmtest::TempDir dir;
    const std::string in = pmtest::ppm(1, 1, 255, {1, 2, 3});
    const std::string expected = bytes({0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 2, 3, 0});
    const std::string f = dir.write("in.ppm", in);
    auto r = run(prog, {f}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    // A lone "-" names standard input and must give the same bytes as the file did.
    r = run(prog, {"-"}, in);
    EXPECT_EQ(r.out, expected);

    r = run(prog, {f, f}, in);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: cmapimage-export [ppmfile]\n");

    r = run(prog, {dir.file("missing.ppm")}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("missing.ppm"), std::string::npos);
}

TEST(CmapimageExport, BadInputFailsWithNothingWritten) {
    // Nothing at all, a raw raster with 3 of its 12 bytes, a plain one lacking its last sample, a
    // size whose 10,000,000,000 pixels do not fit in 32 bits, and no magic number. Output starts
    // only after the whole image has been read and indexed, so none of these may write a byte.
    const std::vector<std::string> inputs = {
        "",
        "P6\n2 2\n255\n\x01\x02\x03",
        "P3\n1 1\n255\n1 2",
        "P6\n100000 100000\n255\n" + std::string(20, 'x'),
        "junk",
    };
    for (const auto& in : inputs) {
        auto r = run(prog, {}, in);
        EXPECT_EQ(r.status, 1) << in.substr(0, 8);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("cmapimage-export: "), std::string::npos);
    }
}

TEST(CmapimageExport, HugeClaimedSizeFailsInLittleMemory) {
    if (pmtest::sanitized) GTEST_SKIP() << "address space limit does not apply under the sanitizer";
    // The claimed 900,000,000 pixels would need as many index bytes, far more than the limit
    // allows if reserved up front. The expected message is the one for a truncated raster, so the
    // missing data has to be noticed before memory runs out.
    auto r = pmtest::run_limited(64, prog, {}, "P6\n30000 30000\n255\n" + std::string(20, '\0'));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "cmapimage-export: EOF / read error reading the image raster (the file is truncated)\n");
}

}  // namespace
