// The tests that uibitmap-export and oldxbitmap-export share: both write a
// PBM bitmap as C source, 16 pixels to an element, and differ only in the
// lines around the elements and in the bit order within an element. Each
// program's test includes this file and instantiates the suite with its
// `BitmapSourceWriter` (INSTANTIATE_TEST_SUITE_P); the tables below give
// the expected elements of both bit orders side by side.
//
// Covered: the exact text (elements, line breaks, the end), the names made
// from the file name, usage and bad input, and gcc in C89, C99 and C11 with
// -Wall -Wextra -pedantic -Werror compiling the output for awkward file
// names and reading every element back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support.h"

namespace bitmap_source {

struct BitmapSourceWriter {
    std::string program;
    bool msb_first;  // the leftmost pixel of a group is bit 15 (else bit 0)
    // The text before the first element, for names made from `name`.
    std::function<std::string(const std::string& name, int width, int height)> head;
    // C statements that print, for the names made from `name`, a line of
    // the width, the height, the number of pixel elements, the size of an
    // element and every pixel element as an unsigned 16-bit value, all
    // separated by spaces. Declared variables: unsigned long i, n.
    std::function<std::string(const std::string& name)> print;
    std::string c_prelude;             // C text before the generated source
    std::vector<std::string> c_flags;  // extra compiler flags
    std::string usage_message;         // the usage line on standard error
};

inline std::string gtest_name(const testing::TestParamInfo<BitmapSourceWriter>& info) {
    std::string n;
    for (char c : info.param.program)
        if (c != '-') n += c;
    return n;
}

class BitmapSource : public testing::TestWithParam<BitmapSourceWriter> {
protected:
    const BitmapSourceWriter& w() const { return GetParam(); }
    std::string head(int width, int height, const std::string& name = "noname") const {
        return w().head(name, width, height);
    }
    const char* pick(const char* msb, const char* lsb) const { return w().msb_first ? msb : lsb; }
};

inline std::vector<int> one_black(int n, int at) {
    std::vector<int> v(static_cast<size_t>(n), 0);
    v[static_cast<size_t>(at)] = 1;
    return v;
}

// The elements as the format lays them out: 16 pixels each, rows padded to
// whole elements, the leftmost pixel in bit 15 or in bit 0.
inline std::vector<unsigned> elements(const pmtest::Image& img, bool msb_first) {
    std::vector<unsigned> out;
    for (int y = 0; y < img.height; ++y)
        for (int g = 0; g < (img.width + 15) / 16; ++g) {
            unsigned word = 0;
            for (int k = 0; k < 16; ++k)
                if (g * 16 + k < img.width && img.at(g * 16 + k, y)) word |= 1u << (msb_first ? 15 - k : k);
            out.push_back(word);
        }
    return out;
}

TEST_P(BitmapSource, ExactText) {
    const std::string row32 = "#..............................#";
    std::vector<std::string> art32x6(6, row32);
    struct Case {
        const char* name;
        std::string input;
        std::string head;
        const char* msb;  // the elements and the end, leftmost pixel in bit 15
        const char* lsb;  // the same, leftmost pixel in bit 0
    };
    const std::string ones11 =
        " 0xffff,0xffff,0xffff,0xffff,0xffff,0xffff,0xffff,0xffff,0xffff,0xffff,0xffff,\n";
    const std::string ones23 = ones11 + ones11 + " 0xffff};\n";
    const std::vector<Case> cases = {
        {"leftmost of 16", pmtest::pbm(16, 1, one_black(16, 0)), head(16, 1), " 0x8000};\n", " 0x0001};\n"},
        {"rightmost of 16", pmtest::pbm(16, 1, one_black(16, 15)), head(16, 1), " 0x0001};\n", " 0x8000};\n"},
        {"1 x 1 black, 15 pad bits", pmtest::pbm(1, 1, {1}), head(1, 1), " 0x8000};\n", " 0x0001};\n"},
        {"17 wide: two elements a row", pmtest::pbm(17, 2, one_black(34, 33)), head(17, 2),
         " 0x0000,0x0000,0x0000,0x8000};\n", " 0x0000,0x0000,0x0000,0x0001};\n"},
        {"lowercase digits, zeros kept",
         pmtest::encode(pmtest::bitmap_from_art({"#..#.##.#.#.####", "...........#.#.#"})), head(16, 2),
         " 0x96af,0x0015};\n", " 0xf569,0xa800};\n"},
        {"32 x 6: eleven elements a line", pmtest::encode(pmtest::bitmap_from_art(art32x6)), head(32, 6),
         " 0x8000,0x0001,0x8000,0x0001,0x8000,0x0001,0x8000,0x0001,0x8000,0x0001,0x8000,\n 0x0001};\n",
         " 0x0001,0x8000,0x0001,0x8000,0x0001,0x8000,0x0001,0x8000,0x0001,0x8000,0x0001,\n 0x8000};\n"},
        {"23 elements: lines of 11, 11 and 1", pmtest::pbm(16, 23, std::vector<int>(16 * 23, 1)),
         head(16, 23), ones23.c_str(), ones23.c_str()},
        {"plain input", pmtest::pbm(16, 1, one_black(16, 0), true), head(16, 1), " 0x8000};\n",
         " 0x0001};\n"},
        {"zero rows", pmtest::pbm(16, 0, {}), head(16, 0), "};\n", "};\n"},
        {"zero columns", pmtest::pbm(0, 3, {}), head(0, 3), "};\n", "};\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = pmtest::run(w().program, {}, c.input);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.head + pick(c.msb, c.lsb));
        EXPECT_EQ(r.err, "");
    }
}

// Rows of thousands of elements, wide rows of odd widths and many narrow
// rows: every element, the comma before it and the break after every 11th,
// whatever the row length, checked against the layout built here.
TEST_P(BitmapSource, LongAndManyRows) {
    const std::vector<std::pair<int, int>> sizes = {{40000, 3}, {16 * 1024, 2}, {16 * 1024 + 9, 2}, {35, 97}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        std::vector<int> bits;
        for (unsigned char b : pmtest::random_bytes(static_cast<size_t>(width) * height, 11))
            bits.push_back(b & 1);
        const pmtest::Image img = pmtest::bitmap(width, height, bits);
        std::string want = head(width, height);
        const std::vector<unsigned> words = elements(img, w().msb_first);
        for (size_t i = 0; i < words.size(); ++i) {
            want += i == 0 ? " " : i % 11 == 0 ? ",\n " : ",";
            char text[8];
            std::snprintf(text, sizeof text, "0x%04x", words[i]);
            want += text;
        }
        want += "};\n";
        auto r = pmtest::run(w().program, {}, pmtest::encode(img));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, want);
    }
}

// File names and the C names made from them.
struct NameCase {
    std::string file;  // "" for standard input
    std::string name;
};

inline const std::string long_base = "a_thumbnail_of_the_whole_picture_" + std::string(120, 'x');

inline const std::vector<NameCase> name_cases = {
    {"pic.pbm", "pic"},
    {"pic.small.pbm", "pic"},
    {"picture", "picture"},
    {"Pic_2.pbm", "Pic_2"},
    {"sub/pic.pbm", "pic"},
    {"sub.d/pic.pbm", "pic"},
    {"./t.pbm", "t"},
    {"my-icon.pbm", "my_icon"},
    {"2x.pbm", "_2x"},
    {"x;int evil(){return 1;}.pbm", "x_int_evil___return_1__"},
    {"a name; with spaces.pbm", "a_name__with_spaces"},
    {"caf\xc3\xa9.pbm", "caf__"},
    {long_base + ".pbm", long_base},  // no length limit
    {".pbm", "noname"},
    {"sub/.hidden", "noname"},
    {"-", "noname"},
    {"", "noname"},
};

// Writes a 1 x 1 black bitmap under every file name of name_cases in `dir`.
inline void write_name_files(const pmtest::TempDir& dir, const std::string& input) {
    std::filesystem::create_directory(dir.path() / "sub");
    std::filesystem::create_directory(dir.path() / "sub.d");
    for (const auto& c : name_cases)
        if (!c.file.empty() && c.file != "-") dir.write(c.file, input);
}

TEST_P(BitmapSource, NamesFromTheFileName) {
    pmtest::TempDir dir;
    const std::string input = pmtest::pbm(1, 1, {1});
    write_name_files(dir, input);
    for (const auto& c : name_cases) {
        SCOPED_TRACE(c.file);
        pmtest::RunOptions o;
        o.cwd = dir.path().string();
        o.input = input;
        auto r =
            pmtest::run(w().program, c.file.empty() ? std::vector<std::string>{} : std::vector{c.file}, o);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, head(1, 1, c.name) + pick(" 0x8000};\n", " 0x0001};\n"));
    }
}

TEST_P(BitmapSource, UsageAndBadInput) {
    auto usage = pmtest::run(w().program, {"a.pbm", "b.pbm"}, "");
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.err, w().usage_message);
    EXPECT_EQ(usage.out, "");

    auto missing = pmtest::run(w().program, {"/nonexistent/in.pbm"}, "");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("/nonexistent/in.pbm"), std::string::npos) << missing.err;
    EXPECT_EQ(missing.out, "");

    struct Case {
        const char* name;
        std::string input;
        std::string out;  // what stays on standard output
    };
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"graymap", pmtest::pgm(2, 2, 255, {0, 1, 2, 3}), ""},
        {"huge header, no raster", "P4\n100000 100000\n", head(100000, 100000)},
        {"widest header, refused by the reader", "P4\n2147483647 1\n", ""},
        {"second row missing", "P4\n16 2\n\x80\x01", head(16, 2) + " 0x8001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = pmtest::run(w().program, {}, c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(w().program + ": ", 0), 0u) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

// gcc compiles the source written for awkward file names, all included in
// one program, in each C standard with every warning an error, and the
// program prints back the sizes and every element.
TEST_P(BitmapSource, CompilesInEveryCStandard) {
    pmtest::TempDir dir;
    const std::vector<NameCase> files = {
        {"my-icon.pbm", "my_icon"},
        {"2x.pbm", "_2x"},
        {"sub/x.pbm", "x"},
        {"./t.pbm", "t"},
        {"x;int evil(){return 1;}.pbm", "x_int_evil___return_1__"},
        {"a name; with spaces.pbm", "a_name__with_spaces"},
        {"picture_with_a_long_name_" + std::string(100, 'z') + ".pbm",
         "picture_with_a_long_name_" + std::string(100, 'z')},
    };
    std::filesystem::create_directory(dir.path() / "sub");
    pmtest::RunOptions o;
    o.cwd = dir.path().string();

    std::string main_c = "#include <stdio.h>\n" + w().c_prelude;
    std::string body;
    std::string expect;
    for (size_t f = 0; f < files.size(); ++f) {
        // 37 x 5 random pixels: 15 elements, many of them above 0x7fff.
        std::vector<int> bits;
        for (unsigned char b : pmtest::random_bytes(37 * 5, static_cast<uint32_t>(6 + f)))
            bits.push_back(b & 1);
        const pmtest::Image img = pmtest::bitmap(37, 5, bits);
        dir.write(files[f].file, pmtest::encode(img));
        auto gen = pmtest::run(w().program, {files[f].file}, o);
        ASSERT_EQ(gen.status, 0) << gen.err;
        std::string header = "bitmap";
        header += std::to_string(f);
        header += ".h";
        dir.write(header, gen.out);
        main_c += "#include \"" + header + "\"\n";
        body += w().print(files[f].name);
        const std::vector<unsigned> want = elements(img, w().msb_first);
        expect += "37 5 ";
        expect += std::to_string(want.size());
        expect += " 2";
        for (unsigned e : want) {
            expect += ' ';
            expect += std::to_string(e);
        }
        expect += "\n";
    }
    main_c += "int main(void) {\n    unsigned long i, n;\n" + body + "    return 0;\n}\n";
    dir.write("main.c", main_c);

    for (const char* std : {"-std=c89", "-std=c99", "-std=c11"}) {
        SCOPED_TRACE(std);
        std::vector<std::string> cc = {"cc", std, "-Wall", "-Wextra", "-pedantic", "-Werror"};
        cc.insert(cc.end(), w().c_flags.begin(), w().c_flags.end());
        cc.insert(cc.end(), {"-o", "prog", "main.c"});
        auto compiled = pmtest::run_argv(PM_C_COMPILER, cc, o);
        ASSERT_EQ(compiled.status, 0) << compiled.err;
        auto prog = pmtest::run_argv(dir.file("prog"), {"prog"}, o);
        ASSERT_EQ(prog.status, 0) << prog.err;
        EXPECT_EQ(prog.out, expect);
        std::filesystem::remove(dir.path() / "prog");
    }
}

}  // namespace bitmap_source
