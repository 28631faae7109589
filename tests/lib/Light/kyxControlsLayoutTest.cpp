// Control layouts and their links: what takes part, flips, group
// exclusivity, display names, copying between forms and the reaction to
// freed controls. Where the solver places the controls is
// kyxControlsLayout_SolverTest.cpp.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/Light/kyxControlsLayout.h"
#include "lib/Light/kyxControlsLayout_Solver.h"
#include "lib/Light/kyxMillimeters.h"
#include "platform/rtl/ExtCtrls.h"
#include "platform/rtl/Forms.h"
#include "platform/rtl/Prompt.h"
#include "platform/rtl/Screen.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {
namespace {

// The form designer's host of a frame, known by its class name.
class TWinControlForm : public TComponent {
  // Gives the class run-time type information under this exact name.
  // StoredPropertiesFollowTheirDefaults relies on the name, so renaming the class would turn its
  // host into an ordinary owner.
  KYX_DECLARE_CLASS(TWinControlForm, TComponent)
public:
  using TComponent::TComponent;
};
KYX_IMPLEMENT_CLASS(TWinControlForm) {}

// A form with three panels, at 96 dpi and 100 %; any message box fails the
// test.
class kyxControlsLayout : public ::testing::Test {
protected:
  void SetUp() override {
    // The millimetre state outlives a single test, so it is reset before the zoom is set here and
    // again in TearDown. Otherwise a zoom left by one test would change the pixel sizes in the
    // next.
    kyxMillimeters_StateReset();
    ZoomSet(100);
    Form = FormMake("Form1");
    A = PanelMake(Form, "A", 10, 10, 80, 40);
    B = PanelMake(Form, "B", 10, 100, 80, 40);
    C = PanelMake(Form, "C", 200, 10, 80, 40);
  }
  void TearDown() override {
    // The form owns the panels and layouts made for it, so this one delete frees them all. The
    // prompt count is read afterwards, so that a box raised during destruction fails the test too.
    delete Form;
    kyxMillimeters_StateReset();
    EXPECT_EQ(Prompts->Prompts().size(), 0u);
  }

  static TForm* FormMake(const std::string& AName) {
    auto* form = new TForm(nullptr);
    form->SetName(AName);
    form->SetBounds(0, 0, 400, 300);
    return form;
  }
  // The form is both owner and parent. The owner frees the panel and is where a copied link looks
  // up names; the parent is what a layout demands of a slave.
  static TPanel* PanelMake(TWinControl* AForm, const std::string& AName, int32_t ALeft, int32_t ATop,
                           int32_t AWidth, int32_t AHeight) {
    auto* panel = new TPanel(AForm);
    panel->SetName(AName);
    panel->SetParent(AForm);
    panel->SetBounds(ALeft, ATop, AWidth, AHeight);
    return panel;
  }
  // Layouts made without an index share group 0 and therefore switch each other off. A test that
  // wants two active at once must pass different indexes.
  TkyxControlsLayout* LayoutMake(const std::string& AName, int32_t AGroupIndex = 0) {
    auto* layout = new TkyxControlsLayout(Form);
    layout->SetName(AName);
    layout->GroupIndexSet(AGroupIndex);
    return layout;
  }

  IRef<TScriptedPromptService> Prompts = MakeRef<TScriptedPromptService>();
  // Declared after Prompts because it is initialised from it. Members are destroyed in reverse
  // order, so the scope ends while the service still exists.
  TPromptServiceScope PromptScope{Prompts};
  TScreenDensityScope Density{96};
  TForm* Form = nullptr;
  TPanel* A = nullptr;
  TPanel* B = nullptr;
  TPanel* C = nullptr;
};

TEST_F(kyxControlsLayout, ActivatingOneLayoutDeactivatesItsGroupOnly) {
  TkyxControlsLayout* landscape = LayoutMake("clLandscape");
  TkyxControlsLayout* portrait = LayoutMake("clPortrait");
  TkyxControlsLayout* own = LayoutMake("clOwn", 2147483647);
  // Both group 0 layouts place the same slave B against the same master A, on different sides.
  // Exclusivity shows in the links as well: at most one of the two may be attached.
  TkyxControlsLayoutLink* landscapeLink = landscape->Add(B, cllpOutside, A, cllsBottom, cllaBegin, 2, 0, 0);
  TkyxControlsLayoutLink* portraitLink = portrait->Add(B, cllpOutside, A, cllsRight, cllaBegin, 2, 0, 0);
  // Activated first, so that both later activations in group 0 get the chance to switch it off by
  // mistake.
  own->ActiveSet(true);
  landscape->ActiveSet(true);
  EXPECT_TRUE(landscapeLink->Attached());
  EXPECT_FALSE(portraitLink->Attached());

  portrait->ActiveSet(true);
  EXPECT_FALSE(landscape->Active());
  EXPECT_TRUE(portrait->Active());
  EXPECT_TRUE(own->Active());
  EXPECT_FALSE(landscapeLink->Attached());
  EXPECT_TRUE(portraitLink->Attached());

  // Moving an active layout into the group deactivates the others there.
  landscape->ActiveSet(true);
  portrait->GroupIndexSet(2147483647);
  // Landscape is active and own has been active in this group since the start. The newcomer wins:
  // joining counts like an activation, and the layout already there gives way.
  landscape->GroupIndexSet(2147483647);
  EXPECT_TRUE(landscape->Active());
  EXPECT_FALSE(own->Active());
  EXPECT_FALSE(portrait->Active());

  // Read from a form resource, a layout of the group waits to activate; the
  // active one given its group again (the same index) stops it.
  portrait->ComponentStateInclude(csLoading);
  // With csReading set as well, the request is only remembered and the active layout of the group
  // stays on. With csLoading alone, as in the next test, the active one is switched off at once.
  portrait->ComponentStateInclude(csReading);
  portrait->ActiveSet(true);
  ASSERT_TRUE(portrait->ActivateAfterLoad());
  ASSERT_TRUE(landscape->Active());
  // The setter must not return early on an unchanged index, because this call is what withdraws
  // the waiting request of portrait.
  landscape->GroupIndexSet(2147483647);
  EXPECT_FALSE(portrait->ActivateAfterLoad());
  portrait->ComponentStateExclude(csReading);
  // Loaded carries out a request that is still waiting. The request was withdrawn above, so
  // portrait stays off and landscape keeps the group.
  portrait->Loaded();
  EXPECT_FALSE(portrait->Active());
  EXPECT_TRUE(landscape->Active());
}

TEST_F(kyxControlsLayout, ALayoutLoadedActiveActivatesAtTheEndOfLoading) {
  struct TReceiver : TObject {
    int32_t Calls = 0;
    void Activated(TObject*) { ++Calls; }
  } receiver;
  TkyxControlsLayout* portrait = LayoutMake("clPortrait");
  TkyxControlsLayout* landscape = LayoutMake("clLandscape");
  portrait->ActiveSet(true);
  landscape->OnActivateSet(TNotifyEvent::Of(&receiver, &TReceiver::Activated));
  landscape->ComponentStateInclude(csLoading);
  landscape->ActiveSet(true);
  EXPECT_TRUE(landscape->ActivateAfterLoad());
  EXPECT_FALSE(landscape->Active());
  // The group is already vacated although the newcomer is still waiting, so between here and
  // Loaded neither layout is active.
  EXPECT_FALSE(portrait->Active());
  EXPECT_EQ(receiver.Calls, 0);
  landscape->Loaded();
  EXPECT_TRUE(landscape->Active());
  EXPECT_FALSE(landscape->ActivateAfterLoad());
  // One call for the whole sequence: the deferred ActiveSet fires nothing, and the event comes
  // with the real activation in Loaded.
  EXPECT_EQ(receiver.Calls, 1);
}

TEST_F(kyxControlsLayout, LinksTakePartOnlyWhileValid) {
  TkyxControlsLayout* layout = LayoutMake("clOwn");
  // A new link starts active, so here only the inactive layout keeps it from being valid.
  TkyxControlsLayoutLink* link = layout->Add(B, cllpOutside, A, cllsBottom, cllaBegin, 2, 0, 0);
  // The layout is not active yet.
  EXPECT_FALSE(link->IsValid());
  EXPECT_FALSE(link->Attached());
  layout->ActiveSet(true);
  EXPECT_TRUE(link->Attached());
  TkyxControlsGeometryHandler* handler = nullptr;
  // A control has a geometry handler only while an attached link uses it. The lookup therefore
  // tells from outside whether B is really being laid out.
  EXPECT_TRUE(GeometryHandlersGet()->Find(B, handler));
  link->ActiveSet(false);
  EXPECT_FALSE(link->Attached());
  EXPECT_FALSE(GeometryHandlersGet()->Find(B, handler));
  link->ActiveSet(true);
  EXPECT_TRUE(link->Attached());
  // An outside link needs a master with a parent.
  link->MasterSet(Form);
  // The form owns the layout, so choosing it as master sets MasterRoot. It has no parent to place
  // B beside, which makes the outside link invalid.
  EXPECT_TRUE(link->MasterRoot());
  EXPECT_FALSE(link->IsValid());
  EXPECT_FALSE(link->Attached());
  // An inside link uses the master's own area and needs no parent. The change of place alone makes
  // the link valid and attaches it again, without another ActiveSet.
  link->PlaceSet(cllpInside);
  EXPECT_TRUE(link->Attached());
  layout->ActiveSet(false);
  EXPECT_FALSE(link->Attached());
}

TEST_F(kyxControlsLayout, FlippingTwiceGivesTheLinksBackAndTransformReadsNone) {
  struct TTransformReceiver : TObject {
    std::vector<TkyxControlsLayoutTransform> Seen;
    void Transformed(TObject*, TkyxControlsLayoutTransform AValue) { Seen.push_back(AValue); }
  } receiver;
  TkyxControlsLayout* layout = LayoutMake("clLandscape");
  layout->OnTransformSet(
      TkyxControlsLayoutTransform_NotifyEvent::Of(&receiver, &TTransformReceiver::Transformed));
  // Every side with every alignment.
  struct TCase {
    TkyxControlsLayoutLinkSide Side;
    TkyxControlsLayoutLinkAlign Align;
    TkyxControlsLayoutLinkSide FlippedHSide;
    TkyxControlsLayoutLinkAlign FlippedHAlign;
    TkyxControlsLayoutLinkSide FlippedVSide;
    TkyxControlsLayoutLinkAlign FlippedVAlign;
  };
  // A horizontal flip swaps left and right and keeps the alignment there; on top and bottom it
  // keeps the side and swaps begin and end. A vertical flip does the reverse. Center, equal and
  // custom stay as they are. For example, top with begin becomes top with end horizontally, and
  // bottom with begin vertically.
  const TCase cases[] = {
      {cllsLeft, cllaBegin, cllsRight, cllaBegin, cllsLeft, cllaEnd},
      {cllsLeft, cllaEnd, cllsRight, cllaEnd, cllsLeft, cllaBegin},
      {cllsRight, cllaCenter, cllsLeft, cllaCenter, cllsRight, cllaCenter},
      {cllsTop, cllaBegin, cllsTop, cllaEnd, cllsBottom, cllaBegin},
      {cllsBottom, cllaEnd, cllsBottom, cllaBegin, cllsTop, cllaEnd},
      {cllsTop, cllaEqual, cllsTop, cllaEqual, cllsBottom, cllaEqual},
      {cllsBottom, cllaCustom, cllsBottom, cllaCustom, cllsTop, cllaCustom},
  };
  // Added in table order, so that link i belongs to cases[i]; the check below depends on that.
  for (const TCase& c : cases) layout->Add(B, cllpOutside, A, c.Side, c.Align, 2, 0, 0);
  // One inactive link shows that a flip changes such links too and leaves their Active value
  // alone.
  layout->Links()->Items(1)->ActiveSet(false);
  layout->ActiveSet(true);

  const auto check = [&](TkyxControlsLayoutTransform AFlip, bool AFlipped) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(i);
      const TCase& c = cases[i];
      TkyxControlsLayoutLink* link = layout->Links()->Items(int32_t(i));
      const TkyxControlsLayoutLinkSide side =
          !AFlipped ? c.Side : AFlip == cltFlipHorizontally ? c.FlippedHSide : c.FlippedVSide;
      const TkyxControlsLayoutLinkAlign align =
          !AFlipped ? c.Align : AFlip == cltFlipHorizontally ? c.FlippedHAlign : c.FlippedVAlign;
      EXPECT_EQ(link->MasterSide(), side);
      EXPECT_EQ(link->SlaveAlign(), align);
      EXPECT_EQ(link->Active(), i != 1);
      // Transform is a command, not a stored state: the link is changed at once and the property
      // reads cltNone again, even right after a flip.
      EXPECT_EQ(link->Transform(), cltNone);
    }
  };
  for (TkyxControlsLayoutTransform flip : {cltFlipHorizontally, cltFlipVertically}) {
    layout->TransformSet(flip);
    check(flip, true);
    EXPECT_TRUE(layout->Active());
    // The same flip again restores the start: bottom with end goes to bottom with begin and back
    // to bottom with end. The next flip in the loop relies on this, since its expectations start
    // from the original values.
    layout->TransformSet(flip);
    check(flip, false);
  }
  layout->TransformSet(cltNone);
  check(cltNone, false);
  EXPECT_EQ(layout->Transform(), cltNone);
  // The event fires once per assignment, two for each flip and one for cltNone, although cltNone
  // changes no link.
  EXPECT_EQ(receiver.Seen, (std::vector<TkyxControlsLayoutTransform>{cltFlipHorizontally, cltFlipHorizontally,
                                                                     cltFlipVertically, cltFlipVertically, cltNone}));
}

TEST_F(kyxControlsLayout, FreeingAControlClearsItsRoleAndDetachesTheLink) {
  TkyxControlsLayout* layout = LayoutMake("clOwn");
  TkyxControlsLayoutLink* link = layout->Add(B, cllpOutside, A, cllsBottom, cllaBegin, 2, 0, 0);
  // B is the slave of the first link and the master of this one, so its handler has to outlive the
  // loss of either link alone.
  TkyxControlsLayoutLink* other = layout->Add(C, cllpOutside, B, cllsRight, cllaBegin, 2, 0, 0);
  layout->ActiveSet(true);
  ASSERT_TRUE(link->Attached());
  delete A;
  EXPECT_EQ(link->Master(), nullptr);
  EXPECT_FALSE(link->IsValid());
  EXPECT_FALSE(link->Attached());
  // The link stays in the collection with an empty master and is counted as invalid, rather than
  // being removed.
  EXPECT_EQ(layout->InvalidLinks(), 1);
  TkyxControlsGeometryHandler* handler = nullptr;
  EXPECT_TRUE(GeometryHandlersGet()->Find(B, handler));  // still the master of the other link
  EXPECT_TRUE(other->Attached());
  delete C;
  EXPECT_EQ(other->Slave(), nullptr);
  // With C gone, neither link is attached any more, so nothing needs a handler for B.
  EXPECT_FALSE(GeometryHandlersGet()->Find(B, handler));
  EXPECT_EQ(layout->InvalidLinks(), 2);
  // A freed panel leaves its owner's list, so TearDown does not free it twice. The fixture's
  // pointers are cleared because they would dangle.
  A = nullptr;
  C = nullptr;
}

TEST_F(kyxControlsLayout, TheMasterCannotBeItsOwnSlave) {
  TkyxControlsLayout* layout = LayoutMake("clOwn");
  TkyxControlsLayoutLink* link = layout->Add(B, cllpOutside, A, cllsBottom, cllaBegin, 2, 0, 0);
  link->SlaveSet(A);
  // The refused value does not leave the old slave B in place; the role is emptied.
  EXPECT_EQ(link->Slave(), nullptr);
  EXPECT_EQ(link->Master(), A);
  link->SlaveSet(Form);  // the layout owner is never a slave
  EXPECT_EQ(link->Slave(), nullptr);
  // Puts B back, so that the next step starts with a filled slave role that has to be cleared.
  link->SlaveSet(B);
  link->MasterSet(B);  // a master that was the slave takes over: the slave goes
  EXPECT_EQ(link->Master(), B);
  EXPECT_EQ(link->Slave(), nullptr);
}

TEST_F(kyxControlsLayout, ASlaveNeedsAParentAndGivesUpItsOwnPlacement) {
  TkyxControlsLayout* layout = LayoutMake("clOwn");
  auto* orphan = new TPanel(Form);
  orphan->SetName("Orphan");
  // Caught by hand instead of with EXPECT_THROW, because the message is checked too. ADD_FAILURE
  // is reached only if Add returns normally.
  try {
    layout->Add(orphan, cllpOutside, A, cllsBottom, cllaBegin, 2, 0, 0);
    ADD_FAILURE() << "a slave without parent was taken";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("Not allowed to add slaves without parent"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("kyxControlsLayout"), std::string::npos);
  }
  // The refused slave is not kept: freeing it later touches no link.
  EXPECT_EQ(layout->Links()->Items(0)->Slave(), nullptr);
  delete orphan;
  // Each property gets a value other than the one expected after Add, so that a skipped reset
  // would show.
  B->SetAlign(alClient);
  B->SetAnchors(TAnchors{akRight, akBottom});
  B->SetAlignWithMargins(true);
  B->Margins()->SetBounds(7, 8, 9, 10);
  // The slave gives up its own placement when it is added; the layout is not active yet.
  layout->Add(B, cllpOutside, A, cllsBottom, cllaBegin, 2, 0, 0);
  EXPECT_EQ(B->Align(), alNone);
  EXPECT_EQ(B->Anchors(), (TAnchors{akLeft, akTop}));
  EXPECT_FALSE(B->AlignWithMargins());
  EXPECT_EQ(B->Margins()->Left(), 3);
  EXPECT_EQ(B->Margins()->Top(), 3);
  EXPECT_EQ(B->Margins()->Right(), 3);
  EXPECT_EQ(B->Margins()->Bottom(), 3);
  // A refused space: the link is there, with what came before the space,
  // but never activated.
  layout->ActiveSet(true);
  // The layout is active by now, so an accepted link would attach at once. This shows that the
  // refused one stays off for its own reason.
  EXPECT_THROW(layout->Add(C, cllpOutside, A, cllsBottom, cllaEnd, 10001, 0, 0), ERangeError);
  // The three are the link of the refused orphan, the link of B and this refused one, which is why
  // it has index 2.
  ASSERT_EQ(layout->Links()->Count(), 3);
  TkyxControlsLayoutLink* refused = layout->Links()->Items(2);
  EXPECT_EQ(refused->Slave(), C);
  EXPECT_EQ(refused->Master(), A);
  EXPECT_EQ(refused->SlaveAlign(), cllaEnd);
  // The refused 10001 was not stored; 2 is the default of Space.
  EXPECT_EQ(refused->Space(), 2);
  EXPECT_FALSE(refused->Active());
  EXPECT_FALSE(refused->Attached());
}

TEST_F(kyxControlsLayout, DisplayNameSaysWhatTheLinkDoes) {
  TkyxControlsLayout* layout = LayoutMake("clOwn");
  struct TCase {
    bool Active;
    bool WithMaster;
    TMillimeters Space;
    TMillimeters Width;
    TMillimeters Height;
    const char* Text;
  };
  // An inactive link starts with "//", which takes precedence over the "**" of an active link
  // lacking its master. The layout is never activated here, so "**" follows the missing control
  // and not IsValid. Space is shown unless it is 2, so 0 appears; sizes are shown unless they are
  // 0. Height comes before width: space 5, width 12, height 7 gives "S: 5, H: 7, W: 12".
  const TCase cases[] = {
      {true, true, 2, 0, 0, "B, cllpOutside, A, cllsRight, cllaCenter"},
      {false, true, 2, 0, 0, "// B, cllpOutside, A, cllsRight, cllaCenter"},
      {true, false, 2, 0, 0, "** B, cllpOutside, , cllsRight, cllaCenter"},
      {false, false, 2, 0, 0, "// B, cllpOutside, , cllsRight, cllaCenter"},
      {true, true, 0, 0, 0, "B, cllpOutside, A, cllsRight, cllaCenter, S: 0"},
      {true, true, 5, 12, 7, "B, cllpOutside, A, cllsRight, cllaCenter, S: 5, H: 7, W: 12"},
      {true, true, 2, 12, 0, "B, cllpOutside, A, cllsRight, cllaCenter, W: 12"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TkyxControlsLayoutLink* link = layout->Add(B, cllpOutside, c.WithMaster ? A : nullptr, cllsRight, cllaCenter,
                                               c.Space, c.Width, c.Height);
    link->ActiveSet(c.Active);
    EXPECT_EQ(link->DisplayName(), c.Text);
    // Reading the property by name must give the same text as the direct call.
    EXPECT_EQ(GetStrProp(link, "DisplayName"), c.Text);
  }
}

TEST_F(kyxControlsLayout, InvalidLinksCountsActiveLinksWithoutMasterOrSlave) {
  TkyxControlsLayout* layout = LayoutMake("clOwn");
  layout->Add(B, cllpOutside, A, cllsBottom, cllaBegin, 2, 0, 0);
  layout->Add(B, cllpOutside, nullptr, cllsBottom, cllaBegin, 2, 0, 0);
  layout->Add(nullptr, cllpOutside, A, cllsBottom, cllaBegin, 2, 0, 0);
  layout->Add(nullptr, cllpOutside, nullptr, cllsBottom, cllaBegin, 2, 0, 0)->ActiveSet(false);
  // The second link lacks a master and the third a slave. The fourth lacks both but is inactive,
  // so it is not counted. The layout itself is inactive, which makes no difference to the count.
  EXPECT_EQ(layout->InvalidLinks(), 2);
  // The setter ignores its value; the count still comes from the links.
  layout->InvalidLinksSet(7);
  EXPECT_EQ(layout->InvalidLinks(), 2);
}

TEST_F(kyxControlsLayout, AssigningLinksToAnotherFormMapsControlsByName) {
  TkyxControlsLayout* source = LayoutMake("clLandscape");
  // Values other than the defaults, so that a property left out of the copy would show.
  source->Add(B, cllpOutside, A, cllsRight, cllaEnd, 3, 20, 10);
  // The master is the layout's owner. Its copy has to refer to the new owner, which name matching
  // could not find, as that form is called Form2.
  TkyxControlsLayoutLink* rootLink = source->Add(A, cllpInside, Form, cllsTop, cllaEqual, 4, 0, 0);
  source->Add(C, cllpOutside, B, cllsBottom, cllaBegin, 2, 0, 0)->ActiveSet(false);
  ASSERT_TRUE(rootLink->MasterRoot());

  TForm* other = FormMake("Form2");
  TPanel* otherA = PanelMake(other, "A", 0, 0, 10, 10);
  TPanel* otherB = PanelMake(other, "B", 0, 0, 10, 10);
  auto* target = new TkyxControlsLayout(other);
  target->LinksSet(source->Links());
  ASSERT_EQ(target->Links()->Count(), 3);
  TkyxControlsLayoutLink* first = target->Links()->Items(0);
  EXPECT_EQ(first->Slave(), otherB);
  EXPECT_EQ(first->Master(), otherA);
  EXPECT_EQ(first->MasterSide(), cllsRight);
  EXPECT_EQ(first->Place(), cllpOutside);
  EXPECT_EQ(first->SlaveAlign(), cllaEnd);
  EXPECT_EQ(first->Space(), 3);
  EXPECT_EQ(first->SlaveWidth(), 20);
  EXPECT_EQ(first->SlaveHeight(), 10);
  EXPECT_TRUE(first->Active());
  TkyxControlsLayoutLink* second = target->Links()->Items(1);
  EXPECT_TRUE(second->MasterRoot());
  EXPECT_EQ(second->Master(), other);
  EXPECT_EQ(second->Slave(), otherA);
  TkyxControlsLayoutLink* third = target->Links()->Items(2);
  // A name without a match empties the role but keeps the link, so the positions still agree with
  // the source.
  EXPECT_EQ(third->Slave(), nullptr);  // no C on the other form
  EXPECT_EQ(third->Master(), otherB);
  EXPECT_FALSE(third->Active());

  // Within one form the same controls are taken.
  TkyxControlsLayout* copy = LayoutMake("clCopy");
  copy->LinksSet(source->Links());
  EXPECT_EQ(copy->Links()->Items(2)->Slave(), C);

  // Margins are no link, so the assignment is refused with an exception instead of being ignored.
  EXPECT_THROW(first->AssignTo(A->Margins()), EInvalidCast);
  // A copy that cleared its target before reading the source would leave no links here.
  source->LinksSet(source->Links());  // onto itself: nothing lost
  EXPECT_EQ(source->Links()->Count(), 3);
  // Frees the second form with its panels and the target layout; TearDown knows only the first
  // form.
  delete other;
}

TEST_F(kyxControlsLayout, StoredPropertiesFollowTheirDefaults) {
  TkyxControlsLayout* layout = LayoutMake("clOwn");
  TkyxControlsLayoutLink* link = layout->Add(A, cllpInside, Form, cllsTop, cllaEqual, 2, 0, 0);
  const TClass linkClass = TkyxControlsLayoutLink::StaticClass();
  const auto stored = [&](TObject* AObject, const char* AName) {
    return IsStoredProp(AObject, GetPropInfo(AObject->ClassType(), AName));
  };
  EXPECT_FALSE(stored(link, "Master"));  // the owner is stored as MasterRoot
  // An ordinary control as master has no MasterRoot to stand for it, so the reference itself must
  // be stored.
  link->MasterSet(B);
  EXPECT_TRUE(stored(link, "Master"));
  EXPECT_FALSE(stored(link, "DisplayName"));
  EXPECT_FALSE(stored(link, "Transform"));
  EXPECT_TRUE(stored(layout, "Links"));
  EXPECT_FALSE(stored(layout, "Zoom"));
  EXPECT_FALSE(stored(layout, "InvalidLinks"));
  // A frame on the designer's host stores its links with the frame.
  TWinControlForm host(nullptr);
  // The frame belongs to the host, and that owner alone makes the difference: the same kind of
  // frame owned by an ordinary form, below, does store its links.
  auto* frame = new TFrame(&host);
  auto* frameLayout = new TkyxControlsLayout(frame);
  EXPECT_FALSE(stored(frameLayout, "Links"));
  auto* formFrame = new TFrame(Form);
  EXPECT_TRUE(stored(new TkyxControlsLayout(formFrame), "Links"));
  EXPECT_EQ(GetPropInfo(linkClass, "Space")->Default, 2);
  // The default is kept as an ordinal, so 1 means True.
  EXPECT_EQ(GetPropInfo(linkClass, "Active")->Default, 1);
}

TEST(kyxComponentFreeNotifyDispatcher, ReportsTheSubscribedComponentsThatGo) {
  struct TReceiver : TObject {
    std::vector<std::string> Freed;
    // Reads the name inside the event, so the report has to come while the component still has its
    // name.
    void ComponentFreed(TObject*, TComponent* AComponent) { Freed.push_back(AComponent->Name()); }
  } receiver;
  auto* dispatcher = new TkyxComponentFreeNotifyDispatcher(nullptr);
  dispatcher->OnComponentFreeSet(TkyxComponentFreeEvent::Of(&receiver, &TReceiver::ComponentFreed));
  auto* kept = new TComponent(nullptr);
  kept->SetName("Kept");
  auto* dropped = new TComponent(nullptr);
  dropped->SetName("Dropped");
  dispatcher->NotifyAdd(kept);
  dispatcher->NotifyAdd(dropped);
  // Both NotifyAdd and NotifyRemove must accept null without subscribing or reporting anything.
  dispatcher->NotifyAdd(nullptr);
  dispatcher->NotifyRemove(dropped);
  dispatcher->NotifyRemove(nullptr);
  // Its subscription was withdrawn before, so this deletion is not reported.
  delete dropped;
  EXPECT_TRUE(receiver.Freed.empty());
  delete kept;
  EXPECT_EQ(receiver.Freed, std::vector<std::string>{"Kept"});
  // Going first, the dispatcher leaves nothing behind in what it watched.
  auto* watched = new TComponent(nullptr);
  dispatcher->NotifyAdd(watched);
  // The dispatcher has to unsubscribe from what it still watches; otherwise the next delete would
  // notify an object that no longer exists.
  delete dispatcher;
  delete watched;
  // Still just the one entry for Kept: the last component went unreported.
  EXPECT_EQ(receiver.Freed.size(), 1u);
}

}  // namespace
}  // namespace kyx
