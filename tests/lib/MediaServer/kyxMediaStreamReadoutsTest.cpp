// Readout definitions: own definitions of items whose task sits on a form,
// their names, templates and the fallback when a template goes, copying,
// the relay of changes and the consistency checks.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/MediaServer/kyxMediaStreamReadouts.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {
namespace {

// A measurement task as far as readout definitions go: it owns a list
// under the published property ReadoutsDefs.
class TReadoutsTask : public TComponent {
  KYX_DECLARE_CLASS(TReadoutsTask, TComponent)
public:
  // The list gets the task as its owner. That link lets an item find the component that will own
  // its definition.
  explicit TReadoutsTask(TComponent* AOwner) : TComponent(AOwner), FDefs(new TkyxMediaStreamReadoutsDefs(this)) {}
  // Runs before the TComponent base destructor, so the list and its items go while the task is
  // still a whole component.
  ~TReadoutsTask() override { delete FDefs; }
  TkyxMediaStreamReadoutsDefs* ReadoutsDefsGet() const { return FDefs; }
  // Copies the content and never takes over the pointer: the task keeps its own list and the
  // caller keeps AValue.
  void ReadoutsDefsSet(TkyxMediaStreamReadoutsDefs* AValue) { FDefs->Assign(AValue); }

private:
  TkyxMediaStreamReadoutsDefs* FDefs;
};
KYX_IMPLEMENT_CLASS(TReadoutsTask) {
  // The published name matters beyond property access, as it becomes the middle part of the names
  // of own definitions, such as msrd_ReadoutsDefs_0.
  b.Prop("ReadoutsDefs", &TReadoutsTask::ReadoutsDefsGet, &TReadoutsTask::ReadoutsDefsSet);
}

// Records the changes a readouts definition announces.
class TReadoutsRecorder : public TkyxPersistent {
  KYX_DECLARE_CLASS(TReadoutsRecorder, TkyxPersistent)
public:
  struct TEvent {
    TObject* Sender;
    TObject* Initiator;
    std::string Name;
  };
  std::vector<TEvent> Events;
  // The unnamed second object is not recorded. The recorded pointers are plain ones, good for
  // comparing only while the objects live.
  void Changed(TObject* ASender, TObject*, TObject* AInitiator, const std::string& AName) {
    Events.push_back({ASender, AInitiator, AName});
  }
};
KYX_IMPLEMENT_CLASS(TReadoutsRecorder) {}

using TReadoutsItem = TkyxMediaStreamReadoutsDefsItem;

class kyxMediaStreamReadouts : public testing::Test {
protected:
  void SetUp() override {
    FForm = new TComponent(nullptr);
    FForm->SetName("Form1");
    FTask = Create<TReadoutsTask>(FForm);
    FTask->SetName("Task1");
  }
  // The form owns the task and the shared definitions, so deleting it frees them all. A test that
  // deletes one of them earlier relies on the form forgetting it.
  void TearDown() override { delete FForm; }
  TkyxMediaStreamReadoutsDefs* Defs() const { return FTask->ReadoutsDefsGet(); }
  TkyxMediaStreamReadoutsDef* Shared(const std::string& AName) {
    auto* def = Create<TkyxMediaStreamReadoutsDef>(FForm);
    def->SetName(AName);
    return def;
  }

  TComponent* FForm = nullptr;
  TReadoutsTask* FTask = nullptr;
};

TEST_F(kyxMediaStreamReadouts, ItemOfATaskOnAFormGetsAnOwnDefinitionStoredWithTheTask) {
  // Taken first because the test is about the difference: each item adds one component to the
  // task.
  const int32_t before = FTask->ComponentCount();
  TReadoutsItem* first = Defs()->Add();
  TReadoutsItem* second = Defs()->Add();
  EXPECT_EQ(FTask->ComponentCount(), before + 2);
  for (TReadoutsItem* item : {first, second}) {
    TkyxMediaStreamReadoutsDef* custom = item->CustomGet();
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(custom->Owner(), FTask);
    EXPECT_EQ(custom->GetParentComponent(), FTask);
    EXPECT_TRUE(custom->HasParent());
    EXPECT_TRUE(custom->IsSubComponent());
    // With no shared template set, the template reads as the item's own definition.
    EXPECT_EQ(item->TemplateGet(), custom);
    EXPECT_EQ(GetObjectProp(item, "Template"), custom);
    // An own definition is not stored as a template reference; the property counts as stored only
    // when a shared definition has been set.
    EXPECT_FALSE(item->TemplateStoredGet());
    EXPECT_FALSE(IsStoredProp(item, GetPropInfo(item->ClassType(), "Template")));
    EXPECT_EQ(item->DisplayName(), custom->Name());
  }
  // The name is built from msrd, the path of the list below the owner and the item's index.
  EXPECT_EQ(first->CustomGet()->Name(), "msrd_ReadoutsDefs_0");
  EXPECT_EQ(second->CustomGet()->Name(), "msrd_ReadoutsDefs_1");
  EXPECT_NE(first->CustomGet(), second->CustomGet());
}

// The list's property name gets into the definition's name only if the task has a name and
// publishes the list. In the other two cases only the prefix and the index remain, which must
// still be a valid identifier.
TEST_F(kyxMediaStreamReadouts, OwnDefinitionNamesComeFromThePathBelowTheOwner) {
  struct TCase {
    const char* Name;
    const char* TaskName;
    bool Published;
    const char* Expected;
  };
  const TCase cases[] = {
      {"named task", "Meter", true, "msrd_ReadoutsDefs_0"},
      {"unnamed task", "", true, "msrd_0"},
      {"collection that is no property", "Meter", false, "msrd_0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto* task = Create<TReadoutsTask>(FForm);
    task->SetName(c.TaskName);
    // Owned by the task but not reachable through its published property, which is the third case.
    TkyxMediaStreamReadoutsDefs loose(task);
    TkyxMediaStreamReadoutsDefs* defs = c.Published ? task->ReadoutsDefsGet() : &loose;
    TReadoutsItem* item = defs->Add();
    ASSERT_NE(item->CustomGet(), nullptr);
    EXPECT_EQ(item->CustomGet()->Name(), c.Expected);
    EXPECT_TRUE(TComponent::IsValidIdent(item->CustomGet()->Name()));
    // The loose list lives until the end of the loop body, after the task is deleted. Clearing it
    // here lets its items release their definitions while the owner still exists.
    defs->Clear();
    // Frees the name as well, since the third case puts a task called Meter on the same form
    // again.
    delete task;
  }
}

TEST_F(kyxMediaStreamReadouts, NamesStayUniqueWhenItemsAreRemovedOrMoved) {
  for (int i = 0; i < 3; ++i) Defs()->Add();
  // The items named with 1 and 2 move to indices 0 and 1, so the next item is added at index 2,
  // whose plain name is taken. Building the name from the index alone would give a duplicate.
  Defs()->Delete(0);
  // The new item's index repeats the name of the last one.
  ASSERT_NO_THROW(Defs()->Add());
  ASSERT_NO_THROW(Defs()->Insert(0));
  std::set<std::string> names;
  for (TReadoutsItem* item : *Defs()) {
    ASSERT_NE(item->CustomGet(), nullptr);
    names.insert(item->CustomGet()->Name());
  }
  // A set drops duplicates, so four entries for four items mean that all names differ.
  EXPECT_EQ(names.size(), 4u);
  EXPECT_EQ(names.count("msrd_ReadoutsDefs_3"), 1u);
}

TEST_F(kyxMediaStreamReadouts, TemplateReadsTheSharedDefinitionUntilItIsDestroyed) {
  TReadoutsItem* item = Defs()->Add();
  TkyxMediaStreamReadoutsDef* custom = item->CustomGet();
  TkyxMediaStreamReadoutsDef* shared = Shared("Shared");
  item->TemplateSet(shared);
  EXPECT_EQ(item->TemplateGet(), shared);
  // Setting a shared template does not replace the own definition. It stays behind the template as
  // the fallback used below.
  EXPECT_EQ(item->CustomGet(), custom);
  EXPECT_TRUE(item->TemplateStoredGet());
  EXPECT_TRUE(IsStoredProp(item, GetPropInfo(item->ClassType(), "Template")));
  EXPECT_EQ(item->DisplayName(), "Shared");

  delete shared;
  // The item has to learn of the destruction, or it would return a dangling pointer here.
  EXPECT_EQ(item->TemplateGet(), custom);
  EXPECT_FALSE(item->TemplateStoredGet());
  EXPECT_EQ(item->DisplayName(), custom->Name());

  // Set through the published property, then cleared.
  TkyxMediaStreamReadoutsDef* other = Shared("Other");
  SetObjectProp(item, "Template", other);
  EXPECT_EQ(item->TemplateGet(), other);
  item->TemplateSet(nullptr);
  EXPECT_EQ(item->TemplateGet(), custom);
}

// An own definition needs an owner that is a component and itself has an owner. Each row of the
// table breaks this in another way, and the item must then work with a shared template alone.
TEST_F(kyxMediaStreamReadouts, WithoutAnOwnerComponentOnAFormItemsHaveNoOwnDefinition) {
  struct TCase {
    const char* Name;
    TPersistent* Owner;
  };
  TReadoutsRecorder notAComponent;
  // Without an owner nobody frees this task, so the test deletes it at the end, after the lists
  // that refer to it are gone.
  auto* alone = Create<TReadoutsTask>(nullptr);
  const TCase cases[] = {
      {"owner is not a component", &notAComponent},
      {"owner component not on a form", alone},
      {"no owner", nullptr},
  };
  TkyxMediaStreamReadoutsDef* shared = Shared("Shared");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TkyxMediaStreamReadoutsDefs defs(c.Owner);
    TReadoutsItem* item = defs.Add();
    EXPECT_EQ(item->CustomGet(), nullptr);
    // There is nothing to fall back on, so callers must expect a null template, and the display
    // name is empty.
    EXPECT_EQ(item->TemplateGet(), nullptr);
    EXPECT_EQ(item->DisplayName(), "");
    item->TemplateSet(shared);
    EXPECT_EQ(item->DisplayName(), "Shared");
  }
  EXPECT_EQ(alone->ComponentCount(), 0);
  delete alone;
}

TEST_F(kyxMediaStreamReadouts, ItemFreesItsOwnDefinitionAndSurvivesItsLossFirst) {
  TReadoutsItem* item = Defs()->Add();
  // Copied as a string because the definition is destroyed together with its item in the next
  // step.
  const std::string name = item->CustomGet()->Name();
  Defs()->Delete(0);
  EXPECT_EQ(FTask->FindComponent(name), nullptr);

  // The task frees its components (the own definition among them) while the
  // item is alive: the item forgets it and frees nothing twice.
  item = Defs()->Add();
  // Deleting the definition directly stands in for its owner doing so before the item goes. The
  // later Delete(0) then has nothing left to free.
  delete item->CustomGet();
  EXPECT_EQ(item->CustomGet(), nullptr);
  EXPECT_EQ(item->TemplateGet(), nullptr);
  Defs()->Delete(0);
  // The form goes with a task whose items still hold own definitions.
  Defs()->Add();
  Defs()->Add();
}

TEST_F(kyxMediaStreamReadouts, AssigningTheListCopiesItemsTemplatesAndOwnContent) {
  TkyxMediaStreamReadoutsDef* shared = Shared("Shared");
  TReadoutsItem* withTemplate = Defs()->Add();
  withTemplate->TemplateSet(shared);
  TReadoutsItem* withOwn = Defs()->Add();
  withOwn->CustomGet()->ReadoutDefsGet()->Add();
  withOwn->CustomGet()->ReadoutDefsGet()->Add();

  auto* task2 = Create<TReadoutsTask>(FForm);
  task2->SetName("Task2");
  task2->ReadoutsDefsGet()->Add();  // replaced by the copy
  SetObjectProp(task2, "ReadoutsDefs", Defs());
  TkyxMediaStreamReadoutsDefs* copy = task2->ReadoutsDefsGet();
  ASSERT_EQ(copy->Count(), 2);
  EXPECT_TRUE(copy->Match(Defs()));
  // A shared template is copied as a reference, so both lists point to the same definition.
  EXPECT_EQ(copy->ItemGet(0)->TemplateGet(), shared);
  EXPECT_TRUE(copy->ItemGet(0)->TemplateStoredGet());
  TkyxMediaStreamReadoutsDef* ownCopy = copy->ItemGet(1)->CustomGet();
  ASSERT_NE(ownCopy, nullptr);
  // An own definition is copied by content into a new object that belongs to the receiving task.
  // Sharing the pointer would leave two items freeing one definition.
  EXPECT_EQ(ownCopy->Owner(), task2);
  EXPECT_NE(ownCopy, withOwn->CustomGet());
  EXPECT_FALSE(copy->ItemGet(1)->TemplateStoredGet());
  EXPECT_EQ(ownCopy->ReadoutDefsGet()->Count(), 2);
  // The replaced item's own definition went with it.
  EXPECT_EQ(task2->ComponentCount(), 2);
}

TEST_F(kyxMediaStreamReadouts, ReadoutsDefinitionCopiesAndRelaysItsReadoutDefs) {
  TkyxMediaStreamReadoutsDef* source = Shared("Source");
  TkyxMediaStreamReadoutsDef* dest = Shared("Dest");
  TReadoutsRecorder recorder;
  PropertyChangeNotificationAddTo(dest,
                                  TkyxPropertyChangeNotifyEvent::Of(&recorder, &TReadoutsRecorder::Changed));
  // The change starts in the inner list, but the definition passes it on as the sender, with the
  // new readout as the initiator. Only the last event is examined, so earlier ones are allowed.
  TkyxMediaStreamReadoutDef* added = dest->ReadoutDefsGet()->Add();
  ASSERT_FALSE(recorder.Events.empty());
  EXPECT_EQ(recorder.Events.back().Sender, dest);
  EXPECT_EQ(recorder.Events.back().Initiator, added);
  EXPECT_EQ(recorder.Events.back().Name, "ItemAdded");

  for (int i = 0; i < 3; ++i) source->ReadoutDefsGet()->Add();
  dest->Assign(source);
  // The destination already held one readout. Three instead of four shows that Assign replaces the
  // list and does not append to it.
  EXPECT_EQ(dest->ReadoutDefsGet()->Count(), 3);
  EXPECT_EQ(source->ReadoutDefsGet()->Count(), 3);
  SetObjectProp(dest, "ReadoutDefs", Shared("Empty")->ReadoutDefsGet());
  EXPECT_EQ(dest->ReadoutDefsGet()->Count(), 0);
  EXPECT_THROW(dest->Assign(FTask), EConvertError);
  EXPECT_THROW(FTask->Assign(dest), EConvertError);
  // The recorder is a local that dies with the test body, while dest lives until the form is
  // deleted. Left registered, it could be called after its end.
  PropertyChangeNotificationRemoveFrom(dest, &recorder);
}

TEST_F(kyxMediaStreamReadouts, TypedAccessChecksItsArguments) {
  EXPECT_THROW(Defs()->AddInit({}), EAssertionFailed);
  // The empty function is refused without leaving a half-made item in the list.
  EXPECT_EQ(Defs()->Count(), 0);
  TReadoutsItem* seen = nullptr;
  TReadoutsItem* item = Defs()->AddInit([&](TReadoutsItem* AItem) { seen = AItem; });
  // The callback receives the same item that AddInit returns, so it can be set up before the
  // caller gets it.
  EXPECT_EQ(seen, item);
  EXPECT_NE(item->CustomGet(), nullptr);
  // With one item, index 1 is the first invalid one. It raises the list's own error and not an
  // assertion.
  EXPECT_THROW(Defs()->ItemGet(1), EListError);
}

}  // namespace
}  // namespace kyx
