#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the plain
# build, the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer,
# and the threaded tests under ThreadSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
export QT_QPA_PLATFORM=offscreen
# Tests whose names match this run under ThreadSanitizer as well.
tsan_tests='Thread|Dispatcher|Synchroni|Event|CriticalSection|RingLog|CustomLog|Concurren|TimeProvider'

bash "$root/scripts/install-deps.sh"

start=$(date +%s)
echo "== build (RelWithDebInfo)"
bash "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== tests"
(cd "$root/build" && ctest --output-on-failure --parallel "$jobs")

echo "== build (address and undefined-behaviour sanitizers)"
bash "$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DKYX_SANITIZE=address -DKYX_BUILD_APP=OFF
echo "== tests under AddressSanitizer + UndefinedBehaviorSanitizer"
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure --parallel "$jobs")

echo "== build (thread sanitizer)"
bash "$root/scripts/build.sh" "$root/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DKYX_SANITIZE=thread -DKYX_BUILD_APP=OFF
echo "== threaded tests under ThreadSanitizer"
(cd "$root/build-tsan" && TSAN_OPTIONS=halt_on_error=1 \
  ctest --output-on-failure --parallel "$jobs" -R "$tsan_tests")

echo "== all test runs passed in $(( $(date +%s) - start )) s"
