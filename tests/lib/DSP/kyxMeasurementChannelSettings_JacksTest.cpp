// Jacks and physical connections of host-configuration pins: the jack list
// following a driver's descriptions (scripted), the channel counts a pin's
// jacks accept, captions and storage of the jack enumerations, and the
// physical links read from the linked host test cards.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Jacks.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/KS/ksFilter.h"
#include "lib/KS/ksUser_defs.h"
#include "lib/MediaServer/kyxChannelMasks.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardHostTestCards.h"
#include "platform/ks/KsDriver.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "tests/lib/DSP/kyxHostConfigScriptedPin.h"
#include "tests/platform/rtl/TestTempFolder.h"

namespace kyx {
namespace {

// ChannelMapping holds one bit per speaker, so the number of set bits is a mask's channel count:
// 0x3 has two and 0x3F has six. The 5.1 mask also contains both stereo bits, which matters
// wherever masks are combined below.
constexpr uint32_t ChJacks_FrontLeft = 0x1;
constexpr uint32_t ChJacks_FrontRight = 0x2;
constexpr uint32_t ChJacks_Stereo = ChJacks_FrontLeft | ChJacks_FrontRight;
constexpr uint32_t ChJacks_5Point1 = 0x3F;

// Builds a driver description of a plugged 3.5 mm jack on the rear of the primary box unless the
// caller says otherwise. Value initialisation zeroes the structure first, so a member not assigned
// here reads as zero and not as stack garbage. AColor is passed through in the driver's own byte
// order.
KSJACK_DESCRIPTION hcJacks_Description(uint32_t AMask, uint32_t AColor, uint32_t APort = ePortConnJack,
                                       uint32_t AGeo = eGeoLocRear, int32_t AConnected = 1) {
  KSJACK_DESCRIPTION jack{};
  jack.ChannelMapping = AMask;
  jack.Color = AColor;
  jack.ConnectionType = eConnType3Point5mm;
  jack.GeoLocation = AGeo;
  jack.GenLocation = eGenLocPrimaryBox;
  jack.PortConnection = APort;
  jack.IsConnected = AConnected;
  return jack;
}

// Names announced by one object.
class hcJacks_Announcements : public TObject {
public:
  // Records a name only when the initiator is Source, so set Source before the first change of
  // interest. Names keeps the order of arrival and is not cleared between updates, which lets a
  // test compare the whole sequence at once.
  void Changed(TObject*, TObject*, TObject* AInitiator, const std::string& AName) {
    if (AInitiator == Source) Names.push_back(AName);
  }
  TObject* Source = nullptr;
  std::vector<std::string> Names;
};

using hcJacks_List = std::unique_ptr<TkyxSonyx_MeasurementHostDevicePinJacks>;

hcJacks_List hcJacks_ListMake() { return hcJacks_List(Create<TkyxSonyx_MeasurementHostDevicePinJacks>()); }

// --- The jack list follows the driver -------------------------------------------------------------

TEST(kyxMeasurementChannelSettings_Jacks, DriverRedIsStoredInTheLowestByte) {
  auto pin = MakeRef<hcScripted_Pin>();
  // The second colour uses three different bytes, so a swap of the wrong pair would show:
  // 0x00123456 has red 0x12, green 0x34 and blue 0x56, and must come out as 0x00563412.
  pin->Jacks = {hcJacks_Description(ChJacks_Stereo, 0x00FF0000), hcJacks_Description(ChJacks_Stereo, 0x00123456)};
  hcJacks_List jacks = hcJacks_ListMake();
  jacks->UpdateFrom(IRef<IkyxKSFilterPin>(pin.get()));
  ASSERT_EQ(jacks->Count(), 2);
  EXPECT_EQ(jacks->ItemGet(0)->Color, 0x000000FFu);
  // Green stays; red and blue change places.
  EXPECT_EQ(jacks->ItemGet(1)->Color, 0x00563412u);
}

// Three jacks, then two (the third goes), then none (both stay, unplugged),
// then a failing read (the list empties).
TEST(kyxMeasurementChannelSettings_Jacks, ListFollowsTheDriversDescriptions) {
  auto pin = MakeRef<hcScripted_Pin>();
  IRef<IkyxKSFilterPin> ks(pin.get());
  hcJacks_List jacks = hcJacks_ListMake();
  pin->Jacks = {hcJacks_Description(ChJacks_Stereo, 1), hcJacks_Description(ChJacks_Stereo, 2),
                hcJacks_Description(ChJacks_5Point1, 3)};
  jacks->UpdateFrom(ks);
  ASSERT_EQ(jacks->Count(), 3);
  // Kept as a plain pointer to check later that the update reuses the object. It belongs to the
  // list and must not be used after the last update, which drops the entry.
  TkyxSonyx_MeasurementHostDevicePinJack* first = jacks->ItemGet(0);

  // Only the location of the first jack differs from the previous round; mask, colour and
  // connection state are the same. The announcements must therefore be GeoLocation alone, followed
  // by FriendlyName, whose text is built from it.
  pin->Jacks = {hcJacks_Description(ChJacks_Stereo, 1, ePortConnJack, eGeoLocFront),
                hcJacks_Description(ChJacks_Stereo, 2)};
  hcJacks_Announcements heard;
  heard.Source = first;
  first->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&heard, &hcJacks_Announcements::Changed));
  jacks->UpdateFrom(ks);
  ASSERT_EQ(jacks->Count(), 2);
  // The jacks that stay are updated in place, announcing what changed.
  EXPECT_EQ(jacks->ItemGet(0), first);
  EXPECT_EQ(first->GeoLocation, eGeoLocFront);
  EXPECT_EQ(heard.Names, (std::vector<std::string>{"GeoLocation", "FriendlyName"}));

  // A successful read with no descriptions is not treated as a shorter list: both entries stay and
  // only lose their connected state. The stereo mask checked on the second jack shows that its
  // other data survives.
  pin->Jacks.clear();
  jacks->UpdateFrom(ks);
  ASSERT_EQ(jacks->Count(), 2);
  EXPECT_FALSE(jacks->ItemGet(0)->IsConnected);
  EXPECT_FALSE(jacks->ItemGet(1)->IsConnected);
  EXPECT_EQ(jacks->ItemGet(1)->ChannelMaskGet(), ChJacks_Stereo);

  // The top bit makes this HRESULT a failure, unlike the empty but successful answer above. The
  // scripted jack list is still empty, so the result code alone makes the difference between
  // keeping two entries and clearing them.
  pin->JacksResult = HRESULT(0x80070490);
  // Must come before the update, because that update removes the jack from the list and the
  // pointer can't be used afterwards.
  first->PropertyChangeNotificationRemove(&heard);
  jacks->UpdateFrom(ks);
  EXPECT_EQ(jacks->Count(), 0);
}

TEST(kyxMeasurementChannelSettings_Jacks, UpdateFromWithoutAPinFailsTheModulesCheck) {
  hcJacks_List jacks = hcJacks_ListMake();
  try {
    // An empty reference has to raise instead of being read as a pin without jacks. The message is
    // only searched for the module's name, so its remaining wording may change without breaking
    // this test.
    jacks->UpdateFrom(IRef<IkyxKSFilterPin>());
    FAIL() << "no assertion";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("kyxMeasurementChannelSettings"), std::string::npos) << e.what();
  }
}

// Which channel counts the real jacks' masks accept: a table of jack sets.
TEST(kyxMeasurementChannelSettings_Jacks, ChannelCountAcceptLooksAtRealJacksOnly) {
  // Accepted and Refused list the counts to try, not the complete set of possible answers. Total
  // is the union of the masks of all jacks in the row, including those that ChannelCountAccept
  // ignores.
  struct Case {
    const char* Name;
    std::vector<KSJACK_DESCRIPTION> Jacks;
    std::vector<int32_t> Accepted;
    std::vector<int32_t> Refused;
    uint32_t Total;
  };
  // The rows fix two rules. Entries that are not real jacks put no limit on the count, so a lone
  // 5.1 integrated device accepts 1, 2 and 6. Real jacks are taken together: front left 0x1 and
  // front right 0x2 join to 0x3, which accepts 2 and refuses 1. With a stereo jack beside a 5.1
  // integrated device, only 0x3 decides the count, yet the total is 0x3 | 0x3F = 0x3F.
  const std::vector<Case> cases = {
      {"no jacks", {}, {1, 2, 6, 8}, {}, 0},
      {"one stereo jack", {hcJacks_Description(ChJacks_Stereo, 0)}, {2}, {1, 6}, ChJacks_Stereo},
      {"stereo jack and 5.1 integrated device",
       {hcJacks_Description(ChJacks_Stereo, 0), hcJacks_Description(ChJacks_5Point1, 0, ePortConnIntegratedDevice)},
       {2},
       {6},
       ChJacks_5Point1},
      {"only an integrated device", {hcJacks_Description(ChJacks_5Point1, 0, ePortConnIntegratedDevice)}, {1, 2, 6}, {},
       ChJacks_5Point1},
      {"jack without a place", {hcJacks_Description(ChJacks_Stereo, 0, ePortConnJack, eGeoLocNotApplicable)}, {1, 6}, {},
       ChJacks_Stereo},
      {"both integrated and jack, two stereo halves",
       {hcJacks_Description(ChJacks_FrontLeft, 0, ePortConnBothIntegratedAndJack),
        hcJacks_Description(ChJacks_FrontRight, 0)},
       {2},
       {1},
       ChJacks_Stereo},
      {"5.1 jack", {hcJacks_Description(ChJacks_5Point1, 0)}, {6}, {2, 8}, ChJacks_5Point1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto pin = MakeRef<hcScripted_Pin>();
    pin->Jacks = c.Jacks;
    hcJacks_List jacks = hcJacks_ListMake();
    jacks->UpdateFrom(IRef<IkyxKSFilterPin>(pin.get()));
    for (int32_t count : c.Accepted) EXPECT_TRUE(jacks->ChannelCountAccept(count)) << count;
    for (int32_t count : c.Refused) EXPECT_FALSE(jacks->ChannelCountAccept(count)) << count;
    // Starts at a non-zero value so that the row without jacks proves the output is overwritten
    // with 0 even when the call returns false.
    uint32_t total = 0xDEAD;
    EXPECT_EQ(jacks->ChannelMappingTotalCalculate(total), c.Total != 0);
    EXPECT_EQ(total, c.Total);
    EXPECT_EQ(jacks->ChannelMappingTotalCalculate(), c.Total);
  }
}

TEST(kyxMeasurementChannelSettings_Jacks, PortIsJackTable) {
  struct Case {
    uint32_t Port;
    uint32_t Geo;
    bool IsJack;
  };
  // Two conditions must hold together: the port is a jack or both integrated and jack, and the
  // location is applicable. The last row fails on its location alone, although its port is a plain
  // jack.
  for (const Case& c : std::vector<Case>{{ePortConnJack, eGeoLocRear, true},
                                          {ePortConnBothIntegratedAndJack, eGeoLocFront, true},
                                          {ePortConnIntegratedDevice, eGeoLocRear, false},
                                          {ePortConnUnknown, eGeoLocRear, false},
                                          {ePortConnJack, eGeoLocNotApplicable, false}}) {
    std::unique_ptr<TkyxSonyx_MeasurementHostDevicePinJack> jack(
        Create<TkyxSonyx_MeasurementHostDevicePinJack>(hcJacks_Description(ChJacks_Stereo, 0, c.Port, c.Geo)));
    EXPECT_EQ(jack->PortIsJack(), c.IsJack) << c.Port << " " << c.Geo;
  }
}

// --- Enumerations, names, storage ---------------------------------------------------------------

TEST(kyxMeasurementChannelSettings_Jacks, EnumerationsKeepTheDriversOrdinals) {
  // The driver's values are matched by ordinal, so inserting or removing an enumerator would shift
  // every later name. Checking names at chosen ordinals catches such a shift, and the size check
  // keeps the enumerations at 32 bits.
  EXPECT_EQ(sizeof(EPcxConnectionType), 4u);
  EXPECT_EQ(sizeof(EPcxGeoLocation), 4u);
  EXPECT_EQ(EnumNameGet(TypeInfo<EPcxConnectionType>(), 11), "eConnTypeCombination");
  EXPECT_EQ(EnumNameGet(TypeInfo<EPcxConnectionType>(), 14), "eConnType_Custom14");
  EXPECT_EQ(EnumNameGet(TypeInfo<EPcxGeoLocation>(), 0), "eGeoLoc_Unknown");
  EXPECT_EQ(EnumNameGet(TypeInfo<EPcxGeoLocation>(), 14), "eGeoLocNotApplicable");
  EXPECT_EQ(EnumNameGet(TypeInfo<EPcxGeoLocation>(), 15), "eGeoLocReserved6");
  EXPECT_EQ(EnumNameGet(TypeInfo<EPcxGenLocation>(), 3), "eGenLocOther");
  EXPECT_EQ(EnumNameGet(TypeInfo<EPcxPortConnection>(), 2), "ePortConnBothIntegratedAndJack");
  // One past the last port value yields a text with the number instead of an exception, so an
  // unexpected driver value can still be displayed.
  EXPECT_EQ(EnumNameGet(TypeInfo<EPcxPortConnection>(), 4), "(out of bounds: 4)");
}

TEST(kyxMeasurementChannelSettings_Jacks, FriendlyNameJoinsChannelsAndCaptions) {
  std::unique_ptr<TkyxSonyx_MeasurementHostDevicePinJack> jack(
      Create<TkyxSonyx_MeasurementHostDevicePinJack>(hcJacks_Description(ChJacks_Stereo, 0, ePortConnJack, eGeoLocRear)));
  TkyxChannelsConfigWrapper stereo;
  stereo.ConfigSet(ChJacks_Stereo);
  EXPECT_EQ(jack->ChannelsGet(), stereo.ToString());
  // The expected text is put together from the same caption functions, so this checks order and
  // separators, not the wording of captions. The layout is channels in brackets, connection type,
  // port, then " @ " with the general and the geometric location.
  const std::string expected =
      "(" + stereo.ToString() + ") " + EnumCaptionGet(TypeInfo<EPcxConnectionType>(), eConnType3Point5mm, " ") + " " +
      EnumCaptionGet(TypeInfo<EPcxPortConnection>(), ePortConnJack, " ") + " @ " +
      EnumCaptionGet(TypeInfo<EPcxGenLocation>(), eGenLocPrimaryBox, " ") + ", " +
      EnumCaptionGet(TypeInfo<EPcxGeoLocation>(), eGeoLocRear, " ");
  EXPECT_EQ(jack->FriendlyNameGet(), expected);
  // The captions drop the prefix the names share.
  EXPECT_EQ(expected.find("eGeoLoc"), std::string::npos) << expected;
  EXPECT_NE(expected.find(" @ "), std::string::npos);
}

// Jacks are stored with their enumerations by value name and read back by
// the load hook (the published values have no setters).
TEST(kyxMeasurementChannelSettings_Jacks, JackListRoundTripsThroughXmlAndPlainText) {
  auto pin = MakeRef<hcScripted_Pin>();
  // The two jacks differ in mask, colour, port, location and connected state, so a value lost or
  // exchanged between entries during storage breaks the comparison below.
  pin->Jacks = {hcJacks_Description(ChJacks_Stereo, 0x00FF8000, ePortConnJack, eGeoLocRearPanel),
                hcJacks_Description(ChJacks_5Point1, 0x000000FF, ePortConnIntegratedDevice, eGeoLocHDMI, 0)};
  // The helper always sets the connection type and general location to the same values, so they
  // are changed here to give the second jack its own.
  pin->Jacks[1].ConnectionType = eConnType_Custom13;
  pin->Jacks[1].GenLocation = eGenLocSeparate;
  hcJacks_List jacks = hcJacks_ListMake();
  jacks->UpdateFrom(IRef<IkyxKSFilterPin>(pin.get()));

  test::TTestTempFolder folder;
  const std::string xmlPath = folder / "jacks.xml";
  const std::string txtPath = folder / "jacks.txt";
  TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdSave, jacks.get(), "", xmlPath, "", false);
  TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, jacks.get(), "", txtPath, "");
  const std::string xml = FileReadAll(xmlPath);
  // The plain-text files name the values (the XML files keep ordinals).
  const std::string text = FileReadAll(txtPath);
  // The stored name lacks the leading "e" of the enumerator: eConnType_Custom13 is written as
  // ConnType_Custom13. Loading has to accept this shortened form.
  EXPECT_NE(text.find("item_1.ConnectionType=ConnType_Custom13"), std::string::npos) << text;
  EXPECT_NE(text.find("item_0.GeoLocation=GeoLocRearPanel"), std::string::npos) << text;
  EXPECT_NE(xml.find("ConnectionType=\"13\""), std::string::npos) << xml;

  // Loading starts from an empty list, so the entries themselves must be created from the file,
  // not just filled in.
  hcJacks_List fromXml = hcJacks_ListMake();
  TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdLoad, fromXml.get(), "", xmlPath, "", false);
  EXPECT_TRUE(fromXml->Equals(jacks.get())) << xml;
  hcJacks_List fromText = hcJacks_ListMake();
  TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, fromText.get(), "", txtPath, "");
  EXPECT_TRUE(fromText->Equals(jacks.get())) << FileReadAll(txtPath);
  ASSERT_EQ(fromText->Count(), 2);
  EXPECT_EQ(fromText->ItemGet(1)->GenLocation, eGenLocSeparate);
  EXPECT_EQ(fromText->ItemGet(0)->Color, jacks->ItemGet(0)->Color);

  // Saving the loaded list again must give the identical file. This also catches a value that
  // survives loading but is then written in another form.
  TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdSave, fromXml.get(), "", folder / "again.xml", "", false);
  EXPECT_EQ(FileReadAll(folder / "again.xml"), xml);
}

// --- Physical connections --------------------------------------------------------------------------

// A pin of a scripted driver, in a list so that its links know it.
struct hcJacks_LinkedPin {
  // Members are destroyed in reverse order, so the list goes before the scripted driver pin its
  // entry was built on. Keep KS declared ahead of Pins.
  IRef<hcScripted_Pin> KS = MakeRef<hcScripted_Pin>();
  std::unique_ptr<TkyxSonyx_MeasurementHostDeviceInterfacePins> Pins{
      Create<TkyxSonyx_MeasurementHostDeviceInterfacePins>()};
  TkyxSonyx_MeasurementHostDevicePin* Pin = nullptr;
  hcJacks_LinkedPin() {
    auto* pin = Create<TkyxSonyx_MeasurementHostDevicePin>(IRef<IkyxKSFilterPin>(KS.get()));
    // Copied before the hand-over to the list, since the local variable is not to be relied on
    // after AddAndNil. Pin does not own the object.
    Pin = pin;
    Pins->AddAndNil(pin);
  }
};

// Reading the same link again, in another letter case, activates the
// connection already there; a failed read deactivates every connection.
TEST(kyxMeasurementChannelSettings_Jacks, RereadLinkActivatesTheExistingConnection) {
  hcJacks_LinkedPin p;
  TkyxSonyx_MeasurementHostDevicePhysicalConnections* links = p.Pin->PhysicalConnectionsGet();
  EXPECT_EQ(links->Count(), 0);  // the scripted driver named no link on attaching

  p.KS->LinkResult = S_OK;
  p.KS->LinkName = "\\\\?\\virtual#card1#topology";
  p.KS->LinkPin = 2;
  EXPECT_TRUE(p.Pin->PhysicalConnectionCheckUpdate());
  ASSERT_EQ(links->Count(), 1);
  // Held on to so that the later steps can show this same object being switched off and on again,
  // not replaced.
  TkyxSonyx_MeasurementHostDevicePhysicalConnection* link = links->ItemGet(0);
  EXPECT_TRUE(link->Active);
  EXPECT_EQ(link->PinGet(), p.Pin);

  // A failed read returns false and deactivates the link but leaves it in the list, which is what
  // allows the next successful read to find it again.
  p.KS->LinkResult = HRESULT(0x80070490);
  EXPECT_FALSE(p.Pin->PhysicalConnectionCheckUpdate());
  EXPECT_FALSE(link->Active);

  p.KS->LinkResult = S_OK;
  p.KS->LinkName = "\\\\?\\VIRTUAL#CARD1#TOPOLOGY";
  EXPECT_TRUE(p.Pin->PhysicalConnectionCheckUpdate());
  ASSERT_EQ(links->Count(), 1);
  EXPECT_TRUE(link->Active);

  // Another pin of the same filter is a second link.
  p.KS->LinkPin = 3;
  // A link is identified by its symbolic name together with the pin number. The name is unchanged
  // but 2 became 3, so a second entry is added, and only the link read last remains active.
  EXPECT_TRUE(p.Pin->PhysicalConnectionCheckUpdate());
  ASSERT_EQ(links->Count(), 2);
  EXPECT_FALSE(link->Active);
  EXPECT_TRUE(links->ItemGet(1)->Active);

  TkyxSonyx_MeasurementHostDevicePhysicalConnection* found = nullptr;
  EXPECT_TRUE(links->Find("\\\\?\\Virtual#Card1#Topology", 2, found));
  EXPECT_EQ(found, link);
  // The name matches but no link has pin 7. The variable still holds the earlier hit, so the null
  // check below proves that a miss resets the output.
  EXPECT_FALSE(links->Find("\\\\?\\virtual#card1#topology", 7, found));
  EXPECT_EQ(found, nullptr);

  // A disconnected pin reads nothing and changes nothing.
  p.Pin->ConnectedUpdate(false);
  EXPECT_FALSE(p.Pin->PhysicalConnectionCheckUpdate());
  EXPECT_TRUE(links->ItemGet(1)->Active);
}

TEST(kyxMeasurementChannelSettings_Jacks, ConnectionWithoutPinOrHostNamesTheReason) {
  std::unique_ptr<TkyxSonyx_MeasurementHostDevicePhysicalConnection> alone(
      Create<TkyxSonyx_MeasurementHostDevicePhysicalConnection>());
  alone->LinkSymbolicNameSet("\\\\?\\virtual#x");
  alone->LinkKSPinIdSet(5);
  // The friendly name does not raise when the link can't be resolved; it carries the pin number
  // and symbolic name inside an error text. LinkPinGet raises and appends that same text after its
  // own reason.
  EXPECT_EQ(alone->__LinkFriendlyNameGet(), "!!{Link Pin could not be found: [#5::\\\\?\\virtual#x]}");
  try {
    alone->LinkPinGet();
    FAIL() << "no exception";
  } catch (const EkyxSonyxworkInitializationException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Could not find Pin connection: Invalid Pin\r\n  !!{Link Pin could not be found: [#5::\\\\?\\virtual#x]}");
  }

  // A pin outside any interface.
  hcJacks_LinkedPin p;
  p.KS->LinkResult = S_OK;
  p.KS->LinkName = "\\\\?\\virtual#x";
  p.Pin->PhysicalConnectionCheckUpdate();
  ASSERT_EQ(p.Pin->PhysicalConnectionsGet()->Count(), 1);
  try {
    p.Pin->PhysicalConnectionsGet()->ItemGet(0)->LinkPinGet();
    FAIL() << "no exception";
  } catch (const EkyxSonyxworkInitializationException& e) {
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test. The rest of the message is left open and is printed on failure.
    EXPECT_EQ(std::string(e.what()).rfind("Could not find Pin connection: Invalid Pin Interface\r\n  !!{", 0), 0u)
        << e.what();
  }
  // Existence asks every link, so an unresolvable one raises.
  EXPECT_THROW(p.Pin->PhysicalConnectionsGet()->Exists(p.Pin), EkyxSonyxworkInitializationException);
}

// A connection whose pin was freed reads no pin.
TEST(kyxMeasurementChannelSettings_Jacks, ConnectionForgetsAFreedPin) {
  std::unique_ptr<TkyxSonyx_MeasurementHostDevicePhysicalConnection> link(
      Create<TkyxSonyx_MeasurementHostDevicePhysicalConnection>());
  {
    // The inner scope destroys the pin while the connection lives on, so the connection must not
    // be left with a dangling pointer.
    std::unique_ptr<TkyxSonyx_MeasurementHostDevicePin> pin(Create<TkyxSonyx_MeasurementHostDevicePin>());
    link->PinSet(pin.get());
    EXPECT_EQ(link->PinGet(), pin.get());
  }
  EXPECT_EQ(link->PinGet(), nullptr);
  // Clearing must also work when the former pin no longer exists.
  link->PinSet(nullptr);
  EXPECT_EQ(link->PinGet(), nullptr);
}

TEST(kyxMeasurementChannelSettings_Jacks, LinkSettersAnnounceTheirNameAndTheLinkName) {
  std::unique_ptr<TkyxSonyx_MeasurementHostDevicePhysicalConnection> link(
      Create<TkyxSonyx_MeasurementHostDevicePhysicalConnection>());
  hcJacks_Announcements heard;
  heard.Source = link.get();
  link->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&heard, &hcJacks_Announcements::Changed));
  // Each real change announces the property and then, for the name and the pin number, the
  // friendly name derived from them. Repeating "a" or true announces nothing, so five setter calls
  // give 2 + 0 + 2 + 1 + 0 = 5 names. Active is not part of the friendly name and is announced
  // alone.
  link->LinkSymbolicNameSet("a");
  link->LinkSymbolicNameSet("a");
  link->LinkKSPinIdSet(4);
  link->ActiveSet(true);
  link->ActiveSet(true);
  EXPECT_EQ(heard.Names, (std::vector<std::string>{"LinkSymbolicName", "__LinkFriendlyName", "LinkKSPinId",
                                                   "__LinkFriendlyName", "Active"}));
  // The listener is declared after the link and so is destroyed first. Without this removal the
  // link would still refer to it during its own destruction.
  link->PropertyChangeNotificationRemove(&heard);
  // Two connections have no equality of their own.
  std::unique_ptr<TkyxSonyx_MeasurementHostDevicePhysicalConnection> copy(
      static_cast<TkyxSonyx_MeasurementHostDevicePhysicalConnection*>(link->Clone()));
  // Cloning carries over the name, pin number and active state, so the exception below can't be
  // put down to differing values.
  EXPECT_EQ(copy->LinkSymbolicName, "a");
  EXPECT_EQ(copy->LinkKSPinId, 4u);
  EXPECT_TRUE(copy->Active);
  // Comparing connections raises instead of returning false, so code that compares objects holding
  // them has to expect the exception.
  EXPECT_THROW(copy->Equals(link.get()), EkyxNotImplemented);
}

}  // namespace
}  // namespace kyx
