#pragma once
// The bridge's tests: scripted mixers (registered first, so that their ids
// come first) beside virtual cards whose topology nodes the tests subscribe
// to, and the one bridge made for each test.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/KS/ksFilter.h"
#include "lib/KS/ksNodeEvents.h"
#include "lib/KS/ksTopology.h"
#include "lib/MMSystem/kyxMMEvents.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardDescription.h"
#include "platform/rtl/Dispatcher.h"
#include "tests/lib/MMSystem/kyxMMScriptedMixer.h"

namespace kyx {

// Counts the control changes each node's subscriber heard (events threads).
class TmmNodeListener : public TObject {
public:
  void Changed(const IRef<IkyxKSFilterNode>& ANode) {
    std::lock_guard guard(FLock);
    ++FCounts[ANode ? int32_t(ANode->IdGet()) : -1];
    ++FTotal;
  }
  TkyxKSNodeEventNotifyProc Proc() { return TkyxKSNodeEventNotifyProc::Of(this, &TmmNodeListener::Changed); }
  int32_t Count(uint32_t ANode) {
    std::lock_guard guard(FLock);
    return FCounts[int32_t(ANode)];
  }
  int32_t Total() const { return FTotal.load(); }
  // Waits (real time, the events threads' time) until ATotal changes were
  // heard; false when they were not within two seconds.
  bool TotalAwait(int32_t ATotal) {
    for (int i = 0; i < 400 && FTotal.load() < ATotal; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return FTotal.load() >= ATotal;
  }

private:
  std::mutex FLock;
  std::map<int32_t, int32_t> FCounts;
  std::atomic<int32_t> FTotal{0};
};

// The virtual cards' filters without their mixers: the scripted mixers
// alone stand for the cards' filters.
class TmmCardsWithoutMixers final : public TInterfacedObject, public IKsDriver {
public:
  explicit TmmCardsWithoutMixers(IRef<TkyxVirtualCardDriver> ACards) : FCards(std::move(ACards)) {}
  std::string NameGet() override { return FCards->NameGet(); }
  uint32_t Open(std::string_view APath, uint32_t ADesiredAccess, IRef<IKsObject>& AObject) override {
    return FCards->Open(APath, ADesiredAccess, AObject);
  }

private:
  IRef<TkyxVirtualCardDriver> FCards;
};

class mmBridge : public mmScriptedMixers {
protected:
  // False: the cards offer their own mixers as well (after the scripted ones).
  virtual bool CardMixersHidden() const { return true; }

  void SetUp() override {
    mmScriptedMixers::SetUp();
    Cards = MakeRef<TkyxVirtualCardDriver>();
    if (CardMixersHidden())
      CardsDriver = MakeRef<TmmCardsWithoutMixers>(Cards);
    else
      CardsDriver = IRef<IKsDriver>(Cards.get());
    KsDriverRegister(CardsDriver);
    KSFiltersCreate();
    MMEventsToKSEventsMappingInitialize();
    Bridge = MMEventsToKSEventsMappingGet();
    ASSERT_NE(Bridge, nullptr);
  }
  void TearDown() override {
    for (auto& [node, listener] : Subscriptions)
      node->EventNotificationRemove(TKSEVENT_AUDIO_CONTROL_CHANGE::KSEVENT_CONTROL_CHANGE, listener->Proc());
    Subscriptions.clear();
    MMEventsToKSEventsMappingFinalize();
    Bridge = nullptr;
    KSFiltersRelease();
    for (const IRef<TkyxVirtualCard>& card : CardList) Cards->CardRemove(card.get());
    CardList.clear();
    KsDriverUnregister(CardsDriver.get());
    // Nothing of the sources outlives the bridge.
    EXPECT_FALSE(TkyxMMEventsSource_Mixer::RegistryAssigned());
    EXPECT_EQ(TkyxMMEventsSource_Mixer::CallbackWindowGet(), nullptr);
    EXPECT_EQ(TkyxMMEventsSource_Mixer::CallbackWindowUseCountGet(), 0);
    mmScriptedMixers::TearDown();
    // Last: the listeners outlive every subscription and filter.
    Listeners.clear();
  }

  // A listener that lives until the subscriptions are removed at the end.
  TmmNodeListener& ListenerNew() {
    Listeners.push_back(std::make_unique<TmmNodeListener>());
    return *Listeners.back();
  }
  IRef<TkyxVirtualCard> CardAdd(const std::string& AName) {
    CardList.push_back(Cards->CardAdd(kyxVirtualCard_DefaultDescription(AName)));
    return CardList.back();
  }
  static std::string TopoPath(const IRef<TkyxVirtualCard>& ACard) {
    return ACard->DevicePathGet(CkyxVirtualCard_TopologyFilter);
  }
  static std::string WavePath(const IRef<TkyxVirtualCard>& ACard) {
    return ACard->DevicePathGet(CkyxVirtualCard_WaveFilter);
  }
  static IRef<IkyxKSFilterNode> NodeGet(const std::string& AFilterPath, uint32_t ANode) {
    IRef<IkyxKSFilter> filter = KSFilterByDevicePathGet(AFilterPath);
    EXPECT_TRUE(filter->IsValidCheck()) << AFilterPath;
    return filter->TopologyGet()->NodeGet(ANode);
  }
  // Subscribes AListener to the node's control changes; the subscription is
  // removed at the test's end.
  HRESULT Subscribe(const IRef<IkyxKSFilterNode>& ANode, TmmNodeListener* AListener) {
    Subscriptions.emplace_back(ANode, AListener);
    return ANode->EventNotificationAdd(TKSEVENT_AUDIO_CONTROL_CHANGE::KSEVENT_CONTROL_CHANGE, AListener->Proc());
  }
  HRESULT Unsubscribe(const IRef<IkyxKSFilterNode>& ANode, TmmNodeListener* AListener) {
    for (size_t i = Subscriptions.size(); i-- > 0;)
      if (Subscriptions[i].first.get() == ANode.get() && Subscriptions[i].second == AListener)
        Subscriptions.erase(Subscriptions.begin() + static_cast<ptrdiff_t>(i));
    return ANode->EventNotificationRemove(TKSEVENT_AUDIO_CONTROL_CHANGE::KSEVENT_CONTROL_CHANGE, AListener->Proc());
  }
  // Forgets the subscriptions of ANode without removing them (its filter is
  // about to go with them).
  void SubscriptionsForget(const IRef<IkyxKSFilterNode>& ANode) {
    for (size_t i = Subscriptions.size(); i-- > 0;)
      if (Subscriptions[i].first.get() == ANode.get()) Subscriptions.erase(Subscriptions.begin() + static_cast<ptrdiff_t>(i));
  }

  IRef<TkyxVirtualCardDriver> Cards;
  IRef<IKsDriver> CardsDriver;
  std::vector<IRef<TkyxVirtualCard>> CardList;
  TkyxMMEventsToKSEventsMapping* Bridge = nullptr;
  std::vector<std::pair<IRef<IkyxKSFilterNode>, TmmNodeListener*>> Subscriptions;
  std::vector<std::unique_ptr<TmmNodeListener>> Listeners;
};

}  // namespace kyx
