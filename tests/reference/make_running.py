#!/usr/bin/python3
"""Brute-force sliding-window references for the running-window trackers
and operators: peak of |x| (NaN samples skipped, as numpy.nanmax does), mean, RMS (plain, circular, mean removed) and
the least-squares line of every window (numpy.polyfit) with its coefficient
of determination, plus the curvature ratio built from polyfit slopes.

Every output is computed from scratch over its own window, never slid, so
the file checks the incremental C++ code against an independent model.

Writes tests/lib/Math/data/running_reference.txt. Run with Debian's python3:
    /usr/bin/python3 tests/reference/make_running.py

Layout (numbers as Python repr, round-trip exact):
    case <name>
    w <window>             (-1: the window without end)
    init <v1> ...          (initial data; absent when none)
    x <v1> ...             (the samples fed after the reset), or
    xref <signal>          (a signal written once at the top:
                            signal <name> <v1> ...)
    <output> <v1> ...      (one value per sample of x)
    end
"""
import os

import numpy as np

RNG = np.random.default_rng(20261213)


def history(w, init, x):
    """The stream as the tracker sees it: w zeros standing for the slots not
    yet written, then the initial data, then the samples."""
    return np.concatenate([np.zeros(max(w, 0)), init, x])


def running_max(w, init, x):
    if w == 1:
        return np.abs(x)
    full = np.abs(np.concatenate([init, x]))
    out = []
    for i in range(len(init), len(full)):
        lo = 0 if w == -1 else max(0, i - w + 1)
        out.append(full[lo:i + 1].max())
    return np.array(out)


def running_nanmax(w, x):
    """numpy.nanmax of each window of |x|: NaN samples take no part, a
    window of nothing but NaNs gives NaN."""
    full = np.abs(x)
    out = []
    for i in range(len(full)):
        window = full[max(0, i - w + 1):i + 1]
        finite = window[~np.isnan(window)]
        out.append(finite.max() if len(finite) else np.nan)
    return np.array(out)


def running_mean(w, init, x):
    if w == -1:
        full = np.concatenate([init, x])
        return np.array([full[:i + 1].mean() for i in range(len(init), len(full))])
    h = history(w, init, x)
    start = w + len(init)
    return np.array([h[i - w + 1:i + 1].sum() / w for i in range(start, len(h))])


def running_rms(w, init, x):
    h = history(w, init, x)
    start = w + len(init)
    return np.array([np.sqrt((h[i - w + 1:i + 1] ** 2).sum() / w) for i in range(start, len(h))])


def cyclic_windows(x, w):
    n = len(x)
    return [x[np.arange(i - w + 1, i + 1) % n] for i in range(n)]


def fit(window):
    w = len(window)
    a = np.arange(w, dtype=float)
    k, y0 = np.polyfit(a, window, 1)
    tot = ((window - window.mean()) ** 2).sum()
    res = ((window - (y0 + k * a)) ** 2).sum()
    r2 = (tot - res) / tot if tot > 0 else (0.0 if abs(k) > 0 else 1.0)
    return y0, k, r2


def regression(windows):
    rows = np.array([fit(win) for win in windows])
    return rows[:, 0], rows[:, 1], rows[:, 2]


def linear_windows(w, init, x):
    """Windows of the regression calculator: zeros before, a prime of n < w
    samples extended backwards with copies of its first sample (w - n - 1 of
    them) after one zero."""
    n = len(init)
    if n == 0:
        pre = np.zeros(0)
    elif n >= w:
        pre = init[n - w:]
    else:
        pre = np.concatenate([np.full(w - n - 1, init[0]), init])
    h = np.concatenate([np.zeros(w), pre, x])
    start = w + len(pre)
    return [h[i - w + 1:i + 1] for i in range(start, len(h))]


def factor(k1, k2):
    s1 = np.sqrt(k1 * k1 + 1.0)
    s2 = np.sqrt(k2 * k2 + 1.0)
    a, b, c, d = -1.0 / s1, -k1 / s1, 1.0 / s2, k2 / s2
    v = b * c - a * d
    h = np.sqrt((a + c) ** 2 + (b + d) ** 2)
    return np.sign(v) * np.abs(h - np.sqrt(np.abs(v)))


def curvature(x, order, circular):
    w = order + 2
    n = len(x)
    if circular:
        windows = cyclic_windows(x, w)
    else:
        h = np.concatenate([np.full(w - 1, x[0]), x])
        windows = [h[i:i + w] for i in range(n)]
    k = np.array([fit(win)[1] for win in windows])
    out = np.empty(n)
    for i in range(n):
        out[i] = factor(k[i], k[(i + w - 1) % n] if i + w - 1 < n else k[i + w - 1 - n])
    return out


def main():
    cases = []

    def add(name, w, x, init=(), **outputs):
        cases.append((name, w, np.asarray(init, float), x, outputs))

    x200 = RNG.normal(0.0, 1.0, 200) * np.exp(RNG.uniform(-3, 3, 200))
    for w in (1, 2, 17, 300, -1):
        add(f"max_w{w}", w, x200, max=running_max(w, np.zeros(0), x200))
    init = RNG.uniform(-5, 5, 10)
    for w in (4, 17, -1):
        add(f"max_primed_w{w}", w, x200[:80], init[:min(10, w) if w > 0 else 10],
            max=running_max(w, init[:min(10, w) if w > 0 else 10], x200[:80]))

    offset = 1000.0 + RNG.normal(0.0, 1.0, 300)
    for w in (2, 64, 400):
        add(f"mean_w{w}", w, offset, mean=running_mean(w, np.zeros(0), offset))
    add("mean_primed_w9", 9, offset[:50], init[:7], mean=running_mean(9, init[:7], offset[:50]))
    add("mean_infinite", -1, offset, mean=running_mean(-1, np.zeros(0), offset))
    add("mean_infinite_primed", -1, offset[:50], init, mean=running_mean(-1, init, offset[:50]))

    sig = np.sin(np.arange(250) * 0.05) + 0.3 + RNG.normal(0.0, 0.1, 250)
    for w in (2, 48, 300):
        add(f"rms_w{w}", w, sig, rms=running_rms(w, np.zeros(0), sig))
    add("rms_primed_w30", 30, sig[:100], sig[200:229], rms=running_rms(30, sig[200:229], sig[:100]))
    for w in (2, 48, 160):
        windows = cyclic_windows(sig, w)
        add(f"rms_circular_w{w}", w, sig,
            rms=np.array([np.sqrt((win ** 2).sum() / w) for win in windows]))
        padded = history(w, np.zeros(0), sig)
        mean_sq = np.array([(padded[i - w + 1:i + 1] ** 2).sum() / w for i in range(w, len(padded))])
        mean = np.array([padded[i - w + 1:i + 1].sum() / w for i in range(w, len(padded))])
        add(f"rms_dc_w{w}", w, sig, rms=np.sqrt(np.maximum(mean_sq - mean ** 2, 0.0)))
        add(f"rms_dc_circular_w{w}", w, sig, rms=np.array([win.std() for win in windows]))

    walk = np.cumsum(RNG.normal(0.0, 1.0, 150)) + 0.05 * np.arange(150)
    for w in (2, 16, 200):
        y0, k, r2 = regression(linear_windows(w, np.zeros(0), walk))
        add(f"regression_w{w}", w, walk, y0=y0, k=k, r2=r2)
    y0, k, r2 = regression(linear_windows(12, walk[140:145], walk[:60]))
    add("regression_primed_w12", 12, walk[:60], walk[140:145], y0=y0, k=k, r2=r2)
    y0, k, r2 = regression(linear_windows(6, walk[:30], walk[30:60]))
    add("regression_primed_long_w6", 6, walk[30:60], walk[:30], y0=y0, k=k, r2=r2)
    for w in (5, 16, 23, 70):
        short = walk[:23]
        y0, k, r2 = regression(cyclic_windows(short, w))
        add(f"regression_circular_w{w}", w, short, y0=y0, k=k, r2=r2)

    bumpy = np.abs(np.sin(np.arange(120) * 0.07)) * 3.0 + RNG.normal(0.0, 0.02, 120)
    for order in (0, 4, 20):
        add(f"curvature_o{order}", order, bumpy, curvature=curvature(bumpy, order, False))
        add(f"curvature_circular_o{order}", order, bumpy, curvature=curvature(bumpy, order, True))

    # Its own generator, so that the cases above keep their data.
    nan_rng = np.random.default_rng(20260611)
    holes = nan_rng.normal(0.0, 1.0, 120)
    holes[nan_rng.uniform(size=120) < 0.15] = np.nan
    holes[40:52] = np.nan  # longer than the short windows: windows of NaNs only
    holes[0] = np.nan
    for w in (1, 2, 5, 300):
        add(f"max_nan_w{w}", w, holes, max=running_nanmax(w, holes))

    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = os.path.join(here, "..", "lib", "Math", "data")
    os.makedirs(out_dir, exist_ok=True)
    lines = ["# Generated by tests/reference/make_running.py; do not edit."]
    # Signals that several cases share are written once.
    shared = {"x200": x200, "offset": offset, "sig": sig, "walk": walk, "bumpy": bumpy}
    for key, values in shared.items():
        lines.append(f"signal {key} " + " ".join(repr(float(v)) for v in values))
    for name, w, init, x, outputs in cases:
        lines.append(f"case {name}")
        lines.append(f"w {w}")
        if len(init):
            lines.append("init " + " ".join(repr(float(v)) for v in init))
        ref = [key for key, values in shared.items() if values is x]
        if ref:
            lines.append(f"xref {ref[0]}")
        else:
            lines.append("x " + " ".join(repr(float(v)) for v in x))
        for key, values in outputs.items():
            assert len(values) == len(x), name
            lines.append(key + " " + " ".join(repr(float(v)) for v in values))
        lines.append("end")
    with open(os.path.join(out_dir, "running_reference.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
