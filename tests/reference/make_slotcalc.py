#!/usr/bin/python3
"""Reference data for the spectrum nodes of the slot calculations
(lib/MediaServer/kyxSlotCalc_Transforms) and the stored multitone period the
MediaServer tests serve to the multitone description.

Writes, into tests/lib/MediaServer/data/:
  slotcalc_bmh48k.txt      the stored 48 kHz BMH period as the program keeps
                           it (lib/DSP/resources/ZUQ1.wav, first channel), as
                           16-bit integers; a sample is the integer / 32767,
                           as the program's loader scales it.
  slotcalc_reference.txt   the cases below, computed with numpy.fft and
                           scipy.signal (independent of the program's FFT).

Run with Debian's python3 (python3-numpy, python3-scipy):
    /usr/bin/python3 tests/reference/make_slotcalc.py

Layout of slotcalc_reference.txt: blocks of
    case <name>
    <key> <values ...>        (numbers as Python repr, round-trip exact;
                               complex vectors as re im pairs)
    end
Keys per case:
  fft_*        p: n removeDC fftSizeMin shift (plain) or
               n window padding removeDC fftSizeMin (windowed; window 0 none,
               else the length of a symmetric Blackman window alpha 0.16);
               x: signal; X: expected spectrum
  ifft_*       p: kind (0 real, 1 zero-phase, 2 complex) window shift;
               S: spectrum (complex, or real for zero-phase); y: expected
  hilbert_*    p: window shift; x: signal; y: |analytic signal| rolled by
               shift, cut to window (scipy.signal.hilbert)
  elements     z: complex input; sqr, mag, phase, phase_deg, unwrap,
               unwrap_deg, mag_db: the spectrum composite's outputs
  unwrap       x: wrapped phase without +-pi ties; y: numpy.unwrap
  interp       fr: reference axis; z: reference spectrum; ft: target axis;
               y: level/angle interpolation (the angle step taken the
               shorter way round, as the program's interpolation kernel does)
  polar        fr, z, ft as interp; y: |z| and unwrap(angle z) each
               interpolated linearly (numpy.interp), back to rectangular
  impedance    p: Rcal Rsense; x: measured; r: reference; y: impedance
  zuq          p: delay gain; y: one complex value per tone
"""
import os

import numpy as np
import scipy.signal

from zuq_tones import BMH_BINS

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
DATA = os.path.join(ROOT, "tests", "lib", "MediaServer", "data")

TWO_PI = 6.283185307179586
SAMPLE_SCALE = 1.0 / 32767.0


def fmt(values):
    return " ".join(repr(float(v)) for v in values)


def fmtc(values):
    return " ".join("%r %r" % (float(c.real), float(c.imag)) for c in values)


def fft_size(basis, size_min):
    p = 0
    if basis >= 0:
        p = 2
        while basis > p:
            p *= 2
    return size_min if size_min > p else p


def complex_arg(z):
    re = np.where(np.abs(z.real) <= 1e-15, 0.0, z.real)
    im = np.where(np.abs(z.imag) <= 1e-15, 0.0, z.imag)
    return np.arctan2(im, re)


def blackman(n):
    return np.blackman(n)


def stored_bmh():
    with open(os.path.join(ROOT, "lib", "DSP", "resources", "ZUQ1.wav"), "rb") as f:
        image = f.read()
    assert image[:4] == b"RIFF" and image[8:16] == b"WAVEfmt "
    assert image[36:40] == b"data"
    size = int.from_bytes(image[40:44], "little")
    frames = np.frombuffer(image[44:44 + size], dtype="<i2").reshape(-1, 2)
    return frames[:, 0].astype(np.int64)


class Writer:
    def __init__(self):
        self.lines = []

    def case(self, name, **items):
        self.lines.append("case " + name)
        for key, text in items.items():
            self.lines.append(key + " " + text)
        self.lines.append("end")


def plain_fft_case(w, name, x, remove_dc, size_min, shift):
    n = len(x)
    N = fft_size(n, size_min)
    y = np.zeros(N)
    y[:n] = x
    if remove_dc:
        y -= x.sum() / N  # the zero padding included: the block sums to 0
    # A shift s places input sample i at (i + s) mod N.
    y = np.roll(y, shift)
    w.case(name, p="%d %d %d %d" % (n, remove_dc, size_min, shift), x=fmt(x), X=fmtc(np.fft.rfft(y)))


def windowed_fft_case(w, name, x, window, padding, remove_dc, size_min):
    n = len(x)
    W = window
    inputs = min(n, W) if W > 0 else n
    N = fft_size(W if W > 0 else inputs, size_min)
    if W > 0 and padding > 0:
        b = n - padding
        ext = np.array([x[t] if t < n else x[b + (t - b) % padding] for t in range(W)])
        m = ext.sum() / N if remove_dc else 0.0
        y = np.zeros(N)
        y[:W] = (ext - m) * blackman(W)
    elif W > 0:
        m = x[:inputs].sum() / N if remove_dc else 0.0
        y = np.zeros(N)
        y[:inputs] = (x[:inputs] - m) * blackman(W)[:inputs]
        if remove_dc:
            y[inputs:W] = -m * blackman(W)[inputs:W]
    else:
        raise ValueError("windowed case without window")
    w.case(name, p="%d %d %d %d %d" % (n, W, padding, remove_dc, size_min), x=fmt(x),
           X=fmtc(np.fft.rfft(y)))


def inverse_case(w, name, kind, spectrum, window, shift):
    L = len(spectrum)
    full = L > 0 and (L & (L - 1)) == 0
    N = L if full else 2 * (L - 1)
    if kind == 0:
        y = np.fft.ifft(spectrum).real if full else np.fft.irfft(spectrum, N)
    elif kind == 1:
        y = np.fft.irfft(spectrum.astype(np.complex128), N)
    else:
        y = np.fft.ifft(spectrum) if full else np.fft.ifft(np.concatenate(
            [spectrum, np.conj(spectrum[-2:0:-1])]))
    n = window if window > 0 else N
    out = np.roll(y, shift)[:n]
    if kind == 1:
        S = fmt(spectrum.real)
    else:
        S = fmtc(spectrum)
    w.case(name, p="%d %d %d" % (kind, window, shift), S=S, y=fmtc(out) if kind == 2 else fmt(out))


def interp_complex(fr, z, ft):
    out = []
    for f in ft:
        if f <= fr[0]:
            out.append(z[0])
        elif f >= fr[-1]:
            out.append(z[-1])
        else:
            j = int(np.searchsorted(fr, f, side="right"))
            z0, z1 = z[j - 1], z[j]
            l0, l1 = 20 * np.log10(abs(z0)), 20 * np.log10(abs(z1))
            p0, p1 = complex_arg(np.array([z0]))[0], complex_arg(np.array([z1]))[0]
            d = p1 - p0
            if d > np.pi:
                d -= 2 * np.pi
            elif d <= -np.pi:
                d += 2 * np.pi
            t = (f - fr[j - 1]) / (fr[j] - fr[j - 1])
            level = l0 + t * (l1 - l0)
            out.append(10 ** (level / 20) * np.exp(1j * (p0 + t * d)))
    return np.array(out)


def zuq_case(w, stored):
    x = stored * SAMPLE_SCALE
    P = len(x)
    assert P == 30720
    delay = 37
    gain = 10 ** (-6.0 / 20.0)
    xd = gain * np.roll(x, delay)
    N = 65536
    W = N
    ext = np.resize(xd, W)  # the period repeated up to the window length
    m = ext.sum() / N
    X = np.fft.rfft((ext - m) * blackman(W))
    A = np.sqrt(X.real ** 2 + X.imag ** 2)
    U = np.unwrap(complex_arg(X))
    top = len(A) - 1
    tones = []
    for c in BMH_BINS:
        low = int(np.round(c * (1 - 0.005)))
        high = min(int(np.round(c * (1 + 0.005))), top)
        h = c if low >= high else low + int(np.argmax(A[low:high + 1]))
        lo, hi = max(h - 2, 0), min(h + 2, top)
        magnitude = np.sqrt(np.sum(A[lo:hi + 1] ** 2))
        phase = U[lo + int(np.argmax(A[lo:hi + 1]))]
        tones.append(magnitude * np.exp(1j * phase))
    w.case("zuq", p="%d %r" % (delay, gain), y=fmtc(np.array(tones)))


def main():
    rng = np.random.RandomState(20261215)
    w = Writer()

    # Forward FFTs: the size rule, DC removal, shift, windows and padding.
    x960 = rng.uniform(-1, 1, 960)
    plain_fft_case(w, "fft_960", x960, 0, 0, 0)
    plain_fft_case(w, "fft_100_min512", x960[:100], 0, 512, 0)
    plain_fft_case(w, "fft_1", np.array([0.625]), 0, 0, 0)
    x300 = rng.uniform(-1, 1, 300) + 0.3
    plain_fft_case(w, "fft_dc_shift", x300, 1, 0, 100)
    plain_fft_case(w, "fft_shift_negative", x300, 0, 1024, -37)
    windowed_fft_case(w, "fft_window_short", rng.uniform(-1, 1, 250), 1024, 0, 0, 0)
    windowed_fft_case(w, "fft_window_long_dc", rng.uniform(-1, 1, 1100) + 0.2, 1024, 0, 1, 0)
    windowed_fft_case(w, "fft_window_short_dc", rng.uniform(-1, 1, 250) - 0.4, 1024, 0, 1, 0)
    period = rng.uniform(-1, 1, 120)
    xp = np.concatenate([rng.uniform(-1, 1, 40), np.tile(period, 2)]) + 0.1
    windowed_fft_case(w, "fft_window_padding", xp, 1024, 120, 1, 0)

    # Inverse FFTs of half and full spectra.
    half = np.fft.rfft(rng.uniform(-1, 1, 256))
    inverse_case(w, "ifft_half", 0, half, 0, 0)
    inverse_case(w, "ifft_half_shift", 0, half, 200, 100)
    inverse_case(w, "ifft_half_shift_negative", 0, half, 128, -50)
    full = rng.uniform(-1, 1, 256) + 1j * rng.uniform(-1, 1, 256)
    inverse_case(w, "ifft_full", 0, full, 0, 0)
    inverse_case(w, "ifft_zerophase", 1, np.abs(half) ** 2 + 0j, 256, 30)
    inverse_case(w, "ifftc_full", 2, full, 240, 64)
    inverse_case(w, "ifftc_half", 2, half, 256, -16)

    # Envelope: half spectrum -> analytic spectrum -> complex inverse -> magnitude.
    t = np.arange(512)
    xh = np.sin(TWO_PI * 37.3 * t / 512) * np.exp(-((t - 200.0) / 75.0) ** 2) + 0.05 * rng.uniform(-1, 1, 512)
    env = np.abs(scipy.signal.hilbert(xh))
    w.case("hilbert", p="512 0", x=fmt(xh), y=fmt(env))
    w.case("hilbert_shift", p="400 64", x=fmt(xh), y=fmt(np.roll(env, 64)[:400]))

    # Element transforms and the spectrum composite.
    z = (rng.uniform(-2, 2, 200) + 1j * rng.uniform(-2, 2, 200)) * 10 ** rng.uniform(-12, 1, 200)
    z[:6] = [0, -1, -1j, 1e-16 + 1e-16j, 1e-10, 3e-10]
    sqr = z.real ** 2 + z.imag ** 2
    mag = np.sqrt(sqr)
    phase = complex_arg(z)
    with np.errstate(divide="ignore"):
        mag_db = np.where(mag >= 10 ** (-9.6), np.log(mag) / (np.log(10) / 20), -192.0)
    unwrap = np.unwrap(phase)
    w.case("elements", z=fmtc(z), sqr=fmt(sqr), mag=fmt(mag), phase=fmt(phase),
           phase_deg=fmt(phase * 57.29577951308232), unwrap=fmt(unwrap),
           unwrap_deg=fmt(unwrap * 57.29577951308232), mag_db=fmt(mag_db))

    # Unwrapping: a wrapped phase ramp with steps well away from +-pi.
    steps = rng.uniform(-2.5, 2.5, 300)
    ramp = np.cumsum(steps)
    wrapped = np.angle(np.exp(1j * ramp))
    w.case("unwrap", x=fmt(wrapped), y=fmt(np.unwrap(wrapped)))

    # Interpolations onto another axis (below, between, at and above the points).
    fr = np.sort(rng.uniform(10, 1000, 40))
    fr[0], fr[-1] = 10.0, 1000.0
    zr = (0.5 + rng.uniform(0, 2, 40)) * np.exp(1j * (-fr / 70.0 + rng.uniform(-0.3, 0.3, 40)))
    ft = np.sort(np.concatenate([rng.uniform(1, 1100, 120), fr[5:8], [1.0, 10.0, 1000.0, 1200.0]]))
    w.case("interp", fr=fmt(fr), z=fmtc(zr), ft=fmt(ft), y=fmtc(interp_complex(fr, zr, ft)))
    ref_mag = np.abs(zr)
    ref_phase = np.unwrap(complex_arg(zr))
    polar = np.interp(ft, fr, ref_mag) * np.exp(1j * np.interp(ft, fr, ref_phase))
    w.case("polar", fr=fmt(fr), z=fmtc(zr), ft=fmt(ft), y=fmtc(polar))

    # Impedance from a measured and a reference spectrum.
    xm = rng.uniform(-1, 1, 129) + 1j * rng.uniform(-1, 1, 129)
    rr = rng.uniform(-1, 1, 129) + 1j * rng.uniform(-1, 1, 129)
    rc, rs = 10.0, 0.47
    zimp = rs * rc * xm / ((rc + rs) * rr - rc * xm)
    w.case("impedance", p="%r %r" % (rc, rs), x=fmtc(xm), r=fmtc(rr), y=fmtc(zimp))

    # The multitone node on the stored period, delayed and attenuated.
    stored = stored_bmh()
    zuq_case(w, stored)

    os.makedirs(DATA, exist_ok=True)
    with open(os.path.join(DATA, "slotcalc_reference.txt"), "w") as f:
        f.write("\n".join(w.lines) + "\n")
    with open(os.path.join(DATA, "slotcalc_bmh48k.txt"), "w") as f:
        f.write("# the stored 48 kHz BMH period, first channel, 16-bit integers (sample = value / 32767)\n")
        f.write(" ".join(str(int(v)) for v in stored) + "\n")


if __name__ == "__main__":
    main()
