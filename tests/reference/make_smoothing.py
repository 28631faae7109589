#!/usr/bin/python3
"""Reference values of the graph's smoothing and unwrap transforms.

The inputs are made by a splitmix64 generator that the C++ test repeats with
the same arithmetic (u = (z >> 11) * 2^-53), so only the generator travels.

Magnitude smoothing ("third", "sixth"): a uniform grid of 32 768 bins of a
65 536-point FFT at 48 kHz, f[i] = i * 48000 / 65536, and levels
Y[i] = -6 + 12 * u[i] dB (seed 2024). Modelled here from the description of
the transform, not from the program:
  - the grid G continues the bins up to the upper edge of the band (centres
    1000 * 2^(k * s)) that holds the last frequency;
  - the band of bin i is the run of G within f[i] / b .. f[i] * b,
    b = 2^(s / 2) (found with searchsorted);
  - the result is the mean power of the band; elements of a band past the
    last bin count at the mean of the last complete band before it.
Written as powers, at sampled indices with the band (first, count), plus the
plain sum and the weighted sum sum(p[i] * (i % 97 + 1)) over all bins.

Multitone smoothing ("zuq"): the 406 tones of the stored 48 kHz table
(zuq_tones.py), f = bin * 48000 / 65536, Y as above with seed 406, third
octave; the tone groups by the rule of the multitone description (below
neighbours over 2.9297 Hz at 1.5^s, above at 1.33^s, each at most
round(25 * s), below at most i and above at most up to the last tone).
All 406 rows.

Phase unwrap ("unwrap", "nr"): 4 096 phases Y[i] = -180 + 360 * u[i] degrees
(seed 77) on f[i] = i * 11.71875 Hz. "unwrap" is numpy.unwrap of the radians
(the steps are never exactly +-pi); "nr" follows the noise-resistant
contract with r = 0.5: a = x[0]; a += r * (d - 2 pi round(d / 2 pi)),
d = x[n] - a; then everything from element 1 on lowered by
2 pi round(y[ref] / 2 pi), ref the bin nearest 1000 Hz. Written in degrees
at sampled indices plus the plain and weighted sums.

Writes tests/lib/Graph/data/smoothing_reference.txt:
  case <name> <n> <step> <seed> <extra>
  sums <sum> <weighted sum>
  row <i> <first> <count> <value>      (first/count -1 where no band map)
  end
"""

import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from zuq_tones import BMH_BINS  # noqa: E402

OUT = os.path.join(os.path.dirname(__file__), "..", "lib", "Graph", "data", "smoothing_reference.txt")
MASK = (1 << 64) - 1


def uniforms(seed, count):
    state = seed
    out = np.empty(count)
    for k in range(count):
        state = (state + 0x9E3779B97F4A7C15) & MASK
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        z ^= z >> 31
        out[k] = (z >> 11) * 2.0 ** -53
    return out


def band_means(p, first, last):
    """Mean power of every band [first, last]; bands past the end take the
    mean of the last complete band before the first incomplete one."""
    n = len(p)
    out = np.empty(len(first))
    prev = None
    for i, (a, e) in enumerate(zip(first, last)):
        c = e - a + 1
        if e <= n - 1:
            out[i] = math.fsum(p[a:e + 1]) / c
            continue
        if prev is None:
            prev = out[i - 1]
        out[i] = (math.fsum(p[a:n]) + prev * (e - (n - 1))) / c
    return out


def fft_bands(f, step):
    n = len(f)
    delta = (f[-1] - f[0]) / (n - 1)
    t = math.log2(f[-1] / 1000.0)
    u = math.floor((t + step / 2) / step + 1)
    top = 1000.0 * 2.0 ** (u * step - step / 2)
    v = math.ceil(top / delta)
    w = math.floor(f[0] / delta)
    grid = w * delta + np.arange(v - w) * delta
    b = 2.0 ** (step / 2)
    first = np.searchsorted(grid, f / b, side="left")
    last = np.searchsorted(grid, f * b, side="right") - 1
    assert np.all(first <= np.arange(n)) and np.all(last >= np.arange(n))
    return first, last


def zuq_bands(bins, step):
    w = 48000.0 / 65536.0
    lim = round(25 * step)
    first, last = [], []
    for i, k in enumerate(bins):
        f = k * w
        below = min(round((f - f / 1.5 ** step) / 2.9297), lim, i)
        above = min(round((f * 1.33 ** step - f) / 2.9297), lim, len(bins) - 1 - i)
        first.append(i - below)
        last.append(i + above)
    return np.array(first), np.array(last)


def samples(n):
    picks = set(range(0, min(n, 50))) | set(range(max(0, n - 60), n)) | set(range(0, n, max(1, n // 190)))
    return sorted(picks)


def sums(values):
    weights = np.arange(len(values)) % 97 + 1
    return math.fsum(values), math.fsum(values * weights)


def write_case(lines, header, values, first=None, last=None, rows=None):
    lines.append("case " + header)
    s, ws = sums(values)
    lines.append("sums %r %r" % (s, ws))
    for i in rows if rows is not None else samples(len(values)):
        if first is None:
            lines.append("row %d -1 -1 %r" % (i, values[i]))
        else:
            lines.append("row %d %d %d %r" % (i, first[i], last[i] - first[i] + 1, values[i]))
    lines.append("end")


def magnitude_case(lines, name, f, step, seed, rows=None, bands=fft_bands):
    y = -6.0 + 12.0 * uniforms(seed, len(f))
    p = (10.0 ** (y / 20.0)) ** 2
    first, last = bands(f, step)
    r = band_means(p, first, last)
    write_case(lines, "%s %d %r %d" % (name, len(f), step, seed), r, first, last, rows)


def unwrap_nr(x, r, ref):
    y = np.empty_like(x)
    a = x[0]
    y[0] = a
    for k in range(1, len(x)):
        d = x[k] - a
        a += r * (d - 2 * np.pi * np.round(d / (2 * np.pi)))
        y[k] = a
    if ref >= 1:
        y[1:] -= 2 * np.pi * np.round(y[ref] / (2 * np.pi))
    return y


def main():
    lines = []
    bins = np.arange(32768) * (48000.0 / 65536.0)
    magnitude_case(lines, "third", bins, 1.0 / 3.0, 2024)
    magnitude_case(lines, "sixth", bins, 1.0 / 6.0, 2024)
    tones = np.array(BMH_BINS) * (48000.0 / 65536.0)
    magnitude_case(lines, "zuq", tones, 1.0 / 3.0, 406, rows=range(len(tones)),
                   bands=lambda f, s: zuq_bands(BMH_BINS, s))

    n = 4096
    f = np.arange(n) * 11.71875
    y = -180.0 + 360.0 * uniforms(77, n)
    x = y * (np.pi / 180.0)
    write_case(lines, "unwrap %d 0 77 0" % n, np.unwrap(x) * (180.0 / np.pi))
    ref = int(np.argmin(np.abs(f - 1000.0)))
    write_case(lines, "nr %d 0 77 %d" % (n, ref), unwrap_nr(x, 0.5, ref) * (180.0 / np.pi))

    with open(OUT, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
