/*
 * Tests a link component that refers to another component, reports a change of that instance
 * through a handler, and forgets the instance or the handler's object when it is freed. Most tests
 * get a link from Force, which fills the caller's variable, or create one under an owner, then set
 * instances and free the parties in varying order. A host component records the handler's calls,
 * and the csFreeNotification flag shows whether a component is being watched. Further tests cover
 * default names, the search among the owner's components and the published Instance property.
 * Links are owned components, so they go with their owner unless a test frees them.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lib/Common/kyxVCLUtils.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

// Declared with the class macros so that it has class information under its own name; the class
// name of a link to it, checked in the last test, contains that name.
class TLinkTestGraph : public TComponent {
  KYX_DECLARE_CLASS(TLinkTestGraph, TComponent)
public:
  using TComponent::TComponent;
};

KYX_IMPLEMENT_CLASS(TLinkTestGraph) {}

namespace {

// Shares only TComponent with TLinkTestGraph, so a graph link has to skip it when searching and
// refuse it as an instance.
class TLinkTestOther : public TComponent {
public:
  using TComponent::TComponent;
};

using TLink = TkyxComponent_LinkT<TComponent>;
using TGraphLink = TkyxComponent_LinkT<TLinkTestGraph>;

// Owns links and hears their changes as (link, previous instance).
class THost : public TComponent {
public:
  using TComponent::TComponent;
  void Changed(TLink* ALink, TComponent* APrevious) { Calls.emplace_back(ALink, APrevious); }
  // Throws without recording anything, so it shows what state a link is left in when its handler
  // fails.
  void Failing(TLink* ALink, TComponent* APrevious) { throw EInvalidOperation("handler failed"); }
  // Bound to this host, which makes the host the component a link has to watch for the handler's
  // sake.
  TLink::TOnInstanceChanged Handler() { return TLink::TOnInstanceChanged::Of(this, &THost::Changed); }

  std::vector<std::pair<TLink*, TComponent*>> Calls;
  TLink* FLink = nullptr;
};

// True while some component is to be told when AComponent is freed. The flag does not say who is
// waiting, so the tests use it on components that only the link could be watching.
bool Watches(TComponent* AComponent) { return AComponent->ComponentState().Contains(csFreeNotification); }

TEST(ComponentLink, SettingTheSameInstanceTwiceCallsTheHandlerOnce) {
  THost host(nullptr);
  TComponent a(nullptr), b(nullptr);
  TLink* link = TLink::Force(host.FLink, &host, host.Handler());
  link->InstanceSet(&a);
  link->InstanceSet(&a);
  link->InstanceSet(&b);
  link->InstanceSet(nullptr);
  // The second value is the instance before the change: null, then a, then b. Four settings give
  // three records because the repeated one changes nothing.
  EXPECT_EQ(host.Calls, (std::vector<std::pair<TLink*, TComponent*>>{{link, nullptr}, {link, &a}, {link, &b}}));
  EXPECT_FALSE(Watches(&a));
  EXPECT_FALSE(Watches(&b));
}

TEST(ComponentLink, FreedInstanceIsDroppedWithoutCallingTheHandler) {
  THost host(nullptr);
  TLink* link = TLink::Force(host.FLink, &host, host.Handler());
  auto* stranger = new TComponent(nullptr);
  auto* sibling = new TComponent(&host);  // same owner as the link: the owner tells the link
  link->InstanceSet(stranger);
  delete stranger;
  EXPECT_EQ(link->InstanceGet(), nullptr);
  link->InstanceSet(sibling);
  // Drops the records of the two InstanceSet calls, so the final check sees only what the freeing
  // might have caused.
  host.Calls.clear();
  delete sibling;
  EXPECT_EQ(link->InstanceGet(), nullptr);
  EXPECT_FALSE(link->IsValid());
  EXPECT_TRUE(host.Calls.empty());
}

TEST(ComponentLink, FreedHandlerObjectClearsTheHandler) {
  TLink* variable = nullptr;  // outlives the link, which the owner frees
  TComponent owner(nullptr);
  TComponent instance(nullptr);
  auto* handler = new THost(nullptr);
  TLink* link = TLink::Force(variable, &owner, handler->Handler());
  EXPECT_TRUE(Watches(handler));
  EXPECT_EQ(link->HandlerComponentGet(), handler);
  delete handler;
  EXPECT_FALSE(link->OnInstanceChanged());
  link->InstanceSet(&instance);  // calls nothing (the sanitizer build checks)
  EXPECT_EQ(link->InstanceGet(), &instance);
}

TEST(ComponentLink, OwnerOrHandlerComponentAsInstanceNeedsNoSubscriptionOfItsOwn) {
  THost host(nullptr);
  TLink* link = TLink::Force(host.FLink, &host);
  link->InstanceSet(&host);
  // The host owns the link, so the link learns of its end anyway and does not subscribe a second
  // time.
  EXPECT_FALSE(Watches(&host));
  EXPECT_EQ(link->InstanceGet(), &host);

  // The handler's component is watched for the handler; taking it as
  // instance and letting it go again must not end that watch.
  auto* handler = new THost(nullptr);
  link->OnInstanceChangedSet(handler->Handler());
  link->InstanceSet(handler);
  link->InstanceSet(nullptr);
  EXPECT_TRUE(Watches(handler));
  delete handler;
  EXPECT_FALSE(link->OnInstanceChanged());

  // And the other way round: an instance that becomes the handler's
  // component keeps the instance's watch when the handler goes.
  auto* both = new THost(nullptr);
  link->InstanceSet(both);
  link->OnInstanceChangedSet(both->Handler());
  // Clearing the handler may end only the handler's interest in the component; the link still
  // needs to hear when its instance is freed.
  link->OnInstanceChangedSet(nullptr);
  EXPECT_TRUE(Watches(both));
  delete both;
  EXPECT_EQ(link->InstanceGet(), nullptr);
}

TEST(ComponentLink, UnnamedInstanceGetsTheDefaultName) {
  TComponent owner(nullptr);
  TLink* link = new TLink(&owner);
  link->InstanceNameDefaultSet("Graph1");
  TComponent unnamed(nullptr), named(nullptr);
  named.SetName("Mine");
  link->InstanceSet(&unnamed);
  // The default is given only to an instance without a name; the one called Mine below keeps its
  // own.
  EXPECT_EQ(unnamed.Name(), "Graph1");
  link->InstanceSet(&named);
  EXPECT_EQ(named.Name(), "Mine");
}

TEST(ComponentLink, ChangedDefaultRenamesOnlyAnInstanceThatBearsThePreviousDefault) {
  TComponent owner(nullptr);
  TLink* link = new TLink(&owner);
  TComponent instance(nullptr);
  link->InstanceNameDefaultSet("Graph1");
  link->InstanceSet(&instance);
  // The instance is still called Graph1, the previous default, so it is renamed along with it.
  // After SetName("Custom") it no longer matches, and the next change alters only the stored
  // default.
  link->InstanceNameDefaultSet("Graph2");
  EXPECT_EQ(instance.Name(), "Graph2");
  instance.SetName("Custom");
  link->InstanceNameDefaultSet("Graph3");
  EXPECT_EQ(instance.Name(), "Custom");
  EXPECT_EQ(link->InstanceNameDefault(), "Graph3");
}

TEST(ComponentLink, RejectedDefaultNameKeepsTheNewInstanceAndSkipsTheHandler) {
  THost host(nullptr);
  TComponent parent(nullptr);
  auto* taken = new TComponent(&parent);
  taken->SetName("Graph1");
  auto* unnamed = new TComponent(&parent);
  TLink* link = TLink::Force(host.FLink, &host, host.Handler());
  link->InstanceNameDefaultSet("Graph1");
  // Another component of the same parent is already called Graph1, so giving that name to the new
  // instance throws. By then the instance is stored and watched, as the checks below show, but the
  // handler has not been called.
  EXPECT_THROW(link->InstanceSet(unnamed), EComponentError);
  EXPECT_EQ(link->InstanceGet(), unnamed);
  EXPECT_TRUE(host.Calls.empty());
  delete unnamed;
  EXPECT_EQ(link->InstanceGet(), nullptr);
}

TEST(ComponentLink, FailingHandlerLeavesTheNewInstanceInPlace) {
  THost host(nullptr);
  TLink* link = TLink::Force(host.FLink, &host, TLink::TOnInstanceChanged::Of(&host, &THost::Failing));
  auto* instance = new TComponent(nullptr);
  // The handler's exception reaches the caller and the change is not rolled back. The instance is
  // also watched already, since freeing it clears the link.
  EXPECT_THROW(link->InstanceSet(instance), EInvalidOperation);
  EXPECT_EQ(link->InstanceGet(), instance);
  delete instance;
  EXPECT_EQ(link->InstanceGet(), nullptr);
}

// DefaultAfter is the expected default of the link and also the expected name of the instance.
struct TPrefixCase {
  const char* Default;
  const char* Prefix;
  const char* OldPrefix;
  bool Result;
  const char* DefaultAfter;
};

class ComponentLinkPrefixTest : public ::testing::TestWithParam<TPrefixCase> {};

TEST_P(ComponentLinkPrefixTest, PrefixUpdateOfTheDefaultName) {
  const TPrefixCase& c = GetParam();
  TComponent owner(nullptr);
  TLink* link = new TLink(&owner);
  TComponent instance(nullptr);
  link->InstanceNameDefaultSet(c.Default);
  link->InstanceSet(&instance);
  EXPECT_EQ(link->InstanceNameDefaultPrefixCheckUpdate(c.Prefix, c.OldPrefix), c.Result);
  EXPECT_EQ(link->InstanceNameDefault(), c.DefaultAfter);
  // The instance still bore the old default, so it follows.
  EXPECT_EQ(instance.Name(), c.DefaultAfter);
}

// Replacing Tool by Meter turns ToolGraph into MeterGraph. The update is refused, with false and
// an unchanged name, when the old prefix is the whole default, differs in case, does not match or
// is empty, and when the new prefix is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComponentLinkPrefixTest,
    ::testing::Values(TPrefixCase{"ToolGraph", "Meter", "Tool", true, "MeterGraph"},
                      TPrefixCase{"ToolGraph", "Meter", "ToolGraph", false, "ToolGraph"},
                      TPrefixCase{"ToolGraph", "Meter", "tool", false, "ToolGraph"},
                      TPrefixCase{"ToolGraph", "Meter", "Other", false, "ToolGraph"},
                      TPrefixCase{"ToolGraph", "", "Tool", false, "ToolGraph"},
                      TPrefixCase{"ToolGraph", "Meter", "", false, "ToolGraph"}));

TEST(ComponentLink, ForceMakesTheLinkOnceAndFreeingItClearsTheVariable) {
  THost host(nullptr);
  THost other(nullptr);
  TLink* link = TLink::Force(host.FLink, &host, host.Handler());
  EXPECT_EQ(host.FLink, link);
  EXPECT_EQ(link->Owner(), &host);
  // The variable already holds a link, so Force returns that one and ignores the new handler; the
  // handler's component is still host.
  EXPECT_EQ(TLink::Force(host.FLink, &host, other.Handler()), link);
  EXPECT_EQ(link->HandlerComponentGet(), &host);
  delete link;
  EXPECT_EQ(host.FLink, nullptr);

  // A variable that holds another link by now is left alone.
  TLink* first = TLink::Force(host.FLink, &host);
  host.FLink = new TLink(&host);
  delete first;
  EXPECT_NE(host.FLink, nullptr);
}

TEST(ComponentLink, FreeingTheOwnerClearsTheVariableOfItsLink) {
  TLink* variable = nullptr;
  auto* owner = new TComponent(nullptr);
  // The returned link is not needed here, since Force has stored it in the variable. The variable
  // is declared outside the owner so that it can be read after the owner is gone.
  TLink::Force(variable, owner);
  ASSERT_NE(variable, nullptr);
  delete owner;
  EXPECT_EQ(variable, nullptr);
}

TEST(ComponentLink, ForceOfADerivedLinkClass) {
  class TGraphLinkEx : public TGraphLink {
  public:
    using TGraphLink::TGraphLink;
  };
  TComponent owner(nullptr);
  TGraphLinkEx* variable = nullptr;
  // The result has the class of the variable, so a derived link can be made through the base class
  // without a cast.
  TGraphLinkEx* link = TGraphLink::Force(variable, &owner);
  EXPECT_EQ(variable, link);
  delete link;
  EXPECT_EQ(variable, nullptr);
}

TEST(ComponentLink, ConsistencyChecks) {
  TComponent owner(nullptr);
  TLink* variable = nullptr;
  {
    TComponent dying(nullptr);
    // Puts the component into its destroying state without freeing it, so it can be offered as an
    // owner and as an instance while it still exists.
    dying.Destroying();
    EXPECT_THROW(TLink::Force(variable, &dying), EAssertionFailed);
    EXPECT_EQ(variable, nullptr);

    TLink* link = new TLink(&owner);
    TComponent kept(nullptr);
    link->InstanceSet(&kept);
    EXPECT_THROW(link->InstanceSet(&dying), EAssertionFailed);
    // The check comes before any change, so the rejected call leaves the earlier instance in
    // place.
    EXPECT_EQ(link->InstanceGet(), &kept);
  }
  EXPECT_FALSE(TLink::IsValid(nullptr));
}

TEST(ComponentLink, FindNextEnumeratesTheOwnersComponentsOfTheClass) {
  TComponent owner(nullptr);
  auto* g1 = new TLinkTestGraph(&owner);
  // Stands between the graphs in the owner's list, so the search has to pass over a component of
  // another class.
  new TLinkTestOther(&owner);
  auto* g2 = new TLinkTestGraph(&owner);
  auto* g3 = new TLinkTestGraph(&owner);
  g2->SetName("Skip");
  const TGraphLink::TFilter unnamed = [](TLinkTestGraph* AGraph) { return AGraph->Name().empty(); };

  EXPECT_EQ(TGraphLink::ComponentFindNextC(nullptr, &owner), g1);
  // Without an owner argument the search takes the owner of the start component.
  EXPECT_EQ(TGraphLink::ComponentFindNextC(g1, nullptr), g2);
  // The filter wants unnamed graphs, so g2, called Skip, is passed over.
  EXPECT_EQ(TGraphLink::ComponentFindNextC(g1, &owner, unnamed), g3);
  EXPECT_EQ(TGraphLink::ComponentFindNextC(g3, &owner), nullptr);
  EXPECT_EQ(TGraphLink::ComponentFindNextC(nullptr, nullptr), nullptr);

  std::vector<TLinkTestGraph*> all;
  // Each result is the start of the next search, and null after the last graph ends the loop.
  for (TLinkTestGraph* g = TGraphLink::ComponentFindNextC(nullptr, &owner); g != nullptr;
       g = TGraphLink::ComponentFindNextC(g, &owner))
    all.push_back(g);
  EXPECT_EQ(all, (std::vector<TLinkTestGraph*>{g1, g2, g3}));

  TLinkTestGraph stranger(nullptr);
  // The start component has to belong to the given owner, since the search continues from its
  // place there.
  EXPECT_THROW(TGraphLink::ComponentFindNextC(&stranger, &owner), EAssertionFailed);

  // The link itself searches its own owner.
  auto* link = new TGraphLink(&owner);
  EXPECT_EQ(link->ComponentFindNext(g2), g3);
}

TEST(ComponentLink, InstanceIsAPublishedPropertyAndAssignCopiesIt) {
  TComponent owner(nullptr);
  auto* link = new TGraphLink(&owner);
  auto* copy = new TGraphLink(&owner);
  TLinkTestGraph graph(nullptr);
  TLinkTestOther other(nullptr);

  EXPECT_EQ(link->ClassName(), "TkyxComponent_LinkT<TLinkTestGraph>");
  EXPECT_TRUE(link->InheritsFrom(TComponent::StaticClass()));
  SetObjectProp(link, "Instance", &graph);
  EXPECT_EQ(link->InstanceGet(), &graph);
  EXPECT_EQ(GetObjectProp(link, "Instance"), &graph);
  // The property accepts only instances of the link's own class, so another component is refused
  // although both derive from TComponent.
  EXPECT_THROW(SetObjectProp(link, "Instance", &other), EPropertyError);

  copy->Assign(link);
  EXPECT_EQ(copy->InstanceGet(), &graph);
  // Assign takes the instance from another link; a source that is no link cannot be converted and
  // throws.
  EXPECT_THROW(copy->Assign(&other), EConvertError);
}

}  // namespace
}  // namespace kyx
