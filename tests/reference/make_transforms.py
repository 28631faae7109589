#!/usr/bin/python3
"""Reference spectra, inverse transforms, analytic signals, averaged spectra,
bin frequencies and regression lines computed by numpy and scipy.

Writes tests/lib/Math/data/transforms_reference.txt, one array per line:

    <name> <count> <v0> <v1> ...

Complex arrays are written interleaved (re, im, re, im, ...), so their count
is twice the number of elements. Doubles are written with repr (17 digits).

Conventions the operators are checked against:
  FFT_r      numpy.fft.rfft of the frame zero-padded to the power of two
  FFT_c      numpy.fft.ifft(x) * N   (exponent sign +)
  iFFTc      numpy.fft.ifft(X), rotated right by the shift with numpy.roll
  iFFT       numpy.fft.irfft, rotated with numpy.roll and cut to the length
  Hilbert    scipy.signal.hilbert(x) = iFFTc(HilbertFFT(FFT_r(x)))
  FFT_AVG_w  mean over frames of ifft(windowed zero-padded frame) * N
"""
import os
import numpy as np
import scipy.signal
import scipy.stats

rng = np.random.default_rng(20261213)
lines = []


def put(name, values):
    values = np.asarray(values)
    if np.iscomplexobj(values):
        flat = np.empty(2 * values.size)
        flat[0::2] = values.real
        flat[1::2] = values.imag
        values = flat
    values = values.astype(np.float64).ravel()
    lines.append(name + " " + str(values.size) + " " + " ".join(repr(float(v)) for v in values))


def next_pow2(n):
    r = 2
    while n > r:
        r *= 2
    return r


# FFT_r of a power-of-two frame and of a frame that is zero-padded.
for n in (8, 100):
    x = rng.standard_normal(n)
    put("fftr_x_%d" % n, x)
    N = next_pow2(n)
    put("fftr_X_%d" % n, np.fft.rfft(np.concatenate([x, np.zeros(N - n)])))

# FFT_c: exponent sign +, unscaled.
z = rng.standard_normal(16) + 1j * rng.standard_normal(16)
put("fftc_x", z)
put("fftc_X", np.fft.ifft(z) * 16)

# iFFTc with shifts 0, 5 and -3.
Z = rng.standard_normal(16) + 1j * rng.standard_normal(16)
put("ifftc_X", Z)
for shift in (0, 5, -3):
    put("ifftc_y_%d" % shift, np.roll(np.fft.ifft(Z), shift))

# HilbertFFT then iFFTc: the analytic signal.
h = rng.standard_normal(64)
put("hilbert_x", h)
put("hilbert_analytic", scipy.signal.hilbert(h))

# The real inverse of a half spectrum (33 bins, N = 64) and of the full one.
r = rng.standard_normal(64)
R = np.fft.rfft(r)
put("ifft_X_half", R)
put("ifft_X_full", np.fft.fft(r))
for shift, length in ((0, 0), (7, 0), (-5, 0), (3, 40)):
    y = np.roll(np.fft.irfft(R, 64), shift)
    if length > 0:
        y = y[:length]
    put("ifft_y_%d_%d" % (shift, length), y)

# FFT_AVG_w: W = 24 (N = 32), overlap 0.25, L = 100.
W, ratio, L = 24, 0.25, 100
sig = rng.standard_normal(L)
win = np.hanning(W)
put("avg_x", sig)
put("avg_w", win)
overlap = int(np.round(W * ratio))  # numpy rounds halves to even, as the operator
hop = W - overlap
F = 1
if L > W:
    F = 1 + (L - W) // hop
    rem = L - F * hop
    if rem / W >= 0.5:
        F += 1
N = next_pow2(W)
acc = np.zeros(N, dtype=complex)
for k in range(F):
    s = k * hop
    c = min(W, L - s)
    buf = np.zeros(N, dtype=complex)
    buf[:c] = sig[s:s + c] * win[:c]
    acc += np.fft.ifft(buf) * N
put("avg_X", acc / F)
put("avg_frames", [F])

# Bin frequencies of the one-sided spectrum.
put("freq_48000_1024", np.fft.rfftfreq(1024, 1.0 / 48000))
put("freq_44100_8", np.fft.rfftfreq(8, 1.0 / 44100))

# Straight-line regression: numpy.polyfit for the line, linregress for R².
rx = np.sort(rng.uniform(1000.0, 1010.0, 50))
ry = 3.0 - 0.75 * rx + rng.standard_normal(50) * 0.1
put("reg_x", rx)
put("reg_y", ry)
k, y0 = np.polyfit(rx, ry, 1)
lr = scipy.stats.linregress(rx, ry)
put("reg_coeffs", [y0, k, lr.rvalue ** 2])

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib", "Math", "data", "transforms_reference.txt")
with open(out, "w") as f:
    f.write("\n".join(lines) + "\n")
