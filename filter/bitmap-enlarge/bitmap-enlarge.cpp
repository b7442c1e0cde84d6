// Enlarges a PBM bitmap by a whole-number scale, turning each pixel into a
// scale x scale block whose corners are cut or filled with triangles where the
// pixel's 3x3 neighbourhood shows a diagonal edge, so staircases and one-pixel
// diagonal lines come out as smooth 45-degree edges. Holds three input rows.
#include <algorithm>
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

// Fills `corners` with the corner byte of every pixel of the current row; a
// missing row above or below counts as white.
template <bool has_above, bool has_below>
void corners_of_row(const bit* above, const bit* current, const bit* below, int cols, uint8_t* corners) {
    auto column = [&](int x) -> unsigned {
        unsigned v = current[x] ? 2u : 0u;
        if constexpr (has_above) v |= above[x] ? 1u : 0u;
        if constexpr (has_below) v |= below[x] ? 4u : 0u;
        return v;
    };
    if (cols == 0) return;
    unsigned left = 0, middle = column(0);
    for (int x = 0; x + 1 < cols; ++x) {
        const unsigned right = column(x + 1);
        corners[x] = corner_table[left | (middle << 3) | (right << 6)];
        left = middle;
        middle = right;
    }
    corners[cols - 1] = corner_table[left | (middle << 3)];
}

void compute_corners(const RowWindow& window, int cols, std::vector<uint8_t>& corners) {
    const bit* above = window.above();
    const bit* current = window.current();
    const bit* below = window.below();
    if (above && below) corners_of_row<true, true>(above, current, below, cols, corners.data());
    if (above && !below) corners_of_row<true, false>(above, current, below, cols, corners.data());
    if (!above && below) corners_of_row<false, true>(above, current, below, cols, corners.data());
    if (!above && !below) corners_of_row<false, false>(above, current, below, cols, corners.data());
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

// Builds the output sub-rows of one input row. The block of each (pixel
// colour, corner byte) pair in a sub-row is worked out once: its left and
// right runs, and for scales up to 32 the whole block, padded to a fixed
// width so that it is copied with one store; those are made for every
// sub-row up front.
class SubRowMaker {
public:
    explicit SubRowMaker(int scale)
        : scale_(static_cast<size_t>(scale)),
          half_(scale / 2),
          bottom_(scale - scale / 2 - 1),
          width_(scale <= 8    ? 8
                 : scale <= 16 ? 16
                 : scale <= 32 ? 32
                               : 0),
          blocks_(width_ * 512 * (width_ ? scale_ : 0)) {
        for (int r = 0; r < scale && width_ > 0; ++r) {
            const auto runs = runs_of(r);
            unsigned char* table = &blocks_[static_cast<size_t>(r) * 512 * width_];
            for (size_t index = 0; index < 512; ++index) {
                const unsigned char own = index >> 8;
                const auto [left, right] = runs[index & 0xFF];
                unsigned char* block = table + index * width_;
                for (size_t i = 0; i < scale_; ++i)
                    block[i] = i < left || i >= scale_ - right ? own ^ 1 : own;
            }
        }
    }

    void make(int r, const bit* current, const std::vector<uint8_t>& corners, int cols,
              std::vector<bit>& out) const {
        switch (width_) {
            case 8: return copy_blocks<8>(r, current, corners, cols, out);
            case 16: return copy_blocks<16>(r, current, corners, cols, out);
            case 32: return copy_blocks<32>(r, current, corners, cols, out);
        }
        // Wide blocks: the runs are reckoned per pixel.
        const Zone z = zone(r);
        for (int x = 0; x < cols; ++x) {
            const bit own = current[x] ? 1 : 0, opposite = own ^ 1;
            const size_t left = amount((corners[x] >> z.left_shift) & 3, z.o, half_);
            const size_t right = amount((corners[x] >> z.right_shift) & 3, z.o, half_);
            bit* block = &out[x * scale_];
            std::memset(block, opposite, left);
            std::memset(block + left, own, scale_ - left - right);
            std::memset(block + scale_ - right, opposite, right);
        }
    }

private:
    // The bytes a padded block writes past its end are overwritten by the
    // next block; the blocks whose padding would run past the end of the
    // row are copied at their own size.
    template <size_t width>
    void copy_blocks(int r, const bit* current, const std::vector<uint8_t>& corners, int cols,
                     std::vector<bit>& out) const {
        const size_t scale = scale_;
        const unsigned char* table = &blocks_[static_cast<size_t>(r) * 512 * width];
        const uint8_t* codes = corners.data();
        bit* dest = out.data();
        auto block = [&](size_t x) { return table + ((current[x] ? 256u : 0u) | codes[x]) * width; };
        const size_t total = static_cast<size_t>(cols) * scale;
        const size_t padded =
            total >= width ? std::min((total - width) / scale + 1, static_cast<size_t>(cols)) : 0;
        size_t x = 0;
        for (; x < padded; ++x) std::memcpy(dest + x * scale, block(x), width);
        for (; x < static_cast<size_t>(cols); ++x) std::memcpy(dest + x * scale, block(x), scale);
    }

    // Zone and distance from the middle of sub-row r: the top zone takes the
    // top-left and top-right codes, the bottom zone the bottom ones; an odd
    // scale's middle sub-row has distance 0 and no runs.
    struct Zone {
        int o, left_shift, right_shift;
    };
    Zone zone(int r) const {
        const bool top = r < half_;
        const int o = top ? half_ - r : (r > bottom_ ? r - bottom_ : 0);
        return top ? Zone{o, 6, 0} : Zone{o, 4, 2};
    }

    // The left and right runs of every corner byte in sub-row r.
    std::array<std::pair<size_t, size_t>, 256> runs_of(int r) const {
        const Zone z = zone(r);
        std::array<std::pair<size_t, size_t>, 256> runs{};
        for (unsigned byte = 0; byte < 256; ++byte)
            runs[byte] = {static_cast<size_t>(amount((byte >> z.left_shift) & 3, z.o, half_)),
                          static_cast<size_t>(amount((byte >> z.right_shift) & 3, z.o, half_))};
        return runs;
    }

    size_t scale_;
    int half_, bottom_;
    size_t width_;
    std::vector<unsigned char> blocks_;
};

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

    pbm_writepbminit(stdout, out_cols, s * rows, false);

    RowWindow window(in.get(), cols, rows, format);
    window.advance(0);
    // Sized only once the first row has arrived, so a header alone cannot
    // make the program claim scale x cols bytes.
    std::vector<bit> out;
    std::vector<uint8_t> corners;
    if (rows > 0) {
        out = pm_allocrow<bit>(out_cols);
        corners = pm_allocrow<uint8_t>(cols);
    }

    const SubRowMaker maker(s);
    for (int y = 0; y < rows; ++y) {
        window.advance(y + 1);
        compute_corners(window, cols, corners);
        const bit* current = window.current();

        for (int r = 0; r < s; ++r) {
            maker.make(r, current, corners, cols, out);
            pbm_writepbmrow(stdout, out, out_cols, false);
        }
    }

    pm_close(in);
    pm_close(stdout);
    return 0;
}
