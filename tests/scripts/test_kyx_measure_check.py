"""The kyx-measure checker of CI on made-up runs: the expected lines pass, and
each wrong value (a delay a sample too far, a level beyond its tolerance, a
report, pins opened again, a missing task, a line that is no JSON) fails."""

import json
import math
import os
import subprocess
import sys
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "kyx-measure-check.py")


def run(profile, lines):
    text = "".join((line if isinstance(line, str) else json.dumps(line)) + "\n" for line in lines)
    done = subprocess.run([sys.executable, SCRIPT, profile], input=text, capture_output=True, text=True)
    return done.returncode


def delay(**changes):
    line = {"delay_ms": 123 / 48.0, "detected": True, "hits": 1, "misses": 0, "responses": 1, "text": "",
            "status": "done", "report": "", "pins_opened": 2, "fault_ms": None, "report_ms": None}
    line.update(changes)
    return line


def level(rms, **changes):
    line = {"rms": rms, "dc": 0, "peak": rms * math.sqrt(2), "level_ok": True, "status": "done", "report": "",
            "pins_opened": 2, "fault_ms": None, "report_ms": None}
    line.update(changes)
    return line


RMS_VIRTUAL = 0.5 * 10 ** (-6 / 20) / math.sqrt(2)
RMS_PULSE = 0.5 / math.sqrt(2)


def db(factor_db):
    return 10 ** (factor_db / 20)


class VirtualRun(unittest.TestCase):
    def test_the_expected_run_passes(self):
        self.assertEqual(run("virtual", [delay(), level(RMS_VIRTUAL * db(0.009))]), 0)

    def test_each_wrong_value_fails(self):
        cases = {
            "delay a sample and more off": [delay(delay_ms=124.5 / 48), level(RMS_VIRTUAL)],
            "delay not detected": [delay(detected=False), level(RMS_VIRTUAL)],
            "level 0.011 dB off": [delay(), level(RMS_VIRTUAL * db(0.011))],
            "level not OK": [delay(), level(RMS_VIRTUAL, level_ok=False)],
            "a report": [delay(report="Measurement has been stopped"), level(RMS_VIRTUAL)],
            "a failed task": [delay(status="failed"), level(RMS_VIRTUAL)],
            "pins opened again": [delay(), level(RMS_VIRTUAL, pins_opened=4)],
            "a task missing": [delay()],
            "no JSON": [delay(), "rms 0.5", level(RMS_VIRTUAL)],
        }
        for name, lines in cases.items():
            with self.subTest(name):
                self.assertEqual(run("virtual", lines), 1)


class RealClockRun(unittest.TestCase):
    def test_the_delay_may_lie_a_millisecond_off_and_no_more(self):
        self.assertEqual(run("real", [delay(delay_ms=(123 + 48) / 48.0), level(RMS_VIRTUAL)]), 0)
        self.assertEqual(run("real", [delay(delay_ms=(123 + 49) / 48.0), level(RMS_VIRTUAL)]), 1)
        self.assertEqual(run("real", [delay(), level(RMS_VIRTUAL * db(0.011))]), 1)


class PulseRun(unittest.TestCase):
    def test_the_expected_run_passes(self):
        self.assertEqual(run("pulse", [level(RMS_PULSE * db(-0.09), pins_opened=1), delay(delay_ms=40.0, pins_opened=3)]), 0)

    def test_each_wrong_value_fails(self):
        cases = {
            "level 0.11 dB off": [level(RMS_PULSE * db(-0.11)), delay(delay_ms=40.0)],
            "no delay": [level(RMS_PULSE), delay(detected=False, delay_ms=0)],
            "a report": [level(RMS_PULSE), delay(delay_ms=40.0, report="A streaming connection timeout occurred")],
        }
        for name, lines in cases.items():
            with self.subTest(name):
                self.assertEqual(run("pulse", lines), 1)


if __name__ == "__main__":
    unittest.main()
