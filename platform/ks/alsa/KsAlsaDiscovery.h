#pragma once
// Finding the ALSA cards and plugin PCMs and looking at each: the device
// records the driver reports (KsDevices.h) and the filter models it
// answers from (KsAlsaModel.h).
//
//   for (const TKsAlsaCard& card : KsAlsaCardsDiscover()) ...

#include <vector>

#include "platform/ks/alsa/KsAlsaModel.h"

namespace kyx {

// The present cards (through udev, subsystem "sound"; /proc/asound/cards
// without udev) and the plugin PCMs "pulse" and "pipewire" when ALSA's name
// hints list them and they open. A card that cannot be looked at is left
// out.
std::vector<TKsAlsaCard> KsAlsaCardsDiscover();

}  // namespace kyx
