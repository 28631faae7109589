#pragma once
// The keyboard as the user interface sees it, for code below the user
// interface that asks whether the user holds a key (to interrupt a long run,
// say). The user-interface layer installs its service; without one no key
// is ever seen down.

#include "platform/rtl/Interfaces.h"
#include "platform/rtl/ServiceSlot.h"

namespace kyx {

class IKeyboardStateService : public virtual IInterface {
public:
  // True while a key is held down, as far as the implementation can tell;
  // false on a thread that cannot read the keyboard.
  virtual bool AnyKeyDown() = 0;
};

// No default: empty until the user interface installs its service.
extern TServiceSlot<IKeyboardStateService> KeyboardStateServiceSlot;
IRef<IKeyboardStateService> KeyboardStateServiceGet();
IRef<IKeyboardStateService> KeyboardStateServiceSet(IRef<IKeyboardStateService> AService);

}  // namespace kyx
