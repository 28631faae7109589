#pragma once
// A fake sound-card driver for the media server's stress tests: a thread
// that, every period, completes the next part buffer of each attached fake
// processor, round robin. A processor leaves the driver before its buffers
// go (Detach, called from the processor's Finalize through OnFinalizeSet),
// as a pin cancels its transfers before it closes.
//
//   TMediaServerTestDriver driver(500us);
//   driver.Attach(processor.get());
//   processor->OnFinalizeSet([&] { driver.Detach(processor.get()); });
//   driver.Start();

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/rtl/ClockService.h"
#include "tests/lib/MediaServer/kyxMediaServerFakes.h"

namespace kyx::test {

class TMediaServerTestDriver {
public:
  explicit TMediaServerTestDriver(std::chrono::nanoseconds APeriod) : FPeriod__ns(APeriod.count()) {}
  ~TMediaServerTestDriver() { Stop(); }

  void Attach(TFakeStreamProcessor* AProcessor) {
    std::lock_guard<std::mutex> lock(FLock);
    FProcessors.push_back({AProcessor, 0});
  }
  // After it returns the driver touches AProcessor no more.
  void Detach(TFakeStreamProcessor* AProcessor) {
    std::lock_guard<std::mutex> lock(FLock);
    std::erase_if(FProcessors, [&](const TEntry& AEntry) { return AEntry.Processor == AProcessor; });
  }

  void Start() {
    FStop.store(false);
    FThread = std::thread([this] { Execute(); });
  }
  void Stop() {
    FStop.store(true);
    if (FThread.joinable()) FThread.join();
  }
  int64_t Completions() const { return FCompletions.load(); }

private:
  struct TEntry {
    TFakeStreamProcessor* Processor;
    int32_t Next;
  };

  void Execute() {
    IRef<IClockService> clock = ClockServiceGet();
    int64_t next = clock->PerformanceCounter();
    while (!FStop.load()) {
      {
        std::lock_guard<std::mutex> lock(FLock);
        for (TEntry& entry : FProcessors) {
          if (entry.Processor->BuffersRegistered() == 0) continue;
          entry.Processor->BufferComplete(entry.Next);
          entry.Next = (entry.Next + 1) % entry.Processor->BufferCount();
          FCompletions.fetch_add(1);
        }
      }
      next += FPeriod__ns;
      clock->SleepUntil(next);
    }
  }

  int64_t FPeriod__ns;
  std::mutex FLock;
  std::vector<TEntry> FProcessors;
  std::atomic<bool> FStop{false};
  std::atomic<int64_t> FCompletions{0};
  std::thread FThread;
};

}  // namespace kyx::test
