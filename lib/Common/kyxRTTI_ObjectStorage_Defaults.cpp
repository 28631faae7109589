#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "lib/Common/kyxCommon_Registration.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "lib/Common/kyxGenerationSlots.h"
#include "lib/Common/kyxRTTI_ObjectStorage_Walk.h"
#include "lib/Common/kyxTypInfoUtils.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxRTTI_Object_ChangeNotification) {}
KYX_NOTIFICATION_BLOCKS_IMPLEMENT(TkyxRTTI_Object_ChangeNotification)
KYX_IMPLEMENT_CLASS(TkyxRTTI_Object_ChangeNotifications) {}
KYX_NOTIFICATION_BLOCKS_IMPLEMENT(TkyxRTTI_Object_ChangeNotifications)
KYX_IMPLEMENT_CLASS(TkyxRTTI_Object_Default) {}
KYX_IMPLEMENT_CLASS(TChangeNotifyHelper) {}
KYX_IMPLEMENT_CLASS(TkyxRTTI_ObjectStorage_Defaults) {}
KYX_IMPLEMENT_CLASS(TkyxRTTI_ObjectStorage_ChangesBroadcast) {}
KYX_IMPLEMENT_CLASS(TkyxRTTI_ObjectStorage_Assign) {}
KYX_IMPLEMENT_CLASS(TkyxRTTI_PersistentObjectList) {}
KYX_IMPLEMENT_CLASS(TkyxRTTI_PersistenObjectList_Defaults_ClassHandler) {}
KYX_IMPLEMENT_CLASS(TkyxRTTI_PersistenObjectList_Assign_ClassHandler) {}
KYX_IMPLEMENT_CLASS(TkyxRTTI_PersistenObjectList_ChangesBroadcast_ClassHandler) {}

namespace {

// The events of the persistent lists; they are not properties, so a
// subscription to them is accepted whatever the initiator class publishes.
bool IsItemEventName(const std::string& AName) {
  // Every subscription's names pass here: most are no event, and tell so by
  // their length or first letters.
  const size_t size = AName.size();
  if ((size != 9 && size != 11 && size != 13) || AName.compare(0, 4, "Item") != 0) return false;
  return AName == "ItemAdded" || AName == "ItemExtracted" || AName == "ItemMoved" || AName == "ItemRemoved";
}

// --- Re-entry guard state -----------------------------------------------------

TkyxNotificationExecution::_tExecution* GExecutionTop = nullptr;

// The receiver of the free notifications the guard registers on initiators:
// an initiator freed inside its own dispatch must no longer be matched, as a
// new object may take its address.
class TInitiatorDestroyed : public TObject {
public:
  void Notify(TObject* AInitiator) {
    for (TkyxNotificationExecution::_tExecution* e = GExecutionTop; e != nullptr; e = e->Parent)
      if (e->OwnEntry.Context.Initiator == AInitiator) e->OwnEntry.InitiatorDestroyed = true;
  }
};

TInitiatorDestroyed& InitiatorDestroyedInstance() {
  static TInitiatorDestroyed instance;
  return instance;
}

// Calls a callback that may be empty.
void ProcCall(const TkyxMethodPtr::_tProc& AProc) {
  if (AProc) AProc();
}

// PropertyChangeNotificationForce of AOwner's PropertyChangeNotify on
// AObject, the owner's free list taken from the owner itself: every object
// of a settings tree subscribes its owner so, and FreeNotificationsOf would
// first look at what kind of object the owner is.
void OwnerRelaySubscribe(TkyxPersistent* AObject, TkyxPersistent* AOwner) {
  TkyxPropertyChangeNotifications* list = AObject->PropertyChangeNotifications();
  if (!list->Exists(AOwner))
    list->Add(AOwner, AOwner->FreeNotifications(),
              TkyxPropertyChangeNotifyEvent::Of(AOwner, &TkyxPersistent::PropertyChangeNotify));
}

// Whether two values are the same to every reader: the same type and the
// same content (a float by its bits). Equality of values is not enough, as
// 1 and 1.0 or 0.0 and -0.0 are equal but read differently.
bool VariantIdentical(const Variant& A, const Variant& B) {
  const TVarType type = A.Type();
  if (type != B.Type()) return false;
  if (type == varEmpty || type == varNull) return true;
  if (VarIsStr(A)) return A.RawString() == B.RawString();
  if (type == varSingle || type == varDouble || type == varDate)
    return std::bit_cast<uint64_t>(A.RawFloat()) == std::bit_cast<uint64_t>(B.RawFloat());
  return A.RawInt() == B.RawInt();
}

// Marks the thread that owns a table.
thread_local const char GThreadMark = 0;

}  // namespace

// What the objects of one class recorded with DefaultSet on one thread: the
// names in the order the objects recorded them (each found published, none
// twice) with the value the first of them gave, and the most names one
// object recorded. A class's properties never change after registration, so
// these answers hold for every later object of the class. Only the owning
// thread adds entries, and an entry never changes once counted nor moves
// (the room is fixed): an object handed to another thread reads its entries
// safely. A full table takes no more names; their objects keep their own.
struct TkyxRTTI_Object_Default::TDefaultsTable {
  static constexpr size_t Room = 48;
  // Where a property's name stands in Names (-1: nowhere) as last looked up,
  // by the property's position in its class chain.
  struct TPropSlot {
    const TPropInfo* Prop = nullptr;
    int32_t Slot = -1;
    // Count when a name that was not there was looked up: a later entry may be it.
    uint32_t CountSeen = 0;
  };

  const char* Thread = &GThreadMark;
  size_t Count = 0;
  size_t CountMax = 0;
  std::string Names[Room];
  Variant Values[Room];
  mutable std::vector<TPropSlot> PropSlots;

  bool Owned() const { return Thread == &GThreadMark; }
  // Where APropName stands among the first ACount names, or -1.
  int32_t IndexOf(const std::string& APropName, size_t ACount) const {
    for (size_t i = 0; i < ACount; ++i)
      if (Names[i] == APropName) return static_cast<int32_t>(i);
    return -1;
  }
  // IndexOf(AProp->Name, Count), as remembered; owning thread only.
  int32_t SlotOf(const TPropInfo* AProp) const {
    const auto position = static_cast<uint32_t>(AProp->NameIndex);
    if (position < PropSlots.size()) {
      const TPropSlot& slot = PropSlots[position];
      if (slot.Prop == AProp && (slot.Slot >= 0 || slot.CountSeen == Count)) return slot.Slot;
    }
    return SlotFind(AProp);
  }
  // SlotOf when not remembered yet.
  [[gnu::noinline]] int32_t SlotFind(const TPropInfo* AProp) const {
    const int32_t found = IndexOf(AProp->Name, Count);
    if (AProp->NameIndex < 0) return found;
    const auto position = static_cast<size_t>(AProp->NameIndex);
    if (position >= PropSlots.size()) PropSlots.resize(position + 1);
    PropSlots[position] = TPropSlot{AProp, found, static_cast<uint32_t>(Count)};
    return found;
  }
};

// Per thread, as the objects are made on the thread that uses them; the
// last class asked comes first, as an object records its defaults in a row.
TkyxRTTI_Object_Default::TDefaultsTable& TkyxRTTI_Object_Default::DefaultsTableOf(TClass AClass) {
  thread_local TClass lastClass = nullptr;
  thread_local TDefaultsTable* last = nullptr;
  if (AClass != lastClass || last == nullptr) {
    thread_local std::unordered_map<TClass, TDefaultsTable*> tables;
    TDefaultsTable*& table = tables[AClass];
    if (table == nullptr) {
      // The tables outlive their threads (objects may point into them) and
      // stay reachable for the leak checker.
      static std::mutex lock;
      static auto* kept = new std::vector<std::unique_ptr<TDefaultsTable>>();
      auto made = std::make_unique<TDefaultsTable>();
      std::lock_guard<std::mutex> guard(lock);
      kept->push_back(std::move(made));
      table = kept->back().get();
    }
    last = table;
    lastClass = AClass;
  }
  return *last;
}

namespace {

void LockNotifications(TObject* AObject, bool ALock) {
  auto* persistent = dynamic_cast<TkyxPersistent*>(AObject);
  if (persistent == nullptr) return;
  TkyxPropertyChangeNotifications* list =
      ALock ? persistent->PropertyChangeNotifications() : persistent->PropertyChangeNotificationsExisting();
  if (list == nullptr) return;
  if (ALock)
    list->Lock();
  else
    list->Unlock();
}

}  // namespace

// --- TkyxRTTI_Object_ChangeNotification ---------------------------------------------

bool TkyxRTTI_Object_ChangeNotification::Match(const std::string& APropertyName) const {
  if (APropertyName.empty() || APropertyName == "*" || PropertyNames.empty()) return true;
  return std::find(PropertyNames.begin(), PropertyNames.end(), APropertyName) != PropertyNames.end();
}

void TkyxRTTI_Object_ChangeNotification::NotifyChanged(TObject* ASender) {
  // A handler may remove this very subscription; work on copies so that
  // nothing of the freed object is touched afterwards.
  TkyxMethodPtr::_tProc before = OnChangedBefore;
  TNotifyEvent changed = OnChanged;
  TkyxMethodPtr::_tProc after = OnChangedAfter;
  ProcCall(before);
  try {
    changed(ASender);
  } catch (...) {
    ProcCall(after);
    throw;
  }
  ProcCall(after);
}

// --- TkyxRTTI_Object_ChangeNotifications --------------------------------------------

TkyxRTTI_Object_ChangeNotifications::TkyxRTTI_Object_ChangeNotifications(TkyxRTTI_Object_Default* AOwner)
    : FOwner(AOwner) {
  KYX_ASSERT(AOwner != nullptr);
}

TkyxRTTI_Object_ChangeNotifications::~TkyxRTTI_Object_ChangeNotifications() {
  while (!FItems.empty()) Remove(FItems.back()->Reciever);
}

TkyxRTTI_Object_ChangeNotification* TkyxRTTI_Object_ChangeNotifications::Add(
    TClass AInitiatorClass, const std::vector<std::string>& APropertyNames, TNotifyEvent AOnChanged,
    TkyxMethodPtr::_tProc AOnChangedBefore, TkyxMethodPtr::_tProc AOnChangedAfter, bool AAcceptNonPublished) {
  KYX_ASSERT(AOnChanged.Assigned());
  KYX_ASSERT(AInitiatorClass != nullptr);
  if (!AAcceptNonPublished)
    for (const std::string& name : APropertyNames)
      if (!IsItemEventName(name) && !IsPublishedProp(AInitiatorClass, name))
        throw Exception(Format("Property \"%s\" is not published in class %s", {name, AInitiatorClass->Name()}));

  auto* item = new TkyxRTTI_Object_ChangeNotification();
  item->InitiatorClass = AInitiatorClass;
  item->PropertyNames = APropertyNames;
  item->Reciever = AOnChanged.Data();
  item->OnChangedBefore = std::move(AOnChangedBefore);
  item->OnChanged = AOnChanged;
  item->OnChangedAfter = std::move(AOnChangedAfter);
  try {
    // A receiver that offers no free notifications is not watched. This list
    // is no notifying object: its entry needs no back link.
    TkyxFreeNotifications* recieverList = FreeNotificationsOf(item->Reciever, true);
    if (recieverList != nullptr && recieverList->IndexOf(this) < 0)
      recieverList->Add(this, nullptr, TNotifyEvent::Of(this, &TkyxRTTI_Object_ChangeNotifications::RecieverFreed));
    FItems.push_back(item);
  } catch (...) {
    delete item;
    throw;
  }
  return item;
}

TkyxRTTI_Object_ChangeNotification* TkyxRTTI_Object_ChangeNotifications::Add(
    const std::vector<std::string>& APropertyNames, TNotifyEvent AOnChanged, TkyxMethodPtr::_tProc AOnChangedBefore,
    TkyxMethodPtr::_tProc AOnChangedAfter, bool AAcceptNonPublished) {
  return Add(FOwner->ClassType(), APropertyNames, AOnChanged, std::move(AOnChangedBefore), std::move(AOnChangedAfter),
             AAcceptNonPublished);
}

TkyxRTTI_Object_ChangeNotification* TkyxRTTI_Object_ChangeNotifications::Add(
    TClass AInitiatorClass, const std::vector<std::string>& APropertyNames, TNotifyEvent AOnChanged,
    bool AAcceptNonPublished) {
  return Add(AInitiatorClass, APropertyNames, AOnChanged, {}, {}, AAcceptNonPublished);
}

TkyxRTTI_Object_ChangeNotification* TkyxRTTI_Object_ChangeNotifications::Add(
    const std::vector<std::string>& APropertyNames, TNotifyEvent AOnChanged, bool AAcceptNonPublished) {
  return Add(FOwner->ClassType(), APropertyNames, AOnChanged, {}, {}, AAcceptNonPublished);
}

void TkyxRTTI_Object_ChangeNotifications::Remove(TObject* AReciever) {
  FreeNotificationRemoveFrom(AReciever, this);
  for (size_t i = FItems.size(); i-- > 0;) {
    if (i >= FItems.size() || FItems[i]->Reciever != AReciever) continue;
    TkyxRTTI_Object_ChangeNotification* item = FItems[i];
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
    delete item;
  }
}

void TkyxRTTI_Object_ChangeNotifications::RemoveBySubscriber(TObject* ASubscriber) {
  std::vector<TObject*> recievers;
  for (size_t i = FItems.size(); i-- > 0;) {
    if (i >= FItems.size() || FItems[i]->Subscriber != ASubscriber) continue;
    TkyxRTTI_Object_ChangeNotification* item = FItems[i];
    recievers.push_back(item->Reciever);
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
    delete item;
  }
  // The list must not stay registered on a receiver it no longer serves: it
  // would be called after its own release.
  for (TObject* reciever : recievers) {
    bool served = std::any_of(FItems.begin(), FItems.end(),
                              [reciever](const TkyxRTTI_Object_ChangeNotification* AItem) {
                                return AItem->Reciever == reciever;
                              });
    if (!served) FreeNotificationRemoveFrom(reciever, this);
  }
}

void TkyxRTTI_Object_ChangeNotifications::NotifyChanged(TObject* AReciever) {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i]->Reciever == AReciever) FItems[i]->NotifyChanged(FOwner);
}

int32_t TkyxRTTI_Object_ChangeNotifications::IndexOf(const TkyxRTTI_Object_ChangeNotification* AItem) const {
  auto it = std::find(FItems.begin(), FItems.end(), AItem);
  return it == FItems.end() ? -1 : static_cast<int32_t>(it - FItems.begin());
}

void TkyxRTTI_Object_ChangeNotifications::RecieverFreed(TObject* Sender) { Remove(Sender); }

// --- Re-entry guard -----------------------------------------------------------------

TkyxNotificationExecution::_tExecution* TkyxNotificationExecution::Top() { return GExecutionTop; }

void TkyxNotificationExecution::_tExecution::Process(const _tContext& AContext, const TkyxMethodPtr::_tProc& AProc) {
  _tExecution execution;
  execution.Parent = GExecutionTop;
  GExecutionTop = &execution;

  for (_tExecution* e = execution.Parent; e != nullptr && execution.pEntry == nullptr; e = e->Parent)
    if (!e->pEntry->InitiatorDestroyed && e->pEntry->Context == AContext) execution.pEntry = e->pEntry;
  bool ownEntry = execution.pEntry == nullptr;
  TInitiatorDestroyed& watcher = InitiatorDestroyedInstance();
  try {
    if (ownEntry) {
      execution.OwnEntry.Context = AContext;
      execution.OwnEntry.Calls = 1;
      execution.OwnEntry.CallsNested = 0;
      execution.OwnEntry.InitiatorDestroyed = EkyxDestroyInProgress::Check(AContext.Initiator);
      execution.pEntry = &execution.OwnEntry;
      if (!execution.OwnEntry.InitiatorDestroyed && FreeNotificationsOf(AContext.Initiator, true) != nullptr)
        FreeNotificationAddTo(AContext.Initiator, TNotifyEvent::Of(&watcher, &TInitiatorDestroyed::Notify));
    } else {
      ++execution.pEntry->Calls;
      ++execution.pEntry->CallsNested;
    }
    KYX_ASSERT_MSG(execution.pEntry->CallsNested < 2, "Check correctness of change notification events assignment!");
    try {
      AProc();
    } catch (...) {
      --execution.pEntry->CallsNested;
      throw;
    }
    --execution.pEntry->CallsNested;
    KYX_ASSERT(GExecutionTop == &execution);
  } catch (...) {
    if (ownEntry && !execution.OwnEntry.InitiatorDestroyed) FreeNotificationRemoveFrom(AContext.Initiator, &watcher);
    GExecutionTop = execution.Parent;
    throw;
  }
  if (ownEntry && !execution.OwnEntry.InitiatorDestroyed) FreeNotificationRemoveFrom(AContext.Initiator, &watcher);
  GExecutionTop = execution.Parent;
}

// --- TkyxRTTI_Object_Default --------------------------------------------------------

TkyxRTTI_Object_Default::TkyxRTTI_Object_Default(TkyxPersistent* AOwner) : FOwner(AOwner) {
  if (AOwner != nullptr && AOwner->InDestroy()) throw EkyxDestroyInProgress();
  if (FOwner != nullptr) OwnerRelaySubscribe(this, FOwner);
}

TkyxRTTI_Object_Default::~TkyxRTTI_Object_Default() {
  // Objects deleted without their BeforeDestruction having run (a throwing
  // constructor) still must not leave registrations behind.
  delete FChangeNotifications;
  FChangeNotifications = nullptr;
}

void TkyxRTTI_Object_Default::AfterConstruction() {
  TkyxPersistent::AfterConstruction();
  DefaultsDefine();
  ObjectDefaultsLoad(this);
}

void TkyxRTTI_Object_Default::BeforeDestruction() {
  if (FOwner != nullptr) PropertyChangeNotificationRemove(FOwner);
  PropertyChangeNotifications()->Lock();
  TkyxRTTI_Object_ChangeNotifications* list = FChangeNotifications;
  FChangeNotifications = nullptr;
  delete list;
  TkyxPersistent::BeforeDestruction();
}

void TkyxRTTI_Object_Default::AssignTo(TPersistent* ADest) {
  KYX_ASSERT(ADest != nullptr);
  ObjectAssignByStorage(this, ADest);
  if (auto* settings = dynamic_cast<TkyxRTTI_Object_Default*>(ADest); settings != nullptr && settings->Owner()) {
    TkyxPropertyChangeNotifications* ownerChanges = settings->Owner()->PropertyChangeNotificationsExisting();
    if (ownerChanges != nullptr && ownerChanges->Locked()) return;
  }
  ObjectChangesBroadcast(ADest);
}

void TkyxRTTI_Object_Default::DefaultsDefine() {}

void TkyxRTTI_Object_Default::LoadLimitsApply() {}

void TkyxRTTI_Object_Default::DefaultsOwn() {
  if (FDefaultsTable == nullptr) return;
  const TDefaultsTable* table = FDefaultsTable;
  std::vector<std::string> names(table->Names, table->Names + FDefaultsTableCount);
  std::vector<Variant> values(table->Values, table->Values + FDefaultsTableCount);
  FDefaultPropNames = std::move(names);
  FDefaultValues = std::move(values);
  FDefaultsTable = nullptr;
  FDefaultsTableCount = 0;
}

void TkyxRTTI_Object_Default::DefaultSet(std::string APropName, Variant AValue) {
  const TClass cls = ClassType();
  TDefaultsTable& table = DefaultsTableOf(cls);
  // An object recording on another thread than the one it was made on
  // keeps its own record from then on.
  if (FDefaultsTable != nullptr && FDefaultsTable != &table) DefaultsOwn();
  const bool shared = FDefaultPropNames.empty();
  if (shared) {
    const size_t count = FDefaultsTableCount;
    // While the names recorded here repeat the table, its next name is
    // published and not recorded here yet: it needs neither check.
    if (count < table.Count && table.Names[count] == APropName) {
      if (VariantIdentical(table.Values[count], AValue)) {
        FDefaultsTable = &table;
        FDefaultsTableCount = count + 1;
        return;
      }
    } else {
      if (GetPropInfo(cls, APropName) == nullptr)
        throw Exception(Format("Property \"%s\" is not published", {APropName}));
      const int32_t index = table.IndexOf(APropName, count);
      if (index >= 0) {
        if (VariantIdentical(table.Values[index], AValue)) return;
      } else if (count == table.Count && count < TDefaultsTable::Room) {
        table.Names[count] = std::move(APropName);
        table.Values[count] = std::move(AValue);
        table.Count = count + 1;
        table.CountMax = std::max(table.CountMax, table.Count);
        FDefaultsTable = &table;
        FDefaultsTableCount = count + 1;
        return;
      }
    }
    DefaultsOwn();
  } else if (GetPropInfo(cls, APropName) == nullptr) {
    throw Exception(Format("Property \"%s\" is not published", {APropName}));
  }
  auto it = std::find(FDefaultPropNames.begin(), FDefaultPropNames.end(), APropName);
  if (it != FDefaultPropNames.end()) {
    FDefaultValues[static_cast<size_t>(it - FDefaultPropNames.begin())] = std::move(AValue);
    return;
  }
  // Room for as many as an object of the class recorded.
  if (FDefaultPropNames.size() == FDefaultPropNames.capacity() && table.CountMax > FDefaultPropNames.size()) {
    FDefaultPropNames.reserve(table.CountMax);
    FDefaultValues.reserve(table.CountMax);
  }
  FDefaultPropNames.push_back(std::move(APropName));
  FDefaultValues.push_back(std::move(AValue));
  table.CountMax = std::max(table.CountMax, FDefaultPropNames.size());
}

void TkyxRTTI_Object_Default::DefaultSet(TkyxRTTI_Object_Default* AObject, const std::string& APropName,
                                         const Variant& AValue) {
  KYX_ASSERT(AObject != nullptr);
  AObject->DefaultSet(APropName, AValue);
}

Variant TkyxRTTI_Object_Default::DefaultGet(const std::string& APropName) const {
  const TPropInfo* prop = GetPropInfo(ClassType(), APropName);
  if (prop == nullptr) throw Exception(Format("Property %s is not published", {APropName}));
  return DefaultGet(APropName, prop->PropType()->Kind);
}

Variant TkyxRTTI_Object_Default::DefaultGet(const std::string& APropName, TTypeKind ATypeKind) const {
  if (const Variant* recorded = DefaultRecordedFind(APropName)) return *recorded;
  switch (ATypeKind) {
    case tkInteger: case tkEnumeration: case tkSet: case tkInt64:
      return Variant(PropertyDeclaredDefaultGet(this, APropName));
    case tkFloat:
      return Variant(0.0);
    case tkString: case tkLString: case tkWString: case tkUString:
      return Variant("");
    default:
      return Null();
  }
}

bool TkyxRTTI_Object_Default::HasDefault(const std::string& APropName) const {
  if (DefaultRecordedFind(APropName) != nullptr) return true;
  const TPropInfo* prop = GetPropInfo(ClassType(), APropName);
  return prop != nullptr && prop->Default != NoDefault;
}

const Variant* TkyxRTTI_Object_Default::DefaultRecordedFind(const std::string& APropName) const {
  if (FDefaultsTable != nullptr) {
    const int32_t index = FDefaultsTable->IndexOf(APropName, FDefaultsTableCount);
    return index >= 0 ? &FDefaultsTable->Values[index] : nullptr;
  }
  auto it = std::find(FDefaultPropNames.begin(), FDefaultPropNames.end(), APropName);
  if (it == FDefaultPropNames.end()) return nullptr;
  return &FDefaultValues[static_cast<size_t>(it - FDefaultPropNames.begin())];
}

const Variant* TkyxRTTI_Object_Default::DefaultRecordedFind(const TPropInfo* AProp) const {
  const TDefaultsTable* table = FDefaultsTable;
  if (table == nullptr) return FDefaultPropNames.empty() ? nullptr : DefaultRecordedFind(AProp->Name);
  // The table's own thread remembers where each property's name stands;
  // the names of this object are the table's first ones.
  if (!table->Owned()) return DefaultRecordedFind(AProp->Name);
  const auto slot = static_cast<size_t>(static_cast<uint32_t>(table->SlotOf(AProp)));
  return slot < FDefaultsTableCount ? &table->Values[slot] : nullptr;
}

std::vector<std::string> TkyxRTTI_Object_Default::DefaultPropNames() const {
  if (FDefaultsTable != nullptr)
    return std::vector<std::string>(FDefaultsTable->Names, FDefaultsTable->Names + FDefaultsTableCount);
  return FDefaultPropNames;
}

TkyxRTTI_Object_ChangeNotifications* TkyxRTTI_Object_Default::ChangeNotificationsGet() {
  if (FChangeNotifications == nullptr) {
    EkyxDestroyInProgress::CheckRaise(static_cast<const TObject*>(this));
    FChangeNotifications = new TkyxRTTI_Object_ChangeNotifications(this);
  }
  return FChangeNotifications;
}

void TkyxRTTI_Object_Default::ChangeNotificationsRemove(TObject* AReciever) {
  if (InDestroy() || FChangeNotifications == nullptr) return;
  FChangeNotifications->Remove(AReciever);
}

void TkyxRTTI_Object_Default::DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) {
  if (InDestroy()) return;
  TkyxPropertyChangeNotifications* observers = PropertyChangeNotificationsExisting();
  bool locked = observers != nullptr && observers->Locked();
  if (!locked && FChangeNotifications != nullptr && AInitiator != nullptr) {
    for (int32_t i = 0; FChangeNotifications != nullptr && i < FChangeNotifications->Count(); ++i) {
      TkyxRTTI_Object_ChangeNotification* item = FChangeNotifications->Item(i);
      if (!AInitiator->InheritsFrom(item->InitiatorClass)) continue;
      if (APropertyName == "*" &&
          std::any_of(item->PropertyNames.begin(), item->PropertyNames.end(), IsItemEventName))
        continue;
      if (!item->Match(APropertyName)) continue;
      TkyxNotificationExecution::_tContext context{AInitiator, APropertyName, item->OnChanged};
      TkyxNotificationExecution::_tExecution::Process(context, [item, AInitiator] { item->NotifyChanged(AInitiator); });
      // A handler may have added or removed subscriptions: go on after the
      // subscription's current place, or from the start if it is gone.
      if (FChangeNotifications == nullptr) break;
      i = FChangeNotifications->IndexOf(item);
    }
  }
  TkyxPersistent::DoPropertyChanged(AInitiator, APropertyName);
}

// --- Module-level operations ---------------------------------------------------------

void ObjectDefaultsLoad(TkyxRTTI_Object_Default* AObject) {
  KYX_ASSERT(AObject != nullptr);
  // Every settings object runs this when it is made, and a setter or a
  // getter of the walk may make one, which walks with a storage of its own.
  // A storage holds nothing between walks but its walk stack, which a fresh
  // storage allocates anew each time: the thread keeps its storages and
  // takes one whose walk is not in progress (the first one, unless this
  // walk runs inside another).
  thread_local std::vector<std::unique_ptr<TkyxRTTI_ObjectStorage_Defaults>> kept;
  TkyxRTTI_ObjectStorage_Defaults* storage = nullptr;
  for (const std::unique_ptr<TkyxRTTI_ObjectStorage_Defaults>& candidate : kept)
    if (candidate->ObjectStoreStackCount() == 0) {
      storage = candidate.get();
      break;
    }
  if (storage == nullptr) {
    kept.push_back(std::make_unique<TkyxRTTI_ObjectStorage_Defaults>());
    storage = kept.back().get();
  }
  static const std::string cNoName;
  storage->ObjectStore(kyxosdLoad, AObject, cNoName, cNoName);
}

void ObjectAssignByStorage(TkyxRTTI_Object_Default* ASource, TPersistent* ADestination) {
  KYX_ASSERT(ASource != nullptr);
  KYX_ASSERT(ADestination != nullptr);
  TkyxRTTI_ObjectStorage_Assign* storage = Create<TkyxRTTI_ObjectStorage_Assign>(ASource, ADestination);
  try {
    storage->ObjectStore(kyxosdSave, ASource, "", "");
  } catch (...) {
    delete storage;
    throw;
  }
  delete storage;
}

void ObjectChangesBroadcast(TObject* AObject) {
  KYX_ASSERT(AObject != nullptr);
  TkyxRTTI_ObjectStorage_ChangesBroadcast* storage = Create<TkyxRTTI_ObjectStorage_ChangesBroadcast>();
  try {
    storage->ObjectStore(kyxosdSave, AObject, "", "");
  } catch (...) {
    delete storage;
    throw;
  }
  delete storage;
}

// --- TkyxRTTI_ObjectStorage_Defaults ------------------------------------------------------

namespace {

// A default by the property's kind alone: the declared ordinal (0 without
// one) for integer-like kinds, 0 for floats, "" for strings, AOther else.
Variant DefaultOfKind(const TPropInfo* AProp, TTypeKind AKind, const Variant& AOther) {
  switch (AKind) {
    case tkInteger: case tkEnumeration: case tkSet: case tkInt64:
      return Variant(AProp->Default == NoDefault ? 0 : AProp->Default);
    case tkFloat:
      return Variant(0.0);
    case tkString: case tkLString: case tkWString: case tkUString:
      return Variant("");
    default:
      return AOther;
  }
}

}  // namespace

Variant SettingsDefaultOfRecord(const TkyxRTTI_Object_Default* ASettings, const TPropInfo* AProp, TTypeKind AKind) {
  // What DefaultGet answers, the declared ordinal taken from the record.
  if (const Variant* recorded = ASettings->DefaultRecordedFind(AProp)) return *recorded;
  return DefaultOfKind(AProp, AKind, Null());
}

namespace {

// What ReadValue answers for a property of ASettings (the object the walk
// is in, when it is a settings object), taken from the property's record
// that the walk holds instead of looking the property up by its name.
Variant DefaultsValueOf(const TkyxRTTI_Object_Default* ASettings, const TPropInfo* AProp, const TTypeInfo* APTI) {
  if (ASettings != nullptr) return SettingsDefaultOfRecord(ASettings, AProp, APTI->Kind);
  return DefaultOfKind(AProp, APTI->Kind, Variant());
}

// PropertyLoad of the engine for a defaults storage, by the property's record.
void DefaultsPropertyLoad(TObject* AObject, const TkyxRTTI_Object_Default* ASettings, const TPropInfo* AProp,
                          const TTypeInfo* APTI) {
  Variant value = DefaultsValueOf(ASettings, AProp, APTI);
  try {
    StoredValueSet(AObject, AProp, APTI, std::move(value));
  } catch (...) {
    // A property without a value of its own lets the walk go on.
    if (VarIsEmpty(DefaultsValueOf(ASettings, AProp, APTI))) return;
    throw;
  }
}

// How the defaults walk gives a value property the default of its kind,
// the one ReadValue answers when nothing is recorded for the property.
enum class TKindDefault : uint8_t {
  // The ordinal of the step through the typed setter.
  Ordinal,
  // 0 through the typed setter.
  Float,
  // "" through the typed setter.
  Text,
  // The variant through StoredValueSet, as the engine's PropertyLoad sets it.
  ByValue,
};

// One step of the engine's walk with what the defaults storage knows of it
// from the class alone.
struct TDefaultsStep {
  TkyxStoredWalkStep Walk;
  TKindDefault KindDefault = TKindDefault::ByValue;
  // Ordinal: what StoredValueSet hands the setter for the default of the
  // kind, after SetPropValue's range check.
  int64_t Ordinal = 0;
  // A Boolean enumeration: StoredValueSet sets its ordinals as 0 or 1.
  bool Boolean = false;
};

// The defaults walk of the objects of one class on one thread: the engine's
// steps for loading, without those never stored, each value's default of
// its kind decided once. Whether a class handler takes the class's objects
// is asked again only when the registrations changed.
struct TDefaultsPlan {
  std::vector<TDefaultsStep> Steps;
  const TkyxRTTI_ObjectStorage_ClassHandlers* HandlersRegistry = nullptr;
  uint64_t HandlersGeneration = 0;
  bool HandlerTakes = false;
};

TDefaultsStep DefaultsStepBuild(const TkyxStoredWalkStep& AWalk) {
  TDefaultsStep step{AWalk};
  if (AWalk.IsClass || !AWalk.Passes) return step;
  const TTypeInfo* pti = AWalk.PTI;
  // DefaultOfKind's ordinal, as StoredValueSet and SetPropValue pass it on.
  const int64_t declared = AWalk.Prop->Default == NoDefault ? 0 : AWalk.Prop->Default;
  switch (pti->Kind) {
    case tkEnumeration: case tkSet:
      step.Boolean = pti->Name == std::string_view("Boolean");
      step.Ordinal = step.Boolean ? (declared == 0 ? 0 : 1) : declared;
      step.KindDefault = TKindDefault::Ordinal;
      break;
    case tkInteger:
      // Out of the type's range SetPropValue raises: left to it.
      if (declared >= pti->MinValue && declared <= pti->MaxValue) {
        step.Ordinal = declared;
        step.KindDefault = TKindDefault::Ordinal;
      }
      break;
    case tkInt64:
      // Read as signed or as unsigned 64-bit integer, a value that is not
      // negative stays what it is; a negative one is left to SetPropValue.
      if (declared >= 0) {
        step.Ordinal = declared;
        step.KindDefault = TKindDefault::Ordinal;
      }
      break;
    case tkFloat:
      step.KindDefault = TKindDefault::Float;
      break;
    case tkString: case tkLString: case tkWString: case tkUString:
      step.KindDefault = TKindDefault::Text;
      break;
    default:
      break;
  }
  return step;
}

TDefaultsPlan DefaultsPlanBuild(TClass AClass) {
  TDefaultsPlan plan;
  for (const TkyxStoredWalkStep& walk : StoredWalkPlanOf(AClass, kyxosdLoad, false, false))
    // Stored never, without a stored function to ask: the walk passes it over.
    if (walk.Prop->StoredProc || walk.Prop->StoredFlag) plan.Steps.push_back(DefaultsStepBuild(walk));
  return plan;
}

using TDefaultsPlanSlots = TkyxGenerationSlots<TClass, TDefaultsPlan*, 256>;

// Plans never go stale (classes do not change): the slots' generation is always 1.
TDefaultsPlan& DefaultsPlanOf(TClass AClass) {
  thread_local std::unordered_map<TClass, TDefaultsPlan> plans;
  const size_t hash = PointerSlotHash(AClass);
  if (TDefaultsPlan* const* kept = TDefaultsPlanSlots::Find(hash, AClass, 1)) return **kept;
  auto it = plans.find(AClass);
  if (it == plans.end()) it = plans.emplace(AClass, DefaultsPlanBuild(AClass)).first;
  TDefaultsPlanSlots::Keep(hash, AClass, 1, &it->second);
  return it->second;
}

// Whether a class handler is registered for the defaults storage and
// objects of AClass, the class of APlan.
bool DefaultsHandlerTakes(TDefaultsPlan& APlan, TClass AClass) {
  TkyxRTTI_ObjectStorage_ClassHandlers* registry = TkyxRTTI_ObjectStorage_ClassHandlers::Instance();
  const uint64_t generation = StoredHandlersGeneration();
  if (APlan.HandlersRegistry != registry || APlan.HandlersGeneration != generation) {
    int32_t index = -1;
    bool inherits = true;
    APlan.HandlerTakes =
        registry->IsClassRegistered(TkyxRTTI_ObjectStorage_Defaults::StaticClass(), AClass, index, inherits);
    APlan.HandlersRegistry = registry;
    APlan.HandlersGeneration = generation;
  }
  return APlan.HandlerTakes;
}

// The default of the kind through the typed setter, as StoredValueSet sets
// it; false, with nothing set, where it takes the variant's way.
bool KindDefaultSetTyped(TObject* AObject, const TDefaultsStep& AStep) {
  const TPropInfo& prop = *AStep.Walk.Prop;
  switch (AStep.KindDefault) {
    case TKindDefault::Ordinal:
      prop.Access->SetOrd(prop, AObject, AStep.Ordinal);
      return true;
    case TKindDefault::Float:
      prop.Access->SetFloat(prop, AObject, 0.0);
      return true;
    case TKindDefault::Text:
      prop.Access->SetStr(prop, AObject, std::string());
      return true;
    default:
      return false;
  }
}

// A recorded default through the typed setter where its type is the one
// the property's kind takes, as StoredValueSet sets it; false, with
// nothing set, otherwise.
bool RecordedDefaultSetTyped(TObject* AObject, const TDefaultsStep& AStep, const Variant& AValue) {
  const TPropInfo& prop = *AStep.Walk.Prop;
  const TTypeInfo* pti = AStep.Walk.PTI;
  switch (pti->Kind) {
    case tkEnumeration: case tkSet: {
      int64_t ordinal = VarIsClear(AValue) ? 0 : AValue.AsInt64();
      if (AStep.Boolean) ordinal = ordinal == 0 ? 0 : 1;
      prop.Access->SetOrd(prop, AObject, ordinal);
      return true;
    }
    case tkInteger:
      if (AValue.Type() != varInteger || AValue.RawInt() < pti->MinValue || AValue.RawInt() > pti->MaxValue)
        return false;
      prop.Access->SetOrd(prop, AObject, AValue.RawInt());
      return true;
    case tkFloat:
      if (AValue.Type() != varDouble) return false;
      prop.Access->SetFloat(prop, AObject, AValue.RawFloat());
      return true;
    case tkString: case tkLString: case tkWString: case tkUString: {
      if (!VarIsStr(AValue)) return false;
      // A copy: the setter may record defaults, which moves the recorded ones.
      const std::string text = AValue.RawString();
      prop.Access->SetStr(prop, AObject, text);
      return true;
    }
    default:
      return false;
  }
}

// DefaultsPropertyLoad for a step of the plan.
void DefaultsStepLoad(TObject* AObject, const TkyxRTTI_Object_Default* ASettings, const TDefaultsStep& AStep) {
  const TPropInfo* prop = AStep.Walk.Prop;
  const Variant* recorded = ASettings != nullptr ? ASettings->DefaultRecordedFind(prop) : nullptr;
  bool set;
  try {
    set = recorded != nullptr ? RecordedDefaultSetTyped(AObject, AStep, *recorded) : KindDefaultSetTyped(AObject, AStep);
  } catch (...) {
    // A property without a value of its own lets the walk go on.
    if (VarIsEmpty(DefaultsValueOf(ASettings, prop, AStep.Walk.PTI))) return;
    throw;
  }
  if (!set) DefaultsPropertyLoad(AObject, ASettings, prop, AStep.Walk.PTI);
}

// The engine's walk (PropertiesWalk with the engine's rules, no names
// listed) and its PropertyLoad: the same stored functions asked and the
// same setters with the same values in the same order, for an object that
// no class handler takes; false, with nothing done, for one that a handler
// takes. Every object of a settings tree runs this when it is made.
bool DefaultsDirectLoad(TkyxRTTI_ObjectStorage_Defaults* AStorage, TObject* AObject,
                        const TkyxRTTI_Object_Default* ASettings) {
  const TClass cls = AObject->ClassType();
  TDefaultsPlan& plan = DefaultsPlanOf(cls);
  if (DefaultsHandlerTakes(plan, cls)) return false;
  static const std::string cNoAlias;
  for (const TDefaultsStep& step : plan.Steps) {
    const TPropInfo* prop = step.Walk.Prop;
    if (prop->StoredProc && !IsStoredProp(AObject, prop)) continue;
    if (!step.Walk.Passes) continue;
    if (!step.Walk.IsClass) {
      KYX_ASSERT(prop->Name.size() <= 255);
      DefaultsStepLoad(AObject, ASettings, step);
      continue;
    }
    // GetObjectProp without its checks, which the plan's steps pass: the
    // property belongs to the object's class, is readable and holds objects.
    TObject* object = prop->Access->GetObject(*prop, AObject);
    if (object == nullptr || (!step.Walk.DeclaredPersistent && !object->InheritsFrom(TPersistent::StaticClass())))
      continue;
    // Stored under its property's name, a settings sub-object is left alone
    // by ObjectStoreInternal: it loaded its defaults when it was made.
    if (StoredObjectCast<TkyxRTTI_Object_Default>(object) != nullptr) {
      StoredSubObjectLeftCheck(AStorage, object);
      continue;
    }
    AStorage->ObjectStore(kyxosdLoad, object, prop->Name,
                          object->ClassType() == step.Walk.PTI->ClassType ? prop->Name : cNoAlias);
  }
  return true;
}

}  // namespace

void TkyxRTTI_ObjectStorage_Defaults::ObjectStoreInternal(TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                                                          const std::string& AObjectName,
                                                          const std::string& AClassNameAlias) {
  TkyxRTTI_Object_Default* const settings = StoredObjectCast<TkyxRTTI_Object_Default>(AObject);
  if (!AObjectName.empty() && settings != nullptr) return;
  // LockNotifications, with the one cast for both ends.
  TkyxPersistent* const persistent = settings != nullptr ? settings : StoredObjectCast<TkyxPersistent>(AObject);
  TkyxPropertyChangeNotifications* changes =
      persistent != nullptr ? persistent->PropertyChangeNotifications() : nullptr;
  if (changes != nullptr) changes->Lock();
  try {
    // A class derived from this storage may walk in its own way.
    const bool direct = ADirection == kyxosdLoad && ClassType() == TkyxRTTI_ObjectStorage_Defaults::StaticClass() &&
                        DefaultsDirectLoad(this, AObject, settings);
    if (!direct) TkyxRTTI_ObjectStorage::ObjectStoreInternal(ADirection, AObject, AObjectName, AClassNameAlias);
  } catch (...) {
    if (changes != nullptr) changes->Unlock();
    throw;
  }
  if (changes != nullptr) changes->Unlock();
}

Variant TkyxRTTI_ObjectStorage_Defaults::ReadValue(TObject* AObject, const std::string& /*AObjectName*/,
                                                   const std::string& APropName, const TTypeInfo* APTI,
                                                   bool /*AAcceptEmpty*/) {
  if (auto* settings = StoredObjectCast<TkyxRTTI_Object_Default>(AObject))
    return settings->DefaultGet(APropName, APTI->Kind);
  switch (APTI->Kind) {
    case tkInteger: case tkEnumeration: case tkSet: case tkInt64:
      return Variant(PropertyDeclaredDefaultGet(AObject, APropName));
    case tkFloat:
      return Variant(0.0);
    case tkString: case tkLString: case tkWString: case tkUString:
      return Variant("");
    default:
      return Variant();
  }
}

void TkyxRTTI_ObjectStorage_Defaults::WriteValue(TObject*, const std::string&, const std::string&, const TTypeInfo*,
                                                 const Variant&) {
  throw Exception("TkyxRTTI_ObjectStorage_Defaults.WriteValue is not supported");
}

// --- TkyxRTTI_ObjectStorage_ChangesBroadcast ------------------------------------------------

void TkyxRTTI_ObjectStorage_ChangesBroadcast::ObjectStoreInternal(TkyxRTTI_ObjectStoreDirection ADirection,
                                                                  TObject* AObject, const std::string& AObjectName,
                                                                  const std::string& AClassNameAlias) {
  KYX_ASSERT(ADirection == kyxosdSave);
  TkyxRTTI_ObjectStorage::ObjectStoreInternal(ADirection, AObject, AObjectName, AClassNameAlias);
  if (auto* persistent = dynamic_cast<TkyxPersistent*>(AObject)) persistent->PropertyChanged(AObject, "*");
}

Variant TkyxRTTI_ObjectStorage_ChangesBroadcast::ReadValue(TObject*, const std::string&, const std::string&,
                                                           const TTypeInfo*, bool) {
  throw Exception("TkyxRTTI_ObjectStorage_ChangesBroadcast.ReadValue is not supported");
}

void TkyxRTTI_ObjectStorage_ChangesBroadcast::WriteValue(TObject*, const std::string&, const std::string&,
                                                         const TTypeInfo*, const Variant&) {}

// --- TkyxRTTI_ObjectStorage_Assign ------------------------------------------------------

TkyxRTTI_ObjectStorage_Assign::TkyxRTTI_ObjectStorage_Assign(TObject* ASource, TObject* ADestination)
    : FDestination(ADestination), FSource(ASource) {}

void TkyxRTTI_ObjectStorage_Assign::PropertiesProcess(TkyxRTTI_ObjectStoreDirection ADirection, TObject* AInstance,
                                                      const std::string& AObjectName, TPropertyProc APropertyProc,
                                                      TkyxRTTI_ObjectPropertiesAction AAction,
                                                      const std::vector<std::string>& APropertyNames) {
  if (AAction == kyxopaAccept && APropertyNames.empty()) return;
  KYX_ASSERT(AInstance != nullptr);
  KYX_ASSERT(FDestination != nullptr);
  IRef<IkyxRTTIPropList> props = TkyxRTTIPropList::CoCreate(AInstance, false);
  const int32_t count = props->Count();
  for (int32_t i = 0; i < count; ++i) {
    const TPropInfo* prop = props->Item(i);
    const TTypeInfo* pti = prop->PropType();
    if (pti == nullptr || !IsStoredProp(AInstance, prop)) continue;
    const bool listed = std::any_of(APropertyNames.begin(), APropertyNames.end(),
                                    [&](const std::string& AName) { return SameText(AName, prop->Name); });
    if (AAction == kyxopaIgnore ? listed : !listed) continue;
    const bool isClass = pti->Kind == tkClass;
    if (!prop->HasGetter() || (!isClass && !prop->HasSetter())) continue;
    if (pti->Kind == tkMethod || pti->Kind == tkClassRef || pti->Kind == tkPointer || pti->Kind == tkProcedure)
      continue;
    if (!isClass) {
      KYX_ASSERT(prop->Name.size() <= 255);
      (this->*APropertyProc)(AInstance, AObjectName, prop->Name, pti);
      continue;
    }
    TObject* value = GetObjectProp(AInstance, prop);
    if (prop->HasSetter()) {
      // A reference the object was given: the destination refers to the same object.
      if (const TPropInfo* destProp = GetPropInfo(FDestination, prop->Name))
        SetObjectProp(FDestination, destProp, value);
      continue;
    }
    if (value == nullptr || !value->InheritsFrom(TPersistent::StaticClass())) continue;
    // An owned sub-object: copied value by value into the destination's own.
    TObject* const savedSource = FSource;
    TObject* const savedDestination = FDestination;
    TObject* const subDestination = GetObjectProp(savedDestination, prop->Name);
    // Nothing may be written into a sub-object the destination does not hold.
    if (subDestination == nullptr) continue;
    FSource = value;
    FDestination = subDestination;
    try {
      if (auto* list = dynamic_cast<TkyxRTTI_PersistentObjectList*>(value)) {
        auto* destination = dynamic_cast<TPersistent*>(subDestination);
        if (destination == nullptr) throw EInvalidCast("Invalid class typecast");
        destination->Assign(list);
      } else {
        ObjectStore(ADirection, value, AObjectName, value->ClassType() == pti->ClassType ? prop->Name : std::string());
      }
    } catch (...) {
      FSource = savedSource;
      FDestination = savedDestination;
      throw;
    }
    FSource = savedSource;
    FDestination = savedDestination;
  }
}

void TkyxRTTI_ObjectStorage_Assign::ObjectStoreInternal(TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                                                        const std::string& AObjectName,
                                                        const std::string& AClassNameAlias) {
  // The list handler leaves the walk's destination on a list item: unlock
  // the object that was locked.
  TObject* const destination = FDestination;
  auto* const settings = dynamic_cast<TkyxRTTI_Object_Default*>(destination);
  LockNotifications(destination, true);
  try {
    TkyxRTTI_ObjectStorage::ObjectStoreInternal(ADirection, AObject, AObjectName, AClassNameAlias);
  } catch (...) {
    LockNotifications(destination, false);
    // Nothing puts the old state back: the values copied before the failure
    // are brought within their limits all the same. The copy's error is the
    // one reported.
    if (settings != nullptr) {
      try {
        settings->LoadLimitsApply();
      } catch (...) {
      }
    }
    throw;
  }
  LockNotifications(destination, false);
  // The copy went through the setters while the notifications were locked,
  // past their limits, as a load does.
  if (settings != nullptr) settings->LoadLimitsApply();
}

Variant TkyxRTTI_ObjectStorage_Assign::ReadValue(TObject*, const std::string&, const std::string&) {
  throw Exception("TkyxRTTI_ObjectStorage_Assign.ReadValue is not supported");
}

Variant TkyxRTTI_ObjectStorage_Assign::ReadValue(TObject*, const std::string&, const std::string&, const TTypeInfo*,
                                                 bool) {
  throw Exception("TkyxRTTI_ObjectStorage_Assign.ReadValue is not supported");
}

void TkyxRTTI_ObjectStorage_Assign::WriteValue(TObject*, const std::string&, const std::string& APropName,
                                               const Variant&) {
  KYX_ASSERT(FSource != nullptr && FDestination != nullptr);
  SetPropValue(FDestination, APropName, GetPropValue(FSource, APropName, true));
}

void TkyxRTTI_ObjectStorage_Assign::WriteValue(TObject* AObject, const std::string& AObjectName,
                                               const std::string& APropName, const TTypeInfo*,
                                               const Variant& AValue) {
  WriteValue(AObject, AObjectName, APropName, AValue);
}

// --- List handlers ---------------------------------------------------------------------------

void TkyxRTTI_PersistenObjectList_Defaults_ClassHandler::ObjectStore(TkyxRTTI_ObjectStorage* AStorage,
                                                                     TkyxRTTI_ObjectStoreDirection ADirection,
                                                                     TObject* AObject,
                                                                     const std::string& AObjectName) {
  KYX_ASSERT(ADirection == kyxosdLoad);
  auto* list = dynamic_cast<TkyxRTTI_PersistentObjectList*>(AObject);
  if (list == nullptr) throw EInvalidCast("Invalid class typecast");
  for (int32_t i = 0; i < list->CountGet(); ++i)
    if (TObject* item = list->ItemGet(i))
      AStorage->ObjectStore(kyxosdLoad, item, Format("%s[%d]", {AObjectName, i}), "");
}

void TkyxRTTI_PersistenObjectList_Assign_ClassHandler::ObjectStore(TkyxRTTI_ObjectStorage* AStorage,
                                                                   TkyxRTTI_ObjectStoreDirection ADirection,
                                                                   TObject* AObject, const std::string& AObjectName) {
  KYX_ASSERT(ADirection == kyxosdSave);
  auto* storage = dynamic_cast<TkyxRTTI_ObjectStorage_Assign*>(AStorage);
  auto* source = dynamic_cast<TkyxRTTI_PersistentObjectList*>(AObject);
  auto* destination =
      storage != nullptr ? dynamic_cast<TkyxRTTI_PersistentObjectList*>(storage->Destination()) : nullptr;
  if (storage == nullptr || source == nullptr || destination == nullptr)
    throw EInvalidCast("Invalid class typecast");
  // Emptying a list assigned to itself would leave nothing to copy.
  if (destination == source) return;
  destination->Clear();
  for (int32_t i = 0; i < source->CountGet(); ++i) {
    TkyxRTTI_Object_Default* item = source->ItemTGet(i);
    storage->SourceSet(item);
    TkyxRTTI_Object_Default* copy = destination->AddNew();
    storage->DestinationSet(copy);
    if (item != nullptr && copy != nullptr)
      storage->ObjectStore(kyxosdSave, item, Format("%s[%d]", {AObjectName, i}), "");
  }
}

void TkyxRTTI_PersistenObjectList_ChangesBroadcast_ClassHandler::ObjectStore(TkyxRTTI_ObjectStorage* AStorage,
                                                                             TkyxRTTI_ObjectStoreDirection ADirection,
                                                                             TObject* AObject,
                                                                             const std::string& AObjectName) {
  KYX_ASSERT(ADirection == kyxosdSave);
  auto* list = dynamic_cast<TkyxRTTI_PersistentObjectList*>(AObject);
  if (list == nullptr) throw EInvalidCast("Invalid class typecast");
  for (int32_t i = 0; i < list->CountGet(); ++i)
    if (TObject* item = list->ItemGet(i))
      AStorage->ObjectStore(kyxosdSave, item, Format("%s[%d]", {AObjectName, i}), "");
}

// --- TkyxRTTI_PersistentObjectList ---------------------------------------------------------

TkyxRTTI_PersistentObjectList::TkyxRTTI_PersistentObjectList(TkyxPersistent* AOwner,
                                                             TkyxRTTI_PersistentObjectList_NewItemCreate AOnNewItemCreate)
    : TkyxPersistentObjectListT<TkyxRTTI_Object_Default>(true), FOnNewItemCreate(AOnNewItemCreate), FOwner(AOwner) {
  if (FOwner != nullptr) OwnerRelaySubscribe(this, FOwner);
}

TkyxRTTI_PersistentObjectList::~TkyxRTTI_PersistentObjectList() = default;

void TkyxRTTI_PersistentObjectList::BeforeDestruction() {
  PropertyChangeNotifications()->Lock();
  inherited::BeforeDestruction();
}

TkyxRTTI_Object_Default* TkyxRTTI_PersistentObjectList::NewItemCreate(int32_t AItemIndex) {
  if (!FOnNewItemCreate.Assigned()) return nullptr;
  return FOnNewItemCreate(FOwner, AItemIndex);
}

TkyxRTTI_Object_Default* TkyxRTTI_PersistentObjectList::AddNew() {
  TkyxRTTI_Object_Default* item = NewItemCreate(CountGet());
  // A null entry would fail the next one's "not listed yet" check and hand
  // every reader of the list an item that is not there.
  if (item == nullptr) return nullptr;
  const bool listed = Contains(item);
  try {
    Add(item);
  } catch (...) {
    if (!listed) delete item;
    throw;
  }
  return item;
}

void TkyxRTTI_PersistentObjectList::Insert(int32_t AIndex, TkyxRTTI_Object_Default* AItem) {
  ItemBeingAdded_PositionSet(AIndex);
  try {
    Add(AItem);
  } catch (...) {
    ItemBeingAdded_PositionSet(-1);
    throw;
  }
  ItemBeingAdded_PositionSet(-1);
}

void TkyxRTTI_PersistentObjectList::Move(int32_t AFrom, int32_t ATo) {
  TkyxPersistentObjectList::Move(AFrom, ATo);
  PropertyChanged(ItemGet(ATo), "ItemMoved");
}

int32_t TkyxRTTI_PersistentObjectList::Remove(TkyxRTTI_Object_Default* AItem) {
  PropertyChanged(AItem, "ItemRemoved");
  return TkyxPersistentObjectList::Remove(AItem);
}

void TkyxRTTI_PersistentObjectList::Sort(
    const std::function<int(TkyxRTTI_Object_Default*, TkyxRTTI_Object_Default*)>& ACompare) {
  TkyxPersistentObjectList::Sort([&](TObject* A, TObject* B) {
    return ACompare(static_cast<TkyxRTTI_Object_Default*>(A), static_cast<TkyxRTTI_Object_Default*>(B));
  });
}

void TkyxRTTI_PersistentObjectList::ItemsStore(TkyxRTTI_ObjectStorage* AStorage,
                                               TkyxRTTI_ObjectStoreDirection ADirection,
                                               const std::string& ACountPath,
                                               const std::function<std::string(int32_t)>& AItemName,
                                               const std::string& ATag) {
  if (ADirection == kyxosdSave) {
    const int32_t count = CountGet();
    if (count > 0) TkyxRTTI_ObjectStorage_ClassHandler::CountWrite(AStorage, this, ACountPath, count);
    for (int32_t i = 0; i < count; ++i)
      if (TkyxRTTI_Object_Default* item = ItemTGet(i)) AStorage->ObjectStore(kyxosdSave, item, AItemName(i), ATag);
    return;
  }

  const int32_t count = TkyxRTTI_ObjectStorage_ClassHandler::CountRead(AStorage, this, ACountPath);
  Clear();
  for (int32_t i = 0; i < count; ++i) {
    TkyxRTTI_Object_Default* item = NewItemCreate(i);
    // A null entry would fail the next one's "not listed yet" check and hand
    // every reader of the list an item that is not there.
    if (item == nullptr) continue;
    try {
      Add(item);
    } catch (...) {
      if (!Contains(item)) delete item;
      throw;
    }
    AStorage->ObjectStore(kyxosdLoad, item, AItemName(i), ATag);
  }
}

void TkyxRTTI_PersistentObjectList::AssignTo(TPersistent* ADest) {
  auto* destination = dynamic_cast<TkyxRTTI_PersistentObjectList*>(ADest);
  if (destination == nullptr) throw EInvalidCast("Invalid class typecast");
  // Emptying a list assigned to itself would leave nothing to copy.
  if (destination == this) return;
  TkyxPropertyChangeNotifications* changes = destination->PropertyChangeNotifications();
  changes->Lock();
  try {
    destination->Clear();
    for (int32_t i = 0; i < CountGet(); ++i) {
      TkyxRTTI_Object_Default* item = ItemTGet(i);
      TkyxRTTI_Object_Default* copy = destination->AddNew();
      if (item != nullptr && copy != nullptr) copy->Assign(item);
    }
  } catch (...) {
    changes->Unlock();
    throw;
  }
  changes->Unlock();
}

bool TkyxRTTI_PersistentObjectList::ItemRelayed(TObject* AItem) const {
  // Asked for every item added: the casts remembered per type.
  if (StoredObjectCast<TkyxPersistent>(AItem) == nullptr) return false;
  // Items owned by the list or by its owner reach the owner through their
  // own owner subscription already.
  if (auto* settings = StoredObjectCast<TkyxRTTI_Object_Default>(AItem))
    if (settings->Owner() != nullptr && (settings->Owner() == this || settings->Owner() == FOwner)) return false;
  return true;
}

void TkyxRTTI_PersistentObjectList::ItemChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                                const std::string& APropertyName) {
  const bool added = APropertyName == "ItemAdded";
  const bool extracted = APropertyName == "ItemExtracted";
  // The relay follows the item even when an observer of the announcement fails.
  auto relayUpdate = [&] {
    if (!(added || extracted) || !ItemRelayed(AInitiator)) return;
    auto* item = static_cast<TkyxPersistent*>(AInitiator);  // ItemRelayed: a TkyxPersistent
    if (added) {
      if (!item->InDestroy())
        item->PropertyChangeNotificationForce(
            TkyxPropertyChangeNotifyEvent::Of(this, &TkyxPersistent::PropertyChangeNotify));
    } else {
      item->PropertyChangeNotificationRemove(this);
    }
  };
  try {
    inherited::ItemChanged(ASender, AReceiver, AInitiator, APropertyName);
  } catch (...) {
    relayUpdate();
    throw;
  }
  relayUpdate();
}

int32_t PropertyDeclaredDefaultGet(const TObject* AObject, const std::string& APropName) {
  if (AObject == nullptr) return 0;
  const TPropInfo* prop = GetPropInfo(AObject->ClassType(), APropName);
  if (prop == nullptr || prop->Default == NoDefault) return 0;
  return prop->Default;
}

// --- TChangeNotifyHelper ---------------------------------------------------------------

TChangeNotifyHelper::TChangeNotifyHelper(TkyxMethodPtr::_tProc AOnLock, TkyxMethodPtr::_tProc AOnUnlock,
                                         TNotifyEvent AOnSourceDestroy)
    : FOnLock(std::move(AOnLock)), FOnSourceDestroy(AOnSourceDestroy), FOnUnlock(std::move(AOnUnlock)) {}

TChangeNotifyHelper::~TChangeNotifyHelper() {
  // A source outliving the helper must not call it back once it is gone.
  for (TkyxRTTI_Object_Default* source : FSources) FreeNotificationRemoveFrom(source, this);
}

void TChangeNotifyHelper::Add(TkyxRTTI_Object_Default* ASource, TClass AInitiatorClass,
                              const std::vector<std::string>& APropertyNames, TNotifyEvent AOnChanged,
                              bool AAcceptNonPublished) {
  KYX_ASSERT(ASource != nullptr);
  KYX_ASSERT(AInitiatorClass != nullptr);
  KYX_ASSERT(AOnChanged.Assigned());
  TkyxRTTI_Object_ChangeNotification* subscription = ASource->ChangeNotificationsGet()->Add(
      AInitiatorClass, APropertyNames, AOnChanged, FOnLock, FOnUnlock, AAcceptNonPublished);
  subscription->Subscriber = this;

  if (std::find(FSources.begin(), FSources.end(), ASource) == FSources.end()) {
    FSources.push_back(ASource);
    FreeNotificationAddTo(ASource, TNotifyEvent::Of(this, &TChangeNotifyHelper::SourceFreed));
  }

  _tAddCall call{ASource, AOnChanged};
  if (std::find(FAddCalls.begin(), FAddCalls.end(), call) != FAddCalls.end()) return;
  ProcCall(FOnLock);
  try {
    FAddCalls.push_back(call);
    try {
      subscription->NotifyChanged(ASource);
    } catch (...) {
      // The immediate run only refreshes the frame; a failing refresh must
      // not undo the subscription.
    }
  } catch (...) {
    ProcCall(FOnUnlock);
    throw;
  }
  ProcCall(FOnUnlock);
}

void TChangeNotifyHelper::Add(TkyxRTTI_Object_Default* ASource, const std::string& APropertyName,
                              TNotifyEvent AOnChanged) {
  KYX_ASSERT(ASource != nullptr);
  std::vector<std::string> names;
  if (!APropertyName.empty()) names.push_back(APropertyName);
  Add(ASource, ASource->ClassType(), names, AOnChanged, false);
}

void TChangeNotifyHelper::Add(TkyxRTTI_Object_Default* ASource, const std::vector<std::string>& APropertyNames,
                              TNotifyEvent AOnChanged) {
  KYX_ASSERT(ASource != nullptr);
  Add(ASource, ASource->ClassType(), APropertyNames, AOnChanged, false);
}

void TChangeNotifyHelper::Add(TkyxRTTI_Object_Default* ASource, TClass AInitiatorClass,
                              const std::string& APropertyName, TNotifyEvent AOnChanged) {
  Add(ASource, AInitiatorClass, std::vector<std::string>{APropertyName}, AOnChanged, false);
}

void TChangeNotifyHelper::Add(TkyxRTTI_Object_Default* ASource, const std::string& APropertyName,
                              const std::vector<TNotifyEvent>& AOnChangedEvents) {
  for (const TNotifyEvent& event : AOnChangedEvents) Add(ASource, APropertyName, event);
}

void TChangeNotifyHelper::Add(TkyxRTTI_Object_Default* ASource, const std::vector<std::string>& APropertyNames,
                              const std::vector<TNotifyEvent>& AOnChangedEvents) {
  for (const std::string& name : APropertyNames)
    for (const TNotifyEvent& event : AOnChangedEvents) Add(ASource, name, event);
}

void TChangeNotifyHelper::Add(TkyxRTTI_Object_Default* ASource, TClass AInitiatorClass,
                              const std::string& APropertyName, const std::vector<TNotifyEvent>& AOnChangedEvents) {
  for (const TNotifyEvent& event : AOnChangedEvents) Add(ASource, AInitiatorClass, APropertyName, event);
}

void TChangeNotifyHelper::CallsClear(TObject* ASource) {
  for (size_t i = FAddCalls.size(); i-- > 0;)
    if (ASource == nullptr || FAddCalls[i].Source == ASource)
      FAddCalls.erase(FAddCalls.begin() + static_cast<std::ptrdiff_t>(i));
}

void TChangeNotifyHelper::Remove(TkyxRTTI_Object_Default* ASource) {
  if (ASource == nullptr) return;
  FreeNotificationRemoveFrom(ASource, this);
  ASource->ChangeNotificationsRemove(this);
  // The frame's own handlers were subscribed by this helper too: a frame
  // switched to other objects must no longer be called by this one.
  if (!ASource->InDestroy() && ASource->ChangeNotificationsExisting() != nullptr)
    ASource->ChangeNotificationsExisting()->RemoveBySubscriber(this);
  auto it = std::find(FSources.begin(), FSources.end(), ASource);
  if (it != FSources.end()) FSources.erase(it);
  CallsClear(ASource);
}

void TChangeNotifyHelper::RemoveBulk(const std::vector<TkyxRTTI_Object_Default*>& AExceptSources) {
  for (size_t i = FSources.size(); i-- > 0;) {
    if (i >= FSources.size()) continue;
    TkyxRTTI_Object_Default* source = FSources[i];
    if (std::find(AExceptSources.begin(), AExceptSources.end(), source) == AExceptSources.end()) Remove(source);
  }
}

void TChangeNotifyHelper::DoAll(TObject* ASender) {
  (void)ASender;
  std::vector<TkyxRTTI_Object_Default*> sources = FSources;
  for (TkyxRTTI_Object_Default* source : sources) {
    if (std::find(FSources.begin(), FSources.end(), source) == FSources.end()) continue;
    if (TkyxRTTI_Object_ChangeNotifications* list = source->ChangeNotificationsExisting()) list->NotifyChanged(this);
  }
}

void TChangeNotifyHelper::SourceFreed(TObject* Sender) {
  if (FOnSourceDestroy.Assigned()) FOnSourceDestroy(Sender);
  for (size_t i = FSources.size(); i-- > 0;)
    if (FSources[i] == Sender) FSources.erase(FSources.begin() + static_cast<std::ptrdiff_t>(i));
  CallsClear(Sender);
}

// --- Module initialisation -------------------------------------------------------------------

namespace {

void RegisterOnce(TkyxRTTI_ObjectStorage_ClassHandlers* ARegistry, TClass AStorageClass, TClass AObjectClass,
                  TClass AHandlerClass) {
  if (!ARegistry->IsClassRegistered(AStorageClass, AObjectClass))
    ARegistry->ClassRegister(AStorageClass, AObjectClass, AHandlerClass);
}

void DefaultsRegistrations() {
  TkyxRTTI_ObjectStorage_ClassHandlers* registry = TkyxRTTI_ObjectStorage_ClassHandlers::Instance();
  const TClass list = TkyxRTTI_PersistentObjectList::StaticClass();
  RegisterOnce(registry, TkyxRTTI_ObjectStorage_Defaults::StaticClass(), list,
               TkyxRTTI_PersistenObjectList_Defaults_ClassHandler::StaticClass());
  RegisterOnce(registry, TkyxRTTI_ObjectStorage_Assign::StaticClass(), list,
               TkyxRTTI_PersistenObjectList_Assign_ClassHandler::StaticClass());
  RegisterOnce(registry, TkyxRTTI_ObjectStorage_ChangesBroadcast::StaticClass(), list,
               TkyxRTTI_PersistenObjectList_ChangesBroadcast_ClassHandler::StaticClass());
}

void DefaultsFinalize() {
  // A dispatch still running at shut-down would use the guard's state after this.
  KYX_ASSERT(GExecutionTop == nullptr);
}

}  // namespace

void kyxRTTI_ObjectStorage_Defaults_UnitRegister() {
  kyxRTTI_ObjectStorage_RegistrationAdd(&DefaultsRegistrations);
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("kyxRTTI_ObjectStorage_Defaults"))
    units->UnitRegister("kyxRTTI_ObjectStorage_Defaults", &DefaultsRegistrations, &DefaultsFinalize, 2, false);
}

}  // namespace kyx
