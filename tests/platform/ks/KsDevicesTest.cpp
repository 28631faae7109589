// Drivers report their devices; the layer gathers them in registration
// order and finds interfaces and aliases by path.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ks/KsDevices.h"
#include "platform/ks/KsDriver.h"

namespace kyx {

namespace {

// Does not implement IKsDeviceSource, so gathering devices has to pass over it without failing.
class TKsDevicesTestDriver : public TInterfacedObject, public IKsDriver {
public:
  std::string NameGet() override { return "no devices"; }
  uint32_t Open(std::string_view, uint32_t, IRef<IKsObject>&) override { return ERROR_FILE_NOT_FOUND; }
};

class TKsDevicesTestSource : public TKsDevicesTestDriver, public IKsDeviceSource {
public:
  std::vector<TKsDevice> Devices;
  std::vector<TKsDevice> DevicesGet() override { return Devices; }
};

TKsDevice KsDevicesTest_Device(std::string AId, std::string APath) {
  TKsDevice device;
  device.InstanceId = std::move(AId);
  TKsDeviceInterface intf;
  intf.Category = KSCATEGORY_AUDIO;
  intf.Path = std::move(APath);
  // Two aliases share one class and the removed one comes first, so a lookup that skipped removed
  // aliases would answer r-active and be noticed.
  intf.Aliases = {{KSCATEGORY_RENDER, "r-removed", true}, {KSCATEGORY_RENDER, "r-active", false}};
  device.Interfaces = {intf};
  return device;
}

}  // namespace

TEST(KsDevices, DevicesOfEveryReportingDriverInRegistrationOrder) {
  IRef<TKsDevicesTestSource> first = MakeRef<TKsDevicesTestSource>();
  IRef<TKsDevicesTestDriver> silent = MakeRef<TKsDevicesTestDriver>();
  IRef<TKsDevicesTestSource> second = MakeRef<TKsDevicesTestSource>();
  first->Devices = {KsDevicesTest_Device("ONE\\1", "\\\\?\\one#1"), KsDevicesTest_Device("ONE\\2", "\\\\?\\one#2")};
  second->Devices = {KsDevicesTest_Device("TWO\\1", "\\\\?\\two#1")};
  // Registered in another order than created, so the expected list, TWO before ONE, can only come
  // from the order of registration.
  KsDriverRegister(IRef<IKsDriver>(second.get()));
  KsDriverRegister(IRef<IKsDriver>(silent.get()));
  KsDriverRegister(IRef<IKsDriver>(first.get()));

  std::vector<std::string> ids;
  for (const TKsDevice& d : ks::KsDevicesGet()) ids.push_back(d.InstanceId);
  EXPECT_EQ(ids, (std::vector<std::string>{"TWO\\1", "ONE\\1", "ONE\\2"}));

  TKsDevice found;
  // A value no interface here has, so the 0 checked below must have been written by the lookup.
  size_t index = 99;
  // Asked in upper case although the path was stored as one#2: paths match regardless of case.
  ASSERT_TRUE(ks::KsDeviceInterfaceFind("\\\\?\\ONE#2", found, index));
  EXPECT_EQ(found.InstanceId, "ONE\\2");
  EXPECT_EQ(index, 0u);
  EXPECT_FALSE(ks::KsDeviceInterfaceFind("\\\\?\\one#3", found, index));

  // The first alias of a class counts, removed or not.
  const TKsDeviceAlias* alias = KsDeviceInterfaceAliasFind(found.Interfaces[0], KSCATEGORY_RENDER);
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(alias->Path, "r-removed");
  EXPECT_EQ(KsDeviceInterfaceAliasFind(found.Interfaces[0], KSCATEGORY_CAPTURE), nullptr);

  // The registered drivers outlast a test unless removed. The empty list at the end shows that
  // their devices go with them and that no other driver is left reporting any.
  KsDriverUnregister(first.get());
  KsDriverUnregister(silent.get());
  KsDriverUnregister(second.get());
  EXPECT_TRUE(ks::KsDevicesGet().empty());
}

}  // namespace kyx
