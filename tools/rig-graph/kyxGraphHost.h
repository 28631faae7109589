#pragma once
// The stand-in host of the graph's elements until the graph control exists:
// a control that does for the axes, texts and comments what the graph does
// around them. It publishes what the elements read by name (`Mode`,
// `Selection`, `Background` with `OutColor`/`InColor`, `FontName`,
// `Axis_Bottom` ... `Axis_Right`, `Comments`, `MouseMovePoint`, `ID`), owns
// the axis directory (the component named "Axis"), a header text and a
// description, and
//
// - paints in the graph's passes: the background, then for each sub-layer
//   kind (scale lines, scale line, axis line, scale text, axis text) the four
//   axes in directory order, then the header, the description and the
//   comments;
// - drops the elements' selection regions when its selection announces
//   "SelectionInvalidateAll" with the host as initiator, and on a resize,
//   where the axis lines' mappings are dropped too;
// - finds the element under the pointer (the layers from the last layer type
//   down to the first; in the comments layer the comments from the top one
//   down, each one's links before the comment itself);
// - handles the mouse as the graph does for comments and links: moving a
//   comment by a point outside its text, resizing a block comment by its
//   border, dragging a link's arrow head, deleting a link or a comment by a
//   click in its delete icon after the user confirms, editing an editable
//   comment by a click in its text.
//
//   auto* host = Create<TkyxGraphHost>(nullptr);
//   host->SetBounds(0, 0, 640, 480);
//   host->GraphRectSet({60, 40, 620, 420});
//   host->Axis_Bottom()->AxisLineGet()->RangeSet(20, 20000, 0);
//   TRecordingCanvas canvas;
//   host->GraphPaintTo(canvas);
//   delete host;
//
// Tests drive the mouse through the platform's messages (WM_LBUTTONDOWN,
// WM_MOUSEMOVE, WM_LBUTTONUP). User-interface thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphSelectableElement.h"
#include "platform/rtl/Controls.h"

namespace kyx {

class TCanvas;
class TkyxGraphComment;
class TkyxGraphComment_Link;
class TkyxGraphHost;
class TkyxGraphLayer_Comments;
class TkyxGraphLayer_Description;
class TkyxGraphLayer_HeaderText;
class TkyxGraphSelection;

// The host's background layer: the colour around the plotting area and the
// colour inside it.
class TkyxGraphHostBackground : public TkyxGraphLayer {
  KYX_DECLARE_CLASS(TkyxGraphHostBackground, TkyxGraphLayer)
public:
  explicit TkyxGraphHostBackground(TPersistent* AOwner);
  ~TkyxGraphHostBackground() override;

  static TkyxGraphLayerType Type_Get() { return gltBackground; }
  static TkyxGraphLayerClass ClassRef() { return ClassRefOf<TkyxGraphHostBackground>(); }
  TkyxGraphLayerClass ClassRefGet() const override { return ClassRef(); }

  // Published, declared defaults clBtnFace and clWhite.
  TColor OutColor() const { return FOutColor; }
  void OutColorSet(TColor AValue);
  TColor InColor() const { return FInColor; }
  void InColorSet(TColor AValue);

  // The client rectangle in OutColor, the plotting rectangle in InColor.
  void PaintTo(TCanvas& ACanvas) override;

protected:
  void AssignToInternal(TPersistent* ADest) override;
  void Initialize() override;

private:
  TColor FOutColor = clBtnFace;
  TColor FInColor = clWhite;
};

// The host's axis directory, its component named "Axis".
class TkyxGraphLayer_Axis_ByPosition : public TkyxGraphLayer_Axis_ByPositionCustom {
  KYX_DECLARE_CLASS(TkyxGraphLayer_Axis_ByPosition, TkyxGraphLayer_Axis_ByPositionCustom)
public:
  explicit TkyxGraphLayer_Axis_ByPosition(TkyxGraphHost* AHost);

  // The host's axis of that position (consistency check: its Position
  // matches); nullptr while the host makes its axes.
  TkyxGraphLayer_Axis* ByPositionGet(TkyxGraphAxisPosition APosition) override;
  TCanvas* GraphCanvasGet() override;
  TColor GraphInColorGet() override;
  TRect GraphRectGet() override;

private:
  TkyxGraphHost* FHost;
};

class TkyxGraphHost : public TCustomControl {
  KYX_DECLARE_CLASS(TkyxGraphHost, TCustomControl)
public:
  explicit TkyxGraphHost(TComponent* AOwner);
  // Frees the elements without announcements (the host is being destroyed).
  ~TkyxGraphHost() override;

  // --- Published
  TkyxGraphMode Mode() const { return FMode; }
  // Drops the selection regions: what can be selected depends on the mode.
  void ModeSet(TkyxGraphMode AValue);
  TkyxGraphSelection* Selection() const { return FSelection; }
  TkyxGraphHostBackground* Background() const { return FBackground; }
  const std::string& FontName() const { return FFontName; }
  void FontNameSet(const std::string& AValue);
  TkyxGraphLayer_Axis_Bottom* Axis_Bottom() const { return FAxis_Bottom; }
  TkyxGraphLayer_Axis_Top* Axis_Top() const { return FAxis_Top; }
  TkyxGraphLayer_Axis_Left* Axis_Left() const { return FAxis_Left; }
  TkyxGraphLayer_Axis_Right* Axis_Right() const { return FAxis_Right; }
  TkyxGraphLayer_Comments* Comments() const { return FComments; }
  // The last mouse position in client pixels, packed as
  // GraphMouseMovePointPack does.
  int64_t MouseMovePoint() const;
  void MouseMovePointSet(int64_t AValue);
  const std::string& ID() const { return FID; }
  void IDSet(const std::string& AValue) { FID = AValue; }

  // --- Layers
  TkyxGraphLayer_HeaderText* HeaderText() const { return FHeaderText; }
  TkyxGraphLayer_Description* Description() const { return FDescription; }
  TkyxGraphLayer_Axis_ByPosition* AxisDirectory() const { return FAxisDirectory; }
  TkyxGraphLayer_Axis* AxisByPosition(TkyxGraphAxisPosition APosition) const;
  // The host's layers by layer type, first to last.
  std::vector<TkyxGraphLayer*> LayersGet() const;

  // --- Geometry and canvas
  // The plotting rectangle in canvas pixels: the one set, else the client
  // rectangle less 60 pixels left, 40 above, 20 right and 50 below.
  TRect GraphRectGet();
  // Sets it (an empty rectangle goes back to the client-derived one);
  // drops the selection regions and the axis lines' mappings.
  void GraphRectSet(const TRect& AValue);
  // The canvas the elements lay out on: the one being painted during
  // GraphPaintTo, else the one set by GraphCanvasSet, else the control's.
  TCanvas* GraphCanvasGet() const;
  // A canvas that stands for the control's outside painting (a test's
  // recording canvas); nullptr for the control's own. Not owned.
  void GraphCanvasSet(TCanvas* AValue) { FGraphCanvas = AValue; }

  // --- The graph's work
  // The paint passes onto ACanvas (see above).
  void GraphPaintTo(TCanvas& ACanvas);
  // Drops the selection regions of every element.
  void SelectionInvalidate();
  // The element under the point, nullptr for none.
  TkyxGraphSelectableElement* ElementAtPointGet(const TPoint& APoint);
  // The element that the last mouse down found (until mouse up).
  TkyxGraphSelectableElement* MouseElement() const { return FMouseElement; }

  // Any change of the selection other than "SelectionInvalidateAll".
  TNotifyEvent OnSelectionChanged;

protected:
  void Paint() override;
  // Drops the selection regions and the axis lines' mappings, then the
  // platform's size handling.
  void Resize() override;
  void MouseDown(TMouseButton AButton, TShiftState AShift, int32_t AX, int32_t AY) override;
  void MouseMove(TShiftState AShift, int32_t AX, int32_t AY) override;
  void MouseUp(TMouseButton AButton, TShiftState AShift, int32_t AX, int32_t AY) override;

private:
  enum TDrag : uint8_t { dNone, dMove, dResize, dArrow };

  void SelectionChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  void AxisLinesInvalidate();
  // Follows the element under the mouse while it lives.
  void MouseElementSet(TkyxGraphSelectableElement* AValue);
  void MouseElementFreed(TObject* ASender);
  TkyxGraphSelectableElement* CommentsElementAtPointGet(const TPoint& APoint);

  TkyxGraphMode FMode = gmView;
  TkyxGraphSelection* FSelection = nullptr;
  TkyxGraphHostBackground* FBackground = nullptr;
  std::string FFontName;
  TkyxGraphLayer_Axis_ByPosition* FAxisDirectory = nullptr;
  TkyxGraphLayer_Axis_Bottom* FAxis_Bottom = nullptr;
  TkyxGraphLayer_Axis_Top* FAxis_Top = nullptr;
  TkyxGraphLayer_Axis_Left* FAxis_Left = nullptr;
  TkyxGraphLayer_Axis_Right* FAxis_Right = nullptr;
  TkyxGraphLayer_HeaderText* FHeaderText = nullptr;
  TkyxGraphLayer_Description* FDescription = nullptr;
  TkyxGraphLayer_Comments* FComments = nullptr;
  TPoint FMouseMovePoint;
  std::string FID;

  TRect FGraphRect;
  TCanvas* FGraphCanvas = nullptr;
  TCanvas* FPaintCanvas = nullptr;

  TkyxGraphSelectableElement* FMouseElement = nullptr;
  TPoint FMouseDownPoint;
  TDrag FDrag = dNone;
};

}  // namespace kyx
