// Converts a PBM bitmap into ASCII art: each cell of 1 x 2 (or 2 x 4) pixels
// becomes the printable character whose shape best matches its black pixels.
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

namespace {

constexpr std::string_view kUsage = "[-1x2|-2x4] [pbmfile]";

// Pattern code of a 1 x 2 cell (bit 0 the upper pixel) to its character.
constexpr std::array<unsigned char, 4> kTable1x2 = {' ', '"', 'o', 'M'};

// Pattern code of a 2 x 4 cell to its character. Bits run row by row from
// the top, left before right: bit 0 top-left, bit 1 top-right, ... bit 7
// bottom-right.
constexpr std::array<unsigned char, 256> kTable2x4 = {
    0x20, 0x27, 0x60, 0x22, 0x2D, 0x27, 0x27, 0x27, 0x2D, 0x60, 0x60, 0x60, 0x2D, 0x5E, 0x5E, 0x22,  //
    0x2E, 0x3A, 0x3A, 0x3A, 0x7C, 0x7C, 0x2F, 0x3F, 0x2F, 0x3E, 0x2F, 0x3E, 0x7E, 0x2B, 0x2F, 0x2A,  //
    0x2E, 0x3A, 0x3A, 0x3A, 0x5C, 0x5C, 0x3C, 0x3C, 0x7C, 0x5C, 0x7C, 0x3F, 0x7E, 0x5C, 0x2B, 0x2A,  //
    0x2D, 0x3A, 0x3A, 0x3A, 0x7E, 0x3F, 0x3C, 0x3C, 0x7E, 0x3E, 0x3F, 0x3E, 0x3D, 0x62, 0x64, 0x23,  //
    0x2E, 0x3A, 0x3A, 0x3A, 0x3A, 0x21, 0x2F, 0x3F, 0x3A, 0x3A, 0x2F, 0x3F, 0x3A, 0x3F, 0x3F, 0x50,  //
    0x2C, 0x69, 0x2F, 0x3F, 0x7C, 0x7C, 0x7C, 0x54, 0x2F, 0x3F, 0x2F, 0x37, 0x72, 0x7D, 0x2F, 0x50,  //
    0x2C, 0x3A, 0x3B, 0x3F, 0x3E, 0x3F, 0x53, 0x53, 0x2F, 0x29, 0x7C, 0x37, 0x3E, 0x24, 0x24, 0x26,  //
    0x76, 0x3F, 0x3F, 0x24, 0x2B, 0x7D, 0x24, 0x46, 0x2F, 0x24, 0x2F, 0x26, 0x70, 0x44, 0x26, 0x48,  //
    0x2E, 0x3A, 0x3A, 0x3A, 0x3A, 0x5C, 0x3A, 0x3F, 0x3A, 0x5C, 0x21, 0x3F, 0x3A, 0x3F, 0x3F, 0x24,  //
    0x5C, 0x5C, 0x3A, 0x3F, 0x5C, 0x7C, 0x28, 0x24, 0x3C, 0x25, 0x3F, 0x5A, 0x3C, 0x24, 0x24, 0x26,  //
    0x2C, 0x5C, 0x69, 0x3F, 0x5C, 0x5C, 0x3F, 0x5C, 0x7C, 0x7C, 0x7C, 0x54, 0x3F, 0x5C, 0x34, 0x39,  //
    0x76, 0x3F, 0x3F, 0x24, 0x5C, 0x5C, 0x24, 0x26, 0x2B, 0x24, 0x7B, 0x26, 0x71, 0x26, 0x26, 0x48,  //
    0x5F, 0x3A, 0x3A, 0x3F, 0x3A, 0x3F, 0x3F, 0x24, 0x3A, 0x3F, 0x3F, 0x24, 0x3A, 0x24, 0x24, 0x26,  //
    0x5C, 0x3F, 0x3F, 0x24, 0x3F, 0x4C, 0x24, 0x5B, 0x3C, 0x5A, 0x2F, 0x5A, 0x63, 0x6B, 0x26, 0x52,  //
    0x2C, 0x3F, 0x3F, 0x24, 0x3E, 0x5C, 0x53, 0x53, 0x3F, 0x24, 0x4A, 0x5D, 0x3E, 0x26, 0x31, 0x39,  //
    0x6F, 0x62, 0x64, 0x26, 0x62, 0x62, 0x26, 0x36, 0x64, 0x26, 0x64, 0x48, 0x23, 0x48, 0x48, 0x4D,  //
};

// The bits that each packed byte value gives the cells it covers, one cell
// a byte in memory order (leftmost first), for the top row of a cell; a
// lower row's bits are these shifted by its row times the cell width. In a
// 2 x 4 cell the left pixel is the lower bit of a pair.
constexpr std::array<uint64_t, 256> kSpread1x2 = [] {
    std::array<uint64_t, 256> t{};
    for (size_t b = 0; b < 256; ++b) {
        std::array<unsigned char, 8> cells{};
        for (size_t i = 0; i < 8; ++i) cells[i] = (b >> (7 - i)) & 1;
        t[b] = std::bit_cast<uint64_t>(cells);
    }
    return t;
}();
constexpr std::array<uint64_t, 256> kSpread2x4 = [] {
    std::array<uint64_t, 256> t{};
    for (size_t b = 0; b < 256; ++b) {
        std::array<unsigned char, 8> cells{};
        for (size_t i = 0; i < 4; ++i)
            cells[i] = static_cast<unsigned char>(((b >> (7 - 2 * i)) & 1) | ((b >> (6 - 2 * i)) & 1) << 1);
        t[b] = std::bit_cast<uint64_t>(cells);
    }
    return t;
}();

struct Mode {
    int cell_width;
    int cell_height;
    std::span<const unsigned char> table;
};

}  // namespace

int main(int argc, char** argv) {
    pbm_init(&argc, argv);

    const Mode mode_1x2{1, 2, kTable1x2};
    const Mode mode_2x4{2, 4, kTable2x4};
    Mode mode = mode_1x2;
    int argn = 1;
    while (argn < argc && argv[argn][0] == '-' && argv[argn][1] != '\0') {
        if (pm_keymatch(argv[argn], "-1x2", 2))
            mode = mode_1x2;
        else if (pm_keymatch(argv[argn], "-2x4", 2))
            mode = mode_2x4;
        else
            pm_usage(kUsage);
        ++argn;
    }
    const char* file = "-";
    if (argn < argc) file = argv[argn++];
    if (argn < argc) pm_usage(kUsage);

    pm_file in = pm_openr(file);
    int cols = 0, rows = 0, format = 0;
    pbm_readpbminit(in.get(), &cols, &rows, &format);
    const size_t ccols = (static_cast<size_t>(cols) + static_cast<size_t>(mode.cell_width) - 1) /
                         static_cast<size_t>(mode.cell_width);

    // Rows are read packed; each byte of a cell row adds its pixels' bits to
    // the codes of the cells it covers through a table (eight cells of 1 x 2
    // or four of 2 x 4 a byte), and the codes become characters.
    const size_t row_bytes = (static_cast<size_t>(cols) + 7) / 8;
    const auto& spread = mode.cell_width == 1 ? kSpread1x2 : kSpread2x4;
    const size_t cells_per_byte = 8 / static_cast<size_t>(mode.cell_width);
    std::vector<unsigned char> packed;
    std::vector<unsigned char> codes;
    std::string line;
    for (int top = 0; top < rows; top += mode.cell_height) {
        for (int y = 0; y < mode.cell_height; ++y) {
            if (top + y >= rows) break;  // rows below the image add nothing
            pbm_readpbmrow_packed(in.get(), packed, cols, format);
            if (y == 0) codes.assign(row_bytes * 8, 0);  // only now has a row proved the width
            const int shift = y * mode.cell_width;
            for (size_t j = 0; j < row_bytes; ++j) {
                uint64_t cells;
                std::memcpy(&cells, &codes[j * cells_per_byte], sizeof cells);
                cells |= spread[packed[j]] << shift;
                std::memcpy(&codes[j * cells_per_byte], &cells, sizeof cells);
            }
        }
        // Through plain pointers: a store into the line could otherwise
        // change the string's own pointer, which is then read again each time.
        const unsigned char* table = mode.table.data();
        const unsigned char* code = codes.data();
        size_t used = ccols;
        while (used > 0 && table[code[used - 1]] == ' ') --used;
        line.resize(used + 1);
        char* out = line.data();
        for (size_t i = 0; i < used; ++i) out[i] = static_cast<char>(table[code[i]]);
        out[used] = '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    pm_close(in);
    pm_close(stdout);
    return 0;
}
