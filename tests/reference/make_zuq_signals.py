#!/usr/bin/python3
"""Authors the stored product test signals (lib/DSP/resources/ZUQ*.wav).

Every signal is one period of a periodic multisine, so that the generator
can loop it without a seam. All tones of a signal have equal amplitudes; the
signal is scaled so that its largest sample reaches -3 dBFS (0.7079 of the
16-bit full scale 32767) and rounded to 16 bits.

The 406 tones of the multitone BMH are the bins of a 65536-point FFT at
48000 Hz listed in BMH_BINS (bin width 0.732421875 Hz). One period of BMH at
48000 Hz holds 30720 samples (0.64 s, fundamental 1.5625 Hz), so each bin b
is played as the harmonic m = round(b * 15 / 32) of 1.5625 Hz, the nearest
frequency the period can hold (all m are distinct).

  ZUQ1        BMH: the 406 tones, Schroeder phases (crest factor 12 dB);
              PCM 16-bit stereo 48000 Hz, both channels equal, 30720 frames,
              16-byte 'fmt ' chunk, no 'fact' chunk.
  ZUQ1_44100  BMH at 44100 Hz: the same tones as harmonics 2m of
              44100 / 56449 Hz (0.78124 Hz, so 2m is within 0.02 % of the
              48 kHz frequency), the same amplitudes and phases as ZUQ1;
              tones at or above 22050 Hz, which 44100 Hz cannot carry, are
              left out. PCM 16-bit mono, 56449 frames, 18-byte 'fmt ' chunk
              (cbSize 0) and a 'fact' chunk of 56449.
  ZUQ2        B: the BMH tones below 300 Hz, each moved to the harmonic of
              48000 / 30760 Hz nearest to its frequency; 30760 frames.
  ZUQ3        MH: the BMH tones from 300 Hz up (harmonics m of 1.5625 Hz);
              30720 frames.
  ZUQ4        RB_low: every harmonic of 48000 / 2667 Hz from 20 to 200 Hz,
              random phases; 2667 frames.
  ZUQ5        RB_mid: every harmonic of 48000 / 1922 Hz from 200 to 2000 Hz,
              random phases; 1922 frames.
  ZUQ6        RB_high: every harmonic of 48000 / 638 Hz from 2000 to
              20000 Hz, random phases; 638 frames.
ZUQ2 to ZUQ6 are stored like ZUQ1 (PCM 16-bit stereo 48000 Hz, both channels
equal, 16-byte 'fmt ', no 'fact'); ZUQ2 and ZUQ3 take Schroeder phases over
their own tones. The random phases come from numpy's PCG64 generator with a
fixed seed per signal, so the script writes the same bytes on every run.

The files are written byte by byte with struct.pack (a WAV library might add
chunks of its own). Run from anywhere:  tests/reference/make_zuq_signals.py
"""
import os
import struct

import numpy as np

from zuq_tones import BMH_BINS


RATE = 48000
BMH_PERIOD = 30720          # 0.64 s at 48 kHz
BMH_FUNDAMENTAL = RATE / BMH_PERIOD  # 1.5625 Hz
FULL_SCALE = 32767
PEAK = 10.0 ** (-3.0 / 20.0)  # -3 dBFS


def schroeder_phases(harmonics):
    """Schroeder's low-crest phases in their group-delay form, which also
    suits tones that are not spaced evenly: the delay of the k-th of K tones
    is (k - 1/2) / K of the period, so the tones pass through the period one
    after the other like a sweep, and the phase is minus 2 pi times the
    integral of that delay over the harmonic number."""
    harmonics = np.asarray(harmonics, dtype=np.float64)
    count = len(harmonics)
    delay = (np.arange(1, count + 1) - 0.5) / count
    steps = np.diff(np.concatenate([[0.0], harmonics]))
    return -2.0 * np.pi * np.cumsum(steps * delay)


def multisine(period, harmonics, phases):
    """One period of sum cos(2 pi h n / period + phase), unit amplitudes."""
    spectrum = np.zeros(period // 2 + 1, dtype=np.complex128)
    harmonics = np.asarray(harmonics)
    assert len(np.unique(harmonics)) == len(harmonics), "harmonics must be distinct"
    assert harmonics.min() > 0 and 2 * harmonics.max() < period, "harmonics must lie below half the rate"
    spectrum[harmonics] = np.exp(1j * np.asarray(phases)) * (period / 2.0)
    return np.fft.irfft(spectrum, n=period)


def quantise(signal, scale):
    codes = np.rint(signal * scale)
    assert codes.max() <= FULL_SCALE and codes.min() >= -FULL_SCALE
    return codes.astype('<i2')


def peak_scale(signal):
    return PEAK * FULL_SCALE / np.max(np.abs(signal))


def chunk(tag, payload):
    data = tag + struct.pack('<I', len(payload)) + payload
    if len(payload) % 2:
        data += b'\0'
    return data


def wav_bytes(codes, channels, rate, extended_fmt, fact):
    frames = len(codes)
    block_align = 2 * channels
    fmt = struct.pack('<HHIIHH', 1, channels, rate, rate * block_align, block_align, 16)
    if extended_fmt:
        fmt += struct.pack('<H', 0)
    body = b'WAVE' + chunk(b'fmt ', fmt)
    if fact:
        body += chunk(b'fact', struct.pack('<I', frames))
    interleaved = np.repeat(codes, channels) if channels > 1 else codes
    body += chunk(b'data', interleaved.astype('<i2').tobytes())
    return chunk(b'RIFF', body)


def write(folder, name, data):
    with open(os.path.join(folder, name + '.wav'), 'wb') as f:
        f.write(data)


def stereo48(codes):
    return wav_bytes(codes, 2, RATE, False, False)


def random_band(seed, period, f_low, f_high):
    fundamental = RATE / period
    first = int(np.ceil(f_low / fundamental))
    last = int(np.floor(f_high / fundamental))
    harmonics = np.arange(first, last + 1)
    phases = np.random.Generator(np.random.PCG64(seed)).uniform(-np.pi, np.pi, len(harmonics))
    signal = multisine(period, harmonics, phases)
    return quantise(signal, peak_scale(signal))


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'lib', 'DSP', 'resources')
    os.makedirs(folder, exist_ok=True)

    bins = np.array(BMH_BINS)
    assert len(bins) == 406
    # b * 15 / 32 never ends in exactly one half here, but floor(x + 0.5)
    # states the rounding all the same.
    m = np.floor(bins * 15 / 32 + 0.5).astype(np.int64)
    assert len(np.unique(m)) == len(m), "BMH harmonics must be distinct"
    phases = schroeder_phases(m)

    bmh = multisine(BMH_PERIOD, m, phases)
    scale = peak_scale(bmh)
    write(folder, 'ZUQ1', stereo48(quantise(bmh, scale)))

    period_44100 = 56449
    keep = 2 * (2 * m) < period_44100
    bmh_44100 = multisine(period_44100, 2 * m[keep], phases[keep])
    write(folder, 'ZUQ1_44100', wav_bytes(quantise(bmh_44100, scale), 1, 44100, True, True))

    frequencies = m * BMH_FUNDAMENTAL
    period_b = 30760
    low = frequencies < 300
    harmonics_b = np.floor(frequencies[low] * period_b / RATE + 0.5).astype(np.int64)
    b = multisine(period_b, harmonics_b, schroeder_phases(harmonics_b))
    write(folder, 'ZUQ2', stereo48(quantise(b, peak_scale(b))))

    harmonics_mh = m[~low]
    mh = multisine(BMH_PERIOD, harmonics_mh, schroeder_phases(harmonics_mh))
    write(folder, 'ZUQ3', stereo48(quantise(mh, peak_scale(mh))))

    write(folder, 'ZUQ4', stereo48(random_band(4, 2667, 20, 200)))
    write(folder, 'ZUQ5', stereo48(random_band(5, 1922, 200, 2000)))
    write(folder, 'ZUQ6', stereo48(random_band(6, 638, 2000, 20000)))


if __name__ == '__main__':
    main()
