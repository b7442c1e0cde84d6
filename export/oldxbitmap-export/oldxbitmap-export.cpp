// oldxbitmap-export: reads a PBM bitmap and writes it as X10 bitmap C source:
// width and height #defines and a short array of the pixels, 16 to an
// element with the leftmost pixel in the least significant bit.
#include <cstdio>
#include <string>
#include <string_view>

#include "bitmirror.h"
#include "cbitmap.h"
#include "cname.h"

namespace {

constexpr std::string_view kUsage = "[pbmfile]";

// The digits of every byte with its bit order reversed, so that the
// leftmost pixel of the pair lands in the element's least significant bit.
constexpr cbitmap::hex_pairs kMirroredHexPairs =
    cbitmap::make_hex_pairs([](unsigned char v) { return pm_bit_mirror[v]; });

}  // namespace

int main(int argc, char** argv) {
    // Mirrored, the first byte of each pair is the low half of the element.
    return cbitmap::run<kMirroredHexPairs, cbitmap::byte_order::low_first>(
        argc, argv, kUsage, [](std::string_view arg, int cols, int rows) {
            const std::string name = cname::from_file_name(arg);
            std::printf("#define %s_width %d\n", name.c_str(), cols);
            std::printf("#define %s_height %d\n", name.c_str(), rows);
            std::printf("static short %s_bits[] = {\n", name.c_str());
        });
}
