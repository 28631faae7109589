/*
 * Checks how elements enter and leave a graph's selection, which notifications go out and in what
 * order, and how colour and transparency become the highlight pixel. A new graph per test supplies
 * the selection and the elements, while the recorder turns notifications from watched objects into
 * "tag:Property" strings that are compared as an ordered list. Elements keep their own trace, "+"
 * on entering the selection and "-" on leaving it, so both sides of a change can be checked.
 * Settings are written through setters and by published property name, in the loading state too,
 * because a stored value must obey the same limits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/Graph/kyxGraphSelectableElement.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/TypInfo.h"
#include "tests/lib/Graph/kyxGraphElementTestGraph.h"

namespace kyx {
namespace {

using graphelementtest::TChangeRecorder;
using graphelementtest::TTestGraph;
using graphelementtest::TTestSelectable;

using graphelementtest::Strings;

// Bytes blue, green, red, alpha of the 1 x 1 highlight.
struct TPixel {
  // Held as int because a uint8_t would be streamed as a character, which makes failure messages
  // unreadable.
  int B, G, R, A;
  friend bool operator==(const TPixel&, const TPixel&) = default;
};
TPixel PixelOf(const TBitmap& ABitmap) {
  // Takes the first four bytes of row 0, so the bitmap must be 32 bits deep and at least one pixel
  // wide.
  const uint8_t* p = ABitmap.ScanLine(0);
  return {p[0], p[1], p[2], p[3]};
}
// Lets a failed EXPECT_EQ print the four channels by name instead of a raw byte dump.
std::ostream& operator<<(std::ostream& AStream, const TPixel& APixel) {
  return AStream << "B" << APixel.B << " G" << APixel.G << " R" << APixel.R << " A" << APixel.A;
}

class kyxGraphSelectionTest : public testing::Test {
protected:
  TkyxGraphSelection* Selection() { return FGraph->SelectionGet(); }
  std::unique_ptr<TTestGraph> FGraph = std::make_unique<TTestGraph>();
  // Declared after the graph, so it is destroyed before the objects it watches.
  TChangeRecorder FRecorder;
};

TEST_F(kyxGraphSelectionTest, PublishedPropertiesStartAtTheirDeclaredDefaults) {
  const struct {
    const char* Name;
    int64_t Default;
  } props[] = {{"Alpha", 70},        {"Color", clBlue}, {"DataLine_BorderInside", 1}, {"DataLine_BorderOutside", 1},
               {"DataLine_UseLineColor", 0}, {"Distance", 8},   {"Size", 4}};
  for (auto p : props) {
    SCOPED_TRACE(p.Name);
    const TPropInfo* info = GetPropInfo(Selection(), p.Name);
    ASSERT_NE(info, nullptr);
    // Two values that can drift apart are compared: the default declared in the property info and
    // what a new selection really holds.
    EXPECT_EQ(info->Default, p.Default);
    EXPECT_EQ(GetOrdProp(Selection(), info), p.Default);
  }
  EXPECT_EQ(Selection()->Count(), 0);
}

TEST_F(kyxGraphSelectionTest, SettersAnnounceChangesOnlyAndDistanceNever) {
  FRecorder.Watch(Selection(), "s");
  // The values differ from the defaults, for otherwise the first write would be as silent as the
  // repeated one.
  const struct {
    const char* Name;
    int64_t Value;
  } changes[] = {{"Alpha", 30}, {"Color", clRed}, {"DataLine_BorderInside", 3}, {"DataLine_BorderOutside", 2},
                 {"DataLine_UseLineColor", 1}, {"Size", 6}, {"Distance", 12}};
  std::vector<std::string> expected;
  for (auto c : changes) {
    SetOrdProp(Selection(), c.Name, c.Value);
    // Writing the same value again must stay silent, so the expected log gets a single entry per
    // name.
    SetOrdProp(Selection(), c.Name, c.Value);
    EXPECT_EQ(GetOrdProp(Selection(), c.Name), c.Value) << c.Name;
    if (std::string(c.Name) != "Distance") expected.push_back(std::string("s:") + c.Name);
  }
  EXPECT_EQ(FRecorder.Log, expected);
}

// A Size of 0 (no grab margin, empty regions refused) or above 10 from a
// stored file must not reach the painting code.
TEST_F(kyxGraphSelectionTest, SizeIsKeptBetweenOneAndTenAlsoWhenLoaded) {
  const struct {
    int In, Out;
  } cases[] = {{0, 1}, {1, 1}, {5, 5}, {10, 10}, {11, 10}, {255, 10}};
  for (auto c : cases) {
    Selection()->SizeSet(static_cast<uint8_t>(c.In));
    EXPECT_EQ(Selection()->Size(), c.Out) << c.In;
    SetOrdProp(Selection(), "Size", 4);
    Selection()->StateSet(kyxposLoading);
    SetOrdProp(Selection(), "Size", c.In);
    // The result is read only once loading has ended, as a user of a loaded graph would see it.
    Selection()->StateSet(kyxposReady);
    EXPECT_EQ(Selection()->Size(), c.Out) << "loaded " << c.In;
  }
}

// A transparency above 100 percent from a stored file or a caller must not
// reach the highlight, whose transparency may not exceed 100.
TEST_F(kyxGraphSelectionTest, AlphaIsKeptAtOneHundredAtMostAlsoWhenLoaded) {
  const struct {
    int In, Out;
  } cases[] = {{0, 0}, {70, 70}, {100, 100}, {101, 100}, {150, 100}, {254, 100}, {255, 100}};
  for (auto c : cases) {
    SCOPED_TRACE(c.In);
    Selection()->AlphaSet(static_cast<TPercent>(c.In));
    EXPECT_EQ(Selection()->Alpha(), c.Out);
    // 50 is no expected result in the table, so a load that changed nothing would fail in each
    // case.
    SetOrdProp(Selection(), "Alpha", 50);
    Selection()->StateSet(kyxposLoading);
    SetOrdProp(Selection(), "Alpha", c.In);
    Selection()->StateSet(kyxposReady);
    EXPECT_EQ(Selection()->Alpha(), c.Out) << "loaded";
    // The caller owns this bitmap, unlike the cached one of HighlightBitmapGet. For 150 it is
    // built at 100, so the cached pixel must match a fully transparent one.
    std::unique_ptr<TBitmap> expected(Selection()->HighlightBitmapCreate(clBlue, static_cast<TPercent>(c.Out)));
    EXPECT_EQ(PixelOf(*Selection()->HighlightBitmapGet()), PixelOf(*expected));
  }
}

TEST_F(kyxGraphSelectionTest, SelectingTwiceToggles) {
  auto* e = FGraph->ElementAdd<TTestSelectable>();
  FRecorder.Watch(Selection(), "s");
  FRecorder.Watch(e, "e");
  Selection()->Select(e);
  EXPECT_EQ(Selection()->IndexOf(e), 0);
  // The element announces its own change before the selection reports it, on entering as on
  // leaving.
  EXPECT_EQ(FRecorder.Log, Strings({"e:Selected", "s:Element"}));
  EXPECT_EQ(e->Hooks, "+");
  FRecorder.Log.clear();
  Selection()->Select(e);
  EXPECT_EQ(Selection()->IndexOf(e), -1);
  EXPECT_EQ(FRecorder.Log, Strings({"e:Selected", "s:Element"}));
  EXPECT_EQ(e->Hooks, "+-");
  // Released: the selection no longer listens to the element.
  e->VisibleSet(false);
  // Deleting an element that has already left does nothing; a second "-" in Hooks would show
  // otherwise.
  Selection()->Delete(e);
  EXPECT_EQ(e->Hooks, "+-");
}

TEST_F(kyxGraphSelectionTest, ClearDeselectsFromTheLastAndAnnouncesElementsOnce) {
  FRecorder.Watch(Selection(), "s");
  // Clearing an empty selection must not even send the closing "Elements".
  Selection()->Clear();
  EXPECT_TRUE(FRecorder.Log.empty());

  auto* a = FGraph->ElementAdd<TTestSelectable>();
  auto* b = FGraph->ElementAdd<TTestSelectable>();
  auto* c = FGraph->ElementAdd<TTestSelectable>();
  for (auto* e : {a, b, c}) e->SelectedSet(true);
  ASSERT_EQ(Selection()->ElementGet(2), c);
  FRecorder.Watch(a, "a");
  FRecorder.Watch(b, "b");
  FRecorder.Watch(c, "c");
  // Selecting the three has already logged entries for the selection; only those of Clear are
  // wanted below.
  FRecorder.Log.clear();
  Selection()->Clear();
  // Removal runs c, b, a, with a pair of entries for each element, and one "Elements" closes the
  // whole run.
  EXPECT_EQ(FRecorder.Log, Strings({"c:Selected", "s:Element", "b:Selected", "s:Element", "a:Selected", "s:Element",
                                    "s:Elements"}));
  EXPECT_EQ(Selection()->Count(), 0);
}

TEST_F(kyxGraphSelectionTest, FreedElementsLeaveWithoutTheirHandler) {
  auto* a = FGraph->ElementAdd<TTestSelectable>();
  auto* b = FGraph->ElementAdd<TTestSelectable>();
  std::string hooksOfB;
  // The trace goes to a string outside the element, because b's own Hooks is gone once b is freed.
  b->HooksOutside = &hooksOfB;
  a->SelectedSet(true);
  b->SelectedSet(true);
  a->VisibleSet(false);  // hidden in gmView: leaves the selection
  ASSERT_EQ(Selection()->Count(), 1);
  // Forced visibility keeps b selected although it is hidden, so b is still in the selection when
  // it is freed.
  b->ForceVisible = true;
  b->VisibleSet(false);
  FRecorder.Watch(Selection(), "s");
  FGraph->ElementFree(b);
  EXPECT_EQ(Selection()->Count(), 0);
  EXPECT_EQ(FRecorder.Log, Strings({"s:Element"}));
  // No "-" follows: the selection drops an element that is being destroyed without running its
  // handler, yet still announces the change once.
  EXPECT_EQ(hooksOfB, "+");
}

TEST_F(kyxGraphSelectionTest, HiddenElementsLeaveExceptWhereDesignModeKeepsThem) {
  // Hiding is tolerated in design mode only if gmDesign is the element's sole mode; with gmView
  // added it leaves. ForceVisible keeps it in view mode even though its modes do not.
  const struct {
    const char* Name;
    TkyxGraphMode Mode;
    TkyxGraphModes Modes;
    bool Force;
    bool Kept;
  } cases[] = {
      {"view mode", gmView, {gmDesign}, false, false},
      {"design mode, design only", gmDesign, {gmDesign}, false, true},
      {"design mode, both modes", gmDesign, {gmView, gmDesign}, false, false},
      {"view mode, forced visible", gmView, {gmDesign}, true, true},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.Name);
    FGraph->ModeSet(c.Mode);
    auto* e = FGraph->ElementAdd<TTestSelectable>();
    e->Modes = c.Modes;
    e->ForceVisible = c.Force;
    e->SelectedSet(true);
    e->NameSet("Renamed");  // any change of a visible element keeps it
    ASSERT_TRUE(e->SelectedGet());
    e->VisibleSet(false);
    EXPECT_EQ(e->SelectedGet(), c.Kept);
    EXPECT_EQ(e->Hooks, c.Kept ? "+" : "+-");
    // Drops the element of a case that kept it, so the next case starts from an empty selection.
    Selection()->Clear();
  }
}

TEST_F(kyxGraphSelectionTest, HighlightPixelIsPremultipliedAtTheComplementOfAlpha) {
  // The alpha byte is 255 times (100 - Alpha) / 100, and the colour bytes are scaled by the same
  // share: grey 100 at 20 gives 100 * 0.8 = 80 and 255 * 0.8 = 204. TColor has red in its lowest
  // byte while the pixel starts with blue, so red lands third. White is a case of its own, giving
  // an empty pixel even at 0.
  const struct {
    const char* Name;
    TColor Color;
    int Alpha;
    TPixel Pixel;
  } cases[] = {
      // ceil(255 * 0.3) = 77.
      {"default blue", clBlue, 70, {77, 0, 0, 77}},
      {"white at 0", clWhite, 0, {0, 0, 0, 0}},
      {"white at 70", clWhite, 70, {0, 0, 0, 0}},
      {"blue at 100", clBlue, 100, {0, 0, 0, 0}},
      {"blue at 0", clBlue, 0, {255, 0, 0, 255}},
      // ceil(127.5) = 128; 0.8 in single precision times 100 and 255 gives
      // 80 and 204 once rounded to single precision.
      {"red at 50", clRed, 50, {0, 0, 128, 128}},
      {"grey at 20", static_cast<TColor>(0x646464), 20, {80, 80, 80, 204}},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TBitmap> bitmap(Selection()->HighlightBitmapCreate(c.Color, static_cast<TPercent>(c.Alpha)));
    ASSERT_EQ(bitmap->Width(), 1);
    ASSERT_EQ(bitmap->Height(), 1);
    EXPECT_EQ(bitmap->PixelFormat(), pf32bit);
    EXPECT_EQ(PixelOf(*bitmap), c.Pixel);
  }
  EXPECT_EQ(PixelOf(*Selection()->HighlightBitmapGet()), (TPixel{77, 0, 0, 77}));
  EXPECT_THROW(Selection()->HighlightBitmapUpdate(nullptr, clRed, 10), EAssertionFailed);
}

TEST_F(kyxGraphSelectionTest, TheCachedHighlightFollowsColorAndAlpha) {
  // A mark in the cached pixel shows whether the cache was rebuilt.
  auto mark = [&] { Selection()->HighlightBitmapGet()->ScanLine(0)[1] = 9; };
  // Green 9 serves as the mark because blue, red and white all give a green of 0 here, so a
  // rebuild is sure to erase it.
  auto marked = [&] { return PixelOf(*Selection()->HighlightBitmapGet()).G == 9; };
  mark();
  Selection()->ColorSet(clBlue);
  Selection()->AlphaSet(70);
  Selection()->SizeSet(7);
  // Colour and Alpha were set to the values they already had, and Size plays no part in the pixel,
  // so the cache must survive all three calls.
  EXPECT_TRUE(marked());
  Selection()->AlphaSet(71);
  EXPECT_FALSE(marked());
  Selection()->AlphaSet(70);
  EXPECT_EQ(PixelOf(*Selection()->HighlightBitmap()), (TPixel{77, 0, 0, 77}));

  Selection()->ColorSet(clWhite);
  EXPECT_EQ(PixelOf(*Selection()->HighlightBitmapGet()), (TPixel{0, 0, 0, 0}));
  Selection()->ColorSet(clRed);
  Selection()->AlphaSet(0);
  EXPECT_EQ(PixelOf(*Selection()->HighlightBitmapGet()), (TPixel{0, 0, 255, 255}));
  // Another object's "Color" is no reason to rebuild.
  auto* e = FGraph->ElementAdd<TTestSelectable>();
  mark();
  Selection()->PropertyChanged(e, "Color");
  EXPECT_TRUE(marked());
}

TEST_F(kyxGraphSelectionTest, AssignCopiesTheSettingsButNotTheElements) {
  auto* e = FGraph->ElementAdd<TTestSelectable>();
  e->SelectedSet(true);
  TkyxGraphSelection* source = Selection();
  // None of the values set here is a default, so a setting that Assign left out would show as a
  // difference.
  source->AlphaSet(10);
  source->ColorSet(clRed);
  source->SizeSet(9);
  source->DataLine_BorderInsideSet(5);
  source->DataLine_BorderOutsideSet(6);
  source->DataLine_UseLineColorSet(true);
  source->DistanceSet(20);
  TTestGraph other;
  TkyxGraphSelection* dest = other.SelectionGet();
  dest->Assign(source);
  for (const char* name : {"Alpha", "Color", "Size", "DataLine_BorderInside", "DataLine_BorderOutside",
                           "DataLine_UseLineColor", "Distance"})
    EXPECT_EQ(GetOrdProp(dest, name), GetOrdProp(source, name)) << name;
  EXPECT_EQ(dest->Count(), 0);
  EXPECT_THROW(e->Assign(source), EInvalidCast);
}

TEST_F(kyxGraphSelectionTest, DestroyingTheSelectionReleasesItsElements) {
  auto* e = FGraph->ElementAdd<TTestSelectable>();
  // A second selection beside the graph's own, so that it can be destroyed while the graph and the
  // element live on.
  auto* selection = Create<TkyxGraphSelection>(FGraph.get());
  selection->Select(e);
  delete selection;
  // The element outlives the selection, so here its leaving handler does run, unlike when the
  // element itself is freed.
  EXPECT_EQ(e->Hooks, "+-");
  e->VisibleSet(false);  // the freed selection no longer listens
}

TEST_F(kyxGraphSelectionTest, GraphFunctionsReadThePublishedProperties) {
  EXPECT_EQ(GraphModeGet(FGraph.get()), gmView);
  FGraph->ModeSet(gmDesign);
  EXPECT_EQ(GraphModeGet(FGraph.get()), gmDesign);

  FRecorder.Watch(Selection(), "s");
  GraphSelectionInvalidateAll(FGraph.get());
  EXPECT_EQ(FRecorder.Log, Strings({"s:SelectionInvalidateAll"}));
  EXPECT_EQ(FRecorder.LastInitiator, FGraph.get());

  // 80 % of the way to the plotting-area colour, per byte, halves to even.
  const struct {
    // With white behind black each byte is 0.8 * 255 = 204, 0xCC; with black behind white 0.2 *
    // 255 = 51, 0x33. In the last row red rises from 0 to 204 and green falls from 255 to 51,
    // giving 0x0033CC.
    TColor In, Color, Faded;
  } fades[] = {{clWhite, clBlack, static_cast<TColor>(0xCCCCCC)},
               {clWhite, clRed, static_cast<TColor>(0xCCCCFF)},
               {clBlack, clWhite, static_cast<TColor>(0x333333)},
               {static_cast<TColor>(0x0000FF), static_cast<TColor>(0x00FF00), static_cast<TColor>(0x0033CC)}};
  for (auto f : fades) {
    FGraph->BackgroundGet()->InColorSet(f.In);
    EXPECT_EQ(ColorFadedGet(FGraph.get(), f.Color), f.Faded) << std::hex << f.In << " " << f.Color;
  }

  // Anything else under "Selection" fails the class cast; an owner
  // without the properties fails to read them.
  graphelementtest::TTestGraphWrongSelection wrong;
  EXPECT_THROW(GraphSelectionGet(&wrong), EInvalidCast);
  // An empty "Selection" casts to none: its elements are not selected and
  // cannot be.
  graphelementtest::TTestGraphWithoutSelection bare;
  EXPECT_EQ(GraphSelectionGet(&bare), nullptr);
  // Declared after its owner, so it is freed first.
  std::unique_ptr<TTestSelectable> loose(Create<TTestSelectable>(&bare));
  EXPECT_FALSE(loose->SelectedGet());
  loose->SelectedSet(false);
  EXPECT_THROW(loose->SelectedSet(true), EAssertionFailed);
  // The refused selection fails before the entering handler runs, and deselecting what was never
  // selected runs none either.
  EXPECT_EQ(loose->Hooks, "");
  auto* e = FGraph->ElementAdd<TTestSelectable>();
  EXPECT_THROW(GraphModeGet(FGraph->BackgroundGet()), EPropertyError);
  EXPECT_THROW(GraphSelectionGet(e), EPropertyError);
}

}  // namespace
}  // namespace kyx
