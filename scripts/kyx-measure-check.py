#!/usr/bin/env python3
"""Checks the JSON lines of one kyx-measure run in CI (scripts/test.sh).

    kyx-measure ... | python3 scripts/kyx-measure-check.py virtual|real|pulse

virtual: the run "--dut delay=123,gain_db=-6 --task delay --method rms
--task level --freq 1000 --volume 0.5" at 48 kHz on the virtual card on its
virtual clock. The electrical delay is the device's 123 frames within one
sample; the level's RMS is 0.5 * 10^(-6/20) / sqrt(2) within 0.01 dB; both
tasks are done without a report, and the kept-alive session has opened each
pin once (two pins after either task).

real: the same run with "--clock real". The same, but the delay only within
one millisecond (48 frames): on the real clock the card's thread moves the
frames in ticks of about a millisecond, and the render and capture pins may
enter RUN on different ticks.

pulse: the run "--card alsa:pulse --task level --freq 1000 --volume 0.5
--task delay --method rms --missed-max 5" through the sound server's null
sink. The level comes back at unity (0.5 / sqrt(2)) within 0.1 dB and OK;
the delay is found and positive; nothing is reported.

Every line must be a JSON object; the lines with a "status" are the tasks'
last lines, in task order. A mismatch prints what differs and exits 1.
"""
import json
import math
import sys

RATE = 48000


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


def check_virtual(tasks, tolerance_frames=1):
    if len(tasks) != 2:
        fail("expected 2 tasks (delay, level), got %d" % len(tasks))
    delay, level = tasks
    no_report(delay, "delay")
    no_report(level, "level")
    if not delay.get("detected") or abs(delay["delay_ms"] * RATE / 1000 - 123) > tolerance_frames:
        fail("delay: %r ms is not 123 frames at 48 kHz within %d frames" % (delay.get("delay_ms"), tolerance_frames),
             delay)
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
    if delay.get("report") != "":
        fail("delay: the engine reported %r" % delay.get("report"), delay)
    expected = 0.5 / math.sqrt(2)
    if not level.get("level_ok") or abs(db(level.get("rms"), expected)) > 0.1:
        fail("level: RMS %r is not %.9f within 0.1 dB" % (level.get("rms"), expected), level)
    if not delay.get("detected") or not delay.get("delay_ms") or delay["delay_ms"] <= 0:
        fail("delay: no RMS-burst delay found", delay)


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in ("virtual", "real", "pulse"):
        sys.stderr.write("usage: kyx-measure-check.py virtual|real|pulse < kyx-measure output\n")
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
    if sys.argv[1] == "virtual":
        check_virtual(tasks)
    elif sys.argv[1] == "real":
        check_virtual(tasks, tolerance_frames=RATE // 1000)
    else:
        check_pulse(tasks)
    print("kyx-measure-check: %s run as expected (%d tasks)" % (sys.argv[1], len(tasks)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
