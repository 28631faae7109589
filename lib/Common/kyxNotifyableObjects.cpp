/*
 * Lets objects tell observers about property changes and about their own destruction. A property
 * update compares the old and new value, runs the hooks, stores the value and announces the name,
 * with or without undoing the store when an observer fails. Subscriptions sit in lists made on
 * first use; the free functions find them for persistents, for objects carrying a lists part, for
 * platform components through a hidden helper child, and for IkyxNotifyable implementers. The
 * object state, moved on by AfterConstruction and BeforeDestruction, selects the bulk-update hooks
 * and keeps missing lists from being made once destruction has begun. How an object's type is to
 * be cast is remembered per thread.
 */
#include "lib/Common/kyxNotifyableObjects.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <unordered_set>

#include "lib/Common/kyxDynamicTypeSlots.h"
#include "lib/Common/kyxTypInfoUtils.h"
#include "lib/Common/kyxTypes.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Demangle.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxPersistent) {}
KYX_IMPLEMENT_CLASS(TkyxPersistentObjectPropertyBase) { b.Prop("Name", &TkyxPersistentObjectPropertyBase::Name); }
KYX_IMPLEMENT_CLASS(TkyxNotifyableImpl) {}

namespace {

// Names under which lists announce items entering and leaving; an observer
// of one of them hears only that exact name, never a wildcard.
bool IsExactMatchName(const std::string& AName) {
  static const std::array<const char*, 2> names{"ItemAdded", "ItemExtracted"};
  // SameText ignores letter case, so "itemadded" counts as well.
  for (const char* name : names)
    if (SameText(AName, name)) return true;
  return false;
}

bool ComponentDestroying(const TComponent* AComponent) {
  return AComponent->ComponentState().Contains(csDestroying);
}

// A component's hidden helper child of class H, created when missing;
// nullptr when a child of that name has another class or when the helper is
// missing and may not be created (AIfNotDestroying on a destroying component).
template <class H>
H* ComponentHelperOf(TComponent* AComponent, bool AIfNotDestroying) {
  const bool destroying = ComponentDestroying(AComponent);
  if (destroying && AIfNotDestroying) return nullptr;
  // The search comes before the raise: a destroying component still hands out a helper it already
  // has when the caller allows it, and only making a new one fails.
  if (TComponent* child = AComponent->FindComponent(H::NameDefault())) return dynamic_cast<H*>(child);
  EkyxDestroyInProgress::CheckRaise(destroying);
  return Create<H>(AComponent);
}

// Which cast answers for an object of a given dynamic type: the first that
// succeeds in the destroy check's order (Check) and in the notification
// lists' order (List, which tries no Free or Changes).
enum class TDestroyCheckKind : uint8_t { Persistent, Lists, Component, Free, Changes, Notifyable, None };

// The two differ only for the notification lists themselves: a TkyxFreeNotifications object that
// does not implement IkyxNotifyable has Check = Free and List = None.
struct TDestroyCheckKinds {
  TDestroyCheckKind Check;
  TDestroyCheckKind List;
};

// The order of the casts is the rule: an object that fits several kinds gets the first one tried,
// so a persistent that also implements IkyxNotifyable is handled as a persistent. Changing the
// order changes which list its observers end up in.
TDestroyCheckKinds DestroyCheckKindFind(const TObject* AInstance) {
  const auto kinds = [](TDestroyCheckKind AKind) { return TDestroyCheckKinds{AKind, AKind}; };
  if (dynamic_cast<const TkyxPersistent*>(AInstance) != nullptr) return kinds(TDestroyCheckKind::Persistent);
  if (dynamic_cast<const TkyxNotificationLists*>(AInstance) != nullptr) return kinds(TDestroyCheckKind::Lists);
  if (dynamic_cast<const TComponent*>(AInstance) != nullptr) return kinds(TDestroyCheckKind::Component);
  const bool notifyable = dynamic_cast<const IkyxNotifyable*>(AInstance) != nullptr;
  const TDestroyCheckKind list = notifyable ? TDestroyCheckKind::Notifyable : TDestroyCheckKind::None;
  if (dynamic_cast<const TkyxFreeNotifications*>(AInstance) != nullptr) return {TDestroyCheckKind::Free, list};
  if (dynamic_cast<const TkyxPropertyChangeNotifications*>(AInstance) != nullptr)
    return {TDestroyCheckKind::Changes, list};
  return kinds(list);
}

// Whether a static down-cast of AInstance to T lands where the dynamic one
// does (it does not when the object holds more than one TObject).
template <class T>
bool StaticCastAnswers(const TObject* AInstance) {
  // Asked only for a kind whose dynamic cast has just succeeded, so equal pointers mean that the
  // cheaper cast reaches the same part of the object.
  return static_cast<const T*>(AInstance) == dynamic_cast<const T*>(AInstance);
}

bool StaticCastAnswersFor(TDestroyCheckKind AKind, const TObject* AInstance) {
  switch (AKind) {
    case TDestroyCheckKind::Persistent:
      return StaticCastAnswers<TkyxPersistent>(AInstance);
    case TDestroyCheckKind::Component:
      return StaticCastAnswers<TComponent>(AInstance);
    case TDestroyCheckKind::Free:
      return StaticCastAnswers<TkyxFreeNotifications>(AInstance);
    case TDestroyCheckKind::Changes:
      return StaticCastAnswers<TkyxPropertyChangeNotifications>(AInstance);
    // Lists are reached by their stored distance and notifyables by a dynamic cast at the place of
    // use, so neither needs an answer here.
    default:
      return false;
  }
}

// The destroy check runs for every free-notification and change
// subscription made, and so does the lookup of an object's notification
// lists; trying up to six casts each time was a good part of building an
// object tree. The answering cast is remembered per dynamic type, and so is
// whether a static cast may stand in for it (the dynamic one searches the
// class graph again on every call). The library's lists and collections
// carry TkyxNotificationLists beside their platform class, which no static
// cast from TObject reaches: for them the distance between the two parts is
// remembered instead. No class takes TkyxNotificationLists as a virtual
// base, so that distance is the same for every object the key describes.
struct TDestroyCheckKindsSlot {
  TkyxDynamicTypeKey Key;
  TDestroyCheckKinds Kinds;
  bool CheckStatic;
  bool ListStatic;
  // Whether the type has a TkyxNotificationLists part (at ListsOffset).
  bool HasLists;
  // Bytes from the TObject part to the lists part. It is 0 when there is none, so HasLists has to
  // be asked before the distance is used. Both are filled whatever the kinds are, because a
  // persistent may carry a lists part too.
  std::ptrdiff_t ListsOffset;
};

// The slots go in pairs: a type may take either slot of its pair, so that
// two busy types that meet in one pair do not keep asking the casts again
// in turn. The answer asked last goes into the pair's first slot.
constexpr size_t CDestroyCheckKindsSlots = 512;
// One table per thread, so lookups and fills need no lock; each thread learns the types anew. 512
// slots make 256 pairs.
thread_local TDestroyCheckKindsSlot GDestroyCheckKinds[CDestroyCheckKindsSlots];

std::ptrdiff_t ListsOffsetFind(const TObject* AInstance) {
  const auto* lists = dynamic_cast<const TkyxNotificationLists*>(AInstance);
  if (lists == nullptr) return 0;
  return reinterpret_cast<const char*>(lists) - reinterpret_cast<const char*>(AInstance);
}

// The slow path, kept out of line so that the inlined lookup stays small. The returned reference
// holds until the same pair is filled again, so callers must read what they need from it before
// running code that may look up other types.
[[gnu::noinline]] const TDestroyCheckKindsSlot& DestroyCheckKindsFill(TDestroyCheckKindsSlot* APair,
                                                                      const TkyxDynamicTypeKey& AKey,
                                                                      const TObject* AInstance) {
  // The newer type takes the first slot and pushes the older one to the second. When types A, B
  // and C meet in one pair, it holds A, then B and A, then C and B; A has to be worked out again
  // when it is next asked for.
  APair[1] = APair[0];
  const TDestroyCheckKinds kinds = DestroyCheckKindFind(AInstance);
  APair[0] = TDestroyCheckKindsSlot{AKey,
                                    kinds,
                                    StaticCastAnswersFor(kinds.Check, AInstance),
                                    StaticCastAnswersFor(kinds.List, AInstance),
                                    dynamic_cast<const TkyxNotificationLists*>(AInstance) != nullptr,
                                    ListsOffsetFind(AInstance)};
  return APair[0];
}

inline const TDestroyCheckKindsSlot& DestroyCheckKindsOf(const TObject* AInstance) {
  const TkyxDynamicTypeKey key = DynamicTypeKeyOf(AInstance);
  // Clearing the lowest bit gives the first slot of the pair: index 7 becomes 6, and the pair is
  // slots 6 and 7.
  TDestroyCheckKindsSlot* pair = &GDestroyCheckKinds[DynamicTypeSlotIndex(key, CDestroyCheckKindsSlots) & ~size_t{1}];
  if (pair[0].Key == key) [[likely]]
    return pair[0];
  if (pair[1].Key == key) return pair[1];
  return DestroyCheckKindsFill(pair, key, AInstance);
}

// AInstance as a T, by the cast the slot found to answer.
template <class T>
T* CastBySlot(TObject* AInstance, bool AStatic) {
  return AStatic ? static_cast<T*>(AInstance) : dynamic_cast<T*>(AInstance);
}

template <class T>
const T* CastBySlot(const TObject* AInstance, bool AStatic) {
  return AStatic ? static_cast<const T*>(AInstance) : dynamic_cast<const T*>(AInstance);
}

// AInstance's TkyxNotificationLists part, by the distance the slot holds.
TkyxNotificationLists* ListsBySlot(TObject* AInstance, const TDestroyCheckKindsSlot& ASlot) {
  // Valid only for a slot with HasLists set; otherwise the distance 0 would pass the object off as
  // a lists part.
  return reinterpret_cast<TkyxNotificationLists*>(reinterpret_cast<char*>(AInstance) + ASlot.ListsOffset);
}

const TkyxNotificationLists* ListsBySlot(const TObject* AInstance, const TDestroyCheckKindsSlot& ASlot) {
  return reinterpret_cast<const TkyxNotificationLists*>(reinterpret_cast<const char*>(AInstance) +
                                                        ASlot.ListsOffset);
}

}  // namespace

// --- EkyxDestroyInProgress -----------------------------------------------------------------

EkyxDestroyInProgress::EkyxDestroyInProgress() : Exception("Object is being finalized") {}

// Null counts as being destroyed, so CheckRaise raises for a null object too. An object of a kind
// that has no notion of destruction counts as alive.
bool EkyxDestroyInProgress::Check(const TObject* AInstance) {
  if (AInstance == nullptr) return true;
  const TDestroyCheckKindsSlot& slot = DestroyCheckKindsOf(AInstance);
  const bool direct = slot.CheckStatic;
  switch (slot.Kinds.Check) {
    case TDestroyCheckKind::Persistent:
      return CastBySlot<TkyxPersistent>(AInstance, direct)->InDestroy();
    case TDestroyCheckKind::Lists:
      return ListsBySlot(AInstance, slot)->InDestroy();
    case TDestroyCheckKind::Component:
      return ComponentDestroying(CastBySlot<TComponent>(AInstance, direct));
    case TDestroyCheckKind::Free:
      return CastBySlot<TkyxFreeNotifications>(AInstance, direct)->InDestroy();
    case TDestroyCheckKind::Changes:
      return CastBySlot<TkyxPropertyChangeNotifications>(AInstance, direct)->InDestroy();
    case TDestroyCheckKind::Notifyable:
      return dynamic_cast<IkyxNotifyable*>(const_cast<TObject*>(AInstance))->StateGet() == kyxposDestroying;
    case TDestroyCheckKind::None:
      break;
  }
  return false;
}

// The static type already tells how to ask, so this overload does without the type lookup.
bool EkyxDestroyInProgress::Check(const TkyxPersistent* AInstance) {
  return AInstance == nullptr || AInstance->InDestroy();
}

void EkyxDestroyInProgress::CheckRaise(bool ACondition) {
  if (ACondition) throw EkyxDestroyInProgress();
}

void EkyxDestroyInProgress::CheckRaise(const TObject* AInstance) { CheckRaise(Check(AInstance)); }

void EkyxDestroyInProgress::StateCheckRaise(TkyxPersistentObjectState AState) {
  CheckRaise(AState == kyxposDestroying);
}

// --- TkyxNotificationLists -----------------------------------------------------------------

TkyxNotificationLists::~TkyxNotificationLists() { NotificationListsFree(); }

// A list that exists is handed out even during destruction, so that receivers can still be found
// in it. Only making a new one raises EkyxDestroyInProgress.
TkyxFreeNotifications* TkyxNotificationLists::FreeNotifications() {
  if (FFreeNotifications == nullptr) {
    EkyxDestroyInProgress::CheckRaise(FInDestroy);
    FFreeNotifications = new TkyxFreeNotifications(FObject);
  }
  return FFreeNotifications;
}

TkyxPropertyChangeNotifications* TkyxNotificationLists::PropertyChangeNotifications() {
  if (FPropertyChangeNotifications == nullptr) {
    EkyxDestroyInProgress::CheckRaise(FInDestroy);
    FPropertyChangeNotifications = new TkyxPropertyChangeNotifications(FObject);
  }
  return FPropertyChangeNotifications;
}

void TkyxNotificationLists::PropertyChanged(TObject* AInitiator, const std::string& APropertyName) {
  // No list means that nobody has subscribed; none is made just to announce.
  if (FPropertyChangeNotifications != nullptr) FPropertyChangeNotifications->Notify(AInitiator, APropertyName);
}

void TkyxNotificationLists::NotificationListsFree() {
  // Set before the lists go: an observer called back from here can then no longer make this object
  // create a fresh list. The pointers are cleared after each delete, so the call from the
  // destructor does nothing when the lists were freed earlier.
  FInDestroy = true;
  if (FPropertyChangeNotifications != nullptr) {
    delete FPropertyChangeNotifications;
    FPropertyChangeNotifications = nullptr;
  }
  if (FFreeNotifications != nullptr) {
    // Kept reachable while the receivers are told: they may look it up.
    delete FFreeNotifications;
    FFreeNotifications = nullptr;
  }
}

// --- Free functions ---------------------------------------------------------------------------

namespace {

// The free and the change lists are found the same way for every kind of
// object; the two kinds only differ in which list they fetch.
struct TFreeListKind {
  using TList = TkyxFreeNotifications;
  using THelper = TkyxComponentFreeNotifications;
  static TList* Of(TkyxPersistent* AObject) { return AObject->FreeNotifications(); }
  static TList* Of(TkyxNotificationLists* AObject) { return AObject->FreeNotifications(); }
  static TList* Of(THelper* AHelper) { return AHelper->FreeNotifications(); }
  static TList* Of(IkyxNotifyable* AObject) { return AObject->FreeNotificationsGet(); }
};

struct TChangeListKind {
  using TList = TkyxPropertyChangeNotifications;
  using THelper = TkyxComponentPropertyChangeNotifications;
  static TList* Of(TkyxPersistent* AObject) { return AObject->PropertyChangeNotifications(); }
  static TList* Of(TkyxNotificationLists* AObject) { return AObject->PropertyChangeNotifications(); }
  static TList* Of(THelper* AHelper) { return AHelper->ChangeNotifications(); }
  static TList* Of(IkyxNotifyable* AObject) { return AObject->ChangeNotificationsGet(); }
};

// Finds the list of kind K for an object of unknown class. With AIfNotDestroying, a null or
// destroying object gives nullptr. Without it, null fails the assertion, and a destroying object
// gives the list it still has or raises EkyxDestroyInProgress.
template <class K>
typename K::TList* NotificationListOf(TObject* AObject, bool AIfNotDestroying) {
  if (AObject == nullptr) {
    KYX_ASSERT(AIfNotDestroying);
    return nullptr;
  }
  const TDestroyCheckKindsSlot& slot = DestroyCheckKindsOf(AObject);
  switch (slot.Kinds.List) {
    case TDestroyCheckKind::Persistent: {
      auto* persistent = CastBySlot<TkyxPersistent>(AObject, slot.ListStatic);
      if (persistent->InDestroy() && AIfNotDestroying) return nullptr;
      return K::Of(persistent);
    }
    case TDestroyCheckKind::Lists: {
      TkyxNotificationLists* lists = ListsBySlot(AObject, slot);
      if (lists->InDestroy() && AIfNotDestroying) return nullptr;
      return K::Of(lists);
    }
    case TDestroyCheckKind::Component: {
      auto* helper =
          ComponentHelperOf<typename K::THelper>(CastBySlot<TComponent>(AObject, slot.ListStatic), AIfNotDestroying);
      // The helper is nullptr when the component is on its way out, or when a child of another
      // class has taken the helper's name.
      return helper != nullptr ? K::Of(helper) : nullptr;
    }
    case TDestroyCheckKind::Notifyable: {
      auto* notifyable = dynamic_cast<IkyxNotifyable*>(AObject);
      // The state is asked only when it matters, since StateGet can itself raise for an object
      // whose state is not known.
      if (AIfNotDestroying && notifyable->StateGet() == kyxposDestroying) return nullptr;
      return K::Of(notifyable);
    }
    // An object of a class that cannot notify is no error here; the caller gets nullptr and
    // decides what that means.
    default:
      return nullptr;
  }
}

}  // namespace

TkyxFreeNotifications* FreeNotificationsOf(TObject* AObject, bool AIfNotDestroying) {
  return NotificationListOf<TFreeListKind>(AObject, AIfNotDestroying);
}

TkyxPropertyChangeNotifications* PropertyChangeNotificationsOf(TObject* AObject, bool AIfNotDestroying) {
  return NotificationListOf<TChangeListKind>(AObject, AIfNotDestroying);
}

// Subscribes a receiver at most once: when the object that the event belongs to is listed already,
// the call changes nothing, even if the event names another method. Objects that cannot notify are
// skipped without a word, while a null object fails the assertion in the lookup.
void FreeNotificationAddTo(TObject* AObject, TNotifyEvent ANotifyEvent) {
  KYX_ASSERT(ANotifyEvent.Assigned());
  TkyxFreeNotifications* list = FreeNotificationsOf(AObject, false);
  if (list != nullptr && list->IndexOf(ANotifyEvent.Data()) < 0) list->Add(ANotifyEvent);
}

void FreeNotificationRemoveFrom(TObject* AObject, TObject* AReceiver) {
  // An object on its way out still holds its list until it tells its
  // observers: a receiver that goes first (a part the object frees in its
  // destructor) must leave it, or the object would call the freed receiver.
  // The casts come from the answers remembered for the object's type: every
  // subscription taken back passes here.
  TkyxFreeNotifications* existing = nullptr;
  if (AObject != nullptr) {
    const TDestroyCheckKindsSlot& slot = DestroyCheckKindsOf(AObject);
    // Only the Check kind is compared here, so the cast cannot fail. An object of another kind may
    // still have a lists part, which the second branch looks at.
    TkyxPersistent* persistent = slot.Kinds.Check == TDestroyCheckKind::Persistent
                                     ? CastBySlot<TkyxPersistent>(AObject, slot.CheckStatic)
                                     : nullptr;
    if (persistent != nullptr && persistent->InDestroy())
      existing = persistent->FreeNotificationsExisting();
    else if (TkyxNotificationLists* lists = slot.HasLists ? ListsBySlot(AObject, slot) : nullptr;
             lists != nullptr && lists->InDestroy())
      existing = lists->FreeNotificationsExisting();
  }
  if (existing != nullptr) {
    // A list already telling its receivers is not altered. Returning here also keeps the normal
    // lookup below from being tried for an object that is going.
    if (!existing->InDestroy()) existing->Delete(AReceiver, true);
    return;
  }
  // Reached for live objects and for destroying ones that have no list in reach. For the latter
  // the lookup mostly gives nullptr, and there is nothing to remove.
  try {
    TkyxFreeNotifications* list = FreeNotificationsOf(AObject, true);
    if (list != nullptr) list->Delete(AReceiver, true);
  } catch (const EkyxDestroyInProgress&) {
    // A list already being destroyed has let its observers go.
  }
}

void PropertyChangeNotificationAddTo(TObject* AObject, TkyxPropertyChangeNotifyEvent AOnChanged) {
  TkyxPropertyChangeNotifications* list = PropertyChangeNotificationsOf(AObject, false);
  if (list == nullptr) return;
  int32_t index;
  // The search goes by receiver. Subscribing the same handler again is harmless, but one receiver
  // with two different handlers on the same object fails the assertion.
  if (list->Find(AOnChanged.Data(), index)) {
    KYX_ASSERT(list->ItemGet(index)->OnChanged() == AOnChanged);
    return;
  }
  list->Add(AOnChanged);
}

void PropertyChangeNotificationRemoveFrom(TObject* AObject, TObject* AReceiver) {
  // A destroying or null object yields no list, so the call is valid in clean-up code that does
  // not know whether the object is still alive in state.
  TkyxPropertyChangeNotifications* list = PropertyChangeNotificationsOf(AObject, true);
  if (list != nullptr) list->Delete(AReceiver, true);
}

void PropertyChangedOf(TObject* AInstance, const std::string& APropertyName, TObject* AInitiator) {
  // Without an initiator the instance counts as the origin of its own change.
  TkyxPersistent::PropertyChangedC(AInstance, AInitiator != nullptr ? AInitiator : AInstance, APropertyName);
}

// Binds the one-argument PropertyChanged of a persistent or of a lists part; the casts pick that
// overload. An empty result tells the caller that the class has no such method and must be
// announced through its list, as TkyxPropertyUpdateAnnouncer does.
TkyxPropertyChangedMethod PropertyChangedMethodFind(TObject* AObject) {
  if (auto* persistent = dynamic_cast<TkyxPersistent*>(AObject))
    return TkyxPropertyChangedMethod::Of(
        persistent, static_cast<void (TkyxPersistent::*)(const std::string&)>(&TkyxPersistent::PropertyChanged));
  if (auto* lists = dynamic_cast<TkyxNotificationLists*>(AObject))
    return TkyxPropertyChangedMethod::Bind(
        AObject, lists,
        static_cast<void (TkyxNotificationLists::*)(const std::string&)>(&TkyxNotificationLists::PropertyChanged));
  return {};
}

bool PropertyChangeNotificationsFind(TObject* AObject, TkyxPropertyChangeNotifications*& AList) {
  // Asks with AIfNotDestroying false: a null object fails the assertion, and a destroying object
  // without a list raises instead of giving false.
  AList = PropertyChangeNotificationsOf(AObject, false);
  return AList != nullptr;
}

bool PropertyChangeNameInList(const TkyxPropertyNames& ANamesObserved, const std::string& ANameChanged,
                              bool AExactMatch) {
  for (const std::string& name : ANamesObserved)
    if (TkyxPersistent::PropertyChangeNameCheck(name, ANameChanged, AExactMatch)) return true;
  return false;
}

bool PropertyChangeNamesMatch(const TObject* AInitiatorObserved, const TObject* AInitiator,
                              const TkyxPropertyNames& ANamesObserved, const std::string& ANameChanged,
                              bool AExactMatch) {
  // Identity is tested before the names. Two null pointers count as the same initiator here,
  // unlike in the checks by class, which turn a null initiator down.
  return AInitiatorObserved == AInitiator && PropertyChangeNameInList(ANamesObserved, ANameChanged, AExactMatch);
}

bool NotifyablePropertyChangeNamesCheck(IkyxNotifyable* ANotifyable, TObject* AInitiator,
                                        const TkyxPropertyNames& ANamesObserved, const std::string& ANameChanged,
                                        bool AExactMatch) {
  if (ANotifyable == nullptr) return false;
  return ANotifyable->IsSourceOfNotification(AInitiator, ANamesObserved, ANameChanged, AExactMatch);
}

// Asks about one name at a time, because IsSourceOfNotification only tells that some name matched,
// not which. Exact matching is requested, so for a change of "Height" the observed names {"Width",
// "Height"} give 1. A missing object or initiator gives -1.
int32_t NotifyablePropertyChangeNameIndexOf(IkyxNotifyable* ANotifyable, TObject* AInitiator,
                                            const TkyxPropertyNames& ANamesObserved,
                                            const std::string& ANameChanged) {
  if (ANotifyable == nullptr || AInitiator == nullptr) return -1;
  for (size_t i = 0; i < ANamesObserved.size(); ++i)
    if (ANotifyable->IsSourceOfNotification(AInitiator, {ANamesObserved[i]}, ANameChanged, true))
      return static_cast<int32_t>(i);
  return -1;
}

// --- Owned object properties ------------------------------------------------------------------

TkyxObjectProperty::~TkyxObjectProperty() { FFree(FPropPtr); }

namespace detail {
const TTypeInfo* RecordTypeInfoMake(const char* ACppName) {
  auto* info = new TTypeInfo();  // lives for the process, as every type description
  info->Kind = tkRecord;
  std::string name = DemangledName(ACppName);
  // Shown the way the library's own types are named, without namespaces.
  const auto templateStart = name.find('<');
  // The search for the scope starts at the template bracket and runs backwards, so scopes inside
  // the arguments do not count: in "kyx::TPair<std::string>" it finds position 3, five characters
  // go, and "TPair<std::string>" is left. Without a bracket the whole name is searched.
  const auto lastScope = name.rfind("::", templateStart);
  if (lastScope != std::string::npos) name.erase(0, lastScope + 2);
  info->Name = name;
  return info;
}
}  // namespace detail

// --- TkyxPersistent -----------------------------------------------------------------------------

TkyxPersistent::TkyxPersistent() {
  // The update methods pick their strategy by using the action as an index into these two tables,
  // so an action added to the enumeration needs an entry in both before it can be passed.
  FDoPropertyUpdateOrd[kyxpunfaIgnore] = TDoPropertyUpdateOrd::Of(this, &TkyxPersistent::DoPropertyUpdateOrd_Ignore);
  FDoPropertyUpdateOrd[kyxpunfaAbort] = TDoPropertyUpdateOrd::Of(this, &TkyxPersistent::DoPropertyUpdateOrd_Abort);
  FDoPropertyUpdateStr[kyxpunfaIgnore] = TDoPropertyUpdateStr::Of(this, &TkyxPersistent::DoPropertyUpdateStr_Ignore);
  FDoPropertyUpdateStr[kyxpunfaAbort] = TDoPropertyUpdateStr::Of(this, &TkyxPersistent::DoPropertyUpdateStr_Abort);
  // Assigned directly, not through StateSet: hooks called from a constructor would not reach the
  // overrides of descendants. The first hooks run from AfterConstruction.
  FStatePrevious = kyxposCreating;
  FState = kyxposCreating;
}

TkyxPersistent::~TkyxPersistent() {
  // An object destroyed without `delete` skipped BeforeDestruction.
  FState = kyxposDestroying;
  if (FObjectProperties != nullptr) {
    // Freeing one property may reach back into this object; the records are
    // taken out one by one, the last registered first.
    while (!FObjectProperties->empty()) {
      TkyxObjectProperty* property = FObjectProperties->back();
      FObjectProperties->pop_back();
      delete property;
    }
    delete FObjectProperties;
    FObjectProperties = nullptr;
  }
  // Both lists outlive the owned properties freed above, so a property that goes can still take
  // its subscriptions off this object. The free observers are told last.
  if (FPropertyChangeNotifications != nullptr) {
    delete FPropertyChangeNotifications;
    FPropertyChangeNotifications = nullptr;
  }
  if (FFreeNotifications != nullptr) {
    delete FFreeNotifications;
    FFreeNotifications = nullptr;
  }
}

// Runs when the whole object is built, so overrides are in reach. CreateInit runs in state
// kyxposCreating, the change to kyxposInitializing calls DefaultsInit, and the change to
// kyxposReady calls StateUpdateEnd. When the inherited step raises, the object is still moved to
// kyxposReady, so StateUpdateEnd is not left out.
void TkyxPersistent::AfterConstruction() {
  TkyxPersistentObjectPropertyBase::ContainerInitialize(this);
  CreateInit();
  StateSet(kyxposInitializing);
  try {
    TPersistent::AfterConstruction();
  } catch (...) {
    StateSet(kyxposReady);
    throw;
  }
  StateSet(kyxposReady);
}

// The state changes before the inherited step, so whatever that step calls already sees InDestroy.
// StateSet refuses to leave kyxposDestroying, which also means that this method can run only once
// per object.
void TkyxPersistent::BeforeDestruction() {
  StateSet(kyxposDestroying);
  TPersistent::BeforeDestruction();
}

// Changes the state and calls at most one hook for the transition. Ready to Loading calls
// StateUpdateBegin and Loading to Ready StateUpdateEnd; Saving to Ready calls nothing, as saving
// alters no values. Assigning to Loading calls nothing either, because a bulk update is already
// running.
void TkyxPersistent::StateSet(TkyxPersistentObjectState AValue) {
  KYX_ASSERT(FState != kyxposDestroying);
  const TkyxPersistentObjectState previous = FState;
  // Both fields are set before the hook runs, so a hook can tell which transition it is called
  // for.
  FStatePrevious = previous;
  FState = AValue;
  auto isBulk = [](TkyxPersistentObjectState AState) {
    return AState == kyxposInitializing || AState == kyxposAssigning || AState == kyxposLoading;
  };
  void (TkyxPersistent::*hook)() = nullptr;
  // The order of the tests matters: Creating to Initializing would also satisfy the last one, as a
  // step from a non-bulk to a bulk state, but must give DefaultsInit. Initializing to Loading is
  // listed by itself since both states are bulk and the general rule would skip it.
  if (AValue == kyxposReady && previous != kyxposReady && previous != kyxposSaving)
    hook = &TkyxPersistent::StateUpdateEnd;
  else if (previous == kyxposCreating && AValue == kyxposInitializing)
    hook = &TkyxPersistent::DefaultsInit;
  else if ((previous == kyxposInitializing && AValue == kyxposLoading) || (!isBulk(previous) && isBulk(AValue)))
    hook = &TkyxPersistent::StateUpdateBegin;
  if (hook == nullptr) return;
  // Counts the hooks in progress; hooks may change the state again, so it can exceed 1. The local
  // object lowers it on leaving, also when the hook raises.
  ++FStateNotificationPendingCount;
  struct TLower {
    int32_t& Count;
    ~TLower() { --Count; }
  } lower{FStateNotificationPendingCount};
  (this->*hook)();
}

TkyxFreeNotifications* TkyxPersistent::FreeNotifications() {
  // Observers may still fetch an existing list while the object is being destroyed; a missing one
  // is not made any more, and the call raises EkyxDestroyInProgress.
  if (FFreeNotifications == nullptr) {
    EkyxDestroyInProgress::StateCheckRaise(FState);
    FFreeNotifications = new TkyxFreeNotifications(this);
  }
  return FFreeNotifications;
}

TkyxPropertyChangeNotifications* TkyxPersistent::PropertyChangeNotifications() {
  if (FPropertyChangeNotifications == nullptr) {
    EkyxDestroyInProgress::StateCheckRaise(FState);
    FPropertyChangeNotifications = new TkyxPropertyChangeNotifications(this);
  }
  return FPropertyChangeNotifications;
}

// Deletes the object now or, when its change list is in the middle of notifying, as soon as that
// has finished. Deleting at once would free the list under the loop that is walking it. The caller
// must not use the object afterwards in either case.
void TkyxPersistent::FreeSafe() {
  if (FPropertyChangeNotifications != nullptr && FPropertyChangeNotifications->IsPending()) {
    FPropertyChangeNotifications->OnNotificationsProcessedSet(
        TNotifyEvent::Of(this, &TkyxPersistent::NotificationsProcessed));
    return;
  }
  delete this;
}

void TkyxPersistent::NotificationsProcessed(TObject* Sender) {
  KYX_ASSERT(Sender == FPropertyChangeNotifications);
  // Something else may have started the destruction between FreeSafe and this call; then there is
  // nothing left to do.
  if (!InDestroy()) delete this;
}

void TkyxPersistent::FreeNotificationForce(TNotifyEvent ANotifyProc) {
  // Stricter than FreeNotifications: a destroying object raises here even when its list still
  // exists.
  EkyxDestroyInProgress::StateCheckRaise(FState);
  FreeNotifications()->CheckAdd(ANotifyProc);
}

void TkyxPersistent::FreeNotificationRemove(TObject* AObserver) {
  // Leaves a destroying object's list alone. A receiver that must get out of the list at that
  // stage has to use FreeNotificationRemoveFrom, which covers that case.
  if (InDestroy() || FFreeNotifications == nullptr) return;
  try {
    FFreeNotifications->Delete(AObserver, true);
  } catch (const EkyxDestroyInProgress&) {
  }
}

void TkyxPersistent::FreeOnNotify(TObject* /*Sender*/) {
  // An object already on its way out (its owned properties going first)
  // must not be freed a second time.
  if (!InDestroy()) delete this;
}

// Adds without looking for the receiver first; use PropertyChangeNotificationForce when it may be
// subscribed already.
void TkyxPersistent::PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent AHandler) {
  PropertyChangeNotifications()->Add(AHandler);
}

void TkyxPersistent::PropertyChangeNotificationForce(TkyxPropertyChangeNotifyEvent AHandler) {
  KYX_ASSERT(AHandler.Assigned());
  TkyxPropertyChangeNotifications* list = PropertyChangeNotifications();
  // The receiver is what counts: one that is listed keeps its present handler, even if AHandler
  // names another method.
  if (!list->Exists(AHandler.Data())) list->Add(AHandler);
}

void TkyxPersistent::PropertyChangeNotificationRemove(TObject* AReceiver) {
  if (FPropertyChangeNotifications != nullptr) FPropertyChangeNotifications->Delete(AReceiver, true);
}

// Subscribes or unsubscribes one or both events in a single call; at least one must be given.
// Registering needs a live object, while unregistering accepts null and a destroying object, so it
// can be called from clean-up code without a test.
void TkyxPersistent::NotificationsRegister(TkyxPersistent* AObject, bool ARegister,
                                           TkyxPropertyChangeNotifyEvent AOnChanged, TNotifyEvent AOnFreed) {
  KYX_ASSERT(AOnChanged.Assigned() || AOnFreed.Assigned());
  if (ARegister) {
    KYX_ASSERT(AObject != nullptr && !AObject->InDestroy());
    if (AOnFreed) AObject->FreeNotifications()->Add(AOnFreed);
    if (AOnChanged) AObject->PropertyChangeNotificationAdd(AOnChanged);
    return;
  }
  if (AObject == nullptr || AObject->InDestroy()) return;
  // Removal goes by receiver, so the handlers passed need only belong to the object that
  // registered.
  if (AOnChanged) AObject->PropertyChangeNotificationRemove(AOnChanged.Data());
  if (AOnFreed) AObject->FreeNotificationRemove(AOnFreed.Data());
}

void TkyxPersistent::PropertiesChanged(const TkyxPropertyNames& APropertyNames) {
  PropertiesChanged(this, APropertyNames);
}

void TkyxPersistent::PropertiesChanged(TObject* AInitiator, const TkyxPropertyNames& APropertyNames) {
  // Each name is announced by itself, in the order given, so an observer interested in several of
  // them is called several times.
  for (const std::string& name : APropertyNames) DoPropertyChanged(AInitiator, name);
}

// The relay handler: an object subscribed with it to another object repeats that object's changes
// to its own observers, as TkyxNotifyableObjectListWrapper does for its list. The initiator is
// passed on unchanged, so observers still see where the change began. Overriding
// PropertyChangeNotifyIgnore filters what is repeated.
void TkyxPersistent::PropertyChangeNotify(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                          const std::string& APropertyName) {
  if (!PropertyChangeNotifyIgnore(ASender, AReceiver, AInitiator, APropertyName))
    PropertyChanged(AInitiator, APropertyName);
}

// Announces a change for an object of any class. Persistents and object lists go through their own
// PropertyChanged, so that their overrides take part; for other classes the change list is
// notified directly. Null, a destroying object without such a method and a class that cannot
// notify are passed over.
void TkyxPersistent::PropertyChangedC(TObject* AInstance, TObject* AInitiator, const std::string& APropertyName) {
  if (auto* persistent = dynamic_cast<TkyxPersistent*>(AInstance)) {
    persistent->PropertyChanged(AInitiator, APropertyName);
    return;
  }
  if (auto* lists = dynamic_cast<TkyxNotificationLists*>(AInstance);
      lists != nullptr && lists->NotifyingKind() == kyxnkObjectList) {
    lists->PropertyChanged(AInitiator, APropertyName);
    return;
  }
  if (TkyxPropertyChangeNotifications* list = PropertyChangeNotificationsOf(AInstance, true))
    list->Notify(AInitiator, APropertyName);
}

// Copies a changed property of this object to another object and returns true only when the copy
// was made. ANameObserved has to be a published property, because its value is read by that name.
// A change announced as "*" copies it too: observed "Color", changed "*" copies Color.
bool TkyxPersistent::PropertyChangedCheckPropagate(TObject* AInitiator, const std::string& ANameObserved,
                                                   const std::string& APropertyNameChanged,
                                                   TObject* AInstancePropagate, const std::string& ANamePropagate) {
  if (AInstancePropagate == nullptr || AInitiator != this) return false;
  if (!PropertyChangeNameCheck(ANameObserved, APropertyNameChanged, false)) return false;
  const TPropInfo* source = GetPropInfo(ClassType(), ANameObserved);
  // An empty ANamePropagate means that the target property has the same name as the source.
  const TPropInfo* target =
      GetPropInfo(AInstancePropagate, ANamePropagate.empty() ? ANameObserved : ANamePropagate);
  if (source == nullptr || target == nullptr) return false;
  // Object references are set as objects; other types go through a variant value, which can
  // convert between differing property types.
  if (source->PropType()->Kind == tkClass)
    SetObjectProp(AInstancePropagate, target, ::kyx::GetObjectProp(this, source));
  else
    SetPropValue(AInstancePropagate, target, GetPropValue(this, source, false));
  return true;
}

// --- Name matching

bool TkyxPersistent::PropertyChangeNameCheck(const std::string& ANameObserved, const std::string& ANameChanged,
                                             bool AExactMatch) {
  // The list names switch wildcards off even when the caller allows them: an observer of
  // "ItemAdded" does not hear a change announced as "*".
  const bool exact = AExactMatch || IsExactMatchName(ANameObserved);
  if (SameText(ANameObserved, ANameChanged)) return true;
  if (exact) return false;
  if (ANameObserved == "*" || ANameChanged == "*") return true;
  // Prefixes compare with letter case, unlike whole names.
  auto prefixMatch = [](const std::string& AStarred, const std::string& AOther) {
    // At least one character has to follow the prefix: "Col*" matches "Color" (5 characters
    // against the required 4), but not "Col" (3 characters).
    const size_t prefixLength = AStarred.size() - 1;
    return AOther.size() >= AStarred.size() && AOther.compare(0, prefixLength, AStarred, 0, prefixLength) == 0;
  };
  // When both names end in a star, only the observed one is used as the pattern: observed "Fo*"
  // matches a change of "Font*", but observed "Font*" does not match a change of "Fo*".
  if (!ANameObserved.empty() && ANameObserved.back() == '*') return prefixMatch(ANameObserved, ANameChanged);
  if (!ANameChanged.empty() && ANameChanged.back() == '*') return prefixMatch(ANameChanged, ANameObserved);
  return false;
}

bool TkyxPersistent::PropertyChangeNameCheck(const TObject* AInitiatorObserved, const TObject* AInitiator,
                                             const std::string& ANameObserved, const std::string& ANameChanged,
                                             bool AExactMatch) {
  return AInitiatorObserved == AInitiator && PropertyChangeNameCheck(ANameObserved, ANameChanged, AExactMatch);
}

bool TkyxPersistent::PropertyChangeNameCheck(TClass AInitiatorClassObserved, const TObject* AInitiator,
                                             const std::string& ANameObserved, const std::string& ANameChanged,
                                             bool AExactMatch) {
  KYX_ASSERT(AInitiatorClassObserved != nullptr);
  // Descendants of the observed class count too, so one check covers a whole family of initiators.
  // A null initiator does not match.
  return AInitiator != nullptr && AInitiator->InheritsFrom(AInitiatorClassObserved) &&
         PropertyChangeNameCheck(ANameObserved, ANameChanged, AExactMatch);
}

bool TkyxPersistent::PropertyChangeNameCheck(const TObject* AInitiator, const std::string& ANameObserved,
                                             const std::string& ANameChanged, bool AExactMatch) const {
  // The member form takes this object as the observed initiator, so the same property name changed
  // on another object is not taken for its own.
  return AInitiator == this && PropertyChangeNameCheck(ANameObserved, ANameChanged, AExactMatch);
}

bool TkyxPersistent::PropertyChangeNamesCheck(const TObject* AInitiatorObserved, const TObject* AInitiator,
                                              const TkyxPropertyNames& ANamesObserved,
                                              const std::string& ANameChanged, bool AExactMatch) {
  return PropertyChangeNamesMatch(AInitiatorObserved, AInitiator, ANamesObserved, ANameChanged, AExactMatch);
}

bool TkyxPersistent::PropertyChangeNamesCheck(TClass AInitiatorClassObserved, const TObject* AInitiator,
                                              const TkyxPropertyNames& ANamesObserved,
                                              const std::string& ANameChanged, bool AExactMatch) {
  KYX_ASSERT(AInitiatorClassObserved != nullptr);
  return AInitiator != nullptr && AInitiator->InheritsFrom(AInitiatorClassObserved) &&
         PropertyChangeNameInList(ANamesObserved, ANameChanged, AExactMatch);
}

bool TkyxPersistent::PropertyChangeNamesCheck(const TkyxPropertyNames& ANamesObserved,
                                              const std::string& ANameChanged, bool AExactMatch) {
  return PropertyChangeNameInList(ANamesObserved, ANameChanged, AExactMatch);
}

bool TkyxPersistent::PropertyChangeNamesCheck(const TObject* AInitiator, const TkyxPropertyNames& ANamesObserved,
                                              const std::string& ANameChanged, bool AExactMatch) const {
  return AInitiator == this && PropertyChangeNameInList(ANamesObserved, ANameChanged, AExactMatch);
}

namespace {
// Compares whole names without letter case and gives the first hit. Wildcards have no meaning
// here: with {"Width", "Height"}, "height" gives 1 and "*" gives -1. Callers that branch on the
// index therefore need a separate check for wildcard changes.
int32_t NameIndexOf(const TkyxPropertyNames& ANames, const std::string& AName) {
  for (size_t i = 0; i < ANames.size(); ++i)
    if (SameText(ANames[i], AName)) return static_cast<int32_t>(i);
  return -1;
}
}  // namespace

int32_t TkyxPersistent::PropertyChangeNameIndexOf(const TObject* AInitiator,
                                                  const TkyxPropertyNames& APropertyNamesObserved,
                                                  const std::string& APropertyNameChanged) const {
  return PropertyChangeNameIndexOfC(this, AInitiator, APropertyNamesObserved, APropertyNameChanged);
}

int32_t TkyxPersistent::PropertyChangeNameIndexOfC(const TObject* AInitiatorObserved, const TObject* AInitiator,
                                                   const TkyxPropertyNames& APropertyNamesObserved,
                                                   const std::string& APropertyNameChanged) {
  // The null test comes first, so a missing initiator is not matched by an equally missing
  // observed object.
  if (AInitiator == nullptr || AInitiator != AInitiatorObserved) return -1;
  return NameIndexOf(APropertyNamesObserved, APropertyNameChanged);
}

int32_t TkyxPersistent::PropertyChangeNameIndexOfC(TClass AInitiatorClassObserved, const TObject* AInitiator,
                                                   const TkyxPropertyNames& APropertyNamesObserved,
                                                   const std::string& APropertyNameChanged) {
  KYX_ASSERT(AInitiatorClassObserved != nullptr);
  if (AInitiator == nullptr || !AInitiator->InheritsFrom(AInitiatorClassObserved)) return -1;
  return NameIndexOf(APropertyNamesObserved, APropertyNameChanged);
}

// Translates changes of this object into announcements of another one; entry i of ANamesObserved
// belongs to entry i of ANamesPropagate. Only names are passed on, no values are copied, unlike in
// PropertyChangedCheckPropagate.
bool TkyxPersistent::PropertyChangeNamesCheckPropagate(TObject* AInitiator, const TkyxPropertyNames& ANamesObserved,
                                                       const std::string& ANameChanged,
                                                       const TkyxPropertyNames& ANamesPropagate,
                                                       TObject* AInstancePropagate, bool AExactMatch) {
  // Foreign initiators leave before the assertions, so a null target is an error only when this
  // object changed.
  if (AInitiator != this) return false;
  KYX_ASSERT(AInstancePropagate != nullptr);
  KYX_ASSERT(ANamesObserved.size() == ANamesPropagate.size());
  bool result = false;
  for (size_t i = 0; i < ANamesObserved.size(); ++i) {
    // The loop does not stop at the first hit. With observed {"Width", "Height"} and propagated
    // {"Area", "Ratio"}, a change of "*" announces both Area and Ratio.
    if (!PropertyChangeNameCheck(ANamesObserved[i], ANameChanged, AExactMatch)) continue;
    PropertyChangedC(AInstancePropagate, AInstancePropagate, ANamesPropagate[i]);
    result = true;
  }
  return result;
}

void TkyxPersistent::PropertyChangeNamesCheckPropagate2(
    TObject* AInitiator, const TkyxPropertyNames& ANamesObserved, const std::string& ANameChanged,
    const TkyxPropertyNames& ANamesPropagate, const std::vector<std::vector<TkyxPersistent*>>& AInstancesPropagate,
    bool AExactMatch) {
  if (AInitiator != this) return;
  KYX_ASSERT(ANamesObserved.size() == ANamesPropagate.size());
  // One row of instances per observed name; a row may be empty, but may not contain null.
  KYX_ASSERT(ANamesObserved.size() == AInstancesPropagate.size());
  for (size_t i = 0; i < ANamesObserved.size(); ++i) {
    if (!PropertyChangeNameCheck(ANamesObserved[i], ANameChanged, AExactMatch)) continue;
    for (TkyxPersistent* instance : AInstancesPropagate[i]) {
      KYX_ASSERT(instance != nullptr);
      // Each instance is announced as its own initiator, so its observers see a change of that
      // instance and not of this object.
      instance->PropertyChanged(instance, ANamesPropagate[i]);
    }
  }
}

// --- Property information

TObject* TkyxPersistent::GetObjectProp(const TObject* AInstance, const std::string& APropName) {
  return ::kyx::GetObjectProp(AInstance, std::string_view(APropName));
}

TObject* TkyxPersistent::GetObjectProp(const TObject* AInstance, const TPropInfo* APropInfo) {
  return ::kyx::GetObjectProp(AInstance, APropInfo);
}

const TPropInfo* TkyxPersistent::PropInfoGet(TClass AClass, const std::string& AName, bool ARaiseErrorIfNotExist) {
  const TPropInfo* result = GetPropInfo(AClass, AName);
  if (result == nullptr && ARaiseErrorIfNotExist)
    throw EPropertyError(AClass->Name() + ".PropInfoGet: property " + AName + " not found");
  return result;
}

// Finds the class an object property should hold. The published description comes first; for an
// unpublished property the override of PropertyClassGet has to name the class, and the default
// gives none. A property of another type, an unknown class or one outside ABaseClass raises. A
// null ABaseClass skips the last test.
TClass TkyxPersistent::PropInfoGet_Class(const std::string& AName, TClass ABaseClass) const {
  TClass result = nullptr;
  if (const TPropInfo* info = GetPropInfo(ClassType(), AName)) {
    const TTypeInfo* type = info->PropType();
    if (type == nullptr || type->Kind != tkClass)
      throw EPropertyError(ClassName() + ".PropInfoGet_Class: property " + AName + " is not an object-type property");
    result = type->ClassType;
  } else {
    result = PropertyClassGet(AName);
    if (result == nullptr)
      throw EPropertyError(ClassName() + ".PropInfoGet_Class: class for property " + AName + " could not be found");
  }
  if (ABaseClass != nullptr && !result->InheritsFrom(ABaseClass))
    throw EPropertyConvertError(ClassName() + ".PropInfoGet_Class: property " + AName + " is not a " +
                                ABaseClass->Name() + "-descendant object");
  return result;
}

TClass TkyxPersistent::PropertyClassGet(const std::string& /*APropertyName*/) const { return nullptr; }

// --- Owned object properties

bool TkyxPersistent::ObjectPropertyFind(const std::string& APropName, const void* AField) const {
  if (FObjectProperties == nullptr) return false;
  for (const TkyxObjectProperty* property : *FObjectProperties) {
    // Unlike the matching of change notifications, this comparison respects letter case.
    if (property->PropName() != APropName) continue;
    // A property name stays tied to one field; using it with a second field is a programming
    // error.
    KYX_ASSERT(property->PropPtr() == AField);
    return true;
  }
  return false;
}

void TkyxPersistent::ObjectPropertyAdd(TkyxObjectProperty* AProperty) {
  // The record owns the field's object from here on, also when it cannot be listed.
  std::unique_ptr<TkyxObjectProperty> property(AProperty);
  if (FObjectProperties == nullptr) FObjectProperties = new std::vector<TkyxObjectProperty*>();
  // Growing the vector can raise. Until the release below, the smart pointer deletes the record in
  // that case, and the record's destructor frees the object in the field.
  FObjectProperties->push_back(property.get());
  property.release();
}

TObject* TkyxPersistent::ObjectPropertyCreateDefault(TClass AClass) {
  TObject* result = AClass->Create(nullptr);
  // A class that cannot make an instance returns null; it is reported here, since callers rely on
  // getting an object.
  if (result == nullptr) throw EkyxNotSupported(AClass, "ObjectPropertyForce", "the class cannot be created");
  return result;
}

TObject* TkyxPersistent::ObjectPropertyCreateWith(const std::string& APropName, TkyxObjectPropertyFactory AFactory,
                                                  TClass ABaseClass) {
  KYX_ASSERT(AFactory.Assigned());
  // Checked before the factory runs, so no object is made for an owner that is already going. The
  // factory receives the class declared for the property, which a descendant may have narrowed.
  EkyxDestroyInProgress::StateCheckRaise(FState);
  return AFactory(PropInfoGet_Class(APropName, ABaseClass));
}

void TkyxPersistent::ObjectPropertyClassMismatch(const std::string& /*APropName*/) const {
  AssertFailed(nullptr, __FILE__, __LINE__);
}

// --- Hooks

void TkyxPersistent::DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) {
  if (FPropertyChangeNotifications != nullptr) FPropertyChangeNotifications->Notify(AInitiator, APropertyName);
}

// The defaults do nothing and relay everything, so descendants override only what they need.
// Within an update PropertyUpdating runs first, with the addresses of the old and new value, and
// PropertyChanging second, with the name alone; both still see the old value in the field.
bool TkyxPersistent::PropertyChangeNotifyIgnore(TObject*, TObject*, TObject*, const std::string&) { return false; }
void TkyxPersistent::PropertyChanging(const std::string&) {}
void TkyxPersistent::PropertyUpdating(const std::string&, const void*, const void*) {}
// CreateInit and DefaultsInit run once each, from AfterConstruction. The StateUpdate pair is
// called by StateSet around bulk changes; after construction StateUpdateEnd runs without a
// preceding StateUpdateBegin, unless the state passed through loading.
void TkyxPersistent::CreateInit() {}
void TkyxPersistent::DefaultsInit() {}
void TkyxPersistent::StateUpdateBegin() {}
void TkyxPersistent::StateUpdateEnd() {}

// Reached for type kinds that PropertyUpdate_t cannot compare by itself, such as records. A class
// with such properties has to override this method and do the comparison, the store and the
// announcement there.
bool TkyxPersistent::PropertyUpdateCustom(const TTypeInfo* ATypeInfo, const std::string& APropertyName, void*,
                                          const void*, TkyxPropertyUpdateNotificationFailedAction) {
  const std::string typeName = ATypeInfo != nullptr ? ATypeInfo->Name : std::string();
  throw EkyxNotImplemented(this, "PropertyUpdate_t_Custom(" + typeName + ", \"" + APropertyName + "\"...)");
}

// --- Property updates

bool TkyxPersistent::PropertyUpdateRaw(const std::string& APropertyName, void* AField, const void* ANewValue,
                                       int32_t ASize, TkyxPropertyUpdateNotificationFailedAction AAction) {
  // Equal bytes mean no change: no hook runs, nothing is announced and the result is false. The
  // comparison suits plain values without padding; types that own memory must not come here.
  if (std::memcmp(AField, ANewValue, static_cast<size_t>(ASize)) == 0) return false;
  return FDoPropertyUpdateOrd[AAction](APropertyName, AField, ANewValue, ASize);
}

// The ordinal overloads differ only in the byte count, which must be the size of the field: a
// smaller one would miss changes in the upper bytes, a larger one would touch the neighbouring
// field.
bool TkyxPersistent::PropertyUpdate(const std::string& APropertyName, bool& AField, bool ANewValue,
                                    TkyxPropertyUpdateNotificationFailedAction AAction) {
  return PropertyUpdateRaw(APropertyName, &AField, &ANewValue, 1, AAction);
}
bool TkyxPersistent::PropertyUpdate(const std::string& APropertyName, uint8_t& AField, uint8_t ANewValue,
                                    TkyxPropertyUpdateNotificationFailedAction AAction) {
  return PropertyUpdateRaw(APropertyName, &AField, &ANewValue, 1, AAction);
}
bool TkyxPersistent::PropertyUpdate(const std::string& APropertyName, int8_t& AField, int8_t ANewValue,
                                    TkyxPropertyUpdateNotificationFailedAction AAction) {
  return PropertyUpdateRaw(APropertyName, &AField, &ANewValue, 1, AAction);
}
bool TkyxPersistent::PropertyUpdate(const std::string& APropertyName, uint16_t& AField, uint16_t ANewValue,
                                    TkyxPropertyUpdateNotificationFailedAction AAction) {
  return PropertyUpdateRaw(APropertyName, &AField, &ANewValue, 2, AAction);
}
bool TkyxPersistent::PropertyUpdate(const std::string& APropertyName, int16_t& AField, int16_t ANewValue,
                                    TkyxPropertyUpdateNotificationFailedAction AAction) {
  return PropertyUpdateRaw(APropertyName, &AField, &ANewValue, 2, AAction);
}
bool TkyxPersistent::PropertyUpdate(const std::string& APropertyName, int32_t& AField, int32_t ANewValue,
                                    TkyxPropertyUpdateNotificationFailedAction AAction) {
  return PropertyUpdateRaw(APropertyName, &AField, &ANewValue, 4, AAction);
}
bool TkyxPersistent::PropertyUpdate(const std::string& APropertyName, uint32_t& AField, uint32_t ANewValue,
                                    TkyxPropertyUpdateNotificationFailedAction AAction) {
  return PropertyUpdateRaw(APropertyName, &AField, &ANewValue, 4, AAction);
}
bool TkyxPersistent::PropertyUpdate(const std::string& APropertyName, int64_t& AField, int64_t ANewValue,
                                    TkyxPropertyUpdateNotificationFailedAction AAction) {
  return PropertyUpdateRaw(APropertyName, &AField, &ANewValue, 8, AAction);
}
bool TkyxPersistent::PropertyUpdate(const std::string& APropertyName, uint64_t& AField, uint64_t ANewValue,
                                    TkyxPropertyUpdateNotificationFailedAction AAction) {
  return PropertyUpdateRaw(APropertyName, &AField, &ANewValue, 8, AAction);
}

bool TkyxPersistent::PropertyUpdate(const std::string& APropertyName, float& AField, float ANewValue,
                                    TkyxPropertyUpdateNotificationFailedAction AAction) {
  const double oldValue = AField;
  const double newValue = ANewValue;
  // A value that is not a number equals nothing, so assigning it counts as a change each time,
  // even over itself. 0.0 and -0.0 are equal, so replacing one by the other is no change.
  if (oldValue == newValue && !std::isnan(oldValue) && !std::isnan(newValue)) return false;
  return FDoPropertyUpdateOrd[AAction](APropertyName, &AField, &ANewValue, 4);
}

bool TkyxPersistent::PropertyUpdate(const std::string& APropertyName, double& AField, double ANewValue,
                                    TkyxPropertyUpdateNotificationFailedAction AAction) {
  if (AField == ANewValue && !std::isnan(AField) && !std::isnan(ANewValue)) return false;
  return FDoPropertyUpdateOrd[AAction](APropertyName, &AField, &ANewValue, 8);
}

// Treats a difference below AEpsilon as no change, and the field keeps its old value. From 1.0 to
// 1.25 with an epsilon of 0.5 nothing happens; with 0.25 the difference reaches the limit and the
// value is stored. With an epsilon of 0 even an equal value is stored and announced.
bool TkyxPersistent::PropertyUpdate(const std::string& APropertyName, double& AField, double ANewValue,
                                    double AEpsilon, TkyxPropertyUpdateNotificationFailedAction AAction) {
  // A difference that is not a number fails the comparison: unchanged.
  if (!(std::fabs(ANewValue - AField) >= AEpsilon)) return false;
  return FDoPropertyUpdateOrd[AAction](APropertyName, &AField, &ANewValue, 8);
}

bool TkyxPersistent::PropertyUpdate(const std::string& APropertyName, std::string& AField,
                                    const std::string& ANewValue, TkyxPropertyUpdateNotificationFailedAction AAction) {
  // Compared byte for byte, so a change of letter case alone is stored and announced.
  if (AField == ANewValue) return false;
  return FDoPropertyUpdateStr[AAction](APropertyName, AField, ANewValue);
}

// Selects the comparison from a type description when the C++ type is not known at the call.
// AField and ANewValue must both point to storage of the described type, as nothing here can check
// that. The result is true when the value was stored and announced.
bool TkyxPersistent::PropertyUpdate_t(const TTypeInfo* ATypeInfo, const std::string& APropertyName, void* AField,
                                      const void* ANewValue, TkyxPropertyUpdateNotificationFailedAction AAction) {
  KYX_ASSERT(ATypeInfo != nullptr);
  switch (ATypeInfo->Kind) {
    case tkInteger:
    case tkChar:
    case tkEnumeration:
    case tkSet:
    case tkWChar: {
      // Values are stored little-endian: the ordinal size covers every value
      // of the type even where the C++ field is wider.
      int32_t size;
      switch (ATypeInfo->OrdType) {
        case otSByte:
        case otUByte: size = 1; break;
        case otSWord:
        case otUWord: size = 2; break;
        case otSLong:
        case otULong: size = 4; break;
        default:
          throw EkyxCaseExpressionNotHandled(this, "PropertyUpdate_t",
                                             "Invalid OrdType [type: " + ATypeInfo->Name + " ]",
                                             static_cast<int32_t>(ATypeInfo->OrdType));
      }
      return PropertyUpdateRaw(APropertyName, AField, ANewValue, size, AAction);
    }
    case tkFloat:
      switch (ATypeInfo->FloatType) {
        case ftSingle:
          // Compared bit for bit, as the 4-byte ordinal update does.
          return PropertyUpdateRaw(APropertyName, AField, ANewValue, 4, AAction);
        // These four types share one case, so each of their fields must be an eight-byte double in
        // memory, including those whose type name suggests another size.
        case ftDouble:
        case ftExtended:
        case ftComp:
        case ftCurr: {
          double oldValue;
          double newValue;
          // The values are copied out because the untyped addresses carry no promise of the
          // alignment a double needs.
          std::memcpy(&oldValue, AField, sizeof(double));
          std::memcpy(&newValue, ANewValue, sizeof(double));
          if (oldValue == newValue && !std::isnan(oldValue)) return false;
          return FDoPropertyUpdateOrd[AAction](APropertyName, AField, ANewValue, 8);
        }
        default:
          throw EkyxCaseExpressionNotHandled(this, "PropertyUpdate_t",
                                             "Invalid FloatType [type: " + ATypeInfo->Name + " ]",
                                             static_cast<int32_t>(ATypeInfo->FloatType));
      }
    case tkInt64:
      return PropertyUpdateRaw(APropertyName, AField, ANewValue, 8, AAction);
    // All string kinds are kept in a std::string, whatever their original character type, so one
    // comparison serves them.
    case tkString:
    case tkLString:
    case tkWString:
    case tkUString:
      return PropertyUpdate(APropertyName, *static_cast<std::string*>(AField),
                            *static_cast<const std::string*>(ANewValue), AAction);
    default:
      return PropertyUpdateCustom(ATypeInfo, APropertyName, AField, ANewValue, AAction);
  }
}

// Looks the type up in the published properties of the object's actual class, so the caller only
// needs the name. A name that is not published and a description without a type raise separate
// errors, both before the field is touched.
bool TkyxPersistent::PropertyUpdateByRTTI(const std::string& APropertyName, void* AField, const void* ANewValue,
                                          TkyxPropertyUpdateNotificationFailedAction AAction) {
  const TPropInfo* info = GetPropInfo(ClassType(), APropertyName);
  if (info == nullptr)
    throw EPropertyError("Could not find description for property " + ClassName() + "." + APropertyName);
  const TTypeInfo* type = info->FPropTypeGet != nullptr ? info->PropType() : nullptr;
  if (type == nullptr)
    throw EPropertyError("Invalid description for property " + ClassName() + "." + APropertyName);
  return PropertyUpdate_t(type, APropertyName, AField, ANewValue, AAction);
}

namespace {
// The old value of a raw update, kept for kyxpunfaAbort.
class TRawCopy {
public:
  TRawCopy(const void* AValue, int32_t ASize) : FSize(static_cast<size_t>(ASize)) {
    // Values up to 64 bytes stay inside the object, so saving an eight-byte number costs no
    // allocation; a record of 200 bytes goes to the heap.
    if (FSize > sizeof(FLocal)) FHeap.reset(new unsigned char[FSize]);
    std::memcpy(Data(), AValue, FSize);
  }
  void RestoreTo(void* AField) const { std::memcpy(AField, Data(), FSize); }

private:
  // The buffer is chosen by whether the heap block exists, so the constructor must allocate before
  // it first asks for the address.
  unsigned char* Data() { return FHeap ? FHeap.get() : FLocal; }
  const unsigned char* Data() const { return FHeap ? FHeap.get() : FLocal; }
  size_t FSize;
  alignas(16) unsigned char FLocal[64];
  std::unique_ptr<unsigned char[]> FHeap;
};
}  // namespace

// Updates without undo. When one of the first two hooks raises, the field keeps the old value;
// when an observer raises from PropertyChanged, the new value stays and the exception reaches the
// caller.
bool TkyxPersistent::DoPropertyUpdateOrd_Ignore(const std::string& APropertyName, void* AField,
                                                const void* ANewValue, int32_t ASize) {
  PropertyUpdating(APropertyName, AField, ANewValue);
  PropertyChanging(APropertyName);
  std::memcpy(AField, ANewValue, static_cast<size_t>(ASize));
  PropertyChanged(this, APropertyName);
  return true;
}

// Updates with undo: when PropertyChanging or an observer raises, the old bytes return to the
// field and the exception goes on to the caller, who can rely on the value being unchanged.
bool TkyxPersistent::DoPropertyUpdateOrd_Abort(const std::string& APropertyName, void* AField,
                                               const void* ANewValue, int32_t ASize) {
  // Outside the try block: an exception from this hook comes before any change, so there is
  // nothing to put back or to announce.
  PropertyUpdating(APropertyName, AField, ANewValue);
  const TRawCopy old(AField, ASize);
  try {
    PropertyChanging(APropertyName);
    std::memcpy(AField, ANewValue, static_cast<size_t>(ASize));
    PropertyChanged(this, APropertyName);
  } catch (...) {
    old.RestoreTo(AField);
    // Observers told before the failure have seen the new value; the second announcement lets them
    // read the old one again. Errors during it are dropped, so that the caller gets the original
    // exception.
    try {
      PropertyChanged(this, APropertyName);
    } catch (...) {
    }
    throw;
  }
  return true;
}

// Strings have their own pair of update methods because copying a std::string as raw bytes would
// leave two strings owning the same memory.
bool TkyxPersistent::DoPropertyUpdateStr_Ignore(const std::string& APropertyName, std::string& AField,
                                                const std::string& ANewValue) {
  PropertyUpdating(APropertyName, &AField, &ANewValue);
  PropertyChanging(APropertyName);
  AField = ANewValue;
  PropertyChanged(this, APropertyName);
  return true;
}

bool TkyxPersistent::DoPropertyUpdateStr_Abort(const std::string& APropertyName, std::string& AField,
                                               const std::string& ANewValue) {
  PropertyUpdating(APropertyName, &AField, &ANewValue);
  // Copied before the try block: when there is no memory for the copy, the field has not been
  // touched. Moving the copy back needs no memory, so the undo itself cannot fail for lack of it.
  std::string old = AField;
  try {
    PropertyChanging(APropertyName);
    AField = ANewValue;
    PropertyChanged(this, APropertyName);
  } catch (...) {
    AField = std::move(old);
    try {
      PropertyChanged(this, APropertyName);
    } catch (...) {
    }
    throw;
  }
  return true;
}

// Settles at construction how the instance will be announced: by its own PropertyChanged method
// or, failing that, through its change list. A class with neither raises here, before the first
// announcement.
TkyxPersistent::TkyxPropertyUpdateAnnouncer::TkyxPropertyUpdateAnnouncer(TObject* AInstance)
    : FInstance(AInstance), FMethod(PropertyChangedMethodFind(AInstance)) {
  if (FMethod) return;
  if (!PropertyChangeNotificationsFind(AInstance, FList))
    throw EkyxCaseExpressionNotHandled(AInstance, "PropertyUpdateTC<T>", "Class not supported yet",
                                       AInstance->ClassName());
}

void TkyxPersistent::TkyxPropertyUpdateAnnouncer::Announce(const std::string& APropertyName) {
  if (FMethod)
    FMethod(APropertyName);
  else
    FList->Notify(FInstance, APropertyName);
}

// For announcing while another exception is being handled, for instance after an undo: an error
// from an observer must not replace the first one.
void TkyxPersistent::TkyxPropertyUpdateAnnouncer::AnnounceIgnoringErrors(const std::string& APropertyName) noexcept {
  try {
    Announce(APropertyName);
  } catch (...) {
  }
}

void TkyxPersistent::ReferenceUnsubscribe(TkyxPersistent* AOld, const TNotifyEvent& AOnFreed,
                                          const TkyxPropertyChangeNotifyEvent& AOnChanged) {
  // A destroying object tells its observers itself, so its subscriptions are left alone.
  if (AOld == nullptr || AOld->InDestroy()) return;
  if (AOnChanged) AOld->PropertyChangeNotificationRemove(AOnChanged.Data());
  if (AOnFreed) FreeNotificationRemoveFrom(AOld, AOnFreed.Data());
}

// The counterpart for the reference taken on; null stands for no reference. It adds without
// checking for an existing subscription, so the same pair of events has to be given to
// ReferenceUnsubscribe when the reference is dropped.
void TkyxPersistent::ReferenceSubscribe(TkyxPersistent* ANew, const TNotifyEvent& AOnFreed,
                                        const TkyxPropertyChangeNotifyEvent& AOnChanged) {
  if (ANew == nullptr) return;
  if (AOnFreed) ANew->FreeNotifications()->Add(AOnFreed);
  if (AOnChanged) ANew->PropertyChangeNotificationAdd(AOnChanged);
}

// --- TkyxPersistentObjectPropertyBase -----------------------------------------------------------

TkyxPersistentObjectPropertyBase::TkyxPersistentObjectPropertyBase(TkyxPersistent* AContainer,
                                                                   const std::string& AName)
    : FContainer(AContainer), FName(AName) {
  KYX_ASSERT(AContainer != nullptr);
  KYX_ASSERT(!AName.empty());
  // The property hears when its container goes, so that it does not keep a pointer to a freed
  // object.
  AContainer->FreeNotifications()->Add(
      TNotifyEvent::Of(this, &TkyxPersistentObjectPropertyBase::ContainerFreed));
}

TkyxPersistentObjectPropertyBase::~TkyxPersistentObjectPropertyBase() = default;

TkyxPersistent* TkyxPersistentObjectPropertyBase::Container() const {
  // Fails once the container has been freed, since ContainerFreed clears the field; code that may
  // run after that must not ask for it.
  KYX_ASSERT(FContainer != nullptr);
  return FContainer;
}

const TTypeInfo* TkyxPersistentObjectPropertyBase::ValueTypeInfo() const { return nullptr; }

void TkyxPersistentObjectPropertyBase::ContainerFreed(TObject* Sender) {
  KYX_ASSERT(Sender == FContainer);
  FContainer = nullptr;
}

void TkyxPersistentObjectPropertyBase::ContainerInitialize(TkyxPersistent* AContainer) {
  // The answer depends on the class alone, and a class's published
  // properties never change once described: a class found without such a
  // property is not listed again (every notifying object asks when it is
  // made).
  thread_local std::unordered_set<TClass> clean;
  // Asked during AfterConstruction, so this is the final class and not one of its ancestors.
  const TClass cls = AContainer->ClassType();
  if (clean.count(cls) > 0) return;
  // Only object properties are listed. One whose type is a TkyxPersistentObjectPropertyBase
  // descendant has to be made by the container itself, and the class is refused otherwise.
  const IRef<IkyxRTTIPropList> props = TkyxRTTIPropList::CoCreate(AContainer, TTypeKinds{tkClass}, false);
  const TClass base = TkyxPersistentObjectPropertyBase::StaticClass();
  for (int32_t i = 0; i < props->Count(); ++i) {
    const TPropInfo* info = props->Item(i);
    const TTypeInfo* type = info->PropType();
    if (type == nullptr || type->ClassType == nullptr || !type->ClassType->InheritsFrom(base)) continue;
    throw EkyxNotSupported(AContainer, "ContainerInitialize",
                           "object property " + info->Name + " must be created by its container");
  }
  // Remembered only after the whole list has passed, so a class that was refused raises again for
  // the next instance.
  clean.insert(cls);
}

// --- TkyxNotifyableImpl --------------------------------------------------------------------------

TkyxNotifyableImpl::TkyxNotifyableImpl() : FFreeNotifications(new TkyxFreeNotifications(this)) {}

TkyxNotifyableImpl::~TkyxNotifyableImpl() {
  // The pointer is null when the target went first, because TargetFreed has cleared it. Otherwise
  // the target's list still holds this helper and must forget it before the helper is gone.
  if (FTargetFreeNotifications != nullptr) FTargetFreeNotifications->Delete(this, true);
  delete FFreeNotifications;
}

void TkyxNotifyableImpl::Setup(TkyxPropertyChangeNotifications* ATargetChangeNotifications,
                               TkyxFreeNotifications* ATargetFreeNotifications) {
  KYX_ASSERT(ATargetChangeNotifications != nullptr);
  KYX_ASSERT(ATargetFreeNotifications != nullptr);
  // Both lists have to speak for the same object; the helper later takes the target from the
  // change list's sender.
  KYX_ASSERT(ATargetChangeNotifications->Sender() == ATargetFreeNotifications->Owner());
  // A helper is set up once: leaving kyxposNone below makes a second call fail.
  KYX_ASSERT(FState == kyxposNone);
  FState = kyxposCreating;
  FTargetChangeNotifications = ATargetChangeNotifications;
  FTargetFreeNotifications = ATargetFreeNotifications;
  ATargetFreeNotifications->Add(this, FFreeNotifications, TNotifyEvent::Of(this, &TkyxNotifyableImpl::TargetFreed));
}

TkyxNotifyableImpl* TkyxNotifyableImpl::Setup(TObject* ATarget, TkyxPropertyChangeNotifications*& AChangeNotifications,
                                              TkyxFreeNotifications*& AFreeNotifications) {
  KYX_ASSERT(ATarget != nullptr);
  // The caller gets ownership of the two lists and the helper only when everything has succeeded.
  // On an exception the smart pointers go in reverse order, so the helper is deleted while the
  // free list it subscribed to still exists.
  auto changes = std::make_unique<TkyxPropertyChangeNotifications>(ATarget);
  auto frees = std::make_unique<TkyxFreeNotifications>(ATarget);
  auto helper = std::make_unique<TkyxNotifyableImpl>();
  helper->Setup(changes.get(), frees.get());
  AChangeNotifications = changes.release();
  AFreeNotifications = frees.release();
  return helper.release();
}

bool TkyxNotifyableImpl::IsSourceOfNotification(TObject* AInitiator, const TkyxPropertyNames& ANamesObserved,
                                                const std::string& APropertyNameChanged, bool AExactMatch) const {
  // Without a target, that is before Setup or after the target was freed, no change can come from
  // it.
  if (FTargetChangeNotifications == nullptr) return false;
  return PropertyChangeNamesMatch(FTargetChangeNotifications->Sender(), AInitiator, ANamesObserved,
                                  APropertyNameChanged, AExactMatch);
}

void TkyxNotifyableImpl::PropertyChanged(const std::string& APropertyName) {
  KYX_ASSERT(FTargetChangeNotifications != nullptr);
  FTargetChangeNotifications->Notify(FTargetChangeNotifications->Sender(), APropertyName);
}

// Takes the state from the first source that has one: the callback, the missing target (reported
// as destroying), the state of a persistent target, the destruction flag of an object list, and
// last the state set on the helper. Other targets therefore depend on StateSet being called as
// they move on.
TkyxPersistentObjectState TkyxNotifyableImpl::StateGet() const {
  if (FOnStateGet) return FOnStateGet();
  if (FTargetChangeNotifications == nullptr) return kyxposDestroying;
  TObject* target = FTargetChangeNotifications->Sender();
  if (const auto* persistent = dynamic_cast<const TkyxPersistent*>(target)) return persistent->State();
  if (const auto* lists = dynamic_cast<const TkyxNotificationLists*>(target);
      lists != nullptr && lists->NotifyingKind() == kyxnkObjectList)
    return lists->InDestroy() ? kyxposDestroying : kyxposReady;
  if (FState == kyxposNone) throw EkyxNotImplemented(target, "[NotifyableImpl].StateGet");
  return FState;
}

void TkyxNotifyableImpl::StateSet(TkyxPersistentObjectState AValue) {
  // Destroying is the final state; an object that has reached it cannot be declared ready again.
  KYX_ASSERT(FState != kyxposDestroying);
  FState = AValue;
}

// From here on StateGet answers kyxposDestroying unless a callback is set, PropertyChanged fails
// its assertion, and the destructor no longer touches the target's list.
void TkyxNotifyableImpl::TargetFreed(TObject* /*Sender*/) {
  FTargetChangeNotifications = nullptr;
  FTargetFreeNotifications = nullptr;
}

}  // namespace kyx
