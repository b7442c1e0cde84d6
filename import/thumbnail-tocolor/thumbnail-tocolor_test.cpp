// Tests of thumbnail-tocolor: the exact output, its own built-in marker and
// size checks, the system-error path with status 255 for unreadable input and
// output, refused oversized pictures, and ignored arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

using pmtest::bytes;
using pmtest::long_comment_line;
using pmtest::run;
using pmtest::thumbnail;

namespace {

constexpr const char* kFailure = "Unable to convert thumbnail file: ";

TEST(ThumbnailTocolor, ExactOutput) {
    struct Case {
        const char* name;
        std::string input;
        std::string output;
    };
    const std::vector<Case> cases = {
        {"red then blue", thumbnail("2 1 255", bytes({0xE0, 0x03})),
         "P6\n2 1 255\n" + bytes({255, 0, 0, 0, 0, 255})},
        {"0x49", thumbnail("1 1 255", bytes({0x49})), "P6\n1 1 255\n" + bytes({72, 72, 85})},
        {"rows in order", thumbnail("1 2 255", bytes({0x1C, 0xFF})),
         "P6\n1 2 255\n" + bytes({0, 255, 0, 255, 255, 255})},
        {"builtin without the colon is a comment",
         thumbnail("1 1 255", bytes({0}), "#BUILTIN\n#BUILTIN folder\n"), "P6\n1 1 255\n" + bytes({0, 0, 0})},
        {"text after the magic, extra bytes after the pixels",
         "P7 332 #XVVERSION\n#END_OF_COMMENTS\n1 1 255\n" + bytes({0x03, 1, 2, 3}),
         "P6\n1 1 255\n" + bytes({0, 0, 255})},
        {"long comment line", thumbnail("1 1 255", bytes({0xE0}), long_comment_line(400, "#BUILTIN:")),
         "P6\n1 1 255\n" + bytes({255, 0, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run("thumbnail-tocolor", {}, c.input);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.output);
        EXPECT_EQ(r.err, "");
    }
}

TEST(ThumbnailTocolor, ArgumentsAreIgnored) {
    auto r = run("thumbnail-tocolor", {"/nonexistent/file", "-x", "more"},
                 thumbnail("2 1 255", bytes({0xE0, 0x03})));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "P6\n2 1 255\n" + bytes({255, 0, 0, 0, 0, 255}));
}

TEST(ThumbnailTocolor, BuiltinAndBogusSizes) {
    struct Case {
        const char* name;
        std::string input;
        const char* message;
    };
    const std::string builtin = "Built-In icon:  no image to convert!\n";
    const std::string bogus = "Bogus thumbnail file!\n";
    const std::vector<Case> cases = {
        {"builtin marker", thumbnail("1 1 255", "x", "#BUILTIN:\n"), builtin.c_str()},
        {"builtin marker with text", thumbnail("1 1 255", "x", "#x\n#BUILTIN:folder\n"), builtin.c_str()},
        // Lines are read in pieces of 255 characters; each piece is judged
        // as a line of its own.
        {"builtin at the start of a line's second piece",
         thumbnail("1 1 255", "x", long_comment_line(254, "#BUILTIN:")), builtin.c_str()},
        {"width 0", thumbnail("0 1 255", ""), bogus.c_str()},
        {"height 0", thumbnail("1 0 255", ""), bogus.c_str()},
        {"negative width", thumbnail("-2 -3 255", "xxxxxx"), bogus.c_str()},
        {"maxval 254", thumbnail("1 1 254", "x"), bogus.c_str()},
        // Sizes whose byte counts do not fit 32 bits are refused before any
        // block is allocated.
        {"pixel count overflows", thumbnail("65536 32768 255", "x"), bogus.c_str()},
        {"sample count overflows", thumbnail("1000 1000000 255", "x"), bogus.c_str()},
        {"largest sizes", thumbnail("2147483647 2147483647 255", "x"), bogus.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run("thumbnail-tocolor", {}, c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
}

TEST(ThumbnailTocolor, UnreadableInputExits255) {
    struct Case {
        const char* name;
        std::string input;
    };
    const std::vector<Case> cases = {
        {"empty input", ""},
        {"wrong magic", "P7 331\n#END_OF_COMMENTS\n1 1 255\nx"},
        {"portable map", pmtest::ppm(1, 1, 255, {1, 2, 3})},
        {"no end of comments", "P7 332\n#comment\n"},
        {"no size line", "P7 332\n#END_OF_COMMENTS\n"},
        {"two numbers", thumbnail("2 1", bytes({0, 0}))},
        {"junk size line", thumbnail("two 1 255", bytes({0, 0}))},
        {"width beyond int", thumbnail("4294967298 1 255", bytes({0, 0}))},
        {"pixel data one byte short", thumbnail("2 2 255", bytes({0xE0, 0x03, 0x1C}))},
        {"no pixel data", thumbnail("80 60 255", "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run("thumbnail-tocolor", {}, c.input);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err.rfind(kFailure, 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_EQ(r.err.find("Success"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// A picture that fits the size checks but is far larger than the input: the
// blocks grow only with the data that arrives, so the run fails on the
// missing data within 64 MiB of address space.
TEST(ThumbnailTocolor, HugeSizeOnTinyInputFailsInLittleMemory) {
    if (pmtest::sanitized) GTEST_SKIP() << "address space limit does not apply under the sanitizer";
    auto r = pmtest::run_limited(64, "thumbnail-tocolor", {}, thumbnail("20000 30000 255", "abc"));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, std::string(kFailure) + "No data available\n");
    EXPECT_EQ(r.out, "");
}

// Output that cannot be written is a failed conversion: on a full device, and
// with standard output closed (where no descriptor the program opens may take
// its place).
TEST(ThumbnailTocolor, OutputErrorExits255) {
    struct Case {
        const char* redirection;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {">/dev/full", "No space left on device"},
        {">&-", "Bad file descriptor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirection);
        pmtest::RunOptions o;
        o.input = thumbnail("2 1 255", bytes({0xE0, 0x03}));
        auto r = pmtest::run_argv(
            "/bin/sh",
            {"sh", "-c", std::string("exec \"$0\" ") + c.redirection, pmtest::tool_path("thumbnail-tocolor")},
            o);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, std::string(kFailure) + c.reason + "\n");
        EXPECT_EQ(r.out, "");
    }
}

// With standard input closed there is nothing to read: the read error, 255.
TEST(ThumbnailTocolor, ClosedInputExits255) {
    auto r =
        pmtest::run_argv("/bin/sh", {"sh", "-c", "exec \"$0\" <&-", pmtest::tool_path("thumbnail-tocolor")});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, std::string(kFailure) + "Bad file descriptor\n");
    EXPECT_EQ(r.out, "");
}

}  // namespace
