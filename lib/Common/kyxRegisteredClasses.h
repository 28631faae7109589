#pragma once
// A process-wide registry of classes by kind: named tables ("collections")
// mapping kind names (letter case ignored) to a class and an optional object
// owned by the registration. Modules register the classes a user or a stored
// file may choose by name, and look them up by kind or the kind by class.
//
//   TkyxRegisteredClassesCollection::Instance()->ClassRegister(
//       "Graph Data Layers", "Line", TLineLayer::StaticClass(), nullptr);
//   TClass c = TkyxRegisteredClassesCollection::Instance()->Force("Graph Data Layers")->ClassGet("line");

#include <cstdint>
#include <memory>
#include <string>

#include "platform/rtl/Object.h"

namespace kyx {

class TStringList;

class TkyxRegisteredClassItem : public TObject {
  KYX_DECLARE_CLASS(TkyxRegisteredClassItem, TObject)
public:
  // Takes AItem (may be null).
  TkyxRegisteredClassItem(TObject* AItem, TClass ARegisteredClass);
  ~TkyxRegisteredClassItem() override;
  TObject* Item() const { return FItem; }
  TClass RegisteredClass() const { return FRegisteredClass; }

private:
  TObject* FItem = nullptr;
  TClass FRegisteredClass = nullptr;
};

// One table, sorted by kind name.
class TkyxRegisteredClasses : public TObject {
  KYX_DECLARE_CLASS(TkyxRegisteredClasses, TObject)
public:
  TkyxRegisteredClasses();
  ~TkyxRegisteredClasses() override;

  // Exception "Class for kind \"%s\" already registered" (AItem then stays
  // the caller's); otherwise takes AItem, freeing it if adding fails.
  void ClassRegister(const std::string& AKindName, TClass AClass, TObject* AItem);
  virtual TClass RegisteredClassGet(int32_t AIndex) const;
  // Exception "Class for kind \"%s\" is not registered".
  virtual TClass ClassGet(const std::string& AKindName) const;
  bool IsClassRegistered(const std::string& AKindName) const;
  // AClass must be given (assertion).
  bool IsClassRegistered(TClass AClass) const;
  // By exact class, the first in kind-name order; Exception
  // "Class \"%s\" is not found" when there is none.
  TObject* ByClassGet(TClass AClass) const;
  std::string KindByClassGet(TClass AClass) const;
  TObject* ItemGet(int32_t AIndex) const;
  std::string KindGet(int32_t AIndex) const;
  int32_t Count() const;

private:
  int32_t IndexByClass(TClass AClass) const;
  std::unique_ptr<TStringList> FRegisteredClasses;
};

// The registry of tables by collection name (letter case ignored).
class TkyxRegisteredClassesCollection : public TObject {
  KYX_DECLARE_CLASS(TkyxRegisteredClassesCollection, TObject)
public:
  TkyxRegisteredClassesCollection();
  ~TkyxRegisteredClassesCollection() override;
  static TkyxRegisteredClassesCollection* Instance();

  TkyxRegisteredClasses* Force(const std::string& AName);
  // nullptr when there is no table of that name.
  TkyxRegisteredClasses* ItemGet(const std::string& AName) const;
  void ClassRegister(const std::string& ACollectionName, const std::string& AKindName, TClass AClass,
                     TObject* AItem);

private:
  TStringList* Items() const;
  mutable std::unique_ptr<TStringList> FItems;
};

// The module's finalisation, run by the unit controller (module
// "kyxRegisteredClasses"): frees the registry with every table and item object.
void kyxRegisteredClasses_Finalize();

}  // namespace kyx
