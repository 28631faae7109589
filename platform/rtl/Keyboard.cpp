/*
 * Keeps the keyboard service in one global slot, initialised at compile time and so ready before
 * any start-up code runs.
 */
#include "platform/rtl/Keyboard.h"

namespace kyx {

constinit TServiceSlot<IKeyboardStateService> KeyboardStateServiceSlot;

IRef<IKeyboardStateService> KeyboardStateServiceGet() { return KeyboardStateServiceSlot.Get(); }

IRef<IKeyboardStateService> KeyboardStateServiceSet(IRef<IKeyboardStateService> AService) {
  return KeyboardStateServiceSlot.Set(std::move(AService));
}

}  // namespace kyx
