#!/usr/bin/python3
"""Reference statistics of the bursts of one combination of the delay and
volume-control mode stage
(app/Sources/kyxMediaServerTask_InputCalibration_DelayAndVolumeControlMode).

Writes tests/app/Sources/data/dvcm_stats.txt, one case per line:
    case <name> <n> <delays ms x n> <RMS x n> <mean delay> <sample deviation
    of the delays> <mean RMS> <sample deviation of the RMS>
The deviations are numpy's (ddof=1) around the mean of the values. Every
burst of a case is accepted. The cases put the delays at different
distances from 0 (1 ms, 12 ms, 250 ms, 2 s), with jitter from a tenth of a
microsecond to a millisecond, and order the RMS levels so that the delay the
stage keeps as its own (the burst that was loudest when it came) is not the
mean of the delays.

Run with Debian's python3 (python3-numpy):
    /usr/bin/python3 tests/reference/make_dvcm_stats.py
"""
import os

import numpy as np

rng = np.random.default_rng(20261216)
cases = []


def add(name, delays, rms):
    delays = np.asarray(delays, dtype=np.float64)
    rms = np.asarray(rms, dtype=np.float64)
    cases.append((name, delays, rms))


# Hand-made: the loud first burst keeps its delay, the mean lies elsewhere.
add('first_loud', [10.0, 10.2, 10.4, 10.6], [0.5, 0.1, 0.1, 0.1])
add('two', [12.5, 12.6], [0.2, 0.3])
add('rising', [5.0, 5.5, 6.0, 6.5, 7.0, 7.5, 8.0], [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7])
for name, centre, jitter, n in [('near_1ms', 1.0, 0.02, 4), ('at_12ms', 12.3, 0.001, 7),
                                ('at_250ms', 250.0, 0.05, 7), ('at_2s', 2000.0, 0.005, 4),
                                ('wide_1ms', 40.0, 1.0, 7)]:
    add(name, centre + jitter * rng.standard_normal(n), 0.3 + 0.05 * rng.standard_normal(n))

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'app', 'Sources', 'data', 'dvcm_stats.txt')
with open(out, 'w') as f:
    for name, d, r in cases:
        fields = ['case', name, str(len(d))] + [repr(float(x)) for x in d] + [repr(float(x)) for x in r]
        fields += [repr(float(np.mean(d))), repr(float(np.std(d, ddof=1))), repr(float(np.mean(r))),
                   repr(float(np.std(r, ddof=1)))]
        f.write(' '.join(fields) + '\n')
