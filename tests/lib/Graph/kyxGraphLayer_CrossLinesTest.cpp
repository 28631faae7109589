// The cross-lines layer driven directly on a real test graph with curves:
// when a move searches for the nearest point and when it does nothing, the
// keep value, snapping and the label values, the four coordinates, the
// labels' sides on the recording canvas with fixed metrics, the tint of a
// snapped label on a real bitmap, visibility, the pin, the nearest point's
// release and the properties.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "lib/Graph/Utils/kyxGraphUtils.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Background.h"
#include "lib/Graph/kyxGraphLayer_CrossLines.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Forms.h"
#include "platform/rtl/XmlDocument.h"
#include "platform/rtl/RecordingCanvas.h"
#include "tests/lib/Graph/kyxGraphTestDataSource.h"
#include "tests/lib/Graph/kyxGraphTestSupport.h"
#include "tests/lib/Graph/kyxGraphTestUnits.h"

namespace kyx {
namespace {

constexpr TRecordingMetrics CCrossLinesMetrics{.CharWidth = 7, .CellHeight = 12, .Ascent = 9};

bool IsVertical(TkyxGraphAxisPosition APosition) { return APosition == gapLeft || APosition == gapRight; }

// Counts the searches for the nearest point and keeps the last request.
class TCountingCrossLines : public TkyxGraphLayer_CrossLines {
public:
  using TkyxGraphLayer_CrossLines::TkyxGraphLayer_CrossLines;
  int32_t Searches = 0;
  double LastX = 0;
  double LastY = 0;

protected:
  bool NearestPointSearch(double AX, double AY, TkyxGraphLayer_DataPoint*& APoint) override {
    ++Searches;
    LastX = AX;
    LastY = AY;
    return TkyxGraphLayer_CrossLines::NearestPointSearch(AX, AY, APoint);
  }
};

// Records the names the layer announces.
struct TAnnouncements : TObject {
  void Changed(TObject* /*ASender*/, TObject* /*AReceiver*/, TObject* /*AInitiator*/, const std::string& AName) {
    Names.push_back(AName);
  }
  std::vector<std::string> Names;
};

// A test graph (plot 60,40 - 620,430 of 640 x 480 unless given), its
// bottom and left axes linear over 0..100, the top and right ones over
// 1000..2000, every axis shown with its labels, and the layer under test
// (owned here: the graph does not hold it).
struct TCrossLinesFixture {
  explicit TCrossLinesFixture(const TRect& AGraphRect = {60, 40, 620, 430})
      : G(CCrossLinesMetrics, {0, 0, 640, 480}, AGraphRect) {
    kyxGraphTestDataSource_Register();
    GraphTestUnitInitialize("kyxGraphLayer_DataPoint");
    for (TkyxGraphAxisPosition p : {gapBottom, gapTop, gapLeft, gapRight}) {
      TkyxGraphLayer_Axis* axis = Axis(p);
      axis->VisibleSet(true);
      axis->ScaleTextGet()->VisibleSet(true);
      axis->AxisLineGet()->AxisTypeSet(gatNormal);
      const bool main = p == gapBottom || p == gapLeft;
      axis->AxisLineGet()->RangeSet(main ? 0 : 1000, main ? 100 : 2000, 0);
    }
    G.Graph->Background()->InColorSet(clYellow);
    G.Graph->Background()->OutColorSet(clAqua);
    Layer = Create<TCountingCrossLines>(G.Graph);
    Layer->ColorSet(clGray);
    Layer->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&Heard, &TAnnouncements::Changed));
  }
  ~TCrossLinesFixture() { delete Layer; }
  TCrossLinesFixture(const TCrossLinesFixture&) = delete;
  TCrossLinesFixture& operator=(const TCrossLinesFixture&) = delete;

  TkyxGraphLayer_Axis* Axis(TkyxGraphAxisPosition APosition) {
    return AxisByPositionGet(G.Graph)->ByPositionGet(APosition);
  }
  TkyxGraphLayer_AxisLine_Base* Line(TkyxGraphAxisPosition APosition) { return Axis(APosition)->AxisLineGet(); }

  // A red curve on the bottom and left axes.
  TkyxGraphLayer_Data_Line* CurveAdd(std::vector<double> AX, std::vector<double> AY, TColor AColor = clRed) {
    TkyxGraphLayer_DataLayersItem* item = G.Graph->DataLayers()->Add();
    item->DataSourceKindSet("Test Vectors");
    item->DataLayerKindSet("Line");
    auto* line = dynamic_cast<TkyxGraphLayer_Data_Line*>(item->DataLayerGet());
    dynamic_cast<TkyxGraphTestDataSource*>(item->DataSourceGet())->ValuesSet(std::move(AX), std::move(AY));
    EXPECT_NE(line, nullptr);
    line->ColorSet(AColor);
    return line;
  }

  // Where a data point lies on the bottom and left axes, unrounded.
  double PixelX(double AX) { return Line(gapBottom)->DataToCoord(AX); }
  double PixelY(double AY) { return Line(gapLeft)->DataToCoord(AY); }

  TkyxGraphTestGraph G;
  TCountingCrossLines* Layer = nullptr;
  TAnnouncements Heard;
};

// --- Moving the lines -------------------------------------------------------

TEST(CrossLinesMoveTest, TheSameRoundedPixelsMakeNoSearchAndNoAnnouncement) {
  TCrossLinesFixture f;
  f.CurveAdd({0, 50, 100}, {10, 90, 10});
  // Free lines first: a move to the same rounded pixels (halves to even:
  // 300.5 is pixel 300) changes nothing.
  f.Layer->BehaviorSet(glclbFree);
  f.Layer->CoordSet(300.2, 200.4, false);
  f.Heard.Names.clear();
  struct TRow {
    double X, Y;
  };
  for (const TRow& row : std::vector<TRow>{{300.4, 199.6}, {300.5, 200.5}, {299.5, 199.5}, {300.0, 200.0}}) {
    SCOPED_TRACE(std::to_string(row.X) + ", " + std::to_string(row.Y));
    f.Layer->CoordSet(row.X, row.Y, false);
    EXPECT_TRUE(f.Heard.Names.empty());
    EXPECT_DOUBLE_EQ(f.Layer->CoordXGet(), 300.2);
    EXPECT_DOUBLE_EQ(f.Layer->CoordYGet(), 200.4);
  }

  // Snapping: the first move searches and stands on the point; a move that
  // rounds to the point's pixels makes no second search.
  f.Layer->BehaviorSet(glclbAlignByData);
  f.Layer->CoordSet(f.PixelX(48), f.PixelY(85), false);
  ASSERT_EQ(f.Layer->Searches, 1);
  ASSERT_NE(f.Layer->NearestDataPoint(), nullptr);
  TkyxGraphLayer_DataPoint* point = f.Layer->NearestDataPoint();
  const int32_t index = point->DataIndexGet();
  EXPECT_EQ(index, 1);
  const double x = f.PixelX(50);
  const double y = f.PixelY(90);
  EXPECT_DOUBLE_EQ(f.Layer->CoordXGet(), x);
  EXPECT_DOUBLE_EQ(f.Layer->CoordYGet(), y);
  f.Heard.Names.clear();
  f.Layer->CoordSet(std::nearbyint(x) + 0.3, std::nearbyint(y) - 0.4, false);
  EXPECT_EQ(f.Layer->Searches, 1);
  EXPECT_TRUE(f.Heard.Names.empty());
  EXPECT_EQ(f.Layer->NearestDataPoint(), point);
}

TEST(CrossLinesMoveTest, AMoveAnnouncesOnlyTheCoordinatesWhoseRoundedPixelChanged) {
  TCrossLinesFixture f;
  f.Layer->BehaviorSet(glclbFree);
  struct TRow {
    double X, Y;
    std::vector<std::string> Names;
  };
  const std::vector<TRow> rows = {
      {200, 100, {"CoordX", "CoordY"}}, {201, 100.3, {"CoordX"}}, {201.4, 150, {"CoordY"}}, {300, 250, {"CoordX", "CoordY"}}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::to_string(row.X) + ", " + std::to_string(row.Y));
    f.Heard.Names.clear();
    f.Layer->CoordSet(row.X, row.Y, false);
    EXPECT_EQ(f.Heard.Names, row.Names);
  }
  // A change is announced with both coordinates stored: a listener reading
  // the other coordinate sees the new one.
  EXPECT_DOUBLE_EQ(f.Layer->CoordXGet(), 300);
  EXPECT_DOUBLE_EQ(f.Layer->CoordYGet(), 250);
  // Free lines never search.
  EXPECT_EQ(f.Layer->Searches, 0);
}

TEST(CrossLinesMoveTest, TheKeepValueKeepsACoordinateUnlessTheLinesSnap) {
  TCrossLinesFixture f;
  EXPECT_EQ(CkyxCrossLines_CoordKeep, 2147483647.0);
  // No curves: nothing to snap to.
  f.Layer->CoordSet(200, 150, false);
  f.Layer->CoordXSet(250);
  EXPECT_DOUBLE_EQ(f.Layer->CoordXGet(), 250);
  EXPECT_DOUBLE_EQ(f.Layer->CoordYGet(), 150);
  f.Layer->CoordYSet(170);
  EXPECT_DOUBLE_EQ(f.Layer->CoordXGet(), 250);
  EXPECT_DOUBLE_EQ(f.Layer->CoordYGet(), 170);
  f.Layer->CoordSet(CkyxCrossLines_CoordKeep, 180, true);
  EXPECT_DOUBLE_EQ(f.Layer->CoordXGet(), 250);
  EXPECT_DOUBLE_EQ(f.Layer->CoordYGet(), 180);
  f.Heard.Names.clear();
  f.Layer->CoordSet(CkyxCrossLines_CoordKeep, CkyxCrossLines_CoordKeep, true);
  EXPECT_TRUE(f.Heard.Names.empty());
  // A coordinate that is no number keeps the current one as well.
  f.Layer->CoordSet(std::nan(""), 190, true);
  EXPECT_DOUBLE_EQ(f.Layer->CoordXGet(), 250);
  EXPECT_DOUBLE_EQ(f.Layer->CoordYGet(), 190);
  f.Layer->CoordSet(260, std::nan(""), true);
  EXPECT_DOUBLE_EQ(f.Layer->CoordXGet(), 260);
  EXPECT_DOUBLE_EQ(f.Layer->CoordYGet(), 190);
  EXPECT_TRUE(std::isfinite(f.Layer->AxisValueGet(gapBottom)));
  EXPECT_TRUE(std::isfinite(f.Layer->AxisValueGet(gapLeft)));

  // With a curve, CoordX alone searches by X alone (the keep value goes
  // to the search as Y) and the point found gives both coordinates.
  f.CurveAdd({0, 50, 100}, {10, 90, 20});
  const int32_t before = f.Layer->Searches;
  f.Layer->CoordXSet(f.PixelX(97));
  EXPECT_EQ(f.Layer->Searches, before + 1);
  EXPECT_EQ(f.Layer->LastY, CkyxCrossLines_CoordKeep);
  ASSERT_NE(f.Layer->NearestDataPoint(), nullptr);
  EXPECT_EQ(f.Layer->NearestDataPoint()->DataIndexGet(), 2);
  EXPECT_DOUBLE_EQ(f.Layer->CoordXGet(), f.PixelX(100));
  EXPECT_DOUBLE_EQ(f.Layer->CoordYGet(), f.PixelY(20));
}

TEST(CrossLinesMoveTest, SnappedLabelsShowThePointInTheCurveColourAndTheOthersThePixelsInTheLayerColour) {
  TCrossLinesFixture f;
  f.CurveAdd({0, 50, 100}, {10, 90.25, 10}, clRed);
  const double rx = f.PixelX(47) + 0.3;
  const double ry = f.PixelY(80) - 0.2;

  // Snapped: the exact data values on the curve's axes, in its colour.
  f.Layer->CoordSet(rx, ry, false);
  EXPECT_EQ(f.Layer->AxisValueGet(gapBottom), 50);
  EXPECT_EQ(f.Layer->AxisValueGet(gapLeft), 90.25);
  EXPECT_EQ(f.Layer->AxisColorGet(gapBottom), clRed);
  EXPECT_EQ(f.Layer->AxisColorGet(gapLeft), clRed);
  // The top and right axes (1000..2000) read the pixels of the point.
  const double top = 1000 + (f.Layer->CoordXGet() - 60) / 560 * 1000;
  const double right = 1000 + (430 - f.Layer->CoordYGet()) / 390 * 1000;
  EXPECT_NEAR(f.Layer->AxisValueGet(gapTop), top, 1000 / 560.0);
  EXPECT_NEAR(f.Layer->AxisValueGet(gapRight), right, 1000 / 390.0);
  EXPECT_EQ(f.Layer->AxisColorGet(gapTop), clGray);
  EXPECT_EQ(f.Layer->AxisColorGet(gapRight), clGray);

  // Shift or Ctrl: the lines stand under the mouse, no search, no point,
  // every label in the layer's colour.
  const int32_t searches = f.Layer->Searches;
  f.Layer->CoordSet(rx + 40, ry, true);
  EXPECT_EQ(f.Layer->Searches, searches);
  EXPECT_EQ(f.Layer->NearestDataPoint(), nullptr);
  EXPECT_DOUBLE_EQ(f.Layer->CoordXGet(), rx + 40);
  EXPECT_DOUBLE_EQ(f.Layer->CoordYGet(), ry);
  for (TkyxGraphAxisPosition p : {gapBottom, gapTop, gapLeft, gapRight}) EXPECT_EQ(f.Layer->AxisColorGet(p), clGray);
  EXPECT_NEAR(f.Layer->AxisValueGet(gapLeft), 80, 100 / 390.0);
}

// The label values from the position: linear and logarithmic transforms,
// clamped to the range, the middle of a range that has no transform.
TEST(CrossLinesMoveTest, AxisValuesComeFromTheTransformsClampedToTheRange) {
  struct TRow {
    const char* Name;
    TkyxGraphAxisType Type;
    double From, To;
    double CoordX, CoordY;  // the bottom axis reads X, the left axis Y
    double Bottom, Left;    // expected
    double Tolerance;
  };
  // Plot 60..620 wide (560 px) and 40..430 high (390 px); the left axis
  // runs upwards from 430.
  const std::vector<TRow> rows = {
      {"linear", gatNormal, 10, 110, 340, 235, 60, 60, 1e-9},
      {"linear, beyond both ends", gatNormal, 10, 110, 700, 20, 110, 110, 0},
      {"linear, before both ends", gatNormal, 10, 110, 5, 470, 10, 10, 0},
      {"logarithmic", gatLogarithmic, 1, 1000, 340, 235, std::pow(10, 1.5), std::pow(10, 1.5), 1e-9},
      {"logarithmic, beyond", gatLogarithmic, 1, 1000, 640, 0, 1000, 1000, 0},
      {"no transform: the middle", gatNormal, 5, 5, 340, 235, 5, 5, 0},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TCrossLinesFixture f;
    for (TkyxGraphAxisPosition p : {gapBottom, gapLeft}) {
      f.Line(p)->AxisTypeSet(row.Type);
      f.Line(p)->Range_FromSet(row.From);
      f.Line(p)->Range_ToSet(row.To);
    }
    f.Layer->CoordSet(row.CoordX, row.CoordY, true);
    const double bottom = f.Layer->AxisValueGet(gapBottom);
    const double left = f.Layer->AxisValueGet(gapLeft);
    EXPECT_TRUE(std::isfinite(bottom) && std::isfinite(left));
    EXPECT_NEAR(bottom, row.Bottom, row.Tolerance * std::abs(row.Bottom) + row.Tolerance);
    EXPECT_NEAR(left, row.Left, row.Tolerance * std::abs(row.Left) + row.Tolerance);
  }
}

TEST(CrossLinesMoveTest, CoordByPositionMapsTheFourAxesAndRefusesOtherPositions) {
  TCrossLinesFixture f;
  f.Layer->CoordSet(111, 222, true);
  EXPECT_EQ(f.Layer->Coord_Get(gapBottom), 111);
  EXPECT_EQ(f.Layer->Coord_Get(gapTop), 111);
  EXPECT_EQ(f.Layer->Coord_Get(gapLeft), 222);
  EXPECT_EQ(f.Layer->Coord_Get(gapRight), 222);
  f.Layer->Coord_Set(gapTop, 300);
  f.Layer->Coord_Set(gapRight, 320);
  EXPECT_EQ(f.Layer->CoordXGet(), 300);
  EXPECT_EQ(f.Layer->CoordYGet(), 320);

  const auto bad = static_cast<TkyxGraphAxisPosition>(4);
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call == 0 ? "Coord_Get" : "Coord_Set");
    try {
      if (call == 0)
        (void)f.Layer->Coord_Get(bad);
      else
        f.Layer->Coord_Set(bad, 5);
      ADD_FAILURE() << "no assertion failure";
    } catch (const EAssertionFailed& e) {
      const std::string message = e.Message();
      EXPECT_NE(message.find("Assertion failure"), std::string::npos) << message;
      EXPECT_NE(message.find("Graph/Sources/kyxGraphLayer_CrossLines"), std::string::npos) << message;
    }
  }
  EXPECT_EQ(f.Layer->CoordXGet(), 300);
}

TEST(CrossLinesMoveTest, AReleasedNearestPointIsForgottenAndAFreedLayerLeavesThePointAlone) {
  TCrossLinesFixture f;
  f.CurveAdd({0, 50, 100}, {10, 90, 10});
  f.Layer->CoordSet(f.PixelX(50), f.PixelY(90), false);
  ASSERT_NE(f.Layer->NearestDataPoint(), nullptr);
  f.G.Graph->DataLayers()->Clear();
  EXPECT_EQ(f.Layer->NearestDataPoint(), nullptr);

  // The other way round: the layer goes first, then the curve; the point's
  // release must not reach the freed layer.
  f.CurveAdd({0, 50, 100}, {10, 90, 10});
  auto* second = Create<TkyxGraphLayer_CrossLines>(f.G.Graph);
  second->CoordSet(f.PixelX(100), f.PixelY(10), false);
  ASSERT_NE(second->NearestDataPoint(), nullptr);
  delete second;
  f.G.Graph->DataLayers()->Clear();
  EXPECT_EQ(f.G.Graph->DataLayers()->Count(), 0);
}

// The point the lines stand on keeps its index and values while other
// points of its curve are looked up or the curve is refilled, and goes back
// to its list when the lines leave it.
TEST(CrossLinesMoveTest, TheNearestPointKeepsItsIndexWhileTheCurveIsSearchedOrRefilled) {
  struct TCase {
    const char* Name;
    void (*Act)(TCrossLinesFixture& AFixture, TkyxGraphLayer_Data_Line* ALine);
    double X;
    double Y;
  } const cases[] = {
      {"another point is looked up",
       [](TCrossLinesFixture&, TkyxGraphLayer_Data_Line* ALine) { ALine->DataPointsGet()->PointGet(0); }, 50, 90},
      {"the curves are searched near another point",
       [](TCrossLinesFixture& AFixture, TkyxGraphLayer_Data_Line*) {
         TkyxGraphLayer_DataPoint* found = nullptr;
         AFixture.G.Graph->DataLayers()->NearestPointGet(kyxglpkData, AFixture.PixelX(100), AFixture.PixelY(10),
                                                          found);
         ASSERT_NE(found, nullptr);
         EXPECT_EQ(found->DataIndexGet(), 2);
       },
       50, 90},
      {"the curve is refilled with other values",
       [](TCrossLinesFixture& AFixture, TkyxGraphLayer_Data_Line* ALine) {
         auto* source = dynamic_cast<TkyxGraphTestDataSource*>(
             AFixture.G.Graph->DataLayers()->ItemGet(0)->DataSourceGet());
         source->ValuesSet({5, 55}, {15, 85});
         ALine->DataPointsGet()->PointGet(0);
       },
       55, 85},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCrossLinesFixture f;
    TkyxGraphLayer_Data_Line* line = f.CurveAdd({0, 50, 100}, {10, 90, 10});
    f.Layer->CoordSet(f.PixelX(50), f.PixelY(90), false);
    TkyxGraphLayer_DataPoint* point = f.Layer->NearestDataPoint();
    ASSERT_NE(point, nullptr);
    ASSERT_EQ(point->DataIndexGet(), 1);
    c.Act(f, line);
    ASSERT_EQ(f.Layer->NearestDataPoint(), point);
    EXPECT_EQ(point->DataIndexGet(), 1);
    ASSERT_TRUE(point->DataValidGet());
    EXPECT_EQ(point->DataGet()->X, c.X);
    EXPECT_EQ(point->DataGet()->Y, c.Y);
    // Moved off the curve, the lines give the point back.
    f.Layer->CoordSet(f.PixelX(50), f.PixelY(50), true);
    EXPECT_EQ(f.Layer->NearestDataPoint(), nullptr);
    EXPECT_FALSE(point->PositionLockedGet());
  }
}

// --- Painting ----------------------------------------------------------------

// The label of one painted axis as recorded: its box fill and its text.
struct TRecordedLabel {
  const TRecordedCall* Fill = nullptr;
  const TRecordedCall* Text = nullptr;
};

// The label whose text is AText: the text call and the last fill before it.
TRecordedLabel RecordedLabelFind(const TRecordingCanvas& ACanvas, const std::string& AText) {
  TRecordedLabel label;
  const TRecordedCall* fill = nullptr;
  for (const TRecordedCall& call : ACanvas.Calls()) {
    if (call.Kind == rckFillRect) fill = &call;
    if (call.Kind == rckTextOut && call.Text == AText) {
      label.Fill = fill;
      label.Text = &call;
    }
  }
  return label;
}

// A bottom label beyond the axis line while the space below holds the box
// and 3 pixels, inside the plot on its own colour below that; the same for
// the top line, and for the left and right lines with the box's width.
// The top and right lines carry the bottom and left labels when the top
// and right axes are hidden.
TEST(CrossLinesPaintTest, LabelsSwitchInsideWhenTheSpaceBeyondTheLineIsBelowTheBoxPlusThree) {
  struct TRow {
    const char* Name;
    TkyxGraphAxisPosition Label;      // the axis whose label is looked at
    TkyxGraphAxisPosition Placement;  // the line that carries it
    int32_t Slack;                    // space beyond the line minus (box + 3)
    bool Inside;
  };
  const std::vector<TRow> rows = {
      {"bottom, room", gapBottom, gapBottom, 0, false},  {"bottom, one short", gapBottom, gapBottom, -1, true},
      {"top, room", gapBottom, gapTop, 0, false},        {"top, one short", gapBottom, gapTop, -1, true},
      {"left, room", gapLeft, gapLeft, 0, false},        {"left, one short", gapLeft, gapLeft, -1, true},
      {"right, room", gapLeft, gapRight, 0, false},      {"right, one short", gapLeft, gapRight, -1, true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // A first layout tells the label's text and so the box's size.
    std::string text;
    int32_t boxW = 0;
    int32_t boxH = 0;
    {
      TCrossLinesFixture probe;
      probe.CurveAdd({50}, {30});
      probe.Layer->CoordSet(probe.PixelX(50), probe.PixelY(30), false);
      probe.Layer->PaintTo(probe.G.Canvas);
      for (const std::string& t : probe.G.Canvas.TextsGet())
        if (t.find(row.Label == gapBottom ? "50" : "30") == 0) text = t;
      ASSERT_FALSE(text.empty());
      boxW = probe.G.Canvas.TextWidth(text) + 4;
      boxH = probe.G.Canvas.TextHeight(text) + 4;
    }
    const int32_t space = (IsVertical(row.Placement) ? boxW : boxH) + 3 + row.Slack;
    TRect plot{200, 120, 440, 360};
    switch (row.Placement) {
      case gapBottom: plot.Bottom = 480 - space; break;
      case gapTop: plot.Top = space; break;
      case gapLeft: plot.Left = space; break;
      case gapRight: plot.Right = 640 - space; break;
    }
    TCrossLinesFixture f(plot);
    if (row.Placement == gapTop) f.Axis(gapTop)->VisibleSet(false);
    if (row.Placement == gapRight) f.Axis(gapRight)->VisibleSet(false);
    f.CurveAdd({50}, {30});
    f.Layer->CoordSet(f.PixelX(50), f.PixelY(30), false);
    ASSERT_NE(f.Layer->NearestDataPoint(), nullptr);
    f.G.Canvas.CallsClear();
    f.Layer->PaintTo(f.G.Canvas);

    const TRecordedLabel label = RecordedLabelFind(f.G.Canvas, text);
    ASSERT_NE(label.Text, nullptr);
    ASSERT_NE(label.Fill, nullptr);
    EXPECT_EQ(label.Fill->Brush.Color, row.Inside ? clYellow : clAqua);
    EXPECT_EQ(label.Text->TextState.TextColor, clRed);
    const TRect g = f.G.Graph->GraphRect();
    const TPoint a = label.Text->A;
    const int32_t textW = f.G.Canvas.TextWidth(text);
    const int32_t textH = f.G.Canvas.TextHeight(text);
    // The text stands 3 pixels from the line, on the side the row asks for.
    const bool below = (row.Placement == gapBottom) != row.Inside;
    const bool right = (row.Placement == gapRight) != row.Inside;
    if (IsVertical(row.Placement)) {
      const int32_t line = row.Placement == gapLeft ? g.Left : g.Right;
      if (right)
        EXPECT_EQ(a.X, line + 3);
      else
        EXPECT_EQ(a.X + textW, line - 3);
      // Centred on the horizontal line.
      EXPECT_EQ(a.Y + textH / 2, static_cast<int32_t>(std::nearbyint(f.Layer->CoordYGet())));
    } else {
      const int32_t line = row.Placement == gapBottom ? g.Bottom : g.Top;
      if (below)
        EXPECT_EQ(a.Y, line + 3);
      else
        EXPECT_EQ(a.Y + textH, line - 3);
      EXPECT_EQ(a.X + textW / 2, static_cast<int32_t>(std::nearbyint(f.Layer->CoordXGet())));
    }
    // The box is the text grown by 2 + 2 pixels.
    EXPECT_EQ(label.Fill->Rect, (TRect{a.X, a.Y, a.X + textW, a.Y + textH}.Inflate(2, 2)));
  }
}

// A snapped value beyond its axis's range puts the label at the end of the
// axis line on the value's side; it shows only while some shown axis has
// its value inside.
TEST(CrossLinesPaintTest, ASnappedValueBeyondTheRangeLabelsTheEndOfTheLine) {
  // Where a label stands: at its value's own pixel, not at all, or at a
  // pixel given.
  constexpr int32_t COwn = -2;
  constexpr int32_t CNone = -1;
  struct TRow {
    const char* Name;
    double X, Y;            // the curve's one point
    bool OthersShown;       // top and right axes
    int32_t BottomCentreX;  // the bottom label's centre
    int32_t LeftCentreY;    // the left label's centre
    double BottomFromAfter = 0;  // the bottom axis moves to From..From+100 after the move
  };
  // Plot 60,40 - 620,430; bottom and left axes 0..100.
  const std::vector<TRow> rows = {
      {"X beyond the end", 150, 50, true, 620, COwn},
      {"X before the start", -20, 50, true, 60, COwn},
      {"Y above the end", 50, 130, true, COwn, 40},
      {"Y below the start", 50, -5, true, COwn, 430},
      // The stored value leaves the range when the axis moves on: the
      // label goes to the end although the line stands inside.
      {"X left behind by a scroll", 50, 50, true, 60, COwn, 60},
      // Both lines outside the plot: a pin inside keeps the layer shown.
      {"both beyond, other axes shown", 150, 130, true, 620, 40},
      {"both beyond, no other axis", 150, 130, false, CNone, CNone},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TCrossLinesFixture f;
    f.Axis(gapTop)->VisibleSet(row.OthersShown);
    f.Axis(gapRight)->VisibleSet(row.OthersShown);
    f.CurveAdd({row.X}, {row.Y});
    f.Layer->CoordSet(300, 200, false);
    ASSERT_NE(f.Layer->NearestDataPoint(), nullptr);
    f.Layer->Coords_PinUpdate({300, 200});
    const int32_t pointX = static_cast<int32_t>(std::nearbyint(f.PixelX(row.X)));
    if (row.BottomFromAfter != 0) f.Line(gapBottom)->RangeSet(row.BottomFromAfter, row.BottomFromAfter + 100, 0);
    f.G.Canvas.CallsClear();
    f.Layer->PaintTo(f.G.Canvas);
    const TRect g = f.G.Graph->GraphRect();
    const int32_t bottomX = row.BottomCentreX == COwn ? pointX : row.BottomCentreX;
    const int32_t leftY =
        row.LeftCentreY == COwn ? static_cast<int32_t>(std::nearbyint(f.PixelY(row.Y))) : row.LeftCentreY;
    bool bottomSeen = false;
    bool leftSeen = false;
    int32_t curveLabels = 0;
    for (const TRecordedCall* text : f.G.Canvas.CallsOf(rckTextOut)) {
      if (text->TextState.TextColor != clRed) continue;
      ++curveLabels;
      const int32_t w = f.G.Canvas.TextWidth(text->Text);
      const int32_t h = f.G.Canvas.TextHeight(text->Text);
      // The bottom label lies below the plot, the left one left of it.
      if (text->A.Y >= g.Bottom) {
        bottomSeen = true;
        EXPECT_EQ(text->A.X + w / 2, bottomX) << text->Text;
      } else if (text->A.X + w <= g.Left) {
        leftSeen = true;
        EXPECT_EQ(text->A.Y + h / 2, leftY) << text->Text;
      }
    }
    EXPECT_EQ(bottomSeen, row.BottomCentreX != CNone);
    EXPECT_EQ(leftSeen, row.LeftCentreY != CNone);
    EXPECT_EQ(curveLabels, int32_t{row.BottomCentreX != CNone} + int32_t{row.LeftCentreY != CNone});
  }
}

TEST(CrossLinesPaintTest, LinesInvertWithTheUnscaledPenAndStayWithinThePlot) {
  TCrossLinesFixture f;
  f.Layer->SizeSet(3);
  f.Layer->StyleSet(psDot);
  // A canvas of twice the screen's resolution: the lines are not scaled.
  TRecordingCanvas canvas({.CharWidth = 7, .CellHeight = 12, .Ascent = 9, .PixelsPerInch = 192});
  struct TRow {
    double X, Y;
    int32_t Lines;
  };
  for (const TRow& row : std::vector<TRow>{{300.4, 200.6, 2}, {30, 200, 1}, {300, 450, 1}, {620, 40, 2}}) {
    SCOPED_TRACE(std::to_string(row.X) + ", " + std::to_string(row.Y));
    f.Layer->CoordSet(row.X, row.Y, true);
    canvas.CallsClear();
    f.Layer->PaintTo(canvas);
    const auto lines = canvas.CallsOf(rckLine);
    ASSERT_EQ(static_cast<int32_t>(lines.size()), row.Lines);
    for (const TRecordedCall* line : lines) {
      EXPECT_EQ(line->Pen.Mode, pmNot);
      EXPECT_EQ(line->Pen.Width, 3);
      EXPECT_EQ(line->Pen.Style, psDot);
      const bool horizontal = line->A.Y == line->B.Y;
      if (horizontal) {
        EXPECT_EQ(line->A, (TPoint{60, static_cast<int32_t>(std::nearbyint(row.Y))}));
        EXPECT_EQ(line->B.X, 620);
      } else {
        EXPECT_EQ(line->A, (TPoint{static_cast<int32_t>(std::nearbyint(row.X)), 40}));
        EXPECT_EQ(line->B.Y, 430);
      }
    }
    // The labels' frames draw in copy mode again.
    for (const TRecordedCall* frame : canvas.CallsOf(rckRectangle)) EXPECT_EQ(frame->Pen.Mode, pmCopy);
    EXPECT_EQ(canvas.Pen()->Mode(), pmCopy);
  }
}

// The graph's own cross lines painted by the graph onto a real bitmap: each
// line pixel is the inverse of what the plot shows without them, whatever the
// pen's colour, and where the two lines cross the second inversion gives the
// plot back.
TEST(CrossLinesPaintTest, TheGraphsLinesInvertThePlotOnARealBitmap) {
  TkyxGraphTestGraph g(CCrossLinesMetrics);
  TkyxGraph& graph = *g.Graph;
  const TColor plot = static_cast<TColor>(0xC08020);  // blue, green, red
  graph.Background()->InColorSet(plot);
  TkyxGraphLayer_CrossLines* lines = graph.CrossLines();
  ASSERT_NE(lines, nullptr);
  lines->ColorSet(clBlack);
  lines->SizeSet(1);
  lines->StyleSet(psSolid);
  lines->CoordSet(300, 200, true);
  ASSERT_EQ(lines->CoordXGet(), 300);
  ASSERT_EQ(lines->CoordYGet(), 200);

  const auto paint = [&](bool AShown, TBitmap& ABitmap) {
    lines->VisibleSet(AShown);
    ABitmap.SetPixelFormat(pf32bit);
    ABitmap.SetSize(640, 480);
    graph.PaintTo(*ABitmap.Canvas(), 0, 0);
  };
  TBitmap without, with;
  paint(false, without);
  paint(true, with);
  const auto rgb = [](TBitmap& ABitmap, int32_t X, int32_t Y) { return ColorToRGB(ABitmap.Canvas()->Pixels(X, Y)); };
  const auto inverse = [](int32_t ARGB) { return ~ARGB & 0xFFFFFF; };
  ASSERT_EQ(rgb(without, 400, 150), ColorToRGB(plot));
  struct TProbe {
    const char* Name;
    int32_t X, Y;
    bool Inverted;
  } const probes[] = {
      {"horizontal line", 400, 200, true},
      {"vertical line", 300, 150, true},
      {"crossing", 300, 200, false},
      {"beside the lines", 400, 150, false},
      {"above the horizontal line", 400, 199, false},
  };
  for (const TProbe& p : probes) {
    SCOPED_TRACE(p.Name);
    const int32_t before = rgb(without, p.X, p.Y);
    EXPECT_EQ(rgb(with, p.X, p.Y), p.Inverted ? inverse(before) : before);
  }
}

TEST(CrossLinesPaintTest, ShownWhenVisibleInDesignModeOrWithALineOrPinInThePlot) {
  struct TRow {
    const char* Name;
    bool Visible;
    TkyxGraphMode Mode;
    double X, Y;
    TPoint Pin;
    bool Shown;
  };
  const std::vector<TRow> rows = {
      {"visible, in the plot", true, gmView, 300, 200, {0, 0}, true},
      {"hidden", false, gmView, 300, 200, {0, 0}, false},
      {"hidden, design mode", false, gmDesign, 300, 200, {0, 0}, true},
      {"only X in the plot", true, gmView, 300, 470, {0, 0}, true},
      {"only Y in the plot", true, gmView, 10, 200, {0, 0}, true},
      {"on the plot's edge", true, gmView, 620, 470, {0, 0}, true},
      {"both outside", true, gmView, 10, 470, {0, 0}, false},
      {"both outside, pin inside", true, gmView, 10, 470, {300, 200}, true},
      {"both outside, pin outside", true, gmView, 10, 470, {630, 460}, false},
      {"glvFocused, not the active control", false, gmView, 300, 200, {0, 0}, false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TCrossLinesFixture f;
    f.Layer->VisibleSet(row.Visible);
    if (std::string(row.Name).rfind("glvFocused", 0) == 0) f.Layer->VisibilitySet(glvFocused);
    f.G.Graph->ModeSet(row.Mode);
    f.Layer->CoordSet(row.X, row.Y, true);
    f.Layer->Coords_PinUpdate(row.Pin);
    EXPECT_EQ(f.Layer->IsVisibleToUserCheck(), row.Shown);
    f.G.Canvas.CallsClear();
    f.Layer->PaintTo(f.G.Canvas);
    EXPECT_EQ(f.G.Canvas.Calls().empty(), !row.Shown);
  }
}

// An inactive pin at (0, 0) lies on the edge of a plot without margins; it
// must not keep the layer shown.
TEST(CrossLinesPaintTest, AnInactivePinDoesNotShowTheLayerOnAPlotWithoutMargins) {
  TCrossLinesFixture f({0, 0, 640, 480});
  f.Layer->CoordSet(700, 500, true);
  EXPECT_FALSE(f.Layer->Coords_PinActiveCheck());
  EXPECT_FALSE(f.Layer->IsVisibleToUserCheck());
  f.Layer->Coords_PinUpdate({5, 5});
  EXPECT_TRUE(f.Layer->IsVisibleToUserCheck());
  f.Layer->Coords_PinReset();
  EXPECT_EQ(f.Layer->Coords_Pin(), (TPoint{-1, -1}));
  EXPECT_FALSE(f.Layer->IsVisibleToUserCheck());
}

// glvFocused shows hidden lines while the graph is the screen's active
// control, and only then.
TEST(CrossLinesPaintTest, FocusedVisibilityShowsHiddenLinesOnlyOnTheActiveControl) {
  TCrossLinesFixture f;
  f.Layer->VisibleSet(false);
  f.Layer->CoordSet(300, 200, true);
  std::unique_ptr<TForm> form(new TForm(nullptr));
  f.G.Graph->SetParent(form.get());
  form->SetActiveControl(f.G.Graph);
  TCustomForm* active = Screen()->ActiveForm();
  Screen()->ActiveFormSet(form.get());
  struct TRow {
    TkyxGraphLayerVisibility Visibility;
    bool Active;
    bool Shown;
  };
  for (const TRow& row : std::vector<TRow>{
           {glvFocused, true, true}, {glvFocused, false, false}, {glvDefault, true, false}, {glvDefault, false, false}}) {
    SCOPED_TRACE(std::to_string(row.Visibility) + (row.Active ? ", active" : ", not active"));
    f.Layer->VisibilitySet(row.Visibility);
    Screen()->ActiveFormSet(row.Active ? form.get() : nullptr);
    EXPECT_EQ(f.Layer->IsVisibleToUserCheck(), row.Shown);
  }
  Screen()->ActiveFormSet(active);
  form->SetActiveControl(nullptr);
  f.G.Graph->SetParent(nullptr);
}

int32_t ColorR(TColor AColor) { return ColorToRGB(AColor) & 0xFF; }
int32_t ColorG(TColor AColor) { return (ColorToRGB(AColor) >> 8) & 0xFF; }
int32_t ColorB(TColor AColor) { return (ColorToRGB(AColor) >> 16) & 0xFF; }

// On a real bitmap: white under the label of a red curve becomes
// (255, 249, 249) give or take one, a label in the layer's colour stays
// white. The boxes are the ones the layer registers in design mode.
TEST(CrossLinesPaintTest, ASnappedLabelBoxTakesATwoPercentTintOfTheCurveColour) {
  TCrossLinesFixture f;
  f.G.Graph->Background()->InColorSet(clWhite);
  f.G.Graph->Background()->OutColorSet(clWhite);
  f.CurveAdd({0, 50, 100}, {10, 60, 10}, clRed);
  f.Layer->CoordSet(f.PixelX(50), f.PixelY(60), false);
  ASSERT_NE(f.Layer->NearestDataPoint(), nullptr);
  f.G.Graph->ModeSet(gmDesign);

  TBitmap bitmap;
  bitmap.SetPixelFormat(pf32bit);
  bitmap.SetSize(640, 480);
  TCanvas& canvas = *bitmap.Canvas();
  canvas.Brush()->SetColor(clWhite);
  canvas.FillRect({0, 0, 640, 480});
  f.Layer->PaintTo(canvas);

  const TRect g = f.G.Graph->GraphRect();
  TRect bottom, top;
  for (const TRect& r : f.Layer->SelectionRects()) {
    if (r.Top >= g.Bottom) bottom = r;
    if (r.Bottom <= g.Top) top = r;
  }
  ASSERT_FALSE(bottom.IsEmpty());
  ASSERT_FALSE(top.IsEmpty());
  // One pixel in from the frame, in the padding: no text there.
  const TColor tinted = canvas.Pixels(bottom.Left + 1, bottom.Top + 1);
  EXPECT_EQ(ColorR(tinted), 255);
  EXPECT_NEAR(ColorG(tinted), 249, 1);
  EXPECT_NEAR(ColorB(tinted), 249, 1);
  EXPECT_EQ(ColorToRGB(canvas.Pixels(bottom.Left, bottom.Top + 3)), ColorToRGB(clRed));
  EXPECT_EQ(ColorToRGB(canvas.Pixels(top.Left + 1, top.Top + 1)), ColorToRGB(clWhite));
  EXPECT_EQ(ColorToRGB(canvas.Pixels(top.Left, top.Top + 3)), ColorToRGB(clGray));
}

// --- Properties ---------------------------------------------------------------

TEST(CrossLinesPropertiesTest, DefaultsSettersAndCopy) {
  TCrossLinesFixture f;
  TkyxGraphLayer_CrossLines* layer = f.Layer;
  EXPECT_EQ(layer->BehaviorGet(), glclbAlignByData);
  EXPECT_EQ(layer->VisibilityGet(), glvDefault);
  EXPECT_FALSE(layer->UseParentFontGet());
  EXPECT_EQ(layer->Coords_Pin(), (TPoint{0, 0}));
  EXPECT_EQ(layer->SelectableInModesGet(), TkyxGraphModes{gmDesign});
  EXPECT_EQ(layer->Type_(), gltCrossLines);
  EXPECT_EQ(layer->FontGet()->Name(), "Segoe UI");

  // Each setter announces its name once, and nothing for the same value.
  f.Heard.Names.clear();
  layer->BehaviorSet(glclbFree);
  layer->BehaviorSet(glclbFree);
  layer->VisibilitySet(glvFocused);
  layer->VisibilitySet(glvFocused);
  layer->UseParentFontSet(true);
  layer->UseParentFontSet(true);
  layer->Coords_PinUpdate({5, 6});
  layer->Coords_PinUpdate({5, 6});
  TFont font;
  font.SetName("Mono");
  layer->FontSet(&font);
  layer->FontSet(layer->FontGet());
  EXPECT_EQ(f.Heard.Names,
            (std::vector<std::string>{"Behavior", "Visibility", "UseParentFont", "Coords_Pin", "Font"}));
  EXPECT_TRUE(layer->Coords_PinActiveCheck());

  layer->CoordSet(123, 234, true);
  auto* copy = Create<TkyxGraphLayer_CrossLines>(f.G.Graph);
  copy->Assign(layer);
  EXPECT_EQ(copy->BehaviorGet(), glclbFree);
  EXPECT_EQ(copy->VisibilityGet(), glvFocused);
  EXPECT_TRUE(copy->UseParentFontGet());
  EXPECT_EQ(copy->FontGet()->Name(), "Mono");
  EXPECT_EQ(copy->CoordXGet(), 123);
  EXPECT_EQ(copy->CoordYGet(), 234);
  delete copy;
}

// Behavior, Font, Visibility and UseParentFont are stored, UseParentFont
// also at its default; the coordinates are not.
TEST(CrossLinesPropertiesTest, StorageKeepsTheSettingsAndLeavesThePositionOut) {
  TCrossLinesFixture f;
  f.Layer->BehaviorSet(glclbFree);
  f.Layer->VisibilitySet(glvFocused);
  f.Layer->FontGet()->SetSize(13);
  f.Layer->CoordSet(123, 234, true);
  IRef<IXmlDocument> document = TkyxRTTI_ObjectStorage_XML::ObjectToXMLDocument(f.Layer, "CrossLines", "");
  ASSERT_TRUE(document);
  const std::string xml = document->SaveToText(false, "");
  EXPECT_NE(xml.find("UseParentFont"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("CoordX"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("CoordY"), std::string::npos) << xml;

  auto* loaded = Create<TkyxGraphLayer_CrossLines>(f.G.Graph);
  loaded->UseParentFontSet(true);
  TkyxRTTI_ObjectStorage_XML::ObjectFromXMLText(xml, loaded, "CrossLines", "");
  EXPECT_EQ(loaded->BehaviorGet(), glclbFree);
  EXPECT_EQ(loaded->VisibilityGet(), glvFocused);
  EXPECT_FALSE(loaded->UseParentFontGet());
  EXPECT_EQ(loaded->FontGet()->Size(), 13);
  EXPECT_EQ(loaded->CoordXGet(), 0);
  delete loaded;
}

}  // namespace
}  // namespace kyx
