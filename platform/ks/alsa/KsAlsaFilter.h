#pragma once
// The filter object of an ALSA card: it answers the kernel-streaming
// property and event requests of the filter and its topology nodes from
// the card's model (KsAlsaModel.h), reads and sets the node values through
// ALSA's simple mixer on the card's control device, signals the enabled
// KSEVENT_CONTROL_CHANGE and KSEVENT_PINCAPS_JACKINFOCHANGE events when the
// control device reports a change, and creates the card's pins
// (KsAlsaPin.h).
//
//   IRef<IKsObject> filter;
//   if (KsAlsaFilterOpen(card.Filter, filter) == ERROR_SUCCESS) ...   // the driver's Open

#include <cstdint>
#include <memory>

#include "platform/ks/KsDriver.h"
#include "platform/ks/alsa/KsAlsaModel.h"

namespace kyx {

// ERROR_SUCCESS and the filter object, or a Windows error (the control
// device cannot be opened: see KsAlsaErrnoToWin32).
uint32_t KsAlsaFilterOpen(std::shared_ptr<const TKsAlsaFilter> AFilter, IRef<IKsObject>& AObject);

}  // namespace kyx
