// Replacing a named file so that it is never seen half written and nothing
// planted at its name is followed.
//
// replace_file() writes the new contents to a fresh file in the target's
// directory (a random hidden name, created with O_EXCL, so neither a file
// nor a symlink already there is opened) and renames it over the target
// only when every byte has been written, synced and the file closed. On any
// failure the temporary file is removed and the old file stays as it was.
// A file-size limit (the shell's ulimit -f) is such a failure: SIGXFSZ is
// ignored while the file is written, so the write fails with EFBIG rather
// than the signal ending the program with the temporary file left behind;
// the signal's disposition is put back before replace_file() returns.
// A symlink at the target's name is replaced, never followed. A character
// device named as the target (/dev/null, a terminal) cannot be replaced and
// is written in place.
//
// Header-only, so the utilities that link no library keep the same rule.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "writeall.h"

namespace replacefile {

// The step that failed: making the new file (or putting it in place), or
// writing its contents.
enum class Step { none, create, write };

struct Outcome {
    Step failed = Step::none;
    int error = 0;  // the errno value of the failure
    explicit operator bool() const { return failed == Step::none; }
};

namespace detail {

// Opens a new file "<dir>/.<base>.<random>" with O_EXCL; -1 with errno set.
inline int create_beside(const std::string& target, mode_t mode, std::string& temp) {
    // The directory part, slash included ("" for a name in the working directory).
    const std::size_t cut = target.rfind('/') + 1;  // 0 when there is no slash
    const std::string dir = target.substr(0, cut);
    const std::string base = target.substr(cut);
    static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[8];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
        std::string suffix;
        for (unsigned char r : random) suffix += kDigits[r % (sizeof kDigits - 1)];
        temp = dir + "." + base + "." + suffix;
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

inline Outcome fail(Step step, int error) {
    return {step, error ? error : EIO};
}

// Ignores SIGXFSZ for its lifetime, then restores what was there before.
class FileSizeSignalIgnored {
public:
    FileSizeSignalIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        held_ = ::sigaction(SIGXFSZ, &ignore, &old_) == 0;
    }
    ~FileSizeSignalIgnored() {
        if (held_) ::sigaction(SIGXFSZ, &old_, nullptr);
    }
    FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
    FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

private:
    struct sigaction old_ {};
    bool held_ = false;
};

}  // namespace detail

// Makes `bytes` the contents of the file `target`. A new file gets `mode`
// less the umask.
inline Outcome replace_file(const std::string& target, std::string_view bytes, mode_t mode = 0666) {
    const detail::FileSizeSignalIgnored size_limit_fails_the_write;
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return detail::fail(Step::create, EISDIR);
        if (S_ISCHR(st.st_mode)) {
            int fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) return detail::fail(Step::create, errno);
            bool ok = write_all(fd, bytes);
            int error = ok ? 0 : errno;
            if (::close(fd) != 0 && ok) {
                ok = false;
                error = errno;
            }
            return ok ? Outcome{} : detail::fail(Step::write, error);
        }
    }

    std::string temp;
    int fd = detail::create_beside(target, mode, temp);
    if (fd < 0) return detail::fail(Step::create, errno);
    Step failed = Step::none;
    int error = 0;
    if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
        failed = Step::write;
        error = errno;
    }
    if (::close(fd) != 0 && failed == Step::none) {
        failed = Step::write;
        error = errno;
    }
    if (failed == Step::none && std::rename(temp.c_str(), target.c_str()) != 0) {
        failed = Step::create;
        error = errno;
    }
    if (failed == Step::none) return {};
    ::unlink(temp.c_str());
    return detail::fail(failed, error);
}

}  // namespace replacefile
