// Tests of winbitmap-import: rows with and without pad bits, the sense of the
// bits, the header checks in their order, truncated and hostile input, and
// the usage.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "support.h"

using pmtest::be16;
using pmtest::be32;
using pmtest::bytes;
using pmtest::run;

namespace {

// A window manager bitmap file: the header fields, then the row bytes.
std::string cmuwm(int32_t width, int32_t height, const std::string& data, int16_t depth = 1,
                  uint32_t magic = 0xF10040BB) {
    // The fields take 4 + 4 + 4 + 2 = 14 bytes. The casts to unsigned keep the bit pattern, so a
    // test can pass a negative size: -8 is stored as 0xFFFFFFF8 and read back as -8.
    return be32(magic) + be32(static_cast<uint32_t>(width)) + be32(static_cast<uint32_t>(height)) +
           be16(static_cast<uint16_t>(depth)) + data;
}

TEST(WinbitmapImport, Conversions) {
    struct Case {
        const char* name;
        std::string input;
        pmtest::Image image;
    };
    // In the art "#" is black, a 1 in the PBM but a 0 in the file. For width 10, 0x5A is 01011010
    // and inverts to 10100101, "#.#..#.#"; 0x7F inverts to 0x80, and the mask 0xFF << 6 = 0xC0
    // keeps its top two bits, "#.". For width 16 the shift is 0 and the whole last byte is kept.
    const std::vector<Case> cases = {
        // 0x5A 0x7F: the last six bits of the second byte are pad bits.
        {"width 10 with pad bits", cmuwm(10, 2, bytes({0x5A, 0x7F, 0xFF, 0xC0})),
         pmtest::bitmap_from_art({"#.#..#.##.", ".........."})},
        {"width 16 without pad bits", cmuwm(16, 1, bytes({0x0F, 0x81})),
         pmtest::bitmap_from_art({"####.....######."})},
        {"all ones are white", cmuwm(12, 3, std::string(6, '\xFF')),
         pmtest::bitmap(12, 3, std::vector<int>(36, 0))},
        {"all zeros are black", cmuwm(12, 3, std::string(6, '\0')),
         pmtest::bitmap(12, 3, std::vector<int>(36, 1))},
        {"width 1", cmuwm(1, 2, bytes({0x7F, 0x80})), pmtest::bitmap_from_art({"#", "."})},
        {"bytes after the last row are ignored", cmuwm(8, 1, bytes({0x00, 0x12, 0x34})),
         pmtest::bitmap_from_art({"########"})},
        {"empty picture", cmuwm(0, 0, ""), pmtest::bitmap(0, 0, {})},
        {"zero width, some rows", cmuwm(0, 3, ""), pmtest::bitmap(0, 3, {})},
        {"zero width, the most rows believed", cmuwm(0, 65536, ""), pmtest::bitmap(0, 65536, {})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run("winbitmap-import", {}, c.input);
        // A failed assertion ends the whole test, so the cases after it are not run; the trace
        // names the one that failed.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, pmtest::encode(c.image));
        EXPECT_EQ(r.err, "");
    }
}

TEST(WinbitmapImport, BadHeaders) {
    struct Case {
        const char* name;
        std::string input;
        const char* message;
    };
    // Fifteen bytes: magic in 0 to 3, width in 4 to 7, height in 8 to 11, depth in 12 and 13, then
    // one row byte. The cuts at 3, 6, 11 and 13 below each end inside a different field.
    const std::string good = cmuwm(8, 1, bytes({0}));
    // The one row too many is 65537; the conversions above accept 65536, so the two tests together
    // fix the limit from both sides.
    const std::vector<Case> cases = {
        {"empty input", "", "EOF / read error"},
        {"magic cut short", good.substr(0, 3), "EOF / read error"},
        // The magic is judged before any further field is read.
        {"wrong magic alone", bytes({0xF1, 0x00, 0x40, 0xBC}), "bad magic number in CMU window manager file"},
        {"byte-swapped magic", cmuwm(8, 1, bytes({0}), 1, 0xBB4000F1),
         "bad magic number in CMU window manager file"},
        {"portable bitmap", pmtest::pbm(8, 1, {1, 0, 1, 0, 1, 0, 1, 0}),
         "bad magic number in CMU window manager file"},
        {"width cut short", good.substr(0, 6), "EOF / read error"},
        {"height cut short", good.substr(0, 11), "EOF / read error"},
        {"depth cut short", good.substr(0, 13), "EOF / read error"},
        {"depth 8", cmuwm(8, 1, bytes({0}), 8), "CMU window manager file has depth of 8, must be 1"},
        {"depth 0", cmuwm(8, 1, bytes({0}), 0), "CMU window manager file has depth of 0, must be 1"},
        {"negative depth", cmuwm(8, 1, bytes({0}), -1), "CMU window manager file has depth of -1, must be 1"},
        {"negative width", cmuwm(-8, 1, bytes({0})), "invalid size in CMU window manager file: -8 x 1"},
        {"negative height", cmuwm(8, -1, bytes({0})), "invalid size in CMU window manager file: 8 x -1"},
        // Rows that cost no data must not drive a loop of billions of rows.
        {"zero width, huge height", cmuwm(0, 574836471, ""),
         "CMU window manager file of width 0 claims 574836471 rows"},
        {"zero width, one row too many", cmuwm(0, 65537, ""),
         "CMU window manager file of width 0 claims 65537 rows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run("winbitmap-import", {}, c.input);
        EXPECT_EQ(r.status, 1);
        // The PBM header is written only after the last check, so no bad header produces output.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("winbitmap-import: ") + c.message + "\n");
    }
}

TEST(WinbitmapImport, TruncatedDataKeepsTheRowsBefore) {
    // Three rows of width 10 (two bytes each), the last one byte short.
    auto r = run("winbitmap-import", {}, cmuwm(10, 3, bytes({0x00, 0x3F, 0xFF, 0xFF, 0x00})));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "winbitmap-import: EOF / read error\n");
    // The first row, 00 3F, inverts to FF C0 and has no pad bits left to clear; the second, FF FF,
    // becomes 00 00. The lone byte of the third row is dropped, while the header, written before
    // any row, still says 3.
    EXPECT_EQ(r.out, "P4\n10 3\n" + bytes({0xFF, 0xC0, 0x00, 0x00}));
}

// A header claiming a huge picture and no data fails on the
// missing data within 64 MiB of address space.
TEST(WinbitmapImport, HugeHeaderOnTinyInputFailsInLittleMemory) {
    // Address sanitizers reserve far more address space than the limit allows, so the program
    // could not run under it.
    if (pmtest::sanitized) GTEST_SKIP() << "address space limit does not apply under the sanitizer";
    // Each pair strains something else: a picture of 1.25 billion bytes in modest rows, a single
    // row of 268435456 bytes (256 MiB, four times the limit), and over two billion rows of one
    // byte. The second passes only if the row is not allocated in full before its data arrives.
    for (auto [w, h] : {std::pair{100000, 100000}, {2147483647, 2147483647}, {1, 2147483647}}) {
        SCOPED_TRACE(w);
        auto r = pmtest::run_limited(64, "winbitmap-import", {}, cmuwm(w, h, ""));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "winbitmap-import: EOF / read error\n");
        // The sizes themselves are valid, so the header is already out when the first row turns
        // out to be missing.
        EXPECT_EQ(r.out, "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n");
    }
}

TEST(WinbitmapImport, FilesAndUsage) {
    pmtest::TempDir dir;
    const std::string input = cmuwm(8, 1, bytes({0x0F}));
    const std::string want = "P4\n8 1\n" + bytes({0xF0});
    // Standard input is empty here, so the expected picture can only have come from the named
    // file.
    auto named = run("winbitmap-import", {dir.write("pic.cmu", input)}, "");
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, want);
    // A dash stands for standard input, as does leaving the argument out.
    auto dash = run("winbitmap-import", {"-"}, input);
    ASSERT_EQ(dash.status, 0) << dash.err;
    EXPECT_EQ(dash.out, want);

    auto missing = run("winbitmap-import", {dir.file("absent")}, "");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find(dir.file("absent")), std::string::npos) << missing.err;

    // The arguments are counted before anything is opened, so "a" and "b" need not exist and the
    // input stays unread.
    auto usage = run("winbitmap-import", {"a", "b"}, input);
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.err, "usage: winbitmap-import [cmuwmfile]\n");
    EXPECT_EQ(usage.out, "");
}

}  // namespace
