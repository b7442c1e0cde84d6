// Tests of textart-export: both character tables, cells cut by the image
// edges, trimmed lines, options, errors and row-by-row output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

using namespace pmtest;

// Runs the textart-export program on bitmaps drawn as rows of '#' and '.' and compares the
// characters it prints. Successful runs go through convert, which also demands exit status 0 and a
// silent error stream; failing runs call run directly to check status, output and message. Images
// for the 2 x 4 table are built from pattern codes by cells_2x4, so a table entry can be tested by
// its index.
constexpr const char* kProg = "textart-export";
const std::string kUsageLine = "usage: textart-export [-1x2|-2x4] [pbmfile]\n";

std::string convert(const std::vector<std::string>& args, const std::string& input) {
    auto r = run(kProg, args, input);
    // A fatal ASSERT needs a function returning void, so these are EXPECTs and the output is
    // returned even after a failure.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
}

// A bitmap of 2 x 4 cells side by side, each drawn from its pattern code
// (bit row * 2 + column set = black).
std::string cells_2x4(const std::vector<int>& codes) {
    // Four strings, one for each pixel row, grow by two characters a cell. Code 0x37 draws "##",
    // "#.", "##", ".." from the top down.
    std::vector<std::string> art(4);
    for (int code : codes)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 2; ++x) art[static_cast<size_t>(y)] += (code >> (y * 2 + x)) & 1 ? '#' : '.';
    return encode(bitmap_from_art(art));
}

TEST(TextartExport, OneByTwoTable) {
    // Per column: white/white, black/white, white/black, black/black.
    const std::string img = encode(bitmap_from_art({".#.#", "..##"}));
    EXPECT_EQ(convert({}, img), " \"oM\n");
    EXPECT_EQ(convert({}, encode(bitmap_from_art({".#.#", "..##"}), true)), " \"oM\n");
}

TEST(TextartExport, TwoByFourTableEntries) {
    struct Case {
        int code;
        char ch;
    };
    const std::vector<Case> cases = {
        {0x01, '\''}, {0x02, '`'}, {0x03, '"'}, {0x0F, '"'}, {0x10, '.'}, {0x1F, '*'}, {0x37, '<'},
        {0x55, '|'},  {0x5F, 'P'}, {0x6D, '$'}, {0x7F, 'H'}, {0x80, '.'}, {0x9B, 'Z'}, {0xAA, '|'},
        {0xC0, '_'},  {0xD5, 'L'}, {0xE4, '>'}, {0xEE, '1'}, {0xFC, '#'}, {0xFF, 'M'},
    };
    std::vector<int> codes;
    std::string expected;
    for (const Case& c : cases) {
        codes.push_back(c.code);
        expected += c.ch;
        // Each entry also alone, with a blank cell before it that must stay.
        EXPECT_EQ(convert({"-2x4"}, cells_2x4({0, c.code, 0})), std::string(" ") + c.ch + "\n")
            << std::hex << c.code;
    }
    EXPECT_EQ(convert({"-2x4"}, cells_2x4(codes)), expected + "\n");
}

TEST(TextartExport, OddRowCountEndsWithUpperPixelsOnly) {
    // The third row has no partner, so its cells count as white below: black gives '"' and white a
    // space, and the last space is trimmed.
    EXPECT_EQ(convert({}, encode(bitmap_from_art({"##..", "#.#.", "#.#."}))), "M\"o\n\" \"\n");
}

TEST(TextartExport, CellsCutByTheRightAndBottomEdges) {
    // 3 pixels wide: two columns of cells, the right half of the second white.
    EXPECT_EQ(convert({"-2"}, encode(bitmap_from_art({"###", "###", "###", "###"}))), "M|\n");
    // 6 rows: the second cell row has only its top two pixel rows.
    EXPECT_EQ(convert({"-2"}, encode(bitmap_from_art({"##", "##", "##", "##", "##", "#."}))), "M\n'\n");
    // A single pixel column and row.
    EXPECT_EQ(convert({"-2"}, encode(bitmap_from_art({"#"}))), "'\n");
}

TEST(TextartExport, TrailingBlanksTrimmedInnerAndLeadingKept) {
    // Pixels 2 and 4 are black in the upper row only: two leading spaces and the one between the
    // marks stay, and the four blank cells after them go.
    EXPECT_EQ(convert({}, encode(bitmap_from_art({"..#.#....", "........."}))), "  \" \"\n");
}

TEST(TextartExport, WhiteAndEmptyImages) {
    // A blank cell row still prints its newline, and a partial one counts: 5 rows in pairs, or 9
    // in fours, make 3 lines.
    EXPECT_EQ(convert({}, pbm(5, 5, std::vector<int>(25, 0))), "\n\n\n");
    EXPECT_EQ(convert({"-2x4"}, pbm(5, 9, std::vector<int>(45, 0))), "\n\n\n");
    EXPECT_EQ(convert({}, "P4\n7 0\n"), "");
    // With no columns there is no raster to read, yet 3 rows still make two empty lines.
    EXPECT_EQ(convert({}, "P4\n0 3\n"), "\n\n");
}

TEST(TextartExport, ModeOptions) {
    const std::string img = encode(bitmap_from_art({"#.", "#.", "#.", "#."}));
    const std::string one_by_two = "M\nM\n";
    const std::string two_by_four = "|\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // The last mode given wins, an option may be cut to two characters or change case, and a lone
    // "-" ends the options and names standard input.
    const std::vector<Case> cases = {
        {{}, one_by_two},
        {{"-1"}, one_by_two},
        {{"-1x2"}, one_by_two},
        {{"-2"}, two_by_four},
        {{"-2X4"}, two_by_four},
        {{"-2x4", "-1x2"}, one_by_two},
        {{"-1x2", "-2x4"}, two_by_four},
        {{"-2", "-"}, two_by_four},
    };
    for (const Case& c : cases) EXPECT_EQ(convert(c.args, img), c.out) << testing::PrintToString(c.args);
}

TEST(TextartExport, ReadsTheNamedFile) {
    TempDir dir;
    const std::string path = dir.write("pic.pbm", encode(bitmap_from_art({"#", "#"})));
    EXPECT_EQ(convert({path}, ""), "M\n");
    // Two black pixels in the left column set bits 0 and 2, code 0x05, which prints an apostrophe.
    EXPECT_EQ(convert({"-2x4", path}, ""), "'\n");
}

TEST(TextartExport, UsageErrors) {
    // Two file names are refused before either is opened, so the missing files cause no other
    // message.
    const std::vector<std::vector<std::string>> cases = {
        {"-x"}, {"-3x6"}, {"-1x4"}, {"-2x4x"}, {"-quietly"}, {"a.pbm", "b.pbm"},
    };
    for (const auto& args : cases) {
        // The input is a valid picture, so only the arguments can cause the failure.
        auto r = run(kProg, args, pbm(1, 1, {1}));
        EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
        EXPECT_EQ(r.err, kUsageLine) << testing::PrintToString(args);
        EXPECT_EQ(r.out, "");
    }
}

TEST(TextartExport, BadInput) {
    TempDir dir;
    auto missing = run(kProg, {dir.file("none.pbm")}, "");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("none.pbm"), std::string::npos) << missing.err;
    for (const std::string& input : {pgm(1, 1, 255, {0}), std::string(""), std::string("P4\n8 x\n")}) {
        auto r = run(kProg, {}, input);
        EXPECT_EQ(r.status, 1) << input;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("textart-export: ", 0), 0u) << r.err;
    }
}

TEST(TextartExport, TruncatedImageKeepsTheLinesAlreadyDrawn) {
    // Lines go out as their cells are finished: the first pair of rows is
    // complete, the second is cut short.
    const std::string full = encode(bitmap_from_art({"#", "#", "#", "#"}));
    // Each row is one byte here, so dropping the last byte loses only the fourth row; the third is
    // read, but its unfinished line is never written.
    auto r = run(kProg, {}, full.substr(0, full.size() - 1));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "M\n");
    EXPECT_EQ(r.err, "textart-export: EOF / read error reading the image raster (the file is truncated)\n");
}

TEST(TextartExport, HugeClaimedWidthFailsInLittleMemory) {
    if (sanitized) GTEST_SKIP() << "address space limit does not apply under the sanitizer";
    // The program keeps eight code bytes for each packed byte, 80000000 for this width, and sizes
    // them only after a first row has been read. Sizing them from the header alone could exhaust
    // the limit before the truncation is reported.
    for (const std::string mode : {"-1x2", "-2x4"}) {
        for (const std::string& in :
             {"P4\n80000000 6\n" + std::string(20, '\0'), std::string("P1\n80000000 6\n0 1 0 1\n")}) {
            auto r = run_limited(64, kProg, {mode}, in);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err,
                      "textart-export: EOF / read error reading the image raster (the file is truncated)\n");
        }
    }
}

}  // namespace
