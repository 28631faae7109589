// Colour gradients: the two-colour blend, the value-to-colour mapping against
// the independent model of tests/reference/make_color_gradient.py, the cached
// point table and the notifying settings behaviour.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/Common/kyxColorMapping.h"
#include "lib/Common/kyxGraphUtils_ColorGradient.h"

namespace kyx {
namespace {

using ::testing::ElementsAre;

template <class T>
struct TColorMappingDeleter {
  void operator()(T* AObject) const { delete AObject; }
};
template <class T>
using TColorMappingOwned = std::unique_ptr<T, TColorMappingDeleter<T>>;

// Going through int32_t keeps the bit pattern of values with the top bit set, such as 0xFF0000FF.
TColor Color(uint32_t AValue) { return static_cast<TColor>(static_cast<int32_t>(AValue)); }

// --- The platform's colours and the two-colour blend --------------------------------------

TEST(ColorToRGBTest, SystemColoursResolveAndOthersPassUnchanged) {
  EXPECT_EQ(ColorToRGB(clBtnFace), 0xC8D0D4);
  EXPECT_EQ(ColorToRGB(clWindow), 0xFFFFFF);
  EXPECT_EQ(ColorToRGB(clWindowText), 0x000000);
  // Red is the lowest byte, so the hexadecimal colours in these tests read blue, green, red.
  EXPECT_EQ(ColorToRGB(clRed), 0x0000FF);
  EXPECT_EQ(ColorToRGB(Color(0x01123456)), 0x01123456);
  EXPECT_EQ(ColorToRGB(Color(0xFF0000FF)), 0);  // an index the table lacks
}

TEST(ColorGradientTest, BlendsEachByteLinearlyWithHalvesRoundedToEven) {
  const TColorGradient g = TColorGradient::Create(Color(0x000000), Color(0xFF0A03), 0, 10);
  EXPECT_EQ(g.GetAt(0), Color(0x000000));
  EXPECT_EQ(g.GetAt(10), Color(0xFF0A03));
  // 255 / 2 = 127.5 -> 128; 10 / 2 = 5; 3 / 2 = 1.5 -> 2.
  EXPECT_EQ(g.GetAt(5), Color(0x800502));
  // 3 / 4 = 0.75 -> 1; 10 / 4 = 2.5 -> 2; 255 / 4 = 63.75 -> 64.
  EXPECT_EQ(g.GetAt(2.5), Color(0x400201));
  // Falling as well as rising bytes.
  EXPECT_EQ(TColorGradient::Create(Color(0xFF00FF), Color(0x00FF00), 0, 1).GetAt(0.25), Color(0xBF40BF));
}

TEST(ColorGradientTest, EqualColoursGiveThatColourResolved) {
  // With equal colours the range plays no part: 1000 lies far outside 0 to 1, yet raises no error.
  EXPECT_EQ(TColorGradient::Create(clBtnFace, clBtnFace, 0, 1).GetAt(1000), Color(0xC8D0D4));
  EXPECT_EQ(TColorGradient::Create(Color(0x123456), Color(0x123456), 5, 5).GetAt(-7), Color(0x123456));
}

TEST(ColorGradientTest, SystemColoursAreBlendedByTheirRGBValues) {
  // Blending the raw system colour values would go wrong; resolved they are black and white, and
  // half of 255 is 127.5, rounded to 128 or 0x80.
  EXPECT_EQ(TColorGradient::Create(clWindowText, clWindow, 0, 2).GetAt(1), Color(0x808080));
}

TEST(ColorGradientTest, AValueOutsideTheRangeIsARangeError) {
  const TColorGradient g = TColorGradient::Create(Color(0x000000), Color(0xFFFFFF), 0, 1);
  // The error comes from the blended byte, not from the value: 255 * 1.01 = 257.55 rounds to 258,
  // and 255 * -0.01 = -2.55 rounds to -3, both outside 0 to 255. By contrast 255 * 1.0001 = 255.03
  // rounds to 255 and passes.
  EXPECT_THROW(g.GetAt(1.01), ERangeError);
  EXPECT_THROW(g.GetAt(-0.01), ERangeError);
  // Slightly outside but still rounding into the byte range is fine.
  EXPECT_EQ(g.GetAt(1.0001), Color(0xFFFFFF));
}

TEST(ColorGradientTest, EqualRangeEndsBlendOverTheValueItself) {
  // span = AValue = 4, offset = 4 - 2 = 2: half way.
  EXPECT_EQ(TColorGradient::Create(Color(0x000000), Color(0x0000FE), 2, 2).GetAt(4), Color(0x00007F));
}

// --- The gradient against the reference model ------------------------------------------------

struct TReferenceRow {
  std::string Name;
  std::vector<std::pair<double, TColor>> Points;
  TColor Underflow, Overflow;
  double Stepping, Value;
  TColor Expected;
};

// An empty text gives no parts, so a row with an empty points field yields a gradient without
// points. An empty part after a final delimiter is dropped as well.
std::vector<std::string> Split(const std::string& AText, char ADelimiter) {
  std::vector<std::string> result;
  std::stringstream in(AText);
  std::string part;
  while (std::getline(in, part, ADelimiter)) result.push_back(part);
  return result;
}

TColor ParseColor(const std::string& AText) { return Color(static_cast<uint32_t>(std::stoul(AText, nullptr, 16))); }

// Each row has seven fields separated by ';', and rows with another number of fields are skipped.
// A file that can't be opened gives an empty result rather than an error.
std::vector<TReferenceRow> ReferenceRows() {
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/color_gradient.csv");
  std::vector<TReferenceRow> rows;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    const std::vector<std::string> f = Split(line, ';');
    if (f.size() != 7) continue;
    TReferenceRow row;
    row.Name = f[0];
    // Points are separated by '|' and each is written as value:colour, with a decimal value and a
    // hexadecimal colour.
    for (const std::string& point : Split(f[1], '|')) {
      const auto colon = point.find(':');
      row.Points.emplace_back(std::strtod(point.substr(0, colon).c_str(), nullptr), ParseColor(point.substr(colon + 1)));
    }
    row.Underflow = ParseColor(f[2]);
    row.Overflow = ParseColor(f[3]);
    row.Stepping = std::strtod(f[4].c_str(), nullptr);
    row.Value = std::strtod(f[5].c_str(), nullptr);
    row.Expected = ParseColor(f[6]);
    rows.push_back(std::move(row));
  }
  return rows;
}

TEST(GradientReferenceTest, ColoursMatchTheIndependentModel) {
  const std::vector<TReferenceRow> rows = ReferenceRows();
  // Without this minimum a missing or badly formed data file would let the test pass with nothing
  // compared.
  ASSERT_GE(rows.size(), 200u);
  for (const TReferenceRow& row : rows) {
    // A new gradient for each row, so that no points or settings carry over from the row before.
    TColorMappingOwned<TkyxGradient> g{Create<TkyxGradient>()};
    for (const auto& [value, color] : row.Points) g->Points()->Add(value, color);
    g->UnderflowSet(row.Underflow);
    g->OverflowSet(row.Overflow);
    g->SteppingSet(row.Stepping);
    EXPECT_EQ(static_cast<uint32_t>(g->ColorGet(row.Value)), static_cast<uint32_t>(row.Expected))
        << row.Name << " at " << row.Value;
  }
}

// --- Gradient behaviour ------------------------------------------------------------------------

class GradientTest : public ::testing::Test {
protected:
  TColorMappingOwned<TkyxGradient> G{Create<TkyxGradient>()};
};

TEST_F(GradientTest, WithoutPointsEveryValueIsTheUnderflowColour) {
  EXPECT_EQ(G->Underflow(), clBlack);
  EXPECT_EQ(G->Overflow(), clWhite);
  EXPECT_EQ(G->Stepping(), -1);
  G->UnderflowSet(Color(0x112233));
  for (double v : {-1e9, 0.0, 1e9}) EXPECT_EQ(G->ColorGet(v), Color(0x112233));
  EXPECT_EQ(G->MinValue(), 0);
  EXPECT_EQ(G->MaxValue(), 0);
  EXPECT_TRUE(G->StateGet().empty());
}

TEST_F(GradientTest, PointsAddedOutOfOrderGiveTheSameColours) {
  TColorMappingOwned<TkyxGradient> ordered{Create<TkyxGradient>()};
  ordered->Points()->Add(0, Color(0x0000FF));
  ordered->Points()->Add(10, Color(0x00FF00));
  G->Points()->Add(10, Color(0x00FF00));
  G->Points()->Add(0, Color(0x0000FF));

  // The values lie below, on, between and above the points, so each kind of segment is compared.
  for (double v : {-50.0, -1.0, 0.0, 3.3, 9.9, 10.0, 12.0}) EXPECT_EQ(G->ColorGet(v), ordered->ColorGet(v)) << v;
  EXPECT_EQ(G->MinValue(), 0);
  EXPECT_EQ(G->MaxValue(), 10);
  ASSERT_EQ(G->StateGet().size(), 2u);
  // The table is sorted by value: the point at 0 comes first although it was added second.
  EXPECT_EQ(G->StateGet()[0].Color, Color(0x0000FF));
}

TEST_F(GradientTest, OnePointFadesFromUnderflowAndTowardsOverflow) {
  const TColor c = Color(0x204060);
  G->Points()->Add(0, c);
  // On the point: 40 % of the way to white.
  EXPECT_EQ(G->ColorGet(0), TColorGradient::Create(c, clWhite, 0, 1).GetAt(0.4));
  // Just one below the point the colour is already full black, yet much farther down it lies
  // strictly between black and the point's colour, as the loop checks for each byte.
  EXPECT_EQ(G->ColorGet(-1), clBlack);
  // Far below: between black and c in every byte.
  const uint32_t far = static_cast<uint32_t>(G->ColorGet(-100));
  for (int shift : {0, 8, 16}) {
    const uint32_t byte = (far >> shift) & 0xFF;
    EXPECT_GT(byte, 0u) << shift;
    EXPECT_LT(byte, (static_cast<uint32_t>(c) >> shift) & 0xFF) << shift;
  }
}

TEST_F(GradientTest, SteppingCountsDownFromTheUpperPointOfTheSegment) {
  G->Points()->Add(0, clBlack);
  G->Points()->Add(10, clWhite);
  EXPECT_EQ(G->ColorGet(5), Color(0x808080));
  G->SteppingSet(4);
  // Steps are counted from the upper point and rounded: (10 - 5) / 4 = 1.25 gives one step, so 10
  // - 4 = 6.
  EXPECT_EQ(G->ValueStep(10, 5), 6);
  EXPECT_EQ(G->ColorGet(5), TColorGradient::Create(clBlack, clWhite, 0, 10).GetAt(6));
  // Never below the segment's lower point: 10 - 6 * 2 = -2 is held at 0.
  G->SteppingSet(6);
  // Here (10 - 1) / 6 = 1.5 rounds to two steps, which would land below the segment.
  EXPECT_EQ(G->ColorGet(1), clBlack);
}

TEST_F(GradientTest, ASteppingOfZeroOrBelowFailsOnceAValueIsStepped) {
  G->Points()->Add(0, clBlack);
  G->Points()->Add(10, clWhite);
  // The setter accepts these values, and the failure comes only when a colour is asked for. The
  // default of -1 isn't in the list because it leaves values unstepped.
  for (double stepping : {0.0, -0.5, -2.0}) {
    G->SteppingSet(stepping);
    EXPECT_THROW(G->ColorGet(5), EAssertionFailed) << stepping;
  }
}

TEST_F(GradientTest, ChangingAPointRebuildsTheTable) {
  G->Points()->Add(0, clBlack);
  TkyxGradientPoint* upper = G->Points()->Add(10, clWhite);
  // This call builds the table, so the checks after it fail if a changed point leaves the old
  // table in use.
  EXPECT_EQ(G->ColorGet(5), Color(0x808080));

  upper->ValueSet(20);
  // The segment now runs from 0 to 20, so 5 is a quarter of the way: 255 / 4 = 63.75, rounded to
  // 64 or 0x40.
  EXPECT_EQ(G->ColorGet(5), Color(0x404040));
  EXPECT_EQ(G->MaxValue(), 20);
  upper->ColorSet(Color(0x0000FF));
  EXPECT_EQ(G->ColorGet(10), Color(0x000080));

  G->Points()->Delete(0);
  EXPECT_EQ(G->MinValue(), 20);
  // A point that has left no longer counts.
  TColorMappingOwned<TkyxGradientPoint> gone{static_cast<TkyxGradientPoint*>(G->Points()->Extract(upper))};
  gone->ValueSet(-5);
  EXPECT_TRUE(G->StateGet().empty());
}

TEST_F(GradientTest, SettersAnnounceOnlyRealChanges) {
  struct TListener : TkyxPersistent {
    std::vector<std::string> Names;
    void Changed(TObject*, TObject*, TObject*, const std::string& AName) { Names.push_back(AName); }
  };
  TColorMappingOwned<TListener> listener{Create<TListener>()};
  PropertyChangeNotificationAddTo(G.get(), TkyxPropertyChangeNotifyEvent::Of(listener.get(), &TListener::Changed));

  // White is already the default overflow colour and -1 the default stepping, so two of the five
  // calls here change nothing and three names are expected.
  G->OverflowSet(clWhite);
  G->OverflowSet(clRed);
  G->UnderflowSet(clBlue);
  G->SteppingSet(-1);
  G->SteppingSet(0.5);

  EXPECT_THAT(listener->Names, ElementsAre("Overflow", "Underflow", "Stepping"));
}

TEST_F(GradientTest, AssigningCopiesSettingsAndPointsAndReusesTheTargetsPoints) {
  G->Points()->Add(0, Color(0x010101));
  G->Points()->Add(5, Color(0x020202));
  G->Points()->Add(9, Color(0x030303));
  G->OverflowSet(clRed);
  G->UnderflowSet(clBlue);
  G->SteppingSet(0.25);

  TColorMappingOwned<TkyxGradient> copy{Create<TkyxGradient>()};
  TkyxGradientPoint* reused = copy->Points()->Add(100, clLime);
  // With a table already built for the point at 100, the colour comparison below fails if Assign
  // leaves that table in use.
  copy->ColorGet(0);  // builds the table
  copy->Assign(G.get());

  EXPECT_EQ(copy->Overflow(), clRed);
  EXPECT_EQ(copy->Underflow(), clBlue);
  EXPECT_EQ(copy->Stepping(), 0.25);
  ASSERT_EQ(copy->Points()->Count(), 3);
  // The same object in first place shows that Assign overwrites existing points and adds only
  // those that are lacking, so pointers to kept points remain valid.
  EXPECT_EQ(copy->Points()->ItemTGet(0), reused);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(copy->Points()->ItemTGet(i)->Value(), G->Points()->ItemTGet(i)->Value());
    EXPECT_EQ(copy->Points()->ItemTGet(i)->Color(), G->Points()->ItemTGet(i)->Color());
  }
  for (double v : {-10.0, 0.0, 2.0, 7.0, 9.0, 15.0}) EXPECT_EQ(copy->ColorGet(v), G->ColorGet(v)) << v;

  // Fewer points: the surplus goes from the last backwards.
  TColorMappingOwned<TkyxGradient> small{Create<TkyxGradient>()};
  small->Points()->Add(1, clYellow);
  // PointsSet copies the contents into the gradient's own collection; the point kept is still the
  // target's own, not the one from small.
  copy->PointsSet(small->Points());
  ASSERT_EQ(copy->Points()->Count(), 1);
  EXPECT_EQ(copy->Points()->ItemTGet(0), reused);
  EXPECT_EQ(copy->MaxValue(), 1);

  TColorMappingOwned<TkyxGradientPoint> point{Create<TkyxGradientPoint>()};
  // Assigning between a gradient and a point is refused in both directions, as neither class knows
  // how to copy the other.
  EXPECT_THROW(copy->Assign(point.get()), EConvertError);
  EXPECT_THROW(point->Assign(copy.get()), EConvertError);
}

TEST_F(GradientTest, PropertiesArePublished) {
  G->Points()->Add(-3, clBlack);
  G->Points()->Add(7, clWhite);
  // Properties are reached by name here, as a streaming or inspecting caller would do it; a colour
  // travels as its ordinal value.
  SetOrdProp(G.get(), "Overflow", static_cast<int32_t>(clRed));
  SetFloatProp(G.get(), "Stepping", 2);

  EXPECT_EQ(G->Overflow(), clRed);
  EXPECT_EQ(G->Stepping(), 2);
  EXPECT_EQ(GetFloatProp(G.get(), "MinValue"), -3);
  EXPECT_EQ(GetFloatProp(G.get(), "MaxValue"), 7);
  // The property returns the gradient's own collection, not a copy, so changes made through it
  // reach the gradient.
  EXPECT_EQ(GetObjectProp(G.get(), "Points"), G->Points());
  EXPECT_EQ(PropType(G.get(), "Underflow"), tkInteger);
  EXPECT_EQ(GetPropInfo(G.get(), "Underflow")->PropType()->Name, "TColor");
  EXPECT_EQ(GetFloatProp(G->Points()->ItemTGet(1), "Value"), 7);
}

}  // namespace
}  // namespace kyx
