// Tests for confocal-import: Bio-Rad files of several images built from a
// 76-byte header, reported on or extracted as PGM.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

using pmtest::Result;

// A small file with settable parts: 3 x 2 byte images, three of them, unless a test changes a
// field. Header, data and expected output are all worked out from the fields when asked for, so a
// test sets its fields first and the parts then agree.
struct Biorad {
    int cols = 3, rows = 2, images = 3, byte_format = 1, id = 12345;

    std::string header() const {
        std::string h(76, '\x77');  // fields not listed are not read
        // Stores the low 16 bits of v with the low byte first, the order little16 reads: 12345 is
        // 0x3039 and goes in as 0x39, 0x30. The 0x77 filler elsewhere makes a field read from a
        // wrong offset come out as 30583.
        auto put = [&](size_t at, int v) {
            h[at] = static_cast<char>(v & 0xff);
            h[at + 1] = static_cast<char>((v >> 8) & 0xff);
        };
        put(0, cols);
        put(2, rows);
        put(4, images);
        put(14, byte_format);
        put(54, id);
        return h;
    }
    // Image k's bytes (two a sample, little-endian, in a word image).
    std::string image(int k) const {
        // The seed differs from image to image, so extracting the wrong one shows up in the
        // comparison. The same k must give the same bytes on each call, since the input and the
        // expected output are generated separately.
        return pmtest::random_bytes(static_cast<size_t>(cols) * rows * (byte_format == 0 ? 2 : 1), 100 + k);
    }
    // The header and all images, plus trailing bytes that are never read.
    std::string file() const {
        std::string f = header();
        for (int k = 0; k < images; ++k) f += image(k);
        return f + "trailing notes";
    }
    // The expected output for image k of a byte file, one sample a byte. Word images have two
    // bytes a sample and need their samples joined first, so their test does not use this.
    std::string pgm(int k) const {
        std::vector<int> s;
        // The unsigned loop variable keeps bytes above 127 from turning into negative samples.
        for (unsigned char c : image(k)) s.push_back(c);
        return pmtest::pgm(cols, rows, 255, s);
    }
};

// The messages printed once a byte file's header is accepted. They come before the image number is
// checked and before data is read, so later errors follow them on standard error.
std::string report(int cols, int rows) {
    return "confocal-import: Image size: " + std::to_string(cols) + " cols, " + std::to_string(rows) +
           " rows\nconfocal-import: Byte image (8 bits)\n";
}

TEST(ConfocalImport, WithoutImageNumberOnlyReports) {
    struct Case {
        int images;
        std::string count_line;
    };
    // Without a number the program stops after the count line, leaving standard output empty. A
    // count of one drops the plural s.
    for (const Case& c : {Case{3, "Input contains 3 images"}, Case{1, "Input contains 1 image"}}) {
        Biorad b;
        b.images = c.images;
        Result r = pmtest::run("confocal-import", {}, b.file());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, report(3, 2) + "confocal-import: " + c.count_line + "\n");
    }
}

TEST(ConfocalImport, ExtractsTheNumberedImage) {
    Biorad b;
    b.cols = 5;
    b.rows = 4;
    b.images = 6;
    struct Case {
        std::vector<std::string> args;
        int image;
    };
    // Only the leading digits of an option count, so -5abc is image 5, and the last of several
    // options wins. A lone dash is no option but names standard input. With 20 bytes an image,
    // image 5 starts at byte 76 + 5 * 20 = 176.
    std::vector<Case> cases = {
        {{"-0"}, 0}, {{"-2"}, 2}, {{"-5abc"}, 5}, {{"-4", "-1"}, 1}, {{"-3", "-"}, 3},
    };
    for (const Case& c : cases) {
        Result r = pmtest::run("confocal-import", c.args, b.file());
        EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
        EXPECT_EQ(r.out, b.pgm(c.image)) << c.args[0];
        EXPECT_EQ(r.err, report(5, 4)) << c.args[0];
    }
}

TEST(ConfocalImport, LastImageOfANamedFile) {
    pmtest::TempDir dir;
    Biorad b;
    // Image 2 is the last of three, at byte 76 + 2 * 6 = 88. The trailing bytes come right after
    // it and must not reach the output.
    Result r = pmtest::run("confocal-import", {"-2", dir.write("cells.pic", b.file())});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, b.pgm(2));
}

TEST(ConfocalImport, ImageNumberBeyondTheCount) {
    struct Case {
        int images;
        const char* arg;
        std::string err;
    };
    // Images count from 0, so a number equal to the count is the first one refused. The 20-digit
    // number is held at INT_MAX, 2147483647, and so fails the same check instead of wrapping to a
    // valid image.
    for (const Case& c : {Case{3, "-3", "Cannot extract image 3, input contains only 3 images"},
                          Case{1, "-1", "Cannot extract image 1, input contains only 1 image"},
                          Case{2, "-99999999999999999999",
                               "Cannot extract image 2147483647, input contains only 2 images"}}) {
        Biorad b;
        b.images = c.images;
        Result r = pmtest::run("confocal-import", {c.arg}, b.file());
        EXPECT_EQ(r.status, 1) << c.arg;
        EXPECT_EQ(r.out, "") << c.arg;
        EXPECT_EQ(r.err, report(3, 2) + "confocal-import: " + c.err + "\n") << c.arg;
    }
}

TEST(ConfocalImport, BadHeadersAreRefused) {
    struct Case {
        const char* name;
        std::string input;
        std::string err;
    };
    // Builds a complete file with one field altered, so that just the check on that field can
    // fail.
    auto with = [](auto change) {
        Biorad b;
        change(b);
        return b.file();
    };
    // The header is checked in full before the size is reported, so the error is the only message.
    // 0x3930 is 12345 with its two bytes exchanged, which a big-endian read of the identifier
    // would accept.
    std::vector<Case> cases = {
        {"empty", "", "EOF / read error"},
        {"header of 75 bytes", Biorad().header().substr(0, 75), "EOF / read error"},
        {"identifier bytes swapped", with([](Biorad& b) { b.id = 0x3930; }), "Not a Biorad file"},
        {"cols 0", with([](Biorad& b) { b.cols = 0; }), "Strange image size, cols = 0"},
        {"rows 0", with([](Biorad& b) { b.rows = 0; }), "Strange image size, rows = 0"},
        {"no images", with([](Biorad& b) { b.images = 0; }), "Number of images in file is 0"},
    };
    for (const Case& c : cases) {
        // The outcome is the same with and without an image number, because the header checks come
        // before the number is used.
        for (std::vector<std::string> args : {std::vector<std::string>{}, std::vector<std::string>{"-0"}}) {
            Result r = pmtest::run("confocal-import", args, c.input);
            EXPECT_EQ(r.status, 1) << c.name;
            EXPECT_EQ(r.out, "") << c.name;
            EXPECT_EQ(r.err, "confocal-import: " + c.err + "\n") << c.name;
        }
    }
}

TEST(ConfocalImport, DataCutShortKeepsTheRowsWritten) {
    Biorad b;
    std::string file = b.file();
    std::string cut = file.substr(0, 76 + 3 * 2 * 2 + 4);  // image 2 has one row and a bit
    Result r = pmtest::run("confocal-import", {"-2"}, cut);
    EXPECT_EQ(r.status, 1);
    std::string img = b.image(2);
    // Rows are written as they are read: the PGM header and the first row are out before the
    // second row, with one byte of its three, fails.
    EXPECT_EQ(r.out, "P5\n3 2\n255\n" + img.substr(0, 3));
    EXPECT_EQ(r.err, report(3, 2) + "confocal-import: EOF / read error\n");

    // Here 7 bytes of data remain where images 0 and 1 take 12, so the skip itself fails. It runs
    // before the PGM header is written, hence the empty output.
    Result skip = pmtest::run("confocal-import", {"-2"}, file.substr(0, 76 + 7));
    EXPECT_EQ(skip.status, 1);
    EXPECT_EQ(skip.out, "");
    EXPECT_EQ(skip.err, report(3, 2) + "confocal-import: EOF / read error\n");
}

// The byte count of the images skipped is 65534 x 65535 x 65535, beyond 32
// bits: it must neither wrap nor cost memory, only meet the end of the data.
TEST(ConfocalImport, LargestSizesSkipWithoutOverflow) {
    Biorad b;
    b.cols = b.rows = b.images = 65535;
    // 65534 is the last valid number for 65535 images. The data is a plain run of 100000 bytes
    // because file() would have to build every image. The skip reads 65536 of them, then finds
    // 34464 for its second chunk and fails.
    Result r = pmtest::run("confocal-import", {"-65534"}, b.header() + std::string(100000, 'x'));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, report(65535, 65535) + "confocal-import: EOF / read error\n");
}

TEST(ConfocalImport, UsageForBadOptionsAndExtraArguments) {
    // Each option is checked, not just the first, and at most one file name may follow. Both
    // checks come before the input is opened, so the names need not exist.
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{"-x"}, {"-1", "-image"}, {"a", "b"}, {"-0", "a", "b"}}) {
        Result r = pmtest::run("confocal-import", args, Biorad().file());
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "usage: confocal-import [-image#] [Bioradfile]\n") << args[0];
    }
}

}  // namespace

// Word images (byte-format flag 0) come out as PGM of maxval 65535, each
// 16-bit little-endian sample unchanged.
TEST(ConfocalImport, WordImagesKeepTheirSixteenBitSamples) {
    Biorad b;
    b.byte_format = 0;
    b.cols = 4;
    b.rows = 3;
    // An image takes 4 * 3 * 2 = 24 bytes, so image 2 is reached only if the skip counts two bytes
    // a sample: 48 bytes, not 24.
    for (auto [k, arg] : {std::pair<int, const char*>{0, "-0"}, {2, "-2"}}) {
        Result r = pmtest::run("confocal-import", {arg}, b.file());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err,
                  "confocal-import: Image size: 4 cols, 3 rows\nconfocal-import: Word image (16 bits)\n");
        const std::string bytes = b.image(k);
        std::vector<int> s;
        for (size_t i = 0; i < bytes.size(); i += 2)
            s.push_back(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
        EXPECT_EQ(r.out, pmtest::pgm(4, 3, 65535, s)) << k;
    }
    // A word image cut short fails after the rows it holds.
    std::string cut = b.file().substr(0, 76 + 4 * 3 * 2 - 1);
    Result r = pmtest::run("confocal-import", {"-0"}, cut);
    EXPECT_EQ(r.status, 1);
    // The cut leaves the third row 7 of its 8 bytes. The size report is on standard error too, so
    // the error text is searched for within it.
    EXPECT_NE(r.err.find("EOF / read error"), std::string::npos) << r.err;
}
