#!/usr/bin/python3
"""Reference outputs of the virtual card's device-under-test model
(tests/lib/VirtualCard/kyxVirtualCardDUTTest.cpp).

Biquad cascade: three direct-form sections (a0 = 1) run one after the other
over a seeded input by scipy.signal.lfilter.

Impedance pair: B/A = Z/(Z + R_ref) with
Z(s) = Re + s·Le + Res·(s/(Qms·ws))/(1 + s/(Qms·ws) + s²/ws²),
Res = Re·Qms/Qes, ws = 2π·Fs, discretised by scipy.signal.bilinear (no
prewarp) at 48 kHz; its magnitude in dB by scipy.signal.freqz at 10 Hz to
20 kHz, for one loudspeaker with a voice-coil inductance and one without.

Output: tests/reference/virtualcard_dut_reference.txt, one line per vector:
  <name> <count> <values...>
"""
import os

import numpy as np
from scipy import signal

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "virtualcard_dut_reference.txt")

lines = []


def put(name, values):
    values = np.asarray(values, dtype=float).ravel()
    lines.append(name + " " + str(len(values)) + " " + " ".join("%.17g" % v for v in values))


# Biquads: a low shelf-like section, a resonant peak and a high-pass, plus a
# section with b0 != 1 so that every coefficient matters.
rng = np.random.default_rng(20260321)
x = 0.3 * rng.standard_normal(512)
x[0] = 1.0
sos = np.array([
    [0.9, -1.6, 0.72, -1.7, 0.74],
    [1.02, -1.93, 0.93, -1.93, 0.95],
    [0.97, -1.94, 0.97, -1.939, 0.941],
    [0.5, 0.3, 0.1, 0.2, 0.05],
])
y = x.copy()
for b0, b1, b2, a1, a2 in sos:
    y = signal.lfilter([b0, b1, b2], [1.0, a1, a2], y)
put("biquad_sections", sos)
put("biquad_input", x)
put("biquad_output", y)

# Impedance pair.
FS = 48000.0
freqs = np.geomspace(10.0, 20000.0, 61)
put("impedance_freqs", freqs)
for name, (re, le, fs, qms, qes, rref) in {
    "impedance_le": (6.0, 0.5e-3, 40.0, 3.0, 0.5, 10.0),
    "impedance_nole": (3.2, 0.0, 55.0, 5.0, 0.4, 8.0),
}.items():
    ws = 2 * np.pi * fs
    res = re * qms / qes
    d = np.array([1.0 / ws**2, 1.0 / (qms * ws), 1.0])  # descending powers of s
    num = np.polyadd(np.polymul([le, re], d), [res / (qms * ws), 0.0])
    den = np.polyadd(num, rref * d)
    num = np.trim_zeros(num, "f")
    bz, az = signal.bilinear(num, den, FS)
    _, h = signal.freqz(bz, az, worN=freqs, fs=FS)
    put(name + "_params", [re, le, fs, qms, qes, rref])
    put(name + "_db", 20 * np.log10(np.abs(h)))

with open(OUT, "w") as f:
    f.write("\n".join(lines) + "\n")
