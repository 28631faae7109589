#!/usr/bin/python3
"""Reference values for the window functions and weighting curves
(lib/Math/kyxWindowFunctions).

Writes tests/lib/Math/data/windows_reference.txt:
  * windows from scipy.signal.windows (symmetric forms, sym=True):
    hann, hamming, general_hamming, blackman, kaiser (beta = pi * alpha),
    tukey; lengths include the even Kaiser lengths 94 and 118, at whose ends
    a naive evaluation takes the square root of a tiny negative number;
  * the IEC 61672-1 nominal A and C weightings (Table 3 of the standard, dB
    at the nominal third-octave frequencies; the exact frequencies are
    1000 * 10^(k/10)), with the difference that the rounded pole
    frequencies 20.6, 107.7/107.2, 737.9 and 12200 Hz make against the
    standard's exact poles (f1 = 20.598997, f2 = 107.65265, f3 = 737.86223,
    f4 = 12194.217 Hz), both normalised to 0 dB at 1 kHz.

Run with Debian's python3 (python3-numpy, python3-scipy):
    /usr/bin/python3 tests/reference/make_windows.py

Layout, numbers as Python repr (round-trip exact):
    window <name> <N> <parameter> <N values>
    weighting <A|C> <exact frequency> <table dB> <pole difference dB>
"""
import math
import os

import numpy as np
from scipy.signal import windows

IEC_A = [-70.4, -63.4, -56.7, -50.5, -44.7, -39.4, -34.6, -30.2, -26.2, -22.5, -19.1, -16.1, -13.4, -10.9,
         -8.6, -6.6, -4.8, -3.2, -1.9, -0.8, 0.0, 0.6, 1.0, 1.2, 1.3, 1.2, 1.0, 0.5, -0.1, -1.1, -2.5, -4.3,
         -6.6, -9.3]
IEC_C = [-14.3, -11.2, -8.5, -6.2, -4.4, -3.0, -2.0, -1.3, -0.8, -0.5, -0.3, -0.2, -0.1, 0.0, 0.0, 0.0, 0.0,
         0.0, 0.0, 0.0, 0.0, 0.0, -0.1, -0.2, -0.3, -0.5, -0.8, -1.3, -2.0, -3.0, -4.4, -6.2, -8.5, -11.2]


def a_db(f, f1, f2, f3, f4):
    def raw(x):
        x2 = x * x
        return f4 ** 2 * x2 * x2 / ((x2 + f1 ** 2) * math.sqrt((x2 + f2 ** 2) * (x2 + f3 ** 2)) * (x2 + f4 ** 2))
    return 20 * math.log10(raw(f) / raw(1000.0))


def c_db(f, f1, f4):
    def raw(x):
        x2 = x * x
        return f4 ** 2 * x2 / ((x2 + f1 ** 2) * (x2 + f4 ** 2))
    return 20 * math.log10(raw(f) / raw(1000.0))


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

    exact = (20.598997, 107.65265, 737.86223, 12194.217)
    rounded = (20.6, 107.2, 737.9, 12200.0)
    for k, (a, c) in enumerate(zip(IEC_A, IEC_C)):
        f = 1000.0 * 10 ** ((k - 20) / 10.0)
        out.append("weighting A %r %r %r" % (f, a, a_db(f, *rounded) - a_db(f, *exact)))
        out.append("weighting C %r %r %r" % (f, c, c_db(f, rounded[0], rounded[3]) - c_db(f, exact[0], exact[3])))

    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "lib", "Math", "data", "windows_reference.txt")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
