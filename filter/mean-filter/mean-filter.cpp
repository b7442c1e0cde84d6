// Smooths a portable map with the mean of a width x height window: writes a
// uniform kernel as a plain PGM to a temporary file and runs matrixfilter
// (found on the command search path) on it and the image, sharing standard
// output. With -dump it only writes the kernel to the named file.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "pnm.h"

namespace {

constexpr const char* usage = "[-size width height] [-dump dumpfile] [pnmfile]";

// The temporary kernel file, removed at exit whichever way the program ends.
std::string temp_kernel;

void remove_temp_kernel() {
    if (!temp_kernel.empty()) unlink(temp_kernel.c_str());
    temp_kernel.clear();
}

// A -size value as strtol reads it (conversion stops at the first non-digit);
// 0, and values beyond the int range, are not sizes.
int parse_size(const char* text, const char* message) {
    const long v = std::strtol(text, nullptr, 10);
    if (v == 0 || v < INT_MIN || v > INT_MAX) pm_error(message, text);
    return static_cast<int>(v);
}

// Creates the temporary kernel file exclusively under a fresh name in the
// temporary directory (never opening a file or link already there).
pm_file create_temp_kernel() {
    const char* dir = std::getenv("TMPDIR");
    std::string name = dir && *dir ? dir : P_tmpdir;
    name += "/mean-filter.XXXXXX";
    if (name.size() >= PATH_MAX) pm_error("could not create temporary file name");
    std::atexit(remove_temp_kernel);
    const int fd = mkstemp(name.data());
    if (fd < 0) pm_error("could not create temporary convolution file");
    temp_kernel = name;
    FILE* f = fdopen(fd, "w");
    if (!f) {
        close(fd);
        pm_error("could not create temporary convolution file");
    }
    return pm_file(f);
}

// Every cell n + 1 over maxval 2n stands for the weight 1/n.
void write_kernel(pm_file& f, int width, int height) {
    const int n = width * height;
    std::vector<xel> row = pm_allocrow<xel>(width);
    for (xel& x : row) PNM_ASSIGN1(x, static_cast<xelval>(n + 1));
    pnm_writepnminit(f.get(), width, height, static_cast<xelval>(2 * n), PGM_FORMAT, true);
    for (int y = 0; y < height; ++y)
        pnm_writepnmrow(f.get(), row, width, static_cast<xelval>(2 * n), PGM_FORMAT, true);
    pm_close(f);
    pm_freerow(row);
}

// Runs matrixfilter on the kernel and the image and waits for it. Like a
// shell running a command, the program ignores interrupts from the terminal
// while the child runs, so the child takes them and the kernel file is
// still removed. Returns only when the child succeeded.
void run_matrixfilter(const char* image) {
    std::vector<char*> args = {const_cast<char*>("matrixfilter"), temp_kernel.data()};
    if (image) args.push_back(const_cast<char*>(image));
    args.push_back(nullptr);

    struct sigaction ignore {
    }, old_int{}, old_quit{}, default_chld{};
    ignore.sa_handler = SIG_IGN;
    default_chld.sa_handler = SIG_DFL;
    sigemptyset(&ignore.sa_mask);
    sigemptyset(&default_chld.sa_mask);
    // An inherited ignored SIGCHLD would hide the child's status.
    sigaction(SIGCHLD, &default_chld, nullptr);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    std::fflush(stdout);
    std::fflush(stderr);

    const pid_t pid = fork();
    if (pid < 0) pm_error("fork");
    if (pid == 0) {
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGQUIT, &old_quit, nullptr);
        execvp(args[0], args.data());
        // Only the parent removes the kernel file: leave without exit handlers.
        std::fprintf(stderr, "%s: error executing matrixfilter command\n", pm_progname());
        _exit(1);
    }

    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    remove_temp_kernel();
    if (ended < 0) pm_perror("waiting for matrixfilter");
    if (WIFSIGNALED(status)) pm_error("matrixfilter was ended by signal %d", WTERMSIG(status));
    // A failing matrixfilter has reported why on the shared standard error.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    pnm_init(&argc, argv);

    int width = 3, height = 3;
    pm_file dump;
    int argn = 1;
    while (argn < argc && argv[argn][0] == '-' && argv[argn][1] != '\0') {
        if (pm_keymatch(argv[argn], "-size", 2)) {
            if (argc - argn < 3) {
                pm_message("incorrect number of arguments for -size option");
                pm_usage(usage);
            }
            const char* w = argv[argn + 1];
            const char* h = argv[argn + 2];
            if (w[0] == '-' || h[0] == '-') {
                pm_message("invalid arguments to -size option: %s %s", w, h);
                pm_usage(usage);
            }
            width = parse_size(w, "invalid width size specification: %s");
            height = parse_size(h, "invalid height size specification: %s");
            if (width % 2 != 1 || height % 2 != 1)
                pm_error("the convolution matrix must have an odd number of rows and columns");
            argn += 3;
        } else if (pm_keymatch(argv[argn], "-dump", 2)) {
            if (argc - argn < 2) {
                pm_message("missing argument to -dump option");
                pm_usage(usage);
            }
            if (argv[argn + 1][0] == '-') {
                pm_message("invalid argument to -dump option: %s", argv[argn + 1]);
                pm_usage(usage);
            }
            dump = pm_openw(argv[argn + 1]);
            argn += 2;
        } else {
            pm_usage(usage);
        }
    }
    const char* image = nullptr;
    if (argn < argc) image = argv[argn++];
    if (argn != argc) pm_usage(usage);

    const long long maxval = 2LL * width * height;
    if (maxval > PNM_MAXMAXVAL) pm_error("generated maxval is too large: %lld", maxval);

    if (dump) {
        write_kernel(dump, width, height);
        return 0;
    }
    pm_file kernel = create_temp_kernel();
    write_kernel(kernel, width, height);
    run_matrixfilter(image);
    return 0;
}
