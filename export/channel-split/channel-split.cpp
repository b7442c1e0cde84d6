// Splits a PPM pixmap into its three colour separations: the red, green and
// blue components become the PGM graymaps <base>.red, <base>.grn and <base>.blu.
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ppm.h"

namespace {

constexpr std::string_view kUsage = "[ppmfile]";
constexpr std::array<std::string_view, 3> kSuffixes = {".red", ".grn", ".blu"};

// The input name with everything from its last dot on removed (the dot may
// lie in a directory name); "noname" for standard input.
std::string base_name(const char* arg) {
    if (!arg) return "noname";
    std::string name(arg);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

// Opening an output for writing truncates it, so a separation that names the
// input file itself (pic.red split into pic.red ...) would destroy the input
// before it is read. Such a run is refused before any file is created.
void refuse_overwriting_input(FILE* in, const std::array<std::string, 3>& names) {
    struct stat input {};
    if (fstat(fileno(in), &input) != 0 || !S_ISREG(input.st_mode)) return;
    for (const std::string& name : names) {
        struct stat output {};
        if (stat(name.c_str(), &output) == 0 && output.st_dev == input.st_dev &&
            output.st_ino == input.st_ino)
            pm_error("output file %s is the input file", name.c_str());
    }
}

// Creates or truncates a separation. A symbolic link at the name is refused,
// never followed: the run must not write through a link someone planted in
// a shared directory.
pm_file create_separation(const std::string& name) {
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    FILE* f = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (!f) pm_error("cannot create %s: %s", name.c_str(), std::strerror(errno));
    return pm_file(f);
}

}  // namespace

int main(int argc, char** argv) {
    ppm_init(&argc, argv);
    if (argc > 2) pm_usage(kUsage);
    const char* arg = argc == 2 ? argv[1] : nullptr;

    pm_file in = pm_openr(arg ? arg : "-");
    const std::string base = base_name(arg);
    std::array<std::string, 3> names;
    for (size_t i = 0; i < names.size(); ++i) names[i] = base + std::string(kSuffixes[i]);

    int cols = 0, rows = 0, format = 0;
    pixval maxval = 0;
    ppm_readppminit(in.get(), &cols, &rows, &maxval, &format);
    refuse_overwriting_input(in.get(), names);

    // All three headers go out before any pixel is read.
    std::array<pm_file, 3> outs;
    for (size_t i = 0; i < outs.size(); ++i) {
        outs[i] = create_separation(names[i]);
        pgm_writepgminit(outs[i].get(), cols, rows, maxval, false);
    }

    std::vector<pixel> pixels;
    std::vector<gray> grays;
    for (int y = 0; y < rows; ++y) {
        ppm_readppmrow(in.get(), pixels, cols, maxval, format);
        grays.resize(pixels.size());
        for (size_t i = 0; i < pixels.size(); ++i) grays[i] = pixels[i].r;
        pgm_writepgmrow(outs[0].get(), grays, cols, maxval, false);
        for (size_t i = 0; i < pixels.size(); ++i) grays[i] = pixels[i].g;
        pgm_writepgmrow(outs[1].get(), grays, cols, maxval, false);
        for (size_t i = 0; i < pixels.size(); ++i) grays[i] = pixels[i].b;
        pgm_writepgmrow(outs[2].get(), grays, cols, maxval, false);
    }

    pm_close(in);
    // Deliberate: red, blue, green; on a disk that fills as they close, red then blue stay whole.
    pm_close(outs[0]);
    pm_close(outs[2]);
    pm_close(outs[1]);
    return 0;
}
