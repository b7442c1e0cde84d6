// The library's set-up and messages: pm_init and the common options, the
// program name, keyword matching, usage, messages and the fatal errors,
// which end the program or, once errors throw, throw pm_failure.
#include "pm.h"
#include "pm_detail.h"

#include "stdstreams.h"
#include "toolhelp.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

std::string progname = "pm";
bool quiet = false;
bool errors_throw = false;

void vmessage(const char* format, va_list args) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: ", progname.c_str());
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

// Where every error ends: thrown as pm_failure once errors throw, or else
// written after the program name, and the program exits with status 1.
[[noreturn]] void fail(const std::string& message) {
    if (errors_throw) throw pm_failure(message);
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", progname.c_str(), message.c_str());
    stdstreams::note_reported_failure();
    std::exit(1);
}

std::string vformat(const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

}  // namespace

void pm_init(int* argcP, char** argv) {
    stdstreams::hold_standard_descriptors();
    // Any allocation that fails ends the program like every other error
    // (while errors throw, it is the std::bad_alloc operator new promises).
    std::set_new_handler([] {
        if (errors_throw) throw std::bad_alloc();
        pm_error("out of memory");
    });
    // Larger stream buffers: rows move in big blocks.
    alignas(4096) static char inbuf[pm_detail::stream_buffer_bytes], outbuf[pm_detail::stream_buffer_bytes];
    std::setvbuf(stdin, inbuf, _IOFBF, sizeof inbuf);
    std::setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
    if (*argcP > 0 && argv[0]) {
        std::string_view name(argv[0]);
        auto slash = name.rfind('/');
        if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
        progname = std::string(name);
    }
    // Lost output fails the program, whichever way it ends.
    stdstreams::check_output_at_exit(progname.c_str());
    answer_help(*argcP, argv);
    int out = 1;
    for (int in = 1; in < *argcP; ++in) {
        std::string_view arg(argv[in]);
        if (arg == "-quiet") {
            quiet = true;
        } else if (arg == "-version") {
            std::printf("pmsuite portable-map tools, version %s\n", PMSUITE_VERSION);
            std::exit(0);
        } else {
            argv[out++] = argv[in];
        }
    }
    if (*argcP > 0) {
        argv[out] = nullptr;
        *argcP = out;
    }
}

const char* pm_progname() {
    return progname.c_str();
}

bool pm_keymatch(std::string_view str, std::string_view keyword, int minchars) {
    if (str.size() < static_cast<size_t>(minchars > 0 ? minchars : 0) || str.size() > keyword.size())
        return false;
    for (size_t i = 0; i < str.size(); ++i) {
        unsigned char a = static_cast<unsigned char>(str[i]), b = static_cast<unsigned char>(keyword[i]);
        if (std::tolower(a) != std::tolower(b)) return false;
    }
    return !str.empty();
}

void pm_usage(std::string_view usage) {
    std::fflush(stdout);
    std::fprintf(stderr, "usage: %s %.*s\n", progname.c_str(), static_cast<int>(usage.size()), usage.data());
    stdstreams::note_reported_failure();
    std::exit(1);
}

void pm_errors_throw(bool enable) {
    errors_throw = enable;
}

void pm_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = vformat(format, args);
    va_end(args);
    fail(message);
}

void pm_perror(const char* reason) {
    const int error = errno;
    const char* why = std::strerror(error);
    // No system error pending: the message alone, not ": Success".
    if (reason && *reason && error == 0)
        fail(reason);
    else if (reason && *reason)
        fail(std::string(reason) + ": " + why);
    else
        fail(why);
}

void pm_message(const char* format, ...) {
    if (quiet) return;
    va_list args;
    va_start(args, format);
    vmessage(format, args);
    va_end(args);
}
