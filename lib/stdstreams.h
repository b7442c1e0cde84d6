// Two rules every program of the suite keeps about its standard streams.
//
// Descriptors: a program started with descriptor 0, 1 or 2 closed must not
// let the next file or socket it opens take that number (its listing would
// go into its own X connection, its message into a socket). hold_standard_
// descriptors() fills each closed one with /dev/null opened the wrong way
// round, so a read of standard input or a write to standard output or error
// still fails (EBADF) instead of quietly succeeding.
//
// Output: output that never reached the system is a failure, never status 0.
// check_output_at_exit() registers an exit handler that flushes and closes
// standard output; when that fails it writes
//   "<name>: write error on standard output: <reason>"
// and ends the process with the given status.
//
// Header-only, so the utilities that link no library keep the same rule.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace stdstreams {

namespace detail {
inline std::string name;
inline int status = 1;
inline bool reported = false;

inline void exit_check() {
    int err = std::fflush(stdout) != 0 ? errno : 0;
    bool failed = err != 0 || std::ferror(stdout) != 0;
    if (std::fclose(stdout) != 0 && !failed) {
        failed = true;
        err = errno;
    }
    if (!failed) return;
    if (!reported)
        std::fprintf(stderr, "%s: write error on standard output: %s\n", name.c_str(),
                     std::strerror(err ? err : EIO));
    std::_Exit(status);
}
}  // namespace detail

// Opens /dev/null on each of 0, 1, 2 that is closed: read-only for 1 and 2,
// write-only for 0. Call it first, before anything opens a descriptor.
inline void hold_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is fd itself: the ones below are open or
        // were just filled.
        if (open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY) != fd) std::_Exit(127);
    }
}

// Registers the exit check of standard output. `name` prefixes the message;
// `status` is the exit status of a lost output (1 unless the program has its
// own). Calling it again updates the name and status only.
inline void check_output_at_exit(const char* name, int status = 1) {
    static const bool registered = std::atexit(detail::exit_check) == 0;
    (void)registered;
    detail::name = name ? name : "";
    detail::status = status;
}

// Tells the exit check that a fatal message has already been written, so a
// failing standard output costs no second line (the status stays non-zero).
inline void note_reported_failure() {
    detail::reported = true;
}

// Flushes standard output now; false (errno set) when the data did not reach
// the system. For programs that must know before they go on (a reply that
// has to be on its way before waiting for the next one).
inline bool flush_stdout() {
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
}

}  // namespace stdstreams
