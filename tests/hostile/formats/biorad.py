"""Bio-Rad confocal files (76-byte little-endian header, then equal-sized
byte images) for confocal-import, which is run to extract image 0."""
import struct

from .common import Case, rand, truncations

FORMAT = "biorad"

HEADER = 76
ID = 12345


def header(cols=9, rows=5, images=1, byte_format=1, ident=ID, fill=0x20):
    h = bytearray([fill]) * HEADER
    h[0:6] = struct.pack("<HHH", cols & 0xFFFF, rows & 0xFFFF, images & 0xFFFF)
    h[14:16] = struct.pack("<H", byte_format & 0xFFFF)
    h[54:56] = struct.pack("<H", ident & 0xFFFF)
    return bytes(h)


def biorad(cols=9, rows=5, images=1, data=None, **fields):
    if data is None:
        data = rand(cols * rows * images, cols + rows * 7 + images)
    return header(cols, rows, images, **fields) + data


def cases():
    valid = biorad()
    out = [
        Case("valid", valid, "ok", "positive control: one 9 x 5 byte image"),
        Case("valid-3-images", biorad(images=3), "ok", "three 9 x 5 images (the first is extracted)"),
        Case("header-zeros", header(fill=0), "fail", "a header whose unused bytes are NUL, without data"),
    ]
    out += truncations("cut", valid)
    out += [
        Case("magic-only", header()[:56], "fail", "the header up to its file identifier"),
        Case("header-only", header(), "fail", "a valid header without image data"),
        Case("header-short1", header()[:-1], "fail", "75 header bytes"),
        Case("ident-wrong", biorad(ident=0x3930), "fail", "file identifier with its bytes swapped"),
        Case("ident-0", biorad(ident=0), "fail", "file identifier 0"),
        Case("cols-0", biorad(cols=0, data=rand(45, 1)), "fail", "cols 0"),
        Case("rows-0", biorad(rows=0, data=rand(45, 1)), "fail", "rows 0"),
        Case("size-0x0", biorad(cols=0, rows=0, data=b""), "fail", "cols and rows 0"),
        Case("images-0", biorad(images=0, data=rand(45, 1)), "fail", "image count 0"),
        Case("word-image", biorad(byte_format=0, data=rand(90, 5)), "ok", "a word image (16-bit samples)"),
        Case("word-image-short", biorad(byte_format=0), "fail", "a word image holding half its bytes"),
        Case("word-image-odd", biorad(byte_format=0, data=rand(89, 5)), "fail", "a word image one byte short"),
        Case("byte-format-max", biorad(byte_format=0xFFFF), "ok", "byte-format flag 65535 (not 0: bytes)"),
        Case("cols-max", biorad(cols=0xFFFF, rows=1), "ok", "cols 65535 (the field's maximum) with its data"),
        Case("rows-max", biorad(cols=1, rows=0xFFFF), "ok", "rows 65535 with its data"),
        Case("cols-negative", biorad(cols=0x8000, rows=1), "ok", "cols 0x8000 (negative as a signed field)"),
        Case("size-max-small-file", biorad(cols=0xFFFF, rows=0xFFFF, data=rand(100, 2)), "fail",
             "65535 x 65535 claimed by a small file"),
        Case("size-negative-small-file", biorad(cols=0x8000, rows=0x8000, data=rand(100, 2)), "fail",
             "0x8000 x 0x8000 claimed by a small file (the product overflows a signed 32-bit int)"),
        Case("images-max", biorad(images=0xFFFF, data=rand(45, 3)), "ok",
             "65535 images claimed, only the first present"),
        Case("images-negative", biorad(images=0x8000, data=rand(45, 3)), "ok",
             "0x8000 images claimed (negative as a signed field), only the first present"),
        Case("images-max-size-max", biorad(cols=0xFFFF, rows=0xFFFF, images=0xFFFF, data=rand(100, 4)), "fail",
             "images x rows x cols overflowing 32 bits, on a small file"),
        Case("megabyte", biorad(cols=1024, rows=1024), "ok", "a 1 MB image"),
        Case("random-data", header() + rand(45, 5), "ok", "a valid header with random data"),
        Case("random", rand(512, 6), "fail", "512 random bytes (no identifier)"),
        Case("trailing-garbage", valid + b"garbage after the image\n" * 4, "ok",
             "trailing garbage after the only image"),
        Case("text", b"this is not a Bio-Rad file\n" * 4, "fail", "plain text"),
    ]
    return out
