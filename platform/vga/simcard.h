// Simulated VGA card state files for tests: building a card, writing it where
// VGA_SIM_STATE will point, and reading back what a program left on it.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace vgasim {

inline constexpr std::size_t kFontPlane = 65536;

struct Card {
    int chipset = 1;
    int mode = 0;
    bool ext_set = false;   // the extended-settings call is offered
    int ext_font_size = 0;  // size of the font-size setting; 0: not offered
    int attr_address = 0x20;
    bool attr_flipflop_data = false;
    std::array<int, 21> attr{};
    std::array<std::array<int, 3>, 256> dac{};
    std::vector<unsigned char> font = std::vector<unsigned char>(kFontPlane);
    std::vector<std::string> log;

    bool operator==(const Card&) const = default;
};

// The card's state file text.
std::string encode(const Card& card);
// Parses a state file; a malformed one fails the current test.
Card parse(std::string_view text);
Card load(const std::string& path);
void save(const std::string& path, const Card& card);

// The log entries that begin with prefix ("" for all).
std::vector<std::string> calls(const Card& card, std::string_view prefix = "");

// A card as the tests usually start from: distinct, recognisable register,
// DAC and font contents, so that any change shows.
Card sample_card();

}  // namespace vgasim
