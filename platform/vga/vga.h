// The VGA console library: driver set-up, mode switching, text-font transfer,
// DAC palette setting and access to the VGA I/O ports. Two backends sit behind
// the same calls: the real Linux console, and a simulated card kept in a state
// file named by the environment variable VGA_SIM_STATE (see README.md).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

// Chipset numbers.
inline constexpr int vga_chipset_vga = 1;  // plain VGA, used without probing
inline constexpr int vga_chipset_ega = 6;

// Modes.
inline constexpr int vga_mode_text = 0;  // 80x25 text
inline constexpr int vga_mode_320x200x16 = 1;
inline constexpr int vga_mode_640x200x16 = 2;
inline constexpr int vga_mode_640x350x16 = 3;
inline constexpr int vga_mode_640x480x16 = 4;
inline constexpr int vga_mode_320x200x256 = 5;

// Bits of vga_modeinfo::flags.
inline constexpr int vga_flag_have_ext_set = 256;  // vga_ext_set() can be used

// Extended settings for vga_ext_set().
inline constexpr int vga_ext_available = 0;  // value 0: the offered settings as bits
inline constexpr int vga_ext_font_size = 5;  // value 0: current size; else set it
inline constexpr int vga_ext_font_size_bit = 1 << vga_ext_font_size;

// Largest text font the library keeps (the card's whole font plane).
inline constexpr int vga_font_plane_size = 65536;
// Font size used when the font-size setting is not offered.
inline constexpr int vga_default_font_size = 8192;

struct vga_modeinfo {
    int width = 0;  // characters in text mode, pixels otherwise
    int height = 0;
    int colors = 0;
    int flags = 0;
};

// Start-up announcement of the driver in use is suppressed (it is off in this
// library anyway; the call is recorded on the simulated card).
void vga_disabledriverreport();
// Uses the given chipset's driver instead of probing. Call before vga_init.
int vga_setchipset(int chipset);
// Takes control of the console and gains access to the VGA I/O ports; keeps
// the card's text font. Returns 0, or -1 after a one-line message on standard
// error (no console, no port access, unusable simulated card).
int vga_init();
// The mode's information record; nothing for an unknown mode or before vga_init.
std::optional<vga_modeinfo> vga_getmodeinfo(int mode);
// Queries or changes an extended setting; -1 when it is not offered.
int vga_ext_set(int what, int value);
// Switches mode. Leaving text mode keeps the text font; switching to text mode
// loads the kept font into the card. Returns 0 or -1 (after a message).
int vga_setmode(int mode);
// Copies the kept text font (the current font size, at most font.size() bytes)
// into font.
void vga_gettextfont(std::span<unsigned char> font);
// Replaces the kept text font with the current font size's worth of bytes from
// font (at most font.size()).
void vga_puttextfont(std::span<const unsigned char> font);
// The chipset in use: the one set with vga_setchipset, else the card's.
int vga_getcurrentchipset();
// Writes DAC entry index (0..255); the components go to the DAC as given (it
// keeps their low six bits). Returns 0, or -1 for a bad index.
int vga_setpalette(int index, int red, int green, int blue);

// VGA I/O port access, available after a successful vga_init.
std::uint8_t vga_port_in(std::uint16_t port);
void vga_port_out(std::uint16_t port, std::uint8_t value);
