// Copies standard input, typically a web server's access-log pipe, into a
// series of files base.NNNNNNNNNN, starting a new file when data arrives after
// the current rotation period has ended; each name is the start of its period
// in seconds since the epoch, a multiple of the period. A log file is only
// ever a regular file at its own name: a symlink, FIFO or device planted at
// the name of a coming period is refused, never written through.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "numparse.h"
#include "stdstreams.h"
#include "toolhelp.h"
#include "writeall.h"

namespace {

constexpr const char* kUsage =
    "%s <logfile> <rotation time in seconds>\n\n"
    "Add this:\n\nTransferLog \"|%s /some/where 86400\"\n\n"
    "to webhostd.conf. The generated name will be /some/where.nnnn where nnnn is the\n"
    "system time at which the log nominally starts (N.B. this time will always be a\n"
    "multiple of the rotation time, so you can synchronize cron scripts with it).\n"
    "At the end of each rotation time a new log is started.\n";

constexpr size_t kChunk = 65536;

// Exit statuses; the program never ends with 0.
constexpr int kUsageStatus = 1;
constexpr int kOpenFailed = 2;
constexpr int kEndOfInput = 3;
constexpr int kReadFailed = 4;
constexpr int kWriteFailed = 5;
constexpr int kBadPeriod = 6;

std::string file_name(const std::string& base, long long start) {
    std::string digits = std::to_string(start);
    if (digits.size() < 10) digits.insert(0, 10 - digits.size(), '0');
    return base + "." + digits;
}

// The open log file of one period; closed when it goes out of scope.
class LogFile {
public:
    LogFile() = default;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    ~LogFile() { close(); }

    bool is_open() const { return fd_ >= 0; }
    long long end() const { return end_; }
    const std::string& name() const { return name_; }
    // Why the last open failed.
    const std::string& reason() const { return reason_; }

    // Opens the file of the current period for appending, creating it when
    // absent. A symlink at the name is not followed (ELOOP); the open does
    // not wait for a reader of a FIFO, and anything but a regular file is
    // refused.
    bool open(const std::string& base, long long period) {
        const long long now = static_cast<long long>(std::time(nullptr));
        const long long start = now / period * period;
        end_ = start + period;
        name_ = file_name(base, start);
        fd_ =
            ::open(name_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
        if (fd_ < 0) {
            // A FIFO without a reader, or a device without its driver.
            reason_ = errno == ENXIO ? kNotRegular : std::strerror(errno);
            return false;
        }
        struct stat st {};
        if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            reason_ = kNotRegular;
            close();
            return false;
        }
        return true;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

private:
    static constexpr const char* kNotRegular = "Not a regular file";
    int fd_ = -1;
    long long end_ = 0;
    std::string name_;
    std::string reason_;
};

}  // namespace

int main(int argc, char** argv) {
    stdstreams::hold_standard_descriptors();
    const char* prog = argc > 0 && argv[0] != nullptr ? argv[0] : "logcycle";
    stdstreams::check_output_at_exit(prog, kWriteFailed);
    answer_help(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, kUsage, prog, prog);
        return kUsageStatus;
    }
    const std::string base = argv[1];
    const long long period = pm_leading_int(argv[2]);
    if (period <= 0) {
        std::fputs("Rotation time must be > 0\n", stderr);
        return kBadPeriod;
    }

    std::vector<char> buffer(kChunk);
    LogFile log;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n == 0) return kEndOfInput;
        const bool interrupted = n < 0 && errno == EINTR;
        if (n < 0 && !interrupted) return kReadFailed;

        if (log.is_open() && (interrupted || static_cast<long long>(std::time(nullptr)) >= log.end()))
            log.close();
        if (!log.is_open() && !log.open(base, period)) {
            std::fprintf(stderr, "%s: %s\n", log.name().c_str(), log.reason().c_str());
            return kOpenFailed;
        }
        if (interrupted) continue;
        if (!write_all(log.fd(), std::string_view(buffer.data(), static_cast<size_t>(n)))) {
            std::perror(log.name().c_str());
            return kWriteFailed;
        }
    }
}
