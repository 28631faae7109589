/*
 * Forwards a power event through a local reference to the receiver, or drops it.
 */
#include "platform/rtl/PowerBroadcast.h"

namespace kyx {

constinit TServiceSlot<IPowerBroadcastReceiver> PowerBroadcastReceiverSlot;

void PowerBroadcastPost(uint32_t AEvent) {
  if (IRef<IPowerBroadcastReceiver> receiver = PowerBroadcastReceiverSlot.Get()) receiver->PowerBroadcast(AEvent);
}

}  // namespace kyx
