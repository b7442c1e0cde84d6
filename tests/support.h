// Test support shared by every program's tests: running a built program with
// given arguments, input, environment and working directory; building and
// parsing portable-map fixtures; self-cleaning temporary directories.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace pmtest {

// Path of a built program in the build's bin directory.
std::string tool_path(std::string_view name);

// A test's own source directory is the macro PM_SOURCE_DIR (set by add_tool).

struct RunOptions {
    std::string input;                           // bytes on standard input
    std::map<std::string, std::string> env;      // added or replaced variables
    std::vector<std::string> unset_env;          // variables removed
    bool clear_env = false;                      // start from an empty environment
    std::string cwd;                             // working directory ("" = inherit)
    int timeout_seconds = 60;                    // killed after this long
    std::vector<std::pair<int, int>> extra_fds;  // (child fd, parent fd) handed down
    std::vector<int> closed_fds;                 // child descriptors closed before the start (e.g. 1)
};

struct Result {
    int status = -1;  // exit status, or -1 when killed by a signal
    int signal = 0;   // the signal that ended the program, 0 if none
    bool timed_out = false;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs program at `path` with argv = argv (argv[0] included, so tests can
// choose the name the program sees). Standard input is fed from opts.input
// and closed; standard output and error are collected.
Result run_argv(const std::string& path, const std::vector<std::string>& argv, const RunOptions& opts = {});

// Standard output that cannot take a program's output: on /dev/full, and
// closed; with `all_closed`, also all three standard descriptors closed.
// `reason` is the system's text for the failed write ("" for all closed,
// where nothing can show a message). apply() sets a run's descriptors so.
struct StreamCase {
    std::string what;
    std::vector<std::pair<int, int>> extra_fds;
    std::vector<int> closed_fds;
    std::string reason;
    void apply(RunOptions& opts) const {
        opts.extra_fds = extra_fds;
        opts.closed_fds = closed_fds;
    }
};
std::vector<StreamCase> lost_output_cases(bool all_closed = false);

// Runs the built program `name` with argv[0] = name and the given arguments.
Result run(std::string_view name, const std::vector<std::string>& args = {}, const RunOptions& opts = {});
Result run(std::string_view name, const std::vector<std::string>& args, std::string_view input);
// The levels of the processor path that PM_SIMD names, lowest first. A
// level above the processor's runs as the processor's own, so a test may
// run them all on any machine.
inline constexpr const char* kSimdLevels[] = {"scalar", "sse2", "avx2"};

// Runs the program at every level and expects the same status, output and
// messages from each; returns the scalar level's result.
Result run_at_every_level(std::string_view name, const std::vector<std::string>& args,
                          std::string_view input);

// True when the tests run under CI=true, where a missing peer or privilege
// is a failure rather than a reason to skip.
bool in_ci();

// True when `program` is an executable file in one of the directories of
// PATH (as the shell's `command -v` finds it), so a test can tell whether a
// peer is installed before it runs it.
bool on_path(std::string_view program);

// Skips the current test because something it needs is missing: a peer
// program, or a privilege such as root or a private namespace. `what` (a
// string or anything else a test message can print) says what is missing.
// Under CI=true, which runs as root with every package of the Makefile's
// TEST_PACKAGES installed, the test fails instead, so a peer dropped from
// that list shows as a failure rather than as coverage silently lost. Skips
// for any other reason (an address-space limit under the sanitizer, a file
// of the machine's own in the way) stay plain GTEST_SKIPs. Like GTEST_SKIP
// it returns from the function it is used in, so use it in the test body,
// SetUp, or a void helper.
#define PM_REQUIRE_PEER(available, what)                                        \
    do {                                                                        \
        if (!(available)) {                                                     \
            if (::pmtest::in_ci()) GTEST_FAIL() << "under CI=true: " << (what); \
            GTEST_SKIP() << (what);                                             \
        }                                                                       \
    } while (0)

// ---- peers proven before they are trusted ---------------------------------------
//
// A peer's reader is an oracle only once it has read back what the peer itself
// wrote: peers change under the tests (a Debian update once left ImageMagick
// unable to read any FITS file, even one it had just written). Each check runs
// once per test program, in a directory of its own; a reader that fails it is
// reported in one line on standard output ("[ PEER     ] ...") and left out.
// The peer's programs must be installed (check with PM_REQUIRE_PEER first).

// ImageMagick's reader of `format` (its coder: "fits", "png", "ppm", "pgm"):
// `convert` writes a gradient with `depth`-bit samples in that format, reads
// it back, and gets every sample it wrote.
bool imagemagick_reads(std::string_view format, int depth = 8);

// libsixel's decoder: sixel2png decodes what img2sixel -I (its exact-colour
// mode) wrote of the eight corner colours to within a few units a sample
// (the encoder rounds colours to percent), read through ImageMagick's PNG.
bool libsixel_decodes();

// Skips the current test, also under CI=true, when a peer that is present has
// failed its own round trip (`works` false): the peer is broken, not missing,
// so it is reported rather than failed. Use it where a test has no other
// reader to rely on.
#define PM_SKIP_UNLESS_PEER_WORKS(works, what)                                                 \
    do {                                                                                       \
        if (!(works)) GTEST_SKIP() << (what) << " fails its own round trip here: not trusted"; \
    } while (0)

// Whether run_on_small_tmpfs can work here (it needs a private mount
// namespace, so root).
bool small_tmpfs_available();

// Runs argv (argv[0] is the program's path and is run as given) in a private
// mount namespace in which the directory `dir` is covered by a fresh tmpfs of
// `kilobytes` KiB that holds a copy of what dir held, so the program's writes
// there run out of space. When the program has ended, dir is given what the
// tmpfs held, so the test sees the files it left. Throws when the set-up fails.
Result run_on_small_tmpfs(const std::filesystem::path& dir, int kilobytes,
                          const std::vector<std::string>& argv, const RunOptions& opts = {});

// True in builds with AddressSanitizer, which reserves far more address space
// up front than an address-space limit leaves (tests of run_limited skip there).
extern const bool sanitized;

// Runs the built program `name` with its address space limited to
// `megabytes` (the shell's ulimit -v), to show that it never sizes buffers
// from a header's claims alone.
Result run_limited(int megabytes, std::string_view name, const std::vector<std::string>& args,
                   std::string_view input = {}, RunOptions opts = {});

// An X server (Xvfb, one 640x480 screen of depth 24) on a display number it
// picks itself, for the tests of X clients; it is stopped on destruction and
// never outlives the test process. The constructor returns once the server
// accepts connections, or gives up after 30 seconds.
class Xvfb {
public:
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    // The value for DISPLAY (":N"); empty when the server did not start.
    const std::string& display() const { return display_; }
    // Why the server did not start; empty when it runs.
    const std::string& error() const { return error_; }

private:
    int pid_ = -1;
    std::string display_;
    std::string error_;
};

// A temporary directory removed with everything in it when it goes out of scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(std::string_view name) const { return (path_ / name).string(); }
    // Writes bytes to a file in the directory and returns its path.
    std::string write(std::string_view name, std::string_view bytes) const;

private:
    std::filesystem::path path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);

// ---- portable-map fixtures --------------------------------------------------

// An image as plain numbers: `samples` holds width*height*depth values, row by
// row, depth 1 for PBM/PGM and 3 for PPM. For PBM, 1 is black.
struct Image {
    char kind = 'g';  // 'b' bitmap, 'g' graymap, 'p' pixmap
    int width = 0;
    int height = 0;
    int maxval = 255;  // 1 for bitmaps
    std::vector<int> samples;

    int depth() const { return kind == 'p' ? 3 : 1; }
    int at(int x, int y, int c = 0) const {
        return samples[(static_cast<size_t>(y) * width + x) * depth() + c];
    }
    bool operator==(const Image&) const = default;
};

Image bitmap(int width, int height, std::vector<int> bits);
Image graymap(int width, int height, int maxval, std::vector<int> samples);
Image pixmap(int width, int height, int maxval, std::vector<int> samples);
// Bitmap from strings of '#' (black) and '.' (white), one string a row.
Image bitmap_from_art(const std::vector<std::string>& rows);

// Encodes an image as raw (P4/P5/P6) or plain (P1/P2/P3) portable map.
std::string encode(const Image& img, bool plain = false);
inline std::string pbm(int w, int h, std::vector<int> bits, bool plain = false) {
    return encode(bitmap(w, h, std::move(bits)), plain);
}
inline std::string pgm(int w, int h, int maxval, std::vector<int> s, bool plain = false) {
    return encode(graymap(w, h, maxval, std::move(s)), plain);
}
inline std::string ppm(int w, int h, int maxval, std::vector<int> s, bool plain = false) {
    return encode(pixmap(w, h, maxval, std::move(s)), plain);
}

// Parses one portable map (any of P1..P6, comments allowed). Returns nullopt
// and sets *why when the bytes are not one well-formed image; `rest`, when
// given, receives the bytes after the image.
std::optional<Image> parse(std::string_view bytes, std::string* why = nullptr, std::string* rest = nullptr);
// Parses or fails the current test with the reason.
Image parse_or_fail(std::string_view bytes);

// Deterministic pseudo-random bytes for fixtures.
std::string random_bytes(size_t n, uint32_t seed);

// ---- bytes of binary fixtures -------------------------------------------------

// The bytes whose values are listed, one byte each (its low eight bits):
// bytes({0xF1, 0x00, 10}).
std::string bytes(std::initializer_list<int> values);

// The bytes as sample values 0-255 (not sign-extended), e.g. to build a PNM
// fixture from random_bytes.
std::vector<int> byte_samples(std::string_view data);

// The low 16 or 32 bits of v as bytes, most significant first (be16, be32)
// or least significant first (le16, le32). A negative value converted to
// uint32_t gives its two's complement, as a signed field is stored.
std::string be16(uint32_t v);
std::string be32(uint32_t v);
std::string le16(uint32_t v);
std::string le32(uint32_t v);

// ---- fixtures of formats that several programs read ---------------------------

// A thumbnail picture (one byte a pixel, 3-3-2 bits of red, green, blue): the
// magic line "P7 332", the `comments` (whole lines), "#END_OF_COMMENTS", the
// size line as given ("width height maxval"), then the pixel bytes.
std::string thumbnail(std::string_view size_line, std::string_view pixels,
                      std::string_view comments = "#IMGINFO:16x16 Color\n");

// A comment line of '#' and `filler` dashes, then `marker` and a newline.
std::string long_comment_line(size_t filler, std::string_view marker);

// The 37-byte header of a word-packed bitmap (lmbitmap-import's input,
// lmbitmap-export's output): "This is a BitMap file", the width, height and
// padded width as 16-bit words least significant byte first, the depth byte,
// and nine zero bytes.
std::string lmbitmap_header(int width, int height, int padded, int depth);

}  // namespace pmtest
