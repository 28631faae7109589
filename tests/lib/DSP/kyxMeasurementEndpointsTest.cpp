// Endpoints on linked virtual cards: the name and signal-path texts of every
// endpoint (both directions, across the link, branching), a network with a
// cycle, a node without a name, the status texts over a scripted pin, the
// pin-I/O enable and disable, the stream processor and its failure text, the
// blocked check, the lookups by id and by pin, and the controls on the path.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_EndpointControls.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Topology.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "lib/MediaServer/KS/kyxMediaStreamProcessor_KS.h"
#include "tests/lib/DSP/kyxHostConfigScriptedPin.h"
#include "tests/lib/DSP/kyxHostConfigTestCards.h"
#include "tests/lib/DSP/kyxMeasurementChannelSettings_TestTree.h"

namespace kyx {

namespace {

constexpr uint32_t hcEndpoints_WavePinRender = 0;
constexpr uint32_t hcEndpoints_WavePinCapture = 2;

// Records the names an object announces.
class hcEndpoints_Listener : public TObject {
public:
  explicit hcEndpoints_Listener(TkyxPersistent* AObject) : FObject(AObject) {
    AObject->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(this, &hcEndpoints_Listener::Changed));
  }
  ~hcEndpoints_Listener() override { FObject->PropertyChangeNotificationRemove(this); }
  void Changed(TObject*, TObject*, TObject*, const std::string& AName) { Names.push_back(AName); }
  std::vector<std::string> Names;

private:
  TkyxPersistent* FObject;
};

class hcEndpoints_Fixture : public testing::Test {
protected:
  hcEndpoints_Fixture() : FCards(2, "hcep") {}
  void SetUp() override { FConfig = FCards.ConfigurationConnect(); }

  TkyxSonyx_MeasurementHostDevicePin* Pin(uint32_t ACard, uint32_t AFilter, uint32_t APin) const {
    return FCards.PinGet(FConfig.get(), ACard, AFilter, APin);
  }
  TkyxSonyx_MeasurementHostEndpoint* Endpoint(uint32_t ACard, uint32_t AFilter, uint32_t APin) const {
    return FConfig->EndpointsGet()->ByIdGet(FCards.DevicePathGet(ACard, AFilter) + "::" + std::to_string(APin));
  }

  TkyxHostConfigTestCards FCards;
  TkyxHostConfigTestCards_Configuration FConfig;
};

// --- Names and paths -------------------------------------------------------------------------

struct hcEndpoints_NameCase {
  uint32_t Card;
  uint32_t Filter;
  uint32_t Pin;
  const char* Name;
  const char* Path;
  const char* Channels;
};

// Card 0's speakers are wired to card 1's line input: card 0's playback and
// CD paths go on through card 1's recording chain. Outbound paths read from
// the pin on, inbound ones towards the pin; a walk that meets a branch (the
// mixer's two inputs, the multiplexer's two) ends there with "(*)". The
// streaming pins' channels also hold the 8 channels their pins can carry.
const hcEndpoints_NameCase hcEndpoints_NameCases[] = {
    {0, CkyxHostTestCard_WaveFilter, hcEndpoints_WavePinRender, "Playback",
     ">> [p:0:0:0]Playback > DAC > [p:0:0:1](no friendly name) > [p:0:1:0](no friendly name) > Playback Volume > "
     "Playback Mix > Master Mute > [p:0:1:1]Speakers > [p:1:1:2]Line In > Line Volume > Recording Source > "
     "Recording Volume > Recording Mute > Recording AGC > [p:1:1:5](no friendly name) > [p:1:0:3](no friendly name) > "
     "ADC > [p:1:0:2]Recording",
     "FL, FR, FC, LF, BL, BR, FLC, FRC"},
    {0, CkyxHostTestCard_WaveFilter, hcEndpoints_WavePinCapture, "Recording",
     "(*) ... Recording Source > Recording Volume > Recording Mute > Recording AGC > [p:0:1:5](no friendly name) > "
     "[p:0:0:3](no friendly name) > ADC > [p:0:0:2]Recording >>",
     "FL, FR, FC, LF, BL, BR, FLC, FRC"},
    {0, CkyxHostTestCard_TopologyFilter, CkyxHostTestCard_TopoPinLineIn, "Line In",
     ">> [p:0:1:2]Line In > Line Volume > Recording Source > Recording Volume > Recording Mute > Recording AGC > "
     "[p:0:1:5](no friendly name) > [p:0:0:3](no friendly name) > ADC > [p:0:0:2]Recording",
     "FL, FR"},
    {0, CkyxHostTestCard_TopologyFilter, CkyxHostTestCard_TopoPinMicrophone, "Microphone",
     ">> [p:0:1:3]Microphone > Microphone Volume > Recording Source > Recording Volume > Recording Mute > "
     "Recording AGC > [p:0:1:5](no friendly name) > [p:0:0:3](no friendly name) > ADC > [p:0:0:2]Recording",
     "FC"},
    {1, CkyxHostTestCard_WaveFilter, hcEndpoints_WavePinRender, "Playback",
     ">> [p:1:0:0]Playback > DAC > [p:1:0:1](no friendly name) > [p:1:1:0](no friendly name) > Playback Volume > "
     "Playback Mix > Master Mute > [p:1:1:1]Speakers",
     "FL, FR, FC, LF, BL, BR, FLC, FRC"},
    {1, CkyxHostTestCard_TopologyFilter, CkyxHostTestCard_TopoPinSpeakers, "Speakers",
     "(*) ... Playback Mix > Master Mute > [p:1:1:1]Speakers >>", "FL, FR"},
    {1, CkyxHostTestCard_TopologyFilter, CkyxHostTestCard_TopoPinCdIn, "CD Audio",
     ">> [p:1:1:4]CD Audio > CD Volume > Playback Mix > Master Mute > [p:1:1:1]Speakers", "FL, FR"},
};

TEST_F(hcEndpoints_Fixture, NamePathAndChannelsOfEveryKindOfEndpoint) {
  for (const hcEndpoints_NameCase& c : hcEndpoints_NameCases) {
    SCOPED_TRACE(std::string(c.Name) + " of card " + std::to_string(c.Card));
    TkyxSonyx_MeasurementHostEndpoint* endpoint = Endpoint(c.Card, c.Filter, c.Pin);
    EXPECT_EQ(endpoint->FriendlyNameGet(), c.Name);
    EXPECT_EQ(endpoint->NameGet(), c.Name);
    EXPECT_EQ(endpoint->PathGet(), c.Path);
    EXPECT_EQ(endpoint->ChannelsGet(), c.Channels);
  }
  // The mask and the count follow the text.
  TkyxSonyx_MeasurementHostEndpoint* microphone =
      Endpoint(0, CkyxHostTestCard_TopologyFilter, CkyxHostTestCard_TopoPinMicrophone);
  EXPECT_EQ(microphone->ChannelsConfigGet(), 0x4u);
  EXPECT_EQ(microphone->Channels_CountGet(), 1);
  EXPECT_EQ(microphone->ChannelMaskGet(0), 0x4u);
  EXPECT_EQ(microphone->ChannelNameGet(0, kyxcnkShort), "FC");
  // A streaming pin adds the channels its pin can carry (8 on these cards).
  EXPECT_EQ(Endpoint(0, CkyxHostTestCard_WaveFilter, hcEndpoints_WavePinCapture)->Channels_CountGet(), 8);
}

// Without names of their own on the pins, the walk takes the nodes' names:
// inbound the one nearest the far end, outbound the first SUM node, which a
// later node never replaces.
TEST_F(hcEndpoints_Fixture, NodeNamesStandInForPinsWithoutNames) {
  struct {
    uint32_t Card;
    uint32_t Filter;
    uint32_t Pin;
    std::vector<uint32_t> UnnamedPins;  // of the same card's topology filter
    const char* Name;
  } cases[] = {
      {0, CkyxHostTestCard_WaveFilter, hcEndpoints_WavePinCapture, {}, "Recording Source"},
      {1, CkyxHostTestCard_TopologyFilter, CkyxHostTestCard_TopoPinSpeakers, {}, "Playback Mix"},
      {1, CkyxHostTestCard_TopologyFilter, CkyxHostTestCard_TopoPinCdIn, {CkyxHostTestCard_TopoPinSpeakers},
       "Playback Mix"},
      // The pin at the end still names it.
      {1, CkyxHostTestCard_TopologyFilter, CkyxHostTestCard_TopoPinCdIn, {}, "Speakers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TkyxSonyx_MeasurementHostDevicePin* pin = Pin(c.Card, c.Filter, c.Pin);
    std::vector<TkyxSonyx_MeasurementHostDevicePin*> unnamed{pin};
    for (uint32_t p : c.UnnamedPins) unnamed.push_back(Pin(c.Card, CkyxHostTestCard_TopologyFilter, p));
    for (TkyxSonyx_MeasurementHostDevicePin* p : unnamed) p->FriendlyNameDefault = true;
    // A fresh endpoint on the pin: the listed one has its name already.
    auto* endpoint = Create<TkyxSonyx_MeasurementHostEndpoint>(FConfig->EndpointIdGenerate(pin));
    endpoint->AssociatedPinSet(pin);
    EXPECT_EQ(endpoint->FriendlyNameGet(), c.Name);
    delete endpoint;
    for (TkyxSonyx_MeasurementHostDevicePin* p : unnamed) p->FriendlyNameDefault = false;
  }
}

TEST_F(hcEndpoints_Fixture, AssociatedAndFullNames) {
  TkyxSonyx_MeasurementHostDevicePin* pin = Pin(0, CkyxHostTestCard_WaveFilter, hcEndpoints_WavePinCapture);
  pin->FriendlyNameDefault = true;
  auto* endpoint = Create<TkyxSonyx_MeasurementHostEndpoint>(FConfig->EndpointIdGenerate(pin));
  endpoint->AssociatedPinSet(pin);
  // The name came from a node; the pin's own name is a default one.
  EXPECT_EQ(endpoint->AssociatedNameGet(), "Recording Source");
  EXPECT_EQ(endpoint->FullNameGet(), "Recording Source (Recording@ Virtual Card Wave)");
  pin->FriendlyNameDefault = false;
  EXPECT_EQ(endpoint->AssociatedNameGet(), "Recording Source @ Recording");
  delete endpoint;

  TkyxSonyx_MeasurementHostEndpoint* same = Endpoint(0, CkyxHostTestCard_TopologyFilter, CkyxHostTestCard_TopoPinLineIn);
  EXPECT_EQ(same->AssociatedNameGet(), "Line In");
  EXPECT_EQ(same->FullNameGet(), "Line In (@ Virtual Card Topology)");
}

// A pin with no point in the network: the pin's default name and no path.
TEST_F(hcEndpoints_Fixture, PinOutsideTheNetworkHasItsDefaultNameAndNoPath) {
  TkyxSonyx_MeasurementHostDevicePin* pin = Pin(0, CkyxHostTestCard_WaveFilter, hcEndpoints_WavePinRender);
  TkyxSonyx_MeasurementHostDeviceInterfaceTopology* topology = pin->InterfaceGet()->TopologyGet();
  topology->ConnectionsGet()->Clear();
  FConfig->EndpointsSynchronize();
  auto* endpoint = Create<TkyxSonyx_MeasurementHostEndpoint>(FConfig->EndpointIdGenerate(pin));
  endpoint->AssociatedPinSet(pin);
  EXPECT_EQ(endpoint->FriendlyNameGet(), pin->DefaultNameGet());
  EXPECT_EQ(endpoint->PathGet(), "");
  EXPECT_EQ(endpoint->ChannelsGet(), "?");
  IRef<IkyxEnum_MeasurementHostControls> controls;
  EXPECT_FALSE(endpoint->ControlsEnum(controls));
  EXPECT_FALSE(controls);
  delete endpoint;
}

// The wave filter rebuilt as a ring: DAC -> ADC -> DAC. Every walk along it
// ends where it comes round to a point it has passed.
TEST_F(hcEndpoints_Fixture, WalksEndOnANetworkWithACycle) {
  TkyxSonyx_MeasurementHostDevicePin* pin = Pin(0, CkyxHostTestCard_WaveFilter, hcEndpoints_WavePinRender);
  TkyxSonyx_MeasurementHostDeviceInterfaceTopology* topology = pin->InterfaceGet()->TopologyGet();
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnections* connections = topology->ConnectionsGet();
  connections->Clear();
  for (const TKSTOPOLOGY_CONNECTION& c : {TKSTOPOLOGY_CONNECTION{CkyxSonyx_TopologyFilterNodeId, 0, 0, 1},
                                          TKSTOPOLOGY_CONNECTION{0, 0, 1, 1}, TKSTOPOLOGY_CONNECTION{1, 0, 0, 2}})
    connections->Add(Create<TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection>(c));
  FConfig->EndpointsSynchronize();
  ASSERT_EQ(topology->ErrorsGet()->Count(), 0);

  // Binding works the channels out along the ring.
  auto* endpoint = Create<TkyxSonyx_MeasurementHostEndpoint>(FConfig->EndpointIdGenerate(pin));
  endpoint->AssociatedPinSet(pin);
  EXPECT_EQ(endpoint->ChannelsGet(), "?");
  EXPECT_EQ(endpoint->FriendlyNameGet(), "Playback");
  EXPECT_EQ(endpoint->PathGet(), ">> [p:0:0:0]Playback > DAC > ADC > DAC");
  IRef<IkyxEnum_MeasurementHostControls> controls;
  EXPECT_FALSE(endpoint->ControlsEnum(controls));
  delete endpoint;
}

// A tree loaded without hardware walks its own network; a node whose name is
// its type's stands as "[n:device:interface:node(type)]".
TEST(hcEndpoints_Loaded, UnnamedNodeAndTheLoadedChannels) {
  std::string xml;
  {
    TkyxHostConfigTestCards cards(1, "hcel");
    TkyxHostConfigTestCards_Configuration config = cards.ConfigurationConnect();
    xml = hcTree_ConfigToXml(config.get());
  }
  // The wave filter's DAC (node 0) loses its name.
  const std::string named = "Id=\"0\" IsConnected=\"-1\" NameDefaultUsed=\"0\" TypeName=\"DAC\"";
  const size_t at = xml.find(named);
  ASSERT_NE(at, std::string::npos);
  xml.replace(at, named.size(), "Id=\"0\" IsConnected=\"-1\" NameDefaultUsed=\"-1\" TypeName=\"DAC\"");
  // The stored channels of the capture endpoint are read back, not worked out.
  const std::string channels = "FriendlyName=\"Recording\" Channels=\"FL, FR, FC, LF, BL, BR, FLC, FRC\"";
  const size_t atChannels = xml.find(channels);
  ASSERT_NE(atChannels, std::string::npos);
  xml.replace(atChannels, channels.size(), "FriendlyName=\"Recording\" Channels=\"FR, FL\"");

  std::unique_ptr<TkyxSonyx_MeasurementHostConfiguration> loaded = hcTree_ConfigFromXml(xml);
  TkyxSonyx_MeasurementHostEndpoints* endpoints = loaded->EndpointsGet();
  TkyxSonyx_MeasurementHostEndpoint* render = nullptr;
  TkyxSonyx_MeasurementHostEndpoint* capture = nullptr;
  for (int32_t i = 0; i < endpoints->Count(); ++i) {
    const std::string& id = endpoints->ItemGet(i)->Id();
    if (id.ends_with("\\wave::0")) render = endpoints->ItemGet(i);
    if (id.ends_with("\\wave::2")) capture = endpoints->ItemGet(i);
  }
  ASSERT_NE(render, nullptr);
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(render->PathGet(),
            ">> [p:0:0:0]Playback > [n:0:0:0(DAC)] > [p:0:0:1](no friendly name) > [p:0:1:0](no friendly name) > "
            "Playback Volume > Playback Mix > Master Mute > [p:0:1:1]Speakers");
  EXPECT_EQ(capture->ChannelsGet(), "FR, FL");
  EXPECT_EQ(capture->ChannelNameGet(0, kyxcnkShort), "FR");
  EXPECT_FALSE(capture->IsPinConnected());
  EXPECT_EQ(capture->StatusGet(), "Not Connected");
}

// --- Lookups -----------------------------------------------------------------------------------

TEST_F(hcEndpoints_Fixture, LookupsByIdAndByPin) {
  TkyxSonyx_MeasurementHostEndpoints* endpoints = FConfig->EndpointsGet();
  struct {
    std::string Id;
    const char* Message;
  } missing[] = {
      {"", "Invalid Endpoint Id: #<empty>"},
      {"nowhere::1", "Invalid Endpoint Id: #nowhere::1"},
  };
  for (const auto& c : missing) {
    try {
      endpoints->ByIdGet(c.Id);
      ADD_FAILURE() << "found " << c.Id;
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
  // Ids differ in letter case: another endpoint.
  TkyxSonyx_MeasurementHostEndpoint* render = Endpoint(0, CkyxHostTestCard_WaveFilter, hcEndpoints_WavePinRender);
  std::string upper = render->Id();
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_NE(upper, render->Id());
  TkyxSonyx_MeasurementHostEndpoint* found = nullptr;
  EXPECT_FALSE(endpoints->Find(upper, found));

  TkyxSonyx_MeasurementHostDevicePin* pin = Pin(1, CkyxHostTestCard_TopologyFilter, CkyxHostTestCard_TopoPinCdIn);
  EXPECT_EQ(endpoints->ByPinGet(pin)->AssociatedPin(), pin);
  // An internal pin has no endpoint.
  TkyxSonyx_MeasurementHostDevicePin* internal = Pin(0, CkyxHostTestCard_WaveFilter, 1);
  try {
    endpoints->ByPinGet(internal);
    ADD_FAILURE() << "an internal pin has an endpoint";
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "Endpoint for specified pin could not be found: #[internal] (#1)");
  }
}

// --- Pin input/output and the stream processor -----------------------------------------------

TEST_F(hcEndpoints_Fixture, IOEnableAndDisable) {
  TkyxSonyx_MeasurementHostEndpoint* capture = Endpoint(0, CkyxHostTestCard_WaveFilter, hcEndpoints_WavePinCapture);
  TkyxSonyx_MeasurementHostEndpoint* speakers =
      Endpoint(1, CkyxHostTestCard_TopologyFilter, CkyxHostTestCard_TopoPinSpeakers);
  EXPECT_EQ(speakers->IOEnable(), E_ACCESSDENIED);
  EXPECT_EQ(capture->IODisable(), S_FALSE);

  hcEndpoints_Listener heard(capture);
  ASSERT_EQ(capture->IOEnable(), S_OK);
  FCards.MainThreadServe();
  EXPECT_TRUE(capture->IsIOReady());
  for (const char* name : {"IsReady", "Status"}) {
    EXPECT_NE(std::find(heard.Names.begin(), heard.Names.end(), name), heard.Names.end()) << name;
  }
  EXPECT_EQ(capture->IOEnable(), S_FALSE);
  EXPECT_TRUE(capture->IsReady());
  EXPECT_EQ(capture->StatusGet(), "Ready (RT-E)");
  heard.Names.clear();
  EXPECT_EQ(capture->IODisable(), S_OK);
  FCards.MainThreadServe();
  ASSERT_FALSE(heard.Names.empty());
  EXPECT_EQ(heard.Names.front(), "IODisable");
  EXPECT_FALSE(capture->IsIOReady());
  heard.Names.clear();
  EXPECT_EQ(capture->IODisable(), S_FALSE);
  EXPECT_TRUE(heard.Names.empty());
}

TEST_F(hcEndpoints_Fixture, StreamProcessorOfACapturePinAndItsFailureWhenDisconnected) {
  TkyxSonyx_MeasurementHostEndpoint* capture = Endpoint(0, CkyxHostTestCard_WaveFilter, hcEndpoints_WavePinCapture);
  {
    IRef<IkyxMediaStreamProcessor> processor = capture->StreamProcessorCreate({});
    ASSERT_TRUE(processor);
    EXPECT_NE(dynamic_cast<TkyxMediaStreamProcessor_KSPin_Source*>(processor.get()), nullptr);
  }
  const std::string path = capture->PathGet();
  capture->AssociatedPin()->ConnectedUpdate(false);
  FCards.MainThreadServe();
  ASSERT_FALSE(capture->IsPinConnected());
  EXPECT_EQ(capture->StatusGet(), "Not Connected");
  try {
    capture->StreamProcessorCreate({});
    ADD_FAILURE() << "a processor on a disconnected pin";
  } catch (const EkyxSonyx_MeasurementHostDevicePinNotConnected& e) {
    EXPECT_EQ(e.Message(), "Could not initialize Stream Processor for Endpoint\r\n  \"Recording (" + path +
                               ")\"\r\ndue to following error:\r\n  Interface Pin is not connected");
  }
}

// --- Status over a scripted pin ------------------------------------------------------------------

constexpr TkyxKSFilterPinIOModeFlags hcEndpoints_Flag(TkyxKSFilterPinIOModeFlag AFlag) {
  return TkyxKSFilterPinIOModeFlags(1) << AFlag;
}

TEST_F(hcEndpoints_Fixture, StatusTexts) {
  const TkyxKSFilterPinIOModeFlags rtEvent = hcEndpoints_Flag(kyxksfpiodmRealTime) | hcEndpoints_Flag(kyxksfpiodmEventDriven);
  struct {
    TkyxKSFilterPinInstantiation Instantiation;
    bool IOValid;
    TKSSTATE State;
    TkyxKSFilterPinIOModeFlags Flags;
    bool PinReset;
    bool IOReset;
    const char* Status;
  } cases[] = {
      {kyxksfpiOK, true, KSSTATE_STOP, 0, false, false, "Ready"},
      {kyxksfpiOK, true, KSSTATE_RUN, rtEvent, false, false, "Active (RT-E)"},
      {kyxksfpiOK, true, KSSTATE_PAUSE, hcEndpoints_Flag(kyxksfpiomfBlock), false, false, "Active (Block IO)"},
      {kyxksfpiOK, true, KSSTATE_ACQUIRE, hcEndpoints_Flag(kyxksfpiodmRealTime) | hcEndpoints_Flag(kyxksfpiodmPolled),
       false, false, "Ready (RT-Poll)"},
      {kyxksfpiOK, true, KSSTATE_RUN, rtEvent, true, false, "Reset... (RT-E)"},
      {kyxksfpiOK, true, KSSTATE_RUN, 0, false, true, "Reset..."},
      {kyxksfpiPossible, false, KSSTATE_STOP, rtEvent, false, false, "Possible"},
      {kyxksfpiBlocked, false, KSSTATE_STOP, 0, false, false, "Blocked"},
      {kyxksfpiBlockedByAnotherInstanceInThisProcess, true, KSSTATE_STOP, rtEvent, false, false,
       "Blocked By Another Instance In This Process (RT-E)"},
      {kyxksfpiHardware, false, KSSTATE_STOP, 0, false, false, "Hardware"},
      {kyxksfpiDeviceNotReady, false, KSSTATE_STOP, 0, false, false, "Device Not Ready"},
      {kyxksfpiDeviceNotFunctioning, false, KSSTATE_STOP, 0, false, false, "Device Not Functioning"},
      {kyxksfpiNoInstanceInformationAvailable, false, KSSTATE_STOP, 0, false, false,
       "No Instance Information Available"},
  };
  TkyxSonyx_MeasurementHostDevicePin* pin = Pin(0, CkyxHostTestCard_WaveFilter, hcEndpoints_WavePinCapture);
  TkyxSonyx_MeasurementHostEndpoint* endpoint = FConfig->EndpointsGet()->ByPinGet(pin);
  const IRef<IkyxKSFilterPin> real = pin->KSPin;
  auto scripted = MakeRef<hcScripted_Pin>();
  scripted->IO = MakeRef<hcScripted_PinIO>();
  pin->KSPin = IRef<IkyxKSFilterPin>(scripted.get());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Status);
    scripted->Instantiation = c.Instantiation;
    scripted->ResetPending = c.PinReset;
    scripted->IO->Valid = c.IOValid;
    scripted->IO->State = c.State;
    scripted->IO->Flags = c.Flags;
    scripted->IO->ResetPending = c.IOReset;
    EXPECT_EQ(endpoint->StatusGet(), c.Status);
  }
  // Blocked: the check names the endpoint and its status.
  scripted->Instantiation = kyxksfpiBlocked;
  scripted->IO->Valid = false;
  EXPECT_TRUE(endpoint->IsBlocked());
  try {
    endpoint->BlockedCheckRaise();
    ADD_FAILURE() << "no exception for a blocked endpoint";
  } catch (const EkyxSonyx_MeasurementHostDeviceEndpointBlocked& e) {
    EXPECT_EQ(e.Message(),
              "Endpoint \"Recording\" is blocked (status: Blocked) by another application.\r\nPlease find out which "
              "application blocks the endpoint and make it release it.");
  }
  scripted->Instantiation = kyxksfpiPossible;
  EXPECT_NO_THROW(endpoint->BlockedCheckRaise());

  // A reset announced by a pin that is not ready changes only the status.
  {
    hcEndpoints_Listener heard(endpoint);
    scripted->ResetPending = true;
    pin->PinIOResetPending = true;
    pin->PropertyChanged(pin, TkyxSonyx_MeasurementHostDevicePin::PropName_KSPin_Of("IOResetPending"));
    EXPECT_EQ(heard.Names, std::vector<std::string>{"Status"});
    EXPECT_EQ(endpoint->StatusGet(), "Reset...");
    pin->PinIOResetPending = false;
  }
  pin->KSPin = real;

  auto* lone = Create<TkyxSonyx_MeasurementHostEndpoint>("lone::0");
  EXPECT_EQ(lone->StatusGet(), "Invalid");
  delete lone;
}

// --- Controls on the path ------------------------------------------------------------------------

// Controls made by hand on the nodes of card 0's topology filter. Outbound
// the control met last comes first; inbound they come in the order met.
TEST_F(hcEndpoints_Fixture, ControlsOnThePathInWalkOrder) {
  TkyxSonyx_MeasurementHostDeviceInterface* iface = FCards.InterfaceGet(FConfig.get(), 0, CkyxHostTestCard_TopologyFilter);
  TkyxSonyx_MeasurementHostDeviceInterfaceTopology* topology = iface->TopologyGet();
  auto controlOn = [&](uint32_t ANodeId) {
    TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* node = topology->NodeGet(ANodeId);
    auto* control = Create<TkyxSonyx_MeasurementHostControl>(
        node, node->PropertiesGet()->ItemGet(0)->Description(), TkyxSonyx_MeasurementHostChannelControlBase::StaticClass());
    control->Interface_Set(iface);
    iface->ControlsGet()->Add(control);
    return control;
  };
  TkyxSonyx_MeasurementHostControl* playbackVolume = controlOn(CkyxHostTestCard_TopoNodePlaybackVolume);
  TkyxSonyx_MeasurementHostControl* cdVolume = controlOn(CkyxHostTestCard_TopoNodeCdVolume);
  TkyxSonyx_MeasurementHostControl* masterMute = controlOn(CkyxHostTestCard_TopoNodeMasterMute);
  TkyxSonyx_MeasurementHostControl* recordingVolume = controlOn(CkyxHostTestCard_TopoNodeRecordingVolume);
  TkyxSonyx_MeasurementHostControl* recordingMute = controlOn(CkyxHostTestCard_TopoNodeRecordingMute);

  struct {
    TkyxSonyx_MeasurementHostEndpoint* Endpoint;
    std::vector<TkyxSonyx_MeasurementHostControl*> Controls;
  } cases[] = {
      {Endpoint(0, CkyxHostTestCard_WaveFilter, hcEndpoints_WavePinRender), {masterMute, playbackVolume}},
      {Endpoint(0, CkyxHostTestCard_TopologyFilter, CkyxHostTestCard_TopoPinCdIn), {masterMute, cdVolume}},
      // Inbound the walk stops at the multiplexer, whose selected input no control tells.
      {Endpoint(0, CkyxHostTestCard_WaveFilter, hcEndpoints_WavePinCapture), {recordingMute, recordingVolume}},
      // Card 1 has no controls.
      {Endpoint(1, CkyxHostTestCard_TopologyFilter, CkyxHostTestCard_TopoPinSpeakers), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Endpoint->Id());
    IRef<IkyxEnum_MeasurementHostControls> controls;
    const bool found = c.Endpoint->ControlsEnum(controls);
    EXPECT_EQ(found, !c.Controls.empty());
    std::vector<TkyxSonyx_MeasurementHostControl*> got;
    if (controls) {
      for (int32_t i = 0; i < controls->CountGet(); ++i) got.push_back(controls->ItemGet(i));
    }
    EXPECT_EQ(got, c.Controls);
  }
}

}  // namespace
}  // namespace kyx
