// Where the placement solver puts the controls. The expected rectangles are
// worked out here from the anchor tables (which anchor of the slave takes
// which anchor of the master, shifted by the space) at 96, 120 and 144 dpi
// and at 50, 100 and 300 % zoom; millimetres become pixels by the published
// rule (dpi / 25.4 to four decimals, times the zoom, halves to even).

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "lib/Light/ComboBoxScaled.h"
#include "lib/Light/kyxControlsLayout.h"
#include "lib/Light/kyxControlsLayout_Solver.h"
#include "lib/Light/kyxMillimeters.h"
#include "platform/rtl/ExtCtrls.h"
#include "platform/qt/QtFonts.h"
#include "platform/rtl/Forms.h"
#include "platform/rtl/Messages.h"
#include "platform/rtl/Prompt.h"
#include "platform/rtl/Screen.h"
#include "platform/rtl/StdCtrls.h"

namespace kyx {
namespace {

// A panel that counts the bounds the solver gives it.
class TAlignCountingPanel : public TPanel {
public:
  using TPanel::TPanel;
  int32_t Aligns = 0;
  void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) override {
    if (ControlState().Contains(csAligning)) ++Aligns;
    TPanel::SetBounds(ALeft, ATop, AWidth, AHeight);
  }
};

// The slave's own size before any link: odd both ways, so that centring
// shows whether the size survives.
constexpr int32_t CSlaveLeft = 5;
constexpr int32_t CSlaveTop = 7;
constexpr int32_t CSlaveWidth = 61;
constexpr int32_t CSlaveHeight = 23;

// A form with one layout at a density and zoom; any message box fails the
// test unless it queued an answer.
class TSolverForm {
public:
  TSolverForm(int32_t ADpi, double AZoom) : Dpi(ADpi), Zoom(AZoom), Density(ADpi) {}

  void Open(int32_t AWidth, int32_t AHeight) {
    kyxMillimeters_StateReset();
    ZoomSet(Zoom);
    W = AWidth;
    H = AHeight;
    Form = new TForm(nullptr);
    Form->SetName("Form1");
    Form->SetBounds(0, 0, W, H);
    Form->HandleNeeded();
    Layout = new TkyxControlsLayout(Form);
    Layout->SetName("clOwn");
  }
  void Close() {
    delete Form;
    kyxMillimeters_StateReset();
  }

  // Millimetres in pixels at the test's density and zoom.
  int32_t Px(int32_t AMillimeters) const {
    const double perMillimeter = std::round(Dpi / 25.4 * 10000.0) / 10000.0;
    return int32_t(std::nearbyint(AMillimeters * perMillimeter * Zoom / 100.0));
  }

  template <class T = TAlignCountingPanel>
  T* ControlMake(TWinControl* AParent, const std::string& AName, TRect ABounds) {
    auto* control = new T(Form);
    control->SetName(AName);
    control->SetParent(AParent);
    control->SetBounds(ABounds.Left, ABounds.Top, ABounds.Width(), ABounds.Height());
    return control;
  }
  TAlignCountingPanel* SlaveMake(TWinControl* AParent, const std::string& AName = "S") {
    return ControlMake(AParent, AName, Bounds(CSlaveLeft, CSlaveTop, CSlaveWidth, CSlaveHeight));
  }

  int32_t Dpi;
  double Zoom;
  TScreenDensityScope Density;
  IRef<TScriptedPromptService> Prompts = MakeRef<TScriptedPromptService>();
  TPromptServiceScope PromptScope{Prompts};
  TForm* Form = nullptr;
  TkyxControlsLayout* Layout = nullptr;
  int32_t W = 0;
  int32_t H = 0;
};

class kyxControlsLayoutSolver : public ::testing::TestWithParam<std::tuple<int32_t, double>>, protected TSolverForm {
protected:
  kyxControlsLayoutSolver() : TSolverForm(std::get<0>(GetParam()), std::get<1>(GetParam())) {}
  // Even sizes: the centre of the form is then the same from either edge.
  void SetUp() override { Open(2 * Px(100), 2 * Px(75)); }
  void TearDown() override { Close(); }
};

struct TLinkCase {
  TkyxControlsLayoutLinkSide Side;
  TkyxControlsLayoutLinkAlign Align;
  TRect Expected;
};

std::string LinkCaseName(TkyxControlsLayoutLinkPlace APlace, const TLinkCase& ACase) {
  return GetEnumName(TypeInfo<TkyxControlsLayoutLinkPlace>(), APlace) + " " +
         GetEnumName(TypeInfo<TkyxControlsLayoutLinkSide>(), ACase.Side) + " " +
         GetEnumName(TypeInfo<TkyxControlsLayoutLinkAlign>(), ACase.Align);
}

// One slave, one link: each (side, align) of the table in its own layout.
void LinkCasesCheck(TForm* AForm, TWinControl* AMaster,
                    TkyxControlsLayoutLinkPlace APlace, const std::vector<TLinkCase>& ACases,
                    const std::function<TAlignCountingPanel*()>& ASlaveMake) {
  for (const TLinkCase& c : ACases) {
    SCOPED_TRACE(LinkCaseName(APlace, c));
    TAlignCountingPanel* slave = ASlaveMake();
    auto* layout = new TkyxControlsLayout(AForm);
    layout->Add(slave, APlace, AMaster, c.Side, c.Align, 2, 0, 0);
    layout->ActiveSet(true);
    EXPECT_EQ(slave->BoundsRect(), c.Expected);
    EXPECT_EQ(slave->Aligns, 1);
    delete layout;
    delete slave;
  }
}

TEST_P(kyxControlsLayoutSolver, InsideLinksFollowTheAnchorTable) {
  const int32_t s = Px(2);
  const int32_t w = CSlaveWidth;
  const int32_t h = CSlaveHeight;
  // Integer halves as the anchor points take them (a centre is low + size div 2).
  const int32_t cx = W / 2 - w / 2;
  const int32_t cy = H / 2 - h / 2;
  const std::vector<TLinkCase> cases = {
      {cllsLeft, cllaCustom, Bounds(s, CSlaveTop, w, h)},
      {cllsLeft, cllaEqual, Bounds(s, s, w, H - 2 * s)},
      {cllsLeft, cllaCenter, Bounds(s, cy, w, h)},
      {cllsLeft, cllaBegin, Bounds(s, H - s - h, w, h)},
      {cllsLeft, cllaEnd, Bounds(s, s, w, h)},
      {cllsTop, cllaCustom, Bounds(CSlaveLeft, s, w, h)},
      {cllsTop, cllaEqual, Bounds(s, s, W - 2 * s, h)},
      {cllsTop, cllaCenter, Bounds(cx, s, w, h)},
      {cllsTop, cllaBegin, Bounds(s, s, w, h)},
      {cllsTop, cllaEnd, Bounds(W - s - w, s, w, h)},
      {cllsRight, cllaCustom, Bounds(W - s - w, CSlaveTop, w, h)},
      {cllsRight, cllaEqual, Bounds(W - s - w, s, w, H - 2 * s)},
      {cllsRight, cllaCenter, Bounds(W - s - w, cy, w, h)},
      {cllsRight, cllaBegin, Bounds(W - s - w, H - s - h, w, h)},
      {cllsRight, cllaEnd, Bounds(W - s - w, s, w, h)},
      {cllsBottom, cllaCustom, Bounds(CSlaveLeft, H - s - h, w, h)},
      {cllsBottom, cllaEqual, Bounds(s, H - s - h, W - 2 * s, h)},
      {cllsBottom, cllaCenter, Bounds(cx, H - s - h, w, h)},
      {cllsBottom, cllaBegin, Bounds(s, H - s - h, w, h)},
      {cllsBottom, cllaEnd, Bounds(W - s - w, H - s - h, w, h)},
  };
  LinkCasesCheck(Form, Form, cllpInside, cases, [this] { return SlaveMake(Form); });
}

TEST_P(kyxControlsLayoutSolver, OutsideLinksFollowTheAnchorTable) {
  const int32_t s = Px(2);
  const int32_t w = CSlaveWidth;
  const int32_t h = CSlaveHeight;
  const TRect m = Bounds(Px(60), Px(40), 2 * Px(30), 2 * Px(20));
  TAlignCountingPanel* master = ControlMake(Form, "M", m);
  const int32_t cx = m.Left + m.Width() / 2 - w / 2;
  const int32_t cy = m.Top + m.Height() / 2 - h / 2;
  const std::vector<TLinkCase> cases = {
      {cllsLeft, cllaCustom, Bounds(m.Left - s - w, CSlaveTop, w, h)},
      {cllsLeft, cllaEqual, Bounds(m.Left - s - w, m.Top, w, m.Height())},
      {cllsLeft, cllaCenter, Bounds(m.Left - s - w, cy, w, h)},
      {cllsLeft, cllaBegin, Bounds(m.Left - s - w, m.Bottom - h, w, h)},
      {cllsLeft, cllaEnd, Bounds(m.Left - s - w, m.Top, w, h)},
      {cllsTop, cllaCustom, Bounds(CSlaveLeft, m.Top - s - h, w, h)},
      {cllsTop, cllaEqual, Bounds(m.Left, m.Top - s - h, m.Width(), h)},
      {cllsTop, cllaCenter, Bounds(cx, m.Top - s - h, w, h)},
      {cllsTop, cllaBegin, Bounds(m.Left, m.Top - s - h, w, h)},
      {cllsTop, cllaEnd, Bounds(m.Right - w, m.Top - s - h, w, h)},
      {cllsRight, cllaCustom, Bounds(m.Right + s, CSlaveTop, w, h)},
      {cllsRight, cllaEqual, Bounds(m.Right + s, m.Top, w, m.Height())},
      {cllsRight, cllaCenter, Bounds(m.Right + s, cy, w, h)},
      {cllsRight, cllaBegin, Bounds(m.Right + s, m.Bottom - h, w, h)},
      {cllsRight, cllaEnd, Bounds(m.Right + s, m.Top, w, h)},
      {cllsBottom, cllaCustom, Bounds(CSlaveLeft, m.Bottom + s, w, h)},
      {cllsBottom, cllaEqual, Bounds(m.Left, m.Bottom + s, m.Width(), h)},
      {cllsBottom, cllaCenter, Bounds(cx, m.Bottom + s, w, h)},
      {cllsBottom, cllaBegin, Bounds(m.Left, m.Bottom + s, w, h)},
      {cllsBottom, cllaEnd, Bounds(m.Right - w, m.Bottom + s, w, h)},
  };
  LinkCasesCheck(Form, master, cllpOutside, cases, [this] { return SlaveMake(Form); });
  EXPECT_EQ(master->BoundsRect(), m);
}

TEST_P(kyxControlsLayoutSolver, InsideAGroupBoxTheCaptionAreaShiftsTheSlave) {
  const int32_t s = Px(2);
  const int32_t w = CSlaveWidth;
  const int32_t h = CSlaveHeight;
  auto* box = ControlMake<TGroupBox>(Form, "Box", Bounds(Px(20), Px(20), 2 * Px(60), 2 * Px(40)));
  box->SetCaption("Input");
  // The group box's own adjustment, in its client coordinates.
  TRect a = box->ClientRect();
  box->AdjustClientRect(a);
  ASSERT_GT(a.Top, 0);
  const std::vector<TLinkCase> cases = {
      {cllsTop, cllaEqual, Bounds(a.Left + s, a.Top + s, a.Width() - 2 * s, h)},
      {cllsTop, cllaCustom, Bounds(CSlaveLeft, a.Top + s, w, h)},
      {cllsBottom, cllaEnd, Bounds(a.Right - s - w, a.Bottom - s - h, w, h)},
      {cllsLeft, cllaCenter, Bounds(a.Left + s, a.Top + a.Height() / 2 - h / 2, w, h)},
      {cllsRight, cllaBegin, Bounds(a.Right - s - w, a.Bottom - s - h, w, h)},
  };
  LinkCasesCheck(Form, box, cllpInside, cases, [this, box] { return SlaveMake(box); });
}

TEST_P(kyxControlsLayoutSolver, APageControlAlongTheOwnersLeftSide) {
  // Inside the owner's top (align begin, 124 mm wide) and inside the owner's
  // left (align begin), both at the default space.
  TAlignCountingPanel* pages = SlaveMake(Form, "PageControl");
  Layout->Add(pages, cllpInside, Form, cllsTop, cllaBegin, 2, 124, 0);
  Layout->Add(pages, cllpInside, Form, cllsLeft, cllaBegin, 2, 0, 0);
  Layout->ActiveSet(true);
  const int32_t s = Px(2);
  EXPECT_EQ(pages->BoundsRect(), Bounds(s, s, Px(124), H - 2 * s));
}

TEST_P(kyxControlsLayoutSolver, TheFirstMasterLinkWinsAnEdge) {
  TAlignCountingPanel* near = ControlMake(Form, "Near", Bounds(Px(10), Px(10), Px(20), Px(10)));
  TAlignCountingPanel* far = ControlMake(Form, "Far", Bounds(Px(10), Px(30), Px(40), Px(10)));
  TAlignCountingPanel* slave = SlaveMake(Form);
  TkyxControlsLayoutLink* first = Layout->Add(slave, cllpOutside, near, cllsRight, cllaCustom, 2, 0, 0);
  Layout->Add(slave, cllpOutside, far, cllsRight, cllaCustom, 2, 0, 0);
  Layout->ActiveSet(true);
  const int32_t s = Px(2);
  // cllaCustom leaves the size and the position along the side alone.
  EXPECT_EQ(slave->BoundsRect(), Bounds(near->BoundsRect().Right + s, CSlaveTop, CSlaveWidth, CSlaveHeight));
  // Re-attached, the first link comes last among the slave's masters.
  first->ActiveSet(false);
  first->ActiveSet(true);
  EXPECT_EQ(slave->BoundsRect(), Bounds(far->BoundsRect().Right + s, CSlaveTop, CSlaveWidth, CSlaveHeight));
}

TEST_P(kyxControlsLayoutSolver, SlavesFollowTheirMastersResizedFromOutside) {
  // A 9 x 9 mm button in the top-right corner of a graph (space 0) keeps
  // that corner when the graph changes size; a bar spans the owner's top.
  TAlignCountingPanel* graph = ControlMake(Form, "Graph", Bounds(Px(10), Px(20), Px(100), Px(60)));
  TAlignCountingPanel* button = SlaveMake(graph, "CornerButton");
  TAlignCountingPanel* bar = SlaveMake(Form, "Bar");
  Layout->Add(button, cllpInside, graph, cllsRight, cllaEnd, 0, 9, 9);
  Layout->Add(bar, cllpInside, Form, cllsTop, cllaEqual, 2, 0, 10);
  Layout->ActiveSet(true);
  const int32_t s = Px(2);
  const int32_t b = Px(9);
  // The graph's children lie within its bevel.
  const auto cornerOf = [graph, b] {
    TRect a = graph->ClientRect();
    graph->AdjustClientRect(a);
    return Bounds(a.Right - b, a.Top, b, b);
  };
  EXPECT_EQ(button->BoundsRect(), cornerOf());
  EXPECT_EQ(bar->BoundsRect(), Bounds(s, s, W - 2 * s, Px(10)));
  // The solver's own moves do not invalidate what it placed.
  EXPECT_EQ(button->Aligns, 1);
  EXPECT_EQ(bar->Aligns, 1);

  // The form resized (as by the user): the bar follows, once.
  const int32_t wider = W + Px(30);
  Form->SetBounds(0, 0, wider, H);
  EXPECT_EQ(bar->BoundsRect(), Bounds(s, s, wider - 2 * s, Px(10)));
  EXPECT_EQ(bar->Aligns, 2);
  EXPECT_EQ(button->Aligns, 1);

  // The graph resized: the button moves with its corner.
  const TRect before = cornerOf();
  graph->SetBounds(Px(10), Px(20), Px(50), Px(80));
  EXPECT_EQ(button->BoundsRect(), cornerOf());
  EXPECT_EQ(cornerOf().Right, Px(50) - (Px(100) - before.Right));
  EXPECT_EQ(button->Aligns, 2);
  EXPECT_EQ(bar->Aligns, 2);
}

TEST_P(kyxControlsLayoutSolver, AZoomChangeLaysOutOnceBeforeOnActivate) {
  struct TReceiver : TObject {
    TAlignCountingPanel* Slave = nullptr;
    std::vector<TRect> Seen;
    void Activated(TObject*) { Seen.push_back(Slave->BoundsRect()); }
  } receiver;
  TAlignCountingPanel* slave = SlaveMake(Form);
  receiver.Slave = slave;
  Layout->Add(slave, cllpInside, Form, cllsTop, cllaBegin, 4, 30, 10);
  Layout->OnActivateSet(TNotifyEvent::Of(&receiver, &TReceiver::Activated));
  auto* idle = new TkyxControlsLayout(Form);
  idle->GroupIndexSet(1);
  idle->OnActivateSet(TNotifyEvent::Of(&receiver, &TReceiver::Activated));
  Layout->ActiveSet(true);
  ASSERT_EQ(receiver.Seen.size(), 1u);
  EXPECT_EQ(slave->Aligns, 1);

  const double next = Zoom == 300 ? 150 : Zoom * 1.5;
  ZoomSet(next);
  Zoom = next;
  const int32_t s = Px(4);
  const TRect expected = Bounds(s, s, Px(30), Px(10));
  ASSERT_EQ(receiver.Seen.size(), 2u);  // the idle layout is not active
  EXPECT_EQ(receiver.Seen[1], expected);
  EXPECT_EQ(slave->Aligns, 2);
  ZoomSet(next);
  EXPECT_EQ(slave->Aligns, 2);
  EXPECT_EQ(receiver.Seen.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(DensitiesAndZooms, kyxControlsLayoutSolver,
                         ::testing::Combine(::testing::Values(96, 120, 144), ::testing::Values(50.0, 100.0, 300.0)),
                         [](const ::testing::TestParamInfo<std::tuple<int32_t, double>>& AInfo) {
                           return "Dpi" + std::to_string(std::get<0>(AInfo.param)) + "Zoom" +
                                  std::to_string(int32_t(std::get<1>(AInfo.param)));
                         });

// The rest does not depend on density or zoom: 96 dpi, 100 %.
class kyxControlsLayoutSolverRules : public ::testing::Test, protected TSolverForm {
protected:
  kyxControlsLayoutSolverRules() : TSolverForm(96, 100) {}
  void SetUp() override { Open(400, 300); }
  void TearDown() override { Close(); }

  // A combo box of class T with its window, outside below a master (begin),
  // and a panel outside below the combo box; the layout active.
  template <class T>
  struct TComboChain {
    TAlignCountingPanel* Master;
    T* Combo;
    TAlignCountingPanel* Below;
  };
  template <class T>
  TComboChain<T> ComboChainMake() {
    TComboChain<T> chain{ControlMake(Form, "M", Bounds(10, 10, 100, 20)),
                         ControlMake<T>(Form, "Combo", Bounds(10, 100, 80, 24)),
                         ControlMake(Form, "Below", Bounds(10, 200, 80, 20))};
    // The combo box takes its natural height with its window; the solver
    // measures it before.
    chain.Combo->HandleNeeded();
    Layout->Add(chain.Combo, cllpOutside, chain.Master, cllsBottom, cllaBegin, 2, 0, 0);
    Layout->Add(chain.Below, cllpOutside, chain.Combo, cllsBottom, cllaBegin, 2, 0, 0);
    Layout->ActiveSet(true);
    return chain;
  }
};

TEST_F(kyxControlsLayoutSolverRules, MutualMastersEndInOneBoxNamingBoth) {
  TAlignCountingPanel* a = ControlMake(Form, "Alpha", Bounds(10, 10, 50, 20));
  TAlignCountingPanel* b = ControlMake(Form, "Beta", Bounds(100, 10, 50, 20));
  Prompts->AnswerAdd(mrOk);
  Layout->Add(a, cllpOutside, b, cllsRight, cllaCustom, 2, 0, 0);
  Layout->Add(b, cllpOutside, a, cllsBottom, cllaBegin, 2, 0, 0);
  Layout->ActiveSet(true);
  const std::vector<TPromptRequest> prompts = Prompts->Prompts();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].Caption, "Circular references!");
  // In the order they became pending: the first link's master joined first.
  EXPECT_EQ(prompts[0].Text, "Beta\r\nAlpha\r\n");
  EXPECT_TRUE(prompts[0].Buttons == TMsgDlgButtons{mbOK});
  // Neither moved; the pending list is empty again.
  EXPECT_EQ(a->BoundsRect(), Bounds(10, 10, 50, 20));
  EXPECT_EQ(b->BoundsRect(), Bounds(100, 10, 50, 20));
  EXPECT_EQ(GeometryHandlersGet()->Invalidations()->Count(), 0);
}

TEST_F(kyxControlsLayoutSolverRules, ANegativeRectangleIsNotAppliedButCountsAsPlaced) {
  // Inside a master narrower than twice the space, left and right edges cross.
  TAlignCountingPanel* narrow = ControlMake(Form, "Narrow", Bounds(10, 10, 10, 100));
  TAlignCountingPanel* slave = ControlMake(narrow, "S", Bounds(1, 1, 5, 5));
  Layout->Add(slave, cllpInside, narrow, cllsLeft, cllaCustom, 2, 0, 0);
  Layout->Add(slave, cllpInside, narrow, cllsRight, cllaCustom, 2, 0, 0);
  Layout->ActiveSet(true);
  EXPECT_EQ(slave->BoundsRect(), Bounds(1, 1, 5, 5));
  EXPECT_EQ(slave->Aligns, 0);
  EXPECT_EQ(Prompts->Prompts().size(), 0u);
  EXPECT_EQ(GeometryHandlersGet()->Invalidations()->Count(), 0);
}

TEST_F(kyxControlsLayoutSolverRules, TheHandlerHooksTheWindowProcedureOnlyWhileItHasLinks) {
  TAlignCountingPanel* master = ControlMake(Form, "M", Bounds(10, 10, 50, 20));
  TAlignCountingPanel* slave = ControlMake(Form, "S", Bounds(100, 10, 50, 20));
  TkyxControlsLayoutLink* link = Layout->Add(slave, cllpOutside, master, cllsRight, cllaBegin, 2, 0, 0);
  Layout->ActiveSet(true);
  TkyxControlsGeometryHandler* handler = nullptr;
  ASSERT_TRUE(GeometryHandlersGet()->Find(slave, handler));
  EXPECT_TRUE(handler->Attached());
  EXPECT_EQ(slave->WindowProc().Data(), handler);
  EXPECT_EQ(handler->Masters()->Count(), 1);
  link->ActiveSet(false);
  EXPECT_EQ(slave->WindowProc().Data(), slave);
  EXPECT_EQ(master->WindowProc().Data(), master);
  EXPECT_FALSE(GeometryHandlersGet()->Find(slave, handler));

  // A control whose procedure another object holds stays unhooked.
  struct THook : TObject {
    TWndMethod Saved;
    void WndProc(TMessage& AMessage) { Saved(AMessage); }
  } hook;
  hook.Saved = slave->WindowProc();
  slave->WindowProcSet(TWndMethod::Of(&hook, &THook::WndProc));
  link->ActiveSet(true);
  ASSERT_TRUE(GeometryHandlersGet()->Find(slave, handler));
  EXPECT_FALSE(handler->Attached());
  EXPECT_EQ(slave->WindowProc().Data(), &hook);
  link->ActiveSet(false);
  EXPECT_EQ(slave->WindowProc().Data(), &hook);
  // At design time the conflict is told.
  slave->SetDesigning(true);
  Prompts->AnswerAdd(mrOk);
  link->ActiveSet(true);
  ASSERT_EQ(Prompts->Prompts().size(), 1u);
  EXPECT_EQ(Prompts->Prompts()[0].Text.rfind("Attach conflict. Method of S is replaced by ", 0), 0u)
      << Prompts->Prompts()[0].Text;
  link->ActiveSet(false);
  slave->SetDesigning(false);
  slave->WindowProcSet(hook.Saved);
}

TEST_F(kyxControlsLayoutSolverRules, ThePlatformComboBoxIsPlacedButNeverFollowsItsOwnSize) {
  const auto [master, combo, below] = ComboChainMake<TComboBox>();
  const int32_t s = MillimetersToPixels(2);
  const TRect placed = combo->BoundsRect();
  EXPECT_EQ(placed.TopLeft(), (TPoint{10, 30 + s}));
  EXPECT_EQ(below->BoundsRect().TopLeft(), (TPoint{10, placed.Bottom + s}));
  const int32_t aligns = below->Aligns;
  // Moved by itself, the combo box neither returns nor moves its slave ...
  combo->SetBounds(placed.Left + 5, placed.Top + 5, placed.Width(), placed.Height());
  EXPECT_EQ(combo->BoundsRect().TopLeft(), (TPoint{15, 35 + s}));
  EXPECT_EQ(below->Aligns, aligns);
  // ... while a move of its master re-lays out both.
  master->SetBounds(10, 10, 100, 40);
  EXPECT_EQ(combo->BoundsRect().TopLeft(), (TPoint{10, 50 + s}));
  EXPECT_EQ(below->BoundsRect().Top, combo->BoundsRect().Bottom + s);
  EXPECT_EQ(below->Aligns, aligns + 1);

  // Any other control moved by itself snaps back to its place.
  below->SetBounds(0, 0, 80, 20);
  EXPECT_EQ(below->BoundsRect().TopLeft(), (TPoint{10, combo->BoundsRect().Bottom + s}));
}

TEST_F(kyxControlsLayoutSolverRules, AScaledComboBoxMovesItsSlavesOnlyWhileItsFontIsSetAndItsListIsUp) {
  QtFontFileLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const TComboChain<TComboBoxScaled> chain = ComboChainMake<TComboBoxScaled>();
  TComboBoxScaled* combo = chain.Combo;
  TAlignCountingPanel* below = chain.Below;
  const int32_t s = MillimetersToPixels(2);
  const TPoint place{10, 30 + s};
  TkyxControlsGeometryHandler* handler = nullptr;
  ASSERT_TRUE(GeometryHandlersGet()->Find(combo, handler));
  EXPECT_TRUE(handler->ComboboxFontSetCalled());
  EXPECT_EQ(combo->BoundsRect().TopLeft(), place);
  EXPECT_EQ(below->BoundsRect().TopLeft(), (TPoint{10, combo->BoundsRect().Bottom + s}));

  // Its own height changed (it takes the font of the new height): it stays
  // where its master puts it and its slave follows its new bottom.
  const int32_t natural = combo->Height();
  int32_t aligns = below->Aligns;
  combo->SetHeight(2 * natural);
  ASSERT_GT(combo->Height(), natural);
  EXPECT_EQ(combo->BoundsRect().TopLeft(), place);
  EXPECT_EQ(below->BoundsRect().TopLeft(), (TPoint{10, combo->BoundsRect().Bottom + s}));
  EXPECT_GT(below->Aligns, aligns);

  // While its list drops down, its own size re-lays out nothing.
  combo->Perform(CN_COMMAND, CBN_DROPDOWN);
  ASSERT_TRUE(combo->DroppingDown());
  aligns = below->Aligns;
  const TRect stays = below->BoundsRect();
  combo->SetWidth(combo->Width() + 40);
  EXPECT_EQ(below->BoundsRect(), stays);
  EXPECT_EQ(below->Aligns, aligns);
  combo->Perform(CN_COMMAND, CBN_CLOSEUP);
  ASSERT_FALSE(combo->DroppingDown());

  // A new window lowers the flag until its font arrives: the size and move
  // messages of its creation re-lay out nothing; the font raises it again.
  const TRect comboBefore = combo->BoundsRect();
  aligns = below->Aligns;
  combo->RecreateWnd();
  ASSERT_TRUE(combo->HandleAllocated());
  EXPECT_EQ(combo->BoundsRect(), comboBefore);
  EXPECT_EQ(below->Aligns, aligns);
  EXPECT_TRUE(handler->ComboboxFontSetCalled());
  // Raised again: its own size change is followed once more.
  combo->SetHeight(natural);
  ASSERT_LT(combo->Height(), comboBefore.Height());
  EXPECT_EQ(below->BoundsRect().TopLeft(), (TPoint{10, combo->BoundsRect().Bottom + s}));
  EXPECT_GT(below->Aligns, aligns);
}

TEST_F(kyxControlsLayoutSolverRules, BatchesSolveOnceAtTheOutermostEnd) {
  TAlignCountingPanel* master = ControlMake(Form, "M", Bounds(10, 10, 100, 20));
  TAlignCountingPanel* slave = ControlMake(Form, "S", Bounds(10, 100, 80, 20));
  Layout->Add(slave, cllpOutside, master, cllsBottom, cllaEqual, 2, 0, 0);
  TkyxControlsGeometryHandlers* handlers = GeometryHandlersGet();
  handlers->BeginUpdate();
  Layout->ActiveSet(true);
  master->SetBounds(10, 10, 120, 20);
  EXPECT_EQ(slave->Aligns, 0);
  handlers->EndUpdate();
  EXPECT_FALSE(handlers->Updating());
  EXPECT_EQ(slave->Aligns, 1);
  EXPECT_EQ(slave->BoundsRect(), Bounds(10, 30 + MillimetersToPixels(2), 120, 20));
}

}  // namespace
}  // namespace kyx
