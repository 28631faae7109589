// The graph control on the recording window backend: layers made on first
// use, update brackets, the plotting rectangle, the painting passes (read
// from the off-screen bitmap, whose canvas draws on a recording device),
// copies of a paint, messages and focus.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxRegisteredClasses.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphLayer_CrossLines.h"
#include "lib/Graph/kyxGraphLayer_RangeSelection.h"
#include "lib/Graph/kyxGraphComment_BlockFloat.h"
#include "lib/Graph/kyxGraphComments.h"
#include "lib/Graph/kyxGraphDataSource.h"
#include "lib/Graph/kyxGraphLayer_Data.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "lib/Graph/kyxGraphLayer_Background.h"
#include "lib/Graph/kyxGraphLayer_Comments.h"
#include "lib/Graph/kyxGraphLayer_Legend.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraphMargin.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "lib/Graph/kyxGraphUpdateBracket.h"
#include "lib/RTL/kyxHighResolutionTimeProvider.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Forms.h"
#include "platform/rtl/Messages.h"
#include "platform/rtl/RecordingCanvas.h"
#include "platform/rtl/RecordingControls.h"
#include "platform/rtl/Screen.h"
#include "platform/rtl/ServiceSlot.h"
#include "platform/rtl/StdCtrls.h"
#include "platform/rtl/TypInfo.h"
#include "tests/lib/Graph/kyxGraphCommentsTestComment.h"
#include "tests/lib/Graph/kyxGraphLayer_DataTestSupport.h"

namespace kyx {
namespace {

// Bitmaps draw on recording devices, so that a test reads what each pass of
// the graph drew on its off-screen bitmap; text is measured with fixed
// metrics everywhere.
class TGraphTestGraphics : public TInterfacedObject, public IGraphicsService {
public:
  struct TMade {
    TRecordingCanvasDevice* Device;
    TSize Size;
  };

  std::unique_ptr<TCanvasDevice> BitmapDeviceCreate(TBitmap& ABitmap) override {
    TRecordingMetrics metrics = Metrics;
    metrics.Size = TSize{ABitmap.Width(), ABitmap.Height()};
    auto device = std::make_unique<TRecordingCanvasDevice>(metrics);
    Made.push_back(TMade{device.get(), metrics.Size});
    return device;
  }
  std::unique_ptr<TCanvasDevice> ScreenDeviceCreate() override {
    return std::make_unique<TRecordingCanvasDevice>(Metrics);
  }

  TRecordingMetrics Metrics{.CharWidth = 6, .CellHeight = 10, .Ascent = 8};
  // Every bitmap device made, in order (the older ones may be gone).
  std::vector<TMade> Made;
};

// A graph of 200 x 150 pixels with a window on the recording backend, on
// virtual time, painted on a recording canvas of its size.
class kyxGraphTest : public ::testing::Test {
protected:
  kyxGraphTest() { GraphRenew(); }
  ~kyxGraphTest() override { delete Graph; }

  // A new graph of 200 x 150 pixels with its window in place of the old one.
  void GraphRenew() {
    delete Graph;
    Graph = Create<TkyxGraph>(nullptr);
    Graph->SetBounds(0, 0, 200, 150);
    Graph->HandleNeeded();
    Window = RecordingControlServiceGet()->WindowOf(Graph);
    Window->CountsReset();
  }

  void Paint() { Window->PaintNow(Target); }

  // The device of the graph's off-screen bitmap: the last one made at the
  // client's size.
  TRecordingCanvasDevice& BitmapDevice() {
    const TRect client = Graph->ClientRect();
    for (auto it = Graphics->Made.rbegin(); it != Graphics->Made.rend(); ++it)
      if (it->Size.cx == client.Width() && it->Size.cy == client.Height()) return *it->Device;
    throw Exception("no bitmap device of the client's size");
  }
  int32_t BitmapDevicesOfSize(int32_t AWidth, int32_t AHeight) const {
    return static_cast<int32_t>(std::count_if(Graphics->Made.begin(), Graphics->Made.end(), [&](const auto& AMade) {
      return AMade.Size.cx == AWidth && AMade.Size.cy == AHeight;
    }));
  }
  // The texts drawn on the off-screen bitmap that are one of AWanted, in order.
  std::vector<std::string> BitmapTextsOf(const std::vector<std::string>& AWanted) {
    std::vector<std::string> result;
    for (const TRecordedCall& call : BitmapDevice().Calls)
      if (call.Kind == rckTextOut && std::find(AWanted.begin(), AWanted.end(), call.Text) != AWanted.end())
        result.push_back(call.Text);
    return result;
  }

  TScreenDensityScope Density{96};
  IRef<TGraphTestGraphics> Graphics = MakeRef<TGraphTestGraphics>();
  TServiceScope<IGraphicsService> GraphicsScope{GraphicsServiceSlot, Graphics};
  TServiceScope<IControlService> Controls{ControlServiceSlot, MakeRef<TRecordingControlService>()};
  IRef<TManualClockService> Clock = MakeRef<TManualClockService>();
  TClockServiceScope ClockScope{Clock};
  TRecordingCanvas Target{{.Size = TSize{200, 150}}};
  TkyxGraph* Graph = nullptr;
  TRecordingControlWindow* Window = nullptr;
};

// --- Layers --------------------------------------------------------------------------

TEST_F(kyxGraphTest, LayersAreMadeOnFirstUseOnceEachWithTheirSlotsType) {
  for (int32_t type = gltHeaderText; type <= gltDescription; ++type)
    EXPECT_EQ(Graph->LayerExisting(static_cast<TkyxGraphLayerType>(type)), nullptr);
  EXPECT_EQ(Graph->MarginExisting(), nullptr);
  EXPECT_EQ(Graph->SelectionExisting(), nullptr);

  for (int32_t type = gltHeaderText; type <= gltDescription; ++type) {
    const auto slot = static_cast<TkyxGraphLayerType>(type);
    TkyxGraphLayer* layer = Graph->LayerGet(slot);
    EXPECT_EQ(layer->Type_(), slot);
    EXPECT_EQ(Graph->LayerGet(slot), layer);
    EXPECT_EQ(Graph->LayerExisting(slot), layer);
  }
  // The typed getters and the axis component hand out the same objects.
  EXPECT_EQ(static_cast<TkyxGraphLayer*>(Graph->Axis_Left()), Graph->LayerGet(gltAxis_Left));
  EXPECT_EQ(Graph->Axis()->ByPositionGet(gapRight), Graph->LayerGet(gltAxis_Right));
  EXPECT_EQ(static_cast<TkyxGraphLayer*>(Graph->CrossLines()), Graph->LayerGet(gltCrossLines));
  EXPECT_EQ(static_cast<TkyxGraphLayer*>(Graph->RangeSelection()), Graph->LayerGet(gltRangeSelection));
  EXPECT_EQ(AxisByPositionGet(Graph), Graph->Axis());
  EXPECT_EQ(Graph->Axis()->Name(), "Axis");
  // The elements find the selection and the mode by published name.
  EXPECT_EQ(GraphSelectionGet(Graph), Graph->Selection());
  EXPECT_EQ(Graph->Margin()->Left(), 24);
}

TEST_F(kyxGraphTest, MismatchedLayersRaiseAndAGivenLayerIsCopied) {
  EXPECT_THROW(Graph->LayerSet(gltCrossLines, Graph->RangeSelection()), EAssertionFailed);
  EXPECT_THROW(Graph->LayerSet(gltHeaderText, Graph->Description()), EAssertionFailed);

  // A layer given to the setter is copied; the graph keeps its own.
  TkyxGraph* other = Create<TkyxGraph>(nullptr);
  other->HeaderText()->FontGet()->SetSize(20);
  TkyxGraphLayer_HeaderText* own = Graph->HeaderText();
  Graph->HeaderTextSet(other->HeaderText());
  EXPECT_EQ(Graph->HeaderText(), own);
  EXPECT_EQ(own->FontGet()->Size(), 20);
  delete other;
}

// --- Update brackets --------------------------------------------------------------------

TEST_F(kyxGraphTest, ABracketRepaintsOnceAndOnlyWhenSomethingChanged) {
  struct TCase {
    const char* Name;
    void (*Run)(TkyxGraph& AGraph);
    int32_t Invalidations;
  };
  const TCase cases[] = {
      {"three changes", [](TkyxGraph& g) {
         g.BeginUpdate();
         g.Margin()->LeftSet(40);
         g.HeaderText()->CaptionSet("Header");
         g.Axis_Bottom()->AxisTextGet()->CaptionSet("Hz");
         g.EndUpdate();
       }, 1},
      {"no change", [](TkyxGraph& g) {
         g.BeginUpdate();
         g.Margin()->LeftSet(g.Margin()->Left());
         g.EndUpdate();
       }, 0},
      {"nested", [](TkyxGraph& g) {
         g.BeginUpdate();
         g.BeginUpdate();
         g.Margin()->TopSet(30);
         g.EndUpdate();
         g.Margin()->BottomSet(30);
         g.EndUpdate();
       }, 1},
      // Reported and not repaired: the count stays one below, so the next
      // bracket holds nothing back and its close is reported again.
      {"after an unmatched close", [](TkyxGraph& g) {
         try {
           g.EndUpdate();
           ADD_FAILURE() << "no assertion";
         } catch (const EAssertionFailed& e) {
           EXPECT_NE(std::string(e.what()).find("Assertion failure"), std::string::npos) << e.what();
           EXPECT_NE(std::string(e.what()).find("kyxGraph.cpp"), std::string::npos) << e.what();
         }
         g.BeginUpdate();
         g.HeaderText()->CaptionSet("first");
         g.HeaderText()->CaptionSet("second");
         EXPECT_THROW(g.EndUpdate(), EAssertionFailed);
       }, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Made before counting: the first use of a layer announces nothing.
    Graph->Margin();
    Graph->HeaderText();
    Graph->Axis_Bottom();
    Window->CountsReset();
    c.Run(*Graph);
    EXPECT_EQ(Window->InvalidateCount(), c.Invalidations);
  }
}

// The scope's bracket: one repaint at its end, also when the scope is left
// by an exception; a failing close passes on, unless an exception is
// already leaving the scope, which then arrives instead of ending the
// program.
TEST_F(kyxGraphTest, TheScopesBracketClosesOnEveryExitAndNeverRaisesTwice) {
  struct TCase {
    const char* Name;
    bool RaiseInside;
    bool UnmatchedCloseInside;
    // What leaves the scope: "" nothing, "inside" the scope's own
    // exception, "assertion" the close's consistency check.
    const char* Leaves;
    int32_t Invalidations;
  };
  const TCase cases[] = {
      {"plain", false, false, "", 1},
      {"left by an exception", true, false, "inside", 1},
      // The scope closed the bracket itself; the bracket's close is
      // unmatched.
      {"a failing close", false, true, "assertion", 1},
      {"a failing close while an exception leaves", true, true, "inside", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Graph->HeaderText();
    Window->CountsReset();
    std::string left;
    try {
      TkyxGraphUpdateBracket bracket{*Graph};
      Graph->HeaderText()->CaptionSet(std::string("first ") + c.Name);
      Graph->HeaderText()->CaptionSet(std::string("second ") + c.Name);
      EXPECT_EQ(Window->InvalidateCount(), 0);
      if (c.UnmatchedCloseInside) Graph->EndUpdate();
      if (c.RaiseInside) throw EConvertError("inside");
    } catch (const EAssertionFailed&) {
      left = "assertion";
    } catch (const EConvertError& e) {
      left = e.what();
    }
    EXPECT_EQ(left, c.Leaves);
    EXPECT_EQ(Window->InvalidateCount(), c.Invalidations);
    // The count is back at zero (after an unmatched close one below it):
    // a change outside repaints at once.
    if (c.UnmatchedCloseInside) Graph->BeginUpdate();
    Window->CountsReset();
    Graph->HeaderText()->CaptionSet(std::string("after ") + c.Name);
    EXPECT_EQ(Window->InvalidateCount(), 1);
  }
}

TEST_F(kyxGraphTest, ChangesMadeWhileLayingOutGoIntoThePaintWithoutAnotherRepaint) {
  struct TCase {
    const char* Name;
    bool ThroughWindow;  // else PaintTo_ called directly: no paint in progress
    bool Bracketed;
    bool ExpectInvalidation;
  };
  const TCase cases[] = {
      {"paint, unbracketed", true, false, false},
      {"paint, bracketed", true, true, false},
      {"direct, bracketed", false, true, false},
      {"direct, unbracketed", false, false, true},
  };
  int32_t left = 24;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Graph->Background();
    struct THandler : TObject {
      TkyxGraph* Graph = nullptr;
      bool Bracketed = false;
      int32_t* Left = nullptr;
      bool Layout(TObject*) {
        *Left += 10;
        if (Bracketed) Graph->BeginUpdate();
        Graph->Margin()->LeftSet(*Left);
        if (Bracketed) Graph->EndUpdate();
        return true;
      }
    } handler;
    handler.Graph = Graph;
    handler.Bracketed = c.Bracketed;
    handler.Left = &left;
    Graph->OnRecalcLayout = TkyxGraphRecalcLayoutEvent::Of(&handler, &THandler::Layout);
    Window->CountsReset();
    if (c.ThroughWindow)
      Paint();
    else
      Graph->PaintTo_(Target);
    EXPECT_EQ(Window->InvalidateCount() > 0, c.ExpectInvalidation);
    // The background filled the plotting rectangle with the new margin.
    const std::vector<const TRecordedCall*> fills = [&] {
      std::vector<const TRecordedCall*> r;
      for (const TRecordedCall& call : BitmapDevice().Calls)
        if (call.Kind == rckFillRect) r.push_back(&call);
      return r;
    }();
    ASSERT_GE(fills.size(), 2u);
    EXPECT_EQ(fills[1]->Rect.Left, left);
    Graph->OnRecalcLayout = {};
    BitmapDevice().Calls.clear();
  }
}

// --- Geometry --------------------------------------------------------------------------

TEST_F(kyxGraphTest, GraphRectIsTheClientLessTheMarginsAndNeverInverted) {
  struct TCase {
    int32_t Left, Top, Right, Bottom;
    TRect Expected;
  };
  // The control is 200 x 150.
  const TCase cases[] = {
      {24, 24, 24, 24, TRect{24, 24, 176, 126}},
      {0, 0, 0, 0, TRect{0, 0, 200, 150}},
      {150, 10, 150, 10, TRect{50, 10, 150, 140}},   // left and right cross
      {10, 100, 10, 100, TRect{10, 50, 190, 100}},   // top and bottom cross
      {10, 75, 10, 75, TRect{10, 75, 190, 75}},      // they meet
      {500, 500, 0, 0, TRect{200, 150, 500, 500}},   // beyond the control
  };
  for (const TCase& c : cases) {
    Graph->Margin()->LeftSet(c.Left);
    Graph->Margin()->TopSet(c.Top);
    Graph->Margin()->RightSet(c.Right);
    Graph->Margin()->BottomSet(c.Bottom);
    const TRect r = Graph->GraphRect();
    EXPECT_EQ(r, c.Expected) << c.Left << " " << c.Top << " " << c.Right << " " << c.Bottom;
    EXPECT_LE(r.Left, r.Right);
    EXPECT_LE(r.Top, r.Bottom);
  }
}

TEST_F(kyxGraphTest, ACopyPaintsIntoTheTargetsAreaWithScaledMarginsAndMapsPoints) {
  Graph->SetBounds(0, 0, 200, 100);
  // A target of twice the resolution and another size.
  TRecordingCanvas target{{.PixelsPerInch = 192, .Size = TSize{400, 300}}};
  struct TProbe : TObject {
    TkyxGraph* Graph = nullptr;
    TRect Client, GraphRect, ClipRect;
    std::vector<TPoint> Mapped;
    void Draw(TCanvas&, const TRect& AClientRect, const TRect&) {
      Client = Graph->ClientRect();
      GraphRect = Graph->GraphRect();
      ClipRect = AClientRect;
      for (TPoint p : {TPoint{10, 10}, TPoint{1, 1}, TPoint{200, 100}, TPoint{0, 50}, TPoint{-3, 7}})
        Mapped.push_back(Graph->PointToCurrentClientRect(p));
    }
  } probe;
  probe.Graph = Graph;
  Graph->OnBackgroundDraw = TkyxGraph_BackgroundDraw::Of(&probe, &TProbe::Draw);
  Graph->PaintTo(target, 0, 0);

  EXPECT_EQ(probe.Client, (TRect{0, 0, 400, 300}));
  EXPECT_EQ(probe.ClipRect, (TRect{0, 0, 400, 300}));
  // The margins of 24 screen pixels are 48 target pixels.
  EXPECT_EQ(probe.GraphRect, (TRect{48, 48, 352, 252}));
  // Round((x - 0.5) * 400 / 200), Round((y - 0.5) * 300 / 100), halves to even.
  const std::vector<TPoint> expected{{19, 28}, {1, 2}, {399, 298}, {0, 50}, {-3, 7}};
  EXPECT_EQ(probe.Mapped, expected);

  // Afterwards the graph is its own size again and maps nothing.
  EXPECT_EQ(Graph->ClientRect(), (TRect{0, 0, 200, 100}));
  EXPECT_EQ(Graph->GraphRect(), (TRect{24, 24, 176, 76}));
  EXPECT_EQ(Graph->PointToCurrentClientRect(TPoint{10, 10}), (TPoint{10, 10}));
  // The bitmap of the copy went to the target.
  EXPECT_EQ(target.CallsOf(rckCopyRect).size(), 1u);
}

TEST_F(kyxGraphTest, SizeAndMarginChangesRemapTheAxes) {
  // The mapping of a graph that had its final geometry from the start.
  auto coordOf = [](TkyxGraph& AGraph) {
    TkyxGraphLayer_AxisLine_Base* line = AGraph.Axis_Bottom()->AxisLineGet();
    line->RangeSet(0, 100, 0);
    return line->DataToCoord(100);
  };
  struct TCase {
    const char* Name;
    void (*Change)(TkyxGraph& AGraph);
  };
  const TCase cases[] = {
      {"window resized", [](TkyxGraph& g) {
         RecordingControlServiceGet()->WindowOf(&g)->UserResize(300, 150);
       }},
      {"bounds set without a window", [](TkyxGraph& g) { g.SetBounds(0, 0, 300, 150); }},
      {"margin", [](TkyxGraph& g) { g.Margin()->RightSet(124); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TkyxGraph* graph = Create<TkyxGraph>(nullptr);
    graph->SetBounds(0, 0, 200, 150);
    if (c.Change != cases[1].Change) graph->HandleNeeded();
    const double before = coordOf(*graph);
    c.Change(*graph);
    TkyxGraph* reference = Create<TkyxGraph>(nullptr);
    reference->SetBounds(0, 0, graph->Width(), graph->Height());
    reference->Margin()->Assign(graph->Margin());
    const double after = coordOf(*graph);
    EXPECT_NE(after, before);
    EXPECT_EQ(after, coordOf(*reference));
    delete reference;
    delete graph;
  }
}

// --- Painting --------------------------------------------------------------------------

TEST_F(kyxGraphTest, LayersArePaintedInPassesAndTheAxesSubLayerBySubLayer) {
  Graph->HeaderText()->CaptionSet("H");
  Graph->Description()->CaptionSet("D");
  const std::pair<TkyxGraphAxisPosition, const char*> captions[] = {
      {gapBottom, "AB"}, {gapTop, "AT"}, {gapLeft, "AL"}, {gapRight, "AR"}};
  for (const auto& [position, caption] : captions) {
    TkyxGraphLayer_Axis* axis = Graph->Axis()->ByPositionGet(position);
    axis->VisibleSet(true);
    axis->AxisTextGet()->CaptionSet(caption);
  }
  // Room for the legends.
  Graph->Margin()->RightSet(60);
  Graph->Margin()->BottomSet(60);
  Graph->LegendBottom()->ItemsGet()->Add("LB", clRed, nullptr);
  Graph->LegendRight()->ItemsGet()->Add("LR", clBlue, nullptr);
  const std::vector<std::string> probes{"H", "D", "AB", "AT", "AL", "AR", "LB", "LR"};

  struct TCase {
    const char* Name;
    TkyxGraphSelectableElement* (*Selected)(TkyxGraph& AGraph);
    std::vector<std::string> Order;
  };
  const TCase cases[] = {
      {"nothing selected", nullptr, {"H", "D", "AB", "AT", "AL", "AR", "LB", "LR"}},
      {"left axis selected",
       [](TkyxGraph& g) -> TkyxGraphSelectableElement* { return g.Axis_Left(); },
       {"H", "D", "AB", "AT", "AR", "LB", "LR", "AL"}},
      {"header selected",
       [](TkyxGraph& g) -> TkyxGraphSelectableElement* { return g.HeaderText(); },
       {"D", "AB", "AT", "AL", "AR", "LB", "LR", "H"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Graph->Selection()->Clear();
    if (c.Selected != nullptr) c.Selected(*Graph)->SelectedSet(true);
    Paint();
    EXPECT_EQ(BitmapTextsOf(probes), c.Order);
    BitmapDevice().Calls.clear();
  }

  // Sub-layer by sub-layer: in the unselected pass every line of the four
  // axes (scale lines, scale line, axis line) comes before their first text.
  Graph->Selection()->Clear();
  Paint();
  const std::vector<TRecordedCall>& calls = BitmapDevice().Calls;
  const auto description = std::find_if(calls.begin(), calls.end(), [](const TRecordedCall& ACall) {
    return ACall.Kind == rckTextOut && ACall.Text == "D";
  });
  ASSERT_NE(description, calls.end());
  const auto firstText = std::find_if(description + 1, calls.end(),
                                      [](const TRecordedCall& ACall) { return ACall.Kind == rckTextOut; });
  const auto lastLine = std::find_if(calls.rbegin(), calls.rend(),
                                     [](const TRecordedCall& ACall) { return ACall.Kind == rckLine; });
  ASSERT_NE(lastLine, calls.rend());
  EXPECT_LT(std::distance(calls.begin(), lastLine.base()) - 1, std::distance(calls.begin(), firstText));
  EXPECT_GT(std::count_if(description, firstText, [](const TRecordedCall& ACall) { return ACall.Kind == rckLine; }),
            4);
}

// A comment whose painting fails: the comments layer raises in its pass.
class TGraphTestFailingComment : public TCommentsTestComment {
public:
  explicit TGraphTestFailingComment(TPersistent* AOwner) : TCommentsTestComment(AOwner) {}
  void PaintTo(TCanvas&) override { throw Exception("comment failed"); }
};

TEST_F(kyxGraphTest, AFailingPassEndsThePassesButTheBitmapIsShownAndTheTimeKept) {
  enum TFailAt { faLayout, faBackgroundHook, faCommentsLayer };
  struct TCase {
    const char* Name;
    TFailAt FailAt;
    bool HeaderDrawn;  // the header's pass comes before the failure
  };
  Graph->HeaderText()->CaptionSet("H");
  // Step 17 follows every failing step: the log never shows.
  Graph->PaintLogAdd(Variant("log"), clRed);
  for (const TCase& c : {TCase{"layout", faLayout, false}, TCase{"background hook", faBackgroundHook, false},
                         TCase{"comments layer", faCommentsLayer, true}}) {
    SCOPED_TRACE(c.Name);
    struct TThrower : TObject {
      bool Layout(TObject*) { throw Exception("layout failed"); }
      void Draw(TCanvas&, const TRect&, const TRect&) { throw Exception("drawing failed"); }
    } thrower;
    Graph->OnRecalcLayout = c.FailAt == faLayout ? TkyxGraphRecalcLayoutEvent::Of(&thrower, &TThrower::Layout)
                                                 : TkyxGraphRecalcLayoutEvent{};
    Graph->OnBackgroundDraw = c.FailAt == faBackgroundHook
                                  ? TkyxGraph_BackgroundDraw::Of(&thrower, &TThrower::Draw)
                                  : TkyxGraph_BackgroundDraw{};
    TGraphTestFailingComment* comment = nullptr;
    if (c.FailAt == faCommentsLayer) {
      comment = Create<TGraphTestFailingComment>(static_cast<TPersistent*>(Graph));
      Graph->Comments()->GraphCommentsGet()->Append(comment, Graph->ID());
    }
    Clock->Advance(std::chrono::seconds(5));
    Target.CallsClear();
    EXPECT_NO_THROW(Paint());
    EXPECT_EQ(Target.CallsOf(rckCopyRect).size(), 1u);
    EXPECT_EQ(Graph->PaintLastTime(), TkyxHighResolutionTimeProvider::GetCurrentTime());
    EXPECT_EQ(BitmapTextsOf({"H"}).size(), c.HeaderDrawn ? 1u : 0u);
    EXPECT_TRUE(BitmapTextsOf({"0 : log"}).empty());
    BitmapDevice().Calls.clear();
    if (comment != nullptr) Graph->Comments()->GraphCommentsGet()->Clear();
    // The layout's count went back: a bracket closed later repaints.
    Graph->OnRecalcLayout = {};
    Graph->OnBackgroundDraw = {};
    Window->CountsReset();
    Graph->BeginUpdate();
    Graph->Margin()->LeftSet(Graph->Margin()->Left() + 1);
    Graph->EndUpdate();
    EXPECT_EQ(Window->InvalidateCount(), 1);
  }
  // Once nothing fails, the log is drawn again.
  Paint();
  EXPECT_EQ(BitmapTextsOf({"0 : log"}).size(), 1u);
}

TEST_F(kyxGraphTest, ThePaintLogIsWrittenNewestFirstUntilTheBottom) {
  // 20 pixels high: lines start at 0 and 14; the third would start at 28.
  Graph->SetBounds(0, 0, 200, 20);
  Graph->PaintLogAdd(Variant("first"), clRed);
  Graph->PaintLogAdd(Variant(42), clGreen);
  Graph->PaintLogAdd(Variant("third"), clBlue);
  Paint();
  std::vector<const TRecordedCall*> texts;
  for (const TRecordedCall& call : BitmapDevice().Calls)
    if (call.Kind == rckTextOut && call.Text.find(" : ") != std::string::npos) texts.push_back(&call);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0]->Text, "2 : third");
  EXPECT_EQ(texts[0]->A, (TPoint{0, 0}));
  EXPECT_EQ(texts[0]->TextState.TextColor, clBlue);
  EXPECT_EQ(texts[0]->TextState.BkMode, TRANSPARENT);
  EXPECT_EQ(texts[0]->Font.Height, 14);
  EXPECT_EQ(texts[1]->Text, "1 : 42");
  EXPECT_EQ(texts[1]->A, (TPoint{0, 14}));
  EXPECT_EQ(texts[1]->TextState.TextColor, clGreen);
}

TEST_F(kyxGraphTest, TheBitmapIsReusedAtTheSameSizeAndMadeAgainAfterAResize) {
  Paint();
  Paint();
  EXPECT_EQ(BitmapDevicesOfSize(200, 150), 1);
  Window->UserResize(300, 120);
  Paint();
  EXPECT_EQ(BitmapDevicesOfSize(300, 120), 1);
  ASSERT_NE(Graph->BitmapExisting(), nullptr);
  EXPECT_EQ(Graph->BitmapExisting()->Width(), 300);
  EXPECT_EQ(Graph->BitmapExisting()->Height(), 120);
  // Every paint copies the whole bitmap to the window at (0, 0).
  const std::vector<const TRecordedCall*> copies = Target.CallsOf(rckCopyRect);
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(copies[2]->Rect, (TRect{0, 0, 300, 120}));
}

TEST_F(kyxGraphTest, TheZoomRectangleIsDrawnWithACrossClippedToThePlottingArea) {
  // The plotting rectangle is (24, 24, 176, 126); the selection's Size is 4.
  // The pen takes the cross lines' colour while they are visible.
  struct TCase {
    TPoint Down, Move;
    std::vector<std::pair<TPoint, TPoint>> Arms;
    bool CrossLinesVisible = true;
  };
  const TCase cases[] = {
      // Centre (100, 75): both arms, inside the plotting area.
      {{30, 30}, {170, 120}, {{{100, 71}, {100, 79}}, {{96, 75}, {104, 75}}}},
      // Centre (28, 25): the rectangle is 4 pixels wide, too narrow for the
      // horizontal arm; the vertical one stops at the plotting area's top.
      {{26, 20}, {30, 30}, {{{28, 24}, {28, 29}}}},
      // Hidden cross lines: the selection's colour.
      {{30, 30}, {170, 120}, {{{100, 71}, {100, 79}}, {{96, 75}, {104, 75}}}, false},
  };
  Graph->CrossLines()->ColorSet(clFuchsia);
  Paint();
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Down.X << "," << c.Down.Y << " cross lines " << c.CrossLinesVisible);
    Graph->CrossLines()->VisibleSet(c.CrossLinesVisible);
    const TColor color = c.CrossLinesVisible ? clFuchsia : Graph->Selection()->Color();
    Window->MouseDown(mbLeft, TShiftState{ssCtrl}, c.Down.X, c.Down.Y);
    Clock->Advance(std::chrono::milliseconds(150));
    Window->MouseMove(TShiftState{ssCtrl, ssLeft}, c.Move.X, c.Move.Y);
    ASSERT_TRUE(Graph->ZoomingByMouse());
    BitmapDevice().Calls.clear();
    Paint();
    const std::vector<TRecordedCall>& calls = BitmapDevice().Calls;
    const auto frame = std::find_if(calls.begin(), calls.end(), [](const TRecordedCall& ACall) {
      return ACall.Kind == rckRectangle && ACall.Pen.Style == psDashDotDot;
    });
    ASSERT_NE(frame, calls.end());
    EXPECT_EQ(frame->Rect, (TRect{c.Down.X, c.Down.Y, c.Move.X, c.Move.Y}));
    EXPECT_EQ(frame->Pen.Color, color);
    EXPECT_EQ(frame->Pen.Width, 1);
    EXPECT_EQ(frame->Brush.Style, bsClear);
    std::vector<std::pair<TPoint, TPoint>> arms;
    for (auto it = frame + 1; it != calls.end(); ++it)
      if (it->Kind == rckLine && it->Pen.Style == psSolid && it->Pen.Color == color)
        arms.emplace_back(it->A, it->B);
    EXPECT_EQ(arms, c.Arms);
    Window->MouseUp(mbLeft, TShiftState{ssCtrl}, c.Move.X, c.Move.Y);
    EXPECT_FALSE(Graph->ZoomingByMouse());
  }
}

TEST_F(kyxGraphTest, WhileALinkIsAddedADottedLineRunsFromThePressToTheMouse) {
  Graph->Axis_Bottom()->AxisLineGet()->RangeSet(0, 100, 0);
  Graph->Axis_Left()->AxisLineGet()->RangeSet(0, 100, 0);
  auto* block = Create<TkyxGraphComment_BlockFloat>(static_cast<TPersistent*>(Graph));
  Graph->Comments()->GraphCommentsGet()->Append(block, Graph->ID());
  block->TextSet("Peak");
  block->Data_XSet(50);
  block->Data_YSet(50);
  Paint();
  const TRect box = block->CommentRect();
  ASSERT_FALSE(box.IsEmpty());

  struct TRecorder : TObject {
    std::vector<std::string> Names;
    void Changed(TObject*, TObject*, TObject*, const std::string& AName) { Names.push_back(AName); }
  } recorder;
  PropertyChangeNotificationAddTo(Graph, TkyxPropertyChangeNotifyEvent::Of(&recorder, &TRecorder::Changed));
  Graph->LinkAddingSet(true);
  Graph->LinkAddingSet(true);
  EXPECT_EQ(recorder.Names, std::vector<std::string>{"LinkAdding"});
  PropertyChangeNotificationRemoveFrom(Graph, &recorder);

  const TPoint down{(box.Left + box.Right) / 2, (box.Top + box.Bottom) / 2};
  Window->MouseDown(mbLeft, {}, down.X, down.Y);
  ASSERT_EQ(Graph->MovingGraphComment(), block);
  Window->MouseMove(TShiftState{ssLeft}, 20, 130);
  BitmapDevice().Calls.clear();
  Paint();
  const std::vector<TRecordedCall>& calls = BitmapDevice().Calls;
  const auto line = std::find_if(calls.begin(), calls.end(), [](const TRecordedCall& ACall) {
    return ACall.Kind == rckLine && ACall.Pen.Style == psDot;
  });
  ASSERT_NE(line, calls.end());
  EXPECT_EQ(line->A, down);
  EXPECT_EQ(line->B, (TPoint{20, 130}));
  EXPECT_EQ(line->Pen.Color, Graph->Selection()->Color());
  // Half the selection's Size of 4.
  EXPECT_EQ(line->Pen.Width, 2);
  Window->MouseUp(mbLeft, {}, 20, 130);
  Graph->LinkAddingSet(false);
}

// --- Properties ----------------------------------------------------------------------------

TEST_F(kyxGraphTest, ShowHintStaysOffAndModeIsAlwaysStored) {
  Graph->SetShowHint(true);
  EXPECT_FALSE(Graph->ShowHint());
  SetOrdProp(Graph, "ShowHint", 1);
  EXPECT_FALSE(Graph->ShowHint());
  EXPECT_FALSE(IsStoredProp(Graph, GetPropInfo(Graph, "ShowHint")));
  EXPECT_EQ(Graph->Mode(), gmView);
  EXPECT_TRUE(IsStoredProp(Graph, GetPropInfo(Graph, "Mode")));
}

TEST_F(kyxGraphTest, ModeChangesEmptyTheSelectionAndRepaint) {
  Graph->HeaderText()->SelectedSet(true);
  Window->CountsReset();
  Graph->ModeSet(gmView);
  EXPECT_EQ(Graph->Selection()->Count(), 1);
  EXPECT_EQ(Window->InvalidateCount(), 0);
  Graph->ModeSet(gmDesign);
  EXPECT_EQ(Graph->Mode(), gmDesign);
  EXPECT_EQ(GraphModeGet(Graph), gmDesign);
  EXPECT_EQ(Graph->Selection()->Count(), 0);
  EXPECT_GT(Window->InvalidateCount(), 0);
}

TEST_F(kyxGraphTest, SelectionChangesReachTheOwnerButARegionRequestOnlyDropsRegions) {
  struct TCounter : TObject {
    int32_t Calls = 0;
    void Changed(TObject*) { ++Calls; }
  } counter;
  Graph->OnSelectionChanged = TNotifyEvent::Of(&counter, &TCounter::Changed);
  Graph->ModeSet(gmDesign);
  Graph->HeaderText()->CaptionSet("Header");
  Paint();
  ASSERT_FALSE(Graph->HeaderText()->SelectionRegionsEmpty());
  Window->CountsReset();

  GraphSelectionInvalidateAll(Graph);
  EXPECT_TRUE(Graph->HeaderText()->SelectionRegionsEmpty());
  EXPECT_EQ(counter.Calls, 0);
  EXPECT_EQ(Window->InvalidateCount(), 0);

  Graph->HeaderText()->SelectedSet(true);
  EXPECT_EQ(counter.Calls, 1);
  EXPECT_GT(Window->InvalidateCount(), 0);
}

TEST_F(kyxGraphTest, FontNameChangesDropTheSelectionRegionsCaseSensitively) {
  Graph->ModeSet(gmDesign);
  Graph->HeaderText()->CaptionSet("Header");
  Graph->Margin()->BottomSet(60);
  Graph->LegendBottom()->ItemsGet()->Add("curve", clRed, nullptr);
  Graph->FontNameSet("Arial");
  Paint();
  ASSERT_FALSE(Graph->HeaderText()->SelectionRegionsEmpty());
  Window->CountsReset();
  Graph->FontNameSet("Arial");
  EXPECT_FALSE(Graph->HeaderText()->SelectionRegionsEmpty());
  EXPECT_EQ(Window->InvalidateCount(), 0);
  Graph->FontNameSet("arial");
  EXPECT_EQ(Graph->FontName(), "arial");
  EXPECT_TRUE(Graph->HeaderText()->SelectionRegionsEmpty());
  EXPECT_GT(Window->InvalidateCount(), 0);
  // A legend that takes the graph's face writes in it; an empty name (a
  // new graph's) goes to the canvas as it is, not the control's face: the
  // canvas picks its face as the platform does.
  for (const std::string name : {"Courier New", ""}) {
    SCOPED_TRACE(name);
    Graph->FontNameSet(name);
    BitmapDevice().Calls.clear();
    Paint();
    const std::vector<TRecordedCall>& calls = BitmapDevice().Calls;
    const auto entry = std::find_if(calls.begin(), calls.end(), [](const TRecordedCall& ACall) {
      return ACall.Kind == rckTextOut && ACall.Text == "curve";
    });
    ASSERT_NE(entry, calls.end());
    EXPECT_EQ(entry->Font.Name, name);
  }
  EXPECT_NE(Graph->Font()->Name(), "");
}

TEST_F(kyxGraphTest, AssigningAGraphCopiesOnlyAxesBackgroundTextFontMarginAndSelection) {
  TkyxGraph* source = Create<TkyxGraph>(nullptr);
  source->Axis_Bottom()->DomainIdSet("frequency");
  source->Axis_Left()->DomainIdSet("level");
  source->Background()->InColorSet(clYellow);
  source->FontNameSet("Arial");
  source->HeaderText()->FontGet()->SetSize(20);
  source->Margin()->LeftSet(50);
  source->Selection()->ColorSet(clRed);
  source->Description()->CaptionSet("source description");
  source->LegendBottom()->ItemsGet()->Add("curve", clRed, nullptr);
  source->IDSet("source");
  source->ModeSet(gmDesign);

  Graph->Description()->CaptionSet("own description");
  Graph->IDSet("own");
  Graph->Assign(source);

  EXPECT_EQ(Graph->Axis_Bottom()->DomainIdGet(), "frequency");
  EXPECT_EQ(Graph->Axis_Left()->DomainIdGet(), "level");
  EXPECT_EQ(Graph->Background()->InColor(), clYellow);
  EXPECT_EQ(Graph->FontName(), "Arial");
  EXPECT_EQ(Graph->HeaderText()->FontGet()->Size(), 20);
  EXPECT_EQ(Graph->Margin()->Left(), 50);
  EXPECT_EQ(Graph->Selection()->Color(), clRed);

  EXPECT_EQ(Graph->Description()->CaptionGet(), "own description");
  EXPECT_EQ(Graph->LegendBottom()->ItemsGet()->Count(), 0);
  EXPECT_EQ(Graph->ID(), "own");
  EXPECT_EQ(Graph->Mode(), gmView);
  delete source;
}

// --- Messages and focus ------------------------------------------------------------------------

TEST_F(kyxGraphTest, EraseBackgroundIsAnsweredWithoutErasing) {
  EXPECT_EQ(Graph->Perform(WM_ERASEBKGND), 1);
}

TEST_F(kyxGraphTest, FocusDrawsTheFrameAndLeavingDeselectsTheBackground) {
  auto* form = new TForm(nullptr);
  form->SetBounds(0, 0, 400, 300);
  Graph->SetParent(form);
  auto* other = new TEdit(form);
  other->SetParent(form);
  form->Show();
  Window = RecordingControlServiceGet()->WindowOf(Graph);
  ASSERT_NE(Window, nullptr);
  auto frameFills = [&] {
    Paint();
    const std::vector<TRecordedCall>& calls = BitmapDevice().Calls;
    const auto n = std::count_if(calls.begin(), calls.end(), [](const TRecordedCall& ACall) {
      return ACall.Kind == rckFillRect && ACall.Brush.Color == clHighlight;
    });
    BitmapDevice().Calls.clear();
    return n;
  };
  EXPECT_EQ(frameFills(), 0);

  Window->CountsReset();
  Graph->SetFocus();
  EXPECT_GT(Window->InvalidateCount(), 0);
  EXPECT_EQ(frameFills(), 4);

  Graph->ModeSet(gmDesign);
  Graph->Background()->SelectedSet(true);
  Window->CountsReset();
  other->SetFocus();
  EXPECT_FALSE(Graph->Background()->SelectedGet());
  EXPECT_GT(Window->InvalidateCount(), 0);
  EXPECT_EQ(frameFills(), 0);
  Graph->SetParent(nullptr);
  delete form;
}

}  // namespace
}  // namespace kyx

namespace kyx {
namespace {

// --- Curves -------------------------------------------------------------------------------

// A curve that writes "<caption>:<mode>" (n, s, d, a for normal, selected,
// disabled, area) where the graph asks it to paint, and counts the requests
// to drop its selection regions.
class TGraphTestCurve : public TkyxGraphLayer_Data {
  KYX_DECLARE_CLASS(TGraphTestCurve, TkyxGraphLayer_Data)
public:
  TGraphTestCurve(TPersistent* AGraph, TkyxGraphLayer_DataLayersItem* AItem) : TkyxGraphLayer_Data(AGraph, AItem) {}
  bool IsAreaVisible() override { return AreaVisible; }
  void PaintTo(TCanvas& ACanvas, TkyxGraphLayer_DataPaintMode AMode) override {
    static const char* const CModes[] = {"n", "s", "d", "a"};
    ACanvas.TextOut(0, 0, CaptionGet() + ":" + CModes[AMode]);
    // As a line does when its area runs out of memory.
    if (AMode == gldpmArea && HideOnArea) VisibleSet(false);
  }
  void SelectionInvalidate() override {
    ++Invalidated;
    TkyxGraphLayer_Data::SelectionInvalidate();
  }
  bool AreaVisible = false;
  bool HideOnArea = false;
  int32_t Invalidated = 0;
};

constexpr const char* CGraphTestCurveKind = "Graph Test Curve";

// A point list that counts how often its count is read: the read by which
// a curve finds whether it shows.
class TGraphTestCountedPoints : public TkyxGraphLayer_DataPoints {
  KYX_DECLARE_CLASS(TGraphTestCountedPoints, TkyxGraphLayer_DataPoints)
public:
  using TkyxGraphLayer_DataPoints::TkyxGraphLayer_DataPoints;
  int32_t CountGet() const override {
    ++Reads;
    return TkyxGraphLayer_DataPoints::CountGet();
  }
  mutable int32_t Reads = 0;
};

// The layer test's source, handing out counted lists.
class TGraphTestCountedSource : public TDataLayerTestSource {
  KYX_DECLARE_CLASS(TGraphTestCountedSource, TDataLayerTestSource)
public:
  using TDataLayerTestSource::TDataLayerTestSource;
  TkyxGraphLayer_DataPoints* DataPointsCreate(TPersistent* AGraph, TkyxGraphLayer_Data* ADataLayer) override {
    return Create<TGraphTestCountedPoints>(AGraph, ADataLayer, TkyxGraphLayer_DataPoint::ClassRef());
  }
};

constexpr const char* CGraphTestCountedSourceKind = "Graph Test Counted Source";

}  // namespace

KYX_IMPLEMENT_CLASS(TGraphTestCurve) { GraphDataLayerFactoryDescribe(b); }
KYX_IMPLEMENT_CLASS(TGraphTestCountedPoints) { (void)b; }
KYX_IMPLEMENT_CLASS(TGraphTestCountedSource) { (void)b; }

namespace {

class kyxGraphCurvesTest : public kyxGraphTest {
protected:
  kyxGraphCurvesTest() {
    if (!GraphDataLayersGet()->IsClassRegistered(CGraphTestCurveKind))
      GraphDataLayersGet()->ClassRegister(CGraphTestCurveKind, TGraphTestCurve::StaticClass(), nullptr);
  }

  // A curve captioned ACaption with one point (so that it is shown while
  // visible).
  TGraphTestCurve* CurveAdd(const std::string& ACaption) {
    TkyxGraphLayer_DataLayersItem* item = Graph->DataLayers()->Add();
    item->CaptionSet(ACaption);
    item->DataLayerKindSet(CGraphTestCurveKind);
    auto* curve = dynamic_cast<TGraphTestCurve*>(item->DataLayerGet());
    EXPECT_NE(curve, nullptr);
    curve->DataPointsGet()->DataInsert(1, 2, 0);
    return curve;
  }
};

TEST_F(kyxGraphCurvesTest, TheCollectionIsMadeOnFirstUseCopiedIntoAndFreedWithTheGraph) {
  EXPECT_EQ(Graph->DataLayersExisting(), nullptr);
  TkyxGraphLayer_DataLayers* layers = Graph->DataLayers();
  ASSERT_NE(layers, nullptr);
  EXPECT_EQ(Graph->DataLayers(), layers);
  EXPECT_EQ(layers->Graph(), Graph);
  // Published (always stored) under its name.
  EXPECT_EQ(GetObjectProp(Graph, "DataLayers"), layers);

  // The setter copies the other collection into the graph's own, which
  // stays: copying an empty one leaves the graph without curves.
  CurveAdd("C0");
  TkyxGraph* other = Create<TkyxGraph>(nullptr);
  Graph->DataLayersSet(other->DataLayers());
  EXPECT_EQ(Graph->DataLayers(), layers);
  EXPECT_EQ(layers->Count(), 0);
  other->DataLayers()->Add()->DataLayerKindSet(CGraphTestCurveKind);

  // The graph frees its collection (with its curves) when it goes.
  struct TFreed : TObject {
    void Handle(TObject* ASender) { Senders.push_back(ASender); }
    std::vector<TObject*> Senders;
  } freed;
  TkyxGraphLayer_DataLayers* otherLayers = other->DataLayers();
  FreeNotificationAddTo(otherLayers, TNotifyEvent::Of(&freed, &TFreed::Handle));
  delete other;
  EXPECT_EQ(freed.Senders, std::vector<TObject*>{otherLayers});
}

TEST_F(kyxGraphCurvesTest, ACurveChangeTellsTheOwnerThenRepaintsAndRegionsAreDroppedForCurvesToo) {
  TGraphTestCurve* curve = CurveAdd("C0");
  struct TCounter : TObject {
    void Changed(TObject* ASender) {
      EXPECT_EQ(ASender, Graph);
      // The owner hears of it before the repaint is asked for.
      InvalidationsSeen.push_back(Window->InvalidateCount());
    }
    TObject* Graph = nullptr;
    TRecordingControlWindow* Window = nullptr;
    std::vector<int32_t> InvalidationsSeen;
  } counter;
  counter.Graph = Graph;
  counter.Window = Window;
  Graph->OnDataLayerChanged = TNotifyEvent::Of(&counter, &TCounter::Changed);
  Window->CountsReset();
  Graph->DataLayers()->ItemGet(0)->CaptionSet("Renamed");
  EXPECT_EQ(counter.InvalidationsSeen, std::vector<int32_t>{0});
  EXPECT_EQ(Window->InvalidateCount(), 1);

  // A change of the curve itself goes the same way.
  counter.InvalidationsSeen.clear();
  Window->CountsReset();
  curve->ShiftYSet(3);
  EXPECT_EQ(counter.InvalidationsSeen.size(), 1u);
  EXPECT_EQ(Window->InvalidateCount(), 1);

  // What drops the fixed layers' selection regions drops the curves' too.
  const int32_t before = curve->Invalidated;
  Graph->FontNameSet("Other");
  EXPECT_EQ(curve->Invalidated, before + 1);
}

TEST_F(kyxGraphCurvesTest, TheSetterCopiesCurvesIntoTheGraphsOwnCollection) {
  TkyxGraph* other = Create<TkyxGraph>(nullptr);
  TkyxGraphLayer_DataLayersItem* item = other->DataLayers()->Add();
  item->CaptionSet("Copied");
  item->DataLayerKindSet(CGraphTestCurveKind);
  item->DataLayerGet()->ShiftYSet(4);
  TkyxGraphLayer_DataLayers* own = Graph->DataLayers();
  CurveAdd("Replaced");

  Graph->DataLayersSet(other->DataLayers());
  EXPECT_EQ(Graph->DataLayers(), own);
  ASSERT_EQ(own->Count(), 1);
  TkyxGraphLayer_DataLayersItem* copied = own->ItemGet(0);
  EXPECT_NE(copied, item);
  EXPECT_EQ(copied->CaptionGet(), "Copied");
  EXPECT_EQ(copied->DataLayerKindGet(), CGraphTestCurveKind);
  TkyxGraphLayer_Data* layer = copied->DataLayerGet();
  ASSERT_NE(layer, nullptr);
  EXPECT_NE(layer, item->DataLayerGet());
  EXPECT_EQ(layer->ShiftY(), 4);
  // The copy is the graph's: it stays when the other graph goes.
  delete other;
  EXPECT_EQ(copied->DataLayerGet(), layer);
  EXPECT_EQ(layer->ShiftY(), 4);
}

TEST_F(kyxGraphCurvesTest, AGraphThatGoesTellsNobodyOfItsCurvesLeaving) {
  TkyxGraph* other = Create<TkyxGraph>(nullptr);
  for (const char* caption : {"C0", "C1"}) {
    TkyxGraphLayer_DataLayersItem* item = other->DataLayers()->Add();
    item->CaptionSet(caption);
    item->DataLayerKindSet(CGraphTestCurveKind);
    item->DataLayerGet();
  }
  struct TCounter : TObject {
    void Changed(TObject*) { ++Count; }
    int32_t Count = 0;
  } counter;
  other->OnDataLayerChanged = TNotifyEvent::Of(&counter, &TCounter::Changed);
  other->DataLayers()->ItemGet(1)->CaptionSet("Renamed");
  EXPECT_EQ(counter.Count, 1);
  delete other;
  EXPECT_EQ(counter.Count, 1);
}

TEST_F(kyxGraphCurvesTest, CurvesArePaintedAreaFirstAroundTheFixedLayersByTheirSelection) {
  Graph->HeaderText()->CaptionSet("H");
  Graph->Axis_Bottom()->VisibleSet(true);
  Graph->Axis_Bottom()->AxisTextGet()->CaptionSet("AB");
  TGraphTestCurve* curves[] = {CurveAdd("C0"), CurveAdd("C1"), CurveAdd("C2")};
  // An item without a layer kind has no layer: it is passed over.
  Graph->DataLayers()->Add();
  const std::vector<std::string> probes{"H",    "AB",   "C0:n", "C0:s", "C0:d", "C0:a", "C1:n", "C1:s",
                                        "C1:d", "C1:a", "C2:n", "C2:s", "C2:d", "C2:a"};

  struct TCase {
    const char* Name;
    // Per curve: visible, area visible, selected, has its point.
    struct TState {
      bool Visible = true;
      bool Area = false;
      bool Selected = false;
      bool Points = true;
    } States[3];
    std::vector<std::string> Order;
  };
  const TCase cases[] = {
      {"nothing selected: every curve normal after the fixed layers",
       {},
       {"H", "AB", "C0:a", "C1:a", "C2:a", "C0:n", "C1:n", "C2:n"}},
      {"one selected: the others disabled before the fixed layers, it after them",
       {{}, {.Selected = true}, {}},
       {"C0:a", "C2:a", "C0:d", "C2:d", "H", "AB", "C1:a", "C1:s"}},
      {"two selected",
       {{.Selected = true}, {}, {.Selected = true}},
       {"C1:a", "C1:d", "H", "AB", "C0:a", "C2:a", "C0:s", "C2:s"}},
      {"a hidden curve draws only a shown area",
       {{.Visible = false, .Area = true}, {.Visible = false}, {}},
       {"H", "AB", "C0:a", "C2:a", "C2:n"}},
      // Selected and displayable, but with nothing to show: it does not
      // count as a selected curve, yet its area round still runs.
      {"a selected curve without points selects nothing",
       {{.Area = true, .Selected = true, .Points = false}, {}, {}},
       {"H", "AB", "C0:a", "C1:a", "C2:a", "C1:n", "C2:n"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Graph->Selection()->Clear();
    for (int32_t i = 0; i < 3; ++i) {
      const TCase::TState& state = c.States[i];
      TGraphTestCurve* curve = curves[i];
      curve->VisibleSet(state.Visible);
      curve->AreaVisible = state.Area;
      TkyxGraphLayer_DataPoints* points = curve->DataPointsGet();
      if (!state.Points && points->Count() > 0) points->Clear();
      if (state.Points && points->Count() == 0) points->DataInsert(1, 2, 0);
      curve->SelectedSet(state.Selected);
    }
    Paint();
    EXPECT_EQ(BitmapTextsOf(probes), c.Order);
    BitmapDevice().Calls.clear();
  }
}

// Whether a curve shows is read once per curve and paint, however many
// rounds ask; a change announced between the rounds is seen; outside a
// paint every ask reads again.
TEST_F(kyxGraphCurvesTest, APaintReadsWhetherEachCurveShowsOnce) {
  if (!GraphDataSourcesGet()->IsClassRegistered(std::string(CGraphTestCountedSourceKind)))
    GraphDataSourcesGet()->ClassRegister(CGraphTestCountedSourceKind, TGraphTestCountedSource::StaticClass(),
                                         nullptr);
  std::vector<TGraphTestCurve*> curves;
  std::vector<TGraphTestCountedPoints*> points;
  for (const char* caption : {"C0", "C1"}) {
    TkyxGraphLayer_DataLayersItem* item = Graph->DataLayers()->Add();
    item->CaptionSet(caption);
    item->DataSourceKindSet(CGraphTestCountedSourceKind);
    item->DataLayerKindSet(CGraphTestCurveKind);
    static_cast<TDataLayerTestSource*>(item->DataSourceGet())->Points = {{1, 2}, {2, 3}};
    curves.push_back(dynamic_cast<TGraphTestCurve*>(item->DataLayerGet()));
    ASSERT_NE(curves.back(), nullptr);
    ASSERT_TRUE(curves.back()->IsVisibleToUserGet());
    points.push_back(dynamic_cast<TGraphTestCountedPoints*>(curves.back()->DataPointsExisting()));
    ASSERT_NE(points.back(), nullptr);
  }
  const std::vector<std::string> probes{"C0:n", "C0:s", "C0:d", "C0:a", "C1:n", "C1:s", "C1:d", "C1:a"};
  struct TCase {
    const char* Name;
    bool Selected0;
    bool Area0;
    bool HideOnArea0;
    std::vector<std::string> Order;
  };
  const TCase cases[] = {
      {"nothing selected", false, false, false, {"C0:a", "C1:a", "C0:n", "C1:n"}},
      {"one selected", true, false, false, {"C1:a", "C1:d", "C0:a", "C0:s"}},
      // The curve hides itself in the area round: the line round sees it
      // hidden (no read needed) and leaves it out, as before.
      {"hidden by its area", false, true, true, {"C0:a", "C1:a", "C1:n"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    curves[0]->VisibleSet(true);
    curves[0]->SelectedSet(c.Selected0);
    curves[0]->AreaVisible = c.Area0;
    curves[0]->HideOnArea = c.HideOnArea0;
    points[0]->Reads = 0;
    points[1]->Reads = 0;
    Paint();
    EXPECT_EQ(BitmapTextsOf(probes), c.Order);
    EXPECT_EQ(points[0]->Reads, 1);
    EXPECT_EQ(points[1]->Reads, 1);
    BitmapDevice().Calls.clear();
    curves[0]->SelectedSet(false);
  }
  // Outside a paint nothing is kept.
  points[1]->Reads = 0;
  EXPECT_TRUE(curves[1]->IsVisibleToUserGet());
  EXPECT_TRUE(curves[1]->IsVisibleToUserGet());
  EXPECT_EQ(points[1]->Reads, 2);
}

// --- Range selection and cross lines in the paint -----------------------------------------

// Step 11 paints the range selection whatever its state, step 12 the cross
// lines unless they are selected, step 15 a selected range selection once
// more; layers never made are not made by a paint.
TEST_F(kyxGraphTest, TheRangeSelectionIsPaintedTwiceWhenSelectedAndSelectedCrossLinesNotAtAll) {
  Paint();
  EXPECT_EQ(Graph->LayerExisting(gltRangeSelection), nullptr);
  EXPECT_EQ(Graph->LayerExisting(gltCrossLines), nullptr);

  // A Shift drag from (50, 40) to (120, 100) selects a range; the press puts
  // the cross lines on (50, 40).
  Window->MouseDown(mbLeft, TShiftState{ssShift}, 50, 40);
  Window->MouseUp(mbLeft, TShiftState{ssShift}, 120, 100);
  TkyxGraphLayer_RangeSelection* range = Graph->RangeSelection();
  TkyxGraphLayer_CrossLines* lines = Graph->CrossLines();
  ASSERT_EQ(range->SelectionState(), kyxgssCreated);
  ASSERT_TRUE(lines->IsVisibleToUserCheck());
  const TRect frameRect{49, 39, 121, 101};
  // The order of the selection's frames (F) and the inverting lines (L).
  const auto order = [&] {
    std::string result;
    for (const TRecordedCall& call : BitmapDevice().Calls) {
      if (call.Kind == rckRectangle && call.Rect == frameRect && call.Brush.Style == bsClear)
        result += 'F';
      else if (call.Pen.Mode == pmNot && call.Kind == rckLine &&
               (result.empty() || result.back() != 'L'))
        result += 'L';
    }
    return result;
  };
  struct TCase {
    const char* Name;
    bool RangeSelected, CrossLinesSelected;
    const char* Order;
  } const cases[] = {
      {"RangeSelected", true, false, "FLF"},
      {"NothingSelected", false, false, "FL"},
      {"CrossLinesSelected", false, true, "F"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Graph->ModeSet(c.CrossLinesSelected ? gmDesign : gmView);
    Graph->Selection()->Clear();
    range->SelectedSet(c.RangeSelected);
    lines->SelectedSet(c.CrossLinesSelected);
    ASSERT_EQ(lines->SelectedGet(), c.CrossLinesSelected);
    BitmapDevice().Calls.clear();
    Paint();
    EXPECT_EQ(order(), c.Order);
  }
}

// Entering design mode puts cross lines that the user cannot see in the
// middle of the bottom and left axes; cross lines in the plot stay.
TEST_F(kyxGraphTest, DesignModeCentresCrossLinesTheUserCannotSee) {
  struct TCase {
    const char* Name;
    TPoint At;
    bool Centred;
  } const cases[] = {
      {"OutsideThePlot", {10, 10}, true},
      {"InThePlot", {50, 40}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Graph->ModeSet(gmView);
    Graph->Axis_Bottom()->AxisLineGet()->RangeSet(10, 30, 0);
    Graph->Axis_Left()->AxisLineGet()->RangeSet(-40, 0, 0);
    TkyxGraphLayer_CrossLines* lines = Graph->CrossLines();
    lines->CoordSet(c.At.X, c.At.Y, true);
    Graph->ModeSet(gmDesign);
    const double x = Graph->Axis_Bottom()->AxisLineGet()->DataToCoord(20);
    const double y = Graph->Axis_Left()->AxisLineGet()->DataToCoord(-20);
    EXPECT_DOUBLE_EQ(lines->CoordXGet(), c.Centred ? x : c.At.X);
    EXPECT_DOUBLE_EQ(lines->CoordYGet(), c.Centred ? y : c.At.Y);
  }
}

// The graph asks its range selection and cross lines through their getters
// wherever it consults them outside the paint passes, so a graph that never
// had either makes them there; a zoom rectangle drawn before any press then
// takes the colour of the new, visible cross lines.
TEST_F(kyxGraphTest, HitTestEscapeAndZoomRectangleMakeTheLayersTheyConsult) {
  enum TAct { aHitTest, aHitTestOverCurves, aEscape, aZoomRectangle };
  struct TCase {
    const char* Name;
    TAct Act;
    bool RangeSelectionMade, CrossLinesMade;
  } const cases[] = {
      {"HitTestWithoutCurves", aHitTest, true, false},
      {"HitTestOverCurves", aHitTestOverCurves, true, true},
      {"Escape", aEscape, true, true},
      {"ZoomRectangle", aZoomRectangle, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    GraphRenew();
    ASSERT_EQ(Graph->LayerExisting(gltRangeSelection), nullptr);
    ASSERT_EQ(Graph->LayerExisting(gltCrossLines), nullptr);
    switch (c.Act) {
      case aHitTestOverCurves: Graph->DataLayers(); [[fallthrough]];
      case aHitTest: Graph->ElementsByPointGet({100, 75}, 1, nullptr, {}); break;
      case aEscape: Window->KeyUp(VK_ESCAPE, {}); break;
      case aZoomRectangle:
        Graph->ZoomingByMouseSet(true);
        Paint();
        break;
    }
    EXPECT_EQ(Graph->LayerExisting(gltRangeSelection) != nullptr, c.RangeSelectionMade);
    EXPECT_EQ(Graph->LayerExisting(gltCrossLines) != nullptr, c.CrossLinesMade);
  }
  // The last case drew the rectangle: its frame has the cross lines' colour.
  ASSERT_TRUE(Graph->CrossLines()->Visible());
  ASSERT_NE(Graph->CrossLines()->ColorGet(), Graph->Selection()->Color());
  const std::vector<TRecordedCall>& calls = BitmapDevice().Calls;
  const auto frame = std::find_if(calls.begin(), calls.end(), [](const TRecordedCall& ACall) {
    return ACall.Kind == rckRectangle && ACall.Pen.Style == psDashDotDot;
  });
  ASSERT_NE(frame, calls.end());
  EXPECT_EQ(frame->Pen.Color, Graph->CrossLines()->ColorGet());
}

// A copy of a graph takes its cross lines' settings, not its range selection.
TEST_F(kyxGraphTest, AssigningAGraphCopiesTheCrossLinesButNotTheRangeSelection) {
  std::unique_ptr<TkyxGraph> source(Create<TkyxGraph>(nullptr));
  source->CrossLines()->ColorSet(clFuchsia);
  source->CrossLines()->BehaviorSet(glclbFree);
  source->RangeSelection()->SelectionTypeSet(kyxgstRange);
  Graph->RangeSelection()->SelectionTypeSet(kyxgstBlock);
  Graph->Assign(source.get());
  EXPECT_EQ(Graph->CrossLines()->ColorGet(), clFuchsia);
  EXPECT_EQ(Graph->CrossLines()->BehaviorGet(), glclbFree);
  EXPECT_NE(Graph->CrossLines(), source->CrossLines());
  EXPECT_EQ(Graph->RangeSelection()->SelectionType(), kyxgstBlock);
}

}  // namespace
}  // namespace kyx
