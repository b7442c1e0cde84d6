"""Position files (38-byte records) for boardsheet.

Every file is readable by the format's rules: the record count is the size
divided by 38, a partial last record is ignored, depth 0 marks an empty slot.
Squares of 64 and above and piece kind 7 do not occur in sound files; the
printer must still show them without reading outside its tables."""
import struct

from .common import Case, rand

FORMAT = "position"

OPENING = ["rnbqkbnr", "pppppppp", "        ", "        ", "        ", "        ", "PPPPPPPP", "RNBQKBNR"]


def pack(ranks8to1):
    kinds = " PNBRQK"
    board = bytearray(32)
    for r in range(8):
        row = ranks8to1[7 - r]
        for c in range(4):
            def nib(ch):
                k = kinds.index(ch.upper())
                return k | (8 if ch.islower() else 0)
            board[4 * r + c] = nib(row[2 * c]) << 4 | nib(row[2 * c + 1])
    return bytes(board)


def record(board=None, frm=12, to=28, flags=1, depth=5, score=-30):
    board = pack(OPENING) if board is None else board
    return board + bytes([frm, to, flags, depth]) + struct.pack(">h", score)


def cases():
    valid = b"".join(record(depth=1 + i, score=i * 100 - 1000) for i in range(20))
    out = [Case("valid", valid, "ok", "positive control: 20 positions over two pages")]
    out += [
        Case("empty", b"", "ok", "empty file: the first line only"),
        Case("short1", valid[:-1], "ok", "a valid file cut one byte short (last record ignored)"),
        Case("half", valid[: len(valid) // 2], "ok", "a valid file cut in half"),
        Case("one-byte", b"\x05", "ok", "one byte: no whole record"),
        Case("size-37", record()[:37], "ok", "37 bytes: no whole record"),
        Case("size-39", record() + b"\x00", "ok", "39 bytes: one record and a stray byte"),
        Case("size-40", record() + b"\xff\xff", "ok", "40 bytes: one record, two bytes ignored"),
        Case("size-75", record() + record()[:37], "ok", "75 bytes: one record and a partial one"),
        Case("depth-zero", record(depth=0) * 50, "ok", "50 empty slots"),
        Case("depth-max", record(depth=255), "ok", "depth 255"),
        Case("score-extremes", record(score=-32768) + record(score=32767) + record(score=-1) + record(score=1) +
             record(score=0), "ok", "scores -32768, 32767, -1, +1 and 0"),
        Case("squares-64", record(frm=64, to=63), "ok", "from square 64 (outside the board)"),
        Case("squares-255", record(frm=255, to=254) + record(frm=0, to=255), "ok", "squares 255 and 254"),
        Case("squares-equal-255", record(frm=255, to=255), "ok", "from and to square both 255"),
        Case("kind-7", record(board=b"\x77" * 16 + b"\xff" * 16), "ok", "piece kind 7 of both colours on every square"),
        Case("all-nibbles", record(board=bytes(range(0, 256, 8))), "ok", "every nibble value on the board"),
        Case("flags-all", b"".join(record(flags=f) for f in (0x00, 0x1f, 0xe0, 0xff)), "ok",
             "flags 0, 0x1f, 0xe0 and 0xff"),
        Case("records-19", record() * 19, "ok", "19 positions: a page break before the 19th"),
        Case("records-3000", b"".join(record(depth=1 + i % 200, frm=i % 64, to=(i * 7) % 64) for i in range(3000)),
             "ok", "3000 positions (167 pages)"),
        Case("ones", b"\xff" * (38 * 30), "ok", "30 records of 0xff bytes"),
        Case("text", b"this is not a position file at all, just a line of text\n", "ok",
             "plain text read as records"),
        Case("random", rand(38 * 400 + 17, 21), "ok", "random bytes: 400 records and a partial one"),
        Case("trailing-garbage", valid + b"garbage after the records\n", "ok", "trailing garbage"),
        Case("large", b"".join(record(depth=(i % 255) + 1) for i in range(28000)), "ok",
             "28000 positions (a 1 MB file)"),
    ]
    return out
