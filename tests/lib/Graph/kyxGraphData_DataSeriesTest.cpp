// The data-series source: the points pass against a recording processor,
// the cursor, the value correction, the copy into an ordinary point list,
// its own point list (count, records, searches), and the curve drawn from
// it on a real graph: the straight processor fed by the pass, the
// point-list road over the vectors and the spline all give the
// instructions of the same points kept as records in an ordinary list.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/Common/kyxRegisteredClasses.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphData_DataSeries.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "lib/Graph/kyxGraphLayer_Data_LineProcessor.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Math/kyxMath_Data.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "tests/lib/Graph/kyxGraphLayer_Data_LineTestFixture.h"
#include "tests/lib/Graph/kyxGraphTestDataSource.h"
#include "tests/lib/Graph/kyxGraphTestUnits.h"

namespace kyx {
namespace {

constexpr double kSeriesNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kSeriesInf = std::numeric_limits<double>::infinity();

using TSeriesInstructions = TkyxGraphLayer_Data_LineProcessor_Instructions;

IRef<IkyxVectorOfDouble> SeriesVec(const std::vector<double>& AValues) {
  if (AValues.empty()) return TkyxVectorOfDouble::Empty();
  IRef<IkyxVectorOfDouble> result = TkyxVectorOfDouble::CoCreateBuffer(static_cast<int32_t>(AValues.size()));
  double* data = result.As<IkyxVectorOfDouble_Buffer>()->PDataGet();
  for (size_t i = 0; i < AValues.size(); ++i) data[i] = AValues[i];
  return result;
}

std::vector<double> SeriesRamp(int32_t ACount, double AFrom, double AStep) {
  std::vector<double> result;
  for (int32_t i = 0; i < ACount; ++i) result.push_back(AFrom + i * AStep);
  return result;
}

void ExpectSeriesAssertion(const std::function<void()>& AAction, const char* AModule) {
  try {
    AAction();
    ADD_FAILURE() << "no assertion failure";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find(AModule), std::string::npos) << e.Message();
  }
}

// One point as a processor received it.
struct TSeriesPassPoint {
  int32_t Id;
  double X, Y;
  friend bool operator==(const TSeriesPassPoint&, const TSeriesPassPoint&) = default;
};

std::ostream& operator<<(std::ostream& AStream, const TSeriesPassPoint& APoint) {
  return AStream << "(" << APoint.Id << ": " << APoint.X << ", " << APoint.Y << ")";
}

// Records a pass and checks the protocol's order: the two range reads, one
// ProcessBegin, the points, one ProcessEnd.
class TSeriesPassRecorder : public TInterfacedObject, public IkyxGraphDataSource_PointsProcessor {
public:
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }

  double DataXMaxGet() override {
    Protocol += "max ";
    return Max;
  }
  double DataXMinGet() override {
    Protocol += "min ";
    return Min;
  }
  void ProcessBegin(int32_t ACount) override {
    Protocol += "begin ";
    BeginCount = ACount;
  }
  void ProcessEnd() override { Protocol += "end"; }
  void PointProcess(const TkyxGraphDataSource_PointsProcessor_Context_Arg& AContext) override {
    if (Points.empty()) Protocol += "points ";
    Points.push_back({AContext.PointId(), AContext.DataX(), AContext.DataY()});
    Contexts.push_back(&AContext);
    if (ThrowAt == AContext.PointId()) throw std::runtime_error("stop");
  }
  void Reset() {
    Protocol.clear();
    Points.clear();
    Contexts.clear();
    BeginCount = -100;
  }

  double Min = 0, Max = 0;
  int32_t ThrowAt = -100;
  int32_t BeginCount = -100;
  std::string Protocol;
  std::vector<TSeriesPassPoint> Points;
  std::vector<const void*> Contexts;
};

// A graph with linear axes 0..100 and curves over the data-series source
// or over the test source ("Test Vectors", the same points as records).
class DataSeriesTest : public ::testing::Test {
protected:
  DataSeriesTest() { GraphTestUnitInitialize("kyxGraphData_DataSeries"); }

  TkyxGraphLayer_Data_Line* SeriesLineAdd(const std::vector<double>& AX, const std::vector<double>& AY) {
    TkyxGraphLayer_DataLayersItem* item = f.Layers->Add();
    item->DataSourceKindSet("DataSeries");
    item->DataLayerKindSet("Line");
    auto* line = dynamic_cast<TkyxGraphLayer_Data_Line*>(item->DataLayerGet());
    EXPECT_NE(line, nullptr);
    line->ColorSet(clRed);
    SeriesOf(line)->DataSetup(SeriesVec(AX), SeriesVec(AY));
    return line;
  }
  static TkyxGraphDataSource_DataSeries* SeriesOf(TkyxGraphLayer_Data* ALine) {
    return dynamic_cast<TkyxGraphDataSource_DataSeries*>(ALine->DataLayersItem()->DataSourceGet());
  }
  static TSeriesInstructions InstructionsOf(TkyxGraphLayer_Data_Line* ALine, std::vector<int32_t>* AIndices = nullptr) {
    TSeriesInstructions result;
    std::vector<int32_t> indices;
    ALine->DrawInstructionsGet(result, ALine->CanvasRectGet(), indices);
    if (AIndices != nullptr) *AIndices = indices;
    return result;
  }
  TkyxGraphDataSource_DataSeries* LooseSource() {
    auto* source = static_cast<TkyxGraphDataSource_DataSeries*>(
        GraphDataSourcesGet()->ClassGet("DataSeries")->Create(f.G.Graph));
    FOwned.emplace_back(source);
    return source;
  }

  TLineTestFixture f;
  std::vector<std::unique_ptr<TObject>> FOwned;
};

TEST_F(DataSeriesTest, IsRegisteredAsDataSeriesAndHintsItsCaption) {
  EXPECT_EQ(GraphDataSourcesGet()->ClassGet("DataSeries"), TkyxGraphDataSource_DataSeries::StaticClass());
  TkyxGraphDataSource_DataSeries* source = LooseSource();
  EXPECT_EQ(source->HintGet(), source->CaptionGet());
  source->CaptionSet("Left channel");
  EXPECT_EQ(source->HintGet(), "Left channel");
}

TEST_F(DataSeriesTest, ValueCorrection) {
  const struct {
    double Value, Expected;
  } cases[] = {{kSeriesNaN, 0}, {kSeriesInf, 2147483647.0}, {-kSeriesInf, -2147483647.0}, {1.5, 1.5}, {-3e300, -3e300}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(TkyxGraphDataSource_Data_Base::DataCorrect(c.Value), c.Expected) << c.Value;
}

TEST_F(DataSeriesTest, PointsPassTrimsToTheVisibleRangeAndOnePointEitherSide) {
  const std::vector<double> ten = SeriesRamp(10, 10, 10);  // 10, 20, ..., 100
  const std::vector<double> tenY = SeriesRamp(10, 1, 1);
  auto run = [](const std::vector<double>& AX, const std::vector<double>& AY) {
    std::vector<TSeriesPassPoint> result;
    for (size_t i = 0; i < AX.size(); ++i)
      result.push_back({static_cast<int32_t>(i), AX[i], AY[i]});
    return result;
  };
  auto slice = [&](int32_t AFrom, int32_t ATo) {
    const std::vector<TSeriesPassPoint> all = run(ten, tenY);
    return std::vector<TSeriesPassPoint>(all.begin() + AFrom, all.begin() + ATo + 1);
  };
  const struct {
    const char* What;
    std::vector<double> X, Y;
    double Min, Max;
    int32_t Begin;
    std::vector<TSeriesPassPoint> Points;
  } cases[] = {
      {"ten over 25..55", ten, tenY, 25, 55, 10, slice(1, 5)},
      {"ten over 20..50: X[1] is not below 20", ten, tenY, 20, 50, 10, slice(0, 4)},
      {"ten, all in view", ten, tenY, 0, 200, 10, slice(0, 9)},
      {"ten over 95..99", ten, tenY, 95, 99, 10, slice(8, 9)},
      {"three over 25..28", {10, 20, 30}, {1, 2, 3}, 25, 28, 3, {{1, 20, 2}, {2, 30, 3}}},
      {"two are never trimmed", {10, 20}, {1, 2}, 14, 16, 2, {{0, 10, 1}, {1, 20, 2}}},
      {"single point in view", {40}, {7}, 25, 55, 3, {{-1, 25, 7}, {0, 40, 7}, {-1, 55, 7}}},
      {"single point right of the view", {60}, {7}, 25, 55, 0, {}},
      {"view right of every point", ten, tenY, 120, 130, 0, {}},
      {"view left of every point", ten, tenY, -30, 5, 0, {}},
      {"empty vectors", {}, {}, 0, 100, 0, {}},
      {"NaN and infinities corrected", {-kSeriesInf, 1, kSeriesInf}, {kSeriesNaN, kSeriesInf, 2}, 0, 5, 3,
       {{0, -2147483647.0, 0}, {1, 1, 2147483647.0}, {2, 2147483647.0, 2}}},
  };
  TkyxGraphDataSource_DataSeries* source = LooseSource();
  IRef<TSeriesPassRecorder> processor(new TSeriesPassRecorder);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    source->DataSetup(SeriesVec(c.X), SeriesVec(c.Y));
    processor->Reset();
    processor->Min = c.Min;
    processor->Max = c.Max;
    EXPECT_TRUE(source->PointsProcessorAccept(processor.get()));
    // Without points the range is not even read.
    EXPECT_EQ(processor->Protocol, c.X.empty()        ? "begin end"
                                   : c.Points.empty() ? "max min begin end"
                                                      : "max min begin points end");
    EXPECT_EQ(processor->BeginCount, c.Begin);
    EXPECT_EQ(processor->Points, c.Points);
    for (const void* context : processor->Contexts) EXPECT_EQ(context, processor->Contexts.front());
    // The pass leaves the vectors where they were.
    EXPECT_TRUE(source->DataAssigned());
  }
}

TEST_F(DataSeriesTest, PointsPassEdges) {
  TkyxGraphDataSource_DataSeries* source = LooseSource();
  IRef<TSeriesPassRecorder> processor(new TSeriesPassRecorder);
  // No processor: false. No vectors: an empty pass.
  EXPECT_FALSE(source->PointsProcessorAccept(nullptr));
  EXPECT_TRUE(source->PointsProcessorAccept(processor.get()));
  EXPECT_EQ(processor->Protocol, "begin end");
  EXPECT_EQ(processor->BeginCount, 0);

  // A processor that fails still gets its ProcessEnd.
  source->DataSetup(SeriesVec(SeriesRamp(10, 10, 10)), SeriesVec(SeriesRamp(10, 0, 1)));
  processor->Reset();
  processor->Min = 0;
  processor->Max = 200;
  processor->ThrowAt = 3;
  EXPECT_THROW(source->PointsProcessorAccept(processor.get()), std::runtime_error);
  EXPECT_EQ(processor->Protocol, "max min begin points end");
  processor->ThrowAt = -100;

  // Decreasing X is a consistency failure, and the pass still ends.
  source->DataSetup(SeriesVec({1, 3, 2}), SeriesVec({0, 0, 0}));
  processor->Reset();
  ExpectSeriesAssertion([&] { source->PointsProcessorAccept(processor.get()); },
                        "Graph/Sources/kyxGraphData_DataSeries");
  EXPECT_EQ(processor->Protocol, "max min begin points end");
}

TEST_F(DataSeriesTest, CursorWalksAndReleasesTheVectorsPastTheEnd) {
  TkyxGraphDataSource_DataSeries* source = LooseSource();
  TkyxGraphLayer_DataPoints* list = Create<TkyxGraphLayer_DataPoints>(f.G.Graph, nullptr, nullptr);
  FOwned.emplace_back(list);
  // Nothing held: at the end, reading a vector is a consistency failure.
  EXPECT_TRUE(source->EOFGet());
  EXPECT_FALSE(source->DataAssigned());
  ExpectSeriesAssertion([&] { source->DataXGet(); }, "Graph/Sources/kyxGraphData_DataSeries");
  ExpectSeriesAssertion([&] { source->DataYGet(); }, "Graph/Sources/kyxGraphData_DataSeries");
  ExpectSeriesAssertion([&] { source->DataSetup(SeriesVec({1, 2}), SeriesVec({1})); }, "Graph/Sources/kyxGraphData_DataSeries");
  ExpectSeriesAssertion([&] { source->DataSetup(SeriesVec({1}), nullptr); }, "Graph/Sources/kyxGraphData_DataSeries");

  source->DataSetup(SeriesVec({1, 2, kSeriesInf}), SeriesVec({kSeriesNaN, 20, 30}));
  EXPECT_EQ(source->IndexGet(), 0);
  std::vector<TkyxGraphLayer_DataPoint_Data> seen;
  TkyxGraphLayer_DataPoint* point = list->Add();
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(source->EOFGet());
    source->DataInit(point);
    seen.push_back(*point->DataGet());
    source->Next();
  }
  EXPECT_EQ(seen[0].X, 1);
  EXPECT_EQ(seen[0].Y, 0);
  EXPECT_EQ(seen[2].X, 2147483647.0);
  EXPECT_EQ(seen[2].ID, 2);
  EXPECT_TRUE(seen[1].Active && seen[1].Visible);
  // Walked past the end: released; asking for the end rewinds.
  EXPECT_FALSE(source->DataAssigned());
  EXPECT_EQ(source->IndexGet(), -1);
  EXPECT_TRUE(source->EOFGet());
  EXPECT_EQ(source->IndexGet(), 0);
  for (const auto& action : std::vector<std::function<void()>>{[&] { source->Next(); }, [&] { source->DataInit(point); }}) {
    try {
      action();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "EOF reached");
    }
  }

  // First rewinds.
  source->DataSetup(SeriesVec({1, 2}), SeriesVec({3, 4}));
  source->Next();
  EXPECT_EQ(source->IndexGet(), 1);
  source->First();
  EXPECT_EQ(source->IndexGet(), 0);
}

TEST_F(DataSeriesTest, CopyIntoAnOrdinaryListReleasesTheVectors) {
  TkyxGraphDataSource_DataSeries* source = LooseSource();
  TkyxGraphLayer_DataPoints* list = Create<TkyxGraphLayer_DataPoints>(f.G.Graph, nullptr, nullptr);
  FOwned.emplace_back(list);
  EXPECT_FALSE(source->DataPointsCompatibleCheck(list));
  list->DataInsert(99, 99, 0);

  source->DataSetup(SeriesVec({1, 2, 3, kSeriesInf}), SeriesVec({10, kSeriesNaN, 30, 40}));
  source->DataPointsInit(list);
  ASSERT_EQ(list->Count(), 4);
  const double xs[] = {1, 2, 3, 2147483647.0}, ys[] = {10, 0, 30, 40};
  for (int32_t i = 0; i < 4; ++i) {
    const TkyxGraphLayer_DataPoint_Data& r = *list->RecordAt(i);
    EXPECT_EQ(r.X, xs[i]);
    EXPECT_EQ(r.Y, ys[i]);
    EXPECT_EQ(r.ID, i);
    EXPECT_TRUE(r.Active && r.Visible);
    EXPECT_EQ(r.Kind, kyxgldpkNone);
    EXPECT_EQ(r.Shape, kyxgldpsDefault);
    EXPECT_EQ(r.Name, "");
  }
  EXPECT_FALSE(source->DataAssigned());
  EXPECT_TRUE(source->EOFGet());

  // Nothing held: the list is cleared.
  source->DataPointsInit(list);
  EXPECT_EQ(list->Count(), 0);

  // Decreasing X fails the copy.
  source->DataSetup(SeriesVec({2, 1}), SeriesVec({0, 0}));
  ExpectSeriesAssertion([&] { source->DataPointsInit(list); }, "Graph/Sources/kyxGraphData_DataSeries");
}

TEST_F(DataSeriesTest, SeriesListReadsTheVectorsWithoutRecords) {
  TkyxGraphLayer_Data_Line* line = SeriesLineAdd({1, 2, 3}, {10, kSeriesNaN, 30});
  TkyxGraphDataSource_DataSeries* source = SeriesOf(line);
  TkyxGraphLayer_DataPoints* points = line->DataPointsGet();
  auto* series = dynamic_cast<TkyxGraphLayer_DataPoints_DataSeries*>(points);
  ASSERT_NE(series, nullptr);
  EXPECT_TRUE(source->DataPointsCompatibleCheck(points));
  EXPECT_EQ(points->Count(), 3);
  EXPECT_EQ(points->CapacityGet(), 0);
  // The vectors stay with the source: nothing was copied.
  EXPECT_TRUE(source->DataAssigned());

  TkyxGraphLayer_DataPoint* point = points->PointGet(1);
  EXPECT_NE(dynamic_cast<TkyxGraphLayer_DataPoint_DataSeries*>(point), nullptr);
  EXPECT_EQ(point->DataGet()->X, 2);
  EXPECT_EQ(point->DataGet()->Y, 0);
  EXPECT_EQ(point->DataGet()->ID, 1);
  EXPECT_TRUE(point->Visible());
  EXPECT_EQ(point->FriendlyNameGet(), "Point #1");
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
  EXPECT_TRUE(points->RangeUpdate(minX, maxX, minY, maxY, true, true));
  EXPECT_EQ(minX, 1);
  EXPECT_EQ(maxX, 3);
  EXPECT_EQ(minY, 0);
  EXPECT_EQ(maxY, 30);

  // The capacity stays the count.
  points->CapacitySet(3);
  ExpectSeriesAssertion([&] { points->CapacitySet(7); }, "Graph/Sources/kyxGraphData_DataSeries");

  // New vectors: the count and the points follow.
  source->DataSetup(SeriesVec(SeriesRamp(5, 0, 10)), SeriesVec(SeriesRamp(5, 5, 1)));
  EXPECT_EQ(line->DataPointsGet()->Count(), 5);
  EXPECT_EQ(line->DataPointsGet()->PointGet(4)->DataGet()->Y, 9);
}

// A series list under a layer fed by another kind of source fails with the
// invalid-cast error wherever it asks for the vectors' owner; without a
// layer it holds nothing.
TEST_F(DataSeriesTest, SeriesListUnderAnotherSourceFailsWithInvalidCast) {
  TkyxGraphLayer_Data_Line* other = f.LineAdd({1, 2, 3}, {4, 5, 6});
  auto* list = Create<TkyxGraphLayer_DataPoints_DataSeries>(f.G.Graph, other,
                                                            TkyxGraphLayer_DataPoint_DataSeries::ClassRef());
  FOwned.emplace_back(list);
  EXPECT_THROW(list->Count(), EInvalidCast);
  int32_t a = 0, b = 0, c = 0;
  EXPECT_THROW(list->Find(0, 10, a, b, c), EInvalidCast);
  double distance = 0;
  EXPECT_THROW(list->FindNearest(1, 4, a, distance), EInvalidCast);
  EXPECT_THROW(list->ValuesGet(), EInvalidCast);

  auto* loose = Create<TkyxGraphLayer_DataPoints_DataSeries>(f.G.Graph, nullptr, nullptr);
  FOwned.emplace_back(loose);
  EXPECT_EQ(loose->Count(), 0);
  EXPECT_EQ(loose->ValuesGet().Count(), 0);
  ExpectSeriesAssertion([&] { loose->Find(0, 10, a, b, c); }, "Graph/Sources/kyxGraphData_DataSeries");
}

TEST_F(DataSeriesTest, SeriesListSearches) {
  // Find on the raw values of the vectors, within the view 0..100 x 0..100.
  const struct {
    const char* What;
    std::vector<double> X, Y;
    double From, To;
    bool Found;
    int32_t Center, Min, Max;
  } cases[] = {
      {"centre nearest, first at From, first after To", SeriesRamp(11, 0, 10), SeriesRamp(11, 50, 0), 22, 48, true, 3, 3, 5},
      {"a tie in distance keeps the earlier index", {10, 20, 30, 40}, {50, 50, 50, 50}, 20, 30, true, 1, 1, 3},
      {"all outside the view", {-5, 150}, {50, 50}, 0, 100, false, 0, 0, 0},
      {"all out of Y", {10, 20}, {-1, 101}, 0, 100, false, 0, 0, 0},
      {"visible points only left of From", {10, 20, 150}, {50, 50, 50}, 60, 90, true, 1, -1, -1},
      {"NaN is outside (not corrected to 0)", {10, 20, 30}, {kSeriesNaN, 50, 50}, 5, 15, true, 1, 1, 1},
  };
  TkyxGraphLayer_Data_Line* line = SeriesLineAdd({0}, {0});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    SeriesOf(line)->DataSetup(SeriesVec(c.X), SeriesVec(c.Y));
    int32_t center = 0, min = 0, max = 0;
    EXPECT_EQ(line->DataPointsGet()->Find(c.From, c.To, center, min, max), c.Found);
    if (!c.Found) continue;
    EXPECT_EQ(center, c.Center);
    EXPECT_EQ(min, c.Min);
    EXPECT_EQ(max, c.Max);
  }
  ExpectSeriesAssertion([&] { int32_t a, b, c; line->DataPointsGet()->Find(5, 5, a, b, c); },
                        "Graph/Sources/kyxGraphData_DataSeries");

  // The nearest point in pixels, as an ordinary list finds it.
  SeriesOf(line)->DataSetup(SeriesVec(SeriesRamp(11, 0, 10)), SeriesVec({0, 10, 20, 30, 40, 50, 40, 30, 20, 10, 0}));
  TkyxGraphLayer_Data_Line* same = f.LineAdd(SeriesRamp(11, 0, 10), {0, 10, 20, 30, 40, 50, 40, 30, 20, 10, 0});
  for (const double x : {0.0, 33.0, 51.0, 100.0}) {
    int32_t index = -1, expectedIndex = -2;
    double distance = -1, expectedDistance = -2;
    ASSERT_TRUE(line->DataPointsGet()->FindNearest(x, 45, index, distance));
    ASSERT_TRUE(same->DataPointsGet()->FindNearest(x, 45, expectedIndex, expectedDistance));
    EXPECT_EQ(index, expectedIndex) << x;
    EXPECT_EQ(distance, expectedDistance) << x;
  }
  // Released vectors: nothing to find.
  TkyxGraphLayer_DataPoints* ordinary = Create<TkyxGraphLayer_DataPoints>(f.G.Graph, nullptr, nullptr);
  FOwned.emplace_back(ordinary);
  SeriesOf(line)->DataPointsInit(ordinary);
  int32_t index = -1;
  double distance = 0;
  EXPECT_FALSE(line->DataPointsGet()->FindNearest(50, 50, index, distance));
  int32_t a = 0, b = 0, c = 0;
  EXPECT_FALSE(line->DataPointsGet()->Find(0, 100, a, b, c));
}

// The straight processor fed by the data-series source's pass gives the
// instructions of the same processor fed by hand with every point: the
// trimming loses nothing that shows.
TEST_F(DataSeriesTest, StraightProcessorFedByTheSourceOrByHandDrawsTheSame) {
  const struct {
    const char* What;
    std::vector<double> X, Y;
    bool LogX;
    // Stepped lines compared too.
    bool Stepped = true;
  } cases[] = {
      {"a zigzag partly out of view", {-20, -5, 10, 30, 45, 60, 80, 95, 110, 140},
       {50, 90, 10, 95, 5, 60, 40, 99, 1, 50}, false},
      {"dense, all in view: many points per column", SeriesRamp(2000, 0.5, 0.0495), SeriesRamp(2000, 0, 0.05),
       false},
      {"two points", {20, 70}, {10, 80}, false},
      {"points far outside on both sides", {-1e6, -1e5, 50, 1e5, 1e6}, {0, 100, 50, 0, 100}, false},
      {"NaN and an infinity", {0, 10, 20, 30, 40, 50, 60}, {10, kSeriesNaN, 30, kSeriesInf, 50, 20, 40}, false},
      {"logarithmic X", SeriesRamp(200, 0.5, 0.7), SeriesRamp(200, 99, -0.45), true},
      // The edges: a point on the axis' first or last value, two points in
      // the edge column, one just inside.
      {"a point on the left edge", {-10, 0, 10, 20, 30}, {90, 10, 50, 20, 60}, false},
      {"a point just inside the left edge", {-10, 0.01, 10, 20, 30}, {90, 10, 50, 20, 60}, false},
      {"a point on the right edge", {70, 80, 90, 100, 110}, {90, 10, 50, 20, 60}, false},
      {"two points in the right edge column", {70, 80, 90, 100, 100.01}, {90, 10, 50, 20, 60}, false},
      // Both left of the left column's centre (the pass's XMin): the pass
      // starts at the second. A stepped line fed every point repeats the
      // edge column's entry row one column on, which the trimmed pass does
      // not see; straight lines agree.
      {"two points in the left edge column", {-0.01, 0, 10, 20, 30}, {90, 10, 50, 20, 60}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    f.LineX()->AxisTypeSet(c.LogX ? gatLogarithmic : gatNormal);
    f.LineX()->RangeSet(c.LogX ? 1 : 0, 100, 0);
    TkyxGraphLayer_Data_Line* line = SeriesLineAdd(c.X, c.Y);
    for (const TkyxLineInterpolation interpolation : {kyxliNone, kyxliStep}) {
      if (interpolation == kyxliStep && !c.Stepped) continue;
      SCOPED_TRACE(static_cast<int>(interpolation));
      line->InterpolationSet(interpolation);
      const TSeriesInstructions fed = InstructionsOf(line);
      IRef<TkyxGraphLayer_Data_LineProcessor_Normal> processor(
          new TkyxGraphLayer_Data_LineProcessor_Normal(line, line->CanvasRectGet()));
      TkyxGraphDataSource_PointsProcessor_Context context;
      processor->ProcessBegin(static_cast<int32_t>(c.X.size()));
      for (size_t i = 0; i < c.X.size(); ++i) {
        context.PointIdSet(static_cast<int32_t>(i));
        context.DataXSet(TkyxGraphDataSource_Data_Base::DataCorrect(c.X[i]));
        context.DataYSet(TkyxGraphDataSource_Data_Base::DataCorrect(c.Y[i]));
        processor->PointProcess(context);
      }
      processor->ProcessEnd();
      EXPECT_FALSE(fed.empty());
      EXPECT_EQ(fed, processor->InstructionsGet());
    }
    f.Layers->Clear();
  }
}

// The point-list road (the straight processor's PointsGet, the spline) over
// the series list's vectors gives the instructions of the same points kept
// as records of an ordinary list, on a linear and a logarithmic Y axis.
TEST_F(DataSeriesTest, PointListRoadOverTheVectorsDrawsAsOverRecords) {
  const struct {
    const char* What;
    std::vector<double> X, Y;
    bool LogY;
  } cases[] = {
      {"a zigzag partly out of view", {-20, -5, 10, 30, 45, 60, 80, 95, 110, 140},
       {50, 90, 10, 95, 5, 60, 40, 99, 1, 50}, false},
      {"dense: many points per column", SeriesRamp(3000, -10, 0.04), SeriesRamp(3000, 0, 0.033), false},
      {"two points", {20, 70}, {10, 80}, false},
      {"NaN and an infinity", {0, 10, 20, 30, 40, 50, 60}, {10, kSeriesNaN, 30, kSeriesInf, 50, 20, 40}, false},
      {"logarithmic Y", SeriesRamp(40, 1, 2.5), SeriesRamp(40, 1, 2.4), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    f.LineY()->AxisTypeSet(c.LogY ? gatLogarithmic : gatNormal);
    f.LineY()->RangeSet(c.LogY ? 1 : 0, 100, 0);
    TkyxGraphLayer_Data_Line* series = SeriesLineAdd(c.X, c.Y);
    TkyxGraphLayer_Data_Line* records = f.LineAdd(c.X, c.Y);
    for (const TkyxLineInterpolation interpolation : {kyxliNone, kyxliStep, kyxliSpline}) {
      SCOPED_TRACE(static_cast<int>(interpolation));
      series->InterpolationSet(interpolation);
      records->InterpolationSet(interpolation);
      if (interpolation == kyxliSpline) {
        // The spline takes the point-list road on its own.
        std::vector<int32_t> seriesIndices, recordIndices;
        const TSeriesInstructions drawn = InstructionsOf(series, &seriesIndices);
        EXPECT_EQ(drawn, InstructionsOf(records, &recordIndices));
        EXPECT_EQ(seriesIndices, recordIndices);
        if (c.X.size() > 4) {
          EXPECT_FALSE(drawn.empty());
          // The values between the knots come from one table.
          for (const double x : {c.X[1] + 0.3, c.X[c.X.size() / 2] + 0.7})
            EXPECT_EQ(series->DataInterpolate(x), records->DataInterpolate(x)) << x;
        }
        continue;
      }
      IRef<TkyxGraphLayer_Data_LineProcessor_Normal> processor(
          new TkyxGraphLayer_Data_LineProcessor_Normal(series, series->CanvasRectGet()));
      std::vector<int32_t> roadIndices;
      const TSeriesInstructions road = processor->PointsGet(roadIndices);
      IRef<TkyxGraphLayer_Data_LineProcessor_Normal> recordProcessor(
          new TkyxGraphLayer_Data_LineProcessor_Normal(records, records->CanvasRectGet()));
      std::vector<int32_t> recordRoadIndices;
      EXPECT_EQ(road, recordProcessor->PointsGet(recordRoadIndices));
      EXPECT_EQ(roadIndices, recordRoadIndices);
      EXPECT_FALSE(road.empty());
    }
    f.Layers->Clear();
  }
}

// The spline over the vectors on a logarithmic Y axis follows the view:
// its pixel-space table is built again from the vectors after a change of
// range, and matches the records' table then too.
TEST_F(DataSeriesTest, LogarithmicSplineFollowsTheViewFromTheVectors) {
  f.LineY()->AxisTypeSet(gatLogarithmic);
  f.LineY()->RangeSet(1, 100, 0);
  const std::vector<double> x = SeriesRamp(30, 2, 3), y = SeriesRamp(30, 2, 3);
  TkyxGraphLayer_Data_Line* series = SeriesLineAdd(x, y);
  TkyxGraphLayer_Data_Line* records = f.LineAdd(x, y);
  series->InterpolationSet(kyxliSpline);
  records->InterpolationSet(kyxliSpline);
  const TSeriesInstructions before = InstructionsOf(series);
  EXPECT_EQ(before, InstructionsOf(records));
  f.LineY()->RangeSet(1, 1000, 0);
  const TSeriesInstructions after = InstructionsOf(series);
  EXPECT_NE(after, before);
  EXPECT_EQ(after, InstructionsOf(records));
  EXPECT_EQ(series->DataInterpolate(20.5), records->DataInterpolate(20.5));
}

// New data while the user holds a point of the curve (selected, or under
// the mouse: both lock it) is no error: the locked point keeps its index,
// shows nothing while the curve is shorter, and shows the new values once
// the index is there again.
TEST_F(DataSeriesTest, RefillWhileAPointIsLocked) {
  TkyxGraphLayer_Data_Line* series = SeriesLineAdd(SeriesRamp(10, 0, 10), SeriesRamp(10, 0, 1));
  TkyxGraphLayer_Data_Line* records = f.LineAdd(SeriesRamp(10, 0, 10), SeriesRamp(10, 0, 1));
  for (TkyxGraphLayer_Data_Line* line : {series, records}) {
    SCOPED_TRACE(line == series ? "series" : "records");
    auto refill = [&](const std::vector<double>& AX, const std::vector<double>& AY) {
      if (line == series)
        SeriesOf(line)->DataSetup(SeriesVec(AX), SeriesVec(AY));
      else
        TLineTestFixture::SourceOf(line)->ValuesSet(AX, AY);
      InstructionsOf(line);  // reloads and draws
    };
    TkyxGraphLayer_DataPoint* held = line->DataPointsGet()->PointGet(7);
    held->PositionLock();
    EXPECT_EQ(held->DataGet()->Y, 7);

    refill(SeriesRamp(12, 0, 5), SeriesRamp(12, 100, 1));
    EXPECT_EQ(line->DataPointsGet()->PointGet(7), held);
    EXPECT_TRUE(held->DataValidGet());
    EXPECT_EQ(held->DataGet()->X, 35);
    EXPECT_EQ(held->DataGet()->Y, 107);

    refill(SeriesRamp(4, 0, 10), SeriesRamp(4, 0, 1));
    EXPECT_EQ(line->DataPointsGet()->Count(), 4);
    EXPECT_EQ(held->DataIndexGet(), 7);
    EXPECT_FALSE(held->DataValidGet());
    EXPECT_FALSE(held->Visible());
    // Other points are handed out as before.
    EXPECT_EQ(line->DataPointsGet()->PointGet(3)->DataGet()->Y, 3);

    refill({}, {});
    EXPECT_EQ(line->DataPointsGet()->Count(), 0);
    EXPECT_FALSE(held->DataValidGet());

    if (line == series) {
      // The series list counts new vectors at once, before the layer
      // reloads (inside the graph's update bracket): the held point handed
      // out for its index has its record.
      f.G.Graph->BeginUpdate();
      SeriesOf(line)->DataSetup(SeriesVec(SeriesRamp(9, 0, 1)), SeriesVec(SeriesRamp(9, 30, 1)));
      ASSERT_EQ(line->DataPointsGet()->PointGet(7), held);
      EXPECT_TRUE(held->DataValidGet());
      EXPECT_EQ(held->DataGet()->Y, 37);
      f.G.Graph->EndUpdate();
      refill({}, {});
      EXPECT_FALSE(held->DataValidGet());
    }

    refill(SeriesRamp(9, 0, 1), SeriesRamp(9, 50, 1));
    EXPECT_TRUE(held->DataValidGet());
    EXPECT_EQ(held->DataGet()->Y, 57);

    // Let go: the element is handed out again, bound afresh.
    held->PositionUnlock();
    EXPECT_EQ(line->DataPointsGet()->PointGet(2)->DataGet()->Y, 52);
  }
}

// A locked point of an ordinary list filled by copying the vectors.
TEST_F(DataSeriesTest, CopyIntoAListWithALockedPoint) {
  TkyxGraphDataSource_DataSeries* source = LooseSource();
  TkyxGraphLayer_DataPoints* list = Create<TkyxGraphLayer_DataPoints>(f.G.Graph, nullptr, nullptr);
  FOwned.emplace_back(list);
  source->DataSetup(SeriesVec(SeriesRamp(6, 0, 1)), SeriesVec(SeriesRamp(6, 0, 1)));
  source->DataPointsInit(list);
  TkyxGraphLayer_DataPoint* held = list->PointGet(5);
  held->PositionLock();
  source->DataSetup(SeriesVec({1, 2}), SeriesVec({3, 4}));
  source->DataPointsInit(list);
  EXPECT_EQ(list->Count(), 2);
  EXPECT_FALSE(held->DataValidGet());
  source->DataSetup(SeriesVec(SeriesRamp(8, 0, 1)), SeriesVec(SeriesRamp(8, 10, 1)));
  source->DataPointsInit(list);
  EXPECT_TRUE(held->DataValidGet());
  EXPECT_EQ(held->DataGet()->Y, 15);
  source->DataPointsInit(list);  // released: cleared, the point keeps its index
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(held->DataIndexGet(), 5);
  held->PositionUnlock();
}

// "Data" is announced for every DataSetup but an empty curve after an
// empty one, so that data after a cleared curve reaches the graph.
TEST_F(DataSeriesTest, DataSetupAnnouncesDataUnlessEmptyFollowsEmpty) {
  struct TRecorder : TObject {
    void Changed(TObject*, TObject*, TObject*, const std::string& AName) { Names.push_back(AName); }
    std::vector<std::string> Names;
  } recorder;
  TkyxGraphDataSource_DataSeries* source = LooseSource();
  source->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&recorder, &TRecorder::Changed));
  const IRef<IkyxVectorOfDouble> some = SeriesVec({1, 2}), empty = SeriesVec({});
  const struct {
    const char* What;
    IRef<IkyxVectorOfDouble> Y;
    bool Announced;
  } steps[] = {
      {"first data", some, true},   {"the same vectors again", some, true}, {"cleared", empty, true},
      {"empty after empty", empty, false}, {"data after a cleared curve", some, true},
  };
  for (const auto& s : steps) {
    recorder.Names.clear();
    source->DataSetup(s.Y == some ? some : empty, s.Y);
    EXPECT_EQ(recorder.Names, s.Announced ? std::vector<std::string>{"Data"} : std::vector<std::string>{}) << s.What;
  }
  // Nothing held (released by a copy) counts as a change, even to empty.
  TkyxGraphLayer_DataPoints* list = Create<TkyxGraphLayer_DataPoints>(f.G.Graph, nullptr, nullptr);
  FOwned.emplace_back(list);
  source->DataPointsInit(list);
  ASSERT_FALSE(source->DataAssigned());
  recorder.Names.clear();
  source->DataSetup(empty, empty);
  EXPECT_EQ(recorder.Names, std::vector<std::string>{"Data"});
  source->PropertyChangeNotificationRemove(&recorder);

  // On a graph: a curve cleared and given data again shows the data.
  TkyxGraphLayer_Data_Line* line = SeriesLineAdd({10, 50, 90}, {10, 90, 10});
  const TSeriesInstructions shown = InstructionsOf(line);
  ASSERT_FALSE(shown.empty());
  SeriesOf(line)->DataSetup(SeriesVec({}), SeriesVec({}));
  EXPECT_TRUE(InstructionsOf(line).empty());
  SeriesOf(line)->DataSetup(SeriesVec({10, 50, 90}), SeriesVec({10, 90, 10}));
  EXPECT_EQ(InstructionsOf(line), shown);
}

}  // namespace
}  // namespace kyx
