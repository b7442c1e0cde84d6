// Converts a PPM pixmap of at most 256 colours into a DEC sixel graphics
// stream for a colour sixel terminal. The controls are 8-bit C1 bytes, or
// with -7bit their two-byte escape forms, which terminals running in UTF-8
// recognise.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <queue>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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
        for (size_t i = 0; i < selectors_.size(); ++i) selectors_[i] = Short('#', i);
        for (size_t i = 2; i < counts_.size(); ++i) counts_[i] = Short('!', i);
    }
    ~SixelWriter() { flush(); }
    SixelWriter(const SixelWriter&) = delete;
    SixelWriter& operator=(const SixelWriter&) = delete;

    // One pixel row as one dot row of its band: a run of `count` pixels of
    // colour `index` as "#index", then "!count" when it is longer than one
    // pixel, then the sixel character; with `raw` each pixel a run of one.
    // The ends of runs are found 64 columns at a time as bits, so that
    // nothing branches on each column's colour.
    void row(std::span<const unsigned char> indices, char sixel, bool raw) {
        const size_t cols = indices.size();
        const unsigned char* k = indices.data();
        size_t start = 0;  // of the run under way
        for (size_t at = 0; at < cols; at += 64) {
            const size_t n = std::min<size_t>(64, cols - at);
            // Bit j: the pixel at + j ends a run (the row's last ends one).
            uint64_t ends = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
            if (!raw) {
                const size_t m = at + n < cols ? n : n - 1;
                uint64_t differ = at + n < cols ? 0 : uint64_t{1} << (n - 1);
                for (size_t j = 0; j < m; ++j) differ |= uint64_t{k[at + j] != k[at + j + 1]} << j;
                ends = differ;
            }
            char* out = room(64 * (2 * sizeof(Short::text) + 1) + max_run);
            for (; ends; ends &= ends - 1) {
                const size_t end = at + static_cast<size_t>(std::countr_zero(ends));
                const size_t count = end + 1 - start;
                start = end + 1;
                const Short& s = selectors_[k[end]];
                std::memcpy(out, s.text, sizeof s.text);
                out += s.length;
                if (count < counts_.size()) [[likely]] {
                    const Short& c = counts_[count];
                    std::memcpy(out, c.text, sizeof c.text);
                    out += c.length;
                } else {
                    *out++ = '!';
                    out = std::to_chars(out, out + 20, count).ptr;
                }
                *out++ = sixel;
            }
            advance(out);
        }
        text("$\n");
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
    // `at`, the end of bytes written from room(), or after a flush the
    // buffer's start, with room for `n` more bytes (n < 4096).
    char* ensure(char* at, size_t n) {
        if (static_cast<size_t>(buffer_.data() + buffer_.size() - at) >= n) return at;
        advance(at);
        flush();
        return buffer_.data();
    }

private:
    // A prefix and a number of up to three digits, or nothing.
    struct Short {
        Short() = default;
        Short(char prefix, size_t n) : text{prefix} {
            length = static_cast<unsigned char>(std::to_chars(text + 1, text + sizeof text, n).ptr - text);
        }
        char text[4]{};
        unsigned char length = 0;
    };
    // "#255!" and the twenty digits of the largest count, and the sixel.
    static constexpr size_t max_run = 5 + 20 + 1;
    std::array<Short, ppm_max_map_colors> selectors_{};  // "#index"
    std::array<Short, 1000> counts_{};                   // "!count", none for one
    std::array<char, 1 << 16> buffer_{};
    size_t length_ = 0;
};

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

// The digits of n, counted without a branch.
int digits(int n) {
    return 1 + (n >= 10) + (n >= 100) + (n >= 1000) + (n >= 10000) + (n >= 100000) + (n >= 1000000) +
           (n >= 10000000) + (n >= 100000000) + (n >= 1000000000);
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
        : image_(image), regs_(regs), repeats_(repeats) {
        for (size_t r = 0; r < regs.defined.size(); ++r) {
            Selector& s = selectors_[r];
            s.text[0] = '#';
            s.length = static_cast<int>(std::to_chars(s.text + 1, s.text + sizeof s.text, r).ptr - s.text);
        }
        for (size_t gap = 0; gap < skip_costs_.size(); ++gap) {
            const int g = static_cast<int>(gap);
            skip_costs_[gap] = static_cast<unsigned short>(!repeats_ || g <= 3 ? g : 2 + digits(g));
        }
        // Colours of their own registers are their registers.
        for (size_t c = 0; c < regs.of.size(); ++c) shared_ = shared_ || regs.of[c] != c;
        const size_t cols = static_cast<size_t>(image.cols);
        if (shared_) mapped_.resize(6 * cols);
        dots_.resize(cols + 8);
        starting_.resize(cols + 8);
        ending_.resize(cols + 8);
        start_last_.resize(cols + 2);
        end_piece_.resize(6 * cols);
    }

    void write(SixelWriter& out) {
        for (int top = 0; top < image_.rows; top += 6) {
            if (top) out.text("-\n");
            if (image_.cols == 0) continue;
            collect(top, std::min(6, image_.rows - top));
            link();
            improve();
            assign();
            emit(out);
        }
        if (image_.rows) out.text("\n");
    }

private:
    struct Piece {
        int reg;
        int start, end;  // first and last column
    };
    struct Pass {
        int first, last;  // pieces
        int end;          // last column painted
        int reg;          // register of its last piece
        bool stale;       // replaced by a later entry
    };
    // A link into or out of a piece: the piece at its other end, and what it saves.
    struct Link {
        int piece = -1;
        int saving = 0;
    };
    struct Selector {
        char text[4];  // "#" and up to three digits
        int length;
    };

    // Where pieces start or end: the bits of the rows of a column (of
    // registers a) that hold their register's topmost dot there (and whose
    // register the column of registers b lacks). Spelt out row by row, without loops or branches, so that the
    // compiler can run it over many columns at once.
    using Column = std::array<unsigned char, 6>;
    static unsigned char differ(unsigned char x, unsigned char y) {
        return static_cast<unsigned char>(-static_cast<unsigned char>(x != y));  // 0xFF or 0
    }
    template <size_t R, size_t... S>
    static unsigned top_of(const Column& a, std::index_sequence<S...>) {
        return (0xFFu & ... & (S < R ? differ(a[S], a[R]) : 0xFFu));
    }
    template <size_t R, size_t... S>
    static unsigned absent_from(const Column& a, const Column& b, std::index_sequence<S...>) {
        return (0xFFu & ... & differ(b[S], a[R]));
    }
    template <size_t... R>
    static unsigned char topmost(const Column& a, std::index_sequence<R...> rows) {
        return static_cast<unsigned char>((0u | ... | (top_of<R>(a, rows) & 1u << R)));
    }
    template <size_t... R>
    static unsigned char topmost_absent(const Column& a, const Column& b, std::index_sequence<R...> rows) {
        return static_cast<unsigned char>(
            (0u | ... | (top_of<R>(a, rows) & absent_from<R>(a, b, rows) & 1u << R)));
    }
    static Column column(const std::array<const unsigned char*, 6>& rows, size_t x) {
        return {rows[0][x], rows[1][x], rows[2][x], rows[3][x], rows[4][x], rows[5][x]};
    }
    // Those bits for the columns from `first` to `last` against the column
    // `step` on, into out[first] to out[last - 1]: in stretches through a
    // buffer of its own, which the compiler knows apart from the rows.
    static void topmost_absent(const std::array<const unsigned char*, 6>& rows, size_t first, size_t last,
                               ptrdiff_t step, unsigned char* out) {
        constexpr size_t kStretch = 64;
        std::array<unsigned char, kStretch> bits;
        for (size_t x0 = first; x0 < last; x0 += kStretch) {
            const size_t n = std::min(kStretch, last - x0);
            for (size_t i = 0; i < n; ++i) {
                const size_t x = x0 + i;
                const size_t y = static_cast<size_t>(static_cast<ptrdiff_t>(x) + step);
                bits[i] = topmost_absent(column(rows, x), column(rows, y), std::make_index_sequence<6>());
            }
            std::memcpy(out + x0, bits.data(), n);
        }
    }

    // The eight bytes from p as a number, the first in the low byte.
    static uint64_t load8(const void* p) {
        uint64_t v;
        std::memcpy(&v, p, sizeof v);
        if constexpr (std::endian::native == std::endian::big) {
            v = (v & 0x00FF00FF00FF00FFu) << 8 | (v >> 8 & 0x00FF00FF00FF00FFu);
            v = (v & 0x0000FFFF0000FFFFu) << 16 | (v >> 16 & 0x0000FFFF0000FFFFu);
            v = v << 32 | v >> 32;
        }
        return v;
    }

    // The events of a table (one byte a column, a bit a row, zeros past
    // the last column to a multiple of eight) in order of column and row:
    // f(column, row).
    template <class F>
    static void each_event(const std::vector<unsigned char>& table, size_t cols, F f) {
        for (size_t x0 = 0; x0 < cols; x0 += 8) {
            uint64_t word = load8(table.data() + x0);
            for (; word; word &= word - 1) {
                const unsigned b = static_cast<unsigned>(std::countr_zero(word));
                f(x0 + b / 8, b % 8);
            }
        }
    }

    // The pieces of the band of `height` rows from `top`, in order of start
    // (in a column, in order of the topmost dot); the pieces starting before
    // each column; the table of those ending at each column, by the row
    // of the end.
    void collect(int top, int height) {
        const size_t cols = static_cast<size_t>(image_.cols);
        // The registers of the rows; the rows past a partial band stand in
        // as copies of its first row: a copy never holds a register's
        // topmost dot, and its dots are masked.
        std::array<const unsigned char*, 6>& reg = rows_;
        for (int r = 0; r < 6; ++r)
            reg[static_cast<size_t>(r)] = image_.row(top + (r < height ? r : 0)).data();
        if (shared_)
            for (size_t r = 0; r < 6; ++r) {
                unsigned char* m = mapped_.data() + r * cols;
                for (size_t x = 0; x < cols; ++x) m[x] = regs_.of[reg[r][x]];
                reg[r] = m;
            }
        in_band_ = (1u << height) - 1;
        // Where pieces start and end.
        constexpr auto six = std::make_index_sequence<6>();
        starting_[0] = topmost(column(reg, 0), six);
        topmost_absent(reg, 1, cols, -1, starting_.data());
        topmost_absent(reg, 0, cols - 1, 1, ending_.data());
        ending_[cols - 1] = topmost(column(reg, cols - 1), six);
        // The pieces in order of start, each register's linked through
        // prev_same_ and next_same_ from its first in next; the last of
        // the pieces starting at each column in start_last_.
        last_piece_.fill(-1);
        std::array<int, ppm_max_map_colors> next{};
        size_t n = 0;
        each_event(starting_, cols, [&](size_t x, unsigned r) {
            if (n == pieces_.size()) {
                pieces_.resize(2 * n + 64);
                prev_same_.resize(pieces_.size());
                next_same_.resize(pieces_.size());
            }
            const int g = reg[r][x];
            pieces_[n] = {g, static_cast<int>(x), static_cast<int>(x)};
            const int prev = last_piece_[static_cast<size_t>(g)];
            prev_same_[n] = prev;
            next_same_[n] = -1;
            *(prev >= 0 ? &next_same_[static_cast<size_t>(prev)] : &next[static_cast<size_t>(g)]) =
                static_cast<int>(n);
            start_last_[x] = static_cast<int>(n);
            last_piece_[static_cast<size_t>(g)] = static_cast<int>(n++);
        });
        pieces_count_ = n;
        // A register's pieces end in their order; each is put in the table
        // of the pieces ending at each column by the row of its end event,
        // and counted among the pieces ending there that nothing follows.
        tails_.assign(cols, 0);
        each_event(ending_, cols, [&](size_t x, unsigned r) {
            int& p = next[reg[r][x]];
            pieces_[static_cast<size_t>(p)].end = static_cast<int>(x);
            end_piece_[6 * x + r] = p;
            ++tails_[x];
            p = next_same_[static_cast<size_t>(p)];
        });
    }

    // The pieces ending at column c, in order of start, into `into`; their
    // count. Only the few columns the linking asks for are sorted so.
    using Ending = std::array<int, 8>;  // a bit of the table's byte each
    size_t ending_at(size_t c, Ending& into) const {
        size_t k = 0;
        for (unsigned bits = ending_[c]; bits; bits &= bits - 1)
            into[k++] = end_piece_[6 * c + static_cast<size_t>(std::countr_zero(bits))];
        for (size_t a = 1; a < k; ++a)
            for (size_t b = a; b > 0 && into[b - 1] > into[b]; --b) std::swap(into[b - 1], into[b]);
        return k;
    }

    // 0x80 in each byte of v that is 0, 0 in the others.
    static uint64_t zero_bytes(uint64_t v) {
        constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu;
        return ~(((v & low7) + low7) | v | low7);
    }

    // The bytes of a skip of `gap` columns: "?" each, or "!gap?"; those of
    // the shorter skips from a table.
    int skip_cost(int gap) const {
        if (static_cast<size_t>(gap) < skip_costs_.size()) [[likely]]
            return skip_costs_[static_cast<size_t>(gap)];
        return repeats_ ? 2 + digits(gap) : gap;
    }

    // What a link saves over starting its second piece on a new pass ("$",
    // the skip from the left edge and its selector): to a piece of the same
    // register `gap` columns on; to one of another register right after the
    // first (3) or a column on (2).
    int same_saving(int reg, int gap) const {
        return 3 + selectors_[static_cast<size_t>(reg)].length - skip_cost(gap);
    }
    static constexpr int kNear = 2;

    // Calls f(piece, saving) for each link into piece j that saves
    // anything: from the previous piece of its register, then from the
    // pieces of other registers that end a column before it starts, then
    // two columns before.
    template <class F>
    void each_link_into(int j, F f) const {
        const Piece& pj = pieces_[static_cast<size_t>(j)];
        const int prev = prev_same_[static_cast<size_t>(j)];
        if (same_[static_cast<size_t>(j)] > 0) f(prev, same_[static_cast<size_t>(j)]);
        for (int e = 1; e <= kNear && pj.start - e >= 0; ++e) {
            Ending ending;
            const size_t k = ending_at(static_cast<size_t>(pj.start - e), ending);
            for (size_t m = 0; m < k; ++m)
                if (pieces_[static_cast<size_t>(ending[m])].reg != pj.reg) f(ending[m], 4 - e);
        }
    }
    // Calls f(piece, saving) for each link out of piece k that saves
    // anything, in order of the piece it leads to.
    template <class F>
    void each_link_out(int k, F f) const {
        const Piece& pk = pieces_[static_cast<size_t>(k)];
        for (int e = 1; e <= kNear; ++e) {
            // The pieces starting at column c, as many as its table byte has bits.
            const size_t c = static_cast<size_t>(pk.end + e);
            for (int j = start_last_[c] + 1 - std::popcount(starting_[c]); j <= start_last_[c]; ++j)
                f(j, pieces_[static_cast<size_t>(j)].reg != pk.reg ? 4 - e : same_[static_cast<size_t>(j)]);
        }
        const int next = next_same_[static_cast<size_t>(k)];
        if (next >= 0 && pieces_[static_cast<size_t>(next)].start > pk.end + kNear &&
            same_[static_cast<size_t>(next)] > 0)
            f(next, same_[static_cast<size_t>(next)]);
    }

    // Links pieces into chains, the links that save most first (of equal
    // savings, in the order each_link_into gives them, piece by piece),
    // each piece followed by at most one and following at most one. The
    // links along a register never meet each other, so those saving more
    // than any other (4 and up) are all made at once; the rest level by
    // level.
    void link() {
        const size_t n = pieces_count_;
        // Each piece's links are cleared as the loop below reaches it,
        // before any later piece can link from it.
        succ_.resize(n);
        pred_.resize(n);
        linked_.resize(n);
        same_.resize(n);
        open_.clear();
        for (size_t j = 0; j < n; ++j) {
            succ_[j] = pred_[j] = -1;
            linked_[j] = 0;
            const int prev = prev_same_[j];
            const Piece& p = pieces_[j];
            const int s =
                prev < 0 ? 0 : same_saving(p.reg, p.start - pieces_[static_cast<size_t>(prev)].end - 1);
            same_[j] = s;
            if (s > 3)
                join(prev, static_cast<int>(j), s);
            else
                open_.push_back(static_cast<int>(j));
        }
        // The levels below visit only the pieces left without a link, in
        // their order (a link once made stays).
        for (int s = 3; s > 0; --s)
            for (const int o : open_) {
                const size_t j = static_cast<size_t>(o);
                if (pred_[j] >= 0) continue;
                const int prev = prev_same_[j];
                if (same_[j] == s && succ_[static_cast<size_t>(prev)] < 0) {
                    join(prev, static_cast<int>(j), s);
                    continue;
                }
                const Piece& p = pieces_[j];
                const int c = p.start - (4 - s);  // the column of the pieces linking to it so
                if (s == 1 || c < 0) continue;
                Ending ending;
                const size_t k = ending_at(static_cast<size_t>(c), ending);
                for (size_t m = 0; m < k; ++m) {
                    const int i = ending[m];
                    if (pieces_[static_cast<size_t>(i)].reg != p.reg && succ_[static_cast<size_t>(i)] < 0) {
                        join(i, static_cast<int>(j), s);
                        break;
                    }
                }
            }
    }

    void join(int i, int j, int saving) {
        if (succ_[static_cast<size_t>(i)] < 0)
            --tails_[static_cast<size_t>(pieces_[static_cast<size_t>(i)].end)];
        succ_[static_cast<size_t>(i)] = j;
        pred_[static_cast<size_t>(j)] = i;
        linked_[static_cast<size_t>(j)] = saving;
    }
    // The best link out of piece k into a piece that follows none, but j.
    Link best_out(int k, int j) const {
        Link best;
        each_link_out(k, [&](int to, int s) {
            if (to != j && pred_[static_cast<size_t>(to)] < 0 && s > best.saving) best = {to, s};
        });
        return best;
    }
    // The best link into piece k from a piece that nothing follows, but i.
    Link best_in(int k, int i) const {
        Link best;
        each_link_into(k, [&](int from, int s) {
            if (from != i && succ_[static_cast<size_t>(from)] < 0 && s > best.saving) best = {from, s};
        });
        return best;
    }

    // Exchanges that the greedy linking missed, link by link in the order
    // of each_link_into: a link i -> j taken where j followed k (k then
    // follows to a free piece) or i led to l (l then gets a free
    // predecessor), when that saves more.
    void improve() {
        for (size_t to = 0; to < pieces_count_; ++to) {
            const int j = static_cast<int>(to);
            // A link does something only from a piece that nothing follows
            // or into one that follows none.
            if (pred_[to] >= 0) {
                const Piece& p = pieces_[to];
                const int prev = prev_same_[to];
                if ((prev < 0 || succ_[static_cast<size_t>(prev)] >= 0) &&
                    (p.start < 1 || tails_[static_cast<size_t>(p.start - 1)] == 0) &&
                    (p.start < 2 || tails_[static_cast<size_t>(p.start - 2)] == 0))
                    continue;
            }
            each_link_into(j, [&](int i, int s) {
                const size_t from = static_cast<size_t>(i);
                if (succ_[from] == j) return;
                if (succ_[from] < 0) {
                    const int k = pred_[to];
                    const Link alt = k < 0 ? Link{} : best_out(k, j);
                    if (s - linked_[to] + alt.saving <= 0) return;
                    if (k >= 0) {
                        succ_[static_cast<size_t>(k)] = -1;
                        ++tails_[static_cast<size_t>(pieces_[static_cast<size_t>(k)].end)];
                    }
                    join(i, j, s);
                    if (alt.piece >= 0) join(k, alt.piece, alt.saving);
                } else if (pred_[to] < 0) {
                    const int l = succ_[from];
                    const Link alt = best_in(l, i);
                    if (s - linked_[static_cast<size_t>(l)] + alt.saving <= 0) return;
                    pred_[static_cast<size_t>(l)] = -1;
                    linked_[static_cast<size_t>(l)] = 0;
                    join(i, j, s);
                    if (alt.piece >= 0) join(alt.piece, l, alt.saving);
                }
            });
        }
    }

    // The chains, by the column where they start, onto passes: each after
    // the pass that saves most of the free ones, the one ending nearest
    // before it or the one ending with its register. A pass is its first
    // piece, the rest follow it through succ_.
    void assign() {
        const size_t n = pieces_count_;
        passes_.clear();
        busy_ = {};
        free_.clear();
        pass_of_reg_.fill(-1);
        // The last piece of the chain from each piece (a piece's successor
        // comes after it).
        tail_.resize(n);
        for (size_t j = n; j-- > 0;) {
            const int next = succ_[j];
            tail_[j] = next < 0 ? static_cast<int>(j) : tail_[static_cast<size_t>(next)];
        }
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
            const int last = tail_[h];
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
        return 1 + skip_cost(head.start) - skip_cost(head.start - pass.end - 1) +
               (pass.reg == head.reg ? selectors_[static_cast<size_t>(head.reg)].length : 0);
    }

    // Writes `count` times the character c at `at`, as "!count" and c where
    // that is shorter; returns the end.
    char* characters(SixelWriter& out, char* at, char c, size_t count) const {
        if (count <= 3) {
            at = out.ensure(at, 3);
            at[0] = at[1] = at[2] = c;
            return at + count;
        }
        if (repeats_) {
            at = out.ensure(at, 22);
            *at++ = '!';
            at = std::to_chars(at, at + 20, count).ptr;
            *at++ = c;
            return at;
        }
        while (count) {
            const size_t k = std::min<size_t>(count, 64);
            at = out.ensure(at, 64);
            std::memset(at, c, k);
            at += k;
            count -= k;
        }
        return at;
    }

    // The characters of a register's stretch of columns from `first` to
    // `last`: each column's dots of the register, made into dots_ first;
    // then written with each run of four or more of one character as
    // "!count" and the character. The columns between a register's pieces
    // have no dots of it ("?"), so that a stretch of successive pieces of
    // the register comes out as the pieces and the skips between them
    // would one by one.
    char* stretch(SixelWriter& out, char* at, int reg, size_t first, size_t last) {
        const size_t n = last + 1 - first;
        char* const d = dots_.data();
        dots(static_cast<unsigned char>(reg), first, n, d);
        if (!repeats_) return copy(out, at, d, n);
        for (size_t i = 0; i < n;) {
            const size_t run = next_run(d, i, n);
            at = copy(out, at, d + i, run - i);
            if (run == n) break;
            // The run's end: eight characters compared at a time.
            const uint64_t repeated = uint64_t{static_cast<unsigned char>(d[run])} * 0x0101010101010101u;
            size_t end = run + 4;
            while (end < n) {
                const uint64_t differ = load8(d + end) ^ repeated;
                if (differ) {
                    end += static_cast<size_t>(std::countr_zero(differ)) / 8;
                    break;
                }
                end += 8;
            }
            end = std::min(end, n);
            at = characters(out, at, d[run], end - run);
            i = end;
        }
        return at;
    }

    // The dots of register g in the n columns from `first` into d: row by
    // row compared, in parts through a buffer of their own, so that the
    // compiler can run it over many columns at once.
    void dots(unsigned char g, size_t first, size_t n, char* d) const {
        constexpr size_t kPart = 64;
        std::array<unsigned char, kPart> part;
        const std::array<const unsigned char*, 6>& r = rows_;
        for (size_t i0 = 0; i0 < n; i0 += kPart) {
            const size_t k = std::min(kPart, n - i0);
            const size_t x0 = first + i0;
            for (size_t i = 0; i < k; ++i) {
                const size_t x = x0 + i;
                const unsigned bits = unsigned{r[0][x] == g} | unsigned{r[1][x] == g} << 1 |
                                      unsigned{r[2][x] == g} << 2 | unsigned{r[3][x] == g} << 3 |
                                      unsigned{r[4][x] == g} << 4 | unsigned{r[5][x] == g} << 5;
                part[i] = static_cast<unsigned char>('?' + (bits & in_band_));
            }
            std::memcpy(d + i0, part.data(), k);
        }
    }

    // Where the first run of four or more of one character starts in d
    // from i on, or n: eight starts tried at a time, on the words of the
    // eight characters at each of the next four (dots_ has eight to spare).
    static size_t next_run(const char* d, size_t i, size_t n) {
        for (; i + 3 < n; i += 8) {
            const uint64_t w0 = load8(d + i), w1 = load8(d + i + 1), w2 = load8(d + i + 2),
                           w3 = load8(d + i + 3);
            // Byte k: 0x80 where characters k to k + 3 are one; of the
            // runs starting up to n - 4.
            const uint64_t four = zero_bytes((w0 ^ w1) | (w1 ^ w2) | (w2 ^ w3));
            const size_t starts = std::min<size_t>(8, n - 3 - i);
            const uint64_t found = four & (~uint64_t{0} >> (64 - 8 * starts));
            if (found) return i + static_cast<size_t>(std::countr_zero(found)) / 8;
        }
        return n;
    }

    // Writes the n characters from `from` at `at`; returns the end. They
    // are copied eight at a time, up to seven more (dots_ has eight to
    // spare, and room is made for them).
    static char* copy(SixelWriter& out, char* at, const char* from, size_t n) {
        constexpr size_t kPart = 1024;
        for (size_t done = 0; done < n; done += kPart) {
            const size_t k = std::min(kPart, n - done);
            at = out.ensure(at, k + 8);
            for (size_t m = 0; m < k; m += 8) std::memcpy(at + m, from + done + m, 8);
            at += k;
        }
        return at;
    }

    // The passes, each a chain of pieces; where a piece is followed by the
    // next piece of its register, the two and the columns between them
    // (where the register has no dots) are written as one stretch.
    void emit(SixelWriter& out) {
        // The last piece of each piece's stretch (a piece's successor
        // comes after it), in tail_, which assign is done with.
        for (size_t j = pieces_count_; j-- > 0;) {
            const int next = succ_[j];
            tail_[j] =
                next >= 0 && next == next_same_[j] ? tail_[static_cast<size_t>(next)] : static_cast<int>(j);
        }
        bool first = true;
        char* at = out.room(0);
        for (const Pass& pass : passes_) {
            if (pass.stale) continue;
            int col = 0;
            for (int i = pass.first; i >= 0;) {
                const Piece& p = pieces_[static_cast<size_t>(i)];
                // The stretch: the piece and those after it that are each
                // the next of its register, up to the last.
                const int last = tail_[static_cast<size_t>(i)];
                at = out.ensure(at, 1);
                if (col == 0 && !first) *at++ = '$';
                first = false;
                at = characters(out, at, '?', static_cast<size_t>(p.start - col));
                // The register's selector, kept unless the register is selected.
                at = out.ensure(at, 4);
                const Selector& s = selectors_[static_cast<size_t>(p.reg)];
                std::memcpy(at, s.text, sizeof s.text);
                at += p.reg != current_ ? s.length : 0;
                current_ = p.reg;
                const int end = pieces_[static_cast<size_t>(last)].end;
                at = stretch(out, at, p.reg, static_cast<size_t>(p.start), static_cast<size_t>(end));
                col = end + 1;
                i = succ_[static_cast<size_t>(last)];
            }
        }
        out.advance(at);
    }

    const colorindex_image& image_;
    const Registers& regs_;
    bool repeats_;
    // Whether colours share registers; then the band's rows of registers.
    bool shared_ = false;
    std::vector<unsigned char> mapped_;
    // The registers of the band's rows (those past a partial band are
    // copies of its first).
    std::array<const unsigned char*, 6> rows_{};
    std::vector<char> dots_;  // a stretch's characters
    unsigned in_band_ = 0;    // the bits of the band's rows
    // Per column, the rows whose register's pieces start there, and end.
    std::vector<unsigned char> starting_, ending_;
    std::array<int, ppm_max_map_colors> last_piece_{};
    std::array<Selector, ppm_max_map_colors> selectors_{};
    std::array<unsigned short, 1024> skip_costs_{};
    // The pieces of the band, the first pieces_count_ of pieces_.
    std::vector<Piece> pieces_;
    size_t pieces_count_ = 0;
    // Per piece: the previous and the next piece of its register and what
    // a link from the one before saves (0: nothing), the pieces it follows
    // and that follow it in a chain, what the link into it saves.
    std::vector<int> prev_same_, next_same_, same_, pred_, succ_, linked_;
    std::vector<int> open_;  // the pieces that the strongest links left unlinked
    // The last of the pieces starting at each column (where any do).
    // Those ending at each, by the row of their end event: end_piece_[6 * c + row].
    std::vector<int> start_last_, end_piece_;
    // Per column, the pieces ending there that nothing follows.
    std::vector<int> tails_;
    std::vector<int> tail_;  // per piece, the last of its chain; then of its stretch
    std::vector<Pass> passes_;
    // Passes by the column where they end, while a later chain could not
    // follow them; then free_, in order of their end.
    std::priority_queue<std::pair<int, int>, std::vector<std::pair<int, int>>, std::greater<>> busy_;
    std::vector<int> free_;
    std::array<int, ppm_max_map_colors> pass_of_reg_{};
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
            out.row(image.row(row), kDotRowChars[static_cast<size_t>(band_pos)], raw);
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
