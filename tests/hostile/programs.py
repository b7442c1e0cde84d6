"""Every program that reads a file or standard input, with the corpora that
apply to it and how it is run on a case.

args: the argument list; "{input}" is replaced by the case file's path, and
"{fixture:NAME}" by a valid helper file from fixtures (written by the runner).
With stdin=True the case is also fed on standard input.
accepts: the corpora whose "ok" cases the program must decode (default: all
of its corpora); on the others "ok" is read as "any".
deterministic: False when the output differs from run to run by design
(only the status and messages are compared between the two runs).
overrides: {"corpus/case": expectation} where the program's own rules differ.
special: whether the program is also run on the non-regular inputs (see
run_hostile.SPECIAL_INPUTS) given as its named file; default: when the case
is a named file argument, not standard input.
output: "pnm" when status 0 must come with one valid portable map.
fail: the failure statuses the program may use.
env: extra environment ("{tmp}" is the run's private directory).
"""

import importlib
import pkgutil
from pathlib import Path

PNM_ALL = ["pbm", "pgm", "ppm"]


def prog(name, corpora, args=("{input}",), output="other", fail=(1,), env=None, stdin=False, accepts=None,
         overrides=None, deterministic=True, special=None):
    if special is None:
        special = not stdin and "{input}" in args
    return dict(name=name, corpora=list(corpora), args=list(args), output=output, fail=list(fail),
                env=dict(env or {}), stdin=stdin, accepts=list(accepts if accepts is not None else corpora),
                overrides=dict(overrides or {}), deterministic=deterministic, special=special)


PROGRAMS = [
    # exporters
    prog("skyexport", PNM_ALL),
    prog("vtcolor-export", PNM_ALL),
    prog("decprinter-export", ["pbm", "pgm"], accepts=["pbm"]),
    prog("uibitmap-export", ["pbm", "pgm"], accepts=["pbm"]),
    prog("oldxbitmap-export", ["pbm", "pgm"], accepts=["pbm"]),
    prog("mosaicterm-export", ["pbm", "pgm"], accepts=["pbm"]),
    prog("cmapimage-export", PNM_ALL),
    prog("channel-split", PNM_ALL),
    prog("textart-export", ["pbm", "pgm"], accepts=["pbm"]),
    # A window one column wide is refused by the format's own rules.
    prog("paintdoc-export", ["pbm", "pgm"], accepts=["pbm"], overrides={"pbm/width1": "fail"}),
    prog("sunglyph-export", ["pbm", "pgm"], accepts=["pbm"]),
    prog("lmbitmap-export", PNM_ALL, accepts=["pbm", "pgm"]),
    # filters
    prog("bitmap-enlarge", ["pbm", "pgm"], args=["2", "{input}"], output="pnm", accepts=["pbm"]),
    prog("mean-filter", PNM_ALL, output="pnm", env={"PATH": "{bindir}:/usr/bin:/bin"}),
    prog("recolor", PNM_ALL, args=["#ffffff", "black", "{input}"], output="pnm"),
    prog("edge-sharpen", PNM_ALL, output="pnm", accepts=["pbm", "pgm"]),
    prog("emboss", PNM_ALL, output="pnm"),
    # Seeded from the clock: two runs in different seconds differ.
    prog("jitter", PNM_ALL, args=["1", "{input}"], output="pnm", deterministic=False),
    prog("channel-merge", PNM_ALL, args=["{input}", "{fixture:gray95}", "{fixture:gray95}"], output="pnm",
         accepts=[]),
    prog("matrixfilter", PNM_ALL, args=["{fixture:kernel3}", "{input}"], output="pnm"),
    prog("colorcut", PNM_ALL, args=["-dither", "2", "{input}"], output="pnm"),
]

# Valid helper files some invocations need beside the case.
FIXTURES = {
    "gray95": b"P5\n9 5\n255\n" + bytes(range(45)),
    "kernel3": b"P2\n3 3\n255\n0 0 0\n0 255 0\n0 0 0\n",
}


# More programs come from the table modules beside this one
# (programs_<group>.py, each with its own PROGRAMS and optional FIXTURES).
for _info in sorted(pkgutil.iter_modules([str(Path(__file__).resolve().parent)]), key=lambda m: m.name):
    if _info.name.startswith("programs_"):
        _module = importlib.import_module(_info.name)
        PROGRAMS += _module.PROGRAMS
        FIXTURES.update(getattr(_module, "FIXTURES", {}))
