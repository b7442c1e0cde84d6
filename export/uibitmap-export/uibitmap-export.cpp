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

// The two lowercase hexadecimal digits of every byte value.
constexpr std::array<std::array<char, 2>, 256> kHexPairs = [] {
    constexpr std::string_view digits = "0123456789abcdef";
    std::array<std::array<char, 2>, 256> t{};
    for (size_t v = 0; v < 256; ++v) t[v] = {digits[v >> 4], digits[v & 15]};
    return t;
}();

// Writes the elements 11 to a line, each line begun with a space and every
// element after the first preceded by a comma. The text is built in a
// buffer and written in one piece at the end of each row, and every
// kBatch elements within a long one.
class ElementWriter {
public:
    // The elements of a packed row, two bytes each, the first byte the high
    // half; `packed` holds an even number of bytes.
    void write_row(std::span<const unsigned char> packed) {
        const size_t words = packed.size() / 2;
        for (size_t i = 0; i < words;) {
            const size_t end = std::min(words, i + kBatch);
            char* p = text_.data();
            for (; i < end; ++i) {
                if (on_line_ == 11) {
                    p = std::copy_n(",\n ", 3, p);
                    on_line_ = 0;
                } else {
                    *p++ = first_ ? ' ' : ',';
                    first_ = false;
                }
                *p++ = '0';
                *p++ = 'x';
                p = std::copy_n(kHexPairs[packed[2 * i]].data(), 2, p);
                p = std::copy_n(kHexPairs[packed[2 * i + 1]].data(), 2, p);
                ++on_line_;
            }
            std::fwrite(text_.data(), 1, static_cast<size_t>(p - text_.data()), stdout);
        }
    }

private:
    static constexpr size_t kBatch = 1024;
    static constexpr size_t kLongest = 9;  // ",\n 0x0000"
    std::vector<char> text_ = std::vector<char>(kBatch * kLongest);
    bool first_ = true;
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
    // bits white; two bytes of it make one element. A row of an odd number
    // of bytes gets a white byte after it, which later rows leave alone.
    std::vector<unsigned char> packed;
    ElementWriter out;
    for (int y = 0; y < rows; ++y) {
        pbm_readpbmrow_packed(in.get(), packed, cols, format);
        if (packed.size() % 2) packed.push_back(0);
        out.write_row(packed);
    }
    pm_close(in);
    std::fputs("};\n", stdout);
    pm_close(stdout);
    return 0;
}
