// uibitmap-export: reads a PBM bitmap and writes it as C source text, one
// USHORT array holding the width, the height and then the pixels, 16 to an
// element with the leftmost pixel in the most significant bit.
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

// The keywords of C (C89 to C11) and the element type: names the array
// cannot take.
constexpr std::array<std::string_view, 45> kReserved = {
    "USHORT",     "_Alignas",  "_Alignof",       "_Atomic",       "_Bool",   "_Complex", "_Generic",
    "_Imaginary", "_Noreturn", "_Static_assert", "_Thread_local", "auto",    "break",    "case",
    "char",       "const",     "continue",       "default",       "do",      "double",   "else",
    "enum",       "extern",    "float",          "for",           "goto",    "if",       "inline",
    "int",        "long",      "register",       "restrict",      "return",  "short",    "signed",
    "sizeof",     "static",    "struct",         "switch",        "typedef", "union",    "unsigned",
    "void",       "volatile",  "while"};

// The array name, a C identifier made from the file's base name (after the
// last "/") up to its first ".": every character other than a letter, a
// digit or "_" becomes "_", a leading digit gets a "_" before it, and a
// keyword or USHORT a "_" after it. Standard input, and a name that leaves nothing, give
// "noname".
std::string array_name(std::string_view arg) {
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
    if (std::find(kReserved.begin(), kReserved.end(), name) != kReserved.end()) name += '_';
    return name;
}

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
    const std::string name = array_name(arg);

    int cols = 0, rows = 0, format = 0;
    pbm_readpbminit(in.get(), &cols, &rows, &format);

    std::printf("USHORT %s[] = {\n", name.c_str());
    std::printf("  %d,\n", cols);
    std::printf("  %d,\n", rows);

    // A packed row holds the pixels most significant bit first, with the pad
    // bits white; two bytes of it make one element.
    const size_t words = (static_cast<size_t>(cols) + 15) / 16;
    std::vector<unsigned char> packed;
    ElementWriter out;
    for (int y = 0; y < rows; ++y) {
        pbm_readpbmrow_packed(in.get(), packed, cols, format);
        for (size_t i = 0; i < words; ++i) {
            const unsigned hi = packed[2 * i];
            const unsigned lo = 2 * i + 1 < packed.size() ? packed[2 * i + 1] : 0;
            out.write(hi << 8 | lo);
        }
    }
    pm_close(in);
    std::fputs("};\n", stdout);
    pm_close(stdout);
    return 0;
}
