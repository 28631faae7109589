#pragma once
// A window backend for tests without Qt: the control service makes windows
// that keep what the control layer asks of them (invalidations, updates,
// bounds, cursor, hint, focus) and paint their control on a canvas the test
// gives (for example a TRecordingCanvas) when asked.
//
//   TServiceScope<IControlService> controls{ControlServiceSlot, MakeRef<TRecordingControlService>()};
//   auto service = RecordingControlServiceGet();
//   TRecordingCanvas canvas;
//   service->PaintCanvasSet(&canvas);
//   control->HandleNeeded();
//   TRecordingControlWindow* window = service->WindowOf(control);
//   control->Invalidate();                  // window->InvalidateCount() 1, pending
//   control->Update();                      // painted once on canvas
//   window->MouseDown(mbLeft, {}, 10, 20);  // WM_LBUTTONDOWN through WindowProc
//
// Windows never show anything and paint whether shown or not (only when
// marked by Invalidate, on the canvas the test set); a form's window takes the activation when a
// control on it takes the focus (Screen()->ActiveForm follows). Input helpers
// deliver messages as a native window does (TWinControl::WindowMessage);
// DefWindowProc does nothing.
//
// User-interface thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Controls.h"
#include "platform/rtl/Gestures.h"

namespace kyx {

class TCanvas;
class TRecordingControlService;

class TRecordingControlWindow : public IControlWindow {
public:
  TRecordingControlWindow(TRecordingControlService& AService, TWinControl& AControl, const TCreateParams& AParams,
                          TRecordingControlWindow* AParent);
  ~TRecordingControlWindow() override;
  TRecordingControlWindow(const TRecordingControlWindow&) = delete;
  TRecordingControlWindow& operator=(const TRecordingControlWindow&) = delete;

  TWinControl& Control() const { return FControl; }
  const TCreateParams& Params() const { return FParams; }
  TRecordingControlWindow* Parent() const { return FParent; }

  // --- IControlWindow ---
  void BoundsSet(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) override;
  void VisibleSet(bool AValue) override;
  bool Visible() const override { return FVisible; }
  void EnabledSet(bool AValue) override { FEnabled = AValue; }
  void TextSet(const std::string& AValue) override { FText = AValue; }
  void FontSet(const TFont& AFont) override;
  void ColorSet(TColor AValue) override { FColor = AValue; }
  void CursorSet(TCursor AValue) override;
  void HintSet(const std::string& AHint, bool AShow) override;
  void ParentSet(IControlWindow* AParent) override;
  // Takes the focus: the window that had it gets WM_KILLFOCUS, this one
  // WM_SETFOCUS, and the form of the control becomes the active form.
  void FocusSet() override;
  bool Focused() const override;
  // Counts and marks the window for painting.
  void Invalidate() override;
  // Counts; paints now when marked and the service has a paint canvas.
  void Update() override;
  void BringToFront() override {}
  void SendToBack() override {}
  TPoint ClientToScreen(TPoint APoint) const override;
  TPoint ScreenToClient(TPoint APoint) const override;
  TSize NaturalSize() const override { return TSize{FBounds.Width(), FBounds.Height()}; }
  void DefWindowProc(TMessage& AMessage) override;

  // --- What was recorded ---
  int32_t InvalidateCount() const { return FInvalidateCount; }
  int32_t UpdateCount() const { return FUpdateCount; }
  // Paints done through PaintNow (by Update, ProcessMessages or the test).
  int32_t PaintCount() const { return FPaintCount; }
  // Invalidated since the last paint.
  bool PaintPending() const { return FPaintPending; }
  // Sets the counters back to 0 (the pending mark stays).
  void CountsReset();
  TRect Bounds() const { return FBounds; }
  bool Enabled() const { return FEnabled; }
  const std::string& Text() const { return FText; }
  TColor Color() const { return FColor; }
  TCursor Cursor() const { return FCursor; }
  // Every cursor set, in order.
  const std::vector<TCursor>& CursorLog() const { return FCursorLog; }
  const std::string& Hint() const { return FHint; }
  bool HintShown() const { return FHintShown; }

  // --- Driving the control ---
  // Paints the control now on ACanvas (WM_PAINT with the canvas, as the
  // widget's paint event does) and clears the pending mark.
  void PaintNow(TCanvas& ACanvas);
  // Delivers a message as coming from the window; answers whether it
  // reached the default handling.
  bool Deliver(TMessage& AMessage);
  // Mouse input in client coordinates; ADouble makes the press the second
  // press of a double click (WM_xBUTTONDBLCLK). The buttons held come from
  // AShift (ssLeft, ssRight, ssMiddle), the pressed one is added.
  void MouseDown(TMouseButton AButton, TShiftState AShift, int32_t AX, int32_t AY, bool ADouble = false);
  void MouseUp(TMouseButton AButton, TShiftState AShift, int32_t AX, int32_t AY);
  void MouseMove(TShiftState AShift, int32_t AX, int32_t AY);
  // A wheel event at the client point (sent in screen coordinates).
  void MouseWheel(TShiftState AShift, int32_t ADelta, int32_t AX, int32_t AY);
  void KeyDown(uint16_t AKey, TShiftState AShift);
  void KeyUp(uint16_t AKey, TShiftState AShift);
  // One gesture event (CM_GESTURE); answers whether the control handled it.
  bool Gesture(const TGestureEventInfo& AEventInfo);
  // Touch through the gesture recogniser, as the Qt window feeds it: the
  // gestures the control's touch manager asks for go as CM_GESTURE; a tap
  // becomes a left click.
  void Touch(TTouchPhase APhase, const std::vector<TTouchPoint>& APoints);
  // The user resized the window: WM_SIZE through the control.
  void UserResize(int32_t AWidth, int32_t AHeight);

private:
  friend class TRecordingControlService;

  TRecordingControlService& FService;
  TWinControl& FControl;
  TCreateParams FParams;
  TRecordingControlWindow* FParent;
  TRect FBounds;
  bool FVisible = false;
  bool FEnabled = true;
  std::string FText;
  TColor FColor = clDefault;
  TCursor FCursor = crDefault;
  std::vector<TCursor> FCursorLog;
  std::string FHint;
  bool FHintShown = false;
  int32_t FInvalidateCount = 0;
  int32_t FUpdateCount = 0;
  int32_t FPaintCount = 0;
  bool FPaintPending = false;
  TGestureRecognizer FGestures;
};

class TRecordingControlService : public TInterfacedObject, public IControlService {
public:
  TRecordingControlService();
  ~TRecordingControlService() override;

  // The canvas that Update and ProcessMessages paint on; nullptr (the
  // start) only counts.
  void PaintCanvasSet(TCanvas* ACanvas) { FPaintCanvas = ACanvas; }
  TCanvas* PaintCanvas() const { return FPaintCanvas; }
  // The window of a control; nullptr while it has none.
  TRecordingControlWindow* WindowOf(const TWinControl* AControl) const;
  // The window that has the focus; nullptr for none.
  TRecordingControlWindow* FocusedWindow() const { return FFocused; }
  // The pointer position CursorPos answers (screen coordinates).
  void CursorPosSet(TPoint APoint) { FCursorPos = APoint; }
  TCursor ScreenCursor() const { return FScreenCursor; }
  int32_t WindowCount() const { return static_cast<int32_t>(FWindows.size()); }

  // --- IControlService ---
  std::unique_ptr<IControlWindow> WindowCreate(TWinControl& AControl, const TCreateParams& AParams,
                                               IControlWindow* AParent) override;
  // Fixed metrics at 96 dpi (scroll bar 17, border 1, edge 2), scaled to ADpi.
  int32_t SystemMetric(TSystemMetric AIndex, int32_t ADpi) override;
  TPoint CursorPos() override { return FCursorPos; }
  void ScreenCursorSet(TCursor AValue) override { FScreenCursor = AValue; }
  // Paints every window that is marked, on the paint canvas.
  void ProcessMessages() override;

private:
  friend class TRecordingControlWindow;

  std::vector<TRecordingControlWindow*> FWindows;
  TRecordingControlWindow* FFocused = nullptr;
  TCanvas* FPaintCanvas = nullptr;
  TPoint FCursorPos;
  TCursor FScreenCursor = crDefault;
};

// The installed control service as the recording one; nullptr when another
// (or none) is installed.
IRef<TRecordingControlService> RecordingControlServiceGet();

}  // namespace kyx
