// oldxbitmap-export: reads a PBM bitmap and writes it as X10 bitmap C source:
// width and height #defines and a short array of the pixels, 16 to an
// element with the leftmost pixel in the least significant bit.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pbm.h"

namespace {

constexpr std::string_view kUsage = "[pbmfile]";

// The base of the names, a C identifier made from the file's base name
// (after the last "/") up to its first ".": every character other than a
// letter, a digit or "_" becomes "_", and a leading digit gets a "_" before
// it. Standard input, and a name that leaves nothing, give "noname".
std::string base_name(std::string_view arg) {
    if (arg == "-") return "noname";
    std::string_view base = arg.substr(arg.rfind('/') + 1);
    base = base.substr(0, base.find('.'));
    if (base.empty()) return "noname";
    std::string name = base[0] >= '0' && base[0] <= '9' ? "_" : "";
    for (char c : base) {
        const bool word =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        name += word ? c : '_';
    }
    return name;
}

// Each byte with its bit order reversed.
constexpr std::array<unsigned char, 256> kMirror = [] {
    std::array<unsigned char, 256> t{};
    for (int v = 0; v < 256; ++v) {
        int m = 0;
        for (int b = 0; b < 8; ++b)
            if (v & (1 << b)) m |= 0x80 >> b;
        t[static_cast<size_t>(v)] = static_cast<unsigned char>(m);
    }
    return t;
}();

// Writes the elements 11 to a line, each line begun with a space and every
// element after the first preceded by a comma.
class ElementWriter {
public:
    void write(unsigned value) {
        if (count_ > 0) std::putchar(',');
        if (on_line_ == 11) {
            std::putchar('\n');
            on_line_ = 0;
        }
        if (on_line_ == 0) std::putchar(' ');
        std::printf("0x%04x", value);
        ++on_line_;
        ++count_;
    }

private:
    long long count_ = 0;
    int on_line_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    pbm_init(&argc, argv);
    if (argc > 2) pm_usage(kUsage);
    const std::string_view arg = argc == 2 ? argv[1] : "-";
    pm_file in = pm_openr(arg);
    const std::string name = base_name(arg);

    int cols = 0, rows = 0, format = 0;
    pbm_readpbminit(in.get(), &cols, &rows, &format);

    std::printf("#define %s_width %d\n", name.c_str(), cols);
    std::printf("#define %s_height %d\n", name.c_str(), rows);
    std::printf("static short %s_bits[] = {\n", name.c_str());

    // A packed row holds the pixels most significant bit first, with the pad
    // bits white; mirrored, its first byte is the low byte of an element.
    const size_t words = (static_cast<size_t>(cols) + 15) / 16;
    std::vector<unsigned char> packed;
    ElementWriter out;
    for (int y = 0; y < rows; ++y) {
        pbm_readpbmrow_packed(in.get(), packed, cols, format);
        for (size_t i = 0; i < words; ++i) {
            const unsigned lo = kMirror[packed[2 * i]];
            const unsigned hi = 2 * i + 1 < packed.size() ? kMirror[packed[2 * i + 1]] : 0;
            out.write(hi << 8 | lo);
        }
    }
    pm_close(in);
    std::fputs("};\n", stdout);
    pm_close(stdout);
    return 0;
}
