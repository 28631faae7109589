// The analysis endpoint with analysis clients attached: one connection per
// client, named after client and endpoint, carried by the stream processor
// on the real media-server thread.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Controller.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Endpoint.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_Buffer.h"
#include "lib/MediaServer/kyxMediaServerCore_Thread.h"
#include "platform/rtl/Classes.h"
#include "tests/lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_ControllerTestUtil.h"
#include "tests/lib/MediaServer/kyxMediaServerFakes.h"

namespace kyx::test {
namespace {

// A sink client that counts what its connection tells it; it stays when its
// stream disconnects, so that the test can read it afterwards.
class RtaEpClientsClient : public TkyxMediaStreamSink_RTAClient {
public:
  explicit RtaEpClientsClient(TComponent* AOwner) : TkyxMediaStreamSink_RTAClient(AOwner) {}

  IRef<IkyxMediaStreamConnection> StreamConnectionDefaultCreate(const std::string& AFriendlyName) override {
    NamesAsked.push_back(AFriendlyName);
    return TkyxMediaStreamSink_RTAClient::StreamConnectionDefaultCreate(AFriendlyName);
  }

  std::vector<std::string> NamesAsked;
  int32_t Disconnects = 0;

protected:
  void DoStreamDisconnected() override { ++Disconnects; }
};

class kyxRTAEndpointClientsThread : public ::testing::Test {
protected:
  void SetUp() override {
    FOwner = new TComponent(nullptr);
    FProbe = Create<RtaCtlProbe>();
    FController = Create<TkyxMediaStreamingRTAController>(FOwner);
    FEndpoint = RtaCtlEndpointMake(FOwner, FController, FProbe, "Recording");
  }
  void TearDown() override {
    delete FOwner;
    delete FProbe;
    EXPECT_EQ(TkyxMediaServerThreadStreamBuffer::LiveCount(), 0);
  }

  // A client that stays when its stream goes (as one made in the designer).
  RtaEpClientsClient* ClientMake(const std::string& AName) {
    auto* owner = new TComponent(FOwner);
    owner->SetDesigning(true, false);
    auto* client = Create<RtaEpClientsClient>(owner);
    owner->SetDesigning(false, false);
    client->SetName(AName);
    EXPECT_FALSE(client->DestroyOnStreamDisconnectGet());
    return client;
  }
  static std::vector<std::string> RtaEpClientsNames(const TkyxMediaStreamConnectionArray& AConnections) {
    std::vector<std::string> names;
    for (const auto& connection : AConnections) names.push_back(connection->FriendlyNameGet());
    return names;
  }

  TComponent* FOwner = nullptr;
  RtaCtlProbe* FProbe = nullptr;
  TkyxMediaStreamingRTAController* FController = nullptr;
  TkyxMediaStreamingRTAEndpoint* FEndpoint = nullptr;
};

TEST_F(kyxRTAEndpointClientsThread, EachClientGetsAConnectionNamedAfterClientAndEndpointInListOrder) {
  RtaEpClientsClient* level = ClientMake("Level");
  RtaEpClientsClient* spectrum = ClientMake("Spectrum");
  spectrum->EndpointSet(FEndpoint);
  level->EndpointSet(FEndpoint);
  ASSERT_EQ(FEndpoint->ConnectionsGet()->Count(), 2);

  FEndpoint->ActiveSet(true);
  ASSERT_TRUE(FEndpoint->ActiveGet());
  EXPECT_EQ(RtaEpClientsNames(FProbe->ConnectionsSeen),
            (std::vector<std::string>{"Spectrum @ Recording", "Level @ Recording"}));
  EXPECT_EQ(spectrum->NamesAsked, (std::vector<std::string>{"Spectrum @ Recording"}));
  EXPECT_EQ(level->FriendlyNameGet(), "Level @ Recording");
  TkyxMediaStreamingRTAEndpoint::_tStreamProcessor* wrapper = FEndpoint->StreamProcessorImplGet();
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(wrapper->EndpointConnections(),
            (std::vector<TkyxMediaStreamConnection_RTAClient*>{spectrum, level}));
  EXPECT_EQ(RtaEpClientsNames(wrapper->StreamConnections()), RtaEpClientsNames(FProbe->ConnectionsSeen));
  EXPECT_TRUE(spectrum->StreamConnectedGet());

  // The connections go with the wrapper once the stream is removed; the
  // clients hear that their stream disconnected.
  FProbe->ConnectionsSeen.clear();
  FEndpoint->ActiveSet(false);
  EXPECT_EQ(FEndpoint->StreamProcessorImplGet(), nullptr);
  EXPECT_FALSE(spectrum->StreamConnectedGet());
  EXPECT_EQ(spectrum->Disconnects, 1);
  EXPECT_EQ(level->Disconnects, 1);

  // A client that left is not connected at the next activation.
  level->EndpointSet(nullptr);
  FEndpoint->ActiveSet(true);
  EXPECT_EQ(RtaEpClientsNames(FProbe->ConnectionsSeen), (std::vector<std::string>{"Spectrum @ Recording"}));
  EXPECT_EQ(level->NamesAsked.size(), 1u);
}

// A client that fails to make its connection fails the activation, which is
// undone; the connections made so far go.
TEST_F(kyxRTAEndpointClientsThread, AFailingProcessorFactoryReleasesTheConnectionsMade) {
  RtaEpClientsClient* level = ClientMake("Level");
  level->EndpointSet(FEndpoint);
  FProbe->ProcessorCreateRaise = true;
  EXPECT_ANY_THROW(FEndpoint->ActiveSet(true));
  FProbe->ConnectionsSeen.clear();
  EXPECT_FALSE(FEndpoint->ActiveGet());
  EXPECT_FALSE(level->StreamConnectedGet());
  EXPECT_EQ(level->Disconnects, 1);
  FProbe->ProcessorCreateRaise = false;
  FEndpoint->ActiveSet(true);
  EXPECT_TRUE(level->StreamConnectedGet());
}

}  // namespace
}  // namespace kyx::test
