// Tests of recolor run as a user runs it: colour pairs on the command line, a
// pixmap on standard input or in a file, the raw PPM on standard output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

using namespace pmtest;

namespace {

// A one-row pixmap of the given colours.
Image strip(int maxval, const std::vector<std::vector<int>>& colours) {
    std::vector<int> s;
    for (const auto& c : colours) s.insert(s.end(), c.begin(), c.end());
    return pixmap(static_cast<int>(colours.size()), 1, maxval, s);
}

Image recolor(const std::vector<std::string>& args, const std::string& input) {
    Result r = run("recolor", args, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, 2), "P6");
    return parse_or_fail(r.out);
}

const std::vector<int> kRed = {255, 0, 0}, kGreen = {0, 255, 0}, kBlue = {0, 0, 255},
                       kWhite = {255, 255, 255}, kGrey = {128, 128, 128};

TEST(Recolor, ReplacementIsOnePassOverTheInput) {
    const Image in = strip(255, {kRed, kBlue, kGreen, kGrey, kRed});
    struct Case {
        std::vector<std::string> pairs;
        Image expected;
    };
    const std::vector<Case> cases = {
        // red becomes blue and stays blue; blue becomes green.
        {{"red", "blue", "blue", "green"}, strip(255, {kBlue, kGreen, kGreen, kGrey, kBlue})},
        // Only the first pair for an old colour applies.
        {{"red", "white", "red", "blue"}, strip(255, {kWhite, kBlue, kGreen, kGrey, kWhite})},
        // Colour forms of the library; no match leaves pixels alone.
        {{"#808080", "rgb:ff/ff/ff", "black", "red"}, strip(255, {kRed, kBlue, kGreen, kWhite, kRed})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pairs[0] + " " + c.pairs[1] + " " + c.pairs[2] + " " + c.pairs[3]);
        EXPECT_EQ(recolor(c.pairs, encode(in)), c.expected);
    }
}

TEST(Recolor, ManyPairsKeepFirstMatchOrder) {
    // Past a handful of pairs the lookup changes; the rules must not.
    std::vector<std::string> args = {"red", "blue", "blue", "green", "red", "white"};
    for (int i = 0; i < 20; ++i) {
        args.push_back("rgb:" + std::to_string(10 + i) + "/01/01");
        args.push_back("white");
    }
    args.push_back("blue");
    args.push_back("grey");
    std::vector<std::vector<int>> colours = {kRed, kBlue, kGreen, kGrey, {0x10, 1, 1}, {0x29, 1, 1}};
    const Image out = recolor(args, encode(strip(255, colours)));
    EXPECT_EQ(out, strip(255, {kBlue, kGreen, kGreen, kGrey, kWhite, kWhite}));
}

TEST(Recolor, ColoursAreMatchedOnThe255Scale) {
    // In a maxval 15 image a colour parses to 0..255 values and is compared
    // with the raw samples.
    const Image in = strip(15, {{15, 15, 15}, {10, 11, 12}, {0, 0, 0}});
    const Image out = recolor({"white", "black", "#0a0b0c", "#010203", "black", "#0f0000"}, encode(in));
    EXPECT_EQ(out, strip(15, {{15, 15, 15}, {1, 2, 3}, {15, 0, 0}}));
}

// In an image deeper than 8 bits the colours are parsed at the image's own
// maxval: "red" is 65535,0,0 at maxval 65535, "#ff0000" is 1000,0,0 at maxval
// 1000, and an 8-bit red (255,0,0) is another colour there.
TEST(Recolor, DeepImagesTakeColoursAtTheirMaxval) {
    struct Case {
        int maxval;
        std::vector<std::string> pairs;
        std::vector<std::vector<int>> in, out;
    };
    const std::vector<Case> cases = {
        {65535,
         {"red", "blue", "rgb:1234/5678/9abc", "#ffffffffffff"},
         {{65535, 0, 0}, {255, 0, 0}, {0x1234, 0x5678, 0x9abc}, {0x1234, 0x5678, 0x9abd}},
         {{0, 0, 65535}, {255, 0, 0}, {65535, 65535, 65535}, {0x1234, 0x5678, 0x9abd}}},
        {1000,
         {"#ff0000", "#00ff00", "black", "rgbi:0.5/0.25/1"},
         {{1000, 0, 0}, {0, 0, 0}, {1, 2, 3}},
         {{0, 1000, 0}, {500, 250, 1000}, {1, 2, 3}}},
        {256, {"white", "black"}, {{256, 256, 256}, {255, 255, 255}}, {{0, 0, 0}, {255, 255, 255}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("maxval " + std::to_string(c.maxval));
        EXPECT_EQ(recolor(c.pairs, encode(strip(c.maxval, c.in))), strip(c.maxval, c.out));
        // Past the linear search: the same through the hash of 48-bit keys.
        std::vector<std::string> many = c.pairs;
        for (int i = 0; i < 12; ++i) many.insert(many.end(), {"rgb:1/1/" + std::to_string(i + 1), "black"});
        EXPECT_EQ(recolor(many, encode(strip(c.maxval, c.in))), strip(c.maxval, c.out));
    }
}

// ImageMagick writes 16-bit pixmaps of maxval 65535 and reads ours back.
TEST(Recolor, SixteenBitPixmapsOfImageMagick) {
    PM_REQUIRE_PEER(on_path("convert"), "ImageMagick not installed");
    PM_SKIP_UNLESS_PEER_WORKS(imagemagick_reads("ppm", 16), "ImageMagick's 16-bit PPM reader");
    auto im =
        run_argv("/usr/bin/env", {"env", "convert", "-size", "3x2", "xc:red", "-depth", "16", "ppm:-"}, {});
    ASSERT_EQ(im.status, 0) << im.err;
    ASSERT_EQ(parse_or_fail(im.out).maxval, 65535);
    Result r = run("recolor", {"red", "blue"}, im.out);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<int>> blue(6, {0, 0, 65535});
    EXPECT_EQ(parse_or_fail(r.out), pixmap(3, 2, 65535, [&] {
                  std::vector<int> s;
                  for (auto& p : blue) s.insert(s.end(), p.begin(), p.end());
                  return s;
              }()));
    RunOptions opts;
    opts.input = r.out;
    auto back = run_argv("/usr/bin/env", {"env", "convert", "ppm:-", "-depth", "16", "txt:-"}, opts);
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_NE(back.out.find("3,2,65535"), std::string::npos) << back.out;
    EXPECT_EQ(back.out.find("FFFF0000"), std::string::npos) << back.out;
    size_t count = 0;
    for (size_t at = back.out.find("#00000000FFFF"); at != std::string::npos;
         at = back.out.find("#00000000FFFF", at + 1))
        ++count;
    EXPECT_EQ(count, 6u) << back.out;
}

// A new colour that does not fit the image's maxval is refused before any
// output, even when no pixel would take it.
TEST(Recolor, NewColourAboveMaxvalIsRefused) {
    struct Case {
        std::vector<std::string> pairs;
        std::string input;
        std::string named;
    };
    const std::vector<Case> cases = {
        {{"black", "#102030"}, encode(strip(15, {{0, 0, 0}})), "\"#102030\""},
        {{"red", "white"}, encode(strip(254, {{1, 2, 3}})), "\"white\""},
        {{"black", "black", "#010101", "rgb:0/0/2"}, encode(bitmap_from_art({"#."})), "\"rgb:0/0/2\""},
    };
    for (const Case& c : cases) {
        Result r = run("recolor", c.pairs, c.input);
        EXPECT_EQ(r.status, 1) << c.named;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("recolor: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("maxval"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
    // At the limit it is fine.
    EXPECT_EQ(recolor({"black", "#0f0f0f"}, encode(strip(15, {{0, 0, 0}}))), strip(15, {{15, 15, 15}}));
}

TEST(Recolor, FileArgumentAndPairLimit) {
    TempDir dir;
    const Image in = strip(255, {kRed, kBlue});
    const std::string file = dir.write("in.ppm", encode(in, true));
    const std::string other = encode(strip(255, {kBlue, kBlue}));

    // A single argument is the file, copied as raw PPM.
    Result r = run("recolor", {file}, other);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, encode(in));
    // An odd count makes the last argument the file.
    EXPECT_EQ(recolor({"red", "green", file}, other), strip(255, {kGreen, kBlue}));
    EXPECT_EQ(recolor({"red", "green"}, other), strip(255, {kBlue, kBlue}));

    // 256 pairs at most; then one argument left is the file, more are ignored.
    std::vector<std::string> args = {"blue", "white"};
    for (int i = 1; i < 256; ++i) args.insert(args.end(), {"black", "black"});
    std::vector<std::string> with_file = args;
    with_file.push_back(file);
    EXPECT_EQ(recolor(with_file, other), strip(255, {kRed, kWhite}));
    std::vector<std::string> ignored = args;
    ignored.insert(ignored.end(), {"red", "green", "not-a-colour"});
    EXPECT_EQ(recolor(ignored, other), strip(255, {kWhite, kWhite}));
}

TEST(Recolor, StreamsEveryRow) {
    std::vector<int> s;
    const std::string noise = random_bytes(40 * 30, 3);
    for (char c : noise) {
        const std::vector<int>& colour = (c & 1) ? kRed : kGrey;
        s.insert(s.end(), colour.begin(), colour.end());
    }
    const Image in = pixmap(40, 30, 255, s);
    const Image out = recolor({"red", "blue"}, encode(in));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(out.at(x, y, 2), in.at(x, y, 0) == 255 ? 255 : 128) << x << "," << y;
}

TEST(Recolor, Errors) {
    Result r = run("recolor", {}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "usage: recolor <oldcolor> <newcolor> [...] [ppmfile]\n");

    r = run("recolor", {"red", "nosuchcolour"}, encode(strip(255, {kRed})));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("nosuchcolour"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");

    TempDir dir;
    r = run("recolor", {dir.file("none.ppm")}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("none.ppm"), std::string::npos) << r.err;

    for (std::string bad : {"", "P6\n2 1\n255\n\1\2\3", "P9\n", "P6\n1 1\n0\n"}) {
        r = run("recolor", {"red", "blue"}, bad);
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.err.rfind("recolor: ", 0), 0u) << r.err;
    }
}

// A faulty raster, 8-bit or deeper, ends the run with the reader's message
// after the rows written before it.
TEST(Recolor, FaultyRasterMessagesAndOutput) {
    struct Case {
        std::string input, out, err;
    } cases[] = {
        {"P6\n1 2\n200\n" + bytes({200, 0, 0, 1, 2, 201}), "P6\n1 2\n200\n" + bytes({0, 0, 100}),
         "recolor: sample value 201 is greater than maxval 200\n"},
        {"P6\n2 2\n255\n\1\2\3\4\5\6\7", "P6\n2 2\n255\n\1\2\3\4\5\6",
         "recolor: EOF / read error reading the image raster (the file is truncated)\n"},
        {"P6\n1 2\n300\n" + bytes({0, 1, 0, 2, 0, 3, 1, 45, 0, 0, 0, 0}),
         "P6\n1 2\n300\n" + bytes({0, 1, 0, 2, 0, 3}),
         "recolor: sample value 301 is greater than maxval 300\n"},
    };
    for (const Case& c : cases) {
        const Result r = run("recolor", {"rgb:c8/0/0", "rgb:0/0/64"}, c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// A header's width is believed only as its rows arrive: a truncated image
// claiming rows of hundreds of megabytes fails as truncated in 64 MB.
TEST(Recolor, HugeClaimedWidthFailsInLittleMemory) {
    if (sanitized) GTEST_SKIP() << "address space limit does not apply under the sanitizer";
    for (const std::string header : {"P6\n40000000 4\n255\n", "P6\n40000000 4\n65535\n"}) {
        Result r = run_limited(64, "recolor", {"red", "blue"}, header + std::string(20, '\1'));
        EXPECT_EQ(r.status, 1) << header;
        EXPECT_EQ(r.out, header) << header;
        EXPECT_EQ(r.err, "recolor: EOF / read error reading the image raster (the file is truncated)\n")
            << header;
    }
}

}  // namespace
