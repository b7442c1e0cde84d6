// Replaces colours in a PPM pixmap: the command line gives pairs of old and
// new colours, and each pixel equal to an old colour takes the new colour of
// the first pair that names it. Other pixels pass unchanged; streams by row.
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "ppm.h"

namespace {

constexpr const char* kUsage = "<oldcolor> <newcolor> [...] [ppmfile]";
constexpr int kMaxPairs = 256;

struct Pair {
    pixel from, to;
    const char* from_text;
    const char* to_text;
};

uint64_t key(const pixel& p) {
    return (uint64_t{p.r} << 32) | (uint64_t{p.g} << 16) | p.b;
}

// The replacement of each old colour, the first pair naming it winning.
class Replacer {
public:
    explicit Replacer(const std::vector<Pair>& pairs) : pairs_(pairs) {
        if (pairs.size() <= kLinearLimit) return;
        for (const Pair& p : pairs) map_.emplace(key(p.from), p.to);
    }

    void apply(std::vector<pixel>& row) const {
        if (pairs_.empty()) return;
        for (pixel& px : row)
            if (const pixel* to = replacement(px)) px = *to;
    }

    // A row of an 8-bit image as its bytes, three a pixel.
    void apply(std::span<unsigned char> row) const {
        if (pairs_.empty()) return;
        for (size_t i = 0; i + 3 <= row.size(); i += 3) {
            if (const pixel* to = replacement(pixel{row[i], row[i + 1], row[i + 2]})) {
                row[i] = static_cast<unsigned char>(to->r);
                row[i + 1] = static_cast<unsigned char>(to->g);
                row[i + 2] = static_cast<unsigned char>(to->b);
            }
        }
    }

private:
    // The new colour of an old one, or null.
    const pixel* replacement(const pixel& px) const {
        if (map_.empty()) {
            for (const Pair& p : pairs_)
                if (px == p.from) return &p.to;
            return nullptr;
        }
        auto it = map_.find(key(px));
        return it == map_.end() ? nullptr : &it->second;
    }

    static constexpr size_t kLinearLimit = 8;
    const std::vector<Pair>& pairs_;
    std::unordered_map<uint64_t, pixel> map_;
};

}  // namespace

int main(int argc, char** argv) {
    ppm_init(&argc, argv);
    if (argc == 1) pm_usage(kUsage);

    // Colours are parsed for maxval 255 and compared as raw sample values;
    // an image deeper than 8 bits has them parsed again at its own maxval.
    std::vector<Pair> pairs;
    int argn = 1;
    while (argc - argn >= 2 && static_cast<int>(pairs.size()) < kMaxPairs) {
        const pixel from = ppm_parsecolor(argv[argn], 255);
        const pixel to = ppm_parsecolor(argv[argn + 1], 255);
        pairs.push_back(Pair{from, to, argv[argn], argv[argn + 1]});
        argn += 2;
    }
    pm_file in = pm_openr(argc - argn == 1 ? argv[argn] : "-");

    int cols = 0, rows = 0, format = 0;
    pixval maxval = 0;
    ppm_readppminit(in.get(), &cols, &rows, &maxval, &format);
    if (maxval > 255) {
        for (Pair& p : pairs) {
            p.from = ppm_parsecolor(p.from_text, maxval);
            p.to = ppm_parsecolor(p.to_text, maxval);
        }
    }
    // A new colour beyond the image's maxval would make an invalid pixmap.
    for (const Pair& p : pairs) {
        if (p.to.r > maxval || p.to.g > maxval || p.to.b > maxval)
            pm_error("new color \"%s\" (%d,%d,%d) has a component above the image's maxval %d", p.to_text,
                     p.to.r, p.to.g, p.to.b, maxval);
    }
    ppm_writeppminit(stdout, cols, rows, maxval, false);

    const Replacer replacer(pairs);
    // An 8-bit image is moved as its bytes (the colours to replace are at
    // most 255 then, and the new ones at most maxval). The rows are sized
    // by the library as their data arrives.
    if (maxval <= 255) {
        std::vector<unsigned char> bytes;
        for (int y = 0; y < rows; ++y) {
            ppm_readppmrow_bytes(in.get(), bytes, cols, maxval, format);
            replacer.apply(std::span<unsigned char>(bytes));
            ppm_writeppmrow_bytes(stdout, bytes, cols, maxval);
        }
    } else {
        std::vector<pixel> row;
        for (int y = 0; y < rows; ++y) {
            ppm_readppmrow(in.get(), row, cols, maxval, format);
            replacer.apply(row);
            ppm_writeppmrow(stdout, row, cols, maxval, false);
        }
    }

    pm_close(in);
    pm_close(stdout);
    return 0;
}
