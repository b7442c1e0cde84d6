"""Sun icon text files for sunglyph-import: a comment header of key=value
settings ended by "*/", then Height x ceil(Width / 16) items "0x" + up to four
hexadecimal digits, separated by a comma directly after each item."""
from .common import Case, HOSTILE_SIZES, THIRTY_DIGITS, rand

FORMAT = "sunicon"


def header(width=b"20", height=b"3", depth=b"1", version=b"1", bits=b"16"):
    return (b"/* Format_version=%s, Width=%s, Height=%s, Depth=%s, Valid_bits_per_item=%s\n */\n" %
            (version, width, height, depth, bits))


def items(values, per_line=8):
    text = b""
    for i, v in enumerate(values):
        if i % per_line == 0:
            text += b"\t"
        text += b"0x%04X" % v
        if i + 1 < len(values):
            text += b"," + (b"\n" if i % per_line == per_line - 1 else b"")
    return text + b"\n"


def icon(width, height, seed=1):
    n = (width + 15) // 16 * height
    data = rand(2 * n, seed)
    values = [data[2 * i] << 8 | data[2 * i + 1] for i in range(n)]
    return header(b"%d" % width, b"%d" % height) + items(values)


VALID = icon(20, 3)


def cases():
    out = [
        Case("valid", VALID, "ok", "positive control: a 20 x 3 icon the way the writer lays it out"),
        Case("writer-16x2", header(b"16", b"2") + b"\t0x8000,0x0001\n", "ok",
             "16 x 2 with one black pixel in each corner"),
        Case("empty", b"", "fail", "empty input"),
        Case("magic-only", b"/*", "fail", "the comment opener and nothing else"),
        Case("header-only", header(), "fail", "a complete header without items"),
        Case("header-unclosed", b"/* Width=16, Height=1, Depth=1\n", "fail",
             "a header whose closing token never comes"),
        Case("header-no-keys", b"/* just a comment */\n0x0000\n", "fail",
             "a closing token before any key, then end of input"),
        Case("half", VALID[: len(VALID) // 2], "fail", "a valid icon cut in half"),
        Case("short1", VALID[:-1], "ok", "a valid icon without its last newline"),
        Case("cut-in-last-item", VALID[: VALID.rindex(b"0x") + 2], "fail", "cut after the last item's \"0x\""),
        Case("cut-in-header", VALID[:30], "fail", "cut inside the header"),
    ]
    for w, h, what in HOSTILE_SIZES:
        out.append(Case("size-%dx%d" % (w, h), header(b"%d" % w, b"%d" % h) + items([0x1234] * 4), "fail",
                        what + " (with 4 items)"))
    for w in (1, 15, 16, 17, 31, 33, 100):
        out.append(Case("width-%d" % w, icon(w, 2, w), "ok", "an odd width of %d" % w))
    for field in ("width", "height", "depth", "version", "bits"):
        good = {"width": b"20", "height": b"3", "depth": b"1", "version": b"1", "bits": b"16"}[field]
        for text, tag, what in ((b"-1", "minus1", "-1"), (b"0", "0", "0"),
                                (b"+" + good, "plus", "a plus sign before the right value"),
                                (THIRTY_DIGITS, "30digits", "a 30-digit number"),
                                (b"2147483647", "intmax", "2^31-1"), (b"4294967297", "wrap", "2^32+1")):
            expect = "ok" if tag == "plus" else "fail"
            data = header(**{field: text}) + items([0x5555] * 6)
            out.append(Case("%s-%s" % (field, tag), data, expect, "%s as %s" % (what, field)))
    out += [
        Case("too-few-items", header() + items([1, 2, 3, 4, 5]), "fail", "one item fewer than the size needs"),
        Case("space-before-comma", header(b"16", b"2") + b"0x0001 ,0x0002\n", "fail",
             "white space between an item and its comma"),
        Case("double-comma", header(b"16", b"2") + b"0x0001,,0x0002\n", "fail", "two commas between items"),
        Case("no-comma", header(b"16", b"2") + b"0x0001 0x0002\n", "fail", "items without a comma"),
        Case("no-prefix", header(b"16", b"2") + b"0x0001,0002\n", "fail", "an item without \"0x\""),
        Case("no-digits", header(b"16", b"2") + b"0x0001,0x\n", "fail", "\"0x\" without digits"),
        Case("bad-digit", header(b"16", b"2") + b"0x0001,0xg\n", "fail", "a digit that is not hexadecimal"),
        Case("five-digits", header(b"16", b"2") + b"0x12345,0x0002\n", "fail",
             "a five-digit item: the fifth digit stands where the comma belongs"),
        Case("five-digits-last", header(b"16", b"2") + b"0x0001,0x12345\n", "ok",
             "a five-digit last item: the fifth digit is text after the items"),
        Case("upper-case", header(b"16", b"2") + b"0XABCD,0xABCD\n", "fail", "an upper-case X in \"0X\""),
        Case("upper-digits", header(b"16", b"2") + b"0xABCD,0xabcd\n", "ok", "upper- and lower-case digits"),
        Case("trailing-garbage", VALID + b"garbage, 0xzz\n" + rand(200, 3), "ok", "text after the last item"),
        Case("random-data", header(b"64", b"64") + rand(2048, 4), "fail", "a valid header with random data"),
        Case("random-text", header(b"16", b"4") + b"0x" + bytes(rand(200, 5)), "fail",
             "a valid header, \"0x\" and random bytes"),
        Case("token-1mb", b"/* " + b"A" * (1 << 20) + b" Width=16, Height=1 */\n0x0000\n", "fail",
             "a 1 MB header token"),
        Case("comment-1mb", b"/* " + b"word " * (1 << 18) + b"Width=16, Height=1 */\n0x0000\n", "ok",
             "a 1 MB header of short words before the keys"),
        Case("nul-in-key", b"/* Wid\x00th=16, Height=1 */\n0x0000\n", "fail",
             "a NUL byte inside the Width key: no width"),
        Case("nul-token", b"/* \x00 Width=16, \x00, Height=1 */\n0x0000\n", "ok",
             "NUL bytes as tokens of their own between the keys"),
        Case("blank-before-equals", b"/* Width =16, Height=1 */\n0x0000\n", "fail",
             "a blank before the \"=\" leaves the width unset"),
        Case("close-before-keys", b"/* note */ /* Width=16, Height=1 */\n0x0000\n", "ok",
             "a closing token before any key is an ordinary token"),
        Case("close-attached", b"/* Width=16, Height=1*/\n0x0000\n", "ok", "the closing token right after a number"),
        Case("key-without-number", b"/* Width=, Height=1, Width=16 */\n0x0000\n", "ok",
             "a key without a number, given again later"),
        Case("sign-only", b"/* Width=-, Height=1 */\n0x0000\n", "fail", "a minus sign without digits as width"),
        Case("unknown-keys", b"/* Size=99999999999999, Width=16, Height=1 */\n0x0000\n", "ok",
             "an unknown key with a huge number"),
        Case("text", b"this is not an icon\n", "fail", "a line of text"),
    ]
    return out
