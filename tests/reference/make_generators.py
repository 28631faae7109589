#!/usr/bin/python3
"""Reference sweeps for the signal-generator tests (tests/lib/DSP/kyxSignalGeneratorsTest.cpp).

scipy.signal.chirp gives the sine sweeps of each frequency law for a sweep
from fA to fB over T seconds:
  linear       sin(2π(fA·t + (fB − fA)·t²/(2T)))        chirp(linear, phi=−90°)
  logarithmic  rising: chirp(logarithmic) from the lower to the higher
               frequency; falling: the rising sweep played backwards,
               sample k taking the value of sample N − 1 − k
  exponential  the negative of chirp(logarithmic) from fA to fB
The generator plays fA = EndingFrequency, fB = StartingFrequency for
kyxfcdLowToHigh and the other way round for kyxfcdHighToLow.

Output: tests/lib/DSP/data/sweep_reference.txt, one line per vector:
  <name> <count> <values...>
holding "index" (the sample indices stored) and one vector per law and
direction at those indices.
"""
import os

import numpy as np
from scipy import signal

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "lib", "DSP", "data", "sweep_reference.txt")

FS = 8000.0
N = 1000
T = N / FS
F_START = 50.0
F_END = 3000.0

index = np.concatenate([np.arange(0, 10), np.arange(10, N, 10), [N - 1]])
t = np.arange(N) / FS

lines = []


def put(name, values):
    values = np.asarray(values, dtype=float)
    lines.append(name + " " + str(len(values)) + " " + " ".join("%.17g" % v for v in values))


put("index", index)
for direction, (fa, fb) in (("LowToHigh", (F_END, F_START)), ("HighToLow", (F_START, F_END))):
    linear = signal.chirp(t, fa, T, fb, method="linear", phi=-90)
    lo, hi = min(fa, fb), max(fa, fb)
    rising = signal.chirp(t, lo, T, hi, method="logarithmic", phi=-90)
    logarithmic = rising if fa < fb else rising[::-1]
    exponential = -signal.chirp(t, fa, T, fb, method="logarithmic", phi=-90)
    put("linear_" + direction, linear[index])
    put("logarithmic_" + direction, logarithmic[index])
    put("exponential_" + direction, exponential[index])

with open(OUT, "w") as f:
    f.write("\n".join(lines) + "\n")
