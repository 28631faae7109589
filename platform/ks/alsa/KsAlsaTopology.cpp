/*
 * Reads the controls of an ALSA card and builds the filter's graph from them. KsAlsaTopologyRead
 * lists the control elements first, then walks the simple mixer and ties each volume, switch and
 * input selector to the numeric ids in that list; on request it also collects the jacks.
 * KsAlsaFilterAssemble takes this result with the card's streams and lays out pins, nodes and
 * connections without touching ALSA. The order in which nodes are read is the order in which they
 * are chained, and connections refer to pins and nodes by their index.
 */
#include "platform/ks/alsa/KsAlsaTopology.h"

#include <alsa/asoundlib.h>

#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "platform/ks/alsa/KsAlsaMapping.h"

namespace kyx {

namespace {

// These deleters let a unique_ptr close the handle on each way out, early returns included.
struct TKsAlsaTopology_MixerClose {
  void operator()(snd_mixer_t* AMixer) const { snd_mixer_close(AMixer); }
};
struct TKsAlsaTopology_CtlClose {
  void operator()(snd_ctl_t* ACtl) const { snd_ctl_close(ACtl); }
};

// Lists the elements of a control device. ACardBooleans, if given, gets one entry per element at
// the same index, true for a boolean of the card interface, which is how ALSA presents jacks. A
// failure gives an empty list.
std::vector<TKsAlsaCtlElement> KsAlsaTopology_Elements(snd_ctl_t* ACtl, std::vector<bool>* ACardBooleans) {
  std::vector<TKsAlsaCtlElement> elements;
  snd_ctl_elem_list_t* list = nullptr;
  if (snd_ctl_elem_list_malloc(&list) != 0) return elements;
  // ALSA fills the list in two passes: the first call, without space, tells the count, and the
  // second fills the space allocated for it.
  if (snd_ctl_elem_list(ACtl, list) == 0) {
    const unsigned int count = snd_ctl_elem_list_get_count(list);
    if (count > 0 && snd_ctl_elem_list_alloc_space(list, count) == 0 && snd_ctl_elem_list(ACtl, list) == 0) {
      // The number really filled in, which can be below the count if elements went away between
      // the two calls.
      const unsigned int used = snd_ctl_elem_list_get_used(list);
      for (unsigned int i = 0; i < used; ++i) {
        TKsAlsaCtlElement e;
        e.NumId = snd_ctl_elem_list_get_numid(list, i);
        e.Name = snd_ctl_elem_list_get_name(list, i);
        e.Index = snd_ctl_elem_list_get_index(list, i);
        elements.push_back(std::move(e));
        if (ACardBooleans) {
          snd_ctl_elem_id_t* id = nullptr;
          snd_ctl_elem_id_alloca(&id);
          snd_ctl_elem_list_get_id(list, i, id);
          bool cardBoolean = false;
          // The type needs a further query to the device, so it is asked just for elements of the
          // card interface.
          if (snd_ctl_elem_id_get_interface(id) == SND_CTL_ELEM_IFACE_CARD) {
            snd_ctl_elem_info_t* info = nullptr;
            snd_ctl_elem_info_alloca(&info);
            snd_ctl_elem_info_set_id(info, id);
            cardBoolean = snd_ctl_elem_info(ACtl, info) == 0 &&
                          snd_ctl_elem_info_get_type(info) == SND_CTL_ELEM_TYPE_BOOLEAN;
          }
          ACardBooleans->push_back(cardBoolean);
        }
      }
      snd_ctl_elem_list_free_space(list);
    }
  }
  snd_ctl_elem_list_free(list);
  return elements;
}

// An element that cannot be read counts as false, just like a jack with nothing plugged in.
bool KsAlsaTopology_BooleanRead(snd_ctl_t* ACtl, uint32_t ANumId) {
  snd_ctl_elem_value_t* value = nullptr;
  snd_ctl_elem_value_alloca(&value);
  snd_ctl_elem_value_set_numid(value, ANumId);
  return snd_ctl_elem_read(ACtl, value) == 0 && snd_ctl_elem_value_get_boolean(value, 0) != 0;
}

// Counts the channel positions the element has on one side: front left and front right give 2. An
// element that reports no position still counts as 1, so a node has at least one channel.
uint32_t KsAlsaTopology_Channels(snd_mixer_elem_t* AElem, bool ACapture) {
  if (ACapture ? snd_mixer_selem_is_capture_mono(AElem) : snd_mixer_selem_is_playback_mono(AElem)) return 1;
  uint32_t n = 0;
  for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch) {
    const auto c = snd_mixer_selem_channel_id_t(ch);
    if (ACapture ? snd_mixer_selem_has_capture_channel(AElem, c) : snd_mixer_selem_has_playback_channel(AElem, c))
      ++n;
  }
  return n == 0 ? 1 : n;
}

// Makes a node for one side of a mixer element. The kind decides both the node type and which
// control names are searched for its numeric ids; a selector has one value for the whole element,
// so its channel count is 1.
TKsAlsaNode KsAlsaTopology_Node(EKsAlsaNodeKind AKind, snd_mixer_elem_t* AElem, bool ACapture,
                                const std::vector<TKsAlsaCtlElement>& AElements) {
  TKsAlsaNode node;
  node.Kind = AKind;
  node.Type = AKind == EKsAlsaNodeKind::Volume ? CKsAlsa_KSNODETYPE_VOLUME
              : AKind == EKsAlsaNodeKind::Mute ? CKsAlsa_KSNODETYPE_MUTE
                                               : CKsAlsa_KSNODETYPE_MUX;
  node.Element = snd_mixer_selem_get_name(AElem);
  node.Name = node.Element;
  node.ElementIndex = snd_mixer_selem_get_index(AElem);
  node.Capture = ACapture;
  node.Channels = AKind == EKsAlsaNodeKind::Mux ? 1 : KsAlsaTopology_Channels(AElem, ACapture);
  const EKsAlsaControlKind control = AKind == EKsAlsaNodeKind::Volume ? EKsAlsaControlKind::Volume
                                     : AKind == EKsAlsaNodeKind::Mute ? EKsAlsaControlKind::Switch
                                                                      : EKsAlsaControlKind::Enum;
  node.NumIds = KsAlsaNumIdsFind(AElements, node.Element, node.ElementIndex, control, ACapture);
  return node;
}

// Needs ANode.Capture set already, as it picks the side to read. The bounds start at 0, and lo and
// hi stay empty when the element has no dB data, which makes KsAlsaVolumeRangeGet fall back to its
// default range.
void KsAlsaTopology_VolumeRange(TKsAlsaNode& ANode, snd_mixer_elem_t* AElem) {
  long rawMin = 0, rawMax = 0, dbMin = 0, dbMax = 0;
  std::optional<long> lo, hi;
  if (ANode.Capture) {
    snd_mixer_selem_get_capture_volume_range(AElem, &rawMin, &rawMax);
    if (snd_mixer_selem_get_capture_dB_range(AElem, &dbMin, &dbMax) == 0) lo = dbMin, hi = dbMax;
  } else {
    snd_mixer_selem_get_playback_volume_range(AElem, &rawMin, &rawMax);
    if (snd_mixer_selem_get_playback_dB_range(AElem, &dbMin, &dbMax) == 0) lo = dbMin, hi = dbMax;
  }
  const TKsAlsaVolumeRange range = KsAlsaVolumeRangeGet(rawMin, rawMax, lo, hi);
  ANode.Minimum = range.Minimum;
  ANode.Maximum = range.Maximum;
  ANode.Step = range.Step;
  ANode.HasDb = range.HasDb;
}

// Adds the nodes of the active mixer elements to ANodes; if the mixer cannot be set up, it adds
// none. For one element the order is playback volume, playback mute, capture volume, capture mute
// and then the selector, and KsAlsaFilterAssemble chains them in that order.
void KsAlsaTopology_Nodes(const std::string& ACtlName, const std::vector<TKsAlsaCtlElement>& AElements,
                          std::vector<TKsAlsaNode>& ANodes) {
  snd_mixer_t* raw = nullptr;
  if (snd_mixer_open(&raw, 0) != 0) return;
  std::unique_ptr<snd_mixer_t, TKsAlsaTopology_MixerClose> mixer(raw);
  // The order is fixed by ALSA: the simple-element class must be registered on the attached mixer
  // before the load, or the load would create no simple elements to walk.
  if (snd_mixer_attach(raw, ACtlName.c_str()) != 0 || snd_mixer_selem_register(raw, nullptr, nullptr) != 0 ||
      snd_mixer_load(raw) != 0)
    return;
  for (snd_mixer_elem_t* elem = snd_mixer_first_elem(raw); elem; elem = snd_mixer_elem_next(elem)) {
    if (!snd_mixer_selem_is_active(elem)) continue;
    for (bool capture : {false, true}) {
      if (capture ? snd_mixer_selem_has_capture_volume(elem) : snd_mixer_selem_has_playback_volume(elem)) {
        TKsAlsaNode node = KsAlsaTopology_Node(EKsAlsaNodeKind::Volume, elem, capture, AElements);
        KsAlsaTopology_VolumeRange(node, elem);
        ANodes.push_back(std::move(node));
      }
      if (capture ? snd_mixer_selem_has_capture_switch(elem) : snd_mixer_selem_has_playback_switch(elem))
        ANodes.push_back(KsAlsaTopology_Node(EKsAlsaNodeKind::Mute, elem, capture, AElements));
    }
    // A capture enumeration is a capture source; one that ALSA gives both
    // sides (a plain "... Enum" or a name without a side) only when its name
    // says it picks an input, which a mode switch ("Channel Mode") does not.
    const std::string_view selem = snd_mixer_selem_get_name(elem);
    const bool picksInput = selem.find("Source") != std::string_view::npos ||
                            selem.find("Input") != std::string_view::npos ||
                            selem.find("Capture") != std::string_view::npos;
    if (snd_mixer_selem_is_enumerated(elem) && snd_mixer_selem_is_enum_capture(elem) &&
        (!snd_mixer_selem_is_enum_playback(elem) || picksInput)) {
      TKsAlsaNode node = KsAlsaTopology_Node(EKsAlsaNodeKind::Mux, elem, true, AElements);
      const int items = snd_mixer_selem_get_enum_items(elem);
      for (int i = 0; i < items; ++i) {
        char name[128] = {};
        // One byte is held back so that the zeroed buffer stays terminated. An item whose name
        // cannot be read is kept with an empty name, so that the position in Items remains ALSA's
        // item number.
        if (snd_mixer_selem_get_enum_item_name(elem, unsigned(i), sizeof name - 1, name) != 0) name[0] = 0;
        node.Items.emplace_back(name);
      }
      ANodes.push_back(std::move(node));
    }
  }
}

}  // namespace

// A control device that does not open gives an empty topology, not an error. The control handle
// stays open until the end, because the jack states are read through it after the mixer walk.
TKsAlsaTopology KsAlsaTopologyRead(const std::string& ACtlName, bool AJacks) {
  TKsAlsaTopology topology;
  snd_ctl_t* raw = nullptr;
  if (snd_ctl_open(&raw, ACtlName.c_str(), 0) != 0) return topology;
  std::unique_ptr<snd_ctl_t, TKsAlsaTopology_CtlClose> ctl(raw);
  std::vector<bool> cardBooleans;
  const std::vector<TKsAlsaCtlElement> elements = KsAlsaTopology_Elements(raw, AJacks ? &cardBooleans : nullptr);
  KsAlsaTopology_Nodes(ACtlName, elements, topology.Nodes);
  if (!AJacks) return topology;
  for (size_t i = 0; i < elements.size() && i < cardBooleans.size(); ++i) {
    if (!cardBooleans[i]) continue;
    const TKsAlsaCtlElement& e = elements[i];
    // The plug state is read now and is part of the description, so it is a snapshot; the numeric
    // id kept with the jack allows a later reading.
    const std::optional<KSJACK_DESCRIPTION> description =
        KsAlsaJackParse(e.Name, KsAlsaTopology_BooleanRead(raw, e.NumId));
    const std::optional<TKsAlsaJackPlace> place = KsAlsaJackPlaceGet(e.Name);
    // A jack is kept only if its name both parses as a jack and tells a direction, as the
    // direction decides which stream it can belong to.
    if (!description || !place) continue;
    topology.Jacks.push_back(TKsAlsaJack{e.Name, *description, e.NumId, *place});
  }
  return topology;
}

// The first word found wins, so "Line Out" and "Headphone" are tested before the more general
// words. A name with none of them, such as "Headset Jack", gets ADefault.
TGUID KsAlsaJackCategoryGet(std::string_view AName, const TGUID& ADefault) {
  const auto has = [&](std::string_view AWord) { return AName.find(AWord) != std::string_view::npos; };
  if (has("Line Out")) return CKsAlsa_KSNODETYPE_LINE_CONNECTOR;
  if (has("Headphone")) return CKsAlsa_KSNODETYPE_HEADPHONES;
  if (has("Mic")) return CKsAlsa_KSNODETYPE_MICROPHONE;
  if (has("Speaker")) return CKsAlsa_KSNODETYPE_SPEAKER;
  if (has("HDMI") || has("DP")) return CKsAlsa_KSNODETYPE_HDMI_INTERFACE;
  if (has("SPDIF") || has("IEC958")) return CKsAlsa_KSNODETYPE_SPDIF_INTERFACE;
  if (has("Line")) return CKsAlsa_KSNODETYPE_LINE_CONNECTOR;
  return ADefault;
}

// Rebuilds the graph from scratch: nodes, pins, connections and categories are replaced, so a
// second call does not add to the first.
void KsAlsaFilterAssemble(TKsAlsaFilter& AFilter, const std::vector<TKsAlsaStream>& AStreams,
                          const TKsAlsaTopology& ATopology) {
  AFilter.Nodes = ATopology.Nodes;
  AFilter.Pins.clear();
  AFilter.Connections.clear();
  AFilter.Categories = {KSCATEGORY_AUDIO};

  // Node indices by direction, playback at 0 and capture at 1. Streams of one direction share the
  // same chain.
  std::vector<uint32_t> chains[2];
  for (uint32_t i = 0; i < AFilter.Nodes.size(); ++i) chains[AFilter.Nodes[i].Capture ? 1 : 0].push_back(i);

  // Which bridge pin each jack goes to.
  std::vector<std::vector<const TKsAlsaJack*>> jacksOf(AStreams.size());
  // A jack goes to the first stream of its direction, and one that names a PCM device only to a
  // stream of that device: "pcm=3" skips the streams of device 0. A jack that fits no stream is
  // left out. The pointers refer to ATopology, which outlives this call.
  for (const TKsAlsaJack& jack : ATopology.Jacks) {
    for (size_t k = 0; k < AStreams.size(); ++k) {
      if (AStreams[k].Capture != jack.Place.Capture) continue;
      if (jack.Place.PcmDevice && AStreams[k].Device != *jack.Place.PcmDevice) continue;
      jacksOf[k].push_back(&jack);
      break;
    }
  }

  // Links between nodes that were already added. The streams of a direction run through one chain,
  // so without this the second stream would repeat its inner links.
  std::set<std::pair<uint32_t, uint32_t>> nodeLinks;
  bool render = false, capture = false;
  for (size_t k = 0; k < AStreams.size(); ++k) {
    const TKsAlsaStream& s = AStreams[k];
    (s.Capture ? capture : render) = true;
    const std::vector<uint32_t>& chain = chains[s.Capture ? 1 : 0];
    // Pins are added in pairs, the stream and then its bridge, so stream k has pin 2k and its
    // bridge 2k + 1. Both ids are taken before the pins are pushed and hold only while that order
    // is kept.
    const auto streamId = uint32_t(AFilter.Pins.size());
    const uint32_t bridgeId = streamId + 1;

    TKsAlsaPin stream;
    // The direction is seen from the filter: captured sound leaves through the stream pin and
    // enters through the bridge, and rendered sound goes the other way.
    stream.DataFlow = s.Capture ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN;
    stream.Communication = KSPIN_COMMUNICATION_SINK;
    stream.Category = s.Capture ? CKsAlsa_KSPINNAME_CAPTURE : KSCATEGORY_AUDIO;
    stream.Name = s.Name;
    stream.PcmName = s.PcmName;
    stream.Capture = s.Capture;
    stream.Hardware = s.Hardware;
    stream.DataRanges = s.DataRanges;
    stream.ConstrainedDataRanges = s.ConstrainedDataRanges;
    stream.PathNodes = chain;

    TKsAlsaPin bridge;
    bridge.DataFlow = s.Capture ? KSPIN_DATAFLOW_IN : KSPIN_DATAFLOW_OUT;
    bridge.Communication = KSPIN_COMMUNICATION_NONE;
    bridge.Capture = s.Capture;
    const TGUID byDirection = s.Capture ? CKsAlsa_KSNODETYPE_LINE_CONNECTOR : CKsAlsa_KSNODETYPE_SPEAKER;
    bridge.Category = byDirection;
    for (const TKsAlsaJack* jack : jacksOf[k]) {
      // The first jack gives the bridge its category and name; later ones add only their
      // description and id. The cut turns "Front Mic Jack" into "Front Mic".
      if (bridge.Jacks.empty()) {
        bridge.Category = KsAlsaJackCategoryGet(jack->Name, byDirection);
        bridge.Name = jack->Name.substr(0, jack->Name.size() - std::string_view(" Jack").size());
      }
      bridge.Jacks.push_back(jack->Description);
      // Grows together with Jacks, so that one index finds a jack's description and its numeric
      // id.
      bridge.JackNumIds.push_back(jack->NumId);
    }
    AFilter.Pins.push_back(std::move(stream));
    AFilter.Pins.push_back(std::move(bridge));

    // Node pin 1 is a node's input, 0 its output.
    const uint32_t from = s.Capture ? bridgeId : streamId;
    const uint32_t to = s.Capture ? streamId : bridgeId;
    // Without nodes the two pins are joined directly; the code below needs a first and a last
    // node.
    if (chain.empty()) {
      AFilter.Connections.push_back({KSFILTER_NODE, from, KSFILTER_NODE, to});
      continue;
    }
    // The entry and exit links belong to one stream and are added for each. Two playback streams
    // over the chain 0, 1, 4 give four of these, but the inner links 0 to 1 and 1 to 4 just once:
    // six connections in all.
    AFilter.Connections.push_back({KSFILTER_NODE, from, chain.front(), 1});
    for (size_t j = 0; j + 1 < chain.size(); ++j)
      if (nodeLinks.insert({chain[j], chain[j + 1]}).second)
        AFilter.Connections.push_back({chain[j], 0, chain[j + 1], 1});
    AFilter.Connections.push_back({chain.back(), 0, KSFILTER_NODE, to});
  }
  // A direction is announced only if a stream has it, and once however many streams there are.
  if (render) AFilter.Categories.push_back(KSCATEGORY_RENDER);
  if (capture) AFilter.Categories.push_back(KSCATEGORY_CAPTURE);
}

}  // namespace kyx
