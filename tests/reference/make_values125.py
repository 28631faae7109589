#!/usr/bin/python3
"""Reference arrays for the 1-2-5 scale arrays (lib/Math/kyxScaleValues).

Writes tests/lib/Math/data/values125_reference.txt. The C++ code walks the
series with a table of ratios (x2, x2.5, x2) from a power of ten; here the
series is enumerated instead, exactly, with fractions: the series value of
index n is (1, 2, 5)[n mod 3] * 10^(n div 3). The anchor of each kind is then
picked by its rule over exact numbers, so the two computations share only
the rules:
  - Min:    the smallest series value s with s >= v - eps (s above v, or
            equal to v within eps);
  - PreMin: as Min, one series step lower when s - v > v / 10;
  - Max:    the largest series value s with s <= v + eps;
and the array continues (Min, PreMin) or ends (Max) there. The tolerance is
eps = 10^(ceil(log10 v - (count + 2) / 3) - 3), computed in doubles as the
C++ code does; the inputs keep well clear of every boundary that doubles
could decide differently (see keep_clear).

A single element with Max is the series value at or below v.

Run with Debian's python3:
    /usr/bin/python3 tests/reference/make_values125.py

File layout, one case per line, numbers as Python repr (round-trip exact):
    <kind: Max, Min or PreMin> <v> <count> <element 0> ... <element count-1>
The expected elements are the exact series values rounded once to double.
"""
import math
import os
import random
from fractions import Fraction

MANTISSAS = (1, 2, 5)


def series(n):
    """The exact series value of index n (index 0 is 1, index 3 is 10)."""
    decade, k = divmod(n, 3)
    return MANTISSAS[k] * Fraction(10) ** decade


def index_at_or_above(x):
    """The smallest n with series(n) >= x (x > 0, exact)."""
    n = 3 * (math.floor(math.log10(float(x))) - 1)
    while series(n) >= x:
        n -= 3
    while series(n) < x:
        n += 1
    return n


def index_at_or_below(x):
    """The largest n with series(n) <= x."""
    n = index_at_or_above(x)
    return n if series(n) == x else n - 1


def tolerance(v, count):
    return 10.0 ** (math.ceil(math.log10(v) - (count + 2) / 3) - 3)


def values125(kind, v, count):
    exact_v = Fraction(v)
    eps = Fraction(tolerance(v, count))
    if kind == "Max":
        last = index_at_or_below(exact_v + eps)
        return [series(n) for n in range(last - count + 1, last + 1)]
    first = index_at_or_above(exact_v - eps)
    if kind == "PreMin" and series(first) - exact_v > exact_v / 10:
        first -= 1
    return [series(n) for n in range(first, first + count)]


def keep_clear(v, count):
    """False when v lies so near a decision boundary that rounding in doubles
    (the C++ walk multiplies rounded values) could decide it the other way."""
    exact_v = Fraction(v)
    eps = Fraction(tolerance(v, count))
    margin = exact_v * Fraction(1, 10 ** 9)
    for bound in (exact_v - eps, exact_v + eps):
        for n in (index_at_or_above(bound) - 1, index_at_or_above(bound)):
            if abs(series(n) - bound) < margin:
                return False
    first = index_at_or_above(exact_v - eps)
    if abs((series(first) - exact_v) - exact_v / 10) < margin:
        return False
    # log10 near an integer decides the starting power of ten.
    if abs(math.log10(v) - round(math.log10(v))) < 1e-9 and series(index_at_or_above(exact_v)) != exact_v:
        return False
    return True


def cases():
    rng = random.Random(125)
    counts = (1, 2, 3, 4, 6, 9, 16)
    values = []
    # Values on the series, and between them.
    for decade in (-9, -3, -1, 0, 1, 2, 6, 12):
        for m in (1, 2, 5, 1.5, 3, 4.2, 7, 9.99):
            values.append(float(Fraction(m) * Fraction(10) ** decade) if isinstance(m, int)
                          else m * 10.0 ** decade)
    # Just inside and just outside the tolerance around series values.
    for s in (0.2, 5.0, 50.0, 1000.0):
        for count in (4, 9):
            eps = tolerance(s, count)
            for offset in (-2.0, -0.5, 0.5, 2.0):
                values.append((s + offset * eps, count))
    # Log-uniform random values over 24 decades; a few with the longest
    # scale a level controller builds.
    for _ in range(40):
        values.append(10.0 ** rng.uniform(-12, 12))
    for _ in range(3):
        values.append((10.0 ** rng.uniform(-3, 3), 64))
    for item in values:
        if isinstance(item, tuple):
            v, fixed = item
            chosen = [fixed]
        else:
            v = item
            chosen = [rng.choice(counts)]
        for count in chosen:
            if not keep_clear(v, count):
                continue
            for kind in ("Max", "Min", "PreMin"):
                yield kind, v, count, values125(kind, v, count)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "lib", "Math", "data", "values125_reference.txt")
    lines = []
    for kind, v, count, expected in cases():
        lines.append(" ".join([kind, repr(v), str(count)] + [repr(float(x)) for x in expected]))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")
    print(f"{len(lines)} cases written to {os.path.normpath(out)}")


if __name__ == "__main__":
    main()
