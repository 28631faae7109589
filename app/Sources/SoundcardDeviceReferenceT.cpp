/*
 * Implements two references that hold an identifier and resolve it to a live object, one for a
 * card and one for a device within a card's list. The shared base keeps the key, and the overrides
 * here supply the list lookup, the key of a given object and, for devices, the key comparison.
 * Change notifications keep the derived state current: the card reference copies the card's
 * InstanceID, and the device reference announces the device's "Connected" as its own.
 */
#include "app/Sources/SoundcardDeviceReferenceT.h"

#include "platform/rtl/SysUtils.h"
#include "lib/Common/kyxUnitEntryUtils.h"

namespace kyx {

// --- TSoundcardReference ----------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TSoundcardReference) {
  b.Prop("InstanceID", &TSoundcardReference::InstanceID, &TSoundcardReference::InstanceIDSet);
}

TSoundcardReference::TSoundcardReference(TkyxPersistent* AOwner, TSoundcards* AInstances)
    : TSoundcardReference_Base(AOwner, AInstances) {}

void TSoundcardReference::DefaultsDefine() {
  inherited::DefaultsDefine();
  DefaultSet("ID", std::string());
  DefaultSet("InstanceID", std::string());
}

void TSoundcardReference::InstanceIDSet(const std::string& AValue) { PropertyUpdate("InstanceID", FInstanceID, AValue); }

// A card whose ID has no backslash has an empty InstanceID, so without the test for empty text
// such unrelated cards would all match a reference that has none stored.
bool TSoundcardReference::SameInstance(const TSoundcard* ASoundcard) const {
  if (ASoundcard == nullptr || FInstanceID.empty()) return false;
  return FInstanceID == ASoundcard->InstanceID();
}

bool TSoundcardReference::SameInstanceOf(const TSoundcardReference* AReference, const TSoundcard* ASoundcard) {
  return AReference != nullptr && AReference->SameInstance(ASoundcard);
}

bool TSoundcardReference::PropertyChangeNotifyIgnore(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                                     const std::string& APropertyName) {
  // A card's InstanceID derives from its ID, so a card announces "ID" (or
  // "*") when it changes.
  auto* card = dynamic_cast<TSoundcard*>(AInitiator);
  // The initiator must be the resolved card itself, because the list relays changes of its other
  // cards too. The comparison with the stored value avoids a needless update, and the base's
  // answer is returned unchanged in either case.
  if (card != nullptr && card == InstanceGet() &&
      (TkyxPersistent::PropertyChangeNameCheck("InstanceID", APropertyName) ||
       TkyxPersistent::PropertyChangeNameCheck("ID", APropertyName)) &&
      card->InstanceID() != FInstanceID)
    InstanceIDSet(card->InstanceID());
  return inherited::PropertyChangeNotifyIgnore(ASender, AReceiver, AInitiator, APropertyName);
}

void TSoundcardReference::InstanceAttached() {
  inherited::InstanceAttached();
  // Without a resolved card the stored InstanceID stays, so the same model can still be recognised
  // at another port.
  if (TSoundcard* card = InstanceGet()) InstanceIDSet(card->InstanceID());
}

// The lookup is case-sensitive. AInstance is left untouched when there is no list or no match.
bool TSoundcardReference::InstanceFindByKey(const std::string& AKey, TSoundcard*& AInstance) {
  TSoundcards* cards = Instances();
  return cards != nullptr && cards->Find(AKey, AInstance);
}

// AInstance must not be null.
std::string TSoundcardReference::KeyOfInstance(TSoundcard* AInstance) { return AInstance->ID(); }

// --- TSoundcardDeviceReference ----------------------------------------------------------

KYX_IMPLEMENT_CLASS(TSoundcardDeviceReference) {
  b.Prop("Connected", &TSoundcardDeviceReference::Connected).Stored(false);
}

TSoundcardDeviceReference::TSoundcardDeviceReference(TkyxPersistent* AOwner, TSoundcardDevices* AInstances)
    : TSoundcardDeviceReference_Base(AOwner, AInstances) {}

void TSoundcardDeviceReference::DefaultsDefine() {
  inherited::DefaultsDefine();
  DefaultSet("ID", std::string());
}

bool TSoundcardDeviceReference::Connected() const {
  // Resolving the key goes through a method that is not const, hence the cast.
  TSoundcardDevice* device = const_cast<TSoundcardDeviceReference*>(this)->InstanceGet();
  return device != nullptr && device->Connected();
}

// "out.3" and "OUT.3" are the same key here, while card IDs are looked up with exact case.
bool TSoundcardDeviceReference::KeysEqual(const std::string& A, const std::string& B) const {
  return SameText(A, B);
}

void TSoundcardDeviceReference::InstancesChangeOther(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                                     const std::string& APropertyName) {
  inherited::InstancesChangeOther(ASender, AReceiver, AInitiator, APropertyName);
  auto* device = dynamic_cast<TSoundcardDevice*>(AInitiator);
  // Relays from the other devices of the list are dropped, since they say nothing about the
  // referenced one.
  if (device != nullptr && device == InstanceGet() &&
      TkyxPersistent::PropertyChangeNameCheck("Connected", APropertyName, true))
    PropertyChanged("Connected");
}

bool TSoundcardDeviceReference::InstanceFindByKey(const std::string& AKey, TSoundcardDevice*& AInstance) {
  TSoundcardDevices* devices = Instances();
  return devices != nullptr && devices->Find(AKey, AInstance);
}

std::string TSoundcardDeviceReference::KeyOfInstance(TSoundcardDevice* AInstance) { return AInstance->ID(); }

// --- Typed references -------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TSoundcardInputReference) {}
// Neither typed reference publishes properties of its own; the ID handling comes from the untyped
// device reference.
KYX_IMPLEMENT_CLASS(TSoundcardOutputReference) {}

// --- Module -----------------------------------------------------------------------------

namespace {
void SoundcardDeviceReferenceT_Initialize() {}
}  // namespace

void SoundcardDeviceReferenceT_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  // The test makes a repeated call do nothing.
  if (!units->IsUnitRegistered("SoundcardDeviceReferenceT"))
    units->UnitRegister("SoundcardDeviceReferenceT", &SoundcardDeviceReferenceT_Initialize, nullptr, 2, false);
}

}  // namespace kyx
