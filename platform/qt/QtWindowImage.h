#pragma once
// A picture of a control's window as it shows on the screen: the window and
// every child window, native widgets included, drawn into a 32-bit bitmap
// of the control's size. Rigs and benchmarks save or time it; the canvas's
// own TWinControl::PaintTo leaves the native widgets out.
//
//   TBitmap picture;
//   QtWindowImageGet(*form, picture);      // pf32bit, form->Width() x form->Height()
//
// The control's window is made when it does not exist yet. Needs the Qt
// application (ENotSupportedException when the control has no Qt window).
// User-interface thread only.

namespace kyx {

class TBitmap;
class TWinControl;

void QtWindowImageGet(TWinControl& AControl, TBitmap& ABitmap);

}  // namespace kyx
