/*
 * Builds descriptions of virtual cards that have a branching topology, two extra render filters
 * and a few refused requests. Each card starts as the default description; its topology filter is
 * rebuilt with a playback mix and a recording source selector, and two render-only filters are
 * derived from its wave filter. Filters, pins and nodes refer to one another by position, so the
 * order of the lists here and the CkyxHostTestCard_ numbers must change together. Once the cards
 * exist, neighbours are wired in pairs, speakers to line-in. The result is plain data; no driver
 * is touched.
 */
#include "lib/VirtualCard/kyxVirtualCardHostTestCards.h"

#include <utility>

namespace kyx {

namespace {

// Jack descriptions in the driver's form (red in the third byte of the
// colour); locations and connector types by their ordinals.
constexpr uint32_t hcCards_Conn3Point5mm = 1;
constexpr uint32_t hcCards_ConnAtapiInternal = 3;
constexpr uint32_t hcCards_GeoRear = 1;
constexpr uint32_t hcCards_GeoFront = 2;
constexpr uint32_t hcCards_GeoATAPI = 13;
constexpr uint32_t hcCards_GenPrimaryBox = 0;
constexpr uint32_t hcCards_GenInternal = 1;
constexpr uint32_t hcCards_PortJack = 0;
constexpr uint32_t hcCards_PortIntegrated = 1;

// A node without properties, such as the playback mix, comes from leaving AProperties out.
TkyxVirtualCardNode hcCards_Node(const TGUID& AType, std::string AName,
                                 std::vector<TkyxVirtualCardNodeProperty> AProperties = {}) {
  TkyxVirtualCardNode node;
  node.Type = AType;
  node.Name = std::move(AName);
  node.Properties = std::move(AProperties);
  return node;
}

// The topology filter of a host test card, made from the default card's
// pins and node properties so that both cards answer alike.
TkyxVirtualCardFilter hcCards_Topology(const TkyxVirtualCardFilter& ADefault) {
  const TkyxVirtualCardPin& renderIn = ADefault.Pins[CkyxVirtualCard_TopoPinRenderIn];
  const TkyxVirtualCardPin& captureOut = ADefault.Pins[CkyxVirtualCard_TopoPinCaptureOut];
  // The properties are copied, so each node built from them below holds its own values. The render
  // volume also serves the CD, line, microphone and recording volumes.
  const TkyxVirtualCardNodeProperty volume = ADefault.Nodes[CkyxVirtualCard_TopoNodeRenderVolume].Properties.at(0);
  const TkyxVirtualCardNodeProperty mute = ADefault.Nodes[CkyxVirtualCard_TopoNodeRenderMute].Properties.at(0);
  const TkyxVirtualCardNodeProperty agc = ADefault.Nodes[CkyxVirtualCard_TopoNodeCaptureAGC].Properties.at(0);

  // The copy keeps the default filter's reference, interface class and name, on which its device
  // path depends; pins, nodes and connections are replaced below.
  TkyxVirtualCardFilter topo = ADefault;
  TkyxVirtualCardPin speakers = ADefault.Pins[CkyxVirtualCard_TopoPinSpeakers];
  speakers.Jacks = {KSJACK_DESCRIPTION{0x3, 0x00FF00, hcCards_Conn3Point5mm, hcCards_GeoRear, hcCards_GenPrimaryBox,
                                       hcCards_PortJack, 1}};
  TkyxVirtualCardPin lineIn = ADefault.Pins[CkyxVirtualCard_TopoPinLineIn];
  // The last field is the jack's connected state: the line-in jack reports nothing plugged in, the
  // speakers and the microphone report a plug.
  lineIn.Jacks = {KSJACK_DESCRIPTION{0x3, 0x0000FF, hcCards_Conn3Point5mm, hcCards_GeoRear, hcCards_GenPrimaryBox,
                                     hcCards_PortJack, 0}};
  // The microphone and CD pins start as copies of the line-in pin, so whatever is not set here,
  // such as the data flow and data ranges, is the line input's.
  TkyxVirtualCardPin microphone = ADefault.Pins[CkyxVirtualCard_TopoPinLineIn];
  microphone.Communication = KSPIN_COMMUNICATION_BRIDGE;
  microphone.Category = CkyxVC_KSNODETYPE_MICROPHONE;
  microphone.Name = "Microphone";
  // Mono on the front centre position; pink.
  microphone.Jacks = {KSJACK_DESCRIPTION{0x4, 0xFF80C0, hcCards_Conn3Point5mm, hcCards_GeoFront,
                                         hcCards_GenPrimaryBox, hcCards_PortJack, 1}};
  TkyxVirtualCardPin cd = ADefault.Pins[CkyxVirtualCard_TopoPinLineIn];
  cd.Category = CkyxVC_KSNODETYPE_CD_PLAYER;
  cd.Name = "CD Audio";
  // A drive wired inside the box: a jack description that is no real jack.
  cd.Jacks = {KSJACK_DESCRIPTION{0x3, 0x000000, hcCards_ConnAtapiInternal, hcCards_GeoATAPI, hcCards_GenInternal,
                                 hcCards_PortIntegrated, 1}};
  // A pin's number is its place in this list. The render input stays 0, so the wave filter's
  // render bridge still fits; the two added inputs push the capture output from 3 to 5, which
  // hcCards_Card corrects on the wave side.
  topo.Pins = {renderIn, speakers, lineIn, microphone, cd, captureOut};

  TkyxVirtualCardNodeProperty muxSource;
  muxSource.Set = KSPROPSETID_Audio;
  muxSource.Id = KSPROPERTY_AUDIO_MUX_SOURCE;
  muxSource.Kind = TkyxVirtualCardValueKind::Long;
  // The selector belongs to the node as a whole, so Values holds exactly one entry; the default of
  // true would call for one per channel.
  muxSource.PerChannel = false;
  // The source is the number of the node's input pin: 1 line, 2 microphone.
  muxSource.Minimum = 1;
  // The range matches the selector's two connected inputs. SET requests are clamped to it, so a 5
  // selects 2 and a 0 selects 1.
  muxSource.Maximum = 2;
  muxSource.Step = 1;
  muxSource.Values = {1};
  // A node's number is its place in this list, from 0 for the playback volume to 9 for the AGC;
  // the connections below and the path nodes in hcCards_Card use these numbers. Playback and CD
  // each pass their own volume, meet in the mix and share the master mute. Line and microphone
  // each pass their own volume into the selector, whose output runs through recording volume, mute
  // and AGC.
  topo.Nodes = {hcCards_Node(CkyxVC_KSNODETYPE_VOLUME, "Playback Volume", {volume}),
                hcCards_Node(CkyxVC_KSNODETYPE_VOLUME, "CD Volume", {volume}),
                hcCards_Node(CkyxVC_KSNODETYPE_SUM, "Playback Mix"),
                hcCards_Node(CkyxVC_KSNODETYPE_MUTE, "Master Mute", {mute}),
                hcCards_Node(CkyxVC_KSNODETYPE_VOLUME, "Line Volume", {volume}),
                hcCards_Node(CkyxVC_KSNODETYPE_VOLUME, "Microphone Volume", {volume}),
                hcCards_Node(CkyxVC_KSNODETYPE_MUX, "Recording Source", {muxSource}),
                hcCards_Node(CkyxVC_KSNODETYPE_VOLUME, "Recording Volume", {volume}),
                hcCards_Node(CkyxVC_KSNODETYPE_MUTE, "Recording Mute", {mute}),
                hcCards_Node(CkyxVC_KSNODETYPE_AGC, "Recording AGC", {agc})};
  // Node pin 0 is a node's output, 1 and up its inputs.
  topo.Connections = {
      {KSFILTER_NODE, CkyxHostTestCard_TopoPinRenderIn, CkyxHostTestCard_TopoNodePlaybackVolume, 1},
      {CkyxHostTestCard_TopoNodePlaybackVolume, 0, CkyxHostTestCard_TopoNodePlaybackSum, 1},
      {KSFILTER_NODE, CkyxHostTestCard_TopoPinCdIn, CkyxHostTestCard_TopoNodeCdVolume, 1},
      {CkyxHostTestCard_TopoNodeCdVolume, 0, CkyxHostTestCard_TopoNodePlaybackSum, 2},
      {CkyxHostTestCard_TopoNodePlaybackSum, 0, CkyxHostTestCard_TopoNodeMasterMute, 1},
      {CkyxHostTestCard_TopoNodeMasterMute, 0, KSFILTER_NODE, CkyxHostTestCard_TopoPinSpeakers},
      {KSFILTER_NODE, CkyxHostTestCard_TopoPinLineIn, CkyxHostTestCard_TopoNodeLineVolume, 1},
      {CkyxHostTestCard_TopoNodeLineVolume, 0, CkyxHostTestCard_TopoNodeCaptureMux, 1},
      {KSFILTER_NODE, CkyxHostTestCard_TopoPinMicrophone, CkyxHostTestCard_TopoNodeMicrophoneVolume, 1},
      {CkyxHostTestCard_TopoNodeMicrophoneVolume, 0, CkyxHostTestCard_TopoNodeCaptureMux, 2},
      {CkyxHostTestCard_TopoNodeCaptureMux, 0, CkyxHostTestCard_TopoNodeRecordingVolume, 1},
      {CkyxHostTestCard_TopoNodeRecordingVolume, 0, CkyxHostTestCard_TopoNodeRecordingMute, 1},
      {CkyxHostTestCard_TopoNodeRecordingMute, 0, CkyxHostTestCard_TopoNodeRecordingAGC, 1},
      {CkyxHostTestCard_TopoNodeRecordingAGC, 0, KSFILTER_NODE, CkyxHostTestCard_TopoPinCaptureOut}};
  return topo;
}

// A render-only filter with one streaming pin and no nodes.
TkyxVirtualCardFilter hcCards_RenderOnly(const TkyxVirtualCardFilter& AWave, std::string AReference,
                                         std::string AName, std::string APinName) {
  TkyxVirtualCardFilter filter;
  filter.Reference = std::move(AReference);
  filter.InterfaceClass = KSCATEGORY_AUDIO;
  filter.InterfaceAliases = {KSCATEGORY_RENDER};
  filter.Name = std::move(AName);
  filter.ComponentId = AWave.ComponentId;
  filter.Categories = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER};
  TkyxVirtualCardPin pin = AWave.Pins[CkyxVirtualCard_WavePinRender];
  pin.Name = std::move(APinName);
  // The copied pin carries the wave pin's path nodes; left in place, the topology filter's
  // playback volume and master mute would act on this filter's samples too.
  pin.PathNodes.clear();
  filter.Pins = {pin};
  return filter;
}

TkyxVirtualCardDescription hcCards_Card(const std::string& AName) {
  TkyxVirtualCardDescription card = kyxVirtualCard_DefaultDescription(AName);
  // This is a reference into card.Filters, so it must not be used after that list is assigned
  // below.
  TkyxVirtualCardFilter& wave = card.Filters[CkyxVirtualCard_WaveFilter];
  TkyxVirtualCardFilter topo = hcCards_Topology(card.Filters[CkyxVirtualCard_TopologyFilter]);
  // The bridge to the capture pin moved from topology pin 3 to 5.
  wave.Pins[CkyxVirtualCard_WavePinCaptureBridge].PhysicalConnectionPin = CkyxHostTestCard_TopoPinCaptureOut;
  // The default numbers no longer fit: node 1 was the playback mute and is now the CD volume, so
  // keeping it would apply the wrong control to the samples.
  wave.Pins[CkyxVirtualCard_WavePinRender].PathNodes = {
      {CkyxHostTestCard_TopologyFilter, CkyxHostTestCard_TopoNodePlaybackVolume},
      {CkyxHostTestCard_TopologyFilter, CkyxHostTestCard_TopoNodeMasterMute}};
  // Only the nodes after the selector are listed, so the line and microphone volumes can be set
  // without changing the captured samples.
  wave.Pins[CkyxVirtualCard_WavePinCapture].PathNodes = {
      {CkyxHostTestCard_TopologyFilter, CkyxHostTestCard_TopoNodeRecordingVolume},
      {CkyxHostTestCard_TopologyFilter, CkyxHostTestCard_TopoNodeRecordingMute}};
  // Both filters copy from wave and therefore have to be made before it is moved from.
  TkyxVirtualCardFilter synth = hcCards_RenderOnly(wave, "synth", "Virtual Card Synth", "Synth");
  TkyxVirtualCardFilter spdif = hcCards_RenderOnly(wave, "spdif", "Virtual Card S/PDIF", "S/PDIF Out");
  card.Filters = {std::move(wave), std::move(topo), std::move(synth), std::move(spdif)};
  // Replaces the default card's quirks. Rows pick a filter by its index in the list above. The
  // first and last leave Value at 0, which stands for ERROR_NOT_FOUND and ERROR_ACCESS_DENIED.
  card.Quirks = {
      {.Kind = TkyxVirtualCardQuirkKind::ComponentIdFails, .Filter = CkyxHostTestCard_TopologyFilter},
      {.Kind = TkyxVirtualCardQuirkKind::PinCTypesValue, .Filter = CkyxHostTestCard_PinCountNoneFilter,
       .Value = 0xFFFFFFFFu},
      {.Kind = TkyxVirtualCardQuirkKind::FilterOpenFails, .Filter = CkyxHostTestCard_UnopenableFilter}};
  return card;
}

// Records the cable on both ends, so that following it from either card leads to the other. The
// links are derived from the card names and the filters' class and reference, which must be final
// by now.
void hcCards_Link(TkyxVirtualCardDescription& APlayer, TkyxVirtualCardDescription& ARecorder) {
  TkyxVirtualCardFilter& from = APlayer.Filters[CkyxHostTestCard_TopologyFilter];
  TkyxVirtualCardFilter& to = ARecorder.Filters[CkyxHostTestCard_TopologyFilter];
  from.Pins[CkyxHostTestCard_TopoPinSpeakers].PhysicalConnectionLink =
      kyxVirtualCard_SymbolicLink(ARecorder.Name, CkyxHostTestCard_TopologyFilter, to);
  from.Pins[CkyxHostTestCard_TopoPinSpeakers].PhysicalConnectionPin = CkyxHostTestCard_TopoPinLineIn;
  to.Pins[CkyxHostTestCard_TopoPinLineIn].PhysicalConnectionLink =
      kyxVirtualCard_SymbolicLink(APlayer.Name, CkyxHostTestCard_TopologyFilter, from);
  to.Pins[CkyxHostTestCard_TopoPinLineIn].PhysicalConnectionPin = CkyxHostTestCard_TopoPinSpeakers;
}

}  // namespace

// Names are APrefix plus the index and become part of device paths, so APrefix should keep to
// lower-case letters, digits and '_'.
std::vector<TkyxVirtualCardDescription> kyxVirtualCard_HostTestDescriptions(uint32_t ACount,
                                                                            const std::string& APrefix) {
  std::vector<TkyxVirtualCardDescription> cards;
  cards.reserve(ACount);
  for (uint32_t i = 0; i < ACount; ++i) cards.push_back(hcCards_Card(APrefix + std::to_string(i)));
  // Runs after every card is built, since a link needs both ends. Five cards give the pairs 0-1
  // and 2-3 and leave card 4 unlinked; writing i + 1 < ACount avoids the unsigned wrap that ACount
  // - 1 would have at 0.
  for (uint32_t i = 0; i + 1 < ACount; i += 2) hcCards_Link(cards[i], cards[i + 1]);
  return cards;
}

}  // namespace kyx
