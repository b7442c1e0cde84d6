#!/usr/bin/env python3
"""Fuzzing of every reader and writer with AFL++ on the instrumented
programs themselves (they exit on bad input, so each run is one process).

  fuzz.py targets                          list the targets
  fuzz.py replay  --bindir DIR             run committed corpora and past crashers
  fuzz.py campaign --bindir AFLDIR --seconds N [--jobs J] [--out DIR] [--only T,...]

A target is a program of the hostile-input table (tests/hostile/programs.py)
with its first corpus: its seeds are that corpus's small cases, its
dictionary tests/fuzz/dict/<corpus>.dict. The committed corpora live in
tests/fuzz/corpus/<program>/ and past crashers, each a regression, in
tests/fuzz/crashers/<program>/. Findings of a campaign (crashes, hangs) are
copied to OUT/findings/<program>/ and make the campaign fail."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "hostile"))
from programs import PROGRAMS  # noqa: E402
import run_hostile  # noqa: E402
from run_hostile import argv_for, env_for, write_fixtures  # noqa: E402

SEED_LIMIT = 64 * 1024
# Targets fuzzed elsewhere: vgadac-load rewrites its simulated card on every
# run, so it needs the card set-up of tests/hostile/shims/fuzz-utilities.sh,
# which CI runs after this campaign.
SKIP = {"vgadac-load"}


def targets():
    return [p for p in PROGRAMS if p["name"] not in SKIP]


def replay(opts):
    """Every committed corpus file and crasher must end cleanly."""
    failures = count = 0
    base = run_hostile.sanitizer_env(os.environ)
    with tempfile.TemporaryDirectory(prefix="replay-") as tmp:
        fixtures = write_fixtures(tmp)
        for program in targets():
            binary = os.path.join(opts.bindir, program["name"])
            files = []
            for kind in ("corpus", "crashers"):
                d = HERE / kind / program["name"]
                if d.is_dir():
                    files += sorted(f for f in d.iterdir() if f.is_file() and not f.name.startswith("."))
            if not files or not os.access(binary, os.X_OK):
                continue
            for f in files:
                count += 1
                runs = []
                for attempt in range(2):
                    cwd = Path(tmp) / ("run%d" % attempt)
                    shutil.rmtree(cwd, ignore_errors=True)
                    cwd.mkdir()
                    argv = argv_for(program, str(f), opts.bindir, fixtures, str(cwd))
                    runs.append(run_hostile.run_once(argv, str(f) if program["stdin"] else None, str(cwd),
                                                     env_for(program, opts.bindir, str(cwd), base), True))
                problems = run_hostile.check(program, str(f), "any", runs)
                if problems:
                    failures += 1
                    print("FAIL %s %s: %s" % (program["name"], f.relative_to(HERE), "; ".join(problems)))
    print("replay: %d files, %d failed" % (count, failures))
    return 1 if failures else 0


def seeds_for(program, corpus_root, dest):
    dest.mkdir(parents=True, exist_ok=True)
    corpus = program["corpora"][0]
    n = 0
    for line in (corpus_root / corpus / "MANIFEST").read_text().splitlines():
        name = line.split("\t", 1)[0]
        data = (corpus_root / corpus / name).read_bytes()
        if 0 < len(data) <= SEED_LIMIT:
            (dest / name).write_bytes(data)
            n += 1
    committed = HERE / "corpus" / program["name"]
    if committed.is_dir():
        for f in committed.iterdir():
            if f.is_file() and f.stat().st_size <= SEED_LIMIT:
                shutil.copy(f, dest / ("committed-" + f.name))
                n += 1
    return corpus


def campaign(opts):
    chosen = [p for p in targets() if not opts.only or p["name"] in opts.only.split(",")]
    chosen = [p for p in chosen if os.access(os.path.join(opts.bindir, p["name"]), os.X_OK)]
    if not chosen:
        print("campaign: no targets built in", opts.bindir)
        return 1
    out = Path(opts.out).resolve()
    out.mkdir(parents=True, exist_ok=True)
    rounds = -(-len(chosen) // opts.jobs)  # targets run `jobs` at a time
    per_target = max(10, opts.seconds // rounds)
    print("campaign: %d targets, %d s each, %d at a time" % (len(chosen), per_target, opts.jobs))
    corpus_root = out / "hostile-corpus"
    gen_corpus_argv = [sys.executable, str(HERE.parent / "hostile" / "gen_corpus.py"), str(corpus_root)]
    subprocess.run(gen_corpus_argv, check=True)
    env = dict(os.environ)
    env.update(AFL_NO_UI="1", AFL_SKIP_CPUFREQ="1", AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES="1",
               AFL_NO_AFFINITY="1", AFL_SKIP_BIN_CHECK="0",
               ASAN_OPTIONS="abort_on_error=1:symbolize=0:detect_leaks=0:max_allocation_size_mb=1024",
               UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=0")
    pending = list(chosen)
    running = []
    stats = []
    while pending or running:
        while pending and len(running) < opts.jobs:
            program = pending.pop(0)
            work = out / "afl" / program["name"]
            shutil.rmtree(work, ignore_errors=True)
            seeds = work / "seeds"
            corpus = seeds_for(program, corpus_root, seeds)
            cwd = work / "cwd"
            cwd.mkdir(parents=True)
            # Beside the working directory, where "{tmp}/../fixtures" finds them.
            fixtures = write_fixtures(work)
            argv = ["afl-fuzz", "-i", str(seeds), "-o", str(work / "out"), "-V", str(per_target),
                    "-t", "3000", "-m", "none"]
            dictionary = HERE / "dict" / (corpus + ".dict")
            if dictionary.exists():
                argv += ["-x", str(dictionary)]
            target_argv = argv_for(program, "@@", opts.bindir, fixtures, str(cwd))
            log = open(work / "afl.log", "wb")
            proc = subprocess.Popen(argv + ["--"] + target_argv, cwd=cwd, stdout=log, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL, env=env_for(program, opts.bindir, str(cwd), env))
            running.append((program, proc, log, work, time.monotonic()))
        time.sleep(1)
        for item in list(running):
            program, proc, log, work, started = item
            if proc.poll() is None:
                if time.monotonic() - started > per_target + 120:
                    proc.kill()
                continue
            log.close()
            running.remove(item)
            stats.append(collect(program, proc.returncode, work, out))
    failed = [s for s in stats if s["findings"] or s["error"]]
    print("%-20s %10s %10s %8s %s" % ("target", "execs", "execs/s", "paths", "findings"))
    for s in stats:
        print("%-20s %10s %10s %8s %s" % (s["name"], s["execs"], s["rate"], s["paths"],
                                          s["error"] or s["findings"] or "none"))
    return 1 if failed else 0


def collect(program, status, work, out):
    result = dict(name=program["name"], execs="-", rate="-", paths="-", findings=0, error="")
    stats = work / "out" / "default" / "fuzzer_stats"
    if stats.exists():
        fields = dict(line.split(":", 1) for line in stats.read_text().splitlines() if ":" in line)
        fields = {k.strip(): v.strip() for k, v in fields.items()}
        result.update(execs=fields.get("execs_done", "-"), rate=fields.get("execs_per_sec", "-"),
                      paths=fields.get("corpus_count", fields.get("paths_total", "-")))
    else:
        tail = (work / "afl.log").read_text(errors="replace").strip().splitlines()[-5:]
        result["error"] = "afl-fuzz did not run (status %s): %s" % (status, " | ".join(tail))
        return result
    for kind in ("crashes", "hangs"):
        d = work / "out" / "default" / kind
        found = [f for f in d.iterdir() if f.is_file() and f.name != "README.txt"] if d.is_dir() else []
        if found:
            keep = out / "findings" / program["name"] / kind
            keep.mkdir(parents=True, exist_ok=True)
            for f in found:
                shutil.copy(f, keep / f.name)
            result["findings"] += len(found)
    return result


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    sub.add_parser("targets")
    r = sub.add_parser("replay")
    r.add_argument("--bindir", required=True)
    c = sub.add_parser("campaign")
    c.add_argument("--bindir", required=True)
    c.add_argument("--seconds", type=int, default=600)
    c.add_argument("--jobs", type=int, default=max(1, os.cpu_count() or 1))
    c.add_argument("--out", default="fuzz-out")
    c.add_argument("--only", default="")
    opts = ap.parse_args()
    if hasattr(opts, "bindir"):
        opts.bindir = os.path.abspath(opts.bindir)
    if opts.cmd == "targets":
        for p in targets():
            print(p["name"], p["corpora"][0])
        return 0
    return replay(opts) if opts.cmd == "replay" else campaign(opts)


if __name__ == "__main__":
    sys.exit(main())
