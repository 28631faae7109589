#pragma once
// A stream's timing statistics as a stream processor hands them out: the
// real collector (TkyxMediaStreamStatistics) behind the stream statistics
// interface, for tests of the code that drives a stream's statistics.
//
// The calls that change the collector are written to Calls, in order:
// "DurationMax <ms>", "DurationInitMin <ms>", "UpdateInterval <ms>",
// "CapacitySet <n>", "Reset", "Enabled on" / "Enabled off". Reset restarts for
// frames of 4 bytes at 48 kHz. Enabling only sets Enabled unless a test
// overrides EnabledApply (and EnabledGet). The position and time queries
// answer 0; StreamingLatency__msGet answers Latency__ms with LatencyResult.
//
// The reference count is kept but frees nothing: the object lives in its
// test's scope and must outlive every reference.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/MediaServer/kyxMediaServerCore.h"
#include "lib/MediaServer/kyxMediaStreamStatistics.h"
#include "platform/rtl/HResult.h"

namespace kyx {

class TkyxTestStreamStatistics : public TkyxMediaStreamStatistics, public IkyxMediaStreamStatistics {
public:
  // A descendant whose update handler uses its own part clears the handler
  // in its own destructor; this one comes too late for that.
  ~TkyxTestStreamStatistics() override {
    if (OnUpdateGet().Assigned()) OnUpdateSet(nullptr);
  }
  int32_t _AddRef() noexcept override { return ++FRefCount; }
  int32_t _Release() noexcept override { return --FRefCount; }

  uint32_t CapacityGet() override { return TkyxMediaStreamStatistics::CapacityGet(); }
  void CapacitySet(uint32_t AValue) override {
    Calls.push_back("CapacitySet " + std::to_string(AValue));
    TkyxMediaStreamStatistics::CapacitySet(AValue);
  }
  double DurationInitMin__msGet() override { return TkyxMediaStreamStatistics::DurationInitMin__msGet(); }
  void DurationInitMin__msSet(double AValue) override {
    Calls.push_back("DurationInitMin " + std::to_string(std::llround(AValue)));
    TkyxMediaStreamStatistics::DurationInitMin__msSet(AValue);
  }
  double DurationMax__msGet() override { return TkyxMediaStreamStatistics::DurationMax__msGet(); }
  void DurationMax__msSet(double AValue) override {
    Calls.push_back("DurationMax " + std::to_string(std::llround(AValue)));
    TkyxMediaStreamStatistics::DurationMax__msSet(AValue);
  }
  bool EnabledGet() override { return Enabled; }
  void EnabledSet(bool AValue) override {
    Calls.push_back(AValue ? "Enabled on" : "Enabled off");
    EnabledApply(AValue);
  }
  int64_t FrameCountProcessedGet() override { return 0; }
  int64_t StreamingPositionCurrent__framesGet() override { return 0; }
  int64_t StreamingPositionLast__framesGet() override { return 0; }
  uint32_t StreamingSampleRateGet() override { return 48000; }
  TkyxTimeCounterClass TimeCounterGet() override { return TimeCounter(); }
  uint32_t UpdateInterval__msGet() override { return TkyxMediaStreamStatistics::UpdateInterval__msGet(); }
  void UpdateInterval__msSet(uint32_t AValue) override {
    Calls.push_back("UpdateInterval " + std::to_string(AValue));
    TkyxMediaStreamStatistics::UpdateInterval__msSet(AValue);
  }
  bool AnalyzerAccept(TkyxMediaStreamStatisticsAnalyser* AAnalyser) override {
    return TkyxMediaStreamStatistics::AnalyzerAccept(AAnalyser);
  }
  void Dump(const std::string& AFileName) override { TkyxMediaStreamStatistics::Dump(AFileName, "test stream"); }
  bool LogProcess(const TkyxMediaStreamStatisticsLogProcessProc& AProcessProc) override {
    return TkyxMediaStreamStatistics::LogProcess(AProcessProc);
  }
  bool LogProcess_Ref(const TkyxMediaStreamStatisticsLogProcessProcRef& AProcessProcRef) override {
    return TkyxMediaStreamStatistics::LogProcess_Ref(AProcessProcRef);
  }
  void Reset() override {
    Calls.push_back("Reset");
    TkyxMediaStreamStatistics::Reset(4, 48000);
  }
  HRESULT StreamingLatency__msGet(double& ALatency__ms, TkyxMediaStreamingLatencyComponent) override {
    ALatency__ms = Latency__ms;
    return LatencyResult;
  }
  HRESULT StreamingPositionCurrent__framesGetSafe(int64_t& APosition) override {
    APosition = StreamingPositionCurrent__framesGet();
    return S_OK;
  }
  HRESULT TimeIOCurrent__msGet(double& AValue) override {
    AValue = 0;
    return S_OK;
  }
  HRESULT TimeIOStarted__msGet(double& AValue) override {
    AValue = 0;
    return S_OK;
  }
  bool ReadyCheck() override { return TkyxMediaStreamStatistics::ReadyCheck(); }

  std::vector<std::string> Calls;
  bool Enabled = false;
  double Latency__ms = 0;
  HRESULT LatencyResult = S_OK;

protected:
  // What enabling does beyond the call's record.
  virtual void EnabledApply(bool AValue) { Enabled = AValue; }

private:
  std::atomic<int32_t> FRefCount{0};
};

}  // namespace kyx
