// Tests for microscope-import: Zeiss raw files built from pixel bytes and a
// trailer of colour tables and size, fed on standard input or as a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

using pmtest::Result;

// Each table needs all 256 entries, because zeiss copies that many and through indexes them by
// pixel byte.
struct Tables {
    std::vector<int> red, green, blue;
    static Tables identity() {
        Tables t;
        for (int i = 0; i < 256; ++i) {
            t.red.push_back(i);
            t.green.push_back(i);
            t.blue.push_back(i);
        }
        return t;
    }
    // The curves differ so that exchanged channels show up: pixel 0x40 becomes red 191, green 192,
    // blue 32.
    static Tables colour() {
        Tables t;
        for (int i = 0; i < 256; ++i) {
            t.red.push_back(255 - i);
            t.green.push_back((i * 3) & 0xff);
            t.blue.push_back(i / 2);
        }
        return t;
    }
};

// Pixel bytes followed by the 1024-byte trailer; cols and rows go into the
// trailer little-endian, whatever the pixel count.
std::string zeiss(const std::string& pixels, int cols, int rows, const Tables& t = Tables::identity()) {
    std::string trailer(1024, '\0');
    for (int i = 0; i < 256; ++i) {
        // The trailer holds blue first, then red, then green, unlike the red, green, blue order of
        // the pixels written out.
        trailer[i] = static_cast<char>(t.blue[i]);
        trailer[256 + i] = static_cast<char>(t.red[i]);
        trailer[512 + i] = static_cast<char>(t.green[i]);
    }
    // This fill must come before the sizes are stored, since it covers offsets 776 to 779 as well
    // and would overwrite them.
    for (int i = 768; i < 1024; ++i) trailer[i] = '\x5a';  // unused bytes: not read
    // Each size must fit 16 bits, from 0 to 65535. 512 is stored as the bytes 0x00, 0x02.
    trailer[776] = static_cast<char>(cols & 0xff);
    trailer[777] = static_cast<char>(cols >> 8);
    trailer[778] = static_cast<char>(rows & 0xff);
    trailer[779] = static_cast<char>(rows >> 8);
    return pixels + trailer;
}

// Going through unsigned char makes 0x80 come out as 128 and not as a negative sample.
std::vector<int> bytes_of(const std::string& s) {
    std::vector<int> v;
    for (unsigned char c : s) v.push_back(c);
    return v;
}

// Gives three samples a pixel, in the order a pixmap stores them, using the same table lookup the
// program applies when it writes a PPM.
std::vector<int> through(const std::string& pixels, const Tables& t) {
    std::vector<int> v;
    for (unsigned char c : pixels) {
        v.push_back(t.red[c]);
        v.push_back(t.green[c]);
        v.push_back(t.blue[c]);
    }
    return v;
}

TEST(MicroscopeImport, IdentityTablesGiveAGraymapOfThePixelBytes) {
    // The explicit length is needed because the first byte is 0, which would otherwise end the
    // string at once.
    std::string px("\x00\x10\x7f\x80\xfe\xff", 6);
    Result r = pmtest::run("microscope-import", {}, zeiss(px, 3, 2));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, pmtest::pgm(3, 2, 255, bytes_of(px)));
    EXPECT_EQ(r.err, "microscope-import: writing PGM file, 2 rows 3 columns\n");
}

TEST(MicroscopeImport, OneTableEntryOffTheIdentityGivesAPixmapThroughAllTables) {
    std::string px("\x00\x01\x02\xff", 4);
    Tables t = Tables::identity();
    // Only pixels of value 0 change colour, to 0, 0, 1. The other three stay grey, yet the whole
    // image must become a PPM.
    t.blue[0] = 1;
    Result r = pmtest::run("microscope-import", {}, zeiss(px, 2, 2, t));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, pmtest::ppm(2, 2, 255, through(px, t)));
    EXPECT_EQ(r.err, "microscope-import: writing PPM file, 2 rows 2 columns\n");
}

TEST(MicroscopeImport, OptionsForceTheKindAndTheLastOneWins) {
    std::string px("\x03\x40\xc0", 3);
    const Tables colour = Tables::colour();
    const Tables identity = Tables::identity();
    struct Case {
        std::vector<std::string> args;
        // Points at the two local table sets, which outlive the list of cases.
        const Tables* tables;
        std::string out;
    };
    // Forcing -pgm writes the pixel bytes as they are, even with colour tables. Option names may
    // be cut to three characters, dash included, and ignore case. A lone "-" is not an option but
    // names standard input.
    std::vector<Case> cases = {
        {{"-pgm"}, &colour, pmtest::pgm(3, 1, 255, bytes_of(px))},
        {{"-pg"}, &colour, pmtest::pgm(3, 1, 255, bytes_of(px))},
        {{"-ppm"}, &identity, pmtest::ppm(3, 1, 255, through(px, identity))},
        {{"-PPM"}, &colour, pmtest::ppm(3, 1, 255, through(px, colour))},
        {{"-ppm", "-pgm"}, &colour, pmtest::pgm(3, 1, 255, bytes_of(px))},
        {{"-pgm", "-ppm"}, &identity, pmtest::ppm(3, 1, 255, through(px, identity))},
        {{"-pgm", "-"}, &colour, pmtest::pgm(3, 1, 255, bytes_of(px))},
    };
    for (const Case& c : cases) {
        Result r = pmtest::run("microscope-import", c.args, zeiss(px, 3, 1, *c.tables));
        EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[0];
    }
}

TEST(MicroscopeImport, ReadsANamedFileAndLowByteFirstSizes) {
    pmtest::TempDir dir;
    // The byte order cannot be caught by the size check here: read high byte first, 512 and 3
    // would become 2 and 768, whose product is also 1536. The dimensions in the expected output
    // settle it.
    std::string px = pmtest::random_bytes(512 * 3, 7);
    Result r = pmtest::run("microscope-import", {dir.write("z.raw", zeiss(px, 512, 3))});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, pmtest::pgm(512, 3, 255, bytes_of(px)));
}

TEST(MicroscopeImport, A512By512ImageIsAcceptedAndOneByteOffIsNot) {
    std::string px = pmtest::random_bytes(512 * 512, 3);
    Result ok = pmtest::run("microscope-import", {}, zeiss(px, 512, 512));
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, pmtest::pgm(512, 512, 255, bytes_of(px)));

    // The trailer is taken from the last 1024 bytes, so an extra pixel byte leaves it intact and
    // only the product fails: 512 x 512 is 262144, not 262145.
    Result more = pmtest::run("microscope-import", {}, zeiss(px + "x", 512, 512));
    EXPECT_EQ(more.status, 1);
    EXPECT_EQ(more.out, "");
    EXPECT_EQ(more.err, "microscope-import: Hmm, 512 rows, 512 cols, 262145 total image size\n");

    // The byte is dropped from the front of the pixels, again leaving the trailer whole.
    Result less = pmtest::run("microscope-import", {}, zeiss(px.substr(1), 512, 512));
    EXPECT_EQ(less.status, 1);
    EXPECT_EQ(less.err, "microscope-import: Hmm, 512 rows, 512 cols, 262143 total image size\n");
}

TEST(MicroscopeImport, OnePixelFileOf1025Bytes) {
    Result r = pmtest::run("microscope-import", {}, zeiss("\x2a", 1, 1));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, pmtest::pgm(1, 1, 255, {42}));
}

TEST(MicroscopeImport, BadFilesAreRefusedBeforeAnyOutput) {
    struct Case {
        const char* name;
        std::string input;
        std::string err;
    };
    // A trailer alone is exactly 1024 bytes and must be refused although its size fields are
    // valid. One pixel more is the smallest file accepted.
    std::string no_pixels = zeiss("", 1, 1);
    // Columns are checked before rows, so when both are 0 the message names cols. In the last case
    // 65535 x 65535 is 4294836225, beyond a signed 32-bit int, so the product has to be formed in
    // a wider type.
    std::vector<Case> cases = {
        {"empty", "", "Input file not in Zeiss format (too small)"},
        {"exactly 1024 bytes", no_pixels, "Input file not in Zeiss format (too small)"},
        {"cols 0", zeiss("ab", 0, 2), "invalid cols: 0"},
        {"cols and rows 0", zeiss("ab", 0, 0), "invalid cols: 0"},
        {"rows 0", zeiss("ab", 2, 0), "invalid rows: 0"},
        {"largest size on a small file", zeiss("ab", 65535, 65535),
         "Hmm, 65535 rows, 65535 cols, 2 total image size"},
    };
    for (const Case& c : cases) {
        Result r = pmtest::run("microscope-import", {}, c.input);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, "microscope-import: " + c.err + "\n") << c.name;
    }
}

TEST(MicroscopeImport, EndlessInputIsGivenUp) {
    // The whole input is held before the trailer is found: a device or pipe
    // is read up to 256 MiB, then refused.
    auto r = pmtest::run("microscope-import", {"/dev/zero"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "microscope-import: Input file not in Zeiss format (more than 268435456 bytes from a pipe or "
              "device)\n");
}

TEST(MicroscopeImport, UsageForBadOptionsAndExtraArguments) {
    const std::string usage = "usage: microscope-import [-pgm|-ppm] [Zeissfile]\n";
    // "-p" is refused because an option needs at least three characters, and "-pgx" because it
    // matches neither name. The other lists hold an unknown option or more than one file.
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{"-p"}, {"-pgx"}, {"-x"}, {"-pgm", "a", "b"}, {"a", "b"}}) {
        // The input is a valid one-pixel file, so only the arguments can cause the failure.
        Result r = pmtest::run("microscope-import", args, zeiss("a", 1, 1));
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_EQ(r.err, usage) << args[0];
    }
}

TEST(MicroscopeImport, MissingFileIsReported) {
    pmtest::TempDir dir;
    // The path lies in a fresh directory where nothing was written.
    Result r = pmtest::run("microscope-import", {dir.file("none.raw")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("none.raw"), std::string::npos) << r.err;
}

}  // namespace
