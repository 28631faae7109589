#pragma once
// Virtual cards met by a host configuration as a machine's configuration
// meets sound cards, some of them unplugged after it met them: the cards a
// fixture file marks as not connected ("connected": false,
// kyxVirtualCardJson.h) stay in the configuration's tree as disconnected
// devices. Tests and the rigs (tools/kyx-paths) share it.
//
//   TkyxSonyx_MeasurementHostConfiguration* config =
//       kyxVirtualCard_HostConfigurationConnect(driver.get(), cards, {1});   // card 1 unplugged
//   ...
//   delete config;

#include <cstdint>
#include <vector>

#include "lib/VirtualCard/kyxVirtualCard.h"
#include "platform/rtl/Interfaces.h"

namespace kyx {

class TkyxSonyx_MeasurementHostConfiguration;

// A host configuration on the cards ACards (ADriver's cards, in the order
// they were added) to which the cards ADisconnected (indices into ACards)
// show as disconnected devices. The cards of ADisconnected that an earlier
// call took away come back first, each in its place in the order of ACards;
// the configuration is made without a create context, so it connects to the
// hardware and refreshes while it is made and meets every card; then the
// cards of ADisconnected leave the driver and the change is announced to the
// configuration as a device change (begin, execute, end), so its tree keeps
// them, disconnected. Every configuration made so sees the same tree (one
// made earlier whose clock's timers run hears the cards come and go again). A
// configuration hears device changes only where the clock service has timers
// (a manual clock serves a program without an event loop); when it still
// shows one of these cards connected, EInvalidOperation is raised. An index
// beyond ACards raises ERangeError. The caller frees the configuration
// through delete.
TkyxSonyx_MeasurementHostConfiguration* kyxVirtualCard_HostConfigurationConnect(
    TkyxVirtualCardDriver* ADriver, const std::vector<IRef<TkyxVirtualCard>>& ACards,
    const std::vector<uint32_t>& ADisconnected);

}  // namespace kyx
