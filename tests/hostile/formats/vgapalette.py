"""Palette files for vgadac-load: lines of four decimal integers (index, red,
green, blue), optionally followed by any text; blank lines are skipped.

An index outside 0..255 is a parse error of its line; components are passed
on as they are (the simulated DAC keeps their low six bits). A line that
does not begin with four integers before the end of the file is a parse
error; an incomplete last entry ends the file."""
from .common import Case, THIRTY_DIGITS, rand, truncations

FORMAT = "vgapalette"

VALID = b"".join(b"%d %d %d %d entry %d\n" % (i, i % 64, (i * 3) % 64, 63 - i % 64, i) for i in range(256))


def cases():
    out = [Case("valid", VALID, "ok", "positive control: all 256 entries with comments")]
    out += truncations("cut", VALID, "palette")
    # A cut-off last entry ends the file without an error.
    out = [c._replace(expect="ok") for c in out]
    out += [
        Case("header-only", b"1", "ok", "one number (an incomplete last entry)"),
        Case("three-numbers-last", b"1 63 0 0\n7 1 2", "ok", "three numbers on the last line"),
        Case("blank-lines", b"\n\n1 2 3 4\n\n\n   \n5 6 7 8\n", "ok", "blank lines between entries"),
        Case("index-minus1", b"-1 0 0 0\n", "fail", "index -1"),
        Case("index-256", b"256 0 0 0\n", "fail", "index 256"),
        Case("index-plus1", b"+1 1 1 1\n", "ok", "index +1"),
        Case("index-max", b"255 63 63 63\n0 0 0 0\n", "ok", "indices 255 and 0"),
        Case("index-2-31", b"2147483647 0 0 0\n", "fail", "index 2^31-1"),
        Case("index-2-32", b"4294967296 0 0 0\n", "fail", "index 2^32"),
        Case("index-30-digits", THIRTY_DIGITS + b" 0 0 0\n", "fail", "a 30-digit index"),
        Case("component-64", b"1 64 64 64\n", "ok", "components 64 (above the DAC's range)"),
        Case("component-255", b"1 255 255 255\n", "ok", "components 255"),
        Case("component-minus1", b"1 -1 -1 -1\n", "ok", "components -1"),
        Case("component-2-31", b"1 2147483647 -2147483648 0\n", "ok", "components at the int limits"),
        Case("component-30-digits", b"1 " + THIRTY_DIGITS + b" 0 0\n", "fail", "a 30-digit component"),
        Case("letter-for-number", b"1 2 3 4\n5 6 7 8\n4 10 x 5\n", "fail", "a letter for the third number on line 3"),
        Case("comma-separated", b"1,2,3,4\n", "fail", "numbers separated by commas"),
        Case("comment-line", b"# palette\n1 2 3 4\n", "fail", "a comment line (not part of the format)"),
        Case("sign-only", b"1 - 3 4\n", "fail", "a lone minus sign"),
        Case("nul-byte", b"1 2\x003 4\n", "fail", "a NUL byte between the numbers"),
        Case("nul-in-comment", b"1 2 3 4 name\x00with nul\n5 6 7 8\n", "ok", "a NUL byte in the trailing text"),
        Case("crlf", VALID.replace(b"\n", b"\r\n"), "ok", "CR LF line ends"),
        Case("tabs", b"1\t2\t3\t4\n", "ok", "tabs between the numbers"),
        Case("comment-1mb", b"1 2 3 4 " + b"c" * (1 << 20) + b"\n5 6 7 8\n", "ok", "a 1 MB comment after an entry"),
        Case("blank-1mb", b" " * (1 << 20) + b"1 2 3 4\n", "ok", "1 MB of blanks before an entry"),
        Case("newlines-1mb", b"\n" * (1 << 20), "ok", "1 MB of blank lines"),
        Case("digits-1mb", b"1" * (1 << 20) + b" 2 3 4\n", "fail", "a 1 MB number"),
        Case("many-lines", b"1 2 3 4\n" * 100000, "ok", "one entry given 100000 times"),
        Case("trailing-garbage", VALID + b"garbage at the end\n", "fail", "a line of text after the entries"),
        Case("random", rand(4096, 61), "fail", "random bytes"),
    ]
    return out
