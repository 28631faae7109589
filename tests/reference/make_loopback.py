#!/usr/bin/python3
"""Reference capture of the lister's loopback through a delay and a gain.

An independent model of what `kyx-ksdump --loopback --dut delay=123,gain_db=-6
--rate 48000 --seconds 0.07` must record on the virtual card's manual clock,
where render and capture enter RUN on one frame:

- The render signal is the maximum-length sequence of degree 12 (the shortest
  that does not repeat within 3360 frames, degree 10 at least): a shift
  register of 12 bits starting all ones; the first 12 bits are 1, then each
  bit is the parity of the register under the feedback mask (bit 0 and the
  bits of the polynomial's taps between the degree and the final 0), shifted
  in at the top. Bit 0 plays +0.5, bit 1 plays -0.5.
- The samples reach the pin as integer PCM (V valid bits, full scale
  2^(V-1) - 1, round half to even) or float32; the card reads them back
  as code / (2^(V-1) - 1).
- The device under test delays by 123 frames (silence before) and scales by
  10^(-6/20) in float64; the card writes the result as the pin's format.

Writes tests/tools/data/loopback_delay123_gain-6.txt: per format a line
"format <name> frames <n>" and then the expected first-channel samples of the
capture, one per line (integer codes; float32 as the shortest decimal that
reads back to the same single).
"""
import os

import numpy as np

RATE = 48000
SECONDS = 0.07
DELAY = 123
GAIN_DB = -6.0
VOLUME = 0.5
# The polynomial of degree 12 in the generator's table.
TAPS_12 = [12, 11, 10, 9, 8, 7, 5, 4, 3, 1, 0]


def mls_bits(taps, count):
    degree = taps[0]
    feedback = 1
    for t in taps[1:-1]:
        feedback |= 1 << t
    length = (1 << degree) - 1
    register = length
    bits = []
    position = 0
    for _ in range(count):
        position += 1
        if position > length:
            position = 1
            register = length
        if position <= degree:
            bits.append(1)
            continue
        r = bin(register & feedback).count("1") & 1
        register = (register >> 1) | (r << (degree - 1))
        bits.append(r)
    return np.array(bits)


def main():
    frames = int(round(RATE * SECONDS))
    degree = 10
    while degree < 22 and (1 << degree) - 1 < frames:
        degree += 1
    assert degree == 12, degree
    x = np.where(mls_bits(TAPS_12, frames) == 0, VOLUME, -VOLUME)
    gain = 10.0 ** (GAIN_DB / 20.0)
    lines = []
    for name, bits in (("pcm16", 16), ("pcm24", 24), ("pcm32", 32), ("float32", None)):
        if bits is None:
            rendered = x.astype(np.float32).astype(np.float64)
        else:
            full = float(2 ** (bits - 1) - 1)
            rendered = np.rint(x * full) / full
        y = np.zeros(frames)
        y[DELAY:] = rendered[: frames - DELAY] * gain
        lines.append("format %s frames %d" % (name, frames))
        if bits is None:
            lines.extend(repr(float(v)) for v in y.astype(np.float32))
        else:
            lines.extend("%d" % v for v in np.rint(y * full).astype(np.int64))
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "tools", "data", "loopback_delay123_gain-6.txt")
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
