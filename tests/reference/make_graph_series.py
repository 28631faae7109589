#!/usr/bin/env python3
"""Writes tests/lib/Graph/data/graph_series_walk.f64, the series that the
graph scene test draws with kyx-graph-gallery --series: little-endian float64
pairs (x, y), x strictly ascending from -3 to 7 (crossing 0, so that both
axes' mappings take their shift onto a whole pixel).

The first half of the X range is dense (2000 points, several per pixel
column: the line processor reduces them per column), the second half sparse
(60 points, a few pixels apart: plain segments, steep ones among them). Y is
a seeded random walk around a slow sine, crossing 0, with two spikes.

    /usr/bin/python3 tests/reference/make_graph_series.py
"""
import os

import numpy as np

rng = np.random.default_rng(43)
dense = np.sort(rng.uniform(-3.0, 2.0, 2000))
sparse = np.linspace(2.0, 7.0, 61)[1:]
x = np.concatenate([dense, sparse])
assert np.all(np.diff(x) > 0)
walk = np.cumsum(rng.normal(0.0, 0.08, x.size))
y = 2.0 * np.sin(x * 0.9) + walk - walk.mean()
y[700] += 6.0
y[2030] -= 5.0
pairs = np.empty((x.size, 2), dtype="<f8")
pairs[:, 0] = x
pairs[:, 1] = y
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib", "Graph", "data",
                   "graph_series_walk.f64")
pairs.tofile(out)
print(f"written: {os.path.normpath(out)} ({x.size} points, y {y.min():.3f}..{y.max():.3f})")
