// write_all: writes every byte of `data` to a descriptor, completing short
// writes and retrying interrupted ones. False with errno set when the system
// refuses the rest (a write that takes nothing counts as EIO). Header-only,
// for the utilities that link no library.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

inline bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}
