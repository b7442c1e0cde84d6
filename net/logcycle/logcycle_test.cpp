// Runs logcycle as a web server does: log data on a pipe, files appearing at
// multiples of the rotation period; also a 100 MB loss check and a real web
// server piping its access log into it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace fs = std::filesystem;
using pmtest::TempDir;

namespace {

// The wording must stay identical to kUsage in logcycle.cpp, because HelpText compares the
// program's standard error with it exactly. Both %s places stand for the program name.
const std::string kHelp =
    "%s <logfile> <rotation time in seconds>\n\n"
    "Add this:\n\nTransferLog \"|%s /some/where 86400\"\n\n"
    "to webhostd.conf. The generated name will be /some/where.nnnn where nnnn is the\n"
    "system time at which the log nominally starts (N.B. this time will always be a\n"
    "multiple of the rotation time, so you can synchronize cron scripts with it).\n"
    "At the end of each rotation time a new log is started.\n";

// Fills in the program name the way fprintf does in logcycle. Each search starts again at the
// front of the string, so prog must not itself contain "%s" or the loop would not end.
std::string help_for(const std::string& prog) {
    std::string s = kHelp;
    for (size_t at; (at = s.find("%s")) != std::string::npos;) s.replace(at, 2, prog);
    return s;
}

// Reads the same whole-second clock, std::time, that logcycle uses to pick a period, so both sides
// divide the same kind of value.
long long now() {
    return static_cast<long long>(std::time(nullptr));
}
// Integer division drops the remainder, so the result is the latest multiple of the period not
// after t: t = 1000007 with period 10 gives 1000000. A period longer than t gives 0.
long long start_of(long long t, long long period) {
    return t / period * period;
}

// Builds the expected name separately from logcycle's file_name, so a change in the padding there
// shows up here. %010lld pads to ten digits, so start 0 gives base.0000000000, and longer numbers
// keep their full length.
std::string name_for(const std::string& base, long long start) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%010lld", start);
    return base + "." + digits;
}

// Sleeps until a little after the next multiple of `period` seconds.
void sleep_past_boundary(long long period) {
    // The target lies strictly in the future: at second 120 with period 60 it is 180, so a call
    // made right on a boundary waits for a whole period.
    const long long next = start_of(now(), period) + period;
    while (now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The extra pause moves the caller clear of the tick itself, so data sent next is judged well
    // inside the new period.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The files of a directory by name, which for one base sorts them by period.
std::vector<fs::path> files_in(const fs::path& dir) {
    // Looks at direct entries only. is_regular_file follows symlinks, so the second condition is
    // what keeps a link to a regular file out of the list; the planted links in the symlink test
    // rely on this.
    std::vector<fs::path> v;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && !e.is_symlink()) v.push_back(e.path());
    // Directory order is unspecified. Zero-padded suffixes of equal length make string order the
    // same as numeric order, which lets tests join the files as one stream.
    std::sort(v.begin(), v.end());
    return v;
}

// Sums the sizes over every period's file, so a wait for data to arrive does not depend on whether
// logcycle rotated in between.
uintmax_t total_size(const fs::path& dir) {
    uintmax_t n = 0;
    for (const auto& f : files_in(dir)) n += fs::file_size(f);
    return n;
}

// Checks a file name's suffix: ten digits, a multiple of the period. Returns it.
long long period_of(const fs::path& file, long long period) {
    const std::string name = file.filename().string();
    const auto dot = name.rfind('.');
    // A name without a dot gives an empty string, which then fails the length check instead of
    // being parsed.
    const std::string digits = dot == std::string::npos ? "" : name.substr(dot + 1);
    EXPECT_EQ(digits.size(), 10u) << name;
    EXPECT_TRUE(!digits.empty() && std::all_of(digits.begin(), digits.end(), ::isdigit)) << name;
    // The EXPECT checks above do not end the function, and std::stoll throws on an empty string,
    // so -1 stands in for a missing number.
    const long long start = digits.empty() ? -1 : std::stoll(digits);
    EXPECT_EQ(start % period, 0) << name;
    return start;
}

// A write to a pipe or socket may take only part of the data, so the view is shortened by what was
// accepted until nothing is left. An interrupted call is repeated; other errors and a zero return
// give false. Empty data succeeds without a write.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// logcycle running with its standard input on a pipe that the test writes.
struct RunningOptions {
    // What the program sees as argv[0]; the file that is executed comes from tool_path regardless.
    std::string argv0 = "logcycle";
    // Largest file size in bytes the child may write, applied as RLIMIT_FSIZE before the exec.
    rlim_t file_size_limit = 0;  // 0: none
};

// Owns the child process and the write end of its standard input. A test constructs it, calls send
// as often as it likes, then finish, and only then reads err or out, since the output is complete
// only once the child has ended. The destructor kills and reaps a child that finish did not
// collect.
class Running {
public:
    explicit Running(const std::vector<std::string>& args, const RunningOptions& opt = RunningOptions()) {
        // Writing to a pipe whose reader has exited would otherwise kill the test process; with
        // the signal ignored, send returns false. The setting applies to the whole test process
        // and, being an ignored signal, is inherited by logcycle through the exec.
        signal(SIGPIPE, SIG_IGN);
        std::vector<std::string> argv{opt.argv0};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> argp;
        // The pointers refer to the strings in argv, so that vector must not change between here
        // and the exec. execv needs the null pointer at the end.
        for (auto& a : argv) argp.push_back(a.data());
        argp.push_back(nullptr);
        const std::string path = pmtest::tool_path("logcycle");
        err_path_ = err_dir_.file("stderr");
        out_path_ = err_dir_.file("stdout");
        const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int p[2];
        // Close-on-exec matters for the write end: if logcycle inherited a copy of it, its own
        // standard input would never reach end of file and finish would time out. The dup2 calls
        // in the child produce copies without the flag, so descriptors 0, 1 and 2 survive the
        // exec.
        if (err < 0 || out < 0 || pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("set-up failed");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(p[0], 0);
            dup2(out, 1);
            dup2(err, 2);
            // A write beyond the limit raises SIGXFSZ, which kills by default. Ignored, it leaves
            // the write to fail with EFBIG, the error WriteErrorStatus5 looks for. Both settings
            // are made in the child only, and they last through the exec.
            if (opt.file_size_limit != 0) {
                signal(SIGXFSZ, SIG_IGN);
                const rlimit lim{opt.file_size_limit, opt.file_size_limit};
                setrlimit(RLIMIT_FSIZE, &lim);
            }
            execv(path.c_str(), argp.data());
            // Reached only when the exec failed. _exit skips the exit handlers and stream flushing
            // that belong to the parent test process, and 127 matches none of logcycle's statuses.
            _exit(127);
        }
        // With the parent's copy of the read end closed, logcycle holds the only one. When it
        // exits, a send fails with EPIPE instead of blocking on a full pipe.
        close(p[0]);
        close(err);
        close(out);
        in_ = p[1];
    }
    // Cleans up when a test leaves early, for instance through a failed ASSERT. reaped_ prevents a
    // signal to a process number that the system may already have given to another process.
    ~Running() {
        if (in_ >= 0) close(in_);
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Blocks while the pipe is full, so a large send returns only as logcycle drains it. False
    // means the child stopped reading or the write failed.
    bool send(std::string_view bytes) { return write_all(in_, bytes); }

    // Closes the pipe and waits for the exit status (-1 when killed or stuck).
    int finish() {
        // Closing the write end is what ends logcycle: it reads what is still in the pipe, then
        // gets 0 bytes and returns 3. Setting in_ to -1 keeps the destructor from closing the
        // descriptor number again.
        if (in_ >= 0) close(in_);
        in_ = -1;
        int st = 0;
        // 6000 polls of 10 ms allow about a minute. waitpid with WNOHANG returns 0 while the child
        // still runs.
        for (int i = 0; i < 6000; ++i) {
            const pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                reaped_ = true;
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The child is left unreaped here, so the destructor still kills it and collects it.
        return -1;
    }
    std::string err() const { return pmtest::read_file(err_path_); }
    std::string out() const { return pmtest::read_file(out_path_); }

private:
    // A directory apart from the test's log directory, so the captured output files are not
    // counted by files_in or total_size.
    TempDir err_dir_;
    std::string err_path_, out_path_;
    pid_t pid_ = -1;
    int in_ = -1;
    bool reaped_ = false;
};

// Waits until the files in `dir` hold `bytes` bytes in all.
bool wait_for_size(const fs::path& dir, uintmax_t bytes) {
    // 3000 polls of 10 ms give logcycle about 30 seconds to write the data.
    for (int i = 0; i < 3000; ++i) {
        // Reaching the size ends the wait, but only an exact match counts. The size is read a
        // second time, so more bytes than were sent, as duplicated data would give, return false.
        if (total_size(dir) >= bytes) return total_size(dir) == bytes;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// logcycle needs exactly two arguments, so none, one and three must each give the usage text on
// standard error and status 1. The comparison also shows that the input is not echoed to standard
// output.
TEST(Logcycle, HelpText) {
    const std::vector<std::vector<std::string>> arg_lists = {{}, {"/tmp/x"}, {"/tmp/x", "60", "extra"}};
    for (const auto& args : arg_lists) {
        const auto r = pmtest::run("logcycle", args, "data\n");
        EXPECT_EQ(r.status, 1) << args.size();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, help_for("logcycle")) << args.size();
    }
    // The name as typed, path included.
    const std::string path = pmtest::tool_path("logcycle");
    // Here argv[0] is the full path, and it must appear in both places of the text, including the
    // TransferLog example that an administrator would copy.
    const auto r = pmtest::run_argv(path, {path, "only-one"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, help_for(path));
}

// Covers text without a leading number, zero with a sign, negative values and the empty string.
// The period is checked before the first read, so although data is waiting, no file may appear.
TEST(Logcycle, PeriodNotPositive) {
    for (const std::string period : {"abc", "0", "-5", "", " -1", "+0", "x10"}) {
        TempDir dir;
        const auto r = pmtest::run("logcycle", {dir.file("log"), period}, "data\n");
        EXPECT_EQ(r.status, 6) << period;
        EXPECT_EQ(r.err, "Rotation time must be > 0\n") << period;
        EXPECT_TRUE(files_in(dir.path()).empty()) << period;
    }
}

TEST(Logcycle, FileNamedAfterPeriodStart) {
    // arg is the text on the command line and period the number logcycle should take from it:
    // leading blanks and a plus sign are accepted, and trailing text as in "86400x" is ignored.
    struct Case {
        std::string arg;
        long long period;
    } cases[] = {
        {"86400", 86400},           {"86400x", 86400},          {" +3600", 3600}, {"10", 10},
        {"1000000000", 1000000000}, {"4000000000", 2147483647},  // past the int range: the largest period
    };
    const mode_t mask = umask(0);
    umask(mask);
    for (const auto& k : cases) {
        TempDir dir;
        const std::string base = dir.file("access");
        const std::string data = "line one\nline two\n";
        // The clock is read on both sides of the run because a period may end in between, which is
        // quite possible with a period of 10. The name may then belong to either reading.
        const long long before = now();
        const auto r = pmtest::run("logcycle", {base, k.arg}, data);
        const long long after = now();
        EXPECT_EQ(r.status, 3) << k.arg;
        EXPECT_EQ(r.err, "") << k.arg;
        EXPECT_EQ(r.out, "") << k.arg;
        const auto files = files_in(dir.path());
        ASSERT_EQ(files.size(), 1u) << k.arg;
        const std::string name = files[0].string();
        EXPECT_TRUE(name == name_for(base, start_of(before, k.period)) ||
                    name == name_for(base, start_of(after, k.period)))
            << k.arg << ": " << name;
        EXPECT_EQ(pmtest::read_file(name), data);
        // logcycle creates files with mode 0666 and the process mask takes bits away: 0666 without
        // 022 is 0644. The check therefore expects the test to run under mask 022.
        EXPECT_EQ(
            fs::status(name).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read)
            << "0666 under the usual mask 022";
    }
    // A period longer than the time since the epoch starts at 0: ten zeros.
    TempDir dir;
    // The argument is cut down to 2147483647. While the clock is below that, now / period is 0,
    // and so the period's start is 0 as well.
    EXPECT_EQ(pmtest::run("logcycle", {dir.file("a"), "4000000000"}, "x").status, 3);
    EXPECT_EQ(pmtest::read_file(dir.file("a.0000000000")), "x");
}

// logcycle opens a file only after a read has returned data, so with empty input it neither
// creates a file nor notices that the directory is missing. Both cases end with the ordinary
// end-of-input status 3.
TEST(Logcycle, EmptyInputCreatesNothing) {
    TempDir dir;
    for (const std::string& base : {dir.file("log"), dir.file("missing/log")}) {
        const auto r = pmtest::run("logcycle", {base, "60"}, "");
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(files_in(dir.path()).empty());
    EXPECT_FALSE(fs::exists(dir.file("missing")));
}

TEST(Logcycle, ReadErrorStatus4) {
    // Standard input a directory: every read fails.
    TempDir dir;
    fs::create_directories(dir.path() / "logs");
    const int d = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(d, 0);
    pmtest::RunOptions opts;
    // Puts the directory in place of standard input. Reading a directory fails with EISDIR; as
    // that is not EINTR, logcycle returns 4 at once, without a message and before it opens a log.
    opts.extra_fds = {{0, d}};
    const auto r = pmtest::run("logcycle", {dir.file("logs/log"), "60"}, opts);
    close(d);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(files_in(dir.path() / "logs").empty());
}

TEST(Logcycle, AppendsToExistingFile) {
    TempDir dir;
    const std::string base = dir.file("log");
    // 100000000 seconds is a little over three years, so a period will hardly ever end during the
    // test and the file name can be worked out beforehand.
    const long long period = 100000000;
    const std::string name = name_for(base, start_of(now(), period));
    pmtest::write_file(name, "from before the restart\n");
    const auto r = pmtest::run("logcycle", {base, std::to_string(period)}, "after it\n");
    EXPECT_EQ(r.status, 3);
    // If the period did end during the run, the data went to a new file and the old one says
    // nothing about appending, so the content is compared only when the period is still the same.
    if (start_of(now(), period) == period_of(name, period)) {
        EXPECT_EQ(pmtest::read_file(name), "from before the restart\nafter it\n");
    }
}

TEST(Logcycle, OpenFailures) {
    TempDir dir;
    const long long period = 100000000;
    // A missing directory, reported when the first data arrives.
    {
        const std::string base = dir.file("missing/log");
        const long long before = now();
        const auto r = pmtest::run("logcycle", {base, std::to_string(period)}, "data\n");
        const long long after = now();
        EXPECT_EQ(r.status, 2);
        // The message contains the full file name, and with it the period's start, so there is one
        // acceptable text for each clock reading.
        const std::string a = name_for(base, start_of(before, period)) + ": No such file or directory\n";
        const std::string b = name_for(base, start_of(after, period)) + ": No such file or directory\n";
        EXPECT_TRUE(r.err == a || r.err == b) << r.err;
    }
    // A name the system refuses.
    {
        // 300 characters exceed the usual limit of 255 bytes for one path component, even before
        // the suffix is added, so the open fails with ENAMETOOLONG.
        const std::string base = dir.file(std::string(300, 'n'));
        const long long before = now();
        const auto r = pmtest::run("logcycle", {base, std::to_string(period)}, "data\n");
        EXPECT_EQ(r.status, 2);
        // The suffix is 11 characters, a dot and ten digits, so this compares just the file name
        // at the front of the message.
        EXPECT_EQ(r.err.substr(0, base.size() + 11),
                  name_for(base, start_of(before, period)).substr(0, base.size() + 11));
        EXPECT_TRUE(r.err.ends_with(": File name too long\n")) << r.err;
    }
    EXPECT_TRUE(files_in(dir.path()).empty());
}

TEST(Logcycle, LongBaseName) {
    // A base name far longer than 1024 bytes, through nested directories.
    TempDir dir;
    fs::path deep = dir.path();
    // Twelve components of 120 characters plus a slash each add 1452 bytes. Each stays below the
    // 255-byte limit for a component, and the whole path below Linux's 4096, so the system itself
    // accepts the name.
    for (int i = 0; i < 12; ++i) deep /= std::string(120, static_cast<char>('a' + i));
    fs::create_directories(deep);
    const std::string base = (deep / "access").string();
    ASSERT_GT(base.size(), 1400u);
    const auto r = pmtest::run("logcycle", {base, "86400"}, "kept\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "");
    const auto files = files_in(deep);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].string().size(), base.size() + 11);
    EXPECT_EQ(pmtest::read_file(files[0].string()), "kept\n");
}

TEST(Logcycle, WriteErrorStatus5) {
    TempDir dir;
    const std::string base = dir.file("log");
    // The limit of 1000 bytes lies well below the 5000 sent, so the log write must fail partway,
    // while the long period keeps everything in one file.
    Running lc({base, "100000000"}, {.file_size_limit = 1000});
    const std::string data = pmtest::random_bytes(5000, 7);
    // The result is not checked because logcycle may already have stopped reading; its exit status
    // and the file carry the verdict.
    lc.send(data);
    EXPECT_EQ(lc.finish(), 5);
    const auto files = files_in(dir.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(lc.err(), files[0].string() + ": File too large\n");
    // The part the system accepted is there, whole.
    EXPECT_EQ(pmtest::read_file(files[0].string()), data.substr(0, 1000));
}

TEST(Logcycle, RotatesWithShortPeriods) {
    for (const long long period : {1LL}) {
        TempDir dir;
        const std::string base = dir.file("log");
        Running lc({base, std::to_string(period)});
        std::vector<std::string> chunks;
        uintmax_t sent = 0;
        std::vector<std::pair<long long, long long>> bounds;  // allowed period starts per file
        for (int i = 0; i < 3; ++i) {
            // Once the boundary is past, the next data finds time >= end() in logcycle, which
            // closes the old file and opens a new one. Without the pause two chunks could share a
            // file.
            if (i > 0) sleep_past_boundary(period);
            // The chunks are 1009, 1509 and 2009 bytes. Each is below the 4096 bytes that Linux
            // writes to a pipe in one piece, so a chunk is not split between two reads and lands
            // whole in one file.
            std::string chunk =
                "chunk " + std::to_string(i) + "\n" + pmtest::random_bytes(1000 + 500 * i, i) + "\n";
            const long long before = now();
            ASSERT_TRUE(lc.send(chunk));
            sent += chunk.size();
            ASSERT_TRUE(wait_for_size(dir.path(), sent)) << "data did not arrive";
            // logcycle chose the period somewhere between the send and the arrival of the data, so
            // the file's start must lie between the starts for those two moments.
            bounds.emplace_back(start_of(before, period), start_of(now(), period));
            chunks.push_back(std::move(chunk));
        }
        // Two more chunks at once, early in a fresh period: the same file, unless the period ended meanwhile.
        sleep_past_boundary(period);
        const long long before = now();
        const std::string more = "fourth\n", last = "fifth\n";
        lc.send(more);
        // Waiting for the fourth chunk before sending the fifth makes logcycle handle them in
        // separate reads, which tests that a file stays open from one write to the next.
        ASSERT_TRUE(wait_for_size(dir.path(), sent + more.size()));
        lc.send(last);
        ASSERT_TRUE(wait_for_size(dir.path(), sent + more.size() + last.size()));
        const long long after = now();

        EXPECT_EQ(lc.finish(), 3);
        EXPECT_EQ(lc.err(), "");
        const auto files = files_in(dir.path());
        ASSERT_GE(files.size(), 4u);
        for (size_t i = 0; i < 3; ++i) {
            const long long start = period_of(files[i], period);
            EXPECT_GE(start, bounds[i].first) << i;
            EXPECT_LE(start, bounds[i].second) << i;
            EXPECT_EQ(pmtest::read_file(files[i].string()), chunks[i]) << i;
        }
        // With both clock readings in one period there was no reason to rotate, so the two chunks
        // must share the fourth file. Otherwise they may be spread over several files, and only
        // their joined content is certain.
        if (start_of(before, period) == start_of(after, period)) {
            ASSERT_EQ(files.size(), 4u);
            EXPECT_EQ(period_of(files[3], period), start_of(before, period));
            EXPECT_EQ(pmtest::read_file(files[3].string()), more + last);
        } else {
            std::string tail;
            for (size_t i = 3; i < files.size(); ++i) tail += pmtest::read_file(files[i].string());
            EXPECT_EQ(tail, more + last);
        }
    }
}

// Runs `plant` in a child process as another user (uid and gid 65534, no
// supplementary groups); true when it succeeded.
template <class F>
bool as_other_user(F plant) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The order matters: after setuid the process is no longer root and could not change its
        // groups. plant runs only if all three calls succeeded, so it never runs with root's
        // rights.
        const bool ok = setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0 && plant();
        // The child is a copy of the whole test program. _exit ends it without running the
        // parent's exit handlers or destructors, such as those of temporary directories still in
        // use.
        _exit(ok ? 0 : 1);
    }
    int st = 0;
    // A failed fork gives pid -1, and testing pid > 0 first avoids waitpid(-1), which would wait
    // for an arbitrary child.
    return pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Another user plants symlinks at the names of the coming periods, pointing
// at a file of root's: in a world-writable sticky directory, and in a log
// directory of that user's own (where the kernel's protection of sticky
// directories does not apply). logcycle, run by root, must refuse the name,
// not append the log to that file.
TEST(Logcycle, SymlinkPlantedByAnotherUserIsNotFollowed) {
    PM_REQUIRE_PEER(geteuid() == 0, "needs root to act as a second user");
    // mode and owner describe the log directory; what labels the failures. Owner 0 is the sticky
    // directory, and the check of the reason below uses that to tell the two cases apart.
    struct Case {
        const char* what;
        fs::perms mode;
        uid_t owner;
    };
    const std::vector<Case> cases = {
        {"world-writable sticky directory", fs::perms::all | fs::perms::sticky_bit, 0},
        {"directory of the other user", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
         65534},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The other user must be able to pass through the temporary directory to reach logs;
        // execute permission for group and others allows that without letting them list or change
        // it.
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        const fs::path logs = dir.path() / "logs";
        fs::create_directory(logs);
        // Set explicitly because the mode of a newly created directory is reduced by the process
        // mask.
        fs::permissions(logs, c.mode);
        ASSERT_EQ(chown(logs.c_str(), c.owner, c.owner), 0);
        const std::string victim = dir.write("victim", "root's own data\n");
        const std::string base = (logs / "access").string();

        Running lc({base, "1"});
        const std::string first = "first line\n";
        ASSERT_TRUE(lc.send(first));
        // The first line must have arrived before anything is planted. logcycle is then running
        // with a regular file open, and the links meet it at a rotation rather than at its start.
        ASSERT_TRUE(wait_for_size(logs, first.size()));

        // The next minute's names, all of them, so the one logcycle opens is among them.
        std::vector<std::string> planted;
        // Starts one second ahead because the file already open is named after now or earlier.
        // Planting over that name would fail with EEXIST. With a period of 1, each second is the
        // start of a period, which makes 61 names.
        const long long from = now() + 1;
        for (long long t = from; t <= from + 60; ++t) planted.push_back(name_for(base, t));
        ASSERT_TRUE(as_other_user([&] {
            for (const auto& name : planted)
                if (symlink(victim.c_str(), name.c_str()) != 0) return false;
            return true;
        }));
        sleep_past_boundary(1);
        // The open file's period has ended, so this data makes logcycle close it and open the next
        // name, which is one of the links. O_NOFOLLOW makes the open fail, and the program ends
        // with status 2.
        lc.send("second line\n");
        EXPECT_EQ(lc.finish(), 2);

        EXPECT_EQ(pmtest::read_file(victim), "root's own data\n");
        const std::string err = lc.err();
        // The message is the name, ": " and the system's text. Searching from the end splits at
        // the last such pair, so the same characters in the directory path would do no harm.
        const auto colon = err.rfind(": ");
        ASSERT_NE(colon, std::string::npos) << err;
        // The refused name must be one of the links; otherwise the failure came from something
        // else and would prove nothing about them.
        EXPECT_NE(std::find(planted.begin(), planted.end(), err.substr(0, colon)), planted.end()) << err;
        // Newer kernels refuse another user's symlink in a sticky directory
        // with EACCES before they look at O_NOFOLLOW.
        const std::string reason = err.substr(colon);
        EXPECT_TRUE(reason == ": Too many levels of symbolic links\n" ||
                    (c.owner == 0 && reason == ": Permission denied\n"))
            << err;
        // The links must still be links: logcycle is to stop at the name, not remove it and put a
        // file of its own there.
        for (const auto& name : planted) EXPECT_TRUE(fs::is_symlink(name)) << name;
        // The first period's file holds its line and nothing else.
        const auto files = files_in(logs);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(pmtest::read_file(files[0].string()), first);
    }
}

// Whatever stands at the name, only a regular file takes the log: a symlink,
// even a dangling one, is not followed; a FIFO neither blocks logcycle nor
// receives the data; a directory is refused.
TEST(Logcycle, NameThatIsNotARegularFileIsRefused) {
    const long long period = 100000000;
    // plant creates the obstacle at the given name and is called once for each of two names;
    // reason is the text logcycle must report for it.
    struct Case {
        const char* what;
        std::function<void(const std::string& name, const TempDir& dir)> plant;
        std::string reason;
    };
    // The reasons come from different places. O_NOFOLLOW gives ELOOP for both symlinks, and
    // opening a directory for writing gives EISDIR. A FIFO without a reader fails with ENXIO
    // because of O_NONBLOCK, which logcycle reports in its own words.
    const std::vector<Case> cases = {
        {"symlink to a file",
         [](const std::string& name, const TempDir& dir) {
             fs::create_symlink(dir.write("target", "kept\n"), name);
         },
         "Too many levels of symbolic links"},
        {"dangling symlink",
         [](const std::string& name, const TempDir& dir) { fs::create_symlink(dir.file("target"), name); },
         "Too many levels of symbolic links"},
        {"FIFO", [](const std::string& name, const TempDir&) { ASSERT_EQ(mkfifo(name.c_str(), 0666), 0); },
         "Not a regular file"},
        {"directory", [](const std::string& name, const TempDir&) { fs::create_directory(name); },
         "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string base = dir.file("log");
        // This period and the next, in case it ends while the test runs.
        const long long start = start_of(now(), period);
        for (const long long t : {start, start + period}) c.plant(name_for(base, t), dir);
        pmtest::RunOptions opts;
        opts.input = "data\n";
        // Without O_NONBLOCK the open of the FIFO would wait for a reader that never comes. The
        // limit turns such a hang into a failure of the timed_out check.
        opts.timeout_seconds = 10;
        const auto r = pmtest::run("logcycle", {base, std::to_string(period)}, opts);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err == name_for(base, start) + ": " + c.reason + "\n" ||
                    r.err == name_for(base, start + period) + ": " + c.reason + "\n")
            << r.err;
        // Holds when the target does not exist, as for the dangling link, or still has its first
        // content. A target created or changed through the link fails the check.
        EXPECT_FALSE(fs::exists(dir.file("target")) && pmtest::read_file(dir.file("target")) != "kept\n");
    }
}

// A full file system: the write error, status 5, with the name; what the
// file system took is the start of the input, unchanged.
TEST(Logcycle, FullFileSystemStatus5) {
    PM_REQUIRE_PEER(pmtest::small_tmpfs_available(),
                    "no private mount namespace for a small tmpfs (needs root)");
    TempDir dir;
    const std::string base = dir.file("log");
    pmtest::RunOptions opts;
    // 100000 bytes are far more than the 8192 the file may hold at most, so the space runs out
    // partway through the input.
    opts.input = pmtest::random_bytes(100000, 3);
    const auto r =
        pmtest::run_on_small_tmpfs(dir.path(), 8, {pmtest::tool_path("logcycle"), base, "100000000"}, opts);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, "");
    const auto files = files_in(dir.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(r.err, files[0].string() + ": No space left on device\n");
    // Called for the checks it makes on the suffix; the returned start is not needed.
    period_of(files[0], 100000000);
    const std::string kept = pmtest::read_file(files[0].string());
    EXPECT_GT(kept.size(), 0u);
    EXPECT_LE(kept.size(), 8192u);
    EXPECT_EQ(kept, opts.input.substr(0, kept.size()));
}

// Started with standard descriptors closed, as a daemon's helper may be: a
// log file never takes their numbers, so the data goes to the log and a
// message to nowhere; a closed standard input is a read error.
TEST(Logcycle, ClosedStandardDescriptors) {
    // log is the content expected in the single log file; an empty string means that no file may
    // exist at all.
    struct Case {
        const char* redirections;
        int status;
        std::string log;
    };
    const std::vector<Case> cases = {
        {">&- 2>&-", 3, "data\n"},
        {">&-", 3, "data\n"},
        {"<&-", 4, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirections);
        TempDir dir;
        pmtest::RunOptions opts;
        opts.input = "data\n";
        // The shell is used because its redirection syntax can close a descriptor. "$0" is the
        // tool's path and "$1" the base name, and exec replaces the shell, so the status is
        // logcycle's own.
        const auto r =
            pmtest::run_argv("/bin/sh",
                             {"sh", "-c", std::string("exec \"$0\" \"$1\" 86400 ") + c.redirections,
                              pmtest::tool_path("logcycle"), dir.file("log")},
                             opts);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, "");
        const auto files = files_in(dir.path());
        if (c.log.empty()) {
            EXPECT_TRUE(files.empty());
        } else {
            ASSERT_EQ(files.size(), 1u);
            EXPECT_EQ(pmtest::read_file(files[0].string()), c.log);
        }
    }
}

// Deterministic, distinct blocks of the loss test's stream.
std::string block(uint64_t index, size_t size) {
    std::string b(size, '\0');
    // The multiplier is odd, so different indexes give different starting values, and index + 1
    // keeps block 0 from starting at zero. The shifts and xors below would keep a zero at zero and
    // fill the block with zeros.
    uint64_t x = 0x9E3779B97F4A7C15ULL * (index + 1);
    // Fills eight bytes at a time. A size that is not a multiple of 8 would leave up to seven zero
    // bytes at the end; the 1 MiB blocks divide evenly into 131072 steps.
    for (size_t i = 0; i + 8 <= size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&b[i], &x, 8);
    }
    return b;
}

// Because block can produce any part of the stream again from its index, the test compares 100
// blocks of 1 MiB with the files one at a time, without keeping the whole input in memory.
TEST(Logcycle, NoLossAcrossRotations) {
    TempDir dir;
    const std::string base = dir.file("log");
    constexpr size_t kBlock = 1 << 20;
    constexpr int kBlocks = 100;
    constexpr int kGroups = 4;
    Running lc({base, "1"});
    // Odd-sized writes so the reader sees chunks of every size.
    for (int g = 0; g < kGroups; ++g) {
        if (g > 0) sleep_past_boundary(1);
        // Splits the blocks evenly: with 100 blocks and 4 groups, group 1 sends blocks 25 to 49.
        for (int i = g * kBlocks / kGroups; i < (g + 1) * kBlocks / kGroups; ++i) {
            const std::string b = block(static_cast<uint64_t>(i), kBlock);
            // The cut lies between 1 and kBlock - 1, so neither part is empty: block 0 is cut
            // after 1 byte, block 1 after 7920.
            const size_t cut = 1 + static_cast<size_t>(i) * 7919 % (kBlock - 1);
            ASSERT_TRUE(lc.send(std::string_view(b).substr(0, cut)));
            ASSERT_TRUE(lc.send(std::string_view(b).substr(cut)));
        }
    }
    EXPECT_EQ(lc.finish(), 3);
    EXPECT_EQ(lc.err(), "");

    const auto files = files_in(dir.path());
    // Only a lower bound, since a group that takes longer than a second to send is itself spread
    // over several periods.
    EXPECT_GE(files.size(), static_cast<size_t>(kGroups)) << "each pause past a period end starts a file";
    // The files in name order are the input, byte for byte.
    std::ifstream in;
    // Index of the next file to open, so it equals files.size() once the last one is open.
    size_t file = 0;
    std::string got(kBlock, '\0');
    for (int i = 0; i < kBlocks; ++i) {
        size_t have = 0;
        // A rotation may fall in the middle of a block, so one block may have to be collected from
        // more than one file.
        while (have < kBlock) {
            // True before the first file and at the end of each one. The next file is opened and
            // the loop tries again, so the count in have carries over.
            if (!in.is_open() || in.peek() == EOF) {
                in.close();
                ASSERT_LT(file, files.size()) << "output ends in block " << i;
                period_of(files[file], 1);
                in.open(files[file++], std::ios::binary);
                continue;
            }
            // A read that meets the end of the file sets the stream's error state but still
            // reports through gcount how much it got. The remainder then comes from the next file.
            in.read(&got[have], static_cast<std::streamsize>(kBlock - have));
            have += static_cast<size_t>(in.gcount());
            in.clear();
        }
        // Comparing inside ASSERT_TRUE keeps a mismatch from printing two blocks of 1 MiB.
        ASSERT_TRUE(got == block(static_cast<uint64_t>(i), kBlock)) << "block " << i << " differs";
    }
    // After the last block the open file must be used up and no further file may be left, which
    // catches data written twice at the end.
    EXPECT_TRUE(in.peek() == EOF && file == files.size()) << "extra bytes after the input";
}

// ---- a real web server piping its access log into logcycle ----------------

std::optional<std::string> find_lighttpd() {
    // System program directories are tried first because the PATH of an ordinary user often lacks
    // them.
    std::vector<std::string> dirs{"/usr/sbin", "/usr/local/sbin"};
    if (const char* path = std::getenv("PATH")) {
        std::string p = path;
        for (size_t at = 0; at <= p.size();) {
            // find returns npos for the last entry, and min turns that into the end of the string.
            // For "a:b" the entries are a and b; then at is 4, past the size of 3, and the loop
            // ends.
            const size_t colon = std::min(p.find(':', at), p.size());
            dirs.push_back(p.substr(at, colon - at));
            at = colon + 1;
        }
    }
    for (const auto& d : dirs) {
        const std::string f = d + "/lighttpd";
        // An empty PATH entry would otherwise turn into "/lighttpd" in the root directory.
        if (!d.empty() && access(f.c_str(), X_OK) == 0) return f;
    }
    return std::nullopt;
}

// Binding to port 0 makes the kernel choose an unused port, which getsockname then reads back. The
// port is free again once the socket is closed, so another program may take it before the server
// does; the caller therefore tries several times.
int free_port() {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// One HTTP/1.0 request to the loopback port; the whole response, or "" when the
// server does not answer.
std::string http_get(int port, const std::string& target) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    std::string response;
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        write_all(s, "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")) {
        char buf[4096];
        // With HTTP/1.0 and no keep-alive the server closes the connection after its response, so
        // reading until 0 gives the complete answer.
        for (ssize_t n; (n = read(s, buf, sizeof buf)) > 0;) response.append(buf, static_cast<size_t>(n));
    }
    close(s);
    return response;
}

// Linux lists a process's direct children in this /proc file; the recursion adds theirs, so a log
// program started through a shell is found too. A process that has already ended yields an empty
// list.
std::vector<pid_t> descendants(pid_t pid) {
    std::vector<pid_t> all;
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child; in >> child;) {
        all.push_back(child);
        for (pid_t d : descendants(child)) all.push_back(d);
    }
    return all;
}

// A process counts as gone when its /proc entry is missing or its state is Z. The latter matters
// because the test is not the parent of the log programs and cannot reap them itself.
bool gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The line looks like "123 (logcycle) S 1 ...". The name in parentheses may itself contain
    // spaces or parentheses, so the state is found two characters after the last closing one.
    const auto paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

// The web server, run in the foreground; stopped, with the log programs it
// started, when it goes out of scope.
class WebServer {
public:
    WebServer(const std::string& binary, const std::string& config, const std::string& log) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(null, 0);
            dup2(out, 1);
            dup2(out, 2);
            // With -D the server does not move to the background, so pid_ remains the process that
            // stop has to signal and wait for.
            execl(binary.c_str(), binary.c_str(), "-D", "-f", config.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out);
        close(null);
    }
    ~WebServer() { stop(); }

    // waitpid returns 0 only while the child is still running. If the server has ended, this call
    // reaps it and gives false.
    bool running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

    // Stops the server and waits until the programs it started have ended too.
    bool stop() {
        // Makes a second call harmless: the destructor calls stop again after a test has already
        // done so.
        if (pid_ <= 0) return true;
        // The list has to be taken before the signal, because children of a process that has ended
        // are given a new parent and could no longer be found through it.
        children_ = descendants(pid_);
        kill(pid_, SIGTERM);
        bool ended = false;
        for (int i = 0; i < 1000 && !ended; ++i) {
            ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        bool all_gone = true;
        // Each program gets about 10 seconds to end by itself after its pipe closes. One that does
        // not is killed so that it cannot outlive the test, and the result becomes false.
        for (pid_t c : children_) {
            int i = 0;
            for (; i < 1000 && !gone(c); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!gone(c)) {
                kill(c, SIGKILL);
                all_gone = false;
            }
        }
        return ended && all_gone;
    }

private:
    pid_t pid_ = -1;
    std::vector<pid_t> children_;
};

TEST(Logcycle, WebServerAccessLog) {
    const auto lighttpd = find_lighttpd();
    ASSERT_TRUE(lighttpd.has_value()) << "lighttpd is not installed; this test runs it as the log's writer "
                                         "(make deps installs it)";
    TempDir dir;
    fs::create_directories(dir.path() / "htdocs");
    fs::create_directories(dir.path() / "logs");
    dir.write("htdocs/page.html", "hello\n");
    const std::string base = (dir.path() / "logs" / "access").string();
    const long long period = 2;

    std::optional<WebServer> server;
    int port = 0;
    // Each attempt takes a new port and rewrites the configuration for it. The leading | in
    // accesslog.filename makes lighttpd start logcycle and write the log to its standard input.
    for (int attempt = 0; attempt < 5 && !server; ++attempt) {
        port = free_port();
        const std::string config = dir.write(
            "lighttpd.conf",
            "server.document-root = \"" + dir.file("htdocs") + "\"\n" + "server.bind = \"127.0.0.1\"\n" +
                "server.port = " + std::to_string(port) + "\n" + "server.modules = ( \"mod_accesslog\" )\n" +
                "server.errorlog = \"" + dir.file("error.log") + "\"\n" + "accesslog.filename = \"|'" +
                pmtest::tool_path("logcycle") + "' '" + base + "' " + std::to_string(period) + "\"\n");
        server.emplace(*lighttpd, config, dir.file("server.out"));
        bool up = false;
        // Polls for up to 500 rounds with 20 ms pauses, but stops as soon as the server has
        // exited, as it does when the port was taken. The probes are logged too; their ?probe=
        // targets differ from the ones searched for later.
        for (int i = 0; i < 500 && !up && server->running(); ++i) {
            up = http_get(port, "/page.html?probe=" + std::to_string(attempt)).find(" 200 ") !=
                 std::string::npos;
            if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Destroying the object stops this server and its logcycle before the next attempt starts
        // another pair on the same log name.
        if (!up) server.reset();
    }
    ASSERT_TRUE(server) << "lighttpd did not start: " << pmtest::read_file(dir.file("server.out"))
                        << pmtest::read_file(dir.file("error.log"));

    std::vector<std::string> targets;
    for (int batch = 0; batch < 2; ++batch) {
        // The second batch is sent in a later period, so the log has to survive a rotation between
        // the two.
        if (batch > 0) sleep_past_boundary(period);
        for (int i = 0; i < 10; ++i) {
            // Each request has its own target, which lets the check below find it in the log and
            // notice a missing or repeated line.
            targets.push_back("/page.html?batch=" + std::to_string(batch) + "&req=" + std::to_string(i));
            const std::string response = http_get(port, targets.back());
            EXPECT_EQ(response.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << response;
            EXPECT_TRUE(response.ends_with("\r\n\r\nhello\n")) << response;
        }
    }
    // Stopping the server closes the pipe; logcycle then ends on its own.
    EXPECT_TRUE(server->stop()) << "the server or its log program did not end";

    std::string log;
    const auto files = files_in(dir.path() / "logs");
    ASSERT_FALSE(files.empty());
    for (const auto& f : files) {
        period_of(f, period);
        const std::string content = pmtest::read_file(f.string());
        EXPECT_TRUE(content.ends_with("\n")) << f << " ends in a partial line";
        log += content;
    }
    // Each search begins behind the previous match, so a line that is present but out of order
    // counts as missing. The second search looks for the same line again further on.
    size_t at = 0;
    for (const auto& t : targets) {
        const std::string needle = "\"GET " + t + " HTTP/1.0\" 200 ";
        const size_t found = log.find(needle, at);
        ASSERT_NE(found, std::string::npos) << needle << " missing or out of order in\n" << log;
        EXPECT_EQ(log.find(needle, found + 1), std::string::npos) << needle << " logged twice";
        at = found + needle.size();
    }
}

}  // namespace
