#!/usr/bin/python3
"""Reference peaks and integer rounding of double vectors, computed by numpy.

Writes tests/lib/Math/data/vectors_reference.txt. Each case is one block:

    case <name>
    values <v0> <v1> ...          (repr of each double; nan, inf, -inf)
    min <value> <index>           (first index of the smallest non-NaN value)
    max <value> <index>           (first index of the largest non-NaN value)
    rint <i0> <i1> ...            (round half to even, only for cases whose
                                   values all fit 32-bit integers)

An all-NaN case has min and max 0.0 at index 0, the vectors' convention for
"no value found".
"""
import os
import numpy as np

rng = np.random.default_rng(20240613)
cases = []


def add(name, values):
    cases.append((name, np.asarray(values, dtype=np.float64)))


add("single", [3.25])
add("two_equal", [2.0, 2.0])
add("ties_first_index", [1.0, 5.0, -2.0, 5.0, -2.0])
add("nan_inside", [1.0, np.nan, 5.0, -2.0, 5.0])
add("nan_first", [np.nan, np.nan, 4.0, 1.0])
add("all_nan", [np.nan, np.nan, np.nan])
add("infinities", [0.0, np.inf, -np.inf, 1.0])
add("halves", [0.5, 1.5, 2.5, -0.5, -1.5, -2.5, 3.5, 1e9 + 0.5])
add("signed_zero", [-0.0, 0.0, -0.0])
for n in (2, 7, 64, 1000):
    add("uniform_%d" % n, rng.uniform(-1e3, 1e3, n))
add("normal_1000_with_nans", np.where(rng.random(1000) < 0.1, np.nan, rng.normal(0.0, 1e6, 1000)))
add("integers_with_repeats", rng.integers(-5, 6, 200).astype(np.float64))
add("tiny", rng.normal(0.0, 1e-300, 50))


def fmt(x):
    if np.isnan(x):
        return "nan"
    if np.isinf(x):
        return "inf" if x > 0 else "-inf"
    return repr(float(x))


lines = []
for name, v in cases:
    lines.append("case " + name)
    lines.append("values " + " ".join(fmt(x) for x in v))
    if np.all(np.isnan(v)):
        mn, imn, mx, imx = 0.0, 0, 0.0, 0
    else:
        imn = int(np.nanargmin(v))  # first occurrence, NaN skipped
        imx = int(np.nanargmax(v))
        mn, mx = v[imn], v[imx]
    lines.append("min %s %d" % (fmt(mn), imn))
    lines.append("max %s %d" % (fmt(mx), imx))
    finite = v[np.isfinite(v)]
    if finite.size == v.size and np.all(np.abs(np.rint(v)) <= 2147483647):
        lines.append("rint " + " ".join(str(int(x)) for x in np.rint(v)))
    lines.append("")

out = os.path.join(os.path.dirname(__file__), "..", "lib", "Math", "data", "vectors_reference.txt")
with open(out, "w") as f:
    f.write("\n".join(lines))
