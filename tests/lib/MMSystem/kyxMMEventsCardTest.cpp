// The bridge on the virtual card's own mixers: a node value changed through
// a kernel-streaming SET is reported by the card's mixer, and the bridge
// signals every subscribed event of the filter; and a device arrival closes
// and reopens the card's mixer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "lib/MMSystem/kyxMMAPI.h"
#include "platform/ks/KsDeviceNotification.h"
#include "platform/rtl/ClockService.h"
#include "tests/lib/MMSystem/kyxMMEventsFixture.h"

namespace kyx {
namespace {

using namespace std::chrono_literals;

class mmBridgeCard : public mmBridge {
protected:
  bool CardMixersHidden() const override { return false; }
};

// The volume node's events have no subscriber, and the card signals only
// the events of the node it changed: what the mute node's subscriber hears
// comes through the bridge.
TEST_F(mmBridgeCard, AVolumeSetOnTheMainThreadOrAWorkerFiresTheFiltersSubscribedMuteThroughTheBridge) {
  IRef<TkyxVirtualCard> card = CardAdd("vc");
  const std::string topo = TopoPath(card);
  intptr_t id = -1;
  ASSERT_TRUE(TkyxMMWrapper_mixer::DeviceIdByInterfaceLookup(topo, id));
  IRef<IkyxKSFilterNode> mute = NodeGet(topo, CkyxVirtualCard_TopoNodeRenderMute);
  IRef<IkyxKSFilterNode> volume = NodeGet(topo, CkyxVirtualCard_TopoNodeRenderVolume);
  TmmNodeListener& listener = ListenerNew();
  ASSERT_EQ(Subscribe(mute, &listener), S_OK);
  ASSERT_NE(Bridge->ConnectionFind(topo), nullptr);
  ASSERT_TRUE(Bridge->EventSourceFind(topo)->ActiveGet());

  // On the main thread the card's report is delivered before the SET returns.
  ASSERT_EQ(volume->ChannelPropertySet(KSPROPERTY_AUDIO_VOLUMELEVEL, 0, -6 * CkyxVirtualCard_dB), S_OK);
  ASSERT_TRUE(listener.TotalAwait(1));
  EXPECT_EQ(listener.Count(CkyxVirtualCard_TopoNodeRenderMute), 1);

  // A SET on another thread: the report is carried to the main thread.
  std::atomic<HRESULT> result{E_FAIL};
  std::thread worker(
      [&] { result = volume->ChannelPropertySet(KSPROPERTY_AUDIO_VOLUMELEVEL, 1, -12 * CkyxVirtualCard_dB); });
  worker.join();
  ASSERT_EQ(result.load(), S_OK);
  for (int i = 0; i < 400 && listener.Total() < 2; ++i) CheckSynchronize(5);
  EXPECT_EQ(listener.Count(CkyxVirtualCard_TopoNodeRenderMute), 2);
  // The same value again changes nothing and reports nothing.
  ASSERT_EQ(volume->ChannelPropertySet(KSPROPERTY_AUDIO_VOLUMELEVEL, 1, -12 * CkyxVirtualCard_dB), S_OK);
  std::this_thread::sleep_for(50ms);
  CheckSynchronize(0);
  EXPECT_EQ(listener.Total(), 2);
  EXPECT_TRUE(Reports->Messages.empty());

  // Without subscriptions the mixer is closed: changes reach nobody.
  ASSERT_EQ(Unsubscribe(mute, &listener), S_OK);
  EXPECT_EQ(Bridge->EventSourceCount(), 0);
  ASSERT_EQ(volume->ChannelPropertySet(KSPROPERTY_AUDIO_VOLUMELEVEL, 0, 0), S_OK);
  EXPECT_EQ(listener.Total(), 2);
}

class mmBridgeCardDevices : public mmBridgeCard {
protected:
  void SetUp() override {
    FClock = MakeRef<TManualClockService>();
    FClockScope = std::make_unique<TClockServiceScope>(IRef<IClockService>(FClock.get()));
    mmBridgeCard::SetUp();
  }
  void TearDown() override {
    mmBridgeCard::TearDown();
    FClockScope.reset();
  }
  IRef<TManualClockService> FClock;
  std::unique_ptr<TClockServiceScope> FClockScope;
};

// Another card's arrival renumbers nothing here but still closes the mixer
// in the Begin phase and reopens it in the End phase; a card that goes
// leaves its source closed.
TEST_F(mmBridgeCardDevices, ArrivalAndRemovalOfCardsCloseAndReopenTheCardsMixer) {
  IRef<TkyxVirtualCard> card = CardAdd("vd");
  const std::string topo = TopoPath(card);
  FClock->Advance(1000ms);
  TmmNodeListener& listener = ListenerNew();
  ASSERT_EQ(Subscribe(NodeGet(topo, CkyxVirtualCard_TopoNodeCaptureVolume), &listener), S_OK);
  TkyxMMEventsSource_Mixer* source = Bridge->EventSourceFind(topo);
  ASSERT_NE(source, nullptr);
  const intptr_t before = source->HandleGet();
  ASSERT_NE(before, -1);

  IRef<TkyxVirtualCard> other = CardAdd("ve");
  FClock->Advance(1000ms);
  ASSERT_TRUE(source->ActiveGet());
  // A new open: mixer handles are not given out twice.
  EXPECT_NE(source->HandleGet(), before);
  EXPECT_EQ(Bridge->EventSourceFind(TopoPath(other)), nullptr);

  // The subscribed card goes (its filter stays open with the subscription):
  // its mixer is not found again.
  Cards->CardRemove(card.get());
  CardList.erase(CardList.begin());
  FClock->Advance(1000ms);
  EXPECT_FALSE(source->ActiveGet());
  EXPECT_EQ(Bridge->EventSourceFind(topo), source);
  EXPECT_TRUE(Reports->Messages.empty());
}

}  // namespace
}  // namespace kyx
