#include "lib/MediaServer/kyxMediaStreamStatistics.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "lib/MediaServer/kyxMediaStreamStatistics_UpdateThread.h"
#include "lib/MediaServer/kyxMediaStreamTimingAnalyser.h"
#include "lib/RTL/kyxCommandLine.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/WaitableTimer.h"

namespace kyx {

namespace detail {
std::atomic<TkyxMediaStreamStatisticsAcquireHook> gkyxMediaStreamStatistics_AcquireHook{nullptr};
}  // namespace detail

namespace {

void kyxMediaStreamStatistics_AcquirePointReached(TkyxMediaStreamStatistics* AStatistics,
                                                  detail::TkyxMediaStreamStatisticsAcquirePoint APoint) {
  const auto hook = detail::gkyxMediaStreamStatistics_AcquireHook.load(std::memory_order_acquire);
  if (hook != nullptr) hook(AStatistics, APoint);
}

// Gives a borrowed log back on every path.
class TkyxMediaStreamStatisticsLogBorrow {
public:
  explicit TkyxMediaStreamStatisticsLogBorrow(TkyxMediaStreamPositionLog* ALog) : FLog(ALog) {}
  ~TkyxMediaStreamStatisticsLogBorrow() {
    if (FLog != nullptr) FLog->RefRelease();
  }
  TkyxMediaStreamStatisticsLogBorrow(const TkyxMediaStreamStatisticsLogBorrow&) = delete;
  TkyxMediaStreamStatisticsLogBorrow& operator=(const TkyxMediaStreamStatisticsLogBorrow&) = delete;
  TkyxMediaStreamPositionLog* Get() const { return FLog; }

private:
  TkyxMediaStreamPositionLog* FLog;
};

}  // namespace

// --- Position log ---------------------------------------------------------------------

void TkyxMediaStreamPositionLog::TBookkeeping::Restart() {
  PositionInitial_Last = TkyxMediaStreamPositionLogEntry();
  Added_Last = PositionInitial_Last;
  Updated_Last = PositionInitial_Last;
  Stats_UpdateInterval.Reset();
  Lag__msMin = 0;
  Lag__msMax = 0;
}

TkyxMediaStreamPositionLog::TkyxMediaStreamPositionLog(int32_t ACapacity, uint32_t ABytesPerSample,
                                                       uint32_t ASamplesPerSecond, double ATickCountPerSecond)
    : TkyxCustomLogT<TkyxMediaStreamPositionLogEntry>(ACapacity),
      FBytesPerSample(ABytesPerSample),
      FSamplesPerSecond(ASamplesPerSecond),
      FTickCountPerSecond(ATickCountPerSecond) {
  FBookkeeping.Restart();
}

// --- Collector ------------------------------------------------------------------------

TkyxMediaStreamStatistics::TkyxMediaStreamStatistics() = default;

TkyxMediaStreamStatistics::~TkyxMediaStreamStatistics() {
  KYX_ASSERT(!FOnUpdate.Assigned());
  TimerClose();
  delete FLogNew.exchange(nullptr);
  delete FLogCurrent.exchange(nullptr);
  delete FLogOld.exchange(nullptr);
}

TkyxTimeCounterClass TkyxMediaStreamStatistics::TimeCounter() {
  return TkyxTimeCounter_PerformanceCounter::ClassRef();
}

TkyxTimeCounterClass TkyxMediaStreamStatistics::TimeCounter_FT() { return TkyxTimeCounter_FileTime::ClassRef(); }

TkyxMediaStreamPositionLog* TkyxMediaStreamStatistics::LogAcquire() {
  // Counted from before the slot is read until the log read from it is
  // borrowed: a log that Reset retires meanwhile is freed only after the
  // count has been seen at 0, so that nobody can still borrow it.
  uint32_t phase;
  for (;;) {
    phase = FLogAcquirePhase.load(std::memory_order_seq_cst) & 1u;
    FLogAcquiringCount[phase].fetch_add(1, std::memory_order_seq_cst);
    // Counted in the phase still current: a retirement that turns it later
    // waits for this reader.
    if ((FLogAcquirePhase.load(std::memory_order_seq_cst) & 1u) == phase) break;
    FLogAcquiringCount[phase].fetch_sub(1, std::memory_order_seq_cst);
  }
  if (FLogNew.load(std::memory_order_seq_cst) != nullptr &&
      !FLogSwapping.exchange(true, std::memory_order_seq_cst)) {
    // The retired slot holds one log; while Reset has not freed the last
    // one, the new log stays queued and the current one stays in use.
    if (FLogOld.load(std::memory_order_seq_cst) == nullptr) {
      TkyxMediaStreamPositionLog* logNew = FLogNew.exchange(nullptr, std::memory_order_seq_cst);
      if (logNew != nullptr) {
        kyxMediaStreamStatistics_AcquirePointReached(this, detail::kyxmssapSwapping);
        FLogOld.store(FLogCurrent.exchange(logNew, std::memory_order_seq_cst), std::memory_order_seq_cst);
      }
    }
    FLogSwapping.store(false, std::memory_order_seq_cst);
  }
  TkyxMediaStreamPositionLog* log = FLogCurrent.load(std::memory_order_seq_cst);
  kyxMediaStreamStatistics_AcquirePointReached(this, detail::kyxmssapLoaded);
  if (log != nullptr) log->RefSeize();
  FLogAcquiringCount[phase].fetch_sub(1, std::memory_order_seq_cst);
  return log;
}

void TkyxMediaStreamStatistics::LogRetire(TkyxMediaStreamPositionLog* ALog) {
  if (ALog == nullptr) return;
  // A reader that read the slot before the log was retired has either
  // borrowed it by the time the phase before is drained or never will.
  const uint32_t phaseBefore = FLogAcquirePhase.fetch_add(1, std::memory_order_seq_cst) & 1u;
  while (FLogAcquiringCount[phaseBefore].load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  // Borrows are short (one entry, one pass): a few yields usually see the
  // end of one before the 1 ms polls start.
  for (int i = 0; i < 64 && ALog->RefCount() > 0; ++i) std::this_thread::yield();
  while (ALog->RefCount() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  delete ALog;
}

void TkyxMediaStreamStatistics::Reset(uint32_t ABytesPerSample, uint32_t ASamplesPerSecond) {
  KYX_ASSERT(ABytesPerSample >= 1);
  KYX_ASSERT(ASamplesPerSecond >= 1);
  std::lock_guard<std::mutex> resetLock(FResetLock);
  // The queued log goes first: no swap can start with a log after this.
  LogRetire(FLogNew.exchange(nullptr, std::memory_order_seq_cst));
  // A reader may have taken the queued log out already and not yet made it
  // current. Comparing formats before it has would look at a log about to
  // be replaced: a same-format Reset would empty that one and be lost, and
  // a log queued now would wait behind the occupied retired slot.
  while (FLogSwapping.load(std::memory_order_seq_cst)) std::this_thread::yield();
  // Once the swap is over the retired slot can be emptied for good: only a
  // queued log could fill it again, and only this Reset queues one.
  LogRetire(FLogOld.exchange(nullptr, std::memory_order_seq_cst));
  {
    TkyxMediaStreamStatisticsLogBorrow borrow(LogAcquire());
    if (TkyxMediaStreamPositionLog* log = borrow.Get()) {
      TCriticalSectionGuard lock(log->FPositionsUpdateCS);
      // The sampler may go on with this log until the next acquire makes
      // the new one current: it starts over as well.
      log->FBookkeeping.Restart();
      if (log->BytesPerSample() == ABytesPerSample && log->SamplesPerSecond() == ASamplesPerSecond) {
        log->TkyxCustomLogT<TkyxMediaStreamPositionLogEntry>::Reset();
        return;
      }
    }
  }
  auto* logNew = new TkyxMediaStreamPositionLog(static_cast<int32_t>(CapacityGet()), ABytesPerSample,
                                                ASamplesPerSecond,
                                                static_cast<double>(TimeCounter()->QueryFrequency__TicsPerSecond()));
  // Both slots are empty and stay so until this store: the next acquire
  // makes the new log current.
  TkyxMediaStreamPositionLog* previous = FLogNew.exchange(logNew, std::memory_order_seq_cst);
  KYX_ASSERT(previous == nullptr);
  (void)previous;
}

void TkyxMediaStreamStatistics::CapacitySet(uint32_t AValue) {
  FCapacity.store(AValue, std::memory_order_relaxed);
  TkyxMediaStreamStatisticsLogBorrow borrow(LogAcquire());
  if (borrow.Get() != nullptr) borrow.Get()->CapacityUpdate(static_cast<int32_t>(AValue));
}

double TkyxMediaStreamStatistics::DurationInitMin__msGet() const {
  return static_cast<double>(FDurationInitMin__ns.load(std::memory_order_relaxed)) * 1e-6;
}

void TkyxMediaStreamStatistics::DurationInitMin__msSet(double AValue) {
  FDurationInitMin__ns.store(static_cast<int64_t>(std::ceil(AValue * 1000000.0)), std::memory_order_relaxed);
}

double TkyxMediaStreamStatistics::DurationMax__msGet() const {
  return static_cast<double>(FDurationMax__ns.load(std::memory_order_relaxed)) * 1e-6;
}

void TkyxMediaStreamStatistics::DurationMax__msSet(double AValue) {
  FDurationMax__ns.store(static_cast<int64_t>(std::ceil(AValue * 1000000.0)), std::memory_order_relaxed);
}

double TkyxMediaStreamStatistics::ExpiresIn__msGet(int64_t ATickCountCurrent) const {
  return static_cast<double>(UpdateInterval__msGet()) -
         static_cast<double>(ATickCountCurrent - TimeStamp_LastUpdated()) /
             TimeCounter()->QueryFrequency__TicsPerMilliSecond();
}

uint32_t TkyxMediaStreamStatistics::BytesPerSampleGet() {
  TkyxMediaStreamStatisticsLogBorrow borrow(LogAcquire());
  return borrow.Get() != nullptr ? borrow.Get()->BytesPerSample() : 0;
}

uint32_t TkyxMediaStreamStatistics::SamplesPerSecondGet() {
  TkyxMediaStreamStatisticsLogBorrow borrow(LogAcquire());
  return borrow.Get() != nullptr ? borrow.Get()->SamplesPerSecond() : 0;
}

bool TkyxMediaStreamStatistics::LogProcess(const TkyxMediaStreamStatisticsLogProcessProc& AProcessProc) {
  KYX_ASSERT(AProcessProc.Assigned());
  TkyxMediaStreamStatisticsLogBorrow borrow(LogAcquire());
  return AProcessProc(this, borrow.Get());
}

bool TkyxMediaStreamStatistics::LogProcess_Ref(const TkyxMediaStreamStatisticsLogProcessProcRef& AProcessProcRef) {
  KYX_ASSERT(static_cast<bool>(AProcessProcRef));
  TkyxMediaStreamStatisticsLogBorrow borrow(LogAcquire());
  return AProcessProcRef(this, borrow.Get());
}

bool TkyxMediaStreamStatistics::AnalyzerAccept(TkyxMediaStreamStatisticsAnalyser* AAnalyser) {
  KYX_ASSERT(AAnalyser != nullptr);
  TkyxMediaStreamStatisticsLogBorrow borrow(LogAcquire());
  TkyxMediaStreamPositionLog* log = borrow.Get();
  if (log == nullptr) return false;
  int64_t addedLast;
  {
    TCriticalSectionGuard lock(log->FPositionsUpdateCS);
    addedLast = log->FBookkeeping.Added_Last.Position;
  }
  if (addedLast <= AAnalyser->PositionLastProcessed()) return false;
  return AAnalyser->Process(this, log);
}

bool TkyxMediaStreamStatistics::ReadyCheck() {
  TkyxMediaStreamStatisticsLogBorrow borrow(LogAcquire());
  TkyxMediaStreamPositionLog* log = borrow.Get();
  if (log == nullptr) return false;
  TCriticalSectionGuard lock(log->FPositionsUpdateCS);
  const auto& book = log->FBookkeeping;
  if (!book.Started()) return false;
  const TkyxMediaStreamPositionLogEntry& start = book.PositionInitial();
  const int64_t ticks = book.Updated_Last.TimeStamp_PC_After - start.TimeStamp_PC_After;
  if (FDurationMax__ns.load(std::memory_order_relaxed) > 0) {
    // Ready once the whole maximum duration has been observed.
    return static_cast<double>(ticks) / TimeCounter()->QueryFrequency__TicsPerMilliSecond() > DurationMax__msGet();
  }
  const double elapsed = static_cast<double>(ticks) / log->TickCountPerSecond();
  const double streamTime = static_cast<double>(book.Updated_Last.Position - start.Position) /
                            log->SamplesPerSecond() / log->BytesPerSample();
  // The samples of the first 100 ms are not trusted: the stream's clock
  // still settles.
  if (elapsed < 0.1) log->TkyxCustomLogT<TkyxMediaStreamPositionLogEntry>::Reset();
  const int32_t held = log->CountReadAvailableCalculate(100);
  return elapsed > 0.5 && (held >= 50 || std::fabs(elapsed - streamTime) < 0.05 * elapsed);
}

void TkyxMediaStreamStatistics::Dump(const std::string& AFileName, const std::string& AIdent) {
  static constexpr const char* CRLF = "\r\n";
  std::string text;
  if (!AIdent.empty()) text += "Ident:\t" + AIdent + CRLF;
  if (TCommandLineParam::Create("mss-no-avrt")) text += std::string("mss-no-avrt:\t+") + CRLF;
  TkyxMediaStreamStatisticsLogBorrow borrow(LogAcquire());
  TkyxMediaStreamPositionLog* log = borrow.Get();
  if (log == nullptr) {
    text += std::string("(n/a)") + CRLF;
    FileWriteAtomic(AFileName, text);
    return;
  }
  // Sized before the lock: the sampler must not wait for an allocation. A
  // capacity that grows meanwhile only leaves the newest entries out.
  std::vector<TkyxMediaStreamPositionLogEntry> entries(static_cast<size_t>(log->Capacity()));
  int32_t count = 0;
  int32_t capacity = 0;
  {
    // Entries and capacity from one moment of the ring.
    TCriticalSectionGuard lock(log->FPositionsUpdateCS);
    capacity = log->Capacity();
    log->ReadInternal(entries.data(), static_cast<int32_t>(entries.size()), count, false);
  }
  if (count > 0) {
    const TkyxTimeCounterClass counter = TimeCounter();
    const double tickCountPerSecond = log->TickCountPerSecond();
    text += Format("Timer (PC), tics-per-sec:\t%g", {tickCountPerSecond}) + CRLF;
    text += Format("  PC Freq:\t%d", {counter->QueryFrequency__TicsPerSecond()}) + CRLF;
    text += Format("  PC Value:\t%d", {counter->QueryTickCount()}) + CRLF;
    text += Format("Timer (FT), tics-per-sec:\t%d", {TimeCounter_FT()->QueryFrequency__TicsPerSecond()}) + CRLF;
    text += Format("Sample Rate, Hz:\t%d", {log->SamplesPerSecond()}) + CRLF;
    text += Format("UpdateInterval, ms:\t%d", {UpdateInterval__msGet()}) + CRLF;
    text += Format("Bytes-per-frame(sample):\t%d", {log->BytesPerSample()}) + CRLF;
    text += Format("Capacity:\t%d", {capacity}) + CRLF;
    text += std::string(
                "Before (PC), ticks\tPos\tAfter (PC), ticks\tdPos, samples\tdPos, ms\tdPC, ms\tdTS(u), ms") +
            CRLF;
    const double samplesPerMs = log->SamplesPerSecond() / 1000.0;
    const double ticksPerMs = tickCountPerSecond / 1000.0;
    for (int32_t i = 0; i < count; ++i) {
      const TkyxMediaStreamPositionLogEntry& e = entries[static_cast<size_t>(i)];
      double dPos = 0.0, dPos__ms = 0.0, dPC__ms = 0.0, dTS__ms = 0.0;
      if (i > 0) {
        const TkyxMediaStreamPositionLogEntry& prev = entries[static_cast<size_t>(i - 1)];
        dPos = static_cast<double>(e.Position - prev.Position) / log->BytesPerSample();
        dPos__ms = dPos / samplesPerMs;
        dPC__ms = static_cast<double>(e.TimeStamp_PC_After - prev.TimeStamp_PC_After) / ticksPerMs;
        dTS__ms = static_cast<double>(e.TimeStamp_SinceUpdated) / ticksPerMs;
      }
      text += Format("%d\t%d\t%d\t%.1f\t%.3f\t%.2f\t%.1f",
                     {e.TimeStamp_PC_Before, e.Position, e.TimeStamp_PC_After, dPos, dPos__ms, dPC__ms, dTS__ms}) +
              CRLF;
    }
  }
  FileWriteAtomic(AFileName, text);
}

void TkyxMediaStreamStatistics::LogEntryAdd(TkyxMediaStreamPositionLogEntry& AEntry) {
  TkyxMediaStreamStatisticsLogBorrow borrow(LogAcquire());
  TkyxMediaStreamPositionLog* log = borrow.Get();
  if (log == nullptr) return;
  const TkyxTimeCounterClass counter = TimeCounter();
  const double ticksPerMs = counter->QueryFrequency__TicsPerMilliSecond();
  AEntry.TimeStamp_SinceUpdated = counter->QueryTickCount() - TimeStamp_LastUpdated();
  const int64_t durationInitMin__ns = FDurationInitMin__ns.load(std::memory_order_relaxed);
  const int64_t durationMax__ns = FDurationMax__ns.load(std::memory_order_relaxed);

  TCriticalSectionGuard lock(log->FPositionsUpdateCS);
  auto& book = log->FBookkeeping;
  book.Stats_UpdateInterval.Add(static_cast<double>(AEntry.TimeStamp_SinceUpdated) / ticksPerMs);
  const bool started = book.Started();
  int64_t sinceStart = started ? AEntry.TimeStamp_PC_After - book.PositionInitial().TimeStamp_PC_After : 0;
  if (started && durationMax__ns > 0 && AEntry.Position != book.Updated_Last.Position &&
      static_cast<double>(sinceStart) / ticksPerMs <= static_cast<double>(durationMax__ns) * 1e-6) {
    // Where the position has just moved on, it tells the stream's progress
    // best: a stream whose clock is fitted from here on must keep its lag
    // there within a few update intervals. A stream that stands still for a
    // while (a sound server's first blocks), goes back or jumps ahead has
    // a timing before that no fit of the later one describes.
    const TkyxMediaStreamPositionLogEntry& start = book.PositionInitial();
    const double lag__ms = static_cast<double>(sinceStart) / ticksPerMs -
                           static_cast<double>(AEntry.Position - start.Position) * 1000.0 / log->BytesPerSample() /
                               log->SamplesPerSecond();
    book.Lag__msMin = std::min(book.Lag__msMin, lag__ms);
    book.Lag__msMax = std::max(book.Lag__msMax, lag__ms);
    if (book.Lag__msMax - book.Lag__msMin > LagSpreadMax__ms) {
      log->TkyxCustomLogT<TkyxMediaStreamPositionLogEntry>::Reset();
      book.PositionInitial_First = AEntry;
      book.PositionInitial_Last = AEntry;
      book.Lag__msMin = 0;
      book.Lag__msMax = 0;
      sinceStart = 0;
    }
  }
  bool store = durationInitMin__ns == 0 ||
               (started && static_cast<double>(sinceStart) / counter->QueryFrequency__TicsPerNanoSecond() >
                               static_cast<double>(durationInitMin__ns));
  if (store && durationMax__ns > 0 && started &&
      static_cast<double>(sinceStart) / ticksPerMs > static_cast<double>(durationMax__ns) * 1e-6)
    store = false;
  if (store) {
    log->WriteInternal(AEntry);
    book.Added_Last = AEntry;
  }
  book.Updated_Last = AEntry;
  if (!started) {
    book.PositionInitial_First = AEntry;
    book.PositionInitial_Last = AEntry;
  } else if (book.PositionInitial_Last.Position == AEntry.Position) {
    book.PositionInitial_Last = AEntry;
  }
}

void TkyxMediaStreamStatistics::DoUpdate() {
  if (!FOnUpdate.Assigned()) return;
  // The time the update began, not when it ended: the next entry's
  // TimeStamp_SinceUpdated measures the timer's period, not the handler's.
  const int64_t t = TimeCounter()->QueryTickCount();
  FOnUpdate(this);
  FTimeStamp_LastUpdated.store(t, std::memory_order_relaxed);
}

TWaitableTimer* TkyxMediaStreamStatistics::hEvent_Invalidate() {
  if (!FhEvent_Invalidate) FhEvent_Invalidate = std::make_unique<TWaitableTimer>(UpdateInterval__msGet());
  return FhEvent_Invalidate.get();
}

void TkyxMediaStreamStatistics::TimerClose() { FhEvent_Invalidate.reset(); }

void TkyxMediaStreamStatistics::OnUpdateSet(const TkyxMediaStreamStatisticsUpdateEvent& AValue) {
  // Clearing an unassigned handler is no repetition but a caller's mistake.
  if (AValue.Assigned() && AValue == FOnUpdate) return;
  KYX_ASSERT(AValue.Assigned() != FOnUpdate.Assigned());
  if (AValue.Assigned()) {
    // Stored before the registration, which hands the collector to the
    // update thread: the thread's first DoUpdate sees it.
    FOnUpdate = AValue;
    try {
      TkyxMediaStreamStatisticsUpdateControlThread::Notify(this, true);
    } catch (...) {
      // Refused (no room on the thread): the collector stays unregistered.
      FOnUpdate = TkyxMediaStreamStatisticsUpdateEvent();
      TimerClose();
      throw;
    }
    DoUpdate();
  } else {
    // Unregistered first: once the thread has left the collector, nothing
    // there reads the handler any more while it is cleared.
    TkyxMediaStreamStatisticsUpdateControlThread::Notify(this, false);
    FOnUpdate = AValue;
    TimerClose();
  }
}

bool TkyxMediaStreamPositionLog::ReadWithPositionInitial(std::span<TkyxMediaStreamPositionLogEntry> AEntries,
                                                         int32_t ACount, int32_t& ACountRead,
                                                         TkyxCustomLogReadCursorAction ACursorAction,
                                                         int32_t ACountMin,
                                                         TkyxMediaStreamPositionLogEntry& APositionInitial) {
  // The lock is recursive: Read takes it again inside this hold.
  TCriticalSectionGuard lock(FPositionsUpdateCS);
  if (!Read(AEntries, ACount, ACountRead, ACursorAction, ACountMin)) return false;
  APositionInitial = FBookkeeping.PositionInitial();
  return true;
}

// --- Bookkeeping of the current log ---------------------------------------------------

TkyxMediaStreamPositionLogEntry TkyxMediaStreamStatistics::LogEntry_PositionInitial() {
  TkyxMediaStreamStatisticsLogBorrow borrow(LogAcquire());
  if (borrow.Get() == nullptr) return TkyxMediaStreamPositionLogEntry();
  TCriticalSectionGuard lock(borrow.Get()->FPositionsUpdateCS);
  return borrow.Get()->FBookkeeping.PositionInitial();
}

bool TkyxMediaStreamStatistics::LogStarted() {
  TkyxMediaStreamStatisticsLogBorrow borrow(LogAcquire());
  if (borrow.Get() == nullptr) return false;
  TCriticalSectionGuard lock(borrow.Get()->FPositionsUpdateCS);
  return borrow.Get()->FBookkeeping.Started();
}

TkyxMediaStreamPositionLogEntry TkyxMediaStreamStatistics::LogEntry_Added_Last() {
  TkyxMediaStreamStatisticsLogBorrow borrow(LogAcquire());
  if (borrow.Get() == nullptr) return TkyxMediaStreamPositionLogEntry();
  TCriticalSectionGuard lock(borrow.Get()->FPositionsUpdateCS);
  return borrow.Get()->FBookkeeping.Added_Last;
}

TkyxMediaStreamPositionLogEntry TkyxMediaStreamStatistics::LogEntry_Updated_Last() {
  TkyxMediaStreamStatisticsLogBorrow borrow(LogAcquire());
  if (borrow.Get() == nullptr) return TkyxMediaStreamPositionLogEntry();
  TCriticalSectionGuard lock(borrow.Get()->FPositionsUpdateCS);
  return borrow.Get()->FBookkeeping.Updated_Last;
}

TkyxStatisticsCalculator TkyxMediaStreamStatistics::Stats_UpdateInterval() {
  TkyxMediaStreamStatisticsLogBorrow borrow(LogAcquire());
  if (borrow.Get() == nullptr) return TkyxStatisticsCalculator();
  TCriticalSectionGuard lock(borrow.Get()->FPositionsUpdateCS);
  return borrow.Get()->FBookkeeping.Stats_UpdateInterval;
}

}  // namespace kyx
