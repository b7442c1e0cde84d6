// Tests of emboss run as a user runs it: a pixmap on standard input or in a
// file, the relief as raw PPM on standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support.h"

using namespace pmtest;

namespace {

Image emboss(const std::string& input, const std::vector<std::string>& args = {}) {
    Result r = run("emboss", args, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, 2), "P6");
    return parse_or_fail(r.out);
}

Image uniform(int w, int h, int maxval, std::vector<int> colour) {
    std::vector<int> s;
    for (int i = 0; i < w * h; ++i) s.insert(s.end(), colour.begin(), colour.end());
    return pixmap(w, h, maxval, s);
}

bool is_frame(const Image& img, int x, int y) {
    return x == 0 || y == 0 || x == img.width - 1 || y == img.height - 1;
}

TEST(Emboss, UniformImageBecomesGreyInABlackFrame) {
    struct Case {
        int maxval;
        int mid;
    };
    for (const Case& c : std::vector<Case>{{255, 127}, {100, 50}, {15, 7}, {1, 0}}) {
        SCOPED_TRACE("maxval " + std::to_string(c.maxval));
        const Image out = emboss(encode(uniform(5, 4, c.maxval, {c.maxval, c.maxval / 3, 0})));
        ASSERT_EQ(out.width, 5);
        ASSERT_EQ(out.height, 4);
        EXPECT_EQ(out.maxval, c.maxval);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                for (int k = 0; k < 3; ++k) EXPECT_EQ(out.at(x, y, k), is_frame(out, x, y) ? 0 : c.mid);
    }
}

TEST(Emboss, VerticalEdgeShowsInTheTwoColumnsBesideIt) {
    const int w = 8, h = 4, j = 4;
    std::vector<int> s;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s.insert(s.end(), 3, x < j ? 100 : 150);
    const Image out = emboss(encode(pixmap(w, h, 255, s)));
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x)
            EXPECT_EQ(out.at(x, y, 1), x == j - 1 || x == j ? 77 : 127) << x << "," << y;
}

TEST(Emboss, OnlyTheTwoDiagonalNeighboursCount) {
    // Centre and the other six neighbours are noise; lower-left minus
    // upper-right, per component, decides.
    std::vector<int> s = byte_samples(random_bytes(27, 5));
    auto put = [&](int x, int y, std::vector<int> v) {
        for (int k = 0; k < 3; ++k) s[(y * 3 + x) * 3 + k] = v[k];
    };
    put(0, 2, {130, 40, 200});
    put(2, 0, {100, 60, 20});
    const Image out = emboss(encode(pixmap(3, 3, 255, s)));
    EXPECT_EQ(out.at(1, 1, 0), 157);
    EXPECT_EQ(out.at(1, 1, 1), 107);
    EXPECT_EQ(out.at(1, 1, 2), 255);  // 307, clamped
}

// Sums outside 0..maxval are clamped per component, never wrapped round to
// their low eight bits, so no sample ever exceeds maxval.
TEST(Emboss, ComponentsClampedInsteadOfWrapping) {
    struct Case {
        int maxval;
        std::vector<int> lower_left, upper_right, expected;
    };
    const std::vector<Case> cases = {
        {255, {255, 0, 200}, {0, 255, 73}, {255, 0, 254}},  // 382 and -128 would wrap to 126 and 128
        {255, {128, 0, 0}, {0, 128, 127}, {255, 0, 0}},     // exactly 255 and -1 at the edges
        {15, {15, 0, 9}, {0, 15, 1}, {15, 0, 15}},          // 22 would exceed maxval 15
        {15, {8, 0, 3}, {0, 8, 10}, {15, 0, 0}},            // 15 fits, -1 and 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("maxval " + std::to_string(c.maxval));
        Image in = uniform(3, 3, c.maxval, {0, 0, 0});
        for (int k = 0; k < 3; ++k) {
            in.samples[(2 * 3 + 0) * 3 + k] = c.lower_left[k];
            in.samples[(0 * 3 + 2) * 3 + k] = c.upper_right[k];
        }
        const Image out = emboss(encode(in));
        EXPECT_EQ((std::vector<int>{out.at(1, 1, 0), out.at(1, 1, 1), out.at(1, 1, 2)}), c.expected);
    }
}

TEST(Emboss, SmallImagesAreAllFrame) {
    const std::vector<Image> images = {
        uniform(4, 2, 255, {9, 99, 199}),  // two rows
        uniform(1, 4, 255, {9, 99, 199}),  // one column
        uniform(2, 4, 200, {9, 99, 199}),  // two columns
        uniform(3, 1, 255, {9, 99, 199}),  // one row
        uniform(3, 0, 255, {}),            // no rows
        uniform(0, 3, 255, {}),            // no columns
    };
    for (const Image& img : images) {
        SCOPED_TRACE(std::to_string(img.width) + "x" + std::to_string(img.height));
        Result r = run("emboss", {}, encode(img));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, encode(uniform(img.width, img.height, img.maxval, {0, 0, 0})));
    }
}

TEST(Emboss, LesserFormatsArePromoted) {
    // A bitmap is read as a pixmap of maxval 255, a graymap keeps its maxval.
    Image out = emboss(encode(bitmap_from_art({"...", "...", "..."})));
    EXPECT_EQ(out.maxval, 255);
    EXPECT_EQ(out.at(1, 1, 0), 127);
    out = emboss(encode(graymap(3, 3, 99, {0, 0, 90, 0, 0, 0, 20, 0, 0}), true));
    EXPECT_EQ(out.maxval, 99);
    EXPECT_EQ(out.at(1, 1, 2), 0);  // 49 + 20 - 90
}

// Deep samples: every inner pixel is mid + lower-left - upper-right, clamped
// to 0..maxval, at maxval 65535 and 1000 as at 8 bits (a model of the rule).
TEST(Emboss, SixteenBitSamplesFollowTheSameRule) {
    for (int maxval : {65535, 1000, 256}) {
        SCOPED_TRACE("maxval " + std::to_string(maxval));
        const int w = 7, h = 5;
        const std::string noise =
            random_bytes(static_cast<size_t>(w * h * 3 * 2), static_cast<uint32_t>(maxval));
        std::vector<int> s;
        for (size_t i = 0; i < noise.size(); i += 2)
            s.push_back(
                (static_cast<unsigned char>(noise[i]) << 8 | static_cast<unsigned char>(noise[i + 1])) %
                (maxval + 1));
        const Image in = pixmap(w, h, maxval, s);
        std::vector<int> want(s.size(), 0);
        for (int y = 1; y < h - 1; ++y)
            for (int x = 1; x < w - 1; ++x)
                for (int k = 0; k < 3; ++k)
                    want[static_cast<size_t>((y * w + x) * 3 + k)] =
                        std::clamp(maxval / 2 + in.at(x - 1, y + 1, k) - in.at(x + 1, y - 1, k), 0, maxval);
        EXPECT_EQ(emboss(encode(in)), pixmap(w, h, maxval, want));
        EXPECT_EQ(emboss(encode(in, true)), pixmap(w, h, maxval, want));
    }
}

TEST(Emboss, CommandLine) {
    TempDir dir;
    const std::string file = dir.write("in.ppm", encode(uniform(3, 3, 255, {1, 2, 3})));
    Result r = run("emboss", {file}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(parse_or_fail(r.out).at(1, 1), 127);
    r = run("emboss", {"-"}, encode(uniform(3, 3, 255, {1, 2, 3})));
    EXPECT_EQ(r.status, 0) << r.err;
    r = run("emboss", {file, file}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "usage: emboss [ppmfile]\n");
    EXPECT_EQ(r.out, "");
    r = run("emboss", {dir.file("none.ppm")}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("none.ppm"), std::string::npos) << r.err;
    // The file is opened before the arguments are counted: a missing one is
    // reported even when too many arguments follow it.
    r = run("emboss", {dir.file("none.ppm"), file}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "emboss: cannot open " + dir.file("none.ppm") + ": No such file or directory\n");
    r = run("emboss", {dir.path().string()}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "emboss: " + dir.path().string() + " is a directory\n");
    EXPECT_EQ(r.out, "");
}

TEST(Emboss, BadInput) {
    const std::vector<std::string> inputs = {"", "P7\n", "P6\n2 2\n256\n",
                                             "P6\n3 3\n255\n" + std::string(12, 'x')};
    for (const std::string& in : inputs) {
        Result r = run("emboss", {}, in);
        EXPECT_EQ(r.status, 1) << in;
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.err.rfind("emboss: ", 0), 0u) << r.err;
    }
    // Output row 0 follows once input row 1 is in; a short body leaves it behind.
    Result r = run("emboss", {}, "P6\n3 3\n255\n" + std::string(18, 'x'));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "P6\n3 3\n255\n" + std::string(9, '\0'));
}

// A faulty raster, 8-bit or deeper, ends the run with the reader's message
// after the rows written before it.
TEST(Emboss, FaultyRasterMessagesAndOutput) {
    struct Case {
        std::string input, out, err;
    } cases[] = {
        {"P6\n1 3\n200\n\1\2\3\4\5\6\7\10\311", "P6\n1 3\n200\n" + bytes({0, 0, 0}),
         "emboss: sample value 201 is greater than maxval 200\n"},
        {"P6\n1 3\n255\n\1\2\3\4\5\6\7", "P6\n1 3\n255\n" + bytes({0, 0, 0}),
         "emboss: EOF / read error reading the image raster (the file is truncated)\n"},
        {"P6\n1 3\n300\n" + bytes({0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 1, 45, 0, 0, 0, 0}),
         "P6\n1 3\n300\n" + bytes({0, 0, 0, 0, 0, 0}),
         "emboss: sample value 301 is greater than maxval 300\n"},
    };
    for (const Case& c : cases) {
        const Result r = run("emboss", {}, c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// A header's width is believed only as its rows arrive: a truncated image
// claiming rows of hundreds of megabytes fails as truncated in 64 MB.
TEST(Emboss, HugeClaimedWidthFailsInLittleMemory) {
    if (sanitized) GTEST_SKIP() << "address space limit does not apply under the sanitizer";
    for (const std::string header : {"P6\n40000000 4\n255\n", "P6\n40000000 4\n65535\n"}) {
        Result r = run_limited(64, "emboss", {}, header + std::string(20, '\1'));
        EXPECT_EQ(r.status, 1) << header;
        EXPECT_EQ(r.out, header) << header;
        EXPECT_EQ(r.err, "emboss: EOF / read error reading the image raster (the file is truncated)\n")
            << header;
    }
}

}  // namespace
