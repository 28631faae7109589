// Endpoint infos and the endpoint-info controller on the virtual-card
// fixtures of tests/data/hostconfig: a small test role over the real
// measurement controller, the live role list (replaced lists, endpoints
// gaining and losing their infos, disconnected endpoints), activity, paths,
// the look-ups and their error texts, failing creations, and the switching
// of multiplexer and mute controls as the card's journal shows it.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/DSP/Measurement/kyxMeasurementController.h"
#include "lib/DSP/Measurement/kyxMeasurementController_EndpointInfos.h"
#include "lib/DSP/Measurement/kyxMeasurementController_Roles.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "lib/MediaServer/Path/kyxMediaStreamPath_Controller.h"
#include "lib/RTL/kyxCommandLine.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TypInfo.h"
#include "platform/rtl/Variant.h"
#include "tests/lib/DSP/kyxHostConfigTestCards.h"

namespace kyx {

// Hears what objects announce and when they go.
class TeiInfos_Watcher : public TkyxPersistent {
  KYX_DECLARE_CLASS(TeiInfos_Watcher, TkyxPersistent)
public:
  void Watch(TObject* AObject) {
    PropertyChangeNotificationAddTo(AObject, TkyxPropertyChangeNotifyEvent::Of(this, &TeiInfos_Watcher::Changed));
  }
  void WatchFree(TObject* AObject) {
    FreeNotificationAddTo(AObject, TNotifyEvent::Of(this, &TeiInfos_Watcher::Gone));
  }
  int32_t CountOf(const std::string& AName) const {
    int32_t n = 0;
    for (const auto& [sender, name] : Heard)
      if (name == AName) ++n;
    return n;
  }
  int32_t CountOf(TObject* ASender, const std::string& AName) const {
    int32_t n = 0;
    for (const auto& [sender, name] : Heard)
      if (sender == ASender && name == AName) ++n;
    return n;
  }

  std::vector<std::pair<TObject*, std::string>> Heard;
  std::vector<TObject*> Freed;
  std::string RefuseName;

private:
  void Changed(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName) {
    Heard.emplace_back(ASender, APropertyName);
    if (!RefuseName.empty() && APropertyName == RefuseName) throw Exception("listener refused " + APropertyName);
  }
  void Gone(TObject* Sender) { Freed.push_back(Sender); }
};
KYX_IMPLEMENT_CLASS(TeiInfos_Watcher) {}

// A role of software pins (with the measurement controller's own test
// first) that records what the base asks of it. Its activity is a set the
// test fills, on top of the base's condition.
class TkyxEndpointInfoController_eiTest : public TkyxEndpointInfoController {
  KYX_DECLARE_CLASS(TkyxEndpointInfoController_eiTest, TkyxEndpointInfoController)
public:
  using TkyxEndpointInfoController::TkyxEndpointInfoController;
  using TkyxEndpointInfoController::ItemCreate;

  bool EndpointAccept(TkyxSonyx_MeasurementHostEndpoint* AEndpoint) override {
    if (!TkyxEndpointInfoController::EndpointAccept(AEndpoint)) return false;
    if (Refused.count(AEndpoint) > 0) return false;
    return AEndpoint->AssociatedPin()->KindGet() == kyxqzmhdpkSoftware;
  }
  TkyxEndpointInfo* EndpointInfoCreate(TkyxSonyx_MeasurementHostEndpoint* AEndpoint) override {
    if (AEndpoint == FailFor) throw Exception("no info for this endpoint");
    return TkyxEndpointInfoController::EndpointInfoCreate(AEndpoint);
  }
  void EndpointActiveUpdate(TkyxEndpointInfo* AEndpointInfo, bool AActive) override {
    ActiveUpdates.emplace_back(AEndpointInfo, AActive);
  }
  void EndpointPathChanged(TkyxEndpointInfo* AEndpointInfo) override { PathChanges.push_back(AEndpointInfo); }
  bool IsEndpointActiveCheck(TkyxEndpointInfo* AEndpointInfo) override {
    return TkyxEndpointInfoController::IsEndpointActiveCheck(AEndpointInfo) &&
           ActiveEndpoints.count(AEndpointInfo->Target()) > 0;
  }
  bool PathConnectionPointAccept(TkyxEndpointInfo* AInfo, TkyxSonyxworkConnectionPointBase* ACP) override {
    Asked.push_back(ACP);
    return AcceptPoints;
  }

  std::set<TkyxSonyx_MeasurementHostEndpoint*> Refused;
  std::set<TkyxSonyx_MeasurementHostEndpoint*> ActiveEndpoints;
  TkyxSonyx_MeasurementHostEndpoint* FailFor = nullptr;
  bool AcceptPoints = true;
  std::vector<std::pair<TkyxEndpointInfo*, bool>> ActiveUpdates;
  std::vector<TkyxEndpointInfo*> PathChanges;
  std::vector<TkyxSonyxworkConnectionPointBase*> Asked;
};
KYX_IMPLEMENT_CLASS(TkyxEndpointInfoController_eiTest) {}

namespace {

class eiInfos_ExceptionHandler final : public TInterfacedObject, public IkyxApplicationExceptionHandler {
public:
  void HandleException(const std::exception& AException) override { Texts.push_back(AException.what()); }
  std::vector<std::string> Texts;
};

// Puts the process's command line back when it goes.
struct eiInfos_CommandLine {
  explicit eiInfos_CommandLine(std::vector<std::string> AArgs) { CommandLineArgsSet(std::move(AArgs)); }
  ~eiInfos_CommandLine() { CommandLineArgsReset(); }
};

// A fixture of tests/data/hostconfig.
std::vector<TkyxVirtualCardJsonCard> eiInfos_FixtureLoad(const std::string& AFile) {
  return TkyxHostConfigTestCards::FixtureLoad(AFile);
}

// The wave and topology filters of the fixtures' cards.
constexpr uint32_t eiInfos_Wave = 0;
constexpr uint32_t eiInfos_Topology = 1;

// Reads of topology node ANode fail from now on.
TkyxVirtualCardQuirk eiInfos_NodeGetFails(uint32_t ANode) {
  TkyxVirtualCardQuirk fails;
  fails.Kind = TkyxVirtualCardQuirkKind::NodeGetFails;
  fails.Filter = eiInfos_Topology;
  fails.Node = ANode;
  return fails;
}

class eiInfos : public testing::Test {
protected:
  // AChange may alter the fixture's cards before they are made.
  void Open(const char* AFile, const std::function<void(std::vector<TkyxVirtualCardJsonCard>&)>& AChange = {}) {
    FWatcher.reset(Create<TeiInfos_Watcher>());
    std::vector<TkyxVirtualCardJsonCard> cards = eiInfos_FixtureLoad(AFile);
    if (AChange) AChange(cards);
    FCards = std::make_unique<TkyxHostConfigTestCards>(std::move(cards));
    FConfig = FCards->ConfigurationConnect();
    FController.reset(Create<TkyxMeasurementController>());
    FController->EndpointsSet(FConfig->EndpointsGet());
    FRole = Create<TkyxEndpointInfoController_eiTest>(FController.get());
  }
  void TearDown() override {
    delete FRole;  // before the controller, which it would follow
    FRole = nullptr;
    FController.reset();
    FConfig.reset();
    FCards.reset();
    FWatcher.reset();
  }

  TkyxSonyx_MeasurementHostEndpoint* Endpoint(uint32_t ACard, uint32_t AFilter, uint32_t APin,
                                              TkyxSonyx_MeasurementHostConfiguration* AConfig = nullptr) const {
    TkyxSonyx_MeasurementHostEndpoint* endpoint = nullptr;
    (AConfig != nullptr ? AConfig : FConfig.get())
        ->EndpointsGet()
        ->Find(FCards->DevicePathGet(ACard, AFilter) + "::" + std::to_string(APin), endpoint);
    EXPECT_NE(endpoint, nullptr) << "no endpoint " << ACard << "/" << AFilter << "/" << APin;
    return endpoint;
  }
  // The friendly names of a role's infos, in list order.
  static std::vector<std::string> Names(const IRef<TkyxEndpointInfoController::_iEndpointInfos>& AInfos) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < AInfos->CountGet(); ++i) names.push_back(AInfos->ItemGet(i)->FriendlyNameGet());
    return names;
  }
  TkyxEndpointInfo* Info(TkyxSonyx_MeasurementHostEndpoint* AEndpoint) const {
    TkyxEndpointInfo* info = nullptr;
    EXPECT_TRUE(FRole->ItemGetCheck(AEndpoint, info));
    return info;
  }
  TkyxSonyx_MeasurementHostControl* Control(const std::string& AName, uint32_t ACard = 0) const {
    TkyxSonyx_MeasurementHostDeviceInterface* topology = FCards->InterfaceGet(FConfig.get(), ACard, eiInfos_Topology);
    for (int32_t i = 0; topology != nullptr && i < topology->ControlsGet()->Count(); ++i)
      if (topology->ControlsGet()->ItemGet(i)->Name() == AName) return topology->ControlsGet()->ItemGet(i);
    ADD_FAILURE() << "no control " << AName;
    return nullptr;
  }
  std::vector<std::string> Journal(uint32_t ACard = 0) const {
    return kyxVirtualCard_JournalLines(FCards->Card(ACard));
  }

  std::unique_ptr<TeiInfos_Watcher> FWatcher;
  std::unique_ptr<TkyxHostConfigTestCards> FCards;
  TkyxHostConfigTestCards_Configuration FConfig;
  std::unique_ptr<TkyxMeasurementController> FController;
  TkyxEndpointInfoController_eiTest* FRole = nullptr;
};

// --- The role's list ---------------------------------------------------------------------

TEST_F(eiInfos, RoleListFollowsAcceptanceAndTheEndpointsOwnChanges) {
  Open("two_input_codec.json");
  IRef<TkyxEndpointInfoController::_iEndpointInfos> infos = FRole->EndpointsGet();
  EXPECT_EQ(FRole->EndpointsGet().get(), infos.get()) << "built once, then kept";
  TkyxSonyx_MeasurementHostEndpoint* playback = Endpoint(0, eiInfos_Wave, 0);
  TkyxSonyx_MeasurementHostEndpoint* capture = Endpoint(0, eiInfos_Wave, 2);
  ASSERT_EQ(infos->CountGet(), 2);
  EXPECT_EQ(infos->ItemGet(0)->Target(), playback) << "in the endpoint list's order";
  EXPECT_EQ(infos->ItemGet(1)->Target(), capture);
  EXPECT_EQ(infos->ItemGet(0)->ControllerGet(), FRole);

  // The role stops accepting the playback endpoint: nothing happens until
  // the endpoint announces a change; then it loses its info.
  FWatcher->WatchFree(infos->ItemGet(0));
  FRole->Refused.insert(playback);
  EXPECT_EQ(infos->CountGet(), 2);
  playback->PropertyChanged("Status");
  ASSERT_EQ(infos->CountGet(), 1);
  EXPECT_EQ(infos->ItemGet(0)->Target(), capture);
  EXPECT_EQ(FWatcher->Freed.size(), 1u) << "the info is freed with its place in the list";
  TkyxEndpointInfo* found = nullptr;
  EXPECT_FALSE(FRole->ItemGetCheck(playback, found));
  EXPECT_EQ(found, nullptr);

  // Accepted again: a new info, back at its place in the list's order.
  FRole->Refused.clear();
  playback->PropertyChanged("Status");
  ASSERT_EQ(infos->CountGet(), 2);
  EXPECT_EQ(infos->ItemGet(0)->Target(), playback);
  EXPECT_EQ(FRole->ItemGetAssert(playback), infos->ItemGet(0));

  // Any change the role announces re-tests every endpoint.
  FRole->Refused = {playback, capture};
  FRole->PropertyChanged("Anything");
  EXPECT_EQ(infos->CountGet(), 0);
}

TEST_F(eiInfos, ReplacedEndpointListGivesNewListsWhileOldHandlesKeepTheirs) {
  Open("two_input_codec.json");
  IRef<TkyxEndpointInfoController::_iEndpointInfos> old = FRole->EndpointsGet();
  ASSERT_EQ(old->CountGet(), 2);
  TkyxEndpointInfo* oldInfo = old->ItemGet(0);
  FWatcher->WatchFree(oldInfo);
  FWatcher->Watch(FRole);
  IRef<TkyxEndpointInfoController::_iEndpointInfos> appInputOld = FController->AppInput()->EndpointsGet();

  TkyxHostConfigTestCards_Configuration second = FCards->ConfigurationConnect();
  FController->EndpointsSet(second->EndpointsGet());
  EXPECT_EQ(FWatcher->CountOf(FRole, "Endpoints"), 1) << "the role announces the new list again";

  IRef<TkyxEndpointInfoController::_iEndpointInfos> fresh = FRole->EndpointsGet();
  EXPECT_NE(fresh.get(), old.get());
  ASSERT_EQ(fresh->CountGet(), 2);
  EXPECT_EQ(fresh->ItemGet(0)->Target(), Endpoint(0, eiInfos_Wave, 0, second.get()));
  EXPECT_NE(FController->AppInput()->EndpointsGet().get(), appInputOld.get()) << "every role builds anew";

  // The old handle still holds its infos over the old endpoints.
  EXPECT_EQ(old->CountGet(), 2);
  EXPECT_EQ(oldInfo->Target(), Endpoint(0, eiInfos_Wave, 0));
  EXPECT_TRUE(FWatcher->Freed.empty());
  old.reset();
  EXPECT_EQ(FWatcher->Freed, std::vector<TObject*>{oldInfo}) << "freed with the last handle";

  // Setting the same list again changes nothing.
  FWatcher->Heard.clear();
  FController->EndpointsSet(second->EndpointsGet());
  EXPECT_EQ(FRole->EndpointsGet().get(), fresh.get());
  EXPECT_EQ(FWatcher->CountOf(FRole, "Endpoints"), 0);

  // The list must go before its configuration, which it watches.
  appInputOld.reset();
  fresh.reset();
  FController->EndpointsSet(FConfig->EndpointsGet());
  second.reset();
}

TEST_F(eiInfos, SwitchingAcceptDisconnectedRetestsEveryEndpoint) {
  Open("two_cards.json");
  TkyxSonyx_MeasurementHostEndpoint* playbackB = Endpoint(1, 0, 0);
  ASSERT_FALSE(playbackB->AssociatedPin()->IsDeviceConnected()) << "the fixture's second card is gone";
  IRef<TkyxEndpointInfoController::_iEndpointInfos> infos = FRole->EndpointsGet();
  FWatcher->Watch(FRole);
  ASSERT_EQ(infos->CountGet(), 2) << "Playback and Capture of the connected card";
  for (int32_t i = 0; i < infos->CountGet(); ++i) EXPECT_TRUE(infos->ItemGet(i)->Target()->AssociatedPin()->IsDeviceConnected());

  FController->AcceptDisconnectedSet(true);
  EXPECT_EQ(FWatcher->CountOf(FRole, "AcceptDisconnected"), 1);
  ASSERT_EQ(infos->CountGet(), 4) << "the same live list, re-tested at once";
  EXPECT_EQ(infos->ItemGet(2)->Target(), playbackB);
  EXPECT_EQ(infos->ItemGet(3)->Target(), Endpoint(1, 0, 3));

  // The real roles follow as well.
  const int32_t appInputs = FController->AppInput()->EndpointsGet()->CountGet();
  FController->AcceptDisconnectedSet(false);
  EXPECT_EQ(infos->CountGet(), 2);
  EXPECT_EQ(FController->AppInput()->EndpointsGet()->CountGet(), appInputs - 1)
      << "the disconnected card's capture pin is no application input any more";
}

TEST_F(eiInfos, RelayFailureGoesToTheExceptionHandler) {
  Open("two_input_codec.json");
  IRef<eiInfos_ExceptionHandler> handler = MakeRef<eiInfos_ExceptionHandler>();
  IRef<IkyxApplicationExceptionHandler> previous = ApplicationExceptionHandlerSet(handler);
  FWatcher->Watch(FRole);
  FWatcher->RefuseName = "AcceptDisconnected";
  EXPECT_NO_THROW(FController->AcceptDisconnectedSet(true));
  ApplicationExceptionHandlerSet(previous);
  EXPECT_TRUE(FController->AcceptDisconnectedGet());
  EXPECT_EQ(handler->Texts, std::vector<std::string>{"listener refused AcceptDisconnected"});
}

TEST_F(eiInfos, FailingCreationIsSkippedUnlessDebugging) {
  Open("two_input_codec.json");
  FRole->FailFor = Endpoint(0, eiInfos_Wave, 0);
  {
    eiInfos_CommandLine debug({"station", "--debug"});
    EXPECT_THROW(FRole->EndpointsGet(), Exception);
  }
  IRef<TkyxEndpointInfoController::_iEndpointInfos> infos = FRole->EndpointsGet();
  ASSERT_EQ(infos->CountGet(), 1) << "the failing endpoint is skipped, the next one follows";
  EXPECT_EQ(infos->ItemGet(0)->Target(), Endpoint(0, eiInfos_Wave, 2));
}

// --- Look-ups and their errors -------------------------------------------------------------

TEST_F(eiInfos, LookUpsAndTheirErrorTexts) {
  Open("two_input_codec.json");
  TkyxSonyx_MeasurementHostEndpoint* playback = Endpoint(0, eiInfos_Wave, 0);
  TkyxSonyx_MeasurementHostEndpoint* speaker = Endpoint(0, eiInfos_Topology, 1);
  const std::string speakerName = speaker->FriendlyNameGet();
  ASSERT_FALSE(speakerName.empty());
  try {
    FRole->ItemGetAssert(speaker);
    ADD_FAILURE() << "a physical pin is no item of the test role";
  } catch (const EListError& E) {
    EXPECT_EQ(std::string(E.what()), "Item for \"" + speakerName + "\" endpoint could not be found");
  }
  TkyxEndpointInfo* info = nullptr;
  EXPECT_THROW(FRole->ItemGetCheck(nullptr, info), EAssertionFailed);

  // A second info for an endpoint of the list, and one for an endpoint the
  // role does not accept.
  FRole->EndpointsGet();
  try {
    delete FRole->ItemCreate(playback);
    ADD_FAILURE() << "a duplicate was made";
  } catch (const EListError& E) {
    EXPECT_EQ(std::string(E.what()), "{eiTest} Duplicate item for \"" + playback->FriendlyNameGet() + "\" endpoint");
  }
  EXPECT_THROW(FRole->ItemCreate(speaker), EAssertionFailed);
  EXPECT_EQ(FRole->EndpointsGet()->CountGet(), 2);

  // The role names the error texts carry.
  EXPECT_EQ(FController->Response()->RoleName(), "Response");
  EXPECT_EQ(FController->AppInput()->RoleName(), "AppInput");
  EXPECT_EQ(FController->StimulusSources()->RoleName(), "StimulusSources");
}

TEST_F(eiInfos, BaseControllerAcceptsWhatTheMeasurementControllerAcceptsAndIsAbstractOtherwise) {
  Open("two_input_codec.json");
  std::unique_ptr<TkyxEndpointInfoController> base(Create<TkyxEndpointInfoController>(FController.get()));
  IRef<TkyxEndpointInfoController::_iEndpointInfos> infos = base->EndpointsGet();
  EXPECT_EQ(infos->CountGet(), FConfig->EndpointsGet()->Count()) << "every endpoint of the connected codec";
  TkyxEndpointInfo* info = infos->ItemGet(0);
  EXPECT_THROW(info->ActiveSet(true), EAbstractError);
  EXPECT_THROW(base->PathConnectionPointAccept(info, nullptr), EAbstractError);
  infos.reset();

  // A view of endpoint infos without the role's maker cannot make an info
  // (it needs its role): the first accepted endpoint fails the assertion.
  using TView = TkyxSonyx_PersistentItemsViewT<TkyxSonyx_MeasurementHostEndpoint, TkyxEndpointInfo>;
  EXPECT_THROW(TView::ViewRefCreate(FConfig->EndpointsGet(),
                                    TkyxFilter<TkyxSonyx_MeasurementHostEndpoint*>::AcceptAll(), TView::_tWrap()),
               EAssertionFailed);
}

// --- Endpoint infos --------------------------------------------------------------------------

TEST_F(eiInfos, CategoryTextsPerPinKindAndCategory) {
  Open("two_input_codec.json");
  std::unique_ptr<TkyxEndpointInfoController> base(Create<TkyxEndpointInfoController>(FController.get()));
  struct {
    uint32_t Filter;
    uint32_t Pin;
    const char* Category;
  } cases[] = {
      {eiInfos_Wave, 0, "(wave)"},        // software pin of the audio category
      // software pin of another category; the name table knows its GUID only
      // in the pin-name group, as the video capture name
      {eiInfos_Wave, 2, "[pinname] VIDEO_CAPTURE"},
      {eiInfos_Topology, 1, "SPEAKER"},
      {eiInfos_Topology, 3, "LINE_CONNECTOR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Category));
    TkyxEndpointInfo* info = nullptr;
    ASSERT_TRUE(base->ItemGetCheck(Endpoint(0, c.Filter, c.Pin), info));
    EXPECT_EQ(info->CategoryGet(), c.Category);
  }

  // A bridge pin of the audio category, not a software pin, reads "(internal)".
  TkyxSonyx_MeasurementHostDevicePin* bridge = FCards->PinGet(FConfig.get(), 0, eiInfos_Topology, 0);
  ASSERT_NE(bridge, nullptr);
  ASSERT_NE(bridge->KindGet(), kyxqzmhdpkSoftware);
  std::unique_ptr<TkyxSonyx_MeasurementHostEndpoint> bridgeEndpoint(
      Create<TkyxSonyx_MeasurementHostEndpoint>(FCards->DevicePathGet(0, eiInfos_Topology) + "::0"));
  bridgeEndpoint->AssociatedPinSet(bridge);
  std::unique_ptr<TkyxEndpointInfo> bridgeInfo(Create<TkyxEndpointInfo>(bridgeEndpoint.get(), base.get()));
  EXPECT_EQ(bridgeInfo->CategoryGet(), "(internal)");
  bridgeInfo.reset();
  bridgeEndpoint->AssociatedPinSet(nullptr);
}

TEST_F(eiInfos, PublishedPropertiesAndNames) {
  Open("two_input_codec.json");
  TkyxSonyx_MeasurementHostEndpoint* capture = Endpoint(0, eiInfos_Wave, 2);
  TkyxEndpointInfo* info = Info(capture);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(GetStrProp(info, "FriendlyName"), capture->FriendlyNameGet());
  EXPECT_EQ(GetStrProp(info, "Status"), capture->StatusGet());
  EXPECT_EQ(GetStrProp(info, "DeviceName"), FCards->DeviceGet(FConfig.get(), 0)->DisplayNameGet())
      << "the card's device, not the filter's interface";
  EXPECT_NE(GetStrProp(info, "DeviceName"), capture->AssociatedPin()->InterfaceGet()->DisplayNameGet());
  EXPECT_EQ(GetPropInfo(info->ClassType(), "Category"), nullptr) << "public, not published";
  FRole->ActiveEndpoints.insert(capture);
  EXPECT_EQ(GetOrdProp(info, "Active"), 1);
}

TEST_F(eiInfos, ActiveSetAlwaysAsksTheRoleAndAnnouncesWhileUpdatesAnnounceOnlyChanges) {
  Open("two_input_codec.json");
  TkyxSonyx_MeasurementHostEndpoint* capture = Endpoint(0, eiInfos_Wave, 2);
  TkyxEndpointInfo* info = Info(capture);
  TkyxEndpointInfo* playbackInfo = Info(Endpoint(0, eiInfos_Wave, 0));
  ASSERT_NE(info, nullptr);
  FWatcher->Watch(info);
  FWatcher->Watch(playbackInfo);

  EXPECT_FALSE(info->ActiveGet());
  info->ActiveSet(false);
  info->ActiveSet(false);
  ASSERT_EQ(FRole->ActiveUpdates.size(), 2u) << "the same value still reaches the role";
  EXPECT_EQ(FRole->ActiveUpdates[1], std::make_pair(info, false));
  EXPECT_EQ(FWatcher->CountOf(info, "Active"), 2) << "and is still announced";

  // The role's state changes without a word: the cached value stays; any
  // change the role announces makes every info recompute, and only a
  // changed one speaks.
  FWatcher->Heard.clear();
  FRole->ActiveEndpoints.insert(capture);
  EXPECT_EQ(FWatcher->CountOf(info, "Active"), 0);
  FRole->PropertyChanged("EndpointActive");
  EXPECT_EQ(FWatcher->CountOf(info, "Active"), 1);
  EXPECT_EQ(FWatcher->CountOf(playbackInfo, "Active"), 0);
  FRole->PropertyChanged("EndpointActive");
  EXPECT_EQ(FWatcher->CountOf(info, "Active"), 1) << "no change, no word";

  // Copying an info hands its activity to the destination's setter.
  FRole->ActiveUpdates.clear();
  playbackInfo->Assign(info);
  EXPECT_EQ(FRole->ActiveUpdates, (std::vector<std::pair<TkyxEndpointInfo*, bool>>{{playbackInfo, true}}));
}

TEST_F(eiInfos, PathAndPartInfosAreMadeOnceAndFollowThePath) {
  Open("two_input_codec.json");
  TkyxSonyx_MeasurementHostEndpoint* capture = Endpoint(0, eiInfos_Wave, 2);
  TkyxEndpointInfo* info = Info(capture);
  ASSERT_NE(info, nullptr);
  TkyxSonyxworkPathController* path = info->PathGet();
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(info->PathGet(), path);
  EXPECT_EQ(path->Target(), capture);
  EXPECT_TRUE(path->TruncateTerminated());

  IRef<TkyxEndpointInfo::_iPathPartInfos> parts = info->PathPartsGet();
  EXPECT_EQ(info->PathPartsGet().get(), parts.get());
  TkyxSonyxworkPath* pathParts = path->PathParts();
  ASSERT_GT(pathParts->Count(), 1) << "the capture pin's way back to the inputs";
  ASSERT_EQ(parts->CountGet(), pathParts->Count());
  for (int32_t i = 0; i < parts->CountGet(); ++i) {
    EXPECT_EQ(parts->ItemGet(i)->Target(), pathParts->ItemTGet(i));
    EXPECT_EQ(parts->ItemGet(i)->Controller(), path);
  }

  // A change of the path is the info's "Path", which the role hears.
  FWatcher->Watch(info);
  path->PropertyChanged("PathParts");
  EXPECT_EQ(FWatcher->CountOf(info, "Path"), 1);
  EXPECT_EQ(FRole->PathChanges, std::vector<TkyxEndpointInfo*>{info});

  // Freeing the endpoint frees its info and with it the path controller.
  FWatcher->WatchFree(info);
  FWatcher->WatchFree(path);
  parts.reset();
  TkyxSonyxworkPathController* kept = path;
  IRef<TkyxEndpointInfoController::_iEndpointInfos> infos = FRole->EndpointsGet();
  delete infos->ItemGet(1);
  EXPECT_EQ(FWatcher->Freed.size(), 2u);
  EXPECT_NE(std::find(FWatcher->Freed.begin(), FWatcher->Freed.end(), kept), FWatcher->Freed.end());
  EXPECT_EQ(infos->CountGet(), 1);
}

TEST_F(eiInfos, OwnConnectionPointIsAcceptedWithoutAskingTheRole) {
  Open("two_input_codec.json");
  TkyxSonyx_MeasurementHostEndpoint* capture = Endpoint(0, eiInfos_Wave, 2);
  TkyxEndpointInfo* info = Info(capture);
  ASSERT_NE(info, nullptr);
  TkyxSonyxworkConnectionPointBase* own = FConfig->NetworkConnectionPoint_ByPinGet(capture->AssociatedPin());
  TkyxSonyxworkConnectionPointBase* other =
      FConfig->NetworkConnectionPoint_ByPinGet(Endpoint(0, eiInfos_Wave, 0)->AssociatedPin());
  ASSERT_NE(own, nullptr);
  ASSERT_NE(other, nullptr);
  FRole->AcceptPoints = false;
  FRole->Asked.clear();
  EXPECT_TRUE(info->PathConnectionPointAccept(own));
  EXPECT_TRUE(FRole->Asked.empty());
  EXPECT_FALSE(info->PathConnectionPointAccept(other));
  EXPECT_EQ(FRole->Asked, std::vector<TkyxSonyxworkConnectionPointBase*>{other});
  EXPECT_FALSE(info->IsOwnConnectionPoint(other));
  EXPECT_FALSE(info->IsOwnConnectionPoint(nullptr));

  // Building the path asks the role about the points beyond the pin only.
  FRole->Asked.clear();
  info->PathGet()->PathParts();
  EXPECT_FALSE(FRole->Asked.empty());
  EXPECT_EQ(std::find(FRole->Asked.begin(), FRole->Asked.end(), own), FRole->Asked.end());
}

// --- Control switching -----------------------------------------------------------------------

TEST_F(eiInfos, MuxCheckUpdateWritesOnlyAReadableDifferentMaster) {
  Open("two_input_codec.json");
  TkyxSonyx_MeasurementHostControl* source = Control("Capture Source");
  TkyxSonyx_MeasurementHostControl* lineMute = Control("Line Mute");
  ASSERT_NE(source, nullptr);
  ASSERT_NE(lineMute, nullptr);
  ASSERT_EQ(lineMute->Master(), nullptr);
  FCards->Card(0)->JournalClear();

  FRole->MuxCheckUpdate(source, 1);
  EXPECT_EQ(Journal(), std::vector<std::string>{}) << "already on input 1";
  FRole->MuxCheckUpdate(lineMute, 2);
  FRole->MuxCheckUpdate(nullptr, 2);
  EXPECT_EQ(Journal(), std::vector<std::string>{}) << "no master, nothing to select";
  FRole->MuxCheckUpdate(source, 2);
  FRole->MuxCheckUpdate(source, 2);
  EXPECT_EQ(Journal(), std::vector<std::string>{"write Capture Source|master|2"});

  // A master that cannot be read goes on answering its last value.
  FCards->Card(0)->QuirkAdd(eiInfos_NodeGetFails(source->NodeId()));
  FRole->MuxCheckUpdate(source, 2);
  EXPECT_EQ(Journal(), std::vector<std::string>{"write Capture Source|master|2"});
}

TEST_F(eiInfos, MuteCheckUpdateWritesEveryDifferingReadableChannel) {
  // The master mute of this card is mono: its one channel stands as the
  // control's master, and it has no channel list.
  Open("two_input_codec.json", [](std::vector<TkyxVirtualCardJsonCard>& ACards) {
    for (TkyxVirtualCardNode& node : ACards.at(0).Description.Filters.at(eiInfos_Topology).Nodes)
      if (node.Name == "Master Mute") node.Properties.at(0).Values = {0};
  });
  TkyxSonyx_MeasurementHostControl* masterMute = Control("Master Mute");
  ASSERT_NE(masterMute, nullptr);
  ASSERT_NE(masterMute->Master(), nullptr);
  FCards->Card(0)->JournalClear();
  FRole->MuteCheckUpdate(masterMute, false);
  FRole->MuteCheckUpdate(masterMute, true);
  // The master of a mono control is its channel 0.
  EXPECT_EQ(Journal(), std::vector<std::string>{"write Master Mute|0|true"});
  EXPECT_TRUE(masterMute->Master()->ValueVariantGet().AsBoolean());

  TkyxSonyx_MeasurementHostControl* lineMute = Control("Line Mute");
  TkyxSonyx_MeasurementHostControl* micMute = Control("Mic Mute");
  ASSERT_NE(lineMute, nullptr);
  ASSERT_NE(micMute, nullptr);

  // Line Mute starts muted on both channels.
  lineMute->ChannelsExisting()->ItemGet(0)->ValueVariantSet(Variant(false));
  FCards->Card(0)->JournalClear();
  FRole->MuteCheckUpdate(lineMute, false);
  EXPECT_EQ(Journal(), std::vector<std::string>{"write Line Mute|1|false"}) << "channel 0 was unmuted already";
  FRole->MuteCheckUpdate(lineMute, false);
  FRole->MuteCheckUpdate(static_cast<TkyxSonyx_MeasurementHostChannelControlBase*>(nullptr), true);
  EXPECT_EQ(Journal(), std::vector<std::string>{"write Line Mute|1|false"});
  FRole->MuteCheckUpdate(micMute->ChannelsExisting()->ItemGet(1), true);
  EXPECT_EQ(Journal(), (std::vector<std::string>{"write Line Mute|1|false", "write Mic Mute|1|true"}));
}

// A mute whose node could not be read when the host met it keeps error
// values in its channels: it is valid (it has channels) but never written.
TEST_F(eiInfos, MuteWithErrorValuesIsNeverWritten) {
  Open("two_input_codec.json", [](std::vector<TkyxVirtualCardJsonCard>& ACards) {
    const std::vector<TkyxVirtualCardNode>& nodes = ACards.at(0).Description.Filters.at(eiInfos_Topology).Nodes;
    for (uint32_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].Name != "Mic Mute") continue;
      ACards[0].Description.Quirks.push_back(eiInfos_NodeGetFails(i));
    }
  });
  TkyxSonyx_MeasurementHostControl* micMute = Control("Mic Mute");
  ASSERT_NE(micMute, nullptr);
  ASSERT_TRUE(micMute->IsValidGet());
  ASSERT_EQ(micMute->ChannelsExisting()->Count(), 2);
  ASSERT_TRUE(VarIsError(micMute->ChannelsExisting()->ItemGet(0)->ValueVariantGet()));
  FCards->Card(0)->JournalClear();
  FRole->MuteCheckUpdate(micMute, true);
  FRole->MuteCheckUpdate(micMute, false);
  FRole->MuteCheckUpdate(micMute->ChannelsExisting()->ItemGet(1), true);
  EXPECT_EQ(Journal(), std::vector<std::string>{});
  // The line mute beside it is written as usual.
  FRole->MuteCheckUpdate(Control("Line Mute"), false);
  EXPECT_EQ(Journal(), (std::vector<std::string>{"write Line Mute|0|false", "write Line Mute|1|false"}));
}

TEST_F(eiInfos, ControlSwitchingSkipsInvalidControlsAndPassesWriteFailuresOn) {
  Open("faulty_controls.json");
  TkyxSonyx_MeasurementHostControl* source = Control("Capture Source");
  TkyxSonyx_MeasurementHostControl* lineMute = Control("Line Mute");
  ASSERT_NE(source, nullptr);
  ASSERT_NE(lineMute, nullptr);
  ASSERT_FALSE(source->IsValidGet());
  FCards->Card(0)->JournalClear();
  FRole->MuxCheckUpdate(source, 2);
  FRole->MuteCheckUpdate(source, true);
  EXPECT_EQ(Journal(), std::vector<std::string>{});
  // The caller (a role's walk) reports a refused write; it is not swallowed here.
  EXPECT_THROW(FRole->MuteCheckUpdate(lineMute, false), Exception);
}

}  // namespace
}  // namespace kyx
