// Tests of glyphtable-tool on the simulated card: the help text and argument
// errors, saving and restoring the default and the extended font size, the
// accepted file sizes, file errors, the return to text mode on every path
// after start-up, and the real console failing cleanly where there is none.
#include "simcard.h"
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the real program against a simulated VGA card whose state lives in a file named by
// VGA_SIM_STATE. run_on stores a starting card there, runs the program and loads the card back, so
// a test can compare exit status, both output streams, card contents and the log of library calls.
// Expected logs are pieced together with join from kStartup and the calls particular to a case,
// which checks their order too. Two helpers hold the shared checks for a completed restore and for
// a failure after start-up. Some tests set up the run themselves, for instance to leave the
// simulated card out.
constexpr char kHelp[] =
    "Restore corrupted textmode font.\n"
    "Syntax: glyphtable-tool option filename\n"
    "\t-r filename\tRestore VGA font from file.\n"
    "\t-w filename\tWrite current VGA font to file.\n";

// The log entries of a run that passes the argument checks and finds a card. Queries about the
// extended settings come after these, and only if the mode information says the card has them.
const std::vector<std::string> kStartup = {"vga_disabledriverreport", "vga_setchipset 1", "vga_init",
                                           "vga_getmodeinfo 0"};

// What the process showed, and the card as it stood once the process had ended.
struct Outcome {
    pmtest::Result run;
    vgasim::Card card;
};

// The card passes through a file because the program is a separate process. The file is called
// "card" inside dir, so a test must not give its font that name there; a second call with the same
// dir overwrites the card but keeps the other files. The options are taken by value, so the
// variable set here does not reach the caller's copy.
Outcome run_on(const pmtest::TempDir& dir, const vgasim::Card& start, const std::vector<std::string>& args,
               pmtest::RunOptions opts = {}) {
    const std::string state = dir.file("card");
    vgasim::save(state, start);
    opts.env["VGA_SIM_STATE"] = state;
    Outcome o{pmtest::run("glyphtable-tool", args, opts), {}};
    o.card = vgasim::load(state);
    return o;
}

// The first list is a copy, so kStartup stays as it is and calls can be nested to join three
// parts.
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The first n bytes of the card's font memory, in the form read_file gives for a file. n must not
// exceed the size of that memory.
std::string font_bytes(const vgasim::Card& card, std::size_t n) {
    return std::string(card.font.begin(), card.font.begin() + static_cast<std::ptrdiff_t>(n));
}

// A size of 0 stands for a card that has extended settings but does not offer the font size among
// them.
vgasim::Card extended_card(int size) {
    auto card = vgasim::sample_card();
    card.ext_set = true;
    card.ext_font_size = size;
    return card;
}

// The card holds `start`'s state but for the font bytes [0, file.size()) and
// the given font size setting, and is back in text mode.
void expect_font_loaded(const Outcome& o, const vgasim::Card& start, const std::string& file,
                        std::size_t taken, int ext_font_size) {
    EXPECT_EQ(o.run.status, 0) << o.run.out << o.run.err;
    EXPECT_EQ(o.run.out, "");
    EXPECT_EQ(o.run.err, "");
    // The wanted card is the starting one with just the permitted changes made, so any other
    // difference, such as a mode other than the starting one or a changed byte beyond the loaded
    // font, fails the comparison.
    vgasim::Card want = start;
    std::copy_n(file.begin(), taken, want.font.begin());
    want.ext_font_size = ext_font_size;
    // The log is taken over from the result to keep it out of this comparison; the callers check
    // it themselves.
    want.log = o.card.log;
    EXPECT_EQ(o.card, want);
}

// A failure after start-up: status 1, the card back in text mode as it was.
void expect_failed_in_text_mode(const Outcome& o, const vgasim::Card& start) {
    EXPECT_EQ(o.run.status, 1);
    // This has to be an ASSERT, since back() on an empty log is undefined.
    ASSERT_FALSE(o.card.log.empty());
    EXPECT_EQ(o.card.log.back(), "vga_setmode 0");
    // Comparing font contents would miss a transfer of bytes equal to those already there, so the
    // log is searched as well.
    EXPECT_TRUE(vgasim::calls(o.card, "vga_puttextfont").empty());
    vgasim::Card want = start;
    want.log = o.card.log;
    EXPECT_EQ(o.card, want);
}

TEST(GlyphtableTool, HelpWithoutArguments) {
    pmtest::TempDir dir;
    const auto o = run_on(dir, vgasim::sample_card(), {});
    EXPECT_EQ(o.run.status, 0);
    EXPECT_EQ(o.run.out, kHelp);
    EXPECT_EQ(o.run.err, "");
    // An empty log shows that the help is printed before the first library call.
    EXPECT_TRUE(o.card.log.empty());
}

TEST(GlyphtableTool, ArgumentErrorsLeaveTheCardAlone) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The order of the checks decides the message: first the dash, then the letter, then the
    // number of arguments. So "-x" alone is an invalid option although its file name is missing
    // too, and "-" fails for having no letter.
    const std::vector<Case> cases = {
        {{"r", "font"}, "Must specify -r or -w.\n"},
        {{"r"}, "Must specify -r or -w.\n"},
        {{"", "font"}, "Must specify -r or -w.\n"},
        {{"-x", "font"}, "Invalid option. Must specify -r or -w.\n"},
        {{"-x"}, "Invalid option. Must specify -r or -w.\n"},
        {{"-", "font"}, "Invalid option. Must specify -r or -w.\n"},
        {{"-R", "font"}, "Invalid option. Must specify -r or -w.\n"},
        {{"-r"}, "Must specify filename.\n"},
        {{"-w", "a", "b"}, "Must specify filename.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        pmtest::TempDir dir;
        const auto start = vgasim::sample_card();
        const auto o = run_on(dir, start, c.args);
        EXPECT_EQ(o.run.status, 1);
        EXPECT_EQ(o.run.out, c.message);
        EXPECT_EQ(o.run.err, "");
        // The log is part of the comparison, so even a harmless library call would fail here.
        EXPECT_EQ(o.card, start);
    }
}

TEST(GlyphtableTool, SavesTheDefaultFontSize) {
    // Only the character after the dash is looked at, so "-wfoo" means the same as "-w".
    for (const char* option : {"-w", "-wfoo"}) {
        SCOPED_TRACE(option);
        pmtest::TempDir dir;
        const auto start = vgasim::sample_card();
        const std::string file = dir.file("font");
        const auto o = run_on(dir, start, {option, file});
        EXPECT_EQ(o.run.status, 0) << o.run.err;
        EXPECT_EQ(o.run.out, "");
        EXPECT_EQ(o.run.err, "");
        EXPECT_EQ(pmtest::read_file(file), font_bytes(start, 8192));
        // The font is read in graphics mode (3) and text mode (0) is set afterwards. No
        // vga_ext_set call appears, because this card has no extended settings.
        EXPECT_EQ(o.card.log, join(kStartup, {"vga_setmode 3", "vga_gettextfont 8192", "vga_setmode 0"}));
        vgasim::Card want = start;
        want.log = o.card.log;
        EXPECT_EQ(o.card, want);
    }
}

TEST(GlyphtableTool, RestoresEveryAcceptedSizeWithTheDefaultFontSize) {
    // The whole file goes to the library, which takes its 8192-byte font from it.
    struct Case {
        const char* option;
        std::size_t size;
    };
    for (const Case& c : {Case{"-r", 8192}, Case{"-rfoo", 8192}, Case{"-r", 32768}, Case{"-r", 65536}}) {
        SCOPED_TRACE(std::string(c.option) + " " + std::to_string(c.size));
        pmtest::TempDir dir;
        const auto start = vgasim::sample_card();
        const std::string bytes = pmtest::random_bytes(c.size, static_cast<uint32_t>(c.size));
        const auto o = run_on(dir, start, {c.option, dir.write("font", bytes)});
        EXPECT_EQ(o.card.log, join(kStartup, {"vga_setmode 3", "vga_puttextfont " + std::to_string(c.size),
                                              "vga_setmode 0"}));
        // 8192 bytes are taken whatever the file's size, and the font size setting is expected to
        // be 0 because no call sets it.
        expect_font_loaded(o, start, bytes, 8192, 0);
    }
}

TEST(GlyphtableTool, ExtendedFontSizeSaveAndRestore) {
    // On a card with extended settings, call 0 asks what is available and call 5 with value 0 asks
    // for the current font size. Both come before graphics mode is entered.
    const std::vector<std::string> query = {"vga_ext_set 0 0", "vga_ext_set 5 0", "vga_setmode 3"};
    {
        SCOPED_TRACE("save 32768 bytes");
        pmtest::TempDir dir;
        const auto start = extended_card(32768);
        const std::string file = dir.file("font");
        const auto o = run_on(dir, start, {"-w", file});
        EXPECT_EQ(o.run.status, 0) << o.run.err;
        EXPECT_EQ(pmtest::read_file(file), font_bytes(start, 32768));
        // The size the card reported, 32768, sizes the buffer and is then set explicitly before
        // the font is read.
        EXPECT_EQ(o.card.log, join(join(kStartup, query),
                                   {"vga_ext_set 5 32768", "vga_gettextfont 32768", "vga_setmode 0"}));
    }
    // On restore the file's size decides, not the card's: with the card at 32768, an 8192-byte
    // file sets the font size to 8192 and leaves it there.
    for (std::size_t size : {8192u, 32768u, 65536u}) {
        SCOPED_TRACE("restore " + std::to_string(size));
        pmtest::TempDir dir;
        const auto start = extended_card(32768);
        const std::string bytes = pmtest::random_bytes(size, 7);
        const auto o = run_on(dir, start, {"-r", dir.write("font", bytes)});
        const std::string n = std::to_string(size);
        EXPECT_EQ(o.card.log, join(join(kStartup, query),
                                   {"vga_ext_set 5 " + n, "vga_puttextfont " + n, "vga_setmode 0"}));
        expect_font_loaded(o, start, bytes, size, static_cast<int>(size));
    }
}

TEST(GlyphtableTool, ExtendedSettingsWithoutTheFontSizeUseTheDefault) {
    pmtest::TempDir dir;
    const auto start = extended_card(0);
    const std::string file = dir.file("font");
    const auto o = run_on(dir, start, {"-w", file});
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(pmtest::read_file(file), font_bytes(start, 8192));
    // The answer to the availability query lacks the font size, so call 5 is not made at all,
    // neither to ask nor to set.
    EXPECT_EQ(o.card.log,
              join(kStartup, {"vga_ext_set 0 0", "vga_setmode 3", "vga_gettextfont 8192", "vga_setmode 0"}));
}

TEST(GlyphtableTool, SaveThenRestoreRepairsASpoiltFont) {
    pmtest::TempDir dir;
    const auto good = vgasim::sample_card();
    const std::string file = dir.file("saved");
    // The second run needs the file this one saves, so a failure here ends the test.
    ASSERT_EQ(run_on(dir, good, {"-w", file}).run.status, 0);

    auto spoilt = good;
    // Just the first 8192 bytes are spoilt, as that is all a save at the default size holds and a
    // restore can bring back.
    std::fill_n(spoilt.font.begin(), 8192, 0xaa);
    spoilt.mode = 3;  // left in graphics mode by a crashed program
    const auto o = run_on(dir, spoilt, {"-r", file});
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.card.mode, 0);
    EXPECT_EQ(o.card.font, good.font);
}

TEST(GlyphtableTool, RejectsFilesOfOtherSizes) {
    // Neighbours of the accepted sizes 8192, 32768 and 65536, together with an empty file and
    // 16384, a multiple of 8192 that is still refused.
    for (std::size_t size : {0u, 1u, 8191u, 8193u, 16384u, 32767u, 65537u}) {
        SCOPED_TRACE(size);
        // The extended card matters here: its font size would be set from the file's size, so the
        // size check has to come before that call.
        for (const auto& start : {vgasim::sample_card(), extended_card(32768)}) {
            pmtest::TempDir dir;
            const auto o = run_on(dir, start, {"-r", dir.write("font", pmtest::random_bytes(size, 3))});
            EXPECT_EQ(o.run.out, "glyphtable-tool: input file corrupted.\n");
            EXPECT_EQ(o.run.err, "");
            // Nothing is transferred and the font size is not changed.
            const std::vector<std::string> middle =
                start.ext_set
                    ? std::vector<std::string>{"vga_ext_set 0 0", "vga_ext_set 5 0", "vga_setmode 3"}
                    : std::vector<std::string>{"vga_setmode 3"};
            EXPECT_EQ(o.card.log, join(join(kStartup, middle), {"vga_setmode 0"}));
            expect_failed_in_text_mode(o, start);
        }
    }
}

TEST(GlyphtableTool, FileErrorsAreReportedWithTheSystemText) {
    pmtest::TempDir dir;
    const std::string locked = dir.file("locked");
    // Mode 0500 lets the owner enter and list the directory but not create a file in it.
    std::filesystem::create_directory(locked);
    ::chmod(locked.c_str(), 0500);
    struct Case {
        std::vector<std::string> args;
        std::string err;
        bool applies = true;
    };
    // The file is opened or replaced after graphics mode has been entered, so even a missing input
    // file has to lead back to text mode.
    const std::vector<Case> cases = {
        {{"-r", dir.file("missing")}, "glyphtable-tool: No such file or directory\n"},
        {{"-w", dir.file("no-dir/font")}, "glyphtable-tool: No such file or directory\n"},
        {{"-w", dir.path().string()}, "glyphtable-tool: Is a directory\n"},
        {{"-w", "/dev/full"}, "glyphtable-tool: No space left on device\n"},
        // Permissions do not hold for root.
        {{"-w", locked + "/font"}, "glyphtable-tool: Permission denied\n", ::geteuid() != 0},
    };
    for (const auto& c : cases) {
        if (!c.applies) continue;
        SCOPED_TRACE(c.args[1]);
        // The card gets a directory of its own, apart from the one whose paths are being tested.
        pmtest::TempDir cardir;
        const auto start = vgasim::sample_card();
        const auto o = run_on(cardir, start, c.args);
        EXPECT_EQ(o.run.out, "");
        EXPECT_EQ(o.run.err, c.err);
        expect_failed_in_text_mode(o, start);
    }
    ::chmod(locked.c_str(), 0700);
}

TEST(GlyphtableTool, RealConsoleFailsCleanlyWithoutOne) {
    pmtest::TempDir dir;
    pmtest::RunOptions opts;
    // With the variable inherited from the environment, the run would use a simulated card instead
    // of the real console.
    opts.unset_env = {"VGA_SIM_STATE"};
    const std::string font = dir.write("font", std::string(8192, '\x55'));
    for (const char* option : {"-w", "-r"}) {
        // The restore is given a font of an accepted size, so the file cannot be the reason for
        // the failure.
        const std::string file = option[1] == 'w' ? dir.file("saved") : font;
        const auto r = pmtest::run("glyphtable-tool", {option, file}, opts);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "vga: standard input is not a Linux virtual console\n");
    }
    // vga_init fails before the save begins, so no output file may appear.
    EXPECT_FALSE(std::filesystem::exists(dir.file("saved")));
}

}  // namespace

namespace {

TEST(GlyphtableTool, CardThatCannotReturnToTextModeFailsTheRun) {
    pmtest::TempDir dir;
    const std::string state = dir.file("card");
    vgasim::save(state, vgasim::sample_card());
    const std::string before = pmtest::read_file(state);
    std::filesystem::create_directory(state + ".new");  // the simulated card cannot save its state
    pmtest::RunOptions opts;
    opts.env["VGA_SIM_STATE"] = state;
    const auto r = pmtest::run("glyphtable-tool", {"-w", dir.file("font")}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vga: simulated card " + state + ": cannot save: Is a directory\n");
    // The raw bytes are compared, which covers the log stored with the card.
    EXPECT_EQ(pmtest::read_file(state), before);
}

}  // namespace

namespace {

// Output that cannot be written (help, messages) fails the run with one
// message on standard error, and after start-up the console is still put
// back in text mode first.
TEST(GlyphtableTool, LostOutputIsAFailure) {
    pmtest::TempDir files;
    // One byte short of the smallest accepted size, so the program has its "corrupted" message to
    // print.
    const std::string corrupt = files.write("corrupt", std::string(8191, 'x'));
    // Three runs that print on standard output: the help, an argument error and a message after
    // start-up. The help would otherwise end with status 0, but its loss must turn that into 1.
    const std::vector<std::vector<std::string>> runs = {{}, {"x", "font"}, {"-r", corrupt}};
    for (const auto& stream : pmtest::lost_output_cases()) {
        for (const auto& args : runs) {
            SCOPED_TRACE(std::string(stream.what) + " " + ::testing::PrintToString(args));
            pmtest::TempDir dir;
            pmtest::RunOptions opts;
            stream.apply(opts);
            const auto start = vgasim::sample_card();
            const auto o = run_on(dir, start, args, opts);
            EXPECT_EQ(o.run.status, 1);
            EXPECT_EQ(o.run.err, "glyphtable-tool: write error on standard output: " + stream.reason + "\n");
            // Only the "-r" run reaches the card. The size is tested first because the help run
            // has no args[0].
            if (args.size() == 2 && args[0] == "-r")
                expect_failed_in_text_mode(o, start);
            else
                EXPECT_EQ(o.card, start);
        }
    }
}

// Started with its standard descriptors closed, the program saves exactly
// the font: no file it opens takes their place.
TEST(GlyphtableTool, ClosedStandardDescriptorsAreNotReused) {
    pmtest::TempDir dir;
    pmtest::RunOptions opts;
    opts.closed_fds = {0, 1, 2};
    const auto start = vgasim::sample_card();
    const std::string file = dir.file("font");
    const auto o = run_on(dir, start, {"-w", file}, opts);
    // Nothing is printed on this path, so a closed standard output loses nothing and the status
    // stays 0.
    EXPECT_EQ(o.run.status, 0);
    EXPECT_EQ(pmtest::read_file(file), font_bytes(start, 8192));
    EXPECT_EQ(o.card.mode, 0);
}

// A symlink at the name saved to is replaced by the font, not followed.
TEST(GlyphtableTool, SaveReplacesASymlinkWithoutFollowingIt) {
    pmtest::TempDir dir, elsewhere;
    const std::string victim = elsewhere.write("victim", "precious\n");
    const std::string file = dir.file("font");
    std::filesystem::create_symlink(victim, file);
    const auto start = vgasim::sample_card();
    const auto o = run_on(dir, start, {"-w", file});
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(pmtest::read_file(victim), "precious\n");
    // symlink_status looks at the name itself; a check that followed links would also pass if the
    // symlink were still there, as its target is a regular file.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
    EXPECT_EQ(pmtest::read_file(file), font_bytes(start, 8192));
}

// A save that runs out of space reports it and leaves the old font file
// byte for byte, with no temporary file beside it.
TEST(GlyphtableTool, FailedSaveOnAFullDiskLeavesTheOldFileWhole) {
    PM_REQUIRE_PEER(pmtest::small_tmpfs_available(),
                    "no private mount namespace for a small tmpfs (needs root)");
    pmtest::TempDir cardir, out;
    const std::string old_font = pmtest::random_bytes(8192, 7);
    const std::string file = out.write("font", old_font);
    const std::string state = cardir.file("card");
    const auto start = vgasim::sample_card();
    vgasim::save(state, start);
    pmtest::RunOptions opts;
    opts.env["VGA_SIM_STATE"] = state;
    // Two pages, both taken by the old font.
    const auto r =
        pmtest::run_on_small_tmpfs(out.path(), 8, {pmtest::tool_path("glyphtable-tool"), "-w", file}, opts);
    const Outcome o{r, vgasim::load(state)};
    EXPECT_EQ(o.run.out, "");
    EXPECT_EQ(o.run.err, "glyphtable-tool: No space left on device\n");
    expect_failed_in_text_mode(o, start);
    EXPECT_EQ(pmtest::read_file(file), old_font);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 1);
}

// A file-size limit (the shell's ulimit -f) fails the save as a full disk
// does: the system's reason, the card back in text mode, the old file whole
// and no temporary file left beside it. The card has a blank font, so that
// its own state file stays within the limit.
TEST(GlyphtableTool, SaveOverTheFileSizeLimitLeavesTheOldFileWhole) {
    pmtest::TempDir dir, out;
    const std::string old_font = pmtest::random_bytes(8192, 7);
    const std::string file = out.write("font", old_font);
    const vgasim::Card start;
    const std::string state = dir.file("card");
    vgasim::save(state, start);
    pmtest::RunOptions opts;
    opts.env["VGA_SIM_STATE"] = state;
    // 12 blocks of 512 bytes: less than the 8192-byte font.
    const std::vector<std::string> argv = {
        "sh", "-c", "ulimit -f 12 && exec \"$0\" \"$@\"", pmtest::tool_path("glyphtable-tool"), "-w", file};
    const auto r = pmtest::run_argv("/bin/sh", argv, opts);
    const Outcome o{r, vgasim::load(state)};
    EXPECT_EQ(o.run.signal, 0);
    EXPECT_EQ(o.run.out, "");
    EXPECT_EQ(o.run.err, "glyphtable-tool: File too large\n");
    expect_failed_in_text_mode(o, start);
    EXPECT_EQ(pmtest::read_file(file), old_font);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 1);
}

// Restoring from something that is not a font file: no hang on a FIFO
// without writer, no endless read of a device.
TEST(GlyphtableTool, RestoreFromNoFontFileIsCorrupted) {
    pmtest::TempDir files;
    const std::string fifo = files.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // All three can be opened read-only, so it is the size check that turns them away: the FIFO
    // and the device report a size of 0, and a directory's size is not that of a font.
    for (const std::string& name : {fifo, std::string("/dev/zero"), files.path().string()}) {
        SCOPED_TRACE(name);
        pmtest::TempDir dir;
        pmtest::RunOptions opts;
        // A hang or an endless read then ends as a failed test and does not block the whole suite.
        opts.timeout_seconds = 20;
        const auto start = vgasim::sample_card();
        const auto o = run_on(dir, start, {"-r", name}, opts);
        EXPECT_FALSE(o.run.timed_out);
        EXPECT_EQ(o.run.out, "glyphtable-tool: input file corrupted.\n");
        EXPECT_EQ(o.run.err, "");
        expect_failed_in_text_mode(o, start);
    }
}

}  // namespace
