// Tests of manhelp, the build step that turns a manual page into the
// program's --help text: exact help bytes for a fixture page that uses every
// construct, the C++ source carrying the same bytes, and pages it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

namespace {

const std::string kFixtureDir = std::string(PM_SOURCE_DIR) + "/testdata";

// Runs the built program. run_argv takes the whole argument vector, so the program's own name goes
// in first and the arguments given here start at argv[1].
pmtest::Result manhelp(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"manhelp"};
    argv.insert(argv.end(), args.begin(), args.end());
    return pmtest::run_argv(MANHELP_PATH, argv);
}

// The string literals of a generated source, joined and unescaped.
std::string literal_text(const std::string& source) {
    std::string text;
    // True while the scan is between an opening and a closing quote. Characters outside are
    // dropped, so adjacent literals on separate lines join with nothing between them.
    bool in = false;
    for (std::size_t i = 0; i < source.size(); ++i) {
        char c = source[i];
        if (!in) {
            if (c == '"') in = true;
            continue;
        }
        if (c == '"') {
            in = false;
        } else if (c == '\\') {
            // Stepping onto the escaped character here keeps an escaped quote from being taken for
            // the end of the literal.
            char e = source[++i];
            if (e == 'n') {
                text += '\n';
            } else if (e >= '0' && e <= '7') {
                // An octal escape is read as exactly three digits: for \055, substr gives "055",
                // which is 45, a hyphen. Adding 2 to i leaves it on the last digit, and the loop's
                // own increment moves past it.
                text += static_cast<char>(std::stoi(source.substr(i, 3), nullptr, 8));
                i += 2;
            } else {
                // The character stands for itself, which is right for \" and \\. A letter escape
                // other than \n would come out as the bare letter.
                text += e;
            }
        } else {
            text += c;
        }
    }
    return text;
}

TEST(Manhelp, FixturePageGivesExactHelpText) {
    // With -text and "-" as the output, the plain help text arrives on standard output, where it
    // can be compared directly.
    auto r = manhelp({"-name", "fixture-tool", "-text", kFixtureDir + "/fixture.1", "-"});
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, pmtest::read_file(kFixtureDir + "/fixture.help"));
}

TEST(Manhelp, SourceDefinesToolHelpTextWithTheSameBytes) {
    pmtest::TempDir dir;
    auto r = manhelp({kFixtureDir + "/fixture.1", dir.file("fixture_help.cpp")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    std::string source = pmtest::read_file(dir.file("fixture_help.cpp"));
    EXPECT_NE(source.find("const char* tool_help_text() {"), std::string::npos) << source;
    // The slice runs from the first "return" to the next brace that ends a line, so the literals
    // of tool_suite_version() stay out of the comparison. This relies on the help function coming
    // first in the source.
    const std::size_t body = source.find("return");
    EXPECT_EQ(literal_text(source.substr(body, source.find("}\n", body) - body)),
              pmtest::read_file(kFixtureDir + "/fixture.help"));
    // Without -version the program brings no version of the suite's.
    EXPECT_NE(source.find("const char* tool_suite_version() {\n    return nullptr;\n}\n"), std::string::npos)
        << source;
    // Written whole and renamed into place: no temporary file is left.
    EXPECT_FALSE(std::filesystem::exists(dir.file("fixture_help.cpp.tmp")));
}

TEST(Manhelp, VersionGoesIntoTheSourceBesideTheHelpText) {
    pmtest::TempDir dir;
    auto r = manhelp({"-version", "2.3.4", kFixtureDir + "/fixture.1", dir.file("fixture_help.cpp")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string source = pmtest::read_file(dir.file("fixture_help.cpp"));
    // Matching at the end also pins the version function as the last thing in the source.
    EXPECT_TRUE(source.ends_with("const char* tool_suite_version() {\n    return \"2.3.4\";\n}\n")) << source;
}

TEST(Manhelp, RefusesPagesOutsideTheSubset) {
    const std::string head =
        ".TH T 1 2026-12-21 \"pmsuite 1.0.0\" \"pmsuite manual\"\n"
        ".SH NAME\nt \\- test a page\n.SH SYNOPSIS\n.B t\n.RI [ file ]\n";
    // A well-formed section, for the cases whose defect lies elsewhere in the page.
    const std::string options = ".SH OPTIONS\n.TP\n.I file\nThe input.\n";
    struct Case {
        const char* what;
        std::string page;
        std::string message;  // part of the one-line error
        // Passed as -name. It agrees with the name in head, so only a case that sets it tests the
        // mismatch.
        std::string name = "t";
    };
    const Case cases[] = {
        {"unknown escape in an entry", head + ".SH OPTIONS\n.TP\n.I file\nThe \\*(Tm input.\n",
         "line 10: escape \\* is outside the subset"},
        {"unknown glyph", head + ".SH OPTIONS\n.TP\n.I file\nThe \\(zz input.\n",
         "line 10: glyph \\(zz is not known"},
        {"unknown font", head + ".SH OPTIONS\n.TP\n.I file\nThe \\f(CW input.\n",
         "line 10: font \\f( is outside"},
        {"macro definition", head + ".SH OPTIONS\n.de XX\n..\n", "line 8: request .de is outside the subset"},
        {"no NAME", ".TH T 1\n.SH SYNOPSIS\n.B t\n" + options, "no NAME section"},
        {"NAME without a dash", ".TH T 1\n.SH NAME\nt test\n.SH SYNOPSIS\n.B t\n" + options, "NAME is not"},
        {"no OPTIONS", head, "no OPTIONS section"},
        {"entry without text", head + ".SH OPTIONS\n.TP\n.I file\n.TP\n.B \\-\\-help\nHelp.\n",
         "entry \"file\" has no text"},
        {"form not starting with the name", ".TH T 1\n.SH NAME\nt \\- x\n.SH SYNOPSIS\n.B u\n" + options,
         "does not start with t"},
        {"another program's page", head + options, "NAME documents t, not other", "other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case, so the check for a missing output file cannot be affected
        // by an earlier case.
        pmtest::TempDir dir;
        std::string page = dir.write("t.1", c.page);
        auto r = manhelp({"-name", c.name, page, dir.file("t_help.cpp")});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("manhelp: " + page + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Exactly one newline means one message: the first refusal is not followed by further
        // errors.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("t_help.cpp")));
    }
}

TEST(Manhelp, UnreadablePageAndUnwritableOutputFail) {
    pmtest::TempDir dir;
    auto r = manhelp({dir.file("missing.1"), dir.file("out.cpp")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("manhelp: cannot open " + dir.file("missing.1")), std::string::npos) << r.err;

    // The page is the good fixture, so the failure can only come from the output, whose directory
    // does not exist.
    r = manhelp({kFixtureDir + "/fixture.1", dir.file("no-such-dir/out.cpp")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("manhelp: cannot write"), std::string::npos) << r.err;

    // A page without an output operand is a usage error.
    r = manhelp({kFixtureDir + "/fixture.1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("usage: manhelp"), std::string::npos) << r.err;
}

}  // namespace
