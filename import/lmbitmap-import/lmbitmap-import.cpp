// lmbitmap-import: reads a Lisp Machine bitmap file (a 37-byte header, then
// complemented little-endian 32-bit words holding 1- to 16-bit pixel fields,
// each row padded to 32 pixels) and writes it as a raw PGM graymap of maxval
// 2^depth - 1.
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "pgm.h"

namespace {

constexpr std::string_view kUsage = "[lispmfile]";
constexpr std::string_view kMagic = "This is a BitMap file";

[[noreturn]] void eof_error() {
    pm_error("EOF / read error");
}

}  // namespace

int main(int argc, char** argv) {
    pgm_init(&argc, argv);
    if (argc > 2) pm_usage(kUsage);
    pm_file in = pm_openr(argc == 2 ? argv[1] : "-");
    FILE* f = in.get();

    char magic[kMagic.size()];
    if (fread(magic, 1, sizeof magic, f) != sizeof magic || std::string_view(magic, sizeof magic) != kMagic)
        pm_error("bad id string in Lispm file");

    int16_t width = 0, height = 0, padded_width = 0;
    if (pm_readlittleshort(f, &width) < 0 || pm_readlittleshort(f, &height) < 0 ||
        pm_readlittleshort(f, &padded_width) < 0)
        eof_error();

    int depth = getc(f);
    if (depth == EOF) eof_error();
    if (depth == 0) depth = 1;
    if (depth > 32) pm_error("depth was %d, which is not in the range 1-32.", depth);
    // Fields are the smallest power of two bits that holds the depth.
    const int fbits = static_cast<int>(std::bit_ceil(static_cast<unsigned>(depth)));

    unsigned char skipped[9];
    if (fread(skipped, 1, sizeof skipped, f) != sizeof skipped) eof_error();

    if (depth > 16) pm_error("depth %d is too large: samples of at most 16 bits are supported", depth);
    if (width < 0 || height < 0) pm_error("invalid size %dx%d", width, height);
    const gray maxval = static_cast<gray>((1 << depth) - 1);
    const unsigned mask = (1u << fbits) - 1;

    // Every row is padded to a multiple of 32 pixels, so it fills whole words
    // and is read in one block. The words are little-endian, so the bytes
    // hold the fields in stream order, the first in the low bits: each byte
    // value stands for a fixed run of pixels, looked up and stored at once.
    const size_t fields_per_row = (static_cast<size_t>(width) + 31) / 32 * 32;
    const size_t row_bytes = fields_per_row * static_cast<size_t>(fbits) / 8;
    const size_t fields_per_byte = fbits > 8 ? 0 : static_cast<size_t>(8 / fbits);
    // Depths up to 8 make an 8-bit graymap, written as bytes.
    using Pixels = std::array<unsigned char, 8>;
    std::array<Pixels, 256> pixels{};
    for (unsigned b = 0; b < 256; ++b)
        for (size_t k = 0; k < fields_per_byte; ++k) {
            const unsigned value = (~b >> (k * static_cast<size_t>(fbits))) & mask;
            // Fields wider than the depth can hold values above maxval.
            pixels[b][k] = static_cast<unsigned char>(value > maxval ? maxval : value);
        }

    pgm_writepgminit(stdout, width, height, maxval, false);
    std::vector<gray> wide_row(fbits == 16 ? fields_per_row : 0);
    std::vector<unsigned char> row(fbits == 16 ? 0 : fields_per_row + sizeof(Pixels));
    std::vector<unsigned char> bytes(row_bytes);
    for (int y = 0; y < height; ++y) {
        if (row_bytes > 0 && fread(bytes.data(), 1, row_bytes, f) != row_bytes) eof_error();
        if (fbits == 16) {
            // A field of two bytes, the low one first.
            for (size_t x = 0; x < fields_per_row; ++x) {
                const unsigned value = ~(bytes[2 * x] | unsigned{bytes[2 * x + 1]} << 8) & mask;
                wide_row[x] = static_cast<gray>(value > maxval ? maxval : value);
            }
            pgm_writepgmrow(stdout, wide_row, width, maxval, false);
            continue;
        }
        if (fbits == 8 && depth == 8) {
            // The fields are the samples complemented: in place.
            for (unsigned char& b : bytes) b = static_cast<unsigned char>(~b);
            pgm_writepgmrow_bytes(stdout, bytes, width, maxval);
            continue;
        }
        if (fields_per_byte == 1) {
            for (size_t j = 0; j < row_bytes; ++j) row[j] = pixels[bytes[j]][0];
        } else {
            for (size_t j = 0; j < row_bytes; ++j)
                std::memcpy(&row[j * fields_per_byte], pixels[bytes[j]].data(), sizeof(Pixels));
        }
        pgm_writepgmrow_bytes(stdout, row, width, maxval);
    }
    pm_close(in);
    pm_close(stdout);
    return 0;
}
