// The trigger between two threads, as the analysis buffer client drives it:
// this test's main thread is the user-interface thread (settings, resets,
// the event pump's deliveries), a second thread plays the media-server
// thread (chunks).

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaStreamTrigger.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Threads.h"
#include "tests/lib/MediaServer/VCL/kyxMediaStreamTriggerTestUtil.h"
#include "tests/lib/MediaServer/kyxMediaServerFakes.h"

namespace kyx::test {
namespace {

// ACount samples of a 1 kHz sine at 48000 Hz.
std::vector<double> TrigThrTone(int64_t ACount) {
  std::vector<double> result(static_cast<size_t>(ACount));
  for (int64_t i = 0; i < ACount; ++i) result[size_t(i)] = std::sin(2 * std::numbers::pi * double(i) / 48.0);
  return result;
}

// Runs AWork on a second thread; false when it raised (AFailure says what).
struct TTrigThrWorker {
  std::atomic<bool> Done{false};
  std::string Failure;
  std::thread Thread;

  explicit TTrigThrWorker(const std::function<void()>& AWork)
      : Thread([this, AWork] {
          try {
            AWork();
          } catch (const std::exception& E) {
            Failure = E.what();
          } catch (...) {
            Failure = "unknown exception";
          }
          Done.store(true, std::memory_order_release);
        }) {}
  ~TTrigThrWorker() {
    if (Thread.joinable()) Thread.join();
  }
  void Join() { Thread.join(); }
};

// Feeds AChunks chunks of 960 samples of ASamples from APosition on.
void TrigThrStream(TTrigRTRig& ARig, const std::vector<double>& ASamples, uint64_t APosition) {
  ARig.Feed(ASamples, APosition, 960, 1, ARig.Trigger()->SampleRateGet()->Duration__msOf(int64_t(APosition)));
}

// Every logged change leads to a state that may follow the one before it.
bool TrigThrSequenceValid(const std::vector<TkyxMediaStreamTriggerLogEntry>& AEntries, std::string& AWhy) {
  for (size_t i = 0; i < AEntries.size(); ++i) {
    const TkyxMediaStreamTriggerState state = AEntries[i].State;
    if (state != mstsOn && state != mstsHold && state != mstsOff) {
      AWhy = "entry " + std::to_string(i) + " has state " + std::to_string(int(state));
      return false;
    }
    if (i == 0) continue;
    const TkyxMediaStreamTriggerState before = AEntries[i - 1].State;
    const bool allowed = (before == mstsOn && state != mstsOn) || (before == mstsHold && state == mstsOff) ||
                         (before == mstsOff && state == mstsOn);
    if (!allowed) {
      AWhy = "entry " + std::to_string(i) + " follows " + std::to_string(int(before)) + " with " +
             std::to_string(int(state));
      return false;
    }
  }
  return true;
}

class TTrigThrExpiredReceiver : public TObject {
public:
  std::vector<TkyxMediaStream_RTAEventArgs> Args;
  int32_t OffMainThread = 0;
  void Triggered(TkyxMediaStream_RTAEventBase* ASender, const TkyxMediaStream_RTAEventArgs& AArgs) {
    if (!IsMainThread()) ++OffMainThread;
    Args.push_back(AArgs);
  }
};

// The user interface edits every kind of setting while chunks stream; the
// media-server thread never waits and sees each copy whole.
TEST(kyxMediaStreamTriggerThread, SettingsEditedWhileAnotherThreadStreams) {
  TTrigRTRig rig;
  rig.Threshold(mstmRaise, 0.5);
  rig.Trigger()->_Reset(48000);
  const std::vector<double> tone = TrigThrTone(960 * 50);
  // The worker streams until the user interface has made its edits during
  // the stream (bounded: at most 4000 runs of the tone).
  std::atomic<int32_t> editCount{0};
  std::atomic<int64_t> streamed{0};
  TTrigThrWorker worker([&] {
    for (int32_t run = 0; run < 20 || (editCount.load() < 200 && run < 4000); ++run) {
      TrigThrStream(rig, tone, uint64_t(run) * tone.size());
      streamed.store(int64_t(run + 1) * int64_t(tone.size()));
    }
  });
  int32_t edits = 0;
  while (!worker.Done.load(std::memory_order_acquire)) {
    TkyxMediaStreamTriggerProperties* props = rig.Props();
    switch (edits % 8) {
      case 0: props->Acquision__msSet(10 + edits % 3 * 10); break;
      case 1: props->Holdoff__msSet(edits % 2 * 3); break;
      case 2: props->ModeSet(mstmFall); break;
      case 3: props->Param_ThresholdGet()->LevelSet(edits % 2 ? 0.25 : -0.25); break;
      case 4: rig.Periodic(double(edits % 40), 20, edits % 3); break;
      case 5: props->Param_PeriodicGet()->Setup(double(edits % 50), 15, 0); break;
      case 6: props->ModeSet(mstmDisabled); break;
      default: rig.Threshold(mstmRaise, 0.5, edits % 2 * 5); break;
    }
    editCount.store(++edits);
    std::this_thread::yield();
  }
  worker.Join();
  EXPECT_EQ(worker.Failure, "");
  EXPECT_GE(edits, 200);
  EXPECT_EQ(rig.Trigger()->Position_Get(), streamed.load());
  std::string why;
  EXPECT_TRUE(TrigThrSequenceValid(rig.Recorder().Entries, why)) << why;
  EXPECT_FALSE(rig.Recorder().Entries.empty());
  // The last edit reaches the next chunk whole.
  rig.Threshold(mstmRaise, 0.5);
  rig.Timing(25, 5, 2);
  TTrigThrWorker last([&] { rig.FeedZeros(960, uint64_t(streamed.load())); });
  last.Join();
  EXPECT_EQ(last.Failure, "");
  EXPECT_EQ(rig.Trigger()->DurationOn__samplesGet(), 960);
  EXPECT_EQ(rig.Trigger()->DurationPretrigger__samplesGet(), 240);
  EXPECT_EQ(rig.Trigger()->DurationHoldoff__samplesGet(), 96);
}

// A wait time-out and skipped periods reach the event's handler through the
// started queue's pump, on this (the user-interface) thread.
TEST(kyxMediaStreamTriggerThread, ExpirationsArriveThroughTheStartedEventQueue) {
  TTrigRTRig rig;
  TTrigThrExpiredReceiver receiver;
  rig.Event()->OnTriggeredSet(
      TkyxMediaStream_RTAEventBase::_tOnTriggered::Of(&receiver, &TTrigThrExpiredReceiver::Triggered));
  rig.Threshold(mstmRaise, 2, 100);  // never crosses: expires at 4800
  rig.Trigger()->_Reset(48000);
  rig.Queue()->Start(tpHighest);
  TTrigThrWorker worker([&] { rig.FeedZeros(960 * 20, 0, 960); });
  EXPECT_TRUE(WaitUntil(
      [&] {
        return worker.Done.load(std::memory_order_acquire) && !receiver.Args.empty();
      },
      20000));
  worker.Join();
  EXPECT_EQ(worker.Failure, "");
  ASSERT_EQ(receiver.Args.size(), 1u);
  EXPECT_EQ(receiver.Args[0].Position, 4800);
  EXPECT_TRUE(rig.Trigger()->ExpiredGet()->IsSourceOf(receiver.Args[0]));
  EXPECT_EQ(receiver.OffMainThread, 0);

  // Periods the client no longer holds: told at their ends (1000 Hz: 120, 140, 160).
  rig.Timing(10, 0, 0);
  rig.Periodic(100, 20, 0);
  rig.Trigger()->_Reset(1000);
  receiver.Args.clear();
  TTrigThrWorker skipping([&] { rig.FeedZeros(60, 200, 20, 150); });
  EXPECT_TRUE(WaitUntil(
      [&] {
        return skipping.Done.load(std::memory_order_acquire) && receiver.Args.size() >= 3;
      },
      20000));
  skipping.Join();
  EXPECT_EQ(skipping.Failure, "");
  std::vector<int64_t> positions;
  for (const TkyxMediaStream_RTAEventArgs& args : receiver.Args) positions.push_back(args.Position);
  EXPECT_EQ(positions, (std::vector<int64_t>{120, 140, 160}));
  rig.Queue()->Stop();
}

// A reset reached on another thread fails before it changes anything; the
// way the analysis core takes at a format change, a reset on the
// user-interface thread between two runs of chunks, converts the settings at
// the new rate.
TEST(kyxMediaStreamTriggerThread, AResetOffTheUserInterfaceThreadFailsAndOnItTakesTheNewRate) {
  TTrigRTRig rig;
  rig.Threshold(mstmRaise, 0.5);
  rig.Trigger()->_Reset(48000);
  const std::vector<double> tone = TrigThrTone(9600);
  TTrigThrWorker first([&] { TrigThrStream(rig, tone, 0); });
  first.Join();
  ASSERT_EQ(first.Failure, "");
  const TkyxMediaStreamTriggerLogEntry current = rig.Trigger()->LogEntryCurrentGet();
  const std::vector<std::string> logged = rig.StateLog();
  ASSERT_FALSE(logged.empty());

  bool refused = false;
  TTrigThrWorker offThread([&] {
    try {
      rig.Trigger()->_Reset(96000);
    } catch (const EAssertionFailed&) {
      refused = true;
    }
  });
  offThread.Join();
  EXPECT_TRUE(refused);
  EXPECT_EQ(rig.Trigger()->SampleRateGet()->Value__Hz(), 48000u);
  EXPECT_EQ(rig.Trigger()->DurationOn__samplesGet(), 960);
  EXPECT_TRUE(rig.Trigger()->LogEntryCurrentGet() == current);
  EXPECT_EQ(rig.Trigger()->Position_Get(), 9600);
  EXPECT_EQ(rig.StateLog(), logged);

  rig.Trigger()->_Reset(96000);
  EXPECT_EQ(rig.Trigger()->DurationOn__samplesGet(), 1920);
  rig.Recorder().Entries.clear();
  std::vector<double> step(4000, 0.0);
  step[1000] = 1.0;
  TTrigThrWorker second([&] { TrigThrStream(rig, step, 0); });
  second.Join();
  EXPECT_EQ(second.Failure, "");
  EXPECT_EQ(rig.Log(), (std::vector<std::string>{"1000 on", "2920 off"}));
}

}  // namespace
}  // namespace kyx::test
