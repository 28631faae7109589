#!/usr/bin/python3
"""The input calibration's transfer-function spectrum beside numpy.

Runs BM_TransferFunctionDataPoints_SineSweep (bench_inputcalibration_datapoints)
with JSON output and with KYX_BENCH_DUMP_DIR set, so that it writes the sweep
period and the response it evaluates; then times numpy on the same vectors in
the same run: rfft of both zero-padded to N (the smallest power of two not
below the period, at least 2), the complex quotient, 20 log10 of its magnitude
and its angle in degrees. Prints one line and one JSON line per benchmark;
exits 1 when the program takes longer than 2 times numpy.

Run on one quiet core, with Debian's python3 (python3-numpy), after building
with -DKYX_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release:
    taskset -c 7 /usr/bin/python3 bench/app/Sources/datapoints_numpy_bench.py [--bench PATH]
        [--repetitions 5]
"""
import json
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(ROOT, "bench"))

from benchmark_medians import bench_arguments, benchmark_medians_dumped, numpy_median_us, run_with_heap_blocks  # noqa: E402

TARGET = 2.0


def pow2_at_least(length):
    n = 2
    while n < length:
        n *= 2
    return n


def numpy_time(stimulus, response, repetitions):
    N = pow2_at_least(len(stimulus))

    def spectrum():
        h = np.fft.rfft(response, N) / np.fft.rfft(stimulus, N)
        return 20.0 * np.log10(np.abs(h)), np.degrees(np.angle(h))

    level, _ = spectrum()
    assert np.all(np.isfinite(level)), "numpy's level is not finite"
    return numpy_median_us(spectrum, repetitions), N


def main():
    run_with_heap_blocks(__file__)
    args = bench_arguments("bench_inputcalibration_datapoints")

    status = 0
    measured, vectors = benchmark_medians_dumped(args.bench, "BM_TransferFunctionDataPoints", args.repetitions)
    for name in sorted(measured):
        m = measured[name]
        stimulus = vectors["sweep_stimulus"]
        response = vectors["sweep_response"]
        numpy_us, N = numpy_time(stimulus, response, args.repetitions)
        ratio = m["us"] / numpy_us
        print("%-40s period %6d N %6d: %9.1f us   numpy %8.1f us   ratio %.2f (target <= %.1f)" %
              (name, len(stimulus), N, m["us"], numpy_us, ratio, TARGET))
        print(json.dumps({"name": name, "period": len(stimulus), "N": N, "us": round(m["us"], 1),
                          "numpy_us": round(numpy_us, 1), "ratio": round(ratio, 3)}))
        if ratio > TARGET:
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
