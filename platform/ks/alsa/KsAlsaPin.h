#pragma once
// A streaming pin of an ALSA card: one PCM opened in the pin's direction
// with the format of the connection, its kernel-streaming states mapped
// onto the PCM's, and block-mode streaming by a worker thread per pin that
// writes or reads the queued stream headers and completes them.
//
//   IRef<IKsObject> pin;
//   uint32_t error = KsAlsaPinCreate(card.Filter, connect, connectSize, GENERIC_WRITE, pin);   // the filter's PinCreate

#include <cstdint>
#include <memory>

#include "platform/ks/KsDriver.h"
#include "platform/ks/alsa/KsAlsaModel.h"

namespace kyx {

// KsCreatePin on the filter AFilter: AConnect (AConnectSize bytes: the
// connection, its data format and what follows) names the pin by
// AConnect->PinId. ERROR_SUCCESS and the pin, or a Windows error.
uint32_t KsAlsaPinCreate(std::shared_ptr<const TKsAlsaFilter> AFilter, const KSPIN_CONNECT* AConnect,
                         uint32_t AConnectSize, uint32_t ADesiredAccess, IRef<IKsObject>& APin);

}  // namespace kyx
