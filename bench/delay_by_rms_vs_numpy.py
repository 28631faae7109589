#!/usr/bin/python3
"""The delay measurement's detection by RMS beside numpy's FFT
cross-correlation of the same acquisition with the burst.

Runs BM_DelayByRMSDetect (bench_delay_by_rms) with JSON output: one detection
on a 1020 ms acquisition at 48 kHz (case d1234 of
tests/reference/make_bursts.py). Then times, in the same run, numpy's
cross-correlation of that acquisition with the 20 ms burst at the same
transform size N: rfft of the acquisition, the product with the burst's
rfft (made once, as the finder's reset makes its own), irfft. Prints one
line and a JSON line; exits 1 when the detection takes more than three
times numpy's time.

numpy allocates fresh arrays of N values per call; above glibc's mmap
threshold each of them is new memory whose first touch faults page by page,
which on some hosts costs many times the transform itself. The script
therefore runs itself (and the benchmark) with the mmap and trim thresholds
raised, so that the figure compares transforms, not page faults.

Run on one quiet core, with Debian's python3 (python3-numpy), after building
with -DKYX_BUILD_BENCH=ON (Release):
    taskset -c 7 /usr/bin/python3 bench/delay_by_rms_vs_numpy.py [--bench PATH]
        [--repetitions 5]
"""
import argparse
import json
import os
import sys

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "reference"))
import make_bursts  # noqa: E402  (the reference's signals)
from benchmark_medians import benchmark_medians, numpy_median_us, run_with_heap_blocks  # noqa: E402

TARGET = 3.0
CASE = dict(d=1234, dc=0.02, snr=40, fc=20000, seed=105, tail=0)


def run_benchmark(path, repetitions):
    b = next(iter(benchmark_medians(path, "BM_DelayByRMSDetect", repetitions).values()))
    return dict(us=b["us"], A=int(b["A"]), S=int(b["S"]), N=int(b["N"]), d=int(b["d"]), seed=int(b["seed"]))


def numpy_time(m, repetitions):
    assert (m["d"], m["seed"]) == (CASE["d"], CASE["seed"])
    _, y = make_bursts.signal(**CASE)
    acquisition = y[-m["A"]:]
    burst = make_bursts.square(m["S"], make_bursts.VOLUME)
    N = m["N"]
    assert N >= m["A"] + m["S"] - 1
    S = np.fft.rfft(burst[::-1], N)

    def correlate():
        return np.fft.irfft(np.fft.rfft(acquisition, N) * S, N)

    # Full overlap with the burst: its last sample at the onset plus S - 1.
    onset = make_bursts.PRE + m["d"]
    peak = int(np.argmax(correlate()))
    assert abs(peak - (onset + m["S"] - 1)) <= 2, "numpy's peak at %d, burst ends at %d" % (peak, onset + m["S"] - 1)
    return numpy_median_us(correlate, repetitions)


def main():
    run_with_heap_blocks(__file__)
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", default=os.path.join(ROOT, "build", "bench", "app", "Sources", "bench_delay_by_rms"))
    parser.add_argument("--repetitions", type=int, default=5)
    args = parser.parse_args()
    m = run_benchmark(args.bench, args.repetitions)
    numpy_us = numpy_time(m, args.repetitions)
    ratio = m["us"] / numpy_us
    print("A=%d N=%d  detection %10.1f us   numpy %10.1f us   ratio %.2f (target <= %.1f)" %
          (m["A"], m["N"], m["us"], numpy_us, ratio, TARGET))
    print(json.dumps({"A": m["A"], "N": m["N"], "detect_us": round(m["us"], 1), "numpy_us": round(numpy_us, 1),
                      "ratio": round(ratio, 3)}))
    return 1 if ratio > TARGET else 0


if __name__ == "__main__":
    sys.exit(main())
