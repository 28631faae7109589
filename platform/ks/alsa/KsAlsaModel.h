#pragma once
// What the ALSA driver knows of one sound card (or plugin PCM) once it has
// looked at it: one kernel-streaming filter with its pins, topology nodes,
// connections and jacks, and for each what to open in ALSA. Discovery
// (KsAlsaDiscovery.h) builds it, the filter object (KsAlsaFilter.h) answers
// property requests from it, the pins (KsAlsaPin.h) open its PCMs, and the
// mixer (KsAlsaMixer.h) opens its control device. A model never changes
// once built; a card that changes is looked at anew.
//
//   std::vector<TKsAlsaCard> cards = KsAlsaCardsDiscover();
//   for (const TKsAlsaCard& c : cards) ... c.Device.InstanceId, c.Filter->Pins.size()
//
// Pin numbering: streaming pins first, each followed by its bridge pin
// (stream pin 2k, bridge pin 2k+1). Connections run stream pin -> nodes ->
// bridge pin for playback and bridge pin -> nodes -> stream pin for capture
// (KSFILTER_NODE for the filter's own pins). Every playback node lies on
// every playback path and every capture node on every capture path, in the
// simple mixer's order; a link between two nodes is listed once, and a path
// without nodes joins its two pins directly (KsAlsaTopology.h).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ks/KsDevices.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/Guid.h"

namespace kyx {

// Published node types and pin categories the driver reports.
inline constexpr TGUID CKsAlsa_KSNODETYPE_VOLUME{0x3A5ACC00, 0xC557, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
inline constexpr TGUID CKsAlsa_KSNODETYPE_MUTE{0x02B223C0, 0xC557, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
inline constexpr TGUID CKsAlsa_KSNODETYPE_MUX{0x2CEAF780, 0xC556, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
inline constexpr TGUID CKsAlsa_KSNODETYPE_SPEAKER{0xDFF21CE1, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr TGUID CKsAlsa_KSNODETYPE_HEADPHONES{0xDFF21CE2, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr TGUID CKsAlsa_KSNODETYPE_MICROPHONE{0xDFF21BE1, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr TGUID CKsAlsa_KSNODETYPE_LINE_CONNECTOR{0xDFF21FE3, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr TGUID CKsAlsa_KSNODETYPE_SPDIF_INTERFACE{0xDFF21FE5, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr TGUID CKsAlsa_KSNODETYPE_HDMI_INTERFACE{0xD1B9CC2A, 0xF519, 0x417F, {0x91, 0xC9, 0x55, 0xFA, 0x65, 0x48, 0x10, 0x01}};
inline constexpr TGUID CKsAlsa_KSPINNAME_CAPTURE{0xFB6C4281, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};

// The lowest level a volume without dB data reports (1/65536 dB).
inline constexpr int32_t CKsAlsaVolumeFloor = -96 * 65536;

enum class EKsAlsaNodeKind : uint8_t {
  // A simple-mixer volume: KSPROPERTY_AUDIO_VOLUMELEVEL per channel.
  Volume,
  // A simple-mixer switch: KSPROPERTY_AUDIO_MUTE per channel, the switch
  // inverted (switch on = not muted).
  Mute,
  // A capture-source enumeration: KSPROPERTY_AUDIO_MUX_SOURCE, the item
  // index.
  Mux,
};

// One topology node, from one simple-mixer element (or one side of it:
// an element with playback and capture parts gives a node for each).
struct TKsAlsaNode {
  EKsAlsaNodeKind Kind = EKsAlsaNodeKind::Volume;
  // CKsAlsa_KSNODETYPE_VOLUME, _MUTE or _MUX.
  TGUID Type{};
  // KSPROPERTY_TOPOLOGY_NAME: the element's name ("Master", "Capture").
  std::string Name;
  // The simple-mixer element: its name and index, and which side.
  std::string Element;
  uint32_t ElementIndex = 0;
  bool Capture = false;
  uint32_t Channels = 1;
  // Volume: the stepped range in 1/65536 dB that basic support reports.
  // Without dB data the level is 20·log10(value / max), floored at
  // CKsAlsaVolumeFloor.
  int32_t Minimum = 0;
  int32_t Maximum = 0;
  uint32_t Step = 1;
  bool HasDb = false;
  // Mux: the items' names, in ALSA's order.
  std::vector<std::string> Items;
  // The control device's element ids (numid) behind the node, so that a
  // change of one fires the node's KSEVENT_CONTROL_CHANGE.
  std::vector<uint32_t> NumIds;
};

// One pin. A streaming pin opens PcmName in the direction of Capture; a
// bridge pin (KSPIN_COMMUNICATION_NONE) stands for the jack side.
struct TKsAlsaPin {
  uint32_t DataFlow = KSPIN_DATAFLOW_IN;
  uint32_t Communication = KSPIN_COMMUNICATION_SINK;
  TGUID Category{};
  std::string Name;
  // Streaming pins: the ALSA PCM ("hw:0,0", "pulse") and its direction.
  std::string PcmName;
  bool Capture = false;
  // A hardware PCM (not a plugin): it may be opened with its own ring.
  bool Hardware = false;
  std::vector<KSDATARANGE_AUDIO> DataRanges;
  std::vector<KSDATARANGE_AUDIO> ConstrainedDataRanges;
  // Bridge pins: the jacks of the pin, and the control device's element
  // ids they were read from (a change fires KSEVENT_PINCAPS_JACKINFOCHANGE).
  std::vector<KSJACK_DESCRIPTION> Jacks;
  std::vector<uint32_t> JackNumIds;
  // The nodes on the pin's signal path, in signal order (stream pins).
  std::vector<uint32_t> PathNodes;
};

struct TKsAlsaFilter {
  // The device interface path that opens the filter ("\\?\alsa#pcm#pulse").
  std::string Path;
  std::string FriendlyName;
  // The control device ("hw:0", "pulse"); empty when there is none (no
  // nodes, no jacks, no mixer).
  std::string CtlName;
  KSCOMPONENTID ComponentId{};
  // KSPROPERTY_TOPOLOGY_CATEGORIES: KSCATEGORY_AUDIO and RENDER and/or
  // CAPTURE as the pins go.
  std::vector<TGUID> Categories;
  std::vector<TKsAlsaPin> Pins;
  std::vector<TKsAlsaNode> Nodes;
  std::vector<KSTOPOLOGY_CONNECTION> Connections;
};

// A card as the driver reports it: its device record (instance id, names,
// interfaces; see KsDevices.h) and the one filter of its interface.
struct TKsAlsaCard {
  TKsDevice Device;
  std::shared_ptr<const TKsAlsaFilter> Filter;
};

}  // namespace kyx
