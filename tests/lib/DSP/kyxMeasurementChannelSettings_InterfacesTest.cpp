// Device interfaces of the host configuration on virtual cards: matching of
// the two forms of a device path, connecting (a filter that cannot open, a
// filter whose pin count changed, the cascade to topology and pins),
// component identity, display names, the merge rules of an assignment and
// the stored component identity.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "lib/KS/ksPropertyDescription.h"
#include "lib/RTL/ksGUIDs.h"
#include "platform/rtl/Files.h"
#include "tests/lib/DSP/kyxMeasurementChannelSettings_DevicesTestTree.h"
#include "tests/platform/rtl/TestTempFolder.h"

namespace kyx {

namespace {

using hcInterfaces_Cards = hcDevTree_Cards;

TkyxSonyx_MeasurementHostDeviceInterface* hcInterfaces_Clone(TkyxSonyx_MeasurementHostDeviceInterface* AInterface) {
  return static_cast<TkyxSonyx_MeasurementHostDeviceInterface*>(AInterface->Clone());
}

// The GUID-name table's registry of media-category names, knowing one name.
class hcInterfaces_Registry : public TInterfacedObject, public IkyxMediaCategoryRegistry {
public:
  hcInterfaces_Registry(const TGUID& AGUID, std::string AName) : FGUID(AGUID), FName(std::move(AName)) {}
  // Both bases bring reference counting. Forwarding to TInterfacedObject keeps a single count,
  // whichever base a reference is held through.
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }
  // An empty string means that no name is known, and the caller then keeps the name it has.
  std::string NameRead(const TGUID& AGUID) override { return AGUID == FGUID ? FName : std::string(); }

private:
  TGUID FGUID;
  std::string FName;
};

// Watches one pin and its interface and notes, at each "Connected" they
// announce, whether the topology's last node held its live node then.
class hcInterfaces_OrderProbe : public TObject {
public:
  // The probe does not learn when the watched objects are freed, and its destructor calls into
  // them, so both must outlive it. The fixture's owned objects do, as they go in TearDown.
  hcInterfaces_OrderProbe(TkyxSonyx_MeasurementHostDeviceInterface* AInterface,
                          TkyxSonyx_MeasurementHostDevicePin* APin)
      : FInterface(AInterface), FPin(APin) {
    // One handler serves both objects and tells them apart by the sender.
    AInterface->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(this, &hcInterfaces_OrderProbe::Changed));
    APin->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(this, &hcInterfaces_OrderProbe::Changed));
  }
  ~hcInterfaces_OrderProbe() override {
    FInterface->PropertyChangeNotificationRemove(this);
    FPin->PropertyChangeNotificationRemove(this);
  }
  void Changed(TObject* ASender, TObject*, TObject* AInitiator, const std::string& AName) {
    // A sender may pass on another object's change, as a device does for its interfaces. Requiring
    // the initiator to be the sender keeps only the object's own announcement.
    if (AName != "Connected" || AInitiator != ASender) return;
    TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNodes* nodes = FInterface->TopologyGet()->NodesGet();
    // The state has to be read during the announcement; once ConnectedUpdate returns, the order of
    // the steps can no longer be seen. The last node is used because the first is the filter node.
    // The list must not be empty, or the index would be -1.
    const bool node = nodes->ItemGet(nodes->Count() - 1)->IsConnectedGet();
    // An entry reads, for example, "pin (node live), pin dropped": who announced, then the state
    // of the node and of the pin at that moment.
    Seen.push_back(std::string(ASender == FPin ? "pin" : "interface") + (node ? " (node live)" : " (node dropped)") +
                   (FPin->ConnectedGet() ? ", pin live" : ", pin dropped"));
  }
  std::vector<std::string> Seen;

private:
  // Neither pointer is owned.
  TkyxSonyx_MeasurementHostDeviceInterface* FInterface;
  TkyxSonyx_MeasurementHostDevicePin* FPin;
};

}  // namespace

// The device list gives "\\?\virtual#..." and the notifications the kernel's
// "\??\virtual#...": the prefix "\?" of the latter is two characters, so
// both name the same interface, in any letter case.
TEST_F(hcInterfaces_Cards, SymbolicLinkMatchesTheListsAndTheNotificationsForm) {
  const std::string path = Path(0, CkyxHostTestCard_WaveFilter);
  const std::string link = KernelLink(0, CkyxHostTestCard_WaveFilter);
  // The literals are escaped: the first form begins with two backslashes, a question mark and a
  // backslash, the second with a backslash, two question marks and a backslash.
  ASSERT_EQ(path.substr(0, 4), "\\\\?\\");
  ASSERT_EQ(link.substr(0, 4), "\\??\\");
  IRef<IkyxSetupDiDevice> listed = Enumerated(0);
  ASSERT_TRUE(static_cast<bool>(listed));
  // This ties the path taken from the card to what the device list really reports, so the cases
  // below do not rest on the fixture alone.
  ASSERT_TRUE(listed->InterfacesGet()->Contains(path)) << "the list gives the first form";
  auto* itf = Own(InterfaceCreate("Wave", path));

  std::string upper = link;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    std::string Value;
    bool Expected;
  };
  for (const Case& c : {Case{path, true}, Case{link, true}, Case{upper, true},
                        Case{KernelLink(1, CkyxHostTestCard_WaveFilter), false},
                        Case{KernelLink(0, CkyxHostTestCard_TopologyFilter), false},
                        Case{"\\?" + path.substr(2), true}, Case{"\\\\" + link.substr(1), false},
                        Case{link.substr(1), false}, Case{"", false}})
    EXPECT_EQ(itf->SymbolicLinkMatch(c.Value), c.Expected) << c.Value;
  // The form of the list keeps only the exact comparison for an interface
  // stored under the kernel's form.
  auto* kernelNamed = Own(Create<TkyxSonyx_MeasurementHostDeviceInterface>("Wave", link));
  // The match is therefore not symmetric: the stored path must be in the list's form for both
  // forms to be accepted.
  EXPECT_FALSE(kernelNamed->SymbolicLinkMatch(path));
  EXPECT_TRUE(kernelNamed->SymbolicLinkMatch(upper));
}

TEST_F(hcInterfaces_Cards, ListFindsByPathIgnoringCaseAndNamesAMissingOne) {
  TkyxSonyx_MeasurementHostDevice* device = DeviceCreate(0);
  ASSERT_NE(device, nullptr);
  std::string upper = Path(0, CkyxHostTestCard_TopologyFilter);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The comparison by index relies on the device's interfaces standing in the order of the card's
  // filters.
  EXPECT_EQ(device->Interfaces()->ByDevicePathGet(upper), device->Interfaces()->ItemGet(CkyxHostTestCard_TopologyFilter));
  try {
    device->Interfaces()->ByDevicePathGet("\\\\?\\nothing");
    FAIL() << "no error";
  } catch (const EListError& E) {
    // This message has no full stop at its end, unlike the one of the device list.
    EXPECT_EQ(E.Message(), "Interface \"\\\\?\\nothing\" could not be found");
  }
}

// A driver update changed the filter's pin factories: the stored pins no
// longer describe it. Connecting reports it into the topology's errors and
// leaves the interface disconnected; the device connects its other
// interfaces all the same.
TEST_F(hcInterfaces_Cards, ConnectingWithAnotherPinCountIsReportedAndLeftDisconnected) {
  TkyxSonyx_MeasurementHostDevice* enumerated = DeviceCreate(0);
  ASSERT_NE(enumerated, nullptr);
  // The clone keeps the pins that were read while the filter was open, as a stored configuration
  // would.
  auto* stored = Own(static_cast<TkyxSonyx_MeasurementHostDevice*>(enumerated->Clone()));
  enumerated->ConnectedUpdate(false);
  TkyxSonyx_MeasurementHostDeviceInterface* wave = InterfaceOf(stored, 0, CkyxHostTestCard_WaveFilter);
  TkyxSonyx_MeasurementHostDeviceInterface* synth = InterfaceOf(stored, 0, CkyxHostTestCard_PinCountNoneFilter);
  TkyxSonyx_MeasurementHostDeviceInterface* topology = InterfaceOf(stored, 0, CkyxHostTestCard_TopologyFilter);
  ASSERT_EQ(wave->PinsGet()->Count(), 4);
  wave->PinsGet()->Delete(3);  // stored before the update: one pin fewer
  // InterfaceCreate adds no pins when the count reads 0xFFFFFFFF, so the stored interface has none
  // to compare.
  ASSERT_EQ(synth->PinsGet()->Count(), 0);
  // The synth filter's count cannot be read; the stored interface had none.
  hcDevTree_Announcements seen;
  seen.Watch(wave);
  seen.Watch(synth);

  // Each interface is tried by itself, so the two that fail do not keep the topology interface
  // from connecting.
  stored->TryConnect();
  EXPECT_TRUE(stored->Connected()) << "the topology filter connected";
  EXPECT_TRUE(topology->Connected());
  EXPECT_FALSE(wave->Connected());
  EXPECT_FALSE(synth->Connected());
  // A refused connection is no change of state and is not announced; the topology's error list is
  // where it shows.
  EXPECT_EQ(seen.CountOf("Connected"), 0);
  struct Case {
    TkyxSonyx_MeasurementHostDeviceInterface* Interface;
    const char* Text;
  };
  // The text gives the stored count first and the filter's count second. The unreadable count is
  // compared like any other number: 4294967295 is 0xFFFFFFFF, which differs from 0 and is reported
  // as a change.
  for (const Case& c : {Case{wave, "Pin count changed: 3 to 4"}, Case{synth, "Pin count changed: 0 to 4294967295"}}) {
    TkyxSonyx_MeasurementHostDeviceInterfaceTopologyErrors* errors = c.Interface->TopologyGet()->ErrorsGet();
    ASSERT_EQ(errors->Count(), 1) << c.Text;
    EXPECT_EQ(errors->ItemGet(0)->Description(), c.Text);
    // No exception was thrown here, so a text in parentheses stands where the class name would be.
    EXPECT_EQ(errors->ItemGet(0)->ExceptionClass(), "(pin count changed)");
    // The check comes before any pin is bound, so no pin is left connected under a disconnected
    // interface.
    for (int32_t i = 0; i < c.Interface->PinsGet()->Count(); ++i)
      EXPECT_FALSE(c.Interface->PinsGet()->ItemGet(i)->ConnectedGet()) << i;
  }
  // The next refresh tries again: the same error counts twice.
  wave->ConnectedUpdate(true);
  EXPECT_FALSE(wave->Connected());
  // A report with the same description and class raises the count of the existing entry, so
  // repeated refreshes do not make the list grow.
  ASSERT_EQ(wave->TopologyGet()->ErrorsGet()->Count(), 1);
  EXPECT_EQ(wave->TopologyGet()->ErrorsGet()->ItemGet(0)->ReportCount(), 2);
}

// Unlike a changed pin count, a filter that does not open is an ordinary situation: no error
// entry, no announcement, only an interface that stays disconnected.
TEST_F(hcInterfaces_Cards, FilterThatCannotOpenLeavesInterfaceDisconnectedSilently) {
  auto* enumerated = Own(InterfaceCreate("S/PDIF", Path(0, CkyxHostTestCard_UnopenableFilter)));
  // Being connected at creation says only that there is a filter object, not that the filter
  // opens; the empty pin list shows that it does not.
  EXPECT_TRUE(enumerated->Connected()) << "a filter object was obtained";
  EXPECT_EQ(enumerated->PinsGet()->Count(), 0);
  auto* stored = Own(hcInterfaces_Clone(enumerated));
  enumerated->ConnectedUpdate(false);
  ASSERT_FALSE(stored->Connected());
  hcDevTree_Announcements seen;
  seen.Watch(stored);
  // A later connection is stricter than the creation above: here the filter has to open.
  stored->ConnectedUpdate(true);
  EXPECT_FALSE(stored->Connected());
  EXPECT_TRUE(seen.Names.empty());
  EXPECT_EQ(stored->TopologyGet()->ErrorsGet()->Count(), 0);
}

TEST_F(hcInterfaces_Cards, ConnectingCascadesToTopologyAndPinsThenAnnounces) {
  auto* enumerated = Own(InterfaceCreate("Wave", Path(0, CkyxHostTestCard_WaveFilter)));
  auto* stored = Own(hcInterfaces_Clone(enumerated));
  enumerated->ConnectedUpdate(false);
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNodes* nodes = stored->TopologyGet()->NodesGet();
  // The order probe looks at the last node, so there must be one besides the filter node.
  ASSERT_GT(nodes->Count(), 1) << "the filter node and the wave filter's nodes";
  ASSERT_EQ(stored->PinsGet()->Count(), 4);
  // The call is ignored while the interface is disconnected; the same call takes effect further
  // down, after the connection.
  stored->RemovalPending();
  EXPECT_FALSE(stored->IsRemovalPendingGet()) << "only a connected interface can be about to go";

  // Shown as "Wave"; a merge renames it while it is disconnected.
  EXPECT_EQ(stored->DisplayNameGet(), "Wave");
  // The same path gives an equal topology, so the assignment merges into the stored tree and the
  // node and pin pointers taken here stay good.
  auto* renamed = Own(InterfaceCreate("Wave (renamed)", Path(0, CkyxHostTestCard_WaveFilter)));
  stored->Assign(renamed);
  renamed->ConnectedUpdate(false);
  // The friendly name changes at once, while the display name keeps the text it last showed.
  EXPECT_EQ(stored->FriendlyName(), "Wave (renamed)");
  EXPECT_EQ(stored->DisplayNameGet(), "Wave") << "kept until the next refresh";
  hcDevTree_Announcements seen;
  seen.Watch(stored);
  // The probe is attached only now, so it sees the steps of the connection and nothing from the
  // assignment before it.
  hcInterfaces_OrderProbe order(stored, stored->PinsGet()->ItemGet(0));
  stored->ConnectedUpdate(true);
  ASSERT_TRUE(stored->Connected());
  // Connecting: topology, then pins, then the interface's announcement.
  EXPECT_EQ(order.Seen, (std::vector<std::string>{"pin (node live), pin live", "interface (node live), pin live"}));
  ASSERT_FALSE(seen.Names.empty());
  EXPECT_EQ(seen.Names.back(), "Connected");
  EXPECT_EQ(seen.Initiators.back(), stored);
  // The pins announce their own "Connected" to their own watchers, but the interface's watchers
  // hear the word once.
  EXPECT_EQ(seen.CountOf("Connected"), 1);
  EXPECT_EQ(seen.CountOf("DisplayName"), 1) << "the refresh shows the new name";
  EXPECT_EQ(stored->DisplayNameGet(), "Wave (renamed)");
  EXPECT_FALSE(stored->IsRemovalPending()) << "a connection clears a pending removal";
  for (int32_t i = 0; i < nodes->Count(); ++i) EXPECT_TRUE(nodes->ItemGet(i)->IsConnectedGet()) << i;
  for (int32_t i = 0; i < stored->PinsGet()->Count(); ++i)
    EXPECT_TRUE(stored->PinsGet()->ItemGet(i)->ConnectedGet()) << i;
  stored->RemovalPending();
  EXPECT_TRUE(stored->IsRemovalPendingGet());

  // Only the names are cleared. The recorded initiators stay, so from here on the two lists no
  // longer match by index.
  seen.Names.clear();
  order.Seen.clear();
  stored->ConnectedUpdate(false);
  EXPECT_EQ(seen.Names.back(), "Connected");
  // Disconnecting: pins first, the topology after them.
  EXPECT_EQ(order.Seen,
            (std::vector<std::string>{"pin (node live), pin dropped", "interface (node dropped), pin dropped"}));
  // Disconnecting ends the pending removal, so the mark does not carry over to the next
  // connection.
  EXPECT_FALSE(stored->IsRemovalPendingGet());
  for (int32_t i = 0; i < nodes->Count(); ++i) EXPECT_FALSE(nodes->ItemGet(i)->IsConnectedGet()) << i;
  for (int32_t i = 0; i < stored->PinsGet()->Count(); ++i)
    EXPECT_FALSE(stored->PinsGet()->ItemGet(i)->ConnectedGet()) << i;
  seen.Names.clear();
  // A repeated disconnection finds nothing to change and stays silent, like the one of a device.
  stored->ConnectedUpdate(false);
  EXPECT_TRUE(seen.Names.empty());
}

// An interface holds an identity object in every case. Its class tells whether the filter gave a
// component record or none, so callers ask IsNone and need no null check.
TEST_F(hcInterfaces_Cards, ComponentIdentityComesFromTheFilterOrIsNone) {
  auto* wave = Own(InterfaceCreate("Wave", Path(0, CkyxHostTestCard_WaveFilter)));
  auto* topology = Own(InterfaceCreate("Topology", Path(0, CkyxHostTestCard_TopologyFilter)));

  // The getter returns the common base; the fields of the record exist only in the class for a
  // real identity.
  auto* id = dynamic_cast<TkyxSonyx_MeasurementHostComponentId*>(wave->ComponentIdGet());
  ASSERT_NE(id, nullptr) << wave->ComponentIdClassGet();
  EXPECT_EQ(wave->ComponentIdClassGet(), "TkyxSonyx_MeasurementHostComponentId");
  EXPECT_FALSE(id->IsNone());
  EXPECT_EQ(id->Manufacturer(), "{6B79785F-5643-4D46-8000-6B7978000001}");
  EXPECT_EQ(id->Product(), "{6B79785F-5643-4D46-8000-6B7978000002}");
  EXPECT_EQ(id->ComponentGet(), "{6B79785F-5643-4D46-8000-6B7978000003}");
  // The fixture gives each card its own name GUID, so the expected text comes from its table and
  // not from a constant.
  EXPECT_EQ(id->Name(), GUIDToString(FComponentNames[0]));
  EXPECT_EQ(id->Version(), 1u);
  EXPECT_EQ(id->Revision(), 0u);
  // No GUID of the record has a name: each is shown by its text, name first.
  EXPECT_EQ(id->_Description(), "[!unknown GUID: " + id->Name() + "], [!unknown GUID: " + id->Product() +
                                    "], [!unknown GUID: " + id->ComponentGet() + "], [!unknown GUID: " +
                                    id->Manufacturer() + "]");

  TkyxSonyx_MeasurementHostComponentId_Base* none = topology->ComponentIdGet();
  EXPECT_EQ(topology->ComponentIdClassGet(), "TkyxSonyx_MeasurementHostComponentId_None");
  EXPECT_TRUE(none->IsNone());
  EXPECT_EQ(none->ComponentGet(), "{00000000-0000-0000-0000-000000000000}");

  // Identities compare by class and record; setting one stores a copy.
  auto* other = Own(InterfaceCreate("Wave 2", Path(1, CkyxHostTestCard_WaveFilter)));
  // The fixture sets the first field of the name GUID to 0x10000 + 2 * counter + card. For a
  // counter of 1 the two cards get 0x10002 and 0x10003, which is enough to make the identities
  // differ.
  EXPECT_FALSE(other->ComponentIdGet()->Equals(id)) << "another component name";
  other->ComponentIdSet(id);
  // Another pointer with equal content shows that the setter copied the identity, so the two
  // interfaces do not share one object.
  EXPECT_NE(other->ComponentIdGet(), id);
  EXPECT_TRUE(other->ComponentIdGet()->Equals(id));
  // The classes differ, which decides the comparison before any field could.
  EXPECT_FALSE(none->Equals(id));
  std::unique_ptr<TkyxSonyx_MeasurementHostComponentId_Base> noneCopy(
      static_cast<TkyxSonyx_MeasurementHostComponentId_Base*>(none->Clone()));
  EXPECT_TRUE(noneCopy->Equals(none));
  // An interface without an identity is expressed by an object of the none class, not by null.
  EXPECT_THROW(other->ComponentIdSet(nullptr), EAssertionFailed);
}

TEST_F(hcInterfaces_Cards, GenericUsbNameGivesWayToTheComponentsKnownName) {
  // The registry is shared by the whole process, so the earlier one is kept and put back at the
  // end. Only EXPECT checks stand in between, because a failed ASSERT would return before the
  // restoring call.
  IRef<IkyxMediaCategoryRegistry> previous =
      MediaCategoryRegistrySet(MakeRef<hcInterfaces_Registry>(FComponentNames[0], "Studio Interface 2x2"));
  struct Case {
    const char* FriendlyName;
    uint32_t Card;
    uint32_t Filter;
    const char* Expected;
  };
  // The device's description is "USB Audio": a USB device.
  for (const Case& c : {Case{"USB Audio Device", 0, CkyxHostTestCard_WaveFilter, "Studio Interface 2x2"},
                        Case{"usb audio", 0, CkyxHostTestCard_WaveFilter, "Studio Interface 2x2"},
                        Case{"", 0, CkyxHostTestCard_WaveFilter, "Studio Interface 2x2"},
                        Case{"Speakers", 0, CkyxHostTestCard_WaveFilter, "Speakers"},
                        Case{"USB Audio Device", 0, CkyxHostTestCard_TopologyFilter, "USB Audio Device"},
                        Case{"USB Audio Device", 1, CkyxHostTestCard_WaveFilter, "USB Audio Device"}}) {
    auto* device = Own(Create<TkyxSonyx_MeasurementHostDevice>("", "VIRTUAL\\usb", "USB Audio", "", "",
                                                                TkyxSetupDiDeviceCapabilities{}, "", "", 0u));
    // The interface is not handed to the fixture, as the device's list owns it after the Add and a
    // second owner would free it again.
    TkyxSonyx_MeasurementHostDeviceInterface* itf = InterfaceCreate(c.FriendlyName, Path(c.Card, c.Filter));
    // The interface has to join the device before its display name is asked for, since the name
    // depends on the device.
    device->Interfaces()->Add(itf);
    EXPECT_EQ(itf->DisplayNameGet(), c.Expected) << c.FriendlyName << " on card " << c.Card << ", filter " << c.Filter;
    device->ConnectedUpdate(false);
  }
  // Without a device the interface shows its own name.
  auto* alone = Own(InterfaceCreate("USB Audio Device", Path(0, CkyxHostTestCard_WaveFilter)));
  // The filter is the one whose name the registry knows, so the missing device is the only reason
  // for the generic name to stay.
  EXPECT_EQ(alone->DisplayNameGet(), "USB Audio Device");
  MediaCategoryRegistrySet(previous);
}

TEST_F(hcInterfaces_Cards, AssigningToAConnectedInterfaceChangesNothing) {
  auto* destination = Own(InterfaceCreate("Wave", Path(0, CkyxHostTestCard_WaveFilter)));
  auto* source = Own(InterfaceCreate("Renamed", Path(0, CkyxHostTestCard_WaveFilter)));
  // The source differs in its name and has an error entry, so anything that was copied would show
  // in one of the checks.
  source->TopologyGet()->ErrorsGet()->Report("seen by the source", "(test)");
  ASSERT_TRUE(destination->Connected());
  // A connected interface is bound to live pins and nodes, so Assign leaves it whole, its error
  // list included.
  destination->Assign(source);
  EXPECT_EQ(destination->FriendlyName(), "Wave");
  EXPECT_EQ(destination->TopologyGet()->ErrorsGet()->Count(), 0);
}

TEST_F(hcInterfaces_Cards, MergeWithEqualTopologiesKeepsTheStoredTreeAndRecordsDisagreements) {
  auto* source = Own(InterfaceCreate("Wave (new driver)", Path(0, CkyxHostTestCard_WaveFilter)));
  auto* stored = Own(hcInterfaces_Clone(source));
  ASSERT_FALSE(stored->Connected());
  // Equal topologies are what selects the merge in place; the next test takes the other way, in
  // which the tree is replaced.
  ASSERT_TRUE(stored->TopologyGet()->Equals(source->TopologyGet()));
  TkyxSonyx_MeasurementHostDeviceInterfacePins* pins = stored->PinsGet();
  TkyxSonyx_MeasurementHostDevicePin* first = pins->ItemGet(0);
  TkyxSonyx_MeasurementHostDevicePin* last = pins->ItemGet(3);

  // Pins in another order: pin 0 of the stored interface is not pin 0 of the source.
  pins->Move(0, 3);
  // After the move the stored order is 1, 2, 3, 0, so the source's pin 0 meets the stored pin 1 at
  // index 0.
  ASSERT_EQ(pins->ItemGet(3), first);
  source->TopologyGet()->ErrorsGet()->Report("from the source", "(test)");
  stored->Assign(source);
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyErrors* errors = stored->TopologyGet()->ErrorsGet();
  // The single entry is the merge error. The source's own entry was not taken, because the merge
  // ended at the pin that did not fit.
  ASSERT_EQ(errors->Count(), 1);
  // The text names the interface and the pin, then quotes the message of the assertion, which
  // contains the name of the unit that raised it.
  const std::string prefix = "(\"Wave (new driver)\" merge error) Pin #0 [ks: 0], \"";
  EXPECT_EQ(errors->ItemGet(0)->Description().substr(0, prefix.size()), prefix) << errors->ItemGet(0)->Description();
  EXPECT_NE(errors->ItemGet(0)->Description().find("kyxMeasurementChannelSettings"), std::string::npos);
  // Assign catches the assertion and records its class instead of letting it out, so one interface
  // that does not fit cannot stop a refresh of the others.
  EXPECT_EQ(errors->ItemGet(0)->ExceptionClass(), "EAssertionFailed");
  EXPECT_EQ(pins->ItemGet(3), first) << "the stored pins are left as they were";
  EXPECT_EQ(pins->Count(), 4);

  // In order again, the merge takes the source's errors once and assigns
  // the pins in place.
  pins->Move(3, 0);
  ASSERT_EQ(pins->ItemGet(0), first);
  // The second assignment is there to show that nothing is added twice: the earlier merge error
  // and one entry from the source make 2.
  stored->Assign(source);
  stored->Assign(source);
  EXPECT_EQ(errors->Count(), 2);
  int32_t fromSource = 0;
  for (int32_t i = 0; i < errors->Count(); ++i) fromSource += errors->ItemGet(i)->Description() == "from the source";
  EXPECT_EQ(fromSource, 1);
  // Other objects may hold pointers to these pins, so the merge has to write into them and must
  // not make new ones.
  EXPECT_EQ(pins->ItemGet(0), first) << "pins are assigned, not replaced";
  EXPECT_EQ(pins->ItemGet(3), last);
  EXPECT_TRUE(stored->Equals(source));
  EXPECT_TRUE(stored->ComponentIdGet()->Equals(source->ComponentIdGet()));

  // One pin fewer stored: the same kind of report, nothing taken.
  pins->Delete(3);
  // Three stored pins against four in the source raise the error count from 2 to 3. The missing
  // pin is not added, unlike a missing control, which the merge does add.
  stored->Assign(source);
  EXPECT_EQ(errors->Count(), 3);
  EXPECT_EQ(pins->Count(), 3);
}

TEST_F(hcInterfaces_Cards, MergeWithAnotherTopologyTakesTheSourcesTree) {
  auto* source = Own(InterfaceCreate("Topology", Path(0, CkyxHostTestCard_TopologyFilter)));
  auto* stored = Own(Create<TkyxSonyx_MeasurementHostDeviceInterface>());
  // The fixture owns the argument because the setter stores only a copy. Even with an empty record
  // its class is the one for a real identity, so the check of the class name below shows that it
  // was replaced.
  stored->ComponentIdSet(Own(Create<TkyxSonyx_MeasurementHostComponentId>(KSCOMPONENTID{})));
  // Without this difference the assignment would merge pin by pin and the test would not reach the
  // replacing branch.
  ASSERT_FALSE(stored->TopologyGet()->Equals(source->TopologyGet()));
  stored->Assign(source);
  EXPECT_EQ(stored->FriendlyName(), "Topology");
  EXPECT_EQ(stored->DevicePath(), source->DevicePath());
  EXPECT_EQ(stored->Bus(), source->Bus());
  EXPECT_TRUE(stored->TopologyGet()->Equals(source->TopologyGet()));
  EXPECT_EQ(stored->PinsGet()->Count(), int32_t{CkyxHostTestCard_TopoPinCount});
  EXPECT_TRUE(stored->Equals(source));
  EXPECT_EQ(stored->ComponentIdClassGet(), "TkyxSonyx_MeasurementHostComponentId_None");
  // The tree that was taken over has to point to its new interface; a link to the source would
  // dangle once the source is freed.
  EXPECT_EQ(stored->TopologyGet()->Interface_(), stored);
  for (int32_t i = 0; i < stored->PinsGet()->Count(); ++i)
    EXPECT_EQ(stored->PinsGet()->ItemGet(i)->InterfaceGet(), stored) << i;
}

TEST_F(hcInterfaces_Cards, StoredComponentIdentityKeepsItsClass) {
  TkyxSonyx_MeasurementHostDevice* device = DeviceCreate(0);
  ASSERT_NE(device, nullptr);
  std::unique_ptr<TkyxSonyx_MeasurementHostDevices> devices(Create<TkyxSonyx_MeasurementHostDevices>());
  devices->Add(static_cast<TkyxSonyx_MeasurementHostDevice*>(device->Clone()));
  // Both formats write to the same folder, so their files are kept apart by the extension.
  test::TTestTempFolder folder;
  for (const bool xml : {true, false}) {
    SCOPED_TRACE(xml ? "XML" : "plain text");
    const std::string path = folder / (xml ? "interfaces.xml" : "interfaces.txt");
    std::unique_ptr<TkyxSonyx_MeasurementHostDevices> loaded(Create<TkyxSonyx_MeasurementHostDevices>());
    if (xml) {
      TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdSave, devices.get(), "", path, "", false);
      TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdLoad, loaded.get(), "", path, "", false);
    } else {
      TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, devices.get(), "", path, "");
      TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, loaded.get(), "", path, "");
    }
    ASSERT_EQ(loaded->Count(), 1);
    TkyxSonyx_MeasurementHostDeviceInterfaces* interfaces = loaded->ItemGet(0)->Interfaces();
    ASSERT_EQ(interfaces->Count(), int32_t{CkyxHostTestCard_FilterCount});
    for (int32_t i = 0; i < interfaces->Count(); ++i) {
      TkyxSonyx_MeasurementHostDeviceInterface* back = interfaces->ItemGet(i);
      // Items are compared by index, which also checks that the stored order of the interfaces is
      // kept.
      TkyxSonyx_MeasurementHostDeviceInterface* original = device->Interfaces()->ItemGet(i);
      SCOPED_TRACE(original->DevicePath());
      EXPECT_TRUE(back->Equals(original));
      EXPECT_EQ(back->FriendlyName(), original->FriendlyName());
      EXPECT_EQ(back->Bus(), original->Bus());
      // The class is stored by name and decides which object the load creates. The wave and
      // topology filters cover both kinds.
      EXPECT_EQ(back->ComponentIdClassGet(), original->ComponentIdClassGet());
      EXPECT_TRUE(back->ComponentIdGet()->Equals(original->ComponentIdGet()));
      EXPECT_TRUE(back->TopologyGet()->Equals(original->TopologyGet()));
      EXPECT_FALSE(back->Connected());
    }
    auto* id = dynamic_cast<TkyxSonyx_MeasurementHostComponentId*>(interfaces->ItemGet(0)->ComponentIdGet());
    ASSERT_NE(id, nullptr);
    // Description comes from the file, while _Description is put together again from the record.
    EXPECT_EQ(id->Description(), id->_Description()) << "the stored description is kept";

    // The bus is read back by the load's own hook.
    std::string text = FileReadAll(path);
    {
      // XML holds the enumeration as its number and plain text as its name, so the edit needs a
      // pattern for each.
      const std::string standard = xml ? "Bus=\"0\"" : "Bus=Standard";
      // The search finds the first interface in the file, which is why the check after the load
      // looks at item 0.
      const size_t at = text.find(standard);
      ASSERT_NE(at, std::string::npos);
      // The edit is made in a copy, because the original text is needed again for the wrong class
      // name below.
      std::string usb = text;
      usb.replace(at, standard.size(), xml ? "Bus=\"1\"" : "Bus=USB");
      const std::string usbPath = folder / (xml ? "usb.xml" : "usb.txt");
      FileWriteAtomic(usbPath, usb);
      std::unique_ptr<TkyxSonyx_MeasurementHostDevices> back(Create<TkyxSonyx_MeasurementHostDevices>());
      if (xml)
        TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdLoad, back.get(), "", usbPath, "", false);
      else
        TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, back.get(), "", usbPath, "");
      EXPECT_EQ(back->ItemGet(0)->Interfaces()->ItemGet(0)->Bus(), kyxksfdbUSB);
    }
    // A stored identity class that is no identity fails the load.
    const std::string name = "TkyxSonyx_MeasurementHostComponentId_None";
    const size_t at = text.find(name);
    ASSERT_NE(at, std::string::npos);
    // The new name belongs to a real class of another kind, so the load has to check what the
    // class is and not just whether the name is present.
    text.replace(at, name.size(), "TkyxSonyx_MeasurementHostDevice");
    const std::string bad = folder / (xml ? "bad.xml" : "bad.txt");
    FileWriteAtomic(bad, text);
    std::unique_ptr<TkyxSonyx_MeasurementHostDevices> refused(Create<TkyxSonyx_MeasurementHostDevices>());
    try {
      if (xml)
        TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdLoad, refused.get(), "", bad, "", false);
      else
        TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, refused.get(), "", bad, "");
      // ADD_FAILURE does not return from the test, so the other format is still tried.
      ADD_FAILURE() << "loaded";
    } catch (const Exception& E) {
      // The unit's name in the message shows that the interface's own check refused the class, and
      // not some earlier parsing error.
      EXPECT_NE(E.Message().find("kyxMeasurementChannelSettings_Interfaces"), std::string::npos) << E.Message();
    }
  }
}

}  // namespace kyx

namespace kyx {

// A connected interface has one control per node property the control-kind
// table lists, bound to its node; a control is found by its node and
// property; one the node cannot describe stays bound to the node of the
// current topology and reads nothing.
TEST_F(hcInterfaces_Cards, ControlsAreMadeFromTheKindTableAndFoundByNodeAndProperty) {
  auto* itf = Own(InterfaceCreate("Topology", Path(0, CkyxHostTestCard_TopologyFilter)));
  // The second card supplies a node of the same kind that belongs to another interface, for the
  // refused lookup below.
  auto* other = Own(InterfaceCreate("Topology 2", Path(1, CkyxHostTestCard_TopologyFilter)));
  int32_t listed = 0;
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNodes* nodes = itf->TopologyGet()->NodesGet();
  // The expected number is counted from the nodes and the kind table, independently of the control
  // list it is compared with.
  for (int32_t n = 0; n < nodes->Count(); ++n) {
    TkyxSonyx_MeasurementHostConfigurationItemProperties* properties = nodes->ItemGet(n)->PropertiesGet();
    for (int32_t p = 0; p < properties->Count(); ++p) {
      TkyxSonyx_MeasurementHostChannelControlClass kind = nullptr;
      uint8_t channelKind = CkyxSonyx_ChannelKindNone;
      const IRef<IkyxKSPropertyDescription>& desc = properties->ItemGet(p)->Description();
      // A property without a description counts as not listed; testing it first also keeps the
      // null reference from being used. The class and channel kind filled in by the lookup are not
      // needed here.
      listed += desc && ControlKindLookup(desc->SetIdGet(), desc->IdGet(), kind, channelKind) ? 1 : 0;
    }
  }
  ASSERT_GT(listed, 0);
  TkyxSonyx_MeasurementHostDeviceInterfaceControls* controls = itf->ControlsGet();
  EXPECT_EQ(controls->Count(), listed);
  for (int32_t i = 0; i < controls->Count(); ++i) {
    EXPECT_EQ(controls->ItemGet(i)->Interface_(), itf) << i;
    EXPECT_TRUE(controls->ItemGet(i)->IsConnectedGet()) << i;
  }
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* mute =
      itf->TopologyGet()->NodeGet(CkyxHostTestCard_TopoNodeMasterMute);
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* sum =
      itf->TopologyGet()->NodeGet(CkyxHostTestCard_TopoNodePlaybackSum);

  TkyxSonyx_MeasurementHostControl* found = nullptr;
  ASSERT_TRUE(controls->LookupT(mute, KSPROPERTY_AUDIO_MUTE, found));
  // The variable is used again by the lookups that fail, so the control is remembered separately.
  TkyxSonyx_MeasurementHostControl* muteControl = found;
  EXPECT_EQ(muteControl->NodeId(), uint32_t{CkyxHostTestCard_TopoNodeMasterMute});
  EXPECT_TRUE(muteControl->IsDefault());
  EXPECT_TRUE(muteControl->IsValidGet());
  // Three ways to miss: another audio property of the same node, a property that is not an audio
  // one, and the right property on a node without it.
  EXPECT_FALSE(controls->LookupT(mute, KSPROPERTY_AUDIO_VOLUMELEVEL, found));
  EXPECT_FALSE(controls->LookupT(mute, KSPROPERTY_TOPOLOGYNODE_ENABLE, found));
  EXPECT_FALSE(controls->LookupT(sum, KSPROPERTY_AUDIO_MUTE, found));
  // This differs from the device list's Find, which sets its variable to null when it fails.
  // Callers here must go by the result.
  EXPECT_EQ(found, muteControl) << "a failed lookup leaves the variable as it was";
  found = nullptr;
  // Lookup takes a property description where LookupT takes an enumerator; both must lead to the
  // same control.
  EXPECT_TRUE(controls->Lookup(mute, AudioMutePropertyDescriptionGet(), found));
  EXPECT_EQ(found, muteControl);
  EXPECT_FALSE(controls->Lookup(mute, AudioAGCPropertyDescriptionGet(), found));
  EXPECT_EQ(controls->ByNodeGetSingle(mute), muteControl);
  EXPECT_EQ(controls->ByNodeGetSingle(sum), nullptr);
  // A node of a foreign interface is a mistake of the caller, so it raises an assertion instead of
  // a plain "not found".
  EXPECT_THROW(controls->LookupT(other->TopologyGet()->NodeGet(CkyxHostTestCard_TopoNodeMasterMute),
                                 KSPROPERTY_AUDIO_MUTE, found),
               EAssertionFailed)
      << "a node of another interface";

  // A refresh finds every control again: same objects, none added.
  std::vector<TkyxSonyx_MeasurementHostControl*> before;
  for (int32_t i = 0; i < controls->Count(); ++i) before.push_back(controls->ItemGet(i));
  itf->Refresh();
  ASSERT_EQ(controls->Count(), listed);
  // The pointers are compared, not just the count, because a refresh that made the controls anew
  // would leave their users with dangling pointers.
  for (int32_t i = 0; i < controls->Count(); ++i) EXPECT_EQ(controls->ItemGet(i), before[static_cast<size_t>(i)]) << i;

  // A property the node does not describe: not bound while the control
  // belongs to no interface; then kept as the first binding of the node of
  // the filter's current topology, connected but reading nothing.
  auto* peak = Create<TkyxSonyx_MeasurementHostControl>(
      mute, KSPropertyDescriptionDefaultCreate(KSPROPSETID_Audio, KSPROPERTY_AUDIO_PEAKMETER),
      TkyxSonyx_MeasurementHostChannelControlBase::StaticClass());
  EXPECT_FALSE(peak->IsConnectedGet());
  hcDevTree_Announcements seen;
  seen.Watch(peak);
  // From here the list owns the control, so the test does not delete it.
  controls->Add(peak);
  EXPECT_EQ(peak->Interface_(), itf);
  // The flag says whether to bind to the topology or to let go of it; the same topology is passed
  // both times.
  peak->TopologyBind(itf->_KSFilterGet()->TopologyGet(), true);
  EXPECT_TRUE(peak->IsConnectedGet());
  EXPECT_EQ(seen.CountOf("Connected"), 1);
  // The binding keeps the failed status of its property description. The control therefore counts
  // as connected, and whoever needs a value has to look at this status.
  EXPECT_FALSE(SUCCEEDED(peak->KSNodeBindings().Item(0)->hrStatus_PropDescription()));
  EXPECT_EQ(peak->Master(), nullptr);
  // The two results differ on purpose: the initial value stays empty because nothing was read,
  // while asking for a channel's value gives an error variant.
  EXPECT_TRUE(VarIsEmpty(peak->ValueInitial_Prop())) << "nothing read";
  EXPECT_TRUE(VarIsError(peak->ValueGet(0)));
  peak->TopologyBind(itf->_KSFilterGet()->TopologyGet(), false);
  EXPECT_FALSE(peak->IsConnectedGet());
  // One announcement for the binding and one for letting go make 2.
  EXPECT_EQ(seen.CountOf("Connected"), 2);
}

// Merging a fresh interface into a stored one with an equal topology and a
// control fewer reports the mismatch in the stored topology's errors and
// adds a copy of the missing control at its place.
TEST_F(hcInterfaces_Cards, MergeWithAControlFewerReportsTheCountAndAddsTheControl) {
  auto* source = Own(InterfaceCreate("Topology", Path(0, CkyxHostTestCard_TopologyFilter)));
  auto* stored = Own(hcInterfaces_Clone(source));
  // Assign would do nothing on a connected interface, so the merge depends on this.
  ASSERT_FALSE(stored->Connected());
  TkyxSonyx_MeasurementHostDeviceInterfaceControls* storedControls = stored->ControlsGet();
  const int32_t count = source->ControlsGet()->Count();
  ASSERT_EQ(storedControls->Count(), count);
  // One control has to be left to be found again at index 0 after the one at index 1 is removed.
  ASSERT_GE(count, 2);
  // The node id is read before Delete, as the control is gone afterwards.
  const uint32_t missingNode = storedControls->ItemGet(1)->NodeId();
  storedControls->Delete(1);
  TkyxSonyx_MeasurementHostControl* kept = storedControls->ItemGet(0);
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyErrors* errors = stored->TopologyGet()->ErrorsGet();
  // The clone may already carry entries, so the checks count from here and not from zero.
  const int32_t errorsBefore = errors->Count();

  stored->Assign(source);
  // The source's count comes first in the text: with 5 controls there and 4 stored it reads
  // "Control Count mismatch: 5 to 4".
  ASSERT_EQ(errors->Count(), errorsBefore + 1);
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError* error = errors->ItemGet(errors->Count() - 1);
  EXPECT_EQ(error->Description(), "Control Count mismatch: " + std::to_string(count) + " to " +
                                      std::to_string(count - 1));
  // As with the pin count, no exception was involved, so a text in parentheses takes the place of
  // the class name.
  EXPECT_EQ(error->ExceptionClass(), "(merge conflict)");
  ASSERT_EQ(storedControls->Count(), count);
  EXPECT_EQ(storedControls->ItemGet(0), kept) << "found controls are assigned in place";
  // The copy goes in at the index it has in the source and not at the end, so both lists have the
  // same order again.
  EXPECT_EQ(storedControls->ItemGet(1)->NodeId(), missingNode);
  // The added copy belongs to the stored interface; a link to the source would outlive it.
  EXPECT_EQ(storedControls->ItemGet(1)->Interface_(), stored);

  // Equal counts: no further report.
  stored->Assign(source);
  // The first merge evened the counts, so repeating it with the same source reports nothing more.
  EXPECT_EQ(errors->Count(), errorsBefore + 1);
}

}  // namespace kyx
