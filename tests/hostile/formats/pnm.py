"""Portable maps (PBM, PGM, PPM, plain and raw) for every reader of them."""
from .common import Case, HOSTILE_SIZES, THIRTY_DIGITS, rand, truncations


def header(magic, w, h, maxval=None):
    text = b"%s\n%s %s\n" % (magic, w, h)
    if maxval is not None:
        text += b"%s\n" % maxval
    return text


def family_cases(family):
    raw_magic = {"pbm": b"P4", "pgm": b"P5", "ppm": b"P6"}[family]
    plain_magic = {"pbm": b"P1", "pgm": b"P2", "ppm": b"P3"}[family]
    depth = {"pbm": 1, "pgm": 1, "ppm": 3}[family]
    has_maxval = family != "pbm"
    mv = b"255" if has_maxval else None

    def raster(w, h, seed=1):
        if family == "pbm":
            return rand(((w + 7) // 8) * h, seed)
        return rand(w * h * depth, seed)

    w, h = 9, 5
    valid = header(raw_magic, b"%d" % w, b"%d" % h, mv) + raster(w, h)
    out = [Case("valid-raw", valid, "ok", "positive control: a valid raw image")]
    if family == "pbm":
        bits = b"".join(b"%d " % ((x * y) % 2) for y in range(h) for x in range(w))
        out.append(Case("valid-plain", header(plain_magic, b"9", b"5") + bits + b"\n", "ok", "valid plain bitmap"))
        out.append(Case("width1", header(raw_magic, b"1", b"3") + b"\x80\x00\x80", "ok", "raw bitmap of width 1"))
        out.append(Case("width9", header(raw_magic, b"9", b"2") + b"\xff\x80\x00\x00", "ok", "raw bitmap of width 9"))
    else:
        samples = b" ".join(b"%d" % (i % 200) for i in range(w * h * depth))
        out.append(Case("valid-plain", header(plain_magic, b"9", b"5", b"255") + samples + b"\n", "ok",
                        "valid plain image"))
        out.append(Case("maxval1", header(raw_magic, b"2", b"2", b"1") + bytes([0, 1] * 2 * depth), "ok",
                        "maxval 1"))
        out.append(Case("maxval0", header(raw_magic, b"2", b"2", b"0") + bytes(4 * depth), "fail", "maxval 0"))
        # 16-bit samples: two bytes each, most significant first. Every
        # program takes them (those whose output holds 8 bits scale them).
        def wide_raster(w, h, maxval, seed):
            data = rand(2 * w * h * depth, seed)
            return b"".join((((data[i] << 8 | data[i + 1]) % (maxval + 1)).to_bytes(2, "big"))
                            for i in range(0, len(data), 2))
        out.append(Case("maxval256", header(raw_magic, b"2", b"2", b"256") + bytes(8 * depth), "ok",
                        "maxval 256 (16-bit samples)"))
        out.append(Case("maxval65535", header(raw_magic, b"2", b"2", b"65535") + rand(8 * depth, 4), "ok",
                        "maxval 65535"))
        wide_valid = header(raw_magic, b"%d" % w, b"%d" % h, b"65535") + wide_raster(w, h, 65535, 5)
        out.append(Case("wide-valid", wide_valid, "ok", "a valid 9 x 5 image of random 16-bit samples"))
        out.append(Case("wide-maxval1000", header(raw_magic, b"%d" % w, b"%d" % h, b"1000") +
                        wide_raster(w, h, 1000, 6), "ok", "random 16-bit samples under maxval 1000"))
        out.append(Case("wide-random-raster", header(raw_magic, b"64", b"64", b"65535") + rand(2 * 64 * 64 * depth, 7),
                        "any", "64 x 64 of random two-byte samples at maxval 65535 (too many colours for some)"))
        out += truncations("wide-raster", wide_valid, "16-bit image")[1:]
        out.append(Case("maxval65536", header(raw_magic, b"2", b"2", b"65536") + bytes(8 * depth), "fail",
                        "maxval 65536, beyond 16 bits"))
        out.append(Case("maxval99999", header(raw_magic, b"2", b"2", b"99999") + bytes(8 * depth), "fail",
                        "maxval 99999"))
        out.append(Case("wide-odd-bytes", header(raw_magic, b"2", b"2", b"65535") + bytes(8 * depth - 1), "fail",
                        "16-bit raster one byte short"))
        out.append(Case("wide-odd-row", header(raw_magic, b"3", b"2", b"300") + bytes(6 * depth + 1), "fail",
                        "16-bit raster ending one byte into the second row"))
        out.append(Case("wide-above-maxval-low-byte", header(raw_magic, b"2", b"1", b"768") +
                        b"\x03\x01" * 2 * depth, "fail", "16-bit samples above maxval in their second byte"))
        out.append(Case("wide-above-maxval-high-byte", header(raw_magic, b"2", b"1", b"1000") +
                        b"\x04\x00" * 2 * depth, "fail", "16-bit samples above maxval in their first byte"))
        out.append(Case("wide-above-maxval-last", header(raw_magic, b"9", b"5", b"65534") +
                        wide_raster(w, h, 65534, 8)[:-2] + b"\xff\xff", "fail",
                        "the last 16-bit sample one above maxval 65534"))
        out.append(Case("wide-plain", header(plain_magic, b"2", b"1", b"65535") +
                        b" ".join([b"65535", b"256"] * depth) + b"\n", "ok", "plain 16-bit samples"))
        out.append(Case("wide-plain-above-maxval", header(plain_magic, b"2", b"1", b"40000") +
                        b" ".join([b"40001", b"256"] * depth) + b"\n", "fail", "plain sample above maxval 40000"))
        out.append(Case("wide-plain-65536", header(plain_magic, b"2", b"1", b"65535") +
                        b" ".join([b"65536", b"1"] * depth) + b"\n", "fail", "plain sample 65536"))
        # A width whose rows fit the row limit at one byte a sample but not at two.
        out.append(Case("wide-row-limit", header(raw_magic, b"%d" % ((1 << 28) // depth // 2 + 1), b"1", b"65535") +
                        rand(64, 9), "fail", "a row over the limit only at two bytes a sample"))
        out.append(Case("plain-above-maxval", header(plain_magic, b"2", b"1", b"15") + b" ".join([b"16"] * 2 * depth),
                        "fail", "plain sample above maxval"))
        out.append(Case("raw-above-maxval", header(raw_magic, b"2", b"1", b"15") + bytes([16] * 2 * depth), "fail",
                        "raw sample above maxval"))
        for field in ("maxval",):
            for text, what in ((b"-1", "-1"), (b"+1", "+1"), (THIRTY_DIGITS, "a 30-digit number")):
                out.append(Case("maxval-" + what.replace(" ", "-").replace("+", "plus"),
                                header(raw_magic, b"2", b"2", text) + bytes(4 * depth), "fail", "%s as %s" % (what, field)))
    out += truncations("raster", valid, "image")
    out.append(Case("magic-only", raw_magic, "fail", "magic number only"))
    out.append(Case("header-only", header(raw_magic, b"9", b"5", mv), "fail", "header without raster"))
    for wv, hv, what in HOSTILE_SIZES:
        data = header(raw_magic, b"%d" % wv, b"%d" % hv, mv) + rand(20, 2)
        expect = "any" if (wv == 0 and hv < 65536) or hv == 0 else "fail"
        if wv == 0 or hv == 0:
            data = header(raw_magic, b"%d" % wv, b"%d" % hv, mv)
        out.append(Case("size-%dx%d" % (wv, hv), data, expect, what))
    for field in ("width", "height"):
        for text, what in ((b"-1", "-1"), (b"+1", "+1"), (THIRTY_DIGITS, "a 30-digit number")):
            wv, hv = (text, b"5") if field == "width" else (b"9", text)
            tag = what.replace(" ", "-").replace("+", "plus")
            out.append(Case("%s-%s" % (field, tag), header(raw_magic, wv, hv, mv) + raster(9, 5), "fail",
                            "%s as %s" % (what, field)))
    out.append(Case("trailing-garbage", valid + b"garbage after the image\n" * 4, "any", "trailing garbage"))
    comment = b"#" + b"x" * (1 << 20) + b"\n"
    out.append(Case("huge-comment", raw_magic + b"\n" + comment + b"9 5\n" + (b"255\n" if has_maxval else b"") +
                    raster(9, 5), "any", "a 1 MB comment line in the header"))
    out.append(Case("comment-in-header", raw_magic + b" # kind\n9 # width\n5\n" + (b"# m\n255\n" if has_maxval else b"")
                    + raster(9, 5), "ok", "comments between the header fields"))
    out.append(Case("nul-in-header", raw_magic + b"\n9\x005\n" + (b"255\n" if has_maxval else b"") + raster(9, 5),
                    "fail", "NUL byte in the header"))
    out.append(Case("random-raster", header(raw_magic, b"64", b"64", mv) + rand(64 * 64 * depth, 3), "any",
                    "valid header with random data"))
    out.append(Case("wrong-magic", b"P7\n9 5\n255\n" + raster(9, 5), "fail", "unknown magic P7"))
    out.append(Case("text", b"this is not an image at all\n", "fail", "plain text"))
    return out


FORMAT = None  # this module serves three corpora


def corpora():
    return {family: family_cases(family) for family in ("pbm", "pgm", "ppm")}
