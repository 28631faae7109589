// The legend layers on a recording canvas with fixed text metrics: where
// the entries go (centred row, wrapped rows, columns), how long names are
// cut, the fading of unselected entries, the selection regions, the
// location check, the entry list's operations and the storage of entries.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxGraphUtils_ColorGradient.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Legend.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Lists.h"
#include "platform/rtl/RecordingCanvas.h"
#include "platform/rtl/XmlDocument.h"
#include "lib/Graph/Utils/kyxGraphUtils.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphLayer_Background.h"
#include "tests/lib/Graph/kyxGraphTestSupport.h"

namespace kyx {
namespace {

// Paints legends onto a recording canvas and compares the recorded fills, texts and blends, and
// the rectangles the entries report, with positions computed separately from the same canvas's
// text measures. A test usually adds entries to one of the fixture's legends, calls Paint, which
// empties the recording first, and then searches the result with FillAt and TextOf. Entry
// rectangles are read after painting, because the layout is examined as a result of the paint. The
// line height serves as the unit for squares, gaps and margins. Tests of the entry list, copying
// and storage work on the objects without drawing.
constexpr TRecordingMetrics CLegendTestMetrics{.CharWidth = 7, .CellHeight = 12, .Ascent = 9};

// Counts the repaint requests that reach the control.
class TLegendTestGraph : public TkyxGraph {
public:
  using TkyxGraph::TkyxGraph;
  // Counts the request and still forwards it, so the graph behaves as it would without the
  // counter.
  void Invalidate() override {
    ++Invalidations;
    TkyxGraph::Invalidate();
  }
  // A test sets this to 0 right before the calls it measures, so that requests made during setup
  // and while adding entries do not count.
  int32_t Invalidations = 0;

  // Has the signature the graph fixture takes as its factory. Because the object made here really
  // is a TLegendTestGraph, the fixture class below may cast the graph back to that type.
  static TkyxGraph* Make() { return Create<TLegendTestGraph>(static_cast<TComponent*>(nullptr)); }
};

// A legend whose location a test may set to a value the legends do not know.
class TLegendTestOddLocation : public TkyxGraphLayer_LegendBottom {
public:
  using TkyxGraphLayer_LegendBottom::TkyxGraphLayer_LegendBottom;
  // Writes the inherited field directly, so no setter can react to the value or reject it before
  // painting does.
  void LocationForce(TkyxGraphLayer_Legend_Location AValue) { FLocation = AValue; }
};

// GoogleTest builds a new object of this class for every test, so entries, modes and selections
// set in one test do not reach the next.
class LegendTest : public testing::Test {
protected:
  void SetUp() override {
    // A known colour for the plotting area; the fading test computes its expected colours by
    // mixing towards this yellow.
    Graph->Background()->InColorSet(clYellow);
    // Both legends are borrowed from the graph. Tests delete only the extra legends they create
    // themselves.
    Bottom = Graph->LegendBottom();
    Right = Graph->LegendRight();
    // The bottom axis's labels move the bottom legend down; tests of the
    // layout leave them out, one test puts them back.
    Graph->Axis_Bottom()->VisibleSet(false);
  }

  // The height of a legend line and an entry's measured width.
  int32_t LineHeight() { return Canvas.TextHeight("Ay"); }
  // An entry is a square as wide as the line is high, a gap of a quarter of that (rounded down),
  // then the name. With a line height of 12 and characters 7 wide, "Left" takes 12 + 3 + 28 = 43
  // pixels.
  int32_t EntryWidth(const std::string& AName) { return LineHeight() + LineHeight() / 4 + Canvas.TextWidth(AName); }

  // The bottom legend's rectangle while the bottom axis shows no labels.
  TRect BottomLegendRect() {
    // As wide as the plotting area, starting half a line below it and reaching the control's
    // bottom. For a plotting area of (60, 40, 620, 400), a control 480 high and a line height of
    // 12 this gives (60, 406, 620, 480).
    const TRect g = Graph->GraphRect();
    return {g.Left, g.Bottom + LineHeight() / 2, g.Right, Graph->ClientRect().Bottom};
  }
  TRect RightLegendRect() {
    // The same margin of half a line, here to the right. With the fixture's plotting area and a
    // line height of 12 the legend spans x from 626 to 640, only 14 pixels, so tests that need
    // room for names move the plotting area's right edge first.
    const TRect g = Graph->GraphRect();
    return {g.Right + LineHeight() / 2, g.Top, Graph->ClientRect().Right, g.Bottom};
  }

  void Paint(TkyxGraphLayer_Legend* ALegend) {
    // Without clearing, a lookup could find a call from an earlier paint. Pointers taken from the
    // recording before this point should be fetched again afterwards.
    Canvas.CallsClear();
    ALegend->PaintTo(Canvas);
  }

  // The entry's square and text as drawn: the fill and the text of the
  // name, found in the recording.
  const TRecordedCall* FillAt(const TRect& ARect) {
    // The list of pointers is temporary, but the calls it points to belong to the canvas, so the
    // result stays usable after the loop. The rectangle must match exactly and the first match
    // wins; callers assert that the result is not null before using it.
    for (const TRecordedCall* call : Canvas.CallsOf(rckFillRect))
      if (call->Rect == ARect) return call;
    return nullptr;
  }
  const TRecordedCall* TextOf(const std::string& AText) {
    // Compares the whole text, so a name that was shortened with an ellipsis is not found under
    // its full form.
    for (const TRecordedCall* call : Canvas.CallsOf(rckTextOut))
      if (call->Text == AText) return call;
    return nullptr;
  }

  static constexpr TRect CGraphRect{60, 40, 620, 400};
  // Must stay declared before Canvas and Graph: members are initialised in declaration order, and
  // both are taken from this one.
  TkyxGraphTestGraph Fixture{CLegendTestMetrics, {0, 0, 640, 480}, CGraphRect, &TLegendTestGraph::Make};
  TRecordingCanvas& Canvas = Fixture.Canvas;
  TLegendTestGraph* Graph = static_cast<TLegendTestGraph*>(Fixture.Graph);
  // Null until SetUp fetches the legends from the graph.
  TkyxGraphLayer_LegendBottom* Bottom = nullptr;
  TkyxGraphLayer_LegendRight* Right = nullptr;
};

TEST_F(LegendTest, WithoutVisibleEntriesNothingIsDrawnAndNoRegionIsCollected) {
  // Regions are collected only in design mode, so in view mode the checks for empty regions would
  // pass without proving anything.
  Graph->ModeSet(gmDesign);
  const std::vector<TkyxGraphLayer_Legend*> legends{Bottom, Right};
  for (TkyxGraphLayer_Legend* legend : legends) {
    Paint(legend);
    EXPECT_TRUE(Canvas.CallsOf(rckFillRect).empty()) << legend->ClassName();
    EXPECT_TRUE(Canvas.CallsOf(rckTextOut).empty()) << legend->ClassName();
    EXPECT_TRUE(legend->SelectionRegionsEmpty()) << legend->ClassName();

    // The second round has an entry, but a hidden one; it must leave as little trace as an empty
    // list.
    legend->ItemsGet()->Add("Hidden", clRed, nullptr)->VisibleSet(false);
    Paint(legend);
    EXPECT_TRUE(Canvas.CallsOf(rckFillRect).empty()) << legend->ClassName();
    EXPECT_TRUE(Canvas.CallsOf(rckTextOut).empty()) << legend->ClassName();
    EXPECT_TRUE(legend->SelectionRegionsEmpty()) << legend->ClassName();
  }
  // A hidden legend draws its entries neither.
  Bottom->ItemsGet()->Add("Shown", clRed, nullptr);
  // The entry itself is visible here and the graph is still in design mode, so only the legend's
  // own visibility can keep the recording empty. The check covers calls of every kind, not just
  // fills and texts.
  Bottom->VisibleSet(false);
  Paint(Bottom);
  EXPECT_TRUE(Canvas.Calls().empty());
}

TEST_F(LegendTest, ShortEntriesFormOneRowCentredInTheBottomLegend) {
  const std::vector<std::pair<std::string, TColor>> entries{{"Left", clRed}, {"Middle", clGreen}, {"R", clBlue}};
  for (const auto& [name, color] : entries) Bottom->ItemsGet()->Add(name, color, nullptr);
  Paint(Bottom);

  const int32_t h = LineHeight();
  const TRect legend = BottomLegendRect();
  // One text height between entries.
  int32_t rowWidth = -h;
  // Each entry adds its width and a gap, and the start value of minus one gap cancels the one
  // after the last entry. With a line height of 12 and characters 7 wide the widths are 43, 57 and
  // 22, so the row is 122 + 2 * 12 = 146 wide.
  for (const auto& entry : entries) rowWidth += EntryWidth(entry.first) + h;
  // Continuing that example, a legend of (60, 406, 620, 480) puts the row at x = 60 + (560 - 146)
  // / 2 = 267 and y = 406 + (74 - 12) / 2 = 437. The integer divisions are part of the
  // expectation.
  int32_t x = legend.Left + (legend.Width() - rowWidth) / 2;
  const int32_t y = legend.Top + (legend.Height() - h) / 2;
  for (int32_t i = 0; i < 3; ++i) {
    const auto& [name, color] = entries[i];
    SCOPED_TRACE(name);
    const int32_t width = EntryWidth(name);
    EXPECT_EQ(Bottom->ItemsGet()->ItemGet(i)->PaintRect(), (TRect{x, y, x + width, y + h}));
    const TRecordedCall* square = FillAt({x, y, x + h, y + h});
    ASSERT_NE(square, nullptr);
    EXPECT_EQ(square->Brush.Color, color);
    const TRecordedCall* text = TextOf(name);
    ASSERT_NE(text, nullptr);
    // The text begins after the square and the quarter-line gap, at the same top as the square.
    EXPECT_EQ(text->A, (TPoint{x + h + h / 4, y}));
    x += width + h;
  }
}

TEST_F(LegendTest, EntriesThatDoNotFitWrapIntoLeftAlignedRowsFourThirdsLower) {
  // A narrower plotting area forces wrapping, and a lower one leaves more height beneath it for
  // the rows.
  Fixture.GraphRectSet({60, 40, 300, 300});
  const std::string name = "Channel 12";
  constexpr int32_t CEntries = 7;
  for (int32_t i = 0; i < CEntries; ++i) Bottom->ItemsGet()->Add(name, clRed, nullptr);
  Paint(Bottom);

  const int32_t h = LineHeight();
  const int32_t width = EntryWidth(name);
  const TRect legend = BottomLegendRect();
  // Entries one text height apart, as many in a row as the legend holds.
  const int32_t perRow = (legend.Width() + h) / (width + h);
  // Together the two assertions pin the count to 2, because 7 / 2 is 3 in integers. That
  // guarantees several entries side by side as well as several rows; otherwise the loop below
  // would test only one direction.
  ASSERT_GE(perRow, 2);
  ASSERT_LT(perRow, CEntries / 2);
  for (int32_t i = 0; i < CEntries; ++i) {
    // Wrapped rows start at the legend's left and top edges instead of being centred. At a line
    // height of 12 rows are 12 + 4 = 16 apart, so entry 6 opens the fourth row, 48 pixels below
    // the top.
    const int32_t x = legend.Left + (i % perRow) * (width + h);
    const int32_t y = legend.Top + (i / perRow) * (h + h / 3);
    EXPECT_EQ(Bottom->ItemsGet()->ItemGet(i)->PaintRect(), (TRect{x, y, x + width, y + h})) << "entry " << i;
  }
}

TEST_F(LegendTest, RightLegendCentresAColumnAndContinuesInColumnsWhenTooHigh) {
  const int32_t h = LineHeight();
  // A third of a text height between entries.
  const int32_t gap = static_cast<int32_t>(Round(h / 3.0));
  const std::vector<std::string> names{"A", "Wide one", "B", "C", "D", "Widest of all", "E"};

  // Moves the right edge from 620 to 500, which gives the right legend enough width for a column
  // to be centred visibly.
  Fixture.GraphRectSet({60, 40, 500, 400});
  // Three entries fit: centred both ways.
  for (int32_t i = 0; i < 3; ++i) Right->ItemsGet()->Add(names[i], clRed, nullptr);
  Paint(Right);
  {
    const TRect legend = RightLegendRect();
    const int32_t columnWidth = std::max({EntryWidth(names[0]), EntryWidth(names[1]), EntryWidth(names[2])});
    // Three lines and the two gaps between them: 3 * 12 + 2 * 4 = 44 at a line height of 12. In a
    // legend 360 high that starts at 40, the first entry then lies at 40 + (360 - 44) / 2 = 198.
    const int32_t columnHeight = 3 * h + 2 * gap;
    // One x for the whole column: the widest entry decides where the column is centred, and
    // shorter entries align to its left edge.
    const int32_t x = legend.Left + (legend.Width() - columnWidth) / 2;
    for (int32_t i = 0; i < 3; ++i) {
      const int32_t y = legend.Top + (legend.Height() - columnHeight) / 2 + i * (h + gap);
      EXPECT_EQ(Right->ItemsGet()->ItemGet(i)->PaintRect(), (TRect{x, y, x + EntryWidth(names[i]), y + h}))
          << "entry " << i;
    }
  }

  // A low plotting area: five entries to a column, the next column right of
  // the widest entry of the previous one plus half a text height.
  for (size_t i = 3; i < names.size(); ++i) Right->ItemsGet()->Add(names[i], clRed, nullptr);
  // Leaves half a gap to spare after five entries, so the fifth fits clearly and a sixth clearly
  // does not. At a line height of 12 the height is 60 + 16 + 2 = 78, while six entries need 92.
  Fixture.GraphRectSet({60, 40, 500, 40 + 5 * h + 4 * gap + gap / 2});
  Paint(Right);
  const TRect legend = RightLegendRect();
  int32_t firstColumnWidth = 0;
  // Only the first five names count. "Widest of all" stands sixth, in the second column, so a
  // layout that measured the whole list would put that column too far right.
  for (int32_t i = 0; i < 5; ++i) firstColumnWidth = std::max(firstColumnWidth, EntryWidth(names[i]));
  for (int32_t i = 0; i < static_cast<int32_t>(names.size()); ++i) {
    const int32_t x = i < 5 ? legend.Left : legend.Left + firstColumnWidth + h / 2;
    // Once there is more than one column, nothing is centred: columns start at the legend's top
    // left corner.
    const int32_t y = legend.Top + (i % 5) * (h + gap);
    EXPECT_EQ(Right->ItemsGet()->ItemGet(i)->PaintRect(), (TRect{x, y, x + EntryWidth(names[i]), y + h}))
        << "entry " << i;
  }
}

TEST_F(LegendTest, ANameLongerThanTheLegendEndsInAnEllipsisWithinTheLegend) {
  const std::string name(120, 'x');
  Bottom->ItemsGet()->Add(name, clRed, nullptr);
  Paint(Bottom);

  const TRect legend = BottomLegendRect();
  const int32_t h = LineHeight();
  // Makes sure the name really is too long, whatever the metrics. With characters 7 wide it needs
  // 840 pixels plus square and gap, against a legend 560 wide.
  ASSERT_GT(EntryWidth(name), legend.Width());
  const TRect entry = Bottom->ItemsGet()->ItemGet(0)->PaintRect();
  EXPECT_EQ(entry.Left, legend.Left);
  // The entry's rectangle is limited to the legend too, not just the drawn text.
  EXPECT_EQ(entry.Width(), legend.Width());
  const std::vector<std::string> texts = Canvas.TextsGet();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_LT(texts[0].size(), name.size());
  EXPECT_EQ(texts[0].substr(texts[0].size() - 3), "...");
  const TRecordedCall* text = Canvas.CallsOf(rckTextOut)[0];
  EXPECT_EQ(text->A.X, legend.Left + h + h / 4);
  // The ellipsis counts as part of the width: the shortened text including its dots must end
  // inside the legend.
  EXPECT_LE(text->A.X + Canvas.TextWidth(texts[0]), legend.Right);
}

TEST_F(LegendTest, WhileAVisibleEntryIsSelectedTheOthersFadeTowardsThePlottingArea) {
  const TColor colors[] = {clRed, clGreen, clBlue};
  for (int32_t i = 0; i < 3; ++i) Bottom->ItemsGet()->Add("E" + std::to_string(i), colors[i], nullptr);
  Bottom->FontGet()->SetColor(clNavy);
  const TColor background = clYellow;
  // Position 66 on a gradient running from 0 (the entry's own colour) to 100 (the plotting
  // area's), so about two thirds of the way to the background.
  const auto faded = [&](TColor AColor) { return TColorGradient::Create(AColor, background, 0, 100).GetAt(66); };

  struct TCase {
    const char* What;
    int32_t Selected;       // -1: none
    bool SelectedVisible;
    bool Fades;
  };
  const TCase cases[] = {
      {"none selected", -1, true, false},
      {"the middle one selected", 1, true, true},
      {"a hidden entry selected", 1, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    for (int32_t i = 0; i < 3; ++i) {
      TkyxGraphLayer_Legend_Item* item = Bottom->ItemsGet()->ItemGet(i);
      // Both flags are set on every entry in each case, which removes what the previous case left
      // behind. With Selected at -1 no index matches, so nothing is selected and all entries are
      // visible.
      item->SelectedSet(i == c.Selected);
      item->VisibleSet(i != c.Selected || c.SelectedVisible);
    }
    Paint(Bottom);
    for (int32_t i = 0; i < 3; ++i) {
      const TkyxGraphLayer_Legend_Item* item = Bottom->ItemsGet()->ItemGet(i);
      // A hidden entry draws neither square nor text. In the last case entry 1 is skipped, and
      // entries 0 and 2 must keep their full colours because a hidden selection does not cause
      // fading.
      if (!item->VisibleGet()) continue;
      const bool dim = c.Fades && i != c.Selected;
      const TRect r = item->PaintRect();
      const TRecordedCall* square = FillAt({r.Left, r.Top, r.Left + LineHeight(), r.Top + LineHeight()});
      ASSERT_NE(square, nullptr) << i;
      EXPECT_EQ(square->Brush.Color, dim ? faded(colors[i]) : colors[i]) << i;
      const TRecordedCall* text = TextOf("E" + std::to_string(i));
      ASSERT_NE(text, nullptr) << i;
      EXPECT_EQ(text->Font.Color, dim ? faded(clNavy) : clNavy) << i;
    }
    // The canvas keeps the legend's text colour for whatever paints next.
    EXPECT_EQ(Canvas.Font()->Color(), clNavy);
  }
}

TEST_F(LegendTest, EntrySettersLeaveRepaintingToTheCallerWhileTheFontRepaints) {
  TkyxGraphLayer_Legend_Item* item = Bottom->ItemsGet()->Add("Curve", clRed, nullptr);
  Graph->Invalidations = 0;
  item->ColorSet(clBlue);
  item->SelectedSet(true);
  item->VisibleSet(false);
  // Clearing the selection belongs to the silent group as well: it reports through the list's
  // OnChange, as the entry list test shows, but asks for no repaint.
  Bottom->ItemsGet()->ClearSelection();
  EXPECT_EQ(Graph->Invalidations, 0);
  EXPECT_EQ(item->ColorGet(), clBlue);
  EXPECT_FALSE(item->SelectedGet());
  EXPECT_FALSE(item->VisibleGet());

  Bottom->FontGet()->SetSize(14);
  // Only asks for at least one request; how many a font change causes is left open.
  EXPECT_GT(Graph->Invalidations, 0);
}

TEST_F(LegendTest, EntryListFindsByDataReportsChangesAndCountsOnlyVisibleSelections) {
  TkyxGraphLayer_Legend_Items* items = Bottom->ItemsGet();
  std::vector<TObject*> senders;
  struct TListener : TObject {
    explicit TListener(std::vector<TObject*>* ASenders) : Senders(ASenders) {}
    std::vector<TObject*>* Senders;
    void Changed(TObject* ASender) { Senders->push_back(ASender); }
  } listener(&senders);
  // The event keeps hold of a local object, so it has to be detached before this test ends.
  items->OnChange = TNotifyEvent::Of(&listener, &TListener::Changed);

  // These serve only as distinct addresses for the data pointers; their values play no part.
  int curveA = 0, curveB = 0, absent = 0;
  // The name set on a new entry reports that entry, last.
  TkyxGraphLayer_Legend_Item* a = items->Add("A", clRed, &curveA);
  // Adding may report more than one change, so only the last sender is compared.
  ASSERT_FALSE(senders.empty());
  EXPECT_EQ(senders.back(), a);
  TkyxGraphLayer_Legend_Item* b = items->Add("B", clBlue, &curveB);
  EXPECT_EQ(senders.back(), b);
  // Shares its data pointer with b, so that Find below has two candidates and must return the
  // earlier one.
  TkyxGraphLayer_Legend_Item* twin = items->Add("B again", clGreen, &curveB);
  EXPECT_EQ(senders.back(), twin);
  EXPECT_EQ(a->DisplayName(), "A");
  EXPECT_EQ(b->ColorGet(), clBlue);
  EXPECT_EQ(items->ItemGet(2), twin);

  TkyxGraphLayer_Legend_Item* found = nullptr;
  ASSERT_TRUE(items->Find(&curveB, found));
  EXPECT_EQ(found, b);  // the first in collection order
  // Preset to a real entry to show that a failed search leaves the output argument as it was.
  TkyxGraphLayer_Legend_Item* untouched = a;
  EXPECT_FALSE(items->Find(&absent, untouched));
  EXPECT_EQ(untouched, a);

  // A change of the whole list reports no entry.
  senders.clear();
  // Inside the update bracket the new name causes no report of its own; the end of the bracket
  // sends a single one with a null sender.
  items->BeginUpdate();
  a->SetDisplayName("A1");
  items->EndUpdate();
  EXPECT_EQ(senders, (std::vector<TObject*>{nullptr}));

  EXPECT_FALSE(items->SelectedExists());
  b->SelectedSet(true);
  // A selected but hidden entry does not count as a selection, the same rule that decides the
  // fading while painting.
  b->VisibleSet(false);
  EXPECT_FALSE(items->SelectedExists());
  b->VisibleSet(true);
  EXPECT_TRUE(items->SelectedExists());
  // With two entries selected, clearing still has to report once for the whole list rather than
  // once per entry.
  twin->SelectedSet(true);
  senders.clear();
  items->ClearSelection();
  EXPECT_FALSE(b->SelectedGet() || twin->SelectedGet());
  EXPECT_EQ(senders, (std::vector<TObject*>{nullptr}));

  TList list;
  // A leftover item shows that building the list replaces its contents: appending would give three
  // items, not two.
  list.Add(&absent);
  a->VisibleSet(false);
  items->VisibleListBuild(&list);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(0), b);
  EXPECT_EQ(list.Items(1), twin);
  EXPECT_THROW(items->VisibleListBuild(nullptr), EAssertionFailed);
  // The list lives on in the fixture while the listener dies with this body; a later change would
  // otherwise call a destroyed object.
  items->OnChange = {};
}

TEST_F(LegendTest, AnUnknownLocationFailsAndDrawsNothing) {
  auto* legend = Create<TLegendTestOddLocation>(Graph);
  legend->ItemsGet()->Add("Curve", clRed, nullptr);
  legend->LocationForce(static_cast<TkyxGraphLayer_Legend_Location>(2));
  Canvas.CallsClear();
  // Caught by hand because the message is checked as well as the exception type. The failure must
  // come before anything is drawn, hence the empty recording afterwards.
  try {
    legend->PaintTo(Canvas);
    ADD_FAILURE() << "painting did not fail";
  } catch (const EAssertionFailed& E) {
    EXPECT_NE(std::string(E.Message()).find("Legend location is not supported"), std::string::npos) << E.Message();
  }
  EXPECT_TRUE(Canvas.CallsOf(rckFillRect).empty());
  EXPECT_TRUE(Canvas.CallsOf(rckTextOut).empty());
  // Called directly, the entry list must reject the location itself, without relying on the
  // legend.
  EXPECT_THROW(legend->ItemsGet()->PaintTo(Canvas, static_cast<TkyxGraphLayer_Legend_Location>(2), CGraphRect, clWhite),
               EAssertionFailed);
  EXPECT_TRUE(Canvas.CallsOf(rckTextOut).empty());
  delete legend;
}

TEST_F(LegendTest, InDesignModeVisibleEntriesBecomeRegionsGrownByHalfTheSelectionSize) {
  Bottom->ItemsGet()->Add("One", clRed, nullptr);
  Bottom->ItemsGet()->Add("Hidden", clRed, nullptr)->VisibleSet(false);
  Bottom->ItemsGet()->Add("Three", clRed, nullptr);

  // In view mode a legend cannot be selected: no regions.
  Paint(Bottom);
  EXPECT_TRUE(Bottom->SelectionRegionsEmpty());

  Graph->ModeSet(gmDesign);
  TkyxGraphSelection* selection = Graph->Selection();
  // Pairs of selection size and expected growth: half the size rounded down, but at least 1. So 9
  // gives 4, and 1 gives 1 rather than 0.
  const std::pair<uint8_t, int32_t> sizes[] = {{1, 1}, {3, 1}, {4, 2}, {9, 4}, {10, 5}};
  for (const auto& [size, grow] : sizes) {
    SCOPED_TRACE(size);
    selection->SizeSet(size);
    // Regions stay as collected until they are cleared, so without this call the next paint would
    // keep the growth of the previous size.
    Bottom->SelectionInvalidate();
    Paint(Bottom);
    // Indices 0 and 2 only; the hidden entry between them gets no region.
    const std::vector<TRect> expected{Bottom->ItemsGet()->ItemGet(0)->PaintRect().Inflate(grow, grow),
                                      Bottom->ItemsGet()->ItemGet(2)->PaintRect().Inflate(grow, grow)};
    EXPECT_EQ(Bottom->SelectionRects(), expected);
    // Collected once per clearing, not on every paint.
    Paint(Bottom);
    EXPECT_EQ(Bottom->SelectionRects(), expected);
  }

  // Selected: the highlight over the regions.
  EXPECT_TRUE(Canvas.CallsOf(rckAlphaBlend).empty());
  Bottom->SelectedSet(true);
  Paint(Bottom);
  const auto blends = Canvas.CallsOf(rckAlphaBlend);
  // One blend covers both regions, and its clip restricts it to them.
  ASSERT_EQ(blends.size(), 1u);
  ASSERT_TRUE(blends[0]->Clipped);
  for (const TRect& r : Bottom->SelectionRects()) {
    EXPECT_TRUE(RegionContainsPixel(blends[0]->Clip, r.Left, r.Top));
    // Right and bottom edges are exclusive, so the last pixel inside lies one before them. The
    // check below of a pixel left of the first region shows that the clip really ends there.
    EXPECT_TRUE(RegionContainsPixel(blends[0]->Clip, r.Right - 1, r.Bottom - 1));
  }
  const TRect first = Bottom->SelectionRects()[0];
  EXPECT_FALSE(RegionContainsPixel(blends[0]->Clip, first.Left - 1, first.Top));
}

TEST_F(LegendTest, ARightLegendWithoutRoomPaintsWithoutFailing) {
  // The plotting area reaches the control's right edge: the legend has no
  // width, and entries of no width must not stop the paint.
  Fixture.GraphRectSet({60, 40, 640, 400});
  // Design mode makes the paint go through region collection too, which must leave out an entry
  // without area.
  Graph->ModeSet(gmDesign);
  Right->ItemsGet()->Add("Curve", clRed, nullptr);
  EXPECT_NO_THROW(Paint(Right));
  EXPECT_TRUE(Right->SelectionRegionsEmpty());
}

TEST_F(LegendTest, TheBottomLegendStartsBelowTheBottomAxisLabels) {
  TkyxGraphLayer_Axis* axis = Graph->Axis_Bottom();
  TkyxGraphLayer_ScaleText_Base* labels = axis->ScaleTextGet();
  labels->SpaceSet(5);
  Bottom->ItemsGet()->Add("Curve", clRed, nullptr);
  const int32_t h = LineHeight();
  // With a space of 5 and a line height of 12 the labels take 17 pixels. The legend's top moves
  // from 406 to 423 while its bottom stays at 480, so the centred entry moves down only from 437
  // to 445.
  const int32_t labelsHeight = labels->SpaceGet() + Canvas.TextHeight("123");

  struct TCase {
    const char* What;
    bool AxisVisible;
    bool LabelsVisible;
    int32_t Below;
  };
  const TCase cases[] = {
      {"axis and labels shown", true, true, labelsHeight},
      {"labels hidden", true, false, 0},
      {"axis hidden", false, true, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    axis->VisibleSet(c.AxisVisible);
    // Labels push the legend down only when both they and their axis are shown; either one hidden
    // gives an offset of 0.
    labels->VisibleSet(c.LabelsVisible);
    Paint(Bottom);
    TRect legend = BottomLegendRect();
    legend.Top += c.Below;
    EXPECT_EQ(Bottom->ItemsGet()->ItemGet(0)->PaintRect().Top, legend.Top + (legend.Height() - h) / 2);
  }
}

// The labels' "123" is measured with the labels' font height as the labels
// are drawn on that canvas: the height itself at the screen's resolution
// (also one that no whole point size gives), the size at another.
TEST_F(LegendTest, TheLabelsAreMeasuredWithTheHeightTheyAreDrawnWith) {
  class THeightLog : public TRecordingCanvasDevice {
  public:
    using TRecordingCanvasDevice::TRecordingCanvasDevice;
    TFontMetrics FontMetricsGet(const TFontData& AFont) override {
      // Notes the height of each font whose metrics are requested, then answers with the usual
      // fixed metrics.
      Heights.push_back(AFont.Height);
      return TRecordingCanvasDevice::FontMetricsGet(AFont);
    }
    std::vector<int32_t> Heights;
  };
  TkyxGraphLayer_ScaleText_Base* labels = Graph->Axis_Bottom()->ScaleTextGet();
  Graph->Axis_Bottom()->VisibleSet(true);
  labels->VisibleSet(true);
  // 14 px is 10.5 pt at 96 dpi.
  labels->FontGet()->SetHeight(-14);
  // Differs from the labels' height, so that the two can be told apart in the log.
  Bottom->FontGet()->SetHeight(-20);
  Bottom->ItemsGet()->Add("Curve", clRed, nullptr);
  for (const int32_t ppi : {96, 144}) {
    SCOPED_TRACE(ppi);
    TRecordingMetrics metrics = CLegendTestMetrics;
    metrics.PixelsPerInch = ppi;
    // The height the labels get on such a canvas.
    TCanvas drawn(std::make_unique<TRecordingCanvasDevice>(metrics));
    // Runs the labels' font through the canvas assignment to obtain the expected height, instead
    // of repeating the conversion here. At 96 pixels per inch the next check also compares it with
    // the plain number.
    CanvasFontAssign(drawn, *labels->FontGet());
    const int32_t expected = drawn.Font()->Height();
    if (ppi == 96) EXPECT_EQ(expected, -14);

    auto device = std::make_unique<THeightLog>(metrics);
    // The canvas takes ownership of the device, so this pointer is kept for reading the log and is
    // valid only as long as the canvas.
    THeightLog* log = device.get();
    TCanvas canvas(std::move(device));
    Bottom->PaintTo(canvas);
    // After painting, the canvas still carries the legend's font, which is why its height can be
    // read from there in the loop below.
    EXPECT_NE(std::find(log->Heights.begin(), log->Heights.end(), expected), log->Heights.end());
    // No other height than the legend's and the labels' was measured.
    for (const int32_t height : log->Heights)
      EXPECT_TRUE(height == expected || height == canvas.Font()->Height()) << height;
  }
}

TEST_F(LegendTest, UseParentFontTakesTheGraphFontFace) {
  Graph->FontNameSet("Graph Face");
  Bottom->ItemsGet()->Add("Curve", clRed, nullptr);
  EXPECT_TRUE(Bottom->UseParentFontGet());
  // The legend's own font keeps its name; the graph's face is substituted only in what is drawn.
  // That is why switching the option off brings the old face back without setting it again.
  EXPECT_EQ(Bottom->FontGet()->Name(), "Segoe UI");
  Paint(Bottom);
  ASSERT_NE(TextOf("Curve"), nullptr);
  EXPECT_EQ(TextOf("Curve")->Font.Name, "Graph Face");

  Bottom->UseParentFontSet(false);
  Paint(Bottom);
  ASSERT_NE(TextOf("Curve"), nullptr);
  EXPECT_EQ(TextOf("Curve")->Font.Name, "Segoe UI");
}

TEST_F(LegendTest, AssignCopiesFontAndLocationButNotTheEntries) {
  Bottom->FontGet()->SetSize(13);
  // Using the graph's font is the default, so switching it off makes the copied value
  // distinguishable from the target's own.
  Bottom->UseParentFontSet(false);
  Bottom->ItemsGet()->Add("Curve", clRed, nullptr);
  Right->Assign(Bottom);
  EXPECT_EQ(Right->Location(), glllBottom);
  EXPECT_EQ(Right->FontGet()->Size(), 13);
  EXPECT_FALSE(Right->UseParentFontGet());
  EXPECT_EQ(Right->ItemsGet()->Count(), 0);
  // The spacing is not copied: the target keeps the third of a line that the right legend's
  // columns use.
  EXPECT_DOUBLE_EQ(Right->ItemsGet()->SpaceSymbols(), 1.0 / 3.0);
}

// Setting the font skips only the legend's own font object: another font,
// even one with the same settings, is taken and announced.
TEST_F(LegendTest, FontSetAnnouncesEveryFontButTheLegendsOwn) {
  struct TEar : TObject {
    void Changed(TObject*, TObject*, TObject*, const std::string& AName) { Heard.push_back(AName); }
    std::vector<std::string> Heard;
  } ear;
  const auto handler = TkyxPropertyChangeNotifyEvent::Of(&ear, &TEar::Changed);
  Bottom->PropertyChangeNotificationAdd(handler);

  Bottom->FontSet(Bottom->FontGet());
  EXPECT_TRUE(ear.Heard.empty());

  TFont same;
  same.Assign(Bottom->FontGet());
  // Identity decides, not equality: a separate font object is announced even though nothing about
  // it differs.
  Bottom->FontSet(&same);
  EXPECT_EQ(ear.Heard, (std::vector<std::string>{"Font"}));

  TFont other;
  other.Assign(Bottom->FontGet());
  other.SetSize(17);
  Bottom->FontSet(&other);
  EXPECT_EQ(ear.Heard, (std::vector<std::string>{"Font", "Font"}));
  EXPECT_EQ(Bottom->FontGet()->Size(), 17);
  // The listener is a local object and must be removed before it goes out of scope.
  Bottom->PropertyChangeNotificationRemove(&ear);
}

// The entries come back with name, colour, selection and visibility, in
// both file formats; their data pointers are not stored.
TEST_F(LegendTest, EntriesSurviveStorageInBothFormats) {
  int curve = 0;
  TkyxGraphLayer_Legend_Items* items = Bottom->ItemsGet();
  // A non-null data pointer, so that finding null after loading proves it was not stored. The
  // second entry has both flags opposite to the first, which would reveal flags that were lost or
  // mixed up.
  items->Add("Left", clRed, &curve);
  TkyxGraphLayer_Legend_Item* hidden = items->Add("Right", clBlue, &curve);
  hidden->SelectedSet(true);
  hidden->VisibleSet(false);

  const auto check = [](TkyxGraphLayer_Legend_Items* ALoaded) {
    // Inside a lambda a failed assertion leaves only the lambda, so the code after each call still
    // deletes the loaded legend.
    ASSERT_EQ(ALoaded->Count(), 2);
    const TkyxGraphLayer_Legend_Item* first = ALoaded->ItemGet(0);
    const TkyxGraphLayer_Legend_Item* second = ALoaded->ItemGet(1);
    EXPECT_EQ(const_cast<TkyxGraphLayer_Legend_Item*>(first)->DisplayName(), "Left");
    EXPECT_EQ(first->ColorGet(), clRed);
    EXPECT_TRUE(first->VisibleGet());
    EXPECT_FALSE(first->SelectedGet());
    EXPECT_EQ(const_cast<TkyxGraphLayer_Legend_Item*>(second)->DisplayName(), "Right");
    EXPECT_EQ(second->ColorGet(), clBlue);
    EXPECT_FALSE(second->VisibleGet());
    EXPECT_TRUE(second->SelectedGet());
    EXPECT_EQ(first->Data(), nullptr);
  };

  {
    // Declared before the storages that refer to it, so it is destroyed after them.
    TPlainText text;
    std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
    storage->ObjectStore(kyxosdSave, Bottom, "LegendBottom", "");
    auto* loaded = Create<TkyxGraphLayer_LegendBottom>(Graph);
    // Loading must replace existing entries; if this one survived, the count would be 3.
    loaded->ItemsGet()->Add("Stale", clGreen, nullptr);
    // A second storage reads the text, so the result can come only from what was written there.
    std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> reader(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
    reader->ObjectStore(kyxosdLoad, loaded, "LegendBottom", "");
    SCOPED_TRACE("plain text");
    check(loaded->ItemsGet());
    delete loaded;
  }
  {
    IRef<IXmlDocument> document = TkyxRTTI_ObjectStorage_XML::ObjectToXMLDocument(Bottom, "LegendBottom", "");
    ASSERT_TRUE(document);
    auto* loaded = Create<TkyxGraphLayer_LegendBottom>(Graph);
    // Goes through the document's text rather than the document object, so writing and parsing the
    // XML are covered as well.
    TkyxRTTI_ObjectStorage_XML::ObjectFromXMLText(document->SaveToText(false, ""), loaded, "LegendBottom", "");
    SCOPED_TRACE("XML");
    check(loaded->ItemsGet());
    delete loaded;
  }
}

}  // namespace
}  // namespace kyx
