/*
 * Tests the display settings of a graph, first as a stored object and then through the functions
 * that apply them to a graph. The first group covers defaults, limits, announcements and the round
 * trip through saved text. The fixture GraphSettingsOnGraph then supplies a real graph, on which
 * fonts, curves, margins and height are checked, with many sizes worked out from millimetres at
 * the current zoom. MarginsCalculated gives the margins before any fitting, and the later tests
 * compare the graph's own margins with them. A last test checks the place of the module in the
 * registration order.
 */
#include "app/Sources/GraphSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/Sources/kyxSources_Registration.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphLayer_CrossLines.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "lib/Graph/kyxGraphLayer_Legend.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraphMargin.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "lib/Light/kyxMillimeters.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Checked.h"
#include "tests/app/Sources/ModuleTestRegistration.h"
#include "tests/app/Sources/SpeedOfSoundTestSupport.h"
#include "tests/app/Sources/kyxSourcesTestGraph.h"

using namespace kyx;

namespace {

using TGraphSettingsPtr = std::unique_ptr<TGraphSettings>;

TGraphSettingsPtr GraphSettingsMake() { return TGraphSettingsPtr(Create<TGraphSettings>(nullptr)); }

// Counts the announcements of the settings' properties.
class TGraphSettingsTestListener : public TkyxPersistent {
public:
  // One handler serves all six properties, so Count is the total over them. The tests declare the
  // listener before the settings; the settings are then destroyed first and never hold a handler
  // of a dead object.
  void Listen(TGraphSettings* ASettings) {
    for (const char* name : {"DescriptionShow", "FontInc", "HeaderFontInc", "HeaderShow", "LegendShow", "LineSize"})
      ASettings->ChangeNotificationsGet()->Add({name}, TNotifyEvent::Of(this, &TGraphSettingsTestListener::Changed));
  }
  void Changed(TObject*) { ++Count; }
  int32_t Count = 0;
};

TEST(GraphSettings, NewObjectHoldsTheDefaultsAndWritesNoKey) {
  TGraphSettingsPtr s = GraphSettingsMake();
  EXPECT_TRUE(s->DescriptionShow());
  EXPECT_EQ(s->FontInc(), 0);
  EXPECT_EQ(s->HeaderFontInc(), 0);
  EXPECT_EQ(s->HeaderShow(), TGraphSettings_HeaderShowModes{gshsmGraphName});
  EXPECT_FALSE(s->LegendShow());
  EXPECT_EQ(s->LineSize(), 2);
  // Values equal to their defaults are left out when saving, so a new object yields an empty text.
  EXPECT_EQ(SpeedOfSoundTestSaved(s.get()), "");
}

TEST(GraphSettings, IntegerSettersLimitToTheirRangesAndAnnounceRealChanges) {
  struct TCase {
    const char* Property;
    std::function<void(TGraphSettings*, int32_t)> Set;
    std::function<int32_t(const TGraphSettings*)> Get;
    int32_t Given, Stored;
  };
  const auto fontInc = [](TGraphSettings* s, int32_t v) { s->FontIncSet(v); };
  const auto fontIncGet = [](const TGraphSettings* s) { return s->FontInc(); };
  const auto headerInc = [](TGraphSettings* s, int32_t v) { s->HeaderFontIncSet(v); };
  const auto headerIncGet = [](const TGraphSettings* s) { return s->HeaderFontInc(); };
  const auto lineSize = [](TGraphSettings* s, int32_t v) { s->LineSizeSet(v); };
  const auto lineSizeGet = [](const TGraphSettings* s) { return s->LineSize(); };
  // Both font steps are limited to -3..3 and the line size to 2..5. The extreme int32 values show
  // that the limit also holds at the ends of the type.
  const TCase cases[] = {
      {"FontInc", fontInc, fontIncGet, 7, 3},
      {"FontInc", fontInc, fontIncGet, -4, -3},
      {"FontInc", fontInc, fontIncGet, 2, 2},
      {"FontInc", fontInc, fontIncGet, std::numeric_limits<int32_t>::min(), -3},
      {"HeaderFontInc", headerInc, headerIncGet, 7, 3},
      {"HeaderFontInc", headerInc, headerIncGet, -3, -3},
      {"LineSize", lineSize, lineSizeGet, 1, 2},
      {"LineSize", lineSize, lineSizeGet, 9, 5},
      {"LineSize", lineSize, lineSizeGet, 4, 4},
      {"LineSize", lineSize, lineSizeGet, std::numeric_limits<int32_t>::max(), 5},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Property) + " " + std::to_string(c.Given));
    TGraphSettingsTestListener listener;
    TGraphSettingsPtr s = GraphSettingsMake();
    listener.Listen(s.get());
    const int32_t before = c.Get(s.get());
    c.Set(s.get(), c.Given);
    EXPECT_EQ(c.Get(s.get()), c.Stored);
    // An announcement is due only if the limited value differs from the default. LineSize 1 is
    // raised to 2, which is already stored, so the count stays 0; LineSize 9 becomes 5 and counts
    // 1.
    EXPECT_EQ(listener.Count, c.Stored == before ? 0 : 1);
    // A value that limits to the stored one changes nothing.
    c.Set(s.get(), c.Given);
    EXPECT_EQ(listener.Count, c.Stored == before ? 0 : 1);
  }
}

TEST(GraphSettings, ChangedValuesAreWrittenAndReadBack) {
  TGraphSettingsTestListener listener;
  TGraphSettingsPtr s = GraphSettingsMake();
  listener.Listen(s.get());
  s->DescriptionShowSet(false);
  s->FontIncSet(-2);
  s->HeaderFontIncSet(1);
  s->HeaderShowSet({});
  s->LegendShowSet(true);
  s->LineSizeSet(5);
  EXPECT_EQ(listener.Count, 6);
  s->LegendShowSet(true);
  EXPECT_EQ(listener.Count, 6);

  const std::string saved = SpeedOfSoundTestSaved(s.get());
  // An empty HeaderShow has to be written as a key without a value, because the default is
  // {gshsmGraphName}: without the key, loading would leave the graph name in place.
  EXPECT_EQ(saved, "DescriptionShow=No\nFontInc=-2\nHeaderFontInc=1\nHeaderShow=\nLegendShow=Yes\nLineSize=5\n");
  TGraphSettingsPtr loaded = GraphSettingsMake();
  SpeedOfSoundTestFileLoad(loaded.get(), saved);
  EXPECT_EQ(SpeedOfSoundTestSaved(loaded.get()), saved);
  EXPECT_TRUE(loaded->HeaderShow().Empty());

  s->HeaderShowSet({gshsmFileName, gshsmGraphName});
  const std::string both = SpeedOfSoundTestSaved(s.get());
  EXPECT_NE(both.find("HeaderShow=FileName,GraphName\n"), std::string::npos) << both;
  SpeedOfSoundTestFileLoad(loaded.get(), both);
  EXPECT_EQ(loaded->HeaderShow(), (TGraphSettings_HeaderShowModes{gshsmFileName, gshsmGraphName}));
}

TEST(GraphSettings, HandWrittenFileOutOfRangeIsLimitedSilently) {
  struct TCase {
    const char* File;
    int32_t FontInc, HeaderFontInc, LineSize;
  };
  const TCase cases[] = {
      {"FontInc=7\nHeaderFontInc=-9\nLineSize=1\n", 3, -3, 2},
      {"FontInc=-2000000000\nHeaderFontInc=2000000000\nLineSize=9\n", -3, 3, 5},
      {"FontInc=1\nHeaderFontInc=-1\nLineSize=3\n", 1, -1, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    TGraphSettingsTestListener listener;
    TGraphSettingsPtr s = GraphSettingsMake();
    listener.Listen(s.get());
    ASSERT_NO_THROW(SpeedOfSoundTestFileLoad(s.get(), c.File));
    EXPECT_EQ(s->FontInc(), c.FontInc);
    EXPECT_EQ(s->HeaderFontInc(), c.HeaderFontInc);
    EXPECT_EQ(s->LineSize(), c.LineSize);
    // Loading announces nothing, even for values that end up different from the defaults, such as
    // LineSize 9 stored as 5.
    EXPECT_EQ(listener.Count, 0);
  }
  // An unknown header mode is dropped, the known one kept.
  TGraphSettingsTestListener listener;
  TGraphSettingsPtr s = GraphSettingsMake();
  listener.Listen(s.get());
  ASSERT_NO_THROW(SpeedOfSoundTestFileLoad(s.get(), "HeaderShow=FileName,Bogus\nLineSize=x\n"));
  EXPECT_EQ(s->HeaderShow(), TGraphSettings_HeaderShowModes{gshsmFileName});
  EXPECT_EQ(s->LineSize(), 2);
  EXPECT_EQ(listener.Count, 0);
}

TEST(GraphSettings, HeaderCaptionFollowsTheShowModes) {
  using M = TGraphSettings_HeaderShowModes;
  struct TCase {
    M Modes;
    const char* FileName;
    bool Changes;
    const char* Caption;
  };
  // The result tells whether a caption could be formed; if not, the text passed in stays "old".
  // With both modes and no file name the graph name stands alone, without brackets. With the file
  // name as the only mode and none given there is nothing to show.
  const TCase cases[] = {
      {M{gshsmFileName, gshsmGraphName}, "left.frd", true, "left.frd (Response)"},
      {M{gshsmFileName, gshsmGraphName}, "", true, "Response"},
      {M{gshsmFileName}, "left.frd", true, "left.frd"},
      {M{gshsmFileName}, "", false, "old"},
      {M{gshsmGraphName}, "left.frd", true, "Response"},
      {M{gshsmGraphName}, "", true, "Response"},
      {M{}, "left.frd", false, "old"},
      {M{}, "", false, "old"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.FileName) + " modes " + std::to_string(c.Modes.Bits()));
    std::string caption = "old";
    EXPECT_EQ(GraphHeaderCaptionGet("Response", c.FileName, c.Modes, caption), c.Changes);
    EXPECT_EQ(caption, c.Caption);
  }
}

TEST(GraphSettings, ProportionFitKeepsTheAreaWithinItsBounds) {
  constexpr int32_t big = std::numeric_limits<int32_t>::max();
  constexpr int32_t low = std::numeric_limits<int32_t>::min();
  struct TCase {
    int32_t Width, Height;
    double Proportion;
    int32_t FitWidth, FitHeight;
  };
  // The proportion is height divided by width. 400 x 0.5 gives 200, which fits into 300, so the
  // height becomes 200; 400 x 1.0 gives 400, which does not, so the width becomes 300 / 1.0. A
  // proportion that is zero, negative, NaN or infinite leaves the area alone.
  const TCase cases[] = {
      {400, 300, 0.5, 400, 200},  // the height shrinks
      {400, 300, 1.0, 300, 300},  // the width shrinks
      {400, 200, 0.5, 400, 200},  // fits exactly: the height stays
      {333, 300, 0.3, 333, 99},   // 99.9 truncated
      {1000, 100, 0.3, 333, 100}, // 333.3 truncated
      {640, 480, 0.0, 640, 480},  // no proportion
      {640, 480, -1.0, 640, 480},
      {640, 480, std::nan(""), 640, 480},
      {640, 480, INFINITY, 640, 480},
      {big, 10, 1e300, 0, 10},
      {-2000000000, 10, 10.0, -2000000000, low},
  };
  // The last two rows reach beyond int32. For 1e300 the product exceeds every height, so the width
  // is 10 / 1e300, truncated to 0. For the negative width the product is -20000000000, which is
  // below 10 and ends at the lowest int32.
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height) + " p " + std::to_string(c.Proportion));
    int32_t width = c.Width;
    int32_t height = c.Height;
    GraphAreaProportionFit(width, height, c.Proportion);
    EXPECT_EQ(width, c.FitWidth);
    EXPECT_EQ(height, c.FitHeight);
  }
}

// --- Applying the settings to a graph ---------------------------------------

// A real graph of 640 x 480 pixels, whose canvas measures text on the Qt
// application's screen; the interface zoom is put back afterwards.
class GraphSettingsOnGraph : public ::testing::Test {
protected:
  void SetUp() override {
    FZoom = ZoomGet();
    FPlot = std::make_unique<TkyxSourcesTestGraph>();
    Graph = FPlot->Graph;
  }
  void TearDown() override {
    // Destroys the graph first, so that it is gone when the zoom changes back. The pointer Graph
    // must not be used from here on.
    FPlot.reset();
    ZoomSet(FZoom);
  }
  // Another graph of the same size.
  TkyxGraph* GraphAdd() { return FPlot->GraphAdd(); }

  // A curve of kind AKind ("Line" or "Line (editable)") owned by AOwner.
  TkyxGraphLayer_Data_Line* LineAdd(TkyxGraph* AGraph, TObject* AOwner = nullptr,
                                    const std::string& AKind = "Line") {
    // The kind is set before the layer is fetched, since the cast expects the layer that belongs
    // to that kind. The check does not stop the test, because a function with a return value
    // cannot use an ASSERT macro; a layer of another class returns nullptr.
    TkyxGraphLayer_DataLayersItem* item = AGraph->DataLayers()->Add();
    item->DataLayerKindSet(AKind);
    auto* line = dynamic_cast<TkyxGraphLayer_Data_Line*>(item->DataLayerGet());
    EXPECT_NE(line, nullptr);
    if (line != nullptr) line->DataOwnerSet(AOwner);
    return line;
  }

  // The margins as the settings calculate them.
  struct TMargins {
    int32_t Left, Top, Right, Bottom;
  };
  TMargins MarginsCalculated() {
    // The result goes into a separate margin object and not into Graph->Margin(), so a test can
    // hold the calculated values against those the graph has.
    std::unique_ptr<TkyxGraphMargin> margin(Create<TkyxGraphMargin>(static_cast<TPersistent*>(Graph)));
    TGraphSettings::GraphMarginsCalculate(Graph, margin.get());
    return {margin->Left(), margin->Top(), margin->Right(), margin->Bottom()};
  }
  TMargins MarginsOfGraph() {
    TkyxGraphMargin* m = Graph->Margin();
    return {m->Left(), m->Top(), m->Right(), m->Bottom()};
  }

  TkyxGraph* Graph = nullptr;

private:
  double FZoom = 100;
  std::unique_ptr<TkyxSourcesTestGraph> FPlot;
};

// Rounds halves to the even neighbour, as the design rules do (the
// platform's default rounding mode).
int32_t GraphSettingsTestRoundEven(double AValue) { return static_cast<int32_t>(std::nearbyint(AValue)); }

TEST_F(GraphSettingsOnGraph, DesignUpdateSetsFontsSpacesAndTextsAtTheZoom) {
  using M = TGraphSettings_HeaderShowModes;
  struct TCase {
    double Zoom;
    int32_t FontInc, HeaderFontInc;
    M HeaderShow;
    bool LegendShow;
    const char* FileName;
    const char* Description;
    bool DescriptionShow;
    const char* Header;       // the header's caption afterwards
    const char* DescriptionCaption;
  };
  // The empty description in rows one and three keeps the old caption, and so does the header when
  // no mode yields a text. The zooms differ, so a size taken in fixed pixels instead of
  // millimetres would not pass every row.
  const TCase cases[] = {
      {100, 0, 0, M{gshsmGraphName}, false, "left.frd", "", true, "Response", "Old description"},
      {150, 3, -3, M{gshsmFileName, gshsmGraphName}, true, "left.frd", "Room A", false, "left.frd (Response)",
       "Room A"},
      {120, -3, 3, M{}, false, "left.frd", "", true, "Old header", "Old description"},
      {75, 1, 2, M{gshsmFileName}, true, "", "Near field", true, "Old header", "Near field"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("zoom " + std::to_string(c.Zoom) + " font " + std::to_string(c.FontInc) + " header " +
                 std::to_string(c.HeaderFontInc));
    ZoomSet(c.Zoom);
    // The old captions show where nothing is to be replaced. Each visibility is set to the
    // opposite of what the row expects, so the call has to change it.
    Graph->HeaderText()->CaptionSet("Old header");
    Graph->Description()->CaptionSet("Old description");
    Graph->HeaderText()->VisibleSet(c.HeaderShow.Empty());
    Graph->LegendBottom()->VisibleSet(!c.LegendShow);
    Graph->Description()->VisibleSet(!c.DescriptionShow);

    TGraphSettings::GraphDesignUpdate(Graph, "Response", c.FileName, c.FontInc, c.HeaderFontInc, c.HeaderShow,
                                      c.LegendShow, c.Description, c.DescriptionShow);

    // The expected sizes depend on the zoom and are therefore computed after ZoomSet. Axis text is
    // FontInc + 6 mm high and legend text FontInc + 5 mm: FontInc 3 gives 9 mm and 8 mm.
    const int32_t s = MillimetersToPixels(2);
    const int32_t a = MillimetersToPixels(static_cast<TMillimeters>(c.FontInc + 6));
    const int32_t legend = MillimetersToPixels(static_cast<TMillimeters>(c.FontInc + 5));
    // One millimetre is rounded to pixels first and then multiplied, so the header grows in equal
    // steps; converting HeaderFontInc as a length could round differently and would be negative
    // for -3.
    const int32_t header = a + s + MillimetersToPixels(1) * c.HeaderFontInc;
    // If both sizes fell on the same pixel count, a mix-up of axis and legend fonts would stay
    // unseen.
    EXPECT_NE(a, legend);
    for (TkyxGraphLayer_Axis* axis : {static_cast<TkyxGraphLayer_Axis*>(Graph->Axis_Left()),
                                      static_cast<TkyxGraphLayer_Axis*>(Graph->Axis_Right())}) {
      EXPECT_EQ(axis->ScaleTextGet()->FontGet()->Height(), a);
      EXPECT_EQ(axis->ScaleTextGet()->SpaceGet(), s);
      EXPECT_EQ(axis->ScaleLinesGet()->MinSpacePixelsGet(), a);
    }
    for (TkyxGraphLayer_Axis* axis : {static_cast<TkyxGraphLayer_Axis*>(Graph->Axis_Top()),
                                      static_cast<TkyxGraphLayer_Axis*>(Graph->Axis_Bottom())}) {
      EXPECT_EQ(axis->ScaleTextGet()->FontGet()->Height(), a);
      EXPECT_EQ(axis->ScaleTextGet()->SpaceGet(), s);
      // On the horizontal axes the least line spacing is half the text height, halves going to the
      // even neighbour: 13 gives 6, 15 gives 8.
      EXPECT_EQ(axis->ScaleLinesGet()->MinSpacePixelsGet(), GraphSettingsTestRoundEven(a / 2.0));
    }
    EXPECT_EQ(Graph->LegendBottom()->FontGet()->Height(), legend);
    EXPECT_EQ(Graph->LegendRight()->FontGet()->Height(), legend);
    EXPECT_EQ(Graph->CrossLines()->FontGet()->Height(), a);
    EXPECT_EQ(Graph->HeaderText()->SpaceGet(), a + s);
    EXPECT_EQ(Graph->HeaderText()->FontGet()->Height(), header);
    EXPECT_EQ(Graph->HeaderText()->Visible(), !c.HeaderShow.Empty());
    EXPECT_EQ(Graph->HeaderText()->CaptionGet(), c.Header);
    EXPECT_EQ(Graph->Description()->FontGet()->Height(), a);
    EXPECT_EQ(Graph->Description()->Visible(), c.DescriptionShow);
    EXPECT_EQ(Graph->Description()->CaptionGet(), c.DescriptionCaption);
    EXPECT_EQ(Graph->Selection()->Distance(), MillimetersToPixels(3));
    EXPECT_EQ(Graph->LegendBottom()->Visible(), c.LegendShow);
  }
}

TEST_F(GraphSettingsOnGraph, DesignUpdateRefusesWhatItCannotApplyAndChangesNothing) {
  TGraphSettings::GraphDesignUpdate(Graph, "Response", "", 0, 0, {gshsmGraphName}, false, "", true);
  // Reference state: the caption is "Response" and the legend is hidden. The refused calls ask for
  // "Other" and a visible legend, so even a partly applied call would show.
  const int32_t before = Graph->HeaderText()->FontGet()->Height();
  // mm(-1): no length.
  EXPECT_THROW(TGraphSettings::GraphDesignUpdate(Graph, "Other", "", -7, 0, {gshsmGraphName}, true, "", true),
               ERangeError);
  EXPECT_THROW(TGraphSettings::GraphDesignUpdate(Graph, "Other", "", 0, 2000000000, {gshsmGraphName}, true, "", true),
               EIntOverflow);
  EXPECT_EQ(Graph->HeaderText()->FontGet()->Height(), before);
  EXPECT_EQ(Graph->HeaderText()->CaptionGet(), "Response");
  EXPECT_FALSE(Graph->LegendBottom()->Visible());
  // The update brackets were closed: a change made now is painted.
  Graph->BeginUpdate();
  Graph->EndUpdate();
  // An end without a begin is an assertion failure. Had a refused call left its bracket open, this
  // extra EndUpdate would close that one and not throw.
  EXPECT_THROW(Graph->EndUpdate(), EAssertionFailed);
  EXPECT_THROW(TGraphSettings::GraphDesignUpdate(nullptr, "", "", 0, 0, {}, false, "", true), EAssertionFailed);
}

TEST_F(GraphSettingsOnGraph, LineSizeReachesEveryCurveAndOnlyWithinItsRange) {
  TkyxGraphLayer_Data_Line* lines[] = {LineAdd(Graph), LineAdd(Graph, nullptr, "Line (editable)"), LineAdd(Graph)};
  TGraphSettings::GraphLinesUpdate(Graph, 4);
  for (TkyxGraphLayer_Data_Line* line : lines) EXPECT_EQ(line->CurveThickness__ptGet(), 4);
  TGraphSettings::GraphLinesUpdate(Graph, 1);
  for (TkyxGraphLayer_Data_Line* line : lines) EXPECT_EQ(line->CurveThickness__ptGet(), 1);
  // The accepted range is 1..5, with 0 and 6 as its neighbours. 256 + 3 has 3 in its low byte, so
  // a check made after narrowing to a byte would let it through.
  for (int32_t size : {0, 6, -1, 256 + 3}) {
    SCOPED_TRACE(size);
    EXPECT_THROW(TGraphSettings::GraphLinesUpdate(Graph, size), ERangeError);
    for (TkyxGraphLayer_Data_Line* line : lines) EXPECT_EQ(line->CurveThickness__ptGet(), 1);
  }
  EXPECT_THROW(TGraphSettings::GraphLinesUpdate(nullptr, 3), EAssertionFailed);
}

// The owners of curves in the interpolation test: a class, one derived
// from it and one beside it.
class TGraphSettingsTestOwner : public TObject {
  KYX_DECLARE_CLASS(TGraphSettingsTestOwner, TObject)
};
class TGraphSettingsTestOwnerDerived : public TGraphSettingsTestOwner {
  KYX_DECLARE_CLASS(TGraphSettingsTestOwnerDerived, TGraphSettingsTestOwner)
};
class TGraphSettingsTestOther : public TObject {
  KYX_DECLARE_CLASS(TGraphSettingsTestOther, TObject)
};
KYX_IMPLEMENT_CLASS(TGraphSettingsTestOwner) {}
KYX_IMPLEMENT_CLASS(TGraphSettingsTestOwnerDerived) {}
KYX_IMPLEMENT_CLASS(TGraphSettingsTestOther) {}

TEST_F(GraphSettingsOnGraph, InterpolationFollowsTheCurvesOwnerClass) {
  TGraphSettingsTestOwner owner;
  TGraphSettingsTestOwnerDerived derived;
  TGraphSettingsTestOther other;
  TkyxGraph* second = GraphAdd();
  // Per graph: owned by the class, by a derived class, by another class, by nothing.
  std::vector<TkyxGraphLayer_Data_Line*> lines;
  // Four curves for each graph in the same owner order, so i % 4 names the owner and i < 4 the
  // first graph.
  for (TkyxGraph* graph : {Graph, second})
    for (TObject* o : std::initializer_list<TObject*>{&owner, &derived, &other, nullptr})
      lines.push_back(LineAdd(graph, o));

  TGraphSettings::GraphLinesInterpolationUpdate({Graph, second}, kyxliSpline,
                                                TGraphSettingsTestOwner::StaticClass());
  // A derived class matches too, so two curves of each graph change; the curve of the other class
  // and the one without owner keep kyxliNone.
  const TkyxLineInterpolation afterClass[] = {kyxliSpline, kyxliSpline, kyxliNone, kyxliNone};
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i]->InterpolationGet(), afterClass[i % 4]);
  }
  TGraphSettings::GraphLinesInterpolationUpdate({Graph, second}, kyxliStep,
                                                TGraphSettingsTestOwnerDerived::StaticClass());
  // The class filter works downwards only: a curve owned by the base class does not match the
  // derived one and keeps its spline from the call before.
  const TkyxLineInterpolation afterDerived[] = {kyxliSpline, kyxliStep, kyxliNone, kyxliNone};
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i]->InterpolationGet(), afterDerived[i % 4]);
  }
  // Without a class every curve of the graphs given.
  TGraphSettings::GraphLinesInterpolationUpdate({second}, kyxliStep, nullptr);
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i]->InterpolationGet(), i < 4 ? afterDerived[i] : kyxliStep);
  }
  EXPECT_THROW(TGraphSettings::GraphLinesInterpolationUpdate({Graph, nullptr}, kyxliNone, nullptr),
               EAssertionFailed);
}

TEST_F(GraphSettingsOnGraph, MarginsFollowTheVisibleTextsAndTheirFonts) {
  TGraphSettings::GraphDesignUpdate(Graph, "Response", "", 0, 1, {gshsmGraphName}, false, "", true);
  // Heights as a font of the toolkit may hold them: negative for the
  // character height; the margins take their size.
  Graph->Axis_Left()->ScaleTextGet()->FontGet()->SetHeight(-13);
  Graph->HeaderText()->FontGet()->SetHeight(-21);
  Graph->LegendBottom()->FontGet()->SetHeight(-10);
  // d is the size of the axis text height, e that of the header and s the space of 2 mm. The
  // heights are fixed in pixels, so the table does not depend on how millimetres round for fonts.
  const int32_t d = 13, e = 21, s = MillimetersToPixels(2);
  struct TCase {
    const char* Name;
    bool Header, Top, TopAxisText, TopScaleText, Bottom, BottomScaleText, CrossLines, Legend;
    int32_t MarginTop, MarginBottom;
  };
  // With nothing shown on top the margin is 2s + 2; axis text raises it to d + 2s and the header
  // to d + s + e + s, which is 34 + 2s. The texts of a hidden top axis do not count. With a
  // visible top axis, cross lines need the text room only while the labels of the bottom axis are
  // shown. The bottom margin is 2d + 2s in each row, with 12 added for the legend.
  const TCase cases[] = {
      {"header", true, false, false, false, false, false, false, false, d + s + e + s, 2 * d + 2 * s},
      {"top labels", false, true, false, true, true, true, false, false, d + 2 * s, 2 * d + 2 * s},
      {"top caption", false, true, true, false, false, false, false, false, d + 2 * s, 2 * d + 2 * s},
      {"cross lines", false, true, false, false, true, true, true, false, d + 2 * s, 2 * d + 2 * s},
      {"cross lines, bottom labels hidden", false, true, false, false, true, false, true, false, 2 * s + 2,
       2 * d + 2 * s},
      {"top axis hidden", false, false, true, true, true, true, true, false, 2 * s + 2, 2 * d + 2 * s},
      // 1.25 x 10 = 12.5 rounds to the even 12.
      {"legend", false, false, false, false, true, true, false, true, 2 * s + 2, 2 * d + 2 * s + 12},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Graph->HeaderText()->VisibleSet(c.Header);
    Graph->Axis_Top()->VisibleSet(c.Top);
    Graph->Axis_Top()->AxisTextGet()->VisibleSet(c.TopAxisText);
    Graph->Axis_Top()->ScaleTextGet()->VisibleSet(c.TopScaleText);
    Graph->Axis_Bottom()->VisibleSet(c.Bottom);
    Graph->Axis_Bottom()->ScaleTextGet()->VisibleSet(c.BottomScaleText);
    Graph->CrossLines()->VisibleSet(c.CrossLines);
    Graph->LegendBottom()->VisibleSet(c.Legend);
    // A height other than the three set above, so the calculation has to set the canvas font
    // itself.
    Graph->Canvas()->Font()->SetHeight(40);
    const TMargins m = MarginsCalculated();
    EXPECT_EQ(m.Top, c.MarginTop);
    EXPECT_EQ(m.Bottom, c.MarginBottom);
    // The sides hold a label "-9.9999" in the left axis's font height.
    EXPECT_EQ(Graph->Canvas()->Font()->Height(), d);
    // Measured with the font the calculation left on the canvas, which the line before has just
    // checked; another font could give a different width.
    const int32_t side = Graph->Canvas()->TextWidth("-9.9999") + 2 * s;
    EXPECT_GT(side, 2 * s);
    EXPECT_EQ(m.Left, side);
    EXPECT_EQ(m.Right, side);
  }
  std::unique_ptr<TkyxGraphMargin> margin(Create<TkyxGraphMargin>(static_cast<TPersistent*>(Graph)));
  EXPECT_THROW(TGraphSettings::GraphMarginsCalculate(Graph, nullptr), EAssertionFailed);
  EXPECT_THROW(TGraphSettings::GraphMarginsCalculate(nullptr, margin.get()), EAssertionFailed);
}

// The plot area that a proportion leaves of AWidth x AHeight, worked out
// here on its own.
void GraphSettingsTestFit(int32_t& AWidth, int32_t& AHeight, double AProportion) {
  // The proportion must not be zero, because the second branch divides by it. For 400 x 300 at 2.0
  // the height would be 800, so the width becomes 300 / 2.0 = 150.
  const int32_t height = static_cast<int32_t>(std::trunc(AWidth * AProportion));
  if (height <= AHeight)
    AHeight = height;
  else
    AWidth = static_cast<int32_t>(std::trunc(AHeight / AProportion));
}

TEST_F(GraphSettingsOnGraph, MarginsUpdateCentresAPlotAreaOfTheProportion) {
  TGraphSettings::GraphDesignUpdate(Graph, "Response", "", 0, 0, {gshsmGraphName}, true, "", true);
  struct TCase {
    int32_t Width, Height;
    double Proportion;
  };
  const TCase cases[] = {
      {640, 480, 0.0},   // no proportion: the calculated margins
      {640, 480, 0.5},   // the height gives way
      {640, 480, 2.0},   // the width gives way
      {641, 483, 0.37},  // odd leftovers: the extra pixel stays on the right and the bottom
      {30, 20, 0.5},     // smaller than its margins: not fitted
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height) + " p " + std::to_string(c.Proportion));
    Graph->SetBounds(0, 0, c.Width, c.Height);
    const TMargins calc = MarginsCalculated();
    TGraphSettings::GraphMarginsUpdate(Graph, c.Proportion);
    const TMargins m = MarginsOfGraph();
    const int32_t width = c.Width - calc.Left - calc.Right;
    const int32_t height = c.Height - calc.Top - calc.Bottom;
    int32_t fitWidth = width, fitHeight = height;
    // No fitting when there is no proportion or when the margins already take up a side, as at 30
    // x 20; the calculated margins are then expected unchanged.
    if (c.Proportion != 0 && width > 0 && height > 0) GraphSettingsTestFit(fitWidth, fitHeight, c.Proportion);
    // The leftover is split by integer division: with 5 pixels over, each side gets 2 and the
    // fifth stays in the plot area.
    EXPECT_EQ(m.Left, calc.Left + (width - fitWidth) / 2);
    EXPECT_EQ(m.Right, calc.Right + (width - fitWidth) / 2);
    EXPECT_EQ(m.Top, calc.Top + (height - fitHeight) / 2);
    EXPECT_EQ(m.Bottom, calc.Bottom + (height - fitHeight) / 2);
    if (c.Proportion != 0 && width > 0) {
      const TRect plot = Graph->GraphRect();
      // The plot rectangle is wider than the fitted width by the odd pixel that could not be
      // split, so that pixel is taken off before the comparison.
      EXPECT_EQ(plot.Width() - (width - fitWidth) % 2, fitWidth);
      EXPECT_EQ(plot.Height() - (height - fitHeight) % 2, fitHeight);
    }
  }
  EXPECT_THROW(TGraphSettings::GraphMarginsUpdate(nullptr, 0.5), EAssertionFailed);
}

TEST_F(GraphSettingsOnGraph, HeightKeepsTheProportionAndAGraphOfThatHeightNeedsNoCentring) {
  TGraphSettings::GraphDesignUpdate(Graph, "Response", "left.frd", 1, 0, {gshsmGraphName}, false, "", true);
  const TMargins calc = MarginsCalculated();
  const int32_t sides = calc.Left + calc.Right;
  const int32_t ends = calc.Top + calc.Bottom;
  struct TCase {
    int32_t MaxHeight, MaxWidth;
    double Proportion;
    int32_t Height;
  };
  // The expected height is the plot width times the proportion, truncated, plus the top and bottom
  // margins. MaxHeight is the upper bound and also the answer when there is no proportion or when
  // the margins leave no width: sides - 5 leaves -5.
  const TCase cases[] = {
      {700, 800, 0.0, 700},
      {2000, 800, 0.5, static_cast<int32_t>(std::trunc((800 - sides) * 0.5)) + ends},
      {2000, 801, 0.333, static_cast<int32_t>(std::trunc((801 - sides) * 0.333)) + ends},
      {300, 800, 2.0, 300},        // the width gives way: the height stays
      {300, sides - 5, 0.5, 300},  // no room beside the margins
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.MaxWidth) + " p " + std::to_string(c.Proportion));
    const int32_t height = TGraphSettings::GraphHeightGet(Graph, c.MaxHeight, c.MaxWidth, c.Proportion);
    EXPECT_EQ(height, c.Height);
    if (c.Proportion == 0 || height == c.MaxHeight) continue;
    // At that height the plot area has the proportion as it stands.
    Graph->SetBounds(0, 0, c.MaxWidth, height);
    TGraphSettings::GraphMarginsUpdate(Graph, c.Proportion);
    // The height was derived with the same truncation that the fit uses, so nothing is left over
    // to centre and the margins equal the calculated ones.
    const TMargins m = MarginsOfGraph();
    EXPECT_EQ(m.Top, calc.Top);
    EXPECT_EQ(m.Bottom, calc.Bottom);
    EXPECT_EQ(m.Left, calc.Left);
    EXPECT_EQ(m.Right, calc.Right);
  }
  EXPECT_THROW(TGraphSettings::GraphHeightGet(nullptr, 100, 100, 0.5), EAssertionFailed);
}

// Its place in the sources' order: after the settings profiles, the entry
// just before it (and so after the tools and the electronics).
TEST(GraphSettings, RegistersOnceAfterTheSettingsProfiles) {
  ASSERT_TRUE(ModuleTestRegisterAndStart("GraphSettings", &GraphSettings_UnitRegister));
  kyxSources_Register();
  const TkyxUnitEntry* graph = ModuleTestEntryFind("GraphSettings");
  ASSERT_NE(graph, nullptr);
  for (const char* before : {"Electronics", "ToolMeasurement", "SettingsProfiles"}) {
    SCOPED_TRACE(before);
    const TkyxUnitEntry* entry = ModuleTestEntryFind(before);
    ASSERT_NE(entry, nullptr);
    // The comparison reads a smaller ID as an earlier registration.
    EXPECT_LT(entry->ID(), graph->ID());
  }
}

}  // namespace
