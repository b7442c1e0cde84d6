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

    // Reads the next row (the library sizes the row from the data).
    void read_row() { pgm_readpgmrow(file.get(), row, cols, maxval, format); }
};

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
    std::vector<pixel> out;
    for (int y = 0; y < rows; ++y) {
        for (Channel& ch : channels) ch.read_row();
        out.resize(static_cast<size_t>(cols));
        // Plain pointers: stores of bytes could alias the rows' members.
        const gray* red = channels[0].row.data();
        const gray* green = channels[1].row.data();
        const gray* blue = channels[2].row.data();
        pixel* o = out.data();
        const size_t n = out.size();
        if (same_maxval) {
            for (size_t x = 0; x < n; ++x) o[x] = pixel{red[x], green[x], blue[x]};
        } else {
            for (size_t x = 0; x < n; ++x)
                o[x] = pixel{scale[0][red[x]], scale[1][green[x]], scale[2][blue[x]]};
        }
        ppm_writeppmrow(stdout, out, cols, maxval, false);
    }

    for (Channel& ch : channels) pm_close(ch.file);
    pm_close(stdout);
    return 0;
}
