#!/usr/bin/python3
"""Reference spectra for the real FFT (lib/Math/kyxFFTUtils).

Writes tests/lib/Math/data/fft_reference.txt with numpy.fft, an FFT
independent of the program's own (pocketfft inside numpy).

Run with Debian's python3 (python3-numpy):
    /usr/bin/python3 tests/reference/make_fft.py

File layout, one case per block, numbers as Python repr (round-trip exact):
    case <name> <N> <L> <window: 0 or 1> <remove mean: 0 or 1>
    x <L samples>
    w <L window values>            (only when window is 1)
    X <N/2+1 pairs re im>
Cases:
  plain    : rfft of the L samples zero-padded to N
  hann_dc  : the samples minus sum/N, the padding holding -sum/N as well,
             times a Hann window (numpy.hanning, symmetric) over the L
             samples (the window multiplies the padded mean only where the
             window exists, so the padding beyond L carries 0)
"""
import os

import numpy as np


def fmt(values):
    return " ".join(repr(float(v)) for v in values)


def main():
    rng = np.random.RandomState(20240611)
    out = []

    for n, length in ((64, 64), (256, 200), (512, 512)):
        x = rng.uniform(-1.0, 1.0, length)
        X = np.fft.rfft(x, n)
        out.append("case plain %d %d 0 0" % (n, length))
        out.append("x " + fmt(x))
        out.append("X " + " ".join("%r %r" % (float(c.real), float(c.imag)) for c in X))

    for n, length in ((128, 100), (256, 256)):
        x = rng.uniform(-1.0, 1.0, length) + 0.25
        w = np.hanning(length)
        m = x.sum() / n
        y = np.zeros(n)
        y[:length] = (x - m) * w
        X = np.fft.rfft(y)
        out.append("case hann_dc %d %d 1 1" % (n, length))
        out.append("x " + fmt(x))
        out.append("w " + fmt(w))
        out.append("X " + " ".join("%r %r" % (float(c.real), float(c.imag)) for c in X))

    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "lib", "Math", "data", "fft_reference.txt")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
