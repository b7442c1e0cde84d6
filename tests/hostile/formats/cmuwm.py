"""CMU window manager bitmaps for winbitmap-import: magic F1 00 40 BB,
big-endian signed 32-bit width and height, a big-endian signed 16-bit depth
that must be 1, then rows of ceil(width / 8) bytes, 1 = white."""
import struct

from .common import Case, HOSTILE_SIZES, rand

FORMAT = "cmuwm"

MAGIC = b"\xf1\x00\x40\xbb"


def header(width, height, depth=1):
    return MAGIC + struct.pack(">IIH", width & 0xFFFFFFFF, height & 0xFFFFFFFF, depth & 0xFFFF)


def bitmap(width, height, seed=1):
    return header(width, height) + rand((width + 7) // 8 * height, seed)


VALID = bitmap(10, 7)


def cases():
    out = [
        Case("valid", VALID, "ok", "positive control: 10 x 7, two bytes per row"),
        Case("width16", bitmap(16, 3, 2), "ok", "width 16: no pad bits"),
        Case("all-white", header(13, 4) + b"\xff" * 8, "ok", "all bytes 0xFF: a white bitmap"),
        Case("all-black", header(13, 4) + b"\x00" * 8, "ok", "all bytes 0x00: a black bitmap"),
        Case("empty", b"", "fail", "empty input"),
        Case("magic-only", MAGIC, "fail", "the magic number only"),
        Case("magic-short", MAGIC[:3], "fail", "three bytes of the magic number"),
        Case("magic-wrong", b"\xf1\x00\x40\xbc" + VALID[4:], "fail", "a wrong magic number"),
        Case("magic-swapped", MAGIC[::-1] + VALID[4:], "fail", "the magic number in little-endian order"),
        Case("header-only", header(10, 7), "fail", "a complete header without rows"),
        Case("cut-in-width", VALID[:6], "fail", "cut inside the width"),
        Case("cut-in-height", VALID[:10], "fail", "cut inside the height"),
        Case("cut-in-depth", VALID[:13], "fail", "cut inside the depth"),
        Case("short1", VALID[:-1], "fail", "a valid bitmap cut one byte short"),
        Case("half", VALID[: len(VALID) // 2], "fail", "a valid bitmap cut in half"),
    ]
    for w, h, what in HOSTILE_SIZES:
        if w == 0 or h == 0:
            # Rows of width 0 and a height of 0 cost no data: the header alone
            # is a whole picture, as long as the library would read it back
            # (it refuses a huge count of empty rows, not a huge width of none).
            expect = "ok" if h == 0 or max(w, h) <= 65536 else "fail"
            data = header(w, h)
        else:
            expect, data = "fail", header(w, h) + rand(20, 2)
        out.append(Case("size-%dx%d" % (w, h), data, expect, what))
    for field in ("width", "height"):
        for value, tag, what in ((-1, "minus1", "-1"), (1, "plus1", "1"), (0x7FFFFFFF, "max", "2^31-1"),
                                 (-0x80000000, "min", "-2^31")):
            w, h = (value, 3) if field == "width" else (3, value)
            if value == 1:
                out.append(Case("%s-%s" % (field, tag), bitmap(w, h, 3), "ok", "%s %s" % (field, what)))
            else:
                out.append(Case("%s-%s" % (field, tag), header(w, h) + rand(64, 3), "fail",
                                "%s %s" % (field, what)))
    for depth, tag in ((0, "0"), (-1, "minus1"), (8, "8"), (0x7FFF, "max"), (-0x8000, "min"), (2, "2")):
        out.append(Case("depth-" + tag, header(10, 7, depth) + VALID[14:], "fail", "depth %d" % depth))
    out += [
        Case("size-46341x46341", header(46341, 46341) + rand(64, 4), "fail",
             "width x height beyond 2^31 on a tiny file"),
        Case("size-0x65536", header(0, 65536), "ok", "width 0 with 65536 rows"),
        Case("size-0x65537", header(0, 65537), "fail", "width 0 with more rows than the library believes"),
        Case("zero-width-row-loop", header(0, 0x7FFFFFFF), "fail",
             "width 0 and 2^31-1 rows that cost no data: refused, not looped over"),
        Case("trailing-garbage", VALID + rand(500, 5), "ok", "random bytes after the last row"),
        Case("random-data", header(64, 64) + rand(512, 6), "ok", "a valid header with random rows"),
        Case("random-short", header(64, 64) + rand(300, 7), "fail", "a valid header with too few random rows"),
        Case("random", rand(600, 8), "fail", "random bytes"),
        Case("text", b"not a bitmap\n", "fail", "a line of text"),
    ]
    return out
