/*
 * Saves or loads an object tree by walking published properties. ObjectStore pushes the object on
 * a stack and ObjectStoreInternal asks the registry for the handler registered nearest to its
 * class; the handler may then act before or after the property walk. The walk sends plain values
 * to PropertyLoad or PropertyStore, which use ReadValue and WriteValue of the back end, and sends
 * sub-objects back into ObjectStore. Per-class walk plans and registry answers are kept per
 * thread. A shared generation number makes the registry answers stale whenever a registration is
 * added.
 */
#include "lib/Common/kyxRTTI_ObjectStorage.h"
#include "lib/Common/kyxCommon_Registration.h"
#include "lib/Common/kyxGenerationSlots.h"
#include "lib/Common/kyxRTTI_ObjectStorage_Walk.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxTypInfoUtils.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Prompt.h"
#include "platform/rtl/StringLists.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxRTTI_ObjectStoreDirection, "kyxosdLoad", "kyxosdSave")
KYX_ENUM_TYPEINFO(TkyxRTTI_ObjectPropertiesAction, "kyxopaIgnore", "kyxopaAccept")
KYX_ENUM_TYPEINFO(TkyxRTTI_ObjectPropertiesEnumPriority, "kyxopepPublished", "kyxopepClassHandler")

namespace {

// The comparison ignores case, as property names do in the RTTI. An empty list contains nothing.
bool NameListContains(const std::vector<std::string>& ANames, const std::string& AName) {
  return std::any_of(ANames.begin(), ANames.end(), [&](const std::string& s) { return SameText(s, AName); });
}

// Depth of the registration's object class above AObjectClass, 0 when equal,
// -1 when the registration does not apply to the request.
int32_t RegistrationDepth(const TkyxRTTI_ObjectStorage_ClassHandlerInfo& AInfo, TClass AStorageClass,
                          TClass AObjectClass) {
  // The requested storage class must be the registered one or a descendant of it, so a
  // registration for a base storage serves the storages derived from it.
  if (AStorageClass == nullptr || !AStorageClass->InheritsFrom(AInfo.StorageClass())) return -1;
  // Climbs from the requested class to its ancestors. With a registration for A and the chain C ->
  // B -> A, a request for C gives 2, for B gives 1 and for A gives 0. A null object class never
  // enters the loop and gives -1.
  int32_t depth = 0;
  for (TClass c = AObjectClass; c != nullptr; c = c->Parent(), ++depth)
    if (c == AInfo.ObjectClass()) return depth;
  return -1;
}

// The registry answers every store of every object; its locked map of
// answers (a lock, a hash, a division) cost more than the small walks it
// serves. A small table per thread, indexed by the two classes, remembers
// the map's answers for one registry and one generation; a registration or
// a new registry starts a new generation.
std::atomic<uint64_t> GLookupGeneration{1};

// The registry's address is part of the key, so two registries never share an answer. The
// generation covers the case of a new registry at an old address.
struct TLookupKey {
  const void* Registry;
  TClass StorageClass;
  TClass ObjectClass;
  bool operator==(const TLookupKey&) const = default;
};

// An Index of -1 is a remembered answer too: it says that no registration fits, which spares the
// next request the search.
struct TLookupAnswer {
  int32_t Index;
  bool IsInheritsFrom;
};

// A start stores objects of some hundred (storage class, object class)
// pairs: the table has room to spare, and the pairs are spread by a
// multiplicative hash of both addresses (class records lie at small, even
// distances from each other, which a few shifted address bits map onto few
// slots).
using TLookupSlots = TkyxGenerationSlots<TLookupKey, TLookupAnswer, 1024>;

size_t LookupHash(TClass AStorageClass, TClass AObjectClass) {
  const uint64_t mixed = reinterpret_cast<uintptr_t>(AObjectClass) * 0x9E3779B97F4A7C15ull +
                         reinterpret_cast<uintptr_t>(AStorageClass) * 0xC2B2AE3D27D4EB4Full;
  // The low bits of a product depend only on the low bits of its factors, which hardly differ
  // between aligned addresses. The shift drops them and keeps the upper 24 bits, where all address
  // bits have been mixed in.
  return static_cast<size_t>(mixed >> 40);
}

// Never destroyed: the unit controller, which is constructed before them and
// destroyed after them, finalises the module at exit through this holder.
std::unique_ptr<TkyxRTTI_ObjectStorage_ClassHandlers>& RegistryHolder() {
  static auto* holder = new std::unique_ptr<TkyxRTTI_ObjectStorage_ClassHandlers>();
  return *holder;
}

// The list outlives the registry: after kyxRTTI_ObjectStorage_Finalize a new Instance() runs the
// same procedures again. Like the holder it is never destroyed, so it can be used at any time
// during exit.
std::vector<void (*)()>& RegistrationProcs() {
  static auto* procs = new std::vector<void (*)()>();
  return *procs;
}

}  // namespace

// May be called repeatedly; the unit controller is asked first, so the unit is entered only once.
void kyxRTTI_ObjectStorage_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("kyxRTTI_ObjectStorage"))
    units->UnitRegister("kyxRTTI_ObjectStorage", &kyxRTTI_ObjectStorage_Initialize, &kyxRTTI_ObjectStorage_Finalize, 2,
                        false);
}

// --- TkyxRTTI_ObjectStorage ---------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxRTTI_ObjectStorage) {}

TkyxRTTI_ObjectStorage::TkyxRTTI_ObjectStorage() = default;
TkyxRTTI_ObjectStorage::~TkyxRTTI_ObjectStorage() = default;

void TkyxRTTI_ObjectStorage::AfterConstruction() {
  inherited::AfterConstruction();
  if (!FObjectStoreStack) FObjectStoreStack = std::make_unique<std::vector<TObject*>>();
}

// Created at the first request and owned by the storage, so callers must not delete the list.
TStringList* TkyxRTTI_ObjectStorage::Parameters() {
  if (!FParameters) FParameters = std::make_unique<TStringList>();
  return FParameters.get();
}

// Every object of the tree passes through here, the root as well as the sub-objects met by
// StoredPropertiesWalk. The stack therefore holds the path from the root to the current object
// while ObjectStoreInternal runs, and handlers can look up the owners through
// ObjectFromStoreStackLookup.
void TkyxRTTI_ObjectStorage::ObjectStore(TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                                         const std::string& AObjectName, const std::string& AClassNameAlias) {
  KYX_ASSERT(AObject != nullptr);
  // Objects built with plain new (not Create<T>) still get their stack.
  if (!FObjectStoreStack) FObjectStoreStack = std::make_unique<std::vector<TObject*>>();
  auto& stack = *FObjectStoreStack;
  // The same object twice in one walk means a cycle in the object tree.
  KYX_ASSERT(std::find(stack.begin(), stack.end(), AObject) == stack.end());
  stack.push_back(AObject);
  try {
    ObjectStoreInternal(ADirection, AObject, AObjectName, AClassNameAlias);
  } catch (...) {
    // Deeper levels have already removed their own entries while the exception passed through
    // them. The test on the top makes sure that this level removes nothing but its own object, so
    // the storage can be used again after a failed store.
    if (!stack.empty() && stack.back() == AObject) stack.pop_back();
    throw;
  }
  KYX_ASSERT(!stack.empty() && stack.back() == AObject);
  stack.pop_back();
}

int32_t TkyxRTTI_ObjectStorage::ObjectStoreStackCount() const {
  return FObjectStoreStack ? static_cast<int32_t>(FObjectStoreStack->size()) : 0;
}

// Depth counts from the top: 0 is the object being stored now, 1 its owner in the walk, and count
// - 1 the root. With three objects on the stack, depth 0 reads element 2 and depth 2 reads element
// 0.
TObject* TkyxRTTI_ObjectStorage::ObjectFromStoreStackLookup(int32_t ADepth) const {
  const int32_t count = ObjectStoreStackCount();
  KYX_ASSERT(ADepth >= 0 && ADepth <= count - 1);
  return (*FObjectStoreStack)[static_cast<size_t>(count - 1 - ADepth)];
}

// Stores a chosen set of properties of one object. Unlike ObjectStore it neither asks the registry
// for a handler nor pushes AObject on the stack; sub-objects found on the way still go through
// ObjectStore and get both.
void TkyxRTTI_ObjectStorage::ObjectPropertiesStore(TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                                                   const std::string& AObjectName,
                                                   const std::vector<std::string>& APropertyNames,
                                                   TkyxRTTI_ObjectPropertiesAction AAction) {
  PropertiesProcess(ADirection, AObject, AObjectName,
                    ADirection == kyxosdLoad ? &TkyxRTTI_ObjectStorage::PropertyLoad
                                             : &TkyxRTTI_ObjectStorage::PropertyStore,
                    AAction, APropertyNames);
}

void TkyxRTTI_ObjectStorage::LoadErrorRaise(const std::string& APosition, const std::string& ACause) const {
  std::string where = FFileName.empty() ? std::string("the text") : "\"" + FFileName + "\"";
  if (!APosition.empty()) where += ", " + APosition;
  throw EkyxRTTI_ObjectStorageError("Cannot load " + where + ": " + ACause);
}

void TkyxRTTI_ObjectStorage::ValueErrorRaise(const std::string& AObjectName, const std::string& APropName,
                                             const std::string& ACause) {
  // The key is shown as the dotted path, for example "Form.Width", or as the bare property name
  // for an object without a name.
  const std::string key = AObjectName.empty() ? APropName : AObjectName + "." + APropName;
  LoadErrorRaise(ValuePositionGet(AObjectName, APropName), "\"" + key + "\": " + ACause);
}

// Hands the count back so that the check can stand inside an expression, as in CountRead. A count
// equal to the limit still passes; one more raises an error that names the key.
int32_t TkyxRTTI_ObjectStorage::StoredCountCheck(const std::string& AObjectName, const std::string& APropName,
                                                 int32_t ACount) {
  if (ACount > CkyxRTTI_StoredCountMax)
    ValueErrorRaise(AObjectName, APropName,
                    "the count " + std::to_string(ACount) + " is above the limit of " +
                        std::to_string(CkyxRTTI_StoredCountMax));
  return ACount;
}

// An empty position makes LoadErrorRaise leave that part out of the message.
std::string TkyxRTTI_ObjectStorage::ValuePositionGet(const std::string&, const std::string&) { return {}; }

// Asks the user: Abort makes the error severe, any other answer does not.
bool TkyxRTTI_ObjectStorage::IsErrorSevereCheck(const std::string& AMessage, const Exception& E) {
  return MessageBox("Error", AMessage + ":\r\n" + E.Message(), mtError, TMsgDlgButtons{mbAbort, mbIgnore}) ==
         mrAbort;
}

namespace {

using TWalkStep = TkyxStoredWalkStep;

// Every rule that decides which steps WalkPlanBuild keeps must be part of this key; otherwise a
// walk would be handed the plan built for other rules.
struct TWalkPlanKey {
  TClass Class;
  bool Load;
  bool LoadIgnoresStoredForValues;
  bool OnlyMethodsSkipped;
  bool operator==(const TWalkPlanKey&) const = default;
};

struct TWalkPlanKeyHash {
  // The three flags form a number from 0 to 7. Load together with OnlyMethodsSkipped gives 1 + 4 =
  // 5, and 5 * 0x9D = 0x311 is combined with the class hash by exclusive or.
  size_t operator()(const TWalkPlanKey& AKey) const noexcept {
    // The rules apart in the lowest bits, which index the slots.
    return PointerSlotHash(AKey.Class) ^ ((AKey.Load ? 1u : 0u) | (AKey.LoadIgnoresStoredForValues ? 2u : 0u) |
                                          (AKey.OnlyMethodsSkipped ? 4u : 0u)) * 0x9Du;
  }
};

// The steps of the walk over a class's properties in list order. A
// property whose stored flag is fixed and that the rules pass over is left
// out: nothing of it is asked.
std::vector<TWalkStep> WalkPlanBuild(const TWalkPlanKey& AKey) {
  std::vector<TWalkStep> steps;
  IRef<IkyxRTTIPropList> props = TkyxRTTIPropList::CoCreate(AKey.Class, false);
  const int32_t count = props->Count();
  for (int32_t i = 0; i < count; ++i) {
    const TPropInfo* prop = props->Item(i);
    const TTypeInfo* pti = prop->PropType();
    const bool isClass = pti != nullptr && pti->Kind == tkClass;
    // Event properties and properties without type information never pass, whatever the rules say.
    bool passes = pti != nullptr && pti->Kind != tkMethod;
    // Class references, pointers and procedures have no storable value in the normal rules;
    // OnlyMethodsSkipped lets them through to the value callback.
    if (passes && !AKey.OnlyMethodsSkipped &&
        (pti->Kind == tkClassRef || pti->Kind == tkPointer || pti->Kind == tkProcedure))
      passes = false;
    // Loading a plain value has to assign it, so a setter is needed. A class property does without
    // one, because the existing sub-object is filled in place and the reference is not replaced.
    if (passes && AKey.Load && !prop->HasSetter() && !isClass) passes = false;
    if (passes && !AKey.Load && !prop->HasGetter()) passes = false;
    // A sub-object is reached through the getter in both directions, so loading needs it as well.
    if (passes && isClass && !prop->HasGetter()) passes = false;
    // A property with a stored function stays in the plan even when it does not pass:
    // StoredPropertiesWalk still calls that function for each instance and only then skips the
    // property. Dropping the step would drop that call.
    if (!passes && !prop->StoredProc) continue;
    // When the declared class already descends from TPersistent, every object it can hold does
    // too, and the walk can leave out the test on the instance.
    const bool declaredPersistent =
        isClass && pti->ClassType != nullptr && pti->ClassType->InheritsFrom(TPersistent::StaticClass());
    steps.push_back(TWalkStep{prop, pti, isClass, passes, declaredPersistent});
  }
  return steps;
}

// The plans of this thread, the ones asked last also in a table of slots.
// Classes and their property records live for the whole process and never
// change, so a plan never goes stale: the slots' generation is always 1.
using TWalkPlanSlots = TkyxGenerationSlots<TWalkPlanKey, const std::vector<TWalkStep>*, 512>;

// Looks in the slots first, then in the thread's map, and builds the plan when neither has it. The
// slots hold pointers into the map; an unordered_map keeps its elements in place when it grows and
// nothing is erased here, so these pointers and the returned reference last as long as the thread.
// Nested walks rely on this, since they may add plans while an outer walk still iterates over its
// own.
const std::vector<TWalkStep>& WalkPlanOf(const TWalkPlanKey& AKey) {
  thread_local std::unordered_map<TWalkPlanKey, std::vector<TWalkStep>, TWalkPlanKeyHash> plans;
  const size_t hash = TWalkPlanKeyHash()(AKey);
  if (const std::vector<TWalkStep>* const* kept = TWalkPlanSlots::Find(hash, AKey, 1)) return **kept;
  auto it = plans.find(AKey);
  if (it == plans.end()) it = plans.emplace(AKey, WalkPlanBuild(AKey)).first;
  TWalkPlanSlots::Keep(hash, AKey, 1, &it->second);
  return it->second;
}

}  // namespace

const std::vector<TkyxStoredWalkStep>& StoredWalkPlanOf(TClass AClass, TkyxRTTI_ObjectStoreDirection ADirection,
                                                        bool ALoadIgnoresStoredForValues, bool AOnlyMethodsSkipped) {
  return WalkPlanOf(TWalkPlanKey{AClass, ADirection == kyxosdLoad, ALoadIgnoresStoredForValues, AOnlyMethodsSkipped});
}

// For callers that keep answers of the registry themselves: an answer is current only while this
// number equals the one read before the lookup.
uint64_t StoredHandlersGeneration() { return GLookupGeneration.load(std::memory_order_acquire); }

// A sub-object that is left out never reaches ObjectStore, so the cycle check made there is
// repeated here against the whole stack.
void StoredSubObjectLeftCheck(const TkyxRTTI_ObjectStorage* AStorage, const TObject* AObject) {
  // The same object twice in one walk means a cycle in the object tree.
  for (int32_t depth = 0; depth < AStorage->ObjectStoreStackCount(); ++depth)
    KYX_ASSERT(AStorage->ObjectFromStoreStackLookup(depth) != AObject);
}

// Runs through the plan of the instance's class and tests each property in a fixed order: stored
// flag, name list, the plan's rules. Objects go to AStorage->ObjectStore, which comes back here
// for their own properties; everything else goes to AValue. Both directions share this code, so a
// loaded text is asked for properties in the same order in which they were saved.
void StoredPropertiesWalk(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection,
                          TObject* AInstance, const std::string& AObjectName, TkyxRTTI_ObjectPropertiesAction AAction,
                          const std::vector<std::string>& APropertyNames, bool ALoadIgnoresStoredForValues,
                          bool AOnlyMethodsSkipped,
                          const std::function<std::string(const std::string&, const std::string&)>& ASubObjectName,
                          TkyxStoredProcRef<void(const TPropInfo*, const TTypeInfo*)> AValue,
                          bool (*ASubObjectLeft)(TObject* AObject), bool ASubObjectNameEncoded) {
  // An accept list without names accepts nothing, so the walk ends before it looks at the
  // instance.
  if (AAction == kyxopaAccept && APropertyNames.empty()) return;
  KYX_ASSERT(AInstance != nullptr);
  const bool load = ADirection == kyxosdLoad;
  const std::vector<TWalkStep>& plan =
      WalkPlanOf(TWalkPlanKey{AInstance->ClassType(), load, ALoadIgnoresStoredForValues, AOnlyMethodsSkipped});
  // With this rule, loading takes plain values even when their property says it is not stored,
  // while objects still obey the flag. Saving always obeys it for both.
  const bool storedOnlyForObjects = load && ALoadIgnoresStoredForValues;
  // The names of the sub-objects of this walk, one after the other: built
  // in place, most of them without a new allocation.
  std::string subObjectName;
  for (const TWalkStep& step : plan) {
    const TPropInfo* prop = step.Prop;
    // The stored function depends on the instance and is called in every walk; only the fixed flag
    // could be judged when the plan was built.
    const bool stored = prop->StoredProc ? IsStoredProp(AInstance, prop) : prop->StoredFlag;
    if (storedOnlyForObjects) {
      if (!stored && step.IsClass) continue;
    } else if (!stored) {
      continue;
    }
    // With an empty list nothing is listed, so kyxopaIgnore without names takes all properties.
    // With the list {"Name"}, kyxopaIgnore takes all but Name and kyxopaAccept takes Name alone.
    const bool listed = !APropertyNames.empty() && NameListContains(APropertyNames, prop->Name);
    if (AAction == kyxopaIgnore ? listed : !listed) continue;
    if (!step.Passes) continue;
    if (step.IsClass) {
      TObject* object = GetObjectProp(AInstance, prop);
      // An unassigned sub-object is skipped in both directions; loading does not create one. The
      // instance is tested when the declared class is not itself a TPersistent, since the object
      // held may still be one.
      if (object == nullptr || (!step.DeclaredPersistent && !object->InheritsFrom(TPersistent::StaticClass())))
        continue;
      // The callback may decide that this object needs no visit. It is asked before any name is
      // built.
      if (ASubObjectLeft != nullptr && ASubObjectLeft(object)) {
        StoredSubObjectLeftCheck(AStorage, object);
        continue;
      }
      static const std::string cNoAlias;
      // The alias is the property name only when the object is exactly of the declared class. An
      // object of a derived class gets an empty alias.
      const std::string& alias = object->ClassType() == step.PTI->ClassType ? prop->Name : cNoAlias;
      if (ASubObjectNameEncoded) {
        // TPlainText::NameEncode's key: the property name under the object's.
        subObjectName.assign(AObjectName);
        if (!subObjectName.empty() && !prop->Name.empty()) subObjectName += '.';
        subObjectName += prop->Name;
        AStorage->ObjectStore(ADirection, object, subObjectName, alias);
      } else {
        // Without a naming function the sub-object gets the bare property name, with no trace of
        // its owner.
        AStorage->ObjectStore(ADirection, object,
                              ASubObjectName ? ASubObjectName(AObjectName, prop->Name) : prop->Name, alias);
      }
      continue;
    }
    KYX_ASSERT(prop->Name.size() <= 255);
    AValue(prop, step.PTI);
  }
}

// Turns the member function pointer into the callback that StoredPropertiesWalk expects and
// unpacks the rules, so that the class and outside callers share one walk.
void TkyxRTTI_ObjectStorage::PropertiesWalk(TkyxRTTI_ObjectStoreDirection ADirection, TObject* AInstance,
                                            const std::string& AObjectName, TPropertyProc APropertyProc,
                                            TkyxRTTI_ObjectPropertiesAction AAction,
                                            const std::vector<std::string>& APropertyNames,
                                            const TWalkRules& ARules) {
  StoredPropertiesWalk(this, ADirection, AInstance, AObjectName, AAction, APropertyNames,
                       ARules.LoadIgnoresStoredForValues, ARules.OnlyMethodsSkipped, ARules.SubObjectName,
                       [&](const TPropInfo* AProp, const TTypeInfo* APTI) {
                         (this->*APropertyProc)(AInstance, AObjectName, AProp->Name, APTI);
                       });
}

void TkyxRTTI_ObjectStorage::PropertiesProcess(TkyxRTTI_ObjectStoreDirection ADirection, TObject* AInstance,
                                               const std::string& AObjectName, TPropertyProc APropertyProc,
                                               TkyxRTTI_ObjectPropertiesAction AAction,
                                               const std::vector<std::string>& APropertyNames) {
  PropertiesWalk(ADirection, AInstance, AObjectName, APropertyProc, AAction, APropertyNames, TWalkRules{});
}

// Joins the handler's part and the property walk for one object. Without a registration the
// defaults remain: ignore with an empty list, which stores every property that passes the rules.
void TkyxRTTI_ObjectStorage::ObjectStoreInternal(TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                                                 const std::string& AObjectName,
                                                 const std::string& /*AClassNameAlias*/) {
  int32_t index = -1;
  bool inherits = true;
  TkyxRTTI_ObjectStorage_ClassHandler* handler = nullptr;
  std::vector<std::string> names;
  TkyxRTTI_ObjectPropertiesAction action = kyxopaIgnore;
  TkyxRTTI_ObjectPropertiesEnumPriority priority = kyxopepPublished;
  auto* registry = TkyxRTTI_ObjectStorage_ClassHandlers::Instance();
  if (registry->IsClassRegistered(ClassType(), AObject->ClassType(), index, inherits)) {
    handler = registry->HandlerGet(index);
    handler->ObjectNameSet(AObjectName);
    // A handler is created once per registration and serves all objects that match it, nested ones
    // included. The list, the action and the priority are therefore read into locals before the
    // walk can enter the same handler again.
    names = handler->ObjectProperties();
    action = handler->ObjectPropertiesAction();
    priority = handler->ObjectPropertiesEnumPriority();
    // Stands outside the try block: when ObjectStoreBegin itself throws, ObjectStoreEnd is not
    // called for this object.
    handler->ObjectStoreBegin(this, ADirection, AObject);
  }
  try {
    // kyxopepClassHandler runs the handler's own data before the properties, kyxopepPublished
    // after them. Exactly one of the two calls is made, and loading uses the same order as saving,
    // so data that depends on its position matches.
    if (handler && priority == kyxopepClassHandler) handler->ObjectStore(this, ADirection, AObject, AObjectName);
    PropertiesProcess(ADirection, AObject, AObjectName,
                      ADirection == kyxosdLoad ? &TkyxRTTI_ObjectStorage::PropertyLoad
                                               : &TkyxRTTI_ObjectStorage::PropertyStore,
                      action, names);
    if (handler && priority == kyxopepPublished) handler->ObjectStore(this, ADirection, AObject, AObjectName);
  } catch (...) {
    // The handler has to end what it began on failure too; the persistent handler, for instance,
    // returns the object to its ready state here. The normal call below lies outside the try
    // block, so a throwing ObjectStoreEnd is not called a second time.
    if (handler) handler->ObjectStoreEnd(this, ADirection, AObject);
    throw;
  }
  if (handler) handler->ObjectStoreEnd(this, ADirection, AObject);
}

// Assigns a value that was read. Enumerations and sets go in as ordinals, the other kinds through
// SetPropValue, which gets the variant as it is.
void StoredValueSet(TObject* AObject, const TPropInfo* AProp, const TTypeInfo* APTI, Variant AValue) {
  // Nothing read: the kind's zero.
  if (VarIsClear(AValue)) {
    switch (APTI->Kind) {
      case tkInteger: case tkEnumeration: case tkFloat: case tkSet: case tkInt64:
        AValue = Variant(int32_t(0));
        break;
      case tkChar: case tkString: case tkWChar: case tkLString: case tkWString: case tkUString:
        AValue = Variant(std::string());
        break;
      // Kinds without a natural zero keep the clear variant.
      default:
        break;
    }
  }
  if (APTI->Kind == tkEnumeration || APTI->Kind == tkSet) {
    int64_t ordinal = VarIsClear(AValue) ? 0 : AValue.AsInt64();
    // Any number other than zero counts as true: a stored -1 or 2 becomes 1, so the property never
    // receives an ordinal outside 0 and 1.
    if (APTI->Name == std::string_view("Boolean")) ordinal = ordinal == 0 ? 0 : 1;
    SetOrdProp(AObject, AProp, ordinal);
  } else {
    SetPropValue(AObject, AProp, AValue);
  }
}

// Reads the value with the property's type and assigns it. Both steps have a second attempt: one
// for integers stored as unsigned, one for values the back end does not hold.
void TkyxRTTI_ObjectStorage::PropertyLoad(TObject* AObject, const std::string& AObjectName,
                                          const std::string& APropName, const TTypeInfo* APTI) {
  KYX_ASSERT(APTI != nullptr);
  // Objects are handled by the walk through ObjectStore and have no value of their own.
  if (APTI->Kind == tkClass) return;
  Variant value;
  try {
    value = ReadValue(AObject, AObjectName, APropName, APTI, false);
  } catch (const EVariantOverflowError&) {
    // Only integer properties get the unsigned attempt; for the other kinds the overflow is a real
    // error.
    if (APTI->Kind != tkInteger) throw;
    value = ReadValue(AObject, AObjectName, APropName, TypeInfo<uint32_t>(), false);
    // 4294967295 has the same 32 bits as the signed -1 and is turned into it. Other large numbers,
    // such as 3000000000, go on unchanged to StoredValueSet.
    if (!VarIsClear(value) && value.AsUInt64() == 4294967295u) value = Variant(int32_t(-1));
  }
  const TPropInfo* prop = GetPropInfo(AObject, APropName);
  if (prop == nullptr) throw EPropertyError("Unknown property: " + APropName);
  try {
    StoredValueSet(AObject, prop, APTI, std::move(value));
  } catch (...) {
    // A back end that holds no value for the property lets the walk go on.
    const Variant again = ReadValue(AObject, AObjectName, APropName, APTI, true);
    // Only a truly empty answer swallows the failure. Otherwise the bare throw passes on the
    // original exception of the assignment.
    if (VarIsEmpty(again)) return;
    throw;
  }
}

// The counterpart of PropertyLoad: takes the current value from the object and hands it to the
// back end together with its type.
void TkyxRTTI_ObjectStorage::PropertyStore(TObject* AObject, const std::string& AObjectName,
                                           const std::string& APropName, const TTypeInfo* APTI) {
  KYX_ASSERT(APTI != nullptr);
  if (APTI->Kind == tkClass) return;
  const TPropInfo* prop = GetPropInfo(AObject, APropName);
  if (prop == nullptr) throw EPropertyError("Unknown property: " + APropName);
  WriteValue(AObject, AObjectName, APropName, APTI, GetPropValue(AObject, prop, false));
}

// The base class has no medium behind it. A back end has to supply the reading and writing that
// its walks use, as these versions only throw.
Variant TkyxRTTI_ObjectStorage::ReadValue(TObject*, const std::string&, const std::string&) {
  throw EAbstractError("Abstract Error");
}
Variant TkyxRTTI_ObjectStorage::ReadValue(TObject*, const std::string&, const std::string&, const TTypeInfo*, bool) {
  throw EAbstractError("Abstract Error");
}
void TkyxRTTI_ObjectStorage::WriteValue(TObject*, const std::string&, const std::string&, const Variant&) {
  throw EAbstractError("Abstract Error");
}
void TkyxRTTI_ObjectStorage::WriteValue(TObject*, const std::string&, const std::string&, const TTypeInfo*,
                                        const Variant&) {
  throw EAbstractError("Abstract Error");
}

// --- TkyxRTTI_ObjectStorage_ClassHandler --------------------------------------

KYX_IMPLEMENT_CLASS(TkyxRTTI_ObjectStorage_ClassHandler) {}

void TkyxRTTI_ObjectStorage_ClassHandler::ObjectStore(TkyxRTTI_ObjectStorage*, TkyxRTTI_ObjectStoreDirection, TObject*,
                                                      const std::string&) {
  throw EAbstractError("Abstract Error");
}
// Empty hooks: a handler without work before or after the store need not override them.
void TkyxRTTI_ObjectStorage_ClassHandler::ObjectStoreBegin(TkyxRTTI_ObjectStorage*, TkyxRTTI_ObjectStoreDirection,
                                                           TObject*) {}
void TkyxRTTI_ObjectStorage_ClassHandler::ObjectStoreEnd(TkyxRTTI_ObjectStorage*, TkyxRTTI_ObjectStoreDirection,
                                                         TObject*) {}
// Together with kyxopaIgnore below, the empty list leaves all properties to the walk. A handler
// that changes the action to kyxopaAccept must supply names, or no property is stored.
std::vector<std::string> TkyxRTTI_ObjectStorage_ClassHandler::ObjectProperties() { return {}; }
TkyxRTTI_ObjectPropertiesAction TkyxRTTI_ObjectStorage_ClassHandler::ObjectPropertiesAction() { return kyxopaIgnore; }
TkyxRTTI_ObjectPropertiesEnumPriority TkyxRTTI_ObjectStorage_ClassHandler::ObjectPropertiesEnumPriority() {
  return kyxopepPublished;
}

// A missing count reads as 0, so an absent collection loads as an empty one. A count above the
// limit raises an error before the caller can use it.
int32_t TkyxRTTI_ObjectStorage_ClassHandler::CountRead(TkyxRTTI_ObjectStorage* AStorage, TObject* AObject,
                                                       const std::string& AObjectName) {
  const Variant v = AStorage->ReadValue(AObject, AObjectName, "Count", TypeInfo<int32_t>(), false);
  return AStorage->StoredCountCheck(AObjectName, "Count", VarIsClear(v) ? 0 : v.AsInteger());
}

// Uses the same "Count" key and type as CountRead; the two must stay alike or saved counts are not
// found again.
void TkyxRTTI_ObjectStorage_ClassHandler::CountWrite(TkyxRTTI_ObjectStorage* AStorage, TObject* AObject,
                                                     const std::string& AObjectName, int32_t ACount) {
  AStorage->WriteValue(AObject, AObjectName, "Count", TypeInfo<int32_t>(), Variant(ACount));
}

// Swaps the class prefix for the storage prefix when saving and back when loading. With the class
// prefix "Tab_" and the storage prefix "T", saving turns "Tab_Item" into "TItem", and loading
// turns "TItem" into "Tab_Item".
std::string TkyxRTTI_ObjectStorage_ClassHandler::ItemClassNameMapDefault(const std::string& AClassName,
                                                                         TkyxRTTI_ObjectStoreDirection ADirection,
                                                                         const std::string& APrefixClass,
                                                                         const std::string& APrefixStorage) {
  const std::string& from = ADirection == kyxosdSave ? APrefixClass : APrefixStorage;
  const std::string& to = ADirection == kyxosdSave ? APrefixStorage : APrefixClass;
  const bool classPrefixUnderscore = !APrefixClass.empty() && APrefixClass.back() == '_';
  // The name must be longer than the prefix; a name that equals it has nothing left to carry over
  // and is not mapped here.
  if (AClassName.size() > from.size() && AClassName.compare(0, from.size(), from) == 0) {
    const std::string rest = AClassName.substr(from.size());
    std::string result = to + rest;
    // Saving maps "Tab_Item" and "TabItem" both to "TItem", so loading has to choose. The form
    // with the underscore is taken when such a class is registered, otherwise "TabItem".
    if (ADirection == kyxosdLoad && classPrefixUnderscore && GetClass(result) == nullptr)
      result = APrefixClass.substr(0, APrefixClass.size() - 1) + rest;
    return result;
  }
  // Tries again without the underscore: "TabItem" does not begin with "Tab_" but does begin with
  // "Tab", and is saved as "TItem". Each call removes one underscore, so the recursion ends, and a
  // name that never matches comes back unchanged.
  if (classPrefixUnderscore)
    return ItemClassNameMapDefault(AClassName, ADirection, APrefixClass.substr(0, APrefixClass.size() - 1),
                                   APrefixStorage);
  return AClassName;
}

// --- Registrations --------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxRTTI_ObjectStorage_ClassHandlerInfo) {}

TkyxRTTI_ObjectStorage_ClassHandlerInfo::TkyxRTTI_ObjectStorage_ClassHandlerInfo(TClass AStorageClass,
                                                                                 TClass AObjectClass,
                                                                                 TClass AHandlerClass)
    : FHandlerClass(AHandlerClass), FObjectClass(AObjectClass), FStorageClass(AStorageClass) {}

TkyxRTTI_ObjectStorage_ClassHandlerInfo::~TkyxRTTI_ObjectStorage_ClassHandlerInfo() = default;

// The handler is created at its first use and then owned by this registration, so all later calls
// return the same object.
TkyxRTTI_ObjectStorage_ClassHandler* TkyxRTTI_ObjectStorage_ClassHandlerInfo::Handler() {
  if (!FHandler) {
    KYX_ASSERT(FHandlerClass != nullptr &&
               FHandlerClass->InheritsFrom(TkyxRTTI_ObjectStorage_ClassHandler::StaticClass()));
    TObject* created = FHandlerClass->Create(nullptr);
    auto* handler = dynamic_cast<TkyxRTTI_ObjectStorage_ClassHandler*>(created);
    // An object of the wrong type is deleted before the assertion, since nothing else owns it.
    if (handler == nullptr) {
      delete created;
      KYX_ASSERT_MSG(false, "Handler class cannot be created");
    }
    FHandler.reset(handler);
  }
  return FHandler.get();
}

KYX_IMPLEMENT_CLASS(TkyxRTTI_ObjectStorage_ClassHandlers) {}

TkyxRTTI_ObjectStorage_ClassHandlers::TkyxRTTI_ObjectStorage_ClassHandlers() {
  // A registry made where an earlier one lived must not take its answers.
  GLookupGeneration.fetch_add(1, std::memory_order_acq_rel);
}
TkyxRTTI_ObjectStorage_ClassHandlers::~TkyxRTTI_ObjectStorage_ClassHandlers() = default;

// Makes the registry at the first call. The holder is filled before anything is registered,
// because the procedures call Instance() themselves and must find this registry instead of
// starting another one.
TkyxRTTI_ObjectStorage_ClassHandlers* TkyxRTTI_ObjectStorage_ClassHandlers::Instance() {
  auto& holder = RegistryHolder();
  if (!holder) {
    holder = std::make_unique<TkyxRTTI_ObjectStorage_ClassHandlers>();
    holder->ClassRegister(TkyxPersistentObjectPropertyBase::StaticClass(),
                          TkyxGraph_RTTI_ObjectStorage_PersistentObjectPropertyClassHandler::StaticClass());
    // The registry is reachable from here on: the procedures register into it.
    for (void (*proc)() : RegistrationProcs()) proc();
  }
  return holder.get();
}

void kyxRTTI_ObjectStorage_Initialize() { TkyxRTTI_ObjectStorage_ClassHandlers::Instance(); }
// Destroys the registry along with its registrations and their handlers. Pointers from HandlerGet
// end here.
void kyxRTTI_ObjectStorage_Finalize() { RegistryHolder().reset(); }

void kyxRTTI_ObjectStorage_RegistrationAdd(void (*AProc)()) {
  KYX_ASSERT(AProc != nullptr);
  // The libraries' registrations may run more than once.
  std::vector<void (*)()>& procs = RegistrationProcs();
  // A second run against the same registry would make ClassRegister throw for a class that is
  // already registered.
  if (std::find(procs.begin(), procs.end(), AProc) != procs.end()) return;
  procs.push_back(AProc);
  // A registry that exists already gets the registrations at once.
  if (RegistryHolder()) AProc();
}

void TkyxRTTI_ObjectStorage_ClassHandlers::ClassRegister(TClass AStorageClass, TClass AObjectClass,
                                                         TClass AHandlerClass) {
  KYX_ASSERT(AStorageClass != nullptr && AObjectClass != nullptr && AHandlerClass != nullptr);
  // Depth 0 means the same object class, with a storage class equal to or derived from a
  // registered one. A registration for a derived storage is thus refused once its base has the
  // object class. The other order is accepted, and the derived storage then keeps its own handler,
  // which comes first in the list.
  for (const auto& info : FHandlerInfos)
    if (RegistrationDepth(*info, AStorageClass, AObjectClass) == 0)
      throw Exception("Handler class for class \"" + AObjectClass->Name() + "\" already registered");
  // Entries are appended, so indexes handed out earlier still name the same registration.
  FHandlerInfos.push_back(
      std::make_unique<TkyxRTTI_ObjectStorage_ClassHandlerInfo>(AStorageClass, AObjectClass, AHandlerClass));
  // A new registration may be a better match for classes looked up before.
  std::lock_guard<std::mutex> lock(FLookupLock);
  FLookups.clear();
  // Raised after the list and the map have changed: whoever sees the new number no longer uses
  // slot answers from before this registration, on any thread.
  GLookupGeneration.fetch_add(1, std::memory_order_acq_rel);
}

void TkyxRTTI_ObjectStorage_ClassHandlers::ClassRegister(TClass AObjectClass, TClass AHandlerClass) {
  ClassRegister(TkyxRTTI_ObjectStorage::StaticClass(), AObjectClass, AHandlerClass);
}

// Asks the thread's slots without a lock, then the shared map under the lock, and searches the
// list last. A result found later fills the faster places. AIndex and AIsInheritsFrom are set in
// every case; without a match they are -1 and true, and the function returns false.
bool TkyxRTTI_ObjectStorage_ClassHandlers::IsClassRegistered(TClass AStorageClass, TClass AObjectClass,
                                                             int32_t& AIndex, bool& AIsInheritsFrom) const {
  const size_t hash = LookupHash(AStorageClass, AObjectClass);
  const TLookupKey slotKey{this, AStorageClass, AObjectClass};
  const uint64_t generation = GLookupGeneration.load(std::memory_order_acquire);
  if (const TLookupAnswer* kept = TLookupSlots::Find(hash, slotKey, generation)) {
    AIndex = kept->Index;
    AIsInheritsFrom = kept->IsInheritsFrom;
    return AIndex >= 0;
  }
  // Keeps the answer only if no registration came in since the generation was read. Both calls are
  // made under FLookupLock, the lock under which ClassRegister raises the number, so a relaxed
  // load is enough.
  const auto keep = [&] {
    if (GLookupGeneration.load(std::memory_order_relaxed) == generation)
      TLookupSlots::Keep(hash, slotKey, generation, TLookupAnswer{AIndex, AIsInheritsFrom});
  };
  const _tLookupKey key{AStorageClass, AObjectClass};
  {
    std::lock_guard<std::mutex> lock(FLookupLock);
    if (auto it = FLookups.find(key); it != FLookups.end()) {
      AIndex = it->second.Index;
      AIsInheritsFrom = it->second.IsInheritsFrom;
      keep();
      return AIndex >= 0;
    }
  }
  IsClassRegisteredSearch(AStorageClass, AObjectClass, AIndex, AIsInheritsFrom);
  std::lock_guard<std::mutex> lock(FLookupLock);
  // When another thread has entered the same pair meanwhile, emplace leaves that entry in place.
  FLookups.emplace(key, _tLookupAnswer{AIndex, AIsInheritsFrom});
  keep();
  return AIndex >= 0;
}

// Finds the registration closest to the object class. Depths of 3, 1 and 1 give index 1: a smaller
// depth replaces the best so far, an equal one does not, so the earlier registration wins a tie.
// An exact match ends the search and is the one case that sets AIsInheritsFrom to false.
void TkyxRTTI_ObjectStorage_ClassHandlers::IsClassRegisteredSearch(TClass AStorageClass, TClass AObjectClass,
                                                                   int32_t& AIndex, bool& AIsInheritsFrom) const {
  AIndex = -1;
  AIsInheritsFrom = true;
  int32_t best = -1;
  for (size_t i = 0; i < FHandlerInfos.size(); ++i) {
    const int32_t depth = RegistrationDepth(*FHandlerInfos[i], AStorageClass, AObjectClass);
    if (depth == 0) {
      AIndex = static_cast<int32_t>(i);
      AIsInheritsFrom = false;
      return;
    }
    if (depth > 0 && (best < 0 || depth < best)) {
      best = depth;
      AIndex = static_cast<int32_t>(i);
    }
  }
}

// Asks on behalf of the base storage class, so registrations made only for a derived storage are
// not found.
bool TkyxRTTI_ObjectStorage_ClassHandlers::IsClassRegistered(TClass AObjectClass, int32_t& AIndex,
                                                             bool& AIsInheritsFrom) const {
  return IsClassRegistered(TkyxRTTI_ObjectStorage::StaticClass(), AObjectClass, AIndex, AIsInheritsFrom);
}

// Answers a different question than the overloads with an index: the object class must match
// exactly, ancestors do not count, and the registration's storage class must descend from the one
// asked, not the reverse. Asking with the base storage class therefore also finds registrations
// made for derived storages.
bool TkyxRTTI_ObjectStorage_ClassHandlers::IsClassRegistered(TClass AStorageClass, TClass AObjectClass) const {
  for (const auto& info : FHandlerInfos)
    if (info->ObjectClass() == AObjectClass && info->StorageClass() != nullptr &&
        info->StorageClass()->InheritsFrom(AStorageClass))
      return true;
  return false;
}

bool TkyxRTTI_ObjectStorage_ClassHandlers::IsClassRegistered(TClass AObjectClass) const {
  return IsClassRegistered(TkyxRTTI_ObjectStorage::StaticClass(), AObjectClass);
}

TkyxRTTI_ObjectStorage_ClassHandlerInfo* TkyxRTTI_ObjectStorage_ClassHandlers::HandlerInfoGet(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
  return FHandlerInfos[static_cast<size_t>(AIndex)].get();
}

// May create the handler, as the first request for an index does.
TkyxRTTI_ObjectStorage_ClassHandler* TkyxRTTI_ObjectStorage_ClassHandlers::HandlerGet(int32_t AIndex) const {
  return HandlerInfoGet(AIndex)->Handler();
}

int32_t TkyxRTTI_ObjectStorage_ClassHandlers::Count() const { return static_cast<int32_t>(FHandlerInfos.size()); }

// --- The handlers of this module ---------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraph_RTTI_ObjectStorage_PersistentClassHandler) {}

// Has to be overridden although it does nothing, because the inherited version throws. The
// property walk stores all the data; this handler only guards the object's state.
void TkyxGraph_RTTI_ObjectStorage_PersistentClassHandler::ObjectStore(TkyxRTTI_ObjectStorage*,
                                                                      TkyxRTTI_ObjectStoreDirection, TObject*,
                                                                      const std::string&) {}

// Marks the object as loading or saving for the length of the walk. It must be ready beforehand;
// loading is also allowed while it is still initializing.
void TkyxGraph_RTTI_ObjectStorage_PersistentClassHandler::ObjectStoreBegin(TkyxRTTI_ObjectStorage*,
                                                                           TkyxRTTI_ObjectStoreDirection ADirection,
                                                                           TObject* AObject) {
  auto* persistent = StoredObjectCast<TkyxPersistent>(AObject);
  KYX_ASSERT(persistent != nullptr);
  KYX_ASSERT(persistent->State() == kyxposReady ||
             (ADirection == kyxosdLoad && persistent->State() == kyxposInitializing));
  persistent->StateSet(ADirection == kyxosdLoad ? kyxposLoading : kyxposSaving);
}

// Runs after success and failure alike. The object must still be in the state set by
// ObjectStoreBegin, and it always ends ready, even when loading began while it was initializing.
void TkyxGraph_RTTI_ObjectStorage_PersistentClassHandler::ObjectStoreEnd(TkyxRTTI_ObjectStorage*,
                                                                         TkyxRTTI_ObjectStoreDirection ADirection,
                                                                         TObject* AObject) {
  auto* persistent = StoredObjectCast<TkyxPersistent>(AObject);
  KYX_ASSERT(persistent != nullptr);
  KYX_ASSERT(persistent->State() == (ADirection == kyxosdLoad ? kyxposLoading : kyxposSaving));
  persistent->StateSet(kyxposReady);
}

KYX_IMPLEMENT_CLASS(TkyxGraph_RTTI_ObjectStorage_PersistentObjectPropertyClassHandler) {}

void TkyxGraph_RTTI_ObjectStorage_PersistentObjectPropertyClassHandler::ObjectStore(TkyxRTTI_ObjectStorage*,
                                                                                    TkyxRTTI_ObjectStoreDirection,
                                                                                    TObject*, const std::string&) {}

// Combined with kyxopaIgnore below, this keeps the Name property out of both saving and loading,
// while the remaining properties are walked as usual.
std::vector<std::string> TkyxGraph_RTTI_ObjectStorage_PersistentObjectPropertyClassHandler::ObjectProperties() {
  return {"Name"};
}

TkyxRTTI_ObjectPropertiesAction
TkyxGraph_RTTI_ObjectStorage_PersistentObjectPropertyClassHandler::ObjectPropertiesAction() {
  return kyxopaIgnore;
}

}  // namespace kyx
