// Tests of oldxbitmap-export: the exact source text (size #defines, array
// head, element bits and line breaks), the names taken from the file name,
// bad input, and the C compiler reading the bitmap back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

using pmtest::run;

namespace {

std::string head(int width, int height, const std::string& name = "noname") {
    return "#define " + name + "_width " + std::to_string(width) + "\n#define " + name + "_height " +
           std::to_string(height) + "\nstatic short " + name + "_bits[] = {\n";
}

std::vector<int> one_black(int n, int at) {
    std::vector<int> v(static_cast<size_t>(n), 0);
    v[static_cast<size_t>(at)] = 1;
    return v;
}

// The elements as the format lays them out: 16 pixels each, rows padded to
// whole elements, the leftmost pixel in the least significant bit.
std::vector<unsigned> elements(const pmtest::Image& img) {
    std::vector<unsigned> out;
    for (int y = 0; y < img.height; ++y)
        for (int g = 0; g < (img.width + 15) / 16; ++g) {
            unsigned w = 0;
            for (int k = 0; k < 16; ++k)
                if (g * 16 + k < img.width && img.at(g * 16 + k, y)) w |= 1u << k;
            out.push_back(w);
        }
    return out;
}

TEST(OldxbitmapExport, ExactText) {
    const std::string row32 = "#..............................#";
    std::vector<std::string> art32x6(6, row32);
    struct Case {
        const char* name;
        std::string input;
        std::string output;
    };
    const std::vector<Case> cases = {
        {"leftmost of 16", pmtest::pbm(16, 1, one_black(16, 0)), head(16, 1) + " 0x0001};\n"},
        {"rightmost of 16", pmtest::pbm(16, 1, one_black(16, 15)), head(16, 1) + " 0x8000};\n"},
        {"1 x 1 black, 15 pad bits", pmtest::pbm(1, 1, {1}), head(1, 1) + " 0x0001};\n"},
        {"17 wide: two elements a row", pmtest::pbm(17, 2, one_black(34, 33)),
         head(17, 2) + " 0x0000,0x0000,0x0000,0x0001};\n"},
        {"lowercase digits, zeros kept",
         pmtest::encode(pmtest::bitmap_from_art({"#..#.##.#.#.####", "...........#.#.#"})),
         head(16, 2) + " 0xf569,0xa800};\n"},
        {"32 x 6: eleven elements a line", pmtest::encode(pmtest::bitmap_from_art(art32x6)),
         head(32, 6) +
             " 0x0001,0x8000,0x0001,0x8000,0x0001,0x8000,0x0001,0x8000,0x0001,0x8000,0x0001,\n 0x8000};\n"},
        {"23 elements: lines of 11, 11 and 1", pmtest::pbm(16, 23, std::vector<int>(16 * 23, 1)),
         head(16, 23) + " 0xffff,0xffff,0xffff,0xffff,0xffff,0xffff,0xffff,0xffff,0xffff,0xffff,0xffff,\n"
                        " 0xffff,0xffff,0xffff,0xffff,0xffff,0xffff,0xffff,0xffff,0xffff,0xffff,0xffff,\n"
                        " 0xffff};\n"},
        {"plain input", pmtest::pbm(16, 1, one_black(16, 0), true), head(16, 1) + " 0x0001};\n"},
        {"zero rows", pmtest::pbm(16, 0, {}), head(16, 0) + "};\n"},
        {"zero columns", pmtest::pbm(0, 3, {}), head(0, 3) + "};\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run("oldxbitmap-export", {}, c.input);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.output);
        EXPECT_EQ(r.err, "");
    }
}

TEST(OldxbitmapExport, ArrayNameFromTheArgument) {
    pmtest::TempDir dir;
    const std::string input = pmtest::pbm(1, 1, {1});
    const std::string long_name = "a_thumbnail_of_the_whole_picture_" + std::string(120, 'x');
    std::filesystem::create_directory(dir.path() / "sub");
    for (const std::string& file :
         std::vector<std::string>{"pic.pbm", "pic.small.pbm", "picture", "sub/pic.pbm", long_name + ".pbm"})
        dir.write(file, input);
    struct Case {
        std::vector<std::string> args;
        std::string name;
    };
    const std::vector<Case> cases = {
        {{"pic.pbm"}, "pic"},
        {{"pic.small.pbm"}, "pic"},
        {{"picture"}, "picture"},
        {{"sub/pic.pbm"}, "sub/pic"},
        {{long_name + ".pbm"}, long_name},  // no length limit
        {{"-"}, "noname"},
        {{}, "noname"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pmtest::RunOptions o;
        o.cwd = dir.path().string();
        o.input = input;
        auto r = run("oldxbitmap-export", c.args, o);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, head(1, 1, c.name) + " 0x0001};\n");
    }
}

TEST(OldxbitmapExport, UsageAndBadInput) {
    auto usage = run("oldxbitmap-export", {"a.pbm", "b.pbm"}, "");
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.err, "usage: oldxbitmap-export [pbmfile]\n");
    EXPECT_EQ(usage.out, "");

    auto missing = run("oldxbitmap-export", {"/nonexistent/in.pbm"}, "");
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
        auto r = run("oldxbitmap-export", {}, c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("oldxbitmap-export: ", 0), 0u) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

// The C compiler reads the bitmap back: the two sizes, the array's length and
// every element, under long names.
TEST(OldxbitmapExport, CompilesToTheExpectedBitmap) {
    pmtest::TempDir dir;
    const std::string name = "picture_with_a_long_name_" + std::string(100, 'z');
    std::vector<int> bits;
    for (unsigned char b : pmtest::random_bytes(37 * 5, 7)) bits.push_back(b & 1);
    const pmtest::Image img = pmtest::bitmap(37, 5, bits);
    dir.write(name + ".pbm", pmtest::encode(img));

    pmtest::RunOptions o;
    o.cwd = dir.path().string();
    auto gen = run("oldxbitmap-export", {name + ".pbm"}, o);
    ASSERT_EQ(gen.status, 0) << gen.err;
    dir.write("bitmap.h", gen.out);
    const std::string bits_name = name + "_bits";
    dir.write("main.c",
              "#include <stdio.h>\n"
              "#include \"bitmap.h\"\n"
              "int main(void) {\n"
              "    unsigned long i, n = sizeof " +
                  bits_name + " / sizeof " + bits_name +
                  "[0];\n"
                  "    printf(\"%d %d %lu %u\", " +
                  name + "_width, " + name + "_height, n, (unsigned)sizeof " + bits_name +
                  "[0]);\n"
                  "    for (i = 0; i < n; ++i) printf(\" %u\", (unsigned)(unsigned short)" +
                  bits_name +
                  "[i]);\n"
                  "    printf(\"\\n\");\n"
                  "    return 0;\n"
                  "}\n");
    // Elements above 0x7fff do not fit a signed short; that is how the format
    // is read, so the compiler's overflow warnings are not errors here.
    auto cc = pmtest::run_argv(PM_C_COMPILER, {"cc", "-std=c99", "-o", "prog", "main.c"}, o);
    ASSERT_EQ(cc.status, 0) << cc.err;
    auto prog = pmtest::run_argv(dir.file("prog"), {"prog"}, o);
    ASSERT_EQ(prog.status, 0) << prog.err;

    const std::vector<unsigned> want = elements(img);
    ASSERT_EQ(want.size(), 15u);
    std::string expect = "37 5 15 2";
    for (unsigned w : want) {
        expect += ' ';
        expect += std::to_string(w);
    }
    EXPECT_EQ(prog.out, expect + "\n");
}

}  // namespace
