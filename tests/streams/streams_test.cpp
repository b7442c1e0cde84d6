// Every program's standard streams, tried as a shell user can leave them: one
// table row per program, each with a small valid input and the set-up the
// program needs (simulated VGA card, X server, socket descriptor, log pipe,
// edit server, the chess engine's fixed path in a private mount namespace).
// Each row is run
//   - normally: it succeeds;
//   - with standard output on /dev/full and with standard output closed: a
//     program that writes there fails with a message on standard error, one
//     that writes only named files (or nothing) still succeeds;
//   - with its named output files on a small full filesystem (a tmpfs in a
//     private mount namespace): it fails with a message;
//   - with standard input closed, when it reads standard input: it fails
//     with a message.
// Never a signal, a sanitizer report or a hang. The valid inputs are the
// positive controls of the generated hostile-input corpus.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support.h"

namespace {

namespace fs = std::filesystem;

// ---- peers the set-ups start -------------------------------------------------

// Something a run needs alive while it lasts (a server, a socket).
struct Resource {
    virtual ~Resource() = default;
};

struct Fd : Resource {
    explicit Fd(int f) : fd(f) {}
    ~Fd() override {
        if (fd >= 0) close(fd);
    }
    int fd;
};

// An Xvfb server kept running while a run lasts.
struct Xvfb : Resource, pmtest::Xvfb {};

// A Unix-domain edit server at `path`: each client's request line is read and
// answered with `reply`, then the connection is closed.
class EditServer : public Resource {
public:
    EditServer(std::string path, std::string reply) : path_(std::move(path)), reply_(std::move(reply)) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path_.data(), std::min(path_.size(), sizeof addr.sun_path - 1));
        unlink(path_.c_str());
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 4) == 0;
        if (bound_) thread_ = std::thread([this] { serve(); });
    }
    ~EditServer() override {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        close(fd_);
        if (bound_) unlink(path_.c_str());
    }
    bool ok() const { return bound_; }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) != 1) continue;
            int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) continue;
            char c;
            pollfd q{conn, POLLIN, 0};
            while (poll(&q, 1, 5000) == 1 && read(conn, &c, 1) == 1 && c != '\n') {
            }
            (void)!send(conn, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            close(conn);
        }
    }

    std::string path_, reply_;
    int fd_ = -1;
    bool bound_ = false;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

// The accepted end of a loopback TCP connection, with the other two sockets
// kept open beside it.
struct TcpConnection : Resource {
    TcpConnection() {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ~TcpConnection() override {
        for (int fd : {listener, client, server})
            if (fd >= 0) close(fd);
    }
    int listener = -1, client = -1, server = -1;
};

// The edit server's socket name carries the host name: where the process can
// have a UTS namespace of its own (root), it takes a host name of its own so
// that no other test's server is in the way.
std::string edit_server_path() {
    static const std::string host = [] {
        if (unshare(CLONE_NEWUTS) == 0) {
            const std::string name = "streams-" + std::to_string(getpid());
            if (sethostname(name.data(), name.size()) == 0) return name;
        }
        char buf[256] = {};
        gethostname(buf, sizeof buf - 1);
        return std::string(buf);
    }();
    return "/tmp/qsrv" + std::to_string(geteuid()) + "-" + host;
}

// ---- the table ----------------------------------------------------------------

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A valid input: the positive control of a corpus of the hostile suite.
std::string corpus(const std::string& format, const std::string& name = "valid") {
    return std::string(PM_CORPUS_DIR) + "/" + format + "/" + name;
}

// What one run needs, made fresh by the row's set-up.
struct Context {
    pmtest::TempDir dir;    // private scratch space (card states, sockets, roots)
    std::string out;        // the directory named output files go to
    bool to_stdout = true;  // for programs that can do both: standard output, not a named file
    std::vector<std::unique_ptr<Resource>> keep;
    std::string error;    // set when a peer could not be set up
    std::string prelude;  // shell commands run first (in the run's namespace)
    bool mount_namespace = false;

    Context() : out(dir.file("out")) { fs::create_directory(out); }
    // Copies a corpus file into the output directory (beside what is written there).
    std::string place(const std::string& name, const std::string& from) {
        fs::copy_file(from, out + "/" + name);
        return out + "/" + name;
    }
};

struct Invocation {
    std::vector<std::string> args;
    std::string stdin_redirect = "</dev/null";  // how the shell sets up descriptor 0
    std::map<std::string, std::string> env;
    std::vector<std::pair<int, int>> fds;  // (child fd, parent fd) handed down
};

enum class Writes { Stdout, Nothing };  // what a normal run writes on standard output

struct Row {
    std::string name;
    Writes writes;
    bool named_files;  // writes files it names itself
    bool reads_stdin;
    std::function<Invocation(Context&)> setup;
    int ok_status = 0;
    // A program whose read error is a status of its own without a message
    // (the log rotator: its web server reads only the status); 0 for none.
    int silent_read_error_status = 0;
};

Invocation command(std::vector<std::string> args) {
    Invocation inv;
    inv.args = std::move(args);
    return inv;
}

Invocation on_stdin(const std::string& file, std::vector<std::string> args = {}) {
    Invocation inv;
    inv.args = std::move(args);
    inv.stdin_redirect = "<" + quote(file);
    return inv;
}

// An image tool reading `file` on standard input and writing standard output.
Row image_tool(std::string name, std::string file, std::vector<std::string> args = {}) {
    return {std::move(name), Writes::Stdout, false, true,
            [file = std::move(file), args = std::move(args)](Context&) { return on_stdin(file, args); }};
}

Invocation on_card(Context& c, std::vector<std::string> args) {
    Invocation inv;
    inv.args = std::move(args);
    pmtest::write_file(c.dir.file("card"), "");  // an empty state file: the card as it starts
    inv.env["VGA_SIM_STATE"] = c.dir.file("card");
    return inv;
}

const std::string kPbm = corpus("pbm", "valid-raw");
const std::string kPgm = corpus("pgm", "valid-raw");
const std::string kPpm = corpus("ppm", "valid-raw");

const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        // importers
        // The window ends at the sample scene's last line (4).
        {"satscene-import", Writes::Stdout, false, false,
         [](Context&) {
             return command({"0", "0", "0", "4", corpus("spot")});
         }},
        image_tool("thumbnail-import", corpus("xvthumb")),
        image_tool("thumbnail-tocolor", corpus("xvthumb")),
        image_tool("microscope-import", corpus("zeiss")),
        image_tool("confocal-import", corpus("biorad"), {"-0"}),
        image_tool("sunglyph-import", corpus("sunicon")),
        image_tool("lmbitmap-import", corpus("lispm")),
        image_tool("paintdoc-import", corpus("macpaint")),
        image_tool("textart-import", corpus("asciitext"), {"48", "132"}),
        image_tool("scanner-import", corpus("gould")),
        image_tool("visionlab-import", corpus("hips")),
        image_tool("hexraster-import", corpus("hexdata"), {"10", "3", "2"}),
        image_tool("winbitmap-import", corpus("cmuwm")),
        // exporters
        image_tool("skyexport", kPpm),
        image_tool("vtcolor-export", kPpm),
        image_tool("decprinter-export", kPbm),
        image_tool("uibitmap-export", kPbm),
        image_tool("oldxbitmap-export", kPbm),
        image_tool("mosaicterm-export", kPbm),
        image_tool("cmapimage-export", kPpm),
        {"channel-split", Writes::Nothing, true, false,
         [](Context& c) { return command({c.place("split.ppm", kPpm)}); }},
        image_tool("textart-export", kPbm),
        image_tool("paintdoc-export", kPbm),
        image_tool("sunglyph-export", kPbm),
        image_tool("lmbitmap-export", kPbm),
        // filters and generators
        image_tool("bitmap-enlarge", kPbm, {"2"}),
        {"mean-filter", Writes::Stdout, false, true,
         [](Context&) {
             auto inv = on_stdin(kPgm);
             inv.env["PATH"] = std::string(PM_BIN_DIR) + ":/usr/bin:/bin";
             return inv;
         }},
        image_tool("recolor", kPpm, {"#ffffff", "black"}),
        image_tool("colorcut", kPpm, {"-dither", "2"}),
        image_tool("edge-sharpen", kPgm),
        image_tool("emboss", kPpm),
        {"convmatrix-gen", Writes::Stdout, false, false, [](Context&) { return command({"3"}); }},
        image_tool("jitter", kPpm, {"1"}),
        {"channel-merge", Writes::Stdout, false, false,
         [](Context&) {
             return command({kPgm, kPgm, kPgm});
         }},
        {"matrixfilter", Writes::Stdout, false, true,
         [](Context& c) {
             pmtest::write_file(c.dir.file("kernel"), "P2\n3 3\n255\n0 0 0\n0 255 0\n0 0 0\n");
             return on_stdin(kPgm, {c.dir.file("kernel")});
         }},
        // editor tools
        {"editor-remote", Writes::Stdout, false, false,
         [](Context& c) {
             auto server = std::make_unique<EditServer>(edit_server_path(), "done\n");
             if (!server->ok()) c.error = "cannot serve at " + edit_server_path();
             c.keep.push_back(std::move(server));
             return command({"notes.txt"});
         }},
        {"helptext-summary", Writes::Stdout, false, true,
         [](Context&) { return on_stdin(corpus("helptext")); }},
        // desktop tools
        {"glyphtable-tool", Writes::Nothing, true, false,
         [](Context& c) {
             return on_card(c, {"-w", c.out + "/font"});
         }},
        {"imageset-extract", Writes::Stdout, true, false,
         [](Context& c) {
             fs::create_directories(c.dir.path() / "root/Defaults");
             fs::copy_file(corpus("proplist"), c.dir.path() / "root/Defaults/VDWindowAttributes");
             Invocation inv;
             if (!c.to_stdout) inv.args = {c.out + "/icons"};
             inv.env["VORNSTEP_USER_ROOT"] = c.dir.file("root");
             return inv;
         }},
        {"inputdev-switch", Writes::Stdout, false, false,
         [](Context& c) {
             auto server = std::make_unique<Xvfb>();
             Invocation inv = command({"-l"});
             inv.env["DISPLAY"] = server->display();
             if (server->display().empty()) c.error = "Xvfb did not start (Debian package xvfb)";
             c.keep.push_back(std::move(server));
             return inv;
         }},
        {"magicdb-compile", Writes::Nothing, true, false,
         [](Context& c) {
             Invocation inv = command({c.place("magic", corpus("magic"))});
             inv.env["HOME"] = c.dir.path();
             inv.env["PELLAM_SYSCONFDIR"] = c.dir.path();
             return inv;
         }},
        {"vgadac-load", Writes::Nothing, false, false,
         [](Context& c) { return on_card(c, {corpus("vgapalette")}); }},
        // network tools: the descriptor is standard input, as from a super-server
        {"endpoint-name", Writes::Stdout, false, true,
         [](Context& c) {
             auto conn = std::make_unique<TcpConnection>();
             Invocation inv;
             if (conn->server < 0) c.error = "no loopback connection";
             inv.fds = {{5, conn->server}};
             inv.stdin_redirect = "<&5 5<&-";
             c.keep.push_back(std::move(conn));
             return inv;
         }},
        // The log pipe ends at once: end of input is logcycle's normal end (status 3).
        {"logcycle", Writes::Nothing, true, true,
         [](Context& c) {
             return on_stdin(corpus("logdata"), {c.out + "/log", "86400"});
         },
         3, 4},
        // chess tools: the engine's position file at its fixed path, by an overlay
        {"boardsheet", Writes::Stdout, false, false,
         [](Context& c) {
             fs::create_directories(c.dir.path() / "top/rookvale");
             fs::copy_file(corpus("position"), c.dir.path() / "top/rookvale/rookvale.hash");
             c.mount_namespace = true;
             c.prelude += "mount -t overlay overlay -o lowerdir=" + quote(c.dir.file("top")) +
                          ":/usr/lib /usr/lib || exit 99\n";
             return command({});
         }},
    };
    return table;
}

// ---- running a row ------------------------------------------------------------

enum class Case { Normal, StdoutFull, StdoutClosed, FullFilesystem, StdinClosed };

const char* case_name(Case c) {
    switch (c) {
        case Case::Normal: return "normal";
        case Case::StdoutFull: return "stdout_full";
        case Case::StdoutClosed: return "stdout_closed";
        case Case::FullFilesystem: return "full_filesystem";
        case Case::StdinClosed: return "stdin_closed";
    }
    return "";
}

struct Outcome {
    pmtest::Result result;
    std::vector<std::string> outputs;  // the files left in the output directory, name and size
};

// Runs the row once. The shell started for it sets up descriptors 0 and 1 as
// the case asks and then becomes the program; `full` puts the output
// directory on a tmpfs of 8 KiB, filled up, in a private mount namespace.
Outcome run_row(const Row& row, Case kase, bool to_stdout, bool full, std::string* error) {
    Context c;
    c.to_stdout = to_stdout;
    const Invocation inv = row.setup(c);
    *error = c.error;

    std::string script = c.prelude;
    if (full) {
        const std::string stage = c.dir.file("stage"), out = quote(c.out);
        c.mount_namespace = true;
        script += "mkdir " + quote(stage) + " && cp -a " + out + "/. " + quote(stage) +
                  " && mount -t tmpfs -o size=8k tmpfs " + out + " && cp -a " + quote(stage) + "/. " + out +
                  " || exit 99\n"
                  "head -c 1048576 /dev/zero > " +
                  out + "/.fill 2>/dev/null\n";
    }
    if (c.mount_namespace) script = "mount --make-rprivate / || exit 99\n" + script;
    std::string redirects = " " + inv.stdin_redirect;
    if (kase == Case::StdinClosed) redirects = " <&-";
    if (kase == Case::StdoutFull) redirects += " >/dev/full";
    if (kase == Case::StdoutClosed) redirects += " >&-";
    script += "exec \"$@\"" + redirects + "\n";

    std::vector<std::string> argv;
    if (c.mount_namespace) argv = {"unshare", "-m"};
    argv.insert(argv.end(), {"/bin/sh", "-c", script, "sh", pmtest::tool_path(row.name)});
    argv.insert(argv.end(), inv.args.begin(), inv.args.end());
    pmtest::RunOptions opts;
    opts.env = inv.env;
    opts.env["ASAN_OPTIONS"] = "detect_leaks=0";
    opts.extra_fds = inv.fds;
    opts.cwd = c.dir.path().string();
    opts.timeout_seconds = 30;
    Outcome run{pmtest::run_argv(c.mount_namespace ? "/usr/bin/unshare" : "/bin/sh", argv, opts), {}};
    if (!full)
        for (const auto& e : fs::directory_iterator(c.out))
            if (e.is_regular_file())
                run.outputs.push_back(e.path().filename().string() + " " + std::to_string(e.file_size()));
    return run;
}

std::string describe(const pmtest::Result& r) {
    return "status " + std::to_string(r.status) + (r.signal ? " signal " + std::to_string(r.signal) : "") +
           (r.timed_out ? " (timed out)" : "") + "\nstderr: " + r.err + "\nstdout: " + r.out.substr(0, 300);
}

struct Param {
    const Row* row;
    Case kase;
};

void PrintTo(const Param& p, std::ostream* os) {
    *os << p.row->name << " " << case_name(p.kase);
}

class Streams : public ::testing::TestWithParam<Param> {};

// The run ended by itself, cleanly, without a sanitizer report.
void expect_clean(const pmtest::Result& r) {
    EXPECT_FALSE(r.timed_out) << describe(r);
    EXPECT_EQ(r.signal, 0) << describe(r);
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << describe(r);
    EXPECT_EQ(r.err.find("runtime error:"), std::string::npos) << describe(r);
}

void expect_success(const Row& row, const Outcome& run) {
    expect_clean(run.result);
    EXPECT_EQ(run.result.status, row.ok_status) << describe(run.result);
    if (row.named_files && row.writes == Writes::Nothing) {
        EXPECT_FALSE(run.outputs.empty()) << "no output file";
    }
}

// A failure: the program's own non-zero status (not the shell's 99 for a
// set-up that failed) and a message on standard error.
void expect_failure(const Row& row, const Outcome& run) {
    const auto& r = run.result;
    expect_clean(r);
    EXPECT_NE(r.status, 99) << "the namespace could not be set up: " << r.err;
    EXPECT_NE(r.status, row.ok_status) << describe(r);
    EXPECT_NE(r.status, 0) << describe(r);
    ASSERT_FALSE(r.err.empty()) << "no message on standard error; " << describe(r);
    EXPECT_EQ(r.err.back(), '\n') << describe(r);
}

TEST_P(Streams, Behaves) {
    const Row& row = *GetParam().row;
    const Case kase = GetParam().kase;
    std::string error;
    switch (kase) {
        case Case::Normal: {
            const Outcome run = run_row(row, kase, true, false, &error);
            ASSERT_EQ(error, "");
            expect_success(row, run);
            if (row.writes == Writes::Stdout) {
                EXPECT_FALSE(run.result.out.empty()) << describe(run.result);
            } else {
                EXPECT_EQ(run.result.out, "");
            }
            break;
        }
        case Case::StdoutFull:
        case Case::StdoutClosed: {
            const Outcome run = run_row(row, kase, true, false, &error);
            ASSERT_EQ(error, "");
            if (row.writes == Writes::Stdout)
                expect_failure(row, run);
            else
                expect_success(row, run);
            break;
        }
        case Case::FullFilesystem: {
            // The same run on the roomy directory succeeds and leaves its files.
            const Outcome control = run_row(row, Case::Normal, false, false, &error);
            ASSERT_EQ(error, "");
            expect_clean(control.result);
            ASSERT_EQ(control.result.status, row.ok_status) << describe(control.result);
            ASSERT_FALSE(control.outputs.empty()) << "no output file";
            expect_failure(row, run_row(row, kase, false, true, &error));
            break;
        }
        case Case::StdinClosed: {
            const Outcome run = run_row(row, kase, true, false, &error);
            ASSERT_EQ(error, "");
            if (row.silent_read_error_status) {
                expect_clean(run.result);
                EXPECT_EQ(run.result.status, row.silent_read_error_status) << describe(run.result);
                EXPECT_EQ(run.result.err, "");
            } else {
                expect_failure(row, run);
            }
            break;
        }
    }
}

std::vector<Param> params() {
    std::vector<Param> all;
    for (const Row& row : rows()) {
        for (Case k : {Case::Normal, Case::StdoutFull, Case::StdoutClosed}) all.push_back({&row, k});
        if (row.named_files) all.push_back({&row, Case::FullFilesystem});
        if (row.reads_stdin) all.push_back({&row, Case::StdinClosed});
    }
    return all;
}

std::string param_name(const ::testing::TestParamInfo<Param>& info) {
    std::string name = info.param.row->name + "_" + case_name(info.param.kase);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Programs, Streams, ::testing::ValuesIn(params()), param_name);

// The table has one row for each program the build registers (PM_PROGRAMS:
// every add_tool, comma-separated).
TEST(StreamsTable, OneRowPerProgram) {
    std::set<std::string> programs, in_table;
    const std::string_view list = PM_PROGRAMS;
    for (size_t at = 0; at < list.size();) {
        const size_t end = std::min(list.find(',', at), list.size());
        programs.insert(std::string(list.substr(at, end - at)));
        at = end + 1;
    }
    ASSERT_FALSE(programs.empty());
    for (const Row& row : rows()) EXPECT_TRUE(in_table.insert(row.name).second) << row.name << " twice";
    EXPECT_EQ(in_table, programs);
}

}  // namespace
