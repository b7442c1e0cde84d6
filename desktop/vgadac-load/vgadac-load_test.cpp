// Tests of vgadac-load on the simulated card: the default palette, palette
// files overlaid on it, parse and open errors leaving the card untouched, the
// EGA chipset, and the real console failing cleanly where there is none.
#include "simcard.h"
#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using Rgb = std::array<int, 3>;

// What a run left behind: the process result, and the card read back from its state file after the
// process ended.
struct Outcome {
    pmtest::Result run;
    vgasim::Card card;
};

// Runs vgadac-load with argv[0] = argv0 on a card in `dir`.
Outcome run_on(const pmtest::TempDir& dir, const vgasim::Card& start, const std::vector<std::string>& args,
               const std::string& argv0 = "vgadac-load", pmtest::RunOptions opts = {}) {
    // The state file is the only link between test and tool: it is written before the run, named
    // to the tool through VGA_SIM_STATE, and loaded again afterwards. It is written afresh on each
    // call, so a test may call this twice with the same directory.
    const std::string state = dir.file("card");
    vgasim::save(state, start);
    // `opts` is a by-value copy, so the caller can pass the same options to a second run without
    // finding this variable in them.
    opts.env["VGA_SIM_STATE"] = state;
    std::vector<std::string> argv = {argv0};
    argv.insert(argv.end(), args.begin(), args.end());
    Outcome o{pmtest::run_argv(pmtest::tool_path("vgadac-load"), argv, opts), {}};
    o.card = vgasim::load(state);
    return o;
}

// The default palette, built from the documented pattern: nine blocks that run
// round the hue circle through five levels, written as level letters.
std::array<Rgb, 256> expected_default() {
    // Zero-initialised, which is what makes entries 248..255 black: the nine blocks end at 32 + 9
    // * 24 = 248 and nothing below writes past that.
    std::array<Rgb, 256> p{};
    const std::vector<Rgb> text = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                   {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                   {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                   {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
    for (int i = 0; i < 16; ++i) p[i] = text[i];
    const int greys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
    for (int i = 0; i < 16; ++i) p[16 + i] = {greys[i], greys[i], greys[i]};
    const std::string circle =
        "LLH 1LH 2LH 3LH HLH HL3 HL2 HL1 HLL H1L H2L H3L HHL 3HL 2HL 1HL LHL LH1 LH2 LH3 LHH L3H L2H L1H";
    const int levels[9][5] = {{0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
                              {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
                              {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
    // L is the lowest level of the block and H the highest; the digits 1 to 3 index the three
    // between, so '2' gives lv[2].
    auto level = [](const int* lv, char c) { return c == 'L' ? lv[0] : c == 'H' ? lv[4] : lv[c - '0']; };
    for (int b = 0; b < 9; ++b)
        for (int k = 0; k < 24; ++k) {
            // Each code is three letters and a blank, hence the step of four. For b = 0 and k = 15
            // this points at "1HL", which makes entry 47 {16, 63, 0}.
            const char* e = circle.c_str() + k * 4;
            p[32 + b * 24 + k] = {level(levels[b], e[0]), level(levels[b], e[1]), level(levels[b], e[2])};
        }
    // Must follow the loops: entry 116 is block 3, k = 12, where the pattern "HHL" has just stored
    // {28, 28, 0}.
    p[116] = {28, 29, 0};
    return p;
}

// The exact sequence of card calls of a complete load, in order; `passed` holds the components
// before the card cuts them to six bits.
std::vector<std::string> expected_log(const std::array<Rgb, 256>& passed) {
    std::vector<std::string> log = {"vga_init", "vga_getcurrentchipset"};
    char buf[64];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(buf, sizeof buf, "vga_port_out 0x3c0 0x%02x", i);
        // Index and value go to the same port and are equal in an identity mapping, so the same
        // text appears twice. The read of 0x3da before each pair puts the attribute controller
        // back to expecting an index.
        log.insert(log.end(), {"vga_port_in 0x3da", buf, buf});
    }
    for (int i = 0; i < 256; ++i)
        log.push_back("vga_setpalette " + std::to_string(i) + " " + std::to_string(passed[i][0]) + " " +
                      std::to_string(passed[i][1]) + " " + std::to_string(passed[i][2]));
    log.insert(log.end(), {"vga_port_in 0x3da", "vga_port_out 0x3c0 0x20"});
    return log;
}

// The card after a complete load of `passed` (components as handed to the DAC).
void expect_loaded(const Outcome& o, const vgasim::Card& start, const std::array<Rgb, 256>& passed) {
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, "");
    EXPECT_EQ(o.run.err, "");
    EXPECT_EQ(o.card.log, expected_log(passed));
    vgasim::Card want = start;
    // The DAC keeps six bits of each component, while the log shows what was handed over: 100 is
    // stored as 36, and -1 as 63.
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) want.dac[i][c] = passed[i][c] & 63;
    for (int i = 0; i < 16; ++i) want.attr[i] = i;
    want.attr_address = 0x20;  // palette address source set again: display on
    // The final read of 0x3da selects the index, and the single write of 0x20 then moves the
    // flip-flop on to data.
    want.attr_flipflop_data = true;
    // The log has been compared above; copying it lets the comparison of whole cards show a change
    // in any other field.
    want.log = o.card.log;
    EXPECT_EQ(o.card, want);
}

// The card as it was, apart from the record of vga_init.
void expect_untouched(const Outcome& o, const vgasim::Card& start,
                      std::vector<std::string> log = {"vga_init"}) {
    // Exit status and standard error are left to the callers, because an untouched card goes with
    // success on the EGA chipset and with failure on a bad palette.
    vgasim::Card want = start;
    want.log = std::move(log);
    EXPECT_EQ(o.card, want);
    EXPECT_EQ(o.run.out, "");
}

TEST(VgadacLoad, DefaultPaletteEveryEntry) {
    pmtest::TempDir dir;
    const auto start = vgasim::sample_card();
    const auto o = run_on(dir, start, {});
    // The literals below are worked out apart from the helper. Entries 115 and 117 are the
    // neighbours of the odd entry 116: in block 3, "H3L" gives {28, 21, 0} and "3HL" gives {21,
    // 28, 0}.
    const auto want = expected_default();
    // A few entries spelt out, as a check on the pattern above.
    EXPECT_EQ(want[32], (Rgb{0, 0, 63}));
    EXPECT_EQ(want[47], (Rgb{16, 63, 0}));
    EXPECT_EQ(want[115], (Rgb{28, 21, 0}));
    EXPECT_EQ(want[117], (Rgb{21, 28, 0}));
    EXPECT_EQ(want[247], (Rgb{11, 12, 16}));
    EXPECT_EQ(want[250], (Rgb{0, 0, 0}));
    expect_loaded(o, start, want);
    EXPECT_EQ(o.card.dac[116], (std::array<int, 3>{28, 29, 0}));
}

TEST(VgadacLoad, PaletteFilesOverlayTheDefault) {
    struct Case {
        const char* name;
        std::string text;
        std::map<int, Rgb> passed;  // entries that differ from the default, as handed on
    };
    // `passed` gives the values after narrowing to a signed 8-bit integer: 255 becomes -1, 300
    // becomes 300 - 256 = 44, and 128 becomes -128. An entry cut off by the end of the file is
    // expected to count as the end, not as an error.
    const std::vector<Case> cases = {
        {"comment after the numbers", "1 63 0 0 bright red\n", {{1, {63, 0, 0}}}},
        {"entries without comments",
         "0 1 2 3\n1 4 5 6\n2 7 8 9\n",
         {{0, {1, 2, 3}}, {1, {4, 5, 6}}, {2, {7, 8, 9}}}},
        {"any order, later line wins", "200 1 1 1\n5 1 1 1\n5 2 2 2\n", {{200, {1, 1, 1}}, {5, {2, 2, 2}}}},
        {"blank lines, tabs and CRLF",
         "\n\n  3\t10 20 30\r\n\n \t\n255 9 9 9\n",
         {{3, {10, 20, 30}}, {255, {9, 9, 9}}}},
        {"incomplete last line is dropped", "4 1 1 1\n7 1 2\n", {{4, {1, 1, 1}}}},
        {"incomplete last line without newline", "7 1 2", {}},
        {"incomplete last line then blank lines", "4 1 1 1\n7 1\n\n\n", {{4, {1, 1, 1}}}},
        {"empty file", "", {}},
        {"signs", "+9 -0 +1 2\n", {{9, {0, 1, 2}}}},
        {"text straight after the fourth number", "12 1 2 3abc\n", {{12, {1, 2, 3}}}},
        {"no final newline", "13 4 5 6", {{13, {4, 5, 6}}}},
        {"components outside 0..63 stored as 8 bits",
         "10 64 100 255\n11 300 -1 128\n",
         {{10, {64, 100, -1}}, {11, {44, -1, -128}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pmtest::TempDir dir;
        const auto start = vgasim::sample_card();
        auto want = expected_default();
        // Entries the file does not name keep their default colours, so only the listed ones are
        // replaced.
        for (const auto& [i, rgb] : c.passed) want[i] = rgb;
        expect_loaded(run_on(dir, start, {dir.write("pal", c.text)}), start, want);
    }
}

TEST(VgadacLoad, ParseErrorsNameTheEntryLineAndLeaveTheCardAlone) {
    // Holds a NUL inside the second line, so the case below builds its string with an explicit
    // length; the - 1 leaves out the terminator the compiler adds.
    static constexpr char kBinary[] = "1 2 3 4\n\x01\xff\x00 9\n";
    struct Case {
        const char* name;
        std::string text;
        int line;
    };
    // `line` counts entries, not lines of the file: in the second case "bad line" is the sixth
    // line but the third entry, because the blank ones are passed over.
    const std::vector<Case> cases = {
        {"letter for the third number", "1 1 1 1 one\n2 2 2 2\n4 10 x 5\n", 3},
        {"blank lines are not counted", "1 1 1 1\n\n\n2 2 2 2\n\nbad line\n3 3 3 3\n", 3},
        {"index above 255", "1 1 1 1\n256 0 0 0\n", 2},
        {"negative index", "-1 0 0 0\n", 1},
        {"entry cut short before more lines", "1 2 3\n4 5 6 7\n", 1},
        {"number glued to text", "1x 2 3 4\n", 1},
        {"incomplete last line with text", "1 1 1 1\n7 1 2 x\n", 2},
        {"number too large", "1 2 3 99999999999\n", 1},
        {"comment line", "# my palette\n1 2 3 4\n", 1},
        {"commas", "1,2,3,4\n", 1},
        {"binary bytes", std::string(kBinary, sizeof kBinary - 1), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pmtest::TempDir dir;
        const auto start = vgasim::sample_card();
        const std::string pal = dir.write("pal", c.text);
        const auto o = run_on(dir, start, {pal});
        EXPECT_EQ(o.run.status, 1);
        EXPECT_EQ(o.run.err, "vgadac-load parse error: " + pal + ": line " + std::to_string(c.line) + "\n");
        // The log holds vga_init alone, which shows that the palette is parsed before the chipset
        // is asked for and before any port is written.
        expect_untouched(o, start);
    }
}

TEST(VgadacLoad, MessagesUseTheCommandNameAsTyped) {
    pmtest::TempDir dir;
    const auto start = vgasim::sample_card();
    // The first character already fails as a number, so the error falls on entry 1.
    const std::string pal = dir.write("pal", "oops\n");
    const auto o = run_on(dir, start, {pal}, "./bin/dacload");
    EXPECT_EQ(o.run.status, 1);
    EXPECT_EQ(o.run.err, "./bin/dacload parse error: " + pal + ": line 1\n");
}

TEST(VgadacLoad, UnreadablePaletteFile) {
    pmtest::TempDir dir;
    const auto start = vgasim::sample_card();
    const std::string missing = dir.file("no-such-palette");
    auto o = run_on(dir, start, {missing});
    EXPECT_EQ(o.run.status, 1);
    EXPECT_EQ(o.run.err, "vgadac-load opening " + missing + ": No such file or directory\n");
    expect_untouched(o, start);

    // Opening a directory for reading succeeds on Linux and the first read fails, so the message
    // says "reading" where the missing file above gave "opening".
    o = run_on(dir, start, {dir.path().string()});
    EXPECT_EQ(o.run.status, 1);
    EXPECT_EQ(o.run.err, "vgadac-load reading " + dir.path().string() + ": Is a directory\n");
    expect_untouched(o, start);
}

TEST(VgadacLoad, FurtherArgumentsAreIgnored) {
    pmtest::TempDir dir;
    const auto start = vgasim::sample_card();
    auto want = expected_default();
    want[20] = {1, 2, 3};
    // Only argv[1] is taken as a palette file; "-x" after it is not treated as an option.
    expect_loaded(run_on(dir, start, {dir.write("pal", "20 1 2 3\n"), "extra", "-x"}), start, want);
}

TEST(VgadacLoad, EgaChipsetLeavesTheCardAlone) {
    pmtest::TempDir dir;
    auto start = vgasim::sample_card();
    // With this chipset the program ends with status 0 right after vga_getcurrentchipset, before
    // any port or palette call.
    start.chipset = 6;
    auto o = run_on(dir, start, {});
    EXPECT_EQ(o.run.status, 0);
    EXPECT_EQ(o.run.err, "");
    expect_untouched(o, start, {"vga_init", "vga_getcurrentchipset"});

    // The palette file is still read first.
    o = run_on(dir, start, {dir.write("pal", "1 2 3 4\n")});
    EXPECT_EQ(o.run.status, 0);
    expect_untouched(o, start, {"vga_init", "vga_getcurrentchipset"});
    o = run_on(dir, start, {dir.write("pal", "1 2 3 x\n")});
    EXPECT_EQ(o.run.status, 1);
    // The parse error comes before the chipset query, so that call is absent from the log here.
    expect_untouched(o, start);
}

TEST(VgadacLoad, BadCardStateIsReportedNotUsed) {
    struct Case {
        std::string line;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"dac 256 0 0 0", "bad dac index"},
        {"dac 1 64 0 0", "bad dac component"},
        {"dac 1 2 3", "unknown or malformed line"},
        {"attr 21 0", "bad attr entry"},
        {"font 65535 0000", "font data beyond the font plane"},
        {"font 0 abc", "odd number of hex digits in font line"},
        {"font 0 zz", "bad hex digit in font line"},
        {"mode 9", "bad mode"},
        {"chipset -1", "bad chipset"},
        {"ext-font-size 65537", "bad ext-font-size"},
        {"colours 16", "unknown or malformed line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        pmtest::TempDir dir;
        const std::string state = dir.write("card", "chipset 1\n# comment\n" + c.line + "\nmode 0\n");
        pmtest::RunOptions opts;
        opts.env["VGA_SIM_STATE"] = state;
        // run_on is not used here because it would save a well-formed card over the state under
        // test.
        const auto r = pmtest::run("vgadac-load", {}, opts);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vga: simulated card " + state + ": line 3: " + c.why + "\n");
        // A state that was refused has to stay byte for byte as it was, including the valid line
        // after the bad one.
        EXPECT_EQ(pmtest::read_file(state), "chipset 1\n# comment\n" + c.line + "\nmode 0\n");
    }
    pmtest::TempDir dir;
    pmtest::RunOptions opts;
    // A state file that does not exist is an error, unlike an empty one, which the next test
    // accepts.
    opts.env["VGA_SIM_STATE"] = dir.file("none");
    const auto r = pmtest::run("vgadac-load", {}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vga: simulated card " + dir.file("none") + ": No such file or directory\n");
}

TEST(VgadacLoad, EmptyCardStateIsADefaultCard) {
    pmtest::TempDir dir;
    pmtest::RunOptions opts;
    opts.env["VGA_SIM_STATE"] = dir.write("card", "");
    const auto r = pmtest::run("vgadac-load", {}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto card = vgasim::load(dir.file("card"));
    // The load has to have reached the card and been saved, since the state file started with no
    // entries at all.
    EXPECT_EQ(card.dac[116], (std::array<int, 3>{28, 29, 0}));
    EXPECT_EQ(card.chipset, 1);
}

TEST(VgadacLoad, RealConsoleFailsCleanlyWithoutOne) {
    pmtest::TempDir dir;
    pmtest::RunOptions opts;
    opts.unset_env = {"VGA_SIM_STATE"};
    // Both runs expect the same message: vga_init fails before the palette file would be opened,
    // so naming one makes no difference.
    const std::vector<std::vector<std::string>> runs = {{}, {dir.write("pal", "1 2 3 4\n")}};
    for (const auto& args : runs) {
        const auto r = pmtest::run("vgadac-load", args, opts);
        EXPECT_EQ(r.status, 1);
        // The failure has to be an ordinary exit and not the end of the process by a signal.
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "vga: standard input is not a Linux virtual console\n");
    }
}

}  // namespace

namespace {

TEST(VgadacLoad, CardThatCannotKeepItsStateFailsTheRun) {
    pmtest::TempDir dir;
    const std::string state = dir.file("card");
    vgasim::save(state, vgasim::sample_card());
    // Taken after the save, so the last check compares with the bytes the tool was given.
    const std::string before = pmtest::read_file(state);
    // A directory under the state's name plus ".new" makes saving the card fail, and the run must
    // then end with status 1 although the load itself went through.
    std::filesystem::create_directory(state + ".new");
    pmtest::RunOptions opts;
    opts.env["VGA_SIM_STATE"] = state;
    const auto r = pmtest::run("vgadac-load", {}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vga: simulated card " + state + ": cannot save: Is a directory\n");
    EXPECT_EQ(pmtest::read_file(state), before);
}

}  // namespace

namespace {

// The program writes nothing on standard output, so a full or closed one
// costs nothing; with all three standard descriptors closed, neither the
// palette file nor the card takes their place, and a parse error is not
// written into either.
TEST(VgadacLoad, StandardStreams) {
    for (const auto& s : pmtest::lost_output_cases(true)) {
        SCOPED_TRACE(s.what);
        pmtest::TempDir dir;
        pmtest::RunOptions opts;
        s.apply(opts);
        const auto start = vgasim::sample_card();
        auto want = expected_default();
        want[20] = {1, 2, 3};
        const std::string pal = dir.write("pal", "20 1 2 3 a comment\n");
        expect_loaded(run_on(dir, start, {pal}, "vgadac-load", opts), start, want);
        // Shows that no output landed in the palette file, which could happen if it were opened
        // under the number of a closed standard descriptor.
        EXPECT_EQ(pmtest::read_file(pal), "20 1 2 3 a comment\n");

        const std::string bad = dir.write("bad", "20 1 2 x\n");
        const auto o = run_on(dir, start, {bad}, "vgadac-load", opts);
        EXPECT_EQ(o.run.status, 1);
        // With all three descriptors closed there is nowhere to write the message, so only the
        // exit status tells of the error.
        EXPECT_EQ(o.run.err, s.closed_fds.size() < 3 ? "vgadac-load parse error: " + bad + ": line 1\n" : "");
        expect_untouched(o, start);
        EXPECT_EQ(pmtest::read_file(bad), "20 1 2 x\n");
    }
}

}  // namespace
