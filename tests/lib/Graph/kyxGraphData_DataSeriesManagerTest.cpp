// The data-series manager on the recording window backend and virtual time:
// binding curves by caption, the hand-over of slot data to the data-series
// sources (hidden curves wait until shown, transforms re-run on their
// changes), the throttled immediate repaint (the control's Update, counted
// by the recording window), brackets closed on failure, Reset, and that
// freed links leave no handler behind.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphData_DataSeries.h"
#include "lib/Graph/kyxGraphData_DataSeriesManager.h"
#include "lib/Graph/kyxGraphData_Transform.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/Math/kyxMath_Data.h"
#include "lib/RTL/kyxHighResolutionTimeProvider.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/RecordingControls.h"
#include "platform/rtl/Screen.h"
#include "platform/rtl/ServiceSlot.h"
#include "platform/rtl/TypInfo.h"
#include "tests/lib/Graph/kyxGraphTestSupport.h"
#include "tests/lib/Graph/kyxGraphTestUnits.h"

namespace kyx {
namespace {

using TManager = TkyxGraphDataSource_DataSeriesManager;
using TLink = TkyxGraphDataSource_DataSeries_Link;
using namespace std::chrono_literals;

// A transform processor whose result is easy to predict: every value times
// the smoothing step (1 / Points_per_Oct).
class TManagerTestScaleProcessor : public TkyxTransformProcessor<TkyxTransformParams_SmoothingByOctaves> {
public:
  explicit TManagerTestScaleProcessor(const TkyxTransformParams_SmoothingByOctaves* AParams)
      : TkyxTransformProcessor(AParams) {}
  void Process(const double* AInput, double* AResult) override {
    for (int32_t i = 0; i < ArgCount(); ++i) AResult[i] = AInput[i] * Params()->StepInOctaves();
  }
  static TkyxTransformProcessor<TkyxTransformParams_SmoothingByOctaves>* Make(
      const IRef<IkyxVectorOfDouble>& AArg, const TkyxTransformParams_SmoothingByOctaves* AParams) {
    auto* processor = new TManagerTestScaleProcessor(AParams);
    processor->ArgAssign(AArg);
    return processor;
  }
};

// Remembers whether watched objects were freed.
class TManagerTestFreeEar : public TObject {
public:
  void Watch(TObject* AObject) { FreeNotificationAddTo(AObject, TNotifyEvent::Of(this, &TManagerTestFreeEar::Freed)); }
  void Freed(TObject* ASender) { Gone.push_back(ASender); }
  bool IsGone(const TObject* AObject) const { return std::find(Gone.begin(), Gone.end(), AObject) != Gone.end(); }
  std::vector<TObject*> Gone;
};

// A graph with a window on the recording backend, a manager, and slots of
// double vectors; the clock is virtual and stands 1 ms after the manager's
// construction, so that the first due UpdateAll repaints at once.
class DataSeriesManagerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    GraphTestUnitInitialize("kyxGraphLayer_DataPoint");
    GraphTestUnitInitialize("kyxGraphData_DataSeries");
  }

  DataSeriesManagerTest() {
    Graph = FGraph.Graph;
    Graph->HandleNeeded();
    Window = RecordingControlServiceGet()->WindowOf(Graph);
    Manager = Create<TManager>(static_cast<TComponent*>(nullptr));
    Clock->Advance(1ms);
    Window->CountsReset();
  }
  ~DataSeriesManagerTest() override {
    delete Manager;
    for (TkyxDataSlotVectorOfDouble* slot : FSlots) delete slot;
  }

  // A slot of ACount values, owned by the test.
  TkyxDataSlotVectorOfDouble* SlotNew(int32_t ACount) {
    FSlots.push_back(Create<TkyxDataSlotVectorOfDouble>(ACount));
    return FSlots.back();
  }
  // Writes ABase, ABase + 1, ... into the slot and stamps it AStamp.
  static void SlotWrite(TkyxDataSlotVectorOfDouble* ASlot, double ABase, int64_t AStamp) {
    double* values = ASlot->Buffer->PDataGet();
    for (int32_t i = 0; i < ASlot->Dimention(); ++i) values[i] = ABase + i;
    ASlot->Updated(AStamp);
  }
  // Frees a slot before the test ends.
  void SlotFree(TkyxDataSlotVectorOfDouble* ASlot) {
    std::erase(FSlots, ASlot);
    delete ASlot;
  }
  // 100, 200, ... (ACount values).
  static IRef<IkyxVectorOfDouble> ArgOf(int32_t ACount) {
    IRef<IkyxVectorOfDouble> arg = TkyxVectorOfDouble::CoCreateBuffer(ACount);
    double* values = arg.As<IkyxVectorOfDouble_Buffer>()->PDataGet();
    for (int32_t i = 0; i < ACount; ++i) values[i] = 100.0 * (i + 1);
    return arg;
  }
  static TkyxGraphDataSource_DataSeries* SourceOf(TkyxGraphLayer_DataLayersItem* AItem) {
    return dynamic_cast<TkyxGraphDataSource_DataSeries*>(AItem->DataSourceGet());
  }
  // The Y values the curve holds; empty when it holds no vectors.
  static std::vector<double> ShownOf(TkyxGraphLayer_DataLayersItem* AItem) {
    TkyxGraphDataSource_DataSeries* source = SourceOf(AItem);
    return source->DataAssigned() ? source->DataYGet()->ToArray() : std::vector<double>{};
  }
  // The curve "Curve" bound to a slot of 3 values holding 2, 3, 4 (stamp
  // 1) through an active transform (owned by the manager) that scales the
  // values by 1 / Points_per_Oct, which is 2.
  struct TTransformedCurve {
    TkyxGraphDataSource_DataSeries_SmoothingByOctaves* Transform;
    TkyxDataSlotVectorOfDouble* Slot;
    TManager::_tLinkAdded Added;
  };
  TTransformedCurve TransformedCurveBind() {
    auto* transform = Create<TkyxGraphDataSource_DataSeries_SmoothingByOctaves>(static_cast<TComponent*>(Manager));
    transform->OnProcessorCreateSet(&TManagerTestScaleProcessor::Make);
    transform->Points_per_OctSet(2);
    transform->ActiveSet(true);
    TkyxDataSlotVectorOfDouble* slot = SlotNew(3);
    const TManager::_tLinkAdded added =
        Manager->LinkAdd2(Graph, "Curve", ArgOf(3), slot, nullptr).Transform(transform);
    SlotWrite(slot, 2, 1);
    return {transform, slot, added};
  }
  // Whether a bracket of the graph is open: a repaint request is then held
  // back instead of reaching the window.
  bool BracketOpen() {
    const int32_t before = Window->InvalidateCount();
    Graph->Invalidate();
    return Window->InvalidateCount() == before;
  }

  // Outlives the manager, which the destructor frees.
  TManagerTestFreeEar Ear;
  TScreenDensityScope FDensity{96};
  TServiceScope<IControlService> FControls{ControlServiceSlot, MakeRef<TRecordingControlService>()};
  IRef<TManualClockService> Clock = MakeRef<TManualClockService>();
  TClockServiceScope FClockScope{Clock};
  TkyxGraphTestGraph FGraph;
  TkyxGraph* Graph = nullptr;
  TRecordingControlWindow* Window = nullptr;
  TManager* Manager = nullptr;

private:
  std::vector<TkyxDataSlotVectorOfDouble*> FSlots;
};

// --- Binding -------------------------------------------------------------------------------

TEST_F(DataSeriesManagerTest, OneItemAndOneLinkPerCaptionRebindingTheSameCurve) {
  struct TEvent {
    std::string Kind;
    TkyxDataSlotVectorOfDouble* Slot;
    TkyxGraphLayer_Data_Line* Line;
    TLink* Link;
  };
  struct TEar : TObject {
    void Added(TManager*, TkyxDataSlotVectorOfDouble* ASlot, TkyxGraphLayer_Data_Line* ALine) {
      Events.push_back({"Added", ASlot, ALine, nullptr});
    }
    void Added2(TManager*, TkyxGraphLayer_Data_Line* ALine, TLink* ALink) {
      // The link is bound and listed by now.
      EXPECT_EQ(ALink->DataSlotLinkGet()->Target(), Events.back().Slot);
      Events.push_back({"Added2", nullptr, ALine, ALink});
    }
    std::vector<TEvent> Events;
  } ear;
  Manager->OnDataLineAddedSet(TManager::_tOnDataLineAdded::Of(&ear, &TEar::Added));
  Manager->OnDataLineAdded2Set(TManager::_tOnDataLineAdded2::Of(&ear, &TEar::Added2));

  TkyxDataSlotVectorOfDouble* first = SlotNew(4);
  TkyxDataSlotVectorOfDouble* second = SlotNew(6);
  std::vector<std::string> initialised;
  auto init = [&](TkyxGraphLayer_Data_Line* ALine) {
    // After OnDataLineAdded.
    EXPECT_EQ(ear.Events.back().Kind, "Added");
    initialised.push_back(ALine->CaptionGet());
  };
  const IRef<IkyxVectorOfDouble> arg6 = ArgOf(6);

  const TManager::_tLinkAdded a1 = Manager->LinkAdd(Graph, "Left", ArgOf(4), first, init, nullptr);
  const TManager::_tLinkAdded a2 = Manager->LinkAdd(Graph, "Left", arg6, second, init, nullptr);
  EXPECT_EQ(Graph->DataLayers()->Count(), 1);
  EXPECT_EQ(Manager->LinksCount(), 1);
  EXPECT_EQ(a2.Link, a1.Link);
  EXPECT_EQ(a2.DataLayersItem, a1.DataLayersItem);
  // Rebound: the second argument and slot.
  EXPECT_EQ(a2.Link->Data_ArgGet().get(), arg6.get());
  EXPECT_EQ(a2.Link->DataSlotLinkGet()->Target(), second);
  EXPECT_EQ(a2.Link->DataSourceGet(), SourceOf(a2.DataLayersItem));
  EXPECT_EQ(a2.DataLayersItem->DataLayerKindGet(), "Line");
  EXPECT_EQ(a2.DataLayersItem->DataSourceKindGet(), "DataSeries");

  // The caption is compared with letter case: "left" is another curve.
  const TManager::_tLinkAdded b = Manager->LinkAdd(Graph, "left", ArgOf(4), first, init, nullptr);
  EXPECT_EQ(Graph->DataLayers()->Count(), 2);
  EXPECT_EQ(Manager->LinksCount(), 2);
  EXPECT_NE(b.Link, a1.Link);
  EXPECT_EQ(Manager->Links()->Items(1), b.Link);
  EXPECT_EQ(b.DataLayersItem->DataLayerGet()->CaptionGet(), "left");

  EXPECT_EQ(initialised, (std::vector<std::string>{"Left", "Left", "left"}));
  ASSERT_EQ(ear.Events.size(), 6u);
  EXPECT_EQ(ear.Events[2].Slot, second);
  EXPECT_EQ(ear.Events[5].Link, b.Link);
  EXPECT_EQ(ear.Events[5].Line, b.DataLayersItem->DataLayerGet());
}

TEST_F(DataSeriesManagerTest, ArgumentCountMustEqualTheSlotDimension) {
  try {
    Manager->LinkAdd2(Graph, "Curve", ArgOf(512), SlotNew(513), nullptr);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.Message()).find("Graph/Sources/kyxGraphData_DataSeriesManager"), std::string::npos)
        << e.Message();
  }
  EXPECT_EQ(Graph->DataLayers()->Count(), 0);
  EXPECT_EQ(Manager->LinksCount(), 0);
  EXPECT_NO_THROW(Manager->LinkAdd2(Graph, "Curve", ArgOf(513), SlotNew(513), nullptr));
}

TEST_F(DataSeriesManagerTest, FailingLinkAddFreesOnlyALinkItCreated) {
  // Where the styling fails: in OnDataLineAdded, in the line initialiser
  // (both before the rebinding), or in OnDataLineAdded2, when the link is
  // rebound and listed already.
  struct TRaiser : TObject {
    int32_t At = 0;
    void Added(TManager*, TkyxDataSlotVectorOfDouble*, TkyxGraphLayer_Data_Line*) {
      if (At == 1) throw EkyxNotImplemented("styling failed");
    }
    void Added2(TManager*, TkyxGraphLayer_Data_Line*, TLink*) {
      if (At == 3) throw EkyxNotImplemented("styling failed");
    }
  } raiser;
  Manager->OnDataLineAddedSet(TManager::_tOnDataLineAdded::Of(&raiser, &TRaiser::Added));
  Manager->OnDataLineAdded2Set(TManager::_tOnDataLineAdded2::Of(&raiser, &TRaiser::Added2));
  const auto init = [&raiser](TkyxGraphLayer_Data_Line*) {
    if (raiser.At == 2) throw EkyxNotImplemented("styling failed");
  };
  struct TCase {
    const char* Where;
    int32_t At;
    // Whether the bound link was rebound to the new slot before the failure.
    bool Rebound;
  };
  const TCase cases[] = {{"OnDataLineAdded", 1, false}, {"line initialiser", 2, false}, {"OnDataLineAdded2", 3, true}};
  int64_t stamp = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Where);
    Manager->Reset();
    Ear.Gone.clear();
    TkyxDataSlotVectorOfDouble* slot = SlotNew(3);
    TkyxDataSlotVectorOfDouble* other = SlotNew(3);

    // A curve bound before: the failing rebind leaves its link alive and
    // listed.
    raiser.At = 0;
    TLink* bound = Manager->LinkAdd(Graph, "Bound", ArgOf(3), slot, init, nullptr);
    Ear.Watch(bound);
    raiser.At = c.At;
    EXPECT_THROW(Manager->LinkAdd(Graph, "Bound", ArgOf(3), other, init, nullptr), EkyxNotImplemented);
    EXPECT_FALSE(Ear.IsGone(bound));
    ASSERT_EQ(Manager->LinksCount(), 1);
    EXPECT_EQ(Manager->Links()->Items(0), bound);
    EXPECT_EQ(bound->DataSlotLinkGet()->Target(), c.Rebound ? other : slot);

    // A new curve: the link made for it goes again, also out of the list.
    const int32_t components = Manager->ComponentCount();
    EXPECT_THROW(Manager->LinkAdd(Graph, "New", ArgOf(3), other, init, nullptr), EkyxNotImplemented);
    EXPECT_EQ(Manager->ComponentCount(), components);
    EXPECT_EQ(Manager->LinksCount(), 1);
    // The bound curve still updates (and no freed link is visited).
    raiser.At = 0;
    Clock->Advance(30ms);
    ++stamp;
    SlotWrite(slot, 7, stamp);
    SlotWrite(other, 7, stamp);
    Manager->UpdateAll();
    EXPECT_EQ(bound->DataSourceGet()->DataYGet()->ToArray(), (std::vector<double>{7, 8, 9}));
  }
}

TEST_F(DataSeriesManagerTest, LinkFindGoesFromAnOwnersItemBackToItsLink) {
  TObject owner;
  TObject stranger;
  TLink* found = reinterpret_cast<TLink*>(1);
  TkyxGraphLayer_DataLayersItem* foreign = Graph->DataLayers()->Add();
  EXPECT_FALSE(Manager->LinkFind(&owner, foreign, found));
  EXPECT_EQ(found, nullptr);

  Manager->LinkAdd2(Graph, "Other", ArgOf(2), SlotNew(2), &stranger);
  const TManager::_tLinkAdded mine = Manager->LinkAdd2(Graph, "Mine", ArgOf(2), SlotNew(2), &owner);
  EXPECT_TRUE(Manager->LinkFind(&owner, mine, found));
  EXPECT_EQ(found, mine.Link);
  // Not the owner's line, no item, an item without a line of the manager.
  EXPECT_FALSE(Manager->LinkFind(&stranger, mine, found));
  EXPECT_EQ(found, nullptr);
  EXPECT_FALSE(Manager->LinkFind(&owner, nullptr, found));
  EXPECT_FALSE(Manager->LinkFind(nullptr, foreign, found));
}

TEST_F(DataSeriesManagerTest, ResultRecordsAndBuilderChainTheirCalls) {
  auto* transform = Create<TkyxGraphDataSource_DataSeries_SmoothingByOctaves>(static_cast<TComponent*>(Manager));
  const IRef<IkyxVectorOfDouble> arg = ArgOf(3);
  const TManager::_tLinkAdded added =
      Manager->LinkAdd2(Graph, "Phase", arg, SlotNew(3), nullptr).Interpolate(kyxliSpline).Transform(transform);
  EXPECT_EQ(dynamic_cast<TkyxGraphLayer_Data_Line*>(added.DataLayersItem->DataLayerGet())->InterpolationGet(),
            kyxliSpline);
  EXPECT_EQ(added.Link->TransformGet(), transform);
  EXPECT_THROW(TManager::_tLinkAdded{}.Interpolate(kyxliStep), EAssertionFailed);
  EXPECT_THROW(TManager::_tLinkAdded{}.Transform(transform), EAssertionFailed);

  const TManager::_tLinkAddHelper built =
      Manager->LinksBuilder().ForPlot(Graph).UseArg(arg).Add("A", SlotNew(3), nullptr).Add("B", SlotNew(3), nullptr);
  EXPECT_EQ(built.Plot, Graph);
  EXPECT_EQ(built.Data_Arg.get(), arg.get());
  ASSERT_EQ(Manager->LinksCount(), 3);
  EXPECT_EQ(built.LastAdded, Manager->Links()->Items(2));
  EXPECT_EQ(built.LastAdded->Data_ArgGet().get(), arg.get());
  // A new plot or argument starts without the last link.
  EXPECT_EQ(built.UseArg(ArgOf(3)).LastAdded, nullptr);
  EXPECT_EQ(built.ForPlot(Graph).Data_Arg.get(), nullptr);
}

// --- Hand-over ------------------------------------------------------------------------------

TEST_F(DataSeriesManagerTest, OnlyOutdatedSlotsAreHandedOverAndFreedSlotsKeepTheLastCurve) {
  TkyxDataSlotVectorOfDouble* slot = SlotNew(3);
  const IRef<IkyxVectorOfDouble> arg = ArgOf(3);
  const TManager::_tLinkAdded added = Manager->LinkAdd2(Graph, "Curve", arg, slot, nullptr);
  TkyxGraphDataSource_DataSeries* source = SourceOf(added);

  // Nothing written yet: nothing handed over.
  Manager->UpdateAll();
  EXPECT_FALSE(source->DataAssigned());

  SlotWrite(slot, 1, 10);
  Manager->UpdateAll();
  EXPECT_EQ(source->DataXGet().get(), arg.get());
  EXPECT_EQ(source->DataYGet().get(), slot->Vector.get());
  EXPECT_EQ(ShownOf(added), (std::vector<double>{1, 2, 3}));

  // The same generation again is not handed over a second time.
  source->DataSetup(arg, TkyxVectorOfDouble::CoCreateConst(0.0, 3));
  Manager->UpdateAll();
  EXPECT_EQ(ShownOf(added), (std::vector<double>{0, 0, 0}));
  // Invalidate of the slot link (how tools force a first update) does.
  added.Link->DataSlotLinkGet()->Invalidate();
  Manager->UpdateAll();
  EXPECT_EQ(ShownOf(added), (std::vector<double>{1, 2, 3}));

  // A freed slot leaves the link without target: never outdated, the curve
  // keeps the vectors it received (counted, they outlive the slot).
  SlotFree(slot);
  EXPECT_EQ(added.Link->DataSlotLinkGet()->Target(), nullptr);
  Clock->Advance(30ms);
  EXPECT_NO_THROW(Manager->UpdateAll());
  EXPECT_FALSE(added.Link->CheckUpdate());
  EXPECT_EQ(ShownOf(added), (std::vector<double>{1, 2, 3}));
}

// A transformed curve whose slot goes: changes of the transform and a
// forced invalidation re-run nothing (the slot is never read again) and the
// curve keeps the transformed values it last received.
TEST_F(DataSeriesManagerTest, AFreedSlotUnderATransformKeepsTheLastTransformedCurve) {
  const TTransformedCurve curve = TransformedCurveBind();
  TkyxGraphDataSource_DataSeries_SmoothingByOctaves* transform = curve.Transform;
  TkyxDataSlotVectorOfDouble* slot = curve.Slot;
  const TManager::_tLinkAdded added = curve.Added;
  Manager->UpdateAll();
  ASSERT_EQ(ShownOf(added), (std::vector<double>{1, 1.5, 2}));

  SlotFree(slot);
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"Points_per_Oct 4", [&] { transform->Points_per_OctSet(4); }},
      {"Active off", [&] { transform->ActiveSet(false); }},
      {"links invalidated", [&] { Manager->LinksInvalidate(); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    change();
    Clock->Advance(30ms);
    Window->CountsReset();
    EXPECT_NO_THROW(Manager->UpdateAll());
    EXPECT_FALSE(added.Link->DataSlotLinkGet()->IsOutdated());
    EXPECT_EQ(ShownOf(added), (std::vector<double>{1, 1.5, 2}));
    EXPECT_EQ(Window->InvalidateCount(), 0);
  }
}

TEST_F(DataSeriesManagerTest, CheckUpdateFromHandsOverNewSlotsAndNewerStampsOnly) {
  TkyxDataSlotVectorOfDouble* a = SlotNew(2);
  TkyxDataSlotVectorOfDouble* b = SlotNew(2);
  const TManager::_tLinkAdded added = Manager->LinkAdd2(Graph, "Curve", ArgOf(2), a, nullptr);
  TLink* link = added.Link;
  SlotWrite(a, 1, 5);
  SlotWrite(b, 3, 4);

  EXPECT_TRUE(link->CheckUpdateFrom(a));
  EXPECT_EQ(link->TSUpdatedGet(), 5);
  EXPECT_EQ(ShownOf(added), (std::vector<double>{1, 2}));
  EXPECT_FALSE(link->CheckUpdateFrom(a));
  // Another slot counts even with an older stamp.
  EXPECT_TRUE(link->CheckUpdateFrom(b));
  EXPECT_EQ(link->TSUpdatedGet(), 4);
  EXPECT_EQ(ShownOf(added), (std::vector<double>{3, 4}));
  SlotWrite(b, 5, 6);
  EXPECT_TRUE(link->CheckUpdateFrom(b));
  EXPECT_EQ(ShownOf(added), (std::vector<double>{5, 6}));
  // No slot: the curve is emptied once.
  EXPECT_TRUE(link->CheckUpdateFrom(nullptr));
  EXPECT_EQ(link->TSUpdatedGet(), 0);
  EXPECT_EQ(ShownOf(added), std::vector<double>{});
  EXPECT_FALSE(link->CheckUpdateFrom(nullptr));
}

TEST_F(DataSeriesManagerTest, HiddenLineWaitsAndUpdatesTheMomentItIsShown) {
  TkyxDataSlotVectorOfDouble* slot = SlotNew(3);
  const TManager::_tLinkAdded added = Manager->LinkAdd2(Graph, "Curve", ArgOf(3), slot, nullptr);
  TkyxGraphLayer_Data* layer = added.DataLayersItem->DataLayerGet();
  layer->VisibleSet(false);
  ASSERT_FALSE(layer->IsDisplayableToUserGet());

  SlotWrite(slot, 1, 1);
  Manager->UpdateAll();
  EXPECT_FALSE(SourceOf(added)->DataAssigned());
  EXPECT_TRUE(added.Link->DataSlotLinkGet()->IsOutdated());

  layer->VisibleSet(true);
  EXPECT_EQ(ShownOf(added), (std::vector<double>{1, 2, 3}));
  EXPECT_FALSE(added.Link->DataSlotLinkGet()->IsOutdated());
  // Hidden and shown again without new data: nothing more is handed over.
  SourceOf(added)->DataSetup(ArgOf(3), TkyxVectorOfDouble::CoCreateConst(0.0, 3));
  layer->VisibleSet(false);
  Manager->UpdateAll();
  layer->VisibleSet(true);
  EXPECT_EQ(ShownOf(added), (std::vector<double>{0, 0, 0}));
}

TEST_F(DataSeriesManagerTest, TransformChangesHandOverFreshlyTransformedData) {
  const TTransformedCurve curve = TransformedCurveBind();
  TkyxGraphDataSource_DataSeries_SmoothingByOctaves* transform = curve.Transform;
  TkyxDataSlotVectorOfDouble* slot = curve.Slot;
  const TManager::_tLinkAdded added = curve.Added;

  struct TCase {
    const char* Change;
    std::function<void()> Apply;
    std::vector<double> Shown;
  };
  const std::vector<TCase> cases = {
      {"first update", [] {}, {1, 1.5, 2}},
      {"Points_per_Oct 4", [&] { transform->Points_per_OctSet(4); }, {0.5, 0.75, 1}},
      {"Active off", [&] { transform->ActiveSet(false); }, {2, 3, 4}},
      {"Active on", [&] { transform->ActiveSet(true); }, {0.5, 0.75, 1}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Change);
    c.Apply();
    // The slot itself did not change.
    Manager->UpdateAll();
    EXPECT_EQ(ShownOf(added), c.Shown);
  }
  // Inactive, the slot's own vector is handed over; active, the link's
  // transformed slot.
  EXPECT_EQ(SourceOf(added)->DataYGet().get(), added.Link->DataSlotTransformed()->Vector.get());
  transform->ActiveSet(false);
  Manager->UpdateAll();
  EXPECT_EQ(SourceOf(added)->DataYGet().get(), slot->Vector.get());
}

// --- Repaint throttle --------------------------------------------------------------------------

TEST_F(DataSeriesManagerTest, ChangedGraphsRepaintAtOnceOnlyWhenDue) {
  TkyxDataSlotVectorOfDouble* slot = SlotNew(3);
  Manager->LinkAdd2(Graph, "Curve", ArgOf(3), slot, nullptr);
  struct TCall {
    std::chrono::milliseconds After;
    bool Immediate;
  };
  // 5 ms apart only the first repaints at once; 25 ms later again.
  const std::vector<TCall> calls = {{0ms, true}, {5ms, false}, {25ms, true}};
  int64_t stamp = 0;
  for (const TCall& call : calls) {
    SCOPED_TRACE(call.After.count());
    Clock->Advance(call.After);
    SlotWrite(slot, static_cast<double>(stamp), stamp + 1);
    ++stamp;
    Window->CountsReset();
    Manager->UpdateAll();
    // Every call ends its bracket: the changed graph asked for a repaint.
    EXPECT_EQ(Window->InvalidateCount(), 1);
    EXPECT_FALSE(BracketOpen());
    EXPECT_EQ(Window->UpdateCount(), call.Immediate ? 1 : 0);
  }
  // LinksCheckUpdate alone never repaints at once.
  Clock->Advance(100ms);
  SlotWrite(slot, 9, 100);
  Window->CountsReset();
  Manager->LinksCheckUpdate(nullptr);
  EXPECT_EQ(Window->InvalidateCount(), 1);
  EXPECT_EQ(Window->UpdateCount(), 0);
  EXPECT_FALSE(BracketOpen());
}

TEST_F(DataSeriesManagerTest, ImmediateRepaintsKeepTheirIntervalAndFiveMillisecondsAtLeast) {
  TkyxDataSlotVectorOfDouble* slot = SlotNew(3);
  Manager->LinkAdd2(Graph, "Curve", ArgOf(3), slot, nullptr);
  struct TCase {
    uint32_t Hz;
    int32_t Gap__ms;
  };
  // 0 Hz counts as 100 Hz; above 200 Hz the 5 ms gap rules.
  const std::vector<TCase> cases = {{50, 20}, {0, 10}, {100, 10}, {200, 5}, {1000, 5}};
  int64_t stamp = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Hz);
    Manager->UpdateFrequencyMax__HzSet(c.Hz);
    Clock->Advance(1s);
    // An update every millisecond for 200 ms.
    std::vector<int32_t> repaints;
    for (int32_t ms = 0; ms < 200; ++ms) {
      Clock->Advance(1ms);
      SlotWrite(slot, static_cast<double>(ms), ++stamp);
      Window->CountsReset();
      Manager->UpdateAll();
      if (Window->UpdateCount() > 0) repaints.push_back(ms);
    }
    ASSERT_GE(repaints.size(), 2u);
    EXPECT_EQ(repaints.front(), 0);
    // The clock and the interval are in days: the moment exactly at the
    // end of an interval may count either way.
    for (size_t i = 1; i < repaints.size(); ++i) {
      EXPECT_GE(repaints[i] - repaints[i - 1], c.Gap__ms) << "repaint " << i;
      EXPECT_LE(repaints[i] - repaints[i - 1], c.Gap__ms + 1) << "repaint " << i;
    }
  }
}

TEST_F(DataSeriesManagerTest, ASlowRepaintStillLeavesFiveMillisecondsBeforeTheNext) {
  // The paint itself takes 30 ms of the clock, longer than the 20 ms interval.
  struct TSlowPaint : TObject {
    bool Layout(TObject*) {
      Clock->Advance(30ms);
      return true;
    }
    TManualClockService* Clock;
  } slow;
  slow.Clock = Clock.get();
  RecordingControlServiceGet()->PaintCanvasSet(&FGraph.Canvas);
  Graph->OnRecalcLayout = TkyxGraphRecalcLayoutEvent::Of(&slow, &TSlowPaint::Layout);
  TkyxDataSlotVectorOfDouble* slot = SlotNew(3);
  Manager->LinkAdd2(Graph, "Curve", ArgOf(3), slot, nullptr);

  SlotWrite(slot, 1, 1);
  Manager->UpdateAll();
  ASSERT_EQ(Window->PaintCount(), 1);
  const double painted = TkyxHighResolutionTimeProvider::GetCurrentTime();
  // 5 ms after the paint ended (days, to the clock's resolution).
  EXPECT_NEAR(Manager->UpdateAvailableNext() - painted, 5.787037037037037e-8, 1e-10);

  struct TCall {
    std::chrono::milliseconds After;
    bool Immediate;
  };
  const std::vector<TCall> calls = {{4ms, false}, {2ms, true}};
  int64_t stamp = 1;
  for (const TCall& call : calls) {
    SCOPED_TRACE(call.After.count());
    Clock->Advance(call.After);
    SlotWrite(slot, 1, ++stamp);
    Window->CountsReset();
    Manager->UpdateAll();
    EXPECT_EQ(Window->UpdateCount(), call.Immediate ? 1 : 0);
  }
  Graph->OnRecalcLayout = {};
  RecordingControlServiceGet()->PaintCanvasSet(nullptr);
}

// --- Failures close every bracket -----------------------------------------------------------------

TEST_F(DataSeriesManagerTest, ARaisingLinkStillClosesEveryBracketAndPassesTheException) {
  TkyxGraphTestGraph second;
  second.Graph->HandleNeeded();
  TRecordingControlWindow* secondWindow = RecordingControlServiceGet()->WindowOf(second.Graph);
  TkyxDataSlotVectorOfDouble* good = SlotNew(3);
  TkyxDataSlotVectorOfDouble* bad = SlotNew(3);
  const TManager::_tLinkAdded goodAdded = Manager->LinkAdd2(Graph, "Good", ArgOf(3), good, nullptr);
  const TManager::_tLinkAdded badAdded = Manager->LinkAdd2(second.Graph, "Bad", ArgOf(3), bad, nullptr);
  // The source refuses an argument of another count than the values.
  badAdded.Link->Data_ArgSet(ArgOf(2));

  const std::vector<std::pair<const char*, std::function<void()>>> runs = {
      {"UpdateAll", [&] { Manager->UpdateAll(); }},
      {"LinksCheckUpdate", [&] { Manager->LinksCheckUpdate(nullptr); }},
  };
  int64_t stamp = 0;
  for (const auto& [name, run] : runs) {
    SCOPED_TRACE(name);
    Clock->Advance(50ms);
    SlotWrite(good, 1, ++stamp);
    SlotWrite(bad, 1, stamp);
    EXPECT_THROW(run(), EAssertionFailed);
    EXPECT_FALSE(BracketOpen());
    const int32_t before = secondWindow->InvalidateCount();
    second.Graph->Invalidate();
    EXPECT_EQ(secondWindow->InvalidateCount(), before + 1);
    EXPECT_FALSE(SourceOf(badAdded)->IsUpdating());
    EXPECT_EQ(ShownOf(goodAdded), (std::vector<double>{1, 2, 3}));
  }
  // With the caller's list the brackets stay open for the caller.
  std::vector<TkyxGraph*> graphs;
  SlotWrite(good, 2, ++stamp);
  Manager->LinksCheckUpdate(&graphs);
  EXPECT_EQ(graphs, (std::vector<TkyxGraph*>{Graph}));
  EXPECT_TRUE(BracketOpen());
  Graph->EndUpdate();
  EXPECT_FALSE(BracketOpen());
}

TEST_F(DataSeriesManagerTest, ResetEmptiesTheLinesKeepsThemAndClosesItsBracketsOnFailure) {
  TkyxDataSlotVectorOfDouble* slotA = SlotNew(3);
  TkyxDataSlotVectorOfDouble* slotB = SlotNew(2);
  // The first link is given a source of no graph: Reset meets it last.
  TkyxGraphLayer_DataLayersItem* lone = Manager->LinkAdd2(Graph, "Lone", ArgOf(2), slotB, nullptr);
  TLink* loneLink = Manager->Links()->Items(0);
  const TManager::_tLinkAdded a = Manager->LinkAdd2(Graph, "A", ArgOf(3), slotA, nullptr);
  SlotWrite(slotA, 1, 1);
  Manager->UpdateAll();
  ASSERT_EQ(ShownOf(a), (std::vector<double>{1, 2, 3}));
  TkyxPersistent stranger;
  auto* strayed = Create<TkyxGraphDataSource_DataSeries>(static_cast<TPersistent*>(&stranger));
  loneLink->DataSourceSet(strayed);

  Ear.Watch(a.Link);
  EXPECT_THROW(Manager->Reset(), EInvalidCast);
  EXPECT_FALSE(BracketOpen());
  EXPECT_TRUE(Ear.IsGone(a.Link));
  EXPECT_EQ(Manager->LinksCount(), 1);
  loneLink->DataSourceSet(SourceOf(lone));
  delete strayed;

  Manager->Reset();
  EXPECT_EQ(Manager->LinksCount(), 0);
  EXPECT_FALSE(BracketOpen());
  // The curves stay, empty.
  ASSERT_EQ(Graph->DataLayers()->Count(), 2);
  for (TkyxGraphLayer_DataLayersItem* item : {lone, a.DataLayersItem}) {
    EXPECT_EQ(ShownOf(item), std::vector<double>{});
    EXPECT_EQ(item->DataLayerGet()->DataPointsGet()->Count(), 0);
  }

  // Bound again: the same curve, a new link.
  const TManager::_tLinkAdded again = Manager->LinkAdd2(Graph, "A", ArgOf(3), slotA, nullptr);
  EXPECT_EQ(again.DataLayersItem, a.DataLayersItem);
  EXPECT_EQ(Graph->DataLayers()->Count(), 2);
  EXPECT_EQ(Manager->LinksCount(), 1);
  SlotWrite(slotA, 4, 2);
  Manager->UpdateAll();
  EXPECT_EQ(ShownOf(again), (std::vector<double>{4, 5, 6}));
}

TEST_F(DataSeriesManagerTest, FreedLinksLeaveNoHandlerOnLayersOrTransforms) {
  auto* transform = Create<TkyxGraphDataSource_DataSeries_SmoothingByOctaves>(static_cast<TComponent*>(nullptr));
  transform->OnProcessorCreateSet(&TManagerTestScaleProcessor::Make);
  transform->Points_per_OctSet(2);
  TkyxDataSlotVectorOfDouble* slot = SlotNew(3);
  const TManager::_tLinkAdded added =
      Manager->LinkAdd2(Graph, "Curve", ArgOf(3), slot, nullptr).Transform(transform);
  TkyxGraphLayer_Data* layer = added.DataLayersItem->DataLayerGet();
  layer->VisibleSet(false);
  SlotWrite(slot, 1, 1);
  Manager->UpdateAll();
  TLink* link = added.Link;
  int32_t index = -1;
  ASSERT_TRUE(PropertyChangeNotificationsOf(layer, false)->Find(link, index));
  ASSERT_TRUE(PropertyChangeNotificationsOf(transform, false)->Find(link, index));

  Manager->Reset();
  EXPECT_FALSE(PropertyChangeNotificationsOf(layer, false)->Find(link, index));
  EXPECT_FALSE(PropertyChangeNotificationsOf(transform, false)->Find(link, index));
  // Showing the layer and changing the transform reach no freed link (the
  // sanitizer build checks the memory).
  layer->VisibleSet(true);
  transform->ActiveSet(true);
  transform->Points_per_OctSet(3);
  EXPECT_EQ(ShownOf(added), std::vector<double>{});
  delete transform;
}

TEST_F(DataSeriesManagerTest, FreedSourcesAndTransformsAreForgottenByTheirLinks) {
  auto* transform = Create<TkyxGraphDataSource_DataSeries_SmoothingByOctaves>(static_cast<TComponent*>(nullptr));
  TkyxDataSlotVectorOfDouble* slot = SlotNew(3);
  const TManager::_tLinkAdded added =
      Manager->LinkAdd2(Graph, "Curve", ArgOf(3), slot, nullptr).Transform(transform);
  delete transform;
  EXPECT_EQ(added.Link->TransformGet(), nullptr);
  delete added.DataLayersItem;
  EXPECT_EQ(added.Link->DataSourceGet(), nullptr);
  SlotWrite(slot, 1, 1);
  EXPECT_NO_THROW(Manager->UpdateAll());
  EXPECT_FALSE(added.Link->DataLineVisibleCheck());
  // A link freed by anyone leaves the manager's list.
  delete added.Link;
  EXPECT_EQ(Manager->LinksCount(), 0);
}

// --- Properties and templates ---------------------------------------------------------------------

TEST_F(DataSeriesManagerTest, PublishedPropertiesAndBindingTemplates) {
  EXPECT_EQ(Manager->UpdateFrequencyMax__HzGet(), 50u);
  const TPropInfo* hz = GetPropInfo(Manager, "UpdateFrequencyMax__Hz");
  ASSERT_NE(hz, nullptr);
  EXPECT_EQ(hz->Default, 50);
  ASSERT_NE(GetPropInfo(Manager, "BindingTemplates"), nullptr);
  EXPECT_NE(GetPropInfo(TLink::StaticClass(), "DataSource"), nullptr);

  auto* item = Manager->BindingTemplatesGet()->Add();
  EXPECT_EQ(item->PlotGet(), nullptr);
  EXPECT_EQ(item->TransformGet(), nullptr);
  std::vector<std::string> heard;
  struct TEar : TObject {
    void Changed(TObject*, TObject*, TObject*, const std::string& AName) { Heard->push_back(AName); }
    std::vector<std::string>* Heard;
  } ear;
  ear.Heard = &heard;
  PropertyChangeNotificationAddTo(item, TkyxPropertyChangeNotifyEvent::Of(&ear, &TEar::Changed));
  auto* transform = Create<TkyxGraphDataSource_DataSeries_SmoothingByOctaves>(static_cast<TComponent*>(nullptr));
  {
    TkyxGraphTestGraph plot;
    item->PlotSet(plot.Graph);
    item->TransformSet(transform);
    EXPECT_EQ(item->PlotGet(), plot.Graph);
    EXPECT_EQ(item->TransformGet(), transform);
    // Both links belong to the manager.
    EXPECT_EQ(Manager->ComponentCount(), 2);
  }
  // The graph went: the template's Plot is nil again (the link clears
  // itself silently).
  EXPECT_EQ(item->PlotGet(), nullptr);
  EXPECT_EQ(heard, (std::vector<std::string>{"Plot"}));
  PropertyChangeNotificationRemoveFrom(item, &ear);

  // The setter assigns the items (the tools' own template classes say how
  // an item copies); the templates that go free their links.
  auto* none = Create<TManager::TBindingTemplates>(static_cast<TPersistent*>(nullptr));
  Manager->BindingTemplatesSet(none);
  EXPECT_EQ(Manager->BindingTemplatesGet()->Count(), 0);
  EXPECT_EQ(Manager->ComponentCount(), 0);
  // The template copies as its base item does: not at all.
  none->Add();
  try {
    Manager->BindingTemplatesSet(none);
    ADD_FAILURE() << "a template was copied";
  } catch (const EConvertError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Cannot assign a ", 0), 0u) << e.what();
  }
  delete none;
  delete transform;
}

}  // namespace
}  // namespace kyx
