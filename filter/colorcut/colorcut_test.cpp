// Tests of colorcut run as a user runs it: a count or a map on the command
// line, a portable map on standard input or in a file, the raw PPM on
// standard output, every sample checked.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "support.h"

using namespace pmtest;

namespace {

using rgb = std::array<int, 3>;

// A pixmap of the given colours, `width` a row.
Image picture(int width, int maxval, const std::vector<rgb>& colours) {
    std::vector<int> s;
    for (const rgb& c : colours) s.insert(s.end(), c.begin(), c.end());
    // The height is worked out by integer division, so the number of colours must be a multiple of
    // `width`: 6 colours at width 3 make 2 rows.
    return pixmap(width, static_cast<int>(colours.size()) / width, maxval, s);
}

// Runs colorcut where it must succeed: status 0, nothing on standard error, raw PPM magic on
// standard output. The checks are EXPECT, since the ASSERT macros cannot be used in a function
// that returns a value. Tests of failing runs call run() directly instead.
Image colorcut(const std::vector<std::string>& args, const std::string& input) {
    Result r = run("colorcut", args, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, 2), "P6");
    return parse_or_fail(r.out);
}

// The set drops repeats, so its size is the number of distinct colours, which the tests compare
// with the count asked for.
std::set<rgb> colours_of(const Image& img) {
    std::set<rgb> set;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) set.insert({img.at(x, y, 0), img.at(x, y, 1), img.at(x, y, 2)});
    return set;
}

// A pixmap of random 8-bit samples (nearly every pixel its own colour).
Image noise(int width, int height, uint32_t seed) {
    // The cast comes first so that the whole product, three samples a pixel, is computed in size_t
    // rather than int.
    return pixmap(width, height, 255,
                  byte_samples(random_bytes(static_cast<size_t>(width) * height * 3, seed)));
}

// Squared error of the means of the whole 4x4 blocks: what is seen from afar.
double block_error(const Image& a, const Image& b) {
    // Rows and columns beyond the last whole block are left out. Differences keep their sign
    // within a block, so opposite errors cancel. A 128 grey block drawn as eight 0s and eight 255s
    // sums to 8 * 128 - 8 * 127 = 8, a mean of 0.5 and an error of 0.25 a channel; drawn all in
    // 255 it has a mean of -127 and an error of 16129.
    double sum = 0;
    for (int y = 0; y + 4 <= a.height; y += 4)
        for (int x = 0; x + 4 <= a.width; x += 4)
            for (int c = 0; c < 3; ++c) {
                double d = 0;
                for (int j = y; j < y + 4; ++j)
                    for (int i = x; i < x + 4; ++i) d += a.at(i, j, c) - b.at(i, j, c);
                sum += (d / 16) * (d / 16);
            }
    return sum;
}

// An image with no more distinct colours than the count must come back sample for sample, at its
// own maxval, with or without -dither. Several cases sit exactly on the limit, such as 3 colours
// with a count of 3.
TEST(Colorcut, ImagesThatFitAreWrittenUnchanged) {
    const Image few = picture(3, 15, {{0, 0, 0}, {15, 8, 1}, {0, 0, 0}, {15, 8, 1}, {2, 3, 4}, {2, 3, 4}});
    // Three distinct colours. 1 and 256 are the same two bytes in opposite order, so swapped bytes
    // or samples cut to 8 bits would show.
    const Image deep = picture(2, 65535, {{65535, 1, 256}, {0, 65534, 1}, {65535, 1, 256}, {7, 7, 7}});
    const Image many = noise(40, 30, 7);  // 1200 pixels
    struct Case {
        std::string what, count, input;
        Image expected;
    };
    const std::vector<Case> cases = {
        {"3 colours, plain", "3", encode(few, true), few},
        {"3 colours of at most 256", "256", encode(few), few},
        {"16-bit samples", "3", encode(deep), deep},
        {"1200 colours of at most 65536", "65536", encode(many), many},
        {"graymap as pixmap", "2", pgm(3, 1, 200, {0, 200, 0}),
         picture(3, 200, {{0, 0, 0}, {200, 200, 200}, {0, 0, 0}})},
        {"bitmap as pixmap", "2", pbm(2, 1, {1, 0}), picture(2, 1, {{0, 0, 0}, {1, 1, 1}})},
        {"one colour", "1", encode(picture(2, 255, {{9, 8, 7}, {9, 8, 7}})),
         picture(2, 255, {{9, 8, 7}, {9, 8, 7}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(colorcut({c.count}, c.input), c.expected);
        EXPECT_EQ(colorcut({"-dither", c.count}, c.input), c.expected);
    }
    // Exactly as the input's raw form, header included.
    EXPECT_EQ(run("colorcut", {"65536"}, encode(many, true)).out, encode(many));
}

TEST(Colorcut, OneColourIsTheRoundedMean) {
    // Means 268/4 = 67, 278/4 = 69.5, 288/4 = 72.
    const Image in = picture(2, 255, {{0, 0, 0}, {10, 20, 30}, {255, 255, 255}, {3, 3, 3}});
    const Image expected = picture(2, 255, std::vector<rgb>(4, {67, 70, 72}));
    EXPECT_EQ(colorcut({"1"}, encode(in)), expected);
    // With one colour to choose from, dithering has no other to switch to, so the result must be
    // the same.
    EXPECT_EQ(colorcut({"-dither", "1"}, encode(in)), expected);
}

TEST(Colorcut, TwoColoursAreTheMeansOfTheTwoGroups) {
    struct Case {
        std::string what;
        int maxval;
        std::vector<rgb> in, out;
    };
    // (100 + 102 + 104 + 104) / 4 = 102.5 and (10 + 12 + 14 + 14) / 4 = 12.5, rounded up.
    const rgb red = {103, 13, 10}, blue = {10, 11, 201};
    // Means of three pixels each, such as (1000 + 1002 + 1001) / 3 = 1001. The inputs differ by a
    // few units in 65535, so working in 8 bits could not give these values.
    const rgb deep_a = {1001, 2001, 3001}, deep_b = {60004, 50004, 40004};
    const std::vector<Case> cases = {
        {"8-bit",
         255,
         {{100, 10, 10}, {10, 10, 200}, {102, 12, 10}, {10, 12, 202}, {104, 14, 10}, {104, 14, 10}},
         {red, blue, red, blue, red, red}},
        {"16-bit, full depth",
         65535,
         {{1000, 2000, 3000},
          {60000, 50000, 40000},
          {1002, 2002, 3002},
          {60004, 50004, 40004},
          {60008, 50008, 40008},
          {1001, 2001, 3001}},
         {deep_a, deep_b, deep_a, deep_b, deep_b, deep_a}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(colorcut({"2"}, encode(picture(2, c.maxval, c.in))), picture(2, c.maxval, c.out));
        // Dithering may place the two colours differently, so only the maxval is checked here.
        EXPECT_EQ(colorcut({"-dither", "2"}, encode(picture(2, c.maxval, c.in))).maxval, c.maxval);
    }
}
TEST(Colorcut, AtMostTheCountOfColours) {
    // 67600 pixels of random colours: more than 65536 distinct.
    const Image in = noise(260, 260, 11);
    // Needed for the 65536 case to reduce anything: with fewer distinct colours the image would
    // pass through unchanged. Of the 67600 pixels, at most 2063 may repeat a colour.
    ASSERT_GT(colours_of(in).size(), 65536u);
    for (const std::string count : {"65536", "256", "7"}) {
        SCOPED_TRACE(count);
        const Image out = colorcut({count}, encode(in));
        EXPECT_EQ(out.width, in.width);
        EXPECT_EQ(out.height, in.height);
        EXPECT_EQ(out.maxval, 255);
        const size_t n = colours_of(out).size();
        EXPECT_LE(n, static_cast<size_t>(std::stoi(count)));
        // The result must also use over nine tenths of the count. Multiplying before the integer
        // division gives 7 * 9 / 10 = 6, so all 7 colours are needed there, and at least 231 of
        // 256.
        EXPECT_GT(n, static_cast<size_t>(std::stoi(count)) * 9 / 10);
    }
}

// The colour-mapped writers refuse a photograph's colours with advice to run
// colorcut; following it gives them an image they take.
TEST(Colorcut, TheWritersAdviceWorks) {
    const std::string photo = encode(noise(40, 30, 5));
    for (const char* writer : {"vtcolor-export", "cmapimage-export"}) {
        SCOPED_TRACE(writer);
        const Result refused = run(writer, {}, photo);
        EXPECT_EQ(refused.status, 1);
        EXPECT_TRUE(
            refused.err.ends_with(std::string(writer) + ": too many colors - try doing a 'colorcut 256'\n"))
            << refused.err;
        const Result cut = run("colorcut", {"256"}, photo);
        // Stops the test on failure, because the output of this run is the input of the next.
        ASSERT_EQ(cut.status, 0) << cut.err;
        const Result taken = run(writer, {}, cut.out);
        EXPECT_EQ(taken.status, 0) << taken.err;
        EXPECT_EQ(taken.err.find("too many"), std::string::npos) << taken.err;
        EXPECT_NE(taken.out, "");
    }
}

// Each pixel must take the nearest map colour, whatever the maxvals of map and image. The runs
// also cover the option written in full, shortened to -m and in capitals.
TEST(Colorcut, MapImageColours) {
    TempDir dir;
    // Black, white and red; the map's pixels in any arrangement and repeats.
    const std::string map = dir.write(
        "map.ppm", encode(picture(2, 255, {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 0}}), true));
    const std::string bits = dir.write("bits.pbm", pbm(2, 1, {0, 1}));
    const std::string deep = dir.write("deep.ppm", encode(picture(1, 65535, {{65535, 0, 0}})));
    // The last pixel is a close call: by squared distance, 128 grey is 48387 from white, 48897
    // from red and 49152 from black, so white wins. {180, 60, 40} is nearest to red, but goes to
    // black when the map has only black and white.
    const Image in = picture(4, 255, {{10, 20, 30}, {200, 190, 180}, {180, 60, 40}, {128, 128, 128}});
    EXPECT_EQ(colorcut({"-map", map}, encode(in)),
              picture(4, 255, {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {255, 255, 255}}));
    // A bitmap map is white and black, scaled to the image's maxval.
    EXPECT_EQ(colorcut({"-m", bits}, encode(in)),
              picture(4, 255, {{0, 0, 0}, {255, 255, 255}, {0, 0, 0}, {255, 255, 255}}));
    // A 16-bit map at maxval 255: 65535 becomes 255.
    EXPECT_EQ(colorcut({"-MAP", deep}, encode(in)), picture(4, 255, std::vector<rgb>(4, {255, 0, 0})));
    // An image of fewer colours than the map is still mapped.
    EXPECT_EQ(colorcut({"-map", map}, encode(picture(1, 255, {{90, 0, 0}}))), picture(1, 255, {{0, 0, 0}}));
    // 16-bit image, 8-bit map: 255 becomes 65535.
    EXPECT_EQ(colorcut({"-map", map}, encode(picture(2, 65535, {{40000, 100, 100}, {1, 2, 3}}))),
              picture(2, 65535, {{65535, 0, 0}, {0, 0, 0}}));
}

TEST(Colorcut, MapOfAFullColourIndex) {
    // 256 colours, the last of them (index 255) among them: each pixel of
    // the map's own colours, met twice in another order, stays as it is.
    TempDir dir;
    std::vector<rgb> map_colours;
    // The first sample is i itself, so all 256 colours are distinct.
    for (int i = 0; i < 256; ++i) map_colours.push_back({i, 255 - i, (i * 37) % 256});
    const std::string map = dir.write("map.ppm", encode(picture(16, 255, map_colours)));
    std::vector<rgb> in;
    // 101 is odd and so shares no factor with 256: each pass visits every index once, in the order
    // 0, 101, 202, 47 and so on. The second pass is shifted by one.
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < 256; ++i) in.push_back(map_colours[static_cast<size_t>((i * 101 + pass) % 256)]);
    EXPECT_EQ(colorcut({"-map", map}, encode(picture(32, 255, in))), picture(32, 255, in));
    // An exact match leaves no error to pass on, so dithering must change nothing.
    EXPECT_EQ(colorcut({"-dither", "-map", map}, encode(picture(32, 255, in))), picture(32, 255, in));
}

TEST(Colorcut, DitherKeepsTheAverageOfAreas) {
    TempDir dir;
    const std::string map = dir.write("bw.pbm", pbm(2, 1, {0, 1}));
    // A mid grey of 8x8 pixels onto black and white: half the pixels white.
    const Image grey = picture(8, 255, std::vector<rgb>(64, {128, 128, 128}));
    const Image out = colorcut({"-d", "-map", map}, encode(grey));
    int white = 0;
    // The first sample is enough to tell white from black, as the map holds no other colours. The
    // exact share would be 64 * 128 / 255, about 32.1, hence the tolerance of 1 below.
    for (int i = 0; i < 64; ++i) white += out.samples[static_cast<size_t>(i) * 3] == 255;
    EXPECT_NEAR(white, 32, 1);
    EXPECT_EQ(colours_of(out).size(), 2u);
    // Without -dither all pixels take the nearer colour.
    EXPECT_EQ(colorcut({"-map", map}, encode(grey)), picture(8, 255, std::vector<rgb>(64, {255, 255, 255})));

    // A gradient in 4 colours: the dithered image's 4x4 blocks are nearer the original's.
    std::vector<rgb> ramp;
    // The factors keep samples within 0 to 255: x * 4 ends at 252, y * 8 at 248 and 255 - x * 2 at
    // 129. Both sides are multiples of 4, so block_error covers every pixel.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) ramp.push_back({x * 4, y * 8, 255 - x * 2});
    const Image in = picture(64, 255, ramp);
    const Image plain = colorcut({"4"}, encode(in)), dithered = colorcut({"-dither", "4"}, encode(in));
    EXPECT_LE(colours_of(dithered).size(), 4u);
    // Being merely better is not enough: the dithered error must be under two thirds of the plain
    // one.
    EXPECT_LT(block_error(in, dithered), block_error(in, plain) * 2 / 3);
    // The same image gives the same output.
    EXPECT_EQ(colorcut({"-dither", "4"}, encode(in)), dithered);
}

TEST(Colorcut, FileArgumentAndStandardInput) {
    TempDir dir;
    const Image in = noise(9, 7, 3);
    const std::string file = dir.write("in.ppm", encode(in));
    const Image from_stdin = colorcut({"5"}, encode(in));
    // Standard input is empty here, so the pixels can only come from the named file.
    EXPECT_EQ(colorcut({"5", file}, ""), from_stdin);
    EXPECT_EQ(colorcut({"5", "-"}, encode(in)), from_stdin);
    EXPECT_LE(colours_of(from_stdin).size(), 5u);
}

// Each wrong command line must end with status 1, the exact message and nothing on standard
// output. The counts 0 and 65537 lie just outside the range, and the twenty nines overflow 64
// bits. "-5" is taken as an option, so it gets the usage text rather than the count message.
TEST(Colorcut, ArgumentErrors) {
    TempDir dir;
    const std::string empty = dir.write("empty.ppm", "P6\n0 0\n255\n");
    const std::string image = dir.write("in.ppm", encode(noise(4, 4, 1)));
    const std::string wide = dir.write("many.ppm", encode(noise(260, 260, 11)));
    const std::string usage = "usage: colorcut [-dither] {ncolors | -map mapfile} [ppmfile]\n";
    // The argument is quoted as given, so the trailing space of "12 " and an empty argument stay
    // visible.
    const auto count_error = [](const std::string& text) {
        return "colorcut: the number of colors must be a whole number from 1 to 65536, not '" + text + "'\n";
    };
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{}, usage},
        {{"-dither"}, usage},
        {{"0"}, count_error("0")},
        {{"65537"}, count_error("65537")},
        {{"12x"}, count_error("12x")},
        {{"12 "}, count_error("12 ")},
        {{""}, count_error("")},
        {{"99999999999999999999"}, count_error("99999999999999999999")},
        {{"-5"}, usage},
        {{"-bogus", "2"}, usage},
        {{"-map"}, usage},
        {{"2", image, image}, usage},
        {{"-map", image, "2", image}, usage},
        {{"-map", empty, image}, "colorcut: map file '" + empty + "' has no colors\n"},
        {{"-map", wide, image}, "colorcut: map file '" + wide + "' has more than 65536 colors\n"},
        {{"-map", dir.file("absent.ppm"), image},
         "colorcut: cannot open " + dir.file("absent.ppm") + ": No such file or directory\n"},
        {{"2", dir.file("absent.ppm")},
         "colorcut: cannot open " + dir.file("absent.ppm") + ": No such file or directory\n"},
    };
    for (const Case& c : cases) {
        // The first case has no arguments, so args[0] may only be read after the check.
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        // A valid image is always on standard input, so the failure must come from the arguments.
        Result r = run("colorcut", c.args, encode(noise(2, 2, 5)));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message);
    }
}

TEST(Colorcut, FaultyInput) {
    // The first input promises 2 x 2 pixels, 12 bytes, and holds 3. Its bytes avoid zero, which
    // would end the string when built from a literal. Output must stay empty, so not even a header
    // may be written before the raster is found short.
    const struct {
        std::string input, message;
    } cases[] = {
        {"P6\n2 2\n255\n\1\2\3",
         "colorcut: EOF / read error reading the image raster (the file is truncated)\n"},
        {"", "colorcut: EOF / read error reading the magic number (empty or truncated input)\n"},
    };
    for (const auto& c : cases) {
        Result r = run("colorcut", {"2"}, c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message);
    }
}

}  // namespace
