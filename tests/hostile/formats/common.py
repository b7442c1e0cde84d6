"""Shared pieces of the hostile-input builders."""
import random
from typing import NamedTuple

# What a reader must do with a case:
#   ok   - exit 0 with valid output (positive controls, files that must decode)
#   fail - exit with the program's failure status and a one-line message
#   any  - either of the two, but cleanly
class Case(NamedTuple):
    name: str
    data: bytes
    expect: str
    description: str


def rand(n, seed):
    r = random.Random(seed)
    return bytes(r.getrandbits(8) for _ in range(n))


THIRTY_DIGITS = b"123456789012345678901234567890"

# Size pairs every sized format is tried with: (width, height, description).
HOSTILE_SIZES = [
    (0, 5, "width 0"),
    (5, 0, "height 0"),
    (0, 574836471, "width 0 with a huge height (rows that cost no data)"),
    (74847777, 0, "a huge width and no rows (no data ever proves the width)"),
    (65536, 65536, "65536 x 65536 claimed on a tiny file"),
    (2147483647, 1, "width 2^31-1"),
    (1, 2147483647, "height 2^31-1"),
    (4294967295, 1, "width 2^32-1 (beyond int)"),
    (0x55555556, 1, "width 0x55555556: width x 3 overflows 32 bits"),
]


def truncations(name, valid, what="file"):
    """The standard cuts of a valid file: empty, one byte short, half."""
    return [
        Case(name + "-empty", b"", "fail", "empty input"),
        Case(name + "-short1", valid[:-1], "fail", what + " cut one byte short"),
        Case(name + "-half", valid[: len(valid) // 2], "fail", what + " cut in half"),
    ]
