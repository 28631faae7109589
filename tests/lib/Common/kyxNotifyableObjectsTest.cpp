// The notifying persistent object: life cycle and hooks, lists on demand,
// safe self-release, relaying, owned object properties, property information,
// and the same contract for other kinds of object.

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxTypes.h"

namespace kyx {
namespace {

using TNotifyableLog = std::vector<std::string>;

// Deletes through TObject, so one deleter serves the various classes here. Tests that need an
// object to die at a certain point hold it as a raw pointer instead.
struct TNotifyableDeleter {
  void operator()(TObject* AObject) const { delete AObject; }
};
template <class T>
using TNotifyableOwned = std::unique_ptr<T, TNotifyableDeleter>;

// Records its hooks and the changes it hears.
class THooked : public TkyxPersistent {
  KYX_DECLARE_CLASS(THooked, TkyxPersistent)
public:
  TNotifyableLog Hooks;
  TNotifyableLog Heard;
  // Runs after the change has been recorded, so a test can announce again or free the sender from
  // inside a handler and still find the outer message first in Heard.
  std::function<void(THooked&, const std::string&)> OnHeard;
  bool IgnoreRelays = false;

  void Changed(TObject* ASender, TObject*, TObject* AInitiator, const std::string& APropertyName) {
    // Sender and initiator are the same object for a direct announcement. They differ when an
    // owner passes on a change of its part, and the suffix makes that visible in the log.
    Heard.push_back(APropertyName + (AInitiator == ASender ? "" : "(relayed)"));
    if (OnHeard) OnHeard(*this, APropertyName);
  }
  TkyxPropertyChangeNotifyEvent Handler() { return TkyxPropertyChangeNotifyEvent::Of(this, &THooked::Changed); }

  int32_t Level() const { return FLevel; }
  void LevelSet(int32_t AValue) { PropertyUpdate("Level", FLevel, AValue); }
  THooked* Child() const { return FChild; }

protected:
  void CreateInit() override { Hooks.push_back("CreateInit"); }
  void DefaultsInit() override { Hooks.push_back("DefaultsInit"); }
  void StateUpdateBegin() override { Hooks.push_back("Begin(" + StateName() + ")"); }
  void StateUpdateEnd() override { Hooks.push_back("End(" + StateName() + ")"); }
  // Lets a test switch off the passing on of changes: returning true makes PropertyChangeNotify
  // drop what it received.
  bool PropertyChangeNotifyIgnore(TObject*, TObject*, TObject*, const std::string&) override { return IgnoreRelays; }

private:
  // Gives the state as it is when the hook runs. The expected entries name the new state, as in
  // "Begin(kyxposLoading)", so the state must already have changed before the hook is called.
  std::string StateName() const { return GetEnumName(TypeInfo<TkyxPersistentObjectState>(), State()); }

  int32_t FLevel = 0;
  THooked* FChild = nullptr;
};

KYX_IMPLEMENT_CLASS(THooked) {
  b.Prop("Level", &THooked::Level, &THooked::LevelSet);
  b.Prop("Child", &THooked::Child);
}

TEST(PersistentLifeCycleTest, FreshObjectIsReadyAfterItsHooksRanInOrder) {
  TNotifyableOwned<THooked> object(Create<THooked>());
  EXPECT_EQ(object->State(), kyxposReady);
  EXPECT_EQ(object->StatePrevious(), kyxposInitializing);
  EXPECT_FALSE(object->StateNotificationPending());
  EXPECT_EQ(object->Hooks, (TNotifyableLog{"CreateInit", "DefaultsInit", "End(kyxposReady)"}));
  EXPECT_FALSE(object->InDestroy());
}

// Loading and Assigning count as updating states, Saving does not. Begin runs on entering an
// updating state from a state that is not one, End on returning from one to Ready, and a move from
// Assigning to Loading stays inside the same update and runs neither.
TEST(PersistentLifeCycleTest, StateChangesRunAtMostOneHook) {
  struct TCase {
    TkyxPersistentObjectState From;
    TkyxPersistentObjectState To;
    const char* Hook;  // "" for none
  };
  const TCase cases[] = {
      {kyxposReady, kyxposLoading, "Begin(kyxposLoading)"},
      {kyxposLoading, kyxposReady, "End(kyxposReady)"},
      {kyxposReady, kyxposSaving, ""},
      {kyxposSaving, kyxposReady, ""},
      {kyxposReady, kyxposAssigning, "Begin(kyxposAssigning)"},
      {kyxposAssigning, kyxposLoading, ""},
      {kyxposInitializing, kyxposLoading, "Begin(kyxposLoading)"},
      {kyxposSaving, kyxposLoading, "Begin(kyxposLoading)"},
      {kyxposReady, kyxposReady, ""},
  };
  for (const TCase& c : cases) {
    TNotifyableOwned<THooked> object(Create<THooked>());
    object->StateSet(c.From);
    // Creation and the move to the From state have left entries of their own; only the hook of the
    // tested change may remain.
    object->Hooks.clear();
    object->StateSet(c.To);
    SCOPED_TRACE(std::to_string(c.From) + " -> " + std::to_string(c.To));
    EXPECT_EQ(object->Hooks, c.Hook[0] ? TNotifyableLog{c.Hook} : TNotifyableLog{});
    EXPECT_EQ(object->StatePrevious(), c.From);
    EXPECT_EQ(object->State(), c.To);
  }
}

// The probe's body runs from inside the delete, while the object tells its free observers. That is
// the moment at which asking for new lists must fail and removing must stay quiet.
TEST(PersistentLifeCycleTest, DestroyingObjectRefusesNewListsButStillRemovesSilently) {
  auto* object = Create<THooked>();
  TNotifyableOwned<THooked> watcher(Create<THooked>());
  std::vector<std::string> failures;
  class TProbe : public TObject {
  public:
    std::function<void(TObject*)> Body;
    void Freed(TObject* Sender) { Body(Sender); }
  } probe;
  probe.Body = [&](TObject* Sender) {
    auto* dying = static_cast<TkyxPersistent*>(Sender);  // only that part of it is left
    EXPECT_TRUE(dying->InDestroy());
    // Records how an action ended: the bare title for EkyxDestroyInProgress, the title with ":
    // assertion" for a failed assertion, and with ": passed" if nothing was raised. The final
    // comparison thus checks the kind of refusal as well as its order.
    auto expectFailure = [&](const std::function<void()>& AAction, const char* ATitle) {
      try {
        AAction();
        failures.push_back(std::string(ATitle) + ": passed");
      } catch (const EkyxDestroyInProgress&) {
        failures.push_back(ATitle);
      } catch (const EAssertionFailed&) {
        failures.push_back(std::string(ATitle) + ": assertion");
      }
    };
    expectFailure([&] { dying->PropertyChangeNotifications(); }, "change list");
    expectFailure([&] { dying->FreeNotificationForce(TNotifyEvent::Of(watcher.get(), &TkyxPersistent::FreeOnNotify)); },
                  "force");
    expectFailure([&] { dying->StateSet(kyxposReady); }, "state");
    // The watcher was never subscribed, so these removals find nothing, and they must not raise
    // although the object is dying. An observer's clean-up code can therefore run at this point
    // without a check of its own.
    dying->FreeNotificationRemove(watcher.get());
    dying->PropertyChangeNotificationRemove(watcher.get());
    TkyxPersistent::NotificationsRegister(dying, false, watcher->Handler(), TNotifyEvent());
    // Asking with true would create a missing list, which a dying object refuses by returning null
    // here, whereas PropertyChangeNotifications raises.
    EXPECT_EQ(PropertyChangeNotificationsOf(dying, true), nullptr);
    EXPECT_EQ(FreeNotificationsOf(dying, true), nullptr);
    EXPECT_NE(FreeNotificationsOf(dying, false), nullptr);  // the existing one
  };
  // Besides leading into the probe, this subscription creates the free list that the last check in
  // the body expects to find.
  FreeNotificationAddTo(object, TNotifyEvent::Of(&probe, &TProbe::Freed));
  delete object;
  // A state change on a dying object is a programming error and fails by assertion, unlike the two
  // refused lists.
  EXPECT_EQ(failures, (TNotifyableLog{"change list", "force", "state: assertion"}));
}

TEST(PersistentNotificationTest, AnnouncingWithoutObserversCreatesNoList) {
  TNotifyableOwned<THooked> object(Create<THooked>());
  object->LevelSet(3);
  object->PropertyChanged("Anything");
  // The Existing accessors return null while there is no list. They have to be checked first,
  // because the plain accessor used below creates the list on demand.
  EXPECT_EQ(object->PropertyChangeNotificationsExisting(), nullptr);
  EXPECT_EQ(object->FreeNotificationsExisting(), nullptr);
  EXPECT_NE(object->PropertyChangeNotifications(), nullptr);
  EXPECT_EQ(object->PropertyChangeNotifications()->Sender(), object.get());
}

// Two announcements are running when FreeSafe is called: "Outer", and "Inner" made from its first
// handler. The end of the inner one must not free the object, since the outer one still has the
// second observer to call.
TEST(PersistentNotificationTest, FreeSafeInsideOwnHandlerWaitsForTheOutermostNotification) {
  auto* object = Create<THooked>();
  TNotifyableOwned<THooked> first(Create<THooked>());
  TNotifyableOwned<THooked> second(Create<THooked>());
  bool freed = false;
  class TFreedFlag : public TObject {
  public:
    bool* Flag;
    void Freed(TObject*) { *Flag = true; }
  } flag;
  flag.Flag = &freed;
  FreeNotificationAddTo(object, TNotifyEvent::Of(&flag, &TFreedFlag::Freed));
  object->PropertyChangeNotificationAdd(first->Handler());
  object->PropertyChangeNotificationAdd(second->Handler());
  first->OnHeard = [&](THooked&, const std::string& AName) {
    if (AName == "Outer") object->PropertyChanged("Inner");
    if (AName == "Inner") {
      object->FreeSafe();
      // Still inside both notifications, so the release may only have been noted down.
      EXPECT_FALSE(freed);
    }
  };
  object->PropertyChanged("Outer");
  EXPECT_TRUE(freed);
  // Both handlers heard both announcements before the object went.
  EXPECT_EQ(first->Heard, (TNotifyableLog{"Outer", "Inner"}));
  // The second observer hears "Inner" first, because that announcement runs to its end within the
  // first observer's handling of "Outer".
  EXPECT_EQ(second->Heard, (TNotifyableLog{"Inner", "Outer"}));
  // Outside a notification FreeSafe frees at once.
  auto* other = Create<THooked>();
  FreeNotificationAddTo(other, TNotifyEvent::Of(&flag, &TFreedFlag::Freed));
  // The first object's release has set the flag, so it must be cleared for the second check to
  // mean anything.
  freed = false;
  other->FreeSafe();
  EXPECT_TRUE(freed);
}

TEST(PersistentNotificationTest, OwnersRelayTheirPartsChangesKeepingTheInitiator) {
  TNotifyableOwned<THooked> owner(Create<THooked>());
  TNotifyableOwned<THooked> part(Create<THooked>());
  TNotifyableOwned<THooked> watcher(Create<THooked>());
  // The owner observes its part with PropertyChangeNotify, which announces the same name again on
  // the owner. The watcher then sees the owner as sender and the part as initiator, hence
  // "(relayed)".
  part->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(owner.get(), &TkyxPersistent::PropertyChangeNotify));
  owner->PropertyChangeNotificationAdd(watcher->Handler());
  part->LevelSet(5);
  part->PropertiesChanged({"A", "B"});
  EXPECT_EQ(watcher->Heard, (TNotifyableLog{"Level(relayed)", "A(relayed)", "B(relayed)"}));
  // From here on the owner drops what it hears, so the part's next change does not reach the
  // watcher and the count stays at three.
  owner->IgnoreRelays = true;
  part->LevelSet(6);
  EXPECT_EQ(watcher->Heard.size(), 3u);
}

TEST(PersistentNotificationTest, PropertyChangedCReachesEveryKindOfNotifyingObject) {
  // Not notifying: nothing, and no error.
  TObject plain;
  TkyxPersistent::PropertyChangedC(&plain, &plain, "X");
  TkyxPersistent::PropertyChangedC(nullptr, nullptr, "X");
  // A component gets its helper child and list on the way.
  auto* component = Create<TComponent>(nullptr);
  TkyxPersistent::PropertyChangedC(component, component, "X");
  // A component keeps its list in a child component found by this name, and the announcement alone
  // is enough to create it, although nobody observes.
  EXPECT_NE(component->FindComponent("kyxComponentPropertyChangeNotifications"), nullptr);
  delete component;
  // A persistent object through its own announcement (its hooks see it).
  TNotifyableOwned<THooked> object(Create<THooked>());
  TNotifyableOwned<THooked> watcher(Create<THooked>());
  object->PropertyChangeNotificationAdd(watcher->Handler());
  PropertyChangedOf(object.get(), "Y");
  // Naming another object as initiator marks the change as relayed, though the sender is still the
  // object itself.
  PropertyChangedOf(object.get(), "Z", watcher.get());
  EXPECT_EQ(watcher->Heard, (TNotifyableLog{"Y", "Z(relayed)"}));
}

TEST(PersistentNotificationTest, NotificationsRegisterAddsAndRemovesBothHandlers) {
  TNotifyableOwned<THooked> object(Create<THooked>());
  TNotifyableOwned<THooked> watcher(Create<THooked>());
  const auto onFreed = TNotifyEvent::Of(watcher.get(), &TkyxPersistent::FreeOnNotify);
  TkyxPersistent::NotificationsRegister(nullptr, false, watcher->Handler(), onFreed);  // nothing
  // Adding is stricter than removing: a missing object is accepted when removing but fails an
  // assertion when adding, and so does adding with both handlers empty.
  EXPECT_THROW(TkyxPersistent::NotificationsRegister(nullptr, true, watcher->Handler(), onFreed), EAssertionFailed);
  EXPECT_THROW(TkyxPersistent::NotificationsRegister(object.get(), true, {}, {}), EAssertionFailed);
  TkyxPersistent::NotificationsRegister(object.get(), true, watcher->Handler(), onFreed);
  EXPECT_EQ(object->PropertyChangeNotifications()->Count(), 1);
  EXPECT_EQ(object->FreeNotifications()->Count(), 1);
  TkyxPersistent::NotificationsRegister(object.get(), false, watcher->Handler(), onFreed);
  EXPECT_EQ(object->PropertyChangeNotifications()->Count(), 0);
  EXPECT_EQ(object->FreeNotifications()->Count(), 0);
}

// Force accepts an observer that is already in the list and leaves a single entry, while Add
// raises for it. An empty handler is refused even by Force.
TEST(PersistentNotificationTest, ForceAddsOnceAndAddRefusesASecondHandler) {
  TNotifyableOwned<THooked> object(Create<THooked>());
  TNotifyableOwned<THooked> watcher(Create<THooked>());
  object->PropertyChangeNotificationForce(watcher->Handler());
  object->PropertyChangeNotificationForce(watcher->Handler());
  EXPECT_EQ(object->PropertyChangeNotifications()->Count(), 1);
  EXPECT_THROW(object->PropertyChangeNotificationAdd(watcher->Handler()), Exception);
  EXPECT_THROW(object->PropertyChangeNotificationForce({}), EAssertionFailed);
  object->FreeNotificationForce(TNotifyEvent::Of(watcher.get(), &TkyxPersistent::FreeOnNotify));
  object->FreeNotificationForce(TNotifyEvent::Of(watcher.get(), &TkyxPersistent::FreeOnNotify));
  EXPECT_EQ(object->FreeNotifications()->Count(), 1);
}

// The first form copies a published value from source to target, the later ones only announce a
// name on the targets. Each acts only if the given initiator is the source itself and the changed
// name matches.
TEST(PersistentNotificationTest, PropagationCopiesPublishedValuesAndAnnouncesOnTargets) {
  TNotifyableOwned<THooked> source(Create<THooked>());
  TNotifyableOwned<THooked> target(Create<THooked>());
  TNotifyableOwned<THooked> watcher(Create<THooked>());
  target->PropertyChangeNotificationAdd(watcher->Handler());
  source->LevelSet(7);
  // The refused cases in turn: the initiator is not the source, the names differ, the property
  // does not exist, and a pattern is given where a value has to be copied from one named property.
  EXPECT_FALSE(source->PropertyChangedCheckPropagate(target.get(), "Level", "Level", target.get(), ""));
  EXPECT_FALSE(source->PropertyChangedCheckPropagate(source.get(), "Level", "Other", target.get(), ""));
  EXPECT_FALSE(source->PropertyChangedCheckPropagate(source.get(), "Missing", "Missing", target.get(), ""));
  EXPECT_FALSE(source->PropertyChangedCheckPropagate(source.get(), "Lev*", "Level", target.get(), "Level"));
  // Names match without regard to case. The target receives 7 through its own setter, which is why
  // its watcher hears "Level".
  EXPECT_TRUE(source->PropertyChangedCheckPropagate(source.get(), "Level", "level", target.get(), ""));
  EXPECT_EQ(target->Level(), 7);
  EXPECT_EQ(watcher->Heard, (TNotifyableLog{"Level"}));

  watcher->Heard.clear();
  // The two name lists run in parallel. "GainLeft" matches "Gain*" at index 1, so the target
  // announces "P2", the name at the same index.
  EXPECT_TRUE(source->PropertyChangeNamesCheckPropagate(source.get(), {"Level", "Gain*", "X"}, "GainLeft",
                                                        {"P1", "P2", "P3"}, target.get()));
  EXPECT_FALSE(source->PropertyChangeNamesCheckPropagate(target.get(), {"Level"}, "Level", {"P1"}, target.get()));
  EXPECT_EQ(watcher->Heard, (TNotifyableLog{"P2"}));
  // One source name with no target name breaks the pairing by index and fails an assertion.
  EXPECT_THROW(source->PropertyChangeNamesCheckPropagate(source.get(), {"A"}, "A", {}, target.get()), EAssertionFailed);

  watcher->Heard.clear();
  // Here each name has its own list of targets. "*" matches "Level" at index 0, so "Q1" is
  // announced once per entry of the first list; the target stands there twice and announces twice.
  // "Y" does not match, so "Q2" is not heard.
  source->PropertyChangeNamesCheckPropagate2(source.get(), {"*", "Y"}, "Level", {"Q1", "Q2"},
                                             {{target.get(), target.get()}, {target.get()}});
  EXPECT_EQ(watcher->Heard, (TNotifyableLog{"Q1", "Q1"}));
}

// --- Property information and owned object properties

class TPart : public TkyxPersistent {
  KYX_DECLARE_CLASS(TPart, TkyxPersistent)
};
KYX_IMPLEMENT_CLASS(TPart) {}

class TContainer : public TkyxPersistent {
  KYX_DECLARE_CLASS(TContainer, TkyxPersistent)
public:
  // Creates the part at the first call and returns the same one afterwards. The container owns it
  // and frees it on its own destruction, so callers must not delete it.
  TPart* Part() { return ObjectPropertyForce(FPart, "Part"); }
  TPart* PartPeek() const { return FPart; }
  TkyxPersistent* Hidden() { return ObjectPropertyForce(FHidden, "Hidden"); }
  TkyxPersistent*& HiddenField() { return FHidden; }
  TPart*& PartField() { return FPart; }
  // With FillInFactory set, it stores and registers a part in the field itself and then returns
  // another object. ObjectPropertyForceWith must notice that the field has been filled meanwhile
  // and keep what is there.
  TObject* Factory(TClass AClass) {
    FactoryClasses.push_back(AClass->Name());
    if (FillInFactory) {
      FPart = Create<TPart>();
      ObjectPropertyRegister(FPart, "Part");
    }
    return AClass->Create();
  }
  TNotifyableLog FactoryClasses;
  bool FillInFactory = false;

protected:
  // "Hidden" is not published, so type information cannot tell its class, and the field's declared
  // type is only the base class. This override makes ObjectPropertyForce create a TPart for it.
  TClass PropertyClassGet(const std::string& APropertyName) const override {
    return APropertyName == "Hidden" ? TPart::StaticClass() : nullptr;
  }

private:
  TPart* FPart = nullptr;
  TkyxPersistent* FHidden = nullptr;
};
KYX_IMPLEMENT_CLASS(TContainer) {
  // Publishes the peeking getter, so reading the property through type information gives null
  // until the part exists and does not create it.
  b.Prop("Part", &TContainer::PartPeek);
}

// The parts are forced in the order Part, Hidden and are freed in the opposite order. Each watcher
// sits in the list of a different object, so the log shows the order of release, not the order of
// subscription.
TEST(ObjectPropertyTest, ForcedPropertiesAreCreatedOnceAndFreedBeforeObserversAreTold) {
  auto* container = Create<TContainer>();
  TPart* part = container->Part();
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(container->Part(), part);
  EXPECT_EQ(part->State(), kyxposReady);
  TkyxPersistent* hidden = container->Hidden();
  EXPECT_STREQ(hidden->ClassType()->Name().c_str(), "TPart");

  TNotifyableLog order;
  class TOrderWatcher : public TkyxPersistent {
  public:
    TNotifyableLog* Order;
    std::string Name;
    void Freed(TObject*) { Order->push_back(Name); }
  };
  // The returned owner keeps the watcher alive past the delete of the container; a watcher that
  // went earlier would not be there to log the release.
  auto watch = [&](TkyxPersistent* AObject, const char* AName) {
    auto* w = Create<TOrderWatcher>();
    w->Order = &order;
    w->Name = AName;
    FreeNotificationAddTo(AObject, TNotifyEvent::Of(w, &TOrderWatcher::Freed));
    return TNotifyableOwned<TOrderWatcher>(w);
  };
  auto w1 = watch(container, "container");
  auto w2 = watch(part, "part");
  auto w3 = watch(hidden, "hidden");
  delete container;
  // The last registered first; the container's observers after all its parts.
  EXPECT_EQ(order, (TNotifyableLog{"hidden", "part", "container"}));
}

TEST(ObjectPropertyTest, ForceWithUsesTheCallersFactoryAndKeepsWhatTheFactoryStored) {
  TNotifyableOwned<TContainer> container(Create<TContainer>());
  const auto factory = TkyxObjectPropertyFactory::Of(container.get(), &TContainer::Factory);
  container->FillInFactory = true;
  TPart* part = container->ObjectPropertyForceWith(container->PartField(), "Part", factory);
  EXPECT_EQ(container->FactoryClasses, (TNotifyableLog{"TPart"}));
  EXPECT_EQ(part, container->PartPeek());
  // The field is already filled, so the factory is not asked again and its log still holds one
  // class.
  EXPECT_EQ(container->ObjectPropertyForceWith(container->PartField(), "Part", factory), part);
  EXPECT_EQ(container->FactoryClasses.size(), 1u);
  EXPECT_THROW(container->ObjectPropertyForceWith(container->HiddenField(), "Hidden", {}), EAssertionFailed);
  // Registering the same name for another field is a programming error.
  EXPECT_THROW(container->ObjectPropertyRegister(container->HiddenField(), "Part"), EAssertionFailed);
}

TEST(PropertyInformationTest, LookupsAndTheirErrors) {
  TNotifyableOwned<TContainer> container(Create<TContainer>());
  // Lookup ignores case: "part" finds the property published as "Part".
  EXPECT_NE(TkyxPersistent::PropInfoGet(TContainer::StaticClass(), "part", true), nullptr);
  EXPECT_EQ(container->PropInfoGet("Nothing", false), nullptr);
  struct TCase {
    std::function<void()> Action;
    const char* Message;
  };
  // The messages start with the class of the object asked, TContainer, and the name of the method
  // that failed, so both are part of what callers may rely on.
  const TCase cases[] = {
      {[&] { container->PropInfoGet("Nothing", true); }, "TContainer.PropInfoGet: property Nothing not found"},
      {[&] { container->PropInfoGet_Class("Nothing", nullptr); },
       "TContainer.PropInfoGet_Class: class for property Nothing could not be found"},
      {[&] { container->PropInfoGet_Class("Part", THooked::StaticClass()); },
       "TContainer.PropInfoGet_Class: property Part is not a THooked-descendant object"},
  };
  for (const TCase& c : cases) {
    try {
      c.Action();
      ADD_FAILURE() << "no error for " << c.Message;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.Message()), c.Message);
    }
  }
  TNotifyableOwned<THooked> hooked(Create<THooked>());
  // "Level" is an integer property and has no object class to return, which raises a property
  // error rather than one of the messages above.
  EXPECT_THROW(hooked->PropInfoGet_Class("Level", nullptr), EPropertyError);
  // The class comes from the PropertyClassGet override, as "Hidden" is not published.
  EXPECT_EQ(container->PropInfoGet_Class("Hidden", TkyxPersistent::StaticClass()), TPart::StaticClass());
  EXPECT_EQ(TkyxPersistent::GetObjectProp(container.get(), "Part"), nullptr);
  container->Part();
  EXPECT_EQ(TkyxPersistent::GetObjectProp(container.get(), "Part"), container->PartPeek());
}

// --- Object properties that know their container

class TNamedProperty : public TkyxPersistentObjectPropertyBase {
public:
  using TkyxPersistentObjectPropertyBase::TkyxPersistentObjectPropertyBase;
};

// The property object does not own its container and may outlive it, as it does here. Once the
// container is gone, asking for it fails an assertion instead of handing out a dangling pointer. A
// null container is refused at creation.
TEST(ObjectPropertyBaseTest, ContainerLinkClearsItselfWhenTheContainerGoes) {
  auto* container = Create<THooked>();
  TNotifyableOwned<TNamedProperty> property(Create<TNamedProperty>(container, "Gain"));
  EXPECT_EQ(property->Container(), container);
  EXPECT_EQ(property->Name(), "Gain");
  EXPECT_EQ(GetStrProp(property.get(), "Name"), "Gain");
  delete container;
  EXPECT_THROW(property->Container(), EAssertionFailed);
  EXPECT_THROW(Create<TNamedProperty>(nullptr, "X"), EAssertionFailed);
}

// The getter returns null, yet creating an object of this class raises: what counts is the
// declared type of the published property, not its value.
class TPublishesAPropertyObject : public TkyxPersistent {
  KYX_DECLARE_CLASS(TPublishesAPropertyObject, TkyxPersistent)
public:
  TkyxPersistentObjectPropertyBase* Value() const { return nullptr; }
};
KYX_IMPLEMENT_CLASS(TPublishesAPropertyObject) { b.Prop("Value", &TPublishesAPropertyObject::Value); }

// A class without such a property, and one derived from it that adds one.
class TPublishesAPlainObject : public TkyxPersistent {
  KYX_DECLARE_CLASS(TPublishesAPlainObject, TkyxPersistent)
public:
  TkyxPersistent* Plain() const { return nullptr; }
};
KYX_IMPLEMENT_CLASS(TPublishesAPlainObject) { b.Prop("Plain", &TPublishesAPlainObject::Plain); }

// Inherits the harmless property and adds the refused one, so a result found for the parent class
// must not be taken over for this class.
class TAddsAPropertyObject : public TPublishesAPlainObject {
  KYX_DECLARE_CLASS(TAddsAPropertyObject, TPublishesAPlainObject)
public:
  TkyxPersistentObjectPropertyBase* Value() const { return nullptr; }
};
KYX_IMPLEMENT_CLASS(TAddsAPropertyObject) { b.Prop("Value", &TAddsAPropertyObject::Value); }

TEST(ObjectPropertyBaseTest, PublishedPropertyObjectsCannotBeFilledFromTypeInformation) {
  // Every object is checked, whatever objects of its class or of its parent
  // class were made before.
  const std::function<TkyxPersistent*()> makers[] = {
      [] { return Create<TPublishesAPlainObject>(); }, [] { return Create<TPublishesAPropertyObject>(); },
      [] { return Create<TAddsAPropertyObject>(); }, [] { return Create<TPublishesAPlainObject>(); }};
  // Pairs with makers by index. The parent class comes first and again last, around the derived
  // class that raises.
  const bool raises[] = {false, true, true, false};
  // In the second round the classes have been met before, and the outcome must be the same: index
  // 2 raises in both rounds, index 3 in neither.
  for (int round = 0; round < 2; ++round)
    for (size_t i = 0; i < std::size(makers); ++i) {
      SCOPED_TRACE(std::to_string(round) + "/" + std::to_string(i));
      if (raises[i]) {
        EXPECT_THROW(makers[i](), EkyxNotSupported);
      } else {
        TkyxPersistent* object = nullptr;
        EXPECT_NO_THROW(object = makers[i]());
        delete object;
      }
    }
}

// --- Other kinds of notifying object

class TListLike : public TObject, public TkyxNotificationLists {
public:
  // The lists are a second base class and cannot know the object they belong to, so it is handed
  // to them together with its kind.
  explicit TListLike(TkyxNotifyingKind AKind) : TkyxNotificationLists(this, AKind) {}
  // The lists are released here, while the TObject part that their observers get as sender has not
  // yet been destroyed.
  ~TListLike() override { NotificationListsFree(); }
  // Marks the object as dying before the inherited step, so that code called from there on already
  // gets the refusals of a dying object.
  void BeforeDestruction() override {
    InDestroySet();
    TObject::BeforeDestruction();
  }
  using TkyxNotificationLists::PropertyChanged;
  // Logs the name and passes it on. Own therefore tells whether an announcement came through the
  // object's method or went straight to its list.
  void PropertyChanged(TObject* AInitiator, const std::string& APropertyName) override {
    Own.push_back(APropertyName);
    TkyxNotificationLists::PropertyChanged(AInitiator, APropertyName);
  }
  TNotifyableLog Own;
};

TEST(NotifyingKindsTest, ListsAndCollectionsShareTheContract) {
  auto* list = new TListLike(kyxnkObjectList);
  auto* item = new TListLike(kyxnkCollectionItem);
  TNotifyableOwned<THooked> watcher(Create<THooked>());
  PropertyChangeNotificationAddTo(list, watcher->Handler());
  PropertyChangeNotificationAddTo(item, watcher->Handler());
  // An object list announces through its own method, an item through its list.
  TkyxPersistent::PropertyChangedC(list, list, "ItemAdded");
  TkyxPersistent::PropertyChangedC(item, item, "Caption");
  EXPECT_EQ(list->Own, (TNotifyableLog{"ItemAdded"}));
  EXPECT_TRUE(item->Own.empty());
  EXPECT_EQ(watcher->Heard, (TNotifyableLog{"ItemAdded", "Caption"}));
  // The method found for the item leads to its own announcement, although PropertyChangedC goes
  // past it for the same object.
  PropertyChangedMethodFind(item)("Width");
  EXPECT_EQ(item->Own, (TNotifyableLog{"Width"}));

  // The free list exists already, though so far only change handlers were added.
  TkyxFreeNotifications* frees = FreeNotificationsOf(list, false);
  EXPECT_EQ(frees->Owner(), list);
  FreeNotificationAddTo(list, TNotifyEvent::Of(watcher.get(), &TkyxPersistent::FreeOnNotify));
  FreeNotificationRemoveFrom(list, watcher.get());
  EXPECT_EQ(frees->Count(), 0);
  delete list;
  delete item;
  // The deleted list and item must leave nothing behind in the watcher's own free list, or the
  // watcher would later call objects that are gone.
  EXPECT_EQ(watcher->FreeNotifications()->Count(), 0);
}

TEST(NotifyingKindsTest, DestroyInProgressCheckTable) {
  TNotifyableOwned<THooked> persistent(Create<THooked>());
  auto* component = Create<TComponent>(nullptr);
  TListLike list(kyxnkObjectList);
  TObject plain;
  // A missing object counts as being destroyed. The casts choose between the overloads, as a bare
  // null would not say which one is meant.
  EXPECT_TRUE(EkyxDestroyInProgress::Check(static_cast<const TObject*>(nullptr)));
  EXPECT_TRUE(EkyxDestroyInProgress::Check(static_cast<const TkyxPersistent*>(nullptr)));
  EXPECT_FALSE(EkyxDestroyInProgress::Check(persistent.get()));
  EXPECT_FALSE(EkyxDestroyInProgress::Check(component));
  EXPECT_FALSE(EkyxDestroyInProgress::Check(&list));
  EXPECT_FALSE(EkyxDestroyInProgress::Check(&plain));
  // Only starts the component's destruction, so the check changes while the object still exists
  // and has to be deleted below.
  component->Destroying();
  EXPECT_TRUE(EkyxDestroyInProgress::Check(component));
  delete component;
  EXPECT_THROW(EkyxDestroyInProgress::CheckRaise(true), EkyxDestroyInProgress);
  EXPECT_THROW(EkyxDestroyInProgress::StateCheckRaise(kyxposDestroying), EkyxDestroyInProgress);
  EkyxDestroyInProgress::StateCheckRaise(kyxposLoading);
  EXPECT_STREQ(EkyxDestroyInProgress().what(), "Object is being finalized");
}

// Lists whose TkyxNotificationLists part lies at different distances from
// their TObject part, one of them with the TObject part itself away from the
// object's start: the destroy check and the list lookup must reach each
// object's own part, also when the types are met one after the other.
class TLayoutPadding {
public:
  virtual ~TLayoutPadding() = default;
  double Padding[3] = {};
};

// The lists follow TFirstBases in memory, so their distance from the TObject part grows with the
// size of those bases.
template <class TFirstBases>
class TLaidOutList : public TFirstBases, public TkyxNotificationLists {
public:
  TLaidOutList() : TkyxNotificationLists(this, kyxnkObjectList) {}
  ~TLaidOutList() override { NotificationListsFree(); }
  // Sets the dying mark on a living object, which allows the refusals to be checked without
  // running a destructor.
  void Finishing() { InDestroySet(); }
};

class TObjectWithData : public TObject {
public:
  int64_t Data[5] = {};
};

// The padding comes first and has virtual methods of its own, which moves the TObject part away
// from the start of the whole object.
class TPaddedObject : public TLayoutPadding, public TObject {};

TEST(NotifyingKindsTest, ListsAreFoundWhereverTheirPartLies) {
  TLaidOutList<TObject> near;
  TLaidOutList<TObjectWithData> far;
  TLaidOutList<TPaddedObject> shifted;
  TNotifyableOwned<THooked> watcher(Create<THooked>());
  struct TCase {
    const char* Name;
    TObject* Object;
    TkyxNotificationLists* Lists;
    std::function<void()> Finishing;
  };
  const std::vector<TCase> cases{
      {"near", &near, &near, [&] { near.Finishing(); }},
      {"far", &far, &far, [&] { far.Finishing(); }},
      {"shifted", &shifted, &shifted, [&] { shifted.Finishing(); }},
  };
  // Makes sure that the layout really is shifted; if both addresses were equal, the third case
  // would check nothing new.
  ASSERT_NE(static_cast<void*>(static_cast<TObject*>(&shifted)), static_cast<void*>(&shifted));
  // Goes through the types one after the other, and the second loop starts over with the first. A
  // distance remembered from one type and used for the next would find the wrong part.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_FALSE(EkyxDestroyInProgress::Check(c.Object));
    TkyxFreeNotifications* frees = FreeNotificationsOf(c.Object, true);
    ASSERT_NE(frees, nullptr);
    EXPECT_EQ(frees, c.Lists->FreeNotificationsExisting());
    EXPECT_EQ(frees->Owner(), c.Object);
    EXPECT_EQ(PropertyChangeNotificationsOf(c.Object, true), c.Lists->PropertyChangeNotifications());
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Finishing();
    EXPECT_TRUE(EkyxDestroyInProgress::Check(c.Object));
    // With true a dying object gives no list at all, not even the one made in the first loop; with
    // false that list can still be reached.
    EXPECT_EQ(FreeNotificationsOf(c.Object, true), nullptr);
    EXPECT_EQ(FreeNotificationsOf(c.Object, false), c.Lists->FreeNotificationsExisting());
    EXPECT_THROW(FreeNotificationAddTo(c.Object, TNotifyEvent::Of(watcher.get(), &TkyxPersistent::FreeOnNotify)),
                 EkyxDestroyInProgress);
  }
}

// An interfaced object that is notifying through the helper.
class TNotifyingValue : public TInterfacedObject, public IkyxNotifyable {
public:
  // Setup returns the helper and fills the two list fields. It asks this object for its state on
  // the way, so the fields need the null values they get from their initializers.
  TNotifyingValue() { FImpl = TkyxNotifyableImpl::Setup(this, FChanges, FFrees); }
  // The value owns the helper and both lists. It announces its destruction through the state
  // first, then releases the helper before the lists the helper works on.
  ~TNotifyingValue() override {
    FImpl->StateSet(kyxposDestroying);
    delete FImpl;
    delete FChanges;
    delete FFrees;
  }
  TkyxPropertyChangeNotifications* ChangeNotificationsGet() override { return FImpl->ChangeNotificationsGet(); }
  TkyxFreeNotifications* FreeNotificationsGet() override { return FImpl->FreeNotificationsGet(); }
  // Asked while the helper is being set up, before FImpl is stored.
  TkyxPersistentObjectState StateGet() override { return FImpl ? FImpl->StateGet() : kyxposCreating; }
  bool IsSourceOfNotification(TObject* AInitiator, const TkyxPropertyNames& ANames, const std::string& AName,
                              bool AExact) override {
    return FImpl->IsSourceOfNotification(AInitiator, ANames, AName, AExact);
  }
  TkyxNotifyableImpl* FImpl = nullptr;
  TkyxPropertyChangeNotifications* FChanges = nullptr;
  TkyxFreeNotifications* FFrees = nullptr;
};

TEST(NotifyableImplTest, InterfacedObjectsOfferTheContractThroughTheHelper) {
  TNotifyableOwned<THooked> watcher(Create<THooked>());
  IRef<TNotifyingValue> value(new TNotifyingValue());
  TObject* object = value.get();
  // Never set to a state: the helper has no answer for a plain target.
  value->FImpl->StateSet(kyxposNone);
  EXPECT_THROW(value->StateGet(), EkyxNotImplemented);
  value->FImpl->StateSet(kyxposReady);
  EXPECT_EQ(value->StateGet(), kyxposReady);
  EXPECT_EQ(PropertyChangeNotificationsOf(object, true), value->FChanges);
  PropertyChangeNotificationAddTo(object, watcher->Handler());
  value->FImpl->PropertyChanged("Data");
  EXPECT_EQ(watcher->Heard, (TNotifyableLog{"Data"}));
  // "Da*" matches "Data" as a pattern, but not when the last argument asks for exact names. A
  // missing notifying object matches nothing.
  EXPECT_TRUE(NotifyablePropertyChangeNamesCheck(value.get(), object, {"X", "Da*"}, "Data", false));
  EXPECT_FALSE(NotifyablePropertyChangeNamesCheck(value.get(), object, {"X", "Da*"}, "Data", true));
  EXPECT_FALSE(NotifyablePropertyChangeNamesCheck(nullptr, object, {"Data"}, "Data", false));
  // The index search takes names literally apart from case: "Da*" at index 1 is passed over and
  // "data" at index 2 is found. A different initiator gives -1.
  EXPECT_EQ(NotifyablePropertyChangeNameIndexOf(value.get(), object, {"X", "Da*", "data"}, "Data"), 2);
  EXPECT_EQ(NotifyablePropertyChangeNameIndexOf(value.get(), watcher.get(), {"Data"}, "Data"), -1);

  class TStateSource : public TObject {
  public:
    TkyxPersistentObjectState Get() { return kyxposLoading; }
  } stateSource;
  // A callback takes precedence over the state set before, so Loading is reported although the
  // helper was set to Ready.
  value->FImpl->OnStateGetSet(TkyxPersistentObjectStateGetFunc::Of(&stateSource, &TStateSource::Get));
  EXPECT_EQ(value->StateGet(), kyxposLoading);
  // Takes the callback away again, so that the value's destruction below no longer asks
  // stateSource.
  value->FImpl->OnStateGetSet({});
  // Drops the only reference, which destroys the value; the watcher must then hold no entry for
  // it.
  value.reset();
  EXPECT_EQ(watcher->FreeNotifications()->Count(), 0);
}

// Here the helper owns no lists but works on those of another object, and has to let go of them
// when that object is destroyed.
TEST(NotifyableImplTest, HelperForgetsTheTargetListsWhenTheTargetGoes) {
  auto* target = Create<THooked>();
  TkyxNotifyableImpl helper;
  // Both lists are required. The refused call leaves the helper unbound, so the next Setup
  // succeeds, while a second one after that fails.
  EXPECT_THROW(helper.Setup(nullptr, target->FreeNotifications()), EAssertionFailed);
  helper.Setup(target->PropertyChangeNotifications(), target->FreeNotifications());
  EXPECT_THROW(helper.Setup(target->PropertyChangeNotifications(), target->FreeNotifications()), EAssertionFailed);
  EXPECT_EQ(helper.StateGet(), kyxposReady);  // the target's own state
  EXPECT_TRUE(helper.IsSourceOfNotification(target, {"Level"}, "Level", false));
  delete target;
  // The target took its lists with it, so the helper must report null for both and Destroying as
  // the state, rather than reach into freed memory.
  EXPECT_EQ(helper.ChangeNotificationsGet(), nullptr);
  EXPECT_EQ(helper.FreeNotificationsGet(), nullptr);
  EXPECT_EQ(helper.StateGet(), kyxposDestroying);
  EXPECT_FALSE(helper.IsSourceOfNotification(target, {"Level"}, "Level", false));
}

}  // namespace
}  // namespace kyx
