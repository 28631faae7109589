// Series activities and stream readouts.
//
// The series runs on a measurement task with its own controller, processor
// and stimulus but no endpoints (as the activities' tests do): the borrowed
// events are raised from their sources and pumped through the task's queue,
// each default input binding watches a slot of the test's own that the test
// updates and hands out as the buffer client's flush does (each binding's
// UpdatedCheckNotify, then the processor's flush handler). The readouts'
// bindings are bound to the test's slots the same way.

#include "app/Sources/kyxMediaServerTask_RTA_Templates_Series.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/Sources/GeneratorSignalDefs.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement.h"
#include "lib/Common/kyxTypes.h"
#include "lib/MediaServer/VCL/kyxMediaServerTask.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/kyxMediaFormats.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/ClockServiceManualTimers.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TypInfo.h"
#include "tests/app/Sources/MeasurementTaskRunTestSupport.h"
#include "tests/support/ApplicationExceptionRecorder.h"

namespace kyx {
namespace {

using BufferClient_RTA::dsbskAcquision;
using BufferClient_RTA::dsbskAcquisionDC;
using BufferClient_RTA::dsbskAcquisionPeakAbs;
using BufferClient_RTA::dsbskAcquisionRMS;
using BufferClient_RTA::dsbskScope;
using TSrsSeries = TkyxMeasurement_TaskActivity_Series;
using TSrsStatement = TkyxMediaServerTask_Statement;
using TSrsBinding = TkyxMediaStreamSink_RTAClientDataSlotBinding;
using TSrsReadouts = TkyxMediaStreamSink_Readouts;
using TSrsReadoutsRMS = TkyxMediaStreamSink_Readouts_WithRMSRectified;

std::unique_ptr<TkyxDataSlotVectorOfDouble> SrsSlotMake(const std::vector<double>& AValues) {
  std::unique_ptr<TkyxDataSlotVectorOfDouble> slot(
      Create<TkyxDataSlotVectorOfDouble>(static_cast<int32_t>(AValues.size())));
  for (size_t i = 0; i < AValues.size(); ++i) slot->Buffer->PDataGet()[i] = AValues[i];
  return slot;
}

std::string SrsIndices(std::span<const int32_t> AIndices) {
  std::string result;
  for (int32_t index : AIndices) result += (result.empty() ? "" : ",") + std::to_string(index);
  return result;
}

// --- Iterator -----------------------------------------------------------------------------

TEST(SeriesIterator, RunsLikeAnOdometerWithTheLastDimensionFastest) {
  struct Row {
    std::vector<int32_t> Dimensions;
    int32_t CountTotal;
    // The indices after Reset and after each Next that answered true, with
    // the dimension that Next advanced.
    std::vector<std::string> Positions;
    std::vector<int32_t> LastChanged;
  };
  const std::vector<Row> rows = {
      {{1}, 1, {"0"}, {}},
      {{3}, 3, {"0", "1", "2"}, {0, 0}},
      {{2, 3}, 6, {"0,0", "0,1", "0,2", "1,0", "1,1", "1,2"}, {1, 1, 0, 1, 1}},
      {{2, 1, 2}, 4, {"0,0,0", "0,0,1", "1,0,0", "1,0,1"}, {2, 0, 2}},
      // No item at all: at its end from the start.
      {{3, 0}, 0, {"0,0"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(SrsIndices(row.Dimensions));
    TSrsSeries::_tIterator iterator(row.Dimensions);
    EXPECT_EQ(iterator.CountTotal, row.CountTotal);
    EXPECT_EQ(iterator.CountProcessed, 1);
    EXPECT_EQ(iterator.LastChanged, 0);
    std::vector<std::string> positions{SrsIndices(iterator.Indices)};
    std::vector<int32_t> lastChanged;
    while (iterator.Next()) {
      positions.push_back(SrsIndices(iterator.Indices));
      lastChanged.push_back(iterator.LastChanged);
      EXPECT_EQ(iterator.CountProcessed, static_cast<int32_t>(positions.size()));
    }
    EXPECT_EQ(positions, row.Positions);
    EXPECT_EQ(lastChanged, row.LastChanged);
    EXPECT_TRUE(iterator.EOFGet());
    EXPECT_FALSE(iterator.Next());

    iterator.Reset();
    EXPECT_EQ(SrsIndices(iterator.Indices), row.Positions.front());
    EXPECT_EQ(iterator.CountProcessed, 1);
    EXPECT_EQ(iterator.LastChanged, 0);
  }
  // A product beyond 32 bits is refused, not wrapped.
  EXPECT_THROW(TSrsSeries::_tIterator(std::vector<int32_t>{65536, 65536}), EIntOverflow);
}

// --- Series -------------------------------------------------------------------------------

// A series whose steps write into a log; each item expects Acquisitions
// acquisitions of 50 ms on a stimulus period of 100 ms.
class SrsSeriesProbe : public TSrsSeries {
public:
  SrsSeriesProbe(std::vector<int32_t> AChannels, std::vector<int32_t> ADimensions, int32_t AAcquisitions)
      : TSrsSeries(dsbskAcquisionRMS, AChannels, ADimensions), FAcquisitions(AAcquisitions) {}

  std::vector<std::string> Log;
  // Answers of SeriesItemCompleteCheck, front first; true when empty.
  std::vector<bool> CompleteChecks;
  bool DataProcessRaise = false;

  bool StimulusSetupRaise = false;

  void StimulusSetup(std::span<const int32_t> AIndices, int32_t ALevel) override {
    Log.push_back("stimulus " + SrsIndices(AIndices) + " level " + std::to_string(ALevel));
    if (StimulusSetupRaise) throw Exception("no stimulus");
    SchedulerGet()->AcquisitionSetup(AIndices[0], 100, 50, FAcquisitions, 0);
  }
  void ProcessorPropertiesSetup(std::span<const int32_t> AIndices, int32_t /*ALevel*/,
                                TkyxMediaStreamRTAProperties* AProperties) override {
    Log.push_back("properties " + SrsIndices(AIndices) + (AcquisitionActiveGet() ? " (active)" : ""));
    AProperties->TimeWindow__msSet(50);
  }
  void DataProcess() override {
    Log.push_back("data " + SrsIndices(IteratorGet().Indices));
    if (DataProcessRaise) throw Exception("data failed");
  }
  bool SeriesItemCompleteCheck() override {
    bool result = true;
    if (!CompleteChecks.empty()) {
      result = CompleteChecks.front();
      CompleteChecks.erase(CompleteChecks.begin());
    }
    Log.push_back(std::string("check ") + (result ? "next" : "repeat"));
    return result;
  }
  void SeriesItemRepeat(std::span<const int32_t> AIndices, int32_t ALevel,
                        TkyxMediaStreamSink_BufferClient_RTA* AProcessor) override {
    Log.push_back("repeat " + SrsIndices(AIndices));
    SchedulerGet()->AcquisitionSetup(AIndices[0], 100, 50, FAcquisitions, 0);
    TSrsSeries::SeriesItemRepeat(AIndices, ALevel, AProcessor);
  }
  void ItemRun(TSrsSeries* ASeries, std::span<const int32_t> AIndices, int32_t ALevel) {
    Log.push_back("item run " + SrsIndices(AIndices) + " level " + std::to_string(ALevel) +
                  (ASeries == this ? "" : " (other series)"));
  }
  std::vector<std::string> Take() {
    std::vector<std::string> result;
    result.swap(Log);
    return result;
  }

private:
  int32_t FAcquisitions;
};

class SrsStatementProbe : public TObject {
public:
  TSrsSeries* Series = nullptr;
  TkyxMediaServerTask_RTA_Measurement* Task = nullptr;
  void Run(TSrsStatement* AStatement) { Series->Start(Task, AStatement); }
};

class SrsSeriesFixture : public MeasurementTaskRun {
protected:
  void SetUp() override {
    TaskMake();
    FStimulus->PeriodDuration__msSet(100);
    ProcessorStreamStart(2);
    ExceptionsRecord();
  }
  void TearDown() override {
    if (FSeries) FSeries->Cancel();
    if (FTask->IsRunningGet()) FTask->Stop();
    TaskFree(FSeries);
  }

  // A task with one statement whose run starts the series; the series'
  // default bindings watch the test's slots, one per channel.
  void SeriesRun(std::vector<int32_t> AChannels, std::vector<int32_t> ADimensions, int32_t AAcquisitions) {
    FSeries.reset(Create<SrsSeriesProbe>(AChannels, ADimensions, AAcquisitions));
    FSeries->OnSeriesItemRunSet(TSrsSeries::_tSeriesItemRunEvent::Of(FSeries.get(), &SrsSeriesProbe::ItemRun));
    FStatementProbe.Series = FSeries.get();
    FStatementProbe.Task = FTask;
    FStatement = FTask->StatementsGet()->Add();
    FStatement->OnRunSet(TSrsStatement::TNotifyEvent::Of(&FStatementProbe, &SrsStatementProbe::Run));
    FTask->Run();
    ASSERT_TRUE(FSeries->IsRunning());
    FSlots.clear();
    for (int32_t i = 0; i < FSeries->DefaultInputBindingsCountGet(); ++i) {
      FSlots.push_back(SrsSlotMake({0.0, 0.0}));
      FSeries->DefaultInputBindingGet(i)->Bind(FSlots.back().get());
    }
  }
  void Fire(TkyxMediaStream_RTAEventSource* ASource, int64_t APosition) {
    MeasurementTaskEventFire(FTask, ASource, APosition);
  }
  // A stimulus period ends (the series asks the scheduler for an acquisition).
  void PeriodDone() {
    FPosition += 4800;
    Fire(FStimulus->PeriodDoneGet(), FPosition);
  }
  void Expire() { Fire(FProcessor->TriggerExpiredGet(), FPosition); }
  // New data on the given channels' slots, then their bindings in that order.
  void DataArrive(const std::vector<int32_t>& AChannels) {
    ++FStamp;
    for (int32_t channel : AChannels) FSlots[static_cast<size_t>(channel)]->Updated(FStamp);
    for (int32_t channel : AChannels) FSeries->DefaultInputBindingGet(channel)->UpdatedCheckNotify();
  }
  // The end of the buffer client's flush: its flush handler, which the
  // running activity holds.
  void FlushEnd() {
    const TNotifyEvent flush = FProcessor->OnFlushGet();
    ASSERT_TRUE(flush.Assigned());
    flush(FProcessor);
  }
  // One acquisition of every channel, flushed.
  void Acquisition() {
    PeriodDone();
    DataArrive(Channels());
    FlushEnd();
  }
  std::vector<int32_t> Channels() const { return TSrsSeries::Channels_All(FSeries->DefaultInputBindingsCountGet()); }
  bool StatementIs(TSrsStatement::tState AState) const { return FStatement->IsState(AState); }

  SrsStatementProbe FStatementProbe;
  TSrsStatement* FStatement = nullptr;
  std::unique_ptr<SrsSeriesProbe> FSeries;
  std::vector<std::unique_ptr<TkyxDataSlotVectorOfDouble>> FSlots;
  int64_t FPosition = 0;
  int64_t FStamp = 0;
};

TEST_F(SrsSeriesFixture, AOneItemSeriesCompletesAfterItsAcquisitions) {
  FProcessor->StateDepthMin__msSet(10);
  SeriesRun({0}, {1}, 2);
  EXPECT_EQ(FSeries->Take(), (std::vector<std::string>{"stimulus 0 level 0", "properties 0", "item run 0 level 0"}));
  EXPECT_TRUE(FStimulus->ActiveGet());
  EXPECT_EQ(FStimulus->RepeatCountGet(), 2);
  TSrsBinding* binding = FSeries->DefaultInputBindingGet(0);
  EXPECT_EQ(binding->DataSourceGet(), FProcessor);
  EXPECT_EQ(binding->SlotKindGet(), dsbskAcquisionRMS);
  // The history depth grew to what the item's properties need.
  EXPECT_EQ(FProcessor->StateDepthMin__msGet(), FSeries->ProcessorPropertiesGet()->StateDepthMin__msCalculate());

  // Before the scheduler has started an acquisition, data is not the item's.
  DataArrive({0});
  EXPECT_TRUE(FSeries->Take().empty());

  Acquisition();
  EXPECT_EQ(FSeries->Take(), (std::vector<std::string>{"data 0"}));
  EXPECT_TRUE(StatementIs(TSrsStatement::mstssRunning));
  Acquisition();
  EXPECT_EQ(FSeries->Take(), (std::vector<std::string>{"data 0", "check next"}));
  EXPECT_TRUE(StatementIs(TSrsStatement::mstssDone));
  EXPECT_FALSE(FStimulus->ActiveGet());
  EXPECT_TRUE(FRecorder->Messages().empty());

  // Stopping gives the bindings up.
  FSeries->Finish();
  EXPECT_EQ(binding->DataSourceGet(), nullptr);
  EXPECT_FALSE(binding->OnDataUpdatedGet().Assigned());
}

TEST_F(SrsSeriesFixture, AStartWhoseFirstItemFailsLeavesTheBindingsOffTheProcessor) {
  FSeries.reset(Create<SrsSeriesProbe>(std::vector<int32_t>{0, 1}, std::vector<int32_t>{2}, 1));
  FSeries->StimulusSetupRaise = true;
  EXPECT_THROW(FSeries->Start(FTask, nullptr), Exception);
  EXPECT_TRUE(FSeries->IsAborted());
  EXPECT_FALSE(FSeries->IsRunning());
  for (int32_t i = 0; i < FSeries->DefaultInputBindingsCountGet(); ++i) {
    EXPECT_EQ(FSeries->DefaultInputBindingGet(i)->DataSourceGet(), nullptr) << i;
    EXPECT_FALSE(FSeries->DefaultInputBindingGet(i)->OnDataUpdatedGet().Assigned()) << i;
  }
  // The next start takes them up again.
  FSeries->StimulusSetupRaise = false;
  FSeries->Start(FTask, nullptr);
  EXPECT_EQ(FSeries->DefaultInputBindingGet(1)->DataSourceGet(), FProcessor);
  EXPECT_TRUE(FSeries->DefaultInputBindingGet(1)->OnDataUpdatedGet().Assigned());
}

TEST_F(SrsSeriesFixture, DataAfterTheItemIsCompleteDecidesNothingTwice) {
  SeriesRun({0}, {2}, 1);
  FSeries->Take();
  // The item's one acquisition, then more data before the flush: one
  // decision for the item at that flush.
  PeriodDone();
  DataArrive({0});
  DataArrive({0});
  FlushEnd();
  EXPECT_EQ(FSeries->Take(), (std::vector<std::string>{"data 0", "data 0", "check next", "stimulus 1 level 0",
                                                       "properties 1", "item run 1 level 0"}));
  EXPECT_TRUE(FRecorder->Messages().empty());
  EXPECT_TRUE(StatementIs(TSrsStatement::mstssRunning));
  Acquisition();
  EXPECT_TRUE(StatementIs(TSrsStatement::mstssDone));
}

TEST_F(SrsSeriesFixture, ItemsRunInOrderAndARepeatKeepsTheItemAndItsStimulus) {
  SeriesRun({0}, {3}, 1);
  FSeries->CompleteChecks = {true, false, true, true};
  FSeries->Take();
  Acquisition();
  EXPECT_EQ(FSeries->Take(), (std::vector<std::string>{"data 0", "check next", "stimulus 1 level 0", "properties 1",
                                                       "item run 1 level 0"}));
  Acquisition();
  EXPECT_EQ(FSeries->Take(), (std::vector<std::string>{"data 1", "check repeat", "repeat 1"}));
  // The repeat plays the item's periods again.
  EXPECT_TRUE(FStimulus->ActiveGet());
  Acquisition();
  Acquisition();
  EXPECT_EQ(FSeries->Take(), (std::vector<std::string>{"data 1", "check next", "stimulus 2 level 0", "properties 2",
                                                       "item run 2 level 0", "data 2", "check next"}));
  EXPECT_TRUE(StatementIs(TSrsStatement::mstssDone));
}

TEST_F(SrsSeriesFixture, TwoChannelsProcessOnceBothHaveReported) {
  SeriesRun({0, 1}, {1}, 2);
  FSeries->Take();
  for (const std::vector<int32_t>& order : {std::vector<int32_t>{0, 1}, std::vector<int32_t>{1, 0}}) {
    SCOPED_TRACE(SrsIndices(order));
    PeriodDone();
    ++FStamp;
    FSlots[0]->Updated(FStamp);
    FSlots[1]->Updated(FStamp);
    FSeries->DefaultInputBindingGet(order[0])->UpdatedCheckNotify();
    EXPECT_TRUE(FSeries->Take().empty());
    FSeries->DefaultInputBindingGet(order[1])->UpdatedCheckNotify();
    EXPECT_EQ(FSeries->Take(), (std::vector<std::string>{"data 0"}));
    FlushEnd();
  }
  // Two acquisitions, two data steps: the item is complete.
  EXPECT_EQ(FSeries->Take(), (std::vector<std::string>{"check next"}));
  EXPECT_TRUE(StatementIs(TSrsStatement::mstssDone));
}

TEST_F(SrsSeriesFixture, TenExpiriesOverTheRunAreRetriedAndTheEleventhFails) {
  SeriesRun({0}, {2}, 1);
  FSeries->Take();
  for (int32_t i = 1; i <= 4; ++i) {
    Expire();
    EXPECT_EQ(FSeries->RestartCountGet(), i);
  }
  // Each expiry ran the same item again.
  const std::vector<std::string> item0 = {"stimulus 0 level 0", "properties 0", "item run 0 level 0"};
  std::vector<std::string> expected;
  for (int32_t i = 0; i < 4; ++i) expected.insert(expected.end(), item0.begin(), item0.end());
  EXPECT_EQ(FSeries->Take(), expected);

  // The count is the run's, not the item's.
  Acquisition();
  EXPECT_EQ(FSeries->IteratorGet().Indices[0], 1);
  for (int32_t i = 5; i <= 10; ++i) {
    Expire();
    EXPECT_EQ(FSeries->RestartCountGet(), i);
  }
  FlushEnd();
  EXPECT_TRUE(StatementIs(TSrsStatement::mstssRunning));
  EXPECT_EQ(FSeries->IteratorGet().Indices[0], 1);
  FSeries->Take();

  Expire();
  EXPECT_EQ(FSeries->RestartCountGet(), 11);
  EXPECT_TRUE(FSeries->Take().empty());
  EXPECT_FALSE(FStimulus->ActiveGet());
  FlushEnd();
  EXPECT_TRUE(StatementIs(TSrsStatement::mstssFailed));
}

TEST_F(SrsSeriesFixture, AnExpiryAfterTheSchedulerStoppedCompletesWithSuccess) {
  SeriesRun({0}, {3}, 2);
  Expire();
  FSeries->Take();
  FSeries->SchedulerGet()->Stop();
  Expire();
  EXPECT_EQ(FSeries->RestartCountGet(), 1);
  EXPECT_TRUE(FSeries->Take().empty());
  FlushEnd();
  EXPECT_TRUE(StatementIs(TSrsStatement::mstssDone));
  // A new start counts from 0 again.
  FSeries->Finish();
  if (FTask->IsRunningGet()) FTask->Stop();
  FTask->Run();
  ASSERT_TRUE(FSeries->IsRunning());
  EXPECT_EQ(FSeries->RestartCountGet(), 0);
  EXPECT_EQ(FSeries->IteratorGet().Indices[0], 0);
}

TEST_F(SrsSeriesFixture, AFailingDataStepIsReportedAndFailsTheActivity) {
  SeriesRun({0}, {2}, 2);
  FSeries->DataProcessRaise = true;
  Acquisition();
  ASSERT_EQ(FRecorder->Messages().size(), 1u);
  EXPECT_EQ(FRecorder->Messages()[0], "data failed");
  EXPECT_TRUE(StatementIs(TSrsStatement::mstssFailed));
  EXPECT_FALSE(FStimulus->ActiveGet());
}

TEST_F(SrsSeriesFixture, TheConstructionAndTheSeriesParameterCheckTheirArguments) {
  const std::vector<int32_t> none;
  const std::vector<int32_t> one = {0};
  EXPECT_THROW(SrsSeriesProbe(none, one, 1), EAssertionFailed);
  EXPECT_THROW(SrsSeriesProbe(one, none, 1), EAssertionFailed);
  EXPECT_THROW(SrsSeriesProbe(one, std::vector<int32_t>{0}, 1), EAssertionFailed);
  EXPECT_EQ(TSrsSeries::Channels_All(3), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_TRUE(TSrsSeries::Channels_All(0).empty());

  std::unique_ptr<SrsSeriesProbe> series(Create<SrsSeriesProbe>(std::vector<int32_t>{2, 5}, std::vector<int32_t>{4, 2}, 1));
  ASSERT_EQ(series->DefaultInputBindingsCountGet(), 2);
  EXPECT_EQ(series->DefaultInputBindingGet(1)->ChannelGet(), 5);
  EXPECT_EQ(series->DefaultInputBindingGet(1)->SlotKindGet(), dsbskAcquisionRMS);
  EXPECT_EQ(series->SchedulerGet()->CapacityGet(), 4);
  EXPECT_THROW(series->SeriesParamValueGet(2), EAssertionFailed);
  EXPECT_THROW(series->SeriesParamValueGet(-1), EAssertionFailed);
  try {
    series->SeriesParamValueGet(1);
    ADD_FAILURE() << "no exception";
  } catch (const EkyxNotImplemented& e) {
    EXPECT_NE(std::string(e.what()).find("SeriesParamValueGetInternal"), std::string::npos) << e.what();
  }
  // Without a template there is no data to be ready, and nothing to flush.
  EXPECT_FALSE(series->DataReadyCheck(nullptr));
  series->ProcessorBuffersFlush(nullptr, nullptr);
}

class SrsGeneratorProbe : public TObject {
public:
  std::vector<std::string> Log;
  uint32_t Rate = 44100;
  uint32_t RateDefault() {
    Log.push_back("rate default");
    return Rate;
  }
  void GeneratorInit(TkyxMediaStreamSource_RTAClient_Generator*, TGeneratorSignal ASignal, double AFrequency__Hz,
                     double APeriodDuration__ms, bool ASilenceReset) {
    Log.push_back("init " + std::to_string(static_cast<int>(ASignal)) + " " + std::to_string(AFrequency__Hz) + " " +
                  std::to_string(APeriodDuration__ms) + " " + std::to_string(ASilenceReset));
  }
};

TEST_F(SrsSeriesFixture, TheGeneratorTakesItsOwnRateOrTheDefaultOne) {
  struct Row {
    const char* Name;
    uint32_t GeneratorRate;  // 0: none
    bool DefaultHandler;
    uint32_t Expected;
  };
  const std::vector<Row> rows = {
      {"own rate", 96000, true, 96000},
      {"default handler", 0, true, 44100},
      {"no handler", 0, false, 48000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    std::unique_ptr<SrsSeriesProbe> series(Create<SrsSeriesProbe>(std::vector<int32_t>{0}, std::vector<int32_t>{1}, 1));
    SrsGeneratorProbe probe;
    if (row.DefaultHandler)
      series->OnSampleRateDefaultGetSet(
          TSrsSeries::_tSampleRateDefaultGetEvent::Of(&probe, &SrsGeneratorProbe::RateDefault));
    auto* generator = Create<TkyxMediaServerTaskComponent_Stimulus>(FOwner.get());
    if (row.GeneratorRate != 0) generator->SampleRate__HzSet(row.GeneratorRate);
    series->GeneratorInit(generator, gsSine, 1000, 10, true);
    EXPECT_EQ(generator->SampleRate__HzGet(), row.Expected);
    EXPECT_EQ(probe.Log.size(), row.DefaultHandler && row.GeneratorRate == 0 ? 1u : 0u);
    // The signal is rendered at the rate the source plays.
    EXPECT_EQ(generator->GeneratorGet()->PropertiesGet()->SampleRateGet(), static_cast<double>(row.Expected));
  }
  // A handler of its own replaces the set-up.
  std::unique_ptr<SrsSeriesProbe> series(Create<SrsSeriesProbe>(std::vector<int32_t>{0}, std::vector<int32_t>{1}, 1));
  SrsGeneratorProbe probe;
  series->OnGeneratorInitSet(TSrsSeries::_tGeneratorInitEvent::Of(&probe, &SrsGeneratorProbe::GeneratorInit));
  auto* generator = Create<TkyxMediaServerTaskComponent_Stimulus>(FOwner.get());
  series->GeneratorInit(generator, gsSineBurst, 997, 20, false);
  EXPECT_EQ(probe.Log, (std::vector<std::string>{"init " + std::to_string(static_cast<int>(gsSineBurst)) + " " +
                                                 std::to_string(997.0) + " " + std::to_string(20.0) + " 0"}));
  EXPECT_FALSE(TkyxSampleRate::IsValid(generator->SampleRateGet()));
}

// --- Readouts -----------------------------------------------------------------------------

class SrsReadoutsProbe : public TObject {
public:
  struct Call {
    TSrsBinding* Binding;
    TkyxDataSlotVectorOfDouble* Slot;
  };
  std::vector<Call> Calls;
  void Updated(TSrsBinding* ABinding, TkyxDataSlotVectorOfDouble* ASlot) { Calls.push_back({ABinding, ASlot}); }
  void Other(TSrsBinding*, TkyxDataSlotVectorOfDouble*) {}
};

// Readouts of the default kind PeakAbs with DC and RMS, each binding on a
// slot of the test's: one element per binding (dimension 3).
class SrsReadoutsFixture : public ::testing::Test {
protected:
  void SetUp() override {
    FReadouts.reset(Create<TSrsReadoutsRMS>(dsbskAcquisionPeakAbs));
    FReadouts->OnDataUpdatedSet(TSrsReadouts::_tDataUpdatedEvent::Of(&FProbe, &SrsReadoutsProbe::Updated));
    for (int32_t kind : {dsbskAcquisionPeakAbs, dsbskAcquisionDC, dsbskAcquisionRMS}) {
      FSlots.push_back(SrsSlotMake({0.0, 0.0, 0.0}));
      FReadouts->BindingGet(kind)->Bind(FSlots.back().get());
    }
  }
  TSrsBinding* Binding(size_t AIndex) const {
    static const int32_t kinds[] = {dsbskAcquisionPeakAbs, dsbskAcquisionDC, dsbskAcquisionRMS};
    return FReadouts->BindingGet(kinds[AIndex]);
  }

  // The buffer client's waits pass with the system's readings.
  IRef<TManualTimersClockService> FClock{MakeRef<TManualTimersClockService>(
      MakeRef<TManualClockService>(), TManualTimersClockService::TReadings::System)};
  TClockServiceScope FClockScope{IRef<IClockService>(FClock.get())};
  // New slots of RMS and DC values with their stamps, bound and handed out
  // (RMS first); the caller keeps them while the readouts watch them.
  std::pair<std::unique_ptr<TkyxDataSlotVectorOfDouble>, std::unique_ptr<TkyxDataSlotVectorOfDouble>> RMSAndDCDeliver(
      const std::vector<double>& ARMS, int64_t ARMSStamp, const std::vector<double>& ADC, int64_t ADCStamp) {
    auto rms = SrsSlotMake(ARMS);
    auto dc = SrsSlotMake(ADC);
    FReadouts->sRMSGet()->Bind(rms.get());
    FReadouts->sDCGet()->Bind(dc.get());
    rms->Updated(ARMSStamp);
    dc->Updated(ADCStamp);
    FReadouts->sRMSGet()->UpdatedCheckNotify();
    FReadouts->sDCGet()->UpdatedCheckNotify();
    return {std::move(rms), std::move(dc)};
  }

  SrsReadoutsProbe FProbe;
  std::unique_ptr<TSrsReadoutsRMS> FReadouts;
  std::vector<std::unique_ptr<TkyxDataSlotVectorOfDouble>> FSlots;
};

TEST_F(SrsReadoutsFixture, EveryDeclaredBindingExistsAfterConstructionOnChannelZero) {
  std::unique_ptr<TSrsReadoutsRMS> readouts(Create<TSrsReadoutsRMS>(dsbskAcquisionPeakAbs));
  EXPECT_EQ(readouts->BindingsCountGet(), 3);
  EXPECT_EQ(readouts->ChannelGet(), 0);
  EXPECT_EQ(readouts->DataSourceGet(), nullptr);
  EXPECT_EQ(readouts->ReadoutDefault()->SlotKindGet(), dsbskAcquisionPeakAbs);
  // The published readouts are the lookup's bindings.
  EXPECT_EQ(GetObjectProp(readouts.get(), "sDC"), readouts->sDCGet());
  EXPECT_EQ(GetObjectProp(readouts.get(), "sRMS"), readouts->sRMSGet());
  EXPECT_EQ(readouts->sDCGet()->SlotKindGet(), dsbskAcquisionDC);
  EXPECT_EQ(readouts->sRMSGet()->ChannelGet(), 0);
  EXPECT_THROW(readouts->sRMSRectifiedGet(), EAssertionFailed);
  EXPECT_THROW(readouts->BindingGet(-1), ERangeError);
  EXPECT_THROW(readouts->BindingGet(100000), ERangeError);

  // A later binding takes the readouts' channel; their processor reaches
  // it with the next DataSource, and until then the set disagrees.
  TkyxMediaStreamSink_BufferClient_RTA* client = Create<TkyxMediaStreamSink_BufferClient_RTA>(nullptr);
  std::unique_ptr<TkyxMediaStreamSink_BufferClient_RTA> clientOwner(client);
  readouts->ChannelSet(3);
  readouts->DataSourceSet(client);
  TSrsBinding* scope = readouts->BindingGet(dsbskScope);
  EXPECT_EQ(readouts->BindingsCountGet(), 4);
  EXPECT_EQ(scope->ChannelGet(), 3);
  EXPECT_EQ(scope->DataSourceGet(), nullptr);
  EXPECT_THROW(readouts->DataSourceGet(), EAssertionFailed);
  readouts->DataSourceSet(client);
  EXPECT_EQ(readouts->ChannelGet(), 3);
  EXPECT_EQ(readouts->DataSourceGet(), client);

  // Bindings that disagree are a broken set: reading the channel or
  // setting it fails, and no binding moves.
  scope->ChannelSet(4);
  EXPECT_THROW(readouts->ChannelGet(), EAssertionFailed);
  EXPECT_THROW(readouts->ChannelSet(5), EAssertionFailed);
  EXPECT_EQ(readouts->sDCGet()->ChannelGet(), 3);
  EXPECT_EQ(scope->ChannelGet(), 4);
  scope->ChannelSet(3);
  readouts->ChannelSet(5);
  EXPECT_EQ(readouts->ChannelGet(), 5);
  scope->DataSourceSet(nullptr);
  EXPECT_THROW(readouts->DataSourceGet(), EAssertionFailed);
  readouts->DataSourceSet(nullptr);
  EXPECT_EQ(readouts->DataSourceGet(), nullptr);
}

TEST_F(SrsReadoutsFixture, OneNotificationPerCompleteUpdateCarriesTheDefaultBinding) {
  // Orders in which the three bindings hear one update (0: the default).
  const std::vector<std::vector<size_t>> orders = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
  int64_t stamp = 0;
  for (const std::vector<size_t>& order : orders) {
    SCOPED_TRACE(std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]));
    ++stamp;
    for (auto& slot : FSlots) slot->Updated(stamp);
    for (size_t i = 0; i < order.size(); ++i) {
      EXPECT_TRUE(FProbe.Calls.empty());
      EXPECT_TRUE(Binding(order[i])->UpdatedCheckNotify());
    }
    ASSERT_EQ(FProbe.Calls.size(), 1u);
    EXPECT_EQ(FProbe.Calls[0].Binding, FReadouts->ReadoutDefault());
    EXPECT_EQ(FProbe.Calls[0].Slot, FSlots[0].get());
    FProbe.Calls.clear();
  }
  // An update of one slot alone is complete by itself.
  FSlots[1]->Updated(++stamp);
  Binding(1)->UpdatedCheckNotify();
  ASSERT_EQ(FProbe.Calls.size(), 1u);
  EXPECT_EQ(FProbe.Calls[0].Binding, FReadouts->ReadoutDefault());
}

TEST_F(SrsReadoutsFixture, SettingTheSameHandlerAgainChangesNothing) {
  const auto handler = TSrsReadouts::_tDataUpdatedEvent::Of(&FProbe, &SrsReadoutsProbe::Updated);
  // A binding that its owner has taken off the notification...
  const auto other = TSrsBinding::_tDataUpdatedEvent::Of(&FProbe, &SrsReadoutsProbe::Other);
  Binding(1)->OnDataUpdatedSet(other);
  FReadouts->OnDataUpdatedSet(handler);
  // ...keeps its own handler, since nothing changed.
  EXPECT_TRUE(Binding(1)->OnDataUpdatedGet() == other);
  EXPECT_TRUE(FReadouts->OnDataUpdatedGet() == handler);

  // Another handler reaches every binding; none takes them all off.
  FReadouts->OnDataUpdatedSet(TSrsReadouts::_tDataUpdatedEvent::Of(&FProbe, &SrsReadoutsProbe::Other));
  EXPECT_FALSE(Binding(1)->OnDataUpdatedGet() == other);
  EXPECT_TRUE(Binding(1)->OnDataUpdatedGet() == Binding(0)->OnDataUpdatedGet());
  FReadouts->OnDataUpdatedSet(TSrsReadouts::_tDataUpdatedEvent());
  for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(Binding(i)->OnDataUpdatedGet().Assigned());
}

TEST_F(SrsReadoutsFixture, TheRMSWithoutDCIsThatOfTheSignalLessItsMean) {
  // A sine of amplitude A over whole periods on a DC of D: RMS² = D² + A²/2,
  // the mean is D, and the RMS without DC is A/√2. Where the DC reaches or
  // passes the RMS (inconsistent slots, or no AC part at all) it is 0.
  struct Row {
    double A;
    double D;
  };
  const std::vector<Row> rows = {{1.0, 0.0}, {0.5, 0.2}, {0.25, -0.7}, {0.0, 0.3}};
  const size_t n = rows.size() + 1;
  std::vector<double> rms(n);
  std::vector<double> dc(n);
  for (size_t i = 0; i < rows.size(); ++i) {
    rms[i] = std::sqrt(rows[i].D * rows[i].D + rows[i].A * rows[i].A / 2);
    dc[i] = rows[i].D;
  }
  rms[n - 1] = 0.1;
  dc[n - 1] = -0.3;
  const auto slots1 = RMSAndDCDeliver(rms, 900, dc, 1000);
  ASSERT_EQ(FProbe.Calls.size(), 1u);

  TkyxDataSlotVectorOfDouble* rectified = FReadouts->sRMSRectifiedGet();
  ASSERT_EQ(rectified->Dimention(), static_cast<int32_t>(n));
  for (size_t i = 0; i < rows.size(); ++i)
    EXPECT_NEAR(rectified->Vector->ElementGet(static_cast<int32_t>(i)), rows[i].A / std::sqrt(2.0), 1e-15) << i;
  EXPECT_EQ(rectified->Vector->ElementGet(static_cast<int32_t>(n - 1)), 0.0);
  EXPECT_EQ(rectified->TSUpdated(), 1000);

  // Another dimension makes a new slot; a DC slot of a third one is refused.
  const auto slots2 = RMSAndDCDeliver({0.5, 0.5}, 2000, {0.3, 0.6}, 1500);
  rectified = FReadouts->sRMSRectifiedGet();
  ASSERT_EQ(rectified->Dimention(), 2);
  EXPECT_NEAR(rectified->Vector->ElementGet(0), 0.4, 1e-15);
  EXPECT_EQ(rectified->Vector->ElementGet(1), 0.0);
  EXPECT_EQ(rectified->TSUpdated(), 2000);

  auto dc3 = SrsSlotMake({0.1, 0.1, 0.1});
  FReadouts->sDCGet()->Bind(dc3.get());
  dc3->Updated(3000);
  EXPECT_THROW(FReadouts->sDCGet()->UpdatedCheckNotify(), EAssertionFailed);
}

class SrsReadoutsDestroyed : public TSrsReadouts {
public:
  explicit SrsReadoutsDestroyed(bool* ARaised) : TSrsReadouts(dsbskAcquision), FRaised(ARaised) {}
  ~SrsReadoutsDestroyed() override {
    try {
      BindingGet(dsbskAcquisionDC);
    } catch (const EkyxDestroyInProgress&) {
      *FRaised = true;
    }
  }

private:
  bool* FRaised;
};

TEST(SeriesReadouts, NoBindingIsMadeWhileTheReadoutsAreDestroyed) {
  bool raised = false;
  auto* readouts = Create<SrsReadoutsDestroyed>(&raised);
  EXPECT_EQ(readouts->BindingsCountGet(), 1);
  delete readouts;
  EXPECT_TRUE(raised);
}

}  // namespace
}  // namespace kyx
