#!/usr/bin/python3
"""Reference values for the value scales (lib/Math/kyxMath_Scale).

Writes tests/lib/Math/data/scales_reference.txt. Each scale is computed here
from its textbook formula with numpy (np.log10, np.power, np.degrees, ...),
not from the C++ program's own form (ln(x) / (ln(10)/20) and so on), so the
test compares two independent computations.

Inputs never sit exactly on a floor: whether 10**-9.6 and exp(-192 ln(10)/20)
round to the same double is not what the file is meant to settle; the
boundaries are tested in C++ next to the floor constants.

Run with Debian's python3 (python3-numpy):
    /usr/bin/python3 tests/reference/make_scales.py

File layout, one case per line, numbers as Python repr (round-trip exact):
    <scale key> <precision: r8 or r4> <input> <expected>
For r4 lines the input is a single-precision value and the expected result
is f(input) computed in double precision and rounded to single.
"""
import os

import numpy as np

TINY = np.finfo(np.float64).tiny  # smallest normal double


def floor_db20(x):
    return np.where(x < np.power(10.0, -9.6), -192.0, 20.0 * np.log10(np.maximum(x, TINY)))


def scales():
    """(key, function of a float64 array) for every scale the test builds."""
    yield "None", lambda x: x
    yield "Abs", np.abs
    yield "Sqr", lambda x: x * x
    yield "Sqrt", np.sqrt
    yield "Ln", lambda x: np.where(np.abs(x) <= 1e-12, np.log(TINY), np.log(np.where(np.abs(x) <= 1e-12, 1.0, x)))
    yield "Radians_To_Degrees", np.degrees
    yield "Degrees_To_Radians", np.radians
    yield "Radians_To_MilliSeconds", lambda x: x * (-500.0 * np.pi)
    yield "dB_to_dBV_By1kW", lambda x: x - 90.0
    yield "dB_by_Twenty", floor_db20
    yield "dB_by_Ten", lambda x: 10.0 * np.log10(x)
    yield "dB_by_Ten_Trim", lambda x: np.where(x < np.power(10.0, -19.2), -192.0,
                                                10.0 * np.log10(np.maximum(x, TINY)))
    yield "From_dB_by_Twenty", lambda x: np.power(10.0, x / 20.0)
    yield "dBSPL_by_94", lambda x: np.where(x < np.power(10.0, -94.0 / 20.0) / 2.0 ** 32, 0.0,
                                             20.0 * np.log10(np.maximum(x, TINY)) + 94.0)
    # dB against a reference: amplitudes re 20 uPa, untrimmed; powers re 1 pW,
    # trimmed at 1e-20 to -200.
    yield "dB_Amp_2e-5", lambda x: 20.0 * np.log10(x / 2e-5)
    yield "dB_Pow_1e-12_Trim", lambda x: np.where(x < 1e-20, -200.0, 10.0 * np.log10(np.maximum(x, TINY) / 1e-12))
    # Magnitude to dB SPL: sensitivity in dB, granularity in bits.
    for sens, bits in ((0.0, 16), (-40.5, 24), (12.0, 32)):
        full_scale = 2.0 ** (bits - 1) - 1.0
        gain = np.power(10.0, sens / 20.0) * full_scale

        def magnitude(x, gain=gain):
            return floor_db20(x * gain)

        yield f"Magnitude_to_dBSPL_{sens!r}_{bits}", magnitude


POSITIVE_KEYS = ("Sqrt", "dB_by_Ten", "dB_Amp_2e-5")


def inputs(key, rng):
    if key in ("Radians_To_Degrees", "Degrees_To_Radians", "Radians_To_MilliSeconds", "None", "Abs",
               "Sqr", "dB_to_dBV_By1kW"):
        return np.concatenate(([0.0, 1.0, -1.0, np.pi, -np.pi / 3], rng.uniform(-400.0, 400.0, 12)))
    if key == "From_dB_by_Twenty":
        return np.concatenate(([0.0, 20.0, -20.0, -192.0, 6.0], rng.uniform(-200.0, 140.0, 12)))
    if key == "Ln":
        return np.concatenate(([1.0, 0.0, 1e-13, -1e-12, 2e-12, np.e, 1e300], 10.0 ** rng.uniform(-11, 11, 10)))
    if key in POSITIVE_KEYS:
        return np.concatenate(([1.0, 10.0, 2e-5, 1e-30, 1e30], 10.0 ** rng.uniform(-25, 25, 12)))
    # Floors: inputs well below, around and above them, and zero and negatives.
    return np.concatenate(([0.0, -1.0, 1.0, 10.0, 100.0, 1e-12, 1e-9, 3e-10, 1e-15, 1e-14, 1e-19, 1e-21],
                           10.0 ** rng.uniform(-22, 6, 12)))


def main():
    rng = np.random.default_rng(3123)
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "lib", "Math", "data", "scales_reference.txt")
    lines = []
    for key, f in scales():
        xs = np.asarray(inputs(key, rng), dtype=np.float64)
        with np.errstate(divide="ignore", invalid="ignore"):
            ys = f(xs)
        for x, y in zip(xs, ys):
            lines.append(f"{key} r8 {float(x)!r} {float(y)!r}")
        # Single precision: the input is a float32, the result f(double(x))
        # rounded to float32.
        xs4 = xs[:6].astype(np.float32)
        with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
            ys4 = np.asarray(f(xs4.astype(np.float64)), dtype=np.float64).astype(np.float32)
        for x, y in zip(xs4, ys4):
            lines.append(f"{key} r4 {float(x)!r} {float(y)!r}")
    with open(out, "w") as fh:
        fh.write("\n".join(lines) + "\n")
    print(f"{len(lines)} cases written to {os.path.normpath(out)}")


if __name__ == "__main__":
    main()
