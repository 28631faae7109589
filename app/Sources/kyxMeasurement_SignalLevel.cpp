/*
 * Measures how strong a sine stimulus arrives at one input channel, as one series of repeated
 * acquisitions. StimulusSetup programs the generator first, because ProcessorPropertiesSetup and
 * the scheduler set-up derive their windows, weightings and trigger period from the generator's
 * signal period. The readouts object, attached to the processor between DoStart and DoStop, then
 * supplies the last element of each running readout to LevelReadoutsGet. That method also raises
 * the held peak, which IsLevelOK compares with a fixed threshold. The duration helpers round every
 * requested time up to whole signal periods, with a small tolerance for division noise.
 */
#include "app/Sources/kyxMeasurement_SignalLevel.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "app/Sources/GeneratorSignalDefs.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Stimulus.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_SlotKinds.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxMeasurement_Level_StreamReadouts) {
  using T = TkyxMeasurement_Level_StreamReadouts;
  // Both bindings share one getter and differ just in the slot kind passed as the index, so the
  // index must stay in step with SignalGet and sPeakAbsGet.
  b.Prop("Signal", &T::BindingGet).Index(BufferClient_RTA::dsbskAcquision).Stored(false);
  b.Prop("sPeakAbs", &T::BindingGet).Index(BufferClient_RTA::dsbskAcquisionPeakAbs).Stored(false);
}

KYX_IMPLEMENT_CLASS(TkyxMeasurement_SignalLevel) {}

namespace {

// The weighting of the running peak, DC and RMS: at least this many signal
// periods, covering at least this long.
constexpr int32_t CSignalLevelWeightingPeriodsMin = 4;
// The two minimums meet at 160 Hz, where 4 periods last exactly 25 ms. Below that frequency the
// period count decides, above it the duration does.
constexpr double CSignalLevelWeighting__ms = 25;
// The held peak that counts as a signal, in percent of full scale.
constexpr double CSignalLevelPeakAbsOK_percents = 0.01;
// A period more than this far off a whole number of samples is replaced by
// a multiple of it.
constexpr double CSignalLevelAlignFraction__ms = 0.001;
// Quotients of durations that floating-point division leaves this close
// above a whole number count as that number: 125 ms over a 3-period unit of
// 360 Hz comes out as 15.000000000000002 and must stay 15 units.
constexpr double CSignalLevelQuotientTolerance = 1e-9;

// Whole units of AUnit__ms covering ADuration__ms.
double SignalLevelUnitsCeil(double ADuration__ms, double AUnit__ms) {
  const double q = ADuration__ms / AUnit__ms;
  // The tolerance grows with the quotient, as rounding noise does, but is never smaller than 1e-9.
  // A quotient of 15.000000000000002 gives 15, while 15.1 still gives 16. A duration of 0 gives 0
  // units.
  return std::ceil(q - CSignalLevelQuotientTolerance * std::max(1.0, std::fabs(q)));
}

// The generator's own signal period; a generator that gives none cannot
// align anything.
double SignalLevelGeneratorPeriod(TkyxMediaStreamSource_RTAClient_Generator* AGenerator) {
  KYX_ASSERT(AGenerator != nullptr);
  const double p = AGenerator->GeneratorPeriodDuration__msGet();
  // The period is used as a divisor by the callers, so zero, negative, infinite and NaN values
  // have to stop here; NaN fails the first comparison.
  KYX_ASSERT(p > 0 && std::isfinite(p));
  return p;
}

}  // namespace

// --- Measurement record -----------------------------------------------------------------

TkyxMeasurement_SignalLevel::_tMeasurement operator+(const TkyxMeasurement_SignalLevel::_tMeasurement& A,
                                                     const TkyxMeasurement_SignalLevel::_tMeasurement& B) {
  // Peaks are added like the other two values, not compared. Summing n measurements and dividing
  // by n therefore gives the mean of the peaks, not the highest one.
  return {A.RMS + B.RMS, A.DC + B.DC, A.PeakAbs + B.PeakAbs};
}

TkyxMeasurement_SignalLevel::_tMeasurement operator*(const TkyxMeasurement_SignalLevel::_tMeasurement& A,
                                                     double AFactor) {
  return {A.RMS * AFactor, A.DC * AFactor, A.PeakAbs * AFactor};
}

TkyxMeasurement_SignalLevel::_tMeasurement operator/(const TkyxMeasurement_SignalLevel::_tMeasurement& A,
                                                     double ADivisor) {
  return {A.RMS / ADivisor, A.DC / ADivisor, A.PeakAbs / ADivisor};
}

// A pure sine without DC gives about 1.414. The test on RMS keeps silence from dividing by zero.
double TkyxMeasurement_SignalLevel::_tMeasurement::CrestFactor() const { return RMS > 0 ? PeakAbs / RMS : 0; }

// Differs from the PeakAbs field, which is measured: this value is derived from RMS and matches
// PeakAbs just for an undistorted sine without DC. An RMS of 1 gives 1.414.
double TkyxMeasurement_SignalLevel::_tMeasurement::PeakAbsByRMS() const { return RMS * std::sqrt(2.0); }

void TkyxMeasurement_SignalLevel::_tMeasurement::Reset() { *this = {}; }

// --- Level readouts ---------------------------------------------------------------------

TkyxMeasurement_Level_StreamReadouts::TkyxMeasurement_Level_StreamReadouts()
    : TkyxMediaStreamSink_Readouts_WithRMSRectified(BufferClient_RTA::dsbskAcquisionPeakAbs) {}

TkyxMediaStreamSink_RTAClientDataSlotBinding* TkyxMeasurement_Level_StreamReadouts::SignalGet() {
  return BindingGet(BufferClient_RTA::dsbskAcquision);
}

TkyxMediaStreamSink_RTAClientDataSlotBinding* TkyxMeasurement_Level_StreamReadouts::sPeakAbsGet() {
  return BindingGet(BufferClient_RTA::dsbskAcquisionPeakAbs);
}

// The last element is taken without the pretrigger shift, because it is counted from the end. With
// 6480 elements, -1 reads element 6479.
int32_t TkyxMeasurement_Level_StreamReadouts::ReadoutIndexOf(int32_t AIndex, int32_t ADimention) const {
  return AIndex == -1 ? ADimention - 1 : ReadoutIndexShift(AIndex);
}

double TkyxMeasurement_Level_StreamReadouts::BindingValueAt(TkyxMediaStreamSink_RTAClientDataSlotBinding* ABinding,
                                                            int32_t AIndex) const {
  // The dimension is asked for at each read, so -1 follows the slot when its length changes.
  return ABinding->TargetElementGet(ReadoutIndexOf(AIndex, ABinding->TargetDimentionGet()));
}

double TkyxMeasurement_Level_StreamReadouts::DCAtGet(int32_t AIndex) { return BindingValueAt(sDCGet(), AIndex); }

double TkyxMeasurement_Level_StreamReadouts::PeakAbsAtGet(int32_t AIndex) {
  return BindingValueAt(sPeakAbsGet(), AIndex);
}

double TkyxMeasurement_Level_StreamReadouts::RMSAtGet(int32_t AIndex) { return BindingValueAt(sRMSGet(), AIndex); }

double TkyxMeasurement_Level_StreamReadouts::RMSRectifiedAtGet(int32_t AIndex) {
  // This readout comes from a slot rather than from a binding, so it goes around BindingValueAt
  // but must use the same index rule.
  TkyxDataSlotVectorOfDouble* slot = sRMSRectifiedGet();
  return slot->Vector->ElementGet(ReadoutIndexOf(AIndex, slot->Dimention()));
}

// --- Activity ---------------------------------------------------------------------------

TkyxMeasurement_SignalLevel::TkyxMeasurement_SignalLevel(double AStimulusFrequency__Hz, int32_t AChannel,
                                                         int32_t AMeasurementCountMax,
                                                         double AAcquisitionTimeWindow__ms,
                                                         int32_t AAcquisitionsPerItem,
                                                         double AHeadroom_Pretriggering__ms,
                                                         double AHeadroom_Holdoff__ms)
    : TkyxMeasurement_TaskActivity_Series(BufferClient_RTA::dsbskAcquision, std::array<int32_t, 1>{AChannel},
                                          std::array<int32_t, 1>{AMeasurementCountMax}),
      FAcquisitionsPerItem(AAcquisitionsPerItem),
      FAcquisitionTimeWindow__ms(AAcquisitionTimeWindow__ms),
      FHeadroom_Holdoff__ms(AHeadroom_Holdoff__ms),
      FHeadroom_Pretriggering__ms(AHeadroom_Pretriggering__ms),
      FStimulusFrequency__Hz(AStimulusFrequency__Hz) {
  // Input is owned by this object and lives as long as it does. It gets its channel here but no
  // data source; DoStart attaches the processor.
  FInput = Create<TkyxMeasurement_Level_StreamReadouts>();
  FInput->ChannelSet(AChannel);
}

TkyxMeasurement_SignalLevel::~TkyxMeasurement_SignalLevel() { delete FInput; }

double TkyxMeasurement_SignalLevel::GeneratorPeriodsAlign(TkyxMediaStreamSource_RTAClient_Generator* AGenerator,
                                                          double ADuration__ms) {
  KYX_ASSERT(AGenerator != nullptr);
  const TkyxSampleRate* rate = AGenerator->SampleRateGet();
  KYX_ASSERT(TkyxSampleRate::IsValid(rate));
  // Length of one sample in milliseconds, about 0.0208 at 48 kHz.
  const double s = 1.0 / rate->Value__per_ms();
  // Example at 48 kHz and 360 Hz: the period of 2.7778 ms is 133.33 samples, so c is a third of a
  // sample, 0.0069 ms. That is above the limit, s / c is 3, and the unit becomes 3 periods, 8.3333
  // ms or 400 samples. A request for 125 ms then gives 15 units, exactly 125 ms. At 1000 Hz a
  // period is 48 samples, and the unit stays 1 ms.
  double p = SignalLevelGeneratorPeriod(AGenerator);
  // c: how far the period lies past a whole number of samples, in [0, s).
  double c = p - std::nearbyint(p / s) * s;
  // Rounding to the nearest sample can leave c negative, and adding s brings it into range. Values
  // down to -1e-12 are division noise on a period that already fits; shifting those would turn a
  // zero offset into almost a whole sample.
  if (c < -1e-12) c += s;
  // Since c is smaller than s, the factor is at least 1, and the limit keeps c away from zero as a
  // divisor.
  if (c > CSignalLevelAlignFraction__ms) p *= std::nearbyint(s / c);
  return SignalLevelUnitsCeil(ADuration__ms, p) * p;
}

double TkyxMeasurement_SignalLevel::GeneratorPeriodsCover(TkyxMediaStreamSource_RTAClient_Generator* AGenerator,
                                                          int32_t APeriodsMin, double ADuration__ms) {
  const double p = SignalLevelGeneratorPeriod(AGenerator);
  // The result is not moved onto the sample grid, unlike that of GeneratorPeriodsAlign. For 4
  // periods and 25 ms, 100 Hz needs 3 periods for the duration but gets 4, so 40 ms; 1000 Hz gets
  // 25 periods, 25 ms.
  return std::max(SignalLevelUnitsCeil(ADuration__ms, p), static_cast<double>(APeriodsMin)) * p;
}

bool TkyxMeasurement_SignalLevel::IsLevelOK() const {
  // The comparison is strict and the held peak is reset at each start, so the answer stays false
  // until LevelReadoutsGet has seen a peak above the limit.
  return FPeakAbsHold_percents > CSignalLevelPeakAbsOK_percents;
}

void TkyxMeasurement_SignalLevel::LevelReadoutsGet(_tMeasurement& AMeasurement) {
  // The three values are written before the full-scale check, so the caller receives them even
  // when the held peak cannot be updated.
  AMeasurement.RMS = FInput->RMSGet();
  AMeasurement.DC = FInput->DCGet();
  AMeasurement.PeakAbs = FInput->PeakAbsGet();
  // The multiplier's size is the full scale in scaled units; a channel
  // scaled by 0 has none, and its peak says nothing about the level.
  const double fullScale = std::fabs(ProcessorGet()->PropertiesGet()->ScaleFactorGet(FInput->ChannelGet()).Multiplier);
  // Written as a negation so that a NaN multiplier leaves as well, before it is used as a divisor.
  if (!(fullScale > 0)) return;
  // With a multiplier of 2, a peak of 0.5 is 25 percent. A later, lower peak leaves the held value
  // alone.
  const double peak_percents = AMeasurement.PeakAbs / fullScale * 100;
  if (peak_percents > FPeakAbsHold_percents) FPeakAbsHold_percents = peak_percents;
}

double TkyxMeasurement_SignalLevel::TriggerAcquisition__msGet() const {
  // With a 125 ms window and 10 ms of pretrigger headroom, 135 ms are recorded. The holdoff
  // headroom is not part of it; it lengthens just the stimulus.
  return FAcquisitionTimeWindow__ms + FHeadroom_Pretriggering__ms;
}

void TkyxMeasurement_SignalLevel::DoStart() {
  TkyxMediaStreamSink_BufferClient_RTA* processor = ProcessorGet();
  const TkyxSampleRate* rate = processor->SampleRateGet();
  const int64_t pretrigger__samples =
      TkyxSampleRate::IsValid(rate) ? rate->SampleCountOf__ms(FHeadroom_Pretriggering__ms) : 0;
  // The headroom is recorded at the front of each acquisition, so readouts by index have to skip
  // it: 10 ms at 48 kHz are 480 samples. Without a valid rate nothing is skipped.
  FInput->ReadoutIndexStartFromSet(static_cast<int32_t>(std::max<int64_t>(0, pretrigger__samples)));
  FInput->DataSourceSet(processor);
  // Has to precede the inherited start, which already runs the first item; resetting afterwards
  // could wipe that item's peak.
  FPeakAbsHold_percents = 0;
  try {
    inherited::DoStart();
  } catch (...) {
    // A start that fails is not stopped (DoStop runs only after a start):
    // Input must not go on watching the processor.
    FInput->DataSourceSet(nullptr);
    throw;
  }
}

void TkyxMeasurement_SignalLevel::DoStop() {
  // The reverse of the start: the series ends while Input is still attached, and Input lets go of
  // the processor last.
  inherited::DoStop();
  FInput->DataSourceSet(nullptr);
}

void TkyxMeasurement_SignalLevel::StimulusSetup(std::span<const int32_t> AIndices, int32_t /*ALevel*/) {
  TkyxMediaStreamSource_RTAClient_Generator* stimulus = StimulusGet();
  // The generator is switched off before its signal and period change, so it does not play a
  // half-configured state.
  stimulus->ActiveSet(false);
  GeneratorSignalSetup(stimulus, gsSine, FStimulusFrequency__Hz, 0, static_cast<int32_t>(stimulus->SampleRate__HzGet()),
                       true);
  // Needs the new sine to be in place, since the alignment reads the generator's signal period.
  // With 125, 10 and 10 ms at 1000 Hz the period is 145 ms.
  stimulus->PeriodDuration__msSet(GeneratorPeriodsAlign(
      stimulus, FAcquisitionTimeWindow__ms + FHeadroom_Pretriggering__ms + FHeadroom_Holdoff__ms));
  // Comes last because it passes on the generator period set just above.
  SeriesItemAcquisitionSetup(AIndices[0]);
}

void TkyxMeasurement_SignalLevel::ProcessorPropertiesSetup(std::span<const int32_t> /*AIndices*/,
                                                           int32_t /*ALevel*/,
                                                           TkyxMediaStreamRTAProperties* AProperties) {
  TkyxMediaStreamSource_RTAClient_Generator* stimulus = StimulusGet();
  // The scope window is rounded up to the alignment unit, while the time window below keeps the
  // requested length.
  AProperties->ScopeTimeWindow__msSet(GeneratorPeriodsAlign(stimulus, FAcquisitionTimeWindow__ms));
  AProperties->TimeWindow__msSet(FAcquisitionTimeWindow__ms);
  const double weighting__ms =
      GeneratorPeriodsCover(stimulus, CSignalLevelWeightingPeriodsMin, CSignalLevelWeighting__ms);
  // One weighting serves all three running values, so RMS, DC and peak describe the same stretch
  // of signal. Covering whole periods keeps the sine from rippling through the averages.
  AProperties->RMSTimeWeighting__msSet(weighting__ms);
  AProperties->PeakAbsTimeWeighting__msSet(weighting__ms);
  AProperties->DCTimeWeighting__msSet(weighting__ms);

  TkyxMediaStreamTriggerProperties* trigger = AProperties->TriggerGet();
  KYX_ASSERT(trigger != nullptr);
  trigger->ModeSet(mstmPeriodic);
  trigger->Acquision__msSet(TriggerAcquisition__msGet());
  // Reads back the acquisition length set on the line before, so the order matters. The period is
  // that length rounded up to the alignment unit, which keeps the sine's phase equal from one
  // acquisition to the next.
  trigger->Param_PeriodicGet()->Reset(GeneratorPeriodsAlign(stimulus, trigger->Acquision__msGet()), 1);
  // The headroom is already included in the acquisition length and is skipped through Input's
  // start index; a pretrigger here would count it twice.
  trigger->Pretriggering__msSet(0);
}

void TkyxMeasurement_SignalLevel::SeriesItemAcquisitionSetup(int32_t AIndex) {
  // Takes the generator's current period, so StimulusSetup must have set it before this is called.
  SchedulerGet()->AcquisitionSetup(AIndex, StimulusGet()->PeriodDuration__msGet(), TriggerAcquisition__msGet(),
                                   FAcquisitionsPerItem, 0);
}

void TkyxMeasurement_SignalLevel::SeriesItemRepeat(std::span<const int32_t> AIndices, int32_t ALevel,
                                                   TkyxMediaStreamSink_BufferClient_RTA* AProcessor) {
  // The scheduler's set-up for the item is renewed before the inherited repeat, so that the repeat
  // starts with a full number of acquisitions.
  SeriesItemAcquisitionSetup(AIndices[0]);
  inherited::SeriesItemRepeat(AIndices, ALevel, AProcessor);
}

// --- Registration -----------------------------------------------------------------------

namespace {

void SignalLevelInitialize() {
  // A class is registered when the lookup by name does not already return it, so running this
  // again changes nothing.
  for (const TClass c : {TkyxMeasurement_Level_StreamReadouts::StaticClass(), TkyxMeasurement_SignalLevel::StaticClass()})
    if (GetClass(c->Name()) != c) RegisterClass(c);
}

}  // namespace

void kyxMeasurement_SignalLevel_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  // Guards against a second registration, so the function may be called repeatedly.
  if (!units->IsUnitRegistered("kyxMeasurement_SignalLevel"))
    units->UnitRegister("kyxMeasurement_SignalLevel", &SignalLevelInitialize, nullptr, 2, false);
}

}  // namespace kyx
