/*
 * Searches for input control settings at which a played sine stays at or below a peak threshold,
 * and computes volume and level targets for scaling input lines. The wrapper treats a row of
 * controls as one total level, with the finest control last and Direction telling whether a higher
 * setting raises or lowers the total. ProcessorPropertiesSetup opens a log entry for each item,
 * DataProcess fills it and, once it is complete, lowers the level, raises it or ends the search.
 * That decision also reads the entry before, so the log must follow the order of measurement. The
 * two Create functions at the end work on their arguments alone and take no part in the search.
 */
#include "app/Sources/kyxMeasurement_InputSensitivity.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "lib/Common/kyxFilterT.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxValueListBuilder.h"
#include "lib/Math/kyxMath_Func_dB.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "lib/MediaServer/kyxMediaStreamIODefs.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Format.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxLevelControlsWrapper) {}
KYX_IMPLEMENT_CLASS(TkyxMeasurement_InputSensitivitySelect) {}

namespace {

// The smallest level a measured peak of 0 stands for: one step of a 24-bit
// sample.
constexpr double CInputSensitivityPeakAbsFloor = 1.0 / (1 << 24);
// A measurement whose peak is further below the threshold than this may
// switch the automatic gain on.
constexpr double CInputSensitivityAGCDeviation__dB = -4.0;
// A last control this fine approaches the threshold in coarse decreases of
// this many dB first.
constexpr double CInputSensitivityCoarseStepMax__dB = 2.0;
// While this factor is in use a decrease aims at 6 dB, and LevelIncreaseFine may take back at most
// one less, 5 dB.
constexpr int32_t CInputSensitivityDecreaseStepFactorCoarse = 6;
// The items' peak statistics wait at least this long for the readouts'
// weighting to settle.
constexpr double CInputSensitivitySettle__ms = 250;
// The scaling targets are corrected in steps of this many dB.
constexpr double CInputSensitivityCorrectionStep__dB = 1.0;
// Quotients that floating-point division leaves this close to a whole number
// count as that number, so that a value on the step grid stays where it is.
constexpr double CInputSensitivityGridTolerance = 1e-9;

int32_t InputSensitivitySign(double AValue) { return (AValue > 0) - (AValue < 0); }

// AValue / AStep, pulled onto a whole number when floating-point noise is all
// that separates it from one.
double InputSensitivityGridQuotient(double AValue, double AStep) {
  const double q = AValue / AStep;
  const double whole = std::nearbyint(q);
  // 0.3 / 0.1 comes out just below 3 in floating point; without this correction a following floor
  // would lose a whole step. The tolerance grows with the quotient, as the rounding noise does.
  // AStep must not be 0, which the callers check.
  return std::fabs(q - whole) <= CInputSensitivityGridTolerance * std::max(1.0, std::fabs(q)) ? whole : q;
}

}  // namespace

// --- Control record -------------------------------------------------------------------

double TkyxLevelControlsWrapper::_tControlInfo::BoundMax() const { return Direction > 0 ? Range.Max : Range.Min; }

// The bounds are meant in terms of the total level. For a range of 0 to 20 and a Direction of -1,
// the lowest total lies at 20 and the highest at 0.
double TkyxLevelControlsWrapper::_tControlInfo::BoundMin() const { return Direction > 0 ? Range.Min : Range.Max; }

double TkyxLevelControlsWrapper::_tControlInfo::LevelGet() const { return Level->Uniform(); }

bool TkyxLevelControlsWrapper::_tControlInfo::LevelEquals(double ALevel) const {
  return LevelsEqual(LevelGet(), ALevel);
}

bool TkyxLevelControlsWrapper::_tControlInfo::LevelsEqual(double ALevel1, double ALevel2) const {
  // Half a step, compared strictly: with a step of 0.5, 3.0 and 3.2 are equal while 3.0 and 3.25
  // differ. A control without steps uses 0.001. The floor of 1e-6 keeps rounding noise from
  // separating equal levels when the step is extremely small.
  const double tolerance = Range.Step == 0 ? 0.001 : std::max(std::fabs(Range.Step), 1e-6) * 0.5;
  return std::fabs(ALevel1 - ALevel2) < tolerance;
}

// Takes and returns changes of the total level. Direction turns the wish into the control's own
// scale and turns the outcome back, which requires it to be 1 or -1. At level 10 with a step of 2
// and a Direction of 1, a wish of -3 leads to 7, goes down to 6 on the grid and returns -4.
double TkyxLevelControlsWrapper::_tControlInfo::LevelIncrementLimit(double AIncrement) const {
  const double cur = LevelGet();
  double t = cur + Direction * AIncrement;
  if (Range.Step != 0) {
    // Onto the grid away from cur: the change is at least the wished one.
    const bool downwards = (Direction > 0 && AIncrement < 0) || (Direction < 0 && AIncrement > 0);
    const double q = InputSensitivityGridQuotient(t, Range.Step);
    t = (downwards ? std::floor(q) : std::ceil(q)) * Range.Step;
  }
  // The range can cut the change below the wish, down to 0 when the control already stands at its
  // end.
  t = Range.Limit(t);
  return (t - cur) * Direction;
}

bool TkyxLevelControlsWrapper::_tControlInfo::LevelUpdate(double ALevelNew) const {
  const double old = LevelGet();
  Level->UniformSet(ALevelNew);
  if (LevelEquals(ALevelNew)) return true;
  // A fine control may round the value it is given towards its old one: one
  // step further in the same direction gets it moving.
  if (std::fabs(Range.Step) < 0.1) Level->UniformSet(ALevelNew - Direction * Range.Step);
  // True here means that the control moved by at least the tolerance, not that it reached
  // ALevelNew. The wrapper's LevelUpdate therefore reads the level back to learn what was gained.
  return !LevelEquals(old);
}

int32_t TkyxLevelControlsWrapper::_tControlInfo::StepCountDefaultGet() const {
  const double step = StepDefaultGet();
  // A control without steps counts as two positions. The negated comparison also catches a step
  // that is not a number.
  if (!(step > 0)) return 2;
  const double steps = std::nearbyint(std::fabs(Range.Max - Range.Min) / step);
  // The bound is strict, so adding 1 for the second end of the range cannot overflow. A range of 0
  // to 30 with a step of 0.25 is counted in units of 1 and gives 31 positions.
  if (!(steps < std::numeric_limits<int32_t>::max())) RaiseRangeError();
  return static_cast<int32_t>(steps) + 1;
}

double TkyxLevelControlsWrapper::_tControlInfo::StepDefaultGet() const {
  const double s = std::fabs(Range.Step);
  if (!(s > 0)) return s;
  // Combines fine steps into the largest multiple that does not exceed 1: 0.25 becomes 1 and 0.4
  // becomes 0.8. A step above 1 stays as it is.
  return s * std::max(1.0, std::floor(1.0 / s));
}

bool TkyxLevelControlsWrapper::_tControlInfo::StepUp() const {
  const double v = LevelGet() + Direction * Range.Step;
  // Unlike LevelIncrementLimit, a step that would leave the range is refused rather than
  // shortened. A control without steps, or with a Direction of 0, ends here too, because v then
  // equals the present level.
  if (v < Range.Min || v > Range.Max || LevelEquals(v)) return false;
  Level->UniformSet(v);
  return LevelEquals(v);
}

// --- Wrapper ----------------------------------------------------------------------------

TkyxLevelControlsWrapper::TkyxLevelControlsWrapper(std::span<_tLevelControl* const> ALevelControls,
                                                   std::span<const int32_t> AControlModes, _tAGCControl* AAGC)
    : FAGC(AAGC) {
  KYX_ASSERT(ALevelControls.size() == AControlModes.size());
  FControls.resize(ALevelControls.size());
  for (size_t i = 0; i < ALevelControls.size(); ++i) {
    KYX_ASSERT(ALevelControls[i] != nullptr);
    FControls[i].Level = ALevelControls[i];
    // The range is read once, here, whereas levels are read from the control at each use. A range
    // that changes later is not noticed.
    FControls[i].Range = ALevelControls[i]->RangeGet();
    FControls[i].Direction = AControlModes[i];
  }
}

TkyxLevelControlsWrapper::~TkyxLevelControlsWrapper() = default;

TkyxLevelControlsWrapper::_tControlInfo TkyxLevelControlsWrapper::ItemGet(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= CountGet()) RaiseRangeError();
  // The result is a copy, but its Level still points to the same control, so calling StepUp on it
  // moves the real control.
  return FControls[static_cast<size_t>(AIndex)];
}

void TkyxLevelControlsWrapper::for_each(const _tControlProc& AProc) const {
  TkyxFilter<_tControlInfo>::for_each(FControls, AProc);
}

void TkyxLevelControlsWrapper::for_each(const _tControlProc_Indexed& AProc) const {
  TkyxFilter<_tControlInfo>::for_each(FControls, AProc);
}

bool TkyxLevelControlsWrapper::LevelsEqual(std::span<const double> ALevels) const {
  if (ALevels.size() != FControls.size()) return false;
  for (size_t i = FControls.size(); i-- > 0;)
    if (!FControls[i].LevelEquals(ALevels[i])) return false;
  return true;
}

void TkyxLevelControlsWrapper::LevelsGet(std::vector<double>& ALevels) const {
  KYX_ASSERT(ALevels.size() == FControls.size());
  for (size_t i = 0; i < FControls.size(); ++i) ALevels[i] = FControls[i].LevelGet();
}

void TkyxLevelControlsWrapper::LevelsUpdate(std::span<const double> ALevels) const {
  KYX_ASSERT(ALevels.size() == FControls.size());
  // Outcomes are not checked: a control that rounds its value stays where it landed, and the
  // others are still set.
  for (size_t i = 0; i < FControls.size(); ++i) FControls[i].LevelUpdate(ALevels[i]);
}

double TkyxLevelControlsWrapper::LevelTotalGet(const std::vector<double>& ALevels) const {
  KYX_ASSERT(ALevels.size() == FControls.size());
  double result = 0;
  // Only the sign of Direction counts. A gain of 20 with Direction 1 and an attenuation of 5 with
  // Direction -1 total 15; a Direction of 0 adds nothing.
  for (size_t i = 0; i < FControls.size(); ++i) result += InputSensitivitySign(FControls[i].Direction) * ALevels[i];
  return result;
}

// Spreads a change of the total over the controls, from the finest at the end to the coarsest at
// the front. Take a coarse control at 20 with a step of 10, a fine one at 3 with a step of 1 and a
// minimum of 0, both with Direction 1, and a wish of -5. The fine one drops to 0, which leaves -2.
// The coarse one drops to 10 and overshoots by 5. The fine one is then set to 3 + 5 = 8, so the
// total goes from 23 to 18.
bool TkyxLevelControlsWrapper::LevelUpdate(double AIncrement) {
  bool result = false;
  double r = AIncrement;  // the change still wished
  // The control handled just before (a later one in the array) and its
  // value before this call.
  const _tControlInfo* previous = nullptr;
  double previousLevel = 0;
  for (size_t i = FControls.size(); i-- > 0;) {
    const _tControlInfo& control = FControls[i];
    if (control.Direction == 0) continue;
    const double c = control.LevelGet();
    const double increment = control.LevelIncrementLimit(r);
    // A change cut to less than one step by the range is passed over, and the wish moves on to the
    // next control unchanged. The factor 0.999 lets a whole step pass despite rounding.
    if (std::fabs(increment) > std::fabs(control.Range.Step) * 0.999 &&
        InputSensitivitySign(increment) == InputSensitivitySign(AIncrement)) {
      const double levelNew = control.Range.Limit(c + control.Direction * increment);
      if (!control.LevelsEqual(levelNew, c)) {
        // A control at the top of its total-level range that has to come down is first sent to the
        // bottom, so that it reaches levelNew from below.
        if (control.LevelsEqual(c, control.BoundMax()) && AIncrement < 0) control.Level->UniformSet(control.BoundMin());
        result = control.LevelUpdate(levelNew);
        if (result) {
          // Measured against the full wish and this control's own movement, not against the
          // remainder. If this control overshoots, the finer one is set anew from its earlier
          // level, so its movement in this call must not count as well.
          r = AIncrement - control.Direction * (control.LevelGet() - c);
          if (InputSensitivitySign(r) != InputSensitivitySign(AIncrement)) {
            // This coarser control passed the wished total: the finer one
            // takes back what it overshot, from where it stood before.
            if (previous != nullptr)
              previous->LevelUpdate(previous->Range.Limit(previousLevel + previous->Direction * r));
            return result;
          }
        }
      }
    }
    // Recorded even when the control could not move. A fine control that stands at its bound is
    // exactly the one that has to take back a coarse overshoot.
    previous = &control;
    previousLevel = c;
  }
  // Reached when the controls together did not cover the whole wish; a partial change can still
  // count as success.
  return result;
}

// The flag is flipped for an inverted control, because its lowest setting gives the highest total.
// A range of 0 to 20 with Direction -1 adds 0 to the maximum and -20 to the minimum.
double TkyxLevelControlsWrapper::RangeBoundTotalGet(bool AMax) const {
  double result = 0;
  for (const _tControlInfo& control : FControls)
    result += InputSensitivitySign(control.Direction) * control.Range.BoundGet(AMax != (control.Direction < 0));
  return result;
}

double TkyxLevelControlsWrapper::RangeSpanTotalGet() const {
  double result = 0;
  for (const _tControlInfo& control : FControls)
    if (control.Direction != 0) result += std::fabs(control.Range.Max - control.Range.Min);
  return result;
}

// --- Input-sensitivity selection ----------------------------------------------------------

TkyxMeasurement_InputSensitivitySelect::TkyxMeasurement_InputSensitivitySelect(
    std::span<_tLevelControl* const> ALevelControls, std::span<const int32_t> AControlModes, _tAGCControl* AAGC,
    double AOutputVolume, double AStimulusFrequency__Hz, double APeakThresholdHigh__percents,
    double AHeadroom_Pretriggering__ms, double AHeadroom_Holdoff__ms)
    : TkyxMeasurement_InputSensitivitySelect(
          std::unique_ptr<TkyxLevelControlsWrapper>(
              Create<TkyxLevelControlsWrapper>(ALevelControls, AControlModes, AAGC)),
          AOutputVolume, AStimulusFrequency__Hz, APeakThresholdHigh__percents, AHeadroom_Pretriggering__ms,
          AHeadroom_Holdoff__ms) {}

TkyxMeasurement_InputSensitivitySelect::TkyxMeasurement_InputSensitivitySelect(
    std::unique_ptr<TkyxLevelControlsWrapper> AControls, double AOutputVolume, double AStimulusFrequency__Hz,
    double APeakThresholdHigh__percents, double AHeadroom_Pretriggering__ms, double AHeadroom_Holdoff__ms)
    : TkyxMeasurement_SignalLevel(AStimulusFrequency__Hz, 0, LogCapacityOf(*AControls), AcquisitionTimeWindow__ms,
                                  AcquisitionsPerItem, AHeadroom_Pretriggering__ms, AHeadroom_Holdoff__ms) {
  KYX_ASSERT(AOutputVolume > 0);
  FOutputVolume = AOutputVolume;
  FPeakAbsThreshold__percents = APeakThresholdHigh__percents;
  const int32_t capacity = LogCapacityOf(*AControls);
  // Ownership passes to the raw pointer, which the destructor deletes. The capacity has to be
  // taken before this line, because AControls is null afterwards.
  FControls = AControls.release();
  FLog.resize(static_cast<size_t>(capacity));
}

TkyxMeasurement_InputSensitivitySelect::~TkyxMeasurement_InputSensitivitySelect() {
  FResults.clear();
  delete FControls;
}

// Sets how many items a search may take, since LevelDecrease and both increases stop at the last
// log slot. Positions of all controls but the last are multiplied, and those of the last are
// added: 4 and 21 positions give 4 + 21 = 25 slots, and a single control with 31 gives 32.
int32_t TkyxMeasurement_InputSensitivitySelect::LogCapacityOf(const TkyxLevelControlsWrapper& AControls) {
  const int32_t count = AControls.CountGet();
  int32_t result = 1;
  for (int32_t i = 0; i + 1 < count; ++i) result = CheckedMul(result, AControls.ItemGet(i).StepCountDefaultGet());
  if (count > 0) result = CheckedAdd(result, AControls.ItemGet(count - 1).StepCountDefaultGet());
  return result;
}

void TkyxMeasurement_InputSensitivitySelect::DoStart() {
  FClippingDetected = false;
  FResults.clear();
  // Item 0 is a valid target for going back, so -1 stands for no increase yet.
  FLogIndex_LastIncrease = -1;
  const int32_t count = FControls->CountGet();
  FDecreaseStepFactor = 1;
  if (count >= 2) {
    const TkyxLevelControlsWrapper::_tControlInfo last = FControls->ItemGet(count - 1);
    // Coarse decreases need a second control and a fine, active last one; in other cases the
    // search goes down in small steps from the start.
    if (last.Direction != 0 && std::fabs(last.Range.Step) < CInputSensitivityCoarseStepMax__dB)
      FDecreaseStepFactor = CInputSensitivityDecreaseStepFactorCoarse;
  }
  inherited::DoStart();
}

void TkyxMeasurement_InputSensitivitySelect::StimulusSetup(std::span<const int32_t> AIndices, int32_t ALevel) {
  // Each item plays at the same volume; the search varies the input controls alone.
  StimulusGet()->VolumeSet(FOutputVolume);
  inherited::StimulusSetup(AIndices, ALevel);
}

void TkyxMeasurement_InputSensitivitySelect::ProcessorPropertiesSetup(std::span<const int32_t> AIndices,
                                                                      int32_t ALevel,
                                                                      TkyxMediaStreamRTAProperties* AProperties) {
  inherited::ProcessorPropertiesSetup(AIndices, ALevel, AProperties);
  // The full scale in scaled units is the multiplier's size, as for the
  // held peak: an inverting scale keeps its threshold above 0.
  FPeakAbsThreshold =
      FPeakAbsThreshold__percents * std::fabs(AProperties->ScaleFactorGet(FInput->ChannelGet()).Multiplier);

  const double acquisition__ms = AProperties->TriggerGet()->Acquision__msGet();
  // The wait covers the longer of the peak weighting and 250 ms, but no more than a quarter of the
  // item, or two measurements if that is more. With acquisitions of 50 ms and a weighting of 100
  // ms, 5 are wanted; an item of 16 allows 4, so the count becomes 4.
  const double settle = std::max(std::ceil(AProperties->PeakAbsTimeWeighting__msGet() / acquisition__ms),
                                 std::ceil(CInputSensitivitySettle__ms / acquisition__ms));
  const double ignoreMax = std::max(std::nearbyint(FAcquisitionsPerItem * 0.25), 2.0);
  FInputIgnoreCount = static_cast<int32_t>(std::min(settle, ignoreMax));

  FLogIndex = AIndices[0];
  // The item number is also the log slot, and at() throws if it lies beyond the capacity. Slots
  // survive from an earlier run, so each field is reset before use.
  _tLogEntry& entry = FLog.at(static_cast<size_t>(FLogIndex));
  entry.Measurements.assign(static_cast<size_t>(FAcquisitionsPerItem), _tMeasurement{});
  entry.Levels.assign(static_cast<size_t>(FControls->CountGet()), 0.0);
  entry.MeasuredCount = 0;
  entry.Deviation = 0;
  entry.PeakAbsError__percents = 0;
  entry.PeakAbsMax = 0;
  entry.LevelAdjustment = 0;

  FInput->OnDataUpdatedSet(TkyxMediaStreamSink_Readouts::_tDataUpdatedEvent::Of(
      this, &TkyxMeasurement_InputSensitivitySelect::ReadoutsUpdated));
}

void TkyxMeasurement_InputSensitivitySelect::ReadoutsUpdated(TkyxMediaStreamSink_RTAClientDataSlotBinding* /*ABinding*/,
                                                             TkyxDataSlotVectorOfDouble* /*ASlot*/) {}

void TkyxMeasurement_InputSensitivitySelect::DataProcess() {
  LevelReadoutsGet(FMeasurement);
  _tLogEntry& entry = FLog.at(static_cast<size_t>(FLogIndex));
  // Stores the levels read from the controls rather than those requested, so that going back to
  // this entry later restores what was really measured.
  FControls->LevelsGet(entry.Levels);
  if (entry.MeasuredCount < static_cast<int32_t>(entry.Measurements.size()))
    entry.Measurements[static_cast<size_t>(entry.MeasuredCount++)] = FMeasurement;
  // Positive means above the threshold: a peak of twice the threshold gives about +6 dB. A peak of
  // 0 has no finite logarithm and takes the fixed floor, about -144.5 dB.
  entry.Deviation = FMeasurement.PeakAbs > 0 ? AmplitudeRatio__dB(FMeasurement.PeakAbs / FPeakAbsThreshold)
                                             : AmplitudeRatio__dB(CInputSensitivityPeakAbsFloor);
  // MeasuredCount already includes the present measurement, so with a count of 4 the first three
  // stay out of the statistics and the fourth enters them. Deviation is set above and is valid
  // during the wait too.
  if (entry.MeasuredCount < FInputIgnoreCount) return;

  const double peakByRMS = FMeasurement.PeakAbsByRMS();
  entry.PeakAbsMax = std::max({entry.PeakAbsMax, FMeasurement.PeakAbs, peakByRMS});
  // For a clean sine the measured peak and the one derived from the RMS value agree, so their
  // distance indicates distortion. A peak of 0.9 against 1.0 from RMS gives 10 %. The entry keeps
  // the worst value of the item, and the test avoids dividing by 0.
  if (entry.PeakAbsMax > 0)
    entry.PeakAbsError__percents = std::max(
        entry.PeakAbsError__percents, std::fabs(FMeasurement.PeakAbs - peakByRMS) * 100 / entry.PeakAbsMax);
  if (entry.MeasuredCount < static_cast<int32_t>(entry.Measurements.size())) return;

  // The item is complete.
  FInput->OnDataUpdatedSet(TkyxMediaStreamSink_Readouts::_tDataUpdatedEvent());
  const _tLogEntry& current = entry;
  // A previous item above the threshold and a present one at or below it mean that the search has
  // come down through the threshold and may end. If neither is above, there may still be room to
  // raise the level. The first item has no predecessor and counts as not coming from above.
  const bool previousAbove = FLogIndex > 0 && FLog[static_cast<size_t>(FLogIndex - 1)].Deviation > 0;
  if (current.Deviation > 0) {
    // Still above the threshold, with no control left to lower or no log slot for another item:
    // the search fails and no results are saved.
    if (!LevelDecrease()) Complete(false, true);
  } else if (previousAbove && current.PeakAbsError__percents > PeakAbsErrorClipping__percents) {
    // The approach from above met a distorted sine: back to the setting of
    // the last increase, whose item was clean.
    if (FLogIndex_LastIncrease >= 0) {
      const _tLogEntry& restored = FLog[static_cast<size_t>(FLogIndex_LastIncrease)];
      FControls->LevelsUpdate(restored.Levels);
      // SelectionComplete judges FMeasurement, so it has to hold the values of the restored
      // setting instead of the distorted ones just measured.
      FMeasurement = restored.Measurements[static_cast<size_t>(restored.MeasuredCount - 1)];
    }
    FClippingDetected = true;
    SelectionComplete();
  } else if (previousAbove && FDecreaseStepFactor > 1) {
    // Returning the factor to 1 makes later decreases small and keeps this branch from running
    // twice. The next item that comes down through the threshold then ends the search.
    if (LevelIncreaseFine())
      FDecreaseStepFactor = 1;
    else
      SelectionComplete();
  } else if (previousAbove) {
    SelectionComplete();
  } else if (LevelIncrease()) {
    // FLogIndex still names the item measured before this raise, so the entry remembered here
    // holds the settings to return to if the higher level distorts.
    FLogIndex_LastIncrease = FLogIndex;
  } else {
    SelectionComplete();
  }
}

bool TkyxMeasurement_InputSensitivitySelect::LevelDecrease() {
  // A change of level calls for another item, which needs a free slot in the log.
  if (FLogIndex >= static_cast<int32_t>(FLog.size()) - 1) return false;
  const double s = std::fabs(FControls->ItemGet(FControls->CountGet() - 1).Range.Step);
  const double factor = FDecreaseStepFactor;
  // The size is a whole number of the last control's steps, at least one. For a step of 0.4 a
  // factor of 6 gives 15 steps or -6 dB, and a factor of 1 gives 2 steps or -0.8 dB. A control
  // without steps takes the factor itself.
  const double increment = s > 0 ? -(s * std::max(1.0, std::floor(InputSensitivityGridQuotient(factor, s)))) : -factor;
  FLog[static_cast<size_t>(FLogIndex)].LevelAdjustment = increment;
  return FControls->LevelUpdate(increment);
}

bool TkyxMeasurement_InputSensitivitySelect::LevelIncreaseFine() {
  _tLogEntry& current = FLog[static_cast<size_t>(FLogIndex)];
  if (!(FLogIndex < static_cast<int32_t>(FLog.size()) - 1 && FDecreaseStepFactor > 1 && current.Deviation < 0))
    return false;
  const double s = std::fabs(FControls->ItemGet(FControls->CountGet() - 1).Range.Step);
  // The limit of 5 dB keeps the raise below the 6 dB decrease that came before, so it does not
  // lead back to a setting known to be too loud. At a deviation of -3.2 dB and a step of 0.5,
  // rounding down gives 3.0 dB, which stays under the threshold.
  const double d = std::min(-current.Deviation, static_cast<double>(FDecreaseStepFactor - 1));
  const double increment = s > 0 ? s * std::max(1.0, std::floor(InputSensitivityGridQuotient(d, s))) : d;
  current.LevelAdjustment = increment;
  return FControls->LevelUpdate(increment);
}

bool TkyxMeasurement_InputSensitivitySelect::LevelIncrease() {
  if (FLogIndex >= static_cast<int32_t>(FLog.size()) - 1) return false;
  const int32_t count = FControls->CountGet();
  if (count >= 2) {
    // Raises the first of the coarser controls that accepts a step, and only that one. The last
    // control is left alone, since it serves the approach from above.
    for (int32_t i = 0; i + 1 < count; ++i)
      if (FControls->ItemGet(i).StepUp()) return true;
    return false;
  }
  _tAGCControl* agc = FControls->AGCGet();
  // Reached with fewer than two controls, where the automatic gain is the one way to raise the
  // level. Requiring it to be off lets this succeed once; the next item then finds it on, gets
  // false and ends the search. The state is read back because the switch may not take effect.
  if (FLog[static_cast<size_t>(FLogIndex)].Deviation < CInputSensitivityAGCDeviation__dB &&
      _tAGCControl::IsValidOf(agc) && !agc->Uniform()) {
    agc->UniformSet(true);
    return agc->Uniform();
  }
  return false;
}

void TkyxMeasurement_InputSensitivitySelect::SelectionComplete() {
  // The difference of the squares is the alternating part of the signal. An input with nothing but
  // an offset, such as RMS and DC both at 0.5, gives 0 and fails even if its level is acceptable.
  const bool success = FMeasurement.RMS * FMeasurement.RMS - FMeasurement.DC * FMeasurement.DC > 0 && IsLevelOK();
  if (success) ResultsSave();
  Complete(success, true);
}

void TkyxMeasurement_InputSensitivitySelect::ResultsSave() {
  FControls->for_each([this](const TkyxLevelControlsWrapper::_tControlInfo& AControl) {
    // Keyed by the control and read back from it, so the result is the level the control really
    // has.
    FResults[AControl.Level] = AControl.LevelGet();
  });
}

double TkyxMeasurement_InputSensitivitySelect::ProgressGet__percentsOf(
    const TkyxMeasurement_InputSensitivitySelect* AActivity) {
  if (AActivity == nullptr || AActivity->FLog.empty()) return 0;
  const _tLogEntry& current = AActivity->FLog[static_cast<size_t>(AActivity->FLogIndex)];
  // Measured against the log's capacity, not the items really needed, so a search that ends early
  // stops well short of 100. Item 5 with 8 of 15 measurements in a log of 24 gives (5 + 8/16) *
  // 100 / 25 = 22 %. The added ones keep the result below 100.
  return (AActivity->FLogIndex +
          current.MeasuredCount / (static_cast<double>(current.Measurements.size()) + 1)) *
         100 / (static_cast<double>(AActivity->FLog.size()) + 1);
}

void TkyxMeasurement_InputSensitivitySelect::LogAddOf(const TkyxMeasurement_InputSensitivitySelect* AActivity,
                                                      const IRef<IkyxValueListBuilder>& ALogger) {
  int32_t index = -1;
  if (AActivity != nullptr && !AActivity->FLog.empty()) {
    index = AActivity->FLogIndex;
    // An item that has just been opened has nothing to show, so the one before it is reported. On
    // the first item the index becomes -1 and leads to the empty row.
    if (AActivity->FLog[static_cast<size_t>(index)].MeasuredCount <= 0) --index;
  }
  if (index < 0) {
    // These names have to match those added below, in the same order, so that empty and filled
    // rows share their columns.
    ALogger->AddEmpty({"##", "m#", "PkAbs, Max", "PkAbs, Err %", "± dB", "L.Adj., dB", "RMS", "DC", "PkAbs",
                       "..ByRMS", "PAPR"});
    return;
  }
  const _tLogEntry& entry = AActivity->FLog[static_cast<size_t>(index)];
  const _tMeasurement last =
      entry.MeasuredCount > 0 ? entry.Measurements[static_cast<size_t>(entry.MeasuredCount - 1)] : _tMeasurement{};
  ALogger->AddFmt("##", "%d", {index});
  ALogger->AddFmt("m#", "%d", {entry.MeasuredCount});
  ALogger->AddFloat("PkAbs, Max", "#.0000", entry.PeakAbsMax, true);
  ALogger->AddFloat("PkAbs, Err %", "#.000", entry.PeakAbsError__percents, true);
  ALogger->AddFloat("± dB", "#.000", entry.Deviation, true);
  ALogger->AddFloat("L.Adj., dB", "#.000", entry.LevelAdjustment, true);
  ALogger->AddFloat("RMS", "#.0000", last.RMS, true);
  ALogger->AddFloat("DC", "#.000000", last.DC, true);
  ALogger->AddFloat("PkAbs", "#.0000", last.PeakAbs, true);
  ALogger->AddFloat("..ByRMS", "#.0000", last.PeakAbsByRMS(), true);
  ALogger->AddFloat("PAPR", "#.000", last.CrestFactor(), true);
}

void TkyxMeasurement_InputSensitivitySelect::LogDetailsGetInternal(std::string& ADetails) const {
  ADetails = Format("Volume: %.3f (%.3f dB)", {FOutputVolume, AmplitudeRatio__dB(FOutputVolume)});
  ADetails += "\r\n  ##:#; pk; pk[rms]; rms; DC; CF; pk[max]; pk[err, %]; dev, dB; adj, dB; @ levels";
  if (FControls->CountGet() > 1) ADetails += "; ...";

  using TEntries = TkyxFilter<_tLogEntry>::_tTarget<std::string>;
  using TLevels = TkyxFilter<double>::_tTarget<std::string>;
  const int32_t logIndex = FLogIndex;
  std::vector<std::string> lines = TEntries::ConvertIndexed(
      [logIndex](const _tLogEntry& AEntry, int32_t AIndex, std::string& ALine) {
        // Slots after the present item may still hold entries of an earlier run.
        if (AIndex > logIndex) return false;
        if (AEntry.MeasuredCount <= 0) {
          ALine = Format("  %2d:%2d; -.----;  -.----; -.----; -.------; -.---; -.----; -.---%%; -.---; -.---; ...",
                         {AIndex + 1, AEntry.MeasuredCount});
          return true;
        }
        const _tMeasurement& last = AEntry.Measurements[static_cast<size_t>(AEntry.MeasuredCount - 1)];
        const std::vector<std::string> levels = TLevels::ConvertFC(
            TLevels::_tCastRef([](const double& ALevel) { return Format("%.3f dB", {ALevel}); }), AEntry.Levels);
        ALine = Format("  %2d:%2d; %.4f; %.4f; %4f; %.6f; %.3f; %.4f; %6.3f%%; %.3f; %.3f; %s",
                       {AIndex + 1, AEntry.MeasuredCount, last.PeakAbs, last.PeakAbsByRMS(), last.RMS, last.DC,
                        last.CrestFactor(), AEntry.PeakAbsMax, AEntry.PeakAbsError__percents, AEntry.Deviation,
                        AEntry.LevelAdjustment, StringsJoin(levels, "; ")});
        return true;
      },
      FLog);
  if (lines.empty()) return;
  ADetails += "\r\n";
  // Reversed, so the latest item comes first.
  ADetails += StringsJoin(TkyxFilter<std::string>::reverse(lines), "\r\n");
}

// --- Targets of the level-control scaling ---------------------------------------------------

TInputLineLevelsScalingTarget TInputLineLevelsScalingTarget::Create(
    double AMaxLevel_Vrms, double AReferenceVolume, double AReferenceVolumeMax,
    const TVolumeScaleBuilder* AScaleBuilder, double AReferenceLevelDefault, double ALevelSafeMax_rms,
    double ACorrectionStep__dB, double ARMSPrev, bool AResolutionIncrease) {
  KYX_ASSERT(AScaleBuilder != nullptr);
  TInputLineLevelsScalingTarget result;
  result.ScaleMax__Vrms = AMaxLevel_Vrms;
  result.ReferenceVolume = AReferenceVolume;
  result.RMS = AScaleBuilder->MaxLevel_SignalRMSGet(AMaxLevel_Vrms, 1 / std::sqrt(2.0), AReferenceLevelDefault);
  double correction__dB = 0;
  bool corrected = false;
  if (result.RMS > ALevelSafeMax_rms) {
    // Whole steps down, to at or below the safe level.
    correction__dB =
        ACorrectionStep__dB * std::floor(AmplitudeRatio__dB(ALevelSafeMax_rms / result.RMS) / ACorrectionStep__dB);
    corrected = true;
  } else if (AResolutionIncrease && ARMSPrev > 0) {
    // Raises a target that lies well below the one before it, to within 2 to 3 dB. With 0.4 before
    // and 0.2 now, the distance of 6.02 dB gives k = 6 and a raise of 4 dB, to about 0.317. Up to
    // 3 whole steps are left as they are.
    const double k = std::floor(AmplitudeRatio__dB(ARMSPrev / result.RMS) / ACorrectionStep__dB);
    if (k > 3) {
      correction__dB = ACorrectionStep__dB * (k - 2);
      corrected = true;
    }
  }
  if (corrected) {
    const double factor = AmplitudeRatioOf__dB(correction__dB);
    result.ReferenceVolume *= factor;
    result.RMS *= factor;
  }
  // Comes after the correction, because a raise can push the volume over the maximum. RMS follows
  // the volume in proportion and is scaled first, while the old volume is still there to divide
  // by.
  if (result.ReferenceVolume > AReferenceVolumeMax) {
    result.RMS = result.RMS * AReferenceVolumeMax / result.ReferenceVolume;
    result.ReferenceVolume = AReferenceVolumeMax;
  }
  return result;
}

TInputLineLevelsScalingParameters TInputLineLevelsScalingParameters::Create(
    const TOutputLineLevel* AOutputLevel, const TVolumeScaleBuilder* AScaleBuilder, double AReferenceVolume,
    double AReferenceRMS, double AReferenceDC, double AInputHeadroom__dB, double AOutputHeadroom__dB,
    bool AResolutionIncrease) {
  KYX_ASSERT(AOutputLevel != nullptr);
  KYX_ASSERT(AScaleBuilder != nullptr);
  // Keeps the root below above 0, and with it the division that gives ReferenceLevelMax_Vrms.
  KYX_ASSERT(std::fabs(AReferenceRMS) > std::fabs(AReferenceDC));
  // A full-scale sine lowered by the input headroom.
  const double levelSafeMax_rms = 1 / std::sqrt(2.0) * AmplitudeRatioOf__dB(-AInputHeadroom__dB);
  const double ac = std::sqrt(AReferenceRMS * AReferenceRMS - AReferenceDC * AReferenceDC);

  TInputLineLevelsScalingParameters result;
  result.ReferenceVolume = AReferenceVolume;
  result.ReferenceLevel_Vrms = AOutputLevel->V_rmsGet(AReferenceVolume);
  // The output level at which the input would reach a full-scale sine, taken in proportion: 1 V
  // that arrives as 0.354 gives 0.707 / 0.354, about 2 V.
  result.ReferenceLevelMax_Vrms = result.ReferenceLevel_Vrms * (1 / std::sqrt(2.0)) / ac;
  // The generator never plays above the reference volume, nor above the
  // nominal output level lowered by the output headroom.
  const double referenceVolumeMax =
      AOutputLevel->VolumeGet(AOutputLevel->LimitToNominal(result.ReferenceLevel_Vrms, AOutputHeadroom__dB));
  const double referenceLevelDefault = result.ReferenceLevel_Vrms;

  const auto targetsBuild = [&](double ALevelNominalMax_Vrms) {
    // Each target is compared with the one built before it, so the order of the ranges matters.
    // The value -1 keeps the first from being raised.
    double rmsPrev = -1;
    std::vector<TInputLineLevelsScalingTarget> targets;
    for (double maxLevel : AScaleBuilder->MaxLevels__VrmsGet(ALevelNominalMax_Vrms)) {
      targets.push_back(TInputLineLevelsScalingTarget::Create(
          maxLevel, AReferenceVolume, referenceVolumeMax, AScaleBuilder, referenceLevelDefault, levelSafeMax_rms,
          CInputSensitivityCorrectionStep__dB, rmsPrev, AResolutionIncrease));
      rmsPrev = targets.back().RMS;
    }
    return targets;
  };
  result.TargetLevels = targetsBuild(result.ReferenceLevelMax_Vrms);
  if (result.TargetLevels.size() >= 2) {
    // Ranges of 1 V and 2 V lie 6.02 dB apart. If the first volume sits 6 dB below the second,
    // that exceeds 5.02 dB, and the targets are built again for twice the nominal level.
    const TInputLineLevelsScalingTarget t0 = result.TargetLevels[0];
    const TInputLineLevelsScalingTarget t1 = result.TargetLevels[1];
    // The first range had to give up more volume than lies between the
    // ranges: the whole scale moves one range up.
    if (AmplitudeRatio__dB(t1.ReferenceVolume / t0.ReferenceVolume) >
        AmplitudeRatio__dB(t1.ScaleMax__Vrms / t0.ScaleMax__Vrms) - 1)
      result.TargetLevels = targetsBuild(result.ReferenceLevelMax_Vrms * t1.ScaleMax__Vrms / t0.ScaleMax__Vrms);
  }
  KYX_ASSERT(!result.TargetLevels.empty());
  // Holds because the first target has no predecessor and so is never raised; it is only lowered,
  // to the safe level or below.
  KYX_ASSERT(levelSafeMax_rms >= result.TargetLevels[0].RMS);
  return result;
}

}  // namespace kyx
