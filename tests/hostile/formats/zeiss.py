"""Zeiss confocal raw files (pixel bytes, then a 1024-byte trailer of three
colour tables and the size, little-endian) for microscope-import."""
import struct

from .common import Case, rand, truncations

FORMAT = "zeiss"

TRAILER = 1024
IDENTITY = bytes(range(256))


def trailer(cols, rows, blue=IDENTITY, red=IDENTITY, green=IDENTITY):
    t = bytearray(blue + red + green + b"\x55" * 256)
    t[776:780] = struct.pack("<HH", cols & 0xFFFF, rows & 0xFFFF)
    return bytes(t)


def image(cols, rows, pixels=None, **tables):
    if pixels is None:
        pixels = rand(cols * rows, cols * 31 + rows)
    return pixels + trailer(cols, rows, **tables)


def cases():
    valid = image(9, 5)
    colour = image(9, 5, red=bytes(255 - i for i in range(256)))
    blue_off = bytearray(IDENTITY)
    blue_off[0] = 1
    out = [
        Case("valid", valid, "ok", "positive control: 9 x 5 with identity tables (graymap)"),
        Case("valid-colour", colour, "ok", "9 x 5 with a reversed red table (pixmap)"),
        Case("one-entry-off", image(9, 5, blue=bytes(blue_off)), "ok", "blue entry 0 holding 1 (pixmap)"),
        Case("tables-zero", image(9, 5, blue=bytes(256), red=bytes(256), green=bytes(256)), "ok",
             "all three tables 0"),
        Case("one-pixel", image(1, 1), "ok", "a file of 1025 bytes: one pixel"),
    ]
    out += truncations("cut", valid)
    out += [
        Case("trailer-only", trailer(9, 5), "fail", "the 1024-byte trailer alone (exactly 1024 bytes)"),
        Case("trailer-only-0x0", trailer(0, 0), "fail", "a 1024-byte trailer of size 0 x 0"),
        Case("short-1023", trailer(1, 1)[:1023], "fail", "1023 bytes"),
        Case("plus1", image(9, 5, pixels=rand(46, 3)), "fail", "one pixel byte more than the size says"),
        Case("minus1", image(9, 5, pixels=rand(44, 3)), "fail", "one pixel byte fewer than the size says"),
        Case("cols-0", image(0, 5, pixels=rand(5, 4)), "fail", "cols 0"),
        Case("rows-0", image(5, 0, pixels=rand(5, 4)), "fail", "rows 0"),
        Case("size-0x0", image(0, 0, pixels=rand(5, 4)), "fail", "cols and rows 0"),
        Case("cols-max", image(0xFFFF, 1), "ok", "cols 65535 (the field's maximum), 1 row"),
        Case("rows-max", image(1, 0xFFFF), "ok", "rows 65535, 1 column"),
        Case("cols-negative", image(0x8000, 1), "ok", "cols 0x8000 (negative as a signed field) with its data"),
        Case("size-max-small-file", image(0xFFFF, 0xFFFF, pixels=rand(64, 5)), "fail",
             "65535 x 65535 claimed by a small file (the product overflows a signed 32-bit int)"),
        Case("size-max-negative", image(0x8000, 0xFFFF, pixels=rand(64, 5)), "fail",
             "0x8000 x 65535 claimed by a small file"),
        Case("size-0x5556x3", image(0x5556, 3, pixels=rand(64, 6)), "fail",
             "0x5556 x 3 claimed by a small file"),
        Case("megabyte", image(1024, 1024, pixels=rand(1 << 20, 9)), "ok", "a 1 MB image of random pixels"),
        Case("random-pixels", image(64, 64), "ok", "valid trailer, random pixel bytes"),
        Case("random-trailer", rand(2048, 10), "any", "2 KB of random bytes"),
        Case("trailing-garbage", valid + b"garbage after the image\n" * 4, "fail",
             "trailing garbage: the trailer is looked for at the end of the file"),
        Case("text", b"this is not a Zeiss file at all\n" * 40, "fail", "1280 bytes of plain text"),
        Case("nul", bytes(2048), "fail", "2048 NUL bytes (size 0 x 0)"),
    ]
    return out
