// The drawing of a curve's filled areas: the fill column against the numpy
// model (tests/reference/make_area_column.py), its cache, the polygon
// between the curve and the area's edge, the blend through it on a bitmap,
// and the order of the two areas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/Graph/Utils/kyxGraphUtils.h"
#include "lib/Graph/kyxGraphLayer_Background.h"
#include "lib/Graph/kyxGraphLayer_Data_Line_AreaBounded.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/RecordingCanvas.h"
#include "tests/lib/Graph/kyxGraphLayer_Data_LineTestFixture.h"

namespace kyx {
namespace {

using TInstructions = TkyxGraphLayer_Data_LineProcessor_Instructions;

// The model's graph: client rectangle 200 x 120, plot (20, 10, 190, 110).
const TRect CAreaBounds{0, 0, 200, 120};
const TRect CAreaGraphRect{20, 10, 190, 110};

class AreaPaintTest : public ::testing::Test {
protected:
  AreaPaintTest() : f({}, CAreaBounds, CAreaGraphRect) { f.LineY()->RangeSet(-4, 4, 0); }

  // A curve over the X values 10 .. 90 (columns 37 .. 173).
  TkyxGraphLayer_Data_Line* CurveAdd(std::vector<double> AX = {10, 50, 90}, std::vector<double> AY = {0, 0, 0}) {
    return f.LineAdd(std::move(AX), std::move(AY));
  }
  int32_t Row(double AY) { return TkyxGraphLayer_Data_LineProcessor::CoordRound(f.LineY()->DataToCoord(AY)); }

  TLineTestFixture f;
};

// The column's pixels as the model writes them: blue, green, red, alpha.
std::vector<std::string> ColumnHex(TBitmap& AColumn) {
  std::vector<std::string> result;
  for (int32_t r = 0; r < AColumn.Height(); ++r) {
    const uint8_t* p = AColumn.ScanLine(r);
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", p[0], p[1], p[2], p[3]);
    result.emplace_back(text);
  }
  return result;
}

struct TModelCase {
  std::map<std::string, std::string> Inputs;
  std::vector<std::pair<double, TColor>> Ranges;
  int32_t Height = 0;
  int32_t BoundRow = 0;
  std::vector<std::string> Column;

  double Number(const std::string& AKey) const { return std::stod(Inputs.at(AKey)); }
  TColor Color(const std::string& AKey) const { return static_cast<TColor>(std::stol(Inputs.at(AKey))); }
};

std::vector<TModelCase> ModelCasesRead() {
  std::ifstream file(std::string(KYX_TEST_DATA_DIR) + "/area_columns.txt");
  std::vector<TModelCase> cases;
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "case") {
      TModelCase c;
      words >> c.Inputs["name"];
      std::string pair;
      while (words >> pair) {
        const size_t eq = pair.find('=');
        c.Inputs[pair.substr(0, eq)] = pair.substr(eq + 1);
      }
      std::istringstream ranges(c.Inputs["ranges"]);
      std::string range;
      while (std::getline(ranges, range, ',')) {
        const size_t colon = range.find(':');
        c.Ranges.emplace_back(std::stod(range.substr(0, colon)),
                              static_cast<TColor>(std::stol(range.substr(colon + 1))));
      }
      cases.push_back(std::move(c));
    } else if (kind == "column" && !cases.empty()) {
      TModelCase& c = cases.back();
      words >> c.Height >> c.BoundRow;
      std::string pixel;
      while (words >> pixel) c.Column.push_back(pixel);
    }
  }
  return cases;
}

// Every case of the model, set up on a fresh curve: the column's bytes equal
// the model's row for row. The cases: both areas with their defaults, two
// bands, bound lines at thickness 1, 3 and 5 (w 1, 2, 4; above too), a band
// thinner than a row (dropped, the next measured from the bound), all bands
// dropped (a one-pixel fill in the curve colour), a white band, a band
// leading towards the bound (its colour read outside the band, clamped), and
// a last band within the bound lines' distance of the bound (no fade, no
// division by zero).
TEST_F(AreaPaintTest, TheColumnEqualsTheModelByteForByte) {
  const std::vector<TModelCase> cases = ModelCasesRead();
  ASSERT_EQ(cases.size(), 13u) << "reference file missing or cut";
  for (const TModelCase& c : cases) {
    SCOPED_TRACE(c.Inputs.at("name"));
    f.G.Graph->Background()->InColorSet(c.Color("background"));
    f.LineY()->RangeSet(c.Number("ylo"), c.Number("yhi"), 0);
    TkyxGraphLayer_Data_Line* line = CurveAdd();
    line->ColorSet(c.Color("color"));
    line->CurveThickness__ptSet(static_cast<TkyxLineSize>(c.Number("thickness")));
    // The line relays its AreaTransparency to both areas: first.
    line->AreaTransparencySet(static_cast<TPercent>(c.Number("areatransparency")));
    TkyxGraphLayer_Data_Line_AreaBounded* area =
        c.Inputs.at("pos") == "above" ? line->AreaAboveGet() : line->AreaBelowGet();
    TkyxGraphLineAreaParameters* p = area->ParametersGet();
    p->BoundSet(c.Number("bound"));
    p->BoundColorSet(c.Color("boundcolor"));
    p->TransparencySet(static_cast<TPercent>(c.Number("transparency")));
    p->BoundsVisibleSet(c.Number("boundsvisible") != 0);
    p->BoundsTransparencySet(static_cast<TPercent>(c.Number("boundstransparency")));
    ASSERT_EQ(p->RangesGet()->CountGet(), 1);
    for (size_t i = 0; i < c.Ranges.size(); ++i) {
      p->RangeGet(static_cast<int32_t>(i))->SpanSet(c.Ranges[i].first);
      p->RangeGet(static_cast<int32_t>(i))->LeaveColorSet(c.Ranges[i].second);
    }
    // The model's rows and colours are the plot's: the axis maps the bound
    // to the model's row, the background leaves the colours alone.
    ASSERT_EQ(Row(c.Number("bound")), c.BoundRow);
    for (TColor color : {c.Color("boundcolor"), c.Color("color")}) ASSERT_EQ(line->ColorContrastGet(color), color);
    for (const auto& range : c.Ranges) ASSERT_EQ(line->ColorContrastGet(range.second), range.second);

    TBitmap* column = area->AlphaBitmapGet();
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->Width(), 1);
    ASSERT_EQ(column->Height(), c.Height);
    const std::vector<std::string> actual = ColumnHex(*column);
    for (int32_t r = 0; r < c.Height; ++r) EXPECT_EQ(actual[size_t(r)], c.Column[size_t(r)]) << "row " << r;
  }
}

// The column's opacity: each byte times (100 - t) / 100 held in single
// precision, the product taken exactly and rounded up. 255 at 80 % is 52
// (0.2f is a little above 0.2), at 40 % 154 (0.6f likewise), while the
// older single-precision product of the pictures gives 51 and 153.
TEST(AreaPaintOpacity, BytesScaleByTheSingleFactorRoundedUp) {
  struct TRow {
    TPercent Transparency;
    uint8_t Byte, Exact, Single;
  };
  const std::vector<TRow> rows = {
      {80, 255, 52, 51}, {40, 255, 154, 153}, {0, 255, 255, 255}, {100, 255, 0, 0}, {50, 255, 128, 128},
      {80, 0, 0, 0},     {90, 1, 1, 1}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::to_string(row.Transparency) + " % on " + std::to_string(row.Byte));
    TBitmap source;
    source.SetPixelFormat(pf32bit);
    source.SetSize(1, 1);
    std::fill_n(source.ScanLine(0), 4, row.Byte);
    TBitmap exact, single;
    exact.SetPixelFormat(pf32bit);
    single.SetPixelFormat(pf32bit);
    BitmapTransparencyApply(source, exact, row.Transparency);
    Bitmap32TransparencyApply(source, single, row.Transparency);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(exact.ScanLine(0)[i], row.Exact);
      EXPECT_EQ(single.ScanLine(0)[i], row.Single);
    }
    // In place, as the column applies it.
    BitmapTransparencyApply(source, source, row.Transparency);
    EXPECT_EQ(source.ScanLine(0)[3], row.Exact);
  }
  TBitmap rgb;
  rgb.SetPixelFormat(pf24bit);
  rgb.SetSize(1, 1);
  TBitmap target;
  EXPECT_THROW(BitmapTransparencyApply(rgb, target, 10), EAssertionFailed);
}

// The colour key compares red, green and blue only: a white pixel goes
// whatever its alpha byte, an almost white one stays and becomes opaque.
TEST(AreaPaintOpacity, TheColourKeyTakesRedGreenBlueOnly) {
  struct TRow {
    uint8_t Pixel[4];  // blue, green, red, alpha
    uint8_t Keyed[4];
  };
  const std::vector<TRow> rows = {
      {{255, 255, 255, 0}, {0, 0, 0, 0}},        {{255, 255, 255, 255}, {0, 0, 0, 0}},
      {{255, 255, 255, 17}, {0, 0, 0, 0}},       {{254, 255, 255, 0}, {254, 255, 255, 255}},
      {{255, 255, 254, 255}, {255, 255, 254, 255}}, {{0, 0, 0, 0}, {0, 0, 0, 255}},
  };
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf32bit);
  bitmap.SetSize(1, static_cast<int32_t>(rows.size()));
  for (size_t r = 0; r < rows.size(); ++r) std::copy_n(rows[r].Pixel, 4, bitmap.ScanLine(static_cast<int32_t>(r)));
  BitmapColorKeyAlphaSet(bitmap, clWhite);
  for (size_t r = 0; r < rows.size(); ++r)
    EXPECT_EQ(std::vector<int>(bitmap.ScanLine(static_cast<int32_t>(r)), bitmap.ScanLine(static_cast<int32_t>(r)) + 4),
              std::vector<int>(rows[r].Keyed, rows[r].Keyed + 4))
        << "row " << r;
}

// The cache: unchanged inputs give the same bitmap object; a change of the
// Y range, of the band list or of an input the band list does not hold
// (BoundsVisible, BoundsTransparency, the curve's thickness, its
// AreaTransparency, the plot's height) builds a new one; inputs the column
// does not depend on (the X range, the curve colour while bands show) keep
// it.
TEST_F(AreaPaintTest, TheColumnIsCachedUntilItsInputsChange) {
  TkyxGraphLayer_Data_Line* line = CurveAdd();
  TkyxGraphLayer_Data_Line_AreaBounded* area = line->AreaBelowGet();
  TkyxGraphLineAreaParameters* p = area->ParametersGet();
  struct TRow {
    const char* Name;
    std::function<void()> Change;
    bool Rebuilds;
  };
  const std::vector<TRow> rows = {
      {"nothing", [] {}, false},
      {"X range", [&] { f.LineX()->RangeSet(0, 50, 0); }, false},
      {"curve colour", [&] { line->ColorSet(clBlue); }, false},
      {"Y range", [&] { f.LineY()->RangeSet(-5, 5, 0); }, true},
      {"band span", [&] { p->RangeGet(0)->SpanSet(1); }, true},
      {"band colour", [&] { p->RangeGet(0)->LeaveColorSet(clLime); }, true},
      {"bound colour", [&] { p->BoundColorSet(clNavy); }, true},
      {"BoundsVisible", [&] { p->BoundsVisibleSet(true); }, true},
      {"BoundsTransparency", [&] { p->BoundsTransparencySet(20); }, true},
      {"curve thickness", [&] { line->CurveThickness__ptSet(6); }, true},
      {"AreaTransparency", [&] { line->AreaTransparencySet(70); }, true},
      {"plot height", [&] { f.G.GraphRectSet({20, 12, 190, 110}); }, true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TBitmap* before = area->AlphaBitmapGet();
    ASSERT_NE(before, nullptr);
    row.Change();
    TBitmap* after = area->AlphaBitmapGet();
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after != before, row.Rebuilds);
    EXPECT_EQ(area->AlphaBitmapGet(), after);
  }
  // Without any band the column is one pixel of the curve colour: then the
  // curve colour counts.
  p->RangeGet(0)->SpanSet(0);
  TBitmap* plain = area->AlphaBitmapGet();
  EXPECT_EQ(plain->Height(), 1);
  line->ColorSet(clRed);
  EXPECT_NE(area->AlphaBitmapGet(), plain);
}

// An area that is neither its line's area below nor above has no edge for a
// plain fill: "Not supported", and nothing is cached.
TEST_F(AreaPaintTest, AnAreaOfNoPositionWithoutBandsFails) {
  TkyxGraphLayer_Data_Line* line = CurveAdd();
  std::unique_ptr<TkyxGraphLayer_Data_Line_AreaBounded> stray(Create<TkyxGraphLayer_Data_Line_AreaBounded>(line));
  ASSERT_EQ(stray->PositionGet(), kyxlapNone);
  stray->ParametersGet()->RangeGet(0)->SpanSet(0);
  try {
    stray->AlphaBitmapGet();
    ADD_FAILURE() << "no failure";
  } catch (const EkyxCaseExpressionNotHandled& e) {
    EXPECT_NE(std::string(e.Message()).find("Not supported"), std::string::npos) << e.Message();
    EXPECT_NE(std::string(e.Message()).find("AlphaBitmapGet"), std::string::npos) << e.Message();
  }
  // With a band it has a column (bands lead downwards, as below).
  stray->ParametersGet()->RangeGet(0)->SpanSet(0.5);
  EXPECT_NE(stray->AlphaBitmapGet(), nullptr);
}

// --- The polygon ----------------------------------------------------------------

TInstructions InstructionsOf(const std::vector<TPoint>& APoints) {
  TInstructions result;
  for (const TPoint& p : APoints)
    result.push_back({result.empty() ? kyxgldlppaMoveTo : kyxgldlppaLineTo, p});
  return result;
}

// The polygon of the blend's clip: the graph region's rectangle, then the
// polygon intersected with it.
std::vector<TPoint> PolygonOf(const TRecordedCall& ACall) {
  const std::vector<TRegion::TStep>& steps = ACall.Clip.Steps();
  if (steps.size() != 2 || !steps[1].Nested || steps[1].Mode != RGN_AND || steps[1].Steps.size() != 1) return {};
  EXPECT_EQ(steps[1].Steps[0].FillMode, WINDING);
  return steps[1].Steps[0].Points;
}

// The polygon, in a table: curve points within the plot (20, 10, 190, 110);
// the data run from column 37 to 173.
TEST_F(AreaPaintTest, ThePolygonClosesTheCurveOnTheAreasEdge) {
  struct TRow {
    const char* Name;
    bool Above;
    double Span;
    std::vector<TPoint> Curve;
    std::vector<TPoint> Polygon;  // empty: nothing drawn
  };
  const std::vector<TRow> rows = {
      {"forward and back over a point: A once, B gone", false, 0.5,
       {{40, 60}, {60, 50}, {70, 40}, {60, 50}, {100, 70}},
       {{40, 110}, {40, 60}, {60, 50}, {100, 70}, {100, 110}}},
      {"repeated point", false, 0.5, {{40, 60}, {40, 60}, {100, 70}}, {{40, 110}, {40, 60}, {100, 70}, {100, 110}}},
      {"first point on the opposite edge, data further left; last one within a pixel of it", false, 0.5,
       {{50, 10}, {80, 60}, {120, 60}, {150, 11}},
       {{37, 110}, {37, 10}, {50, 10}, {80, 60}, {120, 60}, {150, 11}, {173, 11}, {173, 110}}},
      {"no bands: the curve's own ends", false, 0, {{50, 10}, {80, 60}, {150, 11}},
       {{50, 110}, {50, 10}, {80, 60}, {150, 11}, {150, 110}}},
      {"ends on the side edge add nothing", false, 0.5, {{40, 110}, {60, 50}, {80, 50}, {100, 110}},
       {{40, 110}, {60, 50}, {80, 50}, {100, 110}}},
      {"above: the side edge is the top", true, 0.5, {{40, 50}, {100, 70}}, {{40, 10}, {40, 50}, {100, 70}, {100, 10}}},
      {"three points draw nothing", false, 0.5, {{40, 110}, {60, 50}}, {}},
      {"a single point draws nothing", false, 0.5, {{60, 50}}, {}},
      {"no instructions draw nothing", false, 0.5, {}, {}},
  };
  TkyxGraphLayer_Data_Line* line = CurveAdd();
  line->AreaPositionSet(kyxlapBoth);
  const TRegion graphRegion = TRegion::RectRegion(CAreaGraphRect);
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TkyxGraphLayer_Data_Line_AreaBounded* area = row.Above ? line->AreaAboveGet() : line->AreaBelowGet();
    area->ParametersGet()->RangeGet(0)->SpanSet(row.Span);
    TRecordingCanvas canvas;
    TRegion region = graphRegion;
    canvas.SelectClipRgn(&region);
    canvas.CallsClear();
    area->PointsProcessAndDraw(InstructionsOf(row.Curve), canvas, &region);
    if (row.Polygon.empty()) {
      EXPECT_TRUE(canvas.Calls().empty());
      continue;
    }
    const std::vector<const TRecordedCall*> blends = canvas.CallsOf(rckAlphaBlend);
    ASSERT_EQ(blends.size(), 1u);
    EXPECT_EQ(PolygonOf(*blends[0]), row.Polygon);
    // The whole column over the whole client rectangle; the graph region
    // is the clip again afterwards.
    EXPECT_EQ(blends[0]->SourceRect, (TRect{0, 0, 1, area->AlphaBitmapGet()->Height()}));
    EXPECT_EQ(blends[0]->Rect, CAreaBounds);
    ASSERT_EQ(canvas.Calls().back().Kind, rckClip);
    EXPECT_EQ(canvas.Calls().back().Clip.Steps().size(), 1u);
    EXPECT_EQ(canvas.Calls().back().Clip.Steps()[0].Points, graphRegion.Steps()[0].Points);
  }
}

// A curve without data points draws no area; a hidden area neither.
TEST_F(AreaPaintTest, NoPointsOrAHiddenAreaDrawNothing) {
  TkyxGraphLayer_Data_Line* empty = CurveAdd({}, {});
  empty->AreaPositionSet(kyxlapBoth);
  TkyxGraphLayer_Data_Line* hidden = CurveAdd();
  hidden->AreaPositionSet(kyxlapAbove);
  TRegion region = TRegion::RectRegion(CAreaGraphRect);
  const TInstructions curve = InstructionsOf({{40, 60}, {60, 50}, {100, 70}});
  TRecordingCanvas canvas;
  empty->AreaBelowGet()->PointsProcessAndDraw(curve, canvas, &region);
  empty->AreaAboveGet()->PointsProcessAndDraw(curve, canvas, &region);
  hidden->AreaBelowGet()->PointsProcessAndDraw(curve, canvas, &region);
  EXPECT_TRUE(canvas.Calls().empty());
  hidden->AreaAboveGet()->PointsProcessAndDraw(curve, canvas, &region);
  EXPECT_EQ(canvas.CallsOf(rckAlphaBlend).size(), 1u);
}

// A failure while the column is made (a Y axis of no known type) passes on
// and still leaves the graph region as clip.
TEST_F(AreaPaintTest, AFailingColumnRestoresTheGraphRegion) {
  TkyxGraphLayer_Data_Line* line = CurveAdd();
  line->AreaPositionSet(kyxlapBelow);
  TkyxGraphLayer_Data_Line_AreaBounded* area = line->AreaBelowGet();
  f.LineY()->AxisTypeSet(static_cast<TkyxGraphAxisType>(7));
  TRegion region = TRegion::RectRegion(CAreaGraphRect);
  TRecordingCanvas canvas;
  try {
    area->PointsProcessAndDraw(InstructionsOf({{40, 60}, {60, 50}, {100, 70}}), canvas, &region);
    ADD_FAILURE() << "no failure";
  } catch (const EkyxCaseExpressionNotHandled& e) {
    EXPECT_NE(e.Message().find("Invalid Axis type"), std::string::npos) << e.Message();
  }
  ASSERT_EQ(canvas.Calls().size(), 2u);
  EXPECT_EQ(PolygonOf(canvas.Calls().front()).size(), 5u);
  EXPECT_EQ(canvas.Calls().back().Kind, rckClip);
  EXPECT_EQ(canvas.Calls().back().Clip.Steps().size(), 1u);
  EXPECT_THROW(area->AlphaBitmapGet(), EkyxCaseExpressionNotHandled);
  // Back to a linear axis the area draws again.
  f.LineY()->AxisTypeSet(gatNormal);
  f.LineY()->RangeSet(-4, 4, 0);
  EXPECT_NE(area->AlphaBitmapGet(), nullptr);
}

// --- On a canvas -------------------------------------------------------------------

// Both areas: the area above is blended first, the area below over it, each
// through its own side of the curve.
TEST_F(AreaPaintTest, TheAreaAboveIsBlendedBeforeTheAreaBelow) {
  TkyxGraphLayer_Data_Line* line = CurveAdd({10, 40, 90}, {-3, 3, 3});
  line->AreaPositionSet(kyxlapBoth);
  TRecordingCanvas canvas;
  line->PaintTo(canvas, gldpmArea);
  const std::vector<const TRecordedCall*> blends = canvas.CallsOf(rckAlphaBlend);
  ASSERT_EQ(blends.size(), 2u);
  const int32_t curveRow = Row(3);
  EXPECT_TRUE(RecordedCallClipAllows(*blends[0], 100, curveRow - 5));
  EXPECT_FALSE(RecordedCallClipAllows(*blends[0], 100, curveRow + 5));
  EXPECT_FALSE(RecordedCallClipAllows(*blends[1], 100, curveRow - 5));
  EXPECT_TRUE(RecordedCallClipAllows(*blends[1], 100, curveRow + 5));
  EXPECT_FALSE(canvas.Calls().back().Clipped);
}

// The channel of a colour (0 red, 8 green, 16 blue).
int32_t Channel(TColor AColor, int AShift) { return (ColorToRGB(AColor) >> AShift) & 0xFF; }

// ABitmap becomes white, of the model graph's size, with ALine's area pass
// painted on it.
void AreaPassOnWhitePaint(TkyxGraphLayer_Data_Line& ALine, TBitmap& ABitmap) {
  ABitmap.SetPixelFormat(pf32bit);
  ABitmap.SetSize(CAreaBounds.Right, CAreaBounds.Bottom);
  TCanvas& canvas = *ABitmap.Canvas();
  canvas.Brush()->SetColor(clWhite);
  canvas.FillRect(CAreaBounds);
  ALine.PaintTo(canvas, gldpmArea);
}

// The area below with its defaults (bound 1, a band of 0.5 from red to
// orange, 80 % transparent) under a curve that rises to 3, on white: red
// between 1 and the curve, red to orange fading out between 0.5 and 1, bare
// below 0.5 and above the curve. Column row y lands on client row y.
TEST_F(AreaPaintTest, OnABitmapTheAreaBelowTintsTheBandsUnderTheCurve) {
  TkyxGraphLayer_Data_Line* line = CurveAdd({10, 40, 90}, {-3, 3, 3});
  line->AreaPositionSet(kyxlapBelow);
  TBitmap bitmap;
  AreaPassOnWhitePaint(*line, bitmap);
  TCanvas& canvas = *bitmap.Canvas();

  const int32_t curve = Row(3), bound = Row(1), bandEnd = Row(0.5);
  ASSERT_LT(curve + 2, bound);
  ASSERT_LT(bound + 3, bandEnd);
  TBitmap* column = line->AreaBelowGet()->AlphaBitmapGet();
  ASSERT_EQ(column->Height(), CAreaBounds.Bottom);
  // Columns over the flat part of the curve (data 40 .. 90: columns 88 .. 173).
  for (const int32_t x : {100, 140, 170}) {
    SCOPED_TRACE("column " + std::to_string(x));
    for (int32_t y = 0; y < CAreaBounds.Bottom; ++y) {
      SCOPED_TRACE("row " + std::to_string(y));
      const TColor pixel = canvas.Pixels(x, y);
      if (y < curve || y >= bandEnd) {
        EXPECT_EQ(pixel, clWhite);
        continue;
      }
      // The column's row y over white, premultiplied source over.
      const uint8_t* s = column->ScanLine(y);
      for (int k = 0; k < 3; ++k) {
        const int32_t expected = s[2 - k] + 255 * (255 - s[3]) / 255;
        EXPECT_NEAR(Channel(pixel, 8 * k), expected, 1) << "channel " << k;
      }
      if (y <= bound) {
        // Red at 20 % opacity.
        EXPECT_EQ(Channel(pixel, 0), 255);
        EXPECT_NEAR(Channel(pixel, 8), 203, 1);
        EXPECT_NEAR(Channel(pixel, 16), 203, 1);
      } else {
        // Towards orange (green above blue), fading towards white.
        EXPECT_GT(Channel(pixel, 8), Channel(pixel, 16));
        EXPECT_GT(Channel(pixel, 16), Channel(canvas.Pixels(x, y - 1), 16));
      }
    }
  }
  // Left of the data nothing is filled.
  for (int32_t y = 0; y < CAreaBounds.Bottom; ++y) EXPECT_EQ(canvas.Pixels(30, y), clWhite) << y;
}


// A repaint after one input changed equals a graph painted once with the
// change made before: nothing the first paint worked out (the column, the
// rows of the many-pointed clip region) is taken for the second unless it
// is still the same. Each change alters the pixels.
struct TAreaRepaintScene {
  TAreaRepaintScene() : f({}, CAreaBounds, CAreaGraphRect) {
    f.LineY()->RangeSet(-4, 4, 0);
    for (int32_t i = 0; i < CPoints; ++i) {
      X.push_back(10 + 80.0 * i / (CPoints - 1));
      Y.push_back(3 * std::sin(i * 0.7) * (i % 2 == 0 ? 1 : 0.5));
    }
    Line = f.LineAdd(X, Y);
    Line->AreaPositionSet(kyxlapBoth);
    Line->AreaBelowGet()->ParametersGet()->RangeGet(1)->SpanSet(0.75);
    Line->AreaAboveGet()->ParametersGet()->RangeGet(1)->SpanSet(0.5);
  }

  // The area pass on white, pixel by pixel.
  std::vector<uint32_t> Painted() {
    TBitmap bitmap;
    AreaPassOnWhitePaint(*Line, bitmap);
    std::vector<uint32_t> pixels;
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(bitmap.ScanLine(y));
      pixels.insert(pixels.end(), row, row + bitmap.Width());
    }
    return pixels;
  }

  // More points than a clip region the painter takes itself.
  static constexpr int32_t CPoints = 240;
  TLineTestFixture f;
  std::vector<double> X, Y;
  TkyxGraphLayer_Data_Line* Line = nullptr;
};

TEST(AreaPaintRepaint, AChangedInputRepaintsAsAFreshGraph) {
  struct TCase {
    const char* Name;
    std::function<void(TAreaRepaintScene&)> Change;
  };
  const TCase cases[] = {
      {"a point's value",
       [](TAreaRepaintScene& S) {
         std::vector<double> y = S.Y;
         y[120] += 2.5;
         TLineTestFixture::SourceOf(S.Line)->ValuesSet(S.X, y);
       }},
      {"the instruction list (fewer points)",
       [](TAreaRepaintScene& S) {
         TLineTestFixture::SourceOf(S.Line)->ValuesSet(std::vector<double>(S.X.begin(), S.X.end() - 40),
                                                       std::vector<double>(S.Y.begin(), S.Y.end() - 40));
       }},
      {"the Y axis range", [](TAreaRepaintScene& S) { S.f.LineY()->RangeSet(-5, 3, 0); }},
      {"the X axis range", [](TAreaRepaintScene& S) { S.f.LineX()->RangeSet(5, 80, 0); }},
      {"the graph size", [](TAreaRepaintScene& S) { S.f.G.GraphRectSet({30, 14, 180, 104}); }},
      {"a band", [](TAreaRepaintScene& S) { S.Line->AreaBelowGet()->ParametersGet()->RangeGet(0)->SpanSet(1.5); }},
      {"the bound", [](TAreaRepaintScene& S) { S.Line->AreaAboveGet()->ParametersGet()->BoundSet(-2); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TAreaRepaintScene repainted;
    const std::vector<uint32_t> before = repainted.Painted();
    // Painted twice unchanged: the same pixels.
    ASSERT_EQ(repainted.Painted(), before);
    c.Change(repainted);
    const std::vector<uint32_t> after = repainted.Painted();
    ASSERT_NE(after, before);

    TAreaRepaintScene fresh;
    c.Change(fresh);
    const std::vector<uint32_t> once = fresh.Painted();
    ASSERT_EQ(after.size(), once.size());
    size_t differing = 0;
    for (size_t i = 0; i < once.size(); ++i) differing += after[i] != once[i];
    EXPECT_EQ(differing, 0u);
  }
}

}  // namespace
}  // namespace kyx
