/*
 * Holds the channel choices and levels that measuring tools publish as properties. Setters pass
 * new values to PropertyUpdate under the property's name, while the LoadLimitsApply overrides
 * repair loaded state by working on the fields and the list directly. A level is kept in volts;
 * the unit-aware accessors convert on the way in and out and share the limits of ValueSet. Leveled
 * channels build their level object on the first request, and the input list can add an entry on
 * demand. The list depends on one entry per channel index: Add asserts it and LoadLimitsApply
 * restores it after loading.
 */
#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/ToolMeasurementChannels.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/rtl/Assert.h"

namespace kyx {

// --- Channels -----------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TToolMeasurement_Channel) {
  b.Prop("ChannelIndex", &TToolMeasurement_Channel::ChannelIndex, &TToolMeasurement_Channel::ChannelIndexSet)
      .Default(0);
}

TToolMeasurement_Channel::TToolMeasurement_Channel(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {}

void TToolMeasurement_Channel::ChannelIndexSet(int32_t AValue) { PropertyUpdate("ChannelIndex", FChannelIndex, AValue); }

KYX_IMPLEMENT_CLASS(TToolMeasurement_Input_Channel) {}

// The output variant declares ChannelIndex again for its default of -1.
KYX_IMPLEMENT_CLASS(TToolMeasurement_Output_Channel) {
  b.Prop("ChannelIndex", &TToolMeasurement_Output_Channel::ChannelIndex,
         &TToolMeasurement_Output_Channel::ChannelIndexSet)
      .Default(-1);
}

TToolMeasurement_Output_Channel::TToolMeasurement_Output_Channel(TkyxPersistent* AOwner)
    : TToolMeasurement_Channel(AOwner) {
  // Written straight to the field, after the base class has put 0 there, so that a new object
  // matches the published default of -1 without going through PropertyUpdate.
  FChannelIndex = -1;
}

KYX_IMPLEMENT_CLASS(TToolMeasurement_OutputMuteable_Channel) {
  b.Prop("Active", &TToolMeasurement_OutputMuteable_Channel::Active, &TToolMeasurement_OutputMuteable_Channel::ActiveSet)
      .Default(true);
}

void TToolMeasurement_OutputMuteable_Channel::ActiveSet(bool AValue) { PropertyUpdate("Active", FActive, AValue); }

// --- Levels -------------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TToolMeasurement_ChannelLevel) {
  b.Prop("Value", &TToolMeasurement_ChannelLevel::Value, &TToolMeasurement_ChannelLevel::ValueSet);
}

double TToolMeasurement_ChannelLevel::Convert(double AValue, TSoundcardDeviceLevelUnit AFrom,
                                              TSoundcardDeviceLevelUnit ATo) {
  return TSoundcardDeviceLevelController::Convert(AValue, AFrom, ATo);
}

void TToolMeasurement_ChannelLevel::ValueSet(double AValue) {
  // A value that is no number would pass every comparison below unchanged
  // and reach the measurement as a level.
  if (std::isnan(AValue)) return;
  // Compares the argument before it is limited. With 400 V stored, a request for 500 V passes this
  // test, is limited to 400 V and reaches PropertyUpdate as an equal value.
  if (std::fabs(AValue - FValue) <= CToolMeasurement_ChannelLevelTolerance__V) return;
  PropertyUpdate("Value", FValue,
                 std::clamp(AValue, CToolMeasurement_ChannelLevelMin__V, CToolMeasurement_ChannelLevelMax__V));
}

double TToolMeasurement_ChannelLevel::ValueAsGet(TSoundcardDeviceLevelUnit AUnit) const {
  // Conversion to dBV asserts a value above 0. The lower limit of 1e-6 V ensures that for a level
  // that went through ValueSet or LoadLimitsApply.
  return Convert(FValue, sdlu_V, AUnit);
}

void TToolMeasurement_ChannelLevel::ValueAsSet(TSoundcardDeviceLevelUnit AUnit, double AValue) {
  // The limits apply after conversion, in volts: 60 dBV becomes 1000 V and is stored as 400 V, and
  // minus infinity becomes 0 V and is stored as 1e-6 V.
  ValueSet(Convert(AValue, AUnit, sdlu_V));
}

void TToolMeasurement_ChannelLevel::LoadLimitsApply() {
  inherited::LoadLimitsApply();
  // std::clamp hands back a value that is not a number, since both of its comparisons are false,
  // so that case is taken first. A class that defines no default falls back to the lowest level.
  if (std::isnan(FValue))
    FValue = HasDefault("Value") ? DefaultGet("Value").AsDouble() : CToolMeasurement_ChannelLevelMin__V;
  else
    FValue = std::clamp(FValue, CToolMeasurement_ChannelLevelMin__V, CToolMeasurement_ChannelLevelMax__V);
}

KYX_IMPLEMENT_CLASS(TToolMeasurement_Input_ChannelLevel) {}

void TToolMeasurement_Input_ChannelLevel::DefaultsDefine() {
  inherited::DefaultsDefine();
  // Value is published once, in the shared level class and without a default, so each direction
  // supplies its own here. LoadLimitsApply reads it back through DefaultGet.
  DefaultSet("Value", 2.0);
}

KYX_IMPLEMENT_CLASS(TToolMeasurement_Output_ChannelLevel) {}

void TToolMeasurement_Output_ChannelLevel::DefaultsDefine() {
  inherited::DefaultsDefine();
  DefaultSet("Value", 0.5);
}

// --- Leveled channels -----------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TToolMeasurement_InputLeveled_Channel) {
  b.Prop("Level", &TToolMeasurement_InputLeveled_Channel::LevelGet);
}

TToolMeasurement_InputLeveled_Channel::~TToolMeasurement_InputLeveled_Channel() {
  // FLevel is still null when the level was never requested; deleting null does nothing.
  delete FLevel;
  FLevel = nullptr;
}

// Reading the published property is enough to create the level. The method is const, so FLevel is
// mutable and the cast gives the new level a non-const owner. There is no lock around the check
// and the store, so two threads must not call this at once.
TToolMeasurement_Input_ChannelLevel* TToolMeasurement_InputLeveled_Channel::LevelGet() const {
  if (FLevel == nullptr)
    FLevel = Create<TToolMeasurement_Input_ChannelLevel>(const_cast<TToolMeasurement_InputLeveled_Channel*>(this));
  return FLevel;
}

KYX_IMPLEMENT_CLASS(TToolMeasurement_OutputLeveled_Channel) {
  b.Prop("Level", &TToolMeasurement_OutputLeveled_Channel::LevelGet);
}

TToolMeasurement_OutputLeveled_Channel::~TToolMeasurement_OutputLeveled_Channel() {
  delete FLevel;
  FLevel = nullptr;
}

TToolMeasurement_Output_ChannelLevel* TToolMeasurement_OutputLeveled_Channel::LevelGet() const {
  if (FLevel == nullptr)
    FLevel = Create<TToolMeasurement_Output_ChannelLevel>(const_cast<TToolMeasurement_OutputLeveled_Channel*>(this));
  return FLevel;
}

// --- Leveled input list ---------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TToolMeasurement_InputLeveled_Channels) {
  using T = TToolMeasurement_InputLeveled_Channels;
  // This default and the initial value of FActive in the class both name spFL alone. Change them
  // together, or a new object no longer matches its published default.
  b.Prop("Active", &T::Active, &T::ActiveSet).Default(TSpeakerPositions{spFL});
  b.Prop("Channels", &T::Channels);
}

TToolMeasurement_InputLeveled_Channels::TToolMeasurement_InputLeveled_Channels(TkyxPersistent* AOwner)
    : TkyxRTTI_Object_Default(AOwner) {
  // ItemCreate makes the entries that the list asks for, of the same type as those from Add. The
  // static casts on ItemTGet in this class rely on that type.
  FItems = Create<TkyxRTTI_PersistentObjectList>(
      this, TkyxRTTI_PersistentObjectList_NewItemCreate::Of(this, &TToolMeasurement_InputLeveled_Channels::ItemCreate));
}

TToolMeasurement_InputLeveled_Channels::~TToolMeasurement_InputLeveled_Channels() {
  delete FItems;
  FItems = nullptr;
}

TkyxRTTI_Object_Default* TToolMeasurement_InputLeveled_Channels::ItemCreate(TkyxPersistent* AOwner,
                                                                            int32_t /*AIndex*/) {
  return Create<TToolMeasurement_InputLeveled_Channel>(AOwner);
}

TToolMeasurement_InputLeveled_Channel* TToolMeasurement_InputLeveled_Channels::Add(int32_t AChannelIndex) {
  // A second entry under the same index would be out of reach for Find, because IndexOf stops at
  // the first match.
  KYX_ASSERT(IndexOf(AChannelIndex) < 0);
  auto* item = Create<TToolMeasurement_InputLeveled_Channel>(this);
  detail::ToolListItemAppend(FItems, item, [&] { item->ChannelIndexSet(AChannelIndex); });
  return item;
}

void TToolMeasurement_InputLeveled_Channels::Clear() { FItems->Clear(); }

int32_t TToolMeasurement_InputLeveled_Channels::CountGet() const { return FItems->CountGet(); }

int32_t TToolMeasurement_InputLeveled_Channels::IndexOf(int32_t AChannelIndex) const {
  for (int32_t i = 0; i < FItems->CountGet(); ++i)
    if (static_cast<TToolMeasurement_InputLeveled_Channel*>(FItems->ItemTGet(i))->ChannelIndex() == AChannelIndex)
      return i;
  return -1;
}

bool TToolMeasurement_InputLeveled_Channels::Find(int32_t AChannelIndex,
                                                  TToolMeasurement_InputLeveled_Channel*& AItem) const {
  // AItem is left untouched when nothing matches, so the caller has to test the result before
  // using it.
  const int32_t index = IndexOf(AChannelIndex);
  if (index < 0) return false;
  AItem = static_cast<TToolMeasurement_InputLeveled_Channel*>(FItems->ItemTGet(index));
  return true;
}

TToolMeasurement_InputLeveled_Channel* TToolMeasurement_InputLeveled_Channels::ItemGet(int32_t AChannelIndex) {
  TToolMeasurement_InputLeveled_Channel* item = nullptr;
  if (Find(AChannelIndex, item)) return item;
  // Asking for an unlisted channel changes the list; use Find for a pure lookup. The failed Find
  // above is what satisfies the assertion in Add.
  return Add(AChannelIndex);
}

void TToolMeasurement_InputLeveled_Channels::ActiveSet(TSpeakerPositions AValue) {
  PropertyUpdateT("Active", FActive, AValue);
}

void TToolMeasurement_InputLeveled_Channels::LoadLimitsApply() {
  inherited::LoadLimitsApply();
  std::vector<TkyxRTTI_Object_Default*> duplicates;
  for (int32_t i = 0; i < FItems->CountGet(); ++i) {
    auto* item = static_cast<TToolMeasurement_InputLeveled_Channel*>(FItems->ItemTGet(i));
    // An entry whose index is first found at another position is a repeat. With indices 1, 2, 1
    // the last entry sits at 2 while IndexOf gives 0, so it is collected. Removal waits until the
    // scan is over, because it would shift the positions compared here.
    if (IndexOf(item->ChannelIndex()) != i) duplicates.push_back(item);
  }
  if (duplicates.empty()) return;
  NotificationsSilentRun(this, [&] {
    for (TkyxRTTI_Object_Default* item : duplicates) FItems->Remove(item);
  });
}

// --- Tool channel settings --------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TToolMeasurement_Channels) { ToolFactoryDescribe(b); }

}  // namespace kyx
