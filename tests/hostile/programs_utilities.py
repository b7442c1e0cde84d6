"""The system and desktop utilities that read a file or standard input.

Their own conventions:
- helptext-summary reads standard input and takes no arguments; any input is
  valid, so it always ends with status 0.
- magicdb-compile writes FILE.dat beside its input (here: beside the corpus
  case); a malformed rule line is reported on standard error as
  "file:line: reason" and skipped, a file without a valid rule fails with
  status 1.
- vgadac-load and glyphtable-tool work on the simulated VGA card named by
  VGA_SIM_STATE. vgadac-load runs on the shared default card written as the
  fixture "vga-card" beside the runs' directories (what the runs leave on it,
  the palette and the call log, does not change their output).

The entries further down are started through the wrappers in shims/ (see
shims/run-utility), because the runner alone cannot run them as they are
used: boardsheet reads a fixed path (a private mount namespace puts the case
there), logcycle ends cleanly with status 3 and writes its files into the
run's directory, imageset-extract finds its input through VORNSTEP_USER_ROOT
and reports failures on standard output, as glyphtable-tool does. Their names
are the wrappers' names, not programs; each program's CMakeLists.txt
registers hostile.<program> for its entry with the wrappers' directory as
--bindir. tests/fuzz/fuzz.py cannot start them either;
shims/fuzz-utilities.sh runs their AFL++ campaign."""
import os

from programs import prog

PROGRAMS = [
    prog("helptext-summary", ["helptext"], args=[], stdin=True),
    prog("magicdb-compile", ["magic"], env={"HOME": "{tmp}", "PELLAM_SYSCONFDIR": "{tmp}"}),
    prog("vgadac-load", ["vgapalette"], env={"VGA_SIM_STATE": "{tmp}/../fixtures/vga-card"}),
]

# Through shims/run-utility; listed only for the runs that the programs'
# CMakeLists.txt register (they set HOSTILE_REAL_BINDIR), so that the
# shared table and the fuzzing targets never take the wrappers for programs.
WRAPPED = [
    prog("boardsheet-in-namespace", ["position"]),
    # The case is logcycle's standard input, not a file it names.
    prog("logcycle-clean-end", ["logdata"], args=["{input}", "{tmp}/log", "86400"], special=False),
    prog("imageset-extract-defaults", ["proplist"], env={"HOME": "{tmp}"}),
    prog("glyphtable-tool-font", ["vgafont"]),
    # The wrapper copies the case to the card it gives the program.
    prog("glyphtable-tool-card", ["vgastate"], args=["{input}", "{fixture:font8192}"], special=False),
]
if os.environ.get("HOSTILE_REAL_BINDIR"):
    PROGRAMS += WRAPPED

FIXTURES = {
    "vga-card": b"",
    "font8192": bytes((i * 37 + i // 256) & 0xFF for i in range(8192)),
}
