// Turns a PPM pixmap into a relief: every inner pixel becomes mid-level grey
// plus its lower-left neighbour minus its upper-right neighbour, component by
// component and clamped to 0..maxval, inside a one-pixel black frame. Streams
// the image through a ring of three rows.
#include <algorithm>
#include <vector>

#include "ppm.h"

namespace {

constexpr const char* kUsage = "[ppmfile]";

// One output row's inner pixels, component by component: out[i] = mid +
// lower[i - 3] - upper[i + 3], clamped, for the n components from the second
// pixel on. Plain pointers to separate rows, so the compiler vectorises it.
void relief_row(const pixval* __restrict lower, const pixval* __restrict upper, pixval* __restrict out,
                size_t n, int mid, int maxval) {
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<pixval>(std::clamp(mid + lower[i] - upper[i + 6], 0, maxval));
}

const pixval* components(const std::vector<pixel>& row) {
    return reinterpret_cast<const pixval*>(row.data());
}
pixval* components(std::vector<pixel>& row) {
    return reinterpret_cast<pixval*>(row.data());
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
    const int mid = maxval / 2;

    ppm_writeppminit(stdout, cols, rows, maxval, false);

    // Input row r lives in slot r % 3; slots are sized as their rows arrive.
    pm_array<pixel> ring(3);
    auto read_row = [&](int r) {
        std::vector<pixel>& slot = ring[r % 3];
        if (slot.size() != static_cast<size_t>(cols)) slot = pm_allocrow<pixel>(cols);
        ppm_readppmrow(in.get(), slot, cols, maxval, format);
    };

    // The frame is black; with fewer than three rows every row is frame.
    for (int r = 0; r < std::min(rows, 2); ++r) read_row(r);
    std::vector<pixel> out;
    if (rows > 0) {
        out = pm_allocrow<pixel>(cols);
        ppm_writeppmrow(stdout, out, cols, maxval, false);
    }
    for (int r = 2; r < rows; ++r) {
        read_row(r);
        const std::vector<pixel>& upper = ring[(r - 2) % 3];
        const std::vector<pixel>& lower = ring[r % 3];
        // A row of pixels is its components in a row, three a pixel.
        if (cols > 2)
            relief_row(components(lower), components(upper), components(out) + 3,
                       3 * static_cast<size_t>(cols - 2), mid, maxval);
        ppm_writeppmrow(stdout, out, cols, maxval, false);
    }
    if (rows > 1) {
        std::fill(out.begin(), out.end(), pixel{});
        ppm_writeppmrow(stdout, out, cols, maxval, false);
    }

    pm_close(in);
    pm_close(stdout);
    return 0;
}
