// Tests for visionlab-import: HIPS sequences built from header lines and
// frame bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

using pmtest::Result;

// The header fields of a sequence and the lines after them. The fields are strings rather than
// numbers so that a test can put text there that is no plain number; the defaults describe 2
// frames of 3 rows by 4 columns, 24 bytes of pixels.
struct Hips {
    std::string frames = "2", rows = "3", cols = "4", bits = "8", packing = "0", format = "0";
    // The last four come close to the lone dot without being it. The program compares whole lines
    // with ".\n", so each of them has to be passed over as ordinary header text.
    std::vector<std::string> history = {"a history line", "..", ". ", ".x", "x."};

    // The program finds its fields by position alone, so the order here has to match its reads:
    // two names, frames, date, rows, columns, bits, packing, format. That makes 9 lines, 15 with
    // the default history and the closing dot.
    std::string header() const {
        std::string h = "camera one\nsequence seven\n" + frames + "\nMon Jan 1 1990\n" + rows + "\n" + cols +
                        "\n" + bits + "\n" + packing + "\n" + format + "\n";
        for (const std::string& line : history) h += line + "\n";
        return h + ".\n";
    }
};

TEST(VisionlabImport, FramesAreStackedTopToBottom) {
    Hips h;
    std::string data = pmtest::random_bytes(2 * 3 * 4, 11);
    // The loop stops after 2 * 3 = 6 rows, so what follows the 24 pixel bytes is never asked for
    // and causes no error.
    Result r = pmtest::run("visionlab-import", {}, h.header() + data + "ignored trailing bytes");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, pmtest::pgm(4, 6, 255, pmtest::byte_samples(data)));
    EXPECT_EQ(r.err, "");
}

TEST(VisionlabImport, ReadsANamedFile) {
    pmtest::TempDir dir;
    Hips h;
    h.frames = "1";
    std::string data = pmtest::random_bytes(12, 2);
    Result r = pmtest::run("visionlab-import", {dir.write("seq.hips", h.header() + data)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, pmtest::pgm(4, 3, 255, pmtest::byte_samples(data)));
}

TEST(VisionlabImport, NumbersAsStrtolReadsThem) {
    Hips h;
    // Blanks before the number and a sign are accepted, and reading stops at the first character
    // that is no digit, giving 1, 2 and 3. The six data bytes are then exactly 2 rows of 3.
    h.frames = "   1 frame";
    h.rows = "\t2";
    h.cols = "+3x";
    Result r = pmtest::run("visionlab-import", {}, h.header() + "abcdef");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, pmtest::pgm(3, 2, 255, pmtest::byte_samples("abcdef")));

    Hips none;
    // Without digits the count is 0, so the height is 0 * 3 = 0: the image header is written and
    // no pixel is read.
    none.frames = "none";
    Result z = pmtest::run("visionlab-import", {}, none.header());
    EXPECT_EQ(z.status, 0) << z.err;
    EXPECT_EQ(z.out, "P5\n4 0\n255\n");
}

// A line longer than the 5000-byte buffer is read as several lines, so a
// 6000-byte source name makes its tail the sequence name and shifts the rest.
TEST(VisionlabImport, OverlongLineCountsAsSeveralLines) {
    // The first read takes 4999 characters and the second the other 1001 with their newline.
    // Together they fill both name lines, which puts "1" in the place of the frame count. Taken as
    // one line, the name would leave "Mon" there, which counts as 0 frames.
    std::string h = std::string(6000, 's') + "\n1\nMon\n2\n2\n8\n0\n0\n.\n";
    Result r = pmtest::run("visionlab-import", {}, h + "wxyz");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, pmtest::pgm(2, 2, 255, pmtest::byte_samples("wxyz")));
}

TEST(VisionlabImport, HeaderFaults) {
    struct Case {
        const char* name;
        std::string input;
        std::string err;
    };
    // Builds a header with some fields changed, followed by the 24 pixel bytes the default size
    // needs.
    auto with = [](auto change) {
        Hips h;
        change(h);
        return h.header() + std::string(24, 'p');
    };
    std::string full = Hips().header();
    // The cut at 40 bytes falls inside the date line: the partial line is still returned, and the
    // read for the rows then meets the end of the input. A last dot without its newline does not
    // equal ".\n", so the search goes on and fails the same way.
    std::vector<Case> cases = {
        {"empty", "", "error reading header"},
        {"cut after the counts", full.substr(0, 40), "error reading header"},
        {"last dot without newline", full.substr(0, full.size() - 1), "error reading header"},
        {"dots with more text do not end it", "src\nseq\n1\ndate\n1\n1\n8\n0\n0\n.x\n. \n..\n",
         "error reading header"},
        {"pixel format", with([](Hips& h) { h.format = "2"; }), "unknown pixel format 2"},
        {"pixel format before bits", with([](Hips& h) {
             // Both fields are bad, and the format is reported although it comes later in the
             // header: the values are checked only after the whole header has been read, format
             // first.
             h.format = "1";
             h.bits = "16";
         }),
         "unknown pixel format 1"},
        {"bits per pixel", with([](Hips& h) { h.bits = "16"; }), "can't handle unusual bits_per_pixel 16"},
        {"bits before packing", with([](Hips& h) {
             h.bits = "1";
             h.packing = "1";
         }),
         "can't handle unusual bits_per_pixel 1"},
        {"bit packing", with([](Hips& h) { h.packing = "1"; }), "can't handle bit_packing"},
        {"frames times rows overflow", with([](Hips& h) {
             // The product would be 2^32. The program compares the frames with INT_MAX / rows,
             // here 32767, so it refuses the size without multiplying.
             h.frames = "65536";
             h.rows = "65536";
         }),
         "image size out of range: 65536 frames of 65536 rows and 4 columns"},
        {"cols beyond int", with([](Hips& h) { h.cols = "4294967297"; }),
         "image size out of range: 2 frames of 3 rows and 4294967297 columns"},
        {"negative rows", with([](Hips& h) { h.rows = "-3"; }),
         "image size out of range: 2 frames of -3 rows and 4 columns"},
        {"negative frames", with([](Hips& h) { h.frames = "-1"; }),
         "image size out of range: -1 frames of 3 rows and 4 columns"},
        // A header without its end (endless input such as /dev/zero) is
        // given up after 10000 lines (the whole header counts).
        {"no end line", full.substr(0, full.size() - 2) + std::string(10000, '\n') + ".\n",
         "no end of header (a line \".\") in the first 10000 lines"},
    };
    for (const Case& c : cases) {
        Result r = pmtest::run("visionlab-import", {}, c.input);
        EXPECT_EQ(r.status, 1) << c.name;
        // The checks all come before the PGM header is written, so a refused input leaves standard
        // output empty.
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, "visionlab-import: " + c.err + "\n") << c.name;
    }
}

// Rows of width 0 cost no data: a header claiming billions of them is refused
// before any output instead of writing empty rows for minutes; a few are
// still an image.
TEST(VisionlabImport, LongHeaderBelowTheLimit) {
    std::string full = Hips().header();
    // Dropping the dot line leaves 14 lines; 9985 blank ones and the dot make 10000, the last
    // count the reader accepts. One more blank line would fail.
    const std::string header = full.substr(0, full.size() - 2) + std::string(9985, '\n') + ".\n";
    Result r = pmtest::run("visionlab-import", {}, header + std::string(24, 'p'));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "P5\n4 6\n255\n" + std::string(24, 'p'));
}

TEST(VisionlabImport, EmptyRowsSpin) {
    Hips huge;
    huge.frames = "2";
    // Two frames give 2147483646 rows, one below INT_MAX. The size therefore passes the range
    // check and only the check for rows of width 0 can refuse it.
    huge.rows = "1073741823";
    huge.cols = "0";
    Result r = pmtest::run("visionlab-import", {}, huge.header());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "visionlab-import: image of width 0 claims 2147483646 rows\n");

    // The copy keeps the width of 0. Its 65536 rows are accepted, and the output is the header
    // alone because such rows hold no bytes.
    Hips few = huge;
    few.frames = "1";
    few.rows = "65536";
    Result ok = pmtest::run("visionlab-import", {}, few.header());
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "P5\n0 65536\n255\n");
}

TEST(VisionlabImport, PixelsEndingEarlyKeepTheCompleteRows) {
    Hips h;
    // Ten bytes are two rows of 4 and half of a third. Rows are written as they are read, so the
    // first two are already out when the third fails, under a header that still announces 6.
    Result r = pmtest::run("visionlab-import", {}, h.header() + "abcdefghij");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "P5\n4 6\n255\nabcdefgh");
    EXPECT_EQ(r.err, "visionlab-import: EOF / read error\n");

    // A width the file cannot back fails at once, without allocating it.
    Hips wide;
    wide.cols = "2000000000";
    Result w = pmtest::run("visionlab-import", {}, wide.header() + "abc");
    EXPECT_EQ(w.status, 1);
    // The width is below INT_MAX and passes the range check, so the header is written before the
    // first row is found to be missing.
    EXPECT_EQ(w.out, "P5\n2000000000 6\n255\n");
    EXPECT_EQ(w.err, "visionlab-import: EOF / read error\n");
}

TEST(VisionlabImport, UsageAndMissingFile) {
    pmtest::TempDir dir;
    // The program opens its first argument before it counts them, so the file has to exist for the
    // usage message to be reached. Its missing pixels do not matter, as nothing is read.
    std::string f = dir.write("seq.hips", Hips().header());
    Result r = pmtest::run("visionlab-import", {f, f});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: visionlab-import [hipsfile]\n");

    Result m = pmtest::run("visionlab-import", {dir.file("absent.hips")});
    EXPECT_EQ(m.status, 1);
    // Only the file name is looked for, which leaves the rest of the message free to vary.
    EXPECT_NE(m.err.find("absent.hips"), std::string::npos) << m.err;
}

}  // namespace
