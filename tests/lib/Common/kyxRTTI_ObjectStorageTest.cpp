// The object storage engine: which properties the walk takes, the class
// handler registry's matching, and the engine's recovery rules on loading.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxRTTI_ObjectStorage.h"
#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "platform/rtl/Assert.h"

namespace kyx {
namespace storage_test {

// The smallest storable object, with one published integer. The other test objects hold it as an
// object property, and the handler tests derive from it.
class TLeaf : public TkyxPersistent {
  KYX_DECLARE_CLASS(TLeaf, TkyxPersistent)
public:
  int32_t Value() const { return FValue; }
  void ValueSet(int32_t A) { FValue = A; }

private:
  int32_t FValue = 0;
};

// Has one property for each decision the walk must take: writable, read-only, never stored,
// boolean, persistent object, a link that can form a cycle, and an object that isn't persistent.
class TStoreNode : public TkyxPersistent {
  KYX_DECLARE_CLASS(TStoreNode, TkyxPersistent)
public:
  int32_t Count() const { return FCount; }
  void CountSet(int32_t A) { FCount = A; }
  int32_t ReadOnly() const { return 11; }
  int32_t Hidden() const { return FHidden; }
  void HiddenSet(int32_t A) { FHidden = A; }
  bool Flag() const { return FFlag; }
  void FlagSet(bool A) { FFlag = A; }
  TLeaf* Leaf() const { return FLeaf; }
  TStoreNode* Next() const { return FNext; }
  void NextSet(TStoreNode* A) { FNext = A; }
  TObject* Plain() const { return FPlain; }

  // Borrowed pointers: the node frees none of them, so the test must keep the objects alive during
  // a walk. They may stay null, as they do in the loading test.
  TLeaf* FLeaf = nullptr;
  TStoreNode* FNext = nullptr;
  TObject* FPlain = nullptr;

private:
  int32_t FCount = 0;
  int32_t FHidden = 0;
  bool FFlag = false;
};

// Answers its stored functions as told and notes every question: objects of
// one class may answer differently, and each must be asked in every walk.
class TAsked : public TkyxPersistent {
  KYX_DECLARE_CLASS(TAsked, TkyxPersistent)
public:
  int32_t First() const { return FFirst; }
  void FirstSet(int32_t A) { FFirst = A; }
  int32_t Shown() const { return 4; }
  int32_t Plain() const { return FPlain; }
  void PlainSet(int32_t A) { FPlain = A; }
  TLeaf* Leaf() const { return FLeaf; }
  bool FirstIsStored() const { return Ask("First"); }
  bool ShownIsStored() const { return Ask("Shown"); }
  bool LeafIsStored() const { return Ask("Leaf"); }

  bool Stored = true;
  // Must be set before any walk, because Ask writes through it without a check. The list belongs
  // to the test.
  std::vector<std::string>* Asked = nullptr;
  TLeaf* FLeaf = nullptr;

private:
  // Notes the question before answering, so a property that is then left out still counts as
  // asked. It can be const because the list lies outside the object.
  bool Ask(const char* AName) const {
    Asked->push_back(AName);
    return Stored;
  }
  int32_t FFirst = 0;
  int32_t FPlain = 0;
};

// A derived leaf, to test handler matching by ancestry.
class TLeafChild : public TLeaf {
  KYX_DECLARE_CLASS(TLeafChild, TLeaf)
};
// Two steps below TLeaf, so that it can have two registered ancestors at different distances.
class TLeafGrandChild : public TLeafChild {
  KYX_DECLARE_CLASS(TLeafGrandChild, TLeafChild)
};

// A back end over a map "object.property" -> value; records the writes.
class TMapStorage : public TkyxRTTI_ObjectStorage {
  KYX_DECLARE_CLASS(TMapStorage, TkyxRTTI_ObjectStorage)
public:
  // Keys are the object name, a dot and the property name. A root object with an empty name
  // therefore has keys such as ".Count".
  std::map<std::string, Variant> Values;
  // Shared with the handlers below, which add their own marks here. The order of the entries shows
  // when each write or handler ran.
  std::vector<std::string> Written;
  bool OverflowOnSignedRead = false;

  Variant ReadValue(TObject*, const std::string& AObjectName, const std::string& APropName, const TTypeInfo* APTI,
                    bool AAcceptEmpty) override {
    const auto it = Values.find(AObjectName + "." + APropName);
    // The throw depends on the type asked for, not on the value, so a second read of the same
    // property under another type name gets through.
    if (OverflowOnSignedRead && APTI->Name == "Integer") throw EVariantOverflowError("Overflow");
    // A missing value comes back as an empty Variant only when the caller accepts that, otherwise
    // as 0.
    if (it == Values.end()) return AAcceptEmpty ? Variant() : Variant(int32_t(0));
    return it->second;
  }
  void WriteValue(TObject*, const std::string& AObjectName, const std::string& APropName, const TTypeInfo*,
                  const Variant& AValue) override {
    // VarToStr fixes the text the tests compare, for example "False" for a boolean.
    Written.push_back(AObjectName + "." + APropName + "=" + VarToStr(AValue));
  }
};
// Adds no behavior. Only its place below TMapStorage matters, for matching handlers by storage
// class.
class TMapStorageDerived : public TMapStorage {
  KYX_DECLARE_CLASS(TMapStorageDerived, TMapStorage)
};

// Leaves the mark "A:<object name>" in the storage, which shows that this handler was chosen. With
// a storage that is not a TMapStorage the cast gives null and nothing is noted.
class THandlerA : public TkyxRTTI_ObjectStorage_ClassHandler {
  KYX_DECLARE_CLASS(THandlerA, TkyxRTTI_ObjectStorage_ClassHandler)
public:
  void ObjectStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection, TObject*,
                   const std::string& AObjectName) override {
    if (auto* map = dynamic_cast<TMapStorage*>(AStorage)) map->Written.push_back("A:" + AObjectName);
  }
};
// Differs from THandlerA only in its mark, so the entries in Written tell which of the two ran.
class THandlerB : public THandlerA {
  KYX_DECLARE_CLASS(THandlerB, THandlerA)
public:
  void ObjectStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection, TObject*,
                   const std::string& AObjectName) override {
    if (auto* map = dynamic_cast<TMapStorage*>(AStorage)) map->Written.push_back("B:" + AObjectName);
  }
};
// Accepts an empty name list: no published property, but its ObjectStore runs.
class THandlerAcceptNone : public THandlerA {
  KYX_DECLARE_CLASS(THandlerAcceptNone, THandlerA)
public:
  TkyxRTTI_ObjectPropertiesAction ObjectPropertiesAction() override { return kyxopaAccept; }
};
// Fails inside the walk; its end must still run.
class THandlerFailing : public TkyxGraph_RTTI_ObjectStorage_PersistentClassHandler {
  KYX_DECLARE_CLASS(THandlerFailing, TkyxGraph_RTTI_ObjectStorage_PersistentClassHandler)
public:
  void ObjectStore(TkyxRTTI_ObjectStorage*, TkyxRTTI_ObjectStoreDirection, TObject*, const std::string&) override {
    throw Exception("handler failed");
  }
};

// Object classes used only for registrations in these tests.
class TRegA : public TkyxPersistent {
  // The registry is shared by all the tests and none of them removes an entry, so each
  // registration test needs object classes whose entries don't disturb the others.
  KYX_DECLARE_CLASS(TRegA, TkyxPersistent)
};
class TRegB : public TkyxPersistent {
  KYX_DECLARE_CLASS(TRegB, TkyxPersistent)
};
class TFailing : public TkyxPersistent {
  KYX_DECLARE_CLASS(TFailing, TkyxPersistent)
};

}  // namespace storage_test

using namespace storage_test;

KYX_IMPLEMENT_CLASS(TLeaf) { b.Prop("Value", &TLeaf::Value, &TLeaf::ValueSet); }
KYX_IMPLEMENT_CLASS(TAsked) {
  // A stored function is asked on the object being walked, so two objects of one class can differ.
  // Stored(false), as on Hidden below, is fixed for the whole class.
  b.Prop("First", &TAsked::First, &TAsked::FirstSet).Stored(&TAsked::FirstIsStored);
  b.Prop("Shown", &TAsked::Shown).Stored(&TAsked::ShownIsStored);
  b.Prop("Plain", &TAsked::Plain, &TAsked::PlainSet);
  // Has no setter, yet loading still reaches it: the walk fills the existing leaf in place instead
  // of assigning a new one.
  b.Prop("Leaf", &TAsked::Leaf).Stored(&TAsked::LeafIsStored);
}
KYX_IMPLEMENT_CLASS(TLeafChild) {}
KYX_IMPLEMENT_CLASS(TLeafGrandChild) {}
KYX_IMPLEMENT_CLASS(TStoreNode) {
  // The walk follows the order of these calls, and the expected lists in the tests depend on it.
  b.Prop("Count", &TStoreNode::Count, &TStoreNode::CountSet);
  b.Prop("ReadOnly", &TStoreNode::ReadOnly);
  b.Prop("Hidden", &TStoreNode::Hidden, &TStoreNode::HiddenSet).Stored(false);
  b.Prop("Flag", &TStoreNode::Flag, &TStoreNode::FlagSet);
  b.Prop("Leaf", &TStoreNode::Leaf);
  b.Prop("Next", &TStoreNode::Next, &TStoreNode::NextSet);
  b.Prop("Plain", &TStoreNode::Plain);
}
KYX_IMPLEMENT_CLASS(TMapStorage) {}
KYX_IMPLEMENT_CLASS(TMapStorageDerived) {}
KYX_IMPLEMENT_CLASS(THandlerA) {}
KYX_IMPLEMENT_CLASS(THandlerB) {}
KYX_IMPLEMENT_CLASS(THandlerAcceptNone) {}
KYX_IMPLEMENT_CLASS(THandlerFailing) {}
KYX_IMPLEMENT_CLASS(TRegA) {}
KYX_IMPLEMENT_CLASS(TRegB) {}
KYX_IMPLEMENT_CLASS(TFailing) {}

namespace {

template <class T>
std::unique_ptr<T> New() {
  return std::unique_ptr<T>(Create<T>());
}

TEST(ObjectStorageWalk, SavesStoredReadablePropertiesAndRecursesIntoPersistentObjects) {
  auto node = New<TStoreNode>();
  auto leaf = New<TLeaf>();
  TObject plain;
  node->FLeaf = leaf.get();
  node->FPlain = &plain;  // not persistent: skipped
  node->CountSet(3);
  leaf->ValueSet(8);
  auto storage = New<TMapStorage>();
  storage->ObjectStore(kyxosdSave, node.get(), "root", "");
  // Hidden is missing because it is never stored, and Next because it is null. The nested leaf
  // reaches WriteValue under its property name alone, so its entry is "Leaf.Value" and not
  // "root.Leaf.Value".
  EXPECT_EQ(storage->Written,
            (std::vector<std::string>{"root.Count=3", "root.ReadOnly=11", "root.Flag=False", "Leaf.Value=8"}));
  EXPECT_EQ(storage->ObjectStoreStackCount(), 0);
}

TEST(ObjectStorageWalk, LoadingSkipsReadOnlyAndUnstoredValuesAndFixesBooleansAndOverflow) {
  auto node = New<TStoreNode>();
  auto storage = New<TMapStorage>();
  // Flag is given as the integer 7 to check that a nonzero number loads as true. Hidden has a
  // value on offer, so its staying 0 proves that it was skipped.
  storage->Values = {{".Count", Variant(int32_t(5))}, {".Hidden", Variant(int32_t(9))}, {".Flag", Variant(int32_t(7))}};
  storage->ObjectStore(kyxosdLoad, node.get(), "", "");
  EXPECT_EQ(node->Count(), 5);
  EXPECT_EQ(node->Hidden(), 0);
  EXPECT_TRUE(node->Flag());

  // An integer that overflows the signed read comes back as unsigned; the
  // all-ones value loads as -1.
  storage->OverflowOnSignedRead = true;
  // 4294967295 is 2^32 - 1, with all 32 bits set; the same bits read as a signed integer are -1.
  storage->Values[".Count"] = Variant(uint32_t(4294967295u));
  storage->ObjectStore(kyxosdLoad, node.get(), "", "");
  EXPECT_EQ(node->Count(), -1);
}

TEST(ObjectStorageWalk, EveryObjectIsAskedWhetherItStoresAndEachStorageKeepsItsRules) {
  // Objects of one class answering in turn, through the engine's walk (the
  // stored flag counts for every property), the plain-text one (loading
  // looks at it for object properties only) and the defaults one: a walk
  // must not take one object's answer, or one storage's rules, for another.
  struct TCase {
    const char* Storage;  // "map", "text" or "defaults"
    TkyxRTTI_ObjectStoreDirection Direction;
    bool Stored;
    std::vector<std::string> Seen;  // written, or the values after loading
  };
  // The object starts with 1, 2 and 3, and the map and text sources offer 10, 20 and 30, so each
  // number tells whether it was kept or loaded. Unstored, the map load keeps First=1, while the
  // text load takes First=10 and keeps only the leaf's 3. The defaults storage has no source and
  // resets to 0 whatever it doesn't skip.
  const TCase cases[] = {
      {"map", kyxosdSave, true, {"r.First=1", "r.Shown=4", "r.Plain=2", "Leaf.Value=3"}},
      {"map", kyxosdSave, false, {"r.Plain=2"}},
      {"map", kyxosdSave, true, {"r.First=1", "r.Shown=4", "r.Plain=2", "Leaf.Value=3"}},
      {"map", kyxosdLoad, false, {"First=1", "Plain=20", "Leaf=3"}},
      {"map", kyxosdLoad, true, {"First=10", "Plain=20", "Leaf=30"}},
      {"text", kyxosdLoad, false, {"First=10", "Plain=20", "Leaf=3"}},
      {"text", kyxosdLoad, true, {"First=10", "Plain=20", "Leaf=30"}},
      {"text", kyxosdSave, false, {"r.Plain=2"}},
      {"text", kyxosdSave, true, {"r.First=1", "r.Leaf.Value=3", "r.Plain=2", "r.Shown=4"}},
      {"defaults", kyxosdLoad, false, {"First=1", "Plain=0", "Leaf=3"}},
      {"defaults", kyxosdLoad, true, {"First=0", "Plain=0", "Leaf=0"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Storage) + (c.Direction == kyxosdLoad ? " load " : " save ") +
                 (c.Stored ? "stored" : "not stored"));
    std::vector<std::string> asked;
    auto object = New<TAsked>();
    auto leaf = New<TLeaf>();
    object->FLeaf = leaf.get();
    object->Asked = &asked;
    object->Stored = c.Stored;
    object->FirstSet(1);
    object->PlainSet(2);
    leaf->ValueSet(3);
    std::vector<std::string> seen;
    if (std::string(c.Storage) == "map") {
      auto storage = New<TMapStorage>();
      storage->Values = {{"r.First", Variant(int32_t(10))}, {"r.Plain", Variant(int32_t(20))},
                         {"Leaf.Value", Variant(int32_t(30))}};
      storage->ObjectStore(c.Direction, object.get(), "r", "");
      seen = storage->Written;
    } else if (std::string(c.Storage) == "text") {
      // Declared before the storage that works on it, so it is destroyed after it.
      TPlainText text;
      text.Lines()->SetText("r.First=10\r\nr.Plain=20\r\nr.Leaf.Value=30\r\n");
      // A save starts from no lines, so what is read back below comes from the walk alone.
      if (c.Direction == kyxosdSave) text.Lines()->Clear();
      std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
      storage->ObjectStore(c.Direction, object.get(), "r", "");
      if (c.Direction == kyxosdSave) {
        // Must run before the lines are read. They are expected in alphabetical order, with Leaf
        // before Plain and Shown, unlike the order of the walk.
        text.FormatAdjust();
        for (int32_t i = 0; i < text.Lines()->Count(); ++i) seen.push_back(text.Lines()->Strings(i));
      }
    } else {
      auto storage = New<TkyxRTTI_ObjectStorage_Defaults>();
      storage->ObjectStore(c.Direction, object.get(), "", "");
    }
    // After a load the result is in the objects, so this replaces the list of writes collected
    // above.
    if (c.Direction == kyxosdLoad)
      seen = {"First=" + std::to_string(object->First()), "Plain=" + std::to_string(object->Plain()),
              "Leaf=" + std::to_string(leaf->Value())};
    EXPECT_EQ(seen, c.Seen);
    // Each stored function is asked exactly once per walk, even where the answer isn't used, as
    // for First in a text load. Plain has no stored function and so never appears.
    EXPECT_EQ(asked, (std::vector<std::string>{"First", "Shown", "Leaf"}));
  }
}

TEST(ObjectStorageWalk, CyclesAndBadDepthsAreConsistencyFailuresAndTheStackUnwinds) {
  auto node = New<TStoreNode>();
  // The node is its own Next, so a walk without a cycle check would never end.
  node->NextSet(node.get());
  auto storage = New<TMapStorage>();
  EXPECT_THROW(storage->ObjectStore(kyxosdSave, node.get(), "", ""), EAssertionFailed);
  // The failure came from inside a nested level, so every level must have been taken off the stack
  // while the exception passed through.
  EXPECT_EQ(storage->ObjectStoreStackCount(), 0);
  EXPECT_THROW(storage->ObjectStore(kyxosdSave, nullptr, "", ""), EAssertionFailed);
  // The stack is empty here, so even depth 0 has no object.
  EXPECT_THROW(storage->ObjectFromStoreStackLookup(0), EAssertionFailed);
}

TEST(ObjectStorageHandlers, RegistrationOrderAndStorageClassDecideDuplicates) {
  auto* registry = TkyxRTTI_ObjectStorage_ClassHandlers::Instance();
  // Base first, then derived storage: the second is a duplicate.
  registry->ClassRegister(TMapStorage::StaticClass(), TRegA::StaticClass(), THandlerA::StaticClass());
  try {
    // An entry for TMapStorage also covers the storages derived from it, which is why this
    // narrower one is refused.
    registry->ClassRegister(TMapStorageDerived::StaticClass(), TRegA::StaticClass(), THandlerB::StaticClass());
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Handler class for class \"TRegA\" already registered");
  }
  // Derived storage first, then base: both stay, each storage gets its own.
  const int32_t before = registry->Count();
  // In this order both are accepted: an entry for the derived storage doesn't cover its base, so
  // the second one is no duplicate.
  registry->ClassRegister(TMapStorageDerived::StaticClass(), TRegB::StaticClass(), THandlerB::StaticClass());
  registry->ClassRegister(TMapStorage::StaticClass(), TRegB::StaticClass(), THandlerA::StaticClass());
  EXPECT_EQ(registry->Count(), before + 2);

  auto object = New<TRegB>();
  auto derived = New<TMapStorageDerived>();
  derived->ObjectStore(kyxosdSave, object.get(), "x", "");
  auto base = New<TMapStorage>();
  base->ObjectStore(kyxosdSave, object.get(), "x", "");
  EXPECT_EQ(derived->Written, std::vector<std::string>{"B:x"});
  EXPECT_EQ(base->Written, std::vector<std::string>{"A:x"});
  EXPECT_TRUE(registry->IsClassRegistered(TMapStorage::StaticClass(), TRegB::StaticClass()));
  // This form wants the exact pair. TRegA is registered for TMapStorage only, so asking for the
  // derived storage gives false although its handler would be inherited.
  EXPECT_FALSE(registry->IsClassRegistered(TMapStorageDerived::StaticClass(), TRegA::StaticClass()));
}

TEST(ObjectStorageHandlers, TheNearestRegisteredAncestorWins) {
  auto* registry = TkyxRTTI_ObjectStorage_ClassHandlers::Instance();
  // The entry stays in the shared registry, and from then on a TLeaf saved through a TMapStorage
  // also leaves an "A:" mark. Tests that expect only "Leaf.Value=..." therefore belong above this
  // one.
  registry->ClassRegister(TMapStorage::StaticClass(), TLeaf::StaticClass(), THandlerA::StaticClass());
  int32_t index;
  bool inherits;
  // Looked up before a nearer ancestor registers: the later answer must
  // come from the new registration, not from what the first lookup found.
  ASSERT_TRUE(registry->IsClassRegistered(TMapStorage::StaticClass(), TLeafGrandChild::StaticClass(), index, inherits));
  EXPECT_EQ(registry->HandlerInfoGet(index)->HandlerClass(), THandlerA::StaticClass());
  EXPECT_FALSE(registry->IsClassRegistered(TMapStorage::StaticClass(), TLeafChild::StaticClass()));
  registry->ClassRegister(TMapStorage::StaticClass(), TLeafChild::StaticClass(), THandlerAcceptNone::StaticClass());
  EXPECT_TRUE(registry->IsClassRegistered(TMapStorage::StaticClass(), TLeafChild::StaticClass()));
  ASSERT_TRUE(registry->IsClassRegistered(TMapStorage::StaticClass(), TLeafGrandChild::StaticClass(), index, inherits));
  EXPECT_TRUE(inherits);
  EXPECT_EQ(registry->HandlerInfoGet(index)->HandlerClass(), THandlerAcceptNone::StaticClass());
  ASSERT_TRUE(registry->IsClassRegistered(TMapStorage::StaticClass(), TLeaf::StaticClass(), index, inherits));
  EXPECT_FALSE(inherits);
  // An entry for TMapStorage doesn't serve its base class, so nothing is found and the index is
  // set to -1.
  EXPECT_FALSE(registry->IsClassRegistered(TkyxRTTI_ObjectStorage::StaticClass(), TLeaf::StaticClass(), index, inherits));
  EXPECT_EQ(index, -1);

  // Accept with no names: no published property, but the handler runs.
  auto child = New<TLeafGrandChild>();
  // Value is set so that a published property slipping past the empty name list would show up as
  // "c.Value=4". The mark is "A:c" because THandlerAcceptNone inherits its ObjectStore from
  // THandlerA.
  child->ValueSet(4);
  auto storage = New<TMapStorage>();
  storage->ObjectStore(kyxosdSave, child.get(), "c", "");
  EXPECT_EQ(storage->Written, std::vector<std::string>{"A:c"});
}

TEST(ObjectStorageHandlers, PersistentHandlerSwitchesStatesAndEndsAlsoOnFailure) {
  auto* registry = TkyxRTTI_ObjectStorage_ClassHandlers::Instance();
  // Registered without naming a storage class, and the walk of a TMapStorage still finds it.
  registry->ClassRegister(TFailing::StaticClass(), THandlerFailing::StaticClass());
  auto object = New<TFailing>();
  auto storage = New<TMapStorage>();
  EXPECT_THROW(storage->ObjectStore(kyxosdLoad, object.get(), "", ""), Exception);
  // The state must read ready even though the handler threw, so the step that ends the load has to
  // run on the exception path too.
  EXPECT_EQ(object->State(), kyxposReady);
  EXPECT_EQ(storage->ObjectStoreStackCount(), 0);
}

TEST(ObjectStorageHandlers, ItemClassNamesMapBothWays) {
  struct Case {
    const char* Name;
    TkyxRTTI_ObjectStoreDirection Direction;
    const char* Expected;
  };
  // Saving swaps the prefix for "qz-" with or without its underscore, so two class names share one
  // stored name. Loading turns "qz-Device" back into the form without the underscore when no class
  // with it is registered. A name without the prefix, or a bare "qz-" with nothing after it, is
  // returned as it is.
  const Case cases[] = {
      {"TkyxSonyx_Device", kyxosdSave, "qz-Device"},
      {"TkyxSonyxDevice", kyxosdSave, "qz-Device"},
      {"TOther", kyxosdSave, "TOther"},
      {"qz-Device", kyxosdLoad, "TkyxSonyxDevice"},  // no class "TkyxSonyx_Device" registered
      {"qz-", kyxosdLoad, "qz-"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TkyxRTTI_ObjectStorage_ClassHandler::ItemClassNameMapDefault(c.Name, c.Direction, "TkyxSonyx_", "qz-"),
              c.Expected)
        << c.Name;
}

}  // namespace
}  // namespace kyx
