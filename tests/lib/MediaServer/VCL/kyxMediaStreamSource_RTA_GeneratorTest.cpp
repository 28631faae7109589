// The generator stream source: blocks rendered on the test's thread (as the
// media-server thread would) with the four events read from the event ring
// at their exact positions, the samples against a generator of the same
// settings, the stop request, the update controls, the silence wrapper, the
// channel rules, a render without allocations, and user-interface edits
// while another thread renders.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/DSP/kyxSignalGenerator_Silence.h"
#include "lib/DSP/kyxSignalGenerator_Sine.h"
#include "lib/DSP/kyxSignalGenerator_SquareWave.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/kyxMediaStream_RTAEvent.h"
#include "tests/lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_ControllerTestUtil.h"
#include "tests/lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTATestUtil.h"
#include "tests/support/AllocationGuard.h"

namespace kyx::test {
namespace {

using TGenSrcT = TkyxMediaStreamSource_RTAClient_Generator;

// One raised event: which source and where.
using TGenSrcEvent = std::pair<std::string, int64_t>;
using TGenSrcEvents = std::vector<TGenSrcEvent>;

// Fill value for rendered blocks. NaN compares unequal to everything, so a sample that the render
// leaves unwritten fails each later comparison.
constexpr double GenSrcNaN = std::numeric_limits<double>::quiet_NaN();

// A block of AChannels channels of ACount samples (filled with AFill) and
// the chunk that describes it.
struct TGenSrcChunk {
  // Pointers holds the addresses of the sample buffers inside Data, and the chunk points into
  // Pointers. Neither vector may be resized afterwards, and a copy of the object would still
  // describe the samples of the one it was copied from. Position is left to the caller.
  TGenSrcChunk(int32_t AChannels, int32_t ACount, double AFill = 0)
      : Data(static_cast<size_t>(AChannels), std::vector<double>(static_cast<size_t>(ACount), AFill)) {
    for (std::vector<double>& channel : Data) Pointers.push_back(channel.data());
    Chunk.ChannelCount = AChannels;
    Chunk.PData = Pointers.data();
    Chunk.SampleCount = ACount;
  }
  std::vector<std::vector<double>> Data;
  std::vector<double*> Pointers;
  TkyxMediaStreamConnection_RTAClient::_tStreamChunk Chunk;
};

// Records the source's announcements.
class TGenSrcWatcher : public TObject {
public:
  // Keeps the property name and drops the objects, so tests count announcements by name and can
  // clear the list between steps.
  void Changed(TObject*, TObject*, TObject*, const std::string& AName) { Names.push_back(AName); }
  std::vector<std::string> Names;
};

// Owns one generator source whose four event sources all target a single event on a single queue.
// That shared queue is what lets a test compare the order of events of different kinds as well as
// their positions.
class kyxMediaStreamSource_RTA_Generator : public ::testing::Test {
protected:
  // Some tests call TearDown and SetUp themselves in mid-test to get a fresh source, so this must
  // set every pointer anew and rely on nothing from an earlier run.
  void SetUp() override {
    FOwner = new TComponent(nullptr);
    FOwner->ComponentStateInclude(csLoading);
    FGen = kyx::Create<TGenSrcT>(FOwner);
    FOwner->ComponentStateExclude(csLoading);
    FQueue = kyx::Create<TkyxMediaStream_RTAEventQueue>(nullptr);
    FEvent = kyx::Create<TkyxMediaStream_RTAEvent>(nullptr);
    FEvent->QueueSet(FQueue);
    for (TkyxMediaStream_RTAEventSource* source : Sources()) source->TargetSet(FEvent);
  }
  // The owner goes first and takes the source with it, while the event that its event sources
  // target still exists. The event in turn goes before the queue it was given.
  void TearDown() override {
    delete FOwner;
    delete FEvent;
    delete FQueue;
  }

  // The order here must match the names array in Events(), which is indexed by the position in
  // this list.
  std::vector<TkyxMediaStream_RTAEventSource*> Sources() const {
    return {FGen->StartedGet(), FGen->PeriodStartedGet(), FGen->PeriodDoneGet(), FGen->FinishedGet()};
  }

  // 48 kHz, a 1 kHz sine; APeriod__ms, ASilence samples, ARepeat periods.
  void Configure(double APeriod__ms, uint32_t ASilence, int32_t ARepeat) {
    // The rate comes first because a period duration set without a rate is not kept. At 48 kHz a
    // period of 10 ms is 480 samples, and 240 samples of silence make the repeat period 720. A
    // period of 0 selects the sine's own 48-sample periods, and a repeat count of 0 plays without
    // end.
    FGen->SampleRate__HzSet(48000);
    FGen->GeneratorClassSet(TkyxSignalGenerator_Sine::StaticClass());
    FGen->GeneratorPropertiesGet()->FrequencySet(1000.0f);
    FGen->PeriodDuration__msSet(APeriod__ms);
    FGen->GeneratorPropertiesGet()->SilenceSampleCountSet(ASilence);
    FGen->RepeatCountSet(ARepeat);
    FGen->ActiveChannelSet(-1);
    FGen->ActiveSet(true);
    // Ends with a reset so that the settings above are in force at the next block, whichever
    // update control is in use.
    FGen->GeneratorReset();
  }

  // Renders one block of AChannels channels (first filled with NaN).
  std::vector<std::vector<double>> Block(int64_t APosition, int32_t ACount, int32_t AChannels = 2) {
    // The NaN fill makes the render prove that it writes each channel, silent ones included.
    TGenSrcChunk block(AChannels, ACount, GenSrcNaN);
    block.Chunk.Position = uint64_t(APosition);
    // Starts at an impossible count, so a render that leaves the output argument alone is noticed.
    int32_t processed = -1;
    FGen->StreamDataProcess(&block.Chunk, processed);
    // A block counts as fully processed even when it is partly or wholly silence.
    EXPECT_EQ(processed, ACount);
    return block.Data;
  }

  // The events raised since the last call, in order.
  TGenSrcEvents Events() {
    static const char* const names[] = {"Started", "PeriodStarted", "PeriodDone", "Finished"};
    // Sized to the queue's capacity so that a single read can take everything that is waiting.
    std::vector<TkyxMediaStream_RTAEventQueue::_tLogEntry> entries(size_t(FQueue->CapacityGet()));
    int32_t read = 0;
    FQueue->LogGet()->Read(entries, int32_t(entries.size()), read);
    TGenSrcEvents result;
    const std::vector<TkyxMediaStream_RTAEventSource*> sources = Sources();
    for (int32_t i = 0; i < read; ++i) {
      const int32_t index = entries[size_t(i)].Args.SourceIndexOf(sources);
      // An event from none of the four sources becomes "?", which shows up as a mismatch in the
      // comparison instead of indexing names with a negative number.
      result.emplace_back(index < 0 ? "?" : names[index], entries[size_t(i)].Args.Position);
    }
    return result;
  }

  // ACount samples of a fresh sine with the source's parameters (its volume included).
  std::vector<double> Sine(uint32_t ACount) {
    // Builds the reference from the source's settings at the moment of the call. A reference taken
    // before an edit therefore keeps the old volume and frequency, and one taken after it has the
    // new ones.
    auto* sine = kyx::Create<TkyxSignalGenerator_Sine>();
    sine->PropertiesGet()->Assign(FGen->GeneratorPropertiesGet());
    // The gap is cleared on the reference's own properties, so the result is signal alone and the
    // source keeps its silence setting.
    sine->PropertiesGet()->SilenceSampleCountSet(0);
    sine->PropertiesUpdate(sine->PropertiesGet());
    std::vector<double> result(ACount);
    sine->SamplesGet(result.data(), ACount, false);
    delete sine;
    return result;
  }

  TComponent* FOwner = nullptr;
  TGenSrcT* FGen = nullptr;
  TkyxMediaStream_RTAEventQueue* FQueue = nullptr;
  TkyxMediaStream_RTAEvent* FEvent = nullptr;
};

// Expects AData[AFrom, ATo) to equal ARef[ARefFrom ...].
void GenSrcExpectRange(const std::vector<double>& AData, size_t AFrom, size_t ATo, const std::vector<double>& ARef,
                       size_t ARefFrom) {
  // Compares for exact equality, which works because both sides come from the same generator class
  // with the same settings. A failed ASSERT leaves this helper but not the calling test, which
  // goes on with its next check.
  for (size_t i = AFrom; i < ATo; ++i) ASSERT_EQ(AData[i], ARef[ARefFrom + i - AFrom]) << "sample " << i;
}
void GenSrcExpectZeros(const std::vector<double>& AData, size_t AFrom, size_t ATo) {
  for (size_t i = AFrom; i < ATo; ++i) ASSERT_EQ(AData[i], 0.0) << "sample " << i;
}

TEST_F(kyxMediaStreamSource_RTA_Generator, TwoPeriodsWithSilenceRaiseEveryEventAtItsPositionAndThenStaySilent) {
  // Each repeat period is 480 samples of signal and 240 of silence, so the periods start at 0 and
  // 720, their signal parts end at 480 and 1200, and the whole ends at 1440.
  Configure(10, 240, 2);
  // A silence count above zero puts the silence wrapper around the sine, so the outer generator is
  // the wrapper.
  ASSERT_EQ(FGen->GeneratorGet()->ClassType(), TkyxSignalGenerator_Silence::StaticClass());
  const std::vector<double> sine = Sine(480);
  auto b1 = Block(0, 1000);
  // PeriodDone carries the position just after the signal part, not the end of the silence that
  // follows it.
  EXPECT_EQ(Events(), (TGenSrcEvents{{"Started", 0}, {"PeriodStarted", 0}, {"PeriodDone", 480}, {"PeriodStarted", 720}}));
  EXPECT_EQ(FGen->Position_GeneratorStartedGet(), 0);
  GenSrcExpectRange(b1[0], 0, 480, sine, 0);
  GenSrcExpectZeros(b1[0], 480, 720);
  // The second period begins again with the sine's first sample. The block ends 280 samples into
  // it, since 1000 - 720 = 280.
  GenSrcExpectRange(b1[0], 720, 1000, sine, 0);
  // Active channel -1 puts the same signal on every channel.
  EXPECT_EQ(b1[1], b1[0]);
  auto b2 = Block(1000, 1000);
  // Finished names the last sample of the last period, silence included: 1440 - 1 = 1439.
  // PeriodDone is one past its part, so the two events count differently.
  EXPECT_EQ(Events(), (TGenSrcEvents{{"PeriodDone", 1200}, {"Finished", 1439}}));
  // Picks up at sample 280, where the previous block cut the period, and plays the remaining 200
  // samples.
  GenSrcExpectRange(b2[0], 0, 200, sine, 280);
  GenSrcExpectZeros(b2[0], 200, 1000);
  auto b3 = Block(2000, 1000);
  EXPECT_TRUE(Events().empty());
  GenSrcExpectZeros(b3[0], 0, 1000);
  GenSrcExpectZeros(b3[1], 0, 1000);
}

// A stop asked for before the first block, with or without a stream
// activation in between, ends the signal with the first period's signal
// part; a GeneratorReset after it withdraws it.
TEST_F(kyxMediaStreamSource_RTA_Generator, AStopAskedBeforeTheFirstBlockEndsTheFirstPeriod) {
  // ActivateAfterStop checks that a stream activation keeps the request, ResetAfterStop that a
  // reset drops it.
  struct TCase {
    const char* Name;
    bool ActivateAfterStop;
    bool ResetAfterStop;
  };
  for (const TCase& c : {TCase{"stop", false, false}, TCase{"stop, stream active", true, false},
                         TCase{"stop, reset", false, true}}) {
    SCOPED_TRACE(c.Name);
    // Each case needs a source that has rendered nothing, so the fixture is rebuilt by hand.
    TearDown();
    SetUp();
    // A repeat count of 0 means that nothing but the stop request can end the signal.
    Configure(10, 240, 0);
    FGen->StopWhenPeriodDone();
    if (c.ActivateAfterStop) FGen->StreamActiveNotify(true);
    if (c.ResetAfterStop) FGen->GeneratorReset();
    EXPECT_EQ(FGen->StopWhenPeriodDonePendingGet(), !c.ResetAfterStop);
    auto b1 = Block(0, 1000);
    if (c.ResetAfterStop) {
      EXPECT_EQ(Events(), (TGenSrcEvents{{"Started", 0}, {"PeriodStarted", 0}, {"PeriodDone", 480}, {"PeriodStarted", 720}}));
      auto b2 = Block(1000, 1000);
      EXPECT_EQ(Events(), (TGenSrcEvents{{"PeriodDone", 1200}, {"PeriodStarted", 1440}, {"PeriodDone", 1920}}));
      // Sample 500 of this block is position 1500, which lies 60 samples into the third period
      // that began at 1440.
      EXPECT_NE(b2[0][500], 0.0);  // still playing
      continue;
    }
    // Finished is logged after PeriodDone although its position is lower: 479 is the last signal
    // sample and 480 the position after it. Unlike a natural end, a stop leaves out the trailing
    // silence, otherwise Finished would be at 719.
    EXPECT_EQ(Events(), (TGenSrcEvents{{"Started", 0}, {"PeriodStarted", 0}, {"PeriodDone", 480}, {"Finished", 479}}));
    // The request is used up once it has ended the signal.
    EXPECT_FALSE(FGen->StopWhenPeriodDonePendingGet());
    GenSrcExpectRange(b1[0], 0, 480, Sine(480), 0);
    GenSrcExpectZeros(b1[0], 480, 1000);
    for (int64_t b = 1; b < 4; ++b) {
      auto later = Block(b * 1000, 1000);
      GenSrcExpectZeros(later[0], 0, 1000);
    }
    EXPECT_TRUE(Events().empty());
  }
}

TEST_F(kyxMediaStreamSource_RTA_Generator, StartHeadroomPrecedesTheSignalInTheGeneratorsOwnPeriods) {
  Configure(0, 0, 0);
  // 5 ms at 48 kHz is 240 samples of silence ahead of the first period. It is set after the reset
  // in Configure and still applies, because no block has been rendered yet.
  FGen->StartHeadroom__msSet(5);
  auto b1 = Block(0, 400);
  // 1 kHz at 48 kHz: generator periods of 48 samples from 240 on.
  EXPECT_EQ(Events(), (TGenSrcEvents{{"Started", 240}, {"PeriodStarted", 240}, {"PeriodDone", 288},
                                     {"PeriodStarted", 288}, {"PeriodDone", 336}, {"PeriodStarted", 336},
                                     {"PeriodDone", 384}, {"PeriodStarted", 384}}));
  GenSrcExpectZeros(b1[0], 0, 240);
  // The signal starts with its first sample at 240, so 400 - 240 = 160 samples of it fit. The
  // period begun at 384 would end at 432, beyond the block, and so has no PeriodDone here.
  GenSrcExpectRange(b1[0], 240, 400, Sine(160), 0);
  EXPECT_EQ(FGen->Position_GeneratorStartedGet(), 240);
}

TEST_F(kyxMediaStreamSource_RTA_Generator, PeriodDoneDecimationCountsPeriodsInBothLoops) {
  // Period loop: 720-sample periods; PeriodDone for periods 1, 4, 7; PeriodStarted for each.
  Configure(10, 240, 0);
  FGen->PeriodDoneDecimationSet(3);
  // 5040 samples are exactly seven periods of 720, rendered in one block so that the loop has to
  // raise all of their events at once.
  Block(0, 5040);
  TGenSrcEvents expected{{"Started", 0}};
  for (int64_t k = 0; k < 7; ++k) {
    expected.emplace_back("PeriodStarted", 720 * k);
    // With a decimation of 3 the first period reports and then every third: k = 0, 3 and 6 give
    // PeriodDone at 480, 2640 and 4800.
    if (k % 3 == 0) expected.emplace_back("PeriodDone", 720 * k + 480);
  }
  EXPECT_EQ(Events(), expected);

  // Generator-period loop: 48-sample periods; both events for periods 1, 4, 7.
  TearDown();
  SetUp();
  Configure(0, 0, 0);
  FGen->PeriodDoneDecimationSet(3);
  // Blocks of 50 against periods of 48 shift the boundary by two samples each time, so the period
  // count must survive from block to block. The 350 samples also begin an eighth period at 336,
  // which the decimation keeps quiet.
  for (int64_t b = 0; b < 7; ++b) Block(b * 50, 50);  // blocks that cut the periods
  expected = {{"Started", 0}};
  for (int64_t k = 0; k < 7; ++k) {
    if (k % 3 == 0) {
      expected.emplace_back("PeriodStarted", 48 * k);
      expected.emplace_back("PeriodDone", 48 * k + 48);
    }
  }
  EXPECT_EQ(Events(), expected);
}

TEST_F(kyxMediaStreamSource_RTA_Generator, ChannelRulesAndAChannelOutsideTheStream) {
  Configure(0, 0, 0);
  const std::vector<double> sine = Sine(300);
  auto all = Block(0, 100);
  GenSrcExpectRange(all[0], 0, 100, sine, 0);
  EXPECT_EQ(all[1], all[0]);
  // Empties the log so that the later checks see the events of their own block.
  Events();

  FGen->ActiveChannelSet(1);
  auto second = Block(100, 100);
  GenSrcExpectZeros(second[0], 0, 100);
  // The signal goes on at sample 100 in the other channel, so a change of the active channel does
  // not restart it.
  GenSrcExpectRange(second[1], 0, 100, sine, 100);
  Events();

  // A channel the stream does not carry: every channel silent, no event,
  // and the signal does not advance.
  FGen->ActiveChannelSet(5);
  auto outside = Block(200, 100);
  GenSrcExpectZeros(outside[0], 0, 100);
  GenSrcExpectZeros(outside[1], 0, 100);
  EXPECT_TRUE(Events().empty());

  FGen->ActiveChannelSet(0);
  auto first = Block(300, 100);
  // Continues at sample 200 although the stream is at 300, because the block with the missing
  // channel used up no signal.
  GenSrcExpectRange(first[0], 0, 100, sine, 200);
  GenSrcExpectZeros(first[1], 0, 100);
  EXPECT_FALSE(Events().empty());  // the generator periods go on
}

TEST_F(kyxMediaStreamSource_RTA_Generator, SilentModeZeroesEveryChannelWithTheEventsOfNormalMode) {
  Configure(10, 240, 2);
  Block(0, 1000);
  Block(1000, 1000);
  // Read once after both blocks, so the list covers the whole run up to Finished.
  const TGenSrcEvents normal = Events();
  TearDown();
  SetUp();
  Configure(10, 240, 2);
  FGen->ModeSet(kyxmssgmSilent);
  for (int64_t b = 0; b < 2; ++b) {
    auto data = Block(b * 1000, 1000);
    GenSrcExpectZeros(data[0], 0, 1000);
    GenSrcExpectZeros(data[1], 0, 1000);
  }
  EXPECT_EQ(Events(), normal);
  // Four events from the first block and two from the second. The count keeps the comparison above
  // from passing on two empty lists.
  EXPECT_EQ(normal.size(), 6u);
}

TEST_F(kyxMediaStreamSource_RTA_Generator, AVolumeChangeRestartsOnlyUnderImmediateUpdates) {
  for (TkyxMediaStreamSource_RTAClient_Generator_UpdateControl control : {kyxmssgucOnReset, kyxmssgucImmediate}) {
    SCOPED_TRACE(int(control));
    TearDown();
    SetUp();
    Configure(0, 0, 0);
    FGen->UpdateControlSet(control);
    // Taken before the volume change, so the expected samples are 0.25 times this reference. That
    // presumes a starting volume of 1.
    const std::vector<double> sine = Sine(200);
    Block(0, 100);
    Events();
    FGen->VolumeSet(0.25);
    auto b2 = Block(100, 100);
    const TGenSrcEvents events = Events();
    // A restart puts Started at 100, the first position of the new block. Without one, the first
    // event belongs to a running 48-sample period.
    const bool restarted = !events.empty() && events.front() == TGenSrcEvent{"Started", 100};
    EXPECT_EQ(restarted, control == kyxmssgucImmediate);
    // The new volume is heard in both cases. What differs is the place in the signal: sample 0 of
    // the block is reference sample 0 after a restart and 100 without one.
    for (size_t i = 0; i < 100; ++i)
      ASSERT_NEAR(b2[0][i], 0.25 * sine[restarted ? i : 100 + i], 1e-15) << i;
  }
}

TEST_F(kyxMediaStreamSource_RTA_Generator, ChangesUnderOnResetWaitForGeneratorReset) {
  Configure(0, 0, 0);
  FGen->UpdateControlSet(kyxmssgucOnReset);
  Block(0, 100);
  Events();
  FGen->GeneratorPropertiesGet()->FrequencySet(2000.0f);
  // The edit is recorded as pending and stays so until the reset below clears the flags.
  EXPECT_NE(FGen->GeneratorUpdateFlagsGet() & TGenSrcT::FlagsOf(TGenSrcT::gufParameters), 0);
  Block(100, 100);
  // Still the 1 kHz copy: its 48-sample periods go on, no restart.
  const TGenSrcEvents running = Events();
  ASSERT_FALSE(running.empty());
  EXPECT_NE(running.front().first, "Started");
  FGen->GeneratorReset();
  EXPECT_EQ(FGen->GeneratorUpdateFlagsGet(), 0);
  auto b3 = Block(200, 100);
  // The 2 kHz copy restarted: 24-sample periods.
  EXPECT_EQ(Events().front(), (TGenSrcEvent{"Started", 200}));
  // The reference is built now and therefore has 2 kHz, the frequency that the reset brought into
  // force.
  GenSrcExpectRange(b3[0], 0, 100, Sine(100), 0);
}

TEST_F(kyxMediaStreamSource_RTA_Generator, AFrequencyOfZeroNeitherThrowsNorStopsLaterChanges) {
  Configure(0, 0, 0);
  FGen->UpdateControlSet(kyxmssgucOnReset);
  Block(0, 100);
  FGen->GeneratorReset();
  TGenSrcWatcher watcher;
  PropertyChangeNotificationAddTo(FGen, TkyxPropertyChangeNotifyEvent::Of(&watcher, &TGenSrcWatcher::Changed));
  // A sine of 0 Hz has an endless period: the change is taken and passed on.
  ASSERT_NO_THROW(FGen->GeneratorPropertiesGet()->FrequencySet(0.0f));
  EXPECT_NE(FGen->GeneratorUpdateFlagsGet() & TGenSrcT::FlagsOf(TGenSrcT::gufParameters), 0);
  // The announcement must get through as well, which shows that the zero did not break off the
  // change halfway.
  EXPECT_NE(std::find(watcher.Names.begin(), watcher.Names.end(), "Frequency"), watcher.Names.end());
  // Changes the repeat count and back while the period is endless, so that code depending on the
  // period length meets this case too.
  EXPECT_NO_THROW(FGen->RepeatCountSet(3));
  EXPECT_NO_THROW(FGen->RepeatCountSet(0));
  EXPECT_NO_THROW(FGen->GeneratorReset());
  EXPECT_NO_THROW(Block(100, 100));
  // Set again, the frequency plays from a restart.
  FGen->GeneratorPropertiesGet()->FrequencySet(1000.0f);
  EXPECT_NO_THROW(FGen->GeneratorReset());
  // Drops whatever the 0 Hz block raised, so the check below sees events of the restarted signal.
  Events();
  auto b = Block(200, 100);
  ASSERT_FALSE(Events().empty());
  GenSrcExpectRange(b[0], 0, 100, Sine(100), 0);
  // The watcher is a local variable and the source lives on until TearDown, so it has to be
  // unregistered before the test returns.
  PropertyChangeNotificationRemoveFrom(FGen, &watcher);
}

TEST_F(kyxMediaStreamSource_RTA_Generator, GeneratorClassAndSilenceWrapper) {
  FGen->SampleRate__HzSet(48000);
  TGenSrcWatcher watcher;
  PropertyChangeNotificationAddTo(FGen, TkyxPropertyChangeNotifyEvent::Of(&watcher, &TGenSrcWatcher::Changed));
  FGen->GeneratorClassSet(TkyxSignalGenerator_Sine::StaticClass());
  EXPECT_EQ(std::count(watcher.Names.begin(), watcher.Names.end(), "GeneratorClass"), 1);
  TkyxSignalGeneratorBase* sine = FGen->GeneratorGet();
  // The generator works on the source's own properties object, not on a copy of it.
  EXPECT_EQ(sine->PropertiesGet(), FGen->GeneratorPropertiesGet());
  watcher.Names.clear();
  // Setting the class already in force does nothing: no announcement, and the same generator
  // object stays.
  FGen->GeneratorClassSet(TkyxSignalGenerator_Sine::StaticClass());
  EXPECT_TRUE(watcher.Names.empty());
  EXPECT_EQ(FGen->GeneratorGet(), sine);

  FGen->GeneratorPropertiesGet()->SilenceSampleCountSet(240);
  auto* wrapper = dynamic_cast<TkyxSignalGenerator_Silence*>(FGen->GeneratorGet());
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(wrapper->Generator(), sine);  // the generator is wrapped, not rebuilt
  // The class reported is that of the inner generator, even while the outermost object is the
  // wrapper.
  EXPECT_EQ(FGen->GeneratorClassGet(), TkyxSignalGenerator_Sine::StaticClass());
  // 240 samples at 48 kHz are 5 ms. The opposite direction is checked further down, where 5 ms
  // gives 240 samples.
  EXPECT_DOUBLE_EQ(FGen->SilenceDuration__msGet(), 5.0);
  EXPECT_EQ(std::count(watcher.Names.begin(), watcher.Names.end(), "SilenceDuration__ms"), 1);
  FGen->GeneratorPropertiesGet()->SilenceSampleCountSet(0);
  // With the silence back at zero the wrapper is gone and the plain sine is outermost again.
  EXPECT_EQ(FGen->GeneratorGet()->ClassType(), TkyxSignalGenerator_Sine::StaticClass());
  FGen->SilenceDuration__msSet(5);
  EXPECT_EQ(FGen->GeneratorPropertiesGet()->SilenceSampleCount(), 240u);
  EXPECT_NE(dynamic_cast<TkyxSignalGenerator_Silence*>(FGen->GeneratorGet()), nullptr);

  // Another class replaces the generator and keeps the wrapper rule.
  FGen->GeneratorClassSet(TkyxSignalGenerator_SquareWave::StaticClass());
  EXPECT_EQ(FGen->GeneratorClassGet(), TkyxSignalGenerator_SquareWave::StaticClass());
  EXPECT_NE(dynamic_cast<TkyxSignalGenerator_Silence*>(FGen->GeneratorGet()), nullptr);
  PropertyChangeNotificationRemoveFrom(FGen, &watcher);
}

TEST_F(kyxMediaStreamSource_RTA_Generator, DurationsNeedASampleRate) {
  // No rate yet (and no generator whose rate would become the client's).
  ASSERT_EQ(FGen->SampleRate__HzGet(), 0u);
  FGen->PeriodDuration__msSet(10);
  // Without a rate the period duration is not taken, whereas the silence duration below is
  // remembered in milliseconds although its sample count stays 0.
  EXPECT_EQ(FGen->PeriodDuration__msGet(), 0.0);
  FGen->SilenceDuration__msSet(5);
  EXPECT_EQ(FGen->SilenceDuration__msGet(), 5.0);
  EXPECT_EQ(FGen->GeneratorPropertiesGet()->SilenceSampleCount(), 0u);

  FGen->SampleRate__HzSet(48000);
  FGen->GeneratorClassSet(TkyxSignalGenerator_Sine::StaticClass());
  FGen->PeriodDuration__msSet(10);
  EXPECT_EQ(FGen->PeriodDuration__msGet(), 10.0);
  EXPECT_EQ(FGen->GeneratorPropertiesGet()->SampleCount(), 480u);
  FGen->GeneratorPropertiesGet()->SilenceSampleCountSet(240);
  EXPECT_DOUBLE_EQ(FGen->SignalPeriodDuration__msGet(), 10.0);
  // The repeat period adds the silence to the signal: (480 + 240) / 48 = 15 ms.
  EXPECT_DOUBLE_EQ(FGen->RepeatPeriodDuration__msGet(), 15.0);
  // A change below one sample is no change.
  FGen->PeriodDuration__msSet(10.001);
  // 10.001 ms would be 480.048 samples, which is still 480, so the stored duration keeps its old
  // value.
  EXPECT_EQ(FGen->PeriodDuration__msGet(), 10.0);
}

TEST_F(kyxMediaStreamSource_RTA_Generator, AssignToCopiesTheSettingsAndTheGenerator) {
  Configure(10, 240, 3);
  FGen->ModeSet(kyxmssgmSilent);
  FGen->StartHeadroom__msSet(2);
  FGen->ActiveChannelSet(1);
  // Given the same owner as the original, so TearDown frees it along with the rest.
  auto* copy = kyx::Create<TGenSrcT>(FOwner);
  copy->Assign(FGen);
  EXPECT_EQ(copy->ModeGet(), kyxmssgmSilent);
  EXPECT_EQ(copy->ActiveChannelGet(), 1);
  EXPECT_EQ(copy->RepeatCountGet(), 3);
  EXPECT_EQ(copy->StartHeadroom__msGet(), 2.0);
  EXPECT_EQ(copy->PeriodDuration__msGet(), 10.0);
  EXPECT_EQ(copy->GeneratorClassGet(), TkyxSignalGenerator_Sine::StaticClass());
  EXPECT_NE(dynamic_cast<TkyxSignalGenerator_Silence*>(copy->GeneratorGet()), nullptr);
  EXPECT_EQ(copy->GeneratorPropertiesGet()->Frequency(), 1000.0f);
  // The event target is taken over as it is, so the copy reports to the same event as the
  // original, while the generator below is an object of its own.
  EXPECT_EQ(copy->PeriodDoneGet()->TargetGet(), FEvent);
  EXPECT_NE(copy->GeneratorGet(), FGen->GeneratorGet());
}

TEST_F(kyxMediaStreamSource_RTA_Generator, RenderAndHasDataAllocateNothing) {
  Configure(10, 240, 0);
  FGen->PeriodDoneDecimationSet(2);
  TGenSrcChunk block(2, 960);
  TkyxMediaStreamConnection_RTAClient::_tStreamChunk& chunk = block.Chunk;
  int32_t processed = 0;
  // Rendered ahead of the guard, because the first block after a reset does work that the steady
  // state does not repeat.
  FGen->StreamDataProcess(&chunk, processed);  // takes the copy over
  FGen->VolumeSet(0.5);                         // a pending volume applied in the loop
  TAllocationGuard guard;
  for (int i = 1; i <= 100; ++i) {
    chunk.Position = uint64_t(i) * 960;
    ASSERT_TRUE(FGen->HasDataGet());
    FGen->StreamDataProcess(&chunk, processed);
  }
  // The counts are read before Events() is called, since that builds vectors and strings and would
  // add allocations of its own.
  EXPECT_EQ(guard.Allocations(), 0);
  EXPECT_EQ(guard.Deallocations(), 0);
  // The 101 blocks hold 96,960 samples, or 134 whole periods of 720, each with a PeriodStarted. A
  // large count shows that the guarded loop really played the signal.
  EXPECT_GT(Events().size(), 100u);
}

// Waiting for the stream statistics of the endpoint's controller.
class kyxMediaStreamSource_RTA_GeneratorStatistics : public kyxMediaStreamSource_RTA_Generator {
protected:
  // The clock is in scope from construction on, before SetUp creates the manager, the controller
  // and the endpoint.
  kyxMediaStreamSource_RTA_GeneratorStatistics() : FClock(MakeRef<TBcliTimerClock>()), FClockScope(FClock) {}
  void SetUp() override {
    kyxMediaStreamSource_RTA_Generator::SetUp();
    RtaCtlSessionLog::Current() = &FLog;
    FProbe = Create<RtaCtlProbe>();
    FManager = Create<TkyxMediaStreamingRTAManager>(FOwner);
    FManager->SessionClassDefaultSet(RtaCtlSessionA::StaticClass());
    FController = Create<TkyxMediaStreamingRTAController>(FOwner);
    FController->ManagerSet(FManager);
    FEndpoint = RtaCtlEndpointMake(FOwner, FController, FProbe, "Play");
  }
  // The base part runs first because it deletes the owner, and with it the endpoint, controller
  // and manager, while the probe and the log still exist. The log is a member of this fixture, so
  // the shared pointer to it is cleared last.
  void TearDown() override {
    kyxMediaStreamSource_RTA_Generator::TearDown();
    delete FProbe;
    RtaCtlSessionLog::Current() = nullptr;
  }

  // A running stream on the endpoint whose statistics are not ready yet;
  // returns the stream's processor (nullptr: a fatal failure was reported).
  RtaCtlProcessor* StreamWithStatisticsNotReady() {
    Configure(0, 0, 0);
    FGen->EndpointSet(FEndpoint);
    FEndpoint->ActiveSet(true);
    RtaCtlProcessor* processor = FProbe->ProcessorLast();
    // EXPECT is used because ASSERT cannot leave a function that returns a value. The null result
    // tells the caller to stop.
    EXPECT_NE(processor, nullptr);
    if (processor != nullptr) processor->StatisticsOwn()->Ready.store(false);
    return processor;
  }
  // One round of the user-interface thread's poll of the statistics.
  void StatisticsPoll() { FClock->Timers->Advance(std::chrono::milliseconds(50)); }

  IRef<TBcliTimerClock> FClock;
  TClockServiceScope FClockScope;
  RtaCtlSessionLog FLog;
  RtaCtlProbe* FProbe = nullptr;
  TkyxMediaStreamingRTAManager* FManager = nullptr;
  TkyxMediaStreamingRTAController* FController = nullptr;
  TkyxMediaStreamingRTAEndpoint* FEndpoint = nullptr;
};

TEST_F(kyxMediaStreamSource_RTA_GeneratorStatistics, NoDataUntilTheStatisticsAreReadyThenOnlyAfterARestart) {
  RtaCtlProcessor* processor = StreamWithStatisticsNotReady();
  ASSERT_NE(processor, nullptr);
  EXPECT_TRUE(FGen->HasDataGet());  // not waiting yet
  FGen->WaitForIOStatisticsReadySet(true);
  // Switching the wait on takes effect at once, without a poll in between.
  EXPECT_FALSE(FGen->HasDataGet());
  processor->StatisticsOwn()->Ready.store(true);
  EXPECT_FALSE(FGen->HasDataGet());  // the media-server thread sees what the poll published
  StatisticsPoll();
  EXPECT_TRUE(FGen->HasDataGet());
  Block(0, 100);
  // Once the signal produced samples the statistics are no longer asked ...
  processor->StatisticsOwn()->Ready.store(false);
  // The render above produced the first samples, and from then on the readiness no longer holds
  // data back.
  EXPECT_TRUE(FGen->HasDataGet());
  // ... until the next restart.
  FGen->GeneratorReset();
  // No poll has run since the flag was cleared, so it is the reset itself that makes the source
  // wait again.
  EXPECT_FALSE(FGen->HasDataGet());
  FEndpoint->ActiveSet(false);
}

// The user-interface thread swaps, frees and restarts endpoints while another
// thread keeps asking for data with the wait for the statistics switched on.
class kyxMediaStreamSource_RTA_GeneratorStatisticsConcurrency : public kyxMediaStreamSource_RTA_GeneratorStatistics {};

TEST_F(kyxMediaStreamSource_RTA_GeneratorStatisticsConcurrency, HasDataReadsNoEndpointWhileTheUserSideChangesIt) {
  RtaCtlProcessor* processor = StreamWithStatisticsNotReady();
  ASSERT_NE(processor, nullptr);
  FGen->WaitForIOStatisticsReadySet(true);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> polls{0};
  // The thread uses the test's local variables by reference and must be joined before they go out
  // of scope.
  std::thread server([&] {
    while (!stop.load()) {
      (void)FGen->HasDataGet();
      polls.fetch_add(1);
    }
  });
  TkyxMediaStreamingRTAEndpoint* other = nullptr;
  for (int i = 0; i < 200; ++i) {
    // Four steps form one cycle: link a new endpoint, unlink, link it again with a restart, then
    // delete it while linked. The last round, i = 199, is a deletion and leaves FEndpoint linked,
    // which the checks after the loop depend on.
    switch (i % 4) {
      case 0:
        other = RtaCtlEndpointMake(FOwner, FController, FProbe, "Other" + std::to_string(i));
        FGen->EndpointSet(other);
        break;
      case 1: FGen->EndpointSet(nullptr); break;
      case 2:
        FGen->EndpointSet(other);
        FGen->GeneratorReset();
        break;
      case 3:
        delete other;  // the link empties on the user-interface thread
        other = nullptr;
        FGen->EndpointSet(FEndpoint);
        break;
    }
    StatisticsPoll();
    // Waits for two more calls because the first to finish may have begun before the edit, while
    // the second surely began after it. The deadline keeps a stalled thread from hanging the test.
    const int64_t seen = polls.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (polls.load() < seen + 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  }
  stop = true;
  server.join();
  EXPECT_GT(polls.load(), 200);
  // The wait still follows the endpoint in force.
  EXPECT_EQ(FGen->EndpointGet(), FEndpoint);
  // The statistics were never made ready and no block was rendered, so the source must still be
  // waiting.
  EXPECT_FALSE(FGen->HasDataGet());
  processor->StatisticsOwn()->Ready.store(true);
  StatisticsPoll();
  EXPECT_TRUE(FGen->HasDataGet());
  FEndpoint->ActiveSet(false);
}

// User-interface edits while another thread plays the media-server thread.
class kyxMediaStreamSource_RTA_GeneratorConcurrency : public kyxMediaStreamSource_RTA_Generator {};

TEST_F(kyxMediaStreamSource_RTA_GeneratorConcurrency, EditsWhileAThreadRendersKeepTheOutputValid) {
  Configure(10, 240, 0);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> blocks{0};
  std::atomic<int64_t> invalid{0};
  std::thread server([&] {
    TGenSrcChunk block(2, 480);
    TkyxMediaStreamConnection_RTAClient::_tStreamChunk& chunk = block.Chunk;
    while (!stop.load()) {
      // The position follows the block counter, which this thread alone changes, so it also moves
      // on past blocks for which there was no data.
      chunk.Position = uint64_t(blocks.load()) * 480;
      int32_t processed = 0;
      if (FGen->HasDataGet()) FGen->StreamDataProcess(&chunk, processed);
      for (const std::vector<double>& channel : block.Data) {
        for (double v : channel) {
          // The negated form also catches NaN, for which every ordered comparison is false. If no
          // data was offered, the block still holds its earlier samples and is checked again.
          if (!(std::fabs(v) <= 1.0)) invalid.fetch_add(1);
        }
      }
      blocks.fetch_add(1);
    }
  });
  for (int i = 0; i < 400; ++i) {
    switch (i % 8) {
      // Volumes run from 0.1 to 0.9. None exceeds 1, which the renderer's limit of 1.0 on each
      // sample relies on.
      case 0: FGen->VolumeSet(0.1 + 0.1 * (i % 9)); break;
      case 1: FGen->GeneratorPropertiesGet()->FrequencySet(500.0f + float(i)); break;
      // Alternates from cycle to cycle, so the silence wrapper is put on and taken off while the
      // other thread renders.
      case 2: FGen->GeneratorPropertiesGet()->SilenceSampleCountSet((i / 8) % 2 == 0 ? 0 : 240); break;
      case 3: FGen->RepeatCountSet(i % 3); break;
      case 4: FGen->StopWhenPeriodDone(); break;
      case 5: FGen->UpdateControlSet((i / 8) % 2 == 0 ? kyxmssgucOnReset : kyxmssgucImmediate); break;
      case 6:
        // Yields -1, 0 and 1 in turn: all channels, or one of the two that the block has.
        FGen->ActiveChannelSet((i / 8) % 3 - 1);
        FGen->PeriodDoneDecimationSet(uint32_t(i % 4));
        // Switches the source off in one cycle out of four, so the renderer also meets the
        // inactive state.
        FGen->ActiveSet((i / 8) % 4 != 1);
        break;
      case 7:
        FGen->GeneratorClassSet((i / 8) % 2 == 0 ? TkyxSignalGenerator_SquareWave::StaticClass()
                                                 : TkyxSignalGenerator_Sine::StaticClass());
        FGen->GeneratorReset();
        break;
    }
    // Let the renderer see each edit (a bounded wait, not a proof).
    const int64_t seen = blocks.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (blocks.load() < seen + 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  }
  stop = true;
  server.join();
  EXPECT_EQ(invalid.load(), 0);
  EXPECT_GT(blocks.load(), 400);
  // No flag or restart got lost: a last set of edits plays exactly.
  FGen->UpdateControlSet(kyxmssgucImmediate);
  // Puts back the settings that the edits left in an arbitrary state. The frequency needs no such
  // step, because Sine() copies whatever the source has, and the reset at the end also withdraws a
  // stop request that is still open.
  FGen->GeneratorClassSet(TkyxSignalGenerator_Sine::StaticClass());
  FGen->GeneratorPropertiesGet()->SilenceSampleCountSet(0);
  FGen->RepeatCountSet(0);
  FGen->VolumeSet(0.5);
  FGen->ActiveChannelSet(-1);
  FGen->ActiveSet(true);
  FGen->GeneratorReset();
  // Removes the events logged by the finished thread, so that the first entry read below comes
  // from the block rendered here.
  Events();
  ASSERT_TRUE(FGen->HasDataGet());
  auto last = Block(0, 480);
  EXPECT_EQ(Events().front(), (TGenSrcEvent{"Started", 0}));
  // The 10 ms period from Configure is still in force, so this block is exactly one period of 480
  // samples played from its start.
  GenSrcExpectRange(last[0], 0, 480, Sine(480), 0);
  EXPECT_EQ(last[1], last[0]);
}

}  // namespace
}  // namespace kyx::test
