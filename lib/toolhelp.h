// `--help`, given as a program's only argument, prints the program's help
// text on standard output and exits 0. The text is made at build time from
// the program's manual page and linked in as tool_help_text().
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Defined by the build for every program (weak until its page exists).
const char* tool_help_text() __attribute__((weak));

// Answers `--help` when it is the only argument; returns otherwise.
inline void answer_help(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--help") != 0 || !tool_help_text) return;
    std::fputs(tool_help_text(), stdout);
    std::exit(0);
}
