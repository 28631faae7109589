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
  // Handed to the main thread without waiting for it: the release may come
  // from a worker that holds a lock, or from the end of a request, where
  // neither a wait for the main thread nor an exception may happen.
  if (IsMainThread())
    handler->DeviceNotificationsReleased();
  else
    TThread::Queue(nullptr, [handler] { handler->DeviceNotificationsReleased(); });
}

int32_t DeviceNotificationsHoldCount() { return GDeviceNotificationsHoldCount.load(std::memory_order_acquire); }

}  // namespace kyx
