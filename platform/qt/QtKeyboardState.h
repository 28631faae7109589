#pragma once
// The keyboard state service on Qt; the Qt application installs it.
//
// What it can see:
// - Modifier keys (Shift, Control, Alt, Meta) through
//   QGuiApplication::queryKeyboardModifiers, which asks the window system.
//   On X11 this holds whichever window has the focus; on Wayland and the
//   offscreen platform only as far as the program's own windows were told.
// - Other keys only while one of the program's windows has the keyboard
//   focus: presses and releases are followed from the key events the
//   application receives (repeats ignored). A key pressed before the focus
//   came is not seen; when the application loses the focus every followed
//   key counts as released, since their releases will not arrive.
// Not seen at all: keys while another program has the focus (apart from
// the modifiers above), and any key on a thread other than the main thread
// (always false there).

#include <memory>

#include "platform/rtl/Keyboard.h"

namespace kyx {

class TQtKeyboardStateService : public TInterfacedObject, public IKeyboardStateService {
public:
  // Call on the main thread once the QGuiApplication exists; follows key
  // events from then on.
  TQtKeyboardStateService();
  ~TQtKeyboardStateService() override;

  bool AnyKeyDown() override;

  class TTracker;

private:
  std::unique_ptr<TTracker> FTracker;
};

}  // namespace kyx
