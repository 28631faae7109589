// The playback and recording selections over devices bound to virtual cards
// (two linked host test cards): the default device by rank, the selection
// that waits for hardware, the connected twin of a selected device on
// another card of the same model, and a selection that resolves once its
// card arrives.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/Sources/Playback.h"
#include "app/Sources/Soundcards.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "lib/DSP/Measurement/kyxMeasurementController.h"
#include "lib/DSP/Measurement/kyxMeasurementController_EndpointInfos.h"
#include "lib/DSP/Measurement/kyxMeasurementController_Roles.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_EndpointSoftware.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/VirtualCard/kyxVirtualCardHostTestCards.h"
#include "tests/lib/DSP/kyxHostConfigTestCards.h"
#include "tests/app/Sources/PlaybackTestCards.h"

namespace kyx {
namespace {

// The capture pins of the two host test cards as the selections see them,
// in card and device order: card 0 line in, microphone, CD; card 1 microphone.
struct TPbHw_Input {
  uint32_t Card;
  uint32_t Pin;
};
constexpr TPbHw_Input CPbHw_Inputs[] = {{0, CkyxHostTestCard_TopoPinLineIn},
                                        {0, CkyxHostTestCard_TopoPinMicrophone},
                                        {0, CkyxHostTestCard_TopoPinCdIn},
                                        {1, CkyxHostTestCard_TopoPinMicrophone}};

// Two host test cards whose capture endpoints carry the given default ranks
// (in the order of CPbHw_Inputs), a host configuration over them and a
// sound-card list in a temporary home. Register binds every endpoint of the
// configuration to a device of the list, creating cards and devices as the
// hardware check does.
class PlaybackHardwareTest : public PlaybackTestCards {
protected:
  void Connect(const std::vector<int64_t>& AInputRanks) {
    std::vector<TkyxVirtualCardDescription> descriptions = kyxVirtualCard_HostTestDescriptions(2, "pbk");
    for (size_t i = 0; i < AInputRanks.size(); ++i) {
      TkyxVirtualCardPin& pin =
          descriptions[CPbHw_Inputs[i].Card].Filters[CkyxHostTestCard_TopologyFilter].Pins[CPbHw_Inputs[i].Pin];
      pin.EndpointInfo = TKsEndpointInfo{"", AInputRanks[i]};
    }
    FHardware = std::make_unique<TkyxHostConfigTestCards>(std::move(descriptions));
    FConfig = FHardware->ConfigurationConnect();
    FController.reset(Create<TkyxMeasurementController>());
    FController->EndpointsSet(FConfig->EndpointsGet());
    CardsCreate();
  }
  void TearDown() override {
    PlaybackTestCards::TearDown();
    FController.reset();
    FConfig.reset();
    FHardware.reset();
  }

  void Register() {
    for (TkyxEndpointInfoController* role : {static_cast<TkyxEndpointInfoController*>(FController->Response()),
                                             static_cast<TkyxEndpointInfoController*>(FController->Stimulus())}) {
      IRef<TkyxEndpointInfoController::_iEndpointInfos> infos = role->EndpointsGet();
      for (int32_t i = 0; i < infos->CountGet(); ++i)
        EndpointBind(infos->ItemGet(i)->Target(), role == FController->Response());
    }
  }
  TSoundcardDevice* Find(const std::string& ACard, const std::string& ADevice, bool AOutput) {
    TSoundcard* card = nullptr;
    if (!FCards->Find(ACard, card)) return nullptr;
    TSoundcardDevice* device = nullptr;
    TSoundcardDevices* devices = AOutput ? static_cast<TSoundcardDevices*>(card->Outputs())
                                         : static_cast<TSoundcardDevices*>(card->Inputs());
    return devices->Find(ADevice, device) ? device : nullptr;
  }
  TSoundcardInput* InputOf(const TPbHw_Input& AInput) {
    return dynamic_cast<TSoundcardInput*>(
        Find("VIRTUAL\\pbk" + std::to_string(AInput.Card), "topology." + std::to_string(AInput.Pin), false));
  }

  std::unique_ptr<TkyxHostConfigTestCards> FHardware;
  TkyxHostConfigTestCards_Configuration FConfig;
  std::unique_ptr<TkyxMeasurementController> FController;

private:
  void EndpointBind(TkyxSonyx_MeasurementHostEndpoint* AEndpoint, bool ACapture) {
    TkyxSonyx_MeasurementHostDevicePin* pin = AEndpoint->AssociatedPin();
    if (pin == nullptr) return;
    TkyxSonyx_MeasurementHostDeviceInterface* intf = pin->InterfaceGet();
    TSoundcard* card = nullptr;
    if (!FCards->Find(intf->Device()->InstanceId(), card)) card = CardAdd(intf->Device()->InstanceId());
    const std::string path = intf->DevicePath();
    const size_t cut = path.find_last_of("\\:");
    const std::string id = SoundcardDeviceIdGenerate(cut == std::string::npos ? path : path.substr(cut + 1),
                                                     pin->KSPinIdGet());
    TSoundcardDevices* devices = ACapture ? static_cast<TSoundcardDevices*>(card->Inputs())
                                          : static_cast<TSoundcardDevices*>(card->Outputs());
    TSoundcardDevice* device = nullptr;
    if (!devices->Find(id, device)) {
      device = devices->Add();
      device->IDSet(id);
    }
    device->HardwareEndpointSet(AEndpoint);
    if (TkyxSonyx_MeasurementHostDevicePin* software = AEndpoint->SoftwarePinGet())
      device->SoftwareEndpointSet(
          dynamic_cast<TkyxSonyx_MeasurementHostEndpoint_Software*>(FConfig->EndpointsGet()->ByPinGet(software)));
  }
};

TEST_F(PlaybackHardwareTest, TheDefaultInputIsTheConnectedOneOfTheGreatestRank) {
  struct {
    std::vector<int64_t> Ranks;
    int Expected;  // index into CPbHw_Inputs
  } const cases[] = {
      // The greatest rank, on the second card.
      {{5, 0, 0, 9}, 3},
      // A rank of -1 never qualifies; a greater rank replaces, an equal one
      // (later in the card or on the next card) does not.
      {{-1, 7, 0, 7}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Ranks));
    Connect(c.Ranks);
    Register();
    for (size_t i = 0; i < c.Ranks.size(); ++i) {
      ASSERT_NE(InputOf(CPbHw_Inputs[i]), nullptr);
      ASSERT_TRUE(InputOf(CPbHw_Inputs[i])->Connected());
      ASSERT_EQ(InputOf(CPbHw_Inputs[i])->DefaultRank(), c.Ranks[i]);
    }
    TSoundcardInput* expected = InputOf(CPbHw_Inputs[c.Expected]);
    EXPECT_EQ(Recording()->DeviceDefaultGet(), expected);
    Recording()->DeviceValidCheckDefaultForce();
    EXPECT_EQ(Recording()->Device(), expected);
    EXPECT_EQ(Recording()->Soundcard()->Instance(), expected->Soundcard());
    EXPECT_TRUE(Recording()->Input()->Connected());
    TearDown();
  }
}

TEST_F(PlaybackHardwareTest, AValidSelectionIsKeptAndAnEmptyOneWaitsForHardware) {
  Connect({5, 0, 0, 9});
  // A stored selection of the second card's speakers, before the hardware check.
  TPlayback* playback = Playback();
  playback->Soundcard()->IDSet("VIRTUAL\\pbk1");
  playback->Output()->IDSet("TOPOLOGY.1");
  EXPECT_EQ(playback->Device(), nullptr);
  TRecording* recording = Recording();
  recording->DeviceValidCheckDefaultForce();
  EXPECT_FALSE(recording->IsValid());

  // The hardware check adds the cards and connects their devices one by
  // one: the empty selection takes the default as soon as there is one (the
  // first input connected, before the one of the greater rank), the stored
  // one resolves.
  Register();
  EXPECT_EQ(recording->Device(), InputOf(CPbHw_Inputs[0]));
  TSoundcardDevice* speakers = Find("VIRTUAL\\pbk1", "topology.1", true);
  ASSERT_NE(speakers, nullptr);
  EXPECT_EQ(playback->Device(), speakers);
  EXPECT_TRUE(playback->Output()->Connected());
  EXPECT_TRUE(playback->SampleRateSupported(48000));
  EXPECT_FALSE(playback->SampleRateSupported(12345));

  // A valid selection stays even when another device ranks higher.
  recording->DeviceSet(InputOf(CPbHw_Inputs[1]));
  recording->DeviceValidCheckDefaultForce();
  EXPECT_EQ(recording->Device(), InputOf(CPbHw_Inputs[1]));
  playback->DeviceValidCheckDefaultForce();
  EXPECT_EQ(playback->Device(), speakers);
}

TEST_F(PlaybackHardwareTest, TheConnectedTwinIsFoundOnACardOfTheSameModel) {
  Connect({0, 0, 0, 0});
  Register();
  // A card met before at another port (same InstanceID), now absent, and a
  // card of another model; both hold an output of the speakers' ID.
  TSoundcard* before = CardAdd("VIRTUAL\\pbk9");
  TSoundcardOutput* stale = dynamic_cast<TSoundcardOutput*>(before->Outputs()->Add());
  stale->IDSet("topology.1");
  TSoundcard* other = CardAdd("OTHER\\pbk9");
  TSoundcardOutput* foreign = dynamic_cast<TSoundcardOutput*>(other->Outputs()->Add());
  foreign->IDSet("topology.1");
  ASSERT_FALSE(stale->Connected());
  TSoundcardDevice* speakers = Find("VIRTUAL\\pbk1", "topology.1", true);
  ASSERT_NE(speakers, nullptr);
  ASSERT_TRUE(speakers->Connected());
  // The speakers' path holds a mute control: the output's switch reaches it.
  TSoundcardOutput* output = dynamic_cast<TSoundcardOutput*>(speakers);
  ASSERT_NE(output, nullptr);
  EXPECT_TRUE(output->Mute()->IsValid());
  for (bool muted : {true, false}) {
    output->Mute()->UniformSet(muted);
    EXPECT_EQ(output->Mute()->Uniform(), muted);
    EXPECT_EQ(output->Mute()->ValueGet(0), muted);
  }
  EXPECT_FALSE(stale->Mute()->IsValid());

  TPlayback* playback = Playback();
  playback->DeviceSet(stale);
  EXPECT_FALSE(playback->Output()->Connected());
  EXPECT_EQ(playback->DeviceConnectedForce(), speakers);
  EXPECT_EQ(playback->Device(), stale);
  EXPECT_EQ(playback->Soundcard()->ID(), "VIRTUAL\\pbk9");

  playback->DeviceSet(foreign);
  EXPECT_EQ(playback->DeviceConnectedForce(), foreign);
  // A connected selection is its own answer.
  playback->DeviceSet(dynamic_cast<TSoundcardOutput*>(speakers));
  EXPECT_EQ(playback->DeviceConnectedForce(), speakers);
}

}  // namespace
}  // namespace kyx
