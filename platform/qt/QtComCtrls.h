#pragma once
// The Qt windows of the common controls (platform/rtl/ComCtrls.h):
// "msctls_trackbar32" is a QSlider whose position changes by the user reach
// the control (TTrackBar's Changed) and whose wheel turns go through the
// control's DoMouseWheel first; "SysTabControl32" is a QTabBar above the
// page area, the pages being the tab sheets' own windows. QtStdCtrlsRegister
// registers them.
//
// Main thread only.

namespace kyx {

// Registers "msctls_trackbar32" and "SysTabControl32".
void QtComCtrlsRegister();

}  // namespace kyx
