// Turns a PPM pixmap into a relief: every inner pixel becomes mid-level grey
// plus its lower-left neighbour minus its upper-right neighbour, component by
// component and clamped to 0..maxval, inside a one-pixel black frame. Streams
// the image through a ring of three rows.
#include <algorithm>
#include <array>
#include <vector>

#include "ppm.h"

namespace {

constexpr const char* kUsage = "[ppmfile]";

// One output row's inner pixels, component by component: out[i] = mid +
// lower[i - 3] - upper[i + 3], clamped, for the n components from the second
// pixel on. Plain pointers to separate rows, so the compiler vectorises it.
template <class Sample>
void relief_row(const Sample* __restrict lower, const Sample* __restrict upper, Sample* __restrict out,
                size_t n, int mid, int maxval) {
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<Sample>(std::clamp(mid + lower[i] - upper[i + 6], 0, maxval));
}

const pixval* components(const std::vector<pixel>& row) {
    return reinterpret_cast<const pixval*>(row.data());
}
pixval* components(std::vector<pixel>& row) {
    return reinterpret_cast<pixval*>(row.data());
}
const unsigned char* components(const std::vector<unsigned char>& row) {
    return row.data();
}
unsigned char* components(std::vector<unsigned char>& row) {
    return row.data();
}

// How rows of pixels are held: as pixels, or for an 8-bit image as their
// bytes, three a pixel.
struct PixelRows {
    static std::vector<pixel> row(int cols) { return pm_allocrow<pixel>(cols); }
    static void read(FILE* f, std::vector<pixel>& row, int cols, pixval maxval, int format) {
        ppm_readppmrow(f, row, cols, maxval, format);
    }
    static void write(const std::vector<pixel>& row, int cols, pixval maxval) {
        ppm_writeppmrow(stdout, row, cols, maxval, false);
    }
};
struct ByteRows {
    static std::vector<unsigned char> row(int cols) {
        return std::vector<unsigned char>(3 * static_cast<size_t>(cols));
    }
    static void read(FILE* f, std::vector<unsigned char>& row, int cols, pixval maxval, int format) {
        ppm_readppmrow_bytes(f, row, cols, maxval, format);
    }
    static void write(const std::vector<unsigned char>& row, int cols, pixval maxval) {
        ppm_writeppmrow_bytes(stdout, row, cols, maxval);
    }
};

// Streams the image through a ring of three rows. Input row r lives in slot
// r % 3; the library sizes the slots as their rows' data arrives.
template <class Rows>
void emboss(FILE* in, int cols, int rows, pixval maxval, int format) {
    const int mid = maxval / 2;
    using Row = decltype(Rows::row(0));
    std::array<Row, 3> ring;
    auto read_row = [&](int r) { Rows::read(in, ring[static_cast<size_t>(r % 3)], cols, maxval, format); };

    // The frame is black; with fewer than three rows every row is frame.
    for (int r = 0; r < std::min(rows, 2); ++r) read_row(r);
    Row out;
    if (rows > 0) {
        out = Rows::row(cols);
        Rows::write(out, cols, maxval);
    }
    for (int r = 2; r < rows; ++r) {
        read_row(r);
        const Row& upper = ring[static_cast<size_t>((r - 2) % 3)];
        const Row& lower = ring[static_cast<size_t>(r % 3)];
        // A row of pixels is its components in a row, three a pixel.
        if (cols > 2)
            relief_row(components(lower), components(upper), components(out) + 3,
                       3 * static_cast<size_t>(cols - 2), mid, maxval);
        Rows::write(out, cols, maxval);
    }
    if (rows > 1) {
        std::fill(out.begin(), out.end(), typename Row::value_type{});
        Rows::write(out, cols, maxval);
    }
}

}  // namespace

int main(int argc, char** argv) {
    ppm_init(&argc, argv);

    // Deliberate: the file is opened before the arguments are counted, so a missing one is reported first.
    pm_file in = pm_openr(argc > 1 ? argv[1] : "-");
    if (argc > 2) pm_usage(kUsage);

    ppm_pbmmaxval = 255;
    int cols = 0, rows = 0, format = 0;
    pixval maxval = 0;
    ppm_readppminit(in.get(), &cols, &rows, &maxval, &format);
    ppm_writeppminit(stdout, cols, rows, maxval, false);
    if (maxval <= 255)
        emboss<ByteRows>(in.get(), cols, rows, maxval, format);
    else
        emboss<PixelRows>(in.get(), cols, rows, maxval, format);

    pm_close(in);
    pm_close(stdout);
    return 0;
}
