// Enlarges a PBM bitmap by a whole-number scale, turning each pixel into a
// scale x scale block whose corners are cut or filled with triangles where the
// pixel's 3x3 neighbourhood shows a diagonal edge, so staircases and one-pixel
// diagonal lines come out as smooth 45-degree edges. Holds three input rows.
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pbm.h"

namespace {

constexpr const char* kUsage = "scale [pbmfile]";

// Corner patterns, scanned in order. An entry of 255 or less sets the result
// for the patterns after it; a larger entry is a pattern, its high byte a
// mask and its low byte the bits required under that mask. The first pattern
// that matches a neighbourhood code gives the corner code; none gives 0.
constexpr std::array<uint16_t, 16> kPatterns = {
    0x0000, 0xD555,                                                  // 0
    0x0001, 0xFFC1, 0xD514,                                          // 1
    0x0002, 0xD554, 0xD515, 0xBEA2, 0xDFC0, 0xFD81, 0xFD80, 0xDF80,  // 2
    0x0003, 0xBFA1, 0xFEC2,                                          // 3
};

// Neighbour directions clockwise from the left one; dy = -1 is the row above.
constexpr std::array<int, 8> kDirX = {-1, -1, 0, 1, 1, 1, 0, -1};
constexpr std::array<int, 8> kDirY = {0, -1, -1, -1, 0, 1, 1, 1};

// The code (0 to 3) of one corner from its 8-bit neighbourhood code: bit 7 the
// pixel, bits 6..0 the neighbours in directions B+0 .. B+6.
constexpr int corner_code(unsigned n) {
    int result = 0;
    for (uint16_t entry : kPatterns) {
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
                n = 2 * n + (black_at(block, kDirX[k], kDirY[k]) ? 1 : 0);
            }
            byte |= static_cast<unsigned>(corner_code(n)) << b;
        }
        table[block] = static_cast<uint8_t>(byte);
    }
    return table;
}

constexpr std::array<uint8_t, 512> kCornerTable = make_corner_table();

// Three packed row slots (above, current, below) over three buffers used in
// turn; a row outside the image is white (all bytes 0).
class RowWindow {
public:
    RowWindow(FILE* in, int cols, int rows, int format)
        : in_(in), cols_(cols), rows_(rows), format_(format), bytes_((static_cast<size_t>(cols) + 7) / 8) {}

    // Moves the window down one row and reads input row `next` into the
    // below slot, or makes it white past the last row. Once the first row
    // has proved the width, every slot has a row's bytes.
    void advance(int next) {
        const int old_above = above_;
        above_ = current_;
        current_ = below_;
        below_ = old_above;
        std::vector<unsigned char>& below = buffers_[static_cast<size_t>(below_)];
        if (next >= rows_) {
            std::fill(below.begin(), below.end(), 0);
            return;
        }
        pbm_readpbmrow_packed(in_, below, cols_, format_);
        for (auto& b : buffers_)
            if (b.size() < bytes_) b.assign(bytes_, 0);
    }

    const unsigned char* above() const { return buffers_[static_cast<size_t>(above_)].data(); }
    const unsigned char* current() const { return buffers_[static_cast<size_t>(current_)].data(); }
    const unsigned char* below() const { return buffers_[static_cast<size_t>(below_)].data(); }

private:
    FILE* in_;
    int cols_, rows_, format_;
    size_t bytes_;
    std::array<std::vector<unsigned char>, 3> buffers_;
    int above_ = 0, current_ = 1, below_ = 2;
};

// Each packed byte's eight pixels spread to three bits apiece, the leftmost
// pixel lowest, so that three rows combine into eight column codes.
constexpr std::array<uint32_t, 256> kSpread3 = [] {
    std::array<uint32_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned i = 0; i < 8; ++i) t[b] |= ((b >> (7 - i)) & 1u) << (3 * i);
    return t;
}();

// The cell of every 3x3 neighbourhood: the pixel's colour in bit 8 and its
// corner byte in bits 0-7.
constexpr std::array<uint16_t, 512> kCellTable = [] {
    std::array<uint16_t, 512> t{};
    for (unsigned block = 0; block < 512; ++block)
        t[block] = static_cast<uint16_t>((black_at(block, 0, 0) ? 0x100 : 0) | kCornerTable[block]);
    return t;
}();

// Fills `cells` (room for the row's bytes times eight) with the cell of
// every pixel of the current row. A column code holds the pixel above in bit
// 0, the pixel itself in bit 1 and the one below in bit 2; the codes of a
// byte's eight pixels and of the pixels either side of them make a word in
// which every pixel's neighbourhood is nine bits. The pad bits of the last
// byte are white, as a column right of the image is.
void compute_cells(const RowWindow& window, size_t bytes, std::vector<uint16_t>& cells) {
    const unsigned char* above = window.above();
    const unsigned char* current = window.current();
    const unsigned char* below = window.below();
    auto codes = [&](size_t j) -> uint64_t {
        return kSpread3[above[j]] | kSpread3[current[j]] << 1 | kSpread3[below[j]] << 2;
    };
    uint64_t left = 0;  // the code of the pixel left of the byte
    uint64_t next = bytes > 0 ? codes(0) : 0;
    for (size_t j = 0; j < bytes; ++j) {
        const uint64_t these = next;
        next = j + 1 < bytes ? codes(j + 1) : 0;
        const uint64_t word = left | these << 3 | (next & 7) << 27;
        uint16_t* cell = &cells[j * 8];
        for (unsigned i = 0; i < 8; ++i) cell[i] = kCellTable[(word >> (3 * i)) & 511];
        left = these >> 21;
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

// Builds the output sub-rows of one input row. The block of each (pixel
// colour, corner byte) pair in a sub-row is worked out once: its left and
// right runs, and for scales up to 32 the block's bits, which are appended
// to a packed row.
class SubRowMaker {
public:
    static constexpr int kMaxPackedScale = 32;

    explicit SubRowMaker(int scale)
        : scale_(static_cast<size_t>(scale)),
          half_(scale / 2),
          bottom_(scale - scale / 2 - 1),
          bits_(scale <= kMaxPackedScale ? scale_ * 512 : 0) {
        for (int r = 0; r < scale && !bits_.empty(); ++r) {
            const auto runs = runs_of(r);
            for (size_t index = 0; index < 512; ++index) {
                const unsigned own = index >> 8;
                const auto [left, right] = runs[index & 0xFF];
                uint32_t block = 0;  // first pixel in the highest of the low `scale` bits
                for (size_t i = 0; i < scale_; ++i)
                    block = block << 1 | (i < left || i >= scale_ - right ? own ^ 1 : own);
                bits_[static_cast<size_t>(r) * 512 + index] = block;
            }
        }
    }

    bool packed() const { return !bits_.empty(); }

    // The bytes a packed sub-row of `cols` input pixels needs.
    size_t packed_bytes(int cols) const { return (static_cast<size_t>(cols) * scale_ + 7) / 8; }

    // Sub-row r as a packed row; `out` has packed_bytes(cols) bytes.
    void make_packed(int r, const std::vector<uint16_t>& cells, int cols,
                     std::vector<unsigned char>& out) const {
        const uint32_t* table = &bits_[static_cast<size_t>(r) * 512];
        const size_t n = static_cast<size_t>(cols);
        switch (scale_) {
            case 1: return append_groups<1>(table, cells.data(), n, out.data());
            case 2: return append_groups<2>(table, cells.data(), n, out.data());
            case 3: return append_groups<3>(table, cells.data(), n, out.data());
            case 4: return append_groups<4>(table, cells.data(), n, out.data());
            case 5: return append_groups<5>(table, cells.data(), n, out.data());
            case 6: return append_groups<6>(table, cells.data(), n, out.data());
            case 7: return append_groups<7>(table, cells.data(), n, out.data());
            case 8: return append_groups<8>(table, cells.data(), n, out.data());
            default: return append_blocks(table, cells.data(), 0, n, out.data());
        }
    }

    // Sub-row r one byte a pixel, for blocks wider than a packed word: the
    // runs are reckoned per pixel.
    void make_wide(int r, const std::vector<uint16_t>& cells, int cols, std::vector<bit>& out) const {
        const Zone z = zone(r);
        for (size_t x = 0; x < static_cast<size_t>(cols); ++x) {
            const bit own = (cells[x] >> 8) & 1, opposite = own ^ 1;
            const unsigned corners = cells[x] & 0xFF;
            const size_t left = amount((corners >> z.left_shift) & 3, z.o, half_);
            const size_t right = amount((corners >> z.right_shift) & 3, z.o, half_);
            bit* block = &out[x * scale_];
            std::memset(block, opposite, left);
            std::memset(block + left, own, scale_ - left - right);
            std::memset(block + scale_ - right, opposite, right);
        }
    }

private:
    // Small blocks: eight pixels' blocks make `scale` whole bytes, put
    // together independently of the groups before them; the rest as below.
    template <unsigned scale>
    void append_groups(const uint32_t* table, const uint16_t* cells, size_t n, unsigned char* dest) const {
        size_t x = 0;
        for (; x + 8 <= n; x += 8) {
            uint64_t group = 0;
            for (unsigned i = 0; i < 8; ++i) group |= uint64_t{table[cells[x + i]]} << (scale * (7 - i));
            for (unsigned b = 0; b < scale; ++b)
                dest[b] = static_cast<unsigned char>(group >> (8 * (scale - 1 - b)));
            dest += scale;
        }
        append_blocks(table, cells, x, n, dest);
    }

    // Appends the blocks of pixels from..n one after the other, 32 bits at a
    // time, the last byte padded with zero bits.
    void append_blocks(const uint32_t* table, const uint16_t* cells, size_t from, size_t n,
                       unsigned char* dest) const {
        const unsigned scale = static_cast<unsigned>(scale_);
        uint64_t pending = 0;  // the low `held` bits are not written yet
        unsigned held = 0;
        for (size_t x = from; x < n; ++x) {
            pending = pending << scale | table[cells[x]];
            held += scale;
            if (held >= 32) {
                held -= 32;
                const uint32_t word = static_cast<uint32_t>(pending >> held);
                dest[0] = static_cast<unsigned char>(word >> 24);
                dest[1] = static_cast<unsigned char>(word >> 16);
                dest[2] = static_cast<unsigned char>(word >> 8);
                dest[3] = static_cast<unsigned char>(word);
                dest += 4;
            }
        }
        for (; held >= 8; held -= 8) *dest++ = static_cast<unsigned char>(pending >> (held - 8));
        if (held > 0) *dest = static_cast<unsigned char>(pending << (8 - held));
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
    std::vector<uint32_t> bits_;  // per sub-row, the block of every (colour, corner byte)
};

}  // namespace

int main(int argc, char** argv) {
    pbm_init(&argc, argv);
    if (argc <= 1) pm_usage(kUsage);

    errno = 0;
    const long scale = std::strtol(argv[1], nullptr, 10);
    // Deliberate: the reason printed is errno as strtol leaves it: none, unless the number
    // overflows long ("Numerical result out of range").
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

    // Buffers are sized only once the first row has arrived, so a header
    // alone cannot make the program claim scale x cols bytes.
    const SubRowMaker maker(s);
    const size_t row_bytes = (static_cast<size_t>(cols) + 7) / 8;
    RowWindow window(in.get(), cols, rows, format);
    std::vector<uint16_t> cells;
    std::vector<unsigned char> packed;
    std::vector<bit> out;
    if (rows > 0) {
        window.advance(0);
        cells.resize(row_bytes * 8);  // the first row has proved the width
        if (maker.packed())
            packed.resize(maker.packed_bytes(cols));
        else
            out = pm_allocrow<bit>(out_cols);
    }
    for (int y = 0; y < rows; ++y) {
        window.advance(y + 1);
        compute_cells(window, row_bytes, cells);
        for (int r = 0; r < s; ++r) {
            if (maker.packed()) {
                maker.make_packed(r, cells, cols, packed);
                pbm_writepbmrow_packed(stdout, packed, out_cols, false);
            } else {
                maker.make_wide(r, cells, cols, out);
                pbm_writepbmrow(stdout, out, out_cols, false);
            }
        }
    }

    pm_close(in);
    pm_close(stdout);
    return 0;
}
