// The root of the host configuration on two linked virtual cards: endpoint
// ids, the endpoint lock, the lookups between tree and media network, copy,
// compare, merge and loading, and the endpoint core (binding to a pin, the
// lookups of the endpoint list, stopping the pin's input/output).

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Topology.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/MediaServer/kyxWaveFormats.h"
#include "platform/rtl/Prompt.h"
#include "platform/rtl/SysUtils.h"
#include "tests/lib/DSP/kyxHostConfigTestCards.h"
#include "tests/lib/DSP/kyxPropertyChangeTestListener.h"
#include "tests/lib/DSP/kyxMeasurementChannelSettings_TestTree.h"

namespace kyx {

namespace {

using hcRoot_Listener = TkyxPropertyChangeTestListener;

// An endpoint of the wrong class on a streaming pin: every synchronisation
// that meets the pin fails its consistency check.
void hcRoot_EndpointClassBreak(TkyxSonyx_MeasurementHostConfiguration* AConfig, const std::string& AId) {
  TkyxSonyx_MeasurementHostEndpoints* endpoints = AConfig->EndpointsGet();
  endpoints->Delete(endpoints->IndexOf(endpoints->ByIdGet(AId)));
  endpoints->Add(Create<TkyxSonyx_MeasurementHostEndpoint>(AId));
}

// The reports of the broken topology alone; a tree of one linked card
// reports its missing partner beside it.
int32_t hcRoot_BreakReportCount(TkyxSonyx_MeasurementHostDeviceInterfaceTopology* ATopology) {
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyErrors* errors = ATopology->ErrorsGet();
  for (int32_t i = 0; i < errors->Count(); ++i)
    if (errors->ItemGet(i)->ExceptionClass() == "EkyxSonyxworkDuplexConnectivityException")
      return errors->ItemGet(i)->ReportCount();
  return 0;
}

std::vector<std::string> hcRoot_SortedIds(TkyxSonyx_MeasurementHostConfiguration* AConfig) {
  std::vector<std::string> ids = hcTree_EndpointIds(AConfig);
  std::sort(ids.begin(), ids.end());
  return ids;
}

class hcRoot_Fixture : public testing::Test {
protected:
  hcRoot_Fixture() : FCards(2, "hroot") {}
  void SetUp() override {
    FConfig = hcTree_ConfigFromXml();
    hcTree_Fill(FConfig.get(), "hroot");
  }
  std::string WavePath(uint32_t ACard) const { return FCards.Path(ACard, CkyxHostTestCard_WaveFilter); }
  std::string TopoPath(uint32_t ACard) const { return FCards.Path(ACard, CkyxHostTestCard_TopologyFilter); }
  TkyxSonyx_MeasurementHostDevicePin* Pin(const std::string& APath, uint32_t AId) {
    return hcTree_Pin(FConfig.get(), APath, AId);
  }
  TkyxSonyx_MeasurementHostEndpoint* Endpoint(const std::string& APath, uint32_t AId) {
    return FConfig->EndpointsGet()->ByIdGet(APath + "::" + std::to_string(AId));
  }

  hcTree_Cards FCards;
  std::unique_ptr<TkyxSonyx_MeasurementHostConfiguration> FConfig;
};


// --- Endpoint ids -------------------------------------------------------------------------------

TEST_F(hcRoot_Fixture, EndpointIdsResolveOnlyInTheirOneForm) {
  const std::string p = TopoPath(1);
  TkyxSonyx_MeasurementHostDevicePin* lineIn = Pin(p, CkyxHostTestCard_TopoPinLineIn);
  EXPECT_EQ(FConfig->EndpointIdResolve(p + "::2"), lineIn);
  EXPECT_EQ(FConfig->EndpointIdGenerate(lineIn), p + "::2");
  EXPECT_EQ(FConfig->EndpointIdGenerate(Pin(p, 0)), p + "::0");
  EXPECT_EQ(FConfig->EndpointIdResolve(p + "::0"), Pin(p, 0));
  // Paths compare as the device list gives them, without regard to case.
  EXPECT_EQ(FConfig->EndpointIdResolve(UpperCase(p) + "::2"), lineIn);

  struct TRow {
    std::string Id;
    bool Conversion;
  };
  const std::vector<TRow> rows = {
      {p + ":2", false},  {p + "2", false},   {p + "::", false},  {p + "::x", false}, {p + "::2x", false},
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
  // A well-formed id of a pin the interface lacks is the pin list's error.
  EXPECT_THROW(FConfig->EndpointIdResolve(p + "::12"), EListError);
}

TEST_F(hcRoot_Fixture, EveryEndpointIdResolvesToThePinItStandsOn) {
  TkyxSonyx_MeasurementHostEndpoints* endpoints = FConfig->EndpointsGet();
  ASSERT_EQ(endpoints->Count(), 10);
  for (int32_t i = 0; i < endpoints->Count(); ++i) {
    TkyxSonyx_MeasurementHostEndpoint* endpoint = endpoints->ItemGet(i);
    SCOPED_TRACE(endpoint->Id());
    EXPECT_EQ(endpoint->Host(), FConfig.get());
    ASSERT_NE(endpoint->AssociatedPin(), nullptr);
    EXPECT_EQ(FConfig->EndpointIdResolve(endpoint->Id()), endpoint->AssociatedPin());
    EXPECT_EQ(FConfig->EndpointIdGenerate(endpoint->AssociatedPin()), endpoint->Id());
  }
}

// --- Endpoint lock ------------------------------------------------------------------------------

TEST_F(hcRoot_Fixture, NestedLocksSynchroniseOnceAtTheOutermostRelease) {
  TkyxSonyx_MeasurementHostDeviceInterfaceTopology* topology =
      kyxHostConfigTestCards_TopologyBreak(hcTree_Interface(FConfig.get(), TopoPath(0)));
  hcRoot_Listener listener(FConfig->EndpointsGet());
  FConfig->EndpointsSynchronizeRequest();
  ASSERT_EQ(kyxHostConfigTestCards_ReportCount(topology), 1) << "a request without lock synchronises at once";
  EXPECT_EQ(listener.CountOf("*"), 0);

  FConfig->EndpointsLock();
  FConfig->EndpointsSynchronizeRequest();
  FConfig->EndpointsLock();
  FConfig->EndpointsSynchronizeRequest();
  FConfig->EndpointsSynchronizeRequest();
  FConfig->EndpointsUnlock();
  EXPECT_EQ(kyxHostConfigTestCards_ReportCount(topology), 1);
  EXPECT_EQ(listener.CountOf("*"), 0);
  FConfig->EndpointsUnlock();
  EXPECT_EQ(kyxHostConfigTestCards_ReportCount(topology), 2);
  EXPECT_EQ(listener.CountOf("*", FConfig->EndpointsGet()), 1);
  EXPECT_EQ(FConfig->EndpointsLockCount(), 0);

  // A release without requests rebuilds nothing; one too many is a fault.
  FConfig->EndpointsLock();
  FConfig->EndpointsUnlock();
  EXPECT_EQ(kyxHostConfigTestCards_ReportCount(topology), 2);
  EXPECT_THROW(FConfig->EndpointsUnlock(), EAssertionFailed);
}

// --- Graph lookups ------------------------------------------------------------------------------

TEST_F(hcRoot_Fixture, PinsPointsComponentsAndNodesTranslateBothWays) {
  TkyxSonyx_MeasurementHostDeviceInterface* topo1 = hcTree_Interface(FConfig.get(), TopoPath(1));
  TkyxSonyx_MeasurementHostDevicePin* mic = Pin(TopoPath(1), CkyxHostTestCard_TopoPinMicrophone);
  TkyxSonyxworkConnectionPointBase* point = FConfig->NetworkConnectionPoint_ByPinGet(mic);
  EXPECT_EQ(point->ComponentGet()->DeviceIdGet(), 1);
  EXPECT_EQ(point->ComponentGet()->InterfaceIdGet(), 1);
  EXPECT_EQ(point->ComponentGet()->NodeIdGet(), kyxSonyxworkNodeIdInterface);
  EXPECT_EQ(point->PinIdGet(), uint32_t(CkyxHostTestCard_TopoPinMicrophone));
  EXPECT_EQ(FConfig->NetworkConnectionPoint_PinGet(point), mic);
  EXPECT_EQ(FConfig->InterfaceOf(point), topo1);
  EXPECT_EQ(FConfig->NetworkComponentGet(topo1, kyxSonyxworkNodeIdInterface), point->ComponentGet());

  TkyxSonyxworkComponentBase* mux = FConfig->NetworkComponentGet(topo1, CkyxHostTestCard_TopoNodeCaptureMux);
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* node = FConfig->NodeByNetworkComponentGet(mux);
  EXPECT_EQ(node->Id(), uint32_t(CkyxHostTestCard_TopoNodeCaptureMux));
  EXPECT_EQ(node->TopologyGet(), topo1->TopologyGet());

  // A point on a node is no pin; positions outside the lists are the lists' errors.
  TkyxSonyxworkConnectionPointBase* nodePoint = FConfig->NetworkGet()->ConnectionPointByIndexGet(0);
  for (int32_t i = 0; nodePoint->ComponentGet()->NodeIdGet() == kyxSonyxworkNodeIdInterface; ++i)
    nodePoint = FConfig->NetworkGet()->ConnectionPointByIndexGet(i);
  EXPECT_THROW(FConfig->NetworkConnectionPoint_PinGet(nodePoint), EAssertionFailed);
  TkyxSonyxwork far;
  TkyxSonyxworkConnectionPointBase* nowhere =
      far.ConnectionPointForce(7, 0, kyxSonyxworkNodeIdInterface, 0, kyxqzcctInbound, false);
  try {
    FConfig->NetworkConnectionPoint_PinGet(nowhere);
    ADD_FAILURE();
  } catch (const EListError& e) {
    EXPECT_EQ(std::string(e.what()), "List Index out of bounds: 7");
  }
  EXPECT_THROW(FConfig->NetworkComponentGet(topo1, 55), EListError);
}

TEST_F(hcRoot_Fixture, InterfaceLookupTakesBothLinkFormsAndLeavesIndicesWhenNothingMatches) {
  int32_t device = -5;
  int32_t iface = -6;
  EXPECT_FALSE(FConfig->InterfaceLookup("\\??\\virtual#nothing", device, iface));
  EXPECT_EQ(device, -5);
  EXPECT_EQ(iface, -6);
  // The enumeration's form and the form a physical connection names.
  const std::string path = TopoPath(1);
  ASSERT_EQ(path.substr(0, 4), "\\\\?\\");
  for (const std::string& name : {path, "\\??\\" + path.substr(4)}) {
    SCOPED_TRACE(name);
    device = iface = -1;
    ASSERT_TRUE(FConfig->InterfaceLookup(name, device, iface));
    EXPECT_EQ(device, 1);
    EXPECT_EQ(iface, 1);
  }
}

TEST_F(hcRoot_Fixture, LinkedCardsLeadOneWayAndJackPinsFindTheirSoftwarePins) {
  // Card 0's speakers are wired to card 1's line input.
  TkyxSonyx_MeasurementHostDevicePin* play0 = Pin(WavePath(0), CkyxVirtualCard_WavePinRender);
  TkyxSonyx_MeasurementHostDevicePin* rec0 = Pin(WavePath(0), CkyxVirtualCard_WavePinCapture);
  TkyxSonyx_MeasurementHostDevicePin* play1 = Pin(WavePath(1), CkyxVirtualCard_WavePinRender);
  TkyxSonyx_MeasurementHostDevicePin* rec1 = Pin(WavePath(1), CkyxVirtualCard_WavePinCapture);
  EXPECT_TRUE(FConfig->PathExists(play0, rec1));
  EXPECT_FALSE(FConfig->PathExists(rec1, play0));
  EXPECT_FALSE(FConfig->PathExists(play1, rec0));

  TkyxSonyx_MeasurementHostDevicePin* mic0 = Pin(TopoPath(0), CkyxHostTestCard_TopoPinMicrophone);
  EXPECT_EQ(FConfig->SoftwarePinLookup(mic0, kyxqzcctOutbound), rec0);
  TkyxSonyx_MeasurementHostDevicePin* speakers1 = Pin(TopoPath(1), CkyxHostTestCard_TopoPinSpeakers);
  EXPECT_EQ(FConfig->SoftwarePinLookup(speakers1, kyxqzcctInbound), play1);
  // The endpoints of jack pins looked theirs up after the synchronisation.
  EXPECT_EQ(Endpoint(TopoPath(0), CkyxHostTestCard_TopoPinMicrophone)->SoftwarePinGet(), rec0);
  EXPECT_EQ(Endpoint(TopoPath(1), CkyxHostTestCard_TopoPinSpeakers)->SoftwarePinGet(), play1);
  // CD audio of card 0 is mixed into its speakers and so reaches card 1's recording.
  EXPECT_EQ(Endpoint(TopoPath(0), CkyxHostTestCard_TopoPinCdIn)->SoftwarePinGet(), rec1);
  EXPECT_THROW(FConfig->SoftwarePinLookup(nullptr, kyxqzcctInbound), EAssertionFailed);
}

// --- Devices leaving -----------------------------------------------------------------------------

TEST_F(hcRoot_Fixture, DeviceFreedWhileListedLeavesTheGraphAndTakesItsEndpoints) {
  const std::vector<std::string> before = hcTree_EndpointIds(FConfig.get());
  delete FConfig->DevicesGet()->ItemGet(1);
  ASSERT_EQ(FConfig->DevicesGet()->Count(), 1);
  TkyxSonyxwork* graph = FConfig->NetworkGet();
  for (int32_t i = 0; i < graph->ComponentCount(); ++i)
    EXPECT_EQ(graph->ComponentByIndexGet(i)->DeviceIdGet(), 0);
  std::vector<std::string> kept;
  for (const std::string& id : before)
    if (id.find("hroot1") == std::string::npos) kept.push_back(id);
  // Card 0's speakers lost their partner and became an end of the graph.
  kept.push_back(TopoPath(0) + "::1");
  EXPECT_EQ(hcTree_EndpointIds(FConfig.get()), kept);
  EXPECT_THROW(FConfig->EndpointIdResolve(WavePath(1) + "::0"), EkyxNotSupported);
}

// --- Copy, compare, load ------------------------------------------------------------------------

TEST_F(hcRoot_Fixture, EqualityLooksAtTheDevicesOnly) {
  std::unique_ptr<TkyxSonyx_MeasurementHostConfiguration> copy(
      static_cast<TkyxSonyx_MeasurementHostConfiguration*>(FConfig->Clone()));
  EXPECT_TRUE(copy->Equals(FConfig.get()));
  copy->EndpointsGet()->Delete(0);
  copy->PresentationOptions()->IncludeSysAudioDeviceSet(true);
  copy->SystemIdSet("elsewhere");
  EXPECT_TRUE(copy->Equals(FConfig.get()));
  EXPECT_TRUE(FConfig->Equals(copy.get()));
  copy->DevicesGet()->Delete(1);
  EXPECT_FALSE(copy->Equals(FConfig.get()));
  EXPECT_FALSE(FConfig->Equals(nullptr));
}

TEST_F(hcRoot_Fixture, CopyStandsOnItsOwnTree) {
  FConfig->SystemIdSet("bench");
  FConfig->PresentationOptions()->DevicesDisconnectedHideSet(false);
  std::unique_ptr<TkyxSonyx_MeasurementHostConfiguration> copy(
      static_cast<TkyxSonyx_MeasurementHostConfiguration*>(FConfig->Clone()));
  EXPECT_FALSE(copy->IsHwConnected());
  EXPECT_EQ(copy->SystemId(), "bench");
  EXPECT_FALSE(copy->PresentationOptions()->DevicesDisconnectedHide());
  ASSERT_EQ(hcTree_EndpointIds(copy.get()), hcTree_EndpointIds(FConfig.get()));
  for (int32_t i = 0; i < copy->DevicesGet()->Count(); ++i)
    EXPECT_EQ(copy->DevicesGet()->ItemGet(i)->Host(), copy.get());
  for (int32_t i = 0; i < copy->EndpointsGet()->Count(); ++i) {
    TkyxSonyx_MeasurementHostEndpoint* endpoint = copy->EndpointsGet()->ItemGet(i);
    SCOPED_TRACE(endpoint->Id());
    EXPECT_EQ(endpoint->ClassType(), FConfig->EndpointsGet()->ItemGet(i)->ClassType());
    EXPECT_EQ(endpoint->Host(), copy.get());
    EXPECT_EQ(endpoint->AssociatedPin(), copy->EndpointIdResolve(endpoint->Id()));
    EXPECT_NE(endpoint->AssociatedPin(), FConfig->EndpointsGet()->ItemGet(i)->AssociatedPin());
  }
  // Assigning again replaces the devices, and with their pins the endpoints.
  copy->Assign(FConfig.get());
  ASSERT_EQ(hcTree_EndpointIds(copy.get()), hcTree_EndpointIds(FConfig.get()));
  for (int32_t i = 0; i < copy->EndpointsGet()->Count(); ++i) {
    TkyxSonyx_MeasurementHostEndpoint* endpoint = copy->EndpointsGet()->ItemGet(i);
    EXPECT_EQ(endpoint->AssociatedPin(), copy->EndpointIdResolve(endpoint->Id())) << endpoint->Id();
  }
  EXPECT_THROW(FConfig->Assign(FConfig->PresentationOptions()), EInvalidCast);
}

TEST_F(hcRoot_Fixture, LoadedTreeBindsItsEndpointsByTheirStoredIds) {
  const std::string xml = hcTree_ConfigToXml(FConfig.get());
  std::unique_ptr<TkyxSonyx_MeasurementHostConfiguration> loaded = hcTree_ConfigFromXml(xml);
  EXPECT_TRUE(loaded->Equals(FConfig.get()));
  EXPECT_FALSE(loaded->IsHwConnected());
  EXPECT_EQ(loaded->EndpointsLockCount(), 0);
  ASSERT_EQ(hcTree_EndpointIds(loaded.get()), hcTree_EndpointIds(FConfig.get()));
  for (int32_t i = 0; i < loaded->EndpointsGet()->Count(); ++i) {
    TkyxSonyx_MeasurementHostEndpoint* endpoint = loaded->EndpointsGet()->ItemGet(i);
    SCOPED_TRACE(endpoint->Id());
    EXPECT_EQ(endpoint->ClassType(), FConfig->EndpointsGet()->ItemGet(i)->ClassType());
    EXPECT_EQ(endpoint->Host(), loaded.get());
    EXPECT_EQ(endpoint->AssociatedPin(), loaded->EndpointIdResolve(endpoint->Id()));
    // Stored trees are plain data.
    EXPECT_FALSE(endpoint->IsPinConnected());
  }
  EXPECT_EQ(loaded->NetworkGet()->ConnectionCount(), FConfig->NetworkGet()->ConnectionCount());
  // What a loaded tree stores loads to the same again.
  const std::string again = hcTree_ConfigToXml(loaded.get());
  EXPECT_EQ(hcTree_ConfigToXml(hcTree_ConfigFromXml(again).get()), again);

  // An id that names no pin of the stored tree is refused with the file.
  std::string broken = xml;
  const std::string id = Endpoint(TopoPath(1), CkyxHostTestCard_TopoPinMicrophone)->Id();
  const size_t at = broken.find(id);
  ASSERT_NE(at, std::string::npos);
  broken.replace(at, id.size(), TopoPath(1) + "::9");
  EXPECT_ANY_THROW(hcTree_ConfigFromXml(broken));
}

// --- Controls -----------------------------------------------------------------------------------

TEST_F(hcRoot_Fixture, ControlsListGathersWithoutOwningAndAnnouncesAKnownControlAgain) {
  std::unique_ptr<TkyxSonyx_MeasurementHostControl> control(Create<TkyxSonyx_MeasurementHostControl>());
  TkyxSonyx_MeasurementHostControls* controls = FConfig->ControlsGet();
  // The cards' own controls are listed already.
  const int32_t before = controls->Count();
  hcRoot_Listener listener(controls);
  FConfig->ControlsUpdate(control.get(), "ItemAdded");
  FConfig->ControlsUpdate(control.get(), "ItemAdded");
  EXPECT_EQ(controls->Count(), before + 1);
  EXPECT_EQ(listener.CountOf("ItemAdded", control.get()), 2);
  FConfig->ControlsUpdate(control.get(), "Value");
  EXPECT_EQ(listener.Names.size(), 2u);
  FConfig->ControlsUpdate(control.get(), "ItemExtracted");
  FConfig->ControlsUpdate(control.get(), "ItemExtracted");
  EXPECT_EQ(controls->Count(), before);
  EXPECT_EQ(listener.CountOf("ItemExtracted", control.get()), 1);
  // Still there: the list never owned it.
  EXPECT_EQ(control->ClassType(), TkyxSonyx_MeasurementHostControl::StaticClass());
}

// --- Merge --------------------------------------------------------------------------------------

TEST_F(hcRoot_Fixture, MergeOfNothingChangesNothing) {
  hcRoot_Listener devices(FConfig->DevicesGet());
  hcRoot_Listener endpoints(FConfig->EndpointsGet());
  const std::vector<std::string> ids = hcTree_EndpointIds(FConfig.get());
  FConfig->Merge(nullptr);
  EXPECT_TRUE(devices.Names.empty());
  EXPECT_TRUE(endpoints.Names.empty());
  EXPECT_EQ(hcTree_EndpointIds(FConfig.get()), ids);
}

TEST_F(hcRoot_Fixture, MergeAddsTheDevicesItLacksAndAnnouncesWhatIsNew) {
  std::unique_ptr<TkyxSonyx_MeasurementHostConfiguration> target = hcTree_ConfigFromXml();
  hcTree_Fill(target.get(), "hroot0");
  ASSERT_EQ(target->DevicesGet()->Count(), 1);
  const std::vector<std::string> before = hcTree_EndpointIds(target.get());
  TkyxSonyx_MeasurementHostDevice* kept = target->DevicesGet()->ItemGet(0);
  hcRoot_Listener devices(target->DevicesGet());
  hcRoot_Listener endpoints(target->EndpointsGet());
  FConfig->PresentationOptions()->IncludeSysAudioDeviceSet(true);

  auto script = MakeRef<TScriptedPromptService>();
  TPromptServiceScope scope(script);
  target->Merge(FConfig.get());

  EXPECT_TRUE(script->Prompts().empty());
  EXPECT_TRUE(target->PresentationOptions()->IncludeSysAudioDevice());
  ASSERT_EQ(target->DevicesGet()->Count(), 2);
  EXPECT_EQ(target->DevicesGet()->ItemGet(0), kept);
  TkyxSonyx_MeasurementHostDevice* added = target->DevicesGet()->ItemGet(1);
  EXPECT_NE(added, FConfig->DevicesGet()->ItemGet(1));
  EXPECT_EQ(added->Host(), target.get());
  EXPECT_TRUE(added->Equals(FConfig->DevicesGet()->ItemGet(1)));
  EXPECT_EQ(devices.CountOf("ItemAdded", added), 1);
  EXPECT_EQ(devices.CountOf("ItemAdded"), 1);

  // The endpoints of the new device, each announced once; the old ones not
  // again. Card 0's speakers had an endpoint before card 1 was linked to
  // them, and endpoints are never removed.
  ASSERT_EQ(target->EndpointsGet()->Count(), FConfig->EndpointsGet()->Count() + 1);
  TkyxSonyx_MeasurementHostEndpoint* speakers = nullptr;
  EXPECT_TRUE(target->EndpointsGet()->Find(TopoPath(0) + "::1", speakers));
  for (const std::string& id : hcTree_EndpointIds(FConfig.get()))
    EXPECT_TRUE(target->EndpointsGet()->Find(id, speakers)) << id;
  for (int32_t i = 0; i < target->EndpointsGet()->Count(); ++i) {
    TkyxSonyx_MeasurementHostEndpoint* endpoint = target->EndpointsGet()->ItemGet(i);
    const bool old = std::find(before.begin(), before.end(), endpoint->Id()) != before.end();
    EXPECT_EQ(endpoints.CountOf("ItemAdded", endpoint), old ? 0 : 1) << endpoint->Id();
    EXPECT_EQ(endpoint->AssociatedPin(), target->EndpointIdResolve(endpoint->Id()));
  }
  // Changes of endpoints reach the list's observers once they are announced.
  TkyxSonyx_MeasurementHostEndpoint* last = target->EndpointsGet()->ItemGet(target->EndpointsGet()->Count() - 1);
  last->PropertyChanged(last, "Probe");
  EXPECT_EQ(endpoints.CountOf("Probe", last), 1);
}

TEST_F(hcRoot_Fixture, EndpointThatCannotBeAssignedAsksOnceAndCancelStops) {
  std::unique_ptr<TkyxSonyx_MeasurementHostConfiguration> source(
      static_cast<TkyxSonyx_MeasurementHostConfiguration*>(FConfig->Clone()));
  // Endpoints of hardware this configuration never had.
  source->EndpointsGet()->Add(Create<TkyxSonyx_MeasurementHostEndpoint>("\\\\?\\gone#a::1"));
  source->EndpointsGet()->Add(Create<TkyxSonyx_MeasurementHostEndpoint>("\\\\?\\gone#b::2"));
  auto script = MakeRef<TScriptedPromptService>();
  TPromptServiceScope scope(script);

  script->AnswerAdd(mrOk);
  script->AnswerAdd(mrOk);
  FConfig->Merge(source.get());
  ASSERT_EQ(script->Prompts().size(), 2u);
  const TPromptRequest first = script->Prompts()[0];
  EXPECT_EQ(first.Caption, "Confirmation");
  EXPECT_EQ(first.DlgType, mtConfirmation);
  EXPECT_EQ(first.Buttons, (TMsgDlgButtons{mbOK, mbCancel}));
  EXPECT_EQ(first.Text,
            "Could not save endpoint \"\" information:\r\n  Invalid Endpoint Id: #\\\\?\\gone#a::1\r\nIgnore?");
  EXPECT_NE(script->Prompts()[1].Text.find("#\\\\?\\gone#b::2"), std::string::npos);

  auto cancel = MakeRef<TScriptedPromptService>();
  TPromptServiceScope cancelScope(cancel);
  cancel->AnswerAdd(mrCancel);
  EXPECT_THROW(FConfig->Merge(source.get()), EListError);
  EXPECT_EQ(cancel->Prompts().size(), 1u);
  EXPECT_EQ(FConfig->EndpointsLockCount(), 0);
}

// Card 0's speakers kept their endpoint when card 1 was merged in and linked
// to them: the copy holds that stale endpoint as well, bound to its own pin,
// and a copy assigned from a tree without it loses it.
TEST_F(hcRoot_Fixture, CopyTakesTheSourcesStaleEndpointsAndOnlyThose) {
  std::unique_ptr<TkyxSonyx_MeasurementHostConfiguration> stale = hcTree_ConfigFromXml();
  hcTree_Fill(stale.get(), "hroot0");
  stale->Merge(FConfig.get());
  ASSERT_EQ(stale->EndpointsGet()->Count(), FConfig->EndpointsGet()->Count() + 1);

  std::unique_ptr<TkyxSonyx_MeasurementHostConfiguration> copy(
      static_cast<TkyxSonyx_MeasurementHostConfiguration*>(stale->Clone()));
  ASSERT_EQ(hcRoot_SortedIds(copy.get()), hcRoot_SortedIds(stale.get()));
  for (int32_t i = 0; i < copy->EndpointsGet()->Count(); ++i) {
    TkyxSonyx_MeasurementHostEndpoint* endpoint = copy->EndpointsGet()->ItemGet(i);
    SCOPED_TRACE(endpoint->Id());
    EXPECT_EQ(endpoint->ClassType(), stale->EndpointsGet()->ByIdGet(endpoint->Id())->ClassType());
    EXPECT_EQ(endpoint->Host(), copy.get());
    EXPECT_EQ(endpoint->AssociatedPin(), copy->EndpointIdResolve(endpoint->Id()));
  }

  copy->Assign(FConfig.get());
  EXPECT_EQ(hcRoot_SortedIds(copy.get()), hcRoot_SortedIds(FConfig.get()));
  for (int32_t i = 0; i < copy->EndpointsGet()->Count(); ++i) {
    TkyxSonyx_MeasurementHostEndpoint* endpoint = copy->EndpointsGet()->ItemGet(i);
    EXPECT_EQ(endpoint->AssociatedPin(), copy->EndpointIdResolve(endpoint->Id())) << endpoint->Id();
  }
}

// Assign and Merge synchronise inside their endpoint lock; the release of
// the lock finds the requests served and rebuilds nothing again.
TEST_F(hcRoot_Fixture, AssignAndMergeSynchroniseOnce) {
  std::unique_ptr<TkyxSonyx_MeasurementHostConfiguration> target = hcTree_ConfigFromXml();
  hcTree_Fill(target.get(), "hroot0");
  TkyxSonyx_MeasurementHostDeviceInterfaceTopology* topology =
      kyxHostConfigTestCards_TopologyBreak(hcTree_Interface(target.get(), TopoPath(0)));
  target->EndpointsSynchronize();
  const int32_t reported = hcRoot_BreakReportCount(topology);
  ASSERT_GT(reported, 0);
  // A source with card 1 only leaves card 0's broken topology as it is. Its
  // line input is an endpoint there, not here: the prompt is answered.
  std::unique_ptr<TkyxSonyx_MeasurementHostConfiguration> source = hcTree_ConfigFromXml();
  hcTree_Fill(source.get(), "hroot1");
  auto script = MakeRef<TScriptedPromptService>();
  TPromptServiceScope scope(script);
  script->AnswerAdd(mrOk);
  target->Merge(source.get());
  EXPECT_EQ(hcRoot_BreakReportCount(topology), reported + 1);
  EXPECT_EQ(target->DevicesGet()->Count(), 2);
  EXPECT_EQ(target->EndpointsLockCount(), 0);

  // A copy takes the reports along and adds the one of its own
  // synchronisation, made anew or assigned again.
  std::unique_ptr<TkyxSonyx_MeasurementHostConfiguration> copy(
      static_cast<TkyxSonyx_MeasurementHostConfiguration*>(target->Clone()));
  EXPECT_EQ(hcRoot_BreakReportCount(hcTree_Interface(copy.get(), TopoPath(0))->TopologyGet()), reported + 2);
  copy->Assign(target.get());
  EXPECT_EQ(hcRoot_BreakReportCount(hcTree_Interface(copy.get(), TopoPath(0))->TopologyGet()), reported + 2);
  EXPECT_EQ(copy->EndpointsLockCount(), 0);
}

// A merge whose synchronisation fails still closes its batch: the added
// device reaches the list's observers and no lock is left behind.
TEST_F(hcRoot_Fixture, MergeThatFailsToSynchroniseStillAnnouncesWhatItAdded) {
  std::unique_ptr<TkyxSonyx_MeasurementHostConfiguration> target = hcTree_ConfigFromXml();
  hcTree_Fill(target.get(), "hroot0");
  hcRoot_EndpointClassBreak(target.get(), WavePath(0) + "::" + std::to_string(CkyxVirtualCard_WavePinRender));
  std::unique_ptr<TkyxSonyx_MeasurementHostConfiguration> source = hcTree_ConfigFromXml();
  hcTree_Fill(source.get(), "hroot1");
  hcRoot_Listener devices(target->DevicesGet());
  EXPECT_THROW(target->Merge(source.get()), EAssertionFailed);
  EXPECT_EQ(target->EndpointsLockCount(), 0);
  ASSERT_EQ(target->DevicesGet()->Count(), 2);
  EXPECT_EQ(devices.CountOf("ItemAdded", target->DevicesGet()->ItemGet(1)), 1);
}

// --- Local --------------------------------------------------------------------------------------


// Notes that the object it watches was freed.
class hcRoot_FreeWatch : public TObject {
public:
  void Freed(TObject*) { IsFreed = true; }
  bool IsFreed = false;
};

// The local configuration's life, to be run in a process of its own: Local
// lives until the module's finalisation, which this test program runs only
// at its end. The process leaves without the program's exit work.
int hcRoot_LocalLifeCheck() {
  TkyxHostConfigTestCards cards(2, "hlocal");
  TkyxSonyx_MeasurementHostConfiguration* local = TkyxSonyx_MeasurementHostConfiguration::Local();
  if (TkyxSonyx_MeasurementHostConfiguration::Local() != local) return 3;
  if (!local->IsLocal() || !local->IsHwConnected()) return 4;
  if (local->EndpointsGet()->Count() != 10) return 5;
  hcRoot_FreeWatch watch;
  local->FreeNotificationForce(TNotifyEvent::Of(&watch, &hcRoot_FreeWatch::Freed));
  if (!TkyxUnitController::Instance()->FinalizeUnits()) return 6;
  if (!watch.IsFreed) return 7;
  if (TkyxSonyx_MeasurementHostConfiguration::IsLocal(local)) return 8;
  return 0;
}

TEST(hcRoot_Local, LocalIsOneConnectedInstanceThatOnlyTheFinalisationFrees) {
  // A process started afresh, not a fork of this one: a fork keeps the locks
  // that the other threads of this process held at that moment, and the
  // earlier tests of the run decide which threads those are.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(hcRoot_LocalLifeCheck()), testing::ExitedWithCode(0), "")
      << "3: two instances, 4: not local or not connected, 5: endpoints, 6: finalisation failed, "
         "7: Local not freed, 8: still local";
}

TEST(hcRoot_LocalDeathTest, FreeingLocalDirectlyFailsTheConsistencyCheck) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TkyxHostConfigTestCards cards(1, "hlfree");
        delete TkyxSonyx_MeasurementHostConfiguration::Local();
      },
      "Assertion failure \\(.*kyxMeasurementChannelSettings\\.cpp");
}

// --- Endpoint core ------------------------------------------------------------------------------

TEST_F(hcRoot_Fixture, EndpointListFindsIdsExactly) {
  TkyxSonyx_MeasurementHostEndpoints* endpoints = FConfig->EndpointsGet();
  const std::string id = Endpoint(TopoPath(0), CkyxHostTestCard_TopoPinMicrophone)->Id();
  TkyxSonyx_MeasurementHostEndpoint* found = nullptr;
  EXPECT_TRUE(endpoints->Find(id, found));
  EXPECT_EQ(found->Id(), id);
  // Ids differing in case are different endpoints, though they name the same pin.
  EXPECT_FALSE(endpoints->Find(UpperCase(id), found));
  EXPECT_EQ(found, nullptr);
  struct TRow {
    std::string Id;
    std::string Message;
  };
  for (const TRow& row : std::vector<TRow>{{"", "Invalid Endpoint Id: #<empty>"},
                                           {UpperCase(id), "Invalid Endpoint Id: #" + UpperCase(id)}}) {
    try {
      endpoints->ByIdGet(row.Id);
      ADD_FAILURE() << row.Id;
    } catch (const EListError& e) {
      EXPECT_EQ(std::string(e.what()), row.Message);
    }
  }
}

TEST_F(hcRoot_Fixture, EndpointBindsOnlyToThePinItsIdNames) {
  TkyxSonyx_MeasurementHostDevicePin* mic = Pin(TopoPath(0), CkyxHostTestCard_TopoPinMicrophone);
  std::unique_ptr<TkyxSonyx_MeasurementHostEndpoint> endpoint(
      Create<TkyxSonyx_MeasurementHostEndpoint>(FConfig->EndpointIdGenerate(mic)));
  EXPECT_EQ(endpoint->Host(), nullptr);
  EXPECT_FALSE(endpoint->IsPinConnected());
  hcRoot_Listener listener(endpoint.get());
  endpoint->AssociatedPinSet(mic);
  EXPECT_EQ(endpoint->Host(), FConfig.get());
  EXPECT_EQ(endpoint->AssociatedPin(), mic);
  EXPECT_TRUE(endpoint->IsPinConnected());
  EXPECT_EQ(listener.CountOf("IsPinConnected"), 1);
  const size_t heard = listener.Names.size();
  endpoint->AssociatedPinSet(mic);
  EXPECT_EQ(listener.Names.size(), heard) << "the same pin again is no change";

  TkyxSonyx_MeasurementHostDevicePin* line = Pin(TopoPath(0), CkyxHostTestCard_TopoPinLineIn);
  try {
    endpoint->AssociatedPinSet(line);
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("kyxMeasurementChannelSettings"), std::string::npos) << e.what();
  }
  EXPECT_EQ(endpoint->AssociatedPin(), mic);
  // Another configuration's pin is refused as well.
  std::unique_ptr<TkyxSonyx_MeasurementHostConfiguration> other(
      static_cast<TkyxSonyx_MeasurementHostConfiguration*>(FConfig->Clone()));
  EXPECT_THROW(endpoint->AssociatedPinSet(hcTree_Pin(other.get(), TopoPath(0), CkyxHostTestCard_TopoPinMicrophone)),
               EAssertionFailed);
  EXPECT_THROW(endpoint->HostSet(other.get()), EAssertionFailed);

  endpoint->AssociatedPinSet(nullptr);
  EXPECT_EQ(endpoint->AssociatedPin(), nullptr);
  EXPECT_FALSE(endpoint->IsPinConnected());
  EXPECT_EQ(listener.CountOf("IsPinConnected"), 2);
}

TEST_F(hcRoot_Fixture, EndpointGoesWithItsPinAndForgetsAFreedSoftwarePin) {
  TkyxSonyx_MeasurementHostEndpoints* endpoints = FConfig->EndpointsGet();
  const int32_t count = endpoints->Count();
  TkyxSonyx_MeasurementHostEndpoint* mic = Endpoint(TopoPath(0), CkyxHostTestCard_TopoPinMicrophone);
  TkyxSonyx_MeasurementHostEndpoint* cd = Endpoint(TopoPath(0), CkyxHostTestCard_TopoPinCdIn);
  ASSERT_EQ(mic->SoftwarePinGet(), Pin(WavePath(0), CkyxVirtualCard_WavePinCapture));
  hcRoot_Listener listener(mic);

  // The wave interface goes, and with it the software pins: their endpoints
  // go, the microphone's stays and no longer names its software pin.
  TkyxSonyx_MeasurementHostDeviceInterfaces* interfaces = FConfig->DevicesGet()->ItemGet(0)->Interfaces();
  interfaces->Delete(interfaces->IndexOf(hcTree_Interface(FConfig.get(), WavePath(0))));
  TkyxSonyx_MeasurementHostEndpoint* found = nullptr;
  EXPECT_FALSE(endpoints->Find(WavePath(0) + "::2", found));
  EXPECT_FALSE(endpoints->Find(WavePath(0) + "::0", found));
  EXPECT_EQ(endpoints->Count(), count - 2);
  EXPECT_TRUE(endpoints->Contains(mic));
  EXPECT_EQ(mic->SoftwarePinGet(), nullptr);
  EXPECT_EQ(listener.CountOf("SoftwarePin"), 1) << "the look after the device's change found none";
  mic->SoftwarePinCheckRefresh();
  EXPECT_EQ(listener.CountOf("SoftwarePin"), 1) << "an unchanged result is not announced";
  EXPECT_TRUE(endpoints->Contains(cd));
}

TEST_F(hcRoot_Fixture, IODisableStopsReadyEndpointsOnly) {
  TkyxSonyx_MeasurementHostEndpoint* recording = Endpoint(WavePath(0), CkyxVirtualCard_WavePinCapture);
  TkyxSonyx_MeasurementHostEndpoint* playback = Endpoint(WavePath(0), CkyxVirtualCard_WavePinRender);
  TkyxSonyx_MeasurementHostEndpoint* other = Endpoint(WavePath(1), CkyxVirtualCard_WavePinCapture);
  hcRoot_Listener listener(recording);
  EXPECT_FALSE(recording->IsReady());
  EXPECT_EQ(recording->IODisable(), S_FALSE);
  EXPECT_EQ(listener.CountOf("IODisable"), 0);

  TWaveFormatExtensible format{};
  TWaveFormatExtensibleHelper(format).FormatExtensibleSet(2, 48000, 16, 16, true, WAVE_FORMAT_PCM);
  for (TkyxSonyx_MeasurementHostEndpoint* endpoint : {recording, other}) {
    IRef<IkyxKSFilterPinIO> io = endpoint->AssociatedPin()->KSPinGet()->IOGet();
    ASSERT_GE(io->WaveFormatSet(format), 0);
    ASSERT_TRUE(io->IsValidCheck());
    EXPECT_TRUE(endpoint->IsIOReady());
    EXPECT_TRUE(endpoint->IsReady());
  }
  EXPECT_FALSE(playback->IsReady());

  // Only the endpoints on the interface's pins, and only the ready ones.
  FConfig->EndpointsIODisable(hcTree_Interface(FConfig.get(), WavePath(0)));
  EXPECT_EQ(listener.CountOf("IODisable", recording), 1);
  EXPECT_FALSE(recording->AssociatedPin()->KSPinGet()->IOGet()->IsValidCheck());
  EXPECT_FALSE(recording->IsReady());
  EXPECT_TRUE(other->IsReady());
  EXPECT_EQ(other->IODisable(), S_OK);
  EXPECT_FALSE(other->IsReady());
}

}  // namespace

}  // namespace kyx
