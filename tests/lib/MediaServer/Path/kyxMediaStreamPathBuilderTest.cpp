// Path building over virtual cards met by the host refresh: the order of
// the parts of capture and render chains, where control parts stand, the
// cuts of multiplexers (selected, unreadable) and mutes, the truncation of
// dead branches, the accept filters, and the scopes shortened by references
// to earlier parts.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/MediaServer/Path/kyxMediaStreamPath_Controller.h"
#include "lib/VirtualCard/kyxVirtualCardJson.h"
#include "platform/ks/KsMedia.h"
#include "tests/lib/DSP/kyxHostConfigTestCards.h"
#include "tests/lib/MediaServer/Path/kyxMediaStreamPathTestHosts.h"

namespace kyx {
namespace {

// A part's scope as stored: entry kinds with their ids, references as
// "ref <RefId>/<Order>".
std::string pbTest_Scope(TkyxSonyxworkPathPart* APart) {
  std::string text;
  TkyxSonyxworkPathPartScope* scope = APart->Scope();
  for (int32_t i = 0; i < scope->Count(); ++i) {
    TkyxSonyxworkPathPartScopeEntry* e = scope->ItemTGet(i);
    if (!text.empty()) text += ", ";
    if (auto* r = dynamic_cast<TkyxSonyxworkPathPartScopeEntry_ref*>(e))
      text += "ref " + std::to_string(r->RefIdGet()) + "/" + std::to_string(r->OrderGet());
    else if (auto* p = dynamic_cast<TkyxSonyxworkPathPartScopeEntry_pin*>(e))
      text += "pin " + std::to_string(p->IdGet());
    else if (auto* n = dynamic_cast<TkyxSonyxworkPathPartScopeEntry_node*>(e))
      text += "node " + std::to_string(n->IdGet());
    else if (auto* c = dynamic_cast<TkyxSonyxworkPathPartScopeEntry_ctrl*>(e))
      text += "ctrl " + c->IdGet();
    else if (dynamic_cast<TkyxSonyxworkPathPartScopeEntry_intf*>(e))
      text += "intf";
    else
      text += "dev";
  }
  return text;
}

void pbTest_NodeSet(TkyxVirtualCard* ACard, uint32_t ANode, uint32_t AProp, int32_t AValue) {
  ASSERT_TRUE(pathTestHost_NodeSet(ACard, ANode, AProp, AValue));
}

// --- Chains --------------------------------------------------------------------------------

struct pbChainCase {
  const char* Name;
  const char* File;
  std::function<void(TkyxVirtualCard*)> Change;
  uint32_t Filter;
  uint32_t Pin;
  bool Truncate;
  std::vector<std::string> Chain;
};

class PathBuildChains : public testing::TestWithParam<pbChainCase> {};

TEST_P(PathBuildChains, PartsRunFromWhereTheSignalEndsToWhereItStarts) {
  const pbChainCase& c = GetParam();
  pathTestHost_Host host(c.File, c.Change);
  TkyxSonyx_MeasurementHostEndpoint* endpoint = host.Endpoint(c.Filter, c.Pin);
  ASSERT_NE(endpoint, nullptr);
  std::unique_ptr<TkyxSonyxworkPathController> controller(
      Create<TkyxSonyxworkPathController>(endpoint, nullptr, c.Truncate));
  TkyxSonyxworkPath* path = controller->PathParts();
  EXPECT_EQ(pathTestHost_Chain(path), c.Chain);
  // Every reference points backwards within reach, as a stored path must.
  EXPECT_NO_THROW(path->RefsCheck());
}

// The codec's chains. Capture reads the walk's entries backwards, so a
// node's control part stands before the part of the pin reached second (its
// input); render reads them forwards, the control after that pin (its
// output). Multiplexer inputs are the node's pins 1 and 2.
const std::vector<std::string> CpbTest_RenderChain = {
    "Sink:Speaker",          "Connect:Master Mute.0",   "Control:Master Mute",    "Connect:Master Mute.1",
    "Connect:Master Volume.0", "Control:Master Volume", "Connect:Master Volume.1", "Connect:Mix.0",
    "Connect:Mix.1",         "Connect:Playback Bridge", "Connect:Playback Bridge", "Source:Playback"};

// Capture side shared by the codec's capture chains: the capture pin, the
// bridges, the capture volume and the multiplexer's output.
const std::vector<std::string> CpbTest_CaptureHead = {
    "Sink:Capture",           "Connect:Capture Bridge",    "Connect:Capture Bridge",   "Connect:Capture Volume.0",
    "Control:Capture Volume", "Connect:Capture Volume.1",  "Connect:Capture Source.0", "Control:Capture Source"};

std::vector<std::string> pbTest_Join(std::vector<std::string> A, const std::vector<std::string>& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// The microphone branch seen from the multiplexer input on, as Type.
std::vector<std::string> pbTest_MicBranch(const char* AType) {
  const std::string t = AType;
  return {t + ":Capture Source.1", t + ":Mic Mute.0", "Control:Mic Mute",   t + ":Mic Mute.1",
          t + ":Mic Volume.0",     "Control:Mic Volume", t + ":Mic Volume.1", t + ":Mic"};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PathBuildChains,
    testing::Values(
        pbChainCase{"Render", "two_input_codec.json", {}, 0, 0, false, CpbTest_RenderChain},
        // The multiplexer selects the microphone (input 1): the muted line
        // branch through input 2 ends cut at the line mute and everything
        // behind it; the second crossing of the multiplexer (input 1) adds
        // its control part once more, its scope all reference.
        pbChainCase{"CaptureMicSelected", "two_input_codec.json", {}, 0, 2, false,
                    pbTest_Join(pbTest_Join(CpbTest_CaptureHead,
                                            {"Terminate:Capture Source.2", "Terminate:Line Mute.0", "Control:Line Mute",
                                             "Terminate:Line Mute.1", "Terminate:Line In", "Control:Capture Source"}),
                                {"Connect:Capture Source.1", "Connect:Mic Mute.0", "Control:Mic Mute",
                                 "Connect:Mic Mute.1", "Connect:Mic Volume.0", "Control:Mic Volume",
                                 "Connect:Mic Volume.1", "Source:Mic"})},
        // Input 2 selected and the line unmuted: the microphone branch is cut
        // at input 1 and ends terminated all along.
        pbChainCase{"CaptureLineSelected", "two_input_codec.json", pathTestHost_LineSelected, 0, 2, false,
                    pbTest_Join(pbTest_Join(CpbTest_CaptureHead,
                                            {"Connect:Capture Source.2", "Connect:Line Mute.0", "Control:Line Mute",
                                             "Connect:Line Mute.1", "Source:Line In", "Control:Capture Source"}),
                                pbTest_MicBranch("Terminate"))},
        // With truncation the dead points behind input 1 go, with the
        // multiplexer's second control part; the jack at the end of the cut
        // branch stays as a terminated part.
        pbChainCase{"CaptureLineSelectedTruncated", "two_input_codec.json", pathTestHost_LineSelected, 0, 2, true,
                    pbTest_Join(CpbTest_CaptureHead,
                                {"Connect:Capture Source.2", "Connect:Line Mute.0", "Control:Line Mute",
                                 "Connect:Line Mute.1", "Source:Line In", "Terminate:Mic"})},
        // Both multiplexers unreadable. "Capture Source" is fed from two
        // sides and cuts both inputs; "Mic Source", fed from one, cuts none.
        pbChainCase{"UnreadableMuxCapture", "faulty_controls.json", {}, 0, 2, false,
                    {"Sink:Capture", "Connect:Capture Bridge", "Connect:Capture Bridge", "Connect:Capture Source.0",
                     "Control:Capture Source", "Terminate:Capture Source.2", "Terminate:Line Mute.0", "Control:Line Mute",
                     "Terminate:Line Mute.1", "Terminate:Line In", "Control:Capture Source",
                     "Terminate:Capture Source.1", "Terminate:Mic Source.0", "Control:Mic Source",
                     "Terminate:Mic Source.1", "Terminate:Mic Mute.0", "Control:Mic Mute", "Terminate:Mic Mute.1",
                     "Terminate:Mic"}},
        // Seen from the microphone jack (a walk with the flow): the single-fed
        // multiplexer lets the line through, the other one cuts it.
        pbChainCase{"UnreadableMuxFromTheJack", "faulty_controls.json", {}, 1, 2, false,
                    {"Terminate:Capture", "Terminate:Capture Bridge", "Terminate:Capture Bridge",
                     "Terminate:Capture Source.0", "Control:Capture Source", "Connect:Capture Source.1",
                     "Connect:Mic Source.0", "Control:Mic Source", "Connect:Mic Source.1", "Connect:Mic Mute.0",
                     "Control:Mic Mute", "Connect:Mic Mute.1", "Source:Mic"}}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// --- Mutes ---------------------------------------------------------------------------------

struct pbMuteCase {
  const char* Name;
  int32_t Left;
  int32_t Right;
  bool ReadFails;
  const char* CaptureEnd;
};

class PathBuildMutes : public testing::TestWithParam<pbMuteCase> {};

// The line input's way to the capture pin passes the line mute; its way to
// the speaker passes the (open) monitor mute.
TEST_P(PathBuildMutes, AllChannelsMutedCutTheLine) {
  const pbMuteCase& c = GetParam();
  pathTestHost_Host host("two_input_codec.json", [&](TkyxVirtualCard* ACard) {
    pbTest_NodeSet(ACard, CpathTestHost_NodeCaptureSource, KSPROPERTY_AUDIO_MUX_SOURCE, 2);
    ASSERT_TRUE(ACard->NodeValueSet(CpathTestHost_Topology, CpathTestHost_NodeLineMute, KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE,
                                    0, c.Left));
    ASSERT_TRUE(ACard->NodeValueSet(CpathTestHost_Topology, CpathTestHost_NodeLineMute, KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE,
                                    1, c.Right));
    if (c.ReadFails) {
      TkyxVirtualCardQuirk quirk;
      quirk.Kind = TkyxVirtualCardQuirkKind::NodeGetFails;
      quirk.Filter = CpathTestHost_Topology;
      quirk.Node = CpathTestHost_NodeLineMute;
      ACard->QuirkAdd(quirk);
    }
  });
  std::unique_ptr<TkyxSonyxworkPathController> controller(
      Create<TkyxSonyxworkPathController>(host.Endpoint(CpathTestHost_Topology, 3)));
  const std::vector<std::string> chain = pathTestHost_Chain(controller->PathParts());
  ASSERT_FALSE(chain.empty());
  EXPECT_EQ(chain.front(), c.CaptureEnd);
  EXPECT_EQ(chain.back(), "Source:Line In");
  // The speaker side is open in every case.
  EXPECT_NE(std::find(chain.begin(), chain.end(), "Sink:Speaker"), chain.end());
}

INSTANTIATE_TEST_SUITE_P(Cases, PathBuildMutes,
                         testing::Values(pbMuteCase{"AllMuted", 1, 1, false, "Terminate:Capture"},
                                         pbMuteCase{"OneUnmuted", 1, 0, false, "Sink:Capture"},
                                         pbMuteCase{"UnreadableChannels", 1, 1, true, "Sink:Capture"}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// --- Scopes --------------------------------------------------------------------------------

// The render chain's scopes: the first part keeps its full scope; another
// pin of the same node refers to the node's first part for node, interface
// and device (Order 3); a filter pin refers for interface and device
// (Order 2); a part on another filter of the device shares only the device
// (Order 1). Among equal matches the earliest part is named.
TEST(PathBuildScopes, ScopesEndInAReferenceToTheEarliestBestMatch) {
  pathTestHost_Host host("two_input_codec.json");
  std::unique_ptr<TkyxSonyxworkPathController> controller(Create<TkyxSonyxworkPathController>(host.Endpoint(0, 0)));
  TkyxSonyxworkPath* path = controller->PathParts();
  std::vector<std::string> scopes;
  for (int32_t i = 0; i < path->Count(); ++i) scopes.push_back(pbTest_Scope(path->ItemTGet(i)));
  const std::string mute = TkyxSonyxworkPathPartScopeEntry_ctrl::IdOf(KSPROPERTY_AUDIO_MUTE, KSPROPSETID_Audio);
  const std::string volume =
      TkyxSonyxworkPathPartScopeEntry_ctrl::IdOf(KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPSETID_Audio);
  const std::vector<std::string> expected = {
      "pin 1, intf, dev",  // Speaker
      "pin 0, node 7, ref 0/2",     "ctrl " + mute + ", ref 1/3",   "pin 1, ref 1/3",  // Master Mute
      "pin 0, node 6, ref 0/2",     "ctrl " + volume + ", ref 4/3", "pin 1, ref 4/3",  // Master Volume
      "pin 0, node 5, ref 0/2",     "pin 1, ref 7/3",                                  // Mix
      "pin 0, ref 0/2",                                                                // topology bridge
      "pin 1, intf, ref 0/1",                                                          // wave bridge
      "pin 0, ref 10/2"};                                                              // Playback
  EXPECT_EQ(scopes, expected);

  // The references are bound to the path: expanded, each scope names its
  // own pin or control, node, interface and device.
  for (int32_t i = 0; i < path->Count(); ++i) {
    const std::vector<TkyxSonyxworkPathPartScopeEntry*> expanded = path->ItemTGet(i)->Scope()->RefsExpand();
    ASSERT_GE(expanded.size(), 3u);
    EXPECT_NE(dynamic_cast<TkyxSonyxworkPathPartScopeEntry_intf*>(expanded[expanded.size() - 2]), nullptr) << i;
    EXPECT_NE(dynamic_cast<TkyxSonyxworkPathPartScopeEntry_dev*>(expanded.back()), nullptr) << i;
  }
  // Filter pins carry the pin's name; node pins none.
  EXPECT_EQ(path->ItemTGet(0)->Scope()->ItemTGet(0)->DisplayNameGet(), "Speaker");
  EXPECT_EQ(path->ItemTGet(1)->Scope()->ItemTGet(0)->DisplayNameGet(), "");
  EXPECT_EQ(path->ItemTGet(1)->Scope()->ItemTGet(1)->DisplayNameGet(), "Master Mute");
}

// Control parts record the control's state when they are made, and every
// control met joins the controller's path controls once.
TEST(PathBuildScopes, ControlPartsRecordTheirControlsState) {
  pathTestHost_Host host("two_input_codec.json", pathTestHost_LineSelected);
  std::unique_ptr<TkyxSonyxworkPathController> controller(Create<TkyxSonyxworkPathController>(host.Endpoint(0, 2)));
  TkyxSonyxworkPath* path = controller->PathParts();
  const std::vector<std::string> chain = pathTestHost_Chain(path);
  int32_t muxParts = 0;
  for (int32_t i = 0; i < path->Count(); ++i) {
    if (chain[static_cast<size_t>(i)] != "Control:Capture Source") continue;
    ++muxParts;
    TkyxSonyxworkPathPartControlState* state = path->ItemTGet(i)->ControlStateGet();
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(state->Values()->Count(), 1);
    EXPECT_TRUE(state->Values()->ItemTGet(0)->IsMaster());
    EXPECT_EQ(state->Values()->ItemTGet(0)->ValueVariantGet(), Variant(2));
  }
  EXPECT_EQ(muxParts, 2);
  // Capture volume, capture source, line mute, mic mute, mic volume: each once.
  std::vector<std::string> names;
  for (TkyxSonyx_MeasurementHostControl* control : *controller->PathControls()) names.push_back(control->Name());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Capture Source", "Capture Volume", "Line Mute", "Mic Mute",
                                             "Mic Volume"}));
}

// --- A part that cannot be made ----------------------------------------------------------------

// Logs the item announcements of a path as "+<count>" / "-<count>" (the
// path's count after the change) and the chain left after the first
// extraction.
class pbTest_ItemLog : public TObject {
public:
  explicit pbTest_ItemLog(TkyxSonyxworkPath* APath) : FPath(APath) {
    APath->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(this, &pbTest_ItemLog::Changed));
  }
  ~pbTest_ItemLog() override { FPath->PropertyChangeNotificationRemove(this); }
  void Changed(TObject*, TObject*, TObject*, const std::string& AName) {
    const bool added = AName == "ItemAdded";
    if (!added && AName != "ItemExtracted") return;
    // The extracted item may be half freed: only the path is read.
    if (!added && ChainAtFirstExtraction.empty()) ChainAtFirstExtraction = pathTestHost_Chain(FPath);
    Log.push_back((added ? "+" : "-") + std::to_string(FPath->Count()));
  }
  std::vector<std::string> Log;
  std::vector<std::string> ChainAtFirstExtraction;

private:
  TkyxSonyxworkPath* FPath;
};

// The capture volume cannot be read while its control part records it. The
// build appends the parts before it, frees the failed part and lets the
// failure through; the controller then empties its path, so that no read
// returns the cut-off list, and every later read builds again.
TEST(PathBuildFailures, AFailedPartLeavesTheStoredPathEmptyAndTheNextReadBuildsAgain) {
  std::vector<std::string> whole;  // the path with every control readable
  {
    pathTestHost_Host readable("two_input_codec.json");
    std::unique_ptr<TkyxSonyxworkPathController> c(Create<TkyxSonyxworkPathController>(readable.Endpoint(0, 2)));
    whole = pathTestHost_Chain(c->PathParts());
  }
  ASSERT_EQ(std::vector<std::string>(whole.begin(), whole.begin() + 5),
            std::vector<std::string>(CpbTest_CaptureHead.begin(), CpbTest_CaptureHead.begin() + 5));

  pathTestHost_Host host("two_input_codec.json", [](TkyxVirtualCard* ACard) {
    TkyxVirtualCardQuirk quirk;
    quirk.Kind = TkyxVirtualCardQuirkKind::NodeGetFails;
    quirk.Filter = CpathTestHost_Topology;
    quirk.Node = CpathTestHost_NodeCaptureVolume;
    ACard->QuirkAdd(quirk);
  });
  // Everything rejected at first: the stored path exists, empty, and is
  // watched before the build that fails.
  bool open = false;
  auto gate = TkyxSonyxworkConnectionPointFilter::Accept([&](TkyxSonyxworkConnectionPointBase* const&) { return open; });
  std::unique_ptr<TkyxSonyxworkPathController> controller(
      Create<TkyxSonyxworkPathController>(host.Endpoint(0, 2), gate.get()));
  TkyxSonyxworkPath* path = controller->PathParts();
  ASSERT_EQ(path->Count(), 0);
  open = true;
  {
    pbTest_ItemLog items(path);
    EXPECT_THROW(controller->PathParts(), Exception);
    // Four parts, the volume's control part, which leaves again as it is
    // freed; then the four earlier parts go.
    EXPECT_EQ(items.Log, (std::vector<std::string>{"+1", "+2", "+3", "+4", "+5", "-4", "-3", "-2", "-1", "-0"}));
    EXPECT_EQ(items.ChainAtFirstExtraction,
              std::vector<std::string>(CpbTest_CaptureHead.begin(), CpbTest_CaptureHead.begin() + 4));
  }
  EXPECT_EQ(path->Count(), 0);
  EXPECT_THROW(controller->PathParts(), Exception);
  EXPECT_EQ(path->Count(), 0);

  // Readable again: the build is no longer marked as running and the
  // whole path comes back.
  host.Card()->QuirksClear();
  EXPECT_EQ(pathTestHost_Chain(controller->PathParts()), whole);
  EXPECT_EQ(controller->PathParts(), path);
}

// --- Accept filters ------------------------------------------------------------------------

using pbTest_Filter = TkyxSonyxworkConnectionPointFilter;

TEST(PathBuildFilters, RejectedPointsEndTheLine) {
  pathTestHost_Host host("two_input_codec.json");
  TkyxSonyx_MeasurementHostEndpoint* endpoint = host.Endpoint(0, 2);

  // The start pin rejected: an empty path.
  std::unique_ptr<TkyxSonyxworkPathController> none(Create<TkyxSonyxworkPathController>(
      endpoint, pbTest_Filter::Accept([](TkyxSonyxworkConnectionPointBase* const&) { return false; }).get()));
  EXPECT_EQ(none->PathParts()->Count(), 0);

  // The points of the microphone mute rejected: the selected branch ends at
  // the multiplexer's input 1, which is terminated now (no point behind it
  // succeeded); the muted line branch is cut as before.
  TkyxSonyx_MeasurementHostConfiguration* config = host.FConfig.get();
  auto notMicMute = pbTest_Filter::Accept([config](TkyxSonyxworkConnectionPointBase* const& ACP) {
    TkyxSonyxworkComponentBase* component = ACP->ComponentGet();
    return component->IsAggregate() || config->NodeByNetworkComponentGet(component)->Name() != "Mic Mute";
  });
  std::unique_ptr<TkyxSonyxworkPathController> filtered(
      Create<TkyxSonyxworkPathController>(endpoint, notMicMute.get()));
  EXPECT_EQ(pathTestHost_Chain(filtered->PathParts()),
            pbTest_Join(CpbTest_CaptureHead, {"Terminate:Capture Source.2", "Terminate:Line Mute.0",
                                              "Control:Line Mute", "Terminate:Line Mute.1", "Terminate:Line In",
                                              "Control:Capture Source", "Terminate:Capture Source.1"}));

  // The multiplexer's points rejected: no branch behind the capture pin
  // succeeds, so the start point itself ends terminated. The path still
  // runs from the capture pin, where the signal ends, towards its start,
  // its parts in the order of a live capture path.
  auto notMux = pbTest_Filter::Accept([config](TkyxSonyxworkConnectionPointBase* const& ACP) {
    TkyxSonyxworkComponentBase* component = ACP->ComponentGet();
    return component->IsAggregate() || config->NodeByNetworkComponentGet(component)->Name() != "Capture Source";
  });
  std::unique_ptr<TkyxSonyxworkPathController> dead(Create<TkyxSonyxworkPathController>(endpoint, notMux.get()));
  EXPECT_EQ(pathTestHost_Chain(dead->PathParts()),
            (std::vector<std::string>{"Terminate:Capture", "Terminate:Capture Bridge", "Terminate:Capture Bridge",
                                      "Terminate:Capture Volume.0", "Control:Capture Volume",
                                      "Terminate:Capture Volume.1"}));
}

// Truncated, with the cut multiplexer input accepted as untruncated: the cut
// point stays, with its control part, as an ordinary part; behind it only
// the jack at the end of the branch remains.
TEST(PathBuildFilters, ATerminatedFilterKeepsTheCutPoint) {
  pathTestHost_Host host("two_input_codec.json", pathTestHost_LineSelected);
  auto pinsOne = pbTest_Filter::Accept([](TkyxSonyxworkConnectionPointBase* const& ACP) { return ACP->PinIdGet() == 1; });
  std::unique_ptr<TkyxSonyxworkPathController> kept(
      Create<TkyxSonyxworkPathController>(host.Endpoint(0, 2), nullptr, true, pinsOne.get()));
  EXPECT_EQ(pathTestHost_Chain(kept->PathParts()),
            pbTest_Join(CpbTest_CaptureHead, {"Connect:Capture Source.2", "Connect:Line Mute.0", "Control:Line Mute",
                                              "Connect:Line Mute.1", "Source:Line In", "Control:Capture Source",
                                              "Connect:Capture Source.1", "Terminate:Mic"}));
}

}  // namespace
}  // namespace kyx
