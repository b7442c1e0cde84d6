#!/usr/bin/env python3
"""Runs one program on every hostile-corpus file that applies to it.

  run_hostile.py --bindir DIR --corpus DIR --program NAME [--sanitize]

DIR may be absolute or relative to the current directory.

Each case runs twice, in a private working directory, with a 10 s kill timer;
the release build under a 1 GiB address-space limit, the sanitizer build with
ASan's allocation cap instead (ASan cannot start under an address-space
limit). A case passes when the program ends cleanly: status 0 (with one valid
portable map when the program writes one), or a failure status with exactly
one message line on standard error (after at most a few progress
lines); never a signal, a timeout, a sanitizer report or
more than 5 s, and the same output both times. The manifest's expectation
narrows this: "ok" cases must succeed, "fail" cases must fail.

A program that reads a named file (the table's "special") is also given the
non-regular inputs of SPECIAL_INPUTS in its place: endless NUL bytes, a FIFO
whose writer never stops, a directory. Each must fail cleanly as above (the
table's overrides may allow a clean success, "special/<name>": "any"); its
standard output goes to a file limited to OUTPUT_LIMIT bytes, so that output
without end shows up as the signal SIGXFSZ."""
import argparse
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from programs import FIXTURES, PROGRAMS  # noqa: E402

KILL_AFTER = 10.0
SLOW = 5.0
MEMORY_LIMIT = 1 << 30
MAX_STDERR_LINES = 4
OUTPUT_LIMIT = 16 << 20
# Non-regular inputs: (name, description), each made by make_special().
SPECIAL_INPUTS = [
    ("dev-zero", "a symbolic link to /dev/zero: NUL bytes without end"),
    ("fifo-endless", "a FIFO whose writer never stops sending pseudo-random bytes"),
    ("directory", "a directory"),
]
SANITIZER_REPORT = re.compile(rb"ERROR: (Address|Leak|Memory|Thread)Sanitizer|runtime error:|SUMMARY: \w+Sanitizer")


def valid_pnm(data):
    """True when data is exactly one well-formed portable map."""
    m = re.match(rb"P([1-6])", data)
    if not m:
        return False
    kind = int(m.group(1))
    pos = 2
    fields = []
    need = 2 if kind in (1, 4) else 3
    while len(fields) < need:
        while pos < len(data) and (data[pos:pos + 1].isspace() or data[pos:pos + 1] == b"#"):
            if data[pos:pos + 1] == b"#":
                while pos < len(data) and data[pos:pos + 1] != b"\n":
                    pos += 1
            else:
                pos += 1
        m = re.match(rb"\d+", data[pos:])
        if not m:
            return False
        fields.append(int(m.group(0)))
        pos += len(m.group(0))
    w, h = fields[0], fields[1]
    maxval = fields[2] if need == 3 else 1
    if maxval < 1 or maxval > 65535:
        return False
    if kind in (1, 2, 3):
        tokens = data[pos:].split()
        count = w * h * (3 if kind == 3 else 1)
        if kind == 1:
            bits = b"".join(tokens)
            return len(bits) == count and set(bits) <= set(b"01")
        return len(tokens) == count and all(t.isdigit() and int(t) <= maxval for t in tokens)
    if pos >= len(data) or not data[pos:pos + 1].isspace():
        return False
    raster = data[pos + 1:]
    if kind == 4:
        return len(raster) == ((w + 7) // 8) * h
    size = w * h * (3 if kind == 6 else 1)
    if maxval > 255:  # two bytes a sample, most significant first
        samples = [raster[i] << 8 | raster[i + 1] for i in range(0, len(raster) - 1, 2)]
        return len(raster) == 2 * size and max(samples, default=0) <= maxval
    return len(raster) == size and (maxval == 255 or max(raster, default=0) <= maxval)


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def write_fixtures(root):
    """Writes the tables' helper files to ROOT/fixtures and returns that path."""
    fixtures = Path(root) / "fixtures"
    fixtures.mkdir(exist_ok=True)
    for name, data in FIXTURES.items():
        (fixtures / name).write_bytes(data)
    return fixtures


def argv_for(program, input_path, bindir, fixtures, cwd):
    """The program's command line for one input."""
    argv = [os.path.join(bindir, program["name"])]
    for arg in program["args"]:
        if arg.startswith("{fixture:"):
            arg = str(Path(fixtures) / arg[len("{fixture:"):-1])
        argv.append(arg.replace("{input}", input_path).replace("{bindir}", bindir).replace("{tmp}", cwd))
    return argv


def env_for(program, bindir, cwd, base):
    """The environment of one run: BASE with the program's own variables."""
    env = dict(base)
    for k, v in program["env"].items():
        env[k] = v.replace("{bindir}", bindir).replace("{tmp}", cwd)
    return env


def sanitizer_env(base):
    """BASE with the sanitizer settings every checked run uses."""
    env = dict(base)
    env["ASAN_OPTIONS"] = "max_allocation_size_mb=1024:allocator_may_return_null=0:detect_leaks=0"
    env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"
    return env


def limit_output():
    resource.setrlimit(resource.RLIMIT_FSIZE, (OUTPUT_LIMIT, OUTPUT_LIMIT))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def run_once(argv, stdin_path, cwd, env, sanitize, output_file=None):
    """One run; with OUTPUT_FILE, standard output goes there, limited to OUTPUT_LIMIT bytes."""
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    limits = [] if sanitize else [limit_memory]
    stdout = subprocess.PIPE
    if output_file:
        limits.append(limit_output)
        stdout = open(output_file, "wb")
    start = time.monotonic()
    try:
        proc = subprocess.run(argv, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE, cwd=cwd, env=env,
                              timeout=KILL_AFTER, preexec_fn=lambda: [f() for f in limits])
        out = proc.stdout
        if output_file:
            stdout.close()
            out = Path(output_file).read_bytes()
        return proc.returncode, out, proc.stderr, time.monotonic() - start, False
    except subprocess.TimeoutExpired as e:
        return None, e.stdout or b"", e.stderr or b"", time.monotonic() - start, True
    finally:
        if stdin_path:
            stdin.close()
        if output_file:
            stdout.close()


def feed_endlessly(path):
    """The FIFO writer: the same pseudo-random block again and again, reopening
    the FIFO whenever its reader has gone, until it is killed."""
    block = bytes((i * 2654435761 >> 13) & 0xFF for i in range(65536))
    while True:
        try:
            with open(path, "wb") as fifo:
                while True:
                    fifo.write(block)
        except BrokenPipeError:
            continue


def make_special(name, directory):
    """Creates the non-regular input NAME in DIRECTORY and returns its path."""
    path = Path(directory) / name
    if name == "dev-zero":
        path.symlink_to("/dev/zero")
    elif name == "fifo-endless":
        os.mkfifo(path)
    else:
        path.mkdir()
    return str(path)


def run_special(program, name, tmp, bindir, fixtures, env, sanitize):
    """Runs PROGRAM twice on the non-regular input NAME; returns the problems."""
    runs = []
    for attempt in range(2):
        cwd = Path(tmp) / ("special%d" % attempt)
        shutil.rmtree(cwd, ignore_errors=True)
        cwd.mkdir()
        inputs = Path(tmp) / "special-input"
        shutil.rmtree(inputs, ignore_errors=True)
        inputs.mkdir()
        case_path = make_special(name, inputs)
        writer = None
        if name == "fifo-endless":
            writer = subprocess.Popen([sys.executable, __file__, "--feed", case_path],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            argv = argv_for(program, case_path, bindir, fixtures, str(cwd))
            runs.append(run_once(argv, None, str(cwd), env_for(program, bindir, str(cwd), env), sanitize,
                                 output_file=str(Path(tmp) / "special.out")))
        finally:
            if writer:
                writer.kill()
                writer.wait()
    problems = check(program, name, program["overrides"].get("special/" + name, "fail"), runs)
    if runs[0][0] == -signal.SIGXFSZ:
        problems.append("more than %d bytes of output" % OUTPUT_LIMIT)
    return problems


def check(program, case_path, expect, runs):
    """Returns a list of problems with the runs of one case."""
    problems = []
    (status, out, err, secs, timed_out) = runs[0]
    if timed_out:
        return ["killed after %.0f s" % KILL_AFTER]
    if status < 0:
        problems.append("ended by signal %d" % -status)
    if SANITIZER_REPORT.search(err):
        problems.append("sanitizer report: " + err.decode(errors="replace").strip().splitlines()[0])
    if secs > SLOW:
        problems.append("took %.1f s" % secs)
    if status == 0:
        if expect == "fail":
            problems.append("exit 0 on a case that must fail")
        if program["output"] == "pnm" and not valid_pnm(out):
            problems.append("exit 0 without one valid portable map on standard output")
    elif status is not None and status > 0:
        if expect == "ok":
            problems.append("exit %d on a case that must decode: %s" % (status, err.decode(errors="replace").strip()))
        if status not in program["fail"]:
            problems.append("exit status %d (expected one of %s)" % (status, program["fail"]))
        # The failure is one message line; progress lines the program prints
        # on its way (its own "computing colormap..." and the like) may
        # come before it.
        lines = err.split(b"\n")
        if not (2 <= len(lines) <= MAX_STDERR_LINES + 1 and lines[-1] == b"" and all(lines[:-1])):
            problems.append("standard error is not a one-line message: %r" % err[:300])
    again = runs[1]
    same_output = again[1] == out or not program.get("deterministic", True)
    if ((again[0], again[2]) != (status, err) or not same_output) and not again[4]:
        problems.append("second run differs (status %s vs %s, %d vs %d output bytes)" %
                        (status, again[0], len(out), len(again[1])))
    return problems


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--feed":
        feed_endlessly(sys.argv[2])
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--program", required=True)
    ap.add_argument("--sanitize", action="store_true")
    opts = ap.parse_args()
    # The programs run in private working directories: relative paths are
    # taken from where the runner was started.
    opts.bindir = os.path.abspath(opts.bindir)
    opts.corpus = os.path.abspath(opts.corpus)
    if os.environ.get("HOSTILE_REAL_BINDIR"):
        os.environ["HOSTILE_REAL_BINDIR"] = os.path.abspath(os.environ["HOSTILE_REAL_BINDIR"])
    program = next((p for p in PROGRAMS if p["name"] == opts.program), None)
    if program is None:
        sys.exit("run_hostile: unknown program %s" % opts.program)
    binary = os.path.join(opts.bindir, program["name"])
    if not os.access(binary, os.X_OK):
        sys.exit("run_hostile: %s is not built" % binary)

    failures = cases = 0
    with tempfile.TemporaryDirectory(prefix="hostile-") as tmp:
        fixtures = write_fixtures(tmp)
        env = sanitizer_env(os.environ) if opts.sanitize else dict(os.environ)
        for corpus in program["corpora"]:
            manifest = Path(opts.corpus) / corpus / "MANIFEST"
            for line in manifest.read_text().splitlines():
                name, expect, description = line.split("\t", 2)
                if expect == "ok" and corpus not in program["accepts"]:
                    expect = "any"
                expect = program["overrides"].get(corpus + "/" + name, expect)
                case_path = str(Path(opts.corpus) / corpus / name)
                cases += 1
                runs = []
                for attempt in range(2):
                    cwd = Path(tmp) / ("run%d" % attempt)
                    cwd.mkdir(exist_ok=True)
                    for leftover in cwd.iterdir():
                        leftover.unlink()
                    argv = argv_for(program, case_path, opts.bindir, fixtures, str(cwd))
                    runs.append(run_once(argv, case_path if program["stdin"] else None, str(cwd),
                                         env_for(program, opts.bindir, str(cwd), env), opts.sanitize))
                problems = check(program, case_path, expect, runs)
                if problems:
                    failures += 1
                    print("FAIL %s %s/%s (%s): %s" % (program["name"], corpus, name, description, "; ".join(problems)))
        if program["special"]:
            for name, description in SPECIAL_INPUTS:
                cases += 1
                problems = run_special(program, name, tmp, opts.bindir, fixtures, env, opts.sanitize)
                if problems:
                    failures += 1
                    print("FAIL %s special/%s (%s): %s" % (program["name"], name, description, "; ".join(problems)))
    print("%s: %d cases, %d failed" % (program["name"], cases, failures))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
