#pragma once
// Input level controls of the default virtual card for calibration runs: the
// recording side's topology rebuilt with the controls a calibration meets on
// real hardware. The controls are volume nodes on the capture pin's path, so
// the card applies them as gains to what it records (after the device under
// test), and the host configuration and the sound-card model see them as
// the input's controls (Volume the control with more steps, Volume_Preamp the
// other one, AGC the first AGC node on the path).
//
//   "preamp-volume"           Line In → Preamp Volume (0 .. 30 dB, step 10)
//                             → Recording Volume (-10.5 .. 12 dB, step 1.5)
//                             → Recording Mute → capture
//   "preamp-volume-inverted"  the same, the recording volume wired the wrong
//                             way round (Inverted: its level acts as the
//                             negative gain; a calibration finds direction -1)
//   "volume-agc"              Line In → Recording Volume (-10.5 .. 12 dB, step
//                             1.5) → Recording Mute → Recording AGC → capture
//   "none"                    Line In → Recording Mute → capture: no level
//                             control and no AGC
//
// The recording mute is a switch, not a level control: it stays on the path
// in every fixture. Nodes a fixture leaves off the path stay in the node list
// (the default card's node numbers keep their meaning) without connections.
// Every level starts at 0 dB. The playback side is the default card's.
//
//   TkyxVirtualCardDescription card = kyxVirtualCard_DefaultDescription("rig");
//   kyxVirtualCard_InputControlsApply(card, TkyxVirtualCardInputControls::PreampVolume);

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/VirtualCard/kyxVirtualCardDescription.h"

namespace kyx {

enum class TkyxVirtualCardInputControls { PreampVolume, PreampVolumeInverted, VolumeAGC, None };

// The fixture's name ("preamp-volume", ...); false for another name.
bool kyxVirtualCard_InputControlsParse(std::string_view AName, TkyxVirtualCardInputControls& AControls);
std::string kyxVirtualCard_InputControlsName(TkyxVirtualCardInputControls AControls);

// Rebuilds the recording side of ADescription, a description made by
// kyxVirtualCard_DefaultDescription (its wave and topology filters, the
// capture pin's path). Raises EArgumentException on another layout.
void kyxVirtualCard_InputControlsApply(TkyxVirtualCardDescription& ADescription,
                                       TkyxVirtualCardInputControls AControls);

// The preamp's node on the topology filter (appended after the default
// card's nodes) and the ranges of the fixtures' controls, in dB.
inline constexpr uint32_t CkyxVirtualCard_TopoNodeCapturePreamp = 5;
inline constexpr double CkyxVirtualCardCalibration_PreampMin__dB = 0;
inline constexpr double CkyxVirtualCardCalibration_PreampMax__dB = 30;
inline constexpr double CkyxVirtualCardCalibration_PreampStep__dB = 10;
inline constexpr double CkyxVirtualCardCalibration_VolumeMin__dB = -10.5;
inline constexpr double CkyxVirtualCardCalibration_VolumeMax__dB = 12;
inline constexpr double CkyxVirtualCardCalibration_VolumeStep__dB = 1.5;

}  // namespace kyx
