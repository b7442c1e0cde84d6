"""MIME magic text files for magicdb-compile (the desktop library's parser).

One rule a line: offset[:end] type value [&mask] mime/type. A malformed line
is reported as "file:line: reason" and skipped; a file with no valid rule is
a failure ("Error parsing", status 1); a file with at least one valid rule
compiles. Each case holds at most three malformed lines, so that a failure
stays within a few lines of standard error."""
from .common import Case, THIRTY_DIGITS, rand, truncations

FORMAT = "magic"

VALID = (b"# a few rules\n"
         b"0 string \\x89PNG\\r\\n\\x1a\\n image/png\n"
         b"0 string GIF8 image/gif\n"
         b"0 belong 0x7f454c46 application/x-executable\n"
         b"0 beshort 0xffd8 &0xffff image/jpeg\n"
         b"0:64 string %PDF- application/pdf\n"
         b"4 leshort 258 application/x-test\n"
         b"8 lelong 4294967295 application/x-ones\n"
         b"0 byte 0x1f &0xff application/x-gzip-ish\n")

GOOD = b"0 string ok text/plain\n"

# (name, line, description): each line alone must be refused.
BAD_LINES = [
    ("fields-1", b"0", "one field"),
    ("fields-3", b"0 string abc", "three fields (no mime type)"),
    ("fields-6", b"0 string abc &abc text/plain extra", "six fields"),
    ("offset-minus1", b"-1 byte 1 text/plain", "offset -1"),
    ("offset-plus1", b"+1 byte 1 text/plain", "offset +1"),
    ("offset-30-digits", THIRTY_DIGITS + b" byte 1 text/plain", "a 30-digit offset"),
    ("offset-above-max", b"1048576 byte 1 text/plain", "offset 0x100000, one past the largest"),
    ("offset-2-32", b"4294967296 byte 1 text/plain", "offset 2^32"),
    ("offset-hex-empty", b"0x byte 1 text/plain", "offset 0x without digits"),
    ("offset-reversed", b"10:5 byte 1 text/plain", "offset range with end before start"),
    ("offset-colon-only", b": byte 1 text/plain", "offset ':'"),
    ("offset-open-end", b"5: byte 1 text/plain", "offset range without end"),
    ("offset-end-huge", b"0:" + THIRTY_DIGITS + b" byte 1 text/plain", "offset range with a 30-digit end"),
    ("offset-letters", b"abc byte 1 text/plain", "offset made of letters"),
    ("type-unknown", b"0 quad 1 text/plain", "unknown type"),
    ("type-empty-case", b"0 BYTE 1 text/plain", "type in capitals"),
    ("byte-256", b"0 byte 256 text/plain", "byte value 256"),
    ("byte-minus1", b"0 byte -1 text/plain", "byte value -1"),
    ("short-65536", b"0 beshort 65536 text/plain", "short value 65536"),
    ("long-2-32", b"0 belong 4294967296 text/plain", "long value 2^32"),
    ("long-30-digits", b"0 lelong " + THIRTY_DIGITS + b" text/plain", "a 30-digit long value"),
    ("hex-junk", b"0 belong 0x12g4 text/plain", "hexadecimal value with a bad digit"),
    ("mask-no-ampersand", b"0 byte 1 0xff text/plain", "mask without '&'"),
    ("mask-empty", b"0 byte 1 & text/plain", "mask '&' alone"),
    ("mask-too-big", b"0 byte 1 &0x100 text/plain", "byte mask 0x100"),
    ("string-mask-short", b"0 string abcd &\\xff\\xff text/plain", "string mask shorter than the value"),
    ("string-mask-long", b"0 string ab &\\xff\\xff\\xff text/plain", "string mask longer than the value"),
    ("string-25", b"0 string " + b"x" * 25 + b" text/plain", "string value of 25 bytes"),
    ("string-escapes-25", b"0 string " + b"\\x41" * 25 + b" text/plain", "25 escaped bytes"),
    ("escape-at-end", b"0 string abc\\", "backslash at the end of the line"),
    ("escape-x-short", b"0 string \\x4 text/plain", "\\x with one hex digit"),
    ("escape-x-bad", b"0 string \\xzz text/plain", "\\x with no hex digits"),
    ("escape-x-at-end", b"0 string ab\\x text/plain", "\\x at the end of the value"),
    ("escape-octal-big", b"0 string \\777 text/plain", "octal escape above \\377"),
    ("mime-no-slash", b"0 byte 1 textplain", "mime type without '/'"),
    ("mime-two-slashes", b"0 byte 1 text/plain/x", "mime type with two '/'"),
    ("mime-empty-sub", b"0 byte 1 text/", "mime type without subtype"),
    ("mime-empty-type", b"0 byte 1 /plain", "mime type without type"),
    ("mime-60", b"0 byte 1 " + b"a/" + b"b" * 58, "mime type of 60 characters"),
    ("mime-bad-char", b"0 byte 1 text/pl\"ain", "mime type with a quote"),
    ("mime-nul", b"0 byte 1 text/pl\x00ain", "mime type with a NUL byte"),
    ("mime-high-bytes", b"0 byte 1 text/\xc3\xa9t\xc3\xa9", "mime type with bytes above 127"),
]


def cases():
    out = [Case("valid", VALID, "ok", "positive control: eight rules of every type")]
    out += truncations("cut", VALID, "rule file")
    # Cut in half or one byte short, the earlier rules still compile.
    out = [c if c.name == "cut-empty" else c._replace(expect="ok") for c in out]
    out += [
        Case("comments-only", b"# nothing\n\n   \n\t# still nothing\n", "fail", "comments and blank lines only"),
        Case("blank-lines", b"\n" * 100000, "fail", "100000 blank lines"),
        Case("header-only", b"0", "fail", "an offset alone"),
        Case("no-newline", GOOD.rstrip(b"\n"), "ok", "a valid rule without a final newline"),
        Case("crlf", VALID.replace(b"\n", b"\r\n"), "ok", "CR LF line ends"),
        Case("mime-59", b"0 byte 1 a/" + b"b" * 57 + b"\n", "ok", "mime type of 59 characters, the longest"),
        Case("string-24", b"0 string " + b"\\x41" * 24 + b" text/plain\n", "ok", "string value of 24 bytes"),
        Case("offset-max", b"1048575 byte 1 text/plain\n0:0xfffff string x text/plain\n", "ok",
             "offsets at their maximum 0xfffff"),
        Case("values-max", b"0 byte 255 a/b\n0 beshort 65535 a/b\n0 lelong 0xffffffff a/b\n", "ok",
             "values at their maxima"),
        Case("values-zero", b"0 byte 0 a/b\n0 belong 0 &0 a/b\n", "ok", "value 0 and mask 0"),
        Case("value-plus1", b"0 byte +1 text/plain\n", "fail", "value +1"),
        Case("escaped-blank", b"0 string a\\ b\\\\c\\#\\n text/plain\n", "ok", "escaped blank, backslash and hash"),
        Case("octal-377", b"0 string \\377\\0\\12 text/plain\n", "ok", "octal escapes up to \\377"),
        Case("nul-in-string", b"0 string a\x00b text/plain\n", "ok", "a NUL byte inside a string value"),
        Case("line-1mb", b"0 string " + b"a" * (1 << 20) + b" text/plain\n", "fail", "a 1 MB line"),
        Case("line-1mb-then-good", b"#" + b"c" * (1 << 20) + b"\n" + GOOD, "ok", "a 1 MB comment line, then a rule"),
        Case("many-rules", b"".join(b"%d byte %d text/x-r%d\n" % (i % 1000, i % 256, i) for i in range(20000)),
             "ok", "20000 rules"),
        Case("bad-then-good", BAD_LINES[0][1] + b"\n" + BAD_LINES[20][1] + b"\n" + GOOD, "ok",
             "two malformed lines, then a rule"),
        Case("trailing-garbage", VALID + rand(300, 31).replace(b"\n", b" "), "ok",
             "a line of random bytes after the rules"),
        Case("random", rand(4096, 32).replace(b"\n", b"\t"), "fail", "random bytes on one line"),
        Case("binary", bytes(range(256)).replace(b"\n", b""), "fail", "every byte value but the newline"),
    ]
    for name, line, what in BAD_LINES:
        out.append(Case(name, line + b"\n", "fail", what))
    out.append(Case("offset-range-max", b"0:1048575 string a text/plain\n", "ok",
                    "an offset range over the whole first MiB"))
    return out
