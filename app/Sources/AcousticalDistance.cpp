/*
 * Keeps a distance as a sound travel time in milliseconds and converts it on demand, so lengths
 * follow the speed of sound and sample counts follow the sample rate. Reads and writes of the
 * value go through Convert; ValueAsSet adds the limits and the announcement. Two notifications tie
 * the state together: the object's own rate change applies the limits again, and a change in the
 * owned speed object is passed on as a change of Value. While notifications are locked, values are
 * stored unchecked, so LoadLimitsApply has to run after a load to bring them into range.
 */
#include "app/Sources/AcousticalDistance.h"

#include <algorithm>
#include <cmath>

#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/ElectronicsDelay.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Assert.h"

namespace kyx {

std::string SAcousticalDistanceUnit_samples = "samples";
std::string SAcousticalDistanceUnit_s = "s";
std::string SAcousticalDistanceUnit_ms = "ms";
std::string SAcousticalDistanceUnit_m = "m";
std::string SAcousticalDistanceUnit_cm = "cm";
std::string SAcousticalDistanceUnit_mm = "mm";
std::string SAcousticalDistanceUnit_inch = "inch";

// The names stand in the enumerators' order, as do the captions below; a new unit needs an entry
// at the same position in each.
KYX_ENUM_TYPEINFO(TAcousticalDistanceUnit, "adu_samples", "adu_s", "adu_ms", "adu_m", "adu_cm", "adu_mm", "adu_inch")

namespace {

// Metres per inch.
constexpr double CAcousticalDistance_MetresPerInch = 0.0254;

void AcousticalDistanceInitialize() {
  ModuleTextsRegister({
      {"SAcousticalDistanceUnit_samples", &SAcousticalDistanceUnit_samples},
      {"SAcousticalDistanceUnit_s", &SAcousticalDistanceUnit_s},
      {"SAcousticalDistanceUnit_ms", &SAcousticalDistanceUnit_ms},
      {"SAcousticalDistanceUnit_m", &SAcousticalDistanceUnit_m},
      {"SAcousticalDistanceUnit_cm", &SAcousticalDistanceUnit_cm},
      {"SAcousticalDistanceUnit_mm", &SAcousticalDistanceUnit_mm},
      {"SAcousticalDistanceUnit_inch", &SAcousticalDistanceUnit_inch},
  });
}

}  // namespace

const std::array<std::string*, 7>& AcousticalDistanceUnitCaptions() {
  // Pointers rather than copies, so a text replaced by another language shows up here at once.
  // Indexing by ordinal depends on the enum's order: adu_cm is 4 and finds
  // SAcousticalDistanceUnit_cm.
  static const std::array<std::string*, 7> captions = {
      &SAcousticalDistanceUnit_samples, &SAcousticalDistanceUnit_s,  &SAcousticalDistanceUnit_ms,
      &SAcousticalDistanceUnit_m,       &SAcousticalDistanceUnit_cm, &SAcousticalDistanceUnit_mm,
      &SAcousticalDistanceUnit_inch};
  return captions;
}

// --- TAcousticalDistance ---------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TAcousticalDistance) {
  using T = TAcousticalDistance;
  b.Prop("SampleRate", &T::SampleRate, &T::SampleRateSet).Default(int32_t(CAcousticalDistanceSampleRateDefault));
  b.Prop("SpeedOfSound", &T::SpeedOfSound, &T::SpeedOfSoundSet);
  b.Prop("Value", &T::Value, &T::ValueSet);
}

TAcousticalDistance::TAcousticalDistance(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {}

void TAcousticalDistance::BeforeDestruction() {
  if (FSpeedOfSound != nullptr) FSpeedOfSound->ChangeNotificationsRemove(this);
  inherited::BeforeDestruction();
}

TAcousticalDistance::~TAcousticalDistance() {
  TSpeedOfSound* speed = FSpeedOfSound;
  // Cleared before the delete, so code that reaches this object while the speed is being destroyed
  // finds null instead of a dying object.
  FSpeedOfSound = nullptr;
  delete speed;
}

void TAcousticalDistance::AfterConstruction() {
  inherited::AfterConstruction();
  ChangeNotificationsGet()->Add({"SampleRate"}, TNotifyEvent::Of(this, &TAcousticalDistance::SampleRateChanged));
}

TSpeedOfSound* TAcousticalDistance::SpeedOfSoundForce() {
  if (FSpeedOfSound != nullptr) return FSpeedOfSound;
  FSpeedOfSound = Create<TSpeedOfSound>(this);
  FSpeedOfSound->ChangeNotificationsGet()->Add({"Value"},
                                               TNotifyEvent::Of(this, &TAcousticalDistance::SpeedOfSoundChanged));
  return FSpeedOfSound;
}

TSpeedOfSound* TAcousticalDistance::SpeedOfSound() const {
  return const_cast<TAcousticalDistance*>(this)->SpeedOfSoundForce();
}

void TAcousticalDistance::SpeedOfSoundSet(TSpeedOfSound* AValue) {
  KYX_ASSERT(AValue != nullptr);
  TSpeedOfSound* speed = SpeedOfSoundForce();
  if (speed == AValue || speed->IsEqualTo(AValue)) return;
  speed->Assign(AValue);
}

void TAcousticalDistance::DefaultsDefine() {
  inherited::DefaultsDefine();
  DefaultSet("Value", 0.0);
}

void TAcousticalDistance::SampleRateSet(uint32_t AValue) {
  // The rate in force is kept before the update, because the notification runs SampleRateChanged,
  // which compares the two. Setting the same rate again makes them equal.
  FSampleRateOld = FSampleRate;
  PropertyUpdate("SampleRate", FSampleRate, AValue);
}

double TAcousticalDistance::Convert(double AValue, TAcousticalDistanceUnit AFrom, TAcousticalDistanceUnit ATo) const {
  if (AFrom == ATo) return AValue;
  const double r = FSampleRate;
  // A lambda, so that the speed is fetched only where time and length meet; converting
  // milliseconds to samples, for instance, does not create the speed object.
  auto speed = [this] { return SpeedOfSound()->ValueAsGet(ssu_mps); };
  auto fromSeconds = [&](double ASeconds) -> double {
    switch (ATo) {
      // At 48000 Hz, 2.9070 ms is about 139.5 samples and becomes 140. In the default rounding
      // mode 2.5 becomes 2 and 3.5 becomes 4.
      case adu_samples: return std::nearbyint(ASeconds * r);
      case adu_s: return ASeconds;
      case adu_ms: return ASeconds * 1000;
      case adu_m: return ASeconds * speed();
      case adu_cm: return ASeconds * speed() * 100;
      case adu_mm: return ASeconds * speed() * 1000;
      case adu_inch: return ASeconds * speed() / CAcousticalDistance_MetresPerInch;
    }
    throw EkyxCaseExpressionNotHandled(this, "Convert", "Invalid \"To\" type", TypeInfo<TAcousticalDistanceUnit>(),
                                       ATo);
  };
  auto fromMetres = [&](double AMetres) -> double {
    switch (ATo) {
      case adu_samples: return std::nearbyint(AMetres / speed() * r);
      case adu_s: return AMetres / speed();
      case adu_ms: return AMetres / speed() * 1000;
      case adu_m: return AMetres;
      case adu_cm: return AMetres * 100;
      case adu_mm: return AMetres * 1000;
      case adu_inch: return AMetres / CAcousticalDistance_MetresPerInch;
    }
    throw EkyxCaseExpressionNotHandled(this, "Convert", "Invalid \"To\" type", TypeInfo<TAcousticalDistanceUnit>(),
                                       ATo);
  };
  switch (AFrom) {
    // The count is made whole before the division, so 2.4 samples count as 2 and give 2 / 48000 s.
    case adu_samples: return fromSeconds(std::nearbyint(AValue) / r);
    case adu_s: return fromSeconds(AValue);
    case adu_ms: return fromSeconds(AValue / 1000);
    case adu_m: return fromMetres(AValue);
    case adu_cm: return fromMetres(AValue / 100);
    case adu_mm: return fromMetres(AValue / 1000);
    case adu_inch: return fromMetres(AValue * CAcousticalDistance_MetresPerInch);
  }
  throw EkyxCaseExpressionNotHandled(this, "Convert", "Invalid \"From\" type", TypeInfo<TAcousticalDistanceUnit>(),
                                     AFrom);
}

double TAcousticalDistance::ValueAsGet(TAcousticalDistanceUnit AUnit) const {
  return Convert(FValue, FValueUnit, AUnit);
}

void TAcousticalDistance::ValueAsSet(TAcousticalDistanceUnit AUnit, double AValue) {
  // The limits are checked in metres; a value within them is converted
  // straight to ValueUnit, so that milliseconds are stored as given.
  double value = Convert(AValue, AUnit, FValueUnit);
  // Under a lock the raw value is kept, even one that is not a number or is out of range, for
  // LoadLimitsApply to settle.
  if (!NotificationsLocked(this)) {
    const double metres = Convert(AValue, AUnit, adu_m);
    // Tested before the range, since comparisons with NaN are false and would let it through.
    if (std::isnan(metres) || std::isnan(value)) return;
    if (metres < 0 || metres > CAcousticalDistanceMax__m)
      value = Convert(std::clamp(metres, 0.0, CAcousticalDistanceMax__m), adu_m, FValueUnit);
  }
  PropertyUpdate("Value", FValue, value);
}

std::string TAcousticalDistance::ValueFormatGet(TAcousticalDistanceUnit AUnit) const {
  int32_t digits = 0;
  switch (AUnit) {
    case adu_samples: digits = 4; break;
    case adu_s: digits = 4; break;
    case adu_ms: digits = 6; break;
    case adu_m: digits = 3; break;
    case adu_mm: return "#0";
    default: KYX_ASSERT(false);
  }
  // The formatter is given the longest distance in the requested unit: at 344 m/s, 180 m is about
  // 0.523 s or 523 ms.
  return ElectronicsDelayNumberFormatGet(Convert(CAcousticalDistanceMax__m, adu_m, AUnit), digits);
}

bool TAcousticalDistance::IsEqualTo(const TAcousticalDistance* ADistance) const {
  // The tolerance is 1 mm turned into milliseconds, about 0.0029 ms at 344 m/s, well under one
  // sample at 48000 Hz (0.0208 ms). Owners that skip the copy for equal distances therefore keep
  // their old value when the difference is this small.
  return ADistance != nullptr && FSampleRate == ADistance->FSampleRate &&
         SpeedOfSound()->IsEqualTo(ADistance->SpeedOfSound()) &&
         std::fabs(ValueAsGet(adu_ms) - ADistance->ValueAsGet(adu_ms)) <= Convert(1, adu_mm, FValueUnit);
}

void TAcousticalDistance::SampleRateChanged(TObject*) {
  if (FSampleRateOld == 0 || FSampleRateOld == FSampleRate || FValue == 0) return;
  // The value is held in milliseconds, which do not depend on the rate: the
  // time stays and only the limits are applied again.
  ValueAsSet(FValueUnit, FValue);
}

// The stored time stays, but lengths move: 2.907 ms is 1 m at 344 m/s and about 0.988 m at 340
// m/s.
void TAcousticalDistance::SpeedOfSoundChanged(TObject*) { PropertyChanged("Value"); }

void TAcousticalDistance::LoadLimitsApply() {
  inherited::LoadLimitsApply();
  if (FSampleRate == 0) FSampleRate = CAcousticalDistanceSampleRateDefault;
  // The loaded rate counts as the one in force, so the next change is compared with it.
  FSampleRateOld = FSampleRate;
  if (std::isnan(FValue)) {
    FValue = 0;
    return;
  }
  // A speed still to be computed is computed here without announcement.
  SpeedOfSoundForce()->Value();
  const double metres = Convert(FValue, FValueUnit, adu_m);
  if (metres < 0 || metres > CAcousticalDistanceMax__m)
    FValue = Convert(std::clamp(metres, 0.0, CAcousticalDistanceMax__m), adu_m, FValueUnit);
}

void AcousticalDistance_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("AcousticalDistance"))
    units->UnitRegister("AcousticalDistance", &AcousticalDistanceInitialize, nullptr, 2, false);
}

}  // namespace kyx
