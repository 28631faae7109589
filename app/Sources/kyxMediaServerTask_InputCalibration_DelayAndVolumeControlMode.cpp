/*
 * Finds the delay and the usable level of an input path by playing bursts at several settings of
 * its level controls. DoStart lays out the combinations of control levels; each runs a noise step
 * first, then a series of bursts whose front is searched in the running RMS. Control moves by
 * callbacks: a flush leads to a step's start, the started stimulus attaches the readout handler,
 * and that handler stores the result and chooses the next step. FResultIndex marks the combination
 * under way, FResultIndexBest the best finished one, from which the delay and the verdict on
 * synchronisation are read.
 */
#include "app/Sources/kyxMediaServerTask_InputCalibration_DelayAndVolumeControlMode.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/Sources/GeneratorSignalDefs.h"
#include "app/Sources/Samplings.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "app/Sources/kyxMeasurement_SignalLevel.h"
#include "app/Sources/kyxMediaServerTask_InputCalibration.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Stimulus.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Common/kyxValueListBuilder.h"
#include "lib/DSP/kyxSignalGenerators.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/Math/kyxMathUtils.h"
#include "lib/Math/kyxMath_Expressions.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxMeasurement_DelayAndVolumeControlMode) {}

namespace {

// The consistency checks of this stage carry the calibration task's module.
constexpr const char* CDVCMModule = "kyxMediaServerTask_InputCalibration";
// The do/while wrapper makes the check a single statement, so it can stand in an unbraced if. The
// condition is evaluated once.
#define DVCM_ASSERT(cond)                                                 \
  do {                                                                    \
    if (!(cond)) ::kyx::AssertFailed(nullptr, CDVCMModule, __LINE__); \
  } while (0)

using TDVCM = TkyxMeasurement_DelayAndVolumeControlMode;

// The burst's staircase starts at 5 % of its volume and climbs to 95 %.
constexpr double CDVCMVolumeFrom = 0.05;
// Both ends of the staircase set up the generator and also scale the threshold in FrontFind, so
// changing either one moves the detected front as well. At 0.05 and 0.95 the threshold lies 1/19
// of the way from the floor to the maximum.
constexpr double CDVCMVolumeTo = 0.95;
// The acquisition opens a second ahead of the predicted response while no
// burst has been found.
constexpr double CDVCMHeadroom__ms = -1000;
constexpr uint32_t CDVCMPeriodicHeadroomMin__ms = 500;
constexpr double CDVCMScopeTimeWindow__ms = 125;
// The short window once the front is known: at least this long.
constexpr double CDVCMBurstWindowMin__ms = 250;
// Levels that count (full-scale ratios).
constexpr double CDVCMAcceptedLevelMin = 0.0005;
// About -66 dB. NoSignal compares it with the loudest RMS of a combination, whereas the accepted
// minimum is applied to each burst and to its rise above the level before the front.
constexpr double CDVCMNoSignalLevelMax = 0.0005;
// Minus one sample period at 44.1 kHz: a delay this far below 0 is a
// rounding of a front at the trigger point, not a response before it.
constexpr double CDVCMDurationMin__ms = -1000.0 / 44100.0;
// Deviations in samples at which the synchronisation share reaches 0.
constexpr double CDVCMQDeviationSpan__samples = 192;
// The first run counts as an attempt, so a combination gets two repeats before the whole
// measurement is completed as failed.
constexpr int32_t CDVCMAttemptsMax = 3;

std::string DVCMJoin(const std::vector<std::string>& AParts, const char* ASeparator) {
  std::string result;
  for (size_t i = 0; i < AParts.size(); ++i) {
    if (i > 0) result += ASeparator;
    result += AParts[i];
  }
  return result;
}

[[noreturn]] void DVCMRangeError() { throw ERangeError("Range check error"); }

// RMS, peak and DC over the same time.
void DVCMWeightingsSet(TkyxMediaStreamRTAProperties* AProperties, double AWeighting__ms) {
  AProperties->RMSTimeWeighting__msSet(AWeighting__ms);
  AProperties->PeakAbsTimeWeighting__msSet(AWeighting__ms);
  AProperties->DCTimeWeighting__msSet(AWeighting__ms);
}

}  // namespace

// --- Records -----------------------------------------------------------------------------

TDVCM::_tLevelStats operator+(const TDVCM::_tLevelStats& A, const TDVCM::_tLevelStats& B) {
  // Peaks are added like the other levels, because Append divides the sum again: the PeakFS of an
  // average is a mean of peaks, not the highest one.
  return {A.DC + B.DC, A.RMSRectified + B.RMSRectified, A.PeakFS + B.PeakFS};
}

TDVCM::_tLevelStats operator*(const TDVCM::_tLevelStats& A, double AFactor) {
  return {A.DC * AFactor, A.RMSRectified * AFactor, A.PeakFS * AFactor};
}

TDVCM::_tLevelStats operator/(const TDVCM::_tLevelStats& A, double ADivisor) {
  return {A.DC / ADivisor, A.RMSRectified / ADivisor, A.PeakFS / ADivisor};
}

// Carries over the levels and one delay only. Duration__samples and Accepted are left as a new
// record has them, which is why BurstDataUpdated works out the average's sample count again after
// each accepted burst.
TDVCM::_tDelayResult operator+(const TDVCM::_tDelayResult& A, const TDVCM::_tDelayResult& B) {
  TDVCM::_tDelayResult result;
  result.Level = A.Level + B.Level;
  result.Level0 = A.Level0 + B.Level0;
  // The delay is taken from the louder operand and is not averaged; on equal levels B wins. Append
  // passes the average scaled by n as A, so with n = 2 and an average RMS of 0.1 a new burst of
  // 0.15 loses to 0.2 and the earlier delay stays. For the first burst A is scaled by 0, so the
  // burst's own delay is taken.
  result.Duration__ms = A.Level.RMSRectified > B.Level.RMSRectified ? A.Duration__ms : B.Duration__ms;
  return result;
}

TDVCM::_tDelayResult operator*(const TDVCM::_tDelayResult& A, double AFactor) {
  TDVCM::_tDelayResult result;
  result.Level = A.Level * AFactor;
  result.Level0 = A.Level0 * AFactor;
  // The delay belongs to a single burst and is not a sum, so scaling the levels must leave it
  // alone; the division below does the same.
  result.Duration__ms = A.Duration__ms;
  return result;
}

TDVCM::_tDelayResult operator/(const TDVCM::_tDelayResult& A, double ADivisor) {
  TDVCM::_tDelayResult result;
  result.Level = A.Level / ADivisor;
  result.Level0 = A.Level0 / ADivisor;
  result.Duration__ms = A.Duration__ms;
  return result;
}

// Rejected bursts stay out of the averages and sums but still raise RMSMax, since NoSignal and
// IsLevelOKCheck need to know how loud the input was even when no front was found. Returns true
// when the burst is the loudest so far. Count is left to the caller, which uses it as the slot
// index.
bool TDVCM::_tDelayStats::Append(const _tDelayResult& AResult) {
  if (AResult.Accepted) {
    const double n = AcceptedCount;
    // A running mean of the levels, with n taken before the count goes up: after one burst of 0.2,
    // a second of 0.4 gives (0.2 * 1 + 0.4) / 2 = 0.3.
    Avg = (Avg * n + AResult) / (n + 1);
    Sum_rmsSqr = Sum_rmsSqr + AResult.Level.RMSRectified * AResult.Level.RMSRectified;
    Sum_Duration__msSqr = Sum_Duration__msSqr + AResult.Duration__ms * AResult.Duration__ms;
    Sum_Duration__ms = Sum_Duration__ms + AResult.Duration__ms;
    ++AcceptedCount;
  }
  if (AResult.Level.RMSRectified > RMSMax) {
    RMSMax = AResult.Level.RMSRectified;
    return true;
  }
  return false;
}

// The comparison is strict, so on equal quality the combination measured earlier remains the best.
bool TDVCM::_tDelayStats::IsBetterThan(const _tDelayStats& ADelayStats) const {
  return Q_Factor() > ADelayStats.Q_Factor();
}

// Three standard deviations, which hold about 99.7 % of normally distributed delays. With fewer
// than two accepted bursts the result is 0, so a small value alone does not prove a steady delay;
// IsSyncValid checks the share of accepted bursts separately.
double TDVCM::_tDelayStats::Delay_99_7p_Deviation__ms() const { return 3 * StDev_Duration__ms(); }

// Rates a combination by 30 % level and 70 % steadiness of the delay, so a stable front counts for
// more than a well-placed level. Used only to rank combinations against each other.
double TDVCM::_tDelayStats::Q_Factor() const {
  const double d = Delay_99_7p_Deviation__ms();
  // Samples over milliseconds give the sample rate per millisecond, which turns the deviation into
  // samples: 0.5 ms at 48 kHz becomes 24.
  const double b = Avg.Duration__samples != 0
                       ? static_cast<double>(Avg.Duration__samples) / Avg.Duration__ms * d
                       : d / CDVCMQDeviationSpan__samples;
  // A deviation of up to one sample scores the full 1, and 192 samples or more score 0; the min
  // keeps the share from going negative. A deviation of 24 samples gives 1 - 24 / 192 = 0.875.
  const double s = b > 1 ? 1 - std::min(b, CDVCMQDeviationSpan__samples) / CDVCMQDeviationSpan__samples : 1;
  const double c = RMSMax;
  double level;
  // Between 0.1 and 0.9 the level share is a triangle with its top of 1 at an RMS of 0.5 and 0 at
  // both ends: 0.3 gives 1 - |1.25 - 0.75| = 0.5.
  if (c > 0.9)
    level = 1.1 - c;
  else if (c < 0.1)
    level = c;
  else
    level = 1 - std::fabs(1.25 - c / 0.4);
  // With an RMS of 0.5 and a deviation of 24 samples this is 0.3 * 1 + 0.7 * 0.875 = 0.9125.
  return 0.3 * level + 0.7 * s;
}

// A combination without any level is shown as -120 dB, because the logarithm of 0 is not finite.
// An RMS of 0.5 gives about -6 dB.
double TDVCM::_tDelayStats::RMSMax__dB() const { return RMSMax > 0 ? 20 * std::log10(RMSMax) : -120; }

double TDVCM::_tDelayStats::StDev_Duration__ms() const {
  const int32_t n = AcceptedCount;
  if (n <= 1) return 0;
  // Around the mean of the accepted delays: Avg.Duration__ms is one burst's
  // delay, and a deviation around it would count that burst's offset from
  // the mean as spread.
  const double sum = Sum_Duration__ms.Value;
  // The squared deviations from the mean, taken from the two running sums: delays of 10 and 12 ms
  // give 244 - 22 * 22 / 2 = 2, hence a deviation of sqrt(2 / 1) = 1.41 ms. Rounding can push the
  // difference of nearly equal delays slightly below 0, which the next line turns into 0 instead
  // of a root of a negative number.
  const double v = Sum_Duration__msSqr.Value - sum * sum / n;
  return v > 0 ? std::sqrt(v / (n - 1)) : 0;
}

// Delays has its full size from the start, so this compares the planned number of bursts with the
// evaluated ones, rejected bursts included.
bool TDVCM::_tResult::IsDone() const { return static_cast<int32_t>(Delays.size()) == DelayStats.Count; }

bool TDVCM::_tResult::IsDurationValid() const { return DelayStats.Avg.Duration__ms > CDVCMDurationMin__ms; }

// More than 80 % of the bursts must be accepted, and the comparison is strict: of 10 bursts 9 are
// needed, and of 5 all 5, since 4 is not above 4.
bool TDVCM::_tResult::IsSyncValid() const {
  return IsDone() && DelayStats.AcceptedCount > 0.8 * DelayStats.Count && IsDurationValid();
}

// A delay above 100 ms passes whatever its spread is. A shorter one must keep its threefold
// deviation below the limit, which the constructor sets to 50 / frequency in milliseconds, a
// twentieth of a signal period: 0.05 ms at 1 kHz.
bool TDVCM::_tResult::IsAccuracyValid(double AMaxDeviation__ms) const {
  return DelayStats.Avg.Duration__ms > 100 || AMaxDeviation__ms > DelayStats.Delay_99_7p_Deviation__ms();
}

bool TDVCM::_tResult::IsSyncOK(double AMaxDeviation__ms) const {
  return IsSyncValid() && IsAccuracyValid(AMaxDeviation__ms);
}

// Lets BurstDataUpdated give up a silent combination early: after three evaluated bursts with none
// accepted and none reaching the level limit, the remaining ones are skipped.
bool TDVCM::_tResult::NoSignal() const {
  return DelayStats.AcceptedCount == 0 && DelayStats.Count > 2 && DelayStats.RMSMax < CDVCMNoSignalLevelMax;
}

// --- Lifecycle ---------------------------------------------------------------------------

TDVCM::TkyxMeasurement_DelayAndVolumeControlMode(const std::vector<_tLevelControl*>& ALevelControls,
                                                 double AVolumeNominal, int32_t AStatsCountMin,
                                                 double ADelayHeadroom__ms, TGeneratorSignal ASignal,
                                                 double AFrequency)
    : FDelayDeviationMax__ms(50 / AFrequency),
      FSignal(ASignal),
      FSignalFrequency(AFrequency),
      FVolumeNominal(AVolumeNominal),
      FLevelControls(ALevelControls),
      FStatsCountMin(AStatsCountMin),
      FDelayHeadroom__ms(ADelayHeadroom__ms),
      FTimeWeightingDefault__ms(125.0) {}

TDVCM::~TkyxMeasurement_DelayAndVolumeControlMode() { delete FInput; }

// The readout object is made here and freed in the destructor. It lives across starts and stops,
// while its data source is attached in DoStart and taken away in DoStop.
void TDVCM::AfterConstruction() {
  inherited::AfterConstruction();
  FInput = Create<TkyxMeasurement_Level_StreamReadouts>();
  FInput->ChannelSet(0);
}

// A missing task ends in the same exception as a task of another class, because the cast of a null
// pointer gives null. Callers can therefore use the result without a check.
TkyxMediaServerTask_InputCalibration* TDVCM::CalibrationTaskGet() const {
  auto* task = dynamic_cast<TkyxMediaServerTask_InputCalibration*>(TaskGet());
  if (task == nullptr) throw EInvalidCast("Invalid class typecast");
  return task;
}

// Prepares everything the steps share, then lets NextResultStep begin the first combination. From
// there on the measurement runs in callbacks. The headroom entry must exist before that call,
// because the noise step switches it.
void TDVCM::DoStart() {
  // 1. The combinations.
  FResultIndex = -1;
  FResultIndexBest = -1;
  ResultsInitialize(FStatsCountMin);
  // 2. The odometer stands before its first reading.
  if (FLevelControls.empty()) DVCMRangeError();
  FVolumeLevelIndices.assign(FLevelControls.size(), 0);
  // The first call of NextResultStep raises this index from -1 to 0, so the run begins with index
  // 0 for each control.
  FVolumeLevelIndices.back() = -1;
  // 3.
  inherited::DoStart();

  TkyxMediaServerTask_RTA_Measurement* task = TaskGet();
  TkyxMediaStreamSink_BufferClient_RTA* processor = ProcessorGet();
  TkyxMediaStreamSource_RTAClient_Generator* stimulus = StimulusGet();
  // 4. The headroom factor: the acquisition opens a second early until a
  // burst was found.
  FmsdcfHeadroom = task->DelayFactorCreate("msdfHeadroom", FmsdfHeadroom);
  try {
    // The factor itself stays active for the whole run. What the steps switch is its entry in the
    // calculator: off while noise is measured, on while a burst is being searched.
    FmsdfHeadroom->ActiveSet(true);
    FmsdfHeadroom->Duration__msSet(CDVCMHeadroom__ms);
    FmsdcfHeadroom->ActiveSet(false);

    // 5. Every input channel measured unscaled.
    processor->PropertiesGet()->ScaleFactorsUpdate(TkyxScaleFactors());

    // 6. The burst: an even number of signal periods, about a hundredth of
    // a second of them.
    stimulus->ActiveSet(false);
    const uint32_t outputRate = CalibrationTaskGet()->SoundcardOutputGet()->Sampling()->SampleRate();
    // The generator setup takes a signed rate, so a value beyond its range is refused here before
    // the cast could turn it negative.
    if (outputRate > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) DVCMRangeError();
    // The factor 2 keeps the number of periods even, so that c / 2 is whole for the staircase. At
    // 1000 Hz it is 2 * 10 = 20 periods, which last 20 ms. The frequency must be high enough for c
    // not to be 0, since the step of the staircase is divided by c / 2.
    const double c = 2 * Round(FSignalFrequency * 0.01);
    GeneratorSignalSetup(stimulus, FSignal, FSignalFrequency, c * 1000 / FSignalFrequency,
                         static_cast<int32_t>(outputRate), true);
    stimulus->PeriodDoneDecimationSet(0);

    // 7. The staircase of the burst's periods.
    TkyxSignalGeneratorBase* generator = stimulus->GeneratorGet();
    DVCM_ASSERT(generator != nullptr);
    TkyxSignalGeneratorProperties* generatorProperties = generator->PropertiesGet();
    generatorProperties->VolumeStepPeriodicSet(true);
    generatorProperties->VolumeFromSet(CDVCMVolumeFrom);
    generatorProperties->VolumeToSet(CDVCMVolumeTo);
    // With 20 periods the step is 0.9 / 10 = 0.09, so ten steps lead from 0.05 to 0.95.
    generatorProperties->VolumeStepSet((CDVCMVolumeTo - CDVCMVolumeFrom) / (c / 2));
    generator->PropertiesUpdate(generatorProperties);

    // 8.
    FRMSTimeWeighting_Burst__ms = stimulus->GeneratorPeriodDuration__msGet();
    FRMSTimeWeighting_Noise__ms = FRMSTimeWeighting_Burst__ms;
    // The window holds a whole signal period with half a second to spare, and at least one second:
    // a period of 800 ms gives 1300 ms, one of 300 ms gives 1000 ms.
    FTimeWindowDefault__ms = std::max(1000.0, stimulus->SignalPeriodDuration__msGet() + 500);

    // 9.
    FInput->DataSourceSet(processor);

    // 10. The live properties, in place.
    TkyxMediaStreamRTAProperties* properties = processor->PropertiesGet();
    TkyxMediaStreamTriggerProperties* trigger = properties->TriggerGet();
    DVCM_ASSERT(trigger != nullptr);
    trigger->ModeSet(mstmPeriodic);
    TkyxMediaStreamTriggerModeParameters_Periodic* periodic = trigger->Param_PeriodicGet();
    DVCM_ASSERT(periodic != nullptr);
    // The headroom is negative, so subtracting it lengthens the window: 1000 - (-1000) = 2000 ms.
    // The acquisition length below is read back from this period so that the two agree.
    periodic->Reset(FTimeWindowDefault__ms - FmsdfHeadroom->Duration__msGet(), 1);
    periodic->HeadroomMin__msSet(CDVCMPeriodicHeadroomMin__ms);
    trigger->Acquision__msSet(periodic->PeriodDuration__msGet());
    properties->ScopeTimeWindow__msSet(CDVCMScopeTimeWindow__ms);

    // 11.
    processor->StateDepthMin__msSet(
        std::max(processor->StateDepthMin__msGet(), properties->StateDepthMin__msCalculate()));

    // 12.
    NextResultStep();
  } catch (...) {
    // A start that fails is not stopped: leave no headroom factor behind
    // in the task's calculator (a later start makes its own).
    FInput->DataSourceSet(nullptr);
    // The calculator entry goes before the factor it was created with, as in DoStop. Setting both
    // pointers to null keeps a later stop from freeing them twice.
    delete FmsdcfHeadroom;
    FmsdcfHeadroom = nullptr;
    delete FmsdfHeadroom;
    FmsdfHeadroom = nullptr;
    throw;
  }
}

// The base class stops first, then the readout is cut off from the processor, and only then are
// the headroom objects freed. FmsdcfCalibration is merely forgotten, because this class does not
// free it.
void TDVCM::DoStop() {
  inherited::DoStop();
  FInput->DataSourceSet(nullptr);
  // Freeing the entry takes it off the calculator's list.
  delete FmsdcfHeadroom;
  FmsdcfHeadroom = nullptr;
  delete FmsdfHeadroom;
  FmsdfHeadroom = nullptr;
  FmsdcfCalibration = nullptr;
}

// --- Combinations ------------------------------------------------------------------------

std::vector<double> TDVCM::VolumeLevelsOf(const _tLevelControl& AControl) {
  // Chooses one to three test levels for a control, most of the cases listing the higher level
  // first. The result has at least one entry in each case, which keeps the product of combinations
  // in ResultsInitialize above 0. A control without a valid range is measured at its present value
  // only.
  const TSteppedRange<double> r = AControl.RangeGet();
  if (!r.IsValid) return {AControl.ValueGet(-1)};
  // For the coarse case the upper level is one step below the maximum: 0 to 40 dB in steps of 10
  // gives 0 and 30. For the wide case around 0 dB, -64 to 18 dB gives 15, 0 and -18, because the
  // outer levels keep 3 dB away from the ends of the range.
  const double span = r.Span();
  // A coarse control (a preamplifier of a few large steps): its two ends.
  if (r.Step > 6 && span / r.Step < 6) return {r.Min, r.Limit(std::max(r.Max - r.Step, r.Min + r.Step))};
  // A wide control around 0 dB: up, flat and down by 18 dB.
  if (r.Max > 3 && r.Min < -3 && r.Step > 0 && span > 60)
    return {r.Limit(std::min(r.Max - 3, 18.0)), r.Limit(0), r.Limit(std::max(r.Min + 3, -18.0))};
  // A wide control off 0 dB: three levels 15 dB apart around its default.
  if (span > 40) {
    // A range of -60 to 0 dB with a default of 0 gives min(0 + 10, -3) = -3, then -18, then -33.
    // Near the lower end the last level is held at 3 dB above the minimum, so the final gap can be
    // smaller than 15 dB.
    const double d = AControl.ValueDefault();
    const double l0 = r.Limit(std::min(d + span / 6, r.Max - 3));
    const double l1 = r.Limit(std::min(l0 - 15, d));
    const double l2 = r.Limit(std::max(r.Min + 3, l1 - 15));
    return {l0, l1, l2};
  }
  // The remaining, narrower controls get two levels just inside their ends. The inset is one step
  // but at least 1 dB, and no more than a sixth of the span: 0 to 12 dB in steps of 0.5 gives 11
  // and 1, while 0 to 3 dB gives 2.5 and 0.5.
  const double a = std::min(std::max(r.Step, 1.0), span / 6);
  return {r.Limit(r.Max - a), r.Limit(r.Min + a)};
}

// Creates one blank result for each combination of levels: controls with 3 and 2 levels give 6.
// AStatsCountMin becomes the number of burst slots and must be at least 1, since BurstDataUpdated
// asserts that a free slot exists.
void TDVCM::ResultsInitialize(int32_t AStatsCountMin) {
  FVolumeLevels.clear();
  size_t count = 1;
  for (const _tLevelControl* control : FLevelControls) {
    DVCM_ASSERT(control != nullptr);
    FVolumeLevels.push_back(VolumeLevelsOf(*control));
    count *= FVolumeLevels.back().size();
  }
  _tResult blank;
  blank.VolumeLevelIndices.assign(FLevelControls.size(), 0);
  blank.Delays.assign(static_cast<size_t>(std::max(0, AStatsCountMin)), _tDelayResult());
  blank.Noise.assign(1, _tLevelStats());
  FResults.assign(count, blank);
}

// Counts through the combinations like an odometer whose last control turns fastest. With 3 and 2
// levels the indices go 0,0 then 0,1; the next step makes 0,2, carries to 1,2, and LevelsApply
// clears the overflowed digit to give 1,0. When the first digit overflows it returns false and
// leaves FResultIndex on the last combination, where the evaluation and the log still need it.
bool TDVCM::NextResultStep() {
  size_t j = FVolumeLevelIndices.size() - 1;
  ++FVolumeLevelIndices[j];
  while (j > 0 && FVolumeLevelIndices[j] >= static_cast<int32_t>(FVolumeLevels[j].size())) {
    --j;
    ++FVolumeLevelIndices[j];
  }
  if (FVolumeLevelIndices[0] >= static_cast<int32_t>(FVolumeLevels[0].size())) return false;
  ++FResultIndex;
  _tResult& r = FResults[static_cast<size_t>(FResultIndex)];
  r.AttemptCount = 1;
  r.DelayStats.Count = 0;
  LevelsApply();
  return true;
}

void TDVCM::LevelsApply() {
  // Clears the digits that NextResultStep carried over. On a retry no digit has overflowed, so the
  // same levels are applied again.
  for (size_t j = FVolumeLevelIndices.size(); j-- > 0;)
    if (FVolumeLevelIndices[j] >= static_cast<int32_t>(FVolumeLevels[j].size())) FVolumeLevelIndices[j] = 0;
  _tResult& r = FResults[static_cast<size_t>(FResultIndex)];
  for (size_t j = 0; j < FLevelControls.size(); ++j) {
    const int32_t index = FVolumeLevelIndices[j];
    FLevelControls[j]->ValueSet(-1, FVolumeLevels[j][static_cast<size_t>(index)]);
    r.VolumeLevelIndices[j] = index;
  }
  // The noise step starts from the flush callback, after the new control values have been set, so
  // each combination begins with a noise measurement.
  ProcessorFlushSingleSet(TNotifyEvent::Of(this, &TDVCM::NoiseStepStart));
}

// Repeats the current combination from its noise step after the stimulus expired. AttemptCount
// starts at 1, so the third expiry raises it to 4 and completes the measurement as failed, without
// trying the remaining combinations.
void TDVCM::ResultRetry() {
  _tResult& r = FResults[static_cast<size_t>(FResultIndex)];
  ++r.AttemptCount;
  if (r.AttemptCount > CDVCMAttemptsMax) {
    Complete(false, true);
    return;
  }
  // Resetting the statistics also puts Count back to 0, so the bursts fill their slots from the
  // first one again. The old slot contents stay until they are overwritten.
  r.DelayStats = _tDelayStats();
  r.NoiseIndex = 0;
  LevelsApply();
}

// An expiry only counts while the stimulus is active; one that arrives after a step has switched
// it off causes no retry.
void TDVCM::OnStimulusExpired(TkyxMediaStream_RTAEventBase* /*AEvent*/, const TkyxMediaStream_RTAEventArgs& /*AArgs*/) {
  if (StimulusGet()->ActiveGet()) ResultRetry();
}

// --- Noise step --------------------------------------------------------------------------

void TDVCM::NoiseStepStart(TObject* /*ASender*/) {
  // With the headroom entry and, further down, the calibration entry switched off, the noise
  // acquisition is not shifted by either delay.
  FmsdcfHeadroom->ActiveSet(false);
  // The generator plays at the level of its least significant bits.
  TkyxMediaStreamSource_RTAClient_Generator* stimulus = StimulusGet();
  stimulus->ActiveSet(false);
  const int32_t bits = CalibrationTaskGet()->SoundcardOutputGet()->Sampling()->ActualBits();
  // For 16 bits this is 2^-14, about 0.00006 of full scale, and for 24 bits 2^-22. The output thus
  // keeps running during the noise measurement without adding an audible signal.
  const float volume = std::pow(2.0f, static_cast<float>(2 - bits));
  stimulus->VolumeSet(volume);
  stimulus->GeneratorReset();
  // The delay found earlier is dropped here, with both the entry and its factor turned off. The
  // first burst after the noise step therefore searches with the full headroom again.
  if (FmsdcfCalibration != nullptr) {
    FmsdcfCalibration->ActiveSet(false);
    if (TkyxMediaStreamDelayCustomFactor* factor = FmsdcfCalibration->FactorGet(); factor != nullptr)
      factor->ActiveSet(false);
  }
  ProcessorPropertiesUpdate([this](TkyxMediaStreamRTAProperties* AProperties) { NoisePropertiesSetup(AProperties); });
  ProcessorGet()->AcquisitionsReset();
  StimulusRestart(_tOnTriggered::Of(this, &TDVCM::NoiseStarted), _tOnTriggered::Of(this, &TDVCM::OnStimulusExpired));
}

void TDVCM::NoisePropertiesSetup(TkyxMediaStreamRTAProperties* AProperties) {
  // The handler is detached before the settings change, so no update is evaluated until
  // NoiseStarted attaches it again.
  FInput->OnDataUpdatedSet(nullptr);
  DVCMWeightingsSet(AProperties, FRMSTimeWeighting_Noise__ms);
  TkyxMediaStreamTriggerProperties* trigger = AProperties->TriggerGet();
  trigger->Acquision__msSet(FTimeWindowDefault__ms);
  trigger->Param_PeriodicGet()->Reset(trigger->Acquision__msGet(), 1);
  trigger->Pretriggering__msSet(0);
}

// Attaching the handler only now ties the evaluated data to the stimulus that has just triggered.
void TDVCM::NoiseStarted(TkyxMediaStream_RTAEventBase* /*AEvent*/, const TkyxMediaStream_RTAEventArgs& /*AArgs*/) {
  FInput->OnDataUpdatedSet(TkyxMediaStreamSink_Readouts::_tDataUpdatedEvent::Of(this, &TDVCM::NoiseDataUpdated));
}

// Stores the levels of the quiet input, then moves on to the bursts once the last noise slot is
// filled. An empty signal leaves the slot's values as they were but still counts as a measurement.
void TDVCM::NoiseDataUpdated(_tBinding* /*ABinding*/, TkyxDataSlotVectorOfDouble* /*ASlot*/) {
  _tResult& r = FResults[static_cast<size_t>(FResultIndex)];
  const int32_t n = r.NoiseIndex;
  _tLevelStats& noise = r.Noise[static_cast<size_t>(n)];
  const TkyxDataSlotVectorOfDouble* signal = FInput->SignalGet()->DataLinkGet()->Target();
  DVCM_ASSERT(signal != nullptr);
  if (const int32_t count = signal->Dimention(); count > 0) {
    const double* x = signal->Buffer->PDataGet();
    double peak = 0, rms = 0;
    TkyxExpression_MaxAbs_Double::Calculate_Buffer(x, peak, count);
    TkyxExpression_RMS_Double::Calculate_Buffer(x, rms, count);
    noise.PeakFS = peak;
    noise.DC = TkyxExpression_Mean_Double::Calculate_Buffer(x, count);
    // Removes the DC share from the RMS: an RMS of 0.5 with a DC of 0.3 leaves sqrt(0.25 - 0.09) =
    // 0.4. For a nearly pure DC signal rounding can make the difference negative, hence the check
    // before the root.
    const double ac = rms * rms - noise.DC * noise.DC;
    noise.RMSRectified = ac > 0 ? std::sqrt(ac) : 0;
  }
  if (n == static_cast<int32_t>(r.Noise.size()) - 1) {
    FInput->OnDataUpdatedSet(nullptr);
    // Must be set before the burst step runs, because BurstPropertiesSetup chooses the longer
    // search window by this switch.
    FmsdcfHeadroom->ActiveSet(true);
    ProcessorFlushSingleSet(TNotifyEvent::Of(this, &TDVCM::BurstStepStart));
  } else {
    ++r.NoiseIndex;
    StimulusRestart(_tOnTriggered::Of(this, &TDVCM::NoiseStarted), _tOnTriggered::Of(this, &TDVCM::OnStimulusExpired));
  }
}

// --- Burst step --------------------------------------------------------------------------

void TDVCM::BurstStepStart(TObject* /*ASender*/) {
  // The noise step left the generator at a tiny volume, so the nominal one is restored, with the
  // stimulus off and the generator reset before it plays again.
  TkyxMediaStreamSource_RTAClient_Generator* stimulus = StimulusGet();
  stimulus->ActiveSet(false);
  stimulus->VolumeSet(FVolumeNominal);
  stimulus->GeneratorReset();
  ProcessorPropertiesUpdate([this](TkyxMediaStreamRTAProperties* AProperties) { BurstPropertiesSetup(AProperties); });
  // No AcquisitionsReset here (each combination's noise step does it): a reset
  // restarts the processor's kept history, and the search burst's
  // acquisition opens a second before the expected response, in that
  // history; after a reset it could never complete, and the stage waited
  // for ever.
  StimulusRestart(_tOnTriggered::Of(this, &TDVCM::BurstStarted), _tOnTriggered::Of(this, &TDVCM::OnStimulusExpired));
}

void TDVCM::BurstPropertiesSetup(TkyxMediaStreamRTAProperties* AProperties) {
  FInput->OnDataUpdatedSet(nullptr);
  DVCMWeightingsSet(AProperties, FRMSTimeWeighting_Burst__ms);
  // The default length remains only when neither the search headroom nor a known delay is active.
  double window__ms = FTimeWindowDefault__ms;
  if (FmsdcfHeadroom->ActiveGet()) {
    // Searching: a second before the predicted response and a second longer.
    window__ms = FTimeWindowDefault__ms - FmsdfHeadroom->Duration__msGet();
  } else if (FmsdcfCalibration != nullptr &&
             TkyxMediaStreamDelayCustomFactor::ActiveGetC(FmsdcfCalibration->FactorGet())) {
    // The front is known: two signal periods on the weighting's grid.
    const double p = AProperties->PeakAbsTimeWeighting__msGet();
    // Two signal periods are rounded up to whole weighting times p, which DVCMWeightingsSet has
    // set above: a period of 205 ms with p = 20 gives ceil(20.5) * 20 = 420 ms. A period of 100 ms
    // would give 200 and is raised to the minimum of 250 ms.
    window__ms = std::max(CDVCMBurstWindowMin__ms, std::ceil(2 * StimulusGet()->SignalPeriodDuration__msGet() / p) * p);
  }
  TkyxMediaStreamTriggerProperties* trigger = AProperties->TriggerGet();
  trigger->Param_PeriodicGet()->Reset(window__ms, 1);
  trigger->Acquision__msSet(window__ms);
}

void TDVCM::BurstStarted(TkyxMediaStream_RTAEventBase* /*AEvent*/, const TkyxMediaStream_RTAEventArgs& /*AArgs*/) {
  FInput->OnDataUpdatedSet(TkyxMediaStreamSink_Readouts::_tDataUpdatedEvent::Of(this, &TDVCM::BurstDataUpdated));
}

// Returns the index at which the burst begins, or -1 if there is none: for empty data, a maximum
// at the very first value, a window of 0 samples, or no value above the threshold before the
// maximum. AIndexMax is handed back even then, as the caller reads the burst's level there.
int32_t TDVCM::FrontFind(const double* AValues, int32_t ACount, int32_t AWindow, int32_t& AIndexMax) {
  AIndexMax = -1;
  if (ACount <= 0) return -1;
  double m = 0;
  TkyxExpression_Max_Double::Calculate_Buffer2(AValues, m, AIndexMax, ACount);
  if (AIndexMax <= 0) return -1;
  // The quietest point within one signal period before the maximum; no
  // period, no floor to rise from.
  const int32_t from = std::max(AIndexMax - AWindow, 0);
  // Near the start of the data the window is cut short: with a maximum at 500 and a window of
  // 2000, the floor is searched from 0 over 500 values. The maximum itself is not part of it.
  const int32_t span = std::min(AWindow, AIndexMax);
  if (span <= 0) return -1;
  double v = 0;
  int32_t iMin = 0;
  TkyxExpression_Max_Double::Calculate_Buffer_Min(AValues + from, v, iMin, span);
  // The minimum was found relative to the start of the window and is turned into an index of the
  // whole buffer.
  iMin += from;
  // The first step of the staircase: 5 % of a rise to 95 %. The running
  // RMS at i covers the window ending at i, so the crossing itself is the
  // front (the window's start would lie up to a window before the burst).
  const double threshold = v + (m - v) * CDVCMVolumeFrom / CDVCMVolumeTo;
  // Starting after the quietest point skips older sound that may lie above the threshold. A floor
  // of 0.01 and a maximum of 0.96 give 0.01 + 0.95 * 0.05 / 0.95 = 0.06 as the value to exceed.
  for (int32_t i = iMin + 1; i < AIndexMax; ++i)
    if (AValues[i] > threshold) return i;
  return -1;
}

// Evaluates one burst: finds its front, turns the position into a delay, updates the statistics
// and sets up the next acquisition. Then it picks the next step, which is another burst, a new
// noise step, the next combination or the end.
void TDVCM::BurstDataUpdated(_tBinding* /*ABinding*/, TkyxDataSlotVectorOfDouble* ASlot) {
  DVCM_ASSERT(ASlot != nullptr);
  _tResult& r = FResults[static_cast<size_t>(FResultIndex)];
  const int32_t k = r.DelayStats.Count;
  DVCM_ASSERT(k >= 0 && k < static_cast<int32_t>(r.Delays.size()));
  _tDelayResult& burst = r.Delays[static_cast<size_t>(k)];
  TkyxMediaStreamSink_BufferClient_RTA* processor = ProcessorGet();
  const TkyxSampleRate* rate = processor->SampleRateGet();
  // Both converters give 0 while the sample rate is invalid. The search window then has no
  // samples, FrontFind returns -1, and the burst is rejected without a division by a missing rate.
  const auto samplesOf = [rate](double ADuration__ms) -> int64_t {
    return TkyxSampleRate::IsValid(rate) ? rate->SampleCountOf__ms(ADuration__ms) : 0;
  };
  const auto msOf = [rate](double ASamples) -> double {
    return TkyxSampleRate::IsValid(rate) ? ASamples / rate->Value__per_ms() : 0;
  };
  const int32_t n = ASlot->Dimention();
  const TkyxDataSlotVectorOfDouble* y = FInput->sRMSRectifiedGet();
  DVCM_ASSERT(y != nullptr);
  const int32_t w = static_cast<int32_t>(samplesOf(StimulusGet()->SignalPeriodDuration__msGet()));

  // 1.
  int32_t iMax = -1;
  const int32_t front = FrontFind(y->Buffer->PDataGet(), y->Dimention(), w, iMax);
  // 2.
  const auto levelAt = [this](int32_t AIndex) {
    return _tLevelStats{FInput->DCAtGet(AIndex), FInput->RMSRectifiedAtGet(AIndex), FInput->PeakAbsAtGet(AIndex)};
  };
  // The index is clamped, since iMax is -1 when no maximum was found. The levels are stored for
  // rejected bursts too, because Append takes RMSMax from them.
  burst.Level = levelAt(std::max(0, std::min(iMax, n - 1)));
  // The level just before the front, used as the floor that the burst has to rise above.
  burst.Level0 = levelAt(std::max(0, std::min(front - 1, n - 1)));
  // 3.
  if (front < 0) {
    // Must be written explicitly, as the slot may still hold an accepted burst from an earlier
    // attempt at this combination.
    burst.Accepted = false;
  } else {
    // TSUpdated less the n values of the slot is the position of its first value. With 96000, n =
    // 48000 and a front at 1200 the burst lies at 49200.
    burst.RefPosition = ASlot->TSUpdated() - n + front;
    burst.TimeReInputStarted__ms = msOf(static_cast<double>(burst.RefPosition));
    // The front's offset within the acquisition is only part of the delay; the shifts in use when
    // the acquisition was placed are added. While searching, a front at 1035 ms with a headroom of
    // -1000 ms means 35 ms. With a calibration shift of 30 ms, a front at 5 ms means the same 35
    // ms.
    burst.Duration__ms = msOf(front);
    if (FmsdcfHeadroom->ActiveGet()) burst.Duration__ms += FmsdcfHeadroom->DurationLastUsed__msGet();
    if (TkyxMediaStreamDelayCalculatorFactor::ActiveGetC(FmsdcfCalibration))
      burst.Duration__ms += FmsdcfCalibration->DurationLastUsed__msGet();
    burst.Duration__samples = samplesOf(burst.Duration__ms);
    // Both the level and its rise above the floor must exceed the minimum. A burst of 0.02 after a
    // floor of 0.0198 rises by only 0.0002 and is rejected as steady noise.
    burst.Accepted = std::min(burst.Level.RMSRectified, burst.Level.RMSRectified - burst.Level0.RMSRectified) >
                     CDVCMAcceptedLevelMin;
  }
  // 4.
  r.DelayStats.Append(burst);
  // 5. An accepted front places the following acquisitions.
  if (burst.Accepted) {
    // The average carries no sample count of its own, and Q_Factor needs one to express the
    // deviation in samples.
    r.DelayStats.Avg.Duration__samples = samplesOf(r.DelayStats.Avg.Duration__ms);
    DVCM_ASSERT(FmsdcfCalibration != nullptr);
    auto* factor = dynamic_cast<TkyxMediaStreamDelayFactor_Manual*>(FmsdcfCalibration->FactorGet());
    DVCM_ASSERT(factor != nullptr);
    if (!FmsdcfCalibration->ActiveGet()) {
      // Opens the next acquisition a little before the expected front, so that it still contains
      // the quiet part FrontFind needs: a delay of 35 ms with a headroom of 5 ms sets 30 ms.
      factor->Duration__msSet(burst.Duration__ms - FDelayHeadroom__ms);
      factor->ActiveSet(true);
      FmsdcfCalibration->ActiveSet(true);
    } else if (FmsdcfHeadroom->ActiveGet()) {
      FmsdcfCalibration->ActiveSet(false);
      factor->ActiveSet(true);
      factor->Duration__msSet(0);
    }
    FmsdcfHeadroom->ActiveSet(false);
  } else {
    // After a miss the known delay is no longer relied on, and the next burst is searched over the
    // long window.
    if (TkyxMediaStreamDelayCalculatorFactor::ActiveGetC(FmsdcfCalibration)) FmsdcfCalibration->ActiveSet(false);
    FmsdcfHeadroom->ActiveSet(true);
  }
  // 6.
  ++r.DelayStats.Count;
  // One update per burst is enough; the handler stays detached until the next stimulus has
  // started.
  FInput->OnDataUpdatedSet(nullptr);
  // 7. After a rejected burst the noise is measured again.
  if (!r.IsDone() && !r.NoSignal()) {
    // A repeated noise step finds NoiseIndex unchanged and so overwrites the latest noise record
    // instead of adding one.
    ProcessorFlushSingleSet(FmsdcfHeadroom->ActiveGet() ? TNotifyEvent::Of(this, &TDVCM::NoiseStepStart)
                                                        : TNotifyEvent::Of(this, &TDVCM::BurstStepStart));
    return;
  }
  // 8. The combination is finished.
  if (r.DelayStats.AcceptedCount > 0 &&
      (FResultIndexBest < 0 ||
       r.DelayStats.IsBetterThan(FResults[static_cast<size_t>(FResultIndexBest)].DelayStats)))
    FResultIndexBest = FResultIndex;
  // 9.
  if (!NextResultStep()) Complete(IsLevelOKCheck() && IsSyncOK(), true);
}

// --- Outcome -----------------------------------------------------------------------------

double TDVCM::Delay__msCalculateOf(const TkyxMeasurement_DelayAndVolumeControlMode* AActivity) {
  // Gives the lower edge of the delay's spread, so that something placed by it starts before the
  // response: 35 ms with a deviation of 0.2 ms gives 34.8 ms. It is 0 without an activity or a
  // best result, and is not allowed below 0.
  if (AActivity == nullptr || AActivity->FResultIndexBest < 0) return 0;
  const _tDelayStats& stats = AActivity->FResults[static_cast<size_t>(AActivity->FResultIndexBest)].DelayStats;
  return std::max(0.0, stats.Avg.Duration__ms - stats.Delay_99_7p_Deviation__ms());
}

double TDVCM::Delay_99_7p_Deviation__msGetOf(const TkyxMeasurement_DelayAndVolumeControlMode* AActivity) {
  if (AActivity == nullptr || AActivity->FResultIndexBest < 0) return 0;
  return AActivity->FResults[static_cast<size_t>(AActivity->FResultIndexBest)].DelayStats.Delay_99_7p_Deviation__ms();
}

bool TDVCM::IsSyncOK() const {
  if (FResultIndex < 0 || FResultIndexBest < 0) return false;
  return FResults[static_cast<size_t>(FResultIndexBest)].IsSyncOK(FDelayDeviationMax__ms);
}

// The quieter the best result, the steadier its delay must be. An RMS above 0.05 passes alone,
// above 0.005 the normal limit of the deviation applies, and above 0.001 a tenth of it. Without a
// best result one loud combination is enough here, but BurstDataUpdated also asks for IsSyncOK,
// which is false in that case.
bool TDVCM::IsLevelOKCheck() const {
  if (FResultIndex < 0) return false;
  if (FResultIndexBest < 0) {
    for (int32_t i = 0; i <= FResultIndex; ++i)
      if (FResults[static_cast<size_t>(i)].DelayStats.RMSMax > 0.05) return true;
    return false;
  }
  const _tResult& b = FResults[static_cast<size_t>(FResultIndexBest)];
  const double rmsMax = b.DelayStats.RMSMax;
  if (rmsMax > 0.05) return true;
  if (rmsMax > 0.005 && b.IsSyncOK(FDelayDeviationMax__ms)) return true;
  return rmsMax > 0.001 && b.IsSyncValid() &&
         (b.DelayStats.Avg.Duration__ms > 100 ||
          0.1 * FDelayDeviationMax__ms > b.DelayStats.Delay_99_7p_Deviation__ms());
}

// Sorts the results by the levels of one control, so that entries with the same position in two
// levels differ in that control alone. VolumeControlDirectionCalculate relies on this pairing.
std::vector<TDVCM::_tControlVolumeStats> TDVCM::ControlVolumeStatsGet(int32_t AControlIndex) const {
  if (AControlIndex < 0 || AControlIndex >= static_cast<int32_t>(FVolumeLevels.size())) DVCMRangeError();
  const size_t c = static_cast<size_t>(AControlIndex);
  const std::vector<double>& levels = FVolumeLevels[c];
  // The number of results is the product of all level counts, so the division gives the
  // combinations of the other controls: 6 results with 3 levels leave 2 for each level.
  DVCM_ASSERT(!levels.empty() && FResults.size() % levels.size() == 0);
  const size_t perLevel = FResults.size() / levels.size();
  std::vector<_tControlVolumeStats> result(levels.size());
  for (size_t i = 0; i < levels.size(); ++i) {
    result[i].Level = levels[i];
    result[i].Measurements.resize(perLevel);
  }
  // Stops at the combination under way. The later ones keep an AcceptedCount of 0 and are passed
  // over by the readers.
  for (int32_t ri = 0; ri <= FResultIndex; ++ri) {
    const _tResult& r = FResults[static_cast<size_t>(ri)];
    // The other controls' level indices as digits of a mixed radix, the
    // last control the fastest.
    size_t o = 0;
    std::vector<double> levelsOther;
    for (size_t j = 0; j < FVolumeLevels.size(); ++j) {
      if (j == c) continue;
      const size_t index = static_cast<size_t>(r.VolumeLevelIndices[j]);
      // For two other controls with 3 and 2 levels at the indices 1 and 1, o becomes 1 and then 1
      // * 2 + 1 = 3, one of the six places 0 to 5.
      o = o * FVolumeLevels[j].size() + index;
      levelsOther.push_back(FVolumeLevels[j][index]);
    }
    _tControlVolumeMeasurement& m =
        result[static_cast<size_t>(r.VolumeLevelIndices[c])].Measurements.at(o);
    DVCM_ASSERT(m.AcceptedCount == 0);
    m.LevelsOther = std::move(levelsOther);
    m.AcceptedCount = r.DelayStats.AcceptedCount;
    if (m.AcceptedCount > 0) {
      m.RMSAvg = r.DelayStats.Avg.Level.RMSRectified;
      const int32_t n = m.AcceptedCount;
      // n times the mean gives back the sum, so this is the sum of squared deviations: levels of
      // 0.2 and 0.4 give 0.20 - 0.36 / 2 = 0.02 and a deviation of about 0.14.
      const double v = r.DelayStats.Sum_rmsSqr.Value - (n * m.RMSAvg) * (n * m.RMSAvg) / n;
      m.RMSStDev = n <= 1 || v <= 0 ? 0 : std::sqrt(v / (n - 1));
      m.RMSRange3S = TkyxRange<double>::CreateCentered(m.RMSAvg, 3 * m.RMSStDev);
    }
  }
  return result;
}

// Tells whether the recorded level rises (1) or falls (-1) as the control's value goes up. The
// answer is 0 if nothing can be compared or if pairs of levels contradict each other. Each pair of
// levels is judged under equal settings of the other controls.
int32_t TDVCM::VolumeControlDirectionCalculate(int32_t AControlIndex) const {
  if (FResults.empty() || FResultIndex == 0) return 0;
  if (FResultIndex == 1 && FResults[1].DelayStats.AcceptedCount == 0) return 0;
  const std::vector<_tControlVolumeStats> stats = ControlVolumeStatsGet(AControlIndex);
  int32_t rising = 0, falling = 0;
  for (size_t a = 0; a < stats.size(); ++a)
    for (size_t b = a + 1; b < stats.size(); ++b) {
      const double difference = stats[b].Level - stats[a].Level;
      const int32_t s = difference > 0 ? 1 : difference < 0 ? -1 : 0;
      DVCM_ASSERT(stats[a].Measurements.size() == stats[b].Measurements.size());
      int32_t dir = 0;
      bool decided = false;
      double gap = 0;
      for (size_t k = 0; k < stats[a].Measurements.size(); ++k) {
        const _tControlVolumeMeasurement& ma = stats[a].Measurements[k];
        const _tControlVolumeMeasurement& mb = stats[b].Measurements[k];
        // Only settings with accepted bursts at both levels can be compared.
        if (ma.AcceptedCount <= 0 || mb.AcceptedCount <= 0) continue;
        // A change counts only when the two ranges of three deviations do not overlap; otherwise
        // the difference could be mere scatter.
        const int32_t g = mb.RMSRange3S.From_ > ma.RMSRange3S.To_   ? 1
                          : ma.RMSRange3S.From_ > mb.RMSRange3S.To_ ? -1
                                                                    : 0;
        if (g == 0) continue;
        // The sign of the level change makes the order of the levels irrelevant: going from 11 to
        // 1 dB is -1, and if the RMS drops too the product is 1, a rising control.
        const int32_t h = s * g;
        const double t = std::fabs(ma.RMSAvg - mb.RMSAvg);
        if (!decided) {
          dir = h;
          gap = t;
          decided = true;
        } else if (h != dir && t > gap) {
          // Measurements that disagree: the larger change of level wins.
          dir = h;
          gap = t;
        }
      }
      if (!decided) continue;
      if (dir >= 1)
        ++rising;
      else
        ++falling;
    }
  // A direction is reported only when all decided pairs of levels agree.
  if (rising > 0 && falling == 0) return 1;
  if (falling > 0 && rising == 0) return -1;
  return 0;
}

// --- Log ---------------------------------------------------------------------------------

void TDVCM::LogAddOf(const TkyxMeasurement_DelayAndVolumeControlMode* AActivity,
                     const IRef<IkyxValueListBuilder>& ALogger) {
  // Adds the same columns in the same order on every path, empty ones where there is no value, so
  // that the rows of a log line up.
  KYX_ASSERT(ALogger);
  int32_t i = -1;
  if (AActivity == nullptr) {
    ALogger->AddEmpty({"D, ms", "±, ms"});
  } else {
    ALogger->AddFloat("D, ms", "###.00", AActivity->Delay__msCalculate(), true);
    ALogger->AddFloat("±, ms", "##.0000", AActivity->Delay_99_7p_Deviation__msGet(), true);
    i = AActivity->FResultIndexBest;
    if (i < 0) {
      // The last combination with an evaluated burst.
      i = AActivity->FResultIndex;
      if (i < 0 || i >= static_cast<int32_t>(AActivity->FResults.size())) DVCMRangeError();
      // The combination under way may have no evaluated burst yet, so the one before it is shown.
      // For the first combination this leads to -1 and to empty columns.
      if (AActivity->FResults[static_cast<size_t>(i)].DelayStats.Count == 0) --i;
    }
  }
  // The star marks a row that shows the best result, as opposed to the latest one used in its
  // place.
  ALogger->Add("D.OK", i >= 0 && i == AActivity->FResultIndexBest ? "*" : "");
  if (i < 0) {
    ALogger->AddEmpty({"r#", "RMS max", "..dB", "a#"});
    return;
  }
  const _tResult& r = AActivity->FResults[static_cast<size_t>(i)];
  ALogger->AddFmt("r#", "%d", {i});
  ALogger->AddFloat("RMS max", "#.000", r.DelayStats.RMSMax, true);
  ALogger->AddFloat("..dB", "###.0", r.DelayStats.RMSMax__dB(), true);
  ALogger->AddFmt("a#", "%d", {r.AttemptCount});
}

void TDVCM::LogDetailsGetInternal(std::string& ADetails) const {
  // Falls back to the current combination while none is best. Without any result a range error is
  // raised before text is built.
  const int32_t iBest = FResultIndexBest >= 0 ? FResultIndexBest : FResultIndex;
  if (iBest < 0 || iBest >= static_cast<int32_t>(FResults.size())) DVCMRangeError();

  // 1. Per control, the recorded RMS of each level by the other controls'
  // levels.
  std::vector<std::string> controls;
  std::vector<std::string> headers;
  std::vector<std::string> values;
  for (size_t j = 0; j < FLevelControls.size(); ++j) {
    const int32_t number = static_cast<int32_t>(j) + 1;
    const TSteppedRange<double> range = FLevelControls[j]->RangeGet();
    std::vector<std::string> levelBlocks;
    for (const _tControlVolumeStats& stats : ControlVolumeStatsGet(static_cast<int32_t>(j))) {
      if (stats.Measurements.empty()) continue;
      std::vector<std::string> lines;
      for (size_t q = 0; q < stats.Measurements.size(); ++q) {
        const _tControlVolumeMeasurement& m = stats.Measurements[q];
        const int32_t index = static_cast<int32_t>(q) + 1;
        std::string line =
            m.AcceptedCount > 0
                ? Format("%d; %d; %.6f; %.6f; %.6f; %.6f",
                         {index, m.AcceptedCount, m.RMSAvg, m.RMSStDev, m.RMSRange3S.From_, m.RMSRange3S.To_})
                : Format("%d; _; _.______; _.______; _.______; _.______", {index});
        if (!m.LevelsOther.empty()) {
          std::vector<std::string> others;
          for (double level : m.LevelsOther) others.push_back(Format("%.2f dB", {level}));
          line = Format("%s; %s", {line, DVCMJoin(others, ";")});
        }
        lines.push_back(std::move(line));
      }
      levelBlocks.push_back(Format("%.2f dB |##; #; RMS Avg; ±; Min; Max; L#...\r\n    %s",
                                   {stats.Level, DVCMJoin(lines, "\r\n    ")}));
    }
    controls.push_back(Format("C#%d: %.3f; %.3f; %.4f;\r\n  %s",
                              {number, range.Min, range.Max, range.Step, DVCMJoin(levelBlocks, "\r\n  ")}));
    headers.push_back(Format("C%d{%.3f-%.3f %d*%.4f dB}",
                             {number, range.Min, range.Max, VolumeControlDirectionCalculate(static_cast<int32_t>(j)),
                              range.Step}));
    // These are the values the controls hold at the time of logging, read from the controls and
    // not from the stored indices.
    values.push_back(Format("C%d: %.3f", {number, FLevelControls[j]->ValueGet(-1)}));
  }
  std::string text = DVCMJoin(controls, "\r\n") + "\r\n----\r\n";

  // 2. The column header.
  text += "##; (" + DVCMJoin(headers, ";") + "); DS#; A#; (dT; DC; RMS; Pk)" + "\r\n" +
          "  r# N(##; DC; RMS; Pk); D(#A/#; dT; DC[p-1; p1; p2; p3; p4]; RMS[p-1; p1; p2; p3; p4]; Pk); r.pos; d_s; "
          "t.re.0; d_ms";

  // 3. The best result (or the current one while there is none).
  const _tResult& best = FResults[static_cast<size_t>(iBest)];
  const _tDelayStats& bestStats = best.DelayStats;
  // The deviation is multiplied by 1000 here and so appears in microseconds: 0.012 ms is written
  // as 12.000. The lines per result further down keep milliseconds.
  text += "\r\n" + Format("#%d; #%d; (%s); %d; (%.2f ±%.3f; %.6f; %.6f; %.6f)",
                          {iBest, best.AttemptCount, DVCMJoin(values, ";"), bestStats.Count,
                           bestStats.Avg.Duration__ms, bestStats.Delay_99_7p_Deviation__ms() * 1000,
                           bestStats.Avg.Level.DC, bestStats.Avg.Level.RMSRectified, bestStats.Avg.Level.PeakFS});

  // 4. Every result, the latest first, with its bursts.
  std::vector<std::string> blocks;
  for (int32_t ri = FResultIndex; ri >= 0; --ri) {
    const _tResult& r = FResults[static_cast<size_t>(ri)];
    const _tDelayStats& s = r.DelayStats;
    const _tLevelStats& noise = r.Noise[static_cast<size_t>(r.NoiseIndex)];
    const std::string head = Format("  #%d %s N(%d; %.6f; %.6f; %.6f); ",
                                    {ri, ri == FResultIndexBest ? "*" : " ", r.NoiseIndex, noise.DC,
                                     noise.RMSRectified, noise.PeakFS});
    std::string block = head + Format("D(%d/%d; %.2f ±%.3f; %.6f [%.6f]; %.6f [%.6f]; %.6f)",
                                      {s.AcceptedCount, s.Count, s.Avg.Duration__ms, s.Delay_99_7p_Deviation__ms(),
                                       s.Avg.Level.DC, s.Avg.Level0.DC, s.Avg.Level.RMSRectified,
                                       s.Avg.Level0.RMSRectified, s.Avg.Level.PeakFS});
    if (s.Count > 0) {
      // The burst lines are indented by the length of the head, which puts them below the D(...)
      // part of their result.
      const std::string indent(head.size(), ' ');
      std::vector<std::string> bursts;
      // Only the first Count slots belong to the present attempt; later ones may hold bursts from
      // an earlier attempt.
      for (int32_t k = 0; k < s.Count && k < static_cast<int32_t>(r.Delays.size()); ++k) {
        const _tDelayResult& d = r.Delays[static_cast<size_t>(k)];
        bursts.push_back(indent + Format("D(%s/%d; %.2f; %.6f [%.6f]; %.6f [%.6f]; %.6f); %d; %d; %g; %g",
                                         {d.Accepted ? "A" : "-", k, d.Duration__ms, d.Level.DC, d.Level0.DC,
                                          d.Level.RMSRectified, d.Level0.RMSRectified, d.Level.PeakFS,
                                          d.RefPosition, d.Duration__samples, d.TimeReInputStarted__ms,
                                          d.Duration__ms}));
      }
      block += "\r\n" + DVCMJoin(bursts, "\r\n");
    }
    blocks.push_back(std::move(block));
  }
  text += "\r\n" + DVCMJoin(blocks, "\r\n");
  // The caller's string is replaced only once the text is complete, so an exception on the way
  // leaves it unchanged.
  ADetails = std::move(text);
}

// --- Registration ------------------------------------------------------------------------

namespace {

void DelayAndVolumeControlModeInitialize() {
  const TClass c = TkyxMeasurement_DelayAndVolumeControlMode::StaticClass();
  // The check makes a repeated initialisation harmless, as the class is registered only if its
  // name does not already lead to it.
  if (GetClass(c->Name()) != c) RegisterClass(c);
}

}  // namespace

// Can be called more than once: the unit is entered only if its name is not yet known. The class
// itself is registered by the function passed along.
void kyxMediaServerTask_InputCalibration_DelayAndVolumeControlMode_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("kyxMediaServerTask_InputCalibration_DelayAndVolumeControlMode"))
    units->UnitRegister("kyxMediaServerTask_InputCalibration_DelayAndVolumeControlMode",
                        &DelayAndVolumeControlModeInitialize, nullptr, 2, false);
}

}  // namespace kyx
