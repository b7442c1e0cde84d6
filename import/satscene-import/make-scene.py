#!/usr/bin/env python3
"""Writes a small three-channel SPOT scene to standard output, for trying
satscene-import by hand: make-scene.py [width [lines]] > scene.dat
(a scene of fewer than 3000 lines needs the window given, for example
satscene-import -2 0 0 0 200 scene.dat for 200 lines)

The scene has a colour file descriptor record, a record of another kind, and
one image line record per line and channel, lines numbered from 1 (3000 by
default, so the default window covers it exactly). Channel 1 is a horizontal
ramp, channel 2 a bright disc on a dark ground, channel 3 a vertical ramp."""
import struct
import sys


def record(seq, codes, body):
    return struct.pack(">i4si", seq, codes, 12 + len(body)) + body


def main():
    width = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    lines = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    out = sys.stdout.buffer
    seq = 1
    # A colour scene: "X" the first character of the text field, "S" the
    # tenth (offsets 0 and 9).
    text = b"XS  DEMO S      "
    assert len(text) == 16 and text[0:1] == b"X" and text[9:10] == b"S"
    out.write(record(seq, b"\x3f\xc0\x12\x12", struct.pack(">i", 0) + bytes(36) + text + bytes(32)))
    seq += 1
    out.write(record(seq, b"\x3f\x12\x12\x12", b"volume descriptor, skipped"))
    cx, cy, r2 = width / 2, min(lines, 200) / 2, (min(width, lines, 200) / 3) ** 2
    for line in range(1, lines + 1):
        y = (line - 1) % 200
        for channel in (1, 2, 3):
            if channel == 1:
                px = bytes(x * 255 // max(width - 1, 1) for x in range(width))
            elif channel == 2:
                px = bytes(230 if (x - cx) ** 2 + (y - cy) ** 2 < r2 else 40 for x in range(width))
            else:
                px = bytes([y * 255 // 199]) * width
            header = struct.pack(">ihhiii", line, 0, channel, 0, 0, 0)
            ender = bytes(24) + struct.pack(">i", width) + bytes(60)
            seq += 1
            out.write(record(seq, b"\xed\xed\x12\x12", header + px + ender))


if __name__ == "__main__":
    main()
