// The VGA library's calls: choosing the backend, the mode table, the kept text
// font and the font size, on top of the card primitives of backend.h.
#include "vga.h"

#include "backend.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Checks arguments and holds the library-wide state, then passes the work to the one card chosen
// by vga_init(). A non-null card in Library marks the library as initialised, and the calls that
// need a card test it first. Text fonts travel through kept_font: vga_init() fills it,
// vga_gettextfont() and vga_puttextfont() read and change it, and vga_setmode() loads it into the
// card on a switch to text. Calls made before initialisation are stored and replayed into the
// card's log.
struct ModeEntry {
    int mode;
    vga_modeinfo info;
};

// Flags stay 0 here because the extended-settings bit depends on the card; vga_getmodeinfo() adds
// it.
constexpr std::array<ModeEntry, 6> kModes = {{
    {vga_mode_text, {80, 25, 16, 0}},
    {vga_mode_320x200x16, {320, 200, 16, 0}},
    {vga_mode_640x200x16, {640, 200, 16, 0}},
    {vga_mode_640x350x16, {640, 350, 16, 0}},
    {vga_mode_640x480x16, {640, 480, 16, 0}},
    {vga_mode_320x200x256, {320, 200, 256, 0}},
}};

// The pointer refers to the constant table, so it stays valid for the whole run; null means an
// unknown mode.
const ModeEntry* find_mode(int mode) {
    for (const auto& m : kModes)
        if (m.mode == mode) return &m;
    return nullptr;
}

struct Library {
    std::unique_ptr<vga_backend::Card> card;  // set once vga_init succeeded
    int chipset = -1;                         // forced by vga_setchipset
    std::vector<std::string> early_calls;     // made before vga_init
    std::vector<std::uint8_t> kept_font = std::vector<std::uint8_t>(vga_font_plane_size);
};

Library& lib() {
    static Library instance;
    return instance;
}

// Without a card the text waits in early_calls, so the log later shows set-up calls in the order
// they were made.
void record(std::string call) {
    Library& l = lib();
    if (l.card)
        l.card->record(call);
    else
        l.early_calls.push_back(std::move(call));
}

// Requires a card. The result is at most 65536, the size of kept_font, since both the state file
// and vga_ext_set() limit the setting to that.
int font_size() {
    Library& l = lib();
    const int ext = l.card->ext_set_offered() ? l.card->ext_font_size() : 0;
    return ext > 0 ? ext : vga_default_font_size;
}

// A port read returns a plain byte with no value left over for an error, so misuse ends the
// program.
[[noreturn]] void no_port_access() {
    std::fputs("vga: I/O port access without a successful vga_init\n", stderr);
    std::abort();
}

}  // namespace

bool vga_backend::known_mode(int mode) {
    return find_mode(mode) != nullptr;
}

void vga_disabledriverreport() {
    record("vga_disabledriverreport");
}

int vga_setchipset(int chipset) {
    record("vga_setchipset " + std::to_string(chipset));
    // Negative values are refused because -1 in Library means that no chipset was forced.
    if (chipset < 0) return -1;
    lib().chipset = chipset;
    return 0;
}

int vga_init() {
    Library& l = lib();
    // A repeated call succeeds without reopening the card or adding a log entry.
    if (l.card) return 0;
    std::unique_ptr<vga_backend::Card> card;
    // Ignored in programs running with raised privileges: the state file is
    // rewritten by the simulated card.
    const char* state = secure_getenv("VGA_SIM_STATE");
    if (state != nullptr && *state != '\0')
        card = vga_backend::make_simulated(state);
    else
        card = vga_backend::make_console();
    if (!card->open()) return -1;
    if (!card->read_font(l.kept_font)) return -1;
    // Stored only after opening and reading the font have both worked; a failure before this
    // leaves the library uninitialised, and vga_init() can be called again.
    l.card = std::move(card);
    // Replayed before "vga_init" is recorded, so the log keeps the true order.
    for (const auto& call : l.early_calls) l.card->record(call);
    l.early_calls.clear();
    l.card->record("vga_init");
    return 0;
}

std::optional<vga_modeinfo> vga_getmodeinfo(int mode) {
    record("vga_getmodeinfo " + std::to_string(mode));
    Library& l = lib();
    const ModeEntry* m = find_mode(mode);
    if (!l.card || m == nullptr) return std::nullopt;
    // Works on a copy, leaving the shared table unchanged.
    vga_modeinfo info = m->info;
    if (l.card->ext_set_offered()) info.flags |= vga_flag_have_ext_set;
    return info;
}

int vga_ext_set(int what, int value) {
    record("vga_ext_set " + std::to_string(what) + " " + std::to_string(value));
    Library& l = lib();
    if (!l.card || !l.card->ext_set_offered()) return -1;
    const int size = l.card->ext_font_size();
    switch (what) {
        // With a font-size setting the answer is 1 << 5 = 32.
        case vga_ext_available: return size > 0 ? vga_ext_font_size_bit : 0;
        case vga_ext_font_size:
            if (size <= 0) return -1;
            if (value == 0) return size;
            if (value < 0 || value > vga_font_plane_size) return -1;
            l.card->set_ext_font_size(value);
            // Returns the size from before the change, which lets a caller restore it later.
            return size;
        default: return -1;
    }
}

int vga_setmode(int mode) {
    record("vga_setmode " + std::to_string(mode));
    Library& l = lib();
    if (!l.card || find_mode(mode) == nullptr) return -1;
    // The font is loaded before the switch, so if loading fails the mode is not changed.
    if (mode == vga_mode_text && !l.card->write_font(l.kept_font)) return -1;
    return l.card->switch_mode(mode) ? 0 : -1;
}

void vga_gettextfont(std::span<unsigned char> font) {
    record("vga_gettextfont " + std::to_string(font.size()));
    Library& l = lib();
    if (!l.card) return;
    // With a font size of 8192, a 4096-byte span receives 4096 bytes, and in a longer span the
    // bytes past 8192 are left alone.
    const auto n = std::min(font.size(), static_cast<std::size_t>(font_size()));
    std::copy_n(l.kept_font.begin(), n, font.begin());
}

void vga_puttextfont(std::span<const unsigned char> font) {
    record("vga_puttextfont " + std::to_string(font.size()));
    Library& l = lib();
    if (!l.card) return;
    const auto n = std::min(font.size(), static_cast<std::size_t>(font_size()));
    // Changes the kept copy alone; the card gets it at the next vga_setmode() to text mode.
    std::copy_n(font.begin(), n, l.kept_font.begin());
}

int vga_getcurrentchipset() {
    record("vga_getcurrentchipset");
    Library& l = lib();
    // A forced chipset is reported even before vga_init(); without one, the answer until then is
    // -1.
    if (l.chipset >= 0) return l.chipset;
    return l.card ? l.card->detected_chipset() : -1;
}

int vga_setpalette(int index, int red, int green, int blue) {
    record("vga_setpalette " + std::to_string(index) + " " + std::to_string(red) + " " +
           std::to_string(green) + " " + std::to_string(blue));
    Library& l = lib();
    // The index must be checked here, because the simulated card uses it directly as an array
    // position.
    if (!l.card || index < 0 || index > 255) return -1;
    l.card->write_dac(index, red, green, blue);
    return 0;
}

// Makes no record() call: the simulated card logs port accesses itself.
std::uint8_t vga_port_in(std::uint16_t port) {
    Library& l = lib();
    if (!l.card) no_port_access();
    return l.card->port_in(port);
}

void vga_port_out(std::uint16_t port, std::uint8_t value) {
    Library& l = lib();
    if (!l.card) no_port_access();
    l.card->port_out(port, value);
}
