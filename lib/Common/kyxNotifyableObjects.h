#pragma once
// The notifying object model of the component library.
//
// TkyxPersistent is the root of every settings object, model object, list and
// hardware mirror. It adds to the platform's persistent class:
//  - a life-cycle state with hooks (CreateInit, DefaultsInit, StateUpdateBegin,
//    StateUpdateEnd);
//  - a property-change list to which every changed property is announced by
//    name together with its initiator;
//  - a free list that tells observers when the object is released;
//  - owned object properties, created on first use and freed with the owner;
//  - the setter pattern (PropertyUpdate...): compare, hooks, store, announce.
//
// Objects are created with Create<T>() (or through their class), which runs
// AfterConstruction and so the hooks; they are freed with `delete`:
//
//   class TGain : public TkyxPersistent {
//     KYX_DECLARE_CLASS(TGain, TkyxPersistent)
//   public:
//     double Gain() const { return FGain; }
//     void GainSet(double AValue) { PropertyUpdate("Gain", FGain, AValue); }
//   protected:
//     void DefaultsInit() override { FGain = 1.0; }
//   private:
//     double FGain = 0;
//   };
//
//   TGain* g = Create<TGain>();
//   g->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(view, &TView::Changed));
//   FreeNotificationAddTo(g, TNotifyEvent::Of(view, &TView::GainFreed));
//   g->GainSet(2);     // view->Changed(g, view, g, "Gain")
//   delete g;          // view->GainFreed(g)
//
// The same contract is offered for other kinds of object through the free
// functions below (FreeNotificationsOf, PropertyChangeNotificationsOf, ...):
// the library's lists and collections (through TkyxNotificationLists), any
// platform component (through hidden helper child components) and any
// interfaced object that implements IkyxNotifyable (through TkyxNotifyableImpl).
//
// Everything here runs on the thread that owns the objects; nothing is
// thread-safe except the lock count of a change list.

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/Common/kyxFreeNotification.h"
#include "lib/Common/kyxNotifyableObjects_Defs.h"
#include "lib/Common/kyxPropertyChangeNotification.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class TkyxPersistent;
class TkyxObjectProperty;

// --- Exception ------------------------------------------------------------------

// A notification list or subscription was asked of an object that is being
// destroyed: "Object is being finalized".
class EkyxDestroyInProgress : public Exception {
public:
  EkyxDestroyInProgress();
  explicit EkyxDestroyInProgress(std::string AMessage) : Exception(std::move(AMessage)) {}

  // Whether the object counts as being destroyed: nothing does; a
  // TkyxPersistent in state kyxposDestroying; a component with csDestroying;
  // a notifying list, collection or item, a free list or a change list with
  // its in-destroy flag; an IkyxNotifyable whose StateGet is kyxposDestroying.
  // Any other object never.
  static bool Check(const TObject* AInstance);
  // Nothing, or state kyxposDestroying.
  static bool Check(const TkyxPersistent* AInstance);
  static void CheckRaise(bool ACondition);
  static void CheckRaise(const TObject* AInstance);
  static void StateCheckRaise(TkyxPersistentObjectState AState);
};

// --- Lists and collections --------------------------------------------------------

// Which of the library's notifying containers an object is.
enum TkyxNotifyingKind : uint8_t { kyxnkCollectionItem, kyxnkCollection, kyxnkObjectList };

// The free list, change list and in-destroy flag of the library's notifying
// lists, collections and collection items (which derive from their platform
// classes, not from TkyxPersistent). Such a class derives from this as well,
// passes itself and its kind, sets InDestroy in its BeforeDestruction and
// frees the lists at the end of its destructor:
//
//   class TkyxObjectList : public TObjectList, public TkyxNotificationLists {
//   public:
//     TkyxObjectList() : TkyxNotificationLists(this, kyxnkObjectList) {}
//     void BeforeDestruction() override { InDestroySet(); TObjectList::BeforeDestruction(); }
//     ~TkyxObjectList() override { Clear(); NotificationListsFree(); }
//     using TkyxNotificationLists::PropertyChanged;
//     void PropertyChanged(TObject* AInitiator, const std::string& APropertyName) override;
//   };
//
// FreeNotificationsOf, PropertyChangeNotificationsOf, PropertyChangedC,
// PropertyChangedMethodFind and EkyxDestroyInProgress::Check find such an
// object by this class.
class TkyxNotificationLists {
public:
  TkyxNotificationLists(TObject* AObject, TkyxNotifyingKind AKind) noexcept : FObject(AObject), FKind(AKind) {}
  // Frees the lists when NotificationListsFree has not.
  virtual ~TkyxNotificationLists();
  TkyxNotificationLists(const TkyxNotificationLists&) = delete;
  TkyxNotificationLists& operator=(const TkyxNotificationLists&) = delete;

  // Created on first use; EkyxDestroyInProgress once InDestroy is set.
  TkyxFreeNotifications* FreeNotifications();
  TkyxPropertyChangeNotifications* PropertyChangeNotifications();
  // The lists when they exist; never create one.
  TkyxFreeNotifications* FreeNotificationsExisting() const { return FFreeNotifications; }
  TkyxPropertyChangeNotifications* PropertyChangeNotificationsExisting() const { return FPropertyChangeNotifications; }
  bool InDestroy() const { return FInDestroy; }
  TkyxNotifyingKind NotifyingKind() const { return FKind; }
  TObject* NotifyingObject() const { return FObject; }

  // The announcement with an initiator: notifies the change list if it exists.
  virtual void PropertyChanged(TObject* AInitiator, const std::string& APropertyName);
  // The one-argument announcing method: the object itself is the initiator.
  void PropertyChanged(const std::string& APropertyName) { PropertyChanged(FObject, APropertyName); }

protected:
  void InDestroySet() { FInDestroy = true; }
  // Frees the change list (no handler is called), then the free list (its
  // receivers are told, with the object as sender).
  void NotificationListsFree();

private:
  TObject* FObject;
  TkyxNotifyingKind FKind;
  bool FInDestroy = false;
  TkyxFreeNotifications* FFreeNotifications = nullptr;
  TkyxPropertyChangeNotifications* FPropertyChangeNotifications = nullptr;
};

// --- Free functions over any notifying object -----------------------------------

// The free list or change list of any notifying object, created on first use,
// or nullptr. Kinds in this order: nothing (assertion failure unless
// AIfNotDestroying); TkyxPersistent; the library's lists and collections;
// a platform component (its hidden helper child, created when missing; nullptr
// when a child of the helper's name has another class); an IkyxNotifyable.
// With AIfNotDestroying an object being destroyed gives nullptr; without it,
// such an object gives an existing list and raises EkyxDestroyInProgress where
// one would have to be created. Other objects give nullptr.
TkyxFreeNotifications* FreeNotificationsOf(TObject* AObject, bool AIfNotDestroying);
TkyxPropertyChangeNotifications* PropertyChangeNotificationsOf(TObject* AObject, bool AIfNotDestroying);

// Subscribes the handler's object to AObject's free list unless it is
// subscribed already, with whatever handler (the handler must be assigned:
// assertion). Adding twice is so harmless.
void FreeNotificationAddTo(TObject* AObject, TNotifyEvent ANotifyEvent);
// Ends AReceiver's subscription silently; no error when there is none or
// AObject is being destroyed.
void FreeNotificationRemoveFrom(TObject* AObject, TObject* AReceiver);
// Registers the handler (its object is the receiver) unless that receiver is
// registered already, in which case the handler must be the same (assertion).
void PropertyChangeNotificationAddTo(TObject* AObject, TkyxPropertyChangeNotifyEvent AOnChanged);
// Removes AReceiver's registration silently.
void PropertyChangeNotificationRemoveFrom(TObject* AObject, TObject* AReceiver);

// Announces APropertyName on AInstance with AInitiator (AInstance itself when nullptr).
void PropertyChangedOf(TObject* AInstance, const std::string& APropertyName, TObject* AInitiator = nullptr);

// The one-argument announcing method (property name) of a TkyxPersistent or
// of the library's lists and collections, bound to AObject; empty otherwise.
using TkyxPropertyChangedMethod = TMethod<void(const std::string& APropertyName)>;
TkyxPropertyChangedMethod PropertyChangedMethodFind(TObject* AObject);
// PropertyChangeNotificationsOf(AObject, false); true when a list was found.
bool PropertyChangeNotificationsFind(TObject* AObject, TkyxPropertyChangeNotifications*& AList);

// The name rules (TkyxPersistent::PropertyChangeNameCheck) over a list of
// observed names, tried in order.
bool PropertyChangeNameInList(const TkyxPropertyNames& ANamesObserved, const std::string& ANameChanged,
                              bool AExactMatch);
// AInitiator is AInitiatorObserved and one of the names matches.
bool PropertyChangeNamesMatch(const TObject* AInitiatorObserved, const TObject* AInitiator,
                              const TkyxPropertyNames& ANamesObserved, const std::string& ANameChanged,
                              bool AExactMatch);
// False for nothing, else ANotifyable->IsSourceOfNotification.
bool NotifyablePropertyChangeNamesCheck(IkyxNotifyable* ANotifyable, TObject* AInitiator,
                                        const TkyxPropertyNames& ANamesObserved, const std::string& ANameChanged,
                                        bool AExactMatch);
// -1 without interface or initiator; else the first position whose name
// alone (exact matching) is a source of the notification, or -1.
int32_t NotifyablePropertyChangeNameIndexOf(IkyxNotifyable* ANotifyable, TObject* AInitiator,
                                            const TkyxPropertyNames& ANamesObserved, const std::string& ANameChanged);

// --- Owned object properties ------------------------------------------------------

// A record of an owned object property: destroying it frees the object held
// in the owner's field and clears the field.
class TkyxObjectProperty {
public:
  template <class T>
  TkyxObjectProperty(std::string APropName, T*& AField)
      : FPropName(std::move(APropName)), FPropPtr(&AField), FGet(&FieldGet<T>), FFree(&FieldFree<T>) {
    static_assert(std::is_base_of_v<TObject, T>);
  }
  ~TkyxObjectProperty();
  TkyxObjectProperty(const TkyxObjectProperty&) = delete;
  TkyxObjectProperty& operator=(const TkyxObjectProperty&) = delete;

  const std::string& PropName() const { return FPropName; }
  const void* PropPtr() const { return FPropPtr; }
  TObject* Value() const { return FGet(FPropPtr); }

private:
  template <class T>
  static TObject* FieldGet(void* AField) { return *static_cast<T**>(AField); }
  template <class T>
  static void FieldFree(void* AField) {
    T*& field = *static_cast<T**>(AField);
    T* value = field;
    field = nullptr;
    delete value;
  }

  std::string FPropName;
  void* FPropPtr;
  TObject* (*FGet)(void*);
  void (*FFree)(void*);
};

// A caller's factory for an owned object property: makes an object of the class.
using TkyxObjectPropertyFactory = TMethod<TObject*(TClass AClass)>;

// --- Property update helpers ---------------------------------------------------------

namespace detail {
template <class T>
struct IsTMethod : std::false_type {};
template <class Sig>
struct IsTMethod<TMethod<Sig>> : std::true_type {};
template <class T>
struct IsTSet : std::false_type {};
template <class E>
struct IsTSet<TSet<E>> : std::true_type {};

// The handler table a value type of PropertyUpdateTC uses.
template <class T>
constexpr TkyxPropertyUpdateHandlerType PropertyUpdateHandlerTypeOf() {
  if constexpr (std::is_same_v<T, std::string>)
    return kyxpuhtStr;
  else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_pointer_v<T> || IsTSet<T>::value ||
                     IsTMethod<T>::value || std::is_same_v<T, TDateTime>)
    return kyxpuhtOrd;
  else
    return kyxpuhtNotImplemented;
}

// A type description for a value type without registered type information
// (records), named after the C++ type.
const TTypeInfo* RecordTypeInfoMake(const char* ACppName);
template <class T>
const TTypeInfo* PropertyUpdateTypeInfo() {
  if constexpr (requires { kyxTypeInfoOf(TTypeTag<T>{}); }) {
    return kyxTypeInfoOf(TTypeTag<T>{});
  } else {
    static const TTypeInfo* info = RecordTypeInfoMake(typeid(T).name());
    return info;
  }
}
}  // namespace detail

// --- TkyxPersistent -----------------------------------------------------------------

class TkyxPersistent : public TPersistent {
  KYX_DECLARE_CLASS(TkyxPersistent, TPersistent)
public:
  // Raw-value update handler: (name, field, new value, size in bytes).
  using TDoPropertyUpdateOrd =
      TMethod<bool(const std::string& APropertyName, void* AField, const void* ANewValue, int32_t ASize)>;
  // String update handler: (name, field, new value).
  using TDoPropertyUpdateStr =
      TMethod<bool(const std::string& APropertyName, std::string& AField, const std::string& ANewValue)>;

  // State kyxposCreating. The hooks run in AfterConstruction (C++ cannot reach
  // overrides from a base constructor), so create with Create<T>().
  TkyxPersistent();
  // Frees the owned object properties (the last registered first); the change
  // list is dropped; then the free list tells every observer (the last first).
  ~TkyxPersistent() override;
  // ContainerInitialize, CreateInit, state kyxposInitializing (DefaultsInit),
  // the inherited one, and in any case state kyxposReady (StateUpdateEnd).
  void AfterConstruction() override;
  // State kyxposDestroying (no hook): from here on no list or subscription can
  // be made on this object.
  void BeforeDestruction() override;

  // --- State
  bool InDestroy() const { return FState == kyxposDestroying; }
  TkyxPersistentObjectState State() const { return FState; }
  // An object being destroyed must not change state (assertion). Runs at most
  // one hook, P being the previous state and N the new one:
  //   N Ready, P neither Ready nor Saving             -> StateUpdateEnd
  //   P Creating, N Initializing                      -> DefaultsInit
  //   P Initializing, N Loading, or P not one of
  //   Initializing/Assigning/Loading while N is one   -> StateUpdateBegin
  // (so Ready -> Saving -> Ready and Assigning -> Loading run none).
  void StateSet(TkyxPersistentObjectState AValue);
  TkyxPersistentObjectState StatePrevious() const { return FStatePrevious; }
  bool StateNotificationPending() const { return FStateNotificationPendingCount > 0; }

  // --- Notification lists: created on first use; EkyxDestroyInProgress while
  // the object is being destroyed.
  TkyxFreeNotifications* FreeNotifications();
  TkyxPropertyChangeNotifications* PropertyChangeNotifications();
  // The lists when they exist; never create one.
  TkyxFreeNotifications* FreeNotificationsExisting() const { return FFreeNotifications; }
  TkyxPropertyChangeNotifications* PropertyChangeNotificationsExisting() const { return FPropertyChangeNotifications; }

  // True for an existing object, false for nothing.
  static bool IsObjectValid(const TkyxPersistent* AObject) { return AObject != nullptr; }
  // Frees the object now, or, while its change list is notifying, once the
  // outermost notification has finished: an object may free itself from
  // inside one of its own change handlers.
  void FreeSafe();

  // EkyxDestroyInProgress while being destroyed; adds the handler unless its
  // receiver is registered already (then it must be the same method: assertion).
  void FreeNotificationForce(TNotifyEvent ANotifyProc);
  // Removes AObserver's subscription silently; never fails.
  void FreeNotificationRemove(TObject* AObserver);
  // A free handler that frees this object: register it on the free lists of
  // the objects this one cannot outlive.
  void FreeOnNotify(TObject* Sender);
  // A second handler for the same receiver raises "already exists".
  void PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent AHandler);
  // The handler must be assigned (assertion); added unless its receiver is registered.
  void PropertyChangeNotificationForce(TkyxPropertyChangeNotifyEvent AHandler);
  // Removes AReceiver's handler silently.
  void PropertyChangeNotificationRemove(TObject* AReceiver);
  // At least one handler must be assigned (assertion). Registering adds the
  // free handler, then the change handler; AObject must exist and not be
  // destroying (assertion). Unregistering removes the change handler, then
  // the free handler, silently, and does nothing on nothing or an object
  // being destroyed.
  static void NotificationsRegister(TkyxPersistent* AObject, bool ARegister, TkyxPropertyChangeNotifyEvent AOnChanged,
                                    TNotifyEvent AOnFreed);

  // --- Announcing changes
  void PropertyChanged(const std::string& APropertyName) { DoPropertyChanged(this, APropertyName); }
  void PropertyChanged(TObject* AInitiator, const std::string& APropertyName) {
    DoPropertyChanged(AInitiator, APropertyName);
  }
  void PropertiesChanged(const TkyxPropertyNames& APropertyNames);
  void PropertiesChanged(TObject* AInitiator, const TkyxPropertyNames& APropertyNames);
  // The standard handler for sub-objects: relays their change as this
  // object's own (same initiator and name) unless PropertyChangeNotifyIgnore.
  void PropertyChangeNotify(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                            const std::string& APropertyName);
  // Announces a change of any notifying object (nothing for other objects).
  static void PropertyChangedC(TObject* AInstance, TObject* AInitiator, const std::string& APropertyName);
  // Copies the published property ANameObserved of the initiator into
  // AInstancePropagate (property ANamePropagate, or ANameObserved when empty)
  // when the change comes from this object and matches; true when copied.
  bool PropertyChangedCheckPropagate(TObject* AInitiator, const std::string& ANameObserved,
                                     const std::string& APropertyNameChanged, TObject* AInstancePropagate,
                                     const std::string& ANamePropagate);

  // --- Name matching. Names compare without regard to letter case; "*"
  // matches everything and a trailing "*" matches by prefix (compared with
  // case), except for the exact-match names "ItemAdded" and "ItemExtracted"
  // and when AExactMatch is set.
  static bool PropertyChangeNameCheck(const std::string& ANameObserved, const std::string& ANameChanged,
                                      bool AExactMatch = false);
  static bool PropertyChangeNameCheck(const TObject* AInitiatorObserved, const TObject* AInitiator,
                                      const std::string& ANameObserved, const std::string& ANameChanged,
                                      bool AExactMatch = false);
  // The class must be given (assertion); the initiator descends from it.
  static bool PropertyChangeNameCheck(TClass AInitiatorClassObserved, const TObject* AInitiator,
                                      const std::string& ANameObserved, const std::string& ANameChanged,
                                      bool AExactMatch = false);
  // This object is the initiator and the names match.
  bool PropertyChangeNameCheck(const TObject* AInitiator, const std::string& ANameObserved,
                               const std::string& ANameChanged, bool AExactMatch = false) const;
  static bool PropertyChangeNamesCheck(const TObject* AInitiatorObserved, const TObject* AInitiator,
                                       const TkyxPropertyNames& ANamesObserved, const std::string& ANameChanged,
                                       bool AExactMatch = false);
  static bool PropertyChangeNamesCheck(TClass AInitiatorClassObserved, const TObject* AInitiator,
                                       const TkyxPropertyNames& ANamesObserved, const std::string& ANameChanged,
                                       bool AExactMatch = false);
  static bool PropertyChangeNamesCheck(const TkyxPropertyNames& ANamesObserved, const std::string& ANameChanged,
                                       bool AExactMatch = false);
  bool PropertyChangeNamesCheck(const TObject* AInitiator, const TkyxPropertyNames& ANamesObserved,
                                const std::string& ANameChanged, bool AExactMatch = false) const;
  // The class form "called on a class".
  static bool PropertyChangeNamesCheckC(TClass AClass, const TObject* AInitiator,
                                        const TkyxPropertyNames& ANamesObserved, const std::string& ANameChanged,
                                        bool AExactMatch = false) {
    return PropertyChangeNamesCheck(AClass, AInitiator, ANamesObserved, ANameChanged, AExactMatch);
  }
  // Position of the first observed name that equals the changed name
  // (letter case ignored; no wildcards), or -1; -1 as well when the initiator
  // does not qualify.
  int32_t PropertyChangeNameIndexOf(const TObject* AInitiator, const TkyxPropertyNames& APropertyNamesObserved,
                                    const std::string& APropertyNameChanged) const;
  static int32_t PropertyChangeNameIndexOfC(const TObject* AInitiatorObserved, const TObject* AInitiator,
                                            const TkyxPropertyNames& APropertyNamesObserved,
                                            const std::string& APropertyNameChanged);
  static int32_t PropertyChangeNameIndexOfC(TClass AInitiatorClassObserved, const TObject* AInitiator,
                                            const TkyxPropertyNames& APropertyNamesObserved,
                                            const std::string& APropertyNameChanged);
  // For each position whose observed name matches, announces the propagated
  // name of that position on AInstancePropagate (with itself as initiator).
  // False unless AInitiator is this object; the target must be given and the
  // lists must be equally long (assertions). True when one was announced.
  bool PropertyChangeNamesCheckPropagate(TObject* AInitiator, const TkyxPropertyNames& ANamesObserved,
                                         const std::string& ANameChanged, const TkyxPropertyNames& ANamesPropagate,
                                         TObject* AInstancePropagate, bool AExactMatch = false);
  // The same with one list of objects per observed name; each of them
  // announces the propagated name with itself as initiator.
  void PropertyChangeNamesCheckPropagate2(TObject* AInitiator, const TkyxPropertyNames& ANamesObserved,
                                          const std::string& ANameChanged, const TkyxPropertyNames& ANamesPropagate,
                                          const std::vector<std::vector<TkyxPersistent*>>& AInstancesPropagate,
                                          bool AExactMatch = false);

  // --- Property information
  static TObject* GetObjectProp(const TObject* AInstance, const std::string& APropName);
  static TObject* GetObjectProp(const TObject* AInstance, const TPropInfo* APropInfo);
  // The published property of AClass by name, or nullptr; EPropertyError
  // "%s.PropInfoGet: property %s not found" when missing and asked to raise.
  static const TPropInfo* PropInfoGet(TClass AClass, const std::string& AName, bool ARaiseErrorIfNotExist);
  const TPropInfo* PropInfoGet(const std::string& AName, bool ARaiseErrorIfNotExist) const {
    return PropInfoGet(ClassType(), AName, ARaiseErrorIfNotExist);
  }
  // The class of an object-typed property (published, or PropertyClassGet),
  // checked against ABaseClass when given (EPropertyError, EPropertyConvertError).
  TClass PropInfoGet_Class(const std::string& AName, TClass ABaseClass) const;

  // --- Owned object properties
  // Records that the object in AField is owned (freed with this object, the
  // last registered first). A record of that name must be for the same field
  // (assertion).
  template <class T>
  void ObjectPropertyRegister(T*& AField, const std::string& APropName) {
    if (ObjectPropertyFind(APropName, &AField)) return;
    ObjectPropertyAdd(new TkyxObjectProperty(APropName, AField));
  }
  // The field's object, created with the standard factory (the property's
  // class through its class description) and registered when the field is empty.
  template <class T>
  T* ObjectPropertyForce(T*& AField, const std::string& APropName, TClass ABaseClass = nullptr) {
    if (AField != nullptr) return AField;
    return ObjectPropertyForceWith(AField, APropName,
                                   TkyxObjectPropertyFactory::Of(this, &TkyxPersistent::ObjectPropertyCreateDefault),
                                   ABaseClass);
  }
  // The same with a caller's factory. EkyxDestroyInProgress while being
  // destroyed; when the factory filled the field itself, the new object is freed.
  template <class T>
  T* ObjectPropertyForceWith(T*& AField, const std::string& APropName, TkyxObjectPropertyFactory AFactory,
                             TClass ABaseClass = nullptr) {
    if (AField != nullptr) return AField;
    TObject* created = ObjectPropertyCreateWith(APropName, AFactory, ABaseClass ? ABaseClass : T::StaticClass());
    if (AField != nullptr) {
      delete created;
      return AField;
    }
    T* typed = dynamic_cast<T*>(created);
    if (created != nullptr && typed == nullptr) {
      delete created;
      ObjectPropertyClassMismatch(APropName);
    }
    AField = typed;
    if (typed != nullptr) ObjectPropertyRegister(AField, APropName);
    return AField;
  }

  // The class of an object-typed property that has no published description;
  // nullptr by default. Classes with such owned properties override it.
  virtual TClass PropertyClassGet(const std::string& APropertyName) const;

  // --- Property updates (the setter pattern). Each returns true when the value
  // changed (and was announced), false when it was equal.
  bool PropertyUpdate(const std::string& APropertyName, bool& AField, bool ANewValue,
                      TkyxPropertyUpdateNotificationFailedAction AAction = kyxpunfaIgnore);
  bool PropertyUpdate(const std::string& APropertyName, uint8_t& AField, uint8_t ANewValue,
                      TkyxPropertyUpdateNotificationFailedAction AAction = kyxpunfaIgnore);
  bool PropertyUpdate(const std::string& APropertyName, int8_t& AField, int8_t ANewValue,
                      TkyxPropertyUpdateNotificationFailedAction AAction = kyxpunfaIgnore);
  bool PropertyUpdate(const std::string& APropertyName, uint16_t& AField, uint16_t ANewValue,
                      TkyxPropertyUpdateNotificationFailedAction AAction = kyxpunfaIgnore);
  bool PropertyUpdate(const std::string& APropertyName, int16_t& AField, int16_t ANewValue,
                      TkyxPropertyUpdateNotificationFailedAction AAction = kyxpunfaIgnore);
  bool PropertyUpdate(const std::string& APropertyName, int32_t& AField, int32_t ANewValue,
                      TkyxPropertyUpdateNotificationFailedAction AAction = kyxpunfaIgnore);
  bool PropertyUpdate(const std::string& APropertyName, uint32_t& AField, uint32_t ANewValue,
                      TkyxPropertyUpdateNotificationFailedAction AAction = kyxpunfaIgnore);
  bool PropertyUpdate(const std::string& APropertyName, int64_t& AField, int64_t ANewValue,
                      TkyxPropertyUpdateNotificationFailedAction AAction = kyxpunfaIgnore);
  bool PropertyUpdate(const std::string& APropertyName, uint64_t& AField, uint64_t ANewValue,
                      TkyxPropertyUpdateNotificationFailedAction AAction = kyxpunfaIgnore);
  // Changed when the values differ as doubles or either is not a number.
  bool PropertyUpdate(const std::string& APropertyName, float& AField, float ANewValue,
                      TkyxPropertyUpdateNotificationFailedAction AAction = kyxpunfaIgnore);
  bool PropertyUpdate(const std::string& APropertyName, double& AField, double ANewValue,
                      TkyxPropertyUpdateNotificationFailedAction AAction = kyxpunfaIgnore);
  // Changed when |new - old| >= AEpsilon (a difference that is not a number
  // counts as unchanged).
  bool PropertyUpdate(const std::string& APropertyName, double& AField, double ANewValue, double AEpsilon,
                      TkyxPropertyUpdateNotificationFailedAction AAction = kyxpunfaIgnore);
  // Case-sensitive comparison; the string handler.
  bool PropertyUpdate(const std::string& APropertyName, std::string& AField, const std::string& ANewValue,
                      TkyxPropertyUpdateNotificationFailedAction AAction = kyxpunfaIgnore);
  // Enumerations: changed when the bytes differ.
  template <class E>
    requires std::is_enum_v<E>
  bool PropertyUpdate(const std::string& APropertyName, E& AField, E ANewValue,
                      TkyxPropertyUpdateNotificationFailedAction AAction = kyxpunfaIgnore) {
    if (std::memcmp(&AField, &ANewValue, sizeof(E)) == 0) return false;
    return FDoPropertyUpdateOrd[AAction](APropertyName, &AField, &ANewValue, static_cast<int32_t>(sizeof(E)));
  }

  // Any type T: PropertyUpdateTC<T> on this object.
  template <class T>
  bool PropertyUpdateT(const std::string& APropertyName, T& AField, const T& ANewValue,
                       TkyxPropertyUpdateNotificationFailedAction AAction = kyxpunfaIgnore) {
    return PropertyUpdateTC<T>(this, APropertyName, AField, ANewValue, AAction);
  }

  // Any type T on any notifying object: a TkyxPersistent uses its handler
  // tables (or PropertyUpdateCustom); the library's lists and collections
  // announce through their PropertyChanged method; components and
  // IkyxNotifyable objects through their change list. Other classes raise
  // EkyxCaseExpressionNotHandled "Class not supported yet". On a failed
  // announcement an object that is no TkyxPersistent with kyxpunfaAbort gets
  // the old value back, announces again and returns false without raising.
  template <class T>
  static bool PropertyUpdateTC(TObject* AInstance, const std::string& APropertyName, T& AField, const T& ANewValue,
                               TkyxPropertyUpdateNotificationFailedAction AAction = kyxpunfaIgnore) {
    if (AField == ANewValue) return false;
    if (auto* persistent = dynamic_cast<TkyxPersistent*>(AInstance)) {
      constexpr TkyxPropertyUpdateHandlerType kind = detail::PropertyUpdateHandlerTypeOf<T>();
      if constexpr (kind == kyxpuhtStr) {
        return persistent->FDoPropertyUpdateStr[AAction](APropertyName, AField, ANewValue);
      } else if constexpr (kind == kyxpuhtOrd) {
        static_assert(std::is_trivially_copyable_v<T>);
        return persistent->FDoPropertyUpdateOrd[AAction](APropertyName, &AField, &ANewValue,
                                                          static_cast<int32_t>(sizeof(T)));
      } else {
        return persistent->PropertyUpdateCustom(detail::PropertyUpdateTypeInfo<T>(), APropertyName, &AField,
                                                &ANewValue, AAction);
      }
    }
    TkyxPropertyUpdateAnnouncer announcer(AInstance);
    T old = AField;
    AField = ANewValue;
    try {
      announcer.Announce(APropertyName);
    } catch (...) {
      if (AAction == kyxpunfaIgnore) throw;
      AField = old;
      announcer.AnnounceIgnoringErrors(APropertyName);
      return false;
    }
    return true;
  }

  // The update for a value described by type information: AField and
  // ANewValue point at values of that type (see the implementation for the
  // kinds). Integers, characters, enumerations and sets compare by their
  // ordinal size (1, 2, 4 bytes), floats by size (Single bit for bit, 8-byte
  // floats as Double), 64-bit integers as such, strings as strings; any
  // other kind goes to PropertyUpdateCustom.
  bool PropertyUpdate_t(const TTypeInfo* ATypeInfo, const std::string& APropertyName, void* AField,
                        const void* ANewValue, TkyxPropertyUpdateNotificationFailedAction AAction = kyxpunfaIgnore);
  template <class T>
  bool PropertyUpdate_t(const std::string& APropertyName, T& AField, const T& ANewValue,
                        TkyxPropertyUpdateNotificationFailedAction AAction = kyxpunfaIgnore) {
    return PropertyUpdate_t(detail::PropertyUpdateTypeInfo<T>(), APropertyName, &AField, &ANewValue, AAction);
  }
  // PropertyUpdate_t with the type of this class's published property of
  // that name: EPropertyError "Could not find description for property %s.%s"
  // or "Invalid description for property %s.%s".
  bool PropertyUpdateByRTTI(const std::string& APropertyName, void* AField, const void* ANewValue,
                            TkyxPropertyUpdateNotificationFailedAction AAction = kyxpunfaIgnore);
  template <class T>
  bool PropertyUpdateByRTTI(const std::string& APropertyName, T& AField, const T& ANewValue,
                            TkyxPropertyUpdateNotificationFailedAction AAction = kyxpunfaIgnore) {
    return PropertyUpdateByRTTI(APropertyName, static_cast<void*>(&AField), static_cast<const void*>(&ANewValue),
                                AAction);
  }

  // Replaces a link to another notifying object and moves the subscriptions
  // with it: the handlers' receivers leave the old object's lists (unless it
  // is being destroyed) and join the new one's (AOnFreed first, "already
  // exists" when its receiver is registered there). PropertyChanging, store,
  // then the announcement when APropertyName is not empty. PropertyUpdating
  // is not called.
  template <class T>
  bool PropertyUpdateReference(T*& AField, T* ANewValue, TNotifyEvent AOnFreed,
                               TkyxPropertyChangeNotifyEvent AOnChanged, const std::string& APropertyName) {
    static_assert(std::is_base_of_v<TkyxPersistent, T>);
    if (AField == ANewValue) return false;
    ReferenceUnsubscribe(AField, AOnFreed, AOnChanged);
    PropertyChanging(APropertyName);
    AField = ANewValue;
    ReferenceSubscribe(ANewValue, AOnFreed, AOnChanged);
    if (!APropertyName.empty()) PropertyChanged(this, APropertyName);
    return true;
  }

protected:
  // --- Hooks
  // Passes the change to the change list, if there is one.
  virtual void DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName);
  // True to absorb a change relayed from a sub-object; false by default.
  virtual bool PropertyChangeNotifyIgnore(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                          const std::string& APropertyName);
  // Just before a property's field is replaced.
  virtual void PropertyChanging(const std::string& APropertyName);
  // First of all in an update that changes a value.
  virtual void PropertyUpdating(const std::string& APropertyName, const void* AField, const void* ANewValue);
  // Updates a value of a type the generic updates do not handle; raises
  // EkyxNotImplemented by default.
  virtual bool PropertyUpdateCustom(const TTypeInfo* ATypeInfo, const std::string& APropertyName, void* AField,
                                    const void* ANewValue, TkyxPropertyUpdateNotificationFailedAction AAction);
  // First step of AfterConstruction.
  virtual void CreateInit();
  // On the change from kyxposCreating to kyxposInitializing: set defaults here.
  virtual void DefaultsInit();
  // When a bulk update begins (loading, assigning).
  virtual void StateUpdateBegin();
  // When the object returns to kyxposReady from a bulk update or from construction.
  virtual void StateUpdateEnd();

  // The handler tables, indexed by the failed action.
  TDoPropertyUpdateOrd FDoPropertyUpdateOrd[2];
  TDoPropertyUpdateStr FDoPropertyUpdateStr[2];

private:
  // How PropertyUpdateTC announces on objects that are no TkyxPersistent.
  class TkyxPropertyUpdateAnnouncer {
  public:
    explicit TkyxPropertyUpdateAnnouncer(TObject* AInstance);
    void Announce(const std::string& APropertyName);
    void AnnounceIgnoringErrors(const std::string& APropertyName) noexcept;

  private:
    TObject* FInstance;
    TkyxPropertyChangedMethod FMethod;
    TkyxPropertyChangeNotifications* FList = nullptr;
  };

  bool DoPropertyUpdateOrd_Ignore(const std::string& APropertyName, void* AField, const void* ANewValue,
                                  int32_t ASize);
  bool DoPropertyUpdateOrd_Abort(const std::string& APropertyName, void* AField, const void* ANewValue,
                                 int32_t ASize);
  bool DoPropertyUpdateStr_Ignore(const std::string& APropertyName, std::string& AField,
                                  const std::string& ANewValue);
  bool DoPropertyUpdateStr_Abort(const std::string& APropertyName, std::string& AField,
                                 const std::string& ANewValue);
  bool PropertyUpdateRaw(const std::string& APropertyName, void* AField, const void* ANewValue, int32_t ASize,
                         TkyxPropertyUpdateNotificationFailedAction AAction);

  void NotificationsProcessed(TObject* Sender);
  bool ObjectPropertyFind(const std::string& APropName, const void* AField) const;
  void ObjectPropertyAdd(TkyxObjectProperty* AProperty);
  TObject* ObjectPropertyCreateDefault(TClass AClass);
  TObject* ObjectPropertyCreateWith(const std::string& APropName, TkyxObjectPropertyFactory AFactory,
                                    TClass ABaseClass);
  [[noreturn]] void ObjectPropertyClassMismatch(const std::string& APropName) const;
  void ReferenceUnsubscribe(TkyxPersistent* AOld, const TNotifyEvent& AOnFreed,
                            const TkyxPropertyChangeNotifyEvent& AOnChanged);
  void ReferenceSubscribe(TkyxPersistent* ANew, const TNotifyEvent& AOnFreed,
                          const TkyxPropertyChangeNotifyEvent& AOnChanged);

  TkyxFreeNotifications* FFreeNotifications = nullptr;
  std::vector<TkyxObjectProperty*>* FObjectProperties = nullptr;
  TkyxPropertyChangeNotifications* FPropertyChangeNotifications = nullptr;
  TkyxPersistentObjectState FState = kyxposCreating;
  int32_t FStateNotificationPendingCount = 0;
  TkyxPersistentObjectState FStatePrevious = kyxposCreating;
};

// --- Object properties with a container ------------------------------------------------

// An object property that knows its container and name. Its container link
// clears itself when the container is freed.
class TkyxPersistentObjectPropertyBase : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxPersistentObjectPropertyBase, TkyxPersistent)
public:
  // Both must be given (assertions).
  TkyxPersistentObjectPropertyBase(TkyxPersistent* AContainer, const std::string& AName);
  ~TkyxPersistentObjectPropertyBase() override;

  // The container must still be there (assertion).
  TkyxPersistent* Container() const;
  const std::string& Name() const { return FName; }
  // The type information of the value the property holds; nullptr by default.
  virtual const TTypeInfo* ValueTypeInfo() const;

  // Called for every TkyxPersistent under construction: creates the object
  // properties of AContainer's class that are published with a class
  // descending from this one. The platform's type information gives getters,
  // not fields, so such a property cannot be filled here: one that exists
  // raises EkyxNotSupported naming the property.
  static void ContainerInitialize(TkyxPersistent* AContainer);

private:
  void ContainerFreed(TObject* Sender);

  TkyxPersistent* FContainer;
  std::string FName;
};

// --- Notifying contract for interfaced objects ----------------------------------------------

// Gives an interfaced object the IkyxNotifyable contract over the change and
// free lists of a target object. The interfaced object sets the state to
// kyxposReady after its construction and to kyxposDestroying before its
// destruction.
class TkyxNotifyableImpl : public TObject {
  KYX_DECLARE_CLASS(TkyxNotifyableImpl, TObject)
public:
  // Not set up: state kyxposNone, no targets.
  TkyxNotifyableImpl();
  // Leaves the target's free list, then frees its own free list.
  ~TkyxNotifyableImpl() override;

  // Both lists must be given, the change list's sender must be the free
  // list's owner and the helper must not be set up yet (assertions). State
  // kyxposCreating; the helper forgets both lists when the target is freed.
  void Setup(TkyxPropertyChangeNotifications* ATargetChangeNotifications,
             TkyxFreeNotifications* ATargetFreeNotifications);
  // Creates a change list and a free list for ATarget (which must be given)
  // and a helper set up over them; the caller owns all three.
  static TkyxNotifyableImpl* Setup(TObject* ATarget, TkyxPropertyChangeNotifications*& AChangeNotifications,
                                   TkyxFreeNotifications*& AFreeNotifications);

  // The target's lists; nullptr once the target is gone.
  TkyxPropertyChangeNotifications* ChangeNotificationsGet() const { return FTargetChangeNotifications; }
  TkyxFreeNotifications* FreeNotificationsGet() const { return FTargetFreeNotifications; }
  bool IsSourceOfNotification(TObject* AInitiator, const TkyxPropertyNames& ANamesObserved,
                              const std::string& APropertyNameChanged, bool AExactMatch) const;
  // Notifies the target's change list (which must exist) with its sender as initiator.
  void PropertyChanged(const std::string& APropertyName);
  // OnStateGet when set; kyxposDestroying without target list; the target's
  // state for a TkyxPersistent; for a notifying object list kyxposReady or
  // kyxposDestroying; otherwise the helper's own state (EkyxNotImplemented
  // "[NotifyableImpl].StateGet" when it was never set).
  TkyxPersistentObjectState StateGet() const;
  // A helper in kyxposDestroying must not change state (assertion).
  void StateSet(TkyxPersistentObjectState AValue);
  TkyxPersistentObjectState State() const { return StateGet(); }

  TkyxFreeNotifications* FreeNotifications() const { return FFreeNotifications; }
  const TkyxPersistentObjectStateGetFunc& OnStateGet() const { return FOnStateGet; }
  void OnStateGetSet(TkyxPersistentObjectStateGetFunc AValue) { FOnStateGet = AValue; }

private:
  void TargetFreed(TObject* Sender);

  TkyxFreeNotifications* FFreeNotifications;
  TkyxPersistentObjectStateGetFunc FOnStateGet;
  TkyxPersistentObjectState FState = kyxposNone;
  TkyxPropertyChangeNotifications* FTargetChangeNotifications = nullptr;
  TkyxFreeNotifications* FTargetFreeNotifications = nullptr;
};

// True when the methods' objects and code are equal.
template <class Sig>
bool MethodsEqual(const TMethod<Sig>& AMethod1, const TMethod<Sig>& AMethod2) noexcept {
  return AMethod1 == AMethod2;
}

}  // namespace kyx
