// Tests of imageset-extract run as a user runs it, on defaults files written
// by the tests, with results read back through the property-list library.
#include "support.h"

#include <proplist.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;
using pmtest::RunOptions;
using pmtest::TempDir;

// The tool prints its own argv[0] in this text, and run() starts it as "ise", so the usage line
// does not depend on where the program was built.
const char* const kHelp =
    "Usage: ise [OPTIONS] [FILE]\n"
    "Retrieves program icon configuration and output to FILE or to stdout\n"
    "\n"
    "  --help\tdisplay this help and exit\n"
    "  --version\toutput version information and exit\n";

// Each entry steers the tool's filter one way. Editor has no Icon, Broken is not a dictionary and
// <0102> is a data key rather than a string, so all three are dropped. The rest keep their Icon,
// whether it is a string, an array or data, and lose every other setting.
const char* const kAttributes = R"({
    // terminal
    xterm = {
        Icon = "xterm.xpm";
        SharedAppIcon = Yes;
        NoTitleBar = No;
    };
    Editor = { NoHideOthers = Yes; };
    "*" = { Icon = "defaultAppIcon.tiff"; };
    Broken = "just a string";
    <0102> = { Icon = "data key.tiff"; };
    Clock.clock = {
        Icon = (clock.tiff, "clock 2.tiff");
        Workspace = Main;
    };
    Raw = { Icon = <89504e47>; Other = 1; };
}
)";

// The exact bytes expected from kAttributes, both on standard output and in a saved file. Entries
// keep the order of the input, and quotes stay only where the text needs them: "xterm.xpm" loses
// its pair, while "*" and "clock 2.tiff" keep theirs. A change to kAttributes has to be matched
// here.
const char* const kIcons =
    "{\n"
    "    xterm = {\n"
    "        Icon = xterm.xpm;\n"
    "    };\n"
    "    \"*\" = {\n"
    "        Icon = defaultAppIcon.tiff;\n"
    "    };\n"
    "    Clock.clock = {\n"
    "        Icon = (clock.tiff, \"clock 2.tiff\");\n"
    "    };\n"
    "    Raw = {\n"
    "        Icon = <89504e47>;\n"
    "    };\n"
    "}\n";

// A user root holding Defaults/VDWindowAttributes with the given text.
struct Root {
    TempDir dir;
    explicit Root(std::string_view attributes) {
        fs::create_directories(dir.path() / "Defaults");
        dir.write("Defaults/VDWindowAttributes", attributes);
    }
    std::string path() const { return dir.path().string(); }
    RunOptions options() const {
        RunOptions o;
        // The tool appends "/Defaults/VDWindowAttributes" to this value, which is the layout the
        // constructor builds.
        o.env["VORNSTEP_USER_ROOT"] = path();
        // The root variable has to be enough by itself, and the tool cannot fall back to the home
        // directory of whoever runs the tests.
        o.unset_env = {"HOME"};
        // Relative output names such as "out" or "--hel" resolve here, so the tests can look for
        // them under dir.
        o.cwd = path();
        return o;
    }
};

// Runs the built tool but passes "ise" as argv[0], the name it puts in front of its messages.
// Tests that start the tool by another route see its full path there instead.
pmtest::Result run(const std::vector<std::string>& args, const RunOptions& opts) {
    std::vector<std::string> argv = {"ise"};
    argv.insert(argv.end(), args.begin(), args.end());
    return pmtest::run_argv(pmtest::tool_path("imageset-extract"), argv, opts);
}

// Arguments are scanned from left to right and the first known option answers, before the defaults
// file is read or anything is saved. With "x y --version -h" the version is printed because it
// comes before "-h".
TEST(ImagesetExtract, HelpAndVersionDecideFirst) {
    Root root(kAttributes);
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--help"}, kHelp},
        {{"-h"}, kHelp},
        {{"out", "--help"}, kHelp},
        {{"--help", "--version"}, kHelp},
        {{"--version"}, "imageset-extract (Vindrel) 0.1\n"},
        {{"x", "y", "--version", "-h"}, "imageset-extract (Vindrel) 0.1\n"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args, root.options());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
    // "out" was given together with "--help", so the run must end before it is treated as a file
    // to save.
    EXPECT_FALSE(fs::exists(root.dir.path() / "out"));
    // Near misses are not options: "--hel" is a file name.
    auto r = run({"--hel"}, root.options());
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(fs::exists(root.dir.path() / "--hel"));
}

// Only a single argument names an output file. With none, or with two as in {"a", "b"}, the icons
// go to standard output and neither name is created.
TEST(ImagesetExtract, PrintsOnlyTheIcons) {
    Root root(kAttributes);
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"a", "b"}}) {
        auto r = run(args, root.options());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kIcons);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_FALSE(fs::exists(root.dir.path() / "a"));
    EXPECT_FALSE(fs::exists(root.dir.path() / "b"));
}

TEST(ImagesetExtract, SavesToTheOneFileNamed) {
    Root root(kAttributes);
    auto r = run({"-x"}, root.options());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    std::string saved = root.dir.file("-x");
    EXPECT_EQ(pmtest::read_file(saved), kIcons);
    proplist_t back = PLGetProplistWithPath(saved);
    ASSERT_TRUE(back);
    // Comparing the parsed trees as well as the bytes shows that the saved text reads back as the
    // same property list.
    EXPECT_TRUE(PLIsEqual(back, PLParseDescription(kIcons)));
    proplist_t xterm = PLGetDictionaryEntry(back, PLMakeString("xterm"));
    // Icon alone is left; SharedAppIcon and NoTitleBar from kAttributes are gone.
    EXPECT_EQ(PLGetNumberOfElements(xterm), 1u);
    EXPECT_EQ(PLGetString(PLGetDictionaryEntry(xterm, PLMakeString("Icon"))), "xterm.xpm");
}

// A dictionary without entries is a valid defaults file, so the run succeeds with an empty result,
// unlike the unreadable files in Failures.
TEST(ImagesetExtract, EmptyDictionary) {
    Root root("{ /* nothing yet */ }");
    auto r = run({}, root.options());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{}\n");
}

TEST(ImagesetExtract, DefaultsPathFromEnvironment) {
    Root home_root("{ a = { Icon = from-home; }; }");
    fs::create_directories(home_root.dir.path() / "Vornstep");
    // Under HOME the tool looks in Vornstep/Defaults, one level deeper than under the root
    // variable, so the directory made by Root is moved to fit.
    fs::rename(home_root.dir.path() / "Defaults", home_root.dir.path() / "Vornstep" / "Defaults");
    Root user_root("{ a = { Icon = from-root; }; }");

    RunOptions by_home;
    by_home.env["HOME"] = home_root.path();
    by_home.unset_env = {"VORNSTEP_USER_ROOT"};
    auto r = run({}, by_home);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\n    a = {\n        Icon = from-home;\n    };\n}\n");

    // HOME still leads to a readable file here, so getting "from-root" proves that
    // VORNSTEP_USER_ROOT wins when both are set.
    RunOptions by_root = by_home;
    by_root.env["VORNSTEP_USER_ROOT"] = user_root.path();
    r = run({}, by_root);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\n    a = {\n        Icon = from-root;\n    };\n}\n");
}

TEST(ImagesetExtract, Failures) {
    Root root(kAttributes);
    std::string file = root.path() + "/Defaults/VDWindowAttributes";
    // The cases are a missing file, an unclosed brace, a list instead of a dictionary, and raw
    // bytes. The last one needs its explicit length of 3, since a string built from the bare
    // literal would stop at the leading zero byte and be empty.
    struct Case {
        std::string attributes;  // written to the defaults file, "-" for none
        std::string out;
    } cases[] = {
        {"-", "ise:could not load Vindrel configuration file \"" + file + "\".\n"},
        {"{ xterm = { Icon = a.xpm; }", "ise:could not load Vindrel configuration file \"" + file + "\".\n"},
        {"(not, a, dictionary)", "ise:could not load Vindrel configuration file \"" + file + "\".\n"},
        {std::string("\0\xff{", 3), "ise:could not load Vindrel configuration file \"" + file + "\".\n"},
    };
    for (const auto& c : cases) {
        if (c.attributes == "-")
            fs::remove(file);
        else
            pmtest::write_file(file, c.attributes);
        auto r = run({}, root.options());
        EXPECT_EQ(r.status, 1) << c.attributes;
        // Load failures are reported on standard output, with standard error left empty; save
        // failures go the other way round.
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }

    // With neither variable set no path can be built, so the run ends before any file is tried.
    RunOptions nothing;
    nothing.unset_env = {"HOME", "VORNSTEP_USER_ROOT"};
    auto r = run({}, nothing);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ise:could not get HOME environment variable!\n");
}

TEST(ImagesetExtract, FailedSaveIsReported) {
    Root root(kAttributes);
    auto r = run({"no/such/dir/icons"}, root.options());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "ise:could not save icon settings to \"no/such/dir/icons\": No such file or directory\n");
    // Root has already made Defaults in the working directory, so the name exists but cannot be
    // replaced by a file.
    r = run({"Defaults"}, root.options());  // a directory
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ise:could not save icon settings to \"Defaults\": Is a directory\n");
}

// The defaults file is read only when it is a regular file of at most 64 MiB.
TEST(ImagesetExtract, DefaultsFileThatIsNoFileIsNotLoaded) {
    Root root(kAttributes);
    const std::string file = root.path() + "/Defaults/VDWindowAttributes";
    const std::string refused = "ise:could not load Vindrel configuration file \"" + file + "\".\n";
    struct Case {
        const char* what;
        // Puts the case's object at the defaults path. It runs inside the loop, after the previous
        // object has been removed, because creating a link or directory fails on a name already
        // taken.
        std::function<void()> make;
        std::string out;
    } cases[] = {
        {"/dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, refused},
        {"a FIFO without writer", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, refused},
        {"a directory", [&] { fs::create_directory(file); }, refused},
        {"64 MiB and one byte",
         [&] {
             pmtest::write_file(file, "{}\n");
             // Growing the file pads it with zero bytes to 67108865, one over the limit. The
             // accepted case below adds up to exactly 67108864: one brace, 67108861 spaces, then a
             // brace and a newline.
             fs::resize_file(file, (64u << 20) + 1);
         },
         refused},
        {"exactly 64 MiB", [&] { pmtest::write_file(file, "{" + std::string((64u << 20) - 3, ' ') + "}\n"); },
         "{}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes a symlink itself, not its target, so /dev/zero is untouched; it also copes with
        // the directory case.
        fs::remove_all(file);
        c.make();
        RunOptions o = root.options();
        // Reading /dev/zero never reaches an end, and opening a FIFO for reading normally waits
        // for a writer. The time limit turns such a hang into a failed check.
        o.timeout_seconds = 30;
        auto r = run({}, o);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, c.out == refused ? 1 : 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

// The saved file takes the old one's place only when complete: a symlink at
// the name is replaced, and what it points to is left alone.
TEST(ImagesetExtract, SaveReplacesASymlinkWithoutFollowingIt) {
    Root root(kAttributes);
    TempDir elsewhere;
    const std::string victim = elsewhere.write("victim", "precious\n");
    const std::string saved = root.dir.file("icons");
    fs::create_symlink(victim, saved);
    auto r = run({saved}, root.options());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pmtest::read_file(victim), "precious\n");
    // symlink_status looks at the name itself. A plain status call would follow a link left in
    // place and report the regular file behind it.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(saved)));
    EXPECT_EQ(pmtest::read_file(saved), kIcons);
}

TEST(ImagesetExtract, FailedSaveOnAFullDiskLeavesTheOldFileWhole) {
    // Skipped where the small file system cannot be mounted, since the full disk cannot be staged
    // without it.
    PM_REQUIRE_PEER(pmtest::small_tmpfs_available(),
                    "no private mount namespace for a small tmpfs (needs root)");
    Root root(kAttributes);
    TempDir out;
    const std::string old_icons = "{\n    xterm = {\n        Icon = old.xpm;\n    };\n}\n";
    const std::string saved = out.write("icons", old_icons);
    RunOptions o = root.options();
    o.cwd.clear();
    // One page, taken by the old file: nothing new fits.
    auto r = pmtest::run_on_small_tmpfs(out.path(), 4, {pmtest::tool_path("imageset-extract"), saved}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The tool is started by its full path here rather than through run(), so that path, not
    // "ise", opens the message.
    EXPECT_EQ(r.err, pmtest::tool_path("imageset-extract") + ":could not save icon settings to \"" + saved +
                         "\": No space left on device\n");
    EXPECT_EQ(pmtest::read_file(saved), old_icons);
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), {}), 1);  // no temporary left
}

// A file-size limit (the shell's ulimit -f) fails the save as a full disk
// does: the system's reason, the old file whole, no temporary file.
TEST(ImagesetExtract, SaveOverTheFileSizeLimitLeavesTheOldFileWhole) {
    std::string attributes = "{\n";  // icon settings of some 2000 bytes
    // In the output each entry takes 45 or 46 bytes, about 2290 in all, well above the 1024 bytes
    // that the limit below allows.
    for (int i = 0; i < 50; ++i) attributes += "    app" + std::to_string(i) + " = { Icon = icon.xpm; };\n";
    Root root(attributes + "}\n");
    TempDir out;
    const std::string old_icons = "{\n    xterm = {\n        Icon = old.xpm;\n    };\n}\n";
    const std::string saved = out.write("icons", old_icons);
    RunOptions o = root.options();
    // 2 blocks of 512 bytes.
    const std::string program = pmtest::tool_path("imageset-extract");
    // After -c and its script, the shell takes program as $0 and saved as "$@". Because of exec
    // the tool replaces the shell, so the signal and status checked below are the tool's own.
    auto r =
        pmtest::run_argv("/bin/sh", {"sh", "-c", "ulimit -f 2 && exec \"$0\" \"$@\"", program, saved}, o);
    // Writing past the limit raises SIGXFSZ, which kills a process by default. The tool must
    // instead see a failed write, so that it can report it and clean up.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, program + ":could not save icon settings to \"" + saved + "\": File too large\n");
    EXPECT_EQ(pmtest::read_file(saved), old_icons);
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), {}), 1);  // no temporary left
}

// Output that cannot be written fails the run with one message; started with
// its standard descriptors closed, the program still saves exactly the icons.
TEST(ImagesetExtract, StandardStreams) {
    Root root(kAttributes);
    for (const auto& c : pmtest::lost_output_cases()) {
        RunOptions o = root.options();
        c.apply(o);
        for (const auto& args : std::vector<std::vector<std::string>>{{}, {"--help"}, {"--version"}}) {
            auto r = run(args, o);
            // main returns 0 on all three of these paths; the status of 1 comes from the output
            // check that the tool registers for exit.
            EXPECT_EQ(r.status, 1) << c.what;
            EXPECT_EQ(r.err, std::string("ise: write error on standard output: ") + c.reason + "\n")
                << c.what;
        }
        // The "could not load" message is lost too.
        RunOptions missing = o;
        // This directory does not exist, so loading fails and its message goes to the same lost
        // standard output. Only the write error is then left to see.
        missing.env["VORNSTEP_USER_ROOT"] = root.path() + "/nowhere";
        auto r = run({}, missing);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("ise: write error on standard output: ") + c.reason + "\n") << c.what;
    }

    RunOptions all_closed = root.options();
    // A newly opened file takes the lowest free descriptor, so without the tool holding 0, 1 and 2
    // first, the file being saved could become standard output or standard error and collect stray
    // text.
    all_closed.closed_fds = {0, 1, 2};
    auto r = run({root.dir.file("saved")}, all_closed);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(pmtest::read_file(root.dir.file("saved")), kIcons);
}

}  // namespace
