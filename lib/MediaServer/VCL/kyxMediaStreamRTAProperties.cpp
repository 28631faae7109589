/*
 * Keeps the analysis settings of one client and passes their changes on. Setters hand their field
 * to PropertyUpdate under the property's name and return whether the value changed. The trigger is
 * only linked, and its ScaleFactor is derived state that has to follow both the trigger's channel
 * and ChannelScaleFactors, so TriggerSet, TriggerPropertyChanged, ScaleFactorsUpdate and AssignTo
 * all lead to TriggerScaleFactorUpdate. AssignTo copies the settings to another object while that
 * object's announcements are locked.
 */
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/rtl/Exceptions.h"

namespace kyx {

// The fundamental, its range, the two resistors and the scale factors are not registered here, so
// they are not part of the stored form.
KYX_IMPLEMENT_CLASS(TkyxMediaStreamRTAProperties) {
  using C = TkyxMediaStreamRTAProperties;
  b.Prop("TimeWindow__ms", &C::TimeWindow__msGet, &C::TimeWindow__msSet);
  b.Prop("ScopeTimeWindow__ms", &C::ScopeTimeWindow__msGet, &C::ScopeTimeWindow__msSet);
  b.Prop("RMSTimeWeighting__ms", &C::RMSTimeWeighting__msGet, &C::RMSTimeWeighting__msSet);
  b.Prop("PeakAbsFSTimeWeighting__ms", &C::PeakAbsFSTimeWeighting__msGet, &C::PeakAbsFSTimeWeighting__msSet);
  b.Prop("PeakAbsTimeWeighting__ms", &C::PeakAbsTimeWeighting__msGet, &C::PeakAbsTimeWeighting__msSet);
  b.Prop("DCTimeWeighting__ms", &C::DCTimeWeighting__msGet, &C::DCTimeWeighting__msSet);
  // Has to agree with the 0 that DefaultsInit sets; change both together.
  b.Prop("SpectrumFrequencyMax__Hz", &C::SpectrumFrequencyMax__HzGet, &C::SpectrumFrequencyMax__HzSet).Default(0u);
  b.Prop("IRW_Pretriggering__ms", &C::IRW_Pretriggering__msGet, &C::IRW_Pretriggering__msSet);
  b.Prop("IRW_TimeWindow__ms", &C::IRW_TimeWindow__msGet, &C::IRW_TimeWindow__msSet);
  b.Prop("Trigger", &C::TriggerGet, &C::TriggerSet);
}

TkyxMediaStreamRTAProperties::TkyxMediaStreamRTAProperties() = default;

TkyxMediaStreamRTAProperties::~TkyxMediaStreamRTAProperties() {
  // The reference leaves the trigger's lists as it goes.
  FTrigger.Ref = {};
}

// Goes through the setters, so a value that differs is announced like any other change. The fields
// start at 0, so the zeros matter when this runs on an object already in use. Fundamental,
// resistors, scale factors and trigger link are left as they are.
void TkyxMediaStreamRTAProperties::DefaultsInit() {
  inherited::DefaultsInit();
  TimeWindow__msSet(200);
  ScopeTimeWindow__msSet(250);
  RMSTimeWeighting__msSet(0);
  PeakAbsFSTimeWeighting__msSet(0);
  PeakAbsTimeWeighting__msSet(0);
  DCTimeWeighting__msSet(0);
  IRW_Pretriggering__msSet(0);
  IRW_TimeWindow__msSet(0);
  SpectrumFrequencyMax__HzSet(0);
}

// --- Setters ----------------------------------------------------------------------------

bool TkyxMediaStreamRTAProperties::TimeWindow__msSet(double AValue) {
  return PropertyUpdate("TimeWindow__ms", FTimeWindow__ms, AValue, CPrecision);
}

bool TkyxMediaStreamRTAProperties::ScopeTimeWindow__msSet(double AValue) {
  return PropertyUpdate("ScopeTimeWindow__ms", FScopeTimeWindow__ms, AValue, CPrecision);
}

bool TkyxMediaStreamRTAProperties::RMSTimeWeighting__msSet(double AValue) {
  return PropertyUpdate("RMSTimeWeighting__ms", FRMSTimeWeighting__ms, AValue, CPrecision);
}

bool TkyxMediaStreamRTAProperties::PeakAbsFSTimeWeighting__msSet(double AValue) {
  return PropertyUpdate("PeakAbsFSTimeWeighting__ms", FPeakAbsFSTimeWeighting__ms, AValue, CPrecision);
}

bool TkyxMediaStreamRTAProperties::PeakAbsTimeWeighting__msSet(double AValue) {
  return PropertyUpdate("PeakAbsTimeWeighting__ms", FPeakAbsTimeWeighting__ms, AValue, CPrecision);
}

bool TkyxMediaStreamRTAProperties::DCTimeWeighting__msSet(double AValue) {
  return PropertyUpdate("DCTimeWeighting__ms", FDCTimeWeighting__ms, AValue, CPrecision);
}

bool TkyxMediaStreamRTAProperties::SpectrumFrequencyMax__HzSet(uint32_t AValue) {
  return PropertyUpdate("SpectrumFrequencyMax__Hz", FSpectrumFrequencyMax__Hz, AValue);
}

bool TkyxMediaStreamRTAProperties::IRW_Pretriggering__msSet(double AValue) {
  return PropertyUpdate("IRW_Pretriggering__ms", FIRW_Pretriggering__ms, AValue, CPrecision);
}

bool TkyxMediaStreamRTAProperties::IRW_TimeWindow__msSet(double AValue) {
  return PropertyUpdate("IRW_TimeWindow__ms", FIRW_TimeWindow__ms, AValue, CPrecision);
}

bool TkyxMediaStreamRTAProperties::THD_MainFrequency__HzSet(double AValue) {
  return PropertyUpdate("THD_MainFrequency__Hz", FTHD_MainFrequency__Hz, AValue, CPrecision);
}

bool TkyxMediaStreamRTAProperties::THD_MainFrequency__HzMinSet(double AValue) {
  return PropertyUpdate("THD_MainFrequency__HzMin", FTHD_MainFrequency__HzRange.From_, AValue, CPrecision);
}

bool TkyxMediaStreamRTAProperties::THD_MainFrequency__HzMaxSet(double AValue) {
  return PropertyUpdate("THD_MainFrequency__HzMax", FTHD_MainFrequency__HzRange.To_, AValue, CPrecision);
}

bool TkyxMediaStreamRTAProperties::Impedance_R_cal_input__OhmSet(double AValue) {
  return PropertyUpdate("Impedance_R_cal_input__Ohm", FImpedance_R_cal_input__Ohm, AValue);
}

bool TkyxMediaStreamRTAProperties::Impedance_R_sense__OhmSet(double AValue) {
  return PropertyUpdate("Impedance_R_sense__Ohm", FImpedance_R_sense__Ohm, AValue);
}

// --- Trigger ----------------------------------------------------------------------------

void TkyxMediaStreamRTAProperties::TriggerSet(TkyxMediaStreamTriggerProperties* AValue) {
  // The callback subscribes TriggerPropertyChanged to the new trigger. Setting the same trigger
  // again ends here, with its factor untouched. Observers of "Trigger" run before the update
  // below, so they may still see the new trigger with its earlier factor.
  if (!PropertyUpdateC<TkyxMediaStreamTriggerProperties>(
          this, "Trigger", FTrigger.Ref, AValue, true,
          TkyxPropertyChangeNotifyEvent::Of(this, &TkyxMediaStreamRTAProperties::TriggerPropertyChanged), {}))
    return;
  TriggerScaleFactorUpdate();
}

void TkyxMediaStreamRTAProperties::TriggerPropertyChanged(TObject* /*ASender*/, TObject* /*AReceiver*/,
                                                          TObject* AInitiator, const std::string& APropertyName) {
  // The initiator is the threshold parameter object inside the trigger, so its class is checked
  // along with the name. The factor is updated before the relay, so that observers of "Channel"
  // already find the factor of the new channel.
  if (PropertyChangeNameCheck(TkyxMediaStreamTriggerModeParameters_Threshold::StaticClass(), AInitiator, "Channel",
                              APropertyName))
    TriggerScaleFactorUpdate();
  PropertyChanged(AInitiator, APropertyName);
}

void TkyxMediaStreamRTAProperties::TriggerScaleFactorUpdate() {
  TkyxMediaStreamTriggerProperties* trigger = FTrigger;
  if (trigger == nullptr) return;
  trigger->ScaleFactorSet(ScaleFactorGet(trigger->ChannelGet()));
}

// --- Scale factors ----------------------------------------------------------------------

TkyxScaleFactor TkyxMediaStreamRTAProperties::ScaleFactorGet(int32_t AChannel) const {
  const auto& items = ChannelScaleFactors.Items;
  // With two items, channels 0 and 1 return their elements, while -1 and 2 give the identity; an
  // empty list gives it for every channel.
  if (AChannel < 0 || static_cast<size_t>(AChannel) >= items.size()) return TkyxScaleFactor::Identity();
  return items[static_cast<size_t>(AChannel)];
}

bool TkyxMediaStreamRTAProperties::ScaleFactorsEqual(std::span<const TkyxScaleFactor> ALeft,
                                                     std::span<const TkyxScaleFactor> ARight) {
  if (ALeft.size() != ARight.size()) return false;
  for (size_t i = 0; i < ALeft.size(); ++i) {
    const TkyxScaleFactor& l = ALeft[i];
    const TkyxScaleFactor& r = ARight[i];
    // Written as a negated comparison so that a not-a-number difference counts as unequal; a plain
    // "greater than" test would let it pass as equal.
    if (!(std::abs(l.Addendum - r.Addendum) <= CScaleFactorPrecision)) return false;
    // The tolerance shrinks with multipliers below 1 and stays at 1e-4 above. For 0.001 and
    // 0.00105 the difference is 5e-5 but only 1.05e-7 is allowed, so they differ; 2 and 2.00005
    // differ by the same amount and count as equal. Two zeros allow 0 and are equal.
    const double magnitude = std::min(1.0, std::max(std::abs(l.Multiplier), std::abs(r.Multiplier)));
    if (!(std::abs(l.Multiplier - r.Multiplier) <= CScaleFactorPrecision * magnitude)) return false;
  }
  return true;
}

bool TkyxMediaStreamRTAProperties::ScaleFactorsUpdate(const TkyxScaleFactors& AValue) {
  return ScaleFactorsUpdate(std::span<const TkyxScaleFactor>(AValue.Items));
}

bool TkyxMediaStreamRTAProperties::ScaleFactorsUpdate(std::span<const TkyxScaleFactor> AValue) {
  // An ignored list is not stored, so small steps cannot add up unnoticed: from an Addendum of 0,
  // an update to 0.00006 is dropped, and a following one to 0.00012 is still compared with 0 and
  // accepted.
  if (ScaleFactorsEqual(ChannelScaleFactors.Items, AValue)) return false;
  ChannelScaleFactors.Items.assign(AValue.begin(), AValue.end());
  // Observers called here see the new list, but the trigger still has its old factor until the
  // next line has run.
  PropertyChanged("ScaleFactor");
  TriggerScaleFactorUpdate();
  return true;
}

// --- Derived values ---------------------------------------------------------------------

TkyxRange<double> TkyxMediaStreamRTAProperties::THD_MainFrequency__HzRangeGet() const {
  const TkyxRange<double>& range = FTHD_MainFrequency__HzRange;
  const double f = FTHD_MainFrequency__Hz;
  // Contains compares by ordering, under which not-a-number would equal
  // every bound: such a fundamental lies in no range.
  if (!std::isnan(f) && range.Contains(f)) return range;
  return TkyxRange<double>();
}

uint32_t TkyxMediaStreamRTAProperties::StateDepthMin__msCalculate() const {
  double depth;
  if (TkyxMediaStreamTriggerProperties* trigger = FTrigger) {
    // With a trigger attached, TimeWindow__ms plays no part. Acquisition 500 and hold-off 100 give
    // 600, which exceeds a scope window of 250, so the result is 640. In periodic mode the
    // headroom is worked out from that 600 and then added.
    depth = trigger->Acquision__msGet() + trigger->Holdoff__msGet();
    if (trigger->ModeGet() == mstmPeriodic) depth += trigger->Param_PeriodicGet()->HeadroomCalculate__ms(depth);
  } else {
    depth = FTimeWindow__ms;
  }
  // The argument order matters for not-a-number: std::max returns its first argument unless it is
  // less than the second, so a not-a-number scope window is ignored, while a not-a-number depth is
  // kept and ends in the test below.
  depth = std::ceil(std::max(depth, FScopeTimeWindow__ms));
  // The settings are taken as given: a negative (or not-a-number) depth counts
  // as none, one beyond the range stops at its top.
  constexpr uint32_t depthMax = std::numeric_limits<uint32_t>::max() - CStateDepthReserve__ms;
  if (!(depth > 0)) return CStateDepthReserve__ms;
  // Checked before the cast, because converting a double outside the range of uint32_t is
  // undefined. Stopping at 4294967255 leaves room for the 40 of the reserve, so the sum reaches
  // 4294967295 without wrapping to a small depth.
  if (depth >= double(depthMax)) return depthMax + CStateDepthReserve__ms;
  return static_cast<uint32_t>(depth) + CStateDepthReserve__ms;
}

// --- Assignment -------------------------------------------------------------------------

void TkyxMediaStreamRTAProperties::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TkyxMediaStreamRTAProperties*>(ADest);
  if (dest == nullptr) throw EInvalidCast("Invalid class typecast");
  TkyxPropertyChangeNotifications* destChanges = dest->PropertyChangeNotifications();
  TkyxMediaStreamTriggerProperties* destTrigger = dest->TriggerGet();
  TkyxPropertyChangeNotifications* triggerChanges =
      destTrigger != nullptr ? destTrigger->PropertyChangeNotifications() : nullptr;
  destChanges->Lock();
  if (triggerChanges != nullptr) triggerChanges->Lock();
  // The destination may already be locked by a caller and hold back earlier changes. Comparing
  // with these counts afterwards shows whether this copy itself added any.
  const int32_t destHeldBefore = destChanges->SupressedCount();
  const int32_t triggerHeldBefore = triggerChanges != nullptr ? triggerChanges->SupressedCount() : 0;
  auto release = [&] {
    if (triggerChanges != nullptr) triggerChanges->Unlock();
    destChanges->Unlock();
  };
  try {
    dest->TimeWindow__msSet(FTimeWindow__ms);
    dest->ScopeTimeWindow__msSet(FScopeTimeWindow__ms);
    // Copied as it is; a list that differs is announced (held back like the
    // rest), or a copy that changes nothing else would leave the
    // destination's observers with the old factors.
    const bool factorsDiffer = !ScaleFactorsEqual(dest->ChannelScaleFactors.Items, ChannelScaleFactors.Items);
    // Assigned directly because ScaleFactorsUpdate would drop differences within the tolerance: an
    // Addendum of 0.00005 replaces a 0 here, though without an announcement.
    dest->ChannelScaleFactors = ChannelScaleFactors;
    if (factorsDiffer) dest->PropertyChanged("ScaleFactor");
    TkyxMediaStreamTriggerProperties* trigger = FTrigger;
    // Only settings are copied, never the link: the destination keeps its own trigger, and none is
    // created or detached when just one side has one.
    if (trigger != nullptr && destTrigger != nullptr) destTrigger->Assign(trigger);
    dest->DCTimeWeighting__msSet(FDCTimeWeighting__ms);
    dest->RMSTimeWeighting__msSet(FRMSTimeWeighting__ms);
    dest->PeakAbsFSTimeWeighting__msSet(FPeakAbsFSTimeWeighting__ms);
    dest->PeakAbsTimeWeighting__msSet(FPeakAbsTimeWeighting__ms);
    dest->THD_MainFrequency__HzSet(FTHD_MainFrequency__Hz);
    // Only the two ends are copied; the destination's range keeps its own open-end flags.
    dest->THD_MainFrequency__HzMaxSet(FTHD_MainFrequency__HzRange.To_);
    dest->THD_MainFrequency__HzMinSet(FTHD_MainFrequency__HzRange.From_);
    dest->Impedance_R_cal_input__OhmSet(FImpedance_R_cal_input__Ohm);
    dest->Impedance_R_sense__OhmSet(FImpedance_R_sense__Ohm);
    dest->SpectrumFrequencyMax__HzSet(FSpectrumFrequencyMax__Hz);
    dest->IRW_Pretriggering__msSet(FIRW_Pretriggering__ms);
    dest->IRW_TimeWindow__msSet(FIRW_TimeWindow__ms);
    // Without a source trigger the destination's one would keep the factor
    // of the list just replaced.
    dest->TriggerScaleFactorUpdate();
  } catch (...) {
    // Values copied before the exception stay in the destination; only the locks are undone.
    release();
    throw;
  }
  const bool destHeld = destChanges->SupressedCount() != destHeldBefore;
  const bool triggerHeld = triggerChanges != nullptr && triggerChanges->SupressedCount() != triggerHeldBefore;
  release();
  // If a caller's lock is still in place, nothing is announced here.
  if (destHeld && !destChanges->Locked()) dest->PropertyChanged("*");
  // Through TriggerPropertyChanged this also reaches the destination's own observers, so they can
  // receive "*" twice for one copy.
  if (triggerHeld && !triggerChanges->Locked()) destTrigger->PropertyChanged("*");
}

void kyxMediaStreamRTAProperties_Register() {
  const TClass c = TkyxMediaStreamRTAProperties::StaticClass();
  if (GetClass(c->Name()) != c) RegisterClass(c);
}

}  // namespace kyx
