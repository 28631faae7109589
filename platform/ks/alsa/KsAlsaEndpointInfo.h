#pragma once
// What the ALSA driver tells of its endpoints beyond the device tree
// (IKsEndpointInfoSource): the desktop icon by the kind of jack a stream
// leads to, and which endpoint stands behind ALSA's "default" PCM, the one
// programs play to and record from when they name none.
//
//   const TKsAlsaDefaultPcms pcms = KsAlsaDefaultPcmsResolve();  // {"pulse", "hw:1,0"}
//   TKsEndpointInfo info;
//   KsAlsaEndpointInfoFind(cards, path, pinId, kefRender, pcms, info);

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ks/KsEndpointInfo.h"
#include "platform/ks/alsa/KsAlsaModel.h"

namespace kyx {

// The PCM a filter's streaming pin opens for what "default" opens in each
// direction (playback and capture may lead to different cards): the
// plugin's name when "default" is a sound server's plugin ("pulse",
// "pipewire"), else "hw:<card>,<device>" of the hardware behind it; empty
// when ALSA cannot tell.
struct TKsAlsaDefaultPcms {
  std::string Playback;
  std::string Capture;
};
TKsAlsaDefaultPcms KsAlsaDefaultPcmsResolve();

// The icon-theme name for a bridge pin of category ACategory (speakers,
// headphones, microphone, line, HDMI, S/PDIF); "audio-card" for others.
std::string KsAlsaEndpointIconName(const TGUID& ACategory, bool ACapture);

// The information about pin APinId (a streaming pin or its bridge pin) of
// the filter at APath among ACards in direction AFlow: the icon of the
// stream's bridge pin and rank 1 when the stream opens the default PCM of
// its direction in ADefaultPcms, else 0. False for an unknown path or pin or another direction.
bool KsAlsaEndpointInfoFind(const std::vector<TKsAlsaCard>& ACards, std::string_view APath, uint32_t APinId,
                            TKsEndpointFlow AFlow, const TKsAlsaDefaultPcms& ADefaultPcms, TKsEndpointInfo& AInfo);

}  // namespace kyx
