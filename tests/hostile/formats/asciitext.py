"""ASCII text art for textart-import. The size of the graymap comes from the
command line, so every byte sequence is a picture: lines beyond the height
are not read, characters beyond the width are dropped, missing rows are white,
a line starting with "+" overstrikes the one before, bytes above 127 count as
their low 7 bits. Every case here must decode; what is at stake is memory,
time and stale sums."""
from .common import Case, rand

FORMAT = "asciitext"

ART = b"""\
            .-.
           (o.o)
            |=|
           __|__
         //.=|=.\\\\
        // .=|=. \\\\
        \\\\ .=|=. //
         \\\\(_=_)//
          (:| |:)
           || ||
           () ()
           || ||
           || ||
          ==' '==
+                 ____
+MMMMMMMMMMMMMMMMM####
"""


def cases():
    printable = bytes(range(32, 127))
    return [
        Case("valid", ART, "ok", "positive control: a small picture with an overstrike line"),
        Case("empty", b"", "ok", "empty input: a white graymap"),
        Case("one-char", b"M", "ok", "one character without a newline"),
        Case("newline-only", b"\n", "ok", "a single newline"),
        Case("no-final-newline", ART[:-1], "ok", "the last line without its newline"),
        Case("cut-half", ART[: len(ART) // 2], "ok", "the picture cut in half"),
        Case("line-1mb", b"#" * (1 << 20) + b"\nMM\n", "ok", "a 1 MB line: all but the width dropped"),
        Case("line-1mb-last", b"ab\n" + b"x" * (1 << 20), "ok", "a 1 MB last line without a newline"),
        Case("lines-1mb", b"\n" * (1 << 20), "ok", "1 MB of newlines: only the height is read"),
        Case("many-lines", b"".join(b"line %d\n" % i for i in range(20000)), "ok",
             "20000 lines, far more than the height"),
        Case("overstrike-many", b"M" * 200 + b"\n+" + b"\n+".join([b"#" * 200] * 5000) + b"\n", "ok",
             "5000 overstrike lines on one row: sums far beyond 127"),
        Case("overstrike-1mb", b"\n+" * (1 << 19), "ok", "half a million empty overstrike lines"),
        Case("overstrike-first", b"+M\nab\n", "ok", "a \"+\" at the very start: an ordinary character"),
        Case("overstrike-last", b"MM\n+", "ok", "a \"+\" after the last newline, then end of input"),
        Case("overstrike-empty-line", b"ab\n\n+cd\n", "ok", "an overstrike of an empty line"),
        Case("overstrike-long", b"ab\n+" + b"M" * 100000 + b"\n", "ok", "an overstrike line far beyond the width"),
        Case("plus-mid-line", b"a+b\n+ +\n", "ok", "\"+\" inside lines"),
        Case("double-plus", b"MM\n++M\n", "ok", "\"++\" at the start of a line: the second is ink"),
        Case("crlf", b"ab\r\n+cd\r\n", "ok", "CR LF line ends: the CR is a column of no ink"),
        Case("tabs", b"\ta\tb\n\t\t\t\n", "ok", "tabs: one column each"),
        Case("nul-bytes", b"a\x00b\x00\x00c\n\x00\n+\x00M\n", "ok", "NUL bytes in lines"),
        Case("non-ascii", b"\xc1\xff\x80A\n\xe9t\xe9\n", "ok", "bytes above 127: a warning and their low 7 bits"),
        Case("all-bytes", bytes(range(256)) * 4, "ok", "every byte value, four times"),
        Case("printable", b"\n".join([printable] * 60), "ok", "every printable character, 60 lines"),
        Case("random-binary", rand(65536, 1), "ok", "64 KB of random bytes"),
        Case("random-lines", b"\n".join(rand(150, s) for s in range(100)), "ok", "random bytes in 100 lines"),
        Case("empty-lines", b"a\n\n\n\nb\n", "ok", "empty lines: white rows"),
        Case("dense", (b"#" * 200 + b"\n") * 100, "ok", "every pixel of the graymap at full ink"),
    ]
