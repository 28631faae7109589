#pragma once
// Virtual cards described in JSON files, for fixtures that tests and rigs
// share: each file lists cards, and the ordinary host refresh meets them as
// it meets any card (register them with TkyxVirtualCardDriver::CardAdd).
//
//   {"cards": [{
//     "name": "codec",                          // the card's part of its device paths
//     "connected": false,                       // optional: the card is removed after a
//                                               // configuration met it (kyxVirtualCardHostConfig.h)
//     "filters": [{
//       "reference": "wave", "name": "Codec Wave",
//       "interfaceClass": "AUDIO",              // optional, default AUDIO
//       "aliases": ["RENDER", "CAPTURE"], "categories": ["AUDIO", "RENDER", "CAPTURE"],
//       "pins": [{
//         "name": "Playback", "dataFlow": "in",   // in | out
//         "communication": "sink",                // none | sink | source | both | bridge
//         "category": "AUDIO",                    // a name of the GUID table or "{GUID}"
//         "dataRanges": [{"subFormat": "PCM", "maximumChannels": 2,
//                         "bits": [16, 24], "frequency": [44100, 48000]}],
//         "physicalConnection": {"card": "other", "filter": "topology", "pin": "Line In"},
//         "jacks": [{"channelMask": 3, "color": "#00FF00", "connectionType": 1, "location": 1,
//                    "general": 0, "port": 0, "connected": true}],
//         "pathNodes": [{"filter": "topology", "node": "Master Volume"}],
//         "endpoint": {"icon": "audio-speakers", "defaultRank": 1}}],   // the system's knowledge of it
//       "nodes": [{"name": "Mic Mute", "type": "MUTE",   // a node name of the GUID table or "{GUID}"
//                  "properties": [{"property": "MUTE", "channels": [false, true]},
//                                 {"property": "MUX_SOURCE", "master": 1, "minimum": 1, "maximum": 2}]}],
//       "connections": [{"from": {"pin": "Mic"}, "to": {"node": "Mic Volume"}},
//                       {"from": {"node": "Mic Mute"}, "to": {"node": "Capture Source", "input": 2}}]}],
//     "quirks": [{"kind": "NodeGetFails", "filter": "topology", "node": "Capture Source"}]}]}
//
// A pin starts from the default card's streaming pin (communication sink,
// source or both: its interfaces, framing, real-time set and data ranges)
// or bridge pin (none or bridge), then takes the keys given; its "name" is
// required. A data range holds bits from 8 to 64 and frequencies from 1 Hz.
// Pins and nodes are named by their names within their filter, filters by reference within
// their card, cards by name within the file. A property is "VOLUMELEVEL"
// (range of the default card's volume unless given), "MUTE" or "AGC"
// (true or false) or "MUX_SOURCE" (range required); "channels" gives a value
// per channel, "master" one value for a property without channels. A
// connection leaves a node at its output and enters it at "input" (default
// 1). Quirk kinds: "NodeGetFails", "NodeSetFails", with an optional
// "node", "property" and "value" (a Windows error code from 1 to 65535 that
// reads as a failure: not ERROR_MORE_DATA, ERROR_NO_MORE_ITEMS or
// ERROR_IO_PENDING; ERROR_GEN_FAILURE unless given).
//
// Anything else raises EkyxVirtualCardJsonError naming the file and where
// in it: "<file>:<line>:<column>: ..." for a text that is no JSON,
// "<file>: cards[0].filters[1].pins[2].dataFlow: ..." for a key or value
// that is not understood.

#include <string>
#include <vector>

#include "lib/VirtualCard/kyxVirtualCardDescription.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {

KYX_EXCEPTION_CLASS(EkyxVirtualCardJsonError, Exception);

struct TkyxVirtualCardJsonCard {
  TkyxVirtualCardDescription Description;
  // False: a card the host is to have seen and lost.
  bool Connected = true;
};

std::vector<TkyxVirtualCardJsonCard> kyxVirtualCard_JsonParse(const std::string& AText, const std::string& ASource);
std::vector<TkyxVirtualCardJsonCard> kyxVirtualCard_JsonLoad(const std::string& APath);

}  // namespace kyx
