#pragma once
// The topology of one ALSA filter: its nodes from the simple mixer and its
// jacks from the control device (read from ALSA), and the assembly of
// streams, nodes and jacks into the filter's pins and connections (a pure
// function, which tests drive with made-up parts).
//
//   TKsAlsaTopology topo = KsAlsaTopologyRead("hw:0", true);
//   KsAlsaFilterAssemble(filter, streams, topo);
//
// Assembly, for each stream in order (PCM device by device, playback before
// capture): the streaming pin 2k, then its bridge pin 2k+1. Every playback
// node lies on every playback path and every capture node on every capture
// path, in the simple mixer's order: stream pin -> nodes -> bridge pin for
// playback, bridge pin -> nodes -> stream pin for capture (a path without
// nodes joins its two pins directly). A link between two nodes is listed
// once however many paths share it. A jack goes to the bridge pin of the
// first stream of its direction, or of the stream of the PCM device its
// name picks ("HDMI/DP,pcm=3 Jack"); a jack with no such stream is left
// out. A bridge pin's category comes from its first jack, else from its
// direction (playback: speaker; capture: line connector).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ks/alsa/KsAlsaModel.h"
#include "platform/ks/alsa/KsAlsaRules.h"

namespace kyx {

struct TKsAlsaJack {
  // The element's name ("Front Mic Jack").
  std::string Name;
  KSJACK_DESCRIPTION Description{};
  uint32_t NumId = 0;
  TKsAlsaJackPlace Place;
};

struct TKsAlsaTopology {
  std::vector<TKsAlsaNode> Nodes;
  std::vector<TKsAlsaJack> Jacks;
};

// Nodes from the simple mixer over ACtlName (with their control elements'
// numids), and, with AJacks, the jacks among its boolean card elements.
// Empty when the control device does not open.
TKsAlsaTopology KsAlsaTopologyRead(const std::string& ACtlName, bool AJacks);

// One PCM stream of the filter as discovery found it.
struct TKsAlsaStream {
  uint32_t Device = 0;
  bool Capture = false;
  std::string Name;
  std::string PcmName;
  bool Hardware = false;
  std::vector<KSDATARANGE_AUDIO> DataRanges;
  std::vector<KSDATARANGE_AUDIO> ConstrainedDataRanges;
};

// The bridge pin's category a jack name implies (headphones, speaker,
// microphone, line connector, HDMI, S/PDIF); ADefault when it says none.
TGUID KsAlsaJackCategoryGet(std::string_view AName, const TGUID& ADefault);

// Fills AFilter's Pins, Nodes, Connections and Categories (KSCATEGORY_AUDIO
// and RENDER and/or CAPTURE as the streams go) by the rule above.
void KsAlsaFilterAssemble(TKsAlsaFilter& AFilter, const std::vector<TKsAlsaStream>& AStreams,
                          const TKsAlsaTopology& ATopology);

}  // namespace kyx
