// Tests of convmatrix-gen run as a user runs it: sizes and a fall-off on the
// command line, the kernel as exact plain-PGM text on standard output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

using namespace pmtest;

namespace {

const std::string kUsage = "usage: convmatrix-gen [-weight f] width [height]\n";

std::string generate(const std::vector<std::string>& args) {
    Result r = run("convmatrix-gen", args, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
}

// Line `n` (from 0) of a text.
std::string line(const std::string& text, int n) {
    size_t start = 0;
    for (int i = 0; i < n && start != std::string::npos; ++i) {
        start = text.find('\n', start);
        if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) return "";
    return text.substr(start, text.find('\n', start) - start);
}

TEST(ConvmatrixGen, KernelsPrintedExactly) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"3"},
         "P2\n3 3\n255\n"
         " 140 145 140\n"
         " 145 255 145\n"
         " 140 145 140\n"},
        {{"-weight", "6", "5"},
         "P2\n5 5\n255\n"
         " 134 136 137 136 134\n"
         " 136 140 145 140 136\n"
         " 137 145 255 145 137\n"
         " 136 140 145 140 136\n"
         " 134 136 137 136 134\n"},
        {{"5", "3"},
         "P2\n5 3\n255\n"
         " 136 140 145 140 136\n"
         " 137 145 255 145 137\n"
         " 136 140 145 140 136\n"},
        {{"2"}, "P2\n2 2\n255\n 255 255\n 255 255\n"},
        {{"-weight", "0", "3", "2"}, "P2\n3 2\n255\n 255 255 255\n 255 255 255\n"},
        // Sizes read like "%lf": text after the number is ignored.
        {{"-we", "6x", "3mm"}, "P2\n3 3\n255\n 140 145 140\n 145 255 145\n 140 145 140\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(generate(c.args), c.expected);
    }
}

// The cell 1/3 is stored as the double just below a third and the final
// expression is evaluated in extended precision: 169, not 170.
TEST(ConvmatrixGen, ExtendedPrecisionGives169) {
    const std::string out = generate({"-weight", "1", "9"});
    EXPECT_EQ(line(out, 1), "9 9");
    EXPECT_EQ(line(out, 7), " 153 159 169 191 255 191 169 159 153");
    EXPECT_EQ(line(out, 3), " 146 148 150 152 153 152 150 148 146");
}

// A fractional size rounds the count up but keeps the real centre.
TEST(ConvmatrixGen, FractionalSizeKeepsTheRealCentre) {
    const std::string out = generate({"3.5"});
    EXPECT_EQ(line(out, 1), "4 4");
    EXPECT_EQ(line(out, 3), " 161 173 168 156");
    int count = 0;
    for (size_t p = out.find("255", 8); p != std::string::npos; p = out.find("255", p + 1)) ++count;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(line(out, 4).substr(4, 4), " 255");
    // Under a thousandth of a fraction is dropped.
    EXPECT_EQ(line(generate({"3.0005"}), 1), "3 3");
}

// The last -weight counts; a negative fall-off that leaves every weight
// positive is accepted and still scaled to a largest cell of 255.
TEST(ConvmatrixGen, FallOffOptions) {
    EXPECT_EQ(generate({"-weight", "1", "-weight", "6", "3"}), generate({"3"}));
    const std::string out = generate({"-weight", "-0.1", "3"});
    EXPECT_EQ(line(out, 3), " 255 249 255");
    EXPECT_EQ(line(out, 4), " 249 236 249");
}

TEST(ConvmatrixGen, UsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {},          {"1"},       {"3", "1"},  {"0.5", "3"},          {"3", "4", "5"},
        {"-x", "3"}, {"-w", "3"}, {"-weight"}, {"-weight", "q", "3"}, {"-3"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        Result r = run("convmatrix-gen", args, "");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, kUsage);
        EXPECT_EQ(r.out, "");
    }
}

TEST(ConvmatrixGen, RefusedSizesAndFallOffs) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"x"}, "error reading input kernel x size, (x)\n\n"},
        {{"-"}, "error reading input kernel x size, (-)\n\n"},
        {{"3", "y"}, "error reading input kernel y size, (y)\n\n"},
        {{"inf"}, "kernel x size is not a finite number, (inf)\n"},
        {{"3", "infinity"}, "kernel y size is not a finite number, (infinity)\n"},
        {{"nan"}, "kernel x size is not a finite number, (nan)\n"},
        {{"3", "nan"}, "kernel y size is not a finite number, (nan)\n"},
        {{"1e10"}, "kernel x size is too large, (1e+10)\n"},
        {{"3", "3e9"}, "kernel y size is too large, (3e+09)\n"},
        {{"-weight", "inf", "3"}, "the fall-off must be a finite number, (inf)\n"},
        {{"-weight", "nan", "3"}, "the fall-off must be a finite number, (nan)\n"},
        // The first cell refused is the top left corner.
        {{"-weight", "-1", "3"},
         "fall-off -1 gives a cell at distance 1.41421 a weight that is not positive and finite\n"},
        {{"-weight", "-0.5", "5"},
         "fall-off -0.5 gives a cell at distance 2.82843 a weight that is not positive and finite\n"},
        {{"-weight", "1.7e308", "3"},
         "fall-off 1.7e+308 gives a cell at distance 1.41421 a weight that is not positive and finite\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Result r = run("convmatrix-gen", c.args, "");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "convmatrix-gen: " + c.error);
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
