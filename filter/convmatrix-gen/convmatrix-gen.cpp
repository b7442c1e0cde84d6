// Writes a blurring convolution kernel as a plain PGM on standard output: a
// cell at distance d from the centre weighs 1 / (f d + 1) for the fall-off f,
// scaled so the largest weight is 1, and a weight w is stored as the gray
// value 255 (w + 1) / 2 over maxval 255. Reads no image.
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "numparse.h"
#include "pgm.h"

namespace {

// Kernels are written at 8 bits, whatever the images they will filter.
constexpr int kKernelMaxval = 255;

constexpr const char* kUsage = "[-weight f] width [height]";

// Infinite and not-a-number sizes ("%lf" reads both) give no kernel.
void check_finite(double size, const char* axis, const char* text) {
    if (!std::isfinite(size)) pm_error("kernel %s size is not a finite number, (%s)", axis, text);
}

// The kernel's cells. The evaluation is in extended precision; the
// denominator, each cell and the maximum are rounded to doubles, as the
// printed values depend on exactly where that happens.
class Kernel {
public:
    Kernel(double width, double height, double falloff)
        : falloff_(falloff),
          xc_((static_cast<long double>(width) - 1) * 0.5L),
          yc_((static_cast<long double>(height) - 1) * 0.5L) {
        cols_ = count(width, "x");
        rows_ = count(height, "y");
    }

    int cols() const { return cols_; }
    int rows() const { return rows_; }

    // The cell at row j, column k; refuses a fall-off that makes a weight
    // infinite or not positive.
    double cell(int j, int k) const {
        const long double dy = j - yc_, dx = k - xc_;
        const long double d = std::sqrt(dy * dy + dx * dx);
        const double den = static_cast<double>(falloff_ * d + 1);
        if (!(den > 0) || !std::isfinite(den))
            pm_error("fall-off %g gives a cell at distance %Lg a weight that is not positive and finite",
                     falloff_, d);
        return static_cast<double>(1 / static_cast<long double>(den));
    }

private:
    // Sizes go up to the next whole count, fractions under 0.001 dropped.
    static int count(double size, const char* axis) {
        const long double n = static_cast<long double>(size) + 0.999;
        if (n >= static_cast<long double>(std::numeric_limits<int>::max()) + 1)
            pm_error("kernel %s size is too large, (%g)", axis, size);
        return static_cast<int>(n);
    }

    double falloff_;
    long double xc_, yc_;
    int cols_ = 0, rows_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    pgm_init(&argc, argv);

    double falloff = 6.0;
    int argn = 1;
    while (argn < argc && argv[argn][0] == '-' && argv[argn][1] != '\0') {
        if (pm_keymatch(argv[argn], "-weight", 2)) {
            const std::optional<double> value = ++argn < argc ? pm_scan_double(argv[argn]) : std::nullopt;
            if (!value) pm_usage(kUsage);
            falloff = *value;
        } else {
            pm_usage(kUsage);
        }
        ++argn;
    }
    if (argn >= argc) pm_usage(kUsage);
    const char* width_text = argv[argn++];
    const char* height_text = argc - argn == 1 ? argv[argn++] : width_text;
    const std::optional<double> width = pm_scan_double(width_text);
    if (!width) pm_error("error reading input kernel x size, (%s)\n", width_text);
    const std::optional<double> height = pm_scan_double(height_text);
    if (!height) pm_error("error reading input kernel y size, (%s)\n", height_text);
    if (argn != argc) pm_usage(kUsage);
    check_finite(*width, "x", width_text);
    check_finite(*height, "y", height_text);
    if (!(*width > 1) || !(*height > 1)) pm_usage(kUsage);
    if (!std::isfinite(falloff)) pm_error("the fall-off must be a finite number, (%g)", falloff);

    const Kernel kernel(*width, *height, falloff);
    // The largest cell first, so no matrix of cells need be held.
    double maximum = 0;
    for (int j = 0; j < kernel.rows(); ++j) {
        for (int k = 0; k < kernel.cols(); ++k) {
            const double q = kernel.cell(j, k);
            if (q > maximum) maximum = q;
        }
    }

    std::printf("P2\n%d %d\n%d\n", kernel.cols(), kernel.rows(), kKernelMaxval);
    for (int j = 0; j < kernel.rows(); ++j) {
        for (int k = 0; k < kernel.cols(); ++k) {
            const long double v = (kernel.cell(j, k) / (static_cast<long double>(maximum) * 2) + 0.5L) * 255;
            std::printf(" %3d", static_cast<int>(v));
        }
        std::printf("\n");
    }
    pm_close(stdout);
    return 0;
}
