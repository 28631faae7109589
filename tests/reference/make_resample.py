#!/usr/bin/python3
"""Reference data of the resampling tests (tests/lib/Math/kyxMathUtils_ResampleTest.cpp).

Writes tests/lib/Math/data/resample_reference.txt: cases of named arrays,
"case <name>", one "<key> <values...>" line per array, "end".

- firwin_<L>_<M>: scipy.signal.firwin with the Kaiser window (beta = pi * 2.5007061278370966)
  of N*max(L, M) + 1 taps, cut-off 0.5/max(L, M), scaled to sum to L; for 160/147 every
  127th coefficient only (index, h).
- upfirdn_<L>_<M>: scipy.signal.upfirdn of random coefficients over a random signal.
- poly_<from>_<to>: the whole trimmed polyphase resampling of a two-tone signal, the
  filter as firwin above, the convolution by upfirdn, trimmed as the operator trims
  (output k at the input's time k*M/L).
- butter_<i>: scipy.signal.butter(2, fc, fs=fs).
- sinc_<from>_<to>: rates whose reduced factor exceeds 2560: the Kaiser-windowed sinc
  of the polyphase filter evaluated directly at every output time (scipy.special.i0).
"""
import math
import os

import numpy as np
import scipy.signal as ss
from scipy import special

ALPHA = 2.5007061278370966
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib", "Math", "data",
                   "resample_reference.txt")


def fmt(values):
    return " ".join(repr(float(v)) for v in values)


def design(L, M, N=128):
    X = max(L, M)
    return ss.firwin(N * X + 1, 0.5 / X, window=("kaiser", math.pi * ALPHA), fs=1.0) * L


def two_tone(n, fs):
    t = np.arange(n) / fs
    return np.sin(2 * np.pi * 1000 * t) + 0.5 * np.cos(2 * np.pi * 5000 * t + 0.3)


def polyphase(x, h, L, M):
    """The operator's output: the signal and K-1 zeros through upfirdn, trimmed
    so that output k lies at the input's time k*M/L: the filter is delayed by
    whole upsampled samples until its centre is a multiple of M."""
    n = len(x)
    centre = (len(h) - 1) // 2
    lead = -centre % M
    h = np.concatenate([np.zeros(lead), h])
    F = len(h)
    K = -(-F // L)
    c = -(-(n + K - 1) * L // M)
    y = ss.upfirdn(h, np.concatenate([x, np.zeros(K - 1)]), L, M)
    y = np.concatenate([y, np.zeros(max(0, c - len(y)))])[:c]
    D = -(-n * L // M)
    s = (centre + lead) // M
    return y[s:s + D]


def sinc_path(x, fs_from, fs_to):
    """The band-limited path for large reduced factors, evaluated directly:
    output k at t = k*from/to input samples is c * sum_j x[j] * sinc(c(t-j))
    * kaiser(c(t-j)/64), c = min(1, to/from), the Kaiser window
    I0(beta*sqrt(1-r^2))/I0(beta), beta = pi * ALPHA, the kernel scaled to unit area."""
    n = len(x)
    c = min(1.0, fs_to / fs_from)
    beta = np.pi * ALPHA
    D = -(-n * fs_to // fs_from)
    y = np.zeros(D)
    j = np.arange(n)
    for k in range(D):
        u = c * np.abs(k * fs_from / fs_to - j)
        r = np.minimum(u / 64.0, 1.0)
        w = np.where(u < 64.0, special.i0(beta * np.sqrt(1.0 - r * r)) / special.i0(beta), 0.0)
        y[k] = c * np.sum(x * np.sinc(u) * w)
    # Unit gain at zero frequency: divided by the kernel's area.
    u = np.linspace(0.0, 64.0, 64 * 65536 + 1)
    w = special.i0(beta * np.sqrt(1.0 - (u / 64.0) ** 2)) / special.i0(beta)
    return y / (2 * np.trapz(np.sinc(u) * w, u))


def main():
    rng = np.random.default_rng(20261213)
    lines = ["# written by tests/reference/make_resample.py"]

    def case(name, **arrays):
        lines.append("case " + name)
        for key, values in arrays.items():
            lines.append(key + " " + fmt(np.atleast_1d(values)))
        lines.append("end")

    for L, M in [(2, 1), (1, 2), (3, 2)]:
        case("firwin_%d_%d" % (L, M), h=design(L, M))
    h = design(160, 147)
    index = np.arange(0, len(h), 127)
    case("firwin_160_147", count=[len(h)], index=index, h=h[index], sum=[h.sum()])

    for L, M, taps, n in [(3, 2, 37, 50), (2, 5, 23, 61), (1, 1, 9, 20), (4, 1, 10, 7)]:
        hh = rng.standard_normal(taps)
        x = rng.standard_normal(n)
        case("upfirdn_%d_%d" % (L, M), L=[L], M=[M], h=hh, x=x, y=ss.upfirdn(hh, x, L, M))

    for fs_from, fs_to in [(44100, 48000), (48000, 44100)]:
        g = math.gcd(fs_from, fs_to)
        L, M = fs_to // g, fs_from // g
        hh = design(L, M)
        x = two_tone(400, fs_from)
        case("poly_%d_%d" % (fs_from, fs_to), x=x,
             y=polyphase(x, hh, L, M))

    for i, (fc, fs) in enumerate([(1000.0, 44100.0), (0.5, 48000.0), (500.0, 10007.0), (20000.0, 48000.0)]):
        b, a = ss.butter(2, fc, fs=fs)
        case("butter_%d" % i, fc=[fc], fs=[fs], A=b, B=a[1:])

    n = 2000
    x = two_tone(n, 10007.0) + 0.3 * np.sin(2 * np.pi * 4000 * np.arange(n) / 10007.0)
    case("sinc_10007_1000", x=x, y=sinc_path(x, 10007, 1000))
    x = rng.standard_normal(120)
    case("sinc_2999_10007", x=x, y=sinc_path(x, 2999, 10007))

    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
