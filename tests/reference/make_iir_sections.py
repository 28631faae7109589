#!/usr/bin/python3
"""Reference outputs of Butterworth and Linkwitz-Riley filters run as
second-order sections (tests/lib/Math/kyxMath_IIR_SectionsTest.cpp).

scipy.signal.butter(output='sos') designs the sections, which run over a
stored input as scipy.signal.sosfilt runs them, but in numpy's extended
precision (np.longdouble, 64-bit mantissa): for a narrow band at 0.0002 to
0.0004 cycles per sample sosfilt's own rounding is 1e-9 of the output's rms,
the size of the deviation the tests allow. A Linkwitz-Riley filter
of order 2n is the Butterworth filter of order n twice; a band-pass is the
high-pass at the lower edge followed by the low-pass at the upper edge.

Output: tests/lib/Math/data/iir_sections_reference.txt, one line per vector:
  <name> <count> <values...>
"input" holds the input; "positions" the output indices that are stored;
"<case>" the filter's output at those positions and "<case>_sosfilt" the
largest deviation of double-precision sosfilt from it, as a fraction of the
output's rms.
"""
import os

import numpy as np
from scipy import signal

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "lib", "Math", "data", "iir_sections_reference.txt")

rng = np.random.default_rng(20270101)
x = rng.standard_normal(2048)
positions = np.arange(31, 2048, 32)

CUTOFFS = (0.0002, 0.0005, 0.002, 0.02, 0.2, 0.45)
BANDS = ((0.0002, 0.0004), (0.002, 0.004), (0.1, 0.3))

lines = []


def put(name, values, fmt):
    values = np.asarray(values, dtype=float)
    lines.append(name + " " + str(len(values)) + " " + " ".join(fmt % v for v in values))


def butter(order, fc, kind):
    return signal.butter(order, 2 * fc, kind, output="sos")


def sosfilt_extended(sos, values):
    """scipy.signal.sosfilt (transposed direct form II) in extended precision."""
    y = np.asarray(values, dtype=np.longdouble)
    for b0, b1, b2, a0, a1, a2 in np.asarray(sos, dtype=np.longdouble):
        b0, b1, b2, a1, a2 = b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0
        out = np.empty_like(y)
        z1 = z2 = np.longdouble(0)
        for i, v in enumerate(y):
            o = b0 * v + z1
            z1 = b1 * v - a1 * o + z2
            z2 = b2 * v - a2 * o
            out[i] = o
        y = out
    return y


def put_output(name, sos):
    double = signal.sosfilt(sos, x)[positions]
    extended = sosfilt_extended(sos, x)[positions].astype(float)
    put(name, extended, "%.15g")
    # sosfilt's own rounding in double precision, as a fraction of the rms.
    rms = np.sqrt(np.mean(extended ** 2))
    put(name + "_sosfilt", [np.max(np.abs(double - extended)) / rms], "%.3g")


put("input", x, "%.17g")
put("positions", positions, "%d")

# Butterworth of order n, and Linkwitz-Riley of order 2n for even n.
for family, orders in (("bw", (2, 4, 6, 8, 10)), ("lr", (4, 8))):
    for order in orders:
        n = order if family == "bw" else order // 2
        for fc in CUTOFFS:
            for kind in ("lowpass", "highpass"):
                sos = butter(n, fc, kind)
                if family == "lr":
                    sos = np.vstack([sos, sos])
                put_output("%s_%d_%s_%g" % (family, order, kind[:2], fc), sos)
        for lo, hi in BANDS:
            sos = np.vstack([butter(n, lo, "highpass"), butter(n, hi, "lowpass")])
            if family == "lr":
                sos = np.vstack([butter(n, lo, "highpass"), butter(n, lo, "highpass"),
                                 butter(n, hi, "lowpass"), butter(n, hi, "lowpass")])
            put_output("%s_%d_bp_%g_%g" % (family, order, lo, hi), sos)

with open(OUT, "w") as f:
    f.write("\n".join(lines) + "\n")
