// The curve areas: the band and parameter objects, the area elements of a
// curve layer, their defaults, copies, visibility, announcements and storage.

#include "lib/Graph/kyxGraphLayer_Data_Line_AreaBounded.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/StringLists.h"
#include "tests/lib/Graph/kyxGraphLayer_Data_LineTestFixture.h"

namespace kyx {
namespace {

// The names a notifying object announced.
class TAreaAnnouncements : public TObject {
public:
  void Changed(TObject*, TObject*, TObject*, const std::string& APropertyName) { Names.push_back(APropertyName); }
  std::vector<std::string> Names;
};

// What one area's parameters hold, for comparing whole settings at once.
struct TAreaLook {
  double Bound;
  TColor BoundColor;
  TPercent BoundsTransparency;
  bool BoundsVisible;
  TPercent Transparency;
  // Span, LeaveColor, LeaveTransparency of each range, in order.
  std::vector<std::tuple<double, TColor, TPercent>> Ranges;

  static TAreaLook Of(TkyxGraphLineAreaParameters* AParameters) {
    TAreaLook result{AParameters->BoundGet(),         AParameters->BoundColorGet(), AParameters->BoundsTransparencyGet(),
                     AParameters->BoundsVisibleGet(), AParameters->TransparencyGet(), {}};
    for (TkyxGraphLineAreaRange* range : *AParameters->RangesGet())
      result.Ranges.emplace_back(range->SpanGet(), range->LeaveColorGet(), range->LeaveTransparencyGet());
    return result;
  }
  bool operator==(const TAreaLook&) const = default;
};

void PrintTo(const TAreaLook& ALook, std::ostream* AOut) {
  *AOut << "{Bound " << ALook.Bound << ", BoundColor " << static_cast<int32_t>(ALook.BoundColor) << ", BoundsTransparency "
        << int(ALook.BoundsTransparency) << ", BoundsVisible " << ALook.BoundsVisible << ", Transparency "
        << int(ALook.Transparency) << ", ranges";
  for (const auto& [span, color, transparency] : ALook.Ranges)
    *AOut << " (" << span << ", " << static_cast<int32_t>(color) << ", " << int(transparency) << ")";
  *AOut << "}";
}

std::vector<std::string> AreaPlainLines(TObject* AObject, const std::string& AName) {
  TPlainText text;
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  storage->ObjectStore(kyxosdSave, AObject, AName, "");
  std::vector<std::string> lines;
  for (int32_t i = 0; i < text.Lines()->Count(); ++i) lines.push_back(text.Lines()->Strings(i));
  return lines;
}

void AreaPlainLoad(const std::vector<std::string>& ALines, TObject* AObject, const std::string& AName) {
  TPlainText text;
  for (const std::string& line : ALines) text.Lines()->Add(line);
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  storage->ObjectStore(kyxosdLoad, AObject, AName, "");
}

class LineAreaTest : public ::testing::Test {
protected:
  TLineTestFixture f;
};

// --- Defaults --------------------------------------------------------------------

TEST_F(LineAreaTest, ANewLinesAreasTakeThePerPositionDefaultsAndFreeStandingOnesTheirOwn) {
  TkyxGraphLayer_Data_Line* line = f.LineAdd({0, 1}, {0, 1});
  TkyxGraphLayer_Data_Line_AreaBounded* below = line->AreaBelowGet();
  TkyxGraphLayer_Data_Line_AreaBounded* above = line->AreaAboveGet();
  ASSERT_NE(below, nullptr);
  ASSERT_NE(above, nullptr);
  EXPECT_NE(below, above);
  EXPECT_EQ(below->Owner(), line);
  EXPECT_EQ(below->PositionGet(), kyxlapBelow);
  EXPECT_EQ(above->PositionGet(), kyxlapAbove);
  // Orange (255, 165, 0) and a dark blue (25, 25, 112), as TColor values.
  EXPECT_EQ(TAreaLook::Of(below->ParametersGet()), (TAreaLook{1, clRed, 50, false, 80, {{0.5, TColor(42495), 0}}}));
  EXPECT_EQ(TAreaLook::Of(above->ParametersGet()),
            (TAreaLook{-1, TColor(7346457), 50, false, 80, {{0.5, clBlue, 0}}}));
  // The default names follow the line's properties that hold them.
  EXPECT_EQ(below->NameGet(), "Area Below");
  EXPECT_EQ(above->NameGet(), "Area Above");

  std::unique_ptr<TkyxGraphLineAreaParameters> loose(Create<TkyxGraphLineAreaParameters>());
  EXPECT_EQ(TAreaLook::Of(loose.get()), (TAreaLook{10, clRed, 50, true, 90, {{20, clBlue, 0}}}));

  // An area that no line holds knows no position: only the settings common
  // to both positions are applied; it reads as visible while the line shows
  // no area (its position, kyxlapNone), and setting it changes nothing.
  std::unique_ptr<TkyxGraphLayer_Data_Line_AreaBounded> stray(Create<TkyxGraphLayer_Data_Line_AreaBounded>(line));
  EXPECT_EQ(stray->PositionGet(), kyxlapNone);
  EXPECT_EQ(TAreaLook::Of(stray->ParametersGet()), (TAreaLook{10, clRed, 50, false, 80, {{0.5, clBlue, 0}}}));
  line->AreaPositionSet(kyxlapNone);
  EXPECT_TRUE(stray->VisibleGet());
  stray->VisibleSet(false);
  EXPECT_EQ(line->AreaPositionGet(), kyxlapNone);
  std::unique_ptr<TkyxGraphLayer_Data_Line_AreaBounded> orphan(
      Create<TkyxGraphLayer_Data_Line_AreaBounded>(f.G.Graph));
  EXPECT_EQ(orphan->PositionGet(), kyxlapNone);
  EXPECT_FALSE(orphan->VisibleGet());
  orphan->VisibleSet(true);
  EXPECT_FALSE(orphan->VisibleGet());
}

// --- Ranges ------------------------------------------------------------------------

TEST_F(LineAreaTest, TheIndexedGetterAppendsZeroRangesUpToTheIndex) {
  std::unique_ptr<TkyxGraphLineAreaParameters> p(Create<TkyxGraphLineAreaParameters>());
  TkyxGraphLineAreaRange* first = p->RangeGet(0);
  TkyxGraphLineAreaRange* fourth = p->RangeGet(3);
  ASSERT_EQ(p->RangesGet()->Count(), 4);
  EXPECT_EQ(p->RangesGet()->ItemTGet(0), first);
  EXPECT_EQ(p->RangesGet()->ItemTGet(3), fourth);
  for (int32_t i = 1; i < 4; ++i) {
    SCOPED_TRACE(i);
    TkyxGraphLineAreaRange* range = p->RangesGet()->ItemTGet(i);
    EXPECT_EQ(range->SpanGet(), 0);
    EXPECT_EQ(range->LeaveColorGet(), TColor(0));
    EXPECT_EQ(range->LeaveTransparencyGet(), 0);
  }
  // Asking again for an existing index adds nothing.
  EXPECT_EQ(p->RangeGet(3), fourth);
  EXPECT_EQ(p->RangesGet()->Count(), 4);
  // The fold of the absolute spans.
  p->RangeGet(1)->SpanSet(-3);
  p->RangeGet(2)->SpanSet(0.25);
  EXPECT_DOUBLE_EQ(p->RangesSpanAbsSumGet(), 20 + 3 + 0.25);
  // A negative index is the list's index error.
  EXPECT_THROW(p->RangeGet(-1), EListError);

  // RangeSet copies into the list's own object; the caller keeps its range.
  std::unique_ptr<TkyxGraphLineAreaRange> given(Create<TkyxGraphLineAreaRange>());
  given->SpanSet(7);
  given->LeaveColorSet(clLime);
  given->LeaveTransparencySet(30);
  p->RangeSet(5, given.get());
  ASSERT_EQ(p->RangesGet()->Count(), 6);
  TkyxGraphLineAreaRange* sixth = p->RangeGet(5);
  EXPECT_NE(sixth, given.get());
  EXPECT_EQ(sixth->SpanGet(), 7);
  EXPECT_EQ(sixth->LeaveColorGet(), clLime);
  EXPECT_EQ(sixth->LeaveTransparencyGet(), 30);
}

TEST_F(LineAreaTest, AssigningParametersCopiesEveryValueAndNewRangeObjects) {
  std::unique_ptr<TkyxGraphLineAreaParameters> source(Create<TkyxGraphLineAreaParameters>());
  source->BoundSet(-4.5);
  source->BoundColorSet(clYellow);
  source->BoundsTransparencySet(17);
  source->BoundsVisibleSet(false);
  source->TransparencySet(33);
  const std::vector<std::tuple<double, TColor, TPercent>> bands = {{1, clRed, 5}, {2.5, clGreen, 60}, {-1, clNavy, 100}};
  for (size_t i = 0; i < bands.size(); ++i) {
    TkyxGraphLineAreaRange* range = source->RangeGet(static_cast<int32_t>(i));
    range->SpanSet(std::get<0>(bands[i]));
    range->LeaveColorSet(std::get<1>(bands[i]));
    range->LeaveTransparencySet(std::get<2>(bands[i]));
  }
  std::unique_ptr<TkyxGraphLineAreaParameters> dest(Create<TkyxGraphLineAreaParameters>());
  TkyxGraphLineAreaRange* destFirst = dest->RangeGet(0);
  (void)destFirst;
  dest->Assign(source.get());

  EXPECT_EQ(TAreaLook::Of(dest.get()), (TAreaLook{-4.5, clYellow, 17, false, 33, bands}));
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t j = 0; j < 3; ++j) EXPECT_NE(dest->RangesGet()->ItemTGet(i), source->RangesGet()->ItemTGet(j));
  // Copying parameters onto themselves keeps their ranges.
  source->Assign(source.get());
  EXPECT_EQ(TAreaLook::Of(source.get()), TAreaLook::Of(dest.get()));
  // The copies live on their own.
  source->RangeGet(1)->SpanSet(99);
  source.reset();
  EXPECT_EQ(dest->RangeGet(1)->SpanGet(), 2.5);

  // Into an area: the area keeps its own parameters object.
  TkyxGraphLayer_Data_Line* line = f.LineAdd({0, 1}, {0, 1});
  TkyxGraphLineAreaParameters* own = line->AreaAboveGet()->ParametersGet();
  line->AreaAboveGet()->ParametersSet(dest.get());
  EXPECT_EQ(line->AreaAboveGet()->ParametersGet(), own);
  EXPECT_EQ(TAreaLook::Of(own), TAreaLook::Of(dest.get()));
  EXPECT_NE(own->RangeGet(0), dest->RangeGet(0));

  // Objects of other classes are refused both ways.
  std::unique_ptr<TkyxGraphLineAreaRange> range(Create<TkyxGraphLineAreaRange>());
  EXPECT_THROW(dest->Assign(range.get()), EConvertError);
  EXPECT_THROW(range->Assign(dest.get()), EConvertError);
}

// --- Visibility ------------------------------------------------------------------------

TEST_F(LineAreaTest, VisibleFollowsAndSetsTheLinesAreaPosition) {
  TkyxGraphLayer_Data_Line* line = f.LineAdd({0, 1}, {0, 1});
  struct TRow {
    bool Below;  // the area below, else the one above
    TkyxLineAreaPosition Before;
    bool Visible;  // what the area reads
    bool Set;
    TkyxLineAreaPosition After;
  };
  const std::vector<TRow> rows = {
      {true, kyxlapNone, false, true, kyxlapBelow},    {true, kyxlapAbove, false, true, kyxlapBoth},
      {true, kyxlapBoth, true, false, kyxlapAbove},    {true, kyxlapBelow, true, false, kyxlapNone},
      {false, kyxlapNone, false, true, kyxlapAbove},   {false, kyxlapBelow, false, true, kyxlapBoth},
      {false, kyxlapBoth, true, false, kyxlapBelow},   {false, kyxlapAbove, true, false, kyxlapNone},
      // Setting the value the area reads changes nothing.
      {true, kyxlapBoth, true, true, kyxlapBoth},      {true, kyxlapAbove, false, false, kyxlapAbove},
      {false, kyxlapAbove, true, true, kyxlapAbove},   {false, kyxlapNone, false, false, kyxlapNone},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(::testing::Message() << (row.Below ? "below" : "above") << " from " << int(row.Before) << " set "
                                      << row.Set);
    TkyxGraphLayer_Data_Line_AreaBounded* area = row.Below ? line->AreaBelowGet() : line->AreaAboveGet();
    line->AreaPositionSet(row.Before);
    EXPECT_EQ(area->VisibleGet(), row.Visible);
    area->VisibleSet(row.Set);
    EXPECT_EQ(line->AreaPositionGet(), row.After);
    EXPECT_EQ(area->VisibleGet(), row.Set);
  }
}

// An element of the line that is neither of its areas has no position: it
// reads as shown exactly while the line shows no area or both, and setting
// it changes nothing (it has no position to show or hide).
TEST_F(LineAreaTest, AnAreaOfNoPositionReadsVisibleWithNoneOrBoth) {
  TkyxGraphLayer_Data_Line* line = f.LineAdd({0, 1}, {0, 1});
  std::unique_ptr<TkyxGraphLayer_Data_Line_AreaBounded> stray(Create<TkyxGraphLayer_Data_Line_AreaBounded>(line));
  ASSERT_EQ(stray->PositionGet(), kyxlapNone);
  const std::vector<std::pair<TkyxLineAreaPosition, bool>> rows = {
      {kyxlapNone, true}, {kyxlapBelow, false}, {kyxlapAbove, false}, {kyxlapBoth, true}};
  for (const auto& [shown, visible] : rows) {
    SCOPED_TRACE(int(shown));
    line->AreaPositionSet(shown);
    EXPECT_EQ(stray->VisibleGet(), visible);
    for (const bool set : {false, true}) {
      stray->VisibleSet(set);
      EXPECT_EQ(line->AreaPositionGet(), shown);
    }
  }
}

// --- Announcements ----------------------------------------------------------------------

TEST_F(LineAreaTest, ParameterChangesAnnounceParametersOnTheAreaAndTheAreaOnTheLine) {
  TkyxGraphLayer_Data_Line* line = f.LineAdd({0, 1}, {0, 1});
  TkyxGraphLayer_Data_Line_AreaBounded* below = line->AreaBelowGet();
  TkyxGraphLineAreaParameters* p = below->ParametersGet();
  TAreaAnnouncements onParameters, onArea, onLine;
  p->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&onParameters, &TAreaAnnouncements::Changed));
  below->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&onArea, &TAreaAnnouncements::Changed));
  line->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&onLine, &TAreaAnnouncements::Changed));
  struct TRow {
    const char* Name;
    std::function<void()> Set;
    bool AreaAnnounces;
  };
  const std::vector<TRow> rows = {
      {"Bound", [&] { p->BoundSet(2); }, true},
      {"BoundColor", [&] { p->BoundColorSet(clGreen); }, true},
      {"BoundsTransparency", [&] { p->BoundsTransparencySet(10); }, true},
      {"BoundsVisible", [&] { p->BoundsVisibleSet(true); }, true},
      {"Transparency", [&] { p->TransparencySet(20); }, true},
      // A range announces only on itself; the next painting shows it.
      {"Span", [&] { p->RangeGet(0)->SpanSet(3); }, false},
      {"LeaveColor", [&] { p->RangeGet(0)->LeaveColorSet(clBlue); }, false},
      {"LeaveTransparency", [&] { p->RangeGet(0)->LeaveTransparencySet(4); }, false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    onParameters.Names.clear();
    onArea.Names.clear();
    onLine.Names.clear();
    row.Set();
    if (row.AreaAnnounces) {
      EXPECT_EQ(onParameters.Names, std::vector<std::string>{row.Name});
      EXPECT_EQ(onArea.Names, std::vector<std::string>{"Parameters"});
      EXPECT_EQ(onLine.Names, std::vector<std::string>{"AreaBelow"});
    } else {
      EXPECT_TRUE(onArea.Names.empty()) << ::testing::PrintToString(onArea.Names);
      EXPECT_TRUE(onLine.Names.empty()) << ::testing::PrintToString(onLine.Names);
    }
    // The same value again announces nothing anywhere.
    onParameters.Names.clear();
    onArea.Names.clear();
    row.Set();
    EXPECT_TRUE(onParameters.Names.empty()) << ::testing::PrintToString(onParameters.Names);
    EXPECT_TRUE(onArea.Names.empty()) << ::testing::PrintToString(onArea.Names);
  }

  // A range announces its own name on itself.
  TAreaAnnouncements onRange;
  TkyxGraphLineAreaRange* range = p->RangeGet(0);
  range->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&onRange, &TAreaAnnouncements::Changed));
  range->SpanSet(8);
  EXPECT_EQ(onRange.Names, std::vector<std::string>{"Span"});
  range->PropertyChangeNotificationRemove(&onRange);

  // Any change of the area above is the line's "AreaAbove".
  onLine.Names.clear();
  line->AreaAboveGet()->NameSet("Tolerance");
  EXPECT_EQ(onLine.Names, std::vector<std::string>{"AreaAbove"});
  onLine.Names.clear();
  line->AreaAboveGet()->ParametersGet()->BoundSet(-7);
  EXPECT_EQ(onLine.Names, std::vector<std::string>{"AreaAbove"});

  line->PropertyChangeNotificationRemove(&onLine);
  below->PropertyChangeNotificationRemove(&onArea);
  p->PropertyChangeNotificationRemove(&onParameters);
}

TEST_F(LineAreaTest, TheLinesAreaTransparencyReachesBothAreas) {
  TkyxGraphLayer_Data_Line* line = f.LineAdd({0, 1}, {0, 1});
  line->AreaTransparencySet(35);
  EXPECT_EQ(line->AreaBelowGet()->ParametersGet()->TransparencyGet(), 35);
  EXPECT_EQ(line->AreaAboveGet()->ParametersGet()->TransparencyGet(), 35);
  // Only the line's setting is relayed, not the other way round.
  line->AreaBelowGet()->ParametersGet()->TransparencySet(5);
  EXPECT_EQ(line->AreaTransparencyGet(), 35);
  EXPECT_EQ(line->AreaAboveGet()->ParametersGet()->TransparencyGet(), 35);
  line->AreaTransparencySet(60);
  EXPECT_EQ(line->AreaBelowGet()->ParametersGet()->TransparencyGet(), 60);
}

// --- Copies and storage ------------------------------------------------------------------

TEST_F(LineAreaTest, CopyingALineCopiesBothAreasByValue) {
  TkyxGraphLayer_Data_Line* line = f.LineAdd({0, 1}, {0, 1});
  TkyxGraphLayer_Data_Line* other = f.LineAdd({0, 1}, {1, 0});
  TkyxGraphLineAreaParameters* above = line->AreaAboveGet()->ParametersGet();
  above->BoundSet(-2);
  above->BoundsVisibleSet(true);
  above->RangeGet(2)->SpanSet(4);
  above->RangeGet(2)->LeaveColorSet(clFuchsia);
  line->AreaBelowGet()->ParametersGet()->BoundColorSet(clTeal);
  line->AreaPositionSet(kyxlapBoth);
  TkyxGraphLineAreaParameters* otherAbove = other->AreaAboveGet()->ParametersGet();
  // Both lines' columns are built before the copy.
  TBitmap* column = line->AreaAboveGet()->AlphaBitmapGet();
  TBitmap* otherColumn = other->AreaAboveGet()->AlphaBitmapGet();
  ASSERT_NE(column, nullptr);
  ASSERT_NE(otherColumn, nullptr);

  other->Assign(line);
  EXPECT_EQ(other->AreaPositionGet(), kyxlapBoth);
  // The copy keeps its own area objects and parameters objects.
  EXPECT_NE(other->AreaAboveGet(), line->AreaAboveGet());
  EXPECT_EQ(other->AreaAboveGet()->ParametersGet(), otherAbove);
  EXPECT_EQ(TAreaLook::Of(otherAbove), TAreaLook::Of(above));
  EXPECT_EQ(TAreaLook::Of(other->AreaBelowGet()->ParametersGet()),
            TAreaLook::Of(line->AreaBelowGet()->ParametersGet()));
  for (int32_t i = 0; i < 3; ++i) EXPECT_NE(otherAbove->RangeGet(i), above->RangeGet(i));
  // The cached columns are not copied: each area keeps or builds its own.
  EXPECT_EQ(line->AreaAboveGet()->AlphaBitmapGet(), column);
  EXPECT_NE(other->AreaAboveGet()->AlphaBitmapGet(), column);
  above->RangeGet(2)->SpanSet(1);
  EXPECT_EQ(otherAbove->RangeGet(2)->SpanGet(), 4);
}

TEST_F(LineAreaTest, AStoredSecondRangeAndVisibleReachTheLineThroughPlainText) {
  TkyxGraphLayer_Data_Line* line = f.LineAdd({0, 1}, {0, 1});
  TkyxGraphLineAreaParameters* below = line->AreaBelowGet()->ParametersGet();
  below->BoundSet(2.5);
  below->BoundsVisibleSet(true);
  below->RangeGet(1)->SpanSet(1.75);
  below->RangeGet(1)->LeaveColorSet(clPurple);
  below->RangeGet(1)->LeaveTransparencySet(40);
  line->AreaPositionSet(kyxlapBelow);
  std::vector<std::string> lines = AreaPlainLines(line, "Curve");
  const auto has = [&](const std::string& AText) {
    return std::find(lines.begin(), lines.end(), AText) != lines.end();
  };
  EXPECT_TRUE(has("Curve.AreaBelow.Visible=Yes")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(has("Curve.AreaBelow.Parameters.Range2.Span=1.75")) << ::testing::PrintToString(lines);
  // The default name is not written.
  EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                           [](const std::string& ALine) { return ALine.rfind("Curve.AreaBelow.Name=", 0) == 0; }));

  // Into a line whose area below has one range: the stored Range2 recreates
  // the second range.
  TkyxGraphLayer_Data_Line* other = f.LineAdd({0, 1}, {1, 0});
  ASSERT_EQ(other->AreaBelowGet()->ParametersGet()->RangesGet()->Count(), 1);
  AreaPlainLoad(lines, other, "Curve");
  EXPECT_EQ(other->AreaPositionGet(), kyxlapBelow);
  EXPECT_EQ(TAreaLook::Of(other->AreaBelowGet()->ParametersGet()), TAreaLook::Of(below));
  EXPECT_EQ(TAreaLook::Of(other->AreaAboveGet()->ParametersGet()),
            TAreaLook::Of(line->AreaAboveGet()->ParametersGet()));

  // The area's own keys alone: its stored Visible sets the line's
  // AreaPosition, keeping the area above shown.
  std::vector<std::string> areaLines;
  for (const std::string& text : lines)
    if (text.rfind("Curve.AreaBelow.", 0) == 0) areaLines.push_back(text);
  TkyxGraphLayer_Data_Line* third = f.LineAdd({0, 1}, {1, 0});
  third->AreaPositionSet(kyxlapAbove);
  AreaPlainLoad(areaLines, third->AreaBelowGet(), "Curve.AreaBelow");
  EXPECT_EQ(third->AreaPositionGet(), kyxlapBoth);
  EXPECT_EQ(TAreaLook::Of(third->AreaBelowGet()->ParametersGet()), TAreaLook::Of(below));
}

}  // namespace
}  // namespace kyx
