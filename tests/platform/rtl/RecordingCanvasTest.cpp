/*
 * Checks the canvas that logs drawing calls in place of a device, so that other tests can rely on
 * its log. The tests set pen, brush, font or clip, draw, and then read the entries back through
 * Calls() or, for one kind, CallsOf(); each entry carries the state that was in force when it was
 * made. Text measuring with fixed metrics and the region operations behind clipping are checked as
 * well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/Canvas.h"
#include "platform/rtl/RecordingCanvas.h"

// Kept out of an unnamed namespace inside kyx: another test of this program
// has file-local helpers of similar names, and the test files are compiled in
// batches.
namespace kyx::recording_canvas_test {

using ::kyx::TRecordingCanvas;

TEST(RecordingCanvas, MeasuresTextWithTheMetricsOfTheTest) {
  // Fixed metrics make text sizes plain arithmetic, independent of installed fonts: five
  // characters of width 7 give 35, and a cell of 13 with an ascent of 10 leaves a descent of 3.
  TRecordingCanvas canvas({.CharWidth = 7, .CellHeight = 13, .Ascent = 10, .PixelsPerInch = 144});
  EXPECT_EQ(canvas.Font()->PixelsPerInch(), 144) << "the font takes the device's resolution";
  EXPECT_EQ(canvas.PixelsPerInch(), 144);
  EXPECT_EQ(canvas.TextExtent("12.5k"), (TSize{35, 13}));
  // Characters, not bytes: "µ" is two bytes of UTF-8.
  EXPECT_EQ(canvas.TextWidth("\xC2\xB5s"), 14);
  EXPECT_EQ(canvas.TextWidth(""), 0);
  const TFontMetrics metrics = canvas.FontMetricsGet();
  EXPECT_EQ(metrics.Ascent, 10);
  EXPECT_EQ(metrics.Descent, 3);
  EXPECT_EQ(metrics.AveCharWidth, 7);
  // DrawText lays out with the same widths: a centred line of 4 characters
  // in 100 pixels starts at (100 - 28) / 2.
  TRect r{0, 0, 100, 40};
  canvas.DrawText("abcd", r, DT_CENTER | DT_SINGLELINE | DT_NOCLIP);
  const auto texts = canvas.CallsOf(rckTextOut);
  ASSERT_EQ(texts.size(), 1u);
  // The top stays 0 because no vertical centring flag was passed.
  EXPECT_EQ(texts[0]->A, (TPoint{36, 0}));
}

TEST(RecordingCanvas, LogsEachCallWithThePenBrushAndFontInForce) {
  TRecordingCanvas canvas;
  canvas.Pen()->SetColor(clRed);
  canvas.Pen()->SetWidth(3);
  canvas.Brush()->SetColor(clBlue);
  // Moves the pen without making an entry; the point appears as the start of the line that
  // follows.
  canvas.MoveTo(1, 2);
  canvas.LineTo(5, 2);
  canvas.Rectangle(0, 0, 10, 10);
  canvas.Brush()->SetStyle(bsClear);
  canvas.Ellipse(2, 2, 8, 8);
  canvas.Polygon({{0, 0}, {4, 0}, {0, 4}});
  canvas.Brush()->SetStyle(bsSolid);
  canvas.FillRect({3, 3, 6, 6});
  canvas.Font()->SetStyle(TFontStyles{fsBold});
  canvas.Font()->SetOrientation(900);
  canvas.Font()->SetColor(clGreen);
  canvas.TextOut(4, 5, "dB");
  canvas.SetPixels(7, 8, clYellow);

  const std::vector<TRecordedCall>& calls = canvas.Calls();
  // Line, rectangle, ellipse, polygon, fill, text and pixel: changes to pen, brush and font add no
  // entries of their own.
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[0].Kind, rckLine);
  EXPECT_EQ(calls[0].A, (TPoint{1, 2}));
  EXPECT_EQ(calls[0].B, (TPoint{5, 2}));
  EXPECT_EQ(calls[0].Pen.Color, clRed);
  EXPECT_EQ(calls[0].Pen.Width, 3);
  EXPECT_EQ(calls[1].Kind, rckRectangle);
  EXPECT_EQ(calls[1].Rect, (TRect{0, 0, 10, 10}));
  EXPECT_EQ(calls[1].Brush.Color, clBlue);
  // The brush was set to bsClear after this call, so an entry must hold a copy of the brush and
  // not refer to the live one.
  EXPECT_EQ(calls[1].Brush.Style, bsSolid);
  EXPECT_EQ(calls[2].Kind, rckEllipse);
  EXPECT_EQ(calls[2].Brush.Style, bsClear);
  EXPECT_EQ(calls[3].Kind, rckPolygon);
  EXPECT_EQ(calls[3].Points.size(), 3u);
  EXPECT_EQ(calls[4].Kind, rckFillRect);
  EXPECT_EQ(calls[4].Rect, (TRect{3, 3, 6, 6}));
  EXPECT_EQ(calls[5].Kind, rckTextOut);
  EXPECT_EQ(calls[5].Text, "dB");
  EXPECT_TRUE(calls[5].Font.Style.Contains(fsBold));
  EXPECT_EQ(calls[5].Font.Orientation, 900);
  // The text colour in force comes from the font's colour, set just before TextOut.
  EXPECT_EQ(calls[5].TextState.TextColor, clGreen);
  EXPECT_EQ(calls[5].TextState.BkMode, OPAQUE);
  EXPECT_EQ(calls[6].Kind, rckPixelSet);
  EXPECT_EQ(calls[6].Color, clYellow);
  EXPECT_EQ(canvas.Pixels(7, 8), clYellow);
  EXPECT_EQ(canvas.Pixels(8, 8), static_cast<TColor>(-1)) << "no pixel was set there";
  EXPECT_EQ(canvas.TextsGet(), std::vector<std::string>{"dB"});
  canvas.CallsClear();
  EXPECT_TRUE(canvas.Calls().empty());
}

TEST(RecordingCanvas, PolylinesLogTheLinesOfLineToAndLeaveThePen) {
  // The repeated point (9, 4) makes a line of no length, which must be logged like the others.
  const std::vector<TPoint> points{{3, 4}, {9, 4}, {9, 4}, {2, 11}, {-5, 0}, {7, 7}, {8, 9}, {1, 2}};
  struct TCase {
    const char* Name;
    std::vector<int32_t> Counts;  // empty: Polyline
    // The runs as LineTo draws them: from each first point through the rest.
    std::vector<std::vector<TPoint>> Runs;
  };
  // Counts take points from the front, in order. In {3, 1, 2, 2} the run of one uses up (2, 11)
  // and draws nothing. In {2, 0, -4, 9} the 0 and the -4 take no points, and the 9 is cut to the
  // six that remain. In {1, 4} the last three points are ignored.
  const TCase cases[] = {
      {"one polyline", {}, {points}},
      {"runs", {3, 1, 2, 2}, {{{3, 4}, {9, 4}, {9, 4}}, {{-5, 0}, {7, 7}}, {{8, 9}, {1, 2}}}},
      {"no count and one too many", {2, 0, -4, 9}, {{{3, 4}, {9, 4}}, {{9, 4}, {2, 11}, {-5, 0}, {7, 7}, {8, 9}, {1, 2}}}},
      {"points left over", {1, 4}, {{{9, 4}, {9, 4}, {2, 11}, {-5, 0}}}},
  };
  for (const TCase& c : cases) {
    TRecordingCanvas byLines;
    TRecordingCanvas byRuns;
    for (TRecordingCanvas* canvas : {&byLines, &byRuns}) {
      canvas->Pen()->SetColor(clMaroon);
      canvas->Pen()->SetStyle(psDot);
      // A position that no run touches, so the check of PenPos() at the end shows that the
      // polylines did not move the pen.
      canvas->MoveTo(40, 50);
    }
    // The reference drawing: a MoveTo to the first point of each run, then one LineTo for each
    // further point.
    for (const std::vector<TPoint>& run : c.Runs) {
      byLines.MoveTo(run[0].X, run[0].Y);
      for (size_t i = 1; i < run.size(); ++i) byLines.LineTo(run[i].X, run[i].Y);
    }
    if (c.Counts.empty())
      byRuns.Polyline(points);
    else
      byRuns.PolyPolyline(points, c.Counts);
    // Fewer than two points draw nothing.
    byRuns.Polyline({{1, 1}});
    byRuns.PolyPolyline({{1, 1}}, {1});

    const auto lines = byLines.CallsOf(rckLine);
    const auto drawn = byRuns.CallsOf(rckLine);
    // Compares the count of all entries, not just lines, so neither an extra entry of another kind
    // nor one from the single-point calls goes unnoticed.
    ASSERT_EQ(byRuns.Calls().size(), lines.size()) << c.Name;
    ASSERT_EQ(drawn.size(), lines.size()) << c.Name;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(drawn[i]->A, lines[i]->A) << c.Name << " " << i;
      EXPECT_EQ(drawn[i]->B, lines[i]->B) << c.Name << " " << i;
      EXPECT_EQ(drawn[i]->Pen.Color, clMaroon) << c.Name << " " << i;
      EXPECT_EQ(drawn[i]->Pen.Style, psDot) << c.Name << " " << i;
    }
    EXPECT_EQ(byRuns.PenPos(), (TPoint{40, 50})) << c.Name;
  }
}

TEST(RecordingCanvas, EachCallCarriesTheClipInForce) {
  TRecordingCanvas canvas;
  TRegion clip = TRegion::RectRegion({0, 0, 50, 50});
  // Cuts a hole from 20 up to but not including 30 on both axes, which a bounding rectangle alone
  // could not express.
  clip.Combine(TRegion::RectRegion({20, 20, 30, 30}), RGN_DIFF);
  canvas.SelectClipRgn(&clip);
  canvas.FillRect({0, 0, 100, 100});
  canvas.SelectClipRgn(nullptr);
  canvas.FillRect({0, 0, 100, 100});

  const auto fills = canvas.CallsOf(rckFillRect);
  ASSERT_EQ(fills.size(), 2u);
  ASSERT_TRUE(fills[0]->Clipped);
  EXPECT_TRUE(RecordedCallClipAllows(*fills[0], 0, 0));
  // Right and bottom edges are exclusive: x 49 is the last column inside, and y 19 lies just above
  // the rows of the hole.
  EXPECT_TRUE(RecordedCallClipAllows(*fills[0], 49, 19));
  EXPECT_FALSE(RecordedCallClipAllows(*fills[0], 50, 10)) << "right edge is outside";
  EXPECT_FALSE(RecordedCallClipAllows(*fills[0], 25, 25)) << "the hole";
  EXPECT_TRUE(RecordedCallClipAllows(*fills[0], 30, 25)) << "the hole's right edge is outside it";
  EXPECT_FALSE(fills[1]->Clipped);
  EXPECT_TRUE(RecordedCallClipAllows(*fills[1], 99, 99));
  // Removing the clip with a null region is logged too, as a second rckClip entry.
  EXPECT_EQ(canvas.CallsOf(rckClip).size(), 2u);
}

TEST(RecordingCanvas, RegionsFollowTheirFillRules) {
  // A pentagram: its centre is outside by the alternate rule, inside by the
  // winding rule; a point of a spike is inside by both.
  const std::vector<TPoint> star{{50, 0}, {79, 90}, {2, 34}, {98, 34}, {21, 90}};
  const TRegion alternate = TRegion::PolygonRegion(star, ALTERNATE);
  const TRegion winding = TRegion::PolygonRegion(star, WINDING);
  // Going right from (50, 45), two edges are crossed, near x 64 and x 83, both running downwards.
  // Two is even, so the alternate rule says outside; the winding count is 2 and not 0, so the
  // winding rule says inside.
  EXPECT_FALSE(RegionContainsPixel(alternate, 50, 45));
  EXPECT_TRUE(RegionContainsPixel(winding, 50, 45));
  EXPECT_TRUE(RegionContainsPixel(alternate, 50, 10));
  EXPECT_TRUE(RegionContainsPixel(winding, 50, 10));
  EXPECT_FALSE(RegionContainsPixel(winding, 5, 80));

  // Expected results for pixels covered by the first rectangle only, by both, and by the second
  // only. They are sampled at x 5, 15 and 25, with x 35 outside both.
  struct TCase {
    TRegionCombineMode Mode;
    bool OnlyA, Both, OnlyB;
  };
  // RGN_COPY drops the old region and takes the argument, so the part covered by the first
  // rectangle only is lost.
  const TCase cases[] = {
      {RGN_AND, false, true, false},
      {RGN_OR, true, true, true},
      {RGN_XOR, true, false, true},
      {RGN_DIFF, true, false, false},
      {RGN_COPY, false, true, true},
  };
  for (const TCase& c : cases) {
    TRegion r = TRegion::RectRegion({0, 0, 20, 10});
    r.Combine(TRegion::RectRegion({10, 0, 30, 10}), c.Mode);
    EXPECT_EQ(RegionContainsPixel(r, 5, 5), c.OnlyA) << int(c.Mode);
    EXPECT_EQ(RegionContainsPixel(r, 15, 5), c.Both) << int(c.Mode);
    EXPECT_EQ(RegionContainsPixel(r, 25, 5), c.OnlyB) << int(c.Mode);
    EXPECT_FALSE(RegionContainsPixel(r, 35, 5)) << int(c.Mode);
  }
  // A default-constructed region is empty and does not contain even the origin.
  EXPECT_FALSE(RegionContainsPixel(TRegion(), 0, 0));
}

}  // namespace kyx::recording_canvas_test
