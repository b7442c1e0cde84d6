// Sharpens a PGM graymap by unsharp masking: every inner pixel is pushed away
// from the mean of its 3x3 neighbourhood by a strength N from 1 to 9, while
// the outermost rows and columns are copied. Streams with three rows held.
#include <array>
#include <cstdlib>
#include <vector>

#include "pgm.h"

namespace {

constexpr const char* usage = "[-N] [pgmfile]  ( 1 <= N <= 9, default = 9 )";

// The value at which samples stop being bytes: up to it, every result is
// looked up in a table over (centre, 3x3 sum).
constexpr int kByteMax = 255;

// The enhanced value of a centre sample and its 3x3 sum for one strength:
// for 8-bit images from a table of every (centre, sum) pair, for deeper ones
// from a table of the sum's part of the formula, finished per sample with
// the same operations.
class Enhancer {
public:
    Enhancer(int strength, gray maxval)
        // phi and its complement are single-precision values; the formula is
        // evaluated in extended precision, in this order, on top of them.
        : phi_(static_cast<float>(static_cast<long double>(strength) / 10)),
          complement_(static_cast<float>(1.0L - phi_)),
          maxval_(maxval),
          max_sum_(9 * maxval),
          mean_parts_(static_cast<size_t>(max_sum_) + 1) {
        for (int sum = 0; sum <= max_sum_; ++sum)
            mean_parts_[static_cast<size_t>(sum)] = static_cast<long double>(phi_) * sum / 9;
        if (maxval > kByteMax) return;
        table_.resize(static_cast<size_t>(maxval + 1) * static_cast<size_t>(max_sum_ + 1));
        for (int sum = 0; sum <= max_sum_; ++sum)
            for (int centre = 0; centre <= maxval; ++centre)
                table_[static_cast<size_t>(centre) * static_cast<size_t>(max_sum_ + 1) +
                       static_cast<size_t>(sum)] = compute(static_cast<gray>(centre), sum);
    }

    gray operator()(gray centre, int sum) const {
        if (table_.empty()) return compute(centre, sum);
        return table_[static_cast<size_t>(centre) * static_cast<size_t>(max_sum_ + 1) +
                      static_cast<size_t>(sum)];
    }

private:
    gray compute(gray centre, int sum) const {
        const long double v = (centre - mean_parts_[static_cast<size_t>(sum)]) / complement_ + 0.5L;
        long value = static_cast<long>(v);
        if (value < 0) value = 0;
        if (value > maxval_) value = maxval_;
        return static_cast<gray>(value);
    }

    float phi_, complement_;
    int maxval_, max_sum_;
    std::vector<long double> mean_parts_;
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
