#pragma once
// The persisted family of the hardware and measurement-network model.
//
// TkyxSonyx_Persistent differs from a settings object in three ways:
// assignment works only within the family (bracketed by the destination's
// state kyxposAssigning, each class copying its values in AssignToInternal);
// defaults are applied by asking every family object held in a published
// object property to apply its own (DefaultsApply), not from declared
// property defaults; and item lists (TkyxSonyx_PersistentItems) store their
// items as "<list>.item_<n>", recording an item's class only when it is not
// the list's default item class ("TkyxSonyx_Foo" is stored as "qz-Foo").
//
// Loading a stored class name only ever creates classes of the family that
// the list accepts: a file cannot make the program build anything else.
//
// Also here: the properties with a text form (TkyxSonyx_PersistentProperty_*),
// the typed lists (TkyxSonyx_PersistentItemsT), the wrappers of other
// notifying objects (TkyxSonyx_Persistent_WrapperT), live filtered views of
// item lists (TkyxSonyx_PersistentItemsViewT) and the counted handle that
// owns such a list (TkyxSonyx_PersistentItemsTRef).
//
//   auto* endpoints = Create<TkyxSonyx_PersistentItemsT<TEndpoint>>();
//   TEndpoint* e = endpoints->AddDefault();
//   IRef<IkyxSonyx_PersistentItemsTRef<TEndpointInfo>> enabled =
//       TkyxSonyx_PersistentItemsViewT<TEndpoint, TEndpointInfo>::ViewRefCreate(endpoints, filter, {});

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/Common/kyxFilterT.h"
#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxNotifyableObjects_Lists.h"
#include "lib/Common/kyxRTTI_ObjectStorage.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Math/kyxMath_Expressions.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Interfaces.h"

namespace kyx {

class TkyxSonyx_Persistent;
using TkyxSonyx_PersistentClass = TClass;
using TArrayOfkyxSonyx_PersistentClass = std::vector<TkyxSonyx_PersistentClass>;

// --- TkyxSonyx_Persistent ------------------------------------------------------------

class TkyxSonyx_Persistent : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxSonyx_Persistent, TkyxPersistent)
public:
  // ADest must be a family object (EInvalidCast) that is ready or
  // initialising (assertion); it is kyxposAssigning while AssignToInternal
  // runs and returns to its previous state, also on failure.
  void AssignTo(TPersistent* ADest) override;

  // The name under which items of a class (or of its descendants that name
  // none of their own) are stored; "" for the default mapping. A class
  // names its storage name once, when its module registers.
  static std::string ClassStorageNameDefaultGet(TClass AClass);
  static void ClassStorageNameDefaultSet(TClass AClass, const std::string& AName);

  // Applies this object's defaults: asks every family object held in a
  // published object property to apply its own.
  virtual void DefaultsApply();

protected:
  // Copies this object's own values into ADest; nothing in the base.
  virtual void AssignToInternal(TkyxSonyx_Persistent* ADest);
  virtual void DefaultsApplyProperty(const TPropInfo* APropInfo);
  // True when a pending create context initialised the object (then no
  // defaults are applied); false in the base.
  virtual bool CreateContextApply();
  virtual void DefaultsApplyChild(TkyxSonyx_Persistent* AChild);
  // CreateContextApply, else DefaultsApply.
  void DefaultsInit() override;
  friend class TkyxSonyx_PersistentItems;
};

// --- TkyxSonyx_PersistentItems ----------------------------------------------------------

class TkyxSonyx_PersistentItems : public TkyxPersistentObjectListT<TkyxSonyx_Persistent> {
  KYX_DECLARE_CLASS(TkyxSonyx_PersistentItems, TkyxPersistentObjectList)
public:
  // An item to be created: its class, its name in storage (or from
  // ItemNameGetCheck), its position and the alias it is stored under.
  struct _tItemCreateContext {
    TkyxSonyx_PersistentClass ItemClass = nullptr;
    std::string ItemObjectName;
    int32_t Index = -1;
    std::string ItemClassAlias;
  };
  // True to ignore the failure of wrapping ATarget (see the views).
  template <class S>
  using _tWrapException = std::function<bool(const Exception& AException, S* ATarget)>;

  // An owning list.
  TkyxSonyx_PersistentItems();
  // Clears the default item class, then the inherited construction (whose
  // DefaultsInit sets it from the property types).
  void AfterConstruction() override;
  // ADest must be a family list (EInvalidCast) that is ready or initialising
  // (assertion). ADest is cleared, takes this list's default item class and
  // copies of the items in order; it announces "*" once, also on failure.
  void AssignTo(TPersistent* ADest) override;

  TkyxSonyx_PersistentClass ItemClassDefault() const { return FItemClassDefault; }
  // AValue must be given. While creating, initialising, assigning or loading
  // it is taken as it is; otherwise the list must be empty and AValue must
  // be the current class or derive from it (assertions).
  void ItemClassDefaultSet(TkyxSonyx_PersistentClass AValue);

  virtual void ItemsRemoveAll();
  // Sets the default item class; with nullptr the list must have none.
  virtual void ItemClassDefaultAssign(TkyxSonyx_PersistentClass AItemClass);
  virtual void ItemsAssignTo(TkyxSonyx_PersistentItems* ADest);
  // From the published property "ItemGet" or "Item" when it is of a family class.
  virtual void ItemClassDefaultFromRTTI();
  virtual void ItemCopyTo(int32_t AIndex, TkyxSonyx_Persistent* AItem, TkyxSonyx_PersistentItems* ADest);
  // A new item of the context's class (which must be a family class).
  virtual TkyxSonyx_Persistent* ItemCreate(const _tItemCreateContext& AContext);
  // False for nothing and for classes outside the family; true when the
  // list has no default item class; else true for the default class and
  // classes derived from it.
  virtual bool ItemClassAccept(TkyxSonyx_PersistentClass AItemClass);
  // A name for the copy of an item; false in the base.
  virtual bool ItemNameGetCheck(TkyxSonyx_Persistent* AItem, std::string& AName);

protected:
  void DefaultsInit() override;

private:
  TkyxSonyx_PersistentClass FItemClassDefault = nullptr;
};

// --- Storage handlers ----------------------------------------------------------------------

class TkyxGraph_RTTI_ObjectStorage_Sonyx_Persistent : public TkyxGraph_RTTI_ObjectStorage_PersistentClassHandler {
  KYX_DECLARE_CLASS(TkyxGraph_RTTI_ObjectStorage_Sonyx_Persistent,
                    TkyxGraph_RTTI_ObjectStorage_PersistentClassHandler)
};

class TkyxRTTI_ObjectStorage_Sonyx_PersistentItemsClassHandler
    : public TkyxGraph_RTTI_ObjectStorage_PersistentClassHandler {
  KYX_DECLARE_CLASS(TkyxRTTI_ObjectStorage_Sonyx_PersistentItemsClassHandler,
                    TkyxGraph_RTTI_ObjectStorage_PersistentClassHandler)
public:
  void ObjectStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                   const std::string& AObjectName) override;
  // Loading: the list's notifications are locked, then the inherited begin.
  void ObjectStoreBegin(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection,
                        TObject* AObject) override;
  // The inherited end; loading: unlock and announce "*" once.
  void ObjectStoreEnd(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection,
                      TObject* AObject) override;

  virtual std::string ItemClassNameMap(const std::string& AClassName, TkyxRTTI_ObjectStoreDirection ADirection,
                                       const std::string& APrefixClass, const std::string& APrefixStorage);
  virtual void ItemAdd(TkyxSonyx_PersistentItems* AItems, TkyxSonyx_Persistent* AItem);
  virtual std::string ItemClassNameGet(TkyxSonyx_Persistent* AItem);
  virtual std::string ItemClassStorageNameGet(const std::string& AName, TkyxRTTI_ObjectStoreDirection ADirection);
  // Loading: a stored count above CkyxRTTI_StoredCountMax raises
  // EkyxRTTI_ObjectStorageError before the list changes; a negative one is 0.
  virtual void ItemCountProcess(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection,
                                TkyxSonyx_PersistentItems* AItems, const std::string& AObjectName, int32_t& ACount);
  virtual TkyxSonyx_Persistent* ItemLoadCreate(TkyxSonyx_PersistentItems* AItems,
                                               TkyxSonyx_PersistentClass AItemClass, TkyxRTTI_ObjectStorage* AStorage,
                                               const std::string& AItemObjectName, int32_t AIndex,
                                               const std::string& AItemClassAlias);
  virtual bool ItemStoreSkip(TkyxSonyx_Persistent* AItem);
  virtual void ItemsClear(TkyxSonyx_PersistentItems* AItems);
  // "<list>.item_<n>".
  virtual std::string ItemObjectNameGet(const std::string& AObjectName, int32_t AIndex);
  // "<item name>_class".
  virtual std::string ItemClassKeyGet(const std::string& AObjectName, const std::string& AItemObjectName);
  virtual void ItemObjectStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection,
                               TkyxSonyx_Persistent* AItem, const std::string& AItemObjectName,
                               const std::string& AItemClassAlias, int32_t AIndex, int32_t ACount);
};

// --- Persistent properties ------------------------------------------------------------------

class TkyxSonyx_PersistentProperty_Base;
// True when the property may not be changed now.
using TkyxSonyx_PersistentProperty_ReadOnlyCheckMethod = std::function<bool(TkyxSonyx_PersistentProperty_Base*)>;

// A named property of an owner, with a text form.
class TkyxSonyx_PersistentProperty_Base : public TkyxSonyx_Persistent {
  KYX_DECLARE_CLASS(TkyxSonyx_PersistentProperty_Base, TkyxSonyx_Persistent)
public:
  TkyxSonyx_PersistentProperty_Base(const std::string& AName = {},
                                    TkyxSonyx_PersistentProperty_ReadOnlyCheckMethod AReadOnlyCheckMethod = {});

  const std::string& Name() const { return FName; }
  virtual std::string AsStringGet() const;
  // Applies the text; a failure puts the old text back and passes on
  // (nothing announced); success announces "AsString".
  void AsStringSet(const std::string& AValue);
  bool IsReadOnly() const { return IsReadOnlyGet(); }
  virtual bool IsReadOnlyGet() const;
  // EPropReadOnly "Property %s is read-only" when read-only.
  void IsUpdatableAssert() const;

protected:
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;
  // Turns a new text into the property's value.
  virtual void AsStringApply(const std::string& AValue) = 0;

private:
  std::string FAsString;
  std::string FName;
  TkyxSonyx_PersistentProperty_ReadOnlyCheckMethod FReadOnlyCheckMethod;
};

class TkyxSonyx_PersistentProperty_Configurable;
// Creates the instance of an option of the property.
using TkyxSonyx_PersistentProperty_Configurable_InstanceCreateMethod = std::function<void(
    TkyxSonyx_PersistentProperty_Configurable* AProperty, TkyxSonyx_PersistentClass AOptionClass,
    TkyxSonyx_Persistent*& AInstance)>;
// The kind name of an option class.
using TkyxSonyx_PersistentProperty_Configurable_KindByOptionClassGetMethod = std::function<std::string(
    TkyxSonyx_PersistentProperty_Configurable* AProperty, TkyxSonyx_PersistentClass AOptionClass)>;

// A property whose value is an instance of one of several option classes,
// chosen by a kind name. Each option keeps its own instance, made on demand
// by the owner's method; leaving an option frees its instance. Changes of
// the chosen instance reach the owner as a change of the property's name.
//
//   auto* p = Create<TkyxSonyx_PersistentProperty_Configurable>("Trigger", TTrigger_Base::StaticClass(),
//       create, {TTrigger_ByThreshold::StaticClass(), TTrigger_ByLevel::StaticClass()});
//   p->_OwnerSet(owner);
//   p->KindSet("By Threshold");
class TkyxSonyx_PersistentProperty_Configurable : public TkyxSonyx_PersistentProperty_Base {
  KYX_DECLARE_CLASS(TkyxSonyx_PersistentProperty_Configurable, TkyxSonyx_PersistentProperty_Base)
public:
  // The class factory's form: no options (read-only).
  TkyxSonyx_PersistentProperty_Configurable();
  TkyxSonyx_PersistentProperty_Configurable(
      const std::string& AName, TkyxSonyx_PersistentClass ABaseClass,
      TkyxSonyx_PersistentProperty_Configurable_InstanceCreateMethod AInstanceCreateMethod,
      const TArrayOfkyxSonyx_PersistentClass& AOptions,
      TkyxSonyx_PersistentProperty_ReadOnlyCheckMethod AReadOnlyCheckMethod = {},
      TkyxSonyx_PersistentClass AOptionDefault = nullptr,
      TkyxSonyx_PersistentProperty_Configurable_KindByOptionClassGetMethod AKindByOptionClassGetMethod = {});
  // Frees every instance.
  ~TkyxSonyx_PersistentProperty_Configurable() override;

  TkyxSonyx_PersistentClass BaseClass() const { return FBaseClass; }
  const TArrayOfkyxSonyx_PersistentClass& Options() const { return FOptions; }
  TkyxSonyx_PersistentClass OptionGet(int32_t AIndex) const;
  int32_t OptionCount() const { return static_cast<int32_t>(FOptions.size()); }
  bool HasOptions() const { return !FOptions.empty(); }
  bool IsNone() { return OptionCurrentGet() == nullptr; }
  bool IsReadOnlyGet() const override;
  TkyxSonyx_PersistentClass OptionDefault() const { return FOptionDefault; }
  void OptionDefaultSet(TkyxSonyx_PersistentClass AValue);
  bool OptionsEqualCheck(const TkyxSonyx_PersistentProperty_Configurable* AProperty) const;

  // The owner must be set (assertion).
  TkyxSonyx_Persistent* _Owner() const;
  void _OwnerSet(TkyxSonyx_Persistent* AValue);

  std::string KindByOptionClassGetRaw(TkyxSonyx_PersistentClass AOptionClass) const;
  std::string KindByOptionClassGetDefault(TkyxSonyx_PersistentClass AOptionClass) const;
  std::string KindGet();
  // Changes the option by kind ("n/a": none). EPropReadOnly when read-only;
  // EListError "Invalid %s.Kind: %s" for a kind that names no option.
  void KindSet(const std::string& AValue);
  std::vector<std::string> KindsEnum();
  void KindsEnum(TStrings* AStrings);
  // The published "_OptionCurrent" list: "n/a" with nothing unless there is
  // a default option, then every kind with its option class.
  void _OptionCurrent_OptionsGet(TStrings* AItems);

  // Applies the defaults first if they were not yet.
  TkyxSonyx_PersistentClass OptionCurrentGet();
  void OptionCurrentSet(TkyxSonyx_PersistentClass AValue);
  // The chosen option's instance, created on first request.
  TkyxSonyx_Persistent* InstanceGet();
  // The chosen option's instance when it exists; never creates one.
  TkyxSonyx_Persistent* InstanceSafe() const;
  // Chooses AValue's class and copies AValue into its instance; nothing
  // chooses no option.
  void InstanceSet(TkyxSonyx_Persistent* AValue);
  bool InstanceEquals(const TkyxSonyx_Persistent* AInstance) const;

  void DefaultsApply() override;
  virtual void InstanceDefaultsApply();
  std::string AsStringGet() const override;

  // Report lock of the changes passed to the owner.
  void OptionPropertyChangeNotificationLock();
  void OptionPropertyChangeNotificationUnlock();

protected:
  void DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) override;
  void StateUpdateEnd() override;
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;
  void AsStringApply(const std::string& AValue) override;

private:
  int64_t _OptionCurrentGetInt();
  void _OptionCurrentSetInt(int64_t AValue);
  std::string KindOf(TkyxSonyx_PersistentClass AOption) const;
  TkyxSonyx_PersistentClass OptionOfKind(const std::string& AKind) const;
  int32_t OptionIndexOf(TkyxSonyx_PersistentClass AOption) const;
  // By identity or by equal normalised kind; -1 when none.
  int32_t OptionFind(TkyxSonyx_PersistentClass AOption) const;
  void OptionPropertyChangeHandle();
  void InstanceChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  std::string OwnerClassName() const;

  TkyxSonyx_PersistentClass FBaseClass = nullptr;
  bool FDefaultsInitialized = false;
  std::vector<TkyxSonyx_Persistent*> FInstances;
  TkyxSonyx_PersistentProperty_Configurable_InstanceCreateMethod FInstanceCreateMethod;
  int32_t FInstanceDefaultsInitLockCount = 0;
  TkyxSonyx_PersistentProperty_Configurable_KindByOptionClassGetMethod FKindByOptionClassGetMethod;
  TkyxSonyx_PersistentClass FOptionCurrent = nullptr;
  TkyxSonyx_PersistentClass FOptionDefault = nullptr;
  int32_t FOptionIndex = -1;
  bool FOptionPropertyChange_OptionCurrentChanged = false;
  int32_t FOptionPropertyChangeNotificationCount = 0;
  int32_t FOptionPropertyChangeNotificationLockCount = 0;
  TArrayOfkyxSonyx_PersistentClass FOptions;
  TkyxSonyx_Persistent* FOwner_ = nullptr;
};

// A property whose text is a list of frequency ranges ("20, 100..1000(100)
// Hz") and whose value is the expanded vector of frequencies.
class TkyxSonyx_PersistentProperty_Frequencies : public TkyxSonyx_PersistentProperty_Base {
  KYX_DECLARE_CLASS(TkyxSonyx_PersistentProperty_Frequencies, TkyxSonyx_PersistentProperty_Base)
public:
  using TkyxSonyx_PersistentProperty_Base::TkyxSonyx_PersistentProperty_Base;
  // The inherited, then the current text is applied.
  void AfterConstruction() override;
  const IRef<IkyxExpression_VectorOfDouble>& Value() const { return FValue; }

protected:
  // Empty text: the empty vector. Otherwise the expansion of the ranges (the
  // token "hz" ignored); a text that expands to no frequency is refused
  // (assertion), one that is not a range list raises EConvertError.
  void AsStringApply(const std::string& ARanges) override;

private:
  IRef<IkyxExpression_VectorOfDouble> FValue;
};

class TkyxGraph_RTTI_ObjectStorage_Sonyx_PersistentProperty_ConfigurableClassHandler
    : public TkyxGraph_RTTI_ObjectStorage_Sonyx_Persistent {
  KYX_DECLARE_CLASS(TkyxGraph_RTTI_ObjectStorage_Sonyx_PersistentProperty_ConfigurableClassHandler,
                    TkyxGraph_RTTI_ObjectStorage_Sonyx_Persistent)
public:
  void ObjectStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                   const std::string& AObjectName) override;
  std::vector<std::string> ObjectProperties() override;
};

// --- Typed item lists ----------------------------------------------------------------------

// A list of family items of class T: T is its default item class from
// construction on, and it takes only T and classes derived from it.
template <class T>
class TkyxSonyx_PersistentItemsT : public TkyxSonyx_PersistentItems {
  static_assert(std::is_base_of_v<TkyxSonyx_Persistent, T>);

public:
  class _tEnumerator {
  public:
    explicit _tEnumerator(const TkyxSonyx_PersistentItemsT* AItems) : FItems(AItems) {}
    // Advances while the index is below the count read at each call.
    bool MoveNext() {
      if (FItems == nullptr || FIndex >= FItems->Count() - 1) return false;
      ++FIndex;
      return true;
    }
    T* GetCurrent() const { return FItems != nullptr ? FItems->ItemTGet(FIndex) : nullptr; }

  private:
    int32_t FIndex = -1;
    const TkyxSonyx_PersistentItemsT* FItems;
  };

  // EListError "List Index out of bounds: %d" as the base list raises it.
  T* ItemTGet(int32_t AIndex) const { return static_cast<T*>(ItemGet(AIndex)); }
  T* Last() const { return ItemTGet(Count() - 1); }
  int32_t AddAndNil(T*& AItem) {
    const int32_t index = Add(AItem);
    AItem = nullptr;
    return index;
  }
  // A new item of the default class, appended.
  T* AddDefault() {
    _tItemCreateContext context;
    context.ItemClass = ItemClassDefault();
    TkyxSonyx_Persistent* created = ItemCreate(context);
    T* item = dynamic_cast<T*>(created);
    try {
      KYX_ASSERT(item != nullptr);
      Add(item);
    } catch (...) {
      delete created;
      throw;
    }
    return item;
  }
  // Appends what ACreateNew (assigned: assertion) makes; freed when it cannot be added.
  int32_t AddNew(const std::function<T*()>& ACreateNew) {
    KYX_ASSERT(static_cast<bool>(ACreateNew));
    T* item = ACreateNew();
    try {
      return Add(item);
    } catch (...) {
      if (IndexOf(item) < 0) delete item;
      throw;
    }
  }
  _tEnumerator GetEnumerator() const { return _tEnumerator(this); }
  int32_t CountFiltered(const std::function<bool(T*)>& AFilter, int32_t AIndexFrom) const {
    int32_t n = 0;
    for (int32_t i = AIndexFrom; i < Count(); ++i)
      if (AFilter(ItemTGet(i))) ++n;
    return n;
  }
  int32_t CountFilteredI(const std::function<bool(T*, int32_t)>& AFilter, int32_t AIndexFrom) const {
    int32_t n = 0;
    for (int32_t i = AIndexFrom; i < Count(); ++i)
      if (AFilter(ItemTGet(i), i)) ++n;
    return n;
  }
  std::vector<T*> Filter(const std::function<bool(T*)>& AAccept) const {
    KYX_ASSERT(static_cast<bool>(AAccept));
    std::vector<T*> result;
    for (int32_t i = 0; i < Count(); ++i)
      if (AAccept(ItemTGet(i))) result.push_back(ItemTGet(i));
    return result;
  }

  bool ItemClassAccept(TkyxSonyx_PersistentClass AItemClass) override {
    if (AItemClass == nullptr) return false;
    return TkyxSonyx_PersistentItems::ItemClassAccept(AItemClass) || AItemClass->InheritsFrom(T::StaticClass());
  }
  bool ItemNameGetCheck(TkyxSonyx_Persistent* AItem, std::string& AName) override {
    AName.clear();
    return ItemNameGetCheckT(static_cast<T*>(AItem), AName);
  }
  // A name for the copy of an item; false in the generic.
  virtual bool ItemNameGetCheckT(T*, std::string&) { return false; }
  void ItemClassDefaultFromRTTI() override {
    TkyxSonyx_PersistentItems::ItemClassDefaultFromRTTI();
    ItemClassDefaultSet(T::StaticClass());
    KYX_ASSERT(ItemClassDefault() != nullptr);
  }
  // Only between lists of the same item class.
  void ItemClassDefaultAssign(TkyxSonyx_PersistentClass AItemClass) override {
    KYX_ASSERT(AItemClass == ItemClassDefault());
  }
};

// --- Wrappers, views and counted list handles ------------------------------------------------

// A family object that stands for another notifying object T and frees
// itself when T is freed. Whoever holds a wrapper watches its release.
template <class T>
class TkyxSonyx_Persistent_WrapperT : public TkyxSonyx_Persistent {
public:
  // EkyxDestroyInProgress for a target being destroyed; the target must be
  // given (assertion).
  explicit TkyxSonyx_Persistent_WrapperT(T* ATarget) : FTarget(ATarget) {
    EkyxDestroyInProgress::CheckRaise(static_cast<const TObject*>(ATarget));
    KYX_ASSERT(ATarget != nullptr);
  }
  void AfterConstruction() override {
    TkyxSonyx_Persistent::AfterConstruction();
    FreeNotificationAddTo(FTarget, TNotifyEvent::Of(this, &TkyxSonyx_Persistent_WrapperT::TargetFreed));
    PropertyChangeNotificationAddTo(
        FTarget, TkyxPropertyChangeNotifyEvent::Of(this, &TkyxSonyx_Persistent_WrapperT::TargetChanged));
  }
  ~TkyxSonyx_Persistent_WrapperT() override {
    if (FTarget != nullptr) {
      PropertyChangeNotificationRemoveFrom(FTarget, this);
      FreeNotificationRemoveFrom(FTarget, this);
    }
  }
  T* Target() const { return FTarget; }
  // False from the moment the target starts being destroyed.
  bool IsTargetValid() const { return FTarget != nullptr && !EkyxDestroyInProgress::Check(FTarget); }
  // A new wrapper of class W for AItem.
  template <class W>
  static W* Wrap(T* AItem) {
    return Create<W>(AItem);
  }

protected:
  // The target announced a change; nothing in the generic.
  virtual void TargetPropertyChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                     const std::string& APropertyName) {}

private:
  void TargetChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName) {
    TargetPropertyChanged(ASender, AReceiver, AInitiator, APropertyName);
  }
  void TargetFreed(TObject* Sender) {
    if (Sender != FTarget) return;
    FTarget = nullptr;
    FreeOnNotify(Sender);
  }
  T* FTarget;
};

// A counted handle that owns a typed item list (or view) and frees it with
// its last reference.
template <class T>
class IkyxSonyx_PersistentItemsTRef : public virtual IInterface {
public:
  virtual int32_t CountGet() = 0;
  virtual TkyxSonyx_PersistentItemsT<T>* Items() = 0;
  virtual T* ItemGet(int32_t AIndex) = 0;
};

template <class T>
class TkyxSonyx_PersistentItemsTRef : public TInterfacedObject, public IkyxSonyx_PersistentItemsTRef<T> {
public:
  // AItems must be given (assertion); the handle forgets it when it is freed elsewhere.
  explicit TkyxSonyx_PersistentItemsTRef(TkyxSonyx_PersistentItemsT<T>* AItems) {
    KYX_ASSERT(AItems != nullptr);
    FFreeNotifications = new TkyxFreeNotifications(this);
    FItems = AItems;
    AItems->FreeNotifications()->Add(this, FFreeNotifications,
                                     TNotifyEvent::Of(this, &TkyxSonyx_PersistentItemsTRef::ItemsFreed));
  }
  ~TkyxSonyx_PersistentItemsTRef() override {
    delete FFreeNotifications;  // ends the registration on the list
    FFreeNotifications = nullptr;
    delete FItems;
  }
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }

  // The list; an assertion failure once it was freed elsewhere.
  TkyxSonyx_PersistentItemsT<T>* Items() override {
    KYX_ASSERT(FItems != nullptr);
    return FItems;
  }
  int32_t CountGet() override { return Items()->Count(); }
  T* ItemGet(int32_t AIndex) override { return Items()->ItemTGet(AIndex); }

private:
  void ItemsFreed(TObject* Sender) {
    if (Sender == FItems) FItems = nullptr;
  }
  TkyxSonyx_PersistentItemsT<T>* FItems = nullptr;
  TkyxFreeNotifications* FFreeNotifications = nullptr;
};

// A live view of an item list: one wrapper (class T, a wrapper of S) for
// every item of the viewed list that the filter accepts, in the list's
// order, following every change of the list, of its items and of the filter.
//
//   IRef<IkyxSonyx_PersistentItemsTRef<TInfo>> enabled =
//       TkyxSonyx_PersistentItemsViewT<TDevice, TInfo>::ViewRefCreate(devices, filter, {});
template <class S, class T>
class TkyxSonyx_PersistentItemsViewT : public TkyxSonyx_PersistentItemsT<T> {
  using Base = TkyxSonyx_PersistentItemsT<T>;

public:
  using _iFilter = typename TkyxFilter<S*>::_iAcceptFunc;
  using _tWrap = TMethod<T*(S*)>;
  using _tWrapException = TMethod<bool(const Exception& AException, S* ATarget)>;

  // AItems must be given and hold items of S (assertions).
  TkyxSonyx_PersistentItemsViewT(TkyxSonyx_PersistentItems* AItems, IRef<_iFilter> AFilter, _tWrap AWrap = {},
                                 _tWrapException AWrapException = {})
      : FFilter(std::move(AFilter)), FWrap(AWrap), FWrapException(AWrapException), FTargetItems(AItems) {
    KYX_ASSERT(AItems != nullptr);
    KYX_ASSERT(AItems->ItemClassDefault() != nullptr && AItems->ItemClassDefault()->InheritsFrom(S::StaticClass()));
  }
  void AfterConstruction() override {
    Base::AfterConstruction();
    if (FFilter) {
      if (auto* notifyable = dynamic_cast<IkyxNotifyable*>(FFilter.get())) {
        FFilterNotifications = notifyable;
        notifyable->FreeNotificationsGet()->Add(TNotifyEvent::Of(this, &TkyxSonyx_PersistentItemsViewT::FilterFreed));
        notifyable->ChangeNotificationsGet()->Add(
            TkyxPropertyChangeNotifyEvent::Of(this, &TkyxSonyx_PersistentItemsViewT::TargetItemsChanged));
      }
    }
    // A free list takes one entry per receiver, so when two links name the
    // same object only the first registration there is kept: each handler
    // therefore forgets every link that names the freed object.
    FreeNotificationAddTo(FTargetItems, TNotifyEvent::Of(this, &TkyxSonyx_PersistentItemsViewT::LinkedObjectFreed));
    FTargetItems->PropertyChangeNotificationAdd(
        TkyxPropertyChangeNotifyEvent::Of(this, &TkyxSonyx_PersistentItemsViewT::TargetItemsChanged));
    for (TObject* o : {FWrap.Data(), FWrapException.Data()})
      if (o != nullptr && PropertyChangeNotificationsOf(o, true) != nullptr)
        FreeNotificationAddTo(o, TNotifyEvent::Of(this, &TkyxSonyx_PersistentItemsViewT::LinkedObjectFreed));
    Refilter();
  }
  ~TkyxSonyx_PersistentItemsViewT() override {
    FilterRelease();
    if (FTargetItems != nullptr) {
      for (int32_t i = 0; i < FTargetItems->Count(); ++i)
        if (auto* item = dynamic_cast<TkyxPersistent*>(FTargetItems->ItemGet(i)))
          item->PropertyChangeNotificationRemove(this);
      FTargetItems->PropertyChangeNotificationRemove(this);
      FreeNotificationRemoveFrom(FTargetItems, this);
    }
    for (TObject* o : {FWrap.Data(), FWrapException.Data()})
      if (o != nullptr) FreeNotificationRemoveFrom(o, this);
  }

  // An owning handle on a new view; the view is freed when making the handle fails.
  static IRef<IkyxSonyx_PersistentItemsTRef<T>> ViewRefCreate(TkyxSonyx_PersistentItems* AItems,
                                                               IRef<_iFilter> AFilter, _tWrap AWrap,
                                                               _tWrapException AWrapException = {}) {
    KYX_ASSERT(AItems != nullptr && AItems->ItemClassDefault() != nullptr &&
               AItems->ItemClassDefault()->InheritsFrom(S::StaticClass()));
    auto* view = Create<TkyxSonyx_PersistentItemsViewT>(AItems, std::move(AFilter), AWrap, AWrapException);
    try {
      return IRef<IkyxSonyx_PersistentItemsTRef<T>>(new TkyxSonyx_PersistentItemsTRef<T>(view));
    } catch (...) {
      delete view;
      throw;
    }
  }

  // The wrapper of an item, or nothing.
  T* WrapperOf(S* AItem) const {
    for (int32_t i = 0; i < this->Count(); ++i)
      if (this->ItemTGet(i)->Target() == AItem) return this->ItemTGet(i);
    return nullptr;
  }

  void Refilter() {
    for (int32_t i = this->Count() - 1; i >= 0; --i) {
      T* wrapper = this->ItemTGet(i);
      if (!FFilter || !FFilter->Accept(wrapper->Target())) delete wrapper;  // leaves the view when freed
    }
    if (!FFilter || FTargetItems == nullptr) return;
    const int32_t count = FTargetItems->Count();
    for (int32_t j = 0; j < count && j < FTargetItems->Count(); ++j) {
      S* item = ItemOfTarget(j);
      item->PropertyChangeNotificationForce(
          TkyxPropertyChangeNotifyEvent::Of(this, &TkyxSonyx_PersistentItemsViewT::TargetItemsChanged));
      if (WrapperOf(item) == nullptr) TargetItemWrap(item);
    }
  }

private:
  S* ItemOfTarget(int32_t AIndex) const {
    auto* item = dynamic_cast<S*>(FTargetItems->ItemGet(AIndex));
    KYX_ASSERT(item != nullptr);
    return item;
  }

  void TargetItemWrap(S* AItem) {
    for (S* pending : FWrap_Pending)
      if (pending == AItem) return;  // a wrap of this item runs further up
    FWrap_Pending.push_back(AItem);
    struct TPendingDrop {
      std::vector<S*>& List;
      S* Item;
      ~TPendingDrop() {
        for (auto it = List.begin(); it != List.end(); ++it)
          if (*it == Item) {
            List.erase(it);
            break;
          }
      }
    } drop{FWrap_Pending, AItem};
    if (!FFilter || !FFilter->Accept(AItem)) return;
    int32_t position = 0;
    T* next = this->Count() > 0 ? this->ItemTGet(0) : nullptr;
    const int32_t count = FTargetItems->Count();
    for (int32_t j = 0; j < count; ++j) {
      S* item = ItemOfTarget(j);
      if (item == AItem) break;
      if (next != nullptr && item == next->Target()) {
        ++position;
        if (position == this->Count()) break;
        next = this->ItemTGet(position);
      }
    }
    T* wrapper = nullptr;
    if (FWrap) {
      try {
        wrapper = FWrap(AItem);
      } catch (const Exception& E) {
        if (FWrapException && FWrapException(E, AItem)) return;
        throw;
      }
    } else if constexpr (std::is_constructible_v<T, S*>) {
      wrapper = TkyxSonyx_Persistent_WrapperT<S>::template Wrap<T>(AItem);
    } else {
      // A wrapper that needs more than its item cannot be made without a maker.
      KYX_ASSERT(static_cast<bool>(FWrap));
    }
    const int32_t previous = this->ItemBeingAdded_Position();
    try {
      if (position < this->Count()) this->ItemBeingAdded_PositionSet(position);
      this->Add(wrapper);
    } catch (...) {
      this->ItemBeingAdded_PositionSet(previous);
      delete wrapper;
      throw;
    }
    this->ItemBeingAdded_PositionSet(previous);
  }

  void TargetItemsChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                          const std::string& APropertyName) {
    S* item = dynamic_cast<S*>(AInitiator);
    if (item == nullptr) item = dynamic_cast<S*>(ASender);
    if (item == nullptr) {
      if (AInitiator != nullptr && AInitiator == FTargetItems && APropertyName == "*")
        Refilter();
      else if (FFilterNotifications != nullptr &&
               FFilterNotifications->IsSourceOfNotification(AInitiator, {"*"}, APropertyName, false))
        Refilter();
      return;
    }
    const int32_t event = FTargetItems != nullptr
                              ? FTargetItems->PropertyChangeNameIndexOf(ASender, {"ItemAdded", "ItemExtracted"},
                                                                        APropertyName)
                              : -1;
    if (event == 0) {
      if (WrapperOf(item) != nullptr) return;
      item->PropertyChangeNotificationForce(
          TkyxPropertyChangeNotifyEvent::Of(this, &TkyxSonyx_PersistentItemsViewT::TargetItemsChanged));
      TargetItemWrap(item);
    } else if (event == 1) {
      delete WrapperOf(item);
      item->PropertyChangeNotificationRemove(this);
    } else if (T* wrapper = WrapperOf(item)) {
      if (FFilter && FFilter->Accept(item)) return;
      this->Extract(wrapper);
      delete wrapper;
    } else {
      TargetItemWrap(item);
    }
  }

  void FilterRelease() {
    if (FFilterNotifications == nullptr) return;
    if (TkyxFreeNotifications* frees = FFilterNotifications->FreeNotificationsGet()) frees->Delete(this, true);
    if (TkyxPropertyChangeNotifications* changes = FFilterNotifications->ChangeNotificationsGet())
      changes->Delete(this, true);
    FFilterNotifications = nullptr;
  }
  // The filter's object is gone: the view empties and stays empty. Its lists
  // go with it (the change list is dropped before its free list speaks), so
  // they are only forgotten here. The same object may also be the item maker,
  // the failure decision or the viewed list, whose registrations on its free
  // list were then refused as repeats: those links are dropped here too.
  void FilterFreed(TObject* Sender) {
    {
      IRef<_iFilter> keep = FFilter;
      FFilterNotifications = nullptr;
      FFilter.reset();
      Refilter();
    }
    LinkedObjectFreed(Sender);
  }
  // Forgets every link that names Sender. The viewed list going frees the
  // view, so that comes last.
  void LinkedObjectFreed(TObject* Sender) {
    if (Sender == FWrap.Data()) FWrap = _tWrap();
    if (Sender == FWrapException.Data()) FWrapException = _tWrapException();
    if (Sender != FTargetItems) return;
    FTargetItems = nullptr;
    this->FreeOnNotify(Sender);
  }

  IRef<_iFilter> FFilter;
  IkyxNotifyable* FFilterNotifications = nullptr;
  _tWrap FWrap;
  _tWrapException FWrapException;
  std::vector<S*> FWrap_Pending;
  TkyxSonyx_PersistentItems* FTargetItems;
};

// The module's registrations (classes by name, storage handlers); they may
// run again without harm.
void kyxSonyx_Persistent_Register();

}  // namespace kyx
