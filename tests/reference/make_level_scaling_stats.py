#!/usr/bin/python3
"""Reference statistics of the level-controls scaling's runs, from numpy.

Each case is one run of counted acquisitions (DC, AC RMS, absolute peak and
crest error in percent of each) and a requested RMS. For a run the program
keeps the means of DC, RMS and peak, their sample standard deviations
(n - 1), the RMS repeatability Err_rms = 3 sd(RMS) / mean(RMS) x 100 (100 for
a single acquisition), the deviation from the target with the largest crest
error, dB((mean RMS + |mean DC|) (1 + 0.01 max err) / requested), and the
deviation moved away from 0 by one standard deviation of the RMS,
DeviationMax = dev + dB((a + sd) / a) for dev > 0, else dev + dB(a / (a + sd)).

The runs cover small and large spreads, a single acquisition, a run whose
values lie close together far from 0 (where a plain sum of squares loses
the spread), negative DC and runs on both sides of the target.

Writes tests/app/Sources/data/level_scaling_stats.txt, one case a line:
    <n> <requested RMS> then n times <DC> <RMS> <PeakAbs> <err %>
    then <mean DC> <mean RMS> <mean peak> <sd DC> <sd RMS> <sd peak>
         <Err_rms> <deviation dB> <DeviationMax dB>
numbers as Python repr of the double (round-trip exact).

Run with Debian's python3 and python3-numpy:
    /usr/bin/python3 tests/reference/make_level_scaling_stats.py
"""
import math
import os

import numpy as np


def db(x):
    assert x > 0
    return 20.0 * math.log10(x)


def case_line(requested, acquisitions):
    a = np.array(acquisitions, dtype=np.float64)
    n = len(a)
    dc, rms, pk, err = a[:, 0], a[:, 1], a[:, 2], a[:, 3]
    mean_dc, mean_rms, mean_pk = (float(np.mean(v)) for v in (dc, rms, pk))
    if n > 1:
        sd_dc, sd_rms, sd_pk = (float(np.std(v, ddof=1)) for v in (dc, rms, pk))
        err_rms = 3 * sd_rms / mean_rms * 100
    else:
        sd_dc = sd_rms = sd_pk = 0.0
        err_rms = 100.0
    x = (mean_rms + abs(mean_dc)) * (1 + 0.01 * float(np.max(err)))
    dev = db(x / requested)
    if dev > 0:
        dev_max = dev + db((mean_rms + sd_rms) / mean_rms)
    else:
        dev_max = dev + db(mean_rms / (mean_rms + sd_rms))
    fields = [n, requested]
    for row in acquisitions:
        fields.extend(row)
    fields.extend([mean_dc, mean_rms, mean_pk, sd_dc, sd_rms, sd_pk, err_rms, dev, dev_max])
    return " ".join(repr(f) if isinstance(f, float) else str(f) for f in fields)


def sine_run(rng, n, rms, spread, dc, err_max):
    rows = []
    for _ in range(n):
        r = float(rms * (1 + spread * rng.standard_normal()))
        d = float(dc * (1 + 0.1 * rng.standard_normal()))
        e = float(err_max * rng.random())
        p = float(math.sqrt(2) * r + abs(d)) * (1 + 0.01 * e)
        rows.append([d, r, p, e])
    return rows


def main():
    rng = np.random.default_rng(20261216)
    cases = [
        # The named case: RMS 1.0, 1.1 and 0.9 around a target of 1.
        (1.0, [[0.0, 1.0, math.sqrt(2), 0.0], [0.0, 1.1, 1.1 * math.sqrt(2), 0.0],
               [0.0, 0.9, 0.9 * math.sqrt(2), 0.0]]),
        # One acquisition only.
        (0.5, [[0.001, 0.25, 0.36, 2.0]]),
        # Close together far from 0: the spread is 1e-7 of the level.
        (0.3, [[-1e-4, 0.35 + k * 3.5e-8, 0.495 + k * 5e-8, 0.5] for k in range(7)]),
    ]
    for n, rms, spread, dc, err_max, requested in (
        (7, 0.3, 0.01, 1e-4, 3.0, 0.28),
        (7, 0.3, 0.001, -2e-3, 1.0, 0.35),
        (6, 0.05, 0.05, 5e-4, 10.0, 0.05),
        (2, 0.7, 0.002, 0.0, 0.0, 0.7),
        (5, 1e-3, 0.02, -1e-5, 20.0, 2e-3),
        (7, 0.12, 0.0005, 3e-3, 0.2, 0.1),
    ):
        cases.append((requested, sine_run(rng, n, rms, spread, dc, err_max)))

    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "app", "Sources", "data", "level_scaling_stats.txt")
    with open(out, "w") as f:
        for requested, rows in cases:
            f.write(case_line(requested, rows) + "\n")
    print("wrote", os.path.normpath(out), len(cases), "cases")


if __name__ == "__main__":
    main()
