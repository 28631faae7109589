#pragma once
// What the ALSA driver tells of its endpoints beyond the device tree
// (IKsEndpointInfoSource): the desktop icon by the kind of jack a stream
// leads to, and which endpoint stands behind ALSA's "default" PCM, the one
// programs play to and record from when they name none.
//
//   const std::string pcm = KsAlsaDefaultPcmResolve();          // "pulse", "hw:0,0" or ""
//   TKsEndpointInfo info;
//   KsAlsaEndpointInfoFind(cards, path, pinId, kefRender, pcm, info);

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ks/KsEndpointInfo.h"
#include "platform/ks/alsa/KsAlsaModel.h"

namespace kyx {

// The PCM a filter's streaming pin opens for what "default" opens: the
// plugin's name when "default" is a sound server's plugin ("pulse",
// "pipewire"), else "hw:<card>,<device>" of the hardware behind it; empty
// when ALSA cannot tell.
std::string KsAlsaDefaultPcmResolve();

// The icon-theme name for a bridge pin of category ACategory (speakers,
// headphones, microphone, line, HDMI, S/PDIF); "audio-card" for others.
std::string KsAlsaEndpointIconName(const TGUID& ACategory, bool ACapture);

// The information about pin APinId (a streaming pin or its bridge pin) of
// the filter at APath among ACards in direction AFlow: the icon of the
// stream's bridge pin and rank 1 when the stream opens ADefaultPcm in that
// direction, else 0. False for an unknown path or pin or another direction.
bool KsAlsaEndpointInfoFind(const std::vector<TKsAlsaCard>& ACards, std::string_view APath, uint32_t APinId,
                            TKsEndpointFlow AFlow, const std::string& ADefaultPcm, TKsEndpointInfo& AInfo);

}  // namespace kyx
