// Tests of the desktop library: configuration lookup, initialisation, and
// the magic rule parser, record layout, loader and matcher.
#include "pellam.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Sets an environment variable for the scope of a test.
class ScopedEnv {
public:
    // Records the old value before overwriting it, so that the destructor can tell "was unset"
    // from "was empty".
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    // Puts the variable back, or removes it if it did not exist, so one test's HOME does not leak
    // into the next.
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // The pointer is kept, not the text, so the name must outlive the object; the tests pass
    // string literals.
    const char* name_;
    std::optional<std::string> old_;
};

// Converts each char to unsigned char, so "\x89" becomes 0x89 even where char is signed.
std::vector<unsigned char> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

// Reports go to a local list when the caller passes none, which keeps them off standard error. The
// name "m" is the prefix that the expected messages carry. Each call also checks that the count
// agrees with the table size.
std::vector<unsigned char> compile(std::string_view text, std::vector<std::string>* errors = nullptr) {
    std::size_t count = 0;
    std::vector<std::string> local;
    auto table = pellam_magic_parse_text(text, "m", count, errors ? errors : &local);
    EXPECT_EQ(table.size(), count * PELLAM_MAGIC_RECORD_SIZE);
    return table;
}

TEST(PellamConfig, LooksInHomeThenSystemDirectory) {
    pmtest::TempDir home, sys;
    ScopedEnv h("HOME", home.path().string());
    ScopedEnv s("PELLAM_SYSCONFDIR", sys.path().string());
    // Files are added step by step, so each lookup shows one change: nothing found, then the
    // system file, then the user's file taking precedence over it.
    EXPECT_EQ(pellam_config_file("mime-magic"), std::nullopt);
    sys.write("mime-magic", "");
    EXPECT_EQ(pellam_config_file("mime-magic"), sys.file("mime-magic"));
    fs::create_directory(home.path() / ".pellam");
    home.write(".pellam/mime-magic", "");
    EXPECT_EQ(pellam_config_file("mime-magic"), home.file(".pellam/mime-magic"));
    // A directory in the user's location must not hide the regular file of the same name in the
    // system one.
    fs::create_directory(home.path() / ".pellam" / "dir");
    sys.write("dir", "");
    EXPECT_EQ(pellam_config_file("dir"), sys.file("dir"));  // directories are not files
    for (const char* bad : {"", ".", "..", "../mime-magic", "/etc/passwd"})
        EXPECT_EQ(pellam_config_file(bad), std::nullopt) << bad;
}

TEST(PellamConfig, SystemDirectoryDefault) {
    // Set but empty has to behave like unset, giving the built-in default.
    ScopedEnv s("PELLAM_SYSCONFDIR", "");
    EXPECT_EQ(pellam_system_config_dir(), "/etc/pellam");
}

TEST(PellamInit, CreatesUserDirectoryUnlessTold) {
    pmtest::TempDir home;
    ScopedEnv h("HOME", home.path().string());
    // The flag is global, so the suppressed run comes first and the flag is put back to 0 before
    // the second run, which also leaves it clear for later tests.
    pellam_do_not_create_directories = 1;
    pellamlib_init("test", "1.0");
    EXPECT_TRUE(fs::is_empty(home.path()));
    pellam_do_not_create_directories = 0;
    pellamlib_init("test", "1.0");
    EXPECT_TRUE(fs::is_directory(home.path() / ".pellam"));
    // Masking with perms::all leaves just the permission bits; owner_all is 0700.
    EXPECT_EQ(fs::status(home.path() / ".pellam").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(PellamMagic, RecordLayout) {
    // Checks the whole record byte by byte. The value 0x1234 is stored low byte first as 34 12;
    // with the mask bytes 0f ff it becomes 04 12.
    auto table = compile("4:8 leshort 0x1234 &0xff0f image/x-test\n");
    ASSERT_EQ(table.size(), 120u);
    std::vector<unsigned char> want(120, 0);
    want[3] = 4;      // start, big-endian
    want[7] = 8;      // end
    want[8] = 3;      // leshort
    want[9] = 2;      // length
    want[10] = 1;     // has mask
    want[12] = 0x04;  // value in file order, masked
    want[13] = 0x12;
    want[36] = 0x0f;  // mask in file order
    want[37] = 0xff;
    std::string mime = "image/x-test";
    std::copy(mime.begin(), mime.end(), want.begin() + 60);
    EXPECT_EQ(table, want);

    // Without a mask in the rule the flag is 0, yet the mask bytes are 0xff. The text has no final
    // newline, so the last-line case is covered too.
    auto s = compile("0 string \\x89PNG image/png");
    ASSERT_EQ(s.size(), 120u);
    EXPECT_EQ(s[8], 6);
    EXPECT_EQ(s[9], 4);
    EXPECT_EQ(s[10], 0);
    // Compares five bytes, one more than the value, to see that the rest of the field is zero; the
    // s suffix keeps that NUL in the expected string.
    EXPECT_EQ(std::vector<unsigned char>(s.begin() + 12, s.begin() + 17), bytes("\x89PNG\0"s));
    EXPECT_EQ(std::vector<unsigned char>(s.begin() + 36, s.begin() + 41), bytes("\xff\xff\xff\xff\0"s));
}

TEST(PellamMagic, MalformedLinesAreReportedAndSkipped) {
    // Two of the nineteen lines are valid: the fourth, which ends in CR LF, and the last. The
    // fourteen lines between them each break one rule, and the numbering starts at 5 because
    // comments and blank lines count.
    std::vector<std::string> errors;
    auto table = compile(
        "# comment\n"
        "\n"
        "   # indented comment\n"
        "0 string GIF8 image/gif\r\n"
        "0 strung GIF8 image/gif\n"
        "x string GIF8 image/gif\n"
        "9:3 byte 1 a/b\n"
        "0 byte 256 a/b\n"
        "0 short 0x10000 a/b\n"
        "0 string GIF8\n"
        "0 string GIF8 notamime\n"
        "0 string GIF8 &\\xff a/b\n"
        "0 string GIF8 \\xff a/b\n"
        "0 string \\xg1 a/b\n"
        "0 string 0123456789012345678901234 a/b\n"
        "1048576 byte 1 a/b\n"
        "0 byte 1 &0x1ff a/b\n"
        "0 long 0xffffffff &0xff00ff00 a/b extra\n"
        "0 belong 0xffffffff &0xff00ff00 a/b\n",
        &errors);
    EXPECT_EQ(table.size(), 2 * 120u);
    // Several inputs sit just past a limit: 256 for a byte, 0x10000 for a short, 25 characters for
    // a string, and 1048576, one more than the highest offset 0xfffff.
    std::vector<std::string> want = {
        "m:5: unknown type 'strung'",
        "m:6: bad offset 'x'",
        "m:7: bad offset '9:3'",
        "m:8: bad byte value '256'",
        "m:9: bad short value '0x10000'",
        "m:10: expected: offset type value [&mask] mime-type",
        "m:11: bad mime type 'notamime'",
        "m:12: string mask must be as long as the value",
        "m:13: the field before the mime type must be a mask beginning with '&'",
        "m:14: \\x needs two hex digits",
        "m:15: string value must be 1 to 24 bytes",
        "m:16: bad offset '1048576'",
        "m:17: bad mask '&0x1ff'",
        "m:18: expected: offset type value [&mask] mime-type",
    };
    EXPECT_EQ(errors, want);
}

// A raw string, so the backslashes reach the rule parser unchanged. The mask \xdf clears bit 0x20,
// which makes ASCII letters compare without regard to case: 'h' is 0x68 and becomes 0x48, the code
// of 'H'.
const char* const kRules = R"(# sample rules
0 string \x89PNG\r\n\x1a\n image/png
0 string GIF8 image/gif
0 string %PDF- application/pdf
0 string #!/bin/sh application/x-shellscript
0 string #!\ /bin/sh application/x-shellscript
0 string BM image/bmp
0 belong 0x7f454c46 application/x-executable
0 lelong 0xcafed00d application/x-le-test
8 string WAVE audio/x-wav
0:16 string <html text/html
0 string hello &\xdf\xdf\xdf\xdf\xdf text/x-hello
2 byte 0x80 &0xf0 application/x-nibble
)";

TEST(PellamMagic, MimeTypeWithNulIsRefused) {
    // A NUL byte is not among the characters of a MIME type; taken in, it
    // would cut the type short in the record and leave bytes after it.
    std::vector<std::string> errors;
    // The s suffix is needed because a plain literal would end at the first NUL when converted.
    auto table = compile("0 byte 1 text/pl\0ain\n0 byte 1 \0/x\n0 byte 2 text/plain\n"s, &errors);
    ASSERT_EQ(table.size(), 120u);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].substr(0, 4), "m:1:");
    EXPECT_EQ(errors[1].substr(0, 4), "m:2:");
    EXPECT_EQ(std::string(table.begin() + 60, table.begin() + 71), "text/plain\0"s);
}

TEST(PellamMagic, MatchesByRules) {
    auto table = compile(kRules);
    ASSERT_EQ(table.size(), 12 * 120u);
    // Literals with embedded NULs carry the s suffix. The 0x7f case is split in two because the
    // 'E' after it would otherwise be read as another hex digit.
    struct Case {
        std::string head;
        std::optional<std::string> mime;
    } cases[] = {
        {"\x89PNG\r\n\x1a\n....", "image/png"},
        {"\x89PNG\r\n\x1a", std::nullopt},  // one byte short
        {"GIF89a", "image/gif"},
        {"%PDF-1.4\n", "application/pdf"},
        {"#!/bin/sh\necho", "application/x-shellscript"},
        {"#! /bin/sh\necho", "application/x-shellscript"},
        {"\x7f"
         "ELF\x01",
         "application/x-executable"},
        {"\x0d\xd0\xfe\xca", "application/x-le-test"},
        {"RIFF\0\0\0\0WAVEfmt "s, "audio/x-wav"},
        {"<html>", "text/html"},
        {"                <html>", "text/html"},    // starts at 16, the end of the range
        {"                 <html>", std::nullopt},  // starts at 17
        {"HeLLo", "text/x-hello"},
        {"xx\x8f", "application/x-nibble"},
        {"xx\x7f", std::nullopt},
        {"", std::nullopt},
    };
    // In the last rule 0x8f & 0xf0 is 0x80 and matches, while 0x7f & 0xf0 is 0x70 and does not.
    // The head is printed on failure to tell the cases apart.
    for (const auto& c : cases) EXPECT_EQ(pellam_magic_match(table, bytes(c.head)), c.mime) << c.head;
}

TEST(PellamMagic, LoadChecksTheTable) {
    pmtest::TempDir dir;
    auto table = compile(kRules);
    std::string good(table.begin(), table.end());
    auto loaded = pellam_magic_load(dir.write("good.dat", good));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, table);
    // No bytes at all is a whole number of records, so an empty file loads as an empty table.
    EXPECT_TRUE(pellam_magic_load(dir.write("empty.dat", "")));

    // The first record is the PNG rule with start and end both 0. Setting byte 3 to 1 puts the
    // start after the end; setting byte 5 to 0x10 makes the end 0x100000, one above the limit.
    struct Case {
        std::size_t at;  // byte changed in the first record
        unsigned char value;
        const char* error;
    } cases[] = {
        {8, 0, "record 1: unknown type code"}, {8, 7, "record 1: unknown type code"},
        {9, 25, "record 1: bad value length"}, {10, 2, "record 1: bad flags"},
        {3, 1, "record 1: bad offsets"},       {5, 0x10, "record 1: bad offsets"},
        {60, 0, "record 1: bad mime type"},
    };
    for (const auto& c : cases) {
        // Starts from an intact copy each time, so a single changed byte is the sole cause of the
        // error.
        std::string bad = good;
        bad[c.at] = static_cast<char>(c.value);
        std::string error;
        EXPECT_FALSE(pellam_magic_load(dir.write("bad.dat", bad), &error));
        EXPECT_EQ(error, c.error);
    }
    std::string unterminated = good.substr(0, 120);
    // Fills all 60 bytes of the MIME field, leaving no room for the terminator.
    std::fill(unterminated.begin() + 60, unterminated.end(), 'a');
    std::string error;
    EXPECT_FALSE(pellam_magic_load(dir.write("bad.dat", unterminated), &error));
    EXPECT_EQ(error, "record 1: bad mime type");
    EXPECT_FALSE(pellam_magic_load(dir.write("short.dat", good.substr(0, 119)), &error));
    EXPECT_EQ(error, "size is not a multiple of 120 bytes");
    EXPECT_FALSE(pellam_magic_load(dir.file("missing.dat"), &error));
}

TEST(PellamMagic, TypeOfFileReadsOnlyTheStart) {
    pmtest::TempDir dir;
    // The rule needs 8 + 4 = 12 bytes. The long file has them at its start; the four-byte one ends
    // before the offset and so cannot match.
    auto table = compile("8 string WAVE audio/x-wav\n");
    EXPECT_EQ(
        pellam_magic_type_of_file(table, dir.write("a.wav", "RIFF\0\0\0\0WAVE"s + std::string(100000, 'x'))),
        "audio/x-wav");
    EXPECT_EQ(pellam_magic_type_of_file(table, dir.write("short", "RIFF")), std::nullopt);
    EXPECT_EQ(pellam_magic_type_of_file(table, dir.file("missing")), std::nullopt);
}

TEST(PellamMagic, ParseFileThatCannotBeRead) {
    // Starts at a value other than zero, so the test shows that the failing call really resets it.
    std::size_t count = 7;
    EXPECT_TRUE(pellam_magic_parse("/nonexistent/mime-magic", count).empty());
    EXPECT_EQ(count, 0u);
}

}  // namespace
