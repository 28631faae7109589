#!/usr/bin/env python3
"""Reference texts for Format's %g, %e and %f.

The rule: a double shows as its exact binary value rounded half away from zero
to 15 significant digits; fewer digits or fixed decimals round that text again,
half away from zero. Python's decimal module computes this independently of
the C++ code. Writes tests/platform/rtl/data/format_reference.tsv with lines
"<IEEE bits in hex>\t<format>\t<text>".

    python3 tests/reference/make_format.py
"""
import os
import random
import struct
from decimal import ROUND_HALF_UP, Decimal, getcontext

getcontext().prec = 2000


def round_sig(d, sig):
    """d rounded half away from zero to sig significant digits."""
    if d == 0:
        return d
    q = d.quantize(Decimal(1).scaleb(d.adjusted() - sig + 1), rounding=ROUND_HALF_UP)
    # A carry into a new decade leaves one digit too many; round again.
    if q.adjusted() != d.adjusted():
        q = q.quantize(Decimal(1).scaleb(q.adjusted() - sig + 1), rounding=ROUND_HALF_UP)
    return q


def shown(x, sig):
    d = round_sig(Decimal(x), 15)
    return round_sig(d, sig) if sig < 15 else d


def digits_and_exponent(d):
    """Significant digits without trailing zeros and the exponent X of 0.ddd x 10^X."""
    t = d.normalize().as_tuple()
    digits = "".join(map(str, t.digits)).rstrip("0")
    x = len(t.digits) + t.exponent
    return digits, x


def fmt_g(x, p):
    d = shown(abs(x), p)
    if d == 0:
        return "0"
    digits, X = digits_and_exponent(d)
    sign = "-" if x < 0 else ""
    if X > p or X < -3:
        m = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
        return sign + m + "E" + ("-" if X - 1 < 0 else "") + str(abs(X - 1))
    if X <= 0:
        return sign + "0." + "0" * (-X) + digits
    ip = (digits + "0" * X)[:X]
    fp = digits[X:]
    return sign + ip + ("." + fp if fp else "")


def fmt_e(x, p):
    d = shown(abs(x), p)
    sign = "-" if x < 0 and d != 0 else ""
    if d == 0:
        digits, e = "0", 0
    else:
        digits, X = digits_and_exponent(d)
        e = X - 1
    digits = (digits + "0" * p)[:p]
    m = digits[0] + ("." + digits[1:] if p > 1 else "")
    return sign + m + "E" + ("-" if e < 0 else "+") + "%03d" % abs(e)


def fmt_f(x, n):
    d = round_sig(Decimal(abs(x)), 15)
    q = d.quantize(Decimal(1).scaleb(-n), rounding=ROUND_HALF_UP)
    sign = "-" if x < 0 and q != 0 else ""
    return sign + format(q, "f")


def bits(x):
    return "%016X" % struct.unpack("<Q", struct.pack("<d", x))[0]


def values():
    rng = random.Random(20240501)
    vs = [0.0, 1.0, -1.0, 0.5, 0.25, 2.5, 1.005, 0.15, 2.675, 1e15, 1e-5, 1e20, 123456789012345.6]
    for _ in range(150):
        vs.append(rng.uniform(-1, 1) * 10 ** rng.randint(-12, 18))
    # Decimal halves at various places: the rule decides them.
    for _ in range(150):
        n = rng.randint(0, 6)
        k = rng.randint(0, 10 ** 6)
        vs.append((k + 0.5) / 10 ** n * rng.choice([1, -1]))
    return vs


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "platform", "rtl", "data", "format_reference.tsv")
    lines = []
    for x in values():
        for p in (15, 6, 3):
            lines.append((bits(x), "%%.%dg" % p if p != 15 else "%g", fmt_g(x, p)))
        for p in (15, 4):
            lines.append((bits(x), "%%.%de" % p if p != 15 else "%e", fmt_e(x, p)))
        for n in (0, 2, 3, 6):
            lines.append((bits(x), "%%.%df" % n, fmt_f(x, n)))
    with open(out, "w") as f:
        for line in lines:
            f.write("\t".join(line) + "\n")


if __name__ == "__main__":
    main()
