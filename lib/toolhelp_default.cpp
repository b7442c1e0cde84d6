// The help text of a program that brings none: null, so answer_help leaves
// `--help` to the program. Its own archive member, linked only when nothing
// else defines tool_help_text(); every program of the suite defines it from
// its manual page.
#include "toolhelp.h"

const char* tool_help_text() {
    return nullptr;
}
