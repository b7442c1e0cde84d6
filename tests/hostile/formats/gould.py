"""Gould scanner files (512-byte little-endian header blocks, then pixel
bytes) for scanner-import."""
import struct

from .common import Case, rand, truncations

FORMAT = "gould"

BLOCK = 512


def header(rows16=2, bytes16=6, bits=8, blocks=1, rows32=0, bytes32=0, colour_type=0, further=None):
    """The header blocks; `further` overrides how many blocks follow the first."""
    h = bytearray(b"\x66") * BLOCK
    h[2:10] = struct.pack("<HHHH", rows16 & 0xFFFF, bytes16 & 0xFFFF, bits & 0xFFFF, blocks & 0xFFFF)
    h[12:24] = struct.pack("<III", rows32 & 0xFFFFFFFF, bytes32 & 0xFFFFFFFF, colour_type & 0xFFFFFFFF)
    count = blocks - 1 if further is None else further
    extra = b"".join(bytes([0x30 + b % 64]) * BLOCK for b in range(1, count + 1))
    return bytes(h) + extra


def gould(data_len=None, seed=1, **fields):
    h = header(**fields)
    if data_len is None:
        data_len = 12
    return h + rand(data_len, seed)


def cases():
    valid = gould()
    out = [
        Case("valid", valid, "ok", "positive control: an 8-bit scan of 6 x 2"),
        Case("valid-24bit", gould(bits=24, bytes16=12, data_len=24), "ok", "a 24-bit scan of 4 x 2"),
        Case("valid-16bit", gould(bits=16, bytes16=8, data_len=16), "ok", "a 16-bit scan of 4 x 2"),
        Case("colour-type-3", gould(bits=4, bytes16=3, colour_type=3, data_len=36), "ok",
             "4 bits per pixel with colour type 3: 6 x 2 RGB"),
        Case("long-forms", gould(rows16=0, rows32=3, bytes16=0, bytes32=5, data_len=15), "ok",
             "rows and bytes per line from the 32-bit fields"),
        Case("blocks-3", gould(blocks=3), "ok", "three header blocks before the pixels"),
        Case("blocks-0", gould(blocks=0), "ok", "header-block count 0 (one block)"),
    ]
    out += truncations("cut", valid)
    out += [
        Case("header-short1", header()[:-1], "fail", "511 header bytes"),
        Case("header-only", header(), "fail", "a header without pixel data"),
        Case("blocks-cut", gould(blocks=3)[:1500], "fail", "cut inside the further header blocks"),
        Case("blocks-max", gould(blocks=0xFFFF, further=2), "fail", "65535 header blocks claimed, 3 present"),
        Case("size-0xN", gould(bytes16=0, bytes32=0, data_len=0), "ok", "0 bytes per line: a pixmap of width 0"),
        Case("size-Nx0", gould(rows16=0, rows32=0, data_len=0), "ok", "0 rows: a pixmap of height 0"),
        Case("size-0-huge-rows", gould(bytes16=0, bytes32=0, rows16=0, rows32=574836471, data_len=0), "fail",
             "width 0 with a huge height (rows that cost no data)"),
        Case("empty-rows-spin", gould(bytes16=0, bytes32=0, rows16=0, rows32=0x7FFFFFFF, data_len=0), "fail",
             "width 0 with 2^31-1 rows: billions of empty rows from a 512-byte file"),
        Case("width0-rows16-max", gould(bytes16=0, bytes32=0, rows16=0xFFFF, data_len=0), "ok",
             "width 0 with 65535 rows (the 16-bit field's maximum)"),
        Case("size-65536x65536", gould(rows16=0, rows32=65536, bytes16=0, bytes32=65536, data_len=64), "fail",
             "65536 x 65536 claimed on a tiny file"),
        Case("size-2-31-1x1", gould(rows16=1, bytes16=0, bytes32=0x7FFFFFFF, data_len=64), "fail",
             "width 2^31-1"),
        Case("size-1x2-31-1", gould(rows16=0, rows32=0x7FFFFFFF, bytes16=1, data_len=64), "fail",
             "height 2^31-1"),
        Case("size-2-32-1x1", gould(rows16=1, bytes16=0, bytes32=0xFFFFFFFF, data_len=64), "fail",
             "width 2^32-1 (beyond int)"),
        Case("size-1x2-32-1", gould(rows16=0, rows32=0xFFFFFFFF, bytes16=1, data_len=64), "fail",
             "height 2^32-1 (beyond int)"),
        Case("size-0x55555556x1", gould(rows16=1, bytes16=0, bytes32=0x55555556, data_len=64), "fail",
             "width 0x55555556: width x 3 overflows 32 bits"),
        Case("size-24bit-overflow", gould(rows16=1, bits=24, bytes16=0, bytes32=0xFFFFFFFF, data_len=64), "fail",
             "24 bits and 2^32-1 bytes per line: columns x 3 beyond 32 bits"),
        Case("bits-1-width-overflow", gould(rows16=1, bits=1, colour_type=1, bytes16=0, bytes32=0x20000000,
                                            data_len=64), "fail",
             "1 bit per pixel and 2^29 bytes per line: bytes x 8 overflows 32 bits"),
        Case("size-max16", gould(rows16=0xFFFF, bytes16=0xFFFF, data_len=64), "fail",
             "65535 x 65535 from the 16-bit fields on a tiny file"),
        Case("rows16-negative", gould(rows16=0x8000, data_len=64), "fail",
             "rows 0x8000 (negative as a signed field) on a tiny file"),
        Case("bytes16-negative", gould(bytes16=0x8000, data_len=64), "fail",
             "bytes per line 0x8000 (negative as a signed field) on a tiny file"),
        Case("rows32-negative", gould(rows16=0, rows32=0x80000000, data_len=64), "fail",
             "32-bit rows 2^31 (negative as a signed field)"),
        Case("bytes32-negative", gould(bytes16=0, bytes32=0x80000000, data_len=64), "fail",
             "32-bit bytes per line 2^31 (negative as a signed field)"),
        Case("blocks-negative", gould(blocks=0x8000, further=1), "fail",
             "0x8000 header blocks (negative as a signed field), 2 present"),
        Case("bits-0", gould(bits=0), "fail", "bits per pixel 0 (a division by zero)"),
        Case("bits-max", gould(bits=0xFFFF, rows16=2, bytes16=6, data_len=0), "ok",
             "bits per pixel 65535: width 0, 2 empty rows"),
        Case("bits-negative", gould(bits=0x8000, rows16=2, bytes16=0x8000, data_len=12), "fail",
             "bits per pixel 0x8000 (negative as a signed field): 8 pixels of 3 bytes, data short"),
        Case("bits-4-colour-type-0", gould(bits=4, bytes16=3), "fail",
             "4 bits per pixel and colour type 0: incorrect colour type"),
        Case("colour-type-max", gould(bits=4, bytes16=3, colour_type=0xFFFFFFFF, data_len=36), "ok",
             "colour type 2^32-1: three bytes a pixel"),
        Case("colour-type-2", gould(bits=4, bytes16=3, colour_type=2, data_len=24), "ok",
             "colour type 2: two bytes a pixel"),
        Case("pixels-short1", gould(data_len=11), "fail", "pixel data one byte short"),
        Case("megabyte-header", gould(blocks=2048), "ok", "a 1 MB header of 2048 blocks"),
        Case("nul-header", bytes(BLOCK) + rand(12, 2), "fail", "a header of NUL bytes (bits per pixel 0)"),
        Case("random-data", gould(rows16=64, bytes16=64, data_len=4096, seed=3), "ok",
             "a valid header with random data"),
        Case("random", rand(2048, 4), "any", "2 KB of random bytes"),
        Case("trailing-garbage", valid + b"garbage after the image\n" * 4, "ok", "trailing garbage"),
        Case("text", b"this is not a Gould file\n" * 30, "any", "750 bytes of plain text"),
    ]
    return out
