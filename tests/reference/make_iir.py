#!/usr/bin/python3
"""Reference responses for the IIR filter tests (tests/lib/Math/kyxMath_IIRTest.cpp).

The zero-ripple Chebyshev design must be the Butterworth filter of scipy
(bilinear transform with pre-warping), and the fourth-order Linkwitz-Riley
design the square of the second-order Butterworth. For each case the file
holds scipy's coefficients and the response of scipy.signal.lfilter to a
fixed input (also stored), so the test can check both the design and the
filtering.

Output: tests/lib/Math/data/iir_reference.txt, one line per vector:
  <name> <count> <values...>
"""
import os

import numpy as np
from scipy import signal

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "lib", "Math", "data", "iir_reference.txt")

rng = np.random.default_rng(20261213)
x = rng.standard_normal(48)
x[0] += 4.0  # a strong first sample, so the impulse response dominates the start

lines = []


def put(name, values):
    values = np.asarray(values, dtype=float)
    lines.append(name + " " + str(len(values)) + " " + " ".join("%.17g" % v for v in values))


put("input", x)

for order in (2, 4, 6):
    for fc in (0.02, 0.1, 0.25, 0.4):
        for high in (False, True):
            b, a = signal.butter(order, 2 * fc, "highpass" if high else "lowpass")
            name = "butter_%d_%g_%s" % (order, fc, "hp" if high else "lp")
            put(name + "_A", b)
            put(name + "_B", a[1:] / a[0])
            put(name + "_y", signal.lfilter(b, a, x))

for fc in (0.01, 0.1, 0.3):
    for high in (False, True):
        b2, a2 = signal.butter(2, 2 * fc, "highpass" if high else "lowpass")
        b = np.convolve(b2, b2)
        a = np.convolve(a2, a2)
        name = "lr4_%g_%s" % (fc, "hp" if high else "lp")
        put(name + "_A", b)
        put(name + "_B", a[1:] / a[0])
        put(name + "_y", signal.lfilter(b, a, x))

with open(OUT, "w") as f:
    f.write("\n".join(lines) + "\n")
