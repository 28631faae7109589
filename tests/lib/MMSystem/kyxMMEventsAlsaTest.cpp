// The bridge over a real mixer: the sound server's filter, found by the
// ALSA driver, with node subscriptions made through the kernel-streaming
// user layer. A change of the server's sink volume reaches the Master
// volume node's subscriber (the driver signals that node), and the server's
// mixer reports it to the bridge, which fires every subscribed event of the
// filter: the Capture node, which the driver leaves alone on a sink change,
// hears it only that way.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "lib/MMSystem/kyxMMAPI.h"
#include "platform/ks/alsa/KsAlsaDriver.h"
#include "tests/lib/MMSystem/kyxMMEventsFixture.h"
#include "tests/platform/ks/alsa/KsAlsaPulseFixture.h"

namespace kyx {
namespace {

using namespace std::chrono_literals;

// The filter path under which the ALSA driver reports the "pulse" plugin.
constexpr const char* CmmAlsa_PulsePath = "\\\\?\\alsa#pcm#pulse";
// The sink the tests' "pulse" PCM plays to (PULSE_SINK).
constexpr const char* CmmAlsa_Sink = "loop";

bool mmAlsa_SinkPercentSet(int APercent) {
  return KsAlsaPulsePactl(std::string("set-sink-volume ") + CmmAlsa_Sink + " " + std::to_string(APercent) + "%");
}

class mmBridgeAlsa : public mmBridge {
protected:
  void SetUp() override {
    KYX_ALSA_REQUIRE_PULSE();
    // After the fixture's set-up, which wants the scripted mixers alone.
    mmBridge::SetUp();
    KsAlsaDriverRegister();
    Registered = true;
    SavedPercent = KsAlsaPulseSinkVolumeGet(CmmAlsa_Sink).Percent;
    ASSERT_GT(SavedPercent, 0);
  }
  void TearDown() override {
    if (SavedPercent > 0) EXPECT_TRUE(mmAlsa_SinkPercentSet(SavedPercent));
    if (!Registered) return;
    KsAlsaDriverUnregister();
    mmBridge::TearDown();
  }
  // The node of the filter named AName of type AType; null when none is.
  static IRef<IkyxKSFilterNode> NodeNamed(const std::string& AFilterPath, const std::string& AName, const TGUID& AType) {
    IRef<IkyxKSFilter> filter = KSFilterByDevicePathGet(AFilterPath);
    if (!filter || !filter->IsValidCheck()) return {};
    const auto topology = filter->TopologyGet();
    for (uint32_t i = 0; i < topology->NodeCountGet(); ++i) {
      IRef<IkyxKSFilterNode> node = topology->NodeGet(int32_t(i));
      if (node && node->NameGetDefault("") == AName && node->TypeIs(AType)) return node;
    }
    return {};
  }
  bool Registered = false;
  int SavedPercent = -1;
};

TEST_F(mmBridgeAlsa, ASinkVolumeChangeReachesTheMasterSubscriberAndTheBridgeFiresTheCaptureNodeToo) {
  intptr_t id = -1;
  ASSERT_TRUE(TkyxMMWrapper_mixer::DeviceIdByInterfaceLookup(CmmAlsa_PulsePath, id));
  IRef<IkyxKSFilterNode> master = NodeNamed(CmmAlsa_PulsePath, "Master", CKsAlsa_KSNODETYPE_VOLUME);
  IRef<IkyxKSFilterNode> capture = NodeNamed(CmmAlsa_PulsePath, "Capture", CKsAlsa_KSNODETYPE_VOLUME);
  ASSERT_TRUE(master);
  ASSERT_TRUE(capture);
  TmmNodeListener& masterListener = ListenerNew();
  TmmNodeListener& captureListener = ListenerNew();
  ASSERT_EQ(Subscribe(master, &masterListener), S_OK);
  ASSERT_EQ(Subscribe(capture, &captureListener), S_OK);
  ASSERT_NE(Bridge->ConnectionFind(CmmAlsa_PulsePath), nullptr);
  ASSERT_TRUE(Bridge->EventSourceFind(CmmAlsa_PulsePath)->ActiveGet());
  // Whatever the server greets its new clients with has passed.
  std::this_thread::sleep_for(200ms);
  CheckSynchronize(0);
  const int32_t masterBefore = masterListener.Total();
  const int32_t captureBefore = captureListener.Total();

  int32_t before = 0;
  ASSERT_EQ(master->ChannelPropertyGet(KSPROPERTY_AUDIO_VOLUMELEVEL, 0, before), S_OK);
  const int target = SavedPercent > 60 ? 50 : SavedPercent + 30;
  ASSERT_TRUE(mmAlsa_SinkPercentSet(target));
  const auto start = std::chrono::steady_clock::now();
  // The mixer's report comes to the main thread: serve it while waiting.
  while ((masterListener.Total() == masterBefore || captureListener.Total() == captureBefore) &&
         std::chrono::steady_clock::now() - start < 1s)
    CheckSynchronize(5);
  EXPECT_GT(masterListener.Total(), masterBefore) << "no control change of the Master node within 1 s";
  EXPECT_GT(captureListener.Total(), captureBefore) << "the bridge fired nothing within 1 s";
  int32_t after = 0;
  ASSERT_EQ(master->ChannelPropertyGet(KSPROPERTY_AUDIO_VOLUMELEVEL, 0, after), S_OK);
  if (target < SavedPercent)
    EXPECT_LT(after, before);
  else
    EXPECT_GT(after, before);
  EXPECT_TRUE(Reports->Messages.empty());
}

}  // namespace
}  // namespace kyx
