// Tests for decprinter-export: the set-up string and its options, band
// encoding, run-length compression and its split, partial bands, bad input,
// and decoding the sixel string with a real decoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

using pmtest::run;

namespace {

// Builds each expected stream from the parts the program writes in order: setup(), one line per
// six-row band ending in '-', and kTerminator. The tests pass an image and arguments to run() and
// check the status, output and error text; for input that fails, the parts present show how far
// the stream got. A band character is 63 plus six bits with the top row in bit 0, so white is '?'
// and full black is '~'. The interop test instead decodes the sixel string and compares pixels.
const std::string kProg = "decprinter-export";
const std::string kUsageLine =
    "usage: decprinter-export [-left <nn>] [-right <nn>] [-top <nn>] [-bottom <nn>] [-formlength <nn>] "
    "[pbmfile]\n";
// ESC backslash closes the string that setup() opens with ESC P, so a run that fails midway must
// lack it.
const std::string kTerminator = "\x1b\\\n";

// The defaults are the values expected when no option is given. They are strings because option
// values reach the output as typed, so a case can expect "x" or "-" where a number would stand.
std::string setup(const std::string& left = "0", const std::string& right = "2400",
                  const std::string& top = "0", const std::string& bottom = "3400",
                  const std::string& formlength = "3400") {
    return "\x1b[!p\x1b[11h\x1b[7 I\x1b[?52l\x1b[" + left + ";" + right + "s\x1b[" + top + ";" + bottom +
           "r\x1b[" + formlength + "t\x1bP0;0;1q\"1;1";
}

std::string white(int w, int h) {
    return pmtest::pbm(w, h, std::vector<int>(static_cast<size_t>(w) * h, 0));
}

TEST(DecprinterExport, OneRowImageExactStream) {
    auto r = run(kProg, {}, pmtest::pbm(3, 1, {0, 1, 0}));
    ASSERT_EQ(r.status, 0) << r.err;
    // One row sets only bit 0: white is 63 + 0 = '?', black is 63 + 1 = '@'. Three different
    // neighbours leave nothing to compress.
    EXPECT_EQ(r.out, setup() + "?@?-\n" + kTerminator);
    EXPECT_EQ(r.err, "");
}

TEST(DecprinterExport, RowsGiveTheBitsOfTheBand) {
    // Column k is black in row k only, so it carries just bit k; the last
    // column is black throughout, the first of the next band only in row 6.
    auto img = pmtest::bitmap_from_art({
        "#......#",
        ".#.....#",
        "..#....#",
        "...#...#",
        "....#..#",
        ".....#.#",
        "#......#",
    });
    auto r = run(kProg, {}, pmtest::encode(img));
    ASSERT_EQ(r.status, 0) << r.err;
    // Columns 0 to 5 carry 1, 2, 4, 8, 16 and 32, giving 64, 65, 67, 71, 79 and 95, or "@ACGO_".
    // Column 6 is blank and column 7 is 63 + 63 = '~'. Row 6 starts the second band, again at bit
    // 0, and its six blanks become "!6?".
    EXPECT_EQ(r.out, setup() + "@ACGO_?~-\n@!6?@-\n" + kTerminator);
    // The plain format gives the same stream.
    auto p = run(kProg, {}, pmtest::encode(img, true));
    EXPECT_EQ(p.out, r.out);
}

TEST(DecprinterExport, RunLengthCompression) {
    struct Case {
        int width;
        std::string line;
    };
    // Runs of up to three are written out and longer ones become "!<count><char>". A count stops
    // at 32766, and the rest is encoded as a run of its own: 32767 leaves one plain '?', 32770
    // leaves 4 and so "!4?", 40000 leaves 7234.
    const std::vector<Case> cases = {
        {1, "?"},
        {3, "???"},
        {4, "!4?"},
        {10, "!10?"},
        {32766, "!32766?"},
        {32767, "!32766??"},
        {32770, "!32766?!4?"},
        {40000, "!32766?!7234?"},
    };
    for (const auto& c : cases) {
        // Six rows make exactly one band, so each case yields a single line.
        auto r = run(kProg, {}, white(c.width, 6));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, setup() + c.line + "-\n" + kTerminator) << "width " << c.width;
    }
}

// Runs are sought 16 characters at a time with SSE2 and 8 at a time in the
// scalar reference, and measured 16 at a time: bands of runs of every length
// from 1 to 40 at every offset, in widths around those blocks, give the same
// stream at every level.
TEST(DecprinterExport, EveryProcessorPathGivesTheSameStream) {
    for (int width : {3, 4, 11, 15, 16, 17, 18, 19, 20, 31, 32, 33, 47, 48, 49, 200}) {
        for (int seed : {1, 2}) {
            SCOPED_TRACE("width " + std::to_string(width) + ", seed " + std::to_string(seed));
            // Each column a colour of the band's six bits, held for a
            // pseudo-random run of columns.
            const std::string lengths =
                pmtest::random_bytes(static_cast<size_t>(width), static_cast<uint32_t>(seed));
            std::vector<int> column(static_cast<size_t>(width));
            int colour = 0;
            for (size_t x = 0, left = 0; x < column.size(); ++x, --left) {
                if (left == 0) {
                    left = 1 + static_cast<unsigned char>(lengths[x]) % 40;
                    colour = (colour + 1 + static_cast<unsigned char>(lengths[x]) % 7) % 64;
                }
                column[x] = colour;
            }
            std::vector<int> bits;
            for (int y = 0; y < 6; ++y)
                for (int c : column) bits.push_back((c >> y) & 1);
            const auto r = pmtest::run_at_every_level(kProg, {}, pmtest::pbm(width, 6, bits));
            ASSERT_EQ(r.status, 0) << r.err;
        }
    }
}

TEST(DecprinterExport, MixedRuns) {
    auto img = pmtest::bitmap_from_art({"...#####..##......#"});
    auto r = run(kProg, {}, pmtest::encode(img));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, setup() +
                         "???"
                         "!5@??@@!6?@-\n" +
                         kTerminator);
}

TEST(DecprinterExport, PartialLastBand) {
    struct Case {
        int rows;
        std::string lines;
    };
    // With n black rows in a band the value is 2^n - 1: one row gives '@', five give 63 + 31 =
    // '^', six give '~'. Heights of 6 and 12 must not add an empty band, while 7 and 13 add one
    // with just bit 0 set.
    const std::vector<Case> cases = {
        {0, ""},
        {1, "!5@-\n"},
        {5, "!5^-\n"},
        {6, "!5~-\n"},
        {7, "!5~-\n!5@-\n"},
        {12, "!5~-\n!5~-\n"},
        {13, "!5~-\n!5~-\n!5@-\n"},
    };
    for (const auto& c : cases) {
        auto r = run(kProg, {}, pmtest::pbm(5, c.rows, std::vector<int>(static_cast<size_t>(5) * c.rows, 1)));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, setup() + c.lines + kTerminator) << c.rows << " rows";
    }
}

TEST(DecprinterExport, ZeroWidthImageGivesEmptyBandLines) {
    // Seven rows still make two bands, each with no characters before its '-'. A zero-width row
    // takes no raster bytes, so the header is the complete file.
    auto r = run(kProg, {}, "P4\n0 7\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, setup() + "-\n-\n" + kTerminator);
}

TEST(DecprinterExport, Options) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    // Names may be shortened and their case is ignored, and the last of a repeated option wins.
    // The argument after an option is taken as its value even when it starts with '-', as "-5" and
    // "-" show.
    const std::vector<Case> cases = {
        {{"-l", "300", "-r", "2100"}, setup("300", "2100")},
        {{"-left", "1", "-right", "2", "-top", "3", "-bottom", "4", "-formlength", "5"},
         setup("1", "2", "3", "4", "5")},
        {{"-to", "7", "-bo", "8", "-f", "9"}, setup("0", "2400", "7", "8", "9")},
        {{"-l", "1", "-l", "2"}, setup("2")},
        {{"-t", "-5", "-LEFT", "x"}, setup("x", "2400", "-5")},
        {{"-b", "-"}, setup("0", "2400", "0", "-")},
    };
    for (const auto& c : cases) {
        auto r = run(kProg, c.args, white(1, 1));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.expected + "?-\n" + kTerminator) << c.args[0];
    }
}

TEST(DecprinterExport, ReadsFileArgumentAndDash) {
    pmtest::TempDir dir;
    const std::string f = dir.write("in.pbm", white(2, 1));
    // Standard input is empty here, so the image can only have come from the named file.
    auto r = run(kProg, {"-l", "5", f}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, setup("5") +
                         "??"
                         "-\n" +
                         kTerminator);
    r = run(kProg, {"-"}, white(2, 1));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, setup() +
                         "??"
                         "-\n" +
                         kTerminator);
}

TEST(DecprinterExport, UsageErrors) {
    pmtest::TempDir dir;
    const std::string f = dir.write("in.pbm", white(1, 1));
    // In turn: an unknown option, three with no value after the last option, two file names, and a
    // name that runs on past a valid option. The file exists, so {f, f} can fail only on the
    // number of arguments.
    const std::vector<std::vector<std::string>> cases = {
        {"-x"}, {"-l"}, {"-formlength"}, {"-left", "1", "-r"}, {f, f}, {"-lefty", "1"},
    };
    for (const auto& args : cases) {
        auto r = run(kProg, args, white(1, 1));
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, kUsageLine);
    }
}

TEST(DecprinterExport, NonBitmapInputFailsWithNothingWritten) {
    // All of these fail at the header, which is read before the set-up string goes out, hence the
    // empty output.
    const std::vector<std::string> inputs = {
        pmtest::pgm(1, 1, 255, {0}), pmtest::ppm(1, 1, 255, {0, 0, 0}), "", "P4\n", "hello",
    };
    for (const auto& in : inputs) {
        auto r = run(kProg, {}, in);
        EXPECT_EQ(r.status, 1) << in;
        EXPECT_EQ(r.out, "") << in;
        EXPECT_NE(r.err.find("decprinter-export: "), std::string::npos) << in;
    }
}

TEST(DecprinterExport, TruncatedImageFails) {
    // The set-up string and the complete bands are already out; the error
    // comes from the reader and the terminator is never written.
    const std::string full = white(8, 7);
    // Eight pixels pack into one byte per row, so dropping the last byte removes exactly row 6,
    // the only row of the second band.
    auto r = run(kProg, {}, full.substr(0, full.size() - 1));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, setup() + "!8?-\n");
    EXPECT_NE(r.err.find("decprinter-export: "), std::string::npos);

    // A row of 100000 pixels needs 12500 bytes and 20 are there, so the first band never completes
    // and only the set-up string appears.
    r = run(kProg, {}, "P4\n100000 100000\n" + std::string(20, '\0'));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, setup());
}

// ---- decoding with a real sixel decoder ---------------------------------------

TEST(DecprinterExportInterop, DecodedImageEqualsInput) {
    PM_REQUIRE_PEER(pmtest::on_path("sixel2png") && pmtest::on_path("convert"),
                    "sixel2png or convert not installed");
    PM_SKIP_UNLESS_PEER_WORKS(pmtest::imagemagick_reads("png"), "ImageMagick's PNG reader");
    PM_SKIP_UNLESS_PEER_WORKS(pmtest::libsixel_decodes(), "libsixel's decoder");
    // 40 columns with runs long enough to be compressed, 17 rows so the last
    // band is partial.
    std::vector<std::string> art;
    for (int y = 0; y < 17; ++y) {
        std::string row;
        for (int x = 0; x < 40; ++x) row += (x < 12 || (x * 3 + y * 5) % 7 < 3 || x == y) ? '#' : '.';
        art.push_back(row);
    }
    const pmtest::Image img = pmtest::bitmap_from_art(art);
    auto r = run(kProg, {}, pmtest::encode(img));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.out.find('!'), std::string::npos);

    // The decoder gets the sixel string alone, without the printer set-up.
    const auto start = r.out.find("\x1bP");
    ASSERT_NE(start, std::string::npos);
    pmtest::TempDir dir;
    const std::string six = dir.write("in.six", r.out.substr(start));
    const std::string png = dir.file("out.png");
    auto d = pmtest::run_argv("/usr/bin/sixel2png", {"sixel2png", "-i", six, "-o", png});
    ASSERT_EQ(d.status, 0) << d.err;
    auto c = pmtest::run_argv("/bin/sh", {"sh", "-c", "convert \"$0\" -colorspace gray pgm:-", png});
    ASSERT_EQ(c.status, 0) << c.err;
    const pmtest::Image out = pmtest::parse_or_fail(c.out);
    ASSERT_EQ(out.width, img.width);
    ASSERT_GE(out.height, img.height);
    // Printed dots and blank paper must come out as two distinct levels.
    const int dot = out.at(0, 0);
    const int blank = out.at(39, 0);
    ASSERT_EQ(img.at(39, 0), 0);
    ASSERT_NE(dot, blank);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            ASSERT_EQ(out.at(x, y), img.at(x, y) == 1 ? dot : blank) << x << "," << y;
}

TEST(DecprinterExport, HugeClaimedWidthFailsInLittleMemory) {
    if (pmtest::sanitized) GTEST_SKIP() << "address space limit does not apply under the sanitizer";
    // Each row claims 80000000 pixels but almost no data follows. The packed and the plain format
    // must both end in the same read error rather than run out of memory.
    for (const std::string& in :
         {"P4\n80000000 6\n" + std::string(20, '\0'), std::string("P1\n80000000 6\n0 1 0 1\n")}) {
        auto r = pmtest::run_limited(64, kProg, {}, in);
        EXPECT_EQ(r.status, 1);
        // The header itself is valid, so the set-up string is already out when the first row
        // fails.
        EXPECT_EQ(r.out, setup());
        EXPECT_EQ(r.err,
                  "decprinter-export: EOF / read error reading the image raster (the file is truncated)\n");
    }
}

}  // namespace
