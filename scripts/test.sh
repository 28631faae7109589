#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the plain
# build, the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer,
# and the threaded tests under ThreadSanitizer. Tests labelled Slow stay out
# (run them by hand: ctest -L Slow).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
export QT_QPA_PLATFORM=offscreen
start=$(date +%s)
# Stage markers, which scripts/ci-time.sh reads: the stage's name and the CPU
# seconds (user+sys) that the run's processes used before it began.
# (`times` must run in this shell: a subshell starts with no children's time.)
times_file="$(mktemp)"
# The sound server this run started (none when one answered already).
pulse_pid=""
# The sink module this run loaded into a server it found (none otherwise).
loop_module=""
cleanup() {
  rm -f "$times_file"
  if [ -n "$loop_module" ]; then pactl unload-module "$loop_module" 2>/dev/null || true; fi
  if [ -n "$pulse_pid" ]; then kill "$pulse_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT
stage() {
  times >"$times_file"
  echo "== $* [cpu $(awk '{ for (i = 1; i <= 2; ++i) { split($i, p, /[ms]/); s += p[1] * 60 + p[2] } }
                          END { printf "%.1f", s }' "$times_file") s]"
}
# Tests whose names match this run under ThreadSanitizer as well, and the
# test executables that hold them (only those are built with it). The ALSA
# driver's tests are not among them: ALSA and the sound server's client
# library are not built with the sanitizer.
tsan_tests='Thread|PendingRequests|Dispatcher|Synchroni|Event|CriticalSection|RingLog|CustomLog|Concurren|TimeProvider|ClockService|ServiceSlot|LightLock'
# Of the measurement rig's whole runs, which take minutes each under the
# thread sanitizer and 10-50 s under the address sanitizer, those runs check
# one of each kind: a calibration (with a preamp and a volume), a
# calibration on a kept-alive session (after a delay task) and the failed
# calibrations. The cases left out run the same stages, threads, buffers and
# reports with another signal or device (the volume wired the wrong way
# round, no input controls, a low-pass, a peak, a device cut after the
# delays; a second calibration on the same session repeats the first), and
# all of them run in the plain stage.
asan_left_out='RigMeasureEngineCalibrationSessionThread.ACalibrationOnAKeptAliveSessionCalibratesAsTheFirstDid/TwoCalibrations|RigMeasureEngineCalibrationThread.AWholeCalibrationFindsTheDevicesDelayAndTheChainsLevels/PreampVolumeInverted|RigMeasureEngineCalibrationThread.AWholeCalibrationFindsTheDevicesDelayAndTheChainsLevels/NoInputControls|RigMeasureEngineCalibrationLowPassThread|RigMeasureEngineCalibrationPeakThread|RigMeasureEngineCutThread'
# The thread sanitizer leaves out the calibration without a signal through
# the device as well (75 s there): it runs the threads of the whole
# calibration kept above and fails on its levels, where the failed
# calibrations kept (a dropped buffer, a stalled clock, the card unplugged,
# a cancel) end on faults that cross the threads. The address sanitizer
# keeps it: its silent recording takes the analysis down its paths with
# nothing detected.
tsan_left_out="$asan_left_out|RigMeasureEngineCalibrationFaultThread.AFailedCalibrationSaysWhy/NoSignalThroughTheDevice"
tsan_targets='test_platform_rtl test_platform_qt test_rtl test_common test_math test_platform_ks test_virtualcard test_ks test_mmsystem test_mediaserver test_mediaserver_vcl test_mediaserver_ks test_dsp test_rig_measure test_sources'
# Sanitizer builds keep line tables only: enough for their reports, and much
# less to compile and link than full debug information.
sanitizer_flags=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g1" -DKYX_BUILD_APP=OFF -DKYX_BUILD_BENCH=OFF)

stage "install"
bash "$root/scripts/install-deps.sh"

stage "sound server"
# The ALSA driver's tests stream through ALSA's "pulse" plugin into a null
# sink "loop" and record its monitor. A server that answers already (a
# desktop session, a rig that started one) is used as it is and left alone;
# else one is started here and ended by its pid when the run ends. Without
# an answering server those tests fail under CI=true.
# A daemon that runs but does not answer yet (a busy machine) is not ours
# either: only a daemon this run started is ended.
sound_server_up() {
  if ! pactl info >/dev/null 2>&1 && ! pulseaudio --check 2>/dev/null; then
    if pulseaudio --daemonize -n --load="module-null-sink sink_name=loop" --load=module-native-protocol-unix \
      --exit-idle-time=-1; then
      pulse_pid="$(pulseaudio --check -v 2>&1 | sed -n 's/.*Daemon running as PID \([0-9][0-9]*\).*/\1/p' | head -n 1)"
    fi
  fi
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl info >/dev/null 2>&1 || echo "test.sh: no sound server answers; the ALSA tests will say so" >&2
  # A server of a desktop session has no sink "loop": it gets one for the run.
  if pactl info >/dev/null 2>&1 && ! pactl list short sinks 2>/dev/null | awk '{ print $2 }' | grep -qx loop; then
    loop_module="$(pactl load-module module-null-sink sink_name=loop 2>/dev/null || true)"
  fi
  # Test programs that give themselves a runtime folder of their own (where
  # the client library looks for the server) still find it by its address.
  local server
  server="$(pactl info 2>/dev/null | sed -n 's/^Server String: //p')"
  case "$server" in
    /*) export PULSE_SERVER="unix:$server" ;;
    ?*) export PULSE_SERVER="$server" ;;
  esac
  export PULSE_SINK=loop PULSE_SOURCE=loop.monitor
}
sound_server_up

stage "build (RelWithDebInfo)"
# Optimised, with line tables only: a failing test's backtrace still names
# its lines, and the build is a fifth quicker. -O1 rather than the shipped
# -O2: it compiles in three quarters of the time (the longest stage on two
# cores) and the tests run nearly as fast; floating point is the same (no
# contraction on this target either way).
# One process per test executable here as well: on two cores the cases'
# own processes (test discovery, module registration, a Qt application for
# the toolkit's tests) cost more than the cases themselves.
# The benchmarks are only compiled here (KYX_BENCH_COMPILE_CHECK).
bash "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" \
  -DKYX_TEST_PER_CASE=OFF -DKYX_BENCH_COMPILE_CHECK=ON
stage "tests"
# A server that went away during the build (it is a plain daemon) is started
# again: the ALSA tests need one.
sound_server_up
(cd "$root/build" && ctest --output-on-failure --parallel "$jobs" -LE Slow)

stage "kyx-measure through the engine module"
# The headless entry runs measurement tasks through the engine module, as the
# application does: on the virtual card on its virtual and its real clock (a
# delay and a level task in a row on one session). Each run's JSON lines
# go through the checker; a wrong value fails the run. Each run has a home of
# its own (the sound-card list is written there). Then on ALSA's "pulse" PCM
# into the null sink "loop", recording its monitor (checker profile "pulse"):
# the level at unity and an RMS-burst delay, with no report. A null sink
# without clients renders two-second blocks, and a stream that joins it
# cannot cut the block short (the server lowers how far it may go back
# together with the latency), so the pins' streams stand still until it
# ends; the device probes before them leave it so. The endpoints' statistics
# wait that out, but without another client a run now and then (1 in 12
# here) still missed every burst. A silent client of 10 ms latency, started
# before, keeps the sink from idling (and its blocks at 2.5 ms) during the run.
measure_run() {
  local profile="$1" home
  shift
  home="$(mktemp -d)"
  HOME="$home" "$root/build/tools/kyx-measure/kyx-measure" "$@" | tee /dev/stderr |
    python3 "$root/scripts/kyx-measure-check.py" "$profile"
  rm -rf "$home"
}
measure_run virtual --clock virtual --dut delay=123,gain_db=-6 --task delay --method rms \
  --task level --freq 1000 --volume 0.5
# The same on the card's real clock: the card's thread moves the frames as
# real time passes, and the engine's own real-time threads must keep up.
measure_run real --clock real --dut delay=123,gain_db=-6 --task delay --method rms \
  --task level --freq 1000 --volume 0.5
sound_server_up
pulse_measure_run() {
  local awake status=0
  pacat --playback --device=loop --latency-msec=10 --format=s16le --rate=48000 --channels=2 \
    --client-name=kyx-sink-awake </dev/zero &
  awake=$!
  # The sink takes the client's latency on at the end of its block.
  sleep 2.5
  measure_run pulse "$@" || status=$?
  kill "$awake" 2>/dev/null || true
  wait "$awake" 2>/dev/null || true
  return "$status"
}
pulse_measure_run --card alsa:pulse --task level --freq 1000 --volume 0.5 --task delay --method rms --missed-max 5

stage "kyx-measure: the input calibration on the virtual card"
# The whole calibration through the engine's calibration template, on the
# virtual clock, through the calibration's device (123 frames, -6 dB): with
# a preamp and a volume in the normal mode, and with the volume wired the
# wrong way round in the diagnostics mode. Each run takes some 3 s (about a
# minute of stream time on the virtual clock).
measure_run calibration --clock virtual --controls preamp-volume --task calibration --mode normal
measure_run calibration-inverted --clock virtual --controls preamp-volume-inverted --task calibration \
  --mode diagnostics

stage "build (address and undefined-behaviour sanitizers)"
# One process per test executable: under the sanitizers starting a process
# costs more than most test cases.
# The test code is the plain build's: it is compiled alike in both trees
# (unoptimised, not instrumented), so only the libraries are built again.
bash "$root/scripts/build.sh" "$root/build-asan" "${sanitizer_flags[@]}" -DKYX_SANITIZE=address -DKYX_TEST_PER_CASE=OFF \
  "-DKYX_TEST_OBJECTS_FROM=$root/build"
stage "tests under AddressSanitizer + UndefinedBehaviorSanitizer"
sound_server_up
# The sound server's client library and ALSA's plugin loader keep a few
# blocks for the life of the process; only those are suppressed. The rig's
# whole runs named in asan_left_out stay out (KYX_TEST_NAMES_LEFT_OUT).
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$root/scripts/lsan-alsa-pulse.supp" KYX_TEST_NAMES_LEFT_OUT="$asan_left_out" \
  ctest --output-on-failure --parallel "$jobs" -LE Slow)

stage "build (thread sanitizer)"
# One process per test program, as above; each program runs only its
# threaded cases (KYX_TEST_NAMES_CONTAINING narrows its case filter).
KYX_BUILD_TARGETS="$tsan_targets" bash "$root/scripts/build.sh" "$root/build-tsan" "${sanitizer_flags[@]}" \
  -DKYX_SANITIZE=thread -DKYX_TEST_PER_CASE=OFF "-DKYX_TEST_SOURCE_REGEX=$tsan_tests"
stage "threaded tests under ThreadSanitizer"
# Qt, ALSA and the sound server's client are not built with the sanitizer:
# their own locking is invisible to it, so what they allocate, free or copy
# on their threads (Qt's D-Bus thread frees the events the main thread
# posted to it) is left out; our code's accesses are all checked.
(cd "$root/build-tsan" && TSAN_OPTIONS=halt_on_error=1:ignore_noninstrumented_modules=1 \
  KYX_TEST_NAMES_CONTAINING="$tsan_tests" KYX_TEST_NAMES_LEFT_OUT="$tsan_left_out" ctest --output-on-failure --parallel "$jobs" -LE Slow \
    -L "^(${tsan_targets// /|})\$" -E '^kyx_measure_check$')

stage "all test runs passed in $(( $(date +%s) - start )) s"
