#!/usr/bin/python3
"""Reference state logs of the analysis trigger, computed with numpy.

For every case a signal is made at 44100, 48000, 96000 and 192000 Hz
(seeded, so the files are the same on every run) and the expected log is
derived from the signal alone, without stepping any state machine:

Millisecond settings become sample counts as the program converts them:
the exact count rate/1000 * ms is rounded up to a fifth of a sample, then to
the nearest sample (halves to even).
  On = max(1, samples(Acquision - pretrigger in force)), Hold =
  samples(Holdoff), Pre = samples(Acquision) - On, Wait = samples(wait).

Threshold modes (raise, fall; the trigger channel inside the chunk):
  side[i] = SignFactor * sign(x[i] - ThresholdValue), the side before the
  first processed sample that of a silent sample (x = 0); the crossings are
  the i with side[i] > side[i-1]; the triggers are the crossings kept
  greedily at least On + Hold apart; each gives (p, on), (p + On, hold) when
  Hold > 0 and (p + On + Hold, off). An off period begins at 0 after a reset
  and at each off entry; its wait time-out is reported at off start + Wait
  when its trigger comes later (or never comes).
Timing alone (mode disabled, or the trigger channel outside the chunk):
  off for Pre, on for On, hold for Hold, off again, ...; after a reset in
  the middle of a stream at S the first on begins at max(S, Pre).
Periodic: period k starts at samples(StartAt + k * PeriodDuration); the
  trigger fires at the multiples k of Decimation up to PeriodMax whose
  periods the client still holds (First, from the oldest held time); the
  earlier ones are skipped and reported at the end of their period,
  samples(StartAt + (k + 1) * PeriodDuration).
Only entries at positions inside the signal are logged.

Each case is also written for a stream that changes its rate while it runs:
the stream runs at the previous rate of the list up to position S and at
this rate from S on (the trigger is reset at S with the new rate).

Writes into tests/lib/MediaServer/VCL/data:
  trigger_<signal>_<rate>.f64   the signal, raw little-endian doubles
  trigger_cases.txt             the cases:
      case <name>
      <key> <value>                settings (mode, channel, channels, level,
                                   acq, pre, hold, wait, period, delay, count,
                                   available), milliseconds
      signal <name>
      expect <rate> <start S> <length N>    then the log, ending in "end":
        <position> on|hold|off
        expired <position> <raised no later than position>
      end

Run from anywhere with Debian's python3 (python3-numpy):
    /usr/bin/python3 tests/reference/make_trigger.py
"""
import math
import os

import numpy as np

RATES = [44100, 48000, 96000, 192000]
LENGTH_MS = 16.0
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib", "MediaServer", "VCL", "data")


def samples_of_ms(rate, ms):
    """The program's conversion: up to a fifth of a sample, then to the nearest (halves to even)."""
    if rate == 0:
        return 0
    fifths = (rate / 1000.0 * ms) * 5
    f = math.trunc(fifths)
    if fifths - f > 0:
        f += 1
    return int(round(f / 5.0))


def ms_of_samples(rate, count):
    return count / (rate / 1000.0)


# --- signals -------------------------------------------------------------------


def signal_burst(rate, rng):
    """1 kHz tone bursts of amplitude 0.8 between silences of several lengths."""
    n = int(round(LENGTH_MS * rate / 1000))
    t = np.arange(n) / rate * 1000.0
    x = np.zeros(n)
    for start, stop in [(1.0, 4.0), (9.0, 11.0), (12.2, 15.0)]:
        on = (t >= start) & (t < stop)
        x[on] = 0.8 * np.sin(2 * np.pi * (t[on] - start) + 0.3)
    return x


def signal_steps(rate, rng):
    """Steps between -0.3 and 0.6 every 2.7 ms with Gaussian noise, so that
    the signal chatters around the level at each edge."""
    n = int(round(LENGTH_MS * rate / 1000))
    t = np.arange(n) / rate * 1000.0
    x = np.where(np.floor(t / 2.7) % 2 == 1, 0.6, -0.3)
    # Slow edges: each step takes 0.25 ms, where the noise makes crossings.
    phase = np.mod(t, 2.7)
    edge = phase < 0.25
    up = (np.floor(t / 2.7) % 2 == 1)
    frac = phase / 0.25
    x = np.where(edge & up, -0.3 + 0.9 * frac, x)
    x = np.where(edge & ~up & (t >= 2.7), 0.6 - 0.9 * frac, x)
    return x + rng.normal(0.0, 0.05, n)


def signal_ramp(rate, rng):
    """Ramps from -0.5 that stop exactly on 0.25, rest there, go on above,
    come back down exactly onto 0.25 and fall away."""
    n = int(round(LENGTH_MS * rate / 1000))
    x = np.full(n, -0.5)
    k = rate // 1000  # samples per millisecond (44 at 44100)
    pos = k // 2
    while pos + 6 * k < n:
        up = np.linspace(-0.5, 0.25, k + 1)
        up[-1] = 0.25
        x[pos:pos + k + 1] = up
        pos += k + 1
        x[pos:pos + k // 3] = 0.25
        pos += k // 3
        above = np.linspace(0.25, 0.7, k // 2 + 1)[1:]
        x[pos:pos + len(above)] = above
        pos += len(above)
        down = np.linspace(0.7, 0.25, k // 2 + 1)[1:]
        down[-1] = 0.25
        x[pos:pos + len(down)] = down
        pos += len(down)
        x[pos:pos + k // 4] = 0.25
        pos += k // 4
        x[pos:pos + k // 2] = np.linspace(0.25, -0.5, k // 2 + 1)[1:]
        pos += k // 2
        x[pos:pos + k // 2] = -0.5
        pos += k // 2
    return x


def signal_dc_pos(rate, rng):
    """A 1 kHz tone of amplitude 0.3 on a DC offset of 0.4."""
    n = int(round(LENGTH_MS * rate / 1000))
    t = np.arange(n) / rate * 1000.0
    return 0.4 + 0.3 * np.sin(2 * np.pi * t * 1.13)


def signal_dc_neg(rate, rng):
    """A 1.3 kHz tone of amplitude 0.3 on a DC offset of -0.4."""
    n = int(round(LENGTH_MS * rate / 1000))
    t = np.arange(n) / rate * 1000.0
    return -0.4 + 0.3 * np.sin(2 * np.pi * t * 1.3 + 1.0)


SIGNALS = {
    "burst": signal_burst,
    "steps": signal_steps,
    "ramp": signal_ramp,
    "dcpos": signal_dc_pos,
    "dcneg": signal_dc_neg,
}

DEFAULTS = dict(mode="raise", channel=0, channels=1, level=0.005, acq=20.0, pre=0.0, hold=0.0, wait=0.0,
                period=20.0, delay=-2147483647.0, count=1, available=0.0)

CASES = [
    ("burst_raise_ch1", "burst", dict(channels=2, channel=1, level=0.25, acq=2.0, pre=0.5, hold=1.0, wait=3.0)),
    ("burst_fall_pre_is_acq", "burst", dict(mode="fall", level=-0.25, acq=1.5, pre=1.5, hold=0.0, wait=2.0)),
    ("steps_raise_noisy", "steps", dict(level=0.1, acq=1.0, pre=0.2, hold=0.3, wait=2.5)),
    ("steps_fall_noisy", "steps", dict(mode="fall", channels=3, level=0.1, acq=0.8, pre=0.0, hold=0.0)),
    ("ramp_raise_on_level", "ramp", dict(level=0.25, acq=1.0, pre=0.25, hold=0.5, wait=1.7)),
    ("ramp_fall_on_level", "ramp", dict(mode="fall", level=0.25, acq=0.6, pre=0.1, hold=0.2, wait=0.9)),
    ("dc_raise_first_sample", "dcpos", dict(level=0.05, acq=1.0, pre=0.3, hold=0.5, wait=4.0)),
    ("dc_raise_peaks", "dcpos", dict(level=0.6, acq=3.0, pre=1.0, hold=0.5)),
    ("dc_fall_negative", "dcneg", dict(mode="fall", level=-0.5, acq=1.2, pre=0.2, hold=0.1, wait=1.1)),
    ("channel_outside_timing", "burst", dict(channels=2, channel=3, level=0.25, acq=2.0, pre=0.7, hold=0.4,
                                              wait=3.0)),
    ("disabled_timing", "steps", dict(mode="disabled", acq=1.3, pre=0.4, hold=0.0)),
    ("disabled_no_pretrigger", "steps", dict(mode="disabled", acq=1.0, pre=0.0, hold=0.6)),
    ("periodic_count", "burst", dict(mode="periodic", period=2.5, delay=1.0, count=5, acq=2.0, pre=0.5)),
    ("periodic_decimation_unlimited", "steps", dict(mode="periodic", period=2.0, delay=0.3, count=0, acq=3.0,
                                                    pre=1.0, hold=0.5)),
    ("periodic_skipped", "ramp", dict(mode="periodic", period=2.0, delay=1.5, count=6, acq=1.5, hold=0.2,
                                      available=6.2)),
]


# --- the oracle ------------------------------------------------------------------


def durations(s, rate):
    pre_in_force = min(s["acq"], s["pre"])
    on = max(1, samples_of_ms(rate, s["acq"] - pre_in_force))
    hold = samples_of_ms(rate, s["hold"])
    pre = samples_of_ms(rate, s["acq"]) - on
    return on, hold, pre


def timed_entries(p, on, hold):
    out = [(p, "on"), (p + on, "hold")] if hold > 0 else [(p, "on")]
    out.append((p + on + hold, "off"))
    return out


def oracle_threshold(x, s, rate, start):
    on, hold, pre = durations(s, rate)
    wait = samples_of_ms(rate, s["wait"])
    sign_factor = 1 if s["mode"] == "raise" else -1
    side = sign_factor * np.sign(x - s["level"]).astype(int)
    silent = sign_factor * int(np.sign(0.0 - s["level"]))
    before = np.concatenate(([silent], side[start:-1]))
    crossings = start + np.nonzero(side[start:] > before)[0]
    log, expired = [], []
    off_start = 0
    next_allowed = start
    for c in crossings:
        if c < next_allowed:
            continue
        if wait > 0 and start <= off_start + wait < c:
            expired.append((off_start + wait, off_start + wait))
        log += timed_entries(int(c), on, hold)
        off_start = int(c) + on + hold
        next_allowed = off_start
    if wait > 0 and start <= off_start + wait < len(x):
        expired.append((off_start + wait, off_start + wait))
    return log, expired


def oracle_timing(x, s, rate, start):
    on, hold, pre = durations(s, rate)
    log = []
    p = max(start, pre)
    while p < len(x):
        log += timed_entries(p, on, hold)
        p += on + hold + pre
    return log, []


def periodic_schedule(s, rate):
    period = s["period"]
    dur_acq = s["acq"] + s["hold"]
    longest = max(dur_acq, period)
    one = 1000.0 / rate
    q = (longest - one) / period
    dec = math.trunc(q)
    if q - dec > 0:
        dec += 1
    assert dec >= 1
    period_max = (s["count"] - 1) * dec if s["count"] >= 1 else 2147483647
    return dec, period_max, dec * period


def oracle_periodic(x, s, rate, start):
    on, hold, pre = durations(s, rate)
    dec, period_max, dur_on = periodic_schedule(s, rate)
    start_at = s["delay"]
    period = s["period"]
    oldest = max(s["available"], ms_of_samples(rate, -2))
    first = math.ceil((oldest - start_at) / dur_on) * dec
    position0 = samples_of_ms(rate, start_at)
    log, expired = [], []
    k = 0
    last_end = None
    while k <= period_max:
        p = samples_of_ms(rate, start_at + k * period)
        if p >= len(x):
            break
        if k < first:
            expired.append((samples_of_ms(rate, start_at + (k + 1) * period), position0))
        else:
            # A period that comes before the last acquisition ended would be
            # placed in the past: the cases keep clear of it.
            assert last_end is None or p >= last_end, "acquisition longer than the trigger interval"
            log += timed_entries(p, on, hold)
            last_end = p + on + hold
        k += dec
    return log, expired


def oracle(x, s, rate, start=0):
    if s["mode"] == "periodic":
        log, expired = oracle_periodic(x, s, rate, start)
    elif s["mode"] == "disabled" or not 0 <= s["channel"] < s["channels"]:
        log, expired = oracle_timing(x, s, rate, start)
    else:
        log, expired = oracle_threshold(x, s, rate, start)
    log = [(p, st) for p, st in log if p < len(x)]
    return log, sorted(expired)


def check_against_steps(x, s, rate):
    """A second, sample-by-sample model of the threshold and timing rules: it
    must agree with the vectorised one above."""
    if s["mode"] == "periodic":
        return
    on, hold, pre = durations(s, rate)
    log = []
    timing = s["mode"] == "disabled" or not 0 <= s["channel"] < s["channels"]
    if timing:
        state, since = "off", 0
        need = pre
        for i in range(len(x) + 1):
            while i - since >= need and i < len(x):
                state = {"off": "on", "on": "hold" if hold > 0 else "off", "hold": "off"}[state]
                since = since + need
                need = {"on": on, "hold": hold, "off": pre}[state]
                log.append((since, state))
        ref, _ = oracle(x, s, rate)
        assert log == ref, (log[:6], ref[:6])
        return
    sf = 1 if s["mode"] == "raise" else -1
    level = s["level"]

    def sgn(v):
        d = v - level
        return sf * (1 if d > 0 else -1 if d < 0 else 0)

    wait = samples_of_ms(rate, s["wait"])
    last = sgn(0.0)
    state, until, off_start = "off", 0, 0
    expired = []
    for i, v in enumerate(x):
        while state != "off" and i >= until:
            if state == "on" and hold > 0:
                state, pos, until = "hold", until, until + hold
            else:
                state, pos = "off", until
                off_start = pos
            log.append((pos, state))
        g = sgn(v)
        if state == "off" and g > last:
            state, until = "on", i + on
            log.append((i, "on"))
        elif state == "off" and wait > 0 and i == off_start + wait:
            expired.append((i, i))
        last = g
    ref, ref_expired = oracle(x, s, rate)
    assert expired == ref_expired, (expired, ref_expired)
    ref, _ = oracle(x, s, rate)
    assert log == ref, (log[:6], ref[:6])


def main():
    os.makedirs(OUT, exist_ok=True)
    signals = {}
    for name, make in SIGNALS.items():
        for rate in RATES:
            rng = np.random.default_rng(20261215 + rate + len(name))
            x = np.asarray(make(rate, rng), dtype="<f8")
            signals[(name, rate)] = x
            x.tofile(os.path.join(OUT, "trigger_%s_%d.f64" % (name, rate)))
    lines = []
    for name, signal, settings in CASES:
        s = dict(DEFAULTS)
        s.update(settings)
        lines.append("case %s" % name)
        for key in ["mode", "channel", "channels", "level", "acq", "pre", "hold", "wait", "period", "delay", "count",
                    "available"]:
            lines.append("%s %s" % (key, s[key] if key == "mode" else repr(s[key])))
        lines.append("signal %s" % signal)
        for i, rate in enumerate(RATES):
            x = signals[(signal, rate)]
            check_against_steps(x, s, rate)
            blocks = [(0, len(x))]
            previous = signals[(signal, RATES[i - 1])]
            resume = int(0.45 * min(len(x), len(previous)))
            blocks.append((resume, len(x)))
            for start, length in blocks:
                log, expired = oracle(x, s, rate, start)
                assert log, "case %s at %d logs nothing" % (name, rate)
                lines.append("expect %d %d %d" % (rate, start, length))
                lines += ["%d %s" % e for e in log]
                lines += ["expired %d %d" % e for e in expired]
                lines.append("end")
    with open(os.path.join(OUT, "trigger_cases.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
