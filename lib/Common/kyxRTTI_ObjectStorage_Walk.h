#pragma once
// The engine's walk over an object's published properties, shared by the
// storages that load and store each value by its property's record instead
// of its name (the defaults and the plain-text storages): finding a
// property again by name scans its class chain, and every object of a
// settings tree is walked when it is made and again when it is loaded.
// For the storages' own modules; nothing else needs it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/Common/kyxDynamicTypeSlots.h"
#include "lib/Common/kyxRTTI_ObjectStorage.h"

namespace kyx {

class TkyxRTTI_Object_Default;

// A call of a callable that the caller holds for the time of the call:
// unlike a std::function it copies nothing (a walk's routine captures more
// than a std::function holds without allocating).
template <class TSignature>
class TkyxStoredProcRef;

template <class R, class... A>
class TkyxStoredProcRef<R(A...)> {
public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, TkyxStoredProcRef>>>
  TkyxStoredProcRef(F&& AProc) noexcept  // NOLINT: stands for the callable as a std::function does
      : FProc(const_cast<void*>(static_cast<const void*>(std::addressof(AProc)))),
        FCall(&Call<std::remove_reference_t<F>>) {}
  R operator()(A... AArgs) const { return FCall(FProc, std::forward<A>(AArgs)...); }

private:
  template <class F>
  static R Call(void* AProc, A... AArgs) {
    return (*static_cast<F*>(AProc))(std::forward<A>(AArgs)...);
  }
  void* FProc;
  R (*FCall)(void*, A...);
};

// What the walk decides of a property from its class alone, for one
// direction and one set of rules. Only the stored flag (when a stored
// function gives it) and the names a handler lists depend on the object or
// the call.
struct TkyxStoredWalkStep {
  const TPropInfo* Prop;
  const TTypeInfo* PTI;
  bool IsClass;
  // Passes the rules of kind and accessor: a property that does not is
  // passed over once its stored function has been asked.
  bool Passes;
  // An object property whose declared class is persistent: every object it
  // holds is, without asking its class chain.
  bool DeclaredPersistent;
};

// The steps of the walk over AClass's properties in list order, as
// StoredPropertiesWalk takes them with these rules: a property whose stored
// flag is fixed and that the rules pass over is left out. Made once per
// class and thread; valid for the life of the thread.
const std::vector<TkyxStoredWalkStep>& StoredWalkPlanOf(TClass AClass, TkyxRTTI_ObjectStoreDirection ADirection,
                                                        bool ALoadIgnoresStoredForValues, bool AOnlyMethodsSkipped);

// The generation of the class handlers' registrations: an answer of
// TkyxRTTI_ObjectStorage_ClassHandlers::IsClassRegistered given by one
// registry holds while this stays the same (a registration or a new
// registry starts a new one).
uint64_t StoredHandlersGeneration();

// Checks a sub-object that a walk leaves as it is as ObjectStore would
// check it: an assertion failure when it is already in AStorage's walk.
void StoredSubObjectLeftCheck(const TkyxRTTI_ObjectStorage* AStorage, const TObject* AObject);

// TkyxRTTI_ObjectStorage::PropertiesWalk with its rules given one by one:
// sub-objects are stored through AStorage under ASubObjectName (the bare
// property name when empty), each value goes to AValue with its property's
// record. A sub-object for which ASubObjectLeft (when given) answers true is
// one that AStorage's ObjectStoreInternal would leave as it is: it is only
// checked as ObjectStore checks it (not already in the walk). With
// ASubObjectNameEncoded, sub-objects go under TPlainText::NameEncode's key
// of the object's and the property's names, built in place (ASubObjectName
// is not asked).
void StoredPropertiesWalk(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection,
                          TObject* AInstance, const std::string& AObjectName, TkyxRTTI_ObjectPropertiesAction AAction,
                          const std::vector<std::string>& APropertyNames, bool ALoadIgnoresStoredForValues,
                          bool AOnlyMethodsSkipped,
                          const std::function<std::string(const std::string&, const std::string&)>& ASubObjectName,
                          TkyxStoredProcRef<void(const TPropInfo*, const TTypeInfo*)> AValue,
                          bool (*ASubObjectLeft)(TObject* AObject) = nullptr, bool ASubObjectNameEncoded = false);

// Sets a value read for APTI's property AProp as PropertyLoad does: a value
// read as nothing gives the kind's zero, enumerations and sets go as
// ordinals (Boolean as 0 or 1).
void StoredValueSet(TObject* AObject, const TPropInfo* AProp, const TTypeInfo* APTI, Variant AValue);

// ASettings->DefaultGet(AProp->Name, AKind) by the property's record; AProp
// must be the property of that name of ASettings' class.
Variant SettingsDefaultOfRecord(const TkyxRTTI_Object_Default* ASettings, const TPropInfo* AProp, TTypeKind AKind);

// dynamic_cast<T*>(AObject), remembered per dynamic type: the walks ask
// every object of a settings tree what it is, and the cast searches the
// class graph each time. Where a static cast lands on the same address, it
// stands in for the search.
template <class T>
T* StoredObjectCast(TObject* AObject) {
  struct TSlot {
    TkyxDynamicTypeKey Key;
    uint8_t Answer;  // 0: not a T, 1: the static cast answers, 2: only the dynamic one does
  };
  constexpr size_t CSlots = 256;
  thread_local TSlot slots[CSlots];
  if (AObject == nullptr) return nullptr;
  const TkyxDynamicTypeKey key = DynamicTypeKeyOf(AObject);
  TSlot& slot = slots[DynamicTypeSlotIndex(key, CSlots)];
  if (!(slot.Key == key)) {
    T* cast = dynamic_cast<T*>(AObject);
    const uint8_t answer = cast == nullptr ? 0 : cast == static_cast<T*>(AObject) ? 1 : 2;
    slot = TSlot{key, answer};
  }
  switch (slot.Answer) {
    case 0:
      return nullptr;
    case 1:
      return static_cast<T*>(AObject);
    default:
      return dynamic_cast<T*>(AObject);
  }
}

}  // namespace kyx
