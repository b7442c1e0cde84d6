// magicdb-compile: compiles the desktop's MIME magic text file (named on the
// command line, or the configuration file "mime-magic") into the binary table
// of 120-byte records that the desktop library loads, written beside it as <file>.dat.
//
// The table replaces <file>.dat only once it is completely written (a fresh
// file in the same directory renamed over it), so a failed run leaves the
// previous table whole and a symlink planted at that name is never followed.
#include <pellam.h>
#include <replacefile.h>
#include <stdstreams.h>
#include <toolhelp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr const char* kUsage = "Usage: %s [filename]\n";

// Magic files are small text files; anything larger is not one.
constexpr std::size_t kMaxInput = 16u << 20;

// Reads the whole magic file, which must be a regular file of at most
// kMaxInput bytes. On failure the reason, as "path: reason".
std::optional<std::string> read_input(const std::string& path, std::string& why) {
    // O_NONBLOCK: opening a FIFO with no writer must not hang; it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return std::nullopt;
    }
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0) return text;
        if (text.size() + static_cast<std::size_t>(n) > kMaxInput) {
            why = "larger than 16 MiB";
            return std::nullopt;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

int main(int argc, char** argv) {
    stdstreams::hold_standard_descriptors();
    const std::string program = argc > 0 && argv[0] ? argv[0] : "magicdb-compile";
    stdstreams::check_output_at_exit(program.c_str(), 1);
    answer_help(argc, argv);

    if (argc > 1 && argv[1][0] == '-') {
        std::fprintf(stderr, kUsage, program.c_str());
        return 1;
    }

    pellam_do_not_create_directories = 1;
    pellamlib_init("magicdb-compile", "1.2.1");

    std::optional<std::string> input;
    if (argc > 1) {
        std::error_code ec;
        if (std::filesystem::exists(argv[1], ec)) input = argv[1];
    } else {
        input = pellam_config_file("mime-magic");
    }
    if (!input) {
        std::printf("Input file does not exist (or unspecified)...\n");
        std::printf(kUsage, program.c_str());
        return 1;
    }

    // The file is read here, so that what is checked is what gets parsed;
    // malformed rule lines are reported by the parser as "path:line: reason".
    std::size_t count = 0;
    std::vector<unsigned char> records;
    std::string why;
    if (auto text = read_input(*input, why))
        records = pellam_magic_parse_text(*text, *input, count, nullptr);
    else
        std::fprintf(stderr, "%s: %s\n", input->c_str(), why.c_str());
    if (count == 0) {
        std::fprintf(stderr, "%s: Error parsing the %s file\n", program.c_str(), input->c_str());
        return 1;
    }

    const std::string output = *input + ".dat";
    const std::string_view table(reinterpret_cast<const char*>(records.data()),
                                 count * PELLAM_MAGIC_RECORD_SIZE);
    const auto saved = replacefile::replace_file(output, table, 0644);
    if (saved.failed == replacefile::Step::create) {
        std::fprintf(stderr, "%s: Can not create the output file %s\n", program.c_str(), output.c_str());
        return 1;
    }
    if (saved.failed == replacefile::Step::write) {
        std::fprintf(stderr, "%s: Error while writing the contents of %s\n", program.c_str(), output.c_str());
        return 1;
    }
    return 0;
}
