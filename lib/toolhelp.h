// `--help`, given as a program's only argument, prints the program's help
// text on standard output and exits 0. The text is made at build time from
// the program's manual page and linked in as tool_help_text().
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Defined for every program of the suite by the build, from its page
// (cmake/Tools.cmake, doc/manhelp.cpp). The image library carries a default
// that returns null, for programs of one's own built on the installed
// library: a program's own definition takes its place.
const char* tool_help_text();

// Answers `--help` when it is the only argument; returns otherwise (and when
// the program has no help text).
inline void answer_help(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--help") != 0) return;
    const char* text = tool_help_text();
    if (text == nullptr) return;
    std::fputs(text, stdout);
    std::exit(0);
}
