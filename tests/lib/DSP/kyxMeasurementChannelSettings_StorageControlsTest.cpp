// The host model's part of the object storage and of the program's start:
// the stored form of host controls and their channel controls (keys and
// their order, sub-objects, saved error values), the refusal of stored
// class texts and counts that cannot stand, the model's classes by name and
// the module's localizable texts.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Storage.h"
#include "lib/DSP/kyxMeasurementHostControlKinds.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "platform/rtl/Exceptions.h"
#include "tests/lib/DSP/kyxHostConfigTestCards.h"

namespace kyx {
namespace {

// --- Class texts ----------------------------------------------------------------------------------------

TEST(hcStorageCtl, ClassTextDropsTheControlPrefixOnlyWhenItIsFollowedByAName) {
  struct TCase {
    TClass Class;
    const char* Text;
  };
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

TEST(hcStorageCtl, StoredClassTextMustNameAChannelControlKind) {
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
    EXPECT_EQ(TkyxRTTI_ObjectStorage_MeasurementHostControl::ControlClassFromText(storage.get(), "c", a.Text), a.Class);
  }

  // Registered classes that cannot hold a control's values.
  for (const char* text : {"TkyxSonyx_MeasurementHostDevice", "TkyxSonyx_MeasurementHostControl",
                           "TkyxSonyx_MeasurementHostConfiguration"}) {
    SCOPED_TRACE(text);
    try {
      TkyxRTTI_ObjectStorage_MeasurementHostControl::ControlClassFromText(storage.get(), "item_0", text);
      ADD_FAILURE() << "accepted";
    } catch (const EkyxRTTI_ObjectStorageError& E) {
      EXPECT_EQ(E.Message(), std::string("Cannot load the text: \"item_0.ccClass\": the class \"") + text +
                                 "\" is not a kind of channel control");
    }
  }
  // Names no class is registered under.
  for (const char* text : {"", "Device", "Volume2", "TkyxNothing"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(TkyxRTTI_ObjectStorage_MeasurementHostControl::ControlClassFromText(storage.get(), "c", text),
                 EClassNotFound);
  }
}

// --- Classes by name and texts --------------------------------------------------------------------------

TEST(hcStorageCtl, TheModelsClassesAreFoundByName) {
  const std::vector<TClass> classes = {
      TkyxSonyx_MeasurementHostConfiguration::StaticClass(),
      TkyxSonyx_MeasurementHostConfigurationItemProperty::StaticClass(),
      TkyxSonyx_MeasurementHostDevices::StaticClass(),
      TkyxSonyx_MeasurementHostDevice::StaticClass(),
      TkyxSonyx_MeasurementHostDeviceInterfaces::StaticClass(),
      TkyxSonyx_MeasurementHostDeviceInterface::StaticClass(),
      TkyxSonyx_MeasurementHostComponentId_None::StaticClass(),
      TkyxSonyx_MeasurementHostComponentId::StaticClass(),
      TkyxSonyx_MeasurementHostDeviceInterfaceTopology::StaticClass(),
      TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError::StaticClass(),
      TkyxSonyx_MeasurementHostDeviceInterfaceTopologyErrors::StaticClass(),
      TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection::StaticClass(),
      TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnectionPoint::StaticClass(),
      TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnections::StaticClass(),
      TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode::StaticClass(),
      TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNodes::StaticClass(),
      TkyxSonyx_MeasurementHostDevicePin::StaticClass(),
      TkyxSonyx_MeasurementHostEndpoint::StaticClass(),
      TkyxSonyx_MeasurementHostEndpoint_Software::StaticClass(),
      TkyxSonyx_MeasurementHostControl::StaticClass(),
      TkyxSonyx_MeasurementHostControl_Volume::StaticClass(),
      TkyxSonyx_MeasurementHostControl_DevSpecific::StaticClass(),
      TkyxSonyx_MeasurementHostControl_Boolean::StaticClass(),
      TkyxSonyx_MeasurementHostControl_Mux::StaticClass(),
      TkyxSonyx_MeasurementHostControl_SpeakerGeometry::StaticClass(),
      TkyxSonyx_MeasurementHostControl_ChannelConfig::StaticClass(),
  };
  for (TClass c : classes) EXPECT_EQ(GetClass(c->Name()), c) << c->Name();
}

class hcStorageCtl_RecordingTexts : public TInterfacedObject, public IkyxTextRegistry {
public:
  void TextRegister(const char* AKey, std::string* AText) override {
    Keys.push_back(AKey);
    Texts.push_back(AText);
  }
  std::vector<std::string> Keys;
  std::vector<std::string*> Texts;
};

TEST(hcStorageCtl, FourTextsAreRegisteredUnderTheirKeysWithTheirEnglishTexts) {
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
    TServiceScope<IkyxTextRegistry> scope(TextRegistrySlot, recorder);
    kyxMeasurementChannelSettings_Storage_Initialize();
  }
  check(recorder.get());
}

}  // namespace
}  // namespace kyx
