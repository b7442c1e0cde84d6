// boardsheet: prints the positions stored in the rookvale chess engine's
// position file as PostScript board diagrams with captions (move, flags,
// depth, score), three to a row and eighteen to a page. The procedures C and
// R that the text uses come from a prologue put in front of it.
//
// The file belongs to the engine and is only read. Anything at its path
// that is not a regular file of at most 64 MiB is refused, so a device or a
// pipe there can neither hang the program nor make it print without end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "stdstreams.h"
#include "toolhelp.h"

namespace {

constexpr const char* kPositionFile = "/usr/lib/rookvale/rookvale.hash";
constexpr size_t kRecordSize = 38;
constexpr off_t kMaxFileSize = off_t{64} << 20;
constexpr int kPerRow = 3;
constexpr int kPerPage = 18;

// Letters for piece kinds 0 to 6; kind 7 never occurs in a sound file.
constexpr const char* kWhitePieces = " PNBRQK";
constexpr const char* kBlackPieces = " pnbrqk";
constexpr const char* kFiles = "abcdefgh";
constexpr const char* kRanks = "12345678";

char piece(unsigned nibble) {
    unsigned kind = nibble & 7;
    if (kind > 6) return '?';
    return (nibble & 8) ? kBlackPieces[kind] : kWhitePieces[kind];
}

std::string square(unsigned s) {
    if (s >= 64) return "?";
    return {kFiles[s % 8], kRanks[s / 8]};
}

std::string board_text(const unsigned char* board) {
    std::string text = "C ('#[";
    for (int rank = 7; rank >= 0; --rank) {
        for (int c = 0; c < 4; ++c) {
            unsigned byte = board[4 * rank + c];
            text += piece(byte >> 4);
            text += piece(byte & 15);
        }
        text += ';';
    }
    return text + "]') show";
}

std::string flags_text(unsigned flags) {
    std::string text;
    if (flags & 8) text += 'k';
    if (flags & 16) text += 'q';
    if (flags & 1) text += 't';
    if (flags & 2) text += 'l';
    if (flags & 4) text += 'u';
    return text;
}

// Writes the sheet for at most `count` records read from `in` to `out`;
// stops early at the end of the file (it may shrink while it is read), on a
// read error or once `out` has failed. Returns false when reading failed,
// with errno set.
bool print_sheet(std::FILE* in, size_t count, std::FILE* out) {
    std::fputs("/V 11 72 mul def /L 60 def\n", out);
    int on_page = 0, in_row = 0, printed = 0;
    unsigned char rec[kRecordSize];
    for (size_t i = 0; i < count && !std::ferror(out); ++i) {
        if (std::fread(rec, 1, kRecordSize, in) != kRecordSize) break;
        unsigned depth = rec[35];
        if (depth == 0) continue;
        if (on_page == kPerPage) {
            std::fputs("showpage\n/V 11 72 mul def\n/L 60 def\n", out);
            on_page = in_row = 0;
        }
        ++on_page;
        ++printed;
        unsigned from = rec[32], to = rec[33];
        std::string move = from == to ? std::string() : square(from) + square(to);
        int score = static_cast<int16_t>(static_cast<uint16_t>(rec[36] << 8 | rec[37]));
        std::fputs("L V moveto\n", out);
        std::fprintf(out, "R (%s flags %s depth %u score %d) show\n", move.c_str(),
                     flags_text(rec[34]).c_str(), depth, score);
        std::fprintf(out, "L  V 100 sub moveto\n%s\n", board_text(rec).c_str());
        if (++in_row == kPerRow) {
            std::fputs("/V V 120 sub def /L 60 def\n", out);
            in_row = 0;
        } else {
            std::fputs("/L 160 L add def\n", out);
        }
    }
    if (printed > 0) std::fputs("showpage\n", out);
    return !std::ferror(in);
}

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

[[noreturn]] void fail_reading(const char* prog, const char* why) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: error reading %s: %s\n", prog, kPositionFile, why);
    stdstreams::note_reported_failure();
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    stdstreams::hold_standard_descriptors();
    const char* prog = argv[0] ? argv[0] : "boardsheet";
    stdstreams::check_output_at_exit(prog, 1);
    answer_help(argc, argv);

    // Deliberate: opened read-only, though the engine opens it for update:
    // printing must never be able to change the engine's file. Non-blocking,
    // so that a FIFO at the path cannot hold the open; it is refused below
    // before anything is read (on a regular file the flag does nothing).
    int fd = open(kPositionFile, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "%s: can't open %s: %s\n", prog, kPositionFile, std::strerror(errno));
        return 1;
    }
    File in(fdopen(fd, "rb"), &std::fclose);
    if (!in) {
        close(fd);
        fail_reading(prog, std::strerror(errno));
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) fail_reading(prog, std::strerror(errno));
    if (S_ISDIR(st.st_mode)) fail_reading(prog, std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode)) fail_reading(prog, "not a regular file");
    if (st.st_size > kMaxFileSize) fail_reading(prog, "larger than 64 MiB");

    // The record count is taken from the size; a partial last record is ignored.
    if (!print_sheet(in.get(), static_cast<size_t>(st.st_size) / kRecordSize, stdout))
        fail_reading(prog, std::strerror(errno));
    // Standard output is checked by the exit handler.
    return 0;
}
