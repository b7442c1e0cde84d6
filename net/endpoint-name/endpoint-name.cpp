// Reports the address of one end of a socket inherited as an open descriptor:
// the remote end by default, the local end under the name endpoint-sockname or
// with -sock. Plain output is the bare values, one a line; -verbose adds labels
// and host names. A Unix-domain path is shown with its control characters
// escaped, so that every report is one line; an abstract socket's name is
// shown after an "@".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "numparse.h"
#include "stdstreams.h"
#include "toolhelp.h"

namespace {

constexpr const char* kUsage = "Usage: %s [ -verbose ] [ fd# ]\n";
constexpr std::string_view kLocalName = "endpoint-sockname";

enum class Mode { peer, sock };

const char* mode_word(Mode m) {
    return m == Mode::peer ? "peer" : "sock";
}

void print_banner() {
    std::fputs(
        "endpoint-name; of Conduva version 4.2, "
        "written and maintained by the Conduva developers.\n"
        "endpoint-name is free software: you may copy, change and hand it on\n"
        "under the terms of the licence that comes with the Conduva suite.\n"
        "It is distributed in the hope that it will be useful, but WITHOUT\n"
        "ANY WARRANTY; without even the implied warranty of MERCHANTABILITY\n"
        "or FITNESS FOR A PARTICULAR PURPOSE. See the licence for details.\n",
        stderr);
}

void print_dotted(const void* addr) {
    const auto* b = static_cast<const unsigned char*>(addr);
    std::printf("%d.%d.%d.%d\n", b[0], b[1], b[2], b[3]);
}

// Writes a socket name on one line: a newline as "\n", other control bytes
// (NUL included, which an abstract name may hold) as "\ooo" in octal, and the
// backslash itself as "\\" so that the escapes cannot be mistaken for it.
void print_escaped(std::string_view name) {
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n')
            std::fputs("\\n", stdout);
        else if (c == '\\')
            std::fputs("\\\\", stdout);
        else if (c < 0x20 || c == 0x7f)
            std::printf("\\%03o", c);
        else
            std::putchar(c);
    }
}

// The path follows the family field: up to the first NUL for a name in the
// file system; all of the returned bytes after a leading NUL for a name in
// the abstract namespace, shown as "@name"; nothing for an unnamed socket.
void report_unix(const sockaddr_storage& ss, socklen_t len, int verbose) {
    if (verbose) std::printf("Unix\nPort\n");
    constexpr size_t path_offset = offsetof(sockaddr_un, sun_path);
    std::string_view path;
    if (len > path_offset)
        path = std::string_view(reinterpret_cast<const char*>(&ss) + path_offset, len - path_offset);
    if (!path.empty() && path.front() == '\0') {
        std::putchar('@');
        print_escaped(path.substr(1));
    } else {
        print_escaped(path.substr(0, path.find('\0')));
    }
    std::putchar('\n');
}

void report_inet(const sockaddr_in& sin, int verbose) {
    if (verbose) std::printf("Internet\nPort\n");
    std::printf("%d\n", ntohs(sin.sin_port));
    if (verbose) std::printf("Host\n");
    print_dotted(&sin.sin_addr);
    if (!verbose) return;
    const hostent* h = gethostbyaddr(&sin.sin_addr, sizeof sin.sin_addr, AF_INET);
    if (h == nullptr) {
        std::puts(" (no name for host)");
        return;
    }
    if (h->h_addrtype == AF_INET && h->h_length == static_cast<int>(sizeof sin.sin_addr)) {
        for (char** a = h->h_addr_list; a != nullptr && *a != nullptr; ++a)
            if (std::memcmp(*a, &sin.sin_addr, sizeof sin.sin_addr) != 0) print_dotted(*a);
    }
    std::puts(h->h_name != nullptr ? h->h_name : "");
    for (char** a = h->h_aliases; a != nullptr && *a != nullptr; ++a) std::puts(*a);
}

void report_inet6(const sockaddr_in6& sin6, int verbose) {
    if (verbose) std::printf("Internet6\nPort\n");
    std::printf("%d\n", ntohs(sin6.sin6_port));
    if (verbose) std::printf("Host\n");
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET6, &sin6.sin6_addr, text, sizeof text) == nullptr) text[0] = '\0';
    std::puts(text);
    if (!verbose) return;
    char host[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&sin6), sizeof sin6, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0)
        std::puts(" (no name for host)");
    else
        std::puts(host);
}

// Whether descriptor fd (0, 1 or 2) is closed, asked before /dev/null is put
// in its place: a query on it then fails as on any closed descriptor.
bool closed_at_start(int fd) {
    return fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

}  // namespace

int main(int argc, char** argv) {
    const bool closed[3] = {closed_at_start(0), closed_at_start(1), closed_at_start(2)};
    stdstreams::hold_standard_descriptors();
    const char* prog = "endpoint-name";
    if (argc > 0 && argv[0] != nullptr) {
        const char* slash = std::strrchr(argv[0], '/');
        prog = slash != nullptr ? slash + 1 : argv[0];
    }
    // A lost report is a failure: a message and status 1.
    stdstreams::check_output_at_exit(prog, 1);
    answer_help(argc, argv);
    Mode mode = prog == kLocalName ? Mode::sock : Mode::peer;
    int verbose = 0;

    int i = 1;
    for (; i < argc; ++i) {
        const size_t n = std::strlen(argv[i]);
        if (std::strncmp(argv[i], "-verbose", n) == 0)
            ++verbose;
        else if (std::strncmp(argv[i], "-sock", n) == 0)
            mode = Mode::sock;
        else if (std::strncmp(argv[i], "-peer", n) == 0)
            mode = Mode::peer;
        else
            break;
    }
    long fd_arg = 0;
    if (i < argc) fd_arg = pm_leading_int<long>(argv[i++]);
    // A number beyond the descriptor range names no descriptor; the query then fails as for any bad one.
    const int fd = fd_arg >= INT_MIN && fd_arg <= INT_MAX ? static_cast<int>(fd_arg) : -1;
    if (i < argc) {
        std::fputs("Too many arguments\n", stderr);
        std::fprintf(stderr, kUsage, prog);
        return 1;
    }
    if (verbose >= 2) print_banner();

    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    auto* sa = reinterpret_cast<sockaddr*>(&ss);
    int rc = -1;
    if (fd >= 0 && fd <= 2 && closed[fd])
        errno = EBADF;
    else
        rc = mode == Mode::peer ? getpeername(fd, sa, &len) : getsockname(fd, sa, &len);
    if (rc != 0) {
        const int err = errno;
        std::fprintf(stderr, "%s: get%sname failed on descriptor %ld: %s\n", prog, mode_word(mode), fd_arg,
                     std::strerror(err));
        return 1;
    }
    if (len > sizeof ss) len = sizeof ss;  // the system reports the full size of a truncated address

    switch (ss.ss_family) {
        case AF_UNIX: report_unix(ss, len, verbose); break;
        case AF_INET: report_inet(*reinterpret_cast<const sockaddr_in*>(&ss), verbose); break;
        case AF_INET6: report_inet6(*reinterpret_cast<const sockaddr_in6*>(&ss), verbose); break;
        default:
            std::fprintf(stderr, "%s: unknown address family (%d) returned by get%sname\n", prog,
                         ss.ss_family, mode_word(mode));
            return 1;
    }
    return 0;
}
