// Converts a PBM bitmap into a mosaic-graphics stream for a 132-column
// character terminal: a grid of 132 x 23 cells of 2 x 3 dots, white pixels lit.
#include <array>
#include <cstdio>
#include <span>
#include <vector>

#include "pbm.h"

namespace {

constexpr std::string_view usage = "[pbmfile]";

constexpr int grid_cols = 132;
constexpr int grid_rows = 23;
constexpr int max_x = grid_cols * 2;
constexpr int max_y = grid_rows * 3;

// Dot bits indexed by cx * 3 + cy (cx the column, cy the row within a cell).
constexpr std::array<unsigned char, 6> dot_bits = {1, 4, 16, 2, 8, 64};

}  // namespace

int main(int argc, char* argv[]) {
    pbm_init(&argc, argv);
    if (argc > 2 || (argc == 2 && argv[1][0] == '-' && argv[1][1] != '\0')) pm_usage(usage);
    pm_file input = pm_openr(argc == 2 ? argv[1] : "-");

    std::array<unsigned char, grid_cols * grid_rows> grid;
    grid.fill(' ');

    // The whole bitmap is read and checked before anything is written, but
    // only one row is held at a time.
    int cols = 0, rows = 0, format = 0;
    pbm_readpbminit(input.get(), &cols, &rows, &format);
    std::vector<unsigned char> packed;
    const int shown_cols = cols < max_x ? cols : max_x;
    for (int y = 0; y < rows; ++y) {
        pbm_readpbmrow_packed(input.get(), packed, cols, format);
        if (y >= max_y) continue;
        for (int x = 0; x < shown_cols; ++x) {
            const bool black = (packed[static_cast<size_t>(x) >> 3] >> (7 - (x & 7))) & 1;
            if (!black)
                grid[static_cast<size_t>((y / 3) * grid_cols + x / 2)] |= dot_bits[(x % 2) * 3 + y % 3];
        }
    }
    pm_close(input);

    fputs("\x1b[H\x1b[J", stdout);
    fputs("\x1b[?3h", stdout);
    fputs("\x1b)}", stdout);
    fputc('\x0e', stdout);
    for (int r = 0; r < grid_rows; ++r) {
        const unsigned char* line = grid.data() + static_cast<size_t>(r) * grid_cols;
        int len = grid_cols;
        while (len > 0 && line[len - 1] == ' ') --len;
        fwrite(line, 1, static_cast<size_t>(len), stdout);
        fputc('\n', stdout);
    }
    fputs("\x1b(B", stdout);
    fputc('\x0f', stdout);
    return 0;
}
