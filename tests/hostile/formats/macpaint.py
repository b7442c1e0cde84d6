"""MacPaint documents for paintdoc-import: a 512-byte header that is not
examined, then packets that decode into one stream of 720 rows of 72 bytes
(51840 bytes). The format has no magic number and no size fields: the page is
always 576 x 720. The reader refuses a document that ends before its page is
complete (instead of painting the rest black and claiming success)."""
from .common import Case, rand

FORMAT = "macpaint"

ROW = 72
PAGE = ROW * 720
HEADER = bytes(512)


def literal(data):
    """Literal packets (at most 128 bytes each) for data."""
    out = b""
    for i in range(0, len(data), 128):
        chunk = data[i:i + 128]
        out += bytes([len(chunk) - 1]) + chunk
    return out


def repeat(byte, count):
    """Repeat packets (2 to 129 copies each) for count copies of byte."""
    out = b""
    while count > 0:
        n = min(count, 129)
        if n == 1:
            out += literal(bytes([byte]))
        else:
            out += bytes([257 - n, byte])
        count -= n
    return out


def encode_rows(page):
    """Page data the way a writer packs it: row by row, runs of 3 or more
    repeated, the rest literal."""
    out = b""
    for r in range(0, len(page), ROW):
        row = page[r:r + ROW]
        i = 0
        pending = b""
        while i < len(row):
            j = i
            while j < len(row) and row[j] == row[i]:
                j += 1
            if j - i >= 3:
                out += literal(pending)
                pending = b""
                out += repeat(row[i], j - i)
            else:
                pending += row[i:j]
            i = j
        out += literal(pending)
    return out


def pattern_page():
    rows = []
    for r in range(720):
        if r % 3 == 0:
            rows.append(bytes(ROW))
        elif r % 3 == 1:
            rows.append(bytes((r * 7 + c * 13) & 0xFF for c in range(ROW)))
        else:
            rows.append(bytes([0xAA]) * 36 + bytes([0x0F, 0xF0]) * 18)
    return b"".join(rows)


WHITE = repeat(0, PAGE)
VALID_DATA = encode_rows(pattern_page())
VALID = HEADER + VALID_DATA


def cases():
    out = [
        Case("valid", VALID, "ok", "positive control: a patterned page packed row by row"),
        Case("all-white", HEADER + b"\xb9\x00" * 720, "ok", "720 repeat packets of 72 zero bytes: a white page"),
        Case("empty", b"", "fail", "empty input: the header is missing"),
        Case("header-short", HEADER[:100], "fail", "shorter than the 512-byte header"),
        Case("header-short1", HEADER[:511], "fail", "the header one byte short"),
        Case("header-only", HEADER, "fail", "exactly 512 bytes: a header and no page data"),
        Case("short1", VALID[:-1], "fail", "a valid document cut one byte short"),
        Case("half", VALID[: len(VALID) // 2], "fail", "a valid document cut in half"),
        Case("count-byte-only", HEADER + b"\x7f", "fail", "a literal count byte and then end of input"),
        Case("repeat-without-byte", HEADER + b"\xb9\x00" * 10 + b"\x80", "fail",
             "a repeat count byte whose data byte is missing"),
        Case("literal-past-eof", HEADER + b"\xb9\x00" * 100 + b"\x7f" + b"\x55" * 20, "fail",
             "a literal count of 128 with only 20 bytes left in the file"),
        Case("literal-past-eof-last-row", HEADER + repeat(0, PAGE - 6) + b"\x05\x01\x02", "fail",
             "the last packet's literal bytes run out before the page is complete"),
    ]

    # Packets that run on from one row into the next must decode.
    cross = repeat(0xFF, 8) + b"\x7f" + bytes(range(1, 129)) + repeat(0x55, 8)
    cross += b"\x80\x11" + repeat(0x22, ROW * 2 - 129)  # a 129-byte run over a row end
    cross += repeat(0, PAGE - ROW * 4)
    out.append(Case("run-crosses-row", HEADER + cross, "ok",
                    "a literal packet and a 129-byte repeat packet that run on into the next row"))
    out.append(Case("runs-of-129", HEADER + b"\x80\x0f" * (PAGE // 129 + 1), "ok",
                    "nothing but 129-byte repeat packets: every run crosses row ends, the last the page end"))
    out.append(Case("literals-of-128", HEADER + literal(rand(PAGE, 11)), "ok",
                    "nothing but 128-byte literal packets across the row ends"))
    out.append(Case("literals-of-1", HEADER + b"".join(b"\x00" + bytes([i & 0xFF]) for i in range(PAGE)), "ok",
                    "a one-byte literal packet for every byte of the page"))

    # The end of the page: what a packet produces beyond byte 51840 is dropped.
    out.append(Case("run-past-page-end", HEADER + repeat(0, PAGE - 1) + b"\x80\xff" + b"garbage", "ok",
                    "the last repeat packet runs 128 bytes past byte 51840"))
    out.append(Case("literal-past-page-end", HEADER + repeat(0, PAGE - 1) + b"\x7f" + b"\x01" * 40, "ok",
                    "the last literal packet claims 128 bytes where the page needs 1; the rest is not read"))
    out.append(Case("literal-past-page-end-exact", HEADER + repeat(0, PAGE - 1) + b"\x7f\x01", "ok",
                    "a literal count of 128 at the page's last byte, the file ending after that byte"))
    out.append(Case("run-ends-at-page-end", HEADER + repeat(0x33, PAGE), "ok",
                    "repeat packets that end exactly at byte 51840"))
    out.append(Case("trailing-garbage", VALID + rand(4096, 12), "ok", "4 KB of random bytes after the page"))
    out.append(Case("trailing-1mb", VALID + b"\xff" * (1 << 20), "ok", "1 MB after the page, never read"))
    out.append(Case("header-random", rand(512, 13) + VALID_DATA, "ok", "random bytes in the header, which is not read"))
    out.append(Case("random-data", HEADER + rand(60000, 14), "any", "a header followed by random page data"))
    out.append(Case("random-data-short", HEADER + rand(3000, 15), "fail",
                    "a header followed by too little random page data"))
    out.append(Case("every-count-byte", HEADER + b"".join(
        (bytes([c]) + bytes(c + 1)) if c < 128 else bytes([c, c]) for c in range(256)) + WHITE, "ok",
        "every count byte from 0 to 255 once, then a white page"))
    out.append(Case("text", b"this is not a MacPaint document\n", "fail", "a line of text"))
    return out
