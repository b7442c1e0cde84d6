// sunglyph-export: reads a PBM bitmap and writes it as a Sun icon text file,
// the width widened to a multiple of 16 with white columns on both sides and
// the 16-bit items written eight to a line.
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "pbm.h"

namespace {

constexpr std::string_view kUsage = "[pbmfile]";

// Two lower-case hexadecimal digits of each byte value.
constexpr std::array<std::array<char, 2>, 256> kHex = [] {
    constexpr char digits[] = "0123456789abcdef";
    std::array<std::array<char, 2>, 256> t{};
    for (size_t b = 0; b < 256; ++b) t[b] = {digits[b >> 4], digits[b & 15]};
    return t;
}();

// Formats items as "0x" and four lower-case hexadecimal digits, separated by
// commas, eight to a line, each line starting with a tab.
class ItemWriter {
public:
    // The longest text of one item: ",\n\t0x" and four digits.
    static constexpr size_t kMaxItemText = 9;

    // Writes the items held in `bytes` (big-endian pairs) at `out`, returning
    // the end of the text.
    char* put(std::span<const unsigned char> bytes, char* out) {
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            if (count_ % 8 == 0) {
                if (count_ > 0) {
                    *out++ = ',';
                    *out++ = '\n';
                }
                *out++ = '\t';
            } else {
                *out++ = ',';
            }
            ++count_;
            *out++ = '0';
            *out++ = 'x';
            std::memcpy(out, kHex[bytes[i]].data(), 2);
            std::memcpy(out + 2, kHex[bytes[i + 1]].data(), 2);
            out += 4;
        }
        return out;
    }

private:
    uint64_t count_ = 0;  // items written so far
};

}  // namespace

int main(int argc, char** argv) {
    pbm_init(&argc, argv);
    if (argc > 2) pm_usage(kUsage);
    pm_file in = pm_openr(argc == 2 ? argv[1] : "-");

    int cols = 0, rows = 0, format = 0;
    pbm_readpbminit(in.get(), &cols, &rows, &format);
    std::vector<unsigned char> row;

    const long long padded = (static_cast<long long>(cols) + 15) / 16 * 16;
    if (padded > INT_MAX) pm_error("image too wide: %d columns", cols);
    const int pad = static_cast<int>(padded - cols);
    const int left_pad = pad / 2;

    printf("/* Format_version=1, Width=%d, Height=%d", static_cast<int>(padded), rows);
    printf(", Depth=1, Valid_bits_per_item=16\n */\n");

    // Each padded row is a whole number of items: the packed row shifted
    // right by the left padding, so its bytes are the items' bytes. Rows are
    // formatted one at a time and written in one block.
    ItemWriter writer;
    const size_t row_bytes = (static_cast<size_t>(cols) + 7) / 8;
    const size_t item_bytes = static_cast<size_t>(padded / 8);
    const unsigned shift = static_cast<unsigned>(left_pad);
    std::vector<unsigned char> items;
    std::vector<char> text;
    for (int y = 0; y < rows; ++y) {
        pbm_readpbmrow_packed(in.get(), row, cols, format);
        if (items.size() != item_bytes) {  // only now has a row proved the width
            items.assign(item_bytes, 0);
            text.resize(item_bytes / 2 * ItemWriter::kMaxItemText);
        }
        unsigned carry = 0;
        for (size_t j = 0; j < item_bytes; ++j) {
            const unsigned b = j < row_bytes ? row[j] : 0;
            items[j] = static_cast<unsigned char>((carry << (8 - shift)) | (b >> shift));
            carry = b;
        }
        const char* end = writer.put(items, text.data());
        if (end != text.data()) fwrite(text.data(), 1, static_cast<size_t>(end - text.data()), stdout);
    }
    pm_close(in);
    putchar('\n');
    pm_close(stdout);
    return 0;
}
