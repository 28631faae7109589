/*
 * Turns the samples of a stream's position log into a least-squares line of counter time against
 * byte position, and from it a frame rate and a start time. Process copies the entries out of the
 * log, trims idle samples at both ends, and hands the rest to ProcessLogEntries. There one loop
 * drops repeated positions and gathers the sums, and the fit lands in a named parameter set that
 * the analyser keeps and refits on later passes. A parameter set has to be filled by Calculate,
 * CalculateFromSums or Update before its asserting getters may be called.
 */
#include "lib/MediaServer/kyxMediaStreamTimingAnalyser.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>

#include "lib/Math/kyxMathUtils_Complex.h"
#include "lib/MediaServer/kyxMediaStreamStatistics.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

namespace kyx {

// --- TkyxMediaStreamTimingParameters ------------------------------------------------------------

TkyxMediaStreamTimingParameters::TkyxMediaStreamTimingParameters(std::string AName) : FName(std::move(AName)) {}

// Runs the whole regression itself, including the search for the extremes, then leaves the unit
// conversion to FitAssign. Two points are the least that define a line, hence the assert on
// ACount.
void TkyxMediaStreamTimingParameters::Calculate(const double* APositions, const double* ATimestamp__ticks,
                                                int32_t ACount, double ASampleRateOriginal__Hz,
                                                int32_t ABytesPerSample, double ATickCountPerSecond,
                                                TkyxTimeCounterClass ATimeCounter) {
  KYX_ASSERT(ATimeCounter != nullptr);
  KYX_ASSERT(ACount > 1);
  using TRegression = TkyxExpression_LinearRegressionCoeffs_VectorOfDouble;
  double y0 = 0.0;
  double k = 0.0;
  double r2 = 0.0;
  double xMinIndex = 0.0;
  double xMaxIndex = 0.0;
  double xMean = 0.0;
  double yMean = 0.0;
  // The regression writes these optional results through the references bound here, so the locals
  // must outlive the call.
  const TRegression::_tOutput outputs[] = {
      TRegression::_tOutput::Coeff_Det(r2),      TRegression::_tOutput::XMinIndex(xMinIndex),
      TRegression::_tOutput::XMaxIndex(xMaxIndex), TRegression::_tOutput::XMean(xMean),
      TRegression::_tOutput::YMean(yMean),
  };
  TRegression::Calculate_BufferEx(APositions, ATimestamp__ticks, y0, k, ACount, outputs);
  // The indices come back as doubles. Adding 0.5 before the truncating cast rounds to the nearest
  // integer, so a value a hair below 7 still gives 7.
  FitAssign(APositions, ATimestamp__ticks, ACount, y0, k, r2, static_cast<size_t>(xMinIndex + 0.5),
            static_cast<size_t>(xMaxIndex + 0.5), xMean, yMean, ASampleRateOriginal__Hz, ABytesPerSample,
            ATickCountPerSecond, ATimeCounter);
}

// Skips the first summing pass because the caller already has its results. The sums and both
// indices must describe exactly the ACount points passed here, with the indices counted from
// APositions[0]; sums over a longer or shifted range would give a wrong line without any error.
void TkyxMediaStreamTimingParameters::CalculateFromSums(
    const double* APositions, const double* ATimestamp__ticks, int32_t ACount, TkyxSum_Compensated ASumPositions,
    TkyxSum_Compensated ASumTimestamps, int32_t APositionMinIndex, int32_t APositionMaxIndex,
    double ASampleRateOriginal__Hz, int32_t ABytesPerSample, double ATickCountPerSecond,
    TkyxTimeCounterClass ATimeCounter) {
  KYX_ASSERT(ATimeCounter != nullptr);
  KYX_ASSERT(ACount > 1);
  KYX_ASSERT(APositionMinIndex >= 0 && APositionMinIndex < ACount);
  KYX_ASSERT(APositionMaxIndex >= 0 && APositionMaxIndex < ACount);
  using TRegression = TkyxExpression_LinearRegressionCoeffs_VectorOfDouble;
  double y0 = 0.0;
  double k = 0.0;
  double r2 = 0.0;
  double xMean = 0.0;
  double yMean = 0.0;
  const TRegression::_tOutput outputs[] = {
      TRegression::_tOutput::Coeff_Det(r2),
      TRegression::_tOutput::XMean(xMean),
      TRegression::_tOutput::YMean(yMean),
  };
  TRegression::Calculate_Buffer_Normalized_FromSums(APositions, ATimestamp__ticks, ASumPositions, ASumTimestamps, y0,
                                                    k, ACount, outputs);
  FitAssign(APositions, ATimestamp__ticks, ACount, y0, k, r2, static_cast<size_t>(APositionMinIndex),
            static_cast<size_t>(APositionMaxIndex), xMean, yMean, ASampleRateOriginal__Hz, ABytesPerSample,
            ATickCountPerSecond, ATimeCounter);
}

// Common end of both Calculate variants: converts a line in ticks and bytes into seconds and
// frames. It sets FIsAssigned last, which opens the asserting getters.
void TkyxMediaStreamTimingParameters::FitAssign(const double* APositions, const double* ATimestamp__ticks,
                                                int32_t ACount, double AY0, double AK, double AR2,
                                                size_t APositionMinIndex, size_t APositionMaxIndex,
                                                double APositionMean, double ATimestampMean,
                                                double ASampleRateOriginal__Hz, int32_t ABytesPerSample,
                                                double ATickCountPerSecond, TkyxTimeCounterClass ATimeCounter) {
  // AY0 is the line's value at byte 0, so it is the counter time at which the stream would have
  // been at its start, even if no sample was taken there. For the rate below, 10,000,000 ticks per
  // second, 4 bytes per frame and a slope of 52.0833 ticks per byte give 10,000,000 / 52.0833 / 4,
  // about 48,000 Hz.
  FTimestampStarted__sec = AY0 / ATickCountPerSecond;
  // K is ticks per byte.
  FSampleRate__Hz = ATickCountPerSecond / AK / ABytesPerSample;
  FSampleRateOriginal__Hz = ASampleRateOriginal__Hz;
  FTimeCounter = ATimeCounter;
  FTimeCounter_TickCountPerSecond = ATickCountPerSecond;
  FR_squared = AR2;
  // First and last mean smallest and largest position, not array order; the timestamps below are
  // the measured ones at those points, not values on the fitted line.
  const size_t i = APositionMinIndex;
  const size_t j = APositionMaxIndex;
  FTimestampFirst_sec = ATimestamp__ticks[i] / ATickCountPerSecond;
  FTimestampLast_sec = ATimestamp__ticks[j] / ATickCountPerSecond;
  FTimestampMean_sec = ATimestampMean / ATickCountPerSecond;
  FPosFirst = APositions[i] / ABytesPerSample;
  FPosLast = APositions[j] / ABytesPerSample;
  FPosMean = APositionMean / ABytesPerSample;
  FEntryCountProcessed = ACount;
  FIsAssigned = true;
}

// Stores a finished fit without touching the first, last and mean positions and timestamps. Those
// are set by FitAssign alone, so after Update they still hold their earlier values, or 0 in a
// fresh set.
void TkyxMediaStreamTimingParameters::Update(int32_t AEntryCountProcessed, double ASampleRate__Hz,
                                             double ASampleRateOriginal__Hz, TkyxTimeCounterClass ATimeCounter,
                                             double ATimestampStarted__sec, double AR_squared) {
  KYX_ASSERT(ATimeCounter != nullptr);
  FEntryCountProcessed = AEntryCountProcessed;
  FSampleRate__Hz = ASampleRate__Hz;
  FSampleRateOriginal__Hz = ASampleRateOriginal__Hz;
  FTimeCounter = ATimeCounter;
  FTimeCounter_TickCountPerSecond = static_cast<double>(ATimeCounter->QueryFrequency__TicsPerSecond());
  FTimestampStarted__sec = ATimestampStarted__sec;
  FR_squared = AR_squared;
  FIsAssigned = true;
}

double TkyxMediaStreamTimingParameters::SampleRate__Hz() const {
  KYX_ASSERT(FIsAssigned);
  return FSampleRate__Hz;
}

double TkyxMediaStreamTimingParameters::SampleRateOriginal__Hz() const {
  KYX_ASSERT(FIsAssigned);
  return FSampleRateOriginal__Hz;
}

TkyxTimeCounterClass TkyxMediaStreamTimingParameters::TimeCounter_() const {
  // Checked before the counter itself, so that a set never fitted is told apart from one that
  // lacks a counter.
  KYX_ASSERT(FIsAssigned);
  KYX_ASSERT(FTimeCounter != nullptr);
  return FTimeCounter;
}

double TkyxMediaStreamTimingParameters::TimeCounter_TickCountPerSecond() const {
  KYX_ASSERT(FIsAssigned);
  return FTimeCounter_TickCountPerSecond;
}

double TkyxMediaStreamTimingParameters::TimestampStarted__sec() const {
  KYX_ASSERT(FIsAssigned);
  return FTimestampStarted__sec;
}

double TkyxMediaStreamTimingParameters::R_squared() const {
  KYX_ASSERT(FIsAssigned);
  return FR_squared;
}

// --- TkyxMediaStreamStatisticsAnalyser ----------------------------------------------------------

namespace {

// The columns and compensated sums of one pass: the interval statistics'
// sums and extremes, the unique positions with their after-stamps, and the
// fit's first sums (positions and stamps) with the indices of the extremes.
struct TimingAnalyser_Pass {
  // Counts the entries with an interval above 0, repeated positions included, so it can exceed
  // Kept.
  int32_t IntervalCount = 0;
  TkyxSum_Compensated IntervalSum;
  TkyxSum_Compensated IntervalSumSqr;
  double IntervalMin = 0.0;
  double IntervalMax = 0.0;
  // Kept is the number of column elements written, Points how many of them take part in the fit.
  // They differ by at most one, as only the very first kept entry can be left out.
  int32_t Kept = 0;
  int32_t Points = 0;
  TkyxSum_Compensated SumX;
  TkyxSum_Compensated SumY;
  // Both indices count from the first fitted point, not from the start of the columns.
  int32_t XMinIndex = 0;
  int32_t XMaxIndex = 0;
};

// One loop over the entries copies the columns and runs the interval
// statistics' sums and the fit's first sums side by side: they are chains
// of compensated additions whose latency, not their arithmetic, sets the
// cost, so side by side they overlap. Each sum still takes its summands in
// the order of a pass of its own (the statistics' Add over the intervals in
// entry order; the fit's first pass from its first point on), so the
// results are theirs bit for bit. A function of its own, so that the chains
// stay in registers instead of passing through the caller's stack slots.
[[gnu::noinline]] TimingAnalyser_Pass TimingAnalyser_PassTake(const TkyxMediaStreamPositionLogEntry* AEntries,
                                                             int32_t ACount, double ATicksPerMs, double* APosition,
                                                             double* AAfter) {
  TkyxSum_Compensated intervalSum;
  TkyxSum_Compensated intervalSumSqr;
  double intervalMin = 0.0;
  double intervalMax = 0.0;
  int32_t intervalCount = 0;
  TkyxSum_Compensated sumX;
  TkyxSum_Compensated sumY;
  double xMin = 0.0;
  double xMax = 0.0;
  int32_t xMinIndex = 0;
  int32_t xMaxIndex = 0;
  int32_t points = 0;
  int32_t kept = 0;
  int64_t positionKept = 0;
  for (int32_t i = 0; i < ACount; ++i) {
    const TkyxMediaStreamPositionLogEntry& entry = AEntries[i];
    // Intervals are taken from every entry, before the check for repeated positions. An interval
    // of 0 or less is left out of the count as well as the sums. With 10,000 ticks per ms, 100,000
    // ticks count as 10 ms.
    if (entry.TimeStamp_SinceUpdated > 0) {
      const double v = static_cast<double>(entry.TimeStamp_SinceUpdated) / ATicksPerMs;
      // The first interval seeds both extremes; starting from 0 would leave the minimum stuck at
      // 0.
      if (intervalCount == 0) {
        intervalMin = v;
        intervalMax = v;
      } else {
        intervalMax = v > intervalMax ? v : intervalMax;
        intervalMin = v < intervalMin ? v : intervalMin;
      }
      intervalSumSqr = intervalSumSqr + v * v;
      intervalSum = intervalSum + v;
      ++intervalCount;
    }
    // Compares with the last kept position only, so runs of repeats collapse but a later return is
    // kept: 100, 100, 200, 100 gives 100, 200, 100. The first sample of a run supplies the
    // timestamp. The test on kept lets the first entry in whatever its position.
    if (kept == 0 || entry.Position != positionKept) {
      positionKept = entry.Position;
      const double x = static_cast<double>(entry.Position);
      const double y = static_cast<double>(entry.TimeStamp_PC_After);
      APosition[kept] = x;
      AAfter[kept] = y;
      // Position 0 is where the stream waited, not where it ran.
      if (kept > 0 || x != 0.0) {
        // Assigning instead of adding to zero makes the first point the start of the sums, which
        // CalculateFromSums expects.
        if (points == 0) {
          sumX = x;
          sumY = y;
          xMin = x;
          xMax = x;
        } else {
          sumX = sumX + x;
          sumY = sumY + y;
          // Strict comparisons keep the first index when an extreme occurs more than once. Here
          // points is still the index of the current point, since it is incremented only after the
          // comparisons.
          if (x < xMin) {
            xMin = x;
            xMinIndex = points;
          }
          if (x > xMax) {
            xMax = x;
            xMaxIndex = points;
          }
        }
        ++points;
      }
      // Advances even when the entry was left out of the fit, so such an entry stays in column
      // element 0 and the fitted points follow it without a gap.
      ++kept;
    }
  }
  TimingAnalyser_Pass result;
  result.IntervalCount = intervalCount;
  result.IntervalSum = intervalSum;
  result.IntervalSumSqr = intervalSumSqr;
  result.IntervalMin = intervalMin;
  result.IntervalMax = intervalMax;
  result.Kept = kept;
  result.Points = points;
  result.SumX = sumX;
  result.SumY = sumY;
  result.XMinIndex = xMinIndex;
  result.XMaxIndex = xMaxIndex;
  return result;
}

}  // namespace

TkyxMediaStreamStatisticsAnalyser::TkyxMediaStreamStatisticsAnalyser() : FTimingParameters(true) {}

TkyxMediaStreamStatisticsAnalyser::~TkyxMediaStreamStatisticsAnalyser() = default;

// Pointers to parameter sets obtained earlier are invalid afterwards. The interval statistics and
// the read options stay as they are.
void TkyxMediaStreamStatisticsAnalyser::Reset() {
  FTimingParameters.Clear();
  FPositionLastProcessed = 0;
}

bool TkyxMediaStreamStatisticsAnalyser::HasData() const {
  return FTimingParameters.Count() > 0 && FPositionLastProcessed > 0;
}

bool TkyxMediaStreamStatisticsAnalyser::Process(TkyxMediaStreamStatistics* AStatistics,
                                                TkyxMediaStreamPositionLog* ALog) {
  KYX_ASSERT(AStatistics != nullptr);
  KYX_ASSERT(ALog != nullptr);
  KYX_ASSERT(ALog->Capacity() > 0);
  // Passing false leaves the choice to the overlapping option: with it set, the entries stay in
  // the log and the next pass sees them again.
  const std::vector<TkyxMediaStreamPositionLogEntry> entries = LogEntriesRead(AStatistics, ALog, false);
  // An empty selection ends the pass before any parameter set is touched, so an earlier fit
  // remains readable.
  if (entries.empty()) return false;
  // The log's own tick rate takes precedence over the counter's rate unless it is 0.
  return ProcessLogEntries(entries.data(), static_cast<int32_t>(entries.size()),
                           static_cast<int32_t>(ALog->SamplesPerSecond()), static_cast<int32_t>(ALog->BytesPerSample()),
                           FTimeCounterDefault, ALog->TickCountPerSecond());
}

std::vector<TkyxMediaStreamPositionLogEntry> TkyxMediaStreamStatisticsAnalyser::LogEntriesRead(
    TkyxMediaStreamStatistics* AStatistics, TkyxMediaStreamPositionLog* ALog, bool APositionReadUpdateSkip) {
  const int32_t length = static_cast<int32_t>(AStatistics->CapacityGet()) + 1;
  // One element more than the log read may fill: element 0 takes the start entry and the samples
  // follow from element 1, so that LogEntriesSelect can treat them as one sequence.
  std::vector<TkyxMediaStreamPositionLogEntry> buffer(static_cast<size_t>(length) + 1);
  // Either flag is enough to preserve the entries.
  const bool consume = !(APositionReadUpdateSkip || FLogReadOptions_Overlapping);
  // The log's own read checks the minimum against the room (a consistency
  // check of the ring log), refuses a log holding fewer than the minimum and
  // copies, with the start entry of the same log, under the log's lock: the
  // collector's current log may meanwhile be another run's.
  int32_t n = 0;
  // The option's -1 is passed on as 0, which sets no minimum.
  if (!ALog->ReadWithPositionInitial(
          std::span<TkyxMediaStreamPositionLogEntry>(buffer.data() + 1, static_cast<size_t>(length)), length, n,
          consume ? kyxclrcaUpdate : kyxclrcaPreserve, FLogReadOptions_CountMin > 0 ? FLogReadOptions_CountMin : 0,
          buffer[0]))
    return {};
  // No start entry: sampling restarted meanwhile, the entries belong to no run.
  if (buffer[0].Position < 0) return {};
  int32_t first = 0;
  const int32_t count = LogEntriesSelect(buffer.data(), n, first);
  if (count == 0) return {};
  return std::vector<TkyxMediaStreamPositionLogEntry>(buffer.begin() + first, buffer.begin() + first + count);
}

// Narrows the range from both ends without moving any entry. With a start entry at 0 and samples
// 0, 0, 100, 200, 200, the range begins at 1, the last 200 is dropped (n becomes 4), and the start
// moves to 2. Entries 2 to 4, that is 0, 100, 200, make the pass.
int32_t TkyxMediaStreamStatisticsAnalyser::LogEntriesSelect(const TkyxMediaStreamPositionLogEntry* ABuffer,
                                                            int32_t ACount, int32_t& AFirst) {
  int32_t n = ACount;
  // A stream already moving when sampling began keeps its start entry as
  // the first point of every pass; one that started from 0 begins with its
  // last sample at 0.
  int32_t s = 0;
  // The test on n keeps element 1 from being taken for a sample when the log delivered none.
  if (ABuffer[0].Position == 0 && !(n >= 1 && ABuffer[1].Position > 0)) s = 1;
  // A stopped stream adds no information.
  while (n > 0 && ABuffer[n].Position == ABuffer[n - 1].Position) --n;
  while (s < n && ABuffer[s].Position == 0 && ABuffer[s + 1].Position == 0) ++s;
  AFirst = s;
  // The range includes both ends, so this refuses anything below three entries. A leading 0 is
  // later left out of the fit, and three entries such as 0, 100, 200 still leave the two points a
  // line needs.
  if (s >= n - 1) return 0;
  return n - s + 1;
}

bool TkyxMediaStreamStatisticsAnalyser::ProcessLogEntries(const TkyxMediaStreamPositionLogEntry* AEntries,
                                                          int32_t ACount, int32_t ASamplesPerSecond,
                                                          int32_t ABytesPerSample, TkyxTimeCounterClass ATC,
                                                          double ATimeCounterFrequency) {
  KYX_ASSERT(ACount > 0);
  const TkyxTimeCounterClass performanceCounter = TkyxTimeCounter_PerformanceCounter::ClassRef();
  double ticksPerMs;
  // An explicit rate wins over the counter. At 10,000,000 ticks per second this gives 10,000 per
  // ms.
  if (ATimeCounterFrequency != 0.0)
    ticksPerMs = ATimeCounterFrequency / 1000.0;
  else if (ATC != nullptr)
    ticksPerMs = ATC->QueryFrequency__TicsPerMilliSecond();
  else
    ticksPerMs = performanceCounter->QueryFrequency__TicsPerMilliSecond();

  const auto length = static_cast<size_t>(ACount);
  // The columns only grow, so elements beyond this pass may hold values of an earlier, longer one;
  // use pass.Kept, not the vector's size.
  if (FColumn_Position.size() < length) {
    FColumn_Position.resize(length);
    FColumn_After.resize(length);
  }
  double* position = FColumn_Position.data();
  double* after = FColumn_After.data();
  const TimingAnalyser_Pass pass = TimingAnalyser_PassTake(AEntries, ACount, ticksPerMs, position, after);

  // File times step in coarse, irregular increments: no rate can be fitted.
  KYX_ASSERT(ATC != TkyxTimeCounter_FileTime::ClassRef());
  // With another counter no set is fitted, but the interval statistics and the last position are
  // still updated and the result is true.
  const bool fit = ATC == nullptr || ATC == performanceCounter;
  // Has to come before TimingParameterForce, which would otherwise append a set that never gets a
  // fit and whose getters would assert.
  if (fit && pass.Points < 2) return false;
  if (fit) {
    // Either 0 or 1: the leading column element that was kept but not fitted. Shifting both
    // columns by it lines them up with the sums and indices of the pass.
    const int32_t first = pass.Kept - pass.Points;
    const TkyxTimeCounterClass counter = ATC != nullptr ? ATC : performanceCounter;
    const double tickRate = ATimeCounterFrequency != 0.0
                                ? ATimeCounterFrequency
                                : static_cast<double>(counter->QueryFrequency__TicsPerSecond());
    TimingParameterForce(CkyxMediaStreamTimingParameters_Name_PC_After_Unique)
        ->CalculateFromSums(position + first, after + first, pass.Points, pass.SumX, pass.SumY, pass.XMinIndex,
                            pass.XMaxIndex, ASamplesPerSecond,
                            ABytesPerSample, tickRate, counter);
  }
  FStats_UpdateInterval__ms =
      TkyxStatisticsCalculator::FromSums(pass.IntervalCount, pass.IntervalSum, pass.IntervalSumSqr,
                                         pass.IntervalMin, pass.IntervalMax);
  FPositionLastProcessed = AEntries[ACount - 1].Position;
  return true;
}

// A refit finds the existing set and overwrites it in place, so a pointer a caller holds stays
// valid and shows the new values. A new set belongs to the list from Add on.
TkyxMediaStreamTimingParameters* TkyxMediaStreamStatisticsAnalyser::TimingParameterForce(const std::string& AName) {
  TkyxMediaStreamTimingParameters* parameter = nullptr;
  if (TimingParameter_ByNameGetCheck(AName, parameter)) return parameter;
  parameter = new TkyxMediaStreamTimingParameters(AName);
  FTimingParameters.Add(parameter);
  return parameter;
}

TkyxMediaStreamTimingParameters* TkyxMediaStreamStatisticsAnalyser::TimingParameterGet(int32_t AIndex) const {
  return FTimingParameters.Items(AIndex);
}

TkyxMediaStreamTimingParameters* TkyxMediaStreamStatisticsAnalyser::TimingParameter_ByName(
    const std::string& AName) const {
  TkyxMediaStreamTimingParameters* parameter = nullptr;
  if (!TimingParameter_ByNameGetCheck(AName, parameter))
    throw EListError(Format("Parameter \"%s\" could not be found", {AName}));
  return parameter;
}

bool TkyxMediaStreamStatisticsAnalyser::TimingParameter_ByNameCheck(const std::string& AName) const {
  TkyxMediaStreamTimingParameters* parameter = nullptr;
  return TimingParameter_ByNameGetCheck(AName, parameter);
}

// Linear search that returns the first match. AParameter is written in both outcomes, null when
// the name is absent.
bool TkyxMediaStreamStatisticsAnalyser::TimingParameter_ByNameGetCheck(
    const std::string& AName, TkyxMediaStreamTimingParameters*& AParameter) const {
  for (int32_t i = 0; i < FTimingParameters.Count(); ++i) {
    TkyxMediaStreamTimingParameters* parameter = FTimingParameters.Items(i);
    if (parameter->Name() == AName) {
      AParameter = parameter;
      return true;
    }
  }
  AParameter = nullptr;
  return false;
}

TkyxMediaStreamTimingParameters* TkyxMediaStreamStatisticsAnalyser::TimingParameter_ByMaxR2() const {
  // On an empty list this access is what raises the error. R_squared asserts on a set without a
  // fit, so with two or more sets each must have been fitted.
  TkyxMediaStreamTimingParameters* best = FTimingParameters.Items(0);
  for (int32_t i = 1; i < FTimingParameters.Count(); ++i) {
    TkyxMediaStreamTimingParameters* parameter = FTimingParameters.Items(i);
    if (parameter->R_squared() > best->R_squared()) best = parameter;
  }
  return best;
}

}  // namespace kyx
