// Converts ASCII text art into a PGM graymap: each character position becomes
// one pixel as dark as the ink of its character, and a line that starts with
// "+" overstrikes the line before it, as on a line printer.
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "pgm.h"

namespace {

constexpr std::string_view usage = "[-d <val>] height width [asciifile]";
constexpr gray maxval = 127;

// Ink density of each 7-bit character code: 0 (none) to 127.
constexpr std::array<unsigned char, 128> density = {
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    //
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    //
    0,   33,  27,  127, 112, 37,  32,  10,  17,  17,  42,  43,  11,  19,  4,   16,   //
    48,  40,  50,  104, 57,  53,  57,  22,  56,  57,  20,  21,  17,  28,  17,  63,   //
    64,  73,  82,  24,  68,  60,  56,  56,  85,  40,  42,  112, 22,  127, 112, 20,   //
    96,  32,  98,  83,  26,  85,  54,  87,  80,  76,  90,  36,  16,  36,  94,  19,   //
    96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 42,   //
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127,  //
};

// Reads a decimal number as "%d" does (leading blanks, a sign, digits, and
// whatever follows ignored); a value outside the int range is no number.
bool read_int(const char* text, int* value) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    *value = static_cast<int>(v);
    return true;
}

// Turns the text into pixel rows and writes each row as soon as it is done.
class Renderer {
public:
    Renderer(FILE* in, int width, int height, int divisor)
        : in_(in),
          width_(static_cast<size_t>(width)),
          height_(height),
          divisor_(divisor),
          grays_(pm_allocrow<gray>(width)) {}

    void run() {
        while (row_ < height_) {
            const int ch = next();
            if (ch == EOF) {
                finish_row();
            } else if (ch == '\n') {
                const int after = next();
                if (after == '+') {
                    column_ = 0;  // overstrike: the same sums take the next line
                } else {
                    finish_row();
                    if (after != EOF && row_ < height_) std::ungetc(after, in_);
                }
            } else {
                add(ch);
            }
        }
    }

private:
    // The next character, or EOF for good once the input has ended.
    int next() {
        if (ended_) return EOF;
        const int ch = std::getc(in_);
        if (ch == EOF) {
            if (std::ferror(in_)) pm_error("read error on the text: %s", std::strerror(errno));
            ended_ = true;
        }
        return ch;
    }

    void add(int ch) {
        if (ch > 127) {
            if (!warned_) std::fputs("(Warning: non-ASCII char(s) in input)\n", stderr);
            warned_ = true;
            ch &= 0x7f;
        }
        // Characters beyond the width have no pixel and are dropped. The sums
        // grow only as far as the text reaches.
        if (column_ >= width_) return;
        if (column_ >= sums_.size()) sums_.resize(column_ + 1);
        sums_[column_++] += density[static_cast<size_t>(ch)];
    }

    void finish_row() {
        if (row_ == 0) pgm_writepgminit(stdout, static_cast<int>(width_), height_, maxval, false);
        for (size_t i = 0; i < width_; ++i) {
            const int64_t ink = i < sums_.size() ? sums_[i] / divisor_ : 0;
            grays_[i] = ink >= maxval ? 0 : static_cast<gray>(maxval - ink);
        }
        pgm_writepgmrow(stdout, grays_, static_cast<int>(width_), maxval, false);
        std::fill(sums_.begin(), sums_.end(), 0);
        column_ = 0;
        ++row_;
    }

    FILE* in_;
    const size_t width_;
    const int height_;
    const int64_t divisor_;
    std::vector<gray> grays_;
    std::vector<int64_t> sums_;  // 64 bits: overstrikes cannot overflow them
    int row_ = 0;
    size_t column_ = 0;
    bool ended_ = false;
    bool warned_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    pgm_init(&argc, argv);
    if (argc - 1 < 2 || argc - 1 > 5) pm_usage(usage);

    int argn = 1;
    int divisor = 1;
    if (argv[argn][0] == '-') {
        if (std::strcmp(argv[argn], "-d") != 0) pm_usage(usage);
        if (!read_int(argv[argn + 1], &divisor)) pm_usage(usage);
        if (argc - 1 < 4) pm_usage(usage);
        argn += 2;
    }
    int height = 0, width = 0;
    if (!read_int(argv[argn], &height) || !read_int(argv[argn + 1], &width)) pm_usage(usage);
    if (height < 1) pm_error("height is less than 1");
    if (width < 1) pm_error("width is less than 1");
    if (divisor < 1) pm_error("divisor is less than 1");
    argn += 2;

    const char* file = "-";
    if (argn < argc) file = argv[argn++];
    if (argn < argc) pm_usage(usage);

    pm_file in = pm_openr(file);
    Renderer(in.get(), width, height, divisor).run();
    pm_close(in);
    pm_close(stdout);
    return 0;
}
