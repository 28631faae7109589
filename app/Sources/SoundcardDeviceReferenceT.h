#pragma once
// References to sound cards and their devices, held by identifier so that a
// choice survives restarts and hardware changes, and resolved to the live
// objects of the sound-card list whenever it is used.
//
// TSoundcardReference holds a card's ID and remembers its InstanceID (the
// same model at another port has the same InstanceID). A device reference
// holds a device's ID (matched without regard to case) within the device
// list of one card. TSoundcardDeviceGlobalReferenceT pairs the two and keeps
// them consistent: the device reference always searches the device list of
// the card the card reference resolves.
//
//   TSoundcardDeviceGlobalReferenceT<TSoundcardOutput, TSoundcardOutputs, TSoundcardOutputReference>* ref =
//       Create<...>(settings, soundcards);
//   ref->Soundcard()->IDSet("USB\\VID_1");     // resolved lazily:
//   ref->DeviceRef()->IDSet("out.3");
//   ref->Device();                              // the output "out.3" of card "USB\VID_1", or nullptr
//   ref->DeviceValidCheckDefaultForce();        // else the connected output of the greatest rank
//
// A reference without a list only carries identifiers: it never resolves.
// User-interface thread only.

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "app/Sources/Soundcards.h"
#include "app/Sources/Soundcards_Devices.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "lib/Common/kyxRTTI_ObjectStorage_ReferenceT.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

// The input devices (Soundcards_Inputs.h).
class TSoundcardInput;
class TSoundcardInputs;

using TSoundcardReference_Base = TkyxRTTI_Object_ReferenceByID<TSoundcard, TSoundcards>;

// A sound card by ID, in a sound-card list (or without one).
class TSoundcardReference : public TSoundcardReference_Base {
  KYX_DECLARE_CLASS(TSoundcardReference, TSoundcardReference_Base)
public:
  explicit TSoundcardReference(TkyxPersistent* AOwner = nullptr, TSoundcards* AInstances = nullptr);

  // Published, stored: the key.
  std::string ID() const { return KeyGet(); }
  void IDSet(const std::string& AValue) { KeySet(AValue); }
  // Published, stored: the InstanceID of the card last attached. Announces
  // "InstanceID" when it changes.
  const std::string& InstanceID() const { return FInstanceID; }
  void InstanceIDSet(const std::string& AValue);
  // The resolved card (nullptr while unresolved).
  TSoundcard* Instance() { return InstanceGet(); }

  // False for a missing reference or card, or an empty InstanceID; else the
  // two InstanceIDs are equal (case-sensitive).
  bool SameInstance(const TSoundcard* ASoundcard) const;
  static bool SameInstanceOf(const TSoundcardReference* AReference, const TSoundcard* ASoundcard);

protected:
  // ID and InstanceID default to the empty text: an empty one is not written.
  void DefaultsDefine() override;
  // The referenced card's change of "ID", "InstanceID" or "*" updates the
  // stored InstanceID; every change is relayed.
  bool PropertyChangeNotifyIgnore(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                  const std::string& APropertyName) override;
  // Takes the attached card's InstanceID.
  void InstanceAttached() override;
  bool InstanceFindByKey(const std::string& AKey, TSoundcard*& AInstance) override;
  std::string KeyOfInstance(TSoundcard* AInstance) override;

private:
  std::string FInstanceID;
};

using TSoundcardDeviceReference_Base = TkyxRTTI_Object_ReferenceByID<TSoundcardDevice, TSoundcardDevices>;

// A device by ID, in the device list of one card (its Inputs or Outputs).
class TSoundcardDeviceReference : public TSoundcardDeviceReference_Base {
  KYX_DECLARE_CLASS(TSoundcardDeviceReference, TSoundcardDeviceReference_Base)
public:
  explicit TSoundcardDeviceReference(TkyxPersistent* AOwner = nullptr, TSoundcardDevices* AInstances = nullptr);

  // Published, stored: the key.
  std::string ID() const { return KeyGet(); }
  void IDSet(const std::string& AValue) { KeySet(AValue); }
  // Published, read-only, not stored: a device resolves and is connected.
  bool Connected() const;
  TSoundcardDevice* Instance() { return InstanceGet(); }

  // Device identifiers match without regard to case.
  bool KeysEqual(const std::string& A, const std::string& B) const override;

protected:
  // ID defaults to the empty text: an empty one is not written.
  void DefaultsDefine() override;
  // The list's relay of the referenced device's "Connected" is announced as
  // the reference's own "Connected".
  void InstancesChangeOther(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                            const std::string& APropertyName) override;
  bool InstanceFindByKey(const std::string& AKey, TSoundcardDevice*& AInstance) override;
  std::string KeyOfInstance(TSoundcardDevice* AInstance) override;
};

// A device reference of one kind of device: Instance and Instances are
// checked to be of TDevice and TDevices when read (assertion).
template <class TDevice, class TDevices>
class TSoundcardDeviceReferenceT : public TSoundcardDeviceReference {
public:
  using TSoundcardDeviceReference::TSoundcardDeviceReference;
  using Device_t = TDevice;
  using Devices_t = TDevices;

  TDevice* Instance() {
    TSoundcardDevice* held = InstanceGet();
    if (held == nullptr) return nullptr;
    auto* typed = dynamic_cast<TDevice*>(held);
    KYX_ASSERT(typed != nullptr);
    return typed;
  }
  TDevices* Instances() const {
    TSoundcardDevices* list = TSoundcardDeviceReference::Instances();
    if (list == nullptr) return nullptr;
    auto* typed = dynamic_cast<TDevices*>(list);
    KYX_ASSERT(typed != nullptr);
    return typed;
  }
};

class TSoundcardInputReference : public TSoundcardDeviceReferenceT<TSoundcardInput, TSoundcardInputs> {
  using Base_t = TSoundcardDeviceReferenceT<TSoundcardInput, TSoundcardInputs>;
  KYX_DECLARE_CLASS(TSoundcardInputReference, TSoundcardDeviceReference)
public:
  using Base_t::Base_t;
};

class TSoundcardOutputReference : public TSoundcardDeviceReferenceT<TSoundcardOutput, TSoundcardOutputs> {
  using Base_t = TSoundcardDeviceReferenceT<TSoundcardOutput, TSoundcardOutputs>;
  KYX_DECLARE_CLASS(TSoundcardOutputReference, TSoundcardDeviceReference)
public:
  using Base_t::Base_t;
};

namespace detail {
// The device list of ACard that holds devices of TDevices: its Outputs for
// output lists, else its Inputs; ACard must be given and the list of class
// TDevices (assertions).
template <class TDevices>
TDevices* SoundcardDevicesOf(TSoundcard* ACard) {
  KYX_ASSERT(ACard != nullptr);
  TSoundcardDevices* list;
  if constexpr (std::is_base_of_v<TSoundcardOutputs, TDevices>)
    list = ACard->Outputs();
  else
    list = ACard->Inputs();
  auto* typed = dynamic_cast<TDevices*>(list);
  KYX_ASSERT(typed != nullptr);
  return typed;
}
}  // namespace detail

// A card reference and a device reference kept consistent. Published and
// stored: Soundcard (ID and InstanceID); the descendant publishes the device
// reference under its own name.
template <class TDevice, class TDevices, class TDeviceRef>
class TSoundcardDeviceGlobalReferenceT : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TSoundcardDeviceGlobalReferenceT, TkyxRTTI_Object_Default)
public:
  using Device_t = TDevice;
  using Devices_t = TDevices;
  using DeviceRef_t = TDeviceRef;

  // ASoundcards may be nullptr: the pair then only holds identifiers.
  TSoundcardDeviceGlobalReferenceT(TkyxPersistent* AOwner, TSoundcards* ASoundcards)
      : TkyxRTTI_Object_Default(AOwner), FSoundcards(ASoundcards) {}
  void AfterConstruction() override {
    static const std::vector<std::string> ids = {"ID"};
    FSoundcard = Create<TSoundcardReference>(this, FSoundcards);
    FSoundcard->ChangeNotificationsGet()->Add(ids, TNotifyEvent::Of(this, &TSoundcardDeviceGlobalReferenceT::SoundcardChanged));
    FDeviceRef = Create<TDeviceRef>(this, nullptr);
    FDeviceRef->ChangeNotificationsGet()->Add(ids, TNotifyEvent::Of(this, &TSoundcardDeviceGlobalReferenceT::DeviceRefChanged));
    TkyxRTTI_Object_Default::AfterConstruction();
  }
  // Frees the device reference, then the card reference.
  ~TSoundcardDeviceGlobalReferenceT() override {
    delete FDeviceRef;
    FDeviceRef = nullptr;
    delete FSoundcard;
    FSoundcard = nullptr;
  }

  TSoundcardReference* Soundcard() const { return FSoundcard; }
  // Takes AValue's ID when it is not empty (not its InstanceID).
  void SoundcardSet(TSoundcardReference* AValue) {
    if (AValue != nullptr && !AValue->ID().empty()) FSoundcard->IDSet(AValue->ID());
  }

  // The device reference, given the device list of the resolved card when
  // it searches another list or none. (A load or a copy sets the card's ID
  // with the notifications locked, so the device reference may still search
  // the previous card's list here: it follows the card, keeping its ID.)
  TDeviceRef* DeviceRef() const {
    if (TSoundcard* card = FSoundcard->Instance()) {
      TDevices* devices = detail::SoundcardDevicesOf<TDevices>(card);
      TSoundcardDevices* held = static_cast<TSoundcardDeviceReference*>(FDeviceRef)->TSoundcardDeviceReference::Instances();
      if (held != devices) FDeviceRef->InstancesSet(devices);
    }
    return FDeviceRef;
  }
  // Nothing for an empty ID; a resolving AValue gives its device, another
  // its ID.
  void DeviceRefSet(TDeviceRef* AValue) {
    if (AValue == nullptr || AValue->ID().empty()) return;
    if (TDevice* device = AValue->Instance())
      DeviceRef()->InstanceSet(device);
    else
      DeviceRef()->IDSet(AValue->ID());
  }

  // The resolved device, nullptr when it does not resolve.
  TDevice* Device() const { return DeviceRef()->Instance(); }
  // A device selects its card too; nullptr empties both identifiers.
  void DeviceSet(TDevice* AValue) {
    if (AValue != nullptr) {
      FSoundcard->InstanceSet(AValue->Soundcard());
      DeviceRef()->InstanceSet(AValue);
    } else {
      FDeviceRef->InstanceSet(nullptr);
      FSoundcard->InstanceSet(nullptr);
    }
  }
  bool IsValid() const { return Device() != nullptr; }
  static bool IsValidOf(const TSoundcardDeviceGlobalReferenceT* AReference) {
    return AReference != nullptr && AReference->IsValid();
  }

  // Among the connected devices of the kind, card by card and device by
  // device, the first of the greatest DefaultRank above -1; nullptr without
  // a list or such a device.
  TDevice* DeviceDefaultGet() const {
    TSoundcards* cards = FSoundcard->Instances();
    if (cards == nullptr) return nullptr;
    TDevice* chosen = nullptr;
    int64_t rank = -1;
    for (int32_t c = 0; c < cards->CountGet(); ++c) {
      TDevices* devices = detail::SoundcardDevicesOf<TDevices>(cards->ItemGet(c));
      for (int32_t d = 0; d < devices->CountGet(); ++d) {
        auto* device = dynamic_cast<TDevice*>(devices->ItemGet(d));
        if (device == nullptr || !device->Connected()) continue;
        if (device->DefaultRank() > rank) {
          chosen = device;
          rank = device->DefaultRank();
        }
      }
    }
    return chosen;
  }

  // A valid selection stays; else the default device is taken; without one
  // the stored IDs stay and the selection takes the default whenever a card or a device of the kind
  // becomes connected, or a card is added, while it is not valid.
  void DeviceValidCheckDefaultForce() {
    if (IsValid()) return;
    // Without a default the stored IDs stay, so that the selection resolves
    // when its card comes back.
    if (TDevice* device = DeviceDefaultGet()) DeviceSet(device);
    if (IsValid()) return;
    TSoundcards* cards = FSoundcard->Instances();
    if (cards == nullptr || FDefaultForceSubscribed) return;
    FDefaultForceSubscribed = true;
    const TNotifyEvent handler = TNotifyEvent::Of(this, &TSoundcardDeviceGlobalReferenceT::DeviceConnectedDefaultForce);
    cards->ChangeNotificationsGet()->Add(TSoundcard::StaticClass(), {"Connected", "ItemAdded"}, handler, true);
    cards->ChangeNotificationsGet()->Add(TDevice::StaticClass(), {"Connected"}, handler, true);
  }
  void DeviceConnectedDefaultForce(TObject* ASender) {
    if (IsValid()) return;
    if (TDevice* device = DeviceDefaultGet()) DeviceSet(device);
  }

  // The selected device when it is connected (or without a list or device
  // ID); else, from the last card to the first, the connected device of the
  // same ID on a connected card of the stored InstanceID; else the selected
  // device. The selection does not change.
  TDevice* DeviceConnectedForce() const {
    TDevice* selected = Device();
    if (selected != nullptr && selected->Connected()) return selected;
    TSoundcards* cards = FSoundcard->Instances();
    const std::string id = FDeviceRef->ID();
    if (cards == nullptr || id.empty()) return selected;
    for (int32_t c = cards->CountGet() - 1; c >= 0; --c) {
      TSoundcard* card = cards->ItemGet(c);
      if (!card->Connected() || !FSoundcard->SameInstance(card)) continue;
      TDevices* devices = detail::SoundcardDevicesOf<TDevices>(card);
      const int32_t index = devices->IndexOfID(id);
      if (index < 0) continue;
      auto* device = dynamic_cast<TDevice*>(devices->ItemGet(index));
      if (device != nullptr && device->Connected()) return device;
    }
    return selected;
  }

  // Own identifiers that are not empty equal AReference's (case-sensitive).
  bool IsEqualTo(const TSoundcardDeviceGlobalReferenceT* AReference) const {
    if (AReference == nullptr) return false;
    if (!FSoundcard->ID().empty() && FSoundcard->ID() != AReference->FSoundcard->ID()) return false;
    if (!FDeviceRef->ID().empty() && FDeviceRef->ID() != AReference->FDeviceRef->ID()) return false;
    return true;
  }
  // Equal InstanceIDs and device IDs (case-sensitive).
  bool SameInstance(const TSoundcardDeviceGlobalReferenceT* AReference) const {
    if (AReference == nullptr) return false;
    if (FSoundcard->InstanceID() != AReference->FSoundcard->InstanceID()) return false;
    return FDeviceRef->ID() == AReference->FDeviceRef->ID();
  }
  // ADevice's card has the stored InstanceID and ADevice the device ID
  // (case-sensitive).
  bool SameDeviceInstance(const TDevice* ADevice) const {
    if (ADevice == nullptr) return false;
    if (!FSoundcard->SameInstance(ADevice->Soundcard())) return false;
    return FDeviceRef->ID() == ADevice->ID();
  }

  // A device resolves and its samplings support ASampleRate.
  bool SampleRateSupported(uint32_t ASampleRate) const {
    TDevice* device = Device();
    return device != nullptr && device->Samplings()->SampleRateSupported(ASampleRate);
  }

  // Takes AValue's card ID, card InstanceID and device ID, in this order.
  void UpdateFrom(const TSoundcardDeviceGlobalReferenceT* AValue) {
    if (AValue == nullptr) return;
    FSoundcard->IDSet(AValue->FSoundcard->ID());
    FSoundcard->InstanceIDSet(AValue->FSoundcard->InstanceID());
    FDeviceRef->IDSet(AValue->FDeviceRef->ID());
  }

  // The card reference's ID changed: the device reference searches the
  // resolved card's devices (none while the card does not resolve).
  void SoundcardChanged(TObject* ASender) {
    TSoundcard* card = FSoundcard->Instance();
    FDeviceRef->InstancesSet(card != nullptr ? detail::SoundcardDevicesOf<TDevices>(card) : nullptr);
  }
  // The device reference's ID changed: a device of another card moves the
  // card reference to that card.
  void DeviceRefChanged(TObject* ASender) {
    TSoundcardDevices* devices = static_cast<TSoundcardDeviceReference*>(FDeviceRef)->TSoundcardDeviceReference::Instances();
    if (devices == nullptr) return;
    TSoundcard* owner = dynamic_cast<TSoundcard*>(devices->TkyxRTTI_Object_Default::Owner());
    if (owner != FSoundcard->Instance()) FSoundcard->InstanceSet(owner);
  }

  // After a load or a copy, whose identifiers passed the setters with the
  // notifications locked: the device reference searches the resolved card's
  // devices again.
  void LoadLimitsApply() override {
    TkyxRTTI_Object_Default::LoadLimitsApply();
    SoundcardChanged(this);
  }

protected:
  TSoundcards* FSoundcards = nullptr;
  TSoundcardReference* FSoundcard = nullptr;
  TDeviceRef* FDeviceRef = nullptr;
  bool FDefaultForceSubscribed = false;
};

template <class TDevice, class TDevices, class TDeviceRef>
TClass TSoundcardDeviceGlobalReferenceT<TDevice, TDevices, TDeviceRef>::StaticClass() {
  static const TClass info = detail::BuildClassInfo<TSoundcardDeviceGlobalReferenceT>(
      "TSoundcardDeviceGlobalReferenceT", TkyxRTTI_Object_Default::StaticClass(),
      &TSoundcardDeviceGlobalReferenceT::kyxDescribe);
  return info;
}

template <class TDevice, class TDevices, class TDeviceRef>
void TSoundcardDeviceGlobalReferenceT<TDevice, TDevices, TDeviceRef>::kyxDescribe(
    TClassBuilder<TSoundcardDeviceGlobalReferenceT>& b) {
  b.Prop("Soundcard", &TSoundcardDeviceGlobalReferenceT::Soundcard, &TSoundcardDeviceGlobalReferenceT::SoundcardSet);
}

// The registration of the module ("SoundcardDeviceReferenceT", group 2;
// its initialisation does nothing). Idempotent.
void SoundcardDeviceReferenceT_UnitRegister();

}  // namespace kyx
