// Tests of lmbitmap-import: field widths and the complement, row padding,
// depths and their maxvals, clipping of values above the maxval, every header
// error and truncation, and round trips through lmbitmap-export.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support.h"

using pmtest::Image;
using pmtest::lmbitmap_header;
using pmtest::run;

namespace {

// Words as stored: the values given are written as they are (not complemented).
std::string stored(std::initializer_list<uint32_t> values) {
    std::string s;
    // Each value becomes one 32-bit word, low byte first. Nothing is inverted here, so a caller
    // passes ~v to have the importer read v.
    for (uint32_t v : values) s += pmtest::le32(v);
    return s;
}

// n words of fields of value 0 (stored as all ones).
std::string padding(int n) {
    std::string s;
    // The importer complements every word, so all ones read back as zero pixels. Rows of 16-bit
    // fields need this filler: 32 pixels take 16 words, which a case spells as one stored word and
    // padding(15).
    for (int i = 0; i < n; ++i) s += pmtest::le32(0xffffffffu);
    return s;
}

// Builds the expected file with one byte per sample, which holds only for a maxval up to 255. The
// cases of depth 9 and more use pmtest::pgm instead. With no values the result is the header
// alone, as for width 0.
std::string pgm_bytes(int w, int h, int maxval, std::initializer_list<int> values) {
    std::string s =
        "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n" + std::to_string(maxval) + "\n";
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

// Both table tests share this type but read output differently: ReadsFieldsAndRows compares it
// with the whole of stdout, while Errors takes it as the message without the program name, an
// empty one selecting the failure that comes after the PGM header.
struct Case {
    const char* name;
    std::string input;
    std::string output;
};

TEST(LmbitmapImport, ReadsFieldsAndRows) {
    // Depth 8, width 33: 16 words a row, four 8-bit fields each.
    std::string depth8 = lmbitmap_header(33, 1, 64, 8);
    std::string depth8_out = "P5\n33 1\n255\n";
    // Width 33 is padded to 64 pixels, so the loop fills all 64 fields, 31 of them beyond the
    // visible row.
    for (int w = 0; w < 16; ++w) {
        uint32_t word = 0;
        for (int k = 0; k < 4; ++k) {
            int x = w * 4 + k;
            // Field k sits at bit 8 * k, so the leftmost pixel is in the low byte. Word 1 holds
            // pixels 4 to 7 with values 20, 25, 30 and 35, which gives 0x231e1914.
            word |= static_cast<uint32_t>(x * 5 & 0xff) << (8 * k);
            // The padding fields also get nonzero values, but only the first 33 are expected in
            // the output, so an importer that wrote padding would fail here.
            if (x < 33) depth8_out.push_back(static_cast<char>(x * 5));
        }
        depth8 += stored({~word});
    }
    // Fields are read from the low bits up: 0x517 in 4-bit fields is 7, 1, 5, and 0x39 in 2-bit
    // fields is 1, 2, 3. Clipping works on the whole field, so 0xf9f at depth 3 gives 15, 9, 15
    // and then 7, 7, 7. Plain 0 words in a row are padding past the width; they decode to nonzero
    // values that must not show.
    const std::vector<Case> cases = {
        {"depth 1, width 10: row 2 starts with the second word",
         lmbitmap_header(10, 2, 32, 1) + stored({~0x3f5u, ~0x200u}),
         pgm_bytes(10, 2, 1, {1, 0, 1, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})},
        {"depth 8, width 33", depth8, depth8_out},
        {"depth 3 in 4-bit fields gives maxval 7", lmbitmap_header(3, 1, 32, 3) + stored({~0x517u, 0, 0, 0}),
         pgm_bytes(3, 1, 7, {7, 1, 5})},
        {"depth 5 in 8-bit fields gives maxval 31",
         lmbitmap_header(2, 1, 32, 5) + stored({~0x1f03u, 0, 0, 0, 0, 0, 0, 0}),
         pgm_bytes(2, 1, 31, {3, 31})},
        {"depth 2", lmbitmap_header(3, 1, 32, 2) + stored({~0x39u, 0}), pgm_bytes(3, 1, 3, {1, 2, 3})},
        {"depth byte 0 reads as depth 1", lmbitmap_header(2, 1, 32, 0) + stored({~0x1u}),
         pgm_bytes(2, 1, 1, {1, 0})},
        {"stored ones are black", lmbitmap_header(32, 1, 32, 1) + stored({0xffffffff}),
         pgm_bytes(32, 1, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"stored zeros are white", lmbitmap_header(32, 1, 32, 1) + stored({0}),
         pgm_bytes(32, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                              1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})},
        {"padded width is not consulted", lmbitmap_header(3, 2, 999, 1) + stored({~0x1u, ~0x4u}),
         pgm_bytes(3, 2, 1, {1, 0, 0, 0, 0, 1})},
        {"field value above the maxval is clipped", lmbitmap_header(3, 1, 32, 3) + stored({~0xf9fu, 0, 0, 0}),
         pgm_bytes(3, 1, 7, {7, 7, 7})},
        {"depth 7 value above 127 is clipped",
         lmbitmap_header(1, 1, 32, 7) + stored({~0xc8u, 0, 0, 0, 0, 0, 0, 0}), pgm_bytes(1, 1, 127, {127})},
        {"words after the last row are ignored", lmbitmap_header(1, 1, 32, 1) + stored({~0x1u, 0x1234}),
         pgm_bytes(1, 1, 1, {1})},
        {"width 0", lmbitmap_header(0, 2, 0, 8), pgm_bytes(0, 2, 255, {})},
        // Depths 9 to 16: 16-bit fields, two a word, the first in the low half.
        {"depth 16: maxval 65535",
         lmbitmap_header(3, 1, 32, 16) + stored({~0xffff1234u, ~0x0u}) + padding(14),
         pmtest::pgm(3, 1, 65535, {0x1234, 0xffff, 0})},
        {"depth 9: maxval 511", lmbitmap_header(2, 1, 32, 9) + stored({~0x01ff0100u}) + padding(15),
         pmtest::pgm(2, 1, 511, {256, 511})},
        {"depth 10 value above 1023 is clipped",
         lmbitmap_header(2, 1, 32, 10) + stored({~0x0005ffffu}) + padding(15),
         pmtest::pgm(2, 1, 1023, {1023, 5})},
        {"depth 16, width 33: two rows of 32 words",
         lmbitmap_header(33, 2, 64, 16) + stored({~0x00020001u}) + padding(15) + stored({~0x00000003u}) +
             padding(15) + stored({~0x00050004u}) + padding(15) + stored({~0x0u}) + padding(15),
         pmtest::pgm(33, 2, 65535,
                     [] {
                         std::vector<int> v(66, 0);
                         // Index 32 is the last pixel of row 0, taken from the low half of that
                         // row's 17th word. Indexes 33 and 34 are the first two pixels of row 1.
                         v[0] = 1, v[1] = 2, v[32] = 3, v[33] = 4, v[34] = 5;
                         return v;
                     }())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run("lmbitmap-import", {}, c.input);
        // A failed run ends the whole test here and shows its stderr, since comparing its output
        // would tell nothing more.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.output);
        EXPECT_EQ(r.err, "");
    }
}

TEST(LmbitmapImport, Errors) {
    const std::string eof = "EOF / read error";
    const std::string bad_id = "bad id string in Lispm file";
    // A good file of 45 bytes: 21 of id, 6 of sizes, the depth byte at offset 27, nine skipped
    // bytes up to 37, then two words. The substr lengths below cut it at these borders or inside a
    // part, 26 falling within the third size word.
    const std::string full = lmbitmap_header(10, 2, 32, 1) + stored({0, 0});
    // Depths 33 and 255 fail the range check; 17 and 32 pass it and fail the later 16-bit limit.
    // The sizes are signed 16-bit numbers, so 0x8000 reads as -32768 and 0xffff as -1.
    const std::vector<Case> cases = {
        {"empty", "", bad_id},
        {"short id", "This is a Bit", bad_id},
        {"wrong id", "This is a BitMap fil!" + full.substr(21), bad_id},
        {"end in the size words", full.substr(0, 26), eof},
        {"end before the depth byte", full.substr(0, 27), eof},
        {"end in the nine bytes after the depth", full.substr(0, 33), eof},
        {"end before the pixel words", full.substr(0, 37), ""},
        {"depth 33", lmbitmap_header(1, 1, 32, 33) + stored({0}),
         "depth was 33, which is not in the range 1-32."},
        {"depth 255", lmbitmap_header(1, 1, 32, 255) + stored({0}),
         "depth was 255, which is not in the range 1-32."},
        {"depth 17", lmbitmap_header(1, 1, 32, 17) + stored({0}),
         "depth 17 is too large: samples of at most 16 bits are supported"},
        {"depth 32", lmbitmap_header(1, 1, 32, 32) + stored({0}),
         "depth 32 is too large: samples of at most 16 bits are supported"},
        {"negative width", lmbitmap_header(0x8000, 1, 0, 1) + stored({0}), "invalid size -32768x1"},
        {"negative height", lmbitmap_header(1, 0xffff, 32, 1) + stored({0}), "invalid size 1x-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run("lmbitmap-import", {}, c.input);
        EXPECT_EQ(r.status, 1);
        if (c.output.empty()) {
            // The header is out before the words run short.
            EXPECT_EQ(r.err, "lmbitmap-import: EOF / read error\n");
            EXPECT_EQ(r.out, "P5\n10 2\n1\n");
        } else {
            EXPECT_EQ(r.err, "lmbitmap-import: " + c.output + "\n");
            // Header errors are found before the importer writes anything, so stdout must stay
            // empty.
            EXPECT_EQ(r.out, "");
        }
    }
}

// A row of two 1-bit pixels still takes a full 4-byte word. The third row has only two bytes, so
// its read fails after two rows are written, and the output is shorter than its header says.
TEST(LmbitmapImport, RowsWrittenStayWhenTheWordsEnd) {
    auto r = run("lmbitmap-import", {}, lmbitmap_header(2, 3, 32, 1) + stored({~0x1u, ~0x2u}) + "\1\2");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lmbitmap-import: EOF / read error\n");
    EXPECT_EQ(r.out, pgm_bytes(2, 3, 1, {1, 0, 0, 1}));
}

// The importer holds one row at a time, here 32768 bytes, so about a billion claimed pixels cost
// little memory and the first row's read already fails on the 12 bytes present.
TEST(LmbitmapImport, HugeSizeOnShortFileFailsFast) {
    auto r = run("lmbitmap-import", {}, lmbitmap_header(32767, 32767, 32768, 8) + stored({1, 2, 3}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lmbitmap-import: EOF / read error\n");
}

TEST(LmbitmapImport, CommandLine) {
    pmtest::TempDir dir;
    std::string path = dir.write("bitmap", lmbitmap_header(2, 1, 32, 1) + stored({~0x2u}));
    // Stdin is empty here, so the pixels can only come from the named file.
    auto named = run("lmbitmap-import", {path}, "");
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, pgm_bytes(2, 1, 1, {0, 1}));
    auto dash = run("lmbitmap-import", {"-"}, pmtest::read_file(path));
    EXPECT_EQ(dash.out, named.out);

    // Two operands are refused before either is opened.
    auto usage = run("lmbitmap-import", {path, path}, "");
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.err, "usage: lmbitmap-import [lispmfile]\n");
    EXPECT_EQ(usage.out, "");

    auto missing = run("lmbitmap-import", {"/nonexistent/bitmap"}, "");
    EXPECT_EQ(missing.status, 1);
    // Only the path is looked for, which keeps the test free of the wording of the open error.
    EXPECT_NE(missing.err.find("/nonexistent/bitmap"), std::string::npos) << missing.err;
}

// Values come back unchanged; the maxval read back is 2^depth - 1.
TEST(LmbitmapImport, RoundTripThroughTheWriter) {
    struct Trip {
        // The two maxvals differ when the first is not 2^n - 1: 5 needs 3 bits and comes back as
        // 7, 256 needs 9 bits and comes back as 511.
        int width, height, maxval, maxval_back;
    };
    const std::vector<Trip> trips = {
        {10, 3, 1, 1},         {1, 1, 1, 1},       {33, 4, 3, 3},     {7, 2, 5, 7},
        {70, 3, 100, 127},     {32, 2, 255, 255},  {65, 5, 255, 255}, {5, 9, 15, 15},
        {33, 3, 65535, 65535}, {7, 2, 1000, 1023}, {64, 2, 256, 511}, {1, 1, 32767, 32767},
    };
    for (const auto& t : trips) {
        SCOPED_TRACE(std::to_string(t.width) + "x" + std::to_string(t.height) + " maxval " +
                     std::to_string(t.maxval));
        // Two random bytes are drawn per sample, with a seed made from the width and maxval.
        std::string noise = pmtest::random_bytes(2 * static_cast<size_t>(t.width) * t.height,
                                                 static_cast<uint32_t>(t.width * 7 + t.maxval));
        std::vector<int> values;
        for (size_t i = 0; i < noise.size(); i += 2) {
            // The casts to unsigned char matter where char is signed: a negative byte would make v
            // negative, and the remainder below could then be a negative sample.
            const int v =
                static_cast<unsigned char>(noise[i]) << 8 | static_cast<unsigned char>(noise[i + 1]);
            // The remainder keeps samples within 0 to maxval: with v = 0x1234, maxval 1000 gives
            // 4660 % 1001 = 656, and maxval 5 uses the low byte, 52 % 6 = 4.
            values.push_back(t.maxval > 255 ? v % (t.maxval + 1) : (v & 0xff) % (t.maxval + 1));
        }
        Image img = pmtest::graymap(t.width, t.height, t.maxval, values);
        auto written = run("lmbitmap-export", {}, pmtest::encode(img));
        ASSERT_EQ(written.status, 0) << written.err;
        auto read = run("lmbitmap-import", {}, written.out);
        ASSERT_EQ(read.status, 0) << read.err;
        // Samples are not rescaled to the new maxval, so only this field changes before the
        // comparison.
        img.maxval = t.maxval_back;
        EXPECT_EQ(pmtest::parse_or_fail(read.out), img);
    }
    // A bitmap goes through as a graymap of maxval 1, black 0.
    auto written = run("lmbitmap-export", {}, pmtest::pbm(3, 1, {1, 0, 0}));
    auto read = run("lmbitmap-import", {}, written.out);
    // A PBM marks black with 1 and a graymap with 0, so 1, 0, 0 comes back as 0, 1, 1.
    EXPECT_EQ(read.out, pgm_bytes(3, 1, 1, {0, 1, 1}));
}

}  // namespace
