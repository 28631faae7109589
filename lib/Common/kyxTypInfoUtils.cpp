#include "lib/Common/kyxTypInfoUtils.h"
#include "lib/Common/kyxGenerationSlots.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/rtl/Assert.h"

namespace kyx {

namespace {

struct TParamsHash {
  size_t operator()(const TkyxRTTIPropList::TPropListParams& P) const noexcept {
    size_t h = std::hash<const void*>()(P.TypeInfo);
    h ^= std::hash<uint64_t>()(P.TypeKinds.Bits()) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h ^ (P.SortList ? 0x51ED27u : 0u);
  }
};

using TCacheMap = std::unordered_map<TkyxRTTIPropList::TPropListParams, IRef<IkyxRTTIPropList>, TParamsHash>;

// The lock is not part of the cache's contract (callers serialise first
// requests), but it makes a concurrent first request harmless.
std::mutex GCacheLock;
std::unique_ptr<TCacheMap> GCache;
std::atomic<int64_t> GCacheHits{0};
std::atomic<int64_t> GCacheStores{0};
// Bumped whenever the cache is made anew or freed: a list remembered under
// an older generation may be gone.
std::atomic<uint64_t> GCacheGeneration{1};

// Every walk of an object's properties asks for its class's list; the
// locked map lookup (a lock, a hash, a division) was a good part of a
// small object's walk. A small table per thread, indexed by the request,
// remembers the answers the map holds; it holds no reference of its own,
// the map keeps the lists alive for the generation. The cache is made and
// freed only while no walk runs (module start and end).
struct TCacheSlotKey {
  const TTypeInfo* TypeInfo;
  uint64_t TypeKinds;
  bool SortList;
  bool operator==(const TCacheSlotKey&) const = default;
};

using TCacheSlots = TkyxGenerationSlots<TCacheSlotKey, IkyxRTTIPropList*, 256>;

size_t CacheSlotHash(const TCacheSlotKey& AKey) {
  return PointerSlotHash(AKey.TypeInfo) ^ static_cast<size_t>(AKey.TypeKinds * 0x9E3779B97F4A7C15ull >> 56) ^
         (AKey.SortList ? 0x55u : 0u);
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The platform's property-list order: by name, letter case ignored.
bool NameLess(const TPropInfo* A, const TPropInfo* B) {
  return std::lexicographical_compare(A->Name.begin(), A->Name.end(), B->Name.begin(), B->Name.end(),
                                      [](char x, char y) { return Lower(x) < Lower(y); });
}

std::vector<const TPropInfo*> BuildList(TClass AClass, TTypeKinds ATypeKinds, bool ASortList) {
  size_t count = 0;
  for (TClass c = AClass; c; c = c->Parent()) count += static_cast<size_t>(c->PropCount());
  std::vector<const TPropInfo*> slots(count, nullptr);
  size_t filled = 0;
  size_t tailStart = count;  // the tail occupies [tailStart, count)
  for (TClass c = AClass; c; c = c->Parent()) {
    for (int32_t i = 0; i < c->PropCount(); ++i) {
      const TPropInfo* p = c->Prop(i);
      if (p->NameIndex >= 0) {
        const size_t at = static_cast<size_t>(p->NameIndex);
        if (at < tailStart && !slots[at]) {
          slots[at] = p;
          ++filled;
        }
      } else {
        const bool known = std::any_of(slots.begin() + static_cast<std::ptrdiff_t>(tailStart), slots.end(),
                                       [&](const TPropInfo* q) { return q->Name == p->Name; });
        if (!known && tailStart > 0 && !slots[tailStart - 1]) slots[--tailStart] = p;
      }
    }
  }
  if (filled + (count - tailStart) != count) {
    // Redeclared properties left slots empty: close the gaps, keeping the
    // positioned entries in order and the tail after them.
    slots.erase(std::remove(slots.begin(), slots.end(), nullptr), slots.end());
  }
  if (!ATypeKinds.Empty()) {
    slots.erase(std::remove_if(slots.begin(), slots.end(),
                               [&](const TPropInfo* p) { return !ATypeKinds.Contains(p->PropType()->Kind); }),
                slots.end());
  }
  if (ASortList && slots.size() >= 2) std::sort(slots.begin(), slots.end(), NameLess);
  return slots;
}

IRef<IkyxRTTIPropList> CoCreateInternal(const TTypeInfo* ATypeInfo, TTypeKinds ATypeKinds, bool ASortList) {
  KYX_ASSERT(ATypeInfo && ATypeInfo->Kind == tkClass && ATypeInfo->ClassType);
  const TCacheSlotKey slotKey{ATypeInfo, ATypeKinds.Bits(), ASortList};
  const size_t hash = CacheSlotHash(slotKey);
  const uint64_t generation = GCacheGeneration.load(std::memory_order_acquire);
  if (IkyxRTTIPropList* const* kept = TCacheSlots::Find(hash, slotKey, generation)) {
    GCacheHits.fetch_add(1, std::memory_order_relaxed);
    return IRef<IkyxRTTIPropList>(*kept);
  }
  const auto remember = [&](const IRef<IkyxRTTIPropList>& AList) {
    if (GCacheGeneration.load(std::memory_order_relaxed) == generation)
      TCacheSlots::Keep(hash, slotKey, generation, AList.get());
  };
  const TkyxRTTIPropList::TPropListParams key{ATypeInfo, ATypeKinds, ASortList};
  std::lock_guard<std::mutex> guard(GCacheLock);
  if (!GCache) GCache = std::make_unique<TCacheMap>();
  if (const auto it = GCache->find(key); it != GCache->end()) {
    GCacheHits.fetch_add(1, std::memory_order_relaxed);
    remember(it->second);
    return it->second;
  }
  TClass cls = ATypeInfo->ClassType;
  int32_t declared = 0;
  for (TClass c = cls; c; c = c->Parent()) declared += c->PropCount();
  IRef<IkyxRTTIPropList> list = declared == 0
                                    ? TkyxRTTIPropList_Empty::Instance()
                                    : IRef<IkyxRTTIPropList>(new TkyxRTTIPropList(BuildList(cls, ATypeKinds, ASortList)));
  GCache->emplace(key, list);
  GCacheStores.fetch_add(1, std::memory_order_relaxed);
  remember(list);
  return list;
}

}  // namespace

// --- TkyxRTTIPropList ------------------------------------------------------------

TkyxRTTIPropList::TkyxRTTIPropList(std::vector<const TPropInfo*> APropInfos) : FPropInfos(std::move(APropInfos)) {}

int32_t TkyxRTTIPropList::Count() const { return static_cast<int32_t>(FPropInfos.size()); }

const TPropInfo* TkyxRTTIPropList::Item(int32_t AIndex) const {
  if (AIndex < 0 || static_cast<size_t>(AIndex) >= FPropInfos.size()) throw ERangeError("Range check error");
  return FPropInfos[static_cast<size_t>(AIndex)];
}

void TkyxRTTIPropList::for_each(const TkyxPropInfoIterateProcRef& AProc) const {
  for (const TPropInfo* p : FPropInfos) AProc(p);
}

IRef<IkyxRTTIPropList> TkyxRTTIPropList::CoCreate(const TTypeInfo* APTypeInfo, bool ASortList) {
  return CoCreateInternal(APTypeInfo, TTypeKinds(), ASortList);
}

IRef<IkyxRTTIPropList> TkyxRTTIPropList::CoCreate(const TTypeInfo* APTypeInfo, TTypeKinds ATypeKinds,
                                                  bool ASortList) {
  KYX_ASSERT(!ATypeKinds.Empty());
  return CoCreateInternal(APTypeInfo, ATypeKinds, ASortList);
}

IRef<IkyxRTTIPropList> TkyxRTTIPropList::CoCreate(const TObject* AInstance, bool ASortList) {
  KYX_ASSERT(AInstance);
  return CoCreateInternal(AInstance->ClassType()->ClassTypeInfo(), TTypeKinds(), ASortList);
}

IRef<IkyxRTTIPropList> TkyxRTTIPropList::CoCreate(const TObject* AInstance, TTypeKinds ATypeKinds, bool ASortList) {
  KYX_ASSERT(AInstance);
  return CoCreateInternal(AInstance->ClassType()->ClassTypeInfo(), ATypeKinds, ASortList);
}

IRef<IkyxRTTIPropList> TkyxRTTIPropList::CoCreate(TClass AClass, bool ASortList) {
  KYX_ASSERT(AClass);
  return CoCreateInternal(AClass->ClassTypeInfo(), TTypeKinds(), ASortList);
}

IRef<IkyxRTTIPropList> TkyxRTTIPropList::CoCreate(TClass AClass, TTypeKinds ATypeKinds, bool ASortList) {
  KYX_ASSERT(AClass);
  return CoCreateInternal(AClass->ClassTypeInfo(), ATypeKinds, ASortList);
}

void TkyxRTTIPropList::CacheInitialize() {
  std::lock_guard<std::mutex> guard(GCacheLock);
  GCache = std::make_unique<TCacheMap>();
  GCacheGeneration.fetch_add(1, std::memory_order_acq_rel);
  GCacheHits.store(0);
  GCacheStores.store(0);
}

void TkyxRTTIPropList::CacheFinalize() {
  std::unique_ptr<TCacheMap> old;
  {
    std::lock_guard<std::mutex> guard(GCacheLock);
    old = std::move(GCache);
    GCacheGeneration.fetch_add(1, std::memory_order_acq_rel);
  }
  // Released outside the lock: a list's destructor must not run under it.
}

int64_t TkyxRTTIPropList::CacheHitCount() { return GCacheHits.load(); }
int64_t TkyxRTTIPropList::CacheStoreCount() { return GCacheStores.load(); }

// --- TkyxRTTIPropList_Empty ------------------------------------------------------

int32_t TkyxRTTIPropList_Empty::Count() const { return 0; }

const TPropInfo* TkyxRTTIPropList_Empty::Item(int32_t) const { throw ERangeError("PropList is empty"); }

void TkyxRTTIPropList_Empty::for_each(const TkyxPropInfoIterateProcRef&) const {}

IRef<IkyxRTTIPropList> TkyxRTTIPropList_Empty::Instance() {
  // Never released: the shared instance outlives every cache and holder.
  static IkyxRTTIPropList* const instance = [] {
    IkyxRTTIPropList* p = new TkyxRTTIPropList_Empty();
    p->_AddRef();
    return p;
  }();
  return IRef<IkyxRTTIPropList>(instance);
}

// --- Helpers ----------------------------------------------------------------------

bool PropHasDefault(const TPropInfo* AProp) {
  KYX_ASSERT(AProp);
  return AProp->Default != NoDefault;
}

TClass PropClassOfGet(const TObject* AInstance, std::string_view APropName, TClass ABaseClass) {
  KYX_ASSERT(AInstance);
  const TPropInfo* prop = GetPropInfo(AInstance, APropName);
  if (!prop || prop->PropType()->Kind != tkClass) return nullptr;
  const TClass cls = prop->PropType()->ClassType;
  return cls && cls->InheritsFrom(ABaseClass) ? cls : nullptr;
}

}  // namespace kyx
