// The buffer client under load from both sides at once: a second thread
// plays the media-server thread and writes 10 s of a two-channel stream into
// the client's sink in 480-frame blocks as fast as it can, while this
// thread, the user-interface one, keeps flushing, changes the analysis
// properties back and forth (so that the state and both output queues are
// rebuilt while the stream runs), adds and removes data-slot bindings and
// resets the acquisitions. Under ThreadSanitizer nothing may be reported;
// in every build each acquisition a flush delivers must hold the stream's
// own samples at its positions.
//
// The stream is a model that a test can recompute from a position alone: a
// ramp that is exact in float, different on each channel and never 0, so
// that the zeros of positions the history does not hold (before a state
// that was swapped in started, or older than its depth) are told apart.
// Such a truncated acquisition is counted, and so are the overruns the
// client reports; no sample may ever differ from the model. Every slot
// starts at its stamp less the acquisition length it was made with; only
// its leading samples may be zeros. The acquisitions' starts, ends and
// cancellations are counted through their events, and every start that
// did not end is laid to a reset or a rebuild of the queues.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "lib/MediaServer/kyxMediaFormats.h"
#include "lib/MediaServer/kyxMediaStream_RTAEvent.h"
#include "platform/rtl/Dispatcher.h"
#include "tests/lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_LoopTestUtil.h"

namespace kyx::test {
namespace {

using namespace kyx::BufferClient_RTA;

constexpr uint32_t CBCSoak_Rate = 48000;
constexpr uint32_t CBCSoak_Block = 480;
constexpr uint16_t CBCSoak_Channels = 2;
constexpr uint64_t CBCSoak_Frames = 10 * uint64_t(CBCSoak_Rate);
constexpr int32_t CBCSoak_Lead = 8;
// The acquisition lengths the run switches between (20 and 40 ms).
constexpr int32_t CBCSoak_AcquisitionShort = int32_t(CBCSoak_Rate / 50);
constexpr int32_t CBCSoak_AcquisitionLong = 2 * CBCSoak_AcquisitionShort;

// Channel 0 rises by 2^-21 per sample from 2^-21, channel 1 is its negative
// half; both wrap after 2^20 samples (about 22 s, longer than the run).
double BCSoak_Model(int64_t APosition, int32_t AChannel) {
  const double v = double((APosition & 0xFFFFF) + 1) * 0x1p-21;
  return AChannel == 0 ? v : -0.5 * v;
}

// What the flushes delivered.
struct TBCSoakTally {
  int64_t Full = 0;
  int64_t Truncated = 0;
  int64_t Empty = 0;
  int64_t Wrong = 0;
  int64_t QueueXRUNs = 0;
  // Through the events.
  int64_t Starts = 0;
  int64_t Dones = 0;
  int64_t Cancels = 0;
  // Notifications of the data-slot bindings.
  int64_t BindingUpdates = 0;
  std::string FirstWrong;
};

class TBCSoakConsumer : public TObject {
public:
  explicit TBCSoakConsumer(TkyxMediaStreamSink_BufferClient_RTA* AClient) : FClient(AClient) {}

  // Checks every acquisition the flush loaded against the model: the slot
  // holds the ALength samples before its stamp (ALength one of the
  // acquisition lengths in use); its leading samples may be zeros
  // (positions the history did not hold), the rest is the model.
  void BuffersFlush(TObject*, _tBuffers* ABuffers) {
    for (int32_t ch = 0; ch < ABuffers->Count() && ch < CBCSoak_Channels; ++ch) {
      TkyxDataSlotVectorOfDouble* slot = nullptr;
      if (!ABuffers->SlotGetCheck(ch, dsbskAcquision, slot)) continue;
      const int64_t end = slot->TSUpdated();
      if (end <= FLastEnd[ch]) continue;
      FLastEnd[ch] = end;
      const int32_t n = slot->Dimention();
      if (n != CBCSoak_AcquisitionShort && n != CBCSoak_AcquisitionLong) {
        ++Tally.Wrong;
        if (Tally.FirstWrong.empty()) Tally.FirstWrong = "an acquisition of " + std::to_string(n) + " samples";
        continue;
      }
      int32_t first = 0;
      while (first < n && slot->Vector->ElementGet(first) == 0) ++first;
      if (first == n) {
        ++Tally.Empty;
        continue;
      }
      const int64_t from = end - n;
      bool wrong = false;
      for (int32_t i = first; i < n && !wrong; ++i) {
        if (slot->Vector->ElementGet(i) != BCSoak_Model(from + i, ch)) {
          wrong = true;
          if (Tally.FirstWrong.empty())
            Tally.FirstWrong = "channel " + std::to_string(ch) + ", position " + std::to_string(from + i) + ": " +
                               std::to_string(slot->Vector->ElementGet(i)) + " instead of " +
                               std::to_string(BCSoak_Model(from + i, ch));
        }
      }
      if (wrong) {
        ++Tally.Wrong;
      } else if (first > 0) {
        ++Tally.Truncated;
      } else {
        ++Tally.Full;
      }
    }
  }

  // The raw acquisition slot exists only once someone asks for it.
  void ChannelBuffersBind(TObject*, int32_t, uint16_t, _tChannelBuffers* ABuffers) {
    ABuffers->SlotGetForce(dsbskAcquision);
  }

  void EventTriggered(TkyxMediaStream_RTAEventBase*, const TkyxMediaStream_RTAEventArgs& AArgs) {
    if (FClient->QueueXRUNGet()->IsSourceOf(AArgs)) ++Tally.QueueXRUNs;
    if (FClient->AcquisionStartGet()->IsSourceOf(AArgs)) ++Tally.Starts;
    if (FClient->AcquisionDoneGet()->IsSourceOf(AArgs)) ++Tally.Dones;
    if (FClient->AcquisionCanceledGet()->IsSourceOf(AArgs)) ++Tally.Cancels;
  }

  void BindingUpdated(TkyxMediaStreamSink_RTAClientDataSlotBinding*, TkyxDataSlotVectorOfDouble*) {
    ++Tally.BindingUpdates;
  }

  TBCSoakTally Tally;

private:
  TkyxMediaStreamSink_BufferClient_RTA* FClient;
  int64_t FLastEnd[CBCSoak_Channels] = {-1, -1};
};

TEST(kyxBufferClientRTAThreadSoak, TenSecondsAtFullSpeedWhileTheUserInterfaceReconfiguresAndResets) {
  TBCLoopComponents components(false);
  TkyxMediaStreamSink_BufferClient_RTA* client = components.Client;
  TkyxMediaStream_RTAEventQueue* queue = components.Queue;
  TkyxMediaStream_RTAEvent* event = components.Event;
  TBCSoakConsumer consumer(client);
  event->OnTriggeredSet(TkyxMediaStream_RTAEventBase::_tOnTriggered::Of(&consumer, &TBCSoakConsumer::EventTriggered));
  for (TkyxMediaStream_RTAEventSource* source : {client->QueueXRUNGet(), client->AcquisionStartGet(),
                                                 client->AcquisionDoneGet(), client->AcquisionCanceledGet()})
    source->TargetSet(event);
  client->OnChannelBuffersBindSet(TkyxMediaStreamSink_BufferClient_RTA::_tChannelBuffersBindEvent::Of(
      &consumer, &TBCSoakConsumer::ChannelBuffersBind));
  client->OnBuffersFlushSet(
      TkyxMediaStreamSink_BufferClient_RTA::_tBuffersFlushEvent::Of(&consumer, &TBCSoakConsumer::BuffersFlush));
  TkyxMediaStreamRTAProperties* properties = client->PropertiesGet();
  TkyxMediaStreamTriggerProperties* trigger = properties->TriggerGet();
  ASSERT_NE(trigger, nullptr);
  trigger->ModeSet(mstmPeriodic);
  trigger->Param_PeriodicGet()->Setup(0, 50, 0);
  trigger->Acquision__msSet(20);
  properties->ScopeTimeWindow__msSet(50);
  client->ActiveSet(true);

  const IRef<IkyxMediaFormat> format = TkyxMediaFormat_WaveData::CoCreate<float>(CBCSoak_Channels, 0);
  IRef<IkyxMediaStreamSink2> sink = client->StreamSinkDefaultCreate("Analysis @ soak");
  sink->SampleRateChanged(CBCSoak_Rate);
  sink->Reset(kyxmscsDisconnected, kyxmscsStopped, format);
  sink->BuffersInitializedNotify(format->BufferSizeOf(2 * CBCSoak_Block), 2);
  sink->Reset(kyxmscsStopped, kyxmscsPaused, format);
  sink->Reset(kyxmscsPaused, kyxmscsRunning, format);
  queue->Start(tpHigher);

  // The media-server thread: 10 s of stream without pauses, except that it
  // never runs more than CBCSoak_Lead blocks ahead of the user-interface
  // thread's rounds (so that every kind of operation meets the stream).
  std::atomic<bool> stop{false};
  std::atomic<int32_t> rounds{0};
  std::atomic<uint64_t> fed{0};
  std::atomic<int32_t> writeFailures{0};
  std::thread server([&] {
    std::vector<float> block(size_t(CBCSoak_Block) * CBCSoak_Channels);
    TkyxMediaStreamChunkHeader header;
    header.BufferSizeInBytes = block.size() * sizeof(float);
    header.PBufferFormat = &format;
    for (uint64_t position = 0; position < CBCSoak_Frames && !stop.load(std::memory_order_acquire);
         position += CBCSoak_Block) {
      while (position / CBCSoak_Block > uint64_t(CBCSoak_Lead) * uint64_t(rounds.load() + 1) &&
             !stop.load(std::memory_order_acquire))
        std::this_thread::yield();
      for (uint32_t i = 0; i < CBCSoak_Block; ++i)
        for (int32_t c = 0; c < CBCSoak_Channels; ++c)
          block[size_t(i) * CBCSoak_Channels + size_t(c)] = float(BCSoak_Model(int64_t(position + i), c));
      header.Position = position;
      if (sink->Write(&header, block.data()) != S_OK) writeFailures.fetch_add(1);
      fed.store(position + CBCSoak_Block, std::memory_order_release);
    }
  });

  int32_t changes = 0, resets = 0, bindingsAdded = 0;
  std::vector<std::unique_ptr<TkyxMediaStreamSink_RTAClientDataSlotBinding>> bindings;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (fed.load(std::memory_order_acquire) < CBCSoak_Frames && std::chrono::steady_clock::now() < limit) {
    CheckSynchronize(1);
    client->Flush();
    queue->Pump();
    const int32_t round = rounds.fetch_add(1) + 1;
    if (round % 4 == 0) {
      // Both the state (a DC ring or none) and the queues' definitions change.
      const bool on = (changes++ % 2) == 0;
      properties->DCTimeWeighting__msSet(on ? 10 : 0);
      trigger->Acquision__msSet(on ? 40 : 20);
    }
    {
      // A binding comes (on either channel, the raw or the DC acquisition),
      // the oldest of four goes.
      auto binding = std::make_unique<TkyxMediaStreamSink_RTAClientDataSlotBinding>(nullptr);
      binding->SlotKindSet(round % 2 == 0 ? dsbskAcquision : dsbskAcquisionDC);
      binding->ChannelSet((round / 2) % CBCSoak_Channels);
      binding->OnDataUpdatedSet(TkyxMediaStreamSink_RTAClientDataSlotBinding::_tDataUpdatedEvent::Of(
          &consumer, &TBCSoakConsumer::BindingUpdated));
      binding->DataSourceSet(client);
      bindings.push_back(std::move(binding));
      ++bindingsAdded;
      if (bindings.size() > 4) bindings.erase(bindings.begin());
    }
    if (round % 5 == 0) {
      client->AcquisitionsReset();
      ++resets;
    }
  }
  stop.store(true, std::memory_order_release);
  server.join();
  bindings.clear();
  sink->Reset(kyxmscsRunning, kyxmscsStopped, format);
  sink->Reset(kyxmscsStopped, kyxmscsDisconnected, format);
  sink.reset();
  queue->Pump();
  queue->Stop();

  const TBCSoakTally& t = consumer.Tally;
  RecordProperty("full", std::to_string(t.Full));
  RecordProperty("truncated", std::to_string(t.Truncated));
  RecordProperty("empty", std::to_string(t.Empty));
  RecordProperty("queue_xruns", std::to_string(t.QueueXRUNs));
  RecordProperty("rounds", std::to_string(rounds.load()));
  RecordProperty("starts", std::to_string(t.Starts));
  RecordProperty("dones", std::to_string(t.Dones));
  RecordProperty("cancels", std::to_string(t.Cancels));
  RecordProperty("binding_updates", std::to_string(t.BindingUpdates));
  ASSERT_GE(fed.load(), CBCSoak_Frames) << "the stream did not run its 10 s within five minutes";
  EXPECT_EQ(writeFailures.load(), 0);
  EXPECT_EQ(t.Wrong, 0) << t.FirstWrong;
  // A span the history no longer held in full is an overrun, never zeros
  // handed over as data: only the first acquisition of a channel may begin
  // before the stream did.
  EXPECT_EQ(t.Empty, 0);
  EXPECT_LE(t.Truncated, CBCSoak_Channels);
  EXPECT_GT(t.Full, 0) << "no acquisition came through whole";
  // Every start ended, was cancelled, or was in flight when a reset or a
  // rebuild of the queues (one per change) came, or when the stream stopped.
  EXPECT_GE(t.Starts, t.Dones + t.Cancels);
  EXPECT_LE(t.Starts - t.Dones - t.Cancels, int64_t(resets) + changes + 1)
      << t.Starts << " starts, " << t.Dones << " done, " << t.Cancels << " cancelled";
  // A flush hands over no more acquisitions (on each channel) than ended.
  EXPECT_LE((t.Full + t.Truncated + t.Empty) / CBCSoak_Channels, t.Dones);
  EXPECT_GT(t.Dones, 100) << "the stream of 10 s at a 50 ms period ended too few acquisitions";
  EXPECT_GT(changes, 0);
  EXPECT_GT(resets, 0);
  EXPECT_GT(bindingsAdded, 4);
  EXPECT_GT(t.BindingUpdates, 0) << "no binding was notified";
}

}  // namespace
}  // namespace kyx::test
