// Tests of lmbitmap-export: the exact file written (header, depth from the
// maxval, complemented little-endian words, row padding), the size limit, the
// usage and bad input.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support.h"

using pmtest::le32;
using pmtest::lmbitmap_header;
using pmtest::run;

namespace {

// The stored words of accumulators (complemented, least significant byte first).
std::string words(std::initializer_list<uint32_t> values) {
    std::string s;
    // Callers give each word as the fields read before complementing, first pixel in the lowest
    // bits, so the tables can be checked against pixel values by eye. For example 0x3ff, ten set
    // 1-bit pixels, becomes 0xfffffc00 and is stored as 00 fc ff ff.
    for (uint32_t v : values) s += le32(~v);
    return s;
}

struct Case {
    const char* name;
    std::string input;
    std::string output;
};

TEST(LmbitmapExport, ExactFile) {
    std::vector<int> ramp33;
    // The largest value is 32 * 7 = 224, so the ramp stays within maxval 255 and no two pixels are
    // equal; a swapped or shifted byte would show.
    for (int i = 0; i < 33; ++i) ramp33.push_back(i * 7);
    std::vector<uint32_t> ramp_words;
    // Width 33 pads to 64 pixels, and at four 8-bit fields a word that makes 16 words. Word 8
    // holds only pixel 32, as 0xe0 in its low byte; words 9 to 15 are pure padding.
    for (int w = 0; w < 16; ++w) {
        uint32_t acc = 0;
        for (int k = 0; k < 4; ++k) {
            int x = w * 4 + k;
            // Padding fields stay 0 here and turn into 0xff once complemented.
            if (x < 33) acc |= static_cast<uint32_t>(x * 7) << (8 * k);
        }
        ramp_words.push_back(acc);
    }
    // The arguments are width, height, padded width and depth.
    std::string ramp_out = lmbitmap_header(33, 1, 64, 8);
    for (uint32_t v : ramp_words) ramp_out += le32(~v);

    std::vector<int> full32(32);
    // Odd pixels are 1, which sets bits 1, 3, 5 and so on: 0xaaaaaaaa.
    for (int i = 0; i < 32; ++i) full32[static_cast<size_t>(i)] = i % 2;

    // Each word list covers whole padded rows, so its length is 32 times the field width over 32
    // bits: two words for 2-bit fields, sixteen for 16-bit ones. Worked values: {3, 0, 1, 2} in
    // 2-bit fields is 3 + (1 << 4) + (2 << 6) = 0x93, and {7, 1, 5} in 4-bit fields is 0x517,
    // although the header still says depth 3.
    const std::vector<Case> cases = {
        {"maxval 1, width 10: one word a row", pmtest::pgm(10, 2, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                                                      0, 1, 0, 0, 0, 0, 0, 0, 0, 1}),
         lmbitmap_header(10, 2, 32, 1) + words({0x3ff, 0x202})},
        {"bitmap input: black is value 0, a stored 1 bit", pmtest::pbm(3, 1, {1, 0, 1}),
         lmbitmap_header(3, 1, 32, 1) + words({0x2})},
        {"maxval 255, width 33: 16 words a row", pmtest::pgm(33, 1, 255, ramp33), ramp_out},
        {"maxval 3: 2-bit fields", pmtest::pgm(4, 1, 3, {3, 0, 1, 2}),
         lmbitmap_header(4, 1, 32, 2) + words({0x93, 0})},
        {"maxval 7: depth 3 in 4-bit fields", pmtest::pgm(3, 1, 7, {7, 1, 5}),
         lmbitmap_header(3, 1, 32, 3) + words({0x517, 0, 0, 0})},
        {"maxval 100: depth 7, values unchanged", pmtest::pgm(2, 1, 100, {100, 3}),
         lmbitmap_header(2, 1, 32, 7) + words({0x0364, 0, 0, 0, 0, 0, 0, 0})},
        {"width 32: no padding", pmtest::pgm(32, 1, 1, full32),
         lmbitmap_header(32, 1, 32, 1) + words({0xaaaaaaaa})},
        {"width 0: header only", pmtest::pgm(0, 3, 255, {}), lmbitmap_header(0, 3, 0, 8)},
        // Maxvals above 255: depths 9 to 16 in 16-bit fields, two a word.
        {"maxval 65535: depth 16", pmtest::pgm(3, 1, 65535, {0x1234, 65535, 0}),
         lmbitmap_header(3, 1, 32, 16) + words({0xffff1234, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"maxval 1000: depth 10, values unchanged", pmtest::pgm(2, 1, 1000, {1000, 3}, true),
         lmbitmap_header(2, 1, 32, 10) + words({0x000303e8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"maxval 256: depth 9", pmtest::pgm(1, 2, 256, {256, 7}),
         lmbitmap_header(1, 2, 32, 9) + words({0x100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) +
             words({7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"height 0: header only", pmtest::pgm(5, 0, 255, {}), lmbitmap_header(5, 0, 32, 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run("lmbitmap-export", {}, c.input);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.output);
        EXPECT_EQ(r.err, "");
    }
}

TEST(LmbitmapExport, SizesAbove32767AreRefusedBeforeWriting) {
    // One pixel over the limit in width alone, then in height alone, then a width that would not
    // fit 16 bits even unsigned.
    const std::vector<std::pair<int, int>> sizes = {{32768, 1}, {1, 32768}, {70000, 2}};
    for (auto [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        // The 64 raster bytes are too few for these sizes, so the size message appears only if the
        // check comes before any row is read.
        std::string input =
            "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + std::string(64, '\0');
        auto r = run("lmbitmap-export", {}, input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "lmbitmap-export: image of " + std::to_string(w) + " x " + std::to_string(h) +
                             " pixels is too large: width and height must be at most 32767\n");
        EXPECT_EQ(r.out, "");
    }
    // The largest width allowed: its padded width 32768 keeps its low 16 bits.
    auto r = run("lmbitmap-export", {}, pmtest::pgm(32767, 1, 1, std::vector<int>(32767, 0)));
    ASSERT_EQ(r.status, 0) << r.err;
    // The padded row is 32768 one-bit fields, 4096 bytes after the 37-byte header.
    ASSERT_EQ(r.out.size(), 37u + 32768u / 8u);
    EXPECT_EQ(r.out.substr(0, 37), lmbitmap_header(32767, 1, 32768, 1));
    // Pixels of value 0 and the single padding bit are both stored as 1, so the whole row is 0xff.
    EXPECT_EQ(r.out.substr(37), std::string(32768 / 8, '\xff'));
}

TEST(LmbitmapExport, CommandLineAndBadInput) {
    pmtest::TempDir dir;
    std::string path = dir.write("in.pgm", pmtest::pgm(2, 1, 1, {1, 0}, true));
    auto named = run("lmbitmap-export", {path}, "");
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, lmbitmap_header(2, 1, 32, 1) + words({0x1}));
    auto dash = run("lmbitmap-export", {"-"}, pmtest::read_file(path));
    EXPECT_EQ(dash.out, named.out);

    auto usage = run("lmbitmap-export", {path, path}, "");
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.err, "usage: lmbitmap-export [pgmfile]\n");
    EXPECT_EQ(usage.out, "");

    auto missing = run("lmbitmap-export", {"/nonexistent/in.pgm"}, "");
    EXPECT_EQ(missing.status, 1);
    // Only the path is looked for, since the rest of the message can depend on the system.
    EXPECT_NE(missing.err.find("/nonexistent/in.pgm"), std::string::npos) << missing.err;

    // The 30000 x 30000 header is within the size limit, so that input gets past the check and
    // fails on its first row instead.
    const std::vector<std::pair<const char*, std::string>> bad = {
        {"empty", ""},
        {"pixmap", pmtest::ppm(1, 1, 255, {1, 2, 3})},
        {"huge header, no raster", "P5\n30000 30000\n255\n"},
    };
    for (const auto& [name, input] : bad) {
        SCOPED_TRACE(name);
        auto r = run("lmbitmap-export", {}, input);
        EXPECT_EQ(r.status, 1);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(r.err.rfind("lmbitmap-export: ", 0), 0u) << r.err;
    }
}

// A faulty raster, 8-bit or deeper, ends the run with the reader's message
// after the rows written before it.
TEST(LmbitmapExport, FaultyRasterMessagesAndOutput) {
    // This local type hides the Case declared above. In each input the first row is good and the
    // second is faulty: \311 is octal for 201, the truncated raster has one of two samples, and
    // the bytes 1, 45 make 1 * 256 + 45 = 301.
    struct Case {
        std::string input;
        size_t rows_out;  // whole rows written after the header
        int depth;
        std::string err;
    } cases[] = {
        {"P5\n1 2\n200\n\1\311", 1, 8, "lmbitmap-export: sample value 201 is greater than maxval 200\n"},
        {"P5\n2 2\n255\n\1\2\3", 1, 8,
         "lmbitmap-export: EOF / read error reading the image raster (the file is truncated)\n"},
        {"P5\n1 2\n300\n" + pmtest::bytes({0, 1, 1, 45}), 1, 9,
         "lmbitmap-export: sample value 301 is greater than maxval 300\n"},
    };
    for (const Case& c : cases) {
        const auto r = run("lmbitmap-export", {}, c.input);
        EXPECT_EQ(r.status, 1);
        // Rows of 32 fields: 32 bytes at depth 8, 64 at depth 9.
        const size_t row_bytes = c.depth == 8 ? 32 : 64;
        ASSERT_EQ(r.out.size(), 37 + c.rows_out * row_bytes) << c.input;
        // The depth byte follows the 21-character magic and three 2-byte sizes, hence offset 27;
        // the size assertion before it guarantees the byte exists.
        EXPECT_EQ(static_cast<int>(r.out[27]), c.depth);
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
