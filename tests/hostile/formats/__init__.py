"""Hostile-input case builders, one module per input format.

Each module defines FORMAT (the corpus directory name) and cases(), which
yields Case tuples. gen_corpus.py writes every case of every module."""
