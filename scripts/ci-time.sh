#!/usr/bin/env bash
# Times one CI run as a fresh CI machine sees it: a clean clone of a commit
# (default HEAD), pinned to two cores, without the compiler cache. Prints the
# wall time of each stage of scripts/test.sh and the CPU time (user+sys) it
# used, then the totals. The whole log stays in $KYX_CI_TIME_LOG
# (default /tmp/kyx-ci-time.log).
#   scripts/ci-time.sh [commit]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
commit="$(git -C "$root" rev-parse --verify "${1:-HEAD}^{commit}")"
log="${KYX_CI_TIME_LOG:-/tmp/kyx-ci-time.log}"
work="$(mktemp -d "${TMPDIR:-/tmp}/kyx-ci-time.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The tests read nothing outside the repository, so the clone is all they need.
git clone --quiet --no-checkout "$root" "$work/src"
git -C "$work/src" checkout --quiet --detach "$commit"
echo "timing $commit in $work/src on cores 0,1 without ccache"

# Every line of the run goes to the log; a stage marker ("== <stage> [cpu <s> s]",
# the CPU seconds being those used since the run began) also gets its arrival
# time, so that a stage's figures are the differences to the next marker.
begin=$(date +%s.%N)
: >"$log"
stamps="$work/stamps"
set +e
# A fresh CI machine runs no sound server: the run gets a runtime and state
# folder of its own, so it starts its own server and no other user of this
# machine's server (a desktop, a rig) moves the sink's volume under its tests.
mkdir -p "$work/pulse-runtime" "$work/pulse-state"
(cd "$work/src" && env -u PULSE_SERVER -u PULSE_SINK -u PULSE_SOURCE \
  PULSE_RUNTIME_PATH="$work/pulse-runtime" PULSE_STATE_PATH="$work/pulse-state" \
  CCACHE_DISABLE=1 taskset -c 0,1 .ci/run) 2>&1 | while IFS= read -r line; do
  printf '%s\n' "$line" >>"$log"
  case "$line" in "== "*) printf '%s %s\n' "$(date +%s.%N)" "$line" >>"$stamps" ;; esac
done
status=${PIPESTATUS[0]}
set -e
end=$(date +%s.%N)

awk -v begin="$begin" -v end="$end" '
  function cpu(line) { return match(line, /\[cpu [0-9.]+ s\]/) ? substr(line, RSTART + 5, RLENGTH - 8) + 0 : -1 }
  function name(line) { sub(/^[0-9.]+ == /, "", line); sub(/ *\[cpu [0-9.]+ s\]$/, "", line); return line }
  { t[NR] = $1; n[NR] = name($0); c[NR] = cpu($0) }
  END {
    printf "%-58s %9s %9s\n", "stage", "wall s", "cpu s"
    for (i = 1; i < NR; ++i)
      printf "%-58s %9.0f %9.0f\n", n[i], t[i + 1] - t[i], c[i + 1] - c[i]
    if (NR > 0 && n[NR] !~ /^all test runs passed/) printf "%-58s %9.0f %9s\n", n[NR] " (unfinished)", end - t[NR], "?"
    printf "%-58s %9.0f %9.0f\n", "total", end - begin, (NR > 0 ? c[NR] : 0)
  }' "$stamps" 2>/dev/null || true
[ "$status" -eq 0 ] || echo "the run failed (exit status $status); see $log"
exit "$status"
