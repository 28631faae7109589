#!/usr/bin/python3
"""The delay tracker's correlation beside numpy's, on the same vectors.

Runs the correlator benchmark (BM_XCorrProcess in bench_appmodel) with JSON
output, then times numpy's FFT cross-correlation of the same stimulus and
response at the same transform size N in the same run: rfft of the padded
response, the product with the stimulus spectrum (made once, as the
correlator's set-up makes it), irfft. Prints one line per period length and
a JSON line per length; exits 1 when the correlator takes more than twice
numpy's time.

Run on one quiet core, with Debian's python3 (python3-numpy), after building
with -DKYX_BUILD_BENCH=ON:
    taskset -c 7 /usr/bin/python3 bench/xcorr_vs_numpy.py [--bench PATH]
        [--repetitions 5]
"""
import argparse
import json
import os
import sys

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "reference"))
from make_xcorr import pow2_at_least, stream  # noqa: E402  (the reference's signals)
from benchmark_medians import benchmark_medians, numpy_median_us, run_with_heap_blocks  # noqa: E402

TARGET = 2.0


def run_benchmark(path, repetitions):
    result = {}
    for b in benchmark_medians(path, "BM_XCorrProcess", repetitions).values():
        result[int(b["L"])] = dict(us=b["us"], N=int(b["N"]), seed=int(b["seed"]), shift=int(b["shift"]))
    return result


def numpy_time(L, N, seed, shift, repetitions):
    s = stream(seed, L)
    r = np.roll(s, shift) + 0.1 * stream(seed + 1, L)
    left, right = L // 2 - 1, L // 2 + 1
    assert N == pow2_at_least(max(2, 2 * L + left + right - 1))
    buffer = np.concatenate([r[L - left:], r, r[:right]])
    S = np.fft.rfft(s[::-1], N)

    def correlate():
        return np.fft.irfft(np.fft.rfft(buffer, N) * S, N)

    # The same vectors: the peak lies at the shift (delay 0 at index L - 1 + left).
    peak = int(np.argmax(correlate())) - (L - 1 + left)
    assert peak == shift, "numpy's peak at delay %d, not %d" % (peak, shift)
    return numpy_median_us(correlate, repetitions)


def main():
    run_with_heap_blocks(__file__)
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", default=os.path.join(ROOT, "build", "bench", "app", "Sources", "bench_appmodel"))
    parser.add_argument("--repetitions", type=int, default=5)
    args = parser.parse_args()

    measured = run_benchmark(args.bench, args.repetitions)
    status = 0
    for L in sorted(measured):
        m = measured[L]
        numpy_us = numpy_time(L, m["N"], m["seed"], m["shift"], args.repetitions)
        ratio = m["us"] / numpy_us
        print("L=%-6d N=%-7d correlator %10.1f us   numpy %10.1f us   ratio %.2f (target <= %.1f)" %
              (L, m["N"], m["us"], numpy_us, ratio, TARGET))
        print(json.dumps({"L": L, "N": m["N"], "xcorr_us": round(m["us"], 1), "numpy_us": round(numpy_us, 1),
                          "ratio": round(ratio, 3)}))
        if ratio > TARGET:
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
