// Tests of channel-merge: maxval scaling, size checks, arguments and bad
// input, and the round trip through channel-split.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

namespace {

namespace fs = std::filesystem;
using namespace pmtest;

constexpr const char* kProg = "channel-merge";
// The space before the newline is the one that ends the program's kUsage; WrongArgumentCount
// compares the whole line exactly, so the two strings must change together.
const std::string kUsageLine = "usage: channel-merge <red pgmfile> <green pgmfile> <blue pgmfile> \n";

// Writes the three channels and merges them.
Result merge(const std::string& red, const std::string& green, const std::string& blue) {
    // Destroyed only after run has returned, so the directory outlasts the program that reads from
    // it.
    TempDir dir;
    return run(kProg, {dir.write("r.pgm", red), dir.write("g.pgm", green), dir.write("b.pgm", blue)}, "");
}

// Builds the sample order of a pixmap: r = {0, 10}, g = {1, 20}, b = {2, 30} give 0 1 2 10 20 30.
// The length is taken from r, so g and b must be at least as long.
std::vector<int> interleave(const std::vector<int>& r, const std::vector<int>& g, const std::vector<int>& b) {
    std::vector<int> out;
    for (size_t i = 0; i < r.size(); ++i) out.insert(out.end(), {r[i], g[i], b[i]});
    return out;
}

TEST(ChannelMerge, EqualMaxvalsMergeUnchanged) {
    const std::vector<int> r = {0, 10, 255, 7}, g = {1, 20, 128, 8}, b = {2, 30, 64, 9};
    auto out = merge(pgm(2, 2, 255, r), pgm(2, 2, 255, g, true), pgm(2, 2, 255, b));
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(out.out, ppm(2, 2, 255, interleave(r, g, b)));
    // Spells the 11 header bytes out, so that this check does not depend on the ppm helper.
    EXPECT_EQ(out.out.substr(0, 11), "P6\n2 2\n255\n");
}

TEST(ChannelMerge, SmallerMaxvalsScaleUpRoundingDown) {
    // 255 / 15 is exactly 17, so nothing is rounded here: green 7 becomes 119 and blue 14 becomes
    // 238.
    auto a = merge(pgm(3, 1, 255, {1, 2, 3}), pgm(3, 1, 15, {15, 7, 0}), pgm(3, 1, 15, {1, 14, 8}));
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out, ppm(3, 1, 255, {1, 255, 17, 2, 119, 238, 3, 0, 136}));

    // Here rounding shows: 1 * 255 / 100 is 2.55 and must give 2, where rounding to nearest would
    // give 3; 99 gives 252.45, hence 252.
    auto b = merge(pgm(2, 1, 100, {1, 99}), pgm(2, 1, 255, {5, 6}), pgm(2, 1, 255, {7, 8}));
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.out, ppm(2, 1, 255, {2, 5, 7, 252, 6, 8}));

    // The largest maxval may be any of the three; none needs to be 255.
    auto c = merge(pgm(1, 1, 3, {3}), pgm(1, 1, 7, {3}), pgm(1, 1, 1, {1}));
    ASSERT_EQ(c.status, 0) << c.err;
    // Red is 3 * 7 / 3 = 7, green is already at the output maxval and keeps its 3, and blue is 1 *
    // 7 / 1 = 7.
    EXPECT_EQ(c.out, ppm(1, 1, 7, {7, 3, 7}));
}

// Deep channels scale the same way, v * maxval / channel maxval rounded
// down, with products beyond 32 bits.
TEST(ChannelMerge, DeepMaxvalsScaleUpRoundingDown) {
    // Red has the largest maxval and so keeps its values. Green 1 becomes 65 (from 65.535) and 999
    // becomes 65469; blue is multiplied by exactly 257, so 254 becomes 65278.
    const std::vector<int> r = {0, 1, 65534, 65535}, g = {0, 1, 999, 1000}, b = {0, 1, 254, 255};
    auto out = merge(pgm(2, 2, 65535, r), pgm(2, 2, 1000, g, true), pgm(2, 2, 255, b));
    ASSERT_EQ(out.status, 0) << out.err;
    std::vector<int> want;
    for (size_t i = 0; i < r.size(); ++i)
        want.insert(want.end(), {r[i], static_cast<int>(int64_t{g[i]} * 65535 / 1000), b[i] * 65535 / 255});
    EXPECT_EQ(out.out, ppm(2, 2, 65535, want));
    EXPECT_EQ(out.out.substr(0, 13), "P6\n2 2\n65535\n");
    // Equal maxvals above 255 take the copying branch on the wide rows; 300, 299 and 256 would not
    // survive a passage through bytes.
    auto same = merge(pgm(2, 1, 300, {300, 256}), pgm(2, 1, 300, {1, 2}), pgm(2, 1, 300, {299, 0}));
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, ppm(2, 1, 300, {300, 1, 299, 256, 2, 0}));
}

TEST(ChannelMerge, BitmapChannelIsPromoted) {
    // In a bitmap 1 is black and 0 is white, so green comes out as 0 and then 255.
    auto r = merge(pgm(2, 1, 255, {9, 9}), pbm(2, 1, {1, 0}), pgm(2, 1, 255, {4, 4}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ppm(2, 1, 255, {9, 0, 4, 9, 255, 4}));
}

TEST(ChannelMerge, MatchesImageMagickCombine) {
    PM_REQUIRE_PEER(on_path("convert"), "ImageMagick not installed");
    PM_SKIP_UNLESS_PEER_WORKS(imagemagick_reads("pgm"), "ImageMagick's PGM reader");
    TempDir dir;
    std::vector<std::string> names;
    for (int c = 0; c < 3; ++c) {
        // Each channel has its own noise, so that channels merged in the wrong order would show in
        // the comparison.
        const std::vector<int> s = byte_samples(random_bytes(6 * 5, static_cast<uint32_t>(c + 1)));
        names.push_back(dir.write(std::string{"rgb"[c]} + ".pgm", pgm(6, 5, 255, s)));
    }
    auto ours = run(kProg, names, "");
    ASSERT_EQ(ours.status, 0) << ours.err;
    // The first "env" is the program's own argv[0]; env then looks convert up on the PATH.
    auto im = run_argv("/usr/bin/env",
                       {"env", "convert", names[0], names[1], names[2], "-combine", "-depth", "8", "ppm:-"});
    ASSERT_EQ(im.status, 0) << im.err;
    // The parsed images are compared, not the bytes, as two writers may lay out the same header
    // differently.
    EXPECT_EQ(parse_or_fail(ours.out), parse_or_fail(im.out));
}

TEST(ChannelMerge, MatchesImageMagickCombineAtSixteenBits) {
    PM_REQUIRE_PEER(on_path("convert"), "ImageMagick not installed");
    PM_SKIP_UNLESS_PEER_WORKS(imagemagick_reads("pgm", 16), "ImageMagick's 16-bit PGM reader");
    TempDir dir;
    std::vector<std::string> names;
    for (int c = 0; c < 3; ++c) {
        const std::string noise = random_bytes(6 * 5 * 2, static_cast<uint32_t>(c + 11));
        std::vector<int> s;
        // Takes two bytes a sample, the high one first: 0x12 0x34 gives 4660. The casts keep a
        // byte above 127 from turning negative where char is signed.
        for (size_t i = 0; i < noise.size(); i += 2)
            s.push_back(static_cast<unsigned char>(noise[i]) << 8 | static_cast<unsigned char>(noise[i + 1]));
        names.push_back(dir.write(std::string{"rgb"[c]} + ".pgm", pgm(6, 5, 65535, s)));
    }
    auto ours = run(kProg, names, "");
    ASSERT_EQ(ours.status, 0) << ours.err;
    auto im = run_argv("/usr/bin/env",
                       {"env", "convert", names[0], names[1], names[2], "-combine", "-depth", "16", "ppm:-"});
    ASSERT_EQ(im.status, 0) << im.err;
    EXPECT_EQ(parse_or_fail(ours.out), parse_or_fail(im.out));
    // The comparison above would also hold if both outputs had the same smaller maxval; this pins
    // the full depth.
    EXPECT_EQ(parse_or_fail(ours.out).maxval, 65535);
}

TEST(ChannelMerge, SizesMustAgree) {
    const std::string ok = pgm(2, 2, 255, {1, 2, 3, 4});
    struct Case {
        std::string red, green, blue;
    };
    const std::vector<Case> cases = {
        {ok, pgm(2, 1, 255, {1, 2}), ok},              // green height
        {ok, pgm(1, 2, 255, {1, 2}), ok},              // green width
        {ok, ok, pgm(2, 3, 255, {0, 0, 0, 0, 0, 0})},  // blue height
        {ok, pgm(2, 1, 255, {1, 2}), "junk"},          // green is compared before blue's header is read
    };
    for (const Case& c : cases) {
        auto r = merge(c.red, c.green, c.blue);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "channel-merge: all three graymaps must be the same size\n");
        // Not even a header is written, because main compares all the sizes before it calls
        // ppm_writeppminit.
        EXPECT_EQ(r.out, "");
    }
}

TEST(ChannelMerge, WrongArgumentCount) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"a"}, {"a", "b"}, {"a", "b", "c", "d"}}) {
        // A valid graymap waits on standard input to show that it does not stand in for a missing
        // argument. The names need not exist: the count is checked before a file is opened.
        auto r = run(kProg, args, pgm(1, 1, 255, {0}));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, kUsageLine);
        EXPECT_EQ(r.out, "");
    }
}

TEST(ChannelMerge, FirstMissingFileIsReported) {
    TempDir dir;
    // Red must exist so that green is the first failure. All files are opened in argument order
    // before a header is read, so blue's name must not appear.
    const std::string red = dir.write("red.pgm", pgm(1, 1, 255, {0}));
    auto r = run(kProg, {red, dir.file("green.pgm"), dir.file("blue.pgm")}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("green.pgm"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("blue.pgm"), std::string::npos) << r.err;
}

TEST(ChannelMerge, BadOrShortInput) {
    const std::string ok = pgm(2, 1, 255, {1, 2});
    // In turn: an empty file, a pixmap in place of a graymap, a maxval of zero, and a header with
    // no raster. Standard output is not checked, since the last case fails only after the output
    // header is written.
    for (const std::string& bad : {std::string(""), std::string("P6\n2 1\n255\n123456"),
                                   std::string("P5\n2 1\n0\n"), std::string("P5\n2 1\n255\n")}) {
        auto r = merge(ok, ok, bad);
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_EQ(r.err.rfind("channel-merge: ", 0), 0u) << r.err;
    }
    auto truncated = merge(ok, ok, "P5\n2 1\n255\n\x01");
    EXPECT_EQ(truncated.err,
              "channel-merge: EOF / read error reading the image raster (the file is truncated)\n");
}

TEST(ChannelMerge, HugeClaimedWidthFailsInLittleMemory) {
    if (sanitized) GTEST_SKIP() << "address space limit does not apply under the sanitizer";
    TempDir dir;
    // A full output row would take 240,000,000 bytes, but only 20 bytes of raster follow the
    // header. The test relies on main enlarging its output row only after all three channel rows
    // have been read.
    const std::string huge = "P5\n80000000 6\n255\n" + std::string(20, '\0');
    auto r = run_limited(64, kProg, {dir.write("r", huge), dir.write("g", huge), dir.write("b", huge)});
    EXPECT_EQ(r.status, 1);
    // The header still appears, as it is written before the first row is read.
    EXPECT_EQ(r.out, "P6\n80000000 6\n255\n");
    EXPECT_EQ(r.err, "channel-merge: EOF / read error reading the image raster (the file is truncated)\n");
}

// Splits `image` (named `input` in the directory, or on standard input when
// that is empty) and merges the separations named after `base`.
void round_trip(const std::string& input, const std::string& base, const std::string& image) {
    TempDir dir;
    // Must exist before the case "old.d/pic" writes its input there.
    fs::create_directories(dir.path() / "old.d");
    RunOptions opts;
    // Both programs run in the temporary directory, so the separations, named without a directory,
    // are written and found there.
    opts.cwd = dir.path().string();
    std::vector<std::string> args;
    if (input.empty()) {
        opts.input = image;
    } else {
        dir.write(input, image);
        args.push_back(input);
    }
    auto split = run("channel-split", args, opts);
    // A failed ASSERT leaves only this function; the caller's loop goes on with the next case.
    ASSERT_EQ(split.status, 0) << split.err;
    auto merged = run(kProg, {base + ".red", base + ".grn", base + ".blu"}, opts);
    ASSERT_EQ(merged.status, 0) << merged.err;
    // An exact comparison, so the merge must restore the header and maxval as well as the samples.
    EXPECT_EQ(merged.out, image) << input;
}

TEST(ChannelMerge, RoundTripThroughChannelSplit) {
    std::vector<int> any, low;
    const std::string noise = random_bytes(7 * 5 * 3, 7);
    for (char ch : noise) {
        any.push_back(static_cast<unsigned char>(ch));
        low.push_back(static_cast<unsigned char>(ch) % 16);
    }
    // Deep pixmaps round-trip exactly too: two bytes of noise a sample.
    std::vector<int> deep, thousand;
    const std::string wide = random_bytes(7 * 5 * 3 * 2, 8);
    for (size_t i = 0; i < wide.size(); i += 2) {
        const int v = static_cast<unsigned char>(wide[i]) << 8 | static_cast<unsigned char>(wide[i + 1]);
        deep.push_back(v);
        // The remainder lies in 0..1000, so the maxval itself can occur.
        thousand.push_back(v % 1001);
    }
    const std::string full = ppm(7, 5, 255, any);
    const std::string fifteen = ppm(7, 5, 15, low);
    const std::string sixteen_bit = ppm(7, 5, 65535, deep);
    const std::string to_thousand = ppm(7, 5, 1000, thousand);
    struct Case {
        std::string input, base, image;
    };
    // The base is the input name cut at its last dot, even one in a directory name: "a.b.ppm"
    // gives "a.b", while "old.d/pic" gives "old". Standard input gives "noname".
    const std::vector<Case> cases = {
        {"pic.ppm", "pic", full},
        {"a.b.ppm", "a.b", fifteen},
        {"pic", "pic", full},
        {"old.d/pic", "old", fifteen},
        {"", "noname", full},
        {"", "noname", fifteen},
        {std::string(120, 'p') + ".ppm", std::string(120, 'p'), fifteen},
        {"deep.ppm", "deep", sixteen_bit},
        {"", "noname", to_thousand},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.empty() ? "standard input" : c.input);
        round_trip(c.input, c.base, c.image);
    }
}

}  // namespace
