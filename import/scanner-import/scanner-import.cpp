// scanner-import: converts a Gould scanner file (512-byte header blocks and
// uncompressed gray or colour pixel bytes) into a raw PPM on standard output.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "ppm.h"

namespace {

// Takes each size from a 16-bit header field or, where that is zero, from a 32-bit one, then reads
// and writes the picture one row at a time. The checks on bits per pixel and on size come before
// the first output. A missing colour type or a short input is noticed only after the PPM header,
// so those failures leave partial output behind.
constexpr const char* kUsage = "[gouldfile]";

constexpr size_t kBlock = 512;

uint32_t little16(const unsigned char* at) {
    return at[0] | (at[1] << 8u);
}
// The top byte is widened first: promoted to a plain int, a value from 0x80 up shifted by 24 would
// not fit.
uint32_t little32(const unsigned char* at) {
    return at[0] | (at[1] << 8u) | (at[2] << 16u) | (static_cast<uint32_t>(at[3]) << 24u);
}

}  // namespace

int main(int argc, char** argv) {
    ppm_init(&argc, argv);
    if (argc > 2) pm_usage(kUsage);
    pm_file input = pm_openr(argc == 2 ? argv[1] : "-");

    std::array<unsigned char, kBlock> block;
    if (std::fread(block.data(), 1, kBlock, input.get()) != kBlock) pm_error("cannot read gould header");
    // This points into the buffer that the further blocks overwrite, so every field must be taken
    // before that loop runs.
    const unsigned char* header = block.data();
    uint64_t rows = little16(header + 2);
    uint64_t bytes_per_line = little16(header + 4);
    const uint32_t bits_per_pixel = little16(header + 6);
    const uint32_t header_blocks = little16(header + 8);
    if (rows == 0) rows = little32(header + 12);
    if (bytes_per_line == 0) bytes_per_line = little32(header + 16);
    const uint32_t colour_type = little32(header + 20);

    // Further header blocks are read and ignored.
    for (uint32_t b = 1; b < header_blocks; ++b)
        if (std::fread(block.data(), 1, kBlock, input.get()) != kBlock)
            pm_error("cannot read gould header(2nd)");

    if (bits_per_pixel == 0) pm_error("invalid bits per pixel: 0");
    // A 32-bit count times 8 cannot overflow 64 bits. The division drops a partial pixel: 5 bytes
    // at 24 bits give 40 / 24 = 1 column.
    const uint64_t cols = bytes_per_line * 8 / bits_per_pixel;
    if (cols > INT_MAX || rows > INT_MAX)
        pm_error("image of %llu columns and %llu rows is too large", static_cast<unsigned long long>(cols),
                 static_cast<unsigned long long>(rows));
    // Rows without pixels cost no data, so a header could make the loop below
    // write billions of them from a 512-byte file: only a few are believed.
    if (cols == 0 && rows > static_cast<uint64_t>(pm_max_empty_rows))
        pm_error("image of width 0 claims %llu rows", static_cast<unsigned long long>(rows));
    uint32_t bytes_per_pixel = bits_per_pixel / 8;
    if (bytes_per_pixel == 0) bytes_per_pixel = colour_type;
    const size_t bytes_read = std::min<uint32_t>(bytes_per_pixel, 3);

    ppm_writeppminit(stdout, static_cast<int>(cols), static_cast<int>(rows), 255, false);
    // An image without pixels needs no colour type, so zero is refused only when there is
    // something to read.
    if (cols > 0 && rows > 0 && bytes_read == 0) pm_error("incorrect color type");

    std::vector<unsigned char> raw;
    std::vector<pixel> row;
    for (uint64_t r = 0; r < rows; ++r) {
        if (!pm_read_bytes(input.get(), raw, static_cast<size_t>(cols) * bytes_read))
            pm_error("EOF / read error");
        // Allocated after the first row's bytes have arrived, so a huge claimed width with little
        // data fails before this.
        if (row.empty()) row = pm_allocrow<pixel>(static_cast<int>(cols));
        const unsigned char* p = raw.data();
        for (pixel& px : row) {
            switch (bytes_read) {
                case 1: px = pixel{p[0], p[0], p[0]}; break;
                // The second byte serves as both green and blue: bytes 1, 2 become 1, 2, 2.
                case 2: px = pixel{p[0], p[1], p[1]}; break;
                default: px = pixel{p[0], p[1], p[2]}; break;
            }
            p += bytes_read;
        }
        ppm_writeppmrow(stdout, row, static_cast<int>(cols), 255, false);
    }
    pm_close(input);
    pm_close(stdout);
    return 0;
}
