// vgadac-load: loads the VGA DAC's 256 colour registers with the built-in
// palette, overlaid with the entries of a palette file when one is named, after
// setting the attribute controller's sixteen palette registers to the identity.
#include "vga.h"

#include <stdstreams.h>
#include <toolhelp.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct Palette {
    std::array<std::int8_t, 256> red{}, green{}, blue{};

    void set(int index, int r, int g, int b) {
        red[index] = static_cast<std::int8_t>(r);
        green[index] = static_cast<std::int8_t>(g);
        blue[index] = static_cast<std::int8_t>(b);
    }
};

Palette default_palette() {
    Palette p;
    static constexpr std::array<std::array<int, 3>, 16> kText = {{{0, 0, 0},
                                                                  {0, 0, 42},
                                                                  {0, 42, 0},
                                                                  {0, 42, 42},
                                                                  {42, 0, 0},
                                                                  {42, 0, 42},
                                                                  {42, 21, 0},
                                                                  {42, 42, 42},
                                                                  {21, 21, 21},
                                                                  {21, 21, 63},
                                                                  {21, 63, 21},
                                                                  {21, 63, 63},
                                                                  {63, 21, 21},
                                                                  {63, 21, 63},
                                                                  {63, 63, 21},
                                                                  {63, 63, 63}}};
    for (int i = 0; i < 16; ++i) p.set(i, kText[i][0], kText[i][1], kText[i][2]);

    static constexpr std::array<int, 16> kGreys = {0,  5,  8,  11, 14, 17, 20, 24,
                                                   28, 32, 36, 40, 45, 50, 56, 63};
    for (int i = 0; i < 16; ++i) p.set(16 + i, kGreys[i], kGreys[i], kGreys[i]);

    // Nine blocks of 24 entries round the hue circle; each block's levels are
    // lo, m1, m2, m3, hi, and the circle is given as level numbers 0..4.
    static constexpr std::array<std::array<int, 5>, 9> kLevels = {{{0, 16, 31, 47, 63},
                                                                   {31, 39, 47, 55, 63},
                                                                   {45, 49, 54, 58, 63},
                                                                   {0, 7, 14, 21, 28},
                                                                   {14, 17, 21, 24, 28},
                                                                   {20, 22, 24, 26, 28},
                                                                   {0, 4, 8, 12, 16},
                                                                   {8, 10, 12, 14, 16},
                                                                   {11, 12, 13, 15, 16}}};
    static constexpr std::array<std::array<int, 3>, 24> kCircle = {
        {{0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
         {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
         {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}}};
    for (int block = 0; block < 9; ++block) {
        for (int k = 0; k < 24; ++k) {
            const auto& lv = kLevels[block];
            p.set(32 + block * 24 + k, lv[kCircle[k][0]], lv[kCircle[k][1]], lv[kCircle[k][2]]);
        }
    }
    p.set(116, 28, 29, 0);
    // Entries 248..255 stay black.
    return p;
}

// One entry of a palette file: four decimal integers on a line, separated by
// white space; the rest of the line is skipped. Blank lines are skipped.
enum class Scan { entry, end, bad };

struct Scanner {
    std::FILE* f;
    int look = 0;

    int next() { return look = std::getc(f); }
    static bool blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

    // Reads a signed decimal number at the current character.
    std::optional<int> number() {
        bool negative = false;
        if (look == '+' || look == '-') {
            negative = look == '-';
            next();
        }
        if (look < '0' || look > '9') return std::nullopt;
        long long v = 0;
        for (; look >= '0' && look <= '9'; next()) {
            v = v * 10 + (look - '0');
            if (v > 2147483648LL) return std::nullopt;
        }
        if (negative) v = -v;
        if (v > 2147483647LL) return std::nullopt;
        return static_cast<int>(v);
    }

    // Only white space up to the end of the file.
    bool rest_blank() {
        while (look == '\n' || blank(look)) next();
        return look == EOF;
    }

    // Scans the next entry into v. An entry cut short by the end of the file
    // ends the file like the end itself does.
    Scan entry(std::array<int, 4>& v) {
        if (rest_blank()) return Scan::end;
        for (int k = 0; k < 4; ++k) {
            while (blank(look)) next();
            if (look == '\n' || look == EOF) return rest_blank() ? Scan::end : Scan::bad;
            const auto n = number();
            if (!n) return Scan::bad;
            v[k] = *n;
        }
        while (look != '\n' && look != EOF) next();
        return Scan::entry;
    }
};

// Overlays the palette file's entries; false after reporting the failure.
bool read_palette(const char* prog, const char* name, Palette& palette) {
    FilePtr f(std::fopen(name, "r"));
    if (!f) {
        std::fprintf(stderr, "%s opening %s: %s\n", prog, name, std::strerror(errno));
        return false;
    }
    Scanner scan{f.get()};
    scan.next();
    int line = 1;
    for (;;) {
        std::array<int, 4> v{};
        const Scan s = scan.entry(v);
        if (std::ferror(f.get())) {
            std::fprintf(stderr, "%s reading %s: %s\n", prog, name, std::strerror(errno));
            return false;
        }
        if (s == Scan::end) return true;
        if (s == Scan::bad || v[0] < 0 || v[0] > 255) {
            std::fprintf(stderr, "%s parse error: %s: line %d\n", prog, name, line);
            return false;
        }
        palette.set(v[0], v[1], v[2], v[3]);
        ++line;
    }
}

// Gives the card time between port accesses: ten empty steps.
void port_pause() {
    const volatile int steps = 10;
    for (int i = 0; i < steps; ++i) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    stdstreams::hold_standard_descriptors();
    const char* prog = argc > 0 && argv[0] != nullptr ? argv[0] : "vgadac-load";
    stdstreams::check_output_at_exit(prog, 1);
    answer_help(argc, argv);

    if (vga_init() != 0) return 1;

    Palette palette = default_palette();
    if (argc > 1 && !read_palette(prog, argv[1], palette)) return 1;

    if (vga_getcurrentchipset() == vga_chipset_ega) return 0;

    for (int i = 0; i < 16; ++i) {
        vga_port_in(0x3da);
        port_pause();
        vga_port_out(0x3c0, static_cast<std::uint8_t>(i));
        port_pause();
        vga_port_out(0x3c0, static_cast<std::uint8_t>(i));
        port_pause();
    }
    for (int i = 0; i < 256; ++i) vga_setpalette(i, palette.red[i], palette.green[i], palette.blue[i]);
    vga_port_in(0x3da);
    port_pause();
    vga_port_out(0x3c0, 0x20);
    return 0;
}
