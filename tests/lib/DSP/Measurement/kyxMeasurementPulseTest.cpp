// The measurement controller on the sound server's pins: the ALSA driver
// offers the plugin PCM "pulse" as a filter of four pins (the playback
// stream pin 0 and its speaker bridge 1, the capture stream pin 2 and its
// line bridge 3, every playback node of the server's mixer between 0 and 1,
// every capture node between 3 and 2). The application-input role offers the
// capture stream pin and the generator role the playback stream pin, each
// with a whole path from its sink to its source through the mixer's nodes.
// Without a sound server the case skips, under CI=true it fails.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/DSP/Measurement/kyxMeasurementController.h"
#include "lib/DSP/Measurement/kyxMeasurementController_EndpointInfos.h"
#include "lib/DSP/Measurement/kyxMeasurementController_Roles.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "lib/KS/ksFilter.h"
#include "lib/MediaServer/Path/kyxMediaStreamPath.h"
#include "lib/MediaServer/Path/kyxMediaStreamPath_Controller.h"
#include "platform/ks/alsa/KsAlsaDriver.h"
#include "tests/platform/ks/alsa/KsAlsaPulseFixture.h"

namespace kyx {
namespace {

const char* const mcPulse_Filter = "\\\\?\\alsa#pcm#pulse";

// The ALSA driver registered and a host configuration refreshed on it, with
// a measurement controller over its endpoints; everything goes again at the
// end, so that the other cases of this program see no ALSA devices.
class mcPulse : public testing::Test {
protected:
  void Open() {
    KsAlsaDriverRegister();
    FRegistered = true;
    if (KSFilters() == nullptr) {
      KSFiltersCreate();
      FRegistryStarted = true;
    }
    FConfig = Create<TkyxSonyx_MeasurementHostConfiguration>();
    FController = Create<TkyxMeasurementController>();
    FController->EndpointsSet(FConfig->EndpointsGet());
  }
  void TearDown() override {
    delete FController;
    delete FConfig;
    if (FRegistered) KsAlsaDriverUnregister();
    if (FRegistryStarted) KSFiltersRelease();
  }

  // The role's infos of the pulse filter's endpoints.
  static std::vector<TkyxEndpointInfo*> PulseInfos(TkyxEndpointInfoController* ARole) {
    std::vector<TkyxEndpointInfo*> found;
    IRef<TkyxEndpointInfoController::_iEndpointInfos> infos = ARole->EndpointsGet();
    for (int32_t i = 0; i < infos->CountGet(); ++i) {
      TkyxSonyx_MeasurementHostDevicePin* pin = infos->ItemGet(i)->Target()->AssociatedPin();
      if (pin != nullptr && pin->InterfaceGet()->DevicePath() == mcPulse_Filter) found.push_back(infos->ItemGet(i));
    }
    return found;
  }

  // The KS pin id a part's scope starts at (a sink's or a source's pin).
  static int64_t PinOf(TkyxSonyxworkPathPart* APart) {
    if (APart->Scope()->Count() == 0) return -1;
    auto* pin = dynamic_cast<TkyxSonyxworkPathPartScopeEntry_pin*>(APart->Scope()->ItemTGet(0));
    return pin == nullptr ? -1 : int64_t(pin->IdGet());
  }

  // The role offers one pulse endpoint, on stream pin AStreamPin; its path
  // runs whole from a sink at ASinkPin to a source at ASourcePin through
  // connections and at least one control of the pulse filter; the path-part
  // infos show the same parts. Returns the info.
  TkyxEndpointInfo* CheckRole(TkyxEndpointInfoController* ARole, uint32_t AStreamPin, uint32_t ASinkPin,
                              uint32_t ASourcePin) {
    const std::vector<TkyxEndpointInfo*> infos = PulseInfos(ARole);
    EXPECT_EQ(infos.size(), 1u);
    if (infos.size() != 1) return nullptr;
    TkyxEndpointInfo* info = infos[0];
    TkyxSonyx_MeasurementHostDevicePin* pin = info->Target()->AssociatedPin();
    EXPECT_EQ(pin->KSPinIdGet(), AStreamPin);
    EXPECT_EQ(pin->KindGet(), kyxqzmhdpkSoftware);

    TkyxSonyxworkPath* path = info->PathGet()->PathParts();
    EXPECT_GE(path->Count(), 2);
    if (path->Count() < 2) return info;
    EXPECT_EQ(path->ItemTGet(0)->PartTypeGet(), kyxqzpptSink);
    EXPECT_EQ(PinOf(path->ItemTGet(0)), int64_t(ASinkPin));
    EXPECT_EQ(path->ItemTGet(path->Count() - 1)->PartTypeGet(), kyxqzpptSource);
    EXPECT_EQ(PinOf(path->ItemTGet(path->Count() - 1)), int64_t(ASourcePin));
    int32_t controls = 0;
    for (int32_t i = 1; i + 1 < path->Count(); ++i) {
      SCOPED_TRACE("part " + std::to_string(i));
      TkyxSonyxworkPathPart* part = path->ItemTGet(i);
      const TkyxSonyxworkPathPartType type = part->PartTypeGet();
      EXPECT_TRUE(type == kyxqzpptConnect || type == kyxqzpptControl) << int(type);
      if (type != kyxqzpptControl) continue;
      ++controls;
      // A control part names a control of the filter's topology and holds
      // its values.
      auto* control = dynamic_cast<TkyxSonyx_MeasurementHostControl*>(part->Scope()->Resolve(FConfig));
      EXPECT_NE(control, nullptr);
      if (control != nullptr) {
        EXPECT_EQ(control->Interface_()->DevicePath(), mcPulse_Filter);
      }
      EXPECT_NE(part->ControlStateGet(), nullptr);
      if (part->ControlStateGet() != nullptr) {
        EXPECT_GT(part->ControlStateGet()->Values()->Count(), 0);
      }
    }
    // The mixer has nodes on both ways: a path without a control lost them.
    EXPECT_GE(controls, 1);
    IRef<TkyxEndpointInfo::_iPathPartInfos> parts = info->PathPartsGet();
    EXPECT_EQ(parts->CountGet(), path->Count());
    for (int32_t i = 0; i < parts->CountGet() && i < path->Count(); ++i)
      EXPECT_EQ(parts->ItemGet(i)->PartTypeGet(), path->ItemTGet(i)->PartTypeGet());
    return info;
  }

  TkyxSonyx_MeasurementHostConfiguration* FConfig = nullptr;
  TkyxMeasurementController* FController = nullptr;
  bool FRegistered = false;
  bool FRegistryStarted = false;
};

TEST_F(mcPulse, AppInputAndGeneratorOfferThePulseStreamPinsWithWholePaths) {
  KYX_ALSA_REQUIRE_PULSE();
  Open();
  // Recording: from the line bridge through the capture nodes to the stream pin.
  TkyxEndpointInfo* appInput = CheckRole(FController->AppInput(), 2, 2, 3);
  // Playback: from the stream pin through the playback nodes to the speaker bridge.
  TkyxEndpointInfo* generator = CheckRole(FController->Generator(), 0, 1, 0);
  ASSERT_NE(appInput, nullptr);
  ASSERT_NE(generator, nullptr);
  EXPECT_EQ(generator->CategoryGet(), "(wave)");

  // Made active, the pulse capture path is the selected response path.
  appInput->ActiveSet(true);
  EXPECT_TRUE(FController->PathsSelected()->Response()->IsEqualTo(appInput->PathGet()->PathParts(), qzppccsoIgnore));
  EXPECT_TRUE(appInput->ActiveGet());
  // A generator's activation switches nothing and selects nothing: the
  // selected stimulus path keeps its parts and their control states.
  std::unique_ptr<TkyxSonyxworkPath> stimulus(Create<TkyxSonyxworkPath>());
  stimulus->Assign(FController->PathsSelected()->Stimulus());
  generator->ActiveSet(true);
  EXPECT_TRUE(FController->PathsSelected()->Stimulus()->IsEqualTo(stimulus.get(), qzppccsoRequired));
}

}  // namespace
}  // namespace kyx
