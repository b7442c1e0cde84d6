// Tests for vtcolor-export: exact sixel bytes, run-length and raw rows, band
// breaks, colour scaling, the colour limit, margins, 7-bit controls, usage and
// bad input; decoding the stream with a real sixel decoder, and xterm in
// VT340 mode under Xvfb drawing it (screenshots compared with the input).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

using pmtest::run;

namespace {

const std::string prog = "vtcolor-export";
const std::string usage_line = "usage: vtcolor-export [-raw] [-margin] [-7bit] [-compact] [ppmfile]\n";
const std::string dcs = "\x90";
const std::string st = "\x9c";
const std::string csi = "\x9b";
const std::string header = dcs + "0;0;8q\"1;1\n";

// A pixmap whose pixels take the given colour indices into `palette`.
std::string indexed_ppm(int w, int h, int maxval, const std::vector<std::vector<int>>& palette,
                        const std::vector<int>& indices) {
    std::vector<int> samples;
    for (int i : indices) samples.insert(samples.end(), palette[i].begin(), palette[i].end());
    return pmtest::ppm(w, h, maxval, samples);
}

// A pixmap of n distinct colours, one pixel each, in a single row.
std::string distinct_colors(int n) {
    std::vector<int> samples;
    for (int i = 0; i < n; ++i) {
        samples.push_back(i % 256);
        samples.push_back(i / 256);
        samples.push_back(7);
    }
    return pmtest::ppm(n, 1, 255, samples);
}

TEST(VtcolorExport, SingleColourImageExactStream) {
    auto r = run(prog, {}, pmtest::ppm(2, 3, 255, std::vector<int>(18, 255)));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, header + "#0;2;100;100;100\n#0!2@$\n#0!2A$\n#0!2C$\n" + st + "\n");
    EXPECT_EQ(r.err,
              "vtcolor-export: maxval is not 100 - automatically rescaling colors\n"
              "vtcolor-export: computing colormap...\n"
              "vtcolor-export: 1 colors found\n"
              "vtcolor-export: delivering sixel image...\n");
}

TEST(VtcolorExport, BandBreakAfterSixthRowAndSeventhRowRestartsBand) {
    auto r = run(prog, {}, pmtest::ppm(1, 7, 100, std::vector<int>(21, 0)));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, header + "#0;2;0;0;0\n#0@$\n#0A$\n#0C$\n#0G$\n#0O$\n#0_$\n-\n#0@$\n" + st + "\n");
}

TEST(VtcolorExport, SixRowsEndWithGraphicsNewLine) {
    auto r = run(prog, {}, pmtest::ppm(1, 6, 100, std::vector<int>(18, 0)));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, header + "#0;2;0;0;0\n#0@$\n#0A$\n#0C$\n#0G$\n#0O$\n#0_$\n-\n" + st + "\n");
}

TEST(VtcolorExport, RunsAndRawRows) {
    const std::vector<std::vector<int>> palette = {{100, 0, 0}, {0, 100, 0}, {0, 0, 100}};
    struct Case {
        std::vector<int> indices;
        std::vector<std::string> args;
        std::string row;
    };
    const std::vector<Case> cases = {
        {{0, 0, 1}, {}, "#0!2@#1@$\n"},
        {{0, 0, 1}, {"-raw"}, "#0@#0@#1@$\n"},
        {{0, 0, 1}, {"-r"}, "#0@#0@#1@$\n"},
        {{0, 1, 0}, {}, "#0@#1@#0@$\n"},
        {{0, 1, 1, 1, 2, 2}, {}, "#0@#1!3@#2!2@$\n"},
        {{1, 1, 1, 1}, {}, "#0!4@$\n"},
        {{1, 1, 1, 1}, {"-raw", "-raw"}, "#0@#0@#0@#0@$\n"},
    };
    for (const auto& c : cases) {
        const std::string in = indexed_ppm(static_cast<int>(c.indices.size()), 1, 100, palette, c.indices);
        auto r = run(prog, c.args, in);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto start = r.out.find('\n', header.size()) + 1;
        EXPECT_EQ(r.out.substr(start), c.row + st + "\n") << c.row;
    }
}

TEST(VtcolorExport, RegistersFollowFirstAppearance) {
    const std::vector<std::vector<int>> palette = {{100, 0, 0}, {0, 100, 0}, {0, 0, 100}};
    auto r = run(prog, {}, indexed_ppm(3, 2, 100, palette, {2, 0, 2, 1, 1, 0}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, header + "#0;2;0;0;100#1;2;100;0;0#2;2;0;100;0\n#0@#1@#0@$\n#2!2A#1A$\n" + st + "\n");
}

TEST(VtcolorExport, ColourScaling) {
    struct Case {
        int maxval;
        std::vector<int> rgb;
        std::string reg;
        bool message;
    };
    const std::vector<Case> cases = {
        {255, {255, 128, 0}, "#0;2;100;50;0", true},
        {255, {1, 2, 3}, "#0;2;0;1;1", true},
        {100, {100, 37, 1}, "#0;2;100;37;1", false},
        {50, {25, 50, 0}, "#0;2;50;100;0", false},
        {7, {3, 4, 7}, "#0;2;43;57;100", false},
        {101, {50, 51, 101}, "#0;2;50;50;100", true},
        // Deep samples by the same rounding, (v * 100 + maxval / 2) / maxval.
        {65535, {65535, 32768, 327}, "#0;2;100;50;0", true},
        {65535, {32767, 328, 0}, "#0;2;50;1;0", true},
        {1000, {500, 4, 995}, "#0;2;50;0;100", true},
    };
    for (const auto& c : cases) {
        auto r = run(prog, {}, pmtest::ppm(1, 1, c.maxval, c.rgb));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, header + c.reg + "\n#0@$\n" + st + "\n") << "maxval " << c.maxval;
        EXPECT_EQ(r.err.find("maxval is not 100 - automatically rescaling colors") != std::string::npos,
                  c.message)
            << "maxval " << c.maxval;
    }
}

TEST(VtcolorExport, ExactlyTwoHundredFiftySixColoursAccepted) {
    auto r = run(prog, {}, distinct_colors(256));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("#255;2;100;0;3\n"), std::string::npos);
    EXPECT_NE(r.err.find("256 colors found"), std::string::npos);
    EXPECT_NE(r.out.find("#0@#1@#2@"), std::string::npos);
    EXPECT_NE(r.out.find("#254@#255@$\n"), std::string::npos);
}

TEST(VtcolorExport, TooManyColoursFailsWithNothingWritten) {
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"-quiet"}}) {
        auto r = run(prog, args, distinct_colors(257));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("vtcolor-export: too many colors - try doing a 'colorcut 256'\n"),
                  std::string::npos)
            << r.err;
    }
}

TEST(VtcolorExport, MarginBracketsTheGraphics) {
    for (const char* opt : {"-margin", "-m", "-ma", "-MARGIN"}) {
        auto r = run(prog, {opt}, pmtest::ppm(1, 1, 100, {0, 0, 0}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, csi + "14;72s" + header + "#0;2;0;0;0\n#0@$\n" + st + csi + "1;80s\n") << opt;
    }
}

// With -7bit each control is ESC and a 7-bit byte; everything else is the
// default stream byte for byte, and no byte above 0x7f is left.
TEST(VtcolorExport, SevenBitControls) {
    const std::string esc_dcs = "\x1bP", esc_st = "\x1b\\", esc_csi = "\x1b[";
    const std::string body = "0;0;8q\"1;1\n#0;2;0;0;0#1;2;100;100;100\n#0!2@#1@$\n#1A#0!2A$\n";
    const std::string raw_body = "0;0;8q\"1;1\n#0;2;0;0;0#1;2;100;100;100\n#0@#0@#1@$\n#1A#0A#0A$\n";
    const std::string in =
        pmtest::ppm(3, 2, 100, {0, 0, 0, 0, 0, 0, 100, 100, 100, 100, 100, 100, 0, 0, 0, 0, 0, 0});
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"-7bit"}, esc_dcs + body + esc_st + "\n"},
        {{"-7"}, esc_dcs + body + esc_st + "\n"},
        {{"-7B"}, esc_dcs + body + esc_st + "\n"},
        {{"-7bit", "-7"}, esc_dcs + body + esc_st + "\n"},
        {{"-m", "-7bit"}, esc_csi + "14;72s" + esc_dcs + body + esc_st + esc_csi + "1;80s\n"},
        {{"-7bit", "-raw"}, esc_dcs + raw_body + esc_st + "\n"},
        {{"-7", "-r", "-ma"}, esc_csi + "14;72s" + esc_dcs + raw_body + esc_st + esc_csi + "1;80s\n"},
        {{}, dcs + body + st + "\n"},
        {{"-margin"}, csi + "14;72s" + dcs + body + st + csi + "1;80s\n"},
    };
    for (const auto& c : cases) {
        auto r = run(prog, c.args, in);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
    }
    for (const auto& args : std::vector<std::vector<std::string>>{{"-7bits"}, {"-7x"}, {"-8bit"}}) {
        auto r = run(prog, args, in);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, usage_line);
    }
}

TEST(VtcolorExport, EmptyImage) {
    auto r = run(prog, {}, "P6\n0 0\n255\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, header + "\n" + st + "\n");
}

TEST(VtcolorExport, ReadsFileArgumentAndDash) {
    pmtest::TempDir dir;
    const std::string in = pmtest::ppm(2, 1, 100, {1, 2, 3, 1, 2, 3});
    const std::string expected = header + "#0;2;1;2;3\n#0!2@$\n" + st + "\n";
    auto r = run(prog, {"-raw", "-r", dir.write("in.ppm", in)}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, header + "#0;2;1;2;3\n#0@#0@$\n" + st + "\n");
    r = run(prog, {"-"}, in);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    r = run(prog, {}, pmtest::ppm(2, 1, 100, {1, 2, 3, 1, 2, 3}, true));
    EXPECT_EQ(r.out, expected);
}

TEST(VtcolorExport, UsageErrors) {
    pmtest::TempDir dir;
    const std::string f = dir.write("in.ppm", pmtest::ppm(1, 1, 255, {0, 0, 0}));
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"-x"}, {"-raw", f, f}, {"-rawx"}, {"-m", "-y"}}) {
        auto r = run(prog, args, "");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, usage_line);
    }
}

TEST(VtcolorExport, BadInputFailsWithNothingWritten) {
    pmtest::TempDir dir;
    const std::vector<std::string> inputs = {
        "",
        "P6\n2 2\n255\n\x01\x02\x03",
        "P7\n1 1\n255\n",
        "P6\n100000 100000\n255\n" + std::string(20, 'x'),
    };
    for (const auto& in : inputs) {
        auto r = run(prog, {}, in);
        EXPECT_EQ(r.status, 1) << in.substr(0, 8);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("vtcolor-export: "), std::string::npos);
    }
    auto r = run(prog, {dir.file("missing.ppm")}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("missing.ppm"), std::string::npos);
}

// ---- decoding with a real sixel decoder ---------------------------------------

// The decoder reads the 7-bit string introducer and terminator only.
std::string to_seven_bit(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\x90')
            out += "\x1bP";
        else if (c == '\x9c')
            out += "\x1b\\";
        else
            out += c;
    }
    return out;
}

// Decodes a sixel stream to a pixmap with sixel2png and ImageMagick.
pmtest::Image decode(const std::string& sixel) {
    pmtest::TempDir dir;
    const std::string in = dir.write("in.six", sixel);
    const std::string png = dir.file("out.png");
    auto r = pmtest::run_argv("/usr/bin/sixel2png", {"sixel2png", "-i", in, "-o", png});
    EXPECT_EQ(r.status, 0) << r.err;
    auto c = pmtest::run_argv("/bin/sh", {"sh", "-c", "convert \"$0\" -depth 8 ppm:-", png});
    EXPECT_EQ(c.status, 0) << c.err;
    return pmtest::parse_or_fail(c.out);
}

// 19 x 23 pixels: three full bands and a partial one, a solid block at the
// left edge where stray dots would show; colours in percent steps (maxval
// 100), so 8-bit renderings agree with them to rounding.
const std::vector<std::vector<int>> test_palette = {{0, 0, 0},   {100, 100, 100}, {100, 0, 0},
                                                    {0, 60, 20}, {10, 20, 90},    {50, 50, 0}};
constexpr int test_w = 19, test_h = 23;

std::vector<int> test_indices() {
    std::vector<int> indices;
    for (int y = 0; y < test_h; ++y)
        for (int x = 0; x < test_w; ++x) indices.push_back(x < 5 ? 2 : ((x * 7 + y * 3) / 4) % 6);
    return indices;
}

// Where `shown` differs from the test picture placed at (x0, y0) by more
// than 2/255 in a component; "" when it agrees everywhere.
std::string compare_with_input(const pmtest::Image& shown, int x0, int y0) {
    if (shown.kind != 'p' || shown.width < x0 + test_w || shown.height < y0 + test_h)
        return "image of " + std::to_string(shown.width) + " x " + std::to_string(shown.height) +
               " is too small";
    const std::vector<int> indices = test_indices();
    for (int y = 0; y < test_h; ++y)
        for (int x = 0; x < test_w; ++x)
            for (int c = 0; c < 3; ++c) {
                const int want =
                    test_palette[static_cast<size_t>(indices[static_cast<size_t>(y * test_w + x)])]
                                [static_cast<size_t>(c)] *
                    255 / 100;
                const int got = shown.at(x0 + x, y0 + y, c) * 255 / shown.maxval;
                if (std::abs(got - want) > 2)
                    return "pixel " + std::to_string(x) + "," + std::to_string(y) + " component " +
                           std::to_string(c) + " is " + std::to_string(got) + ", not " + std::to_string(want);
            }
    return "";
}

TEST(VtcolorExportInterop, DecodedImageEqualsInput) {
    PM_REQUIRE_PEER(pmtest::on_path("sixel2png") && pmtest::on_path("convert"),
                    "sixel2png (libsixel-bin) or convert (imagemagick) not installed");
    PM_SKIP_UNLESS_PEER_WORKS(pmtest::imagemagick_reads("png"), "ImageMagick's PNG reader");
    PM_SKIP_UNLESS_PEER_WORKS(pmtest::libsixel_decodes(), "libsixel's decoder");
    const std::string in = indexed_ppm(test_w, test_h, 100, test_palette, test_indices());
    struct Case {
        std::vector<std::string> args;
        bool convert;  // 8-bit controls, handed over in their 7-bit forms
    };
    for (const Case& c : {Case{{}, true}, Case{{"-raw"}, true}, Case{{"-7bit"}, false},
                          Case{{"-7bit", "-raw", "-margin"}, false}, Case{{"-7bit", "-margin"}, false}}) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto r = run(prog, c.args, in);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.out.find('\x1b') == std::string::npos, c.convert);
        const pmtest::Image img = decode(c.convert ? to_seven_bit(r.out) : r.out);
        // Exactly the input's size: nothing after the picture is taken for
        // sixel data (extra rows, stray dots in column 0).
        EXPECT_EQ(img.width, test_w);
        EXPECT_EQ(img.height, test_h);
        EXPECT_EQ(compare_with_input(img, 0, 0), "");
    }
}

// ---- xterm in VT340 mode under Xvfb ------------------------------------------

// A child process started with fork and exec, its standard streams on
// /dev/null and `fd3`, when given, as its descriptor 3; ended with SIGTERM
// when the object goes.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, int fd3 = -1) {
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the tests
            const int null = open("/dev/null", O_RDWR);
            for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
            if (fd3 >= 0) dup2(fd3, 3);
            for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// Shows the stream in an xterm of the given mode (-u8 for UTF-8, +u8 for
// 8-bit controls) and takes screenshots of the screen until the test picture
// appears at the top left of the text area, for at most 30 seconds. Returns ""
// once it appears, else what the last screenshot showed.
// With `agrees`, that judges the screenshot instead, and the terminal has
// 256 colour registers (a VT340 has 16).
std::string shown_by_xterm(const std::string& display, const std::string& stream, const std::string& mode,
                           const std::function<std::string(const pmtest::Image&)>& agrees = {}) {
    pmtest::TempDir dir;
    const std::string file = dir.write("picture.six", stream);
    // No border and an inner border of 2 pixels: the picture starts at (2, 2).
    std::vector<std::string> argv = {"xterm", "-ti", "vt340", mode,  "-geometry", "80x24+0+0", "-bw",
                                     "0",     "-b",  "2",     "-bg", "white",     "-fg",       "black"};
    if (agrees) argv.insert(argv.end(), {"-xrm", "*numColorRegisters: 256"});
    argv.insert(argv.end(), {"-e", "/bin/sh", "-c", "cat \"$0\"; exec sleep 600", file});
    const Child xterm(argv, {"DISPLAY=" + display, "LC_ALL=C", "LANG=C"});
    if (!xterm.started()) return "xterm did not start";
    std::string why = "no screenshot taken";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto shot = pmtest::run_argv(
            "/bin/sh", {"sh", "-c", "import -display \"$0\" -window root -depth 8 ppm:-", display});
        if (shot.status != 0) {
            why = "import failed: " + shot.err;
            continue;
        }
        const auto img = pmtest::parse(shot.out, &why);
        if (!img) continue;
        why = agrees ? agrees(*img) : compare_with_input(*img, 2, 2);
        if (why.empty()) return "";
    }
    return why;
}

// The picture as xterm draws it, pixel for pixel: with -margin the margin
// reset comes after the string terminator, so the string ends where the
// picture does; in UTF-8 mode, where the C1 bytes are not controls, the
// -7bit stream is drawn.
TEST(VtcolorExportInterop, XtermShowsThePicture) {
    PM_REQUIRE_PEER(pmtest::on_path("Xvfb") && pmtest::on_path("xterm") && pmtest::on_path("import"),
                    "Xvfb (xvfb), xterm (xterm) or import (imagemagick) not installed");
    const pmtest::Xvfb x;
    ASSERT_NE(x.display(), "") << x.error();
    const std::string in = indexed_ppm(test_w, test_h, 100, test_palette, test_indices());
    struct Case {
        std::vector<std::string> args;
        std::string mode;
    };
    for (const Case& c : {Case{{"-7bit", "-margin"}, "-u8"}, Case{{"-7bit"}, "-u8"},
                          Case{{"-7bit", "-raw"}, "-u8"}, Case{{"-margin"}, "+u8"}, Case{{}, "+u8"}}) {
        SCOPED_TRACE(testing::PrintToString(c.args) + " xterm " + c.mode);
        auto r = run(prog, c.args, in);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(shown_by_xterm(x.display(), r.out, c.mode), "");
    }
}

TEST(VtcolorExport, HugeClaimedSizeFailsInLittleMemory) {
    if (pmtest::sanitized) GTEST_SKIP() << "address space limit does not apply under the sanitizer";
    auto r = pmtest::run_limited(64, prog, {}, "P6\n80000000 1\n255\n" + std::string(20, '\0'));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vtcolor-export: EOF / read error reading the image raster (the file is truncated)\n");
}

// ---- the band-packed stream ------------------------------------------------------

// The compact stream of a pixmap given as rows of colour indices into
// `palette` (maxval 100), between the header and the string terminator.
struct CompactCase {
    const char* what;
    std::vector<std::vector<int>> rows;
    std::string body;
};

TEST(VtcolorExportCompact, ExactBytes) {
    const std::vector<std::vector<int>> palette = {{100, 0, 0}, {0, 0, 100}, {0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    // Two rows of red, the lower blue at columns 10 to 12 and in the middle:
    // red one piece across, its runs written with "!" inside it.
    const auto long_piece = [](int w) {
        std::vector<int> bottom(static_cast<size_t>(w), 0);
        for (int c : {10, 11, 12, w / 2}) bottom[static_cast<size_t>(c)] = 1;
        return std::vector<std::vector<int>>{std::vector<int>(static_cast<size_t>(w), 0), bottom};
    };
    const std::vector<CompactCase> cases = {
        // Both registers in both columns 1: two passes, the second skipping
        // column 0. Top row 0 0 1 1, bottom 0 1 1 1.
        {"a band of two colours", {{0, 0, 1, 1}, {0, 1, 1, 1}}, "#0;2;100;0;0#1;2;0;0;100\n#0B@$?#1ABB\n"},
        {"colours sharing a pass", {{0, 0, 1, 1}}, "#0;2;100;0;0#1;2;0;0;100\n#0@@#1@@\n"},
        // Blue only in the first band; the second band, of two rows, selects
        // black again and leaves blue out.
        {"a colour absent from a band and a partial last band",
         {{2, 2}, {2, 1}, {2, 2}, {2, 2}, {2, 2}, {2, 2}, {2, 2}, {2, 2}},
         "#0;2;0;0;0#1;2;0;0;100\n#0~|$?#1A-\n#0BB\n"},
        // Three equal characters are written out, four repeated.
        {"runs at the threshold",
         {{2, 2, 2, 3, 3, 3, 3, 2, 4, 4, 4, 4}},
         "#0;2;0;0;0#1;2;1;1;1#2;2;2;2;2\n#0@@@#1!4@#0@#2!4@\n"},
        // Red's two columns in one piece over a gap of three '?', then four
        // as "!4?"; blue under it in a second pass.
        {"a skip of three",
         {{0, 1, 1, 1, 0}, {1, 1, 1, 1, 1}},
         "#0;2;100;0;0#1;2;0;0;100\n#0@???@$#1ABBBA\n"},
        {"a skip of four",
         {{0, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 1, 1}},
         "#0;2;100;0;0#1;2;0;0;100\n#0@!4?@$#1A!4BA\n"},
        {"six rows, one band", {{2}, {2}, {2}, {2}, {2}, {2}}, "#0;2;0;0;0\n#0~\n"},
        {"seven rows", {{2}, {2}, {2}, {2}, {2}, {2}, {0}}, "#0;2;0;0;0#1;2;100;0;0\n#0~-\n#1@\n"},
        {"a piece of 30 columns", long_piece(30),
         "#0;2;100;0;0#1;2;0;0;100\n#0!10B@@@BB@!14B$!10?#1AAA??A\n"},
        {"a piece of 80 columns", long_piece(80),
         "#0;2;100;0;0#1;2;0;0;100\n#0!10B@@@!27B@!39B$!10?#1AAA!27?A\n"},
    };
    for (const CompactCase& c : cases) {
        std::vector<int> indices;
        for (const auto& row : c.rows) indices.insert(indices.end(), row.begin(), row.end());
        const int w = static_cast<int>(c.rows[0].size()), h = static_cast<int>(c.rows.size());
        for (const char* opt : {"-compact", "-c", "-COMP"}) {
            auto r = run(prog, {opt}, indexed_ppm(w, h, 100, palette, indices));
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, header + c.body + st + "\n") << c.what << " " << opt;
        }
    }
}

// Colours of equal percentages (255 and 254 of 255 are both 100) share a
// register; the messages are those of the default stream.
TEST(VtcolorExportCompact, ColoursOfEqualPercentagesShareARegister) {
    auto r = run(prog, {"-c"}, pmtest::ppm(3, 1, 255, {255, 0, 0, 254, 0, 0, 0, 0, 0}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, header + "#0;2;100;0;0#1;2;0;0;0\n#0@@#1@\n" + st + "\n");
    EXPECT_EQ(r.err,
              "vtcolor-export: maxval is not 100 - automatically rescaling colors\n"
              "vtcolor-export: computing colormap...\n"
              "vtcolor-export: 3 colors found\n"
              "vtcolor-export: delivering sixel image...\n");
}

// With -7bit and -margin as in the default stream; with -raw no repeat
// introducer at all; empty images, the colour limit and usage as before.
TEST(VtcolorExportCompact, CombinedOptionsAndFailures) {
    const std::vector<std::vector<int>> palette = {{100, 0, 0}, {0, 0, 100}};
    const std::string in = indexed_ppm(6, 2, 100, palette, {0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1});
    const std::string body = "#0;2;100;0;0#1;2;0;0;100\n#0@!4?@$#1A!4BA\n";
    const std::string raw_body = "#0;2;100;0;0#1;2;0;0;100\n#0@????@$#1ABBBBA\n";
    const std::string esc_dcs = "\x1bP", esc_st = "\x1b\\", esc_csi = "\x1b[";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"-c", "-7bit"}, esc_dcs + "0;0;8q\"1;1\n" + body + esc_st + "\n"},
        {{"-m", "-c"}, csi + "14;72s" + header + body + st + csi + "1;80s\n"},
        {{"-c", "-raw"}, header + raw_body + st + "\n"},
        {{"-r", "-c", "-7", "-m"},
         esc_csi + "14;72s" + esc_dcs + "0;0;8q\"1;1\n" + raw_body + esc_st + esc_csi + "1;80s\n"},
    };
    for (const auto& c : cases) {
        auto r = run(prog, c.args, in);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
    }
    auto r = run(prog, {"-c"}, "P6\n0 0\n255\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, header + "\n" + st + "\n");
    r = run(prog, {"-c"}, distinct_colors(257));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("too many colors - try doing a 'colorcut 256'"), std::string::npos);
    for (const auto& args : std::vector<std::vector<std::string>>{{"-compactx"}, {"-c", "-y"}}) {
        r = run(prog, args, in);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, usage_line);
    }
}

// 256 colours, one a column, of 101 distinct percentages (red 0..255 of
// 255): registers 0 to 100, each defined once before the sixels and then
// selected once (its colours are side by side).
TEST(VtcolorExportCompact, EveryRegisterDefinedOnceWhereFirstSelected) {
    auto r = run(prog, {"-c"}, distinct_colors(256));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("#101"), std::string::npos);
    for (int i = 0; i <= 100; ++i) {
        std::string reg = "#";
        reg += std::to_string(i);
        const auto at = r.out.find(reg + ";2;");
        ASSERT_NE(at, std::string::npos) << i;
        EXPECT_EQ(r.out.find(reg + ";2;", at + 1), std::string::npos) << i;
        EXPECT_LT(at, r.out.find('\n', header.size())) << i;
        const auto selected = r.out.find(reg + "@");
        ASSERT_NE(selected, std::string::npos) << i;
        EXPECT_EQ(r.out.find(reg + "@", selected + 1), std::string::npos) << i;
    }
}

// A sample photograph of python3-skimage reduced to 256 colours, as users
// reduce them (ImageMagick on one thread, without dithering); "" when the
// photograph or convert is missing.
std::string photograph_256(const std::string& name) {
    const std::string path = "/usr/lib/python3/dist-packages/skimage/data/" + name;
    if (!pmtest::on_path("convert") || access(path.c_str(), R_OK) != 0) return "";
    auto r = pmtest::run_argv(
        "/bin/sh",
        {"sh", "-c", "MAGICK_THREAD_LIMIT=1 convert \"$0\" -strip +dither -colors 256 ppm:-", path});
    return r.status == 0 ? r.out : "";
}

// Where the decoded picture differs from the input's colours at percent
// precision (the decoder's 8-bit value more than 1 from p% of 255); "" when
// it agrees everywhere.
std::string differs_at_percent(const pmtest::Image& shown, const pmtest::Image& in) {
    if (shown.kind != 'p' || shown.width != in.width || shown.height != in.height)
        return "decoded " + std::to_string(shown.width) + " x " + std::to_string(shown.height);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const int percent = (in.at(x, y, c) * 100 + in.maxval / 2) / in.maxval;
                const double want = percent * 255.0 / 100;
                const double got = shown.at(x, y, c) * 255.0 / shown.maxval;
                if (std::abs(got - want) > 1.01)
                    return "pixel " + std::to_string(x) + "," + std::to_string(y) + " component " +
                           std::to_string(c) + " is " + std::to_string(got) + ", not " + std::to_string(want);
            }
    return "";
}

// Photographs of 256 colours, packed: libsixel's decoder draws exactly the
// input's colours, in a stream of about half the default one.
TEST(VtcolorExportCompactInterop, PhotographsDecodeExactly) {
    PM_REQUIRE_PEER(pmtest::on_path("sixel2png") && pmtest::on_path("convert"),
                    "sixel2png (libsixel-bin) or convert (imagemagick) not installed");
    PM_SKIP_UNLESS_PEER_WORKS(pmtest::imagemagick_reads("png"), "ImageMagick's PNG reader");
    PM_SKIP_UNLESS_PEER_WORKS(pmtest::libsixel_decodes(), "libsixel's decoder");
    for (const char* name : {"astronaut.png", "coffee.png"}) {
        SCOPED_TRACE(name);
        const std::string in = photograph_256(name);
        PM_REQUIRE_PEER(!in.empty(), "python3-skimage's photographs not installed");
        auto packed = run(prog, {"-compact", "-7bit"}, in);
        ASSERT_EQ(packed.status, 0) << packed.err;
        auto plain = run(prog, {"-7bit"}, in);
        ASSERT_EQ(plain.status, 0) << plain.err;
        EXPECT_LT(packed.out.size() * 10, plain.out.size() * 6);
        EXPECT_EQ(differs_at_percent(decode(packed.out), pmtest::parse_or_fail(in)), "");
    }
}

// A part of a photograph of 256 colours, packed, as xterm in VT340 mode
// draws it with 256 registers: the input's colours at percent precision.
TEST(VtcolorExportCompactInterop, XtermShowsAPhotograph) {
    PM_REQUIRE_PEER(pmtest::on_path("Xvfb") && pmtest::on_path("xterm") && pmtest::on_path("import"),
                    "Xvfb (xvfb), xterm (xterm) or import (imagemagick) not installed");
    const std::string path = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
    PM_REQUIRE_PEER(access(path.c_str(), R_OK) == 0, "python3-skimage's photographs not installed");
    auto in =
        pmtest::run_argv("/bin/sh", {"sh", "-c",
                                     "MAGICK_THREAD_LIMIT=1 convert \"$0\" -crop 300x200+120+40 +repage "
                                     "-strip +dither -colors 256 ppm:-",
                                     path});
    ASSERT_EQ(in.status, 0) << in.err;
    const pmtest::Image picture = pmtest::parse_or_fail(in.out);
    const pmtest::Xvfb x;
    ASSERT_NE(x.display(), "") << x.error();
    auto r = run(prog, {"-compact"}, in.out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        shown_by_xterm(x.display(), r.out, "+u8",
                       [&](const pmtest::Image& shot) {
                           pmtest::Image part = picture;
                           if (shot.kind != 'p' || shot.width < picture.width + 2 ||
                               shot.height < picture.height + 2)
                               return std::string("screenshot too small");
                           for (int y = 0; y < picture.height; ++y)
                               for (int xx = 0; xx < picture.width; ++xx)
                                   for (int c = 0; c < 3; ++c)
                                       part.samples[(static_cast<size_t>(y) * picture.width + xx) * 3 + c] =
                                           shot.at(xx + 2, y + 2, c) * 255 / shot.maxval;
                           part.maxval = 255;
                           return differs_at_percent(part, picture);
                       }),
        "");
}

}  // namespace
