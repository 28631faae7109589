#pragma once
// Window messages of the control layer: the record a window procedure
// receives, the message numbers, their parameter packing and the window
// style bits a control's creation parameters carry.
//
// The numbers are this platform's own (they happen to follow the classic
// values so that traces read familiarly); nothing outside the control layer
// may rely on them being anything but distinct.
//
//   void TMyControl::WndProc(TMessage& AMessage) {
//     if (AMessage.Msg == WM_LBUTTONDOWN) {
//       TPoint p = LParamToPoint(AMessage.LParam);   // client coordinates
//       ...
//     }
//     inherited::WndProc(AMessage);
//   }
//
// Packing: a point or a size in an LParam is x (width) in the low 16 bits and
// y (height) in the high 16 bits, each a signed 16-bit number.

#include <cstdint>

#include "platform/rtl/Types.h"

namespace kyx {

struct TRect;

// One message: its number, its two parameters and the answer the handler
// leaves in Result.
struct TMessage {
  uint32_t Msg = 0;
  intptr_t WParam = 0;
  intptr_t LParam = 0;
  intptr_t Result = 0;
};

// --- Window messages ------------------------------------------------------
// Sent by the control layer through the control's WindowProc after the
// control's own handling, also while the window is hidden:
constexpr uint32_t WM_CREATE = 0x0001;     // the window was made
constexpr uint32_t WM_DESTROY = 0x0002;    // the window is about to go
constexpr uint32_t WM_MOVE = 0x0003;       // LParam: new top-left (parent client coordinates)
constexpr uint32_t WM_SIZE = 0x0005;       // WParam SIZE_RESTORED, LParam: new width and height
constexpr uint32_t WM_SETFOCUS = 0x0007;
constexpr uint32_t WM_KILLFOCUS = 0x0008;
constexpr uint32_t WM_SETTEXT = 0x000C;
constexpr uint32_t WM_PAINT = 0x000F;      // WParam: the TCanvas* to paint on
constexpr uint32_t WM_ERASEBKGND = 0x0014;
constexpr uint32_t WM_SETFONT = 0x0030;    // the window took the control's font (LParam 1: redraw)
// Before a window gets new bounds. WParam: 1 when the sender wants valid
// client rectangles (the control layer always sends 1); LParam: a TRect* of
// the new bounds in the parent's client coordinates.
constexpr uint32_t WM_NCCALCSIZE = 0x0083;
// Keys: WParam the virtual key code (VK_*, Controls.h) or the character
// (a UTF-16 unit); LParam the modifiers held (MK_SHIFT, MK_CONTROL, MK_ALT).
// A handler that changes WM_CHAR's WParam makes the window receive that
// character instead; one that sets it to 0 swallows the key.
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_CHAR = 0x0102;
// A character typed with Alt held, in place of WM_CHAR. A windowed control
// offers it to its form (CM_DIALOGCHAR); a character a control takes there
// ends there, any other reaches the window as the key it was.
constexpr uint32_t WM_SYSCHAR = 0x0106;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_TIMER = 0x0113;
// Touch: a finger that moves (or first touches), lifts, or is taken away by
// the system. WParam: the pointer id in the low 16 bits; LParam: the point
// in screen coordinates.
constexpr uint32_t WM_POINTERUPDATE = 0x0245;
constexpr uint32_t WM_POINTERUP = 0x0247;
constexpr uint32_t WM_POINTERCAPTURECHANGED = 0x024C;
// A touch gesture begins on the control (sent once when a finger touches,
// before the first WM_POINTERUPDATE). LParam: the point in screen coordinates.
constexpr uint32_t WM_GESTURENOTIFY = 0x011A;
// Mouse: WParam the key state (MK_*), LParam the point in client coordinates.
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_RBUTTONDBLCLK = 0x0206;
constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
constexpr uint32_t WM_MBUTTONUP = 0x0208;
constexpr uint32_t WM_MBUTTONDBLCLK = 0x0209;
// WParam: the key state in the low 16 bits, the signed wheel delta (120 a
// notch, positive away from the user) in the high 16 bits; LParam: the
// point in screen coordinates. A wheel with finer steps (or a touchpad)
// sends smaller deltas as they come, so that the deltas of one notch add up
// to 120; a delta beyond the 16 bits is cut to -32768..32767.
constexpr uint32_t WM_MOUSEWHEEL = 0x020A;

constexpr intptr_t SIZE_RESTORED = 0;

// Key state bits of mouse messages.
constexpr intptr_t MK_LBUTTON = 0x0001;
constexpr intptr_t MK_RBUTTON = 0x0002;
constexpr intptr_t MK_SHIFT = 0x0004;
constexpr intptr_t MK_CONTROL = 0x0008;
constexpr intptr_t MK_MBUTTON = 0x0010;
constexpr intptr_t MK_ALT = 0x0020;

// --- Control messages (notifications between controls) --------------------
constexpr uint32_t CM_BASE = 0xB000;
constexpr uint32_t CM_ACTIVATE = CM_BASE + 0;
constexpr uint32_t CM_DEACTIVATE = CM_BASE + 1;
constexpr uint32_t CM_ENABLEDCHANGED = CM_BASE + 3;   // after Enabled changed
constexpr uint32_t CM_COLORCHANGED = CM_BASE + 4;     // after Color changed
constexpr uint32_t CM_FONTCHANGED = CM_BASE + 5;      // after the font changed
constexpr uint32_t CM_PARENTCOLORCHANGED = CM_BASE + 9;  // the parent's colour reached this control
constexpr uint32_t CM_PARENTFONTCHANGED = CM_BASE + 8;
constexpr uint32_t CM_VISIBLECHANGED = CM_BASE + 11;
constexpr uint32_t CM_DIALOGCHAR = CM_BASE + 6;       // WParam: the character; Result 1 = handled
constexpr uint32_t CM_SHOWHINTCHANGED = CM_BASE + 13;
constexpr uint32_t CM_MOUSEENTER = CM_BASE + 19;
constexpr uint32_t CM_MOUSELEAVE = CM_BASE + 20;
constexpr uint32_t CM_TEXTCHANGED = CM_BASE + 18;     // after Caption / Text changed
constexpr uint32_t CM_ENTER = CM_BASE + 27;           // the control received the focus
constexpr uint32_t CM_EXIT = CM_BASE + 28;            // the control lost the focus
constexpr uint32_t CM_RECREATEWND = CM_BASE + 51;
constexpr uint32_t CM_MOUSEWHEEL = CM_BASE + 67;
// One event of a touch gesture that the control's touch manager asks for.
// LParam: a const TGestureEventInfo* (Controls.h); Result 1 = handled.
constexpr uint32_t CM_GESTURE = CM_BASE + 83;

// Notifications that a native window sends back to its own control.
constexpr uint32_t CN_BASE = 0xBC00;
constexpr uint32_t CN_COMMAND = CN_BASE + WM_COMMAND;  // WParam: notification code (BN_*, EN_*, CBN_*)
constexpr uint32_t CN_KEYDOWN = CN_BASE + WM_KEYDOWN;
constexpr uint32_t CN_CHAR = CN_BASE + WM_CHAR;

// --- Buttons ---------------------------------------------------------------
constexpr uint32_t BM_GETCHECK = 0x00F0;
constexpr uint32_t BM_SETCHECK = 0x00F1;   // WParam: BST_* ; sent through WindowProc
constexpr uint32_t BM_CLICK = 0x00F5;
constexpr intptr_t BST_UNCHECKED = 0;
constexpr intptr_t BST_CHECKED = 1;
constexpr intptr_t BST_INDETERMINATE = 2;
constexpr intptr_t BN_CLICKED = 0;

// --- Edits and combo boxes -------------------------------------------------
constexpr intptr_t EN_CHANGE = 0x0300;
constexpr uint32_t CB_ADDSTRING = 0x0143;
constexpr uint32_t CB_DELETESTRING = 0x0144;
constexpr uint32_t CB_INSERTSTRING = 0x014A;
constexpr uint32_t CB_RESETCONTENT = 0x014B;
constexpr uint32_t CB_GETDROPPEDSTATE = 0x0157;
constexpr uint32_t CB_SETDROPPEDWIDTH = 0x0160;
constexpr intptr_t CB_ERR = -1;
constexpr intptr_t CB_ERRSPACE = -2;
constexpr intptr_t CBN_SELCHANGE = 1;
constexpr intptr_t CBN_EDITCHANGE = 5;
constexpr intptr_t CBN_DROPDOWN = 7;
constexpr intptr_t CBN_CLOSEUP = 8;

// --- Window styles (TCreateParams::Style, ExStyle, WindowClassStyle) -------
constexpr uint32_t WS_CHILD = 0x40000000u;
constexpr uint32_t WS_VISIBLE = 0x10000000u;
constexpr uint32_t WS_DISABLED = 0x08000000u;
constexpr uint32_t WS_CLIPSIBLINGS = 0x04000000u;
constexpr uint32_t WS_CLIPCHILDREN = 0x02000000u;
constexpr uint32_t WS_BORDER = 0x00800000u;
constexpr uint32_t WS_TABSTOP = 0x00010000u;
constexpr uint32_t WS_POPUP = 0x80000000u;
constexpr uint32_t WS_EX_TOOLWINDOW = 0x00000080u;
constexpr uint32_t WS_EX_NOACTIVATE = 0x08000000u;
constexpr uint32_t WS_EX_TOPMOST = 0x00000008u;
constexpr uint32_t CS_VREDRAW = 0x0001u;
constexpr uint32_t CS_HREDRAW = 0x0002u;
constexpr uint32_t CS_DBLCLKS = 0x0008u;

// Buttons ("BUTTON"): the kind in the low 4 bits, then the text alignment.
constexpr uint32_t BS_PUSHBUTTON = 0x0000u;
constexpr uint32_t BS_DEFPUSHBUTTON = 0x0001u;
constexpr uint32_t BS_CHECKBOX = 0x0002u;
constexpr uint32_t BS_AUTOCHECKBOX = 0x0003u;
constexpr uint32_t BS_RADIOBUTTON = 0x0004u;
constexpr uint32_t BS_3STATE = 0x0005u;
constexpr uint32_t BS_AUTO3STATE = 0x0006u;
constexpr uint32_t BS_GROUPBOX = 0x0007u;
constexpr uint32_t BS_AUTORADIOBUTTON = 0x0009u;
constexpr uint32_t BS_TYPEMASK = 0x000Fu;
constexpr uint32_t BS_LEFT = 0x0100u;
constexpr uint32_t BS_RIGHT = 0x0200u;
constexpr uint32_t BS_CENTER = 0x0300u;
constexpr uint32_t BS_PUSHLIKE = 0x1000u;
constexpr uint32_t BS_MULTILINE = 0x2000u;

// Static texts ("STATIC").
constexpr uint32_t SS_LEFT = 0x0000u;
constexpr uint32_t SS_CENTER = 0x0001u;
constexpr uint32_t SS_RIGHT = 0x0002u;
constexpr uint32_t SS_LEFTNOWORDWRAP = 0x000Cu;
constexpr uint32_t SS_TYPEMASK = 0x001Fu;
constexpr uint32_t SS_NOPREFIX = 0x0080u;
constexpr uint32_t SS_NOTIFY = 0x0100u;
constexpr uint32_t SS_SUNKEN = 0x1000u;
constexpr uint32_t SS_ENDELLIPSIS = 0x4000u;
constexpr uint32_t SS_PATHELLIPSIS = 0x8000u;
constexpr uint32_t SS_WORDELLIPSIS = 0xC000u;
constexpr uint32_t SS_ELLIPSISMASK = 0xC000u;

// Edits ("EDIT").
constexpr uint32_t ES_LEFT = 0x0000u;
constexpr uint32_t ES_CENTER = 0x0001u;
constexpr uint32_t ES_RIGHT = 0x0002u;
constexpr uint32_t ES_MULTILINE = 0x0004u;
constexpr uint32_t ES_AUTOHSCROLL = 0x0080u;
constexpr uint32_t ES_READONLY = 0x0800u;

// --- Packing ---------------------------------------------------------------
// Low and high 16 bits of a parameter, as signed 16-bit numbers.
constexpr int32_t LoWordSigned(intptr_t AValue) { return static_cast<int16_t>(static_cast<uint16_t>(AValue & 0xFFFF)); }
constexpr int32_t HiWordSigned(intptr_t AValue) {
  return static_cast<int16_t>(static_cast<uint16_t>((static_cast<uintptr_t>(AValue) >> 16) & 0xFFFF));
}
// Two 16-bit values in one parameter (each truncated to 16 bits).
constexpr intptr_t MakeLParam(int32_t ALow, int32_t AHigh) {
  return static_cast<intptr_t>(static_cast<int32_t>((static_cast<uint32_t>(AHigh) & 0xFFFFu) << 16 |
                                                    (static_cast<uint32_t>(ALow) & 0xFFFFu)));
}
constexpr TPoint LParamToPoint(intptr_t ALParam) { return TPoint{LoWordSigned(ALParam), HiWordSigned(ALParam)}; }
constexpr intptr_t PointToLParam(TPoint APoint) { return MakeLParam(APoint.X, APoint.Y); }

}  // namespace kyx
