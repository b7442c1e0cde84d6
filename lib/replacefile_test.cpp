// Tests of lib/replacefile.h under a file-size limit, in a child process of
// its own (the limit and the signal dispositions are the process's): the
// save fails as a write, nothing is left beside the target, and SIGXFSZ is
// left as the program had it. The programs' own tests show their messages.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "replacefile.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

volatile sig_atomic_t caught = 0;
void count_signal(int) {
    caught = caught + 1;
}

// In the child: what went wrong, "" if nothing.
std::string save_under_limit(const std::string& target, void (*disposition)(int), rlim_t limit,
                             std::size_t size, replacefile::Step want_failed, int want_error) {
    struct sigaction set {};
    set.sa_handler = disposition;
    sigemptyset(&set.sa_mask);
    if (sigaction(SIGXFSZ, &set, nullptr) != 0) return "sigaction";
    const rlimit lim{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return "setrlimit";
    const auto saved = replacefile::replace_file(target, std::string(size, 'n'));
    if (saved.failed != want_failed || (want_error != 0 && saved.error != want_error))
        return "outcome " + std::to_string(static_cast<int>(saved.failed)) + " error " +
               std::to_string(saved.error);
    struct sigaction now {};
    if (sigaction(SIGXFSZ, nullptr, &now) != 0) return "sigaction";
    if (now.sa_handler != disposition) return "disposition not restored";
    if (caught != 0) return "the handler ran during the save";
    return "";
}

TEST(ReplaceFile, FileSizeLimitFailsTheWriteAndKeepsTheDisposition) {
    struct Case {
        const char* what;
        void (*disposition)(int);
        std::size_t size;  // the new contents' size, under a limit of 4096 bytes
        replacefile::Step failed;
    };
    const std::vector<Case> cases = {
        {"default, over the limit", SIG_DFL, 8192, replacefile::Step::write},
        {"ignored, over the limit", SIG_IGN, 8192, replacefile::Step::write},
        {"caught, over the limit", count_signal, 8192, replacefile::Step::write},
        {"default, within the limit", SIG_DFL, 4096, replacefile::Step::none},
        {"caught, within the limit", count_signal, 4096, replacefile::Step::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pmtest::TempDir dir;
        const std::string target = dir.write("target", "old contents\n");
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(report[0]);
            const int error = c.failed == replacefile::Step::none ? 0 : EFBIG;
            const std::string why = save_under_limit(target, c.disposition, 4096, c.size, c.failed, error);
            (void)!write(report[1], why.data(), why.size());
            _exit(0);
        }
        close(report[1]);
        std::string why;
        char chunk[256];
        for (ssize_t n; (n = read(report[0], chunk, sizeof chunk)) > 0;)
            why.append(chunk, static_cast<size_t>(n));
        close(report[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
        EXPECT_EQ(why, "");
        EXPECT_EQ(pmtest::read_file(target),
                  c.failed == replacefile::Step::none ? std::string(c.size, 'n') : "old contents\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);  // no temporary left
    }
}

}  // namespace
