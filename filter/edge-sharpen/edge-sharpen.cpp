// Sharpens a PGM graymap by unsharp masking: every inner pixel is pushed away
// from the mean of its 3x3 neighbourhood by a strength N from 1 to 9, while
// the outermost rows and columns are copied. Streams with three rows held.
#include <array>
#include <cstdlib>
#include <vector>

#include "pgm.h"

namespace {

constexpr const char* usage = "[-N] [pgmfile]  ( 1 <= N <= 9, default = 9 )";

constexpr int max_sum = 9 * PGM_MAXMAXVAL;

// The enhanced value of every (centre, 3x3 sum) pair for one strength.
class Enhancer {
public:
    Enhancer(int strength, gray maxval) : table_(static_cast<size_t>(PGM_MAXMAXVAL + 1) * (max_sum + 1)) {
        // phi and its complement are single-precision values; the formula is
        // evaluated in extended precision, in this order, on top of them.
        const float phi = static_cast<float>(static_cast<long double>(strength) / 10);
        const float complement = static_cast<float>(1.0L - phi);
        for (int sum = 0; sum <= max_sum; ++sum) {
            const long double mean_part = static_cast<long double>(phi) * sum / 9;
            for (int centre = 0; centre <= PGM_MAXMAXVAL; ++centre) {
                const long double v = (centre - mean_part) / complement + 0.5L;
                long value = static_cast<long>(v);
                if (value < 0) value = 0;
                if (value > maxval) value = maxval;
                table_[static_cast<size_t>(centre) * (max_sum + 1) + sum] = static_cast<gray>(value);
            }
        }
    }

    gray operator()(gray centre, int sum) const {
        return table_[static_cast<size_t>(centre) * (max_sum + 1) + sum];
    }

private:
    std::vector<gray> table_;
};

// The strength from "-N": read like "%d", so text after the number is ignored.
int parse_strength(const char* text) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end == text || n < 1 || n > 9) pm_usage(usage);
    return static_cast<int>(n);
}

void enhance_row(const Enhancer& enhance, const std::vector<gray>& above, const std::vector<gray>& current,
                 const std::vector<gray>& below, std::vector<gray>& out, int cols) {
    out = current;
    if (cols < 3) return;
    auto column = [&](int x) { return above[x] + current[x] + below[x]; };
    int left = column(0), middle = column(1);
    for (int x = 1; x < cols - 1; ++x) {
        const int right = column(x + 1);
        out[x] = enhance(current[x], left + middle + right);
        left = middle;
        middle = right;
    }
}

}  // namespace

int main(int argc, char** argv) {
    pgm_init(&argc, argv);

    int strength = 9;
    int argn = 1;
    if (argn < argc && argv[argn][0] == '-' && argv[argn][1] != '\0')
        strength = parse_strength(argv[argn++] + 1);
    pm_file in = pm_openr(argn < argc ? argv[argn++] : "-");
    if (argn != argc) pm_usage(usage);

    pgm_pbmmaxval = 255;
    int cols = 0, rows = 0, format = 0;
    gray maxval = 0;
    pgm_readpgminit(in.get(), &cols, &rows, &maxval, &format);
    pgm_writepgminit(stdout, cols, rows, maxval, false);

    // Rows too short to have an inner pixel, or too few of them, pass as they are.
    if (rows == 0) {
        pm_close(in);
    } else {
        const Enhancer enhance(strength, maxval);
        std::vector<gray> above, current = pm_allocrow<gray>(cols), below, out;
        pgm_readpgmrow(in.get(), current, cols, maxval, format);
        pgm_writepgmrow(stdout, current, cols, maxval, false);
        if (rows > 1) {
            below = pm_allocrow<gray>(cols);
            pgm_readpgmrow(in.get(), below, cols, maxval, format);
            above = pm_allocrow<gray>(cols);
            out = pm_allocrow<gray>(cols);
        }
        for (int y = 1; y < rows - 1; ++y) {
            std::swap(above, current);
            std::swap(current, below);
            pgm_readpgmrow(in.get(), below, cols, maxval, format);
            enhance_row(enhance, above, current, below, out, cols);
            pgm_writepgmrow(stdout, out, cols, maxval, false);
        }
        pm_close(in);
        if (rows > 1) pgm_writepgmrow(stdout, below, cols, maxval, false);
    }
    pm_close(stdout);
    return 0;
}
