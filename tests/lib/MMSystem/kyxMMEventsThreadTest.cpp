// The bridge's handlers run on the thread that changes a subscription, under
// the observers' lock, and open mixers through the main thread. A worker's
// subscription completes while the main thread itself waits for that lock,
// because the main thread's wait serves the calls carried to it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/rtl/SyncObjs.h"
#include "tests/lib/MMSystem/kyxMMEventsFixture.h"

namespace kyx {
namespace {

using mmBridgeThread = mmBridge;

TEST_F(mmBridgeThread, AWorkersSubscriptionOpensTheMixerWhileTheMainThreadWaitsForTheObserversLock) {
  IRef<TkyxVirtualCard> card = CardAdd("t");
  const std::string topo = TopoPath(card);
  IRef<TmmScriptedMixer> mixer = Driver->DeviceAdd(topo);
  IRef<IkyxKSFilterNode> mute = NodeGet(topo, CkyxVirtualCard_TopoNodeRenderMute);
  TmmNodeListener& listener = ListenerNew();

  std::atomic<bool> inRound{false};
  mixer->OnSizeQuery = [&] {
    if (IsMainThread() || inRound.exchange(true)) return;
    // The worker holds the observers' lock now; give the main thread time
    // to block on it before the open is carried over.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  std::atomic<HRESULT> result{E_FAIL};
  std::thread worker([&] {
    result = mute->EventNotificationAdd(TKSEVENT_AUDIO_CONTROL_CHANGE::KSEVENT_CONTROL_CHANGE, listener.Proc());
  });
  while (!inRound.load()) std::this_thread::yield();
  {
    // Serves the worker's open while it waits.
    TCriticalSectionGuard guard(TkyxKSEventsSubscriptionsObserver::ObserversLock());
  }
  worker.join();
  Subscriptions.emplace_back(mute, &listener);
  ASSERT_EQ(result.load(), S_OK);
  EXPECT_EQ(mixer->OpenCalls, 1);
  EXPECT_TRUE(mixer->OpenedOnMainThread);
  ASSERT_NE(Bridge->ConnectionFind(topo), nullptr);
  EXPECT_NE(TkyxMMEventsSource_Mixer::RegistryFind(topo), nullptr);
  mixer->ControlReport(1);
  EXPECT_TRUE(listener.TotalAwait(1));

  // The removal on a worker closes the mixer and leaves the registry on the
  // main thread, which serves both while it waits for the worker.
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    result = mute->EventNotificationRemove(TKSEVENT_AUDIO_CONTROL_CHANGE::KSEVENT_CONTROL_CHANGE, listener.Proc());
    removed = true;
  });
  while (!removed.load()) CheckSynchronize(1);
  remover.join();
  EXPECT_EQ(mixer->Session->CloseCalls, 1);
  Subscriptions.clear();
  EXPECT_EQ(result.load(), S_OK);
  EXPECT_EQ(Bridge->ConnectionCount(), 0);
  EXPECT_FALSE(TkyxMMEventsSource_Mixer::RegistryAssigned());
  EXPECT_TRUE(Reports->Messages.empty());
}

}  // namespace
}  // namespace kyx
