// Tests of paintdoc-export: the document's exact bytes (header, packets), the
// window and its placement on the page, the window errors and the usage, and
// ImageMagick's reading of the documents written.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support.h"

using pmtest::Image;
using pmtest::run;

namespace {

using pmtest::bytes;

// The fixed page size. A black pixel is a 1 bit and the leftmost pixel of a byte is its top bit,
// so 576 columns pack into exactly 72 bytes and no row needs padding bits.
constexpr int kCols = 576;
constexpr int kRows = 720;
constexpr size_t kRowBytes = 72;
constexpr size_t kPageBytes = kRowBytes * kRows;
// Compared with the whole of standard error, so the final newline counts too.
const std::string kUsage = "usage: paintdoc-export [-l left] [-r right] [-b bottom] [-t top] [pbmfile]\n";

// One packet for an all-white row: 0xB9 is 185, and 257 - 185 = 72 copies of the zero byte that
// follows.
std::string white_row_packets() {
    return bytes({0xB9, 0x00});
}

// Decodes the packets of a document (after its 512-byte header) into the
// page's 51840 packed bytes, checking that no packet runs past a row's end.
std::string decode(const std::string& doc) {
    EXPECT_GE(doc.size(), 512u);
    // EXPECT_GE only records a failure and goes on, so a short document has to be turned away here
    // before the packets are read.
    if (doc.size() < 512) return {};
    EXPECT_EQ(doc.substr(0, 512), std::string(512, '\0'));
    std::string page;
    size_t p = 512;
    // Stops at a full page or at the end of the data, whichever comes first. The two checks after
    // the loop then tell a page that came out short from a document with bytes left over.
    while (page.size() < kPageBytes && p < doc.size()) {
        // Read as unsigned: where char is signed, 0xB9 would come out negative and be taken for a
        // literal count.
        int c = static_cast<unsigned char>(doc[p++]);
        size_t before = page.size() % kRowBytes;
        // A count byte up to 127 announces c + 1 literal bytes, so 0x03 is followed by four.
        if (c <= 127) {
            // substr stops at the end of the document while p moves on by the full count, so a
            // literal that is cut off leaves p past the size and fails the last check.
            page += doc.substr(p, static_cast<size_t>(c) + 1);
            p += static_cast<size_t>(c) + 1;
            EXPECT_LE(before + static_cast<size_t>(c) + 1, kRowBytes) << "literal packet crosses a row end";
        } else {
            // A larger count byte repeats the next byte 257 - c times: 0xFE gives 3. If the value
            // byte is missing, the index equals the string's size, which reads as a zero byte, and
            // p again ends past the size.
            page.append(static_cast<size_t>(257 - c), doc[p++]);
            EXPECT_LE(before + static_cast<size_t>(257 - c), kRowBytes) << "repeat packet crosses a row end";
        }
    }
    EXPECT_EQ(page.size(), kPageBytes);
    EXPECT_EQ(p, doc.size()) << "bytes after the last row";
    return page;
}

// A bitmap of `cols` x `rows` with a deterministic pattern of black pixels.
Image pattern(int cols, int rows, uint32_t seed) {
    std::string noise = pmtest::random_bytes(static_cast<size_t>(cols) * rows, seed);
    std::vector<int> bits(noise.size());
    // One random byte decides each pixel, making about a third of them black. The cast keeps the
    // pattern the same whether char is signed or not.
    for (size_t i = 0; i < noise.size(); ++i) bits[i] = static_cast<unsigned char>(noise[i]) % 3 == 0;
    return pmtest::bitmap(cols, rows, bits);
}

// The packed page that a window (left, top, w, h) of `img` gives: centred,
// white around it and wherever the window lies outside the image.
std::string expected_page(const Image& img, int left, int top, int w, int h) {
    std::string page(kPageBytes, '\0');
    // The halves round down, so an odd leftover goes to the right and the bottom: a width of 101
    // leaves 237 white columns on the left and 238 on the right. w and h must already be cut to
    // the page, or the padding would be negative.
    int hpad = (kCols - w) / 2, vpad = (kRows - h) / 2;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sx = left + x, sy = top + y;
            // Only the far edges are tested, so left and top must not be negative. Pixels past the
            // image stay white.
            if (sx < img.width && sy < img.height && img.at(sx, sy)) {
                int px = hpad + x, py = vpad + y;
                // Column 238, for example, falls in byte 29 at bit mask 0x80 >> 6 = 0x02.
                page[static_cast<size_t>(py) * kRowBytes + static_cast<size_t>(px / 8)] |=
                    static_cast<char>(0x80 >> (px % 8));
            }
        }
    return page;
}

// A 576 x 720 bitmap whose first row holds the given packed bytes (padded
// with zero bytes to 72), all other rows white.
std::string first_row_image(const std::string& packed) {
    std::vector<int> bits(static_cast<size_t>(kCols) * kRows, 0);
    // packed may hold at most 72 bytes; more would spill into the second row. Bits go in from the
    // top down, so 0x41 becomes 0 1 0 0 0 0 0 1.
    for (size_t i = 0; i < packed.size(); ++i)
        for (int b = 0; b < 8; ++b) bits[i * 8 + static_cast<size_t>(b)] = (packed[i] >> (7 - b)) & 1;
    return pmtest::pbm(kCols, kRows, bits);
}

TEST(PaintdocExport, WhiteInputIsHeaderAndTwoBytesPerRow) {
    auto r = run("paintdoc-export", {}, pmtest::pbm(10, 10, std::vector<int>(100, 0)));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected(512, '\0');
    for (int i = 0; i < kRows; ++i) expected += white_row_packets();
    // Checked apart from the contents so that a wrong length, other than 1952, shows as a plain
    // number.
    EXPECT_EQ(r.out.size(), 512u + 720u * 2u);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
}

struct PacketCase {
    const char* name;
    std::string packed;  // start of the first page row; the rest is zero bytes
    // Covers the whole first row, including the run of zero bytes that fills it up.
    std::string packets;
};

// The packets of each case must add up to 72 bytes. In the first, 0x01 carries two literals, 0xFE
// repeats B three times and 0xBE (190) gives 67 zeros: 2 + 3 + 67 = 72. The cases fix where
// literals and repeats begin and end, which comparing decoded pixels alone would not show.
TEST(PaintdocExport, PacketEncodingOfOneRow) {
    const int A = 0x41, B = 0x42, C = 0x43;
    std::string alternating;
    // No two neighbouring bytes are equal, so the row offers no run to repeat.
    for (int i = 0; i < 72; ++i) alternating.push_back(static_cast<char>(i % 2 ? 0xAA : 0x55));
    const std::vector<PacketCase> cases = {
        {"run of two is literal, run of three repeats", bytes({A, A, B, B, B}),
         bytes({0x01, A, A, 0xFE, B, 0xBE, 0x00})},
        {"literal packet extended three times", bytes({A, B, A, B}), bytes({0x03, A, B, A, B, 0xBD, 0x00})},
        {"two runs of two share a literal", bytes({A, A, B, B}), bytes({0x03, A, A, B, B, 0xBD, 0x00})},
        {"literal reopened after a repeat", bytes({A, B, B, B, C}),
         bytes({0x00, A, 0xFE, B, 0x00, C, 0xBE, 0x00})},
        {"whole row of one byte", std::string(72, '\xFF'), bytes({0xB9, 0xFF})},
        {"whole row literal has count 71", alternating, bytes({0x47}) + alternating},
        {"row ending in a run of one", std::string(71, '\0') + "\x01", bytes({0xBA, 0x00, 0x00, 0x01})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run("paintdoc-export", {}, first_row_image(c.packed));
        ASSERT_EQ(r.status, 0) << r.err;
        std::string expected = std::string(512, '\0') + c.packets;
        // Starts at 1 because the packets of the case are row 0.
        for (int i = 1; i < kRows; ++i) expected += white_row_packets();
        EXPECT_EQ(r.out, expected);
    }
}

struct WindowCase {
    const char* name;
    int cols, rows;
    std::vector<std::string> args;
    // left and top are image coordinates; w and h are the size after cutting to the page.
    int left, top, w, h;  // the window expected
};

// Right and bottom are inclusive: -l 5 -r 14 is 14 - 5 + 1 = 10 columns. Without them the window
// runs to the image's last column and row, so -l 5 on 30 columns leaves 25. With -l 4 -r 690 the
// 687 columns are cut to 576, keeping the left edge.
TEST(PaintdocExport, WindowIsCutAndCentred) {
    const std::vector<WindowCase> cases = {
        {"full page fills exactly", 576, 720, {}, 0, 0, 576, 720},
        {"100 x 50 gets hpad 238, vpad 335", 100, 50, {}, 0, 0, 100, 50},
        {"odd leftover column goes right", 101, 3, {}, 0, 0, 101, 3},
        {"larger input cut to top-left", 700, 800, {}, 0, 0, 576, 720},
        {"-l 100 on a wide input", 700, 30, {"-l", "100"}, 100, 0, 576, 30},
        {"explicit window", 30, 30, {"-l", "5", "-r", "14", "-t", "10", "-b", "19"}, 5, 10, 10, 10},
        {"long option names select by second letter", 30, 30, {"-left", "5", "-top", "3"}, 5, 3, 25, 27},
        {"last of repeated options wins", 30, 30, {"-l", "3", "-l", "7"}, 7, 0, 23, 30},
        {"values are leading numbers", 30, 30, {"-l", " +5", "-t", "3rd"}, 5, 3, 25, 27},
        {"-r too far from left is cut to 576", 700, 10, {"-l", "4", "-r", "690"}, 4, 0, 576, 10},
        {"-b too far from top is cut to 720", 10, 800, {"-t", "2", "-b", "790"}, 0, 2, 10, 720},
        {"-r beyond the image is white", 20, 20, {"-r", "39"}, 0, 0, 40, 20},
        {"-b beyond the image is white", 20, 20, {"-b", "59"}, 0, 0, 20, 60},
        {"window wholly below the image", 20, 20, {"-t", "30", "-b", "40"}, 0, 30, 20, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image img = pattern(c.cols, c.rows, static_cast<uint32_t>(c.cols * 1000 + c.rows));
        auto r = run("paintdoc-export", c.args, pmtest::encode(img));
        ASSERT_EQ(r.status, 0) << r.err;
        // Compares pixels and not packets, so these cases depend on the window and its placement,
        // while decode still checks the packet structure.
        EXPECT_EQ(decode(r.out), expected_page(img, c.left, c.top, c.w, c.h));
    }
}

TEST(PaintdocExport, PlainInputFromNamedFileOrDash) {
    Image img = pattern(40, 12, 7);
    pmtest::TempDir dir;
    std::string path = dir.write("in.pbm", pmtest::encode(img, true));
    // Standard input is empty here, so the picture can only come from the named file.
    auto named = run("paintdoc-export", {path}, "");
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(decode(named.out), expected_page(img, 0, 0, 40, 12));
    auto dash = run("paintdoc-export", {"-l", "0", "-"}, pmtest::encode(img, true));
    ASSERT_EQ(dash.status, 0) << dash.err;
    EXPECT_EQ(dash.out, named.out);
}

struct ErrorCase {
    const char* name;
    int cols, rows;
    std::vector<std::string> args;
    // The whole of standard error, newline included.
    std::string err;
};

// The messages show the window after defaults are filled in: 10 columns give right = 9. Right must
// be greater than left, and bottom than top, so a single column (0 and 0) is refused. Numbers too
// large for an int are held at its limits, as the last case shows.
TEST(PaintdocExport, BadWindowIsRefusedWithNothingWritten) {
    const std::vector<ErrorCase> cases = {
        {"one column", 1, 10, {}, "paintdoc-export: error in right (= 0) and/or left (=0)\n"},
        {"one row", 10, 1, {}, "paintdoc-export: error in bottom (= 0) and/or top (=0)\n"},
        {"columns checked first", 1, 1, {}, "paintdoc-export: error in right (= 0) and/or left (=0)\n"},
        {"negative left", 10, 10, {"-l", "-1"}, "paintdoc-export: error in right (= 9) and/or left (=-1)\n"},
        {"left past the image",
         10,
         10,
         {"-l", "10"},
         "paintdoc-export: error in right (= 9) and/or left (=10)\n"},
        {"right equal to left",
         10,
         10,
         {"-l", "5", "-r", "5"},
         "paintdoc-export: error in right (= 5) and/or left (=5)\n"},
        {"right before left",
         10,
         10,
         {"-l", "5", "-r", "2"},
         "paintdoc-export: error in right (= 2) and/or left (=5)\n"},
        {"negative top", 10, 10, {"-t", "-3"}, "paintdoc-export: error in bottom (= 9) and/or top (=-3)\n"},
        {"bottom equal to top",
         10,
         10,
         {"-t", "4", "-b", "4"},
         "paintdoc-export: error in bottom (= 4) and/or top (=4)\n"},
        {"value without a number counts as 0",
         10,
         10,
         {"-r", "abc"},
         "paintdoc-export: error in right (= 0) and/or left (=0)\n"},
        {"huge values do not overflow",
         10,
         10,
         {"-l", "99999999999", "-r", "-99999999999"},
         "paintdoc-export: error in right (= -2147483648) and/or left (=2147483647)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run("paintdoc-export", c.args, pmtest::encode(pattern(c.cols, c.rows, 3)));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// In turn: an unknown option, an option without its value, the same after a valid option, two file
// names, and an argument after the dash.
TEST(PaintdocExport, BadCommandLineGivesUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {"-x", "3"}, {"-l"}, {"-l", "1", "-r"}, {"a.pbm", "b.pbm"}, {"-", "extra"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0]);
        // The input is a valid bitmap, so the failure can only come from the arguments.
        auto r = run("paintdoc-export", args, pmtest::pbm(8, 8, std::vector<int>(64, 0)));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, kUsage);
        EXPECT_EQ(r.out, "");
    }
}

TEST(PaintdocExport, BadInputFails) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"graymap", pmtest::pgm(2, 2, 255, {0, 1, 2, 3})},
        {"truncated raster", pmtest::pbm(16, 4, std::vector<int>(64, 1)).substr(0, 12)},
    };
    for (const auto& [name, input] : cases) {
        SCOPED_TRACE(name);
        auto r = run("paintdoc-export", {}, input);
        EXPECT_EQ(r.status, 1);
        // rfind with position 0 matches only at the very start, so this tests the prefix and
        // leaves the wording of the message open.
        EXPECT_EQ(r.err.rfind("paintdoc-export: ", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    auto missing = run("paintdoc-export", {"/nonexistent/in.pbm"}, "");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("/nonexistent/in.pbm"), std::string::npos) << missing.err;
}

uint64_t fnv1a(std::string_view bytes) {
    uint64_t h = 0xcbf29ce484222325ULL;
    // The bytes are taken as unsigned: a negative char would be sign-extended and flip the upper
    // bits of the hash.
    for (unsigned char c : bytes) {
        h ^= c;
        // The product wraps modulo 2^64, as the hash requires; unsigned overflow is well defined.
        h *= 0x100000001b3ULL;
    }
    return h;
}

// A window in the middle of a tall bitmap of 4000 x 40000 (20 MB packed,
// 160 MB as one byte a sample): only the window's rows are kept, the others
// are read and dropped, so the program runs in a small address space, and
// the documents are the ones recorded from the program that held the whole
// bitmap (length and FNV-1a hash).
TEST(PaintdocExport, TallInputWindowInTheMiddleInLittleMemory) {
    if (pmtest::sanitized) GTEST_SKIP() << "AddressSanitizer needs more address space than the limit";
    const int cols = 4000, rows = 40000;
    const size_t row_bytes = (cols + 7) / 8;
    std::string in = "P4\n" + std::to_string(cols) + " " + std::to_string(rows) + "\n";
    in.reserve(in.size() + row_bytes * rows);
    // The 32-bit unsigned products wrap the same way on every platform. The recorded hashes depend
    // on these exact bytes, so changing the pattern means recording them again.
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t i = 0; i < row_bytes; ++i)
            in.push_back(static_cast<char>(((r * 2654435761u + i * 40503u) >> 11) & 0xff));
    struct Case {
        std::vector<std::string> args;
        size_t size;
        uint64_t hash;
    };
    const std::vector<Case> cases = {
        {{"-l", "1500", "-t", "20000"}, 53072, 0xec77e58560a34d5cULL},
        {{"-l", "1001", "-r", "1400", "-t", "19990", "-b", "20500"}, 29034, 0x72c24d8b0196277aULL},
    };
    for (const Case& c : cases) {
        // Needs at least four arguments in each case; the trace shows the values of its first two
        // options.
        SCOPED_TRACE(c.args[1] + " " + c.args[3]);
        // The limit of 64 MB leaves room for the packed 20 MB but not for 160 MB of unpacked
        // samples. The input string itself belongs to the test process.
        auto r = pmtest::run_limited(64, "paintdoc-export", c.args, in);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.size(), c.size);
        EXPECT_EQ(fnv1a(r.out), c.hash);
        // The page returned is not used; the call is made for the checks inside decode.
        decode(r.out);
    }
}

// ImageMagick's MacPaint reader expects the 128-byte file-transfer prefix in
// front of the document, so the test puts one there.
TEST(PaintdocExport, ImageMagickReadsTheDocument) {
    Image img = pattern(300, 200, 11);
    auto r = run("paintdoc-export", {}, pmtest::encode(img));
    ASSERT_EQ(r.status, 0) << r.err;
    pmtest::RunOptions opts;
    opts.input = std::string(128, '\0') + r.out;
    // env finds convert on the PATH, and the mac: and pbm: prefixes name the formats, since
    // standard input and output have no file extension to go by.
    auto im = pmtest::run_argv("/usr/bin/env", {"env", "convert", "mac:-", "pbm:-"}, opts);
    ASSERT_EQ(im.status, 0) << im.err;
    Image page = pmtest::parse_or_fail(im.out);
    // The size is asserted first because the loops below index the page by these constants.
    ASSERT_EQ(page.width, kCols);
    ASSERT_EQ(page.height, kRows);
    // Centring puts the image at column (576 - 300) / 2 = 138 and row (720 - 200) / 2 = 260.
    std::string expected = expected_page(img, 0, 0, 300, 200);
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kCols; ++x) {
            int want =
                (expected[static_cast<size_t>(y) * kRowBytes + static_cast<size_t>(x / 8)] >> (7 - x % 8)) &
                1;
            // ASSERT ends the test at the first wrong pixel; a shifted page could otherwise report
            // many thousands of the 414720.
            ASSERT_EQ(page.at(x, y), want) << "at " << x << "," << y;
        }
}

}  // namespace
