#!/usr/bin/env python3
"""Writes the CTest file that registers hostile.<program> for every entry of
the program tables whose program is built (run at build time, so that
configuring the build runs no Python).

  list_tests.py OUTPUT PYTHON BINDIR CORPUS BUILT [--sanitize]

BUILT is the comma-separated list of the build's program targets."""
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from programs import PROGRAMS  # noqa: E402


def main():
    output, python, bindir, corpus, built = sys.argv[1:6]
    flag = " --sanitize" if "--sanitize" in sys.argv[6:] else ""
    built = set(built.split(","))
    lines = []
    for program in PROGRAMS:
        name = program["name"]
        if name not in built:
            continue
        lines.append('add_test(hostile.%s "%s" "%s" --bindir "%s" --corpus "%s" --program %s%s)' %
                     (name, python, HERE / "run_hostile.py", bindir, corpus, name, flag))
        lines.append('set_tests_properties(hostile.%s PROPERTIES LABELS "hostile" TIMEOUT 900)' % name)
    text = "\n".join(lines) + "\n"
    path = Path(output)
    if not path.exists() or path.read_text() != text:
        path.write_text(text)


if __name__ == "__main__":
    main()
