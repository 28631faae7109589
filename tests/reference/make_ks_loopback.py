#!/usr/bin/python3
"""Reference capture of the pin stream processors' loopback through the
virtual card's device under test (a delay of 123 frames, a gain of -6 dB).

An independent model of what the capture processor must record when the
render processor plays the loopback tests' sequence, both pins entering RUN
on one clock frame:

- 8192 frames of the maximum-length sequence of degree 15: a 15-bit shift
  register starting all ones; each frame plays -0.5 when the register's
  lowest bit is 1 and +0.5 otherwise, then the register shifts up by one
  and takes bit 14 XOR bit 13 of its old value as its new lowest bit.
- 4096 frames of a ramp from -0.5 to +0.5 (both ends included).
- The codes are 16-bit PCM, full scale 32767, rounded half to even; the
  second channel carries the first one's code negated.
- The card reads a code as code / 32767, the device under test delays by
  123 frames (silence before) and scales by 10^(-6/20) in float64, and the
  card writes the result back as 16-bit PCM (x 32767, rounded half to even).

Writes tests/lib/MediaServer/KS/data/ks_loopback_delay123_gain-6.txt: a line
"frames <n>", then one line per captured frame with its two codes.
"""
import os

import numpy as np

MLS_FRAMES = 8192
RAMP_FRAMES = 4096
AMPLITUDE = 0.5
DELAY = 123
GAIN_DB = -6.0
TAIL = 64


def mls(count):
    register = (1 << 15) - 1
    out = np.empty(count)
    for i in range(count):
        out[i] = -AMPLITUDE if register & 1 else AMPLITUDE
        bit = ((register >> 14) ^ (register >> 13)) & 1
        register = ((register << 1) | bit) & ((1 << 15) - 1)
    return out


def main():
    mono = np.concatenate([mls(MLS_FRAMES), np.linspace(-AMPLITUDE, AMPLITUDE, RAMP_FRAMES)])
    left = np.rint(mono * 32767.0)
    rendered = np.stack([left, -left], axis=1)
    frames = DELAY + len(mono) + TAIL
    gain = 10.0 ** (GAIN_DB / 20.0)
    captured = np.zeros((frames, 2))
    captured[DELAY:DELAY + len(mono)] = np.rint(rendered / 32767.0 * gain * 32767.0)
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "lib", "MediaServer", "KS", "data", "ks_loopback_delay123_gain-6.txt")
    with open(out, "w") as f:
        f.write("frames %d\n" % frames)
        for a, b in captured.astype(np.int64):
            f.write("%d %d\n" % (a, b))


if __name__ == "__main__":
    main()
