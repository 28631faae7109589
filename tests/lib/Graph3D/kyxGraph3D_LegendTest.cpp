// The colour legend on the recording canvas (fixed text metrics): the
// order in which labels are placed, that they never overlap, the room for
// labels and the overlap rule at the edges, the box's placement, the bar's
// colours from the surface's events or the default scheme, the degenerate
// ranges, and the settings' announcements and copies.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/Common/kyxColorMapping.h"
#include "lib/Graph/Utils/kyxGraphUtils.h"
#include "lib/Graph3D/kyxGraph3D_Legend.h"
#include "lib/Graph3D/kyxGraph3D_Scales.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Exceptions.h"
#include "tests/lib/Graph3D/kyxGraph3D_SurfaceTestSupport.h"

using namespace kyx;
using namespace kyx::test;

namespace {

// A legend on a surface whose Y range is set, laid out as the control
// would: a box 60 x 200, a bar 10 wide, painted into a 400 x 300 picture.
struct TLegendTestRig : TSurfaceTestRig {
  std::unique_ptr<TkyxGraphLegend> Legend = std::make_unique<TkyxGraphLegend>(Surface.get());
  TRecordingCanvas Master;
  const TRect Clip{0, 0, 400, 300};
  TkyxGraphLegendLabels Labels;

  explicit TLegendTestRig(double AYFrom = 0, double AYTo = 100, int32_t AHeight = 200) {
    ClipSet(Clip);
    Surface->AxisGet(kyxsakY)->RangeFromSet(AYFrom);
    Surface->AxisGet(kyxsakY)->RangeToSet(AYTo);
    Legend->Projection_HeightSet(AHeight);
    Legend->Projection_WidthSet(60);
    Legend->Projection_ColorBoxWidthSet(10);
  }
  // The part of the picture the legend may use: the canvas's clip.
  void ClipSet(const TRect& ARect) {
    const TRegion clip = TRegion::RectRegion(ARect);
    Canvas.SelectClipRgn(&clip);
  }
  void Paint() {
    Labels.clear();
    Canvas.CallsClear();
    Legend->PaintTo(&Canvas, &Master, &Labels);
  }
  std::vector<double> LabelValues() const {
    std::vector<double> values;
    for (const TkyxGraphLegendLabel& l : Labels) values.push_back(l.Value);
    return values;
  }
  int32_t sx(int32_t v) { return TkyxScreen::ToCanvasX(v, Master); }
  int32_t sy(int32_t v) { return TkyxScreen::ToCanvasY(v, Master); }
};

bool RectsShareInterior(const TRect& A, const TRect& B) {
  return std::max(A.Left, B.Left) < std::min(A.Right, B.Right) && std::max(A.Top, B.Top) < std::min(A.Bottom, B.Bottom);
}

}  // namespace

TEST(Graph3DLegend, LabelsOfZeroToHundredComeInTheirPlacingOrder) {
  // 10 units are 19.2 pixels of the bar, room for a 12-pixel label box; 5
  // units are not, so the finer steps place nothing.
  TLegendTestRig rig(0, 100);
  rig.Paint();
  EXPECT_EQ(rig.LabelValues(), (std::vector<double>{100, 0, 50, 80, 90, 60, 70, 20, 40, 30, 10}));
  // The texts drawn are the default axis texts, in the same order.
  std::vector<std::string> texts;
  for (const TkyxGraphLegendLabel& l : rig.Labels) texts.push_back(AxisValueTextDefault(l.Value));
  EXPECT_EQ(rig.Canvas.TextsGet(), texts);
  // Each text is right-aligned in its box.
  const auto outs = rig.Canvas.CallsOf(rckTextOut);
  ASSERT_EQ(outs.size(), rig.Labels.size());
  for (size_t i = 0; i < outs.size(); ++i) {
    const int32_t width = rig.Canvas.TextWidth(outs[i]->Text);
    EXPECT_EQ(outs[i]->A.X + width, rig.Labels[i].Rect.Right) << outs[i]->Text;
  }
}

TEST(Graph3DLegend, LabelsNeverOverlapAndZeroComesThird) {
  struct TCase {
    double From, To;
    int32_t Height;
  };
  const TCase cases[] = {
      {0, 100, 200},     {-30, 70, 200},   {-1e6, 3e6, 300}, {0.001, 0.0042, 300},
      {-7.5, -2.5, 120}, {12, 13, 600},    {-1, 1, 800},     {0, 1e-20, 300},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.From << " .. " << c.To);
    TLegendTestRig rig(c.From, c.To, c.Height);
    rig.Paint();
    ASSERT_GE(rig.Labels.size(), 2u);
    EXPECT_EQ(rig.Labels[0].Value, c.To);
    EXPECT_EQ(rig.Labels[1].Value, c.From);
    if (c.From < 0 && c.To > 0) {
      ASSERT_GE(rig.Labels.size(), 3u);
      EXPECT_EQ(rig.Labels[2].Value, 0);
    }
    for (size_t i = 0; i < rig.Labels.size(); ++i) {
      EXPECT_GE(rig.Labels[i].Value, std::min(c.From, c.To));
      EXPECT_LE(rig.Labels[i].Value, std::max(c.From, c.To));
      for (size_t j = 0; j < i; ++j)
        EXPECT_FALSE(RectsShareInterior(rig.Labels[i].Rect, rig.Labels[j].Rect))
            << rig.Labels[i].Text << " over " << rig.Labels[j].Text;
    }
  }
}

TEST(Graph3DLegend, ARangeRunningDownwardsGetsItsEndLabelsOnly) {
  TLegendTestRig rig(100, 0);
  rig.Paint();
  EXPECT_EQ(rig.LabelValues(), (std::vector<double>{0, 100}));
}

TEST(Graph3DLegend, OverlapRuleAndLabelRoom) {
  TLegendTestRig rig(0, 100, 20);
  _tLegendLablesPainter painter(rig.Legend.get(), &rig.Canvas, &rig.Master);
  // (2 x 20) div the height of "gZ" (10).
  ASSERT_EQ(painter.TextRects.size(), 4u);
  const int32_t x = painter.LabelsRect.Left;
  // A label box is the text's 10 rows and a pixel around: 12 rows. One
  // that only touches the first along an edge is drawn; one a pixel into
  // it is not.
  EXPECT_TRUE(painter.LabelDraw(50, x, 100));
  EXPECT_FALSE(painter.LabelDraw(40, x, 111));
  EXPECT_TRUE(painter.LabelDraw(40, x, 112));
  EXPECT_FALSE(painter.LabelDraw(60, x, 89));
  EXPECT_TRUE(painter.LabelDraw(60, x, 88));
  // The room is used up: no label however free the place.
  EXPECT_TRUE(painter.LabelDraw(10, x, 400));
  EXPECT_EQ(painter.TextRectsCount, 4);
  EXPECT_FALSE(painter.LabelDraw(20, x, 1000));
}

TEST(Graph3DLegend, BoxPlacementByPositionAndMargins) {
  struct TCase {
    TkyxGraphLegendHorzPosition Horz;
    TkyxGraphLegendVertPosition Vert;
  };
  const TCase cases[] = {{kyxglhpRight, kyxglvpTop},
                         {kyxglhpRight, dkyxglvpBottom},
                         {kyxglhpLeft, kyxglvpTop},
                         {kyxglhpLeft, dkyxglvpBottom}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.Horz) << int(c.Vert));
    TLegendTestRig rig;
    rig.Legend->PositionHorzSet(c.Horz);
    rig.Legend->PositionVertSet(c.Vert);
    rig.Legend->MarginHorzSet(9);
    rig.Legend->MarginVertSet(13);
    // The box is placed within the target canvas's clip rectangle.
    rig.ClipSet(TRect{20, 30, 420, 330});
    _tLegendLablesPainter painter(rig.Legend.get(), &rig.Canvas, &rig.Master);
    const int32_t left = c.Horz == kyxglhpRight ? 420 - 60 - rig.sx(9) : 20 + rig.sx(9);
    const int32_t top = c.Vert == dkyxglvpBottom ? 330 - 200 - rig.sy(13) : 30 + rig.sy(13);
    EXPECT_EQ(painter.LegendRect, (TRect{left, top, left + 60, top + 200}));
    const int32_t b = rig.sx(4), by = rig.sy(4);
    EXPECT_EQ(painter.ColorboxRect, (TRect{left + b, top + by, left + b + 10, top + 200 - by}));
    EXPECT_EQ(painter.LabelsRect, (TRect{left + b + 10 + rig.sx(2), top + by, left + b + 10, top + 200 - by}));
    EXPECT_EQ(painter.TextWidthMax, 60 - rig.sx(2 * 4 + 2) - 10);
  }
}

TEST(Graph3DLegend, BarRowsRunFromToAtTheTopToFromAtTheBottom) {
  struct TColours : TObject {
    std::vector<double> Ys, Zs;
    TColor Colour(const double& AY, const double& AZ) {
      Ys.push_back(AY);
      Zs.push_back(AZ);
      return static_cast<TColor>(Ys.size());
    }
  } colours;
  TLegendTestRig rig(-20, 60);
  rig.Surface->AxisZ()->RangeToSet(50);
  rig.Surface->OnYColorGet2 = TkyxSurface3D_YColorGet2Event::Of(&colours, &TColours::Colour);
  rig.Paint();
  _tLegendLablesPainter painter(rig.Legend.get(), &rig.Canvas, &rig.Master);
  const TRect bar = painter.ColorboxRect;
  const size_t rows = static_cast<size_t>(bar.Bottom - bar.Top + 1);
  ASSERT_EQ(colours.Ys.size(), rows);
  EXPECT_DOUBLE_EQ(colours.Ys.front(), 60);
  EXPECT_DOUBLE_EQ(colours.Ys.back(), -20);
  for (double z : colours.Zs) EXPECT_EQ(z, 25);
  // One line per row across the bar, in the row's colour.
  const auto lines = rig.Canvas.CallsOf(rckLine);
  ASSERT_GE(lines.size(), rows);
  for (size_t i = 0; i < rows; ++i) {
    EXPECT_EQ(lines[i]->A, (TPoint{bar.Left, bar.Top + static_cast<int32_t>(i)}));
    EXPECT_EQ(lines[i]->B, (TPoint{bar.Right, bar.Top + static_cast<int32_t>(i)}));
    EXPECT_EQ(lines[i]->Pen.Color, static_cast<TColor>(i + 1));
  }
  // Leader lines in the lines' colour, one or two per label: the end
  // labels' rows lie off the bar's end rows, so theirs bend.
  size_t leaders = 0;
  for (size_t i = rows; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]->Pen.Color, clGray);
    ++leaders;
  }
  EXPECT_GE(leaders, rig.Labels.size() + 2);
  EXPECT_LE(leaders, 2 * rig.Labels.size());
}

TEST(Graph3DLegend, DefaultSchemeStretchesOverTheYRange) {
  TLegendTestRig rig(0, 65);
  TkyxGradient* scheme = rig.Legend->ColorSchemeDefault();
  EXPECT_EQ(scheme->MinValue(), 0);
  EXPECT_EQ(scheme->MaxValue(), 130);
  // Black blended a fifth towards navy; red blended four fifths to white.
  EXPECT_EQ(scheme->Underflow(), static_cast<TColor>(0x1A0000));
  EXPECT_EQ(scheme->Overflow(), static_cast<TColor>(0xCCCCFF));
  // 0 .. 65 onto 0 .. 130: Y 30 is the scheme's 60, Y 10 its 20.
  EXPECT_EQ(rig.Legend->ValueColorGet(30, 0), clGreen);
  EXPECT_EQ(rig.Legend->ValueColorGet(10, 0), clBlue);
  EXPECT_EQ(rig.Legend->ValueColorGet(0, 0), clNavy);
  // A one-argument colour event does not replace the scheme; a
  // two-argument one does.
  rig.Surface->OnYColorGet = TkyxSurface3D_YColorGetEvent::Of(&rig.Owner, &TSurfaceTestOwner::ColorOfY);
  EXPECT_EQ(rig.Legend->ValueColorGet(30, 0), clGreen);
  rig.Surface->OnYColorGet2 = TkyxSurface3D_YColorGet2Event::Of(&rig.Owner, &TSurfaceTestOwner::ColorOfYZ);
  EXPECT_EQ(rig.Legend->ValueColorGet(30, 7), rig.Owner.ColorOfYZ(30, 7));
}

TEST(Graph3DLegend, HiddenFlatAndEmptyBarsDrawLittleOrNothing) {
  {
    TLegendTestRig rig;
    rig.Legend->VisibleSet(false);
    rig.Paint();
    EXPECT_TRUE(rig.Canvas.Calls().empty());
  }
  {
    // A zero Y range: the framed box only.
    TLegendTestRig rig(5, 5);
    rig.Paint();
    const auto fills = rig.Canvas.CallsOf(rckFillRect);
    ASSERT_EQ(fills.size(), 5u);
    EXPECT_EQ(fills[0]->Brush.Color, rig.Legend->Color());
    for (size_t i = 1; i < fills.size(); ++i) EXPECT_EQ(fills[i]->Brush.Color, clGray);
    EXPECT_TRUE(rig.Canvas.CallsOf(rckLine).empty());
    EXPECT_TRUE(rig.Canvas.CallsOf(rckTextOut).empty());
  }
  {
    // A box no higher than its borders: no bar, nothing drawn.
    TLegendTestRig rig;
    rig.Legend->Projection_HeightSet(2 * rig.sy(4));
    rig.Paint();
    EXPECT_TRUE(rig.Canvas.Calls().empty());
  }
}

TEST(Graph3DLegend, SettersAnnounceChangesAndAssignCopiesThem) {
  TLegendTestRig rig;
  int changes = 0;
  struct TCounter : TObject {
    int* Count;
    void Change(TObject*) { ++*Count; }
  } counter;
  counter.Count = &changes;
  rig.Legend->OnChange = TNotifyEvent::Of(&counter, &TCounter::Change);

  TkyxGraphLegend& l = *rig.Legend;
  l.BorderSpaceSet(4);
  l.VisibleSet(true);
  l.PositionVertSet(kyxglvpTop);
  EXPECT_EQ(changes, 0);
  l.BorderSpaceSet(5);
  l.ColorSet(clWhite);
  l.ColorBoxWidthSet(7);
  l.HeightSet(820);
  l.LinesColorSet(clBlack);
  l.MarginHorzSet(1);
  l.MarginVertSet(40);
  l.PositionHorzSet(kyxglhpLeft);
  l.PositionVertSet(dkyxglvpBottom);
  l.TextSpaceSet(3);
  l.VisibleSet(false);
  l.WidthSet(36);
  EXPECT_EQ(changes, 12);
  l.Font()->SetSize(11);
  EXPECT_EQ(changes, 13);
  l.ColorSchemeDefaultSet(l.ColorSchemeDefault());
  EXPECT_EQ(changes, 14);
  l.Projection_HeightSet(123);
  EXPECT_EQ(changes, 14);

  TkyxGraphLegend other(rig.Surface.get());
  other.Assign(&l);
  EXPECT_EQ(other.BorderSpace(), 5);
  EXPECT_EQ(other.Color(), clWhite);
  EXPECT_EQ(other.ColorBoxWidth(), 7);
  EXPECT_EQ(other.Height(), 820);
  EXPECT_EQ(other.LinesColor(), clBlack);
  EXPECT_EQ(other.MarginHorz(), 1);
  EXPECT_EQ(other.MarginVert(), 40);
  EXPECT_EQ(other.PositionHorz(), kyxglhpLeft);
  EXPECT_EQ(other.PositionVert(), dkyxglvpBottom);
  EXPECT_EQ(other.TextSpace(), 3);
  EXPECT_FALSE(other.Visible());
  EXPECT_EQ(other.Width(), 36);
  EXPECT_EQ(other.Font()->Size(), 11);
  EXPECT_EQ(other.Projection_Height(), 0);
  EXPECT_NE(other.ColorSchemeDefault(), l.ColorSchemeDefault());
  EXPECT_EQ(other.ColorSchemeDefault()->Points()->Count(), 9);

  EXPECT_THROW(l.AssignTo(rig.Surface.get()), EConvertError);
}
