// The help text and version of a program that brings none: null, so
// answer_help leaves `--help` and `--version` to the program. Weak, and in
// their own archive member, linked only where nothing else defines them:
// every program of the suite defines both from its manual page, and a
// program of one's own may define either alone.
#include "toolhelp.h"

[[gnu::weak]] const char* tool_help_text() {
    return nullptr;
}

[[gnu::weak]] const char* tool_suite_version() {
    return nullptr;
}
