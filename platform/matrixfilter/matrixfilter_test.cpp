// Tests of matrixfilter run as mean-filter runs it: a kernel file, the image
// on standard input or named, the convolved raw image on standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "simd.h"
#include "support.h"

using namespace pmtest;

namespace pmtest {
// Failures show the image's size and samples.
void PrintTo(const Image& img, std::ostream* os) {
    *os << img.kind << ' ' << img.width << 'x' << img.height << " maxval " << img.maxval << " {";
    for (size_t i = 0; i < img.samples.size(); ++i) *os << (i ? " " : "") << img.samples[i];
    *os << '}';
}
}  // namespace pmtest

namespace {

// A kernel as plain PGM text from gray values over maxval m.
std::string kernel(int w, int h, int m, const std::vector<int>& v) {
    return pgm(w, h, m, v, true);
}

// The 3x3 mean kernel: 10 over 18 is the weight 1/9.
const std::string kMean3 = kernel(3, 3, 18, std::vector<int>(9, 10));
// The 3x3 identity: weight 1 in the centre, 0 elsewhere.
const std::string kIdentity3 = kernel(3, 3, 2, {1, 1, 1, 1, 2, 1, 1, 1, 1});

Result filter(const std::string& kernel_text, const std::string& image) {
    TempDir dir;
    return run("matrixfilter", {dir.write("kernel.pgm", kernel_text)}, image);
}

Image filtered(const std::string& kernel_text, const std::string& image) {
    Result r = filter(kernel_text, image);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return parse_or_fail(r.out);
}

TEST(Matrixfilter, IdentityKernelGivesTheImageBack) {
    const Image gray = graymap(4, 3, 200, {0, 1, 2, 3, 50, 60, 70, 80, 200, 199, 198, 0});
    const Image colour = pixmap(2, 2, 255, {255, 0, 10, 0, 255, 20, 1, 2, 3, 90, 80, 70});
    for (bool plain : {false, true}) {
        EXPECT_EQ(filtered(kIdentity3, encode(gray, plain)), gray);
        EXPECT_EQ(filtered(kIdentity3, encode(colour, plain)), colour);
    }
    // A 1x1 identity, in a raw kernel, over a single row and a single column.
    const Image row = graymap(5, 1, 255, {9, 8, 7, 6, 5});
    const Image column = graymap(1, 5, 255, {9, 8, 7, 6, 5});
    EXPECT_EQ(filtered(pgm(1, 1, 1, {1}), encode(row)), row);
    EXPECT_EQ(filtered(kIdentity3, encode(column)), column);
}

TEST(Matrixfilter, BitmapComesOutAsGraymapOf255) {
    const Image bits = bitmap_from_art({"#..#", ".##."});
    const Image expected = graymap(4, 2, 255, {0, 255, 255, 0, 255, 0, 0, 255});
    EXPECT_EQ(filtered(kIdentity3, encode(bits)), expected);
    EXPECT_EQ(filtered(kIdentity3, encode(bits, true)), expected);
    // Black beside white averages to grey: (0 + 255) / 2 rounds up to 128.
    const Image pair = filtered(kernel(2, 1, 4, {3, 3}), encode(bitmap_from_art({"#."})));
    EXPECT_EQ(pair, graymap(2, 1, 255, {128, 255}));
}

// Edge pixels repeat beyond the border, so a normalised kernel keeps a
// uniform image uniform everywhere, even when the kernel is larger than it.
TEST(Matrixfilter, UniformImageStaysUniformUnderNormalisedKernels) {
    const std::vector<std::string> kernels = {
        kMean3,
        kernel(3, 5, 30, std::vector<int>(15, 16)),    // 5 rows, 3 columns, 1/15 each
        kernel(3, 1, 8, {5, 6, 5}),                    // 1/4 1/2 1/4
        kernel(4, 2, 16, {9, 10, 9, 8, 8, 9, 8, 11}),  // 2x4, weights 1/8..3/8 summing to 1
        kernel(1, 7, 14, {8, 8, 8, 8, 8, 8, 8}),       // 1/7 each, taller than the image
    };
    for (size_t i = 0; i < kernels.size(); ++i) {
        SCOPED_TRACE("kernel " + std::to_string(i));
        for (int value : {0, 1, 77, 254}) {
            const Image g = graymap(5, 4, 254, std::vector<int>(20, value));
            EXPECT_EQ(filtered(kernels[i], encode(g)), g);
        }
        std::vector<int> rgb;
        for (int p = 0; p < 6; ++p) rgb.insert(rgb.end(), {10, 200, 255});
        const Image c = pixmap(3, 2, 255, rgb);
        EXPECT_EQ(filtered(kernels[i], encode(c)), c);
        const Image one = graymap(1, 1, 255, {123});
        EXPECT_EQ(filtered(kernels[i], encode(one)), one);
    }
}

// Worked by hand: each output is the rounded mean of the 3x3 neighbourhood,
// with the edge rows and columns repeated outside the image.
TEST(Matrixfilter, KnownThreeByThreeMean) {
    const Image in = graymap(4, 3, 255, {0, 9, 18, 27, 90, 0, 0, 255, 1, 2, 3, 4});
    // (0,0): 0 0 9 / 0 0 9 / 90 90 0 = 198 -> 22; (3,0): 18 27 27 ×2, 0 255 255 = 654 -> 72.67 -> 73.
    const Image expected = graymap(4, 3, 255, {22, 16, 40, 73, 21, 14, 35, 66, 21, 11, 30, 59});
    EXPECT_EQ(filtered(kMean3, encode(in)), expected);
}

// A kernel's centre cell is column (w-1)/2 and row (h-1)/2, so one weight of
// 1 off the centre shifts the image, the edge row or column repeated. Images
// taller than the kernel check that the held rows move with the output.
TEST(Matrixfilter, OffCentreWeightShiftsWithEdgeRepeated) {
    struct Case {
        const char* name;
        std::string kernel;
        std::vector<int> expected;
    };
    // 3 columns, 5 rows: value 10*y + x.
    std::vector<int> s;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 3; ++x) s.push_back(10 * y + x);
    const std::vector<Case> cases = {
        {"below", kernel(1, 3, 2, {1, 1, 2}), {10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42, 40, 41, 42}},
        {"above", kernel(1, 3, 2, {2, 1, 1}), {0, 1, 2, 0, 1, 2, 10, 11, 12, 20, 21, 22, 30, 31, 32}},
        {"two below, tall",
         kernel(1, 5, 2, {1, 1, 1, 1, 2}),
         {20, 21, 22, 30, 31, 32, 40, 41, 42, 40, 41, 42, 40, 41, 42}},
        {"right, even width",
         kernel(2, 1, 2, {1, 2}),
         {1, 2, 2, 11, 12, 12, 21, 22, 22, 31, 32, 32, 41, 42, 42}},
        {"right and below, 2x2",
         kernel(2, 2, 2, {1, 1, 1, 2}),
         {11, 12, 12, 21, 22, 22, 31, 32, 32, 41, 42, 42, 41, 42, 42}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(filtered(c.kernel, pgm(3, 5, 255, s)), graymap(3, 5, 255, c.expected));
    }
}

TEST(Matrixfilter, RoundsHalvesUpAndClampsToMaxval) {
    // Weights 1, -1/2, 1/2 on left, centre, right: a - b/2 + c/2.
    const std::string k = kernel(3, 1, 4, {4, 1, 3});
    const Image in = graymap(5, 1, 100, {100, 0, 1, 100, 100});
    // x=0: 100 - 50 + 0 = 50; x=1: 100 - 0 + 0.5 = 100.5 -> 101 -> clamped 100;
    // x=2: 0 - 0.5 + 50 = 49.5 -> 50; x=3: 1 - 50 + 50 = 1; x=4: 100 - 50 + 50 = 100.
    EXPECT_EQ(filtered(k, encode(in)), graymap(5, 1, 100, {50, 100, 50, 1, 100}));
    // All weights -1: every sum is negative or zero.
    EXPECT_EQ(filtered(kernel(1, 1, 1, {0}), encode(in)), graymap(5, 1, 100, {0, 0, 0, 0, 0}));
}

// -normalize divides by the sum of the weights, so a blur kernel whose
// weights add up to more than 1 keeps the brightness.
TEST(Matrixfilter, NormalizeDividesByTheSumOfTheWeights) {
    TempDir dir;
    // Weights 1, 1/2 and 1 over maxval 4 (sum 5/2); and weights 1 and -1.
    const std::string blur = dir.write("blur.pgm", kernel(3, 1, 4, {4, 3, 4}));
    const std::string flat = dir.write("flat.pgm", kernel(2, 1, 4, {4, 0}));
    const std::string in = pgm(3, 1, 255, {100, 200, 0});
    Result plain = run("matrixfilter", {blur}, in);
    EXPECT_EQ(plain.out, pgm(3, 1, 255, {255, 200, 200}));
    // (100 + 50 + 200) / 2.5 = 140; (100 + 100 + 0) / 2.5 = 80; (200 + 0 + 0) / 2.5 = 80.
    for (const char* option : {"-normalize", "-no", "-NORM"}) {
        Result r = run("matrixfilter", {option, blur}, in);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, pgm(3, 1, 255, {140, 80, 80}));
    }
    Result none = run("matrixfilter", {"-normalize", flat}, in);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(
        none.err,
        "matrixfilter: the kernel's weights do not sum to a positive value, so it cannot be normalized\n");
    EXPECT_EQ(none.out, "");
}

TEST(Matrixfilter, ColourComponentsAreConvolvedApart) {
    const Image in = pixmap(3, 1, 255, {255, 0, 10, 0, 255, 20, 0, 0, 30});
    // 1/4 1/2 1/4 with the edges repeated.
    const Image expected = pixmap(3, 1, 255, {191, 64, 13, 64, 128, 20, 0, 64, 28});
    EXPECT_EQ(filtered(kernel(3, 1, 8, {5, 6, 5}), encode(in)), expected);
}

TEST(Matrixfilter, ImageFromNamedFileOrStandardInput) {
    TempDir dir;
    const std::string k = dir.write("k.pgm", kMean3);
    const std::string image = pgm(2, 2, 255, {0, 90, 180, 255});
    const std::string expected = encode(graymap(2, 2, 255, {88, 117, 147, 173}));
    Result named = run("matrixfilter", {k, dir.write("in.pgm", image)}, "");
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, expected);
    Result dash = run("matrixfilter", {k, "-"}, image);
    EXPECT_EQ(dash.status, 0) << dash.err;
    EXPECT_EQ(dash.out, expected);
    // An empty image is still an image.
    EXPECT_EQ(filter(kMean3, pgm(0, 0, 255, {})).out, "P5\n0 0\n255\n");
}

// "-" as the kernel with the image after it on the same standard input. The
// white space that ends a plain kernel's last line is not the image's magic
// number; after a raw kernel the image must follow at once, because a raw
// kernel's last byte is a sample whatever its value.
TEST(Matrixfilter, KernelAndImageOnOneStream) {
    const std::string image = pgm(2, 2, 255, {0, 90, 180, 255});
    const std::string mean = encode(graymap(2, 2, 255, {88, 117, 147, 173}));
    // 1 x 1 raw kernels whose one cell, a space or a newline, weighs 1.
    const std::string raw_space = "P5\n1 1\n32\n ", raw_newline = "P5\n1 1\n10\n\n";
    struct Case {
        const char* name;
        std::string stream, out, err;
    };
    const std::vector<Case> cases = {
        {"plain kernel, its last line ended", kMean3 + image, mean, ""},
        {"plain kernel, more white space", kMean3 + " \t\r\n\n" + image, mean, ""},
        {"plain kernel, no white space", kMean3.substr(0, kMean3.size() - 1) + image, mean, ""},
        {"plain kernel, plain image", kMean3 + "\n" + encode(parse_or_fail(image), true), mean, ""},
        {"raw kernel ending in a space", raw_space + image, image, ""},
        {"raw kernel ending in a newline", raw_newline + image, image, ""},
        {"raw kernel, white space after it", raw_space + "\n" + image, "",
         "matrixfilter: bad magic number - not a PPM, PGM or PBM file\n"},
        {"plain kernel, nothing after it", kMean3 + "\n\n", "",
         "matrixfilter: EOF / read error reading the magic number (empty or truncated input)\n"},
        {"plain kernel, a comment after it", kMean3 + "# the image\n" + image, "",
         "matrixfilter: bad magic number - not a PPM, PGM or PBM file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"-"}, {"-", "-"}}) {
            Result r = run("matrixfilter", args, c.stream);
            EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.out, c.out);
        }
    }
    // White space before an image that is the first on its stream is not
    // skipped.
    Result first = filter(kMean3, "\n" + image);
    EXPECT_EQ(first.status, 1);
    EXPECT_EQ(first.err, "matrixfilter: bad magic number - not a PPM, PGM or PBM file\n");
}

// The suite's kernel writer and matrixfilter in one pipeline, as the
// writer's page shows it.
TEST(Matrixfilter, GeneratedKernelAndImageInOnePipe) {
    TempDir dir;
    const std::string image = dir.write(
        "in.ppm",
        encode(pixmap(3, 2, 255,
                      {10, 200, 30, 40, 50, 60, 70, 80, 90, 250, 0, 120, 130, 140, 150, 160, 170, 180})));
    const std::string kernel = dir.write("k.pgm", run("convmatrix-gen", {"3"}, "").out);
    Result apart = run("matrixfilter", {"-normalize", kernel, image}, "");
    ASSERT_EQ(apart.status, 0) << apart.err;
    Result piped = run_argv("/bin/sh", {"sh", "-c", "(\"$0\" 3; cat \"$2\") | \"$1\" -normalize -",
                                        tool_path("convmatrix-gen"), tool_path("matrixfilter"), image});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out, apart.out);
}

TEST(Matrixfilter, UsageErrors) {
    const std::string usage =
        "usage: matrixfilter [-normalize] kernelfile [pnmfile]\n"
        "  kernelfile: a PGM; a cell of gray value v under maxval M weighs 2v/M - 1,\n"
        "  the centre cell is column (width-1)/2 and row (height-1)/2, rounded down.\n"
        "  Each output sample is the weighted sum, rounded and clamped to 0..maxval;\n"
        "  -normalize divides it by the sum of the weights.\n"
        "  Beyond the image edges the nearest edge pixel is repeated.\n";
    TempDir dir;
    const std::string k = dir.write("k.pgm", kMean3);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {k, k, k}, {"-x", k}, {"-n"}, {"-normalized", k}}) {
        Result r = run("matrixfilter", args, "");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, usage);
        EXPECT_EQ(r.out, "");
    }
}

TEST(Matrixfilter, BadKernelOrImage) {
    struct Case {
        const char* name;
        std::string kernel, image, error;
    };
    const std::string image = pgm(2, 2, 255, {1, 2, 3, 4});
    const std::vector<Case> cases = {
        {"empty kernel", pgm(0, 3, 255, {}, true), image, "matrixfilter: the kernel is empty (0 x 3)\n"},
        {"colour kernel", ppm(1, 1, 255, {1, 2, 3}, true), image, "matrixfilter: bad magic number"},
        {"truncated kernel", "P2\n3 3\n18\n10 10 10\n", image, "matrixfilter: "},
        {"not an image", kMean3, "hello", "matrixfilter: bad magic number"},
        {"truncated image", kMean3, pgm(2, 2, 255, {1, 2, 3, 4}).substr(0, 13), "matrixfilter: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = filter(c.kernel, c.image);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
    Result missing = run("matrixfilter", {"/nonexistent/kernel.pgm"}, image);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("/nonexistent/kernel.pgm"), std::string::npos) << missing.err;
    EXPECT_EQ(missing.out, "");
}

// ---- against a straightforward model -------------------------------------------

// A kernel as gray values over a maxval, row by row.
struct Cells {
    int width, height, maxval;
    std::vector<int> values;
};

// The convolution as the manual states it: weights 2v/M - 1, the centre at
// ((w-1)/2, (h-1)/2), edges repeated, the sum (over the sum of the weights
// with -normalize) rounded half up and clamped; in 64-bit integers, the sum
// counted in units of 1/M.
Image model(const Image& in, const Cells& k, bool normalize) {
    const int depth = in.depth(), maxval = in.kind == 'b' ? 255 : in.maxval;
    int64_t m = k.maxval;
    if (normalize) {
        m = 0;
        for (int v : k.values) m += 2 * v - k.maxval;
    }
    Image out = in;
    if (in.kind == 'b') out = graymap(in.width, in.height, 255, std::vector<int>(in.samples.size()));
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            for (int c = 0; c < depth; ++c) {
                int64_t sum = 0;
                for (int j = 0; j < k.height; ++j)
                    for (int i = 0; i < k.width; ++i) {
                        const int sy = std::clamp(y + j - (k.height - 1) / 2, 0, in.height - 1);
                        const int sx = std::clamp(x + i - (k.width - 1) / 2, 0, in.width - 1);
                        const int v = in.kind == 'b' ? (in.at(sx, sy) ? 0 : 255) : in.at(sx, sy, c);
                        sum += int64_t{2 * k.values[static_cast<size_t>(j * k.width + i)] - k.maxval} * v;
                    }
                const int64_t q = sum <= 0 ? 0 : std::min<int64_t>((2 * sum + m) / (2 * m), maxval);
                out.samples[(static_cast<size_t>(y) * in.width + x) * depth + c] = static_cast<int>(q);
            }
    return out;
}

// Pseudo-random samples 0..maxval.
std::vector<int> noise(size_t n, int maxval, uint32_t seed) {
    std::vector<int> v;
    const std::string bytes = random_bytes(n, seed);
    for (unsigned char b : bytes) v.push_back(b % (maxval + 1));
    return v;
}

// Runs the filter at every level of the processor path, and expects the
// model's image from each.
[[gnu::noinline]] void expect_every_level(const std::vector<std::string>& args, const std::string& input,
                                          const Image& expected) {
    for (const char* level : kSimdLevels) {
        SCOPED_TRACE(level);
        RunOptions opts;
        opts.input = input;
        opts.env.emplace("PM_SIMD", level);
        Result r = run("matrixfilter", args, opts);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(parse_or_fail(r.out), expected);
    }
}

Cells cells(int w, int h, int maxval, int value) {
    return {w, h, maxval, std::vector<int>(static_cast<size_t>(w * h), value)};
}

struct KernelCase {
    const char* name;
    Cells kernel;
    bool normalize;
};

// Every kernel on every image, at every level, against the model. `plain(i)`
// writes image i in the plain format; `too_slow(kernel, image)` leaves out
// pairs the model takes too long for.
template <class Plain, class TooSlow>
void expect_cases(const std::vector<KernelCase>& cases, const std::vector<Image>& images, Plain plain,
                  TooSlow too_slow) {
    for (const KernelCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string kernel_file =
            dir.write("k.pgm", pgm(c.kernel.width, c.kernel.height, c.kernel.maxval, c.kernel.values));
        std::vector<std::string> args;
        if (c.normalize) args.push_back("-normalize");
        args.push_back(kernel_file);
        for (size_t i = 0; i < images.size(); ++i) {
            SCOPED_TRACE("image " + std::to_string(i));
            if (too_slow(c.kernel, images[i])) continue;
            expect_every_level(args, encode(images[i], plain(i)), model(images[i], c.kernel, c.normalize));
        }
    }
}

// Kernels that take each way the sums are done: uniform boxes (alone or
// among zero cells, with positive, negative and raw weights), general
// kernels with negative weights and zero pairs, and kernels whose sums
// need 64 bits on a maxval-255 image though not on one of maxval 100. Each
// on a graymap and a pixmap long enough for whole vectors and a ragged end,
// against the model, at every level of the processor path.
TEST(Matrixfilter, EveryWayOfSummingMatchesTheModel) {
    Cells framed = cells(5, 4, 10, 5);  // weight 0 around a 3x2 box of weight 3/5, off-centre
    for (int y : {1, 2})
        for (int x : {2, 3, 4}) framed.values[static_cast<size_t>(y * 5 + x)] = 8;
    Cells edge = {3, 3, 4, {0, 1, 2, 1, 4, 3, 2, 3, 4}};           // -1 .. 1, negative weights
    Cells zero_pairs = {5, 2, 2, {1, 1, 2, 1, 1, 0, 1, 1, 1, 2}};  // a pair of zeros in each row
    Cells huge = cells(130, 130, 255, 255);                        // 16900 cells of weight 1
    Cells huge_mixed = huge;
    huge_mixed.values[77] = 0;  // one cell of weight -1
    const std::vector<KernelCase> cases = {
        {"uniform 5x3 normalised", cells(5, 3, 255, 200), true},
        {"uniform 5x3 raw weights", cells(5, 3, 255, 140), false},
        {"uniform 4x6 weight 1, clamped", cells(4, 6, 7, 7), false},
        {"uniform negative", cells(3, 3, 9, 2), false},
        {"uniform box among zeros", framed, true},
        {"uniform box among zeros, raw", framed, false},
        {"edge, negative weights", edge, false},
        {"zero pairs normalised", zero_pairs, true},
        {"even 4x2 raw", {4, 2, 255, {0, 130, 255, 201, 90, 128, 7, 250}}, false},
        {"130x130 uniform, 64 bits", huge, true},
        {"130x130 mixed, 64 bits", huge_mixed, true},
        {"130x130 mixed raw, 64 bits", huge_mixed, false},
    };
    const std::vector<Image> images = {
        graymap(45, 9, 255, noise(45 * 9, 255, 1)),        graymap(45, 9, 100, noise(45 * 9, 100, 2)),
        pixmap(1399, 3, 255, noise(1399 * 3 * 3, 255, 3)),  // rows of more than 4096 samples
        pixmap(13, 7, 255, noise(13 * 7 * 3, 255, 4)),     bitmap(37, 5, noise(37 * 5, 1, 5)),
    };
    expect_cases(
        cases, images, [](size_t) { return false; },
        // slow to model
        [](const Cells& k, const Image& img) { return k.values.size() > 1000 && img.samples.size() > 1000; });
}

// Pseudo-random samples 0..maxval from two bytes each.
std::vector<int> noise16(size_t n, int maxval, uint32_t seed) {
    std::vector<int> v;
    const std::string bytes = random_bytes(2 * n, seed);
    for (size_t i = 0; i < bytes.size(); i += 2)
        v.push_back((static_cast<unsigned char>(bytes[i]) << 8 | static_cast<unsigned char>(bytes[i + 1])) %
                    (maxval + 1));
    return v;
}

// Deep images (maxval 65535, 32767 where samples still fit the pair sums,
// 1000) under 8-bit and 16-bit kernels, each way of summing against the model.
TEST(Matrixfilter, SixteenBitImagesAndKernelsMatchTheModel) {
    Cells edge16 = {3, 3, 65535, {60000, 1, 32768, 65535, 40000, 12345, 2, 65534, 65535}};
    Cells framed16 = cells(4, 3, 1000, 500);  // weight 0 around a 2x1 box
    framed16.values[5] = framed16.values[6] = 900;
    const std::vector<KernelCase> cases = {
        {"uniform 3x3 normalised, 8-bit kernel", cells(3, 3, 255, 200), true},
        {"uniform 5x2 raw, 16-bit kernel", cells(5, 2, 65535, 40000), false},
        {"box among zeros, 16-bit kernel", framed16, true},
        {"general 16-bit kernel, raw", edge16, false},
        {"general 16-bit kernel, normalised", edge16, true},
        {"general 8-bit kernel", {3, 2, 255, {0, 130, 255, 201, 90, 128}}, false},
    };
    const std::vector<Image> images = {
        graymap(41, 6, 65535, noise16(41 * 6, 65535, 21)),
        graymap(41, 6, 32767, noise16(41 * 6, 32767, 22)),
        pixmap(37, 4, 1000, noise16(37 * 4 * 3, 1000, 23)),
        pixmap(19, 5, 65535, noise16(19 * 5 * 3, 65535, 24)),
    };
    expect_cases(
        cases, images, [](size_t i) { return i == 1; }, [](const Cells&, const Image&) { return false; });
}

// Each kernel takes the way of summing it should: a divisor that failed its
// check at start-up, or a condition written too strictly, would still give
// the right image, only many times slower. MATRIXFILTER_REPORT names the way:
// AVX2 routines at the level this process takes too (the processor's, or
// the one PM_SIMD forces), the portable ones at the scalar level.
TEST(Matrixfilter, KernelsTakeTheFastestWayThatFits) {
    const std::string fastest = pm_simd::current() >= pm_simd::level::avx2 ? "AVX2" : "portable";
    Cells huge_mixed = cells(130, 130, 255, 255);
    huge_mixed.values[77] = 0;
    const Cells general = {3, 2, 255, {0, 130, 255, 201, 90, 128}};
    const Cells edge16 = {3, 3, 65535, {60000, 1, 32768, 65535, 40000, 12345, 2, 65534, 65535}};
    struct Case {
        const char* name;
        Cells kernel;
        bool normalize;
        Image image;
        std::string way;  // "box" or "pair" (then the routines' name), or "64-bit"
    } cases[] = {
        {"uniform box, 8 bits", cells(5, 3, 255, 200), true, graymap(45, 9, 255, noise(405, 255, 1)), "box"},
        {"uniform box, bitmap", cells(3, 3, 255, 200), false, bitmap(37, 5, noise(185, 1, 5)), "box"},
        {"uniform box, 16 bits", cells(3, 3, 255, 200), true, graymap(41, 6, 65535, noise16(246, 65535, 21)),
         "box"},
        {"general, 8 bits", general, false, pixmap(13, 7, 255, noise(273, 255, 4)), "pair"},
        {"general, samples of 15 bits", general, false, graymap(41, 6, 32767, noise16(246, 32767, 22)),
         "pair"},
        {"130x130 mixed, maxval 100", huge_mixed, true, graymap(45, 9, 100, noise(405, 100, 2)), "pair"},
        {"130x130 mixed, maxval 255", huge_mixed, true, graymap(45, 9, 255, noise(405, 255, 1)), "64-bit"},
        {"general 16-bit kernel, 16 bits", edge16, false, graymap(41, 6, 65535, noise16(246, 65535, 21)),
         "64-bit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> args;
        if (c.normalize) args.push_back("-normalize");
        args.push_back(
            dir.write("k.pgm", pgm(c.kernel.width, c.kernel.height, c.kernel.maxval, c.kernel.values)));
        for (bool scalar : {false, true}) {
            RunOptions opts;
            opts.input = encode(c.image, false);
            opts.env.emplace("MATRIXFILTER_REPORT", "1");
            if (scalar) opts.env.emplace("PM_SIMD", "scalar");
            const std::string routines = scalar ? "portable" : fastest;
            const std::string way = c.way == "64-bit" ? "64-bit sums" : c.way + " sums, " + routines;
            Result r = run("matrixfilter", args, opts);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "matrixfilter: " + way + "\n");
            EXPECT_EQ(parse_or_fail(r.out), model(c.image, c.kernel, c.normalize));
        }
    }
}

// PM_SIMD only lowers the processor path: sse2 has no routines of its own
// here, and a level above the processor's, a name in capitals or an unknown
// one leave the processor's own.
TEST(Matrixfilter, SimdVariableOnlyLowersTheLevel) {
    const std::string own = pm_simd::processor_level() >= pm_simd::level::avx2 ? "AVX2" : "portable";
    const Cells general = {3, 2, 255, {0, 130, 255, 201, 90, 128}};
    const Image image = pixmap(13, 7, 255, noise(273, 255, 4));
    TempDir dir;
    const std::string kernel =
        dir.write("k.pgm", pgm(general.width, general.height, general.maxval, general.values));
    const struct {
        const char* value;
        std::string routines;
    } cases[] = {{"scalar", "portable"}, {"sse2", "portable"}, {"avx2", own},
                 {"AVX2", own},          {"neon", own},        {"", own}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("PM_SIMD=") + c.value);
        RunOptions opts;
        opts.input = encode(image, false);
        opts.env.emplace("MATRIXFILTER_REPORT", "1");
        opts.env.emplace("PM_SIMD", c.value);
        Result r = run("matrixfilter", {kernel}, opts);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "matrixfilter: pair sums, " + c.routines + "\n");
        EXPECT_EQ(parse_or_fail(r.out), model(image, general, false));
    }
}

// A header's width costs memory only once a row's data is there: an image
// of no rows, or one whose first row is cut short, fails or ends in little
// memory whatever width it claims (the whole rows a kernel holds were once
// allocated up front).
TEST(Matrixfilter, HugeClaimedWidthWithoutDataInLittleMemory) {
    if (sanitized) GTEST_SKIP() << "address space limit does not apply under the sanitizer";
    TempDir dir;
    const std::string kernel = dir.write("k.pgm", pgm(3, 3, 255, std::vector<int>(9, 200)));
    const std::string general = dir.write("g.pgm", pgm(3, 2, 255, {0, 130, 255, 201, 90, 128}));
    struct Case {
        std::string image, out, err;
        int status;
    } cases[] = {
        {"P3 74847777 0 5\n", "P6\n74847777 0\n5\n", "", 0},
        {"P5\n74847777 0\n255\n", "P5\n74847777 0\n255\n", "", 0},
        {"P6\n74847777 1\n255\n\1\2\3", "P6\n74847777 1\n255\n",
         "matrixfilter: EOF / read error reading the image raster (the file is truncated)\n", 1},
        {"P5\n74847777 2\n255\n\1\2\3", "P5\n74847777 2\n255\n",
         "matrixfilter: EOF / read error reading the image raster (the file is truncated)\n", 1},
    };
    for (const Case& c : cases)
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-normalize", kernel}, {general}}) {
            auto r = run_limited(64, "matrixfilter", args, c.image);
            EXPECT_EQ(r.status, c.status) << c.image;
            EXPECT_EQ(r.out, c.out) << c.image;
            EXPECT_EQ(r.err, c.err) << c.image;
        }
}

}  // namespace
