// Converts ASCII text art into a PGM graymap: each character position becomes
// one pixel as dark as the ink of its character, and a line that starts with
// "+" overstrikes the line before it, as on a line printer.
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "blockreader.h"
#include "numparse.h"
#include "pgm.h"

namespace {

constexpr std::string_view kUsage = "[-d <val>] height width [asciifile]";
constexpr gray kMaxval = 127;

// The most characters a line may run on past the width (they are dropped):
// more is no text art, and an input without newlines (a device) would
// otherwise be read for ever.
constexpr size_t kMaxRunOn = size_t{1} << 24;

// Ink density of each 7-bit character code: 0 (none) to 127.
constexpr std::array<unsigned char, 128> kDensity = {
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    //
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    //
    0,   33,  27,  127, 112, 37,  32,  10,  17,  17,  42,  43,  11,  19,  4,   16,   //
    48,  40,  50,  104, 57,  53,  57,  22,  56,  57,  20,  21,  17,  28,  17,  63,   //
    64,  73,  82,  24,  68,  60,  56,  56,  85,  40,  42,  112, 22,  127, 112, 20,   //
    96,  32,  98,  83,  26,  85,  54,  87,  80,  76,  90,  36,  16,  36,  94,  19,   //
    96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 42,   //
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127,  //
};

// Turns the text into pixel rows and writes each row as soon as it is done.
// The text is taken a block at a time, each line's characters in one pass.
class Renderer {
public:
    Renderer(FILE* in, int width, int height, int divisor)
        : in_(in),
          width_(static_cast<size_t>(width)),
          height_(height),
          divisor_(divisor),
          black_from_(int64_t{kMaxval} * divisor),
          grays_(pm_allocrow<gray>(width)) {
        // The shade of every ink sum below black, as far as a small table
        // reaches; the divide is left for the rest.
        shades_.resize(static_cast<size_t>(std::min<int64_t>(black_from_, 1 << 16)));
        for (size_t sum = 0; sum < shades_.size(); ++sum)
            shades_[sum] = static_cast<gray>(kMaxval - static_cast<int64_t>(sum) / divisor_);
    }

    void run() {
        while (row_ < height_) {
            if (!read_line()) {
                finish_row();  // the text has ended: its last line, then white rows
                continue;
            }
            const auto after = more();
            if (!after.empty() && after[0] == '+') {
                in_.skip(1);
                column_ = 0;
                run_on_ = 0;  // overstrike: the same sums take the next line
            } else {
                finish_row();
            }
        }
    }

private:
    // The unread text of the current block, read when it is used up; empty
    // once the text has ended.
    std::span<const unsigned char> more() {
        const auto text = in_.peek();
        if (text.empty() && in_.failed()) pm_error("read error on the text: %s", std::strerror(in_.error()));
        return text;
    }

    // Adds the characters up to the next newline, which it takes too; false
    // when the text ends first.
    bool read_line() {
        for (;;) {
            const auto text = more();
            if (text.empty()) return false;
            const void* newline = std::memchr(text.data(), '\n', text.size());
            const size_t n =
                newline ? static_cast<size_t>(static_cast<const unsigned char*>(newline) - text.data())
                        : text.size();
            add(text.first(n));
            in_.skip(newline ? n + 1 : n);
            if (newline) return true;
        }
    }

    // Characters beyond the width have no pixel and are dropped. The sums
    // grow only as far as the text reaches.
    void add(std::span<const unsigned char> chars) {
        unsigned high = 0;
        if (column_ < width_) {
            const size_t n = std::min(chars.size(), width_ - column_);
            if (sums_.size() < column_ + n) sums_.resize(column_ + n);
            int64_t* sums = sums_.data() + column_;
            for (size_t i = 0; i < n; ++i) {
                high |= chars[i];
                sums[i] += kDensity[chars[i] & 0x7f];
            }
            column_ += n;
            chars = chars.subspan(n);
        }
        run_on_ += chars.size();
        if (run_on_ > kMaxRunOn)
            pm_error("a line of the text runs on for more than %zu characters past the width", kMaxRunOn);
        if (!warned_)
            for (unsigned char c : chars) high |= c;
        if (high > 127 && !warned_) {
            std::fputs("(Warning: non-ASCII char(s) in input)\n", stderr);
            warned_ = true;
        }
    }

    gray shade(int64_t sum) const {
        if (sum < static_cast<int64_t>(shades_.size())) return shades_[static_cast<size_t>(sum)];
        return sum >= black_from_ ? 0 : static_cast<gray>(kMaxval - sum / divisor_);
    }

    void finish_row() {
        if (row_ == 0) pgm_writepgminit(stdout, static_cast<int>(width_), height_, kMaxval, false);
        const size_t used = sums_.size();
        for (size_t i = 0; i < used; ++i) grays_[i] = shade(sums_[i]);
        std::fill(grays_.begin() + static_cast<std::ptrdiff_t>(used), grays_.end(), kMaxval);
        pgm_writepgmrow(stdout, grays_, static_cast<int>(width_), kMaxval, false);
        std::fill(sums_.begin(), sums_.end(), 0);
        column_ = 0;
        run_on_ = 0;
        ++row_;
    }

    pm_block_reader in_;
    const size_t width_;
    const int height_;
    const int64_t divisor_;
    const int64_t black_from_;  // the ink sum from which a pixel is black
    std::vector<gray> shades_;
    std::vector<gray> grays_;
    std::vector<int64_t> sums_;  // 64 bits: overstrikes cannot overflow them
    int row_ = 0;
    size_t column_ = 0;
    size_t run_on_ = 0;  // characters of the current line past the width
    bool warned_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    pgm_init(&argc, argv);
    if (argc - 1 < 2 || argc - 1 > 5) pm_usage(kUsage);

    int argn = 1;
    int divisor = 1;
    if (argv[argn][0] == '-') {
        if (std::strcmp(argv[argn], "-d") != 0) pm_usage(kUsage);
        const auto d = pm_scan_int(argv[argn + 1]);
        if (!d) pm_usage(kUsage);
        divisor = *d;
        if (argc - 1 < 4) pm_usage(kUsage);
        argn += 2;
    }
    const auto h = pm_scan_int(argv[argn]), w = pm_scan_int(argv[argn + 1]);
    if (!h || !w) pm_usage(kUsage);
    const int height = *h, width = *w;
    if (height < 1) pm_error("height is less than 1");
    if (width < 1) pm_error("width is less than 1");
    if (divisor < 1) pm_error("divisor is less than 1");
    argn += 2;

    const char* file = "-";
    if (argn < argc) file = argv[argn++];
    if (argn < argc) pm_usage(kUsage);

    pm_file in = pm_openr(file);
    Renderer(in.get(), width, height, divisor).run();
    pm_close(in);
    pm_close(stdout);
    return 0;
}
