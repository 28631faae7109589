/*
 * Holds the trigger's settings: a properties object with the common times, the mode and one owned
 * parameters object whose class follows the mode. A mode change passes through DoPropertyChanged,
 * which swaps the parameters object before observers hear of it, and changes inside the parameters
 * are passed on through the properties object. Level and scale factor together give the raw
 * threshold, which has to be worked out again whenever either changes or the parameters are
 * replaced. Copies are made through the setters, so their range checks and order of calls apply,
 * and Match decides whether two sets of settings amount to the same thing. Two storage handlers
 * keep the left-out defaults and the raw threshold right across a load.
 */
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxMediaStreamTriggerMode, "mstmDisabled", "mstmRaise", "mstmFall", "mstmPeriodic")

namespace {

// Doubles of the settings compare within this unless said otherwise.
constexpr double CTrigPropsEpsilon = 1e-12;
// Times that are compared without a sample rate.
constexpr double CTrigPropsMatchTolerance__ms = 1e-6;
// Used for the maximum wait only while no sample rate is known; with a rate, the wait is compared
// in samples like the other times.
constexpr double CTrigPropsMatchWaitTolerance__ms = 2.6041666666666666e-6;
// Applies with and without a sample rate, because the raw threshold is a sample value and not a
// time.
constexpr double CTrigPropsThresholdValueTolerance = 1e-15;
// What the stored tests count as the default.
constexpr double CTrigPropsLevelStoredTolerance = 1e-18;
// A wait closer to zero than this is left out when saving as plain text, and its missing key then
// loads as exactly 0.
constexpr double CTrigPropsWaitTimeStoredTolerance = 1.3020833333333333e-6;

[[noreturn]] void TrigPropsInvalidCast() { throw EInvalidCast("Invalid class typecast"); }

// The class record of parameters class T.
template <class T>
TkyxMediaStreamTriggerModeParametersClass TrigPropsClassRefOf() {
  // One static record exists for each T, so repeated calls answer the same pointer. It holds the
  // address of ModeDefault and does not call it, which is why a record can exist for the base
  // class, whose ModeDefault throws.
  static const TkyxMediaStreamTriggerModeParametersClassRec rec{&T::ModeDefault};
  return &rec;
}

// Casts or raises. A null AObject fails the dynamic_cast as well, so it ends in the same exception
// as an object of another class and callers need no null check on the result.
template <class T>
T* TrigPropsCast(TPersistent* AObject) {
  auto* typed = dynamic_cast<T*>(AObject);
  if (typed == nullptr) TrigPropsInvalidCast();
  return typed;
}

}  // namespace

// --- TkyxMediaStreamTriggerModeParameters -----------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxMediaStreamTriggerModeParameters) {}

// The base class belongs to no mode. A concrete parameters class has to bring its own, because
// ParametersSet switches to that mode when it is given parameters of a class that does not fit the
// current one.
TkyxMediaStreamTriggerMode TkyxMediaStreamTriggerModeParameters::ModeDefault() {
  throw EAbstractError("Abstract Error");
}

TkyxMediaStreamTriggerModeParametersClass TkyxMediaStreamTriggerModeParameters::ClassRef() {
  return TrigPropsClassRefOf<TkyxMediaStreamTriggerModeParameters>();
}

// ClassRef is static and resolved in the class whose body this is, so every subclass repeats this
// function to answer its own record and not that of the base.
TkyxMediaStreamTriggerModeParametersClass TkyxMediaStreamTriggerModeParameters::ClassRefGet() const {
  return ClassRef();
}

// --- TkyxMediaStreamTriggerModeParameters_Disabled --------------------------------------

KYX_IMPLEMENT_CLASS(TkyxMediaStreamTriggerModeParameters_Disabled) {}

TkyxMediaStreamTriggerModeParametersClass TkyxMediaStreamTriggerModeParameters_Disabled::ClassRef() {
  return TrigPropsClassRefOf<TkyxMediaStreamTriggerModeParameters_Disabled>();
}

TkyxMediaStreamTriggerModeParametersClass TkyxMediaStreamTriggerModeParameters_Disabled::ClassRefGet() const {
  return ClassRef();
}

// There are no values to copy. The cast is made for its check alone, so that assigning to
// parameters of another class raises instead of passing silently.
void TkyxMediaStreamTriggerModeParameters_Disabled::AssignTo(TPersistent* ADest) {
  TrigPropsCast<TkyxMediaStreamTriggerModeParameters_Disabled>(ADest);
}

// --- TkyxMediaStreamTriggerModeParameters_Threshold -------------------------------------

KYX_IMPLEMENT_CLASS(TkyxMediaStreamTriggerModeParameters_Threshold) {
  using C = TkyxMediaStreamTriggerModeParameters_Threshold;
  b.Prop("Channel", &C::ChannelGet, &C::ChannelSet).Default(0);
  // The two doubles decide by a tolerance test whether they are stored, where Channel has a fixed
  // default. The plain-text handler below relies on the same two tests.
  b.Prop("Level", &C::LevelGet, &C::LevelSet).Stored(&C::LevelStoredGet);
  b.Prop("WaitTimeMax__ms", &C::WaitTimeMax__msGet, &C::WaitTimeMax__msSet).Stored(&C::WaitTimeMax__msStoredGet);
}

TkyxMediaStreamTriggerModeParametersClass TkyxMediaStreamTriggerModeParameters_Threshold::ClassRef() {
  return TrigPropsClassRefOf<TkyxMediaStreamTriggerModeParameters_Threshold>();
}

TkyxMediaStreamTriggerModeParametersClass TkyxMediaStreamTriggerModeParameters_Threshold::ClassRefGet() const {
  return ClassRef();
}

// Writes the fields directly, so setting the defaults announces no change.
void TkyxMediaStreamTriggerModeParameters_Threshold::DefaultsInit() {
  inherited::DefaultsInit();
  FChannel = 0;
  FLevel = LevelDefault;
  FWaitTimeMax__ms = 0;
}

bool TkyxMediaStreamTriggerModeParameters_Threshold::ChannelSet(int32_t AValue) {
  return PropertyUpdate("Channel", FChannel, AValue);
}

bool TkyxMediaStreamTriggerModeParameters_Threshold::LevelSet(double AValue) {
  return PropertyUpdate("Level", FLevel, AValue);
}

bool TkyxMediaStreamTriggerModeParameters_Threshold::WaitTimeMax__msSet(double AValue) {
  return PropertyUpdate("WaitTimeMax__ms", FWaitTimeMax__ms, AValue, CTrigPropsEpsilon);
}

// A user's level must survive a reload: only the default may be left out,
// and a missing key reads as the default (see the storage handler below).
bool TkyxMediaStreamTriggerModeParameters_Threshold::LevelStoredGet() const {
  // Phrased as a negated less-than so that a level that is not a number also counts as different
  // from the default and is stored. The wait time test below works the same way.
  return !(std::abs(FLevel - LevelDefault) < CTrigPropsLevelStoredTolerance);
}

bool TkyxMediaStreamTriggerModeParameters_Threshold::WaitTimeMax__msStoredGet() const {
  return !(std::abs(FWaitTimeMax__ms) < CTrigPropsWaitTimeStoredTolerance);
}

void TkyxMediaStreamTriggerModeParameters_Threshold::AssignTo(TPersistent* ADest) {
  auto* dest = TrigPropsCast<TkyxMediaStreamTriggerModeParameters_Threshold>(ADest);
  // Going through the setters lets the destination announce what really changes, which is how an
  // owning properties object learns of a new level.
  dest->ChannelSet(FChannel);
  dest->LevelSet(FLevel);
  dest->WaitTimeMax__msSet(FWaitTimeMax__ms);
}

// --- TkyxMediaStreamTriggerModeParameters_Periodic --------------------------------------

KYX_IMPLEMENT_CLASS(TkyxMediaStreamTriggerModeParameters_Periodic) {
  using C = TkyxMediaStreamTriggerModeParameters_Periodic;
  // Channel, level and wait have no place here: these four values describe only the time grid and
  // the history kept for it.
  b.Prop("HeadroomMin__ms", &C::HeadroomMin__msGet, &C::HeadroomMin__msSet).Default(125u);
  b.Prop("InitialDelay__ms", &C::InitialDelay__msGet, &C::InitialDelay__msSet);
  b.Prop("PeriodDuration__ms", &C::PeriodDuration__msGet, &C::PeriodDuration__msSet);
  b.Prop("PeriodCount", &C::PeriodCountGet, &C::PeriodCountSet).Default(0);
}

TkyxMediaStreamTriggerModeParametersClass TkyxMediaStreamTriggerModeParameters_Periodic::ClassRef() {
  return TrigPropsClassRefOf<TkyxMediaStreamTriggerModeParameters_Periodic>();
}

TkyxMediaStreamTriggerModeParametersClass TkyxMediaStreamTriggerModeParameters_Periodic::ClassRefGet() const {
  return ClassRef();
}

void TkyxMediaStreamTriggerModeParameters_Periodic::DefaultsInit() {
  inherited::DefaultsInit();
  FHeadroomMin__ms = 125;
  // Goes through Setup so that the validity flag is set along with the values. The new grid has no
  // initial delay, a 20 ms period and a count of 1.
  Reset(20, 1);
}

// The delay is rounded before it is compared with the marker, so a value that merely rounds to the
// marker counts as no delay too.
bool TkyxMediaStreamTriggerModeParameters_Periodic::InitialDelayValidOf(double AInitialDelay__ms) {
  // A time that is no number (or no finite one) cannot place a grid either.
  return std::isfinite(AInitialDelay__ms) &&
         std::nearbyint(AInitialDelay__ms) != CkyxMediaStreamTrigger_InitialDelayNone;
}

bool TkyxMediaStreamTriggerModeParameters_Periodic::HeadroomMin__msSet(uint32_t AValue) {
  return PropertyUpdate("HeadroomMin__ms", FHeadroomMin__ms, AValue);
}

// Keeps FInitialDelayValid in step with FInitialDelay__ms. The flag is written first for the new
// value, because PropertyUpdate calls observers before it returns, and is then derived again from
// whatever the field holds.
bool TkyxMediaStreamTriggerModeParameters_Periodic::InitialDelay__msSet(double AValue) {
  // Observers of the change already read the validity of the new delay.
  FInitialDelayValid = InitialDelayValidOf(AValue);
  bool changed;
  try {
    changed = PropertyUpdate("InitialDelay__ms", FInitialDelay__ms, AValue, CTrigPropsEpsilon);
  } catch (...) {
    // After a failure the field may hold the old or the new delay, so the flag is taken from the
    // field and not from AValue.
    FInitialDelayValid = InitialDelayValidOf(FInitialDelay__ms);
    throw;
  }
  // The field can differ from AValue here: a change within the tolerance is not written, and an
  // observer may have set another delay meanwhile.
  FInitialDelayValid = InitialDelayValidOf(FInitialDelay__ms);
  return changed;
}

bool TkyxMediaStreamTriggerModeParameters_Periodic::PeriodCountSet(int32_t AValue) {
  return PropertyUpdate("PeriodCount", FPeriodCount, AValue);
}

bool TkyxMediaStreamTriggerModeParameters_Periodic::PeriodDuration__msSet(double AValue) {
  // The negated comparison refuses zero, negative values and a value that is not a number in one
  // test.
  if (!(AValue > 0)) throw ERangeError("\"Period Duration, ms\" should be greater than 0");
  return PropertyUpdate("PeriodDuration__ms", FPeriodDuration__ms, AValue, CTrigPropsEpsilon);
}

// The minimum headroom plus the part of a period the acquisition leaves uncovered. With a minimum
// of 125, a period of 20 and an acquisition of 5 this gives 125 + 15 = 140 ms; with an acquisition
// of 30 the difference is negative and the result stays at 125 ms.
double TkyxMediaStreamTriggerModeParameters_Periodic::HeadroomCalculate__ms(double AAcquision__ms) const {
  return FHeadroomMin__ms + std::max(0.0, FPeriodDuration__ms - AAcquision__ms);
}

void TkyxMediaStreamTriggerModeParameters_Periodic::Setup(double AInitialDelay__ms, double APeriodDuration__ms,
                                                          int32_t APeriodCount) {
  // A grid without a positive period cannot be scheduled: written, it would
  // make every later copy of the settings fail half-way on its way to the
  // media-server thread. Refused before anything is written.
  if (!(APeriodDuration__ms > 0)) throw ERangeError("\"Period Duration, ms\" should be greater than 0");
  // This tolerance is wider than the one in the single setters: a delay moved by 1e-7 ms is
  // ignored here but accepted by InitialDelay__msSet. All three values must match to return early,
  // so one real change rewrites the whole grid.
  if (std::abs(FInitialDelay__ms - AInitialDelay__ms) < CTrigPropsMatchTolerance__ms &&
      std::abs(FPeriodDuration__ms - APeriodDuration__ms) < CTrigPropsMatchTolerance__ms &&
      FPeriodCount == APeriodCount)
    return;
  // All fields and the validity flag are written before the single announcement, so an observer
  // does not meet a new delay beside an old period.
  FInitialDelay__ms = AInitialDelay__ms;
  FPeriodDuration__ms = APeriodDuration__ms;
  FPeriodCount = APeriodCount;
  FInitialDelayValid = InitialDelayValidOf(AInitialDelay__ms);
  PropertyChanged("*");
}

// Drops the initial delay and sets period and count; the headroom minimum is left as it is.
void TkyxMediaStreamTriggerModeParameters_Periodic::Reset(double APeriodDuration__ms, int32_t APeriodCount) {
  Setup(CkyxMediaStreamTrigger_InitialDelayNone, APeriodDuration__ms, APeriodCount);
}

void TkyxMediaStreamTriggerModeParameters_Periodic::AssignTo(TPersistent* ADest) {
  auto* dest = TrigPropsCast<TkyxMediaStreamTriggerModeParameters_Periodic>(ADest);
  dest->HeadroomMin__msSet(FHeadroomMin__ms);
  // The setter also brings the destination's validity flag up to date, which a plain field copy
  // would miss. Unlike Setup, this announces value by value.
  dest->InitialDelay__msSet(FInitialDelay__ms);
  dest->PeriodDuration__msSet(FPeriodDuration__ms);
  dest->PeriodCountSet(FPeriodCount);
}

// --- TkyxMediaStreamTriggerProperties ----------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxMediaStreamTriggerProperties) {
  using C = TkyxMediaStreamTriggerProperties;
  // Pretriggering__ms is checked against the acquisition, and Parameters against the mode, so each
  // is declared after the one it depends on. The scale factor and the raw threshold are not
  // published here.
  b.Prop("Acquision__ms", &C::Acquision__msGet, &C::Acquision__msSet);
  b.Prop("Holdoff__ms", &C::Holdoff__msGet, &C::Holdoff__msSet);
  b.Prop("Pretriggering__ms", &C::Pretriggering__msGet, &C::Pretriggering__msSet);
  b.Prop("Mode", &C::ModeGet, &C::ModeSet).Default(mstmRaise);
  b.Prop("Parameters", &C::ParametersGet, &C::ParametersSet);
}

TkyxMediaStreamTriggerProperties::TkyxMediaStreamTriggerProperties() = default;

TkyxMediaStreamTriggerProperties::~TkyxMediaStreamTriggerProperties() {
  // The field is cleared before the object goes, so code reached during the teardown finds no
  // parameters instead of a dying object.
  TkyxMediaStreamTriggerModeParameters* parameters = FParameters;
  FParameters = nullptr;
  if (parameters != nullptr) {
    // Whatever the parameters still announce must not reach this object.
    parameters->PropertyChangeNotificationRemove(this);
    parameters->FreeSafe();
  }
}

void TkyxMediaStreamTriggerProperties::DefaultsInit() {
  inherited::DefaultsInit();
  Acquision__msSet(20);
  Pretriggering__msSet(0);
  Holdoff__msSet(0);
  // The mode has to be set through its setter: the parameters object is created by the
  // announcement, and writing FMode alone would leave none that fits.
  ModeSet(mstmRaise);
  ScaleFactorSet(TkyxScaleFactor::Identity());
  // The field starts as the identity already, so the setter above does not
  // reach the update.
  ThresholdValueUpdate();
}

bool TkyxMediaStreamTriggerProperties::Acquision__msSet(double AValue) {
  if (!(AValue > 0)) throw ERangeError("\"Acquision, ms\" should be greater than 0");
  const bool changed = PropertyUpdate("Acquision__ms", FAcquision__ms, AValue, CTrigPropsEpsilon);
  // The getter limits pretriggering to the acquisition. With 15 stored, lowering the acquisition
  // from 20 to 10 turns the visible pretriggering into 10 although its field is not written, so
  // that change is announced separately.
  if (changed && FPretriggering__ms > AValue) PropertyChanged("Pretriggering__ms");
  return changed;
}

bool TkyxMediaStreamTriggerProperties::Holdoff__msSet(double AValue) {
  if (!(AValue >= 0)) throw ERangeError("\"Holdoff, ms\" should not be negative");
  return PropertyUpdate("Holdoff__ms", FHoldoff__ms, AValue, CTrigPropsEpsilon);
}

// The stored value is kept when the acquisition shrinks below it and only the answer is limited:
// 15 stored reads as 10 under an acquisition of 10, and as 15 again once the acquisition is back
// at 20.
double TkyxMediaStreamTriggerProperties::Pretriggering__msGet() const {
  return std::min(FAcquision__ms, FPretriggering__ms);
}

bool TkyxMediaStreamTriggerProperties::Pretriggering__msSet(double AValue) {
  // Both ends are allowed, and a value that is not a number is refused. The limit is the
  // acquisition in force now, so to raise both values the acquisition must be set first.
  if (!(AValue >= 0 && AValue <= FAcquision__ms))
    throw ERangeError("\"Pretriggering, ms\" should be between 0 and \"Acquision, ms\"");
  return PropertyUpdate("Pretriggering__ms", FPretriggering__ms, AValue, CTrigPropsEpsilon);
}

// Changes only the mode itself. The matching parameters object is put in place by
// DoPropertyChanged while the change is being announced.
bool TkyxMediaStreamTriggerProperties::ModeSet(TkyxMediaStreamTriggerMode AValue) {
  return PropertyUpdate("Mode", FMode, AValue);
}

bool TkyxMediaStreamTriggerProperties::ScaleFactorSet(const TkyxScaleFactor& AValue) {
  const bool changed = PropertyUpdate_t("ScaleFactor", FScaleFactor, AValue);
  // The raw threshold is derived from this factor and would otherwise still belong to the old
  // scaling.
  if (changed) ThresholdValueUpdate();
  return changed;
}

// Teaches the property update to handle a scale factor, which is a structure and not a simple
// value. Factors equal within the tolerance answer false and nothing is written; a different one
// goes to the update routine for AAction as a block of sizeof(TkyxScaleFactor) bytes. Other types
// are left to the base class.
bool TkyxMediaStreamTriggerProperties::PropertyUpdateCustom(const TTypeInfo* ATypeInfo,
                                                            const std::string& APropertyName, void* AField,
                                                            const void* ANewValue,
                                                            TkyxPropertyUpdateNotificationFailedAction AAction) {
  if (ATypeInfo == detail::PropertyUpdateTypeInfo<TkyxScaleFactor>()) {
    const auto& oldValue = *static_cast<const TkyxScaleFactor*>(AField);
    const auto& newValue = *static_cast<const TkyxScaleFactor*>(ANewValue);
    if (TkyxScaleFactor::Compare({oldValue}, {newValue}, CTrigPropsEpsilon) == crEqual) return false;
    return FDoPropertyUpdateOrd[AAction](APropertyName, AField, ANewValue,
                                         static_cast<int32_t>(sizeof(TkyxScaleFactor)));
  }
  return inherited::PropertyUpdateCustom(ATypeInfo, APropertyName, AField, ANewValue, AAction);
}

TClass TkyxMediaStreamTriggerProperties::ParametersClassGet(TkyxMediaStreamTriggerMode AMode) {
  switch (AMode) {
    case mstmDisabled: return TkyxMediaStreamTriggerModeParameters_Disabled::StaticClass();
    // Raise and fall share one class, so switching between them keeps the same parameters object
    // with its channel, level and wait.
    case mstmRaise:
    case mstmFall: return TkyxMediaStreamTriggerModeParameters_Threshold::StaticClass();
    case mstmPeriodic: return TkyxMediaStreamTriggerModeParameters_Periodic::StaticClass();
  }
  // Reached only for a value outside the enumeration. ParametersForce takes the null class as an
  // order to remove the parameters.
  return nullptr;
}

void TkyxMediaStreamTriggerProperties::ParametersFree() {
  if (FParameters == nullptr) return;
  TkyxMediaStreamTriggerModeParameters* old = FParameters;
  FParameters = nullptr;
  // Counts every removal and every creation, so replacing an object adds 2. Callers compare this
  // count and not the pointer, because a new object may get the address of the one just freed.
  ++FParametersGeneration;
  // An observer may switch the mode while the parameters themselves are
  // announcing a change: they go once that announcement is over.
  old->FreeSafe();
  // The level in force follows the parameters: without threshold parameters
  // it is the default again.
  ThresholdValueUpdate();
}

// Makes FParameters an object of exactly AClass: one that already fits is kept with its values,
// another is removed first, and a null AClass leaves none. It announces nothing itself; callers
// compare the generation count before and after.
TkyxMediaStreamTriggerModeParameters* TkyxMediaStreamTriggerProperties::ParametersForce(TClass AClass) {
  if (FParameters != nullptr && FParameters->ClassType() != AClass) ParametersFree();
  if (FParameters == nullptr && AClass != nullptr) {
    TObject* created = AClass->Create(nullptr);
    auto* parameters = dynamic_cast<TkyxMediaStreamTriggerModeParameters*>(created);
    // The created object is deleted before the assertion, since nothing else owns it yet.
    if (parameters == nullptr) {
      delete created;
      KYX_ASSERT_MSG(false, "Trigger mode parameters class cannot be created");
    }
    FParameters = parameters;
    ++FParametersGeneration;
    parameters->PropertyChangeNotificationAdd(
        TkyxPropertyChangeNotifyEvent::Of(this, &TkyxMediaStreamTriggerProperties::ParametersPropertyChanged));
    // A new object brings its own level, so the raw threshold must be derived again.
    ThresholdValueUpdate();
  }
  return FParameters;
}

// Copies the values of AValue and does not take the object over. Null removes the current
// parameters.
void TkyxMediaStreamTriggerProperties::ParametersSet(TkyxMediaStreamTriggerModeParameters* AValue) {
  if (AValue == nullptr) {
    const uint64_t generation = FParametersGeneration;
    ParametersFree();
    if (generation != FParametersGeneration) PropertyChanged("Parameters");
    return;
  }
  const TClass valueClass = AValue->ClassType();
  // The mode follows the parameters only when their class does not fit. Threshold parameters given
  // in fall mode leave it at fall, while periodic parameters given there switch to the default
  // mode of their class.
  if (valueClass != ParametersClassGet(FMode)) ModeSet(AValue->ModeDefaultGet());
  // The mode switch calls observers, and one of them could have changed the mode again. The copy
  // below needs the classes to agree.
  KYX_ASSERT(valueClass == ParametersClassGet(FMode));
  // A replacement made by the mode switch was announced by it.
  const uint64_t generation = FParametersGeneration;
  TkyxMediaStreamTriggerModeParameters* parameters = ParametersForce(valueClass);
  // Being handed the object already in use is allowed and needs no copy.
  if (parameters != AValue) parameters->Assign(AValue);
  if (generation != FParametersGeneration) PropertyChanged("Parameters");
}

void TkyxMediaStreamTriggerProperties::DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) {
  const uint64_t generation = FParametersGeneration;
  // The parameters are exchanged before the inherited call tells observers, so whoever reacts to
  // the new mode already finds parameters of the right class. The exchange is announced as a
  // change of its own afterwards.
  if (PropertyChangeNameCheck(std::string("Mode"), APropertyName)) ParametersForce(ParametersClassGet(FMode));
  inherited::DoPropertyChanged(AInitiator, APropertyName);
  if (generation != FParametersGeneration) PropertyChanged("Parameters");
}

void TkyxMediaStreamTriggerProperties::ParametersPropertyChanged(TObject* /*ASender*/, TObject* /*AReceiver*/,
                                                                 TObject* AInitiator,
                                                                 const std::string& APropertyName) {
  // The raw threshold is renewed before the change is passed on, so observers of the properties
  // read a value that fits the new level. The original initiator is passed along so they can tell
  // where the change came from.
  if (PropertyChangeNameCheck(TkyxMediaStreamTriggerModeParameters_Threshold::StaticClass(), AInitiator, "Level",
                              APropertyName))
    ThresholdValueUpdate();
  PropertyChanged(AInitiator, APropertyName);
}

int32_t TkyxMediaStreamTriggerProperties::ChannelGet() const {
  // Modes without a watched channel answer 0, as does a missing parameters object. The test also
  // keeps Param_ThresholdGet from being called on parameters of another class.
  if (FParameters == nullptr || (FMode != mstmRaise && FMode != mstmFall)) return 0;
  return Param_ThresholdGet()->ChannelGet();
}

// To be called only in periodic mode: missing parameters fail the assertion, and parameters of
// another class raise the cast error. Param_ThresholdGet asks the same for raise and fall.
TkyxMediaStreamTriggerModeParameters_Periodic* TkyxMediaStreamTriggerProperties::Param_PeriodicGet() const {
  KYX_ASSERT(FParameters != nullptr);
  return TrigPropsCast<TkyxMediaStreamTriggerModeParameters_Periodic>(FParameters);
}

TkyxMediaStreamTriggerModeParameters_Threshold* TkyxMediaStreamTriggerProperties::Param_ThresholdGet() const {
  KYX_ASSERT(FParameters != nullptr);
  return TrigPropsCast<TkyxMediaStreamTriggerModeParameters_Threshold>(FParameters);
}

// Answers in every mode, falling back to the default level, so the raw threshold can be derived at
// any time, even while the parameters are being replaced.
double TkyxMediaStreamTriggerProperties::ThresholdLevelGet() const {
  if (auto* threshold = dynamic_cast<const TkyxMediaStreamTriggerModeParameters_Threshold*>(FParameters))
    return threshold->LevelGet();
  return TkyxMediaStreamTriggerModeParameters_Threshold::LevelDefault;
}

// Turns the scaled level into the raw value samples are compared with. With Multiplier 2, Addendum
// 1 and level 10 the result is 10 / 2 - 1 = 4, and scaling 4 gives (4 + 1) × 2 = 10 again. A
// multiplier of practically zero cannot be divided by, so the level is then used unscaled.
void TkyxMediaStreamTriggerProperties::ThresholdValueUpdate() {
  const double level = ThresholdLevelGet();
  // The scale factor maps a raw sample x to (x + Addendum) × Multiplier, so
  // the raw level is its full inverse; calibration does set an Addendum.
  if (std::abs(FScaleFactor.Multiplier) < CTrigPropsEpsilon)
    FThresholdValue = level;
  else
    FThresholdValue = level / FScaleFactor.Multiplier - FScaleFactor.Addendum;
}

bool TkyxMediaStreamTriggerProperties::Match(const TkyxMediaStreamTriggerProperties* ASelf,
                                             const TkyxMediaStreamTriggerProperties* AProperties,
                                             const TkyxSampleRate* ASampleRate) {
  // Two null settings match. A null AProperties beside an existing ASelf is a caller's error and
  // fails the assertion instead of answering false.
  if (ASelf == nullptr) return AProperties == nullptr;
  KYX_ASSERT(AProperties != nullptr);
  const bool rateKnown = ASampleRate != nullptr && ASampleRate->Value__Hz() > 0;
  auto equal = [&](double A, double B, double ATolerance) {
    // The difference is converted, not each time by itself, so two close values on either side of
    // a rounding limit do not count as different. At 48000 Hz a difference of 0.001 ms is about
    // 0.05 of a sample.
    if (rateKnown) return ASampleRate->SampleCountOf__ms(A - B) == 0;
    return std::abs(A - B) < ATolerance;
  };
  if (ASelf->FMode != AProperties->FMode) return false;
  if (!equal(ASelf->FAcquision__ms, AProperties->FAcquision__ms, CTrigPropsMatchTolerance__ms) ||
      !equal(ASelf->FHoldoff__ms, AProperties->FHoldoff__ms, CTrigPropsMatchTolerance__ms) ||
      !equal(ASelf->Pretriggering__msGet(), AProperties->Pretriggering__msGet(), CTrigPropsMatchTolerance__ms))
    return false;
  // The modes are equal from here on, so both sides hold parameters of the same kind and the casts
  // below fit.
  switch (ASelf->FMode) {
    case mstmDisabled:
      return true;
    case mstmRaise:
    case mstmFall: {
      if (ASelf->ChannelGet() != AProperties->ChannelGet()) return false;
      // Comparing the raw threshold covers the level and the scale factor at once: settings whose
      // different levels and factors lead to the same raw value match.
      if (!(std::abs(ASelf->FThresholdValue - AProperties->FThresholdValue) < CTrigPropsThresholdValueTolerance))
        return false;
      return equal(ASelf->Param_ThresholdGet()->WaitTimeMax__msGet(),
                   AProperties->Param_ThresholdGet()->WaitTimeMax__msGet(), CTrigPropsMatchWaitTolerance__ms);
    }
    case mstmPeriodic: {
      const auto* mine = ASelf->Param_PeriodicGet();
      const auto* theirs = AProperties->Param_PeriodicGet();
      // HeadroomMin__ms takes no part, so settings that differ only in it match.
      return mine->PeriodCountGet() == theirs->PeriodCountGet() &&
             equal(mine->InitialDelay__msGet(), theirs->InitialDelay__msGet(), CTrigPropsMatchTolerance__ms) &&
             equal(mine->PeriodDuration__msGet(), theirs->PeriodDuration__msGet(), CTrigPropsMatchTolerance__ms);
    }
  }
  throw EkyxCaseExpressionNotHandled(TkyxMediaStreamTriggerProperties::StaticClass(), "Match", "Invalid Trigger Mode",
                                     TypeInfo<TkyxMediaStreamTriggerMode>(), ASelf->FMode);
}

void TkyxMediaStreamTriggerProperties::AssignTo(TPersistent* ADest) {
  auto* dest = TrigPropsCast<TkyxMediaStreamTriggerProperties>(ADest);
  // Acquisition first: the destination checks pretriggering against it.
  dest->Acquision__msSet(FAcquision__ms);
  dest->Holdoff__msSet(FHoldoff__ms);
  // Hands over the limited value. A stored 15 under an acquisition of 10 would be refused by the
  // destination's range check.
  dest->Pretriggering__msSet(Pretriggering__msGet());
  // The mode goes before the parameters. ParametersSet alone would know only the default mode of
  // their class, and could not tell raise from fall.
  dest->ModeSet(FMode);
  dest->ParametersSet(FParameters);
  dest->ScaleFactorSet(FScaleFactor);
  // ScaleFactorSet skips its own update when the factor is unchanged, so the raw threshold is
  // derived once more from the final level and factor.
  dest->ThresholdValueUpdate();
}

// --- Storage --------------------------------------------------------------------------------

// The plain-text storage reads a missing key as 0 for a float, which would
// turn the left-out default level into a level of 0. This handler takes the
// two defaulted values out of the walk: they are written only when their
// stored test asks for it, and a key that is missing loads the default.
class TkyxMediaStreamTriggerThresholdPlainTextHandler : public TkyxRTTI_ObjectStorage_ClassHandler {
  KYX_DECLARE_CLASS(TkyxMediaStreamTriggerThresholdPlainTextHandler, TkyxRTTI_ObjectStorage_ClassHandler)
public:
  void ObjectStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                   const std::string& AObjectName) override;
  // These names must equal the published ones. The ignore action below takes them out of the
  // general walk, which leaves ObjectStore as the only place that saves and loads them.
  std::vector<std::string> ObjectProperties() override { return {"Level", "WaitTimeMax__ms"}; }
  TkyxRTTI_ObjectPropertiesAction ObjectPropertiesAction() override { return kyxopaIgnore; }
};

KYX_IMPLEMENT_CLASS(TkyxMediaStreamTriggerThresholdPlainTextHandler) {}

void TkyxMediaStreamTriggerThresholdPlainTextHandler::ObjectStore(TkyxRTTI_ObjectStorage* AStorage,
                                                                  TkyxRTTI_ObjectStoreDirection ADirection,
                                                                  TObject* AObject, const std::string& AObjectName) {
  auto* storage = dynamic_cast<TkyxRTTI_ObjectStorage_PlainText*>(AStorage);
  auto* parameters = dynamic_cast<TkyxMediaStreamTriggerModeParameters_Threshold*>(AObject);
  KYX_ASSERT(storage != nullptr && storage->PlainText() != nullptr && parameters != nullptr);
  struct TValue {
    const char* Name;
    bool Stored;
    double Default;
    bool (TkyxMediaStreamTriggerModeParameters_Threshold::*Set)(double);
  };
  // The stored tests are read from the object as it is now and matter only when saving; loading
  // uses the name, the default and the setter.
  const TValue values[] = {
      {"Level", parameters->LevelStoredGet(), TkyxMediaStreamTriggerModeParameters_Threshold::LevelDefault,
       &TkyxMediaStreamTriggerModeParameters_Threshold::LevelSet},
      {"WaitTimeMax__ms", parameters->WaitTimeMax__msStoredGet(), 0.0,
       &TkyxMediaStreamTriggerModeParameters_Threshold::WaitTimeMax__msSet},
  };
  for (const TValue& value : values) {
    if (ADirection == kyxosdSave) {
      if (value.Stored) storage->PropertyStore(AObject, AObjectName, value.Name, TypeInfo<double>());
      continue;
    }
    int32_t index;
    // Only the presence of the key counts and the index found is not used. A missing key sets the
    // default explicitly, so a level the object held before the load does not linger.
    if (storage->PlainText()->LineFind(TPlainText::NameEncode(AObjectName, value.Name), index))
      storage->PropertyLoad(AObject, AObjectName, value.Name, TypeInfo<double>());
    else
      (parameters->*value.Set)(value.Default);
  }
}

// Every storage announces nothing while it loads an object, so the
// properties do not hear a loaded level: the raw level is worked out again
// once the load is over (also after a failed one, whose old state the
// storage puts back).
class TkyxMediaStreamTriggerPropertiesStorageHandler : public TkyxRTTI_ObjectStorage_ClassHandler {
  KYX_DECLARE_CLASS(TkyxMediaStreamTriggerPropertiesStorageHandler, TkyxRTTI_ObjectStorage_ClassHandler)
public:
  // The published properties say everything.
  void ObjectStore(TkyxRTTI_ObjectStorage*, TkyxRTTI_ObjectStoreDirection, TObject*, const std::string&) override {}
  void ObjectStoreEnd(TkyxRTTI_ObjectStorage* /*AStorage*/, TkyxRTTI_ObjectStoreDirection ADirection,
                      TObject* AObject) override {
    // Saving changes no value, so there is nothing to derive again.
    if (ADirection != kyxosdLoad) return;
    if (auto* properties = dynamic_cast<TkyxMediaStreamTriggerProperties*>(AObject)) properties->ThresholdValueUpdate();
  }
};

KYX_IMPLEMENT_CLASS(TkyxMediaStreamTriggerPropertiesStorageHandler) {}

namespace {

// Registers AHandlerClass for (AStorageClass, AObjectClass) unless that very
// pair has a handler already.
void TrigPropsHandlerRegister(TkyxRTTI_ObjectStorage_ClassHandlers* ARegistry, TClass AStorageClass,
                              TClass AObjectClass, TClass AHandlerClass) {
  int32_t index = -1;
  bool inherited = true;
  // A handler found only through an ancestor class does not stop the registration; only one for
  // this exact pair does. This makes repeated calls harmless.
  if (ARegistry->IsClassRegistered(AStorageClass, AObjectClass, index, inherited) && !inherited) return;
  ARegistry->ClassRegister(AStorageClass, AObjectClass, AHandlerClass);
}

void TrigPropsStorageRegistrations() {
  TkyxRTTI_ObjectStorage_ClassHandlers* registry = TkyxRTTI_ObjectStorage_ClassHandlers::Instance();
  // Registered for the storage base class, since the raw threshold needs renewing after a load
  // from any storage. The threshold handler below is tied to the plain-text storage, whose reading
  // of missing keys it makes up for.
  TrigPropsHandlerRegister(registry, TkyxRTTI_ObjectStorage::StaticClass(),
                           TkyxMediaStreamTriggerProperties::StaticClass(),
                           TkyxMediaStreamTriggerPropertiesStorageHandler::StaticClass());
  TrigPropsHandlerRegister(registry, TkyxRTTI_ObjectStorage_PlainText::StaticClass(),
                           TkyxMediaStreamTriggerModeParameters_Threshold::StaticClass(),
                           TkyxMediaStreamTriggerThresholdPlainTextHandler::StaticClass());
}

}  // namespace

void kyxMediaStreamTrigger_Properties_Register() {
  for (TClass c : {TkyxMediaStreamTriggerModeParameters::StaticClass(),
                   TkyxMediaStreamTriggerModeParameters_Disabled::StaticClass(),
                   TkyxMediaStreamTriggerModeParameters_Threshold::StaticClass(),
                   TkyxMediaStreamTriggerModeParameters_Periodic::StaticClass(),
                   TkyxMediaStreamTriggerProperties::StaticClass()})
    if (GetClass(c->Name()) != c) RegisterClass(c);
  kyxRTTI_ObjectStorage_RegistrationAdd(&TrigPropsStorageRegistrations);
}

}  // namespace kyx
