#!/usr/bin/python3
"""Reference fits of stream timing, computed with numpy.polyfit.

Synthetic streams run at an actual frame rate slightly off their nominal one.
Every 4 ms (plus seeded Gaussian jitter of 5 us) the position is read between
two counter stamps on a 1e9 ticks/s counter: the read happens at instant r,
the before-stamp 1-3 us earlier, the after-stamp 0.2-1 us later. The device
reports the nearest whole frame at r (unbiased quantisation), in bytes. A
stream either starts from position 0 while sampling already runs (leading
samples at 0, the start entry is the last of them) or is already moving when
sampling begins (the start entry is the first sample, older than the log's
entries when earlier passes consumed them). Some streams stop at the end
(trailing samples repeat the last position).

The selection the analyser makes is modelled independently here:
  element 0 = start entry, elements 1..n = the log's entries;
  s = 0 if element 0 is not at 0, else 0 if element 1 is above 0, else 1;
  trailing repeats of the last position are dropped;
  leading samples at 0 collapse to the last of them;
  the pass is empty when s >= n - 1, else elements s..n;
  then only entries whose position differs from the last kept one stay,
  a first point at position 0 is left out,
and numpy.polyfit(position, after-stamp, 1) gives the line (slope in ticks
per byte, intercept in ticks at position 0) with R^2 = 1 - SSres/SStot.
The fit is cross-checked against an exact rational least-squares solution.

Writes tests/lib/MediaServer/data/stream_timing_reference.txt, numbers as
Python repr (round-trip exact):
    stream <name> <actual rate Hz> <bytes per frame> <nominal Hz> <start ticks>
    start <since-update> <position> <after> <before>
    entry <since-update> <position> <after> <before>      (one per log entry)
    select <first index> <count> <points fitted>
    fit <slope> <intercept> <r2>
    end

Run from anywhere with Debian's python3 (python3-numpy):
    /usr/bin/python3 tests/reference/make_stream_timing.py
"""
from fractions import Fraction
import os

import numpy as np

TICKS_PER_SECOND = 1_000_000_000
INTERVAL_S = 0.004
JITTER_S = 5e-6

# name, actual rate, bytes per frame, nominal rate, seconds of log,
# kind ("zero": starts from 0 while sampled; "moving": already running;
# "consumed": running, the log holds a later stretch than the start entry),
# trailing repeats (stream stopped)
STREAMS = [
    ("r44099_7_b4_1s_zero", 44099.7, 4, 44100, 1.0, "zero", 0),
    ("r44099_7_b4_2s5_zero_stop", 44099.7, 4, 44100, 2.5, "zero", 3),
    ("r47999_2_b8_1s_moving", 47999.2, 8, 48000, 1.0, "moving", 0),
    ("r47999_2_b8_2s5_consumed", 47999.2, 8, 48000, 2.5, "consumed", 0),
    ("r48000_7_b24_1s_zero", 48000.7, 24, 48000, 1.0, "zero", 2),
    ("r48000_7_b24_2s5_moving_stop", 48000.7, 24, 48000, 2.5, "moving", 4),
    ("r96001_3_b8_1s_consumed", 96001.3, 8, 96000, 1.0, "consumed", 0),
    ("r96001_3_b4_2s5_zero", 96001.3, 4, 96000, 2.5, "zero", 0),
]


def sample(rng, t0_ticks, rate, bpf, read_s):
    """One entry (since-update filled in later) read at read_s seconds."""
    frames = max(0, int(np.rint((read_s - t0_ticks / TICKS_PER_SECOND) * rate)))
    before = int(np.rint(read_s * TICKS_PER_SECOND - rng.uniform(1000, 3000)))
    after = int(np.rint(read_s * TICKS_PER_SECOND + rng.uniform(200, 1000)))
    return [0, frames * bpf, after, before]


def make_stream(rng, rate, bpf, seconds, kind, stops):
    t0_s = 3600.0 + rng.uniform(0.0, 1.0)  # counter time of position 0
    t0_ticks = int(np.rint(t0_s * TICKS_PER_SECOND))
    count = int(round(seconds / INTERVAL_S))
    if kind == "zero":
        first_s = t0_s - 0.0125  # three or four reads before the stream moves
    elif kind == "moving":
        first_s = t0_s + 0.31
    else:
        first_s = t0_s + 0.05
    total = count + (4 if kind == "zero" else 1) + (250 if kind == "consumed" else 0)
    reads = [first_s + i * INTERVAL_S + rng.normal(0.0, JITTER_S) for i in range(total)]
    entries = [sample(rng, t0_ticks, rate, bpf, r) for r in reads]
    for i in range(1, len(entries)):
        entries[i][0] = entries[i][3] - entries[i - 1][3]
    if kind == "zero":
        zeros = [i for i, e in enumerate(entries) if e[1] == 0]
        start = list(entries[zeros[-1]])
        log = entries[:count]
    elif kind == "moving":
        start = list(entries[0])
        log = entries[:count]
    else:
        start = list(entries[0])
        log = entries[250:250 + count]
    for _ in range(stops):
        last = log[-1]
        log.append([int(INTERVAL_S * TICKS_PER_SECOND), last[1], last[2] + 4_000_000, last[3] + 4_000_000])
    return t0_ticks, start, log


def select(start, log):
    buf = [start] + log
    n = len(log)
    s = 0
    if buf[0][1] == 0 and not (n >= 1 and buf[1][1] > 0):
        s = 1
    while n > 0 and buf[n][1] == buf[n - 1][1]:
        n -= 1
    while s < n and buf[s][1] == 0 and buf[s + 1][1] == 0:
        s += 1
    if s >= n - 1:
        return s, []
    return s, buf[s:n + 1]


def unique_points(entries):
    kept = []
    for e in entries:
        if not kept or e[1] != kept[-1][1]:
            kept.append(e)
    if kept and kept[0][1] == 0:
        kept = kept[1:]
    x = np.array([float(e[1]) for e in kept])
    y = np.array([float(e[2]) for e in kept])
    return x, y


def exact_line(x, y):
    xs = [Fraction(v) for v in x]
    ys = [Fraction(v) for v in y]
    n = len(xs)
    mx = sum(xs) / n
    my = sum(ys) / n
    sxx = sum((a - mx) ** 2 for a in xs)
    sxy = sum((a - mx) * (b - my) for a, b in zip(xs, ys))
    k = sxy / sxx
    return float(k), float(my - k * mx)


def main():
    rng = np.random.default_rng(20261214)
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = os.path.join(here, "..", "lib", "MediaServer", "data")
    os.makedirs(out_dir, exist_ok=True)
    lines = ["# Generated by tests/reference/make_stream_timing.py; do not edit."]
    for name, rate, bpf, nominal, seconds, kind, stops in STREAMS:
        t0_ticks, start, log = make_stream(rng, rate, bpf, seconds, kind, stops)
        first, chosen = select(start, log)
        x, y = unique_points(chosen)
        slope, intercept = np.polyfit(x, y, 1)
        residual = y - (slope * x + intercept)
        r2 = 1.0 - np.sum(residual ** 2) / np.sum((y - y.mean()) ** 2)
        k_exact, y0_exact = exact_line(x, y)
        assert abs(slope - k_exact) <= 1e-11 * abs(k_exact), name
        assert abs(intercept - y0_exact) <= 1e-3 * TICKS_PER_SECOND * 1e-6, name
        fitted_rate = TICKS_PER_SECOND / slope / bpf
        assert abs(fitted_rate - rate) < 0.05 or seconds < 2, (name, fitted_rate)
        lines.append(f"stream {name} {rate!r} {bpf} {nominal} {t0_ticks}")
        lines.append("start " + " ".join(str(v) for v in start))
        lines.extend("entry " + " ".join(str(v) for v in e) for e in log)
        lines.append(f"select {first} {len(chosen)} {len(x)}")
        lines.append(f"fit {float(slope)!r} {float(intercept)!r} {float(r2)!r}")
        lines.append("end")
    path = os.path.join(out_dir, "stream_timing_reference.txt")
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
