// confocal-import: reports what a Bio-Rad confocal file (76-byte header and a
// sequence of equal-sized images of bytes or of 16-bit little-endian words)
// holds, or extracts one of its images as a raw PGM on standard output
// (maxval 255 for bytes, 65535 for words).
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "numparse.h"
#include "pgm.h"

namespace {

constexpr const char* kUsage = "[-image#] [Bioradfile]";

constexpr size_t kHeader = 76;
constexpr int kBioradId = 12345;

unsigned little16(const unsigned char* at) {
    return at[0] | (at[1] << 8u);
}

// Reads and drops n bytes; fails the run when the input ends first.
void skip_bytes(FILE* f, uint64_t n) {
    std::vector<unsigned char> chunk(static_cast<size_t>(std::min<uint64_t>(n, 65536)));
    while (n > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(n, chunk.size()));
        if (std::fread(chunk.data(), 1, want, f) != want) pm_error("EOF / read error");
        n -= want;
    }
}

}  // namespace

int main(int argc, char** argv) {
    pgm_init(&argc, argv);

    int image = -1;
    int argn = 1;
    while (argn < argc && argv[argn][0] == '-' && argv[argn][1] != '\0') {
        if (!std::isdigit(static_cast<unsigned char>(argv[argn][1]))) pm_usage(kUsage);
        image = pm_leading_int(argv[argn] + 1);  // as atoi reads it; past INT_MAX, INT_MAX
        ++argn;
    }
    if (argc - argn > 1) pm_usage(kUsage);
    pm_file input = pm_openr(argn < argc ? argv[argn] : "-");

    std::array<unsigned char, kHeader> header;
    if (std::fread(header.data(), 1, kHeader, input.get()) != kHeader) pm_error("EOF / read error");
    const unsigned cols = little16(&header[0]);
    const unsigned rows = little16(&header[2]);
    const unsigned images = little16(&header[4]);
    const unsigned byte_format = little16(&header[14]);
    const unsigned id = little16(&header[54]);

    if (id != kBioradId) pm_error("Not a Biorad file");
    if (cols == 0) pm_error("Strange image size, cols = %u", cols);
    if (rows == 0) pm_error("Strange image size, rows = %u", rows);
    if (images == 0) pm_error("Number of images in file is %u", images);
    // Word images (byte-format flag 0) hold 16-bit little-endian samples.
    const bool words = byte_format == 0;

    pm_message("Image size: %u cols, %u rows", cols, rows);
    pm_message("%s", words ? "Word image (16 bits)" : "Byte image (8 bits)");
    const char* plural = images > 1 ? "s" : "";
    if (image < 0) {
        pm_message("Input contains %u image%s", images, plural);
        return 0;
    }
    if (static_cast<unsigned>(image) >= images)
        pm_error("Cannot extract image %d, input contains only %u image%s", image, images, plural);

    // The header fields are 16 bits wide, so these products fit 64 bits.
    const uint64_t image_bytes = uint64_t{cols} * rows * (words ? 2 : 1);
    skip_bytes(input.get(), image_bytes * static_cast<unsigned>(image));

    const gray maxval = words ? 65535 : 255;
    pgm_writepgminit(stdout, static_cast<int>(cols), static_cast<int>(rows), maxval, false);
    std::vector<gray> row = pm_allocrow<gray>(static_cast<int>(cols));
    std::vector<unsigned char> bytes(row.size() * (words ? 2 : 1));
    for (unsigned r = 0; r < rows; ++r) {
        if (std::fread(bytes.data(), 1, bytes.size(), input.get()) != bytes.size())
            pm_error("EOF / read error");
        if (!words) {
            pgm_writepgmrow_bytes(stdout, bytes, static_cast<int>(cols), maxval);
            continue;
        }
        for (size_t x = 0; x < row.size(); ++x) row[x] = static_cast<gray>(little16(&bytes[2 * x]));
        pgm_writepgmrow(stdout, row, static_cast<int>(cols), maxval, false);
    }
    pm_close(input);
    pm_close(stdout);
    return 0;
}
