// Scatters the pixels of a PPM pixmap for a frosted-glass look: each pixel in
// turn trades places with a random pixel of a small square window around it,
// whose size the amount sets. Holds the whole image (three bytes a pixel
// when maxval is at most 255); runs differ by the clock.
#include <cstring>
#include <ctime>
#include <span>
#include <vector>

#include "jitter_random.h"
#include "numparse.h"
#include "ppm.h"

namespace {

constexpr const char* kUsage =
    "amount [ppmfile]\n        amount: # of pixels to displace a pixel by at most\n";

// The amount, read like "%d": leading space and a sign allowed, text after
// the number ignored. Any negative number, however large, is refused as
// negative; a positive one too large for an int is no amount.
int parse_amount(const char* text) {
    const pm_decimal<int> amount = pm_scan_decimal<int>(text);
    if (amount.length == 0) pm_usage(kUsage);
    if (amount.value < 0) pm_error("amount should be a positive number");
    if (!amount.fits) pm_usage(kUsage);
    return amount.value;
}

// A pixel of an 8-bit image as it is held: its three bytes as they are in
// the file, so the two images take half the memory of 16-bit samples.
struct byte_pixel {
    unsigned char r, g, b;
};
static_assert(sizeof(byte_pixel) == 3);

// A row of the image read into `held`, and written from it.
void read_row(FILE* in, std::vector<byte_pixel>& held, int cols, pixval maxval, int format) {
    static std::vector<unsigned char> bytes;
    ppm_readppmrow_bytes(in, bytes, cols, maxval, format);
    held.resize(static_cast<size_t>(cols));
    if (!held.empty()) std::memcpy(held.data(), bytes.data(), held.size() * sizeof(byte_pixel));
}
void read_row(FILE* in, std::vector<pixel>& held, int cols, pixval maxval, int format) {
    ppm_readppmrow(in, held, cols, maxval, format);
}
void write_row(const std::vector<byte_pixel>& held, int cols, pixval maxval) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(held.data());
    ppm_writeppmrow_bytes(stdout, std::span<const unsigned char>(bytes, held.size() * sizeof(byte_pixel)),
                          cols, maxval);
}
void write_row(const std::vector<pixel>& held, int cols, pixval maxval) {
    ppm_writeppmrow(stdout, held, cols, maxval, false);
}

// Reads the rest of the image, scatters it and writes it. The image is held
// whole, as rows of `Held` pixels added as they arrive; the scattered copy
// is made once the input is all there.
template <class Held>
void scatter(FILE* in, int cols, int rows, pixval maxval, int format, int amount) {
    std::vector<std::vector<Held>> source;
    for (int y = 0; y < rows; ++y) read_row(in, source.emplace_back(), cols, maxval, format);
    // Every pixel of the copy is written below; starting from the source
    // makes it in block copies.
    std::vector<std::vector<Held>> dest = source;

    // Offsets run from -(span / 2) to span - 1 - span / 2 on each axis; two
    // draws a pixel from random()'s sequence seeded with the clock, column
    // offset first.
    const uint32_t span = static_cast<uint32_t>(amount) + 1;
    const long long back = span / 2;
    const jitter::fixed_modulus modulo(span);
    jitter::random_stream random(static_cast<unsigned>(std::time(nullptr)));
    for (int y = 0; y < rows; ++y) {
        const Held* from = source[static_cast<size_t>(y)].data();
        Held* to = dest[static_cast<size_t>(y)].data();
        for (int x = 0; x < cols; ++x) {
            const long long tx = x + (modulo(random.next()) - back);
            const long long ty = y + (modulo(random.next()) - back);
            if (tx >= 0 && tx < cols && ty >= 0 && ty < rows) {
                dest[static_cast<size_t>(ty)][static_cast<size_t>(tx)] = from[x];
                to[x] = source[static_cast<size_t>(ty)][static_cast<size_t>(tx)];
            } else {
                to[x] = from[x];
            }
        }
    }

    ppm_writeppminit(stdout, cols, rows, maxval, false);
    for (const auto& held : dest) write_row(held, cols, maxval);
}

}  // namespace

int main(int argc, char** argv) {
    ppm_init(&argc, argv);
    if (argc == 1) pm_usage(kUsage);

    const int amount = parse_amount(argv[1]);
    pm_file in = pm_openr(argc > 2 ? argv[2] : "-");
    if (argc > 3) pm_usage(kUsage);

    int cols = 0, rows = 0, format = 0;
    pixval maxval = 0;
    ppm_readppminit(in.get(), &cols, &rows, &maxval, &format);
    if (maxval <= PM_MAX_BYTE_MAXVAL)
        scatter<byte_pixel>(in.get(), cols, rows, maxval, format, amount);
    else
        scatter<pixel>(in.get(), cols, rows, maxval, format, amount);
    pm_close(in);
    pm_close(stdout);
    return 0;
}
