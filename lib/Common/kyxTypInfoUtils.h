#pragma once
// Read-only lists of the published property records of a class and its
// ancestors, filtered by type kind and optionally sorted by name. A list is
// built once per (class, kinds, sort flag) and then served from a
// process-wide cache, because the storage, the defaults logic and the change
// broadcasts walk properties all the time.
//
//   IRef<IkyxRTTIPropList> props = TkyxRTTIPropList::CoCreate(obj, TTypeKinds{tkClass}, false);
//   props->for_each([&](const TPropInfo* p) { ... });
//
// Lists hold the class descriptions' own records, never copies. Classes never
// change, so a cached list never goes stale.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/rtl/Interfaces.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

using TkyxPropInfoIterateProcRef = std::function<void(const TPropInfo*)>;

class IkyxRTTIPropList : public virtual IInterface {
public:
  virtual int32_t Count() const = 0;
  // Raises ERangeError for an index outside 0 .. Count() - 1.
  virtual const TPropInfo* Item(int32_t AIndex) const = 0;
  // Calls AProc with each entry in list order.
  virtual void for_each(const TkyxPropInfoIterateProcRef& AProc) const = 0;
};

class TkyxRTTIPropList : public TInterfacedObject, public IkyxRTTIPropList {
public:
  // The cache key.
  struct TPropListParams {
    const TTypeInfo* TypeInfo = nullptr;  // a class's description
    TTypeKinds TypeKinds;                 // empty: no filter
    bool SortList = false;

    friend bool operator==(const TPropListParams&, const TPropListParams&) = default;
  };

  explicit TkyxRTTIPropList(std::vector<const TPropInfo*> APropInfos);

  int32_t Count() const override;
  const TPropInfo* Item(int32_t AIndex) const override;
  void for_each(const TkyxPropInfoIterateProcRef& AProc) const override;

  // The list of a class: every property of the class chain in position order
  // (ancestors first; a redeclared property once, as the derived class
  // declares it), kept to ATypeKinds when given (which must then not be
  // empty) and sorted by name without regard to letter case when ASortList.
  // An instance or class stands for its class's description; each must be
  // given. A class chain without properties gives the shared empty list.
  static IRef<IkyxRTTIPropList> CoCreate(const TTypeInfo* APTypeInfo, bool ASortList);
  static IRef<IkyxRTTIPropList> CoCreate(const TTypeInfo* APTypeInfo, TTypeKinds ATypeKinds, bool ASortList);
  static IRef<IkyxRTTIPropList> CoCreate(const TObject* AInstance, bool ASortList);
  static IRef<IkyxRTTIPropList> CoCreate(const TObject* AInstance, TTypeKinds ATypeKinds, bool ASortList);
  static IRef<IkyxRTTIPropList> CoCreate(TClass AClass, bool ASortList);
  static IRef<IkyxRTTIPropList> CoCreate(TClass AClass, TTypeKinds ATypeKinds, bool ASortList);

  // The cache's life: the module's initialisation creates it and resets both
  // counters, its finalisation frees it with every cached list. Until the
  // first initialisation the cache is created on first use.
  static void CacheInitialize();
  static void CacheFinalize();
  // Lookups answered from the cache, and lists stored into it.
  static int64_t CacheHitCount();
  static int64_t CacheStoreCount();

private:
  std::vector<const TPropInfo*> FPropInfos;
};

// The list of classes without published properties: count 0, for_each does
// nothing, Item raises ERangeError "PropList is empty". One shared instance
// lives for the whole process.
class TkyxRTTIPropList_Empty : public TInterfacedObject, public IkyxRTTIPropList {
public:
  int32_t Count() const override;
  const TPropInfo* Item(int32_t AIndex) const override;
  void for_each(const TkyxPropInfoIterateProcRef& AProc) const override;

  static IRef<IkyxRTTIPropList> Instance();
};

// True when the property declares a default (its Default is not the
// platform's no-default marker 0x80000000). AProp must be given.
bool PropHasDefault(const TPropInfo* AProp);

// The class declared for the object-typed published property APropName of
// AInstance's class when there is one and it inherits from ABaseClass;
// nullptr otherwise. AInstance must be given.
TClass PropClassOfGet(const TObject* AInstance, std::string_view APropName, TClass ABaseClass);

}  // namespace kyx
