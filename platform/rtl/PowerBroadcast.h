#pragma once
// System suspend and resume, as the platform's power broadcasts.
//
// The user-interface layer hears them from the system (platform/qt listens
// to the login manager over the system bus) and hands them to the receiver
// installed here; the kernel-streaming layer installs the receiver that
// carries them to its device-change observers. Without a receiver, or
// without a bus to hear the system on, there are no power events.
//
//   PowerBroadcastPost(PBT_APMSUSPEND);   // any thread

#include <cstdint>

#include "platform/rtl/Interfaces.h"
#include "platform/rtl/ServiceSlot.h"

namespace kyx {

// The broadcast codes the program reacts to (WM_POWERBROADCAST wParam).
inline constexpr uint32_t PBT_APMSUSPEND = 4;
inline constexpr uint32_t PBT_APMRESUMESUSPEND = 7;

class IPowerBroadcastReceiver : public virtual IInterface {
public:
  // Called on the thread that heard the system; must not block on it.
  virtual void PowerBroadcast(uint32_t AEvent) = 0;
};

// Empty by default: the broadcasts are dropped.
extern TServiceSlot<IPowerBroadcastReceiver> PowerBroadcastReceiverSlot;

// Hands AEvent to the installed receiver, if any.
void PowerBroadcastPost(uint32_t AEvent);

}  // namespace kyx
