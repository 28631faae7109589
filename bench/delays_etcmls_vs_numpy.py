#!/usr/bin/python3
"""The energy-time-curve and the square-wave MLS delay methods beside numpy.

Runs the delay benchmarks (BM_DelayByETC_*, BM_DelayByMLS_* in
bench_delays_etcmls) with JSON output and with KYX_BENCH_DUMP_DIR set, so
that they write the acquisition and the stimulus they evaluate; then times
numpy's FFT cross-correlation of that acquisition with that stimulus in the
same run: rfft of both at N = the smallest power of two not below
len(acquisition) + len(stimulus) - 1, the product with the conjugate, irfft
(the stimulus's transform is made once, as a measurement would make it).
numpy's peak must lie at the benchmark's delay. Prints one line and one JSON
line per benchmark; exits 1 when a method's DelayDetect takes longer than its
target times numpy's correlation (ETC 2, with and without making the
curve; MLS 5).

Run on one quiet core, with Debian's python3 (python3-numpy), after building
with -DKYX_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release:
    taskset -c 7 /usr/bin/python3 bench/delays_etcmls_vs_numpy.py [--bench PATH]
        [--repetitions 5]
"""
import json
import sys

import numpy as np

from benchmark_medians import bench_arguments, benchmark_medians_dumped, numpy_median_us, run_with_heap_blocks

# The ETC target holds for the curve the processor makes from the acquisition
# and its detection together (DelayDetect alone only scans the curve).
TARGETS = {"BM_DelayByETC_CurveAndDetect": 2.0, "BM_DelayByETC_DelayDetect": 2.0, "BM_DelayByMLS_DelayDetect": 5.0}


def numpy_time(acquisition, stimulus, delay, repetitions):
    N = 2
    while N < len(acquisition) + len(stimulus) - 1:
        N *= 2
    S = np.conj(np.fft.rfft(stimulus, N))

    def correlate():
        return np.fft.irfft(np.fft.rfft(acquisition, N) * S, N)

    peak = int(np.argmax(np.abs(correlate())))
    assert abs(peak - delay) <= 1, "numpy's peak at %d, not %d" % (peak, delay)
    return numpy_median_us(correlate, repetitions), N


def main():
    run_with_heap_blocks(__file__)
    args = bench_arguments("bench_delays_etcmls")

    status = 0
    measured, vectors = benchmark_medians_dumped(args.bench, "BM_DelayBy", args.repetitions)
    for name in sorted(measured):
        m = measured[name]
        method = "etc" if "ETC" in name else "mls"
        acquisition = vectors[method + "_acquisition"]
        stimulus = vectors[method + "_stimulus"]
        numpy_us, N = numpy_time(acquisition, stimulus, int(m["delay"]), args.repetitions)
        ratio = m["us"] / numpy_us
        target = TARGETS.get(name)
        print("%-30s acquisition %6d stimulus %6d N %6d: %9.1f us   numpy %8.1f us   ratio %.2f%s" %
              (name, len(acquisition), len(stimulus), N, m["us"], numpy_us, ratio,
               " (target <= %.1f)" % target if target else ""))
        print(json.dumps({"name": name, "acquisition": len(acquisition), "stimulus": len(stimulus), "N": N,
                          "us": round(m["us"], 1), "numpy_us": round(numpy_us, 1), "ratio": round(ratio, 3)}))
        if target and ratio > target:
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
