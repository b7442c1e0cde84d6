// Enlarges a PBM bitmap by a whole-number scale, turning each pixel into a
// scale x scale block whose corners are cut or filled with triangles where the
// pixel's 3x3 neighbourhood shows a diagonal edge, so staircases and one-pixel
// diagonal lines come out as smooth 45-degree edges. Holds three input rows.
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pbm.h"

namespace {

constexpr const char* usage = "scale [pbmfile]";

// Corner patterns, scanned in order. An entry of 255 or less sets the result
// for the patterns after it; a larger entry is a pattern, its high byte a
// mask and its low byte the bits required under that mask. The first pattern
// that matches a neighbourhood code gives the corner code; none gives 0.
constexpr std::array<uint16_t, 16> patterns = {
    0x0000, 0xD555,                                                  // 0
    0x0001, 0xFFC1, 0xD514,                                          // 1
    0x0002, 0xD554, 0xD515, 0xBEA2, 0xDFC0, 0xFD81, 0xFD80, 0xDF80,  // 2
    0x0003, 0xBFA1, 0xFEC2,                                          // 3
};

// Neighbour directions clockwise from the left one; dy = -1 is the row above.
constexpr std::array<int, 8> dir_x = {-1, -1, 0, 1, 1, 1, 0, -1};
constexpr std::array<int, 8> dir_y = {0, -1, -1, -1, 0, 1, 1, 1};

// The code (0 to 3) of one corner from its 8-bit neighbourhood code: bit 7 the
// pixel, bits 6..0 the neighbours in directions B+0 .. B+6.
constexpr int corner_code(unsigned n) {
    int result = 0;
    for (uint16_t entry : patterns) {
        if (entry <= 0xFF) {
            result = entry;
            continue;
        }
        const unsigned mask = entry >> 8;
        if ((n & mask) == (entry & mask)) return result;
    }
    return 0;
}

// A 3x3 neighbourhood packed as nine bits: bits 0-2 the column to the left,
// 3-5 the pixel's own column, 6-8 the column to the right; within a column
// bit 0 is the row above, bit 1 the current row, bit 2 the row below.
constexpr bool black_at(unsigned block, int dx, int dy) {
    return (block >> ((dx + 1) * 3 + (dy + 1))) & 1;
}

// The corner byte of a block: the four 2-bit codes, top-right in bits 0-1,
// bottom-right 2-3, bottom-left 4-5, top-left 6-7 (bit offset = rotation B).
constexpr std::array<uint8_t, 512> make_corner_table() {
    std::array<uint8_t, 512> table{};
    for (unsigned block = 0; block < 512; ++block) {
        unsigned byte = 0;
        for (int b = 0; b < 8; b += 2) {
            unsigned n = black_at(block, 0, 0) ? 1 : 0;
            for (int d = 0; d < 7; ++d) {
                const int k = (b + d) % 8;
                n = 2 * n + (black_at(block, dir_x[k], dir_y[k]) ? 1 : 0);
            }
            byte |= static_cast<unsigned>(corner_code(n)) << b;
        }
        table[block] = static_cast<uint8_t>(byte);
    }
    return table;
}

constexpr std::array<uint8_t, 512> corner_table = make_corner_table();

// Three row slots (above, current, below) over three buffers used in turn; an
// empty slot stands for a white row outside the image.
class RowWindow {
public:
    RowWindow(FILE* in, int cols, int rows, int format)
        : in_(in), cols_(cols), rows_(rows), format_(format) {}

    // Moves the window down one row and reads input row `next` into the
    // below slot, or leaves it empty past the last row.
    void advance(int next) {
        const int old_above = above_;
        above_ = current_;
        current_ = below_;
        below_ = old_above;
        filled_[below_] = next < rows_;
        if (!filled_[below_]) return;
        if (buffers_[below_].size() != static_cast<size_t>(cols_)) buffers_[below_] = pm_allocrow<bit>(cols_);
        pbm_readpbmrow(in_, buffers_[below_], cols_, format_);
    }

    const bit* above() const { return filled_[above_] ? buffers_[above_].data() : nullptr; }
    const bit* current() const { return filled_[current_] ? buffers_[current_].data() : nullptr; }
    const bit* below() const { return filled_[below_] ? buffers_[below_].data() : nullptr; }

private:
    FILE* in_;
    int cols_, rows_, format_;
    std::array<std::vector<bit>, 3> buffers_;
    std::array<bool, 3> filled_{};
    int above_ = 0, current_ = 1, below_ = 2;
};

// Fills `corners` with the corner byte of every pixel of the current row.
void compute_corners(const RowWindow& window, int cols, std::vector<uint8_t>& corners) {
    const bit* above = window.above();
    const bit* current = window.current();
    const bit* below = window.below();
    auto column = [&](int x) -> unsigned {
        if (x >= cols) return 0;
        return (above && above[x] ? 1u : 0u) | (current[x] ? 2u : 0u) | (below && below[x] ? 4u : 0u);
    };
    unsigned left = 0, middle = column(0), right = column(1);
    for (int x = 0; x < cols; ++x) {
        corners[x] = corner_table[left | (middle << 3) | (right << 6)];
        left = middle;
        middle = right;
        right = column(x + 2);
    }
}

// Length of the opposite-colour run that a corner code puts into a sub-row at
// distance o from the middle of the block.
int amount(unsigned code, int o, int half) {
    switch (code) {
        case 1: return o;
        case 2: return o > 0 ? o - 1 : 0;
        case 3: return half <= 1 ? o : (o > 0 ? o - 1 : 0);
        default: return 0;
    }
}

}  // namespace

int main(int argc, char** argv) {
    pbm_init(&argc, argv);
    if (argc <= 1) pm_usage(usage);

    const long scale = std::strtol(argv[1], nullptr, 10);
    if (scale < 1) pm_perror("bad scale (< 1)");

    pm_file in = pm_openr(argc == 3 ? argv[2] : "-");
    int cols = 0, rows = 0, format = 0;
    pbm_readpbminit(in.get(), &cols, &rows, &format);

    if ((cols > 0 && scale > INT_MAX / cols) || (rows > 0 && scale > INT_MAX / rows))
        pm_error("scale %ld is too large: a %dx%d bitmap would exceed %d pixels in width or height", scale,
                 cols, rows, INT_MAX);
    const int s = static_cast<int>(cols > 0 || rows > 0 ? scale : 1);
    const int out_cols = s * cols;
    const int half = s / 2;
    const int bottom = s - half - 1;

    std::vector<uint8_t> corners(static_cast<size_t>(cols));
    pbm_writepbminit(stdout, out_cols, s * rows, false);

    RowWindow window(in.get(), cols, rows, format);
    window.advance(0);
    // Sized only once the first row has arrived, so a header alone cannot
    // make the program claim scale x cols bytes.
    std::vector<bit> out;
    if (rows > 0) out = pm_allocrow<bit>(out_cols);

    for (int y = 0; y < rows; ++y) {
        window.advance(y + 1);
        compute_corners(window, cols, corners);
        const bit* current = window.current();

        // The row holds every block in its own colour; corner runs are laid
        // over it for one sub-row and taken away again after it is written.
        for (int x = 0; x < cols; ++x) std::memset(&out[static_cast<size_t>(x) * s], current[x] ? 1 : 0, s);

        for (int r = 0; r < s; ++r) {
            const bool top = r < half;
            const int o = top ? half - r : (r > bottom ? r - bottom : 0);
            if (o == 0) {
                pbm_writepbmrow(stdout, out, out_cols, false);
                continue;
            }
            const int left_shift = top ? 6 : 4;
            const int right_shift = top ? 0 : 2;
            auto paint = [&](bool corner_colour) {
                for (int x = 0; x < cols; ++x) {
                    const unsigned code = corners[x];
                    if (code == 0) continue;
                    const bit own = current[x] ? 1 : 0;
                    const bit colour = corner_colour ? static_cast<bit>(own ^ 1) : own;
                    bit* block = &out[static_cast<size_t>(x) * s];
                    const int left = amount((code >> left_shift) & 3, o, half);
                    const int right = amount((code >> right_shift) & 3, o, half);
                    std::memset(block, colour, left);
                    std::memset(block + s - right, colour, right);
                }
            };
            paint(true);
            pbm_writepbmrow(stdout, out, out_cols, false);
            paint(false);
        }
    }

    pm_close(in);
    pm_close(stdout);
    return 0;
}
