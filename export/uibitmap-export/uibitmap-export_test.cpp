// Tests of uibitmap-export: the tests it shares with oldxbitmap-export
// (tests/bitmap_source_tests.h: exact text, names from the file name, bad
// input, gcc compiling the array), run with its array head and its bit
// order (leftmost pixel in the most significant bit); and the C words an
// array cannot be named.
#include "bitmap_source_tests.h"

namespace {

using bitmap_source::BitmapSource;
using bitmap_source::BitmapSourceWriter;

const BitmapSourceWriter uibitmap = {
    "uibitmap-export",
    true,
    [](const std::string& name, int width, int height) {
        return "USHORT " + name + "[] = {\n  " + std::to_string(width) + ",\n  " + std::to_string(height) +
               ",\n";
    },
    [](const std::string& name) {
        return "    n = sizeof " + name + " / sizeof " + name + "[0];\n" +
               "    printf(\"%u %u %lu %u\", (unsigned)" + name + "[0], (unsigned)" + name +
               "[1], n - 2, (unsigned)sizeof " + name + "[0]);\n" +
               "    for (i = 2; i < n; ++i) printf(\" %u\", (unsigned)" + name + "[i]);\n" +
               "    printf(\"\\n\");\n";
    },
    "typedef unsigned short USHORT;\n",
    {},
    "usage: uibitmap-export [pbmfile]\n",
};

INSTANTIATE_TEST_SUITE_P(UibitmapExport, BitmapSource, testing::Values(uibitmap), bitmap_source::gtest_name);

// The array's name stands alone, so a C keyword or the element type gets a
// "_" after it; the compiler takes the result.
TEST(UibitmapExport, KeywordsAreNotNames) {
    pmtest::TempDir dir;
    const std::string input = pmtest::pbm(1, 1, {1});
    pmtest::RunOptions o;
    o.cwd = dir.path().string();
    std::string main_c = "#include <stdio.h>\ntypedef unsigned short USHORT;\n";
    std::string body;
    int f = 0;
    for (const std::string base : {"int", "static", "USHORT", "_Bool", "while", "Int", "integer"}) {
        const std::string name = base == "Int" || base == "integer" ? base : base + "_";
        dir.write(base + ".pbm", input);
        auto r = pmtest::run("uibitmap-export", {base + ".pbm"}, o);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "USHORT " + name + "[] = {\n  1,\n  1,\n 0x8000};\n") << base;
        std::string header = "k";
        header += std::to_string(f++);
        header += ".h";
        dir.write(header, r.out);
        main_c += "#include \"" + header + "\"\n";
        body += "    printf(\"%u\\n\", (unsigned)" + name + "[2]);\n";
    }
    dir.write("main.c", main_c + "int main(void) {\n" + body + "    return 0;\n}\n");
    auto cc = pmtest::run_argv(
        PM_C_COMPILER, {"cc", "-std=c11", "-Wall", "-Wextra", "-pedantic", "-Werror", "-o", "prog", "main.c"},
        o);
    ASSERT_EQ(cc.status, 0) << cc.err;
    auto prog = pmtest::run_argv(dir.file("prog"), {"prog"}, o);
    std::string expect;
    for (int i = 0; i < f; ++i) expect += "32768\n";
    EXPECT_EQ(prog.out, expect);
}

}  // namespace
