#!/usr/bin/python3
"""Reference values for the logarithmic band arithmetic of lib/Math/kyxMathTypes
(TkyxMath::tDouble::tSmoothing::tLogarithmic).

Writes tests/lib/Math/data/smoothing_reference.txt. Band j of a layout
(base B, reference R, step S) is centred at R*B**(j*S) and reaches from
R*B**((j - 1/2)*S) to R*B**((j + 1/2)*S); for third octaves around 1000 Hz
the edges are 1000*2**((k +- 1/2)/3). The band that holds x is found here by
rounding log_B(x/R)/S to the nearest integer, which is a different form from
the program's floor((log_B(x/R) + S/2)/S + 1).

Inputs lie inside each band (at the centre, a third of the way to either
edge), never on an edge, where the two forms may legitimately disagree by
rounding.

Run with Debian's python3 (python3-numpy):
    /usr/bin/python3 tests/reference/make_math_types.py

File layout, one case per line, numbers as Python repr (round-trip exact):
    <base> <step> <reference> <input> <upper edge of its band> <input / B**(S/2)>
"""
import os

import numpy as np

LAYOUTS = [
    # base, step, reference, band numbers
    (2.0, 1.0 / 3.0, 1000.0, range(-17, 14)),   # third octaves, 20 Hz .. 20 kHz
    (2.0, 1.0, 1000.0, range(-6, 5)),           # octaves
    (2.0, 1.0 / 12.0, 440.0, range(-24, 25)),   # semitones
    (10.0, 0.1, 1.0, range(-10, 11)),           # tenth decades
]


def main():
    lines = []
    for base, step, ref, bands in LAYOUTS:
        half = np.power(base, step / 2.0)
        for j in bands:
            lower = ref * np.power(base, (j - 0.5) * step)
            centre = ref * np.power(base, j * step)
            upper = ref * np.power(base, (j + 0.5) * step)
            for x in (centre, lower + (centre - lower) / 3.0, upper - (upper - centre) / 3.0):
                k = np.rint(np.log(x / ref) / np.log(base) / step)
                assert k == j
                expected_upper = ref * np.power(base, (k + 0.5) * step)
                lines.append("%r %r %r %r %r %r" % (base, step, ref, float(x), float(expected_upper),
                                                    float(x / half)))
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib", "Math", "data",
                       "smoothing_reference.txt")
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
