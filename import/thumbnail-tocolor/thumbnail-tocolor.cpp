// thumbnail-tocolor: a filter that reads an XV thumbnail ("P7 332", one
// 3-3-2 colour byte per pixel) on standard input and writes it as a raw PPM
// (P6) pixmap on standard output, without the image library.
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "numparse.h"
#include "stdstreams.h"
#include "toolhelp.h"

namespace {

// The exit status of a failed conversion, a lost output included.
constexpr int kFailed = 255;

// Header lines are seen in pieces of at most 255 characters.
using LineBuffer = std::array<char, 256>;

// Reports a failed conversion with the system's reason and exits with 255.
// Failures that are not system errors carry a reason of their own, so the
// report never ends in a stale or "Success" description.
[[noreturn]] void fail(int reason = 0) {
    if (reason != 0) errno = reason;
    std::perror("Unable to convert thumbnail file");
    stdstreams::note_reported_failure();
    std::exit(kFailed);
}

[[noreturn]] void bogus() {
    std::fputs("Bogus thumbnail file!\n", stderr);
    std::exit(1);
}

// The reason a read came up short: the system's error, or no data at the end
// of the input.
int short_read_reason() {
    if (!std::ferror(stdin)) return ENODATA;
    return errno != 0 ? errno : EIO;
}

void read_line(LineBuffer& buf) {
    errno = 0;
    if (std::fgets(buf.data(), static_cast<int>(buf.size()), stdin) != nullptr) return;
    fail(short_read_reason());
}

bool starts_with(const LineBuffer& buf, const char* marker) {
    return std::strncmp(buf.data(), marker, std::strlen(marker)) == 0;
}

// Reads one decimal number as "%d" would (leading white space, an optional
// sign, digits); false when there is none or it does not fit an int.
bool scan_int(const char*& p, int* value) {
    size_t used = 0;
    const auto v = pm_scan_int(std::string_view(p), &used);
    if (!v) return false;
    *value = *v;
    p += used;
    return true;
}

// Reads exactly n bytes. The block grows as the data arrives, so a size line
// claiming a huge picture costs memory only for the bytes really sent.
std::vector<unsigned char> read_block(size_t n) {
    std::vector<unsigned char> block;
    size_t done = 0;
    while (done < n) {
        size_t chunk = std::min(n - done, std::max<size_t>(done, size_t{1} << 16));
        try {
            block.resize(done + chunk);
        } catch (const std::bad_alloc&) {
            fail(ENOMEM);
        }
        errno = 0;
        size_t got = std::fread(block.data() + done, 1, chunk, stdin);
        done += got;
        if (got != chunk) fail(short_read_reason());
    }
    return block;
}

}  // namespace

int main(int argc, char** argv) {
    stdstreams::hold_standard_descriptors();
    stdstreams::check_output_at_exit("thumbnail-tocolor", kFailed);
    answer_help(argc, argv);

    LineBuffer line{};
    read_line(line);
    if (!starts_with(line, "P7 332")) fail(EINVAL);

    for (;;) {
        read_line(line);
        if (starts_with(line, "#END_OF_COMMENTS")) break;
        if (starts_with(line, "#BUILTIN:")) {
            std::fputs("Built-In icon:  no image to convert!\n", stderr);
            return 1;
        }
    }

    read_line(line);
    int width = 0, height = 0, maxval = 0;
    const char* p = line.data();
    if (!scan_int(p, &width) || !scan_int(p, &height) || !scan_int(p, &maxval)) fail(EINVAL);
    if (width <= 0 || height <= 0 || maxval != 255) bogus();

    // Both blocks must be countable in 32-bit signed arithmetic; a picture
    // whose sizes overflow there is refused before anything is allocated.
    int32_t pixels = 0, samples = 0;
    if (__builtin_mul_overflow(width, height, &pixels) || __builtin_mul_overflow(pixels, 3, &samples))
        bogus();

    std::vector<unsigned char> packed = read_block(static_cast<size_t>(pixels));
    std::vector<unsigned char> expanded;
    try {
        expanded.resize(static_cast<size_t>(samples));
    } catch (const std::bad_alloc&) {
        fail(ENOMEM);
    }
    for (size_t i = 0; i < packed.size(); ++i) {
        const unsigned v = packed[i];
        expanded[3 * i] = static_cast<unsigned char>((v >> 5) * 255 / 7);
        expanded[3 * i + 1] = static_cast<unsigned char>(((v >> 2) & 7) * 255 / 7);
        expanded[3 * i + 2] = static_cast<unsigned char>((v & 3) * 85);
    }
    std::vector<unsigned char>().swap(packed);

    std::printf("P6\n%d %d %d\n", width, height, 255);
    if (std::ferror(stdout)) fail();
    const size_t row_bytes = 3 * static_cast<size_t>(width);
    for (size_t offset = 0; offset < expanded.size(); offset += row_bytes)
        std::fwrite(expanded.data() + offset, 1, row_bytes, stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) fail();
    return 0;
}
