// Scatters the pixels of a PPM pixmap for a frosted-glass look: each pixel in
// turn trades places with a random pixel of a small square window around it,
// whose size the amount sets. Holds the whole image; runs differ by the clock.
#include <climits>
#include <cstdlib>
#include <ctime>

#include "jitter_random.h"
#include "ppm.h"

namespace {

constexpr const char* kUsage =
    "amount [ppmfile]\n        amount: # of pixels to displace a pixel by at most\n";

// The amount, read like "%d": leading space and a sign allowed, text after
// the number ignored.
int parse_amount(const char* text) {
    char* end = nullptr;
    const long amount = std::strtol(text, &end, 10);
    if (end == text || amount > INT_MAX) pm_usage(kUsage);
    if (amount < 0) pm_error("amount should be a positive number");
    return static_cast<int>(amount);
}

}  // namespace

int main(int argc, char** argv) {
    ppm_init(&argc, argv);
    if (argc == 1) pm_usage(kUsage);

    const int amount = parse_amount(argv[1]);
    pm_file in = pm_openr(argc > 2 ? argv[2] : "-");
    if (argc > 3) pm_usage(kUsage);

    int cols = 0, rows = 0;
    pixval maxval = 0;
    const pm_array<pixel> source = ppm_readppm(in.get(), &cols, &rows, &maxval);
    pm_array<pixel> dest = pm_allocarray<pixel>(cols, rows);

    // Offsets run from -(span / 2) to span - 1 - span / 2 on each axis; two
    // draws a pixel from random()'s sequence seeded with the clock, column
    // offset first.
    const uint32_t span = static_cast<uint32_t>(amount) + 1;
    const long long back = span / 2;
    const jitter::fixed_modulus modulo(span);
    jitter::random_stream random(static_cast<unsigned>(std::time(nullptr)));
    for (int y = 0; y < rows; ++y) {
        const pixel* from = source[static_cast<size_t>(y)].data();
        pixel* to = dest[static_cast<size_t>(y)].data();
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

    ppm_writeppm(stdout, dest, cols, rows, maxval, false);
    pm_close(in);
    pm_close(stdout);
    return 0;
}
