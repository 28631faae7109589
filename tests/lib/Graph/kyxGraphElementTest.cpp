/*
 * Checks the behaviour that graph elements share: default names, captions, visibility, selection,
 * layer types, change notices and freeing. Fixture tests add elements to a small TTestGraph, drive
 * them through their setters and compare what was logged, either as "label:Property" entries in
 * the recorder or as characters in an element's Hooks string. Both logs accumulate within a test,
 * so an expected value covers every logged step since watching began or the log was cleared. Tests
 * that add selection regions switch the graph to gmDesign first, because gmView refuses them. The
 * last test runs the same kind of element against a TkyxGraph instead of the small test graph.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxTypes.h"
#include "lib/Graph/kyxGraphSelectableElement.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/TypInfo.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "tests/lib/Graph/kyxGraphElementTestGraph.h"
#include "tests/lib/Graph/kyxGraphTestSupport.h"

namespace kyx {
namespace {

using graphelementtest::TChangeRecorder;
using graphelementtest::TkyxGraphLayer_TestLine_Bottom;
using graphelementtest::TkyxGraphLayer_TestLine_BottomDerived;
using graphelementtest::TkyxGraphTestComments;
using graphelementtest::TTestGraph;
using graphelementtest::TTestLayerWithoutType;
using graphelementtest::TTestSelectable;

using graphelementtest::Strings;

// Members are destroyed in reverse order, so the recorder goes before the graph and its watched
// elements, unless a test resets the graph itself.
class kyxGraphElementTest : public testing::Test {
protected:
  // Held by pointer so that a test can destroy the graph midway and still read the recorder
  // afterwards.
  std::unique_ptr<TTestGraph> FGraph = std::make_unique<TTestGraph>();
  TChangeRecorder FRecorder;
};

TEST_F(kyxGraphElementTest, ANilOwnerFailsTheConsistencyCheck) {
  EXPECT_THROW(Create<TTestSelectable>(nullptr), EAssertionFailed);
}

// The default name comes from the owner's property that holds the element,
// else from the class name without its graph prefixes.
TEST_F(kyxGraphElementTest, DefaultNamesComeFromTheHoldingPropertyOrTheClass) {
  auto* line = FGraph->ElementAdd<TkyxGraphLayer_TestLine_Bottom>();
  auto* comments = FGraph->ElementAdd<TkyxGraphTestComments>();
  auto* held = FGraph->ElementAdd<TTestSelectable>();
  // The property must hold the element before the first NameGet, since that call fixes the default
  // name. Without this line the name would come from the class instead.
  FGraph->Axis_BottomSet(held);

  // TkyxGraphLayer_TestLine_Bottom loses its prefix TkyxGraphLayer_, and the rest is split at
  // capitals and the underscore into "Test Line Bottom".
  EXPECT_EQ(line->NameGet(), "Test Line Bottom");
  EXPECT_EQ(comments->NameGet(), "Test Comments");
  EXPECT_EQ(held->NameGet(), "Axis Bottom");
  for (TkyxGraphElement* e : {static_cast<TkyxGraphElement*>(line), static_cast<TkyxGraphElement*>(comments),
                              static_cast<TkyxGraphElement*>(held)}) {
    EXPECT_FALSE(e->NameIsStored());
    // Asks through the published property's type information as well, so that the stored rule seen
    // from there must agree with NameIsStored.
    EXPECT_FALSE(IsStoredProp(e, GetPropInfo(e, "Name")));
    // The caption follows only a name that was set, so a default name leaves it empty.
    EXPECT_EQ(e->CaptionGet(), "");
    EXPECT_FALSE(e->CaptionIsStored());
  }
  // Computed once: the element keeps its name when the property lets go.
  FGraph->Axis_BottomSet(nullptr);
  EXPECT_EQ(held->NameGet(), "Axis Bottom");
}

TEST_F(kyxGraphElementTest, NameAndCaptionAnnounceAndStoreOnlyWhatDiffersFromTheirDefaults) {
  auto* e = FGraph->ElementAdd<TkyxGraphLayer_TestLine_Bottom>();
  FRecorder.Watch(e, "e");

  e->NameSet("Ruler");
  // Repeating the current name must add no entry; the log compared below has a single "e:Name" for
  // both calls.
  e->NameSet("Ruler");
  EXPECT_EQ(e->NameGet(), "Ruler");
  EXPECT_TRUE(e->NameIsStored());
  EXPECT_EQ(e->CaptionGet(), "Ruler");  // follows the set name
  EXPECT_FALSE(e->CaptionIsStored());

  e->CaptionSet("Ruler");  // the current caption: nothing
  e->CaptionSet("Frequency");
  EXPECT_EQ(e->CaptionGet(), "Frequency");
  EXPECT_TRUE(e->CaptionIsStored());

  // The current name clears the explicit caption, which then follows the name.
  e->CaptionSet("Ruler");
  EXPECT_FALSE(e->CaptionIsStored());
  // The visible caption changes along with the name here, yet only "e:Name" is logged.
  e->NameSet("Scale");
  EXPECT_EQ(e->CaptionGet(), "Scale");
  // In order: name to Ruler, caption to Frequency, caption cleared by Ruler, name to Scale. The
  // repeated name and the caption equal to the current one left nothing.
  EXPECT_EQ(FRecorder.Log, Strings({"e:Name", "e:Caption", "e:Caption", "e:Name"}));

  // Without a set name, the caption reads the empty set name even after it
  // was set to the default name.
  auto* other = FGraph->ElementAdd<TkyxGraphTestComments>();
  other->CaptionSet("Notes");
  // Matches the current default name, so "Notes" is cleared rather than replaced, and the caption
  // falls back to the set name, which is empty.
  other->CaptionSet("Test Comments");
  EXPECT_EQ(other->CaptionGet(), "");
}

TEST_F(kyxGraphElementTest, VisibleIsPublishedWithDefaultTrueAndAnnouncedOnChange) {
  auto* e = FGraph->ElementAdd<TTestSelectable>();
  const TPropInfo* prop = GetPropInfo(e, "Visible");
  ASSERT_NE(prop, nullptr);
  EXPECT_EQ(prop->Default, 1);
  EXPECT_TRUE(e->Visible());
  FRecorder.Watch(e, "e");
  e->VisibleSet(true);
  e->VisibleSet(false);
  // Writing through the type information must announce just like the setter. With the first call
  // changing nothing, true to false and back to true gives two entries.
  SetOrdProp(e, "Visible", 1);
  EXPECT_EQ(FRecorder.Log, Strings({"e:Visible", "e:Visible"}));

  e->BeginUpdate();
  e->BeginUpdate();
  // Updates nest: after two begins, one end still leaves the element updating, and only the second
  // finishes it.
  e->EndUpdate();
  EXPECT_TRUE(e->IsUpdating());
  e->EndUpdate();
  EXPECT_FALSE(e->IsUpdating());
}

TEST_F(kyxGraphElementTest, FreeingAVisibleElementHidesItFirstUnlessTheGraphGoes) {
  auto* shown = FGraph->ElementAdd<TTestSelectable>();
  auto* hidden = FGraph->ElementAdd<TTestSelectable>();
  // Done before watching starts, so this change is not in the log and any later entry for this
  // element would come from freeing it.
  hidden->VisibleSet(false);
  FRecorder.Watch(shown, "shown");
  FRecorder.Watch(hidden, "hidden");
  FGraph->ElementFree(shown);
  FGraph->ElementFree(hidden);
  EXPECT_EQ(FRecorder.Log, Strings({"shown:Visible"}));

  auto* last = FGraph->ElementAdd<TTestSelectable>();
  FRecorder.Watch(last, "last");
  // Drops the entry left by the first half, so that the log is empty unless destroying the graph
  // announces something.
  FRecorder.Log.clear();
  FGraph.reset();
  EXPECT_TRUE(FRecorder.Log.empty());
}

TEST_F(kyxGraphElementTest, AssignCopiesIntoTheSameClassOnly) {
  auto* source = FGraph->ElementAdd<TTestSelectable>();
  auto* dest = FGraph->ElementAdd<TTestSelectable>();
  source->VisibleSet(false);
  FRecorder.Watch(dest, "dest");
  dest->Assign(source);
  EXPECT_FALSE(dest->Visible());
  // One entry shows that the copied value is announced like a direct change.
  EXPECT_EQ(FRecorder.Log, Strings({"dest:Visible"}));
  // The selection is of another class than the source, so the assignment is refused.
  EXPECT_THROW(FGraph->SelectionGet()->Assign(source), EInvalidCast);
}

TEST_F(kyxGraphElementTest, SelectionRegionsAreAddedOnlyInSelectableModesAndNeverEmpty) {
  auto* e = FGraph->ElementAdd<TTestSelectable>();
  // Caught by hand rather than with EXPECT_THROW because the message must also name the refused
  // method.
  try {
    e->SelectionRegionAdd({0, 0, 10, 10});
    ADD_FAILURE() << "added in gmView";
  } catch (const EAssertionFailed& error) {
    EXPECT_NE(std::string(error.Message()).find("SelectionRegionAdd"), std::string::npos) << error.Message();
  }
  EXPECT_TRUE(e->SelectionRegionsEmpty());

  FGraph->ModeSet(gmDesign);
  // Zero width, zero height, and a left edge of 6 beyond a right edge of 5 all count as empty.
  for (TRect empty : {TRect{5, 0, 5, 10}, TRect{0, 5, 10, 5}, TRect{6, 0, 5, 10}})
    EXPECT_THROW(e->SelectionRegionAdd(empty), EAssertionFailed);
  // Refused rectangles must fail before the change hook runs; each accepted one below adds an "r".
  EXPECT_EQ(e->Hooks, "");

  e->SelectionRegionAdd({0, 0, 10, 10});
  e->SelectionRegionAdd({20, 5, 30, 8});
  EXPECT_EQ(e->SelectionRectsCount(), 2);
  ASSERT_EQ(e->SelectionRects().size(), 2u);
  EXPECT_EQ(e->Hooks, "rr");

  // Right and bottom edges lie outside.
  const struct {
    TPoint Point;
    bool Inside;
  } hits[] = {{{0, 0}, true},   {{9, 9}, true},   {{10, 5}, false}, {{5, 10}, false},
              {{25, 6}, true},  {{25, 8}, false}, {{15, 5}, false}, {{29, 5}, true}};
  // The point 15,5 lies between the two rectangles, so a test against their common bounds would
  // wrongly report a hit.
  for (auto h : hits) EXPECT_EQ(e->MouseInSelection(h.Point), h.Inside) << h.Point.X << "," << h.Point.Y;

  e->SelectionInvalidate();
  e->SelectionInvalidate();
  EXPECT_TRUE(e->SelectionRegionsEmpty());
  EXPECT_EQ(e->SelectionRectsCount(), 0);
  EXPECT_FALSE(e->MouseInSelection({5, 5}));
  EXPECT_EQ(e->Hooks, "rrr");  // clearing what is empty calls no hook
}

TEST_F(kyxGraphElementTest, SelectedWorksInEveryModeThroughTheGraphSelection) {
  auto* e = FGraph->ElementAdd<TTestSelectable>();
  TkyxGraphSelection* selection = FGraph->SelectionGet();
  EXPECT_EQ(GraphSelectionGet(FGraph.get()), selection);
  ASSERT_EQ(GraphModeGet(FGraph.get()), gmView);
  // The mode check says no, yet setting Selected from code still works below; the mode does not
  // restrict it.
  EXPECT_FALSE(e->SelectableInModeCheck());

  e->SelectedSet(true);
  EXPECT_TRUE(e->SelectedGet());
  EXPECT_EQ(selection->IndexOf(e), 0);
  e->SelectedSet(true);  // unchanged: no toggle
  EXPECT_EQ(selection->Count(), 1);
  e->SelectedSet(false);
  EXPECT_FALSE(e->SelectedGet());
  // One "+" for selecting and one "-" for deselecting; the repeated call in between ran no hook.
  EXPECT_EQ(e->Hooks, "+-");
}

TEST_F(kyxGraphElementTest, ElementDefaultsCursorModesAndForcedVisibility) {
  auto* layer = FGraph->ElementAdd<TkyxGraphTestComments>();
  EXPECT_EQ(layer->Cursor(), crHandPoint);
  EXPECT_EQ(static_cast<int>(crHandPoint), -21);
  EXPECT_TRUE(layer->SelectableInModesGet() == TkyxGraphModes{gmDesign});
  EXPECT_FALSE(layer->ForceVisibleWhenSelected());
  EXPECT_EQ(layer->SelectedLayerGet(), layer);
  EXPECT_EQ(layer->SelectedLayer(), layer);
  // These default handlers have no result to compare; the calls just have to return without
  // throwing.
  layer->MouseCapturedHandle();
  layer->MouseCaptureReleasedHandle();
}

TEST_F(kyxGraphElementTest, LayerTypesAreClassOperations) {
  EXPECT_EQ(FGraph->ElementAdd<TkyxGraphTestComments>()->Type_(), gltComments);
  EXPECT_EQ(FGraph->ElementAdd<TkyxGraphLayer_TestLine_Bottom>()->Type_(), CkyxGraphLayerType_AxisLineLayer);
  // The derived class reports the same type as its base line layer.
  EXPECT_EQ(FGraph->ElementAdd<TkyxGraphLayer_TestLine_BottomDerived>()->Type_(), CkyxGraphLayerType_AxisLineLayer);
  EXPECT_EQ(static_cast<int>(CkyxGraphLayerType_AxisLineLayer), 253);
  EXPECT_EQ(static_cast<int>(CkyxGraphLayerType_AxisTextLayer), 254);

  // The type can also be asked of a class, by class reference or template argument, without an
  // instance.
  EXPECT_EQ(TkyxGraphLayer::Type__(TkyxGraphTestComments::ClassRef()), gltComments);
  EXPECT_EQ(TkyxGraphLayer::Type__<TkyxGraphLayer_TestLine_Bottom>(), CkyxGraphLayerType_AxisLineLayer);

  EXPECT_THROW(TkyxGraphLayer::Type_Get(), EkyxNotImplemented);
  try {
    // Creation itself must fail, and the message has to name both the class and the missing method
    // so that the culprit can be found.
    Create<TTestLayerWithoutType>(FGraph.get());
    ADD_FAILURE() << "a layer without a type was made";
  } catch (const EkyxNotImplemented& error) {
    EXPECT_NE(std::string(error.Message()).find("TTestLayerWithoutType"), std::string::npos) << error.Message();
    EXPECT_NE(std::string(error.Message()).find("Type_Get"), std::string::npos) << error.Message();
  }
}

TEST_F(kyxGraphElementTest, LayerNotificationsAddDefaultRegistersTheHandler) {
  auto* layer = FGraph->ElementAdd<TkyxGraphTestComments>();
  std::vector<std::string> names;
  struct TReceiver : TObject {
    std::vector<std::string>* Names;
    void Changed(TObject*, TObject*, TObject*, const std::string& AName) { Names->push_back(AName); }
  } receiver;
  receiver.Names = &names;
  layer->PropertyChangeNotificationsAddDefault(TkyxPropertyChangeNotifyEvent::Of(&receiver, &TReceiver::Changed));
  layer->VisibleSet(false);
  // Removal goes by receiver. It must happen before the local receiver goes out of scope, because
  // the layer belongs to the fixture's graph and would otherwise keep a handler to a dead object.
  layer->PropertyChangeNotificationRemove(&receiver);
  EXPECT_EQ(names, Strings({"Visible"}));
}

// The highlight is the selection's translucent pixel, stretched over the
// client rectangle through a clip of the element's regions.
TEST_F(kyxGraphElementTest, SelectionHighlightTintsExactlyTheRegionsAndRestoresTheClip) {
  FGraph->ModeSet(gmDesign);
  auto* e = FGraph->ElementAdd<TTestSelectable>();
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf32bit);
  bitmap.SetSize(40, 30);
  TCanvas& canvas = *bitmap.Canvas();
  auto fillWhite = [&] {
    canvas.Brush()->SetColor(clWhite);
    canvas.FillRect({0, 0, 40, 30});
  };
  fillWhite();
  // With no regions, the pixel staying white shows that an empty set is not treated as an
  // unrestricted clip.
  e->SelectionHighlightDraw(canvas);  // no regions: nothing
  EXPECT_EQ(bitmap.PixelColorGet(3, 3), clWhite);

  e->SelectionRegionAdd({2, 2, 6, 5});
  e->SelectionRegionAdd({30, 20, 35, 28});
  e->SelectionHighlightDraw(canvas);
  // White under blue at 30 % opacity: red and green 255 * 0.7 (+1 for the
  // rounding up of the premultiplied pixel), blue 255.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      // Same half-open bounds as the regions: 4 by 3 plus 5 by 8 pixels, 52 tinted out of 1200.
      const bool inside = (x >= 2 && x < 6 && y >= 2 && y < 5) || (x >= 30 && x < 35 && y >= 20 && y < 28);
      const int32_t rgb = ColorToRGB(bitmap.PixelColorGet(x, y));
      if (inside) {
        // 255 * 0.7 is 178.5, so the tolerance of 1 admits either rounding. Red is the low byte of
        // the colour and blue the third.
        EXPECT_NEAR(rgb & 0xFF, 178, 1) << x << "," << y;
        EXPECT_NEAR((rgb >> 8) & 0xFF, 178, 1) << x << "," << y;
        EXPECT_EQ((rgb >> 16) & 0xFF, 255) << x << "," << y;
      } else {
        // Asserts rather than expects, so a highlight that spills over stops at the first wrong
        // pixel instead of reporting hundreds.
        ASSERT_EQ(rgb, 0xFFFFFF) << x << "," << y;
      }
    }
  // The clip is the client rectangle again.
  canvas.Brush()->SetColor(clBlack);
  canvas.FillRect({0, 0, 40, 30});
  // Both sampled points lie outside the two regions, so they would still be white if the
  // highlight's clip were in force.
  EXPECT_EQ(ColorToRGB(bitmap.PixelColorGet(20, 10)), 0);
  EXPECT_EQ(ColorToRGB(bitmap.PixelColorGet(39, 29)), 0);
}

// The graph control publishes what the elements read by name; the elements
// reach it without knowing its class.
TEST(kyxGraphElementOnGraph, ElementsReachTheGraphByItsPublishedNames) {
  TkyxGraphTestGraph g({}, {0, 0, 640, 480}, {60, 40, 620, 430});
  TkyxGraph* graph = g.Graph;
  // Declared after the graph holder, so the element is freed before its graph even if the test
  // ends early.
  std::unique_ptr<TTestSelectable> e(Create<TTestSelectable>(graph));
  EXPECT_EQ(e->ClientRect(), (TRect{0, 0, 640, 480}));
  EXPECT_EQ(e->GraphRect(), (TRect{60, 40, 620, 430}));
  EXPECT_EQ(graph->Axis_Bottom()->NameGet(), "Axis Bottom");
  // Owned by the graph but held by the axis: named after its class.
  TkyxGraphElement* axisLine = graph->Axis_Bottom()->AxisLineGet();
  EXPECT_EQ(axisLine->NameGet(), "Axis Line Bottom");
  EXPECT_FALSE(axisLine->NameIsStored());
  EXPECT_EQ(axisLine->CaptionGet(), "");
  // Black fades to 204 in each channel, which is 80 % of the way to white.
  EXPECT_EQ(ColorFadedGet(graph, clBlack), static_cast<TColor>(0xCCCCCC));

  graph->ModeSet(gmDesign);
  EXPECT_EQ(GraphModeGet(graph), gmDesign);
  e->SelectedSet(true);
  EXPECT_EQ(GraphSelectionGet(graph)->ElementGet(0), e.get());
  graph->HeaderText()->SelectionRegionAdd({70, 5, 600, 30});
  // Called on the graph, yet it must clear the region just added to the header text, an element
  // the graph made itself.
  GraphSelectionInvalidateAll(graph);
  EXPECT_TRUE(graph->HeaderText()->SelectionRegionsEmpty());
  e.reset();
  // Freeing a selected element must also take it out of the selection, which would otherwise keep
  // a pointer to it.
  EXPECT_EQ(GraphSelectionGet(graph)->Count(), 0);
}

}  // namespace
}  // namespace kyx
