#!/usr/bin/python3
"""Reference coefficients for the calibration device's low-pass
(tests/tools/rig-measure/kyxRigMeasureCalibrationDUTTest.cpp).

The rig's second-order Butterworth low-pass must be scipy's design
(scipy.signal.butter: bilinear transform with the corner pre-warped), with
a0 = 1. One line per case:
  <corner Hz> <rate Hz> <b0> <b1> <b2> <a1> <a2>

Output: tests/tools/rig-measure/data/calibration_lowpass.txt
"""
import os

from scipy import signal

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "tools", "rig-measure", "data", "calibration_lowpass.txt")

CASES = [(20000, 44100), (20000, 48000), (20000, 96000), (20000, 192000), (1000, 48000), (100, 44100)]

lines = []
for corner, rate in CASES:
    b, a = signal.butter(2, corner, "lowpass", fs=rate)
    b = b / a[0]
    a = a / a[0]
    lines.append("%g %g %s" % (corner, rate, " ".join("%.17g" % v for v in (b[0], b[1], b[2], a[1], a[2]))))

with open(OUT, "w") as f:
    f.write("\n".join(lines) + "\n")
