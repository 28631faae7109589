// Painting of the curve layer: pens by mode and resolution, the clip region,
// the area fallback, marker density, editing points and failures that end
// one curve's paint. Sequences on the recording canvas, pixels on the Qt
// canvas over a 32-bit bitmap.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "lib/Graph/kyxGraphDataSource.h"
#include "lib/Graph/kyxGraphLayer_Background.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Graphics.h"
#include "lib/Common/kyxRegisteredClasses.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TypInfo.h"
#include "tests/lib/Graph/kyxGraphLayer_Data_LineTestFixture.h"

namespace kyx {

// A test source whose editing points are drawn with a drawing kind chosen
// by the test.
class TLinePaintTestSource : public TkyxGraphTestDataSource {
  KYX_DECLARE_CLASS(TLinePaintTestSource, TkyxGraphTestDataSource)
public:
  using TkyxGraphTestDataSource::TkyxGraphTestDataSource;
  TkyxGraphDataSource_EditingPointsDrawingKind DrawingKindGet() const override { return DrawingKind; }
  TkyxGraphDataSource_EditingPointsDrawingKind DrawingKind = kyxgdsepdkUsingLines;
};

KYX_IMPLEMENT_CLASS(TLinePaintTestSource) {}

namespace {

constexpr char CLinePaintSourceKind[] = "Test Vectors (drawn with lines)";

using TInstructions = TkyxGraphLayer_Data_LineProcessor_Instructions;

// Narrows the clip rectangle, or raises what the test asks for.
class TLineClipHandler : public TObject {
public:
  void Clip(const TRect& AGraphRect, TRect& AClipRect) {
    (void)AGraphRect;
    if (Raise) Raise();
    AClipRect = Rect;
  }
  TRect Rect;
  std::function<void()> Raise;
};

// The colour a fraction of the way from A to B, each byte rounded half to
// even.
TColor LinePaintBlend(TColor A, TColor B, double AFraction) {
  const int32_t a = ColorToRGB(A), b = ColorToRGB(B);
  int32_t result = 0;
  for (int shift : {0, 8, 16}) {
    const double from = (a >> shift) & 0xFF, to = (b >> shift) & 0xFF;
    result |= static_cast<int32_t>(std::nearbyint(from + (to - from) * AFraction)) << shift;
  }
  return static_cast<TColor>(result);
}

class LinePaintTest : public ::testing::Test {
protected:
  LinePaintTest() {
    TkyxRegisteredClasses* sources = GraphDataSourcesGet();
    if (!sources->IsClassRegistered(CLinePaintSourceKind))
      sources->ClassRegister(CLinePaintSourceKind, TLinePaintTestSource::StaticClass(), nullptr);
    GraphSelectionGet(f.G.Graph)->SizeSet(2);
  }

  // A curve over the source that draws its editing points with lines.
  TkyxGraphLayer_Data_Line* LineWithLinesAdd(std::vector<double> AX, std::vector<double> AY) {
    TkyxGraphLayer_DataLayersItem* item = f.Layers->Add();
    item->DataSourceKindSet(CLinePaintSourceKind);
    item->DataLayerKindSet("Line (editable)");
    auto* line = static_cast<TkyxGraphLayer_Data_Line*>(item->DataLayerGet());
    SourceOf(item)->ValuesSet(std::move(AX), std::move(AY));
    line->ColorSet(clRed);
    return line;
  }
  static TLinePaintTestSource* SourceOf(TkyxGraphLayer_DataLayersItem* AItem) {
    return dynamic_cast<TLinePaintTestSource*>(AItem->DataSourceGet());
  }

  static TInstructions InstructionsOf(TkyxGraphLayer_Data_Line* ALine) {
    TInstructions result;
    std::vector<int32_t> indices;
    ALine->DrawInstructionsGet(result, ALine->CanvasRectGet(), indices);
    return result;
  }
  // The segments the instructions draw, as the canvas records them.
  static std::vector<std::pair<TPoint, TPoint>> SegmentsOf(const TInstructions& AInstructions) {
    std::vector<std::pair<TPoint, TPoint>> result;
    TPoint at{};
    for (const auto& instruction : AInstructions) {
      if (instruction.Action == kyxgldlppaLineTo) result.emplace_back(at, instruction.Point);
      at = instruction.Point;
    }
    return result;
  }
  TColor Faded(TColor AColor) { return LinePaintBlend(AColor, f.G.Graph->Background()->InColor(), 0.66); }

  // The pixel X of the screen-pixel offsets from the plot's left edge.
  std::vector<double> XsAcross(int32_t ACount, double ASpanPixels) {
    const double left = f.LineX()->DataToCoord(10);
    std::vector<double> result;
    for (int32_t i = 0; i < ACount; ++i) result.push_back(f.LineX()->CoordToData(left + ASpanPixels * i / (ACount - 1)));
    return result;
  }

  TLineTestFixture f;
};

// Pens: the thickness in points scaled by the canvas (3 pt: 3 px at 96 dpi,
// 4.5 → 4 at 144), selected one point thicker, disabled in the faded colour.
TEST_F(LinePaintTest, PensOfTheLineModesFollowTheModeAndTheResolution) {
  TkyxGraphLayer_Data_Line* line = f.LineAdd({10, 40, 70, 90}, {20, 80, 30, 60});
  const TInstructions instructions = InstructionsOf(line);
  ASSERT_EQ(instructions.size(), 4u);
  struct TRow {
    int32_t Ppi;
    TkyxGraphLayer_DataPaintMode Mode;
    int32_t Width;
    bool Faded;
    int32_t MarkerSize;
  };
  const std::vector<TRow> rows = {
      {96, gldpmNormal, 3, false, 4},    {96, gldpmSelected, 4, false, 4}, {96, gldpmDisabled, 3, true, 0},
      {144, gldpmNormal, 4, false, 4},   {144, gldpmSelected, 6, false, 5}, {144, gldpmDisabled, 4, true, 0},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::to_string(row.Ppi) + " dpi, mode " + std::to_string(row.Mode));
    TRecordingCanvas canvas({.PixelsPerInch = row.Ppi});
    line->PaintTo(canvas, row.Mode);
    std::vector<std::pair<TPoint, TPoint>> drawn;
    for (const TRecordedCall* call : canvas.CallsOf(rckLine)) {
      drawn.emplace_back(call->A, call->B);
      EXPECT_EQ(call->Pen.Width, row.Width);
      EXPECT_EQ(call->Pen.Style, psSolid);
      EXPECT_EQ(call->Pen.Color, row.Faded ? Faded(clRed) : clRed);
    }
    EXPECT_EQ(drawn, SegmentsOf(instructions));
    // Markers (the points lie far apart) in the faded colour, of half-width
    // Ceil((pen + 2) / 2 + 1), none when disabled.
    const std::vector<const TRecordedCall*> ellipses = canvas.CallsOf(rckEllipse);
    ASSERT_EQ(ellipses.size(), row.MarkerSize > 0 ? 4u : 0u);
    const std::vector<TPoint> points = {f.PixelOf(10, 20), f.PixelOf(40, 80), f.PixelOf(70, 30), f.PixelOf(90, 60)};
    for (size_t i = 0; i < ellipses.size(); ++i) {
      const TPoint p = points[i];
      EXPECT_EQ(ellipses[i]->Rect.Left, p.X - row.MarkerSize);
      EXPECT_EQ(ellipses[i]->Rect.Top, p.Y - row.MarkerSize);
      EXPECT_EQ(ellipses[i]->Rect.Right, p.X + row.MarkerSize);
      EXPECT_EQ(ellipses[i]->Rect.Bottom, p.Y + row.MarkerSize);
      EXPECT_EQ(ellipses[i]->Brush.Color, Faded(clRed));
      EXPECT_EQ(ellipses[i]->Brush.Style, bsSolid);
    }
  }
  EXPECT_EQ(TkyxGraphLayer_Data_Line::MarkerSizeGet(1), 3);
  EXPECT_EQ(TkyxGraphLayer_Data_Line::MarkerSizeGet(2), 3);
}

// The clip is the canvas rectangle or the handler's, set before the first
// line and removed after the last call.
TEST_F(LinePaintTest, TheClipRegionIsSetForThePaintAndRemovedAfterIt) {
  TkyxGraphLayer_Data_Line* line = f.LineAdd({10, 90}, {50, 50});
  TLineClipHandler handler;
  handler.Rect = {200, 100, 300, 400};
  for (bool narrowed : {false, true}) {
    SCOPED_TRACE(narrowed);
    line->OnClipRectSet(narrowed ? TkyxGraphLayer_Data_Line_ClipRectEvent::Of(&handler, &TLineClipHandler::Clip)
                                 : TkyxGraphLayer_Data_Line_ClipRectEvent());
    const TRect clip = narrowed ? handler.Rect : line->CanvasRectGet();
    TRecordingCanvas canvas;
    line->PaintTo(canvas, gldpmNormal);
    const std::vector<TRecordedCall>& calls = canvas.Calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front().Kind, rckClip);
    ASSERT_TRUE(calls.front().Clipped);
    EXPECT_TRUE(RegionContainsPixel(calls.front().Clip, clip.Left, clip.Top));
    EXPECT_TRUE(RegionContainsPixel(calls.front().Clip, clip.Right - 1, clip.Bottom - 1));
    EXPECT_FALSE(RegionContainsPixel(calls.front().Clip, clip.Left - 1, clip.Top));
    EXPECT_FALSE(RegionContainsPixel(calls.front().Clip, clip.Right, clip.Bottom - 1));
    EXPECT_EQ(calls.back().Kind, rckClip);
    EXPECT_FALSE(calls.back().Clipped);
    EXPECT_EQ(canvas.CallsOf(rckClip).size(), 2u);
  }
}

TEST_F(LinePaintTest, ALineWithFewerThanTwoInstructionsDrawsNothingInTheLineModes) {
  TkyxGraphLayer_Data_Line* single = f.LineAdd({50}, {50});
  TkyxGraphLayer_Data_Line* above = f.LineAdd({10, 90}, {150, 170});
  for (TkyxGraphLayer_Data_Line* line : {single, above}) {
    for (TkyxGraphLayer_DataPaintMode mode : {gldpmNormal, gldpmSelected, gldpmDisabled}) {
      TRecordingCanvas canvas;
      line->PaintTo(canvas, mode);
      EXPECT_TRUE(canvas.Calls().empty()) << mode;
    }
  }
}

// The substitute curve of the area pass: only ends beyond the same
// horizontal edge give a segment along that edge.
TEST_F(LinePaintTest, TheAreaFallbackFollowsTheEdgeBothEndsLieBeyond) {
  const TRect r{60, 40, 620, 430};
  struct TRow {
    TPoint First, Last;
    bool Drawn;
    TPoint From, To;
  };
  const std::vector<TRow> rows = {
      {{100, 10}, {500, 20}, true, {100, 40}, {500, 40}},   // both above
      {{0, 40}, {900, 5}, true, {60, 40}, {620, 40}},       // on the top edge counts as above; X clamped
      {{10, 500}, {700, 430}, true, {60, 430}, {620, 430}},  // both below (the bottom edge included)
      {{100, 10}, {500, 600}, false, {}, {}},               // above, then below
      {{100, 500}, {500, 10}, false, {}, {}},               // below, then above
      {{100, 200}, {500, 600}, false, {}, {}},              // first inside
      {{100, 500}, {500, 200}, false, {}, {}},              // last inside
      {{700, 10}, {650, 10}, false, {}, {}},                // not left to right after clamping
      {{300, 10}, {300, 10}, false, {}, {}},                // a single column
  };
  for (const TRow& row : rows) {
    const TInstructions result = TkyxGraphLayer_Data_Line::AreaFallbackInstructionsGet(row.First, row.Last, r);
    SCOPED_TRACE(std::to_string(row.First.X) + "," + std::to_string(row.First.Y));
    if (!row.Drawn) {
      EXPECT_TRUE(result.empty());
      continue;
    }
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].Action, kyxgldlppaMoveTo);
    EXPECT_EQ(result[0].Point, row.From);
    EXPECT_EQ(result[1].Action, kyxgldlppaLineTo);
    EXPECT_EQ(result[1].Point, row.To);
  }
}

// In the area pass a curve above the plot reaches the area drawing through
// its fallback: the clip is set, the area below is blended through its
// polygon, the clip is removed; with one end below, nothing happens; areas
// hidden, nothing either; no pen is used.
TEST_F(LinePaintTest, TheAreaPassClipsOnlyForACurveWithAnAreaSegment) {
  TkyxGraphLayer_Data_Line* above = f.LineAdd({10, 50, 90}, {150, 170, 160});
  // Above at the left, below at the right; it passes the plot's band of Y
  // left of the plot, so no instruction is drawn.
  TkyxGraphLayer_Data_Line* across = f.LineAdd({-30, 130}, {150, -1000});
  for (TkyxGraphLayer_Data_Line* line : {above, across}) line->AreaPositionSet(kyxlapBelow);
  TRecordingCanvas canvas;
  above->PaintTo(canvas, gldpmArea);
  ASSERT_GE(canvas.Calls().size(), 2u);
  EXPECT_TRUE(canvas.Calls().front().Clipped);
  EXPECT_FALSE(canvas.Calls().back().Clipped);
  EXPECT_EQ(canvas.CallsOf(rckAlphaBlend).size(), 1u);
  EXPECT_TRUE(canvas.CallsOf(rckLine).empty());
  canvas.CallsClear();
  EXPECT_TRUE(InstructionsOf(across).empty());
  across->PaintTo(canvas, gldpmArea);
  EXPECT_TRUE(canvas.Calls().empty());
  above->AreaPositionSet(kyxlapNone);
  above->PaintTo(canvas, gldpmArea);
  EXPECT_TRUE(canvas.Calls().empty());
}

// Marker density with a selection Size of 2 (a = 4 px per point): 100
// points over 500 px show markers, over 300 px they do not.
TEST_F(LinePaintTest, MarkersShowWhenThePointsLieFarEnoughApart) {
  for (double span : {500.0, 300.0}) {
    SCOPED_TRACE(span);
    std::vector<double> y(100, 50);
    TkyxGraphLayer_Data_Line* line = f.LineAdd(XsAcross(100, span), y);
    TRecordingCanvas canvas;
    line->PaintTo(canvas, gldpmNormal);
    EXPECT_EQ(canvas.CallsOf(rckEllipse).size(), span > 400 ? 100u : 0u);
    EXPECT_EQ(line->DataPointsShowGet(), span > 400);
    line->VisibleSet(false);
  }
}

TEST_F(LinePaintTest, TheDensityRuleByVisibilitySettingAndAxisType) {
  TkyxGraphLayer_Data_Line* line = f.LineAdd(XsAcross(10, 20), std::vector<double>(10, 50));
  std::vector<int32_t> all;
  for (int32_t i = 0; i < 10; ++i) all.push_back(i);
  struct TRow {
    TkyxDataLinePointsVisibility Visibility;
    std::vector<int32_t> Indices;
    bool Selected;
    bool Expected;
  };
  const std::vector<TRow> rows = {
      {kyxdlpvNever, all, false, false},        {kyxdlpvAlways, all, false, true},
      {kyxdlpvSelected, all, false, false},     {kyxdlpvSelected, all, true, true},
      {kyxdlpvAuto, {}, false, false},          {kyxdlpvAuto, {4}, false, true},
      {kyxdlpvAuto, all, false, false},         // 20 px / 10 points < 4
      {kyxdlpvAuto, {0, 9}, false, true},       // 20 px / 2 points > 4
  };
  for (const TRow& row : rows) {
    line->PointsVisibilitySet(row.Visibility);
    line->SelectedSet(row.Selected);
    EXPECT_EQ(line->DataPointsShowCheck(row.Indices), row.Expected)
        << row.Visibility << " " << row.Indices.size() << " " << row.Selected;
    EXPECT_EQ(line->DataPointsShowGet(), row.Expected);
  }
  // Editing: the test answers false, even for "always".
  line->PointsVisibilitySet(kyxdlpvAlways);
  line->EditingSet(true);
  EXPECT_FALSE(line->DataPointsShowCheck(all));
  EXPECT_FALSE(line->DataPointsShowGet());
}

// On a logarithmic X axis the test looks at the last point and the nearest
// one before it that lies apart from it.
TEST_F(LinePaintTest, OnALogarithmicAxisTheDensityRuleLooksAtTheRightEnd) {
  f.LineX()->AxisTypeSet(gatLogarithmic);
  f.LineX()->RangeSet(1, 1000, 0);
  const auto xAt = [&](double APixel) { return f.LineX()->CoordToData(APixel); };
  const double right = 500;
  struct TRow {
    const char* What;
    std::vector<double> Pixels;
    bool Expected;
  };
  const std::vector<TRow> rows = {
      {"three points", {100, 101, 102}, true},
      {"all on one pixel", {right, right, right, right, right}, true},
      {"5 px before the last ones", {100, 200, right - 5, right, right}, true},
      {"3 px before the last ones", {100, 200, right - 3, right, right}, false},
      {"4 px is not more than 4", {100, 200, right - 4, right}, false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    std::vector<double> x;
    for (double pixel : row.Pixels) x.push_back(xAt(pixel));
    TkyxGraphLayer_Data_Line* line = f.LineAdd(x, std::vector<double>(x.size(), 50));
    std::vector<int32_t> indices;
    for (int32_t i = 0; i < static_cast<int32_t>(x.size()); ++i) indices.push_back(i);
    EXPECT_EQ(line->DataPointsShowCheck(indices), row.Expected);
    line->VisibleSet(false);
  }
}

// Three editable points without shapes, drawn with lines: a vertical bar, an
// ellipse and a vertical bar, joined by dashed lines; the data markers give
// way to them.
TEST_F(LinePaintTest, EditingPointsDrawABarAnEllipseAndABarWithDashedJoins) {
  TkyxGraphLayer_Data_Line* line = LineWithLinesAdd({10, 50, 90}, {20, 80, 40});
  line->EditingSet(true);
  const std::vector<TPoint> p = {f.PixelOf(10, 20), f.PixelOf(50, 80), f.PixelOf(90, 40)};
  TRecordingCanvas canvas;
  line->PaintTo(canvas, gldpmNormal);
  const size_t curveLines = SegmentsOf(InstructionsOf(line)).size();
  std::vector<const TRecordedCall*> calls;
  for (const TRecordedCall& call : canvas.Calls())
    if (call.Kind == rckLine || call.Kind == rckEllipse) calls.push_back(&call);
  ASSERT_EQ(calls.size(), curveLines + 5);
  calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(curveLines));
  const int32_t r = 4, bar = r + 2;
  // The bar at the first point, solid.
  EXPECT_EQ(calls[0]->Kind, rckLine);
  EXPECT_EQ(calls[0]->A, (TPoint{p[0].X, p[0].Y - bar}));
  EXPECT_EQ(calls[0]->B, (TPoint{p[0].X, p[0].Y + bar}));
  EXPECT_EQ(calls[0]->Pen.Style, psSolid);
  // Dashed join, ellipse, dashed join, bar.
  EXPECT_EQ(calls[1]->Kind, rckLine);
  EXPECT_EQ(calls[1]->A, p[0]);
  EXPECT_EQ(calls[1]->B, p[1]);
  EXPECT_EQ(calls[1]->Pen.Style, psDash);
  EXPECT_EQ(calls[2]->Kind, rckEllipse);
  EXPECT_EQ(calls[2]->Rect, (TRect{p[1].X - r, p[1].Y - r, p[1].X + r, p[1].Y + r}));
  EXPECT_EQ(calls[3]->Kind, rckLine);
  EXPECT_EQ(calls[3]->A, p[1]);
  EXPECT_EQ(calls[3]->B, p[2]);
  EXPECT_EQ(calls[3]->Pen.Style, psDash);
  EXPECT_EQ(calls[4]->Kind, rckLine);
  EXPECT_EQ(calls[4]->A, (TPoint{p[2].X, p[2].Y - bar}));
  EXPECT_EQ(calls[4]->B, (TPoint{p[2].X, p[2].Y + bar}));
  // Disabled: neither markers nor editing points.
  canvas.CallsClear();
  line->PaintTo(canvas, gldpmDisabled);
  EXPECT_EQ(canvas.CallsOf(rckLine).size(), curveLines);
  EXPECT_TRUE(canvas.CallsOf(rckEllipse).empty());
}

// The items and joins of a direct call: the chosen indices up to the last
// index, joined always (1), never (0) or as the source says (2, not for the
// data points); markers at least half the pen wide.
TEST_F(LinePaintTest, EditingPointsDrawJoinsByConnectModeAndSizesByThePen) {
  TkyxGraphLayer_Data_Line* line = LineWithLinesAdd({10, 30, 50, 70, 90}, {20, 80, 40, 60, 30});
  TkyxGraphLayer_DataPoints* points = line->DataPointsGet();
  const TPoint p0 = f.PixelOf(10, 20), p2 = f.PixelOf(50, 40);
  struct TRow {
    int32_t ConnectMode;
    int32_t PenWidth;
    bool Joined;
    int32_t Size;
  };
  const std::vector<TRow> rows = {{1, 1, true, 5}, {0, 1, false, 5}, {2, 1, false, 5}, {1, 14, true, 7}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::to_string(row.ConnectMode) + " pen " + std::to_string(row.PenWidth));
    TRecordingCanvas canvas;
    canvas.Pen()->SetWidth(row.PenWidth);
    // Index 4 lies beyond the last index and is not drawn.
    line->EditingPointsDraw(canvas, points, {0, 2, 4}, 1, kyxgldpsEllipse, row.ConnectMode, 5);
    std::vector<TRecordedCallKind> kinds;
    for (const TRecordedCall& call : canvas.Calls()) kinds.push_back(call.Kind);
    EXPECT_EQ(kinds, row.Joined ? (std::vector<TRecordedCallKind>{rckEllipse, rckLine, rckEllipse})
                                : (std::vector<TRecordedCallKind>{rckEllipse, rckEllipse}));
    const std::vector<const TRecordedCall*> ellipses = canvas.CallsOf(rckEllipse);
    ASSERT_EQ(ellipses.size(), 2u);
    EXPECT_EQ(ellipses[0]->Rect, (TRect{p0.X - row.Size, p0.Y - row.Size, p0.X + row.Size, p0.Y + row.Size}));
    EXPECT_EQ(ellipses[1]->Rect, (TRect{p2.X - row.Size, p2.Y - row.Size, p2.X + row.Size, p2.Y + row.Size}));
    if (row.Joined) {
      EXPECT_EQ(canvas.CallsOf(rckLine)[0]->A, p0);
      EXPECT_EQ(canvas.CallsOf(rckLine)[0]->B, p2);
      EXPECT_EQ(canvas.CallsOf(rckLine)[0]->Pen.Style, psDash);
    }
  }
  TRecordingCanvas canvas;
  line->EditingPointsDraw(canvas, points, {}, -1, kyxgldpsEllipse, 0, 5);
  EXPECT_EQ(canvas.CallsOf(rckEllipse).size(), 5u);
  canvas.CallsClear();
  line->EditingPointsDraw(canvas, points, {}, -1, kyxgldpsDefault, 0, 5);
  // Data points have no kind: with the default shape nothing is drawn.
  EXPECT_TRUE(canvas.Calls().empty());
}

// Drawn as separate markers, editing points outside the plot are skipped
// and nothing joins them.
TEST_F(LinePaintTest, EditingPointsDrawnNormallyAreEllipsesInsideThePlot) {
  TkyxGraphLayer_Data_Line* line = f.LineAdd({10, 50, 90, 150}, {20, 80, 40, 60});
  line->EditingSet(true);
  TRecordingCanvas canvas;
  line->PaintTo(canvas, gldpmSelected);
  const std::vector<const TRecordedCall*> ellipses = canvas.CallsOf(rckEllipse);
  ASSERT_EQ(ellipses.size(), 3u);
  EXPECT_EQ(RectCenterGet(ellipses[2]->Rect), f.PixelOf(90, 40));
  EXPECT_EQ(canvas.CallsOf(rckLine).size(), SegmentsOf(InstructionsOf(line)).size());
}

// A curve without a source (its points written into its own list) edits a
// copy of those points: painting and the nearest-point search of the
// editing points find them instead of reaching for a source.
TEST_F(LinePaintTest, ACurveWithoutASourceEditsACopyOfItsOwnPoints) {
  TkyxGraphLayer_DataLayersItem* item = f.Layers->Add();
  item->DataLayerKindSet("Line (editable)");
  auto* line = dynamic_cast<TkyxGraphLayer_Data_Line*>(item->DataLayerGet());
  ASSERT_NE(line, nullptr);
  ASSERT_EQ(item->DataSourceGet(), nullptr);
  line->ColorSet(clRed);
  const std::vector<double> xs{10, 50, 90, 150};
  const std::vector<double> ys{20, 80, 40, 60};
  TkyxGraphLayer_DataPoints* points = line->DataPointsGet();
  for (size_t i = 0; i < xs.size(); ++i) points->DataInsert(xs[i], ys[i], static_cast<int32_t>(i));
  points->PropertyChanged("*");
  line->EditingSet(true);

  TRecordingCanvas canvas;
  line->PaintTo(canvas, gldpmSelected);
  // The three points inside the plot, as editing points.
  const std::vector<const TRecordedCall*> ellipses = canvas.CallsOf(rckEllipse);
  ASSERT_EQ(ellipses.size(), 3u);
  EXPECT_EQ(RectCenterGet(ellipses[1]->Rect), f.PixelOf(50, 80));
  TkyxGraphLayer_DataPoints* editing = line->EditingPointsGet();
  ASSERT_EQ(editing->Count(), 4);
  EXPECT_NE(editing, points);
  EXPECT_NE(dynamic_cast<TkyxGraphLayer_DataPointEditable*>(editing->PointGet(1)), nullptr);

  const TPoint at = f.PixelOf(50, 80);
  TkyxGraphLayer_DataPoint* found = nullptr;
  ASSERT_TRUE(f.Layers->NearestPointGet(kyxglpkEditing, at.X, at.Y, found));
  EXPECT_EQ(found->DataPointsGet(), editing);
  EXPECT_EQ(found->DataIndexGet(), 1);
}

// A failure inside one curve's paint ends that paint only: the clip is
// removed, the caller goes on, the next curve paints.
TEST_F(LinePaintTest, AFailingLineEndsOnlyItsOwnPaint) {
  struct TRow {
    const char* What;
    std::function<void(TkyxGraphLayer_Data_Line*, TLinePaintTestSource*)> Break;
    bool ClipSet;
  };
  TLineClipHandler raising;
  raising.Raise = [] { throw Exception("clip failed"); };
  const std::vector<TRow> rows = {
      {"invalid drawing kind",
       [](TkyxGraphLayer_Data_Line* ALine, TLinePaintTestSource* ASource) {
         ASource->DrawingKind = static_cast<TkyxGraphDataSource_EditingPointsDrawingKind>(5);
         ALine->EditingSet(true);
       },
       true},
      {"invalid point shape",
       [](TkyxGraphLayer_Data_Line* ALine, TLinePaintTestSource*) {
         ALine->EditingSet(true);
         ALine->EditingPointsGet()->PointGet(1)->ShapeSet(static_cast<TkyxGraphLayer_DataPoint_Shape>(7));
       },
       true},
      {"failing clip handler",
       [&](TkyxGraphLayer_Data_Line* ALine, TLinePaintTestSource*) {
         ALine->OnClipRectSet(TkyxGraphLayer_Data_Line_ClipRectEvent::Of(&raising, &TLineClipHandler::Clip));
       },
       false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    TkyxGraphLayer_Data_Line* failing = LineWithLinesAdd({10, 50, 90}, {20, 80, 40});
    TkyxGraphLayer_Data_Line* next = f.LineAdd({10, 90}, {60, 60});
    row.Break(failing, SourceOf(failing->DataLayersItem()));
    TRecordingCanvas canvas;
    EXPECT_NO_THROW(failing->PaintTo(canvas, gldpmNormal));
    const std::vector<const TRecordedCall*> clips = canvas.CallsOf(rckClip);
    if (row.ClipSet) {
      ASSERT_EQ(clips.size(), 2u);
      EXPECT_FALSE(canvas.Calls().back().Clipped);
    } else {
      EXPECT_TRUE(canvas.Calls().empty());
    }
    EXPECT_TRUE(failing->Visible());
    canvas.CallsClear();
    next->PaintTo(canvas, gldpmNormal);
    EXPECT_EQ(canvas.CallsOf(rckLine).size(), 1u);
    failing->VisibleSet(false);
    next->VisibleSet(false);
  }
}

// Out of memory hides the curve; what is no Exception passes on, and the
// paint lock is released on that way too.
TEST_F(LinePaintTest, OutOfMemoryHidesTheLineAndForeignFailuresPassOn) {
  TkyxGraphLayer_Data_Line* line = f.LineAdd({10, 90}, {60, 60});
  TLineClipHandler handler;
  line->OnClipRectSet(TkyxGraphLayer_Data_Line_ClipRectEvent::Of(&handler, &TLineClipHandler::Clip));
  TRecordingCanvas canvas;
  // The platform's own out-of-memory failure and the allocator's.
  const std::vector<std::pair<const char*, std::function<void()>>> outOfMemory = {
      {"platform", [] { throw EOutOfMemory("Out of memory"); }},
      {"allocator", [] { throw std::bad_alloc(); }},
  };
  for (const auto& [what, raise] : outOfMemory) {
    SCOPED_TRACE(what);
    handler.Raise = raise;
    EXPECT_NO_THROW(line->PaintTo(canvas, gldpmNormal));
    EXPECT_FALSE(line->Visible());
    line->VisibleSet(true);
  }

  handler.Raise = [] { throw 42; };
  EXPECT_THROW(line->PaintTo(canvas, gldpmNormal), int);
  EXPECT_TRUE(line->Visible());
  // Not locked: a change of the points empties the cache again.
  TkyxGraphTestDataSource* source = TLineTestFixture::SourceOf(line);
  source->ProcessorsAcceptSet(true);
  source->ValuesSet({10, 90}, {30, 30});
  InstructionsOf(line);
  const int32_t passes = source->ProcessorPassCount();
  source->ValuesSet({10, 90}, {40, 40});
  const TInstructions after = InstructionsOf(line);
  EXPECT_EQ(source->ProcessorPassCount(), passes + 1);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].Point.Y, f.PixelOf(10, 40).Y);
}

// A mode or a points visibility outside its set selects no pen and no
// markers, and fails nothing: the curve is drawn with the pen it finds.
TEST_F(LinePaintTest, AModeOrVisibilityOutsideItsSetFailsNothing) {
  TkyxGraphLayer_Data_Line* line = f.LineAdd({10, 90}, {60, 60});
  TRecordingCanvas canvas;
  line->PaintTo(canvas, gldpmNormal);
  const std::vector<const TRecordedCall*> normal = canvas.CallsOf(rckLine);
  ASSERT_EQ(normal.size(), 1u);
  const TRecordedCall expected = *normal[0];
  canvas.CallsClear();
  line->PaintTo(canvas, static_cast<TkyxGraphLayer_DataPaintMode>(9));
  const std::vector<const TRecordedCall*> unlisted = canvas.CallsOf(rckLine);
  ASSERT_EQ(unlisted.size(), 1u);
  EXPECT_EQ(unlisted[0]->A, expected.A);
  EXPECT_EQ(unlisted[0]->B, expected.B);
  EXPECT_EQ(unlisted[0]->Pen.Color, expected.Pen.Color);
  EXPECT_EQ(unlisted[0]->Pen.Width, expected.Pen.Width);

  line->PointsVisibilitySet(kyxdlpvAlways);
  EXPECT_TRUE(line->DataPointsShowCheck({0, 1}));
  line->PointsVisibilitySet(static_cast<TkyxDataLinePointsVisibility>(9));
  EXPECT_FALSE(line->DataPointsShowCheck({0, 1}));
  EXPECT_FALSE(line->DataPointsShowGet());
}

// --- Pixels on the Qt canvas ---------------------------------------------------------

// The rows of column AX that hold AColor.
int32_t LinePaintColumnCount(TCanvas& ACanvas, int32_t AX, int32_t AHeight, TColor AColor) {
  int32_t count = 0;
  for (int32_t y = 0; y < AHeight; ++y)
    if (ACanvas.Pixels(AX, y) == AColor) ++count;
  return count;
}

TEST_F(LinePaintTest, OnABitmapTheLineIsAsThickAsItsPenAndStaysInsideTheClip) {
  TkyxGraphLayer_Data_Line* line = f.LineAdd({10, 90}, {50, 50});
  line->PointsVisibilitySet(kyxdlpvNever);
  struct TRow {
    int32_t Ppi;
    TkyxGraphLayer_DataPaintMode Mode;
    int32_t Rows;
  };
  const std::vector<TRow> rows = {
      {96, gldpmNormal, 3}, {96, gldpmSelected, 4}, {144, gldpmNormal, 4}, {144, gldpmSelected, 6}};
  TLineClipHandler handler;
  handler.Rect = {60, 40, 300, 430};
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::to_string(row.Ppi) + " dpi, mode " + std::to_string(row.Mode));
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf32bit);
    bitmap.SetSize(640, 480);
    TCanvas& canvas = *bitmap.Canvas();
    canvas.Font()->SetPixelsPerInch(row.Ppi);
    canvas.Brush()->SetColor(clWhite);
    canvas.FillRect({0, 0, 640, 480});
    line->OnClipRectSet(TkyxGraphLayer_Data_Line_ClipRectEvent());
    line->PaintTo(canvas, row.Mode);
    EXPECT_EQ(LinePaintColumnCount(canvas, 200, 480, clRed), row.Rows);
    EXPECT_EQ(LinePaintColumnCount(canvas, 400, 480, clRed), row.Rows);
    // The clip ends the line at X 300; the canvas has no clip afterwards.
    canvas.FillRect({0, 0, 640, 480});
    line->OnClipRectSet(TkyxGraphLayer_Data_Line_ClipRectEvent::Of(&handler, &TLineClipHandler::Clip));
    line->PaintTo(canvas, row.Mode);
    EXPECT_EQ(LinePaintColumnCount(canvas, 299, 480, clRed), row.Rows);
    EXPECT_EQ(LinePaintColumnCount(canvas, 300, 480, clRed), 0);
    canvas.Pen()->SetColor(clBlue);
    canvas.MoveTo(500, 10);
    canvas.LineTo(500, 20);
    EXPECT_EQ(canvas.Pixels(500, 15), clBlue);
  }
}

}  // namespace
}  // namespace kyx
