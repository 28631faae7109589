#!/usr/bin/python3
"""Expected details text of the delay and volume-control mode stage
(app/Sources/kyxMediaServerTask_InputCalibration_DelayAndVolumeControlMode)
for the measured grid its test builds.

Writes tests/app/Sources/data/DelayAndVolumeControlMode_Details.txt, byte for
byte (lines joined by CR LF, no line end after the last one). The text is
built here from its description, independently of the C++ code; only the
arithmetic of the burst statistics is done in the same order, so that the
printed digits come from the same doubles:

- an accepted burst updates the running mean Avg := (Avg * n + b) / (n + 1)
  of the levels; Avg's delay becomes the burst's unless n * Avg.RMS exceeds
  the burst's RMS; squares of RMS and delay and the delays themselves are
  summed with Kahan's compensation;
- the delay deviation D is 3 * sqrt(v / (n - 1)), v = sum of squares minus
  (sum)^2 / n (0 for n <= 1 or v <= 0);
- per control and level, the RMS mean and its sample deviation around it
  (v = sum of squares - (n * mean)^2 / n), the range mean -+ 3 deviations;
- a control's direction from the pairs of its levels whose three-sigma
  ranges do not overlap.

The grid: control 1 ranges 0 .. 30 dB in steps of 10 (levels 0, 20),
control 2 -10.5 .. 12 dB in steps of 1.5 (levels 10.5, -9); four
combinations (0,0), (0,1), (1,0), (1,1) of three bursts each; the first
three are measured, the fourth has one rejected burst; the best is the
third; the controls now stand at 20 and -9 dB.

Run with Debian's python3:
    /usr/bin/python3 tests/reference/make_dvcm_details.py
"""
import math
import os

CONTROLS = [(0.0, 30.0, 10.0), (-10.5, 12.0, 1.5)]
LEVELS = [[0.0, 20.0], [10.5, -9.0]]
VALUES = [20.0, -9.0]
STATS_COUNT = 3
BEST = 2
NOISE = (0.0001, 0.00002, 0.0001)  # DC, RMS, peak of every result's noise

# Per result: level indices and bursts
# (accepted, delay ms, DC, DC0, RMS, RMS0, peak, position, samples, time ms).
RESULTS = [
    ((0, 0), [
        (True, 12.5, 0.001, 0.0001, 0.1, 0.002, 0.3, 96600, 600, 2012.5),
        (True, 12.52, 0.0012, 0.0001, 0.12, 0.002, 0.33, 192601, 601, 4012.52),
        (True, 12.48, 0.0011, 0.0002, 0.11, 0.003, 0.31, 288599, 599, 6012.48),
    ]),
    ((0, 1), [
        (True, 12.5, 0.0001, 0.00001, 0.012, 0.0002, 0.03, 96600, 600, 2012.5),
        (False, 0.0, 0.0001, 0.00001, 0.0003, 0.0002, 0.001, 0, 0, 0.0),
        (True, 12.6, 0.0001, 0.00001, 0.013, 0.0002, 0.032, 192605, 605, 4012.6),
    ]),
    ((1, 0), [
        (True, 12.51, 0.002, 0.0003, 0.5, 0.01, 0.9, 96600, 600, 2012.51),
        (True, 12.49, 0.0021, 0.0003, 0.52, 0.01, 0.92, 192599, 599, 4012.49),
        (True, 12.5, 0.0019, 0.0002, 0.51, 0.012, 0.91, 288600, 600, 6012.5),
    ]),
    ((1, 1), [
        (False, 0.0, 0.0005, 0.0004, 0.06, 0.05, 0.1, 0, 0, 0.0),
    ]),
]
RESULT_INDEX = len(RESULTS) - 1


def kahan(s, x):
    value, residual = s
    y = x - residual
    t = value + y
    return (t, (t - value) - y)


class Stats:
    def __init__(self):
        self.level = [0.0, 0.0, 0.0]   # DC, RMS, peak
        self.level0 = [0.0, 0.0, 0.0]
        self.delay = 0.0
        self.rms_max = 0.0
        self.accepted = 0
        self.count = 0
        self.sum_rms_sqr = (0.0, 0.0)
        self.sum_delay_sqr = (0.0, 0.0)
        self.sum_delay = (0.0, 0.0)

    def append(self, b):
        accepted, delay, dc, dc0, rms, rms0, peak = b[:7]
        if accepted:
            n = float(self.accepted)
            scaled = [v * n for v in self.level]
            scaled0 = [v * n for v in self.level0]
            if not scaled[1] > rms:
                self.delay = delay
            self.level = [(a + c) / (n + 1) for a, c in zip(scaled, (dc, rms, peak))]
            self.level0 = [(a + c) / (n + 1) for a, c in zip(scaled0, (dc0, rms0, 0.0))]
            self.sum_rms_sqr = kahan(self.sum_rms_sqr, rms * rms)
            self.sum_delay_sqr = kahan(self.sum_delay_sqr, delay * delay)
            self.sum_delay = kahan(self.sum_delay, delay)
            self.accepted += 1
        if rms > self.rms_max:
            self.rms_max = rms
        self.count += 1

    def deviation(self):
        n = self.accepted
        if n <= 1:
            return 0.0
        s = self.sum_delay[0]
        v = self.sum_delay_sqr[0] - s * s / n
        return 3 * (math.sqrt(v / (n - 1)) if v > 0 else 0.0)


stats = []
for _, bursts in RESULTS:
    s = Stats()
    for b in bursts:
        s.append(b)
    stats.append(s)


def control_stats(c):
    per_level = len(RESULTS) // len(LEVELS[c])
    table = [(LEVELS[c][i], [None] * per_level) for i in range(len(LEVELS[c]))]
    for r, (indices, _) in enumerate(RESULTS[:RESULT_INDEX + 1]):
        o = 0
        others = []
        for j in range(len(LEVELS)):
            if j != c:
                o = o * len(LEVELS[j]) + indices[j]
                others.append(LEVELS[j][indices[j]])
        s = stats[r]
        m = {'n': s.accepted, 'others': others, 'avg': 0.0, 'dev': 0.0, 'from': 0.0, 'to': 0.0}
        if s.accepted > 0:
            n = s.accepted
            avg = s.level[1]
            v = s.sum_rms_sqr[0] - (n * avg) * (n * avg) / n
            dev = math.sqrt(v / (n - 1)) if n > 1 and v > 0 else 0.0
            m.update(avg=avg, dev=dev, **{'from': avg - 3 * dev, 'to': avg + 3 * dev})
        table[indices[c]][1][o] = m
    for _, measurements in table:
        for q, m in enumerate(measurements):
            if m is None:
                measurements[q] = {'n': 0, 'others': [], 'avg': 0.0, 'dev': 0.0, 'from': 0.0, 'to': 0.0}
    return table


def direction(c):
    table = control_stats(c)
    rising = falling = 0
    for a in range(len(table)):
        for b in range(a + 1, len(table)):
            d = table[b][0] - table[a][0]
            s = (d > 0) - (d < 0)
            decided, sign, gap = False, 0, 0.0
            for ma, mb in zip(table[a][1], table[b][1]):
                if ma['n'] <= 0 or mb['n'] <= 0:
                    continue
                g = 1 if mb['from'] > ma['to'] else (-1 if ma['from'] > mb['to'] else 0)
                if g == 0:
                    continue
                h, t = s * g, abs(ma['avg'] - mb['avg'])
                if not decided:
                    decided, sign, gap = True, h, t
                elif h != sign and t > gap:
                    sign, gap = h, t
            if decided:
                if sign >= 1:
                    rising += 1
                else:
                    falling += 1
    if rising > 0 and falling == 0:
        return 1
    if falling > 0 and rising == 0:
        return -1
    return 0


def g15(x):
    return '%.15g' % x


parts = []
controls = []
for j, (lo, hi, step) in enumerate(CONTROLS):
    blocks = []
    for level, measurements in control_stats(j):
        lines = []
        for q, m in enumerate(measurements):
            if m['n'] > 0:
                line = '%d; %d; %.6f; %.6f; %.6f; %.6f' % (q + 1, m['n'], m['avg'], m['dev'], m['from'], m['to'])
            else:
                line = '%d; _; _.______; _.______; _.______; _.______' % (q + 1)
            if m['others']:
                line = '%s; %s' % (line, ';'.join('%.2f dB' % v for v in m['others']))
            lines.append(line)
        blocks.append('%.2f dB |##; #; RMS Avg; \u00b1; Min; Max; L#...\r\n    %s' % (level, '\r\n    '.join(lines)))
    controls.append('C#%d: %.3f; %.3f; %.4f;\r\n  %s' % (j + 1, lo, hi, step, '\r\n  '.join(blocks)))
text = '\r\n'.join(controls) + '\r\n----\r\n'
text += '##; (' + ';'.join('C%d{%.3f-%.3f %d*%.4f dB}' % (j + 1, lo, hi, direction(j), step)
                           for j, (lo, hi, step) in enumerate(CONTROLS))
text += '); DS#; A#; (dT; DC; RMS; Pk)\r\n'
text += ('  r# N(##; DC; RMS; Pk); D(#A/#; dT; DC[p-1; p1; p2; p3; p4]; RMS[p-1; p1; p2; p3; p4]; Pk); '
         'r.pos; d_s; t.re.0; d_ms')
b = stats[BEST]
text += '\r\n#%d; #%d; (%s); %d; (%.2f \u00b1%.3f; %.6f; %.6f; %.6f)' % (
    BEST, 1, ';'.join('C%d: %.3f' % (j + 1, v) for j, v in enumerate(VALUES)), b.count, b.delay,
    b.deviation() * 1000, b.level[0], b.level[1], b.level[2])
blocks = []
for r in range(RESULT_INDEX, -1, -1):
    s = stats[r]
    head = '  #%d %s N(%d; %.6f; %.6f; %.6f); ' % (r, '*' if r == BEST else ' ', 0, NOISE[0], NOISE[1], NOISE[2])
    block = head + 'D(%d/%d; %.2f \u00b1%.3f; %.6f [%.6f]; %.6f [%.6f]; %.6f)' % (
        s.accepted, s.count, s.delay, s.deviation(), s.level[0], s.level0[0], s.level[1], s.level0[1], s.level[2])
    lines = []
    for k, d in enumerate(RESULTS[r][1]):
        accepted, delay, dc, dc0, rms, rms0, peak, position, samples, time = d
        lines.append(' ' * len(head) + 'D(%s/%d; %.2f; %.6f [%.6f]; %.6f [%.6f]; %.6f); %d; %d; %s; %s' % (
            'A' if accepted else '-', k, delay, dc, dc0, rms, rms0, peak, position, samples, g15(time), g15(delay)))
    if lines:
        block += '\r\n' + '\r\n'.join(lines)
    blocks.append(block)
text += '\r\n' + '\r\n'.join(blocks)

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'app', 'Sources', 'data',
                   'DelayAndVolumeControlMode_Details.txt')
with open(out, 'wb') as f:
    f.write(text.encode('utf-8'))
