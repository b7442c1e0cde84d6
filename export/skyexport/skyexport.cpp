// Converts a portable map (PBM, PGM or PPM) into a FITS file: one primary
// header of 80-character cards, then the samples plane by plane. Samples of
// maxval up to 255 are stored as bytes (BITPIX 8); deeper ones as 16-bit
// integers (BITPIX 16), which FITS holds signed: the stored value is the
// sample minus 32768, and BZERO takes the offset back, so that the physical
// value is datamin + sample * (datamax - datamin) / maxval either way. The
// image is held as planes of samples.
#include <cmath>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "numparse.h"
#include "pnm.h"

namespace {

constexpr const char* usage = "[-max f] [-min f] [pnmfile]";
constexpr int card_size = 80;
constexpr int record_size = 2880;

// Formats a card template and writes its first 80 bytes. The templates carry
// their trailing spaces, so the text always reaches 80 characters.
void write_card(int* written, const char* format, auto... values) {
    char buf[160];
    int len = std::snprintf(buf, sizeof buf, format, values...);
    std::string card(buf, static_cast<size_t>(len > 0 ? len : 0));
    card.resize(card_size, ' ');
    std::fwrite(card.data(), 1, card_size, stdout);
    *written += card_size;
}

// A range value, as "%lf" reads it. Infinities and NaNs would make cards no
// FITS reader takes.
double number_arg(int argc, char** argv, int at) {
    const std::optional<double> value = at < argc ? pm_scan_finite_double(argv[at]) : std::nullopt;
    if (!value) pm_usage(usage);
    return *value;
}

// Scatters a pixmap row into its three component rows.
void split_components(std::span<const pixel> row, gray* __restrict r, gray* __restrict g,
                      gray* __restrict b) {
    const pixel* in = row.data();
    const size_t n = row.size();
    for (size_t x = 0; x < n; ++x) {
        r[x] = in[x].r;
        g[x] = in[x].g;
        b[x] = in[x].b;
    }
}

// The offset of unsigned 16-bit samples stored as FITS's signed integers.
constexpr int kWideOffset = 32768;

// Writes a plane row: one byte a sample, or two bytes (most significant
// first) of sample - 32768.
void write_samples(std::span<const gray> row, bool wide, std::vector<unsigned char>& bytes) {
    bytes.resize(row.size() * (wide ? 2 : 1));
    for (size_t x = 0; x < row.size(); ++x) {
        if (wide) {
            const auto stored =
                static_cast<uint16_t>(row[x] ^ kWideOffset);  // sample - 32768, two's complement
            bytes[2 * x] = static_cast<unsigned char>(stored >> 8);
            bytes[2 * x + 1] = static_cast<unsigned char>(stored);
        } else {
            bytes[x] = static_cast<unsigned char>(row[x]);
        }
    }
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
    pnm_init(&argc, argv);

    bool have_min = false, have_max = false;
    double datamin = 0, datamax = 0;
    int argn = 1;
    while (argn < argc && argv[argn][0] == '-' && argv[argn][1] != '\0') {
        if (pm_keymatch(argv[argn], "-max", 3)) {
            datamax = number_arg(argc, argv, ++argn);
            have_max = true;
        } else if (pm_keymatch(argv[argn], "-min", 3)) {
            datamin = number_arg(argc, argv, ++argn);
            have_min = true;
        } else {
            pm_usage(usage);
        }
        ++argn;
    }
    if (argc - argn > 1) pm_usage(usage);
    pm_file in = pm_openr(argn < argc ? argv[argn] : "-");

    int cols, rows, format;
    xelval maxval;
    pnm_readpnminit(in.get(), &cols, &rows, &maxval, &format);
    const int planes = PNM_FORMAT_TYPE(format) == PPM_TYPE ? 3 : 1;
    // Rows are added as their data arrives: a header that claims more than
    // the file holds fails at the first missing row.
    std::vector<pm_array<gray>> plane(static_cast<size_t>(planes));
    std::vector<pixel> pixels;
    for (int y = 0; y < rows; ++y) {
        if (planes == 1) {
            plane[0].emplace_back();
            pgm_readpgmrow(in.get(), plane[0].back(), cols, maxval, format);
            continue;
        }
        ppm_readppmrow(in.get(), pixels, cols, maxval, format);
        for (auto& p : plane) p.emplace_back(pixels.size());
        split_components(pixels, plane[0].back().data(), plane[1].back().data(), plane[2].back().data());
    }
    pm_close(in);

    if (!have_min) datamin = 0;
    if (!have_max) datamax = maxval;
    const bool wide = maxval > 255;
    const double bscale = (datamax - datamin) / maxval;
    const double bzero = wide ? datamin + kWideOffset * bscale : datamin;

    int header = 0;
    write_card(&header, "SIMPLE  =                    T");
    write_card(&header, "BITPIX  =           %10d", wide ? 16 : 8);
    write_card(&header, "NAXIS   =           %10d", planes == 3 ? 3 : 2);
    write_card(&header, "NAXIS1  =           %10d", cols);
    write_card(&header, "NAXIS2  =           %10d", rows);
    if (planes == 3) write_card(&header, "NAXIS3  =                    3");
    write_card(&header, "BSCALE  =         %lE", bscale);
    write_card(&header, "BZERO   =         %lE", bzero);
    write_card(&header, "DATAMAX =         %lE", datamax);
    write_card(&header, "DATAMIN =         %lE", datamin);
    write_card(&header, "HISTORY Created by skyexport.");
    write_card(&header, "END");
    for (; header % record_size != 0; ++header) std::putc(' ', stdout);

    std::vector<unsigned char> bytes;
    for (const auto& p : plane)
        for (const auto& row : p) write_samples(row, wide, bytes);
    const long long data = static_cast<long long>(cols) * rows * planes * (wide ? 2 : 1);
    const std::vector<unsigned char> pad(
        static_cast<size_t>((record_size - data % record_size) % record_size));
    if (!pad.empty()) std::fwrite(pad.data(), 1, pad.size(), stdout);
    return 0;
}
