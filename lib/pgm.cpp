// Graymap reading and writing, with bitmaps promoted to graymaps.
#include "pgm.h"
#include "pm_detail.h"

using namespace pm_detail;

// The maxval and format that a header read gives back must be passed on to each row read, which
// keeps no state of its own. This value is copied into *maxval when a bitmap's header is read, so
// setting it later does not alter an image already begun.
gray pgm_pbmmaxval = 1;

void pgm_init(int* argcP, char** argv) {
    pm_init(argcP, argv);
}

void pgm_readpgminitrest(FILE* f, int* cols, int* rows, gray* maxval) {
    // The maxval is not known yet, so the size is checked at one byte a sample first.
    read_dimensions(f, cols, rows, 1);
    *maxval = static_cast<gray>(read_maxval(f));
    // A maxval above 255 doubles the raw row's bytes, so the size is checked again with the real
    // sample width.
    check_wide_size(*cols, *rows, *maxval, 1);
}

void pgm_readpgminit(FILE* f, int* cols, int* rows, gray* maxval, int* format) {
    int magic = read_magic(f);
    switch (magic) {
        case PGM_FORMAT:
        case RPGM_FORMAT: pgm_readpgminitrest(f, cols, rows, maxval); break;
        case PBM_FORMAT:
        case RPBM_FORMAT:
            pbm_readpbminitrest(f, cols, rows);
            *maxval = pgm_pbmmaxval;
            break;
        default: pm_error("bad magic number - not a PGM or PBM file");
    }
    *format = magic;
}

void pgm_readpgmrow(FILE* f, std::span<gray> row, int cols, gray maxval, int format) {
    check_row(row.size(), cols);
    switch (format) {
        case RPGM_FORMAT: {
            const size_t n = static_cast<size_t>(cols);
            gray* out = row.data();
            if (raw_sample_bytes(maxval) == 1) {
                read_byte_samples(f, out, n, maxval);
            } else {
                // Unlike the one-byte read, this one does not compare samples with maxval, so the
                // check follows; only the first n are looked at, as the row may be longer.
                read_big16_samples(f, out, n);
                check_samples(row.first(n), maxval);
            }
            break;
        }
        case PGM_FORMAT:
            for (int i = 0; i < cols; ++i) {
                row[static_cast<size_t>(i)] = static_cast<gray>(read_plain_sample(f, maxval));
            }
            break;
        case PBM_FORMAT:
        case RPBM_FORMAT: {
            // The bits are read into the back half of the row and widened
            // from the front: gray i overwrites only bits already taken.
            const size_t n = static_cast<size_t>(cols);
            // With cols = 4 the row has 8 bytes and the bits fill bytes 4 to 7; gray 2 then covers
            // bytes 4 and 5, which held bits 0 and 1.
            const std::span<bit> bits(reinterpret_cast<bit*>(row.data()) + n, n);
            pbm_readpbmrow(f, bits, cols, format);
            for (size_t i = 0; i < n; ++i) {
                // Copied out before the store, because the last gray covers its own bit: with n =
                // 4, gray 3 fills bytes 6 and 7, and bit 3 is byte 7.
                const bit b = bits[i];
                row[i] = b == PBM_WHITE ? maxval : 0;
            }
            break;
        }
        default:
            pm_error("internal error: pgm_readpgmrow called for a format that is not a graymap or bitmap");
    }
}

void pgm_readpgmrow(FILE* f, std::vector<gray>& row, int cols, gray maxval, int format) {
    if (cols >= 0 && row.size() >= static_cast<size_t>(cols))
        return pgm_readpgmrow(f, std::span<gray>(row), cols, maxval, format);
    // Each segment is read as a row of its own. Raw bitmap rows are padded to whole bytes, so a
    // segment before the last must be a multiple of 8 samples.
    read_row_growing(row, cols,
                     [&](std::span<gray> seg, int n) { pgm_readpgmrow(f, seg, n, maxval, format); });
}

void pgm_readpgmrow_bytes(FILE* f, std::vector<unsigned char>& row, int cols, gray maxval, int format) {
    check_byte_maxval(maxval, "pgm_readpgmrow_bytes");
    if (format == RPGM_FORMAT) return read_raw_byte_row(f, row, cols, maxval, 1);
    // Other formats through the gray row, narrowed.
    static std::vector<gray> grays;
    // The static row keeps its storage between calls, so calls must not overlap.
    pgm_readpgmrow(f, grays, cols, maxval, format);
    row.resize(static_cast<size_t>(cols));
    // Nothing is lost: maxval is at most 255 and the row read has already refused larger samples.
    narrow_samples(grays.data(), row.data(), row.size());
}

pm_array<gray> pgm_readpgm(FILE* f, int* cols, int* rows, gray* maxval) {
    int format;
    pgm_readpgminit(f, cols, rows, maxval, &format);
    pm_array<gray> grays;
    for (int r = 0; r < *rows; ++r) {
        // Each row starts empty, so it takes the growing path and a false height or width fails at
        // the first missing data.
        grays.emplace_back();
        pgm_readpgmrow(f, grays.back(), *cols, *maxval, format);
    }
    return grays;
}

void pgm_writepgminit(FILE* f, int cols, int rows, gray maxval, bool forceplain) {
    std::fprintf(f, "%s\n%d %d\n%d\n", forceplain ? "P2" : "P5", cols, rows, maxval);
}

// Samples must not exceed maxval, which is not checked here: at maxval 255 a raw 300 would go out
// as its low byte, 44.
void pgm_writepgmrow(FILE* f, std::span<const gray> row, int cols, gray maxval, bool forceplain) {
    check_row(row.size(), cols);
    const size_t n = static_cast<size_t>(cols);
    if (forceplain) {
        PlainWriter w(f);
        for (size_t i = 0; i < n; ++i) w.number(row[i]);
        w.end_row();
        return;
    }
    if (raw_sample_bytes(maxval) == 1)
        write_byte_samples(f, row.data(), n);
    else
        write_big16_samples(f, row.data(), n);
}

// Raw only, so the header must have been written without forceplain.
void pgm_writepgmrow_bytes(FILE* f, std::span<const unsigned char> row, int cols, gray maxval) {
    check_row(row.size(), cols);
    check_byte_maxval(maxval, "pgm_writepgmrow_bytes");
    write_raw(f, row.data(), static_cast<size_t>(cols));
}

void pgm_writepgm(FILE* f, const pm_array<gray>& grays, int cols, int rows, gray maxval, bool forceplain) {
    pgm_writepgminit(f, cols, rows, maxval, forceplain);
    for (int r = 0; r < rows; ++r)
        pgm_writepgmrow(f, grays.at(static_cast<size_t>(r)), cols, maxval, forceplain);
}
