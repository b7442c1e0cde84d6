// Splits a PPM pixmap into its three colour separations: the red, green and
// blue components become the PGM graymaps <base>.red, <base>.grn and <base>.blu.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A separation opened for writing but not yet truncated, and whether this
// run made it.
struct Separation {
    std::string name;
    int fd = -1;
    bool created = false;
    struct stat st {};
};

// Refuses the run before anything is written: the files it made are removed
// again, and the files that were there are as they were.
[[noreturn]] void refuse(const std::array<Separation, 3>& seps, const std::string& message) {
    for (const Separation& s : seps)
        if (s.created) unlink(s.name.c_str());
    pm_error("%s", message.c_str());
}

// Opens a separation without truncating it and without waiting. A symbolic
// link at the name is refused, never followed: the run must not write
// through a link someone planted in a shared directory. A FIFO with no
// reader is refused rather than waited on. -1 with errno set on failure.
int open_separation(Separation& s) {
    constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // A name that vanishes between the two opens is tried again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = open(s.name.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            s.created = true;
            return fd;
        }
        if (errno != EEXIST) return -1;
        fd = open(s.name.c_str(), kFlags);
        if (fd >= 0 || errno != ENOENT) return fd;
    }
    return -1;
}

// Opens the three separations, refusing the run when one cannot be opened,
// when one is the input file (pic.red split into pic.red ...) and when two
// are one file (hard links), before any of them is truncated: opening for
// writing would otherwise destroy the input before it is read, or write one
// separation over another. Then truncates them and gives their streams.
std::array<pm_file, 3> open_separations(FILE* in, const std::array<std::string, 3>& names) {
    struct stat input {};
    const bool input_known = fstat(fileno(in), &input) == 0;
    std::array<Separation, 3> seps;
    for (size_t i = 0; i < seps.size(); ++i) {
        Separation& s = seps[i];
        s.name = names[i];
        s.fd = open_separation(s);
        if (s.fd < 0) {
            const int error = errno;
            struct stat there {};
            if (error == ENXIO && lstat(s.name.c_str(), &there) == 0 && S_ISFIFO(there.st_mode))
                refuse(seps, "cannot create " + s.name + ": it is a FIFO with no reader");
            refuse(seps, "cannot create " + s.name + ": " + std::strerror(error));
        }
        // Writes wait for a reader as usual once one has the FIFO open.
        const int flags = fcntl(s.fd, F_GETFL);
        if (flags < 0 || fcntl(s.fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || fstat(s.fd, &s.st) != 0)
            refuse(seps, "cannot create " + s.name + ": " + std::strerror(errno));
        if (input_known && s.st.st_dev == input.st_dev && s.st.st_ino == input.st_ino)
            refuse(seps, "output file " + s.name + " is the input file");
        for (size_t j = 0; j < i; ++j)
            if (s.st.st_dev == seps[j].st.st_dev && s.st.st_ino == seps[j].st.st_ino)
                refuse(seps, "output files " + seps[j].name + " and " + s.name + " are the same file");
    }
    std::array<pm_file, 3> outs;
    for (size_t i = 0; i < seps.size(); ++i) {
        Separation& s = seps[i];
        if (S_ISREG(s.st.st_mode) && ftruncate(s.fd, 0) != 0)
            pm_error("cannot create %s: %s", s.name.c_str(), std::strerror(errno));
        outs[i].reset(fdopen(s.fd, "wb"));
        if (!outs[i]) pm_error("cannot create %s: %s", s.name.c_str(), std::strerror(errno));
    }
    return outs;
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

    // All three headers go out before any pixel is read.
    std::array<pm_file, 3> outs = open_separations(in.get(), names);
    for (const pm_file& out : outs) pgm_writepgminit(out.get(), cols, rows, maxval, false);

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
