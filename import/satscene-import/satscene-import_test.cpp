// Tests for satscene-import: scenes built record by record, run through the
// built program as a file argument.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support.h"

namespace {

using namespace std::string_literals;
using pmtest::be16;
using pmtest::be32;
using pmtest::Result;
using pmtest::TempDir;

// The pixel value of column x of a line of a channel in the generated scenes.
char pix(int line, int channel, int x) {
    return static_cast<char>((line * 7 + channel * 50 + x) & 0xff);
}

// Serves both as the data put into a record and as the row expected in the output, so the two
// follow the same formula.
std::string pixels(int line, int channel, int width) {
    std::string p;
    for (int x = 0; x < width; ++x) p += pix(line, channel, x);
    return p;
}

// Writes a SPOT scene one record at a time.
struct SceneWriter {
    // Tests also append to this or shorten it directly, to spoil a scene in ways that record()
    // cannot.
    std::string bytes;
    int sequence = 1;

    // A record of the given type codes around `body`; the length field counts
    // the 12 header bytes unless `length` overrides it.
    SceneWriter& record(unsigned char c1, unsigned char c2, const std::string& body, int32_t length = -1) {
        // The importer reads the sequence number but does not use it, and it drops the third and
        // fourth type bytes, so the fixed 0x12 and 0x34 have no effect on the result.
        bytes += be32(sequence++);
        bytes += {static_cast<char>(c1), static_cast<char>(c2), '\x12', '\x34'};
        // A 7-byte body gives length 19. An override, 0 included, is written as it stands and the
        // body is left alone, so a header can claim more or fewer bytes than follow it.
        bytes += be32(length >= 0 ? length : static_cast<int32_t>(12 + body.size()));
        bytes += body;
        return *this;
    }
    SceneWriter& descriptor(bool colour) {
        // The importer takes the scene as colour when byte 0 is 'X' and byte 9 is 'S', so the
        // spacing matters. Both texts must stay 16 bytes long. They follow the 12-byte header, a
        // 4-byte value and 36 bytes of filler, which makes 68 bytes read. The last 40 bytes are a
        // tail to be skipped.
        std::string text = colour ? "XS  12345S      " : "P   12345P      ";
        return record(0x3F, 0xC0, be32(77) + std::string(36, 'd') + text + std::string(40, 'd'));
    }
    SceneWriter& line(int lineno, int channel, const std::string& px, int width) {
        // These fields make up the 20-byte line header. The importer uses the line number and the
        // channel and drops the rest.
        std::string body = be32(lineno) + be16(9) + be16(channel) + be32(1) + be32(2) + be32(3);
        body += px;
        // The 88-byte trailer carries the scene width at offset 24. The importer takes the pixel
        // count from the record length instead (length - 120), so px and width may disagree on
        // purpose. Four pixels make a record of 124 bytes.
        body += std::string(24, 'e') + be32(width) + std::string(60, 'e');
        return record(0xED, 0xED, body);
    }
    // Lines first..last of every channel 1..channels, channels of a line together.
    SceneWriter& lines(int first, int last, int channels, int width) {
        // Lines form the outer loop so that line numbers do not fall within a call. The importer
        // stops at the first line above Lastline, and with channels outermost it would stop before
        // it reached the second one.
        for (int l = first; l <= last; ++l)
            for (int c = 1; c <= channels; ++c) line(l, c, pixels(l, c, width), width);
        return *this;
    }
};

// The expected output: rows `first`..`last` of `channel`, columns [c0, c1).
std::string expected(int first, int last, int channel, int c0, int c1, int height) {
    // The height is passed separately from the row range because the importer writes its header
    // before it knows how many rows the scene holds.
    std::string out = "P5\n" + std::to_string(c1 - c0) + " " + std::to_string(height) + "\n255\n";
    // The row is built up to c1 and its first c0 bytes are cut off, so c0 = 1 and c1 = 4 leave
    // columns 1, 2 and 3.
    for (int l = first; l <= last; ++l) out += pixels(l, channel, c1).substr(c0);
    return out;
}

// The message for a scene whose last line comes before the window's.
std::string ends_early(int last_found, int lastline) {
    // The text comes without the program name, which callers put in front, but with the closing
    // newline.
    return "the scene ends at line " + std::to_string(last_found) + ", before the window's last line " +
           std::to_string(lastline) + " (set by Lastline, the fourth window argument)\n";
}

// The arguments are taken by value because the scene's path is added after them: the importer
// expects the input file as its last word. The directory is a local here so that it lasts through
// the run.
Result run_scene(const std::string& scene, std::vector<std::string> args) {
    TempDir dir;
    args.push_back(dir.write("scene.dat", scene));
    return pmtest::run("satscene-import", args);
}

TEST(SatsceneImport, DefaultWindowOver3000LinesNumberedFromOne) {
    SceneWriter w;
    w.descriptor(false).lines(1, 3005, 1, 3);
    Result r = run_scene(w.bytes, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected(1, 3000, 1, 0, 3, 3000));
    EXPECT_EQ(r.err, "3 pixels wide\n");
}

TEST(SatsceneImport, ChannelArgumentSelectsItsLines) {
    SceneWriter w;
    w.descriptor(true).lines(1, 4, 3, 5);
    int c = 0;
    for (std::string arg : {"-1", "-2", "-3"}) {
        ++c;
        // The importer negates the number it reads, so "-2" becomes channel 2. The counter c keeps
        // step with the argument to give the expected channel.
        Result r = run_scene(w.bytes, {arg, "0", "0", "0", "4"});
        EXPECT_EQ(r.status, 0) << arg << r.err;
        EXPECT_EQ(r.out, expected(1, 4, c, 0, 5, 4)) << arg;
    }
}

// The lower line bound is exclusive, so the header's height is the number of
// rows written whenever the scene covers the window.
TEST(SatsceneImport, LineNumberedFirstlineIsNotWritten) {
    SceneWriter w;
    w.descriptor(false).lines(1, 10, 2, 6);
    Result r = run_scene(w.bytes, {"-2", "1", "3", "4", "7"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected(4, 7, 2, 1, 4, 4));
    auto img = pmtest::parse_or_fail(r.out);
    EXPECT_EQ(img.height, 4);
}

TEST(SatsceneImport, LastcolZeroOrBeyondTheWidthMeansTheWidth) {
    SceneWriter w;
    w.descriptor(false).lines(1, 3, 1, 4);
    // The value 5 is just past the width of 4 and 99999 is far past it. Each of the three is
    // replaced by 4, so with Firstcol 2 a row holds columns 2 and 3.
    for (const char* lastcol : {"0", "5", "99999"}) {
        Result r = run_scene(w.bytes, {"2", "0", lastcol, "3"});
        EXPECT_EQ(r.status, 0) << lastcol << r.err;
        EXPECT_EQ(r.out, expected(1, 3, 1, 2, 4, 3)) << lastcol;
    }
}

TEST(SatsceneImport, StopsAtTheFirstLineAboveLastline) {
    SceneWriter w;
    w.descriptor(false).lines(1, 3, 1, 2);
    w.line(9, 1, pixels(9, 1, 2), 2);
    w.line(2, 1, pixels(2, 1, 2), 2);  // would match, but comes after the end
    w.bytes += "garbage after the end";
    Result r = run_scene(w.bytes, {"0", "0", "0", "5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected(1, 3, 1, 0, 2, 5));
}

TEST(SatsceneImport, SceneWithoutImageLinesWritesNothing) {
    SceneWriter w;
    // The PGM header and the width message wait for the first image line. Without one both outputs
    // stay empty, even for a colour descriptor, and the check for an early end is passed over.
    w.descriptor(true).record(0x11, 0x22, "payload");
    Result r = run_scene(w.bytes, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(SatsceneImport, ChannelThatNoRecordCarriesGivesHeaderOnly) {
    SceneWriter w;
    w.descriptor(false).lines(1, 3000, 2, 4);
    Result r = run_scene(w.bytes, {"-3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "P5\n4 3000\n255\n");
}

TEST(SatsceneImport, ProgressLineNamesColourAndFullSceneWidth) {
    struct Case {
        bool colour;
        const char* err;
    };
    for (const Case& c : {Case{true, "Color image, 3000 pixels wide\n"}, Case{false, "3000 pixels wide\n"}}) {
        SceneWriter w;
        w.descriptor(c.colour).lines(1, 1, 1, 3000);
        // The window is 10 columns wide, yet the message must give the scene's 3000.
        Result r = run_scene(w.bytes, {"10", "0", "20", "1"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, expected(1, 1, 1, 10, 20, 1));
    }
}

// Other record kinds are passed over by their length, whatever they hold;
// the descriptor's tail beyond the bytes read is skipped as well.
TEST(SatsceneImport, OtherRecordsAreSkippedByLength) {
    SceneWriter inner;
    // A complete image line record is hidden inside the body of another record. If the importer
    // looked for type codes in skipped bytes, the XXXX row would reach the output.
    inner.line(1, 1, "XXXX", 4);
    SceneWriter w;
    // Each of these records shares one type code with a known kind. Both codes must match, so none
    // may be read as an image line or a descriptor.
    w.record(0xED, 0x00, inner.bytes).record(0x3F, 0x00, std::string(300, '\xED'));
    // The record with an empty body has length 12, the smallest accepted, and leaves nothing to
    // skip.
    w.descriptor(false).record(0x00, 0xED, "").lines(1, 2, 1, 4);
    Result r = run_scene(w.bytes, {"0", "0", "0", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected(1, 2, 1, 0, 4, 2));
}

TEST(SatsceneImport, ReadsAPipeByDroppingTheBytesItWouldSeekOver) {
    SceneWriter w;
    // The body is larger than the 65536-byte chunk used for dropping bytes on a pipe, so at least
    // two reads are needed to pass it.
    w.descriptor(true).record(0x01, 0x02, std::string(70000, 'z')).lines(1, 5, 3, 8);
    pmtest::RunOptions opts;
    opts.input = w.bytes;
    Result r = pmtest::run("satscene-import", {"-3", "2", "1", "6", "4", "/dev/stdin"}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected(2, 4, 3, 2, 6, 3));
    EXPECT_EQ(r.err, "Color image, 8 pixels wide\n");
}

TEST(SatsceneImport, UsageForOtherWordCounts) {
    const std::string usage =
        "Usage: satscene-import [-1|2|3] [Firstcol Firstline Lastcol Lastline] input_file\n";
    // These make argc 1, 4, 5 and 8, the counts next to the accepted 2, 3, 6 and 7. The count is
    // checked before a file is opened, so "f" need not exist.
    std::vector<std::vector<std::string>> cases = {
        {}, {"1", "2", "f"}, {"1", "2", "3", "f"}, {"-1", "1", "2", "3", "4", "5", "f"}};
    for (const auto& args : cases) {
        Result r = pmtest::run("satscene-import", args);
        EXPECT_EQ(r.status, 1) << args.size();
        EXPECT_EQ(r.err, usage) << args.size();
        EXPECT_EQ(r.out, "");
    }
}

// The program names itself and the file it could not open or read; "-" is
// a file name like any other.
TEST(SatsceneImport, UnopenableFileOrDirectoryIsNamed) {
    TempDir dir;
    const struct {
        std::string file, message;
    } cases[] = {
        {dir.file("missing"),
         "satscene-import: cannot open " + dir.file("missing") + ": No such file or directory\n"},
        {dir.path().string(), "satscene-import: " + dir.path().string() + " is a directory\n"},
        {"-", "satscene-import: cannot open ./-: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SceneWriter scene;
        scene.descriptor(false).lines(1, 1, 1, 4);
        pmtest::RunOptions opts;
        opts.cwd = dir.path().string();
        opts.input = scene.bytes;  // standard input holds a scene, not read
        Result r = pmtest::run("satscene-import", {c.file}, opts);
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_EQ(r.out, "") << c.file;
        EXPECT_EQ(r.err, c.message);
    }
}

TEST(SatsceneImport, ReadErrorIsNotTheEndOfTheScene) {
    // The process's own memory reads as an I/O error at offset 0.
    Result r = pmtest::run("satscene-import", {"/proc/self/mem"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "satscene-import: read error: Input/output error\n");
}

// Each case is a scene cut or spoilt at one place; the rows before the fault
// stay on standard output.
TEST(SatsceneImport, MalformedScenesFailWithAClearMessage) {
    SceneWriter good;
    good.descriptor(false).lines(1, 2, 1, 4);
    // The header claims 3000 rows, the default window, although the scene has two lines. It is
    // written at the first image line, before a later fault can be met.
    const std::string header_and_row1 = "P5\n4 3000\n255\n" + pixels(1, 1, 4);

    struct Case {
        const char* name;
        std::string scene;
        std::vector<std::string> args;
        // The message without program name and newline, which the loop below adds.
        std::string err;
        std::string out;
    };
    std::vector<Case> cases;
    {
        SceneWriter w = good;
        // Only three of the four type bytes are present, so the length read finds the end of the
        // file. The s suffix keeps the zero byte, at which a plain C string would end.
        w.bytes += be32(99) + "\xED\xED\x00"s;
        cases.push_back({"record length cut",
                         w.bytes,
                         {},
                         "EOF / read error reading a record",
                         header_and_row1 + pixels(2, 1, 4)});
    }
    {
        SceneWriter w;
        w.descriptor(false).line(1, 1, "abcd", 4);
        // Takes off the 88-byte trailer, the 4 pixels and 10 of the 20 line header bytes, so the
        // cut falls inside the first unused 4-byte field.
        w.bytes.resize(w.bytes.size() - 88 - 4 - 10);
        cases.push_back({"line header cut", w.bytes, {}, "EOF / read error reading line header", ""});
    }
    {
        SceneWriter w;
        // The claimed length of 68 passes the minimum check, but just 1 of the 16 text bytes
        // follows.
        w.record(0x3F, 0xC0, be32(1) + std::string(36, 'd') + "X", 68);
        cases.push_back({"descriptor text cut", w.bytes, {}, "EOF / read error reading header", ""});
    }
    {
        SceneWriter w;
        // Written by hand so that the length of 100 is acceptable while the first 4-byte value has
        // only 2 bytes.
        w.bytes = be32(1) + "\x3F\xC0\x00\x00"s + be32(100) + "\x00\x00"s;
        cases.push_back({"descriptor value cut", w.bytes, {}, "EOF / read error reading header", ""});
    }
    {
        SceneWriter w;
        w.line(1, 1, "abcd", 4);
        // Leaves 18 bytes of the trailer. The seek to the width at offset 24 goes past the end
        // without an error, and the read after it fails.
        w.bytes.resize(w.bytes.size() - 70);
        cases.push_back({"scene width cut", w.bytes, {}, "EOF / read error reading line ender", ""});
    }
    {
        SceneWriter w = good;
        w.line(3, 1, pixels(3, 1, 4), 4);
        w.bytes.resize(w.bytes.size() - 90);
        cases.push_back({"pixels of a written line cut",
                         w.bytes,
                         {},
                         "EOF / read error reading line 3",
                         header_and_row1 + pixels(2, 1, 4)});
    }
    {
        SceneWriter w;
        // One pixel more than the buffer holds. The size is checked before the pixels are read and
        // before the header is written, so the output stays empty.
        w.line(1, 1, std::string(12001, 'p'), 12001);
        cases.push_back({"line longer than the buffer",
                         w.bytes,
                         {},
                         "image line of 12001 pixels does not fit the 12000-byte line buffer",
                         ""});
    }
    {
        SceneWriter w = good;
        w.record(0xED, 0xED, std::string(100, 'r'));
        cases.push_back({"image line record under 120 bytes",
                         w.bytes,
                         {},
                         "image line record of 112 bytes is shorter than 120",
                         header_and_row1 + pixels(2, 1, 4)});
    }
    {
        SceneWriter w = good;
        w.line(3, 1, "ab", 4);
        cases.push_back({"written line shorter than the window",
                         w.bytes,
                         {},
                         "line 3 has 2 pixels, fewer than the 4 the window needs",
                         header_and_row1 + pixels(2, 1, 4)});
    }
    {
        SceneWriter w = good;
        // The 12 header bytes are all there, but their length says 4. The remainder would be -8,
        // which skip() treats as nothing to do, so the length check has to report it.
        w.record(0x01, 0x01, "", 4);
        cases.push_back({"record length below its header (would loop)",
                         w.bytes,
                         {},
                         "record length 4 is shorter than the record header",
                         header_and_row1 + pixels(2, 1, 4)});
    }
    {
        SceneWriter w;
        w.record(0x3F, 0xC0, be32(1) + std::string(20, 'd'));
        cases.push_back({"descriptor shorter than its fields",
                         w.bytes,
                         {},
                         "file descriptor record of 36 bytes is shorter than 68",
                         ""});
    }
    // Window errors show up when the first image line gives the width, but before the header is
    // written, so the output is empty.
    cases.push_back({"Firstcol above Lastcol",
                     good.bytes,
                     {"3", "0", "2", "9"},
                     "column window 3 to 2 is outside the scene width 4",
                     ""});
    // With five words and no channel, "-1" is read as Firstcol; a channel is looked for only when
    // there are two or six words.
    cases.push_back({"Firstcol negative",
                     good.bytes,
                     {"-1", "0", "2", "9"},
                     "column window -1 to 2 is outside the scene width 4",
                     ""});
    // Lastcol 0 has become the width by the time the check runs, hence the 4 in the message.
    cases.push_back({"Firstcol beyond the width",
                     good.bytes,
                     {"6", "0", "0", "9"},
                     "column window 6 to 4 is outside the scene width 4",
                     ""});
    cases.push_back(
        {"Lastline below Firstline", good.bytes, {"0", "9", "0", "3"}, "line window 9 to 3 is empty", ""});
    // The height is 4294967295, worked out in 64 bits so that it can be compared with the int
    // limit without overflow.
    cases.push_back({"line window beyond the int range",
                     good.bytes,
                     {"0", "-2147483648", "0", "2147483647"},
                     "line window -2147483648 to 2147483647 is too large",
                     ""});
    cases.push_back({"30-digit Firstcol",
                     good.bytes,
                     {"123456789012345678901234567890", "0", "0", "9"},
                     "column window 2147483647 to 4 is outside the scene width 4",
                     ""});
    {
        SceneWriter w;
        // Lastcol 0 takes on the width of -5, and Firstcol 0 then lies above it.
        w.line(1, 1, "abcd", -5);
        cases.push_back(
            {"negative scene width", w.bytes, {}, "column window 0 to -5 is outside the scene width -5", ""});
    }

    for (const Case& c : cases) {
        Result r = run_scene(c.scene, c.args);
        EXPECT_EQ(r.status, 1) << c.name;
        // The program must end by its own exit and not be killed by a signal.
        EXPECT_EQ(r.signal, 0) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        std::string line = "satscene-import: " + c.err + "\n";
        EXPECT_NE(r.err.find(line), std::string::npos) << c.name << ": " << r.err;
        // The message must be the last thing on standard error; the width line may come before it.
        EXPECT_EQ(r.err.substr(r.err.size() - line.size()), line) << c.name;
    }
}

// Numbers beyond the int range in the arguments are held at its ends: a
// 30-digit channel selects no line, a 30-digit Lastline claims 2^31-1 rows.
TEST(SatsceneImport, HugeArgumentsAreHeldAtTheIntRange) {
    SceneWriter w;
    w.descriptor(false).lines(1, 2, 1, 4);
    Result channel = run_scene(w.bytes, {"-123456789012345678901234567890", "0", "0", "0", "2"});
    EXPECT_EQ(channel.status, 0) << channel.err;
    EXPECT_EQ(channel.out, "P5\n4 2\n255\n");
    // No line number can exceed this Lastline, so the run goes on to the end of the file and then
    // reports the early end.
    Result lastline = run_scene(w.bytes, {"0", "0", "0", "123456789012345678901234567890"});
    EXPECT_EQ(lastline.status, 1);
    EXPECT_EQ(lastline.out, "P5\n4 2147483647\n255\n" + pixels(1, 1, 4) + pixels(2, 1, 4));
    EXPECT_EQ(lastline.err, "4 pixels wide\nsatscene-import: " + ends_early(2, 2147483647));
}

TEST(SatsceneImport, ShortPixelReadOfAnUnwrittenLineIsSeekedOver) {
    SceneWriter w;
    w.descriptor(false).lines(1, 2, 1, 4);
    w.line(3, 2, pixels(3, 2, 4), 4);
    w.bytes.resize(w.bytes.size() - 90);
    Result r = run_scene(w.bytes, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "P5\n4 3000\n255\n" + pixels(1, 1, 4) + pixels(2, 1, 4));
    EXPECT_EQ(r.err, "4 pixels wide\nsatscene-import: " + ends_early(3, 3000));
}

// A scene that ends before the window's last line: the rows it has, then one
// message naming its last line and the argument that sets the window's, and
// status 1. A scene that reaches the last line, in any channel, is whole.
TEST(SatsceneImport, SceneEndingBeforeTheWindowFailsAfterItsRows) {
    struct Case {
        const char* name;
        int lines;  // lines 1..lines of channels 1 and 2
        std::vector<std::string> args;
        int status;
        int rows;    // rows written, from line 1
        int height;  // in the header
        std::string message;
    };
    const std::vector<Case> cases = {
        {"200 lines, default window", 200, {}, 1, 200, 3000, ends_early(200, 3000)},
        {"200 lines, window to 250", 200, {"0", "0", "0", "250"}, 1, 200, 250, ends_early(200, 250)},
        {"channel 2, window to 201", 200, {"-2", "0", "0", "0", "201"}, 1, 200, 201, ends_early(200, 201)},
        {"200 lines, window to 200", 200, {"0", "0", "0", "200"}, 0, 200, 200, ""},
        {"channel 2, window to 200", 200, {"-2", "0", "0", "0", "200"}, 0, 200, 200, ""},
        {"200 lines, window to 150", 200, {"0", "0", "0", "150"}, 0, 150, 150, ""},
        {"one line", 1, {}, 1, 1, 3000, ends_early(1, 3000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SceneWriter w;
        w.descriptor(false).lines(1, c.lines, 2, 6);
        // Five words mean that a channel comes first, and in this table that is "-2".
        const int channel = c.args.size() == 5 ? 2 : 1;
        Result r = run_scene(w.bytes, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, expected(1, c.rows, channel, 0, 6, c.height));
        EXPECT_EQ(r.err, "6 pixels wide\n" + (c.message.empty() ? "" : "satscene-import: " + c.message));
    }
    // The last line of the window comes only in the other channel.
    SceneWriter w;
    w.descriptor(false).lines(1, 4, 1, 6).line(5, 2, pixels(5, 2, 6), 6);
    Result r = run_scene(w.bytes, {"0", "0", "0", "5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected(1, 4, 1, 0, 6, 5));
}

// The sample scene generator: a colour scene of the given width and number
// of lines, channel 2 a bright disc on a dark ground. With the window given
// a scene shorter than the default window converts; without it the run
// fails after the rows, naming the scene's last line.
TEST(SatsceneImport, GeneratedSampleScene) {
    PM_REQUIRE_PEER(pmtest::on_path("python3"), "python3 not installed");
    TempDir dir;
    const std::string scene = dir.file("scene.dat");
    // The words after the script become $0 and $1 in the shell, so the two paths are passed
    // without being pasted into the command text.
    auto gen = pmtest::run_argv("/bin/sh", {"sh", "-c", "python3 \"$0\" 100 200 > \"$1\"",
                                            std::string(PM_SOURCE_DIR) + "/make-scene.py", scene});
    ASSERT_EQ(gen.status, 0) << gen.err;

    Result r = pmtest::run("satscene-import", {"-2", "0", "0", "0", "200", scene});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Color image, 100 pixels wide\n");
    const pmtest::Image img = pmtest::parse_or_fail(r.out);
    ASSERT_EQ(img.width, 100);
    ASSERT_EQ(img.height, 200);
    // One point at the middle of the picture and two opposite corners tell the disc from the
    // ground.
    EXPECT_EQ(img.at(50, 100), 230);  // the disc
    EXPECT_EQ(img.at(0, 0), 40);      // the ground
    EXPECT_EQ(img.at(99, 199), 40);

    Result whole = pmtest::run("satscene-import", {"-2", scene});
    EXPECT_EQ(whole.status, 1);
    // The rows must be the same as in the first run. Only the height in the header differs, so the
    // old header is cut off and the new one put in front.
    EXPECT_EQ(whole.out, "P5\n100 3000\n255\n" + r.out.substr(std::string("P5\n100 200\n255\n").size()));
    EXPECT_EQ(whole.err, "Color image, 100 pixels wide\nsatscene-import: " + ends_early(200, 3000));
}

}  // namespace
