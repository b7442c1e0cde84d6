// Benchmark helper: copies a portable map row by row through the library's
// family readers and writers (bitmaps through their unpacked rows).
#include "ppm.h"

namespace {

// Copies one image from a named file or standard input to standard output, holding a single row in
// memory. main reads the header, picks the sample type from the format's family and hands
// copy_rows a matching reader and writer. Both work on the same row buffer, so each row must be
// written before the next is read over it.
template <class T, class Read, class Write>
void copy_rows(int cols, int rows, Read read, Write write) {
    auto row = pm_allocrow<T>(cols);
    for (int r = 0; r < rows; ++r) {
        read(row);
        write(row);
    }
}

}  // namespace

int main(int argc, char** argv) {
    ppm_init(&argc, argv);
    if (argc > 2) pm_usage("[pnmfile]");
    pm_file in = pm_openr(argc == 2 ? argv[1] : "-");
    FILE* f = in.get();
    int cols, rows, format;
    pixval maxval;
    ppm_readppminit(f, &cols, &rows, &maxval, &format);
    // Plain and raw variants share a family, so P2 and P5 both take the graymap case. The readers
    // still get the exact format, which tells them how the samples are encoded.
    switch (PNM_FORMAT_TYPE(format)) {
        case PBM_TYPE:
            pbm_writepbminit(stdout, cols, rows, false);
            copy_rows<bit>(
                cols, rows, [&](std::span<bit> row) { pbm_readpbmrow(f, row, cols, format); },
                [&](std::span<const bit> row) { pbm_writepbmrow(stdout, row, cols, false); });
            break;
        case PGM_TYPE:
            pgm_writepgminit(stdout, cols, rows, maxval, false);
            copy_rows<gray>(
                cols, rows, [&](std::span<gray> row) { pgm_readpgmrow(f, row, cols, maxval, format); },
                [&](std::span<const gray> row) { pgm_writepgmrow(stdout, row, cols, maxval, false); });
            break;
        default:
            ppm_writeppminit(stdout, cols, rows, maxval, false);
            copy_rows<pixel>(
                cols, rows, [&](std::span<pixel> row) { ppm_readppmrow(f, row, cols, maxval, format); },
                [&](std::span<const pixel> row) { ppm_writeppmrow(stdout, row, cols, maxval, false); });
    }
    pm_close(stdout);
    return 0;
}
