#pragma once
// The mixer device of an ALSA card (platform/ks/KsMixer.h): its interface
// path is the filter's, and an open mixer watches the card's control device
// on a thread of its own, reporting each changed element as a control
// change (its numid) and each element added or removed as a line change.
//
//   IRef<IKsMixerDevice> mixer = KsAlsaMixerDeviceCreate(card.Filter);   // the driver's MixersGet

#include <memory>

#include "platform/ks/KsMixer.h"
#include "platform/ks/alsa/KsAlsaModel.h"

namespace kyx {

// Null when the filter has no control device.
IRef<IKsMixerDevice> KsAlsaMixerDeviceCreate(std::shared_ptr<const TKsAlsaFilter> AFilter);

}  // namespace kyx
