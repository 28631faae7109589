#pragma once
// The timing statistics of one stream: at a fixed short interval the stream
// side reads its position between two performance-counter readings and
// offers the pair to the collector, which keeps it in a bounded position log.
// The analyser (kyxMediaStreamTimingAnalyser.h) fits time against position
// through the log to learn the stream's actual rate and start time.
//
//   TkyxMediaStreamStatistics stats;               // usually the base of a stream's statistics
//   stats.Reset(4, 48000);                         // bytes per frame, frames per second
//   stats.OnUpdateSet(TkyxMediaStreamStatisticsUpdateEvent::Of(this, &TFoo::Sample));
//   ... the statistics update thread runs DoUpdate every UpdateInterval__ms;
//       Sample fills an entry and calls stats.LogEntryAdd(entry)
//   if (stats.ReadyCheck()) stats.AnalyzerAccept(analyser);
//   stats.OnUpdateSet(nullptr);                     // before the collector goes
//
// Threads: the update thread samples (DoUpdate, LogEntryAdd), the media
// server thread may sample too and installs or removes the handler, the
// user-interface thread resets, reads and dumps. The log is handed over
// through three atomic slots and borrowed with its borrow count; the sampling
// path takes no lock but the log's own.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "lib/Common/kyxCustomLog.h"
#include "lib/Math/kyxMath_Func.h"
#include "lib/MediaServer/kyxMediaServerCore.h"
#include "lib/RTL/kyxTimeCounter.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/Object.h"

namespace kyx {

class TWaitableTimer;
class TkyxMediaStreamStatisticsAnalyser;

// One sample of a stream. The four fields are also addressable as an array
// (Fields), in this order.
struct TkyxMediaStreamPositionLogEntry {
  // Ticks between the start of the previous update and the offer of this entry.
  int64_t TimeStamp_SinceUpdated = 0;
  // Stream position in bytes; keeps growing across buffer loops. -1: the empty entry.
  int64_t Position = -1;
  // Ticks read right after the position was read.
  int64_t TimeStamp_PC_After = 0;
  // Ticks read right before the position was read.
  int64_t TimeStamp_PC_Before = 0;

  static constexpr size_t FieldCount = 4;
  std::span<int64_t, FieldCount> Fields() noexcept {
    return std::span<int64_t, FieldCount>(&TimeStamp_SinceUpdated, FieldCount);
  }
  std::span<const int64_t, FieldCount> Fields() const noexcept {
    return std::span<const int64_t, FieldCount>(&TimeStamp_SinceUpdated, FieldCount);
  }
};
// Fields relies on the four values lying back to back (32 bytes per entry).
static_assert(sizeof(TkyxMediaStreamPositionLogEntry) == 4 * sizeof(int64_t));
static_assert(offsetof(TkyxMediaStreamPositionLogEntry, TimeStamp_PC_Before) == 3 * sizeof(int64_t));

// Indexes of Fields.
enum TkyxMediaStreamPositionLogEntryField : uint8_t {
  kyxmsplefTimeStamp_SinceUpdated,
  kyxmsplefPosition,
  kyxmsplefTimeStamp_PC_After,
  kyxmsplefTimeStamp_PC_Before,
};

// The ring log of a stream's samples, with the stream format and the
// counter rate it was made for.
class TkyxMediaStreamPositionLog : public TkyxCustomLogT<TkyxMediaStreamPositionLogEntry> {
public:
  TkyxMediaStreamPositionLog(int32_t ACapacity, uint32_t ABytesPerSample, uint32_t ASamplesPerSecond,
                             double ATickCountPerSecond);

  // Bytes per frame, all channels.
  uint32_t BytesPerSample() const { return FBytesPerSample; }
  // Nominal frames per second.
  uint32_t SamplesPerSecond() const { return FSamplesPerSecond; }
  double TickCountPerSecond() const { return FTickCountPerSecond; }

  // Read (same arguments and result) and, under the same hold of the log's
  // lock, the collector's start entry of this log (Position -1 when its
  // sampling has not started since the last restart): a pass pairs its
  // entries with their own run's start even when a Reset has meanwhile made
  // another log current or restarted this one.
  bool ReadWithPositionInitial(std::span<TkyxMediaStreamPositionLogEntry> AEntries, int32_t ACount,
                               int32_t& ACountRead, TkyxCustomLogReadCursorAction ACursorAction, int32_t ACountMin,
                               TkyxMediaStreamPositionLogEntry& APositionInitial);

private:
  // The collector keeps the bookkeeping of the samples offered to this log
  // beside it and reads and writes it, with the ring, under the ring's lock:
  // the sampler and the readers then share no lock but the log's own, and a
  // new log starts with fresh bookkeeping.
  friend class TkyxMediaStreamStatistics;

  struct TBookkeeping {
    // The last entry stored in the ring.
    TkyxMediaStreamPositionLogEntry Added_Last;
    // The first entry offered since the last restart.
    TkyxMediaStreamPositionLogEntry PositionInitial_First;
    // The last entry at the first entry's position; Position -1: not started.
    TkyxMediaStreamPositionLogEntry PositionInitial_Last;
    // The last entry offered, stored or not.
    TkyxMediaStreamPositionLogEntry Updated_Last;
    // The update intervals seen since the last restart, in ms.
    TkyxStatisticsCalculator Stats_UpdateInterval;
    // The lowest and the highest lag (ms of counter time beyond the stream
    // time) seen since the start entry, each taken where the position had
    // just moved on; the start entry's own lag is 0.
    double Lag__msMin = 0;
    double Lag__msMax = 0;

    bool Started() const { return PositionInitial_Last.Position >= 0; }
    const TkyxMediaStreamPositionLogEntry& PositionInitial() const {
      return PositionInitial_Last.Position > 0 ? PositionInitial_First : PositionInitial_Last;
    }
    void Restart();
  };

  TBookkeeping FBookkeeping;
  const uint32_t FBytesPerSample;
  const uint32_t FSamplesPerSecond;
  const double FTickCountPerSecond;
};

using TkyxMediaStreamStatisticsUpdateEvent = TMethod<void(TkyxMediaStreamStatistics* AStatistics)>;

class TkyxMediaStreamStatistics : public TObject {
public:
  TkyxMediaStreamStatistics();
  // The handler must have been cleared (consistency check).
  ~TkyxMediaStreamStatistics() override;
  TkyxMediaStreamStatistics(const TkyxMediaStreamStatistics&) = delete;
  TkyxMediaStreamStatistics& operator=(const TkyxMediaStreamStatistics&) = delete;

  // The counter whose ticks the entries carry, and the file-time counter the
  // dump names beside it.
  static TkyxTimeCounterClass TimeCounter();
  static TkyxTimeCounterClass TimeCounter_FT();

  // Restarts sampling for a stream format (both at least 1): the same format
  // empties the current log, another queues a new log of Capacity entries.
  void Reset(uint32_t ABytesPerSample, uint32_t ASamplesPerSecond);

  uint32_t CapacityGet() const { return FCapacity.load(std::memory_order_relaxed); }
  // Capacity of new logs (at least 1); the current log is resized to it.
  void CapacitySet(uint32_t AValue);
  // Settle time: entries are stored only once this much time has passed
  // since the start entry. Set values are rounded up to whole nanoseconds.
  double DurationInitMin__msGet() const;
  void DurationInitMin__msSet(double AValue);
  // Storing stops once this much time has passed since the start entry; 0: no limit.
  double DurationMax__msGet() const;
  void DurationMax__msSet(double AValue);
  // The timer period (ms) for a timer made from now on; an existing timer keeps its own.
  uint32_t UpdateInterval__msGet() const { return FUpdateInterval__ms.load(std::memory_order_relaxed); }
  void UpdateInterval__msSet(uint32_t AValue) { FUpdateInterval__ms.store(AValue, std::memory_order_relaxed); }
  // Time until the next update is due at ATickCountCurrent, in ms; negative when overdue.
  double ExpiresIn__msGet(int64_t ATickCountCurrent) const;

  // The current log's format; 0 without a log.
  uint32_t BytesPerSampleGet();
  uint32_t SamplesPerSecondGet();

  // Calls AProcessProc (which must be assigned) with the current log,
  // borrowed for the call, or with none, and returns its result.
  bool LogProcess(const TkyxMediaStreamStatisticsLogProcessProc& AProcessProc);
  bool LogProcess_Ref(const TkyxMediaStreamStatisticsLogProcessProcRef& AProcessProcRef);
  // Lets AAnalyser (required) process the log when something was stored
  // since its last pass; false otherwise.
  bool AnalyzerAccept(TkyxMediaStreamStatisticsAnalyser* AAnalyser);
  // True when enough history has been gathered for a fit.
  bool ReadyCheck();
  // Writes the diagnostic file: the header lines and one line per held entry.
  void Dump(const std::string& AFileName, const std::string& AIdent);

  // Offers one sample (from the OnUpdate handler); stores it when the settle
  // time has passed and the maximum duration has not. Fills
  // TimeStamp_SinceUpdated. While a maximum duration is set and has not
  // passed, a stream that does not yet run steadily (its lag behind the
  // counter drifts by more than LagSpreadMax__ms, as when it stalls or
  // catches up) starts over from this sample: the held entries are dropped
  // and the settle time and the maximum duration count from here.
  void LogEntryAdd(TkyxMediaStreamPositionLogEntry& AEntry);
  static constexpr double LagSpreadMax__ms = 25.0;
  // One update: calls the OnUpdate handler, when there is one.
  void DoUpdate();

  // The collector's timer; the first read makes and arms it with the period
  // then current. Kept until the handler is cleared or the collector goes.
  TWaitableTimer* hEvent_Invalidate();
  const TkyxMediaStreamStatisticsUpdateEvent& OnUpdateGet() const { return FOnUpdate; }
  // Installs (registers with the statistics update thread and runs one
  // update at once) or removes the sampling handler (unregisters and closes
  // the timer). Replacing one handler by another without clearing first
  // fails the consistency check; setting the same one again does nothing.
  void OnUpdateSet(const TkyxMediaStreamStatisticsUpdateEvent& AValue);

  // The bookkeeping of the current log (read under its lock; empty entries
  // without a log).
  // The entry the time tests count from: the last sample still at the first
  // sample's position when the stream started from 0, else the first sample.
  TkyxMediaStreamPositionLogEntry LogEntry_PositionInitial();
  bool LogStarted();
  TkyxMediaStreamPositionLogEntry LogEntry_Added_Last();
  TkyxMediaStreamPositionLogEntry LogEntry_Updated_Last();
  // The update intervals seen by LogEntryAdd since the last restart, in ms.
  TkyxStatisticsCalculator Stats_UpdateInterval();
  int64_t TimeStamp_LastUpdated() const { return FTimeStamp_LastUpdated.load(std::memory_order_relaxed); }

private:
  // Borrows the current log (making a queued one current first when the
  // retired slot is free); nullptr when there is none. Give it back with
  // RefRelease.
  TkyxMediaStreamPositionLog* LogAcquire();
  // Waits until no reader is between reading the current slot and
  // borrowing, then until ALog is no longer borrowed, and frees it.
  void LogRetire(TkyxMediaStreamPositionLog* ALog);
  void TimerClose();

  // The settings are set from the user-interface thread while the sampler
  // reads them: single values, so relaxed atomics are enough.
  std::atomic<int64_t> FDurationInitMin__ns{0};
  std::atomic<int64_t> FDurationMax__ns{0};
  std::unique_ptr<TWaitableTimer> FhEvent_Invalidate;
  TkyxMediaStreamStatisticsUpdateEvent FOnUpdate;
  std::atomic<int64_t> FTimeStamp_LastUpdated{0};
  std::atomic<uint32_t> FUpdateInterval__ms{4};
  std::atomic<TkyxMediaStreamPositionLog*> FLogNew{nullptr};
  std::atomic<TkyxMediaStreamPositionLog*> FLogCurrent{nullptr};
  std::atomic<TkyxMediaStreamPositionLog*> FLogOld{nullptr};
  // Readers between loading FLogCurrent and borrowing what they loaded (the
  // swapper counts as one while it moves the slots), counted in the half of
  // the current phase. Retiring a log turns the phase and waits until the
  // half of the phase before is 0: every reader that could still have read
  // the retired log has then borrowed it or never will, while readers that
  // came after count in the other half and cannot keep the wait going.
  std::atomic<uint32_t> FLogAcquirePhase{0};
  std::atomic<int32_t> FLogAcquiringCount[2] = {0, 0};
  // Set while one reader moves a queued log into place: one swapper at a time.
  std::atomic<bool> FLogSwapping{false};
  // Resets one after another: two retirements of the same slots must not
  // interleave. Not on the sampling path.
  std::mutex FResetLock;
  std::atomic<uint32_t> FCapacity{250};
};

// Sampling on a virtual clock (test rigs), for code that cannot include the
// update thread's header: the update thread's SamplingHoldSet and SamplingRun
// (kyxMediaStreamStatistics_UpdateThread.h).
void kyxMediaStreamStatistics_SamplingHoldSet(bool AHeld);
void kyxMediaStreamStatistics_SamplingRun();

namespace detail {
// Test seam: called by LogAcquire on the calling thread at the points named
// below, so that a test can hold a reader there. Null (the default) in the
// program.
enum TkyxMediaStreamStatisticsAcquirePoint : uint8_t {
  kyxmssapLoaded,    // FLogCurrent read, not yet borrowed
  kyxmssapSwapping,  // a queued log taken, the slots not yet moved
};
using TkyxMediaStreamStatisticsAcquireHook = void (*)(TkyxMediaStreamStatistics* AStatistics,
                                                      TkyxMediaStreamStatisticsAcquirePoint APoint);
extern std::atomic<TkyxMediaStreamStatisticsAcquireHook> gkyxMediaStreamStatistics_AcquireHook;
}  // namespace detail

}  // namespace kyx
