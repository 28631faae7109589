// Devices of the host configuration on virtual cards: identity and lookup,
// display names, connecting and disconnecting with their cascade to the
// interfaces, merging an enumerated device into a stored one, the level
// properties, device lines and the stored form.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "tests/lib/DSP/kyxHostConfigTestCards.h"
#include "tests/lib/DSP/kyxMeasurementChannelSettings_DevicesTestTree.h"
#include "tests/platform/rtl/TestTempFolder.h"

namespace kyx {

namespace {

// A device with made-up enumeration data and no interfaces.
std::unique_ptr<TkyxSonyx_MeasurementHostDevice> hcDevices_Plain(const std::string& AFriendlyName,
                                                                 const std::string& AInstanceId,
                                                                 const std::string& ADescription,
                                                                 uint32_t ADisplayNumber) {
  // Only the name, instance id, description and number vary between tests. The fixed arguments
  // stand in the order in which DeviceCreate passes an enumerated device's data: location,
  // manufacturer, capabilities, driver description, driver version.
  return std::unique_ptr<TkyxSonyx_MeasurementHostDevice>(Create<TkyxSonyx_MeasurementHostDevice>(
      AFriendlyName, AInstanceId, ADescription, "Port 1", "Maker", TkyxSetupDiDeviceCapabilities{sddcRemovable},
      "Driver", "1.0", ADisplayNumber));
}

using hcDevices_Cards = hcDevTree_Cards;

}  // namespace

// The display number counts from zero: 0 shows the bare name, and any higher number n shows "n+1 -
// name". The description stands in only while the friendly name is empty.
TEST(kyxMeasurementChannelSettings_Devices, DisplayNameTakesFriendlyNameOrDescriptionAndNumbersFromTwo) {
  struct Case {
    const char* FriendlyName;
    const char* Description;
    uint32_t DisplayNumber;
    const char* Expected;
  };
  // Number 1 without a friendly name gives "2 - Speakers"; number 4 with "Line" gives "5 - Line",
  // so the description plays no part once there is a friendly name.
  for (const Case& c : {Case{"", "Speakers", 0, "Speakers"}, Case{"", "Speakers", 1, "2 - Speakers"},
                        Case{"Line", "Speakers", 0, "Line"}, Case{"Line", "Speakers", 4, "5 - Line"}}) {
    auto device = hcDevices_Plain(c.FriendlyName, "VIRTUAL\\a", c.Description, c.DisplayNumber);
    EXPECT_EQ(device->DisplayNameGet(), c.Expected) << c.FriendlyName << "/" << c.DisplayNumber;
    // The published property must give the same text as the getter, since code that reads
    // properties by name sees only this path.
    EXPECT_EQ(GetStrProp(device.get(), GetPropInfo(device.get(), "DisplayName")), c.Expected);
  }
}

// Two notions of sameness are kept apart: ByInstanceIdGet and InstanceIdEquals ignore letter case,
// while Equals compares the instance id exactly and counts the level settings too.
TEST(kyxMeasurementChannelSettings_Devices, LookupIgnoresCaseWhileEqualityDoesNot) {
  std::unique_ptr<TkyxSonyx_MeasurementHostDevices> devices(Create<TkyxSonyx_MeasurementHostDevices>());
  // The list takes the device over, so the smart pointer must let go of it here, or both would
  // delete it.
  devices->Add(hcDevices_Plain("A", "VIRTUAL\\Card_A", "a", 0).release());
  devices->Add(hcDevices_Plain("B", "VIRTUAL\\card_b", "b", 0).release());

  EXPECT_EQ(devices->ByInstanceIdGet("virtual\\CARD_B"), devices->ItemGet(1));
  // The variable starts at a real device, so the null found below shows that a failed Find clears
  // it.
  TkyxSonyx_MeasurementHostDevice* found = devices->ItemGet(0);
  EXPECT_FALSE(devices->Find("VIRTUAL\\card_c", found));
  EXPECT_EQ(found, nullptr);
  try {
    devices->ByInstanceIdGet("VIRTUAL\\card_c");
    FAIL() << "no error";
  } catch (const EListError& E) {
    EXPECT_EQ(E.Message(), "Device \"VIRTUAL\\card_c\" could not be found.");
  }

  auto upper = hcDevices_Plain("B", "VIRTUAL\\CARD_B", "b", 0);
  // The two ids differ in letter case alone, which is enough to separate the two comparisons.
  EXPECT_TRUE(devices->ItemGet(1)->InstanceIdEquals(upper->InstanceId()));
  EXPECT_FALSE(devices->ItemGet(1)->Equals(upper.get()));
  // Friendly name and display number (3 against 0) differ here; id, description and levels are the
  // same.
  auto same = hcDevices_Plain("other name", "VIRTUAL\\card_b", "b", 3);
  EXPECT_TRUE(devices->ItemGet(1)->Equals(same.get())) << "names are no part of a device's identity";
  // 30 against the default of 20 is the only change since the comparison that succeeded.
  same->MicPreampGet()->ValueSet(30);
  EXPECT_FALSE(devices->ItemGet(1)->Equals(same.get())) << "level settings are";
}

// The levels are objects of their own that carry a value with its units. Equality needs the same
// class, units and value, and null equals nothing.
TEST(kyxMeasurementChannelSettings_Devices, LevelPropertiesDefaultCompareAndAnnounce) {
  auto device = hcDevices_Plain("A", "VIRTUAL\\a", "a", 0);
  EXPECT_EQ(device->MicPreampGet()->Value(), 20);
  EXPECT_EQ(device->MicPreampGet()->Units(), kyxqzpumpa_dB);
  EXPECT_EQ(device->NominalLevelGet()->Value(), -10);
  EXPECT_EQ(device->NominalLevelGet()->Units(), kyxqzpu_dBV);

  std::unique_ptr<TkyxSonyx_LineNominalLevel> dBu(Create<TkyxSonyx_LineNominalLevel>());
  // Changing the units does not convert the value: -10 dBV becomes -10 dBu, not the same voltage
  // in other units.
  dBu->UnitsSet(kyxqzpu_dBu);
  EXPECT_EQ(dBu->Value(), -10);
  EXPECT_FALSE(device->NominalLevelGet()->Equals(dBu.get())) << "same value, other units";
  EXPECT_FALSE(device->NominalLevelGet()->Equals(device->MicPreampGet())) << "other class";
  EXPECT_FALSE(device->NominalLevelGet()->Equals(nullptr));

  hcDevTree_Announcements seen;
  // Watching starts after the units were set, so the change to dBu is not among the recorded
  // names.
  seen.Watch(dBu.get());
  dBu->ValueSet(-10);
  dBu->UnitsSet(kyxqzpu_dBu);
  EXPECT_TRUE(seen.Names.empty()) << "no change, no announcement";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The first call replaces -10 and the second replaces a NaN with a NaN. Both count as changes,
  // because the comparison with the old value fails each time; hence two announcements.
  dBu->ValueSet(nan);
  dBu->ValueSet(nan);
  EXPECT_EQ(seen.CountOf("Value"), 2) << "a NaN never equals the value it replaces";
  std::unique_ptr<TkyxSonyx_LineNominalLevel> other(Create<TkyxSonyx_LineNominalLevel>());
  other->Assign(dBu.get());
  // The units are checked by themselves, because Equals can no longer confirm a copy once the
  // value is a NaN.
  EXPECT_EQ(other->Units(), kyxqzpu_dBu);
  EXPECT_FALSE(other->Equals(dBu.get())) << "a NaN equals nothing, not even itself";
}

TEST(kyxMeasurementChannelSettings_Devices, BackLinksChangeOnlyBetweenNothingAndAnObject) {
  auto device = hcDevices_Plain("A", "VIRTUAL\\a", "a", 0);
  auto other = hcDevices_Plain("B", "VIRTUAL\\b", "b", 0);
  auto* line = Create<TkyxSonyx_MeasurementHostDeviceLine>();
  // Adding a line to the list sets its back link and Extract clears it. A line therefore has to be
  // extracted before another device can take it.
  device->Lines()->Add(line);
  EXPECT_EQ(line->Device(), device.get());
  line->DeviceSet(device.get());  // the same value is no change
  // Going straight from one device to another would leave the line in the first device's list
  // while it points to the second, so the setter asserts.
  EXPECT_THROW(line->DeviceSet(other.get()), EAssertionFailed);
  device->Lines()->Extract(line);
  EXPECT_EQ(line->Device(), nullptr);
  // Extract hands the line back without freeing it. Until then the list owned it, so a smart
  // pointer could not hold it earlier.
  std::unique_ptr<TkyxSonyx_MeasurementHostDeviceLine> owned(line);
  std::unique_ptr<TkyxSonyx_MeasurementHostDeviceLine> otherLine(Create<TkyxSonyx_MeasurementHostDeviceLine>());
  // Comparing lines throws instead of answering, so a caller cannot take the result for
  // "different".
  EXPECT_THROW(owned->Equals(otherLine.get()), EkyxNotImplemented);
  EXPECT_THROW(device->Merge(nullptr), EAssertionFailed);
}

// ConnectedUpdate passes the new state on to the interfaces first and announces the device's own
// change last.
TEST_F(hcDevices_Cards, ConnectedUpdateCascadesToInterfacesAndAnnouncesOnce) {
  TkyxSonyx_MeasurementHostDevice* device = DeviceCreate(0);
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(device->Interfaces()->Count(), int32_t{CkyxHostTestCard_FilterCount});
  // No ConnectedUpdate(true) was needed: a device made from enumeration data starts out connected.
  EXPECT_TRUE(device->Connected());
  EXPECT_FALSE(device->Capabilities().Empty()) << "an enumerated device keeps its capabilities";
  TkyxSonyx_MeasurementHostDeviceInterface* wave = InterfaceOf(device, 0, CkyxHostTestCard_WaveFilter);
  ASSERT_NE(wave, nullptr);
  EXPECT_EQ(wave->Device(), device);

  hcDevTree_Announcements seen;
  seen.Watch(device);
  // The second call finds the state unchanged and must add nothing. With four interfaces the count
  // is 1 + 4 = 5 after both calls.
  device->ConnectedUpdate(false);
  device->ConnectedUpdate(false);
  EXPECT_EQ(seen.CountOf("Connected"), 1 + CkyxHostTestCard_FilterCount)
      << "the device once, and each interface's change relayed";
  // Only the device is watched, so the initiator is what tells a relayed interface change from the
  // device's own.
  EXPECT_EQ(seen.Initiators.back(), device) << "the device announces after its interfaces";
  for (int32_t i = 0; i < device->Interfaces()->Count(); ++i)
    EXPECT_FALSE(device->Interfaces()->ItemGet(i)->Connected()) << i;
  EXPECT_FALSE(TkyxSonyx_MeasurementHostDevice::ConnectedGet(device));
  // The static form takes the device as an argument and answers false for null, so callers need no
  // check of their own.
  EXPECT_FALSE(TkyxSonyx_MeasurementHostDevice::ConnectedGet(nullptr));
}

// One interface that connects is enough to make the device connected; with none, the device stays
// as it was and announces nothing.
TEST_F(hcDevices_Cards, TryConnectNeedsOneInterfaceThatOpens) {
  TkyxSonyx_MeasurementHostDevice* enumerated = DeviceCreate(0);
  ASSERT_NE(enumerated, nullptr);
  // Stored copies: disconnected, one with only the filter that cannot open.
  auto* stored = Own(static_cast<TkyxSonyx_MeasurementHostDevice*>(enumerated->Clone()));
  auto* unopenable = Own(static_cast<TkyxSonyx_MeasurementHostDevice*>(enumerated->Clone()));
  // Counting down keeps the remaining indexes right, because each Delete moves the later items one
  // place forward.
  for (int32_t i = unopenable->Interfaces()->Count() - 1; i >= 0; --i)
    if (unopenable->Interfaces()->ItemGet(i)->DevicePath() != Path(0, CkyxHostTestCard_UnopenableFilter))
      unopenable->Interfaces()->Delete(i);
  ASSERT_EQ(unopenable->Interfaces()->Count(), 1);
  enumerated->ConnectedUpdate(false);
  ASSERT_FALSE(stored->Connected());

  hcDevTree_Announcements seen;
  seen.Watch(unopenable);
  unopenable->TryConnect();
  EXPECT_FALSE(unopenable->Connected());
  EXPECT_TRUE(seen.Names.empty());

  // The same recorder serves both devices. It is still empty here, so the counts below belong to
  // this device alone.
  seen.Watch(stored);
  stored->TryConnect();
  EXPECT_TRUE(stored->Connected());
  EXPECT_TRUE(InterfaceOf(stored, 0, CkyxHostTestCard_WaveFilter)->Connected());
  EXPECT_FALSE(InterfaceOf(stored, 0, CkyxHostTestCard_UnopenableFilter)->Connected());
  // The wave and topology filters connect; the one that cannot open and the one whose pin count
  // cannot be read do not. That gives 1 + 2 = 3.
  EXPECT_EQ(seen.CountOf("Connected"), 1 + 2) << "the device and its two interfaces that opened";
  // The two interfaces that failed are not tried again through this call once the device counts as
  // connected.
  stored->TryConnect();
  EXPECT_EQ(seen.CountOf("Connected"), 3) << "a connected device does nothing";
}

// Merge pairs interfaces by device path: a match is updated in place, a source interface without a
// match is added as a copy, and stored ones without a match stay.
TEST_F(hcDevices_Cards, MergeMatchesInterfacesByPathIgnoringCaseAndKeepsTheRest) {
  TkyxSonyx_MeasurementHostDevice* enumerated = DeviceCreate(0);
  ASSERT_NE(enumerated, nullptr);
  auto* stored = Own(static_cast<TkyxSonyx_MeasurementHostDevice*>(enumerated->Clone()));
  enumerated->ConnectedUpdate(false);
  // The stored device lacks the topology filter and knows the wave filter
  // under an upper-case path; it has an interface the source lacks.
  TkyxSonyx_MeasurementHostDeviceInterface* storedWave = InterfaceOf(stored, 0, CkyxHostTestCard_WaveFilter);
  stored->Interfaces()->Delete(stored->Interfaces()->IndexOf(InterfaceOf(stored, 0, CkyxHostTestCard_TopologyFilter)));
  auto* extra = Create<TkyxSonyx_MeasurementHostDeviceInterface>();
  stored->Interfaces()->Add(extra);
  std::unique_ptr<TkyxSonyx_MeasurementHostDevice> source(
      static_cast<TkyxSonyx_MeasurementHostDevice*>(enumerated->Clone()));
  // Without this filter in the source, the stored one has no partner and must survive the merge.
  source->Interfaces()->Delete(source->Interfaces()->IndexOf(InterfaceOf(source.get(), 0, CkyxHostTestCard_UnopenableFilter)));
  std::string upper = Path(0, CkyxHostTestCard_WaveFilter);
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // A path without lower-case letters would make the case-blind match below prove nothing.
  ASSERT_NE(upper, Path(0, CkyxHostTestCard_WaveFilter));
  {
    // The source's wave interface under the upper-case path.
    TkyxSonyx_MeasurementHostDeviceInterface* sourceWave = InterfaceOf(source.get(), 0, CkyxHostTestCard_WaveFilter);
    const int32_t index = source->Interfaces()->IndexOf(sourceWave);
    auto* renamed = Own(InterfaceCreate("Wave", upper));
    // The path is changed by an assignment from an interface made under the new one. This works
    // because a clone is disconnected; a connected interface ignores Assign.
    sourceWave->Assign(renamed);
    ASSERT_EQ(sourceWave->DevicePath(), upper);
    ASSERT_EQ(source->Interfaces()->IndexOf(sourceWave), index);
  }
  // With four filters the stored device has 4 - 1 + 1 = 4 interfaces here and 5 after the merge.
  const int32_t before = stored->Interfaces()->Count();

  stored->Merge(source.get());
  EXPECT_EQ(stored->Interfaces()->Count(), before + 1) << "only the topology filter is new";
  // The pointer taken before the merge is still in the list at its old place, so the object was
  // updated and not replaced.
  EXPECT_EQ(stored->Interfaces()->IndexOf(storedWave), 0) << "the wave interface merged in place";
  EXPECT_EQ(storedWave->DevicePath(), upper) << "and took the source's path";
  TkyxSonyx_MeasurementHostDeviceInterface* added = stored->Interfaces()->ItemGet(stored->Interfaces()->Count() - 1);
  EXPECT_TRUE(added->DevicePathEquals(Path(0, CkyxHostTestCard_TopologyFilter)));
  EXPECT_EQ(added->Device(), stored);
  // The source still holds its own topology interface, so what was added is a copy whose back link
  // names the stored device.
  EXPECT_TRUE(added->Equals(InterfaceOf(source.get(), 0, CkyxHostTestCard_TopologyFilter)));
  EXPECT_GE(stored->Interfaces()->IndexOf(extra), 0) << "an interface the source lacks stays";
  EXPECT_GE(stored->Interfaces()->IndexOf(InterfaceOf(stored, 0, CkyxHostTestCard_UnopenableFilter)), 0);
}

TEST_F(hcDevices_Cards, StoredDeviceComesBackDisconnectedWithoutCapabilities) {
  TkyxSonyx_MeasurementHostDevice* device = DeviceCreate(1);
  ASSERT_NE(device, nullptr);
  // These values differ from the defaults of 20 dB and -10 dBV, so a load that skipped them would
  // be noticed.
  device->MicPreampGet()->ValueSet(32.5);
  device->NominalLevelGet()->UnitsSet(kyxqzpu_dBu);
  device->NominalLevelGet()->ValueSet(4);
  std::unique_ptr<TkyxSonyx_MeasurementHostDevices> devices(Create<TkyxSonyx_MeasurementHostDevices>());
  // The fixture owns the device, so the list gets a clone to own.
  devices->Add(static_cast<TkyxSonyx_MeasurementHostDevice*>(device->Clone()));
  device->ConnectedUpdate(false);

  for (const bool xml : {true, false}) {
    SCOPED_TRACE(xml ? "XML" : "plain text");
    // The list starts empty: the load itself has to create the device and its interfaces.
    std::unique_ptr<TkyxSonyx_MeasurementHostDevices> loaded(Create<TkyxSonyx_MeasurementHostDevices>());
    test::TTestTempFolder folder;
    const std::string path = folder / (xml ? "devices.xml" : "devices.txt");
    if (xml) {
      TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdSave, devices.get(), "", path, "", false);
      TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdLoad, loaded.get(), "", path, "", false);
    } else {
      TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, devices.get(), "", path, "");
      TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, loaded.get(), "", path, "");
    }
    ASSERT_EQ(loaded->Count(), 1);
    TkyxSonyx_MeasurementHostDevice* back = loaded->ItemGet(0);
    EXPECT_TRUE(back->Equals(device));
    // Connection and capabilities describe the card as it is now, so a loaded device has neither
    // until it is found again.
    EXPECT_FALSE(back->Connected());
    EXPECT_TRUE(back->Capabilities().Empty());
    for (const char* name : {"Description", "FriendlyName", "InstanceId", "LocationInfo", "Manufacturer",
                             "DriverDescription", "DriverVersion", "DisplayName"})
      EXPECT_EQ(GetStrProp(back, GetPropInfo(back, name)), GetStrProp(device, GetPropInfo(device, name))) << name;
    EXPECT_EQ(back->DisplayNumber(), device->DisplayNumber());
    EXPECT_EQ(back->MicPreampGet()->Value(), 32.5);
    EXPECT_EQ(back->NominalLevelGet()->Units(), kyxqzpu_dBu);
    EXPECT_EQ(back->NominalLevelGet()->Value(), 4);
    ASSERT_EQ(back->Interfaces()->Count(), int32_t{CkyxHostTestCard_FilterCount});
    for (int32_t i = 0; i < back->Interfaces()->Count(); ++i) {
      // The back links must be set up again by the load, as nothing here sets them.
      EXPECT_EQ(back->Interfaces()->ItemGet(i)->Device(), back) << i;
      EXPECT_FALSE(back->Interfaces()->ItemGet(i)->Connected()) << i;
    }
  }
}

// A device of a configuration tells it when an interface joins or leaves:
// the endpoints are synchronised again (once, when the endpoint lock goes).
TEST(kyxMeasurementChannelSettings_Devices, InterfacesJoiningOrLeavingAHostedDeviceAskForASynchronisation) {
  TkyxHostConfigTestCards cards(2, "hcdevsync");
  TkyxHostConfigTestCards_Configuration config = cards.ConfigurationConnect();
  TkyxSonyx_MeasurementHostDevice* device = cards.DeviceGet(config.get(), 0);
  ASSERT_NE(device, nullptr);
  // The host link is what sets this device apart from those in the tests above, which belong to no
  // configuration.
  EXPECT_EQ(device->Host(), config.get());
  hcDevTree_Announcements seen;
  seen.Watch(config->EndpointsGet());

  config->EndpointsLock();
  auto* extra = Create<TkyxSonyx_MeasurementHostDeviceInterface>();
  device->Interfaces()->Add(extra);
  EXPECT_EQ(extra->Device(), device);
  // The request made by Add waits while the lock is held; the unlock carries it out, seen as one
  // "*" from the endpoints.
  EXPECT_EQ(seen.CountOf("*"), 0);
  config->EndpointsUnlock();
  EXPECT_EQ(seen.CountOf("*"), 1);

  config->EndpointsLock();
  // Extract leaves the interface to the test, which therefore has to delete it itself.
  device->Interfaces()->Extract(extra);
  EXPECT_EQ(extra->Device(), nullptr);
  config->EndpointsUnlock();
  EXPECT_EQ(seen.CountOf("*"), 2);
  delete extra;
  // An empty lock and unlock pair shows that the unlock acts on a pending request and not on every
  // release.
  config->EndpointsLock();
  config->EndpointsUnlock();
  EXPECT_EQ(seen.CountOf("*"), 2) << "no request, no synchronisation";
}

}  // namespace kyx
