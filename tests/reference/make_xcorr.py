#!/usr/bin/python3
"""Reference results for the cross-correlation delay tracker
(app/Sources/kyxMediaServerTask_RTA_Measurement_XCorr).

Writes tests/app/Sources/data/xcorr_reference.txt with numpy.fft (pocketfft,
independent of the program's own FFT): set-up, index ranges, circular
extension, processing and correlation, computed here from their definitions.

Run with Debian's python3 (python3-numpy):
    /usr/bin/python3 tests/reference/make_xcorr.py

Signals. Stimulus and noise come from splitmix64 streams so that the C++
test makes the very same doubles: value i of the stream with seed S is
    z = mix(S + (i + 1) * 0x9E3779B97F4A7C15 mod 2^64)
    x = (z >> 11) * 2^-52 - 1                 (uniform in [-1, 1))
with mix the splitmix64 finaliser. One stimulus period s of L samples comes
from seed S; the response is
    r[n] = g * s[(n - d) mod L]               (the stimulus delayed by d)
         + 0.1 * w[n]                         (noise 1: -20 dB, seed S + 1)
computed as (g * s) + (0.1 * w).

The correlator, per mode (circular, linear, windowed, windowed_linear):
  - circular modes extend the period by left = max(0, L div 2 - 1) samples
    before it (its last ones) and right = L div 2 + 1 after it (its first
    ones): buffer length M = L + left + right; FFT size N = the smallest
    power of two >= max(2, L + M - 1). Linear modes: M = L, N >= max(2, L);
  - windowed modes use numpy.blackman(N) (Blackman, alpha 0.16);
  - stimulus spectrum: x = the stimulus minus sum/N, the positions L .. N-1
    holding -sum/N, times the window when there is one, then read backwards
    (y[N-1-i] = x[i]); S = rfft(y); S[1:] *= 2;
  - response spectrum: x = the padded buffer minus sum/N, the positions
    M .. N-1 holding -sum/N, times the window when there is one; R = rfft(x);
  - c = irfft(R * S, N) / m^2, m = max(norm of the padded response buffer,
    norm of the padded stimulus buffer); linear modes read c shifted by N/2
    (output i holds c[(i - N/2) mod N]);
  - delay of index i: circular ((i + N/2) mod N) - (N/2 + left - 1);
    linear i - (N/2 - 1), the index of lag 0 after the shift;
  - full range: the larger in magnitude of the smallest and the largest value
    (the largest on a tie; first index of each);
  - bounded search (when DelayMax or DelayMin is given): circular, Z = left - 1:
    delays 0 .. min(L - 1, DelayMax); when Z > 0 also delays
    min(-1, DelayMin - 1) .. -1 (-L - 1 .. -1 without DelayMin). Delays a .. b
    become indices Z + a .. Z + b; a part below index 0 wraps to the end of
    the result, no further down than index N/2 (where the negative delays
    end), and is searched after the part from index 0. Linear: indices
    max(0, Z0 - DelayMax) .. min(N - 1, Z0 + DelayMax), Z0 = N/2 - 1. The
    first range picks as the full range does; each later one replaces the
    pick by its largest, then by its smallest value when that one's
    magnitude is at least the pick's.
Ratios are 100 * |value|. Where another index of the searched ranges comes
within 1e-11 of the picked magnitude (equal peaks: a period shifted by
-(L/2 - 1) also matches at L/2 + 1, a silent correlation everywhere), its
delay is listed after the pick's, separated by '|': any of them is right.

File layout, one case per line, numbers as Python repr:
    case <mode> <L> <seed> <shift d> <gain g> <noise 0|1> <DelayMax|none>
         <DelayMin|none> <Delay[|...]> <ratio %> <DelayFullRange[|...]> <ratio %>
"""
import os

import numpy as np

GAMMA = 0x9E3779B97F4A7C15
# Peaks whose magnitudes differ by less than this (1e-9 percent) are equal.
TIE = 1e-11


def stream(seed, count):
    """count values of the splitmix64 stream with seed, uniform in [-1, 1)."""
    with np.errstate(over="ignore"):
        z = np.uint64(seed) + (np.arange(1, count + 1, dtype=np.uint64) * np.uint64(GAMMA))
        z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
        z = z ^ (z >> np.uint64(31))
    return (z >> np.uint64(11)).astype(np.float64) * 2.0 ** -52 - 1.0


def pow2_at_least(value):
    n = 2
    while n < value:
        n *= 2
    return n


def xcorr(s, r, mode, delay_max, delay_min):
    L = len(s)
    circular = mode in ("circular", "windowed")
    windowed = mode.startswith("windowed")
    if circular:
        left, right = max(0, L // 2 - 1), L // 2 + 1
    else:
        left, right = 0, 0
    M = L + left + right
    N = pow2_at_least(max(2, L + M - 1)) if circular else pow2_at_least(max(2, L))
    w = np.blackman(N) if windowed else None

    def padded(v):
        return np.concatenate([v[L - left:] if left else v[:0], v, v[:right]])

    def loaded(v):
        m = v.sum() / N
        x = np.full(N, -m)
        x[:len(v)] = v - m
        return x * w if w is not None else x

    stim_buffer = padded(s)
    S = np.fft.rfft(loaded(s)[::-1])
    S[1:] *= 2
    resp_buffer = padded(r)
    R = np.fft.rfft(loaded(resp_buffer))
    m = max(np.linalg.norm(resp_buffer), np.linalg.norm(stim_buffer))
    scale = 1.0 / (m * m) if m > 0 else 0.0
    c = np.fft.irfft(R * S, N) * scale
    if not circular:
        c = np.roll(c, N // 2)

    def delay_of(i):
        if circular:
            return ((i + N // 2) % N) - (N // 2 + left - 1)
        return i - (N // 2 - 1)

    def peak(a, b):
        seg = c[a:b + 1]
        lo, hi = a + int(np.argmin(seg)), a + int(np.argmax(seg))
        return lo, hi

    def answers(pick, ranges):
        """The pick's delay, then those of every other index of the ranges
        whose magnitude is within TIE of it: where rounding decides between
        equal peaks, any of them is right."""
        bound = abs(c[pick]) - TIE
        result = [delay_of(pick)]
        for a, b in ranges:
            for i in range(a, b + 1):
                if i != pick and abs(c[i]) >= bound and delay_of(i) not in result:
                    result.append(delay_of(i))
        return "|".join(str(d) for d in result)

    lo, hi = peak(0, N - 1)
    full = hi if abs(c[hi]) >= abs(c[lo]) else lo
    full_answers = answers(full, [(0, N - 1)])
    if delay_max is None and delay_min is None:
        return (full_answers, 100.0 * abs(c[full]), full_answers, 100.0 * abs(c[full]))
    else:
        ranges = []
        if circular:
            Z = left - 1

            def add(a, b):
                f, t = Z + a, Z + b
                if f >= 0:
                    ranges.append((f, t))
                elif t < 0:
                    ranges.append((max(N + f, N // 2), N + t))
                else:
                    ranges.append((0, t))
                    ranges.append((max(N + f, N // 2), N - 1))

            add(0, L - 1 if delay_max is None else min(L - 1, delay_max))
            if Z > 0:
                add(min(-1, delay_min - 1) if delay_min is not None else -L - 1, -1)
        else:
            Z0 = N // 2 - 1
            if delay_max is None:
                ranges.append((0, N - 1))
            else:
                ranges.append((max(0, Z0 - delay_max), min(N - 1, Z0 + delay_max)))
        pick = None
        for a, b in ranges:
            lo, hi = peak(a, b)
            if pick is None:
                pick = hi if abs(c[hi]) >= abs(c[lo]) else lo
            else:
                if abs(c[hi]) >= abs(c[pick]):
                    pick = hi
                if abs(c[lo]) >= abs(c[pick]):
                    pick = lo
    return (answers(pick, ranges), 100.0 * abs(c[pick]), full_answers, 100.0 * abs(c[full]))


def fmt_bound(value):
    return "none" if value is None else str(value)


def main():
    out = []
    gains = (1.0, 0.5, 0.25)
    count = 0

    def case(mode, L, seed, shift, gain, noise, delay_max, delay_min):
        nonlocal count
        s = stream(seed, L)
        r = gain * np.roll(s, shift)
        if noise:
            r = r + 0.1 * stream(seed + 1, L)
        d, ratio, df, ratio_full = xcorr(s, r, mode, delay_max, delay_min)
        out.append("case %s %d %d %d %r %d %s %s %s %r %s %r" % (
            mode, L, seed, shift, gain, noise, fmt_bound(delay_max), fmt_bound(delay_min),
            d, float(ratio), df, float(ratio_full)))
        count += 1

    # The tracker as the measurement uses it: circular extension, no window.
    seed = 1000
    for L in (8, 48, 1000, 4800, 65536):
        h = L // 2 - 1
        shifts = sorted({-h, -(h // 2), -1, 0, 1, h // 3, h})
        bounds = ((None, None), (max(1, h // 2), -max(1, h // 4)))
        for shift in shifts:
            for delay_max, delay_min in bounds:
                for noise in (0, 1):
                    case("circular", L, seed, shift, gains[count % 3], noise, delay_max, delay_min)
                    seed += 2

    # Periods under four samples, searched as the task leaves them: no upper
    # bound, lower bound 0.
    for L in (1, 2, 3, 4, 5):
        for shift in range(L):
            case("circular", L, seed, shift, 1.0, 0, None, 0)
            seed += 2

    # Lower bounds far beyond a short period (100 ms at 48 kHz against one
    # of 8 and of 48 samples): the negative delays end at the result's middle.
    for L in (8, 48):
        for shift in (0, -3, 2):
            for delay_max in (None, L // 2 - 1):
                case("circular", L, seed, shift, 1.0, 1, delay_max, -4801)
                seed += 2

    # The other set-ups the class offers.
    for mode in ("linear", "windowed", "windowed_linear"):
        for L in (48, 1000):
            for shift in (-5, 0, 7):
                for delay_max, delay_min in ((None, None), (20, -3)):
                    case(mode, L, seed, shift, 1.0, 1, delay_max, delay_min)
                    seed += 2

    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "app", "Sources", "data", "xcorr_reference.txt")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
