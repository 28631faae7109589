#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "lib/Graph/kyxGraphLayer_Data_LineProcessor.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraph_InterpolationUtils.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Types.h"
#include "tests/lib/Graph/kyxGraphTestDataSource.h"
#include "tests/lib/Graph/kyxGraphTestSupport.h"

namespace kyx {
namespace {

using TAkimaInstructions = TkyxGraphLayer_Data_LineProcessor_Instructions;

// The rows a pixel column is drawn over: smallest and largest.
using TAkimaColumnRows = std::map<int32_t, std::pair<int32_t, int32_t>>;

void AkimaColumnRowTake(TAkimaColumnRows& AColumns, int32_t AColumn, int32_t ARow) {
  auto [it, fresh] = AColumns.try_emplace(AColumn, ARow, ARow);
  if (!fresh) {
    it->second.first = std::min(it->second.first, ARow);
    it->second.second = std::max(it->second.second, ARow);
  }
}

// Reads the drawn polyline back into rows per column: a vertical stroke
// covers its rows, a horizontal one its columns at one row, a join of two
// neighbouring columns each end in its own column. Also checks that the list
// starts with a MoveTo and holds nothing but MoveTo and LineTo.
TAkimaColumnRows AkimaColumnsOf(const TAkimaInstructions& AInstructions) {
  TAkimaColumnRows columns;
  EXPECT_TRUE(AInstructions.empty() || AInstructions.front().Action == kyxgldlppaMoveTo);
  TPoint pen;
  for (const auto& instruction : AInstructions) {
    const TPoint& to = instruction.Point;
    if (instruction.Action == kyxgldlppaLineTo) {
      if (pen.Y == to.Y) {
        for (int32_t x = std::min(pen.X, to.X); x <= std::max(pen.X, to.X); ++x) AkimaColumnRowTake(columns, x, to.Y);
      } else {
        AkimaColumnRowTake(columns, pen.X, pen.Y);
        AkimaColumnRowTake(columns, to.X, to.Y);
        EXPECT_LE(std::abs(to.X - pen.X), 1) << "a stroke spans more than two columns";
      }
    } else {
      EXPECT_EQ(instruction.Action, kyxgldlppaMoveTo);
    }
    pen = to;
  }
  return columns;
}

// A graph with one spline line fed by the test source. The plot is
// (60, 40, 620, 430); the axes run over 0 .. 560 (X) and 0 .. 100 (Y)
// unless a test sets other ranges.
class TAkimaSplineLineTest : public ::testing::Test {
protected:
  void SetUp() override {
    FLine = static_cast<TkyxGraphLayer_Data_Line*>(FCurve.Layer);
    FLine->InterpolationSet(kyxliSpline);
    AxesSet(0, 560, 0, 100);
  }

  void AxesSet(double AXFrom, double AXTo, double AYFrom, double AYTo) {
    FG.Graph->Axis_Bottom()->AxisLineGet()->RangeSet(AXFrom, AXTo, 0);
    FG.Graph->Axis_Left()->AxisLineGet()->RangeSet(AYFrom, AYTo, 0);
  }
  void PointsSet(std::vector<double> AX, std::vector<double> AY) {
    FX = AX;
    FY = AY;
    FCurve.Source->ValuesSet(std::move(AX), std::move(AY));
  }

  TAkimaInstructions Run(std::vector<int32_t>* AVisible = nullptr) {
    IRef<IkyxGraphLayer_Data_LineProcessor> processor =
        MakeRef<TkyxGraphLayer_Data_LineProcessor_AkimaSpline>(FLine, FRect);
    std::vector<int32_t> visible;
    TAkimaInstructions result = processor->PointsGet(visible);
    if (AVisible != nullptr) *AVisible = visible;
    return result;
  }

  TkyxGraphLayer_AxisLine_Base* AxisLineX() const { return FG.Graph->Axis_Bottom()->AxisLineGet(); }
  TkyxGraphLayer_AxisLine_Base* AxisLineY() const { return FG.Graph->Axis_Left()->AxisLineGet(); }
  int32_t ColumnOf(double AX) const { return static_cast<int32_t>(std::nearbyint(AxisLineX()->DataToCoord(AX))); }
  int32_t RowOf(double AY) const { return static_cast<int32_t>(std::nearbyint(AxisLineY()->DataToCoord(AY))); }

  // The rows each column from the first to the last point should hold: the
  // rows of the points in it, else the row of the spline (built here from
  // the data values) at the column's X.
  TAkimaColumnRows ExpectedColumns() const {
    const TkyxArrayOfDouble table = AkimaSplineBuild(FX, FY);
    TAkimaColumnRows expected;
    for (size_t i = 0; i < FX.size(); ++i) AkimaColumnRowTake(expected, ColumnOf(FX[i]), RowOf(FY[i]));
    for (int32_t c = ColumnOf(FX.front()); c <= ColumnOf(FX.back()); ++c)
      if (expected.count(c) == 0)
        AkimaColumnRowTake(expected, c, RowOf(SplineInterpolation(table, AxisLineX()->CoordToData(c))));
    return expected;
  }

  TkyxGraphTestGraph FG;
  TkyxGraphTestCurve FCurve{FG.Graph, "Line"};
  TRect FRect{60, 40, 620, 430};
  TkyxGraphLayer_Data_Line* FLine = nullptr;
  std::vector<double> FX, FY;
};

TEST_F(TAkimaSplineLineTest, OneSampledRowPerColumnThroughEveryPoint) {
  // Five points over about 100 columns, well inside the plot.
  PointsSet({100, 120, 150, 170, 200}, {30, 60, 40, 70, 50});
  std::vector<int32_t> visible;
  const TAkimaInstructions instructions = Run(&visible);
  EXPECT_EQ(visible, (std::vector<int32_t>{0, 1, 2, 3, 4}));
  const TAkimaColumnRows drawn = AkimaColumnsOf(instructions);
  const TAkimaColumnRows expected = ExpectedColumns();
  EXPECT_EQ(drawn, expected);
  ASSERT_EQ(expected.size(), static_cast<size_t>(ColumnOf(200) - ColumnOf(100) + 1));
  for (const auto& [column, rows] : expected) EXPECT_EQ(rows.first, rows.second) << "column " << column;
  // The line starts at the first point and ends at the last one.
  ASSERT_FALSE(instructions.empty());
  EXPECT_EQ(instructions.front().Point, TPoint(ColumnOf(100), RowOf(30)));
  EXPECT_EQ(instructions.back().Point, TPoint(ColumnOf(200), RowOf(50)));
  // A second call gives the same list.
  EXPECT_EQ(Run(), instructions);
}

TEST_F(TAkimaSplineLineTest, PointsSharingAColumnDrawTheirRunAndJoinFromTheLastRow) {
  // Points 2, 3 and 4 fall into one column (X within a third of a pixel);
  // the last row written there is point 4's.
  PointsSet({100, 130, 160, 160.1, 160.2, 190, 220}, {30, 60, 20, 80, 50, 40, 45});
  const int32_t c = ColumnOf(160);
  ASSERT_EQ(ColumnOf(160.2), c);
  const TAkimaInstructions instructions = Run();
  const TAkimaColumnRows drawn = AkimaColumnsOf(instructions);
  EXPECT_EQ(drawn, ExpectedColumns());
  EXPECT_EQ(drawn.at(c), std::make_pair(RowOf(80), RowOf(20)));
  // The run from the smallest row to the largest, then the join from the
  // last row written to the next column.
  const TAkimaColumnRows expected = ExpectedColumns();
  const TPoint next(c + 1, expected.at(c + 1).first);
  bool joined = false;
  for (size_t i = 0; i + 1 < instructions.size(); ++i)
    if (instructions[i].Point == TPoint(c, RowOf(50)) && instructions[i].Action == kyxgldlppaMoveTo &&
        instructions[i + 1] == TkyxGraphLayer_Data_LineProcessor_Instruction{kyxgldlppaLineTo, next})
      joined = true;
  EXPECT_TRUE(joined);
}

TEST_F(TAkimaSplineLineTest, LastPointsInOneColumnAreDrawn) {
  // The last two points share a column: the last one's row is part of the
  // column's run (it would be lost if only the pair's first row counted).
  // The jump in one column makes the last piece steep: a wide Y range keeps
  // the spline inside the plot.
  AxesSet(0, 560, -1000, 1000);
  PointsSet({100, 130, 160, 190, 220, 220.2}, {30, 60, 20, 40, 50, 90});
  for (const auto& [column, rows] : ExpectedColumns())
    ASSERT_TRUE(rows.first >= FRect.Top && rows.second < FRect.Bottom) << column;
  const int32_t c = ColumnOf(220);
  ASSERT_EQ(ColumnOf(220.2), c);
  const TAkimaColumnRows drawn = AkimaColumnsOf(Run());
  EXPECT_EQ(drawn, ExpectedColumns());
  EXPECT_EQ(drawn.at(c), std::make_pair(RowOf(90), RowOf(50)));
}

TEST_F(TAkimaSplineLineTest, AllPointsInOneColumnDrawItsVerticalRun) {
  // The whole visible range lies in one column (span 0).
  PointsSet({200, 200.05, 200.1, 200.15, 200.2}, {30, 70, 10, 90, 50});
  const int32_t c = ColumnOf(200);
  ASSERT_EQ(ColumnOf(200.2), c);
  const TAkimaInstructions instructions = Run();
  const TAkimaInstructions expected = {{kyxgldlppaMoveTo, TPoint(c, RowOf(90))},
                                       {kyxgldlppaLineTo, TPoint(c, RowOf(10))}};
  EXPECT_EQ(instructions, expected);
}

TEST_F(TAkimaSplineLineTest, PointsOutOfXOrderAreLeftOutAndTheLineStillDraws) {
  struct TCase {
    const char* Name;
    std::vector<double> X, Y;
    size_t Moved;
  };
  const std::vector<TCase> cases = {
      // Point 3 dragged back between points 1 and 2: the pair 2-3 adds no
      // column, the pair 3-4 runs from point 3's column on.
      {"back inside the range", {100, 130, 160, 140, 220, 250}, {30, 60, 20, 40, 50, 45}, 3},
      // Point 3 dragged left of the first point: its column has no record.
      {"left of the first point", {100, 130, 160, 20, 220, 250}, {30, 60, 20, 40, 50, 45}, 3},
      // Point 2 beyond the last point: further right than the sampled columns.
      {"right of the last point", {100, 130, 500, 190, 220, 250}, {30, 60, 20, 40, 50, 45}, 2},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    PointsSet(t.X, t.Y);
    TAkimaInstructions instructions;
    ASSERT_NO_THROW(instructions = Run());
    const TAkimaColumnRows drawn = AkimaColumnsOf(instructions);
    // Every column from the first to the last point is drawn, each point
    // in order passes through its own row.
    for (int32_t c = ColumnOf(t.X.front()); c <= ColumnOf(t.X.back()); ++c) EXPECT_EQ(drawn.count(c), 1u) << c;
    for (size_t i = 0; i < t.X.size(); ++i) {
      const int32_t c = ColumnOf(t.X[i]);
      if (i == t.Moved || c < ColumnOf(t.X.front()) || c > ColumnOf(t.X.back())) continue;
      EXPECT_LE(drawn.at(c).first, RowOf(t.Y[i])) << "point " << i;
      EXPECT_GE(drawn.at(c).second, RowOf(t.Y[i])) << "point " << i;
    }
  }
}

TEST_F(TAkimaSplineLineTest, OvershootIsDrawnClippedAtThePlot) {
  // A narrow peak: the spline swings below the bottom of the plot on either
  // side of it although every point lies inside.
  PointsSet({100, 140, 150, 160, 200, 240, 280}, {20, 30, 95, 96, 30, 25, 20});
  const TAkimaColumnRows expected = ExpectedColumns();
  for (double y : FY) ASSERT_TRUE(RowOf(y) >= FRect.Top && RowOf(y) < FRect.Bottom);
  int32_t overshooting = 0;
  for (const auto& [column, rows] : expected) overshooting += rows.second > FRect.Bottom ? 1 : 0;
  ASSERT_GT(overshooting, 0) << "the data must overshoot";

  const TAkimaInstructions instructions = Run();
  int32_t atBottom = 0;
  for (const auto& instruction : instructions) {
    EXPECT_GE(instruction.Point.Y, FRect.Top);
    EXPECT_LE(instruction.Point.Y, FRect.Bottom);
    atBottom += instruction.Point.Y == FRect.Bottom ? 1 : 0;
  }
  // The line leaves through the bottom edge and comes back through it.
  EXPECT_GE(atBottom, 2);
  // Columns wholly below the plot are not drawn (at most the edge
  // crossing); the others are the spline's, the rows beyond the edge held
  // at the edge, and a column beside the overshoot may reach the edge where
  // the line leaves or comes back.
  const TAkimaColumnRows drawn = AkimaColumnsOf(instructions);
  auto outside = [&](int32_t AColumn) { return expected.count(AColumn) != 0 && expected.at(AColumn).second > FRect.Bottom; };
  for (const auto& [column, rows] : expected) {
    SCOPED_TRACE(column);
    if (rows.first > FRect.Bottom) {
      if (drawn.count(column) != 0) {
        EXPECT_EQ(drawn.at(column), std::make_pair(FRect.Bottom, FRect.Bottom));
      }
      continue;
    }
    ASSERT_EQ(drawn.count(column), 1u);
    EXPECT_EQ(drawn.at(column).first, rows.first);
    const int32_t last = std::min(rows.second, FRect.Bottom);
    const bool beside = outside(column - 1) || outside(column + 1);
    if (!(beside && drawn.at(column).second == FRect.Bottom)) {
      EXPECT_EQ(drawn.at(column).second, last);
    }
  }
}

TEST_F(TAkimaSplineLineTest, OuterPointsFarBeyondThePlotCostOnlyThePlotColumns) {
  // Zoomed in so deep that the points left and right of the view lie about
  // a thousand million pixels away: the plot's columns are drawn from the
  // spline, nothing else is sampled.
  PointsSet({0, 1000, 2000, 3000, 4000, 5000}, {10, 60, 30, 80, 40, 20});
  AxesSet(2400, 2400.001, 0, 100);
  const auto started = std::chrono::steady_clock::now();
  const TAkimaInstructions instructions = Run();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  const TkyxArrayOfDouble table = AkimaSplineBuild(FX, FY);
  const TAkimaColumnRows drawn = AkimaColumnsOf(instructions);
  for (int32_t c = FRect.Left; c < FRect.Right; ++c) {
    const int32_t row = RowOf(SplineInterpolation(table, AxisLineX()->CoordToData(c)));
    ASSERT_EQ(drawn.count(c), 1u) << c;
    EXPECT_EQ(drawn.at(c), std::make_pair(row, row)) << c;
  }
  for (const auto& instruction : instructions) {
    EXPECT_GE(instruction.Point.X, FRect.Left);
    EXPECT_LE(instruction.Point.X, FRect.Right);
  }
}

// The processor samples only the columns that can reach the plot. Every
// column from the first to the last visible point sampled and emitted, the
// plain way, gives the same list: the joins across the edges and the runs on
// them included.
TEST_F(TAkimaSplineLineTest, SamplingOnlyThePlotColumnsDrawsWhatSamplingAllDraws) {
  struct TCase {
    const char* Name;
    std::vector<double> X, Y;
  };
  // Hundreds of points, several to a column (more than the processor's
  // blocks of 256 points hold), and a run of points in one column.
  TCase dense{"hundreds of points, several to a column", {}, {}};
  for (int32_t i = 0; i < 1500; ++i) {
    dense.X.push_back(-20 + 0.4 * i);
    dense.Y.push_back(50 + 70 * std::sin(0.031 * i) + 9 * std::sin(1.7 * i));
  }
  for (int32_t i = 1000; i < 1010; ++i) dense.X[size_t(i)] = dense.X[1000];
  std::vector<TCase> cases = {
      {"crossing both sides and the top and bottom near them",
       {-100, -30, 2, 200, 400, 556, 590, 700}, {50, 120, -15, 80, 40, 104, -30, 60}},
      {"points just outside each side", {-40, -1, 0.4, 300, 559.6, 561, 620}, {-20, 105, 98, 50, 2, -10, 110}},
      {"outer points thousands of columns away", {-5000, -10, 5, 280, 550, 570, 6000}, {0, 100, 50, 50, 50, 100, 0}},
  };
  cases.push_back(dense);
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    // A linear X axis: one column per unit, X 0 at the plot's left edge.
    AxisLineX()->AxisTypeSet(gatNormal);
    AxesSet(0, 560, 0, 100);
    PointsSet(t.X, t.Y);
    ASSERT_EQ(ColumnOf(0), FRect.Left);
    ASSERT_EQ(ColumnOf(560), FRect.Right);
    const TkyxArrayOfDouble table = AkimaSplineBuild(FX, FY);
    // The visible range: one point at or beyond each edge.
    const double xLeft = AxisLineX()->CoordToData(FRect.Left), xRight = AxisLineX()->CoordToData(FRect.Right);
    int32_t start = 0, finish = static_cast<int32_t>(FX.size()) - 1;
    for (int32_t i = finish; i >= 0; --i)
      if (FX[size_t(i)] <= xLeft) {
        start = i;
        break;
      }
    for (int32_t i = 0; i < static_cast<int32_t>(FX.size()); ++i)
      if (FX[size_t(i)] >= xRight) {
        finish = i;
        break;
      }
    // Sampling: a point's column takes its row (both rows when a pair shares
    // the column), every other column the spline's.
    struct TRecord {
      bool Defined = false;
      int32_t Start = 0, Finish = 0, Min = 0, Max = 0;
      void Take(int32_t ARow) {
        Finish = ARow;
        if (!Defined) {
          Defined = true;
          Start = Min = Max = ARow;
        }
        Min = std::min(Min, ARow);
        Max = std::max(Max, ARow);
      }
    };
    const int32_t x0 = ColumnOf(FX[size_t(start)]);
    const int32_t span = ColumnOf(FX[size_t(finish)]) - x0;
    std::vector<TRecord> records(size_t(span) + 1);
    for (int32_t i = start; i < finish; ++i) {
      const TPoint p(ColumnOf(FX[size_t(i)]), RowOf(FY[size_t(i)]));
      const TPoint q(ColumnOf(FX[size_t(i) + 1]), RowOf(FY[size_t(i) + 1]));
      for (int32_t j = p.X; j <= q.X; ++j) {
        TRecord& record = records[size_t(j - x0)];
        if (j == p.X) {
          record.Take(p.Y);
          if (j == q.X) record.Take(q.Y);
        } else if (j == q.X) {
          record.Take(q.Y);
        } else {
          record.Take(RowOf(SplineInterpolation(table, AxisLineX()->CoordToData(j))));
        }
      }
    }
    // Emission of every column.
    TAkimaInstructions expected;
    int32_t count = 0;
    auto segmentAdd = [&](const TPoint& AFrom, const TPoint& ATo) {
      TPoint s, e;
      if (!TkyxGraphLayer_Data_LineProcessor::SegmentClip(FRect, AFrom, ATo, s, e) || s == e) return;
      if (count == 0 || !(expected[size_t(count - 1)].Point == s))
        TkyxGraphLayer_Data_LineProcessor::InstructionAdd(expected, kyxgldlppaMoveTo, s, count);
      TkyxGraphLayer_Data_LineProcessor::LineToAdd(expected, e, count);
    };
    for (int32_t k = 0; k <= span; ++k) {
      const TRecord& record = records[size_t(k)];
      if (!record.Defined) continue;
      if (record.Min != record.Max) segmentAdd({x0 + k, record.Min}, {x0 + k, record.Max});
      if (k < span && records[size_t(k) + 1].Defined)
        segmentAdd({x0 + k, record.Finish}, {x0 + k + 1, records[size_t(k) + 1].Start});
    }
    expected.resize(size_t(count));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Run(), expected);
  }
}

TEST_F(TAkimaSplineLineTest, LogarithmicYFollowsTheSplineInPixelSpace) {
  // On a logarithmic Y axis the spline runs through the points' pixel
  // positions (shifts included), and each column takes its row there.
  AxisLineY()->AxisTypeSet(gatLogarithmic);
  AxesSet(0, 560, 1, 1000);
  FLine->ShiftXSet(3);
  FLine->ShiftYSet(5);
  PointsSet({100, 120, 150, 170, 200, 240}, {3, 60, 15, 400, 40, 90});
  std::vector<double> cx, cy;
  for (size_t i = 0; i < FX.size(); ++i) {
    cx.push_back(AxisLineX()->DataToCoord(FX[i]) + 3);
    cy.push_back(AxisLineY()->DataToCoord(FY[i] + 5));
  }
  const TkyxArrayOfDouble table = AkimaSplineBuild(cx, cy);
  TAkimaColumnRows expected;
  for (size_t i = 0; i < cx.size(); ++i)
    AkimaColumnRowTake(expected, static_cast<int32_t>(std::nearbyint(cx[i])), static_cast<int32_t>(std::nearbyint(cy[i])));
  const int32_t first = expected.begin()->first, last = expected.rbegin()->first;
  const TAkimaColumnRows drawn = AkimaColumnsOf(Run());
  for (int32_t c = first; c <= last; ++c) {
    SCOPED_TRACE(c);
    ASSERT_EQ(drawn.count(c), 1u);
    if (expected.count(c) != 0) {
      EXPECT_EQ(drawn.at(c), expected.at(c));
      continue;
    }
    const double v = SplineInterpolation(table, c);
    // A row halfway between two pixels may round either way after the trip
    // through data values.
    if (std::fabs(v - std::floor(v) - 0.5) < 1e-6) continue;
    const int32_t row = static_cast<int32_t>(std::nearbyint(v));
    EXPECT_EQ(drawn.at(c), std::make_pair(row, row));
  }
}

TEST_F(TAkimaSplineLineTest, FewerThanFivePointsFailTheCheck) {
  PointsSet({100, 120, 150, 170}, {30, 60, 40, 70});
  try {
    Run();
    FAIL() << "no failure";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message().rfind("Assertion failure (Graph/Sources/kyxGraphLayer_Data_LineProcessor", 0), 0u)
        << e.Message();
  }
}

TEST(kyxGraphLayer_Data_LineProcessor_AkimaSpline, PoolHoldsTwiceTheCapacityInEmptyRecords) {
  TkyxPixelsRecords pool;
  EXPECT_EQ(pool.CountGet(), 0);
  EXPECT_THROW(pool.ItemGet(0), EListError);

  pool.CapacitySet(3);
  ASSERT_EQ(pool.CountGet(), 6);
  for (int32_t k = 0; k < pool.CountGet(); ++k) {
    const TkyxPixelsRecord* record = pool.ItemGet(k);
    EXPECT_FALSE(record->DefinedGet());
    EXPECT_EQ(record->StartGet(), 0);
    EXPECT_EQ(record->FinishGet(), 0);
    EXPECT_EQ(record->MinGet(), 0);
    EXPECT_EQ(record->MaxGet(), 0);
  }
  EXPECT_NE(pool.ItemGet(0), pool.ItemGet(5));
  EXPECT_THROW(pool.ItemGet(6), EListError);
  EXPECT_THROW(pool.ItemGet(-1), EListError);

  pool.Clear();
  EXPECT_EQ(pool.CountGet(), 0);
  EXPECT_THROW(pool.ItemGet(0), EListError);
}

}  // namespace
}  // namespace kyx
