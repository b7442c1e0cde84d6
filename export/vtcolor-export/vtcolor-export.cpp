// Converts a PPM pixmap of at most 256 colours into a DEC sixel graphics
// stream for a colour sixel terminal. The controls are 8-bit C1 bytes, or
// with -7bit their two-byte escape forms, which terminals running in UTF-8
// recognise.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <queue>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ppm.h"

namespace {

constexpr std::string_view kUsage = "[-raw] [-margin] [-7bit] [-compact] [ppmfile]";

// The three control functions the stream uses: as 8-bit C1 bytes, or each as
// ESC followed by its C1 byte less 0x40.
struct Controls {
    const char* dcs;  // device control string: opens the sixel string
    const char* st;   // string terminator: closes it
    const char* csi;  // control sequence introducer: the margin sequences
};
constexpr Controls kEightBit = {"\x90", "\x9c", "\x9b"};
constexpr Controls kSevenBit = {"\x1bP", "\x1b\\", "\x1b["};

// The sixel character that sets only the dot of band position p.
constexpr std::string_view kDotRowChars = "@ACGO_";

int scale_component(int c, int maxval) {
    if (maxval == 100) return c;
    return (c * 100 + maxval / 2) / maxval;
}

// The sixel text of the pixel rows, gathered in a fixed buffer that goes
// to standard output whenever it runs short of room for one more run.
class SixelWriter {
public:
    SixelWriter() {
        for (size_t i = 0; i < selectors_.size(); ++i) {
            Selector& s = selectors_[i];
            s.text[0] = '#';
            s.length =
                static_cast<unsigned char>(std::to_chars(s.text + 1, s.text + sizeof s.text, i).ptr - s.text);
        }
    }
    ~SixelWriter() { flush(); }
    SixelWriter(const SixelWriter&) = delete;
    SixelWriter& operator=(const SixelWriter&) = delete;

    // A run of `count` pixels of colour `index`: "#index", then "!count"
    // when it is longer than one pixel, then the sixel character.
    void run(unsigned char index, size_t count, char sixel) {
        if (length_ + max_run > buffer_.size()) flush();
        const Selector& s = selectors_[index];
        char* at = buffer_.data() + length_;
        std::memcpy(at, s.text, sizeof s.text);
        at += s.length;
        if (count > 1) {
            *at++ = '!';
            at = std::to_chars(at, buffer_.data() + buffer_.size(), count).ptr;
        }
        *at++ = sixel;
        length_ = static_cast<size_t>(at - buffer_.data());
    }
    void text(std::string_view t) {
        if (length_ + t.size() > buffer_.size()) flush();
        if (t.size() > buffer_.size()) {
            fwrite(t.data(), 1, t.size(), stdout);
            return;
        }
        std::memcpy(buffer_.data() + length_, t.data(), t.size());
        length_ += t.size();
    }
    void flush() {
        if (length_) fwrite(buffer_.data(), 1, length_, stdout);
        length_ = 0;
    }
    // Room for at most `n` more bytes (n < 4096), to be written from the
    // pointer returned and handed back to `advance` at their end.
    char* room(size_t n) {
        if (length_ + n > buffer_.size()) flush();
        return buffer_.data() + length_;
    }
    void advance(char* end) { length_ = static_cast<size_t>(end - buffer_.data()); }

private:
    struct Selector {
        char text[4];  // "#" and up to three digits
        unsigned char length;
    };
    // "#255!" and the twenty digits of the largest count, and the sixel.
    static constexpr size_t max_run = 5 + 20 + 1;
    std::array<Selector, ppm_max_map_colors> selectors_{};
    std::array<char, 1 << 16> buffer_{};
    size_t length_ = 0;
};

// One pixel row as one dot row of its band: a colour selector and a sixel
// character per run of equal colours, or per pixel when `raw`.
void write_row(std::span<const unsigned char> indices, char sixel, bool raw, SixelWriter& out) {
    const size_t cols = indices.size();
    size_t run = 1;
    for (size_t col = 0; col < cols; ++col) {
        const unsigned char k = indices[col];
        if (!raw && col + 1 < cols && indices[col + 1] == k) {
            ++run;
            continue;
        }
        out.run(k, raw ? 1 : run, sixel);
        run = 1;
    }
    out.text("$\n");
}

// ---- the band-packed stream (-compact) -------------------------------------

// The register of each colour: colours whose percentages coincide share one,
// numbered from 0 in the order of their first appearance.
struct Registers {
    std::vector<unsigned char> of;     // register of each colour index
    std::vector<std::string> defined;  // "#r;2;R;G;B" of each register
};

Registers percent_registers(const colorhist_vector& colormap, int maxval) {
    Registers regs;
    std::vector<std::array<int, 3>> percents;
    for (const colorhist_item& item : colormap) {
        const std::array<int, 3> p = {scale_component(item.color.r, maxval),
                                      scale_component(item.color.g, maxval),
                                      scale_component(item.color.b, maxval)};
        size_t r = 0;
        while (r < percents.size() && percents[r] != p) ++r;
        if (r == percents.size()) {
            percents.push_back(p);
            char text[32];
            const int n = std::snprintf(text, sizeof text, "#%zu;2;%d;%d;%d", r, p[0], p[1], p[2]);
            regs.defined.emplace_back(text, static_cast<size_t>(n));
        }
        regs.of.push_back(static_cast<unsigned char>(r));
    }
    return regs;
}

size_t digits(size_t n) {
    size_t d = 1;
    while (n >= 10) n /= 10, ++d;
    return d;
}

// Writes bands of six pixel rows, each character carrying all six dots of
// its column for one register. The dots of a register in a band fall into
// pieces, maximal stretches of columns where it has a dot; the pieces are
// laid into passes (left to right, not overlapping) that cost the fewest
// bytes the heuristic finds: a piece follows the end of a pass when the
// skip and, for another register, its selector cost less than a new pass.
class BandPacker {
public:
    BandPacker(const colorindex_image& image, const Registers& regs, bool repeats)
        : image_(image),
          regs_(regs),
          repeats_(repeats),
          masks_(regs.defined.size()),
          last_col_(regs.defined.size()) {}

    void write(SixelWriter& out) {
        for (int top = 0; top < image_.rows; top += 6) {
            if (top) out.text("-\n");
            collect(top, std::min(6, image_.rows - top));
            assign();
            emit(out);
        }
        if (image_.rows) out.text("\n");
    }

private:
    struct Piece {
        int reg;
        int start, end;   // first and last column
        uint32_t offset;  // of its first column's dots in masks_[reg]
    };
    struct Pass {
        int first, last;  // pieces
        int end;          // last column painted
        int reg;          // register of its last piece
        bool stale;       // replaced by a later entry
    };

    // The pieces of the band of `height` rows from `top`, in order of start.
    void collect(int top, int height) {
        for (int reg : touched_) masks_[static_cast<size_t>(reg)].clear();
        touched_.clear();
        pieces_.clear();
        std::array<std::span<const unsigned char>, 6> rows;
        for (int r = 0; r < height; ++r) rows[static_cast<size_t>(r)] = image_.row(top + r);
        const std::vector<unsigned char>& of = regs_.of;
        for (int x = 0; x < image_.cols; ++x) {
            // The registers of the column and their dots, without a branch
            // on whether a register is new to the column.
            std::array<unsigned char, 6> regs{};
            size_t n = 0;
            for (int r = 0; r < height; ++r) {
                const unsigned char reg = of[rows[static_cast<size_t>(r)][static_cast<size_t>(x)]];
                regs[n] = reg;
                n += dots_[reg] == 0;
                dots_[reg] = static_cast<unsigned char>(dots_[reg] | 1u << r);
            }
            for (size_t i = 0; i < n; ++i) {
                const size_t reg = regs[i];
                const unsigned char bits = dots_[reg];
                dots_[reg] = 0;
                std::vector<unsigned char>& m = masks_[reg];
                if (m.empty()) touched_.push_back(static_cast<int>(reg));
                if (m.empty() || last_col_[reg] != x - 1) {
                    pieces_.push_back({static_cast<int>(reg), x, x, static_cast<uint32_t>(m.size())});
                    last_piece_[reg] = static_cast<int>(pieces_.size() - 1);
                } else {
                    pieces_[static_cast<size_t>(last_piece_[reg])].end = x;
                }
                last_col_[reg] = x;
                m.push_back(static_cast<unsigned char>('?' + bits));
            }
        }
    }

    size_t skip_cost(int gap) const {
        const size_t g = static_cast<size_t>(gap);
        return !repeats_ || g <= 3 ? g : 2 + digits(g);
    }
    size_t selector_cost(int reg) const { return 1 + digits(static_cast<size_t>(reg)); }

    // What a link from piece i to piece j saves over starting j on a new
    // pass ("$", the skip from the left edge and its selector).
    static constexpr int kNear = 2;
    // The most a link saves: the skip it spares and a selector "#255".
    static constexpr int kMaxSaving = 3 + 4;
    int saving(const Piece& i, const Piece& j) const {
        const int start = 3;
        return start + (i.reg == j.reg ? static_cast<int>(selector_cost(j.reg)) : 0) -
               static_cast<int>(skip_cost(j.start - i.end - 1));
    }

    // Links pieces into passes: first the links that save most, each piece
    // followed by at most one and following at most one; the candidates are
    // a piece's previous piece of the same register and the pieces that end
    // at most four columns before it starts. Then the chains so made follow
    // each other where they fit, each after the chain ending closest before it.
    void assign() {
        const size_t n = pieces_.size();
        succ_.assign(n, -1);
        pred_.assign(n, -1);
        // Pieces by their end column.
        ends_.assign(static_cast<size_t>(image_.cols) + 1, 0);
        for (const Piece& p : pieces_) ++ends_[static_cast<size_t>(p.end) + 1];
        for (size_t x = 1; x < ends_.size(); ++x) ends_[x] += ends_[x - 1];
        by_end_.resize(n);
        {
            std::vector<int> at(ends_.begin(), ends_.end() - 1);
            for (size_t i = 0; i < n; ++i)
                by_end_[static_cast<size_t>(at[static_cast<size_t>(pieces_[i].end)]++)] = static_cast<int>(i);
        }
        edges_.clear();
        prev_of_reg_.fill(-1);
        for (size_t j = 0; j < n; ++j) {
            const Piece& pj = pieces_[j];
            const int prev = prev_of_reg_[static_cast<size_t>(pj.reg)];
            if (prev >= 0)
                edges_.push_back({saving(pieces_[static_cast<size_t>(prev)], pj), prev, static_cast<int>(j)});
            prev_of_reg_[static_cast<size_t>(pj.reg)] = static_cast<int>(j);
            for (int e = pj.start - 1; e >= 0 && e >= pj.start - kNear; --e)
                for (int k = ends_[static_cast<size_t>(e)]; k < ends_[static_cast<size_t>(e) + 1]; ++k) {
                    const int i = by_end_[static_cast<size_t>(k)];
                    if (pieces_[static_cast<size_t>(i)].reg != pj.reg)
                        edges_.push_back(
                            {saving(pieces_[static_cast<size_t>(i)], pj), i, static_cast<int>(j)});
                }
        }
        // The edges are in order of the piece they lead to: they index the
        // links into each piece; a second table indexes those out of each.
        const size_t m = edges_.size();
        in_.assign(n + 1, 0);
        out_.assign(n + 1, 0);
        for (const Edge& e : edges_)
            ++in_[static_cast<size_t>(e.to) + 1], ++out_[static_cast<size_t>(e.from) + 1];
        for (size_t i = 0; i < n; ++i) in_[i + 1] += in_[i], out_[i + 1] += out_[i];
        by_from_.resize(m);
        {
            std::vector<int> at(out_.begin(), out_.end() - 1);
            for (size_t e = 0; e < m; ++e)
                by_from_[static_cast<size_t>(at[static_cast<size_t>(edges_[e].from)]++)] =
                    static_cast<int>(e);
        }
        // The links that save anything, most first (a counting sort).
        std::array<int, kMaxSaving + 2> from_saving{};
        for (const Edge& e : edges_)
            if (e.saving > 0) ++from_saving[static_cast<size_t>(kMaxSaving - e.saving + 1)];
        for (size_t v = 1; v < from_saving.size(); ++v) from_saving[v] += from_saving[v - 1];
        order_.resize(static_cast<size_t>(from_saving.back()));
        for (size_t e = 0; e < m; ++e)
            if (edges_[e].saving > 0)
                order_[static_cast<size_t>(
                    from_saving[static_cast<size_t>(kMaxSaving - edges_[e].saving)]++)] = static_cast<int>(e);
        link_.assign(n, -1);
        for (int e : order_) {
            const Edge& edge = edges_[static_cast<size_t>(e)];
            if (edge.saving <= 0) break;
            if (succ_[static_cast<size_t>(edge.from)] >= 0 || pred_[static_cast<size_t>(edge.to)] >= 0)
                continue;
            join(e);
        }
        improve();
        // The chains, by the column where they start, onto passes: each
        // after the pass that saves most of the free ones, the one ending
        // nearest before it or the one ending with its register. A pass is
        // its first piece, the rest follow it through succ_.
        passes_.clear();
        busy_ = {};
        free_.clear();
        pass_of_reg_.fill(-1);
        for (size_t h = 0; h < n; ++h) {
            if (pred_[h] >= 0) continue;
            const Piece& head = pieces_[h];
            while (!busy_.empty() && busy_.top().first < head.start) {
                free_.push_back(busy_.top().second);
                busy_.pop();
            }
            while (!free_.empty() && passes_[static_cast<size_t>(free_.back())].stale) free_.pop_back();
            int into = free_.empty() ? -1 : free_.back();
            const int same = pass_of_reg_[static_cast<size_t>(head.reg)];
            if (same >= 0 && same != into) {
                const Pass& s = passes_[static_cast<size_t>(same)];
                if (!s.stale && s.end < head.start && s.reg == head.reg &&
                    (into < 0 || gain(s, head) > gain(passes_[static_cast<size_t>(into)], head)))
                    into = same;
            }
            if (into >= 0 && gain(passes_[static_cast<size_t>(into)], head) <= 0) into = -1;
            if (into < 0) {
                passes_.push_back({static_cast<int>(h), -1, -1, -1, false});
                into = static_cast<int>(passes_.size() - 1);
            } else {
                succ_[static_cast<size_t>(passes_[static_cast<size_t>(into)].last)] = static_cast<int>(h);
                if (into == free_.back()) {
                    free_.pop_back();
                } else {
                    // Out of the middle of free_: a fresh entry stands for it.
                    passes_[static_cast<size_t>(into)].stale = true;
                    passes_.push_back({passes_[static_cast<size_t>(into)].first, -1, -1, -1, false});
                    into = static_cast<int>(passes_.size() - 1);
                }
            }
            // The pass is busy up to the end of the chain.
            int last = static_cast<int>(h);
            while (succ_[static_cast<size_t>(last)] >= 0) last = succ_[static_cast<size_t>(last)];
            Pass& pass = passes_[static_cast<size_t>(into)];
            pass.last = last;
            pass.end = pieces_[static_cast<size_t>(last)].end;
            pass.reg = pieces_[static_cast<size_t>(last)].reg;
            pass_of_reg_[static_cast<size_t>(pass.reg)] = into;
            busy_.push({pass.end, into});
        }
    }

    // What following the pass saves over starting a new one.
    int gain(const Pass& pass, const Piece& head) const {
        return 1 + static_cast<int>(skip_cost(head.start)) -
               static_cast<int>(skip_cost(head.start - pass.end - 1)) +
               (pass.reg == head.reg ? static_cast<int>(selector_cost(head.reg)) : 0);
    }

    // Links the pieces of edge e (the link into its piece is link_).
    void join(int e) {
        const Edge& edge = edges_[static_cast<size_t>(e)];
        succ_[static_cast<size_t>(edge.from)] = edge.to;
        pred_[static_cast<size_t>(edge.to)] = edge.from;
        link_[static_cast<size_t>(edge.to)] = e;
    }
    int linked_saving(int to) const {
        const int e = link_[static_cast<size_t>(to)];
        return e < 0 ? 0 : edges_[static_cast<size_t>(e)].saving;
    }
    // The best link out of piece k into a piece that follows none, or -1.
    int best_out(int k, int except) const {
        int best = -1;
        for (int x = out_[static_cast<size_t>(k)]; x < out_[static_cast<size_t>(k) + 1]; ++x) {
            const int e = by_from_[static_cast<size_t>(x)];
            const Edge& edge = edges_[static_cast<size_t>(e)];
            if (edge.to == except || pred_[static_cast<size_t>(edge.to)] >= 0 || edge.saving <= 0) continue;
            if (best < 0 || edge.saving > edges_[static_cast<size_t>(best)].saving) best = e;
        }
        return best;
    }
    // The best link into piece k from a piece that nothing follows, or -1.
    int best_in(int k, int except) const {
        int best = -1;
        for (int e = in_[static_cast<size_t>(k)]; e < in_[static_cast<size_t>(k) + 1]; ++e) {
            const Edge& edge = edges_[static_cast<size_t>(e)];
            if (edge.from == except || succ_[static_cast<size_t>(edge.from)] >= 0 || edge.saving <= 0)
                continue;
            if (best < 0 || edge.saving > edges_[static_cast<size_t>(best)].saving) best = e;
        }
        return best;
    }

    // Exchanges that the greedy linking missed: a link i -> j taken where j
    // followed k (k then follows to a free piece) or i led to l (l then gets
    // a free predecessor), when that saves more.
    void improve() {
        for (int round = 0; round < 1; ++round) {
            bool changed = false;
            for (size_t e = 0; e < edges_.size(); ++e) {
                const Edge& edge = edges_[e];
                const size_t i = static_cast<size_t>(edge.from), j = static_cast<size_t>(edge.to);
                if (edge.saving <= 0 || succ_[i] == edge.to) continue;
                if (succ_[i] < 0) {
                    const int k = pred_[j];
                    const int alt = k < 0 ? -1 : best_out(k, edge.to);
                    const int gain = edge.saving - linked_saving(edge.to) +
                                     (alt < 0 ? 0 : edges_[static_cast<size_t>(alt)].saving);
                    if (gain <= 0) continue;
                    if (k >= 0) succ_[static_cast<size_t>(k)] = -1;
                    join(static_cast<int>(e));
                    if (alt >= 0) join(alt);
                    changed = true;
                } else if (pred_[j] < 0) {
                    const int l = succ_[i];
                    const int alt = best_in(l, edge.from);
                    const int gain = edge.saving - linked_saving(l) +
                                     (alt < 0 ? 0 : edges_[static_cast<size_t>(alt)].saving);
                    if (gain <= 0) continue;
                    pred_[static_cast<size_t>(l)] = -1;
                    link_[static_cast<size_t>(l)] = -1;
                    join(static_cast<int>(e));
                    if (alt >= 0) join(alt);
                    changed = true;
                }
            }
            if (!changed) break;
        }
    }

    // Writes `count` times the character c at `at`, as "!count" and c where
    // that is shorter; returns the end.
    char* characters(SixelWriter& out, char* at, char c, size_t count) const {
        if (repeats_ && count > 3) {
            out.advance(at);
            at = out.room(22);
            *at++ = '!';
            at = std::to_chars(at, at + 20, count).ptr;
            *at++ = c;
            return at;
        }
        while (count) {
            const size_t k = std::min<size_t>(count, 64);
            out.advance(at);
            at = out.room(64);
            std::memset(at, c, k);
            at += k;
            count -= k;
        }
        return at;
    }

    // Selects the register unless it is selected.
    char* select(char* at, int reg) {
        if (reg == current_) return at;
        current_ = reg;
        *at++ = '#';
        return std::to_chars(at, at + 3, reg).ptr;
    }

    void emit(SixelWriter& out) {
        bool first = true;
        for (const Pass& pass : passes_) {
            if (pass.stale) continue;
            int col = 0;
            for (int i = pass.first; i >= 0; i = succ_[static_cast<size_t>(i)]) {
                const Piece& p = pieces_[static_cast<size_t>(i)];
                char* at = out.room(1);
                if (col == 0 && !first) *at++ = '$';
                first = false;
                at = characters(out, at, '?', static_cast<size_t>(p.start - col));
                out.advance(at);
                at = out.room(18);
                at = select(at, p.reg);
                const unsigned char* m = masks_[static_cast<size_t>(p.reg)].data() + p.offset;
                const size_t n = static_cast<size_t>(p.end - p.start + 1);
                for (size_t j = 0; j < n;) {
                    size_t k = j + 1;
                    while (k < n && m[k] == m[j]) ++k;
                    at = characters(out, at, static_cast<char>(m[j]), k - j);
                    j = k;
                }
                out.advance(at);
                col = p.end + 1;
            }
        }
    }

    const colorindex_image& image_;
    const Registers& regs_;
    bool repeats_;
    std::vector<std::vector<unsigned char>> masks_;  // per register: its dots, column by column
    std::vector<int> last_col_;
    std::array<int, ppm_max_map_colors> last_piece_{};
    std::array<unsigned char, ppm_max_map_colors> dots_{};  // of a column, by register
    std::vector<int> touched_;
    std::vector<Piece> pieces_;
    std::vector<Pass> passes_;
    // Passes by the column where they end, while a later chain could not
    // follow them; then free_, in order of their end.
    std::priority_queue<std::pair<int, int>, std::vector<std::pair<int, int>>, std::greater<>> busy_;
    std::vector<int> free_;
    std::array<int, ppm_max_map_colors> pass_of_reg_{};
    struct Edge {
        int saving, from, to;
    };
    std::vector<Edge> edges_;
    std::vector<int> succ_, pred_, ends_, by_end_, in_, out_, by_from_, order_, link_;
    std::array<int, ppm_max_map_colors> prev_of_reg_{};
    int current_ = -1;  // the register selected
};

}  // namespace

int main(int argc, char* argv[]) {
    ppm_init(&argc, argv);

    bool raw = false;
    bool margin = false;
    bool seven = false;
    bool compact = false;
    int argn = 1;
    while (argn < argc && argv[argn][0] == '-' && argv[argn][1] != '\0') {
        if (pm_keymatch(argv[argn], "-raw", 2))
            raw = true;
        else if (pm_keymatch(argv[argn], "-margin", 2))
            margin = true;
        else if (pm_keymatch(argv[argn], "-7bit", 2))
            seven = true;
        else if (pm_keymatch(argv[argn], "-compact", 2))
            compact = true;
        else
            pm_usage(kUsage);
        ++argn;
    }
    pm_file input = argn < argc ? pm_openr(argv[argn++]) : pm_openr("-");
    if (argn != argc) pm_usage(kUsage);

    int cols = 0, rows = 0;
    pixval maxval = 0;
    auto indexed = ppm_readcolorindex(input.get(), &cols, &rows, &maxval, ppm_max_map_colors);
    pm_close(input);

    if (maxval > 100) pm_message("maxval is not %d - automatically rescaling colors", 100);
    const colorindex_image image = ppm_colormap_for_writer(std::move(indexed));
    const int colors = static_cast<int>(image.colormap.size());
    pm_message("delivering sixel image...");

    const Controls& controls = seven ? kSevenBit : kEightBit;
    if (margin) printf("%s%d;%ds", controls.csi, 14, 72);
    printf("%s", controls.dcs);
    printf("0;0;8q");
    printf("\"1;1\n");
    if (compact) {
        // The registers are defined on a line of their own, as below:
        // xterm mistakes definitions among the sixels.
        const Registers regs = percent_registers(image.colormap, maxval);
        for (const std::string& d : regs.defined) printf("%s", d.c_str());
        printf("\n");
        SixelWriter out;
        BandPacker(image, regs, !raw).write(out);
    }
    for (int i = 0; i < colors && !compact; ++i) {
        const pixel& c = image.colormap[static_cast<size_t>(i)].color;
        printf("#%d;2;%d;%d;%d", i, scale_component(c.r, maxval), scale_component(c.g, maxval),
               scale_component(c.b, maxval));
    }
    if (!compact) printf("\n");

    if (!compact) {
        SixelWriter out;
        for (int row = 0; row < rows; ++row) {
            const int band_pos = row % 6;
            write_row(image.row(row), kDotRowChars[static_cast<size_t>(band_pos)], raw, out);
            if (band_pos == 5) out.text("-\n");
        }
    }

    // The margins are reset after the string terminator: inside the sixel
    // string the sequence would be taken as sixel data.
    printf("%s", controls.st);
    if (margin) printf("%s%d;%ds", controls.csi, 1, 80);
    printf("\n");
    return 0;
}
