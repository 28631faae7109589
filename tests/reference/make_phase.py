#!/usr/bin/python3
"""Reference data of the phase tests (tests/lib/Math/kyxMathUtils_PhaseTest.cpp).

Writes tests/lib/Math/data/phase_reference.txt: cases of named arrays,
"case <name>", one "<key> <values...>" line per array, "end".

- unwrap_<name>: phases x; "numpy" is numpy.unwrap(x); "truth" (where there is
  one) the unwrapped phase that x was wrapped from. Random data has no exact
  ties, so the unwrap of the operator must agree with numpy.unwrap.
- unwrapP_<P>: phases x and P; "numpy" is numpy.unwrap(x) folded into
  [-pi*P, pi*P) by numpy.mod, the first element left as it is.
- wrap: phases x; "numpy" is numpy.mod(x + pi, 2*pi) - pi.
- wrap_deg: degrees x; "numpy" is numpy.mod(x + 180, 360) - 180.
- noise_<R>: phases x and R; "loop" is the noise-resistant unwrap written out
  as a plain loop with numpy's round (ties to even); for R = 1 "numpy" is
  numpy.unwrap(x) as well.
- ambience: frequencies f, delay tau; "rad" = -(tau*2*pi)*f, "deg" = -(tau*360)*f.
- sound: "t", "h", "p" and the speeds "c_dry" (from the temperature) and
  "c_humid" (Cramer 1993) evaluated in numpy.
"""
import math
import os

import numpy as np

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib", "Math", "data",
                   "phase_reference.txt")
TWO_PI = 2 * math.pi


def fmt(values):
    return " ".join(repr(float(v)) for v in np.atleast_1d(values))


def wrap(x):
    return np.angle(np.exp(1j * x))


def noise_resistant(x, r):
    y = np.empty_like(x)
    a = x[0]
    y[0] = a
    for n in range(1, len(x)):
        d = x[n] - a
        a = a + r * (d - TWO_PI * np.round(d / TWO_PI))
        y[n] = a
    return y


def speed_dry(t):
    return 331.300955124 * math.sqrt((t + 273.15) / 273.15)


def speed_humid(t, h, kpa):
    T = t + 273.15
    p = 1000.0 * kpa
    e = 1.00062 + 3.14e-8 * p + 5.6e-7 * t * t
    psv = np.exp(1.2378847e-5 * T * T - 0.019121316 * T) * np.exp(33.93711047 - 6343.1645 / T)
    xw = h * e * psv / p / 100.0
    xc = 0.0004
    return (331.5024 + 0.603055 * t - 0.000528 * t * t + (51.471935 + 0.1495874 * t - 0.000782 * t * t) * xw
            + (-1.82e-7 + 3.73e-8 * t - 2.93e-10 * t * t) * p + (-85.20931 - 0.228525 * t + 5.91e-5 * t * t) * xc
            - 2.835149 * xw * xw - 2.15e-13 * p * p + 29.179762 * xc * xc + 0.000486 * xw * p * xc)


def main():
    rng = np.random.default_rng(20261213)
    lines = ["# written by tests/reference/make_phase.py"]

    def case(name, **arrays):
        lines.append("case " + name)
        for key, values in arrays.items():
            lines.append(key + " " + fmt(values))
        lines.append("end")

    # The phase of a delay with a resonance: a smooth curve falling through
    # many periods, wrapped.
    f = np.linspace(0, 1, 160)
    truth = -25.0 * f + 1.5 * np.arctan((f - 0.4) / 0.02) + 0.7
    case("unwrap_delay", x=wrap(truth), numpy=np.unwrap(wrap(truth)), truth=truth)
    # Random steps below pi and random offsets of whole periods.
    steps = rng.uniform(-0.95 * math.pi, 0.95 * math.pi, 150)
    truth = np.cumsum(steps)
    offsets = rng.integers(-5, 6, 150)
    offsets[0] = 0  # the unwrap keeps the first phase as it is
    x = truth + TWO_PI * offsets
    case("unwrap_random", x=x, numpy=np.unwrap(x), truth=truth)
    # Steps beyond pi: every sample goes to within pi of the previous output.
    x = rng.uniform(-12.0, 12.0, 120)
    case("unwrap_wide", x=x, numpy=np.unwrap(x))

    x = wrap(-np.linspace(0, 40, 100) + 0.3 * np.sin(np.linspace(0, 9, 100)))
    for p in (1.0, 2.0, 3.0, 0.5):
        u = np.unwrap(x)
        folded = p * (np.mod(u / p + math.pi, TWO_PI) - math.pi)
        folded[0] = x[0]
        case("unwrapP_%g" % p, x=x, P=[p], numpy=folded)

    x = np.concatenate([rng.uniform(-30.0, 30.0, 100), rng.uniform(-1e4, 1e4, 20)])
    case("wrap", x=x, numpy=np.mod(x + math.pi, TWO_PI) - math.pi)
    x = rng.uniform(-2000.0, 2000.0, 100)
    case("wrap_deg", x=x, numpy=np.mod(x + 180.0, 360.0) - 180.0)

    x = wrap(np.cumsum(rng.uniform(-2.0, 2.0, 120)) + rng.normal(0.0, 0.3, 120))
    case("noise_1", x=x, R=[1.0], loop=noise_resistant(x, 1.0), numpy=np.unwrap(x))
    case("noise_0.3", x=x, R=[0.3], loop=noise_resistant(x, 0.3))

    f = np.concatenate([[0.0, 100.0, 1000.0], np.geomspace(20.0, 20000.0, 61)])
    tau = 0.00731
    case("ambience", f=f, tau=[tau], rad=-(tau * TWO_PI) * f, deg=-(tau * 360.0) * f)

    t = [-20.0, 0.0, 20.0, 35.5, 20.0, 0.0, 30.0]
    h = [30.0, 0.0, 50.0, 80.0, 100.0, 100.0, 0.0]
    p = [101.325, 101.325, 101.325, 95.0, 101.325, 80.0, 110.0]
    case("sound", t=t, h=h, p=p, c_dry=[speed_dry(v) for v in t],
         c_humid=[speed_humid(a, b, c) for a, b, c in zip(t, h, p)])

    with open(OUT, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
