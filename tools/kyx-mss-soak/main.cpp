// kyx-mss-soak: runs fake streams on a real media server thread for a while
// and prints one JSON line about how the server kept up.
//
//   kyx-mss-soak [--streams N] [--buffers B] [--frames F] [--rate R] [--seconds S]
//
// Defaults: 8 streams of 3 part buffers of 960 frames at 48000 Hz, 10 s.
// Each stream's buffers are completed by a fake driver at the stream's rate
// (mssSoakStreams.h). The line holds the streams and their shape, the
// seconds run, the buffers each stream processed, the missed completions
// (a completion due while a buffer completed a period before was still not
// handled), the allocations made on the server thread while the streams
// ran, the server thread's processor time as a fraction of the run, and
// whether the server thread got the first-in-first-out real-time policy.
// Exit code 0, or 2 for bad arguments.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/MediaServer/kyxMediaServerCore_Thread.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/ThreadCpuClock.h"
#include "tests/support/AllocationGuard.h"
#include "tools/kyx-mss-soak/mssSoakStreams.h"
#include "tools/rig/kyxRigOptions.h"

using namespace kyx;
using namespace kyx::mss_soak;

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: kyx-mss-soak [--streams N] [--buffers B] [--frames F] [--rate R] [--seconds S]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  TmssSoakConfig config;
  double seconds = 10.0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    double value = 0;
    if (i + 1 >= argc || !kyxRig_NumberParse(argv[i + 1], value) || value <= 0) return Usage();
    ++i;
    if (name == "--streams" && value <= TkyxMediaServerThreadState::CSignalCountMax)
      config.Streams = static_cast<int32_t>(value);
    else if (name == "--buffers")
      config.BuffersPerStream = static_cast<int32_t>(value);
    else if (name == "--frames")
      config.FramesPerBuffer = static_cast<int32_t>(value);
    else if (name == "--rate")
      config.SampleRate__Hz = static_cast<int32_t>(value);
    else if (name == "--seconds")
      seconds = value;
    else
      return Usage();
  }
  // The server waits on at most 63 signals, seven of them its own.
  if (config.Streams * config.BuffersPerStream > static_cast<int32_t>(TkyxMediaServerThreadState::CSignalCountMax) - 7) {
    std::fprintf(stderr, "kyx-mss-soak: %d streams of %d buffers exceed the server's %u signals\n", config.Streams,
                 config.BuffersPerStream, TkyxMediaServerThreadState::CSignalCountMax - 7);
    return 2;
  }

  auto* server = new TkyxMediaServerThread();
  server->FreeOnTerminateSet(true);
  server->Start();
  server->Run();
  const TThreadID serverThread = server->ThreadID();

  std::vector<int64_t> processed;
  int64_t missed = 0;
  int64_t allocations = 0;
  double cpuFraction = 0;
  double secondsRun = 0;
  bool fifo = false;
  {
    TmssSoakStreams streams(server, config);
    streams.Start();
    fifo = ThreadSchedulingIsFifo(serverThread);
    IRef<IClockService> clock = ClockServiceGet();
    {
      // The streams are in place: from here on the server thread only waits,
      // dispatches and lets the processors submit.
      test::TThreadAllocationWatch watch(serverThread);
      const int64_t cpuStart = ThreadCpuTime__ns(serverThread);
      const int64_t start = clock->PerformanceCounter();
      clock->SleepUntil(start + static_cast<int64_t>(seconds * 1e9));
      const int64_t cpuEnd = ThreadCpuTime__ns(serverThread);
      const int64_t end = clock->PerformanceCounter();
      allocations = watch.Allocations();
      secondsRun = static_cast<double>(end - start) / 1e9;
      cpuFraction = static_cast<double>(cpuEnd - cpuStart) / static_cast<double>(end - start);
    }
    streams.Stop();
    for (int32_t i = 0; i < streams.Count(); ++i) processed.push_back(streams.Processor(i)->BuffersProcessed());
    missed = streams.MissedCompletions();
  }
  server->Stop();
  server->Shutdown();

  std::string perStream;
  for (size_t i = 0; i < processed.size(); ++i) perStream += (i ? "," : "") + std::to_string(processed[i]);
  std::printf(
      "{\"streams\":%d,\"buffers_per_stream\":%d,\"frames_per_buffer\":%d,\"sample_rate\":%d,\"seconds\":%.3f,"
      "\"buffers_processed_per_stream\":[%s],\"missed_completions\":%lld,\"server_thread_allocations\":%lld,"
      "\"server_cpu_fraction\":%.6f,\"sched_fifo\":%s}\n",
      config.Streams, config.BuffersPerStream, config.FramesPerBuffer, config.SampleRate__Hz, secondsRun,
      perStream.c_str(), static_cast<long long>(missed), static_cast<long long>(allocations), cpuFraction,
      fifo ? "true" : "false");
  return 0;
}
