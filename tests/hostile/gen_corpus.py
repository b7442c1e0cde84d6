#!/usr/bin/env python3
"""Writes the hostile-input corpus: OUTDIR/<format>/<case> for every case of
every builder in formats/, and OUTDIR/<format>/MANIFEST with one line per
file: name, expectation (ok, fail or any) and what the file is."""
import importlib
import pkgutil
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import formats  # noqa: E402


def all_corpora():
    out = {}
    for info in sorted(pkgutil.iter_modules(formats.__path__), key=lambda m: m.name):
        if info.name == "common":
            continue
        module = importlib.import_module("formats." + info.name)
        if hasattr(module, "corpora"):
            out.update(module.corpora())
        else:
            out[module.FORMAT] = list(module.cases())
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: gen_corpus.py OUTDIR")
    root = Path(sys.argv[1])
    if root.exists():
        shutil.rmtree(root)
    for name, cases in all_corpora().items():
        d = root / name
        d.mkdir(parents=True)
        seen = set()
        lines = []
        for case in cases:
            if case.name in seen or "/" in case.name or "\t" in case.description:
                sys.exit("gen_corpus: bad or duplicate case %s/%s" % (name, case.name))
            if case.expect not in ("ok", "fail", "any"):
                sys.exit("gen_corpus: bad expectation for %s/%s" % (name, case.name))
            seen.add(case.name)
            (d / case.name).write_bytes(case.data)
            lines.append("%s\t%s\t%s\n" % (case.name, case.expect, case.description))
        (d / "MANIFEST").write_text("".join(lines))


if __name__ == "__main__":
    main()
