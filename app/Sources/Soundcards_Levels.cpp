/*
 * Keeps sound-card levels within the 1-2-5 scale of the device they belong to; everything is held
 * in volts, and dBV exists only in conversions on the way in or out. A change to one of the
 * controller's scale properties first rebuilds the scale and is then announced. A bound level
 * hears that announcement in ControllerChanged, asks the controller for a default or a permitted
 * value and stores it through ValueSet. Values that arrive by a load are repaired afterwards in
 * LoadLimitsApply, which needs the last good reference the setter kept. Either object may be
 * destroyed first, because the level drops its link from both sides.
 */
#include "app/Sources/Soundcards_Levels.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/Sources/ApplicationDefs.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Math/kyxMath_Func.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TSoundcardDeviceLevelUnit, "sdlu_V", "sdlu_dBV")

std::string SSoundcardDeviceLevelUnit_V = "V";
std::string SSoundcardDeviceLevelUnit_dBV = "dBV";

namespace {

// Levels without a scale: the range a device without a level scale offers.
constexpr double CLevelMinNone__V = 1e-6;
constexpr double CLevelMaxNone__V = 50.0;
// The default mark of a level: the tolerance of level comparisons.
constexpr double CLevelPrecisionNone = 1e-7;
// How near 1.0000001 a level must be to count as never set.
constexpr double CLevelDefaultTolerance = 1e-11;

}  // namespace

// --- TSoundcardDeviceLevelController --------------------------------------------------

KYX_IMPLEMENT_CLASS(TSoundcardDeviceLevelController) {
  using T = TSoundcardDeviceLevelController;
  b.Prop("AlignFactor", &T::AlignFactor, &T::AlignFactorSet).Default(1);
  b.Prop("ReferenceLevel", &T::ReferenceLevel, &T::ReferenceLevelSet);
  b.Prop("ScaleSize", &T::ScaleSize, &T::ScaleSizeSet);
  b.Prop("ScaleType", &T::ScaleType, &T::ScaleTypeSet);
}

void TSoundcardDeviceLevelController::DefaultsDefine() {
  inherited::DefaultsDefine();
  DefaultSet("ReferenceLevel", CSoundcardDeviceLevelDefault__V);
}

void TSoundcardDeviceLevelController::AlignFactorSet(int32_t AValue) { PropertyUpdate("AlignFactor", FAlignFactor, AValue); }

// An unusable value (0, negative, NaN, infinite) is still stored and announced; only
// FReferenceLevelKept refuses it. After 2.0 and then 0, the kept value is still 2.0, and
// LoadLimitsApply returns to that.
void TSoundcardDeviceLevelController::ReferenceLevelSet(double AValue) {
  if (AValue > 0 && std::isfinite(AValue)) FReferenceLevelKept = AValue;
  PropertyUpdate("ReferenceLevel", FReferenceLevel, AValue);
}

bool TSoundcardDeviceLevelController::LoadRunning() const {
  if (State() == kyxposLoading || State() == kyxposAssigning) return true;
  const TkyxPropertyChangeNotifications* changes = PropertyChangeNotificationsExisting();
  return changes != nullptr && changes->Locked();
}

// Zero and negative sizes pass through and are stored, but ScaleValuesBuild ignores them, so
// setting 0 does not clear an existing scale.
void TSoundcardDeviceLevelController::ScaleSizeSet(int32_t AValue) {
  // A single value has no default level: the size stays.
  if (AValue == 1) return;
  if (AValue > CSoundcardDeviceLevelScaleSizeMax) {
    // A load keeps the size the device set; a plain call gets the limit.
    if (LoadRunning()) return;
    AValue = CSoundcardDeviceLevelScaleSizeMax;
  }
  PropertyUpdate("ScaleSize", FScaleSize, AValue);
}

void TSoundcardDeviceLevelController::ScaleTypeSet(TScaleValuesArray125_ValueType AValue) {
  PropertyUpdate("ScaleType", FScaleType, AValue);
}

// Requiring scale values here guarantees that LevelSafeGet never searches an empty scale for the
// nearest value.
bool TSoundcardDeviceLevelController::IsStrictToScale() const { return FIsStrictToScale && !FScaleValues.empty(); }

void TSoundcardDeviceLevelController::IsStrictToScaleSet(bool AValue) {
  PropertyUpdate("IsStrictToScale", FIsStrictToScale, AValue);
}

bool TSoundcardDeviceLevelController::IsNoneOf(const TSoundcardDeviceLevelController* AController) {
  return AController == nullptr || AController->IsNone();
}

// The tolerance grows with the reference, so it stays relative to the device's range: a reference
// of 2 V gives about 2e-7 V. The negated comparison also catches NaN, which a plain "<= 0" would
// let through.
double TSoundcardDeviceLevelController::LevelPrecision() const {
  if (!(FReferenceLevel > 0) || !std::isfinite(FReferenceLevel)) return CLevelPrecisionNone;
  return CLevelPrecisionNone * FReferenceLevel / CSoundcardDeviceLevelDefault__V;
}

double TSoundcardDeviceLevelController::LevelPrecisionOf(const TSoundcardDeviceLevelController* AController) {
  return AController == nullptr ? CLevelPrecisionNone : AController->LevelPrecision();
}

// Equal units return before the sign check, so 0 V may be read in volts, while asking for it in
// dBV fails the assertion. For example, 2 V becomes about 6.02 dBV.
double TSoundcardDeviceLevelController::Convert(double AValue, TSoundcardDeviceLevelUnit AFrom,
                                                TSoundcardDeviceLevelUnit ATo) {
  KYX_ASSERT(AFrom == sdlu_V || AFrom == sdlu_dBV);
  KYX_ASSERT(ATo == sdlu_V || ATo == sdlu_dBV);
  if (AFrom == ATo) return AValue;
  if (AFrom == sdlu_V) {
    KYX_ASSERT(AValue > 0);
    return std::log(AValue) / K20;
  }
  if (AValue == -std::numeric_limits<double>::infinity()) return 0;
  return std::exp(AValue * K20);
}

// A scale ending in 0.5, 1, 2 V gives 1 V for sva125_Max; one starting 1, 2, 5 V gives 2 V for the
// other types. The size check protects both index expressions, which need at least two values.
double TSoundcardDeviceLevelController::LevelDefaultGet(TSoundcardDeviceLevelUnit AUnit) const {
  if (FScaleValues.empty()) return Convert(CSoundcardDeviceLevelDefault__V, sdlu_V, AUnit);
  if (FScaleValues.size() < 2) RaiseRangeError();
  const double level =
      FScaleType == sva125_Max ? FScaleValues[FScaleValues.size() - 2] : FScaleValues[1];
  return Convert(level, sdlu_V, AUnit);
}

double TSoundcardDeviceLevelController::LevelMaxGet(TSoundcardDeviceLevelUnit AUnit) const {
  if (FScaleValues.empty()) return Convert(CLevelMaxNone__V, sdlu_V, AUnit);
  // The ends are compared, not assumed to be in order. The reference can lie outside the scale,
  // for instance when ScaleValuesBuild refused it and kept the old values.
  double level = std::max(FScaleValues.front(), FScaleValues.back());
  if (FReferenceLevel > level) level = FReferenceLevel;
  return Convert(level, sdlu_V, AUnit);
}

double TSoundcardDeviceLevelController::LevelMinGet(TSoundcardDeviceLevelUnit AUnit) const {
  if (FScaleValues.empty()) return Convert(CLevelMinNone__V, sdlu_V, AUnit);
  double level = std::min(FScaleValues.front(), FScaleValues.back());
  if (FReferenceLevel < level) level = FReferenceLevel;
  return Convert(level, sdlu_V, AUnit);
}

double TSoundcardDeviceLevelController::LevelSafeGet(double ALevel) const {
  if (IsStrictToScale()) return NearestValueGet(ALevel, FScaleValues);
  // std::clamp requires its lower bound not to exceed the upper one. That holds here because
  // LevelMin is at most, and LevelMax at least, each end of the scale. Without a scale the bounds
  // are 1e-6 and 50 V.
  return std::clamp(ALevel, LevelMin(), LevelMax());
}

double TSoundcardDeviceLevelController::LevelSafeGet(double AValue, TSoundcardDeviceLevelUnit AUnit) const {
  return Convert(LevelSafeGet(Convert(AValue, AUnit, sdlu_V)), sdlu_V, AUnit);
}

std::vector<double> TSoundcardDeviceLevelController::ScaleValuesGet(TSoundcardDeviceLevelUnit AUnit) const {
  std::vector<double> result;
  result.reserve(FScaleValues.size());
  for (double v : FScaleValues) result.push_back(Convert(v, sdlu_V, AUnit));
  return result;
}

// Each early return leaves the previous scale in place. With a reference of 10 V and a factor of 5
// the series is built for 2 V, and multiplying by 5 brings it back to the reference's range, so a
// series value of 1 becomes 5 V. A factor of 0 counts as 1, which also avoids the division by
// zero.
void TSoundcardDeviceLevelController::ScaleValuesBuild() {
  if (FScaleSize <= 0 || FScaleSize > CSoundcardDeviceLevelScaleSizeMax) return;
  const bool aligned = FAlignFactor != 0 && FAlignFactor != 1;
  const double reference = aligned ? FReferenceLevel / FAlignFactor : FReferenceLevel;
  // Not finite, not above 0 (a negative factor too), or beyond the series.
  if (!Values125Supported(reference, FScaleSize)) return;
  std::vector<double> values = Values125Create(reference, FScaleSize, FScaleType);
  if (aligned) {
    for (double& v : values) v *= FAlignFactor;
  }
  FScaleValues = std::move(values);
}

void TSoundcardDeviceLevelController::DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) {
  // IsStrictToScale is absent because it only changes how LevelSafeGet uses the values, not the
  // values themselves.
  if (AInitiator == this && (APropertyName == "AlignFactor" || APropertyName == "ReferenceLevel" ||
                             APropertyName == "ScaleSize" || APropertyName == "ScaleType"))
    ScaleValuesBuild();
  inherited::DoPropertyChanged(AInitiator, APropertyName);
}

// The fields are written directly, since the setters would announce each repair. The rebuild comes
// last because it reads both repaired values.
void TSoundcardDeviceLevelController::LoadLimitsApply() {
  inherited::LoadLimitsApply();
  if (FAlignFactor < 0) FAlignFactor = 1;
  if (!(FReferenceLevel > 0) || !std::isfinite(FReferenceLevel)) FReferenceLevel = FReferenceLevelKept;
  ScaleValuesBuild();
}

// --- TSoundcardDeviceLevel ------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TSoundcardDeviceLevel) {
  using T = TSoundcardDeviceLevel;
  b.Prop("Value", &T::Value, &T::ValueSet).Stored(false);
}

void TSoundcardDeviceLevel::DefaultsDefine() {
  inherited::DefaultsDefine();
  DefaultSet("Value", CSoundcardDeviceLevelDefault__V);
}

// Unbinding comes before the inherited teardown, so the controller holds no handler pointing into
// a level that is being destroyed.
void TSoundcardDeviceLevel::BeforeDestruction() {
  ControllerUnbind();
  inherited::BeforeDestruction();
}

// Limiting comes before the comparison, so a request beyond the range is no change when the level
// already sits at that limit. With a 2 V reference, a move from 1.5 to 1.5000001 V is below the
// tolerance and is dropped. Without a controller the value is not limited.
void TSoundcardDeviceLevel::ValueSet(double ALevel) {
  double level = ALevel;
  if (FController != nullptr) level = FController->LevelSafeGet(ALevel);
  PropertyUpdate("Value", FValue, level, TSoundcardDeviceLevelController::LevelPrecisionOf(FController));
}

double TSoundcardDeviceLevel::ValueAsGet(TSoundcardDeviceLevelUnit AUnit) const {
  return TSoundcardDeviceLevelController::Convert(FValue, sdlu_V, AUnit);
}

// An input of -infinity dBV arrives in ValueSet as 0 V, which a controller raises to its lowest
// permitted level.
void TSoundcardDeviceLevel::ValueAsSet(TSoundcardDeviceLevelUnit AUnit, double AValue) {
  ValueSet(TSoundcardDeviceLevelController::Convert(AValue, AUnit, sdlu_V));
}

// Both subscriptions need the pointer, so it is cleared last. The value stays as it was.
void TSoundcardDeviceLevel::ControllerUnbind() {
  if (FController == nullptr) return;
  FreeNotificationRemoveFrom(FController, this);
  FController->ChangeNotificationsRemove(this);
  FController = nullptr;
}

// Returning early for the same controller prevents a second subscription. Passing nullptr only
// unbinds and leaves the value alone, with no announcement.
void TSoundcardDeviceLevel::ControllerSet(TSoundcardDeviceLevelController* AController) {
  if (AController == FController) return;
  ControllerUnbind();
  FController = AController;
  if (FController == nullptr) return;
  FreeNotificationAddTo(FController, TNotifyEvent::Of(this, &TSoundcardDeviceLevel::ControllerFreed));
  FController->ChangeNotificationsGet()->Add(std::vector<std::string>{},
                                             TNotifyEvent::Of(this, &TSoundcardDeviceLevel::ControllerChanged));
  ControllerChanged(FController);
}

// The controller is being destroyed: its subscriptions go with it, and
// nothing of it may be called any more.
void TSoundcardDeviceLevel::ControllerFreed(TObject* /*Sender*/) { FController = nullptr; }

// A level still at 1.0000001 V takes the default, say 2 V from a scale ending in 1, 2, 5 V. From
// then on IsDefault is false, so later controller changes only clamp or snap that 2 V.
void TSoundcardDeviceLevel::ControllerChanged(TObject* ASender) {
  if (FController != nullptr) {
    const double target =
        IsDefault() ? FController->LevelDefaultGet(sdlu_V) : FController->LevelSafeGet(FValue);
    if (target != FValue)
      ValueSet(target);
    else
      PropertyChanged("Value");
  }
  PropertyChanged(ASender, "Controller");
}

// The narrow tolerance keeps a deliberate 1 V apart from the never-set mark: they differ by 1e-7,
// ten thousand times the 1e-11 allowed.
bool TSoundcardDeviceLevel::IsDefault() const {
  return FValue == 0 || std::fabs(FValue - CSoundcardDeviceLevelDefault__V) <= CLevelDefaultTolerance;
}

bool TSoundcardDeviceLevel::IsDefaultOf(const TSoundcardDeviceLevel* ALevel) {
  return ALevel == nullptr || ALevel->IsDefault();
}

}  // namespace kyx
