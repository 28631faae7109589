// The device list over fake enumerations of the kernel-streaming layer (a
// driver that reports scripted device records), and once over the default
// virtual card.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/KS/SetupApi.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "platform/ks/KsApi.h"
#include "platform/ks/KsDevices.h"
#include "platform/ks/KsDriver.h"

namespace kyx {

namespace {

// Reports one scripted enumeration per call (the last one repeats), so a
// test can change the present devices between the list's passes.
class TSetupApiFakeSource : public TInterfacedObject, public IKsDriver, public IKsDeviceSource {
public:
  // The outer index is the call, the inner vector the devices that call reports. With two entries,
  // calls 0, 1 and 2 return entries 0, 1 and 1.
  std::vector<std::vector<TKsDevice>> Enumerations;
  // Serves as the index into the script and as the number of snapshots taken. A test that reuses
  // the source sets it back to 0 before the next list, or the script would continue where the
  // previous list stopped.
  int32_t Calls = 0;
  // The call (0-based) that raises, -1: none.
  int32_t RaiseAt = -1;

  std::string NameGet() override { return "setupapi fake"; }
  // The fake supplies device records but no filters, so an open fails and leaves the object
  // reference untouched.
  uint32_t Open(std::string_view, uint32_t, IRef<IKsObject>&) override { return ERROR_FILE_NOT_FOUND; }
  std::vector<TKsDevice> DevicesGet() override {
    // Counted before the failure check, so a call that raises uses up its number too.
    const int32_t call = Calls++;
    if (call == RaiseAt) throw EOSError("enumeration failed", 5);
    // Without this return, size() - 1 on an empty script would wrap around to a huge number and
    // the index would run past the end.
    if (Enumerations.empty()) return {};
    return Enumerations[std::min<size_t>(static_cast<size_t>(call), Enumerations.size() - 1)];
  }
};

// The path is made from the category alone, so aliases of one category on different interfaces
// share a path. The tests over the fake therefore tell interfaces apart by the interface's own
// path.
TKsDeviceAlias SetupApiTest_Alias(const TGUID& ACategory, bool ARemoved = false) {
  return {ACategory, "\\\\?\\alias#" + GUIDToString(ACategory), ARemoved};
}

TKsDeviceInterface SetupApiTest_Intf(const TGUID& ACategory, std::string APath, std::vector<TKsDeviceAlias> AAliases) {
  TKsDeviceInterface intf;
  intf.Category = ACategory;
  // Built before the path is moved in the next statement; in the other order it would read a
  // moved-from string.
  intf.FriendlyName = "name of " + APath;
  intf.Path = std::move(APath);
  intf.Aliases = std::move(AAliases);
  return intf;
}

TKsDevice SetupApiTest_Device(std::string AInstanceId, std::vector<TKsDeviceInterface> AInterfaces) {
  TKsDevice device;
  device.InstanceId = std::move(AInstanceId);
  // Reads the id from the device because the parameter has already been moved from. The id "B"
  // gives "friendly B", which the Exclude test compares with.
  device.FriendlyName = "friendly " + device.InstanceId;
  device.Manufacturer = "maker";
  device.Interfaces = std::move(AInterfaces);
  return device;
}

// "id: path path | id: path".
std::string SetupApiTest_Render(IkyxSetupDiDeviceList& AList) {
  // Writes the list as one line, so a single comparison covers devices, paths and the order of
  // both. An empty list gives an empty string, and a device without paths would still show as its
  // id and a colon.
  std::string text;
  for (int32_t i = 0; i < AList.CountGet(); ++i) {
    IRef<IkyxSetupDiDevice> device = AList.ItemGet(i);
    // The separator goes before a device once there is text, so neither end of the line carries
    // one.
    if (!text.empty()) text += " | ";
    text += device->InstanceIdGet() + ":";
    IRef<IkyxSetupDiDeviceInterfaces> items = device->InterfacesGet();
    for (int32_t k = 0; k < items->CountGet(); ++k) text += " " + items->ItemGet(k)->PathGet();
  }
  return text;
}

// The alias categories that make an interface count: one alias from this set that is not marked
// removed is enough. KSCATEGORY_REALTIME is left out on purpose of the table below, which uses it
// as the alias that does not count.
const std::vector<TGUID> CSetupApiTest_Aliases{KSCATEGORY_CAPTURE, KSCATEGORY_RENDER, KSCATEGORY_TOPOLOGY};

// Registers a fresh fake source for each test, so the script, the call count and the raise
// position start at their defaults.
class SetupApiDeviceList : public testing::Test {
public:
  void SetUp() override {
    FSource = MakeRef<TSetupApiFakeSource>();
    // The source must be registered before a test creates a list, since the list gets its devices
    // from the registered drivers.
    KsDriverRegister(IRef<IKsDriver>(FSource.get()));
  }
  // Runs after a failed assertion as well, so the scripted devices do not leak into later tests.
  // The virtual card test depends on this, as it expects exactly one device.
  void TearDown() override { KsDriverUnregister(FSource.get()); }

protected:
  IRef<TSetupApiFakeSource> FSource;
};

// One row of the table: what each pass sees, the interface categories asked for in order, and the
// expected list in the format of SetupApiTest_Render.
struct TSetupApiCase {
  const char* Name;
  std::vector<std::vector<TKsDevice>> Enumerations;
  std::vector<TGUID> Categories;
  const char* Expected;
};


TEST_F(SetupApiDeviceList, PassesAliasFilterGroupingAndOrder) {
  const TGUID AUDIO = KSCATEGORY_AUDIO;
  const TGUID DEVICE = KSCATEGORY_AUDIO_DEVICE;
  // The last rows show how places are given. With {AUDIO, DEVICE}, B has no audio interface and
  // gets its path in the second pass, yet stands before C because the first snapshot already held
  // it there. N is missing from the first snapshot, so it goes last although the second one
  // reports it first. Paths are appended pass by pass, which is why A reads "a1 a2" while its
  // record lists a2 first.
  const std::vector<TSetupApiCase> cases = {
      {"a render alias marked removed and no other alias: not listed",
       {{SetupApiTest_Device("A", {SetupApiTest_Intf(AUDIO, "a1", {SetupApiTest_Alias(KSCATEGORY_RENDER, true)})})}},
       {AUDIO},
       ""},
      {"an alias outside the alias categories does not count",
       {{SetupApiTest_Device("A", {SetupApiTest_Intf(AUDIO, "a1", {SetupApiTest_Alias(KSCATEGORY_REALTIME)})})}},
       {AUDIO},
       ""},
      {"a removed alias beside an active one: listed",
       {{SetupApiTest_Device("A", {SetupApiTest_Intf(AUDIO, "a1", {SetupApiTest_Alias(KSCATEGORY_RENDER, true),
                                                                   SetupApiTest_Alias(KSCATEGORY_TOPOLOGY)})})}},
       {AUDIO},
       "A: a1"},
      {"an interface of another class is not looked at",
       {{SetupApiTest_Device("A", {SetupApiTest_Intf(KSCATEGORY_RENDER, "r1", {SetupApiTest_Alias(KSCATEGORY_RENDER)}),
                                   SetupApiTest_Intf(AUDIO, "a1", {SetupApiTest_Alias(KSCATEGORY_CAPTURE)})})}},
       {AUDIO},
       "A: a1"},
      {"two audio interfaces, capture and topology alias: one device, both paths in enumeration order",
       {{SetupApiTest_Device("A", {SetupApiTest_Intf(AUDIO, "wave", {SetupApiTest_Alias(KSCATEGORY_CAPTURE)}),
                                   SetupApiTest_Intf(AUDIO, "topo", {SetupApiTest_Alias(KSCATEGORY_TOPOLOGY)})})}},
       {AUDIO},
       "A: wave topo"},
      {"devices keep the enumeration's order; one without an active alias is left out",
       {{SetupApiTest_Device("B", {SetupApiTest_Intf(AUDIO, "b1", {SetupApiTest_Alias(KSCATEGORY_RENDER)})}),
         SetupApiTest_Device("X", {SetupApiTest_Intf(AUDIO, "x1", {})}),
         SetupApiTest_Device("A", {SetupApiTest_Intf(AUDIO, "a1", {SetupApiTest_Alias(KSCATEGORY_RENDER)})})}},
       {AUDIO},
       "B: b1 | A: a1"},
      {"two categories: interfaces grouped by category order, devices neither duplicated nor reordered",
       {{SetupApiTest_Device("A", {SetupApiTest_Intf(DEVICE, "a2", {SetupApiTest_Alias(KSCATEGORY_RENDER)}),
                                   SetupApiTest_Intf(AUDIO, "a1", {SetupApiTest_Alias(KSCATEGORY_RENDER)})}),
         SetupApiTest_Device("B", {SetupApiTest_Intf(DEVICE, "b1", {SetupApiTest_Alias(KSCATEGORY_CAPTURE)})}),
         SetupApiTest_Device("C", {SetupApiTest_Intf(AUDIO, "c1", {SetupApiTest_Alias(KSCATEGORY_TOPOLOGY)})})}},
       {AUDIO, DEVICE},
       "A: a1 a2 | B: b1 | C: c1"},
      {"the second pass adds what appeared since the first: a new device last, a new path to its device",
       {{SetupApiTest_Device("A", {SetupApiTest_Intf(AUDIO, "a1", {SetupApiTest_Alias(KSCATEGORY_RENDER)})}),
         SetupApiTest_Device("C", {SetupApiTest_Intf(AUDIO, "c1", {SetupApiTest_Alias(KSCATEGORY_RENDER)})})},
        {SetupApiTest_Device("N", {SetupApiTest_Intf(AUDIO, "n1", {SetupApiTest_Alias(KSCATEGORY_RENDER)})}),
         SetupApiTest_Device("A", {SetupApiTest_Intf(AUDIO, "a1", {SetupApiTest_Alias(KSCATEGORY_RENDER)}),
                                   SetupApiTest_Intf(DEVICE, "a9", {SetupApiTest_Alias(KSCATEGORY_RENDER)})}),
         SetupApiTest_Device("C", {SetupApiTest_Intf(AUDIO, "c1", {SetupApiTest_Alias(KSCATEGORY_RENDER)})})}},
       {AUDIO, DEVICE},
       "A: a1 a9 | C: c1 | N: n1"},
      {"instance ids and paths that differ only in letter case are the same",
       {{SetupApiTest_Device("USB\\VID_1", {SetupApiTest_Intf(AUDIO, "\\\\?\\USB#A", {SetupApiTest_Alias(KSCATEGORY_RENDER)})}),
         SetupApiTest_Device("usb\\vid_1", {SetupApiTest_Intf(AUDIO, "\\\\?\\usb#a", {SetupApiTest_Alias(KSCATEGORY_RENDER)}),
                                            SetupApiTest_Intf(AUDIO, "\\\\?\\usb#b", {SetupApiTest_Alias(KSCATEGORY_CAPTURE)})})}},
       {AUDIO},
       "USB\\VID_1: \\\\?\\USB#A \\\\?\\usb#b"},
  };
  for (const TSetupApiCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FSource->Enumerations = c.Enumerations;
    // Starts this row's script at its first enumeration and makes the count checked below that of
    // this row alone.
    FSource->Calls = 0;
    IRef<IkyxSetupDiDeviceList> list = TkyxSetupDiDeviceList::CoCreate(c.Categories, CSetupApiTest_Aliases);
    EXPECT_EQ(SetupApiTest_Render(*list), c.Expected);
    // One snapshot of the present devices per category.
    EXPECT_EQ(FSource->Calls, static_cast<int32_t>(c.Categories.size()));
  }
}

TEST_F(SetupApiDeviceList, DeviceValuesDriverInfoManufacturerAndProperties) {
  TKsDevice full = SetupApiTest_Device("FULL", {SetupApiTest_Intf(KSCATEGORY_AUDIO, "f1", {SetupApiTest_Alias(KSCATEGORY_RENDER)})});
  // The padding of spaces and a tab here, and of spaces in the next two values, must be gone from
  // what the list returns.
  full.FriendlyName = "  Speakers \t";
  full.Description = " USB Audio ";
  full.LocationInfo = "Port_#0001.Hub_#0004 ";
  // The length is given because construction from a plain C string would stop at the first zero.
  // It counts 5 + 1 + 6 + 2 characters and the literal's own terminator, 15 in all. The two names
  // come back joined by a line break, and the closing zeros add no empty lines.
  full.Manufacturer = std::string("Maker\0Second\0\0", 15);
  // 0x10000 is bit 16, just above the part that is evaluated, so it must not show up in the
  // resulting set.
  full.Capabilities = CM_DEVCAP_REMOVABLE | CM_DEVCAP_SURPRISEREMOVALOK | 0x10000;
  full.DisplayNumber = 3;
  // The first two entries feed the driver info, which needs no request. Serial reaches the
  // device's properties because its name is passed to CoCreate.
  full.Properties = {{"DriverDesc", "Lab Driver"}, {"DriverVersion", "6.1.2.3"}, {"Serial", "0042"}};
  TKsDevice bare = SetupApiTest_Device("BARE", {SetupApiTest_Intf(KSCATEGORY_AUDIO, "b1", {SetupApiTest_Alias(KSCATEGORY_RENDER)})});
  // Takes the value away altogether, which differs from an empty one: the list then returns an
  // error text in place of the name.
  bare.Manufacturer.reset();
  bare.Properties = {{"DriverDesc", "Half a driver"}};  // no version: no driver
  FSource->Enumerations = {{full, bare}};

  // "Missing" is a name neither device has. It is skipped without an error and leaves no entry
  // behind.
  IRef<IkyxSetupDiDeviceList> list =
      TkyxSetupDiDeviceList::CoCreate({KSCATEGORY_AUDIO}, CSetupApiTest_Aliases, {"Serial", "Missing"});
  // Fatal on a mismatch, because the item accesses below would raise on a shorter list.
  ASSERT_EQ(list->CountGet(), 2);
  IRef<IkyxSetupDiDevice> f = list->ItemGet(0);
  EXPECT_EQ(f->FriendlyNameGet(), "Speakers");
  EXPECT_EQ(f->DescriptionGet(), "USB Audio");
  EXPECT_EQ(f->LocationInfoGet(), "Port_#0001.Hub_#0004");
  EXPECT_EQ(f->ManufacturerGet(), "Maker\r\nSecond");
  // Only the low 16 bits count.
  EXPECT_EQ(f->CapabilitiesGet(), (TkyxSetupDiDeviceCapabilities{sddcRemovable, sddcSurpriseRemovalOK}));
  EXPECT_EQ(f->DisplayNumberGet(), 3u);
  EXPECT_EQ(f->DriverInfoGet().Description, "Lab Driver");
  EXPECT_EQ(f->DriverInfoGet().Version, "6.1.2.3");
  // DriverDesc and DriverVersion are absent here although the device has them, since they were not
  // asked for.
  EXPECT_EQ(f->PropertiesGet(), (TkyxSetupDiDeviceProperties{{"Serial", "0042"}}));
  EXPECT_EQ(f->InterfacesGet()->ItemGet(0)->FriendlyNameGet(), "name of f1");

  IRef<IkyxSetupDiDevice> b = list->ItemGet(1);
  // A description without a version does not count as half an answer: both values fall back
  // together and "Half a driver" is dropped.
  EXPECT_EQ(b->DriverInfoGet().Description, "NO DRIVER");
  EXPECT_EQ(b->DriverInfoGet().Version, "0.0.0.0");
  const std::string maker = b->ManufacturerGet();
  // rfind with position 0 can match at the start alone, so this is a prefix test. The error number
  // and its message stay open.
  EXPECT_EQ(maker.rfind("!!{System Error ", 0), 0u) << maker;
  EXPECT_EQ(maker.back(), '}');
  EXPECT_TRUE(b->CapabilitiesGet().Empty());
  EXPECT_TRUE(b->PropertiesGet().empty());

  // Without additional names nothing is copied.
  EXPECT_TRUE(TkyxSetupDiDeviceList::CoCreate({KSCATEGORY_AUDIO}, CSetupApiTest_Aliases)->ItemGet(0)->PropertiesGet().empty());
  // A name asked twice that the device has is a duplicate.
  EXPECT_THROW(TkyxSetupDiDeviceList::CoCreate({KSCATEGORY_AUDIO}, CSetupApiTest_Aliases, {"Serial", "Serial"}),
               EListError);
}

TEST_F(SetupApiDeviceList, LookupsIgnoreLetterCaseAndIndexesAreChecked) {
  FSource->Enumerations = {{SetupApiTest_Device("HDAUDIO\\FUNC_01", {SetupApiTest_Intf(KSCATEGORY_AUDIO, "\\\\?\\hdaudio#x", {SetupApiTest_Alias(KSCATEGORY_RENDER)})})}};
  IRef<IkyxSetupDiDeviceList> list = TkyxSetupDiDeviceList::CoCreate({KSCATEGORY_AUDIO}, CSetupApiTest_Aliases);
  EXPECT_TRUE(list->Contains("hdaudio\\func_01"));
  EXPECT_FALSE(list->Contains("HDAUDIO\\FUNC_02"));
  EXPECT_TRUE(list->ContainsInterface("\\\\?\\HDAUDIO#X"));
  EXPECT_FALSE(list->ContainsInterface("\\\\?\\hdaudio#y"));
  IRef<IkyxSetupDiDevice> found;
  EXPECT_TRUE(list->Find("HDAudio\\Func_01", found));
  // Compares pointers: Find hands out the list's own object, not a copy of it.
  EXPECT_EQ(found.get(), list->ItemGet(0).get());
  // The reference still holds the device found above, so this also shows that a failed search
  // clears it.
  EXPECT_FALSE(list->Find("other", found));
  EXPECT_FALSE(found);
  // With one device, 0 is the single valid index; 1 is the first one past the end.
  EXPECT_THROW(list->ItemGet(1), EArgumentOutOfRangeException);
  EXPECT_THROW(list->ItemGet(-1), EArgumentOutOfRangeException);
  EXPECT_THROW(list->ItemGet(0)->InterfacesGet()->ItemGet(1), EArgumentOutOfRangeException);

  // An item keeps the whole list alive.
  IRef<IkyxSetupDiDeviceInterface> item = list->ItemGet(0)->InterfacesGet()->ItemGet(0);
  // Gives up the test's reference to the list while the item taken from it is still held and read.
  list.reset();
  EXPECT_EQ(item->PathGet(), "\\\\?\\hdaudio#x");
}

TEST_F(SetupApiDeviceList, FailuresReachTheCaller) {
  EXPECT_THROW(TkyxSetupDiDeviceList::CoCreate({}, CSetupApiTest_Aliases), EAssertionFailed);
  EXPECT_THROW(TkyxSetupDiDeviceList::CoCreate({KSCATEGORY_AUDIO}, {}), EAssertionFailed);
  // Both refusals came before the first enumeration, so the arguments are checked before the
  // drivers are asked.
  EXPECT_EQ(FSource->Calls, 0);

  // A device with an empty instance id fails the whole creation instead of being left out,
  // although its interface and alias would qualify.
  FSource->Enumerations = {{SetupApiTest_Device("", {SetupApiTest_Intf(KSCATEGORY_AUDIO, "p", {SetupApiTest_Alias(KSCATEGORY_RENDER)})})}};
  EXPECT_THROW(TkyxSetupDiDeviceList::CoCreate({KSCATEGORY_AUDIO}, CSetupApiTest_Aliases), EOSError);

  // The second pass fails after the first built devices.
  FSource->Enumerations = {{SetupApiTest_Device("A", {SetupApiTest_Intf(KSCATEGORY_AUDIO, "a", {SetupApiTest_Alias(KSCATEGORY_RENDER)})})}};
  // Call 1 must be the pass for the second category. A count left over from the creation above
  // would move the failure to another pass.
  FSource->Calls = 0;
  // Needs no reset afterwards, as the next test gets a new source from SetUp.
  FSource->RaiseAt = 1;
  EXPECT_THROW(TkyxSetupDiDeviceList::CoCreate({KSCATEGORY_AUDIO, KSCATEGORY_AUDIO_DEVICE}, CSetupApiTest_Aliases),
               EOSError);
}

// Exclude works on paths within devices: a device stays as long as one of its paths is missing
// from the other list.
TEST_F(SetupApiDeviceList, ExcludeKeepsWhatTheOtherListLacks) {
  TKsDevice a = SetupApiTest_Device("A", {SetupApiTest_Intf(KSCATEGORY_AUDIO, "a1", {SetupApiTest_Alias(KSCATEGORY_RENDER)}),
                                          SetupApiTest_Intf(KSCATEGORY_AUDIO, "a2", {SetupApiTest_Alias(KSCATEGORY_RENDER)})});
  TKsDevice b = SetupApiTest_Device("B", {SetupApiTest_Intf(KSCATEGORY_AUDIO, "b1", {SetupApiTest_Alias(KSCATEGORY_RENDER)})});
  a.Properties = {{"Serial", "1"}};
  FSource->Enumerations = {{a, b}};
  IRef<IkyxSetupDiDeviceList> now = TkyxSetupDiDeviceList::CoCreate({KSCATEGORY_AUDIO}, CSetupApiTest_Aliases, {"Serial"});

  // The id and the path differ from the current record in letter case alone, so they must match A
  // and a1.
  TKsDevice aBefore = SetupApiTest_Device("a", {SetupApiTest_Intf(KSCATEGORY_AUDIO, "A1", {SetupApiTest_Alias(KSCATEGORY_RENDER)})});
  // A different name makes visible which of the two lists supplied the device in the result.
  aBefore.FriendlyName = "earlier name";
  FSource->Enumerations = {{aBefore}};
  IRef<IkyxSetupDiDeviceList> before = TkyxSetupDiDeviceList::CoCreate({KSCATEGORY_AUDIO}, CSetupApiTest_Aliases);
  // A pass that finds no device gives an empty list, not an error. The lists built earlier keep
  // their own contents when the script is replaced.
  FSource->Enumerations = {{}};
  IRef<IkyxSetupDiDeviceList> empty = TkyxSetupDiDeviceList::CoCreate({KSCATEGORY_AUDIO}, CSetupApiTest_Aliases);

  // When there is nothing to exclude, or nothing to exclude from, the list itself is returned.
  // Callers may therefore hold the same object twice.
  EXPECT_EQ(now->Exclude(empty).get(), now.get());
  EXPECT_EQ(empty->Exclude(now).get(), empty.get());
  // Excluding a list from itself takes the full route and builds a new, empty list.
  IRef<IkyxSetupDiDeviceList> none = now->Exclude(now);
  EXPECT_NE(none.get(), now.get());
  EXPECT_EQ(none->CountGet(), 0);

  IRef<IkyxSetupDiDeviceList> added = now->Exclude(before);
  // The current list has a1 and a2 under A and b1 under B; the earlier one has A1 under "a". a1
  // matches A1 and drops out, a2 stays, and B is kept whole. The id reads "a" because a device
  // known to both lists is described by the earlier list's data.
  EXPECT_EQ(SetupApiTest_Render(*added), "a: a2 | B: b1");
  EXPECT_EQ(added->ItemGet(0)->FriendlyNameGet(), "earlier name");
  EXPECT_EQ(added->ItemGet(1)->FriendlyNameGet(), "friendly B");
  EXPECT_TRUE(added->ItemGet(1)->PropertiesGet().empty());
  // The earlier list's one path is still present, so its device drops out too and nothing is
  // rendered.
  EXPECT_EQ(SetupApiTest_Render(*before->Exclude(now)), "");
  EXPECT_THROW(now->Exclude(nullptr), EAssertionFailed);
}

// The rows fit two ways to be generic. Either the name is "USB Audio Device" in whatever letter
// case, matched whole so that a trailing space spoils it, or name and description agree except for
// letter case. Exactly equal texts are not generic, and neither are two empty ones.
TEST(SetupApiGenericUSBName, TruthTable) {
  struct TRow {
    const char* Name;
    const char* Description;
    bool Expected;
  };
  const TRow rows[] = {
      {"usb audio device", "Speakers", true},
      {"USB Audio Device", "", true},
      {"USB Audio Device ", "", false},
      {"Speakers", "USB Speakers", false},
      {"usb speakers", "usb speakers", false},
      {"usb speakers", "USB Speakers", true},
      {"USB SPEAKERS", "USB Speakers", true},
      {"", "", false},
  };
  for (const TRow& r : rows)
    EXPECT_EQ(IsGenericUSBName(r.Name, r.Description), r.Expected) << r.Name << " / " << r.Description;
}

// The check takes an interface path and a category and builds no list. An active alias gives true;
// a removed alias, a category without an alias and an unknown path all give false without raising.
TEST_F(SetupApiDeviceList, AliasCheckAsksThePresentInterface) {
  FSource->Enumerations = {{SetupApiTest_Device(
      "A", {SetupApiTest_Intf(KSCATEGORY_AUDIO, "\\\\?\\x#wave",
                              {SetupApiTest_Alias(KSCATEGORY_REALTIME), SetupApiTest_Alias(KSCATEGORY_PREFERRED_WAVEOUT_DEVICE, true)})})}};
  EXPECT_TRUE(kyxSetupDi_InterfaceAliasCheck("\\\\?\\X#WAVE", KSCATEGORY_REALTIME));
  EXPECT_FALSE(kyxSetupDi_InterfaceAliasCheck("\\\\?\\x#wave", KSCATEGORY_PREFERRED_WAVEOUT_DEVICE));
  EXPECT_FALSE(kyxSetupDi_InterfaceAliasCheck("\\\\?\\x#wave", KSCATEGORY_PREFERRED_WAVEIN_DEVICE));
  EXPECT_FALSE(kyxSetupDi_InterfaceAliasCheck("\\\\?\\x#other", KSCATEGORY_REALTIME));
}

TEST(SetupApiVirtualCard, TheDefaultCardIsOneDeviceWhoseInterfacesOpen) {
  IRef<TkyxVirtualCardDriver> driver = MakeRef<TkyxVirtualCardDriver>();
  IRef<TkyxVirtualCard> card = driver->CardAdd(kyxVirtualCard_DefaultDescription("setupapi"));
  // From here on the card is visible to the device list and to the opens below, so this comes
  // before both.
  KsDriverRegister(IRef<IKsDriver>(driver.get()));

  IRef<IkyxSetupDiDeviceList> list = TkyxSetupDiDeviceList::CoCreate({KSCATEGORY_AUDIO}, CSetupApiTest_Aliases);
  ASSERT_EQ(list->CountGet(), 1);
  IRef<IkyxSetupDiDevice> device = list->ItemGet(0);
  EXPECT_EQ(device->InstanceIdGet(), "VIRTUAL\\setupapi");
  EXPECT_EQ(device->DriverInfoGet().Description, driver->NameGet());
  EXPECT_EQ(device->DriverInfoGet().Version, "1.0.0.0");
  EXPECT_EQ(device->ManufacturerGet(), "Virtual Card");
  IRef<IkyxSetupDiDeviceInterfaces> items = device->InterfacesGet();
  ASSERT_EQ(items->CountGet(), 2);
  // The indexes rely on the card reporting its wave filter before its topology filter.
  EXPECT_EQ(items->ItemGet(0)->PathGet(), card->DevicePathGet(CkyxVirtualCard_WaveFilter));
  EXPECT_EQ(items->ItemGet(0)->FriendlyNameGet(), "Virtual Card Wave");
  EXPECT_EQ(items->ItemGet(1)->PathGet(), card->DevicePathGet(CkyxVirtualCard_TopologyFilter));
  EXPECT_EQ(items->ItemGet(1)->FriendlyNameGet(), "Virtual Card Topology");
  for (int32_t i = 0; i < items->CountGet(); ++i) {
    // The share mode is 0, so each handle is closed before the same filter is opened again, here
    // and through its aliases below. Failure shows as INVALID_HANDLE_VALUE, not as a null handle.
    HANDLE h = ks::CreateFileW(items->ItemGet(i)->PathGet(), ks::GENERIC_READ | ks::GENERIC_WRITE, 0,
                               ks::OPEN_EXISTING, ks::FILE_ATTRIBUTE_NORMAL | ks::FILE_FLAG_OVERLAPPED);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << items->ItemGet(i)->PathGet();
    ks::CloseHandle(h);
  }

  // Every path the card reports opens its filter, aliases included.
  for (const TKsDevice& d : ks::KsDevicesGet())
    for (const TKsDeviceInterface& intf : d.Interfaces)
      for (const TKsDeviceAlias& alias : intf.Aliases) {
        HANDLE h = ks::CreateFileW(alias.Path, ks::GENERIC_READ | ks::GENERIC_WRITE, 0, ks::OPEN_EXISTING,
                                   ks::FILE_ATTRIBUTE_NORMAL | ks::FILE_FLAG_OVERLAPPED);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << alias.Path;
        ks::CloseHandle(h);
      }

  // The filters' own alias checks read the same records.
  const std::string wave = card->DevicePathGet(CkyxVirtualCard_WaveFilter);
  const std::string topo = card->DevicePathGet(CkyxVirtualCard_TopologyFilter);
  EXPECT_TRUE(kyxSetupDi_InterfaceAliasCheck(wave, KSCATEGORY_REALTIME));
  EXPECT_TRUE(kyxSetupDi_InterfaceAliasCheck(wave, KSCATEGORY_PREFERRED_WAVEOUT_DEVICE));
  EXPECT_TRUE(kyxSetupDi_InterfaceAliasCheck(wave, KSCATEGORY_PREFERRED_WAVEIN_DEVICE));
  EXPECT_FALSE(kyxSetupDi_InterfaceAliasCheck(topo, KSCATEGORY_REALTIME));
  EXPECT_TRUE(kyxSetupDi_InterfaceAliasCheck(topo, KSCATEGORY_TOPOLOGY));

  // Only the topology filter has a topology alias.
  IRef<IkyxSetupDiDeviceList> topoOnly = TkyxSetupDiDeviceList::CoCreate({KSCATEGORY_AUDIO}, {KSCATEGORY_TOPOLOGY});
  // With topology as the sole alias category the wave interface no longer qualifies, while the
  // device stays with its one remaining path.
  EXPECT_EQ(SetupApiTest_Render(*topoOnly), "VIRTUAL\\setupapi: " + topo);

  // A removed card is no longer present.
  driver->CardRemove(card.get());
  // The driver is still registered at this point, so the empty list comes from removing the card
  // and not from losing the driver.
  EXPECT_EQ(TkyxSetupDiDeviceList::CoCreate({KSCATEGORY_AUDIO}, CSetupApiTest_Aliases)->CountGet(), 0);
  // The path was copied into a string earlier, so it can still be asked for after the card is
  // gone.
  EXPECT_FALSE(kyxSetupDi_InterfaceAliasCheck(wave, KSCATEGORY_REALTIME));
  // Takes the driver out of the registration so that later tests do not find it; this test has no
  // fixture to do so.
  KsDriverUnregister(driver.get());
}

}  // namespace

}  // namespace kyx
