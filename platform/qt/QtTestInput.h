#pragma once
// Real Qt input for a control's widget, for tests that may not include Qt
// headers: each call builds the Qt event (mouse, wheel, key) and sends it to
// the widget of the control's window, as the window system's event would
// arrive, so that the widget's own translation into messages is what runs.
//
//   QtTestMousePress(*graph, mbLeft, TShiftState{ssCtrl}, TPoint{50, 40});
//   QtTestMouseMove(*graph, TShiftState{ssLeft, ssCtrl}, TPoint{90, 70});
//   QtTestMouseRelease(*graph, mbLeft, TShiftState{ssCtrl}, TPoint{90, 70});
//   QtTestMouseWheel(*graph, {}, 120, TPoint{60, 50});
//
// AKeys: ssShift, ssCtrl and ssAlt are the modifiers held; ssLeft, ssRight
// and ssMiddle the buttons held besides the one pressed or released. Points
// are client coordinates of the control. The control's window is made when
// it has none. User-interface thread only; the Qt application must exist.

#include <cstdint>

#include "platform/rtl/Controls.h"

namespace kyx {

void QtTestMousePress(TWinControl& AControl, TMouseButton AButton, TShiftState AKeys, TPoint AClientPoint);
void QtTestMouseRelease(TWinControl& AControl, TMouseButton AButton, TShiftState AKeys, TPoint AClientPoint);
void QtTestMouseMove(TWinControl& AControl, TShiftState AKeys, TPoint AClientPoint);
// A double click as Qt reports it: press, release, press, double click,
// release.
void QtTestMouseDoubleClick(TWinControl& AControl, TMouseButton AButton, TShiftState AKeys, TPoint AClientPoint);
// One wheel event of ADelta (120 a notch) at the point.
void QtTestMouseWheel(TWinControl& AControl, TShiftState AKeys, int32_t ADelta, TPoint AClientPoint);
// A key press or release of Escape, Return, Space, the arrows, Delete or a
// letter or digit (virtual key codes, Controls.h); other keys raise
// ENotSupportedException.
void QtTestKeyPress(TWinControl& AControl, uint16_t AKey, TShiftState AKeys);
void QtTestKeyRelease(TWinControl& AControl, uint16_t AKey, TShiftState AKeys);

}  // namespace kyx
