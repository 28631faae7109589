#!/usr/bin/python3
"""Reference per-channel spectrum corrections of the engine module: the
factor 1 / (stimulus * calibration * microphone) that turns a measured
spectrum into the response of the device under test.

The stimulus is numpy.fft.rfft of a short deterministic signal; the
electronics calibration and the microphone response are curves of
frequency, level in dB and phase in degrees on grids of their own. They are
read at the stimulus's frequencies the way the program reads a complex
function between its points: level (dB) and phase each linear in frequency,
the phase along the shorter way round (a step above pi goes the other way),
held at the end values outside the curve.

Writes tests/app/Sources/data/engine_corrections_reference.txt.

Run with Debian's python3 (python3-numpy):
    /usr/bin/python3 tests/reference/make_engine_corrections.py

File layout, numbers as Python repr (round-trip exact):
    stimulus_f <bins>            numpy.fft.rfftfreq(N, 1 / rate)
    stimulus <bins pairs re im>  numpy.fft.rfft(x, N)
    calibration_f|_db|_deg ...   the electronics calibration's curve
    microphone_f|_db|_deg ...    the microphone's curve
    case <microphone 0|1> <calibration 0|1>
    C <bins pairs re im>         the correction with the parts asked for
"""
import os

import numpy as np

RATE = 48000
N = 16

CALIBRATION = (
    # Hz, dB, degrees; the step from 170 to -170 degrees goes through 180.
    (1000.0, -0.5, 10.0),
    (5000.0, -1.25, 170.0),
    (11000.0, 0.75, -170.0),
    (17000.0, -3.0, -95.0),
    (20000.0, -6.5, -40.0),
)
MICROPHONE = (
    (20.0, -2.0, 0.0),
    (2000.0, 0.0, -30.0),
    (8000.0, 1.5, 100.0),
    (15000.0, 4.0, -175.0),
    (22000.0, -8.0, 160.0),
)


def fmt(values):
    return " ".join(repr(float(v)) for v in values)


def fmt_complex(values):
    return " ".join("%r %r" % (float(c.real), float(c.imag)) for c in values)


def read_at(curve, frequencies):
    f = np.array([p[0] for p in curve])
    level = np.array([p[1] for p in curve])
    phase = np.radians([p[2] for p in curve])
    # The program stores the curve as complex values and reads their phase
    # back in (-pi, pi].
    phase = np.angle(np.exp(1j * phase))
    out = []
    for x in frequencies:
        if x <= f[0]:
            out.append(10 ** (level[0] / 20) * np.exp(1j * phase[0]))
            continue
        if x >= f[-1]:
            out.append(10 ** (level[-1] / 20) * np.exp(1j * phase[-1]))
            continue
        j = int(np.searchsorted(f, x, side="right"))
        t = (x - f[j - 1]) / (f[j] - f[j - 1])
        step = phase[j] - phase[j - 1]
        if step > np.pi:
            step -= 2 * np.pi
        elif step <= -np.pi:
            step += 2 * np.pi
        lv = level[j - 1] + t * (level[j] - level[j - 1])
        ph = phase[j - 1] + t * step
        out.append(10 ** (lv / 20) * np.exp(1j * ph))
    return np.array(out)


def main():
    n = np.arange(12)
    x = np.exp(-n / 4.0) * np.cos(0.7 * n) + 0.25
    S = np.fft.rfft(x, N)
    F = np.fft.rfftfreq(N, 1.0 / RATE)
    K = read_at(CALIBRATION, F)
    M = read_at(MICROPHONE, F)

    out = ["stimulus_f " + fmt(F), "stimulus " + fmt_complex(S)]
    for name, curve in (("calibration", CALIBRATION), ("microphone", MICROPHONE)):
        out.append(name + "_f " + fmt(p[0] for p in curve))
        out.append(name + "_db " + fmt(p[1] for p in curve))
        out.append(name + "_deg " + fmt(p[2] for p in curve))
    for microphone in (0, 1):
        for calibration in (0, 1):
            C = 1.0 / S
            if calibration:
                C = C / K
            if microphone:
                C = C / M
            out.append("case %d %d" % (microphone, calibration))
            out.append("C " + fmt_complex(C))

    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "app", "Sources", "data", "engine_corrections_reference.txt")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
