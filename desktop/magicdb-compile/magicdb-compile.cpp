// magicdb-compile: compiles the desktop's MIME magic text file (named on the
// command line, or the configuration file "mime-magic") into the binary table
// of 120-byte records that the desktop library loads, written beside it as <file>.dat.
#include <pellam.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr const char* kUsage = "Usage: %s [filename]\n";

}  // namespace

int main(int argc, char** argv) {
    const std::string program = argc > 0 && argv[0] ? argv[0] : "magicdb-compile";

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

    std::size_t count = 0;
    std::vector<unsigned char> records = pellam_magic_parse(*input, count);
    if (count == 0) {
        std::fprintf(stderr, "%s: Error parsing the %s file\n", program.c_str(), input->c_str());
        return 1;
    }

    const std::string output = *input + ".dat";
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(output.c_str(), "w"), std::fclose);
    if (!file) {
        std::fprintf(stderr, "%s: Can not create the output file %s\n", program.c_str(), output.c_str());
        return 1;
    }
    // The whole table must reach the disk: a short write or a failing flush or
    // close leaves a damaged table, which is removed.
    bool written = std::fwrite(records.data(), PELLAM_MAGIC_RECORD_SIZE, count, file.get()) == count;
    written = std::fflush(file.get()) == 0 && written;
    written = std::fclose(file.release()) == 0 && written;
    if (!written) {
        std::fprintf(stderr, "%s: Error while writing the contents of %s\n", program.c_str(), output.c_str());
        std::remove(output.c_str());
        return 1;
    }
    return 0;
}
