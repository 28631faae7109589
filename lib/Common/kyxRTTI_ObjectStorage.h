#pragma once
// The object storage engine: loads and stores trees of objects through their
// published properties. It knows nothing of files: a back end (plain text,
// XML, defaults/assign) derives from TkyxRTTI_ObjectStorage and implements the
// value operations; the engine walks the object, recurses into object-typed
// properties and hands each single value to those operations. Classes that
// their published properties cannot describe (lists, items whose class is
// known only at load time) get a class handler, registered per pair
// (storage class, object class); the closest object class wins, ties by
// registration order.
//
//   TkyxRTTI_ObjectStorage_ClassHandlers::Instance()->ClassRegister(
//       TMyList::StaticClass(), TMyListHandler::StaticClass());
//   storage->ObjectStore(kyxosdSave, root, "", "");

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Object.h"
#include "platform/rtl/TypInfo.h"
#include "platform/rtl/Variant.h"

namespace kyx {

// The most items one stored count may ask for: every count read from a
// file (item lists, and whatever later code stores as a count) is refused
// above it before anything is made for it. The same figure bounds the value
// lists (CValueListParseMaxCount).
inline constexpr int32_t CkyxRTTI_StoredCountMax = 1000000;
// The largest settings or XML file that is read at all, far above any real
// one; a larger file is refused before it is parsed.
inline constexpr int64_t CkyxRTTI_StoredFileSizeMax = int64_t(64) * 1024 * 1024;

// A file (or text) that cannot be loaded as it stands. The message names the
// file, the position where it is known and the cause:
//   Cannot load "/home/u/settings.txt", line 12: "L.Count": the count 2000000000 is above the limit of 1000000
KYX_EXCEPTION_CLASS(EkyxRTTI_ObjectStorageError, Exception);

class TStringList;
class TkyxRTTI_ObjectStorage;

enum TkyxRTTI_ObjectStoreDirection : uint8_t { kyxosdLoad = 0, kyxosdSave = 1 };
KYX_DECLARE_ENUM_TYPEINFO(TkyxRTTI_ObjectStoreDirection)
enum TkyxRTTI_ObjectPropertiesAction : uint8_t { kyxopaIgnore = 0, kyxopaAccept = 1 };
KYX_DECLARE_ENUM_TYPEINFO(TkyxRTTI_ObjectPropertiesAction)
enum TkyxRTTI_ObjectPropertiesEnumPriority : uint8_t { kyxopepPublished = 0, kyxopepClassHandler = 1 };
KYX_DECLARE_ENUM_TYPEINFO(TkyxRTTI_ObjectPropertiesEnumPriority)

using TkyxRTTI_ObjectStorageClass = TClass;
using TkyxRTTI_ObjectStorage_ClassHandlerClass = TClass;

// The abstract storage. One instance serves one root ObjectStore call.
class TkyxRTTI_ObjectStorage : public TObject {
  KYX_DECLARE_CLASS(TkyxRTTI_ObjectStorage, TObject)
public:
  // The per-property routine handed to PropertiesProcess: (object, its name,
  // property name, property type).
  using TPropertyProc = void (TkyxRTTI_ObjectStorage::*)(TObject* AObject, const std::string& AObjectName,
                                                          const std::string& APropName, const TTypeInfo* APTI);

  TkyxRTTI_ObjectStorage();
  ~TkyxRTTI_ObjectStorage() override;
  void AfterConstruction() override;

  // Entry point of every load and store, also for every sub-object of the
  // walk. AObject must not be null nor already in the walk (assertions: a
  // cycle). The walk stack is unwound also on failure.
  void ObjectStore(TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject, const std::string& AObjectName,
                   const std::string& AClassNameAlias);
  // 0: the object being loaded or stored; 1: its parent in the walk; ...
  TObject* ObjectFromStoreStackLookup(int32_t ADepth) const;
  int32_t ObjectStoreStackCount() const;
  // PropertiesProcess with PropertyLoad or PropertyStore by direction.
  void ObjectPropertiesStore(TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                             const std::string& AObjectName, const std::vector<std::string>& APropertyNames,
                             TkyxRTTI_ObjectPropertiesAction AAction);
  // Modal Abort/Ignore box "AMessage:\n<E's message>"; true when Abort.
  bool IsErrorSevereCheck(const std::string& AMessage, const Exception& E);
  // Created on first use; free for back ends and handlers.
  TStringList* Parameters();

  // The file being loaded or stored, for the messages of load errors; empty
  // when the storage works on a text or a document in memory.
  const std::string& FileName() const { return FFileName; }
  void FileNameSet(const std::string& AValue) { FFileName = AValue; }
  // Raises EkyxRTTI_ObjectStorageError: the file, APosition ("line 3",
  // "line 3, column 7"; may be empty) and the cause.
  [[noreturn]] void LoadErrorRaise(const std::string& APosition, const std::string& ACause) const;
  // LoadErrorRaise at the position of the stored value, the cause prefixed
  // with the value's key.
  [[noreturn]] void ValueErrorRaise(const std::string& AObjectName, const std::string& APropName,
                                    const std::string& ACause);
  // ACount when it lies within CkyxRTTI_StoredCountMax; else ValueErrorRaise.
  int32_t StoredCountCheck(const std::string& AObjectName, const std::string& APropName, int32_t ACount);

  // --- Virtual operations
  virtual void PropertiesProcess(TkyxRTTI_ObjectStoreDirection ADirection, TObject* AInstance,
                                 const std::string& AObjectName, TPropertyProc APropertyProc,
                                 TkyxRTTI_ObjectPropertiesAction AAction,
                                 const std::vector<std::string>& APropertyNames);
  virtual void ObjectStoreInternal(TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                                   const std::string& AObjectName, const std::string& AClassNameAlias);
  virtual void PropertyLoad(TObject* AObject, const std::string& AObjectName, const std::string& APropName,
                            const TTypeInfo* APTI);
  virtual void PropertyStore(TObject* AObject, const std::string& AObjectName, const std::string& APropName,
                             const TTypeInfo* APTI);
  // Where the stored value of the property is ("line 12"); "" when unknown,
  // as in the base.
  virtual std::string ValuePositionGet(const std::string& AObjectName, const std::string& APropName);
  // The value operations of a back end; the base raises EAbstractError.
  virtual Variant ReadValue(TObject* AObject, const std::string& AObjectName, const std::string& APropName);
  virtual Variant ReadValue(TObject* AObject, const std::string& AObjectName, const std::string& APropName,
                            const TTypeInfo* APTI, bool AAcceptEmpty);
  virtual void WriteValue(TObject* AObject, const std::string& AObjectName, const std::string& APropName,
                          const Variant& AValue);
  virtual void WriteValue(TObject* AObject, const std::string& AObjectName, const std::string& APropName,
                          const TTypeInfo* APTI, const Variant& AValue);

protected:
  // How a back end's walk differs from the engine's (the plain-text rules).
  struct TWalkRules {
    // Loading: the stored flag is looked at for object properties only.
    bool LoadIgnoresStoredForValues = false;
    // Only method-typed properties are skipped by kind.
    bool OnlyMethodsSkipped = false;
    // The name under which a sub-object is passed on (bare property name when unset).
    std::function<std::string(const std::string& AObjectName, const std::string& APropName)> SubObjectName;
  };
  void PropertiesWalk(TkyxRTTI_ObjectStoreDirection ADirection, TObject* AInstance, const std::string& AObjectName,
                      TPropertyProc APropertyProc, TkyxRTTI_ObjectPropertiesAction AAction,
                      const std::vector<std::string>& APropertyNames, const TWalkRules& ARules);

private:
  std::unique_ptr<TStringList> FParameters;
  std::unique_ptr<std::vector<TObject*>> FObjectStoreStack;
  std::string FFileName;
};

// A handler that takes over or complements the walk for one object class.
// One instance is shared by every object of its registration.
class TkyxRTTI_ObjectStorage_ClassHandler : public TObject {
  KYX_DECLARE_CLASS(TkyxRTTI_ObjectStorage_ClassHandler, TObject)
public:
  // The base raises EAbstractError.
  virtual void ObjectStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection,
                           TObject* AObject, const std::string& AObjectName);
  virtual void ObjectStoreBegin(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection,
                                TObject* AObject);
  // Runs also when the load or store failed.
  virtual void ObjectStoreEnd(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection,
                              TObject* AObject);
  virtual std::vector<std::string> ObjectProperties();
  virtual TkyxRTTI_ObjectPropertiesAction ObjectPropertiesAction();
  virtual TkyxRTTI_ObjectPropertiesEnumPriority ObjectPropertiesEnumPriority();

  // The name of the object for which the handler was consulted last.
  const std::string& ObjectName() const { return FObjectName; }
  void ObjectNameSet(const std::string& AValue) { FObjectName = AValue; }

  // The 32-bit integer "Count" of the object through the storage; a count
  // above CkyxRTTI_StoredCountMax raises EkyxRTTI_ObjectStorageError.
  static int32_t CountRead(TkyxRTTI_ObjectStorage* AStorage, TObject* AObject, const std::string& AObjectName);
  static void CountWrite(TkyxRTTI_ObjectStorage* AStorage, TObject* AObject, const std::string& AObjectName,
                         int32_t ACount);
  // Maps a class name with prefix APrefixClass to a stored name with prefix
  // APrefixStorage when saving, and back when loading.
  static std::string ItemClassNameMapDefault(const std::string& AClassName, TkyxRTTI_ObjectStoreDirection ADirection,
                                             const std::string& APrefixClass, const std::string& APrefixStorage);

private:
  std::string FObjectName;
};

class TkyxRTTI_ObjectStorage_ClassHandlerInfo : public TObject {
  KYX_DECLARE_CLASS(TkyxRTTI_ObjectStorage_ClassHandlerInfo, TObject)
public:
  TkyxRTTI_ObjectStorage_ClassHandlerInfo(TClass AStorageClass, TClass AObjectClass, TClass AHandlerClass);
  ~TkyxRTTI_ObjectStorage_ClassHandlerInfo() override;
  // Created from HandlerClass on first request and kept.
  TkyxRTTI_ObjectStorage_ClassHandler* Handler();
  TClass HandlerClass() const { return FHandlerClass; }
  TClass ObjectClass() const { return FObjectClass; }
  TClass StorageClass() const { return FStorageClass; }

private:
  std::unique_ptr<TkyxRTTI_ObjectStorage_ClassHandler> FHandler;
  TClass FHandlerClass = nullptr;
  TClass FObjectClass = nullptr;
  TClass FStorageClass = nullptr;
};

// The process-wide registry of class handlers.
class TkyxRTTI_ObjectStorage_ClassHandlers : public TObject {
  KYX_DECLARE_CLASS(TkyxRTTI_ObjectStorage_ClassHandlers, TObject)
public:
  TkyxRTTI_ObjectStorage_ClassHandlers();
  ~TkyxRTTI_ObjectStorage_ClassHandlers() override;
  static TkyxRTTI_ObjectStorage_ClassHandlers* Instance();

  // Exception "Handler class for class \"%s\" already registered" when a
  // registration matches (AStorageClass, AObjectClass) exactly by object class.
  void ClassRegister(TClass AStorageClass, TClass AObjectClass, TClass AHandlerClass);
  void ClassRegister(TClass AObjectClass, TClass AHandlerClass);
  // Best match: an exact object class first, else the nearest ancestor, the
  // earliest registration on ties. AIndex -1 when nothing matches.
  bool IsClassRegistered(TClass AStorageClass, TClass AObjectClass, int32_t& AIndex, bool& AIsInheritsFrom) const;
  bool IsClassRegistered(TClass AObjectClass, int32_t& AIndex, bool& AIsInheritsFrom) const;
  bool IsClassRegistered(TClass AStorageClass, TClass AObjectClass) const;
  bool IsClassRegistered(TClass AObjectClass) const;
  TkyxRTTI_ObjectStorage_ClassHandlerInfo* HandlerInfoGet(int32_t AIndex) const;
  TkyxRTTI_ObjectStorage_ClassHandler* HandlerGet(int32_t AIndex) const;
  int32_t Count() const;

private:
  void IsClassRegisteredSearch(TClass AStorageClass, TClass AObjectClass, int32_t& AIndex,
                               bool& AIsInheritsFrom) const;
  // Answers of the best-match search above, by (storage class, object class).
  // Every store of every object asks it, and the search walks all
  // registrations and each object class's ancestry; classes never change
  // their ancestry, so an answer stays true until the next registration,
  // which empties the cache. The mutex keeps the const lookup safe across
  // threads.
  struct _tLookupKey {
    TClass StorageClass;
    TClass ObjectClass;
    bool operator==(const _tLookupKey&) const = default;
  };
  struct _tLookupKeyHash {
    size_t operator()(const _tLookupKey& AKey) const noexcept {
      const size_t a = std::hash<TClass>()(AKey.StorageClass);
      return a ^ (std::hash<TClass>()(AKey.ObjectClass) + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
    }
  };
  struct _tLookupAnswer {
    int32_t Index;
    bool IsInheritsFrom;
  };
  mutable std::mutex FLookupLock;
  mutable std::unordered_map<_tLookupKey, _tLookupAnswer, _tLookupKeyHash> FLookups;
  std::vector<std::unique_ptr<TkyxRTTI_ObjectStorage_ClassHandlerInfo>> FHandlerInfos;
};

// Base of the handlers of notifying persistent objects: switches the object
// to Loading/Saving for the walk and back to Ready.
class TkyxGraph_RTTI_ObjectStorage_PersistentClassHandler : public TkyxRTTI_ObjectStorage_ClassHandler {
  KYX_DECLARE_CLASS(TkyxGraph_RTTI_ObjectStorage_PersistentClassHandler, TkyxRTTI_ObjectStorage_ClassHandler)
public:
  void ObjectStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                   const std::string& AObjectName) override;
  void ObjectStoreBegin(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection,
                        TObject* AObject) override;
  void ObjectStoreEnd(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection,
                      TObject* AObject) override;
};

// Keeps the "Name" of owned object properties out of every storage.
class TkyxGraph_RTTI_ObjectStorage_PersistentObjectPropertyClassHandler : public TkyxRTTI_ObjectStorage_ClassHandler {
  KYX_DECLARE_CLASS(TkyxGraph_RTTI_ObjectStorage_PersistentObjectPropertyClassHandler,
                    TkyxRTTI_ObjectStorage_ClassHandler)
public:
  void ObjectStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                   const std::string& AObjectName) override;
  std::vector<std::string> ObjectProperties() override;
  TkyxRTTI_ObjectPropertiesAction ObjectPropertiesAction() override;
};

// The module's initialisation and finalisation, run by the unit controller
// (module "kyxRTTI_ObjectStorage"). Initialize creates the registry, which
// makes the registrations of this module and of every procedure handed to
// kyxRTTI_ObjectStorage_RegistrationAdd; Finalize frees it with every
// registration and handler. A registry used before or after that is created
// on first use with the same registrations.
void kyxRTTI_ObjectStorage_Initialize();
void kyxRTTI_ObjectStorage_Finalize();
// For the storage modules of this library, from a namespace-scope
// initialiser: AProc (which must tolerate running again on a registry that
// holds its registrations already) runs whenever a registry is created, so
// storages find their handlers also in programs that run no unit
// initialisation. Procedures run in the order they were handed over.
void kyxRTTI_ObjectStorage_RegistrationAdd(void (*AProc)());

}  // namespace kyx
