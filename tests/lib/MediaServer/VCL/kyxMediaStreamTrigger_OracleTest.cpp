// The trigger against the reference logs of tests/reference/make_trigger.py:
// tone bursts, noisy steps, ramps that stop exactly on the level, DC
// offsets, both polarities, a trigger channel outside the chunk, timing
// alone and periodic schedules, each at 44100, 48000, 96000 and 192000 Hz.
//
// The test plays the analysis buffer client: `_Reset` with the rate on this,
// the user-interface thread; on a second thread, acting as the media-server
// thread, per chunk `Periodic_StreamDataAvailableFrom__msUpdate` then
// `StreamDataProcess`; the state log recorded through `OnStateLog`; `Expired`
// aimed at an event on a started event queue, so that the wait time-outs and
// skipped periods arrive through the real pump.
//
// Every run is fed in chunks of 1, 7, 333, 960 and 4096 samples and of
// seeded random sizes, and must give the reference's state log and
// expirations:
// - on a trigger right after creation, its default settings set to the case;
// - on one trigger run at every rate in turn, with a rate change between runs;
// - on a trigger whose stream changes its rate in the middle of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "lib/MediaServer/kyxMediaStream_RTAEvent.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Dispatcher.h"
#include "tests/lib/MediaServer/VCL/kyxMediaStreamTriggerTestUtil.h"
#include "tests/lib/MediaServer/VCL/kyxMediaStreamTrigger_OracleCases.h"
#include "tests/lib/MediaServer/kyxMediaStream_RTAEventTestUtil.h"

namespace kyx {
namespace {

using test::TTrigOracleCase;
using test::TTrigOracleEntry;
using test::TTrigOracleRun;
using TTrigOracleChunk = TkyxMediaStreamConnection_RTAClient::_tStreamChunk;

constexpr uint32_t CTrigOracle_Rates[] = {44100, 48000, 96000, 192000};
// 0 stands for seeded random sizes.
constexpr int32_t CTrigOracle_Chunkings[] = {1, 7, 333, 960, 4096, 0};

const std::vector<TTrigOracleCase>& TrigOracle_Cases() {
  static const std::vector<TTrigOracleCase> cases =
      test::TrigOracle_CasesRead(std::string(KYX_TEST_DATA_DIR) + "/trigger_cases.txt");
  return cases;
}

// The signal of ACase at ARate, one vector per chunk channel: the trigger
// channel carries the signal, the others its negation (so that reading the
// wrong channel shows); with the trigger channel outside the chunk every
// channel carries the signal.
std::vector<std::vector<double>> TrigOracle_Channels(const TTrigOracleCase& ACase, uint32_t ARate) {
  const std::vector<double> signal = test::TrigOracle_SignalRead(std::string(KYX_TEST_DATA_DIR) + "/trigger_" +
                                                                 ACase.Signal + "_" + std::to_string(ARate) + ".f64");
  std::vector<std::vector<double>> channels;
  const bool inside = ACase.Channel >= 0 && ACase.Channel < ACase.Channels;
  for (int32_t ch = 0; ch < ACase.Channels; ++ch) {
    std::vector<double> data = signal;
    if (inside && ch != ACase.Channel) {
      for (double& x : data) x = -x;
    }
    channels.push_back(std::move(data));
  }
  return channels;
}

TkyxMediaStreamTriggerMode TrigOracle_Mode(const std::string& AMode) {
  if (AMode == "raise") return mstmRaise;
  if (AMode == "fall") return mstmFall;
  if (AMode == "periodic") return mstmPeriodic;
  return mstmDisabled;
}

// Sets the settings of ACase into AProperties, as a tool edits them.
void TrigOracle_SettingsApply(TkyxMediaStreamTriggerProperties* AProperties, const TTrigOracleCase& ACase) {
  AProperties->Acquision__msSet(ACase.Acq);
  AProperties->Pretriggering__msSet(ACase.Pre);
  AProperties->Holdoff__msSet(ACase.Hold);
  AProperties->ModeSet(TrigOracle_Mode(ACase.Mode));
  if (ACase.Mode == "raise" || ACase.Mode == "fall") {
    TkyxMediaStreamTriggerModeParameters_Threshold* p = AProperties->Param_ThresholdGet();
    p->ChannelSet(ACase.Channel);
    p->LevelSet(ACase.Level);
    p->WaitTimeMax__msSet(ACase.Wait);
  } else if (ACase.Mode == "periodic") {
    AProperties->Param_PeriodicGet()->Setup(ACase.Delay, ACase.Period, ACase.Count);
  }
}

// Records what reaches the user-interface thread and the state log.
class TTrigOracleRecorder : public TComponent {
public:
  explicit TTrigOracleRecorder(TComponent* AOwner) : TComponent(AOwner) {}

  void Triggered(TkyxMediaStream_RTAEventBase* ASender, const TkyxMediaStream_RTAEventArgs& AArgs) {
    if (ASender == Marker) ++Markers;
    else Expired.push_back(AArgs.Position);
  }
  void StateLogged(TkyxMediaStreamTrigger* /*ASender*/, const TkyxMediaStreamTriggerLogEntry& AEntry) {
    Log.push_back(AEntry);
  }

  TkyxMediaStream_RTAEventBase* Marker = nullptr;
  int32_t Markers = 0;
  std::vector<int64_t> Expired;
  // Written on the media-server thread while it runs, read after it ended.
  std::vector<TkyxMediaStreamTriggerLogEntry> Log;
};

// A trigger owned like the buffer client's, its Expired aimed at an event of
// a started queue; a marker event on the same queue tells when everything
// raised before it has been delivered.
class kyxMediaStreamTriggerThreadOracle : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(TrigOracle_Cases().empty()) << "no cases in " << KYX_TEST_DATA_DIR;
    Owner = std::make_unique<TComponent>(nullptr);
    Queue = Create<TkyxMediaStream_RTAEventQueue>(Owner.get());
    Recorder = Create<TTrigOracleRecorder>(Owner.get());
    ExpiredEvent = Create<TkyxMediaStream_RTAEvent>(Owner.get());
    MarkerEvent = Create<TkyxMediaStream_RTAEvent>(Owner.get());
    Recorder->Marker = MarkerEvent;
    for (TkyxMediaStream_RTAEvent* event : {ExpiredEvent, MarkerEvent}) {
      event->QueueSet(Queue);
      event->OnTriggeredSet(TkyxMediaStream_RTAEventBase::_tOnTriggered::Of(Recorder, &TTrigOracleRecorder::Triggered));
    }
    ExpiredSource.TargetSet(ExpiredEvent);
    MarkerSource.TargetSet(MarkerEvent);
    Queue->Start(tpNormal);
  }
  void TearDown() override {
    if (Queue != nullptr) {
      Queue->Stop();
      EXPECT_TRUE(rtaevent_test::ServeUntil([&] { return !Queue->PumpAttached(); }));
    }
    Owner.reset();
  }

  TkyxMediaStreamTrigger* TriggerCreate(const TTrigOracleCase& ACase) {
    auto* trigger = Create<TkyxMediaStreamTrigger>(Owner.get());
    trigger->ExpiredSet(&ExpiredSource);
    trigger->OnStateLogSet(
        TkyxMediaStreamTrigger::_tStateLogNotifyProc::Of(Recorder, &TTrigOracleRecorder::StateLogged));
    TrigOracle_SettingsApply(trigger->PropertiesGet(), ACase);
    return trigger;
  }

  // Feeds samples [AFrom, ATo) of AChannels to ATrigger on a thread of its
  // own in chunks of AChunking (0: random sizes), with the case's oldest held
  // stream time before each chunk, then raises the marker and waits until it
  // has been delivered.
  void Feed(TkyxMediaStreamTrigger* ATrigger, const TTrigOracleCase& ACase,
            const std::vector<std::vector<double>>& AChannels, int64_t AFrom, int64_t ATo, int32_t AChunking,
            uint32_t ASeed) {
    const int32_t markers = Recorder->Markers;
    std::string failure;
    std::thread media([&] {
      try {
        FeedChunks(ATrigger, ACase, AChannels, AFrom, ATo, AChunking, ASeed);
      } catch (const std::exception& e) {
        failure = e.what();
      }
      MarkerSource.Trigger(ATo);
    });
    media.join();
    ASSERT_EQ(failure, "") << "the media-server thread failed";
    ASSERT_TRUE(rtaevent_test::ServeUntil([&] { return Recorder->Markers > markers; }))
        << "the marker never came through the pump";
  }

  // The chunks of Feed, on the calling thread.
  static void FeedChunks(TkyxMediaStreamTrigger* ATrigger, const TTrigOracleCase& ACase,
                         const std::vector<std::vector<double>>& AChannels, int64_t AFrom, int64_t ATo,
                         int32_t AChunking, uint32_t ASeed) {
    std::mt19937 rng(ASeed);
    std::uniform_int_distribution<int32_t> sizes(1, 1500);
    std::vector<double*> data(AChannels.size());
    TTrigOracleChunk chunk;
    chunk.ChannelCount = static_cast<int32_t>(AChannels.size());
    chunk.PData = data.data();
    for (int64_t at = AFrom; at < ATo;) {
      const int64_t size = std::min<int64_t>(AChunking > 0 ? AChunking : sizes(rng), ATo - at);
      for (size_t ch = 0; ch < AChannels.size(); ++ch)
        data[ch] = const_cast<double*>(AChannels[ch].data()) + at;
      chunk.Position = static_cast<uint64_t>(at);
      chunk.SampleCount = static_cast<int32_t>(size);
      ATrigger->Periodic_StreamDataAvailableFrom__msUpdate(ACase.Available);
      ATrigger->StreamDataProcess(&chunk);
      at += size;
    }
  }

  // The recorded log and expirations against AExpected (entries before
  // ALimit, expirations raised before ALimit) followed by AThen.
  void Check(const TTrigOracleRun& AExpected, int64_t ALimit, const TTrigOracleRun* AThen) {
    std::vector<std::string> log;
    std::vector<int64_t> expired;
    auto text = [](const TTrigOracleEntry& AEntry) { return std::to_string(AEntry.Position) + " " + AEntry.State; };
    for (const TTrigOracleEntry& e : AExpected.Log) {
      if (e.Position < ALimit) log.push_back(text(e));
    }
    for (const test::TTrigOracleExpired& e : AExpected.Expired) {
      if (e.RaisedBy < ALimit) expired.push_back(e.Position);
    }
    if (AThen != nullptr) {
      for (const TTrigOracleEntry& e : AThen->Log) log.push_back(text(e));
      for (const test::TTrigOracleExpired& e : AThen->Expired) expired.push_back(e.Position);
    }
    std::sort(expired.begin(), expired.end());
    std::vector<int64_t> got = Recorder->Expired;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(test::TrigRTText(Recorder->Log), log);
    EXPECT_EQ(got, expired);
    Recorder->Log.clear();
    Recorder->Expired.clear();
  }

  std::unique_ptr<TComponent> Owner;
  TkyxMediaStream_RTAEventQueue* Queue = nullptr;
  TTrigOracleRecorder* Recorder = nullptr;
  TkyxMediaStream_RTAEvent* ExpiredEvent = nullptr;
  TkyxMediaStream_RTAEvent* MarkerEvent = nullptr;
  TkyxMediaStream_RTAEventSource ExpiredSource;
  TkyxMediaStream_RTAEventSource MarkerSource;
};

std::string TrigOracle_Chunking(int32_t AChunking) {
  return AChunking > 0 ? "chunks of " + std::to_string(AChunking) : "random chunks";
}

TEST_F(kyxMediaStreamTriggerThreadOracle, RightAfterCreationEveryChunkingGivesTheReferenceLog) {
  uint32_t seed = 1;
  for (const TTrigOracleCase& c : TrigOracle_Cases()) {
    for (uint32_t rate : CTrigOracle_Rates) {
      const TTrigOracleRun* expected = c.RunOf(rate, 0);
      ASSERT_NE(expected, nullptr) << c.Name << " @ " << rate;
      const std::vector<std::vector<double>> channels = TrigOracle_Channels(c, rate);
      ASSERT_EQ(static_cast<int64_t>(channels[0].size()), expected->Length) << c.Name;
      for (int32_t chunking : CTrigOracle_Chunkings) {
        SCOPED_TRACE(c.Name + " @ " + std::to_string(rate) + " Hz, " + TrigOracle_Chunking(chunking));
        TkyxMediaStreamTrigger* trigger = TriggerCreate(c);
        trigger->_Reset(rate);
        Feed(trigger, c, channels, 0, expected->Length, chunking, ++seed);
        Check(*expected, expected->Length, nullptr);
        delete trigger;
      }
    }
  }
}

TEST_F(kyxMediaStreamTriggerThreadOracle, ARateChangeBetweenRunsGivesTheLogOfTheNewRate) {
  uint32_t seed = 100;
  for (const TTrigOracleCase& c : TrigOracle_Cases()) {
    for (int32_t chunking : CTrigOracle_Chunkings) {
      TkyxMediaStreamTrigger* trigger = TriggerCreate(c);
      // Twice round the rates: the second round also changes from the
      // highest rate back down to the lowest.
      for (int32_t round = 0; round < 2; ++round) {
        for (uint32_t rate : CTrigOracle_Rates) {
          SCOPED_TRACE(c.Name + " @ " + std::to_string(rate) + " Hz, round " + std::to_string(round) + ", " +
                       TrigOracle_Chunking(chunking));
          const TTrigOracleRun* expected = c.RunOf(rate, 0);
          ASSERT_NE(expected, nullptr);
          trigger->_Reset(rate);
          Feed(trigger, c, TrigOracle_Channels(c, rate), 0, expected->Length, chunking, ++seed);
          Check(*expected, expected->Length, nullptr);
        }
      }
      delete trigger;
    }
  }
}

TEST_F(kyxMediaStreamTriggerThreadOracle, ARateChangeDuringARunGivesTheLogOfEachRateFromWhereItBegan) {
  uint32_t seed = 1000;
  for (const TTrigOracleCase& c : TrigOracle_Cases()) {
    for (size_t i = 0; i < std::size(CTrigOracle_Rates); ++i) {
      const uint32_t before = CTrigOracle_Rates[(i + std::size(CTrigOracle_Rates) - 1) % std::size(CTrigOracle_Rates)];
      const uint32_t after = CTrigOracle_Rates[i];
      const TTrigOracleRun* first = c.RunOf(before, 0);
      const TTrigOracleRun* second = c.ResumeOf(after);
      ASSERT_NE(first, nullptr);
      ASSERT_NE(second, nullptr);
      const std::vector<std::vector<double>> channelsBefore = TrigOracle_Channels(c, before);
      const std::vector<std::vector<double>> channelsAfter = TrigOracle_Channels(c, after);
      for (int32_t chunking : CTrigOracle_Chunkings) {
        SCOPED_TRACE(c.Name + ", " + std::to_string(before) + " Hz to " + std::to_string(after) + " Hz at " +
                     std::to_string(second->Start) + ", " + TrigOracle_Chunking(chunking));
        TkyxMediaStreamTrigger* trigger = TriggerCreate(c);
        trigger->_Reset(before);
        Feed(trigger, c, channelsBefore, 0, second->Start, chunking, ++seed);
        // The format hand-over: no chunk flows while the user-interface
        // thread resets the trigger with the new rate; the stream goes on
        // from where it was.
        trigger->_Reset(after);
        Feed(trigger, c, channelsAfter, second->Start, second->Length, chunking, ++seed);
        Check(*first, second->Start, second);
        delete trigger;
      }
    }
  }
}

}  // namespace
}  // namespace kyx
