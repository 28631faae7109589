#!/usr/bin/python3
"""Yardstick of the slot-calculation benchmark (bench/kyxSlotCalcBench.cpp).

Times with numpy the steps the benchmark times on 65 536 samples:
  (a) spectrum: rfft of the acquisition, then abs, 20*log10, angle, degrees,
      unwrap and degrees of the unwrapped phase;
  (b) distortion: DC removal, the flat-top window HFT248D / sqrt(2), rfft,
      the real-spectrum normalisation and abs**2 (numpy has no counterpart of
      the harmonic search, which the program's figure includes).
Given the benchmark's JSON (--benchmark_format=json output) it prints the
program's times next to numpy's, their ratios and the cost of (a) + (b) for
two channels as a fraction of a 20 ms buffer period.

  build/bench/bench_foundation --benchmark_filter=BM_SlotCalc_ --benchmark_repetitions=5 \\
      --benchmark_format=json > /tmp/slotcalc.json
  tests/reference/time_slotcalc.py /tmp/slotcalc.json
or, both in one command:
  tests/reference/time_slotcalc.py --run build/bench/bench_foundation
"""

import argparse
import json
import subprocess
import sys
import timeit

import numpy as np

N = 65536
RATE = 48000.0
BUFFER_PERIOD__s = 0.020
# The flat-top HFT248D cosine coefficients (also in lib/Math/kyxWindowFunctions.cpp).
HFT248D = [1.0, -1.985844164102, 1.791176438506, -1.282075284005, 0.667777530266, -0.240160796576,
           0.056656381764, -0.008134974479, 0.00062454465, -0.000019808998, 0.000000132974]
# Benchmark names of the two figures.
BENCH_SPECTRUM = "BM_SlotCalc_AcquisitionSpectrum"
BENCH_DISTORTION = "BM_SlotCalc_DistortionStandard2"


def flattop(length):
    n = np.arange(length)
    phase = 2.0 * np.pi * n / (length - 1)
    return sum(c * np.cos(k * phase) for k, c in enumerate(HFT248D))


def signal():
    t = np.arange(N) / RATE
    x = 0.5 * np.cos(2 * np.pi * 1000.0 * t)
    return x + 0.1 * x * x + 0.2 * x ** 3 + 1e-3 * np.random.default_rng(1).standard_normal(N)


def spectrum_steps(x):
    X = np.fft.rfft(x)
    magnitude = np.abs(X)
    magnitude_db = 20.0 * np.log10(magnitude)
    phase = np.angle(X)
    phase_deg = np.degrees(phase)
    unwrapped = np.unwrap(phase)
    unwrapped_deg = np.degrees(unwrapped)
    return magnitude_db, phase_deg, unwrapped_deg


def distortion_steps(x, window, scale):
    X = np.fft.rfft((x - x.mean()) * window)
    X *= scale
    return np.abs(X) ** 2


def median_of(fn, repeat=7, number=20):
    # The median of the mean times of several runs, as the benchmark's
    # median aggregate of its repetitions.
    return sorted(t / number for t in timeit.repeat(fn, repeat=repeat, number=number))[repeat // 2]


def numpy_times():
    x = signal()
    window = flattop(N) / np.sqrt(2.0)
    scale = 2.0 / window.sum()
    return {
        "spectrum": median_of(lambda: spectrum_steps(x)),
        "distortion": median_of(lambda: distortion_steps(x, window, scale)),
    }


def bench_times(report):
    factors = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    found = {}
    for entry in report.get("benchmarks", []):
        name = entry.get("run_name", entry["name"])
        if entry.get("run_type") == "aggregate" and entry.get("aggregate_name") != "median":
            continue
        seconds = entry["real_time"] * factors[entry.get("time_unit", "ns")]
        if name.startswith(BENCH_SPECTRUM):
            found["spectrum"] = seconds
        elif name.startswith(BENCH_DISTORTION):
            found["distortion"] = seconds
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("json", nargs="?", help="the benchmark's JSON output")
    parser.add_argument("--run", metavar="BENCH", help="run this benchmark program first and read its JSON")
    args = parser.parse_args()

    report = None
    if args.run:
        out = subprocess.run([args.run, "--benchmark_format=json", "--benchmark_filter=BM_SlotCalc_",
                              "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
                             check=True, capture_output=True, text=True).stdout
        report = json.loads(out)
    elif args.json:
        with open(args.json) as f:
            report = json.load(f)

    ours = bench_times(report) if report else {}
    theirs = numpy_times()
    targets = {"spectrum": 1.5, "distortion": 2.0}
    print(f"{'step':<12}{'numpy ms':>10}{'program ms':>12}{'ratio':>8}{'target':>8}")
    for key in ("spectrum", "distortion"):
        mine = ours.get(key)
        line = f"{key:<12}{theirs[key] * 1e3:>10.3f}"
        if mine is not None:
            line += f"{mine * 1e3:>12.3f}{mine / theirs[key]:>8.2f}{targets[key]:>8.1f}"
        print(line)
    if "spectrum" in ours and "distortion" in ours:
        both = 2 * (ours["spectrum"] + ours["distortion"])
        print(f"two channels, (a)+(b): {both * 1e3:.3f} ms = {both / BUFFER_PERIOD__s:.1%} of a 20 ms buffer period")
    elif report is not None:
        print("benchmark figures not found in the JSON", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
