#!/usr/bin/python3
"""Reference results for the burst finder of the delay measurement by RMS
(app/Sources/kyxMediaServerTask_Delays_ByRMS).

Writes tests/app/Sources/data/bursts_reference.txt. Everything is computed
here from its definition with numpy: running windows as plain sums over
sliding windows, the correlation with numpy.correlate (no FFT), slopes with
numpy.polyfit, the bend from the angle between the two lines (atan).

Run with Debian's python3 (python3-numpy):
    /usr/bin/python3 tests/reference/make_bursts.py

The task's burst at 48 kHz: the square-wave generator at 1 kHz, duty cycle
0.5, low level -V, 20 ms (960 samples): sample i is V when
0.5 >= frac(i * (1000 / 48000)), else -V. The analysis runs the RMS and the
DC over the burst length (L = 960), the peak of |x| over half a square-wave
period (24), and takes 1020 ms (48960 samples) with 3 ms (144 samples)
before the trigger point.

A response of case (d, dc, snr, fc, seed, tail): the burst starts d samples
after the trigger point, that is at acquisition index 144 + d; it is
    x[n] = (clean[n] + dc) + k * w[n]
with w the splitmix64 stream of the seed (uniform in [-1, 1), as in
make_xcorr.py), k = V * 10^(-snr/20) * sqrt(3) (noise RMS snr dB below the
burst's), then a second-order low pass (Butterworth, cutoff fc, bilinear
transform with prewarping), run in direct form I in the order
    y = b0*x0 + b1*x1 + b2*x2 - a1*y1 - a2*y2
from a zero state. The stream starts H = 1920 samples before the
acquisition, so that every running window at index 0 is full. With tail 1
the square wave goes on to the end instead of stopping after 20 ms.

Running values at stream index n (the acquisition takes the last 48960):
RMS = sqrt(sum of x^2 over the L samples ending at n / L); DC = their mean;
R = sqrt(RMS^2 - DC^2) where positive, else 0; peak = max |x| over the 24
samples ending at n. Noise peak = sqrt(2) * min(RMS over the acquisition).

The finder (with stimulus s of S samples, RMS weighting L, acquisition A,
curvature weighting c ms; durations to samples by the fifth rule):
W = max(3, ceil(log2(c in samples))); B = S + L - 1; D = B + A - 1;
Q = max(L div 2 - L div 10 - 1, samples(1.5 c), 2 W);
rs = running RMS of s padded to B; scale = 1 / sum(rs^2);
aligned = (R - min R) * max(rs) / (max R - min R);
xc[i] = scale * sum_j rs[j] * aligned[j + i - B + 2] (i = 0 .. D - 1);
peak p over xc[g .. g + A - 1], g = max(0, B - W - 1), first maximum;
byXCorr = p - B + 1; then the slope runs, the bend and steps 4 to 8 as the
class describes them. Each line holds the inputs and the results:

    case <name> <d> <dc> <snr> <fc> <seed> <tail> <b0> <b1> <b2> <a1> <a2>
         <onset> <xcpeak> <xcindex> <byXCorr> <byXCorrCurvature>
         <byRMSCurvature> <byPeakAbsReRMS> <start> <valid>
    box <name> <S> <L> <tailAmp> <tailLen> <A> <P> <w> <curvature ms>
        <xcpeak> <xcindex> <start> <valid>

A box case runs at 1000 Hz (one sample per ms) on hand-made curves: the
stimulus is S ones followed by tailLen samples of tailAmp; R is 1 from P for
w samples and 1e-6 elsewhere; the peak curve is 1 where R is 1 and 1e-6
elsewhere; no noise peak.
"""
import math
import os

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

from make_xcorr import stream  # the splitmix64 noise

RATE = 48000
BURST = 960
L_RMS = 960
PEAK_W = 24
ACQ = 48960
PRE = 144
HISTORY = 1920
VOLUME = 0.5
CURV_MS = 0.5


def samples(rate, ms):
    """The fifth-of-a-sample rule: round(ceil(5 * ms * rate / 1000) / 5), halves to even."""
    fifths = rate / 1000 * ms * 5
    f = math.trunc(fifths)
    if fifths - f > 0:
        f += 1
    return round(f / 5)


def square(count, volume):
    r = 1000.0 / RATE
    pos = np.arange(count, dtype=np.float64) * r
    p = pos - np.floor(pos)
    return np.where(0.5 >= p, volume, -volume)


def butterworth(fc):
    """Second-order Butterworth low pass, bilinear with prewarping, a0 = 1."""
    k = math.tan(math.pi * fc / RATE)
    q = 1 / math.sqrt(2)
    norm = 1 / (1 + k / q + k * k)
    b0 = k * k * norm
    return b0, 2 * b0, b0, 2 * (k * k - 1) * norm, (1 - k / q + k * k) * norm


def biquad(x, b0, b1, b2, a1, a2):
    y = np.zeros_like(x)
    x1 = x2 = y1 = y2 = 0.0
    for n, x0 in enumerate(x.tolist()):
        v = b0 * x0 + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
        y[n] = v
        x2, x1, y2, y1 = x1, x0, y1, v
    return y


def trailing(x, w, reduce):
    return reduce(sliding_window_view(np.concatenate([np.zeros(w - 1), x]), w), axis=1)


def running_rms(x, w):
    if w == 1:
        return np.abs(x)
    return np.sqrt(trailing(x * x, w, np.sum) / w)


def slope_of(window):
    return np.polyfit(np.arange(len(window), dtype=np.float64), window, 1)[0]


def bend(k1, k2):
    theta = math.atan(k2) - math.atan(k1)
    return math.copysign(1.0, theta) * abs(2 * math.sin(abs(theta) / 2) - math.sqrt(abs(math.sin(theta)))) \
        if theta != 0 else 0.0


class Finder:
    def __init__(self, rate, stim, rms_ms, acq_ms, curv_ms):
        self.L = samples(rate, rms_ms)
        cs = samples(rate, curv_ms)
        self.W = max(3, math.ceil(math.log2(cs))) if cs > 1 else 3
        self.A = samples(rate, acq_ms)
        self.B = len(stim) + self.L - 1
        assert self.B < self.A
        self.D = self.B + self.A - 1
        self.Q = max(self.L // 2 - self.L // 10 - 1, samples(rate, 1.5 * curv_ms), 2 * self.W)
        padded = np.zeros(self.B)
        padded[:len(stim)] = stim
        self.rs = running_rms(padded, self.L)
        self.ref_max = self.rs.max()
        self.scale = 1 / float(np.sum(self.rs * self.rs))

    def slope_curvature(self, curve, p):
        n, Q, W = len(curve), self.Q, self.W
        S = Q + W - 1
        c = max(0, min(p - Q // 2, n - S))
        prime = curve[:min(max(c, 1), n)] if c < W else curve[c - W + 1:c]
        window = [0.0] + [prime[0]] * (W - 1 - len(prime)) + list(prime)
        slopes = []
        for i in range(S):
            window = window[1:] + [curve[(c + i) % n]]
            slopes.append(slope_of(np.array(window)))
        self.curv = np.array([bend(slopes[i], slopes[i + W - 1]) for i in range(Q)])
        self.cmin, self.cmax = int(np.argmin(self.curv)), int(np.argmax(self.curv))
        return c

    def process(self, R, peak, noise):
        A, B, D, Q, L, W = self.A, self.B, self.D, self.Q, self.L, self.W
        m0, m1 = R.min(), R.max()
        s = 1.0
        if m1 > m0:
            s = (self.ref_max if self.ref_max > 0 else m1) / (m1 - m0)
        aligned = (R - m0) * s
        full = np.correlate(aligned, self.rs, mode="full")  # lag k - (B - 1)
        xc = np.zeros(D)
        xc[:D - 1] = full[1:D] * self.scale
        g = max(0, B - W - 1)
        p = g + int(np.argmax(xc[g:g + A]))
        self.xcpeak, self.xcindex = float(xc[p]), p
        self.by_xcorr = p - B + 1
        c1 = self.slope_curvature(xc, p)
        self.by_xcorr_curv = self.by_xcorr + (c1 - p) + self.cmin
        c2 = self.slope_curvature(aligned, self.by_xcorr - Q // 3)
        assert c2 + Q <= A
        num = peak[c2:c2 + Q] - noise if noise > 0 else peak[c2:c2 + Q]
        ratio = num / R[c2:c2 + Q] * self.curv
        self.by_peak = c2 + int(np.argmax(ratio))
        self.by_rms_curv = c2 + self.cmax + 1
        pk = self.by_peak
        lo, hi = max(0, pk - Q), min(A - 1, pk + 2 * L + Q)
        z, M = peak[lo:hi + 1].min(), peak[lo:hi + 1].max()
        while pk > lo and peak[pk - 1] > z + (M - z) * 0.2:
            pk -= 1
        self.by_peak = pk
        self.start = pk
        lo2, hi2 = max(0, pk - Q), min(A - 1, pk + 3 * L + Q)
        a = max(0, lo2 - L)
        before = R[a:a + min(L, lo2 + 1)].max()
        after = R[hi2:hi2 + min(L, A - hi2)].max()
        if before > 0.25 * m1 or after > 0.75 * m1:
            self.start = -1
        lo_c, hi_c = sorted((self.by_rms_curv, self.by_xcorr_curv))
        placed = lo_c <= self.start <= hi_c or self.start == self.by_peak
        self.valid = self.start >= 0 and placed and abs(self.xcpeak - 1) < 0.5


def signal(d, dc, snr, fc, seed, tail):
    """The recorded stream of a case: HISTORY samples, then the acquisition."""
    total = HISTORY + ACQ
    clean = np.zeros(total)
    at = HISTORY + PRE + d
    length = total - at if tail else BURST
    clean[at:at + length] = square(length, VOLUME)
    k = VOLUME * 10 ** (-snr / 20) * math.sqrt(3)
    x = (clean + dc) + k * stream(seed, total)
    coeffs = butterworth(fc)
    return coeffs, biquad(x, *coeffs)


def response(d, dc, snr, fc, seed, tail):
    coeffs, y = signal(d, dc, snr, fc, seed, tail)
    rms = running_rms(y, L_RMS)
    mean = trailing(y, L_RMS, np.sum) / L_RMS
    diff = rms * rms - mean * mean
    R = np.where(diff > 0, np.sqrt(np.maximum(diff, 0)), 0.0)
    peak = trailing(np.abs(y), PEAK_W, np.max)
    return coeffs, R[-ACQ:], peak[-ACQ:], math.sqrt(2) * rms[-ACQ:].min()


CASES = [
    # name, d, dc, snr dB, fc Hz, seed, tail
    ("d0", 0, 0.0, 80, 20000, 101, 0),
    ("d1", 1, 0.02, 60, 16000, 102, 0),
    ("d37", 37, -0.05, 45, 12000, 103, 0),
    ("d500", 500, 0.1, 30, 8000, 104, 0),
    ("d1234", 1234, 0.02, 40, 20000, 105, 0),
    ("d2000", 2000, -0.02, 50, 16000, 106, 0),
    ("d777", 777, 0.0, 35, 8000, 107, 0),
    ("d1999", 1999, 0.05, 70, 12000, 108, 0),
    # Practically no noise (1000 dB below): as on a wire.
    ("clean", 123, 0.0, 1000, 20000, 111, 0),
    # Noise before the burst above a quarter of the RMS maximum.
    ("noisy", 600, 0.0, 3, 16000, 109, 0),
    # The burst does not end within the acquisition.
    ("tail", 800, 0.01, 60, 16000, 110, 1),
]

BOXES = [
    # name, S, L, tail amplitude, tail length, A, P, w, curvature weighting ms
    # The stimulus RMS is symmetric about its top, so a plateau of even width
    # (or one wider than its span) would meet it equally at two lags: the
    # widths are odd and at most the span.
    # A plateau as wide as the stimulus RMS (2 L - 1): correlation 4/3, valid.
    ("wide", 200, 200, 0.0, 0, 3000, 500, 399, 4.0),
    # A plateau of 0.4 bursts: correlation about 0.4.
    ("narrow", 200, 200, 0.0, 0, 3000, 500, 81, 4.0),
    # One loud sample and a long quieter tail, no RMS smoothing: about 1.6.
    ("spiky", 1, 1, 0.6, 40, 1000, 300, 41, 100.0),
]


def fmt(v):
    return repr(float(v)) if isinstance(v, float) else str(v)


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "Sources", "data",
                       "bursts_reference.txt")
    lines = ["# Made by tests/reference/make_bursts.py; see there for the layout."]
    stim = square(BURST, VOLUME)
    for name, d, dc, snr, fc, seed, tail in CASES:
        coeffs, R, peak, noise = response(d, dc, snr, fc, seed, tail)
        f = Finder(RATE, stim, BURST * 1000 / RATE, ACQ * 1000 / RATE, CURV_MS)
        f.process(R, peak, noise)
        fields = ["case", name, d, dc, snr, fc, seed, tail, *coeffs, PRE + d, f.xcpeak, f.xcindex, f.by_xcorr,
                  f.by_xcorr_curv, f.by_rms_curv, f.by_peak, f.start, int(f.valid)]
        lines.append(" ".join(fmt(v) for v in fields))
        print(name, "onset", PRE + d, "start", f.start, "valid", f.valid, "xc %.4f" % f.xcpeak,
              "xcorr", f.by_xcorr, "xcc", f.by_xcorr_curv, "rmsc", f.by_rms_curv)
    for name, S, L, tail_amp, tail_len, A, P, w, curv_ms in BOXES:
        stim_box = np.concatenate([np.ones(S), np.full(tail_len, tail_amp)])
        R = np.full(A, 1e-6)
        R[P:P + w] = 1.0
        peak = R.copy()
        f = Finder(1000, stim_box, L, A, curv_ms)
        f.process(R, peak, 0.0)
        fields = ["box", name, S, L, tail_amp, tail_len, A, P, w, curv_ms, f.xcpeak, f.xcindex, f.start, int(f.valid)]
        lines.append(" ".join(fmt(v) for v in fields))
        print(name, "xc %.4f" % f.xcpeak, "start", f.start, "valid", f.valid)
    with open(out, "w") as fh:
        fh.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
