// Tests of oldxbitmap-export: the tests it shares with uibitmap-export
// (tests/bitmap_source_tests.h: exact text, names from the file name, bad
// input, gcc compiling the bitmap), run with its #define lines and array
// head and its bit order (leftmost pixel in the least significant bit).
#include "bitmap_source_tests.h"

namespace {

using bitmap_source::BitmapSource;
using bitmap_source::BitmapSourceWriter;

const BitmapSourceWriter oldxbitmap = {
    "oldxbitmap-export",
    false,
    [](const std::string& name, int width, int height) {
        return "#define " + name + "_width " + std::to_string(width) + "\n#define " + name + "_height " +
               std::to_string(height) + "\nstatic short " + name + "_bits[] = {\n";
    },
    [](const std::string& name) {
        const std::string bits = name + "_bits";
        return "    n = sizeof " + bits + " / sizeof " + bits + "[0];\n" + "    printf(\"%d %d %lu %u\", " +
               name + "_width, " + name + "_height, n, (unsigned)sizeof " + bits + "[0]);\n" +
               "    for (i = 0; i < n; ++i) printf(\" %u\", (unsigned)(unsigned short)" + bits + "[i]);\n" +
               "    printf(\"\\n\");\n";
    },
    "",
    // Elements above 0x7fff do not fit a signed short; that is how the format
    // is read, so the compiler's overflow warning is left out.
    {"-Wno-overflow"},
    "usage: oldxbitmap-export [pbmfile]\n",
};

INSTANTIATE_TEST_SUITE_P(OldxbitmapExport, BitmapSource, testing::Values(oldxbitmap),
                         bitmap_source::gtest_name);

}  // namespace
