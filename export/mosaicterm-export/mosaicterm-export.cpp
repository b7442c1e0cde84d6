// Converts a PBM bitmap into a mosaic-graphics stream for a 132-column
// character terminal: a grid of 132 x 23 cells of 2 x 3 dots, white pixels lit.
#include <array>
#include <cstdio>
#include <span>
#include <vector>

#include "pbm.h"

namespace {

constexpr std::string_view kUsage = "[pbmfile]";

constexpr int kGridCols = 132;
constexpr int kGridRows = 23;
constexpr int kMaxX = kGridCols * 2;
constexpr int kMaxY = kGridRows * 3;

// Dot bits indexed by cx * 3 + cy (cx the column, cy the row within a cell).
constexpr std::array<unsigned char, 6> kDotBits = {1, 4, 16, 2, 8, 64};

}  // namespace

int main(int argc, char* argv[]) {
    pbm_init(&argc, argv);
    if (argc > 2 || (argc == 2 && argv[1][0] == '-' && argv[1][1] != '\0')) pm_usage(kUsage);
    pm_file input = pm_openr(argc == 2 ? argv[1] : "-");

    std::array<unsigned char, kGridCols * kGridRows> grid;
    grid.fill(' ');

    // The whole bitmap is read and checked before anything is written, but
    // only one row is held at a time.
    int cols = 0, rows = 0, format = 0;
    pbm_readpbminit(input.get(), &cols, &rows, &format);
    std::vector<unsigned char> packed;
    const int shown_cols = cols < kMaxX ? cols : kMaxX;
    for (int y = 0; y < rows; ++y) {
        pbm_readpbmrow_packed(input.get(), packed, cols, format);
        if (y >= kMaxY) continue;
        for (int x = 0; x < shown_cols; ++x) {
            const bool black = (packed[static_cast<size_t>(x) >> 3] >> (7 - (x & 7))) & 1;
            if (!black)
                grid[static_cast<size_t>((y / 3) * kGridCols + x / 2)] |= kDotBits[(x % 2) * 3 + y % 3];
        }
    }
    pm_close(input);

    fputs("\x1b[H\x1b[J", stdout);
    fputs("\x1b[?3h", stdout);
    fputs("\x1b)}", stdout);
    fputc('\x0e', stdout);
    for (int r = 0; r < kGridRows; ++r) {
        const unsigned char* line = grid.data() + static_cast<size_t>(r) * kGridCols;
        int len = kGridCols;
        while (len > 0 && line[len - 1] == ' ') --len;
        fwrite(line, 1, static_cast<size_t>(len), stdout);
        fputc('\n', stdout);
    }
    fputs("\x1b(B", stdout);
    fputc('\x0f', stdout);
    return 0;
}
