#pragma once
// The graph control: the two-dimensional graph that tool forms and settings
// frames place. It owns twelve fixed layers (header text, four axes, cross
// lines, background, range selection, comments, two legends, description),
// the curves' collection, the margins and the selection; each is made on its
// first use. It paints every layer in a fixed order of passes into one
// off-screen bitmap and copies that to the screen or to any canvas.
//
//   auto* graph = Create<TkyxGraph>(form);
//   graph->SetParent(form);
//   graph->SetBounds(0, 0, 640, 480);
//   graph->BeginUpdate();                      // changes below: one repaint
//   graph->Margin()->LeftSet(60);
//   graph->Axis_Bottom()->AxisLineGet()->RangeSet(20, 20000, 0);
//   graph->HeaderText()->CaptionSet("Response");
//   graph->EndUpdate();
//   graph->Save("/tmp/response.png");          // the format follows the extension
//
// The elements find their graph by published property name (`Mode`,
// `Selection`, `Background`, `FontName`, `Axis_Bottom` ..., `Comments`,
// `MouseMovePoint`, `ID`) and through its component named "Axis", so they
// never include this header.
//
// Mouse, wheel, gesture and key handling, hit tests and hints live in
// kyxGraph_Interaction.cpp; `Save` in kyxGraph_GraphicFormatsReg.cpp.
// User-interface thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxFilterT.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphSelectableElement.h"
#include "lib/Graph/kyxGraphTypes.h"
#include "platform/rtl/Controls.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Methods.h"

namespace kyx {

class TBitmap;
class TCanvas;
class TTimer;
class TReader;
class TkyxGraph;
class TkyxGraphComment;
class TkyxGraphComment_Link;
class TkyxGraphLayer_Axis_Bottom;
class TkyxGraphLayer_Axis_Left;
class TkyxGraphLayer_Axis_Right;
class TkyxGraphLayer_Axis_Top;
class TkyxGraphLayer_Background;
class TkyxGraphLayer_Comments;
class TkyxGraphLayer_CrossLines;
class TkyxGraphLayer_Data;
class TkyxGraphLayer_DataLayers;
class TkyxGraphLayer_DataPoint;
class TkyxGraphLayer_Description;
class TkyxGraphLayer_HeaderText;
class TkyxGraphLayer_LegendBottom;
class TkyxGraphLayer_LegendRight;
class TkyxGraphLayer_RangeSelection;
class TkyxGraphMargin;
class TkyxGraphSelection;
enum TkyxGraphComment_LinkElementType : uint8_t;

// --- Enumerations --------------------------------------------------------------

// The direction of a zoom rectangle: in (Ctrl) or out (Ctrl and Alt).
enum TkyxGraphZoomDirection : uint8_t { gzdIncrease, gzdDecrease };
KYX_DECLARE_ENUM_TYPEINFO(TkyxGraphZoomDirection)

// The state of the owner's hint window that a click on a selected element
// opens.
enum TkyxHintWindowVisibilityStateType : uint8_t { kyxhwvsNone, kyxhwvsShowing, kyxhwvsShowed };
KYX_DECLARE_ENUM_TYPEINFO(TkyxHintWindowVisibilityStateType)

// --- Events ----------------------------------------------------------------------

// A right click that selected nothing new: the owner shows its menu at (AX, AY).
using TkyxGraphContextPopupEvent = TMethod<void(TkyxGraph* AGraph, int32_t AX, int32_t AY)>;
// The owner shows its hint window for the selection and calls AOnClose when
// the window closes.
using TkyxGraphHintWindowShow = TMethod<void(TkyxGraph* AGraph, TNotifyEvent AOnClose)>;
// Called at the start of every paint; the owner lays out margins and layers.
// The result is not used.
using TkyxGraphRecalcLayoutEvent = TMethod<bool(TObject* ASender)>;
// Drawing hooks: after the background, and over the finished bitmap.
using TkyxGraph_BackgroundDraw = TMethod<void(TCanvas& ACanvas, const TRect& AClientRect, const TRect& AGraphRect)>;
using TkyxGraph_WatermarkDraw = TMethod<void(TCanvas& ACanvas, const TRect& AClientRect, const TRect& AGraphRect)>;
// A mouse release; setting AExit ends the release handling.
using TkyxGraph_MouseUpEvent = TMethod<void(TMouseButton AButton, TShiftState AShift, const TPoint& AStartPoint,
                                            const TPoint& AEndPoint, bool& AExit)>;
using TkyxArrayOfGraph_MouseUpEvent = std::vector<TkyxGraph_MouseUpEvent>;

using TkyxGraphSelectableElementClass = TClass;
using TArrayOfkyxGraphSelectableElement = std::vector<TkyxGraphSelectableElement*>;
using TkyxGraphSelectableElementFilter = TkyxFilter<TkyxGraphSelectableElement*>;
// An accept predicate over selectable elements; empty accepts every element.
using TkyxGraphSelectableElementAccept = IRef<TkyxGraphSelectableElementFilter::_iAcceptFunc>;

// --- The axis-position component --------------------------------------------------

// The graph's component named "Axis": the axes by position, and the canvas,
// plotting colour and plotting rectangle of the graph for the axes.
class TkyxGraphLayer_Axis_ByPosition : public TkyxGraphLayer_Axis_ByPositionCustom {
  KYX_DECLARE_CLASS(TkyxGraphLayer_Axis_ByPosition, TkyxGraphLayer_Axis_ByPositionCustom)
public:
  // AOwner must be the graph (consistency check).
  explicit TkyxGraphLayer_Axis_ByPosition(TComponent* AOwner);

  // The graph's axis of that position, made on first use; its own Position
  // must match (consistency check).
  TkyxGraphLayer_Axis* ByPositionGet(TkyxGraphAxisPosition APosition) override;
  // The graph's Canvas.
  TCanvas* GraphCanvasGet() override;
  // InColor of the graph's background layer.
  TColor GraphInColorGet() override;
  // The graph's GraphRect.
  TRect GraphRectGet() override;

private:
  TkyxGraph* FGraph;
};

// --- The graph control --------------------------------------------------------------

class TkyxGraph : public TCustomControl {
  KYX_DECLARE_CLASS(TkyxGraph, TCustomControl)
public:
  // Colour red (the background layer covers it), the control styles, the
  // two timers (disabled), the component "Axis"; no layer yet.
  explicit TkyxGraph(TComponent* AOwner);
  // Timers, selection contents, fixed layers in type order, then selection,
  // margin, curves and bitmap; the paint log last.
  ~TkyxGraph() override;

  // --- Layers (each made on first use) ---
  // The layer of the type, made on first use.
  TkyxGraphLayer* LayerGet(TkyxGraphLayerType AIndex);
  // Copies AValue (a layer of that type: consistency check) into the
  // graph's own layer.
  void LayerSet(TkyxGraphLayerType AIndex, TkyxGraphLayer* AValue);
  TkyxGraphLayer* Layer(TkyxGraphLayerType AIndex) { return LayerGet(AIndex); }
  // The layer when it exists, without making it.
  TkyxGraphLayer* LayerExisting(TkyxGraphLayerType AIndex) const { return FLayers[AIndex]; }

  TkyxGraphLayer_Axis_Bottom* Axis_Bottom();
  void Axis_BottomSet(TkyxGraphLayer_Axis_Bottom* AValue);
  TkyxGraphLayer_Axis_Left* Axis_Left();
  void Axis_LeftSet(TkyxGraphLayer_Axis_Left* AValue);
  TkyxGraphLayer_Axis_Right* Axis_Right();
  void Axis_RightSet(TkyxGraphLayer_Axis_Right* AValue);
  TkyxGraphLayer_Axis_Top* Axis_Top();
  void Axis_TopSet(TkyxGraphLayer_Axis_Top* AValue);
  TkyxGraphLayer_Background* Background();
  void BackgroundSet(TkyxGraphLayer_Background* AValue);
  TkyxGraphLayer_Comments* Comments();
  void CommentsSet(TkyxGraphLayer_Comments* AValue);
  TkyxGraphLayer_CrossLines* CrossLines();
  void CrossLinesSet(TkyxGraphLayer_CrossLines* AValue);
  TkyxGraphLayer_Description* Description();
  void DescriptionSet(TkyxGraphLayer_Description* AValue);
  TkyxGraphLayer_HeaderText* HeaderText();
  void HeaderTextSet(TkyxGraphLayer_HeaderText* AValue);
  TkyxGraphLayer_LegendBottom* LegendBottom();
  void LegendBottomSet(TkyxGraphLayer_LegendBottom* AValue);
  TkyxGraphLayer_LegendRight* LegendRight();
  void LegendRightSet(TkyxGraphLayer_LegendRight* AValue);
  TkyxGraphLayer_RangeSelection* RangeSelection();
  void RangeSelectionSet(TkyxGraphLayer_RangeSelection* AValue);

  // The curves, made on first use; the setter copies the collection. Every
  // change of a curve calls OnDataLayerChanged and repaints.
  TkyxGraphLayer_DataLayers* DataLayers();
  void DataLayersSet(TkyxGraphLayer_DataLayers* AValue);
  TkyxGraphLayer_DataLayers* DataLayersExisting() const { return FDataLayers; }
  // The margins; the setter copies the four values.
  TkyxGraphMargin* Margin();
  void MarginSet(TkyxGraphMargin* AValue);
  TkyxGraphMargin* MarginExisting() const { return FMargin; }
  // The selection; the setter copies its settings.
  TkyxGraphSelection* Selection();
  void SelectionSet(TkyxGraphSelection* AValue);
  TkyxGraphSelection* SelectionExisting() const { return FSelection; }
  // The selection's highlight bitmap.
  TBitmap* SelectionBitmap();
  // The axis-position component "Axis".
  TkyxGraphLayer_Axis_ByPosition* Axis() const { return FAxis; }

  // --- Published plain properties ---
  // Font name set on the canvas before texts, axes, legends and comments;
  // a change (case-sensitive) drops the selection regions and repaints.
  const std::string& FontName() const { return FFontName; }
  void FontNameSet(const std::string& AValue);
  const std::string& ID() const { return FID; }
  void IDSet(const std::string& AValue) { FID = AValue; }
  // gmDesign places hidden cross lines in the middle; any change empties the
  // selection and repaints.
  TkyxGraphMode Mode() const { return FMode; }
  void ModeSet(TkyxGraphMode AValue);
  // The platform's tooltip stays off: every value sets False.
  void SetShowHint(bool AValue);
  // The last mouse position packed as GraphMouseMovePointPack does (how the
  // elements read it by name).
  int64_t MouseMovePointPacked() const;
  void MouseMovePointPackedSet(int64_t AValue);

  // --- Update brackets and repaint ---
  // Brackets nest; changes inside cause one repaint when the last closes,
  // a bracket without changes none.
  void BeginUpdate();
  // Consistency check: a matching BeginUpdate.
  void EndUpdate();
  // Deferred inside a bracket, ignored while painting.
  void Invalidate() override;

  // --- Geometry ---
  // The custom rectangle while a copy is painted; else the platform's client
  // rectangle with a window, else (0, 0, Width, Height).
  TRect ClientRect() override;
  TRect GetClientRect() { return ClientRect(); }
  // The client rectangle less the margins (scaled to the target canvas while
  // a copy is painted), never inverted.
  TRect GraphRect();
  // Maps a point of the window into the custom rectangle of a copy being
  // painted; unchanged otherwise or when the mapping fails.
  TPoint PointToCurrentClientRect(const TPoint& APoint);

  // --- Painting ---
  // Every pass onto ACanvas through the off-screen bitmap.
  void PaintTo_(TCanvas& ACanvas);
  // Appends a line to the diagnostic log drawn over the graph.
  void PaintLogAdd(const Variant& AMessage, TColor AColor);
  // How hidden elements are drawn in design mode: 80 % of the way from
  // AElementColor to the background's InColor.
  TColor InvisibleColorGet(TColor AElementColor);
  // Drops the selection regions of every existing layer and curve.
  void SelectionInvalidate();
  // The change handler of every fixed layer: repaints.
  void DefaultNotifyHandler(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                            const std::string& APropertyName);
  TDateTime PaintLastTime() const { return FPaintLastTime; }
  // The off-screen bitmap of the last paint (nullptr before the first).
  TBitmap* BitmapExisting() const { return FBitmap; }

  // --- State read by others ---
  TkyxHintWindowVisibilityStateType HintWindowShowed() const { return FHintWindowShowed; }
  TkyxGraphComment* MovingGraphComment() const { return FMovingGraphComment; }
  const TPoint& MouseMovePoint() const { return FMouseMovePoint; }
  bool LinkAdding() const { return FLinkAdding; }
  // Announces "LinkAdding" on the graph unless it is being destroyed.
  void LinkAddingSet(bool AValue);
  bool ZoomingByMouse() const { return FZoomingByMouse; }
  TkyxGraphZoomDirection ZoomingByMouse_Direction() const { return FZoomingByMouse_Direction; }

  // Writes the graph as an image; the format follows the file's extension.
  void Save(const std::string& AFileName);

  // --- Events ---
  TkyxGraphContextPopupEvent OnContextPopup;
  TNotifyEvent OnDataLayerChanged;
  TkyxGraphHintWindowShow OnHintWindowShow;
  TkyxGraphRecalcLayoutEvent OnRecalcLayout;
  TNotifyEvent OnScrolled;
  TNotifyEvent OnSelectionChanged;
  TNotifyEvent OnZoomed;
  TkyxGraph_BackgroundDraw OnBackgroundDraw;
  TkyxGraph_WatermarkDraw OnWatermarkDraw;
  TkyxGraphLayer_Axis_RangeGet OnZoomAutoAdjustRangeGet;

  // --- interaction
  // Hit test: at most AMaxCount (at least 1: consistency check) elements
  // under APoint in priority order; AClass nullptr and an empty AAccept
  // restrict nothing. Empty while a copy is painted.
  TArrayOfkyxGraphSelectableElement ElementsByPointGet(const TPoint& APoint, int32_t AMaxCount,
                                                       TkyxGraphSelectableElementClass AClass,
                                                       const TkyxGraphSelectableElementAccept& AAccept);
  // The first element under APoint.
  bool ElementByPointGet(const TPoint& APoint, TkyxGraphSelectableElement*& AElement,
                         const TkyxGraphSelectableElementAccept& AAccept = {});
  // The element that owns the current drag; setting it releases the previous
  // one and follows the new one's free notification.
  TkyxGraphSelectableElement* MouseDownCapture() const { return FMouseDownCapture; }
  void MouseDownCaptureSet(TkyxGraphSelectableElement* AValue);
  // True once a press is older than the drag time, until the next press.
  bool MouseDragStarted();
  // Stores the value and sets the cursor (crSizeAll / crDefault).
  void ZoomingByMouseSet(bool AValue);
  // Scrolls the axes by the distance between the two points.
  void Scroll(const TPoint& AFrom, const TPoint& ATo);
  // Zooms the axes to (or away from) the rectangle; OnZoomed follows.
  bool ZoomByMouseCheckApply(const TPoint& AFrom, const TPoint& ATo, TkyxGraphZoomDirection ADirection);
  void MouseUpEventAdd(const TkyxGraph_MouseUpEvent& AEvent);
  // The hint-window protocol.
  void DoHintWindowShow();
  // True with the click point while a click on a selected element asks for
  // the hint window, (0, 0) and false otherwise.
  bool HintWindowPositionGet(TPoint& APosition) const;
  // The hint shown while a data point holds the wheel: APointName, the
  // direction it shifts in, the Ctrl line for a point editable both ways
  // (vertical hint only) and, unless Shift is latched, the Shift line.
  static std::string MouseWheelHintTextGet(const std::string& APointName, bool AHorizontal, bool ABothEditable,
                                           bool AShiftLatched);

protected:
  void MouseDown(TMouseButton AButton, TShiftState AShift, int32_t AX, int32_t AY) override;
  void MouseMove(TShiftState AShift, int32_t AX, int32_t AY) override;
  void MouseUp(TMouseButton AButton, TShiftState AShift, int32_t AX, int32_t AY) override;
  bool DoMouseWheel(TShiftState AShift, int32_t AWheelDelta, TPoint AMousePos) override;
  // After the platform's handling: a pinch zooms the axes about its
  // location, a pan drags as the left button would; both are marked handled.
  void DoGesture(const TGestureEventInfo& AEventInfo, bool& AHandled) override;
  // WM_KEYUP: Escape cancels a range selection or a cross-lines pin; every
  // other key goes to the platform.
  void WMKeyUp(TMessage& AMessage);

private:
  void MouseDownCaptureFreed(TObject* ASender);
  void MouseCursorUpdateTimerHandle(TObject* ASender);
  void MouseWheelTimerHandle(TObject* ASender);
  void HintWindowCloseHandle(TObject* ASender);
  void MouseClickHandle(TShiftState AShift, const TPoint& APoint);
  void MouseClickApply(TShiftState AShift, const TPoint& APoint);
  // A move of a drag goes to the points, the comment, the scroll or the
  // link's arrow.
  void MouseDragApply();
  // In view mode the cross lines follow the mouse; Shift or Ctrl keeps them
  // off the data.
  void CrossLinesMoveByMouse(TShiftState AShift, int32_t AX, int32_t AY);
  // The element that owns a scroll from the press point: the background in
  // the plotting area, else the one axis whose area holds the point.
  TkyxGraphSelectableElement* ScrollCaptureGet();
  // A draggable data point under the press point starts dragging points:
  // it is selected alone, captured and moved to the mouse. False when there
  // is none.
  bool DataPointDragStart();
  // The curve whose editing points are dragged, followed until it is freed.
  void MovingPointDataLayerSet(TkyxGraphLayer_Data* AValue);
  void MovingPointDataLayerFreed(TObject* ASender);
  void MouseWheelCaptureFreed(TObject* ASender);
  // The cursor and hint of the data point holding the wheel.
  void MouseWheelHintApply();
  // The first data point of the selection (bound to a record), or none.
  TkyxGraphLayer_DataPoint* SelectedDataPointFirst();
  // The end of every release.
  void MouseUpReset();
  // On a move: starts, follows or ends the zoom rectangle; true while zooming.
  bool ZoomingByMouseCheck(TShiftState AShift);
  void MouseCursorUpdateTimerStart();
  // Each axis's ZoomCheckUpdate about the point, inside an update bracket.
  void AxesZoom(const TPoint& ACentralPoint, double ARatio);
  // Ends the wheel capture once the mouse (screen coordinates) leaves its radius.
  void MouseWheelCaptureCheck(const TPoint& AScreenPos);
  // The background layer is the one selected element (false without it).
  bool BackgroundOnlySelected();
  // Deselects the background layer when it exists.
  void BackgroundDeselect();

  TkyxGraphSelectableElement* FMouseDownCapture = nullptr;
  bool FInDataPointsMove = false;
  bool FInMouseDblClick = false;
  bool FInMouseDown = false;
  bool FMouseDragStarted = false;
  TDateTime FMouseDragStartTime;
  bool FMouseIsDrag = false;
  TkyxGraphSelectableElement* FMouseWheelCapture = nullptr;
  bool FMouseWheelCaptureWasSelected = false;
  int32_t FMouseWheelAccumulator = 0;
  int32_t FMouseWheelCount = 0;
  TPoint FMouseWheelStartPos;
  TShiftState FMouseWheelShiftState;
  // The keys held at the latest wheel event: the keys held "now" when the
  // wheel timer runs.
  TShiftState FMouseWheelShiftStateLast;
  TkyxGraphLayer_Data* FMovingPointDataLayer = nullptr;
  TkyxArrayOfGraph_MouseUpEvent FMouseUpEvents;
  bool FIsRangeCommentSizeChanging = false;
  bool FIsBlockCommentSizeChanging = false;
  bool FIsLinkSelected = false;
  TkyxGraphComment_LinkElementType FLinkSelectionType{};
  TkyxGraphComment_Link* FLink = nullptr;
  TPoint FHintWindowPos;
  int32_t FGestureZoomDistance = 0;
  TDateTime FGestureEndTime;
  // --- interaction end

protected:
  void AssignTo(TPersistent* ADest) override;
  void ReadState(TReader& AReader) override;
  void Paint() override;
  // A size change without a window (which hears no WM_SIZE) drops the
  // selection regions and the axis transforms as WM_SIZE does.
  void Resize() override;
  void WndProc(TMessage& AMessage) override;
  void DoEnter() override;
  void DoExit() override;

private:
  struct TPaintLogLine;

  // The handlers subscribed at first use.
  void DataLayersChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  void MarginChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  void SelectionChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  void FontChangeIgnore(TObject* ASender);
  // The coordinate-to-data transforms of the existing axes' lines.
  void AxisTransformsInvalidate();
  bool PaintCopyCheck() const;
  // The passes of PaintTo_ (steps 4 to 17) onto the bitmap canvas.
  void PaintPasses(TCanvas& ACanvas, const TRect& AGraphRect);
  // The fixed layers of one selection state in pass order; the axes as one
  // group, sub-layer by sub-layer.
  void PaintFixedLayers(TCanvas& ACanvas, bool ASelected);
  void PaintAxes(TCanvas& ACanvas, bool ASelected);
  void PaintZoomRectangle(TCanvas& ACanvas, const TRect& AGraphRect);
  void PaintLinkAdding(TCanvas& ACanvas);
  void PaintLogDraw(TCanvas& ACanvas);
  template <class T>
  T* LayerTypedGet(TkyxGraphLayerType AIndex);

  TRect* FPCustomRect = nullptr;
  TRect FCustomRect;
  TkyxGraphLayer_Axis_ByPosition* FAxis = nullptr;
  TBitmap* FBitmap = nullptr;
  bool FPainting = false;
  int32_t FRecalcLayoutPendingCount = 0;
  TkyxGraphLayer_DataLayers* FDataLayers = nullptr;
  TkyxGraphLayer* FLayers[gltDescription + 1] = {};
  TkyxGraphMargin* FMargin = nullptr;
  TDateTime FPaintLastTime;
  TkyxGraphSelection* FSelection = nullptr;
  std::string FFontName;
  TkyxGraphMode FMode = gmView;
  TPoint FMouseDownPoint;
  TPoint FMouseMovePoint;
  TTimer* FMouseCursorUpdateTimer = nullptr;
  TkyxHintWindowVisibilityStateType FHintWindowShowed = kyxhwvsNone;
  int32_t FUpdateCount = 0;
  int32_t FUpdateLockedCount = 0;
  TPoint FZoomPoint;
  bool FZoomingByMouse = false;
  TkyxGraphZoomDirection FZoomingByMouse_Direction = gzdIncrease;
  TTimer* FMouseWheelTimer = nullptr;
  std::string FID;
  TkyxGraphComment* FMovingGraphComment = nullptr;
  bool FLinkAdding = false;
  std::unique_ptr<std::vector<TPaintLogLine>> FPaintLog;
};

// Announces that the module's classes exist (registration for streaming).
void kyxGraph_UnitRegister();

}  // namespace kyx
