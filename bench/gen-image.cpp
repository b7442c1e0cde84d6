// Benchmark inputs: writes a raw portable map of the given kind and size on
// standard output, the same bytes for the same arguments.
//   gen-image photo-ppm|photo-pgm|bitmap|palette-ppm|cube-ppm COLS ROWS
// photo-*: a diagonal gradient with noise, like a photograph's smooth areas
// and grain; bitmap: that graymap thresholded at its middle (runs of black
// and white with ragged edges); palette-ppm: the grey photo's values used as
// indices into a fixed table of 256 colours (every colour appears);
// cube-ppm: the 216 colours of the 6 x 6 x 6 cube (levels 0, 51, ... 255),
// green across, blue down and red across six times over, each with grain.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string_view>
#include <vector>

namespace {

uint32_t state = 12345;
unsigned noise() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

unsigned char sample(int x, int y, int cols, int rows, int channel) {
    const int base = (x * 255 / (cols > 1 ? cols - 1 : 1) + y * 255 / (rows > 1 ? rows - 1 : 1)) / 2;
    const int shifted = (base + channel * 85) % 256;
    const int v = shifted + static_cast<int>(noise() % 33) - 16;
    return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: gen-image photo-ppm|photo-pgm|bitmap|palette-ppm|cube-ppm COLS ROWS\n");
        return 1;
    }
    const std::string_view kind = argv[1];
    const int cols = std::atoi(argv[2]), rows = std::atoi(argv[3]);
    if (cols <= 0 || rows <= 0) return 1;
    const bool bitmap = kind == "bitmap", gray = kind == "photo-pgm";
    const bool palette = kind == "palette-ppm", cube = kind == "cube-ppm";
    if (!bitmap && !gray && !palette && !cube && kind != "photo-ppm") return 1;
    if (bitmap)
        std::printf("P4\n%d %d\n", cols, rows);
    else
        std::printf("%s\n%d %d\n255\n", gray ? "P5" : "P6", cols, rows);
    const size_t depth = bitmap || gray ? 1 : 3;
    std::vector<unsigned char> row(bitmap ? (static_cast<size_t>(cols) + 7) / 8 : cols * depth);
    unsigned char table[256][3];
    for (int i = 0; i < 256; ++i) {
        // Distinct colours: the index in the top bits of red, the rest noise.
        const unsigned n = noise();
        table[i][0] = static_cast<unsigned char>(i);
        table[i][1] = static_cast<unsigned char>(n >> 8);
        table[i][2] = static_cast<unsigned char>(n >> 16);
    }
    for (int y = 0; y < rows; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < cols; ++x) {
            if (bitmap) {
                if (sample(x, y, cols, rows, 0) < 128)
                    row[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
                continue;
            }
            if (palette) {
                const unsigned char* colour = table[sample(x, y, cols, rows, 0)];
                for (size_t c = 0; c < 3; ++c) row[x * depth + c] = colour[c];
                continue;
            }
            if (cube) {
                const int grain = static_cast<int>(noise() % 33) - 16;
                const int across = x * 255 / (cols > 1 ? cols - 1 : 1) + grain;
                const int down = y * 255 / (rows > 1 ? rows - 1 : 1) - grain;
                const int levels[3] = {across * 6 % 256, across, down};
                for (size_t c = 0; c < 3; ++c)
                    row[x * 3 + c] = static_cast<unsigned char>(std::clamp(levels[c], 0, 255) * 6 / 256 * 51);
                continue;
            }
            for (size_t c = 0; c < depth; ++c)
                row[x * depth + c] = sample(x, y, cols, rows, static_cast<int>(c));
        }
        if (std::fwrite(row.data(), 1, row.size(), stdout) != row.size()) return 1;
    }
    return std::fclose(stdout) == 0 ? 0 : 1;
}
