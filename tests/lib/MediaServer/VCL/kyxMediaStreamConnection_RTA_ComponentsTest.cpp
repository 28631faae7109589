// The analysis components' own tree (beside ownership), its round trip
// through the platform's parent-child hooks, the endpoint base's Active
// switch and the analysis manager's lists, links and events.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxTypes.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Components.h"
#include "platform/rtl/ApplicationException.h"
#include "tests/support/ApplicationExceptionRecorder.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Exceptions.h"

namespace kyx::test {

// --- Test components (namespace scope: their classes describe themselves) ------------

// An analysis component that writes its name into a shared log when it goes.
class TRtaCmNode : public TkyxMediaStreamingRTAComponent {
  KYX_DECLARE_CLASS(TRtaCmNode, TkyxMediaStreamingRTAComponent)
public:
  explicit TRtaCmNode(TComponent* AOwner) : TkyxMediaStreamingRTAComponent(AOwner) {}
  ~TRtaCmNode() override {
    if (FLog != nullptr) FLog->push_back(Name());
  }
  std::vector<std::string>* FLog = nullptr;
};
KYX_IMPLEMENT_CLASS(TRtaCmNode) {}

// A second class, so the round trip has classes to tell apart.
class TRtaCmLeaf : public TkyxMediaStreamingRTAComponent {
  KYX_DECLARE_CLASS(TRtaCmLeaf, TkyxMediaStreamingRTAComponent)
public:
  explicit TRtaCmLeaf(TComponent* AOwner) : TkyxMediaStreamingRTAComponent(AOwner) {}
};
KYX_IMPLEMENT_CLASS(TRtaCmLeaf) {}

// An endpoint whose active state is a flag; every ActiveStateSet is logged
// with whether the endpoint was destroying at the time.
class TRtaCmEndpoint : public TkyxMediaStreamingRTAEndpointBase {
  KYX_DECLARE_CLASS(TRtaCmEndpoint, TkyxMediaStreamingRTAEndpointBase)
public:
  explicit TRtaCmEndpoint(TComponent* AOwner) : TkyxMediaStreamingRTAEndpointBase(AOwner) {}
  struct TCall {
    bool Value;
    bool Destroying;
  };
  std::vector<TCall>* FCalls = nullptr;
  bool FRaiseOnDeactivate = false;

protected:
  bool ActiveStateGet() override { return FActive; }
  void ActiveStateSet(bool AValue) override {
    if (FCalls != nullptr) FCalls->push_back({AValue, ComponentState().Contains(csDestroying)});
    if (!AValue && FRaiseOnDeactivate) throw EkyxNotSupported(this, "ActiveStateSet");
    FActive = AValue;
  }

private:
  bool FActive = false;
};
KYX_IMPLEMENT_CLASS(TRtaCmEndpoint) {}

// An endpoint that keeps the base's operations.
class TRtaCmEndpointPlain : public TkyxMediaStreamingRTAEndpointBase {
  KYX_DECLARE_CLASS(TRtaCmEndpointPlain, TkyxMediaStreamingRTAEndpointBase)
public:
  explicit TRtaCmEndpointPlain(TComponent* AOwner) : TkyxMediaStreamingRTAEndpointBase(AOwner) {}
};
KYX_IMPLEMENT_CLASS(TRtaCmEndpointPlain) {}

// A session class that is never made here: only its identity matters.
class TRtaCmSession : public TkyxMediaStreamingRTASessionBase {
  KYX_DECLARE_CLASS(TRtaCmSession, TkyxMediaStreamingRTASessionBase)
public:
  explicit TRtaCmSession(TkyxMediaStreamingRTAController* AController) : TkyxMediaStreamingRTASessionBase(AController) {}
};
KYX_IMPLEMENT_CLASS(TRtaCmSession) { TkyxMediaStreamingRTASessionBase::FactoryDescribe(b); }

namespace {

std::vector<std::string> RtaCmChildNames(const TkyxMediaStreamingRTAComponent* AParent) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < AParent->ChildCount(); ++i) names.push_back(AParent->Child(i)->Name());
  return names;
}

// A form root owning every node; the nodes' destruction log.
class kyxRTAComponentTree : public ::testing::Test {
protected:
  void TearDown() override { delete FRoot; }
  TRtaCmNode* Node(const std::string& AName, TComponent* AOwner = nullptr) {
    auto* node = Create<TRtaCmNode>(AOwner != nullptr ? AOwner : FRoot);
    node->SetName(AName);
    node->FLog = &FFreed;
    return node;
  }
  TComponent* FRoot = new TComponent(nullptr);
  std::vector<std::string> FFreed;
};

TEST_F(kyxRTAComponentTree, ParentSetMovesAChildBetweenParents) {
  TRtaCmNode* p1 = Node("P1");
  TRtaCmNode* p2 = Node("P2");
  TRtaCmNode* c = Node("C");
  EXPECT_FALSE(c->HasParent());
  EXPECT_EQ(c->GetParentComponent(), nullptr);

  c->ParentSet(p1);
  EXPECT_EQ(c->ParentGet(), p1);
  EXPECT_TRUE(c->HasParent());
  EXPECT_EQ(c->GetParentComponent(), p1);
  EXPECT_EQ(RtaCmChildNames(p1), std::vector<std::string>{"C"});

  c->ParentSet(p2);
  EXPECT_EQ(c->ParentGet(), p2);
  EXPECT_EQ(p1->ChildCount(), 0);
  EXPECT_EQ(RtaCmChildNames(p2), std::vector<std::string>{"C"});

  c->ParentSet(nullptr);
  EXPECT_EQ(c->ParentGet(), nullptr);
  EXPECT_FALSE(c->HasParent());
  EXPECT_EQ(p2->ChildCount(), 0);
  // The tree never touched ownership.
  EXPECT_EQ(c->Owner(), FRoot);
  // Neither former parent frees it any more.
  delete p1;
  delete p2;
  EXPECT_EQ(FFreed, (std::vector<std::string>{"P1", "P2"}));
  EXPECT_EQ(FRoot->FindComponent("C"), c);
}

TEST_F(kyxRTAComponentTree, SettingTheCurrentParentChangesNothing) {
  TRtaCmNode* p = Node("P");
  TRtaCmNode* a = Node("A");
  TRtaCmNode* b = Node("B");
  TRtaCmNode* c = Node("C");
  for (TRtaCmNode* child : {a, b, c}) child->ParentSet(p);
  // Leaving and joining again would move A behind C.
  a->ParentSet(p);
  EXPECT_EQ(RtaCmChildNames(p), (std::vector<std::string>{"A", "B", "C"}));
  // Joining through the parent directly keeps a listed child where it is.
  p->ChildListUpdate(b, opInsert);
  EXPECT_EQ(RtaCmChildNames(p), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(b->ParentGet(), p);
}

TEST_F(kyxRTAComponentTree, FreeingAParentFreesItsChildrenLastFirst) {
  // Two children are owned by the root, one by their parent; one of them
  // has a child of its own, owned by another component.
  TComponent* elsewhere = new TComponent(nullptr);
  TRtaCmNode* p = Node("P");
  TRtaCmNode* c1 = Node("C1", p);
  TRtaCmNode* c2 = Node("C2");
  TRtaCmNode* c3 = Node("C3");
  TRtaCmNode* g = Node("G", elsewhere);
  for (TRtaCmNode* child : {c1, c2, c3}) child->ParentSet(p);
  g->ParentSet(c2);
  // Each child still sees its parent's list when it goes: the ones before it.
  std::vector<int32_t> countsSeen;
  struct TWatch : TComponent {
    TWatch(TRtaCmNode* AParent, std::vector<int32_t>& ACounts) : TComponent(nullptr), FParent(AParent), FCounts(ACounts) {}
    void Notification(TComponent* AComponent, TOperation AOperation) override {
      TComponent::Notification(AComponent, AOperation);
      if (AOperation == opRemove && AComponent != FParent) FCounts.push_back(FParent->ChildCount());
    }
    TRtaCmNode* FParent;
    std::vector<int32_t>& FCounts;
  } watch(p, countsSeen);
  for (TRtaCmNode* child : {c1, c2, c3}) child->FreeNotification(&watch);

  const int32_t rootCount = FRoot->ComponentCount();
  delete p;
  // A node logs in its own destructor, which runs before the analysis base
  // frees the node's children.
  EXPECT_EQ(FFreed, (std::vector<std::string>{"P", "C3", "C2", "G", "C1"}));
  // A child is announced after it left the list.
  EXPECT_EQ(countsSeen, (std::vector<int32_t>{2, 1, 0}));
  EXPECT_EQ(FRoot->ComponentCount(), rootCount - 3);
  EXPECT_EQ(elsewhere->ComponentCount(), 0);
  delete elsewhere;
}

TEST_F(kyxRTAComponentTree, AFreedChildLeavesItsParent) {
  TRtaCmNode* p = Node("P");
  TRtaCmNode* a = Node("A");
  TRtaCmNode* b = Node("B");
  TRtaCmNode* c = Node("C");
  for (TRtaCmNode* child : {a, b, c}) child->ParentSet(p);
  TRtaCmNode* g = Node("G");
  g->ParentSet(b);
  delete b;
  EXPECT_EQ(FFreed, (std::vector<std::string>{"B", "G"}));
  EXPECT_EQ(RtaCmChildNames(p), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(p->ChildIndexOf(c), 1);
  // The parent no longer watches it: freeing the parent frees the rest only.
  delete p;
  EXPECT_EQ(FFreed, (std::vector<std::string>{"B", "G", "P", "C", "A"}));
}

TEST_F(kyxRTAComponentTree, AChildTakenFromTheCommonOwnerLeavesItsParent) {
  // The owner tells its components when it gives one up; a parent that
  // hears its child go takes it out of the tree.
  TRtaCmNode* p = Node("P");
  TRtaCmNode* c = Node("C");
  c->ParentSet(p);
  FRoot->RemoveComponent(c);
  EXPECT_EQ(p->ChildCount(), 0);
  EXPECT_EQ(c->ParentGet(), nullptr);
  delete c;
  EXPECT_EQ(FFreed, std::vector<std::string>{"C"});
}

TEST_F(kyxRTAComponentTree, ConsistencyChecks) {
  TRtaCmNode* p1 = Node("P1");
  TRtaCmNode* p2 = Node("P2");
  TRtaCmNode* c = Node("C");
  TRtaCmNode* g = Node("G");
  c->ParentSet(p1);
  g->ParentSet(c);
  struct TCase {
    const char* Name;
    std::function<void()> Call;
  };
  const TCase cases[] = {
      {"a child of nil, inserted", [&] { p1->ChildListUpdate(nullptr, opInsert); }},
      {"a child of nil, removed", [&] { p1->ChildListUpdate(nullptr, opRemove); }},
      {"a child under another parent", [&] { p2->ChildListUpdate(c, opInsert); }},
      {"a parent that is the component itself", [&] { c->ParentSet(c); }},
      {"a parent below the component", [&] { c->ParentSet(g); }},
      {"a parent further below", [&] { p1->ParentSet(g); }},
      {"the parent's parent, inserted below it", [&] { c->ChildListUpdate(p1, opInsert); }},
      {"a root inserted below its grandchild", [&] { g->ChildListUpdate(p1, opInsert); }},
      {"a root inserted below itself", [&] { p1->ChildListUpdate(p1, opInsert); }},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    EXPECT_THROW(tc.Call(), EAssertionFailed);
    // The tree is as it was.
    EXPECT_EQ(RtaCmChildNames(p1), std::vector<std::string>{"C"});
    EXPECT_EQ(p2->ChildCount(), 0);
    EXPECT_EQ(c->ParentGet(), p1);
    EXPECT_EQ(RtaCmChildNames(c), std::vector<std::string>{"G"});
    EXPECT_EQ(g->ParentGet(), c);
    EXPECT_EQ(p1->ParentGet(), nullptr);
  }
  // Removing a child that is not listed changes nothing.
  p2->ChildListUpdate(c, opRemove);
  EXPECT_EQ(c->ParentGet(), p1);
  delete p1;
  EXPECT_EQ(FFreed, (std::vector<std::string>{"P1", "C", "G"}));
}

// --- Round trip through the parent-child hooks ------------------------------------------

struct TRtaCmRecord {
  std::string ClassName;
  std::string Name;
  std::string Parent;
  bool operator==(const TRtaCmRecord&) const = default;
};

// Writes a form as a writer of stored forms does: the root's components
// that have no parent, each followed by the children it enumerates for the
// root.
std::vector<TRtaCmRecord> RtaCmFormWrite(TComponent* ARoot) {
  std::vector<TRtaCmRecord> records;
  std::function<void(TComponent*, const std::string&)> write = [&](TComponent* AComponent, const std::string& AParent) {
    records.push_back({AComponent->ClassName(), AComponent->Name(), AParent});
    AComponent->GetChildren([&](TComponent* AChild) { write(AChild, AComponent->Name()); }, ARoot);
  };
  for (int32_t i = 0; i < ARoot->ComponentCount(); ++i) {
    TComponent* component = ARoot->Components(i);
    if (!component->HasParent()) write(component, "");
  }
  return records;
}

// Reads the records into ARoot as a reader of stored forms does: every
// component is made in csLoading and told its parent by the platform's
// setter and by its state reading; all are loaded at the end.
void RtaCmFormRead(TComponent* ARoot, const std::vector<TRtaCmRecord>& ARecords, bool AReadState = true) {
  const std::map<std::string, TClass> classes = {{"TRtaCmNode", TRtaCmNode::StaticClass()},
                                                 {"TRtaCmLeaf", TRtaCmLeaf::StaticClass()}};
  std::vector<TComponent*> read;
  for (const TRtaCmRecord& record : ARecords) {
    auto* component = static_cast<TComponent*>(classes.at(record.ClassName)->Create(ARoot));
    component->ComponentStateInclude(csLoading);
    component->SetName(record.Name);
    TComponent* parent = record.Parent.empty() ? nullptr : ARoot->FindComponent(record.Parent);
    component->SetParentComponent(parent);
    TReader reader(ARoot, ARoot, parent);
    if (AReadState) component->ReadState(reader);
    read.push_back(component);
  }
  for (TComponent* component : read) component->Loaded();
}

TEST_F(kyxRTAComponentTree, AFormRoundTripRestoresTheTree) {
  // A task with two analysis components, one of them with children; a
  // free-standing component; a child owned by another root is not written
  // with this form.
  TComponent* otherRoot = new TComponent(nullptr);
  TRtaCmNode* task = Node("Task");
  TRtaCmNode* client = Node("Client");
  auto* leaf1 = Create<TRtaCmLeaf>(FRoot);
  leaf1->SetName("Leaf1");
  auto* leaf2 = Create<TRtaCmLeaf>(FRoot);
  leaf2->SetName("Leaf2");
  TRtaCmNode* single = Node("Single");
  TRtaCmNode* foreign = Node("Foreign", otherRoot);
  leaf2->ParentSet(task);
  client->ParentSet(task);
  leaf1->ParentSet(client);
  foreign->ParentSet(task);

  const std::vector<TRtaCmRecord> written = RtaCmFormWrite(FRoot);
  const std::vector<TRtaCmRecord> expected = {
      {"TRtaCmNode", "Task", ""},          {"TRtaCmLeaf", "Leaf2", "Task"}, {"TRtaCmNode", "Client", "Task"},
      {"TRtaCmLeaf", "Leaf1", "Client"},   {"TRtaCmNode", "Single", ""},
  };
  EXPECT_EQ(written, expected);
  (void)single;

  TComponent* copy = new TComponent(nullptr);
  RtaCmFormRead(copy, written);
  EXPECT_EQ(RtaCmFormWrite(copy), expected);
  auto* copyTask = static_cast<TkyxMediaStreamingRTAComponent*>(copy->FindComponent("Task"));
  auto* copyClient = static_cast<TkyxMediaStreamingRTAComponent*>(copy->FindComponent("Client"));
  ASSERT_NE(copyTask, nullptr);
  ASSERT_NE(copyClient, nullptr);
  EXPECT_EQ(RtaCmChildNames(copyTask), (std::vector<std::string>{"Leaf2", "Client"}));
  EXPECT_EQ(copyClient->ParentGet(), copyTask);
  for (int32_t i = 0; i < copy->ComponentCount(); ++i) {
    EXPECT_FALSE(copy->Components(i)->ComponentState().Contains(csLoading));
  }
  delete copy;
  delete otherRoot;
}

TEST_F(kyxRTAComponentTree, WhileLoadingOnlyTheStateReadingSetsTheParent) {
  TRtaCmNode* task = Node("Task");
  TRtaCmNode* client = Node("Client");
  client->ParentSet(task);
  const std::vector<TRtaCmRecord> written = RtaCmFormWrite(FRoot);

  // A reader that only calls the platform's setter during loading leaves
  // the tree flat.
  TComponent* copy = new TComponent(nullptr);
  RtaCmFormRead(copy, written, false);
  auto* copyTask = static_cast<TkyxMediaStreamingRTAComponent*>(copy->FindComponent("Task"));
  auto* copyClient = static_cast<TkyxMediaStreamingRTAComponent*>(copy->FindComponent("Client"));
  EXPECT_EQ(copyTask->ChildCount(), 0);
  EXPECT_FALSE(copyClient->HasParent());
  // Once loaded the setter (as the designer uses it) takes an analysis
  // component and ignores anything else.
  copyClient->SetParentComponent(copy);
  EXPECT_FALSE(copyClient->HasParent());
  copyClient->SetParentComponent(copyTask);
  EXPECT_EQ(copyClient->ParentGet(), copyTask);
  delete copy;
}

TEST(kyxRTAComponentHooks, ThePlatformComponentHasNoParentAndNoChildren) {
  TComponent root(nullptr);
  auto* child = new TComponent(&root);
  auto* analysis = Create<TRtaCmNode>(&root);
  analysis->ParentSet(Create<TRtaCmNode>(&root));
  int32_t enumerated = 0;
  root.GetChildren([&](TComponent*) { ++enumerated; }, &root);
  child->GetChildren([&](TComponent*) { ++enumerated; }, &root);
  EXPECT_EQ(enumerated, 0);
  EXPECT_FALSE(child->HasParent());
  EXPECT_EQ(child->GetParentComponent(), nullptr);
  // The setter and the state reading of the platform keep nothing.
  child->SetParentComponent(analysis);
  TReader reader(&root, &root, analysis);
  child->ReadState(reader);
  EXPECT_EQ(child->GetParentComponent(), nullptr);
  EXPECT_EQ(reader.Root(), &root);
  EXPECT_EQ(reader.Owner(), &root);
  EXPECT_EQ(reader.Parent(), analysis);
  // The sub-component mark.
  EXPECT_FALSE(child->IsSubComponent());
  child->SetSubComponent(true);
  EXPECT_TRUE(child->IsSubComponent());
  child->SetSubComponent(false);
  EXPECT_FALSE(child->IsSubComponent());
}

// --- Endpoint base ----------------------------------------------------------------------

TEST(kyxRTAEndpointBase, ActiveCallsTheStateSetterOnlyOnAChange) {
  std::vector<TRtaCmEndpoint::TCall> calls;
  auto* endpoint = Create<TRtaCmEndpoint>(nullptr);
  endpoint->FCalls = &calls;
  EXPECT_FALSE(endpoint->Active());
  endpoint->ActiveSet(false);
  EXPECT_TRUE(calls.empty());
  endpoint->ActiveSet(true);
  endpoint->ActiveSet(true);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].Value);
  EXPECT_TRUE(endpoint->ActiveGet());
  EXPECT_TRUE(TkyxMediaStreamingRTAEndpointBase::ActiveGetC(endpoint));
  EXPECT_FALSE(TkyxMediaStreamingRTAEndpointBase::ActiveGetC(nullptr));
  endpoint->ActiveSet(false);
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_FALSE(endpoint->Active());
  delete endpoint;
  // An inactive endpoint goes without a call.
  EXPECT_EQ(calls.size(), 2u);
}

TEST(kyxRTAEndpointBase, AnActiveEndpointIsSetInactiveBeforeItGoes) {
  std::vector<TRtaCmEndpoint::TCall> calls;
  auto* endpoint = Create<TRtaCmEndpoint>(nullptr);
  endpoint->FCalls = &calls;
  endpoint->ActiveSet(true);
  delete endpoint;
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[1].Value);
  // Still whole and not yet destroying: the endpoint can deregister.
  EXPECT_FALSE(calls[1].Destroying);
}

TEST(kyxRTAEndpointBase, AFailedDeactivationOnDestructionGoesToTheApplicationHandler) {
  IRef<TApplicationExceptionRecorder> recorder(new TApplicationExceptionRecorder());
  IRef<IkyxApplicationExceptionHandler> previous = ApplicationExceptionHandlerSet(recorder);
  auto* endpoint = Create<TRtaCmEndpoint>(nullptr);
  endpoint->ActiveSet(true);
  endpoint->FRaiseOnDeactivate = true;
  delete endpoint;  // must neither raise nor end the process
  ApplicationExceptionHandlerSet(previous);
  ASSERT_EQ(recorder->Messages().size(), 1u);
  EXPECT_NE(recorder->Messages()[0].find("ActiveStateSet"), std::string::npos);
}

TEST(kyxRTAEndpointBase, TheBaseStateSetterIsAbstract) {
  auto* endpoint = Create<TRtaCmEndpointPlain>(nullptr);
  EXPECT_FALSE(endpoint->Active());
  // Nothing to change, nothing called.
  endpoint->ActiveSet(false);
  try {
    endpoint->ActiveSet(true);
    ADD_FAILURE() << "no exception";
  } catch (const EAbstractError& e) {
    EXPECT_STREQ(e.what(), "Abstract Error");
  }
  EXPECT_FALSE(endpoint->Active());
  delete endpoint;
}

// --- Manager ----------------------------------------------------------------------------

// Handlers for the manager's events; counts calls.
class TRtaCmHandlers : public TComponent {
public:
  explicit TRtaCmHandlers(TComponent* AOwner) : TComponent(AOwner) {}
  TkyxMediaStreamingRTASessionClass SessionClassGet(TkyxMediaStreamingRTAManager* AManager,
                                                    TkyxMediaStreamingRTAController* AController) {
    ++FSessionClassCalls;
    FManagerSeen = AManager;
    FControllerSeen = AController;
    return TRtaCmSession::StaticClass();
  }
  bool FramingGet(TkyxMediaStreamingRTAEndpoint*, int32_t& ABufferCount, int32_t&, int32_t&) {
    ABufferCount = 7;
    return true;
  }
  IRef<IkyxMediaStreamProcessor> ProcessorCreate(TkyxMediaStreamingRTAEndpoint*, const TkyxMediaStreamConnectionArray&) {
    return {};
  }
  void Changed(TObject* ASender, TObject*, TObject*, const std::string& APropertyName) {
    FChanges.push_back(APropertyName);
    FSenders.push_back(ASender);
  }
  int32_t FSessionClassCalls = 0;
  TkyxMediaStreamingRTAManager* FManagerSeen = nullptr;
  TkyxMediaStreamingRTAController* FControllerSeen = nullptr;
  std::vector<std::string> FChanges;
  std::vector<TObject*> FSenders;
};

class kyxRTAManager : public ::testing::Test {
protected:
  void TearDown() override { delete FRoot; }
  TkyxMediaStreamingRTAManager* Manager() {
    auto* manager = Create<TkyxMediaStreamingRTAManager>(FRoot);
    return manager;
  }
  TkyxMediaStreamingRTAControllerBase* ControllerBase(const std::string& AName) {
    auto* controller = Create<TkyxMediaStreamingRTAControllerBase>(FRoot);
    controller->SetName(AName);
    return controller;
  }
  TComponent* FRoot = new TComponent(nullptr);
};

TEST_F(kyxRTAManager, ControllersListIsMadeOnceAndDropsFreedControllers) {
  TkyxMediaStreamingRTAManager* manager = Manager();
  TkyxMediaStreamingRTAManager::TControllers* list = manager->ControllersGet();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(manager->ControllersGet(), list);
  TkyxMediaStreamingRTAControllerBase* a = ControllerBase("A");
  TkyxMediaStreamingRTAControllerBase* b = ControllerBase("B");
  list->Add(a);
  list->Add(b);
  delete a;
  ASSERT_EQ(list->Count(), 1);
  EXPECT_EQ(list->Items(0), b);
}

TEST_F(kyxRTAManager, ActiveControllerMustBeListed) {
  TkyxMediaStreamingRTAManager* manager = Manager();
  TkyxMediaStreamingRTAControllerBase* listed = ControllerBase("Listed");
  TkyxMediaStreamingRTAControllerBase* unlisted = ControllerBase("Unlisted");
  manager->ControllersGet()->Add(listed);
  EXPECT_EQ(manager->ActiveControllerGet(), nullptr);
  manager->ActiveControllerSet(listed);
  EXPECT_EQ(manager->ActiveControllerGet(), listed);
  EXPECT_THROW(manager->ActiveControllerSet(unlisted), EAssertionFailed);
  EXPECT_EQ(manager->ActiveControllerGet(), listed);
  manager->ActiveControllerSet(nullptr);
  EXPECT_EQ(manager->ActiveControllerGet(), nullptr);
  // A freed active controller leaves the link.
  manager->ActiveControllerSet(listed);
  delete listed;
  EXPECT_EQ(manager->ActiveControllerGet(), nullptr);
}

TEST_F(kyxRTAManager, DefaultControllerIsClearedWhenItGoes) {
  TkyxMediaStreamingRTAManager* manager = Manager();
  TkyxMediaStreamingRTAControllerBase* controller = ControllerBase("Default");
  // Published, so that forms store it.
  EXPECT_TRUE(IsPublishedProp(manager->ClassType(), "DefaultController"));
  manager->DefaultControllerSet(controller);
  EXPECT_EQ(manager->DefaultControllerGet(), controller);
  delete controller;
  EXPECT_EQ(manager->DefaultControllerGet(), nullptr);
}

TEST_F(kyxRTAManager, SessionClassDefaultIsTheFinishOnStopSessionAndAnnouncesChanges) {
  TkyxMediaStreamingRTAManager* manager = Manager();
  EXPECT_EQ(manager->SessionClassDefaultGet(), TkyxMediaStreamingRTASession_FihishOnStop::StaticClass());
  auto* handlers = new TRtaCmHandlers(FRoot);
  PropertyChangeNotificationAddTo(manager, TkyxPropertyChangeNotifyEvent::Of(handlers, &TRtaCmHandlers::Changed));
  manager->SessionClassDefaultSet(TkyxMediaStreamingRTASession_FihishOnStop::StaticClass());
  EXPECT_TRUE(handlers->FChanges.empty());
  manager->SessionClassDefaultSet(TRtaCmSession::StaticClass());
  EXPECT_EQ(manager->SessionClassDefaultGet(), TRtaCmSession::StaticClass());
  EXPECT_EQ(handlers->FChanges, std::vector<std::string>{"SessionClassDefault"});
  EXPECT_EQ(handlers->FSenders, std::vector<TObject*>{manager});
  // Without a handler every controller gets the default.
  EXPECT_EQ(manager->ControllerSessionClassGet(nullptr), TRtaCmSession::StaticClass());
}

TEST_F(kyxRTAManager, TheSessionClassEventAnswersWhileItsReceiverLives) {
  TkyxMediaStreamingRTAManager* manager = Manager();
  auto* handlers = new TRtaCmHandlers(nullptr);
  manager->OnControllerSessionClassGetSet(
      TkyxMediaStreamingRTAControllerOnSessionClassGet::Of(handlers, &TRtaCmHandlers::SessionClassGet));
  EXPECT_EQ(manager->ControllerSessionClassGet(nullptr), TRtaCmSession::StaticClass());
  EXPECT_EQ(handlers->FSessionClassCalls, 1);
  EXPECT_EQ(handlers->FManagerSeen, manager);
  // A freed receiver leaves the event: the default answers again.
  delete handlers;
  EXPECT_FALSE(manager->OnControllerSessionClassGet());
  EXPECT_EQ(manager->ControllerSessionClassGet(nullptr), TkyxMediaStreamingRTASession_FihishOnStop::StaticClass());
}

TEST_F(kyxRTAManager, AReceiverOfSeveralEventsIsWatchedWhileAnyEventHoldsIt) {
  // Receivers without an owner: only the manager's own subscription tells
  // it that they went.
  struct TCase {
    const char* Name;
    std::function<void(TkyxMediaStreamingRTAManager*, TRtaCmHandlers* AOther)> Change;
    bool OtherHoldsFraming;
  };
  const TCase cases[] = {
      {"the other event cleared",
       [](TkyxMediaStreamingRTAManager* m, TRtaCmHandlers*) { m->OnEndpointFramingPreferencesGetSet(nullptr); },
       false},
      {"the other event given to another receiver",
       [](TkyxMediaStreamingRTAManager* m, TRtaCmHandlers* other) {
         m->OnEndpointFramingPreferencesGetSet(
             TkyxRTAEndpointFramingPreferencesGetEvent::Of(other, &TRtaCmHandlers::FramingGet));
       },
       true},
      {"a third event given and cleared",
       [](TkyxMediaStreamingRTAManager* m, TRtaCmHandlers*) {
         m->OnEndpointStreamProcessorCreateSet(nullptr);
         m->OnEndpointFramingPreferencesGetSet(nullptr);
       },
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TkyxMediaStreamingRTAManager* manager = Manager();
    auto* handlers = new TRtaCmHandlers(nullptr);
    auto* other = new TRtaCmHandlers(nullptr);
    manager->OnControllerSessionClassGetSet(
        TkyxMediaStreamingRTAControllerOnSessionClassGet::Of(handlers, &TRtaCmHandlers::SessionClassGet));
    manager->OnEndpointFramingPreferencesGetSet(
        TkyxRTAEndpointFramingPreferencesGetEvent::Of(handlers, &TRtaCmHandlers::FramingGet));
    manager->OnEndpointStreamProcessorCreateSet(
        TkyxRTAEndpointStreamProcessorCreateEvent::Of(handlers, &TRtaCmHandlers::ProcessorCreate));
    c.Change(manager, other);
    ASSERT_TRUE(manager->OnControllerSessionClassGet());
    EXPECT_EQ(manager->ControllerSessionClassGet(nullptr), TRtaCmSession::StaticClass());
    // Every event that still held the freed receiver is cleared; the
    // manager never calls into it.
    delete handlers;
    EXPECT_FALSE(manager->OnControllerSessionClassGet());
    EXPECT_FALSE(manager->OnEndpointStreamProcessorCreate());
    EXPECT_EQ(manager->ControllerSessionClassGet(nullptr), TkyxMediaStreamingRTASession_FihishOnStop::StaticClass());
    EXPECT_EQ(manager->OnEndpointFramingPreferencesGet().Data(), c.OtherHoldsFraming ? static_cast<TObject*>(other) : nullptr);
    // The other receiver is still watched.
    delete other;
    EXPECT_FALSE(manager->OnEndpointFramingPreferencesGet());
    delete manager;
  }
}

TEST_F(kyxRTAManager, AssignmentCopiesTheProcessorEventOnly) {
  TkyxMediaStreamingRTAManager* source = Manager();
  TkyxMediaStreamingRTAManager* dest = Manager();
  auto* handlers = new TRtaCmHandlers(FRoot);
  TkyxMediaStreamingRTAControllerBase* controller = ControllerBase("C");
  source->ControllersGet()->Add(controller);
  source->ActiveControllerSet(controller);
  source->DefaultControllerSet(controller);
  source->SessionClassDefaultSet(TRtaCmSession::StaticClass());
  source->OnControllerSessionClassGetSet(
      TkyxMediaStreamingRTAControllerOnSessionClassGet::Of(handlers, &TRtaCmHandlers::SessionClassGet));
  source->OnEndpointFramingPreferencesGetSet(
      TkyxRTAEndpointFramingPreferencesGetEvent::Of(handlers, &TRtaCmHandlers::FramingGet));
  const auto processorCreate = TkyxRTAEndpointStreamProcessorCreateEvent::Of(handlers, &TRtaCmHandlers::ProcessorCreate);
  source->OnEndpointStreamProcessorCreateSet(processorCreate);

  dest->Assign(source);
  EXPECT_EQ(dest->OnEndpointStreamProcessorCreate(), processorCreate);
  EXPECT_FALSE(dest->OnControllerSessionClassGet());
  EXPECT_FALSE(dest->OnEndpointFramingPreferencesGet());
  EXPECT_EQ(dest->SessionClassDefaultGet(), TkyxMediaStreamingRTASession_FihishOnStop::StaticClass());
  EXPECT_EQ(dest->DefaultControllerGet(), nullptr);
  EXPECT_EQ(dest->ActiveControllerGet(), nullptr);
  EXPECT_EQ(dest->ControllersGet()->Count(), 0);
  // Nothing else takes a manager.
  TComponent plain(nullptr);
  EXPECT_THROW(plain.Assign(source), EConvertError);
}

TEST_F(kyxRTAManager, ControllersCannotBeMadeWhileTheManagerIsDestroyed) {
  TkyxMediaStreamingRTAManager* early = Manager();
  TkyxMediaStreamingRTAManager::TControllers* list = early->ControllersGet();
  TkyxMediaStreamingRTAManager* late = Manager();
  early->Destroying();
  late->Destroying();
  // An existing list is still handed out.
  EXPECT_EQ(early->ControllersGet(), list);
  try {
    late->ControllersGet();
    ADD_FAILURE() << "no exception";
  } catch (const EkyxDestroyInProgress& e) {
    EXPECT_STREQ(e.what(), "Object is being finalized");
  }
}

TEST_F(kyxRTAManager, WithoutAnEndpointTheEventsDoNotAnswer) {
  TkyxMediaStreamingRTAManager* manager = Manager();
  auto* handlers = new TRtaCmHandlers(FRoot);
  manager->OnEndpointFramingPreferencesGetSet(
      TkyxRTAEndpointFramingPreferencesGetEvent::Of(handlers, &TRtaCmHandlers::FramingGet));
  manager->OnEndpointStreamProcessorCreateSet(
      TkyxRTAEndpointStreamProcessorCreateEvent::Of(handlers, &TRtaCmHandlers::ProcessorCreate));
  int32_t buffers = -1;
  int32_t frames = -1;
  int32_t rate = 48000;
  EXPECT_FALSE(manager->EndpointFramingPreferencesGet(nullptr, buffers, frames, rate));
  EXPECT_EQ(buffers, -1);
  try {
    manager->EndpointStreamProcessorCreate(nullptr, {});
    ADD_FAILURE() << "no exception";
  } catch (const EkyxNotImplemented& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("EndpointStreamProcessorCreate"), std::string::npos) << message;
    EXPECT_NE(message.find("Could not create Stream Processor as respective method is not specified"),
              std::string::npos)
        << message;
  }
}

}  // namespace
}  // namespace kyx::test
