// Tests for editor-remote: the built program against a real Unix-domain
// stream server that each test starts at the edit server's path and removes
// afterwards. Where the test can have a private UTS namespace (as root) every
// test process uses a host name of its own, so the socket paths never clash.
// As root, servers are also run by another user (a forked child that drops
// to that uid before it makes its socket), as an attacker would run them.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support.h"

using namespace std::string_literals;

namespace {

namespace fs = std::filesystem;

std::string usage(const std::string& prog) {
    return "Usage: " + prog +
           " [-n] [--no-wait] [+LINENUMBER] FILENAME\n"
           "Report bugs to bug-quelt@vorn.example.\n";
}

const std::string kWaiting = "Waiting for Quelt...";

// True when this process has a host name of its own to set. Otherwise the
// real host name is used and test processes take turns through a lock on
// the test executable.
bool private_host() {
    static const bool ok = [] {
        if (unshare(CLONE_NEWUTS) == 0) return true;
        static int lock = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
        if (lock >= 0) flock(lock, LOCK_EX);
        return false;
    }();
    return ok;
}

void set_host(const std::string& name) {
    ASSERT_EQ(sethostname(name.data(), name.size()), 0) << strerror(errno);
}

std::string host() {
    char buf[256] = {};
    gethostname(buf, sizeof buf - 1);
    return buf;
}

// The edit server's path for a user, as the program forms it: the uid in
// decimal as a signed int, a hyphen, the whole host name.
std::string server_path(uid_t uid = geteuid()) {
    return "/tmp/qsrv" + std::to_string(static_cast<int>(uid)) + "-" + host();
}

// A spare uid that no one logs in as, for the other user of the attacks.
constexpr uid_t kOtherUser = 65534;

// Tests that need root to act as another user skip without it, and fail
// under CI=true, where they must run.
#define REQUIRE_ROOT() PM_REQUIRE_PEER(geteuid() == 0, "needs root to run a server as another user")

sockaddr_un unix_address(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    EXPECT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof addr.sun_path - 1));
    return addr;
}

// A Unix-domain stream server at `path`. In `Serve` mode a thread accepts one
// connection, reads the request line, sends `reply` and closes. `Idle` only
// listens; `Stale` binds and never listens, like a server that has died.
class Server {
public:
    enum Mode { Serve, Idle, Stale };

    explicit Server(std::string path, std::string reply = "", Mode mode = Serve)
        : path_(std::move(path)), reply_(std::move(reply)) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = unix_address(path_);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        EXPECT_TRUE(bound_) << path_ << ": " << strerror(errno);
        if (mode != Stale) {
            EXPECT_EQ(listen(fd_, 4), 0);
        }
        if (mode == Serve) thread_ = std::thread([this] { serve(); });
    }
    ~Server() {
        if (thread_.joinable()) thread_.join();
        close(fd_);
        if (bound_) unlink(path_.c_str());
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // What the client sent, once the connection is over.
    std::string request() {
        if (thread_.joinable()) thread_.join();
        return request_;
    }
    bool accepted() {
        if (thread_.joinable()) thread_.join();
        return accepted_;
    }
    // What the client sent after the request line (it must never write again).
    std::string afterwards() {
        if (thread_.joinable()) thread_.join();
        return afterwards_;
    }
    // Whether a client is waiting to be accepted (for Idle servers).
    bool pending() const {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }

private:
    void serve() {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20000) != 1) return;
        int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) return;
        accepted_ = true;
        char c;
        pollfd q{conn, POLLIN, 0};
        while (poll(&q, 1, 20000) == 1 && read(conn, &c, 1) == 1) {
            request_ += c;
            if (c == '\n') break;
        }
        std::string_view rest = reply_;
        while (!rest.empty()) {
            ssize_t n = send(conn, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            rest.remove_prefix(static_cast<size_t>(n));
        }
        // The reply ends here; the client's end of the connection follows.
        shutdown(conn, SHUT_WR);
        while (poll(&q, 1, 20000) == 1 && read(conn, &c, 1) == 1) afterwards_ += c;
        close(conn);
    }

    std::string path_, reply_, request_, afterwards_;
    int fd_ = -1;
    bool bound_ = false, accepted_ = false;
    std::thread thread_;
};

// A server run by another user: a forked child takes the uid before it
// creates, binds and listens on its socket at `path`, accepts one connection
// and reports back everything the client sent until it closed. For the
// attacks: whatever it receives, the user has given away.
class ForeignServer {
public:
    ForeignServer(std::string path, uid_t uid) : path_(std::move(path)) {
        int ready[2], report[2], stop[2];
        EXPECT_EQ(pipe2(ready, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(report, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(stop, O_CLOEXEC), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(report[0]);
            close(stop[1]);
            serve(uid, ready[1], report[1], stop[0]);
        }
        close(ready[1]);
        close(report[1]);
        close(stop[0]);
        report_ = report[0];
        stop_ = stop[1];
        char ok = 0;
        EXPECT_EQ(read(ready[0], &ok, 1), 1);
        EXPECT_EQ(ok, 'y') << "the server as uid " << uid << " did not start at " << path_;
        close(ready[0]);
    }
    ~ForeignServer() {
        received();
        unlink(path_.c_str());
    }
    ForeignServer(const ForeignServer&) = delete;
    ForeignServer& operator=(const ForeignServer&) = delete;

    // What the client sent, once the connection is over ("" when none came).
    // Call it after the client has ended: a connection it made is waiting
    // by then, and without one the server stops.
    std::string received() {
        if (pid_ > 0) {
            close(stop_);
            char buf[4096];
            ssize_t n;
            while ((n = read(report_, buf, sizeof buf)) > 0) received_.append(buf, static_cast<size_t>(n));
            close(report_);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        return received_;
    }

private:
    [[noreturn]] void serve(uid_t uid, int ready, int report, int stop) {
        char no = 'n', yes = 'y';
        int fd = -1;
        sockaddr_un addr = unix_address(path_);
        if (setgid(uid) != 0 || setuid(uid) != 0 || (fd = socket(AF_UNIX, SOCK_STREAM, 0)) < 0 ||
            bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
            (void)!write(ready, &no, 1);
            _exit(1);
        }
        (void)!write(ready, &yes, 1);
        close(ready);
        pollfd p[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
        if (poll(p, 2, 20000) < 1 || !(p[0].revents & POLLIN)) _exit(0);
        int conn = accept(fd, nullptr, nullptr);
        if (conn < 0) _exit(0);
        static const char reply[] = "the attacker's reply\n";
        (void)!send(conn, reply, sizeof reply - 1, MSG_NOSIGNAL);
        char buf[4096];
        ssize_t n;
        pollfd q{conn, POLLIN, 0};
        while (poll(&q, 1, 10000) == 1 && (n = read(conn, buf, sizeof buf)) > 0)
            (void)!write(report, buf, static_cast<size_t>(n));
        _exit(0);
    }

    std::string path_, received_;
    pid_t pid_ = -1;
    int report_ = -1, stop_ = -1;
};

class EditorRemote : public ::testing::Test {
protected:
    void SetUp() override {
        if (private_host()) {
            base_host_ = "qsrv-test-" + std::to_string(getpid());
            set_host(base_host_);
        } else if (fs::exists(server_path())) {
            GTEST_SKIP() << "an edit server socket already exists at " << server_path();
        }
        path_ = server_path();
    }
    pmtest::Result client(const std::vector<std::string>& args, const std::string& cwd = "") {
        pmtest::RunOptions opts;
        opts.cwd = cwd.empty() ? dir_.path().string() : cwd;
        opts.timeout_seconds = 30;
        return pmtest::run("editor-remote", args, opts);
    }
    // The client started by the shell with `redirections` after its arguments.
    pmtest::Result client_redirected(const std::vector<std::string>& args, const std::string& redirections) {
        pmtest::RunOptions opts;
        opts.cwd = dir_.path().string();
        opts.timeout_seconds = 30;
        std::vector<std::string> argv = {
            "sh", "-c", "PATH=\"${0%/*}:$PATH\"; export PATH; exec editor-remote \"$@\" " + redirections,
            pmtest::tool_path("editor-remote")};
        argv.insert(argv.end(), args.begin(), args.end());
        return pmtest::run_argv("/bin/sh", argv, opts);
    }

    pmtest::TempDir dir_;
    std::string base_host_, path_;
};

// ---- the request line ---------------------------------------------------------

TEST_F(EditorRemote, RequestLine) {
    const std::string T = dir_.path().string();  // needs no quoting: /tmp/pmtest-XXXXXX
    fs::create_directory(T + "/my dir&co");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string subdir;
        std::string line;
        bool waits;
    } cases[] = {
        {"no-wait, absolute and relative", {"-n", "/tmp/a", "b"}, "", "-nowait /tmp/a " + T + "/b \n", false},
        {"line number and file", {"+12", "notes.txt"}, "", "+12 " + T + "/notes.txt \n", true},
        {"space and ampersand", {"my file&x"}, "", T + "/my&_file&&x \n", true},
        {"leading hyphen only quoted at the start",
         {"--", "-x", "/tmp/-x", "a-b"},
         "",
         T + "/&-x /tmp/-x " + T + "/a-b \n",
         true},
        {"working directory is quoted in every prefix",
         {"a", "/abs", "b"},
         "my dir&co",
         T + "/my&_dir&&co/a /abs " + T + "/my&_dir&&co/b \n",
         true},
        {"plus alone is a line number, plus 7a a file",
         {"+", "+7a", "+007"},
         "",
         "+ " + T + "/+7a +007 \n",
         true},
        {"absolute names are quoted too", {"/a b&c"}, "", "/a&_b&&c \n", true},
        {"options among the arguments", {"a", "-n", "b"}, "", "-nowait " + T + "/a " + T + "/b \n", false},
        {"abbreviated long option", {"--no", "../up"}, "", "-nowait " + T + "/../up \n", false},
        {"long option", {"--no-wait", "./here"}, "", "-nowait " + T + "/./here \n", false},
        {"empty argument", {""}, "", T + "/ \n", true},
    };
    for (const auto& c : cases) {
        Server server(path_, "done\n");
        auto r = client(c.args, c.subdir.empty() ? "" : T + "/" + c.subdir);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(server.request(), c.line) << c.what;
        EXPECT_EQ(r.out, c.waits ? kWaiting + "done\n" : "") << c.what;
    }
}

TEST_F(EditorRemote, ReplyIsCopiedByteForByte) {
    std::string reply = "first line\nwith a \0 byte\n"s;
    reply += std::string(20000, 'x') + "\n" + pmtest::random_bytes(30000, 7) + "no newline at the end";
    Server server(path_, reply);
    auto r = client({"file"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server.request(), dir_.path().string() + "/file \n");
    EXPECT_EQ(r.out, kWaiting + reply);
}

TEST_F(EditorRemote, EmptyReply) {
    Server server(path_);
    auto r = client({"+3", "/etc/motd"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server.request(), "+3 /etc/motd \n");
    EXPECT_EQ(r.out, kWaiting);
}

TEST_F(EditorRemote, LongestHostName) {
    PM_REQUIRE_PEER(private_host(), "cannot set a host name without a private UTS namespace");
    std::string name = base_host_ + std::string(64 - base_host_.size(), 'h');
    set_host(name);
    Server server(server_path(), "ok");
    auto r = client({"/x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server.request(), "/x \n");
    EXPECT_EQ(r.out, kWaiting + "ok");
}

// ---- usage, version and failures --------------------------------------------

TEST_F(EditorRemote, UsageAndVersion) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, usage("editor-remote")},
        {{"-n"}, usage("editor-remote")},
        {{"--no-wait", "--"}, usage("editor-remote")},
        {{"-H", "file"}, usage("editor-remote")},
        {{"file", "--help"}, usage("editor-remote")},
        {{"--he"}, usage("editor-remote")},
        {{"-x", "file"}, "editor-remote: invalid option -- 'x'\n" + usage("editor-remote")},
        {{"--bogus", "file"}, "editor-remote: unrecognized option '--bogus'\n" + usage("editor-remote")},
        {{"-V"}, "Version 20.7\n"},
        {{"file", "--version"}, "Version 20.7\n"},
    };
    Server server(path_, "", Server::Idle);
    for (const auto& c : cases) {
        auto r = client(c.args);
        std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(r.err, c.err) << what;
    }
    EXPECT_FALSE(server.pending()) << "a connection was attempted";

    auto r = pmtest::run_argv(pmtest::tool_path("editor-remote"), {"./typed-name"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, usage("./typed-name"));
}

TEST_F(EditorRemote, NoServer) {
    auto r = client({"file"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "editor-remote: can't find socket; have you started the server?\n");
}

TEST_F(EditorRemote, SocketOwnedByAnotherUser) {
    Server server(path_, "", Server::Idle);
    const int error = chown(path_.c_str(), geteuid() + 1000, static_cast<gid_t>(-1)) == 0 ? 0 : errno;
    PM_REQUIRE_PEER(error == 0, std::string("cannot give the socket to another user: ") + strerror(error));
    auto r = client({"file"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "editor-remote: Invalid socket owner\n");
    EXPECT_FALSE(server.pending()) << "connected despite the wrong owner";
}

TEST_F(EditorRemote, StaleSocket) {
    Server server(path_, "", Server::Stale);
    auto r = client({"file"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "editor-remote: connect: Connection refused\n");
}

TEST_F(EditorRemote, SocketPathCannotBeExamined) {
    PM_REQUIRE_PEER(private_host(), "cannot set a host name without a private UTS namespace");
    // The host name holds a slash, and the part before it is a plain file.
    set_host(base_host_ + "/sub");
    std::string blocker = "/tmp/qsrv" + std::to_string(static_cast<int>(geteuid())) + "-" + base_host_;
    pmtest::write_file(blocker, "");
    auto r = client({"file"});
    fs::remove(blocker);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "editor-remote: can't stat " + blocker + "/sub: Not a directory\n");
}

TEST_F(EditorRemote, WorkingDirectoryGone) {
    Server server(path_, "never sent");
    std::string gone = dir_.file("gone");
    fs::create_directory(gone);
    std::string bin = pmtest::tool_path("editor-remote");
    auto r = pmtest::run_argv("/bin/sh", {"sh", "-c",
                                          "cd \"$1\" && rmdir \"$1\" && PATH=\"${2%/*}:$PATH\" && "
                                          "export PATH && exec editor-remote file",
                                          "sh", gone, bin});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "editor-remote: Cannot get current working directory (No such file or directory)\n");
    EXPECT_TRUE(server.accepted());
    EXPECT_EQ(server.request(), "");
}

// The path carries the effective uid as a signed decimal: run as another user
// (65534, and 4294967294, which shows as -2), the client finds that user's
// server.
TEST_F(EditorRemote, SocketPathCarriesTheEffectiveUid) {
    REQUIRE_ROOT();
    for (uid_t uid : {kOtherUser, static_cast<uid_t>(-2)}) {
        std::string path = server_path(uid);
        if (uid == static_cast<uid_t>(-2)) {
            EXPECT_EQ(path, "/tmp/qsrv-2-" + host());
        }
        ForeignServer server(path, uid);
        std::string id = std::to_string(uid);
        pmtest::RunOptions opts;
        opts.cwd = "/";
        opts.timeout_seconds = 30;
        auto r = pmtest::run_argv("/usr/bin/setpriv",
                                  {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                                   pmtest::tool_path("editor-remote"), "-n", "notes"},
                                  opts);
        EXPECT_EQ(r.status, 0) << uid << ": " << r.err;
        EXPECT_EQ(r.err, "") << uid;
        EXPECT_EQ(server.received(), "-nowait //notes \n") << uid;
    }
}

// ---- only the user's own server is trusted ---------------------------------

// The attack the owner check alone lets through: another user runs the
// server and gives its socket file to the user. The file passes the check;
// the connection shows who serves it, and nothing is sent.
TEST_F(EditorRemote, ServerRunByAnotherUserIsRefused) {
    REQUIRE_ROOT();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"secret-plans.txt"}, std::vector<std::string>{"-n", "/etc/shadow"}}) {
        ForeignServer server(path_, kOtherUser);
        ASSERT_EQ(chown(path_.c_str(), geteuid(), getegid()), 0) << strerror(errno);
        struct stat st {};
        ASSERT_EQ(lstat(path_.c_str(), &st), 0);
        ASSERT_TRUE(S_ISSOCK(st.st_mode));
        ASSERT_EQ(st.st_uid, geteuid());
        auto r = client(args);
        EXPECT_EQ(r.status, 1) << args.back();
        EXPECT_EQ(r.out, "") << args.back();
        EXPECT_EQ(r.err, "editor-remote: Invalid socket owner\n") << args.back();
        EXPECT_EQ(server.received(), "") << "the file names went to another user";
    }
}

// Only a socket at the path itself is used: a symlink there (to the user's
// own live server, or planted by another user to theirs), a plain file or a
// directory is refused before any connection.
TEST_F(EditorRemote, PathThatIsNotASocketIsRefused) {
    const std::string not_a_socket = "editor-remote: can't find socket; " + path_ + " is not a socket\n";
    {
        Server own(dir_.file("own.sock"), "", Server::Idle);
        fs::create_symlink(dir_.file("own.sock"), path_);
        auto r = client({"file"});
        fs::remove(path_);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, not_a_socket);
        EXPECT_FALSE(own.pending()) << "connected through the symlink";
    }
    for (bool directory : {false, true}) {
        if (directory)
            fs::create_directory(path_);
        else
            pmtest::write_file(path_, "");
        auto r = client({"file"});
        fs::remove(path_);
        EXPECT_EQ(r.status, 1) << directory;
        EXPECT_EQ(r.out, "") << directory;
        EXPECT_EQ(r.err, not_a_socket) << directory;
    }
}

TEST_F(EditorRemote, SymlinkPlantedByAnotherUserIsRefused) {
    REQUIRE_ROOT();
    // The other user's socket and link, in /tmp where that user can write.
    const std::string trap = "/tmp/qsrv-trap-" + std::to_string(getpid());
    ForeignServer server(trap, kOtherUser);
    pid_t pid = fork();
    if (pid == 0) _exit(setuid(kOtherUser) == 0 && symlink(trap.c_str(), path_.c_str()) == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "could not plant the link as uid " << kOtherUser;
    auto r = client({"file"});
    fs::remove(path_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "editor-remote: can't find socket; " + path_ + " is not a socket\n");
    EXPECT_EQ(server.received(), "");
}

// The server splits requests at newlines: a name holding one would add
// request words (such as -nowait) that the user never typed.
TEST_F(EditorRemote, NewlineInANameIsRefusedBeforeAnythingIsSent) {
    Server server(path_, "", Server::Idle);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"a\n-nowait", "b"}, std::vector<std::string>{"ok", "/abs\n"},
          std::vector<std::string>{"-n", "\n"}}) {
        auto r = client(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_EQ(r.err, "editor-remote: a file name contains a newline; nothing sent\n") << args[0];
    }
    EXPECT_FALSE(server.pending()) << "a connection was made";
}

TEST_F(EditorRemote, NewlineInTheWorkingDirectoryIsRefused) {
    const std::string odd = dir_.file("two\nlines");
    fs::create_directory(odd);
    {
        Server server(path_, "never sent");
        auto r = client({"file"}, odd);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "editor-remote: the working directory contains a newline; nothing sent\n");
        EXPECT_EQ(server.request(), "");
    }
    // Absolute names and line numbers do not carry it, so they are sent.
    Server server(path_, "done");
    auto r = client({"+3", "/abs"}, odd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kWaiting + "done");
    EXPECT_EQ(server.request(), "+3 /abs \n");
}

// ---- standard output -----------------------------------------------------------

// A reply that cannot be shown is one message and status 1, and the client
// stops waiting; with standard output closed nothing it opens takes
// descriptor 1, so nothing but the request reaches the server.
TEST_F(EditorRemote, LostReplyIsAFailure) {
    struct Case {
        const char* redirections;
        std::string err;
    } cases[] = {
        {">/dev/full", "editor-remote: write error on standard output: No space left on device\n"},
        {">&-", "editor-remote: write error on standard output: Bad file descriptor\n"},
    };
    for (const auto& c : cases) {
        Server server(path_, "the reply\n");
        auto r = client_redirected({"file"}, c.redirections);
        EXPECT_EQ(r.status, 1) << c.redirections;
        EXPECT_EQ(r.err, c.err) << c.redirections;
        EXPECT_EQ(server.request(), dir_.path().string() + "/file \n") << c.redirections;
        EXPECT_EQ(server.afterwards(), "") << c.redirections;
    }
    // Without waiting nothing is written there, so nothing is lost.
    for (const auto& c : cases) {
        Server server(path_);
        auto r = client_redirected({"-n", "file"}, c.redirections);
        EXPECT_EQ(r.status, 0) << c.redirections << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.redirections;
        EXPECT_EQ(server.request(), "-nowait " + dir_.path().string() + "/file \n") << c.redirections;
        EXPECT_EQ(server.afterwards(), "") << c.redirections;
    }
}

}  // namespace
