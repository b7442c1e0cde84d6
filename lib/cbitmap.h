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
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// Which byte of each pair of a packed row is the high half of the element.
enum class byte_order { high_first, low_first };

// `Pairs` shows each byte of a packed row and `Order` says which of two
// bytes is the element's high half. Both are template parameters so that
// the writer's loop is compiled for each program's digits with the table
// and the byte order as constants.
template <const hex_pairs& Pairs, byte_order Order>
class element_writer {
public:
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
    static constexpr size_t kBatch = 1024;
    static constexpr int kPerLine = 11;
    static constexpr size_t kLongest = 9;  // ",\n 0x0000"

    // Writes `lead`, "0x" and the digits of the element of the two bytes at
    // `in` at `p` as one eight-byte store, its last byte left for what
    // follows; returns the end of the seven characters.
    static char* element(char* p, char lead, const unsigned char* in) {
        static_assert(std::endian::native == std::endian::little,
                      "the element's characters are put together little-endian");
        constexpr size_t high = Order == byte_order::low_first ? 1 : 0;
        uint16_t h = 0, l = 0;
        std::memcpy(&h, Pairs[in[high]].data(), 2);
        std::memcpy(&l, Pairs[in[1 - high]].data(), 2);
        const uint64_t word = uint64_t{static_cast<unsigned char>(lead)} | uint64_t{'0'} << 8 |
                              uint64_t{'x'} << 16 | uint64_t{h} << 24 | uint64_t{l} << 40;
        std::memcpy(p, &word, 8);
        return p + 7;
    }

    // `packed` holds an even number of bytes. The state is held in locals
    // for the loop, which the buffer's stores could otherwise overwrite.
    void write_row(std::span<const unsigned char> packed) {
        const unsigned char* in = packed.data();
        const unsigned char* const last = in + packed.size();
        int on_line = on_line_;
        char* const text = text_.data();
        while (in != last) {
            const unsigned char* const end = in + std::min(kBatch * 2, static_cast<size_t>(last - in));
            char* p = text;
            while (in != end) {
                if (on_line == kPerLine) {
                    p = element(std::copy_n(",\n", 2, p), ' ', in);
                    in += 2;
                    on_line = 1;
                    continue;
                }
                // The rest of the line, with no test between its elements.
                const size_t n =
                    std::min(static_cast<size_t>(kPerLine - on_line), static_cast<size_t>(end - in) / 2);
                for (size_t k = 0; k < n; ++k, in += 2) {
                    p = element(p, ',', in);
                }
                on_line += static_cast<int>(n);
            }
            // The very first element is preceded by a space alone: the
            // comma and line break before it are not written.
            std::fwrite(text + skip_, 1, static_cast<size_t>(p - text) - skip_, stdout);
            skip_ = 0;
        }
        on_line_ = on_line;
    }

    // One more than the longest batch for the last store's spare byte.
    std::vector<char> text_ = std::vector<char>(kBatch * kLongest + 1);
    // The first element is written as one after a line break would be.
    int on_line_ = kPerLine;
    size_t skip_ = 2;
};

// The whole of such a program: the bitmap named by the one argument (or
// standard input) opened and its header read, `head(arg, cols, rows)`
// writing what comes before the elements, the elements as
// element_writer<Pairs, Order> writes them, and "};" after them.
template <const hex_pairs& Pairs, byte_order Order, class Head>
int run(int argc, char** argv, std::string_view usage, Head head) {
    pbm_init(&argc, argv);
    if (argc > 2) pm_usage(usage);
    const std::string_view arg = argc == 2 ? argv[1] : "-";
    pm_file in = pm_openr(arg);
    int cols = 0, rows = 0, format = 0;
    pbm_readpbminit(in.get(), &cols, &rows, &format);
    head(arg, cols, rows);
    element_writer<Pairs, Order>().write_rows(in.get(), cols, rows, format);
    pm_close(in);
    std::fputs("};\n", stdout);
    pm_close(stdout);
    return 0;
}

}  // namespace cbitmap
