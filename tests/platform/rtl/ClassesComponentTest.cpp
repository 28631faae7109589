/*
 * Checks assignment between persistent objects and the life of components: ownership, naming,
 * state flags, notifications and destruction. TProbe writes its notifications and its end into a
 * log shared by several probes, which lets a test compare the order of events across objects. Its
 * callback lets a test free or unsubscribe other components in the middle of a notification walk.
 * Owned components are created with new and left to their owner; those without an owner are
 * deleted by the test or live on the stack.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

using TLog = std::vector<std::string>;

// A component that writes what happens to it into a shared log.
class TProbe : public TComponent {
  KYX_DECLARE_CLASS(TProbe, TComponent)
public:
  // The base constructor attaches the probe to its owner before SetName runs, so the owner is told
  // of a component that has no name yet. Tests that compare whole logs clear these setup entries
  // first.
  TProbe(TComponent* AOwner, std::string AName, TLog* ALog) : TComponent(AOwner), FLog(ALog) {
    SetName(std::move(AName));
  }
  // A probe built this way has no log and stays silent, which is why each hook checks FLog.
  explicit TProbe(TComponent* AOwner) : TComponent(AOwner) {}
  ~TProbe() override {
    // The TComponent part is still alive while this body runs, so the name can be read. It also
    // means that this entry comes before anything the base destructor sends.
    if (FLog) FLog->push_back("~" + Name());
  }
  void BeforeDestruction() override {
    // Logged ahead of the inherited call, so the entry precedes whatever that call sends out.
    if (FLog) FLog->push_back("before " + Name());
    TComponent::BeforeDestruction();
  }
  void Notification(TComponent* AComponent, TOperation AOperation) override {
    if (FLog)
      FLog->push_back(Name() + (AOperation == opInsert ? " +" : " -") + (AComponent ? AComponent->Name() : "nil"));
    // Runs before the inherited handling, so a callback can change the set of components or
    // subscriptions while the sender is still walking through it.
    if (OnNotification) OnNotification(AComponent, AOperation);
    if (!SkipInherited) TComponent::Notification(AComponent, AOperation);
  }

  TLog* FLog = nullptr;
  std::function<void(TComponent*, TOperation)> OnNotification;
  // Leaves out the inherited call, so that TComponent's own bookkeeping for the notification does
  // not happen in this receiver.
  bool SkipInherited = false;
};

class TOtherPersistent : public TPersistent {
  KYX_DECLARE_CLASS(TOtherPersistent, TPersistent)
};

// Copies its value from another TValueHolder only.
class TValueHolder : public TPersistent {
  KYX_DECLARE_CLASS(TValueHolder, TPersistent)
public:
  int Value = 0;
  // Called on the source, with the target as ADest. An unknown target goes to the inherited
  // version, which raises the conversion error.
  void AssignTo(TPersistent* ADest) override {
    if (auto* dest = dynamic_cast<TValueHolder*>(ADest))
      dest->Value = Value;
    else
      TPersistent::AssignTo(ADest);
  }
};

}  // namespace

// The empty body publishes no properties beyond those that TProbe inherits.
KYX_IMPLEMENT_CLASS(TProbe) {}
KYX_IMPLEMENT_CLASS(TOtherPersistent) {}
KYX_IMPLEMENT_CLASS(TValueHolder) {}

namespace {

// Gives the position of the first match, or npos if there is none. Comparing two positions tells
// which event came first.
size_t Find(const TLog& ALog, const std::string& AEntry) {
  for (size_t i = 0; i < ALog.size(); ++i)
    if (ALog[i] == AEntry) return i;
  return std::string::npos;
}

int CountOf(const TLog& ALog, const std::string& AEntry) {
  return static_cast<int>(std::count(ALog.begin(), ALog.end(), AEntry));
}

TEST(Persistent, AssignGoesThroughAssignToAndNamesBothClassesOnFailure) {
  TValueHolder a, b;
  a.Value = 7;
  // The call is turned round: b.Assign(&a) ends in a.AssignTo(&b), so the class that provides the
  // value decides which targets it can fill.
  b.Assign(&a);
  EXPECT_EQ(b.Value, 7);

  TOtherPersistent other;
  try {
    b.Assign(&other);
    FAIL() << "assigning an unrelated class must fail";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TOtherPersistent to a TValueHolder");
  }
  try {
    other.Assign(&a);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TValueHolder to a TOtherPersistent");
  }
  try {
    // A null source has no AssignTo to call, so the error comes from Assign itself, with "nil" in
    // place of the class name.
    b.Assign(nullptr);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a nil to a TValueHolder");
  }
}

TEST(Persistent, NamePathJoinsOwnerPathAndClassName) {
  TOtherPersistent lone;
  EXPECT_EQ(lone.GetNamePath(), "TOtherPersistent");
  TComponent form(nullptr);
  form.SetName("MainForm");
  TComponent button(&form);
  button.SetName("OkButton");
  // A component's path is its own name, without the owner's, unlike the dotted paths of
  // collections.
  EXPECT_EQ(button.GetNamePath(), "OkButton");
  EXPECT_EQ(button.GetOwner(), &form);
}

TEST(Component, OwnerListsOwnedComponentsInInsertionOrder) {
  auto form = std::make_unique<TComponent>(nullptr);
  auto* a = new TComponent(form.get());
  auto* b = new TComponent(form.get());
  auto* c = new TComponent(form.get());
  EXPECT_EQ(form->ComponentCount(), 3);
  EXPECT_EQ(form->Components(1), b);
  EXPECT_EQ(c->ComponentIndex(), 2);
  EXPECT_EQ(a->Owner(), form.get());
  EXPECT_EQ(form->ComponentIndex(), -1);

  // The order a, b, c becomes c, a, b. Moving c to 99 then restores a, b, c. Ownership is not
  // touched by either move.
  c->SetComponentIndex(0);
  EXPECT_EQ(form->Components(0), c);
  EXPECT_EQ(form->Components(1), a);
  EXPECT_EQ(c->Owner(), form.get());
  c->SetComponentIndex(99);  // clamped to the last position
  EXPECT_EQ(form->Components(2), c);

  try {
    form->Components(3);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (3)");
  }
}

TEST(Component, InsertAndRemoveAreAnnouncedToOwnerAndTheWholeOwnedTree) {
  TLog log;
  TProbe form(nullptr, "Form", &log);
  auto* panel = new TProbe(&form, "", &log);
  panel->SetName("Panel");
  auto* inner = new TProbe(panel, "Inner", &log);
  log.clear();

  auto* button = new TProbe(nullptr, "Button", &log);
  // Button is already in the list when the walk starts and is its last entry, so it hears of its
  // own insertion before Panel does. Inner hears through Panel.
  form.InsertComponent(button);
  // The owner first, then its components from the last to the first, each
  // passing the message on to what it owns.
  EXPECT_EQ(log, (TLog{"Form +Button", "Button +Button", "Panel +Button", "Inner +Button"}));

  log.clear();
  // Button is told as well, so it is still listed while the removal is announced. Removing does
  // not free it, and from here on the test owns it.
  form.RemoveComponent(button);
  EXPECT_EQ(log, (TLog{"Form -Button", "Button -Button", "Panel -Button", "Inner -Button"}));
  EXPECT_EQ(button->Owner(), nullptr);
  EXPECT_EQ(form.ComponentCount(), 1);
  delete button;
  (void)inner;
}

TEST(Component, DestructionMarksAllDestroyingThenNotifiesThenFreesOwnedLastFirst) {
  TLog log;
  auto* form = new TProbe(nullptr, "Form", &log);
  auto* a = new TProbe(form, "A", &log);
  auto* b = new TProbe(form, "B", &log);
  auto* watcher = new TProbe(nullptr, "Watcher", &log);
  // Asks form to tell watcher when form is freed. The two have no owner in common, so watcher
  // would not hear of it otherwise.
  form->FreeNotification(watcher);
  bool childrenMarked = false;
  // Runs while form is being destroyed. Reading the state of a and b here relies on both being
  // alive still, which the order checks below confirm.
  watcher->OnNotification = [&](TComponent* AComponent, TOperation) {
    childrenMarked = a->ComponentState().Contains(csDestroying) && b->ComponentState().Contains(csDestroying) &&
                     AComponent->ComponentState().Contains(csDestroying);
  };
  log.clear();
  delete form;

  EXPECT_TRUE(childrenMarked);
  ASSERT_NE(Find(log, "Watcher -Form"), std::string::npos);
  // Free notifications go out before the owned components are freed, and
  // those are freed from the last to the first.
  EXPECT_LT(Find(log, "before Form"), Find(log, "Watcher -Form"));
  EXPECT_LT(Find(log, "Watcher -Form"), Find(log, "~B"));
  EXPECT_LT(Find(log, "~B"), Find(log, "~A"));
  EXPECT_EQ(CountOf(log, "Watcher -Form"), 1);
  // The link is dropped on watcher's side too, so deleting watcher afterwards does not reach for
  // the freed form.
  EXPECT_EQ(watcher->ComponentState().Contains(csFreeNotification), false);
  delete watcher;
}

TEST(Component, DeletingAnOwnedComponentTellsTheOwnerAndItsSiblings) {
  TLog log;
  TProbe form(nullptr, "Form", &log);
  auto* a = new TProbe(&form, "A", &log);
  new TProbe(&form, "B", &log);
  log.clear();
  delete a;
  // "~A" comes first because the derived destructor body runs before the base destructor, which
  // takes A out of its owner. By then A's own Notification override is gone, so there is no "A -A"
  // entry.
  EXPECT_EQ(log, (TLog{"before A", "~A", "Form -A", "B -A"}));
  EXPECT_EQ(form.ComponentCount(), 1);
}

TEST(Component, FreeNotificationLinksBothWaysAcrossOwners) {
  TLog log;
  TProbe ownerA(nullptr, "OwnerA", &log);
  TProbe ownerB(nullptr, "OwnerB", &log);
  auto* x = new TProbe(&ownerA, "X", &log);
  auto* y = new TProbe(&ownerB, "Y", &log);
  // One call links both components, so whichever is freed first can tell the other. Without the
  // link back, x would keep a pointer to the freed y.
  x->FreeNotification(y);
  EXPECT_TRUE(x->ComponentState().Contains(csFreeNotification));
  EXPECT_TRUE(y->ComponentState().Contains(csFreeNotification));
  log.clear();
  delete y;  // y dies first: x hears it and forgets it
  EXPECT_EQ(CountOf(log, "X -Y"), 1);
  EXPECT_FALSE(x->ComponentState().Contains(csFreeNotification));
  log.clear();
  delete x;  // nothing left to tell
  EXPECT_EQ(Find(log, "Y -X"), std::string::npos);
}

TEST(Component, RemovedFreeNotificationIsNotSent) {
  TLog log;
  auto* x = new TProbe(nullptr, "X", &log);
  TProbe y(nullptr, "Y", &log);
  x->FreeNotification(&y);
  x->RemoveFreeNotification(&y);
  x->RemoveFreeNotification(&y);  // a second removal is harmless
  log.clear();
  delete x;
  EXPECT_EQ(Find(log, "Y -X"), std::string::npos);
}

TEST(Component, SiblingsNeedNoSubscriptionButStillHearTheFreeing) {
  TLog log;
  auto* form = new TProbe(nullptr, "Form", &log);
  auto* link = new TProbe(form, "Link", &log);
  auto* target = new TProbe(form, "Target", &log);
  new TProbe(form, "Plain", &log);
  // Both have the same owner, which passes removals on to its components anyway. So no link back
  // is needed, and the flag is set on target alone.
  target->FreeNotification(link);
  EXPECT_TRUE(target->ComponentState().Contains(csFreeNotification));
  EXPECT_FALSE(link->ComponentState().Contains(csFreeNotification));
  log.clear();
  // The owner frees Plain, Target, Link (last first). Target was asked for a
  // notification, so its removal is announced to the components left; Plain
  // goes quietly.
  delete form;
  EXPECT_EQ(CountOf(log, "Link -Target"), 1);
  EXPECT_EQ(CountOf(log, "Link -Plain"), 0);
  // The owner announces the removal before it frees the component. With a direct delete it is the
  // other way round, and the destructor entry comes first.
  EXPECT_LT(Find(log, "Link -Target"), Find(log, "~Target"));
}

TEST(Component, ReceiverThatFreesAnotherReceiverDuringTheWalk) {
  TLog log;
  auto* x = new TProbe(nullptr, "X", &log);
  auto* r1 = new TProbe(nullptr, "R1", &log);
  auto* r2 = new TProbe(nullptr, "R2", &log);
  auto* r3 = new TProbe(nullptr, "R3", &log);
  x->FreeNotification(r1);
  x->FreeNotification(r2);
  x->FreeNotification(r3);
  // The last subscriber hears first; it frees R2, which must then be skipped.
  r3->OnNotification = [&](TComponent* AComponent, TOperation AOperation) {
    // The test on r2 keeps the callback from freeing it twice, and the comparison with x ignores
    // messages about other components.
    if (AComponent == x && AOperation == opRemove && r2) {
      delete r2;
      r2 = nullptr;
    }
  };
  log.clear();
  delete x;
  EXPECT_EQ(CountOf(log, "R3 -X"), 1);
  EXPECT_EQ(CountOf(log, "R2 -X"), 0);
  // The walk must carry on after the gap: R3 hears, R2 is gone, and R1 still gets its message.
  EXPECT_EQ(CountOf(log, "R1 -X"), 1);
  delete r1;
  delete r3;
}

TEST(Component, ReceiverThatUnsubscribesAnotherOrSkipsInheritedIsToldOnce) {
  TLog log;
  auto* x = new TProbe(nullptr, "X", &log);
  TProbe r1(nullptr, "R1", &log);
  TProbe r2(nullptr, "R2", &log);
  x->FreeNotification(&r1);
  x->FreeNotification(&r2);
  r2.SkipInherited = true;  // an override that forgets the inherited call
  r2.OnNotification = [&](TComponent* AComponent, TOperation) {
    // R2 subscribed last and so hears first. It removes R1 from the list that x is walking, and R1
    // must then hear nothing.
    if (AComponent == x) x->RemoveFreeNotification(&r1);
  };
  log.clear();
  delete x;
  // R2 appears once although it skipped the inherited call, so the walk cannot depend on receivers
  // unsubscribing themselves.
  EXPECT_EQ(log, (TLog{"before X", "~X", "R2 -X"}));
}

TEST(Component, OwnedComponentFreedDuringOwnerNotificationIsNotVisitedAgain) {
  TLog log;
  TProbe form(nullptr, "Form", &log);
  auto* a = new TProbe(&form, "A", &log);
  auto* b = new TProbe(&form, "B", &log);
  auto* c = new TProbe(&form, "C", &log);
  // C hears first (last component) and frees A, which has not heard yet.
  c->OnNotification = [&](TComponent* AComponent, TOperation AOperation) {
    if (AOperation == opInsert && a) {
      TProbe* doomed = a;
      // Cleared before the delete, because freeing A announces its removal to C and enters this
      // callback again. That second call also carries opRemove and is ignored for that reason too.
      a = nullptr;
      delete doomed;
    }
  };
  auto* d = new TProbe(nullptr, "D", &log);
  log.clear();
  form.InsertComponent(d);
  EXPECT_EQ(CountOf(log, "C +D"), 1);
  EXPECT_EQ(CountOf(log, "B +D"), 1);
  EXPECT_EQ(CountOf(log, "D +D"), 1);
  EXPECT_EQ(CountOf(log, "A +D"), 0);
  // The three are B, C and D.
  EXPECT_EQ(form.ComponentCount(), 3);
  (void)b;
}

// One name to try and whether SetName should accept it.
struct TNameCase {
  const char* Name;
  bool Valid;
};

TEST(Component, NameMustBeAnIdentifierOrEmpty) {
  const TNameCase cases[] = {
      {"Button1", true}, {"_hidden", true}, {"a", true}, {"kyxComponentFreeNotifications", true}, {"", true},
      {"1Button", false}, {"Ok Button", false}, {"Ok-Button", false}, {"Ok.Button", false}, {"\xC3\x84pfel", false},
  };
  for (const auto& c : cases) {
    TComponent comp(nullptr);
    // A known earlier name makes it visible that a refused one leaves the component unchanged.
    comp.SetName("Before");
    if (c.Valid) {
      EXPECT_NO_THROW(comp.SetName(c.Name)) << c.Name;
      EXPECT_EQ(comp.Name(), c.Name);
    } else {
      try {
        comp.SetName(c.Name);
        ADD_FAILURE() << "accepted " << c.Name;
      } catch (const EComponentError& e) {
        EXPECT_EQ(e.Message(), "'" + std::string(c.Name) + "' is not a valid component name");
        EXPECT_EQ(comp.Name(), "Before");
      }
    }
  }
}

TEST(Component, NamesAreUniqueAmongTheOwnersComponentsWithoutRegardToCase) {
  // The owner has to be declared before the components it owns. Locals are destroyed in reverse
  // order, so a, b and c have left form by the time it frees what it still owns; otherwise it
  // would delete objects on the stack.
  TComponent form(nullptr);
  TComponent a(&form);
  TComponent b(&form);
  TComponent c(&form);
  a.SetName("Button");
  c.SetName("");  // several unnamed components are fine
  try {
    b.SetName("BUTTON");
    FAIL();
  } catch (const EComponentError& e) {
    EXPECT_EQ(e.Message(), "A component named BUTTON already exists");
  }
  EXPECT_EQ(b.Name(), "");
  // The comparison has to leave out the component being renamed, or a change of case would clash
  // with its own old name.
  a.SetName("BUTTON");  // renaming itself in another case is no clash
  EXPECT_EQ(form.FindComponent("button"), &a);
  EXPECT_EQ(form.FindComponent(""), nullptr);
  EXPECT_EQ(form.FindComponent("Missing"), nullptr);

  // Components of another owner, or without owner, may share the name.
  TComponent other(nullptr);
  EXPECT_NO_THROW(other.SetName("Button"));
}

TEST(Component, InsertingMovesFromThePreviousOwnerAndRefusesADuplicateName) {
  TComponent first(nullptr);
  TComponent second(nullptr);
  auto* item = new TComponent(&first);
  item->SetName("Item");
  // The component is taken from its previous owner without a separate RemoveComponent call, so it
  // is never listed by two owners.
  second.InsertComponent(item);
  EXPECT_EQ(item->Owner(), &second);
  EXPECT_EQ(first.ComponentCount(), 0);
  EXPECT_EQ(second.ComponentCount(), 1);

  auto* clash = new TComponent(&first);
  clash->SetName("Item");
  // The name is checked before the component leaves first. It therefore stays owned there and is
  // freed together with first.
  EXPECT_THROW(second.InsertComponent(clash), EComponentError);
  EXPECT_EQ(clash->Owner(), &first);  // nothing changed
  EXPECT_EQ(second.ComponentCount(), 1);

  // second owns item, so letting item own second would close a circle in which each frees the
  // other.
  EXPECT_THROW(item->InsertComponent(&second), EAssertionFailed);  // no ownership cycle
}

TEST(Component, LoadedClearsLoadingAndDestroyComponentsEmptiesTheOwner) {
  TComponent form(nullptr);
  form.ComponentStateInclude(csLoading);
  form.ComponentStateInclude(csReading);
  // Clears csLoading and leaves csReading as it was; the two flags are independent.
  form.Loaded();
  EXPECT_FALSE(form.ComponentState().Contains(csLoading));
  EXPECT_TRUE(form.ComponentState().Contains(csReading));

  int alive = 0;
  // Counts living instances through a pointer to the test's counter, so the result can be read
  // after the objects are gone.
  struct TCounted : TComponent {
    TCounted(TComponent* AOwner, int* AAlive) : TComponent(AOwner), FAlive(AAlive) { ++*FAlive; }
    ~TCounted() override { --*FAlive; }
    int* FAlive;
  };
  new TCounted(&form, &alive);
  new TCounted(&form, &alive);
  EXPECT_EQ(alive, 2);
  form.DestroyComponents();
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(form.ComponentCount(), 0);
}

TEST(Component, NameIsPublishedButNotStored) {
  TComponent comp(nullptr);
  // Name is declared further up the class chain, so looking it up through TProbe shows that
  // published properties are inherited. The same entry then works on a plain TComponent.
  const TPropInfo* name = GetPropInfo(TProbe::StaticClass(), "Name");
  ASSERT_NE(name, nullptr);
  EXPECT_FALSE(IsStoredProp(&comp, name));
  // Writing through the property applies the same name check as SetName, as the EComponentError
  // below shows.
  SetStrProp(&comp, name, "Renamed");
  EXPECT_EQ(comp.Name(), "Renamed");
  EXPECT_THROW(SetStrProp(&comp, name, "not valid"), EComponentError);
}

TEST(Component, ClassFactoryCreatesWithOwner) {
  TComponent form(nullptr);
  // The factory returns the base type, hence the dynamic_cast. The new probe belongs to form,
  // which frees it at the end of the test.
  TObject* made = TProbe::StaticClass()->Create(&form);
  auto* probe = dynamic_cast<TProbe*>(made);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->Owner(), &form);
  EXPECT_EQ(form.ComponentCount(), 1);
}

}  // namespace
}  // namespace kyx
