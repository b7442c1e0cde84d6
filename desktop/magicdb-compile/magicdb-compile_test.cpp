// Tests of magicdb-compile run as a user runs it: magic files written by the
// tests are compiled, and the tables it writes are loaded by the desktop
// library and used to recognise sample files.
#include "support.h"

#include <pellam.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using pmtest::RunOptions;
using pmtest::TempDir;

const char* const kMagic = R"(# MIME magic rules
0 string \x89PNG\r\n\x1a\n image/png
0 string GIF87a image/gif
0 string GIF89a image/gif
0 string %PDF- application/pdf

0 string #!/bin/sh application/x-shellscript
0 string #!\ /bin/sh application/x-shellscript
0 belong 0x7f454c46 application/x-executable
0 leshort 0xd8ff &0xffff image/jpeg
)";

// Environment with an empty home and system directory, so no configuration
// file is found unless a test puts one there.
struct Env {
    TempDir home, sys;
    RunOptions options() const {
        RunOptions o;
        o.env["HOME"] = home.path().string();
        o.env["PELLAM_SYSCONFDIR"] = sys.path().string();
        return o;
    }
};

pmtest::Result run(const std::vector<std::string>& args, const RunOptions& opts = {}) {
    std::vector<std::string> argv = {"mdc"};
    argv.insert(argv.end(), args.begin(), args.end());
    return pmtest::run_argv(pmtest::tool_path("magicdb-compile"), argv, opts);
}

const std::string kMissing = "Input file does not exist (or unspecified)...\nUsage: mdc [filename]\n";

TEST(MagicdbCompile, CompileLoadRecognise) {
    Env env;
    TempDir dir;
    std::string magic = dir.write("mime-magic", kMagic);
    auto r = run({magic, "ignored", "-x"}, env.options());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(fs::file_size(magic + ".dat"), 8 * 120u);
    EXPECT_TRUE(fs::is_empty(env.home.path()));  // no directories created

    std::string error;
    auto table = pellam_magic_load(magic + ".dat", &error);
    ASSERT_TRUE(table) << error;
    struct Sample {
        std::string name, bytes;
        std::optional<std::string> mime;
    } samples[] = {
        {"a.png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "image/png"},
        {"b.gif", "GIF89a\x01\0\x01\0"s, "image/gif"},
        {"old.gif", "GIF87a", "image/gif"},
        {"c.pdf", "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n", "application/pdf"},
        {"run.sh", "#!/bin/sh\nexit 0\n", "application/x-shellscript"},
        {"run2.sh", "#! /bin/sh\nexit 0\n", "application/x-shellscript"},
        {"prog",
         "\x7f"
         "ELF\x02\x01\x01",
         "application/x-executable"},
        {"photo.jpg", "\xff\xd8\xff\xe0", "image/jpeg"},
        {"notes.txt", "plain words\n", std::nullopt},
        {"bash.sh", "#!/bin/bash\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& s : samples)
        EXPECT_EQ(pellam_magic_type_of_file(*table, dir.write(s.name, s.bytes)), s.mime) << s.name;
}

TEST(MagicdbCompile, MalformedLinesAreSkippedWithTheirLineNumber) {
    TempDir dir;
    std::string magic =
        dir.write("m", "0 string GIF8 image/gif\n0 strung GIF8 image/gif\n\n0 byte 300 a/b\n");
    auto r = run({magic});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, magic + ":2: unknown type 'strung'\n" + magic + ":4: bad byte value '300'\n");
    EXPECT_EQ(fs::file_size(magic + ".dat"), 120u);
}

TEST(MagicdbCompile, ReplacesAnOldTable) {
    TempDir dir;
    std::string magic = dir.write("m", "0 string GIF8 image/gif\n");
    dir.write("m.dat", std::string(1000, 'x'));
    auto r = run({magic});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fs::file_size(magic + ".dat"), 120u);
}

TEST(MagicdbCompile, FindsTheConfigurationFile) {
    for (bool in_home : {true, false}) {
        Env env;
        fs::path dir = in_home ? env.home.path() / ".pellam" : env.sys.path();
        fs::create_directories(dir);
        pmtest::write_file((dir / "mime-magic").string(), kMagic);
        auto r = run({}, env.options());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(fs::file_size(dir / "mime-magic.dat"), 8 * 120u);
    }
    Env env;
    auto r = run({}, env.options());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kMissing);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::is_empty(env.home.path()));
}

TEST(MagicdbCompile, CommandLineErrors) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
    } cases[] = {
        {{"-h"}, "", "Usage: mdc [filename]\n"},
        {{"-"}, "", "Usage: mdc [filename]\n"},
        {{"--version", dir.write("m", kMagic)}, "", "Usage: mdc [filename]\n"},
        {{dir.file("nonexistent")}, kMissing, ""},
        {{""}, kMissing, ""},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }
    EXPECT_FALSE(fs::exists(dir.file("m.dat")));
}

TEST(MagicdbCompile, NothingParsed) {
    TempDir dir;
    fs::create_directory(dir.path() / "adir");
    for (std::string name : {"empty", "comments", "malformed", "adir"}) {
        std::string path = dir.file(name);
        if (name == "empty") pmtest::write_file(path, "");
        if (name == "comments") pmtest::write_file(path, "# nothing\n\n   \n");
        if (name == "malformed") pmtest::write_file(path, "0 string\n");
        auto r = run({path});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.out, "");
        std::string message = "mdc: Error parsing the " + path + " file\n";
        ASSERT_GE(r.err.size(), message.size());
        EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message) << name;
        EXPECT_FALSE(fs::exists(path + ".dat")) << name;
    }
}

TEST(MagicdbCompile, OutputCannotBeCreated) {
    TempDir dir;
    std::string magic = dir.write("m", kMagic);
    fs::create_directory(magic + ".dat");  // a directory stands in the way
    auto r = run({magic});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mdc: Can not create the output file " + magic + ".dat\n");

    if (geteuid() != 0) {  // permissions do not stop root
        fs::path locked = dir.path() / "locked";
        fs::create_directory(locked);
        std::string m = (locked / "m").string();
        pmtest::write_file(m, kMagic);
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        r = run({m});
        fs::permissions(locked, fs::perms::owner_all);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "mdc: Can not create the output file " + m + ".dat\n");
    }
}

TEST(MagicdbCompile, FailedWriteLeavesNoTable) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    std::string magic = dir.write("m", kMagic);
    fs::create_symlink("/dev/full", magic + ".dat");
    auto r = run({magic});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mdc: Error while writing the contents of " + magic + ".dat\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(magic + ".dat")));
}

}  // namespace
