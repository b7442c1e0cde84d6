// Convolves a portable map with a kernel read from a PGM file. A kernel cell
// of gray value v under maxval M weighs 2v/M - 1; the centre cell is column
// (width-1)/2 and row (height-1)/2, rounded down. Each output sample is the
// weighted sum of the samples under the kernel (divided by the sum of the
// weights with -normalize), rounded to the nearest whole value (halves up)
// and clamped to 0..maxval. Beyond the image edges the nearest edge pixel is
// repeated, so the output has the input's size. Each colour component of a
// pixmap is convolved on its own; a bitmap is taken as a graymap of maxval
// 255 and comes out as one. Output is raw PGM or PPM; the image streams
// through with as many rows held as the kernel is high.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "pnm.h"

namespace {

constexpr const char* usage =
    "[-normalize] kernelfile [pnmfile]\n"
    "  kernelfile: a PGM; a cell of gray value v under maxval M weighs 2v/M - 1,\n"
    "  the centre cell is column (width-1)/2 and row (height-1)/2, rounded down.\n"
    "  Each output sample is the weighted sum, rounded and clamped to 0..maxval;\n"
    "  -normalize divides it by the sum of the weights.\n"
    "  Beyond the image edges the nearest edge pixel is repeated.";

// One non-zero kernel cell: its row and column and its weight times the
// kernel's maxval (2v - M), so sums stay exact integers.
struct Tap {
    int row;
    size_t column;
    int weight;
};

struct Kernel {
    int cols = 0, rows = 0;
    int maxval = 1;
    std::vector<Tap> taps;
};

Kernel read_kernel(const char* name) {
    pm_file f = pm_openr(name);
    Kernel k;
    gray maxval = 0;
    const pm_array<gray> cells = pgm_readpgm(f.get(), &k.cols, &k.rows, &maxval);
    pm_close(f);
    if (k.cols == 0 || k.rows == 0) pm_error("the kernel is empty (%d x %d)", k.cols, k.rows);
    k.maxval = maxval;
    for (int j = 0; j < k.rows; ++j) {
        for (int i = 0; i < k.cols; ++i) {
            const int w = 2 * cells[static_cast<size_t>(j)][static_cast<size_t>(i)] - k.maxval;
            if (w != 0) k.taps.push_back({j, static_cast<size_t>(i), w});
        }
    }
    return k;
}

// The input rows that the kernel covers, each held with the edge pixels
// repeated on both sides, in a ring of as many rows as the kernel is high.
class Window {
public:
    Window(FILE* in, const Kernel& k, int cols, int rows, xelval maxval, int format, int depth)
        : in_(in),
          cols_(cols),
          rows_(rows),
          maxval_(maxval),
          format_(format),
          depth_(depth),
          left_(static_cast<size_t>((k.cols - 1) / 2)),
          right_(static_cast<size_t>(k.cols) - 1 - left_),
          ring_(static_cast<size_t>(std::min(k.rows, std::max(rows, 1)))) {
        const size_t width = static_cast<size_t>(cols) + left_ + right_;
        if (width > pm_max_row_bytes / static_cast<size_t>(depth))
            pm_error("image of %d columns is too wide for a kernel of %d columns", cols, k.cols);
        padded_ = width * static_cast<size_t>(depth);
    }

    // Reads input rows until row `last` is held.
    void read_through(int last) {
        for (; read_ <= last; ++read_) {
            pnm_readpnmrow(in_, xels_, cols_, maxval_, format_);
            std::vector<gray>& row = slot(read_);
            row.resize(padded_);
            const size_t d = static_cast<size_t>(depth_);
            gray* p = row.data() + left_ * d;
            const bool bitmap = PNM_FORMAT_TYPE(format_) == PBM_TYPE;
            for (const xel& x : xels_) {
                if (d == 3) {
                    *p++ = x.r;
                    *p++ = x.g;
                    *p++ = x.b;
                } else {
                    *p++ = bitmap ? static_cast<gray>(PNM_GET1(x) * PGM_MAXMAXVAL) : PNM_GET1(x);
                }
            }
            if (cols_ > 0) {
                const gray* first = row.data() + left_ * d;
                const gray* last_px = row.data() + (left_ + static_cast<size_t>(cols_) - 1) * d;
                for (size_t i = 0; i < left_; ++i) std::copy(first, first + d, row.data() + i * d);
                for (size_t i = 0; i < right_; ++i)
                    std::copy(last_px, last_px + d,
                              row.data() + (left_ + static_cast<size_t>(cols_) + i) * d);
            }
        }
    }

    // The held input row at `r`, clamped to the image.
    const std::vector<gray>& row(int r) { return slot(std::clamp(r, 0, rows_ - 1)); }

    size_t padded() const { return padded_; }

private:
    std::vector<gray>& slot(int r) { return ring_[static_cast<size_t>(r) % ring_.size()]; }

    FILE* in_;
    int cols_, rows_;
    xelval maxval_;
    int format_, depth_;
    size_t left_, right_, padded_ = 0;
    std::vector<xel> xels_;
    std::vector<std::vector<gray>> ring_;
    int read_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    pnm_init(&argc, argv);
    bool normalize = false;
    int argn = 1;
    while (argn < argc && argv[argn][0] == '-' && argv[argn][1] != '\0') {
        if (pm_keymatch(argv[argn], "-normalize", 2))
            normalize = true;
        else
            pm_usage(usage);
        ++argn;
    }
    if (argc - argn < 1 || argc - argn > 2) pm_usage(usage);

    const Kernel k = read_kernel(argv[argn]);
    // Sums are kept as whole multiples of 1/M; normalised, the divisor is the
    // sum of the weights in the same units instead.
    int64_t m = k.maxval;
    if (normalize) {
        m = 0;
        for (const Tap& t : k.taps) m += t.weight;
        if (m <= 0)
            pm_error("the kernel's weights do not sum to a positive value, so it cannot be normalized");
    }
    pm_file in = pm_openr(argn + 1 < argc ? argv[argn + 1] : "-");

    int cols = 0, rows = 0, format = 0;
    xelval maxval = 0;
    pnm_readpnminit(in.get(), &cols, &rows, &maxval, &format);
    const bool colour = PNM_FORMAT_TYPE(format) == PPM_TYPE;
    const int depth = colour ? 3 : 1;
    const xelval outmax = PNM_FORMAT_TYPE(format) == PBM_TYPE ? PGM_MAXMAXVAL : maxval;
    const int outformat = colour ? RPPM_FORMAT : RPGM_FORMAT;
    Window window(in.get(), k, cols, rows, maxval, format, depth);
    pnm_writepnminit(stdout, cols, rows, outmax, outformat, false);
    const int above = (k.rows - 1) / 2, below = k.rows - 1 - above;
    const size_t samples = static_cast<size_t>(cols) * static_cast<size_t>(depth);
    std::vector<gray> out;
    std::vector<pixel> pixels;
    std::vector<const gray*> sources(k.taps.size());
    constexpr size_t chunk = 4096;
    std::array<int64_t, chunk> sums{};

    for (int y = 0; y < rows; ++y) {
        window.read_through(std::min(rows - 1, y + below));
        if (out.empty()) out.resize(samples);
        for (size_t t = 0; t < k.taps.size(); ++t)
            sources[t] = window.row(y - above + k.taps[t].row).data() + k.taps[t].column * depth;
        for (size_t s0 = 0; s0 < samples; s0 += chunk) {
            const size_t len = std::min(chunk, samples - s0);
            std::fill_n(sums.begin(), len, 0);
            for (size_t t = 0; t < k.taps.size(); ++t) {
                const gray* src = sources[t] + s0;
                const int64_t w = k.taps[t].weight;
                for (size_t i = 0; i < len; ++i) sums[i] += w * src[i];
            }
            for (size_t i = 0; i < len; ++i) {
                // Round sum / m to the nearest whole value, halves up.
                const int64_t v = sums[i] <= 0 ? 0 : (2 * sums[i] + m) / (2 * m);
                out[s0 + i] = static_cast<gray>(std::min<int64_t>(v, outmax));
            }
        }
        if (colour) {
            pixels.resize(static_cast<size_t>(cols));
            for (size_t x = 0; x < pixels.size(); ++x)
                pixels[x] = pixel{out[3 * x], out[3 * x + 1], out[3 * x + 2]};
            ppm_writeppmrow(stdout, pixels, cols, outmax, false);
        } else {
            pgm_writepgmrow(stdout, out, cols, outmax, false);
        }
    }
    pm_close(in);
    pm_close(stdout);
    return 0;
}
