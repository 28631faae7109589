#pragma once
// Small operating-system services: the request that keeps the computer awake
// while a thread works, the debug switch, new GUID texts, the keyboard test
// and the outcome of waiting for a synchronisation object.
//
//   const uint32_t previous = ThreadExecutionStateKeep(false);   // work starts
//   ...
//   ThreadExecutionStateRestore(0);                              // work ends

#include <cstdint>
#include <string>

#include "platform/rtl/SystemInfo.h"

namespace kyx {

// Signalled, abandoned, timed out, failed, any other result.
enum TkyxWaitResult { kyxwrSignal, kyxwrAbandoned, kyxwrTimeout, kyxwrFailed, kyxwrUnexpected };

// Sets the calling thread's execution-state request (ES_* flags of
// platform/rtl/SystemInfo.h); returns the previous one, or 0 when the system
// cannot take requests. Never fails.
uint32_t ThreadExecutionStateSet(uint32_t AFlags);
// Asks the system to stay awake for the calling thread (ES_CONTINUOUS |
// ES_SYSTEM_REQUIRED, plus ES_AWAYMODE_REQUIRED with AAwayMode); returns the
// previous request.
uint32_t ThreadExecutionStateKeep(bool AAwayMode);
// Puts APreviousState back; 0 sets ES_CONTINUOUS alone, which ends the
// thread's request to stay awake.
void ThreadExecutionStateRestore(uint32_t APreviousState);
// True when the switch "--debug" is on the command line.
bool DebugModeCheck();
// A new GUID, braced with upper-case hexadecimal groups.
std::string GUIDStringNew();
// True when the calling thread can read the keyboard state and a key is
// down, as the installed keyboard state service sees it (platform/rtl/
// Keyboard.h; the Qt one tells what it can see); false without one.
bool AnyKeyDownCheck();

}  // namespace kyx
