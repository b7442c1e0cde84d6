// Tests of uibitmap-export: the tests it shares with oldxbitmap-export
// (tests/bitmap_source_tests.h: exact text, names from the file name, bad
// input, gcc compiling the array), run with its array head and its bit
// order (leftmost pixel in the most significant bit); and the C names an
// array cannot take.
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

// The array's name stands alone, so a C keyword, main, an identifier of the
// C standard library or the element type gets a "_" after it; the compiler
// takes the result beside every standard header, in every C standard.
TEST(UibitmapExport, KeywordsMainAndLibraryNamesAreNotNames) {
    pmtest::TempDir dir;
    const std::string input = pmtest::pbm(1, 1, {1});
    pmtest::RunOptions o;
    o.cwd = dir.path().string();
    std::string main_c =
        "#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n#include <math.h>\n"
        "#include <errno.h>\n#include <limits.h>\n#include <time.h>\n#include <ctype.h>\n"
        "typedef unsigned short USHORT;\n";
    std::string body;
    int f = 0;
    const std::vector<std::pair<std::string, std::string>> names = {
        {"int", "int_"},         {"static", "static_"},  {"USHORT", "USHORT_"}, {"_Bool", "_Bool_"},
        {"while", "while_"},     {"main", "main_"},      {"printf", "printf_"}, {"exit", "exit_"},
        {"FILE", "FILE_"},       {"EOF", "EOF_"},        {"NULL", "NULL_"},     {"stdin", "stdin_"},
        {"size_t", "size_t_"},   {"_Exit", "_Exit_"},    {"strlen", "strlen_"}, {"errno", "errno_"},
        {"INT_MAX", "INT_MAX_"}, {"time", "time_"},      {"sqrt", "sqrt_"},     {"isdigit", "isdigit_"},
        {"Int", "Int"},          {"integer", "integer"}, {"mainly", "mainly"},  {"Printf", "Printf"},
        {"EDOM_x", "EDOM_x"},
    };
    for (const auto& [base, name] : names) {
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
    dir.write("main.c", main_c + "int main(void) {\n" + body + "    exit(0);\n}\n");
    std::string expect;
    for (int i = 0; i < f; ++i) expect += "32768\n";
    for (const char* std : {"-std=c89", "-std=c99", "-std=c11"}) {
        SCOPED_TRACE(std);
        auto cc = pmtest::run_argv(
            PM_C_COMPILER, {"cc", std, "-Wall", "-Wextra", "-pedantic", "-Werror", "-o", "prog", "main.c"},
            o);
        ASSERT_EQ(cc.status, 0) << cc.err;
        auto prog = pmtest::run_argv(dir.file("prog"), {"prog"}, o);
        EXPECT_EQ(prog.status, 0);
        EXPECT_EQ(prog.out, expect);
        std::filesystem::remove(dir.path() / "prog");
    }
}

}  // namespace
