// sunglyph-export: reads a PBM bitmap and writes it as a Sun icon text file,
// the width widened to a multiple of 16 with white columns on both sides and
// the 16-bit items written eight to a line.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pbm.h"

namespace {

constexpr std::string_view kUsage = "[pbmfile]";

// Formats items as "0x" and four lower-case hexadecimal digits, separated by
// commas, eight to a line, each line starting with a tab.
class ItemWriter {
public:
    void put(std::string& out, uint16_t item) {
        static constexpr char kDigits[] = "0123456789abcdef";
        if (first_)
            first_ = false;
        else
            out.push_back(',');
        if (on_line_ == 8) {
            out.push_back('\n');
            on_line_ = 0;
        }
        if (on_line_ == 0) out.push_back('\t');
        out += "0x";
        for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kDigits[(item >> shift) & 0xf]);
        ++on_line_;
    }

private:
    bool first_ = true;
    int on_line_ = 0;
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

    // Each padded row is a whole number of items, so rows are formatted one
    // at a time and written in one block.
    ItemWriter writer;
    std::string text;
    const size_t items_per_row = static_cast<size_t>(padded / 16);
    for (int y = 0; y < rows; ++y) {
        pbm_readpbmrow_packed(in.get(), row, cols, format);
        text.clear();
        for (size_t i = 0; i < items_per_row; ++i) {
            uint16_t item = 0;
            for (int b = 0; b < 16; ++b) {
                long long x = static_cast<long long>(i) * 16 + b - left_pad;
                if (x >= 0 && x < cols && (row[static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1)
                    item = static_cast<uint16_t>(item | (0x8000u >> b));
            }
            writer.put(text, item);
        }
        fwrite(text.data(), 1, text.size(), stdout);
    }
    pm_close(in);
    putchar('\n');
    pm_close(stdout);
    return 0;
}
