// The trigger on one thread: its state machine over chunks in the threshold
// modes, on timing alone and on the periodic grid, the conversion of its
// settings into samples at the stream's rate, the hand-over of edited
// settings, expirations and its allocation-free chunk path. At 1000 Hz a
// millisecond is one sample, which keeps the positions readable.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaStreamTrigger.h"
#include "platform/rtl/Exceptions.h"
#include "tests/lib/MediaServer/VCL/kyxMediaStreamTriggerTestUtil.h"
#include "tests/support/AllocationGuard.h"

namespace kyx::test {
namespace {

using TTrigRTEntry = TkyxMediaStreamTriggerLogEntry;
using TTrigRTStrings = std::vector<std::string>;
// NaN stands for "no initial delay". It compares unequal even to itself, so an equality test
// cannot detect it.
constexpr double TrigRTNoDelay = std::numeric_limits<double>::quiet_NaN();

// On entries at AFirst + k * AStep and off entries AOn later, k below ACount.
TTrigRTStrings TrigRTGrid(int64_t AFirst, int64_t AStep, int64_t AOn, int32_t ACount) {
  TTrigRTStrings result;
  // The arguments 480, 1920, 1440 and 3 give 480 on, 1920 off, 2400 on, 3840 off, 4320 on and 5760
  // off. AOn has to stay below AStep for the list to be in stream order, and there is no place for
  // hold entries, so this suits runs without a hold-off.
  for (int32_t k = 0; k < ACount; ++k) {
    result.push_back(std::to_string(AFirst + k * AStep) + " on");
    result.push_back(std::to_string(AFirst + k * AStep + AOn) + " off");
  }
  return result;
}

// ACount samples of a sine of AFrequency__Hz at ARate__Hz, amplitude 1.
std::vector<double> TrigRTTone(int64_t ACount, double AFrequency__Hz, double ARate__Hz) {
  std::vector<double> result(static_cast<size_t>(ACount));
  // The phase comes from the index and is not accumulated, so slices cut from one tone join
  // without a jump. At 1000 Hz and 48000 Hz a cycle takes 48 samples, and a slice of 960 holds 20
  // whole cycles.
  for (int64_t i = 0; i < ACount; ++i) result[size_t(i)] = std::sin(2 * std::numbers::pi * AFrequency__Hz * double(i) / ARate__Hz);
  return result;
}

// --- Log entry -------------------------------------------------------------------

TEST(kyxMediaStreamTriggerLogEntry, CheckUpdateMovesOnlyUpToTheLimitAndLogsWhatItMoved) {
  struct TCase {
    int64_t By;
    int64_t Max;
    bool Moved;
  };
  // The entry starts at 10. Moving by 5 lands on 15, which a limit of 15 still admits and a limit
  // of 14 refuses. A move by 0 still changes the state, and a negative move goes back to 7.
  for (const TCase& c : {TCase{5, 15, true}, TCase{5, 14, false}, TCase{0, 10, true}, TCase{-3, 7, true}}) {
    SCOPED_TRACE(std::to_string(c.By) + " to " + std::to_string(c.Max));
    TkyxCustomLogT<TTrigRTEntry> log(4);
    TTrigRTEntry entry{10, mstsOn};
    EXPECT_EQ(entry.CheckUpdate(mstsHold, c.By, c.Max, &log), c.Moved);
    // A refused move leaves both position and state as they were; a half-applied update, with the
    // new state at the old position, fails here.
    const TTrigRTEntry expected = c.Moved ? TTrigRTEntry{10 + c.By, mstsHold} : TTrigRTEntry{10, mstsOn};
    EXPECT_TRUE(entry == expected);
    TTrigRTEntry logged;
    EXPECT_EQ(log.ReadSingle(logged), c.Moved);
    if (c.Moved) {
      EXPECT_TRUE(logged == expected);
    }
    // Without a log the same rule holds; Update moves whatever the limit.
    TTrigRTEntry bare{10, mstsOn};
    EXPECT_EQ(bare.CheckUpdate(mstsHold, c.By, c.Max, nullptr), c.Moved);
    bare.Update(mstsOff, 100);
    // Update takes a distance, not a target: after the accepted move by 5 the entry goes from 15
    // to 115, after the refused one from 10 to 110.
    EXPECT_EQ(bare.Position, (c.Moved ? 10 + c.By : 10) + 100);
    EXPECT_EQ(bare.State, mstsOff);
  }
}

// --- Threshold modes and timing alone ----------------------------------------------

struct TTrigRTCase {
  const char* Name;
  uint32_t Rate;
  TkyxMediaStreamTriggerMode Mode;
  double Level;
  // The pretriggering is part of the acquisition, so the on state lasts for the difference: 3 ms
  // with 1 ms of pretriggering stays on for 2 samples at 1000 Hz. If both are equal, one on sample
  // remains.
  double Acquision__ms;
  double Pretriggering__ms;
  double Holdoff__ms;
  // With 0 no expiration is expected, however long the off state lasts.
  double WaitTimeMax__ms;
  int32_t Channel;
  // Stream position of the first sample. Logged positions count from the stream's origin and not
  // from the start of Samples: with 100 here, a crossing at index 3 is logged as 103.
  uint64_t Position;
  std::vector<double> Samples;
  // An on or hold state that outlasts the samples has no closing entry, so a list may end in "on".
  TTrigRTStrings Log;
  std::vector<int64_t> Expired;
};

// Despite the name, only one sample is 1 and the rest are 0: the signal rises at AIndex and falls
// again right after it. AIndex must lie below ALength, since the write is not checked.
std::vector<double> TrigRTStepAt(int64_t ALength, int64_t AIndex) {
  std::vector<double> result(size_t(ALength), 0.0);
  result[size_t(AIndex)] = 1.0;
  return result;
}

// The timing-alone cases show the whole cycle: an acquisition of 3, pretriggering of 1 and
// hold-off of 2 give on at 1, hold at 3 and off at 5. One off sample follows and the next on comes
// at 6, so a cycle takes five samples whatever the signal does.
const std::vector<TTrigRTCase>& TrigRTCases() {
  static const std::vector<TTrigRTCase> cases = {
      {"RaiseFiresAtTheFirstSampleAtOrAboveTheLevel", 1000, mstmRaise, 0.5, 4, 0, 0, 0, 0, 100,
       {0, 0, 0, 1, 1, 0, 0, 0, 0, 0}, {"103 on", "107 off"}, {}},
      {"APositiveLevelFiresAtTheFirstSampleAfterAReset", 1000, mstmRaise, 0.5, 3, 0, 0, 0, 0, 0,
       {1, 1, 1, 1, 1, 1}, {"0 on", "3 off"}, {}},
      // Below to exactly the level fires; level to above fires only in off.
      {"ExactlyTheLevelFiresAndAboveItFiresAgainOnlyInOff", 1000, mstmRaise, 0.5, 3, 0, 0, 0, 0, 0,
       {0, 0.5, 1, 1, 1, 0.5, 1, 0, 0, 0}, {"1 on", "4 off", "6 on", "9 off"}, {}},
      {"FallFiresFromAboveToAtOrBelowTheLevel", 1000, mstmFall, 0.5, 2, 0, 0, 0, 0, 0,
       {1, 1, 0.5, 1, 1, 1, 0, 0, 0, 0}, {"2 on", "4 off", "6 on", "8 off"}, {}},
      // One chunk holds the end of an on state, a hold and a new trigger.
      {"OnHoldOffAndANewTriggerInOneChunk", 1000, mstmRaise, 0.5, 3, 0, 2, 0, 0, 0,
       {0, 1, 0, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0}, {"1 on", "4 hold", "6 off", "10 on", "13 hold", "15 off"}, {}},
      {"PretriggeringEqualToTheAcquisitionLeavesOneOnSample", 1000, mstmRaise, 0.5, 3, 3, 0, 0, 0, 0,
       {0, 1, 0, 1, 0, 0}, {"1 on", "2 off", "3 on", "4 off"}, {}},
      {"DisabledRunsOnTimingAloneWhateverTheSignal", 1000, mstmDisabled, 0.5, 3, 1, 2, 0, 0, 0,
       {5, -3, 1, 0.7, 0, 9, -9, 1, 1, 0, 0.5, 2}, {"1 on", "3 hold", "5 off", "6 on", "8 hold", "10 off", "11 on"}, {}},
      {"AChannelOutsideTheChunkRunsOnTimingAlone", 1000, mstmRaise, 0.5, 3, 1, 2, 0, 1, 0,
       {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, {"1 on", "3 hold", "5 off", "6 on", "8 hold", "10 off", "11 on"}, {}},
      // 100 ms at 48000 Hz: told once at 4800, the trigger stays armed.
      {"AWaitTimeOutIsToldOnceAndLeavesTheTriggerArmed", 48000, mstmRaise, 0.5, 20, 0, 0, 100, 0, 0,
       TrigRTStepAt(7000, 6000), {"6000 on", "6960 off"}, {4800}},
  };
  return cases;
}

TEST(kyxMediaStreamTriggerStates, EdgeCasesGiveTheirLogInAnyChunking) {
  for (const TTrigRTCase& c : TrigRTCases()) {
    // The expected log is the same for all these sizes, so a transition that is lost, doubled or
    // shifted at a chunk's end shows up as a difference between them.
    for (const int32_t chunk : {0, 1, 3, 7}) {
      SCOPED_TRACE(std::string(c.Name) + ", chunks of " + std::to_string(chunk));
      TTrigRTRig rig;
      rig.Timing(c.Acquision__ms, c.Pretriggering__ms, c.Holdoff__ms);
      if (c.Mode == mstmDisabled) {
        // Level, wait time and channel of the case are not applied here, as the disabled mode is
        // to run on the timing settings alone.
        rig.Props()->ModeSet(mstmDisabled);
      } else {
        rig.Threshold(c.Mode, c.Level, c.WaitTimeMax__ms, c.Channel);
      }
      // The settings come before the reset, which turns them into sample counts at the given rate;
      // feeding starts only after that.
      rig.Trigger()->_Reset(c.Rate);
      rig.Feed(c.Samples, c.Position, chunk);
      EXPECT_EQ(rig.Log(), c.Log);
      // Two records of the same run have to agree. They differ in lifetime: a reset empties the
      // state log, while the recorder's entries are cleared by the tests themselves.
      EXPECT_EQ(rig.StateLog(), c.Log);
      EXPECT_EQ(rig.Expired(), c.Expired);
      // The trigger stands one past the last sample it consumed: ten samples from 100 leave it at
      // 110.
      EXPECT_EQ(rig.Trigger()->Position_Get(), int64_t(c.Position + c.Samples.size()));
    }
  }
}

TEST(kyxMediaStreamTriggerStates, TheOffStateAfterAResetBeginsAtZeroAndIsNotLogged) {
  TTrigRTRig rig;
  rig.Threshold(mstmRaise, 0.5);
  rig.Trigger()->_Reset(1000);
  EXPECT_TRUE(rig.Trigger()->LogEntryCurrentGet() == (TTrigRTEntry{0, mstsReset}));
  // The chunk begins at 100, yet the off state that replaces the reset state keeps position 0.
  rig.FeedZeros(10, 100);
  EXPECT_TRUE(rig.Trigger()->LogEntryCurrentGet() == (TTrigRTEntry{0, mstsOff}));
  EXPECT_TRUE(rig.Log().empty());
  EXPECT_TRUE(rig.StateLog().empty());
  // The silent side of a positive level is below it.
  EXPECT_EQ(rig.Trigger()->FState.SignLast, -1);
}

TEST(kyxMediaStreamTriggerStates, TimingAloneOnAChannelOutsideTheChunkKeepsNoSide) {
  TTrigRTRig rig;
  rig.Threshold(mstmRaise, 0.5, 0, 2);
  rig.Trigger()->_Reset(1000);
  // Two channels give the indices 0 and 1, so the configured channel 2 is missing. The side then
  // stays 0, which is neither below (-1) nor above (1) the level.
  rig.Feed({1, 1, 1, 1}, 0, 0, 2);
  EXPECT_EQ(rig.Trigger()->FState.SignLast, 0);
  // The same chunk with the channel present: detection, the side of the last sample.
  rig.Feed({1, 1, 1, 1}, 4, 0, 3);
  EXPECT_EQ(rig.Trigger()->FState.SignLast, 1);
}

TEST(kyxMediaStreamTriggerStates, AResetForgetsTheRunAndTheSameStreamGivesTheSameLog) {
  TTrigRTRig rig;
  rig.Timing(3, 0, 2);
  rig.Threshold(mstmRaise, 0.5);
  rig.Trigger()->_Reset(1000);
  const std::vector<double> samples = {0, 1, 0, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0};
  rig.Feed(samples, 0, 5);
  const TTrigRTStrings first = rig.Log();
  // Without this check two empty logs would compare equal below and the test would prove nothing.
  ASSERT_FALSE(first.empty());
  rig.Trigger()->_Reset(1000);
  EXPECT_TRUE(rig.StateLog().empty());
  EXPECT_EQ(rig.Trigger()->Position_Get(), 0);
  EXPECT_EQ(rig.Trigger()->FState.Position_LastOn, -1);
  // The second run is to be compared on its own, so the entries of the first are dropped before
  // feeding the same samples in the same chunks.
  rig.Recorder().Entries.clear();
  rig.Feed(samples, 0, 5);
  EXPECT_EQ(rig.Log(), first);
}

TEST(kyxMediaStreamTriggerStates, TheUpLogHoldsTriggerPointsAndRisingEdgesAlsoWhileOn) {
  TTrigRTRig rig;
  rig.Timing(6, 0, 0);
  rig.Threshold(mstmRaise, 0.5);
  rig.Trigger()->_Reset(1000);
  // Fires at 2; rises again at 5 while on; off from 8, fires at 10.
  rig.Feed({0, 0, 1, 1, 0, 1, 0, 0, 0, 0, 1, 0}, 0, 3);
  // Room for the full capacity lets a single read fetch whatever the log holds.
  std::vector<int64_t> up(TkyxMediaStreamTrigger::UpLogCapacity);
  int32_t read = 0;
  rig.Trigger()->UpLogGet()->Read(up, int32_t(up.size()), read);
  // The unread tail still holds zeros, and 0 is not among the allowed positions, so the check of
  // the contents below would fail without this cut.
  up.resize(size_t(read));
  // The two loops together compare the contents as a set: nothing missing and nothing extra. Order
  // and repeated positions are left open.
  for (const int64_t position : {2, 5, 10}) {
    EXPECT_NE(std::find(up.begin(), up.end(), position), up.end()) << position;
  }
  for (const int64_t position : up) {
    EXPECT_TRUE(position == 2 || position == 5 || position == 10) << position;
  }
}

// --- Sample counts ---------------------------------------------------------------

TEST(kyxMediaStreamTriggerSampleCounts, SettingsBecomeSampleCountsAtTheStreamRate) {
  TTrigRTRig rig;
  rig.Timing(20, 5, 10);
  rig.Trigger()->_Reset(48000);
  // At 48 samples per millisecond the acquisition of 20 ms is 960 samples; the 240 of
  // pretriggering come off it, which leaves 720 for the on state.
  EXPECT_EQ(rig.Trigger()->DurationOn__samplesGet(), 720);
  EXPECT_EQ(rig.Trigger()->DurationHoldoff__samplesGet(), 480);
  EXPECT_EQ(rig.Trigger()->DurationPretrigger__samplesGet(), 240);
  EXPECT_EQ(rig.Trigger()->DurationAcquision__samplesGet(), 960);
  EXPECT_EQ(rig.Trigger()->SampleRateGet()->Value__Hz(), 48000u);
}

// The first copy is made before the settings exist and matches them: a reset
// itself turns the copy in force into samples, at every rate and again after
// each rate change.
TEST(kyxMediaStreamTriggerSampleCounts, UntouchedDefaultsAreConvertedAtEveryResetAndRate) {
  TTrigRTRig rig;
  // 48000 comes up twice, the second time after higher rates, so counts left over from an earlier
  // rate would be noticed. All the rates divide by 50 without a remainder, which keeps the
  // expected count exact.
  for (const uint32_t rate : {44100u, 48000u, 96000u, 192000u, 48000u}) {
    SCOPED_TRACE(rate);
    rig.Trigger()->_Reset(rate);
    const intptr_t expected = intptr_t(rate / 50);  // 20 ms
    EXPECT_EQ(rig.Trigger()->DurationOn__samplesGet(), expected);
    EXPECT_EQ(rig.Trigger()->DurationAcquision__samplesGet(), expected);
    EXPECT_EQ(rig.Trigger()->DurationPretrigger__samplesGet(), 0);
    // And the stream sees it: a crossing at 10 gives an acquisition of 20 ms.
    rig.Recorder().Entries.clear();
    // Twenty samples beyond the duration are enough for the off entry: at 48000 Hz it falls on 970
    // in a run of 980.
    rig.Feed(TrigRTStepAt(expected + 20, 10), 0, 960);
    EXPECT_EQ(rig.Log(), (TTrigRTStrings{"10 on", std::to_string(10 + expected) + " off"}));
  }
}

TEST(kyxMediaStreamTriggerSampleCounts, ARateChangeConvertsTheWaitTimeOutAndThePeriodicGrid) {
  // Streaming at 48000 Hz, then the format changes to 96000 Hz.
  TTrigRTRig threshold;
  threshold.Threshold(mstmRaise, 0.5, 100);
  threshold.Trigger()->_Reset(48000);
  threshold.FeedZeros(960, 0);
  threshold.Trigger()->_Reset(96000);
  threshold.FeedZeros(12000, 0, 960);
  // 100 ms are 9600 samples at the new rate. A count kept from 48000 Hz would expire at 4800
  // already. The 960 samples fed before the change are too few to expire at either rate.
  EXPECT_EQ(threshold.Expired(), (std::vector<int64_t>{9600}));

  TTrigRTRig periodic;
  periodic.Timing(10, 0, 0);
  periodic.Periodic(10, 20, 2);
  periodic.Trigger()->_Reset(48000);
  periodic.FeedZeros(960, 0);
  // The on state of 480 samples ends at 960, just past the samples fed, so the off entry is not
  // there yet.
  ASSERT_EQ(periodic.Log(), (TTrigRTStrings{"480 on"}));
  periodic.Trigger()->_Reset(96000);
  periodic.Recorder().Entries.clear();
  periodic.FeedZeros(8000, 0, 960);
  // At 96000 Hz the delay is 960 samples, the period 1920 and the on state 960. A third trigger
  // would fall on 4800, well inside the 8000 samples; the period count of 2 keeps it away.
  EXPECT_EQ(periodic.Log(), TrigRTGrid(960, 1920, 960, 2));
}

TEST(kyxMediaStreamTriggerSampleCounts, AnAcquisitionShorterThanHalfASampleHasNoNegativePart) {
  TTrigRTRig rig;
  rig.Timing(0.005, 0, 0);  // 0.24 samples at 48000 Hz
  rig.Trigger()->_Reset(48000);
  // 0.24 samples would round to 0, but the on state keeps at least one sample, and the acquisition
  // count follows it.
  EXPECT_EQ(rig.Trigger()->DurationOn__samplesGet(), 1);
  EXPECT_EQ(rig.Trigger()->DurationPretrigger__samplesGet(), 0);
  EXPECT_EQ(rig.Trigger()->DurationAcquision__samplesGet(), 1);
}

// Before any rate is known every length is 0: the free run must not cycle
// without progress.
TEST(kyxMediaStreamTriggerSampleCounts, TimingAloneWithoutSampleCountsConsumesTheChunk) {
  TTrigRTRig rig;
  // No reset comes before the chunks, so the trigger has no rate and no sample counts here.
  rig.Props()->ModeSet(mstmDisabled);
  rig.FeedZeros(100, 0);
  EXPECT_EQ(rig.Trigger()->Position_Get(), 100);
  EXPECT_TRUE(rig.Log().empty());
  rig.FeedZeros(50, 100, 7);
  EXPECT_EQ(rig.Trigger()->Position_Get(), 150);
  EXPECT_TRUE(rig.Log().empty());
}

// --- Wait time-out ---------------------------------------------------------------

// The expiry lies in the step that fires later than it: it is told all the
// same, so chunk boundaries do not decide whether a time-out is reported.
TEST(kyxMediaStreamTriggerWaitTimeOut, AnExpiryBeforeTheCrossingOfItsStepIsTold) {
  struct TCase {
    int64_t Crossing;
    std::vector<int64_t> Expired;
  };
  // The time-out of 100 ms expires at 4800. A crossing on that very sample wins and nothing is
  // told; one sample later, at 4801, the expiry has come first and is told.
  for (const TCase& c : {TCase{4799, {}}, TCase{4800, {}}, TCase{4801, {4800}}, TCase{5000, {4800}}}) {
    for (const int32_t chunk : {0, 960, 1}) {
      SCOPED_TRACE("crossing at " + std::to_string(c.Crossing) + ", chunks of " + std::to_string(chunk));
      TTrigRTRig rig;
      rig.Threshold(mstmRaise, 0.5, 100);
      rig.Trigger()->_Reset(48000);
      rig.Feed(TrigRTStepAt(c.Crossing + 10, c.Crossing), 0, chunk);
      EXPECT_EQ(rig.Expired(), c.Expired);
      // The default acquisition of 20 ms is 960 samples and only ten follow the crossing, so the
      // log ends with the on state.
      EXPECT_EQ(rig.Log(), (TTrigRTStrings{std::to_string(c.Crossing) + " on"}));
    }
  }
}

TEST(kyxMediaStreamTriggerWaitTimeOut, EachOffPeriodHasItsOwnTimeOut) {
  TTrigRTRig rig;
  rig.Timing(10, 0, 5);
  rig.Threshold(mstmRaise, 0.5, 30);
  rig.Trigger()->_Reset(1000);
  // Off from 0 (expires at 30), crossing at 40; off again from 55 (expires at
  // 85), crossing at 70; off from 85 (expires at 115), no crossing.
  std::vector<double> samples(130, 0.0);
  samples[40] = samples[70] = 1.0;
  rig.Feed(samples, 0, 16);
  // 85 would be the expiry of the second off period, but it was left by the crossing at 70. The
  // third one begins on that same position, and its own time starts there, giving 115.
  EXPECT_EQ(rig.Expired(), (std::vector<int64_t>{30, 115}));
  EXPECT_EQ(rig.Log(), (TTrigRTStrings{"40 on", "50 hold", "55 off", "70 on", "80 hold", "85 off"}));
}

// --- Periodic schedule -----------------------------------------------------------

struct TTrigRTPeriodicCase {
  const char* Name;
  uint32_t Rate;
  double Acquision__ms;
  // Position of period 0; the later periods lie at whole multiples of the period duration after
  // it.
  double InitialDelay__ms;
  double PeriodDuration__ms;
  // Counts the triggers, not the grid periods passed over: with every second period firing, a
  // count of 3 uses the periods 0, 2 and 4. Zero means no limit.
  int32_t PeriodCount;
  // Start of the data the client still holds, in stream time. A period that begins earlier is not
  // fired but reported as expired at its end.
  double AvailableFrom__ms;
  // May lie beyond the start of a due period. Its entries then carry positions before the first
  // sample fed, as the grid decides them and not the chunk.
  uint64_t Position;
  int64_t Length;
  TTrigRTStrings Log;
  std::vector<int64_t> Expired;
};

// The first list is taken by value, so it can be extended and returned without touching the
// caller's.
TTrigRTStrings TrigRTJoin(TTrigRTStrings A, const TTrigRTStrings& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

TEST(kyxMediaStreamTriggerPeriodic, EdgeCasesGiveTheirLogInAnyChunking) {
  const std::vector<TTrigRTPeriodicCase> cases = {
      // Decimation 2 (30 ms of 20 ms periods), count 3: +0, +40 and +80 ms, then off.
      {"ALongAcquisitionFiresEveryOtherPeriod", 48000, 30, 10, 20, 3, 0, 0, 10000, TrigRTGrid(480, 1920, 1440, 3), {}},
      {"CountZeroHasNoLimit", 1000, 5, 0, 10, 0, 0, 0, 100, TrigRTGrid(0, 10, 5, 10), {}},
      // The client holds nothing before 150: periods 0 to 2 are skipped and
      // told at their ends; 3 fires late, at its own position.
      {"PeriodsNoLongerHeldAreSkipped", 1000, 10, 100, 20, 0, 150, 200, 60, TrigRTGrid(160, 20, 10, 5),
       {120, 140, 160}},
      {"ADuePeriodBeforeTheChunkFiresAtItsOwnPosition", 1000, 10, 200, 100, 0, 0, 250, 100,
       TrigRTGrid(200, 100, 10, 2), {}},
      {"TheGridStartsAtTheInitialDelay", 1000, 10, 35, 20, 2, 0, 0, 100, TrigRTGrid(35, 20, 10, 2), {}},
  };
  for (const TTrigRTPeriodicCase& c : cases) {
    for (const int32_t chunk : {0, 1, 7, 20, 960}) {
      SCOPED_TRACE(std::string(c.Name) + ", chunks of " + std::to_string(chunk));
      TTrigRTRig rig;
      rig.Timing(c.Acquision__ms, 0, 0);
      rig.Periodic(c.InitialDelay__ms, c.PeriodDuration__ms, c.PeriodCount);
      rig.Trigger()->_Reset(c.Rate);
      rig.FeedZeros(c.Length, c.Position, chunk, c.AvailableFrom__ms);
      EXPECT_EQ(rig.Log(), c.Log);
      EXPECT_EQ(rig.Expired(), c.Expired);
    }
  }
}

TEST(kyxMediaStreamTriggerPeriodic, TheScheduleOfALongAcquisition) {
  TTrigRTRig rig;
  rig.Timing(30, 0, 0);
  rig.Periodic(10, 20, 3);
  rig.Trigger()->_Reset(48000);
  EXPECT_EQ(rig.Trigger()->FStateP.Decimation, 2);
  // Index of the last period that may fire: three triggers at every second period give (3 - 1) * 2
  // = 4.
  EXPECT_EQ(rig.Trigger()->FStateP.PeriodMax, 4);
  EXPECT_EQ(rig.Trigger()->FStateP.StartAt, 480);
  EXPECT_DOUBLE_EQ(rig.Trigger()->FStateP.Duration_On__ms, 40);
  EXPECT_EQ(rig.Trigger()->FStateP.PeriodProcessedLast, TkyxMediaStreamTrigger::PeriodNone);
  // Acquisition plus hold-off may last up to Decimation periods and one sample.
  struct TCase {
    double Acquision__ms;
    int64_t Decimation;
  };
  // A period is 960 samples. 40 ms fill two of them exactly; 40.05 ms are 1922.4 samples, more
  // than the 1921 that two periods and the spare sample allow, so three are needed.
  for (const TCase& c : {TCase{20, 1}, TCase{30, 2}, TCase{40, 2}, TCase{40.05, 3}}) {
    SCOPED_TRACE(c.Acquision__ms);
    rig.Props()->Acquision__msSet(c.Acquision__ms);
    // Edited settings take effect only with the next chunk, and one sample is enough for that.
    rig.FeedZeros(1, 0);
    EXPECT_EQ(rig.Trigger()->FStateP.Decimation, c.Decimation);
  }
}

TEST(kyxMediaStreamTriggerPeriodic, WithoutAnInitialDelayItStaysOffUntilSetupGivesOne) {
  TTrigRTRig rig;
  rig.Timing(5, 0, 0);
  rig.Periodic(TrigRTNoDelay, 10, 2);
  rig.Trigger()->_Reset(1000);
  rig.FeedZeros(100, 0, 10);
  EXPECT_TRUE(rig.Log().empty());
  // The delay counts from the stream's origin, not from the moment of the edit: the first trigger
  // comes at 130, not at 230.
  rig.Props()->Param_PeriodicGet()->Setup(130, 10, 2);
  rig.FeedZeros(100, 100, 10);
  EXPECT_EQ(rig.Log(), TrigRTGrid(130, 10, 5, 2));
}

TEST(kyxMediaStreamTriggerPeriodic, NewSettingsThatExtendTheGridContinueIt) {
  TTrigRTRig rig;
  rig.Timing(10, 0, 0);
  rig.Periodic(100, 20, 0);
  rig.Trigger()->_Reset(1000);
  rig.FeedZeros(215, 0, 5);  // periods 0 to 5 fired, off since 210
  ASSERT_EQ(rig.Log(), TrigRTGrid(100, 20, 10, 6));
  ASSERT_EQ(rig.Trigger()->FStateP.PeriodProcessedLast, 5);
  // Three periods from the one at 200 (period 5, fired already).
  rig.Props()->Param_PeriodicGet()->Setup(200, 20, 3);
  rig.Recorder().Entries.clear();
  rig.FeedZeros(185, 215, 5);
  // The new start of 200 lies on the old grid at (200 - 100) / 20 = 5, so the numbering and the
  // start of 100 are kept. The last period becomes 5 + 3 - 1 = 7. Period 5 counts as one of the
  // three though it fired before the edit, which leaves 220 and 240.
  EXPECT_EQ(rig.Trigger()->FStateP.PeriodMax, 7);
  EXPECT_DOUBLE_EQ(rig.Trigger()->FStateP.StartAt__ms, 100);
  EXPECT_EQ(rig.Log(), TrigRTGrid(220, 20, 10, 2));
}

TEST(kyxMediaStreamTriggerPeriodic, AnotherPeriodWhileOnEndsTheAcquisitionAndStartsTheNewGrid) {
  TTrigRTRig rig;
  rig.Timing(15, 0, 0);
  rig.Periodic(100, 20, 0);
  rig.Trigger()->_Reset(1000);
  rig.FeedZeros(105, 0, 5);
  ASSERT_EQ(rig.Log(), (TTrigRTStrings{"100 on"}));
  // The period changes from 20 to 50 ms, so the old grid cannot be continued, although 300 would
  // lie on it.
  rig.Props()->Param_PeriodicGet()->Setup(300, 50, 0);
  rig.FeedZeros(295, 105, 5);
  // The acquisition would have lasted until 115. It ends at 105, where the first chunk with the
  // new settings begins.
  EXPECT_EQ(rig.Log(), TrigRTJoin({"100 on", "105 off"}, TrigRTGrid(300, 50, 15, 2)));
  EXPECT_FALSE(rig.Trigger()->FStateP.OffForce);
}

TEST(kyxMediaStreamTriggerPeriodic, AnotherPeriodDuringTheHoldOffEndsItAndTheNewGridGetsWholeAcquisitions) {
  TTrigRTRig rig;
  rig.Timing(10, 0, 5);
  rig.Periodic(100, 20, 0);
  rig.Trigger()->_Reset(1000);
  // Stops inside the hold state, which runs from 110 to 115.
  rig.FeedZeros(112, 0, 4);
  ASSERT_EQ(rig.Log(), (TTrigRTStrings{"100 on", "110 hold"}));
  rig.Props()->Param_PeriodicGet()->Setup(300, 50, 0);
  rig.FeedZeros(288, 112, 5);
  // Only the running hold is cut short, at 112. The acquisitions of the new grid have their full
  // 10 on and 5 hold samples.
  EXPECT_EQ(rig.Log(), (TTrigRTStrings{"100 on", "110 hold", "112 off", "300 on", "310 hold", "315 off", "350 on",
                                       "360 hold", "365 off"}));
}

// --- Hand-over of the settings ---------------------------------------------------

TEST(kyxMediaStreamTriggerHandOver, EditsBelowASampleAtTheRatePrepareNoCopyAndOthersReachTheNextChunk) {
  using TEdit = std::function<void(TkyxMediaStreamTriggerProperties*)>;
  struct TCase {
    const char* Name;
    // Runs before the reset, so what it sets belongs to the starting state and does not count as
    // the edit under test.
    TEdit Before;
    TEdit Edit;
    // Whether the edit must put another copy of the settings in force.
    bool Copy;
  };
  const TEdit none = [](TkyxMediaStreamTriggerProperties*) {};
  const TEdit toPeriodic = [](TkyxMediaStreamTriggerProperties* P) {
    P->ModeSet(mstmPeriodic);
    P->Param_PeriodicGet()->Setup(0, 20, 0);
  };
  // At 48 samples per millisecond 20.005 ms are 960.24 samples and 20.02 ms are 960.96; the wait
  // time of 0.0209 ms is just over one sample. The headroom changes by far more than a sample, but
  // the trigger's result does not depend on it, so no copy is expected.
  const std::vector<TCase> cases = {
      {"acquisition 0.24 samples longer", none, [](auto* P) { P->Acquision__msSet(20.005); }, false},
      {"acquisition 0.96 samples longer", none, [](auto* P) { P->Acquision__msSet(20.02); }, true},
      {"hold-off of 0.24 samples", none, [](auto* P) { P->Holdoff__msSet(0.005); }, false},
      {"pretriggering of 0.384 samples", none, [](auto* P) { P->Pretriggering__msSet(0.008); }, false},
      {"wait time-out of 0.24 samples", none, [](auto* P) { P->Param_ThresholdGet()->WaitTimeMax__msSet(0.005); },
       false},
      {"wait time-out of a sample", none, [](auto* P) { P->Param_ThresholdGet()->WaitTimeMax__msSet(0.0209); }, true},
      {"level", none, [](auto* P) { P->Param_ThresholdGet()->LevelSet(0.5); }, true},
      {"channel", none, [](auto* P) { P->Param_ThresholdGet()->ChannelSet(1); }, true},
      {"mode", none, [](auto* P) { P->ModeSet(mstmFall); }, true},
      {"periodic headroom", toPeriodic, [](auto* P) { P->Param_PeriodicGet()->HeadroomMin__msSet(500); }, false},
      {"period 0.24 samples longer", toPeriodic, [](auto* P) { P->Param_PeriodicGet()->PeriodDuration__msSet(20.005); },
       false},
      {"period count", toPeriodic, [](auto* P) { P->Param_PeriodicGet()->PeriodCountSet(4); }, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTrigRTRig rig;
    c.Before(rig.Props());
    rig.Trigger()->_Reset(48000);
    rig.FeedZeros(960, 0);
    // Kept only to compare addresses; it is not read through after the edit, when another copy may
    // have taken its place.
    const TkyxMediaStreamTriggerProperties* before = rig.Trigger()->ActiveCopy();
    const intptr_t onBefore = rig.Trigger()->DurationOn__samplesGet();
    c.Edit(rig.Props());
    // Nothing reaches the real-time side before its next chunk.
    EXPECT_EQ(rig.Trigger()->DurationOn__samplesGet(), onBefore);
    rig.FeedZeros(960, 960);
    const TkyxMediaStreamTriggerProperties* after = rig.Trigger()->ActiveCopy();
    EXPECT_EQ(after != before, c.Copy);
    // The copy in force gives the same trigger as the edited settings.
    EXPECT_TRUE(after->Match(rig.Props(), rig.Trigger()->SampleRateGet()));
    // Without a new copy the two values may differ by less than a sample, so exact equality can be
    // asked only here.
    if (c.Copy) {
      EXPECT_DOUBLE_EQ(after->Acquision__msGet(), rig.Props()->Acquision__msGet());
    }
  }
  // The copy that did reach the next chunk is in force there.
  TTrigRTRig rig;
  rig.Trigger()->_Reset(48000);
  rig.FeedZeros(960, 0);
  rig.Props()->Acquision__msSet(20.02);
  rig.FeedZeros(960, 960);
  // 20.02 ms are 960.96 samples, rounded to 961; the old count was 960.
  EXPECT_EQ(rig.Trigger()->DurationOn__samplesGet(), 961);
}

TEST(kyxMediaStreamTriggerHandOver, AnOwnerThatLoadsHoldsTheCopyBack) {
  auto* owner = Create<TComponent>(nullptr);
  auto* trigger = Create<TTrigRTProbe>(owner);
  trigger->_Reset(48000);
  const TkyxMediaStreamTriggerProperties* before = trigger->ActiveCopy();
  // While this state is set, the edit below changes the settings but the copy in force stays the
  // same.
  owner->ComponentStateInclude(csLoading);
  trigger->PropertiesGet()->Acquision__msSet(30);
  EXPECT_EQ(trigger->ActiveCopy(), before);
  owner->ComponentStateExclude(csLoading);
  // This edit prepares a copy of all settings, so it also brings the acquisition of 30 ms that was
  // held back.
  trigger->PropertiesGet()->Holdoff__msSet(5);
  EXPECT_NE(trigger->ActiveCopy(), before);
  EXPECT_DOUBLE_EQ(trigger->ActiveCopy()->Acquision__msGet(), 30);
  // 30 ms at 48000 Hz. No chunk has been fed since the reset, so here the new copy is in force
  // without one.
  EXPECT_EQ(trigger->DurationOn__samplesGet(), 1440);
  delete owner;  // frees the trigger
}

// --- Allocation ------------------------------------------------------------------

TEST(kyxMediaStreamTriggerAllocation, TheChunkPathAllocatesNothingInEveryMode) {
  using TSetup = std::function<void(TTrigRTRig&)>;
  struct TCase {
    const char* Name;
    TSetup Setup;
    // Added to the chunk's start time to say from when data is held. With -100 it reaches back
    // behind the chunk and no period is lost; with 50 it lies ahead, so due periods are skipped
    // and only expirations arise.
    double AvailableAhead__ms;
    bool Logs;  // else it raises expirations only
  };
  // A level of 2 is out of reach for a tone of amplitude 1, so that case can only time out. The
  // channel 4 is not in the one-channel chunks, which makes the last case run on timing alone.
  const std::vector<TCase> cases = {
      {"raise", [](TTrigRTRig& R) { R.Threshold(mstmRaise, 0.5); }, -100, true},
      {"fall", [](TTrigRTRig& R) { R.Threshold(mstmFall, -0.5); }, -100, true},
      {"raise with a time-out", [](TTrigRTRig& R) { R.Threshold(mstmRaise, 2, 5); }, -100, false},
      {"periodic", [](TTrigRTRig& R) { R.Periodic(3, 20, 0); }, -100, true},
      {"periodic skipping", [](TTrigRTRig& R) { R.Periodic(3, 20, 0); }, 50, false},
      {"disabled", [](TTrigRTRig& R) { R.Props()->ModeSet(mstmDisabled); }, -100, true},
      {"channel outside", [](TTrigRTRig& R) { R.Threshold(mstmRaise, 0.5, 0, 4); }, -100, true},
  };
  const std::vector<double> tone = TrigRTTone(960 * 50, 1000, 48000);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTrigRTRig rig;
    rig.Timing(10, 2, 3);
    c.Setup(rig);
    rig.Trigger()->_Reset(48000);
    // The first 20 ms are fed outside the guard, so only the running stream is measured.
    rig.Feed(std::vector<double>(tone.begin(), tone.begin() + 960), 0);
    // A copy prepared now becomes active inside the guarded chunks.
    rig.Props()->Acquision__msSet(12);
    // The recorder stores entries during the guarded chunks. Without room reserved in advance, its
    // own growth would be counted as an allocation of the chunk path.
    rig.Recorder().Entries.reserve(10000);
    const size_t loggedBefore = rig.Recorder().Entries.size();
    TkyxMediaStreamConnection_RTAClient::_tStreamChunk chunk;
    double* channel = nullptr;
    chunk.ChannelCount = 1;
    // The chunk refers to the variable and not to the samples, so setting the variable in the loop
    // is enough to move the chunk along the tone.
    chunk.PData = &channel;
    chunk.SampleCount = 960;
    {
      TAllocationGuard guard;
      for (int64_t k = 1; k < 50; ++k) {
        // The chunk wants a pointer to mutable samples, while the tone is constant and shared by
        // all cases; the samples must stay unchanged.
        channel = const_cast<double*>(tone.data()) + k * 960;
        chunk.Position = uint64_t(k * 960);
        // A chunk of 960 samples lasts 20 ms, so k * 20 is its start time. The limit is updated
        // before the chunk is processed, so that it already applies to the periods due in it.
        rig.Trigger()->Periodic_StreamDataAvailableFrom__msUpdate(double(k) * 20 + c.AvailableAhead__ms);
        rig.Trigger()->StreamDataProcess(&chunk);
      }
      EXPECT_EQ(guard.Allocations(), 0);
      EXPECT_EQ(guard.Deallocations(), 0);
    }
    if (c.Logs) {
      EXPECT_GT(rig.Recorder().Entries.size(), loggedBefore);
    } else {
      EXPECT_FALSE(rig.Expired().empty());
    }
    // The edited 12 ms less 2 ms of pretriggering are 480 samples; the old 10 ms would give 384.
    // So the change of copies did happen inside the guarded part.
    EXPECT_EQ(rig.Trigger()->DurationOn__samplesGet(), 480);
  }
}

}  // namespace
}  // namespace kyx::test
