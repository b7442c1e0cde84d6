// Tests for boardsheet: position files built here, printed by the real program
// in a private mount namespace where a read-only overlay puts the fixture at
// the engine's fixed path, and the result rendered by ghostscript. Without
// such a namespace (it needs root) the tests are skipped, and fail under
// CI=true.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support.h"

namespace {

namespace fs = std::filesystem;

const std::string kStart = "/V 11 72 mul def /L 60 def\n";
const std::string kOpening =
    "rnbqkbnr"
    "pppppppp"
    "        "
    "        "
    "        "
    "        "
    "PPPPPPPP"
    "RNBQKBNR";
const std::string kOpeningText =
    "C ('#[rnbqkbnr;pppppppp;        ;        ;        ;        ;PPPPPPPP;RNBQKBNR;]') show";

// Packs a board given as 64 letters, rank 8 first, files a to h.
std::string pack(const std::string& board) {
    const std::string kinds = " PNBRQK";
    auto nibble = [&](char c) {
        unsigned kind = static_cast<unsigned>(kinds.find(static_cast<char>(std::toupper(c))));
        return kind | (std::islower(static_cast<unsigned char>(c)) ? 8u : 0u);
    };
    std::string bytes(32, '\0');
    for (int rank = 0; rank < 8; ++rank)
        for (int c = 0; c < 4; ++c) {
            const char* row = &board[static_cast<size_t>(7 - rank) * 8];
            bytes[4 * rank + c] = static_cast<char>(nibble(row[2 * c]) << 4 | nibble(row[2 * c + 1]));
        }
    return bytes;
}

std::string record(const std::string& packed, int from, int to, int flags, int depth, int score) {
    std::string r = packed;
    r += static_cast<char>(from);
    r += static_cast<char>(to);
    r += static_cast<char>(flags);
    r += static_cast<char>(depth);
    uint16_t s = static_cast<uint16_t>(score);
    r += static_cast<char>(s >> 8);
    r += static_cast<char>(s & 0xFF);
    return r;
}

std::string opening(int depth = 5) {
    return record(pack(kOpening), 12, 28, 1, depth, -30);
}

// The text for one diagram; `pos` is its place on the page, counted from 0.
std::string diagram(const std::string& caption, const std::string& board, int pos) {
    return "L V moveto\nR (" + caption + ") show\nL  V 100 sub moveto\n" + board + "\n" +
           (pos % 3 == 2 ? "/V V 120 sub def /L 60 def\n" : "/L 160 L add def\n");
}

const std::string kOpeningCaption = "e2e4 flags t depth 5 score -30";

// ---- running the program ---------------------------------------------------

const char kSetup[] =
    "mount --make-rprivate / && mount -t overlay overlay -o lowerdir=\"$1\":/usr/lib /usr/lib || exit 99\n"
    "PATH=\"${2%/*}:$PATH\"; export PATH; exec boardsheet";
// The mounting part of kSetup, for probing.
const size_t kSetupEnd = std::string_view(kSetup).find('\n') + 1;

// Runs the built program, by the name "boardsheet", in a private mount namespace whose /usr/lib shows
// the contents of `top` above the real one, read-only. `tail` follows the
// program's name in the shell command (arguments, redirections).
pmtest::Result run_over(const fs::path& top, const std::string& tail = "") {
    return pmtest::run_argv("/usr/bin/unshare", {"unshare", "-m", "/bin/sh", "-c", kSetup + tail, "sh",
                                                 top.string(), pmtest::tool_path("boardsheet")});
}

bool namespace_works() {
    static const bool works = [] {
        if (!fs::exists("/usr/bin/unshare")) return false;
        pmtest::TempDir top;
        auto r = pmtest::run_argv("/usr/bin/unshare",
                                  {"unshare", "-m", "/bin/sh", "-c",
                                   std::string(kSetup, kSetupEnd) + "echo ok\n", "sh", top.path().string()});
        return r.status == 0 && r.out == "ok\n";
    }();
    return works;
}

// Skips the test where no namespace can be had; under CI, where every peer
// must be there, fails it instead.
#define REQUIRE_NAMESPACE() \
    PM_REQUIRE_PEER(namespace_works(), "no private mount namespace with overlay (needs root)")

pmtest::Result run_with_file(const std::string& bytes, const std::string& tail = "") {
    pmtest::TempDir top;
    fs::create_directory(top.path() / "rookvale");
    pmtest::write_file(top.file("rookvale/rookvale.hash"), bytes);
    return run_over(top.path(), tail);
}

// The sheet the real program prints for a position file.
std::string sheet(const std::string& bytes) {
    auto r = run_with_file(bytes);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
}

// ---- tests -----------------------------------------------------------------

TEST(Boardsheet, RealProgramReadsTheFixedPathReadOnly) {
    REQUIRE_NAMESPACE();
    // The overlay has no writable layer, so opening the file for update would fail.
    auto r = run_with_file(opening());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kStart + diagram(kOpeningCaption, kOpeningText, 0) + "showpage\n");
}

TEST(Boardsheet, MissingFileIsReported) {
    pmtest::Result r;
    if (namespace_works()) {
        pmtest::TempDir top;  // no rookvale directory in the overlay
        if (fs::exists("/usr/lib/rookvale/rookvale.hash"))
            GTEST_SKIP() << "a real position file is installed";
        r = run_over(top.path());
    } else {
        if (fs::exists("/usr/lib/rookvale/rookvale.hash"))
            GTEST_SKIP() << "a real position file is installed";
        r = pmtest::run("boardsheet");
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "boardsheet: can't open /usr/lib/rookvale/rookvale.hash: No such file or directory\n");
}

TEST(Boardsheet, ReadErrorIsReported) {
    REQUIRE_NAMESPACE();
    pmtest::TempDir top;
    fs::create_directories(top.path() / "rookvale" / "rookvale.hash");
    auto r = run_over(top.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "boardsheet: error reading /usr/lib/rookvale/rookvale.hash: Is a directory\n");
}

TEST(Boardsheet, ArgumentsAreIgnored) {
    REQUIRE_NAMESPACE();
    auto r = run_with_file("", " -x y\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kStart);
}

// Whatever stands at the path, the program ends: a device or a pipe there,
// or a file larger than any real position file, is refused before anything
// is printed.
TEST(Boardsheet, OnlyARegularFileOfAtMost64MiBIsRead) {
    REQUIRE_NAMESPACE();
    pmtest::TempDir elsewhere;
    const std::string fifo = elsewhere.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << strerror(errno);
    const std::string huge = elsewhere.file("huge"), largest = elsewhere.file("largest");
    pmtest::write_file(huge, "");
    fs::resize_file(huge, (std::uintmax_t{64} << 20) + 1);
    pmtest::write_file(largest, "");
    fs::resize_file(largest, std::uintmax_t{64} << 20);
    const std::string prefix = "boardsheet: error reading /usr/lib/rookvale/rookvale.hash: ";
    struct Case {
        std::string target;
        std::string err;  // empty: read as a position file
    } cases[] = {
        {"/dev/zero", prefix + "not a regular file\n"},
        {"/dev/urandom", prefix + "not a regular file\n"},
        {"/dev/null", prefix + "not a regular file\n"},
        {fifo, prefix + "not a regular file\n"},
        {"/", prefix + "Is a directory\n"},
        {huge, prefix + "larger than 64 MiB\n"},
        {largest, ""},  // all empty slots
    };
    for (const auto& c : cases) {
        pmtest::TempDir top;
        fs::create_directory(top.path() / "rookvale");
        fs::create_symlink(c.target, top.path() / "rookvale" / "rookvale.hash");
        auto r = run_over(top.path());
        EXPECT_FALSE(r.timed_out) << c.target;
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.target;
        EXPECT_EQ(r.err, c.err) << c.target;
        EXPECT_EQ(r.out, c.err.empty() ? kStart : "") << c.target;
    }
}

// A sheet that cannot be written is one message and status 1, whether
// standard output is full or closed.
TEST(Boardsheet, LostOutputIsAFailure) {
    REQUIRE_NAMESPACE();
    std::string many;
    for (int i = 0; i < 2000; ++i) many += opening();
    struct Case {
        const char* redirection;
        std::string err;
    } cases[] = {
        {" >/dev/full", "boardsheet: write error on standard output: No space left on device\n"},
        {" >&-", "boardsheet: write error on standard output: Bad file descriptor\n"},
    };
    for (const std::string& file : {std::string(), opening(), many}) {
        for (const auto& c : cases) {
            auto r = run_with_file(file, c.redirection);
            EXPECT_EQ(r.status, 1) << c.redirection << ", " << file.size() << " bytes";
            EXPECT_EQ(r.err, c.err) << c.redirection << ", " << file.size() << " bytes";
        }
    }
}

TEST(Boardsheet, RecordCountAndEmptySlots) {
    REQUIRE_NAMESPACE();
    struct Case {
        const char* what;
        std::string file;
        std::string want;
    } cases[] = {
        {"empty file", "", kStart},
        {"a partial record only", std::string(37, 'x'), kStart},
        {"40 bytes: one record, two ignored", opening() + "zz",
         kStart + diagram(kOpeningCaption, kOpeningText, 0) + "showpage\n"},
        {"depth 0 is skipped and does not advance the layout", opening(0) + opening() + opening(0),
         kStart + diagram(kOpeningCaption, kOpeningText, 0) + "showpage\n"},
        {"only empty slots", opening(0) + opening(0), kStart},
    };
    for (const auto& c : cases) EXPECT_EQ(sheet(c.file), c.want) << c.what;
}

// One record each; checks the caption line and the board string.
TEST(Boardsheet, CaptionsAndBoards) {
    REQUIRE_NAMESPACE();
    std::string empty(64, ' ');
    std::string raw(32, '\0');
    raw[0] = 0x12;                      // a1 white pawn, b1 white knight
    raw[31] = static_cast<char>(0x7F);  // g8 kind 7, h8 kind 7 with the colour bit
    raw[15] = static_cast<char>(0x8D);  // g4 empty with colour bit, h4 black queen
    struct Case {
        const char* what;
        std::string rec;
        std::string caption;
        std::string board;
    } cases[] = {
        {"opening position, e2e4", opening(), kOpeningCaption, kOpeningText},
        {"all shown flags", record(pack(empty), 0, 63, 0x1F, 1, 0), "a1h8 flags kqtlu depth 1 score 0", ""},
        {"unshown flags", record(pack(empty), 7, 56, 0xE0, 255, 32767), "h1a8 flags  depth 255 score 32767",
         ""},
        {"flags in order", record(pack(empty), 8, 9, 0x0A, 2, -32768), "a2b2 flags kl depth 2 score -32768",
         ""},
        {"equal squares give no move", record(pack(empty), 20, 20, 4, 3, 256), " flags u depth 3 score 256",
         ""},
        {"squares 64 and above", record(pack(empty), 64, 255, 0, 1, -1), "?? flags  depth 1 score -1", ""},
        {"one square out of range", record(pack(empty), 63, 64, 16, 1, 1), "h8? flags q depth 1 score 1", ""},
        {"nibble order and kind 7", record(raw, 1, 2, 0, 9, 0), "b1c1 flags  depth 9 score 0",
         "C ('#[      ??;        ;        ;        ;       q;        ;        ;PN      ;]') show"},
        {"colours and pieces", record(pack("k      K" + std::string(48, ' ') + "pnbrqPNB"), 4, 4, 0, 1, 0),
         " flags  depth 1 score 0",
         "C ('#[k      K;        ;        ;        ;        ;        ;        ;pnbrqPNB;]') show"},
    };
    const std::string empty_text =
        "C ('#[        ;        ;        ;        ;        ;        ;        ;        ;]') show";
    for (const auto& c : cases) {
        std::string board = c.board.empty() ? empty_text : c.board;
        EXPECT_EQ(board.size(), 86u) << c.what;
        EXPECT_EQ(sheet(c.rec), kStart + diagram(c.caption, board, 0) + "showpage\n") << c.what;
    }
}

TEST(Boardsheet, RowsAndPages) {
    REQUIRE_NAMESPACE();
    for (int n : {2, 3, 4, 18, 19, 37}) {
        std::string file, want = kStart;
        for (int i = 0; i < n; ++i) {
            file += opening(0) + record(pack(kOpening), 12, 28, 1, i % 250 + 1, i);
            if (i > 0 && i % 18 == 0) want += "showpage\n/V 11 72 mul def\n/L 60 def\n";
            want +=
                diagram("e2e4 flags t depth " + std::to_string(i % 250 + 1) + " score " + std::to_string(i),
                        kOpeningText, i % 18);
        }
        want += "showpage\n";
        EXPECT_EQ(sheet(file), want) << n << " records";
    }
}

TEST(Boardsheet, GhostscriptRendersPrologueAndSheet) {
    REQUIRE_NAMESPACE();
    std::string file;
    for (int i = 0; i < 19; ++i) file += record(pack(kOpening), i, 63 - i, i, 1 + i, -i * 7);
    std::string body = sheet(file);
    std::string ps = pmtest::read_file(std::string(PM_SOURCE_DIR) + "/prologue.ps") + body;
    pmtest::RunOptions opts;
    opts.input = ps;
    auto r = pmtest::run_argv("/usr/bin/gs",
                              {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=bbox", "-"}, opts);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    size_t pages = 0;
    for (size_t p = 0; (p = r.err.find("%%BoundingBox:", p)) != std::string::npos; ++p) ++pages;
    EXPECT_EQ(pages, 2u) << r.err;
}

}  // namespace
