"""XV thumbnails for thumbnail-import and thumbnail-tocolor: a "P7 332" magic
line, comment lines up to "#END_OF_COMMENTS", a "width height maxval" line
(maxval 255), then one 3-3-2 colour byte per pixel. Header lines are seen in
pieces of at most 255 characters. The two readers differ on the built-in icon
marker ("#BUILTIN" here, "#BUILTIN:" for thumbnail-tocolor)."""
from .common import Case, HOSTILE_SIZES, THIRTY_DIGITS, rand

FORMAT = "xvthumb"

MAGIC = b"P7 332\n"
COMMENTS = b"#XVVERSION:Version 2.28  Rev: 9/26/92\n#IMGINFO:512x440 Color JPEG\n#END_OF_COMMENTS\n"


def thumb(width=b"80", height=b"60", maxval=b"255", data=None, comments=COMMENTS):
    return MAGIC + comments + b"%s %s %s\n" % (width, height, maxval) + (data if data is not None else b"")


VALID = thumb(data=rand(80 * 60, 1))


def cases():
    out = [
        Case("valid", VALID, "ok", "positive control: 80 x 60 with random pixel bytes"),
        Case("two-by-one", thumb(b"2", b"1", data=b"\xe0\x03"), "ok", "2 x 1: a red and a blue pixel"),
        Case("magic-with-text", b"P7 332 and more\n" + VALID[len(MAGIC):], "ok", "text after the magic"),
        Case("no-comments", MAGIC + b"#END_OF_COMMENTS\n2 2 255\n\x00\x01\x02\x03", "ok",
             "no comment before the end marker"),
        Case("end-marker-with-text", MAGIC + b"#END_OF_COMMENTS here\n1 1 255\n\x49", "ok",
             "text after the end-of-comments marker"),
        Case("empty", b"", "fail", "empty input"),
        Case("magic-only", b"P7 332", "fail", "the magic without its newline"),
        Case("magic-line-only", MAGIC, "fail", "the magic line and nothing else"),
        Case("magic-wrong", b"P7 331\n" + VALID[len(MAGIC):], "fail", "magic P7 331"),
        Case("magic-short", b"P7 33\n" + VALID[len(MAGIC):], "fail", "magic of five characters"),
        Case("no-end-of-comments", MAGIC + b"#XVVERSION:x\n#IMGINFO:y\n80 60 255\n" + rand(4800, 2), "fail",
             "no end-of-comments line: the pixel data is read as comment lines"),
        Case("no-end-of-comments-text", MAGIC + b"#just comments\n" * 20, "fail",
             "comment lines to the end of input"),
        Case("builtin", thumb(comments=b"#BUILTIN:STDIN\n#END_OF_COMMENTS\n", data=rand(4800, 3)), "fail",
             "a built-in icon marker with its colon"),
        Case("builtin-nocolon", thumb(comments=b"#BUILTIN\n#END_OF_COMMENTS\n", data=rand(4800, 3)), "fail",
             "the built-in icon marker without a colon"),
        Case("header-only", thumb(), "fail", "a complete header without pixel data"),
        Case("no-size-line", MAGIC + COMMENTS, "fail", "the header ends before the size line"),
        Case("short1", VALID[:-1], "fail", "a valid thumbnail cut one byte short"),
        Case("half", VALID[: len(VALID) // 2], "fail", "a valid thumbnail cut in half"),
        Case("sizes-beyond-data", thumb(data=rand(100, 4)), "fail", "80 x 60 with only 100 pixel bytes"),
        Case("size-2-fields", thumb(b"80", b"60", b"", rand(4800, 5)), "fail", "a size line of two numbers"),
        Case("size-words", MAGIC + COMMENTS + b"eighty sixty 255\n" + rand(4800, 5), "fail", "a size line of words"),
        Case("size-empty", MAGIC + COMMENTS + b"\n" + rand(4800, 5), "fail", "an empty size line"),
        Case("size-extra", MAGIC + COMMENTS + b"  2 1 255 junk\n\xe0\x03", "ok",
             "blanks before and text after the three numbers"),
        Case("size-line-long", MAGIC + COMMENTS + b"2 1" + b" " * 300 + b"255\n\xe0\x03", "fail",
             "a size line longer than a piece: its maxval falls into the next piece"),
        Case("size-crlf", b"P7 332\r\n#END_OF_COMMENTS\r\n2 1 255\r\n\xe0\x03", "ok", "lines ending in CR LF"),
    ]
    for w, h, what in HOSTILE_SIZES:
        out.append(Case("size-%dx%d" % (w, h), thumb(b"%d" % w, b"%d" % h, data=rand(64, 6)), "fail", what))
    out.append(Case("size-46341x46341", thumb(b"46341", b"46341", data=rand(64, 7)), "fail",
                    "width x height beyond 2^31 on a tiny file"))
    out.append(Case("size-26755x26755", thumb(b"26755", b"26755", data=rand(64, 7)), "fail",
                    "3 x width x height beyond 2^31 on a tiny file"))
    out.append(Case("size-1x65536-short", thumb(b"1", b"65536", data=rand(64, 8)), "fail",
                    "65536 rows claimed, 64 there"))
    for field in ("width", "height", "maxval"):
        good = {"width": b"80", "height": b"60", "maxval": b"255"}[field]
        for text, tag, what in ((b"-1", "minus1", "-1"), (b"0", "0", "0"), (b"+" + good, "plus", "a plus sign"),
                                (THIRTY_DIGITS, "30digits", "a 30-digit number"),
                                (b"2147483647", "intmax", "2^31-1"), (b"2147483648", "intmax1", "2^31")):
            kw = {field: text}
            expect = "ok" if tag == "plus" else "fail"
            out.append(Case("%s-%s" % (field, tag), thumb(data=rand(4800, 9), **kw), expect,
                            "%s as %s" % (what, field)))
    for maxval in (b"1", b"127", b"256", b"65535"):
        out.append(Case("maxval-" + maxval.decode(), thumb(maxval=maxval, data=rand(4800, 10)), "fail",
                        "maxval " + maxval.decode()))
    long_piece = b"#" + b"x" * 254
    out += [
        Case("trailing-garbage", VALID + rand(1000, 11), "ok", "random bytes after the pixel data"),
        Case("random-data", thumb(b"64", b"64", data=rand(4096, 12)), "ok", "a valid header with random pixel bytes"),
        Case("comment-1mb", MAGIC + b"#" + b"x" * (1 << 20) + b"\n" + COMMENTS + b"2 1 255\n\xe0\x03", "ok",
             "a 1 MB comment line"),
        Case("end-marker-in-piece", MAGIC + long_piece + b"#END_OF_COMMENTS\n2 1 255\n\xe0\x03", "ok",
             "the end marker at the start of a line's second 255-character piece"),
        Case("end-marker-mid-piece", MAGIC + b"#x#END_OF_COMMENTS\n2 1 255\n\xe0\x03", "fail",
             "the end marker inside a comment line, not at its start"),
        Case("builtin-in-piece", MAGIC + long_piece + b"#BUILTIN:x\n" + COMMENTS + b"2 1 255\n\xe0\x03", "fail",
             "the built-in marker at the start of a line's second piece"),
        Case("nul-in-magic", b"P7\x00332\n" + VALID[len(MAGIC):], "fail", "a NUL byte in the magic"),
        Case("nul-in-size", MAGIC + COMMENTS + b"2\x001 255\n\xe0\x03", "fail", "a NUL byte in the size line"),
        Case("nul-in-comment", MAGIC + b"#a\x00b\n\x00\n" + COMMENTS + b"2 1 255\n\xe0\x03", "ok",
             "NUL bytes in comment lines"),
        Case("nul-before-end-marker", MAGIC + b"\x00#END_OF_COMMENTS\n" + COMMENTS + b"2 1 255\n\xe0\x03", "ok",
             "a NUL byte before an end marker: not a marker"),
        Case("text", b"this is not a thumbnail\n", "fail", "a line of text"),
    ]
    return out
