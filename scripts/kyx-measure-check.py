#!/usr/bin/env python3
"""Checks the JSON lines of one kyx-measure run in CI (scripts/test.sh).

    kyx-measure ... | python3 scripts/kyx-measure-check.py virtual|real|pulse|calibration|calibration-inverted

virtual: the run "--dut delay=123,gain_db=-6 --task delay --method rms
--task level --freq 1000 --volume 0.5" at 48 kHz on the virtual card on its
virtual clock. The electrical delay is the device's 123 frames within one
sample; the level's RMS is 0.5 * 10^(-6/20) / sqrt(2) within 0.01 dB; both
tasks are done without a report, and the kept-alive session has opened each
pin once (two pins after either task).

real: the same run with "--clock real", held to the same values: the card's
thread moves frames on wake-ups about a millisecond apart, but the pins'
positions, which the task's timing is fitted to, follow the sample clock.

pulse: the run "--card alsa:pulse --task level --freq 1000 --volume 0.5
--task delay --method rms --missed-max 5" through the sound server's null
sink. The level comes back at unity (0.5 / sqrt(2)) within 0.1 dB and OK;
the delay is found (done) and lies after the acquisition's 3 ms pretrigger:
the server's positions are estimates, so the burst may come a little
before the expected point; nothing is reported.

calibration: the run "--controls preamp-volume --task calibration" (any
mode) at 48 kHz on the virtual card on its virtual clock, through the
calibration's device (123 frames, -6 dB, flat). The task's status is scOK, the
run done without an engine report; every stage is done; each signal delay
(bursts, MLS, multitone, sweep) and the default electrical delay are the
device's 123 frames within one sample; stage 0 finds both input controls
raising the level (preamp first, then volume); there is a nominal input
calibration and at least one more, and each one's measured level is what the
chain gives for its reference level within 0.05 dB: the output's volume for
that level at the rig's line level (1 V rms at 10^(-2/20)), as a sine's RMS,
through -6 dB, the preamp and the volume in its direction; both spectra are
there.

calibration-inverted: the same with "--controls preamp-volume-inverted": the
volume lowers the level (direction -1 in stage 0 and in the calibrations).

Every line must be a JSON object; the lines with a "status" are the tasks'
last lines, in task order. A mismatch prints what differs and exits 1.
"""
import json
import math
import sys

RATE = 48000
# The calibration runs: the device's delay and gain, the rig's line level and
# the output's nominal volume.
CALIBRATION_DELAY_FRAMES = 123
CALIBRATION_GAIN_DB = -6.0
LINE_NOMINAL_VRMS = 1.0
VOLUME_NOMINAL = 10 ** (-2 / 20)
CALIBRATION_LEVEL_DB = 0.05
CALIBRATION_DELAY_SIGNALS = ("gsRectangleBurst", "gsSquareWaveMLS", "gsZUQ", "gsSineSweep")
# The delay task's acquisition opens this long before the expected response.
PRETRIGGER_MS = 3.0


def fail(message, line=None):
    sys.stderr.write("kyx-measure-check: %s\n" % message)
    if line is not None:
        sys.stderr.write("  %s\n" % json.dumps(line))
    sys.exit(1)


def db(value, reference):
    if not value or value <= 0:
        return float("inf")
    return 20 * math.log10(value / reference)


def no_report(task, name):
    if task.get("status") != "done":
        fail("%s: status %r, not \"done\"" % (name, task.get("status")), task)
    if task.get("report") != "":
        fail("%s: the engine reported %r" % (name, task.get("report")), task)


def check_virtual(tasks):
    if len(tasks) != 2:
        fail("expected 2 tasks (delay, level), got %d" % len(tasks))
    delay, level = tasks
    no_report(delay, "delay")
    no_report(level, "level")
    if not delay.get("detected") or abs(delay["delay_ms"] * RATE / 1000 - 123) > 1:
        fail("delay: %r ms is not 123 frames at 48 kHz within one" % delay.get("delay_ms"), delay)
    expected = 0.5 * 10 ** (-6 / 20) / math.sqrt(2)
    if not level.get("level_ok") or abs(db(level.get("rms"), expected)) > 0.01:
        fail("level: RMS %r is not %.9f within 0.01 dB" % (level.get("rms"), expected), level)
    for name, task in (("delay", delay), ("level", level)):
        if task.get("pins_opened") != 2:
            fail("%s: %r pins opened, not 2 (each pin once)" % (name, task.get("pins_opened")), task)


def check_pulse(tasks):
    if len(tasks) != 2:
        fail("expected 2 tasks (level, delay), got %d" % len(tasks))
    level, delay = tasks
    no_report(level, "level")
    no_report(delay, "delay")
    expected = 0.5 / math.sqrt(2)
    if not level.get("level_ok") or abs(db(level.get("rms"), expected)) > 0.1:
        fail("level: RMS %r is not %.9f within 0.1 dB" % (level.get("rms"), expected), level)
    if not delay.get("detected") or delay.get("delay_ms") is None or delay["delay_ms"] <= -PRETRIGGER_MS:
        fail("delay: no RMS-burst delay found after the %g ms pretrigger" % PRETRIGGER_MS, delay)


def calibration_expected_level(entry, direction):
    volume = VOLUME_NOMINAL * entry["reference_level_vrms"] / LINE_NOMINAL_VRMS
    gain_db = CALIBRATION_GAIN_DB + entry["preamp_db"] + direction * entry["volume_db"]
    return volume / math.sqrt(2) * 10 ** (gain_db / 20)


def check_calibration(tasks, direction):
    if len(tasks) != 1:
        fail("expected 1 task (calibration), got %d" % len(tasks))
    task = tasks[0]
    if task.get("status") != "scOK":
        fail("calibration: status %r, not \"scOK\"" % task.get("status"), task)
    if task.get("run") != "done":
        fail("calibration: run %r, not \"done\"" % task.get("run"), task)
    if task.get("engine_report") != "":
        fail("calibration: the engine reported %r" % task.get("engine_report"), task)
    statements = task.get("statements") or []
    if len(statements) != 8 or any(state != "mstssDone" for state in statements):
        fail("calibration: not every stage is done: %r" % statements, task)
    delays = {}
    for entry in task.get("signal_delays") or []:
        delays.setdefault(entry.get("signal"), entry.get("ms"))
    for signal in CALIBRATION_DELAY_SIGNALS:
        value = delays.get(signal)
        if value is None or abs(value * RATE / 1000 - CALIBRATION_DELAY_FRAMES) > 1:
            fail("calibration: the %s delay %r ms is not %d frames within one" % (signal, value,
                                                                                 CALIBRATION_DELAY_FRAMES), task)
    default = task.get("delay_electrical_default_ms")
    if default is None or abs(default * RATE / 1000 - CALIBRATION_DELAY_FRAMES) > 1:
        fail("calibration: the default electrical delay %r ms is not %d frames within one" % (
            default, CALIBRATION_DELAY_FRAMES), task)
    if task.get("directions") != [1, direction]:
        fail("calibration: control directions %r, not [1, %d]" % (task.get("directions"), direction), task)
    if task.get("volume_direction") != direction:
        fail("calibration: volume direction %r, not %d" % (task.get("volume_direction"), direction), task)
    calibrations = task.get("input_calibrations") or []
    if not calibrations or not calibrations[0].get("nominal") or len(calibrations) < 2:
        fail("calibration: no nominal input calibration and one more", task)
    for index, entry in enumerate(calibrations):
        expected = calibration_expected_level(entry, direction)
        off = db(entry.get("measured_level"), expected)
        if abs(off) > CALIBRATION_LEVEL_DB:
            fail("calibration: input calibration %d measured %r, not %.9f within %.2f dB (%.3f dB off)" % (
                index, entry.get("measured_level"), expected, CALIBRATION_LEVEL_DB, off), task)
    spectrum = task.get("spectrum") or {}
    for name in ("zuq", "sweep"):
        if not spectrum.get(name) or not spectrum[name].get("points"):
            fail("calibration: no %s spectrum" % name, task)


def main():
    profiles = ("virtual", "real", "pulse", "calibration", "calibration-inverted")
    if len(sys.argv) != 2 or sys.argv[1] not in profiles:
        sys.stderr.write("usage: kyx-measure-check.py %s < kyx-measure output\n" % "|".join(profiles))
        return 2
    tasks = []
    for number, text in enumerate(sys.stdin, 1):
        text = text.strip()
        if not text:
            continue
        try:
            line = json.loads(text)
        except ValueError as error:
            fail("line %d is no JSON object (%s): %s" % (number, error, text))
        if not isinstance(line, dict):
            fail("line %d is no JSON object: %s" % (number, text))
        if "status" in line:
            tasks.append(line)
    if sys.argv[1] in ("virtual", "real"):
        check_virtual(tasks)
    elif sys.argv[1] == "calibration":
        check_calibration(tasks, 1)
    elif sys.argv[1] == "calibration-inverted":
        check_calibration(tasks, -1)
    else:
        check_pulse(tasks)
    print("kyx-measure-check: %s run as expected (%d tasks)" % (sys.argv[1], len(tasks)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
