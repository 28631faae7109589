#pragma once
// The process-wide hold of device-change notifications. While the count is
// above 0 the device-notification windows (lib/KS/kyxDeviceNotification)
// queue what they hear instead of delivering it; the release that brings it
// back to 0 has every window deliver its queue, on the main thread (from
// another thread queued to it, not awaited). The media server holds the
// notifications during every request, so that no device change is handled
// while the server thread changes state.

#include <cstdint>

#include "platform/rtl/Interfaces.h"
#include "platform/rtl/ServiceSlot.h"

namespace kyx {

void DeviceNotificationsHold();
void DeviceNotificationsRelease();
int32_t DeviceNotificationsHoldCount();

// What the release to 0 calls: the windows' owner installs it (lib/KS);
// without one the release only counts.
class IkyxDeviceNotificationsReleaseHandler : public virtual IInterface {
public:
  // On the main thread.
  virtual void DeviceNotificationsReleased() = 0;
};
extern TServiceSlot<IkyxDeviceNotificationsReleaseHandler> DeviceNotificationsReleaseHandlerSlot;

}  // namespace kyx
