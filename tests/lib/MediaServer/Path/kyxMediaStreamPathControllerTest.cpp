// Paths and the path controller: the search and comparison of paths, the
// lazy build, Refresh and the watching of the path's controls (which
// changes rebuild, which are ignored), the controller's life bound to its
// endpoint, and the assignments (stored control states back onto the
// hardware, checked in the card's journal).

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lib/MediaServer/Path/kyxMediaStreamPath_Controller.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/TypInfo.h"
#include "tests/lib/DSP/kyxMeasurementHostControlsTestCards.h"
#include "tests/lib/MediaServer/Path/kyxMediaStreamPathTestHosts.h"

namespace kyx {
namespace {

// --- Paths ---------------------------------------------------------------------------------

// A part at pin APin of node ANode, or a mute control part with state AMuted.
TkyxSonyxworkPathPart* pcTest_Part(TkyxSonyxworkPathPartType AType, uint32_t APin, uint32_t ANode = 5) {
  auto* part = Create<TkyxSonyxworkPathPart>(AType);
  TkyxSonyxworkPathPartScope* scope = part->Scope();
  if (AType == kyxqzpptControl) {
    scope->AddNewT<TkyxSonyxworkPathPartScopeEntry_ctrl>([](TkyxSonyxworkPathPartScopeEntry_ctrl*& AEntry) {
      AEntry->IdSet(TkyxSonyxworkPathPartScopeEntry_ctrl::IdOf(KSPROPERTY_AUDIO_MUTE, KSPROPSETID_Audio));
    });
  } else {
    scope->AddNewT<TkyxSonyxworkPathPartScopeEntry_pin>(
        [&](TkyxSonyxworkPathPartScopeEntry_pin*& AEntry) { AEntry->IdSet(APin); });
  }
  scope->AddNewT<TkyxSonyxworkPathPartScopeEntry_node>(
      [&](TkyxSonyxworkPathPartScopeEntry_node*& AEntry) { AEntry->IdSet(ANode); });
  return part;
}

TkyxSonyxworkPathPart* pcTest_Mute(bool AMuted) {
  TkyxSonyxworkPathPart* part = pcTest_Part(kyxqzpptControl, 0);
  auto* value = Create<TkyxSonyxworkPathPartControlState_tParameterValue_Boolean>();
  value->ChannelsSet(TkyxSonyxworkPathPartControlStateParameterValueBase::CChannelsMaster);
  value->ValueSet(AMuted);
  part->ControlStateGet()->Values()->Add(value);
  return part;
}

std::unique_ptr<TkyxSonyxworkPath> pcTest_Path(const std::vector<TkyxSonyxworkPathPart*>& AParts) {
  std::unique_ptr<TkyxSonyxworkPath> path(Create<TkyxSonyxworkPath>());
  for (TkyxSonyxworkPathPart* part : AParts) path->Add(part);
  return path;
}

TEST(PathSearch, FindSameSearchesSourcesFromTheEnd) {
  // Connect and Source parts at pins 1 and 2, each twice.
  auto path = pcTest_Path({pcTest_Part(kyxqzpptSink, 0), pcTest_Part(kyxqzpptConnect, 1),
                           pcTest_Part(kyxqzpptSource, 2), pcTest_Part(kyxqzpptConnect, 1),
                           pcTest_Part(kyxqzpptSource, 2)});
  std::unique_ptr<TkyxSonyxworkPathPart> connect(pcTest_Part(kyxqzpptConnect, 1));
  std::unique_ptr<TkyxSonyxworkPathPart> source(pcTest_Part(kyxqzpptSource, 2));
  std::unique_ptr<TkyxSonyxworkPathPart> missing(pcTest_Part(kyxqzpptConnect, 2));
  EXPECT_EQ(path->FindSame(connect.get(), qzppccsoIgnore), 1);
  EXPECT_EQ(path->FindSame(source.get(), qzppccsoIgnore), 4);
  EXPECT_EQ(path->FindSame(missing.get(), qzppccsoIgnore), -1);
  EXPECT_EQ(path->FindSame(nullptr, qzppccsoIgnore), -1);

  // The control state counts only when required.
  auto controls = pcTest_Path({pcTest_Mute(true), pcTest_Mute(false)});
  std::unique_ptr<TkyxSonyxworkPathPart> open(pcTest_Mute(false));
  EXPECT_EQ(controls->FindSame(open.get(), qzppccsoIgnore), 0);
  EXPECT_EQ(controls->FindSame(open.get(), qzppccsoRequired), 1);
}

TEST(PathSearch, IsEqualToComparesPartByPart) {
  auto empty1 = pcTest_Path({});
  auto empty2 = pcTest_Path({});
  EXPECT_TRUE(empty1->IsEqualTo(empty2.get(), qzppccsoRequired));
  EXPECT_TRUE(empty1->IsEqualTo(nullptr, qzppccsoRequired));

  auto a = pcTest_Path({pcTest_Part(kyxqzpptSink, 0), pcTest_Mute(true), pcTest_Part(kyxqzpptSource, 1)});
  auto b = pcTest_Path({pcTest_Part(kyxqzpptSink, 0), pcTest_Mute(true), pcTest_Part(kyxqzpptSource, 1)});
  auto shorter = pcTest_Path({pcTest_Part(kyxqzpptSink, 0), pcTest_Mute(true)});
  auto otherState = pcTest_Path({pcTest_Part(kyxqzpptSink, 0), pcTest_Mute(false), pcTest_Part(kyxqzpptSource, 1)});
  auto otherPin = pcTest_Path({pcTest_Part(kyxqzpptSink, 0), pcTest_Mute(true), pcTest_Part(kyxqzpptSource, 2)});
  EXPECT_TRUE(a->IsEqualTo(b.get(), qzppccsoRequired));
  EXPECT_FALSE(a->IsEqualTo(shorter.get(), qzppccsoIgnore));
  EXPECT_FALSE(shorter->IsEqualTo(a.get(), qzppccsoIgnore));
  EXPECT_FALSE(a->IsEqualTo(empty1.get(), qzppccsoIgnore));
  EXPECT_TRUE(a->IsEqualTo(otherState.get(), qzppccsoIgnore));
  EXPECT_FALSE(a->IsEqualTo(otherState.get(), qzppccsoRequired));
  EXPECT_FALSE(a->IsEqualTo(otherPin.get(), qzppccsoIgnore));
  // The stored path class is known by name.
  EXPECT_EQ(GetClass("TkyxSonyxworkPath"), TkyxSonyxworkPath::StaticClass());
}

// --- Controller ----------------------------------------------------------------------------

// Records the changes announced by the objects it watches, as
// "<tag>:<name>", and whether an object it watches for its release went.
class pcTest_Observer : public TObject {
public:
  void Watch(TkyxPersistent* AObject, const std::string& ATag) {
    FTags.push_back({AObject, ATag});
    AObject->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(this, &pcTest_Observer::Changed));
  }
  void Changed(TObject* ASender, TObject*, TObject*, const std::string& AName) {
    for (const auto& t : FTags)
      if (t.first == ASender) Log.push_back(t.second + ":" + AName);
  }
  void Freed(TObject*) { ++FreedCount; }
  std::vector<std::string> Log;
  int32_t FreedCount = 0;

private:
  std::vector<std::pair<TObject*, std::string>> FTags;
};

// The codec's capture endpoint with its controller, whose path and
// controller are watched.
class PathController : public testing::Test {
public:
  void SetUp() override {
    FHost = std::make_unique<pathTestHost_Host>("two_input_codec.json");
    FController.reset(Create<TkyxSonyxworkPathController>(FHost->Endpoint(0, 2)));
    FController->PathParts();
    FObserver = std::make_unique<pcTest_Observer>();
    FObserver->Watch(FController.get(), "controller");
    FObserver->Watch(FController->PathParts(), "path");
  }
  void TearDown() override {
    FController.reset();
    FObserver.reset();
    FHost.reset();
  }
  // The host's control of that name on the path.
  TkyxSonyx_MeasurementHostControl* PathControl(const std::string& AName) {
    for (TkyxSonyx_MeasurementHostControl* control : *FController->PathControls())
      if (control->Name() == AName) return control;
    ADD_FAILURE() << AName << " is no path control";
    return nullptr;
  }
  // A copy of the current path.
  std::unique_ptr<TkyxSonyxworkPath> Snapshot() {
    std::unique_ptr<TkyxSonyxworkPath> copy(Create<TkyxSonyxworkPath>());
    copy->Assign(FController.get());
    return copy;
  }
  // Changes a node from outside and waits until its control AControl has
  // announced the new "Value"; the control's own announcements leave the log.
  void NodeChange(uint32_t ANode, uint32_t AProp, int32_t AValue, const std::string& AControl) {
    TkyxSonyx_MeasurementHostControl* control = PathControl(AControl);
    ASSERT_NE(control, nullptr);
    pcTest_Observer watch;
    watch.Watch(control, "control");
    ASSERT_TRUE(pathTestHost_NodeSet(FHost->Card(), ANode, AProp, AValue));
    EXPECT_TRUE(hcControls_ServeUntil([&] { return !watch.Log.empty(); }));
    control->PropertyChangeNotificationRemove(&watch);
  }
  const std::vector<std::string> CAnnounced = {"path:*", "controller:PathParts"};
  std::unique_ptr<pathTestHost_Host> FHost;
  std::unique_ptr<TkyxSonyxworkPathController> FController;
  std::unique_ptr<pcTest_Observer> FObserver;
};

TEST_F(PathController, RefreshAnnouncesOnlyAChangedPath) {
  std::unique_ptr<TkyxSonyxworkPath> before = Snapshot();
  EXPECT_EQ(before->Count(), 22);
  FController->Refresh();
  EXPECT_TRUE(FObserver->Log.empty());

  // The multiplexer turns to the line input: the path is rebuilt on its own.
  NodeChange(CpathTestHost_NodeCaptureSource, KSPROPERTY_AUDIO_MUX_SOURCE, 2, "Capture Source");
  EXPECT_EQ(FObserver->Log, CAnnounced);
  const std::vector<std::string> chain = pathTestHost_Chain(FController->PathParts());
  EXPECT_EQ(chain.back(), "Terminate:Mic");
  EXPECT_FALSE(FController->PathParts()->IsEqualTo(before.get(), qzppccsoIgnore));
  // The stored path's references are bound to it.
  EXPECT_NO_THROW(FController->PathParts()->RefsCheck());
  EXPECT_EQ(pathTestHost_Chain(Snapshot().get()), chain);

  // Back again: the first path once more.
  FObserver->Log.clear();
  NodeChange(CpathTestHost_NodeCaptureSource, KSPROPERTY_AUDIO_MUX_SOURCE, 1, "Capture Source");
  EXPECT_EQ(FObserver->Log, CAnnounced);
  EXPECT_TRUE(FController->PathParts()->IsEqualTo(before.get(), qzppccsoRequired));
}

TEST_F(PathController, AVolumeValueDoesNotRebuildButItsMasterDoes) {
  std::unique_ptr<TkyxSonyxworkPath> before = Snapshot();
  NodeChange(CpathTestHost_NodeCaptureVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, -6 * CkyxVirtualCard_dB, "Capture Volume");
  EXPECT_TRUE(FObserver->Log.empty());
  EXPECT_TRUE(FController->PathParts()->IsEqualTo(before.get(), qzppccsoRequired));

  // A changed "Master" rebuilds, and the new path records the new volume.
  PathControl("Capture Volume")->PropertyChanged("Master");
  EXPECT_EQ(FObserver->Log, CAnnounced);
  EXPECT_FALSE(FController->PathParts()->IsEqualTo(before.get(), qzppccsoRequired));
  EXPECT_TRUE(FController->PathParts()->IsEqualTo(before.get(), qzppccsoIgnore));
  FObserver->Log.clear();
  PathControl("Capture Volume")->PropertyChanged("Channels");
  EXPECT_TRUE(FObserver->Log.empty());  // rebuilt, but nothing changed
}

TEST_F(PathController, ChangesOfControlsNoLongerWatchedOrDuringABuildAreIgnored) {
  TkyxSonyx_MeasurementHostControl* volume = PathControl("Capture Volume");
  ASSERT_NE(volume, nullptr);
  NodeChange(CpathTestHost_NodeCaptureVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, -6 * CkyxVirtualCard_dB, "Capture Volume");
  FController->PathControls()->Extract(volume);
  volume->PropertyChanged("Master");
  EXPECT_TRUE(FObserver->Log.empty());
  // A rebuild for another reason takes the volume in again.
  PathControl("Capture Source")->PropertyChanged("Master");
  EXPECT_EQ(FObserver->Log, CAnnounced);
  EXPECT_TRUE(FController->PathControls()->Contains(volume));

  // A controller whose filter changes the multiplexer during each build:
  // the change reaches the watching controller while it builds and is
  // ignored, so that each read or refresh builds once.
  int32_t builds = 0;
  TkyxSonyx_MeasurementHostControl* mux = PathControl("Capture Source");
  TkyxSonyxworkConnectionPointConnectionType direction;
  TkyxSonyxworkConnectionPointBase* start =
      TkyxSonyxworkPathController::TraverseStartGet(FHost->Endpoint(0, 2)->AssociatedPin(), direction);
  EXPECT_EQ(direction, kyxqzcctInbound);
  auto filter = TkyxSonyxworkConnectionPointFilter::Accept([&](TkyxSonyxworkConnectionPointBase* const& ACP) {
    if (ACP == start) {
      ++builds;
      mux->PropertyChanged("Value");
    }
    return true;
  });
  // Observers first: they must outlive the controllers they watch, whose
  // freed paths still announce their clearing.
  pcTest_Observer busyObserver;
  std::unique_ptr<TkyxSonyxworkPathController> busy(
      Create<TkyxSonyxworkPathController>(FHost->Endpoint(0, 2), filter.get()));
  busyObserver.Watch(busy.get(), "busy");
  busy->PathParts();
  EXPECT_EQ(builds, 1);
  busy->Refresh();
  EXPECT_EQ(builds, 2);
  EXPECT_TRUE(busyObserver.Log.empty());

  // A refresh asked for during a build is dropped: it would find no parts
  // and replace the stored path with an empty one for a while.
  TkyxSonyxworkPathController* self = nullptr;
  auto nested = TkyxSonyxworkConnectionPointFilter::Accept([&](TkyxSonyxworkConnectionPointBase* const& ACP) {
    if (ACP == start && self != nullptr) self->Refresh();
    return true;
  });
  pcTest_Observer nestedObserver;
  std::unique_ptr<TkyxSonyxworkPathController> reentered(
      Create<TkyxSonyxworkPathController>(FHost->Endpoint(0, 2), nested.get()));
  const int32_t parts = reentered->PathParts()->Count();
  self = reentered.get();
  nestedObserver.Watch(reentered.get(), "nested");
  nestedObserver.Watch(reentered->PathParts(), "path");
  reentered->Refresh();
  EXPECT_TRUE(nestedObserver.Log.empty());
  EXPECT_EQ(reentered->PathParts()->Count(), parts);
}

// A truncated path leaves out the points behind a cut, but the control that
// cuts stays watched: when the muted line opens, the path is rebuilt.
TEST_F(PathController, ATruncatedPathFollowsTheControlThatCutsIt) {
  ASSERT_TRUE(
      pathTestHost_NodeSet(FHost->Card(), CpathTestHost_NodeCaptureSource, KSPROPERTY_AUDIO_MUX_SOURCE, 2));
  std::unique_ptr<TkyxSonyxworkPathController> truncated(
      Create<TkyxSonyxworkPathController>(FHost->Endpoint(0, 2), nullptr, true));
  std::vector<std::string> chain = pathTestHost_Chain(truncated->PathParts());
  EXPECT_EQ(std::count(chain.begin(), chain.end(), "Control:Line Mute"), 0);
  EXPECT_EQ(chain.back(), "Terminate:Mic");
  bool watched = false;
  for (TkyxSonyx_MeasurementHostControl* control : *truncated->PathControls())
    watched = watched || control->Name() == "Line Mute";
  ASSERT_TRUE(watched);

  pcTest_Observer observer;
  observer.Watch(truncated.get(), "truncated");
  ASSERT_TRUE(pathTestHost_NodeSet(FHost->Card(), CpathTestHost_NodeLineMute, KSPROPERTY_AUDIO_MUTE, 0));
  EXPECT_TRUE(hcControls_ServeUntil([&] { return !observer.Log.empty(); }));
  EXPECT_EQ(observer.Log, std::vector<std::string>{"truncated:PathParts"});
  chain = pathTestHost_Chain(truncated->PathParts());
  EXPECT_NE(std::find(chain.begin(), chain.end(), "Source:Line In"), chain.end());
}

TEST_F(PathController, AnEmptyPathIsBuiltAgainOnEveryRead) {
  int32_t calls = 0;
  auto none = TkyxSonyxworkConnectionPointFilter::Accept([&](TkyxSonyxworkConnectionPointBase* const&) {
    ++calls;
    return false;
  });
  std::unique_ptr<TkyxSonyxworkPathController> controller(
      Create<TkyxSonyxworkPathController>(FHost->Endpoint(0, 2), none.get()));
  EXPECT_EQ(calls, 0);  // built on first read only
  EXPECT_EQ(controller->PathParts()->Count(), 0);
  EXPECT_EQ(controller->PathParts()->Count(), 0);
  EXPECT_EQ(calls, 2);
}

TEST_F(PathController, FreeingTheEndpointFreesTheController) {
  TkyxSonyx_MeasurementHostEndpoint* endpoint = FHost->Endpoint(0, 0);
  auto* controller = Create<TkyxSonyxworkPathController>(endpoint);
  controller->PathParts();
  pcTest_Observer observer;
  FreeNotificationAddTo(controller, TNotifyEvent::Of(&observer, &pcTest_Observer::Freed));
  FHost->FConfig->EndpointsGet()->Remove(endpoint);
  EXPECT_EQ(observer.FreedCount, 1);
}

TEST_F(PathController, CopyingAControllerIsNotSupported) {
  std::unique_ptr<TkyxSonyxworkPathController> other(Create<TkyxSonyxworkPathController>(FHost->Endpoint(0, 0)));
  EXPECT_THROW(other->Assign(FController.get()), EkyxNotSupported);
}

// --- Restoring control states ----------------------------------------------------------------

std::vector<std::string> pcTest_Journal(TkyxVirtualCard* ACard) {
  return kyxVirtualCard_JournalLines(ACard);
}

TEST_F(PathController, AssignPutsTheStoredStatesBackOntoTheHardware) {
  std::unique_ptr<TkyxSonyxworkPath> stored = Snapshot();
  // Changed from outside: the capture volume and the multiplexer.
  ASSERT_TRUE(pathTestHost_NodeSet(FHost->Card(), CpathTestHost_NodeCaptureVolume, KSPROPERTY_AUDIO_VOLUMELEVEL,
                                   -6 * CkyxVirtualCard_dB));
  ASSERT_TRUE(pathTestHost_NodeSet(FHost->Card(), CpathTestHost_NodeCaptureSource, KSPROPERTY_AUDIO_MUX_SOURCE, 2));
  FHost->Card()->JournalClear();
  FController->Assign(stored.get());
  // Only what differs is written, the multiplexer once though it has two parts.
  EXPECT_EQ(pcTest_Journal(FHost->Card()), (std::vector<std::string>{"write Capture Volume|0|0",
                                                                      "write Capture Volume|1|0",
                                                                      "write Capture Source|master|1"}));
}

TEST_F(PathController, ARefusedControlDoesNotStopTheRestore) {
  std::unique_ptr<TkyxSonyxworkPath> stored = Snapshot();
  ASSERT_TRUE(pathTestHost_NodeSet(FHost->Card(), CpathTestHost_NodeCaptureVolume, KSPROPERTY_AUDIO_VOLUMELEVEL,
                                   -6 * CkyxVirtualCard_dB));
  ASSERT_TRUE(pathTestHost_NodeSet(FHost->Card(), CpathTestHost_NodeCaptureSource, KSPROPERTY_AUDIO_MUX_SOURCE, 2));
  TkyxVirtualCardQuirk refuse;
  refuse.Kind = TkyxVirtualCardQuirkKind::NodeSetFails;
  refuse.Filter = CpathTestHost_Topology;
  refuse.Node = CpathTestHost_NodeCaptureVolume;
  FHost->Card()->QuirkAdd(refuse);
  FHost->Card()->JournalClear();
  EXPECT_NO_THROW(FController->Assign(stored.get()));
  EXPECT_EQ(pcTest_Journal(FHost->Card()), (std::vector<std::string>{"write Capture Source|master|1"}));
}

struct pcAssignCheckCase {
  const char* Name;
  TkyxSonyxworkPathPartType First;  // of the path assigned
  bool Empty;
};

class PathControllerAssignChecks : public PathController, public testing::WithParamInterface<pcAssignCheckCase> {};

TEST_P(PathControllerAssignChecks, APathOfAnotherShapeIsRefused) {
  const pcAssignCheckCase& c = GetParam();
  std::unique_ptr<TkyxSonyxworkPath> stored = Snapshot();
  TkyxSonyxworkPathPart* first = stored->ItemTGet(0);
  stored->Extract(first);
  std::unique_ptr<TkyxSonyxworkPathPart> taken(first);
  if (!c.Empty) {
    // The first part again, of another type.
    auto* part = Create<TkyxSonyxworkPathPart>(c.First);
    part->Scope()->Assign(first->Scope());
    stored->ItemBeingAdded_PositionSet(0);
    stored->Add(part);
    ASSERT_EQ(stored->ItemTGet(0), part);
  } else {
    stored->Clear();
  }
  FHost->Card()->JournalClear();
  EXPECT_THROW(FController->Assign(stored.get()), EAssertionFailed);
  EXPECT_TRUE(FHost->Card()->JournalGet().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, PathControllerAssignChecks,
                         testing::Values(pcAssignCheckCase{"NoParts", kyxqzpptSink, true},
                                         pcAssignCheckCase{"FirstIsAConnect", kyxqzpptConnect, false},
                                         pcAssignCheckCase{"FirstIsASource", kyxqzpptSource, false},
                                         pcAssignCheckCase{"FirstIsTerminated", kyxqzpptTerminate, false}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A controller whose own path starts terminated refuses a path starting
// with a sink (the first parts differ).
TEST_F(PathController, AssignWantsTheFirstPartsToAgree) {
  std::unique_ptr<TkyxSonyxworkPath> stored = Snapshot();
  // The line input's path: its capture end is cut by the muted line.
  std::unique_ptr<TkyxSonyxworkPathController> line(
      Create<TkyxSonyxworkPathController>(FHost->Endpoint(CpathTestHost_Topology, 3)));
  ASSERT_EQ(line->PathParts()->ItemTGet(0)->PartTypeGet(), kyxqzpptTerminate);
  EXPECT_THROW(line->Assign(stored.get()), EAssertionFailed);
}

}  // namespace
}  // namespace kyx
