#!/usr/bin/env python3
"""Reference UTF-8 decoding from Python's codec with the surrogateescape
handler, which reads a byte outside a well-formed sequence as U+DC00 + byte,
one byte at a time, and rejects overlong forms, surrogates and values beyond
U+10FFFF.

Writes tests/platform/rtl/data/utf8_reference.tsv: per line the input bytes
in hex, a tab, the code points in hex (blank separated).
"""
import os
import random

# Bytes at the edges of the sequence rules: ASCII, continuation limits, every
# kind of lead, and the bytes that never occur.
ALPHABET = [0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
            0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF7, 0xF8, 0xFE, 0xFF]

FIXED = [
    "C080", "C1BF", "C280", "DFBF", "E080AF", "E09FBF", "E0A080", "EDA080", "EDBFBF", "ED9FBF",
    "EE8080", "EFBFBF", "EFBFBD", "F08FBFBF", "F0908080", "F48FBFBF", "F4908080", "F5808080",
    "F888808080", "FCBFBFBFBFBF", "E282", "E28241", "F09F98", "F09F9841", "C3C3A9", "80", "BF80BF",
    "41E282AC42", "FEFF", "C0", "F4",
]


def main():
    rng = random.Random(20240611)
    cases = [bytes.fromhex(h) for h in FIXED]
    for _ in range(400):
        n = rng.randint(1, 10)
        cases.append(bytes(rng.choice(ALPHABET) if rng.random() < 0.85 else rng.randint(0, 255)
                           for _ in range(n)))
    out = os.path.join(os.path.dirname(__file__), "..", "platform", "rtl", "data", "utf8_reference.tsv")
    with open(out, "w") as f:
        for b in cases:
            text = b.decode("utf-8", "surrogateescape")
            f.write(b.hex().upper() + "\t" + " ".join("%X" % ord(c) for c in text) + "\n")


if __name__ == "__main__":
    main()
