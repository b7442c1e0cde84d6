// Converts a portable map (PBM, PGM or PPM) into a FITS file: one primary
// header of 80-character cards, then the 8-bit samples plane by plane.
#include <cstdio>
#include <string>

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

double number_arg(int argc, char** argv, int at) {
    double value;
    if (at >= argc || std::sscanf(argv[at], "%lf", &value) != 1) pm_usage(usage);
    return value;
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
    pm_array<xel> image = pnm_readpnm(in.get(), &cols, &rows, &maxval, &format);
    pm_close(in);

    const int planes = PNM_FORMAT_TYPE(format) == PPM_TYPE ? 3 : 1;
    if (!have_min) datamin = 0;
    if (!have_max) datamax = maxval;
    const double bscale = (datamax - datamin) / maxval;
    const double bzero = datamin;

    int header = 0;
    write_card(&header, "SIMPLE  =                    T");
    write_card(&header, "BITPIX  =           %10d", 8);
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

    // One plane at a time, each row gathered into a byte row and written whole.
    std::vector<unsigned char> line(static_cast<size_t>(cols));
    for (int plane = 0; plane < planes; ++plane) {
        for (const auto& row : image) {
            for (size_t c = 0; c < line.size(); ++c) {
                const xel& x = row[c];
                line[c] = planes == 1 ? PNM_GET1(x) : plane == 0 ? x.r : plane == 1 ? x.g : x.b;
            }
            if (!line.empty()) std::fwrite(line.data(), 1, line.size(), stdout);
        }
    }
    const long long data = static_cast<long long>(cols) * rows * planes;
    for (long long pad = (record_size - data % record_size) % record_size; pad > 0; --pad)
        std::putc(0, stdout);
    return 0;
}
