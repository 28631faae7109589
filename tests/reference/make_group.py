#!/usr/bin/python3
"""Reference data for the grouping operators (lib/Math/kyxMath_Group).

Writes tests/lib/Math/data/group_reference.txt. Everything here is computed
the plain way, independently of the C++ kernels' merge passes and running
sums:
  - band maps by brute-force membership: band k holds every grid index whose
    value v satisfies f[k]/F <= v <= f[k]*F, F = base**(step/2);
  - grouping by bounds by membership: group j holds the values in
    (g[j-1], g[j]];
  - reductions with numpy over the members: sum, root of the sum of squares,
    RMS and mean. Where a band runs past the end of the data, the missing
    elements are filled in first (the mean of the group before for the sum
    and the norm, the mean of the last complete group for the mean), and the
    plain reduction is taken over the filled-in data.

Run with Debian's python3 (python3-numpy):
    /usr/bin/python3 tests/reference/make_group.py

File layout: blocks introduced by "case <name>", then lines
    <key> <count> <numbers...>
with numbers as Python repr (round-trip exact). Keys:
    grid      the ascending values that are grouped (or banded)
    reference the extended grid of a band map over a reference
    bounds    the ascending upper bounds of a grouping by bounds
    params    base step (band maps)
    data      the vector that is reduced
    map       first count first count ... (one pair per group)
    sum norm normavg mean   one result per group
    packed    the bounds that hold values
"""
import math
import os

import numpy as np

OUT = os.path.join(os.path.dirname(__file__), "..", "lib", "Math", "data", "group_reference.txt")


def band_map(values, grid, base, step):
    f = math.pow(base, step / 2.0)
    grid = np.asarray(grid)
    result = []
    for v in values:
        lo, hi = v / f, v * f
        members = np.nonzero((grid >= lo) & (grid <= hi))[0]
        result.append((int(members[0]), int(len(members))))
    return result


def bounds_map(bounds, values):
    values = np.asarray(values)
    result = []
    for j, g in enumerate(bounds):
        low = bounds[j - 1] if j > 0 else -np.inf
        members = np.nonzero((values > low) & (values <= g))[0]
        assert len(members) > 0, "the reference cases keep every group occupied"
        result.append((int(members[0]), int(len(members))))
    return result


def reductions(data, groups):
    """Sum, norm, RMS and mean per group, with the missing elements of groups
    that run past the end of data filled in."""
    n = len(data)
    sums, sumsq, means = [], [], []
    first_past = None
    for j, (first, count) in enumerate(groups):
        inside = data[first:min(first + count, n)]
        missing = first + count - max(first, n) if first + count > n else 0
        if missing and first_past is None:
            first_past = j
        if missing:
            prev_first, prev_count = groups[j - 1]
            fill_sum = sums[j - 1] / prev_count
            fill_sq = sumsq[j - 1] / prev_count
            fill_mean = means[first_past - 1]
        else:
            fill_sum = fill_sq = fill_mean = 0.0
        sums.append(float(np.sum(np.concatenate([inside, np.full(missing, fill_sum)]))))
        sumsq.append(float(np.sum(np.concatenate([inside * inside, np.full(missing, fill_sq)]))))
        means.append(float(np.mean(np.concatenate([inside, np.full(missing, fill_mean)]))))
    norms = [math.sqrt(s) for s in sumsq]
    rms = [math.sqrt(s) / math.sqrt(c) for s, (_, c) in zip(sumsq, groups)]
    return sums, norms, rms, means


def line(key, numbers):
    return "%s %d %s" % (key, len(numbers), " ".join(repr(float(x)) if not isinstance(x, int) else str(x)
                                                      for x in numbers))


def map_line(groups):
    flat = []
    for first, count in groups:
        flat += [first, count]
    return "map %d %s" % (len(groups), " ".join(str(x) for x in flat))


def main():
    rng = np.random.default_rng(20261213)
    lines = []

    # Third-octave bands on the bin grid of a spectrum: linear frequencies.
    df = 48000.0 / 8192.0
    grid = [k * df for k in range(1, 301)]
    data = rng.uniform(0.5, 2.0, len(grid))
    base, step = 2.0, 1.0 / 3.0
    groups = band_map(grid, grid, base, step)
    s, nrm, rms, mean = reductions(data, groups)
    lines += ["case bands_linear", line("params", [base, step]), line("grid", grid), line("data", data),
              map_line(groups), line("sum", s), line("norm", nrm), line("normavg", rms), line("mean", mean)]

    # The same bands measured on the grid extended to the upper edge of the
    # highest band: the top bands run past the end of the data.
    top = grid[-1] * math.pow(base, step / 2.0)
    reference = [k * df for k in range(1, int(math.floor(top / df)) + 2)]
    groups = band_map(grid, reference, base, step)
    s, nrm, rms, mean = reductions(data, groups)
    lines += ["case bands_reference", line("params", [base, step]), line("grid", grid),
              line("reference", reference), line("data", data), map_line(groups), line("sum", s),
              line("norm", nrm), line("normavg", rms), line("mean", mean)]

    # Tenth-decade bands on a logarithmic grid (non-uniform spacing).
    grid = list(np.geomspace(20.0, 20000.0, 160))
    data = rng.normal(0.0, 1.0, len(grid))
    base, step = 10.0, 0.1
    groups = band_map(grid, grid, base, step)
    s, nrm, rms, mean = reductions(data, groups)
    lines += ["case bands_log", line("params", [base, step]), line("grid", grid), line("data", data),
              map_line(groups), line("sum", s), line("norm", nrm), line("normavg", rms), line("mean", mean)]

    # Grouping by the upper edges of third-octave bands (every group holds
    # values of the logarithmic grid).
    bounds = [1000.0 * math.pow(2.0, k / 3.0) * math.pow(2.0, 1.0 / 6.0) for k in range(-17, 14)]
    groups = bounds_map(bounds, grid)
    s, nrm, rms, mean = reductions(data, groups)
    lines += ["case bounds_log", line("bounds", bounds), line("grid", grid), line("data", data),
              map_line(groups), line("sum", s), line("norm", nrm), line("normavg", rms), line("mean", mean)]

    # Twelfth-octave bounds over the coarse linear grid: the low groups are
    # empty; the pack keeps the bounds that hold values, and grouping by the
    # packed bounds has no empty group.
    grid = [k * df for k in range(1, 301)]
    data = rng.uniform(-1.0, 1.0, len(grid))
    bounds = [20.0 * math.pow(2.0, k / 12.0) for k in range(0, 12 * 10)]
    bounds = [b for b in bounds if b < grid[-1]] + [grid[-1] * 1.01]
    values = np.asarray(grid)
    packed = []
    for j, g in enumerate(bounds):
        low = bounds[j - 1] if j > 0 else -np.inf
        if np.any((values > low) & (values <= g)):
            packed.append(g)
    groups = bounds_map(packed, grid)
    s, nrm, rms, mean = reductions(data, groups)
    lines += ["case pack_linear", line("bounds", bounds), line("grid", grid), line("data", data),
              line("packed", packed), map_line(groups), line("sum", s), line("norm", nrm), line("normavg", rms),
              line("mean", mean)]

    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
