#!/usr/bin/python3
"""Reference details text of the output-volume selection after a walk on a
modelled input, computed from the selection rules with Python's floats and
formatted with the program's fixed-point rule (make_format.fmt_f: the exact
binary value rounded half away from zero to 15 significant digits, then to
the decimals).

The model: the input records the generator's sine with a gain of +20 dB and
clips at full scale (1.0). Below full scale the recorded peak is the
amplitude a and the RMS is 0.99 a / sqrt(2) (the peak lies 1 % above a clean
sine's); clipped, the peak is 1.0 and the RMS 0.8. The DC is 0.0001, and the
RMS at the start of each acquisition equals its end (a steady level).
Thresholds 0.0005 and 0.95 of full scale (multiplier 1), start volume 1.0,
nine acquisitions per step of which the first two only settle.

The walk: 0 dB and -12 dB clip (-12 dB each), -24 dB has 3.55 dB of
headroom (up 19 fine steps: 3.5625 dB), -20.4375 dB lands just above the
limit (down one fine step), -20.625 dB has 0.18 dB of headroom, which ends
the selection at its first evaluated measurement.

Writes tests/app/Sources/data/kyxMediaServerTask_InputCalibration_OutputVolumeSelect_Details.txt
(lines joined by CR LF, no line end after the last).

    /usr/bin/python3 tests/reference/make_output_volume_select_details.py
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_format import fmt_f  # noqa: E402

GAIN = 10.0
LOW, HIGH = 0.0005, 0.95
VOLUME_INITIAL = 1.0
STEP_MAX = 12.0
STEP_MIN = STEP_MAX * 0.25 ** 3
VOLUME_MIN_DB = math.floor(20 * math.log10(0.0001) / STEP_MIN) * STEP_MIN
ACQUISITIONS = 9
IGNORE = 2
SQRT2 = math.sqrt(2.0)


def measure(volume):
    """(rms, dc, peak) the model records at a generator volume."""
    a = GAIN * volume
    if a < 1:
        return (a / SQRT2 * 0.99, 0.0001, a)
    return (0.8, 0.0001, 1.0)


def db(ratio):
    return 20 * math.log10(ratio)


def entry_new(volume):
    return dict(volume=volume, log=[], rmsdev=0.0, peak=0.0, by_rms=0.0, by_signal=0.0, err=0.0,
                ovr_pk=0.0, ovr_cf=0.0, headroom=0.0, waits=0)


def main():
    entries = []
    selected = 0.0
    measured = (0.0, 0.0, 0.0)
    step_current = STEP_MAX
    done = False
    volume = VOLUME_INITIAL
    while not done:
        i = len(entries)
        if i > 0:
            prev = entries[-1]
            if prev["ovr_pk"] < 0:
                if round(step_current / STEP_MIN) < 2:
                    n = math.floor(prev["headroom"] / STEP_MIN)
                else:
                    n = math.ceil(prev["headroom"] / STEP_MIN)
                volume = min(prev["volume"] * 10 ** (n * STEP_MIN / 20), VOLUME_INITIAL * 10 ** (-STEP_MIN / 20))
                step_current = STEP_MIN
            else:
                n = math.ceil(-prev["headroom"] / STEP_MIN)
                volume = prev["volume"] * 10 ** (-max(step_current, n * STEP_MIN) / 20)
        e = entry_new(volume)
        entries.append(e)
        hold = 0.0
        for _ in range(ACQUISITIONS):
            e["log"].append(measure(volume))
            if len(e["log"]) <= IGNORE:
                continue
            rms, dc, pk = e["log"][-1]
            measured = (rms, dc, pk)
            hold = max(hold, pk)
            e["rmsdev"] = abs(rms - rms) - rms * LOW
            p = rms * SQRT2
            e["by_signal"] = max(e["by_signal"], pk)
            e["by_rms"] = max(e["by_rms"], p)
            e["peak"] = max(e["peak"], p, pk)
            if e["peak"] > 0:
                e["err"] = max(e["err"], abs(pk - p) * 100 / e["peak"])
            e["ovr_pk"] = e["peak"] - HIGH
            e["ovr_cf"] = (pk / rms if rms > 0 else 0) - SQRT2
            e["headroom"] = -db(max(e["peak"], 0.1 * LOW) / HIGH)
            is_done = len(e["log"]) == ACQUISITIONS
            ok = e["err"] <= 10 and e["ovr_pk"] <= 0
            if (ok or is_done) and e["ovr_pk"] <= 0 and e["headroom"] >= 0:
                selected = max(selected, volume)
            if ok and (i == 0 or math.floor(e["headroom"] / STEP_MIN) < 2):
                selected = volume
                done = True
                break

    rms, dc, pk = measured
    if 10 ** ((VOLUME_MIN_DB - STEP_MIN) / 20) < selected and rms > 0:
        lines = ["%s (%s dB), %s | %s | %s | %s" % (fmt_f(selected, 3), fmt_f(db(selected / VOLUME_INITIAL), 3),
                                                     fmt_f(pk, 3), fmt_f(rms, 3), fmt_f(dc, 3), fmt_f(pk / rms, 3))]
    else:
        lines = ["%s (-.-- dB), %s | %s | %s | -.--" % (fmt_f(selected, 3), fmt_f(pk, 3), fmt_f(rms, 3),
                                                          fmt_f(dc, 3))]
    lines.append("  ## (#r/#s); V ( dB), DC, rms (dev) | pkAbs [err%](dev, OvrPK) | CF (dev)")
    for i in range(len(entries) - 1, -1, -1):
        e = entries[i]
        m_rms, m_dc, m_pk = e["log"][-1]
        text = "  #%d (%d/%d); %s (%s dB), %s, %s (%s) | %s [%s%%] (%s dB, %s) | " % (
            i, 0, e["waits"], fmt_f(e["volume"], 5), fmt_f(db(e["volume"] / VOLUME_INITIAL), 3), fmt_f(m_dc, 6),
            fmt_f(m_rms, 5), fmt_f(e["rmsdev"], 5), fmt_f(e["peak"], 5), fmt_f(e["err"], 3),
            fmt_f(e["headroom"], 3), fmt_f(e["ovr_pk"], 6))
        text += "%s (%s)" % (fmt_f(m_pk / m_rms, 3), fmt_f(e["ovr_cf"], 6)) if m_rms > 0 else "-.--- (-.------)"
        lines.append(text)

    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "app", "Sources", "data",
                       "kyxMediaServerTask_InputCalibration_OutputVolumeSelect_Details.txt")
    with open(out, "w", newline="") as f:
        f.write("\r\n".join(lines))


if __name__ == "__main__":
    main()
