#!/usr/bin/python3
"""Reference values for the window functions (lib/Math/kyxWindowFunctions).

Writes tests/lib/Math/data/windows_reference.txt:
  * windows from scipy.signal.windows (symmetric forms, sym=True):
    hann, hamming, general_hamming, blackman, kaiser (beta = pi * alpha),
    tukey; lengths include the even Kaiser lengths 94 and 118, at whose ends
    a naive evaluation takes the square root of a tiny negative number.

Run with Debian's python3 (python3-numpy, python3-scipy):
    /usr/bin/python3 tests/reference/make_windows.py

Layout, numbers as Python repr (round-trip exact):
    window <name> <N> <parameter> <N values>
"""
import math
import os

import numpy as np
from scipy.signal import windows


def main():
    out = []

    def window(name, n, param, values):
        out.append("window %s %d %r %s" % (name, n, float(param), " ".join(repr(float(v)) for v in values)))

    for n in (5, 16, 101, 256):
        window("hann", n, 0.5, windows.hann(n, sym=True))
        window("hamming", n, 0.54, windows.hamming(n, sym=True))
        window("general_hamming", n, 0.6, windows.general_hamming(n, 0.6, sym=True))
        window("blackman", n, 0.16, windows.blackman(n, sym=True))
    for n in (7, 64, 94, 101, 118, 256):
        for alpha in (0.5, 2.5, 6.0):
            window("kaiser", n, alpha, windows.kaiser(n, math.pi * alpha, sym=True))
    for n in (9, 64, 101):
        for alpha in (0.0, 0.25, 0.5, 1.0):
            window("tukey", n, alpha, windows.tukey(n, alpha, sym=True))

    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "lib", "Math", "data", "windows_reference.txt")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
