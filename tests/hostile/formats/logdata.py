"""Log data for logcycle: any bytes on standard input, copied unchanged into
the files of the rotation periods. Every case must end at the end of input
(status 3) with the files holding exactly the input."""
from .common import Case, rand

FORMAT = "logdata"


def cases():
    line = b'127.0.0.1 - - [01/Jan/2000:00:00:00 +0000] "GET / HTTP/1.0" 200 42\n'
    return [
        Case("valid", line * 100, "ok", "positive control: 100 access-log lines"),
        Case("empty", b"", "ok", "empty input: no file"),
        Case("one-byte", b"x", "ok", "one byte without a newline"),
        Case("short1", (line * 100)[:-1], "ok", "log cut one byte short"),
        Case("nul-bytes", b"\x00" * 4096 + line + b"\x00", "ok", "NUL bytes"),
        Case("line-1mb", b"l" * (1 << 20) + b"\n", "ok", "a 1 MB line (16 reads of 64 KB)"),
        Case("chunk-65536", b"c" * 65536, "ok", "exactly one 64 KB chunk"),
        Case("chunk-65537", b"c" * 65537, "ok", "one byte more than a chunk"),
        Case("random", rand(200000, 81), "ok", "200 KB of random bytes"),
        Case("crlf", line.replace(b"\n", b"\r\n") * 50, "ok", "CR LF line ends"),
    ]
