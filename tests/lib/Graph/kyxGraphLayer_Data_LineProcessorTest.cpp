// The straight line processor on a real graph: the column reduction of a
// points pass checked instruction by instruction, the point-list road, the
// clipping against an independent Liang-Barsky clip, a numpy reference of
// the column rows, and the decimation oracle: the pixels the instructions
// cover are those of the full polyline.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iomanip>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lib/Common/kyxTypes.h"
#include "lib/Graph/kyxCoordTransform_Linear.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphDataSource.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "lib/Graph/kyxGraphLayer_Data_LineProcessor.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "platform/rtl/Exceptions.h"
#include "tests/lib/Graph/kyxGraphTestDataSource.h"
#include "tests/lib/Graph/kyxGraphTestSupport.h"
#include "tests/lib/Graph/kyxGraphTestUnits.h"

namespace kyx {
namespace {

using TLpInstruction = TkyxGraphLayer_Data_LineProcessor_Instruction;
using TLpInstructions = TkyxGraphLayer_Data_LineProcessor_Instructions;
using TLpProcessor = TkyxGraphLayer_Data_LineProcessor;
using TLpNormal = TkyxGraphLayer_Data_LineProcessor_Normal;

TLpInstruction LpM(int32_t AX, int32_t AY) { return {kyxgldlppaMoveTo, {AX, AY}}; }
TLpInstruction LpL(int32_t AX, int32_t AY) { return {kyxgldlppaLineTo, {AX, AY}}; }

std::string LpText(const TLpInstructions& AInstructions) {
  std::ostringstream s;
  for (const TLpInstruction& i : AInstructions)
    s << (i.Action == kyxgldlppaMoveTo ? "M" : i.Action == kyxgldlppaLineTo ? "L" : "?") << "(" << i.Point.X << ","
      << i.Point.Y << ") ";
  return s.str();
}

// The plot of every test: 300 x 200 pixels.
constexpr TRect kLpPlot{5, 10, 305, 210};

// --- Rasterising, end points included (the oracle's pixel sets)

class TLpPixels {
public:
  explicit TLpPixels(const TRect& ARect) : FRect(ARect), FBits(size_t(ARect.Width() + 1) * (ARect.Height() + 1)) {}
  void Set(int32_t AX, int32_t AY) {
    ASSERT_TRUE(AX >= FRect.Left && AX <= FRect.Right && AY >= FRect.Top && AY <= FRect.Bottom) << AX << "," << AY;
    FBits[size_t(AY - FRect.Top) * (FRect.Width() + 1) + size_t(AX - FRect.Left)] = 1;
  }
  bool Get(int32_t AX, int32_t AY) const {
    return FBits[size_t(AY - FRect.Top) * (FRect.Width() + 1) + size_t(AX - FRect.Left)] != 0;
  }
  // Bresenham from A to B, both ends set.
  void Line(TPoint AA, const TPoint& AB) {
    const int32_t dx = std::abs(AB.X - AA.X), sx = AA.X < AB.X ? 1 : -1;
    const int32_t dy = -std::abs(AB.Y - AA.Y), sy = AA.Y < AB.Y ? 1 : -1;
    int32_t err = dx + dy;
    for (;;) {
      Set(AA.X, AA.Y);
      if (AA.X == AB.X && AA.Y == AB.Y) return;
      const int32_t e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        AA.X += sx;
      }
      if (e2 <= dx) {
        err += dx;
        AA.Y += sy;
      }
    }
  }
  void Instructions(const TLpInstructions& AInstructions) {
    TPoint pen{};
    for (const TLpInstruction& i : AInstructions) {
      if (i.Action == kyxgldlppaLineTo) Line(pen, i.Point);
      else Set(i.Point.X, i.Point.Y);
      pen = i.Point;
    }
  }
  // Pixels set here and not in AOther, as text (empty when none).
  std::string Missing(const TLpPixels& AOther, size_t ALimit = 8) const {
    std::ostringstream s;
    size_t n = 0;
    for (int32_t y = FRect.Top; y <= FRect.Bottom; ++y)
      for (int32_t x = FRect.Left; x <= FRect.Right; ++x)
        if (Get(x, y) && !AOther.Get(x, y) && n++ < ALimit) s << "(" << x << "," << y << ") ";
    if (n > ALimit) s << "... " << n << " in all";
    return s.str();
  }

private:
  TRect FRect;
  std::vector<uint8_t> FBits;
};

// --- The graph: a 300 x 200 plot, X 0..300 (or logarithmic), Y 0..200

class LineProcessorTest : public ::testing::Test {
protected:
  LineProcessorTest() : G({}, {0, 0, 400, 260}, kLpPlot) {}

  void SetUp() override {
    GraphTestUnitInitialize("kyxGraphLayer_DataPoint");
    kyxGraphTestDataSource_Register();
    FLayers = Create<TkyxGraphLayer_DataLayers>(G.Graph, TkyxGraphLayer_DataLayersItem::StaticClass());
    TkyxGraphLayer_DataLayersItem* item = FLayers->Add();
    item->DataSourceKindSet("Test Vectors");
    item->DataLayerKindSet("Line");
    Line = dynamic_cast<TkyxGraphLayer_Data_Line*>(item->DataLayerGet());
    ASSERT_NE(Line, nullptr);
    Source = dynamic_cast<TkyxGraphTestDataSource*>(item->DataSourceGet());
    ASSERT_NE(Source, nullptr);
    Line->ColorSet(clBlue);
    AxisX()->AxisTypeSet(gatNormal);
    AxisX()->RangeSet(0, 300, 0);
    AxisY()->AxisTypeSet(gatNormal);
    AxisY()->RangeSet(0, 200, 0);
    ASSERT_EQ(AxisX()->DataToCoord(0), kLpPlot.Left);
    ASSERT_EQ(AxisX()->DataToCoord(300), kLpPlot.Right);
    ASSERT_EQ(AxisY()->DataToCoord(0), kLpPlot.Bottom);
    ASSERT_EQ(AxisY()->DataToCoord(200), kLpPlot.Top);
  }
  void TearDown() override { delete FLayers; }

  TkyxGraphLayer_AxisLine_Base* AxisX() { return G.Graph->Axis_Bottom()->AxisLineGet(); }
  TkyxGraphLayer_AxisLine_Base* AxisY() { return G.Graph->Axis_Left()->AxisLineGet(); }
  void LogXSet(double AFrom, double ATo) {
    AxisX()->AxisTypeSet(gatLogarithmic);
    AxisX()->RangeSet(AFrom, ATo, 0);
    ASSERT_EQ(AxisX()->Range_FromGet(), AFrom);
    ASSERT_EQ(AxisX()->Range_ToGet(), ATo);
  }
  // Data values of pixel coordinates.
  double DataX(double APixel) { return AxisX()->CoordToData(APixel); }
  double DataY(double APixel) { return AxisY()->CoordToData(APixel); }
  TPoint Pixel(double AX, double AY) {
    return {static_cast<int32_t>(detail::RoundHalfEven(AxisX()->DataToCoord(AX))),
            static_cast<int32_t>(detail::RoundHalfEven(AxisY()->DataToCoord(AY)))};
  }

  struct TPass {
    TLpInstructions Instructions;
    std::vector<int32_t> Visible;
  };
  // A points pass of data points (X, Y, PointId), as a source makes it.
  TPass Pass(const std::vector<double>& AX, const std::vector<double>& AY, const std::vector<int32_t>& AIds,
             bool AStepped, const TRect& ARect = kLpPlot) {
    Line->InterpolationSet(AStepped ? kyxliStep : kyxliNone);
    IRef<TLpNormal> processor = MakeRef<TLpNormal>(Line, ARect);
    IRef<IkyxGraphDataSource_PointsProcessor> pp(processor.get());
    TkyxGraphDataSource_PointsProcessor_Context context;
    pp->ProcessBegin(static_cast<int32_t>(AX.size()));
    for (size_t i = 0; i < AX.size(); ++i) {
      context.PointIdSet(AIds.empty() ? static_cast<int32_t>(i) : AIds[i]);
      context.DataXSet(AX[i]);
      context.DataYSet(AY[i]);
      pp->PointProcess(context);
    }
    pp->ProcessEnd();
    return {processor->InstructionsGet(), processor->DataPointsVisibleIndicesGet()};
  }
  // The same from the line's point list.
  TPass ListPass(const std::vector<double>& AX, const std::vector<double>& AY, bool AStepped) {
    Line->InterpolationSet(AStepped ? kyxliStep : kyxliNone);
    Source->ValuesSet(AX, AY);
    IRef<TLpNormal> processor = MakeRef<TLpNormal>(Line, kLpPlot);
    TPass result;
    result.Instructions = processor->PointsGet(result.Visible);
    return result;
  }

  TkyxGraphTestGraph G;
  TkyxGraphLayer_Data_Line* Line = nullptr;
  TkyxGraphTestDataSource* Source = nullptr;

private:
  TkyxGraphLayer_DataLayers* FLayers = nullptr;
};

// --- The column reduction, case by case

struct TLpCase {
  const char* Name = "";
  // Pixel positions (X column, Y row; converted to data through the axes)
  // unless DataSpace; then data values. X 0..300 maps to 5..305, Y 0..200
  // to 210..10.
  std::vector<double> X, Y;
  std::vector<int32_t> Ids;  // empty: 0, 1, 2, ...
  bool Stepped = false;
  bool DataSpace = false;
  bool LogX = false;
  std::optional<TLpInstructions> Expected;
  std::optional<std::vector<int32_t>> Visible;
  // Checks beyond an exact list.
  std::function<void(const TLpCase&, const TLpInstructions&)> Check;
};

// Every column of the points drawn as one vertical run between its extreme
// rows, within the promised bound of instructions.
void LpCheckColumnRuns(const TLpCase& ACase, const TLpInstructions& AResult) {
  EXPECT_LE(AResult.size(), 4u * 301u);
  std::map<int32_t, std::pair<int32_t, int32_t>> expected, drawn;
  for (size_t i = 0; i < ACase.X.size(); ++i) {
    const int32_t x = static_cast<int32_t>(detail::RoundHalfEven(ACase.X[i]));
    const int32_t y = static_cast<int32_t>(detail::RoundHalfEven(ACase.Y[i]));
    auto [it, fresh] = expected.try_emplace(x, y, y);
    it->second = {std::min(it->second.first, y), std::max(it->second.second, y)};
  }
  for (size_t i = 1; i < AResult.size(); ++i) {
    const TPoint& a = AResult[i - 1].Point;
    const TPoint& b = AResult[i].Point;
    if (AResult[i].Action != kyxgldlppaLineTo || a.X != b.X) continue;
    auto [it, fresh] = drawn.try_emplace(a.X, std::min(a.Y, b.Y), std::max(a.Y, b.Y));
    it->second = {std::min({it->second.first, a.Y, b.Y}), std::max({it->second.second, a.Y, b.Y})};
  }
  EXPECT_EQ(expected.size(), 300u);
  for (const auto& [x, run] : expected) {
    if (run.first == run.second) continue;
    ASSERT_TRUE(drawn.count(x)) << "column " << x;
    EXPECT_EQ(drawn[x], run) << "column " << x;
  }
}

// Appends a case of points and, when given, the exact instructions.
TLpCase& LpCaseAdd(std::vector<TLpCase>& ACases, const char* AName, std::vector<double> AX, std::vector<double> AY,
                   std::optional<TLpInstructions> AExpected) {
  TLpCase& c = ACases.emplace_back();
  c.Name = AName;
  c.X = std::move(AX);
  c.Y = std::move(AY);
  c.Expected = std::move(AExpected);
  return c;
}

std::vector<TLpCase> LpCases() {
  using TIds = std::vector<int32_t>;
  std::vector<TLpCase> cases;
  LpCaseAdd(cases, "a pass without points", {}, {}, TLpInstructions{}).Visible = TIds{};
  {
    TLpCase& c = LpCaseAdd(cases, "10000 points over 300 columns", {}, {}, std::nullopt);
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> row(20, 200), jitter(0.05, 0.95);
    for (int i = 0; i < 10000; ++i) {
      c.X.push_back(kLpPlot.Left - 0.5 + 300.0 * (i + jitter(random)) / 10000);
      c.Y.push_back(row(random));
    }
    c.Check = LpCheckColumnRuns;
  }
  LpCaseAdd(cases, "rows 50, 20, 90, 60: maximum first, the join leaves at 60", {99, 100, 100, 100, 100, 101},
            {50, 50, 20, 90, 60, 60},
            TLpInstructions{LpM(99, 50), LpL(100, 50), LpL(100, 20), LpL(100, 90), LpM(100, 60), LpL(101, 60)})
      .Visible = TIds{0, 1, 2, 3, 4, 5};
  LpCaseAdd(cases, "minimum first", {99, 100, 100, 100, 100, 101}, {50, 50, 90, 20, 40, 40},
            TLpInstructions{LpM(99, 50), LpL(100, 50), LpL(100, 90), LpL(100, 20), LpM(100, 40), LpL(101, 40)});
  LpCaseAdd(cases, "a value equal to the minimum keeps the minimum's index", {99, 100, 100, 100, 100, 101},
            {50, 50, 90, 20, 90, 90},
            TLpInstructions{LpM(99, 50), LpL(100, 50), LpL(100, 90), LpL(100, 20), LpM(100, 90), LpL(101, 90)});
  LpCaseAdd(cases, "a column at one row adds only its enter point", {100, 100, 100, 101}, {50, 50, 50, 70},
            TLpInstructions{LpM(100, 50), LpL(101, 70)});
  {
    TLpCase& c = LpCaseAdd(cases, "a run of columns at one row is one LineTo", {}, {},
                           TLpInstructions{LpM(100, 50), LpL(110, 50)});
    for (int x = 100; x <= 110; ++x) {
      c.X.push_back(x);
      c.Y.push_back(50);
    }
  }
  LpCaseAdd(cases, "entering from the left starts at the left edge", {-45, 55}, {60, 110},
            TLpInstructions{LpM(5, 85), LpL(55, 110)})
      .Visible = TIds{1};
  LpCaseAdd(cases, "segments wholly outside add nothing", {-50, -20, -10, 100, 200}, {100, 100, -50, -50, -20},
            TLpInstructions{})
      .Visible = TIds{};
  LpCaseAdd(cases, "crossing from outside to outside, downwards", {-45, 355}, {-40, 260},
            TLpInstructions{LpM(22, 10), LpL(288, 210)});
  LpCaseAdd(cases, "crossing from outside to outside, upwards", {-45, 355}, {260, -40},
            TLpInstructions{LpM(22, 210), LpL(288, 10)});
  LpCaseAdd(cases, "the right edge is outside: a run along it draws nothing", {305, 305}, {50, 150},
            TLpInstructions{});
  LpCaseAdd(cases, "a point on the bottom edge: the segment ends at the crossing", {100, 150, 200}, {100, 210, 100},
            TLpInstructions{LpM(100, 100), LpL(150, 210), LpL(200, 100)});
  LpCaseAdd(cases, "a point on the top edge is inside: the segment from the left reaches it", {-45, 55}, {110, 10},
            TLpInstructions{LpM(5, 60), LpL(55, 10)});
  LpCaseAdd(cases, "stepped (10, 50) to (20, 80)", {10, 20}, {50, 80},
            TLpInstructions{LpM(10, 50), LpL(20, 50), LpL(20, 80)})
      .Stepped = true;
  {
    TLpCase& c = LpCaseAdd(cases, "markers: not outside the plot's data bounds, not for made-up points",
                           {100, 150, 200, 250}, {50, 250, 60, 70},
                           TLpInstructions{LpM(100, 50), LpL(140, 210), LpM(161, 210), LpL(200, 60), LpL(250, 70)});
    c.Ids = {0, 1, -1, 3};
    c.Visible = TIds{0, 3};
  }
  {
    TLpCase& c = LpCaseAdd(cases, "a single point made into three: a line across the plot, one marker", {5, 155, 305},
                           {100, 100, 100}, TLpInstructions{LpM(5, 100), LpL(305, 100)});
    c.Ids = {-1, 0, -1};
    c.Visible = TIds{0};
  }
  {
    TLpCase& c = LpCaseAdd(cases, "a value made finite by the source is clipped at the edge", {95, 145, 195},
                           {110, 2147483647.0, 110},
                           TLpInstructions{LpM(100, 100), LpL(100, 10), LpM(200, 10), LpL(200, 100)});
    c.DataSpace = true;
    c.Visible = TIds{0, 2};
  }
  {
    TLpCase& c = LpCaseAdd(cases, "logarithmic X: column bounds in data, 0 at the pixel of 1e-16",
                           {0, 0.99e-4, 1.01e-4, 1e3}, {110, 160, 60, 110},
                           TLpInstructions{LpM(5, 100), LpL(185, 50), LpL(185, 150), LpL(290, 100)});
    c.DataSpace = true;
    c.LogX = true;
    c.Visible = TIds{1, 2, 3};
  }
  return cases;
}

TEST_F(LineProcessorTest, PointsPassReducesEveryColumnAsTheCasesSay) {
  for (const TLpCase& c : LpCases()) {
    SCOPED_TRACE(c.Name);
    if (c.LogX) LogXSet(1e-16, 1e4);
    else {
      AxisX()->AxisTypeSet(gatNormal);
      AxisX()->RangeSet(0, 300, 0);
    }
    std::vector<double> x = c.X, y = c.Y;
    if (!c.DataSpace) {
      std::transform(x.begin(), x.end(), x.begin(), [&](double v) { return DataX(v); });
      std::transform(y.begin(), y.end(), y.begin(), [&](double v) { return DataY(v); });
    }
    const TPass result = Pass(x, y, c.Ids, c.Stepped);
    if (c.Expected) {
      EXPECT_EQ(LpText(result.Instructions), LpText(*c.Expected));
    }
    if (c.Visible) {
      EXPECT_EQ(result.Visible, *c.Visible);
    }
    if (c.Check) c.Check(c, result.Instructions);
    // Every list begins with a MoveTo; only MoveTo and LineTo are emitted.
    if (!result.Instructions.empty()) {
      EXPECT_EQ(result.Instructions.front().Action, kyxgldlppaMoveTo);
    }
    for (const TLpInstruction& i : result.Instructions)
      EXPECT_TRUE(i.Action == kyxgldlppaMoveTo || i.Action == kyxgldlppaLineTo);
  }
}

TEST_F(LineProcessorTest, DataXLimitsAreThePlotEdgesWithinTheAxisRange) {
  // A plot rectangle narrower than the axis's: its edges limit the range.
  IRef<TLpNormal> narrow = MakeRef<TLpNormal>(Line, TRect{55, 10, 255, 210});
  EXPECT_DOUBLE_EQ(narrow->DataXMinGet(), 50);
  EXPECT_DOUBLE_EQ(narrow->DataXMaxGet(), 250);
  // A wider one: the axis range limits it.
  IRef<TLpNormal> wide = MakeRef<TLpNormal>(Line, TRect{0, 10, 400, 210});
  EXPECT_DOUBLE_EQ(wide->DataXMinGet(), 0);
  EXPECT_DOUBLE_EQ(wide->DataXMaxGet(), 300);
}

TEST_F(LineProcessorTest, ChecksFailAsAssertions) {
  EXPECT_THROW(MakeRef<TLpNormal>(nullptr, kLpPlot), EAssertionFailed);
  // An X axis falling to the right.
  AxisX()->Range_FromSet(300);
  AxisX()->Range_ToSet(0);
  ASSERT_GT(AxisX()->Range_FromGet(), AxisX()->Range_ToGet());
  {
    IRef<TLpNormal> falling = MakeRef<TLpNormal>(Line, kLpPlot);
    EXPECT_THROW(falling->ProcessBegin(1), EAssertionFailed);
  }
  AxisX()->RangeSet(0, 300, 0);
  // More markers than the count the source announced.
  IRef<TLpNormal> processor = MakeRef<TLpNormal>(Line, kLpPlot);
  TkyxGraphDataSource_PointsProcessor_Context context;
  processor->ProcessBegin(1);
  context.DataXSet(100);
  context.DataYSet(100);
  processor->PointProcess(context);
  context.PointIdSet(1);
  context.DataXSet(101);
  EXPECT_THROW(processor->PointProcess(context), EAssertionFailed);
}

// --- Growth of the instruction lists (the reserves are first capacities)

TEST_F(LineProcessorTest, DenseSteppedDataDrawsCompletelyOnBothRoads) {
  // Rows alternate from point to point: each column is flushed twice, which
  // needs more than the 6 instructions per column of the stepped reserve.
  std::vector<double> x, y;
  for (int i = 0; i < 6000; ++i) {
    x.push_back(DataX(kLpPlot.Left + 300.0 * (i + 0.5) / 6000 - 0.5));
    y.push_back(DataY(i % 2 == 0 ? 30 + (i * 7) % 150 : 190 - (i * 11) % 150));
  }
  const TPass pass = Pass(x, y, {}, true);
  EXPECT_GT(pass.Instructions.size(), 6u * 301u);
  const TPass list = ListPass(x, y, true);
  for (const TPass* road : {&pass, &list}) {
    ASSERT_FALSE(road->Instructions.empty());
    TLpPixels pixels(kLpPlot);
    pixels.Instructions(road->Instructions);
    // Every column of the plot is reached, the last point's one included.
    for (int32_t column = kLpPlot.Left; column < kLpPlot.Right; ++column) {
      bool any = false;
      for (int32_t row = kLpPlot.Top; row <= kLpPlot.Bottom && !any; ++row) any = pixels.Get(column, row);
      EXPECT_TRUE(any) << "column " << column;
    }
    const TPoint last = Pixel(x.back(), y.back());
    EXPECT_TRUE(pixels.Get(last.X, last.Y));
  }
}

TEST(LineProcessorStatics, InstructionAddGrowsAFullList) {
  TLpInstructions list(2);
  int32_t count = 0;
  for (int32_t i = 0; i < 100; ++i)
    TLpProcessor::InstructionAdd(list, i == 0 ? kyxgldlppaMoveTo : kyxgldlppaLineTo, {i, i % 3}, count);
  ASSERT_EQ(count, 100);
  for (int32_t i = 0; i < 100; ++i) EXPECT_EQ(list[size_t(i)].Point, (TPoint{i, i % 3}));
}

// --- The point-list road

TEST_F(LineProcessorTest, PointListRoadDrawsGroupsAndReturnsItsStoredListAgain) {
  // One column of several points: one run from the lowest to the highest
  // row, then a join from the last of them to the final point.
  std::vector<double> x, y;
  const double px[] = {99, 100, 100, 100, 100, 101}, py[] = {50, 50, 20, 90, 60, 60};
  for (int i = 0; i < 6; ++i) {
    x.push_back(DataX(px[i]));
    y.push_back(DataY(py[i]));
  }
  Line->InterpolationSet(kyxliNone);
  Source->ValuesSet(x, y);
  IRef<TLpNormal> processor = MakeRef<TLpNormal>(Line, kLpPlot);
  std::vector<int32_t> visible;
  const TLpInstructions first = processor->PointsGet(visible);
  EXPECT_EQ(LpText(first),
            LpText({LpM(99, 50), LpL(100, 50), LpM(100, 20), LpL(100, 90), LpM(100, 60), LpL(101, 60)}));
  EXPECT_EQ(visible, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
  std::vector<int32_t> again;
  EXPECT_EQ(processor->PointsGet(again), first);
  EXPECT_EQ(again, visible);

  // Stepped: the same three moves as the points pass.
  const TPass stepped = ListPass({DataX(10), DataX(20)}, {DataY(50), DataY(80)}, true);
  EXPECT_EQ(LpText(stepped.Instructions), LpText({LpM(10, 50), LpL(20, 50), LpL(20, 80)}));

  // No points: nothing to draw, no index.
  const TPass empty = ListPass({}, {}, false);
  EXPECT_TRUE(empty.Instructions.empty());
  EXPECT_TRUE(empty.Visible.empty());
}

TEST_F(LineProcessorTest, PointListRoadKeepsOnePointBeyondEachEdge) {
  // Points 0 and 5 lie left and right of the plot; 1 and 4 are the last
  // and first beyond the edges, so the segments leaving the plot are drawn
  // to the edge and nothing beyond them is scanned.
  const double px[] = {-100, -20, 50, 150, 330, 400}, py[] = {100, 100, 60, 160, 100, 100};
  std::vector<double> x, y;
  for (int i = 0; i < 6; ++i) {
    x.push_back(DataX(px[i]));
    y.push_back(DataY(py[i]));
  }
  const TPass list = ListPass(x, y, false);
  EXPECT_EQ(list.Visible, (std::vector<int32_t>{1, 2, 3, 4}));
  ASSERT_FALSE(list.Instructions.empty());
  EXPECT_EQ(list.Instructions.front(), LpM(5, 86));
  EXPECT_EQ(list.Instructions.back().Point.X, 305);
}

// Start is the last point at or left of the left edge (else the first),
// Finish the first at or right of the right edge (else the last), whatever
// the order of the X values; a range that runs backwards draws nothing.
TEST_F(LineProcessorTest, VisibleRangeTakesTheLastPointLeftAndTheFirstPointRight) {
  struct TRangeCase {
    const char* Name;
    std::vector<double> X;
    int32_t Start, Finish;
  };
  // Data X 0 and 300 are the plot's left and right edges.
  const TRangeCase cases[] = {
      {"no points", {}, -1, -1},
      {"all inside", {10, 20, 30}, 0, 2},
      {"on the edges", {0, 150, 300}, 0, 2},
      {"out of order on both sides", {-10, 50, -5, 100, 310, 200, 320}, 2, 4},
      {"all left of the plot", {-10, -20, -30}, 2, 2},
      {"a range that runs backwards", {310, -10, 5}, 1, 0},
  };
  for (const TRangeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The list sorts what it loads; X out of order comes from dragging, so
    // the records are written afterwards.
    std::vector<double> sorted(c.X.size());
    for (size_t i = 0; i < sorted.size(); ++i) sorted[i] = double(i);
    Source->ValuesSet(sorted, std::vector<double>(c.X.size(), 100));
    TkyxGraphLayer_DataPoints* points = Line->DataPointsGet();
    ASSERT_EQ(points->Count(), static_cast<int32_t>(c.X.size()));
    for (size_t i = 0; i < c.X.size(); ++i) points->RecordAt(static_cast<int32_t>(i))->X = c.X[i];
    IRef<TLpNormal> processor = MakeRef<TLpNormal>(Line, kLpPlot);
    int32_t start = 0, finish = 0, from = 0, to = 0;
    processor->DataPointsVisibleRangeGet(start, finish);
    EXPECT_EQ(start, c.Start);
    EXPECT_EQ(finish, c.Finish);
    EXPECT_EQ(processor->RangesInit(start, finish, from, to), c.Start >= 0 && c.Finish >= c.Start);
  }
}

// The processors read a point's pixel from its record; it must be the
// point's own position (Point), shifts, halves and far values included.
TEST_F(LineProcessorTest, PointPixelsAreThePointsOwnPositions) {
  struct TPixelCase {
    const char* Name;
    bool LogX;
    double ShiftX, ShiftY;
  };
  const TPixelCase cases[] = {
      {"linear, no shift", false, 0, 0},
      {"linear, half-pixel shift", false, 0.5, 0.25},
      {"logarithmic X, shifted", true, -1.5, -3},
  };
  const std::vector<double> x = {-1e12, -0.5, 0, 1e-17, 10.5, 11.5, 150.25, 299.5, 1e15};
  const std::vector<double> y = {1e300, -1e300, 0.5, 1.5, 100.25, 2.5, -7.5, 199.5, 3};
  for (const TPixelCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.LogX) LogXSet(0.1, 1000);
    Line->ShiftXSet(c.ShiftX);
    Line->ShiftYSet(c.ShiftY);
    Source->ValuesSet(x, y);
    TkyxGraphLayer_DataPoints* points = Line->DataPointsGet();
    ASSERT_EQ(points->Count(), static_cast<int32_t>(x.size()));
    IRef<TLpNormal> processor = MakeRef<TLpNormal>(Line, kLpPlot);
    for (int32_t i = 0; i < points->Count(); ++i) {
      const TPoint own = points->PointGet(i)->PointGet();
      EXPECT_EQ(processor->DataPointPixelGet(points, i), own) << "point " << i;
    }
  }
}

// --- Clipping against an independent Liang-Barsky clip

// The part of P-Q inside the closed rectangle, as parameters along P-Q.
bool LpLiangBarsky(const TRect& ARect, const TPoint& AP, const TPoint& AQ, double& AT0, double& AT1) {
  const double dx = AQ.X - AP.X, dy = AQ.Y - AP.Y;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {double(AP.X) - ARect.Left, double(ARect.Right) - AP.X, double(AP.Y) - ARect.Top,
                       double(ARect.Bottom) - AP.Y};
  AT0 = 0;
  AT1 = 1;
  for (int k = 0; k < 4; ++k) {
    if (p[k] == 0) {
      if (q[k] < 0) return false;
      continue;
    }
    const double t = q[k] / p[k];
    if (p[k] < 0) AT0 = std::max(AT0, t);
    else AT1 = std::min(AT1, t);
  }
  return AT0 <= AT1;
}

TEST(LineProcessorStatics, SegmentClipAgreesWithLiangBarsky) {
  const TRect rect{50, 40, 350, 240};
  std::mt19937_64 random(43);
  std::uniform_int_distribution<int32_t> px(-150, 550), py(-150, 450);
  int32_t drawn = 0, missed = 0;
  for (int n = 0; n < 100000; ++n) {
    const TPoint p{px(random), py(random)};
    const TPoint q{px(random), py(random)};
    TPoint s, e;
    const bool clipped = TLpProcessor::SegmentClip(rect, p, q, s, e);
    double t0 = 0, t1 = 0;
    const bool reference = LpLiangBarsky(rect, p, q, t0, t1);
    const double sx = p.X + t0 * (q.X - p.X), sy = p.Y + t0 * (q.Y - p.Y);
    const double ex = p.X + t1 * (q.X - p.X), ey = p.Y + t1 * (q.Y - p.Y);
    if (!reference) {
      ASSERT_FALSE(clipped) << n;
      ++missed;
      continue;
    }
    if (!clipped) {
      // Only a touch of a corner or an edge may be missed.
      ASSERT_LE(std::hypot(ex - sx, ey - sy), 1e-9) << n;
      continue;
    }
    ++drawn;
    // The crossings are rounded to whole pixels along their edge.
    std::ostringstream what;
    what << "segment " << n << ": (" << p.X << "," << p.Y << ")-(" << q.X << "," << q.Y << ") clipped (" << s.X << ","
         << s.Y << ")-(" << e.X << "," << e.Y << "), reference (" << sx << "," << sy << ")-(" << ex << "," << ey << ")";
    ASSERT_LE(std::fabs(s.X - sx), 0.5 + 1e-9) << what.str();
    ASSERT_LE(std::fabs(s.Y - sy), 0.5 + 1e-9) << what.str();
    ASSERT_LE(std::fabs(e.X - ex), 0.5 + 1e-9) << what.str();
    ASSERT_LE(std::fabs(e.Y - ey), 0.5 + 1e-9) << what.str();
  }
  // Both kinds were met plenty.
  EXPECT_GT(drawn, 10000);
  EXPECT_GT(missed, 10000);
}

// The clipped ends are the first and the last contact with the border along
// the segment. Taking the first crossing in a fixed order of edges instead
// loses or turns round the cases below.
TEST(LineProcessorStatics, SegmentClipKeepsEdgeAndCornerSegmentsInTheirDirection) {
  struct TClipCase {
    const char* Name;
    TPoint P, Q, Start, End;
    TRect Rect{0, 0, 100, 100};
  };
  const TClipCase cases[] = {
      // The inside end is itself a crossing of the top edge, met before the
      // left edge where the segment really leaves.
      {"from the top edge out through the left edge", {50, 0}, {-50, 50}, {50, 0}, {0, 25}},
      {"in through the left edge to the top edge", {-50, 50}, {50, 0}, {0, 25}, {50, 0}},
      // Corner to corner across the plot: the bottom and the left edge meet
      // at the far corner, so both fixed orders find that one point.
      {"from the top right corner to the bottom left one", {100, 0}, {0, 100}, {100, 0}, {0, 100}},
      {"from a corner through the plot and beyond", {100, 0}, {-50, 150}, {100, 0}, {0, 100}},
      // A steep piece across a flat plot whose two crossings round to one
      // column: it runs upwards like its segment although the segment goes
      // left.
      {"a steep piece keeps its direction", {52, 130}, {49, -170}, {51, 10}, {51, 0}, {0, 0, 100, 10}},
      {"the same piece downwards", {49, -170}, {52, 130}, {51, 0}, {51, 10}, {0, 0, 100, 10}},
  };
  for (const TClipCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPoint s, e;
    ASSERT_TRUE(TLpProcessor::SegmentClip(c.Rect, c.P, c.Q, s, e));
    EXPECT_EQ(s, c.Start);
    EXPECT_EQ(e, c.End);
  }
}

TEST(LineProcessorStatics, EdgeCrossingTakesTheFirstEdgeInItsOrder) {
  const TRect rect{0, 0, 100, 100};
  TPoint c;
  // Forward: left, top, right, bottom; backward: the reverse.
  EXPECT_TRUE(TLpProcessor::EdgeCrossingGet(rect, {-10, 50}, {110, 30}, c, true));
  EXPECT_EQ(c, (TPoint{0, 48}));
  EXPECT_TRUE(TLpProcessor::EdgeCrossingGet(rect, {-10, 50}, {110, 30}, c, false));
  EXPECT_EQ(c, (TPoint{100, 32}));
  // A segment along an edge is parallel to it and meets the others.
  EXPECT_TRUE(TLpProcessor::EdgeCrossingGet(rect, {-10, 0}, {50, 0}, c, false));
  EXPECT_EQ(c, (TPoint{0, 0}));
  // No crossing: false, and the crossing is the "none" point.
  EXPECT_FALSE(TLpProcessor::EdgeCrossingGet(rect, {120, 10}, {150, 90}, c, true));
  EXPECT_EQ(c, (TPoint{2147483647, 2147483647}));
}

TEST(LineProcessorStatics, EmissionJoinsFoldsAndNeverTurnsBack) {
  struct TEmitCase {
    const char* Name;
    std::vector<std::pair<TPoint, TPoint>> Segments;
    TLpInstructions Expected;
  };
  const TRect rect{0, 0, 100, 100};
  const TEmitCase cases[] = {
      {"a joined segment continues with a LineTo", {{{10, 10}, {20, 30}}, {{20, 30}, {40, 30}}},
       {LpM(10, 10), LpL(20, 30), LpL(40, 30)}},
      {"a detached segment starts with a MoveTo", {{{10, 10}, {20, 30}}, {{25, 30}, {40, 30}}},
       {LpM(10, 10), LpL(20, 30), LpM(25, 30), LpL(40, 30)}},
      {"a vertical continuation folds", {{{10, 10}, {10, 30}}, {{10, 30}, {10, 60}}}, {LpM(10, 10), LpL(10, 60)}},
      {"a horizontal continuation folds", {{{10, 10}, {30, 10}}, {{30, 10}, {60, 10}}}, {LpM(10, 10), LpL(60, 10)}},
      {"a run that turns back stays", {{{10, 10}, {10, 60}}, {{10, 60}, {10, 30}}},
       {LpM(10, 10), LpL(10, 60), LpL(10, 30)}},
      {"a point segment adds nothing", {{{10, 10}, {10, 10}}}, {}},
      {"a segment beyond the rectangle adds nothing", {{{110, 10}, {150, 90}}}, {}},
  };
  for (const TEmitCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TLpInstructions list;
    int32_t count = 0;
    for (const auto& [from, to] : c.Segments) {
      TPoint s, e;
      if (!TLpProcessor::SegmentClip(rect, from, to, s, e) || s == e) continue;
      if (count == 0 || !(list[size_t(count - 1)].Point == s))
        TLpProcessor::InstructionAdd(list, kyxgldlppaMoveTo, s, count);
      TLpProcessor::LineToAdd(list, e, count);
    }
    list.resize(size_t(count));
    EXPECT_EQ(LpText(list), LpText(c.Expected));
  }
}

TEST(LineProcessorStatics, CoordRoundLimitsAndRoundsHalvesToEven) {
  EXPECT_EQ(TLpProcessor::CoordRound(2.5), 2);
  EXPECT_EQ(TLpProcessor::CoordRound(3.5), 4);
  EXPECT_EQ(TLpProcessor::CoordRound(-2.5), -2);
  EXPECT_EQ(TLpProcessor::CoordRound(3e9), 2147483647);
  EXPECT_EQ(TLpProcessor::CoordRound(-3e9), -2147483647);
  EXPECT_EQ(TLpProcessor::CoordRound(std::nan("")), 0);
  // Everywhere within the limits the library's rounding: halves, their
  // neighbours and random values of every magnitude.
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> exponent(-3, 9.4), unit(0, 1);
  std::vector<double> values = {0.5, -0.5, 1.5, -1.5, 2147483646.5, -2147483646.5, 2147483647.0, -2147483647.0,
                                0.49999999999999994, -0.49999999999999994};
  for (int n = 0; n < 100000; ++n) {
    const double v = std::pow(10.0, exponent(random)) * (unit(random) < 0.5 ? -1 : 1);
    values.insert(values.end(), {v, std::floor(v) + 0.5, std::nextafter(std::floor(v) + 0.5, 0.0)});
  }
  for (const double v : values) {
    if (std::fabs(v) > 2147483647.0) continue;
    ASSERT_EQ(TLpProcessor::CoordRound(v), static_cast<int32_t>(std::nearbyint(v))) << std::setprecision(17) << v;
  }
}

// The mapping value an axis line hands out converts every value to the
// very double the line's own DataToCoord gives: linear and logarithmic
// lines, a range across zero (the shifted mapping), the Y line running
// against its pixels, a range without span (the line's last mapping), and
// values at the floor of the logarithm, huge, tiny, infinite and NaN.
TEST_F(LineProcessorTest, AxisMappingConvertsExactlyAsTheAxisLine) {
  struct TAxisCase {
    const char* Name;
    bool OnX;
    TkyxGraphAxisType Type;
    double From, To;
  };
  const TAxisCase axes[] = {
      {"linear X", true, gatNormal, 0, 300},
      {"linear X across zero", true, gatNormal, -10, 30},
      {"linear X, odd bounds", true, gatNormal, -0.37, 1234.5678},
      {"linear X, near the bound limit", true, gatNormal, -2e9, 2e9},
      {"linear Y", false, gatNormal, 0, 200},
      {"linear Y across zero", false, gatNormal, -7.5, 0.25},
      {"logarithmic X", true, gatLogarithmic, 20, 20000},
      {"logarithmic X, tiny values", true, gatLogarithmic, 1e-16, 1e-3},
      {"logarithmic Y", false, gatLogarithmic, 1e-3, 1e6},
      {"linear X without span", true, gatNormal, 5, 5},
      {"logarithmic Y without span", false, gatLogarithmic, 10, 10},
  };
  constexpr double inf = std::numeric_limits<double>::infinity();
  std::vector<double> values = {0.0, -0.0, 1, -1, 0.5, 7, 150, 299.99, 300, 1e4, 19999.5, -5, -1e-300,
                                9.9e-17, std::nextafter(9.9e-17, 1.0), std::nextafter(9.9e-17, 0.0), 1e-16,
                                1e-300, std::numeric_limits<double>::denorm_min(), 2147483647.0, -2147483647.0,
                                1e10, -1e10, 1e300, -1e300, std::numeric_limits<double>::max(),
                                -std::numeric_limits<double>::max(), inf, -inf, std::nan("")};
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> exponent(-20, 12), unit(0, 1);
  for (int n = 0; n < 2000; ++n) {
    const double magnitude = std::pow(10.0, exponent(random));
    values.push_back(unit(random) < 0.2 ? -magnitude : magnitude);
  }
  for (const TAxisCase& a : axes) {
    SCOPED_TRACE(a.Name);
    TkyxGraphLayer_AxisLine_Base* line = a.OnX ? AxisX() : AxisY();
    line->AxisTypeSet(a.Type);
    if (a.From == a.To) {
      // The line cannot map a range without span and keeps its last mapping.
      line->Range_FromSet(a.From);
      line->Range_ToSet(a.To);
    } else {
      line->RangeSet(a.From, a.To, 0);
    }
    ASSERT_TRUE(line->CoordToDataTransformGet()->IsValid());
    const TkyxGraphAxisLineMapping mapping = line->MappingGet();
    for (const double v : values) {
      const double expected = line->DataToCoord(v);
      const double got = mapping.DataToCoord(v);
      ASSERT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(expected))
          << std::setprecision(17) << "value " << v << ": " << got << " against " << expected;
    }
    line->AxisTypeSet(gatNormal);
    line->RangeSet(0, a.OnX ? 300 : 200, 0);
  }
}

// The pixels a pass converts in bulk through its mappings are the points'
// own pixels through the axis lines, on every road: linear and logarithmic
// axes, with and without shifts and smoothing (the owner's line values).
TEST_F(LineProcessorTest, BulkPixelsAreThePointsOwnPixels) {
  struct TExposed : TLpNormal {
    using TLpNormal::TLpNormal;
    using TLpNormal::MappedPixelsGet;
  };
  struct TSetting {
    const char* Name;
    TkyxGraphAxisType TypeX, TypeY;
    double ShiftX, ShiftY;
    TkyxGraphLayerDataSmooth Smoothing;
  };
  const TSetting settings[] = {
      {"linear", gatNormal, gatNormal, 0, 0, gldsNone},
      {"linear, shifted", gatNormal, gatNormal, 3.25, -17.5, gldsNone},
      {"linear, smoothed", gatNormal, gatNormal, 0, 4, gldsOne6thOctave},
      {"logarithmic X", gatLogarithmic, gatNormal, -2, 0, gldsNone},
      {"logarithmic Y, shifted", gatNormal, gatLogarithmic, 0, 0.5, gldsNone},
      {"both logarithmic, smoothed", gatLogarithmic, gatLogarithmic, 1.5, 0, gldsOne24thOctave},
  };
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<double> x, y;
  for (int32_t i = 0; i < 700; ++i) {
    x.push_back(-40 + 0.55 * i);
    y.push_back(i % 97 == 0 ? -3 : 250 * unit(random) - 20);
  }
  y[100] = std::nan("");
  y[200] = std::numeric_limits<double>::infinity();
  y[300] = 1e-300;
  Source->ValuesSet(x, y);
  TkyxGraphLayer_DataPoints* points = Line->DataPointsGet();
  ASSERT_EQ(points->Count(), 700);
  for (const TSetting& setting : settings) {
    SCOPED_TRACE(setting.Name);
    AxisX()->AxisTypeSet(setting.TypeX);
    AxisX()->RangeSet(setting.TypeX == gatLogarithmic ? 1 : 0, 300, 0);
    AxisY()->AxisTypeSet(setting.TypeY);
    AxisY()->RangeSet(setting.TypeY == gatLogarithmic ? 0.01 : 0, 200, 0);
    Line->ShiftXSet(setting.ShiftX);
    Line->ShiftYSet(setting.ShiftY);
    Line->SmoothingSet(setting.Smoothing);
    IRef<TExposed> processor = MakeRef<TExposed>(Line, kLpPlot);
    std::vector<int32_t> visible;
    processor->PointsGet(visible);  // a pass takes the mappings
    std::vector<TPoint> pixels(700);
    processor->MappedPixelsGet(points->ValuesGet(), 0, 700, pixels.data());
    for (int32_t i = 0; i < 700; ++i)
      ASSERT_EQ(pixels[size_t(i)], processor->DataPointPixelGet(points, i)) << "point " << i;
  }
}

// --- numpy reference: enter, top, bottom and leave rows per column

struct TLpSplitMix {
  uint64_t State;
  uint64_t Next() {
    State += 0x9E3779B97F4A7C15ull;
    uint64_t z = State;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double Unit() { return double(Next() >> 11) * (1.0 / 9007199254740992.0); }
};

// Stroke vertices with the straight axis-parallel continuations folded, so
// that two lists can be compared whatever was merged where.
std::vector<std::vector<TPoint>> LpStrokes(const TLpInstructions& AInstructions) {
  std::vector<std::vector<TPoint>> strokes;
  for (const TLpInstruction& i : AInstructions) {
    if (i.Action == kyxgldlppaMoveTo || strokes.empty()) {
      strokes.push_back({i.Point});
      continue;
    }
    std::vector<TPoint>& s = strokes.back();
    if (s.back() == i.Point) continue;
    TPoint b = s.back();
    if (s.size() >= 2 && TLpProcessor::LineToMerge(s[s.size() - 2], b, i.Point)) s.back() = b;
    else s.push_back(i.Point);
  }
  return strokes;
}

TEST_F(LineProcessorTest, ColumnRowsMatchTheNumpyReference) {
  std::ifstream file(std::string(KYX_TEST_DATA_DIR) + "/line_columns.txt");
  ASSERT_TRUE(file.good());
  struct TColumn {
    int32_t K, Enter, Top, Bottom, Leave, TopFirst;
  };
  std::vector<TColumn> columns;
  TColumn c{};
  while (file >> c.K >> c.Enter >> c.Top >> c.Bottom >> c.Leave >> c.TopFirst) columns.push_back(c);
  ASSERT_EQ(columns.size(), 300u);

  // The walk of the reference script, mapped onto the plot.
  TLpSplitMix random{43};
  std::vector<double> x, y;
  double walk = 100.0;
  for (int i = 0; i < 20000; ++i) {
    const double u = 300 * (i + 0.05 + 0.9 * random.Unit()) / 20000 - 0.5;
    walk = walk + (random.Unit() - 0.5) * 6.0;
    if (walk > 198.0) walk = 396.0 - walk;
    if (walk < 2.0) walk = 4.0 - walk;
    x.push_back(DataX(kLpPlot.Left + u));
    y.push_back(DataY(kLpPlot.Top + walk));
  }
  const TPass pass = Pass(x, y, {}, false);

  // The documented shape: enter, the extremes in the order they came, the
  // next column joined from the leave row.
  TLpInstructions expected;
  TPoint pending{};
  for (const TColumn& column : columns) {
    const int32_t px = kLpPlot.Left + column.K;
    const TPoint enter{px, kLpPlot.Top + column.Enter};
    if (expected.empty()) expected.push_back(LpM(enter.X, enter.Y));
    else {
      if (!(expected.back().Point == pending)) expected.push_back(LpM(pending.X, pending.Y));
      expected.push_back(LpL(enter.X, enter.Y));
    }
    int32_t last = enter.Y;
    const int32_t first = column.TopFirst ? column.Top : column.Bottom;
    const int32_t second = column.TopFirst ? column.Bottom : column.Top;
    if (column.Top != column.Bottom)
      for (const int32_t row : {first, second})
        if (kLpPlot.Top + row != last) {
          last = kLpPlot.Top + row;
          expected.push_back(LpL(px, last));
        }
    pending = {px, kLpPlot.Top + column.Leave};
  }
  const auto want = LpStrokes(expected), got = LpStrokes(pass.Instructions);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(got[i].size(), want[i].size()) << "stroke " << i;
    for (size_t k = 0; k < want[i].size(); ++k)
      ASSERT_EQ(got[i][k], want[i][k]) << "stroke " << i << " vertex " << k;
  }
  EXPECT_LE(pass.Instructions.size(), 4u * 301u);
}

// --- Decimation oracle: the instructions cover the full polyline's pixels

class LineProcessorOracleTest : public LineProcessorTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LineProcessorOracleTest, InstructionsCoverThePixelsOfTheFullPolyline) {
  const bool logX = GetParam();
  if (logX) LogXSet(20, 20000);
  std::mt19937_64 random(logX ? 11 : 12);
  std::uniform_real_distribution<double> unit(0, 1);
  constexpr int kCount = 1000000;
  std::vector<double> x(kCount), y(kCount);
  // A walk in pixel space over the whole width, mapped through the axes (so
  // on the logarithmic axis the data are spread by decades).
  double walk = 110;
  for (int i = 0; i < kCount; ++i) {
    x[size_t(i)] = DataX(kLpPlot.Left - 0.5 + 300.0 * (i + 0.05 + 0.9 * unit(random)) / kCount);
    walk += (unit(random) - 0.5) * 3;
    walk = std::clamp(walk, 12.0, 207.0);
    y[size_t(i)] = DataY(walk);
  }
  const TPass pass = Pass(x, y, {}, false);
  EXPECT_LE(pass.Instructions.size(), 4u * 301u);

  TLpPixels drawn(kLpPlot), full(kLpPlot);
  drawn.Instructions(pass.Instructions);
  TPoint previous = Pixel(x[0], y[0]);
  full.Set(previous.X, previous.Y);
  for (int i = 1; i < kCount; ++i) {
    const TPoint p = Pixel(x[size_t(i)], y[size_t(i)]);
    full.Line(previous, p);
    previous = p;
  }
  EXPECT_EQ(full.Missing(drawn), "");
  EXPECT_EQ(drawn.Missing(full), "");
}

INSTANTIATE_TEST_SUITE_P(LinearAndLogarithmicX, LineProcessorOracleTest, ::testing::Values(false, true));

}  // namespace
}  // namespace kyx
