/*
 * Thin wrappers over platform services, in which keeping awake and restoring both go through
 * ThreadExecutionStateSet.
 */
#include "lib/Common/kyxSysUtils.h"

#include "lib/RTL/kyxCommandLine.h"
#include "platform/rtl/Keyboard.h"
#include "platform/rtl/Guid.h"

namespace kyx {

uint32_t ThreadExecutionStateSet(uint32_t AFlags) { return SetThreadExecutionState(AFlags); }

uint32_t ThreadExecutionStateKeep(bool AAwayMode) {
  // ES_CONTINUOUS makes the request last until the next change; without it the idle timer is reset
  // only once.
  uint32_t flags = ES_CONTINUOUS | ES_SYSTEM_REQUIRED;
  if (AAwayMode) flags |= ES_AWAYMODE_REQUIRED;
  return ThreadExecutionStateSet(flags);
}

void ThreadExecutionStateRestore(uint32_t APreviousState) {
  // A bare 0 lacks ES_CONTINUOUS, so it would not end a lasting request.
  ThreadExecutionStateSet(APreviousState != 0 ? APreviousState : ES_CONTINUOUS);
}

bool DebugModeCheck() { return TCommandLineParam::Create("debug").Exists(); }

std::string GUIDStringNew() { return GUIDToString(CreateGUID()); }

bool AnyKeyDownCheck() {
  const IRef<IKeyboardStateService> keyboard = KeyboardStateServiceGet();
  // The null test short-circuits, so AnyKeyDown is never called through an empty reference.
  return keyboard && keyboard->AnyKeyDown();
}

}  // namespace kyx
