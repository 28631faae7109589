#!/usr/bin/python3
"""Reference spectra of a rendered sine stimulus (the stimulus spectrum
function of the real-time measurement task).

Writes tests/app/Sources/data/stimulus_rfft_reference.txt with
numpy.fft, an FFT independent of the program's own.

Run with Debian's python3 (python3-numpy):
    /usr/bin/python3 tests/reference/make_stimulus_rfft.py

File layout, one case per block, numbers as Python repr (round-trip exact):
    case <name> <rate> <frequency> <L> <N>
    x <L samples>                  the sine sin(2 pi f n / rate), n = 0 .. L-1,
                                   as the sine generator plays it at volume 1
    F <N/2+1 frequencies>          numpy.fft.rfftfreq(N, 1 / rate)
    X <N/2+1 pairs re im>          numpy.fft.rfft of x zero-padded to N
N is the smallest power of two that is at least L (at least 2).
"""
import numpy as np

from fft_reference_text import data_write, fmt, pow2_at_least

CASES = (
    # name, rate, frequency, length
    ("sine997_48k", 48000, 997.0, 150),
    ("sine1k_44k1", 44100, 1000.0, 60),
    ("sine1k_48k_one_period", 48000, 1000.0, 48),
)


def main():
    out = []
    for name, rate, frequency, length in CASES:
        n = pow2_at_least(length)
        x = np.sin(2.0 * np.pi * frequency * np.arange(length) / rate)
        X = np.fft.rfft(x, n)
        F = np.fft.rfftfreq(n, 1.0 / rate)
        out.append("case %s %d %r %d %d" % (name, rate, frequency, length, n))
        out.append("x " + fmt(x))
        out.append("F " + fmt(F))
        out.append("X " + " ".join("%r %r" % (float(c.real), float(c.imag)) for c in X))

    data_write("stimulus_rfft_reference.txt", out)


if __name__ == "__main__":
    main()
