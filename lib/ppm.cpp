// Pixmap reading and writing, with graymaps and bitmaps promoted to pixmaps.
#include "ppm.h"
#include "pm_detail.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "colorname.h"

using namespace pm_detail;

// Reads pixmaps, graymaps and bitmaps into rows of pixels, writes pixmaps raw or plain, and turns
// color texts into pixels. The header is read first, and its format and maxval decide how each row
// is decoded. Raw pixmap rows are handled as one run of three samples a pixel, one or two bytes
// each by maxval, and plain rows go sample by sample. This variable is read while a bitmap's
// header is taken, so a change to it has to come before that call.
pixval ppm_pbmmaxval = 1;

void ppm_init(int* argcP, char** argv) {
    pm_init(argcP, argv);
}

void ppm_readppminit(FILE* f, int* cols, int* rows, pixval* maxval, int* format) {
    int magic = read_magic(f);
    switch (magic) {
        case PPM_FORMAT:
        case RPPM_FORMAT:
            read_dimensions(f, cols, rows, pm_limit_bytes<pixel>);
            *maxval = static_cast<pixval>(read_maxval(f));
            check_wide_size(*cols, *rows, *maxval, 3);
            break;
        case PGM_FORMAT:
        case RPGM_FORMAT:
            pgm_readpgminitrest(f, cols, rows, maxval);
            // The image will be held as pixels, not grays, so its size must also pass the pixel
            // limit.
            pm_check_size(*cols, *rows, pm_limit_bytes<pixel>);
            check_wide_size(*cols, *rows, *maxval, 3);
            break;
        case PBM_FORMAT:
        case RPBM_FORMAT:
            // A bitmap header carries no maxval, so ppm_pbmmaxval supplies it.
            pbm_readpbminitrest(f, cols, rows);
            pm_check_size(*cols, *rows, pm_limit_bytes<pixel>);
            *maxval = ppm_pbmmaxval;
            break;
        default: pm_error("bad magic number - not a PPM, PGM or PBM file");
    }
    *format = magic;
}

void ppm_readppmrow(FILE* f, std::span<pixel> row, int cols, pixval maxval, int format) {
    check_row(row.size(), cols);
    size_t n = static_cast<size_t>(cols);
    switch (format) {
        case RPPM_FORMAT: {
            // A pixel is three samples side by side.
            auto* samples = reinterpret_cast<pixval*>(row.data());
            if (raw_sample_bytes(maxval) == 1) {
                read_byte_samples(f, samples, 3 * n, maxval);
            } else {
                read_big16_samples(f, samples, 3 * n);
                // read_byte_samples checks its samples against maxval itself; read_big16_samples
                // only reorders bytes, so the check follows here.
                check_samples(std::span<const pixval>(samples, 3 * n), maxval);
            }
            break;
        }
        case PPM_FORMAT:
            for (size_t i = 0; i < n; ++i) {
                int v[3];
                for (int& c : v) c = read_plain_sample(f, maxval);
                row[i] =
                    pixel{static_cast<pixval>(v[0]), static_cast<pixval>(v[1]), static_cast<pixval>(v[2])};
            }
            break;
        case PGM_FORMAT:
        case RPGM_FORMAT:
        case PBM_FORMAT:
        case RPBM_FORMAT: {
            // The grays are read into the back third of the row and spread
            // from the front: pixel i overwrites only grays already taken.
            const std::span<gray> grays(reinterpret_cast<pixval*>(row.data()) + 2 * n, n);
            pgm_readpgmrow(f, grays, cols, maxval, format);
            for (size_t i = 0; i < n; ++i) {
                // The gray is copied out first because the last pixel covers its own source: with
                // n = 4 the grays lie in samples 8 to 11, and pixel 3 writes samples 9 to 11.
                const gray g = grays[i];
                row[i] = pixel{g, g, g};
            }
            break;
        }
        default: pm_error("internal error: ppm_readppmrow called for an unknown format");
    }
}

void ppm_readppmrow(FILE* f, std::vector<pixel>& row, int cols, pixval maxval, int format) {
    if (cols >= 0 && row.size() >= static_cast<size_t>(cols))
        return ppm_readppmrow(f, std::span<pixel>(row), cols, maxval, format);
    // Only a row that is too short comes here; a long enough one is filled in place and keeps its
    // length.
    read_row_growing(row, cols,
                     [&](std::span<pixel> seg, int n) { ppm_readppmrow(f, seg, n, maxval, format); });
}

void ppm_readppmrow_bytes(FILE* f, std::vector<unsigned char>& row, int cols, pixval maxval, int format) {
    check_byte_maxval(maxval, "ppm_readppmrow_bytes");
    // On this path a vector already longer than 3 * cols is not shortened, so callers must go by
    // cols and not by row.size().
    if (format == RPPM_FORMAT) return read_raw_byte_row(f, row, cols, maxval, 3);
    // Other formats through the pixel row, narrowed.
    static std::vector<pixel> pixels;
    // The static row is reused from call to call, so calls must not run at the same time.
    ppm_readppmrow(f, pixels, cols, maxval, format);
    // The count comes from cols because the static row may still be as wide as an earlier image.
    const size_t samples = 3 * static_cast<size_t>(cols);
    row.resize(samples);
    // check_byte_maxval has refused two-byte maxvals, so a sample within maxval loses nothing when
    // narrowed.
    narrow_samples(pixels.data(), row.data(), samples);
}

pm_array<pixel> ppm_readppm(FILE* f, int* cols, int* rows, pixval* maxval) {
    int format;
    ppm_readppminit(f, cols, rows, maxval, &format);
    pm_array<pixel> pixels;
    for (int r = 0; r < *rows; ++r) {
        // An empty row selects the growing path of ppm_readppmrow, so storage follows the data and
        // not the header's width.
        pixels.emplace_back();
        ppm_readppmrow(f, pixels.back(), *cols, *maxval, format);
    }
    return pixels;
}

void ppm_writeppminit(FILE* f, int cols, int rows, pixval maxval, bool forceplain) {
    // Exactly one newline follows maxval, because in P6 the first sample is the very next byte.
    std::fprintf(f, "%s\n%d %d\n%d\n", forceplain ? "P3" : "P6", cols, rows, maxval);
}

void ppm_writeppmrow(FILE* f, std::span<const pixel> row, int cols, pixval maxval, bool forceplain) {
    check_row(row.size(), cols);
    if (forceplain) {
        PlainWriter w(f);
        for (int i = 0; i < cols; ++i) {
            const pixel& p = row[static_cast<size_t>(i)];
            w.number(p.r);
            w.number(p.g);
            w.number(p.b);
        }
        // The line must end here: the next row makes its own PlainWriter, which knows nothing of
        // this one's column.
        w.end_row();
        return;
    }
    const size_t n = static_cast<size_t>(cols);
    // A pixel is three samples side by side.
    const auto* samples = reinterpret_cast<const pixval*>(row.data());
    // Samples are not checked against maxval here. On the one-byte path only the low byte is kept,
    // so 300 at maxval 255 is written as 44.
    if (raw_sample_bytes(maxval) == 1)
        write_byte_samples(f, samples, 3 * n);
    else
        write_big16_samples(f, samples, 3 * n);
}

void ppm_writeppmrow_bytes(FILE* f, std::span<const unsigned char> row, int cols, pixval maxval) {
    // The division rounds down, so 8 bytes count as 2 whole pixels and cols = 3 is refused.
    check_row(row.size() / 3, cols);
    check_byte_maxval(maxval, "ppm_writeppmrow_bytes");
    write_raw(f, row.data(), 3 * static_cast<size_t>(cols));
}

void ppm_writeppm(FILE* f, const pm_array<pixel>& pixels, int cols, int rows, pixval maxval,
                  bool forceplain) {
    ppm_writeppminit(f, cols, rows, maxval, forceplain);
    for (int r = 0; r < rows; ++r)
        ppm_writeppmrow(f, pixels.at(static_cast<size_t>(r)), cols, maxval, forceplain);
}

// ---- colour names -------------------------------------------------------------

namespace {

int hexdigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A component of `digits` hex digits, scaled from 0..16^digits-1 to 0..maxval.
bool hex_component(std::string_view s, pixval maxval, pixval* out) {
    if (s.empty() || s.size() > 4) return false;
    long v = 0;
    for (char c : s) {
        int d = hexdigit(c);
        if (d < 0) return false;
        v = v * 16 + d;
    }
    // The largest value for this many digits, so all f's give maxval; adding half of it rounds to
    // nearest. At maxval 255 a single "8" gives (8 * 255 + 7) / 15 = 136, the same as "88".
    long top = (1L << (4 * s.size())) - 1;
    *out = static_cast<pixval>((v * maxval + top / 2) / top);
    return true;
}

bool intensity_component(std::string_view s, pixval maxval, pixval* out) {
    // strtod needs a terminated string, and the view may end in the middle of a longer text.
    std::string text(s);
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // Empty text needs its own test, since strtod then leaves end at the terminator as if all had
    // been read. The range test is negated so that NaN, which fails both comparisons, is refused.
    if (text.empty() || *end != '\0' || !(v >= 0.0 && v <= 1.0)) return false;
    *out = static_cast<pixval>(v * maxval + 0.5);
    return true;
}

// Splits "a/b/c" into three parts.
bool split3(std::string_view s, std::string_view parts[3]) {
    // The parts are views into the caller's text, which must outlive them. Empty parts pass, as in
    // "a//b", and are refused later by the component parsers.
    for (int i = 0; i < 2; ++i) {
        auto slash = s.find('/');
        if (slash == std::string_view::npos) return false;
        parts[i] = s.substr(0, slash);
        s.remove_prefix(slash + 1);
    }
    parts[2] = s;
    // A third slash makes the whole text invalid.
    return s.find('/') == std::string_view::npos;
}

}  // namespace

// The forms are tried in turn, with a color name as the last resort. The prefixes are matched in
// lower case only, so "RGB:f/f/f" is looked up as a name.
pixel ppm_parsecolor(std::string_view text, pixval maxval) {
    std::string shown(text);
    // The lambda has no return statement and its callers ignore the result: both rely on pm_error
    // not returning.
    auto bad = [&]() -> pixel { pm_error("bad color specification \"%s\"", shown.c_str()); };
    // With maxval 0 every component would scale to 0, turning any color into black.
    if (maxval == 0) pm_error("internal error: ppm_parsecolor called with maxval 0");
    pixel p;
    if (!text.empty() && text[0] == '#') {
        std::string_view hex = text.substr(1);
        // A multiple of three up to 12 gives 1 to 4 digits a component: "#ff8000" splits into ff,
        // 80 and 00.
        if (hex.empty() || hex.size() % 3 != 0 || hex.size() > 12) bad();
        size_t d = hex.size() / 3;
        if (!hex_component(hex.substr(0, d), maxval, &p.r) ||
            !hex_component(hex.substr(d, d), maxval, &p.g) ||
            !hex_component(hex.substr(2 * d, d), maxval, &p.b))
            bad();
        return p;
    }
    std::string_view parts[3];
    if (text.substr(0, 4) == "rgb:") {
        if (!split3(text.substr(4), parts) || !hex_component(parts[0], maxval, &p.r) ||
            !hex_component(parts[1], maxval, &p.g) || !hex_component(parts[2], maxval, &p.b))
            bad();
        return p;
    }
    if (text.substr(0, 5) == "rgbi:") {
        if (!split3(text.substr(5), parts) || !intensity_component(parts[0], maxval, &p.r) ||
            !intensity_component(parts[1], maxval, &p.g) || !intensity_component(parts[2], maxval, &p.b))
            bad();
        return p;
    }
    std::string key;
    // Only spaces are dropped, so a tab stays in the key. The cast to unsigned char is needed
    // because tolower is undefined for other negative values.
    for (char c : text)
        if (c != ' ') key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const pm_colorname* named = pm_find_colorname(key);
    if (!named) pm_error("unknown color name \"%s\"", shown.c_str());
    // Rounds to nearest from 0..255: at maxval 1, 127 gives 254 / 255 = 0 and 128 gives 255 / 255
    // = 1.
    auto scale = [maxval](unsigned char v) { return static_cast<pixval>((v * maxval + 127) / 255); };
    return pixel{scale(named->r), scale(named->g), scale(named->b)};
}
