#pragma once
// Host configurations for the path tests: the fixtures of tests/data/hostconfig
// met by the host refresh (a fixture's card may be changed before the host
// first sees it), and paths written as chains of where their parts lie.
//
//   pathTestHost_Host host("two_input_codec.json", pathTestHost_LineSelected);
//   auto* c = Create<TkyxSonyxworkPathController>(host.Endpoint(0, 2));
//   pathTestHost_Chain(c->PathParts());   // {"Sink:Capture", ..., "Source:Line In", ...}

#include <functional>
#include <string>
#include <vector>

#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/MediaServer/Path/kyxMediaStreamPath_Controller.h"
#include "lib/VirtualCard/kyxVirtualCardJson.h"
#include "platform/ks/KsMedia.h"
#include "tests/lib/DSP/kyxHostConfigTestCards.h"

namespace kyx {
namespace {

// The codec's topology filter and the indices of some of its nodes.
constexpr uint32_t CpathTestHost_Topology = 1;
constexpr uint32_t CpathTestHost_NodeLineMute = 2;
constexpr uint32_t CpathTestHost_NodeCaptureSource = 3;
constexpr uint32_t CpathTestHost_NodeCaptureVolume = 4;

// The cards of a fixture, changed by AChange before the host first meets
// them, and the configuration made from them.
class pathTestHost_Host {
public:
  explicit pathTestHost_Host(const std::string& AFile, const std::function<void(TkyxVirtualCard*)>& AChange = {})
      : FCards(TkyxHostConfigTestCards::FixtureLoad(AFile)) {
    if (AChange) AChange(FCards.Card(0));
    FConfig = FCards.ConfigurationConnect();
  }
  ~pathTestHost_Host() { FConfig.reset(); }
  // The endpoint of pin APin of filter AFilter of the first card; none when missing.
  TkyxSonyx_MeasurementHostEndpoint* Endpoint(uint32_t AFilter, uint32_t APin) {
    TkyxSonyx_MeasurementHostEndpoint* endpoint = nullptr;
    FConfig->EndpointsGet()->Find(FCards.DevicePathGet(0, AFilter) + "::" + std::to_string(APin), endpoint);
    return endpoint;
  }
  TkyxVirtualCard* Card() const { return FCards.Card(0); }
  TkyxHostConfigTestCards FCards;
  TkyxHostConfigTestCards_Configuration FConfig;
};

// Every channel of a topology node's audio property, from outside the program.
inline bool pathTestHost_NodeSet(TkyxVirtualCard* ACard, uint32_t ANode, uint32_t AProp, int32_t AValue) {
  return ACard->NodeValueSet(CpathTestHost_Topology, ANode, KSPROPSETID_Audio, AProp, -1, AValue);
}

// The codec with its capture multiplexer on the line input (2) and the line unmuted.
inline void pathTestHost_LineSelected(TkyxVirtualCard* ACard) {
  pathTestHost_NodeSet(ACard, CpathTestHost_NodeCaptureSource, KSPROPERTY_AUDIO_MUX_SOURCE, 2);
  pathTestHost_NodeSet(ACard, CpathTestHost_NodeLineMute, KSPROPERTY_AUDIO_MUTE, 0);
}

inline const char* pathTestHost_TypeName(TkyxSonyxworkPathPartType AType) {
  static const char* const names[] = {"Sink", "Source", "Connect", "Control", "Terminate"};
  return names[AType];
}

// Where a part lies, read from its expanded scope: "Type:<pin name>" for a
// pin of a filter, "Type:<node>.<pin id>" for a node's pin, "Type:<node>"
// for a control.
inline std::string pathTestHost_Where(TkyxSonyxworkPathPart* APart) {
  std::string node;
  std::string pin;
  for (TkyxSonyxworkPathPartScopeEntry* e : APart->Scope()->RefsExpand()) {
    if (auto* p = dynamic_cast<TkyxSonyxworkPathPartScopeEntry_pin*>(e))
      pin = p->DisplayNameGet().empty() ? std::to_string(p->IdGet()) : p->DisplayNameGet();
    else if (dynamic_cast<TkyxSonyxworkPathPartScopeEntry_node*>(e))
      node = e->DisplayNameGet();
  }
  const std::string where = node.empty() ? pin : pin.empty() ? node : node + "." + pin;
  return std::string(pathTestHost_TypeName(APart->PartTypeGet())) + ":" + where;
}

inline std::vector<std::string> pathTestHost_Chain(TkyxSonyxworkPath* APath) {
  std::vector<std::string> chain;
  for (int32_t i = 0; i < APath->Count(); ++i) chain.push_back(pathTestHost_Where(APath->ItemTGet(i)));
  return chain;
}

}  // namespace
}  // namespace kyx
