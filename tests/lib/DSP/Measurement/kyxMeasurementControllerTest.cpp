// The measurement controller on the host configurations of the virtual-card
// fixtures: seeding the selected paths from the target or from the first
// endpoint of each side, the endpoint list's replacement and release, the
// roles' echo of the controller's own changes, the "EndpointActive"
// propagation of both path pairs, TargetUpdate, copies and the stored
// selection; and the path-part infos' texts.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxTypes.h"
#include "lib/DSP/Measurement/kyxMeasurementController.h"
#include "lib/DSP/Measurement/kyxMeasurementController_EndpointInfos.h"
#include "lib/DSP/Measurement/kyxMeasurementController_Roles.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/MediaServer/Path/kyxMediaStreamPath_Controller.h"
#include "platform/rtl/Format.h"
#include "tests/lib/DSP/Measurement/kyxMeasurementTestPaths.h"
#include "tests/lib/DSP/kyxHostConfigTestCards.h"
#include "tests/lib/DSP/kyxMeasurementHostControlsTestCards.h"

namespace kyx {
namespace {

using TInfos = IRef<TkyxEndpointInfoController::_iEndpointInfos>;

// A controller over the configuration of one fixture file. Members go in
// reverse order: the controller, then the configuration, then the cards.
class mcController : public testing::Test {
protected:
  explicit mcController(const char* AFile = "two_input_codec.json")
      : FCards(TkyxHostConfigTestCards::FixtureLoad(AFile)), FConfig(FCards.ConfigurationConnect()) {
    FController.reset(Create<TkyxMeasurementController>());
  }
  TkyxMeasurementController* Mc() const { return FController.get(); }
  TkyxSonyx_MeasurementHostEndpoints* Endpoints() const { return FConfig->EndpointsGet(); }
  // The first endpoint info's path of a role.
  static TkyxSonyxworkPath* FirstPath(TkyxEndpointInfoController* ARole) {
    TInfos infos = ARole->EndpointsGet();
    if (infos->CountGet() == 0) return nullptr;
    return infos->ItemGet(0)->PathGet()->PathParts();
  }
  // After the endpoint list is set: the path controller of the first
  // application input, which the path-part infos below are made with.
  TkyxSonyxworkPathController* FirstPathController() {
    Mc()->EndpointsSet(Endpoints());
    return Mc()->AppInput()->EndpointsGet()->ItemGet(0)->PathGet();
  }
  // A filled path of the builder's shape (sink, volume control, source).
  static std::unique_ptr<TkyxSonyxworkPath> FilledPath() {
    std::unique_ptr<TkyxSonyxworkPath> path(Create<TkyxSonyxworkPath>());
    mtpaths::Fill(path.get(), -6.5);
    return path;
  }
  std::vector<TkyxEndpointInfoController*> Roles() const {
    return {Mc()->AppInput(), Mc()->Generator(), Mc()->Response(), Mc()->Stimulus(), Mc()->StimulusSources()};
  }

  TkyxHostConfigTestCards FCards;
  TkyxHostConfigTestCards_Configuration FConfig;
  std::unique_ptr<TkyxMeasurementController> FController;
};

class mcControllerTwoCards : public mcController {
protected:
  mcControllerTwoCards() : mcController("two_cards.json") {}
};

TEST_F(mcController, EveryRoleAndTheSelectionExistTheTargetIsItsOwn) {
  for (TkyxEndpointInfoController* role : Roles()) {
    ASSERT_NE(role, nullptr);
    EXPECT_EQ(role->Target(), Mc());
  }
  ASSERT_NE(Mc()->PathsSelected(), nullptr);
  ASSERT_NE(Mc()->Target(), nullptr);
  EXPECT_NE(Mc()->Target(), Mc()->PathsSelected());
  EXPECT_THROW(Mc()->EndpointsGet(), EAssertionFailed);
}

// With empty target paths each side takes the path of the first endpoint
// of its role: Response from the application input, Stimulus from the
// stimulus role.
TEST_F(mcController, EmptySidesTakeThePathOfTheFirstEndpointOfTheirRole) {
  hcControls_Recorder recorder;
  recorder.Watch(Mc());
  Mc()->EndpointsSet(Endpoints());
  EXPECT_EQ(Mc()->EndpointsGet(), Endpoints());
  EXPECT_EQ(recorder.Count("Endpoints", Mc()), 1);
  TkyxSonyxworkPath* appInput = FirstPath(Mc()->AppInput());
  TkyxSonyxworkPath* stimulus = FirstPath(Mc()->Stimulus());
  ASSERT_NE(appInput, nullptr);
  ASSERT_NE(stimulus, nullptr);
  ASSERT_GT(appInput->Count(), 0);
  ASSERT_GT(stimulus->Count(), 0);
  EXPECT_TRUE(Mc()->PathsSelected()->Response()->IsEqualTo(appInput, qzppccsoRequired));
  EXPECT_TRUE(Mc()->PathsSelected()->Stimulus()->IsEqualTo(stimulus, qzppccsoRequired));
  // Copies, not the endpoints' own parts.
  EXPECT_NE(Mc()->PathsSelected()->Response()->ItemTGet(0), appInput->ItemTGet(0));
  // The target is not touched before TargetUpdate.
  EXPECT_EQ(Mc()->Target()->PartsCount(), 0);
  // The first application input is now the active one, as is the first stimulus.
  EXPECT_TRUE(Mc()->AppInput()->EndpointsGet()->ItemGet(0)->ActiveGet());
  EXPECT_TRUE(Mc()->Stimulus()->EndpointsGet()->ItemGet(0)->ActiveGet());
  recorder.Unwatch();
}

TEST_F(mcController, AnEndpointListWithoutEndpointsLeavesBothSidesEmpty) {
  std::unique_ptr<TkyxSonyx_MeasurementHostEndpoints> none(Create<TkyxSonyx_MeasurementHostEndpoints>());
  Mc()->EndpointsSet(none.get());
  EXPECT_EQ(Mc()->PathsSelected()->PartsCount(), 0);
  EXPECT_EQ(Mc()->AppInput()->EndpointsGet()->CountGet(), 0);
  Mc()->EndpointsSet(nullptr);
}

// A target that holds paths is copied into an empty selection; only a
// side still empty afterwards takes its role's first endpoint.
TEST_F(mcController, TheTargetSeedsAnEmptySelectionTheFirstEndpointsFillOnlyWhatStaysEmpty) {
  struct Case {
    const char* Name;
    bool TargetResponse;
    bool TargetStimulus;
  };
  const Case cases[] = {{"both sides", true, true}, {"response only", true, false}, {"stimulus only", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TkyxMeasurementController> mc(Create<TkyxMeasurementController>());
    if (c.TargetResponse) mtpaths::Fill(mc->Target()->Response(), -6);
    if (c.TargetStimulus) mtpaths::Fill(mc->Target()->Stimulus(), -20, 5);
    mc->EndpointsSet(Endpoints());
    TkyxSonyx_MeasurementPaths* selected = mc->PathsSelected();
    EXPECT_TRUE(selected->Response()->IsEqualTo(
        c.TargetResponse ? mc->Target()->Response() : FirstPath(mc->AppInput()), qzppccsoRequired));
    EXPECT_TRUE(selected->Stimulus()->IsEqualTo(
        c.TargetStimulus ? mc->Target()->Stimulus() : FirstPath(mc->Stimulus()), qzppccsoRequired));
  }
}

TEST_F(mcController, SettingTheSameListAgainChangesNothing) {
  Mc()->EndpointsSet(Endpoints());
  std::unique_ptr<TkyxSonyx_MeasurementPaths> empty(Create<TkyxSonyx_MeasurementPaths>());
  Mc()->PathsSelectedSet(empty.get());
  ASSERT_EQ(Mc()->PathsSelected()->PartsCount(), 0);
  hcControls_Recorder recorder;
  recorder.Watch(Mc());
  Mc()->EndpointsSet(Endpoints());
  EXPECT_TRUE(recorder.Log.empty());
  EXPECT_EQ(Mc()->PathsSelected()->PartsCount(), 0) << "no seeding";
  recorder.Unwatch();
}

// Another list is a change: the roles build their lists anew over it.
TEST_F(mcController, AnotherListIsAnnouncedAndRebuildsTheRoles) {
  Mc()->EndpointsSet(Endpoints());
  TInfos before = Mc()->AppInput()->EndpointsGet();
  std::unique_ptr<TkyxSonyx_MeasurementPaths> selected(Create<TkyxSonyx_MeasurementPaths>());
  selected->Assign(Mc()->PathsSelected());
  ASSERT_GT(selected->PartsCount(), 0);
  // A selection that holds parts is kept: the target seeds only an empty one.
  mtpaths::Fill(Mc()->Target()->Response(), -6);
  std::unique_ptr<TkyxSonyx_MeasurementHostEndpoints> none(Create<TkyxSonyx_MeasurementHostEndpoints>());
  hcControls_Recorder recorder;
  recorder.Watch(Mc());
  Mc()->EndpointsSet(none.get());
  EXPECT_EQ(recorder.Count("Endpoints", Mc()), 1);
  EXPECT_TRUE(Mc()->PathsSelected()->Response()->IsEqualTo(selected->Response(), qzppccsoRequired));
  EXPECT_TRUE(Mc()->PathsSelected()->Stimulus()->IsEqualTo(selected->Stimulus(), qzppccsoRequired));
  EXPECT_EQ(Mc()->AppInput()->EndpointsGet()->CountGet(), 0);
  EXPECT_GT(before->CountGet(), 0) << "a held list stays as it was";
  // No list at all: announced, and nothing is read from the roles.
  EXPECT_NO_THROW(Mc()->EndpointsSet(nullptr));
  EXPECT_EQ(recorder.Count("Endpoints", Mc()), 2);
  EXPECT_THROW(Mc()->EndpointsGet(), EAssertionFailed);
  recorder.Unwatch();
}

// The roles re-announce the controller's "Endpoints" and
// "AcceptDisconnected" to their own listeners; the controller's listeners
// hear each change once.
TEST_F(mcController, TheRolesEchoOfTheControllersChangesIsNotRepeated) {
  hcControls_Recorder recorder;
  recorder.Watch(Mc());
  hcControls_Recorder roles;
  for (TkyxEndpointInfoController* role : Roles()) roles.Watch(role);
  Mc()->EndpointsSet(Endpoints());
  Mc()->AcceptDisconnectedSet(true);
  Mc()->AcceptDisconnectedSet(true);  // no change
  for (const char* name : {"Endpoints", "AcceptDisconnected"}) {
    SCOPED_TRACE(name);
    int32_t heard = 0;
    for (const auto& e : recorder.Log) heard += e.Name == name ? 1 : 0;
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(recorder.Count(name, Mc()), 1);
    for (TkyxEndpointInfoController* role : Roles()) EXPECT_EQ(roles.Count(name, role), 1) << role->ClassName();
  }
  EXPECT_TRUE(Mc()->AcceptDisconnectedGet());
  roles.Unwatch();
  recorder.Unwatch();
}

// A replaced side of the selected paths or of the target makes the roles
// of that side announce "EndpointActive" (and only those).
TEST_F(mcController, AReplacedSideMakesItsRolesAnnounceEndpointActive) {
  struct Case {
    const char* Name;
    bool Target;
    bool Stimulus;
  };
  const Case cases[] = {{"selected response", false, false},
                        {"selected stimulus", false, true},
                        {"target response", true, false},
                        {"target stimulus", true, true}};
  std::unique_ptr<TkyxSonyxworkPath> path(Create<TkyxSonyxworkPath>());
  mtpaths::Fill(path.get(), -3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    hcControls_Recorder roles;
    for (TkyxEndpointInfoController* role : Roles()) roles.Watch(role);
    TkyxSonyx_MeasurementPaths* paths = c.Target ? Mc()->Target() : Mc()->PathsSelected();
    (c.Stimulus ? paths->Stimulus() : paths->Response())->Assign(path.get());
    const std::vector<TkyxEndpointInfoController*> responseSide = {Mc()->AppInput(), Mc()->Response()};
    const std::vector<TkyxEndpointInfoController*> stimulusSide = {Mc()->Generator(), Mc()->Stimulus(),
                                                                   Mc()->StimulusSources()};
    for (TkyxEndpointInfoController* role : responseSide)
      EXPECT_EQ(roles.Count("EndpointActive", role), c.Stimulus ? 0 : 1) << role->ClassName();
    for (TkyxEndpointInfoController* role : stimulusSide)
      EXPECT_EQ(roles.Count("EndpointActive", role), c.Stimulus ? 1 : 0) << role->ClassName();
    roles.Unwatch();
  }
}

TEST_F(mcController, TargetUpdateCopiesTheSelectionAlsoWhenItIsEmpty) {
  mtpaths::Fill(Mc()->Target()->Response(), -6);
  mtpaths::Fill(Mc()->Target()->Stimulus(), -6, 4);
  ASSERT_EQ(Mc()->PathsSelected()->PartsCount(), 0);
  hcControls_Recorder recorder;
  recorder.Watch(Mc()->Target());
  Mc()->TargetUpdate();
  EXPECT_EQ(Mc()->Target()->PartsCount(), 0);
  EXPECT_EQ(recorder.Count("Response", Mc()->Target()), 1);
  EXPECT_EQ(recorder.Count("Stimulus", Mc()->Target()), 1);
  recorder.Unwatch();

  Mc()->EndpointsSet(Endpoints());
  Mc()->TargetUpdate();
  EXPECT_TRUE(Mc()->Target()->Response()->IsEqualTo(Mc()->PathsSelected()->Response(), qzppccsoRequired));
  EXPECT_TRUE(Mc()->Target()->Stimulus()->IsEqualTo(Mc()->PathsSelected()->Stimulus(), qzppccsoRequired));
  EXPECT_NE(Mc()->Target()->Response()->ItemTGet(0), Mc()->PathsSelected()->Response()->ItemTGet(0));
}

// Recording as the measurement engine prepares it: the hardware's response
// endpoint, then the application input of its software pin.
TEST_F(mcController, ActivatingAnApplicationInputSelectsItsPathAsTheResponse) {
  Mc()->EndpointsSet(Endpoints());
  TInfos infos = Mc()->AppInput()->EndpointsGet();
  ASSERT_GT(infos->CountGet(), 0);
  TkyxEndpointInfo* last = infos->ItemGet(infos->CountGet() - 1);
  last->ActiveSet(true);
  EXPECT_TRUE(Mc()->PathsSelected()->Response()->IsEqualTo(last->PathGet()->PathParts(), qzppccsoRequired));
  EXPECT_TRUE(last->ActiveGet());
  Mc()->TargetUpdate();
  EXPECT_TRUE(Mc()->Target()->Response()->IsEqualTo(last->PathGet()->PathParts(), qzppccsoRequired));
}

// The physical endpoint of a role with a software pin, and the endpoint of
// that software pin; none when the role has no such endpoint.
std::pair<TkyxSonyx_MeasurementHostEndpoint*, TkyxSonyx_MeasurementHostEndpoint*> mcHardwareAndSoftware(
    TkyxEndpointInfoController* ARole, TkyxSonyx_MeasurementHostEndpoints* AEndpoints) {
  TInfos infos = ARole->EndpointsGet();
  for (int32_t i = 0; i < infos->CountGet(); ++i) {
    TkyxSonyx_MeasurementHostEndpoint* hardware = infos->ItemGet(i)->Target();
    if (TkyxSonyx_MeasurementHostDevicePin* pin = hardware->SoftwarePinGet())
      if (TkyxSonyx_MeasurementHostEndpoint* software = AEndpoints->ByPinGet(pin)) return {hardware, software};
  }
  return {nullptr, nullptr};
}

// The measurement engine's order: for recording the response endpoint of
// the hardware, then the application input of its software pin; for
// playback the stimulus endpoint, then the generator and the stimulus
// source of its software pin; then TargetUpdate hands the paths over.
TEST_F(mcController, RecordingAndPlaybackSelectThePathsTheTargetReceives) {
  Mc()->EndpointsSet(Endpoints());
  auto [capture, captureSoftware] = mcHardwareAndSoftware(Mc()->Response(), Endpoints());
  ASSERT_NE(capture, nullptr);
  Mc()->Response()->ItemGetAssert(capture)->ActiveSet(true);
  TkyxEndpointInfo* appInput = Mc()->AppInput()->ItemGetAssert(captureSoftware);
  appInput->ActiveSet(true);
  Mc()->TargetUpdate();
  EXPECT_TRUE(Mc()->Target()->Response()->IsEqualTo(appInput->PathGet()->PathParts(), qzppccsoRequired));
  EXPECT_TRUE(Mc()->Response()->ItemGetAssert(capture)->ActiveGet());
  EXPECT_TRUE(appInput->ActiveGet());

  Mc()->StimulusSources()->AcceptMultipleSet(false);
  auto [render, renderSoftware] = mcHardwareAndSoftware(Mc()->Stimulus(), Endpoints());
  ASSERT_NE(render, nullptr);
  TkyxEndpointInfo* stimulus = Mc()->Stimulus()->ItemGetAssert(render);
  stimulus->ActiveSet(true);
  Mc()->Generator()->ItemGetAssert(renderSoftware)->ActiveSet(true);
  Mc()->StimulusSources()->ItemGetAssert(renderSoftware)->ActiveSet(true);
  Mc()->TargetUpdate();
  EXPECT_TRUE(Mc()->Target()->Stimulus()->IsEqualTo(stimulus->PathGet()->PathParts(), qzppccsoRequired));
  EXPECT_TRUE(Mc()->Target()->Response()->IsEqualTo(appInput->PathGet()->PathParts(), qzppccsoRequired))
      << "the response side stays";
  EXPECT_TRUE(stimulus->ActiveGet());
  EXPECT_TRUE(Mc()->Generator()->ItemGetAssert(renderSoftware)->ActiveGet());
  EXPECT_TRUE(Mc()->StimulusSources()->ItemGetAssert(renderSoftware)->ActiveGet());
}

TEST_F(mcController, AReleasedEndpointListIsForgottenAndAnnounced) {
  Mc()->EndpointsSet(Endpoints());
  hcControls_Recorder recorder;
  recorder.Watch(Mc());
  FConfig.reset();
  EXPECT_EQ(recorder.Count("Endpoints", Mc()), 1);
  EXPECT_THROW(Mc()->EndpointsGet(), EAssertionFailed);
  recorder.Unwatch();
}

// The UI may hold a role's list longer than the controller: the lists empty
// when their roles go, and letting the handles go later is harmless.
TEST_F(mcController, RoleListHandlesOutliveTheController) {
  Mc()->EndpointsSet(Endpoints());
  const std::vector<TkyxEndpointInfoController*> activated{Mc()->Response(), Mc()->StimulusSources()};
  for (TkyxEndpointInfoController* role : activated) {
    TInfos infos = role->EndpointsGet();
    for (int32_t i = 0; i < infos->CountGet(); ++i) infos->ItemGet(i)->ActiveSet(true);
  }
  std::vector<TInfos> kept;
  for (TkyxEndpointInfoController* role : Roles()) {
    kept.push_back(role->EndpointsGet());
    EXPECT_GT(kept.back()->CountGet(), 0);
  }
  IRef<TkyxEndpointInfo::_iPathPartInfos> parts = kept.front()->ItemGet(0)->PathPartsGet();
  ASSERT_GT(parts->CountGet(), 0);
  FController.reset();
  for (const TInfos& infos : kept) EXPECT_EQ(infos->CountGet(), 0) << "a freed role's list is empty";
  kept.clear();
  parts.reset();
}

// A disconnected card's endpoints count only while disconnected endpoints
// are accepted; an endpoint without pin never.
TEST_F(mcControllerTwoCards, EndpointsOfADisconnectedDeviceAreAcceptedOnlyOnRequest) {
  const std::string disconnected = FCards.InstanceIdGet(1);
  int32_t seen[2] = {0, 0};
  for (bool accept : {false, true}) {
    Mc()->AcceptDisconnectedSet(accept);
    for (int32_t i = 0; i < Endpoints()->Count(); ++i) {
      TkyxSonyx_MeasurementHostEndpoint* endpoint = Endpoints()->ItemGet(i);
      ASSERT_NE(endpoint->AssociatedPin(), nullptr);
      const bool gone = endpoint->AssociatedPin()->InterfaceGet()->Device()->InstanceId() == disconnected;
      ++seen[gone ? 1 : 0];
      EXPECT_EQ(Mc()->EndpointAccept(endpoint), accept || !gone) << endpoint->FriendlyNameGet();
    }
  }
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
  std::unique_ptr<TkyxSonyx_MeasurementHostEndpoint> bare(Create<TkyxSonyx_MeasurementHostEndpoint>("bare"));
  EXPECT_FALSE(Mc()->EndpointAccept(bare.get()));
  EXPECT_FALSE(Mc()->EndpointAccept(nullptr));
}

// The selection, with reference entries in its paths, stored with the
// controller in both text forms.
TEST_F(mcController, TheSelectedPathsRoundTripThroughTheStorage) {
  mtpaths::Fill(Mc()->PathsSelected()->Response(), -6.5);
  mtpaths::Fill(Mc()->PathsSelected()->Stimulus(), -20, 4);
  for (bool xml : {true, false}) {
    SCOPED_TRACE(xml ? "XML" : "plain text");
    std::unique_ptr<TkyxMeasurementController> loaded(Create<TkyxMeasurementController>());
    const std::string text = mtpaths::StoreLoad(Mc(), loaded.get(), xml, "measurement_controller");
    EXPECT_NE(text.find("PathsSelected"), std::string::npos) << text;
    TkyxSonyx_MeasurementPaths* a = Mc()->PathsSelected();
    TkyxSonyx_MeasurementPaths* b = loaded->PathsSelected();
    EXPECT_TRUE(b->Response()->IsEqualTo(a->Response(), qzppccsoRequired));
    EXPECT_TRUE(b->Stimulus()->IsEqualTo(a->Stimulus(), qzppccsoRequired));
    auto* ref = dynamic_cast<TkyxSonyxworkPathPartScopeEntry_ref*>(b->Stimulus()->ItemTGet(2)->Scope()->Last());
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->RefScopeGet(), b->Stimulus()->ItemTGet(0)->Scope());
    // A changed control state tells them apart.
    static_cast<TkyxSonyxworkPathPartControlState_tParameterValue_Double*>(
        b->Response()->ItemTGet(1)->ControlStateGet()->Values()->ItemTGet(0))
        ->ValueSet(0);
    EXPECT_TRUE(b->Response()->IsEqualTo(a->Response(), qzppccsoIgnore));
    EXPECT_FALSE(b->Response()->IsEqualTo(a->Response(), qzppccsoRequired));
  }
}

TEST_F(mcController, ACopyTakesTheSelection) {
  mtpaths::Fill(Mc()->PathsSelected()->Response(), -6.5);
  std::unique_ptr<TkyxMeasurementController> copy(Create<TkyxMeasurementController>());
  copy->Assign(Mc());
  EXPECT_TRUE(copy->PathsSelected()->Response()->IsEqualTo(Mc()->PathsSelected()->Response(), qzppccsoRequired));
  EXPECT_EQ(copy->PathsSelected()->Stimulus()->Count(), 0);
  EXPECT_EQ(copy->Target()->PartsCount(), 0) << "the target is the copy's own";
}

// --- Path-part infos ----------------------------------------------------------------------

// The infos of the first application input's path: each names its own
// position, type and scope.
TEST_F(mcController, PathPartInfosShowTheirPartsPositionTypeAndScope) {
  Mc()->EndpointsSet(Endpoints());
  TkyxEndpointInfo* info = Mc()->AppInput()->EndpointsGet()->ItemGet(0);
  IRef<TkyxEndpointInfo::_iPathPartInfos> parts = info->PathPartsGet();
  TkyxSonyxworkPath* path = info->PathGet()->PathParts();
  ASSERT_EQ(parts->CountGet(), path->Count());
  for (int32_t i = 0; i < parts->CountGet(); ++i) {
    SCOPED_TRACE(i);
    TkyxPathPartInfo* p = parts->ItemGet(i);
    EXPECT_EQ(p->Target(), path->ItemTGet(i));
    EXPECT_EQ(p->PartTypeGet(), path->ItemTGet(i)->PartTypeGet());
    const std::string scope = p->ScopeGet();
    EXPECT_EQ(scope.rfind(Format("(%d) - ", {i}), 0), 0u) << scope;
    EXPECT_EQ(scope.back(), '}');
  }
}

TEST_F(mcController, PathPartInfoScopeTextListsIdsThenOneLinePerEntry) {
  TkyxSonyxworkPathController* controller = FirstPathController();
  std::unique_ptr<TkyxSonyxworkPathPart> part(Create<TkyxSonyxworkPathPart>(kyxqzpptSink));
  mtpaths::Entry<TkyxSonyxworkPathPartScopeEntry_pin>(part->Scope(), 3u, "");
  mtpaths::Entry<TkyxSonyxworkPathPartScopeEntry_intf>(part->Scope(), std::string("\\\\?\\x#wave"), "Wave");
  mtpaths::Entry<TkyxSonyxworkPathPartScopeEntry_dev>(part->Scope(), std::string("PCI\\VEN_9"), "");
  std::unique_ptr<TkyxPathPartInfo> info(Create<TkyxPathPartInfo>(part.get(), controller));
  // Not a part of the controller's path: position -1.
  EXPECT_EQ(info->ScopeGet(),
            "(-1) - 3.\\\\?\\x#wave.PCI\\VEN_9\r\n  {[pin] 3}\r\n  {Wave}\r\n  {[dev] PCI\\VEN_9}");
  EXPECT_EQ(info->PartTypeGet(), kyxqzpptSink);
  EXPECT_EQ(info->ParametersGet(), "");
  info.reset();
  EXPECT_THROW(Create<TkyxPathPartInfo>(part.get(), nullptr), EAssertionFailed);
}

// An info kept longer than the path controller it was made with reads an
// empty scope instead of the freed controller's path.
TEST_F(mcController, APathPartInfoOutlivingItsPathControllerReadsAnEmptyScope) {
  TkyxSonyx_MeasurementHostEndpoint* endpoint = nullptr;
  for (int32_t i = 0; i < Endpoints()->Count() && endpoint == nullptr; ++i)
    if (Endpoints()->ItemGet(i)->AssociatedPin() != nullptr) endpoint = Endpoints()->ItemGet(i);
  ASSERT_NE(endpoint, nullptr);
  auto* controller = Create<TkyxSonyxworkPathController>(endpoint);
  std::unique_ptr<TkyxSonyxworkPath> path = FilledPath();
  std::unique_ptr<TkyxPathPartInfo> info(Create<TkyxPathPartInfo>(path->ItemTGet(0), controller));
  EXPECT_EQ(info->ScopeGet().rfind("(-1) - ", 0), 0u);
  delete controller;
  EXPECT_EQ(info->Controller(), nullptr);
  EXPECT_EQ(info->ScopeGet(), "");
  EXPECT_EQ(info->PartTypeGet(), kyxqzpptSink) << "the part is still there";
}

TEST_F(mcController, PathPartInfoParametersNameMasterChannelsAndNoChannel) {
  TkyxSonyxworkPathController* controller = FirstPathController();
  std::unique_ptr<TkyxSonyxworkPath> path = FilledPath();
  TkyxSonyxworkPathPart* part = path->ItemTGet(1);
  auto* values = part->ControlStateGet()->Values();
  std::unique_ptr<TkyxPathPartInfo> info(Create<TkyxPathPartInfo>(part, controller));
  const std::string master = values->ItemTGet(0)->ValueToString();
  EXPECT_EQ(info->ParametersGet(), "[*] = " + master);
  struct Case {
    uint32_t Channels;
    double Value;
    const char* Names;  // the speaker names of the mask
  };
  const Case cases[] = {{1, -3, "FL"}, {2, 1.5, "FR"}, {0, 2, ""}};
  std::string expected = "[*] = " + master;
  for (const Case& c : cases) {
    auto* v = values->AddDefault();
    v->ChannelsSet(c.Channels);
    v->ValueVariantSet(Variant(c.Value));
    expected += std::string("; ") + c.Names + " = " + v->ValueToString();
  }
  EXPECT_EQ(info->ParametersGet(), expected);
}

// While its part is being destroyed, an info still alive reads 255 and
// empty texts; then it goes with the part.
class mcPartWatcher : public TObject {
public:
  TkyxPathPartInfo* Info = nullptr;
  int32_t Type = -1;
  std::string Parameters = "?";
  std::string Scope = "?";
  bool InfoGone = false;
  void PartFreed(TObject*) {
    if (Info == nullptr) return;
    Type = Info->PartTypeGet();
    Parameters = Info->ParametersGet();
    Scope = Info->ScopeGet();
  }
  void InfoFreed(TObject*) { InfoGone = true; }
};

TEST_F(mcController, APathPartInfoOfAPartBeingDestroyedReads255AndEmptyTexts) {
  TkyxSonyxworkPathController* controller = FirstPathController();
  std::unique_ptr<TkyxSonyxworkPath> path = FilledPath();
  TkyxSonyxworkPathPart* part = path->ItemTGet(1);
  auto* info = Create<TkyxPathPartInfo>(part, controller);
  ASSERT_FALSE(info->ParametersGet().empty());
  ASSERT_FALSE(info->ScopeGet().empty());
  mcPartWatcher watcher;
  watcher.Info = info;
  // Registered after the info: told first (the last registered first).
  FreeNotificationAddTo(part, TNotifyEvent::Of(&watcher, &mcPartWatcher::PartFreed));
  FreeNotificationAddTo(info, TNotifyEvent::Of(&watcher, &mcPartWatcher::InfoFreed));
  path.reset();
  EXPECT_EQ(watcher.Type, 255);
  EXPECT_EQ(watcher.Parameters, "");
  EXPECT_EQ(watcher.Scope, "");
  EXPECT_TRUE(watcher.InfoGone);
}

TEST_F(mcController, APathPartInfoIsNeverCopied) {
  TkyxSonyxworkPathController* controller = FirstPathController();
  std::unique_ptr<TkyxSonyxworkPath> path = FilledPath();
  std::unique_ptr<TkyxPathPartInfo> a(Create<TkyxPathPartInfo>(path->ItemTGet(0), controller));
  std::unique_ptr<TkyxPathPartInfo> b(Create<TkyxPathPartInfo>(path->ItemTGet(1), controller));
  try {
    b->Assign(a.get());
    ADD_FAILURE() << "copied";
  } catch (const EkyxNotSupported& E) {
    EXPECT_NE(E.Message().find("Assign"), std::string::npos) << E.Message();
  }
  EXPECT_EQ(b->Target(), path->ItemTGet(1));
  b.reset();
  a.reset();
}

}  // namespace
}  // namespace kyx
