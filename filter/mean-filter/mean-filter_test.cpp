// Tests of mean-filter run as a user runs it. A recording matrixfilter put
// first on the search path shows the argument list and the kernel text; the
// real matrixfilter smooths images end to end. Every run gets its own
// temporary directory, which must be empty again afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

using namespace pmtest;
namespace fs = std::filesystem;

namespace {

const std::string kUsage = "usage: mean-filter [-size width height] [-dump dumpfile] [pnmfile]\n";

// The kernel text for a width x height mean: every cell n + 1 over 2n.
std::string kernel_text(int w, int h) {
    const int n = w * h;
    std::string row;
    for (int x = 0; x < w; ++x) {
        if (x > 0) row += ' ';
        row += std::to_string(n + 1);
    }
    std::string text =
        "P2\n" + std::to_string(w) + " " + std::to_string(h) + "\n" + std::to_string(2 * n) + "\n";
    for (int y = 0; y < h; ++y) text += row + "\n";
    return text;
}

// A scratch area: the temporary directory mean-filter is given, a directory
// for a stand-in matrixfilter and one for what the stand-in records.
class Scratch {
public:
    Scratch() {
        fs::create_directory(tmp());
        fs::create_directory(bin());
        fs::create_directory(record());
    }
    std::string tmp() const { return dir_.file("tmp"); }
    std::string bin() const { return dir_.file("bin"); }
    std::string record() const { return dir_.file("record"); }
    std::string file(const std::string& name) const { return dir_.file(name); }
    std::string write(const std::string& name, const std::string& bytes) const {
        return dir_.write(name, bytes);
    }

    // Installs a matrixfilter shell script with the given body.
    void stand_in(const std::string& body) const {
        const std::string path = bin() + "/matrixfilter";
        write_file(path, "#!/bin/sh\n" + body);
        fs::permissions(path, fs::perms::owner_all);
    }
    // One that records its arguments, the kernel and its input, and writes a line.
    void recording_stand_in() const {
        stand_in(
            "printf '%s\\n' \"$#\" \"$@\" > \"$RECORD/args\"\n"
            "cat \"$1\" > \"$RECORD/kernel\"\n"
            "stat -c '%a %F' \"$1\" > \"$RECORD/mode\"\n"
            "cat > \"$RECORD/stdin\"\n"
            "echo filtered\n");
    }

    // Copies the program into directory `dir` (made if missing), where only
    // what the test puts beside it is found; returns the copy's path.
    std::string copy_program(const std::string& dir) const {
        fs::create_directories(dir);
        const std::string copy = dir + "/mean-filter";
        fs::copy_file(tool_path("mean-filter"), copy);
        return copy;
    }

    // Runs mean-filter (the built one, or `program`) with `path_first` first
    // on the search path.
    Result run_with(const std::vector<std::string>& args, const std::string& input,
                    const std::string& path_first, const std::string& program = "") const {
        RunOptions opts;
        opts.input = input;
        const char* path = std::getenv("PATH");
        opts.env["PATH"] = path_first + ":" + (path ? path : "/usr/bin:/bin");
        opts.env["TMPDIR"] = tmp();
        opts.env["RECORD"] = record();
        if (program.empty()) return run("mean-filter", args, opts);
        std::vector<std::string> argv{"mean-filter"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_argv(program, argv, opts);
    }
    Result run_stand_in(const std::vector<std::string>& args, const std::string& input = "") const {
        return run_with(args, input, bin());
    }
    Result run_real(const std::vector<std::string>& args, const std::string& input = "") const {
        return run_with(args, input, PM_BIN_DIR);
    }

    bool tmp_empty() const { return fs::is_empty(tmp()); }
    bool stand_in_ran() const { return fs::exists(record() + "/args"); }

private:
    TempDir dir_;
};

TEST(MeanFilter, HandsTheKernelAndImageToMatrixfilter) {
    struct Case {
        std::vector<std::string> args;
        int w, h;
        std::string image;  // the second argument, "" for none
    };
    const std::vector<Case> cases = {
        {{}, 3, 3, ""},
        {{"-size", "3", "5"}, 3, 5, ""},
        {{"-si", "11", "11", "photo.ppm"}, 11, 11, "photo.ppm"},
        {{"-size", "13", "9", "-"}, 13, 9, "-"},
        {{"-size", "5", "5", "-size", "1", "1"}, 1, 1, ""},
        {{"-s", " 7", "3x"}, 7, 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Scratch s;
        s.recording_stand_in();
        Result r = s.run_stand_in(c.args, "image bytes");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "filtered\n");
        EXPECT_TRUE(s.tmp_empty());

        const std::string args = read_file(s.record() + "/args");
        const std::string count = c.image.empty() ? "1\n" : "2\n";
        ASSERT_EQ(args.rfind(count + s.tmp() + "/", 0), 0u) << args;
        const std::string kernel_name =
            args.substr(count.size(), args.find('\n', count.size()) - count.size());
        EXPECT_EQ(args, count + kernel_name + "\n" + (c.image.empty() ? "" : c.image + "\n"));
        EXPECT_EQ(read_file(s.record() + "/kernel"), kernel_text(c.w, c.h));
        EXPECT_EQ(read_file(s.record() + "/mode"), "600 regular file\n");
        // The child reads the image from the shared standard input.
        EXPECT_EQ(read_file(s.record() + "/stdin"), "image bytes");
    }
}

// Rows too long for one plain line are wrapped at 70 characters.
TEST(MeanFilter, WideKernelLinesAreWrapped) {
    Scratch s;
    Result r = s.run_stand_in({"-dump", s.file("k.pgm"), "-size", "25", "5"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string row;
    for (int x = 0; x < 25; ++x) {
        if (x > 0) row += x == 17 ? '\n' : ' ';
        row += "126";
    }
    std::string expected = "P2\n25 5\n250\n";
    for (int y = 0; y < 5; ++y) expected += row + "\n";
    EXPECT_EQ(read_file(s.file("k.pgm")), expected);
}

TEST(MeanFilter, DumpWritesTheKernelAndFiltersNothing) {
    struct Case {
        std::vector<std::string> args;  // "K" stands for the dump file
        int w, h;
    };
    const std::vector<Case> cases = {
        {{"-dump", "K"}, 3, 3},
        {{"-du", "K", "-size", "3", "5"}, 3, 5},
        {{"-size", "11", "11", "-dump", "K", "/nonexistent/image.pgm"}, 11, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Scratch s;
        s.recording_stand_in();
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            if (a == "K") a = s.file("kernel.pgm");
        Result r = s.run_stand_in(args, "unread");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(s.file("kernel.pgm")), kernel_text(c.w, c.h));
        EXPECT_FALSE(s.stand_in_ran());
        EXPECT_TRUE(s.tmp_empty());
    }
}

TEST(MeanFilter, CommandLineErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string p = "mean-filter: ";
    const std::string odd = p + "the convolution matrix must have an odd number of rows and columns\n";
    const std::vector<Case> cases = {
        {{"-size"}, p + "incorrect number of arguments for -size option\n" + kUsage},
        {{"-size", "3"}, p + "incorrect number of arguments for -size option\n" + kUsage},
        {{"-size", "-3", "3"}, p + "invalid arguments to -size option: -3 3\n" + kUsage},
        {{"-size", "3", "-"}, p + "invalid arguments to -size option: 3 -\n" + kUsage},
        {{"-size", "0", "3"}, p + "invalid width size specification: 0\n"},
        {{"-size", "x", "y"}, p + "invalid width size specification: x\n"},
        {{"-size", "3", "abc"}, p + "invalid height size specification: abc\n"},
        {{"-size", "99999999999", "3"}, p + "invalid width size specification: 99999999999\n"},
        {{"-size", "4", "3"}, odd},
        {{"-size", "3", "2"}, odd},
        {{"-size", " -3", "3"}, odd},
        {{"-size", "183", "181"}, p + "generated maxval is too large: 66246\n"},
        {{"-size", "3", "3", "-size", "255", "255"}, p + "generated maxval is too large: 130050\n"},
        {{"-size", "2147483647", "2147483647"}, p + "generated maxval is too large: 9223372028264841218\n"},
        {{"-dump"}, p + "missing argument to -dump option\n" + kUsage},
        {{"-dump", "-k"}, p + "invalid argument to -dump option: -k\n" + kUsage},
        {{"-x"}, kUsage},
        {{"-s3"}, kUsage},
        {{"a.pgm", "b.pgm"}, kUsage},
        {{"-", "b.pgm"}, kUsage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Scratch s;
        s.recording_stand_in();
        Result r = s.run_stand_in(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(s.stand_in_ran());
        EXPECT_TRUE(s.tmp_empty());
    }
}

TEST(MeanFilter, DumpFileThatCannotBeOpened) {
    Scratch s;
    Result r = s.run_stand_in({"-dump", s.file("missing/k.pgm")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("mean-filter: ", 0), 0u);
    EXPECT_NE(r.err.find("missing/k.pgm"), std::string::npos) << r.err;
    EXPECT_TRUE(s.tmp_empty());
}

TEST(MeanFilter, TemporaryFileThatCannotBeMade) {
    Scratch s;
    s.recording_stand_in();
    struct Case {
        std::string tmpdir, err;
    };
    const std::string cannot = "mean-filter: could not create temporary convolution file in ";
    const std::vector<Case> cases = {
        {s.file("no-such-dir"), cannot + s.file("no-such-dir") + ": No such file or directory\n"},
        {s.write("plain-file", ""), cannot + s.file("plain-file") + ": Not a directory\n"},
        {"/" + std::string(5000, 'd'), "mean-filter: could not create temporary file name\n"},
    };
    for (const Case& c : cases) {
        RunOptions opts;
        opts.env["PATH"] = s.bin() + ":/usr/bin:/bin";
        opts.env["TMPDIR"] = c.tmpdir;
        Result r = run("mean-filter", {}, opts);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(s.stand_in_ran());
    }
}

// A temporary directory on a full file system: the file can be made but not
// hold the kernel. The message names the directory and the reason, and no
// file is left there.
TEST(MeanFilter, TemporaryDirectoryThatIsFull) {
    PM_REQUIRE_PEER(small_tmpfs_available(), "no private mount namespace for a small tmpfs (needs root)");
    Scratch s;
    s.recording_stand_in();
    s.write("tmp/filler", std::string(4096, 'f'));
    RunOptions opts;
    opts.env["PATH"] = s.bin() + ":/usr/bin:/bin";
    opts.env["RECORD"] = s.record();
    // TMPDIR is set for the program alone: the set-up makes its own scratch
    // directories under TMPDIR.
    const Result r =
        run_on_small_tmpfs(s.tmp(), 4, {"/usr/bin/env", "TMPDIR=" + s.tmp(), tool_path("mean-filter")}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mean-filter: could not create temporary convolution file in " + s.tmp() +
                         ": No space left on device\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(s.stand_in_ran());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(s.tmp())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"filler"});
}

// A failed filtering is not reported as success, and the kernel file goes
// on every path.
TEST(MeanFilter, FailingChildFailsTheRun) {
    struct Case {
        const char* name;
        std::string script;  // "" for no matrixfilter on the search path
        std::string err;
    };
    const std::vector<Case> cases = {
        {"exits non-zero", "cat > /dev/null; echo partial; exit 3\n", ""},
        {"not found", "", "mean-filter: error executing matrixfilter command\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        if (!c.script.empty()) s.stand_in(c.script);
        RunOptions opts;
        opts.input = pgm(1, 1, 255, {7});
        opts.env["PATH"] = s.bin();
        opts.env["TMPDIR"] = s.tmp();
        // Not found: neither on the search path nor beside the program.
        Result r = c.script.empty() ? run_argv(s.copy_program(s.file("alone")), {"mean-filter"}, opts)
                                    : s.run_stand_in({}, opts.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(s.tmp_empty());
    }
}

// A matrixfilter ended by a signal ends mean-filter by the same signal, as
// a shell expects of a command ended so, quietly, and the kernel file goes.
TEST(MeanFilter, ChildEndedByASignalEndsTheRunBySignal) {
    struct Case {
        int sig;
        std::string script;
    };
    const std::vector<Case> cases = {
        {SIGKILL, "kill -KILL $$\n"},
        {SIGPIPE, "kill -PIPE $$\n"},
        {SIGTERM, "kill -TERM $$\n"},
        {SIGUSR1, "kill -USR1 $$\n"},
        {SIGABRT, "ulimit -c 0\nkill -ABRT $$\n"},  // one whose default dumps core
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Scratch s;
        s.stand_in(c.script);
        const Result r = s.run_stand_in({}, pgm(1, 1, 255, {7}));
        EXPECT_EQ(r.signal, c.sig);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(s.tmp_empty());
    }

    // The real matrixfilter writing into a pipe whose reader has gone: the
    // shell sees 128 + SIGPIPE of mean-filter, as of matrixfilter itself.
    Scratch s;
    const std::string image = s.write("big.pgm", pgm(1000, 1000, 255, std::vector<int>(1000000, 9)));
    RunOptions opts;
    opts.env["PATH"] = std::string(PM_BIN_DIR) + ":/usr/bin:/bin";
    opts.env["TMPDIR"] = s.tmp();
    const Result r = run_argv(
        "/bin/bash",
        {"bash", "-c", "mean-filter -size 1 1 \"$1\" | head -c 100 > /dev/null; echo ${PIPESTATUS[*]}",
         "bash", image},
        opts);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::to_string(128 + SIGPIPE) + " 0\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(s.tmp_empty());
}

// With no matrixfilter on the search path, the one installed beside the
// program runs; one on the search path still comes first.
TEST(MeanFilter, MatrixfilterBesideTheProgram) {
    struct Case {
        const char* what;
        bool on_path, beside;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"on the search path and beside", true, true, "filtered\n"},
        {"beside only", false, true, "beside\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s;
        if (c.on_path) s.recording_stand_in();
        const std::string program = s.copy_program(s.file("installed"));
        if (c.beside) {
            write_file(s.file("installed/matrixfilter"),
                       "#!/bin/sh\ncat \"$1\" > \"$RECORD/kernel\"\necho beside\n");
            fs::permissions(s.file("installed/matrixfilter"), fs::perms::owner_all);
        }
        RunOptions opts;
        opts.env["PATH"] = s.bin() + ":/usr/bin:/bin";
        opts.env["TMPDIR"] = s.tmp();
        opts.env["RECORD"] = s.record();
        const Result r = run_argv(program, {"mean-filter"}, opts);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(read_file(s.record() + "/kernel"), kernel_text(3, 3));
        EXPECT_TRUE(s.tmp_empty());
    }

    // The built program and the real matrixfilter beside it, with nothing on
    // the search path: the image is smoothed.
    Scratch s;
    const std::string image = pgm(3, 1, 255, {0, 30, 90});
    RunOptions opts;
    opts.input = image;
    opts.env["PATH"] = s.bin();
    opts.env["TMPDIR"] = s.tmp();
    const Result r = run("mean-filter", {"-size", "3", "1"}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, pgm(3, 1, 255, {10, 40, 70}));
    EXPECT_TRUE(s.tmp_empty());
}

// mean-filter running in the background with a stand-in matrixfilter first
// on the search path; killed if still running at the end.
class Background {
public:
    Background(const Scratch& s, const std::vector<int>& ignored = {})
        : out_(s.file("out")), err_(s.file("err")) {
        const std::string program = tool_path("mean-filter");
        const std::string path = s.bin() + ":/usr/bin:/bin";
        const std::string home = s.file("");
        pid_ = fork();
        if (pid_ == 0) {
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
                _exit(126);
            // Its own process group, as a shell's job, so that a signal can go to
            // the whole group as a terminal sends it; every signal acts by its
            // default but those the test has ignored; and a core file, if one
            // were dumped, would be allowed and land in the scratch directory.
            setpgid(0, 0);
            for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
            for (int sig : ignored) signal(sig, SIG_IGN);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            rlimit core{};
            getrlimit(RLIMIT_CORE, &core);
            core.rlim_cur = core.rlim_max;
            setrlimit(RLIMIT_CORE, &core);
            if (chdir(home.c_str()) != 0) _exit(126);
            setenv("PATH", path.c_str(), 1);
            setenv("TMPDIR", s.tmp().c_str(), 1);
            setenv("RECORD", s.record().c_str(), 1);
            execl(program.c_str(), "mean-filter", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Background() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

    // The wait status once the program has ended, within 20 seconds.
    std::optional<int> wait() {
        for (int i = 0; i < 2000; ++i) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                reaped_ = true;
                return st;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }
    std::string out() const { return read_file(out_); }
    std::string err() const { return read_file(err_); }

private:
    std::string out_, err_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// The process number a stand-in recorded in the file `name`, once it is there.
std::optional<pid_t> recorded_pid(const Scratch& s, const std::string& name) {
    for (int i = 0; i < 2000; ++i) {
        const std::string path = s.record() + "/" + name;
        if (fs::exists(path)) return static_cast<pid_t>(std::stol(read_file(path)));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

bool process_gone(pid_t pid) {
    return kill(pid, 0) != 0 && errno == ESRCH;
}

// A signal whose default ends a process, sent to mean-filter while
// matrixfilter runs: the signal goes on to the child, mean-filter waits for
// it, removes the kernel file and ends by that same signal, without a core
// file; no child is left running. Sent by the terminal to the whole group
// (an interrupt, a quit), it does the same.
TEST(MeanFilter, EndingSignalWhileFilteringEndsTheChildAndRemovesTheKernel) {
    // Records its number (written whole before the name appears), then runs
    // for a long time under that number.
    const std::string record = "echo $$ > \"$RECORD/pid.new\" && mv \"$RECORD/pid.new\" \"$RECORD/pid\"\n";
    const std::string slow = "ulimit -c 0\n" + record + "exec sleep 60\n";
    // Ignores the signal and finishes its work.
    const auto stubborn = [&](int sig) {
        return "trap '' " + std::to_string(sig) + "\n" + record + "sleep 1\necho finished\n";
    };
    struct Case {
        std::string what;
        int sig;
        std::string script, out;
        bool to_group = false;
    };
    std::vector<Case> cases = {
        {"SIGTERM, child ignores it", SIGTERM, stubborn(SIGTERM), "finished\n"},
        {"SIGHUP, child ignores it", SIGHUP, stubborn(SIGHUP), "finished\n"},
        {"SIGUSR1, child ignores it", SIGUSR1, stubborn(SIGUSR1), "finished\n"},
        {"SIGPIPE, child ignores it", SIGPIPE, stubborn(SIGPIPE), "finished\n"},
        {"SIGINT to the group", SIGINT, slow, "", true},
        {"SIGQUIT to the group", SIGQUIT, slow, "", true},
    };
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGVTALRM, SIGPROF,
                    SIGXCPU, SIGXFSZ, SIGIO, SIGPWR, SIGRTMIN, SIGRTMAX})
        cases.push_back({strsignal(sig), sig, slow, ""});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s;
        s.stand_in(c.script);
        Background mf(s);
        const auto child = recorded_pid(s, "pid");
        ASSERT_TRUE(child) << "the stand-in did not start: " << mf.err();
        EXPECT_FALSE(s.tmp_empty()) << "the kernel file exists while the child runs";
        ASSERT_EQ(kill(c.to_group ? -mf.pid() : mf.pid(), c.sig), 0);
        const auto st = mf.wait();
        ASSERT_TRUE(st) << "mean-filter did not end";
        EXPECT_TRUE(WIFSIGNALED(*st) && WTERMSIG(*st) == c.sig && !WCOREDUMP(*st)) << "wait status " << *st;
        EXPECT_TRUE(s.tmp_empty());
        EXPECT_TRUE(process_gone(*child)) << "matrixfilter " << *child << " still runs";
        EXPECT_EQ(mf.out(), c.out);
        EXPECT_EQ(mf.err(), "");
        for (const auto& e : fs::directory_iterator(s.file("")))
            EXPECT_NE(e.path().filename().string().rfind("core", 0), 0u) << e.path();
    }
}

// Started with SIGHUP ignored (as by nohup), mean-filter keeps it ignored,
// and so does its child: the run ends normally.
TEST(MeanFilter, IgnoredHangupStaysIgnored) {
    Scratch s;
    s.stand_in(
        "echo $$ > \"$RECORD/pid.new\" && mv \"$RECORD/pid.new\" \"$RECORD/pid\"\nsleep 1\necho finished\n");
    Background mf(s, {SIGHUP});
    const auto child = recorded_pid(s, "pid");
    ASSERT_TRUE(child) << mf.err();
    ASSERT_EQ(kill(mf.pid(), SIGHUP), 0);
    ASSERT_EQ(kill(*child, SIGHUP), 0);
    const auto st = mf.wait();
    ASSERT_TRUE(st);
    EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << "wait status " << *st;
    EXPECT_EQ(mf.out(), "finished\n");
    EXPECT_TRUE(s.tmp_empty());
}

// The real matrixfilter, found on the search path: each output pixel is the
// rounded mean of its window, with the edge pixels repeated outside.
TEST(MeanFilter, SmoothsThroughTheRealMatrixfilter) {
    Scratch s;
    const std::string image = pgm(4, 3, 255, {0, 9, 18, 27, 90, 0, 0, 255, 1, 2, 3, 4});
    const std::string expected = pgm(4, 3, 255, {22, 16, 40, 73, 21, 14, 35, 66, 21, 11, 30, 59});
    Result piped = s.run_real({}, image);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out, expected);
    Result named = s.run_real({s.write("in.pgm", image)});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, expected);
    EXPECT_TRUE(s.tmp_empty());

    // 3 columns by 1 row over a pixmap: each component averages with its
    // left and right neighbours.
    const std::string colour = ppm(3, 1, 255, {0, 30, 255, 90, 60, 0, 255, 90, 0});
    Result wide = s.run_real({"-size", "3", "1", "-"}, colour);
    EXPECT_EQ(wide.status, 0) << wide.err;
    EXPECT_EQ(wide.out, ppm(3, 1, 255, {30, 40, 170, 115, 60, 85, 200, 80, 0}));
    // A 1 x 1 mean is the identity.
    Result same = s.run_real({"-size", "1", "1"}, colour);
    EXPECT_EQ(same.out, colour);

    // A uniform image stays uniform under every accepted size.
    const std::string flat = pgm(6, 5, 200, std::vector<int>(30, 123));
    Result big = s.run_real({"-size", "11", "11"}, flat);
    EXPECT_EQ(big.status, 0) << big.err;
    EXPECT_EQ(big.out, flat);

    // Its errors are its own, and the run fails with it.
    Result bad = s.run_real({s.file("missing.pgm")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err.rfind("matrixfilter: ", 0), 0u) << bad.err;
    EXPECT_EQ(bad.out, "");
    EXPECT_TRUE(s.tmp_empty());
}

}  // namespace
