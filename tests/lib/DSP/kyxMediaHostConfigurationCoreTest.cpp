// The host-configuration item core: a synthetic configuration tree that
// round-trips through XML and plain-text files, cloning without defaults,
// structural equality, the storage layout of configuration lists and the
// order in which an item loads itself.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "lib/DSP/kyxMediaHostConfigurationCore.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/MemoryMappedFile.h"
#include "tests/platform/rtl/TestTempFolder.h"

namespace kyx {
namespace hostconfig_test {

// Builds a small configuration tree of host, devices and pins and drives the item and list core
// with it. The test classes publish their properties for the storages and supply the comparison
// and copy steps behind Equals, Clone and AddCopy. Devices and pins write their loading and
// default steps to this one global log, so a test that reads it must clear it after building its
// tree. Classes have to be registered before a tree is loaded, which Make takes care of. The later
// tests work on bare typed lists and cover filtering, counting, enumeration and failing copies.
std::vector<std::string> GLog;

// The XML storage writes this enumeration by ordinal, so the order of the values is part of the
// text the layout test expects: tpdRender appears as 1.
enum TTestPinDirection : uint8_t { tpdCapture, tpdRender };
KYX_DECLARE_ENUM_TYPEINFO(TTestPinDirection)
KYX_ENUM_TYPEINFO(TTestPinDirection, "tpdCapture", "tpdRender")

class TTestPin : public TkyxSonyx_MeasurementHostConfigurationItem {
  KYX_DECLARE_CLASS(TTestPin, TkyxSonyx_MeasurementHostConfigurationItem)
public:
  TTestPinDirection Direction() const { return FDirection; }
  void DirectionSet(TTestPinDirection A) { FDirection = A; }
  int32_t Channels() const { return FChannels; }
  void ChannelsSet(int32_t A) { FChannels = A; }
  // The default of 2 differs from the 0 of the field initializer, so a test can tell from the
  // channel count whether defaults were applied. The log entry shows the same for pins that are
  // overwritten afterwards.
  void DefaultsApply() override {
    inherited::DefaultsApply();
    FChannels = 2;
    GLog.push_back("Pin.DefaultsApply");
  }

protected:
  // The cast is unchecked. It relies on Equals having turned away nil and items of another class
  // before it calls this method.
  bool EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) override {
    auto* other = static_cast<TTestPin*>(AItem);
    return FDirection == other->FDirection && FChannels == other->FChannels;
  }
  // Copies the fields directly and not through the setters. The destination has to be a TTestPin
  // or a class derived from it.
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override {
    auto* dest = static_cast<TTestPin*>(ADest);
    dest->FDirection = FDirection;
    dest->FChannels = FChannels;
  }

private:
  TTestPinDirection FDirection = tpdCapture;
  int32_t FChannels = 0;
};
KYX_IMPLEMENT_CLASS(TTestPin) {
  b.Prop("Direction", &TTestPin::Direction, &TTestPin::DirectionSet);
  b.Prop("Channels", &TTestPin::Channels, &TTestPin::ChannelsSet);
}

using TTestPins = TkyxSonyx_MeasurementHostConfigurationItemsT<TTestPin>;

// A device owns its pin list from construction to destruction. The list is published without a
// setter, so loading and assigning fill the existing list and never replace the pointer.
class TTestDevice : public TkyxSonyx_MeasurementHostConfigurationItem {
  KYX_DECLARE_CLASS(TTestDevice, TkyxSonyx_MeasurementHostConfigurationItem)
public:
  TTestDevice() : FPins(Create<TTestPins>()) {}
  ~TTestDevice() override { delete FPins; }
  std::string Caption() const { return FCaption; }
  void CaptionSet(const std::string& A) {
    FCaption = A;
    // Logs only while the item is being loaded, so captions set by the tests themselves leave no
    // trace and the entry marks the moment the properties are read.
    if (State() == kyxposLoading) GLog.push_back("Device.Caption");
  }
  // Not settable from outside: StorageLoad reads it.
  std::string InstanceId() const { return FInstanceId; }
  // Serves the tests only. It is not handed to the property registration, so the storage sees
  // InstanceId as read-only.
  void InstanceIdSet(const std::string& A) { FInstanceId = A; }
  double SampleRate() const { return FSampleRate; }
  void SampleRateSet(double A) { FSampleRate = A; }
  bool Enabled() const { return FEnabled; }
  void EnabledSet(bool A) { FEnabled = A; }
  TTestPins* Pins() const { return FPins; }

  // Reads the read-only InstanceId by hand, since the property pass has no setter to call for it.
  // The log entry is written after the inherited call; a Caption entry ahead of it would mean that
  // the properties were read too early.
  void StorageLoad(TkyxRTTI_ObjectStorage* AStorage, const std::string& AObjectName) override {
    inherited::StorageLoad(AStorage, AObjectName);
    const Variant id = AStorage->ReadValue(this, AObjectName, "InstanceId", TypeInfo<std::string>(), false);
    // A cleared variant becomes the empty string, so a device stored without an id still loads.
    FInstanceId = VarIsClear(id) ? std::string() : id.AsString();
    GLog.push_back("Device.StorageLoad");
  }
  void ItemInitialize(TkyxRTTI_ObjectStorage*, const std::string&) override { GLog.push_back("Device.ItemInitialize"); }
  // 44100 is used by no device of the synthetic tree, so finding it on a copy would give away that
  // defaults were applied.
  void DefaultsApply() override {
    inherited::DefaultsApply();
    FSampleRate = 44100;
    GLog.push_back("Device.DefaultsApply");
  }

protected:
  bool EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) override {
    auto* other = static_cast<TTestDevice*>(AItem);
    // The list is compared by content and comes last, after the cheap fields.
    return FCaption == other->FCaption && FInstanceId == other->FInstanceId && FSampleRate == other->FSampleRate &&
           FEnabled == other->FEnabled && FPins->Equals(other->FPins);
  }
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override {
    auto* dest = static_cast<TTestDevice*>(ADest);
    dest->FCaption = FCaption;
    dest->FInstanceId = FInstanceId;
    dest->FSampleRate = FSampleRate;
    dest->FEnabled = FEnabled;
    // Assigns into the list the destination already owns. Copying the pointer would leave two
    // devices deleting the same list.
    dest->FPins->Assign(FPins);
  }

private:
  std::string FCaption;
  std::string FInstanceId;
  double FSampleRate = 0;
  bool FEnabled = false;
  TTestPins* FPins;
};
KYX_IMPLEMENT_CLASS(TTestDevice) {
  b.Prop("Caption", &TTestDevice::Caption, &TTestDevice::CaptionSet);
  b.Prop("InstanceId", &TTestDevice::InstanceId);
  b.Prop("SampleRate", &TTestDevice::SampleRate, &TTestDevice::SampleRateSet);
  b.Prop("Enabled", &TTestDevice::Enabled, &TTestDevice::EnabledSet);
  b.Prop("Pins", &TTestDevice::Pins);
}

// Gives the device list an item of a derived class, which the storage must record by class. The
// XML element for it is tagged qz-TestUsbDevice, with qz- in place of the TkyxSonyx_ prefix, so
// renaming the class changes the stored format the tests expect.
class TkyxSonyx_TestUsbDevice : public TTestDevice {
  KYX_DECLARE_CLASS(TkyxSonyx_TestUsbDevice, TTestDevice)
public:
  int32_t Port() const { return FPort; }
  void PortSet(int32_t A) { FPort = A; }

protected:
  bool EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) override {
    // The inherited comparison covers caption, id, rate, flag and pins; the port is looked at only
    // when those agree.
    return inherited::EqualsInternal(AItem) && FPort == static_cast<TkyxSonyx_TestUsbDevice*>(AItem)->FPort;
  }
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override {
    // Without the inherited call a copy would receive the port alone and lose its caption, id and
    // pins.
    inherited::AssignToInternal(ADest);
    static_cast<TkyxSonyx_TestUsbDevice*>(ADest)->FPort = FPort;
  }

private:
  int32_t FPort = 0;
};
KYX_IMPLEMENT_CLASS(TkyxSonyx_TestUsbDevice) {
  b.Prop("Port", &TkyxSonyx_TestUsbDevice::Port, &TkyxSonyx_TestUsbDevice::PortSet);
}

using TTestDevices = TkyxSonyx_MeasurementHostConfigurationItemsT<TTestDevice>;

// The root of the tree. It owns its device list in the same way as a device owns its pins, so
// Equals and Assign on the host reach down to each pin.
class TTestHostConfig : public TkyxSonyx_MeasurementHostConfigurationItem {
  KYX_DECLARE_CLASS(TTestHostConfig, TkyxSonyx_MeasurementHostConfigurationItem)
public:
  TTestHostConfig() : FDevices(Create<TTestDevices>()) {}
  ~TTestHostConfig() override { delete FDevices; }
  std::string HostName() const { return FHostName; }
  void HostNameSet(const std::string& A) { FHostName = A; }
  TTestDevices* Devices() const { return FDevices; }

protected:
  bool EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) override {
    auto* other = static_cast<TTestHostConfig*>(AItem);
    return FHostName == other->FHostName && FDevices->Equals(other->FDevices);
  }
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override {
    auto* dest = static_cast<TTestHostConfig*>(ADest);
    dest->FHostName = FHostName;
    dest->FDevices->Assign(FDevices);
  }

private:
  std::string FHostName;
  TTestDevices* FDevices;
};
KYX_IMPLEMENT_CLASS(TTestHostConfig) {
  b.Prop("HostName", &TTestHostConfig::HostName, &TTestHostConfig::HostNameSet);
  b.Prop("Devices", &TTestHostConfig::Devices);
}

// A configuration item class that has no comparison of its own.
class TTestNoEquals : public TkyxSonyx_MeasurementHostConfigurationItem {
  KYX_DECLARE_CLASS(TTestNoEquals, TkyxSonyx_MeasurementHostConfigurationItem)
};
// Leaves out the comparison step deliberately: comparing two items of this class has to raise an
// error and not report some default answer.
KYX_IMPLEMENT_CLASS(TTestNoEquals) {}

// Can be called any number of times. A class is registered only when its name does not already
// lead to it, because the registry outlives the single test.
void Registrations() {
  for (TClass c : {TTestPin::StaticClass(), TTestDevice::StaticClass(), TkyxSonyx_TestUsbDevice::StaticClass(),
                   TTestHostConfig::StaticClass()})
    if (GetClass(c->Name()) != c) RegisterClass(c);
  kyxMediaHostConfigurationCore_Register();
}

// Registers before it creates, so a tree made here can be loaded no matter which test runs first
// or alone.
template <class T>
std::unique_ptr<T> Make() {
  Registrations();
  return std::unique_ptr<T>(Create<T>());
}

// Returns the pin as the list holds it. AddAndNil clears the local pointer when the list takes
// over the pin, so the pin is fetched again as the last item.
TTestPin* PinAdd(TTestDevice* ADevice, TTestPinDirection ADirection, int32_t AChannels) {
  TTestPin* pin = Create<TTestPin>();
  pin->DirectionSet(ADirection);
  pin->ChannelsSet(AChannels);
  ADevice->Pins()->AddAndNil(pin);
  return ADevice->Pins()->ItemGet(ADevice->Pins()->Count() - 1);
}

// Three devices cover the cases of the storage: a plain one with two pins, one of a derived class
// with one pin, and one whose pin list is empty. Several tests rely on these positions and
// numbers.
std::unique_ptr<TTestHostConfig> SyntheticTree() {
  auto host = Make<TTestHostConfig>();
  // Angle brackets, ampersand and quotes have to be escaped in XML and must come back unchanged.
  host->HostNameSet("bench <1> & \"lab\"");
  auto* speakers = Create<TTestDevice>();
  speakers->CaptionSet("Speakers");
  speakers->InstanceIdSet("PCI\\VEN_8086&DEV_A170\\3&11583659&0&FB");
  // The fraction makes sure that the rate is not stored as a whole number.
  speakers->SampleRateSet(48000.5);
  speakers->EnabledSet(true);
  PinAdd(speakers, tpdRender, 2);
  PinAdd(speakers, tpdCapture, 1);
  host->Devices()->Add(speakers);
  auto* usb = Create<TkyxSonyx_TestUsbDevice>();
  usb->CaptionSet("USB Interface");
  usb->InstanceIdSet("USB\\VID_1397&PID_0509\\0001");
  usb->SampleRateSet(96000);
  usb->PortSet(3);
  PinAdd(usb, tpdCapture, 8);
  host->Devices()->Add(usb);
  // Sets only the caption, so the id stays empty and the rate keeps its default of 44100.
  auto* empty = Create<TTestDevice>();
  empty->CaptionSet("No pins");
  host->Devices()->Add(empty);
  return host;
}

TEST(kyxMediaHostConfigurationCore, SyntheticTreeRoundTripsThroughXmlAndPlainTextFiles) {
  auto host = SyntheticTree();
  test::TTestTempFolder folder;
  const std::string xmlPath = folder / "host.xml";
  const std::string txtPath = folder / "host.txt";
  TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdSave, host.get(), "", xmlPath, "", false);
  TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, host.get(), "", txtPath, "");

  auto fromXml = Make<TTestHostConfig>();
  TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdLoad, fromXml.get(), "", xmlPath, "", false);
  // On failure the whole file is printed, which shows whether saving or loading went wrong.
  EXPECT_TRUE(fromXml->Equals(host.get())) << FileReadAll(xmlPath);
  auto fromText = Make<TTestHostConfig>();
  TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, fromText.get(), "", txtPath, "");
  EXPECT_TRUE(fromText->Equals(host.get())) << FileReadAll(txtPath);
  ASSERT_EQ(fromText->Devices()->Count(), 3);
  // The list is declared for TTestDevice, so the derived class can only come from what the file
  // says about the item.
  EXPECT_EQ(fromText->Devices()->ItemGet(1)->ClassType(), TkyxSonyx_TestUsbDevice::StaticClass());

  // Saving what was loaded gives the same files again.
  TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdSave, fromXml.get(), "", folder / "again.xml", "", false);
  // Compares the files character by character, which also catches differences that Equals does not
  // look at, such as the order of keys.
  EXPECT_EQ(FileReadAll(folder / "again.xml"), FileReadAll(xmlPath));
  TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, fromText.get(), "", folder / "again.txt", "");
  EXPECT_EQ(FileReadAll(folder / "again.txt"), FileReadAll(txtPath));

  // An outside check that the file is well-formed XML, skipped where the tool is not installed. An
  // exit code of 0 means that it parsed.
  if (FileExists("/usr/bin/xmllint")) {
    const std::string command = "/usr/bin/xmllint --noout '" + xmlPath + "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
}

TEST(kyxMediaHostConfigurationCore, ConfigurationListsStoreItemsUnderTheirIndexOnly) {
  auto host = SyntheticTree();
  IRef<IXmlDocument> doc = TkyxRTTI_ObjectStorage_XML::ObjectToXMLDocument(host.get(), "", "");
  ASSERT_TRUE(static_cast<bool>(doc));
  const std::string xml = doc->SaveToText(false, "");
  // The count is an attribute of the list element, and the items follow directly as its children,
  // named by index.
  EXPECT_NE(xml.find("<Devices Count=\"3\"><item Name=\"item_0\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<Pins Count=\"2\"><item Name=\"item_0\" Direction=\"1\" Channels=\"2\"/>"), std::string::npos)
      << xml;
  // Only the item of another class has a class key, which its element carries as tag.
  EXPECT_NE(xml.find("<qz-TestUsbDevice Name=\"item_1\""), std::string::npos) << xml;
  // Items 0 and 2 have exactly the class of the list, so no class key may appear for them.
  EXPECT_EQ(xml.find("item_0_class"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("item_2_class"), std::string::npos) << xml;
}

TEST(kyxMediaHostConfigurationCore, LoadingRunsStorageLoadThenPropertiesThenItemInitialize) {
  auto host = SyntheticTree();
  IRef<IXmlDocument> doc = TkyxRTTI_ObjectStorage_XML::ObjectToXMLDocument(host.get(), "", "");
  auto back = Make<TTestHostConfig>();
  // Building the source tree applied defaults and logged them. Clearing here leaves only the
  // entries of the load.
  GLog.clear();
  TkyxRTTI_ObjectStorage_XML::ObjectFromXMLText(doc->SaveToText(false, ""), back.get(), "", "");
  std::vector<std::string> deviceEvents;
  int pinDefaults = 0;
  for (const auto& e : GLog) {
    // Collects the device steps in order. Default entries are kept out of the sequence because the
    // next line reports them with their own message.
    if (e.rfind("Device.", 0) == 0 && e != "Device.DefaultsApply") deviceEvents.push_back(e);
    EXPECT_NE(e, "Device.DefaultsApply") << "items made from storage apply no defaults";
    pinDefaults += e == "Pin.DefaultsApply";
  }
  const std::vector<std::string> once = {"Device.StorageLoad", "Device.Caption", "Device.ItemInitialize"};
  // Three devices with three steps each. The check is fatal because the loop below indexes nine
  // entries.
  ASSERT_EQ(deviceEvents.size(), 9u);
  // Entry 4, for example, is compared with step 4 % 3 = 1, the caption of the second device. The
  // repeating pattern also proves that one device is finished before the next one starts.
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(deviceEvents[i], once[i % 3]) << i;
  EXPECT_EQ(pinDefaults, 0) << "items made from storage apply no defaults";
  // InstanceId has no setter among the properties, so the value can only have arrived through
  // StorageLoad.
  EXPECT_EQ(back->Devices()->ItemGet(0)->InstanceId(), "PCI\\VEN_8086&DEV_A170\\3&11583659&0&FB");
}

TEST(kyxMediaHostConfigurationCore, CloneCopiesWithoutApplyingDefaults) {
  auto host = SyntheticTree();
  TTestDevice* device = host->Devices()->ItemGet(1);
  // Drops the default entries from building the tree, so that the check after cloning sees the
  // clone alone.
  GLog.clear();
  std::unique_ptr<TkyxSonyx_MeasurementHostConfigurationItem> copy(device->Clone());
  EXPECT_EQ(copy->ClassType(), TkyxSonyx_TestUsbDevice::StaticClass());
  EXPECT_TRUE(copy->Equals(device));
  // The source pin has 8 channels. A result of 2 would mean that the pin was made with its
  // defaults but never assigned.
  EXPECT_EQ(static_cast<TTestDevice*>(copy.get())->Pins()->ItemGet(0)->Channels(), 8);
  // The copy itself applies no defaults; the items of its lists are made
  // without a context and assigned afterwards.
  for (const auto& e : GLog) EXPECT_NE(e, "Device.DefaultsApply");
  EXPECT_EQ(static_cast<TTestDevice*>(copy.get())->SampleRate(), 96000);
  std::unique_ptr<TTestPin> fresh(Create<TTestPin>());
  EXPECT_EQ(fresh->Channels(), 2) << "an item made without a context applies its defaults";

  // AddCopy inserts at the position asked for.
  TTestDevice* last = host->Devices()->ItemGet(2);
  // The source is itself an item of the list and moves from index 2 to index 3. Its pointer stays
  // valid because the list stores pointers, so it can still be compared afterwards.
  TTestDevice* inserted = host->Devices()->AddCopy(last, 0);
  EXPECT_EQ(host->Devices()->ItemGet(0), inserted);
  EXPECT_TRUE(inserted->Equals(last));
  EXPECT_EQ(host->Devices()->Count(), 4);
}

TEST(kyxMediaHostConfigurationCore, EqualityIsStructural) {
  auto a = SyntheticTree();
  auto b = SyntheticTree();
  // The two trees share no object, so equality can only come from their contents.
  EXPECT_TRUE(a->Equals(b.get()));
  EXPECT_FALSE(a->Equals(nullptr));
  // Different classes are unequal without asking the class.
  std::unique_ptr<TTestNoEquals> odd(Create<TTestNoEquals>());
  EXPECT_FALSE(a->Devices()->ItemGet(0)->Equals(odd.get()));
  EXPECT_FALSE(a->Devices()->ItemGet(0)->Equals(a->Devices()->ItemGet(1)));
  std::unique_ptr<TTestNoEquals> odd2(Create<TTestNoEquals>());
  // Both items have the same class, so this time the comparison step is reached, and the missing
  // override raises the error.
  EXPECT_THROW(odd->Equals(odd2.get()), EkyxNotImplemented);

  auto emptyA = Make<TTestPins>();
  auto emptyB = Make<TTestPins>();
  EXPECT_TRUE(emptyA->Equals(emptyB.get()));
  EXPECT_FALSE(emptyA->Equals(nullptr));
  TTestPins* pins = a->Devices()->ItemGet(0)->Pins();
  EXPECT_FALSE(pins->Equals(emptyA.get()));
  // Equal items in another order.
  TTestPins* other = b->Devices()->ItemGet(0)->Pins();
  // The list holds two pins, so moving index 0 to 1 swaps them. Moving back restores equality,
  // which shows that the order alone made the difference.
  other->Move(0, 1);
  EXPECT_FALSE(pins->Equals(other));
  other->Move(1, 0);
  EXPECT_TRUE(pins->Equals(other));
  // Changes one pin from 1 channel to 6, two lists below the root, and the hosts have to become
  // unequal.
  other->ItemGet(1)->ChannelsSet(6);
  EXPECT_FALSE(a->Equals(b.get()));
}

// Random mutations of a stored configuration: loading either works or fails
// with an exception of the platform, and no class outside what the lists
// take is ever built. Counts are kept small so that every round is quick.
TEST(kyxMediaHostConfigurationCore, RandomlyMutatedConfigurationsLoadOrFailCleanly) {
  auto host = SyntheticTree();
  IRef<IXmlDocument> doc = TkyxRTTI_ObjectStorage_XML::ObjectToXMLDocument(host.get(), "", "");
  const std::string valid = doc->SaveToText(false, "");
  // The fixed seed repeats the same mutations on each run of a build, so a failing round can be
  // reproduced.
  std::mt19937 random(4061);
  // Made of markup characters, digits and letters from the class names, so that many edits hit
  // tags, counts and names and not just plain text.
  const std::string alphabet = "<>/=\"' &:-._0123456789qzitemTkyxSonyx_TestUsbDeviceHostConfigName";
  const std::regex count("Count=\"([0-9]+)");
  int loaded = 0, failed = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string text = valid;
    const int edits = 1 + static_cast<int>(random() % 4);
    // Stops once the text is empty, since the position is taken modulo its length.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t pos = random() % text.size();
      switch (random() % 4) {
        case 0: text[pos] = alphabet[random() % alphabet.size()]; break;
        case 1: text.erase(pos, 1 + random() % 6); break;
        case 2: text.insert(pos, 1, alphabet[random() % alphabet.size()]); break;
        // Copies up to 19 characters from elsewhere in the text, which doubles pieces of tags and
        // attributes. The piece is a separate string, so inserting it into its own source is no
        // problem.
        default: text.insert(pos, text.substr(random() % text.size(), random() % 20)); break;
      }
    }
    // Skips texts in which a count has more than two digits: 99 is still loaded, 100 is not. An
    // edit can easily add digits, and a huge count would make the round slow.
    bool small = true;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), count); it != std::sregex_iterator(); ++it)
      if ((*it)[1].str().size() > 2) small = false;
    if (!small) continue;
    auto target = Make<TTestHostConfig>();
    try {
      // The counter behind this call is reached only when nothing was thrown. An exception that is
      // not derived from the platform's Exception is not caught below and fails the test.
      TkyxRTTI_ObjectStorage_XML::ObjectFromXMLText(text, target.get(), "", "");
      ++loaded;
      for (int32_t i = 0; i < target->Devices()->Count(); ++i)
        EXPECT_TRUE(target->Devices()->ItemGet(i)->InheritsFrom(TTestDevice::StaticClass()));
    } catch (const Exception&) {
      ++failed;
    }
  }
  // Both outcomes must occur. Otherwise the edits would be too weak or too destructive and the
  // loop would prove nothing.
  EXPECT_GT(loaded, 0);
  EXPECT_GT(failed, 0);
}


// --- Typed lists: filtered views, counting, enumeration, copies ------------------------------

// A pin whose copy fails while AssignFails is set; counts the pins freed.
class TTestFailingPin : public TTestPin {
  KYX_DECLARE_CLASS(TTestFailingPin, TTestPin)
public:
  // Flag and counter are static and shared by all pins of the class, so a test has to reset them
  // itself.
  ~TTestFailingPin() override { ++Freed; }
  static inline bool AssignFails = false;
  static inline int Freed = 0;

protected:
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override {
    // Thrown before the inherited copy, so the destination exists at that moment but has received
    // no values.
    if (AssignFails) throw EConvertError("copy refused");
    inherited::AssignToInternal(ADest);
  }
};
KYX_IMPLEMENT_CLASS(TTestFailingPin) {}

// A notifying object whose method decides which pins pass.
class TTestPinSelector : public TkyxPersistent {
  KYX_DECLARE_CLASS(TTestPinSelector, TkyxPersistent)
public:
  int32_t MinChannels = 0;
  // Takes the pin by reference to a constant pointer, the form the filter's own predicate type
  // expects. AcceptDevice takes a plain pointer because FilterF wants that signature.
  bool Accept(TTestPin* const& APin) { return APin->Channels() >= MinChannels; }
  bool AcceptDevice(TTestDevice* ADevice) { return ADevice->Caption().size() > 1; }
};
KYX_IMPLEMENT_CLASS(TTestPinSelector) {}

// A pin list that lets go of its item storage, as it does while it is destroyed.
class TTestPinsReleased : public TTestPins {
public:
  using TkyxPersistentObjectList::ItemsFree;
};

TTestDevice* DeviceNamed(const std::string& ACaption, bool AUsb = false) {
  TTestDevice* device = AUsb ? Create<TkyxSonyx_TestUsbDevice>() : Create<TTestDevice>();
  device->CaptionSet(ACaption);
  return device;
}

// Comparing captions and not pointers makes a failed expectation readable.
std::vector<std::string> CaptionsOf(const std::vector<TTestDevice*>& ADevices) {
  std::vector<std::string> captions;
  for (TTestDevice* d : ADevices) captions.push_back(d->Caption());
  return captions;
}

// Expects an assertion whose message names the given module, which shows where the check was made.
// An exception of any other class passes through and fails the test.
void ExpectAssertionIn(const std::function<void()>& AAction, const std::string& AModule) {
  try {
    AAction();
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find(AModule), std::string::npos) << e.Message();
  }
}

TEST(kyxMediaHostConfigurationCore_Lists, FilteredViewsKeepListOrderAndNeverOfferItemsOfAnotherClass) {
  auto devices = Make<TTestDevices>();
  // An empty list gives an empty result without any special handling by the caller.
  EXPECT_TRUE(devices->Filter([](TTestDevice*) { return true; }).empty());
  devices->Add(DeviceNamed("A"));
  devices->Add(DeviceNamed("Usb", true));
  // A pin in a device list: only the untyped list takes it.
  TkyxPersistentObjectList* untyped = devices.get();
  untyped->Add(Create<TTestPin>());
  devices->Add(DeviceNamed("C"));

  std::vector<TTestDevice*> offered;
  // Records what is offered apart from what is accepted, so that a pin reaching the predicate
  // shows up even if the predicate would refuse it.
  const std::vector<TTestDevice*> accepted = devices->Filter([&](TTestDevice* ADevice) {
    offered.push_back(ADevice);
    return ADevice->Caption() != "A";
  });
  EXPECT_EQ(CaptionsOf(accepted), (std::vector<std::string>{"Usb", "C"}));
  EXPECT_EQ(CaptionsOf(offered), (std::vector<std::string>{"A", "Usb", "C"}));
  EXPECT_TRUE(devices->Filter([](TTestDevice*) { return false; }).empty());

  std::unique_ptr<TTestPinSelector> selector(Create<TTestPinSelector>());
  // AcceptDevice passes captions longer than one character, so of A, Usb and C only Usb remains.
  EXPECT_EQ(CaptionsOf(devices->FilterF(TMethod<bool(TTestDevice*)>::Of(selector.get(),
                                                                         &TTestPinSelector::AcceptDevice))),
            (std::vector<std::string>{"Usb"}));
  ExpectAssertionIn([&] { devices->Filter(nullptr); }, "kyxMediaHostConfigurationCore");
  ExpectAssertionIn([&] { devices->FilterF(TMethod<bool(TTestDevice*)>()); }, "kyxMediaHostConfigurationCore");
}

TEST(kyxMediaHostConfigurationCore_Lists, CountFilteredCountsFromTheFirstIndexToTheEnd) {
  auto pins = Make<TTestPins>();
  for (int32_t channels : {2, 8, 1, 6}) {
    TTestPin* pin = Create<TTestPin>();
    pin->ChannelsSet(channels);
    pins->AddAndNil(pin);
    // AddAndNil clears the caller's pointer, which marks the change of ownership to the list.
    EXPECT_EQ(pin, nullptr);
  }
  const auto wide = [](TTestPin* APin) { return APin->Channels() > 1; };
  // Of the channel counts 2, 8, 1 and 6, all but the 1 are wide. From index 1 that leaves 8 and 6,
  // so 2; from index 2 only the 6 counts, so 1. A start at or behind the end gives 0 and is not an
  // error.
  struct {
    int32_t From;
    int32_t Expected;
  } const cases[] = {{0, 3}, {1, 2}, {2, 1}, {3, 1}, {4, 0}, {9, 0}};
  for (const auto& c : cases) EXPECT_EQ(pins->CountFiltered(wide, c.From), c.Expected) << "from " << c.From;
  // A negative start is an error, unlike one behind the end. The smallest 32-bit number fails too,
  // but with an overflow error.
  EXPECT_THROW(pins->CountFiltered(wide, -1), EListError);
  EXPECT_THROW(pins->CountFiltered(wide, std::numeric_limits<int32_t>::min()), EIntOverflow);
  // The assertion names kyxFilterT, so the nil predicate is noticed by the filter and not by the
  // list module.
  ExpectAssertionIn([&] { pins->CountFiltered(nullptr, 0); }, "kyxFilterT");
}

TEST(kyxMediaHostConfigurationCore_Lists, TheEnumeratorReadsTheCountAtEveryStep) {
  auto pins = Make<TTestPins>();
  TTestPins::_tEnumerator e = pins->GetEnumerator();
  EXPECT_FALSE(e.MoveNext());
  // Repeated on purpose: a failed step must not move the position, or the item added next would be
  // skipped.
  EXPECT_FALSE(e.MoveNext());
  // Still before the first item: an item added now is the first one visited.
  TTestPin* first = Create<TTestPin>();
  pins->Add(first);
  ASSERT_TRUE(e.MoveNext());
  EXPECT_EQ(e.GetCurrent(), first);
  EXPECT_FALSE(e.MoveNext());
  TTestPin* second = Create<TTestPin>();
  pins->Add(second);
  // The enumerator had already reached the end once and still goes on to the item appended since.
  ASSERT_TRUE(e.MoveNext());
  EXPECT_EQ(e.GetCurrent(), second);
  EXPECT_FALSE(e.MoveNext());
}

// The list holds three items, so 0 to 2 are positions within it. An index of -1, 3 or 7 appends.
// While the list is loading or assigning, even a valid index is ignored and the copy goes to the
// end.
TEST(kyxMediaHostConfigurationCore_Lists, AddCopyInsertsWithinTheListAndAppendsOtherwise) {
  struct {
    int32_t Index;
    TkyxPersistentObjectState State;
    int32_t Expected;
  } const cases[] = {{-1, kyxposReady, 3},     {3, kyxposReady, 3},     {7, kyxposReady, 3},
                     {0, kyxposReady, 0},      {2, kyxposReady, 2},     {0, kyxposLoading, 3},
                     {1, kyxposAssigning, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.Index << ", state " << static_cast<int>(c.State));
    auto pins = Make<TTestPins>();
    for (int32_t channels : {1, 2, 3}) {
      TTestPin* pin = Create<TTestPin>();
      pin->ChannelsSet(channels);
      pins->Add(pin);
    }
    std::unique_ptr<TTestPin> source(Create<TTestPin>());
    source->ChannelsSet(16);
    pins->StateSet(c.State);
    TTestPin* copy = pins->AddCopy(source.get(), c.Index);
    // Back to the ready state before the checks, so that the list is also destroyed in its normal
    // state.
    pins->StateSet(kyxposReady);
    EXPECT_EQ(pins->IndexOf(copy), c.Expected);
    EXPECT_NE(copy, source.get());
    EXPECT_EQ(copy->Channels(), 16);
    // After the call the position of the item being added is back at -1, the value that stands for
    // none.
    EXPECT_EQ(pins->ItemBeingAdded_Position(), -1);
  }
}

TEST(kyxMediaHostConfigurationCore_Lists, AFailedCopyIsFreedAndTheListIsLeftAsItWas) {
  auto pins = Make<TTestPins>();
  pins->Add(Create<TTestPin>());
  std::unique_ptr<TTestFailingPin> source(Create<TTestFailingPin>());
  // Reset after the source was created. The source lives until the end of the test, so the one pin
  // counted below is the unfinished copy.
  TTestFailingPin::Freed = 0;
  TTestFailingPin::AssignFails = true;
  // A value other than the usual -1, so the test can tell a position that was restored from one
  // that was merely reset.
  pins->ItemBeingAdded_PositionSet(5);
  EXPECT_THROW(pins->AddCopy(source.get(), 0), EConvertError);
  // Cleared right after the call, since the static flag would make later copies of this class fail
  // as well.
  TTestFailingPin::AssignFails = false;
  EXPECT_EQ(TTestFailingPin::Freed, 1);
  EXPECT_EQ(pins->Count(), 1);
  EXPECT_EQ(pins->ItemBeingAdded_Position(), 5);
  pins->ItemBeingAdded_PositionSet(-1);

  ExpectAssertionIn([&] { pins->AddCopy(nullptr, 0); }, "kyxMediaHostConfigurationCore");
  ExpectAssertionIn([&] { pins->AddNew(nullptr); }, "kyxMediaHostConfigurationCore");
}

TEST(kyxMediaHostConfigurationCore_Lists, ToListAppendsBehindWhatTheTargetHolds) {
  auto pins = Make<TTestPins>();
  TTestPin* a = Create<TTestPin>();
  TTestPin* b = Create<TTestPin>();
  pins->Add(a);
  pins->Add(b);
  std::unique_ptr<TTestPin> earlier(Create<TTestPin>());
  std::vector<TTestPin*> target{earlier.get()};
  pins->ToList(&target);
  // The vector only borrows its pins: the first belongs to the smart pointer and the other two to
  // the list.
  EXPECT_EQ(target, (std::vector<TTestPin*>{earlier.get(), a, b}));
  ExpectAssertionIn([&] { pins->ToList(nullptr); }, "kyxMediaHostConfigurationCore");
}

TEST(kyxMediaHostConfigurationCore_Lists, AListWithoutItemStorageFailsItsIndexedAccess) {
  std::unique_ptr<TTestPinsReleased> pins(Create<TTestPinsReleased>());
  pins->Add(Create<TTestPin>());
  // After this call the list object is still alive but has no storage. Indexed access has to raise
  // the usual list error, while count, enumeration and filter treat the list as empty.
  pins->ItemsFree();
  try {
    pins->ItemGet(0);
    ADD_FAILURE() << "no error";
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "List Index out of bounds: 0");
  }
  EXPECT_EQ(pins->Count(), 0);
  EXPECT_FALSE(pins->GetEnumerator().MoveNext());
  EXPECT_TRUE(pins->Filter([](TTestPin*) { return true; }).empty());
}

TEST(kyxMediaHostConfigurationCore_Lists, APredicateOfANotifyingObjectAcceptsNothingOnceItIsFreed) {
  auto pins = Make<TTestPins>();
  for (int32_t channels : {2, 8}) {
    TTestPin* pin = Create<TTestPin>();
    pin->ChannelsSet(channels);
    pins->Add(pin);
  }
  auto* selector = Create<TTestPinSelector>();
  selector->PropertyChangeNotifications();
  // Lies between the two channel counts, so the pin with 8 passes and the one with 2 does not.
  selector->MinChannels = 4;
  using TMethodOfPin = TTestPins::_tFilter::_tAcceptFuncImpl_Method::_tImpl;
  IRef<TTestPins::_tFilter::_iAcceptFunc> predicate =
      TTestPins::_tFilter::Accept(TMethodOfPin::Of(selector, &TTestPinSelector::Accept));
  // The predicate has to be notifiable, since that is how it can learn that the object behind its
  // method is gone.
  EXPECT_TRUE(predicate.As<IkyxNotifyable>());
  // Runs the filter anew on each call, so the same predicate can be asked before and after the
  // selector is freed.
  const auto view = [&] { return pins->Filter([&](TTestPin* APin) { return predicate->Accept(APin); }); };
  EXPECT_EQ(view(), (std::vector<TTestPin*>{pins->ItemGet(1)}));
  delete selector;
  // The predicate itself is still held by its reference. It must refuse each pin now, because
  // calling the method would read MinChannels from freed memory.
  EXPECT_TRUE(view().empty());
  // The conversion from the untyped list's items to the item class.
  const auto getter = [&](int32_t AIndex) { return dynamic_cast<TkyxSonyx_Persistent*>(pins->ItemGet(AIndex)); };
  const auto atLeast = [](int32_t AChannels) {
    // Writes the target before it decides, so a refused pin may already stand in the slot and only
    // the returned value counts.
    return [AChannels](TkyxSonyx_Persistent* const& ASource, TTestPin*& ATarget) {
      ATarget = dynamic_cast<TTestPin*>(ASource);
      return ATarget != nullptr && ATarget->Channels() >= AChannels;
    };
  };
  // Single demands exactly one match. A minimum of 4 leaves the pin with 8 channels, a minimum of
  // 1 matches both pins, and a minimum of 9 matches none; the last two raise different messages.
  EXPECT_EQ(TTestPins::_tPersistentTarget::Single(atLeast(4), getter, pins->Count()), pins->ItemGet(1));
  try {
    TTestPins::_tPersistentTarget::Single(atLeast(1), getter, pins->Count());
    ADD_FAILURE() << "no error";
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "Too many elements found");
  }
  try {
    TTestPins::_tPersistentTarget::Single(atLeast(9), getter, pins->Count());
    ADD_FAILURE() << "no error";
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "No elements found");
  }
  // The shared accept-all predicate of the item class.
  EXPECT_EQ(TTestPins::_tFilter::AcceptAll().get(), TTestPins::_tFilter::AcceptAll().get());
  // Both pins pass, so the shared predicate also works when it is called from within another
  // filter.
  EXPECT_EQ(pins->Filter([](TTestPin* APin) { return TTestPins::_tFilter::AcceptAll()->Accept(APin); }).size(), 2u);
}

}  // namespace hostconfig_test
}  // namespace kyx
