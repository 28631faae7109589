/*
 * Turns a default card description into one of four calibration fixtures and maps those fixtures
 * to and from their text names. The apply step checks the layout first, then sets the level
 * ranges, chooses an ordered chain of recording nodes, and writes that one chain twice: as the
 * topology filter's connections and as the wave capture pin's node path. Both throws come before
 * the first write, so a rejected description is left unchanged.
 */
#include "lib/VirtualCard/kyxVirtualCardCalibrationCards.h"

#include <cmath>

#include "platform/rtl/Exceptions.h"

namespace kyx {

namespace {

struct TkyxVCCal_Name {
  TkyxVirtualCardInputControls Controls;
  const char* Name;
};
// Both name lookups scan this table, so a new fixture needs a row here to be parsed or named.
constexpr TkyxVCCal_Name CkyxVCCal_Names[] = {
    {TkyxVirtualCardInputControls::PreampVolume, "preamp-volume"},
    {TkyxVirtualCardInputControls::PreampVolumeInverted, "preamp-volume-inverted"},
    {TkyxVirtualCardInputControls::VolumeAGC, "volume-agc"},
    {TkyxVirtualCardInputControls::None, "none"},
};

// Rounds to the nearest level unit; a bare cast would truncate toward zero and could land one unit
// off.
int32_t kyxVCCal_Level(double A__dB) { return int32_t(std::lround(A__dB * CkyxVirtualCard_dB)); }

// A stepped volume range, every channel at 0 dB.
void kyxVCCal_RangeSet(TkyxVirtualCardNodeProperty& AProperty, double AMin__dB, double AMax__dB, double AStep__dB) {
  AProperty.Minimum = kyxVCCal_Level(AMin__dB);
  AProperty.Maximum = kyxVCCal_Level(AMax__dB);
  AProperty.Step = uint32_t(kyxVCCal_Level(AStep__dB));
  // Keeps the number of channel values and resets only their contents.
  AProperty.Values.assign(AProperty.Values.size(), 0);
}

}  // namespace

// The match is exact and case-sensitive; AControls keeps its old value when the result is false.
bool kyxVirtualCard_InputControlsParse(std::string_view AName, TkyxVirtualCardInputControls& AControls) {
  for (const TkyxVCCal_Name& n : CkyxVCCal_Names)
    if (AName == n.Name) {
      AControls = n.Controls;
      return true;
    }
  return false;
}

std::string kyxVirtualCard_InputControlsName(TkyxVirtualCardInputControls AControls) {
  for (const TkyxVCCal_Name& n : CkyxVCCal_Names)
    if (n.Controls == AControls) return n.Name;
  return {};
}

void kyxVirtualCard_InputControlsApply(TkyxVirtualCardDescription& ADescription,
                                       TkyxVirtualCardInputControls AControls) {
  // The filter count is tested first because the later operands index into Filters. The exact node
  // count makes the appended preamp land at index 5, and it also rejects a description that
  // already has a preamp.
  if (ADescription.Filters.size() <= CkyxVirtualCard_TopologyFilter ||
      ADescription.Filters[CkyxVirtualCard_WaveFilter].Pins.size() <= CkyxVirtualCard_WavePinCapture ||
      ADescription.Filters[CkyxVirtualCard_TopologyFilter].Nodes.size() != CkyxVirtualCard_TopoNodeCaptureAGC + 1 ||
      ADescription.Filters[CkyxVirtualCard_TopologyFilter].Pins.size() <= CkyxVirtualCard_TopoPinCaptureOut)
    throw EArgumentException("Input controls: the description is not the default card's");
  TkyxVirtualCardFilter& topo = ADescription.Filters[CkyxVirtualCard_TopologyFilter];
  TkyxVirtualCardNode& volume = topo.Nodes[CkyxVirtualCard_TopoNodeCaptureVolume];
  if (volume.Properties.empty()) throw EArgumentException("Input controls: the recording volume has no level");
  // Done for every fixture, even when the volume ends up off the path. The range gives 22.5 / 1.5
  // = 15 steps against the preamp's 3, which keeps the two controls distinguishable by step count.
  kyxVCCal_RangeSet(volume.Properties.front(), CkyxVirtualCardCalibration_VolumeMin__dB,
                    CkyxVirtualCardCalibration_VolumeMax__dB, CkyxVirtualCardCalibration_VolumeStep__dB);

  // The recording side's chain, in signal order, from Line In to the bridge
  // to the wave filter's capture pin.
  std::vector<uint32_t> chain;
  switch (AControls) {
    case TkyxVirtualCardInputControls::PreampVolume:
    case TkyxVirtualCardInputControls::PreampVolumeInverted: {
      // Copied after the empty check above, so front() below is valid for the copy too.
      TkyxVirtualCardNode preamp = volume;
      preamp.Name = "Preamp Volume";
      preamp.Inverted = false;
      kyxVCCal_RangeSet(preamp.Properties.front(), CkyxVirtualCardCalibration_PreampMin__dB,
                        CkyxVirtualCardCalibration_PreampMax__dB, CkyxVirtualCardCalibration_PreampStep__dB);
      volume.Inverted = AControls == TkyxVirtualCardInputControls::PreampVolumeInverted;
      // Last: the push may move the nodes, and volume with them.
      topo.Nodes.push_back(std::move(preamp));
      chain = {CkyxVirtualCard_TopoNodeCapturePreamp, CkyxVirtualCard_TopoNodeCaptureVolume,
               CkyxVirtualCard_TopoNodeCaptureMute};
      break;
    }
    case TkyxVirtualCardInputControls::VolumeAGC:
      chain = {CkyxVirtualCard_TopoNodeCaptureVolume, CkyxVirtualCard_TopoNodeCaptureMute,
               CkyxVirtualCard_TopoNodeCaptureAGC};
      break;
    case TkyxVirtualCardInputControls::None:
      chain = {CkyxVirtualCard_TopoNodeCaptureMute};
      break;
  }

  // The playback side's connections stay; the recording side's are those of
  // the chain (node pin 1 is a node's input, 0 its output).
  std::erase_if(topo.Connections, [](const KSTOPOLOGY_CONNECTION& AConnection) {
    auto recordingNode = [](uint32_t ANode) {
      // KSFILTER_NODE is the largest 32-bit value and would pass the >= test; without the
      // exclusion, playback connections to the filter's own pins would be erased as well.
      return ANode != KSFILTER_NODE && ANode >= CkyxVirtualCard_TopoNodeCaptureVolume;
    };
    return recordingNode(AConnection.FromNode) || recordingNode(AConnection.ToNode) ||
           (AConnection.FromNode == KSFILTER_NODE && AConnection.FromNodePin == CkyxVirtualCard_TopoPinLineIn) ||
           (AConnection.ToNode == KSFILTER_NODE && AConnection.ToNodePin == CkyxVirtualCard_TopoPinCaptureOut);
  });
  // Each pass links the previous output to the next node's input, so three nodes give four
  // connections. For "none" the result is Line In to mute pin 1, then mute pin 0 to the capture
  // bridge.
  uint32_t fromNode = KSFILTER_NODE;
  uint32_t fromPin = CkyxVirtualCard_TopoPinLineIn;
  for (const uint32_t node : chain) {
    topo.Connections.push_back({fromNode, fromPin, node, 1});
    fromNode = node;
    fromPin = 0;
  }
  topo.Connections.push_back({fromNode, fromPin, KSFILTER_NODE, CkyxVirtualCard_TopoPinCaptureOut});

  std::vector<TkyxVirtualCardNodeRef>& path =
      ADescription.Filters[CkyxVirtualCard_WaveFilter].Pins[CkyxVirtualCard_WavePinCapture].PathNodes;
  path.clear();
  // Same nodes in the same order as the connections above; the two must stay in step.
  for (const uint32_t node : chain) path.push_back({CkyxVirtualCard_TopologyFilter, node});
}

}  // namespace kyx
