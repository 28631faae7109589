// The ALSA driver as the kernel-streaming layer sees it: its devices in the
// device list, its filters opening by path, its mixers, and what its udev
// monitor does with a card's event (no card comes or goes here, so the
// events are handed to the driver as the monitor thread would).

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ks/KsApi.h"
#include "platform/ks/KsDeviceNotification.h"
#include "platform/ks/KsDevices.h"
#include "platform/ks/alsa/KsAlsaDriver.h"
#include "tests/platform/ks/alsa/KsAlsaPulseFixture.h"

namespace kyx {
namespace {

constexpr const char* CKsAlsaDriverTest_PulsePath = "\\\\?\\alsa#pcm#pulse";

// The driver registered for one test and unregistered after it.
class KsAlsaDriverTest : public ::testing::Test {
protected:
  void SetUp() override { FDriver = KsAlsaDriverRegister(); }
  void TearDown() override { KsAlsaDriverUnregister(); }
  IRef<TKsAlsaDriver> FDriver;
};

const TKsDevice* KsAlsaDriverTest_Find(const std::vector<TKsDevice>& ADevices, std::string_view AInstanceId) {
  for (const TKsDevice& d : ADevices)
    if (d.InstanceId == AInstanceId) return &d;
  return nullptr;
}

TEST_F(KsAlsaDriverTest, DeviceListHasThePulsePluginWithItsInterfaceAliasesAndDriverProperties) {
  KYX_ALSA_REQUIRE_PULSE();
  const std::vector<TKsDevice> devices = ks::KsDevicesGet();
  const TKsDevice* pulse = KsAlsaDriverTest_Find(devices, "ALSA\\PCM\\pulse");
  ASSERT_NE(pulse, nullptr);
  ASSERT_EQ(pulse->Interfaces.size(), 1u);
  const TKsDeviceInterface& intf = pulse->Interfaces[0];
  EXPECT_EQ(intf.Path, CKsAlsaDriverTest_PulsePath);
  EXPECT_EQ(intf.Category, KSCATEGORY_AUDIO);
  for (const TGUID& alias : {KSCATEGORY_RENDER, KSCATEGORY_CAPTURE}) {
    const TKsDeviceAlias* a = KsDeviceInterfaceAliasFind(intf, alias);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Path, intf.Path);
    EXPECT_FALSE(a->Removed);
  }
  std::string desc, version;
  EXPECT_TRUE(KsDevicePropertyGet(*pulse, CKsDeviceProperty_DriverDesc, desc));
  EXPECT_TRUE(KsDevicePropertyGet(*pulse, CKsDeviceProperty_DriverVersion, version));
  EXPECT_FALSE(desc.empty());
  EXPECT_FALSE(version.empty());
  EXPECT_FALSE(pulse->FriendlyName.empty());
  // A plugin is no removable hardware.
  EXPECT_EQ(pulse->Capabilities & CM_DEVCAP_REMOVABLE, 0u);

  TKsDevice found;
  size_t index = 99;
  EXPECT_TRUE(ks::KsDeviceInterfaceFind("\\\\?\\ALSA#PCM#PULSE", found, index));
  EXPECT_EQ(found.InstanceId, "ALSA\\PCM\\pulse");
  EXPECT_EQ(index, 0u);

  // Unregistered, the driver's devices leave the list.
  KsAlsaDriverUnregister();
  EXPECT_EQ(KsAlsaDriverTest_Find(ks::KsDevicesGet(), "ALSA\\PCM\\pulse"), nullptr);
}

TEST_F(KsAlsaDriverTest, FiltersOpenByTheirPathAndOtherPathsAreNotTheDrivers) {
  IRef<IKsObject> object;
  EXPECT_EQ(FDriver->Open("\\\\?\\alsa#pcm#nothing", 0, object), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(object);
  KYX_ALSA_REQUIRE_PULSE();
  EXPECT_EQ(FDriver->Open("\\\\?\\ALSA#pcm#Pulse", 0, object), ERROR_SUCCESS);
  EXPECT_TRUE(object);
}

TEST_F(KsAlsaDriverTest, EachFilterWithAControlDeviceHasAMixer) {
  KYX_ALSA_REQUIRE_PULSE();
  std::vector<std::string> paths;
  size_t withCtl = 0;
  for (const TKsAlsaCard& card : FDriver->CardsGet()) withCtl += card.Filter->CtlName.empty() ? 0 : 1;
  const std::vector<IRef<IKsMixerDevice>> mixers = FDriver->MixersGet();
  EXPECT_EQ(mixers.size(), withCtl);
  EXPECT_GE(mixers.size(), 1u);
}

TEST_F(KsAlsaDriverTest, DiscoveryIsKeptUntilTheMonitorReportsACardEvent) {
  if (!FDriver->MonitorRunning()) GTEST_SKIP() << "udev gives no monitor here";
  KYX_ALSA_REQUIRE_PULSE();
  const std::vector<TKsAlsaCard> first = FDriver->CardsGet();
  ASSERT_FALSE(first.empty());
  // The same models, not a new look at the cards.
  EXPECT_EQ(FDriver->CardsGet().front().Filter, first.front().Filter);
  FDriver->MonitorEvent(EKsAlsaMonitorCode::DevNodesChanged, "card9", "");
  const std::vector<TKsAlsaCard> again = FDriver->CardsGet();
  ASSERT_FALSE(again.empty());
  EXPECT_NE(again.front().Filter, first.front().Filter);
  EXPECT_EQ(again.front().Device.InstanceId, first.front().Device.InstanceId);
}

struct TKsAlsaDriverTest_Message {
  uint32_t WParam;
  std::string Name;
};

class TKsAlsaDriverTest_Receiver : public IKsMessageReceiver {
public:
  void WindowMessage(uint32_t AMessage, uintptr_t AWParam, intptr_t ALParam) override {
    if (AMessage != WM_DEVICECHANGE) return;
    std::string name;
    if (ALParam != 0) {
      const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(ALParam);
      EXPECT_EQ(record->dbcc_classguid, KSCATEGORY_AUDIO);
      name = record->dbcc_name;
    }
    Messages.push_back({uint32_t(AWParam), name});
  }
  std::vector<TKsAlsaDriverTest_Message> Messages;
};

TEST_F(KsAlsaDriverTest, CardEventsReachDeviceChangeReceivers) {
  TKsAlsaDriverTest_Receiver receiver;
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = KSCATEGORY_AUDIO;
  const HDEVNOTIFY handle = ks::RegisterDeviceNotificationA(&receiver, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(handle, 0u);
  const std::string usb = "\\\\?\\usb#vid_0d8c&pid_013c#pci-0000:00:14.0-usb-0:2:1.0";
  // On the main thread the receivers hear each at once.
  FDriver->MonitorEvent(EKsAlsaMonitorCode::DeviceArrival, "card7", usb);
  FDriver->MonitorEvent(EKsAlsaMonitorCode::DevNodesChanged, "card7", "");
  FDriver->MonitorEvent(EKsAlsaMonitorCode::DeviceRemoveComplete, "card7", usb);
  // A card whose path nobody can tell is not announced.
  FDriver->MonitorEvent(EKsAlsaMonitorCode::DeviceArrival, "card8", "");
  EXPECT_TRUE(ks::UnregisterDeviceNotification(handle));
  ASSERT_EQ(receiver.Messages.size(), 3u);
  EXPECT_EQ(receiver.Messages[0].WParam, DBT_DEVICEARRIVAL);
  EXPECT_EQ(receiver.Messages[0].Name, usb);
  EXPECT_EQ(receiver.Messages[1].WParam, DBT_DEVNODES_CHANGED);
  EXPECT_EQ(receiver.Messages[2].WParam, DBT_DEVICEREMOVECOMPLETE);
  EXPECT_EQ(receiver.Messages[2].Name, usb);
}

TEST(KsAlsaDriverRegistration, RegisteringTwiceGivesTheSameDriverAndUnregisteringStopsTheMonitor) {
  IRef<TKsAlsaDriver> a = KsAlsaDriverRegister();
  IRef<TKsAlsaDriver> b = KsAlsaDriverRegister();
  EXPECT_EQ(a.get(), b.get());
  KsAlsaDriverUnregister();
  EXPECT_FALSE(a->MonitorRunning());
  // Unregistering again does nothing; registering anew makes a new driver.
  KsAlsaDriverUnregister();
  IRef<TKsAlsaDriver> c = KsAlsaDriverRegister();
  EXPECT_NE(c.get(), a.get());
  KsAlsaDriverUnregister();
}

}  // namespace
}  // namespace kyx
