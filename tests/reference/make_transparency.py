#!/usr/bin/python3
"""Reference bytes of the transparency applied to 32-bit pixels.

Each byte b of a pixel becomes ceil(b * f), f = (100 - t) / 100 held in
single precision and the product rounded to single precision, as 32-bit
float arithmetic does. The model rounds to single precision through
struct's IEEE binary32 packing (round to nearest, ties to even); the exact
product of two singles fits a double, so rounding it once is the single
product.

Writes tests/lib/Graph/Utils/data/transparency_reference.txt: one line per
transparency t, "t" followed by the 256 results for b = 0..255.
"""

import math
import os
import struct

OUT = os.path.join(os.path.dirname(__file__), "..", "lib", "Graph", "Utils", "data", "transparency_reference.txt")
TRANSPARENCIES = [0, 1, 3, 7, 10, 20, 30, 33, 50, 67, 70, 80, 90, 99, 100]


def single(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def main():
    lines = []
    for t in TRANSPARENCIES:
        f = single((100 - t) / 100)
        values = [math.ceil(single(float(b) * f)) for b in range(256)]
        assert all(0 <= v <= 255 for v in values)
        lines.append(" ".join([str(t)] + [str(v) for v in values]))
    with open(OUT, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
