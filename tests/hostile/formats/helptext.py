"""Documentation-string files (the editor's DOC file) for helptext-summary.

Any byte sequence is a valid input: the program must end with status 0 and a
complete summary on every case; only the time and memory it takes are at
stake, so every case here is "ok"."""
from .common import Case, THIRTY_DIGITS, rand

FORMAT = "helptext"

US = b"\x1f"


def entry(kind, name, *lines):
    return US + kind + name + b"".join(b"\n" + line for line in lines)


VALID = (b"Text before the first separator is skipped.\n" +
         entry(b"F", b"forward-char", b"Move point right N characters (left if N is negative).", b"") +
         entry(b"V", b"fill-column", b"*Column beyond which automatic line-wrapping happens.", b"") +
         entry(b"F", b"insert", b"Insert the arguments @, { and } at point.", b""))


def cases():
    out = [Case("valid", VALID, "ok", "positive control: three documented entries")]
    out += [
        Case("empty", b"", "ok", "empty input: preamble and an empty table"),
        Case("no-separator", b"just some text\nwithout any separator\n", "ok", "text without a separator"),
        Case("separator-only", US, "ok", "a lone separator: one entry without kind or name"),
        Case("separator-last", VALID + US, "ok", "a separator as the very last byte"),
        Case("separators-only", US * 4096, "ok", "4096 separators in a row: 4096 empty entries"),
        Case("kind-only", US + b"F", "ok", "separator and kind byte, then end of input"),
        Case("newline-as-kind", US + b"\nname\nline\n", "ok", "a newline as the kind byte"),
        Case("separator-in-name", US + b"Fab" + US + b"Vcd\n", "ok", "a separator ending a name"),
        Case("separator-after-newline", US + b"Fname\n" + US + b"Fother\n", "ok",
             "a newline just before a separator: an empty last line"),
        Case("cut-half", VALID[: len(VALID) // 2], "ok", "a valid file cut in half"),
        Case("cut-short1", VALID[:-1], "ok", "a valid file cut one byte short"),
        Case("nul-bytes", entry(b"F", b"na\x00me", b"doc\x00line", b"\x00") + entry(b"V", b"\x00", b""), "ok",
             "NUL bytes in names and documentation lines"),
        Case("name-1mb", entry(b"F", b"n" * (1 << 20), b"doc"), "ok", "a 1 MB name"),
        Case("line-1mb", entry(b"F", b"name", b"@{}" * (1 << 18)), "ok",
             "a documentation line of 768 KB of characters that are escaped"),
        Case("long-name-512", entry(b"F", b"x" * 511, b"") + entry(b"F", b"y" * 512, b"") +
             entry(b"F", b"z" * 513, b""), "ok", "names of 511, 512 and 513 bytes (around the work buffer)"),
        Case("many-lines", US + b"Fname" + b"\n" * 200000, "ok", "one entry with 200000 empty lines"),
        Case("same-names", b"".join(entry(k, b"same", b"") for k in (b"V", b"F", b"\x80", b"\x7f") * 500), "ok",
             "2000 entries of one name with kinds of both signs"),
        Case("entries-102", b"".join(entry(b"F", b"f%03d" % i, b"") for i in range(102)), "ok",
             "102 entries: a table break after the 101st"),
        Case("entries-100000", b"".join(entry(b"V", b"%d" % ((i * 7919) % 100000), b"d") for i in range(100000)),
             "ok", "100000 entries in scrambled order"),
        Case("numbers", entry(b"F", THIRTY_DIGITS, b"-1", b"+1", b"0", b"2147483647", b"4294967295"), "ok",
             "numbers as names and lines (nothing is numeric here)"),
        Case("crlf", entry(b"F", b"name\r", b"doc\r", b""), "ok", "CR before every newline"),
        Case("high-bytes", entry(b"F", bytes(range(0x80, 0x100)), bytes(range(0x20, 0x100))), "ok",
             "bytes above 127 in the name and the text"),
        Case("trailing-garbage", VALID + rand(2000, 11).replace(US, b""), "ok",
             "random bytes after the last entry"),
        Case("random", rand(65536, 12), "ok", "64 KB of random bytes"),
        Case("random-separators", bytes(b"\x1f\nF\x00"[b % 4] for b in rand(65536, 13)), "ok",
             "64 KB of separators, newlines, kind letters and NUL bytes"),
    ]
    return out
