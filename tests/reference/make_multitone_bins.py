#!/usr/bin/python3
"""Reference values of the reductions over multitone bins.

For random vectors and bin lists, computes with numpy, window by window:
the plain mean over the window (avg), the norm over it (norm) and the
vector's value at the first maximum of a reference inside it (byrefmax).
The window of bin I over n elements is max(I-d, 0) .. min(I+d, n-1).
The reference is quantised to a few levels so that ties occur.

Writes tests/lib/Math/data/multitone_bins_reference.txt:
  case <name>
  deviation <d>
  vector <n values>
  reference <n values>
  bins <m values>
  avg <m values>
  norm <m values>
  byrefmax <m values>
  end
"""
import os

import numpy as np


def windows(bins, d, n):
    for i in bins:
        lo = i - d if i > d else 0
        hi = min(i + d, n - 1)
        yield lo, hi


def case(rng, name, n, m, d):
    vector = rng.normal(0.0, 1.0, n) * 10.0 ** rng.uniform(-3, 3, n)
    reference = rng.integers(0, 4, n).astype(float)
    # Bins anywhere in the vector, with both ends always present.
    bins = np.concatenate(([0, n - 1], rng.integers(0, n, m - 2)))
    avg, norm, byrefmax = [], [], []
    for lo, hi in windows(bins, d, n):
        w = vector[lo:hi + 1]
        avg.append(np.mean(w))
        norm.append(np.sqrt(np.sum(w * w)))
        byrefmax.append(vector[lo + int(np.argmax(reference[lo:hi + 1]))])
    lines = ["case " + name, "deviation %d" % d]
    for key, values in (("vector", vector), ("reference", reference), ("bins", bins), ("avg", avg),
                        ("norm", norm), ("byrefmax", byrefmax)):
        lines.append(key + " " + " ".join(repr(float(v)) if key != "bins" else str(int(v)) for v in values))
    lines.append("end")
    return lines


def main():
    rng = np.random.default_rng(20261213)
    out = ["# written by tests/reference/make_multitone_bins.py"]
    for name, n, m, d in (("small_d0", 5, 4, 0), ("tones_d2", 64, 12, 2), ("wide_d7", 40, 9, 7),
                          ("window_wider_than_vector", 6, 5, 10), ("long_d3", 1000, 60, 3)):
        out += case(rng, name, n, m, d)
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "lib", "Math", "data", "multitone_bins_reference.txt")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
