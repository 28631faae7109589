#pragma once
// Keyed references of settings objects: a settings object that stores the
// key of an item of another list (its identifier or its name) and hands out
// the live item, found by that key when first asked for and followed while
// it lives. When the item's key changes the reference takes the new key;
// when the item leaves its list the reference moves to a neighbour; when
// the item or the list is freed the reference lets go and finds the item
// again by key later. Changes of the item are relayed as changes of the
// reference; a change of the referenced item itself is announced under the
// name of the key property.
//
// The generics leave the two key operations to their instances:
//
//   class TSoundcardRef : public TkyxRTTI_Object_ReferenceByID<TSoundcard, TSoundcards> {
//   public:
//     using TkyxRTTI_Object_ReferenceByID::TkyxRTTI_Object_ReferenceByID;
//   protected:
//     bool InstanceFindByKey(const std::string& AKey, TSoundcard*& AInstance) override;
//     std::string KeyOfInstance(TSoundcard* AInstance) override { return AInstance->ID(); }
//   };
//
// An item's owner (TkyxRTTI_Object_Default::Owner) must be its list.

#include <cstdint>
#include <functional>
#include <string>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "platform/rtl/Assert.h"

namespace kyx {

// A settings object that holds items of class T.
template <class T>
class TkyxRTTI_Object_Collection : public TkyxRTTI_Object_Default {
public:
  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;
  virtual int32_t CountGet() const = 0;
  virtual T* ItemGet(int32_t AIndex) const = 0;
  // -1 when absent.
  virtual int32_t IndexOf(T* AItem) const = 0;
};

template <class T, class TInstances, class TKey = std::string>
class TkyxRTTI_Object_Reference : public TkyxRTTI_Object_Default {
public:
  // No item attached, an empty key; the list is watched from construction on.
  TkyxRTTI_Object_Reference(TkyxPersistent* AOwner, TInstances* AInstances)
      : TkyxRTTI_Object_Default(AOwner), FInstances(AInstances) {}
  void AfterConstruction() override {
    TkyxRTTI_Object_Default::AfterConstruction();
    ListSubscribe();
  }
  // Lets go of the item, then of the list.
  void BeforeDestruction() override {
    InstanceRelease();
    ListRelease();
    TkyxRTTI_Object_Default::BeforeDestruction();
  }

  // The attached item, looked up by key (or the default item) when none is
  // attached; without item and list, InstanceWithoutList.
  T* InstanceGet() {
    if (FInstance == nullptr && FInstances != nullptr) {
      T* found = nullptr;
      if (InstanceFindByKey(FKey, found) && found != nullptr) {
        FInstance = found;
        InstanceAttach();
      } else {
        T* fallback = nullptr;
        if (InstanceDefaultGet(fallback)) InstanceSet(fallback);
      }
    }
    if (FInstance != nullptr || FInstances != nullptr) return FInstance;
    return InstanceWithoutList();
  }
  void InstanceSet(T* AValue) {
    if (AValue == nullptr && FInstance == nullptr && !KeysEqual(FKey, TKey{})) {
      KeySet(TKey{});
      return;
    }
    if (AValue == FInstance) return;
    InstanceRelease();
    FInstance = AValue;
    InstanceAttach();
    if (FInstance == nullptr) FKey = TKey{};
    PropertyChanged(this, KeyPropertyName());
  }
  TInstances* Instances() const { return FInstances; }
  // Keeps the key: the item is found again in the new list.
  void InstancesSet(TInstances* AValue) {
    if (AValue == FInstances) return;
    ListRelease();
    FInstances = AValue;
    ListSubscribe();
    InstanceRelease();
  }
  const TKey& KeyGet() const { return FKey; }
  // A different key lets the attached item go first; a changed key is
  // announced once under KeyPropertyName, an equal one not at all.
  void KeySet(const TKey& AValue) {
    if (!KeysEqual(FKey, AValue)) InstanceRelease();
    PropertyUpdateT(KeyPropertyName(), FKey, AValue, kyxpunfaIgnore);
  }
  int32_t InstanceIndex() const { return FInstanceIndex; }

  virtual bool KeysEqual(const TKey& A, const TKey& B) const { return std::equal_to<TKey>()(A, B); }
  virtual std::string KeyPropertyName() const { return "Key"; }

protected:
  virtual void InstanceExtracting(T* AInstance) {}
  virtual void InstanceAttached() {}
  // Every change of the list other than items added, moved or extracted.
  virtual void InstancesChangeOther(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                    const std::string& APropertyName) {}
  virtual T* InstanceWithoutList() { return nullptr; }
  // The platform's abstract-call failure unless an instance supplies them.
  virtual bool InstanceFindByKey(const TKey& AKey, T*& AInstance) { throw EAbstractError("Abstract Error"); }
  virtual bool InstanceDefaultGet(T*& AInstance) { return false; }
  virtual TKey KeyOfInstance(T* AInstance) { throw EAbstractError("Abstract Error"); }

private:
  void InstanceAttach() {
    if (FInstance == nullptr) return;
    FKey = KeyOfInstance(FInstance);
    // An item is attached only together with its list: its position is read there.
    auto* owner = dynamic_cast<TInstances*>(FInstance->Owner());
    KYX_ASSERT(owner != nullptr);
    if (owner != FInstances) {
      ListRelease();
      FInstances = owner;
      ListSubscribe();
    }
    FInstanceIndex = FInstances->IndexOf(FInstance);
    FInstance->PropertyChangeNotificationForce(
        TkyxPropertyChangeNotifyEvent::Of(this, &TkyxRTTI_Object_Reference::InstanceChanged));
    FInstance->FreeNotificationForce(TNotifyEvent::Of(this, &TkyxRTTI_Object_Reference::InstanceFreed));
    InstanceAttached();
  }
  void InstanceRelease() {
    if (FInstance == nullptr) return;
    T* instance = FInstance;
    FInstance = nullptr;
    PropertyChangeNotificationRemoveFrom(instance, this);
    FreeNotificationRemoveFrom(instance, this);
  }
  void ListSubscribe() {
    if (FInstances == nullptr) return;
    FreeNotificationAddTo(FInstances, TNotifyEvent::Of(this, &TkyxRTTI_Object_Reference::ListFreed));
    FInstances->PropertyChangeNotificationForce(
        TkyxPropertyChangeNotifyEvent::Of(this, &TkyxRTTI_Object_Reference::ListChanged));
  }
  void ListRelease() {
    if (FInstances == nullptr) return;
    TInstances* list = FInstances;
    FInstances = nullptr;
    PropertyChangeNotificationRemoveFrom(list, this);
    FreeNotificationRemoveFrom(list, this);
  }

  void InstanceChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName) {
    if (FInstance != nullptr && AInitiator == FInstance &&
        TkyxPersistent::PropertyChangeNameCheck(KeyPropertyName(), APropertyName, false)) {
      TKey key = KeyOfInstance(FInstance);
      if (!KeysEqual(FKey, key)) FKey = key;
    }
    PropertyChangeNotify(ASender, AReceiver, AInitiator, APropertyName);
  }
  void InstanceFreed(TObject* Sender) {
    if (Sender == FInstance) InstanceRelease();
  }
  void ListFreed(TObject* Sender) {
    if (Sender != FInstances) return;
    InstanceRelease();
    ListRelease();
  }
  void ListChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName) {
    const TClass itemClass = T::StaticClass();
    if (TkyxPersistent::PropertyChangeNameCheck(itemClass, AInitiator, "ItemAdded", APropertyName, true) ||
        TkyxPersistent::PropertyChangeNameCheck(itemClass, AInitiator, "ItemMoved", APropertyName, true)) {
      if (FInstance != nullptr && FInstances != nullptr) FInstanceIndex = FInstances->IndexOf(FInstance);
      PropertyChangeNotify(ASender, AReceiver, AInitiator, APropertyName);
    } else if (TkyxPersistent::PropertyChangeNameCheck(itemClass, AInitiator, "ItemExtracted", APropertyName, true)) {
      PropertyChangeNotify(ASender, AReceiver, AInitiator, APropertyName);
      auto* extracted = dynamic_cast<T*>(AInitiator);
      KYX_ASSERT(extracted != nullptr);
      InstanceReplace(extracted);
    } else {
      InstancesChangeOther(ASender, AReceiver, AInitiator, APropertyName);
    }
  }
  // The neighbour that takes the place of an extracted item.
  void InstanceReplace(T* AExtracted) {
    if (AExtracted != FInstance || FInstances == nullptr) return;
    InstanceExtracting(AExtracted);
    if (AExtracted != FInstance) return;
    const int32_t count = FInstances->CountGet();
    T* chosen = nullptr;
    if (count > 0) {
      if (FInstanceIndex < 0) chosen = FInstances->ItemGet(0);
      else if (FInstanceIndex < count) chosen = FInstances->ItemGet(FInstanceIndex);
      else chosen = FInstances->ItemGet(count - 1);
    }
    InstanceSet(chosen);
  }

  T* FInstance = nullptr;
  TInstances* FInstances = nullptr;
  TKey FKey{};
  int32_t FInstanceIndex = -1;
};

namespace detail {
// The class description of a keyed-reference instantiation: its key is the
// published, stored text property APropName.
template <class R>
TClass ReferenceClassInfo(const char* AClassName, const char* APropName) {
  static const std::string propName = APropName;
  return BuildClassInfo<R>(AClassName, TkyxRTTI_Object_Default::StaticClass(), +[](TClassBuilder<R>& b) {
    b.Prop(propName, &R::KeyGet, &R::KeySet);
  });
}
}  // namespace detail

// The key is the stored text property "ID".
template <class T, class TInstances>
class TkyxRTTI_Object_ReferenceByID : public TkyxRTTI_Object_Reference<T, TInstances, std::string> {
public:
  using TkyxRTTI_Object_Reference<T, TInstances, std::string>::TkyxRTTI_Object_Reference;
  static TClass StaticClass() {
    static const TClass info =
        detail::ReferenceClassInfo<TkyxRTTI_Object_ReferenceByID>("TkyxRTTI_Object_ReferenceByID", "ID");
    return info;
  }
  TClass ClassType() const override { return StaticClass(); }
  std::string KeyPropertyName() const override { return "ID"; }
};

// The key is the stored text property "Name".
template <class T, class TInstances>
class TkyxRTTI_Object_ReferenceByName : public TkyxRTTI_Object_Reference<T, TInstances, std::string> {
public:
  using TkyxRTTI_Object_Reference<T, TInstances, std::string>::TkyxRTTI_Object_Reference;
  static TClass StaticClass() {
    static const TClass info =
        detail::ReferenceClassInfo<TkyxRTTI_Object_ReferenceByName>("TkyxRTTI_Object_ReferenceByName", "Name");
    return info;
  }
  TClass ClassType() const override { return StaticClass(); }
  std::string KeyPropertyName() const override { return "Name"; }
};

}  // namespace kyx
