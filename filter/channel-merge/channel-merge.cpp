// Merges three PGM graymaps of one size, taken as the red, green and blue
// channels, into one PPM pixmap whose maxval is the largest of theirs.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ppm.h"

namespace {

constexpr std::string_view kUsage = "<red pgmfile> <green pgmfile> <blue pgmfile> ";

struct Channel {
    pm_file file;
    int cols = 0;
    int rows = 0;
    gray maxval = 0;
    int format = 0;
    std::vector<gray> row;
    std::vector<unsigned char> bytes;

    // Reads the next row (the library sizes the row from the data), as
    // samples or, for an 8-bit output, as bytes.
    void read_row() { pgm_readpgmrow(file.get(), row, cols, maxval, format); }
    void read_bytes() { pgm_readpgmrow_bytes(file.get(), bytes, cols, maxval, format); }
};

// One output row from the channels' rows: their samples side by side, each
// through its channel's scale unless all three are at the output maxval.
// Plain pointers: stores of bytes could alias the rows' members.
template <class Sample, class Out>
void merge_row(const Sample* __restrict red, const Sample* __restrict green, const Sample* __restrict blue,
               Out* __restrict o, size_t n, bool same_maxval,
               const std::array<std::vector<pixval>, 3>& scale) {
    if (same_maxval) {
        for (size_t x = 0; x < n; ++x) {
            o[3 * x] = static_cast<Out>(red[x]);
            o[3 * x + 1] = static_cast<Out>(green[x]);
            o[3 * x + 2] = static_cast<Out>(blue[x]);
        }
        return;
    }
    for (size_t x = 0; x < n; ++x) {
        o[3 * x] = static_cast<Out>(scale[0][red[x]]);
        o[3 * x + 1] = static_cast<Out>(scale[1][green[x]]);
        o[3 * x + 2] = static_cast<Out>(scale[2][blue[x]]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    ppm_init(&argc, argv);
    if (argc != 4) pm_usage(kUsage);

    std::array<Channel, 3> channels;
    for (size_t i = 0; i < channels.size(); ++i) channels[i].file = pm_openr(argv[i + 1]);
    for (Channel& ch : channels) {
        pgm_readpgminit(ch.file.get(), &ch.cols, &ch.rows, &ch.maxval, &ch.format);
        if (ch.cols != channels[0].cols || ch.rows != channels[0].rows)
            pm_error("all three graymaps must be the same size");
    }
    const int cols = channels[0].cols;
    const int rows = channels[0].rows;
    pixval maxval = 0;
    for (const Channel& ch : channels)
        if (ch.maxval > maxval) maxval = ch.maxval;

    // Scales a channel's sample to the output maxval, rounding down: one
    // entry for each sample value the channel's maxval allows.
    std::array<std::vector<pixval>, 3> scale;
    for (size_t i = 0; i < channels.size(); ++i) {
        scale[i].resize(static_cast<size_t>(channels[i].maxval) + 1);
        for (uint32_t v = 0; v <= channels[i].maxval; ++v)
            scale[i][v] = static_cast<pixval>(uint64_t{v} * maxval / channels[i].maxval);
    }

    ppm_writeppminit(stdout, cols, rows, maxval, false);
    // Channels already at the output maxval are copied as they are.
    const bool same_maxval =
        channels[0].maxval == maxval && channels[1].maxval == maxval && channels[2].maxval == maxval;
    const size_t n = static_cast<size_t>(cols);
    if (maxval <= 255) {
        // Every channel is 8-bit too: the rows are moved as bytes.
        std::vector<unsigned char> out;
        for (int y = 0; y < rows; ++y) {
            for (Channel& ch : channels) ch.read_bytes();
            out.resize(3 * n);
            merge_row(channels[0].bytes.data(), channels[1].bytes.data(), channels[2].bytes.data(),
                      out.data(), n, same_maxval, scale);
            ppm_writeppmrow_bytes(stdout, out, cols, maxval);
        }
    } else {
        std::vector<pixel> out;
        for (int y = 0; y < rows; ++y) {
            for (Channel& ch : channels) ch.read_row();
            out.resize(n);
            // A pixel is three samples side by side.
            merge_row(channels[0].row.data(), channels[1].row.data(), channels[2].row.data(),
                      reinterpret_cast<pixval*>(out.data()), n, same_maxval, scale);
            ppm_writeppmrow(stdout, out, cols, maxval, false);
        }
    }

    for (Channel& ch : channels) pm_close(ch.file);
    pm_close(stdout);
    return 0;
}
