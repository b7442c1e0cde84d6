// paintdoc-import: reads a MacPaint document (a 512-byte header, then a
// run-length encoded 576 x 720 black-and-white page) and writes the page as a
// raw PBM bitmap on standard output.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "numparse.h"
#include "pbm.h"

namespace {

constexpr std::string_view kUsage = "[-extraskip N] [macpfile]";

constexpr int kCols = 576;
constexpr int kRows = 720;
constexpr size_t kRowBytes = kCols / 8;
constexpr size_t kPageBytes = kRowBytes * kRows;
constexpr long long kHeaderBytes = 512;

// Reads and drops `count` bytes; false when the input ends first.
bool skip_bytes(FILE* in, long long count) {
    std::array<unsigned char, 4096> chunk;
    while (count > 0) {
        size_t want =
            count < static_cast<long long>(chunk.size()) ? static_cast<size_t>(count) : chunk.size();
        size_t got = fread(chunk.data(), 1, want, in);
        if (got != want) return false;
        count -= static_cast<long long>(got);
    }
    return true;
}

[[noreturn]] void page_eof() {
    pm_error("EOF / read error reading MacPaint page data");
}

// Decodes the packets of the page data into `page` until it is full. Bytes a
// packet would add beyond the page are dropped (and a literal packet's excess
// bytes are not read).
void decode_page(FILE* in, std::span<unsigned char> page) {
    size_t pos = 0;
    while (pos < page.size()) {
        int c = getc(in);
        if (c == EOF) page_eof();
        size_t room = page.size() - pos;
        if (c <= 127) {
            size_t n = static_cast<size_t>(c) + 1;
            if (n > room) n = room;
            if (fread(page.data() + pos, 1, n, in) != n) page_eof();
            pos += n;
        } else {
            int b = getc(in);
            if (b == EOF) page_eof();
            size_t n = static_cast<size_t>(257 - c);
            if (n > room) n = room;
            std::fill_n(page.begin() + static_cast<std::ptrdiff_t>(pos), n, static_cast<unsigned char>(b));
            pos += n;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    pbm_init(&argc, argv);

    int argn = 1;
    long long extraskip = 0;
    if (argn < argc && argv[argn][0] == '-' && argv[argn][1] != '\0') {
        if (!pm_keymatch(argv[argn], "-extraskip", 2)) pm_usage(kUsage);
        ++argn;
        // A skip count: the whole argument a decimal number from 0 to INT_MAX.
        const std::optional<int> count = argn < argc ? pm_parse_int(argv[argn], 0, INT_MAX) : std::nullopt;
        if (!count) pm_usage(kUsage);
        extraskip = *count;
        ++argn;
    }
    if (argc - argn > 1) pm_usage(kUsage);

    pm_file in = pm_openr(argn < argc ? argv[argn] : "-");

    if (!skip_bytes(in.get(), extraskip + kHeaderBytes)) pm_error("EOF / read error reading MacPaint header");

    std::vector<unsigned char> page(kPageBytes);
    decode_page(in.get(), page);
    pm_close(in);

    pbm_writepbminit(stdout, kCols, kRows, false);
    std::span<const unsigned char> all(page);
    for (int row = 0; row < kRows; ++row)
        pbm_writepbmrow_packed(stdout, all.subspan(static_cast<size_t>(row) * kRowBytes, kRowBytes), kCols,
                               false);
    pm_close(stdout);
    return 0;
}
