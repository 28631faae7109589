/*
 * Keeps a tree of controls in which a windowed control holds a window from the control service and
 * a graphic control is drawn by its parent. Many setters store the new value and then send a
 * message through Perform; the WndProc chain reacts from the most derived class down to
 * DefaultHandler, passing values to the window and to children that follow their parent. Windows
 * are made parent first and destroyed children first, and UpdateShowing decides when one is needed
 * or shown. Painting travels as a canvas pointer in WM_PAINT, and controls draw on it through a
 * device that shifts and clips.
 */
#include "platform/rtl/Controls.h"

#include <algorithm>

#include "platform/rtl/Canvas.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Forms.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TControlStateItem, "csLButtonDown", "csClicked", "csReadingState", "csAlignmentNeeded", "csFocusing",
                  "csCreating", "csPaintCopy", "csCustomPaint", "csDestroyingHandle", "csDocking", "csRecreating",
                  "csAligning")
KYX_SET_TYPEINFO(TControlState)
KYX_ENUM_TYPEINFO(TControlStyleItem, "csAcceptsControls", "csCaptureMouse", "csDesignInteractive", "csClickEvents",
                  "csFramed", "csSetCaption", "csOpaque", "csDoubleClicks", "csFixedWidth", "csFixedHeight",
                  "csNoDesignVisible", "csReplicatable", "csNoStdEvents", "csDisplayDragImage", "csReflector",
                  "csActionClient", "csMenuEvents", "csNeedsBorderPaint", "csParentBackground", "csPannable",
                  "csAlignWithMargins", "csGestures")
KYX_SET_TYPEINFO(TControlStyle)
KYX_ENUM_TYPEINFO(TAlign, "alNone", "alTop", "alBottom", "alLeft", "alRight", "alClient", "alCustom")
KYX_ENUM_TYPEINFO(TAnchorKind, "akLeft", "akTop", "akRight", "akBottom")
KYX_SET_TYPEINFO(TAnchors)
KYX_ENUM_TYPEINFO(TAlignment, "taLeftJustify", "taRightJustify", "taCenter")
KYX_ENUM_TYPEINFO(TMouseButton, "mbLeft", "mbRight", "mbMiddle")
KYX_ENUM_TYPEINFO(TShiftStateItem, "ssShift", "ssAlt", "ssCtrl", "ssLeft", "ssRight", "ssMiddle", "ssDouble", "ssTouch",
                  "ssPen")
KYX_SET_TYPEINFO(TShiftState)
KYX_INTEGER_TYPEINFO(TCursor, -32768, 32767)
KYX_ENUM_TYPEINFO(TInteractiveGesture, "igZoom", "igPan")
KYX_SET_TYPEINFO(TInteractiveGestures)
KYX_ENUM_TYPEINFO(TInteractiveGestureOption, "igoPanSingleFingerHorizontal", "igoPanSingleFingerVertical",
                  "igoPanInertia")
KYX_SET_TYPEINFO(TInteractiveGestureOptions)

constinit TServiceSlot<IControlService> ControlServiceSlot;

// The slot is asked on each call, so the service must be installed before a metric is read or a
// window is made.
IRef<IControlService> ControlServiceGet() {
  return ControlServiceSlot.Required("No control service installed");
}

int32_t GetSystemMetrics(TSystemMetric AIndex) { return ControlServiceGet()->SystemMetric(AIndex, 0); }

int32_t GetSystemMetricsForDpi(TSystemMetric AIndex, int32_t ADpi) {
  return ControlServiceGet()->SystemMetric(AIndex, ADpi);
}

namespace {

// A region moved by (ADX, ADY): the same steps with every point moved.
TRegion ControlRegionMoved(const std::vector<TRegion::TStep>& ASteps, int32_t ADX, int32_t ADY) {
  // Replays the steps in their order, since each Combine works on what the steps before it left.
  // Moved by (5, 7), a step with the points (0, 0), (10, 0), (10, 10) is rebuilt from (5, 7), (15,
  // 7), (15, 17).
  TRegion result;
  for (const TRegion::TStep& step : ASteps) {
    TRegion shape;
    if (step.Nested) {
      // A nested step is a region with steps of its own. It is moved as a whole and then combined
      // in one piece under the outer step's mode; running its inner steps directly on the result
      // would mix their modes with the outer ones.
      shape = ControlRegionMoved(step.Steps, ADX, ADY);
    } else {
      std::vector<TPoint> points = step.Points;
      for (TPoint& p : points) p = TPoint{p.X + ADX, p.Y + ADY};
      shape = TRegion::PolygonRegion(points, step.FillMode);
    }
    result.Combine(shape, step.Mode);
  }
  return result;
}

// Draws on another device with the origin moved and, when given, clipped
// to a rectangle of that device: how a control paints at its place on its
// parent's (or a PaintTo target's) device.
class TControlOffsetDevice : public TCanvasDevice {
public:
  // AClip is copied and need only live for this call. ATarget is kept by reference and must
  // outlive the device.
  TControlOffsetDevice(TCanvasDevice& ATarget, TPoint AOffset, const TRect* AClip)
      : FTarget(ATarget), FOffset(AOffset), FHasClip(AClip != nullptr), FClip(AClip ? *AClip : TRect{}) {
    // Puts the base clip in force at once, so drawing done before the canvas sets a clip of its
    // own is already held to the control's place.
    ClipSet(nullptr);
  }
  // Clears the clip so that later drawing on the target is not cut to this control. When the
  // target is itself a moved device, clearing takes it back to its own base clip.
  ~TControlOffsetDevice() override { FTarget.ClipSet(nullptr); }

  int32_t PixelsPerInch() const override { return FTarget.PixelsPerInch(); }
  // The target's extent (narrowed to the clip given) in this device's
  // coordinates.
  TRect ExtentGet() const override {
    // An empty extent is replaced by the clip, as intersecting with it would leave nothing. With a
    // target of (0, 0, 200, 100), a clip of (50, 20, 130, 60) and the offset (50, 20), the answer
    // is (0, 0, 80, 40).
    TRect extent = FTarget.ExtentGet();
    if (FHasClip && extent.IsEmpty()) extent = FClip;
    else if (FHasClip) IntersectRect(extent, extent, FClip);
    return extent.IsEmpty() ? TRect{} : extent.Offset(-FOffset.X, -FOffset.Y);
  }
  // The region arrives in this device's coordinates and FClip is in the target's, so the region is
  // moved before the two meet. A null region means going back to the base clip alone.
  void ClipSet(const TRegion* ARegion) override {
    if (ARegion == nullptr && !FHasClip) {
      FTarget.ClipSet(nullptr);
      return;
    }
    TRegion clip = FHasClip ? TRegion::RectRegion(FClip) : TRegion();
    if (ARegion != nullptr) {
      TRegion moved = ControlRegionMoved(ARegion->Steps(), FOffset.X, FOffset.Y);
      // RGN_AND lets a canvas narrow its area but not reach beyond the base clip. Without a base
      // clip the region starts out empty and an intersection would cut away everything, so the
      // moved shape is copied instead.
      clip.Combine(moved, FHasClip ? RGN_AND : RGN_COPY);
    }
    FTarget.ClipSet(&clip);
  }
  void FillRect(const TRect& ARect, const TBrushData& ABrush) override { FTarget.FillRect(Moved(ARect), ABrush); }
  void Line(const TPoint& A, const TPoint& B, const TPenData& APen) override {
    FTarget.Line(Moved(A), Moved(B), APen);
  }
  void Rectangle(const TRect& ARect, const TPenData& APen, const TBrushData& ABrush) override {
    FTarget.Rectangle(Moved(ARect), APen, ABrush);
  }
  void Ellipse(const TRect& ARect, const TPenData& APen, const TBrushData& ABrush) override {
    FTarget.Ellipse(Moved(ARect), APen, ABrush);
  }
  void Polygon(const std::vector<TPoint>& APoints, const TPenData& APen, const TBrushData& ABrush) override {
    std::vector<TPoint> points = APoints;
    for (TPoint& p : points) p = Moved(p);
    FTarget.Polygon(points, APen, ABrush);
  }
  // Font metrics and text widths do not depend on the position, so they pass through unmoved.
  TFontMetrics FontMetricsGet(const TFontData& AFont) override { return FTarget.FontMetricsGet(AFont); }
  int32_t TextWidth(const TFontData& AFont, std::string_view AText) override {
    return FTarget.TextWidth(AFont, AText);
  }
  void TextOut(const TPoint& APoint, std::string_view AText, const TFontData& AFont,
               const TTextOutState& AState) override {
    // The clip rectangle is in the same coordinates as APoint, so both have to move together or
    // the text would be cut at the wrong place. It is left alone when Clipped says it is not in
    // use.
    TTextOutState state = AState;
    if (state.Clipped) state.ClipRect = Moved(state.ClipRect);
    FTarget.TextOut(Moved(APoint), AText, AFont, state);
  }
  TColor PixelGet(int32_t AX, int32_t AY) override { return FTarget.PixelGet(AX + FOffset.X, AY + FOffset.Y); }
  void PixelSet(int32_t AX, int32_t AY, TColor AColor) override {
    FTarget.PixelSet(AX + FOffset.X, AY + FOffset.Y, AColor);
  }
  void CopyRect(const TRect& ADest, TCanvasDevice& ASource, const TRect& ASourceRect, TColor ATransparent) override {
    TRect sourceRect = ASourceRect;
    // The target is handed the device behind any wrapper, together with a rectangle in that
    // device's coordinates, so it never has to deal with a moved source itself.
    TCanvasDevice& source = Unwrapped(ASource, sourceRect);
    FTarget.CopyRect(Moved(ADest), source, sourceRect, ATransparent);
  }
  void AlphaBlend(const TRect& ADest, TCanvasDevice& ASource, const TRect& ASourceRect) override {
    TRect sourceRect = ASourceRect;
    TCanvasDevice& source = Unwrapped(ASource, sourceRect);
    FTarget.AlphaBlend(Moved(ADest), source, sourceRect);
  }

private:
  TPoint Moved(TPoint P) const { return TPoint{P.X + FOffset.X, P.Y + FOffset.Y}; }
  TRect Moved(const TRect& R) const { return R.Offset(FOffset.X, FOffset.Y); }
  // A source that is itself moved is read from its own target.
  static TCanvasDevice& Unwrapped(TCanvasDevice& ASource, TRect& ASourceRect) {
    // Takes off one wrapper per call and adds its offset. A rectangle at (0, 0) seen through the
    // offsets (10, 5) and then (100, 50) ends at (110, 55) on the innermost device. Wrappers do
    // stack: PaintTo puts a moved device under those of the controls it paints.
    auto* moved = dynamic_cast<TControlOffsetDevice*>(&ASource);
    if (moved == nullptr) return ASource;
    ASourceRect = moved->Moved(ASourceRect);
    return Unwrapped(moved->FTarget, ASourceRect);
  }

  TCanvasDevice& FTarget;
  TPoint FOffset;
  bool FHasClip;
  TRect FClip;
};

// The canvas of a control: while the control paints it draws on the paint
// target through a moved device; otherwise it measures on the screen.
class TControlCanvas : public TCanvas {
public:
  TControlCanvas() = default;
  ~TControlCanvas() override = default;

  // Draws on ATarget's device from now on, with the origin at AOffset and
  // clipped to AClip of the target (when given), until Detach.
  void Attach(TCanvas& ATarget, TPoint AOffset, const TRect* AClip) {
    // The present device has to go first: target, offset and clip are read in DeviceCreate, so a
    // device kept from before would go on drawing at the old place.
    DeviceRelease();
    FTarget = &ATarget;
    FOffset = AOffset;
    FHasClip = AClip != nullptr;
    if (AClip) FClip = *AClip;
  }
  void Detach() {
    // The moved device holds a reference to the target's device, so Detach must run while the
    // target canvas is still alive.
    DeviceRelease();
    FTarget = nullptr;
  }

protected:
  std::unique_ptr<TCanvasDevice> DeviceCreate() override {
    if (FTarget != nullptr)
      return std::make_unique<TControlOffsetDevice>(FTarget->Device(), FOffset, FHasClip ? &FClip : nullptr);
    return GraphicsServiceRequired()->ScreenDeviceCreate();
  }

private:
  TCanvas* FTarget = nullptr;
  TPoint FOffset;
  bool FHasClip = false;
  TRect FClip;
};

// Attaches a control's canvas to a paint target for one paint and keeps
// the canvas font's resolution as the control set it.
class TControlPaintScope {
public:
  // The cast is unchecked: ACanvas must be a TControlCanvas, which is what TCustomControl and
  // TGraphicControl create for themselves. The font's resolution is read before Attach, ahead of
  // anything the paint may do to it.
  TControlPaintScope(TCanvas* ACanvas, TCanvas& ATarget, TPoint AOffset, const TRect* AClip)
      : FCanvas(static_cast<TControlCanvas*>(ACanvas)), FPixelsPerInch(ACanvas->Font()->PixelsPerInch()) {
    FCanvas->Attach(ATarget, AOffset, AClip);
  }
  // Runs when a Paint throws as well, so the canvas is not left tied to a target that may soon be
  // gone.
  ~TControlPaintScope() {
    FCanvas->Detach();
    FCanvas->Font()->SetPixelsPerInch(FPixelsPerInch);
  }
  // A copy would detach the canvas a second time, the first time while the paint is still running.
  TControlPaintScope(const TControlPaintScope&) = delete;
  TControlPaintScope& operator=(const TControlPaintScope&) = delete;

private:
  TControlCanvas* FCanvas;
  int32_t FPixelsPerInch;
};

// The walk starts at AParent itself, so a control counts as its own ancestor. SetParent relies on
// that to refuse both a control placed in itself and a loop through one of its descendants. A null
// AParent gives false, so clearing the parent passes the check.
bool ControlIsAncestorOf(const TControl* AControl, const TWinControl* AParent) {
  for (const TWinControl* p = AParent; p != nullptr; p = p->Parent())
    if (p == AControl) return true;
  return false;
}

}  // namespace

// --- TMargins ----------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TMargins) {
  b.Prop("Left", &TMargins::Left, &TMargins::SetLeft).Default(3);
  b.Prop("Top", &TMargins::Top, &TMargins::SetTop).Default(3);
  b.Prop("Right", &TMargins::Right, &TMargins::SetRight).Default(3);
  b.Prop("Bottom", &TMargins::Bottom, &TMargins::SetBottom).Default(3);
}

TMargins::TMargins(TControl* AControl) : FControl(AControl) {}

void TMargins::SetLeft(int32_t AValue) { SetBounds(AValue, FTop, FRight, FBottom); }
void TMargins::SetTop(int32_t AValue) { SetBounds(FLeft, AValue, FRight, FBottom); }
void TMargins::SetRight(int32_t AValue) { SetBounds(FLeft, FTop, AValue, FBottom); }
void TMargins::SetBottom(int32_t AValue) { SetBounds(FLeft, FTop, FRight, AValue); }

// The setters of the single sides all end here. A caller that changes several sides in one call
// raises one OnChange instead of several, and equal values raise none. The fields are stored
// first, so the handler reads the new margins.
void TMargins::SetBounds(int32_t ALeft, int32_t ATop, int32_t ARight, int32_t ABottom) {
  if (ALeft == FLeft && ATop == FTop && ARight == FRight && ABottom == FBottom) return;
  FLeft = ALeft;
  FTop = ATop;
  FRight = ARight;
  FBottom = ABottom;
  Change();
}

// Writes through the destination's SetBounds, so it is the destination's OnChange that fires, and
// only when a side differs. A destination of another class is left to the base class.
void TMargins::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TMargins*>(ADest);
  if (dest == nullptr) {
    TPersistent::AssignTo(ADest);
    return;
  }
  dest->SetBounds(FLeft, FTop, FRight, FBottom);
}

TPersistent* TMargins::GetOwner() { return FControl; }

void TMargins::Change() {
  if (OnChange) OnChange(this);
}

// --- TTouchManager ----------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TTouchManager) {
  b.Prop("InteractiveGestures", &TTouchManager::InteractiveGestures, &TTouchManager::SetInteractiveGestures)
      .Default(TInteractiveGestures{});
  b.Prop("InteractiveGestureOptions", &TTouchManager::InteractiveGestureOptions,
         &TTouchManager::SetInteractiveGestureOptions)
      .Default(TInteractiveGestureOptions{});
}

TTouchManager::TTouchManager(TControl* AControl) : FControl(AControl) {}

// Zoom and pan are the only gestures that can be switched on. For any other identifier the answer
// is false, and TControl::WndProc then sends the message on to DefaultHandler without raising
// OnGesture.
bool TTouchManager::GestureWanted(TGestureID AID) const {
  switch (AID) {
    case igiZoom: return FInteractiveGestures.Contains(igZoom);
    case igiPan: return FInteractiveGestures.Contains(igPan);
    default: return false;
  }
}

// Copies the two sets straight into the destination's fields; its FControl stays its own, as it
// names the owner and is not a setting.
void TTouchManager::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TTouchManager*>(ADest);
  if (dest == nullptr) {
    TPersistent::AssignTo(ADest);
    return;
  }
  dest->FInteractiveGestures = FInteractiveGestures;
  dest->FInteractiveGestureOptions = FInteractiveGestureOptions;
}

TPersistent* TTouchManager::GetOwner() { return FControl; }

// --- TControl ----------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TControl) {
  b.Prop("Left", &TControl::Left, &TControl::SetLeft);
  b.Prop("Top", &TControl::Top, &TControl::SetTop);
  b.Prop("Width", &TControl::Width, &TControl::SetWidth);
  b.Prop("Height", &TControl::Height, &TControl::SetHeight);
  b.Prop("Align", &TControl::Align, &TControl::SetAlign).Default(alNone);
  b.Prop("Anchors", &TControl::Anchors, &TControl::SetAnchors).Default(TAnchors{akLeft, akTop});
  b.Prop("AlignWithMargins", &TControl::AlignWithMargins, &TControl::SetAlignWithMargins).Default(false);
  b.Prop("Margins", &TControl::Margins, &TControl::SetMargins);
  b.Prop("Caption", &TControl::Text, &TControl::SetText).Stored(false);
  b.Prop("Color", &TControl::Color, &TControl::SetColor).Stored(&TControl::ColorIsStored);
  b.Prop("ParentColor", &TControl::ParentColor, &TControl::SetParentColor).Default(true);
  b.Prop("Font", &TControl::Font, &TControl::SetFont).Stored(&TControl::FontIsStored);
  b.Prop("ParentFont", &TControl::ParentFont, &TControl::SetParentFont).Default(true);
  b.Prop("Enabled", &TControl::Enabled, &TControl::SetEnabled).Default(true);
  b.Prop("Visible", &TControl::Visible, &TControl::SetVisible).Default(true);
  b.Prop("Hint", &TControl::Hint, &TControl::SetHint);
  b.Prop("ShowHint", &TControl::ShowHint, &TControl::SetShowHint).Stored(&TControl::ShowHintIsStored);
  b.Prop("ParentShowHint", &TControl::ParentShowHint, &TControl::SetParentShowHint).Default(true);
  b.Prop("Cursor", &TControl::Cursor, &TControl::SetCursor).Default(crDefault);
  b.Prop("Tag", &TControl::Tag, &TControl::SetTag).Default(0);
}

TControl::TControl(TComponent* AOwner)
    : TComponent(AOwner),
      FMargins(std::make_unique<TMargins>(this)),
      FTouch(std::make_unique<TTouchManager>(this)),
      FFont(std::make_unique<TFont>()) {
  FControlStyle = TControlStyle{csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks, csGestures};
  // The handlers are bound when the font and margins already exist, so building them raises no
  // event. From here on a change of the font comes to FontChange.
  FFont->OnChange = TNotifyEvent::Of(this, &TControl::FontChange);
  FMargins->OnChange = TNotifyEvent::Of(this, &TControl::MarginsChange);
  // Messages enter through FWindowProc, which starts out as the virtual WndProc. WindowProcSet can
  // put another handler in front, and with an empty one Perform falls back to WndProc.
  FWindowProc = TWndMethod::Of(this, &TControl::WndProc);
}

TControl::~TControl() {
  // Objects destroyed without delete skip BeforeDestruction.
  if (FParent != nullptr) FParent->RemoveControl(this);
}

// Leaves the parent while the object is still whole. RemoveControl tests with dynamic_cast whether
// it has a TWinControl, and inside ~TControl that test would already fail.
void TControl::BeforeDestruction() {
  TComponent::BeforeDestruction();
  if (FParent != nullptr) FParent->RemoveControl(this);
}

void TControl::SetParent(TWinControl* AValue) {
  if (AValue == FParent) return;
  // Tested before anything is changed, so a refused call leaves the control with its old parent.
  if (ControlIsAncestorOf(this, AValue))
    throw EInvalidOperation(Format("Control '%s' can't have itself as parent", {Name()}));
  // A window moves along when the new parent has a window to take it.
  auto* self = dynamic_cast<TWinControl*>(this);
  // With FKeepWindow set, RemoveControl leaves the window standing and InsertControl hangs it
  // under the new parent's window. If the new parent has none, the window is destroyed on removal
  // and a new one is made once it is needed.
  const bool keep = self != nullptr && self->FWindow && AValue != nullptr && AValue->FWindow;
  if (FParent != nullptr) {
    if (keep) self->FKeepWindow = true;
    try {
      FParent->RemoveControl(this);
    } catch (...) {
      // The mark must not outlive the move, or a later plain removal would leave the window
      // standing without its parent.
      if (keep) self->FKeepWindow = false;
      throw;
    }
    if (keep) self->FKeepWindow = false;
  }
  if (AValue != nullptr) AValue->InsertControl(this);
}

void TControl::SetLeft(int32_t AValue) { SetBounds(AValue, FTop, FWidth, FHeight); }
void TControl::SetTop(int32_t AValue) { SetBounds(FLeft, AValue, FWidth, FHeight); }
void TControl::SetWidth(int32_t AValue) { SetBounds(FLeft, FTop, AValue, FHeight); }
void TControl::SetHeight(int32_t AValue) { SetBounds(FLeft, FTop, FWidth, AValue); }

// Negative sizes become 0 before the comparison, so asking for a width of -5 on a control of width
// 0 counts as no change and sends nothing.
void TControl::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  AWidth = std::max(AWidth, 0);
  AHeight = std::max(AHeight, 0);
  if (ALeft == FLeft && ATop == FTop && AWidth == FWidth && AHeight == FHeight) return;
  const bool moved = ALeft != FLeft || ATop != FTop;
  const bool sized = AWidth != FWidth || AHeight != FHeight;
  // A control without a window has its picture on the parent's surface, so the old place needs
  // repainting as well as the new one, which BoundsChanged takes care of.
  if (FParent != nullptr && !dynamic_cast<TWinControl*>(this)) FParent->Invalidate();
  FLeft = ALeft;
  FTop = ATop;
  FWidth = AWidth;
  FHeight = AHeight;
  BoundsChanged(moved, sized);
}

// Calls Resize directly. The override in TWinControl sends WM_SIZE instead once there is a window,
// and Resize then follows from that message, so one change of size does not raise it twice.
void TControl::BoundsChanged(bool /*AMoved*/, bool ASized) {
  if (FParent != nullptr) FParent->Invalidate();
  if (ASized) Resize();
}

TRect TControl::BoundsRect() const { return Bounds(FLeft, FTop, FWidth, FHeight); }

void TControl::SetBoundsRect(const TRect& AValue) { SetBounds(AValue.Left, AValue.Top, AValue.Width(), AValue.Height()); }

TRect TControl::ClientRect() { return TRect{0, 0, FWidth, FHeight}; }
int32_t TControl::ClientWidth() { return ClientRect().Width(); }
int32_t TControl::ClientHeight() { return ClientRect().Height(); }

// Adds the difference between outer and client size to the value asked for. A control 100 wide
// with a client width of 96 that is asked for 200 becomes 204 wide.
void TControl::SetClientWidth(int32_t AValue) { SetWidth(FWidth - ClientWidth() + AValue); }
void TControl::SetClientHeight(int32_t AValue) { SetHeight(FHeight - ClientHeight() + AValue); }

// Sums the positions up the chain of parents: a control at (10, 20) in a parent whose origin is
// (100, 50) has its origin at (110, 70). ClientToScreen adds this point and ScreenToClient takes
// it off, so each undoes the other.
TPoint TControl::ClientOrigin() {
  if (FParent == nullptr) return TPoint{FLeft, FTop};
  const TPoint origin = FParent->ClientOrigin();
  return TPoint{origin.X + FLeft, origin.Y + FTop};
}

TPoint TControl::ClientToScreen(TPoint APoint) {
  const TPoint origin = ClientOrigin();
  return TPoint{APoint.X + origin.X, APoint.Y + origin.Y};
}

TPoint TControl::ScreenToClient(TPoint APoint) {
  const TPoint origin = ClientOrigin();
  return TPoint{APoint.X - origin.X, APoint.Y - origin.Y};
}

void TControl::SetAlign(TAlign AValue) { FAlign = AValue; }
void TControl::SetAnchors(TAnchors AValue) { FAnchors = AValue; }
void TControl::SetAlignWithMargins(bool AValue) { FAlignWithMargins = AValue; }

// Copies the values into the control's own object and does not take over the pointer, so AValue
// stays the caller's; null is ignored. SetFont and SetTouch work the same way.
void TControl::SetMargins(TMargins* AValue) {
  if (AValue != nullptr) FMargins->Assign(AValue);
}

void TControl::MarginsChange(TObject* /*ASender*/) {}

// FText is stored before the window gets the text. Should the window report it back through
// WindowTextChanged, the two are equal and no second CM_TEXTCHANGED goes out.
void TControl::SetText(const std::string& AValue) {
  if (AValue == FText) return;
  FText = AValue;
  if (auto* self = dynamic_cast<TWinControl*>(this); self && self->FWindow) self->FWindow->TextSet(FText);
  Perform(CM_TEXTCHANGED);
}

// Setting a color ends following the parent, even when it is the color the control already has.
// The flag is cleared before the message, so its handlers find the final state.
void TControl::SetColor(TColor AValue) {
  if (AValue == FColor) {
    FParentColor = false;
    return;
  }
  FColor = AValue;
  FParentColor = false;
  Perform(CM_COLORCHANGED);
}

// Switching this on fetches the parent's color at once; without a parent, InsertControl does so
// when the control gets one. Switching it off keeps the present color.
void TControl::SetParentColor(bool AValue) {
  if (AValue == FParentColor) return;
  FParentColor = AValue;
  if (FParentColor && FParent != nullptr) Perform(CM_PARENTCOLORCHANGED);
}

void TControl::SetFont(TFont* AValue) {
  if (AValue != nullptr) FFont->Assign(AValue);
}

void TControl::FontChange(TObject* /*ASender*/) {
  // FFontFromParent tells a font being copied from the parent from one set on the control itself.
  // Only the latter ends ParentFont; without the mark, the first copy from the parent would cut
  // the link.
  if (!FFontFromParent) FParentFont = false;
  Perform(CM_FONTCHANGED);
}

void TControl::SetParentFont(bool AValue) {
  if (AValue == FParentFont) return;
  FParentFont = AValue;
  if (FParentFont && FParent != nullptr) Perform(CM_PARENTFONTCHANGED);
}

// Writes the field and not SetColor, which would clear FParentColor. The message goes out only on
// a real difference, and through it a windowed control passes the color on to its own children.
void TControl::ParentColorChanged() {
  if (!FParentColor || FParent == nullptr) return;
  if (FColor != FParent->FColor) {
    FColor = FParent->FColor;
    Perform(CM_COLORCHANGED);
  }
  FParentColor = true;
}

void TControl::ParentFontChanged() {
  if (!FParentFont || FParent == nullptr) return;
  // Covers the Assign, which reports to FontChange. It is cleared after a failure too, since a
  // mark left on would make later changes of the font look like the parent's.
  FFontFromParent = true;
  try {
    FFont->Assign(FParent->FFont.get());
  } catch (...) {
    FFontFromParent = false;
    throw;
  }
  FFontFromParent = false;
  FParentFont = true;
}

void TControl::SetEnabled(bool AValue) {
  if (AValue == FEnabled) return;
  FEnabled = AValue;
  Perform(CM_ENABLEDCHANGED);
}

// VisibleChanged comes before the message, so a windowed control has already shown or hidden its
// window when CM_VISIBLECHANGED is handled. WParam carries the new state as 1 or 0.
void TControl::SetVisible(bool AValue) {
  if (AValue == FVisible) return;
  FVisible = AValue;
  VisibleChanged();
  Perform(CM_VISIBLECHANGED, AValue ? 1 : 0);
}

void TControl::VisibleChanged() {
  // Goes to the parent directly, because TControl::Invalidate does nothing once FVisible is false
  // and the area of a control just hidden would not be repainted.
  if (FParent != nullptr) FParent->Invalidate();
}

void TControl::SetHint(const std::string& AValue) {
  if (AValue == FHint) return;
  FHint = AValue;
  Perform(CM_SHOWHINTCHANGED);
}

void TControl::SetShowHint(bool AValue) {
  FParentShowHint = false;
  if (AValue == FShowHint) return;
  FShowHint = AValue;
  Perform(CM_SHOWHINTCHANGED);
}

void TControl::SetParentShowHint(bool AValue) {
  if (AValue == FParentShowHint) return;
  FParentShowHint = AValue;
  Perform(CM_SHOWHINTCHANGED);
}

// Climbs until it meets a control that does not follow its parent or has none, and answers with
// that control's own FShowHint.
bool TControl::ShowHintEffective() const {
  if (FParentShowHint && FParent != nullptr) return FParent->ShowHintEffective();
  return FShowHint;
}

void TControl::SetCursor(TCursor AValue) {
  if (AValue == FCursor) return;
  FCursor = AValue;
  if (auto* self = dynamic_cast<TWinControl*>(this); self && self->FWindow) self->FWindow->CursorSet(FCursor);
}

void TControl::SetTouch(TTouchManager* AValue) {
  if (AValue != nullptr && AValue != FTouch.get()) FTouch->Assign(AValue);
}

// One step up is enough, as the parent is a TWinControl and its FShowing already takes the parents
// above it into account. A control without a parent is not on screen.
bool TControl::IsVisibleOnScreen() { return FVisible && FParent != nullptr && FParent->IsVisibleOnScreen(); }

void TControl::Invalidate() {
  if (FParent != nullptr && FVisible) FParent->Invalidate();
}

void TControl::Update() {
  if (FParent != nullptr) FParent->Update();
}

void TControl::Repaint() {
  Invalidate();
  Update();
}

void TControl::BringToFront() {
  if (FParent == nullptr) {
    if (auto* self = dynamic_cast<TWinControl*>(this); self && self->FWindow) self->FWindow->BringToFront();
    return;
  }
  // FControls runs from back to front: PaintControls draws in that order, so the last control
  // covers those before it. The list and the window are therefore changed together.
  auto& list = FParent->FControls;
  // The search finds the control as long as FParent is set, since InsertControl and RemoveControl
  // change the list and FParent together. Erasing at end() would be undefined, so that pairing
  // must be kept.
  list.erase(std::find(list.begin(), list.end(), this));
  list.push_back(this);
  if (auto* self = dynamic_cast<TWinControl*>(this); self && self->FWindow) self->FWindow->BringToFront();
  Invalidate();
}

void TControl::SendToBack() {
  if (FParent != nullptr) {
    auto& list = FParent->FControls;
    list.erase(std::find(list.begin(), list.end(), this));
    list.insert(list.begin(), this);
  }
  if (auto* self = dynamic_cast<TWinControl*>(this); self && self->FWindow) self->FWindow->SendToBack();
  Invalidate();
}

void TControl::WindowProcSet(TWndMethod AValue) { FWindowProc = AValue; }

// Handles the message before returning, without any queue. Result starts at 0, which senders such
// as the CM_DIALOGCHAR loop read as not taken.
intptr_t TControl::Perform(uint32_t AMsg, intptr_t AWParam, intptr_t ALParam) {
  TMessage message{AMsg, AWParam, ALParam, 0};
  if (FWindowProc)
    FWindowProc(message);
  else
    WndProc(message);
  return message.Result;
}

void TControl::DefaultHandler(TMessage& /*AMessage*/) {}

// Each bit adds its own item, so MK_SHIFT with MK_LBUTTON gives ssShift and ssLeft.
// TWinControl::WndProc also puts the LParam of key messages through this, so those have to carry
// the same bits.
TShiftState TControl::MouseShiftState(intptr_t AKeys) {
  TShiftState shift;
  if (AKeys & MK_SHIFT) shift.Include(ssShift);
  if (AKeys & MK_CONTROL) shift.Include(ssCtrl);
  if (AKeys & MK_ALT) shift.Include(ssAlt);
  if (AKeys & MK_LBUTTON) shift.Include(ssLeft);
  if (AKeys & MK_RBUTTON) shift.Include(ssRight);
  if (AKeys & MK_MBUTTON) shift.Include(ssMiddle);
  return shift;
}

// A case that breaks goes on to DefaultHandler, while one that returns keeps the message from it;
// WindowMessage reports that difference to the window. The point is decoded for each message but
// has a meaning only where LParam holds a position.
void TControl::WndProc(TMessage& AMessage) {
  const TPoint point = LParamToPoint(AMessage.LParam);
  switch (AMessage.Msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      TShiftState shift = MouseShiftState(AMessage.WParam);
      // The second press of a double click raises DblClick first and then MouseDown with ssDouble.
      // It marks the control as clicked like any press, so its release can raise Click again.
      // Without csDoubleClicks only DblClick is left out.
      if (AMessage.Msg == WM_LBUTTONDBLCLK) {
        shift.Include(ssDouble);
        if (FControlStyle.Contains(csDoubleClicks)) DblClick();
      }
      FControlState.Include(csLButtonDown);
      if (FControlStyle.Contains(csClickEvents)) FControlState.Include(csClicked);
      MouseDown(mbLeft, shift, point.X, point.Y);
      break;
    }
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK: {
      TShiftState shift = MouseShiftState(AMessage.WParam);
      if (AMessage.Msg == WM_RBUTTONDBLCLK) shift.Include(ssDouble);
      MouseDown(mbRight, shift, point.X, point.Y);
      break;
    }
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK: {
      TShiftState shift = MouseShiftState(AMessage.WParam);
      if (AMessage.Msg == WM_MBUTTONDBLCLK) shift.Include(ssDouble);
      MouseDown(mbMiddle, shift, point.X, point.Y);
      break;
    }
    case WM_LBUTTONUP: {
      // The mark is read and cleared before MouseUp runs, so a handler finds the press already
      // over. Click needs a press that began here and a release inside: with a client area of 80
      // by 20, letting go at (90, 5) raises MouseUp but no Click.
      const bool clicked = FControlState.Contains(csClicked);
      FControlState.Exclude(csLButtonDown);
      FControlState.Exclude(csClicked);
      MouseUp(mbLeft, MouseShiftState(AMessage.WParam), point.X, point.Y);
      if (clicked && ClientRect().Contains(point)) Click();
      break;
    }
    case WM_RBUTTONUP:
      MouseUp(mbRight, MouseShiftState(AMessage.WParam), point.X, point.Y);
      break;
    case WM_MBUTTONUP:
      MouseUp(mbMiddle, MouseShiftState(AMessage.WParam), point.X, point.Y);
      break;
    case WM_MOUSEMOVE:
      MouseMove(MouseShiftState(AMessage.WParam), point.X, point.Y);
      break;
    case WM_MOUSEWHEEL:
      // WParam holds two signed halves, the keys in the low word and the wheel's distance in the
      // high one. 0xFF880004 gives the key bits 4 and a distance of -120.
      if (DoMouseWheel(MouseShiftState(LoWordSigned(AMessage.WParam)), HiWordSigned(AMessage.WParam), point)) {
        AMessage.Result = 1;
        return;  // handled: the window does not scroll as well
      }
      break;
    case CM_GESTURE: {
      // LParam is the address of the sender's gesture data and is used only during this call. The
      // style and the touch manager must both allow the gesture, and a handler that leaves handled
      // false lets the message go on.
      const auto* info = reinterpret_cast<const TGestureEventInfo*>(AMessage.LParam);
      if (info != nullptr && FControlStyle.Contains(csGestures) && FTouch->GestureWanted(info->GestureID)) {
        bool handled = false;
        DoGesture(*info, handled);
        if (handled) {
          AMessage.Result = 1;
          return;  // handled: the window's own handling does not see it
        }
      }
      break;
    }
    case CM_ENABLEDCHANGED:
    case CM_COLORCHANGED:
    case CM_TEXTCHANGED:
      Invalidate();
      break;
    case CM_FONTCHANGED:
      Invalidate();
      break;
    case CM_PARENTCOLORCHANGED:
      ParentColorChanged();
      break;
    case CM_PARENTFONTCHANGED:
      ParentFontChanged();
      break;
    default:
      break;
  }
  DefaultHandler(AMessage);
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

void TControl::Resize() {
  if (OnResize) OnResize(this);
}

void TControl::MouseDown(TMouseButton AButton, TShiftState AShift, int32_t AX, int32_t AY) {
  if (OnMouseDown) OnMouseDown(this, AButton, AShift, AX, AY);
}

void TControl::MouseUp(TMouseButton AButton, TShiftState AShift, int32_t AX, int32_t AY) {
  if (OnMouseUp) OnMouseUp(this, AButton, AShift, AX, AY);
}

void TControl::MouseMove(TShiftState AShift, int32_t AX, int32_t AY) {
  if (OnMouseMove) OnMouseMove(this, AShift, AX, AY);
}

bool TControl::DoMouseWheel(TShiftState AShift, int32_t AWheelDelta, TPoint AMousePos) {
  // Starts as false, so without a handler the wheel stays with the window.
  bool handled = false;
  if (OnMouseWheel) OnMouseWheel(this, AShift, AWheelDelta, AMousePos, handled);
  return handled;
}

void TControl::DoGesture(const TGestureEventInfo& AEventInfo, bool& AHandled) {
  if (OnGesture) OnGesture(this, AEventInfo, AHandled);
}

void TControl::Loaded() {
  TComponent::Loaded();
  // Catches up with the parent's color and font when loading is over. The methods are called
  // directly, so a handler put in FWindowProc does not see the two parent messages here.
  if (FParent != nullptr) {
    if (FParentColor) ParentColorChanged();
    if (FParentFont) ParentFontChanged();
  }
}

void TControl::Notification(TComponent* AComponent, TOperation AOperation) {
  TComponent::Notification(AComponent, AOperation);
}

TComponent* TControl::GetParentComponent() { return FParent; }
bool TControl::HasParent() { return true; }

void TControl::SetParentComponent(TComponent* AValue) {
  // A component that is not a TWinControl is ignored, and so is null. This call cannot take a
  // control out of its parent; SetParent(nullptr) does that.
  if (auto* parent = dynamic_cast<TWinControl*>(AValue)) SetParent(parent);
}

// A value that follows the parent is not stored, as InsertControl fetches it again when the
// control joins its parent.
bool TControl::ColorIsStored() const { return !FParentColor; }
bool TControl::FontIsStored() const { return !FParentFont; }
bool TControl::ShowHintIsStored() const { return !FParentShowHint; }

// --- TWinControl -------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TWinControl) {
  b.Prop("TabStop", &TWinControl::TabStop, &TWinControl::SetTabStop).Default(false);
}

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

// For objects destroyed without delete. After BeforeDestruction the window and the children are
// already gone, and the call finds nothing to do.
TWinControl::~TWinControl() { WindowAndChildrenFree(); }

void TWinControl::BeforeDestruction() {
  TControl::BeforeDestruction();
  if (TCustomForm* form = GetParentForm(this); form && form != this && form->ActiveControl() == this)
    form->SetActiveControl(nullptr);
  WindowAndChildrenFree();
}

// The window goes first, and the children's windows with it, so taking the children out afterwards
// no longer has windows to destroy. Children are deleted whoever their Owner is.
void TWinControl::WindowAndChildrenFree() {
  DestroyHandle();
  while (!FControls.empty()) {
    TControl* child = FControls.back();
    // Taken out before the delete, so the child finds no parent to leave while it is destroyed.
    // Asking for back() anew each time also copes with a list that a handler has changed
    // meanwhile.
    RemoveControl(child);
    delete child;
  }
}

TControl* TWinControl::Controls(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= ControlCount())
    throw EListError(Format("List index out of bounds (%d)", {AIndex}));
  return FControls[static_cast<size_t>(AIndex)];
}

// Starts at the control's parent, so a control does not contain itself; null gives false.
bool TWinControl::ContainsControl(TControl* AControl) const {
  for (const TWinControl* p = AControl ? AControl->Parent() : nullptr; p != nullptr; p = p->Parent())
    if (p == this) return true;
  return false;
}

void TWinControl::InsertControl(TControl* AControl) {
  if (AControl->FParent != nullptr && AControl->FParent != this) AControl->FParent->RemoveControl(AControl);
  // A control that is already here keeps its place in the order and gets no messages.
  if (AControl->FParent == this) return;
  FControls.push_back(AControl);
  AControl->FParent = this;
  auto* win = dynamic_cast<TWinControl*>(AControl);
  // A control can arrive with a window, kept by SetParent or made while it had no parent. It is
  // hung under this control's window, or destroyed if there is none to take it.
  if (win != nullptr && win->FWindow) {
    if (FWindow)
      win->FWindow->ParentSet(FWindow.get());
    else
      win->DestroyHandle();
  }
  // The handlers read from FParent, so these messages can only follow once it is set. They also
  // come before UpdateShowing, so a window made there starts out with the color and font taken
  // from the parent.
  if (AControl->FParentColor) AControl->Perform(CM_PARENTCOLORCHANGED);
  if (AControl->FParentFont) AControl->Perform(CM_PARENTFONTCHANGED);
  if (AControl->FParentShowHint) AControl->Perform(CM_SHOWHINTCHANGED);
  if (win != nullptr) win->UpdateShowing();
  if (win == nullptr) Invalidate();
}

// A control that is not in the list is left untouched, so a second call does no harm. The list and
// FParent are changed before the window is destroyed, and a WM_DESTROY handler therefore sees the
// control without a parent.
void TWinControl::RemoveControl(TControl* AControl) {
  auto it = std::find(FControls.begin(), FControls.end(), AControl);
  if (it == FControls.end()) return;
  FControls.erase(it);
  AControl->FParent = nullptr;
  if (auto* win = dynamic_cast<TWinControl*>(AControl)) {
    // A window cannot live on without its parent's; the control keeps its
    // state and gets a new window where it goes next.
    if (win->FWindow && !win->FKeepWindow && !win->ComponentState().Contains(csDestroying)) win->DestroyHandle();
    // A window kept for a move keeps its FShowing too, so UpdateShowing calls VisibleSet only if
    // the new parent's state asks for something else.
    if (!win->FWindow) win->FShowing = false;
  } else {
    Invalidate();
  }
}

void TWinControl::HandleNeeded() {
  if (FWindow) return;
  // Works from the top down, because CreateWnd hands the parent's window to the service.
  if (FParent != nullptr) FParent->HandleNeeded();
  // Tested again because making the parent's window runs UpdateShowing, which may have made this
  // one on its way through the children.
  if (!FWindow) CreateHandle();
}

IControlWindow* TWinControl::Handle() {
  HandleNeeded();
  return FWindow.get();
}

void TWinControl::CreateHandle() {
  if (FWindow) return;
  FControlState.Include(csCreating);
  try {
    CreateWnd();
  } catch (...) {
    FControlState.Exclude(csCreating);
    throw;
  }
  FControlState.Exclude(csCreating);
  // CreateWnd leaves the window hidden. This shows it if it is due and goes on to the children,
  // whose windows may only be made now.
  UpdateShowing();
}

// Starts from a cleared structure, so whatever AParams held on entry is lost; changes to it belong
// after this call.
void TWinControl::CreateParams(TCreateParams& AParams) {
  AParams = TCreateParams{};
  AParams.Caption = Text();
  AParams.Style = WS_CHILD | WS_CLIPSIBLINGS;
  // Drops the child styles for a control without a parent. It has to come before the state bits
  // are added, so that those survive: a visible, enabled one without tab stop ends with just
  // WS_VISIBLE.
  if (FParent == nullptr) AParams.Style = 0;
  if (FVisible) AParams.Style |= WS_VISIBLE;
  if (!FEnabled) AParams.Style |= WS_DISABLED;
  if (FTabStop) AParams.Style |= WS_TABSTOP;
  AParams.X = FLeft;
  AParams.Y = FTop;
  AParams.Width = FWidth;
  AParams.Height = FHeight;
  AParams.WndParent = FParent;
  AParams.WindowClassStyle = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
}

void TWinControl::CreateWnd() {
  TCreateParams params;
  CreateParams(params);
  IControlWindow* parentWindow = FParent != nullptr ? FParent->FWindow.get() : nullptr;
  FWindow = ControlServiceGet()->WindowCreate(*this, params, parentWindow);
  // Hidden in spite of WS_VISIBLE in the parameters, so the steps below do not show and the window
  // agrees with FShowing, which is still false. UpdateShowing turns it on.
  FWindow->VisibleSet(false);
  FWindow->BoundsSet(FLeft, FTop, FWidth, FHeight);
  FWindow->TextSet(Text());
  FWindow->FontSet(*Font());
  FWindow->ColorSet(FColor);
  FWindow->EnabledSet(FEnabled);
  FWindow->CursorSet(FCursor);
  FWindow->HintSet(FHint, ShowHintEffective());
  // The order a window of the original platform reports its making in.
  TRect bounds = BoundsRect();
  // LParam is the address of a local rectangle, so a handler must not keep it beyond the call.
  Perform(WM_NCCALCSIZE, 1, reinterpret_cast<intptr_t>(&bounds));
  Perform(WM_CREATE);
  // A handler of WM_CREATE can destroy the window again; the remaining messages are then left out.
  if (!FWindow) return;
  // The width goes in the low word and the height in the high one: 300 by 200 is packed as
  // 0x00C8012C.
  Perform(WM_SIZE, SIZE_RESTORED, MakeLParam(FWidth, FHeight));
  Perform(WM_MOVE, 0, MakeLParam(FLeft, FTop));
  Perform(WM_SETFONT, 0, 1);
}

void TWinControl::DestroyWnd() {
  // Sent while the window still exists, so a handler can read from it a last time.
  Perform(WM_DESTROY);
  FWindow.reset();
}

void TWinControl::DestroyHandle() {
  if (!FWindow) return;
  FControlState.Include(csDestroyingHandle);
  try {
    // The windows of the children go before the one they live in. The controls themselves stay
    // with all their values, from which HandleNeeded can make new windows.
    for (TControl* child : FControls)
      if (auto* win = dynamic_cast<TWinControl*>(child)) win->DestroyHandle();
    DestroyWnd();
  } catch (...) {
    // The window is given up even when a handler throws, so FWindow and FShowing agree again
    // before the exception goes on.
    FControlState.Exclude(csDestroyingHandle);
    FWindow.reset();
    FShowing = false;
    throw;
  }
  FWindow.reset();
  FShowing = false;
  FControlState.Exclude(csDestroyingHandle);
}

void TWinControl::RecreateWnd() {
  // Without a window there is nothing to renew, as the next one is built from the current values
  // in any case.
  if (!FWindow) return;
  FControlState.Include(csRecreating);
  try {
    // Sent before the old window goes, while its state can still be read. csRecreating stays set
    // through both halves, so handlers can tell a renewal from a final end. The children lose
    // their windows too, and UpdateShowing brings back those of the visible ones.
    Perform(CM_RECREATEWND);
    DestroyHandle();
    HandleNeeded();
  } catch (...) {
    FControlState.Exclude(csRecreating);
    throw;
  }
  FControlState.Exclude(csRecreating);
}

void TWinControl::UpdateShowing() {
  const bool parentShowing = FParent == nullptr ? true : FParent->FShowing;
  // All three must hold: with FVisible true but the parent not showing, the window stays hidden,
  // and it appears when the parent's own UpdateShowing comes down to this control.
  bool show = FVisible && parentShowing && !ComponentState().Contains(csDestroying);
  // Only a form shows as a window of its own; another control without
  // parent may have a window (to measure or lay it out) but stays hidden.
  if (FParent == nullptr && !dynamic_cast<TCustomForm*>(this)) show = false;
  if (show && !FWindow) {
    CreateHandle();  // calls UpdateShowing again
    return;
  }
  // FShowing is changed before VisibleSet, so a nested call caused by the window finds the new
  // state and does not set it again.
  if (FWindow && FShowing != show) {
    FShowing = show;
    FWindow->VisibleSet(show);
  }
  // The children compare with this control's FShowing, so they come after it is settled. They are
  // visited even when nothing changed here, as a child's own state may have.
  for (TControl* child : FControls)
    if (auto* win = dynamic_cast<TWinControl*>(child)) win->UpdateShowing();
}

void TWinControl::VisibleChanged() {
  TControl::VisibleChanged();
  UpdateShowing();
}

void TWinControl::BoundsChanged(bool AMoved, bool ASized) {
  if (!FWindow) {
    TControl::BoundsChanged(AMoved, ASized);
    return;
  }
  TRect bounds = BoundsRect();
  // The order is fixed: the frame message, then the window's bounds, then WM_MOVE and WM_SIZE,
  // whose handlers thus find the window already in its new place.
  Perform(WM_NCCALCSIZE, 1, reinterpret_cast<intptr_t>(&bounds));
  // A handler of the message before may have destroyed the window, and there is nothing left to
  // move then.
  if (!FWindow) return;
  FWindow->BoundsSet(FLeft, FTop, FWidth, FHeight);
  if (AMoved) Perform(WM_MOVE, 0, MakeLParam(FLeft, FTop));
  if (ASized) Perform(WM_SIZE, SIZE_RESTORED, MakeLParam(FWidth, FHeight));
}

// The way back, from the window to the control. The fields follow and BoundsSet is not called,
// which would send the change round again. If the window only echoes the bounds that BoundsChanged
// gave it, all values are equal and the call ends at once.
void TWinControl::WindowBoundsChanged(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  if (ALeft == FLeft && ATop == FTop && AWidth == FWidth && AHeight == FHeight) return;
  const bool moved = ALeft != FLeft || ATop != FTop;
  const bool sized = AWidth != FWidth || AHeight != FHeight;
  FLeft = ALeft;
  FTop = ATop;
  FWidth = AWidth;
  FHeight = AHeight;
  TRect bounds = BoundsRect();
  Perform(WM_NCCALCSIZE, 1, reinterpret_cast<intptr_t>(&bounds));
  if (moved) Perform(WM_MOVE, 0, MakeLParam(FLeft, FTop));
  if (sized) Perform(WM_SIZE, SIZE_RESTORED, MakeLParam(FWidth, FHeight));
}

// Where messages from the window enter. The answer is true when the message got as far as
// DefaultHandler, and false when a handler ended it on the way.
bool TWinControl::WindowMessage(TMessage& AMessage) {
  bool reached = false;
  // Messages from the window may nest (a handler that focuses another
  // window); each delivery keeps its own mark.
  struct TDelivery {
    TWinControl& Control;
    bool* OuterReached;
    const TMessage* OuterMessage;
    // Done in a destructor so that it happens on an exception too. Otherwise FDefaultReached would
    // keep pointing at a local variable of a call that has ended.
    ~TDelivery() {
      Control.FDefaultReached = OuterReached;
      Control.FDeliveredMessage = OuterMessage;
    }
  } delivery{*this, FDefaultReached, FDeliveredMessage};
  FDefaultReached = &reached;
  FDeliveredMessage = &AMessage;
  if (FWindowProc)
    FWindowProc(AMessage);
  else
    WndProc(AMessage);
  return reached;
}

// For text changed in the window itself: the field is brought up to date without calling TextSet,
// since the window already has it.
void TWinControl::WindowTextChanged(const std::string& AValue) {
  if (AValue == FText) return;
  FText = AValue;
  Perform(CM_TEXTCHANGED);
}

void TWinControl::DefaultHandler(TMessage& AMessage) {
  // Compared by address, so only the message being delivered sets the mark. One sent with Perform
  // while it is handled is another object and leaves the mark alone.
  if (&AMessage == FDeliveredMessage && FDefaultReached != nullptr) *FDefaultReached = true;
  if (FWindow) FWindow->DefWindowProc(AMessage);
}

// Does what concerns the window and the children, then passes the message to TControl::WndProc for
// the mouse events, the repainting and DefaultHandler. A return here keeps the message from all of
// these.
void TWinControl::WndProc(TMessage& AMessage) {
  switch (AMessage.Msg) {
    case WM_SIZE:
      Resize();
      break;
    case WM_SETFOCUS:
      // Written before CM_ENTER goes out, so an OnEnter handler already finds this control as the
      // form's active one.
      if (TCustomForm* form = GetParentForm(this); form && form != this) form->FActiveControl = this;
      Perform(CM_ENTER);
      break;
    case WM_KILLFOCUS:
      Perform(CM_EXIT);
      break;
    case CM_ENTER:
      DoEnter();
      break;
    case CM_EXIT:
      DoExit();
      break;
    case WM_KEYDOWN:
    case WM_KEYUP: {
      // Handlers get the key by reference. A changed key is written back and goes on to
      // DefaultHandler in place of the old one, while 0 ends the message here. WM_CHAR treats its
      // character in the same way.
      uint16_t key = static_cast<uint16_t>(AMessage.WParam);
      const TShiftState shift = MouseShiftState(AMessage.LParam);
      if (AMessage.Msg == WM_KEYDOWN)
        KeyDown(key, shift);
      else
        KeyUp(key, shift);
      AMessage.WParam = key;
      if (key == 0) return;
      break;
    }
    case WM_CHAR: {
      char16_t ch = static_cast<char16_t>(AMessage.WParam);
      KeyPress(ch);
      AMessage.WParam = ch;
      if (ch == 0) return;
      break;
    }
    case WM_SYSCHAR:
      // Puts the key to the whole form, not just to this control. A nonzero result means that some
      // control took it, and the window then does not handle it as well.
      if (TCustomForm* form = GetParentForm(this);
          form != nullptr && form->Perform(CM_DIALOGCHAR, AMessage.WParam, AMessage.LParam) != 0) {
        AMessage.Result = 1;
        return;
      }
      break;
    case CM_DIALOGCHAR:
      // Offered to the children, depth first, until one takes it.
      for (TControl* child : std::vector<TControl*>(FControls)) {
        // The first nonzero result ends the search and becomes the answer. If no child takes the
        // key, Result is 0 and the message goes on to the handling below.
        AMessage.Result = child->Perform(CM_DIALOGCHAR, AMessage.WParam, AMessage.LParam);
        if (AMessage.Result != 0) return;
      }
      break;
    case WM_PAINT:
      // WParam is the canvas to draw on, passed as an integer. When it is 0 there is no canvas and
      // only the rest of the chain runs.
      if (AMessage.WParam != 0) PaintControls(*reinterpret_cast<TCanvas*>(AMessage.WParam));
      break;
    case CM_ENABLEDCHANGED:
      if (FWindow) FWindow->EnabledSet(FEnabled);
      break;
    case CM_COLORCHANGED:
      if (FWindow) FWindow->ColorSet(FColor);
      // Walks a copy, as a handler may add or remove controls and that would break a loop over
      // FControls itself. Deeper levels are reached through the CM_COLORCHANGED that each changed
      // child sends to itself.
      for (TControl* child : std::vector<TControl*>(FControls))
        if (child->FParentColor) child->Perform(CM_PARENTCOLORCHANGED);
      break;
    case CM_FONTCHANGED:
      if (FWindow) {
        FWindow->FontSet(*Font());
        Perform(WM_SETFONT, 0, 1);
      }
      for (TControl* child : std::vector<TControl*>(FControls))
        if (child->FParentFont) child->Perform(CM_PARENTFONTCHANGED);
      break;
    case CM_SHOWHINTCHANGED:
      if (FWindow) FWindow->HintSet(FHint, ShowHintEffective());
      for (TControl* child : std::vector<TControl*>(FControls))
        if (child->FParentShowHint) child->Perform(CM_SHOWHINTCHANGED);
      break;
    default:
      break;
  }
  TControl::WndProc(AMessage);
}

void TWinControl::DoEnter() {
  if (OnEnter) OnEnter(this);
}

void TWinControl::DoExit() {
  if (OnExit) OnExit(this);
}

void TWinControl::KeyDown(uint16_t& AKey, TShiftState AShift) {
  if (OnKeyDown) OnKeyDown(this, AKey, AShift);
}

void TWinControl::KeyUp(uint16_t& AKey, TShiftState AShift) {
  if (OnKeyUp) OnKeyUp(this, AKey, AShift);
}

void TWinControl::KeyPress(char16_t& AKey) {
  if (OnKeyPress) OnKeyPress(this, AKey);
}

// The control and all its parents must be visible and enabled. It goes by these properties and not
// by FShowing, so it can be true before there is a window.
bool TWinControl::CanFocus() {
  for (TControl* c = this; c != nullptr; c = c->Parent())
    if (!c->Visible() || !c->Enabled()) return false;
  return true;
}

void TWinControl::SetFocus() {
  if (!CanFocus()) throw EInvalidOperation("Cannot focus a disabled or invisible window");
  FControlState.Include(csFocusing);
  try {
    // CanFocus does not ask for a window, so it is made here if need be, along with those of the
    // parents.
    HandleNeeded();
    FWindow->FocusSet();
  } catch (...) {
    FControlState.Exclude(csFocusing);
    throw;
  }
  FControlState.Exclude(csFocusing);
}

bool TWinControl::Focused() const { return FWindow && FWindow->Focused(); }

TRect TWinControl::ClientRect() { return TRect{0, 0, Width(), Height()}; }

void TWinControl::AdjustClientRect(TRect& /*ARect*/) {}

void TWinControl::Invalidate() {
  if (FWindow) FWindow->Invalidate();
}

void TWinControl::Update() {
  if (FWindow) FWindow->Update();
}

bool TWinControl::IsVisibleOnScreen() { return FShowing; }

void TWinControl::PaintControls(TCanvas& ACanvas) {
  for (TControl* child : std::vector<TControl*>(FControls)) {
    // Windowed children are passed over, as they are painted through WM_PAINT messages of their
    // own.
    auto* graphic = dynamic_cast<TGraphicControl*>(child);
    if (graphic == nullptr || !graphic->Visible()) continue;
    // The bounds are in this control's coordinates, which are also the target's. A child at (30,
    // 10) of 80 by 20 has its origin put at (30, 10) and is cut off at (110, 30).
    const TRect clip = graphic->BoundsRect();
    // One scope per child, ended before the next begins: the child's device clears the target's
    // clip when it goes, which would undo the clip of a second child attached meanwhile.
    TControlPaintScope scope(graphic->Canvas(), ACanvas, clip.TopLeft(), &clip);
    graphic->Perform(WM_PAINT, reinterpret_cast<intptr_t>(graphic->Canvas()));
  }
}

void TWinControl::PaintTo(TCanvas& ACanvas, int32_t AX, int32_t AY) {
  // The mark stays as it was when this paint is nested in another copy of
  // the same control.
  struct TPaintCopyMark {
    TControlState& State;
    bool Was;
    explicit TPaintCopyMark(TControlState& AState) : State(AState), Was(AState.Contains(csPaintCopy)) {
      State.Include(csPaintCopy);
    }
    ~TPaintCopyMark() {
      if (!Was) State.Exclude(csPaintCopy);
    }
  };
  {
    TPaintCopyMark mark(FControlState);
    // Moves the origin to (AX, AY), so the handlers of WM_PAINT draw as if at (0, 0). It ends with
    // this block, before the children attach to the same ACanvas.
    TControlCanvas target;
    target.Attach(ACanvas, TPoint{AX, AY}, nullptr);
    // Cast to TCanvas first because the receiver turns the integer back into a TCanvas pointer,
    // and both ends must use the same type.
    Perform(WM_PAINT, reinterpret_cast<intptr_t>(static_cast<TCanvas*>(&target)));
  }
  for (TControl* child : std::vector<TControl*>(FControls)) {
    // Graphic children were already drawn during WM_PAINT above; the windowed ones follow and lie
    // over them. With AX at 100, a child whose Left is 15 is painted at 115.
    auto* win = dynamic_cast<TWinControl*>(child);
    if (win != nullptr && win->Visible()) win->PaintTo(ACanvas, AX + win->Left(), AY + win->Top());
  }
}

// Passes on only the children that ARoot owns, in the order of FControls and so from back to
// front.
void TWinControl::GetChildren(const TGetChildProc& AProc, TComponent* ARoot) {
  for (TControl* child : FControls)
    if (child->Owner() == ARoot) AProc(child);
}

// --- TCustomControl ----------------------------------------------------------

KYX_IMPLEMENT_CLASS(TCustomControl) {}

TCustomControl::TCustomControl(TComponent* AOwner) : TWinControl(AOwner), FCanvas(std::make_unique<TControlCanvas>()) {}

TCustomControl::~TCustomControl() = default;

void TCustomControl::Paint() {}

void TCustomControl::WndProc(TMessage& AMessage) {
  if (AMessage.Msg == WM_PAINT && AMessage.WParam != 0) {
    auto* target = reinterpret_cast<TCanvas*>(AMessage.WParam);
    {
      // Needs neither offset nor clip, since the target's origin is already that of this control.
      // The scope closes before TWinControl::WndProc runs, which then paints the graphic children
      // over what Paint drew.
      TControlPaintScope scope(FCanvas.get(), *target, TPoint{}, nullptr);
      Paint();
    }
  }
  TWinControl::WndProc(AMessage);
}

// --- TGraphicControl ---------------------------------------------------------

KYX_IMPLEMENT_CLASS(TGraphicControl) {}

TGraphicControl::TGraphicControl(TComponent* AOwner) : TControl(AOwner), FCanvas(std::make_unique<TControlCanvas>()) {}

TGraphicControl::~TGraphicControl() = default;

void TGraphicControl::Paint() {}

void TGraphicControl::WndProc(TMessage& AMessage) {
  // The parent attached the canvas at the control's place before sending.
  if (AMessage.Msg == WM_PAINT && AMessage.WParam != 0) Paint();
  TControl::WndProc(AMessage);
}

// Climbs to the topmost control and answers it only if it is a form. A form without a parent gives
// itself, a form placed inside another control is passed by, and a tree with no form at its top
// gives null.
TCustomForm* GetParentForm(TControl* AControl) {
  if (AControl == nullptr) return nullptr;
  TControl* top = AControl;
  while (top->Parent() != nullptr) top = top->Parent();
  return dynamic_cast<TCustomForm*>(top);
}

}  // namespace kyx
