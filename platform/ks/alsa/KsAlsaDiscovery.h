#pragma once
// Finding the ALSA cards and plugin PCMs and looking at each: the device
// records the driver reports (KsDevices.h) and the filter models it
// answers from (KsAlsaModel.h).
//
//   for (const TKsAlsaCard& card : KsAlsaCardsDiscover()) ...
//
// Looking at a card opens its control device and probes each of its PCMs
// (a non-blocking open, closed again at once), so it costs tens of
// milliseconds per card; the driver keeps the result until something
// changes (KsAlsaDriver.h).

#include <string>
#include <vector>

#include "platform/ks/alsa/KsAlsaModel.h"

struct udev_device;

namespace kyx {

// The present cards (through udev, subsystem "sound"; /proc/asound/cards
// without udev) and the plugin PCMs "pulse" and "pipewire" when ALSA's name
// hints list them and they open. A card that cannot be looked at (its
// control device does not open) or that has no PCM is left out.
//
// A PCM that another client holds (EBUSY) still gets its pins: with the
// ranges of the last successful probe of that PCM in this process, or,
// when there was none, with no ranges (clients then see a pin that offers
// nothing until a later discovery finds the PCM free).
std::vector<TKsAlsaCard> KsAlsaCardsDiscover();

// The interface path of the card udev reports as ADevice (the "cardN"
// device of the "sound" subsystem), by the rules of KsAlsaRules.h; empty
// for any other device.
std::string KsAlsaCardPathFromUdev(udev_device* ADevice);

}  // namespace kyx
