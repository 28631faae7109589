#!/usr/bin/env bash
# Installs what is needed, builds the benchmarks optimised (Release, in
# build-bench) and runs every benchmark program pinned to one core, each
# benchmark repeated with only its median, mean and spread reported.
#
#   bash scripts/bench.sh                                   # everything
#   bash scripts/bench.sh --benchmark_filter='FFT|FFTW'     # a selection
#
# Arguments go to every benchmark program (Google Benchmark's options).
# BENCH_CPU picks the core (default 2); BENCH_REPETITIONS the repetitions
# (default 5).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$root/build-bench"

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DKYX_BUILD_APP=OFF -DKYX_BUILD_TESTS=OFF -DKYX_BUILD_BENCH=ON \
  -DKYX_SANITIZE=

pin=()
if command -v taskset >/dev/null 2>&1; then pin=(taskset -c "${BENCH_CPU:-2}"); fi
status=0
while IFS= read -r program; do
  echo "== ${program#"$dir"/}"
  "${pin[@]}" "$program" --benchmark_repetitions="${BENCH_REPETITIONS:-5}" \
    --benchmark_report_aggregates_only=true "$@" || status=$?
done < <(find "$dir/bench" -maxdepth 1 -type f -executable -name 'bench_*' | sort)
exit "$status"
