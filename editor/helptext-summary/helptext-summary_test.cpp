// Tests for helptext-summary: the built program, documentation-string files on
// standard input, the exact Texinfo text on standard output, and makeinfo as a peer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

// Runs the built program as a child process and compares its whole standard output with text put
// together here from the preamble, item() and kEnd. Successful runs go through summarize(), which
// also requires status 0 and a silent standard error. Failing runs go through the shell, which
// redirects a stream, and are judged by status and exact message. The last test feeds the output
// to makeinfo and looks for the original names and text in the result. The preamble is a second
// copy of the program's own, so a change to one has to be made byte for byte in the other.
const std::string kPreamble =
    "\\input texinfo  @c -*-texinfo-*-\n"
    "@setfilename ../info/summary\n"
    "@settitle Command Summary for Vorn Quelt\n"
    "@finalout\n"
    "@unnumbered Command Summary for Vorn Quelt\n"
    "@table @asis\n"
    "\n"
    "@iftex\n"
    "@global@let@ITEM@item\n"
    "@def@item{@filbreak@vskip5pt@ITEM}\n"
    "@font@tensy cmsy10 scaled @magstephalf\n"
    "@font@teni cmmi10 scaled @magstephalf\n"
    "@def\\{{@tensy@char110}}\n"
    "@def|{{@tensy@char106}}\n"
    "@def@{{{@tensy@char102}}\n"
    "@def@}{{@tensy@char103}}\n"
    "@def<{{@teni@char62}}\n"
    "@def>{{@teni@char60}}\n"
    "@chardef@@64\n"
    "@catcode43=12\n"
    "@tableindent-0.2in\n"
    "@end iftex\n";

const std::string kEnd = "@end table\n@bye\n";
// Kept apart from the text that follows it: in a single literal "\x1fFone" the F would be read as
// another digit of the hex escape.
const std::string US = "\x1f";

// One item as the program writes it; `lines` are already escaped.
std::string item(const std::string& kind, const std::string& name, const std::vector<std::string>& lines) {
    // The name goes in as given, so callers pass it already escaped, just like the lines.
    std::string s = "\n@item " + kind + " @code{" + name + "}\n@display\n";
    // An empty string in the list gives a blank line, while an empty list leaves nothing between
    // "@display" and "@end display".
    for (const auto& l : lines) s += l + "\n";
    return s + "@end display\n";
}

std::string summarize(const std::string& input, const std::vector<std::string>& args = {}) {
    auto r = pmtest::run("helptext-summary", args, input);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // The caller's comparison still runs after a failure here.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
}

TEST(HelptextSummary, EmptyInputGivesPreambleAndEmptyTable) {
    EXPECT_EQ(summarize(""), kPreamble + kEnd);
    // The parser drops bytes until the first separator, so "F x" is not taken for an entry
    // although it starts with a kind letter.
    EXPECT_EQ(summarize("no separator at all\nF x\n"), kPreamble + kEnd);
}

TEST(HelptextSummary, EntriesAreSortedAndEscaped) {
    // The entries are given in the reverse of their sorted order. The first two end in a newline
    // before the next separator, which yields the empty last line expected below; the third ends
    // at end of input without one.
    std::string in = "header text skipped\n" + US +
                     "Fforward-char\nMove point right N characters (left if N is negative).\n"
                     "Uses @ and {braces}.\n" +
                     US + "Vfill-column\nColumn beyond which line-wrapping happens.\n" + US +
                     "Fbackward-char\nMove point left N characters.";
    std::string want =
        kPreamble + item("Function", "backward-char", {"Move point left N characters."}) +
        item("Variable", "fill-column", {"Column beyond which line-wrapping happens.", ""}) +
        item("Function", "forward-char",
             {"Move point right N characters (left if N is negative).", "Uses @@ and @{braces@}.", ""}) +
        kEnd;
    EXPECT_EQ(summarize(in), want);
}

TEST(HelptextSummary, ArgumentsAreIgnored) {
    std::string in = US + "Fa\ndoc";
    // Here "--help" follows another argument; given in that place it does not replace the summary.
    EXPECT_EQ(summarize(in, {"-x", "--help", "file"}), summarize(in));
}

// Reading rules at the edges of entries, names and lines.
TEST(HelptextSummary, EntryBoundaries) {
    struct Case {
        const char* what;
        // The byte after a separator is taken as the kind without being checked. In US US "name"
        // the second US is therefore the kind, and "name" is still the name.
        std::string input;
        // Listed in output order, not input order: the entry made by a trailing separator has an
        // empty name and so sorts before "one".
        std::string items;
    } cases[] = {
        {"separator right after a name", US + "Fone" + US + "Ftwo\nx",
         item("Function", "one", {}) + item("Function", "two", {"x"})},
        {"newline before separator gives an empty last line", US + "Fone\ndoc\n" + US + "Vtwo",
         item("Function", "one", {"doc", ""}) + item("Variable", "two", {})},
        {"newline at the end gives an empty last line", US + "Fone\n", item("Function", "one", {""})},
        {"empty lines inside are kept", US + "Fone\n\na\n\nb", item("Function", "one", {"", "a", "", "b"})},
        {"any kind other than F is a variable", US + "fone" + US + "Xtwo",
         item("Variable", "one", {}) + item("Variable", "two", {})},
        {"separator as the kind byte", US + US + "name", item("Variable", "name", {})},
        {"trailing separator gives an entry with an empty name", US + "Fone" + US,
         item("Variable", "", {}) + item("Function", "one", {})},
        {"name is escaped as the lines are", US + "Fa@b{c}\n@{}", item("Function", "a@@b@{c@}", {"@@@{@}"})},
        {"name of special characters only", US + "V}{@", item("Variable", "@}@{@@", {})},
    };
    for (const auto& c : cases) EXPECT_EQ(summarize(c.input), kPreamble + c.items + kEnd) << c.what;
}

TEST(HelptextSummary, OrderIsBytewiseThenFunctionBeforeVariable) {
    // "Vsame" comes before "Fsame" in the input, so a stable sort by name alone would leave them
    // the wrong way round; the kind has to break the tie.
    std::string in = US + "Vsame\nv" + US + "Fsame\nf" + US + "Fzeta" + US + "F\xe9t\xe9" + US + "FZeta" +
                     US + "Fab" + US + "Fa";
    // Upper case sorts before lower case ('Z' is 0x5A, 'a' is 0x61), a prefix before the longer
    // name, and 0xE9 after 'z' because std::string compares bytes as unsigned.
    std::string want = kPreamble + item("Function", "Zeta", {}) + item("Function", "a", {}) +
                       item("Function", "ab", {}) + item("Function", "same", {"f"}) +
                       item("Variable", "same", {"v"}) + item("Function", "zeta", {}) +
                       item("Function", "\xe9t\xe9", {}) + kEnd;
    EXPECT_EQ(summarize(in), want);
}

TEST(HelptextSummary, LongNamesAndLinesAreKeptWhole) {
    std::string name(2000, 'n');
    std::string line(5000, 'l');
    // The brace at the very end shows that the tail of the line arrives and is still escaped.
    line += "{";
    EXPECT_EQ(summarize(US + "F" + name + "\n" + line),
              kPreamble + item("Function", name, {std::string(5000, 'l') + "@{"}) + kEnd);
}

// The table is closed and reopened after positions 100, 200, ... unless that
// entry is the last one.
TEST(HelptextSummary, TableIsSplitEveryHundredEntries) {
    const std::string brk = "\n@end table\n@table @asis\n";
    // Positions count from 0. With 101 entries the last is at position 100, so there is no break;
    // with 102 one break follows the 101st item. 201 and 202 do the same around position 200.
    for (int n : {100, 101, 102, 201, 202}) {
        std::string in, want = kPreamble;
        for (int i = 0; i < n; ++i) {
            char name[16];
            // Zero padding makes bytewise order equal numeric order, so the expected text can be
            // built in loop order. Unpadded, "f10" would sort before "f2".
            std::snprintf(name, sizeof name, "f%04d", i);
            in += US + "F" + name;
            want += item("Function", name, {});
            if (i > 0 && i % 100 == 0 && i + 1 < n) want += brk;
        }
        want += kEnd;
        std::string got = summarize(in);
        EXPECT_EQ(got, want) << n << " entries";
        // The loop above uses the same condition as the program, so the breaks are also counted
        // and checked against fixed numbers.
        size_t breaks = 0;
        for (size_t p = 0; (p = got.find(brk, p)) != std::string::npos; p += brk.size()) ++breaks;
        EXPECT_EQ(breaks, n > 201 ? 2u : n > 101 ? 1u : 0u) << n << " entries";
    }
}

TEST(HelptextSummary, UnreadableInputIsReported) {
    // The shell can open a directory for reading, so the failure comes at the program's first
    // read. The path after the script becomes $0, and exec makes the status the program's own.
    auto r =
        pmtest::run_argv("/bin/sh", {"sh", "-c", "exec \"$0\" < /", pmtest::tool_path("helptext-summary")});
    EXPECT_EQ(r.status, 1);
    // The summary is built after all input has been read, so a read error leaves no partial
    // output.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "helptext-summary: read error on standard input: Is a directory\n");
}

// Runs the program through the shell with its standard streams redirected
// as `redirections` says (for example ">/dev/full" or ">&-").
pmtest::Result run_redirected(const std::string& redirections, const std::string& input = "") {
    pmtest::RunOptions opts;
    opts.input = input;
    // The redirections are pasted into the script for the shell to parse, while the tool's path
    // travels as $0 and needs no escaping inside it.
    return pmtest::run_argv(
        "/bin/sh", {"sh", "-c", "exec \"$0\" " + redirections, pmtest::tool_path("helptext-summary")}, opts);
}

// The summary is written at the end in one piece; a standard output that
// does not take it all is one message and status 1.
TEST(HelptextSummary, LostOutputIsAFailure) {
    struct Case {
        const char* redirections;
        std::string err;
    } cases[] = {
        {">/dev/full", "helptext-summary: write error on standard output: No space left on device\n"},
        {">&-", "helptext-summary: write error on standard output: Bad file descriptor\n"},
    };
    // Empty input matters too: the preamble and table end are still written, so losing them must
    // also fail.
    for (const std::string& input : {std::string(), US + "Fname\ndoc\n"}) {
        for (const auto& c : cases) {
            auto r = run_redirected(c.redirections, input);
            EXPECT_EQ(r.status, 1) << c.redirections;
            EXPECT_EQ(r.err, c.err) << c.redirections;
            EXPECT_EQ(r.out, "") << c.redirections;
        }
    }
    // Closed standard input reads as an error, not as an empty file.
    auto r = run_redirected("<&-");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "helptext-summary: read error on standard input: Bad file descriptor\n");
}

TEST(HelptextSummary, OutputIsAcceptedByMakeinfo) {
    std::string in = "Documentation strings of Vorn Quelt\n";
    const char* words[] = {"buffer", "window", "region", "mark", "point", "kill", "yank", "search"};
    // With the two names added below there are 232 entries, so makeinfo also sees the table closed
    // and reopened after positions 100 and 200.
    for (int i = 0; i < 230; ++i) {
        // The number at the end keeps names distinct although the word pairs repeat after 64
        // entries.
        std::string name = std::string(words[i % 8]) + "-" + words[(i / 8) % 8] + "-" + std::to_string(i);
        in += US + (i % 3 ? "F" : "V") + name + "\n" + "Operate on the " + words[i % 8] + " {see also " +
              words[(i + 1) % 8] + "} at user@host.\n" + "\n  (" + name + " ARG) => t\n";
    }
    // Names with Texinfo's special characters, which must come out escaped.
    in += US + "Fmail@host-{x}\nSend it." + US + "V}{@\nBraces only.";
    auto r = pmtest::run("helptext-summary", {}, in);
    // Stops here on failure, since running makeinfo on a broken summary would only hide the cause.
    ASSERT_EQ(r.status, 0) << r.err;
    pmtest::TempDir dir;
    std::string texi = dir.write("summary.texi", r.out);
    pmtest::RunOptions opts;
    // The relative name after "-o" is resolved here, and "-o" takes precedence over the preamble's
    // @setfilename, so the result lands in the temporary directory.
    opts.cwd = dir.path().string();
    auto mi =
        pmtest::run_argv("/usr/bin/makeinfo", {"makeinfo", "--plaintext", "-o", "summary.txt", texi}, opts);
    ASSERT_EQ(mi.status, 0) << mi.err;
    std::string text = pmtest::read_file(dir.file("summary.txt"));
    EXPECT_NE(text.find("Command Summary for Vorn Quelt"), std::string::npos);
    // Comes from entry 0, "buffer", whose next word is "window". Finding it without the added "@"
    // signs shows that makeinfo undid the escaping.
    EXPECT_NE(text.find("{see also window} at user@host."), std::string::npos);
    EXPECT_NE(text.find("buffer-buffer-0"), std::string::npos);
    // The quotes are how makeinfo renders @code in plain text.
    EXPECT_NE(text.find("Function 'mail@host-{x}'"), std::string::npos) << text.substr(0, 2000);
    EXPECT_NE(text.find("Variable '}{@'"), std::string::npos);
}

}  // namespace
