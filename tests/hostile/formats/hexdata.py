"""Hexadecimal image data for hexraster-import, which is run as
"hexraster-import 10 3 2 FILE": 3 rows of 10 samples of 2 bits, each row 3
bytes (6 hex digits), the last 2 samples of every row's third byte dropped.
The size and the bit count come from the command line; their hostile values
are tried by the program's own tests."""
from .common import Case, rand, truncations

FORMAT = "hexdata"

DIGITS = 18  # 3 rows x 3 bytes x 2 digits


def hexdigits(n, seed=1):
    return rand(n, seed).hex().encode()[:n]


def cases():
    valid = b"1b e4 ff\n00 a5 5a\nC3 3C 7e"
    out = [
        Case("valid", valid, "ok", "positive control: 18 hex digits in three lines"),
        Case("valid-packed", valid.replace(b" ", b"").replace(b"\n", b""), "ok", "18 digits without separators"),
        Case("mixed-case", b"aBcDeF0123456789Ff", "ok", "upper and lower case mixed"),
        Case("split-digits", b"1\nb\ne\n4 f f 0 0 a 5 5 a c 3 3 c 7 e", "ok",
             "line breaks and blanks between the two digits of a byte"),
    ]
    out += truncations("cut", valid, "data")
    out += [
        Case("odd-digits", hexdigits(17), "fail", "an odd number of digits (17), the last byte half there"),
        Case("odd-digits-plus", hexdigits(19), "ok", "19 digits: the last one is never read"),
        Case("one-digit", b"f", "fail", "a single digit"),
        Case("one-row", hexdigits(6), "fail", "only the first row"),
        Case("no-digits", b"ghijklmnopqrstuvwxyz GHIJ\n" * 10, "fail", "text without a hexadecimal digit"),
        Case("postscript-around", b"/picstr 3 string def\n{currentfile picstr readhexstring pop} image\n" + valid +
             b"showpage\n", "ok", "PostScript text around the data (its digits and letters a to f are read as data)"),
        Case("nul-bytes", b"\x00".join(bytes([c]) for c in valid), "ok", "NUL bytes between all characters"),
        Case("high-bytes", bytes(b ^ 0x80 for b in b"ghijklmnop") + valid, "ok",
             "bytes above 127 before the data (skipped)"),
        Case("huge-line", b"." * (1 << 20) + b"\n" + valid, "ok", "a 1 MB line of non-digits before the data"),
        Case("huge-data", hexdigits(1 << 20), "ok", "1 MB of digits: only the first 18 are read"),
        Case("random", rand(4096, 2), "any", "4 KB of random bytes"),
        Case("random-digits", hexdigits(DIGITS, 3), "ok", "random hex digits"),
        Case("prefix-0x", b"0x1b 0xe4 0xff 0x00 0xa5 0x5a", "ok", "C-style 0x prefixes: with their zeros, 18 digits"),
        Case("trailing-garbage", valid + b"garbage after the data\n" * 4, "ok", "trailing garbage"),
    ]
    return out
