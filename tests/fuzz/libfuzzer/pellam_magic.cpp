// libFuzzer target: the MIME magic text parser. Whatever it compiles must be
// a table that the loader accepts and the matcher can run.
#include <pellam.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t count = 0;
    std::vector<std::string> errors;
    const std::vector<unsigned char> table = pellam_magic_parse_text(text, "fuzz", count, &errors);
    if (table.size() != count * PELLAM_MAGIC_RECORD_SIZE) __builtin_trap();
    for (const std::string& e : errors)
        if (e.rfind("fuzz:", 0) != 0 || e.find('\n') != std::string::npos) __builtin_trap();
    if (count == 0) return 0;

    const int fd = memfd_create("magic-table", 0);
    if (fd < 0) return 0;
    if (write(fd, table.data(), table.size()) == static_cast<ssize_t>(table.size())) {
        std::string why;
        const auto loaded = pellam_magic_load("/proc/self/fd/" + std::to_string(fd), &why);
        if (!loaded || *loaded != table) __builtin_trap();  // the parser wrote a record the loader refuses
        pellam_magic_match(table, std::span(data, size));
    }
    close(fd);
    return 0;
}
