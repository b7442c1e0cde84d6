// What the VGA library needs of a card: the primitives that the real console
// and the simulated card each provide. The calls of vga.h are built on these
// in vga.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace vga_backend {

class Card {
public:
    virtual ~Card() = default;

    // Takes control of the card. On failure writes a one-line message on
    // standard error and returns false.
    virtual bool open() = 0;
    // Records one library call (the simulated card keeps a log of them).
    virtual void record(const std::string& /*call*/) {}

    virtual int detected_chipset() = 0;
    virtual bool ext_set_offered() = 0;
    // Current size of the font-size setting, or 0 when it is not offered.
    virtual int ext_font_size() = 0;
    virtual void set_ext_font_size(int size) = 0;

    // The font held in the card's font plane (vga_font_plane_size bytes).
    virtual bool read_font(std::span<std::uint8_t> plane) = 0;
    virtual bool write_font(std::span<const std::uint8_t> plane) = 0;
    // Puts the card into a mode of the library's table. False after a message.
    virtual bool switch_mode(int mode) = 0;
    virtual void write_dac(int index, int red, int green, int blue) = 0;
    virtual std::uint8_t port_in(std::uint16_t port) = 0;
    virtual void port_out(std::uint16_t port, std::uint8_t value) = 0;
};

// True for a mode of the library's table.
bool known_mode(int mode);

std::unique_ptr<Card> make_simulated(std::string state_path);
std::unique_ptr<Card> make_console();

}  // namespace vga_backend
