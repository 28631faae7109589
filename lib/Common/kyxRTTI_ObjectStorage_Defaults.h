#pragma once
// Settings objects: the base class of every persisted settings object
// (TkyxRTTI_Object_Default), its change subscriptions by property name, the
// list of settings objects held inside settings
// (TkyxRTTI_PersistentObjectList), the storages that give defaults, copy one
// settings tree into another and make a tree announce itself, and the helper
// through which a frame subscribes to the settings it shows
// (TChangeNotifyHelper).
//
// A settings object holds its defaults from the moment it is constructed:
// ordinal properties take the default declared with the published property,
// everything else what DefaultsDefine records with DefaultSet, and 0, the
// empty string or nothing where no default is given.
//
//   class TLevel : public TkyxRTTI_Object_Default {
//     KYX_DECLARE_CLASS(TLevel, TkyxRTTI_Object_Default)
//   public:
//     using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;
//     double Value() const { return FValue; }
//     void ValueSet(double AValue) { PropertyUpdate("Value", FValue, AValue); }
//   protected:
//     void DefaultsDefine() override { DefaultSet("Value", 1.5); }
//   private:
//     double FValue = 0;
//   };
//   // KYX_IMPLEMENT_CLASS(TLevel) { b.Prop("Value", &TLevel::Value, &TLevel::ValueSet); }
//
//   TLevel* level = Create<TLevel>(nullptr);           // Value() == 1.5
//   level->ChangeNotificationsGet()->Add({"Value"}, TNotifyEvent::Of(view, &TView::LevelChanged));
//   level->ValueSet(2);                                 // view->LevelChanged(level)
//
//   TLevel* copy = Create<TLevel>(nullptr);
//   copy->Assign(level);          // copies, then copy announces "*"
//
// Handlers are called with the initiator of the change as sender (a relayed
// change of a sub-object names the sub-object). Everything here belongs to
// the user-interface thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxNotifyableObjects_Blocks.h"
#include "lib/Common/kyxNotifyableObjects_Lists.h"
#include "lib/Common/kyxRTTI_ObjectStorage.h"
#include "lib/Common/kyxTypes.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/TypInfo.h"
#include "platform/rtl/Variant.h"

namespace kyx {

class TkyxRTTI_Object_Default;

// One subscription of a settings object's change list.
class TkyxRTTI_Object_ChangeNotification : public TObject {
  KYX_DECLARE_CLASS(TkyxRTTI_Object_ChangeNotification, TObject)
  // Kept in the notification blocks.
  KYX_NOTIFICATION_BLOCKS_DECLARE(TkyxRTTI_Object_ChangeNotification)
public:
  // Only changes whose initiator is of this class (or a subclass) are passed on.
  TClass InitiatorClass = nullptr;
  // Empty: every property.
  std::vector<std::string> PropertyNames;
  TkyxMethodPtr::_tProc OnChangedBefore;
  TNotifyEvent OnChanged;
  TkyxMethodPtr::_tProc OnChangedAfter;
  // The object OnChanged belongs to; the subscription goes when it is freed.
  TObject* Reciever = nullptr;
  // The change-notify helper that made this subscription, or nullptr: lets
  // the helper take back subscriptions whose handler belongs to its frame.
  TObject* Subscriber = nullptr;

  // True for "" and "*", for a subscription without names, and for a name
  // equal (with case) to one of PropertyNames.
  bool Match(const std::string& APropertyName) const;
  // OnChangedBefore, OnChanged(ASender), and OnChangedAfter even when
  // OnChanged raised. The handlers may free this subscription meanwhile.
  void NotifyChanged(TObject* ASender);
};

// The owned subscription list of one settings object.
class TkyxRTTI_Object_ChangeNotifications : public TObject {
  KYX_DECLARE_CLASS(TkyxRTTI_Object_ChangeNotifications, TObject)
  // Kept in the notification blocks.
  KYX_NOTIFICATION_BLOCKS_DECLARE(TkyxRTTI_Object_ChangeNotifications)
public:
  // AOwner must be given (assertion).
  explicit TkyxRTTI_Object_ChangeNotifications(TkyxRTTI_Object_Default* AOwner);
  // Removes the subscriptions receiver by receiver, so that every free
  // notification registered on a receiver is taken back.
  ~TkyxRTTI_Object_ChangeNotifications() override;

  // The handler must be assigned and the class given (assertions). Unless
  // AAcceptNonPublished, every name must be a list item event ("ItemAdded",
  // "ItemExtracted", "ItemMoved", "ItemRemoved") or a published property of
  // AInitiatorClass, else Exception "Property \"%s\" is not published in
  // class %s" and nothing is added. The list watches the receiver's release.
  TkyxRTTI_Object_ChangeNotification* Add(TClass AInitiatorClass, const std::vector<std::string>& APropertyNames,
                                          TNotifyEvent AOnChanged, TkyxMethodPtr::_tProc AOnChangedBefore,
                                          TkyxMethodPtr::_tProc AOnChangedAfter, bool AAcceptNonPublished = false);
  // The owner's class as initiator class.
  TkyxRTTI_Object_ChangeNotification* Add(const std::vector<std::string>& APropertyNames, TNotifyEvent AOnChanged,
                                          TkyxMethodPtr::_tProc AOnChangedBefore,
                                          TkyxMethodPtr::_tProc AOnChangedAfter, bool AAcceptNonPublished = false);
  // No before- or after-handler.
  TkyxRTTI_Object_ChangeNotification* Add(TClass AInitiatorClass, const std::vector<std::string>& APropertyNames,
                                          TNotifyEvent AOnChanged, bool AAcceptNonPublished = false);
  TkyxRTTI_Object_ChangeNotification* Add(const std::vector<std::string>& APropertyNames, TNotifyEvent AOnChanged,
                                          bool AAcceptNonPublished = false);

  // Takes back the free notification on AReciever and deletes its
  // subscriptions, the last first.
  void Remove(TObject* AReciever);
  // Deletes the subscriptions made by ASubscriber, the last first, and takes
  // back the free notification of every receiver left without subscription.
  void RemoveBySubscriber(TObject* ASubscriber);
  // Runs AReciever's subscriptions in list order with the owner as sender.
  void NotifyChanged(TObject* AReciever);

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TkyxRTTI_Object_ChangeNotification* Item(int32_t AIndex) const { return FItems[static_cast<size_t>(AIndex)]; }
  int32_t IndexOf(const TkyxRTTI_Object_ChangeNotification* AItem) const;
  TkyxRTTI_Object_Default* Owner() const { return FOwner; }

private:
  void RecieverFreed(TObject* Sender);

  TkyxRTTI_Object_Default* FOwner;
  std::vector<TkyxRTTI_Object_ChangeNotification*> FItems;
};

// The base of every persisted settings object. Create with Create<T>(owner):
// AfterConstruction applies the defaults.
class TkyxRTTI_Object_Default : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxRTTI_Object_Default, TkyxPersistent)
public:
  // EkyxDestroyInProgress when AOwner is being destroyed. An owner receives
  // every change of this object as its own (PropertyChangeNotify).
  explicit TkyxRTTI_Object_Default(TkyxPersistent* AOwner = nullptr);
  ~TkyxRTTI_Object_Default() override;
  // The inherited one, DefaultsDefine, then the defaults are loaded with
  // the change notifications locked: construction announces nothing.
  void AfterConstruction() override;
  // Drops the owner's subscription, locks the notifications and frees the
  // subscription list before the inherited one.
  void BeforeDestruction() override;
  // Copies every stored published property into ADest (ObjectAssignByStorage),
  // then ADest's tree announces "*" (ObjectChangesBroadcast), unless ADest is
  // a settings object whose owner is locked: the owner is in a bulk update
  // and announces the result itself.
  void AssignTo(TPersistent* ADest) override;

  TkyxPersistent* Owner() const { return FOwner; }

  // Records AValue as the default of the published property APropName
  // (names compared with case; a second call replaces the value). Exception
  // "Property \"%s\" is not published" for an unknown property.
  void DefaultSet(std::string APropName, Variant AValue);
  // For owners giving a sub-object another default; AObject must be given (assertion).
  static void DefaultSet(TkyxRTTI_Object_Default* AObject, const std::string& APropName, const Variant& AValue);
  // Exception "Property %s is not published" for an unknown property.
  Variant DefaultGet(const std::string& APropName) const;
  // The recorded default, else by kind: the declared default (0 without one)
  // for ordinals and 64-bit integers as a 32-bit integer, 0 for floats, ""
  // for strings, Null for anything else.
  Variant DefaultGet(const std::string& APropName, TTypeKind ATypeKind) const;
  // Recorded by DefaultSet or declared with the property.
  bool HasDefault(const std::string& APropName) const;
  // The value DefaultSet recorded for APropName (names compared with case),
  // nullptr when none was recorded. Valid until the next DefaultSet.
  const Variant* DefaultRecordedFind(const std::string& APropName) const;
  // The same for the name of AProp, a published property of this object's
  // class; a walk over the properties asks this for every one of them.
  const Variant* DefaultRecordedFind(const TPropInfo* AProp) const;

  // Created on first call; EkyxDestroyInProgress while being destroyed.
  TkyxRTTI_Object_ChangeNotifications* ChangeNotificationsGet();
  TkyxRTTI_Object_ChangeNotifications* ChangeNotifications() { return ChangeNotificationsGet(); }
  TkyxRTTI_Object_ChangeNotifications* ChangeNotificationsExisting() const { return FChangeNotifications; }
  // Removes AReciever's subscriptions, unless this object is being destroyed.
  void ChangeNotificationsRemove(TObject* AReciever);

  // The names DefaultSet recorded, in the order they were first recorded.
  std::vector<std::string> DefaultPropNames() const;

  // Run by the storages when a load of this object ends, right after its
  // change notifications unlock: by the plain-text and the XML storage for
  // every settings object of the loaded tree that was read (children before
  // parents, as the loads nest; not when the load fails, but the load that
  // puts the old state back runs it), and by the assign storage for the
  // destination of a copy (Assign), whose values also pass the setters
  // while the notifications are locked (also when the copy fails; an error
  // of the hook then gives way to the copy's). Setters skip their limits while
  // notifications are locked, so a file can carry any value; an override
  // applies the limits of its clamping setters to the loaded values without
  // announcing them. The base does nothing.
  virtual void LoadLimitsApply();

protected:
  // Runs the matching subscriptions (sender: the initiator) under the
  // re-entry guard unless the notifications are locked, then the inherited
  // one. Nothing at all while being destroyed.
  void DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) override;
  // Called once, right after construction, before the defaults are loaded:
  // call DefaultSet for every property whose default is not the declared one.
  virtual void DefaultsDefine();

private:
  struct TDefaultsTable;

  // The table of AClass on this thread.
  static TDefaultsTable& DefaultsTableOf(TClass AClass);
  // Makes the record this object's own (FDefaultPropNames, FDefaultValues).
  void DefaultsOwn();

  // While FDefaultsTable is set, what DefaultSet recorded here is exactly the
  // first FDefaultsTableCount entries of the class's table (names in the same
  // order, values of the same type and content): most objects of a class
  // record the same defaults, and then need no copy of their own. Otherwise
  // the record is held in the two vectors.
  const TDefaultsTable* FDefaultsTable = nullptr;
  size_t FDefaultsTableCount = 0;
  std::vector<std::string> FDefaultPropNames;
  std::vector<Variant> FDefaultValues;
  TkyxRTTI_Object_ChangeNotifications* FChangeNotifications = nullptr;
  TkyxPersistent* FOwner;
};

// Makes the item at AItemIndex of a settings list; AOwner is the list's owner.
using TkyxRTTI_PersistentObjectList_NewItemCreate =
    TMethod<TkyxRTTI_Object_Default*(TkyxPersistent* AOwner, int32_t AItemIndex)>;

// The owning list of settings objects used for collections inside settings.
// Its owner hears every change of the list as its own; items whose Owner is
// neither the list nor the list's owner have their changes relayed by the
// list. Storages create items through the creation method, so a list that
// is loaded or assigned needs one.
//
//   FProfiles = Create<TkyxRTTI_PersistentObjectList>(this,
//       TkyxRTTI_PersistentObjectList_NewItemCreate::Of(this, &TSettings::ProfileCreate));
//   // TkyxRTTI_Object_Default* TSettings::ProfileCreate(TkyxPersistent* AOwner, int32_t)
//   //   { return Create<TProfile>(AOwner); }
//
// In a settings file the items of a list held in property L are stored under
// "L.0.", "L.1.", ... and their number as "L.Count" (a property named
// "Items" stores them under the path of the object holding it).
class TkyxRTTI_PersistentObjectList : public TkyxPersistentObjectListT<TkyxRTTI_Object_Default> {
  KYX_DECLARE_CLASS(TkyxRTTI_PersistentObjectList, TkyxPersistentObjectListT<TkyxRTTI_Object_Default>)
public:
  explicit TkyxRTTI_PersistentObjectList(TkyxPersistent* AOwner = nullptr,
                                         TkyxRTTI_PersistentObjectList_NewItemCreate AOnNewItemCreate = {});
  ~TkyxRTTI_PersistentObjectList() override;
  // Locks the change notifications first: freeing the items announces nothing.
  void BeforeDestruction() override;

  TkyxPersistent* Owner() const { return FOwner; }
  const TkyxRTTI_PersistentObjectList_NewItemCreate& OnNewItemCreate() const { return FOnNewItemCreate; }

  // nullptr without a creation method.
  TkyxRTTI_Object_Default* NewItemCreate(int32_t AItemIndex);
  // A new item for the next position, appended and returned; nullptr (and
  // nothing appended) when no item could be made.
  TkyxRTTI_Object_Default* AddNew();
  // AItem goes to position AIndex (appended when AIndex is outside the items).
  void Insert(int32_t AIndex, TkyxRTTI_Object_Default* AItem);
  // Announces "ItemMoved" with the moved item as initiator.
  void Move(int32_t AFrom, int32_t ATo);
  // Announces "ItemRemoved" with AItem as initiator, then removes (and frees) it.
  int32_t Remove(TkyxRTTI_Object_Default* AItem);
  void Sort(const std::function<int(TkyxRTTI_Object_Default*, TkyxRTTI_Object_Default*)>& ACompare);
  // ADest must be a TkyxRTTI_PersistentObjectList (EInvalidCast otherwise):
  // emptied, then given a new item (its AddNew) for every item of this list,
  // each assigned from its counterpart; ADest announces nothing meanwhile.
  void AssignTo(TPersistent* ADest) override;
  // Saves or loads the items through AStorage, as every storage format
  // stores a list: the number of items as "Count" of ACountPath (written only
  // for a non-empty list; read, and checked against the stored-count limit,
  // before the list is emptied), item i under AItemName(i) with the element
  // tag ATag. A creation method that gives nothing leaves that item out.
  void ItemsStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection,
                  const std::string& ACountPath, const std::function<std::string(int32_t)>& AItemName,
                  const std::string& ATag);

protected:
  // After the inherited relay: an item entering gets its changes relayed
  // through this list, one leaving loses that relay.
  void ItemChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                   const std::string& APropertyName) override;

private:
  bool ItemRelayed(TObject* AItem) const;

  TkyxRTTI_PersistentObjectList_NewItemCreate FOnNewItemCreate;
  TkyxPersistent* FOwner;
};

// Guards the dispatch of change notifications against handlers that keep
// changing what they observe: one nested re-entry of the same handler for
// the same initiator and property is tolerated, a second one is an
// assertion failure "Check correctness of change notification events
// assignment!".
struct TkyxNotificationExecution {
  struct _tContext {
    TObject* Initiator = nullptr;
    std::string PropertyName;
    TNotifyEvent Event;
    bool operator==(const _tContext& AOther) const {
      return Initiator == AOther.Initiator && Event == AOther.Event && PropertyName == AOther.PropertyName;
    }
  };
  struct _tEntry {
    _tContext Context;
    int32_t Calls = 0;
    int32_t CallsNested = 0;
    bool InitiatorDestroyed = false;
  };
  struct _tExecution {
    _tEntry* pEntry = nullptr;
    _tEntry OwnEntry;
    _tExecution* Parent = nullptr;
    // Runs AProc (which calls the handler of AContext) under the guard.
    static void Process(const _tContext& AContext, const TkyxMethodPtr::_tProc& AProc);
  };
  // The innermost running execution, nullptr when no dispatch runs.
  static _tExecution* Top();
};

// A storage that is only loaded from: every value it yields is the
// property's default. The root and every sub-object that is not a settings
// object are loaded with their change notifications locked; a settings
// sub-object keeps its values (it loaded its own defaults, possibly set by
// its owner, when it was constructed).
class TkyxRTTI_ObjectStorage_Defaults : public TkyxRTTI_ObjectStorage {
  KYX_DECLARE_CLASS(TkyxRTTI_ObjectStorage_Defaults, TkyxRTTI_ObjectStorage)
public:
  void ObjectStoreInternal(TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject, const std::string& AObjectName,
                           const std::string& AClassNameAlias) override;
  using TkyxRTTI_ObjectStorage::ReadValue;
  using TkyxRTTI_ObjectStorage::WriteValue;
  Variant ReadValue(TObject* AObject, const std::string& AObjectName, const std::string& APropName,
                    const TTypeInfo* APTI, bool AAcceptEmpty) override;
  // Exception "TkyxRTTI_ObjectStorage_Defaults.WriteValue is not supported".
  void WriteValue(TObject* AObject, const std::string& AObjectName, const std::string& APropName,
                  const TTypeInfo* APTI, const Variant& AValue) override;
};

// A storage that is only stored into: copies every stored published property
// of the walked source tree into the destination tree, by property name.
// Object properties with a setter are copied as references (both objects
// then refer to the same object); read-only object properties are copied
// value by value into the destination's own sub-object (skipped when the
// destination holds none); settings lists are assigned item by item. The
// destination announces nothing while it is copied into.
class TkyxRTTI_ObjectStorage_Assign : public TkyxRTTI_ObjectStorage {
  KYX_DECLARE_CLASS(TkyxRTTI_ObjectStorage_Assign, TkyxRTTI_ObjectStorage)
public:
  TkyxRTTI_ObjectStorage_Assign(TObject* ASource = nullptr, TObject* ADestination = nullptr);

  // The object being walked and the one receiving its values; both follow
  // the walk into sub-objects and list items.
  TObject* Source() const { return FSource; }
  TObject* Destination() const { return FDestination; }
  void SourceSet(TObject* AValue) { FSource = AValue; }
  void DestinationSet(TObject* AValue) { FDestination = AValue; }

  void PropertiesProcess(TkyxRTTI_ObjectStoreDirection ADirection, TObject* AInstance,
                         const std::string& AObjectName, TPropertyProc APropertyProc,
                         TkyxRTTI_ObjectPropertiesAction AAction,
                         const std::vector<std::string>& APropertyNames) override;
  void ObjectStoreInternal(TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject, const std::string& AObjectName,
                           const std::string& AClassNameAlias) override;
  // Exception "TkyxRTTI_ObjectStorage_Assign.ReadValue is not supported".
  Variant ReadValue(TObject* AObject, const std::string& AObjectName, const std::string& APropName) override;
  Variant ReadValue(TObject* AObject, const std::string& AObjectName, const std::string& APropName,
                    const TTypeInfo* APTI, bool AAcceptEmpty) override;
  // Copies the source's property APropName (enumerations and sets by name)
  // into the destination's property of that name; AValue is not used. A
  // missing or incompatible destination property raises the property error.
  void WriteValue(TObject* AObject, const std::string& AObjectName, const std::string& APropName,
                  const Variant& AValue) override;
  void WriteValue(TObject* AObject, const std::string& AObjectName, const std::string& APropName,
                  const TTypeInfo* APTI, const Variant& AValue) override;

private:
  TObject* FDestination = nullptr;
  TObject* FSource = nullptr;
};

// A storage that is only stored into and keeps nothing: every notifying
// persistent object of the stored tree announces "*", children before parents.
class TkyxRTTI_ObjectStorage_ChangesBroadcast : public TkyxRTTI_ObjectStorage {
  KYX_DECLARE_CLASS(TkyxRTTI_ObjectStorage_ChangesBroadcast, TkyxRTTI_ObjectStorage)
public:
  void ObjectStoreInternal(TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject, const std::string& AObjectName,
                           const std::string& AClassNameAlias) override;
  using TkyxRTTI_ObjectStorage::ReadValue;
  using TkyxRTTI_ObjectStorage::WriteValue;
  // Exception "TkyxRTTI_ObjectStorage_ChangesBroadcast.ReadValue is not supported".
  Variant ReadValue(TObject* AObject, const std::string& AObjectName, const std::string& APropName,
                    const TTypeInfo* APTI, bool AAcceptEmpty) override;
  void WriteValue(TObject* AObject, const std::string& AObjectName, const std::string& APropName,
                  const TTypeInfo* APTI, const Variant& AValue) override;
};

// The handlers that walk the items of settings lists (which publish no
// property for them) in the defaults, assign and change-broadcast storages.
class TkyxRTTI_PersistenObjectList_Defaults_ClassHandler : public TkyxRTTI_ObjectStorage_ClassHandler {
  KYX_DECLARE_CLASS(TkyxRTTI_PersistenObjectList_Defaults_ClassHandler, TkyxRTTI_ObjectStorage_ClassHandler)
public:
  void ObjectStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                   const std::string& AObjectName) override;
};

// The destination list gets a new item (its AddNew) for every source item.
class TkyxRTTI_PersistenObjectList_Assign_ClassHandler : public TkyxRTTI_ObjectStorage_ClassHandler {
  KYX_DECLARE_CLASS(TkyxRTTI_PersistenObjectList_Assign_ClassHandler, TkyxRTTI_ObjectStorage_ClassHandler)
public:
  void ObjectStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                   const std::string& AObjectName) override;
};

class TkyxRTTI_PersistenObjectList_ChangesBroadcast_ClassHandler : public TkyxRTTI_ObjectStorage_ClassHandler {
  KYX_DECLARE_CLASS(TkyxRTTI_PersistenObjectList_ChangesBroadcast_ClassHandler, TkyxRTTI_ObjectStorage_ClassHandler)
public:
  void ObjectStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                   const std::string& AObjectName) override;
};

// Copies ASource's stored tree into ADestination through an assign storage
// (no announcement; AssignTo broadcasts afterwards).
void ObjectAssignByStorage(TkyxRTTI_Object_Default* ASource, TPersistent* ADestination);
// Loads AObject from a defaults storage: every stored published property
// holds its default afterwards, and nothing has been announced.
void ObjectDefaultsLoad(TkyxRTTI_Object_Default* AObject);
// AObject and every notifying persistent object of its stored tree announce
// a change of "*", the innermost first.
void ObjectChangesBroadcast(TObject* AObject);
// The default declared with AObject's published property APropName; 0 when
// there is no such property or it was declared without one.
int32_t PropertyDeclaredDefaultGet(const TObject* AObject, const std::string& APropName);

// Lets a frame subscribe its handlers to the settings objects it shows and
// take them back together. The first subscription of a handler to a source
// runs it once at once (the frame shows current values); every call of a
// subscribed handler is bracketed by the lock and unlock callbacks.
//
//   helper->Add(settings, "Value", TNotifyEvent::Of(frame, &TFrame::ValueShow));
//   ...
//   helper->RemoveBulk({});      // before showing other settings
//   helper->CallsClear(nullptr);
class TChangeNotifyHelper : public TkyxPersistent {
  KYX_DECLARE_CLASS(TChangeNotifyHelper, TkyxPersistent)
public:
  struct _tAddCall {
    TObject* Source = nullptr;
    TNotifyEvent Event;
    bool operator==(const _tAddCall& AOther) const { return Source == AOther.Source && Event == AOther.Event; }
  };

  TChangeNotifyHelper(TkyxMethodPtr::_tProc AOnLock = {}, TkyxMethodPtr::_tProc AOnUnlock = {},
                      TNotifyEvent AOnSourceDestroy = {});
  // Takes back the free notifications on the sources that are still listed;
  // the subscriptions of the helper's own handlers go with them.
  ~TChangeNotifyHelper() override;

  // The core form; source, class and handler must be given (assertions).
  // The subscription's name checks raise before anything is recorded.
  void Add(TkyxRTTI_Object_Default* ASource, TClass AInitiatorClass, const std::vector<std::string>& APropertyNames,
           TNotifyEvent AOnChanged, bool AAcceptNonPublished);
  // The source's class; an empty name means every property.
  void Add(TkyxRTTI_Object_Default* ASource, const std::string& APropertyName, TNotifyEvent AOnChanged);
  void Add(TkyxRTTI_Object_Default* ASource, const std::vector<std::string>& APropertyNames, TNotifyEvent AOnChanged);
  // Exactly this one name, even when it is empty.
  void Add(TkyxRTTI_Object_Default* ASource, TClass AInitiatorClass, const std::string& APropertyName,
           TNotifyEvent AOnChanged);
  void Add(TkyxRTTI_Object_Default* ASource, const std::string& APropertyName,
           const std::vector<TNotifyEvent>& AOnChangedEvents);
  // Every name (outer loop) with every handler (inner loop).
  void Add(TkyxRTTI_Object_Default* ASource, const std::vector<std::string>& APropertyNames,
           const std::vector<TNotifyEvent>& AOnChangedEvents);
  void Add(TkyxRTTI_Object_Default* ASource, TClass AInitiatorClass, const std::string& APropertyName,
           const std::vector<TNotifyEvent>& AOnChangedEvents);

  // Forgets the pairs already run for ASource (all pairs for nullptr).
  void CallsClear(TObject* ASource);
  // Takes back every subscription this helper made on ASource, whichever
  // object its handler belongs to, and the helper's bookkeeping of ASource.
  void Remove(TkyxRTTI_Object_Default* ASource);
  // Remove for every source not in AExceptSources, the last first.
  void RemoveBulk(const std::vector<TkyxRTTI_Object_Default*>& AExceptSources);
  // Runs the helper's subscriptions on every source with that source as sender.
  void DoAll(TObject* ASender);

  const std::vector<TkyxRTTI_Object_Default*>& Sources() const { return FSources; }
  const std::vector<_tAddCall>& AddCalls() const { return FAddCalls; }

private:
  void SourceFreed(TObject* Sender);

  std::vector<_tAddCall> FAddCalls;
  std::vector<TkyxRTTI_Object_Default*> FSources;
  TkyxMethodPtr::_tProc FOnLock;
  TNotifyEvent FOnSourceDestroy;
  TkyxMethodPtr::_tProc FOnUnlock;
};

}  // namespace kyx
