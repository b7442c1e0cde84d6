"""State files of the simulated VGA card (VGA_SIM_STATE), read at vga_init:
one item a line, blank lines and lines starting with '#' skipped. A malformed
line fails the start ("vga: simulated card FILE: line N: reason")."""
from .common import Case, THIRTY_DIGITS, rand, truncations

FORMAT = "vgastate"

VALID = (b"# simulated VGA card\nchipset 1\nmode 0\next-set off\next-font-size 0\nattr-address 32\n"
         b"attr-flipflop index\n" + b"".join(b"attr %d %d\n" % (i, 63 - i) for i in range(21)) +
         b"".join(b"dac %d %d %d %d\n" % (i, i % 64, (i * 5) % 64, (i * 7) % 64) for i in range(256)) +
         b"font 0 " + b"0f" * 64 + b"\nfont 65504 " + b"ff" * 32 + b"\nlog vga_init\n")


def cases():
    out = [Case("valid", VALID, "ok", "positive control: a full card state")]
    out += truncations("cut", VALID, "state")
    # An empty state is a default card; cut at a line end the rest keeps its defaults.
    out = [c._replace(expect="ok") if c.name == "cut-empty" else c._replace(expect="any") for c in out]
    bad = [
        ("chipset-minus1", b"chipset -1", "chipset -1"),
        ("chipset-256", b"chipset 256", "chipset 256"),
        ("chipset-30-digits", b"chipset " + THIRTY_DIGITS, "a 30-digit chipset"),
        ("chipset-plus1", b"chipset +1", "chipset +1"),
        ("chipset-missing", b"chipset", "chipset without a value"),
        ("chipset-extra", b"chipset 1 2", "chipset with two values"),
        ("mode-6", b"mode 6", "an unknown mode"),
        ("mode-minus1", b"mode -1", "mode -1"),
        ("ext-set-maybe", b"ext-set maybe", "ext-set neither on nor off"),
        ("ext-font-size-65537", b"ext-font-size 65537", "font size one above the plane"),
        ("ext-font-size-minus1", b"ext-font-size -1", "font size -1"),
        ("attr-address-64", b"attr-address 64", "attribute address 64"),
        ("attr-flipflop-bad", b"attr-flipflop both", "a bad flip-flop state"),
        ("attr-21", b"attr 21 0", "attribute register 21"),
        ("attr-value-256", b"attr 0 256", "attribute value 256"),
        ("dac-256", b"dac 256 0 0 0", "DAC entry 256"),
        ("dac-component-64", b"dac 0 64 0 0", "DAC component 64"),
        ("dac-short", b"dac 0 1 2", "DAC entry with two components"),
        ("font-offset-65536", b"font 65536 00", "font offset 65536"),
        ("font-beyond-plane", b"font 65535 0000", "font data running past the plane"),
        ("font-odd-hex", b"font 0 0f0", "an odd number of hex digits"),
        ("font-bad-hex", b"font 0 zz", "bad hex digits"),
        ("font-offset-minus1", b"font -1 00", "font offset -1"),
        ("unknown-key", b"colour 1", "an unknown item"),
        ("nul-in-line", b"chipset\x001", "a NUL byte in an item"),
    ]
    for name, line, what in bad:
        out.append(Case(name, b"mode 0\n" + line + b"\n", "fail", what + " (line 2)"))
    out += [
        Case("ext-font-size-max", b"ext-set on\next-font-size 65536\n", "ok", "font size 65536 offered"),
        Case("ext-font-size-1", b"ext-set on\next-font-size 1\n", "ok", "font size 1 offered"),
        Case("ext-font-size-odd", b"ext-set on\next-font-size 12345\n", "ok", "font size 12345 offered"),
        Case("chipset-ega", b"chipset 6\n", "ok", "the EGA chipset"),
        Case("mode-graphics", b"mode 5\n", "ok", "the card left in a graphics mode"),
        Case("font-last-byte", b"font 65535 ab\n", "ok", "the last byte of the font plane"),
        Case("font-whole-plane", b"font 0 " + b"5a" * 65536 + b"\n", "ok", "the whole plane on one line"),
        Case("log-1mb", b"log " + b"x" * (1 << 20) + b"\n", "ok", "a 1 MB log line"),
        Case("log-nul", b"log a\x00b\nlog\n", "ok", "log entries with a NUL byte and empty"),
        Case("many-log", b"log vga_init\n" * 50000, "ok", "50000 log lines"),
        Case("comments", b"# only\n\n#\n   \n", "ok", "comments and blank lines"),
        Case("crlf", VALID.replace(b"\n", b"\r\n"), "ok", "CR LF line ends"),
        Case("trailing-garbage", VALID + b"garbage at the end\n", "fail", "a line of text after the state"),
        Case("random", rand(4096, 71), "fail", "random bytes"),
    ]
    return out
