/*
 * Builds the plain-data description of a virtual kernel-streaming sound card made of two filters:
 * a wave filter whose pins stream samples, and a topology filter with the jacks, volume, mute and
 * AGC. Small helpers fill in pins, data ranges, node properties and jacks, and the default
 * description assembles them. Pins, nodes and filters refer to each other by position, so the
 * order of each list is part of the data. The links that join the two filters are derived from the
 * card's name, a filter index and fields of the filter itself, so they are made last, once those
 * fields are set.
 */
#include "lib/VirtualCard/kyxVirtualCardDescription.h"

#include <cctype>
#include <cstring>

namespace kyx {

namespace {

// The parameter is taken by value and changed in place. The cast to unsigned char matters because
// tolower is undefined for negative char values, which bytes above 0x7F can give.
std::string kyxVCDesc_Lower(std::string AText) {
  for (char& c : AText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return AText;
}

// The part after "\\?\" or "\??\": the same for a path and its link.
std::string kyxVCDesc_DeviceName(const std::string& ACardName, uint32_t AIndex, const TkyxVirtualCardFilter& AFilter) {
  // The whole name is lowered, GUID and reference included, so names differing only in case give
  // one device name. Card "Test", index 1 and reference "topology" give virtual#test#1#, then the
  // interface GUID, a backslash and topology.
  return kyxVCDesc_Lower("virtual#" + ACardName + "#" + std::to_string(AIndex) + "#" +
                         GUIDToString(AFilter.InterfaceClass) + "\\" + AFilter.Reference);
}

// Uses the size of the plain KSDATARANGE, because an analogue range has no channel, bit or
// frequency limits to report.
TkyxVirtualCardDataRange kyxVCDesc_AnalogRange() {
  TkyxVirtualCardDataRange r{};
  r.DataRange.FormatSize = sizeof(KSDATARANGE);
  r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  r.DataRange.SubFormat = CkyxVC_KSDATAFORMAT_SUBTYPE_ANALOG;
  r.DataRange.Specifier = CkyxVC_KSDATAFORMAT_SPECIFIER_NONE;
  return r;
}

// A pin for a fixed connection to another filter or a jack, not for streaming: it gets no
// communication type, no interfaces and an instance count of 0, so a client cannot open it. Jacks
// and the physical connection are left for the caller to fill in.
TkyxVirtualCardPin kyxVCDesc_BridgePin(uint32_t ADataFlow, const TGUID& ACategory, std::string AName) {
  TkyxVirtualCardPin pin;
  pin.DataFlow = ADataFlow;
  pin.Communication = KSPIN_COMMUNICATION_NONE;
  pin.Mediums = {KSPIN_MEDIUM{KSMEDIUMSETID_Standard, 0, 0}};
  pin.Category = ACategory;
  pin.Name = std::move(AName);
  pin.PossibleCount = 0;
  pin.GlobalPossibleCount = 0;
  pin.DataRanges = {kyxVCDesc_AnalogRange()};
  pin.ConstrainedDataRanges = pin.DataRanges;
  return pin;
}

TkyxVirtualCardPin kyxVCDesc_StreamingPin(uint32_t ADataFlow, const TGUID& ACategory, std::string AName) {
  TkyxVirtualCardPin pin;
  pin.DataFlow = ADataFlow;
  // Sink holds for both data flows: the client sends the requests to the pin even when it records.
  pin.Communication = KSPIN_COMMUNICATION_SINK;
  // Both buffer models are offered from the start; kyxVirtualCard_LoopedStreamingRemove takes the
  // second one away again.
  pin.Interfaces = {KSPIN_INTERFACE{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0},
                    KSPIN_INTERFACE{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_LOOPED_STREAMING, 0}};
  pin.Mediums = {KSPIN_MEDIUM{KSMEDIUMSETID_Standard, 0, 0}};
  pin.Category = ACategory;
  pin.Name = std::move(AName);
  pin.PossibleCount = 1;
  pin.GlobalPossibleCount = 1;
  const uint32_t ch = CkyxVirtualCard_Channels;
  // The first PCM range spans 16 to 32 bits, so 20 bits lies within its limits, but none of the
  // constrained ranges below admits it: they accept exactly 16, 24 or 32.
  pin.DataRanges = {kyxVirtualCard_AudioRange(KSDATAFORMAT_SUBTYPE_PCM, ch, 16, 32, 44100, 192000),
                    kyxVirtualCard_AudioRange(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, ch, 32, 32, 44100, 192000)};
  // What the device offers in its present mode: each container size alone.
  pin.ConstrainedDataRanges = {kyxVirtualCard_AudioRange(KSDATAFORMAT_SUBTYPE_PCM, ch, 16, 16, 44100, 192000),
                               kyxVirtualCard_AudioRange(KSDATAFORMAT_SUBTYPE_PCM, ch, 24, 24, 44100, 192000),
                               kyxVirtualCard_AudioRange(KSDATAFORMAT_SUBTYPE_PCM, ch, 32, 32, 44100, 192000),
                               kyxVirtualCard_AudioRange(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, ch, 32, 32, 44100, 192000)};
  // Three parts of 20 ms at 48000 Hz stereo 16-bit; the extended framing
  // lets the client choose its part size.
  pin.Framing = KSALLOCATOR_FRAMING{0, 0, 3, 3840, 0, 0};
  // Keeps the three frames of the fixed framing above but replaces its single size, 960 sample
  // frames × 4 bytes = 3840, with a range.
  KS_FRAMING_ITEM item{};
  item.MemoryType = KSMEMORY_TYPE_KERNEL_NONPAGED;
  item.Frames = 3;
  item.FileAlignment = 0;
  // Minimum, maximum and step in bytes: 64 up to 4 × 2^20 = 4194304 (4 MiB), in steps of one byte.
  item.PhysicalRange = {64, 4u << 20, 1};
  item.FramingRange.Range = {64, 4u << 20, 1};
  pin.FramingEx = {item};
  pin.RealTime = true;
  // The same limits as in the framing item, but written as separate literals, so a change there
  // does not reach these.
  pin.RealTimeBufferMin = 64;
  pin.RealTimeBufferMax = 4u << 20;
  // A 256-byte FIFO, no chipset delay and a codec delay of 10 µs.
  pin.HwLatency = KSRTAUDIO_HWLATENCY{256, 0, 100};
  // 1 ms in 100 ns units.
  pin.Latency = KSTIME{10000, 1, 1};
  return pin;
}

// From −96 dB to 0 dB in half-decibel steps, which gives 96 × 2 + 1 = 193 settings. Each channel
// has its own value and starts at 0, the maximum, so the signal is not attenuated.
TkyxVirtualCardNodeProperty kyxVCDesc_Volume() {
  TkyxVirtualCardNodeProperty p;
  p.Set = KSPROPSETID_Audio;
  p.Id = KSPROPERTY_AUDIO_VOLUMELEVEL;
  p.Kind = TkyxVirtualCardValueKind::Long;
  p.Minimum = -96 * CkyxVirtualCard_dB;
  p.Maximum = 0;
  p.Step = CkyxVirtualCard_dB / 2;
  p.Values.assign(CkyxVirtualCard_Channels, 0);
  return p;
}

// An on/off control with one value per channel, all starting at 0 (off). AId is looked up in the
// audio property set, so it must be a property of that set.
TkyxVirtualCardNodeProperty kyxVCDesc_Boolean(uint32_t AId) {
  TkyxVirtualCardNodeProperty p;
  p.Set = KSPROPSETID_Audio;
  p.Id = AId;
  p.Kind = TkyxVirtualCardValueKind::Bool;
  p.Minimum = 0;
  p.Maximum = 1;
  p.Step = 1;
  p.Values.assign(CkyxVirtualCard_Channels, 0);
  return p;
}

// Jacks of 8 channels in four stereo sockets; channel masks of the speaker
// positions (front, centre and LFE, back, side).
std::vector<KSJACK_DESCRIPTION> kyxVCDesc_Jacks(const uint32_t (&AColors)[4], uint32_t AGeoLocation) {
  // Two bits per socket and no bit twice; together they make 0x63F, eight channels. AColors is
  // matched to these by index.
  static constexpr uint32_t Masks[4] = {0x3, 0xC, 0x30, 0x600};
  std::vector<KSJACK_DESCRIPTION> jacks;
  for (int i = 0; i < 4; ++i) {
    // 3.5 mm connector, primary box, plain jack, connected.
    jacks.push_back(KSJACK_DESCRIPTION{Masks[i], AColors[i], 1, AGeoLocation, 0, 0, 1});
  }
  return jacks;
}

}  // namespace

// The user-mode form of the name. It differs from the symbolic link in the prefix only, so both
// must be given the same index and filter to mean the same device.
std::string kyxVirtualCard_DevicePath(const std::string& ACardName, uint32_t AIndex, const TkyxVirtualCardFilter& AFilter) {
  return "\\\\?\\" + kyxVCDesc_DeviceName(ACardName, AIndex, AFilter);
}

std::string kyxVirtualCard_SymbolicLink(const std::string& ACardName, uint32_t AIndex, const TkyxVirtualCardFilter& AFilter) {
  return "\\??\\" + kyxVCDesc_DeviceName(ACardName, AIndex, AFilter);
}

// Both ends of a range are inclusive, and equal ends pin one value, as 24 and 24 bits do. Channels
// have an upper limit only.
TkyxVirtualCardDataRange kyxVirtualCard_AudioRange(const TGUID& ASubFormat, uint32_t AMaximumChannels,
                                                   uint32_t AMinimumBits, uint32_t AMaximumBits,
                                                   uint32_t AMinimumFrequency, uint32_t AMaximumFrequency) {
  TkyxVirtualCardDataRange r{};
  r.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
  r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  r.DataRange.SubFormat = ASubFormat;
  r.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  r.MaximumChannels = AMaximumChannels;
  r.MinimumBitsPerSample = AMinimumBits;
  r.MaximumBitsPerSample = AMaximumBits;
  r.MinimumSampleFrequency = AMinimumFrequency;
  r.MaximumSampleFrequency = AMaximumFrequency;
  return r;
}

// Leaves streaming pins with the standard interface alone; pins without the looped one stay as
// they are, so a second call changes nothing.
void kyxVirtualCard_LoopedStreamingRemove(TkyxVirtualCardDescription& ADescription) {
  for (TkyxVirtualCardFilter& filter : ADescription.Filters)
    for (TkyxVirtualCardPin& pin : filter.Pins)
      std::erase_if(pin.Interfaces, [](const KSPIN_INTERFACE& AInterface) {
        // The set is compared as well, since an interface id is only unique within its set.
        return AInterface.Set == KSINTERFACESETID_Standard && AInterface.Id == KSINTERFACE_STANDARD_LOOPED_STREAMING;
      });
}

TkyxVirtualCardDescription kyxVirtualCard_DefaultDescription(const std::string& AName) {
  TkyxVirtualCardDescription card;
  card.Name = AName;

  // The four GUIDs differ in their last byte only. Both filters get this same component id.
  KSCOMPONENTID component{};
  component.Manufacturer = TGUID{0x6B79785F, 0x5643, 0x4D46, {0x80, 0x00, 0x6B, 0x79, 0x78, 0x00, 0x00, 0x01}};
  component.Product = TGUID{0x6B79785F, 0x5643, 0x4D46, {0x80, 0x00, 0x6B, 0x79, 0x78, 0x00, 0x00, 0x02}};
  component.Component = TGUID{0x6B79785F, 0x5643, 0x4D46, {0x80, 0x00, 0x6B, 0x79, 0x78, 0x00, 0x00, 0x03}};
  component.Name = TGUID{0x6B79785F, 0x5643, 0x4D46, {0x80, 0x00, 0x6B, 0x79, 0x78, 0x00, 0x00, 0x04}};
  component.Version = 1;
  component.Revision = 0;

  TkyxVirtualCardFilter wave;
  wave.Reference = "wave";
  wave.InterfaceClass = KSCATEGORY_AUDIO;
  wave.InterfaceAliases = {KSCATEGORY_RENDER, KSCATEGORY_CAPTURE, KSCATEGORY_REALTIME,
                           KSCATEGORY_PREFERRED_WAVEOUT_DEVICE, KSCATEGORY_PREFERRED_WAVEIN_DEVICE};
  wave.Name = "Virtual Card Wave";
  wave.ComponentId = component;
  wave.Categories = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER, KSCATEGORY_CAPTURE,
                     KSCATEGORY_REALTIME};
  // A pin's position is its id, so this order must agree with the CkyxVirtualCard_WavePin
  // constants that index the list further down.
  wave.Pins = {kyxVCDesc_StreamingPin(KSPIN_DATAFLOW_IN, KSCATEGORY_AUDIO, "Playback"),
               kyxVCDesc_BridgePin(KSPIN_DATAFLOW_OUT, KSCATEGORY_AUDIO, ""),
               kyxVCDesc_StreamingPin(KSPIN_DATAFLOW_OUT, CkyxVC_PINNAME_CAPTURE, "Recording"),
               kyxVCDesc_BridgePin(KSPIN_DATAFLOW_IN, KSCATEGORY_AUDIO, "")};
  // DAC is node 0 and ADC node 1; the connections use these numbers literally. Each row reads from
  // node, from pin, to node, to pin, with KSFILTER_NODE standing for the filter's own pins.
  wave.Nodes = {TkyxVirtualCardNode{CkyxVC_KSNODETYPE_DAC, "DAC", {}},
                TkyxVirtualCardNode{CkyxVC_KSNODETYPE_ADC, "ADC", {}}};
  // Node pin 1 is a node's input, 0 its output.
  wave.Connections = {{KSFILTER_NODE, CkyxVirtualCard_WavePinRender, 0, 1},
                      {0, 0, KSFILTER_NODE, CkyxVirtualCard_WavePinRenderBridge},
                      {KSFILTER_NODE, CkyxVirtualCard_WavePinCaptureBridge, 1, 1},
                      {1, 0, KSFILTER_NODE, CkyxVirtualCard_WavePinCapture}};

  TkyxVirtualCardFilter topo;
  topo.Reference = "topology";
  topo.InterfaceClass = KSCATEGORY_AUDIO;
  topo.InterfaceAliases = {KSCATEGORY_TOPOLOGY};
  topo.Name = "Virtual Card Topology";
  topo.ComponentId = component;
  topo.Categories = {KSCATEGORY_AUDIO, KSCATEGORY_TOPOLOGY};
  // Green, orange, black and grey, for front, centre/LFE, back and side in the order of the jack
  // masks.
  static constexpr uint32_t SpeakerColors[4] = {0x00FF00, 0xFFA500, 0x000000, 0x808080};
  static constexpr uint32_t LineInColors[4] = {0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF};
  TkyxVirtualCardPin speakers = kyxVCDesc_BridgePin(KSPIN_DATAFLOW_OUT, CkyxVC_KSNODETYPE_SPEAKER, "Speakers");
  speakers.Jacks = kyxVCDesc_Jacks(SpeakerColors, 2);  // rear panel
  speakers.EndpointInfo = TKsEndpointInfo{"audio-speakers", 1};
  TkyxVirtualCardPin lineIn = kyxVCDesc_BridgePin(KSPIN_DATAFLOW_IN, CkyxVC_KSNODETYPE_LINE_CONNECTOR, "Line In");
  lineIn.Jacks = kyxVCDesc_Jacks(LineInColors, 2);
  lineIn.EndpointInfo = TKsEndpointInfo{"audio-card", 1};
  // The speaker and line-in pins are copied here, so their jacks and endpoint info have to be set
  // before this point.
  topo.Pins = {kyxVCDesc_BridgePin(KSPIN_DATAFLOW_IN, KSCATEGORY_AUDIO, ""), speakers, lineIn,
               kyxVCDesc_BridgePin(KSPIN_DATAFLOW_OUT, KSCATEGORY_AUDIO, "")};
  // Nodes 0 and 1 form the playback path, 2 to 4 the recording path. Inserting a node shifts the
  // literal numbers in the connections and the TopoNode constants.
  topo.Nodes = {TkyxVirtualCardNode{CkyxVC_KSNODETYPE_VOLUME, "Playback Volume", {kyxVCDesc_Volume()}},
                TkyxVirtualCardNode{CkyxVC_KSNODETYPE_MUTE, "Playback Mute", {kyxVCDesc_Boolean(KSPROPERTY_AUDIO_MUTE)}},
                TkyxVirtualCardNode{CkyxVC_KSNODETYPE_VOLUME, "Recording Volume", {kyxVCDesc_Volume()}},
                TkyxVirtualCardNode{CkyxVC_KSNODETYPE_MUTE, "Recording Mute", {kyxVCDesc_Boolean(KSPROPERTY_AUDIO_MUTE)}},
                TkyxVirtualCardNode{CkyxVC_KSNODETYPE_AGC, "Recording AGC", {kyxVCDesc_Boolean(KSPROPERTY_AUDIO_AGC)}}};
  // The wave pins list the controls that sit in the other filter, in signal order, each as a
  // filter index and a node index.
  wave.Pins[CkyxVirtualCard_WavePinRender].PathNodes = {
      {CkyxVirtualCard_TopologyFilter, CkyxVirtualCard_TopoNodeRenderVolume},
      {CkyxVirtualCard_TopologyFilter, CkyxVirtualCard_TopoNodeRenderMute}};
  wave.Pins[CkyxVirtualCard_WavePinCapture].PathNodes = {
      {CkyxVirtualCard_TopologyFilter, CkyxVirtualCard_TopoNodeCaptureVolume},
      {CkyxVirtualCard_TopologyFilter, CkyxVirtualCard_TopoNodeCaptureMute},
      {CkyxVirtualCard_TopologyFilter, CkyxVirtualCard_TopoNodeCaptureAGC}};
  // Playback runs pin, volume, mute, speakers; recording runs line in, volume, mute, AGC, capture
  // out. The row {2, 0, 3, 1}, for example, joins the output of node 2 to the input of node 3.
  topo.Connections = {{KSFILTER_NODE, CkyxVirtualCard_TopoPinRenderIn, 0, 1},
                      {0, 0, 1, 1},
                      {1, 0, KSFILTER_NODE, CkyxVirtualCard_TopoPinSpeakers},
                      {KSFILTER_NODE, CkyxVirtualCard_TopoPinLineIn, 2, 1},
                      {2, 0, 3, 1},
                      {3, 0, 4, 1},
                      {4, 0, KSFILTER_NODE, CkyxVirtualCard_TopoPinCaptureOut}};

  // The bridge pins of both filters name each other.
  const std::string waveLink = kyxVirtualCard_SymbolicLink(AName, CkyxVirtualCard_WaveFilter, wave);
  // The link text contains the filter's Reference and InterfaceClass. Changing either, or the
  // card's name, after this leaves the stored links pointing at the old name.
  const std::string topoLink = kyxVirtualCard_SymbolicLink(AName, CkyxVirtualCard_TopologyFilter, topo);
  // Each joint is stored on both sides and the two must mirror each other: render bridge with
  // render in, capture bridge with capture out.
  wave.Pins[CkyxVirtualCard_WavePinRenderBridge].PhysicalConnectionLink = topoLink;
  wave.Pins[CkyxVirtualCard_WavePinRenderBridge].PhysicalConnectionPin = CkyxVirtualCard_TopoPinRenderIn;
  wave.Pins[CkyxVirtualCard_WavePinCaptureBridge].PhysicalConnectionLink = topoLink;
  wave.Pins[CkyxVirtualCard_WavePinCaptureBridge].PhysicalConnectionPin = CkyxVirtualCard_TopoPinCaptureOut;
  topo.Pins[CkyxVirtualCard_TopoPinRenderIn].PhysicalConnectionLink = waveLink;
  topo.Pins[CkyxVirtualCard_TopoPinRenderIn].PhysicalConnectionPin = CkyxVirtualCard_WavePinRenderBridge;
  topo.Pins[CkyxVirtualCard_TopoPinCaptureOut].PhysicalConnectionLink = waveLink;
  topo.Pins[CkyxVirtualCard_TopoPinCaptureOut].PhysicalConnectionPin = CkyxVirtualCard_WavePinCaptureBridge;

  // The wave filter goes first, and these positions must agree with the filter index constants
  // already written into the links and path nodes.
  card.Filters = {std::move(wave), std::move(topo)};
  return card;
}

}  // namespace kyx
