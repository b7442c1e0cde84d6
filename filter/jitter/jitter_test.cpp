// Tests of jitter run as a user runs it. The spread is random, so the tests
// check what holds for every run: which pixels can end up where.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "jitter_random.h"
#include "support.h"

using namespace pmtest;

namespace {

Image jitter(const std::vector<std::string>& args, const std::string& input) {
    Result r = run("jitter", args, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, 2), "P6");
    return parse_or_fail(r.out);
}

// The program's numbers are the C library's random() after srandom(seed),
// number for number: for the clock's seeds, for 0 (which the library takes
// as 1) and for seeds of 2^31 and more (which start from a negative word).
TEST(JitterRandom, SameSequenceAsTheCLibrary) {
    for (unsigned seed :
         {0u, 1u, 2u, 42u, 1700000000u, 1735000000u, 0x7fffffffu, 0x80000000u, 0xdeadbeefu, 0xffffffffu}) {
        jitter::random_stream stream(seed);
        ::srandom(seed);
        for (int i = 0; i < 20000; ++i)
            ASSERT_EQ(stream.next(), static_cast<uint32_t>(::random()))
                << "seed " << seed << ", number " << i;
    }
}

// The remainder by the window span, made by multiplication, is the
// remainder for every number random() can give and every span an amount
// gives (1 to 2^31).
TEST(JitterRandom, RemainderByMultiplicationIsExact) {
    std::vector<uint32_t> divisors = {
        1,       2,   3,   4,   5,    6,     7,     9,     10,       11,
        100,     255, 256, 641, 1001, 65535, 65536, 65537, 1u << 30, (1u << 31) - 1,
        1u << 31};
    jitter::random_stream random(7);
    for (int i = 0; i < 200; ++i) divisors.push_back(random.next() % 5000 + 1);
    for (int i = 0; i < 100; ++i) divisors.push_back(random.next() + 1);
    std::vector<uint32_t> values;
    for (uint32_t v = 0; v < 5000; ++v) values.push_back(v);
    for (uint32_t v = 0; v < 5000; ++v) values.push_back(INT32_MAX - v);
    for (int i = 0; i < 20000; ++i) values.push_back(random.next());
    for (uint32_t d : divisors) {
        const jitter::fixed_modulus modulo(d);
        for (uint32_t v : values) ASSERT_EQ(modulo(v), v % d) << v << " mod " << d;
        for (uint32_t k = 1; k < 64 && d <= INT32_MAX / k; ++k)
            for (uint32_t v : {k * d - 1, k * d, k * d + 1}) ASSERT_EQ(modulo(v), v % d) << v << " mod " << d;
    }
}

// Every pixel names its own position: red = column, green = row, blue = 7.
Image positions(int w, int h) {
    std::vector<int> s;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s.insert(s.end(), {x, y, 7});
    return pixmap(w, h, 255, s);
}

TEST(Jitter, AmountZeroCopiesTheImage) {
    const std::string noise = random_bytes(9 * 4 * 3, 11);
    std::vector<int> s;
    for (char c : noise) s.push_back(static_cast<unsigned char>(c) % 201);
    const Image in = pixmap(9, 4, 200, s);
    Result r = run("jitter", {"0"}, encode(in, true));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, encode(in));
}

// Deep samples move whole: amount 0 copies a 16-bit image byte for byte, and
// under a spread every output pixel is, all 48 bits of it, an input pixel
// from within the window's reach (each pixel names its position).
TEST(Jitter, SixteenBitPixelsMoveWhole) {
    const int w = 30, h = 20;
    std::vector<int> s;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s.insert(s.end(), {256 + x * 2000, 300 + y * 3000, 65535 - x - y});
    const Image in = pixmap(w, h, 65535, s);
    Result r = run("jitter", {"0"}, encode(in, true));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, encode(in));
    const Image out = jitter({"3"}, encode(in));
    ASSERT_EQ(out.maxval, 65535);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int fx = (out.at(x, y, 0) - 256) / 2000, fy = (out.at(x, y, 1) - 300) / 3000;
            ASSERT_LE(std::abs(fx - x), 2) << x << "," << y;
            ASSERT_LE(std::abs(fy - y), 2) << x << "," << y;
            ASSERT_EQ(out.at(x, y, 0), 256 + fx * 2000);
            ASSERT_EQ(out.at(x, y, 1), 300 + fy * 3000);
            ASSERT_EQ(out.at(x, y, 2), 65535 - fx - fy);
        }
}

TEST(Jitter, SingleColourImageIsUnchanged) {
    std::vector<int> s;
    for (int i = 0; i < 20 * 15; ++i) s.insert(s.end(), {3, 140, 77});
    const Image in = pixmap(20, 15, 255, s);
    for (std::string amount : {"1", "2", "7", "1000"}) EXPECT_EQ(jitter({amount}, encode(in)), in) << amount;
}

// Each output pixel is an input pixel from within the window's reach, so a
// target outside the image is never traded (no wrap-around to the far side).
TEST(Jitter, PixelsMoveOnlyWithinTheWindow) {
    const int w = 60, h = 50;
    const Image in = positions(w, h);
    struct Case {
        int amount;
        int reach;
    };
    for (const Case& c : std::vector<Case>{{1, 1}, {2, 1}, {3, 2}, {6, 3}}) {
        SCOPED_TRACE("amount " + std::to_string(c.amount));
        const Image out = jitter({std::to_string(c.amount)}, encode(in));
        ASSERT_EQ(out.width, w);
        ASSERT_EQ(out.height, h);
        int moved = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const int sx = out.at(x, y, 0), sy = out.at(x, y, 1);
                ASSERT_EQ(out.at(x, y, 2), 7);
                ASSERT_LT(sx, w);
                ASSERT_LT(sy, h);
                ASSERT_LE(std::abs(sx - x), c.reach) << x << "," << y << " from " << sx << "," << sy;
                ASSERT_LE(std::abs(sy - y), c.reach) << x << "," << y << " from " << sx << "," << sy;
                moved += sx != x || sy != y;
            }
        }
        EXPECT_GT(moved, w * h / 10);
    }
}

// With amount 1 a pixel trades with itself, its left, upper or upper-left
// neighbour, so nothing ever arrives from a diagonal across the other way.
TEST(Jitter, AmountOneTradesOnlyLeftAndUp) {
    const int w = 80, h = 60;
    const Image out = jitter({"1"}, encode(positions(w, h)));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int dx = out.at(x, y, 0) - x, dy = out.at(x, y, 1) - y;
            ASSERT_FALSE(dx * dy == -1) << x << "," << y << " from offset " << dx << "," << dy;
        }
    }
}

TEST(Jitter, TinyImagesWithLargeAmounts) {
    for (const Image& in : {positions(1, 1), positions(3, 1), positions(1, 4), positions(0, 3)}) {
        const Image out = jitter({"2147483647"}, encode(in));
        EXPECT_EQ(out.width, in.width);
        EXPECT_EQ(out.height, in.height);
        if (in.width * in.height == 1) {
            EXPECT_EQ(out, in);
        }
    }
}

TEST(Jitter, CommandLine) {
    TempDir dir;
    const Image in = positions(4, 3);
    const std::string file = dir.write("in.ppm", encode(in));
    EXPECT_EQ(jitter({"0", file}, ""), in);
    EXPECT_EQ(jitter({"0x"}, encode(in)), in);  // text after the number is ignored
    EXPECT_EQ(jitter({" +0", "-"}, encode(in)), in);

    const std::string usage =
        "usage: jitter amount [ppmfile]\n        amount: # of pixels to displace a pixel by at most\n";
    // Too large for an int is no amount, not a wrapped one.
    const std::vector<std::vector<std::string>> bad = {
        {}, {"x"}, {""}, {"0", file, "more"}, {"2147483648"}, {"4294967296"}};
    for (const auto& args : bad) {
        Result r = run("jitter", args, encode(in));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(usage, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    for (std::string negative : {"-1", "-7", "-2147483649", "-99999999999999999999"}) {
        Result r = run("jitter", {negative}, encode(in));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "jitter: amount should be a positive number\n");
        EXPECT_EQ(r.out, "");
    }
    Result r = run("jitter", {"1", dir.file("none.ppm")}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("none.ppm"), std::string::npos) << r.err;
}

TEST(Jitter, BadInput) {
    for (std::string bad : {"", "P3\n2 2\n255\n1 2 3", "P6\n1 1\n300\n", "P6\n4 4\n255\n\1\2\3"}) {
        Result r = run("jitter", {"1"}, bad);
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.err.rfind("jitter: ", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "") << "nothing is written before the whole image is read";
    }
}

}  // namespace
