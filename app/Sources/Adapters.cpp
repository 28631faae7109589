/*
 * Holds a two-resistor divider whose setters share one path, ResistanceUpdate, for limiting and
 * announcing. Under a lock that path stores raw values, so LoadLimitsApply must follow a load.
 */
#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/Adapters.h"

#include <cmath>

#include "app/Sources/ResistanceDefs.h"

namespace kyx {

namespace {

double AdapterLoadedLimit(double AValue, double ADefault) {
  // A value that is not a number has no nearest limit, so the default replaces it.
  return std::isnan(AValue) ? ADefault : ResistanceLimit(AValue);
}

}  // namespace

KYX_IMPLEMENT_CLASS(TAdapter) {
  b.Prop("R1", &TAdapter::R1, &TAdapter::R1Set);
  b.Prop("R2", &TAdapter::R2, &TAdapter::R2Set);
}

TAdapter::TAdapter(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {}

void TAdapter::DefaultsDefine() {
  inherited::DefaultsDefine();
  DefaultSet("R1", CR1Default);
  DefaultSet("R2", CR2Default);
}

void TAdapter::ResistanceUpdate(const char* AName, double& AField, double AValue) {
  if (!NotificationsLocked(this)) {
    if (std::isnan(AValue)) return;
    AValue = ResistanceLimit(AValue);
  }
  PropertyUpdate(AName, AField, AValue);
}

void TAdapter::R1Set(double AValue) { ResistanceUpdate("R1", FR1, AValue); }

void TAdapter::R2Set(double AValue) { ResistanceUpdate("R2", FR2, AValue); }

// Limited resistances are at least 1 Ω, which keeps the divisor at 2 or more; the defaults give 50
// / 1050, about 0.048.
double TAdapter::ScaleFactor_Vin_to_Vout() const { return FR2 / (FR1 + FR2); }

bool TAdapter::IsEqualTo(const TAdapter* AAdapter) const {
  return AAdapter != nullptr && std::fabs(AAdapter->FR1 - FR1) <= CResistanceTolerance &&
         std::fabs(AAdapter->FR2 - FR2) <= CResistanceTolerance;
}

void TAdapter::LoadLimitsApply() {
  inherited::LoadLimitsApply();
  FR1 = AdapterLoadedLimit(FR1, CR1Default);
  FR2 = AdapterLoadedLimit(FR2, CR2Default);
}

}  // namespace kyx
