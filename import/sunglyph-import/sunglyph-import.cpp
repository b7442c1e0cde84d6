// sunglyph-import: reads a Sun icon file (a comment header giving the
// picture's size, then comma-separated 16-bit hexadecimal items, 1 = black)
// and writes the picture as a raw PBM bitmap on standard output.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "blockreader.h"
#include "pbm.h"

namespace {

constexpr std::string_view kUsage = "[iconfile]";

// Header tokens longer than this are refused; the longest key is 19 characters.
constexpr size_t kMaxToken = 64;

bool is_separator(int c) {
    return c == ',' || c == '\n' || c == '\t' || c == ' ';
}

// White space as isspace() has it in the C locale.
bool is_space(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

[[noreturn]] void header_eof() {
    pm_error("EOF / read error reading Sun icon header");
}

// Reads a decimal number after optional white space, as "%d" would; false,
// with the first character that is not part of one left in the input, when
// there is none. Values beyond the int range are held at its ends.
bool read_number(pm_block_reader& in, int* value) {
    int c;
    do c = in.get();
    while (c != EOF && is_space(c));
    bool negative = false;
    if (c == '-' || c == '+') {
        negative = c == '-';
        c = in.get();
    }
    if (c == EOF || !is_digit(c)) {
        if (c != EOF) in.unget();
        return false;
    }
    long long v = 0;
    for (; c != EOF && is_digit(c); c = in.get())
        if (v <= INT_MAX) v = v * 10 + (c - '0');
    if (c != EOF) in.unget();
    if (negative) v = -v;
    *value = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    return true;
}

// Scans the header up to its closing "*/" token (one met before any key does
// not count) and returns the picture's width and height, -1 for a key absent.
void read_header(pm_block_reader& in, int* width, int* height) {
    *width = -1;
    *height = -1;
    bool key_seen = false;
    std::string token;
    for (;;) {
        int c;
        do c = in.get();
        while (c != EOF && is_separator(c));
        token.clear();
        for (; c != EOF && c != '=' && !is_separator(c); c = in.get()) {
            if (token.size() >= kMaxToken) pm_error("header token too long: \"%.20s...\"", token.c_str());
            token.push_back(static_cast<char>(c));
        }
        if (c == EOF) header_eof();
        if (token == "*/" && key_seen) return;

        int value = 0;
        if (!read_number(in, &value)) continue;
        if (token == "Width") {
            *width = value;
        } else if (token == "Height") {
            *height = value;
        } else if (token == "Depth") {
            if (value != 1) pm_error("invalid depth");
        } else if (token == "Format_version") {
            if (value != 1) pm_error("invalid Format_version");
        } else if (token == "Valid_bits_per_item") {
            if (value != 16) pm_error("invalid Valid_bits_per_item");
        } else {
            continue;
        }
        key_seen = true;
    }
}

// Reads one item: "0x" and one to four hexadecimal digits, after optional
// white space. The first item stands alone; every further one must follow a
// comma placed directly after the previous item.
bool read_item(pm_block_reader& in, bool first, uint16_t* item) {
    int c;
    if (!first && in.get() != ',') return false;
    do c = in.get();
    while (c != EOF && is_space(c));
    if (c != '0' || in.get() != 'x') return false;
    unsigned v = 0;
    int digits = 0;
    for (; digits < 4; ++digits) {
        c = in.get();
        const unsigned d = c == EOF ? pm_not_hex : pm_hex_value[static_cast<size_t>(c)];
        if (d == pm_not_hex) {
            if (c != EOF) in.unget();
            break;
        }
        v = v * 16 + d;
    }
    if (digits == 0) return false;
    *item = static_cast<uint16_t>(v);
    return true;
}

// The items' bytes in blocks of a fixed size, so holding them costs their
// size and one block at most, however many there turn out to be.
class ItemStore {
public:
    void push(uint16_t item) {
        if (blocks_.empty() || blocks_.back().size() == kBlock) {
            blocks_.emplace_back();
            blocks_.back().reserve(kBlock);
        }
        // kBlock is even: an item never straddles two blocks.
        blocks_.back().push_back(static_cast<unsigned char>(item >> 8));
        blocks_.back().push_back(static_cast<unsigned char>(item & 0xff));
    }

    // Copies the next out.size() bytes into out, then skips `skip` bytes.
    void take(std::span<unsigned char> out, size_t skip) {
        size_t done = 0;
        while (done < out.size() + skip) {
            const auto& block = blocks_[block_];
            const size_t n = std::min(block.size() - offset_, out.size() + skip - done);
            if (done < out.size()) {
                const size_t copy = std::min(n, out.size() - done);
                std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(offset_), copy,
                            out.begin() + static_cast<std::ptrdiff_t>(done));
            }
            done += n;
            offset_ += n;
            if (offset_ == block.size()) {
                ++block_;
                offset_ = 0;
            }
        }
    }

private:
    static constexpr size_t kBlock = size_t{1} << 20;
    std::vector<std::vector<unsigned char>> blocks_;
    size_t block_ = 0, offset_ = 0;  // where take() goes on
};

}  // namespace

int main(int argc, char** argv) {
    pbm_init(&argc, argv);
    if (argc > 2) pm_usage(kUsage);
    pm_file in = pm_openr(argc == 2 ? argv[1] : "-");

    pm_block_reader reader(in.get());
    int width = 0, height = 0;
    read_header(reader, &width, &height);
    if (width <= 0) pm_error("invalid width: %d", width);
    if (height <= 0) pm_error("invalid height: %d", height);

    // The items are kept as big-endian byte pairs, so each row's first bytes
    // are its packed PBM row. The store grows as items arrive: a header
    // claiming a huge picture costs nothing until the items are there.
    const size_t items_per_row = (static_cast<size_t>(width) + 15) / 16;
    const uint64_t item_count = static_cast<uint64_t>(items_per_row) * static_cast<uint64_t>(height);
    ItemStore items;
    for (uint64_t i = 0; i < item_count; ++i) {
        uint16_t item = 0;
        if (!read_item(reader, i == 0, &item)) pm_error("error 4 scanning bits item");
        items.push(item);
    }
    pm_close(in);

    pbm_writepbminit(stdout, width, height, false);
    const size_t row_bytes = (static_cast<size_t>(width) + 7) / 8;
    const unsigned char last_mask = static_cast<unsigned char>(0xff << ((8 - width % 8) % 8));
    std::vector<unsigned char> packed(row_bytes);
    for (int row = 0; row < height; ++row) {
        items.take(packed, items_per_row * 2 - row_bytes);
        packed.back() &= last_mask;
        pbm_writepbmrow_packed(stdout, packed, width, false);
    }
    pm_close(stdout);
    return 0;
}
