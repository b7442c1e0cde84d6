// libFuzzer target: the loader of compiled magic tables (.dat files) and the
// matcher on what it accepts.
#include <pellam.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = memfd_create("magic-dat", 0);
    if (fd < 0) return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (write(fd, data, size) == static_cast<ssize_t>(size)) {
        std::string why;
        const auto table = pellam_magic_load(path, &why);
        if (table) {
            if (table->size() % PELLAM_MAGIC_RECORD_SIZE != 0) __builtin_trap();
            // The table matched against its own bytes and against the file.
            pellam_magic_match(*table, std::span(data, size));
            pellam_magic_type_of_file(*table, path);
        } else if (why.empty()) {
            __builtin_trap();
        }
    }
    close(fd);
    return 0;
}
