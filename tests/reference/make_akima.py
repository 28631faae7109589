#!/usr/bin/python3
"""Reference values for the curve spline (lib/Graph/kyxGraph_InterpolationUtils).

Writes tests/lib/Graph/data/akima_reference.txt. For each case:
  - the knots (x, y), irregularly spaced, without flat runs;
  - the slopes of an independent numpy model of the curve's slope rules:
      inner slopes (points 2 .. n-3) by Akima's weighting of the divided
      differences, with the distance-weighted mean where both weights vanish;
      the slopes at the first two and the last two points from the parabola
      through the first or last three points (numpy.polyfit of degree 2 on
      X shifted to the first of the three, differentiated);
  - scipy.interpolate.Akima1DInterpolator's derivative at every knot (the
    test compares the inner ones: scipy extends the differences outwards at
    the ends, the curve takes the parabolas there);
  - scipy.interpolate.CubicHermiteSpline through the knots with the model's
    slopes, extrapolated, at `count` arguments that run from `lo` to `hi`
    (before the first knot to beyond the last): argument k is
    lo + (hi - lo) * k / (count - 1), computed in double precision in that
    order so that the test makes the same arguments.

Run with Debian's python3 (python3-numpy, python3-scipy):
    /usr/bin/python3 tests/reference/make_akima.py

File layout: blocks "case <name>", then lines "<key> <count> <numbers>"
with numbers as Python repr (round-trip exact). Keys: x, y, slopes,
akima (scipy's knot derivatives), range (lo hi count), values.
"""
import os

import numpy as np
from scipy.interpolate import Akima1DInterpolator, CubicHermiteSpline

OUT = os.path.join(os.path.dirname(__file__), "..", "lib", "Graph", "data", "akima_reference.txt")


def line(key, numbers):
    return "%s %d %s" % (key, len(numbers), " ".join(repr(float(v)) for v in numbers))


def parabola_slope(xs, ys, at):
    base = xs[0]
    coef = np.polyfit(np.asarray(xs) - base, np.asarray(ys), 2)
    return float(np.polyval(np.polyder(coef), at - base))


def model_slopes(x, y):
    n = len(x)
    dx = np.diff(x)
    diff = np.diff(y) / np.where(dx == 0, 1.0, dx)
    w = np.abs(np.diff(diff))          # w[j] is the weight of point j + 1
    d = np.zeros(n)
    for i in range(2, n - 2):
        w_left, w_right = w[i - 2], w[i]   # weights of points i - 1 and i + 1
        if w_left + w_right != 0:
            d[i] = (w_right * diff[i - 1] + w_left * diff[i]) / (w_left + w_right)
        else:
            d[i] = ((x[i + 1] - x[i]) * diff[i - 1] + (x[i] - x[i - 1]) * diff[i]) / (x[i + 1] - x[i - 1])
    d[0] = parabola_slope(x[:3], y[:3], x[0])
    d[1] = parabola_slope(x[:3], y[:3], x[1])
    d[n - 2] = parabola_slope(x[-3:], y[-3:], x[n - 2])
    d[n - 1] = parabola_slope(x[-3:], y[-3:], x[n - 1])
    return d


def arguments(lo, hi, count):
    return [lo + (hi - lo) * k / (count - 1) for k in range(count)]


def case(name, x, y, lo, hi, count):
    x = np.asarray(x, dtype=float)
    y = np.asarray(y, dtype=float)
    assert np.all(np.diff(x) > 0)
    # No flat runs: neighbouring differences never repeat, so no Akima
    # weight vanishes and scipy's rule and the curve's agree inside.
    assert np.all(np.abs(np.diff(np.diff(y) / np.diff(x))) > 1e-9)
    d = model_slopes(x, y)
    akima = Akima1DInterpolator(x, y).derivative()(x)
    args = np.array(arguments(lo, hi, count))
    values = CubicHermiteSpline(x, y, d, extrapolate=True)(args)
    return [
        "case " + name,
        line("x", x),
        line("y", y),
        line("slopes", d),
        line("akima", akima),
        line("range", [lo, hi, count]),
        line("values", values),
    ]


def main():
    rng = np.random.default_rng(20261216)
    out = []

    # A measured-looking curve: 40 irregular knots, a random walk.
    x = np.cumsum(rng.uniform(0.5, 4.0, 40))
    y = np.cumsum(rng.normal(0.0, 3.0, 40)) + 50.0
    out += case("walk", x, y, x[0] - 15.0, x[-1] + 15.0, 10000)

    # The fewest points the curve takes: one inner slope from Akima's rule.
    x = np.array([1.0, 2.5, 3.0, 4.75, 7.0])
    y = np.array([2.0, -1.0, 0.5, 3.0, 1.5])
    out += case("five", x, y, -1.0, 9.0, 1001)

    # Pixel coordinates: integer columns and rows of a plot, rows growing
    # downwards, a sharp peak that makes the spline overshoot.
    x = np.array([100.0, 180.0, 260.0, 300.0, 330.0, 420.0, 600.0, 610.0, 800.0, 1500.0, 1900.0])
    y = np.array([700.0, 690.0, 640.0, 120.0, 650.0, 660.0, 400.0, 410.0, 380.0, 300.0, 900.0])
    out += case("pixels", x, y, 40.0, 1960.0, 2001)

    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
