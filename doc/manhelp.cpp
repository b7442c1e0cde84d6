// manhelp: turns a program's manual page into the text its `--help` prints,
// and writes that text as a C++ source defining tool_help_text(), so the page
// is the one source of the usage, the purpose and every option; the source
// also defines tool_suite_version(), the version -version gives (null
// without it), which `--version` prints (lib/toolhelp.h).
//
// Usage: manhelp [-name NAME] [-version VERSION] [-text] PAGE OUTPUT
//
// The page keeps to the man(7) subset of doc/README.md (NAME "name \- purpose"
// or "name, other-name \- purpose",
// SYNOPSIS in font requests, OPTIONS as .TP entries); the help text is
//
//   Usage: <first synopsis form>
//      or: <other forms>
//   <Purpose>.
//
//     <tag>       <first paragraph of the entry, wrapped at 79 columns>
//
//   See <name>(<section>).
//
// -name checks that the page documents that program; -text writes the help
// text itself instead of the C++ source; OUTPUT "-" is standard output. A request or escape outside the
// subset in the sections the help is made of is an error naming its line.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Reads a manual page into a Help record, cuts its synopsis into forms, lays the record out as
// wrapped text and writes either that text or C++ source holding it. The order of calls matters:
// split_forms needs the program name that read_page found, and render cuts that name off the front
// of each form, which split_forms has checked. A fault in the page travels as a PageError up to
// main, which reports it and returns 1. The output is not opened until the whole text exists in
// memory.
constexpr std::size_t kWidth = 79;       // longest help line
constexpr std::size_t kTextColumn = 14;  // where an entry's text starts
// The byte is not white space to words_of and not a blank to split_forms, so text joined by it
// moves as one word. It takes one column, as the blank that replaces it does, so widths counted
// before the swap stay right.
constexpr char kNoBreak = '\x01';        // stands for `\ ` and `\~` until wrapped
constexpr const char* kUsage = "usage: manhelp [-name NAME] [-version VERSION] [-text] PAGE OUTPUT";

struct PageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string where(int line) {
    return "line " + std::to_string(line) + ": ";
}

// Decodes the escapes of the subset into plain text (fonts dropped).
std::string decode(std::string_view s, int line) {
    // Names must be two bytes long, because decode cuts exactly two bytes after `\(` and compares
    // them whole.
    struct Glyph {
        std::string_view name, text;
    };
    static constexpr Glyph glyphs[] = {
        {"em", "--"}, {"en", "-"},  {"aq", "'"},  {"dq", "\""}, {"mi", "-"}, {"mu", "x"},
        {"bu", "*"},  {"lq", "\""}, {"rq", "\""}, {"oq", "'"},  {"cq", "'"}, {"ti", "~"},
        {"ha", "^"},  {"ba", "|"},  {"rs", "\\"}, {"at", "@"},  {"sl", "/"}, {"pl", "+"},
        {"eq", "="},  {"<=", "<="}, {">=", ">="}, {"ga", "`"},  {"hy", "-"},
    };
    std::string out;
    // Each escape leaves i on the last byte it used, and the loop's own step moves past it. A new
    // case that reads more bytes must do the same.
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        if (++i == s.size()) throw PageError(where(line) + "a line ends in a lone backslash");
        char c = s[i];
        switch (c) {
            case '-': out += '-'; break;
            case 'e': out += '\\'; break;
            case '&': break;
            case ' ':
            case '~': out += kNoBreak; break;
            case 'f': {
                // Only one-letter fonts are taken: `\fB` passes, while `\f(CW` fails because its
                // font letter reads as `(`.
                if (i + 1 >= s.size()) throw PageError(where(line) + "\\f without a font");
                char f = s[++i];
                if (f != 'B' && f != 'I' && f != 'R' && f != 'P')
                    throw PageError(where(line) + "font \\f" + f + " is outside the subset (B, I, R, P)");
                break;
            }
            case '(': {
                // Here i is on the `(`. In `\(em` at the end of a line i is 1 and the size 4, so i
                // + 2 = 3 is still inside; one byte fewer and the name would be cut short.
                if (i + 2 >= s.size()) throw PageError(where(line) + "\\( without a glyph name");
                std::string_view name = s.substr(i + 1, 2);
                i += 2;
                bool found = false;
                for (const Glyph& g : glyphs)
                    if (g.name == name) {
                        out += g.text;
                        found = true;
                    }
                if (!found) throw PageError(where(line) + "glyph \\(" + std::string(name) + " is not known");
                break;
            }
            default:
                throw PageError(where(line) + "escape \\" + std::string(1, c) + " is outside the subset");
        }
    }
    return out;
}

// The arguments of a request line: blank-separated, "quoted" with "" for a quote.
std::vector<std::string> request_args(std::string_view rest) {
    // Arguments keep their escapes undecoded, since decoding first would turn an escaped blank or
    // quote into one that splits the line. font_text decodes them later.
    std::vector<std::string> args;
    std::size_t i = 0;
    while (true) {
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
        if (i >= rest.size()) break;
        std::string arg;
        if (rest[i] == '"') {
            for (++i; i < rest.size(); ++i) {
                if (rest[i] == '"') {
                    // A doubled quote stands for one quote: `"a ""b"" c"` gives the single
                    // argument `a "b" c`. A lone quote closes the argument, and one never closed
                    // runs to the end of the line.
                    if (i + 1 < rest.size() && rest[i + 1] == '"') {
                        arg += '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                arg += rest[i];
            }
        } else {
            while (i < rest.size() && rest[i] != ' ' && rest[i] != '\t') {
                // An escaped blank belongs to the argument.
                if (rest[i] == '\\' && i + 1 < rest.size()) arg += rest[i++];
                arg += rest[i++];
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

// For a request, name and args are filled and text is empty; for a text line only text is used. A
// blank page line is kept as a text line with empty text.
struct Line {
    int number = 0;
    bool request = false;
    std::string name;               // request name without the dot
    std::vector<std::string> args;  // request arguments, raw
    std::string text;               // a text line, raw
};

std::vector<Line> split_page(const std::string& page) {
    std::vector<Line> lines;
    std::istringstream in(page);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        // Comments and empty requests are counted here although they are dropped below, so number
        // matches the page while the index in lines may lag behind it.
        ++number;
        // main opens the page in binary mode, so the carriage return of a CRLF line ending is
        // still there and would otherwise end up in the text or the last argument.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        Line l;
        l.number = number;
        if (!raw.empty() && (raw[0] == '.' || raw[0] == '\'')) {
            std::string_view body = std::string_view(raw).substr(1);
            if (body.starts_with("\\\"")) continue;  // comment
            while (!body.empty() && (body[0] == ' ' || body[0] == '\t')) body.remove_prefix(1);
            if (body.empty()) continue;  // an empty request
            // Without a blank, end is npos: substr then takes the whole body as the name, and args
            // stays empty.
            std::size_t end = body.find_first_of(" \t");
            l.request = true;
            l.name = std::string(body.substr(0, end));
            if (end != std::string_view::npos) l.args = request_args(body.substr(end));
        } else {
            l.text = raw;
        }
        lines.push_back(std::move(l));
    }
    return lines;
}

bool is_font_request(const std::string& r) {
    return r == "B" || r == "I" || r == "BR" || r == "RB" || r == "BI" || r == "IB" || r == "IR" || r == "RI";
}

// Requests accepted here that are not font requests carry no text of their own; read_page uses
// them as structure or passes over them. Only the sections the help is made of are checked against
// this list.
bool is_known_request(const std::string& r) {
    static constexpr std::string_view known[] = {"TH", "SH", "SS", "PP", "LP", "P",  "TP", "IP",
                                                 "RS", "RE", "nf", "fi", "EX", "EE", "br", "sp"};
    for (std::string_view k : known)
        if (r == k) return true;
    return is_font_request(r);
}

// The text a font request stands for: .B and .I join their arguments with
// blanks, the alternating ones without.
std::string font_text(const Line& l) {
    std::string out;
    // The test by length works because callers have passed the name through is_font_request: its
    // one-letter names are B and I, and its two-letter names all alternate. So `.BR foo ,` gives
    // `foo,` and `.B foo bar` gives `foo bar`.
    bool alternate = l.name.size() == 2;
    for (std::size_t i = 0; i < l.args.size(); ++i) {
        if (i > 0 && !alternate) out += ' ';
        out += decode(l.args[i], l.number);
    }
    return out;
}

struct Entry {
    std::string tag;
    std::string text;
};

// Between read_page and split_forms, forms holds the whole synopsis as one string; afterwards it
// has one string for each form.
struct Help {
    std::string name, purpose, section;
    std::vector<std::string> forms;
    std::vector<Entry> entries;
};

// An empty piece adds nothing, so blank page lines leave no double blanks in the joined text.
void append_words(std::string& to, const std::string& piece) {
    if (piece.empty()) return;
    if (!to.empty()) to += ' ';
    to += piece;
}

Help read_page(const std::string& page) {
    std::vector<Line> lines = split_page(page);
    Help help;
    std::string section;
    bool seen_name = false, seen_synopsis = false, seen_options = false;
    std::string name_line;

    // OPTIONS state.
    enum class Opt { Outside, WantTag, Body, Skip } opt = Opt::Outside;
    int rs_depth = 0;

    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        if (l.request && l.name == "TH") {
            if (l.args.size() < 2) throw PageError(where(l.number) + ".TH needs a title and a section");
            help.section = l.args[1];
            continue;
        }
        if (l.request && l.name == "SH") {
            std::string title;
            // The words of a title are joined, so `.SH SEE ALSO` and `.SH "SEE ALSO"` name the
            // same section. Titles are not decoded and must match in capitals.
            for (const std::string& a : l.args) append_words(title, a);
            section = title;
            if (section == "NAME") seen_name = true;
            if (section == "SYNOPSIS") seen_synopsis = true;
            if (section == "OPTIONS") seen_options = true;
            // OPTIONS starts in Skip, so text before its first .TP is passed over rather than
            // added to an entry that does not exist yet.
            opt = section == "OPTIONS" ? Opt::Skip : Opt::Outside;
            rs_depth = 0;
            continue;
        }
        bool used = section == "NAME" || section == "SYNOPSIS" || section == "OPTIONS";
        // Leaving before the request check lets the other sections use any request.
        if (!used) continue;
        if (l.request && !is_known_request(l.name))
            throw PageError(where(l.number) + "request ." + l.name + " is outside the subset");

        // The text a line contributes (font requests without arguments apply
        // to the next line).
        auto line_text = [&](std::size_t& at) -> std::optional<std::string> {
            // The caller passes its own loop index by reference. When a bare `.B` takes the next
            // line as its text, the index moves on too; otherwise that line would be added a
            // second time. An empty result means a request that contributes no text.
            const Line& x = lines[at];
            if (!x.request) return decode(x.text, x.number);
            if (!is_font_request(x.name)) return std::nullopt;
            if (x.args.empty()) {
                if (at + 1 >= lines.size() || lines[at + 1].request)
                    throw PageError(where(x.number) + "." + x.name + " without text");
                ++at;
                return decode(lines[at].text, lines[at].number);
            }
            return font_text(x);
        };

        if (section == "NAME") {
            if (auto t = line_text(i)) append_words(name_line, *t);
            continue;
        }
        if (section == "SYNOPSIS") {
            if (auto t = line_text(i)) {
                // The synopsis gathers in one string whatever its line breaks; split_forms finds
                // the forms by the program's name.
                if (help.forms.empty()) help.forms.push_back("");
                append_words(help.forms.back(), *t);
            }
            continue;
        }
        // OPTIONS
        if (l.request && l.name == "RS") ++rs_depth;
        if (l.request && l.name == "RE" && rs_depth > 0) --rs_depth;
        // A .TP nested in .RS opens no entry. In Body it falls through to the test below and ends
        // the paragraph, as the .RS before it already would.
        if (l.request && l.name == "TP" && rs_depth == 0) {
            opt = Opt::WantTag;
            continue;
        }
        if (opt == Opt::WantTag) {
            // The line after .TP must yield text, so a request such as .PP here is an error. A
            // bare `.B` is accepted and takes its tag from the line after it.
            auto t = line_text(i);
            if (!t || t->empty()) throw PageError(where(l.number) + ".TP without a tag line");
            help.entries.push_back({*t, ""});
            opt = Opt::Body;
            continue;
        }
        if (opt != Opt::Body) continue;
        // The paragraph is wrapped afresh in render, so a forced break neither ends it nor leaves
        // a trace.
        if (l.request && l.name == "br") continue;
        if (l.request && !is_font_request(l.name)) {
            opt = Opt::Skip;  // the first paragraph has ended
            continue;
        }
        if (auto t = line_text(i)) append_words(help.entries.back().text, *t);
    }

    if (!seen_name) throw PageError("the page has no NAME section");
    if (!seen_synopsis) throw PageError("the page has no SYNOPSIS section");
    if (!seen_options) throw PageError("the page has no OPTIONS section");
    // name_line is already decoded, so the page's `\-` appears here as a plain hyphen between
    // blanks. A hyphen inside a name has no blanks round it and does not match.
    std::size_t dash = name_line.find(" - ");
    if (dash == std::string::npos || dash == 0)
        throw PageError("NAME is not \"name \\- purpose\": " + name_line);
    // The program's name is the first of the names ("endpoint-name,
    // endpoint-sockname \- ..." for a program with a second name).
    help.name = name_line.substr(0, std::min(dash, name_line.find(", ")));
    help.purpose = name_line.substr(dash + 3);
    if (help.purpose.empty()) throw PageError("NAME gives no purpose");
    // The emptiness check above must come first, as this line and the next touch the first and
    // last characters. The cast is needed because toupper is undefined for negative values other
    // than EOF.
    help.purpose[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(help.purpose[0])));
    if (help.purpose.back() != '.') help.purpose += '.';
    if (help.forms.empty()) throw PageError("SYNOPSIS is empty");
    for (const Entry& e : help.entries)
        if (e.text.empty()) throw PageError("option entry \"" + e.tag + "\" has no text");
    if (help.entries.empty()) throw PageError("OPTIONS has no .TP entry");
    if (help.section.empty()) throw PageError("the page has no .TH line");
    return help;
}

// Splits the synopsis into its forms: each starts with the program's name,
// a word of its own outside brackets.
void split_forms(Help& help) {
    // For a program `cp`, `cp [-r] A B cp -t DIR A` becomes `cp [-r] A B` and `cp -t DIR A`. A
    // word equal to the name inside brackets starts no form, and the test on current keeps the
    // very first name from producing an empty one.
    std::vector<std::string> forms;
    for (const std::string& f : help.forms) {
        std::string current;
        int depth = 0;
        std::size_t i = 0;
        while (i < f.size()) {
            std::size_t end = f.find(' ', i);
            if (end == std::string::npos) end = f.size();
            std::string word = f.substr(i, end - i);
            if (depth == 0 && word == help.name && !current.empty()) {
                forms.push_back(current);
                current.clear();
            }
            append_words(current, word);
            // The word's own brackets are counted only after it was tested, so the depth above is
            // the one it started at. Bracket kinds are not matched, and a stray closing one cannot
            // take the depth below zero.
            for (char c : word) {
                if (c == '[' || c == '{') ++depth;
                if ((c == ']' || c == '}') && depth > 0) --depth;
            }
            i = end + 1;
        }
        if (!current.empty()) forms.push_back(current);
    }
    help.forms = forms;
    // render drops help.name.size() characters from each form without looking. The blank in the
    // test keeps `cpx` from passing as a form of `cp`.
    for (const std::string& f : help.forms)
        if (f != help.name && !f.starts_with(help.name + " "))
            throw PageError("SYNOPSIS form does not start with " + help.name + ": " + f);
}

std::vector<std::string> words_of(const std::string& s) {
    std::vector<std::string> words;
    std::istringstream in(s);
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

// Greedy wrap: the first line after `first`, the others after `indent` blanks.
std::string wrap(const std::vector<std::string>& units, const std::string& first, std::size_t indent) {
    // out collects the whole result, while line repeats only the current output line so that its
    // width can be measured.
    std::string out = first, line = first;
    // A padded tag or an empty first means the first unit follows directly, with no blank and no
    // break before it.
    bool line_has_word = !first.empty() && first.back() != ' ';
    for (const std::string& u : units) {
        // With 70 columns used, a unit of 8 makes 79 and stays, while one of 9 moves down. A unit
        // wider than the line is set alone and left whole, since a line without a word never
        // breaks.
        if (line_has_word && line.size() + 1 + u.size() > kWidth) {
            out += '\n';
            line.assign(indent, ' ');
            out += line;
            line_has_word = false;
        }
        if (line_has_word) {
            out += ' ';
            line += ' ';
        }
        out += u;
        line += u;
        line_has_word = true;
    }
    return out + '\n';
}

// Units of a usage form: bracketed groups stay together where they fit.
std::vector<std::string> usage_units(const std::string& form, std::size_t room) {
    // Words gather in current until the brackets balance, so `[-name NAME]` becomes one unit that
    // wrap cannot split.
    std::vector<std::string> units;
    std::string current;
    int depth = 0;
    for (const std::string& w : words_of(form)) {
        append_words(current, w);
        for (char c : w) {
            if (c == '[' || c == '{') ++depth;
            if ((c == ']' || c == '}') && depth > 0) --depth;
        }
        if (depth == 0) {
            // A group wider than room could not fit even on a line of its own, so it is given back
            // as single words.
            if (current.size() > room) {
                for (const std::string& part : words_of(current)) units.push_back(part);
            } else {
                units.push_back(current);
            }
            current.clear();
        }
    }
    // A bracket left open keeps the depth above zero to the end; its words are still put out here,
    // so none is lost.
    if (!current.empty())
        for (const std::string& part : words_of(current)) units.push_back(part);
    return units;
}

std::string render(const Help& help) {
    std::string out;
    for (std::size_t f = 0; f < help.forms.size(); ++f) {
        std::string lead = f == 0 ? "Usage: " : "   or: ";
        // Both leads are 7 characters wide, so for a program `foo` the indent is 11 and
        // continuation lines start under the first argument.
        std::size_t indent = lead.size() + help.name.size() + 1;
        // This keeps at least 20 columns for arguments: a name of 51 characters gives 59 + 20 = 79
        // and stays, one of 52 falls back to an indent of 11.
        if (indent + 20 > kWidth) indent = lead.size() + 4;
        std::string rest = help.forms[f].substr(help.name.size());
        std::vector<std::string> units = usage_units(rest, kWidth - indent);
        out += wrap(units, lead + help.name, indent);
    }
    out += wrap(words_of(help.purpose), "", 0);
    out += '\n';
    for (const Entry& e : help.entries) {
        std::string tag = "  " + e.tag;
        // A tag shares its line with the text only if two blanks still separate them, so up to 10
        // characters fit: `-name NAME` does exactly, `-version VERSION` gets its own line.
        if (tag.size() + 2 <= kTextColumn) {
            tag.resize(kTextColumn, ' ');
        } else {
            out += tag + '\n';
            tag.assign(kTextColumn, ' ');
        }
        out += wrap(words_of(e.text), tag, kTextColumn);
    }
    out += "\nSee " + help.name + "(" + help.section + ").\n";
    // This has to follow the last wrap, because an ordinary blank put in earlier would let
    // words_of split there.
    for (char& c : out)
        if (c == kNoBreak) c = ' ';
    return out;
}

// A C++ string literal of the bytes from start to end.
std::string literal(const std::string& text, std::size_t start, std::size_t end) {
    std::string out = "\"";
    for (std::size_t i = start; i < end; ++i) {
        // A plain char may be signed; a byte from 0x80 up would then be negative and print as a
        // long octal number.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            // All three digits are written because an octal escape ends after three. Byte 0xC3
            // followed by `7` gives `\3037`, which still reads as two characters; a hex escape
            // would swallow the digit.
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string cxx_source(const std::string& text, const std::string& page_name, const std::string& version) {
    std::string out = "// Made by manhelp from " + page_name + "; edit the page, not this file.\n" +
                      "const char* tool_help_text();\n" + "const char* tool_help_text() {\n" + "    return\n";
    // Each line of text becomes its own literal, newline included, and the compiler joins
    // neighbouring literals into one string. As end is always past start, the loop moves on even
    // over empty lines.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        out += "        " + literal(text, start, end) + "\n";
        start = end;
    }
    out += "        ;\n}\n";
    out += "const char* tool_suite_version();\nconst char* tool_suite_version() {\n";
    // An empty -version value has the same effect as leaving the option out.
    const std::string answer = version.empty() ? "nullptr" : literal(version, 0, version.size());
    out += "    return " + answer + ";\n}\n";
    return out;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "manhelp: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string expected_name, version;
    bool text_only = false;
    int i = 1;
    // A lone `-` is not an option, so it can stand as OUTPUT. Options must come before PAGE, and
    // one lacking its value is reported as unknown.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        std::string_view a = argv[i];
        if (a == "-text") {
            text_only = true;
        } else if (a == "-name" && i + 1 < argc) {
            expected_name = argv[++i];
        } else if (a == "-version" && i + 1 < argc) {
            version = argv[++i];
        } else {
            return fail("unknown option " + std::string(a) + "\n" + kUsage);
        }
    }
    if (argc - i != 2) return fail(kUsage);
    const std::filesystem::path page_path = argv[i], out_path = argv[i + 1];

    std::ifstream in(page_path, std::ios::binary);
    if (!in) return fail("cannot open " + page_path.string() + ": " + std::strerror(errno));
    std::ostringstream page;
    page << in.rdbuf();
    if (in.bad()) return fail("cannot read " + page_path.string());

    std::string text;
    try {
        Help help = read_page(page.str());
        split_forms(help);
        if (!expected_name.empty() && help.name != expected_name)
            throw PageError("NAME documents " + help.name + ", not " + expected_name);
        text = render(help);
    } catch (const PageError& e) {
        return fail(page_path.string() + ": " + e.what());
    }

    std::string bytes = text_only ? text : cxx_source(text, page_path.filename().string(), version);
    if (out_path == "-") {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        // Buffered bytes may fail only when they are flushed, so the result of the write is judged
        // here.
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            return fail(std::string("write error on standard output: ") + std::strerror(errno));
        return 0;
    }
    // A build output: written whole beside its place, then renamed there.
    std::filesystem::path tmp = out_path;
    // The suffix is appended to the file name, `x.cpp` becoming `x.cpp.tmp`, so the rename stays
    // within one directory and a failed write leaves an existing output as it was.
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing writes out what is still buffered, so the test comes after it. That one test
        // also catches a failed open or write, as the stream keeps its failure state.
        out.close();
        if (!out) {
            // The error code form does not throw, so a failed removal, such as when the file was
            // never created, does not hide the write error.
            std::error_code ec;
            std::filesystem::remove(tmp, ec);
            return fail("cannot write " + tmp.string());
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, out_path, ec);
    if (ec) return fail("cannot rename " + tmp.string() + ": " + ec.message());
    return 0;
}
