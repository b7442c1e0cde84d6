"""HIPS image sequences (text header of lines ended by a lone dot, then 8-bit
frames) for visionlab-import."""
from .common import Case, THIRTY_DIGITS, rand, truncations

FORMAT = "hips"

FIELDS = ("frames", "rows", "cols", "bits", "packing", "format")
DEFAULTS = dict(frames=b"2", rows=b"3", cols=b"4", bits=b"8", packing=b"0", format=b"0")


def header(history=b"history line\n", **fields):
    f = dict(DEFAULTS)
    f.update(fields)
    return (b"camera\nsequence\n" + f["frames"] + b"\nMon Dec 21 1992\n" + f["rows"] + b"\n" + f["cols"] + b"\n" +
            f["bits"] + b"\n" + f["packing"] + b"\n" + f["format"] + b"\n" + history + b".\n")


def hips(data=None, **fields):
    if data is None:
        data = rand(24, 1)
    return header(**fields) + data


def cases():
    valid = hips()
    out = [
        Case("valid", valid, "ok", "positive control: 2 frames of 3 rows and 4 columns"),
        Case("no-history", hips(history=b""), "ok", "no history lines before the dot"),
        Case("blank-numbers", hips(frames=b"  2", rows=b"\t3 rows", cols=b"4 cols"), "ok",
             "numbers with leading blanks and text after them"),
    ]
    out += truncations("cut", valid)
    out += [
        Case("header-only", header(), "fail", "a header without pixel data"),
        Case("header-short1", header()[:-1], "fail", "the terminating line without its newline"),
        Case("missing-lines", b"camera\nsequence\n2\n", "fail", "only three header lines"),
        Case("no-terminator", header()[:-2] + rand(24, 1), "fail", "no line holding a lone dot"),
        Case("dot-with-text", hips(history=b"").replace(b"\n.\n", b"\n. \n"), "fail",
             "a dot and a blank is not the terminator"),
        Case("size-0xN", hips(cols=b"0", data=b""), "ok", "cols 0: a graymap of width 0"),
        Case("size-Nx0", hips(rows=b"0", data=b""), "ok", "rows 0: a graymap of height 0"),
        Case("frames-0", hips(frames=b"0", data=b""), "ok", "0 frames: a graymap of height 0"),
        Case("size-0-huge-rows", hips(cols=b"0", frames=b"1", rows=b"574836471", data=b""), "fail",
             "width 0 with a huge height (rows that cost no data)"),
        Case("empty-rows-spin", hips(cols=b"0", frames=b"2", rows=b"1073741823", data=b""), "fail",
             "width 0 with 2 frames of 2^30-1 rows: billions of empty rows from a short file"),
        Case("size-65536x65536", hips(frames=b"1", rows=b"65536", cols=b"65536"), "fail",
             "65536 x 65536 claimed on a tiny file"),
        Case("size-2-31-1x1", hips(frames=b"1", rows=b"1", cols=b"2147483647"), "fail", "width 2^31-1"),
        Case("size-1x2-31-1", hips(frames=b"1", rows=b"2147483647", cols=b"1"), "fail", "height 2^31-1"),
        Case("size-2-32-1x1", hips(frames=b"1", rows=b"1", cols=b"4294967295"), "fail",
             "width 2^32-1 (beyond int)"),
        Case("size-0x55555556x1", hips(frames=b"1", rows=b"1", cols=b"%d" % 0x55555556), "fail",
             "width 0x55555556"),
        Case("frames-rows-overflow", hips(frames=b"65536", rows=b"65536", cols=b"1"), "fail",
             "frames x rows overflowing 32 bits"),
        Case("frames-rows-cols-overflow", hips(frames=b"1024", rows=b"1024", cols=b"4096"), "fail",
             "frames x rows x cols overflowing 32 bits on a tiny file"),
        Case("frames-max", hips(frames=b"2147483647", rows=b"1", cols=b"1"), "fail", "2^31-1 frames"),
    ]
    for field in FIELDS:
        # -1, +1 and a 30-digit number in each numeric field.
        plus_ok = field in ("frames", "rows", "cols")
        data = {"frames": rand(12, 2), "rows": rand(8, 2), "cols": rand(6, 2)}.get(field, rand(24, 2))
        out.append(Case("%s-minus1" % field, hips(**{field: b"-1"}), "fail", "-1 as %s" % field))
        out.append(Case("%s-plus1" % field, hips(data=data, **{field: b"+1"}), "ok" if plus_ok else "fail",
                        "+1 as %s" % field))
        out.append(Case("%s-30-digits" % field, hips(**{field: THIRTY_DIGITS}), "fail",
                        "a 30-digit number as %s" % field))
    out += [
        Case("bits-plus8", hips(bits=b"+8"), "ok", "bits per pixel written +8"),
        Case("bits-16", hips(bits=b"16"), "fail", "16 bits per pixel"),
        Case("format-float", hips(format=b"3"), "fail", "pixel format 3"),
        Case("packing-1", hips(packing=b"1"), "fail", "bit packing 1"),
        Case("numbers-empty", hips(frames=b"", data=b""), "ok", "a frame-count line without digits counts as 0"),
        Case("huge-history", hips(history=b"h" * (1 << 20) + b"\n"), "ok", "a 1 MB history line"),
        Case("huge-history-no-newline", header(history=b"h" * (1 << 20))[:-2], "fail",
             "a 1 MB last header line without a newline or terminator"),
        Case("huge-number-line", hips(cols=b"9" * (1 << 20)), "fail",
             "a 1 MB line of digits for cols (read in pieces, each a line)"),
        Case("long-line-pieces", hips(history=b"x" * 4999 + b".\n"), "ok",
             "a history line whose last piece is a dot and a newline (ends the header)"),
        Case("nul-in-header", hips(history=b"hist\x00ory\n\x00\n.\x00\n", frames=b"2\x00junk"), "ok",
             "NUL bytes in the header lines"),
        Case("nul-number", hips(rows=b"\x003", data=b""), "ok", "a NUL byte before the row count (read as 0)"),
        Case("random-data", hips(frames=b"1", rows=b"64", cols=b"64", data=rand(4096, 3)), "ok",
             "a valid header with random data"),
        Case("random", rand(4096, 4), "fail", "4 KB of random bytes (no terminating line)"),
        Case("pixels-short1", hips(data=rand(23, 1)), "fail", "pixel data one byte short"),
        Case("trailing-garbage", valid + b"garbage after the image\n" * 4, "ok", "trailing garbage"),
        Case("text", b"this is not a HIPS file\n" * 4, "fail", "plain text"),
    ]
    return out
