// Benchmark helper: the peak signal-to-noise ratio of a pixmap against a
// reference of the same size and maxval, in decibels, over every sample;
// with a block size, of the means of the whole blocks of that many pixels
// square (what the eye sees of a dithered image from afar).
// Usage: psnr reference.ppm image.ppm [block]
#include <cmath>
#include <cstdio>

#include "numparse.h"
#include "ppm.h"

namespace {

constexpr const char* kUsage = "reference.ppm image.ppm [block]";

struct image {
    pm_array<pixel> pixels;
    int cols = 0, rows = 0;
    pixval maxval = 0;
};

image read(const char* name) {
    pm_file in = pm_openr(name);
    image img;
    img.pixels = ppm_readppm(in.get(), &img.cols, &img.rows, &img.maxval);
    pm_close(in);
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    ppm_init(&argc, argv);
    if (argc < 3 || argc > 4) pm_usage(kUsage);
    const std::optional<int> block = argc == 4 ? pm_parse_int<int>(argv[3], 1, 1 << 16) : 1;
    if (!block) pm_usage(kUsage);
    const image a = read(argv[1]), b = read(argv[2]);
    if (a.cols != b.cols || a.rows != b.rows || a.maxval != b.maxval)
        pm_error("the images differ in size or maxval");
    const int n = *block;
    double sum = 0;
    long long count = 0;
    for (int y = 0; y + n <= a.rows; y += n) {
        for (int x = 0; x + n <= a.cols; x += n) {
            double d[3] = {0, 0, 0};
            for (int j = y; j < y + n; ++j) {
                for (int i = x; i < x + n; ++i) {
                    const pixel& p = a.pixels[static_cast<size_t>(j)][static_cast<size_t>(i)];
                    const pixel& q = b.pixels[static_cast<size_t>(j)][static_cast<size_t>(i)];
                    d[0] += static_cast<double>(p.r) - q.r;
                    d[1] += static_cast<double>(p.g) - q.g;
                    d[2] += static_cast<double>(p.b) - q.b;
                }
            }
            for (double e : d) sum += (e / (n * n)) * (e / (n * n));
            count += 3;
        }
    }
    if (count == 0) pm_error("the images have no whole block");
    const double mse = sum / static_cast<double>(count);
    if (mse == 0)
        std::printf("inf\n");
    else
        std::printf("%.3f\n", 10 * std::log10(static_cast<double>(a.maxval) * a.maxval / mse));
    pm_close(stdout);
    return 0;
}
