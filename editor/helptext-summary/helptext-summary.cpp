// helptext-summary: reads the Quelt editor's documentation-string file on
// standard input and writes a Texinfo command summary, one table item per
// documented function or variable, sorted by name. Texinfo's special
// characters "@", "{" and "}" are escaped in names and documentation lines
// alike, so makeinfo accepts the summary whatever the file holds.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "stdstreams.h"
#include "toolhelp.h"

namespace {

constexpr int kSeparator = 0x1F;

constexpr std::string_view kPreamble =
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

struct Entry {
    std::string name;
    std::vector<std::string> lines;
    signed char kind = 0;
};

enum class State { WAITING, BEG_NAME, NAME_GET, BEG_DESC, DESC_GET };

}  // namespace

// Writes "helptext-summary: ", the formatted message and a newline on standard error.
void error(const char* format, const char* arg) {
    std::fputs("helptext-summary: ", stderr);
    std::fprintf(stderr, format, arg);
    std::fputc('\n', stderr);
}

[[noreturn]] void fatal(const char* format, const char* arg) {
    error(format, arg);
    stdstreams::note_reported_failure();
    std::exit(1);
}

namespace {

std::string read_all(std::FILE* in) {
    std::string data;
    std::vector<char> chunk(1 << 16);
    size_t got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) data.append(chunk.data(), got);
    // The reason too: a directory as standard input says it is one.
    if (std::ferror(in)) fatal("read error on standard input: %s", std::strerror(errno));
    return data;
}

// Splits the file into entries. End of input is handled as one more byte
// (-1) so that it ends the name or line being collected.
std::vector<Entry> parse(std::string_view data) {
    std::vector<Entry> entries;
    State state = State::WAITING;
    std::string work;
    size_t pos = 0;
    auto next = [&]() -> int {
        if (pos < data.size()) return static_cast<unsigned char>(data[pos++]);
        ++pos;
        return EOF;
    };
    for (;;) {
        int c = next();
        if (state == State::WAITING) {
            if (c == kSeparator) state = State::BEG_NAME;
            if (c == EOF) break;
            continue;
        }
        if (state == State::BEG_NAME) {
            entries.push_back(Entry{{}, {}, static_cast<signed char>(c)});
            work.clear();
            state = State::NAME_GET;
            c = next();
        } else if (state == State::BEG_DESC) {
            entries.back().lines.emplace_back();
            work.clear();
            state = State::DESC_GET;
        }
        if (c == kSeparator || c == '\n' || c == EOF) {
            if (state == State::NAME_GET)
                entries.back().name = work;
            else
                entries.back().lines.back() = work;
            work.clear();
            state = c == kSeparator ? State::BEG_NAME : State::BEG_DESC;
            if (c == EOF) break;
        } else {
            work.push_back(static_cast<char>(c));
        }
    }
    return entries;
}

// Appends text with "@" before each "@", "{" and "}".
void append_escaped(std::string_view text, std::string& out) {
    for (char c : text) {
        if (c == '@' || c == '{' || c == '}') out.push_back('@');
        out.push_back(c);
    }
}

std::string summary(const std::vector<Entry>& entries) {
    std::vector<const Entry*> sorted;
    sorted.reserve(entries.size());
    for (const Entry& e : entries) sorted.push_back(&e);
    std::stable_sort(sorted.begin(), sorted.end(), [](const Entry* a, const Entry* b) {
        int c = a->name.compare(b->name);
        return c != 0 ? c < 0 : a->kind < b->kind;
    });

    std::string out(kPreamble);
    for (size_t i = 0; i < sorted.size(); ++i) {
        const Entry& e = *sorted[i];
        out += "\n@item ";
        out += e.kind == 'F' ? "Function" : "Variable";
        out += " @code{";
        append_escaped(e.name, out);
        out += "}\n@display\n";
        for (const std::string& line : e.lines) {
            append_escaped(line, out);
            out += '\n';
        }
        out += "@end display\n";
        if (i > 0 && i % 100 == 0 && i + 1 < sorted.size()) out += "\n@end table\n@table @asis\n";
    }
    out += "@end table\n@bye\n";
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    stdstreams::hold_standard_descriptors();
    stdstreams::check_output_at_exit("helptext-summary", 1);
    answer_help(argc, argv);
    std::string text;
    try {
        text = summary(parse(read_all(stdin)));
    } catch (const std::bad_alloc&) {
        fatal("%s", "virtual memory exhausted");
    }
    // A summary that cannot be written all is reported by the exit check.
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
