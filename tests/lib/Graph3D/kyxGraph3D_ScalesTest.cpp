// The walls, grid lines and scale labels of the axis box on the recording
// canvas (6 pixels per character, 10 high) against the Python model of
// tests/reference/make_graph3d_axis_planes.py, and the default label texts.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "lib/Graph3D/kyxGraph3D_Scales.h"
#include "platform/rtl/RecordingCanvas.h"
#include "tests/lib/Graph3D/kyxGraph3D_ReferenceCsv.h"

namespace kyx {
namespace scales_test {

struct TExpectedText {
  std::string Text;
  TPoint At;
};

// One "config" row with the drawing calls expected for it. Polygons, texts and lines stay in table
// order, because the test compares them with the recorded calls position by position.
struct TModelCase {
  test::TCsvFields Config;
  std::vector<std::vector<TPoint>> Polygons;
  std::vector<TExpectedText> Texts;
  std::vector<std::pair<TPoint, TPoint>> Lines;
  std::vector<test::TCsvFields> Stats;
};

// Parsed once and shared. Every row after a "config" row belongs to that case, so the table has to
// begin with one. An unreadable table gives an empty list, which the first test catches by its
// minimum number of cases.
const std::vector<TModelCase>& ModelCases() {
  static const std::vector<TModelCase> cases = [] {
    std::vector<TModelCase> r;
    std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/axis_planes_reference.csv");
    EXPECT_TRUE(in.good()) << "axis_planes_reference.csv missing";
    std::string line;
    while (std::getline(in, line)) {
      const test::TCsvFields f = test::CsvSplit(line);
      if (f.empty()) continue;
      if (f[0] == "config") {
        r.push_back({f, {}, {}, {}, {}});
      } else if (f[0] == "polygon") {
        std::vector<TPoint> points;
        // Coordinates come in pairs after the tag; the bound i + 1 keeps a last field without a
        // partner from being read as a point.
        for (size_t i = 1; i + 1 < f.size(); i += 2) points.push_back({test::CsvInt(f[i]), test::CsvInt(f[i + 1])});
        r.back().Polygons.push_back(points);
      } else if (f[0] == "text") {
        r.back().Texts.push_back({f[1], {test::CsvInt(f[2]), test::CsvInt(f[3])}});
      } else if (f[0] == "line") {
        r.back().Lines.push_back({{test::CsvInt(f[1]), test::CsvInt(f[2])}, {test::CsvInt(f[3]), test::CsvInt(f[4])}});
      } else if (f[0] == "stats") {
        r.back().Stats.push_back(f);
      }
    }
    return r;
  }();
  return cases;
}

// The events of one axis as the model has them: the multiples of 10 in the
// range, references shifted, one reference without text, texts with a
// suffix.
class TAxisEvents : public TObject {
public:
  bool Line(const double& AFrom, const double& ATo, std::vector<double>& AValues) {
    AValues.clear();
    // A range may run downwards, so the ends are sorted first. From 95 to 12 gives lo 12 and hi
    // 95, the factors run from 2 to 9, and the values are 20 to 90.
    const double lo = std::min(AFrom, ATo), hi = std::max(AFrom, ATo);
    for (double i = std::ceil(lo / 10); i <= std::floor(hi / 10); ++i) AValues.push_back(10.0 * i);
    return true;
  }
  double Reference(const double& AValue) { return AValue + Shift; }
  std::string Text(const double& AValue) { return AValue == EmptyReference ? "" : AxisValueTextDefault(AValue) + Suffix; }

  double Shift = 0;
  // NaN compares unequal to everything, itself included, so by default Text blanks no value.
  double EmptyReference = std::numeric_limits<double>::quiet_NaN();
  std::string Suffix;
};

// Three axes, a fitted projection and a recording canvas.
struct TScene {
  // Canvas3D receives pointers to the projection and the canvas, so both members must be declared
  // before it. The projection is set up under a lock, so the matrix is computed once at the
  // unlock, and fitted afterwards. A field of view of 0 leaves the perspective as it was
  // constructed.
  TScene(const TRect& ARect, double AAlpha, double ABeta, bool ADimetric, double AZoom,
         const std::array<std::array<double, 3>, 3>& AAxes, const TRecordingMetrics& AMetrics = {6, 10, 8},
         double AFieldOfView = 0)
      : Projection(Create<TkyxProjection>()), Canvas(AMetrics), Canvas3D(&Canvas, Projection.get()) {
    Projection->Lock();
    Projection->AlphaDegSet(AAlpha);
    Projection->BetaDegSet(ABeta);
    Projection->DimetricSet(ADimetric);
    Projection->ZoomPercentSet(AZoom);
    if (AFieldOfView > 0) {
      Projection->Perspective()->FieldOfView__degSet(AFieldOfView);
      Projection->Perspective()->EnabledSet(true);
    }
    Projection->Unlock();
    TkyxProjectionAxisViewport viewports[3];
    for (int k = 0; k < 3; ++k) {
      Axes[k] = std::unique_ptr<TkyxSurface3D_Axis>(Create<TkyxSurface3D_Axis>(static_cast<TkyxSurface3D_AxisKind>(k)));
      const auto& a = AAxes[static_cast<size_t>(k)];
      Axes[k]->RangeToSet(a[1]);
      Axes[k]->RangeFromSet(a[0]);
      Axes[k]->StepSet(a[2]);
      // The projection is fitted to the same from, to and step that the axis object receives; if
      // the two differed, walls and labels would not fit the box.
      viewports[k] = {a[0], a[1], a[1] - a[0], std::fabs((a[1] - a[0]) / a[2])};
    }
    Projection->ViewportSetup(ARect, viewports[0], viewports[1], viewports[2]);
  }

  // Must run before Paint when a test wants the model's events; without it the axes have none and
  // the defaults apply. The events refer to this scene's own Events, so the scene has to stay
  // where it is while they are bound.
  void EventsBind() {
    for (int k = 0; k < 3; ++k) {
      Axes[k]->OnLineGetSet(TkyxSurface3D_LineGet::Of(&Events[k], &TAxisEvents::Line));
      Axes[k]->OnReferenceValueGetSet(TkyxSurface3D_ReferenceValueGet::Of(&Events[k], &TAxisEvents::Reference));
      Axes[k]->OnValueTextGetSet(TkyxSurface3D_ValueTextGet::Of(&Events[k], &TAxisEvents::Text));
    }
  }

  void Paint(const TkyxSurface3D_ValueTextGet& ADefaultText = {}) {
    Surface3D_AxisPlanesPaint(&Canvas3D, {Axes[0].get(), Axes[1].get(), Axes[2].get()}, ADefaultText, &Labels);
  }

  std::unique_ptr<TkyxProjection> Projection;
  TRecordingCanvas Canvas;
  TkyxCanvas3D Canvas3D;
  std::unique_ptr<TkyxSurface3D_Axis> Axes[3];
  TAxisEvents Events[3];
  TkyxAxisPlanesLabels Labels;
};

// One row per axis: from, to, step. Y is half as long as the others, so mixing up two axes shows.
const std::array<std::array<double, 3>, 3> CAxes100 = {{{0, 100, 10}, {0, 50, 10}, {0, 100, 10}}};

TEST(Graph3DScales, WallsLabelsTicksAndGridMatchThePythonModel) {
  ASSERT_GE(ModelCases().size(), 8u);
  for (const TModelCase& m : ModelCases()) {
    const test::TCsvFields& f = m.Config;
    SCOPED_TRACE(f[1]);
    std::array<std::array<double, 3>, 3> axes{};
    // Layout of a config row: angles, dimetric flag and zoom in fields 2 to 5, the rectangle in 6
    // to 9, three fields per axis from 10 to 18, shifts in 19 to 21, blanked references in 22 to
    // 24, then the perspective flag, the field of view and the suffix.
    for (size_t k = 0; k < 3; ++k) axes[k] = {test::CsvDouble(f[10 + 3 * k]), test::CsvDouble(f[11 + 3 * k]), test::CsvDouble(f[12 + 3 * k])};
    TScene scene(TRect{test::CsvInt(f[6]), test::CsvInt(f[7]), test::CsvInt(f[8]), test::CsvInt(f[9])}, test::CsvDouble(f[2]), test::CsvDouble(f[3]), f[4] == "1", test::CsvDouble(f[5]), axes,
                 {6, 10, 8}, f[25] == "1" ? test::CsvDouble(f[26]) : 0);
    for (size_t k = 0; k < 3; ++k) {
      scene.Events[k].Shift = test::CsvDouble(f[19 + k]);
      if (f[22 + k] != "nan") scene.Events[k].EmptyReference = test::CsvDouble(f[22 + k]);
      // CsvSplit drops an empty last field, so a case with an empty suffix has 27 fields and no
      // field 27 to read.
      scene.Events[k].Suffix = f.size() > 27 ? f[27] : "";
    }
    scene.EventsBind();
    scene.Paint();

    const auto polygons = scene.Canvas.CallsOf(rckPolygon);
    // The counts are asserted because the loop indexes the model's list with the recorded
    // position. As the comparison goes by position, the order of drawing is tested too.
    ASSERT_EQ(polygons.size(), m.Polygons.size());
    for (size_t i = 0; i < polygons.size(); ++i) {
      EXPECT_EQ(polygons[i]->Points, m.Polygons[i]) << "face " << i;
      EXPECT_EQ(polygons[i]->Pen.Color, clBlack);
      EXPECT_EQ(polygons[i]->Brush.Color, clWhite);
      EXPECT_EQ(polygons[i]->Brush.Style, bsSolid);
    }
    const auto texts = scene.Canvas.CallsOf(rckTextOut);
    ASSERT_EQ(texts.size(), m.Texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(texts[i]->Text, m.Texts[i].Text) << "label " << i;
      EXPECT_EQ(texts[i]->A, m.Texts[i].At) << "label " << i << " " << m.Texts[i].Text;
      EXPECT_EQ(texts[i]->Font.Color, clWindowText);
    }
    const auto lines = scene.Canvas.CallsOf(rckLine);
    ASSERT_EQ(lines.size(), m.Lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i]->A, m.Lines[i].first) << "line " << i;
      EXPECT_EQ(lines[i]->B, m.Lines[i].second) << "line " << i;
      EXPECT_EQ(lines[i]->Pen.Color, clGray);
    }
    // The reported labels are the drawn ones.
    size_t reported = 0;
    for (const auto& axisLabels : scene.Labels) reported += axisLabels.size();
    EXPECT_EQ(reported, texts.size());
  }
}

TEST(Graph3DScales, TheModelCasesReachEveryWayOfChoosingALabel) {
  // Kept, overlapping, blocked by an earlier edge, empty and replaced: each
  // happens in at least one case, so the comparison above covers them.
  int totals[5] = {};
  // Fields 2 to 6 of a stats row hold the five counts. They are summed over all cases, so a
  // changed table that no longer reaches one of the ways fails here instead of quietly testing
  // less.
  for (const TModelCase& m : ModelCases())
    for (const test::TCsvFields& s : m.Stats)
      for (int i = 0; i < 5; ++i) totals[i] += test::CsvInt(s[2 + static_cast<size_t>(i)]);
  for (int i = 0; i < 5; ++i) EXPECT_GT(totals[i], 0) << "way " << i;
}

TEST(Graph3DScales, WithoutLineEventsEveryAxisHas21GridLinesAndEmptyTextsDrawNoLabel) {
  TScene scene(TRect{0, 0, 400, 300}, 60, -30, false, 100, CAxes100);
  // Every text empty: a default text event that answers "" for everything.
  class TEmpty : public TObject {
  public:
    std::string Text(const double&) { return ""; }
  } empty;
  // The axes have steps of 10, which would give 11, 6 and 11 grid lines, or 56 segments in two
  // walls. The expected 3 * 21 * 2 = 126 shows that the default grid does not follow the step.
  scene.Paint(TkyxSurface3D_ValueTextGet::Of(&empty, &TEmpty::Text));
  EXPECT_TRUE(scene.Canvas.CallsOf(rckTextOut).empty());
  // Default view: each axis lies in two painted walls, so a grid line is a
  // polyline of two segments; no ticks.
  EXPECT_EQ(scene.Canvas.CallsOf(rckLine).size(), 3u * 21u * 2u);
  EXPECT_EQ(scene.Canvas.CallsOf(rckPolygon).size(), 3u);
}

TEST(Graph3DScales, TextEventsPrecedence) {
  TScene scene(TRect{0, 0, 400, 300}, 60, -30, false, 100, CAxes100);
  class TTexts : public TObject {
  public:
    std::string Own(const double&) { return "own"; }
    std::string Default(const double&) { return "dflt"; }
  } texts;
  // Only X gets an event of its own, so one painting shows both ranks: X must ignore the default
  // passed to Paint, and Y must use it.
  scene.Axes[kyxsakX]->OnValueTextGetSet(TkyxSurface3D_ValueTextGet::Of(&texts, &TTexts::Own));
  scene.Paint(TkyxSurface3D_ValueTextGet::Of(&texts, &TTexts::Default));
  for (const TkyxAxisPlanesLabel& l : scene.Labels[kyxsakX]) EXPECT_EQ(l.Text, "own");
  for (const TkyxAxisPlanesLabel& l : scene.Labels[kyxsakY]) EXPECT_EQ(l.Text, "dflt");
  // A loop over no labels would pass unnoticed, so Y is required to have some.
  EXPECT_FALSE(scene.Labels[kyxsakY].empty());
  // Without either event the default texts: Y's range 0..50 starts with "0".
  TScene plain(TRect{0, 0, 400, 300}, 60, -30, false, 100, CAxes100);
  plain.Paint();
  ASSERT_FALSE(plain.Labels[kyxsakY].empty());
  EXPECT_EQ(plain.Labels[kyxsakY].front().Text, "0");
}

TEST(Graph3DScales, ATickWithoutDirectionPlacesNoLabel) {
  // Text of height 0 makes every tick of length 0: no label may be placed by
  // a direction that does not exist.
  TScene scene(TRect{0, 0, 400, 300}, 60, -30, false, 100, CAxes100, {6, 0, 0});
  scene.Paint();
  EXPECT_TRUE(scene.Canvas.CallsOf(rckTextOut).empty());
  // The grid does not depend on the text height, so all 126 segments remain and none is added for
  // a tick.
  EXPECT_EQ(scene.Canvas.CallsOf(rckLine).size(), 3u * 21u * 2u);
}

TEST(Graph3DScales, GridLinesAndTicksAreOneScreenPixelWideOnTheCanvas) {
  // One screen pixel is PixelsPerInch / 96 device pixels: a printer's
  // canvas gets lines as thick as the screen shows them.
  const struct {
    int32_t PixelsPerInch;
    int32_t Width;
  } cases[] = {{96, 1}, {192, 2}, {288, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.PixelsPerInch);
    TScene scene(TRect{0, 0, 400, 300}, 60, -30, false, 100, CAxes100, {6, 10, 8, c.PixelsPerInch});
    scene.Paint();
    const auto lines = scene.Canvas.CallsOf(rckLine);
    // Both lists must have entries, or the loop over the widths could pass without having measured
    // a line.
    ASSERT_FALSE(lines.empty());
    ASSERT_FALSE(scene.Canvas.CallsOf(rckTextOut).empty());
    for (const auto* line : lines) EXPECT_EQ(line->Pen.Width, c.Width);
  }
}

TEST(Graph3DScales, DefaultTexts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The mantissa is rounded to four significant digits: 123456 becomes 123.5k, and 999.96 rounds
  // up to 1000 and so moves on to 1k. Above the G range 1e12 still reads 1000G, while 2.5e13
  // changes to an exponent. At the small end 5e-26 keeps two decimals as 0.05y and 1e-30 becomes
  // plain 0. The two bytes after 15 are the micro sign in UTF-8.
  const struct {
    double Value;
    const char* Text;
  } cases[] = {
      {1500, "1.5k"},     {0.0123, "12.3m"}, {999.96, "1k"},      {2.5e13, "2.5E+13"}, {5e-26, "0.05y"},
      {1e-30, "0"},       {0, "0"},          {nan, "+NAN"},       {-nan, "-NAN"},      {-inf, "-INF"},
      {inf, "+INF"},      {-0.5, "-500m"},   {1.5e-5, "15\xC2\xB5"}, {1e12, "1000G"},  {123456, "123.5k"},
      {-2.5e-18, "-2.5a"}, {7e15, "7E+15"},
  };
  for (const auto& c : cases) EXPECT_EQ(AxisValueTextDefault(c.Value), c.Text) << c.Value;
}

}  // namespace scales_test
}  // namespace kyx
