#!/usr/bin/python3
"""Reference rows of the straight line processor's column reduction.

A random walk of 20 000 points over a plot 300 pixel columns wide, given in
pixel space relative to the plot's top-left corner: u (fractional column,
ascending, in [-0.5, 299.5)) and v (fractional row, in [2, 198]). The points
are made by a splitmix64 generator that the C++ test repeats with the same
arithmetic, so only the generator travels, not the points.

For every column k (the points whose u rounds to k, halves to even) numpy
gives the rows (v rounded, halves to even) of
  enter: the first point of the column,
  top:   the smallest row, bottom: the largest row,
  leave: the last point of the column,
  top_first: 1 when the first point at the smallest v comes before the
             first point at the largest v, else 0.

Writes tests/lib/Graph/data/line_columns.txt: one line per column,
  k enter top bottom leave top_first
"""

import os

import numpy as np

OUT = os.path.join(os.path.dirname(__file__), "..", "lib", "Graph", "data", "line_columns.txt")

COUNT = 20000
COLUMNS = 300
SEED = 43
MASK = (1 << 64) - 1


def splitmix64(state):
    state = (state + 0x9E3779B97F4A7C15) & MASK
    z = state
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
    return state, z ^ (z >> 31)


def unit(z):
    # 53 random bits as a double in [0, 1), exactly.
    return (z >> 11) * (1.0 / 9007199254740992.0)


def points():
    state = SEED
    u = np.empty(COUNT)
    v = np.empty(COUNT)
    walk = 100.0
    for i in range(COUNT):
        state, z = splitmix64(state)
        u[i] = COLUMNS * (i + 0.05 + 0.9 * unit(z)) / COUNT - 0.5
        state, z = splitmix64(state)
        walk = walk + (unit(z) - 0.5) * 6.0
        if walk > 198.0:
            walk = 396.0 - walk
        if walk < 2.0:
            walk = 4.0 - walk
        v[i] = walk
    return u, v


def main():
    u, v = points()
    columns = np.round(u).astype(int)
    rows = np.round(v).astype(int)
    lines = []
    for k in np.unique(columns):
        idx = np.nonzero(columns == k)[0]
        cv = v[idx]
        top_first = 1 if np.argmin(cv) < np.argmax(cv) else 0
        lines.append("%d %d %d %d %d %d" % (k, rows[idx[0]], rows[idx].min(), rows[idx].max(), rows[idx[-1]],
                                            top_first))
    assert len(lines) == COLUMNS
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
