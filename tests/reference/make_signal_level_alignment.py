#!/usr/bin/python3
"""Reference durations of the signal-level measurement's two duration
helpers on a sine generator, computed in exact rational arithmetic.

GeneratorPeriodsAlign(d): p = the sine's period 1000 / f ms, s = 1000 / rate
ms; c = p - n s with n the whole number nearest p / s, plus s when c < 0;
when c > 0.001 ms, p := m p with m the whole number nearest s / c; result
Ceil(d / p) p.
GeneratorPeriodsCover(4, d): max(Ceil(d / p), 4) p with p = 1000 / f.

Whole numbers are nearest with halves to even (Python's round on a
Fraction). The program computes in doubles, which cannot follow an exact
half or a fraction of exactly 0.001 ms: cases on such an edge are left out
(printed). A duration that is a whole number of units stays (no extra unit).

Writes tests/app/Sources/data/signal_level_alignment.txt, one case a line:
    <rate> <frequency> <duration> <align> <cover4>
numbers as Python repr of the nearest double (round-trip exact).

Run with Debian's python3:
    /usr/bin/python3 tests/reference/make_signal_level_alignment.py
"""
import math
import os
from fractions import Fraction

RATES = (48000, 44100, 96000)
FREQUENCIES = ("1000", "997", "100", "360", "440", "3000", "50", "1234.5", "20000")
DURATIONS = ("125", "137", "140", "25", "2", "0.5")
MARGIN = Fraction(1, 10**9)


class Edge(Exception):
    pass


def away_from_half(x):
    if abs(x - math.floor(x) - Fraction(1, 2)) <= MARGIN:
        raise Edge(x)


def away_from_whole(x):
    if x != round(x) and abs(x - round(x)) <= MARGIN:
        raise Edge(x)


def align(rate, f, d):
    s = Fraction(1000, rate)
    p = Fraction(1000) / f
    # n's own half-way case gives the same c either way.
    c = p - round(p / s) * s
    if c < 0:
        c += s
    if abs(c - Fraction(1, 1000)) <= MARGIN:
        raise Edge(c)
    if c > Fraction(1, 1000):
        away_from_half(s / c)
        p *= round(s / c)
    away_from_whole(d / p)
    return math.ceil(d / p) * p


def cover(f, periods_min, d):
    p = Fraction(1000) / f
    away_from_whole(d / p)
    return max(math.ceil(d / p), periods_min) * p


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "app", "Sources", "data", "signal_level_alignment.txt")
    lines = []
    for rate in RATES:
        for fs in FREQUENCIES:
            f = Fraction(fs)
            if f >= Fraction(rate, 2):
                continue
            for ds in DURATIONS:
                d = Fraction(ds)
                try:
                    values = (rate, f, d, align(rate, f, d), cover(f, 4, d))
                except Edge as e:
                    print("left out: rate %d, %s Hz, %s ms (edge at %s)" % (rate, fs, ds, e))
                    continue
                lines.append(" ".join(repr(float(v)) for v in values))
    with open(out, "w") as fh:
        fh.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
