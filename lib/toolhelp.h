// `--help` and `--version`, given as a program's only argument: `--help`
// prints the program's help text, `--version` the name it was started by and
// the suite's version ("skyexport (pmsuite) 1.0.0"), on standard output, and
// the program exits 0. The help text is made at build time from the
// program's manual page and linked in as tool_help_text(), with the suite's
// version as tool_suite_version().
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Defined for every program of the suite by the build, from its page and the
// project's version (cmake/Tools.cmake, doc/manhelp.cpp). The image library
// carries defaults that return null, for programs of one's own built on the
// installed library: a program's own definition takes their place.
const char* tool_help_text();
const char* tool_suite_version();

// Answers `--help` and `--version` when either is the only argument; returns
// otherwise, and for the one the program brings no text for (a program of
// one's own then handles it itself).
inline void answer_help(int argc, char** argv) {
    if (argc != 2) return;
    if (std::strcmp(argv[1], "--help") == 0) {
        const char* text = tool_help_text();
        if (text == nullptr) return;
        std::fputs(text, stdout);
        std::exit(0);
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        const char* version = tool_suite_version();
        if (version == nullptr) return;
        // The last component of the name it was started by, as the programs
        // name themselves in their messages (endpoint-sockname stays itself).
        const char* name = argv[0] != nullptr ? argv[0] : "";
        if (const char* slash = std::strrchr(name, '/')) name = slash + 1;
        if (*name != '\0')
            std::printf("%s (pmsuite) %s\n", name, version);
        else
            std::printf("pmsuite %s\n", version);
        std::exit(0);
    }
}
