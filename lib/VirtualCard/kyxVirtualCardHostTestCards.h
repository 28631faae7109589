#pragma once
// Linked virtual cards for the host configuration: the cards its tests, the
// host dump tool (tools/kyx-hostdump) and its benchmarks register, so that
// all of them meet the same hardware. Each card is a device with four filters
// (device interfaces), 10 pins on the two that open and 12 topology nodes:
//
//   filter 0 "wave"      the default card's wave filter: a render and a
//                        capture sink pin (streaming, software) and a bridge
//                        pin per direction (communication None, audio
//                        category: internal); DAC and ADC nodes; it reports
//                        a component identifier.
//   filter 1 "topology"  no component identifier (KSPROPERTY_GENERAL_
//                        COMPONENTID fails). Pins: the bridges from and to
//                        the wave filter (internal), Speakers (a stereo jack,
//                        plugged), Line In (a stereo jack, nothing plugged),
//                        Microphone (communication Bridge, a mono jack at the
//                        front) and CD Audio (an integrated device, no real
//                        jack). Nodes: playback and CD volume meet in a SUM,
//                        then a master MUTE to the speakers; line and
//                        microphone volume meet in a MUX (its source is
//                        input 1, the line), then recording VOLUME, MUTE and
//                        AGC to the wave filter.
//   filter 2 "synth"     its pin count reads 4294967295 (PinCTypesValue).
//   filter 3 "spdif"     cannot be opened (FilterOpenFails).
//
// Cards are named APrefix + index ("host0", "host1", ...). Cards 2k and
// 2k + 1 are linked: the Speakers pin of card 2k and the Line In pin of card
// 2k + 1 name each other as their physical connection, so sound played on
// card 2k reaches the recording of card 2k + 1 and never the other way. An
// odd last card has no partner and its Speakers and Line In name nothing.
// The wave filter's render pin passes the playback volume and the master
// mute, its capture pin the recording volume and mute; the sample clock is
// real and the device under test a wire, as on the default card.
//
//   for (auto& card : kyxVirtualCard_HostTestDescriptions())
//     driver->CardAdd(std::move(card));

#include <cstdint>
#include <string>
#include <vector>

#include "lib/VirtualCard/kyxVirtualCardDescription.h"

namespace kyx {

// ACount cards (2: one linked pair) named APrefix + index.
std::vector<TkyxVirtualCardDescription> kyxVirtualCard_HostTestDescriptions(uint32_t ACount = 2,
                                                                            const std::string& APrefix = "host");

// Filter, pin and node numbers of the host test cards; the wave filter's
// pins are those of the default card (CkyxVirtualCard_WavePin*).
enum : uint32_t {
  CkyxHostTestCard_WaveFilter = 0,
  CkyxHostTestCard_TopologyFilter = 1,
  CkyxHostTestCard_PinCountNoneFilter = 2,
  CkyxHostTestCard_UnopenableFilter = 3,
  CkyxHostTestCard_FilterCount = 4,
  CkyxHostTestCard_TopoPinRenderIn = 0,
  CkyxHostTestCard_TopoPinSpeakers = 1,
  CkyxHostTestCard_TopoPinLineIn = 2,
  CkyxHostTestCard_TopoPinMicrophone = 3,
  CkyxHostTestCard_TopoPinCdIn = 4,
  CkyxHostTestCard_TopoPinCaptureOut = 5,
  CkyxHostTestCard_TopoPinCount = 6,
  CkyxHostTestCard_TopoNodePlaybackVolume = 0,
  CkyxHostTestCard_TopoNodeCdVolume = 1,
  CkyxHostTestCard_TopoNodePlaybackSum = 2,
  CkyxHostTestCard_TopoNodeMasterMute = 3,
  CkyxHostTestCard_TopoNodeLineVolume = 4,
  CkyxHostTestCard_TopoNodeMicrophoneVolume = 5,
  CkyxHostTestCard_TopoNodeCaptureMux = 6,
  CkyxHostTestCard_TopoNodeRecordingVolume = 7,
  CkyxHostTestCard_TopoNodeRecordingMute = 8,
  CkyxHostTestCard_TopoNodeRecordingAGC = 9,
  CkyxHostTestCard_TopoNodeCount = 10,
  // The pins and nodes of the two filters that open.
  CkyxHostTestCard_PinCount = 10,
  CkyxHostTestCard_NodeCount = 12,
};

// Published node types the host test cards use beyond the default card's.
inline constexpr TGUID CkyxVC_KSNODETYPE_SUM{0xDA441A60, 0xC556, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
inline constexpr TGUID CkyxVC_KSNODETYPE_MUX{0x2CEAF780, 0xC556, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
inline constexpr TGUID CkyxVC_KSNODETYPE_MICROPHONE{
    0xDFF21BE1, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr TGUID CkyxVC_KSNODETYPE_CD_PLAYER{
    0xDFF220E3, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

}  // namespace kyx
