// editor-remote: hands files to a running Quelt editor. Connects to the
// editor's edit server on its Unix-domain socket in /tmp, sends one request
// line naming each file by its absolute path (line-number arguments among
// them), and unless told not to wait copies the server's reply to standard
// output until the server closes the connection.
//
// Only the user's own edit server is trusted with the file names: the path
// must be a socket (not a symlink) owned by the user, and the process that
// serves it must run as the user (checked on the connection itself, so a
// name swapped between the check and the connect cannot redirect it).
#include <getopt.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stdstreams.h"
#include "toolhelp.h"

namespace {

constexpr const char* kUsage =
    "Usage: %s [-n] [--no-wait] [+LINENUMBER] FILENAME\n"
    "Report bugs to bug-quelt@vorn.example.\n";
constexpr const char* kVersion = "20.7";
constexpr size_t kPieceSize = 8192;

// Quotes one piece of the request: space as "&_", "&" as "&&", and a leading
// "-" as "&-", so the server can split the line at spaces.
std::string quote(std::string_view s) {
    std::string out;
    out.reserve(2 * s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == ' ')
            out += "&_";
        else if (c == '&')
            out += "&&";
        else if (c == '-' && i == 0)
            out += "&-";
        else
            out += c;
    }
    return out;
}

// "+" followed by nothing but decimal digits (possibly none).
bool is_line_number(std::string_view arg) {
    if (arg.empty() || arg[0] != '+') return false;
    return arg.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

// A file name that gets the working directory in front of it.
bool is_relative(std::string_view arg) {
    return !is_line_number(arg) && (arg.empty() || arg[0] != '/');
}

std::string request_line(bool nowait, std::span<char* const> args, std::string_view cwd) {
    std::string line = nowait ? "-nowait " : "";
    for (std::string_view arg : args) {
        if (is_relative(arg)) line += quote(cwd) + "/";
        line += quote(arg);
        line += ' ';
    }
    return line + "\n";
}

// The edit server's socket path for a user and host, or nothing when it does
// not fit in a Unix-domain address (it always does for the host names Linux
// allows, at most 64 bytes).
std::optional<std::string> socket_path(int uid, std::string_view host) {
    std::string path = "/tmp/qsrv" + std::to_string(uid) + "-" + std::string(host);
    if (path.size() >= sizeof(sockaddr_un::sun_path)) return std::nullopt;
    return path;
}

struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) close(fd);
    }
};

// The host name, asked for with a buffer that doubles until it is big enough.
std::optional<std::string> host_name() {
    for (size_t size = 32; size <= (1u << 16); size *= 2) {
        std::string buf(size + 1, '\0');
        if (gethostname(buf.data(), size) == 0) {
            buf.resize(std::strlen(buf.c_str()));
            return buf;
        }
        if (errno != ENAMETOOLONG && errno != EINVAL) break;
    }
    return std::nullopt;
}

std::optional<std::string> working_directory() {
    for (size_t size = kPieceSize;; size *= 2) {
        std::string buf(size, '\0');
        if (getcwd(buf.data(), size)) {
            buf.resize(std::strlen(buf.c_str()));
            return buf;
        }
        if (errno != ERANGE) return std::nullopt;
    }
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void report(const char* prog, const char* what) {
    int saved = errno;
    std::fprintf(stderr, "%s: ", prog);
    errno = saved;
    std::perror(what);
}

// Standard output has lost what was written to it: one message, status 1
// (the exit check then stays silent).
int lost_output(const char* prog) {
    std::fprintf(stderr, "%s: write error on standard output: %s\n", prog, std::strerror(errno));
    stdstreams::note_reported_failure();
    return 1;
}

// The request line is split at newlines by the server; a name holding one
// would add request words the user never typed.
bool holds_newline(std::string_view s) {
    return s.find('\n') != std::string_view::npos;
}

int run(int argc, char** argv) {
    const char* prog = argv[0] ? argv[0] : "editor-remote";
    static const option kLongOptions[] = {
        {"no-wait", no_argument, nullptr, 'n'},
        {"help", no_argument, nullptr, 'H'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    bool nowait = false;
    int c;
    while ((c = getopt_long(argc, argv, "VHn", kLongOptions, nullptr)) != -1) {
        switch (c) {
            case 'n': nowait = true; break;
            // Deliberate: the version goes to standard error with status 1 (and
            // -H's usage text too), as this client has always answered them.
            case 'V': std::fprintf(stderr, "Version %s\n", kVersion); return 1;
            default: std::fprintf(stderr, kUsage, prog); return 1;
        }
    }
    if (optind >= argc) {
        std::fprintf(stderr, kUsage, prog);
        return 1;
    }
    std::span<char* const> args(argv + optind, static_cast<size_t>(argc - optind));
    for (std::string_view arg : args) {
        if (holds_newline(arg)) {
            std::fprintf(stderr, "%s: a file name contains a newline; nothing sent\n", prog);
            return 1;
        }
    }

    Socket sock;
    sock.fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (sock.fd < 0) {
        report(prog, "socket");
        return 1;
    }
    std::optional<std::string> host = host_name();
    if (!host) {
        report(prog, "gethostname");
        return 1;
    }
    std::optional<std::string> path = socket_path(static_cast<int>(geteuid()), *host);
    if (!path) {
        std::fprintf(stderr, "%s: host name too long for the socket path\n", prog);
        return 1;
    }

    // lstat: a symlink at the name is not the server's socket.
    struct stat st {};
    if (lstat(path->c_str(), &st) != 0) {
        if (errno == ENOENT)
            std::fprintf(stderr, "%s: can't find socket; have you started the server?\n", prog);
        else
            std::fprintf(stderr, "%s: can't stat %s: %s\n", prog, path->c_str(), std::strerror(errno));
        return 1;
    }
    if (!S_ISSOCK(st.st_mode)) {
        std::fprintf(stderr, "%s: can't find socket; %s is not a socket\n", prog, path->c_str());
        return 1;
    }
    if (st.st_uid != geteuid()) {
        std::fprintf(stderr, "%s: Invalid socket owner\n", prog);
        return 1;
    }

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path->data(), path->size());
    auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path->size());
    if (connect(sock.fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
        report(prog, "connect");
        return 1;
    }
    // The name may have been swapped since the check above: what counts is
    // who serves the connection.
    ucred peer{};
    socklen_t peer_len = sizeof peer;
    if (getsockopt(sock.fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_len) != 0) {
        report(prog, "getsockopt");
        return 1;
    }
    if (peer_len != sizeof peer || peer.uid != geteuid()) {
        std::fprintf(stderr, "%s: Invalid socket owner\n", prog);
        return 1;
    }

    std::optional<std::string> cwd = working_directory();
    if (!cwd) {
        std::fprintf(stderr, "%s: %s (%s)\n", prog, "Cannot get current working directory",
                     std::strerror(errno));
        return 1;
    }
    if (holds_newline(*cwd) &&
        std::any_of(args.begin(), args.end(), [](std::string_view arg) { return is_relative(arg); })) {
        std::fprintf(stderr, "%s: the working directory contains a newline; nothing sent\n", prog);
        return 1;
    }
    if (!send_all(sock.fd, request_line(nowait, args, *cwd))) {
        report(prog, "send");
        return 1;
    }
    if (nowait) return 0;

    // A reply that cannot be shown ends the wait at once: the caller learns
    // of the failure now, not when the editing is done.
    std::fputs("Waiting for Quelt...", stdout);
    if (!stdstreams::flush_stdout()) return lost_output(prog);
    std::vector<char> piece(kPieceSize);
    for (;;) {
        ssize_t n = read(sock.fd, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::fwrite(piece.data(), 1, static_cast<size_t>(n), stdout);
        if (!stdstreams::flush_stdout()) return lost_output(prog);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    stdstreams::hold_standard_descriptors();
    stdstreams::check_output_at_exit(argv[0] ? argv[0] : "editor-remote", 1);
    answer_help(argc, argv);
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        std::perror("malloc");
        return 1;
    }
}
