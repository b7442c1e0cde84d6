// uibitmap-export: reads a PBM bitmap and writes it as C source text, one
// USHORT array holding the width, the height and then the pixels, 16 to an
// element with the leftmost pixel in the most significant bit.
#include <cstdio>
#include <string>
#include <string_view>

#include "cbitmap.h"
#include "cname.h"
#include "pbm.h"

namespace {

constexpr std::string_view kUsage = "[pbmfile]";

// The array name: the C identifier made from the file's name, with a "_"
// after it where it would be a C keyword, main, an identifier of the C
// standard library or the element type USHORT.
std::string array_name(std::string_view arg) {
    std::string name = cname::from_file_name(arg);
    if (cname::reserved(name) || name == "USHORT") name += '_';
    return name;
}

}  // namespace

int main(int argc, char** argv) {
    pbm_init(&argc, argv);
    if (argc > 2) pm_usage(kUsage);
    const std::string_view arg = argc == 2 ? argv[1] : "-";
    pm_file in = pm_openr(arg);
    const std::string name = array_name(arg);

    int cols = 0, rows = 0, format = 0;
    pbm_readpbminit(in.get(), &cols, &rows, &format);

    std::printf("USHORT %s[] = {\n", name.c_str());
    std::printf("  %d,\n", cols);
    std::printf("  %d,\n", rows);

    // The first byte of each pair is the high half of the element.
    cbitmap::element_writer(cbitmap::kHexPairs, false).write_rows(in.get(), cols, rows, format);
    pm_close(in);
    std::fputs("};\n", stdout);
    pm_close(stdout);
    return 0;
}
