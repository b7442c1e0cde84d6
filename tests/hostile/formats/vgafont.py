"""VGA font files for glyphtable-tool -r: the font's bytes, nothing else.

Only the size matters: 8192, 32768 and 65536 bytes are loaded, whatever they
hold; any other size is refused as a corrupted file."""
from .common import Case, rand

FORMAT = "vgafont"


def cases():
    font = bytes((i * 37 + i // 256) & 0xFF for i in range(8192))
    out = [Case("valid-8192", font, "ok", "positive control: an 8192-byte font")]
    for size, what in ((0, "empty file"), (1, "one byte"), (8191, "one byte short of 8192"),
                       (8193, "one byte more than 8192"), (4096, "8192 cut in half"), (16384, "16384 bytes"),
                       (32767, "one byte short of 32768"), (32769, "one byte more than 32768"),
                       (65535, "one byte short of 65536"), (65537, "one byte more than 65536"),
                       (131072, "131072 bytes"), (1 << 20, "1 MB")):
        out.append(Case("size-%d" % size, (font * (size // 8192 + 1))[:size], "fail", what))
    out += [
        Case("valid-32768", rand(32768, 51), "ok", "a 32768-byte font of random bytes"),
        Case("valid-65536", rand(65536, 52), "ok", "a 65536-byte font of random bytes"),
        Case("zeros-8192", bytes(8192), "ok", "8192 NUL bytes"),
        Case("text-8192", (b"this is text, not a font\n" * 400)[:8192], "ok", "8192 bytes of text"),
        Case("text", b"this is not a font\n", "fail", "a line of text"),
    ]
    return out
