"""SPOT satellite scenes (record stream of big-endian fields) for satscene-import.

The reader is run with the window of line 1 (channel 1, lines above 0 up to
1, every column): a scene with an image line numbered 1 or above exits 0, one
whose image lines all come before line 1 fails after its rows.
"""
import struct

from .common import Case, rand

FORMAT = "spot"

WIDTH = 8
LINES = 4
CHANNELS = 3
OVERHEAD = 120  # record header, line header and line ender of an image line


def be32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def be16(v):
    return struct.pack(">H", v & 0xFFFF)


def record(c1, c2, body, length=None, sequence=1):
    if length is None:
        length = 12 + len(body)
    return be32(sequence) + bytes([c1, c2, 0x12, 0x34]) + be32(length) + body


def descriptor(colour=True, text=None, length=None, rest=40):
    if text is None:
        text = b"XS  12345S      " if colour else b"P   12345P      "
    return record(0x3F, 0xC0, be32(77) + b"d" * 36 + text + b"d" * rest, length)


def ender(width):
    return b"e" * 24 + be32(width) + b"e" * 60


def line_record(lineno, channel, px, width=WIDTH, length=None):
    body = be32(lineno) + be16(9) + be16(channel) + be32(1) + be32(2) + be32(3) + px + ender(width)
    return record(0xED, 0xED, body, length)


def pixels(line, channel, width=WIDTH):
    return bytes((line * 7 + channel * 50 + x) & 0xFF for x in range(width))


def scene(lines=LINES, width=WIDTH, colour=True):
    out = descriptor(colour)
    for l in range(1, lines + 1):
        for c in range(1, CHANNELS + 1):
            out += line_record(l, c, pixels(l, c, width), width)
    return out


def with_first_line(**fields):
    """A descriptor and one line of channel 1 with some fields changed."""
    lineno = fields.get("lineno", 1)
    channel = fields.get("channel", 1)
    width = fields.get("width", WIDTH)
    px = fields.get("px", pixels(1, 1))
    return descriptor() + line_record(lineno, channel, px, width, fields.get("length"))


def cases():
    valid = scene()
    desc = descriptor()
    first = line_record(1, 1, pixels(1, 1))
    out = [
        Case("valid", valid, "ok", "positive control: descriptor and 4 lines of 3 channels, 8 pixels wide"),
        Case("valid-grey", scene(colour=False), "ok", "scene that is not a colour scene"),
        Case("empty", b"", "ok", "empty input: no records, the normal end of a scene"),
        Case("descriptor-only", desc, "ok", "a file descriptor record and nothing else"),
        Case("header-only", desc + record(0xED, 0xED, b"", length=128), "fail",
             "descriptor and the record header of an image line without its body"),
        Case("short1", valid[:-1], "ok", "cut one byte short: the last line ender (another channel) is seeked over"),
        Case("half", valid[: len(valid) // 2], "any", "scene cut in half"),
        # Cuts at chosen places, each with its own message.
        Case("cut-in-sequence", valid + b"\x00\x00", "ok", "two bytes of a further sequence number: normal end"),
        Case("cut-in-length", desc + first[:10], "fail", "cut inside the record length of an image line"),
        Case("cut-in-line-header", desc + first[:20], "fail", "cut inside the line header"),
        Case("cut-in-pixels", desc + first + line_record(1, 1, pixels(1, 1))[:35], "fail",
             "cut inside the pixels of a line that is written (line 1 again)"),
        Case("cut-before-width", desc + first[:32 + WIDTH + 20], "fail",
             "first image line cut before the scene width in its ender"),
        Case("cut-in-descriptor-text", desc[:58], "fail", "file descriptor cut inside its 16-byte text"),
        Case("cut-in-descriptor-value", desc[:14], "fail", "file descriptor cut inside its first value"),
        Case("cut-in-other-channel", desc + first + line_record(1, 2, pixels(1, 2))[:36], "ok",
             "cut inside the pixels of a line of another channel: seeked over, normal end"),
        # The scene width in the first line ender.
        Case("width-0", with_first_line(width=0), "ok", "scene width 0: a header of width 0 and empty rows"),
        Case("width-max-buffer", with_first_line(width=12000, px=rand(12000, 5)), "ok",
             "a line of 12000 pixels, the whole line buffer"),
        Case("line-beyond-buffer", with_first_line(width=12001, px=rand(12001, 5)), "fail",
             "a line of 12001 pixels, one more than the line buffer holds"),
        Case("width-65536", with_first_line(width=65536), "fail", "scene width 65536 on lines of 8 pixels"),
        Case("width-2-31-1", with_first_line(width=2147483647), "fail", "scene width 2^31-1"),
        Case("width-2-32-1", with_first_line(width=0xFFFFFFFF), "fail", "scene width 2^32-1 (-1 as a signed field)"),
        Case("width-0x55555556", with_first_line(width=0x55555556), "fail", "scene width 0x55555556"),
        Case("width-negative", with_first_line(width=0x80000000), "fail", "scene width -2^31"),
        Case("width-plus1", with_first_line(width=WIDTH + 1), "fail", "scene width one more than the line holds"),
        Case("width-minus1", with_first_line(width=WIDTH - 1), "ok", "scene width one less than the line holds"),
        # Record lengths.
        Case("length-0", desc + record(0xED, 0xED, b"", length=0), "fail", "record length 0"),
        Case("length-negative", desc + record(0x01, 0x02, b"", length=-1), "fail", "record length -1"),
        Case("length-11", desc + record(0x01, 0x02, b"", length=11), "fail",
             "record length shorter than the record header"),
        Case("length-12-other", desc + record(0x01, 0x02, b"") * 3 + first, "ok",
             "records of another kind holding only their header"),
        Case("length-max-other", desc + record(0x01, 0x02, b"xyz", length=0x7FFFFFFF), "ok",
             "a record of another kind of length 2^31-1 pointing past the end"),
        Case("length-max-line", desc + line_record(1, 1, pixels(1, 1), length=0x7FFFFFFF), "fail",
             "an image line record of length 2^31-1"),
        Case("length-past-end-line", desc + line_record(1, 1, pixels(1, 1), length=OVERHEAD + 4000), "fail",
             "an image line whose length points past the end of the file"),
        Case("length-line-119", desc + line_record(1, 1, b"", length=119), "fail",
             "an image line record shorter than its 120 bytes of overhead"),
        Case("length-line-120", desc + line_record(1, 1, b"", width=0), "ok",
             "an image line record of exactly 120 bytes (no pixels) in a scene of width 0"),
        Case("length-descriptor-67", record(0x3F, 0xC0, b"\x00" * 60, length=67) + first, "fail",
             "a file descriptor shorter than the 68 bytes read of it"),
        Case("length-descriptor-max", descriptor(length=0x7FFFFFFF) + first, "ok",
             "a file descriptor of length 2^31-1: seeks past the end, normal end"),
        Case("length-plus1", desc + line_record(1, 1, pixels(1, 1), length=OVERHEAD + WIDTH + 1) + first, "any",
             "an image line one byte longer than its record: the next record is read one byte late"),
        # Line numbers and channels.
        Case("lineno-0", with_first_line(lineno=0), "fail", "line number 0 only: the scene ends before the window"),
        Case("lineno-negative", with_first_line(lineno=-1), "fail", "line number -1 only"),
        Case("lineno-max", with_first_line(lineno=0x7FFFFFFF) + first, "ok",
             "line number 2^31-1 ends the run after the header"),
        Case("lineno-min", with_first_line(lineno=-0x80000000), "fail", "line number -2^31 only"),
        Case("channel-0", with_first_line(channel=0), "ok", "channel 0: header, no rows"),
        Case("channel-max", with_first_line(channel=0x7FFF), "ok", "channel 32767"),
        Case("channel-negative", with_first_line(channel=-1), "ok", "channel -1"),
        Case("sequence-max", record(0x01, 0x02, b"", sequence=0xFFFFFFFF) + first, "ok",
             "sequence number 2^32-1 (not used)"),
        # Text and bulk.
        Case("nul-descriptor-text", descriptor(text=b"\x00" * 16) + first, "ok", "NUL bytes in the descriptor text"),
        Case("huge-record", desc + record(0x01, 0x02, b"r" * (1 << 20)) + first, "ok",
             "a 1 MB record of another kind, then a line"),
        Case("huge-descriptor", descriptor(rest=1 << 20) + first, "ok", "a 1 MB file descriptor"),
        Case("many-records", record(0x01, 0x02, b"") * 50000 + first, "ok", "50000 empty records before a line"),
        Case("random-pixels", desc + line_record(1, 1, rand(WIDTH, 7)), "ok", "a valid line of random pixel bytes"),
        Case("random", rand(4096, 8), "any", "4 KB of random bytes"),
        Case("trailing-garbage", valid + b"garbage after the scene\n" * 4, "ok",
             "trailing garbage read as a record of another kind pointing past the end"),
        Case("text", b"this is not a scene at all\n", "any", "plain text"),
    ]
    return out
