// Simulated VGA card state files for tests (format in README.md).
#include "simcard.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vgasim {

// Converts a card to and from the line-based state text, so a test can prepare a card, let a
// program run on it and compare the result. save() goes through encode() and load() through
// parse(), which reports bad lines as non-fatal test failures and carries on. Each font line
// carries its own offset, so parse() also takes text with other line lengths or with gaps, and
// missing data keeps the defaults of a new Card.
std::string encode(const Card& card) {
    std::ostringstream out;
    out << "chipset " << card.chipset << "\nmode " << card.mode << "\next-set "
        << (card.ext_set ? "on" : "off") << "\next-font-size " << card.ext_font_size << "\nattr-address "
        << card.attr_address << "\nattr-flipflop " << (card.attr_flipflop_data ? "data" : "index") << "\n";
    for (std::size_t i = 0; i < card.attr.size(); ++i) out << "attr " << i << " " << card.attr[i] << "\n";
    for (std::size_t i = 0; i < card.dac.size(); ++i)
        out << "dac " << i << " " << card.dac[i][0] << " " << card.dac[i][1] << " " << card.dac[i][2] << "\n";
    static constexpr char kHex[] = "0123456789abcdef";
    // 64 bytes a line, zero bytes included, so the 65536-byte plane becomes 1024 lines.
    for (std::size_t off = 0; off < card.font.size(); off += 64) {
        out << "font " << off << " ";
        for (std::size_t k = off; k < off + 64 && k < card.font.size(); ++k)
            out << kHex[card.font[k] >> 4] << kHex[card.font[k] & 15];
        out << "\n";
    }
    for (const auto& entry : card.log) out << "log " << entry << "\n";
    return out.str();
}

Card parse(std::string_view text) {
    Card card;
    std::istringstream in{std::string(text)};
    std::string line;
    int lineno = 0;
    while (std::getline(in, line)) {
        ++lineno;
        // Handled before the line is split into words, so that the spaces inside a log entry
        // survive unchanged.
        if (line.rfind("log ", 0) == 0) {
            card.log.push_back(line.substr(4));
            continue;
        }
        std::istringstream words(line);
        std::string key;
        if (!(words >> key) || key[0] == '#') continue;
        bool ok = true;
        if (key == "chipset") {
            ok = static_cast<bool>(words >> card.chipset);
        } else if (key == "mode") {
            ok = static_cast<bool>(words >> card.mode);
        } else if (key == "ext-set") {
            std::string v;
            ok = static_cast<bool>(words >> v) && (v == "on" || v == "off");
            card.ext_set = v == "on";
        } else if (key == "ext-font-size") {
            ok = static_cast<bool>(words >> card.ext_font_size);
        } else if (key == "attr-address") {
            ok = static_cast<bool>(words >> card.attr_address);
        } else if (key == "attr-flipflop") {
            std::string v;
            ok = static_cast<bool>(words >> v) && (v == "index" || v == "data");
            card.attr_flipflop_data = v == "data";
        } else if (key == "attr") {
            std::size_t i = 0;
            int v = 0;
            // The index is checked before it is used, so an entry past the end fails the test
            // instead of writing outside the array.
            ok = (words >> i >> v) && i < card.attr.size();
            if (ok) card.attr[i] = v;
        } else if (key == "dac") {
            std::size_t i = 0;
            int r = 0, g = 0, b = 0;
            ok = (words >> i >> r >> g >> b) && i < card.dac.size();
            if (ok) card.dac[i] = {r, g, b};
        } else if (key == "font") {
            std::size_t off = 0;
            std::string hex;
            // Two digits make one byte, so the count must be even and the run must end within the
            // plane: offset 65472 with 128 digits just fits.
            ok = (words >> off >> hex) && hex.size() % 2 == 0 && off + hex.size() / 2 <= card.font.size();
            for (std::size_t k = 0; ok && k < hex.size(); k += 2)
                card.font[off + k / 2] = static_cast<unsigned char>(std::stoi(hex.substr(k, 2), nullptr, 16));
        } else {
            ok = false;
        }
        // ADD_FAILURE lets the test go on, so the caller still receives a card holding the lines
        // that could be read.
        if (!ok) ADD_FAILURE() << "malformed card state line " << lineno << ": " << line;
    }
    return card;
}

Card load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // With no file the text stays empty, and the caller gets a default card along with the
    // failure.
    if (!in) ADD_FAILURE() << "no card state at " << path;
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

void save(const std::string& path, const Card& card) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << encode(card);
    // A failed open leaves the stream in a failed state, so this check after the write reports
    // that case too.
    if (!out) ADD_FAILURE() << "cannot write card state " << path;
}

std::vector<std::string> calls(const Card& card, std::string_view prefix) {
    std::vector<std::string> found;
    for (const auto& entry : card.log)
        if (entry.rfind(prefix, 0) == 0) found.push_back(entry);
    return found;
}

Card sample_card() {
    Card card;
    // Runs from 63 down to 43 over the 21 registers, so the unsigned subtraction cannot wrap.
    for (std::size_t i = 0; i < card.attr.size(); ++i) card.attr[i] = static_cast<int>(0x3f - i);
    for (int i = 0; i < 256; ++i) card.dac[i] = {(i * 7) % 64, (i * 13 + 5) % 64, (i * 29 + 11) % 64};
    for (std::size_t i = 0; i < card.font.size(); ++i)
        card.font[i] = static_cast<unsigned char>((i * 131 + i / 251) & 0xff);
    return card;
}

}  // namespace vgasim
