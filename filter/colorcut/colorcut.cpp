// Reduces a pixmap to at most a given number of colours, or maps it onto the
// colours of a map image, nearest colour or Floyd-Steinberg dithered. The
// colours are chosen on a histogram of 7 bits a channel (exact sums and
// counts a cell): a median cut that splits the box of largest squared error
// where the two halves' error is least, then k-means on the cells, weighted
// by their counts, until no cell changes colour. Each pixel takes the
// palette colour nearest to it, found through a table of the histogram's
// cells that holds the one colour nearest to a whole cell where one is, or
// the few that can be. Holds the whole image (8-bit images as bytes, three
// a pixel): it is read twice.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <queue>
#include <span>
#include <string>
#include <vector>

#include "numparse.h"
#include "ppm.h"

namespace {

constexpr const char* kUsage = "[-dither] {ncolors | -map mapfile} [ppmfile]";
constexpr int kMaxColors = 65536;
// Above this many colours the median cut's colours are used as they are:
// the k-means search keeps a list of every colour's neighbours.
constexpr size_t kRefineMaxColors = 1024;
// The k-means passes end when no colour moves by this much of an 8-bit
// sample step, or after the most passes.
constexpr double kSettled = 0.5;
constexpr int kMaxPasses = 200;

// ---- the histogram's grid ------------------------------------------------------

// The grid of 128 cells a channel over the samples 0..maxval: sample v lies
// in cell v * 128 / (maxval + 1), which spans the samples lo(c) .. lo(c+1)-1
// (at most two below maxval 256, none for some cells below maxval 127).
constexpr int kCellBits = 7;
constexpr int kSide = 1 << kCellBits;
constexpr size_t kCells = size_t{1} << (3 * kCellBits);

class grid {
public:
    explicit grid(pixval maxval) : maxval_(maxval), coord_(size_t{maxval} + 1), offset_(size_t{maxval} + 1) {
        const uint32_t span = uint32_t{maxval} + 1;
        for (int c = 0; c <= kSide; ++c)
            lo_[static_cast<size_t>(c)] =
                static_cast<uint32_t>((uint64_t{span} * static_cast<unsigned>(c) + kSide - 1) / kSide);
        for (auto& k : key_) k.resize(span);
        for (uint32_t v = 0; v < span; ++v) {
            coord_[v] = static_cast<uint8_t>(v * kSide / span);
            offset_[v] = static_cast<uint16_t>(v - lo_[coord_[v]]);
            for (int a = 0; a < 3; ++a) key_[static_cast<size_t>(a)][v] = spread(coord_[v]) << (2 - a);
        }
    }
    pixval maxval() const { return maxval_; }
    unsigned coord(pixval v) const { return coord_[v]; }
    // v - lo(coord(v)): which of a cell's samples v is.
    unsigned offset(pixval v) const { return offset_[v]; }
    uint32_t lo(unsigned c) const { return lo_[c]; }
    uint32_t hi(unsigned c) const { return lo_[c + 1] - 1; }
    // The cell's index: the bits of its three coordinates interleaved, so
    // that cells of near colours lie near each other in the tables.
    size_t cell(const pixel& p) const { return key_[0][p.r] | key_[1][p.g] | key_[2][p.b]; }
    // Whether a cell holds at most two samples a channel (maxval below 256).
    bool narrow() const { return maxval_ <= PM_MAX_BYTE_MAXVAL; }

private:
    pixval maxval_;
    std::vector<uint8_t> coord_;
    std::vector<uint16_t> offset_;
    std::array<std::vector<uint32_t>, 3> key_;
    std::array<uint32_t, kSide + 1> lo_{};

    static uint32_t spread(unsigned c) {
        uint32_t bits = 0;
        for (int i = 0; i < kCellBits; ++i) bits |= ((c >> i) & 1u) << (3 * i);
        return bits;
    }
};

// ---- the image's rows -------------------------------------------------------------

// Rows of bytes, three a pixel, for images of maxval up to 255; rows of
// pixels for deeper ones.
using byte_row = std::vector<unsigned char>;
using pixel_row = std::vector<pixel>;

pixel pixel_at(const byte_row& row, size_t x) {
    const unsigned char* s = &row[3 * x];
    return pixel{s[0], s[1], s[2]};
}

pixel pixel_at(const pixel_row& row, size_t x) {
    return row[x];
}

void set_pixel(byte_row& row, size_t x, const pixel& p) {
    unsigned char* s = &row[3 * x];
    s[0] = static_cast<unsigned char>(p.r);
    s[1] = static_cast<unsigned char>(p.g);
    s[2] = static_cast<unsigned char>(p.b);
}

void set_pixel(pixel_row& row, size_t x, const pixel& p) {
    row[x] = p;
}

void read_row(FILE* f, byte_row& row, int cols, pixval maxval, int format) {
    ppm_readppmrow_bytes(f, row, cols, maxval, format);
}

void read_row(FILE* f, pixel_row& row, int cols, pixval maxval, int format) {
    ppm_readppmrow(f, row, cols, maxval, format);
}

template <class Row>
std::vector<Row> read_rows(FILE* f, int cols, int rows, pixval maxval, int format) {
    std::vector<Row> image;
    for (int r = 0; r < rows; ++r) {
        image.emplace_back();
        read_row(f, image.back(), cols, maxval, format);
    }
    return image;
}

void write_image(const pm_array<unsigned char>& image, int cols, int rows, pixval maxval) {
    ppm_writeppminit(stdout, cols, rows, maxval, false);
    for (const byte_row& row : image) ppm_writeppmrow_bytes(stdout, row, cols, maxval);
}

void write_image(const pm_array<pixel>& image, int cols, int rows, pixval maxval) {
    ppm_writeppm(stdout, image, cols, rows, maxval, false);
}

// Whether the image has at most `colors` colours. 8-bit colours are marked
// in a set of every 24-bit value, counted until there are too many.
bool fits(const pm_array<unsigned char>& image, size_t width, int colors) {
    std::vector<uint64_t> seen(size_t{1} << 18);
    int count = 0;
    for (const byte_row& row : image) {
        for (size_t x = 0; x < width; ++x) {
            const unsigned char* s = &row[3 * x];
            const uint32_t key = uint32_t{s[0]} << 16 | uint32_t{s[1]} << 8 | s[2];
            uint64_t& word = seen[key >> 6];
            const uint64_t bit = uint64_t{1} << (key & 63);
            if (word & bit) continue;
            word |= bit;
            if (++count > colors) return false;
        }
    }
    return true;
}

bool fits(const pm_array<pixel>& image, size_t width, int colors) {
    int found = 0;
    return ppm_computecolorhist(image, static_cast<int>(width), static_cast<int>(image.size()), colors,
                                &found)
        .has_value();
}

// ---- the histogram ----------------------------------------------------------------

// A cell's coordinate on an axis (0 red, 1 green, 2 blue), from its index.
unsigned axis_coord(uint32_t cell, int axis) {
    unsigned c = 0;
    for (int i = 0; i < kCellBits; ++i) c |= ((cell >> (3 * i + 2 - axis)) & 1u) << i;
    return c;
}

// An occupied cell: its pixel count and the exact sums of its samples.
struct cell_point {
    uint32_t cell;
    std::array<uint8_t, 3> coord;
    uint64_t n;
    std::array<uint64_t, 3> sum;
};

// Counts the pixels of every cell with the sums of their offsets within the
// cell (`Count` wide enough for count times the largest offset), and lists
// the occupied cells.
template <class Count, class Row>
std::vector<cell_point> cell_histogram(const std::vector<Row>& image, size_t width, const grid& g) {
    struct counts {
        Count n, r, g, b;
    };
    std::vector<counts> cells(kCells);
    for (const Row& row : image) {
        for (size_t x = 0; x < width; ++x) {
            const pixel p = pixel_at(row, x);
            counts& c = cells[g.cell(p)];
            ++c.n;
            c.r += g.offset(p.r);
            c.g += g.offset(p.g);
            c.b += g.offset(p.b);
        }
    }
    // Counted first, so that the list is made once at its size.
    size_t occupied = 0;
    for (const counts& c : cells) occupied += c.n != 0;
    std::vector<cell_point> points;
    points.reserve(occupied);
    for (uint32_t i = 0; i < kCells; ++i) {
        const counts& c = cells[i];
        if (c.n == 0) continue;
        cell_point pt{i, {}, c.n, {}};
        const Count offsets[3] = {c.r, c.g, c.b};
        for (int a = 0; a < 3; ++a) {
            pt.coord[a] = static_cast<uint8_t>(axis_coord(i, a));
            pt.sum[a] = uint64_t{c.n} * g.lo(pt.coord[a]) + offsets[a];
        }
        points.push_back(pt);
    }
    return points;
}

// ---- median cut -----------------------------------------------------------------

double norm2(const std::array<uint64_t, 3>& s) {
    double q = 0;
    for (uint64_t v : s) q += static_cast<double>(v) * static_cast<double>(v);
    return q;
}

// A box of cells: points[begin, end), their totals and their squared error
// about the box's mean (beyond the error within the cells, which no split
// changes).
struct box {
    size_t begin = 0, end = 0;
    uint64_t n = 0;
    std::array<uint64_t, 3> sum{};
    double sse = 0;
    std::array<unsigned, 3> lo{}, hi{};
    bool splittable() const { return lo != hi; }
};

box make_box(const std::vector<cell_point>& points, size_t begin, size_t end) {
    box b;
    b.begin = begin;
    b.end = end;
    b.lo = {kSide, kSide, kSide};
    double q = 0;
    for (size_t i = begin; i < end; ++i) {
        const cell_point& p = points[i];
        b.n += p.n;
        for (int a = 0; a < 3; ++a) {
            b.sum[a] += p.sum[a];
            const unsigned c = p.coord[a];
            b.lo[a] = std::min(b.lo[a], c);
            b.hi[a] = std::max(b.hi[a], c);
        }
        q += norm2(p.sum) / static_cast<double>(p.n);
    }
    b.sse = q - norm2(b.sum) / static_cast<double>(b.n);
    return b;
}

// Splits a box in two along the axis and at the cell boundary that leave the
// least squared error in the halves, that is the greatest sum of
// |sum|^2 / n over them.
std::pair<box, box> split(std::vector<cell_point>& points, const box& b) {
    int best_axis = -1;
    unsigned best_cut = 0;
    double best_gain = -1;
    struct bin {
        uint64_t n = 0;
        std::array<uint64_t, 3> sum{};
    };
    std::array<bin, kSide> bins;
    for (int a = 0; a < 3; ++a) {
        if (b.lo[a] == b.hi[a]) continue;
        std::fill(bins.begin() + b.lo[a], bins.begin() + b.hi[a] + 1, bin{});
        for (size_t i = b.begin; i < b.end; ++i) {
            bin& into = bins[points[i].coord[a]];
            into.n += points[i].n;
            for (int k = 0; k < 3; ++k) into.sum[k] += points[i].sum[k];
        }
        bin left;
        for (unsigned c = b.lo[a]; c < b.hi[a]; ++c) {
            left.n += bins[c].n;
            for (int k = 0; k < 3; ++k) left.sum[k] += bins[c].sum[k];
            if (left.n == 0) continue;
            std::array<uint64_t, 3> right;
            for (int k = 0; k < 3; ++k) right[k] = b.sum[k] - left.sum[k];
            const double gain = norm2(left.sum) / static_cast<double>(left.n) +
                                norm2(right) / static_cast<double>(b.n - left.n);
            if (gain > best_gain) {
                best_gain = gain;
                best_axis = a;
                best_cut = c;
            }
        }
    }
    const auto middle = std::partition(points.begin() + static_cast<std::ptrdiff_t>(b.begin),
                                       points.begin() + static_cast<std::ptrdiff_t>(b.end),
                                       [&](const cell_point& p) { return p.coord[best_axis] <= best_cut; });
    const size_t at = static_cast<size_t>(middle - points.begin());
    return {make_box(points, b.begin, at), make_box(points, at, b.end)};
}

// Cuts the cells into at most `colors` boxes, the box of largest error first.
std::vector<box> median_cut(std::vector<cell_point>& points, size_t colors) {
    const auto smaller = [](const box& x, const box& y) { return x.sse < y.sse; };
    std::priority_queue<box, std::vector<box>, decltype(smaller)> open(smaller);
    std::vector<box> done;
    open.push(make_box(points, 0, points.size()));
    while (!open.empty() && done.size() + open.size() < colors) {
        const box b = open.top();
        open.pop();
        if (!b.splittable()) {
            done.push_back(b);
            continue;
        }
        auto [first, second] = split(points, b);
        open.push(first);
        open.push(second);
    }
    for (; !open.empty(); open.pop()) done.push_back(open.top());
    return done;
}

// ---- k-means --------------------------------------------------------------------

using point3 = std::array<double, 3>;

double distance2(const point3& x, const point3& y) {
    const double dr = x[0] - y[0], dg = x[1] - y[1], db = x[2] - y[2];
    return dr * dr + dg * dg + db * db;
}

double distance(const point3& x, const point3& y) {
    return std::sqrt(distance2(x, y));
}

// The other centres of a centre, nearest first. Kept from pass to pass and
// sorted again by insertion, as centres move little once the first passes
// are done.
class neighbours {
public:
    void make(const std::vector<double>& between, size_t k, uint32_t centre) {
        if (list_.empty()) {
            for (uint32_t m = 0; m < k; ++m)
                if (m != centre) list_.emplace_back(0, m);
        }
        for (auto& [gap, m] : list_) gap = between[centre * k + m];
        for (size_t i = 1; i < list_.size(); ++i) {
            const auto item = list_[i];
            size_t j = i;
            for (; j > 0 && item < list_[j - 1]; --j) list_[j] = list_[j - 1];
            list_[j] = item;
        }
    }
    std::span<const std::pair<double, uint32_t>> list() const { return list_; }

private:
    std::vector<std::pair<double, uint32_t>> list_;
};

// Lloyd's k-means on the cells from the boxes' means, each cell weighted by
// its count, until no cell changes its centre. A cell is searched only when
// its bounds fail (its distance to its centre against half the distance from
// that centre to the nearest other, and against a lower bound on the
// distance to every other); the search runs through the other centres in the
// order of their distance from its centre and stops once none further along
// can be nearer. The result is that of a search of every centre for every
// cell, a pass at a time.
std::vector<point3> kmeans(const std::vector<cell_point>& points, const std::vector<box>& boxes,
                           double settled) {
    const size_t k = boxes.size();
    struct total {
        uint64_t n = 0;
        std::array<uint64_t, 3> sum{};
        void add(const cell_point& p) {
            n += p.n;
            for (int a = 0; a < 3; ++a) sum[a] += p.sum[a];
        }
        void remove(const cell_point& p) {
            n -= p.n;
            for (int a = 0; a < 3; ++a) sum[a] -= p.sum[a];
        }
        point3 mean() const {
            return {static_cast<double>(sum[0]) / static_cast<double>(n),
                    static_cast<double>(sum[1]) / static_cast<double>(n),
                    static_cast<double>(sum[2]) / static_cast<double>(n)};
        }
    };
    // A cell as the search sees it: its mean, its centre and the bounds on
    // its distances to that centre and to every other.
    struct member {
        point3 mean;
        uint32_t owner;
        double upper, lower;
    };
    std::vector<point3> centres(k);
    std::vector<total> totals(k);
    std::vector<member> members(points.size());
    for (size_t j = 0; j < k; ++j) {
        for (size_t i = boxes[j].begin; i < boxes[j].end; ++i) {
            totals[j].add(points[i]);
            const cell_point& p = points[i];
            const double n = static_cast<double>(p.n);
            const point3 mean = {static_cast<double>(p.sum[0]) / n, static_cast<double>(p.sum[1]) / n,
                                 static_cast<double>(p.sum[2]) / n};
            members[i] = {mean, static_cast<uint32_t>(j), 0, 0};
        }
        centres[j] = totals[j].mean();
    }
    if (k < 2) return centres;

    for (member& m : members) m.upper = distance(m.mean, centres[m.owner]);
    std::vector<double> between(k * k), half_gap(k), moved(k, 0);
    std::vector<neighbours> order(k);
    std::vector<int> ordered_in(k, -1);
    double most = 0, next = 0;  // the largest two moves of the last pass
    size_t most_at = 0;

    for (int pass = 0; pass < kMaxPasses; ++pass) {
        for (size_t j = 0; j < k; ++j) {
            between[j * k + j] = 0;
            for (size_t m = j + 1; m < k; ++m)
                between[j * k + m] = between[m * k + j] = distance(centres[j], centres[m]);
        }
        for (size_t j = 0; j < k; ++j) {
            double gap = std::numeric_limits<double>::infinity();
            for (size_t m = 0; m < k; ++m)
                if (m != j) gap = std::min(gap, between[j * k + m]);
            half_gap[j] = gap / 2;
        }
        size_t changed = 0;
        for (size_t i = 0; i < members.size(); ++i) {
            member& x = members[i];
            const uint32_t a = x.owner;
            x.upper += moved[a];
            x.lower -= a == most_at ? next : most;
            const double bound = std::max(half_gap[a], x.lower);
            if (x.upper <= bound) continue;
            const double u = distance(x.mean, centres[a]);
            x.upper = u;
            if (u <= bound) continue;
            neighbours& near = order[a];
            if (ordered_in[a] != pass) {
                near.make(between, k, a);
                ordered_in[a] = pass;
            }
            // Squared distances compared; the root only of a new second nearest, for the bound.
            uint32_t best = a;
            double first2 = u * u, second2 = std::numeric_limits<double>::infinity(), second = second2;
            for (const auto& [gap, m] : near.list()) {
                // |x - c_m| >= |c_a - c_m| - |x - c_a|: none further on beats the second nearest.
                if (gap - u >= second) break;
                const double d2 = distance2(x.mean, centres[m]);
                if (d2 >= second2) continue;
                if (d2 < first2) {
                    second2 = first2;
                    first2 = d2;
                    best = m;
                } else {
                    second2 = d2;
                }
                second = std::sqrt(second2);
            }
            const double first = std::sqrt(first2);
            if (best != a) {
                totals[a].remove(points[i]);
                totals[best].add(points[i]);
                x.owner = best;
                ++changed;
            }
            x.upper = first;
            x.lower = second;
        }
        if (changed == 0) break;

        most = next = 0;
        most_at = 0;
        for (size_t j = 0; j < k; ++j) {
            moved[j] = 0;
            if (totals[j].n == 0) continue;  // an empty centre stays where it is
            const point3 c = totals[j].mean();
            moved[j] = distance(c, centres[j]);
            centres[j] = c;
            if (moved[j] > most) {
                next = most;
                most = moved[j];
                most_at = j;
            } else if (moved[j] > next) {
                next = moved[j];
            }
        }
        if (most < settled) break;
    }
    return centres;
}

// ---- the nearest palette colour of a pixel ----------------------------------------

// Squared distances from a colour to the nearest and the farthest sample of
// a box of samples [lo, hi] on each axis.
struct box_range {
    std::array<int64_t, 3> lo, hi;
};

int64_t nearest_in(const box_range& b, const pixel& c) {
    const int64_t v[3] = {c.r, c.g, c.b};
    int64_t d = 0;
    for (int a = 0; a < 3; ++a) {
        const int64_t e = v[a] < b.lo[a] ? b.lo[a] - v[a] : v[a] > b.hi[a] ? v[a] - b.hi[a] : 0;
        d += e * e;
    }
    return d;
}

int64_t farthest_in(const box_range& b, const pixel& c) {
    const int64_t v[3] = {c.r, c.g, c.b};
    int64_t d = 0;
    for (int a = 0; a < 3; ++a) {
        const int64_t e = std::max(v[a] - b.lo[a], b.hi[a] - v[a]);
        d += e * e;
    }
    return d;
}

int64_t distance2(const pixel& x, const pixel& y) {
    const int64_t dr = int64_t{x.r} - y.r, dg = int64_t{x.g} - y.g, db = int64_t{x.b} - y.b;
    return dr * dr + dg * dg + db * db;
}

// The palette index nearest to a colour: least squared distance, the lower
// index on a tie. Answers are found a histogram cell at a time, on first
// use: the palette colours that can be nearest to some sample of the cell
// (from those that can be for its block of 8x8x8 cells), and where one of
// them is nearest to every sample of the cell, that one alone. Otherwise
// the cell keeps its few candidates, and below maxval 256 a table of its
// (at most eight) exact colours filled as they are met.
class nearest_colour {
public:
    nearest_colour(const grid& g, std::span<const pixel> palette)
        : grid_(g),
          palette_(palette),
          cells_(kCells, 0),
          blocks_(kBlocks),
          octets_(kCells / 8),
          shared_(1, shared{0, 0, {}}) {
        if (g.narrow() && palette.size() <= kNoByte + 1) bytes_.assign(kCells, ~uint64_t{0});
    }

    // Finds the answers of the given cells before the pixels ask for them,
    // in the order given: in index order the records they fill lie as near
    // each other as the cells' colours do.
    void prepare(std::span<const uint32_t> cells) {
        for (uint32_t cell : cells)
            if (cells_[cell] == 0) cells_[cell] = resolve(cell);
    }

    uint32_t operator()(const pixel& p) {
        if (bytes_.empty()) return find(p);
        // Below maxval 256 and up to 256 colours, a cell's eight answers are
        // one word of bytes, filled as they are found; an answer of 255
        // reads as none found and is found again.
        uint64_t& word = bytes_[grid_.cell(p)];
        const unsigned shift = 8 * slot(p);
        const unsigned known = (word >> shift) & kNoByte;
        if (known != kNoByte) return known;
        const uint32_t answer = find(p);
        word = (word & ~(uint64_t{kNoByte} << shift)) | uint64_t{answer} << shift;
        return answer;
    }

private:
    static constexpr unsigned kNoByte = 0xFF;

    // Which of a narrow cell's eight colours the pixel is.
    unsigned slot(const pixel& p) const {
        return grid_.offset(p.r) * 4 + grid_.offset(p.g) * 2 + grid_.offset(p.b);
    }

    uint32_t find(const pixel& p) {
        const size_t at = grid_.cell(p);
        uint32_t entry = cells_[at];
        if (entry == 0) entry = cells_[at] = resolve(static_cast<uint32_t>(at));
        const bool single = entry < kShared;
        if (!grid_.narrow()) return single ? entry - 1 : search(shared_[entry - kShared], p);
        // Both kinds of cell read a record, a single one the spare record
        // 0, so that which kind it is is chosen without a branch.
        const unsigned at_slot = slot(p);
        shared& s = shared_[single ? 0 : entry - kShared];
        const uint32_t answer = single ? entry - 1 : s.exact[at_slot];
        if (answer != kUnknown) return answer;
        return s.exact[at_slot] = search(s, p);
    }

    static constexpr uint32_t kShared = 0x80000000u;
    static constexpr uint32_t kUnknown = 0xFFFFFFFFu;
    static constexpr size_t kBlocks = size_t{1} << 12;
    struct range {
        uint32_t begin = 0, count = 0;
        bool made = false;
    };
    struct shared {
        uint32_t begin, count;
        std::array<uint32_t, 8> exact;
    };

    box_range cells_box(unsigned r0, unsigned g0, unsigned b0, unsigned side) const {
        const unsigned c[3] = {r0, g0, b0};
        box_range b;
        for (int a = 0; a < 3; ++a) {
            b.lo[a] = grid_.lo(c[a]);
            b.hi[a] = grid_.hi(c[a] + side - 1);
        }
        return b;
    }

    // Of the colours `from`, into `into` those that can be nearest to a
    // sample of the box: whose nearest sample is no farther than the
    // farthest sample of the colour whose farthest is nearest.
    void candidates(const box_range& b, std::span<const uint32_t> from, std::vector<uint32_t>& into) const {
        int64_t bound = std::numeric_limits<int64_t>::max();
        for (uint32_t j : from) bound = std::min(bound, farthest_in(b, palette_[j]));
        into.clear();
        for (uint32_t j : from)
            if (nearest_in(b, palette_[j]) <= bound) into.push_back(j);
    }

    std::span<const uint32_t> block(uint32_t cell) {
        const unsigned r = axis_coord(cell, 0) >> 3, g = axis_coord(cell, 1) >> 3,
                       b = axis_coord(cell, 2) >> 3;
        // The top bits of an index are those of its block.
        range& blk = blocks_[cell >> 9];
        if (!blk.made) {
            if (all_.empty())
                for (uint32_t j = 0; j < palette_.size(); ++j) all_.push_back(j);
            candidates(cells_box(r << 3, g << 3, b << 3, 8), all_, scratch_);
            blk = {static_cast<uint32_t>(pool_.size()), static_cast<uint32_t>(scratch_.size()), true};
            pool_.insert(pool_.end(), scratch_.begin(), scratch_.end());
        }
        return std::span<const uint32_t>(pool_).subspan(blk.begin, blk.count);
    }

    // The same for the 2x2x2 cells about the cell (the index but its lowest
    // three bits), from those of its block: a colour nearest to no sample of
    // the block is nearest to none of theirs, so a cell's candidates taken
    // from these are those it would take from the block's.
    std::span<const uint32_t> octet(uint32_t cell) {
        range& oct = octets_[cell >> 3];
        if (!oct.made) {
            const unsigned r = axis_coord(cell, 0) & ~1u, g = axis_coord(cell, 1) & ~1u,
                           b = axis_coord(cell, 2) & ~1u;
            candidates(cells_box(r, g, b, 2), block(cell), scratch_);
            oct = {static_cast<uint32_t>(pool_.size()), static_cast<uint32_t>(scratch_.size()), true};
            pool_.insert(pool_.end(), scratch_.begin(), scratch_.end());
        }
        return std::span<const uint32_t>(pool_).subspan(oct.begin, oct.count);
    }

    // The cell's entry: 1 + the index nearest to all of it, or kShared + its record.
    uint32_t resolve(uint32_t cell) {
        const box_range b = cells_box(axis_coord(cell, 0), axis_coord(cell, 1), axis_coord(cell, 2), 1);
        const std::span<const uint32_t> from = octet(cell);
        std::vector<uint32_t> near;
        candidates(b, from, near);
        // The candidate nearest to the cell's centre (twice the coordinates, to stay whole).
        uint32_t best = near[0];
        int64_t best_d = std::numeric_limits<int64_t>::max();
        for (uint32_t j : near) {
            int64_t d = 0;
            const int64_t v[3] = {palette_[j].r, palette_[j].g, palette_[j].b};
            for (int a = 0; a < 3; ++a) {
                const int64_t e = 2 * v[a] - b.lo[a] - b.hi[a];
                d += e * e;
            }
            if (d < best_d) {
                best_d = d;
                best = j;
            }
        }
        // Another candidate can win a sample x of the box only where
        // |x - a|^2 - |x - j|^2 = 2 x.(j - a) + |a|^2 - |j|^2 reaches 0 (a
        // lower index wins a tie), which is greatest at a corner.
        const pixel& pa = palette_[best];
        const int64_t va[3] = {pa.r, pa.g, pa.b};
        const int64_t na = va[0] * va[0] + va[1] * va[1] + va[2] * va[2];
        const uint32_t begin = static_cast<uint32_t>(pool_.size());
        for (uint32_t j : near) {
            bool keep = j == best;
            if (!keep) {
                const int64_t vj[3] = {palette_[j].r, palette_[j].g, palette_[j].b};
                int64_t most = na - (vj[0] * vj[0] + vj[1] * vj[1] + vj[2] * vj[2]);
                for (int a = 0; a < 3; ++a) {
                    const int64_t diff = vj[a] - va[a];
                    most += 2 * diff * (diff > 0 ? b.hi[a] : b.lo[a]);
                }
                keep = j < best ? most >= 0 : most > 0;
            }
            if (keep) pool_.push_back(j);
        }
        const uint32_t count = static_cast<uint32_t>(pool_.size()) - begin;
        if (count == 1) {
            pool_.pop_back();
            return best + 1;
        }
        shared s{begin, count, {}};
        s.exact.fill(kUnknown);
        shared_.push_back(s);
        return kShared + static_cast<uint32_t>(shared_.size() - 1);
    }

    uint32_t search(const shared& s, const pixel& p) const {
        uint32_t best = 0;
        int64_t best_d = std::numeric_limits<int64_t>::max();
        for (uint32_t i = s.begin; i < s.begin + s.count; ++i) {
            const int64_t d = distance2(p, palette_[pool_[i]]);
            if (d < best_d) {
                best_d = d;
                best = pool_[i];
            }
        }
        return best;
    }

    const grid& grid_;
    std::span<const pixel> palette_;
    std::vector<uint32_t> cells_;
    std::vector<uint64_t> bytes_;
    std::vector<range> blocks_, octets_;
    std::vector<shared> shared_;
    std::vector<uint32_t> pool_, all_, scratch_;
};

// ---- mapping ------------------------------------------------------------------------

// Every pixel becomes its nearest palette colour.
template <class Row>
void map_nearest(std::vector<Row>& image, size_t width, nearest_colour& nearest,
                 std::span<const pixel> palette) {
    for (Row& row : image)
        for (size_t x = 0; x < width; ++x) set_pixel(row, x, palette[nearest(pixel_at(row, x))]);
}

// Floyd-Steinberg error diffusion, rows alternately left to right and right
// to left: a pixel plus the error that reached it, held within 0..maxval,
// takes its nearest colour, and what that leaves is passed on, 7/16 to the
// next pixel of the row and 3/16, 5/16 and 1/16 to the three below.
template <class Row>
void map_dithered(std::vector<Row>& image, size_t width, nearest_colour& nearest,
                  std::span<const pixel> palette, pixval maxval) {
    // Errors of a row with one pixel to spare at each end.
    std::vector<std::array<float, 3>> here(width + 2), below(width + 2);
    const float top = maxval;
    // What a pixel passes on is held to an eighth of maxval a channel, so
    // that a colour the palette cannot reach does not smear across the image.
    const float limit = top / 8;
    for (size_t y = 0; y < image.size(); ++y) {
        std::fill(below.begin(), below.end(), std::array<float, 3>{});
        const bool forward = y % 2 == 0;
        for (size_t i = 0; i < width; ++i) {
            const size_t x = forward ? i : width - 1 - i;
            const size_t at = x + 1, ahead = forward ? at + 1 : at - 1, behind = forward ? at - 1 : at + 1;
            const pixel p = pixel_at(image[y], x);
            const pixval in[3] = {p.r, p.g, p.b};
            float want[3];
            pixval rounded[3];
            for (int a = 0; a < 3; ++a) {
                want[a] = std::clamp(static_cast<float>(in[a]) + here[at][a], 0.0f, top);
                rounded[a] = static_cast<pixval>(want[a] + 0.5f);
            }
            const pixel& colour = palette[nearest(pixel{rounded[0], rounded[1], rounded[2]})];
            set_pixel(image[y], x, colour);
            const pixval out[3] = {colour.r, colour.g, colour.b};
            for (int a = 0; a < 3; ++a) {
                const float e = std::clamp(want[a] - static_cast<float>(out[a]), -limit, limit) / 16;
                here[ahead][a] += 7 * e;
                below[behind][a] += 3 * e;
                below[at][a] += 5 * e;
                below[ahead][a] += e;
            }
        }
        std::swap(here, below);
    }
}

// The image's own colours: the boxes' means refined, rounded to samples.
// Its occupied cells go to `cells` in their index order.
template <class Row>
std::vector<pixel> choose_colours(const std::vector<Row>& image, size_t width, pixval maxval, size_t colors,
                                  std::vector<uint32_t>& cells) {
    const grid g(maxval);
    std::vector<cell_point> points =
        g.narrow() ? cell_histogram<uint32_t>(image, width, g) : cell_histogram<uint64_t>(image, width, g);
    for (const cell_point& p : points) cells.push_back(p.cell);
    const std::vector<box> boxes = median_cut(points, colors);
    std::vector<point3> centres;
    if (boxes.size() <= kRefineMaxColors) {
        centres = kmeans(points, boxes, kSettled * std::max(1.0, maxval / 255.0));
    } else {
        for (const box& b : boxes)
            centres.push_back({static_cast<double>(b.sum[0]) / static_cast<double>(b.n),
                               static_cast<double>(b.sum[1]) / static_cast<double>(b.n),
                               static_cast<double>(b.sum[2]) / static_cast<double>(b.n)});
    }
    std::vector<pixel> palette;
    for (const point3& c : centres) {
        pixval v[3];
        for (int a = 0; a < 3; ++a)
            v[a] = static_cast<pixval>(std::clamp(std::lround(c[a]), 0L, long{maxval}));
        palette.push_back(pixel{v[0], v[1], v[2]});
    }
    return palette;
}

// The distinct colours of the map image, in the order of first appearance.
struct map_colours {
    std::vector<pixel> colours;
    pixval maxval = 1;
};

map_colours read_map(const char* name) {
    pm_file in = pm_openr(name);
    int cols = 0, rows = 0;
    map_colours map;
    const pm_array<pixel> image = ppm_readppm(in.get(), &cols, &rows, &map.maxval);
    pm_close(in);
    int count = 0;
    const auto hist = ppm_computecolorhist(image, cols, rows, kMaxColors, &count);
    if (!hist) pm_error("map file '%s' has more than %d colors", name, kMaxColors);
    if (hist->empty()) pm_error("map file '%s' has no colors", name);
    for (const colorhist_item& item : *hist) map.colours.push_back(item.color);
    return map;
}

// The map's colours at the image's maxval, each sample rounded to the nearest.
std::vector<pixel> scaled(const map_colours& map, pixval maxval) {
    const auto scale = [&](pixval v) {
        return static_cast<pixval>((uint64_t{v} * maxval * 2 + map.maxval) / (uint64_t{map.maxval} * 2));
    };
    std::vector<pixel> palette;
    for (const pixel& c : map.colours) palette.push_back(pixel{scale(c.r), scale(c.g), scale(c.b)});
    return palette;
}

// Reduces or maps the image and writes it.
template <class Row>
void reduce(std::vector<Row>& image, int cols, pixval maxval, int colors,
            const std::optional<map_colours>& map, bool dither) {
    const size_t width = static_cast<size_t>(cols);
    const int rows = static_cast<int>(image.size());
    std::vector<pixel> palette;
    std::vector<uint32_t> cells;
    if (map) {
        palette = scaled(*map, maxval);
    } else {
        if (fits(image, width, colors)) {
            // Few enough colours already: the image as it is.
            write_image(image, cols, rows, maxval);
            return;
        }
        palette = choose_colours(image, width, maxval, static_cast<size_t>(colors), cells);
    }

    const grid g(maxval);
    nearest_colour nearest(g, palette);
    nearest.prepare(cells);
    if (dither)
        map_dithered(image, width, nearest, palette, maxval);
    else
        map_nearest(image, width, nearest, palette);
    write_image(image, cols, rows, maxval);
}

}  // namespace

int main(int argc, char** argv) {
    ppm_init(&argc, argv);
    bool dither = false;
    const char* map_name = nullptr;
    int argn = 1;
    for (; argn < argc && argv[argn][0] == '-' && argv[argn][1] != '\0'; ++argn) {
        if (pm_keymatch(argv[argn], "-dither", 2)) {
            dither = true;
        } else if (pm_keymatch(argv[argn], "-map", 2)) {
            if (++argn == argc) pm_usage(kUsage);
            map_name = argv[argn];
        } else {
            pm_usage(kUsage);
        }
    }
    int colors = 0;
    if (!map_name) {
        if (argn == argc) pm_usage(kUsage);
        const std::optional<int> n = pm_parse_int<int>(argv[argn], 1, kMaxColors);
        if (!n)
            pm_error("the number of colors must be a whole number from 1 to %d, not '%s'", kMaxColors,
                     argv[argn]);
        colors = *n;
        ++argn;
    }
    if (argc - argn > 1) pm_usage(kUsage);
    const char* image_name = argn < argc ? argv[argn] : "-";

    // The map is read first: a faulty map is reported before the image is read.
    std::optional<map_colours> map;
    if (map_name) map = read_map(map_name);
    pm_file in = pm_openr(image_name);
    int cols = 0, rows = 0, format = 0;
    pixval maxval = 0;
    ppm_readppminit(in.get(), &cols, &rows, &maxval, &format);
    if (maxval <= PM_MAX_BYTE_MAXVAL) {
        pm_array<unsigned char> image = read_rows<byte_row>(in.get(), cols, rows, maxval, format);
        pm_close(in);
        reduce(image, cols, maxval, colors, map, dither);
    } else {
        pm_array<pixel> image = read_rows<pixel_row>(in.get(), cols, rows, maxval, format);
        pm_close(in);
        reduce(image, cols, maxval, colors, map, dither);
    }
    pm_close(stdout);
    return 0;
}
