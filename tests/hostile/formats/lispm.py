"""Lisp Machine bitmaps for lmbitmap-import: the 21-byte identification
string, little-endian 16-bit width, height and padded width, a depth byte and
9 skipped bytes (37 in all), then complemented little-endian 32-bit words of
1- to 16-bit pixel fields, each row padded to a multiple of 32 pixels. Width
and height are signed 16-bit numbers, so their largest value is 32767."""
import struct

from .common import Case, rand

FORMAT = "lispm"

MAGIC = b"This is a BitMap file"


def field_bits(depth):
    f = 1
    while f < max(depth, 1):
        f *= 2
    return f


def header(width, height, depth, padded=None, skipped=bytes(9)):
    if padded is None:
        padded = (width + 31) // 32 * 32 & 0xFFFF
    return MAGIC + struct.pack("<HHH", width & 0xFFFF, height & 0xFFFF, padded & 0xFFFF) + bytes([depth]) + skipped


def data_bytes(width, height, depth):
    return (width + 31) // 32 * 32 * field_bits(depth) // 8 * height


def bitmap(width, height, depth, seed=1, **kw):
    return header(width, height, depth, **kw) + rand(data_bytes(width, height, depth), seed)


VALID = bitmap(40, 6, 4)


def cases():
    out = [
        Case("valid", VALID, "ok", "positive control: 40 x 6 at depth 4 (maxval 15)"),
        Case("depth1-width10", header(10, 2, 1) + b"\x00\x00\x00\x00\xff\xff\xff\xff", "ok",
             "depth 1, width 10: one word per row, a white and a black row"),
        Case("empty", b"", "fail", "empty input"),
        Case("magic-only", MAGIC, "fail", "the identification string only"),
        Case("magic-short", MAGIC[:10], "fail", "a file shorter than the identification string"),
        Case("magic-wrong", b"This is a BitMap fil!" + VALID[21:], "fail", "the identification string's last byte wrong"),
        Case("magic-case", b"this is a bitmap file" + VALID[21:], "fail", "the identification string in lower case"),
        Case("header-only", header(40, 6, 4), "fail", "a complete header without pixel words"),
        Case("cut-in-width", VALID[:22], "fail", "cut inside the width"),
        Case("cut-in-padded", VALID[:26], "fail", "cut inside the padded width"),
        Case("cut-before-depth", VALID[:27], "fail", "cut before the depth byte"),
        Case("cut-in-skipped", VALID[:32], "fail", "cut inside the 9 skipped bytes"),
        Case("short1", VALID[:-1], "fail", "a valid bitmap cut one byte short"),
        Case("half", VALID[: len(VALID) // 2], "fail", "a valid bitmap cut in half"),
        Case("cut-at-row", VALID[:37 + data_bytes(40, 3, 4)], "fail", "the pixel words end after half the rows"),
        Case("size-0x5", header(0, 5, 1), "ok", "width 0: rows of no words"),
        Case("size-5x0", header(5, 0, 1), "ok", "height 0: no rows"),
        Case("size-0x32767", header(0, 32767, 8), "ok", "width 0 with the largest height"),
        Case("size-32767x32767", header(32767, 32767, 8) + rand(64, 2), "fail",
             "the largest size, 32767 x 32767, on a tiny file"),
        Case("size-32767x1", bitmap(32767, 1, 8, 3), "ok", "the largest width, 32767, one row at depth 8"),
        Case("size-1x32767-short", header(1, 32767, 1) + rand(400, 4), "fail",
             "the largest height with data for 100 rows"),
        Case("size-1x1", bitmap(1, 1, 1, 5), "ok", "width +1 and height +1"),
        Case("width-minus1", header(0xFFFF, 5, 1) + rand(80, 6), "fail", "width 0xFFFF, -1 as a signed number"),
        Case("height-minus1", header(5, 0xFFFF, 1) + rand(80, 6), "fail", "height 0xFFFF, -1 as a signed number"),
        Case("width-min", header(0x8000, 1, 1) + rand(80, 6), "fail", "width 0x8000, the most negative"),
        Case("height-min", header(1, 0x8000, 1) + rand(80, 6), "fail", "height 0x8000, the most negative"),
        Case("padded-0", bitmap(40, 6, 4, 7, padded=0), "ok", "a padded width of 0 (the field is not used)"),
        Case("padded-minus1", bitmap(40, 6, 4, 7, padded=0xFFFF), "ok", "a padded width of 0xFFFF"),
        Case("padded-wrong", bitmap(40, 6, 4, 7, padded=32), "ok", "a padded width that disagrees with the width"),
        Case("skipped-nonzero", bitmap(40, 6, 4, 8, skipped=b"\xff" * 9), "ok", "the 9 skipped bytes not zero"),
        Case("trailing-garbage", VALID + rand(1000, 9), "ok", "random bytes after the last row"),
        Case("random-data", bitmap(64, 64, 3, 10), "ok",
             "depth 3 (4-bit fields) with random words: field values above maxval 7"),
        Case("random-short", header(64, 64, 8) + rand(1000, 11), "fail", "a valid header, too little random data"),
        Case("width-33-depth-8", bitmap(33, 3, 8, 12), "ok", "width 33 at depth 8: 16 words per row"),
        Case("text", b"This is a BitMap file, or so it says\n", "fail", "the identification string in a line of text"),
    ]
    for depth in (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 16):
        out.append(Case("depth-%d" % depth, bitmap(37, 4, depth, 20 + depth), "ok",
                        "depth %d%s" % (depth, " (read as 1)" if depth == 0 else
                                        " (16-bit fields, values above maxval clipped)" if 8 < depth < 16 else "")))
    out.append(Case("depth-16-short1", bitmap(37, 4, 16, 40)[:-1], "fail",
                    "depth 16 cut one byte short, inside a 16-bit field"))
    out.append(Case("depth-16-odd", bitmap(37, 4, 16, 41)[:-3], "fail",
                    "depth 16 ending on an odd byte count"))
    out.append(Case("depth-16-wide", bitmap(32767, 2, 16, 42), "ok", "the largest width at depth 16"))
    for depth in (17, 24, 32, 33, 0x7F, 0xFF):
        out.append(Case("depth-%d" % depth, bitmap(37, 4, min(depth, 32), 30) if depth <= 32 else
                        header(37, 4, depth) + rand(640, 31), "fail", "depth %d, beyond 16" % depth))
    return out
