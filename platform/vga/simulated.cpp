// The simulated VGA card: its registers, font plane and a log of the library
// calls and port accesses, kept in a text state file (format in README.md).
// The file is read by vga_init and written back at every mode switch and when
// the program exits.
#include "backend.h"

#include "vga.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Keeps a whole card in memory and moves it to and from a text file. open() loads the file through
// parse_line() into a State, the card calls then work on that State, and save() turns it back into
// text with encode(). Saving happens on each mode switch and once more at exit, where
// save_at_exit() finds the card through g_active. A failed save is remembered in broken_, so that
// later saves fail quietly and the exit handler can still turn the failure into exit status 1.
constexpr std::size_t kMaxStateBytes = 64u << 20;
constexpr int kAttrRegisters = 21;  // attribute controller registers 0x00..0x14
// Must divide the font plane size evenly, because encode() reads full chunks without a bounds
// check; 65536 / 32 gives 2048 chunks.
constexpr std::size_t kFontChunk = 32;

struct FileCloser {
    // The result of fclose is lost here, which is acceptable for reading; save() closes its file
    // itself to see write errors.
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Accepts a number only if it fills the whole text and lies in lo..hi: "12" passes for 0..63,
// while "12x", "+12", "64" and a value too large for long give nullopt.
std::optional<long> to_number(std::string_view s, long lo, long hi) {
    long v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi) return std::nullopt;
    return v;
}

// The words are views into line, so they are valid only as long as the text behind it. Runs of
// blanks count as one separator, and no empty word is returned.
std::vector<std::string_view> split(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        // At trailing blanks i and j both reach the end, and no word is added.
        if (j > i) words.push_back(line.substr(i, j - i));
        i = j;
    }
    return words;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Port 0x3c0 with 3 digits gives "0x3c0", value 10 with 2 digits gives "0x0a". Eight characters
// hold even a four-digit port with its prefix and terminator.
std::string hex_byte(unsigned v, int digits) {
    std::array<char, 8> buf{};
    std::snprintf(buf.data(), buf.size(), "0x%0*x", digits, v);
    return buf.data();
}

// The initial values matter for loading: a key absent from the file keeps its value from here, and
// the zeroed font stands in for the chunks that encode() leaves out.
struct State {
    int chipset = vga_chipset_vga;
    int mode = vga_mode_text;
    bool ext_set = false;
    int ext_font_size = 0;
    int attr_address = 0x20;
    bool attr_flipflop_data = false;
    std::array<std::uint8_t, kAttrRegisters> attr{};
    std::array<std::array<std::uint8_t, 3>, 256> dac{};
    std::vector<std::uint8_t> font = std::vector<std::uint8_t>(vga_font_plane_size);
    std::vector<std::string> log;
};

// Parses one line into the state; returns an error text or an empty string.
std::string parse_line(std::string_view line, State& st) {
    // Log text is taken verbatim before any splitting, so its inner blanks are kept. A bare "log"
    // stands for an empty entry.
    if (line.substr(0, 4) == "log " || line == "log") {
        st.log.emplace_back(line.size() > 4 ? line.substr(4) : std::string_view{});
        return {};
    }
    const auto w = split(line);
    if (w.empty() || w[0].front() == '#') return {};
    const std::string_view key = w[0];
    // Compares the number of values after the key. With a wrong count no branch matches, and the
    // line ends up as "unknown or malformed".
    auto want = [&](std::size_t n) { return w.size() == n + 1; };
    if (key == "chipset" && want(1)) {
        const auto v = to_number(w[1], 0, 255);
        if (!v) return "bad chipset";
        st.chipset = static_cast<int>(*v);
    } else if (key == "mode" && want(1)) {
        const auto v = to_number(w[1], 0, 255);
        if (!v || !vga_backend::known_mode(static_cast<int>(*v))) return "bad mode";
        st.mode = static_cast<int>(*v);
    } else if (key == "ext-set" && want(1)) {
        if (w[1] != "on" && w[1] != "off") return "ext-set must be on or off";
        st.ext_set = w[1] == "on";
    } else if (key == "ext-font-size" && want(1)) {
        const auto v = to_number(w[1], 0, vga_font_plane_size);
        if (!v) return "bad ext-font-size";
        st.ext_font_size = static_cast<int>(*v);
    } else if (key == "attr-address" && want(1)) {
        // The same six-bit range that port_out() can store in the address.
        const auto v = to_number(w[1], 0, 63);
        if (!v) return "bad attr-address";
        st.attr_address = static_cast<int>(*v);
    } else if (key == "attr-flipflop" && want(1)) {
        if (w[1] != "index" && w[1] != "data") return "attr-flipflop must be index or data";
        st.attr_flipflop_data = w[1] == "data";
    } else if (key == "attr" && want(2)) {
        const auto i = to_number(w[1], 0, kAttrRegisters - 1);
        const auto v = to_number(w[2], 0, 255);
        if (!i || !v) return "bad attr entry";
        st.attr[*i] = static_cast<std::uint8_t>(*v);
    } else if (key == "dac" && want(4)) {
        const auto i = to_number(w[1], 0, 255);
        if (!i) return "bad dac index";
        for (int c = 0; c < 3; ++c) {
            // DAC components are six bits wide, so 63 is the highest accepted value.
            const auto v = to_number(w[2 + c], 0, 63);
            if (!v) return "bad dac component";
            st.dac[*i][c] = static_cast<std::uint8_t>(*v);
        }
    } else if (key == "font" && want(2)) {
        const auto off = to_number(w[1], 0, vga_font_plane_size - 1);
        const std::string_view hex = w[2];
        if (!off) return "bad font offset";
        if (hex.size() % 2 != 0) return "odd number of hex digits in font line";
        // Offset 65520 with 32 digits covers 16 bytes and ends exactly at 65536, which fits; two
        // more digits are refused.
        if (static_cast<std::size_t>(*off) + hex.size() / 2 > st.font.size())
            return "font data beyond the font plane";
        for (std::size_t k = 0; k < hex.size(); k += 2) {
            const int hi = hex_digit(hex[k]);
            const int lo = hex_digit(hex[k + 1]);
            if (hi < 0 || lo < 0) return "bad hex digit in font line";
            // "1f" becomes 1 * 16 + 15 = 31.
            st.font[*off + k / 2] = static_cast<std::uint8_t>(hi * 16 + lo);
        }
    } else {
        return "unknown or malformed line";
    }
    return {};
}

// Produces text that parse_line() reads back to the same state. The file is generated afresh, so
// comment lines in the loaded file do not survive a save.
std::string encode(const State& st) {
    std::string out = "# simulated VGA card\n";
    out += "chipset " + std::to_string(st.chipset) + "\n";
    out += "mode " + std::to_string(st.mode) + "\n";
    out += std::string("ext-set ") + (st.ext_set ? "on" : "off") + "\n";
    out += "ext-font-size " + std::to_string(st.ext_font_size) + "\n";
    out += "attr-address " + std::to_string(st.attr_address) + "\n";
    out += std::string("attr-flipflop ") + (st.attr_flipflop_data ? "data" : "index") + "\n";
    for (int i = 0; i < kAttrRegisters; ++i)
        out += "attr " + std::to_string(i) + " " + std::to_string(st.attr[i]) + "\n";
    for (int i = 0; i < 256; ++i)
        out += "dac " + std::to_string(i) + " " + std::to_string(st.dac[i][0]) + " " +
               std::to_string(st.dac[i][1]) + " " + std::to_string(st.dac[i][2]) + "\n";
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t off = 0; off < st.font.size(); off += kFontChunk) {
        const auto* chunk = st.font.data() + off;
        bool zero = true;
        for (std::size_t k = 0; k < kFontChunk; ++k) zero = zero && chunk[k] == 0;
        // Safe to omit because loading starts from a zeroed font; a blank plane yields no font
        // lines.
        if (zero) continue;
        out += "font " + std::to_string(off) + " ";
        for (std::size_t k = 0; k < kFontChunk; ++k) {
            out += kHex[chunk[k] >> 4];
            out += kHex[chunk[k] & 15];
        }
        out += "\n";
    }
    for (const auto& entry : st.log) out += "log " + entry + "\n";
    return out;
}

class Simulated;
// The card to save at exit: the first one opened, not owned here. The exit handler takes no
// argument, so it needs this global to reach the card.
Simulated* g_active = nullptr;
void save_at_exit();

class Simulated : public vga_backend::Card {
public:
    explicit Simulated(std::string path) : path_(std::move(path)) {}
    ~Simulated() override {
        // Keeps the exit handler from using a destroyed card.
        if (g_active == this) g_active = nullptr;
    }

    bool open() override {
        const std::string why = load();
        if (!why.empty()) {
            std::fprintf(stderr, "vga: simulated card %s: %s\n", path_.c_str(), why.c_str());
            return false;
        }
        if (g_active == nullptr) {
            g_active = this;
            static bool registered = false;
            // Registered once per process. Through vga_init() the library's static object already
            // exists at this point, and exit runs handlers in reverse order, so the save happens
            // before that object destroys the card.
            if (!registered) registered = std::atexit(save_at_exit) == 0;
        }
        return true;
    }

    void record(const std::string& call) override { st_.log.push_back(call); }

    int detected_chipset() override { return st_.chipset; }
    bool ext_set_offered() override { return st_.ext_set; }
    int ext_font_size() override { return st_.ext_font_size; }
    void set_ext_font_size(int size) override { st_.ext_font_size = size; }

    bool read_font(std::span<std::uint8_t> plane) override {
        std::copy_n(st_.font.begin(), std::min(plane.size(), st_.font.size()), plane.begin());
        return true;
    }
    bool write_font(std::span<const std::uint8_t> plane) override {
        std::copy_n(plane.begin(), std::min(plane.size(), st_.font.size()), st_.font.begin());
        return true;
    }
    bool switch_mode(int mode) override {
        st_.mode = mode;
        // The new mode is already in the state when saving fails, so the caller sees an error
        // although st_.mode has changed.
        return save();
    }
    void write_dac(int index, int red, int green, int blue) override {
        // Index is used unchecked; vga_setpalette() has limited it to 0..255. The mask keeps six
        // bits, so 63 stays 63 and 64 becomes 0.
        st_.dac[index] = {static_cast<std::uint8_t>(red & 63), static_cast<std::uint8_t>(green & 63),
                          static_cast<std::uint8_t>(blue & 63)};
    }

    std::uint8_t port_in(std::uint16_t port) override {
        st_.log.push_back("vga_port_in " + hex_byte(port, 3));
        switch (port) {
            // Reading 0x3da makes the next write to 0x3c0 an index; programs do this first to get
            // the flip-flop into a known state.
            case 0x3da: st_.attr_flipflop_data = false; return 0;
            case 0x3c1: {
                // The low five bits select the register, so address 0x30 reads register 0x10.
                // Numbers 21 to 31 have no register and read as 0xff.
                const int index = st_.attr_address & 0x1f;
                return index < kAttrRegisters ? st_.attr[index] : 0xff;
            }
            default: return 0xff;
        }
    }

    void port_out(std::uint16_t port, std::uint8_t value) override {
        st_.log.push_back("vga_port_out " + hex_byte(port, 3) + " " + hex_byte(value, 2));
        if (port != 0x3c0) return;
        // Port 0x3c0 takes index and data in turn: after a read of 0x3da, writing 0x30 and then
        // 0x07 stores 7 in register 0x10.
        if (!st_.attr_flipflop_data) {
            st_.attr_address = value & 0x3f;
        } else {
            const int index = st_.attr_address & 0x1f;
            if (index < kAttrRegisters) st_.attr[index] = value;
        }
        // Toggles even when the data write had no register to go to, so index and data writes stay
        // in step.
        st_.attr_flipflop_data = !st_.attr_flipflop_data;
    }

    // Writes the state back; after a failure (reported once) the card stays
    // unsaved.
    bool save() {
        if (broken_) return false;
        const std::string text = encode(st_);
        // The text goes to a neighbouring file that replaces the old one by rename, so a failed
        // write leaves the previous state file intact.
        const std::string tmp = path_ + ".new";
        FilePtr f(std::fopen(tmp.c_str(), "wb"));
        const bool created = static_cast<bool>(f);
        bool ok = created && std::fwrite(text.data(), 1, text.size(), f.get()) == text.size();
        // Buffered data may not reach the file until fclose, so its result counts. release()
        // prevents a second close by the deleter, and fclose stands first so that it runs even
        // after a short write.
        if (f) ok = std::fclose(f.release()) == 0 && ok;
        if (ok) ok = std::rename(tmp.c_str(), path_.c_str()) == 0;
        if (!ok) {
            std::fprintf(stderr, "vga: simulated card %s: cannot save: %s\n", path_.c_str(),
                         std::strerror(errno));
            // Removes the partial file, but not when the open failed and nothing was created here.
            if (created) std::remove(tmp.c_str());
            broken_ = true;
        }
        return ok;
    }

private:
    std::string load() {
        FilePtr f(std::fopen(path_.c_str(), "rb"));
        if (!f) return std::strerror(errno);
        std::string text;
        std::array<char, 65536> chunk;
        for (;;) {
            const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), f.get());
            text.append(chunk.data(), n);
            // Checked after each 65536-byte read, which bounds memory use even for an endless
            // input.
            if (text.size() > kMaxStateBytes) return "state file too large";
            // A short read means end of file or an error; the ferror test after the loop tells
            // them apart.
            if (n < chunk.size()) break;
        }
        if (std::ferror(f.get())) return std::strerror(errno);
        std::size_t pos = 0;
        int lineno = 0;
        while (pos < text.size()) {
            std::size_t end = text.find('\n', pos);
            // The last line may lack a newline.
            if (end == std::string::npos) end = text.size();
            std::string_view line(text.data() + pos, end - pos);
            // Accepts files with CR LF line ends; otherwise the CR would stick to the last word
            // and spoil it.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            ++lineno;
            const std::string why = parse_line(line, st_);
            if (!why.empty()) return "line " + std::to_string(lineno) + ": " + why;
            pos = end + 1;
        }
        return {};
    }

    std::string path_;
    State st_;
    bool broken_ = false;
};

// A state that cannot be saved fails the program.
void save_at_exit() {
    if (g_active != nullptr && !g_active->save()) {
        // _Exit is used because calling exit again from an exit handler is undefined. It need not
        // flush open streams, so the program's pending output is written out first.
        std::fflush(nullptr);
        std::_Exit(1);
    }
}

}  // namespace

std::unique_ptr<vga_backend::Card> vga_backend::make_simulated(std::string state_path) {
    return std::make_unique<Simulated>(std::move(state_path));
}
