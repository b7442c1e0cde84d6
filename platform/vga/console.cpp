// The real console: the Linux virtual terminal on standard input for the text
// font (the kernel's console-font interface) and the display mode, and the VGA
// I/O ports 0x3c0..0x3df (permission from the kernel) for the DAC and the
// attribute controller. Nothing is touched unless standard input is a virtual
// console.
#include "backend.h"

#include "vga.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>
#if defined(__i386__) || defined(__x86_64__)
#include <sys/io.h>
#define VGA_HAVE_PORTS 1
#endif

namespace {

// Implements the card primitives on real hardware, with ioctls on standard input for font and mode
// and port instructions for the rest. open() has to succeed first, because it obtains the port
// range that the DAC and port calls depend on. read_font() then stores the glyph height and count
// that write_font() hands back to the kernel, so a font is read before one is loaded. Ports
// outside the granted window read as 0xff and drop writes.
constexpr unsigned kPortBase = 0x3c0;
constexpr unsigned kPortCount = 0x20;
constexpr unsigned kGlyphStride = 32;  // bytes per character in the font plane
constexpr unsigned kMaxGlyphs = 512;

class Console : public vga_backend::Card {
public:
    bool open() override {
        char type = 0;
        // Serves as a probe: the keyboard-type request fails on pipes, files and pseudo-terminals,
        // so open() gives up before asking for port access.
        if (ioctl(STDIN_FILENO, KDGKBTYPE, &type) != 0) {
            std::fputs("vga: standard input is not a Linux virtual console\n", stderr);
            return false;
        }
#ifdef VGA_HAVE_PORTS
        if (ioperm(kPortBase, kPortCount, 1) != 0) {
            std::fprintf(stderr, "vga: no access to the VGA I/O ports: %s\n", std::strerror(errno));
            return false;
        }
        return true;
#else
        std::fputs("vga: this machine has no VGA I/O ports\n", stderr);
        return false;
#endif
    }

    int detected_chipset() override {
        return vga_chipset_vga;
    }
    bool ext_set_offered() override {
        return false;
    }
    int ext_font_size() override {
        return 0;
    }
    void set_ext_font_size(int) override {}

    bool read_font(std::span<std::uint8_t> plane) override {
        // Room for the largest reply the request below allows: 512 glyphs of 32 rows at 4 bytes a
        // row, 65536 bytes in total.
        std::vector<unsigned char> data(kMaxGlyphs * kGlyphStride * 4);
        console_font_op op{};
        op.op = KD_FONT_OP_GET;
        op.width = 32;
        op.height = 32;
        op.charcount = kMaxGlyphs;
        op.data = data.data();
        if (ioctl(STDIN_FILENO, KDFONTOP, &op) != 0) {
            std::fprintf(stderr, "vga: cannot read the console font: %s\n", std::strerror(errno));
            return false;
        }
        // A wider glyph would take more than one byte per row and break the 32-bytes-per-character
        // layout of the font plane.
        if (op.width > 8 || op.height > kGlyphStride || op.charcount > kMaxGlyphs) {
            std::fputs("vga: the console font is not an 8-pixel-wide text font\n", stderr);
            return false;
        }
        height_ = op.height;
        glyphs_ = op.charcount;
        // 256 glyphs give 8192 bytes and 512 give 16384; whatever lies beyond that in plane is
        // left as the caller had it.
        const std::size_t n = std::min<std::size_t>(plane.size(), glyphs_ * kGlyphStride);
        std::copy_n(data.begin(), n, plane.begin());
        return true;
    }

    bool write_font(std::span<const std::uint8_t> plane) override {
        // Zero-filled, so a plane shorter than the glyph set loads blank rows for the remainder.
        std::vector<unsigned char> data(glyphs_ * kGlyphStride);
        std::copy_n(plane.begin(), std::min(plane.size(), data.size()), data.begin());
        console_font_op op{};
        op.op = KD_FONT_OP_SET;
        op.width = 8;
        op.height = height_;
        op.charcount = glyphs_;
        op.data = data.data();
        if (ioctl(STDIN_FILENO, KDFONTOP, &op) != 0) {
            std::fprintf(stderr, "vga: cannot load the console font: %s\n", std::strerror(errno));
            return false;
        }
        return true;
    }

    bool switch_mode(int mode) override {
        const long kd = mode == vga_mode_text ? KD_TEXT : KD_GRAPHICS;
        if (ioctl(STDIN_FILENO, KDSETMODE, kd) != 0) {
            std::fprintf(stderr, "vga: cannot switch the console mode: %s\n", std::strerror(errno));
            return false;
        }
        return true;
    }

    void write_dac(int index, int red, int green, int blue) override {
        // The DAC takes the index first and then three writes to 0x3c9 in the order red, green,
        // blue; another order would mix up the colours.
        port_out(0x3c8, static_cast<std::uint8_t>(index));
        port_out(0x3c9, static_cast<std::uint8_t>(red));
        port_out(0x3c9, static_cast<std::uint8_t>(green));
        port_out(0x3c9, static_cast<std::uint8_t>(blue));
    }

#ifdef VGA_HAVE_PORTS
    // Only the ports granted by open() are touched.
    std::uint8_t port_in(std::uint16_t port) override {
        return granted(port) ? inb(port) : 0xff;
    }
    void port_out(std::uint16_t port, std::uint8_t value) override {
        if (granted(port)) outb(value, port);
    }
#else
    std::uint8_t port_in(std::uint16_t) override {
        return 0xff;
    }
    void port_out(std::uint16_t, std::uint8_t) override {}
#endif

private:
    // An in or out instruction on a port without permission kills the process with a fault, hence
    // the test before each access.
    static bool granted(unsigned port) {
        return port >= kPortBase && port < kPortBase + kPortCount;
    }

    // Placeholders until read_font() succeeds; vga_init() calls it before it stores the card, so
    // write_font() there sees the real values.
    unsigned height_ = 16;
    unsigned glyphs_ = 256;
};

}  // namespace

std::unique_ptr<vga_backend::Card> vga_backend::make_console() {
    return std::make_unique<Console>();
}
