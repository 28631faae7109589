/*
 * Keeps named tables that map a kind name to a class and an optional companion object. A
 * process-wide collection, created on first use, finds or makes a table by name and passes
 * registrations to it; each table then answers lookups by kind, by class or by index. Tables and
 * entries sit in sorted lists that own them, so finalising the collection frees the tables, their
 * entries and the companion objects together. Pointers obtained from it must not be used after
 * that.
 */
#include "lib/Common/kyxRegisteredClasses.h"
#include "lib/Common/kyxCommon_Registration.h"

#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/StringLists.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

namespace {

// Both levels use this list, so names differing only in case are one key: after "Abc", "ABC" is
// found as the same entry. Sorting is what lets Find search by name, and it also means that an
// insertion can shift existing indexes.
std::unique_ptr<TStringList> NewSortedOwningList() {
  auto list = std::make_unique<TStringList>(true);
  list->SetCaseSensitive(false);
  list->SetDuplicates(dupError);
  list->SetSorted(true);
  return list;
}

// Never destroyed: the unit controller, which is constructed before it and
// destroyed after it, finalises the module at exit through this holder.
std::unique_ptr<TkyxRegisteredClassesCollection>& CollectionHolder() {
  static auto* holder = new std::unique_ptr<TkyxRegisteredClassesCollection>();
  return *holder;
}

}  // namespace

void kyxRegisteredClasses_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  // The guard makes repeated calls harmless, as the unit is entered only once.
  if (!units->IsUnitRegistered("kyxRegisteredClasses"))
    units->UnitRegister("kyxRegisteredClasses", nullptr, &kyxRegisteredClasses_Finalize, 2, false);
}

KYX_IMPLEMENT_CLASS(TkyxRegisteredClassItem) {}

TkyxRegisteredClassItem::TkyxRegisteredClassItem(TObject* AItem, TClass ARegisteredClass)
    : FItem(AItem), FRegisteredClass(ARegisteredClass) {}

// The entry owns its companion object; a null one is fine, since deleting null does nothing.
TkyxRegisteredClassItem::~TkyxRegisteredClassItem() { delete FItem; }

KYX_IMPLEMENT_CLASS(TkyxRegisteredClasses) {}

TkyxRegisteredClasses::TkyxRegisteredClasses() : FRegisteredClasses(NewSortedOwningList()) {}
TkyxRegisteredClasses::~TkyxRegisteredClasses() = default;

void TkyxRegisteredClasses::ClassRegister(const std::string& AKindName, TClass AClass, TObject* AItem) {
  // Checked before the entry takes AItem, so a refused duplicate leaves AItem with the caller.
  if (IsClassRegistered(AKindName))
    throw Exception("Class for kind \"" + AKindName + "\" already registered");
  auto item = std::make_unique<TkyxRegisteredClassItem>(AItem, AClass);
  FRegisteredClasses->AddObject(AKindName, item.get());
  // Ownership passes to the list only once AddObject has succeeded; if it throws, the entry is
  // still freed here, and AItem with it.
  item.release();
}

TClass TkyxRegisteredClasses::RegisteredClassGet(int32_t AIndex) const {
  return static_cast<TkyxRegisteredClassItem*>(FRegisteredClasses->Objects(AIndex))->RegisteredClass();
}

TClass TkyxRegisteredClasses::ClassGet(const std::string& AKindName) const {
  int32_t index;
  if (!FRegisteredClasses->Find(AKindName, index))
    throw Exception("Class for kind \"" + AKindName + "\" is not registered");
  return RegisteredClassGet(index);
}

bool TkyxRegisteredClasses::IsClassRegistered(const std::string& AKindName) const {
  int32_t index;
  return FRegisteredClasses->Find(AKindName, index);
}

// Scans in kind order and matches the exact class, not its descendants. A class registered as "b"
// and then as "a" yields index 0, the entry of "a". The index holds only until the next
// registration.
int32_t TkyxRegisteredClasses::IndexByClass(TClass AClass) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (RegisteredClassGet(i) == AClass) return i;
  return -1;
}

bool TkyxRegisteredClasses::IsClassRegistered(TClass AClass) const {
  KYX_ASSERT(AClass != nullptr);
  return IndexByClass(AClass) >= 0;
}

TObject* TkyxRegisteredClasses::ByClassGet(TClass AClass) const {
  // A null class takes the not-found path and raises with an empty name, whereas IsClassRegistered
  // asserts on it.
  const int32_t index = AClass ? IndexByClass(AClass) : -1;
  if (index < 0) throw Exception("Class \"" + std::string(AClass ? AClass->Name() : "") + "\" is not found");
  return ItemGet(index);
}

std::string TkyxRegisteredClasses::KindByClassGet(TClass AClass) const {
  const int32_t index = AClass ? IndexByClass(AClass) : -1;
  if (index < 0) throw Exception("Class \"" + std::string(AClass ? AClass->Name() : "") + "\" is not found");
  return KindGet(index);
}

TObject* TkyxRegisteredClasses::ItemGet(int32_t AIndex) const {
  return static_cast<TkyxRegisteredClassItem*>(FRegisteredClasses->Objects(AIndex))->Item();
}

std::string TkyxRegisteredClasses::KindGet(int32_t AIndex) const { return FRegisteredClasses->Strings(AIndex); }

int32_t TkyxRegisteredClasses::Count() const { return FRegisteredClasses->Count(); }

KYX_IMPLEMENT_CLASS(TkyxRegisteredClassesCollection) {}

TkyxRegisteredClassesCollection::TkyxRegisteredClassesCollection() = default;
TkyxRegisteredClassesCollection::~TkyxRegisteredClassesCollection() = default;

TkyxRegisteredClassesCollection* TkyxRegisteredClassesCollection::Instance() {
  auto& holder = CollectionHolder();
  if (!holder) holder = std::make_unique<TkyxRegisteredClassesCollection>();
  return holder.get();
}

// A later Instance call would build a new, empty collection.
void kyxRegisteredClasses_Finalize() { CollectionHolder().reset(); }

TStringList* TkyxRegisteredClassesCollection::Items() const {
  // Created on first access, so even a lookup in an unused collection has a list to search.
  if (!FItems) FItems = NewSortedOwningList();
  return FItems.get();
}

// An unknown name gives null here rather than an exception; Force relies on this to decide whether
// to create the table.
TkyxRegisteredClasses* TkyxRegisteredClassesCollection::ItemGet(const std::string& AName) const {
  int32_t index;
  if (!Items()->Find(AName, index)) return nullptr;
  return static_cast<TkyxRegisteredClasses*>(Items()->Objects(index));
}

TkyxRegisteredClasses* TkyxRegisteredClassesCollection::Force(const std::string& AName) {
  if (TkyxRegisteredClasses* table = ItemGet(AName)) return table;
  auto table = std::make_unique<TkyxRegisteredClasses>();
  Items()->AddObject(AName, table.get());
  // The list already owns the table, so release only hands the caller a borrowed pointer, which
  // must not be deleted.
  return table.release();
}

void TkyxRegisteredClassesCollection::ClassRegister(const std::string& ACollectionName, const std::string& AKindName,
                                                    TClass AClass, TObject* AItem) {
  Force(ACollectionName)->ClassRegister(AKindName, AClass, AItem);
}

}  // namespace kyx
