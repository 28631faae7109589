/*
 * Tests graph data sources and what surrounds them: filling and sorting a point list, announcing
 * changes, feeding a curve, looking classes up by kind, driving a points processor and saving to a
 * storage. The fixture makes one source through the class registry and one bare point list, both
 * on the same test graph. A test sets values on a source, runs it, and compares the resulting
 * points or a log of calls with what it expects.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/Common/kyxRegisteredClasses.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphDataSource.h"
#include "lib/Graph/kyxGraphLayer_Data.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TypInfo.h"
#include "tests/lib/Graph/kyxGraphElementTestGraph.h"
#include "tests/lib/Graph/kyxGraphTestDataSource.h"
#include "tests/lib/Graph/kyxGraphTestSupport.h"

namespace kyx {
namespace {

using graphelementtest::TChangeRecorder;

class kyxGraphDataSourceTest : public testing::Test {
protected:
  // Registration must come before the lookup, because ClassGet raises for a kind it does not know.
  // The cast relies on "test vectors" being registered to TkyxGraphTestDataSource.
  kyxGraphDataSourceTest() {
    kyxGraphTestDataSource_Register();
    FSource = static_cast<TkyxGraphTestDataSource*>(GraphDataSourcesGet()->ClassGet("test vectors")->Create(FGraph.Graph));
    FList = Create<TkyxGraphLayer_DataPoints>(FGraph.Graph, nullptr, nullptr);
  }
  // Both objects are freed in the body, while the graph they were created on still exists; FGraph,
  // a member, is destroyed after it.
  ~kyxGraphDataSourceTest() override {
    delete FList;
    delete FSource;
  }
  // Reads one field of each record, chosen by pointer to member, in list order, so that a whole
  // column can be compared with a vector at once.
  std::vector<double> Column(double TkyxGraphLayer_DataPoint_Data::*AField) {
    std::vector<double> result;
    for (int32_t i = 0; i < FList->Count(); ++i) result.push_back(FList->RecordAt(i)->*AField);
    return result;
  }

  TkyxGraphTestGraph FGraph;
  TkyxGraphTestDataSource* FSource = nullptr;
  TkyxGraphLayer_DataPoints* FList = nullptr;
};

TEST_F(kyxGraphDataSourceTest, FillingSortsOnlyAfterAnInversion) {
  // In the first case X 3 stands before 2; sorting by X moves Y along with it, so 30, 20 becomes
  // 20, 30.
  const struct {
    std::vector<double> X, Y;
    std::vector<double> ExpectedY;
  } cases[] = {
      {{1, 3, 2, 4}, {10, 30, 20, 40}, {10, 20, 30, 40}},
      // In order with equal neighbours: stored as delivered. Sorting would
      // exchange the two equal ones (checked below), so this shows that no
      // sort ran.
      {{1, 2, 2, 3}, {10, 20, 21, 30}, {10, 20, 21, 30}},
      {{5}, {50}, {50}},
      {{}, {}, {}},
  };
  // All rounds fill the same list, so the counts also show that DataPointsInit replaces earlier
  // points: after four points, the third case must leave one and the last none.
  for (const auto& c : cases) {
    FSource->ValuesSet(c.X, c.Y);
    FSource->DataPointsInit(FList);
    EXPECT_EQ(Column(&TkyxGraphLayer_DataPoint_Data::Y), c.ExpectedY);
    for (int32_t i = 0; i < FList->Count(); ++i) {
      EXPECT_TRUE(FList->RecordAt(i)->Active);
      EXPECT_TRUE(FList->RecordAt(i)->Visible);
    }
  }
  FSource->ValuesSet({1, 2, 2, 3}, {10, 20, 21, 30});
  FSource->DataPointsInit(FList);
  // The explicit sort turns 20, 21 into 21, 20 although both have X 2. If the sort became stable,
  // this check would fail and the second case above would no longer prove that sorting was
  // skipped.
  FList->Sort();
  EXPECT_EQ(Column(&TkyxGraphLayer_DataPoint_Data::Y), (std::vector<double>{10, 21, 20, 30}));

  try {
    FSource->DataPointsInit(nullptr);
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find("Graph/Sources/kyxGraphLayer_DataPoint"), std::string::npos);
  }
}

TEST_F(kyxGraphDataSourceTest, ConnectedIsPublishedAndGatesAnnouncements) {
  const TPropInfo* info = GetPropInfo(FSource, "Connected");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Default, 1);
  EXPECT_TRUE(FSource->Connected());

  TChangeRecorder recorder;
  recorder.Watch(FSource, "s");
  FSource->ValuesSet({1}, {2});
  // Setting the state it already has is silent, here and at the second switch-off, so six calls
  // leave two log entries.
  FSource->ConnectedSet(true);
  FSource->ConnectedSet(false);
  FSource->ValuesSet({3}, {4});
  FSource->ConnectedSet(false);
  FSource->ConnectedSet(true);
  // Switching off is not heard, switching on is; changes while off are lost.
  EXPECT_EQ(recorder.Log, (std::vector<std::string>{"s:Values", "s:Connected"}));
  // The recorder dies with this test body while the source lives until the fixture's destructor,
  // so it stops watching first.
  recorder.Unwatch(FSource);

  EXPECT_EQ(FSource->KindGet(), kyxgdsepkAll);
  EXPECT_EQ(FSource->DrawingKindGet(), kyxgdsepdkNormal);
  EXPECT_THROW(FSource->EditingPointsInit(FList), EAbstractError);
}

TEST_F(kyxGraphDataSourceTest, ADisconnectedSourceLeavesItsCurvesPoints) {
  TkyxGraphTestCurve curve(FGraph.Graph);
  curve.Source->ValuesSet({1, 2}, {10, 20});
  EXPECT_EQ(curve.Layer->DataPointsGet()->Count(), 2);
  curve.Source->ConnectedSet(false);
  curve.Source->ValuesSet({1, 2, 3}, {10, 20, 30});
  EXPECT_EQ(curve.Layer->DataPointsGet()->Count(), 2);
  curve.Source->ConnectedSet(true);
  curve.Source->ValuesSet({4, 5, 6}, {1, 2, 3});
  TkyxGraphLayer_DataPoints* points = curve.Layer->DataPointsGet();
  ASSERT_EQ(points->Count(), 3);
  // The values lost while disconnected were also three points, so the count cannot tell the two
  // sets apart; the last X can, being 6 and not 3.
  EXPECT_EQ(points->PointGet(2)->DataGet()->X, 6);
}

TEST_F(kyxGraphDataSourceTest, TheLineKindsAreRegisteredOnceInTheirOrder) {
  GraphDataLayersRegister();
  TkyxRegisteredClasses* layers = GraphDataLayersGet();
  // A second start-up changes nothing.
  const int32_t count = layers->Count();
  GraphDataLayersRegister();
  EXPECT_EQ(layers->Count(), count);
  EXPECT_EQ(layers, TkyxRegisteredClassesCollection::Instance()->Force("Graph Data Layers"));
  EXPECT_EQ(layers->ClassGet("Line (editable)"), TkyxGraphLayer_Data_Line_Editable::StaticClass());
  // Lookup ignores letter case, while KindByClassGet returns the spelling "Line".
  EXPECT_EQ(layers->ClassGet("LINE"), TkyxGraphLayer_Data_Line_ReadOnly::StaticClass());
  EXPECT_EQ(layers->KindByClassGet(TkyxGraphLayer_Data_Line_ReadOnly::StaticClass()), "Line");
  try {
    layers->ClassGet("Area");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Class for kind \"Area\" is not registered");
  }
  EXPECT_EQ(GraphDataSourcesGet(), TkyxRegisteredClassesCollection::Instance()->Force("Graph Data Sources"));
}

// Records what a source does to it, checking the order of the protocol.
class TRecordingProcessor : public TInterfacedObject, public IkyxGraphDataSource_PointsProcessor {
public:
  // Forwarding to TInterfacedObject keeps a single reference count, whichever base the call comes
  // through.
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }

  double DataXMaxGet() override {
    Log.push_back("max");
    return Max;
  }
  double DataXMinGet() override {
    Log.push_back("min");
    return Min;
  }
  void ProcessBegin(int32_t ACount) override { Log.push_back("begin " + std::to_string(ACount)); }
  void ProcessEnd() override { Log.push_back("end"); }
  // Logs the id and X cut to an integer, so point 1 at X 10 reads "1:10". The entry is written
  // before the throw, so a failing point still shows in the log. Context addresses are kept for
  // comparison and not read through.
  void PointProcess(const TkyxGraphDataSource_PointsProcessor_Context_Arg& AContext) override {
    Contexts.push_back(&AContext);
    Log.push_back(std::to_string(AContext.PointId()) + ":" + std::to_string(static_cast<int>(AContext.DataX())));
    if (ThrowAt == AContext.PointId()) throw std::runtime_error("stop");
  }

  double Min = 0, Max = 0;
  // No point in these tests has this id, so nothing throws until a test sets another.
  int32_t ThrowAt = -100;
  std::vector<std::string> Log;
  std::vector<const void*> Contexts;
};

TEST_F(kyxGraphDataSourceTest, TestSourceDrivesAProcessorOverTheVisibleRangeAndOneEitherSide) {
  FSource->ValuesSet({0, 10, 20, 30, 40, 50}, {0, 1, 2, 3, 4, 5});
  IRef<TRecordingProcessor> processor(new TRecordingProcessor);
  // A refused processor must not be touched at all, hence the empty log.
  EXPECT_FALSE(FSource->PointsProcessorAccept(processor.get()));
  EXPECT_TRUE(processor->Log.empty());
  FSource->ProcessorsAcceptSet(true);

  // For 15 to 35, points 20 and 30 are visible and 10 and 40 are their neighbours, which makes
  // four. The bounds count as visible, so 20 to 30 gives the same four. At an end of the data the
  // missing neighbour is left out, and a range beyond the data yields the nearest end point.
  const struct {
    double Min, Max;
    std::vector<std::string> Log;
  } cases[] = {
      {15, 35, {"max", "min", "begin 4", "1:10", "2:20", "3:30", "4:40", "end"}},
      {20, 30, {"max", "min", "begin 4", "1:10", "2:20", "3:30", "4:40", "end"}},
      {-5, 5, {"max", "min", "begin 2", "0:0", "1:10", "end"}},
      {60, 70, {"max", "min", "begin 1", "5:50", "end"}},
      {-70, -60, {"max", "min", "begin 1", "0:0", "end"}},
  };
  for (const auto& c : cases) {
    processor->Log.clear();
    processor->Contexts.clear();
    processor->Min = c.Min;
    processor->Max = c.Max;
    EXPECT_TRUE(FSource->PointsProcessorAccept(processor.get()));
    EXPECT_EQ(processor->Log, c.Log) << c.Min;
    // One context for the whole pass.
    for (const void* context : processor->Contexts) EXPECT_EQ(context, processor->Contexts.front());
  }

  // A pass that fails still ends.
  processor->Log.clear();
  processor->Min = 15;
  processor->Max = 35;
  processor->ThrowAt = 2;
  EXPECT_THROW(FSource->PointsProcessorAccept(processor.get()), std::runtime_error);
  EXPECT_EQ(processor->Log, (std::vector<std::string>{"max", "min", "begin 4", "1:10", "2:20", "end"}));

  // ThrowAt is still 2, but without values no point is processed. The range is still asked for,
  // and begin and end still come as a pair.
  FSource->ValuesSet({}, {});
  processor->Log.clear();
  EXPECT_TRUE(FSource->PointsProcessorAccept(processor.get()));
  EXPECT_EQ(processor->Log, (std::vector<std::string>{"max", "min", "begin 0", "end"}));
}

// Keeps the arguments of the last Save for comparison; Saved is borrowed and not freed here.
class TTestStorage : public TkyxGraphDataStorage {
  KYX_DECLARE_CLASS(TTestStorage, TkyxGraphDataStorage)
public:
  explicit TTestStorage(TComponent* AOwner) : TkyxGraphDataStorage(AOwner) {}
  void Save(TkyxGraphLayer_DataPoints* ADataPoints, double ARangeFrom, double ARangeTo) override {
    Saved = ADataPoints;
    From = ARangeFrom;
    To = ARangeTo;
  }
  TkyxGraphLayer_DataPoints* Saved = nullptr;
  double From = 0, To = 0;
  int Inits = 0;

protected:
  // A virtual call made in a base constructor would not reach this override, so a count of 1 shows
  // that it runs once the object is fully built.
  void CreateInit() override { ++Inits; }
};

}  // namespace

KYX_IMPLEMENT_CLASS(TTestStorage) {}

namespace {

TEST_F(kyxGraphDataSourceTest, AStorageIsInitialisedOnceAndReceivesTheLayersPoints) {
  auto* storage = Create<TTestStorage>(FGraph.Graph);
  EXPECT_EQ(storage->Inits, 1);
  EXPECT_EQ(storage->Owner(), FGraph.Graph);
  TkyxGraphTestCurve curve(FGraph.Graph);
  curve.Source->ValuesSet({1, 2}, {3, 4});
  curve.Layer->Save(storage, 1, 2);
  // The same pointer is expected: the layer passes its own list, not a copy.
  EXPECT_EQ(storage->Saved, curve.Layer->DataPointsGet());
  EXPECT_EQ(storage->From, 1);
  EXPECT_EQ(storage->To, 2);
  delete storage;
}

}  // namespace
}  // namespace kyx
