/*
 * Keeps a loudspeaker's impedance as a stored property: ImpedanceSet limits and announces changes
 * made while notifications are not locked, and LoadLimitsApply corrects what a load stored without
 * limits.
 */
#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/Speakers.h"

#include <algorithm>
#include <cmath>


namespace kyx {

KYX_IMPLEMENT_CLASS(TSpeaker) { b.Prop("Impedance", &TSpeaker::Impedance, &TSpeaker::ImpedanceSet); }

TSpeaker::TSpeaker(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {}

void TSpeaker::DefaultsDefine() {
  inherited::DefaultsDefine();
  DefaultSet("Impedance", CImpedanceDefault);
}

void TSpeaker::ImpedanceSet(double AValue) {
  // A NaN gets past this test, since comparisons with it are false, and so needs its own check
  // below.
  if (std::fabs(AValue - FImpedance) <= CImpedanceTolerance) return;
  if (!NotificationsLocked(this)) {
    if (std::isnan(AValue)) return;
    AValue = std::clamp(AValue, CImpedanceMin, CImpedanceMax);
  }
  PropertyUpdate("Impedance", FImpedance, AValue);
}

bool TSpeaker::IsEqualTo(const TSpeaker* ASpeaker) const {
  return ASpeaker != nullptr && std::fabs(ASpeaker->FImpedance - FImpedance) <= CImpedanceTolerance;
}

void TSpeaker::LoadLimitsApply() {
  inherited::LoadLimitsApply();
  FImpedance = std::isnan(FImpedance) ? CImpedanceDefault : std::clamp(FImpedance, CImpedanceMin, CImpedanceMax);
}

}  // namespace kyx
