// Tests for mosaicterm-export: the fixed sequences, cell encoding, trailing
// blanks, the clipped grid, arguments and bad input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

using pmtest::run;

namespace {

// Compares complete terminal streams: stream() wraps the expected grid lines in the opening and
// closing sequences and always yields 23 lines. A cell is a space (0x20) with a bit added for each
// white dot, 1, 4, 16 down the left column and 2, 8, 64 down the right. Black cells therefore stay
// spaces, and those at the end of a line are dropped. Failing input must leave the output empty,
// because the program reads the whole bitmap before it writes.
const std::string kProg = "mosaicterm-export";
const std::string kOpening = "\x1b[H\x1b[J\x1b[?3h\x1b)}\x0e";
const std::string kClosing = "\x1b(B\x0f";

// The expected stream for the given grid lines (missing lines are empty).
std::string stream(std::vector<std::string> lines) {
    // Adds empty lines up to the grid height; each still gets its newline below.
    lines.resize(23);
    std::string out = kOpening;
    for (const auto& l : lines) out += l + "\n";
    return out + kClosing;
}

std::string black(int w, int h) {
    return pmtest::pbm(w, h, std::vector<int>(static_cast<size_t>(w) * h, 1));
}

TEST(MosaictermExport, AllBlackGivesEmptyLines) {
    auto r = run(kProg, {}, black(10, 10));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, stream({}));
    EXPECT_EQ(r.err, "");
}

TEST(MosaictermExport, CellEncoding) {
    struct Case {
        std::vector<std::string> art;
        std::vector<std::string> lines;
    };
    // All six dots add 95 to 0x20, giving 0x7f, and the six cases after it light one dot each. A
    // one-pixel-wide image fills only the left column: 0x20 + 21 = 0x35. Blank cells before a lit
    // one are kept, as in "! !" and " #", and a fourth row starts the next grid line.
    const std::vector<Case> cases = {
        {{"..", "..", ".."}, {"\x7f"}},
        {{"##", "##", "#."}, {"\x60"}},
        {{".#", "##", "##"}, {"\x21"}},
        {{"#.", "##", "##"}, {"\x22"}},
        {{"##", ".#", "##"}, {"\x24"}},
        {{"##", "#.", "##"}, {"\x28"}},
        {{"##", "##", ".#"}, {"\x30"}},
        {{".", ".", "."}, {"\x35"}},
        {{".###."}, {"! !"}},
        {{"##", "##", "##", "..", "#.", "##"}, {"", "\x2b"}},
        {{"##.."}, {" #"}},
    };
    for (const auto& c : cases) {
        auto r = run(kProg, {}, pmtest::encode(pmtest::bitmap_from_art(c.art)));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, stream(c.lines)) << c.art[0];
    }
}

TEST(MosaictermExport, LargeBitmapShowsOnlyTopLeftArea) {
    // 300 x 100, black except the last shown pixel (263, 68) and pixels just
    // outside the area, which must not appear.
    const int w = 300, h = 100;
    std::vector<int> bits(static_cast<size_t>(w) * h, 1);
    // Without clipping, (264, 0) would land on grid index 132, the first cell of the next line,
    // and (0, 69) would fall past the end of the grid.
    for (auto [x, y] : std::vector<std::pair<int, int>>{{263, 68}, {264, 0}, {299, 0}, {0, 69}, {299, 99}})
        bits[static_cast<size_t>(y) * w + x] = 0;
    auto r = run(kProg, {}, pmtest::pbm(w, h, bits));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines(23);
    lines[22] = std::string(131, ' ') + "\x60";
    EXPECT_EQ(r.out, stream(lines));

    // An all-white large image fills every cell.
    r = run(kProg, {}, pmtest::pbm(w, h, std::vector<int>(bits.size(), 0)));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, stream(std::vector<std::string>(23, std::string(132, '\x7f'))));
}

TEST(MosaictermExport, ArgumentsAndFiles) {
    pmtest::TempDir dir;
    const std::string in = pmtest::encode(pmtest::bitmap_from_art({".."}));
    const std::string f = dir.write("in.pbm", in);
    // Both top dots are lit: 0x20 + 1 + 2 = 0x23.
    const std::string expected = stream({"\x23"});
    auto r = run(kProg, {f}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    r = run(kProg, {"-"}, in);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    r = run(kProg, {}, pmtest::encode(pmtest::bitmap_from_art({".."}), true));
    EXPECT_EQ(r.out, expected);

    // A lone "-" means standard input, but any other argument starting with '-' is refused, as are
    // two arguments of any kind.
    for (const auto& args : std::vector<std::vector<std::string>>{{"-x"}, {f, f}, {"-", f}}) {
        r = run(kProg, args, in);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "usage: mosaicterm-export [pbmfile]\n");
    }
    r = run(kProg, {dir.file("missing.pbm")}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("missing.pbm"), std::string::npos);
}

TEST(MosaictermExport, BadInputFailsBeforeAnythingIsWritten) {
    // At one byte per row, the byte cut off below belongs to row 79, while only rows 0 to 68 are
    // shown. The run must fail all the same.
    const std::string full = black(8, 80);
    const std::vector<std::string> inputs = {
        "",
        pmtest::pgm(1, 1, 255, {0}),
        pmtest::ppm(1, 1, 255, {0, 0, 0}),
        full.substr(0, full.size() - 1),  // truncated below the shown area
        "P4\n100000 100000\n" + std::string(20, '\0'),
    };
    for (const auto& in : inputs) {
        auto r = run(kProg, {}, in);
        EXPECT_EQ(r.status, 1) << in.substr(0, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("mosaicterm-export: "), std::string::npos);
    }
}

TEST(MosaictermExport, HugeClaimedWidthFailsInLittleMemory) {
    if (pmtest::sanitized) GTEST_SKIP() << "address space limit does not apply under the sanitizer";
    // One row claims 10000000 packed bytes and 20 follow, so the reader must report the short file
    // without exhausting the limit.
    auto r = pmtest::run_limited(64, kProg, {}, "P4\n80000000 6\n" + std::string(20, '\0'));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "mosaicterm-export: EOF / read error reading the image raster (the file is truncated)\n");
}

}  // namespace
