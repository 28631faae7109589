// The root of the host configuration: endpoint ids, the endpoint lock, the
// lookups between tree and media network, copy, compare, merge and loading,
// and the endpoint core (binding to a pin, lookups of the endpoint list).

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Topology.h"
#include "platform/rtl/Prompt.h"
#include "tests/lib/DSP/kyxMeasurementChannelSettings_TestTree.h"

namespace kyx {

namespace {

// Collects what an object announces.
class hcRoot_Listener : public TObject {
public:
  void Changed(TObject*, TObject*, TObject* AInitiator, const std::string& AName) {
    Names.push_back(AName);
    Initiators.push_back(AInitiator);
  }
  int32_t CountOf(const std::string& AName) const {
    int32_t n = 0;
    for (const std::string& name : Names)
      if (name == AName) ++n;
    return n;
  }
  std::vector<std::string> Names;
  std::vector<TObject*> Initiators;
};

class hcRoot_Fixture : public testing::Test {
protected:
  hcRoot_Fixture() : FCards(2, "hroot") {}
  void SetUp() override {
    FConfig = hcTree_ConfigFromXml();
    hcTree_Fill(FConfig.get(), "hroot");
  }
  std::string WavePath(uint32_t ACard) const { return FCards.Path(ACard, CkyxHostTestCard_WaveFilter); }
  std::string TopoPath(uint32_t ACard) const { return FCards.Path(ACard, CkyxHostTestCard_TopologyFilter); }

  hcTree_Cards FCards;
  std::unique_ptr<TkyxSonyx_MeasurementHostConfiguration> FConfig;
};

}  // namespace

TEST_F(hcRoot_Fixture, EndpointIdsResolveOnlyInTheirOneForm) {
  const std::string p = TopoPath(1);
  TkyxSonyx_MeasurementHostDevicePin* lineIn = hcTree_Pin(FConfig.get(), p, CkyxHostTestCard_TopoPinLineIn);
  EXPECT_EQ(FConfig->EndpointIdResolve(p + "::2"), lineIn);
  EXPECT_EQ(FConfig->EndpointIdGenerate(lineIn), p + "::2");
  EXPECT_EQ(FConfig->EndpointIdGenerate(hcTree_Pin(FConfig.get(), p, 0)), p + "::0");
  EXPECT_EQ(FConfig->EndpointIdResolve(p + "::0"), hcTree_Pin(FConfig.get(), p, 0));

  struct TRow {
    std::string Id;
    bool Conversion;
  };
  const std::vector<TRow> rows = {
      {p + ":2", false},  {p + "2", false},   {p + "::", false}, {p + "::x", false},
      {"\\\\?\\nowhere::2", false}, {"::2", false}, {"", false}, {p + "::1:2", true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Id);
    if (row.Conversion) {
      EXPECT_THROW(FConfig->EndpointIdResolve(row.Id), EConvertError);
    } else {
      try {
        FConfig->EndpointIdResolve(row.Id);
        ADD_FAILURE() << "resolved";
      } catch (const EkyxNotSupported& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid Endpoint Id (" + row.Id + ")");
      }
    }
  }
}

TEST_F(hcRoot_Fixture, EveryEndpointIdResolvesToThePinItStandsOn) {
  TkyxSonyx_MeasurementHostEndpoints* endpoints = FConfig->EndpointsGet();
  ASSERT_GT(endpoints->Count(), 0);
  for (int32_t i = 0; i < endpoints->Count(); ++i) {
    TkyxSonyx_MeasurementHostEndpoint* endpoint = endpoints->ItemGet(i);
    SCOPED_TRACE(endpoint->Id());
    EXPECT_EQ(endpoint->Host(), FConfig.get());
    ASSERT_NE(endpoint->AssociatedPin(), nullptr);
    EXPECT_EQ(FConfig->EndpointIdResolve(endpoint->Id()), endpoint->AssociatedPin());
    EXPECT_EQ(FConfig->EndpointIdGenerate(endpoint->AssociatedPin()), endpoint->Id());
  }
}

}  // namespace kyx
