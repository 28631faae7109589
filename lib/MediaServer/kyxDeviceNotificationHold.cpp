#include "lib/MediaServer/kyxDeviceNotificationHold.h"

#include <atomic>

#include "platform/rtl/Threads.h"

namespace kyx {

namespace {
std::atomic<int32_t> GDeviceNotificationsHoldCount{0};
}  // namespace

constinit TServiceSlot<IkyxDeviceNotificationsReleaseHandler> DeviceNotificationsReleaseHandlerSlot;

void DeviceNotificationsHold() { GDeviceNotificationsHoldCount.fetch_add(1, std::memory_order_acq_rel); }

void DeviceNotificationsRelease() {
  if (GDeviceNotificationsHoldCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  IRef<IkyxDeviceNotificationsReleaseHandler> handler = DeviceNotificationsReleaseHandlerSlot.Get();
  if (!handler) return;
  if (IsMainThread())
    handler->DeviceNotificationsReleased();
  else
    TThread::Synchronize(nullptr, [&handler] { handler->DeviceNotificationsReleased(); });
}

int32_t DeviceNotificationsHoldCount() { return GDeviceNotificationsHoldCount.load(std::memory_order_acquire); }

}  // namespace kyx
