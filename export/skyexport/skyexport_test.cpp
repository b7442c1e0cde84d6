// Tests of skyexport: exact header cards, plane order, padding, options and
// errors; fitsverify and astropy read the files back, and ImageMagick where
// it reads FITS files of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

using namespace pmtest;

namespace {

// The 80-character card with the given index (0-based) of a FITS file.
std::string card(const std::string& fits, int i) {
    // A header record is 2880 bytes, or 36 such cards, so index 36 is already the first data byte.
    // An index that starts past the end of the output makes substr throw, which is why tests
    // assert the status and size first.
    return fits.substr(static_cast<size_t>(i) * 80, 80);
}

// Fills with spaces to the full card width, so a comparison also covers the blanks after the
// value. Text longer than 80 characters would be cut silently, so expected cards must stay within
// that length.
std::string padded(std::string text) {
    text.resize(80, ' ');
    return text;
}

// The primary image of a FITS file as astropy reads it, with the header's
// every check turned into an error: BITPIX, and BZERO + BSCALE * stored value
// for each sample in the file's order, computed in double precision
// (astropy's own scaling gives float32, too coarse for 16 bits).
struct AstropyReading {
    int bitpix = 0;
    std::vector<double> values;
    std::string error;  // what astropy said when it failed
};

const std::string kPython = "/usr/bin/python3";

bool astropy_present() {
    static const bool present = run_argv(kPython, {kPython, "-c", "import astropy.io.fits"}).status == 0;
    return present;
}

AstropyReading astropy_read(const std::string& path) {
    auto py =
        run_argv(kPython, {kPython, "-c",
                           "import sys, warnings\n"
                           "warnings.simplefilter('error')\n"
                           "from astropy.io import fits\n"
                           "with fits.open(sys.argv[1], do_not_scale_image_data=True) as f:\n"
                           "    f.verify('exception')\n"
                           "    h = f[0].header\n"
                           "    print(h['BITPIX'])\n"
                           "    print(' '.join(repr(h.get('BZERO', 0) + h.get('BSCALE', 1) * float(v))\n"
                           "                   for v in f[0].data.ravel()))\n",
                           path});
    AstropyReading a;
    if (py.status != 0) {
        a.error = py.err.empty() ? "astropy failed" : py.err;
        return a;
    }
    std::istringstream lines(py.out);
    lines >> a.bitpix;
    for (double v; lines >> v;) a.values.push_back(v);
    return a;
}

}  // namespace

TEST(Skyexport, GraymapHeaderCardsAndPadding) {
    auto r = run("skyexport", {}, pgm(1, 1, 255, {200}));
    ASSERT_EQ(r.status, 0) << r.err;
    // One 2880-byte header record plus one data record: the single sample still takes up a whole
    // record.
    ASSERT_EQ(r.out.size(), 5760u);
    // The position in this list is the card number. With two axes there is no NAXIS3, so BSCALE is
    // card 5; a pixmap's extra axis moves it and all later cards down by one.
    const std::vector<std::string> expected = {
        "SIMPLE  =                    T",
        "BITPIX  =                    8",
        "NAXIS   =                    2",
        "NAXIS1  =                    1",
        "NAXIS2  =                    1",
        "BSCALE  =         1.000000E+00",
        "BZERO   =         0.000000E+00",
        "DATAMAX =         2.550000E+02",
        "DATAMIN =         0.000000E+00",
        "HISTORY Created by skyexport.",
        "END",
    };
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(card(r.out, static_cast<int>(i)), padded(expected[i])) << i;
    // Eleven cards take 880 bytes, and the remaining 2000 bytes of the header record must be
    // spaces. The data record is filled with zero bytes instead, as checked below.
    EXPECT_EQ(r.out.substr(880, 2000), std::string(2000, ' '));
    EXPECT_EQ(static_cast<unsigned char>(r.out[2880]), 200);
    EXPECT_EQ(r.out.substr(2881), std::string(2879, '\0'));
    EXPECT_EQ(r.err, "");
}

TEST(Skyexport, PixmapPlanesInOrder) {
    // 3 x 2 pixmap: red plane, then green, then blue, each top row first.
    std::vector<int> s;
    // The input is interleaved by pixel. Pixel i carries 10+i, 20+i and 30+i, so the planes hold
    // 10-15, 20-25 and 30-35; the ranges don't overlap, and a sample in the wrong plane or place
    // changes the result.
    for (int i = 0; i < 6; ++i) {
        s.push_back(10 + i);
        s.push_back(20 + i);
        s.push_back(30 + i);
    }
    auto r = run("skyexport", {}, ppm(3, 2, 255, s));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.size(), 5760u);
    EXPECT_EQ(card(r.out, 2), padded("NAXIS   =                    3"));
    EXPECT_EQ(card(r.out, 3), padded("NAXIS1  =                    3"));
    EXPECT_EQ(card(r.out, 4), padded("NAXIS2  =                    2"));
    EXPECT_EQ(card(r.out, 5), padded("NAXIS3  =                    3"));
    // NAXIS3 makes twelve cards, numbered 0 to 11, so the blank part of the header starts at 12 *
    // 80 = 960.
    EXPECT_EQ(card(r.out, 11), padded("END"));
    EXPECT_EQ(r.out.substr(960, 1920), std::string(1920, ' '));
    // 3 columns * 2 rows * 3 planes at one byte a sample gives 18 bytes, which leaves 2862 of the
    // record for padding.
    std::string data = r.out.substr(2880, 18);
    std::string want;
    for (int plane = 0; plane < 3; ++plane)
        for (int i = 0; i < 6; ++i) want += static_cast<char>(10 * (plane + 1) + i);
    EXPECT_EQ(data, want);
    EXPECT_EQ(r.out.substr(2898), std::string(2862, '\0'));
}

// Rows wider than the 65536 samples read at a time, planes larger than the
// 8 MB held in one piece, and pixmap widths off a multiple of 16 (pixels
// are split 16 at a time): every sample in its place, in every format.
TEST(Skyexport, WideRowsAndLargePlanesKeepEverySample) {
    // 70001, 65544 and 65541 exceed the 65536-sample read; 2001 x 4300 (8,604,300) and 3001 x 2900
    // (8,702,900) exceed 8 MB, or 8,388,608 bytes, per plane. The pixmap widths 70001, 2001 and 33
    // each leave one pixel over after groups of 16.
    struct Case {
        char magic;  // '4' bitmap, '5' graymap, '6' pixmap
        int width, height;
    } cases[] = {
        {'6', 70001, 2},   {'6', 2001, 4300}, {'6', 33, 7},        {'5', 65544, 3},
        {'5', 3001, 2900}, {'4', 70001, 2},   {'4', 65536 + 5, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("P") + c.magic + " " + std::to_string(c.width) + " x " +
                     std::to_string(c.height));
        const size_t pixels = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
        const size_t planes = c.magic == '6' ? 3 : 1;
        const std::string bytes = random_bytes(pixels * planes, static_cast<uint32_t>(c.width + c.height));
        std::string input, want;
        // A bitmap takes the low bit of each generated byte as its pixel. The expected sample is
        // the inverse, because PBM stores black as 1 while the export writes black as 0.
        if (c.magic == '4') {
            std::vector<int> bits;
            for (unsigned char b : bytes) bits.push_back(b & 1);
            input = pbm(c.width, c.height, bits);
            for (int b : bits) want += static_cast<char>(b ? 0 : 1);
        } else {
            // With maxval 255 a sample is one byte and every byte value is legal, so the generated
            // bytes can serve as the raster unchanged.
            input = std::string("P") + c.magic + "\n" + std::to_string(c.width) + " " +
                    std::to_string(c.height) + "\n255\n" + bytes;
            // Builds the expected planes from interleaved input: sample p of pixel i sits at i *
            // planes + p. With one plane this is a plain copy.
            for (size_t p = 0; p < planes; ++p)
                for (size_t i = 0; i < pixels; ++i) want += bytes[i * planes + p];
        }
        auto r = run("skyexport", {}, input);
        ASSERT_EQ(r.status, 0) << r.err;
        // Rounds the data up to whole records. For the 33 x 7 pixmap, 693 bytes give (693 + 2879)
        // / 2880 = 1 record, so the file is 5760 bytes.
        ASSERT_EQ(r.out.size(), 2880 + (want.size() + 2879) / 2880 * 2880);
        const std::string data = r.out.substr(2880, want.size());
        // Finding the first difference lets a failure report one offset rather than print
        // megabytes of binary. The call passes no end for want, which holds because data is cut to
        // at most want.size() bytes.
        const auto diff = std::mismatch(data.begin(), data.end(), want.begin());
        EXPECT_TRUE(diff.first == data.end()) << "first wrong sample at byte " << diff.first - data.begin();
        // Whatever follows the samples must be zero bytes. If the data ended exactly on a record,
        // the search would start at the end of the string and also return npos.
        EXPECT_EQ(r.out.find_first_not_of('\0', 2880 + want.size()), std::string::npos);
    }
}

// Pixmap rows are split 16 pixels at a time at the AVX2 level and one at a
// time at the others, and graymap rows narrowed 16 or 32 samples at a time:
// widths around those blocks, at every level, give the planes in order.
TEST(Skyexport, EveryProcessorPathGivesTheSamePlanes) {
    for (char magic : {'5', '6'})
        for (int width : {1, 15, 16, 17, 31, 32, 33, 47, 48, 49, 63, 64, 65, 95, 96, 97}) {
            SCOPED_TRACE(std::string("P") + magic + " width " + std::to_string(width));
            const size_t planes = magic == '6' ? 3 : 1, pixels = static_cast<size_t>(width) * 3;
            const std::string bytes = random_bytes(pixels * planes, static_cast<uint32_t>(width));
            std::string want;
            for (size_t p = 0; p < planes; ++p)
                for (size_t i = 0; i < pixels; ++i) want += bytes[i * planes + p];
            const Result r = run_at_every_level(
                "skyexport", {},
                std::string("P") + magic + "\n" + std::to_string(width) + " 3\n255\n" + bytes);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.substr(2880, want.size()), want);
        }
}

// A bitmap is exported as if its maxval were 1: DATAMAX is 1 and BSCALE stays 1, so the stored 0
// and 1 are also the physical values.
TEST(Skyexport, BitmapArrivesAsZeroAndOne) {
    auto r = run("skyexport", {}, pbm(2, 1, {1, 0}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(card(r.out, 2), padded("NAXIS   =                    2"));
    EXPECT_EQ(card(r.out, 5), padded("BSCALE  =         1.000000E+00"));
    EXPECT_EQ(card(r.out, 7), padded("DATAMAX =         1.000000E+00"));
    // The length is given explicitly because a string built from the bare literal would stop at
    // its leading zero byte.
    EXPECT_EQ(r.out.substr(2880, 2), std::string("\0\1", 2));  // black 0, white 1
}

// BSCALE is (max - min) / 255 and BZERO is min for these 8-bit files: -5 to 5 gives 10 / 255 =
// 0.03921569. The cases also fix the option syntax: unique abbreviations and upper case are
// accepted, a repeated option takes its last value, "3x" is read as 3, and min equal to max yields
// a scale of 0.
TEST(Skyexport, RangeOptions) {
    struct Case {
        std::vector<std::string> args;
        std::string bscale, bzero, datamax, datamin;
    } cases[] = {
        {{"-min", "-5", "-max", "5"}, "3.921569E-02", "-5.000000E+00", "5.000000E+00", "-5.000000E+00"},
        {{"-ma", "1", "-mi", "0"}, "3.921569E-03", "0.000000E+00", "1.000000E+00", "0.000000E+00"},
        {{"-max", "7", "-max", "3x"}, "1.176471E-02", "0.000000E+00", "3.000000E+00", "0.000000E+00"},
        {{"-min", "2", "-max", "2"}, "0.000000E+00", "2.000000E+00", "2.000000E+00", "2.000000E+00"},
        {{"-MAX", "1e300"}, "3.921569E+297", "0.000000E+00", "1.000000E+300", "0.000000E+00"},
    };
    for (const auto& c : cases) {
        auto r = run("skyexport", c.args, pgm(1, 1, 255, {0}));
        ASSERT_EQ(r.status, 0) << c.args[0] << r.err;
        EXPECT_EQ(card(r.out, 5), padded("BSCALE  =         " + c.bscale)) << c.args[1];
        EXPECT_EQ(card(r.out, 6), padded("BZERO   =         " + c.bzero)) << c.args[1];
        EXPECT_EQ(card(r.out, 7), padded("DATAMAX =         " + c.datamax)) << c.args[1];
        EXPECT_EQ(card(r.out, 8), padded("DATAMIN =         " + c.datamin)) << c.args[1];
        EXPECT_EQ(r.out.size(), 5760u);
    }
}

// 48 * 60 is exactly 2880 samples, the boundary where rounding up must add nothing. A padding rule
// that always appended 2880 - size % 2880 bytes would add a whole extra record here.
TEST(Skyexport, ExactRecordGetsNoDataPadding) {
    auto r = run("skyexport", {}, pgm(48, 60, 255, std::vector<int>(2880, 7)));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), 5760u);
    EXPECT_EQ(r.out.substr(2880), std::string(2880, '\7'));
}

// Zero width and height are accepted as input. No samples means no data record, so the output ends
// after the header.
TEST(Skyexport, EmptyImageHasHeaderOnly) {
    auto r = run("skyexport", {}, std::string("P5\n0 0\n255\n"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), 2880u);
}

// A named file and standard input, selected by a lone dash, must give identical bytes. The dash is
// therefore an operand here, not a malformed option.
TEST(Skyexport, FileArgumentAndLoneDash) {
    TempDir dir;
    std::string path = dir.write("in.pgm", pgm(2, 1, 255, {1, 2}));
    auto from_file = run("skyexport", {path});
    auto from_dash = run("skyexport", {"-"}, pgm(2, 1, 255, {1, 2}));
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    EXPECT_EQ(from_file.out, from_dash.out);
}

// "-m" fails because it fits both -max and -min, and "-maxi" because it is longer than the option
// name. "1e999" overflows a double to infinity, so it is refused like a literal "inf". A valid
// image is supplied each time, so the arguments alone cause the failure.
TEST(Skyexport, UsageErrors) {
    const std::vector<std::vector<std::string>> bad = {
        {"-m", "1"},
        {"-max"},
        {"-min", "abc"},
        {"-x"},
        {"a.pgm", "b.pgm"},
        {"-maxi", "3"},
        // Values no FITS card can carry.
        {"-max", "inf"},
        {"-min", "-infinity"},
        {"-max", "nan"},
        {"-min", "1e999"},
    };
    for (const auto& args : bad) {
        auto r = run("skyexport", args, pgm(1, 1, 255, {0}));
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, "usage: skyexport [-max f] [-min f] [pnmfile]\n") << args[0];
        // The arguments are rejected before any output, so no partial header reaches standard
        // output.
        EXPECT_EQ(r.out, "");
    }
}

TEST(Skyexport, BadInputWritesNothing) {
    struct Case {
        std::string input, message;
    } cases[] = {
        {"", "skyexport: EOF / read error reading the magic number (empty or truncated input)\n"},
        {"P7\n1 1\n", "skyexport: bad magic number - not a PPM, PGM or PBM file\n"},
        {"P5\n2 2\n255\n\1\2\3",
         "skyexport: EOF / read error reading the image raster (the file is truncated)\n"},
        {"P5\n1 1\n300\n\1",
         "skyexport: EOF / read error reading the image raster (the file is truncated)\n"},
        {"P5\n1 1\n65536\n\1\2", "skyexport: maxval of the input image (65536) is larger than 65535\n"},
        {std::string("P5\n1 1\n300\n\1\x2d", 13), "skyexport: sample value 301 is greater than maxval 300\n"},
    };
    for (const auto& c : cases) {
        auto r = run("skyexport", {}, c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
    auto missing = run("skyexport", {"/nonexistent/x.pgm"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "skyexport: cannot open /nonexistent/x.pgm: No such file or directory\n");
    // A directory is said to be one, named or as standard input.
    TempDir dir;
    auto named = run("skyexport", {dir.path().string()});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, "skyexport: " + dir.path().string() + " is a directory\n");
    EXPECT_EQ(named.out, "");
    auto redirected =
        pmtest::run_argv("/bin/sh", {"sh", "-c", tool_path("skyexport") + " < " + dir.path().string()});
    EXPECT_EQ(redirected.status, 1);
    EXPECT_EQ(redirected.err, "skyexport: standard input is a directory\n");
}

// Headers that claim gigabytes over a few rows of data: memory is taken as
// the rows arrive, so the first missing row is reported in 64 MB.
TEST(Skyexport, HugeClaimFailsInLittleMemory) {
    if (sanitized) GTEST_SKIP() << "address space limit does not apply under the sanitizer";
    // 720,000 bytes make 4 complete rows of the pixmap (180,000 bytes each) and 12 of the graymap
    // or bitmap (60,000 each). The value 0x11 is below maxval 255, so the missing rows are the
    // only fault to report.
    const std::string rows(3 * 60000 * 4, '\x11');
    // The first two headers claim 10.8 GB of raster and the bitmap 3.6 GB. Allocating from the
    // header's dimensions would hit the limit before the truncation could be reported.
    const char* headers[] = {"P6\n60000 60000\n255\n", "P5\n60000 180000\n255\n", "P4\n480000 60000\n"};
    for (const std::string header : headers) {
        SCOPED_TRACE(header);
        auto r = run_limited(64, "skyexport", {}, header + rows);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "skyexport: EOF / read error reading the image raster (the file is truncated)\n");
    }
}

TEST(SkyexportInterop, FitsverifyAcceptsOutput) {
    // A missing tool fails the test rather than skipping it, so an incomplete setup can't pass
    // unnoticed.
    if (!on_path("fitsverify")) FAIL() << "fitsverify is not installed (make deps installs it)";
    TempDir dir;
    std::vector<int> s(5 * 4 * 3);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int>(i * 4 % 256);
    const std::pair<std::string, std::string> inputs[] = {
        {"gray", pgm(7, 3, 255, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20})},
        {"color", ppm(5, 4, 255, s)},
        {"bits", pbm(3, 2, {1, 0, 1, 0, 1, 0})},
    };
    for (const auto& [name, image] : inputs) {
        // The range -5 to 5 puts a fractional BSCALE and a negative BZERO in front of the
        // verifier, instead of the default 1 and 0.
        auto r = run("skyexport", {"-min", "-5", "-max", "5"}, image);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string path = dir.write(name + ".fits", r.out);
        std::string cmd = "fitsverify " + path + " > " + dir.file("verify.txt") + " 2>&1";
        int rc = std::system(cmd.c_str());
        std::string report = read_file(dir.file("verify.txt"));
        EXPECT_EQ(rc, 0) << name << ": " << report;
        // The summary line is checked as well as the exit status, so that warnings count as
        // failures too.
        EXPECT_NE(report.find("Verification found 0 warning(s) and 0 error(s)."), std::string::npos)
            << name << ": " << report;
    }
}

// The 8-bit samples as astropy, the astronomers' own reader, and ImageMagick
// read them: astropy gives each plane in red, green, blue order, rows in the
// file's order (the input's, top row first); ImageMagick reads each plane as
// a grey frame and turns FITS's bottom-up row order into its own top-down
// raster, so its frames are the input's planes upside down. ImageMagick is
// asked only once it has read a FITS file of its own.
TEST(SkyexportInterop, AstropyAndImageMagickReadTheSamples) {
    PM_REQUIRE_PEER(astropy_present(), "astropy is not installed (make deps installs python3-astropy)");
    PM_REQUIRE_PEER(on_path("convert"), "ImageMagick is not installed (make deps installs it)");
    const bool imagemagick = imagemagick_reads("fits");
    TempDir dir;
    Image gray = graymap(4, 3, 255, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 255});
    std::vector<int> s;
    for (int i = 0; i < 4 * 3; ++i) {
        s.push_back(i * 20);
        s.push_back(255 - i * 20);
        s.push_back((i * 37) % 256);
    }
    Image color = pixmap(4, 3, 255, s);
    for (const Image& img : {gray, color}) {
        SCOPED_TRACE(img.kind == 'g' ? "graymap" : "pixmap");
        auto r = run("skyexport", {}, encode(img));
        ASSERT_EQ(r.status, 0) << r.err;
        std::string fits = dir.write("in.fits", r.out);

        const AstropyReading a = astropy_read(fits);
        ASSERT_EQ(a.error, "");
        EXPECT_EQ(a.bitpix, 8);
        ASSERT_EQ(a.values.size(), img.samples.size());
        size_t i = 0;
        for (int plane = 0; plane < img.depth(); ++plane)
            for (int y = 0; y < img.height; ++y)
                for (int x = 0; x < img.width; ++x)
                    EXPECT_EQ(a.values[i++], img.at(x, y, plane)) << x << "," << y << "," << plane;

        if (!imagemagick) continue;
        std::string out = dir.file("out.pgm");
        std::string cmd = "convert " + fits + " -depth 8 pgm:" + out + " 2>" + dir.file("err.txt");
        ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file(dir.file("err.txt"));
        std::string rest = read_file(out);
        for (int plane = 0; plane < img.depth(); ++plane) {
            std::string why, next;
            auto frame = parse(rest, &why, &next);
            ASSERT_TRUE(frame) << "plane " << plane << ": " << why;
            rest = next;
            ASSERT_EQ(frame->width, img.width);
            ASSERT_EQ(frame->height, img.height);
            for (int y = 0; y < img.height; ++y)
                for (int x = 0; x < img.width; ++x)
                    EXPECT_EQ(frame->at(x, img.height - 1 - y), img.at(x, y, plane))
                        << x << "," << y << "," << plane;
        }
        EXPECT_EQ(rest, "");
    }
}

// Samples above maxval 255 are stored as BITPIX 16: sample - 32768, most
// significant byte first, with BZERO taking the offset back together with the
// range, so that BZERO + BSCALE * stored = datamin + sample * (datamax - datamin) / maxval.
TEST(Skyexport, DeepSamplesAreSixteenBitIntegersWithAnOffset) {
    // The values cover both ends and the sign change: 0 is stored as -32768 (80 00), 32767 as -1
    // (ff ff), 32768 as 0 (00 00) and 65535 as 32767 (7f ff).
    const std::vector<int> samples = {0, 1, 32767, 32768, 65535, 300};
    auto r = run("skyexport", {"-min", "-1", "-max", "1"}, pgm(3, 2, 65535, samples));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.size(), 5760u);
    EXPECT_EQ(card(r.out, 1), padded("BITPIX  =                   16"));
    char text[81];
    const double bscale = 2.0 / 65535;
    // 15 significant digits, right-justified in columns 11-30.
    std::snprintf(text, sizeof text, "BSCALE  = %20.14E", bscale);
    EXPECT_EQ(card(r.out, 5), padded(text));
    // The literal repeats the check without the test's own formatting, so a mistake in the format
    // string above can't hide a wrong card.
    EXPECT_EQ(card(r.out, 5), padded("BSCALE  = 3.05180437933928E-05"));
    // BZERO is the physical value of stored 0, which is sample 32768: -1 + 32768 * 2 / 65535,
    // about 1.5259E-05.
    std::snprintf(text, sizeof text, "BZERO   = %20.14E", -1 + 32768 * bscale);
    EXPECT_EQ(card(r.out, 6), padded(text));
    std::string data;
    for (int v : samples) {
        // The mask keeps the low eight bits after each shift, which gives the two's complement
        // bytes for negative values: 300 becomes -32468, written as 81 2c.
        const int stored = v - 32768;
        data += static_cast<char>((stored >> 8) & 0xff);
        data += static_cast<char>(stored & 0xff);
    }
    EXPECT_EQ(r.out.substr(2880, data.size()), data);
    EXPECT_EQ(r.out.substr(2880 + data.size()), std::string(2880 - data.size(), '\0'));

    // A pixmap: three planes of two bytes a sample, padded to the record.
    std::vector<int> s(4 * 3);
    // The largest sample is 11 * 83 = 913, within maxval 1000. Any maxval above 255 selects
    // two-byte storage, not just 65535.
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int>(i * 83);
    r = run("skyexport", {}, ppm(2, 2, 1000, s));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(card(r.out, 1), padded("BITPIX  =                   16"));
    EXPECT_EQ(card(r.out, 5), padded("NAXIS3  =                    3"));
    // A plane is 4 pixels * 2 bytes = 8 bytes, so green starts 8 bytes after red. Its first sample
    // is s[1] = 83, or 0x53, stored as 80 53.
    const std::string first_red = r.out.substr(2880, 2), first_green = r.out.substr(2880 + 8, 2);
    EXPECT_EQ(first_red, std::string("\x80\x00", 2));                          // 0 - 32768
    EXPECT_EQ(first_green, std::string(1, static_cast<char>(0x80)) + "\x53");  // 83 - 32768
}

TEST(SkyexportInterop, FitsverifyAstropyAndImageMagickTakeSixteenBitFiles) {
    PM_REQUIRE_PEER(on_path("fitsverify"), "fitsverify is not installed (make deps installs it)");
    PM_REQUIRE_PEER(astropy_present(), "astropy is not installed (make deps installs python3-astropy)");
    PM_REQUIRE_PEER(on_path("convert"), "ImageMagick is not installed (make deps installs it)");
    TempDir dir;
    const std::vector<int> samples = {0, 1000, 20000, 32768, 40000, 65535};
    auto r = run("skyexport", {}, pgm(3, 2, 65535, samples));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string path = dir.write("deep.fits", r.out);
    const std::string cmd = "fitsverify " + path + " > " + dir.file("verify.txt") + " 2>&1";
    const int rc = std::system(cmd.c_str());
    const std::string report = read_file(dir.file("verify.txt"));
    EXPECT_EQ(rc, 0) << report;
    EXPECT_NE(report.find("Verification found 0 warning(s) and 0 error(s)."), std::string::npos) << report;
    // With the default range the physical values are the samples themselves,
    // in astropy's reading and in ImageMagick's, which scales them to its 16
    // bits and turns the rows upside down.
    const AstropyReading a = astropy_read(path);
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.bitpix, 16);
    ASSERT_EQ(a.values.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) EXPECT_NEAR(a.values[i], samples[i], 1e-6 * 65535) << i;
    if (!imagemagick_reads("fits", 16)) return;
    const std::string out = dir.file("back.pgm");
    ASSERT_EQ(
        std::system(("convert " + path + " -depth 16 pgm:" + out + " 2>" + dir.file("err.txt")).c_str()), 0)
        << read_file(dir.file("err.txt"));
    auto back = parse(read_file(out));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->maxval, 65535);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(back->at(x, 1 - y), samples[static_cast<size_t>(y * 3 + x)]) << x << "," << y;
}

// astropy, the astronomers' own reader, applies BSCALE and BZERO to the
// 16-bit integers and gets the physical values datamin + sample * (datamax -
// datamin) / maxval, to within 1e-6 of the range, for graymaps and pixmaps
// (planes in red, green, blue order, rows in the file's order).
TEST(SkyexportInterop, AstropyGivesThePhysicalValuesOfSixteenBitFiles) {
    PM_REQUIRE_PEER(astropy_present(), "astropy is not installed (make deps installs python3-astropy)");
    struct Case {
        const char* name;
        std::string image;
        std::vector<int> samples;  // plane by plane
        int maxval;
        std::vector<std::string> args;
        double datamin, datamax;
    };
    const std::vector<int> grays = {0, 1, 999, 1000, 500, 333};
    const std::vector<int> rgb = {0, 65535, 32768, 1, 32767, 40000, 12345, 54321, 65534, 256, 2, 60000};
    std::vector<int> planes;
    for (size_t c = 0; c < 3; ++c)
        for (size_t i = c; i < rgb.size(); i += 3) planes.push_back(rgb[i]);
    const std::vector<Case> cases = {
        {"graymap of maxval 1000, default range", pgm(3, 2, 1000, grays), grays, 1000, {}, 0, 1000},
        {"graymap, -min -5.5 -max 12.25",
         pgm(3, 2, 1000, grays),
         grays,
         1000,
         {"-min", "-5.5", "-max", "12.25"},
         -5.5,
         12.25},
        {"pixmap of maxval 65535, -max 1", ppm(2, 2, 65535, rgb), planes, 65535, {"-max", "1"}, 0, 1},
        {"pixmap, -min 1000 -max -3",
         ppm(2, 2, 65535, rgb),
         planes,
         65535,
         {"-min", "1000", "-max", "-3"},
         1000,
         -3},
        // A narrow range far from zero: BZERO needs more than 7 digits.
        {"graymap of maxval 65535, -min 1000 -max 1001",
         pgm(3, 2, 65535, grays),
         grays,
         65535,
         {"-min", "1000", "-max", "1001"},
         1000,
         1001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto r = run("skyexport", c.args, c.image);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string path = dir.write("deep.fits", r.out);
        const AstropyReading a = astropy_read(path);
        ASSERT_EQ(a.error, "");
        EXPECT_EQ(a.bitpix, 16);
        const std::vector<double>& values = a.values;
        ASSERT_EQ(values.size(), c.samples.size());
        const double range = c.datamax - c.datamin;
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_NEAR(values[i], c.datamin + c.samples[i] * range / c.maxval, 1e-6 * std::abs(range))
                << "sample " << i << " = " << c.samples[i];
    }
}
