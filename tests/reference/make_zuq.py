#!/usr/bin/python3
"""Reference values of the multitone description (kyxMath_ZUQ).

Writes tests/lib/Math/data/zuq_reference.txt with lines
  rate <rate> period <P> fft <N> bins <b0 b1 ...>
      the tone bins of a rate: the 48 kHz table entries scaled to the rate's
      FFT grid, floor(entry * 48000 / rate * n / 65536) with n the smallest
      power of two not below the bin period length, up to n / 2
  smoothing <rate> <fft size argument> <step> <first count first count ...>
      the smoothing groups of those bins, from a direct model: below and
      above neighbours in hertz over 2.9297 Hz, limited to round(25 * step),
      to the first and (unlike the unguarded rule) to the last tone
  raw <length> <re im re im ...>
      SpectrumRawOf at 750 Hz (period 480, FFT 1024) of the first <length>
      samples of the signal below, computed with numpy: zero padding (L < P)
      or periodic extension (P <= L <= N), mean removed, numpy.blackman
      (the symmetric Blackman window, alpha 0.16), rfft; for L > N the
      periodic extension to N + P * floor((L - N + P) / P) samples and the
      mean of the windowed rffts of its whole frames every P samples
  signal <values>
"""
import math
import os

import numpy as np

from zuq_tones import BMH_BINS as TABLE



def period_of(rate):
    if rate % 48000 == 0:
        return rate // 48000 * 30720
    if rate % 44100 == 0:
        return rate // 44100 * 56449
    if 48000 % rate == 0:
        return 30720 // (48000 // rate)
    if 44100 % rate == 0:
        return 56449 // (44100 // rate)
    raise ValueError(rate)


def pow2_at_least(n):
    p = 2
    while p < n:
        p *= 2
    return p


def doubled(rate):
    return rate % 48000 == 0 or 48000 % rate == 0


def fft_size_of(rate):
    n = pow2_at_least(period_of(rate))
    return 2 * n if doubled(rate) else n


def bins_of(rate):
    n = fft_size_of(rate)
    out = []
    for entry in TABLE:
        b = entry if rate == 48000 else math.floor(entry * (48000 / rate) * n / 65536)
        if b > n // 2:
            break
        out.append(b)
    return out


def smoothing(bins, rate, fft, step):
    if fft & (fft - 1) and not (fft - 1) & (fft - 2):
        fft = (fft - 1) * 2
    w = rate / fft
    a, g, lim = 1.5 ** step, 1.33 ** step, round(25 * step)
    out = []
    count = len(bins)
    for i, b in enumerate(bins):
        f = b * w
        below = min(round((f - f / a) / 2.9297), lim, i)
        above = min(round((f * g - f) / 2.9297), lim, count - 1 - i)
        out += [i - below, below + above + 1]
    return out


def periodic(x, length, period):
    y = list(x)
    while len(y) < length:
        y.append(y[len(y) - period])
    return np.array(y)


def raw(x, p, n):
    length = len(x)
    w = np.blackman(n)
    if length > n:
        ext = periodic(x, n + p * ((length - n + p) // p), p)
        frames = (len(ext) - n) // p + 1
        return sum(np.fft.rfft(ext[k * p:k * p + n] * w) for k in range(frames)) / frames
    y = np.concatenate((x, np.zeros(n - length))) if length < p else periodic(x, n, p)
    return np.fft.rfft((y - y.mean()) * w)


def main():
    lines = []
    for rate in (48000, 96000, 44100, 24000, 22050, 88200, 8000, 750):
        lines.append("rate %d period %d fft %d bins %s" % (rate, period_of(rate), fft_size_of(rate),
                                                          " ".join(map(str, bins_of(rate)))))
    for rate, fft, step in ((48000, 65536, 1 / 3), (48000, 32769, 1 / 6), (48000, 65536, 1.0),
                            (44100, 65536, 1 / 3), (96000, 131072, 0.5), (24000, 32768, 1 / 12)):
        groups = smoothing(bins_of(rate), rate, fft, step)
        lines.append("smoothing %d %d %r %s" % (rate, fft, step, " ".join(map(str, groups))))
    rng = np.random.default_rng(20261214)
    signal = rng.normal(0.0, 1.0, 1500) + 0.3
    for length in (300, 700, 1500):
        s = raw(signal[:length], 480, 1024)
        lines.append("raw %d %s" % (length, " ".join("%r %r" % (float(v.real), float(v.imag)) for v in s)))
    lines.append("signal " + " ".join(repr(float(v)) for v in signal))
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib", "Math", "data", "zuq_reference.txt")
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
