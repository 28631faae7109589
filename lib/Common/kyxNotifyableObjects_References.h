#pragma once
// Weak, reference-counted links to notifying objects, and mapping items.
//
// TkyxObjectReference holds an instance without owning it, watches its
// release and becomes empty when it dies. Optionally it forwards the
// instance's change and free notifications to a controller (the object that
// holds the reference) and, when the instance dies, announces the
// reference's name on the controller, so that the controller's observers
// learn that the property holding the link has become empty.
//
//   class TTrigger : public TkyxPersistent {
//     TkyxObjectReferenceT<TDataLine>::_tVar FSource;
//   public:
//     void SourceSet(TDataLine* AValue) {
//       PropertyUpdateC<TDataLine>(this, "Source", FSource.Ref, AValue, true,
//                                  TkyxPropertyChangeNotifyEvent::Of(this, &TTrigger::SourceChanged), {});
//     }
//     TDataLine* Source() const { return FSource; }    // nullptr once the line died
//   };
//
// A reference stands in for its instance's interfaces:
// TkyxObjectReference::QueryInterface<IFoo>(ref) asks the reference, then the
// instance (while it exists).
//
// TkyxMappingItemBase ties a target and a source together and frees itself
// when either dies; TkyxMapping keeps one such item per target.

#include <cstdint>
#include <string>
#include <type_traits>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxNotifyableObjects_Lists.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Interfaces.h"

namespace kyx {

class IkyxObjectReference : public virtual IInterface {
public:
  // The referenced object; nullptr once it died (reading an empty reference
  // that does not allow empty is an assertion failure).
  virtual TObject* InstanceGet() = 0;
  virtual bool IsAssigned() = 0;
  virtual std::string NameGet() = 0;
  // The name rules with the referenced object as the observed initiator.
  virtual bool PropertyChangeNamesCheck(TObject* AInitiator, const TkyxPropertyNames& ANamesObserved,
                                        const std::string& ANameChanged, bool AExactMatch) = 0;
};

template <class T>
class IkyxObjectReferenceT : public virtual IkyxObjectReference {
public:
  virtual T* InstanceTGet() = 0;
};

class TkyxObjectReference : public TInterfacedObject, public virtual IkyxObjectReference {
  KYX_DECLARE_CLASS(TkyxObjectReference, TObject)
public:
  // See CoCreate.
  TkyxObjectReference(TObject* AInstance, TkyxPropertyChangeNotifyEvent AOnInstancePropertyChanged,
                      TNotifyEvent AOnInstanceDestroyed, bool AAllowEmpty, const std::string& AName);
  // Ends the subscriptions on the instance and the controller, then takes
  // the controller's handlers off the instance.
  ~TkyxObjectReference() override;

  // A new reference to AInstance (which must be given and have a free list:
  // assertions). AOnInstanceDestroyed is added to the instance's free list
  // and AOnInstancePropertyChanged to its change list; their object (both
  // must have the same one: assertion) is the controller, on which the
  // reference announces AName (when not empty) once the instance died.
  static IRef<IkyxObjectReference> CoCreate(TObject* AInstance,
                                            TkyxPropertyChangeNotifyEvent AOnInstancePropertyChanged = {},
                                            TNotifyEvent AOnInstanceDestroyed = {}, bool AAllowEmpty = false,
                                            const std::string& AName = {});

  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }

  TObject* InstanceGet() override;
  bool IsAssigned() override { return FInstance != nullptr; }
  std::string NameGet() override { return FName; }
  bool PropertyChangeNamesCheck(TObject* AInitiator, const TkyxPropertyNames& ANamesObserved,
                                const std::string& ANameChanged, bool AExactMatch) override;

  bool AllowEmpty() const { return FAllowEmpty; }
  TObject* Controller() const { return FController; }

  // With ARequired a missing or empty reference is an assertion failure; the
  // instance, or nullptr for a missing or empty reference.
  static TObject* InstanceGetSafe(const IRef<IkyxObjectReference>& ARef, bool ARequired);
  // The reference exists and holds an instance.
  static bool IsValid(const IRef<IkyxObjectReference>& ARef);

  // The interface U of the reference itself, else of its instance (while it
  // exists); empty when neither implements it.
  template <class U>
  static IRef<U> QueryInterface(const IRef<IkyxObjectReference>& ARef) {
    if (!ARef) return {};
    if (IRef<U> own = ARef.template As<U>()) return own;
    TObject* instance = ARef->IsAssigned() ? ARef->InstanceGet() : nullptr;
    return IRef<U>(dynamic_cast<U*>(instance));
  }

private:
  void InstanceFreed(TObject* Sender);
  void ControllerFreed(TObject* Sender);
  // Takes the controller's handlers off the instance's lists.
  void ControllerHandlersRemove();
  // Ends every subscription (destruction, or a construction that failed).
  void Detach() noexcept;

  bool FAllowEmpty;
  TObject* FController = nullptr;
  TkyxFreeNotifications* FControllerFreeNotifications = nullptr;
  TkyxFreeNotifications* FFreeNotifications = nullptr;
  TObject* FInstance = nullptr;
  TkyxPropertyChangeNotifications* FInstancePropertyChangeNotifications = nullptr;
  TkyxFreeNotifications* FInstanceFreeNotifications = nullptr;
  TkyxPropertyChangeNotifyEvent FOnInstancePropertyChanged;
  TNotifyEvent FOnInstanceDestroyed;
  std::string FName;
};

template <class T>
class TkyxObjectReferenceT : public TkyxObjectReference, public IkyxObjectReferenceT<T> {
public:
  using IRefT = IRef<IkyxObjectReferenceT<T>>;

  // An assigned reference must hold a T (assertion).
  TkyxObjectReferenceT(T* AInstance, TkyxPropertyChangeNotifyEvent AOnInstancePropertyChanged,
                       TNotifyEvent AOnInstanceDestroyed, bool AAllowEmpty, const std::string& AName)
      : TkyxObjectReference(AInstance, AOnInstancePropertyChanged, AOnInstanceDestroyed, AAllowEmpty, AName) {}

  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }
  T* InstanceTGet() override {
    TObject* instance = InstanceGet();
    T* result = dynamic_cast<T*>(instance);
    KYX_ASSERT(instance == nullptr || result != nullptr);
    return result;
  }

  static IRefT CoCreate(T* AInstance, TkyxPropertyChangeNotifyEvent AOnInstancePropertyChanged = {},
                        TNotifyEvent AOnInstanceDestroyed = {}, bool AAllowEmpty = false,
                        const std::string& AName = {}) {
    KYX_ASSERT(AInstance != nullptr);
    return IRefT(new TkyxObjectReferenceT(AInstance, AOnInstancePropertyChanged, AOnInstanceDestroyed, AAllowEmpty,
                                          AName));
  }
  static T* InstanceGetSafe(const IRefT& ARef, bool ARequired) {
    KYX_ASSERT(!ARequired || (ARef && ARef->IsAssigned()));
    return ARef && ARef->IsAssigned() ? ARef->InstanceTGet() : nullptr;
  }
  // A new reference when AInstance is given, nothing otherwise.
  static void Update(IRefT& ARef, T* AInstance, TkyxPropertyChangeNotifyEvent AOnInstancePropertyChanged,
                     TNotifyEvent AOnInstanceDestroyed, bool AAllowEmpty, const std::string& AName) {
    ARef = AInstance ? CoCreate(AInstance, AOnInstancePropertyChanged, AOnInstanceDestroyed, AAllowEmpty, AName)
                     : IRefT();
  }
  // Update, then APropertyChangeNotifications is notified with (AInitiator, AName).
  static void Update_OnNotificationFailedIgnore(TkyxPropertyChangeNotifications* APropertyChangeNotifications,
                                                TObject* AInitiator, IRefT& ARef, T* AInstance,
                                                TkyxPropertyChangeNotifyEvent AOnInstancePropertyChanged,
                                                TNotifyEvent AOnInstanceDestroyed, bool AAllowEmpty,
                                                const std::string& AName) {
    Update(ARef, AInstance, AOnInstancePropertyChanged, AOnInstanceDestroyed, AAllowEmpty, AName);
    APropertyChangeNotifications->Notify(AInitiator, AName);
  }
  // The same; when it raises, the old reference comes back, the list is
  // notified again (its exceptions ignored) and the exception passes on.
  static void Update_OnNotificationFailedAbort(TkyxPropertyChangeNotifications* APropertyChangeNotifications,
                                               TObject* AInitiator, IRefT& ARef, T* AInstance,
                                               TkyxPropertyChangeNotifyEvent AOnInstancePropertyChanged,
                                               TNotifyEvent AOnInstanceDestroyed, bool AAllowEmpty,
                                               const std::string& AName) {
    IRefT old = ARef;
    try {
      Update(ARef, AInstance, AOnInstancePropertyChanged, AOnInstanceDestroyed, AAllowEmpty, AName);
      APropertyChangeNotifications->Notify(AInitiator, AName);
    } catch (...) {
      ARef = old;
      try {
        APropertyChangeNotifications->Notify(AInitiator, AName);
      } catch (...) {
      }
      throw;
    }
  }

  // A field holding one typed reference (or nothing).
  class _tVar {
  public:
    _tVar() = default;
    _tVar(const IRefT& ARef) : Ref(ARef) {}
    // A reference without handlers, not allowing empty, without name;
    // nothing gives an empty value.
    _tVar(T* AInstance) : Ref(AInstance ? CoCreate(AInstance) : IRefT()) {}

    // The reference must be set and assigned (assertion).
    T* Instance() const {
      KYX_ASSERT(IsValid());
      return Ref->InstanceTGet();
    }
    bool IsValid() const { return Ref && Ref->IsAssigned(); }
    // The instance, or nullptr.
    operator T*() const { return IsValid() ? Ref->InstanceTGet() : nullptr; }

    // Valid and holding AObject, or not valid and AObject is nothing.
    bool Equals(const TObject* AObject) const {
      return IsValid() ? static_cast<const TObject*>(Ref->InstanceTGet()) == AObject : AObject == nullptr;
    }
    // The same, and AObject must be nothing or a T (EInvalidCast "Invalid
    // class typecast" otherwise).
    bool EqualsChecked(const TObject* AObject) const {
      if (AObject && !dynamic_cast<const T*>(AObject)) throw EInvalidCast("Invalid class typecast");
      return Equals(AObject);
    }

    IRefT Ref;
  };
};

// The setter pattern for reference fields: false when the reference already
// holds ANewValue (an empty or missing one holds nothing). AInstance must be
// given and have a change list (assertions). The field gets a new reference
// (nothing for nothing) and AInstance's change list announces AName with
// AInstance as initiator. With kyxpunfaAbort a failed announcement puts the
// old reference back, announces again (ignoring its errors) and raises.
bool PropertyUpdateC(TObject* AInstance, const std::string& AName, IRef<IkyxObjectReference>& AValue,
                     TObject* ANewValue, bool AAllowEmpty, TkyxPropertyChangeNotifyEvent AOnInstancePropertyChanged,
                     TNotifyEvent AOnInstanceDestroyed,
                     TkyxPropertyUpdateNotificationFailedAction ANotificationFailedAction = kyxpunfaIgnore);

namespace detail {
TkyxPropertyChangeNotifications* ReferenceOwnerChangeList(TObject* AInstance);
}  // namespace detail

// The same for a typed reference field.
template <class T>
bool PropertyUpdateC(TObject* AInstance, const std::string& AName, IRef<IkyxObjectReferenceT<T>>& AValue,
                     T* ANewValue, bool AAllowEmpty, TkyxPropertyChangeNotifyEvent AOnInstancePropertyChanged,
                     TNotifyEvent AOnInstanceDestroyed,
                     TkyxPropertyUpdateNotificationFailedAction ANotificationFailedAction = kyxpunfaIgnore) {
  T* current = AValue && AValue->IsAssigned() ? AValue->InstanceTGet() : nullptr;
  if (current == ANewValue) return false;
  TkyxPropertyChangeNotifications* list = detail::ReferenceOwnerChangeList(AInstance);
  if (ANotificationFailedAction == kyxpunfaAbort)
    TkyxObjectReferenceT<T>::Update_OnNotificationFailedAbort(list, AInstance, AValue, ANewValue,
                                                              AOnInstancePropertyChanged, AOnInstanceDestroyed,
                                                              AAllowEmpty, AName);
  else
    TkyxObjectReferenceT<T>::Update_OnNotificationFailedIgnore(list, AInstance, AValue, ANewValue,
                                                               AOnInstancePropertyChanged, AOnInstanceDestroyed,
                                                               AAllowEmpty, AName);
  return true;
}

// The names check of a reference on behalf of the object it refers to;
// false without a reference.
bool PropertyChangeNamesCheckC(const IRef<IkyxObjectReference>& ARef, TObject* AInitiator,
                               const TkyxPropertyNames& ANamesObserved, const std::string& ANameChanged,
                               bool AExactMatch = false);

// --- Mapping items ----------------------------------------------------------------------

class TkyxMappingItemBase : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxMappingItemBase, TkyxPersistent)
public:
  // Both must be given (assertions).
  TkyxMappingItemBase(TkyxPersistent* ATarget, TkyxPersistent* ASource);
  // Leaves the free lists of source and target (silently; objects being
  // destroyed are skipped).
  ~TkyxMappingItemBase() override;
  // Subscribes to the free lists of target and source: when either is freed,
  // the item forgets it and frees itself.
  void AfterConstruction() override;

  TkyxPersistent* Source() const { return FSource; }
  TkyxPersistent* Target() const { return FTarget; }

private:
  void PartnerFreed(TObject* Sender);

  TkyxPersistent* FSource;
  TkyxPersistent* FTarget;
};

template <class TTarget, class TSource>
class TkyxMappingItemT : public TkyxMappingItemBase {
public:
  TkyxMappingItemT(TTarget* ATarget, TSource* ASource) : TkyxMappingItemBase(ATarget, ASource) {}
  TSource* Source() const { return static_cast<TSource*>(TkyxMappingItemBase::Source()); }
  TTarget* Target() const { return static_cast<TTarget*>(TkyxMappingItemBase::Target()); }
};

// One mapping item per target; owns its items.
template <class TTarget, class TSource, class TItem>
class TkyxMapping : public TkyxObjectListT<TItem> {
public:
  TkyxMapping() : TkyxObjectListT<TItem>(true) {}

  // The first item whose target is ATarget, or nullptr.
  TItem* ByTarget(TTarget* ATarget) const {
    for (int32_t i = 0; i < this->Count(); ++i) {
      TItem* item = this->ItemGet(i);
      if (item->Target() == ATarget) return item;
    }
    return nullptr;
  }
  // The target's item when its source is ASource; otherwise the old item (if
  // any) is freed and a new one is created, added and returned.
  TItem* Force(TTarget* ATarget, TSource* ASource) {
    TItem* item = ByTarget(ATarget);
    if (item && item->Source() == ASource) return item;
    // Freeing takes it out of the list through its free notification.
    delete item;
    TItem* created = Create<TItem>(ATarget, ASource);
    try {
      this->Add(created);
    } catch (...) {
      if (this->IndexOf(created) < 0) delete created;
      throw;
    }
    return created;
  }
};

}  // namespace kyx
