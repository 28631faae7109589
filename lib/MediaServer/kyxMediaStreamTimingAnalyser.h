#pragma once
// The stream timing analyser: from the (position, counter time) samples a
// stream's statistics collector gathered, a least-squares line of time
// against position gives the stream's actual frame rate and the counter time
// at which it was at position 0. Each fitted variant is kept as a named
// parameter set, so that two streams can later be compared with the same
// variant (the delay calculator does).
//
//   TkyxMediaStreamStatisticsAnalyser analyser;
//   analyser.LogReadOptions_OverlappingSet(true);   // refit the whole window
//   if (statistics->AnalyzerAccept(&analyser)) {
//     const TkyxMediaStreamTimingParameters* fit = analyser.TimingParameter_ByMaxR2();
//     rate = fit->SampleRate__Hz();  start = fit->TimestampStarted__sec();
//   }
//
// One thread at a time uses an analyser (the analysis layer's); it has no
// lock. It reads a log only while the collector lends it (under the log's
// lock), and the collector's start entry and capacity directly.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/Math/kyxMath_Func.h"
#include "lib/RTL/kyxTimeCounter.h"
#include "platform/rtl/Lists.h"
#include "platform/rtl/Object.h"

namespace kyx {

struct TkyxMediaStreamPositionLogEntry;
class TkyxMediaStreamPositionLog;
class TkyxMediaStreamStatistics;

// The one variant fitted today: performance counter, after-read timestamps
// ("PC:a"), unique positions ("UQ").
inline constexpr const char* CkyxMediaStreamTimingParameters_Name_PC_After_Unique = "PC:a(UQ)";

// One fitted variant of a stream's timing.
class TkyxMediaStreamTimingParameters : public TObject {
public:
  explicit TkyxMediaStreamTimingParameters(std::string AName);

  // Fits time (ticks) against position (bytes) over ACount (> 1) points.
  void Calculate(const double* APositions, const double* ATimestamp__ticks, int32_t ACount,
                 double ASampleRateOriginal__Hz, int32_t ABytesPerSample, double ATickCountPerSecond,
                 TkyxTimeCounterClass ATimeCounter);
  // Calculate for a caller that copied the points itself and took on the way
  // the compensated sums of positions and of stamps (the first point as the
  // start, then the others in order) and the first indices of the smallest
  // and the largest position; the results equal Calculate's bit for bit.
  void CalculateFromSums(const double* APositions, const double* ATimestamp__ticks, int32_t ACount,
                         TkyxSum_Compensated ASumPositions, TkyxSum_Compensated ASumTimestamps,
                         int32_t APositionMinIndex, int32_t APositionMaxIndex, double ASampleRateOriginal__Hz,
                         int32_t ABytesPerSample, double ATickCountPerSecond, TkyxTimeCounterClass ATimeCounter);
  // Takes the values of a fit made elsewhere; the tick rate is the counter's.
  void Update(int32_t AEntryCountProcessed, double ASampleRate__Hz, double ASampleRateOriginal__Hz,
              TkyxTimeCounterClass ATimeCounter, double ATimestampStarted__sec, double AR_squared);

  int32_t EntryCountProcessed() const { return FEntryCountProcessed; }
  bool IsAssigned() const { return FIsAssigned; }
  const std::string& Name() const { return FName; }
  // These require a fit (internal consistency check); TimeCounter_ also a counter.
  double SampleRate__Hz() const;
  double SampleRateOriginal__Hz() const;
  TkyxTimeCounterClass TimeCounter_() const;
  double TimeCounter_TickCountPerSecond() const;
  double TimestampStarted__sec() const;
  double R_squared() const;
  // Frames and seconds of the point with the smallest position, of the one
  // with the largest, and the means.
  double PosFirst() const { return FPosFirst; }
  double PosLast() const { return FPosLast; }
  double PosMean() const { return FPosMean; }
  double TimestampFirst_sec() const { return FTimestampFirst_sec; }
  double TimestampLast_sec() const { return FTimestampLast_sec; }
  double TimestampMean_sec() const { return FTimestampMean_sec; }

private:
  void FitAssign(const double* APositions, const double* ATimestamp__ticks, int32_t ACount, double AY0, double AK,
                 double AR2, size_t APositionMinIndex, size_t APositionMaxIndex, double APositionMean,
                 double ATimestampMean, double ASampleRateOriginal__Hz, int32_t ABytesPerSample,
                 double ATickCountPerSecond, TkyxTimeCounterClass ATimeCounter);

  int32_t FEntryCountProcessed = 0;
  bool FIsAssigned = false;
  std::string FName;
  double FSampleRate__Hz = 0.0;
  double FSampleRateOriginal__Hz = 0.0;
  TkyxTimeCounterClass FTimeCounter = nullptr;
  double FTimeCounter_TickCountPerSecond = 0.0;
  double FTimestampStarted__sec = 0.0;
  double FR_squared = 0.0;
  double FPosFirst = 0.0;
  double FPosLast = 0.0;
  double FPosMean = 0.0;
  double FTimestampFirst_sec = 0.0;
  double FTimestampLast_sec = 0.0;
  double FTimestampMean_sec = 0.0;
};

class TkyxMediaStreamStatisticsAnalyser : public TObject {
public:
  TkyxMediaStreamStatisticsAnalyser();
  ~TkyxMediaStreamStatisticsAnalyser() override;

  // Frees every parameter set and forgets the last position.
  void Reset();

  // One analysis pass over the collector's log (lent by the collector, its
  // capacity above 0); true when a fit was made.
  bool Process(TkyxMediaStreamStatistics* AStatistics, TkyxMediaStreamPositionLog* ALog);
  // The entries of one pass: the collector's start entry and the log's
  // entries, oldest first, without the leading samples at position 0 but
  // the last and without trailing repeats of the last position; empty when
  // fewer than three remain. Consumes what it reads unless
  // APositionReadUpdateSkip or LogReadOptions_Overlapping is set.
  std::vector<TkyxMediaStreamPositionLogEntry> LogEntriesRead(TkyxMediaStreamStatistics* AStatistics,
                                                              TkyxMediaStreamPositionLog* ALog,
                                                              bool APositionReadUpdateSkip);
  // Steps of LogEntriesRead after the copy: ABuffer holds the start entry
  // at 0 and the log's entries at 1 … ACount. Returns how many entries from
  // AFirst on make the pass (0 when the pass is empty).
  static int32_t LogEntriesSelect(const TkyxMediaStreamPositionLogEntry* ABuffer, int32_t ACount, int32_t& AFirst);
  // Fits the parameter sets to ACount entries. ATC none means the
  // performance counter; ATimeCounterFrequency 0 means the counter's own
  // rate. False, with nothing changed, when fewer than two points are left
  // to fit (a first point at position 0 is left out).
  bool ProcessLogEntries(const TkyxMediaStreamPositionLogEntry* AEntries, int32_t ACount, int32_t ASamplesPerSecond,
                         int32_t ABytesPerSample, TkyxTimeCounterClass ATC, double ATimeCounterFrequency);

  // The set named AName, appended when absent.
  TkyxMediaStreamTimingParameters* TimingParameterForce(const std::string& AName);
  // EListError for an index outside the list.
  TkyxMediaStreamTimingParameters* TimingParameterGet(int32_t AIndex) const;
  // EListError "Parameter \"<name>\" could not be found" when absent. Names
  // are compared exactly.
  TkyxMediaStreamTimingParameters* TimingParameter_ByName(const std::string& AName) const;
  bool TimingParameter_ByNameCheck(const std::string& AName) const;
  bool TimingParameter_ByNameGetCheck(const std::string& AName, TkyxMediaStreamTimingParameters*& AParameter) const;
  // The set of the largest R², the earlier one on ties; EListError when
  // there is none.
  TkyxMediaStreamTimingParameters* TimingParameter_ByMaxR2() const;

  bool HasData() const;
  const TObjectListT<TkyxMediaStreamTimingParameters>& TimingParameters2() const { return FTimingParameters; }
  bool LogReadOptions_Overlapping() const { return FLogReadOptions_Overlapping; }
  void LogReadOptions_OverlappingSet(bool AValue) { FLogReadOptions_Overlapping = AValue; }
  // -1: no minimum.
  int32_t LogReadOptions_CountMin() const { return FLogReadOptions_CountMin; }
  void LogReadOptions_CountMinSet(int32_t AValue) { FLogReadOptions_CountMin = AValue; }
  // Bytes.
  int64_t PositionLastProcessed() const { return FPositionLastProcessed; }
  // The update intervals seen by the last pass, in ms.
  const TkyxStatisticsCalculator& Stats_UpdateInterval__ms() const { return FStats_UpdateInterval__ms; }
  // None: the performance counter.
  TkyxTimeCounterClass TimeCounterDefault() const { return FTimeCounterDefault; }
  void TimeCounterDefaultSet(TkyxTimeCounterClass AValue) { FTimeCounterDefault = AValue; }

private:
  TObjectListT<TkyxMediaStreamTimingParameters> FTimingParameters;
  bool FLogReadOptions_Overlapping = false;
  int32_t FLogReadOptions_CountMin = -1;
  int64_t FPositionLastProcessed = 0;
  TkyxStatisticsCalculator FStats_UpdateInterval__ms;
  TkyxTimeCounterClass FTimeCounterDefault = nullptr;
  // The columns of a pass (position, after-stamp), kept so that refits reuse
  // their memory.
  std::vector<double> FColumn_Position;
  std::vector<double> FColumn_After;
};

}  // namespace kyx
