// Tests for editor-remote: the built program against a real Unix-domain
// stream server that each test starts at the edit server's path and removes
// afterwards. Where the test can have a private UTS namespace (as root) every
// test process uses a host name of its own, so the socket paths never clash.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support.h"

using namespace std::string_literals;

namespace editor_remote {
std::optional<std::string> socket_path(int uid, std::string_view host);
}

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

std::string server_path() {
    return "/tmp/qsrv" + std::to_string(static_cast<int>(geteuid())) + "-" + host();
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
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        EXPECT_LT(path_.size(), sizeof addr.sun_path);
        std::memcpy(addr.sun_path, path_.data(), std::min(path_.size(), sizeof addr.sun_path - 1));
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
        close(conn);
    }

    std::string path_, reply_, request_;
    int fd_ = -1;
    bool bound_ = false, accepted_ = false;
    std::thread thread_;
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
    if (!private_host()) GTEST_SKIP() << "cannot set a host name without a private UTS namespace";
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
    if (chown(path_.c_str(), geteuid() + 1000, static_cast<gid_t>(-1)) != 0)
        GTEST_SKIP() << "cannot give the socket to another user: " << strerror(errno);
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
    if (!private_host()) GTEST_SKIP() << "cannot set a host name without a private UTS namespace";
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

// Host names longer than Linux allows cannot reach the program, so the path
// check is tested on its own.
TEST(EditorRemoteSocketPath, RefusedWhenTooLongForTheAddress) {
    EXPECT_EQ(editor_remote::socket_path(1000, "box.example.org"), "/tmp/qsrv1000-box.example.org");
    EXPECT_EQ(editor_remote::socket_path(-2, "h"), "/tmp/qsrv-2-h");
    // "/tmp/qsrv0-" is 11 bytes; the address holds 107 and the terminator.
    EXPECT_EQ(editor_remote::socket_path(0, std::string(96, 'h'))->size(), 107u);
    EXPECT_EQ(editor_remote::socket_path(0, std::string(97, 'h')), std::nullopt);
    EXPECT_EQ(editor_remote::socket_path(0, std::string(4096, 'h')), std::nullopt);
}

}  // namespace
