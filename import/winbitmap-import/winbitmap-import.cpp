// winbitmap-import: reads a CMU window manager bitmap (a 14-byte big-endian
// header, then rows of packed bits with 1 = white) and writes it as a raw PBM
// bitmap on standard output.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

#include "pbm.h"

namespace {

constexpr std::string_view kUsage = "[cmuwmfile]";
constexpr int32_t kMagic = static_cast<int32_t>(0xF10040BBu);

[[noreturn]] void read_error() {
    pm_error("EOF / read error");
}

int32_t read_long(FILE* in) {
    int32_t v = 0;
    if (pm_readbiglong(in, &v) == -1) read_error();
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    pbm_init(&argc, argv);
    if (argc > 2) pm_usage(kUsage);
    pm_file in = pm_openr(argc == 2 ? argv[1] : "-");

    if (read_long(in.get()) != kMagic) pm_error("bad magic number in CMU window manager file");
    const int32_t cols = read_long(in.get());
    const int32_t rows = read_long(in.get());
    int16_t depth = 0;
    if (pm_readbigshort(in.get(), &depth) == -1) read_error();
    if (depth != 1) pm_error("CMU window manager file has depth of %d, must be 1", depth);
    if (cols < 0 || rows < 0) pm_error("invalid size in CMU window manager file: %d x %d", cols, rows);
    // Rows of width 0 hold no data, so nothing would stop a loop over a huge
    // count of them; only as many are believed as the library reads back.
    if (cols == 0 && rows > pm_max_empty_rows)
        pm_error("CMU window manager file of width 0 claims %d rows", rows);

    pbm_writepbminit(stdout, cols, rows, false);
    // Both the file and a raw PBM hold a row as whole bytes, leftmost pixel in
    // the most significant bit; only the sense of the bits differs, and the
    // file's pad bits are cleared.
    const size_t row_bytes = (static_cast<size_t>(cols) + 7) / 8;
    const unsigned char last_mask = static_cast<unsigned char>(0xFF << ((8 - cols % 8) % 8));
    std::vector<unsigned char> row;
    for (int32_t y = 0; y < rows; ++y) {
        if (!pm_read_bytes(in.get(), row, row_bytes)) read_error();
        for (auto& byte : row) byte = static_cast<unsigned char>(~byte);
        if (!row.empty()) row.back() &= last_mask;
        pbm_writepbmrow_packed(stdout, row, cols, false);
    }
    pm_close(in);
    pm_close(stdout);
    return 0;
}
