#!/usr/bin/python3
"""Reference colours of value-to-colour gradients.

An independent model of the gradient: points (value, colour) sorted by value,
a linear blend per colour byte between two points, a fade from the underflow
colour below the lowest point and towards the overflow colour above the
highest, and an optional stepping of the values. Colours are 0x00BBGGRR
integers; rounding is to the nearest integer with halves to even (Python's
round()).

Writes tests/lib/Common/data/color_gradient.csv:
  name;points;underflow;overflow;stepping;value;expected
points: "value:colour" pairs separated by "|", in the order they are added.
"""

import math
import os
import random

OUT = os.path.join(os.path.dirname(__file__), "..", "lib", "Common", "data", "color_gradient.csv")


def blend(start, finish, range_start, range_finish, value):
    if start == finish:
        return start
    span = range_finish - range_start
    if span == 0:
        span = value
    offset = value - range_start
    result = 0
    for shift in (0, 8, 16, 24):
        s = (start >> shift) & 0xFF
        f = (finish >> shift) & 0xFF
        byte = round(s - (s - f) / span * offset)
        assert 0 <= byte <= 255, (start, finish, range_start, range_finish, value)
        result |= byte << shift
    return result


def value_step(stepping, base, value):
    if stepping == -1:
        return value
    assert stepping > 0
    return base + stepping * round((value - base) / stepping)


def ln(x):
    return -math.inf if x == 0 else math.log(x)


def color_get(points, underflow, overflow, stepping, value):
    table = sorted(points, key=lambda p: p[0])
    if not table:
        return underflow
    low_value, low_color = table[0]
    if value < low_value:
        d = max(ln(low_value - value_step(stepping, low_value, value)), 1)
        return blend(underflow, low_color, 0, 1, 1 - 1 / d)
    prev_value, prev_color = table[0]
    for entry_value, entry_color in table[1:]:
        if entry_value > value:
            at = max(prev_value, value_step(stepping, entry_value, value))
            return blend(prev_color, entry_color, prev_value, entry_value, at)
        prev_value, prev_color = entry_value, entry_color
    high_value, high_color = table[-1]
    x = max((value_step(stepping, high_value, value) - high_value) * 25 + 1, 1)
    return blend(high_color, overflow, 0, 1, (1 - 1 / x) * 0.6 + 0.4)


GRADIENTS = [
    ("black-white", [(0, 0x000000), (10, 0xFFFFFF)], 0x0000FF, 0xFF0000, -1),
    ("black-white-stepped", [(0, 0x000000), (10, 0xFFFFFF)], 0x0000FF, 0xFF0000, 4),
    ("three-unordered", [(50, 0x00FF00), (-20, 0x123456), (10, 0xABCDEF)], 0x010203, 0xFEFDFC, -1),
    ("single", [(0, 0x336699)], 0x000000, 0xFFFFFF, -1),
    ("empty", [], 0x445566, 0xFFFFFF, -1),
    ("stepped-quarter", [(0, 0x000000), (5, 0x0000FF), (20, 0x00FF00)], 0x808080, 0xFFFFFF, 2.5),
    ("narrow", [(1.25, 0x102030), (1.5, 0xF0E0D0)], 0x000000, 0x0A0B0C, 0.05),
]

FIXED = [-100, -10, -3, -math.e, -1, 0, 0.5, 2.5, 5, 6, 7.5, 9.999, 10, 10.02, 11, 100]


def main():
    rng = random.Random(20261213)
    rows = []
    for name, points, underflow, overflow, stepping in GRADIENTS:
        values = list(FIXED)
        lo = min([p[0] for p in points], default=0) - 30
        hi = max([p[0] for p in points], default=0) + 5
        values += [rng.uniform(lo, hi) for _ in range(24)]
        text = "|".join("%r:0x%06X" % (float(v), c) for v, c in points)
        for v in values:
            expected = color_get(points, underflow, overflow, stepping, float(v))
            rows.append("%s;%s;0x%06X;0x%06X;%r;%r;0x%06X" %
                        (name, text, underflow, overflow, float(stepping), float(v), expected))
    with open(OUT, "w") as f:
        f.write("name;points;underflow;overflow;stepping;value;expected\n")
        f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
