// The programs that write a PBM bitmap as C source: their command line
// "[pbmfile]", and the pixels as the elements of a C array. Two bytes of
// each packed row make one 16-bit element, written "0x" and four lowercase
// hexadecimal digits, 11 to a line, each line begun with a space and every
// element after the first preceded by a comma. The text is built in a
// buffer and written in one piece at the end of each row, and every kBatch
// elements within a long one.
#pragma once

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pbm.h"

namespace cbitmap {

// The two hexadecimal digits of each byte value as an element shows them.
using hex_pairs = std::array<std::array<char, 2>, 256>;

// The two lowercase hexadecimal digits of every byte value, each turned by
// `map` first (the byte itself by default).
template <class Map>
constexpr hex_pairs make_hex_pairs(Map map) {
    constexpr std::string_view digits = "0123456789abcdef";
    hex_pairs t{};
    for (size_t v = 0; v < 256; ++v) {
        const unsigned char m = map(static_cast<unsigned char>(v));
        t[v] = {digits[m >> 4], digits[m & 15]};
    }
    return t;
}
inline constexpr hex_pairs kHexPairs = make_hex_pairs([](unsigned char v) { return v; });

class element_writer {
public:
    // Each byte of a packed row is shown as `pairs` gives it; the first of
    // its two bytes is the element's high half, or with `low_first` its low
    // half.
    element_writer(const hex_pairs& pairs, bool low_first) : pairs_(pairs), low_first_(low_first) {}

    // The elements of the rest of a bitmap whose header has been read: each
    // row packed, most significant bit first, with the pad bits white; a
    // row of an odd number of bytes gets a white byte after it.
    void write_rows(FILE* in, int cols, int rows, int format) {
        std::vector<unsigned char> packed;
        for (int y = 0; y < rows; ++y) {
            pbm_readpbmrow_packed(in, packed, cols, format);
            if (packed.size() % 2) packed.push_back(0);
            write_row(packed);
        }
    }

private:
    // `packed` holds an even number of bytes.
    void write_row(std::span<const unsigned char> packed) {
        const size_t words = packed.size() / 2;
        const size_t high = low_first_ ? 1 : 0;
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
                p = std::copy_n(pairs_[packed[2 * i + high]].data(), 2, p);
                p = std::copy_n(pairs_[packed[2 * i + 1 - high]].data(), 2, p);
                ++on_line_;
            }
            std::fwrite(text_.data(), 1, static_cast<size_t>(p - text_.data()), stdout);
        }
    }

    static constexpr size_t kBatch = 1024;
    static constexpr size_t kLongest = 9;  // ",\n 0x0000"
    const hex_pairs& pairs_;
    bool low_first_;
    std::vector<char> text_ = std::vector<char>(kBatch * kLongest);
    bool first_ = true;
    int on_line_ = 0;
};

// The whole of such a program: the bitmap named by the one argument (or
// standard input) opened and its header read, `head(arg, cols, rows)`
// writing what comes before the elements, the elements, and "};" after
// them.
template <class Head>
int run(int argc, char** argv, std::string_view usage, const hex_pairs& pairs, bool low_first, Head head) {
    pbm_init(&argc, argv);
    if (argc > 2) pm_usage(usage);
    const std::string_view arg = argc == 2 ? argv[1] : "-";
    pm_file in = pm_openr(arg);
    int cols = 0, rows = 0, format = 0;
    pbm_readpbminit(in.get(), &cols, &rows, &format);
    head(arg, cols, rows);
    element_writer(pairs, low_first).write_rows(in.get(), cols, rows, format);
    pm_close(in);
    std::fputs("};\n", stdout);
    pm_close(stdout);
    return 0;
}

}  // namespace cbitmap
