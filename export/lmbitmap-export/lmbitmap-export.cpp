// lmbitmap-export: reads a PGM graymap and writes it as a Lisp Machine bitmap
// file: a 37-byte header, then the gray values unchanged in fields of the
// depth the maxval needs (1 to 16 bits), packed into complemented
// little-endian 32-bit words, each row padded to a multiple of 32 pixels.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "pgm.h"

namespace {

constexpr std::string_view kUsage = "[pgmfile]";
constexpr std::string_view kMagic = "This is a BitMap file";

// The header's size fields hold signed 16-bit numbers.
constexpr int kMaxSize = 32767;

}  // namespace

int main(int argc, char** argv) {
    pgm_init(&argc, argv);
    if (argc > 2) pm_usage(kUsage);
    pm_file in = pm_openr(argc == 2 ? argv[1] : "-");

    int cols = 0, rows = 0, format = 0;
    gray maxval = 0;
    pgm_readpgminit(in.get(), &cols, &rows, &maxval, &format);
    if (cols > kMaxSize || rows > kMaxSize)
        pm_error("image of %d x %d pixels is too large: width and height must be at most %d", cols, rows,
                 kMaxSize);

    const int depth = pm_maxvaltobits(maxval);
    // Fields are the smallest power of two bits that holds the depth.
    const int fbits = static_cast<int>(std::bit_ceil(static_cast<unsigned>(depth)));
    const int padded = (cols + 31) / 32 * 32;

    fwrite(kMagic.data(), 1, kMagic.size(), stdout);
    pm_writelittleshort(stdout, static_cast<int16_t>(cols));
    pm_writelittleshort(stdout, static_cast<int16_t>(rows));
    // 32768 (for widths above 32736) keeps its low 16 bits; the field is
    // informational only.
    pm_writelittleshort(stdout, static_cast<int16_t>(padded));
    putchar(depth);
    for (int i = 0; i < 9; ++i) putchar(0);

    // A padded row fills whole words; each row's words go out in one block,
    // stored complemented, least significant byte first. So each byte holds
    // consecutive fields, the first in its low bits. The padding values are
    // 0, so their stored bits are all 1.
    // Fields of 16 bits (depths 9 to 16) take two bytes each, the low one
    // first.
    const size_t fields_per_byte = fbits > 8 ? 0 : 8 / static_cast<size_t>(fbits);
    const int byte_shift = fbits > 8 ? 0 : std::countr_zero(fields_per_byte);  // x >> byte_shift is x's byte
    const size_t width = static_cast<size_t>(cols);
    std::vector<unsigned char> bytes(static_cast<size_t>(padded) * static_cast<size_t>(fbits) / 8);
    // Packs a row of samples (grays, or bytes for an 8-bit graymap) and
    // writes it. Plain pointers: stores of bytes could alias the vectors'
    // members.
    auto pack = [&](const auto* row) {
        unsigned char* const out = bytes.data();
        const size_t size = bytes.size();
        if (fbits == 16) {
            for (size_t x = 0; x < width; ++x) {
                out[2 * x] = static_cast<unsigned char>(~row[x]);
                out[2 * x + 1] = static_cast<unsigned char>(~(row[x] >> 8));
            }
            std::fill(out + 2 * width, out + size, 0xff);
        } else if (fields_per_byte == 1) {
            for (size_t x = 0; x < width; ++x) out[x] = static_cast<unsigned char>(~row[x]);
            std::fill(out + width, out + size, 0xff);
        } else {
            std::fill(out, out + size, 0);
            for (size_t x = 0; x < width; ++x)
                out[x >> byte_shift] |= static_cast<unsigned char>(
                    row[x] << ((x & (fields_per_byte - 1)) * static_cast<size_t>(fbits)));
            for (size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(~out[i]);
        }
        if (size > 0) fwrite(out, 1, size, stdout);
    };
    if (maxval <= 255) {
        std::vector<unsigned char> row(width);
        for (int y = 0; y < rows; ++y) {
            pgm_readpgmrow_bytes(in.get(), row, cols, maxval, format);
            pack(row.data());
        }
    } else {
        std::vector<gray> row = pm_allocrow<gray>(cols);
        for (int y = 0; y < rows; ++y) {
            pgm_readpgmrow(in.get(), row, cols, maxval, format);
            pack(row.data());
        }
    }
    pm_close(in);
    pm_close(stdout);
    return 0;
}
