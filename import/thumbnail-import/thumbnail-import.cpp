// thumbnail-import: reads an XV thumbnail ("P7 332": comment lines, a size
// line, then one 3-3-2 colour byte per pixel) and writes it as a raw PPM
// pixmap on standard output.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "numparse.h"
#include "ppm.h"

namespace {

constexpr std::string_view kUsage = "[xvminipic]";

// Header lines are seen in pieces of at most 255 characters.
using LineBuffer = std::array<char, 256>;

// Reads the next header line (or piece of one) into buf.
void read_line(FILE* in, LineBuffer& buf) {
    errno = 0;
    if (std::fgets(buf.data(), static_cast<int>(buf.size()), in) != nullptr) return;
    if (std::ferror(in)) pm_perror("read error");
    pm_error("unexpected EOF");
}

bool starts_with(const LineBuffer& buf, const char* marker) {
    return std::strncmp(buf.data(), marker, std::strlen(marker)) == 0;
}

// The three colour fields of every pixel byte, expanded to 0..255.
struct ExpansionTables {
    std::array<pixval, 256> red{}, green{}, blue{};
    ExpansionTables() {
        int i = 0;
        for (int r = 0; r < 8; ++r)
            for (int g = 0; g < 8; ++g)
                for (int b = 0; b < 4; ++b, ++i) {
                    red[i] = static_cast<pixval>(r * 255 / 7);
                    green[i] = static_cast<pixval>(g * 255 / 7);
                    blue[i] = static_cast<pixval>(b * 85);
                }
    }
};

}  // namespace

int main(int argc, char** argv) {
    ppm_init(&argc, argv);
    if (argc > 2) pm_usage(kUsage);
    pm_file in = pm_openr(argc == 2 ? argv[1] : "-");
    const ExpansionTables tables;

    LineBuffer line{};
    read_line(in.get(), line);
    if (!starts_with(line, "P7 332")) pm_error("bad magic number - not a XV thumbnail picture");

    for (;;) {
        read_line(in.get(), line);
        if (starts_with(line, "#END_OF_COMMENTS")) break;
        if (starts_with(line, "#BUILTIN")) pm_error("cannot convert builtin XV thumbnail pictures");
    }

    read_line(in.get(), line);
    // Width, height and maxval, each read as "%d" reads it.
    std::string_view fields = line.data();
    const auto field = [&fields] {
        size_t used = 0;
        const std::optional<int> value = pm_scan_int(fields, &used);
        if (!value) pm_error("error parsing dimension info");
        fields.remove_prefix(used);
        return *value;
    };
    const int cols = field();
    const int rows = field();
    const int maxval = field();
    if (maxval != 255) pm_error("bogus XV thumbnail maxval");
    if (cols <= 0 || rows <= 0)
        pm_error("invalid XV thumbnail size %d x %d: both must be positive", cols, rows);
    pm_check_size(cols, 1, pm_limit_bytes<pixel>);

    ppm_writeppminit(stdout, cols, rows, 255, false);
    std::vector<unsigned char> bytes;
    std::vector<pixel> row;
    for (int y = 0; y < rows; ++y) {
        if (!pm_read_bytes(in.get(), bytes, static_cast<size_t>(cols))) pm_error("unexpected EOF");
        if (row.empty()) row = pm_allocrow<pixel>(cols);
        for (size_t x = 0; x < row.size(); ++x) {
            const unsigned char v = bytes[x];
            row[x] = pixel{tables.red[v], tables.green[v], tables.blue[v]};
        }
        ppm_writeppmrow(stdout, row, cols, 255, false);
    }
    pm_close(in);
    pm_close(stdout);
    return 0;
}
