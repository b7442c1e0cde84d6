// uibitmap-export: reads a PBM bitmap and writes it as C source text, one
// USHORT array holding the width, the height and then the pixels, 16 to an
// element with the leftmost pixel in the most significant bit.
#include <cstdio>
#include <string>
#include <string_view>

#include "cbitmap.h"
#include "cname.h"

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
    // The first byte of each pair is the high half of the element.
    return cbitmap::run<cbitmap::kHexPairs, cbitmap::byte_order::high_first>(
        argc, argv, kUsage, [](std::string_view arg, int cols, int rows) {
            std::printf("USHORT %s[] = {\n", array_name(arg).c_str());
            std::printf("  %d,\n", cols);
            std::printf("  %d,\n", rows);
        });
}
