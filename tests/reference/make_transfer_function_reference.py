#!/usr/bin/python3
"""Reference data for the transfer-function spectrum of the input calibration.

Writes tests/app/Sources/data/transfer_function_reference.txt with scipy and
numpy, independent of the program's filters and FFTs.

Run with Debian's python3 (python3-numpy, python3-scipy):
    /usr/bin/python3 tests/reference/make_transfer_function_reference.py

File layout, one item per line, numbers as Python repr (round-trip exact):
    rate <Hz>
    b <b0 b1 b2>                  scipy.signal.butter(2, 20000, fs=rate): the
    a <a0 a1 a2>                  second-order Butterworth low-pass at 20 kHz
    f <K frequencies>             a grid from 20 Hz to 16 kHz, 1 kHz included
    hre <K values>                scipy.signal.freqz(b, a, f, fs=rate): the
    him <K values>                filter's response at the grid
    x <L values>                  a short stimulus (a chirp)
    y <L values>                  a response: x played periodically through
                                  the filter (steady state), delayed
                                  circularly by 5 samples, times 0.5, plus
                                  0.1 x (a direct path, so that no bin of
                                  the quotient vanishes)
    n <N>                         the power of two (at least 2) not below L
    db <N/2+1 values>             20 log10 |Y / X|
    deg <N/2+1 values>            angle(Y / X) in degrees
with X = numpy.fft.rfft(x, N) and Y = numpy.fft.rfft(y, N).
"""
import numpy as np
from scipy import signal

from fft_reference_text import data_write, fmt, pow2_at_least

RATE = 48000
CUTOFF = 20000.0
L = 48
DELAY = 5
GAIN = 0.5


def main():
    b, a = signal.butter(2, CUTOFF, btype="low", fs=RATE)
    grid = np.unique(np.concatenate([np.geomspace(20.0, 16000.0, 31), [1000.0]]))
    _, h = signal.freqz(b, a, worN=grid, fs=RATE)

    n = np.arange(L)
    x = np.sin(np.pi * n * n / (2.0 * L)) * np.hanning(L + 2)[1:-1] + 0.05
    # Four periods settle the filter; the last one is the steady state.
    y = signal.lfilter(b, a, np.tile(x, 4))[-L:]
    y = GAIN * np.roll(y, DELAY) + 0.1 * x
    size = pow2_at_least(L)
    H = np.fft.rfft(y, size) / np.fft.rfft(x, size)

    out = [
        "rate %d" % RATE,
        "b " + fmt(b),
        "a " + fmt(a),
        "f " + fmt(grid),
        "hre " + fmt(h.real),
        "him " + fmt(h.imag),
        "x " + fmt(x),
        "y " + fmt(y),
        "n %d" % size,
        "db " + fmt(20.0 * np.log10(np.abs(H))),
        "deg " + fmt(np.degrees(np.angle(H))),
    ]
    data_write("transfer_function_reference.txt", out)


if __name__ == "__main__":
    main()
