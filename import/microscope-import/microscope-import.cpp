// microscope-import: converts a Zeiss confocal raw image (pixel bytes and a
// 1024-byte trailer of colour tables and size) into a PGM, or a PPM when the
// tables are not the identity, on standard output.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pnm.h"

namespace {

constexpr const char* kUsage = "[-pgm|-ppm] [Zeissfile]";

constexpr size_t kTrailer = 1024;
// The file must be held whole before its trailer can be found. The largest
// file the format describes is 65535 x 65535 pixels and the trailer; input
// from a pipe or device stops at 256 MiB (a 16384 x 16384 image), so an
// endless one fails in moments instead of filling the memory.
constexpr size_t kMaxFile = size_t{65535} * 65535 + kTrailer;
constexpr size_t kMaxStream = size_t{256} << 20;
// Offsets within the trailer.
constexpr size_t kBlue = 0, kRed = 256, kGreen = 512, kCols = 776, kRows = 778;

int little16(std::span<const unsigned char> at) {
    return at[0] | (at[1] << 8);
}

}  // namespace

int main(int argc, char** argv) {
    pnm_init(&argc, argv);

    enum class Kind { automatic, pgm, ppm } kind = Kind::automatic;
    int argn = 1;
    while (argn < argc && argv[argn][0] == '-' && argv[argn][1] != '\0') {
        if (pm_keymatch(argv[argn], "-pgm", 3))
            kind = Kind::pgm;
        else if (pm_keymatch(argv[argn], "-ppm", 3))
            kind = Kind::ppm;
        else
            pm_usage(kUsage);
        ++argn;
    }
    if (argc - argn > 1) pm_usage(kUsage);
    pm_file input = pm_openr(argn < argc ? argv[argn] : "-");

    struct stat st {};
    const bool regular = fstat(fileno(input.get()), &st) == 0 && S_ISREG(st.st_mode);
    const size_t limit = regular ? kMaxFile : kMaxStream;
    const std::vector<unsigned char> file = pm_read_unknown_size(input.get(), limit);
    if (file.size() > limit)
        pm_error("Input file not in Zeiss format (more than %zu bytes%s)", limit,
                 regular ? "" : " from a pipe or device");
    if (file.size() <= kTrailer) pm_error("Input file not in Zeiss format (too small)");
    const size_t image_size = file.size() - kTrailer;
    std::span<const unsigned char> trailer(file.data() + image_size, kTrailer);

    const int cols = little16(trailer.subspan(kCols, 2));
    const int rows = little16(trailer.subspan(kRows, 2));
    if (cols == 0) pm_error("invalid cols: %d", cols);
    if (rows == 0) pm_error("invalid rows: %d", rows);
    if (static_cast<uint64_t>(cols) * static_cast<uint64_t>(rows) != image_size)
        pm_error("Hmm, %d rows, %d cols, %llu total image size", rows, cols,
                 static_cast<unsigned long long>(image_size));

    std::span<const unsigned char> red = trailer.subspan(kRed, 256);
    std::span<const unsigned char> green = trailer.subspan(kGreen, 256);
    std::span<const unsigned char> blue = trailer.subspan(kBlue, 256);
    if (kind == Kind::automatic) {
        kind = Kind::pgm;
        for (int i = 0; i < 256; ++i) {
            if (red[i] != i || green[i] != i || blue[i] != i) {
                kind = Kind::ppm;
                break;
            }
        }
    }
    const int format = kind == Kind::ppm ? PPM_TYPE : PGM_TYPE;

    pnm_writepnminit(stdout, cols, rows, 255, format, false);
    std::vector<xel> row = pm_allocrow<xel>(cols);
    pm_message("writing %s file, %d rows %d columns", kind == Kind::ppm ? "PPM" : "PGM", rows, cols);

    const unsigned char* p = file.data();
    for (int r = 0; r < rows; ++r) {
        for (xel& x : row) {
            const unsigned char v = *p++;
            if (kind == Kind::ppm)
                PPM_ASSIGN(x, red[v], green[v], blue[v]);
            else
                PNM_ASSIGN1(x, v);
        }
        pnm_writepnmrow(stdout, row, cols, 255, format, false);
    }
    pm_close(stdout);
    return 0;
}
