#!/usr/bin/python3
"""Reference values for the interpolation operators (lib/Math/kyxMath_Interpolation).

Writes tests/lib/Math/data/interp_reference.txt:
  - linear interpolation with numpy.interp (held at the end values outside
    the reference arguments; with anchor points, the anchors are added as
    outer points and only arguments between the anchors are compared);
  - Akima splines with scipy.interpolate.Akima1DInterpolator. The program
    takes the end slopes (at the first two and last two points) from a
    parabola through three points, where scipy extends the slopes outwards,
    so only segments whose both slopes come from Akima's rule are compared:
    arguments from x[2] to x[N-3];
  - complex functions interpolated as level (20*log10|z|) and phase, the
    phase of the reference points made continuous with numpy.unwrap (each
    step the shorter way round), the result turned back into a complex
    number. The phases of the complex cases cross ±pi on purpose.

Run with Debian's python3 (python3-numpy, python3-scipy):
    /usr/bin/python3 tests/reference/make_interp.py

File layout: blocks "case <name>", then lines "<key> <count> <numbers>" with
numbers as Python repr (round-trip exact). Keys: refx, refy (or refre, refim
for complex values), x (new arguments), y (or re, im), anchors (xmin ymin
xmax ymax).
"""
import os

import numpy as np
from scipy.interpolate import Akima1DInterpolator

OUT = os.path.join(os.path.dirname(__file__), "..", "lib", "Math", "data", "interp_reference.txt")


def line(key, numbers):
    return "%s %d %s" % (key, len(numbers), " ".join(repr(float(x)) for x in numbers))


def sorted_args(rng, n, lo, hi):
    x = np.sort(rng.uniform(lo, hi, n))
    assert np.all(np.diff(x) > 0)
    return x


def level_phase(z):
    return 20.0 * np.log10(np.abs(z)), np.unwrap(np.angle(z))


def from_level_phase(level, phase):
    return np.power(10.0, level / 20.0) * np.exp(1j * phase)


def main():
    rng = np.random.default_rng(121)
    lines = []

    # Linear, doubles: new arguments below, inside (also on the points) and above.
    refx = sorted_args(rng, 40, 0.0, 100.0)
    refy = rng.normal(0.0, 3.0, len(refx))
    x = np.sort(np.concatenate([rng.uniform(-10.0, 110.0, 300), refx[::5], [refx[0], refx[-1]]]))
    lines += ["case linear", line("refx", refx), line("refy", refy), line("x", x),
              line("y", np.interp(x, refx, refy))]

    # Linear with anchors: compared between the anchors.
    anchors = [-20.0, 7.5, 130.0, -4.0]
    xa = np.sort(np.concatenate([rng.uniform(anchors[0], anchors[2], 300), [anchors[0], anchors[2]]]))
    ya = np.interp(xa, np.concatenate([[anchors[0]], refx, [anchors[2]]]),
                   np.concatenate([[anchors[1]], refy, [anchors[3]]]))
    lines += ["case linear_anchors", line("refx", refx), line("refy", refy), line("anchors", anchors),
              line("x", xa), line("y", ya)]

    # Akima, doubles, on a smooth curve with a step, interior segments only.
    refx = sorted_args(rng, 30, 0.0, 10.0)
    refy = np.sin(refx) + np.where(refx > 5.0, 1.0, 0.0) + rng.normal(0.0, 0.05, len(refx))
    x = np.sort(np.concatenate([rng.uniform(refx[2], refx[-3], 400), refx[2:-2]]))
    lines += ["case akima", line("refx", refx), line("refy", refy), line("x", x),
              line("y", Akima1DInterpolator(refx, refy)(x))]

    # Complex, linear in level and phase; the phase turns through ±pi several
    # times (a delay) while the magnitude varies.
    refx = sorted_args(rng, 25, 100.0, 2000.0)
    mag = np.exp(rng.normal(0.0, 0.4, len(refx)))
    phase = -2.0 * np.pi * refx * 1.1e-3 + 0.3
    z = mag * np.exp(1j * phase)
    level, unwrapped = level_phase(z)
    x = np.sort(np.concatenate([rng.uniform(50.0, 2100.0, 300), refx[::4]]))
    zi = from_level_phase(np.interp(x, refx, level), np.interp(x, refx, unwrapped))
    lines += ["case complex_linear", line("refx", refx), line("refre", z.real), line("refim", z.imag), line("x", x),
              line("re", zi.real), line("im", zi.imag)]

    # Complex, Akima in level and phase, interior segments only.
    inner = (x >= refx[2]) & (x <= refx[-3])
    xs = x[inner]
    zs = from_level_phase(Akima1DInterpolator(refx, level)(xs), Akima1DInterpolator(refx, unwrapped)(xs))
    lines += ["case complex_akima", line("refx", refx), line("refre", z.real), line("refim", z.imag), line("x", xs),
              line("re", zs.real), line("im", zs.imag)]

    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
