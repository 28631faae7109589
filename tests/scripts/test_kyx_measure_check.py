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


# The virtual card's runs on its virtual and on its real clock are held to the
# same values.
VIRTUAL_CARD_PROFILES = ("virtual", "real")


class VirtualRun(unittest.TestCase):
    def test_the_expected_run_passes(self):
        for profile in VIRTUAL_CARD_PROFILES:
            with self.subTest(profile):
                self.assertEqual(run(profile, [delay(), level(RMS_VIRTUAL * db(0.009))]), 0)
                self.assertEqual(run(profile, [delay(delay_ms=124 / 48.0), level(RMS_VIRTUAL)]), 0)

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
        for profile in VIRTUAL_CARD_PROFILES:
            for name, lines in cases.items():
                with self.subTest(profile=profile, case=name):
                    self.assertEqual(run(profile, lines), 1)


class PulseRun(unittest.TestCase):
    def test_the_expected_run_passes(self):
        self.assertEqual(run("pulse", [level(RMS_PULSE * db(-0.09), pins_opened=1), delay(delay_ms=40.0, pins_opened=3)]), 0)
        # A burst a little before the expected point, inside the pretrigger.
        self.assertEqual(run("pulse", [level(RMS_PULSE), delay(delay_ms=-2.9)]), 0)

    def test_each_wrong_value_fails(self):
        cases = {
            "level 0.11 dB off": [level(RMS_PULSE * db(-0.11)), delay(delay_ms=40.0)],
            "no delay": [level(RMS_PULSE), delay(detected=False, delay_ms=0)],
            "a delay at the pretrigger": [level(RMS_PULSE), delay(delay_ms=-3.0)],
            "a failed delay task": [level(RMS_PULSE), delay(delay_ms=-1.0, status="failed")],
            "a report": [level(RMS_PULSE), delay(delay_ms=40.0, report="A streaming connection timeout occurred")],
        }
        for name, lines in cases.items():
            with self.subTest(name):
                self.assertEqual(run("pulse", lines), 1)


def calibration_entry(preamp_db, volume_db, direction, nominal=False, off_db=0.0):
    reference = 0.5
    level = 10 ** (-2 / 20) * reference / math.sqrt(2) * db(-6 + preamp_db + direction * volume_db + off_db)
    return {"nominal": nominal, "reference_level_vrms": reference, "preamp_db": preamp_db, "volume_db": volume_db,
            "measured_level": level, "measured_dc": 1e-4, "peak": level * math.sqrt(2), "scale_max_vrms": 1.0,
            "error_level": 0.01, "expected_level": level}


def calibration(direction=1, **changes):
    spectrum = {"points": 512, "count": 2, "delay_dev_ms": 0, "ratio_avg": 95, "ratio_dev": 1,
                "magnitude_1k_db": -6, "phase_1k_deg": 0}
    line = {"status": "scOK", "statements": ["mstssDone"] * 8,
            "signal_delays": [{"signal": s, "frequency": 1000, "ms": 123 / 48.0}
                              for s in ("gsRectangleBurst", "gsSquareWaveMLS", "gsZUQ", "gsSineSweep")],
            "delay_electrical_default_ms": 123 / 48.0, "directions": [1, direction], "volume_direction": direction,
            "volume_selected": 0.5, "peak_at_selected": 0.9,
            "input_calibrations": [calibration_entry(10, 3, direction, nominal=True, off_db=0.049),
                                   calibration_entry(0, -4.5, direction, off_db=-0.049)],
            "spectrum": {"zuq": spectrum, "sweep": dict(spectrum)}, "log_row": [["Status", "OK"]], "report": "",
            "progress": 100, "time_ms": 60000, "run": "done", "engine_report": "", "pins_opened": 2,
            "fault_ms": None, "report_ms": None}
    line.update(changes)
    return line


class CalibrationRun(unittest.TestCase):
    def test_the_expected_runs_pass(self):
        self.assertEqual(run("calibration", [calibration()]), 0)
        self.assertEqual(run("calibration-inverted", [calibration(direction=-1)]), 0)

    def test_each_wrong_value_fails(self):
        def delays(signal, ms):
            return [dict(d, ms=ms) if d["signal"] == signal else d for d in calibration()["signal_delays"]]

        cases = {
            "status not scOK": calibration(status="scLevelTooLow"),
            "run failed": calibration(run="failed"),
            "an engine report": calibration(engine_report="A streaming connection timeout occurred"),
            "a stage not done": calibration(statements=["mstssDone"] * 7 + ["mstssFailed"]),
            "MLS delay a sample and more off": calibration(signal_delays=delays("gsSquareWaveMLS", 124.5 / 48)),
            "sweep delay missing": calibration(signal_delays=calibration()["signal_delays"][:3]),
            "default delay off": calibration(delay_electrical_default_ms=121.5 / 48),
            "volume direction wrong": calibration(directions=[1, -1]),
            "calibrations' direction wrong": calibration(volume_direction=-1),
            "no nominal calibration": calibration(input_calibrations=[calibration_entry(0, 0, 1)] * 2),
            "only the nominal one": calibration(input_calibrations=[calibration_entry(0, 0, 1, nominal=True)]),
            "a level 0.051 dB off": calibration(input_calibrations=[calibration_entry(10, 3, 1, nominal=True),
                                                                    calibration_entry(0, 0, 1, off_db=0.051)]),
            "no sweep spectrum": calibration(spectrum={"zuq": calibration()["spectrum"]["zuq"], "sweep": None}),
            "two tasks": [calibration(), calibration()],
        }
        for name, line in cases.items():
            with self.subTest(name):
                self.assertEqual(run("calibration", line if isinstance(line, list) else [line]), 1)

    def test_the_inverted_profile_wants_the_volume_lowering(self):
        self.assertEqual(run("calibration-inverted", [calibration()]), 1)
        # The levels of an inverted volume taken the plain way round fail too.
        line = calibration(direction=-1,
                           input_calibrations=[calibration_entry(10, 3, 1, nominal=True),
                                               calibration_entry(0, -4.5, 1)])
        self.assertEqual(run("calibration-inverted", [line]), 1)


if __name__ == "__main__":
    unittest.main()
