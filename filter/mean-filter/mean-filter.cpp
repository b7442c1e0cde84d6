// Smooths a portable map with the mean of a width x height window: writes a
// uniform kernel as a plain PGM to a temporary file and runs matrixfilter
// (found on the command search path, else the one installed beside this
// program) on it and the image, sharing standard output. With -dump it only
// writes the kernel to the named file.
//
// Signals: every signal whose default action ends a process (but for those
// that report a fault of the program's own) is passed on to the child while
// it runs. Once the child has ended, the kernel file is removed, and the
// program ends by the signal it received, else by the one that ended the
// child, so that a shell sees what it would see of matrixfilter itself.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "numparse.h"
#include "pnm.h"

namespace {

constexpr const char* kUsage = "[-size width height] [-dump dumpfile] [pnmfile]";

// The temporary kernel file, removed at exit whichever way the program ends.
std::string temp_kernel;

void remove_temp_kernel() {
    if (!temp_kernel.empty()) unlink(temp_kernel.c_str());
    temp_kernel.clear();
}

// ---- signals that end the program --------------------------------------------
//
// Caught: every signal whose default action ends a process, except SIGKILL
// (which cannot be) and those that report a fault of the program's own
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS), which must
// act at once. From before the kernel file is made until the child has
// started they are blocked, so they wait. While the child runs, the handler
// passes each on to it; the child's number is cleared before the child is
// reaped, so a signal never goes to a process that has taken over its
// number. A signal ignored from the start (nohup) stays ignored, in the
// child too.

constexpr int kEnding[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE,  SIGALRM,
                           SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,  SIGSTKFLT};

volatile sig_atomic_t child_pid = 0;
volatile sig_atomic_t received = 0;  // the first of them received, 0 if none

// What the signals did before, by signal number, and the mask.
struct sigaction old_actions[NSIG];
sigset_t old_mask;

// The handler: only async-signal-safe calls.
void pass_on(int sig) {
    const int saved_errno = errno;
    if (received == 0) received = sig;
    const pid_t pid = child_pid;
    if (pid > 0) kill(pid, sig);
    errno = saved_errno;
}

// Calls f with each caught signal: the list above and the real-time signals.
template <class F>
void for_each_ending_signal(F f) {
    for (int sig : kEnding) f(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
}

sigset_t ending_set() {
    sigset_t set;
    sigemptyset(&set);
    for_each_ending_signal([&set](int sig) { sigaddset(&set, sig); });
    return set;
}

void catch_ending_signals() {
    const sigset_t set = ending_set();
    sigprocmask(SIG_BLOCK, &set, &old_mask);
    struct sigaction act {};
    act.sa_handler = pass_on;
    sigemptyset(&act.sa_mask);
    for_each_ending_signal([&act](int sig) {
        sigaction(sig, nullptr, &old_actions[sig]);
        if (old_actions[sig].sa_handler != SIG_IGN) sigaction(sig, &act, nullptr);
    });
}

// The dispositions and mask the program was started with: in the child
// before it becomes matrixfilter, in the parent at the end.
void restore_ending_signals() {
    for_each_ending_signal([](int sig) { sigaction(sig, &old_actions[sig], nullptr); });
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
}

// Ends the program by `sig`, acting by its default, as a shell expects of a
// command ended by a signal; without a core file, which would be of this
// program rather than of the child that failed.
[[noreturn]] void end_by_signal(int sig) {
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    struct sigaction act {};
    act.sa_handler = SIG_DFL;
    sigemptyset(&act.sa_mask);
    sigaction(sig, &act, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig);
}

// ---- the kernel file and the child ------------------------------------------

// A -size value as strtol reads it (conversion stops at the first non-digit);
// 0, and values beyond the int range, are not sizes. `which` is "width" or
// "height".
int parse_size(const char* text, const char* which) {
    const long v = pm_leading_int<long>(text);
    if (v == 0 || v < INT_MIN || v > INT_MAX) pm_error("invalid %s size specification: %s", which, text);
    return static_cast<int>(v);
}

// The directory of the temporary kernel file.
std::string temp_dir() {
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir && *tmpdir ? tmpdir : P_tmpdir;
}

[[noreturn]] void temp_dir_failed(const std::string& dir, int err) {
    pm_error("could not create temporary convolution file in %s: %s", dir.c_str(), std::strerror(err));
}

// Creates the temporary kernel file exclusively under a fresh name in the
// temporary directory (never opening a file or link already there).
pm_file create_temp_kernel(const std::string& dir) {
    std::string name = dir + "/mean-filter.XXXXXX";
    if (name.size() >= PATH_MAX) pm_error("could not create temporary file name");
    std::atexit(remove_temp_kernel);
    const int fd = mkstemp(name.data());
    if (fd < 0) temp_dir_failed(dir, errno);
    temp_kernel = name;
    FILE* f = fdopen(fd, "w");
    if (!f) {
        const int err = errno;
        close(fd);
        temp_dir_failed(dir, err);
    }
    return pm_file(f);
}

// The matrixfilter installed beside this program, "" when its own place
// cannot be read.
std::string matrixfilter_beside_self() {
    std::string self(PATH_MAX, '\0');
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
    if (n <= 0 || static_cast<size_t>(n) >= self.size()) return "";
    self.resize(static_cast<size_t>(n));
    const auto slash = self.rfind('/');
    if (slash == std::string::npos) return "";
    return self.substr(0, slash + 1) + "matrixfilter";
}

// Every cell n + 1 over maxval 2n stands for the weight 1/n. Closing the
// stream is the caller's.
void write_kernel(FILE* f, int width, int height) {
    const int n = width * height;
    std::vector<xel> row = pm_allocrow<xel>(width);
    for (xel& x : row) PNM_ASSIGN1(x, static_cast<xelval>(n + 1));
    pnm_writepnminit(f, width, height, static_cast<xelval>(2 * n), PGM_FORMAT, true);
    for (int y = 0; y < height; ++y)
        pnm_writepnmrow(f, row, width, static_cast<xelval>(2 * n), PGM_FORMAT, true);
    pm_freerow(row);
}

// Writes the kernel into the temporary file and closes it; a kernel the
// directory cannot hold (a full file system) is reported like a file that
// cannot be made there.
void write_temp_kernel(pm_file kernel, const std::string& dir, int width, int height) {
    write_kernel(kernel.get(), width, height);
    FILE* f = kernel.release();
    int err = std::fflush(f) != 0 || std::ferror(f) ? (errno != 0 ? errno : EIO) : 0;
    if (std::fclose(f) != 0 && err == 0) err = errno;
    if (err != 0) temp_dir_failed(dir, err);
}

// Runs matrixfilter on the kernel and the image and waits for it, with the
// ending signals caught (catch_ending_signals). Once it has ended, removes
// the kernel file and ends the program by the signal received, else by the
// one that ended the child. Returns only when the child succeeded.
void run_matrixfilter(const char* image) {
    std::vector<char*> args = {const_cast<char*>("matrixfilter"), temp_kernel.data()};
    if (image) args.push_back(const_cast<char*>(image));
    args.push_back(nullptr);
    const std::string beside = matrixfilter_beside_self();

    struct sigaction default_chld {};
    default_chld.sa_handler = SIG_DFL;
    sigemptyset(&default_chld.sa_mask);
    // An inherited ignored SIGCHLD would hide the child's status.
    sigaction(SIGCHLD, &default_chld, nullptr);
    std::fflush(stdout);
    std::fflush(stderr);

    const pid_t pid = fork();
    if (pid < 0) pm_error("fork");
    if (pid == 0) {
        restore_ending_signals();
        execvp(args[0], args.data());
        // None on the search path: the one installed with this program.
        if (errno == ENOENT && !beside.empty()) execv(beside.c_str(), args.data());
        // Only the parent removes the kernel file: leave without exit handlers.
        std::fprintf(stderr, "%s: error executing matrixfilter command\n", pm_progname());
        _exit(1);
    }
    child_pid = pid;
    const sigset_t ending = ending_set();
    sigprocmask(SIG_UNBLOCK, &ending, nullptr);

    // Wait for the child to end without reaping it, so that its number stays
    // its own for the handler; then stop passing signals on, and reap it.
    siginfo_t info{};
    int waited = 0;
    while ((waited = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT)) != 0 &&
           errno == EINTR) {
    }
    int wait_error = waited == 0 ? 0 : errno;
    sigprocmask(SIG_BLOCK, &ending, nullptr);
    child_pid = 0;
    int status = 0;
    if (wait_error == 0) {
        pid_t ended = 0;
        while ((ended = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (ended < 0) wait_error = errno;
    }
    remove_temp_kernel();
    if (received != 0) end_by_signal(received);
    if (wait_error == 0 && WIFSIGNALED(status)) end_by_signal(WTERMSIG(status));
    restore_ending_signals();  // a signal arriving from here on acts by its default
    if (wait_error != 0) {
        errno = wait_error;
        pm_perror("waiting for matrixfilter");
    }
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
                pm_usage(kUsage);
            }
            const char* w = argv[argn + 1];
            const char* h = argv[argn + 2];
            if (w[0] == '-' || h[0] == '-') {
                pm_message("invalid arguments to -size option: %s %s", w, h);
                pm_usage(kUsage);
            }
            width = parse_size(w, "width");
            height = parse_size(h, "height");
            if (width % 2 != 1 || height % 2 != 1)
                pm_error("the convolution matrix must have an odd number of rows and columns");
            argn += 3;
        } else if (pm_keymatch(argv[argn], "-dump", 2)) {
            if (argc - argn < 2) {
                pm_message("missing argument to -dump option");
                pm_usage(kUsage);
            }
            if (argv[argn + 1][0] == '-') {
                pm_message("invalid argument to -dump option: %s", argv[argn + 1]);
                pm_usage(kUsage);
            }
            dump = pm_openw(argv[argn + 1]);
            argn += 2;
        } else {
            pm_usage(kUsage);
        }
    }
    const char* image = nullptr;
    if (argn < argc) image = argv[argn++];
    if (argn != argc) pm_usage(kUsage);

    const long long maxval = 2LL * width * height;
    if (maxval > PNM_MAXMAXVAL) pm_error("generated maxval is too large: %lld", maxval);

    if (dump) {
        write_kernel(dump.get(), width, height);
        pm_close(dump);
        return 0;
    }
    catch_ending_signals();
    const std::string dir = temp_dir();
    write_temp_kernel(create_temp_kernel(dir), dir, width, height);
    run_matrixfilter(image);
    return 0;
}
