// boardsheet: prints the positions stored in the rookvale chess engine's
// position file as PostScript board diagrams with captions (move, flags,
// depth, score), three to a row and eighteen to a page. The procedures C and
// R that the text uses come from a prologue put in front of it.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace boardsheet {

constexpr const char* kPositionFile = "/usr/lib/rookvale/rookvale.hash";
constexpr size_t kRecordSize = 38;
constexpr int kPerRow = 3;
constexpr int kPerPage = 18;

namespace {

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

}  // namespace

// Reads whole records from `in` until its end (a partial last record is
// ignored) and writes the diagram text to `out`. Returns false, with errno
// set, when reading fails.
bool print_sheet(std::FILE* in, std::FILE* out) {
    std::fputs("/V 11 72 mul def /L 60 def\n", out);
    int on_page = 0, in_row = 0, printed = 0;
    unsigned char rec[kRecordSize];
    while (std::fread(rec, 1, kRecordSize, in) == kRecordSize) {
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

}  // namespace boardsheet

#ifndef BOARDSHEET_NO_MAIN
int main(int, char** argv) {
    const char* prog = argv[0] ? argv[0] : "boardsheet";
    // The engine owns the file: it is only ever read here.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(boardsheet::kPositionFile, "rb"),
                                                       &std::fclose);
    if (!in) {
        std::fprintf(stderr, "%s: can't open %s: %s\n", prog, boardsheet::kPositionFile,
                     std::strerror(errno));
        return 1;
    }
    if (!boardsheet::print_sheet(in.get(), stdout)) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: error reading %s: %s\n", prog, boardsheet::kPositionFile,
                     std::strerror(errno));
        return 1;
    }
    return 0;
}
#endif
