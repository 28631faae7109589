// Weak object references (emptying, forwarding to a controller, the setter
// pattern, interface queries) and mapping items.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects_References.h"

namespace kyx {
namespace {

using ::testing::ElementsAre;

// One notification as a holder heard it. The defaulted comparison compares the two pointers as
// addresses and never follows them, so an event can still be matched after its sender has been
// deleted.
struct TRefEvent {
  TObject* Sender;
  TObject* Initiator;
  std::string Name;
  bool operator==(const TRefEvent&) const = default;
};

// googletest finds this operator when a matcher fails, so a mismatch shows both addresses and the
// name instead of raw bytes.
std::ostream& operator<<(std::ostream& AOut, const TRefEvent& AEvent) {
  return AOut << "{" << AEvent.Sender << ", " << AEvent.Initiator << ", " << AEvent.Name << "}";
}

// The object that holds a reference (the controller) and records what it hears.
class THolder : public TkyxPersistent {
  KYX_DECLARE_CLASS(THolder, TkyxPersistent)
public:
  // Kept in order of arrival. The tests compare it with ElementsAre, so a missing, extra or
  // reordered notification fails them.
  std::vector<TRefEvent> Events;
  // Counted ownership of the reference object only; the instance behind it is not kept alive by
  // this.
  IRef<IkyxObjectReference> Link;

  void SourceChanged(TObject* ASender, TObject*, TObject* AInitiator, const std::string& AName) {
    Events.push_back({ASender, AInitiator, AName});
  }
  // A freed notice has no initiator or property name, so it is stored with a null initiator and
  // the marker "<freed>", which keeps it apart from a property change in the same list.
  void SourceFreed(TObject* Sender) { Events.push_back({Sender, nullptr, "<freed>"}); }
  // The "own:" prefix separates what a holder announces itself from what its source announces:
  // "Source" is stored as "own:Source", while a source's "Gain" stays "Gain".
  void OwnChanged(TObject* ASender, TObject*, TObject* AInitiator, const std::string& AName) {
    Events.push_back({ASender, AInitiator, "own:" + AName});
  }
  // Both this event and OnFreed are bound to the same holder. A reference demands that of its two
  // handlers, and the object they share is its controller.
  TkyxPropertyChangeNotifyEvent OnChanged() { return TkyxPropertyChangeNotifyEvent::Of(this, &THolder::SourceChanged); }
  TNotifyEvent OnFreed() { return TNotifyEvent::Of(this, &THolder::SourceFreed); }
};
KYX_IMPLEMENT_CLASS(THolder) {}

class IGain : public virtual IInterface {
public:
  virtual double Gain() = 0;
};

class TRefSource : public TkyxPersistent, public IGain {
  KYX_DECLARE_CLASS(TRefSource, TkyxPersistent)
public:
  // The constant -1 means that nothing is counted: an IRef to this object neither keeps it alive
  // nor deletes it. Each test therefore frees its sources itself, through delete or an owning
  // pointer.
  int32_t _AddRef() noexcept override { return -1; }
  int32_t _Release() noexcept override { return -1; }
  double Gain() override { return 2.5; }
};
KYX_IMPLEMENT_CLASS(TRefSource) {}

class TOther : public TkyxPersistent {
  KYX_DECLARE_CLASS(TOther, TkyxPersistent)
};
KYX_IMPLEMENT_CLASS(TOther) {}

template <class T>
struct TDeleter {
  void operator()(T* AObject) const { delete AObject; }
};
template <class T>
using TObjectReferencesOwned = std::unique_ptr<T, TDeleter<T>>;

// Observes the holder's own announcements too.
class ReferenceTest : public ::testing::Test {
protected:
  TObjectReferencesOwned<THolder> Holder{Create<THolder>()};
  // Spy is declared further down, yet it already exists here, because members are initialised
  // before the constructor body runs.
  ReferenceTest() {
    PropertyChangeNotificationAddTo(Holder.get(),
                                    TkyxPropertyChangeNotifyEvent::Of(Spy.get(), &THolder::OwnChanged));
  }
  TObjectReferencesOwned<THolder> Spy{Create<THolder>()};
};

TEST_F(ReferenceTest, AReferenceEmptiesWhenItsInstanceDiesAndTheControllerAnnouncesItsName) {
  auto* source = Create<TRefSource>();
  // The fourth argument lets the reference be empty, and the last is the property name that the
  // holder announces when the instance dies.
  Holder->Link = TkyxObjectReference::CoCreate(source, Holder->OnChanged(), Holder->OnFreed(), true, "Source");
  EXPECT_EQ(TkyxObjectReference::InstanceGetSafe(Holder->Link, true), source);

  source->PropertyChanged("Gain");
  delete source;

  EXPECT_FALSE(Holder->Link->IsAssigned());
  EXPECT_EQ(Holder->Link->InstanceGet(), nullptr);  // empty is allowed here
  EXPECT_FALSE(TkyxObjectReference::IsValid(Holder->Link));
  EXPECT_THAT(Holder->Events, ElementsAre(TRefEvent{source, source, "Gain"}, TRefEvent{source, nullptr, "<freed>"}));
  // One announcement only: the death of the source makes the holder report "Source", while the
  // earlier "Gain" change is not passed on as a change of the holder.
  EXPECT_THAT(Spy->Events, ElementsAre(TRefEvent{Holder.get(), Holder.get(), "own:Source"}));
}

TEST_F(ReferenceTest, AnEmptyReferenceThatMustNotBeEmptyFailsWhenRead) {
  auto* source = Create<TRefSource>();
  // Created with the defaults: no controller, and being empty is not allowed.
  IRef<IkyxObjectReference> link = TkyxObjectReference::CoCreate(source);
  delete source;

  EXPECT_THROW(link->InstanceGet(), EAssertionFailed);
  // Here the second argument decides, not the reference's own setting: false turns an empty
  // reference into null, true makes it throw. With true, a null reference throws in the same way.
  EXPECT_EQ(TkyxObjectReference::InstanceGetSafe(link, false), nullptr);
  EXPECT_THROW(TkyxObjectReference::InstanceGetSafe(link, true), EAssertionFailed);
  EXPECT_THROW(TkyxObjectReference::InstanceGetSafe(nullptr, true), EAssertionFailed);
}

TEST_F(ReferenceTest, FreeingTheControllerFirstTakesItsHandlersOffTheInstance) {
  TObjectReferencesOwned<TRefSource> source{Create<TRefSource>()};
  auto* holder = Create<THolder>();
  // Held in a local and not in the holder's Link, so that the reference outlives its controller.
  IRef<IkyxObjectReference> link =
      TkyxObjectReference::CoCreate(source.get(), holder->OnChanged(), holder->OnFreed(), false, "Source");
  // Proves that the handler was attached, so the zero after the delete means it was removed and
  // not that it was never there.
  ASSERT_EQ(source->PropertyChangeNotifications()->Count(), 1);

  delete holder;

  EXPECT_EQ(source->PropertyChangeNotifications()->Count(), 0);
  EXPECT_EQ(source->FreeNotifications()->Count(), 1);  // the reference's own watch
  // A handler left behind would be called on the deleted holder at this point.
  source->PropertyChanged("Gain");                      // reaches nobody
  EXPECT_TRUE(link->IsAssigned());
}

TEST_F(ReferenceTest, ReleasingTheReferenceTakesTheControllersHandlersOffTheInstance) {
  TObjectReferencesOwned<TRefSource> source{Create<TRefSource>()};
  Holder->Link = TkyxObjectReference::CoCreate(source.get(), Holder->OnChanged(), Holder->OnFreed(), false, "Source");
  // Link was the only owner, so this destroys the reference, which takes its own free watch off
  // the instance along with the controller's handlers.
  Holder->Link.reset();

  EXPECT_EQ(source->PropertyChangeNotifications()->Count(), 0);
  EXPECT_EQ(source->FreeNotifications()->Count(), 0);
  source->PropertyChanged("Gain");
  EXPECT_TRUE(Holder->Events.empty());
}

TEST_F(ReferenceTest, BothHandlersMustBelongToOneController) {
  TObjectReferencesOwned<TRefSource> source{Create<TRefSource>()};
  // The change handler belongs to Spy and the freed handler to Holder, so there is no single
  // controller and construction throws.
  EXPECT_THROW(TkyxObjectReference::CoCreate(source.get(), Spy->OnChanged(), Holder->OnFreed()), EAssertionFailed);
  // Nothing stays subscribed after the failed construction.
  EXPECT_EQ(source->FreeNotifications()->Count(), 0);
  EXPECT_EQ(source->PropertyChangeNotifications()->Count(), 0);
}

TEST_F(ReferenceTest, AReferenceStandsInForItsInstancesInterfaces) {
  auto* source = Create<TRefSource>();
  IRef<IkyxObjectReference> link = TkyxObjectReference::CoCreate(source, {}, {}, true);

  IRef<IGain> gain = TkyxObjectReference::QueryInterface<IGain>(link);
  // IGain is implemented by the instance and not by the reference, which passes the query on; the
  // query for IkyxObjectReference below is also answered.
  ASSERT_TRUE(gain);
  EXPECT_EQ(gain->Gain(), 2.5);
  EXPECT_TRUE(TkyxObjectReference::QueryInterface<IkyxObjectReference>(link));

  // Must come before the delete, since dropping the IRef later would call _Release on a destroyed
  // object.
  gain.reset();
  delete source;
  EXPECT_FALSE(TkyxObjectReference::QueryInterface<IGain>(link));
}

TEST_F(ReferenceTest, TheNamesCheckIsMadeOnBehalfOfTheInstance) {
  TObjectReferencesOwned<TRefSource> source{Create<TRefSource>()};
  TObjectReferencesOwned<TOther> other{Create<TOther>()};
  IRef<IkyxObjectReference> link = TkyxObjectReference::CoCreate(source.get());

  // Passes because the sender is the referenced instance and "Gain" matches the mask "Ga*". The
  // next two calls each change one input, first the sender and then the mask; the last has no
  // reference, which fails even with the mask "*".
  EXPECT_TRUE(PropertyChangeNamesCheckC(link, source.get(), {"Ga*"}, "Gain"));
  EXPECT_FALSE(PropertyChangeNamesCheckC(link, other.get(), {"Ga*"}, "Gain"));
  EXPECT_FALSE(PropertyChangeNamesCheckC(link, source.get(), {"Level"}, "Gain"));
  EXPECT_FALSE(PropertyChangeNamesCheckC(nullptr, source.get(), {"*"}, "Gain"));
}

TEST_F(ReferenceTest, PropertyUpdateCAnnouncesOnlyRealChanges) {
  TObjectReferencesOwned<TRefSource> a{Create<TRefSource>()};
  TObjectReferencesOwned<TRefSource> b{Create<TRefSource>()};
  IRef<IkyxObjectReference> field;

  // The five calls go null to null, null to a, a to a, a to b and b to null. Only the three that
  // change the instance return true, and these give the three events expected below.
  EXPECT_FALSE(PropertyUpdateC(Holder.get(), "Source", field, nullptr, false, {}, {}));
  EXPECT_TRUE(PropertyUpdateC(Holder.get(), "Source", field, a.get(), false, Holder->OnChanged(), {}));
  EXPECT_FALSE(PropertyUpdateC(Holder.get(), "Source", field, a.get(), false, Holder->OnChanged(), {}));
  EXPECT_TRUE(PropertyUpdateC(Holder.get(), "Source", field, b.get(), false, Holder->OnChanged(), {}));
  EXPECT_TRUE(PropertyUpdateC(Holder.get(), "Source", field, nullptr, false, Holder->OnChanged(), {}));

  // Setting null leaves the field itself null, not holding an empty reference.
  EXPECT_FALSE(field);
  EXPECT_THAT(Spy->Events, ElementsAre(TRefEvent{Holder.get(), Holder.get(), "own:Source"},
                                       TRefEvent{Holder.get(), Holder.get(), "own:Source"},
                                       TRefEvent{Holder.get(), Holder.get(), "own:Source"}));
  // Only the live reference's handler is on an instance.
  EXPECT_EQ(a->PropertyChangeNotifications()->Count(), 0);
  EXPECT_EQ(b->PropertyChangeNotifications()->Count(), 0);
}

struct TRaiser : TkyxPersistent {
  int Calls = 0;
  void Changed(TObject*, TObject*, TObject*, const std::string&) {
    // Only the first call throws. The counter is raised before the test, so it includes the
    // refused call, and a second announcement can go through and be counted.
    if (++Calls == 1) throw EAbort("refused");
  }
};

struct TFailedUpdateCase {
  TkyxPropertyUpdateNotificationFailedAction Action;
  bool KeepsOld;
  int Announcements;
};

// googletest uses this to print the parameter of a failing case.
void PrintTo(const TFailedUpdateCase& ACase, std::ostream* AOut) {
  *AOut << (ACase.Action == kyxpunfaAbort ? "Abort" : "Ignore");
}

class ReferenceFailedUpdateTest : public ::testing::TestWithParam<TFailedUpdateCase> {};

// The field starts on a and is set to b, and the handler refuses the announcement. With Ignore the
// field stays on b after one call; with Abort it ends on a again after two. The caller receives
// EAbort either way.
TEST_P(ReferenceFailedUpdateTest, AFailedAnnouncementKeepsOrRestoresTheReference) {
  const TFailedUpdateCase& c = GetParam();
  TObjectReferencesOwned<THolder> holder{Create<THolder>()};
  TObjectReferencesOwned<TRefSource> a{Create<TRefSource>()};
  TObjectReferencesOwned<TRefSource> b{Create<TRefSource>()};
  TkyxObjectReferenceT<TRefSource>::_tVar field(a.get());
  TObjectReferencesOwned<TRaiser> raiser{Create<TRaiser>()};
  PropertyChangeNotificationAddTo(holder.get(), TkyxPropertyChangeNotifyEvent::Of(raiser.get(), &TRaiser::Changed));

  EXPECT_THROW(PropertyUpdateC<TRefSource>(holder.get(), "Source", field.Ref, b.get(), false, {}, {}, c.Action), EAbort);

  EXPECT_EQ(static_cast<TRefSource*>(field), c.KeepsOld ? a.get() : b.get());
  EXPECT_EQ(raiser->Calls, c.Announcements);
}

INSTANTIATE_TEST_SUITE_P(Actions, ReferenceFailedUpdateTest,
                         ::testing::Values(TFailedUpdateCase{kyxpunfaIgnore, false, 1},
                                           TFailedUpdateCase{kyxpunfaAbort, true, 2}));

TEST_F(ReferenceTest, TheTypedValueWrapperFollowsItsInstance) {
  using TRef = TkyxObjectReferenceT<TRefSource>;
  auto* source = Create<TRefSource>();
  TObjectReferencesOwned<TOther> other{Create<TOther>()};
  TRef::_tVar empty;
  TRef::_tVar value(source);

  EXPECT_FALSE(empty.IsValid());
  EXPECT_TRUE(empty.Equals(nullptr));
  EXPECT_EQ(static_cast<TRefSource*>(empty), nullptr);
  EXPECT_THROW(empty.Instance(), EAssertionFailed);
  EXPECT_TRUE(value.Equals(source));
  EXPECT_FALSE(value.Equals(nullptr));
  EXPECT_EQ(value.Instance(), source);
  EXPECT_EQ(TRef::InstanceGetSafe(value.Ref, true), source);
  // A TOther cannot be cast to TRefSource, so the checked comparison throws instead of returning
  // false.
  EXPECT_THROW(value.EqualsChecked(other.get()), EInvalidCast);

  // Built from the same underlying reference as value, so the one delete below empties both
  // wrappers.
  TRef::_tVar copy(value.Ref);
  delete source;
  EXPECT_FALSE(value.IsValid());
  EXPECT_FALSE(copy.IsValid());
  EXPECT_TRUE(copy.Equals(nullptr));
}

// --- Mapping items --------------------------------------------------------------------

using TMappingItem = TkyxMappingItemT<TOther, TRefSource>;
using TTestMapping = TkyxMapping<TOther, TRefSource, TMappingItem>;

TEST(MappingTest, ForceKeepsOneItemPerTargetAndReplacesItForANewSource) {
  TObjectReferencesOwned<TOther> target{Create<TOther>()};
  TObjectReferencesOwned<TRefSource> first{Create<TRefSource>()};
  TObjectReferencesOwned<TRefSource> second{Create<TRefSource>()};
  // Declared after the targets and sources, so it is destroyed before them.
  TTestMapping mapping;

  TMappingItem* item = mapping.Force(target.get(), first.get());
  // The same pair again returns the existing item; a different source for that target replaces it,
  // so the count stays at 1.
  EXPECT_EQ(mapping.Force(target.get(), first.get()), item);
  TMappingItem* replaced = mapping.Force(target.get(), second.get());

  ASSERT_EQ(mapping.Count(), 1);
  EXPECT_EQ(mapping.ItemGet(0), replaced);
  EXPECT_EQ(replaced->Target(), target.get());
  EXPECT_EQ(replaced->Source(), second.get());
  EXPECT_EQ(mapping.ByTarget(target.get()), replaced);
  // The replaced item left the first source's free list with it.
  EXPECT_EQ(first->FreeNotifications()->Count(), 0);
}

TEST(MappingTest, FreeingTheSourceOrTheTargetFreesTheItemAndItLeavesTheMapping) {
  // Raw pointers mark the objects that are deleted during the test; the owned pair belongs to the
  // item that must survive.
  auto* targetA = Create<TOther>();
  TObjectReferencesOwned<TOther> targetB{Create<TOther>()};
  auto* source = Create<TRefSource>();
  TObjectReferencesOwned<TRefSource> sourceB{Create<TRefSource>()};
  TTestMapping mapping;
  mapping.Force(targetA, source);
  TMappingItem* kept = mapping.Force(targetB.get(), sourceB.get());
  auto* loneTarget = Create<TOther>();
  auto* loneSource = Create<TRefSource>();
  mapping.Force(loneTarget, loneSource);

  delete source;
  EXPECT_EQ(mapping.ByTarget(targetA), nullptr);
  ASSERT_EQ(mapping.Count(), 2);
  // Deleting the source took out the first of three items, so the kept one moves from index 1 to
  // 0.
  EXPECT_EQ(mapping.ItemGet(0), kept);

  delete targetA;  // no item left for it: nothing happens
  EXPECT_EQ(mapping.Count(), 2);
  delete loneTarget;
  EXPECT_EQ(mapping.Count(), 1);
  // The item died with its target and also left the other partner's list, so deleting loneSource
  // next notifies no dead item.
  EXPECT_EQ(loneSource->FreeNotifications()->Count(), 0);
  delete loneSource;
}

TEST(MappingTest, AMappingItemNeedsBothPartners) {
  TObjectReferencesOwned<TOther> target{Create<TOther>()};
  EXPECT_THROW(Create<TMappingItem>(target.get(), nullptr), EAssertionFailed);
  // The failed constructor must leave no watch on the target, whose later deletion would otherwise
  // notify an item that was never completed.
  EXPECT_EQ(target->FreeNotifications()->Count(), 0);
}

}  // namespace
}  // namespace kyx
