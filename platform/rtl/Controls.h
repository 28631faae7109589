#pragma once
// The control core of the user interface: controls with a parent and
// integer bounds (TControl), controls with a native window of their own
// (TWinControl), self-painted windowed controls (TCustomControl) and
// window-less controls painted by their parent (TGraphicControl).
//
//   auto* form = new TForm(nullptr);            // Forms.h
//   auto* panel = new TPanel(form);             // ExtCtrls.h
//   panel->SetParent(form);
//   panel->SetBounds(8, 8, 200, 100);           // parent's client coordinates
//   TRect client = panel->ClientRect();         // 0, 0, 200, 100 less the panel's adjustment
//   form->Show();                               // windows are made now
//
// Windows are lazy: a control keeps its bounds, text, font and flags by
// itself and hands them to its window when the window is made, which is
// when HandleNeeded is called or the control starts showing. The window is
// made by the control service (IControlService below) that the Qt
// application installs; without one, making a window raises
// ENotSupportedException ("No control service installed").
//
// Window procedure. Every message a control receives goes through its
// WindowProc, a replaceable method that starts out as the control's own
// virtual WndProc; whoever replaces it saves the previous one and calls it.
// WndProc hands what it does not handle to DefaultHandler, which for a
// windowed control passes a message that came from the native window back to
// that window's own handling (a message that WindowProc swallows never
// reaches the native widget). The control layer sends these messages through
// WindowProc after its own work, also while the window is hidden:
//   WM_CREATE after the window was made, WM_DESTROY before it goes,
//   WM_NCCALCSIZE (WParam 1, LParam TRect* of the new bounds) before new
//   bounds are applied, WM_MOVE and WM_SIZE after they were applied (only
//   what changed), WM_SETFONT after the window took the font.
// Mouse, wheel, key, focus, paint and touch input arrive as WM_* messages
// (touch as WM_GESTURENOTIFY, WM_POINTERUPDATE, WM_POINTERUP and
// WM_POINTERCAPTURECHANGED); property changes as CM_* notifications
// (CM_ENABLEDCHANGED, CM_FONTCHANGED, CM_TEXTCHANGED, CM_COLORCHANGED,
// CM_PARENTCOLORCHANGED, CM_VISIBLECHANGED, CM_ENTER, CM_EXIT).
// A windowed control offers WM_SYSCHAR (a character typed with Alt) to its
// form as CM_DIALOGCHAR; a windowed control passes CM_DIALOGCHAR on to its
// children, depth first, until one answers Result 1 (taken).
//
// Geometry is integer pixels; a child's bounds are in its parent's client
// coordinates, a form's in screen coordinates. Alignment and anchoring are
// stored (Align, Anchors, AlignWithMargins, Margins) but not acted upon:
// the forms place their controls through the control layouts.
//
// Main (user-interface) thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/Graphics.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/Messages.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/ServiceSlot.h"
#include "platform/rtl/Types.h"

namespace kyx {

class TCanvas;
class TFont;
class TControl;
class TWinControl;
class IControlWindow;

// --- States, styles and small types ----------------------------------------

// What a control is doing right now.
enum TControlStateItem : uint8_t {
  csLButtonDown,     // the left button went down on the control
  csClicked,         // a press that becomes a click on release
  csReadingState,
  csAlignmentNeeded,
  csFocusing,        // SetFocus is under way
  csCreating,        // the window is being made
  csPaintCopy,
  csCustomPaint,     // the control paints itself instead of the native window
  csDestroyingHandle,
  csDocking,
  csRecreating,      // RecreateWnd is under way
  csAligning,        // bounds are set by a layout: nothing else re-aligns the control
};
using TControlState = TSet<TControlStateItem>;
KYX_DECLARE_ENUM_TYPEINFO(TControlStateItem)
KYX_DECLARE_SET_TYPEINFO(TControlState)

// What a control is able to do.
enum TControlStyleItem : uint8_t {
  csAcceptsControls,
  csCaptureMouse,
  csDesignInteractive,
  csClickEvents,     // a press and release on the control calls Click
  csFramed,
  csSetCaption,      // the name given at design time becomes the caption
  csOpaque,          // the control fills its whole client area
  csDoubleClicks,
  csFixedWidth,
  csFixedHeight,
  csNoDesignVisible,
  csReplicatable,
  csNoStdEvents,
  csDisplayDragImage,
  csReflector,
  csActionClient,
  csMenuEvents,
  csNeedsBorderPaint,
  csParentBackground,  // the window leaves its background to its parent's (applied with
                       // the colour: at window creation and on CM_COLORCHANGED)
  csPannable,
  csAlignWithMargins,
  csGestures,
};
using TControlStyle = TSet<TControlStyleItem>;
KYX_DECLARE_ENUM_TYPEINFO(TControlStyleItem)
KYX_DECLARE_SET_TYPEINFO(TControlStyle)

enum TAlign : uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
KYX_DECLARE_ENUM_TYPEINFO(TAlign)

enum TAnchorKind : uint8_t { akLeft, akTop, akRight, akBottom };
using TAnchors = TSet<TAnchorKind>;
KYX_DECLARE_ENUM_TYPEINFO(TAnchorKind)
KYX_DECLARE_SET_TYPEINFO(TAnchors)

// Horizontal text alignment.
enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };
KYX_DECLARE_ENUM_TYPEINFO(TAlignment)

enum TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };
KYX_DECLARE_ENUM_TYPEINFO(TMouseButton)

enum TShiftStateItem : uint8_t { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble, ssTouch, ssPen };
using TShiftState = TSet<TShiftStateItem>;
KYX_DECLARE_ENUM_TYPEINFO(TShiftStateItem)
KYX_DECLARE_SET_TYPEINFO(TShiftState)

// Mouse pointers.
enum TCursor : int16_t {
  crDefault = 0,
  crNone = -1,
  crArrow = -2,
  crCross = -3,
  crIBeam = -4,
  crSizeNESW = -6,
  crSizeNS = -7,
  crSizeNWSE = -8,
  crSizeWE = -9,
  crUpArrow = -10,
  crHourGlass = -11,
  crDrag = -12,
  crNo = -18,
  crAppStart = -19,
  crHelp = -20,
  crHandPoint = -21,
  crSizeAll = -22,
};
KYX_DECLARE_INTEGER_TYPEINFO(TCursor)

// Virtual key codes of WM_KEYDOWN / WM_KEYUP (letters and digits are their
// upper-case ASCII codes).
constexpr uint16_t VK_BACK = 0x08;
constexpr uint16_t VK_TAB = 0x09;
constexpr uint16_t VK_RETURN = 0x0D;
constexpr uint16_t VK_SHIFT = 0x10;
constexpr uint16_t VK_CONTROL = 0x11;
constexpr uint16_t VK_MENU = 0x12;
constexpr uint16_t VK_ESCAPE = 0x1B;
constexpr uint16_t VK_SPACE = 0x20;
constexpr uint16_t VK_PRIOR = 0x21;
constexpr uint16_t VK_NEXT = 0x22;
constexpr uint16_t VK_END = 0x23;
constexpr uint16_t VK_HOME = 0x24;
constexpr uint16_t VK_LEFT = 0x25;
constexpr uint16_t VK_UP = 0x26;
constexpr uint16_t VK_RIGHT = 0x27;
constexpr uint16_t VK_DOWN = 0x28;
constexpr uint16_t VK_INSERT = 0x2D;
constexpr uint16_t VK_DELETE = 0x2E;
constexpr uint16_t VK_DECIMAL = 0x6E;
constexpr uint16_t VK_F1 = 0x70;
constexpr uint16_t VK_OEM_COMMA = 0xBC;
constexpr uint16_t VK_OEM_PERIOD = 0xBE;

// Events.
using TWndMethod = TMethod<void(TMessage& AMessage)>;
using TMouseEvent = TMethod<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y)>;
using TMouseMoveEvent = TMethod<void(TObject* Sender, TShiftState Shift, int32_t X, int32_t Y)>;
using TMouseWheelEvent =
    TMethod<void(TObject* Sender, TShiftState Shift, int32_t WheelDelta, TPoint MousePos, bool& Handled)>;
using TKeyEvent = TMethod<void(TObject* Sender, uint16_t& Key, TShiftState Shift)>;
using TKeyPressEvent = TMethod<void(TObject* Sender, char16_t& Key)>;

// --- Touch gestures ----------------------------------------------------------

// The gestures a control may ask for (TTouchManager::InteractiveGestures).
enum TInteractiveGesture : uint8_t { igZoom, igPan };
using TInteractiveGestures = TSet<TInteractiveGesture>;
KYX_DECLARE_ENUM_TYPEINFO(TInteractiveGesture)
KYX_DECLARE_SET_TYPEINFO(TInteractiveGestures)

// How a pan is recognised: with one finger moving horizontally, vertically
// (either one lets a single finger pan; the location then follows the finger
// only along the allowed directions), and whether the pan coasts on after
// the finger lifts.
enum TInteractiveGestureOption : uint8_t {
  igoPanSingleFingerHorizontal,
  igoPanSingleFingerVertical,
  igoPanInertia,
};
using TInteractiveGestureOptions = TSet<TInteractiveGestureOption>;
KYX_DECLARE_ENUM_TYPEINFO(TInteractiveGestureOption)
KYX_DECLARE_SET_TYPEINFO(TInteractiveGestureOptions)

// Which gesture an event belongs to.
enum TGestureID : int16_t { sgiNoGesture = 0, igiZoom = 1, igiPan = 2 };

// Where an event lies in its gesture: the first event, coasting after the
// fingers lifted, the last event (a one-event gesture carries both gfBegin
// and gfEnd).
enum TInteractiveGestureFlag : uint8_t { gfBegin, gfInertia, gfEnd };
using TInteractiveGestureFlags = TSet<TInteractiveGestureFlag>;

// One event of a gesture, as DoGesture receives it.
struct TGestureEventInfo {
  TGestureID GestureID = sgiNoGesture;
  // Client coordinates of the control: the finger of a pan, the middle
  // between the two fingers of a zoom.
  TPoint Location;
  TInteractiveGestureFlags Flags;
  // Zoom: the distance between the two fingers in pixels (rounded). Pan: 0.
  int32_t Distance = 0;
};

using TGestureEvent = TMethod<void(TObject* Sender, const TGestureEventInfo& EventInfo, bool& Handled)>;

// The window sizes the platform's style gives (GetSystemMetrics).
enum TSystemMetric : uint8_t {
  SM_CXVSCROLL,  // width of a vertical scroll bar
  SM_CYHSCROLL,  // height of a horizontal scroll bar
  SM_CXBORDER,   // width of a window border
  SM_CYBORDER,   // height of a window border
  SM_CXEDGE,     // width of a three-dimensional (sunken) edge
  SM_CYEDGE,
};
// The metric at the density of the main window's screen. Both raise
// ENotSupportedException while no control service is installed.
int32_t GetSystemMetrics(TSystemMetric AIndex);
// The metric for a window at ADpi dots per inch.
int32_t GetSystemMetricsForDpi(TSystemMetric AIndex, int32_t ADpi);

// --- Margins ---------------------------------------------------------------

// The space a control keeps around itself when aligned with margins.
class TMargins : public TPersistent {
  KYX_DECLARE_CLASS(TMargins, TPersistent)
public:
  explicit TMargins(TControl* AControl);

  int32_t Left() const { return FLeft; }
  int32_t Top() const { return FTop; }
  int32_t Right() const { return FRight; }
  int32_t Bottom() const { return FBottom; }
  void SetLeft(int32_t AValue);
  void SetTop(int32_t AValue);
  void SetRight(int32_t AValue);
  void SetBottom(int32_t AValue);
  // All four at once.
  void SetBounds(int32_t ALeft, int32_t ATop, int32_t ARight, int32_t ABottom);

  void AssignTo(TPersistent* ADest) override;
  TPersistent* GetOwner() override;

  TNotifyEvent OnChange;

private:
  void Change();

  TControl* FControl;
  int32_t FLeft = 3;
  int32_t FTop = 3;
  int32_t FRight = 3;
  int32_t FBottom = 3;
};

// --- Touch manager -------------------------------------------------------------

// What touch gestures a control takes. A control receives a gesture (CM_GESTURE,
// then DoGesture) only when its touch manager asks for it; none is asked for
// by default, so that touch on other controls stays plain pointer input.
class TTouchManager : public TPersistent {
  KYX_DECLARE_CLASS(TTouchManager, TPersistent)
public:
  explicit TTouchManager(TControl* AControl);

  TInteractiveGestures InteractiveGestures() const { return FInteractiveGestures; }
  void SetInteractiveGestures(TInteractiveGestures AValue) { FInteractiveGestures = AValue; }
  TInteractiveGestureOptions InteractiveGestureOptions() const { return FInteractiveGestureOptions; }
  void SetInteractiveGestureOptions(TInteractiveGestureOptions AValue) { FInteractiveGestureOptions = AValue; }
  // Whether the control takes events of the gesture AID.
  bool GestureWanted(TGestureID AID) const;

  void AssignTo(TPersistent* ADest) override;
  TPersistent* GetOwner() override;

private:
  TControl* FControl;
  TInteractiveGestures FInteractiveGestures;
  TInteractiveGestureOptions FInteractiveGestureOptions;
};

// --- The window behind a windowed control ----------------------------------

// What a TWinControl creates its window from. CreateParams fills it; the
// control service reads WinClassName to choose the native widget ("" for a
// plain self-painted window; the standard controls name "BUTTON", "EDIT",
// "COMBOBOX", "STATIC", ...) and the style bits for its look.
struct TCreateParams {
  std::string Caption;
  uint32_t Style = 0;
  uint32_t ExStyle = 0;
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  TWinControl* WndParent = nullptr;
  uint32_t WindowClassStyle = 0;
  std::string WinClassName;
};

// A control's native window, made by the control service and owned by its
// control. Coordinates: a child's bounds in its parent's client
// coordinates, a top-level window's in screen coordinates.
class IControlWindow {
public:
  virtual ~IControlWindow() = default;

  virtual void BoundsSet(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) = 0;
  virtual void VisibleSet(bool AValue) = 0;
  virtual bool Visible() const = 0;
  virtual void EnabledSet(bool AValue) = 0;
  virtual void TextSet(const std::string& AValue) = 0;
  // The font as the control holds it (face, height at the font's density,
  // style, colour).
  virtual void FontSet(const TFont& AFont) = 0;
  // The background colour; clDefault leaves the style's.
  virtual void ColorSet(TColor AValue) = 0;
  virtual void CursorSet(TCursor AValue) = 0;
  // The tooltip; shown only when AShow.
  virtual void HintSet(const std::string& AHint, bool AShow) = 0;
  // Makes this window a child of AParent (nullptr: top-level).
  virtual void ParentSet(IControlWindow* AParent) = 0;
  virtual void FocusSet() = 0;
  virtual bool Focused() const = 0;
  // Asks for a repaint later; Update paints what is pending now.
  virtual void Invalidate() = 0;
  virtual void Update() = 0;
  virtual void BringToFront() = 0;
  virtual void SendToBack() = 0;
  virtual TPoint ClientToScreen(TPoint APoint) const = 0;
  virtual TPoint ScreenToClient(TPoint APoint) const = 0;
  // The size the native widget would take by itself (its size hint).
  virtual TSize NaturalSize() const = 0;
  // The native handling of a message (TWinControl::DefaultHandler calls
  // it): for the message of an input event on its way from this window, the
  // widget's own handling of that event, run now; nothing for messages the
  // program sends by Perform.
  virtual void DefWindowProc(TMessage& AMessage) = 0;
};

// Makes native windows; installed by the Qt application.
class IControlService : public virtual IInterface {
public:
  // The window for AControl as AParams describe it, a child of AParent (the
  // parent control's window; nullptr for a top-level window). Raises
  // ENotSupportedException for a window class nobody registered.
  virtual std::unique_ptr<IControlWindow> WindowCreate(TWinControl& AControl, const TCreateParams& AParams,
                                                       IControlWindow* AParent) = 0;
  // The style's metric for a window at ADpi dots per inch; ADpi 0 = the
  // main window's screen.
  virtual int32_t SystemMetric(TSystemMetric AIndex, int32_t ADpi) = 0;
  // The pointer's position in screen coordinates.
  virtual TPoint CursorPos() = 0;
  // The pointer shape of the whole application (crDefault: each control's own).
  virtual void ScreenCursorSet(TCursor AValue) = 0;
  // Runs the pending events of the user interface once.
  virtual void ProcessMessages() = 0;
};

// Empty until the Qt application installs its service.
extern TServiceSlot<IControlService> ControlServiceSlot;
// The installed service; raises ENotSupportedException "No control service
// installed" when there is none.
IRef<IControlService> ControlServiceGet();

// --- TControl ----------------------------------------------------------------

class TControl : public TComponent {
  KYX_DECLARE_CLASS(TControl, TComponent)
public:
  explicit TControl(TComponent* AOwner);
  // Leaves the parent; the font and margins go with the control.
  ~TControl() override;
  void BeforeDestruction() override;

  // The windowed control this one lies in; nullptr for a form or a
  // control not placed yet. Setting it moves the control to AValue's
  // controls (last in z-order); a control cannot be its own parent or that
  // of a parent above it (EInvalidOperation "Control '%s' can't have itself
  // as parent").
  TWinControl* Parent() const { return FParent; }
  virtual void SetParent(TWinControl* AValue);

  // --- Bounds (parent's client coordinates) ---
  int32_t Left() const { return FLeft; }
  int32_t Top() const { return FTop; }
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  void SetLeft(int32_t AValue);
  void SetTop(int32_t AValue);
  virtual void SetWidth(int32_t AValue);
  virtual void SetHeight(int32_t AValue);
  // Stores the new bounds (nothing when unchanged) and, with a window,
  // sends WM_NCCALCSIZE, applies them, sends WM_MOVE / WM_SIZE for what
  // changed and calls Resize; without a window, Resize after a size change.
  virtual void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight);
  TRect BoundsRect() const;
  void SetBoundsRect(const TRect& AValue);

  // The client area in the control's own coordinates: (0, 0, Width,
  // Height) for a plain control; windowed controls with decorations of
  // their own (a form's frame) answer less. AdjustClientRect narrows it
  // further for the area children use (a group box's title and frame).
  virtual TRect ClientRect();
  int32_t ClientWidth();
  int32_t ClientHeight();
  // Changes Width / Height so that the client area gets that size.
  void SetClientWidth(int32_t AValue);
  void SetClientHeight(int32_t AValue);
  // The screen position of the client area's top-left corner.
  virtual TPoint ClientOrigin();
  TPoint ClientToScreen(TPoint APoint);
  TPoint ScreenToClient(TPoint APoint);

  // --- Placement properties that the control layouts reset ---
  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign AValue);
  TAnchors Anchors() const { return FAnchors; }
  void SetAnchors(TAnchors AValue);
  bool AlignWithMargins() const { return FAlignWithMargins; }
  void SetAlignWithMargins(bool AValue);
  TMargins* Margins() const { return FMargins.get(); }
  void SetMargins(TMargins* AValue);

  // --- States ---
  TControlState ControlState() const { return FControlState; }
  void ControlStateInclude(TControlStateItem AItem) { FControlState.Include(AItem); }
  void ControlStateExclude(TControlStateItem AItem) { FControlState.Exclude(AItem); }
  TControlStyle ControlStyle() const { return FControlStyle; }
  void SetControlStyle(TControlStyle AValue) { FControlStyle = AValue; }

  // --- Appearance ---
  // Caption and Text are one value (CM_TEXTCHANGED after a change).
  const std::string& Caption() const { return FText; }
  void SetCaption(const std::string& AValue) { SetText(AValue); }
  virtual std::string Text() const { return FText; }
  virtual void SetText(const std::string& AValue);
  TColor Color() const { return FColor; }
  void SetColor(TColor AValue);
  // Colour taken from the parent (true by default); setting Color clears it.
  bool ParentColor() const { return FParentColor; }
  void SetParentColor(bool AValue);
  // The control's font; its changes reach the window (CM_FONTCHANGED,
  // WM_SETFONT) and clear ParentFont.
  TFont* Font() const { return FFont.get(); }
  void SetFont(TFont* AValue);
  bool ParentFont() const { return FParentFont; }
  void SetParentFont(bool AValue);
  bool Enabled() const { return FEnabled; }
  virtual void SetEnabled(bool AValue);
  bool Visible() const { return FVisible; }
  void SetVisible(bool AValue);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  const std::string& Hint() const { return FHint; }
  void SetHint(const std::string& AValue);
  bool ShowHint() const { return FShowHint; }
  void SetShowHint(bool AValue);
  bool ParentShowHint() const { return FParentShowHint; }
  void SetParentShowHint(bool AValue);
  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor AValue);
  // The touch gestures the control takes; setting copies the settings.
  // Not published here: a control that offers touch publishes "Touch".
  TTouchManager* Touch() const { return FTouch.get(); }
  void SetTouch(TTouchManager* AValue);
  int32_t Tag() const { return FTag; }
  void SetTag(int32_t AValue) { FTag = AValue; }
  // Visible here and in every parent up to a form whose window is shown.
  virtual bool IsVisibleOnScreen();

  // --- Painting ---
  virtual void Invalidate();
  virtual void Update();
  void Repaint();
  void BringToFront();
  void SendToBack();

  // --- Messages ---
  // The window procedure: WndProc of this control until someone replaces it.
  TWndMethod WindowProc() const { return FWindowProc; }
  void WindowProcSet(TWndMethod AValue);
  // Sends a message through WindowProc; answers its Result.
  intptr_t Perform(uint32_t AMsg, intptr_t AWParam = 0, intptr_t ALParam = 0);
  // The handling of messages that nothing else handled (nothing here; a
  // windowed control passes input back to its native window).
  virtual void DefaultHandler(TMessage& AMessage);

  // --- Events ---
  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TNotifyEvent OnResize;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TMouseWheelEvent OnMouseWheel;
  TGestureEvent OnGesture;

  // Stored controls belong under their parent.
  TComponent* GetParentComponent() override;
  bool HasParent() override;
  void SetParentComponent(TComponent* AValue) override;

protected:
  // The control's own message handling; the end of every WindowProc chain.
  virtual void WndProc(TMessage& AMessage);
  // OnClick.
  virtual void Click();
  virtual void DblClick();
  // After the size changed: OnResize.
  virtual void Resize();
  virtual void MouseDown(TMouseButton AButton, TShiftState AShift, int32_t AX, int32_t AY);
  virtual void MouseUp(TMouseButton AButton, TShiftState AShift, int32_t AX, int32_t AY);
  virtual void MouseMove(TShiftState AShift, int32_t AX, int32_t AY);
  // One wheel message: OnMouseWheel; answers whether it was handled. APos
  // is in screen coordinates.
  virtual bool DoMouseWheel(TShiftState AShift, int32_t AWheelDelta, TPoint AMousePos);
  // One event of a gesture the touch manager asks for (CM_GESTURE):
  // OnGesture. AHandled true keeps the gesture from the window's own handling.
  virtual void DoGesture(const TGestureEventInfo& AEventInfo, bool& AHandled);
  // After the parent's colour or font reached this control.
  virtual void ParentColorChanged();
  virtual void ParentFontChanged();
  // The new bounds are stored; hand them to the window (a windowed control
  // does, sending WM_NCCALCSIZE, WM_MOVE, WM_SIZE).
  virtual void BoundsChanged(bool AMoved, bool ASized);
  // Visible changed: show or hide the window.
  virtual void VisibleChanged();
  // The effective ShowHint (the parent's with ParentShowHint).
  bool ShowHintEffective() const;
  bool ColorIsStored() const;
  bool FontIsStored() const;
  bool ShowHintIsStored() const;
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  // OnChange of the font and of the margins.
  void FontChange(TObject* ASender);
  void MarginsChange(TObject* ASender);
  // The shift state of a mouse message's key bits (MK_*).
  static TShiftState MouseShiftState(intptr_t AKeys);

  TControlState FControlState;
  TControlStyle FControlStyle;

private:
  friend class TWinControl;
  friend class TCustomForm;

  TWinControl* FParent = nullptr;
  int32_t FLeft = 0;
  int32_t FTop = 0;
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  TAlign FAlign = alNone;
  TAnchors FAnchors{akLeft, akTop};
  bool FAlignWithMargins = false;
  std::unique_ptr<TMargins> FMargins;
  std::unique_ptr<TTouchManager> FTouch;
  std::string FText;
  TColor FColor = clWindow;
  bool FParentColor = true;
  std::unique_ptr<TFont> FFont;
  bool FParentFont = true;
  bool FEnabled = true;
  bool FVisible = true;
  std::string FHint;
  bool FShowHint = false;
  bool FParentShowHint = true;
  TCursor FCursor = crDefault;
  int32_t FTag = 0;
  bool FFontFromParent = false;  // the font is being copied from the parent
  TWndMethod FWindowProc;
};

// --- TWinControl -------------------------------------------------------------

class TWinControl : public TControl {
  KYX_DECLARE_CLASS(TWinControl, TControl)
public:
  explicit TWinControl(TComponent* AOwner);
  // Destroys the window (the children's first) and frees the child
  // controls, as the original platform does.
  ~TWinControl() override;
  void BeforeDestruction() override;

  // --- Children ---
  int32_t ControlCount() const { return static_cast<int32_t>(FControls.size()); }
  // Raises EListError outside 0..ControlCount-1.
  TControl* Controls(int32_t AIndex) const;
  bool ContainsControl(TControl* AControl) const;
  // Child controls are inserted and removed through TControl::SetParent.
  void InsertControl(TControl* AControl);
  void RemoveControl(TControl* AControl);

  // --- Window ---
  // Whether the window exists.
  bool HandleAllocated() const { return FWindow != nullptr; }
  // Makes the window (and the parent's first) when it does not exist.
  void HandleNeeded();
  // The window, made when needed.
  IControlWindow* Handle();
  // The window when it exists; nullptr otherwise.
  IControlWindow* WindowGet() const { return FWindow.get(); }
  // Destroys the window (sending WM_DESTROY to the children's windows and
  // this one's) and makes it again from fresh creation parameters (WM_CREATE);
  // nothing without a window. The children's windows are made again when
  // they are shown or needed.
  void RecreateWnd();
  // The window exists and is shown: Visible here and in every parent.
  bool Showing() const { return FShowing; }

  // --- Focus ---
  // Enabled and visible here and in every parent up to a form.
  virtual bool CanFocus();
  // Gives this control the focus (making its window); EInvalidOperation
  // "Cannot focus a disabled or invisible window" when it cannot take it.
  virtual void SetFocus();
  bool Focused() const;
  bool TabStop() const { return FTabStop; }
  void SetTabStop(bool AValue) { FTabStop = AValue; }

  // The client area without the window's own decorations (see TControl).
  TRect ClientRect() override;
  // Narrows ARect, which starts as ClientRect, to the area the children use
  // (a group box's title and frame). Nothing here.
  virtual void AdjustClientRect(TRect& ARect);

  void Invalidate() override;
  void Update() override;
  bool IsVisibleOnScreen() override;

  // Paints the control with its top-left corner at (AX, AY) of ACanvas,
  // then its visible windowed children at their places: every control that
  // paints itself (TCustomControl) and the window-less ones. Native widgets
  // (buttons, edits, ...) are left out. While a control paints itself here
  // its ControlState holds csPaintCopy (cleared afterwards, also when the
  // painting fails), so that it can tell a copy from its own window's paint;
  // the canvas it paints on has the target's size less (AX, AY) as its
  // clip rectangle (TCanvas::ClipRect).
  void PaintTo(TCanvas& ACanvas, int32_t AX, int32_t AY);

  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;
  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;
  TKeyPressEvent OnKeyPress;

  void GetChildren(const TGetChildProc& AProc, TComponent* ARoot) override;

  // --- Called by the native window (platform side only) ---
  // The window moved or was resized by the user or the window system:
  // stores the bounds and sends WM_MOVE / WM_SIZE like SetBounds.
  void WindowBoundsChanged(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight);
  // Delivers a message from the window through WindowProc; answers whether
  // it reached DefaultHandler (the native widget should handle the input
  // itself).
  bool WindowMessage(TMessage& AMessage);
  // The native widget changed the text by itself (the user typed): stores
  // it and sends CM_TEXTCHANGED, without writing it back to the window.
  void WindowTextChanged(const std::string& AValue);

protected:
  // The creation parameters of the window: class name "", WS_CHILD |
  // WS_CLIPSIBLINGS (none for a form), WS_VISIBLE when visible, WS_DISABLED
  // when disabled, the bounds and the caption.
  virtual void CreateParams(TCreateParams& AParams);
  // Makes the window through the control service from CreateParams, hands
  // it the stored state and sends WM_CREATE and WM_SETFONT.
  virtual void CreateWnd();
  // Sends WM_DESTROY and lets the window go.
  virtual void DestroyWnd();
  // CreateWnd inside csCreating; the children that are showing get their
  // windows too.
  void CreateHandle();
  // The children's windows first, then this one's.
  void DestroyHandle();
  void WndProc(TMessage& AMessage) override;
  void DefaultHandler(TMessage& AMessage) override;
  // Focus notifications: OnEnter, OnExit.
  virtual void DoEnter();
  virtual void DoExit();
  virtual void KeyDown(uint16_t& AKey, TShiftState AShift);
  virtual void KeyUp(uint16_t& AKey, TShiftState AShift);
  virtual void KeyPress(char16_t& AKey);
  // The window shows or hides as Visible and the parent's showing say.
  void UpdateShowing();
  void BoundsChanged(bool AMoved, bool ASized) override;
  void VisibleChanged() override;
  // Paints the visible window-less children (TGraphicControl) on ACanvas,
  // each with the origin at its top-left corner and clipped to its bounds.
  void PaintControls(TCanvas& ACanvas);

private:
  friend class TControl;

  // The window goes, then the child controls are freed, the last first.
  void WindowAndChildrenFree();

  std::vector<TControl*> FControls;
  std::unique_ptr<IControlWindow> FWindow;
  bool FShowing = false;
  bool FTabStop = false;
  // Set while a message from the native window is on its way; DefaultHandler
  // marks it as reaching the native handling.
  bool* FDefaultReached = nullptr;
  const TMessage* FDeliveredMessage = nullptr;
  // Set while the control moves to a parent that takes its window along.
  bool FKeepWindow = false;
};

// --- TCustomControl ----------------------------------------------------------

// A windowed control that paints itself: WM_PAINT gives Paint the canvas
// of the window, then the window-less children are painted.
class TCustomControl : public TWinControl {
  KYX_DECLARE_CLASS(TCustomControl, TWinControl)
public:
  explicit TCustomControl(TComponent* AOwner);
  ~TCustomControl() override;

  // The control's canvas: while the control paints it draws on the
  // window (or the target of PaintTo); outside painting it only measures
  // text, as the screen shows it. Its font is the canvas's own.
  TCanvas* Canvas() const { return FCanvas.get(); }

protected:
  // Draws the control on Canvas(); nothing here.
  virtual void Paint();
  void WndProc(TMessage& AMessage) override;

private:
  std::unique_ptr<TCanvas> FCanvas;
};

// --- TGraphicControl ---------------------------------------------------------

// A control without a window of its own, painted on its parent's canvas
// with the origin moved to its top-left corner and clipped to its bounds.
class TGraphicControl : public TControl {
  KYX_DECLARE_CLASS(TGraphicControl, TControl)
public:
  explicit TGraphicControl(TComponent* AOwner);
  ~TGraphicControl() override;

  // The control's canvas, as TCustomControl's.
  TCanvas* Canvas() const { return FCanvas.get(); }

protected:
  // Draws the control on Canvas(); nothing here.
  virtual void Paint();
  void WndProc(TMessage& AMessage) override;

private:
  std::unique_ptr<TCanvas> FCanvas;
};

// The form (or frame) a control lies on: the topmost parent. nullptr for a
// control without parent that is not itself a form.
class TCustomForm;
TCustomForm* GetParentForm(TControl* AControl);

}  // namespace kyx
