"""Median timings for the scripts in bench/ that time a benchmark of the
program beside numpy in the same run.

    from benchmark_medians import benchmark_medians, numpy_median_us
    runs = benchmark_medians(path, "BM_Foo", 5)      # {run name: record}
    runs["BM_Foo"]["us"], runs["BM_Foo"]["N"]        # median µs, a counter
    numpy_median_us(lambda: np.fft.rfft(x), 5)       # median µs of a call
"""
import argparse
import json
import os
import subprocess
import tempfile
import timeit

import numpy as np


def benchmark_medians(path, name_filter, repetitions, env=None):
    """Runs the benchmark program at path for the benchmarks that
    name_filter matches, repetitions times each, and returns their medians
    by run name: the benchmark's record (its counters included) with "us",
    the median real time in microseconds. A benchmark that reports an error
    ends the script."""
    out = subprocess.run([path, "--benchmark_filter=%s" % name_filter, "--benchmark_format=json",
                          "--benchmark_repetitions=%d" % repetitions,
                          "--benchmark_report_aggregates_only=true"],
                         check=True, capture_output=True, text=True, env=env).stdout
    result = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        if b.get("error_occurred"):
            raise SystemExit("benchmark failed: %s" % b.get("error_message"))
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b["time_unit"]]
        result[b["run_name"]] = dict(b, us=b["real_time"] * scale)
    if not result:
        raise SystemExit("no benchmark result for %s" % name_filter)
    return result


def bench_arguments(program):
    """The command line of a script that runs the benchmark program named
    program: --bench (its path, by default in the build tree's
    bench/app/Sources) and --repetitions (5)."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", default=os.path.join(root, "build", "bench", "app", "Sources", program))
    parser.add_argument("--repetitions", type=int, default=5)
    return parser.parse_args()


def benchmark_medians_dumped(path, name_filter, repetitions):
    """benchmark_medians with KYX_BENCH_DUMP_DIR set to a fresh directory;
    returns the medians and the vectors the benchmarks wrote there as raw
    doubles (by name, without the .f64)."""
    with tempfile.TemporaryDirectory() as dump:
        measured = benchmark_medians(path, name_filter, repetitions, env=dict(os.environ, KYX_BENCH_DUMP_DIR=dump))
        vectors = {name[:-len(".f64")]: np.fromfile(os.path.join(dump, name))
                   for name in os.listdir(dump) if name.endswith(".f64")}
    return measured, vectors


def numpy_median_us(function, repetitions):
    """The median time of one call of function in microseconds, over
    repetitions rounds of as many calls as fill about 0.2 s."""
    number = max(1, int(0.2 / max(1e-6, min(timeit.repeat(function, number=1, repeat=3)))))
    times = timeit.repeat(function, number=number, repeat=repetitions)
    return float(np.median(times)) / number * 1e6


# numpy allocates fresh arrays per call; above glibc's mmap threshold each is
# new memory whose first touch faults page by page, which on some hosts costs
# many times the transform itself (and the benchmark's own allocations alike).
# Large blocks therefore come from the heap and stay there after they are
# freed, so that the figures compare transforms, not page faults.
MALLOC_ENV = {"MALLOC_MMAP_THRESHOLD_": "1000000000", "MALLOC_TRIM_THRESHOLD_": "1000000000"}


def run_with_heap_blocks(script):
    """Runs SCRIPT again with MALLOC_ENV unless it runs with it already:
    glibc reads these settings only when a process starts."""
    import os
    import sys
    if any(os.environ.get(k) != v for k, v in MALLOC_ENV.items()):
        os.execve(sys.executable, [sys.executable, os.path.abspath(script)] + sys.argv[1:],
                  {**os.environ, **MALLOC_ENV})
