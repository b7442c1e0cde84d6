// Tests of channel-split: the names of the three separations, their exact
// contents, maxval, replaced and protected files, arguments and bad input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

namespace {

namespace fs = std::filesystem;
using namespace pmtest;

// Runs the program on small images inside temporary directories and compares its exit status, its
// messages and the bytes of the files it leaves. Expected files are built separately: channel
// picks one component out of interleaved samples and the support helpers encode it as a graymap.
// split starts the program in the test's directory, and tests that need a time limit, a memory
// limit or a shell set up their own RunOptions there. listing shows whether a refused run left
// anything behind. The last groups compare results with ImageMagick and provoke running out of
// memory or disk space.
constexpr const char* kProg = "channel-split";

// A 3 x 2 pixmap whose components are all different.
const std::vector<int> kSamples = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2};

// Samples are interleaved red, green, blue, so component c is every third value starting at index
// c. For kSamples and c = 1 that gives 2, 5, 8, 11, 14, 1.
std::vector<int> channel(const std::vector<int>& s, size_t c) {
    std::vector<int> out;
    for (size_t i = c; i < s.size(); i += 3) out.push_back(s[i]);
    return out;
}

// The working directory is the temporary one, so relative arguments resolve there and the noname.*
// files of a run on standard input land where listing and read_file look for them.
Result split(const TempDir& dir, const std::vector<std::string>& args, const std::string& input = "") {
    RunOptions opts;
    opts.cwd = dir.path().string();
    opts.input = input;
    return run(kProg, args, opts);
}

// The names of the files in the directory, sorted.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // directory_iterator yields entries in no specified order; without the sort, comparing two
    // listings could fail by chance.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ChannelSplit, SeparationsHoldTheComponents) {
    TempDir dir;
    const std::string in = dir.write("pic.ppm", ppm(3, 2, 15, kSamples));
    auto r = split(dir, {in});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("pic.red")), pgm(3, 2, 15, channel(kSamples, 0)));
    EXPECT_EQ(read_file(dir.file("pic.grn")), pgm(3, 2, 15, channel(kSamples, 1)));
    EXPECT_EQ(read_file(dir.file("pic.blu")), pgm(3, 2, 15, channel(kSamples, 2)));
    // Spells out the bytes once without the pgm helper, so an error shared by helper and program
    // would show. The explicit length 6 is needed because the last red sample is 0, and a plain C
    // string would end before it.
    EXPECT_EQ(read_file(dir.file("pic.red")), "P5\n3 2\n15\n" + std::string("\x01\x04\x07\x0a\x0d\x00", 6));
}

TEST(ChannelSplit, PlainAndPromotedInputs) {
    TempDir dir;
    // maxval is 255 although the samples reach only 15: they must be carried over unscaled, and
    // the plain input must still give raw output.
    auto plain = split(dir, {}, ppm(3, 2, 255, kSamples, true));
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(read_file(dir.file("noname.grn")), pgm(3, 2, 255, channel(kSamples, 1)));
    // A graymap gives three copies of itself.
    auto grey = split(dir, {}, pgm(2, 1, 9, {3, 9}));
    ASSERT_EQ(grey.status, 0) << grey.err;
    for (const char* name : {"noname.red", "noname.grn", "noname.blu"})
        EXPECT_EQ(read_file(dir.file(name)), pgm(2, 1, 9, {3, 9})) << name;
}

// Covers the rule that everything from the last dot of the argument on is cut off, wherever that
// dot lies.
TEST(ChannelSplit, FileNamesFromTheInputName) {
    struct Case {
        std::string input;  // relative to the directory; "" for standard input
        std::string base;
    };
    // In "old.d/pic" the last dot belongs to the directory, so the base is "old" and the files
    // land beside old.d, not in it. ".ppm" leaves an empty base and gives files named just .red,
    // .grn and .blu. The 150-letter name must come through uncut.
    const std::vector<Case> cases = {
        {"pic.ppm", "pic"},
        {"a.b.ppm", "a.b"},
        {"pic", "pic"},
        {"old.d/pic", "old"},
        {"sub/pic.ppm", "sub/pic"},
        {".ppm", ""},
        {"", "noname"},
        {std::string(150, 'n') + ".ppm", std::string(150, 'n')},
    };
    for (const Case& c : cases) {
        TempDir dir;
        fs::create_directories(dir.path() / "old.d");
        fs::create_directories(dir.path() / "sub");
        const std::string image = ppm(3, 2, 15, kSamples);
        Result r;
        if (c.input.empty()) {
            r = split(dir, {}, image);
        } else {
            dir.write(c.input, image);
            // The relative name is passed as it stands, since the expected base is derived from
            // exactly this text.
            r = split(dir, {c.input});
        }
        ASSERT_EQ(r.status, 0) << c.input << ": " << r.err;
        for (const char* suffix : {".red", ".grn", ".blu"})
            EXPECT_TRUE(fs::exists(dir.path() / (c.base + suffix))) << c.input << " -> " << c.base + suffix;
    }
}

TEST(ChannelSplit, ExistingSeparationsAreReplaced) {
    TempDir dir;
    // The old file is far longer than the new one, which has a 10-byte header and 6 samples.
    // Without truncation the tail of x's would survive behind the new contents and the comparison
    // would fail.
    dir.write("pic.red", std::string(1000, 'x'));
    const std::string in = dir.write("pic.ppm", ppm(3, 2, 15, kSamples));
    auto r = split(dir, {in});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("pic.red")), pgm(3, 2, 15, channel(kSamples, 0)));
}

TEST(ChannelSplit, InputThatIsASeparationIsNotDestroyed) {
    // pic.red would be split into pic.red, pic.grn and pic.blu.
    TempDir dir;
    const std::string image = ppm(3, 2, 15, kSamples);
    dir.write("pic.red", image);
    auto r = split(dir, {"pic.red"});
    EXPECT_EQ(r.status, 1);
    // Red is the first separation opened and is recognised by device and inode number, so the run
    // stops before .grn and .blu are created; the listing below relies on that.
    EXPECT_EQ(r.err, "channel-split: output file pic.red is the input file\n");
    EXPECT_EQ(read_file(dir.file("pic.red")), image);
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"pic.red"});
    // The same through standard input.
    dir.write("noname.blu", image);
    RunOptions opts;
    opts.cwd = dir.path().string();
    // The shell redirects the file itself to standard input, so the program's fstat sees the same
    // inode as noname.blu. Feeding the bytes through opts.input would not show that the input is
    // one of the outputs. exec replaces the shell, so the status is the program's own.
    auto viastdin = run_argv("/bin/sh", {"sh", "-c", "exec \"$0\" < noname.blu", tool_path(kProg)}, opts);
    EXPECT_EQ(viastdin.status, 1);
    EXPECT_EQ(viastdin.err, "channel-split: output file noname.blu is the input file\n");
    EXPECT_EQ(read_file(dir.file("noname.blu")), image);
}

TEST(ChannelSplit, PlantedSymlinkIsNotFollowed) {
    // A link at a separation's name, pointing at someone's file: the run
    // fails on it and the file it points to stays as it was.
    TempDir dir;
    dir.write("victim", "precious");
    fs::create_symlink(dir.file("victim"), dir.file("pic.grn"));
    dir.write("pic.ppm", ppm(3, 2, 15, kSamples));
    auto r = split(dir, {"pic.ppm"});
    EXPECT_EQ(r.status, 1);
    // The exclusive create fails because the name exists, and the second open, with O_NOFOLLOW,
    // fails on the link with ELOOP, whose text this is.
    EXPECT_EQ(r.err, "channel-split: cannot create pic.grn: Too many levels of symbolic links\n");
    EXPECT_EQ(read_file(dir.file("victim")), "precious");
    EXPECT_TRUE(fs::is_symlink(dir.file("pic.grn")));
}

// Outputs that are one file, as each other or as the input, through hard
// links: the run is refused before anything is written, the files keep
// their contents and no separation is left behind.
TEST(ChannelSplit, SeparationsThatAreOneFileAreRefused) {
    const std::string image = ppm(3, 2, 15, kSamples);
    struct Case {
        const char* name;
        std::string target, link, error;
    };
    // The message names the separation opened earlier first. With red and blue linked, the clash
    // is found only at the third file, after green has been created, so that case also exercises
    // the removal of files the run made.
    const std::vector<Case> cases = {
        {"red and blue", "pic.red", "pic.blu",
         "channel-split: output files pic.red and pic.blu are the same file\n"},
        {"green and blue", "pic.grn", "pic.blu",
         "channel-split: output files pic.grn and pic.blu are the same file\n"},
        {"green and the input", "pic.ppm", "pic.grn",
         "channel-split: output file pic.grn is the input file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("pic.ppm", image);
        // When the target is the input itself it already holds the image, which must not be
        // overwritten.
        if (c.target != "pic.ppm") dir.write(c.target, "precious");
        fs::create_hard_link(dir.file(c.target), dir.file(c.link));
        // Taken after the link is made, so the later comparison fails both when a new separation
        // stays behind and when an existing file is removed.
        const std::vector<std::string> before = listing(dir.path());
        auto r = split(dir, {"pic.ppm"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.error);
        EXPECT_EQ(read_file(dir.file(c.link)), c.target == "pic.ppm" ? image : "precious");
        EXPECT_EQ(read_file(dir.file("pic.ppm")), image);
        EXPECT_EQ(listing(dir.path()), before);
    }
}

// A FIFO at a separation's name is opened without waiting for a reader:
// with none the run is refused at once; with one, it gets the separation.
TEST(ChannelSplit, FifoOutputsDoNotWait) {
    TempDir dir;
    const std::string image = ppm(3, 2, 15, kSamples);
    dir.write("pic.ppm", image);
    ASSERT_EQ(mkfifo(dir.file("pic.red").c_str(), 0600), 0);
    RunOptions opts;
    opts.cwd = dir.path().string();
    // Turns a wait for a reader into a reported timeout instead of a hanging test.
    opts.timeout_seconds = 10;
    auto r = run(kProg, {"pic.ppm"}, opts);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "channel-split: cannot create pic.red: it is a FIFO with no reader\n");
    // The FIFO must remain: a refused run removes only files it created itself.
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"pic.ppm", "pic.red"}));

    // Opening the read end without O_NONBLOCK would block until a writer came, and the program is
    // started only afterwards. The descriptor stays open throughout the run, so the program finds
    // a reader.
    const int reader = open(dir.file("pic.red").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    auto read_by_one = run(kProg, {"pic.ppm"}, opts);
    EXPECT_EQ(read_by_one.status, 0) << read_by_one.err;
    std::string got(100, '\0');
    const ssize_t n = read(reader, got.data(), got.size());
    close(reader);
    // A failed read returns -1; it becomes an empty string, so the comparison fails on that rather
    // than on the 100 zero bytes of padding.
    got.resize(n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_EQ(got, pgm(3, 2, 15, channel(kSamples, 0)));
    EXPECT_EQ(read_file(dir.file("pic.blu")), pgm(3, 2, 15, channel(kSamples, 2)));
}

TEST(ChannelSplit, UsageAndOpenErrors) {
    TempDir dir;
    // Neither file exists, so getting the usage line shows that the argument count is checked
    // before any file is opened.
    auto two = split(dir, {"a.ppm", "b.ppm"}, ppm(1, 1, 255, {1, 2, 3}));
    EXPECT_EQ(two.status, 1);
    EXPECT_EQ(two.err, "usage: channel-split [ppmfile]\n");
    auto missing = split(dir, {"missing.ppm"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("missing.ppm"), std::string::npos) << missing.err;
    // The input is opened before the separations, so a missing one leaves the directory empty.
    EXPECT_TRUE(listing(dir.path()).empty());
}

// Empty input, an unaccepted magic number and a maxval of 0 all fail while the header is read,
// which happens before the separations are opened.
TEST(ChannelSplit, NotAPixmapCreatesNoFiles) {
    for (const std::string& input :
         {std::string(""), std::string("P7\n1 1\n"), std::string("P6\n1 1\n0\n")}) {
        TempDir dir;
        auto r = split(dir, {}, input);
        EXPECT_EQ(r.status, 1) << input;
        // rfind with position 0 can match only at the start, so this tests for the prefix without
        // fixing the rest of the message.
        EXPECT_EQ(r.err.rfind("channel-split: ", 0), 0u) << r.err;
        EXPECT_TRUE(listing(dir.path()).empty()) << input;
    }
}

TEST(ChannelSplit, TruncatedRasterLeavesTheRowsWritten) {
    TempDir dir;
    const std::string image = ppm(3, 2, 15, kSamples);
    // Dropping one byte makes the second row incomplete. The first row has already gone to all
    // three files by then, while nothing of the second reaches any of them, not even its complete
    // pixels.
    auto r = split(dir, {}, image.substr(0, image.size() - 1));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "channel-split: EOF / read error reading the image raster (the file is truncated)\n");
    EXPECT_EQ(read_file(dir.file("noname.red")), "P5\n3 2\n15\n" + std::string("\x01\x04\x07"));
    EXPECT_EQ(read_file(dir.file("noname.blu")), "P5\n3 2\n15\n" + std::string("\x03\x06\x09"));
}

TEST(ChannelSplit, SeparationsMatchImageMagick) {
    PM_REQUIRE_PEER(on_path("convert"), "ImageMagick not installed");
    PM_SKIP_UNLESS_PEER_WORKS(imagemagick_reads("ppm"), "ImageMagick's PPM reader");
    const std::vector<int> noise = byte_samples(random_bytes(9 * 4 * 3, 3));
    TempDir dir;
    dir.write("pic.ppm", ppm(9, 4, 255, noise));
    ASSERT_EQ(split(dir, {"pic.ppm"}).status, 0);
    const std::vector<std::pair<std::string, std::string>> channels = {
        {"R", "pic.red"}, {"G", "pic.grn"}, {"B", "pic.blu"}};
    for (const auto& [im_channel, ours] : channels) {
        RunOptions opts;
        opts.cwd = dir.path().string();
        auto im = run_argv(
            "/usr/bin/env",
            {"env", "convert", "pic.ppm", "-channel", im_channel, "-separate", "-depth", "8", "pgm:-"}, opts);
        ASSERT_EQ(im.status, 0) << im.err;
        // Both sides are parsed first, so a different header layout in ImageMagick's output does
        // not count as a difference.
        EXPECT_EQ(parse_or_fail(read_file(dir.file(ours))), parse_or_fail(im.out)) << ours;
    }
}

// 16-bit pixmaps split into 16-bit graymaps: ImageMagick writes the pixmap
// and separates it the same way; the samples are our own model's too.
TEST(ChannelSplit, SixteenBitSeparationsMatchImageMagick) {
    PM_REQUIRE_PEER(on_path("convert"), "ImageMagick not installed");
    PM_SKIP_UNLESS_PEER_WORKS(imagemagick_reads("ppm", 16), "ImageMagick's 16-bit PPM reader");
    const std::string noise = random_bytes(9 * 4 * 3 * 2, 5);
    std::vector<int> s;
    // Joins two random bytes into one sample, high byte first: 0x01 and 0xff give 256 + 255 = 511.
    // The casts keep bytes above 0x7f from being sign-extended into negative values.
    for (size_t i = 0; i < noise.size(); i += 2)
        s.push_back(static_cast<unsigned char>(noise[i]) << 8 | static_cast<unsigned char>(noise[i + 1]));
    TempDir dir;
    dir.write("ours.ppm", ppm(9, 4, 65535, s));
    RunOptions opts;
    opts.cwd = dir.path().string();
    auto made = run_argv("/usr/bin/env", {"env", "convert", "ours.ppm", "-depth", "16", "pic.ppm"}, opts);
    ASSERT_EQ(made.status, 0) << made.err;
    // Makes sure ImageMagick kept maxval and samples; otherwise the comparisons below would use a
    // different picture from s.
    ASSERT_EQ(read_file(dir.file("pic.ppm")), ppm(9, 4, 65535, s));
    ASSERT_EQ(split(dir, {"pic.ppm"}).status, 0);
    const std::vector<std::pair<std::string, std::string>> channels = {
        {"R", "pic.red"}, {"G", "pic.grn"}, {"B", "pic.blu"}};
    for (size_t c = 0; c < channels.size(); ++c) {
        const auto& [im_channel, ours] = channels[c];
        EXPECT_EQ(read_file(dir.file(ours)), pgm(9, 4, 65535, channel(s, c))) << ours;
        auto im = run_argv(
            "/usr/bin/env",
            {"env", "convert", "pic.ppm", "-channel", im_channel, "-separate", "-depth", "16", "pgm:-"},
            opts);
        ASSERT_EQ(im.status, 0) << im.err;
        EXPECT_EQ(parse_or_fail(read_file(dir.file(ours))), parse_or_fail(im.out)) << ours;
    }
}

TEST(ChannelSplit, HugeClaimedWidthFailsInLittleMemory) {
    if (sanitized) GTEST_SKIP() << "address space limit does not apply under the sanitizer";
    // A raw row of this width would take 240,000,000 bytes, yet only a few samples follow. The run
    // must report the truncated raster, which it can do only if memory grows with the data read
    // and not with the width claimed.
    for (const std::string& in :
         {"P6\n80000000 6\n255\n" + std::string(20, '\0'), std::string("P3\n80000000 6\n255\n0 1 0 1\n")}) {
        TempDir dir;
        RunOptions opts;
        opts.cwd = dir.path().string();
        opts.input = in;
        auto r = run_limited(64, kProg, {}, {}, opts);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  "channel-split: EOF / read error reading the image raster (the file is truncated)\n");
        // The headers are written before the first row is read, so the file holds a header and no
        // samples.
        EXPECT_EQ(read_file(dir.file("noname.grn")), "P5\n80000000 6\n255\n");
    }
}

// The separations are closed red, blue, green: on a file system that fills
// up as they are closed, red and then blue are the ones made whole, and the
// run fails on green. Each separation here is one page of the tmpfs and
// stays in its stream's buffer until it is closed; two pages are free.
TEST(ChannelSplit, FullFileSystemKeepsRedThenBlueWhole) {
    PM_REQUIRE_PEER(small_tmpfs_available(), "no private mount namespace for a small tmpfs (needs root)");
    // Each separation is 13 header bytes and 2500 samples, 2513 bytes in all, which fits in one
    // 4096-byte page.
    const std::vector<int> noise = byte_samples(random_bytes(50 * 50 * 3, 5));
    TempDir dir;
    RunOptions opts;
    opts.input = ppm(50, 50, 255, noise);
    // The program starts in the directory once the tmpfs covers it.
    auto r = run_on_small_tmpfs(
        dir.path(), 8, {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\"", dir.path().string(), tool_path(kProg)},
        opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "channel-split: error closing file: No space left on device\n");
    EXPECT_EQ(read_file(dir.file("noname.red")), pgm(50, 50, 255, channel(noise, 0)));
    EXPECT_EQ(read_file(dir.file("noname.blu")), pgm(50, 50, 255, channel(noise, 2)));
    // The file exists because all three are opened before any is written; its data had no page
    // left when it was closed last.
    EXPECT_EQ(read_file(dir.file("noname.grn")), "");
}

}  // namespace
