// The host model's part of the object storage and of the program's start:
// the stored form of host controls and their channel controls (keys and
// their order, sub-objects, saved error values), the refusal of stored
// class texts and counts that cannot stand, the model's classes by name and
// the module's localizable texts.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <map>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Storage.h"
#include "lib/DSP/kyxMeasurementHostControlKinds.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "lib/VirtualCard/kyxVirtualCardHostTestCards.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "tests/lib/DSP/kyxHostConfigTestCards.h"
#include "tests/platform/rtl/TestTempFolder.h"

namespace kyx {
namespace {

// --- Class texts ----------------------------------------------------------------------------------------

TEST(hcStorageCtl, ClassTextDropsTheControlPrefixOnlyWhenItIsFollowedByAName) {
  // Pairs a class with the text stored for it. The class may be null, which stands for a control
  // without a class and must give an empty text rather than a failure.
  struct TCase {
    TClass Class;
    const char* Text;
  };
  // The first six entries share the prefix "TkyxSonyx_MeasurementHostControl_", and only what
  // follows it is stored: "TkyxSonyx_MeasurementHostControl_Mux" becomes "Mux". A name that does
  // not carry the prefix with something after it must stay whole, or it could not be told from a
  // kind when read back.
  const TCase cases[] = {
      {TkyxSonyx_MeasurementHostControl_Volume::StaticClass(), "Volume"},
      {TkyxSonyx_MeasurementHostControl_Mux::StaticClass(), "Mux"},
      {TkyxSonyx_MeasurementHostControl_Boolean::StaticClass(), "Boolean"},
      {TkyxSonyx_MeasurementHostControl_DevSpecific::StaticClass(), "DevSpecific"},
      {TkyxSonyx_MeasurementHostControl_SpeakerGeometry::StaticClass(), "SpeakerGeometry"},
      {TkyxSonyx_MeasurementHostControl_ChannelConfig::StaticClass(), "ChannelConfig"},
      // Outside the naming scheme of the kinds: the full name.
      {TkyxSonyx_MeasurementHostChannelControlBase::StaticClass(), "TkyxSonyx_MeasurementHostChannelControlBase"},
      // The prefix alone is no longer than itself.
      {TkyxSonyx_MeasurementHostControl::StaticClass(), "TkyxSonyx_MeasurementHostControl"},
      {nullptr, ""},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TkyxRTTI_ObjectStorage_MeasurementHostControl::ControlClassTextGet(c.Class), c.Text);
}

// The reverse of the test above. A stored text may be the short form, completed with the kinds'
// prefix, or a full registered class name. Two refusals are kept apart: a class that exists but is
// no channel control, and a name under which there is no class.
TEST(hcStorageCtl, StoredClassTextMustNameAChannelControlKind) {
  // The storage takes part only as the object that reports errors. Nothing is loaded through it,
  // so it needs no file and no text.
  std::unique_ptr<TkyxRTTI_ObjectStorage> storage(Create<TkyxRTTI_ObjectStorage>());
  struct TAccepted {
    const char* Text;
    TClass Class;
  };
  const TAccepted accepted[] = {
      {"Volume", TkyxSonyx_MeasurementHostControl_Volume::StaticClass()},
      {"ChannelConfig", TkyxSonyx_MeasurementHostControl_ChannelConfig::StaticClass()},
      {"TkyxSonyx_MeasurementHostControl_Mux", TkyxSonyx_MeasurementHostControl_Mux::StaticClass()},
      {"TkyxSonyx_MeasurementHostChannelControlBase", TkyxSonyx_MeasurementHostChannelControlBase::StaticClass()},
  };
  for (const TAccepted& a : accepted) {
    SCOPED_TRACE(a.Text);
    // The "c" is the name of the stored object and matters only for error messages. The base class
    // TkyxSonyx_MeasurementHostChannelControlBase is accepted itself, not just the classes named
    // after a kind.
    EXPECT_EQ(TkyxRTTI_ObjectStorage_MeasurementHostControl::ControlClassFromText(storage.get(), "c", a.Text), a.Class);
  }

  // Registered classes that cannot hold a control's values.
  for (const char* text : {"TkyxSonyx_MeasurementHostDevice", "TkyxSonyx_MeasurementHostControl",
                           "TkyxSonyx_MeasurementHostConfiguration"}) {
    SCOPED_TRACE(text);
    try {
      // Reaching the line after this call means that the class was accepted, which is the failure.
      // The object name "item_0" is passed so that the message below can be compared in full, with
      // the key "item_0.ccClass" in it.
      TkyxRTTI_ObjectStorage_MeasurementHostControl::ControlClassFromText(storage.get(), "item_0", text);
      ADD_FAILURE() << "accepted";
    } catch (const EkyxRTTI_ObjectStorageError& E) {
      EXPECT_EQ(E.Message(), std::string("Cannot load the text: \"item_0.ccClass\": the class \"") + text +
                                 "\" is not a kind of channel control");
    }
  }
  // Names no class is registered under.
  for (const char* text : {"", "Device", "Volume2", "TkyxNothing"}) {
    // "Device" is refused although TkyxSonyx_MeasurementHostDevice is registered: a short text is
    // completed with the prefix of the control kinds and no shorter one. The empty text must end
    // as a class not found as well, not as a null class.
    SCOPED_TRACE(text);
    EXPECT_THROW(TkyxRTTI_ObjectStorage_MeasurementHostControl::ControlClassFromText(storage.get(), "c", text),
                 EClassNotFound);
  }
}

// --- Classes by name and texts --------------------------------------------------------------------------

TEST(hcStorageCtl, TheModelsClassesAreFoundByTheirStoredNames) {
  // Stored texts refer to classes by these names, so renaming a class or dropping its registration
  // would leave existing texts unreadable. A class that is added to the stored model belongs in
  // this list too.
  for (const char* name : {
           "TkyxSonyx_MeasurementHostConfiguration", "TkyxSonyx_MeasurementHostConfigurationItemProperty",
           "TkyxSonyx_MeasurementHostDevices", "TkyxSonyx_MeasurementHostDevice",
           "TkyxSonyx_MeasurementHostDeviceInterfaces", "TkyxSonyx_MeasurementHostDeviceInterface",
           "TkyxSonyx_MeasurementHostComponentId_None", "TkyxSonyx_MeasurementHostComponentId",
           "TkyxSonyx_MeasurementHostDeviceInterfaceTopology", "TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError",
           "TkyxSonyx_MeasurementHostDeviceInterfaceTopologyErrors",
           "TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection",
           "TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnectionPoint",
           "TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnections",
           "TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode", "TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNodes",
           "TkyxSonyx_MeasurementHostDevicePin", "TkyxSonyx_MeasurementHostEndpoint",
           "TkyxSonyx_MeasurementHostEndpoint_Software", "TkyxSonyx_MeasurementHostControl",
           "TkyxSonyx_MeasurementHostControl_Volume", "TkyxSonyx_MeasurementHostControl_DevSpecific",
           "TkyxSonyx_MeasurementHostControl_Boolean", "TkyxSonyx_MeasurementHostControl_Mux",
           "TkyxSonyx_MeasurementHostControl_SpeakerGeometry", "TkyxSonyx_MeasurementHostControl_ChannelConfig"}) {
    const TClass found = GetClass(name);
    // The assertion ends the test at the first name that is not found, as the next line reads
    // through the pointer.
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->Name(), name);
  }
}

// Stands in for the text registry and keeps the addresses it is given, not copies of the texts.
// This lets the test check that the module registered its own variables and not merely equal
// texts.
class hcStorageCtl_RecordingTexts : public TInterfacedObject, public IkyxTextRegistry {
public:
  // Both lists grow together, so Keys[i] and Texts[i] belong to the same call. The check further
  // down relies on this pairing.
  void TextRegister(const char* AKey, std::string* AText) override {
    Keys.push_back(AKey);
    Texts.push_back(AText);
  }
  std::vector<std::string> Keys;
  std::vector<std::string*> Texts;
};

TEST(hcStorageCtl, FourTextsAreRegisteredUnderTheirKeysWithTheirEnglishTexts) {
  // Maps a key to the address of the module's variable and to its English text. The line breaks
  // and the %s places are part of the expected text, so a changed order or number of arguments
  // shows up here.
  const std::map<std::string, std::pair<std::string*, std::string>> expected = {
      {"SmhError_PinNotConnected", {&SmhError_PinNotConnected, "Interface Pin is not connected"}},
      {"SmhError_CouldNotInitializeStreamProcessorForEndpoint_Fmt",
       {&SmhError_CouldNotInitializeStreamProcessorForEndpoint_Fmt,
        "Could not initialize Stream Processor for Endpoint\r\n  \"%s\"\r\ndue to following error:\r\n  %s"}},
      {"SmhError_EndpointBlocked_Fmt",
       {&SmhError_EndpointBlocked_Fmt,
        "Endpoint \"%s\" is blocked (status: %s) by another application.\r\nPlease find out which application "
        "blocks the endpoint and make it release it."}},
      {"SmhError_NoMatchForSpecifiedMediaFormat",
       {&SmhError_NoMatchForSpecifiedMediaFormat,
        "The specified combination of Channels' Configuration and WAV format is not supported."}},
  };
  // The assertions in this lambda leave only the lambda, not the test. The sizes are compared
  // first, so that a missing or additional registration is reported before the entries are gone
  // through by index.
  auto check = [&](hcStorageCtl_RecordingTexts* ARecorder) {
    ASSERT_EQ(ARecorder->Keys.size(), expected.size());
    for (size_t i = 0; i < ARecorder->Keys.size(); ++i) {
      const auto it = expected.find(ARecorder->Keys[i]);
      ASSERT_NE(it, expected.end()) << ARecorder->Keys[i];
      EXPECT_EQ(ARecorder->Texts[i], it->second.first) << ARecorder->Keys[i];
      EXPECT_EQ(*ARecorder->Texts[i], it->second.second) << ARecorder->Keys[i];
    }
  };

  auto recorder = MakeRef<hcStorageCtl_RecordingTexts>();
  {
    // The recorder serves as the registry within this block only, while the module's
    // initialisation is called directly. The reference held outside keeps the recorder alive, so
    // its lists can be read after the block has ended.
    TServiceScope<IkyxTextRegistry> scope(TextRegistrySlot, recorder);
    kyxMeasurementChannelSettings_Storage_Initialize();
  }
  check(recorder.get());
}

// The module's finalisation empties the four texts (run in a child process:
// it ends every module). The texts outlive it, so that it may run from the
// exit handlers.
TEST(hcStorageCtl, TheModulesFinalisationClearsTheFourTexts) {
  const std::vector<std::string*> texts = {&SmhError_PinNotConnected,
                                           &SmhError_CouldNotInitializeStreamProcessorForEndpoint_Fmt,
                                           &SmhError_EndpointBlocked_Fmt, &SmhError_NoMatchForSpecifiedMediaFormat};
  // The texts must be filled beforehand, otherwise finding them empty after the finalisation would
  // prove nothing.
  for (const std::string* text : texts) ASSERT_FALSE(text->empty());
  ASSERT_TRUE(TkyxUnitController::Instance()->IsUnitRegistered("kyxMeasurementChannelSettings"));
  // The child leaves through _Exit, which runs no exit handlers, so the units are not finalised a
  // second time on the way out. As _Exit need not flush streams either, stderr is flushed by hand.
  // Code 0 means that the four texts were empty and 3 that one was not; the empty pattern accepts
  // whatever was printed. The parent process keeps its modules and its texts.
  EXPECT_EXIT(
      {
        TkyxUnitController::Instance()->FinalizeUnits();
        bool cleared = true;
        for (const std::string* text : texts) cleared = cleared && text->empty();
        std::fflush(stderr);
        std::_Exit(cleared ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// --- Stored form of controls ----------------------------------------------------------------------------

// A back end that keeps nothing: it lists each value written (with the
// object it belongs to) and each sub-object passed on (with its parent).
class hcStorageCtl_Recorder : public TkyxRTTI_ObjectStorage {
public:
  // Owner serves as an identity to compare with and is not read through by the recorder.
  struct TEntry {
    TObject* Owner;
    std::string Key;  // a value's key, or "[name]" for a sub-object
  };
  // In the order of writing, with the entries of nested objects standing between those of their
  // parents.
  std::vector<TEntry> Entries;

  // Both forms of WriteValue record the same entry, so the list of keys does not depend on which
  // of them the storage calls for a value. The values themselves are dropped.
  void WriteValue(TObject* AObject, const std::string&, const std::string& APropName, const Variant&) override {
    Entries.push_back({AObject, APropName});
  }
  void WriteValue(TObject* AObject, const std::string&, const std::string& APropName, const TTypeInfo*,
                  const Variant&) override {
    Entries.push_back({AObject, APropName});
  }
  void ObjectStoreInternal(TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject, const std::string& AObjectName,
                           const std::string& AClassNameAlias) override {
    // The stack holds the object now being stored at its top and its parent one below, hence the
    // lookup with 1. The first object stored has no parent on the stack, so it is left out:
    // storing an interface as "itf" gives no "[itf]" entry.
    if (ObjectStoreStackCount() >= 2) Entries.push_back({ObjectFromStoreStackLookup(1), "[" + AObjectName + "]"});
    // The call to the base does the actual storing, which brings the object's own values and
    // sub-objects back to this recorder. Without it the list would end at the first object.
    TkyxRTTI_ObjectStorage::ObjectStoreInternal(ADirection, AObject, AObjectName, AClassNameAlias);
  }
  // Picks out one object's entries by address and keeps their order, so the values written by its
  // sub-objects in between do not disturb the comparison. An object that wrote nothing gives an
  // empty list.
  std::vector<std::string> KeysOf(TObject* AOwner) const {
    std::vector<std::string> keys;
    for (const TEntry& e : Entries)
      if (e.Owner == AOwner) keys.push_back(e.Key);
    return keys;
  }
};

// Returns the first control with this node id, or null when there is none, so callers check the
// result before they use it. The interface itself must not be null. The pointer refers into the
// tree and is good only as long as the tree is.
TkyxSonyx_MeasurementHostControl* hcStorageCtl_ControlOfNode(TkyxSonyx_MeasurementHostDeviceInterface* AInterface,
                                                             uint32_t ANodeId) {
  TkyxSonyx_MeasurementHostDeviceInterfaceControls* controls = AInterface->ControlsGet();
  for (int32_t i = 0; i < controls->Count(); ++i)
    if (controls->ItemGet(i)->NodeId() == ANodeId) return controls->ItemGet(i);
  return nullptr;
}

// Saving and loading go through the same object name and class alias, in the XML form as well as
// in the plain-text form. The helpers below must keep using the same pair, or a text would be
// looked up under another name than it was written with.
constexpr const char* hcStorageCtl_ObjectName = "config-active";
constexpr const char* hcStorageCtl_ClassAlias = "host-config";

std::string hcStorageCtl_XmlText(TkyxSonyx_MeasurementHostConfiguration* AConfig, const std::string& APath) {
  // Saves through a real file and returns its bytes, so the comparisons in the tests cover what
  // the file holds. The file stays at APath, which is why saves that are compared with each other
  // are given different names.
  TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdSave, AConfig, hcStorageCtl_ObjectName, APath,
                                            hcStorageCtl_ClassAlias, false);
  return FileReadAll(APath);
}

// The plain-text form, through a file; the loaded tree when APath is read.
std::string hcStorageCtl_PlainText(TkyxSonyx_MeasurementHostConfiguration* AConfig, const std::string& APath) {
  TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, AConfig, hcStorageCtl_ObjectName, APath,
                                                        hcStorageCtl_ClassAlias);
  return FileReadAll(APath);
}
TkyxHostConfigTestCards_Configuration hcStorageCtl_FromPlainTextFile(const std::string& APath) {
  TkyxHostConfigTestCards_Configuration config(Create<TkyxSonyx_MeasurementHostConfiguration>());
  // The same function as for saving, with the direction reversed: here it fills the newly created
  // configuration from the file.
  TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, config.get(), hcStorageCtl_ObjectName, APath,
                                                        hcStorageCtl_ClassAlias);
  return config;
}

// Loads into a new, empty configuration. When the text is refused the exception passes through and
// the caller gets no configuration, which the refusal tests depend on.
TkyxHostConfigTestCards_Configuration hcStorageCtl_FromXmlText(const std::string& AText) {
  TkyxHostConfigTestCards_Configuration config(Create<TkyxSonyx_MeasurementHostConfiguration>());
  TkyxRTTI_ObjectStorage_XML::ObjectFromXMLText(AText, config.get(), hcStorageCtl_ObjectName, hcStorageCtl_ClassAlias);
  return config;
}

// The text of the stored item that holds ANeedle (from its "<item " to the
// matching "</item>", or to the end of an empty element).
std::string hcStorageCtl_ItemOf(const std::string& AText, const std::string& ANeedle) {
  // The needle should be taken from the attributes of the item's own start tag. Behind a nested
  // item that has already closed, the backward search below would stop at the nested item instead.
  const size_t at = AText.find(ANeedle);
  if (at == std::string::npos) return std::string();
  // When no item begins before the needle, begin is npos, the loop does not run and the result is
  // empty, as for a needle that is not found.
  const size_t begin = AText.rfind("<item ", at);
  size_t depth = 0;
  for (size_t p = begin; p < AText.size(); ++p) {
    // The blank after "<item" keeps longer element names such as "<items" from being counted as
    // items.
    if (AText.compare(p, 6, "<item ") == 0) {
      const size_t close = AText.find('>', p);
      if (close == std::string::npos) break;
      // An empty element has no end tag and must not raise the depth. At depth 0 it is the wanted
      // item itself and is returned up to and including its ">". A nested one is skipped as a
      // whole.
      if (AText[close - 1] == '/') {
        if (depth == 0) return AText.substr(begin, close + 1 - begin);
        p = close;
        continue;
      }
      ++depth;
    }
    // The depth is at least 1 here, because the item at begin has either been returned or counted,
    // so the subtraction cannot wrap. In "<item A><item B></item></item>" the depth goes 1, 2, 1,
    // 0, and the second end tag closes the wanted item.
    if (AText.compare(p, 7, "</item>") == 0 && --depth == 0) return AText.substr(begin, p + 7 - begin);
  }
  return std::string();
}

TEST(hcStorageCtl, ControlValuesThenDescriptionChannelsAndMasterAreWrittenInThisOrder) {
  TkyxHostConfigTestCards cards(1, "keys");
  TkyxHostConfigTestCards_Configuration tree = cards.ConfigurationConnect();
  TkyxSonyx_MeasurementHostDeviceInterface* itf = cards.InterfaceGet(tree.get(), 0, CkyxHostTestCard_TopologyFilter);
  ASSERT_NE(itf, nullptr);
  TkyxSonyx_MeasurementHostControl* volume = hcStorageCtl_ControlOfNode(itf, CkyxHostTestCard_TopoNodePlaybackVolume);
  TkyxSonyx_MeasurementHostControl* mux = hcStorageCtl_ControlOfNode(itf, CkyxHostTestCard_TopoNodeCaptureMux);
  ASSERT_NE(volume, nullptr);
  ASSERT_NE(mux, nullptr);
  // The multiplexer is chosen as the opposite case to the volume: it has a master but no saved
  // channel values. The expectation at the end of the test rests on both facts.
  ASSERT_EQ(mux->Master() != nullptr, true);
  ASSERT_EQ(mux->ValuesInitial_Saved().size(), 0u);

  hcStorageCtl_Recorder recorder;
  // The store starts at the interface, so the recorder sees the controls without the configuration
  // and the device above them. No file is written.
  recorder.ObjectStore(kyxosdSave, itf, "itf", "");

  // The expected list is built up in the order of writing: the six fixed keys, one "ccvi-" key for
  // each saved value, the description, the channels and last the master. With two saved values
  // "ccvi" is followed by "ccvi-0" and "ccvi-1". The count has to come before the values, as a
  // reader needs it to know how many keys to ask for.
  std::vector<std::string> volumeKeys = {"NodeId", "FriendlyName", "ccClass", "ValueInitial_Prop", "ChannelConfig", "ccvi"};
  for (size_t i = 0; i < volume->ValuesInitial_Saved().size(); ++i) volumeKeys.push_back("ccvi-" + std::to_string(i));
  volumeKeys.push_back("[PropDescription]");
  TkyxSonyx_MeasurementHostControlChannels* channels = volume->ChannelsGet();
  ASSERT_GE(channels->Count(), 2);
  for (int32_t i = 0; i < channels->Count(); ++i) volumeKeys.push_back("[" + channels->ItemGet(i)->Name() + "]");
  if (volume->Master() != nullptr) volumeKeys.push_back("[Master]");
  EXPECT_EQ(recorder.KeysOf(volume), volumeKeys);
  // The list above took the channel names from the model itself, so a wrong name would appear on
  // both sides. These two lines tie the names to fixed texts.
  EXPECT_EQ(channels->ItemGet(0)->Name(), "FL");
  EXPECT_EQ(channels->ItemGet(1)->Name(), "FR");
  // A channel control's published values but its name and description text.
  EXPECT_EQ(recorder.KeysOf(channels->ItemGet(0)), (std::vector<std::string>{"Value", "Description"}));

  // No saved channel values: "ccvi" is 0 and no "ccvi-" key follows.
  EXPECT_EQ(recorder.KeysOf(mux), (std::vector<std::string>{"NodeId", "FriendlyName", "ccClass", "ValueInitial_Prop",
                                                            "ChannelConfig", "ccvi", "[PropDescription]", "[Master]"}));
  // Unlike the channel control of the volume, the multiplexer's master writes its value alone,
  // without a "Description" key.
  EXPECT_EQ(recorder.KeysOf(mux->Master()), (std::vector<std::string>{"Value"}));
}

// Cards whose drivers fail some reads: card 0 answers no read of its
// recording volume nor of its multiplexer, card 1 refuses its master
// channels.
class hcStorageCtl_TwoCards : public ::testing::Test {
public:
  // The quirks are set in the constructor, before the test body connects a configuration, because
  // the initial values are read from the cards while the tree is being built.
  hcStorageCtl_TwoCards() {
    for (uint32_t node : {CkyxHostTestCard_TopoNodeRecordingVolume, CkyxHostTestCard_TopoNodeCaptureMux}) {
      TkyxVirtualCardQuirk unreadable;
      unreadable.Kind = TkyxVirtualCardQuirkKind::NodeGetFails;
      unreadable.Filter = CkyxHostTestCard_TopologyFilter;
      unreadable.Node = node;
      FCards.Card(0)->QuirkAdd(unreadable);
    }
    // No node is given here, unlike for the read failures above: the refusal is set for the
    // topology filter of card 1.
    TkyxVirtualCardQuirk noMaster;
    noMaster.Kind = TkyxVirtualCardQuirkKind::MasterChannelRefused;
    noMaster.Filter = CkyxHostTestCard_TopologyFilter;
    FCards.Card(1)->QuirkAdd(noMaster);
  }

  TkyxHostConfigTestCards FCards;
  test::TTestTempFolder FFolder;
};

TEST_F(hcStorageCtl_TwoCards, ControlsSavedLoadedWithoutHardwareAndSavedAgainGiveTheSameBytesErrorsIncluded) {
  TkyxHostConfigTestCards_Configuration tree = FCards.ConfigurationConnect();
  tree->SystemIdSet("measurement-host");
  TkyxSonyx_MeasurementHostControl* failing = hcStorageCtl_ControlOfNode(
      FCards.InterfaceGet(tree.get(), 0, CkyxHostTestCard_TopologyFilter), CkyxHostTestCard_TopoNodeRecordingVolume);
  ASSERT_NE(failing, nullptr);
  // Guards the access to element 0 below. A failed read must leave an error in the list, not
  // shorten it, or the values behind it would move to other channels.
  ASSERT_FALSE(failing->ValuesInitial_Saved().empty());
  const Variant failed = failing->ValuesInitial_Saved()[0];
  ASSERT_TRUE(VarIsError(failed));
  // Both forms are saved while the cards are still present, so they also hold the state of the
  // hardware. That part is taken out when they are compared with later saves.
  const std::string first = hcStorageCtl_XmlText(tree.get(), FFolder / "first.xml");
  const std::string firstPlain = hcStorageCtl_PlainText(tree.get(), FFolder / "first.txt");
  // From here on the configurations are loaded without the cards. The first tree stays alive, as
  // its controls are compared with the loaded ones at the end.
  FCards.Unregister();

  // The unreadable values are stored as error values.
  const std::string failingItem = hcStorageCtl_ItemOf(first, "FriendlyName=\"Recording Volume\"");
  // This check also shows that the item was found: the search for "<cc " below would succeed on an
  // empty text as well.
  EXPECT_NE(failingItem.find("<ccvi-0>10:"), std::string::npos) << failingItem;
  // Its channel controls, whose values are those errors, are not written.
  EXPECT_EQ(failingItem.find("<cc "), std::string::npos) << failingItem;
  // The unreadable multiplexer keeps its node-wide value as an error and has no master.
  const std::string muxItem = hcStorageCtl_ItemOf(first, "FriendlyName=\"Recording Source\"");
  EXPECT_NE(muxItem.find("ValueInitial_Prop=\"10:"), std::string::npos) << muxItem;
  EXPECT_EQ(muxItem.find("Name=\"Master\""), std::string::npos) << muxItem;

  TkyxHostConfigTestCards_Configuration loaded = hcStorageCtl_FromXmlText(first);
  const std::string second = hcStorageCtl_XmlText(loaded.get(), FFolder / "second.xml");
  // The first text was saved with the cards present and the second without, hence the comparison
  // without the hardware state. The second and third were both saved without cards and must agree
  // byte for byte. Comparing inside EXPECT_TRUE keeps a failure from printing the whole texts.
  EXPECT_TRUE(kyxHostConfigTestCards_WithoutHardwareState(first) == kyxHostConfigTestCards_WithoutHardwareState(second));
  TkyxHostConfigTestCards_Configuration again = hcStorageCtl_FromXmlText(second);
  EXPECT_TRUE(hcStorageCtl_XmlText(again.get(), FFolder / "third.xml") == second);

  // The same in the plain-text form, whose keys are paths.
  EXPECT_NE(firstPlain.find(".ccvi-0=10:"), std::string::npos);
  {
    // Loaded from the file that the first plain-text save left in the folder; second.txt is read
    // again in the same way below.
    TkyxHostConfigTestCards_Configuration loadedPlain = hcStorageCtl_FromPlainTextFile(FFolder / "first.txt");
    const std::string secondPlain = hcStorageCtl_PlainText(loadedPlain.get(), FFolder / "second.txt");
    EXPECT_TRUE(kyxHostConfigTestCards_WithoutHardwareState(firstPlain) ==
                kyxHostConfigTestCards_WithoutHardwareState(secondPlain));
    TkyxHostConfigTestCards_Configuration againPlain = hcStorageCtl_FromPlainTextFile(FFolder / "second.txt");
    EXPECT_TRUE(hcStorageCtl_PlainText(againPlain.get(), FFolder / "third.txt") == secondPlain);
  }

  // The structure came back without the hardware: the same controls with
  // their classes, saved values (errors as errors), channels and masters.
  for (uint32_t card = 0; card < 2; ++card) {
    SCOPED_TRACE(card);
    TkyxSonyx_MeasurementHostDeviceInterfaceControls* before =
        FCards.InterfaceGet(tree.get(), card, CkyxHostTestCard_TopologyFilter)->ControlsGet();
    TkyxSonyx_MeasurementHostDeviceInterface* itf =
        FCards.InterfaceGet(loaded.get(), card, CkyxHostTestCard_TopologyFilter);
    ASSERT_NE(itf, nullptr);
    TkyxSonyx_MeasurementHostDeviceInterfaceControls* after = itf->ControlsGet();
    // Equal counts are asserted before the loop, since the same index is used in both lists.
    ASSERT_EQ(after->Count(), before->Count());
    for (int32_t i = 0; i < after->Count(); ++i) {
      TkyxSonyx_MeasurementHostControl* a = after->ItemGet(i);
      TkyxSonyx_MeasurementHostControl* b = before->ItemGet(i);
      SCOPED_TRACE(b->Name());
      EXPECT_FALSE(a->IsConnectedGet());
      // The loaded control must point back to the interface it was loaded into, not to that of the
      // first tree.
      EXPECT_EQ(a->Interface_(), itf);
      EXPECT_EQ(a->NodeId(), b->NodeId());
      EXPECT_EQ(a->Name(), b->Name());
      EXPECT_EQ(a->ControlClass(), b->ControlClass());
      EXPECT_EQ(a->ChannelConfig(), b->ChannelConfig());
      EXPECT_EQ(VarIsError(a->ValueInitial_Prop()), VarIsError(b->ValueInitial_Prop()));
      ASSERT_EQ(a->ValuesInitial_Saved().size(), b->ValuesInitial_Saved().size());
      for (size_t v = 0; v < a->ValuesInitial_Saved().size(); ++v) {
        const Variant& va = a->ValuesInitial_Saved()[v];
        const Variant& vb = b->ValuesInitial_Saved()[v];
        // Being an error has to agree before the contents are compared. Two errors are then
        // compared by their codes, and other values through ValuesDiffer, the model's own
        // comparison.
        ASSERT_EQ(VarIsError(va), VarIsError(vb));
        HRESULT ca = S_OK, cb = S_OK;
        if (VarIsError(vb, cb)) {
          VarIsError(va, ca);
          EXPECT_EQ(ca, cb);
        } else {
          EXPECT_FALSE(TkyxSonyx_MeasurementHostChannelControlBase::ValuesDiffer(va, vb));
        }
      }
      // The counts must agree even for the unreadable recording volume, whose channel controls
      // were not written. The channels are therefore made from the saved initial values, and the
      // stored sub-objects only add to them.
      ASSERT_EQ(a->ChannelsGet()->Count(), b->ChannelsGet()->Count());
      for (int32_t c = 0; c < a->ChannelsGet()->Count(); ++c) {
        EXPECT_EQ(a->ChannelsGet()->ItemGet(c)->Name(), b->ChannelsGet()->ItemGet(c)->Name());
        EXPECT_EQ(a->ChannelsGet()->ItemGet(c)->ClassType(), b->ChannelsGet()->ItemGet(c)->ClassType());
      }
      // Either both controls have a master or neither has, so the check of b alone below is enough
      // for using both pointers.
      ASSERT_EQ(a->Master() != nullptr, b->Master() != nullptr);
      if (b->Master() != nullptr) {
        EXPECT_EQ(a->Master()->ClassType(), b->Master()->ClassType());
      }
      const bool described = static_cast<bool>(a->PropDescriptionGet());
      EXPECT_TRUE(described);
    }
  }
}

// A stored control that names a class that is no channel-control kind, or
// a count of saved values that cannot be, is refused with the key and the
// reason; the configuration is not taken in.
TEST(hcStorageCtl, StoredControlWithAForeignClassOrAnImpossibleCountIsRefused) {
  test::TTestTempFolder folder;
  TkyxHostConfigTestCards cards(1, "refused");
  TkyxHostConfigTestCards_Configuration tree = cards.ConfigurationConnect();
  const std::string text = hcStorageCtl_XmlText(tree.get(), folder / "config.xml");
  // The cases below replace these two texts, so they must be present. The assertions also report a
  // change of the test card that would leave the cases without their starting point.
  ASSERT_NE(text.find("ccClass=\"Mux\""), std::string::npos);
  ASSERT_NE(text.find("ccvi=\"8\""), std::string::npos);
  cards.Unregister();
  // The text as stored loads.
  EXPECT_NO_THROW(hcStorageCtl_FromXmlText(text));

  struct TCase {
    const char* From;
    const char* To;
    const char* Message;  // a part of the refusal's message
  };
  // The counts -1 and 257 lie just outside the range of 0 to 256, and 2000000000 shows that a huge
  // count is turned down by the same check. "Fader" is completed with the kinds' prefix before the
  // lookup, which is why the message names the full class.
  const TCase cases[] = {
      {"ccClass=\"Mux\"", "ccClass=\"TkyxSonyx_MeasurementHostDevice\"",
       ".ccClass\": the class \"TkyxSonyx_MeasurementHostDevice\" is not a kind of channel control"},
      {"ccClass=\"Mux\"", "ccClass=\"TkyxSonyx_MeasurementHostControl\"",
       "the class \"TkyxSonyx_MeasurementHostControl\" is not a kind of channel control"},
      {"ccvi=\"8\"", "ccvi=\"-1\"", ".ccvi\": the count of saved values -1 is outside 0 to 256"},
      {"ccvi=\"8\"", "ccvi=\"257\"", ".ccvi\": the count of saved values 257 is outside 0 to 256"},
      {"ccvi=\"8\"", "ccvi=\"2000000000\"", "the count of saved values 2000000000 is outside 0 to 256"},
      {"ccClass=\"Mux\"", "ccClass=\"Fader\"", "Class TkyxSonyx_MeasurementHostControl_Fader not found"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.To);
    std::string changed = text;
    // Changes the first occurrence only, in a fresh copy of the text, so the cases do not add up
    // and one bad control is enough to have the whole text refused.
    changed.replace(changed.find(c.From), std::string(c.From).size(), c.To);
    try {
      hcStorageCtl_FromXmlText(changed);
      ADD_FAILURE() << "loaded";
    } catch (const Exception& E) {
      // Only a part of the message is compared, because the path of the control stands before the
      // key. The general exception type is caught, as an unknown class is reported by another
      // class of exception than a wrong kind.
      EXPECT_NE(E.Message().find(c.Message), std::string::npos) << E.Message();
    }
  }
}

// Stored controls edited by hand: a class named in full, a control without
// its description.
TEST(hcStorageCtl, StoredControlWithAFullClassNameOrWithoutDescriptionLoadsAsStored) {
  test::TTestTempFolder folder;
  TkyxHostConfigTestCards cards(1, "edited");
  TkyxHostConfigTestCards_Configuration tree = cards.ConfigurationConnect();
  const std::string text = hcStorageCtl_XmlText(tree.get(), folder / "config.xml");
  cards.Unregister();
  const std::string muxItem = hcStorageCtl_ItemOf(text, "ccClass=\"Mux\"");
  // Both sub-objects must be in the stored item. Otherwise the second block would have nothing to
  // remove, and a missing master after loading would show nothing.
  ASSERT_NE(muxItem.find("Name=\"PropDescription\""), std::string::npos);
  ASSERT_NE(muxItem.find("Name=\"Master\""), std::string::npos) << muxItem;
  // Finds the multiplexer's control in any loaded configuration. The cards are no longer
  // registered by then and serve only to find the interface in the tree.
  auto muxOf = [&](TkyxSonyx_MeasurementHostConfiguration* AConfig) {
    return hcStorageCtl_ControlOfNode(cards.InterfaceGet(AConfig, 0, CkyxHostTestCard_TopologyFilter),
                                      CkyxHostTestCard_TopoNodeCaptureMux);
  };

  {
    SCOPED_TRACE("class in full");
    std::string item = muxItem;
    // The 13 is the length of the replaced text ccClass="Mux". The first occurrence in the item is
    // the attribute of the control itself.
    item.replace(item.find("ccClass=\"Mux\""), 13, "ccClass=\"TkyxSonyx_MeasurementHostControl_Mux\"");
    std::string edited = text;
    edited.replace(edited.find(muxItem), muxItem.size(), item);
    TkyxHostConfigTestCards_Configuration loaded = hcStorageCtl_FromXmlText(edited);
    TkyxSonyx_MeasurementHostControl* mux = muxOf(loaded.get());
    ASSERT_NE(mux, nullptr);
    EXPECT_EQ(mux->ControlClass(), TkyxSonyx_MeasurementHostControl_Mux::StaticClass());
    ASSERT_NE(mux->Master(), nullptr);
    EXPECT_EQ(mux->Master()->ClassType(), TkyxSonyx_MeasurementHostControl_Mux::StaticClass());
    // Stored again in the short form.
    EXPECT_TRUE(hcStorageCtl_XmlText(loaded.get(), folder / "full.xml") == hcStorageCtl_XmlText(
                                                                                 hcStorageCtl_FromXmlText(text).get(),
                                                                                 folder / "short.xml"));
  }
  {
    SCOPED_TRACE("no description");
    std::string item = muxItem;
    const size_t begin = item.find("<KSPropertyDescription Name=\"PropDescription\"");
    // The end is moved past the closing tag, so that the element goes as a whole and the rest of
    // the item remains well-formed.
    const size_t end = item.find("</KSPropertyDescription>", begin) + std::string("</KSPropertyDescription>").size();
    item.erase(begin, end - begin);
    ASSERT_EQ(item.find("PropDescription"), std::string::npos) << item;
    std::string edited = text;
    edited.replace(edited.find(muxItem), muxItem.size(), item);
    TkyxHostConfigTestCards_Configuration loaded = hcStorageCtl_FromXmlText(edited);
    TkyxSonyx_MeasurementHostControl* mux = muxOf(loaded.get());
    ASSERT_NE(mux, nullptr);
    EXPECT_FALSE(mux->PropDescriptionGet());
    // Without a description no channel control can be made.
    EXPECT_EQ(mux->Master(), nullptr);
    const std::string again = hcStorageCtl_ItemOf(hcStorageCtl_XmlText(loaded.get(), folder / "again.xml"),
                                                  "ccClass=\"Mux\"");
    // Stands before the two searches for absent texts, because those would also succeed if the
    // item had not been found.
    EXPECT_NE(again.find("ccvi=\"0\""), std::string::npos) << again;
    EXPECT_EQ(again.find("PropDescription"), std::string::npos) << again;
    EXPECT_EQ(again.find("Name=\"Master\""), std::string::npos) << again;
  }
}

// A channel whose first reading failed (its saved initial value is an
// error) but which was stored later with a good value is read back with
// that value; without its stored sub-object it keeps the value it was made
// with.
TEST(hcStorageCtl, AChannelStoredWithAGoodValueIsReadBackWhateverItsInitialValue) {
  test::TTestTempFolder folder;
  TkyxHostConfigTestCards cards(1, "firstfailed");
  TkyxHostConfigTestCards_Configuration tree = cards.ConfigurationConnect();
  const std::string text = hcStorageCtl_XmlText(tree.get(), folder / "config.xml");
  cards.Unregister();
  // FriendlyName and ccClass are written next to each other in this order, so the needle can span
  // both attributes and pick the volume control by name and kind.
  const std::string item = hcStorageCtl_ItemOf(text, "FriendlyName=\"Playback Volume\" ccClass=\"Volume\"");
  ASSERT_NE(item.find("<ccvi-0>3:0</ccvi-0>"), std::string::npos) << item;
  // Only the beginning of each element, up to its value. Further attributes and the closing "/>"
  // may follow, and they survive the replacements below.
  const std::string flCc = "<cc Name=\"FL\" Value=\"0\"";
  const std::string frCc = "<cc Name=\"FR\" Value=\"0\"";
  ASSERT_NE(item.find(flCc), std::string::npos) << item;
  ASSERT_NE(item.find(frCc), std::string::npos) << item;
  struct TCase {
    const char* Name;
    bool SubObjectStored;
  };
  // The first case has a good stored value that must win over the failed initial one. The second
  // has nothing stored for FL, so the error stays in force.
  const TCase cases[] = {{"stored", true}, {"not stored", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string edited = item;
    // The 20 is the length of the old element: 8 for the start tag, 3 for the value and 9 for the
    // end tag.
    edited.replace(edited.find("<ccvi-0>3:0</ccvi-0>"), 20, "<ccvi-0>10:-2147024846</ccvi-0>");
    // The second channel, whose initial value is good, shows the form the
    // stored value takes once loaded.
    edited.replace(edited.find(frCc), frCc.size(), "<cc Name=\"FR\" Value=\"-20\"");
    // Searched for only after the edits above. The new initial value makes the text 11 characters
    // longer, so a position taken earlier would point to the wrong place.
    const size_t fl = edited.find(flCc);
    if (c.SubObjectStored) {
      edited.replace(fl, flCc.size(), "<cc Name=\"FL\" Value=\"-20\"");
    } else {
      // The 2 takes the "/>" along, so the element disappears completely while the saved initial
      // value of the channel remains in the item.
      edited.erase(fl, edited.find("/>", fl) + 2 - fl);
    }
    std::string changed = text;
    // The lookup uses the item as it was first stored, since the edited one is not in the text
    // yet.
    changed.replace(changed.find(item), item.size(), edited);
    TkyxHostConfigTestCards_Configuration loaded = hcStorageCtl_FromXmlText(changed);
    TkyxSonyx_MeasurementHostControl* volume = hcStorageCtl_ControlOfNode(
        cards.InterfaceGet(loaded.get(), 0, CkyxHostTestCard_TopologyFilter), CkyxHostTestCard_TopoNodePlaybackVolume);
    ASSERT_NE(volume, nullptr);
    // Both channels are read by index below. FL is also expected in the case without its
    // sub-object, since its saved initial value alone brings it into being.
    ASSERT_GE(volume->ChannelsGet()->Count(), 2);
    TkyxSonyx_MeasurementHostChannelControlBase* first = volume->ChannelsGet()->ItemGet(0);
    TkyxSonyx_MeasurementHostChannelControlBase* second = volume->ChannelsGet()->ItemGet(1);
    // Holds in both cases: a good stored value does not overwrite the record of the failed first
    // reading.
    EXPECT_TRUE(VarIsError(first->ValueInitial()));
    ASSERT_FALSE(VarIsError(second->ValueVariantGet()));
    if (c.SubObjectStored) {
      EXPECT_FALSE(VarIsError(first->ValueVariantGet()));
      // FL and FR were both stored with -20, so the second channel, with its good initial value,
      // supplies the expected value without the test having to know its type.
      EXPECT_TRUE(first->ValueVariantGet() == second->ValueVariantGet());
    } else {
      // With no sub-object read there is no saved value, and the current value is still the error
      // the channel was made with.
      EXPECT_TRUE(VarIsEmpty(first->ValueSaved()));
      EXPECT_TRUE(VarIsError(first->ValueVariantGet()));
    }
  }
}

}  // namespace
}  // namespace kyx
