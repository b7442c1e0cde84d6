// Runs endpoint-name on real sockets handed down as its descriptor: TCP over
// loopback (IPv4 and IPv6), Unix-domain sockets and pairs, non-sockets and a
// socket of a family it does not know.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace {

using pmtest::Result;
using pmtest::RunOptions;

// Owns one descriptor and closes it when it goes out of scope; -1 stands for none. Declaring the
// move operations removes the implicit copies, so two objects cannot end up closing the same
// number.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    // The source is left at -1, so its destructor closes nothing.
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    // Swapping hands the old descriptor to the source, which closes it when it dies. In
    // `c.listener = Fd(socket(...))` the member's initial -1 goes to the temporary, so nothing is
    // closed there.
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Gives the local port in host byte order; a caller that puts it back in an address needs htons.
// If getsockname fails, the failure is recorded, the zeroed address is read as IPv4 and the result
// is 0.
int port_of(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len), 0);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

// A loopback TCP connection: `server` is the accepted end, `client` the
// connecting one.
struct Connection {
    Fd listener, client, server;
    // Both are local ports of their own end. The tests query `server`, so the peer report must
    // show client_port and the local report server_port.
    int server_port = 0, client_port = 0;
};

// Builds both ends in one thread. The order matters: the listener must be bound before its port
// can be read, and listening before the client connects. A `client_addr` gives the client a source
// address of its own, which is then what the server sees as its peer.
Connection connect_v4(const char* client_addr = nullptr) {
    Connection c;
    c.listener = Fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the system picks a free one and parallel runs do not compete
    // for a fixed number.
    EXPECT_EQ(bind(c.listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(c.listener.get(), 4), 0);
    a.sin_port = htons(static_cast<uint16_t>(port_of(c.listener.get())));
    c.client = Fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (client_addr != nullptr) {
        // The port stays 0, so just the address is fixed and the system still chooses the client's
        // port.
        sockaddr_in b{};
        b.sin_family = AF_INET;
        inet_pton(AF_INET, client_addr, &b.sin_addr);
        EXPECT_EQ(bind(c.client.get(), reinterpret_cast<sockaddr*>(&b), sizeof b), 0) << client_addr;
    }
    // The system completes the handshake from the listen queue, so this blocking connect returns
    // although accept has not been called yet.
    EXPECT_EQ(connect(c.client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    c.server = Fd(accept4(c.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_GE(c.server.get(), 0);
    c.server_port = port_of(c.server.get());
    c.client_port = port_of(c.client.get());
    return c;
}

// IPv6 connection to a listener on `listen_addr`, from a client of `family`.
std::optional<Connection> connect_v6(const char* listen_addr, int client_family) {
    // Setup that the machine refuses gives nullopt instead of a test failure, so the caller can
    // skip on a machine without IPv6 or dual-stack sockets.
    Connection c;
    c.listener = Fd(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Clearing IPV6_V6ONLY lets a listener on "::" take IPv4 clients too. Should the option not
    // take effect, the IPv4 connect below fails and the caller gets nullopt.
    int off = 0;
    setsockopt(c.listener.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    inet_pton(AF_INET6, listen_addr, &a.sin6_addr);
    // The socket is checked here, after setsockopt, and the short-circuit order keeps bind from
    // running on -1.
    if (c.listener.get() < 0 || bind(c.listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(c.listener.get(), 4) != 0)
        return std::nullopt;
    const int port = port_of(c.listener.get());
    c.client = Fd(socket(client_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int rc;
    if (client_family == AF_INET6) {
        // The address is set again because the listener may be bound to the wildcard "::", while
        // the client is to connect to the loopback. The port has to be filled in as well: bind
        // does not write the chosen one back into `a`.
        inet_pton(AF_INET6, "::1", &a.sin6_addr);
        a.sin6_port = htons(static_cast<uint16_t>(port));
        rc = connect(c.client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in b{};
        b.sin_family = AF_INET;
        b.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        b.sin_port = htons(static_cast<uint16_t>(port));
        rc = connect(c.client.get(), reinterpret_cast<sockaddr*>(&b), sizeof b);
    }
    if (rc != 0) return std::nullopt;
    c.server = Fd(accept4(c.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    c.server_port = port_of(c.server.get());
    c.client_port = port_of(c.client.get());
    return c;
}

// Runs the program under the name argv0 with `fd` handed down as descriptor
// `as` (0 unless given).
Result run_on(int fd, const std::string& argv0, const std::vector<std::string>& args, int as = 0) {
    RunOptions opts;
    // Each pair is the number in the child first, then the descriptor of this process.
    opts.extra_fds = {{as, fd}};
    std::vector<std::string> argv{argv0};
    argv.insert(argv.end(), args.begin(), args.end());
    // The path to execute and argv[0] are passed separately, so a test can give the program any
    // name without making a link.
    return pmtest::run_argv(pmtest::tool_path("endpoint-name"), argv, opts);
}

std::string dotted(const void* p) {
    const auto* b = static_cast<const unsigned char*>(p);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

// What the verbose report adds after an IPv4 address, from the resolver this
// machine has.
std::string names_v4(const char* addr) {
    // Follows the order of report_inet: the host's other addresses, its official name, then its
    // aliases. The lookup's result lives in storage that a later lookup may overwrite, so all of
    // it is copied into the string before returning.
    in_addr a{};
    inet_pton(AF_INET, addr, &a);
    const hostent* h = gethostbyaddr(&a, sizeof a, AF_INET);
    if (h == nullptr) return " (no name for host)\n";
    std::string s;
    for (char** p = h->h_addr_list; *p != nullptr; ++p)
        if (memcmp(*p, &a, sizeof a) != 0) s += dotted(*p) + "\n";
    s += std::string(h->h_name) + "\n";
    for (char** p = h->h_aliases; *p != nullptr; ++p) s += std::string(*p) + "\n";
    return s;
}

// The counterpart of names_v4 for report_inet6, which prints a single name and no aliases. It also
// serves IPv4-mapped addresses.
std::string names_v6(const char* addr) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    inet_pton(AF_INET6, addr, &a.sin6_addr);
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes the lookup fail when there is no name; without it the numeric address
    // would come back as if it were one.
    if (getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0, NI_NAMEREQD) !=
        0)
        return " (no name for host)\n";
    return std::string(host) + "\n";
}

// The report without -verbose: the port on the first line, the address on the second.
std::string plain_v4(int port, const char* addr = "127.0.0.1") {
    return std::to_string(port) + "\n" + addr + "\n";
}

TEST(EndpointName, ModeFromNameAndOptions) {
    const Connection c = connect_v4();
    const std::string peer = plain_v4(c.client_port), local = plain_v4(c.server_port);
    struct Case {
        std::string argv0;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"endpoint-name", {}, peer},
        {"endpoint-sockname", {}, local},
        {"endpoint-sockname", {"-peer"}, peer},
        {"endpoint-sockname", {"-p"}, peer},
        {"endpoint-name", {"-sock"}, local},
        {"endpoint-name", {"-s"}, local},
        {"endpoint-name", {"-s", "-p"}, peer},
        {"endpoint-name", {"-pe", "-so"}, local},
        {"/usr/local/bin/endpoint-sockname", {}, local},
        {"./endpoint-sockname", {"-peer"}, peer},
        {"my-endpoint-sockname", {}, peer},
        {"endpoint-sockname-old", {}, peer},
        {"endpoint-name", {"-sockx"}, peer},  // no option: a descriptor argument without digits, so 0
        {"endpoint-name", {"abc"}, peer},
        {"endpoint-name", {"0"}, peer},
        {"endpoint-name", {"-s", "0"}, local},
    };
    for (const auto& k : cases) {
        const Result r = run_on(c.server.get(), k.argv0, k.args);
        std::string what = k.argv0;
        for (const auto& a : k.args) what += " " + a;
        EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
        EXPECT_EQ(r.out, k.out) << what;
        EXPECT_EQ(r.err, "") << what;
    }
}

TEST(EndpointName, DescriptorArgument) {
    const Connection c = connect_v4();
    const std::string peer = plain_v4(c.client_port);
    // The socket sits at 3, so falling back to the default 0 would not give this report. The
    // number is read from the front of the text: "3x" stops at the x, and a leading blank, plus
    // sign or zero is accepted.
    for (const std::string arg : {"3", "3x", " +3", "03"}) {
        const Result r = run_on(c.server.get(), "endpoint-name", {arg}, 3);
        EXPECT_EQ(r.status, 0) << arg << "\n" << r.err;
        EXPECT_EQ(r.out, peer) << arg;
    }
    // Through an installed-style link: the name of the link selects the mode.
    pmtest::TempDir dir;
    const std::string link = dir.file("endpoint-sockname");
    std::filesystem::create_symlink(pmtest::tool_path("endpoint-name"), link);
    RunOptions opts;
    opts.extra_fds = {{5, c.server.get()}};
    // Here the link itself is executed and also named in argv[0], and the socket is at 5 in the
    // child. The local port is expected because the link's name ends in endpoint-sockname.
    const Result r = pmtest::run_argv(link, {link, "5"}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain_v4(c.server_port));
}

TEST(EndpointName, VerboseInternet) {
    const Connection c = connect_v4();
    const std::string names = names_v4("127.0.0.1");
    const std::string peer =
        "Internet\nPort\n" + std::to_string(c.client_port) + "\nHost\n127.0.0.1\n" + names;
    const std::string local =
        "Internet\nPort\n" + std::to_string(c.server_port) + "\nHost\n127.0.0.1\n" + names;
    // "-" and "" count as -verbose: the program compares as many characters as the argument has,
    // one or none, and tests -verbose before the other options.
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-verbose"}, peer}, {{"-v"}, peer},        {{"-verb"}, peer},     {{"-"}, peer},
        {{""}, peer},         {{"-v", "-s"}, local}, {{"-s", "-v"}, local}, {{"-v", "-s", "0"}, local},
    };
    for (const auto& k : cases) {
        const Result r = run_on(c.server.get(), "endpoint-name", k.args);
        EXPECT_EQ(r.status, 0) << k.args[0];
        EXPECT_EQ(r.out, k.out) << k.args[0];
        EXPECT_EQ(r.err, "") << k.args[0];  // one -verbose prints no banner
    }
}

TEST(EndpointName, VerboseHostWithoutName) {
    in_addr a{};
    inet_pton(AF_INET, "127.0.0.9", &a);
    // The expected text holds just where this address has no name, so the resolver is asked first
    // and the test skipped if it finds one.
    if (gethostbyaddr(&a, sizeof a, AF_INET) != nullptr)
        GTEST_SKIP() << "127.0.0.9 has a name on this machine";
    const Connection c = connect_v4("127.0.0.9");
    const Result r = run_on(c.server.get(), "endpoint-name", {"-v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Internet\nPort\n" + std::to_string(c.client_port) +
                         "\nHost\n127.0.0.9\n (no name for host)\n");
    // Without -verbose no lookup is made, so the missing name leaves no trace in the output.
    const Result plain = run_on(c.server.get(), "endpoint-name", {});
    EXPECT_EQ(plain.out, plain_v4(c.client_port, "127.0.0.9"));
}

// The second -verbose brings the banner, which goes to standard error and leaves the report on
// standard output intact. Its text is fixed, so it starts with endpoint-name even when the program
// runs as endpoint-sockname.
TEST(EndpointName, Banner) {
    const Connection c = connect_v4();
    for (const std::string argv0 : {"endpoint-name", "/opt/bin/endpoint-sockname"}) {
        const Result r = run_on(c.server.get(), argv0, {"-v", "-v"});
        EXPECT_EQ(r.status, 0);
        // rfind with position 0 looks at the start of the string alone, which makes this a prefix
        // test.
        EXPECT_EQ(r.err.rfind("endpoint-name; of Conduva version 4.2, ", 0), 0u) << r.err;
        const auto lines = std::count(r.err.begin(), r.err.end(), '\n');
        EXPECT_EQ(lines, 6) << r.err;
        const auto second = r.err.substr(r.err.find('\n') + 1);
        EXPECT_EQ(second.rfind("endpoint-name", 0), 0u) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
        EXPECT_NE(r.out.find("Internet\nPort\n"), std::string::npos);
    }
}

// The first argument that is no option ends the options and is taken as the descriptor; whatever
// follows it is too many. With "-v" "0" "-v" the last one is therefore not read as an option, and
// a trailing empty string counts as well. The check comes before the socket query, so standard
// output stays empty.
TEST(EndpointName, TooManyArguments) {
    const Connection c = connect_v4();
    struct Case {
        std::string argv0;
        std::vector<std::string> args;
        std::string prog;
    } cases[] = {
        {"endpoint-name", {"0", "1"}, "endpoint-name"},
        {"endpoint-name", {"-v", "0", "-v"}, "endpoint-name"},
        {"endpoint-name", {"abc", "-s"}, "endpoint-name"},
        {"/usr/sbin/endpoint-sockname", {"0", ""}, "endpoint-sockname"},
    };
    for (const auto& k : cases) {
        const Result r = run_on(c.server.get(), k.argv0, k.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Too many arguments\nUsage: " + k.prog + " [ -verbose ] [ fd# ]\n");
    }
}

TEST(EndpointName, QueryFailures) {
    pmtest::TempDir dir;
    const std::string file = dir.write("plain", "not a socket\n");
    const Fd regular(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    // A TCP socket that was never connected has no remote end, so getpeername fails with ENOTCONN
    // and not with the non-socket error.
    const Fd unconnected(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const std::string notsock = "Socket operation on non-socket\n";

    // Standard input a pipe (the default for a run).
    Result r = pmtest::run("endpoint-name", {}, "data");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "endpoint-name: getpeername failed on descriptor 0: " + notsock);

    // The message names the program by the last component of argv[0] and the call by the mode that
    // this name selects.
    r = pmtest::run_argv(pmtest::tool_path("endpoint-name"), {"/bin/endpoint-sockname"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "endpoint-sockname: getsockname failed on descriptor 0: " + notsock);

    r = run_on(regular.get(), "endpoint-name", {"-v", "4"}, 4);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "endpoint-name: getpeername failed on descriptor 4: " + notsock);

    r = run_on(unconnected.get(), "endpoint-name", {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "endpoint-name: getpeername failed on descriptor 0: Transport endpoint is not connected\n");

    // 99999999999 does not fit an int, so the program queries -1 in its place and gets the same
    // error as for a closed descriptor. The message still prints the number as given, because it
    // is formatted from the long value. "-1" is a prefix of no option and so reaches the
    // descriptor parser.
    for (const std::string arg : {"77", "-1", "99999999999"}) {
        r = run_on(regular.get(), "endpoint-name", {"-s", arg});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "endpoint-name: getsockname failed on descriptor " + std::to_string(std::stol(arg)) +
                             ": Bad file descriptor\n");
    }
}

TEST(EndpointName, UnixDomain) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    const Fd a(sv[0]), b(sv[1]);
    Result r = run_on(a.get(), "endpoint-name", {});
    EXPECT_EQ(r.status, 0);
    // Neither end of a socketpair has a name: the returned length covers the family field alone,
    // the path is empty and just the newline is printed.
    EXPECT_EQ(r.out, "\n");
    r = run_on(a.get(), "endpoint-sockname", {"-v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Unix\nPort\n\n");

    // A named socket: the accepted end's local name and the client's peer name are the path.
    pmtest::TempDir dir;
    const std::string path = dir.file("sock");
    const Fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Strictly less, so that at least one byte of the zeroed array remains after the path as its
    // terminating NUL. The bind below passes the whole structure and relies on that NUL to end the
    // name.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    path.copy(addr.sun_path, path.size());
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener.get(), 1), 0);
    const Fd client(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const Fd server(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // The accepted end carries the listener's address, so the client sees the listener's path as
    // its peer and the server reports the same path as its own name.
    r = run_on(client.get(), "endpoint-name", {"-v"});
    EXPECT_EQ(r.out, "Unix\nPort\n" + path + "\n");
    r = run_on(server.get(), "endpoint-sockname", {});
    EXPECT_EQ(r.out, path + "\n");
    r = run_on(server.get(), "endpoint-name", {});  // the client is unnamed
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n");
}

// A listening Unix-domain socket bound to `addr_len` bytes of `addr`.
Fd bound_unix(const sockaddr_un& addr, socklen_t addr_len) {
    // This binds and does not listen; a caller that wants connections calls listen itself.
    // `addr_len` is part of the name: an abstract name runs to the end of that length, NULs
    // included, and a length covering the family alone asks the system to choose a name.
    Fd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(bind(s.get(), reinterpret_cast<const sockaddr*>(&addr), addr_len), 0) << std::strerror(errno);
    return s;
}

// Copies the bytes as they are, so a leading or embedded NUL survives. The structure does not
// record how long the name is; the caller must work out the length for bind. A path that is too
// long is recorded as a failure and cut, leaving the last byte zero.
sockaddr_un unix_addr(std::string_view path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    EXPECT_LT(path.size(), sizeof addr.sun_path);
    path.copy(addr.sun_path, std::min(path.size(), sizeof addr.sun_path - 1));
    return addr;
}

// Names are shown on one line whatever bytes they hold: a newline as \n,
// other control bytes in octal, a backslash doubled; a name in the abstract
// namespace after an "@".
TEST(EndpointName, UnixNamesShownOnOneLine) {
    pmtest::TempDir dir;
    // Abstract names are shared by the processes of a network namespace and do not live in the
    // temporary directory, so the process id keeps simultaneous runs apart.
    const std::string tag = "pm-" + std::to_string(getpid());
    // Worked values: a tab is \011, 0x1f is \037 and 0x7f is \177, while bytes from 0x80 up pass
    // through unchanged, so UTF-8 stays readable. The abstract name with a NUL inside is built
    // with an explicit length of 4, since the string would otherwise end at that NUL.
    struct Case {
        const char* what;
        std::string path;  // a leading NUL: the abstract namespace
        std::string shown;
    } cases[] = {
        {"newline", dir.file("a\nb"), dir.file("a\\nb")},
        {"control bytes", dir.file("t\tx\x01\x1f\x7f!"), dir.file("t\\011x\\001\\037\\177!")},
        {"backslash and high bytes", dir.file("back\\slash-\xc3\xa9"), dir.file("back\\\\slash-\xc3\xa9")},
        {"abstract", std::string(1, '\0') + tag + "-abstract", "@" + tag + "-abstract"},
        {"abstract with NUL and newline", std::string(1, '\0') + tag + std::string("\0x\ny", 4),
         "@" + tag + "\\000x\\ny"},
        {"empty abstract name", std::string(1, '\0'), "@"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const sockaddr_un addr = unix_addr(k.path);
        // Counts exactly the bytes of the name, with no trailing NUL. For an abstract name an
        // extra byte would become part of it and show up as \000; the empty one is a length of the
        // family field plus a single NUL.
        const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + k.path.size());
        const Fd s = bound_unix(addr, len);
        Result r = run_on(s.get(), "endpoint-sockname", {});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, k.shown + "\n");
        r = run_on(s.get(), "endpoint-name", {"-sock", "-v"});
        EXPECT_EQ(r.out, "Unix\nPort\n" + k.shown + "\n");
        EXPECT_EQ(r.err, "");
    }

    // A name the system chose (autobind): five hexadecimal digits in the
    // abstract namespace, and the connected client sees it as its peer.
    const sockaddr_un any = unix_addr("");
    // Passing the size of the family field alone is what requests the autobind.
    const Fd server = bound_unix(any, sizeof any.sun_family);
    ASSERT_EQ(listen(server.get(), 1), 0);
    sockaddr_un got{};
    // The call replaces this with the real length, which connect must then be given: with the full
    // structure size the trailing zeros would belong to the name and match no socket.
    socklen_t got_len = sizeof got;
    ASSERT_EQ(getsockname(server.get(), reinterpret_cast<sockaddr*>(&got), &got_len), 0);
    const Fd client(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(connect(client.get(), reinterpret_cast<sockaddr*>(&got), got_len), 0);
    const Result r = run_on(client.get(), "endpoint-name", {});
    EXPECT_EQ(r.status, 0);
    // Seven characters are the "@", five digits and the newline. It is an ASSERT because the
    // checks below index into the string.
    ASSERT_EQ(r.out.size(), 7u) << r.out;
    EXPECT_EQ(r.out.front(), '@');
    EXPECT_EQ(r.out.substr(1, 5).find_first_not_of("0123456789abcdef"), std::string::npos) << r.out;
    // Skips the leading NUL of the abstract name, which the program shows as "@".
    EXPECT_EQ(r.out, "@" + std::string(got.sun_path + 1, 5) + "\n");
}

TEST(EndpointName, Internet6) {
    auto c = connect_v6("::1", AF_INET6);
    if (!c) GTEST_SKIP() << "no IPv6 loopback on this machine";
    // The expected name comes from the same resolver call that the program makes, so the test does
    // not depend on what this machine calls ::1.
    const std::string names = names_v6("::1");
    Result r = run_on(c->server.get(), "endpoint-name", {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::to_string(c->client_port) + "\n::1\n");
    r = run_on(c->server.get(), "endpoint-name", {"-v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Internet6\nPort\n" + std::to_string(c->client_port) + "\nHost\n::1\n" + names);
    r = run_on(c->server.get(), "endpoint-sockname", {"-verbose"});
    EXPECT_EQ(r.out, "Internet6\nPort\n" + std::to_string(c->server_port) + "\nHost\n::1\n" + names);
    EXPECT_EQ(r.err, "");
}

TEST(EndpointName, Internet6SocketWithIpv4Client) {
    auto c = connect_v6("::", AF_INET);
    if (!c) GTEST_SKIP() << "no dual-stack sockets on this machine";
    // The accepted socket is of family AF_INET6 whatever the client used, so the program takes its
    // IPv6 report and prints the client's address in the mapped form.
    const std::string mapped = "::ffff:127.0.0.1";
    Result r = run_on(c->server.get(), "endpoint-name", {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::to_string(c->client_port) + "\n" + mapped + "\n");
    r = run_on(c->server.get(), "endpoint-name", {"-v"});
    EXPECT_EQ(r.out, "Internet6\nPort\n" + std::to_string(c->client_port) + "\nHost\n" + mapped + "\n" +
                         names_v6(mapped.c_str()));
}

// A netlink socket has a local address that getsockname returns without error, so the run gets
// past the query and ends in the default branch of the family switch. The labels of -v are printed
// by the per-family reports, hence the empty output.
TEST(EndpointName, UnknownFamily) {
    const Fd nl(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (nl.get() < 0) GTEST_SKIP() << "no netlink sockets on this machine";
    sockaddr_nl a{};
    a.nl_family = AF_NETLINK;
    ASSERT_EQ(bind(nl.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    for (const std::string argv0 : {"endpoint-name", "endpoint-sockname"}) {
        const Result r = run_on(nl.get(), argv0, {"-v", "-s"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // 16 is the value of AF_NETLINK on Linux.
        EXPECT_EQ(r.err, argv0 + ": unknown address family (16) returned by getsockname\n");
    }
}

// A report that cannot be written is a failure: on a full device, and with
// standard output closed (where the held descriptor refuses the write).
TEST(EndpointName, LostReportIsAFailure) {
    const Connection c = connect_v4();
    // /dev/full can be opened, but each write to it fails with ENOSPC. The short report waits in
    // the stdio buffer, so the error appears when the exit handler flushes, and the handler
    // replaces main's status 0 with 1.
    const Fd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_GE(full.get(), 0) << "no /dev/full on this machine";
    RunOptions opts;
    opts.extra_fds = {{0, c.server.get()}, {1, full.get()}};
    Result r = pmtest::run_argv(pmtest::tool_path("endpoint-name"), {"endpoint-name"}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "endpoint-name: write error on standard output: No space left on device\n");

    // Closed, through a shell; the name in the message is the last path component.
    opts.extra_fds = {{3, c.server.get()}};
    for (const std::string args : {"", " -v -v"}) {
        // exec puts the program in the shell's place, so status and messages are its own; "$0" is
        // the path given after the script. The space in "3 >&-" matters: "3>&-" would close
        // descriptor 3, while this passes 3 as an argument and closes standard output.
        r = pmtest::run_argv(
            "/bin/sh", {"sh", "-c", "exec \"$0\"" + args + " 3 >&-", pmtest::tool_path("endpoint-name")},
            opts);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.ends_with("endpoint-name: write error on standard output: Bad file descriptor\n"))
            << r.err;
        // One line for the write error alone; with two -v the six banner lines come before it,
        // which makes 7.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), args.empty() ? 1 : 7) << r.err;
    }
}

// A standard descriptor that the program was started without is reported as
// closed, not as the /dev/null that holds its place.
TEST(EndpointName, ClosedStandardDescriptorQueried) {
    const Connection c = connect_v4();
    RunOptions opts;
    opts.extra_fds = {{3, c.server.get()}};
    const std::string failed = "failed on descriptor ";
    // In the first two cases the queried descriptor is the closed one. Were the query made on the
    // /dev/null in its place, the message would be about a non-socket instead. The third closes
    // standard input but queries 3, which shows that a closed descriptor nobody asked about does
    // no harm.
    struct Case {
        std::string script;
        int status;
        std::string out, err;
    } cases[] = {
        {"exec \"$0\" <&-", 1, "", "endpoint-name: getpeername " + failed + "0: Bad file descriptor\n"},
        {"exec \"$0\" -s 1 >&-", 1, "", "endpoint-name: getsockname " + failed + "1: Bad file descriptor\n"},
        {"exec \"$0\" 3 <&-", 0, plain_v4(c.client_port), ""},
    };
    for (const auto& k : cases) {
        const Result r =
            pmtest::run_argv("/bin/sh", {"sh", "-c", k.script, pmtest::tool_path("endpoint-name")}, opts);
        EXPECT_EQ(r.status, k.status) << k.script;
        EXPECT_EQ(r.out, k.out) << k.script;
        EXPECT_EQ(r.err, k.err) << k.script;
    }
}

}  // namespace
