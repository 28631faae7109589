// The cost of the media server thread itself, with 8 fake streams of 3 part
// buffers of 960 frames at 48 kHz (20 ms) whose buffers a fake driver
// completes from a timer descriptor, null processors:
//
//   ServerCpuPerPeriod  the server thread's processor time over
//                       KYX_MSSBENCH_SECONDS (default 10) as a fraction of
//                       the 20 ms period (cpu_per_period), the missed
//                       completions, and whether the server thread got the
//                       first-in-first-out real-time policy (sched_fifo).
//                       Anchor, same run: a bare waiter's processor time
//                       (waiter_cpu_per_period) for the same wake-ups, a
//                       thread that only waits on a prepared set of as many
//                       events while a ticker sets 8 of them each period;
//                       server_vs_waiter is the ratio.
//   PositionQuery       in the same run, turn about: a position query of
//                       the 8 streams from this thread, and an event
//                       ping-pong between this thread and the server thread
//                       (this thread sets the event of a ninth stream's part
//                       buffer; the server thread's BufferProcess sets the
//                       event this thread waits for). Medians and 99th
//                       percentiles in microseconds, the ratio of the
//                       medians (query_vs_pingpong) and the query's 99th
//                       percentile as a fraction of the period.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "lib/MediaServer/kyxMediaServerCore_Thread.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/ThreadCpuClock.h"
#include "tools/kyx-mss-soak/mssSoakStreams.h"

namespace kyx {
namespace {

using mss_soak::TmssSoakConfig;
using mss_soak::TmssSoakProcessor;
using mss_soak::TmssSoakStreams;

constexpr TmssSoakConfig CMediaServerBench_Config{8, 3, 960, 48000};

double MediaServerBench_Seconds() {
  const char* text = std::getenv("KYX_MSSBENCH_SECONDS");
  const double seconds = text != nullptr ? std::atof(text) : 10.0;
  return seconds > 0 ? seconds : 10.0;
}

// A server started and running, shut down at the end.
class TMediaServerBenchServer {
public:
  TMediaServerBenchServer() : FServer(new TkyxMediaServerThread()) {
    FServer->FreeOnTerminateSet(true);
    FServer->Start();
    FServer->Run();
  }
  ~TMediaServerBenchServer() {
    FServer->Stop();
    FServer->Shutdown();
  }
  TkyxMediaServerThread* operator->() const { return FServer; }
  TkyxMediaServerThread* get() const { return FServer; }

private:
  TkyxMediaServerThread* FServer;
};

// The floor under the server's figure: a thread that does nothing but wait
// on a prepared set of 7 + 8 x 3 events, woken as often as the server is
// (8 events set every period), for ASeconds. Its processor time per period
// as a fraction of the period.
double MediaServerBench_WaiterCpuPerPeriod(const TmssSoakConfig& AConfig, double ASeconds) {
  const size_t count = 7 + size_t(AConfig.Streams * AConfig.BuffersPerStream);
  std::vector<std::unique_ptr<TEvent>> events;
  std::vector<TEvent*> raw;
  for (size_t i = 0; i < count; ++i) {
    events.push_back(std::make_unique<TEvent>(false, false));
    raw.push_back(events.back().get());
  }
  std::atomic<bool> stop{false};
  std::atomic<TThreadID> waiterId{0};
  std::thread waiter([&] {
    waiterId.store(CurrentThreadId());
    TEventWaitSet set;
    set.Assign(std::span<TEvent* const>(raw));
    while (!stop.load(std::memory_order_acquire)) set.Wait(INFINITE);
  });
  while (waiterId.load() == 0) std::this_thread::yield();

  IRef<IClockService> clock = ClockServiceGet();
  const int64_t period = AConfig.Period__ns();
  int64_t next = clock->PerformanceCounter() + period;
  const int64_t cpuStart = ThreadCpuTime__ns(waiterId.load());
  const int64_t start = clock->PerformanceCounter();
  const int64_t end = start + static_cast<int64_t>(ASeconds * 1e9);
  int32_t buffer = 0;
  while (next < end) {
    clock->SleepUntil(next);
    for (int32_t stream = 0; stream < AConfig.Streams; ++stream)
      raw[7 + size_t(stream * AConfig.BuffersPerStream + buffer)]->SetEvent();
    buffer = (buffer + 1) % AConfig.BuffersPerStream;
    next += period;
  }
  const int64_t cpu = ThreadCpuTime__ns(waiterId.load()) - cpuStart;
  const int64_t elapsed = clock->PerformanceCounter() - start;
  stop.store(true, std::memory_order_release);
  raw[0]->SetEvent();
  waiter.join();
  return static_cast<double>(cpu) / (static_cast<double>(elapsed) / static_cast<double>(period)) /
         static_cast<double>(period);
}

void BM_MediaServer_ServerCpuPerPeriod(benchmark::State& AState) {
  const double seconds = MediaServerBench_Seconds();
  const TmssSoakConfig config = CMediaServerBench_Config;
  for (auto _ : AState) {
    const double waiter = MediaServerBench_WaiterCpuPerPeriod(config, seconds);
    TMediaServerBenchServer server;
    TmssSoakStreams streams(server.get(), config);
    streams.Start();
    const TThreadID thread = server->ThreadID();
    IRef<IClockService> clock = ClockServiceGet();
    // The first periods carry the streams' start.
    clock->SleepUntil(clock->PerformanceCounter() + 2 * config.Period__ns());
    const int64_t cpuStart = ThreadCpuTime__ns(thread);
    const int64_t start = clock->PerformanceCounter();
    clock->SleepUntil(start + static_cast<int64_t>(seconds * 1e9));
    const int64_t cpu = ThreadCpuTime__ns(thread) - cpuStart;
    const int64_t elapsed = clock->PerformanceCounter() - start;
    const bool fifo = ThreadSchedulingIsFifo(thread);
    streams.Stop();
    const double periods = static_cast<double>(elapsed) / static_cast<double>(config.Period__ns());
    AState.SetIterationTime(static_cast<double>(elapsed) / 1e9);
    const double fraction = static_cast<double>(cpu) / periods / static_cast<double>(config.Period__ns());
    AState.counters["cpu_per_period"] = fraction;
    AState.counters["waiter_cpu_per_period"] = waiter;
    AState.counters["server_vs_waiter"] = fraction / waiter;
    AState.counters["missed"] = static_cast<double>(streams.MissedCompletions());
    AState.counters["sched_fifo"] = fifo ? 1 : 0;
  }
}
BENCHMARK(BM_MediaServer_ServerCpuPerPeriod)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The ninth stream of the ping-pong: one part buffer, which this thread
// completes; the server thread answers from BufferProcess.
class TMediaServerBenchPingProcessor : public TmssSoakProcessor {
public:
  TMediaServerBenchPingProcessor() : TmssSoakProcessor(8, 1, 960, 48000) {}
  HRESULT BufferProcess(int32_t AFrameCount, void* ABuffer) override {
    const HRESULT result = TmssSoakProcessor::BufferProcess(AFrameCount, ABuffer);
    Pong.SetEvent();
    return result;
  }
  TEvent Pong{false, false};
};

double MediaServerBench_Percentile(std::vector<int64_t>& ASamples, double AFraction) {
  std::sort(ASamples.begin(), ASamples.end());
  const size_t index = std::min(ASamples.size() - 1, static_cast<size_t>(AFraction * ASamples.size()));
  return static_cast<double>(ASamples[index]);
}

void BM_MediaServer_PositionQuery(benchmark::State& AState) {
  const TmssSoakConfig config = CMediaServerBench_Config;
  const int32_t rounds = 4000;
  for (auto _ : AState) {
    TMediaServerBenchServer server;
    TmssSoakStreams streams(server.get(), config);
    streams.Start();
    auto* ping = new TMediaServerBenchPingProcessor();
    IRef<IkyxMediaStreamProcessor> pingRef(ping);
    server->StreamAdd(pingRef, 1, 960);

    IRef<IClockService> clock = ClockServiceGet();
    std::vector<int64_t> positions(streams.Processors().size());
    std::vector<HRESULT> results(streams.Processors().size());
    std::vector<int64_t> queries;
    std::vector<int64_t> pingPongs;
    queries.reserve(rounds);
    pingPongs.reserve(rounds);
    int32_t failures = 0;
    for (int32_t i = 0; i < rounds; ++i) {
      int64_t t0 = clock->PerformanceCounter();
      if (FAILED(server->StreamsPositionsGet(spkRealTime, streams.Processors(), positions, results))) ++failures;
      queries.push_back(clock->PerformanceCounter() - t0);

      t0 = clock->PerformanceCounter();
      ping->BufferEvent(0)->SetEvent();
      ping->Pong.WaitFor(1000);
      pingPongs.push_back(clock->PerformanceCounter() - t0);
    }
    server->StreamRemove(pingRef);
    streams.Stop();

    const double queryMedian = MediaServerBench_Percentile(queries, 0.5);
    const double queryP99 = MediaServerBench_Percentile(queries, 0.99);
    const double pingMedian = MediaServerBench_Percentile(pingPongs, 0.5);
    const double pingP99 = MediaServerBench_Percentile(pingPongs, 0.99);
    AState.SetIterationTime(queryMedian / 1e9);
    AState.counters["query_median_us"] = queryMedian / 1e3;
    AState.counters["query_p99_us"] = queryP99 / 1e3;
    AState.counters["pingpong_median_us"] = pingMedian / 1e3;
    AState.counters["pingpong_p99_us"] = pingP99 / 1e3;
    AState.counters["query_vs_pingpong"] = queryMedian / pingMedian;
    AState.counters["query_p99_of_period"] = queryP99 / static_cast<double>(config.Period__ns());
    AState.counters["query_failures"] = failures;
  }
}
BENCHMARK(BM_MediaServer_PositionQuery)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kyx
