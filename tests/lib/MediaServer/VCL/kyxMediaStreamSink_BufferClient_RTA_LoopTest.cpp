// The analysis path end to end: a 1 kHz sine of amplitude 0.5 at 48 kHz from
// the generator stream source through a loop that distorts it with
// y = x + 0.1·x² + 0.2·x³ after a delay, into a buffer client with a
// periodic trigger of 100 ms acquisitions every 100 ms. A second thread
// plays the media-server thread block by block; this thread, the
// user-interface one, serves the event pump and flushes after each block, so
// no packet queue can run full.
//
// For x = 0.5·sin: y = 0.0125 + 0.51875·sin − 0.0125·cos 2ωt − 0.00625·sin 3ωt,
// so the total harmonic distortion is √(0.0125² + 0.00625²)/0.51875 = √5/83.
// Each acquisition that lies wholly after the loop delay must show that
// figure in dsbskTHD_STD_Distortions__percents within 0.001 dB, and every
// raw acquisition must hold the polynomial of the samples the source played
// one delay earlier, to the resolution of the float stream format.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "lib/DSP/kyxSignalGenerator_Sine.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "lib/MediaServer/kyxMediaStream_RTAEvent.h"
#include "platform/rtl/Dispatcher.h"
#include "tests/lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_LoopTestUtil.h"

namespace kyx::test {
namespace {

using namespace kyx::BufferClient_RTA;

constexpr uint32_t CBCLoopE2E_Rate = 48000;
constexpr uint32_t CBCLoopE2E_Block = 480;
constexpr uint32_t CBCLoopE2E_Delay = 1234;
constexpr int32_t CBCLoopE2E_Acquisition = 4800;  // 100 ms
constexpr uint32_t CBCLoopE2E_Blocks = 200;       // 2 s
// The float stream format: the loop's output is rounded to float, whose
// spacing below 1 is at most 2^-24.
constexpr double CBCLoopE2E_Resolution = 0x1p-24;

// One acquisition of one channel as a flush delivered it.
struct TBCLoopE2EAcquisition {
  int32_t Channel = 0;
  // The slot's stamp: the stream position just after the data.
  int64_t End = 0;
  std::vector<double> Samples;
  double THD__percents = NAN;
};

// The tool's side of the client: watches the distortion slot of every
// channel, copies each new acquisition with its distortion figure, and
// counts the client's events.
class TBCLoopE2EConsumer : public TObject {
public:
  explicit TBCLoopE2EConsumer(TkyxMediaStreamSink_BufferClient_RTA* AClient) : FClient(AClient) {}

  void ChannelBuffersBind(TObject*, int32_t AChannelIndex, uint16_t, _tChannelBuffers* ABuffers) {
    while (FLinks.size() <= size_t(AChannelIndex)) FLinks.push_back(std::make_unique<TkyxDataSlotLink>());
    FLinks[size_t(AChannelIndex)]->TargetSet(ABuffers->SlotGetForce(dsbskTHD_STD_Distortions__percents));
    FLastEnd.resize(FLinks.size(), -1);
  }

  void BuffersFlush(TObject*, _tBuffers* ABuffers) {
    for (int32_t ch = 0; ch < int32_t(ABuffers->Count()); ++ch) {
      TkyxDataSlotVectorOfDouble* acquisition = nullptr;
      if (!ABuffers->SlotGetCheck(ch, dsbskAcquision, acquisition) || acquisition == nullptr) continue;
      TkyxDataSlotVectorOfDouble* thd = ABuffers->Items(ch)->SlotGetForce(dsbskTHD_STD_Distortions__percents);
      if (size_t(ch) >= FLastEnd.size() || acquisition->TSUpdated() <= FLastEnd[size_t(ch)]) continue;
      FLastEnd[size_t(ch)] = acquisition->TSUpdated();
      TBCLoopE2EAcquisition a;
      a.Channel = ch;
      a.End = acquisition->TSUpdated();
      a.Samples.resize(size_t(acquisition->Dimention()));
      for (int32_t i = 0; i < acquisition->Dimention(); ++i) a.Samples[size_t(i)] = acquisition->Vector->ElementGet(i);
      if (thd->Dimention() > 0 && thd->TSUpdated() == a.End) a.THD__percents = thd->Vector->ElementGet(0);
      Acquisitions.push_back(std::move(a));
    }
  }

  void EventTriggered(TkyxMediaStream_RTAEventBase*, const TkyxMediaStream_RTAEventArgs& AArgs) {
    if (FClient->QueueXRUNGet()->IsSourceOf(AArgs)) ++QueueXRUNs;
    if (FClient->AcquisionDoneGet()->IsSourceOf(AArgs)) ++AcquisitionsDone;
  }

  std::vector<TBCLoopE2EAcquisition> Acquisitions;
  int32_t QueueXRUNs = 0;
  int32_t AcquisitionsDone = 0;

private:
  TkyxMediaStreamSink_BufferClient_RTA* FClient;
  std::vector<std::unique_ptr<TkyxDataSlotLink>> FLinks;
  std::vector<int64_t> FLastEnd;
};

TEST(kyxBufferClientRTALoop, ASineThroughAPolynomialShowsItsDistortionAndTheRawAcquisitionsHoldThePolynomial) {
  TBCLoopComponents components(true);
  TkyxMediaStreamSink_BufferClient_RTA* client = components.Client;
  TkyxMediaStreamSource_RTAClient_Generator* generator = components.Generator;
  TkyxMediaStream_RTAEventQueue* queue = components.Queue;
  TkyxMediaStream_RTAEvent* event = components.Event;
  TBCLoopE2EConsumer consumer(client);
  event->OnTriggeredSet(TkyxMediaStream_RTAEventBase::_tOnTriggered::Of(&consumer, &TBCLoopE2EConsumer::EventTriggered));
  client->QueueXRUNGet()->TargetSet(event);
  client->AcquisionDoneGet()->TargetSet(event);
  client->OnChannelBuffersBindSet(TkyxMediaStreamSink_BufferClient_RTA::_tChannelBuffersBindEvent::Of(
      &consumer, &TBCLoopE2EConsumer::ChannelBuffersBind));
  client->OnBuffersFlushSet(
      TkyxMediaStreamSink_BufferClient_RTA::_tBuffersFlushEvent::Of(&consumer, &TBCLoopE2EConsumer::BuffersFlush));
  TkyxMediaStreamTriggerProperties* trigger = client->PropertiesGet()->TriggerGet();
  ASSERT_NE(trigger, nullptr);
  trigger->ModeSet(mstmPeriodic);
  trigger->Param_PeriodicGet()->Setup(0, 100, 0);
  trigger->Acquision__msSet(100);
  trigger->Pretriggering__msSet(0);
  client->PropertiesGet()->THD_MainFrequency__HzSet(1000);
  client->ActiveSet(true);

  generator->GeneratorClassSet(TkyxSignalGenerator_Sine::StaticClass());
  generator->GeneratorPropertiesGet()->FrequencySet(1000);
  generator->VolumeSet(0.5);
  generator->ActiveChannelSet(-1);
  generator->ActiveSet(true);

  const std::vector<double> polynomial = {0, 1, 0.1, 0.2};
  TBCLoopStream loop(generator, client,
                     {.Rate = CBCLoopE2E_Rate, .Channels = 2, .BlockFrames = CBCLoopE2E_Block, .BufferParts = 2,
                      .Delay = CBCLoopE2E_Delay, .Polynomial = polynomial});
  loop.KeepPlayed(size_t(CBCLoopE2E_Blocks) * CBCLoopE2E_Block);
  queue->Start(tpHigher);
  loop.Start();

  // The media-server thread plays a block only once this thread has served
  // the one before.
  std::atomic<uint32_t> fed{0}, served{0};
  std::atomic<int32_t> failures{0};
  std::thread server([&] {
    for (uint32_t n = 0; n < CBCLoopE2E_Blocks; ++n) {
      while (served.load(std::memory_order_acquire) < n) std::this_thread::yield();
      loop.Block();
      if (loop.LastRead != S_OK || loop.LastWrite != S_OK) failures.fetch_add(1);
      fed.store(n + 1, std::memory_order_release);
    }
  });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (uint32_t n = 0; n < CBCLoopE2E_Blocks && std::chrono::steady_clock::now() < limit;) {
    if (fed.load(std::memory_order_acquire) <= n) {
      CheckSynchronize(1);
      continue;
    }
    client->OutQueueRT_EventsQueueGet()->Pump();
    client->Flush();
    queue->Pump();
    served.store(++n, std::memory_order_release);
  }
  const bool allServed = served.load() == CBCLoopE2E_Blocks;
  if (!allServed) served.store(CBCLoopE2E_Blocks);
  server.join();
  ASSERT_TRUE(allServed) << "the loop did not run within a minute";
  loop.Stop();
  queue->Pump();
  queue->Stop();

  EXPECT_EQ(failures.load(), 0) << "a Read or a Write did not succeed";
  EXPECT_EQ(consumer.QueueXRUNs, 0);
  const std::vector<float>& played = loop.Played();
  ASSERT_EQ(played.size(), size_t(CBCLoopE2E_Blocks) * CBCLoopE2E_Block);
  // The source plays the sine from the stream's first sample.
  EXPECT_NEAR(played[12], 0.5 * std::sin(2 * M_PI * 1000 * 12 / CBCLoopE2E_Rate), 1e-6);

  const double thdExpected = std::sqrt(5.0) / 83 * 100;
  int32_t measured[2] = {0, 0};
  int64_t lastEnd[2] = {-1, -1};
  for (const TBCLoopE2EAcquisition& a : consumer.Acquisitions) {
    SCOPED_TRACE(testing::Message() << "channel " << a.Channel << ", acquisition ending at " << a.End);
    ASSERT_EQ(a.Samples.size(), size_t(CBCLoopE2E_Acquisition));
    // Consecutive acquisitions lie 100 ms apart: none was lost.
    if (lastEnd[a.Channel] >= 0) {
      EXPECT_EQ(a.End - lastEnd[a.Channel], CBCLoopE2E_Acquisition);
    }
    lastEnd[a.Channel] = a.End;
    const int64_t from = a.End - CBCLoopE2E_Acquisition;
    ASSERT_GE(from, 0);
    ASSERT_LE(a.End, int64_t(played.size()));
    int32_t mismatches = 0;
    for (int64_t p = from; p < a.End; ++p) {
      const double x = p >= CBCLoopE2E_Delay ? double(played[size_t(p - CBCLoopE2E_Delay)]) : 0.0;
      const double expected = BCLoop_PolynomialOf(polynomial, x);
      if (!(std::fabs(a.Samples[size_t(p - from)] - expected) <= CBCLoopE2E_Resolution) && mismatches++ < 3) {
        ADD_FAILURE() << "sample at " << p << ": " << a.Samples[size_t(p - from)] << ", the loop gives "
                      << expected;
      }
    }
    EXPECT_EQ(mismatches, 0);
    if (from >= CBCLoopE2E_Delay) {
      ++measured[a.Channel];
      EXPECT_LE(std::fabs(20 * std::log10(a.THD__percents / thdExpected)), 0.001)
          << "THD " << a.THD__percents << " %, expected " << thdExpected << " %";
    }
  }
  // 2 s of stream: 20 acquisitions on the grid from 0; all but the first
  // start after the loop delay.
  EXPECT_EQ(measured[0], 19);
  EXPECT_EQ(measured[1], 19);
  EXPECT_EQ(consumer.AcquisitionsDone, 20);
}

}  // namespace
}  // namespace kyx::test
