// Two linked cards seen through the configuration the refresh builds: the
// software pin behind a jack, audio paths that run from one card into the
// other and never back, and endpoint ids that name their pins.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "tests/lib/DSP/kyxHostConfigTestCards.h"

namespace kyx {
namespace {

class hcTwoCards : public ::testing::Test {
public:
  void SetUp() override { FConfig = FCards.ConfigurationConnect(); }
  void TearDown() override { FConfig.reset(); }

  TkyxSonyx_MeasurementHostDevicePin* Pin(uint32_t ACard, uint32_t AFilter, uint32_t APin) {
    TkyxSonyx_MeasurementHostDevicePin* pin = FCards.PinGet(FConfig.get(), ACard, AFilter, APin);
    EXPECT_NE(pin, nullptr) << "card " << ACard << " filter " << AFilter << " pin " << APin;
    return pin;
  }
  TkyxSonyx_MeasurementHostDevicePin* Render(uint32_t ACard) {
    return Pin(ACard, CkyxHostTestCard_WaveFilter, CkyxVirtualCard_WavePinRender);
  }
  TkyxSonyx_MeasurementHostDevicePin* Capture(uint32_t ACard) {
    return Pin(ACard, CkyxHostTestCard_WaveFilter, CkyxVirtualCard_WavePinCapture);
  }
  TkyxSonyx_MeasurementHostDevicePin* Topo(uint32_t ACard, uint32_t APin) {
    return Pin(ACard, CkyxHostTestCard_TopologyFilter, APin);
  }

  TkyxHostConfigTestCards FCards;
  TkyxHostConfigTestCards_Configuration FConfig;
};

// The jack pins lead to the streaming pin of their own card, across the
// bridges between its two filters and through the SUM and MUX nodes.
TEST_F(hcTwoCards, SoftwarePinLookupFromAJackPinFindsTheStreamingPin) {
  ASSERT_EQ(Render(0)->KindGet(), kyxqzmhdpkSoftware);
  ASSERT_EQ(Topo(0, CkyxHostTestCard_TopoPinSpeakers)->KindGet(), kyxqzmhdpkPhysical);
  struct TCase {
    const char* Name;
    uint32_t Card;
    uint32_t Pin;
    TkyxSonyxworkConnectionPointConnectionType Walk;
    bool Render;
  };
  const TCase cases[] = {
      {"speakers of card 0", 0, CkyxHostTestCard_TopoPinSpeakers, kyxqzcctInbound, true},
      {"speakers of card 1", 1, CkyxHostTestCard_TopoPinSpeakers, kyxqzcctInbound, true},
      {"line in of card 1", 1, CkyxHostTestCard_TopoPinLineIn, kyxqzcctOutbound, false},
      {"microphone of card 0", 0, CkyxHostTestCard_TopoPinMicrophone, kyxqzcctOutbound, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TkyxSonyx_MeasurementHostDevicePin* expected = c.Render ? Render(c.Card) : Capture(c.Card);
    EXPECT_EQ(FConfig->SoftwarePinLookup(Topo(c.Card, c.Pin), c.Walk), expected);
  }
  // The CD drive feeds the playback mix: card 0's speakers lead on into
  // card 1's recording, card 1's lead nowhere.
  EXPECT_EQ(FConfig->SoftwarePinLookup(Topo(0, CkyxHostTestCard_TopoPinCdIn), kyxqzcctOutbound), Capture(1));
  EXPECT_EQ(FConfig->SoftwarePinLookup(Topo(1, CkyxHostTestCard_TopoPinCdIn), kyxqzcctOutbound), nullptr);
}

// Card 0 plays into card 1's line input: the path from card 0's render pin
// reaches card 1's capture pin, and nothing leads back.
TEST_F(hcTwoCards, PathExistsFromThePlayingCardToTheRecordingCardOnly) {
  EXPECT_TRUE(FConfig->PathExists(Render(0), Capture(1)));
  EXPECT_TRUE(FConfig->PathExists(Render(0), Topo(1, CkyxHostTestCard_TopoPinLineIn)));
  EXPECT_FALSE(FConfig->PathExists(Capture(1), Render(0)));
  EXPECT_FALSE(FConfig->PathExists(Render(1), Capture(0)));
  // Card 0's own line input is not wired to its speakers.
  EXPECT_FALSE(FConfig->PathExists(Render(0), Capture(0)));
  EXPECT_TRUE(FConfig->PathExists(Topo(0, CkyxHostTestCard_TopoPinMicrophone), Capture(0)));
}

// Every endpoint the synchronisation made names its pin: the id resolves
// to the associated pin and is generated back from it; streaming pins get
// software endpoints, jacks and lines plain ones, bridges none, and the two
// jacks the link joins are no ends of the network any more.
TEST_F(hcTwoCards, EveryEndpointIdResolvesToItsPin) {
  TkyxSonyx_MeasurementHostEndpoints* endpoints = FConfig->EndpointsGet();
  // Per card: two streaming pins, speakers, line in, microphone and CD,
  // less card 0's speakers and card 1's line in.
  ASSERT_EQ(endpoints->Count(), 10);
  TkyxSonyx_MeasurementHostEndpoint* none = nullptr;
  EXPECT_FALSE(endpoints->Find(FConfig->EndpointIdGenerate(Topo(0, CkyxHostTestCard_TopoPinSpeakers)), none));
  EXPECT_FALSE(endpoints->Find(FConfig->EndpointIdGenerate(Topo(1, CkyxHostTestCard_TopoPinLineIn)), none));
  EXPECT_TRUE(endpoints->Find(FConfig->EndpointIdGenerate(Topo(1, CkyxHostTestCard_TopoPinSpeakers)), none));
  int32_t software = 0;
  for (int32_t i = 0; i < endpoints->Count(); ++i) {
    TkyxSonyx_MeasurementHostEndpoint* endpoint = endpoints->ItemGet(i);
    SCOPED_TRACE(endpoint->Id());
    TkyxSonyx_MeasurementHostDevicePin* pin = endpoint->AssociatedPin();
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(FConfig->EndpointIdResolve(endpoint->Id()), pin);
    EXPECT_EQ(FConfig->EndpointIdGenerate(pin), endpoint->Id());
    EXPECT_NE(pin->KindGet(), kyxqzmhdpkInternal);
    const bool isSoftware = endpoint->ClassType() == TkyxSonyx_MeasurementHostEndpoint_Software::StaticClass();
    EXPECT_EQ(isSoftware, pin->KindGet() == kyxqzmhdpkSoftware);
    software += isSoftware ? 1 : 0;
  }
  EXPECT_EQ(software, 4);
  // Each card's streaming pins are among them, under the card's own path.
  for (uint32_t card = 0; card < 2; ++card) {
    const std::string wave = FCards.DevicePathGet(card, CkyxHostTestCard_WaveFilter);
    TkyxSonyx_MeasurementHostEndpoint* endpoint = nullptr;
    EXPECT_TRUE(endpoints->Find(wave + "::" + std::to_string(CkyxVirtualCard_WavePinRender), endpoint));
    EXPECT_EQ(endpoint != nullptr ? endpoint->AssociatedPin() : nullptr, Render(card));
  }
}

}  // namespace
}  // namespace kyx
