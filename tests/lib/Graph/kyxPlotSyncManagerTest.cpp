// Graphs kept in step: the domain keys of the axes, axis ranges and cross
// lines carried to the graphs of the same domain (also onto a logarithmic
// axis), the toggle action, the curve selection by data owner, no echo of
// a propagated change, the property synchroniser's 40 ms rate on a manual
// clock, and freeing the manager, a synchroniser or a graph first.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects_Lists.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_CrossLines.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "lib/Graph/kyxPlotSyncManager.h"
#include "platform/rtl/ActnList.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/RecordingControls.h"
#include "tests/lib/Graph/kyxGraphTestDataSource.h"
#include "tests/lib/Graph/kyxGraphTestSupport.h"
#include "tests/lib/Graph/kyxGraphTestUnits.h"

namespace kyx {
namespace {

using namespace std::chrono_literals;

// Records the names announced by the elements it listens to.
struct TEar : TObject {
  void Changed(TObject* /*ASender*/, TObject* /*AReceiver*/, TObject* /*AInitiator*/, const std::string& AName) {
    Names.push_back(AName);
  }
  int32_t Count(const std::string& AName) const {
    int32_t n = 0;
    for (const std::string& name : Names) n += name == AName || name == "*";
    return n;
  }
  std::vector<std::string> Names;
};

TkyxGraphLayer_Axis* AxisOf(TkyxGraph* AGraph, TkyxGraphAxisPosition APosition) {
  return AGraph->Axis()->ByPositionGet(APosition);
}
TkyxGraphLayer_AxisLine_Base* LineOf(TkyxGraph* AGraph, TkyxGraphAxisPosition APosition) {
  return AxisOf(AGraph, APosition)->AxisLineGet();
}

// Where AValue lies on a logarithmic line, from the pixels of its two ends.
double LogPixel(TkyxGraphLayer_AxisLine_Base* ALine, double AValue) {
  const double from = ALine->Range_FromGet();
  const double to = ALine->Range_ToGet();
  const double p0 = ALine->DataToCoord(from);
  const double p1 = ALine->DataToCoord(to);
  return p0 + (std::log(AValue) - std::log(from)) / (std::log(to) - std::log(from)) * (p1 - p0);
}

// Three registered graphs A, B and C and an unregistered D, each with its
// bottom axis "Frequency" in Hz over 10..110 and its left axis "Level" in
// dB over 0..10 (top and right hidden), cross lines shown and free; the
// manager sits on a form. The clock is manual.
struct TPlotSyncFixture : ::testing::Test {
  TPlotSyncFixture() {
    kyxGraphTestDataSource_Register();
    GraphTestUnitInitialize("kyxGraphLayer_DataPoint");
    for (TkyxGraph* graph : Graphs()) {
      for (TkyxGraphAxisPosition p : {gapBottom, gapTop, gapLeft, gapRight}) {
        TkyxGraphLayer_Axis* axis = AxisOf(graph, p);
        const bool main = p == gapBottom || p == gapLeft;
        axis->VisibleSet(main);
        axis->AxisLineGet()->AxisTypeSet(gatNormal);
        axis->AxisLineGet()->RangeSet(p == gapBottom ? 10 : 0, p == gapBottom ? 110 : 10, 0);
      }
      AxisOf(graph, gapBottom)->AxisTextGet()->CaptionSet("Frequency");
      AxisOf(graph, gapBottom)->ScaleTextGet()->UnitsNameSet("Hz");
      AxisOf(graph, gapLeft)->AxisTextGet()->CaptionSet("Level");
      AxisOf(graph, gapLeft)->ScaleTextGet()->UnitsNameSet("dB");
      AxisOf(graph, gapTop)->AxisTextGet()->CaptionSet("Top");
      AxisOf(graph, gapRight)->AxisTextGet()->CaptionSet("Right");
      graph->CrossLines()->VisibleSet(true);
      graph->CrossLines()->BehaviorSet(glclbFree);
    }
    Form = Create<TComponent>(static_cast<TComponent*>(nullptr));
    Manager = TkyxPlotSyncManager::Force(Form);
    for (TkyxGraph* graph : {A(), B(), C()}) Manager->PlotAdd(graph, nullptr);
  }
  ~TPlotSyncFixture() override { delete Form; }

  std::vector<TkyxGraph*> Graphs() { return {A(), B(), C(), D()}; }
  TkyxGraph* A() { return GA.Graph; }
  TkyxGraph* B() { return GB.Graph; }
  TkyxGraph* C() { return GC.Graph; }
  TkyxGraph* D() { return GD.Graph; }

  // A curve through (10, 1), (50, 2), (100, 3) of the given data owner.
  TkyxGraphLayer_Data_Line* CurveAdd(TkyxGraph* AGraph, TObject* AOwner) {
    TkyxGraphLayer_DataLayersItem* item = AGraph->DataLayers()->Add();
    item->DataSourceKindSet("Test Vectors");
    item->DataLayerKindSet("Line");
    auto* line = dynamic_cast<TkyxGraphLayer_Data_Line*>(item->DataLayerGet());
    dynamic_cast<TkyxGraphTestDataSource*>(item->DataSourceGet())->ValuesSet({10, 50, 100}, {1, 2, 3});
    line->DataOwnerSet(AOwner);
    return line;
  }

  // The graph's recorded window, its counts reset.
  TRecordingControlWindow* WindowOf(TkyxGraph* AGraph) {
    AGraph->HandleNeeded();
    TRecordingControlWindow* window = RecordingControlServiceGet()->WindowOf(AGraph);
    window->CountsReset();
    return window;
  }

  void Listen(TkyxPersistent* AElement, TEar& AEar) {
    AElement->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&AEar, &TEar::Changed));
  }

  // Outlive every graph they listen to.
  TEar EarA, EarB, EarC, EarD;
  TServiceScope<IControlService> FControls{ControlServiceSlot, MakeRef<TRecordingControlService>()};
  IRef<TManualClockService> Clock = MakeRef<TManualClockService>();
  TClockServiceScope FClockScope{Clock};
  TkyxGraphTestGraph GA, GB, GC, GD;
  TComponent* Form = nullptr;
  TkyxPlotSyncManager* Manager = nullptr;
};

TEST_F(TPlotSyncFixture, DomainKeysFollowTheIdOrTheCaptionAndTheUnits) {
  struct TCase {
    const char* DomainId;
    const char* Caption;
    const char* Units;
    const char* Key;
  };
  const TCase cases[] = {
      {"", "Frequency", "Hz", "{!!c}:Frequency&&{#u}:Hz"},
      {"freq", "Frequency", "Hz", "{#d}:freq&&{#u}:Hz"},
      {"freq", "Anything", "", "{#d}:freq"},
      {"", "Level", "", "{!!c}:Level"},
      {"", "", "", "{!!c}:"},
  };
  TkyxGraphLayer_Axis* axis = AxisOf(D(), gapBottom);
  for (const TCase& c : cases) {
    axis->DomainIdSet(c.DomainId);
    axis->AxisTextGet()->CaptionSet(c.Caption);
    axis->ScaleTextGet()->UnitsNameSet(c.Units);
    EXPECT_EQ(TkyxPlotSyncManager::AxisDomainKey(axis), c.Key) << c.DomainId << "/" << c.Caption;
  }

  // The registered graphs' bottom axes share one domain, listed once each.
  const auto* axes = Manager->DomainAxesGet("{!!c}:Frequency&&{#u}:Hz");
  ASSERT_NE(axes, nullptr);
  EXPECT_EQ(axes->Count(), 3);
  Manager->PlotAdd(A(), nullptr);
  EXPECT_EQ(axes->Count(), 3);
  EXPECT_EQ(Manager->DomainAxesGet("{!!c}:frequency&&{#u}:Hz"), nullptr) << "keys compare with case";
}

TEST_F(TPlotSyncFixture, AZoomReachesTheAxesOfTheSameDomainOnlyAndDoesNotBounce) {
  Listen(LineOf(A(), gapBottom), EarA);
  Listen(LineOf(B(), gapBottom), EarB);
  Listen(LineOf(C(), gapBottom), EarC);
  Listen(LineOf(D(), gapBottom), EarD);
  AxisOf(C(), gapBottom)->ScaleTextGet()->UnitsNameSet("kHz");  // another quantity

  LineOf(A(), gapBottom)->RangeSet(20, 40, 0);
  LineOf(D(), gapBottom)->RangeSet(20, 40, 0);  // the same change with nobody listening
  EXPECT_DOUBLE_EQ(LineOf(B(), gapBottom)->Range_FromGet(), 20);
  EXPECT_DOUBLE_EQ(LineOf(B(), gapBottom)->Range_ToGet(), 40);
  EXPECT_DOUBLE_EQ(LineOf(C(), gapBottom)->Range_FromGet(), 10);
  EXPECT_DOUBLE_EQ(LineOf(B(), gapLeft)->Range_ToGet(), 10) << "the left axes did not change";
  // A heard its own change only, as the unregistered D did.
  EXPECT_EQ(EarA.Names, EarD.Names);
  EXPECT_TRUE(EarC.Names.empty());
  // B heard each of A's range announcements once.
  EXPECT_EQ(EarB.Count("Range_From"), EarA.Count("Range_From"));
  EXPECT_GE(EarB.Count("Range_From"), 1);

  // A change made on B comes back to A, once.
  EarA.Names.clear();
  LineOf(B(), gapBottom)->RangeSet(30, 90, 0);
  EXPECT_DOUBLE_EQ(LineOf(A(), gapBottom)->Range_FromGet(), 30);
  EXPECT_DOUBLE_EQ(LineOf(A(), gapBottom)->Range_ToGet(), 90);
  EXPECT_GE(EarA.Count("Range_From"), 1);

  // A new caption moves B's axis into another domain: the coupling ends.
  AxisOf(B(), gapBottom)->AxisTextGet()->CaptionSet("Time");
  EXPECT_EQ(Manager->DomainAxesGet("{!!c}:Frequency&&{#u}:Hz")->IndexOf(AxisOf(B(), gapBottom)), -1);
  LineOf(A(), gapBottom)->RangeSet(50, 60, 0);
  EXPECT_DOUBLE_EQ(LineOf(B(), gapBottom)->Range_FromGet(), 30);

  // The same id couples axes whatever their captions; the units must match.
  AxisOf(B(), gapBottom)->DomainIdSet("f");
  AxisOf(C(), gapBottom)->DomainIdSet("f");
  AxisOf(C(), gapBottom)->ScaleTextGet()->UnitsNameSet("Hz");
  LineOf(C(), gapBottom)->RangeSet(15, 25, 0);
  EXPECT_DOUBLE_EQ(LineOf(B(), gapBottom)->Range_FromGet(), 15);
  EXPECT_DOUBLE_EQ(LineOf(A(), gapBottom)->Range_FromGet(), 50);
  AxisOf(C(), gapBottom)->ScaleTextGet()->UnitsNameSet("kHz");
  LineOf(C(), gapBottom)->RangeSet(16, 26, 0);
  EXPECT_DOUBLE_EQ(LineOf(B(), gapBottom)->Range_FromGet(), 15);
}

TEST_F(TPlotSyncFixture, HiddenAxesNeitherSendNorReceiveARange) {
  AxisOf(B(), gapBottom)->VisibleSet(false);
  LineOf(A(), gapBottom)->RangeSet(20, 40, 0);
  EXPECT_DOUBLE_EQ(LineOf(B(), gapBottom)->Range_FromGet(), 10);
  EXPECT_DOUBLE_EQ(LineOf(C(), gapBottom)->Range_FromGet(), 20);
  LineOf(B(), gapBottom)->RangeSet(30, 40, 0);
  EXPECT_DOUBLE_EQ(LineOf(A(), gapBottom)->Range_FromGet(), 20);
}

TEST_F(TPlotSyncFixture, CrossLinesMoveToTheSameDataValueAlsoOnALogarithmicAxis) {
  // B's bottom axis is logarithmic over 1e-20..1e3; A's linear over -1..110.
  LineOf(A(), gapBottom)->RangeSet(-1, 110, 0);
  AxisOf(B(), gapBottom)->VisibleSet(false);  // the range of A must not reach B here
  LineOf(B(), gapBottom)->AxisTypeSet(gatLogarithmic);
  LineOf(B(), gapBottom)->RangeSet(1e-20, 1e3, 0);
  AxisOf(B(), gapBottom)->VisibleSet(true);
  AxisOf(C(), gapBottom)->VisibleSet(false);
  TkyxGraphLayer_CrossLines* linesA = A()->CrossLines();
  TkyxGraphLayer_CrossLines* linesB = B()->CrossLines();

  const double values[] = {50, 0.25, 1e-3, 0, -0.5};
  for (double x : values) {
    SCOPED_TRACE(x);
    linesA->CoordXSet(5);  // far from every pixel below
    linesA->CoordXSet(LineOf(A(), gapBottom)->DataToCoord(x));
    const double v = LineOf(A(), gapBottom)->CoordToData(linesA->CoordXGet());
    const double w = v <= 9.9e-17 ? 1e-16 : v;
    EXPECT_NEAR(linesB->CoordXGet(), LogPixel(LineOf(B(), gapBottom), w), 1e-6);
  }

  // Vertical moves go through the left axes (the same domain in A and B).
  LineOf(B(), gapLeft)->RangeSet(0, 5, 0);  // carried to A: both 0..5
  linesA->CoordYSet(LineOf(A(), gapLeft)->DataToCoord(2.5));
  EXPECT_NEAR(LineOf(B(), gapLeft)->CoordToData(linesB->CoordYGet()), 2.5, 1e-9);
  // Hidden cross lines send nothing.
  const double before = linesB->CoordYGet();
  linesA->VisibleSet(false);
  linesA->CoordYSet(LineOf(A(), gapLeft)->DataToCoord(4));
  EXPECT_EQ(linesB->CoordYGet(), before);
}

// A's top axis joins the domain of its bottom axis over another range: the
// lines the user moves in A stay where they were put, only the other graphs
// follow.
TEST_F(TPlotSyncFixture, TheInitiatingGraphsOwnAxesOfTheDomainDoNotMoveItsLines) {
  TkyxGraphLayer_Axis* top = AxisOf(A(), gapTop);
  top->VisibleSet(true);
  top->AxisLineGet()->RangeSet(0, 1000, 0);
  top->ScaleTextGet()->UnitsNameSet("Hz");
  top->AxisTextGet()->CaptionSet("Frequency");
  ASSERT_GE(Manager->DomainAxesGet("{!!c}:Frequency&&{#u}:Hz")->IndexOf(top), 0);
  ASSERT_DOUBLE_EQ(top->AxisLineGet()->Range_ToGet(), 1000) << "joining a domain copies no range";
  TkyxGraphLayer_CrossLines* linesA = A()->CrossLines();
  Listen(linesA, EarA);
  Listen(B()->CrossLines(), EarB);
  const double at50 = LineOf(A(), gapBottom)->DataToCoord(50);
  linesA->CoordXSet(at50);
  EXPECT_EQ(linesA->CoordXGet(), at50);
  EXPECT_EQ(EarA.Count("CoordX"), 1);
  EXPECT_GE(EarB.Count("CoordX"), 1) << "the other graphs follow";
}

TEST_F(TPlotSyncFixture, ATargetThatSnapsToItsOwnCurveDoesNotPullTheInitiatorAlong) {
  CurveAdd(B(), nullptr);
  B()->CrossLines()->BehaviorSet(glclbAlignByData);
  TkyxGraphLayer_CrossLines* linesA = A()->CrossLines();
  Listen(linesA, EarA);
  const double at47 = LineOf(A(), gapBottom)->DataToCoord(47);
  linesA->CoordXSet(at47);
  // B went to its own point at 50; A stays where it was put.
  EXPECT_NEAR(LineOf(B(), gapBottom)->CoordToData(B()->CrossLines()->CoordXGet()), 50, 1e-9);
  EXPECT_EQ(linesA->CoordXGet(), at47);
  EXPECT_EQ(EarA.Count("CoordX"), 1);
  EXPECT_EQ(EarA.Count("CoordY"), 0);
  // C follows A, not B's snapped point.
  EXPECT_EQ(C()->CrossLines()->CoordXGet(), at47);
}

TEST_F(TPlotSyncFixture, APropagationRepaintsTheInitiatorOnceAndEachTargetOnceAfterItsBracket) {
  TRecordingControlWindow* windowA = WindowOf(A());
  TRecordingControlWindow* windowB = WindowOf(B());
  TRecordingControlWindow* windowC = WindowOf(C());
  A()->CrossLines()->CoordXSet(300);
  EXPECT_EQ(windowA->UpdateCount(), 1);
  EXPECT_EQ(windowB->UpdateCount(), 1);
  EXPECT_EQ(windowC->UpdateCount(), 1);
  EXPECT_GE(windowB->InvalidateCount(), 1) << "the change reaches the window once the bracket closes";
  // Nothing is left open: a later repaint request reaches the window.
  windowB->CountsReset();
  B()->Invalidate();
  EXPECT_EQ(windowB->InvalidateCount(), 1);
}

// A target axis of an unknown type aborts the cross-line propagation; its
// brackets close on the way out and the manager propagates again at once.
TEST_F(TPlotSyncFixture, AFailingPropagationClosesItsBracketsAndClearsTheInitiator) {
  TRecordingControlWindow* windowB = WindowOf(B());
  LineOf(B(), gapBottom)->AxisTypeSet(static_cast<TkyxGraphAxisType>(7));
  try {
    A()->CrossLines()->CoordXSet(300);
    ADD_FAILURE() << "the unknown axis type passed";
  } catch (const EkyxCaseExpressionNotHandled& e) {
    EXPECT_NE(e.Message().find("DataToCoord"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("Invalid Axis type"), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(B()->CrossLines()->IsUpdating());
  windowB->CountsReset();
  B()->Invalidate();
  EXPECT_EQ(windowB->InvalidateCount(), 1) << "B's bracket is closed";

  LineOf(B(), gapBottom)->AxisTypeSet(gatNormal);
  LineOf(B(), gapBottom)->RangeSet(10, 110, 0);
  A()->CrossLines()->CoordXSet(320);
  EXPECT_EQ(B()->CrossLines()->CoordXGet(), 320);
  EXPECT_EQ(C()->CrossLines()->CoordXGet(), 320);
  LineOf(A(), gapBottom)->RangeSet(20, 40, 0);
  EXPECT_DOUBLE_EQ(LineOf(B(), gapBottom)->Range_FromGet(), 20);
}

TEST_F(TPlotSyncFixture, TheToggleActionSwitchesAGraphOutOfTheCouplingAndBack) {
  auto* action = Create<TAction>(Form);
  auto* stranger = Create<TAction>(Form);
  TkyxGraph* extra = D();
  Manager->PlotAdd(extra, action);
  Manager->PlotAdd(extra, stranger);  // registered already: the action stays
  EXPECT_FALSE(stranger->OnExecute);
  stranger->OnUpdate = TNotifyEvent::Of(Manager, &TkyxPlotSyncManager::ToggleActionUpdate);
  stranger->Update();
  EXPECT_FALSE(stranger->Enabled());
  EXPECT_FALSE(stranger->Checked());

  ASSERT_TRUE(action->Update());
  EXPECT_TRUE(action->Enabled());
  EXPECT_TRUE(action->Checked());

  ASSERT_TRUE(action->Execute());
  action->Update();
  EXPECT_TRUE(action->Enabled());
  EXPECT_FALSE(action->Checked());
  // Neither a source nor a target of ranges and cross lines.
  LineOf(A(), gapBottom)->RangeSet(20, 40, 0);
  EXPECT_DOUBLE_EQ(LineOf(extra, gapBottom)->Range_FromGet(), 10);
  LineOf(extra, gapBottom)->RangeSet(70, 80, 0);
  EXPECT_DOUBLE_EQ(LineOf(A(), gapBottom)->Range_FromGet(), 20);
  A()->CrossLines()->CoordXSet(300);
  EXPECT_NE(std::lround(extra->CrossLines()->CoordXGet()), 300);
  extra->CrossLines()->CoordXSet(200);
  EXPECT_EQ(std::lround(A()->CrossLines()->CoordXGet()), 300);

  action->Execute();
  LineOf(A(), gapBottom)->RangeSet(25, 45, 0);
  EXPECT_DOUBLE_EQ(LineOf(extra, gapBottom)->Range_FromGet(), 25);

  // A freed action lets go of the manager's handlers; the graph stays coupled.
  delete action;
  LineOf(A(), gapBottom)->RangeSet(26, 46, 0);
  EXPECT_DOUBLE_EQ(LineOf(extra, gapBottom)->Range_FromGet(), 26);
}

TEST_F(TPlotSyncFixture, SelectingACurveSelectsTheCurvesOfTheSameOwnerElsewhere) {
  TObject owner1, owner2;
  auto curve = [this](TkyxGraph* AGraph, TObject* AOwner) { return CurveAdd(AGraph, AOwner); };
  TkyxGraphLayer_Data_Line* a1 = curve(A(), &owner1);
  curve(A(), &owner2);
  TkyxGraphLayer_Data_Line* b1 = curve(B(), &owner1);
  TkyxGraphLayer_Data_Line* b2 = curve(B(), &owner2);
  TkyxGraphLayer_Data_Line* bFree = curve(B(), nullptr);
  TkyxGraphLayer_Data_Line* cFree = curve(C(), nullptr);
  // The toggle is not consulted for the selection.
  auto* action = Create<TAction>(Form);
  Manager->PlotAdd(D(), action);
  action->Execute();
  TkyxGraphLayer_Data_Line* d2 = curve(D(), &owner2);

  A()->Selection()->Select(a1);
  EXPECT_TRUE(b1->SelectedGet());
  EXPECT_FALSE(b2->SelectedGet());
  EXPECT_FALSE(bFree->SelectedGet());
  EXPECT_FALSE(cFree->SelectedGet()) << "C has no curve with an owner";
  EXPECT_FALSE(d2->SelectedGet());
  // The selection made in B is not carried back into A.
  EXPECT_EQ(A()->Selection()->Count(), 1);

  B()->Selection()->Select(b2);  // B now selects owner 1 and owner 2
  EXPECT_TRUE(d2->SelectedGet());
  A()->Selection()->Clear();
  EXPECT_FALSE(b1->SelectedGet());
  EXPECT_FALSE(b2->SelectedGet());
}

TEST_F(TPlotSyncFixture, FreeingTheManagerOrAGraphFirstLeavesTheOthersClean) {
  // A registered graph that goes leaves the manager and its domains.
  delete GB.Graph;
  GB.Graph = nullptr;
  EXPECT_EQ(Manager->DomainAxesGet("{!!c}:Frequency&&{#u}:Hz")->Count(), 2);
  LineOf(A(), gapBottom)->RangeSet(20, 40, 0);
  EXPECT_DOUBLE_EQ(LineOf(C(), gapBottom)->Range_FromGet(), 20);
  A()->CrossLines()->CoordXSet(200);
  TObject owner;
  TkyxGraphLayer_Data_Line* curveC = CurveAdd(C(), &owner);
  A()->Selection()->Select(CurveAdd(A(), &owner));
  EXPECT_TRUE(curveC->SelectedGet());

  // A manager freed before its graphs, and a toggle action that outlives it.
  auto* action = Create<TAction>(static_cast<TComponent*>(nullptr));
  Manager->PlotAdd(D(), action);
  delete Manager;
  EXPECT_FALSE(action->OnExecute);
  EXPECT_FALSE(action->OnUpdate);
  action->Execute();
  delete action;
  LineOf(A(), gapBottom)->RangeSet(60, 70, 0);
  A()->CrossLines()->CoordXSet(400);
  EXPECT_DOUBLE_EQ(LineOf(C(), gapBottom)->Range_FromGet(), 20);
  EXPECT_DOUBLE_EQ(LineOf(D(), gapBottom)->Range_FromGet(), 10);
}

// Graphs must not reach the manager once it is gone: one taken from its
// owner while still whole, and one that goes after the manager when their
// common owner frees them (the later component first), clearing its
// selection on the way. Clean under AddressSanitizer.
TEST_F(TPlotSyncFixture, GraphsLeavingTheManagerStopCallingItWhenItIsFreedFirst) {
  TObject owner;
  auto* form = Create<TComponent>(static_cast<TComponent*>(nullptr));
  auto* moved = Create<TkyxGraph>(form);
  auto* manager = Create<TkyxPlotSyncManager>(form);
  manager->PlotAdd(moved, nullptr);
  TkyxGraphLayer_Data_Line* curve = CurveAdd(moved, &owner);
  form->RemoveComponent(moved);
  std::unique_ptr<TkyxGraph> movedOwner(moved);
  delete form;  // the manager with it
  moved->Selection()->Select(curve);
  LineOf(moved, gapBottom)->RangeSet(20, 40, 0);
  moved->CrossLines()->VisibleSet(true);
  moved->CrossLines()->CoordXSet(50);
  AxisOf(moved, gapBottom)->AxisTextGet()->CaptionSet("Time");
  EXPECT_TRUE(curve->SelectedGet());
  movedOwner.reset();

  form = Create<TComponent>(static_cast<TComponent*>(nullptr));
  auto* going = Create<TkyxGraph>(form);
  manager = Create<TkyxPlotSyncManager>(form);
  manager->PlotAdd(going, nullptr);
  manager->PlotAdd(A(), nullptr);
  TkyxGraphLayer_Data_Line* curveA = CurveAdd(A(), &owner);
  going->Selection()->Select(CurveAdd(going, &owner));
  EXPECT_TRUE(curveA->SelectedGet()) << "the second manager couples the pair";
  delete form;  // the manager, then the graph, whose selection is cleared as it goes
  A()->Selection()->Clear();
  EXPECT_FALSE(curveA->SelectedGet());
}

TEST_F(TPlotSyncFixture, ForceGivesTheOwnersOneManagerAndMissingArgumentsFail) {
  EXPECT_EQ(TkyxPlotSyncManager::Force(Form), Manager);
  EXPECT_EQ(Manager->Name(), "_cPlotSyncManager");
  EXPECT_EQ(Manager->Owner(), Form);
  EXPECT_THROW(TkyxPlotSyncManager::Force(nullptr), EAssertionFailed);
  EXPECT_THROW(Manager->PlotAdd(nullptr, nullptr), EAssertionFailed);
}

// --- The property synchroniser ---------------------------------------------------------------

TEST_F(TPlotSyncFixture, TenChangesWithin40msCopyOnceAtOnceAndOnceOnTheTimer) {
  delete Manager;  // the synchroniser alone
  TkyxGraphLayer_CrossLines* linesA = A()->CrossLines();
  TkyxGraphLayer_CrossLines* linesB = B()->CrossLines();
  linesA->CoordXSet(100);
  Listen(linesA, EarA);
  Listen(linesB, EarB);
  TkyxGraphPropertySynchonizers pairs;
  TkyxGraphPropertySynchonizer* pair = pairs.Add(linesA, linesB, "CoordX", {});
  EXPECT_EQ(linesB->CoordXGet(), 100) << "created: copies instance 1 into instance 2";
  EXPECT_EQ(EarB.Count("CoordX"), 1);
  Clock->Advance(100ms);

  EarB.Names.clear();
  for (int i = 0; i < 10; ++i) {
    linesA->CoordXSet(110 + 10 * i);
    Clock->Advance(3ms);
  }
  EXPECT_EQ(EarB.Count("CoordX"), 1) << "one copy at once";
  EXPECT_EQ(linesB->CoordXGet(), 110);
  EXPECT_EQ(EarA.Count("CoordX"), 10) << "no copy back into A";
  Clock->Advance(40ms - 27ms - 1ms);
  EXPECT_EQ(EarB.Count("CoordX"), 1) << "the timer runs 40 ms from its first arming";
  Clock->Advance(1ms);
  EXPECT_EQ(EarB.Count("CoordX"), 2);
  EXPECT_EQ(linesB->CoordXGet(), 200) << "the timer copies the latest value";
  Clock->Advance(200ms);
  EXPECT_EQ(EarB.Count("CoordX"), 2);

  // The destination repaints at once when the source painted more than
  // 40 ms after it.
  TRecordingControlWindow* windowB = WindowOf(B());
  GB.Paint();
  Clock->Advance(41ms);
  GA.Paint();
  Clock->Advance(100ms);
  linesA->CoordXSet(210);
  EXPECT_EQ(linesB->CoordXGet(), 210);
  EXPECT_EQ(windowB->UpdateCount(), 1);
  GB.Paint();
  Clock->Advance(100ms);
  windowB->CountsReset();
  linesA->CoordXSet(200);
  EXPECT_EQ(windowB->UpdateCount(), 0) << "B painted after A";
  Clock->Advance(100ms);

  // A change of instance 2 copies the other way; the handler can convert.
  int32_t calls = 0;
  struct THandler : TObject {
    int32_t* Calls;
    void Synchronize(TkyxGraphPropertySynchonizer*, TkyxGraphElement* ASource, TkyxGraphElement*, Variant& AValue,
                     bool&) {
      ++*Calls;
      EXPECT_NE(ASource, nullptr);
      AValue = AValue.AsDouble() + 5;
    }
  } handler;
  handler.Calls = &calls;
  pair->OnSynchronizeSet(TkyxGraphPropertySynchonizer_OnSynchronize::Of(&handler, &THandler::Synchronize));
  EXPECT_EQ(linesB->CoordXGet(), 205) << "a new handler copies at once";
  Clock->Advance(100ms);
  linesB->CoordXSet(300);
  EXPECT_EQ(pair->SynchronizeDirectionGet(), psdReverse);
  EXPECT_EQ(linesA->CoordXGet(), 305);
  EXPECT_EQ(calls, 2);
  pair->OnSynchronizeSet({});
}

TEST_F(TPlotSyncFixture, ASynchroniserFreedFirstOrLosingAnInstanceStaysQuiet) {
  delete Manager;
  TkyxGraphLayer_CrossLines* linesA = A()->CrossLines();
  TkyxGraphLayer_CrossLines* linesB = B()->CrossLines();
  auto pairs = std::make_unique<TkyxGraphPropertySynchonizers>();
  pairs->Add(LineOf(A(), gapBottom), LineOf(C(), gapBottom), "Range_To", {});
  TkyxGraphPropertySynchonizer* pair = pairs->Add(linesA, linesB, "CoordX", {});
  EXPECT_DOUBLE_EQ(LineOf(C(), gapBottom)->Range_ToGet(), 110);

  // A change inside the 40 ms arms the timer; freeing the list stops it.
  const int32_t timers = Clock->RunningTimersCount();
  linesA->CoordXSet(250);
  EXPECT_EQ(Clock->RunningTimersCount(), timers + 1);
  pairs.reset();
  EXPECT_EQ(Clock->RunningTimersCount(), timers);
  Clock->Advance(100ms);
  linesA->CoordXSet(260);
  LineOf(A(), gapBottom)->RangeSet(10, 50, 0);
  EXPECT_NE(linesB->CoordXGet(), 260);
  EXPECT_DOUBLE_EQ(LineOf(C(), gapBottom)->Range_ToGet(), 110);

  // A freed instance leaves the synchroniser idle until a new one is set.
  pairs = std::make_unique<TkyxGraphPropertySynchonizers>();
  pair = pairs->Add(linesA, linesB, "CoordX", {});
  Clock->Advance(100ms);
  delete GB.Graph;
  GB.Graph = nullptr;
  EXPECT_EQ(pair->Instance2Get(), nullptr);
  linesA->CoordXSet(270);
  Clock->Advance(100ms);
  pair->Instance2Set(C()->CrossLines());
  EXPECT_EQ(C()->CrossLines()->CoordXGet(), 270);
}

}  // namespace
}  // namespace kyx
