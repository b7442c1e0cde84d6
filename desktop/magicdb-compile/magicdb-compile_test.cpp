// Tests of magicdb-compile run as a user runs it: magic files written by the
// tests are compiled, and the tables it writes are loaded by the desktop
// library and used to recognise sample files.
#include "support.h"

#include <pellam.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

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

// A symlink at the table's name is replaced by the table, never followed:
// neither the device nor the file it points to is written.
TEST(MagicdbCompile, SymlinkAtTheTableIsReplacedNotFollowed) {
    TempDir dir, elsewhere;
    std::string magic = dir.write("m", kMagic);
    const std::string victim = elsewhere.write("victim", "precious\n");
    for (const std::string& target : {std::string("/dev/full"), victim}) {
        fs::remove(magic + ".dat");
        fs::create_symlink(target, magic + ".dat");
        auto r = run({magic});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(magic + ".dat"))) << target;
        EXPECT_EQ(fs::file_size(magic + ".dat"), 8 * 120u);
    }
    EXPECT_EQ(pmtest::read_file(victim), "precious\n");
}

// Runs fn in a child process that has become the user `uid`; true when it succeeded.
bool as_user(uid_t uid, const std::function<bool()>& fn) {
    pid_t pid = fork();
    if (pid == 0) _exit(setgid(uid) == 0 && setuid(uid) == 0 && fn() ? 0 : 1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The attack: another user plants a symlink at <file>.dat in a sticky,
// world-writable directory (like /tmp), pointing at a file of root's. The
// root run puts its table in place of the link and leaves the victim alone,
// whether the directory is root's own or the attacker's.
TEST(MagicdbCompile, SymlinkPlantedByAnotherUserDoesNotRedirectARootRun) {
    PM_REQUIRE_PEER(geteuid() == 0, "needs root to act as a second user");
    constexpr uid_t kAttacker = 65534;
    for (bool attackers_directory : {false, true}) {
        SCOPED_TRACE(attackers_directory ? "the attacker's directory" : "root's directory");
        TempDir shared, safe;
        fs::permissions(shared.path(), fs::perms::all | fs::perms::sticky_bit);
        if (attackers_directory) {
            ASSERT_EQ(chown(shared.path().c_str(), kAttacker, kAttacker), 0);
        }
        const std::string magic = shared.write("mime-magic", kMagic);
        const std::string victim = safe.write("shadow", "root:secret:19000::::::\n");
        const std::string table = magic + ".dat";
        ASSERT_TRUE(as_user(kAttacker, [&] { return symlink(victim.c_str(), table.c_str()) == 0; }));
        struct stat link {};
        ASSERT_EQ(lstat(table.c_str(), &link), 0);
        ASSERT_EQ(link.st_uid, kAttacker);

        auto r = run({magic});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(pmtest::read_file(victim), "root:secret:19000::::::\n");
        struct stat st {};
        ASSERT_EQ(lstat(table.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_size, 8 * 120);
        EXPECT_EQ(std::distance(fs::directory_iterator(shared.path()), {}), 2);  // no temporary left
    }
}

TEST(MagicdbCompile, TableHasMode0644LessTheUmask) {
    TempDir dir;
    std::string magic = dir.write("m", kMagic);
    for (auto [mask, mode] : {std::pair{"022", 0644}, std::pair{"077", 0600}, std::pair{"000", 0644}}) {
        fs::remove(magic + ".dat");
        auto r =
            pmtest::run_argv("/bin/sh", {"sh", "-c", std::string("umask ") + mask + " && exec \"$0\" \"$1\"",
                                         pmtest::tool_path("magicdb-compile"), magic});
        ASSERT_EQ(r.status, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(stat((magic + ".dat").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(mode)) << mask;
    }
}

// A write that fails for want of space reports it and leaves the previous
// table byte for byte, with no temporary file beside it.
TEST(MagicdbCompile, FailedWriteLeavesThePreviousTableWhole) {
    PM_REQUIRE_PEER(pmtest::small_tmpfs_available(),
                    "no private mount namespace for a small tmpfs (needs root)");
    TempDir dir;
    const std::string magic = dir.write("m", "0 string GIF8 image/gif\n");
    ASSERT_EQ(run({magic}).status, 0);
    const std::string old_table = pmtest::read_file(magic + ".dat");
    ASSERT_EQ(old_table.size(), 120u);

    std::string many;  // 300 rules: a 36000-byte table, more than the tmpfs holds
    for (int i = 0; i < 300; ++i) many += std::to_string(i) + " string GIF8 image/gif\n";
    pmtest::write_file(magic, many);
    const std::string program = pmtest::tool_path("magicdb-compile");
    auto r = pmtest::run_on_small_tmpfs(dir.path(), 16, {program, magic});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, program + ": Error while writing the contents of " + magic + ".dat\n");
    EXPECT_EQ(pmtest::read_file(magic + ".dat"), old_table);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2);
}

// A file-size limit (the shell's ulimit -f) is a failed write like a full
// disk: the same message, the previous table whole, no temporary file.
TEST(MagicdbCompile, WriteOverTheFileSizeLimitLeavesThePreviousTableWhole) {
    TempDir dir;
    const std::string magic = dir.write("m", "0 string GIF8 image/gif\n");
    ASSERT_EQ(run({magic}).status, 0);
    const std::string old_table = pmtest::read_file(magic + ".dat");

    std::string many;  // 300 rules: a 36000-byte table
    for (int i = 0; i < 300; ++i) many += std::to_string(i) + " string GIF8 image/gif\n";
    pmtest::write_file(magic, many);
    const std::string program = pmtest::tool_path("magicdb-compile");
    // 16 blocks of 512 bytes.
    auto r = pmtest::run_argv("/bin/sh", {"sh", "-c", "ulimit -f 16 && exec \"$0\" \"$@\"", program, magic});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, program + ": Error while writing the contents of " + magic + ".dat\n");
    EXPECT_EQ(pmtest::read_file(magic + ".dat"), old_table);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2);
}

// Only a regular file of at most 16 MiB is read as a magic file.
TEST(MagicdbCompile, InputThatIsNoMagicFileIsRefused) {
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // no writer ever comes
    // One rule and a comment line filling the file to exactly 16 MiB, and one byte more.
    const std::string rule = "0 string GIF8 image/gif\n";
    const std::string limit =
        dir.write("limit", rule + "#" + std::string((16u << 20) - rule.size() - 2, '.') + "\n");
    const std::string huge = dir.write("huge", pmtest::read_file(limit) + "\n");
    ASSERT_EQ(fs::file_size(limit), 16u << 20);
    struct Case {
        std::string path, reason;
    } cases[] = {
        {"/dev/zero", "not a regular file"},
        {fifo, "not a regular file"},
        {dir.path().string(), "not a regular file"},
        {huge, "larger than 16 MiB"},
    };
    for (const auto& c : cases) {
        RunOptions o;
        o.timeout_seconds = 20;
        auto r = run({c.path}, o);
        EXPECT_FALSE(r.timed_out) << c.path;
        EXPECT_EQ(r.status, 1) << c.path;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.path + ": " + c.reason + "\nmdc: Error parsing the " + c.path + " file\n");
        EXPECT_FALSE(fs::exists(c.path + ".dat")) << c.path;
    }
    auto r = run({limit});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(fs::file_size(limit + ".dat"), 0u);
}

// Messages that cannot be written fail the run with a message on standard
// error; a program started with its standard descriptors closed keeps the
// table and the parser's reports apart.
TEST(MagicdbCompile, StandardStreams) {
    TempDir dir;
    for (const auto& c : pmtest::lost_output_cases()) {
        RunOptions o;
        c.apply(o);
        auto r = run({dir.file("nonexistent")}, o);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, "mdc: write error on standard output: " + c.reason + "\n") << c.what;

        const std::string magic = dir.write("m", std::string(kMagic) + "0 strung x a/b\n");
        r = run({magic}, o);
        EXPECT_EQ(r.status, 0) << c.what << r.err;
        EXPECT_EQ(r.err, magic + ":11: unknown type 'strung'\n") << c.what;
    }

    const std::string magic = dir.write("m", std::string(kMagic) + "0 strung x a/b\n");
    RunOptions all_closed;
    all_closed.closed_fds = {0, 1, 2};
    auto r = run({magic}, all_closed);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string error;
    auto table = pellam_magic_load(magic + ".dat", &error);
    ASSERT_TRUE(table) << error;
    EXPECT_EQ(table->size(), 8 * 120u);
}

}  // namespace
