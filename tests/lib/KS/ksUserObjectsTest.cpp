// Contained objects, the module switches and the module's start.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/KS/ksUser.h"
#include "lib/RTL/kyxCommandLine.h"

namespace kyx {
namespace {

// The test interfaces have one method each, and the objects answer with different values: the
// container with 1, the guarded part with 2, the node with 3. The value returned therefore tells
// which object answered a query.
class IksUserTestContainer : public virtual IInterface {
public:
  virtual int32_t ContainerId() = 0;
};

class IksUserTestPart : public virtual IInterface {
public:
  virtual int32_t PartId() = 0;
};

// Answers the container's question too, so the query order shows.
class IksUserTestNamed : public virtual IInterface {
public:
  virtual std::string NameOf() = 0;
};

class TksUserTestContainer : public TInterfacedObject, public IksUserTestContainer, public IksUserTestNamed {
public:
  int32_t ContainerId() override { return 1; }
  std::string NameOf() override { return "container"; }
};

class TksUserTestPart : public TkyxKSContainedObjectGuarded, public IksUserTestPart, public IksUserTestNamed {
public:
  // A reference taken and dropped while constructing, as pins do when they
  // hand themselves to helpers.
  explicit TksUserTestPart(IInterface* AController) : TkyxKSContainedObjectGuarded(AController) {
    // The count goes from 0 to 1 and back to 0 before construction is finished. This must neither
    // free the object nor count as its last release.
    IRef<IksUserTestPart> self(this);
  }
  int32_t PartId() override { return 2; }
  std::string NameOf() override { return "part"; }
  std::vector<int32_t> LastReleases;

protected:
  // Keeps the container count passed with each call, so a test sees both how often the last
  // reference went and what the container still held then.
  void LastReferenceReleased(int32_t AControllerCount) override { LastReleases.push_back(AControllerCount); }
};

class TksUserTestNode : public TkyxKSContainedObject, public IksUserTestPart {
public:
  using TkyxKSContainedObject::TkyxKSContainedObject;
  int32_t PartId() override { return 3; }
};

TEST(ksUserContainedObjects, ReferencesCountOnTheContainerAndQueriesAskItSecond) {
  IRef<TksUserTestContainer> container = MakeRef<TksUserTestContainer>();
  // The unique_ptr owns the node, since references to it are counted on the container and do not
  // decide its lifetime. It is declared after the container and so is destroyed before it.
  // Creating the node adds nothing to the container's count.
  std::unique_ptr<TksUserTestNode> node(Create<TksUserTestNode>(static_cast<IksUserTestContainer*>(container.get())));
  EXPECT_EQ(container->RefCount(), 1);
  {
    IRef<IksUserTestPart> part(node.get());
    EXPECT_EQ(container->RefCount(), 2);
    EXPECT_EQ(KSInterfaceQuery<IksUserTestContainer>(part)->ContainerId(), 1);
    EXPECT_EQ(KSInterfaceQuery<IksUserTestPart>(part)->PartId(), 3);
    // The node has no name of its own: the container answers.
    EXPECT_EQ(KSInterfaceQuery<IksUserTestNamed>(part)->NameOf(), "container");
    EXPECT_FALSE(part.As<IksUserTestContainer>());  // the plain query knows only the object
  }
  EXPECT_EQ(container->RefCount(), 1);
}

TEST(ksUserContainedObjects, AGuardedObjectCountsItsOwnReferencesAndHearsTheLastOneGo) {
  IRef<TksUserTestContainer> container = MakeRef<TksUserTestContainer>();
  IInterface* controller = static_cast<IksUserTestContainer*>(container.get());
  std::unique_ptr<TksUserTestPart> part(Create<TksUserTestPart>(controller));
  // The reference of the constructor came and went without a last release.
  EXPECT_EQ(part->RefCount(), 0);
  EXPECT_TRUE(part->LastReleases.empty());
  EXPECT_EQ(container->RefCount(), 1);
  {
    IRef<IksUserTestPart> first(part.get());
    IRef<IksUserTestPart> second(part.get());
    EXPECT_EQ(part->RefCount(), 2);
    // Each reference to the part counts on both objects: the part has 2, and the container has its
    // own 1 plus these 2.
    EXPECT_EQ(container->RefCount(), 3);
    // The part's own interfaces answer first.
    EXPECT_EQ(KSInterfaceQuery<IksUserTestNamed>(first)->NameOf(), "part");
    EXPECT_EQ(KSInterfaceQuery<IksUserTestContainer>(first)->ContainerId(), 1);
    // One of two references goes, which must not be announced. The second goes at the end of the
    // block and is the last one.
    first.reset();
    EXPECT_TRUE(part->LastReleases.empty());
  }
  EXPECT_EQ(part->RefCount(), 0);
  // Exactly one call is expected, with 1: the reference the test itself holds on the container is
  // all that is left.
  EXPECT_EQ(part->LastReleases, std::vector<int32_t>{1});
}

TEST(ksUserContainedObjectsDeathTest, FreeingAGuardedObjectThatIsStillReferencedFailsTheConsistencyCheck) {
  IRef<TksUserTestContainer> container = MakeRef<TksUserTestContainer>();
  // A raw pointer is used because the test decides itself when the part is deleted.
  auto* part = Create<TksUserTestPart>(static_cast<IInterface*>(static_cast<IksUserTestContainer*>(container.get())));
  IRef<IksUserTestPart> held(part);
  // The statement runs in a child process, so the failed delete ends only that process. Here the
  // part is still intact, and it can be deleted properly once the reference is gone.
  EXPECT_DEATH(delete part, "Assertion failure \\(.*lib/KS/ksUser\\.cpp, line [0-9]+\\)");
  held.reset();
  delete part;
}

// --- Switches ---------------------------------------------------------------------

class ksUserSwitches : public testing::Test {
protected:
  // The arguments are shared by the whole process, so they are reset to keep one test's switches
  // out of the next.
  void TearDown() override { CommandLineArgsReset(); }
};

TEST_F(ksUserSwitches, TheFastInitialisationWinsOverLoadingTheFormats) {
  struct TCase {
    std::vector<std::string> Args;
    bool Fast;
    bool FormatsLoad;
  };
  // No row has both results true: where the fast switch appears, loading the formats is off, even
  // if it was asked for by name with =1.
  const TCase cases[] = {
      {{}, false, false},
      {{"--Pro"}, false, true},
      {{"--ks-pin-io-init-formats-load"}, false, true},
      {{"--ks-pin-io-init-fast"}, true, false},
      {{"--Pro", "--ks-pin-io-init-fast"}, true, false},
      {{"--ks-pin-io-init-formats-load=1", "--ks-pin-io-init-fast"}, true, false},
      {{"--pro"}, false, false},  // names are case-sensitive
  };
  for (const TCase& c : cases) {
    // The first argument stands for the program name, so the switches of a case start at index 1.
    std::vector<std::string> args{"station"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    CommandLineArgsSet(args);
    SCOPED_TRACE(args.size() > 1 ? args[1] : "none");
    EXPECT_EQ(KSPinIOInitFastCheck(), c.Fast);
    EXPECT_EQ(KSPinIOInitFormatsLoadCheck(), c.FormatsLoad);
  }
}

// Finds the entry by the name it was registered under; null means there is none, which the caller
// has to check.
const TkyxUnitEntry* ksUserTestUnit() {
  const TkyxUnitEntries& entries = TkyxUnitController::Instance()->UnitEntries();
  for (int32_t i = 0; i < entries.Count(); ++i)
    if (entries.ItemGet(i)->Name() == "ksUser") return entries.ItemGet(i);
  return nullptr;
}

TEST_F(ksUserSwitches, PolledOnlyIsReadAtModuleStart) {
  const TkyxUnitEntry* unit = ksUserTestUnit();
  ASSERT_NE(unit, nullptr);
  ASSERT_TRUE(unit->InitializeProc());
  CommandLineArgsSet(std::vector<std::string>{"station", "--ks-rt-polledonly"});
  // The new arguments alone change nothing, because the answer still comes from the value stored
  // at the last start.
  EXPECT_FALSE(KSRealTimePolledOnly());
  // The first pair of parentheses fetches the start procedure and the second runs it.
  unit->InitializeProc()();
  EXPECT_TRUE(KSRealTimePolledOnly());
  CommandLineArgsSet(std::vector<std::string>{"station"});
  EXPECT_TRUE(KSRealTimePolledOnly());  // read once, not on every question
  // Running the start again without the switch also puts the stored value back to false, which
  // TearDown would not do, as it resets only the arguments.
  unit->InitializeProc()();
  EXPECT_FALSE(KSRealTimePolledOnly());
}

}  // namespace
}  // namespace kyx
