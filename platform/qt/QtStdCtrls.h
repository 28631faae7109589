#pragma once
// The Qt windows of the stock controls (platform/rtl/StdCtrls.h) and of the
// common controls (platform/rtl/ComCtrls.h), registered by window class
// name with the control core (platform/qt/QtControls.h):
//
//   "BUTTON"   BS_PUSHBUTTON: a QPushButton (caption aligned by BS_LEFT,
//              BS_RIGHT, BS_CENTER; the image list's image left of it);
//              BS_3STATE: a QCheckBox, BS_RADIOBUTTON: a QRadioButton, each a
//              checkable QPushButton instead with BS_PUSHLIKE. A click does
//              not toggle by itself: nextCheckState hands it to the control
//              (TCustomCheckBox::Toggle, TRadioButton::SetChecked), and the
//              state the program sets is shown under a QSignalBlocker.
//   "EDIT"     a QLineEdit (ES_MULTILINE: a QPlainTextEdit), framed only
//              with WS_BORDER; typed characters pass WM_CHAR through the
//              control first, which may replace or swallow them.
//   "COMBOBOX" a QComboBox (editable unless CBS_DROPDOWNLIST).
//   "STATIC"   a QLabel: SS_LEFT, SS_CENTER, SS_RIGHT, SS_LEFTNOWORDWRAP,
//              SS_NOPREFIX ('&' marks the accelerator otherwise), WS_BORDER,
//              SS_SUNKEN and the path, end and word ellipsis styles.
//   "msctls_trackbar32"  a QSlider (QtComCtrls.h).
//   "SysTabControl32"    a QTabBar over the page area (QtComCtrls.h).
//
// Main thread only.

namespace kyx {

// Registers the window classes above; the Qt application calls it once.
void QtStdCtrlsRegister();

}  // namespace kyx
