// The suite as a user meets it after `make install` or `dpkg -i`: every
// manual page renders without a warning under groff and mandoc, every
// program answers --help with each option its usage message names, the
// README's program table is the pages' NAME lines, an install into a fresh
// prefix is exactly the suite and uninstalling leaves nothing behind, the
// installed library builds a program through pkg-config, and the Debian
// package holds the suite, declares its libraries, installs and removes
// cleanly in a scratch root and gives lintian nothing to say.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "install_config.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

pmtest::Result sh(const std::string& command, pmtest::RunOptions opts = {}) {
    // A timeout of 60 seconds is read as "not set by the caller" and raised to 300, because
    // installs, compiles and packaging runs go through this shell. Any other value is kept, so a
    // caller that wants a short limit must pick a number other than 60.
    if (opts.timeout_seconds == 60) opts.timeout_seconds = 300;
    return pmtest::run_argv("/bin/sh", {"sh", "-c", command}, opts);
}

std::string quote(const std::string& s) {
    // Wraps the text in single quotes for sh. A quote inside closes the string, adds an escaped
    // quote and opens it again, so it's becomes 'it'\''s'. An empty string becomes '' and still
    // counts as one argument.
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A newline at the end of the text adds no empty last line, and a last line without a newline
    // is still returned.
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::vector<std::string> list(const char* const* begin, const char* const* end) {
    std::vector<std::string> out;
    for (auto p = begin; p != end; ++p)
        if (*p) out.emplace_back(*p);
    return out;
}
const std::vector<std::string> tools = list(std::begin(pmconfig::tools), std::end(pmconfig::tools));
const std::vector<std::string> aliases = list(std::begin(pmconfig::aliases), std::end(pmconfig::aliases));
const std::vector<std::string> installed_pages =
    list(std::begin(pmconfig::installed_pages), std::end(pmconfig::installed_pages));
const std::vector<std::string> tree_pages =
    list(std::begin(pmconfig::tree_pages), std::end(pmconfig::tree_pages));

// "1" for skyexport.1
std::string section_of(const std::string& page) {
    // The page name must have an extension: substr(1) drops its dot and throws on an empty string.
    return fs::path(page).extension().string().substr(1);
}

// The target of a pure alias page (".so man1/x.1"), or "".
std::string alias_target(const std::string& page) {
    std::string text = pmtest::read_file(page);
    // The 4 is the length of ".so ". Without a newline the count wraps to a huge number, and
    // substr then stops at the end of the text.
    if (text.starts_with(".so ")) return text.substr(4, text.find('\n') - 4);
    return "";
}

// The NAME line of a page as "name - purpose", escapes of the names decoded.
std::pair<std::string, std::string> name_line(const std::string& page) {
    auto lines = lines_of(pmtest::read_file(page));
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] != ".SH NAME") continue;
        // The line may go on over the next lines, up to the next request.
        std::string l = lines[i + 1];
        for (size_t k = i + 2; k < lines.size() && !lines[k].starts_with("."); ++k) l += " " + lines[k];
        std::string plain;
        for (size_t k = 0; k < l.size(); ++k) {
            if (l[k] == '\\' && k + 1 < l.size() && (l[k + 1] == '-' || l[k + 1] == '&')) {
                if (l[k + 1] == '-') plain += '-';
                ++k;
            } else {
                plain += l[k];
            }
        }
        auto dash = plain.find(" - ");
        if (dash == std::string::npos) return {plain, ""};
        // The program's name is the first of the names the line gives.
        return {plain.substr(0, std::min(dash, plain.find(", "))), plain.substr(dash + 3)};
    }
    return {"", ""};
}

// Serialises the tests that install from this build: each install rewrites
// the build's install records.
class InstallLock {
public:
    InstallLock() {
        // The lock is a file in the build directory, so it also holds back tests running in other
        // processes. O_CLOEXEC keeps the descriptor out of the programs started meanwhile; a child
        // that outlived the test would otherwise go on holding the lock.
        fd_ = ::open((std::string(pmconfig::build_dir) + "/CMakeFiles/pm-install-test.lock").c_str(),
                     O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~InstallLock() {
        // Closing the descriptor gives up the flock. The tests declare the lock before their
        // TempDir, so the directory is removed first and the lock is released last.
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;

private:
    int fd_ = -1;
};

// CMake names the manifest after the installed component, so this name must match the --component
// argument in install_into. The next install overwrites it, which is why a test must hold
// InstallLock from its install until its uninstall.
const std::string manifest = std::string(pmconfig::build_dir) + "/install_manifest_Unspecified.txt";

// Installs the build into `prefix` (the records in install_*_Unspecified.txt).
void install_into(const std::string& prefix) {
    auto r = sh(quote(pmconfig::cmake) + " --install " + quote(pmconfig::build_dir) +
                " --component Unspecified --prefix " + quote(prefix));
    // A fatal assertion leaves this function but not the test that called it. Callers therefore
    // check HasFatalFailure() before they use the prefix.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

void uninstall() {
    // Takes no prefix: the script is given the manifest, which describes the latest install.
    auto r = sh(quote(pmconfig::cmake) + " -DMANIFEST=" + quote(manifest) + " -P " +
                quote(std::string(pmconfig::source_dir) + "/cmake/Uninstall.cmake"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// Compiles `source` in `dir` into the program of its name without the
// suffix, on the library installed under `prefix`, with nothing but the
// flags pkg-config gives for it.
void build_on_installed_library(const fs::path& dir, const fs::path& prefix, const std::string& source) {
    pmtest::RunOptions opts;
    opts.cwd = dir.string();
    opts.env = {{"PKG_CONFIG_PATH", (prefix / pmconfig::libdir / "pkgconfig").string()}};
    auto r = sh(quote(pmconfig::cxx) + " -std=c++20 " + pmconfig::cxx_flags + " " + quote(source) + " -o " +
                    quote(fs::path(source).stem().string()) + " $(pkg-config --cflags --libs pmsuite)",
                opts);
    ASSERT_EQ(r.status, 0) << source << ":\n" << r.out << r.err;
}

// Every file and link under root, relative, sorted.
std::set<std::string> files_under(const fs::path& root) {
    std::set<std::string> out;
    // A root that is not there counts as empty, so callers can ask about a directory that an
    // uninstall may have removed.
    if (!fs::exists(root)) return out;
    // The iterator does not descend into linked directories. is_directory() follows links, so the
    // is_symlink() test is needed to list a link to a directory as an entry. Real directories are
    // left out, even empty ones.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        if (!it->is_directory() || it->is_symlink()) out.insert(it->path().lexically_relative(root).string());
    return out;
}

// What the suite installs, relative to the prefix (libdir as configured).
std::set<std::string> expected_install(const std::string& libdir) {
    std::set<std::string> want;
    for (const auto& t : tools) want.insert("bin/" + t);
    for (const auto& a : aliases) {
        want.insert("bin/" + a);
        want.insert("share/man/man1/" + a + ".1");
    }
    for (const auto& p : installed_pages)
        want.insert("share/man/man" + section_of(p) + "/" + fs::path(p).filename().string());
    for (const char* h : {"pm.h", "pbm.h", "pgm.h", "ppm.h", "pnm.h", "colorname.h", "pmversion.h"})
        want.insert(std::string("include/pmsuite/") + h);
    want.insert(libdir + "/libpmsuite.a");
    want.insert(libdir + "/pkgconfig/pmsuite.pc");
    want.insert("share/boardsheet/prologue.ps");
    return want;
}

std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// What the Debian package holds under /usr: the install with the library
// under the multiarch directory and the pages compressed, the copyright,
// the changelog and lintian's overrides.
std::set<std::string> expected_package() {
    const std::string multiarch = first_line(sh("dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null").out);
    std::set<std::string> want;
    for (const auto& f : expected_install("lib/" + multiarch))
        want.insert(f.starts_with("share/man/") ? f + ".gz" : f);
    for (const char* f : {"share/doc/pmsuite/copyright", "share/doc/pmsuite/changelog.Debian.gz",
                          "share/lintian/overrides/pmsuite"})
        want.insert(f);
    return want;
}

// ---- manual pages ------------------------------------------------------------

class ManPage : public testing::TestWithParam<std::string> {};

TEST_P(ManPage, RendersWithoutWarningUnderGroffAndMandoc) {
    const std::string page = GetParam();
    pmtest::TempDir dir;
    std::string file = page;
    std::string target = alias_target(page);
    if (!target.empty()) {
        // An alias page is read where its target sits, as man does.
        std::string real;
        // Only the file names are compared, because the directory in the .so line is that of the
        // installed manual and need not be the page's place in the source tree.
        for (const auto& p : tree_pages)
            if (fs::path(p).filename() == fs::path(target).filename()) real = p;
        ASSERT_FALSE(real.empty()) << page << " names " << target << ", which no page in the tree is";
        // The target is copied to the relative path that the .so line gives and the alias page to
        // the top of the scratch directory. Both renderers run there, so "man1/x.1" resolves.
        fs::create_directories(dir.path() / fs::path(target).parent_path());
        fs::copy_file(real, dir.path() / target);
        file = dir.file(fs::path(page).filename().string());
        fs::copy_file(page, file);
    }
    pmtest::RunOptions opts;
    opts.cwd = dir.path().string();
    // Here -ww turns on all warnings, -z drops the formatted page and -t runs the table
    // preprocessor. The output must be empty as well as the status 0, since groff can warn and
    // still succeed.
    auto g = sh("groff -man -ww -z -t " + quote(file), opts);
    EXPECT_EQ(g.status, 0) << g.err;
    EXPECT_EQ(g.err + g.out, "") << "groff on " << page;
    auto m = sh("mandoc -Tlint -W warning " + quote(file), opts);
    EXPECT_EQ(m.status, 0) << m.out << m.err;
    // Both streams are joined, so a message is caught whichever one it is written to.
    EXPECT_EQ(m.err + m.out, "") << "mandoc on " << page;

    // The source's own rules: lines of at most 80 characters, no text line
    // taken for a control line.
    auto lines = lines_of(pmtest::read_file(page));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 80u) << page << ":" << i + 1 << ": " << lines[i];
        // In roff a leading apostrophe starts a control line just as a dot does, so such a text
        // line would vanish from the page.
        EXPECT_FALSE(lines[i].starts_with("'")) << page << ":" << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Tree, ManPage, testing::ValuesIn(tree_pages), [](const auto& info) {
    // Test names may hold only letters, digits and underscores, so skyexport.1 becomes
    // skyexport_1. Keeping the section in the name tells pages with the same stem apart.
    std::string n = fs::path(info.param).filename().string();
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

TEST(ManPages, EveryPageInTheTreeIsInstalledAndEveryProgramHasOne) {
    std::set<std::string> tree(tree_pages.begin(), tree_pages.end());
    std::set<std::string> installed(installed_pages.begin(), installed_pages.end());
    // Whole paths are compared here, so both lists must spell a page's path the same way; the
    // program check below goes by file name alone.
    for (const auto& p : tree) EXPECT_TRUE(installed.count(p)) << p << " is not installed (add_man_page)";
    for (const auto& t : tools) {
        bool found = false;
        for (const auto& p : installed)
            if (fs::path(p).filename() == t + ".1") found = true;
        EXPECT_TRUE(found) << t << " has no page " << t << ".1";
    }
}

// whatis knows every name the suite installs: the names lexgrog (man-db's
// reader of NAME lines, what mandb indexes) finds in the pages.
TEST(ManPages, WhatisFindsEveryInstalledName) {
    PM_REQUIRE_PEER(sh("command -v lexgrog").status == 0, "lexgrog (man-db) is not installed");
    std::set<std::string> known;
    for (const auto& p : tree_pages) {
        if (section_of(p) != "1") continue;
        auto r = sh("lexgrog " + quote(p));
        EXPECT_EQ(r.status, 0) << p << ": " << r.out << r.err;
        // One line a name: PAGE: "name - purpose"
        for (const auto& line : lines_of(r.out)) {
            auto open = line.find(": \"");
            auto dash = line.find(" - ", open);
            if (open != std::string::npos && dash != std::string::npos)
                known.insert(line.substr(open + 3, dash - open - 3));
        }
    }
    for (const auto& t : tools) EXPECT_TRUE(known.count(t)) << t;
    for (const auto& a : aliases) EXPECT_TRUE(known.count(a)) << a << " is in no page's NAME line";
}

// ---- --help ------------------------------------------------------------------

// Option words of a usage text: "-x" words, brackets and bars taken away.
std::vector<std::string> option_words(const std::string& usage) {
    std::string spaced;
    // Brackets, bars, parentheses and commas become spaces so that the words split apart:
    // "[-n|--no-wait] file" gives -n and --no-wait. A lone "-" or "--" is dropped below, as is a
    // word that does not start with a hyphen.
    for (char c : usage) spaced += std::string("[]{}|(),").find(c) == std::string::npos ? c : ' ';
    std::vector<std::string> out;
    std::istringstream in(spaced);
    std::string w;
    while (in >> w) {
        while (!w.empty() && (w.back() == '.' || w.back() == ':')) w.pop_back();
        if (w.size() >= 2 && w[0] == '-' && w != "--") out.push_back(w);
    }
    return out;
}

// The program's usage message, drawn out by a bad option or else by too many
// arguments ("" when neither gives one).
std::string usage_message(const std::string& name, const pmtest::RunOptions& opts) {
    std::string usage;
    // The second argument list is tried only if the first drew no usage line. Nine plain names are
    // meant to be more than a program accepts.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-badoption-x"}, {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9"}}) {
        auto u = pmtest::run(name, args, opts);
        for (const auto& line : lines_of(u.err + "\n" + u.out)) {
            std::string lower = line;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // The search ignores case, and the lowered copy has the same length, so the position
            // also fits the original line. The 6 skips "usage:". Only the rest of that same line
            // is taken, so options on continuation lines are not collected.
            auto at = lower.find("usage:");
            if (at != std::string::npos) usage += line.substr(at + 6) + "\n";
        }
        if (!usage.empty()) break;
    }
    return usage;
}

// Programs that keep the --help text and --version line they always printed.
const std::set<std::string> own_help = {"imageset-extract"};
const std::map<std::string, std::string> own_version = {
    {"imageset-extract", "imageset-extract (Vindrel) 0.1\n"}};

// What `--version` alone prints for a name the suite installs.
std::string version_line(const std::string& name) {
    auto own = own_version.find(name);
    return own != own_version.end() ? own->second : name + " (pmsuite) " + pmconfig::version + "\n";
}

class Help : public testing::TestWithParam<std::string> {};

TEST_P(Help, PrintsUsagePurposeAndEveryOptionOnStandardOutputAndVersionToo) {
    const std::string name = GetParam();
    pmtest::TempDir dir;
    pmtest::RunOptions opts;
    opts.cwd = dir.path().string();
    opts.timeout_seconds = 20;
    // Nothing real is reached: no X display, a simulated VGA card that does
    // not exist, a home of its own.
    opts.unset_env = {"DISPLAY"};
    opts.env = {{"HOME", dir.path().string()}, {"VGA_SIM_STATE", dir.file("no-card")}};

    // --version alone: the name and the suite's version, whatever the
    // program's own arguments would make of the word.
    auto r = pmtest::run(name, {"--version"}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, version_line(name));

    r = pmtest::run(name, {"--help"}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (own_help.count(name)) {
        // Keeps the help it always had; it still names what its usage shows.
        for (const auto& o : option_words(usage_message(name, opts)))
            EXPECT_NE(r.out.find(o), std::string::npos) << "usage names " << o << ", help does not:\n"
                                                        << r.out;
        return;
    }
    ASSERT_TRUE(r.out.starts_with("Usage: " + name)) << r.out;
    EXPECT_TRUE(r.out.ends_with("\nSee " + name + "(1).\n")) << r.out;
    for (const auto& line : lines_of(r.out)) EXPECT_LE(line.size(), 79u) << line;

    // The entries: everything after the first blank line.
    const std::string entries = r.out.substr(r.out.find("\n\n") + 2);
    // Option words of the entries' tags ("  -n, --no-wait   text").
    std::set<std::string> tags;
    for (const auto& line : lines_of(entries)) {
        if (line.size() < 3 || line[0] != ' ' || line[1] != ' ' || line[2] == ' ') continue;
        std::string tag = line.substr(2, line.find("  ", 2) - 2);
        for (const auto& w : option_words(tag)) tags.insert(w);
    }
    auto documented = [&](const std::string& option) { return tags.count(option) > 0; };
    std::string help_usage;
    for (const auto& line : lines_of(r.out)) {
        if (line.empty()) break;
        help_usage += line + "\n";
    }
    for (const auto& o : option_words(help_usage))
        EXPECT_TRUE(documented(o)) << o << " has no entry in\n" << r.out;
    EXPECT_TRUE(documented("--help")) << r.out;
    // And the other way: the synopsis shows every option with an entry but
    // the ones every program has ("-1|2|3" shows -2 and -3 too).
    std::set<std::string> shown;
    {
        std::string spaced;
        for (char c : help_usage) spaced += std::string("[]{}|(),").find(c) == std::string::npos ? c : ' ';
        std::istringstream in(spaced);
        for (std::string w; in >> w;) shown.insert(w.substr(w.find_first_not_of('-')));
    }
    for (const auto& t : tags) {
        if (t == "--help" || t == "--version" || t == "-quiet" || t == "-version") continue;
        EXPECT_TRUE(shown.count(t.substr(t.find_first_not_of('-')))) << t << " is not in the synopsis:\n"
                                                                     << r.out;
    }

    // The program's own usage message names no option the help leaves out.
    const std::string usage = usage_message(name, opts);
    RecordProperty("usage_message", usage);
    for (const auto& o : option_words(usage))
        EXPECT_NE(entries.find(o), std::string::npos) << "usage names " << o << ", help does not:\n" << r.out;
}

INSTANTIATE_TEST_SUITE_P(Programs, Help, testing::ValuesIn(tools), [](const auto& info) {
    std::string n = info.param;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

// ---- README and overview page ------------------------------------------------

TEST(Readme, ProgramTableIsThePagesNameLines) {
    std::map<std::string, std::string> table;
    bool in_table = false;
    for (const auto& line : lines_of(pmtest::read_file(std::string(pmconfig::source_dir) + "/README.md"))) {
        if (line == "| program | what it does |") {
            in_table = true;
            continue;
        }
        // The separator row must be skipped before the next test, which would take it for the end
        // of the table.
        if (!in_table || line.starts_with("|---")) continue;
        if (!line.starts_with("| ")) break;
        auto bar = line.find(" | ", 2);
        ASSERT_NE(bar, std::string::npos) << line;
        // The value runs from behind the middle bar to before the closing " |". For "| skyexport |
        // does it |" the length is 23 and bar is 11, so 23 - 11 - 5 = 7 characters remain: "does
        // it".
        table[line.substr(2, bar - 2)] = line.substr(bar + 3, line.size() - bar - 5);
    }
    std::string expected;
    for (const auto& t : tools) {
        std::string page;
        for (const auto& p : installed_pages)
            if (fs::path(p).filename() == t + ".1") page = p;
        if (page.empty()) continue;  // reported by ManPages
        auto [name, purpose] = name_line(page);
        EXPECT_EQ(name, t) << page;
        // Builds the rows as the README should have them, in the order of the tools list. They are
        // printed on failure and can be pasted in.
        expected += "| " + t + " | " + purpose + " |\n";
        EXPECT_EQ(table.count(t), 1u) << t << " is missing from the README table";
        // Without this guard, operator[] would add an empty row for a missing program.
        if (table.count(t)) {
            EXPECT_EQ(table[t], purpose) << t;
        }
    }
    // The other direction: a row left behind by a removed or renamed program fails too.
    for (const auto& [name, purpose] : table)
        EXPECT_NE(std::find(tools.begin(), tools.end(), name), tools.end()) << name << " is no program";
    if (HasFailure()) std::cerr << "The table from the pages:\n" << expected;
}

TEST(OverviewPage, ListsEveryProgramAndFormatPage) {
    std::string page = pmtest::read_file(std::string(pmconfig::source_dir) + "/doc/pmsuite.7");
    auto escaped = [](std::string s) {
        std::string out;
        // The page writes hyphens as \-, so a name like a-b must be searched for as a\-b.
        for (char c : s) out += c == '-' ? std::string("\\-") : std::string(1, c);
        return out;
    };
    for (const auto& t : tools) EXPECT_NE(page.find(".BR " + escaped(t) + " (1)"), std::string::npos) << t;
    for (const auto& a : aliases) EXPECT_NE(page.find(".BR " + escaped(a) + " (1)"), std::string::npos) << a;
    for (const auto& p : installed_pages) {
        auto n = fs::path(p);
        if (n.extension() != ".5") continue;
        EXPECT_NE(page.find(".BR " + escaped(n.stem().string()) + " (5)"), std::string::npos) << p;
    }
}

// ---- install, uninstall, pkg-config -------------------------------------------

TEST(Install, FreshPrefixHoldsExactlyTheSuiteAndUninstallLeavesNothing) {
    InstallLock lock;
    pmtest::TempDir dir;
    const fs::path prefix = dir.path() / "usr";
    install_into(prefix.string());
    if (HasFatalFailure()) return;

    EXPECT_EQ(files_under(prefix), expected_install(pmconfig::libdir));
    for (const auto& t : tools) EXPECT_EQ(::access((prefix / "bin" / t).c_str(), X_OK), 0) << t;
    for (const auto& a : aliases) {
        EXPECT_TRUE(fs::is_symlink(prefix / "bin" / a)) << a;
        auto r = pmtest::run_argv((prefix / "bin" / a).string(), {a, "--help"});
        EXPECT_EQ(r.status, 0) << a;
        // An installed name answers --version with itself.
        r = pmtest::run_argv((prefix / "bin" / a).string(), {a, "--version"});
        EXPECT_EQ(r.status, 0) << a;
        EXPECT_EQ(r.out, version_line(a));
    }
    // The manifest lists the link too.
    std::string listed = pmtest::read_file(manifest);
    for (const auto& a : aliases)
        EXPECT_NE(listed.find((prefix / "bin" / a).string() + "\n"), std::string::npos);

    // An alias's page is a link to the program's page.
    for (const auto& a : aliases) {
        fs::path page = prefix / "share/man/man1" / (a + ".1");
        EXPECT_TRUE(fs::is_symlink(page)) << page;
        EXPECT_TRUE(fs::is_regular_file(page)) << page << " does not lead to a page";
    }

    uninstall();
    EXPECT_FALSE(fs::exists(prefix)) << "left behind: " << testing::PrintToString(files_under(prefix));
}

TEST(Install, UninstallKeepsWhatWasThereBefore) {
    InstallLock lock;
    pmtest::TempDir dir;
    const fs::path prefix = dir.path() / "local";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share/man/man1");
    pmtest::write_file((prefix / "bin/own-tool").string(), "#!/bin/sh\n");
    install_into(prefix.string());
    if (HasFatalFailure()) return;
    uninstall();
    EXPECT_EQ(files_under(prefix), (std::set<std::string>{"bin/own-tool"}));
    // The directory was there before, so it must survive although the uninstall empties it.
    // files_under does not list directories, hence the separate checks; include came with the
    // install and has to go.
    EXPECT_TRUE(fs::is_directory(prefix / "share/man/man1"));
    EXPECT_FALSE(fs::exists(prefix / "include"));
}

// `make uninstall` in a tree with no build, or a build never installed:
// nothing to remove is no failure, and it says so.
TEST(Install, UninstallWithNothingInstalledSaysSo) {
    PM_REQUIRE_PEER(sh("command -v make").status == 0, "make is not installed");
    pmtest::TempDir dir;
    fs::create_directory(dir.path() / "never-installed");
    pmtest::RunOptions opts;
    opts.unset_env = {"MAKEFLAGS", "MAKELEVEL", "MFLAGS"};
    for (const std::string& build : {dir.file("no-build"), dir.file("never-installed")}) {
        auto r = pmtest::run_argv("/usr/bin/env",
                                  {"env", "make", "--no-print-directory", "-C", pmconfig::source_dir,
                                   "uninstall", "BUILD=" + build},
                                  opts);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out,
                  "uninstall: nothing is installed from this tree (no " + build + "/install_manifest.txt)\n");
        EXPECT_EQ(r.err, "");
    }
    EXPECT_FALSE(fs::exists(dir.path() / "no-build"));
}

TEST(Install, ProgramBuiltOnTheInstalledLibraryThroughPkgConfig) {
    InstallLock lock;
    pmtest::TempDir dir;
    const fs::path prefix = dir.path() / "usr";
    install_into(prefix.string());
    if (HasFatalFailure()) return;

    // A graymap inverter of one's own, and one that brings its own help text.
    dir.write("invert.cpp", R"(#include "pgm.h"
#include <cstdio>
int main(int argc, char** argv) {
    pgm_init(&argc, argv);
    if (argc > 1) pm_usage("< pgmfile");
    int cols, rows;
    gray maxval;
    pm_array<gray> g = pgm_readpgm(stdin, &cols, &rows, &maxval);
    for (auto& row : g)
        for (gray& v : row) v = static_cast<gray>(maxval - v);
    pgm_writepgm(stdout, g, cols, rows, maxval, true);
}
)");
    dir.write("helped.cpp", R"(#include <pmsuite/pnm.h>
const char* tool_help_text() { return "Usage: helped\n"; }
int main(int argc, char** argv) { pnm_init(&argc, argv); }
)");
    // Both forms of include through the flags pkg-config gives, under a
    // prefix that is no system directory.
    build_on_installed_library(dir.path(), prefix, "invert.cpp");
    build_on_installed_library(dir.path(), prefix, "helped.cpp");
    if (HasFatalFailure()) return;

    pmtest::RunOptions image;
    image.input = "P2\n3 1\n255\n0 100 255\n";
    auto r = pmtest::run_argv(dir.file("invert"), {"invert"}, image);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "P2\n3 1\n255\n255 155 0\n");
    r = pmtest::run_argv(dir.file("invert"), {"invert", "-version"});
    EXPECT_EQ(r.out, "pmsuite portable-map tools, version 1.0.0\n");
    // Without a help text of its own, --help is the program's to handle.
    r = pmtest::run_argv(dir.file("invert"), {"invert", "--help"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "usage: invert < pgmfile\n");
    r = pmtest::run_argv(dir.file("helped"), {"helped", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Usage: helped\n");
    // --version too: the suite's version is no program of one's own's, so
    // it is the program's to handle, whether or not it brings a help text.
    r = pmtest::run_argv(dir.file("invert"), {"invert", "--version"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "usage: invert < pgmfile\n");
    r = pmtest::run_argv(dir.file("helped"), {"helped", "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    uninstall();
}

// A program of one's own that reads many files: with errors thrown it
// catches each one the library finds, truncated images among them, and goes
// on to the next file; without, the first ends it as in every program.
TEST(Install, ProgramOfOnesOwnCatchesTheLibrarysErrorsAndGoesOn) {
    InstallLock lock;
    pmtest::TempDir dir;
    const fs::path prefix = dir.path() / "opt";
    install_into(prefix.string());
    if (HasFatalFailure()) return;

    dir.write("sums.cpp", R"(#include <pmsuite/pnm.h>
#include <cstdio>
#include <string>
// The sum of each named image's samples; after "--fatal", errors end it;
// "--huge" asks for a row of 2^28 samples.
int main(int argc, char** argv) {
    pnm_init(&argc, argv);
    std::printf("%s %d.%d.%d\n", PMSUITE_VERSION, PMSUITE_VERSION_MAJOR, PMSUITE_VERSION_MINOR,
                PMSUITE_VERSION_PATCH);
    pm_errors_throw(true);
    try {
        pm_error("a message of its own, %d", 42);
    } catch (const pm_failure& e) {
        std::printf("caught: %s\n", e.what());
    }
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--fatal") {
            pm_errors_throw(false);
            continue;
        }
        if (std::string(argv[i]) == "--huge") {
            try {
                std::printf("%zu samples\n", pm_allocrow<gray>(1 << 28).size());
            } catch (const std::bad_alloc&) {
                std::printf("--huge: bad_alloc\n");
            }
            continue;
        }
        try {
            pm_file f = pm_openr(argv[i]);
            int cols, rows, format;
            xelval maxval;
            pnm_readpnminit(f.get(), &cols, &rows, &maxval, &format);
            std::vector<xel> row;
            unsigned long sum = 0;
            for (int r = 0; r < rows; ++r) {
                pnm_readpnmrow(f.get(), row, cols, maxval, format);
                for (const xel& x : row) sum += x.r + x.g + x.b;
            }
            pm_close(f);
            std::printf("%s: %lu\n", argv[i], sum);
        } catch (const pm_failure& e) {
            std::printf("%s: caught: %s\n", argv[i], e.what());
        }
    }
}
)");
    build_on_installed_library(dir.path(), prefix, "sums.cpp");
    if (HasFatalFailure()) return;
    pmtest::RunOptions opts;
    opts.cwd = dir.path().string();

    dir.write("raw.pgm", std::string("P5\n2 2\n255\n\x01\x02\x03\x04", 15));
    dir.write("deep.pgm", std::string("P5\n2 1\n65535\n\x01\x00\x00\x02", 17));
    dir.write("plain.ppm", "P3\n1 1\n9\n1 2 3\n");
    // Truncated in the raster (in a 16-bit sample), in the header, and in a
    // plain row.
    dir.write("short-raster.pgm", std::string("P5\n2 2\n65535\n\x01\x00\x00", 16));
    dir.write("short-header.ppm", "P6\n3 ");
    dir.write("short-row.ppm", "P3\n2 1\n9\n1 2 3 4");
    const std::vector<std::string> args = {"sums",     "short-raster.pgm", "raw.pgm",   "short-header.ppm",
                                           "deep.pgm", "short-row.ppm",    "plain.ppm", "missing.pgm",
                                           "raw.pgm",  "--fatal",          "plain.ppm", "short-row.ppm",
                                           "deep.pgm"};
    auto r = pmtest::run_argv(dir.file("sums"), args, opts);
    // The version macros, whole and in parts, are the project's version.
    const std::string version = pmconfig::version;
    EXPECT_EQ(
        r.out,
        version + " " + version +
            "\n"
            "caught: a message of its own, 42\n"
            "short-raster.pgm: caught: EOF / read error reading the image raster (the file is truncated)\n"
            "raw.pgm: 10\n"
            "short-header.ppm: caught: EOF / read error reading the image header (height)\n"
            "deep.pgm: 258\n"
            "short-row.ppm: caught: EOF / read error reading the image raster (the file is truncated)\n"
            "plain.ppm: 6\n"
            "missing.pgm: caught: cannot open missing.pgm: No such file or directory\n"
            "raw.pgm: 10\n"
            "plain.ppm: 6\n");
    EXPECT_EQ(r.err, "sums: EOF / read error reading the image raster (the file is truncated)\n");
    EXPECT_EQ(r.status, 1);

    // Running out of memory is std::bad_alloc while errors throw, and ends
    // the program again once they do not.
    if (!pmtest::sanitized) {
        r = sh("ulimit -v 262144 && ./sums --huge --fatal --huge", opts);
        EXPECT_EQ(r.out, version + " " + version + "\ncaught: a message of its own, 42\n--huge: bad_alloc\n");
        EXPECT_EQ(r.err, "sums: out of memory\n");
        EXPECT_EQ(r.status, 1);
    }
    uninstall();
}

// ---- Debian package ------------------------------------------------------------

TEST(Package, DebianPackageHoldsTheSuiteAndInstallsInAScratchRoot) {
    InstallLock lock;
    pmtest::TempDir dir;
    auto r =
        sh(quote(pmconfig::cpack) + " -G DEB --config " +
           quote(std::string(pmconfig::build_dir) + "/CPackConfig.cmake") + " -B " + quote(dir.file("out")));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Version 1.0.0-1: the suite's version and the package's first revision.
    const std::string deb = dir.file("out/pmsuite_" + std::string(pmconfig::version) + "-1_" +
                                     first_line(sh("dpkg --print-architecture").out) + ".deb");
    ASSERT_TRUE(fs::exists(deb)) << r.out;

    // Contents: the suite under /usr, the alias a link, nothing else.
    r = sh("dpkg-deb -c " + quote(deb));
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> contents;
    for (const auto& line : lines_of(r.out)) {
        auto at = line.find(" ./usr/");
        ASSERT_NE(at, std::string::npos) << line;
        std::string path = line.substr(at + 7);
        auto arrow = path.find(" -> ");
        if (arrow != std::string::npos) {
            EXPECT_TRUE(path.substr(arrow + 4).starts_with("endpoint-name")) << line;
            EXPECT_EQ(line[0], 'l') << line;
            path = path.substr(0, arrow);
        }
        if (!path.empty() && !path.ends_with("/")) contents.insert(path);
    }
    EXPECT_EQ(contents, expected_package());

    // Dependencies read from the programs' libraries.
    r = sh("dpkg-deb -f " + quote(deb) + " Depends");
    for (const char* lib : {"libc6", "libstdc++6", "libx11-6", "libxi6"})
        EXPECT_NE(r.out.find(lib), std::string::npos) << r.out;

    // dpkg -i into a scratch root (no maintainer scripts to run), then -r.
    const fs::path root = dir.path() / "root";
    for (const char* d : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"})
        fs::create_directories(root / d);
    pmtest::write_file((root / "var/lib/dpkg/status").string(), "");
    pmtest::write_file((root / "var/lib/dpkg/available").string(), "");
    const std::string dpkg =
        "dpkg --root=" + quote(root.string()) + " --force-depends --force-not-root --log=/dev/null ";
    r = sh(dpkg + "-i " + quote(deb));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::set<std::string> installed;
    for (const auto& f : files_under(root / "usr")) installed.insert(f);
    EXPECT_EQ(installed, expected_package());
    r = pmtest::run_argv((root / "usr/bin/skyexport").string(), {"skyexport", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("Usage: skyexport")) << r.out;

    // Each page is its source compressed with gzip -9n: no name or time in
    // the header, the best compression noted; the alias's link leads to one.
    for (const auto& p : installed_pages) {
        const fs::path gz =
            root / "usr/share/man" / ("man" + section_of(p)) / (fs::path(p).filename().string() + ".gz");
        const std::string bytes = pmtest::read_file(gz.string());
        ASSERT_GE(bytes.size(), 10u) << gz;
        EXPECT_EQ(bytes.substr(0, 3), "\x1f\x8b\x08") << gz;
        EXPECT_EQ(bytes[3] & 0x08, 0) << gz << " names its file";
        EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << gz << " holds a time";
        EXPECT_EQ(bytes[8], 2) << gz << " is not compressed with -9";
        EXPECT_EQ(sh("gzip -dc " + quote(gz.string())).out, pmtest::read_file(p)) << gz;
    }
    for (const auto& a : aliases) {
        const fs::path page = root / "usr/share/man/man1" / (a + ".1.gz");
        EXPECT_TRUE(fs::is_symlink(page)) << page;
        EXPECT_TRUE(fs::is_regular_file(page)) << page << " does not lead to a page";
    }

    // The copyright in Debian's machine-readable form, holding LICENSE.
    const std::string copyright = pmtest::read_file((root / "usr/share/doc/pmsuite/copyright").string());
    EXPECT_TRUE(
        copyright.starts_with("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        << copyright;
    EXPECT_NE(copyright.find("\nFiles: *\nCopyright: "), std::string::npos) << copyright;
    EXPECT_NE(copyright.find("\nLicense: Expat\n Permission is hereby granted"), std::string::npos)
        << copyright;
    for (const auto& line : lines_of(pmtest::read_file(std::string(pmconfig::source_dir) + "/LICENSE"))) {
        if (!line.empty() && !line.starts_with("MIT") && !line.starts_with("Copyright")) {
            EXPECT_NE(copyright.find("\n " + line + "\n"), std::string::npos) << line;
        }
    }

    // The library's pkg-config file, for /usr, under the multiarch directory.
    const std::string multiarch = first_line(sh("dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null").out);
    pmtest::RunOptions pc;
    pc.env = {{"PKG_CONFIG_PATH", (root / "usr/lib" / multiarch / "pkgconfig").string()},
              {"PKG_CONFIG_LIBDIR", "/nonexistent"}};
    r = sh("pkg-config --variable=libdir pmsuite && pkg-config --variable=includedir pmsuite", pc);
    EXPECT_EQ(r.out, "/usr/lib/" + multiarch + "\n/usr/include\n") << r.err;
    r = sh(dpkg + "-r pmsuite");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(files_under(root / "usr"), std::set<std::string>{});

    // Nothing for lintian to say, at every level it has (the tags that do
    // not apply are overridden in the package, each with its reason). It
    // judges the package of a release build, as make package makes it: the
    // hardening flags are release builds', and the overrides name what
    // lintian finds in their programs.
    if (pmtest::sanitized || std::string(pmconfig::build_type) != "Release") return;
    PM_REQUIRE_PEER(sh("command -v lintian").status == 0, "lintian is not installed");
    r = sh("lintian --allow-root --display-info --pedantic " + quote(deb));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
}

}  // namespace
