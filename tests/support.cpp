// Implementation of the shared test support (see support.h).
#include "support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>

// Runs programs as child processes and captures their exit status and output, and builds and reads
// the binary test data those programs work on. The process helpers here end in run_argv, which
// feeds standard input and drains both output streams in one poll loop under a deadline. Peer
// checks and the small-tmpfs runs pass it a shell script, and peer results are remembered for the
// life of the test program. The image half is a pair: encode writes a portable map from an Image
// and parse reads one back strictly, so a test can compare samples.
extern char** environ;

namespace pmtest {

namespace fs = std::filesystem;

// The descriptor is opened once and shared by the cases, so callers must not close it. It is
// close-on-exec, so a program sees it only where a case places it as descriptor 1. With all three
// streams closed there is nowhere to print, hence the empty text in that case.
std::vector<StreamCase> lost_output_cases(bool all_closed) {
    // One descriptor of /dev/full for the whole test program.
    static const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) throw std::runtime_error("cannot open /dev/full");
    std::vector<StreamCase> cases = {
        {"full", {{1, full}}, {}, "No space left on device"},
        {"closed", {}, {1}, "Bad file descriptor"},
    };
    if (all_closed) cases.push_back({"all closed", {}, {0, 1, 2}, ""});
    return cases;
}

std::string tool_path(std::string_view name) {
    return std::string(PM_BIN_DIR) + "/" + std::string(name);
}

namespace {

void set_nonblock(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The order decides who wins: inherited variables first, then removals, then opts.env, so a name
// both unset and given a value ends up set. Entries split at the first equals sign, so A=b=c keeps
// the value b=c, and the map leaves one entry for each name.
std::vector<std::string> build_env(const RunOptions& opts) {
    std::map<std::string, std::string> vars;
    if (!opts.clear_env) {
        for (char** e = environ; *e; ++e) {
            std::string_view kv(*e);
            auto eq = kv.find('=');
            if (eq != std::string_view::npos)
                vars[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
        }
    }
    for (const auto& name : opts.unset_env) vars.erase(name);
    for (const auto& [k, v] : opts.env) vars[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
    return out;
}

}  // namespace

// Forks, places the descriptors, executes `path`, then serves the three pipes until both output
// streams end or time runs out. Failure to make a pipe or to fork throws; failure in the child
// shows only as status 126 (directory) or 127 (execute).
Result run_argv(const std::string& path, const std::vector<std::string>& argv, const RunOptions& opts) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    // These strings own the bytes that envp points into, as args does for argp, so neither vector
    // may change before the child calls execve.
    std::vector<std::string> envs = build_env(opts);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Move the handed-down descriptors out of the way first, then place them.
        std::vector<std::pair<int, int>> extra;
        // Copies at 100 or above cannot be overwritten while low descriptors are filled. With the
        // pair {5, 5}, a direct dup2 would do nothing and leave close-on-exec set; from a copy at
        // 100 it makes a 5 that survives execve.
        for (auto [child_fd, parent_fd] : opts.extra_fds)
            extra.emplace_back(child_fd, fcntl(parent_fd, F_DUPFD_CLOEXEC, 100));
        // The pipes go in first, so a pair such as {1, full} replaces the captured standard
        // output, and closed_fds comes last so that it has the final word.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (auto [child_fd, fd] : extra) dup2(fd, child_fd);
        for (int fd : opts.closed_fds) close(fd);
        // An ignored signal stays ignored across execve, so the default is restored in case the
        // test program itself was ignoring SIGPIPE.
        signal(SIGPIPE, SIG_DFL);
        if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(126);
        execve(path.c_str(), argp.data(), envp.data());
        // _exit skips the parent's exit handlers and buffered output, which the forked copy would
        // otherwise run and print a second time.
        _exit(127);
    }
    // The parent must drop its copies of the child's ends: while it held a write end of out or
    // err, read would never report end of file and the loop would run to the deadline.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Only the parent's ends become non-blocking. Each end of a pipe has its own status flags, so
    // the child still sees ordinary blocking streams. A blocking write of large input could
    // deadlock against a child that is itself waiting for its output to be read.
    set_nonblock(in[1]);
    set_nonblock(out[0]);
    set_nonblock(err[0]);

    Result r;
    size_t written = 0;
    int in_fd = in[1];
    // Without input the write end closes at once, so the child reads end of file instead of
    // waiting.
    if (opts.input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    int fds[2] = {out[0], err[0]};
    std::string* sinks[2] = {&r.out, &r.err};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opts.timeout_seconds);
    char buf[65536];
    struct sigaction ign {
    }, old{};
    // A child may exit before reading all its input. Ignoring SIGPIPE turns the next write into an
    // EPIPE error instead of killing the test program; the old action is put back before
    // returning.
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old);
    while (fds[0] >= 0 || fds[1] >= 0) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd p[3];
        int n = 0;
        for (int fd : fds)
            if (fd >= 0) p[n++] = {fd, POLLIN, 0};
        if (in_fd >= 0) p[n++] = {in_fd, POLLOUT, 0};
        // Waits at most a second at a time, then looks at the deadline again. After a timeout or
        // an interrupted call the revents fields are still zero, so the loop below passes over
        // them.
        int rc = poll(p, n, static_cast<int>(std::min<long long>(left, 1000)));
        if (rc < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            if (!p[i].revents) continue;
            if (p[i].fd == in_fd) {
                ssize_t w = write(in_fd, opts.input.data() + written, opts.input.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                // A real write error, such as EPIPE, counts the input as fully written so that the
                // pipe is closed and polling goes on for output only. It is not a failure of the
                // run, since a program may stop reading early.
                if (w < 0 && errno != EAGAIN && errno != EINTR) written = opts.input.size();
                if (written >= opts.input.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            for (int k = 0; k < 2; ++k) {
                if (p[i].fd != fds[k]) continue;
                ssize_t got = read(fds[k], buf, sizeof buf);
                if (got > 0) {
                    sinks[k]->append(buf, static_cast<size_t>(got));
                } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    // The value -1 takes this stream out of the next poll; the outer loop ends
                    // when both are -1.
                    close(fds[k]);
                    fds[k] = -1;
                }
            }
        }
    }
    for (int fd : fds)
        if (fd >= 0) close(fd);
    if (in_fd >= 0) close(in_fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    sigaction(SIGPIPE, &old, nullptr);
    if (WIFEXITED(status)) {
        r.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // A signalled child gets status -1, which no normal exit can give because exit statuses
        // run from 0 to 255. A run killed at the deadline therefore normally shows signal 9,
        // status -1 and timed_out.
        r.signal = WTERMSIG(status);
        r.status = -1;
    }
    return r;
}

Result run(std::string_view name, const std::vector<std::string>& args, const RunOptions& opts) {
    std::vector<std::string> argv{std::string(name)};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_argv(tool_path(name), argv, opts);
}

Result run(std::string_view name, const std::vector<std::string>& args, std::string_view input) {
    RunOptions o;
    o.input = std::string(input);
    return run(name, args, o);
}

// The first entry of kSimdLevels is the reference and must exist, since its result is returned.
// Later levels are only compared with it, by non-fatal checks, so one call can report several
// differing levels; whether the reference itself is right is left to the caller.
Result run_at_every_level(std::string_view name, const std::vector<std::string>& args,
                          std::string_view input) {
    std::optional<Result> scalar;
    for (const char* level : kSimdLevels) {
        SCOPED_TRACE(std::string("PM_SIMD=") + level);
        RunOptions opts;
        opts.input = std::string(input);
        opts.env.emplace("PM_SIMD", level);
        Result r = run(name, args, opts);
        if (!scalar) {
            scalar = std::move(r);
            continue;
        }
        EXPECT_EQ(r.status, scalar->status);
        EXPECT_EQ(r.err, scalar->err);
        // Comparing inside EXPECT_TRUE keeps gtest from printing two whole binary outputs on a
        // mismatch.
        EXPECT_TRUE(r.out == scalar->out) << "the output differs from the scalar level's";
    }
    return *scalar;
}

bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci && std::string_view(ci) == "true";
}

// Searches PATH for a bare program name; a name that is empty or contains a slash is refused.
bool on_path(std::string_view program) {
    if (program.empty() || program.find('/') != std::string_view::npos) return false;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    while (true) {
        const size_t colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        // An empty entry, as in /usr/bin::/bin, is skipped rather than taken as the current
        // directory. Directories pass the X_OK test too, so the regular-file check is what rules
        // them out.
        if (!dir.empty()) {
            const std::string file = std::string(dir) + "/" + std::string(program);
            if (access(file.c_str(), X_OK) == 0 && fs::is_regular_file(file)) return true;
        }
        if (colon == std::string_view::npos) return false;
        dirs.remove_prefix(colon + 1);
    }
}

namespace {

// Runs a peer's round trip, the shell script `check` with the arguments
// `args` ($1, $2, ...), once per test program in a fresh directory; status 0
// proves the reader. A failure is said once, in one line, with the first
// line the script wrote on standard error.
bool proven(const std::string& reader, const std::string& check, const std::vector<std::string>& args = {}) {
    // Results are keyed by the reader's name alone, so checks that differ in script or arguments
    // need different names; imagemagick_reads puts the format and depth into its name for this.
    static std::map<std::string, bool> known;
    if (auto it = known.find(reader); it != known.end()) return it->second;
    TempDir dir;
    RunOptions o;
    o.cwd = dir.path().string();
    // With -e the first unguarded failing command ends the script with a non-zero status. The last
    // sh fills $0, so that args start at $1.
    std::vector<std::string> argv = {"sh", "-ec", check, "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    const Result r = run_argv("/bin/sh", argv, o);
    const bool works = r.status == 0;
    if (!works) {
        const std::string why = r.err.substr(0, r.err.find('\n'));
        std::cout << "[ PEER     ] " << reader << " fails its own round trip here"
                  << (why.empty() ? "" : " (" + why + ")") << ": its reading is left out\n";
    }
    known.emplace(reader, works);
    return works;
}

// ImageMagick's round trip: $1 the picture to make, $2 the sample depth, $3
// the reference file (a PNM, which every coder here takes), $4 the format.
constexpr char kImageMagickRoundTrip[] =
    "picture=$1 depth=$2 ref=$3 format=$4\n"
    "fail() { echo \"$1$(head -n 1 err | sed 's/^/: /')\" >&2; exit 1; }\n"
    "convert -size 5x3 \"$picture\" -depth \"$depth\" \"$ref\" 2> err || fail 'it cannot make a picture'\n"
    "convert \"$ref\" -depth \"$depth\" \"$format:written\" 2> err || fail 'it cannot write the format'\n"
    "convert \"$format:written\" -depth \"$depth\" \"back-$ref\" 2> err ||\n"
    "  fail 'it cannot read the file it wrote'\n"
    "cmp \"$ref\" \"back-$ref\" > err 2>&1 || fail 'it reads back other samples than it wrote'\n";

}  // namespace

// For fits at depth 8 the script gets a plain gradient, 8, ref.pgm and fits; a format not listed
// as grey gets the red-blue gradient and ref.ppm. The reference's suffix selects the PNM kind that
// cmp later compares.
bool imagemagick_reads(std::string_view format, int depth) {
    const std::string fmt(format), d = std::to_string(depth);
    // A grey gradient for formats of one channel, else a coloured one.
    const bool gray = fmt == "fits" || fmt == "pgm";
    return proven("ImageMagick's " + fmt + " reader (" + d + "-bit)", kImageMagickRoundTrip,
                  {gray ? "gradient:" : "gradient:red-blue", d, gray ? "ref.pgm" : "ref.ppm", fmt});
}

// Encodes a picture with img2sixel, decodes it with sixel2png and compares the samples as text. A
// 4x6 picture of three channels has 72 samples, hence the line counts; a difference of 8 passes
// and 9 fails, so the match is close rather than exact.
bool libsixel_decodes() {
    // One band of six rows (the encoder mishandles shorter pictures) whose
    // rows take turns with two halves of the eight corner colours.
    static const std::string check =
        "a='0 0 0 255 255 255 255 0 0 0 255 0' b='0 0 255 255 255 0 0 255 255 255 0 255'\n"
        "printf 'P3\\n4 6\\n255\\n%s\\n%s\\n%s\\n%s\\n%s\\n%s\\n' \"$a\" \"$b\" \"$a\" \"$b\" \"$a\" \"$b\""
        " > ref.ppm\n"
        "img2sixel -I ref.ppm > ref.six\n"
        "sixel2png -i ref.six -o back.png\n"
        "for f in ref.ppm back.png; do convert $f -compress none -depth 8 ppm:- | tail -n +4 | tr -s ' \\n' "
        "'\\n\\n' | grep . > $f.txt; done\n"
        "[ $(wc -l < ref.ppm.txt) = 72 ] && [ $(wc -l < back.png.txt) = 72 ] ||\n"
        "  { echo 'the decoded picture is not 4x6' >&2; exit 1; }\n"
        "paste ref.ppm.txt back.png.txt | awk '{ d = $1 - $2; if (d < 0) d = -d\n"
        "  if (d > 8) { print \"sample \" NR \" (\" $1 \") decoded as \" $2 > \"/dev/stderr\"; exit 1 } }'\n";
    return proven("libsixel's decoder (sixel2png)", check);
}

namespace {

// $1 the directory, $2 the size in KiB, then the program and its arguments.
// Status 99 and a line on standard error when the set-up fails.
constexpr char kSmallTmpfs[] =
    "d=$1 kb=$2; shift 2\n"
    "fail() { echo \"small tmpfs: $1\" >&2; exit 99; }\n"
    "mount --make-rprivate / || fail 'no private mount namespace'\n"
    "keep=$(mktemp -d) && cp -a \"$d/.\" \"$keep/\" || fail 'cannot copy the directory'\n"
    "mount -t tmpfs -o size=\"$kb\"k tmpfs \"$d\" && cp -a \"$keep/.\" \"$d/\" || fail 'cannot fill the tmpfs'\n"
    "\"$@\"; status=$?\n"
    "rm -rf \"$keep\" && keep=$(mktemp -d) && cp -a \"$d/.\" \"$keep/\" && umount \"$d\" &&\n"
    "  find \"$d\" -mindepth 1 -delete && cp -a \"$keep/.\" \"$d/\" && rm -rf \"$keep\" || fail 'cannot copy back'\n"
    "exit $status\n";

}  // namespace

// Tries the whole round of mounting, copying and unmounting once with the command true, because
// having unshare installed does not prove that the process may mount. The answer is kept for later
// calls.
bool small_tmpfs_available() {
    static const bool works = [] {
        if (!fs::exists("/usr/bin/unshare")) return false;
        TempDir dir;
        auto r = run_argv("/usr/bin/unshare", {"unshare", "-m", "/bin/sh", "-c", kSmallTmpfs, "sh",
                                               dir.path().string(), "8", "true"});
        return r.status == 0;
    }();
    return works;
}

// The tmpfs exists only in the private namespace, so the script copies the directory in, runs
// argv, and copies the result back after unmounting. It empties the real directory first, so files
// the program deleted do not reappear. Existing files in `dir` must fit in `kilobytes` along with
// what the program writes.
Result run_on_small_tmpfs(const fs::path& dir, int kilobytes, const std::vector<std::string>& argv,
                          const RunOptions& opts) {
    std::vector<std::string> args = {"unshare",   "-m", "/bin/sh",    "-c",
                                     kSmallTmpfs, "sh", dir.string(), std::to_string(kilobytes)};
    args.insert(args.end(), argv.begin(), argv.end());
    Result r = run_argv("/usr/bin/unshare", args, opts);
    // Status 99 alone could be the program's own, so the message prefix must match too before the
    // run is treated as a failed set-up.
    if (r.status == 99 && r.err.starts_with("small tmpfs: ")) throw std::runtime_error(r.err);
    return r;
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer by a macro and Clang through __has_feature. The second test is
// nested because a compiler without __has_feature could not parse the call in the same condition.
const bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const bool sanitized = true;
#else
const bool sanitized = false;
#endif
#else
const bool sanitized = false;
#endif

// The shell's limit is in KiB, so 64 megabytes becomes 65536. The limit survives exec, which also
// keeps the process id, so a signal that kills the program is reported as such. A non-empty
// `input` replaces opts.input.
Result run_limited(int megabytes, std::string_view name, const std::vector<std::string>& args,
                   std::string_view input, RunOptions opts) {
    std::vector<std::string> argv = {
        "sh", "-c", "ulimit -v " + std::to_string(megabytes * 1024) + " && exec \"$0\" \"$@\"",
        tool_path(name)};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!input.empty()) opts.input = std::string(input);
    return run_argv("/bin/sh", argv, opts);
}

// Leaves either a display name or an error text, and does not throw for a server that fails to
// start, so the caller must look at which one is set.
Xvfb::Xvfb() {
    if (!on_path("Xvfb")) {
        error_ = "Xvfb is not installed (Debian package xvfb; `make deps` installs it)";
        return;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    pid_ = fork();
    if (pid_ < 0) {
        close(fds[0]);
        close(fds[1]);
        error_ = "fork failed";
        return;
    }
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the tests
        dup2(fds[1], 3);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0",
               "640x480x24", nullptr);
        _exit(127);
    }
    // With the parent's write end closed, a server that exits early gives end of file below
    // instead of a full wait.
    close(fds[1]);
    // Xvfb writes the display number once it accepts connections.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // Reads byte by byte up to the newline, so 99 and a newline become display :99. End of file or
    // 30 seconds without data also ends the loop, and an empty number then means failure.
    while (poll(&p, 1, 30000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty())
        error_ = "Xvfb did not start";
    else
        display_ = ":" + number;
}

// The test on pid_ matters after a failed fork: kill with -1 would signal every process the user
// may signal. Waiting also reaps a server that had already exited.
Xvfb::~Xvfb() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

// mkdtemp writes the unique name over the X characters in place, so it needs a writable string,
// and tmpl holds the real path afterwards.
TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "pmtest-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

// The error_code overload keeps a failed removal from throwing out of a destructor; leftovers are
// ignored.
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string TempDir::write(std::string_view name, std::string_view bytes) const {
    std::string p = file(name);
    write_file(p, bytes);
    return p;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

// ---- portable maps ------------------------------------------------------------

namespace {
// Every fixture passes through here, so a sample list that does not hold exactly w * h * depth()
// values stops the test at once.
Image make(char kind, int w, int h, int maxval, std::vector<int> s) {
    Image img{kind, w, h, maxval, std::move(s)};
    if (img.samples.size() != static_cast<size_t>(w) * h * img.depth())
        throw std::invalid_argument("fixture sample count does not match its size");
    return img;
}
}  // namespace

Image bitmap(int w, int h, std::vector<int> bits) {
    return make('b', w, h, 1, std::move(bits));
}
Image graymap(int w, int h, int maxval, std::vector<int> s) {
    return make('g', w, h, maxval, std::move(s));
}
Image pixmap(int w, int h, int maxval, std::vector<int> s) {
    return make('p', w, h, maxval, std::move(s));
}

// A # is a 1 and any other character a 0, so "#.#" gives 1 0 1. The first row sets the width, and
// an empty list gives a 0x0 bitmap.
Image bitmap_from_art(const std::vector<std::string>& rows) {
    int h = static_cast<int>(rows.size());
    int w = h ? static_cast<int>(rows[0].size()) : 0;
    std::vector<int> bits;
    for (const auto& r : rows) {
        if (static_cast<int>(r.size()) != w) throw std::invalid_argument("ragged bitmap art");
        for (char c : r) bits.push_back(c == '#' ? 1 : 0);
    }
    return bitmap(w, h, std::move(bits));
}

std::string encode(const Image& img, bool plain) {
    std::string s;
    char magic = img.kind == 'b'   ? (plain ? '1' : '4')
                 : img.kind == 'g' ? (plain ? '2' : '5')
                                   : (plain ? '3' : '6');
    s += 'P';
    s += magic;
    s += '\n' + std::to_string(img.width) + ' ' + std::to_string(img.height) + '\n';
    if (img.kind != 'b') s += std::to_string(img.maxval) + '\n';
    if (plain) {
        int per_line = 0;
        for (size_t i = 0; i < img.samples.size(); ++i) {
            s += std::to_string(img.samples[i]);
            s += (++per_line % 16 == 0 || i + 1 == img.samples.size()) ? '\n' : ' ';
        }
        return s;
    }
    if (img.kind == 'b') {
        for (int y = 0; y < img.height; ++y) {
            // Eight pixels go into a byte, leftmost in the highest bit, and each row starts a new
            // byte. A row of 10 pixels takes two bytes, the last six bits being zero.
            for (int x = 0; x < img.width; x += 8) {
                unsigned char byte = 0;
                for (int b = 0; b < 8 && x + b < img.width; ++b)
                    if (img.at(x + b, y)) byte |= static_cast<unsigned char>(0x80 >> b);
                s += static_cast<char>(byte);
            }
        }
        return s;
    }
    // Raw samples are two bytes, most significant first, above maxval 255.
    for (int v : img.samples) {
        // With maxval 1000 the sample 1000 is written as the bytes 3 and 232; the second cast
        // keeps only the low eight bits.
        if (img.maxval > 255) s += static_cast<char>(v >> 8);
        s += static_cast<char>(v);
    }
    return s;
}

namespace {
struct Cursor {
    std::string_view b;
    size_t i = 0;
    bool eof() const { return i >= b.size(); }
    void skip_space() {
        while (i < b.size()) {
            if (b[i] == '#') {
                while (i < b.size() && b[i] != '\n') ++i;
            } else if (isspace(static_cast<unsigned char>(b[i]))) {
                ++i;
            } else {
                break;
            }
        }
    }
    // Skips white space and comments, then leaves the cursor just after the last digit. The cap of
    // 1000000000 stops a long run of digits before it can overflow a 64-bit long. On false, v may
    // be partly changed and must not be used.
    bool number(long& v) {
        skip_space();
        if (eof() || !isdigit(static_cast<unsigned char>(b[i]))) return false;
        v = 0;
        while (i < b.size() && isdigit(static_cast<unsigned char>(b[i]))) {
            v = v * 10 + (b[i++] - '0');
            if (v > 1000000000) return false;
        }
        return true;
    }
};
}  // namespace

// Accepts P1 to P6 and gives nullopt at the first broken rule, with the reason in `why`. Both
// pointers may be null. `rest` is set only on success, to the bytes after the raster, so that
// callers decide whether trailing data matters.
std::optional<Image> parse(std::string_view bytes, std::string* why, std::string* rest) {
    auto fail = [&](const std::string& w) -> std::optional<Image> {
        if (why) *why = w;
        return std::nullopt;
    };
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '6') return fail("bad magic");
    char m = bytes[1];
    Cursor c{bytes, 2};
    long w, h, maxval = 1;
    if (!c.number(w) || !c.number(h)) return fail("bad size");
    // Bitmaps carry no maxval field, so theirs stays 1 and the short-circuit keeps the cursor
    // where the raster begins.
    if (m != '1' && m != '4' && !c.number(maxval)) return fail("bad maxval");
    if (maxval < 1 || maxval > 65535) return fail("maxval out of range");
    Image img;
    img.kind = (m == '1' || m == '4') ? 'b' : (m == '2' || m == '5') ? 'g' : 'p';
    img.width = static_cast<int>(w);
    img.height = static_cast<int>(h);
    img.maxval = static_cast<int>(maxval);
    size_t count = static_cast<size_t>(w) * h * img.depth();
    img.samples.reserve(count);
    if (m <= '3') {
        for (size_t k = 0; k < count; ++k) {
            long v;
            if (m == '1') {
                // Plain bitmap digits may touch: 101 is three samples here, while number() would
                // read it as one value.
                c.skip_space();
                if (c.eof() || (c.b[c.i] != '0' && c.b[c.i] != '1')) return fail("bad plain bit");
                v = c.b[c.i++] - '0';
            } else if (!c.number(v)) {
                return fail("short plain raster");
            }
            if (v > maxval) return fail("sample above maxval");
            img.samples.push_back(static_cast<int>(v));
        }
        if (rest) *rest = std::string(bytes.substr(c.i));
        return img;
    }
    if (c.eof() || !isspace(static_cast<unsigned char>(bytes[c.i])))
        return fail("no white space after header");
    // Exactly one white-space byte ends a raw header. Skipping more would eat pixels whose bytes
    // look like spaces or a #. The end-of-data check above also keeps p within the data, so the
    // size subtractions below cannot wrap.
    size_t p = c.i + 1;
    if (m == '4') {
        // Rows are padded to whole bytes: width 10 gives (10 + 7) / 8 = 2. Pixel 9 is then in the
        // row's second byte, shifted right by 7 - 1 = 6.
        size_t rowbytes = (static_cast<size_t>(w) + 7) / 8;
        if (bytes.size() - p < rowbytes * h) return fail("short raw raster");
        for (long y = 0; y < h; ++y)
            for (long x = 0; x < w; ++x)
                img.samples.push_back(
                    (static_cast<unsigned char>(bytes[p + y * rowbytes + x / 8]) >> (7 - x % 8)) & 1);
        p += rowbytes * h;
    } else {
        size_t per = maxval > 255 ? 2 : 1;
        if (bytes.size() - p < count * per) return fail("short raw raster");
        for (size_t k = 0; k < count; ++k) {
            int v = static_cast<unsigned char>(bytes[p]);
            if (per == 2) v = v * 256 + static_cast<unsigned char>(bytes[p + 1]);
            p += per;
            // A raw byte can exceed a smaller maxval, such as 200 under a maxval of 100, and is
            // refused as in the plain formats.
            if (v > maxval) return fail("sample above maxval");
            img.samples.push_back(v);
        }
    }
    if (rest) *rest = std::string(bytes.substr(p));
    return img;
}

// Failures are recorded without ending the test: unreadable bytes yield a default Image, while
// trailing bytes are reported but the parsed image is still returned.
Image parse_or_fail(std::string_view bytes) {
    std::string why, rest;
    auto img = parse(bytes, &why, &rest);
    if (!img) {
        ADD_FAILURE() << "output is not a portable map: " << why;
        return {};
    }
    if (!rest.empty()) ADD_FAILURE() << rest.size() << " bytes after the image";
    return *img;
}

// The standard fixes the sequence of mt19937, so a seed gives the same bytes on every platform and
// a failing case can be repeated.
std::string random_bytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& ch : s) ch = static_cast<char>(gen() & 0xff);
    return s;
}

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

std::vector<int> byte_samples(std::string_view data) {
    std::vector<int> v;
    v.reserve(data.size());
    // Going through unsigned char makes the byte 0xff the sample 255 rather than -1 where char is
    // signed.
    for (unsigned char c : data) v.push_back(c);
    return v;
}

namespace {
// For 0x1234 and two bytes, big-endian shifts by 8 then 0 and gives 12 34, little-endian gives 34
// 12. Bits above the requested count are dropped.
std::string ordered(uint32_t v, int count, bool big_endian) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        const int shift = 8 * (big_endian ? count - 1 - i : i);
        s.push_back(static_cast<char>((v >> shift) & 0xff));
    }
    return s;
}
}  // namespace

std::string be16(uint32_t v) {
    return ordered(v, 2, true);
}
std::string be32(uint32_t v) {
    return ordered(v, 4, true);
}
std::string le16(uint32_t v) {
    return ordered(v, 2, false);
}
std::string le32(uint32_t v) {
    return ordered(v, 4, false);
}

// `comments` goes in unchanged, so each of its lines must bring its own # and newline; the size
// line gets its newline here.
std::string thumbnail(std::string_view size_line, std::string_view pixels, std::string_view comments) {
    std::string s = "P7 332\n";
    s.append(comments);
    s += "#END_OF_COMMENTS\n";
    s.append(size_line);
    s += '\n';
    s.append(pixels);
    return s;
}

// The line is filler + marker length + 2 bytes long, counting the # and the newline, so a test can
// put the marker at a chosen offset.
std::string long_comment_line(size_t filler, std::string_view marker) {
    std::string line(1, '#');
    line.append(filler, '-');
    line.append(marker);
    line.push_back('\n');
    return line;
}

// The header is 37 bytes: 21 of text, three little-endian 16-bit fields, one depth byte and nine
// zeros. Pixel data is for the caller to append.
std::string lmbitmap_header(int width, int height, int padded, int depth) {
    return "This is a BitMap file" + le16(width) + le16(height) + le16(padded) +
           std::string(1, static_cast<char>(depth)) + std::string(9, '\0');
}

}  // namespace pmtest
