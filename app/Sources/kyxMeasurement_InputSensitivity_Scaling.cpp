/*
 * Steps the input's level controls until a played sine is recorded at the RMS each scaling target
 * asks for, one target after the other. StimulusSetup picks the starting levels and the generator
 * volume, DataProcess gathers the acquisitions of a run into running statistics, and
 * SeriesItemCompleteCheck turns their average into a deviation in dB and decides. It either moves
 * the controls and has SeriesItemRepeat clear the run, accepts the target, or completes the
 * activity as failed. The search keeps the best run above and the best run below the target and
 * narrows the gap between them. All of this shares FResults and FResultIndex, so DoStart and then
 * StimulusSetup must have run before any measurement is processed.
 */
#include "app/Sources/kyxMeasurement_InputSensitivity_Scaling.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/Common/kyxFilterT.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Common/kyxValueListBuilder.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/Math/kyxMath_Func_dB.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Format.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxMeasurement_LevelControlsScale) {}

namespace {

using TScale = TkyxMeasurement_LevelControlsScale;

// The design module whose consistency checks the scaling's own checks name.
constexpr const char* CScalingModule = "kyxMeasurement_InputSensitivity";

// ALine is the caller's __LINE__, so the failure report points at the check itself and not at this
// helper.
void ScalingCheck(bool ACondition, int ALine) {
  if (!ACondition) AssertFailed(nullptr, CScalingModule, ALine);
}

// The most negative finite double stands for the dB value of a level that is not above 0. Being
// finite, it still compares below every real deviation.
constexpr double CScalingLowest = std::numeric_limits<double>::lowest();
// For a double, min() is the smallest positive normal value, not the most negative one; readings
// not above it are treated as no signal.
constexpr double CScalingNormalMin = std::numeric_limits<double>::min();

// The run of each target: acquisitions, their window and count.
constexpr double CScalingAcquisitionTimeWindow__ms = 125;
constexpr int32_t CScalingAcquisitionsPerItem = 8;
constexpr double CScalingRMSDeviationThresholdDefault__percents = 5;
constexpr double CScalingAcquisitionPeakAbsErrorMaxDefault__percents = 25;
// The control step assumed when no control takes part.
constexpr double CScalingControlStepDefault = 0.5;
// Search steps: the large step covers at least this much, the small one at
// least 1 dB for fine controls.
constexpr double CScalingStepLarge__dB = 3;
constexpr double CScalingStepMinFine__dB = 1;
constexpr double CScalingStepFineBelow__dB = 0.5;
// One step of the controls never moves more than whole multiples of this.
constexpr double CScalingLevelStepMax__dB = 18;
// Level changes that count for progress; the rest of a target's share is
// its current run.
constexpr int32_t CScalingProgressLevelChangesMax = 4;
// Acquisitions ignored at the start of a run cover at least this long.
constexpr double CScalingIgnoreSettle__ms = 125;
// The silent input: no crest error is taken from it.
constexpr double CScalingSilentRMS = 1e-8;
constexpr double CScalingSilentPeakAbs = 1e-6;
// Far above the accepted maximum of 25 by default, so an acquisition with an RMS but no peak is
// not taken into the statistics.
constexpr double CScalingPeakAbsErrorNoPeak__percents = 300;
// A deviation this near the large or the small step counts as reaching it.
constexpr double CScalingDeviationTolerance__dB = 0.001;

// Returns 0 for 0, so a zero room or adjustment has a sign of its own and matches neither
// direction.
double ScalingSign(double AValue) { return AValue > 0 ? 1.0 : (AValue < 0 ? -1.0 : 0.0); }

// The AC part of an RMS reading with its DC.
double ScalingRMSWithoutDC(double ARMS, double ADC) {
  // The squares of the AC and DC parts add up to the square of the RMS: an RMS of 0.5 with a DC of
  // 0.3 leaves √(0.25 − 0.09) = 0.4. Rounding can make the difference negative when the signal is
  // nearly all DC; that gives 0 instead of a NaN.
  const double d = ARMS * ARMS - ADC * ADC;
  return d > 0 ? std::sqrt(d) : 0.0;
}

// The values {20, 3} with "%.4f" give "20.0000; 3.0000"; an empty list gives an empty text.
std::string ScalingLevelsText(const std::vector<double>& ALevels, const char* AFormat) {
  const std::vector<std::string> texts = TkyxFilter<double>::_tTarget<std::string>::ConvertFC(
      [AFormat](const double& ALevel) { return Format(AFormat, {ALevel}); }, ALevels);
  std::string result;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) result += "; ";
    result += texts[i];
  }
  return result;
}

std::string ScalingLinesJoin(const std::vector<std::string>& ALines) {
  std::string result;
  for (size_t i = 0; i < ALines.size(); ++i) {
    if (i > 0) result += "\r\n";
    result += ALines[i];
  }
  return result;
}

}  // namespace

// --- Measurement result -----------------------------------------------------------------

double TScale::_tMeasurementResult::PeakAbsByRMS() const {
  // The peak a sine of this RMS would have, shifted by the offset: an RMS of 0.5 and a DC of −0.01
  // give 0.707 + 0.01 = 0.717. It expects an RMS without its DC part, else the offset would count
  // twice.
  const double dc = std::fabs(Measured.DC);
  if (!(Measured.RMS > CScalingNormalMin) && !(dc > CScalingNormalMin)) return dc;
  return std::sqrt(2.0) * Measured.RMS + dc;
}

// Together with the division this forms averages: the readings add up while the peak and its error
// keep the larger value. Fields not set here, such as TS and Deviation, come out with their
// defaults.
TScale::_tMeasurementResult operator+(const TScale::_tMeasurementResult& A, const TScale::_tMeasurementResult& B) {
  TScale::_tMeasurementResult r;
  r.Measured = A.Measured + B.Measured;
  r.PeakAbsMax = std::max(A.PeakAbsMax, B.PeakAbsMax);
  r.PeakAbsError__percents = std::max(A.PeakAbsError__percents, B.PeakAbsError__percents);
  return r;
}

// Scales the readings only; the peak maximum and the error are extremes, not sums, and pass
// unchanged.
TScale::_tMeasurementResult operator*(const TScale::_tMeasurementResult& A, double AFactor) {
  TScale::_tMeasurementResult r;
  r.Measured = A.Measured * AFactor;
  r.PeakAbsMax = A.PeakAbsMax;
  r.PeakAbsError__percents = A.PeakAbsError__percents;
  return r;
}

TScale::_tMeasurementResult operator/(const TScale::_tMeasurementResult& A, double ADivisor) {
  TScale::_tMeasurementResult r;
  r.Measured = A.Measured / ADivisor;
  r.PeakAbsMax = A.PeakAbsMax;
  r.PeakAbsError__percents = A.PeakAbsError__percents;
  return r;
}

// --- Statistics -------------------------------------------------------------------------

void TScale::_tStats::Append(const _tMeasurementResult& AResult) {
  // The averages are computed anew from the sums each time, after Count has been raised, so the
  // divisor is at least 1. The sums of squares are kept for the standard deviations; the peak
  // maximum and the peak error keep the worst acquisition, so one bad acquisition marks the whole
  // run.
  const TkyxMeasurement_SignalLevel::_tMeasurement& m = AResult.Measured;
  Sum_DC = Sum_DC + m.DC;
  Sum_DCSqr = Sum_DCSqr + m.DC * m.DC;
  Sum_rms = Sum_rms + m.RMS;
  Sum_rmsSqr = Sum_rmsSqr + m.RMS * m.RMS;
  Sum_PeakAbs = Sum_PeakAbs + m.PeakAbs;
  Sum_PeakAbsSqr = Sum_PeakAbsSqr + m.PeakAbs * m.PeakAbs;
  ++Count;
  Avg.Measured.DC = Sum_DC.Value / Count;
  Avg.Measured.RMS = Sum_rms.Value / Count;
  Avg.Measured.PeakAbs = Sum_PeakAbs.Value / Count;
  Avg.TS = AResult.TS;
  Avg.PeakAbsMax = std::max(Avg.PeakAbsMax, AResult.PeakAbsMax);
  Avg.PeakAbsError__percents = std::max(Avg.PeakAbsError__percents, AResult.PeakAbsError__percents);
}

// ResetCount survives and goes up by one, which tells how often the run was started over. A caller
// that begins a new attempt has to set it to 0 afterwards.
void TScale::_tStats::Reset() {
  Sum_DC = Sum_DCSqr = Sum_rms = Sum_rmsSqr = Sum_PeakAbs = Sum_PeakAbsSqr = TkyxSum_Compensated();
  Count = 0;
  Avg = _tMeasurementResult();
  ++ResetCount;
  R_squared = 0;
}

double TScale::_tStats::StDev_DC() const { return StandardDeviationCalculate(Sum_DCSqr, Sum_DC, Count); }

double TScale::_tStats::StDev_rms() const { return StandardDeviationCalculate(Sum_rmsSqr, Sum_rms, Count); }

double TScale::_tStats::StDev_PeakAbs() const {
  return StandardDeviationCalculate(Sum_PeakAbsSqr, Sum_PeakAbs, Count);
}

// Three standard deviations as a percentage of the average RMS: an average of 0.1 with a deviation
// of 0.001 gives 3 %. A single value says nothing about the spread and counts as 100 %; a spread
// around an average of 0 gives the fixed 200 %.
double TScale::_tStats::Err_rms() const {
  const double avg = Avg.Measured.RMS;
  if (Count <= 1) return avg > 0 ? 100 : 0;
  if (avg > 0) return 3 * StDev_rms() / avg * 100;
  return StDev_rms() > 0 ? 200 : 0;
}

// --- Level result -----------------------------------------------------------------------

void TScale::_tLevelResult::Reset() { Stats.Reset(); }

void TScale::_tLevelResult::UpdateFrom(const _tLevelResult& ASource) {
  Deviation = ASource.Deviation;
  Adjustment = ASource.Adjustment;
  Stats = ASource.Stats;
  Volumes = std::vector<double>(ASource.Volumes.begin(), ASource.Volumes.end());
}

// The deviation moved away from 0 by one standard deviation of the RMS, so that a noisy run looks
// worse than a steady one. With an average of 0.1 and a sigma of 0.01 the shift is 20·log10(1.1) =
// 0.83 dB: +2 becomes +2.83 and −2 becomes −2.83. Without a usable average the plain deviation is
// returned.
double TScale::_tLevelResult::DeviationMax() const {
  const double a = Stats.Avg.Measured.RMS;
  if (!IsValid() || !(a > 0)) return Deviation;
  const double sigma = Stats.StDev_rms();
  return Deviation > 0 ? Deviation + AmplitudeRatio__dB((a + sigma) / a)
                       : Deviation + AmplitudeRatio__dB(a / (a + sigma));
}

// True when both the deviation and the adjustment lie strictly within APrecision of the other
// result. SeriesItemCompleteCheck takes this as a sign that the search is going round in circles.
bool TScale::_tLevelResult::MatchDeviation(const _tLevelResult& ALevelResult, double APrecision) const {
  return ALevelResult.IsValid() && std::fabs(Deviation - ALevelResult.Deviation) < APrecision &&
         std::fabs(Adjustment - ALevelResult.Adjustment) < APrecision;
}

// The order of the tests matters: anything beats an invalid result, an invalid one beats nothing
// valid, and results on different sides of the target are not compared. Then the smaller
// worst-case deviation wins. If it does not, a run with nearly the same deviation still wins when
// it needs the smaller adjustment.
bool TScale::_tLevelResult::IsErrorLowerThan(const _tLevelResult& ALevelResult, double ADeviationPrecision) const {
  if (!ALevelResult.IsValid()) return true;
  if (!IsValid()) return false;
  if (ScalingSign(Deviation) != ScalingSign(ALevelResult.Deviation)) return false;
  if (std::fabs(ALevelResult.DeviationMax()) > std::fabs(DeviationMax())) return true;
  return std::fabs(Deviation - ALevelResult.Deviation) < ADeviationPrecision &&
         std::fabs(ALevelResult.Adjustment) > std::fabs(Adjustment);
}

// --- Target result ----------------------------------------------------------------------

TScale::_tLevelResultKind TScale::_tResult::Current_TargetKindGet() const {
  // A deviation of exactly 0 counts as below, so a run that hits the target is kept as a result
  // that does not exceed it.
  return Current.Deviation > 0 ? lrkAbove : lrkBelow;
}

double TScale::_tResult::DeviationWithError__dB() const {
  const _tStats& s = Current.Stats;
  double x = s.Avg.Measured.RMS + std::fabs(s.Avg.Measured.DC);
  if (s.Count > 0) x *= 1 + 0.01 * s.Avg.PeakAbsError__percents;
  return x > 0 ? AmplitudeRatio__dB(x / Requested.RMS) : CScalingLowest;
}

// The same without the peak error, so it is not above DeviationWithError__dB.
double TScale::_tResult::MaxDeviation__dB() const {
  const double x = Current.Stats.Avg.Measured.RMS + std::fabs(Current.Stats.Avg.Measured.DC);
  return x > 0 ? AmplitudeRatio__dB(x / Requested.RMS) : CScalingLowest;
}

// The RMS alone, without DC and error, which gives the lowest of the three deviations.
double TScale::_tResult::MinDeviation__dB() const {
  const double x = Current.Stats.Avg.Measured.RMS;
  return x > 0 ? AmplitudeRatio__dB(x / Requested.RMS) : CScalingLowest;
}

// --- Search rules -----------------------------------------------------------------------

void TScale::SearchStepsCalculate(double AControlStepMin, double& AStepLarge, double& AStepMin) {
  // Both search steps are whole multiples of the control step, so the controls can follow them. A
  // step of 0.4 gives a large step of 8 × 0.4 = 3.2 and a small one of 3 × 0.4 = 1.2; a step of 10
  // gives 10 for both. The control step must be above 0, which DoStart ensures.
  AStepLarge = std::ceil(CScalingStepLarge__dB / AControlStepMin) * AControlStepMin;
  AStepMin = AControlStepMin < CScalingStepFineBelow__dB
                 ? std::ceil(CScalingStepMinFine__dB / AControlStepMin) * AControlStepMin
                 : AControlStepMin;
}

// The adjustment has the opposite sign of the deviation. Large steps are rounded down so that the
// move does not cross the target. With steps of 3 and 1, a deviation of +7 gives −6, +2 gives −1,
// −7 gives +6 and −2 gives +1. A level less than one small step too low asks for exactly what is
// missing: −0.4 gives +0.4.
double TScale::AdjustmentCalculate(double ADeviation, double AStepLarge, double AStepMin) {
  const double d = ADeviation;
  if (d - AStepLarge > CScalingDeviationTolerance__dB) return -std::floor(d / AStepLarge) * AStepLarge;
  if (d > 0) return -AStepMin;
  if (d + AStepLarge < -CScalingDeviationTolerance__dB) return std::floor(-d / AStepLarge) * AStepLarge;
  if (d + AStepMin < -CScalingDeviationTolerance__dB) return AStepMin;
  return -d;
}

// Larger upward steps are cut to a multiple of 18 dB: 20 gives 18 and 50 gives 36. Downward steps
// are negative and pass unchanged.
double TScale::LevelStepLimit(double AStep) {
  if (AStep > CScalingLevelStepMax__dB)
    return std::floor(AStep / CScalingLevelStepMax__dB) * CScalingLevelStepMax__dB;
  return AStep;
}

double TScale::LevelStepSelect(double AAdjustment, double ARoom) {
  // Upward, the room reaches back to the best run above the target (or up
  // to the controls' top): taking it lands above the target again, so the
  // step stays with the adjustment when that is smaller.
  if (AAdjustment > 0 && ARoom > 0) return std::min(AAdjustment, ARoom);
  // With both values negative the larger one is the shorter move: an adjustment of −6 with a room
  // of −4 gives −4, so the level does not drop past the best run below the target.
  return std::max(AAdjustment, ARoom);
}

// Needs PeakAbsMax to be set already. A measured peak of 0.75 against 0.70 derived from the RMS
// gives 0.05 × 100 / 0.75 = 6.7 %. Since PeakAbsMax is the larger of the two peaks, the regular
// result stays within 100.
double TScale::PeakAbsErrorCalculate(const _tMeasurementResult& AMeasurement) {
  const double rms = AMeasurement.Measured.RMS;
  const double peakMax = AMeasurement.PeakAbsMax;
  if (rms < CScalingSilentRMS && peakMax < CScalingSilentPeakAbs) return 0;
  if (!(peakMax > CScalingNormalMin)) return rms > 0 ? CScalingPeakAbsErrorNoPeak__percents : 0;
  return std::fabs(AMeasurement.Measured.PeakAbs - AMeasurement.PeakAbsByRMS()) * 100 / peakMax;
}

// Enough acquisitions for the peak weighting and the settling time to pass, but no more than a
// quarter of the run (at least 2). With 125 ms per acquisition and a weighting of 300 ms, three
// would be needed; a run of 8 allows 2, so six remain for the statistics. The acquisition time
// must be above 0.
int32_t TScale::InputIgnoreCountCalculate(double AAcquisition__ms, double APeakAbsTimeWeighting__ms,
                                          int32_t AAcquisitionsPerItem) {
  const double settle = std::max(std::ceil(APeakAbsTimeWeighting__ms / AAcquisition__ms),
                                 std::ceil(CScalingIgnoreSettle__ms / AAcquisition__ms));
  const double share = std::max(2.0, static_cast<double>(Round(AAcquisitionsPerItem * 0.25)));
  return static_cast<int32_t>(std::min(settle, share));
}

// --- Activity ---------------------------------------------------------------------------

TScale::TkyxMeasurement_LevelControlsScale(const std::vector<TSoundcardDevice::_tLevelControl*>& ALevelControls,
                                           const std::vector<int32_t>& AControlModes,
                                           const std::vector<TInputLineLevelsScalingTarget>& ATargetLevels,
                                           double AStimulusFrequency__Hz, double AHeadroom_Pretriggering__ms,
                                           double AHeadroom_Holdoff__ms)
    : TkyxMeasurement_SignalLevel(AStimulusFrequency__Hz, 0, static_cast<int32_t>(ATargetLevels.size()),
                                  CScalingAcquisitionTimeWindow__ms, CScalingAcquisitionsPerItem,
                                  AHeadroom_Pretriggering__ms, AHeadroom_Holdoff__ms) {
  // The wrapper gets no automatic gain switch, so the scaling moves the level controls alone.
  FControls = Create<TkyxLevelControlsWrapper>(std::span<TSoundcardDevice::_tLevelControl* const>(ALevelControls),
                                               std::span<const int32_t>(AControlModes), nullptr);
  RMSDeviationThreshold__percentsSet(CScalingRMSDeviationThresholdDefault__percents);
  AcquisitionPeakAbsErrorMax__percentsSet(CScalingAcquisitionPeakAbsErrorMaxDefault__percents);
  const size_t controlCount = ALevelControls.size();
  const int32_t acquisitions = FAcquisitionsPerItem;
  try {
    FResults = TkyxFilter<TInputLineLevelsScalingTarget>::_tTarget<_tResult>::Process(
        [controlCount, acquisitions](const TInputLineLevelsScalingTarget& ATarget, _tResult& AResult) {
          // Every deviation divides by the requested RMS, so a target of 0 is refused here.
          ScalingCheck(ATarget.RMS > 0, __LINE__);
          AResult = _tResult();
          AResult.Requested = ATarget;
          // The slots are allocated once and reused by every run of the target; AqcuisitionCount
          // tells how many belong to the present run.
          AResult.Measurements.assign(static_cast<size_t>(acquisitions), _tMeasurementResult());
          AResult.Current.Volumes.assign(controlCount, 0.0);
        },
        ATargetLevels);
  } catch (...) {
    // A refused construction runs no destructor.
    delete FControls;
    FControls = nullptr;
    throw;
  }
}

TScale::~TkyxMeasurement_LevelControlsScale() { delete FControls; }

// Fails between DoStart, which sets the index to −1, and the first StimulusSetup.
TScale::_tResult& TScale::ResultCurrent() {
  ScalingCheck(FResultIndex >= 0 && FResultIndex < static_cast<int32_t>(FResults.size()), __LINE__);
  return FResults[static_cast<size_t>(FResultIndex)];
}

double TScale::ProgressGet__percentsOf(const TkyxMeasurement_LevelControlsScale* AActivity) {
  if (AActivity == nullptr || AActivity->FResults.empty()) return 0;
  const int32_t i = AActivity->FResultIndex;
  // Before the first target starts there is nothing done yet.
  if (i < 0 || i >= static_cast<int32_t>(AActivity->FResults.size())) return 0;
  const _tResult& r = AActivity->FResults[static_cast<size_t>(i)];
  // The divisor is one more than the number of slots, so a full run does not yet count as a
  // finished level. With two targets, two level changes and three of eight acquisitions in the
  // first one: run = 3/9, target = 2.33/5 = 0.47, progress = 0.47 × 100 / 3 = 15.6 %.
  const double run = static_cast<double>(r.AqcuisitionCount) / (static_cast<double>(r.Measurements.size()) + 1);
  const double target = (std::min(r.LevelChangeCount, CScalingProgressLevelChangesMax) + run) /
                        (CScalingProgressLevelChangesMax + 1);
  return (i + target) * 100 / (static_cast<double>(AActivity->FResults.size()) + 1);
}

// Searches back for the last target with a valid run on either side and returns all targets up to
// it. Targets before it are included even when they have no valid run; before the first target
// starts the result is empty.
std::vector<TScale::_tResult> TScale::ResultsGet() const {
  const int32_t last = std::min(FResultIndex, static_cast<int32_t>(FResults.size()) - 1);
  for (int32_t i = last; i >= 0; --i) {
    const _tResult& r = FResults[static_cast<size_t>(i)];
    if (r.Level[lrkAbove].IsValid() || r.Level[lrkBelow].IsValid())
      return std::vector<_tResult>(FResults.begin(), FResults.begin() + i + 1);
  }
  return {};
}

// A missing activity or an index out of range gives a default result, so callers need no check of
// their own.
TScale::_tResult TScale::ResultGetSafeOf(const TkyxMeasurement_LevelControlsScale* AActivity, int32_t AIndex) {
  if (AActivity == nullptr || AIndex < 0 || AIndex >= static_cast<int32_t>(AActivity->FResults.size())) return {};
  return AActivity->FResults[static_cast<size_t>(AIndex)];
}

void TScale::LogAdd(const IRef<IkyxValueListBuilder>& /*ALogger*/) const {}

bool TScale::AcquisionSchedule(const TkyxMediaStream_RTAEventArgs& AArgs, int32_t APeriodCount) {
  return inherited::AcquisionSchedule(AArgs, APeriodCount);
}

void TScale::DoStart() {
  // With −1 the first StimulusSetup does not take target 0 for a repeated one and starts from the
  // initial levels stored below.
  FResultIndex = -1;
  FLevelsInitial.assign(static_cast<size_t>(FControls->CountGet()), 0.0);
  FControls->LevelsGet(FLevelsInitial);
  FControlStepMin = -1;
  FControlStepMax = -1;
  // Goes from the last control to the first. The last active control with a step gives
  // FControlStepMin and the active one before it FControlStepMax; steps of {10, 0.5} give 0.5 and
  // 10. The position decides, not the size, so the controls must be ordered from coarse to fine.
  // With one active control FControlStepMax stays −1, which switches off the limit for coarse
  // controls.
  for (int32_t i = FControls->CountGet() - 1; i >= 0; --i) {
    const TkyxLevelControlsWrapper::_tControlInfo control = FControls->ItemGet(i);
    if (control.Direction == 0) continue;
    if (!(FControlStepMin > 0)) {
      FControlStepMin = std::fabs(control.Range.Step);
    } else {
      FControlStepMax = std::fabs(control.Range.Step);
      break;
    }
  }
  // Without an active control, and with continuous ones only (a step of 0
  // would divide the search steps by 0), the search moves by half a dB.
  if (!(FControlStepMin > 0)) FControlStepMin = CScalingControlStepDefault;
  SearchStepsCalculate(FControlStepMin, FStepLarge, FStepMin);
  // Comes last because the items of the series use the initial levels and the search steps set
  // above.
  inherited::DoStart();
}

void TScale::StimulusSetup(std::span<const int32_t> AIndices, int32_t ALevel) {
  ScalingCheck(!AIndices.empty() && AIndices[0] >= 0 && AIndices[0] < static_cast<int32_t>(FResults.size()),
               __LINE__);
  const int32_t i = AIndices[0];
  std::vector<double> restore;
  bool restoring = false;
  if (i == FResultIndex) {
    // The same target again after its acquisitions expired: from the best
    // levels below it, which the attempt before found.
    const _tLevelResult& below = FResults[static_cast<size_t>(i)].Level[lrkBelow];
    if (below.IsValid()) {
      restore = below.Volumes;
      restoring = true;
    }
  } else if (i == 0) {
    restore = FLevelsInitial;
    restoring = true;
  }

  // The index may change only now: the test above compares it with the new item to recognise a
  // repeated target, and ResultCurrent below reads it.
  FResultIndex = i;
  _tResult& r = ResultCurrent();
  ++r.AttemptCount;
  r.LevelChangeCount = 0;
  // The best levels of an earlier attempt are dropped here; the ones to restore were copied into
  // restore before.
  r.Level[lrkBelow] = _tLevelResult();
  r.Level[lrkAbove] = _tLevelResult();
  r.Current.Stats.Reset();
  r.AqcuisitionCount = 0;
  // The Reset above counted itself, so the counter goes back to 0 after it.
  r.Current.Stats.ResetCount = 0;
  // A value no measurement can give, since the RMS without DC is not negative; it marks the first
  // slot as not yet measured.
  r.Measurements[0].Measured.RMS = -1;
  r.Measurements[0].Measured.PeakAbs = -1;

  if (restoring) {
    FControls->LevelsUpdate(restore);
  } else {
    // A new target after the first, or a repeated one without a valid run below, starts with the
    // last active control at its lowest contribution. The other controls stay where the target
    // before left them, so the search comes up from below.
    for (int32_t c = FControls->CountGet() - 1; c >= 0; --c) {
      TkyxLevelControlsWrapper::_tControlInfo control = FControls->ItemGet(c);
      if (control.Direction == 0) continue;
      control.LevelUpdate(control.BoundMin());
      break;
    }
  }

  // Each target has its own generator volume; it has to be in place before the inherited setup
  // prepares the sine.
  StimulusGet()->VolumeSet(r.Requested.ReferenceVolume);
  inherited::StimulusSetup(AIndices, ALevel);
}

void TScale::ProcessorPropertiesSetup(std::span<const int32_t> AIndices, int32_t ALevel,
                                      TkyxMediaStreamRTAProperties* AProperties) {
  inherited::ProcessorPropertiesSetup(AIndices, ALevel, AProperties);
  // Read after the inherited call, so the count follows the times that call leaves in AProperties.
  FInputIgnoreCount = InputIgnoreCountCalculate(AProperties->TriggerGet()->Acquision__msGet(),
                                                AProperties->PeakAbsTimeWeighting__msGet(), FAcquisitionsPerItem);
}

void TScale::DataProcess() {
  _tResult& r = ResultCurrent();
  const int32_t n = r.AqcuisitionCount;
  ScalingCheck(n >= 0 && n < static_cast<int32_t>(r.Measurements.size()), __LINE__);
  _tMeasurementResult& m = r.Measurements[static_cast<size_t>(n)];
  _tStats& stats = r.Current.Stats;

  LevelReadoutsGet(m.Measured);
  // Must come before PeakAbsByRMS, which adds the DC on its own.
  m.Measured.RMS = ScalingRMSWithoutDC(m.Measured.RMS, m.Measured.DC);
  // Shown in brackets in the log; it takes no part in the statistics.
  m.Measured_rmsPrev = ScalingRMSWithoutDC(FInput->RMSAtGet(0), FInput->DCAtGet(0));
  m.PeakAbsMax = std::max(m.Measured.PeakAbs, m.PeakAbsByRMS());
  m.PeakAbsError__percents = PeakAbsErrorCalculate(m);
  const TkyxDataSlotVectorOfDouble* signal = FInput->SignalGet()->DataLinkGet()->Target();
  m.TS = signal != nullptr ? signal->TSUpdated() : 0;

  // Acquisitions at the start of a run are stored but not rated, because the signal may still be
  // settling after a level change.
  if (n >= FInputIgnoreCount) {
    // The peak error must be below the limit. The last acquisition of a run must also have an RMS
    // within a range around the average so far, set by three standard deviations, so that a jump
    // at the very end does not enter the result.
    const bool accepted =
        m.PeakAbsError__percents < FAcquisitionPeakAbsErrorMax__percents &&
        (n < FAcquisitionsPerItem - 1 ||
         TkyxRange<double>::CreateCentered(stats.Avg.Measured.RMS, 3 * stats.StDev_rms()).Contains(m.Measured.RMS));
    if (accepted) {
      // Comes first, so the error and the deviation stored with this acquisition are those of the
      // running average including it, not of the single reading.
      stats.Append(m);
      m.Err_rms = stats.Err_rms();
      m.Deviation = r.DeviationWithError__dB();
    } else {
      m.Err_rms = 0;
      // Marks the acquisition in the log as left out of the average.
      m.Deviation = CScalingLowest;
    }
  }
  // Rejected acquisitions count too, so a run has a fixed length and the index check above holds
  // until the next reset.
  ++r.AqcuisitionCount;
}

// Called with a finished run. True accepts the target. False means either that the controls were
// moved and the run has to be repeated, or that the activity was completed as failed;
// SeriesItemRepeat tells the two apart.
bool TScale::SeriesItemCompleteCheck() {
  _tResult& r = ResultCurrent();
  _tLevelResult& c = r.Current;
  const double stepMin = FControlStepMin;

  // A run without an accepted acquisition or without any RMS counts as too low by the whole span
  // of the controls, so the search answers with a large step up.
  c.Deviation = c.IsValid() && c.Stats.Avg.Measured.RMS > 0 ? r.DeviationWithError__dB()
                                                             : -FControls->RangeSpanTotalGet();
  c.Adjustment = AdjustmentCalculate(c.Deviation, FStepLarge, FStepMin);

  // The first target may use the controls up to their top; a later one, with
  // a lower level, never goes above the levels the target before ended on.
  const double ceiling = FResultIndex == 0
                             ? FControls->RangeBoundTotalGet(true)
                             : FControls->LevelTotalGet(FResults[static_cast<size_t>(FResultIndex) - 1].Current.Volumes);
  const double lowest = FControls->RangeBoundTotalGet(false);
  // Depends on the deviation just set. From here on best is the best run on the side of this one
  // and other the best on the opposite side.
  const _tLevelResultKind kind = r.Current_TargetKindGet();
  const _tLevelResultKind opposite = kind == lrkAbove ? lrkBelow : lrkAbove;
  _tLevelResult& best = r.Level[kind];
  const _tLevelResult& other = r.Level[opposite];

  // The levels are read back from the controls and not taken from the last request, since a
  // control may have settled on another value of its grid.
  c.Volumes.assign(static_cast<size_t>(FControls->CountGet()), 0.0);
  FControls->LevelsGet(c.Volumes);
  const double total = FControls->LevelTotalGet(c.Volumes);

  if (c.Adjustment > 0)
    c.Adjustment = std::min(c.Adjustment, ceiling - total);
  else
    c.Adjustment = std::max(c.Adjustment, lowest - total);

  // The run repeats the best one of its side: go half the way.
  if (c.MatchDeviation(best, stepMin))
    c.Adjustment = ScalingSign(c.Adjustment) * std::ceil(std::fabs(c.Adjustment) / 2 / stepMin) * stepMin;

  // The signed distance in dB from the present total to the best run on the other side, or to the
  // end of the allowed range while that side has none. Upward it is limited when there is a coarse
  // control: with steps of 10 and 0.5 to (20 − 1) × 0.5 = 9.5 dB.
  double room;
  if (other.IsValid())
    room = FControls->LevelTotalGet(other.Volumes) - total;
  else
    room = (opposite == lrkAbove ? ceiling : lowest) - total;
  // A coarse control must not be carried over by the fine one's whole range.
  if (FControls->CountGet() > 1 && stepMin > 0 && FControlStepMax > 0 && room > 0)
    room = std::min(room, (std::floor(FControlStepMax / stepMin) - 1) * stepMin);

  // Moves of one control step or less are not judged, as they are too small to show a direction.
  if (other.IsValid() && std::fabs(room) > stepMin && std::fabs(c.Adjustment) > stepMin) {
    if (ScalingSign(room) != ScalingSign(c.Adjustment)) {
      // The best run on the other side lies the wrong way: the controls do
      // not move the level as their directions say.
      Complete(false, true);
      return false;
    }
    // An adjustment that would pass the best run on the other side is replaced by half the
    // distance to it, rounded up to whole steps. With a room of −4, an adjustment of −6 and a step
    // of 0.5 the move becomes −2, which halves the gap as in a bisection.
    if (std::fabs(c.Adjustment) > std::fabs(room))
      c.Adjustment = ScalingSign(c.Adjustment) * std::ceil(std::fabs(room) / 2 / stepMin) * stepMin;
  }

  const _tLevelResult& above = r.Level[lrkAbove];
  const _tLevelResult& below = r.Level[lrkBelow];
  // Three cases. When the best runs on both sides lie less than two small steps apart and this run
  // is below, the search is done. Above the target it goes on only if the reduction is more than
  // one control step. Below, it goes on when the level is more than half a small step too low,
  // would still be off after the adjustment, or hardly differs from the best run below. With a
  // small step of 1, −0.8 dB asks for more, while −0.4 dB can end the search.
  bool changeWanted;
  if (above.IsValid() && below.IsValid() && above.Deviation - below.Deviation < 2 * FStepMin && kind == lrkBelow)
    changeWanted = false;
  else if (kind == lrkAbove)
    changeWanted = -c.Adjustment > stepMin;
  else
    changeWanted = std::fabs(c.Deviation + c.Adjustment) > FStepMin / 2 || c.Deviation < -FStepMin / 2 ||
                   (below.IsValid() && std::fabs(c.Stats.Avg.Measured.RMS - below.Stats.Avg.Measured.RMS) <
                                           FRMSDeviationThreshold__Ratio * c.Stats.Avg.Measured.RMS);

  // Only after the decision above, which has to compare this run with the earlier best ones and
  // not with itself.
  if (c.IsErrorLowerThan(best, stepMin)) best.UpdateFrom(c);

  if (changeWanted) {
    const double step = LevelStepLimit(LevelStepSelect(c.Adjustment, room));
    // False when nothing could be written, for example with all controls at their ends, or when
    // the control does not read back its new value. The search then cannot go on, and the level
    // reached is judged below.
    if (FControls->LevelUpdate(step)) {
      ++r.LevelChangeCount;
      return false;
    }
  }

  // The end of the search for this target: an acceptable level lets the series go on, any other
  // fails the whole activity and not just this target.
  if (IsLevelOK()) return true;
  Complete(false, true);
  return false;
}

void TScale::SeriesItemRepeat(std::span<const int32_t> AIndices, int32_t ALevel,
                              TkyxMediaStreamSink_BufferClient_RTA* AProcessor) {
  // A check that has just completed the activity as failed answers false
  // too: the target is not run again, and the stimulus it stopped stays off.
  if (IsCompletePending()) return;
  // Clears the run only. The best runs, the number of level changes and the attempt stay, unlike
  // in StimulusSetup, because the same search continues at the new levels.
  _tResult& r = ResultCurrent();
  r.Current.Stats.Reset();
  r.AqcuisitionCount = 0;
  r.Measurements[0].Measured.RMS = -1;
  r.Measurements[0].Measured.PeakAbs = -1;
  inherited::SeriesItemRepeat(AIndices, ALevel, AProcessor);
}

// --- Log --------------------------------------------------------------------------------

void TScale::LogDetailsGetInternal(std::string& ADetails) const {
  // Until the first StimulusSetup there is no target to index below.
  if (FResultIndex < 0) {
    ADetails = "starting ...";
    return;
  }
  const _tResult& current = FResults[static_cast<size_t>(FResultIndex)];
  std::vector<std::string> lines = {
      "Ref.V; dL; ds; #R; #rX",
      "  level(s) initial, dB: " + ScalingLevelsText(FLevelsInitial, "%.4f"),
      "  ##; R.rms; Vol, dBFS; #a:lc; skip | reset | stats; DC [±]; rms [±]; pk [±] {max | err%} "
      "(dev, b..a | adj, b..a); err%; @ level(s), dB, (b .. a)",
      "    a#; ts; DC; RMS (prev); PkAbs {max | err, %}; Err_rms, %; dev, dB",
      Format("%.3f; %.2f; %.3f; %.4f; %d; %d", {current.Requested.ReferenceVolume, FStepLarge, FStepMin,
                                                 FControlStepMin, FResultIndex, RestartCountGet()}),
  };

  // The current and the earlier targets, newest first, each with its run's
  // measurements, newest first.
  const std::vector<_tResult> listed(FResults.begin(), FResults.begin() + FResultIndex + 1);
  // The blocks are numbered in the order of the targets and reversed only afterwards, so each
  // keeps its true index although the newest comes first.
  const std::vector<std::string> blocks = TkyxFilter<_tResult>::_tTarget<std::string>::ConvertIndexed(
      [](const _tResult& AResult, int32_t AIndex, std::string& ABlock) {
        const _tLevelResult& c = AResult.Current;
        const _tLevelResult& below = AResult.Level[lrkBelow];
        const _tLevelResult& above = AResult.Level[lrkAbove];
        // The values follow the order of the "##" legend line above; a change to one needs the
        // same change to the other.
        ABlock = Format(
            "  #%d; %.4f; %.3f; #%d:%d; %d | %d | %d; %.6f [%.6f]; %.6f [%.6f]; %.6f [%.6f] {%.6f | %.2f%%} "
            "(%.3f, %.3f..%.3f | %.4f, %.4f..%.4f); %.4f%%; %s, (%s .. %s)",
            {AIndex, AResult.Requested.RMS, AmplitudeRatio__dB(AResult.Requested.ReferenceVolume), AResult.AttemptCount,
             AResult.LevelChangeCount, c.Stats.SkipCount, c.Stats.ResetCount, c.Stats.Count, c.Stats.Avg.Measured.DC,
             c.Stats.StDev_DC(), c.Stats.Avg.Measured.RMS, c.Stats.StDev_rms(), c.Stats.Avg.Measured.PeakAbs,
             c.Stats.StDev_PeakAbs(), c.Stats.Avg.PeakAbsMax, c.Stats.Avg.PeakAbsError__percents, c.Deviation,
             below.Deviation, above.Deviation, c.Adjustment, below.Adjustment, above.Adjustment, c.Stats.Err_rms(),
             ScalingLevelsText(c.Volumes, "%.4f dB"), ScalingLevelsText(below.Volumes, "%.4f"),
             ScalingLevelsText(above.Volumes, "%.4f")});
        // A target whose run has just been cleared shows its summary line alone.
        if (AResult.AqcuisitionCount <= 0) return true;
        const std::vector<_tMeasurementResult> measured(AResult.Measurements.begin(),
                                                        AResult.Measurements.begin() + AResult.AqcuisitionCount);
        const std::vector<std::string> lines =
            TkyxFilter<_tMeasurementResult>::_tTarget<std::string>::ConvertIndexed(
                [](const _tMeasurementResult& M, int32_t AM, std::string& ALine) {
                  ALine = Format("    #%d; %6d; %.6f; %.6f; (%.6f); %.6f {%.6f | %.2f%%}",
                                 {AM, M.TS, M.Measured.DC, M.Measured.RMS, M.Measured_rmsPrev, M.Measured.PeakAbs,
                                  M.PeakAbsMax, M.PeakAbsError__percents});
                  // The first acquisition without an error value gets placeholders; later ones
                  // print their numbers even when the error is 0, as it is for rejected ones.
                  if (M.Err_rms > 0 || AM > 0)
                    ALine = Format("%s; %.4f%%; %.3f", {ALine, M.Err_rms, M.Deviation});
                  else
                    ALine = Format("%s; -.----%%; --.---", {ALine});
                  return true;
                },
                measured);
        ABlock += "\r\n" + ScalingLinesJoin(TkyxFilter<std::string>::reverse(lines));
        return true;
      },
      listed);
  for (const std::string& block : TkyxFilter<std::string>::reverse(blocks)) lines.push_back(block);
  ADetails = ScalingLinesJoin(lines);
}

}  // namespace kyx
