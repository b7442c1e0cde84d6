// Converts a PPM pixmap of at most 256 colours into a DEC sixel graphics
// stream for a colour sixel terminal. The controls are 8-bit C1 bytes, or
// with -7bit their two-byte escape forms, which terminals running in UTF-8
// recognise.
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "ppm.h"

namespace {

constexpr std::string_view kUsage = "[-raw] [-margin] [-7bit] [ppmfile]";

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

}  // namespace

int main(int argc, char* argv[]) {
    ppm_init(&argc, argv);

    bool raw = false;
    bool margin = false;
    bool seven = false;
    int argn = 1;
    while (argn < argc && argv[argn][0] == '-' && argv[argn][1] != '\0') {
        if (pm_keymatch(argv[argn], "-raw", 2))
            raw = true;
        else if (pm_keymatch(argv[argn], "-margin", 2))
            margin = true;
        else if (pm_keymatch(argv[argn], "-7bit", 2))
            seven = true;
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
    for (int i = 0; i < colors; ++i) {
        const pixel& c = image.colormap[static_cast<size_t>(i)].color;
        printf("#%d;2;%d;%d;%d", i, scale_component(c.r, maxval), scale_component(c.g, maxval),
               scale_component(c.b, maxval));
    }
    printf("\n");

    {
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
