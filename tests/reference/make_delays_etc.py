#!/usr/bin/python3
"""Reference lead of the energy-time curve (Correction__samples) for the
energy-time-curve delay method (app/Sources/kyxMediaServerTask_Delays_ByETC).

Writes tests/app/Sources/data/delays_etc_reference.txt with numpy.fft
(pocketfft, independent of the program's own FFT).

Run with Debian's python3 (python3-numpy):
    /usr/bin/python3 tests/reference/make_delays_etc.py

A case is a reference response of N = 2^k points whose rfft
(n = N/2 + 1 bins) the method turns into its reference energy-time curve:
  - the stimulus x[0 .. N-1], one of
        impulse          x[0] = 1, else 0
        onepole a        x[m] = a^m
        hann w           x[m] = 0.5 - 0.5 cos(2 pi m / w) for m <= w, else 0
    and S = rfft(x);
  - the correction C[k] = exp(-2 pi i k D / N), a delay of D samples; D 0 is
    written as "none" (the method then multiplies by nothing);
  - P = S * C; the analytic signal's transform A (A[0] = P[0], A[n-1] = P[n-1],
    A[k] = 2 P[k] for 0 < k < n-1, zero above); the curve
    e = |ifft(A)| rolled by n - 1 (time 0 at index n - 1);
  - the onset rule from f = max(0, n - 11): with the extremes of e (first
    index of equal values), an onset only when the index of the maximum is
    >= f, the minimum >= 0 and 0.75 * max > min; then r = that index - 1,
    stepping back while r >= f and e[r] > min + 0.1 (max - min); onset r + 1;
  - the lead (n - 1) - onset, or 0 without an onset.
Each case is checked for a margin: no sample the rule compares lies within
1e-9 of the max of its threshold, so that the program's FFT rounding cannot
tip the answer.

File layout, one case per line:
    case <N> <kind> <parameter> <D|none> <lead>
"""
import os

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT = os.path.join(ROOT, "tests", "app", "Sources", "data", "delays_etc_reference.txt")


def stimulus(N, kind, p):
    m = np.arange(N, dtype=float)
    if kind == "impulse":
        x = np.zeros(N)
        x[0] = 1.0
        return x
    if kind == "onepole":
        return p ** m
    if kind == "hann":
        w = int(p)
        x = 0.5 - 0.5 * np.cos(2 * np.pi * m / w)
        x[m > w] = 0.0
        return x
    raise ValueError(kind)


def curve(N, kind, p, D):
    n = N // 2 + 1
    P = np.fft.rfft(stimulus(N, kind, p))
    if D is not None:
        P = P * np.exp(-2j * np.pi * np.arange(n) * D / N)
    A = np.zeros(N, dtype=complex)
    A[0] = P[0]
    A[n - 1] = P[n - 1]
    A[1:n - 1] = 2 * P[1:n - 1]
    return np.roll(np.abs(np.fft.ifft(A)), n - 1)


def onset(e, f):
    lo, hi = int(np.argmin(e)), int(np.argmax(e))
    mn, mx = e[lo], e[hi]
    if hi < f or mn < 0 or not (0.75 * mx > mn):
        return None, []
    floor = mn + 0.1 * (mx - mn)
    r = hi - 1
    compared = []
    while r >= f:
        compared.append(e[r] - floor)
        if not (e[r] > floor):
            break
        r -= 1
    return r + 1, compared


def main():
    cases = []
    for N in (64, 1024):
        for kind, p in (("impulse", 0), ("onepole", 0.5), ("onepole", 0.9), ("hann", 8), ("hann", 24)):
            for D in (None, 3, -4, -30):
                cases.append((N, kind, p, D))
    lines = []
    for N, kind, p, D in cases:
        n = N // 2 + 1
        e = curve(N, kind, p, D)
        o, compared = onset(e, max(0, n - 11))
        if any(abs(c) < 1e-9 * max(1.0, e.max()) for c in compared):
            continue
        lead = (n - 1) - o if o is not None else 0
        lines.append("case %d %s %r %s %d" % (N, kind, p, "none" if D is None else str(D), lead))
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w") as out:
        out.write("# Energy-time-curve reference leads; made by tests/reference/make_delays_etc.py\n")
        out.write("\n".join(lines) + "\n")
    print("%d cases -> %s" % (len(lines), OUT))


if __name__ == "__main__":
    main()
