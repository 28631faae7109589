#pragma once
// What a virtual sound card is made of: plain data that the card object
// (lib/VirtualCard/kyxVirtualCard.h) answers kernel-streaming requests from.
// A card has filters (device interfaces), a filter has pins, topology nodes
// and connections, a node has properties with one value per channel. The
// quirks table lists the driver habits the card is to imitate.
//
//   TkyxVirtualCardDescription card = kyxVirtualCard_DefaultDescription("lab");
//   card.Quirks.push_back({.Kind = TkyxVirtualCardQuirkKind::StateNotReady});
//   IRef<TkyxVirtualCard> c = driver->CardAdd(std::move(card));

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/VirtualCard/kyxVirtualCardDUT.h"
#include "platform/ks/KsDevices.h"
#include "platform/ks/KsEndpointInfo.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/Guid.h"

namespace kyx {

// Published identifiers the virtual card describes itself with (pin
// categories, node types, formats) that the kernel-streaming layer does not
// list; the device interface classes are its KSCATEGORY_* (KsDevices.h).
inline constexpr TGUID CkyxVC_PINNAME_CAPTURE{0xFB6C4281, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr TGUID CkyxVC_KSNODETYPE_VOLUME{0x3A5ACC00, 0xC557, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
inline constexpr TGUID CkyxVC_KSNODETYPE_MUTE{0x02B223C0, 0xC557, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
inline constexpr TGUID CkyxVC_KSNODETYPE_AGC{0xE88C9BA0, 0xC557, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
inline constexpr TGUID CkyxVC_KSNODETYPE_DAC{0x507AE360, 0xC554, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
inline constexpr TGUID CkyxVC_KSNODETYPE_ADC{0x4D837FE0, 0xC555, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
inline constexpr TGUID CkyxVC_KSNODETYPE_SPEAKER{0xDFF21CE1, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr TGUID CkyxVC_KSNODETYPE_LINE_CONNECTOR{
    0xDFF21FE3, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr TGUID CkyxVC_KSDATAFORMAT_SUBTYPE_ANALOG{
    0x6DBA3190, 0x67BD, 0x11CF, {0xA0, 0xF7, 0x00, 0x20, 0xAF, 0xD1, 0x56, 0xE4}};
inline constexpr TGUID CkyxVC_KSDATAFORMAT_SPECIFIER_NONE{
    0x0F6417D6, 0xC318, 0x11D0, {0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// OLE automation value types of the basic-support answers.
inline constexpr uint32_t CkyxVC_VT_I4 = 3;
inline constexpr uint32_t CkyxVC_VT_BOOL = 11;

// One decibel in the unit of volume levels (1/65536 dB).
inline constexpr int32_t CkyxVirtualCard_dB = 65536;

// A pending request that the card completes only when told to.
inline constexpr uint32_t CkyxVirtualCard_Never = 0xFFFFFFFFu;

enum class TkyxVirtualCardValueKind { Long, Bool };

// How basic support reports the range of a Long property: as stepped ranges
// (KSPROPERTY_STEPPING_LONG, the step included), as plain ranges
// (KSPROPERTY_BOUNDS_LONG, no step), or not at all (no member list). SET
// requests apply Minimum, Maximum and Step whatever is reported.
enum class TkyxVirtualCardRangeKind { Stepped, Plain, None };

// A property of a topology node (KSPROPSETID_Audio or _TopologyNode).
struct TkyxVirtualCardNodeProperty {
  TGUID Set = KSPROPSETID_Audio;
  uint32_t Id = 0;
  TkyxVirtualCardValueKind Kind = TkyxVirtualCardValueKind::Long;
  // Addressed per channel (KSNODEPROPERTY_AUDIO_CHANNEL); Values then holds
  // one value per channel, else exactly one.
  bool PerChannel = true;
  // The stepped range of a Long property, reported by basic support and
  // applied to SET requests (values are clamped and rounded to a step).
  int32_t Minimum = 0;
  int32_t Maximum = 0;
  uint32_t Step = 1;
  TkyxVirtualCardRangeKind Range = TkyxVirtualCardRangeKind::Stepped;
  // A per-channel Long property reports one range for all its channels
  // rather than one per channel.
  bool RangeShared = false;
  // Ranges reported per channel in place of Minimum and Maximum (when not
  // empty; one per channel), for drivers whose channels differ.
  std::vector<KSPROPERTY_BOUNDS_LONG> ChannelRanges;
  std::vector<int32_t> Values;
};

struct TkyxVirtualCardNode {
  TGUID Type{};
  // Empty: the node has no name (KSPROPERTY_TOPOLOGY_NAME fails).
  std::string Name;
  std::vector<TkyxVirtualCardNodeProperty> Properties;
  // A volume node whose level acts as the negative gain on the samples
  // (a capture stage wired the wrong way round, which calibration must
  // notice).
  bool Inverted = false;
};

// A topology node on a streaming pin's signal path: the filter it belongs to
// (often the card's topology filter, not the pin's own) and its number. The
// card applies the node's volume and mute to the pin's samples.
struct TkyxVirtualCardNodeRef {
  uint32_t Filter = 0;
  uint32_t Node = 0;
};

// A data range as the pin reports it: FormatSize of the header decides how
// many bytes go out (64 for a plain KSDATARANGE, 88 for an audio range).
using TkyxVirtualCardDataRange = KSDATARANGE_AUDIO;

struct TkyxVirtualCardPin {
  uint32_t DataFlow = KSPIN_DATAFLOW_IN;
  uint32_t Communication = KSPIN_COMMUNICATION_SINK;
  std::vector<KSPIN_INTERFACE> Interfaces;
  std::vector<KSPIN_MEDIUM> Mediums;
  TGUID Category{};
  // Empty: the pin has no name (KSPROPERTY_PIN_NAME fails).
  std::string Name;
  // Instances this filter allows at once (KSPROPERTY_PIN_CINSTANCES).
  uint32_t PossibleCount = 1;
  // The system-wide limit and the instances held outside this program
  // (KSPROPERTY_PIN_GLOBALCINSTANCES adds the card's own).
  uint32_t GlobalPossibleCount = 1;
  uint32_t GlobalCurrentElsewhere = 0;
  uint32_t NecessaryInstances = 0;
  std::vector<TkyxVirtualCardDataRange> DataRanges;
  std::vector<TkyxVirtualCardDataRange> ConstrainedDataRanges;
  // Kernel-style symbolic link of the filter this pin is wired to ("\??\..."),
  // empty when it is wired to nothing, and the pin there.
  std::string PhysicalConnectionLink;
  uint32_t PhysicalConnectionPin = 0;
  std::vector<KSJACK_DESCRIPTION> Jacks;
  // KSPROPERTY_CONNECTION_ALLOCATORFRAMING, and the items of
  // KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX (empty: the pin does not
  // answer the extended framing).
  KSALLOCATOR_FRAMING Framing{};
  std::vector<KS_FRAMING_ITEM> FramingEx;
  // The real-time set (KSPROPSETID_RtAudio): whether the pin answers it and
  // the cyclic buffer sizes it takes, in bytes (a request must also be whole
  // frames).
  bool RealTime = false;
  uint32_t RealTimeBufferMin = 0;
  uint32_t RealTimeBufferMax = 0;
  // KSPROPERTY_RTAUDIO_HWLATENCY: FIFO bytes, chipset and codec delays in
  // 100 ns units.
  KSRTAUDIO_HWLATENCY HwLatency{};
  // KSPROPERTY_AUDIO_LATENCY on a pin instance: Time × Numerator /
  // Denominator in 100 ns units.
  KSTIME Latency{};
  // The topology nodes on the pin's signal path, in signal order.
  std::vector<TkyxVirtualCardNodeRef> PathNodes;
  // What the system knows of the endpoint at this pin (its desktop icon and
  // default rank; IKsEndpointInfoSource); none: the driver does not know
  // the endpoint. Asked in the pin's direction: render for a streaming pin
  // taking data in or a bridge pin giving data out, capture otherwise.
  std::optional<TKsEndpointInfo> EndpointInfo;
};

struct TkyxVirtualCardFilter {
  // The reference string, the last part of the device path ("wave").
  std::string Reference;
  TGUID InterfaceClass = KSCATEGORY_AUDIO;
  // The further interface classes the device interface is registered under.
  std::vector<TGUID> InterfaceAliases;
  // The friendly name of the device interface.
  std::string Name;
  KSCOMPONENTID ComponentId{};
  std::vector<TGUID> Categories;
  std::vector<TkyxVirtualCardPin> Pins;
  std::vector<TkyxVirtualCardNode> Nodes;
  std::vector<KSTOPOLOGY_CONNECTION> Connections;
};

// Driver habits the card can imitate, each a row of the quirks table.
enum class TkyxVirtualCardQuirkKind {
  // A successful GET reports 0 bytes returned (the value is written).
  GetZeroBytes,
  // KSPROPERTY_CONNECTION_STATE GET and a pin's state SET fail with
  // ERROR_NOT_READY (the pin keeps its state).
  StateNotReady,
  // Node requests carrying KSPROPERTY_TYPE_TOPOLOGY fail with
  // ERROR_NOT_FOUND; the same request without the flag works.
  TopologyFlagRefused,
  // Boolean node properties take exactly 1 byte; any other size fails
  // with ERROR_INVALID_PARAMETER.
  BooleanSizeOne,
  // A boolean SET of the value 1 fails with ERROR_INVALID_PARAMETER: true
  // is taken only with all bits set (-1).
  BooleanTrueAllBits,
  // Long node properties take exactly 8 bytes, the value sign-extended; any
  // other size, or an 8-byte value outside 32 bits, fails with
  // ERROR_INVALID_PARAMETER.
  LongSizeEight,
  // A node's set-support list names each of its sets Value times.
  SetSupportRepeated,
  // Property requests answer ERROR_IO_PENDING and complete Value
  // milliseconds later on the card's thread (CkyxVirtualCard_Never: only
  // when the card is told to, or cancelled).
  PropertyPending,
  // The 40-byte basic-support header read reports Value bytes returned:
  // 80 (as if two headers came) or 20 (only 20 bytes are written).
  BasicSupportHeaderSize,
  // Event basic-support queries carrying KSEVENT_TYPE_TOPOLOGY fail with
  // ERROR_NOT_FOUND.
  EventBasicSupportTopologyRefused,
  // KSPROPERTY_PIN_CTYPES fails with Value (ERROR_GEN_FAILURE when 0).
  PinCTypesFails,
  // KsCreatePin fails with Value (21, 31, 1450, 1169, ...) for the formats
  // the row matches.
  PinCreateFails,
  // KSPROPERTY_RTAUDIO_POSITIONREGISTER is answered only for a 40-byte
  // output (the naturally aligned record); a 32-byte one fails with
  // ERROR_INSUFFICIENT_BUFFER.
  PositionRegister40,
  // A real-time buffer request of Value bytes fails with
  // ERROR_INVALID_PARAMETER even when the size is valid (one row per size).
  RtBufferSizeRefused,
  // KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION and its set-support query
  // fail with ERROR_NOT_FOUND (a polled-only device).
  RtNotificationUnsupported,
  // KSPROPERTY_RTAUDIO_POSITIONREGISTER fails with ERROR_NOT_FOUND.
  RtPositionRegisterMissing,
  // KSPROPERTY_GENERAL_COMPONENTID fails with Value (ERROR_NOT_FOUND when
  // 0): a driver that reports no component identifier.
  ComponentIdFails,
  // KSPROPERTY_PIN_CTYPES answers Value in place of the number of pins:
  // 4294967295, the count that stands for none, or the count a driver
  // reports after an update. Pins the description has keep answering their
  // properties; pins beyond it are not found.
  PinCTypesValue,
  // Opening the filter by its device path fails with Value
  // (ERROR_ACCESS_DENIED when 0; ERROR_FILE_NOT_FOUND would hand the path
  // to the next driver); the device still lists the interface. Only the
  // Filter field of the row matches.
  FilterOpenFails,
  // A node property request addressed to the master channel (-1) fails with
  // ERROR_INVALID_PARAMETER (E_INVALIDARG); single channels work.
  MasterChannelRefused,
  // A SET of a Long node property to its maximum or above stores the
  // maximum minus Value (1 when 0): the value read back differs from the
  // maximum written.
  MaximumReadBack,
  // A GET of a node property fails with Value (ERROR_GEN_FAILURE when 0);
  // basic support and SET work.
  NodeGetFails,
  // A SET of a node property fails with Value (ERROR_GEN_FAILURE when 0);
  // the value stays, GET and basic support work.
  NodeSetFails,
};

// One row of the quirks table. Empty optional fields match everything; the
// format fields of PinCreateFails match everything when 0 (or null).
struct TkyxVirtualCardQuirk {
  TkyxVirtualCardQuirkKind Kind = TkyxVirtualCardQuirkKind::GetZeroBytes;
  std::optional<uint32_t> Filter{};
  std::optional<uint32_t> Pin{};
  std::optional<uint32_t> Node{};
  std::optional<TGUID> Set{};
  std::optional<uint32_t> Id{};
  uint32_t Value = 0;
  uint32_t SampleRate = 0;
  uint32_t BitsPerSample = 0;
  uint32_t Channels = 0;
  TGUID SubFormat{};
};

// How a card's sample clock runs: on a card thread in real time, or only
// when a test moves it (TkyxVirtualCard::ClockAdvance).
enum class TkyxVirtualCardClockMode { Real, Manual };

struct TkyxVirtualCardDescription {
  // The card's part of its device paths (lower-case letters, digits, '_').
  std::string Name;
  std::vector<TkyxVirtualCardFilter> Filters;
  std::vector<TkyxVirtualCardQuirk> Quirks;
  TkyxVirtualCardClockMode ClockMode = TkyxVirtualCardClockMode::Real;
  // The device under test between the render pins and the capture pins
  // (default: a wire).
  TkyxVirtualCardDUTDescription DUT;
};

// The device path of filter AIndex of card ACardName:
// "\\?\virtual#<card>#<index>#{<interface class>}\<reference>", lower case.
std::string kyxVirtualCard_DevicePath(const std::string& ACardName, uint32_t AIndex, const TkyxVirtualCardFilter& AFilter);
// The kernel-style symbolic link of the same device ("\??\virtual#...").
std::string kyxVirtualCard_SymbolicLink(const std::string& ACardName, uint32_t AIndex, const TkyxVirtualCardFilter& AFilter);

// An audio data range (FormatSize 88).
TkyxVirtualCardDataRange kyxVirtualCard_AudioRange(const TGUID& ASubFormat, uint32_t AMaximumChannels,
                                                   uint32_t AMinimumBits, uint32_t AMaximumBits,
                                                   uint32_t AMinimumFrequency, uint32_t AMaximumFrequency);

// The card a machine without sound hardware measures with: a wave filter
// (filter 0: a render and a capture streaming pin of 8 channels, PCM 16 to
// 32 bits and IEEE float 32 bits at 44100 to 192000 Hz, standard and looped
// streaming, and a bridge pin per direction) and a topology filter (filter 1:
// volume and mute per direction, AGC on capture, every one per channel, the
// volume from -96 dB to 0 dB in steps of 0.5 dB; speaker and line-in jacks;
// the speakers and the line input are the system's default endpoints, shown
// with the icons "audio-speakers" and "audio-card").
// The bridge pins of the two filters are physically connected. Both
// streaming pins take allocators (3 frames of 3840 bytes; extended framing:
// non-paged kernel memory, parts of 64 bytes to 4 MiB) and the real-time set
// (buffers of 64 bytes to 4 MiB, FIFO 256 bytes, chipset delay 0, codec
// delay 10 µs; latency 1 ms); playback volume and mute act on the render
// pin, recording volume and mute on the capture pin; the clock is real and
// the device under test a wire.
TkyxVirtualCardDescription kyxVirtualCard_DefaultDescription(const std::string& AName = "kyx");

// Takes looped streaming off every pin of ADescription: a pin that lists it
// gets the real-time pin I/O, without it the pin streams in parts (block
// pin I/O).
void kyxVirtualCard_LoopedStreamingRemove(TkyxVirtualCardDescription& ADescription);

// Node and pin numbers of the default card.
enum : uint32_t {
  CkyxVirtualCard_WaveFilter = 0,
  CkyxVirtualCard_TopologyFilter = 1,
  CkyxVirtualCard_WavePinRender = 0,
  CkyxVirtualCard_WavePinRenderBridge = 1,
  CkyxVirtualCard_WavePinCapture = 2,
  CkyxVirtualCard_WavePinCaptureBridge = 3,
  CkyxVirtualCard_TopoPinRenderIn = 0,
  CkyxVirtualCard_TopoPinSpeakers = 1,
  CkyxVirtualCard_TopoPinLineIn = 2,
  CkyxVirtualCard_TopoPinCaptureOut = 3,
  CkyxVirtualCard_TopoNodeRenderVolume = 0,
  CkyxVirtualCard_TopoNodeRenderMute = 1,
  CkyxVirtualCard_TopoNodeCaptureVolume = 2,
  CkyxVirtualCard_TopoNodeCaptureMute = 3,
  CkyxVirtualCard_TopoNodeCaptureAGC = 4,
  CkyxVirtualCard_Channels = 8,
};

}  // namespace kyx
