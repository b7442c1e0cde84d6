// Tests of textart-import: character densities, overstrike lines, the
// divisor, the size of the graymap against the text, arguments and errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

using namespace std::string_literals;
using namespace pmtest;

constexpr const char* kProg = "textart-import";
const std::string kUsageLine = "usage: textart-import [-d <val>] height width [asciifile]\n";

// The expected output: a raw graymap of maxval 127.
std::string graymap(int width, int height, const std::vector<int>& grays) {
    return pgm(width, height, 127, grays);
}

// Runs the program on text and checks it succeeds silently.
std::string convert(const std::vector<std::string>& args, const std::string& text) {
    auto r = run(kProg, args, text);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
}

TEST(TextartImport, DensityTableEntries) {
    struct Case {
        std::string ch;
        int density;
    };
    const std::vector<Case> cases = {
        {"\x01", 0}, {"\t", 0},  {"\r", 0},  {" ", 0},   {"!", 33},  {"#", 127},    {"$", 112},
        {".", 4},    {"+", 43},  {"/", 16},  {"0", 48},  {"3", 104}, {"?", 63},     {"@", 64},
        {"A", 73},   {"C", 24},  {"M", 127}, {"O", 20},  {"P", 96},  {"_", 19},     {"`", 96},
        {"a", 97},   {"n", 110}, {"o", 42},  {"p", 112}, {"~", 126}, {"\x7f", 127},
    };
    for (const Case& c : cases)
        EXPECT_EQ(convert({"1", "1"}, c.ch), graymap(1, 1, {127 - c.density})) << "code " << int(c.ch[0]);
}

TEST(TextartImport, WholeLineIsOneRowOfPixels) {
    // "+" in mid-line is an ordinary character; a tab is one blank column.
    EXPECT_EQ(convert({"1", "6"}, "M.\to+#\n"), graymap(6, 1, {0, 123, 127, 85, 84, 0}));
}

TEST(TextartImport, ShortTextLeavesWhiteBelowAndRight) {
    EXPECT_EQ(convert({"3", "4"}, "M#\n"), "P5\n4 3\n127\n"s + "\0\0\x7f\x7f"s + std::string(8, '\x7f'));
}

TEST(TextartImport, OverstrikeAddsToTheSameRow) {
    EXPECT_EQ(convert({"1", "1"}, "O\n+/"), graymap(1, 1, {91}));
    // The overstruck line starts again at column 0; the row after it is normal.
    EXPECT_EQ(convert({"2", "3"}, "..\n+.\nM\n"), graymap(3, 2, {119, 123, 127, 0, 127, 127}));
}

TEST(TextartImport, EmptyLineIsWhiteAndCanBeOverstruck) {
    EXPECT_EQ(convert({"3", "2"}, "ab\n\ncd"), graymap(2, 3, {30, 29, 127, 127, 28, 27}));
    EXPECT_EQ(convert({"3", "2"}, "ab\n\n+cd\nef\n"), graymap(2, 3, {30, 29, 28, 27, 26, 25}));
}

TEST(TextartImport, LinesBeyondTheHeightAreNotUsed) {
    EXPECT_EQ(convert({"2", "1"}, "a\nb\nc\nd\n"), graymap(1, 2, {30, 29}));
    // The last row still takes its overstrikes.
    EXPECT_EQ(convert({"1", "1"}, "a\n+b"), graymap(1, 1, {0}));
}

TEST(TextartImport, LastLineWithoutNewlineFillsItsRow) {
    EXPECT_EQ(convert({"2", "2"}, "ab\ncd"), graymap(2, 2, {30, 29, 28, 27}));
}

TEST(TextartImport, CharactersBeyondTheWidthAreDropped) {
    EXPECT_EQ(convert({"2", "2"}, "abcdefgh\nijklmnop\n"), graymap(2, 2, {30, 29, 22, 21}));
    // An overstrike after a long line still starts at column 0.
    EXPECT_EQ(convert({"1", "1"}, "abcdef\n+."), graymap(1, 1, {26}));
}

TEST(TextartImport, DivisorScalesTheInk) {
    EXPECT_EQ(convert({"-d", "2", "1", "1"}, "M"), graymap(1, 1, {64}));
    EXPECT_EQ(convert({"-d", "3", "1", "3"}, "#a."), graymap(3, 1, {85, 95, 126}));
}

TEST(TextartImport, InkBeyondBlackIsStoredAsZero) {
    EXPECT_EQ(convert({"1", "2"}, "#M\n+M#\n+##"), graymap(2, 1, {0, 0}));
    // Twice the ink of "#" with divisor 2 is exactly black; three times stays black.
    EXPECT_EQ(convert({"-d", "2", "1", "2"}, "##\n+##\n+ #"), graymap(2, 1, {0, 0}));
    std::string heavy = "M";
    for (int i = 0; i < 20000; ++i) heavy += "\n+M";
    EXPECT_EQ(convert({"1", "1"}, heavy), graymap(1, 1, {0}));
}

TEST(TextartImport, NonAsciiBytesUseTheLowSevenBitsAndWarnOnce) {
    auto r = run(kProg, {"1", "3"}, "\xc1\xa1\xc1");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, graymap(3, 1, {54, 94, 54}));
    EXPECT_EQ(r.err, "(Warning: non-ASCII char(s) in input)\n");
}

TEST(TextartImport, ReadsTheNamedFile) {
    TempDir dir;
    const std::string path = dir.write("art.txt", "Mo\n");
    EXPECT_EQ(convert({"1", "2", path}, ""), graymap(2, 1, {0, 85}));
    EXPECT_EQ(convert({"-d", "2", "1", "2", path}, ""), graymap(2, 1, {64, 106}));
    EXPECT_EQ(convert({"1", "2", "-"}, "Mo"), graymap(2, 1, {0, 85}));
}

TEST(TextartImport, UsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"1"},
        {"-d", "2", "1", "1", "file", "extra"},
        {"-x", "1", "1"},
        {"-dd", "1", "1"},
        {"-D", "2", "1", "1"},
        {"-", "1", "1"},
        {"-d", "two", "1", "1"},
        {"-d", "2", "1"},
        {"high", "1"},
        {"1", "wide"},
        {"99999999999", "1"},
        {"1", "1", "file", "extra"},
    };
    for (const auto& args : cases) {
        auto r = run(kProg, args, "M");
        EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
        EXPECT_EQ(r.err, kUsageLine) << testing::PrintToString(args);
        EXPECT_EQ(r.out, "");
    }
}

TEST(TextartImport, BadSizesAndDivisors) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"0", "1"}, "height is less than 1"},
        {{"1", "0"}, "width is less than 1"},
        {{"0", "0"}, "height is less than 1"},
        {{"-d", "1", "-5", "1"}, "height is less than 1"},
        {{"-d", "0", "1", "1"}, "divisor is less than 1"},
        {{"-d", "-3", "1", "1"}, "divisor is less than 1"},
    };
    for (const Case& c : cases) {
        auto r = run(kProg, c.args, "M");
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, "textart-import: " + c.message + "\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(TextartImport, UnreadableTextIsAnError) {
    TempDir dir;
    auto missing = run(kProg, {"1", "1", dir.file("missing.txt")}, "");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("missing.txt"), std::string::npos) << missing.err;
    // A directory is said to be one; a file that opens but cannot be read
    // (the process's own memory at offset 0) is no empty picture.
    auto directory = run(kProg, {"1", "1", dir.path().string()}, "");
    EXPECT_EQ(directory.status, 1);
    EXPECT_EQ(directory.out, "");
    EXPECT_EQ(directory.err, "textart-import: " + dir.path().string() + " is a directory\n");
    auto unreadable = run(kProg, {"1", "1", "/proc/self/mem"}, "");
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(unreadable.out, "");
    EXPECT_EQ(unreadable.err, "textart-import: read error on the text: Input/output error\n");
}

}  // namespace

// The text is read in blocks of 64 KiB: a newline, an overstrike "+" or the
// characters of a line fall on either side of a block's end as anywhere.
TEST(TextartImport, LinesAcrossBlockEnds) {
    constexpr size_t block = 65536;
    struct Case {
        const char* name;
        size_t newline_at;  // offset of the first line's newline
    };
    const std::vector<Case> cases = {
        {"newline last in a block, + first in the next", block - 1},
        {"newline first in a block", block},
        {"newline and + in mid-block", block - 2},
    };
    for (const Case& c : cases) {
        // The first line starts "M", runs on past the width with blanks and
        // is overstruck by "/" at column 0 (black already) and "o" at column
        // 1; the third line "#" is the second row.
        std::string text = "M";
        text.append(c.newline_at - 1, ' ');
        text += "\n+/o\n#\n";
        EXPECT_EQ(convert({"2", "2"}, text), graymap(2, 2, {0, 127 - 42, 0, 127})) << c.name;
    }
}

// A line may run on far past the width (the characters are dropped), but
// not without end: an input that never ends its line fails.
TEST(TextartImport, EndlessLineFails) {
    const size_t limit = size_t{1} << 24;
    // "ab", then `extra` characters past the width of 2, then a newline.
    auto line = [](size_t extra) {
        std::string text = "ab";
        text.append(extra, 'x');
        text += '\n';
        return text;
    };
    auto ok = run(kProg, {"1", "2"}, line(limit));
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, graymap(2, 1, {127 - 97, 127 - 98}));
    auto r = run(kProg, {"1", "2"}, line(limit + 1));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(
        r.err,
        "textart-import: a line of the text runs on for more than 16777216 characters past the width\n");
    pmtest::RunOptions opts;
    opts.timeout_seconds = 20;
    auto zero = pmtest::run_argv(pmtest::tool_path(kProg), {kProg, "1", "2", "/dev/zero"}, opts);
    EXPECT_EQ(zero.status, 1) << zero.err;
    EXPECT_FALSE(zero.timed_out);
}
