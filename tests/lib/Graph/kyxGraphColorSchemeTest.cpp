// Graph colour schemes: the five registered schemes against their table,
// a scheme read from one graph and laid onto another, and what applying a
// scheme still does when one of its steps fails.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxRegisteredClasses.h"
#include "lib/Graph/kyxGraphLayer_CrossLines.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphColorScheme.h"
#include "lib/Graph/kyxGraphColorSchemes.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Background.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Canvas.h"
#include "tests/lib/Graph/kyxGraphTestUnits.h"

namespace kyx {
namespace {

// Red goes into the low byte, green into the second and blue into the third, so Rgb(255, 148, 60)
// gives 0x3C94FF. The parts are not masked: each must lie in 0..255, or it spills into its
// neighbour.
constexpr TColor Rgb(int32_t ARed, int32_t AGreen, int32_t ABlue) {
  return static_cast<TColor>(ARed | (AGreen << 8) | (ABlue << 16));
}

// Holds no face name, because FontExpect demands the same face of every font it is given.
struct TFontExpected {
  int32_t Size;
  TColor Color;
  bool Bold;
};

// The style is compared as a whole set: with Bold false it must be empty, so an italic or
// underlined font fails as well as a bold one.
void FontExpect(TFont* AFont, const TFontExpected& AExpected) {
  EXPECT_EQ(AFont->Name(), "Segoe UI");
  EXPECT_EQ(AFont->Size(), AExpected.Size);
  EXPECT_EQ(AFont->Color(), AExpected.Color);
  EXPECT_EQ(AFont->Style(), AExpected.Bold ? TFontStyles{fsBold} : TFontStyles{});
}

// The same face, size, colour and style.
void FontsEqual(TFont* AActual, TFont* AExpected) {
  EXPECT_EQ(AActual->Name(), AExpected->Name());
  EXPECT_EQ(AActual->Size(), AExpected->Size());
  EXPECT_EQ(AActual->Color(), AExpected->Color());
  EXPECT_EQ(AActual->Style(), AExpected->Style());
}

// The order matters to the test that numbers the axes from 1 along this array: the left axis comes
// third and so gets the values made from 3.
constexpr TkyxGraphAxisPosition CPositions[] = {gapBottom, gapTop, gapLeft, gapRight};

class ColorSchemeTest : public ::testing::Test {
protected:
  // gtest runs this once, before the first fixture of the suite is constructed, so it comes ahead
  // of every graph and scheme made here.
  static void SetUpTestSuite() { GraphTestUnitInitialize("kyxGraphColorSchemes"); }
  ColorSchemeTest() {
    FGraph = Create<TkyxGraph>(nullptr);
    FGraph->SetBounds(0, 0, 400, 300);
    FTarget = Create<TkyxGraph>(nullptr);
    FTarget->SetBounds(0, 0, 400, 300);
  }
  // Runs after the test body has ended, when the body's local objects are already gone. A listener
  // that is local to a test must therefore be taken off the graph before the body returns.
  ~ColorSchemeTest() override {
    delete FTarget;
    delete FGraph;
  }
  static TkyxGraphLayer_Axis* AxisOf(TkyxGraph* AGraph, TkyxGraphAxisPosition APosition) {
    return AGraph->Axis()->ByPositionGet(APosition);
  }
  // Goes through the registered table instead of naming a class, so the tests get a scheme by its
  // kind alone. The cast is unchecked and relies on the table holding nothing but scheme classes;
  // an unknown kind throws in ClassGet before anything is created. The caller owns the result.
  static std::unique_ptr<TkyxGraphColorScheme> SchemeMake(const std::string& AKind) {
    TClass cls = GraphColorSchemesGet()->ClassGet(AKind);
    return std::unique_ptr<TkyxGraphColorScheme>(static_cast<TkyxGraphColorScheme*>(cls->Create()));
  }

  // FGraph is the graph a scheme is read from and FTarget the one it is laid onto. Keeping them
  // apart means that a colour of FGraph found in FTarget has travelled through the scheme.
  TkyxGraph* FGraph = nullptr;
  TkyxGraph* FTarget = nullptr;
};

// Each row is checked twice over: the kind must lead to the expected class, and an instance made
// from that kind must hold the row's fonts and colours.
TEST_F(ColorSchemeTest, EachRegisteredSchemeHoldsExactlyTheValuesOfItsTable) {
  struct TRow {
    const char* Kind;
    TClass Class;
    TFontExpected AxisText;
    TFontExpected ScaleText;
    // The highlight colour has no column, since all five schemes share clLime and the loop checks
    // it directly.
    TColor In, Out, Lines, ScaleLines, CrossLines;
  } rows[] = {
      {"Dark", TkyxGraphColorScheme_Dark::StaticClass(), {10, Rgb(215, 215, 215), true}, {8, Rgb(215, 215, 215), false},
       Rgb(10, 10, 10), Rgb(40, 40, 40), clGray, clSilver, clLime},
      {"Gray", TkyxGraphColorScheme_Gray::StaticClass(), {10, Rgb(255, 148, 60), true}, {8, Rgb(255, 148, 60), false},
       Rgb(29, 29, 29), Rgb(38, 38, 38), Rgb(75, 75, 75), Rgb(91, 91, 91), clLime},
      {"Light", TkyxGraphColorScheme_Light::StaticClass(), {10, Rgb(15, 15, 15), true}, {8, Rgb(15, 15, 15), false},
       Rgb(240, 240, 240), Rgb(250, 250, 250), Rgb(30, 30, 30), Rgb(38, 38, 38), clTeal},
      {"Black and White", TkyxGraphColorScheme_BlackAndWhite::StaticClass(), {10, clBlack, true}, {8, clBlack, false},
       clWhite, clWhite, Rgb(20, 20, 20), Rgb(84, 84, 84), clGray},
      {"Live", TkyxGraphColorScheme_Live::StaticClass(), {8, Rgb(215, 215, 215), true}, {7, Rgb(199, 199, 199), false},
       Rgb(0, 46, 0), Rgb(26, 40, 26), clGreen, Rgb(63, 110, 63), Rgb(0, 221, 0)},
  };
  // The table is looked up by its literal name and then compared with what GraphColorSchemesGet
  // answers, which shows that both ways lead to one object. A missing table ends the test here, as
  // the lines below dereference it.
  TkyxRegisteredClasses* table = TkyxRegisteredClassesCollection::Instance()->ItemGet("Graph Color Schemes");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table, GraphColorSchemesGet());
  // The loop shows only that the five rows are present; this count is what rules out a sixth
  // scheme. Registering another one means raising the number and adding a row.
  EXPECT_EQ(table->Count(), 5);
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Kind);
    EXPECT_EQ(table->ClassGet(row.Kind), row.Class);
    std::unique_ptr<TkyxGraphColorScheme> scheme = SchemeMake(row.Kind);
    EXPECT_EQ(scheme->Name(), row.Kind);
    FontExpect(scheme->AxisText_Font(), row.AxisText);
    FontExpect(scheme->ScaleText_Font(), row.ScaleText);
    EXPECT_EQ(scheme->BackgroundInColor(), row.In);
    EXPECT_EQ(scheme->BackgroundOutColor(), row.Out);
    EXPECT_EQ(scheme->LinesColor(), row.Lines);
    EXPECT_EQ(scheme->ScaleLinesColor(), row.ScaleLines);
    EXPECT_EQ(scheme->CrossLinesColor(), row.CrossLines);
    EXPECT_EQ(scheme->HighlightColor(), clLime);
  }
  // Kinds are found without regard to letter case; others are not there.
  EXPECT_EQ(table->ClassGet("black AND white"), TkyxGraphColorScheme_BlackAndWhite::StaticClass());
  // A try block is used in place of EXPECT_THROW because the message matters too: it must quote
  // the kind just as the caller wrote it.
  try {
    table->ClassGet("Neon");
    ADD_FAILURE() << "an unknown scheme was found";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "Class for kind \"Neon\" is not registered");
  }
}

// Read from a graph whose four axes all differ, the scheme takes the left
// axis's fonts and colours; laid onto another graph, all four axes and the
// header get them.
TEST_F(ColorSchemeTest, ASchemeReadFromAGraphCarriesTheLeftAxisToAllFourAxesOfAnother) {
  // Counts 1 to 4 along CPositions, so that every axis gets values of its own. The left axis has n
  // = 3: axis text of size 13 in "Face3" and Rgb(3, 0, 0), scale text of size 23, axis line Rgb(0,
  // 3, 0) and scale lines Rgb(0, 0, 3). A scheme that read another axis would show a different
  // number.
  int32_t n = 0;
  for (TkyxGraphAxisPosition position : CPositions) {
    TkyxGraphLayer_Axis* axis = AxisOf(FGraph, position);
    ++n;
    axis->AxisTextGet()->FontGet()->SetSize(10 + n);
    axis->AxisTextGet()->FontGet()->SetColor(Rgb(n, 0, 0));
    axis->AxisTextGet()->FontGet()->SetName("Face" + std::to_string(n));
    axis->ScaleTextGet()->FontGet()->SetSize(20 + n);
    // Italic is the same on all four axes, so it shows that the style is carried over but not from
    // which axis; the size tells that.
    axis->ScaleTextGet()->FontGet()->SetStyle(TFontStyles{fsItalic});
    axis->AxisLineGet()->ColorSet(Rgb(0, n, 0));
    axis->ScaleLinesGet()->ColorSet(Rgb(0, 0, n));
  }
  // Three different colours, so that a mix-up of inner area, outer area and selection would be
  // noticed.
  FGraph->Background()->InColorSet(clNavy);
  FGraph->Background()->OutColorSet(clMaroon);
  FGraph->Selection()->ColorSet(clFuchsia);

  // Creating the scheme with a graph already reads it; no separate AssignFromGraph call is needed.
  auto scheme = std::unique_ptr<TkyxGraphColorScheme>(Create<TkyxGraphColorScheme>(FGraph));
  TkyxGraphLayer_Axis* left = AxisOf(FGraph, gapLeft);
  FontsEqual(scheme->AxisText_Font(), left->AxisTextGet()->FontGet());
  FontsEqual(scheme->ScaleText_Font(), left->ScaleTextGet()->FontGet());
  EXPECT_EQ(scheme->LinesColor(), left->AxisLineGet()->ColorGet());
  EXPECT_EQ(scheme->ScaleLinesColor(), left->ScaleLinesGet()->ColorGet());
  EXPECT_EQ(scheme->BackgroundInColor(), clNavy);
  EXPECT_EQ(scheme->BackgroundOutColor(), clMaroon);
  EXPECT_EQ(scheme->HighlightColor(), clFuchsia);
  EXPECT_EQ(scheme->Name(), "");

  scheme->Update(FTarget);
  // The header takes the font of the axis text, not of the scale text. The sizes 13 and 23 keep
  // the two apart.
  FontsEqual(FTarget->HeaderText()->FontGet(), left->AxisTextGet()->FontGet());
  for (TkyxGraphAxisPosition position : CPositions) {
    // Puts the axis's enum number into a failure message, since the same lines run for all four
    // axes.
    SCOPED_TRACE(static_cast<int>(position));
    TkyxGraphLayer_Axis* axis = AxisOf(FTarget, position);
    FontsEqual(axis->AxisTextGet()->FontGet(), left->AxisTextGet()->FontGet());
    FontsEqual(axis->ScaleTextGet()->FontGet(), left->ScaleTextGet()->FontGet());
    EXPECT_EQ(axis->AxisLineGet()->ColorGet(), left->AxisLineGet()->ColorGet());
    EXPECT_EQ(axis->ScaleLinesGet()->ColorGet(), left->ScaleLinesGet()->ColorGet());
  }
  EXPECT_EQ(FTarget->Background()->InColor(), clNavy);
  EXPECT_EQ(FTarget->Background()->OutColor(), clMaroon);
  EXPECT_EQ(FTarget->Selection()->Color(), clFuchsia);
}

TEST_F(ColorSchemeTest, BlackAndWhiteGivesWhiteAreasAndBlackBoldCaptionsAlsoInTheHeader) {
  // The scheme is a temporary that is destroyed at the end of this statement, so everything
  // checked below has to be held by the graph itself.
  SchemeMake("Black and White")->Update(FTarget);
  EXPECT_EQ(FTarget->Background()->InColor(), clWhite);
  EXPECT_EQ(FTarget->Background()->OutColor(), clWhite);
  EXPECT_EQ(FTarget->Selection()->Color(), clLime);
  FontExpect(FTarget->HeaderText()->FontGet(), {10, clBlack, true});
  for (TkyxGraphAxisPosition position : CPositions) {
    SCOPED_TRACE(static_cast<int>(position));
    FontExpect(AxisOf(FTarget, position)->AxisTextGet()->FontGet(), {10, clBlack, true});
    FontExpect(AxisOf(FTarget, position)->ScaleTextGet()->FontGet(), {8, clBlack, false});
    EXPECT_EQ(AxisOf(FTarget, position)->AxisLineGet()->ColorGet(), Rgb(20, 20, 20));
    EXPECT_EQ(AxisOf(FTarget, position)->ScaleLinesGet()->ColorGet(), Rgb(84, 84, 84));
  }
}

// Refuses the selection's colour change, so that applying a scheme fails
// part-way.
class TSchemeRefusal : public TObject {
public:
  // Lets every other property name pass, so only the announcement of a new colour throws. The
  // exception leaves through the code that made the change.
  void Changed(TObject*, TObject*, TObject*, const std::string& APropertyName) {
    if (APropertyName == "Color") throw Exception("Colour refused");
  }
};

// Keeps the sender with each announcement, which lets a single listener serve all sixteen axis
// layers and still tell them apart.
class TSchemeEar : public TObject {
public:
  void Changed(TObject* ASender, TObject*, TObject*, const std::string& APropertyName) {
    Heard.push_back({ASender, APropertyName});
  }
  struct TEntry {
    TObject* Sender;
    std::string Name;
  };
  std::vector<TEntry> Heard;
  // The && binds tighter than the conditional, so an entry adds 1 only when both sender and name
  // match. Senders are compared by address and never dereferenced.
  int32_t Count(TObject* ASender, const std::string& AName) const {
    int32_t n = 0;
    for (const TEntry& e : Heard) n += e.Sender == ASender && e.Name == AName ? 1 : 0;
    return n;
  }
};

// A failing step still lets every axis layer announce its new look and
// closes the update bracket before the failure reaches the caller.
TEST_F(ColorSchemeTest, AFailedStepStillAnnouncesTheAxesAndClosesTheBracket) {
  TSchemeRefusal refusal;
  FTarget->Selection()->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&refusal, &TSchemeRefusal::Changed));
  TSchemeEar ear;
  // Four layers for each of the four axes, sixteen in all. The list is used again at the end, so
  // that exactly the layers that were given the listener lose it.
  std::vector<TkyxPersistent*> heardFrom;
  for (TkyxGraphAxisPosition position : CPositions) {
    TkyxGraphLayer_Axis* axis = AxisOf(FTarget, position);
    heardFrom.insert(heardFrom.end(), {axis->AxisTextGet(), axis->AxisLineGet(), axis->ScaleLinesGet(), axis->ScaleTextGet()});
  }
  for (TkyxPersistent* layer : heardFrom)
    layer->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&ear, &TSchemeEar::Changed));

  // Dark's highlight colour is clLime, and handing it to the selection is the step that gets
  // refused.
  auto scheme = SchemeMake("Dark");
  try {
    scheme->Update(FTarget);
    ADD_FAILURE() << "the refusal did not reach the caller";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "Colour refused");
  }
  for (TkyxGraphAxisPosition position : CPositions) {
    SCOPED_TRACE(static_cast<int>(position));
    TkyxGraphLayer_Axis* axis = AxisOf(FTarget, position);
    // Asks for at least one announcement, not exactly one: a layer may announce the same property
    // more than once during an update.
    EXPECT_GE(ear.Count(axis->AxisTextGet(), "Font"), 1);
    EXPECT_GE(ear.Count(axis->AxisLineGet(), "Color"), 1);
    EXPECT_GE(ear.Count(axis->ScaleLinesGet(), "Color"), 1);
    EXPECT_GE(ear.Count(axis->ScaleTextGet(), "Font"), 1);
  }
  // The bracket is closed: one more close has no opening to match.
  EXPECT_THROW(FTarget->EndUpdate(), EAssertionFailed);

  // Both listeners are locals and die before the fixture deletes the graphs. Left registered, they
  // could be called after their end.
  for (TkyxPersistent* layer : heardFrom) layer->PropertyChangeNotificationRemove(&ear);
  FTarget->Selection()->PropertyChangeNotificationRemove(&refusal);
}

// Applying and reading each check their own argument, and both report null as an exception that
// can be caught.
TEST_F(ColorSchemeTest, AGraphMustBeGiven) {
  auto scheme = SchemeMake("Light");
  EXPECT_THROW(scheme->Update(nullptr), EAssertionFailed);
  EXPECT_THROW(scheme->AssignFromGraph(nullptr), EAssertionFailed);
}

// A scheme reads the cross lines' colour from a graph and gives it to another.
TEST_F(ColorSchemeTest, ASchemeCarriesTheCrossLinesColour) {
  std::unique_ptr<TkyxGraphColorScheme> scheme = SchemeMake("Dark");
  // A precondition of the test: were Dark's colour already clFuchsia, the checks further down
  // would pass without anything having been read from FGraph.
  ASSERT_NE(scheme->CrossLinesColor(), clFuchsia);
  scheme->Update(FTarget);
  EXPECT_EQ(FTarget->CrossLines()->ColorGet(), scheme->CrossLinesColor());
  FGraph->CrossLines()->ColorSet(clFuchsia);
  // Reading into a scheme that already holds values replaces them: clLime from Dark gives way to
  // clFuchsia, and the second Update must then overwrite the clLime that the first one left in the
  // target.
  scheme->AssignFromGraph(FGraph);
  EXPECT_EQ(scheme->CrossLinesColor(), clFuchsia);
  scheme->Update(FTarget);
  EXPECT_EQ(FTarget->CrossLines()->ColorGet(), clFuchsia);
}

}  // namespace
}  // namespace kyx
