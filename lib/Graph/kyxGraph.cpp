/*
 * Composes a chart control from layers made on first use and paints them in a fixed order into an
 * off-screen bitmap, which then goes onto the target canvas. Changes reported by layers, curves,
 * margin and selection lead to Invalidate, which counts requests while an update bracket is open
 * and drops them during a paint. Paint calls PaintTo_, which readies the bitmap, then PaintPasses,
 * which draws unselected fixed layers, curves and selected fixed layers in turn. Axis transforms
 * depend on the plotting rectangle, so code that alters the rectangle must invalidate them. While
 * a copy is painted, FPCustomRect stands in for the client area.
 */
#include "lib/Graph/kyxGraph.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Graph/Utils/kyxGraphUtils.h"
#include "lib/Graph/kyxGraphComment_BlockFloat.h"
#include "lib/Graph/kyxGraphComments.h"
#include "lib/Graph/kyxGraphLayer_Background.h"
#include "lib/Graph/kyxGraphLayer_Comments.h"
#include "lib/Graph/kyxGraphLayer_CrossLines.h"
#include "lib/Graph/kyxGraphLayer_Data.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_Legend.h"
#include "lib/Graph/kyxGraphLayer_RangeSelection.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraphMargin.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "lib/Graph/kyxGraphUpdateBracket.h"
#include "lib/RTL/kyxHighResolutionTimeProvider.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/ExtTimer.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Forms.h"
#include "platform/rtl/Messages.h"
#include "platform/rtl/Variant.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxGraphZoomDirection, "gzdIncrease", "gzdDecrease")
KYX_ENUM_TYPEINFO(TkyxHintWindowVisibilityStateType, "kyxhwvsNone", "kyxhwvsShowing", "kyxhwvsShowed")

namespace {

constexpr const char* CGraph_UnitName = "kyxGraph";

// The fixed layers of one selection pass, in painting order; the axes among
// them stand for their group.
constexpr TkyxGraphLayerType CGraph_PassOrder[] = {gltHeaderText, gltDescription, gltAxis_Top,     gltAxis_Right,
                                             gltAxis_Left,  gltAxis_Bottom, gltLegendBottom, gltLegendRight};

// A range test: it holds only while the four axis types stay contiguous in the enumeration, with
// bottom first and right last.
bool Graph_LayerTypeIsAxis(TkyxGraphLayerType AType) { return AType >= gltAxis_Bottom && AType <= gltAxis_Right; }

// Which curves a paint round takes.
enum TGraphDataLayersFilter : uint8_t { gdlfAll, gdlfSelected, gdlfUnselected };

// A data layer that is shown and selected exists.
bool Graph_DataLayerSelectedCheck(TkyxGraphLayer_DataLayers* ALayers) {
  // PaintPasses hands over the raw FDataLayers field, which stays null until DataLayers() is first
  // called, so a graph without curves takes this path.
  if (ALayers == nullptr) return false;
  for (int32_t i = 0; i < ALayers->Count(); ++i) {
    TkyxGraphLayer_Data* layer = ALayers->ItemGet(i)->DataLayerGet();
    if (layer != nullptr && layer->IsVisibleToUserGet() && layer->SelectedGet()) return true;
  }
  return false;
}

// Two rounds over the curves of AFilter in collection order: the areas of
// those whose line or area shows, then the lines of those whose line shows,
// in ALineMode.
void Graph_DataLayersPaint(TCanvas& ACanvas, TkyxGraphLayer_DataLayers* ALayers, TGraphDataLayersFilter AFilter,
                           TkyxGraphLayer_DataPaintMode ALineMode) {
  if (ALayers == nullptr) return;
  // Finishing every area before the first line starts keeps a later curve's filled area from
  // covering an earlier curve's line.
  for (const bool areaRound : {true, false}) {
    for (int32_t i = 0; i < ALayers->Count(); ++i) {
      TkyxGraphLayer_Data* layer = ALayers->ItemGet(i)->DataLayerGet();
      if (layer == nullptr) continue;
      // The right-hand comparison is true for gdlfSelected and false for gdlfUnselected, so one
      // test serves both filters: a selected curve is skipped under gdlfUnselected and kept under
      // gdlfSelected.
      if (AFilter != gdlfAll && layer->SelectedGet() != (AFilter == gdlfSelected)) continue;
      const bool shown = layer->IsVisibleToUserGet();
      if (areaRound) {
        if (shown || layer->IsAreaVisible()) layer->PaintTo(ACanvas, gldpmArea);
      } else if (shown) {
        layer->PaintTo(ACanvas, ALineMode);
      }
    }
  }
}

// The curves' paint round for one paint (see TkyxGraphLayer_Data's
// PaintRoundBegin): whether a curve shows is read once per paint. The end
// takes the curves the collection holds then, so none freed meanwhile is
// touched.
class TGraphDataLayersPaintRound {
public:
  // Keeps the collection's pointer, not a list of curves, so the collection itself must outlive
  // the round. In this code the graph deletes it only in its destructor.
  explicit TGraphDataLayersPaintRound(TkyxGraphLayer_DataLayers* ALayers) : FLayers(ALayers) {
    if (FLayers == nullptr) return;
    for (int32_t i = 0; i < FLayers->Count(); ++i)
      if (TkyxGraphLayer_Data* layer = FLayers->ItemGet(i)->DataLayerGet()) layer->PaintRoundBegin();
  }
  ~TGraphDataLayersPaintRound() {
    if (FLayers == nullptr) return;
    for (int32_t i = 0; i < FLayers->Count(); ++i)
      if (TkyxGraphLayer_Data* layer = FLayers->ItemGet(i)->DataLayerExisting()) layer->PaintRoundEnd();
  }
  // A copy would run the destructor a second time and end the round twice for each curve.
  TGraphDataLayersPaintRound(const TGraphDataLayersPaintRound&) = delete;
  TGraphDataLayersPaintRound& operator=(const TGraphDataLayersPaintRound&) = delete;

private:
  TkyxGraphLayer_DataLayers* FLayers;
};

TRect Graph_BitmapRect(TBitmap& ABitmap) { return TRect{0, 0, ABitmap.Width(), ABitmap.Height()}; }

}  // namespace

struct TkyxGraph::TPaintLogLine {
  std::string Text;
  TColor Color;
};

// --- The axis-position component --------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_Axis_ByPosition) {}

// The owner must be a TkyxGraph. The cast already works when the graph's own constructor creates
// this component, because the object counts as a TkyxGraph once its constructor body runs.
TkyxGraphLayer_Axis_ByPosition::TkyxGraphLayer_Axis_ByPosition(TComponent* AOwner)
    : TkyxGraphLayer_Axis_ByPositionCustom(AOwner), FGraph(dynamic_cast<TkyxGraph*>(AOwner)) {
  KYX_ASSERT(FGraph != nullptr);
  SetName("Axis");
}

TkyxGraphLayer_Axis* TkyxGraphLayer_Axis_ByPosition::ByPositionGet(TkyxGraphAxisPosition APosition) {
  TkyxGraphLayerType type = gltAxis_Bottom;
  switch (APosition) {
    case gapBottom: type = gltAxis_Bottom; break;
    case gapTop: type = gltAxis_Top; break;
    case gapLeft: type = gltAxis_Left; break;
    case gapRight: type = gltAxis_Right; break;
  }
  // A graph being destroyed makes no layer again.
  if (FGraph->ComponentState().Contains(csDestroying)) {
    auto* existing = static_cast<TkyxGraphLayer_Axis*>(FGraph->LayerExisting(type));
    return existing;
  }
  // LayerGet makes the axis if its slot is still empty. The assertion then checks that the layer
  // agrees about its own position, which would catch a wrong pairing in the switch above or in
  // LayerGet.
  auto* axis = dynamic_cast<TkyxGraphLayer_Axis*>(FGraph->LayerGet(type));
  KYX_ASSERT(axis != nullptr && axis->PositionGet() == APosition);
  return axis;
}

TCanvas* TkyxGraphLayer_Axis_ByPosition::GraphCanvasGet() { return FGraph->Canvas(); }

// Background() creates the background layer when there is none, so merely asking for this colour
// can fill that slot, and later paints will then draw it.
TColor TkyxGraphLayer_Axis_ByPosition::GraphInColorGet() { return FGraph->Background()->InColor(); }

TRect TkyxGraphLayer_Axis_ByPosition::GraphRectGet() { return FGraph->GraphRect(); }

// --- Class description ---------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraph) {
  using T = TkyxGraph;
  b.Prop("Touch", &T::Touch, &T::SetTouch).NoDefault();
  // Not stored, since SetShowHint passes false to the base class whatever value it is given; a
  // saved value would have no effect on loading.
  b.Prop("ShowHint", &T::ShowHint, &T::SetShowHint).Stored(false);
  b.Prop("Axis_Bottom", &T::Axis_Bottom, &T::Axis_BottomSet).NoDefault();
  b.Prop("Axis_Left", &T::Axis_Left, &T::Axis_LeftSet).NoDefault();
  b.Prop("Axis_Right", &T::Axis_Right, &T::Axis_RightSet).NoDefault();
  b.Prop("Axis_Top", &T::Axis_Top, &T::Axis_TopSet).NoDefault();
  b.Prop("Background", &T::Background, &T::BackgroundSet).NoDefault();
  b.Prop("Comments", &T::Comments, &T::CommentsSet).NoDefault();
  b.Prop("CrossLines", &T::CrossLines, &T::CrossLinesSet).NoDefault();
  b.Prop("DataLayers", &T::DataLayers, &T::DataLayersSet).NoDefault();
  b.Prop("Description", &T::Description, &T::DescriptionSet).NoDefault();
  b.Prop("FontName", &T::FontName, &T::FontNameSet);
  b.Prop("HeaderText", &T::HeaderText, &T::HeaderTextSet).NoDefault();
  b.Prop("ID", &T::ID, &T::IDSet);
  b.Prop("LegendBottom", &T::LegendBottom, &T::LegendBottomSet).NoDefault();
  b.Prop("LegendRight", &T::LegendRight, &T::LegendRightSet).NoDefault();
  b.Prop("Margin", &T::Margin, &T::MarginSet).NoDefault();
  b.Prop("Mode", &T::Mode, &T::ModeSet).NoDefault();
  b.Prop("Selection", &T::Selection, &T::SelectionSet).NoDefault();
  // The elements read the mouse position by name; a published property
  // cannot hold a point, so it is packed.
  b.Prop("MouseMovePoint", &T::MouseMovePointPacked, &T::MouseMovePointPackedSet).Stored(false);
}

// --- Life cycle ------------------------------------------------------------------------

TkyxGraph::TkyxGraph(TComponent* AOwner) : TCustomControl(AOwner) {
  SetColor(clRed);
  TControlStyle style = ControlStyle();
  // csOpaque goes together with the WM_ERASEBKGND answer in WndProc: the paint covers the whole
  // client area from the bitmap, so nothing behind it needs erasing first.
  for (TControlStyleItem item : {csAcceptsControls, csCaptureMouse, csClickEvents, csOpaque, csDoubleClicks,
                                 csActionClient, csGestures})
    style.Include(item);
  SetControlStyle(style);
  Touch()->SetInteractiveGestures(TInteractiveGestures{igZoom, igPan});
  Touch()->SetInteractiveGestureOptions(
      TInteractiveGestureOptions{igoPanSingleFingerHorizontal, igoPanSingleFingerVertical, igoPanInertia});
  // Both timers are created stopped, so neither ticks until some other code enables it. The
  // destructor deletes them before anything else.
  FMouseWheelTimer = Create<TTimer>(static_cast<TComponent*>(this));
  FMouseWheelTimer->SetEnabled(false);
  FMouseWheelTimer->SetInterval(10);
  FMouseWheelTimer->SetOnTimer(TNotifyEvent::Of(this, &TkyxGraph::MouseWheelTimerHandle));
  FMouseCursorUpdateTimer = Create<TTimer>(static_cast<TComponent*>(this));
  FMouseCursorUpdateTimer->SetEnabled(false);
  FMouseCursorUpdateTimer->SetInterval(1);
  FMouseCursorUpdateTimer->SetOnTimer(TNotifyEvent::Of(this, &TkyxGraph::MouseCursorUpdateTimerHandle));
  // An empty handler takes the place of the font's change event, so altering the control's font
  // causes no repaint from here. The layers take their font name from FFontName, whose setter does
  // its own invalidation; the control's font is used for the watermark.
  Font()->OnChange = TNotifyEvent::Of(this, &TkyxGraph::FontChangeIgnore);
  FAxis = Create<TkyxGraphLayer_Axis_ByPosition>(static_cast<TComponent*>(this));
}

// The order matters. The timers go first so that no tick reaches a half-destroyed graph, then the
// mouse capture is given up, and the selection is cleared while the layers and curves still exist.
// The selection, margin, curves and bitmap are deleted after the layers.
TkyxGraph::~TkyxGraph() {
  delete FMouseWheelTimer;
  FMouseWheelTimer = nullptr;
  delete FMouseCursorUpdateTimer;
  FMouseCursorUpdateTimer = nullptr;
  MouseDownCaptureSet(nullptr);
  if (FSelection != nullptr) FSelection->Clear();
  for (TkyxGraphLayer*& slot : FLayers) {
    // The slot is emptied before the layer is deleted, so code reached from the layer's destructor
    // finds null there and not a pointer to an object that is going away.
    TkyxGraphLayer* layer = slot;
    slot = nullptr;
    delete layer;
  }
  delete FSelection;
  FSelection = nullptr;
  delete FMargin;
  FMargin = nullptr;
  delete FDataLayers;
  FDataLayers = nullptr;
  delete FBitmap;
  FBitmap = nullptr;
}

// --- Layers ------------------------------------------------------------------------------

TkyxGraphLayer* TkyxGraph::LayerGet(TkyxGraphLayerType AIndex) {
  // gltDescription has to remain the last layer type, as it is the upper bound for the slot index.
  // Slots are filled on first request, so code that must not create a layer reads FLayers
  // directly, as the paint passes and the invalidation loops do.
  KYX_ASSERT(AIndex <= gltDescription);
  if (FLayers[AIndex] != nullptr) return FLayers[AIndex];
  auto* owner = static_cast<TPersistent*>(this);
  TkyxGraphLayer* layer = nullptr;
  switch (AIndex) {
    case gltHeaderText: layer = Create<TkyxGraphLayer_HeaderText>(owner); break;
    case gltAxis_Bottom: layer = Create<TkyxGraphLayer_Axis_Bottom>(owner); break;
    case gltAxis_Top: layer = Create<TkyxGraphLayer_Axis_Top>(owner); break;
    case gltAxis_Left: layer = Create<TkyxGraphLayer_Axis_Left>(owner); break;
    case gltAxis_Right: layer = Create<TkyxGraphLayer_Axis_Right>(owner); break;
    case gltCrossLines: layer = Create<TkyxGraphLayer_CrossLines>(owner); break;
    case gltBackground: layer = Create<TkyxGraphLayer_Background>(owner); break;
    case gltRangeSelection: layer = Create<TkyxGraphLayer_RangeSelection>(owner); break;
    case gltComments: layer = Create<TkyxGraphLayer_Comments>(owner); break;
    case gltLegendBottom: layer = Create<TkyxGraphLayer_LegendBottom>(owner); break;
    case gltLegendRight: layer = Create<TkyxGraphLayer_LegendRight>(owner); break;
    case gltDescription: layer = Create<TkyxGraphLayer_Description>(owner); break;
  }
  FLayers[AIndex] = layer;
  // Guards the pairing of index and class in the switch. The typed getters that use static_cast,
  // such as Background() and Comments(), depend on it.
  KYX_ASSERT(layer->Type_() == AIndex);
  // Attached after construction, so changes a layer makes to itself in its constructor request no
  // repaint; later ones reach DefaultNotifyHandler, which invalidates the graph.
  layer->PropertyChangeNotificationsAddDefault(
      TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraph::DefaultNotifyHandler));
  return layer;
}

// The graph keeps its own layer and copies the state of AValue into it with Assign, so the
// argument stays with the caller. A null argument or one of another layer type fails the assertion
// before anything is created or changed.
void TkyxGraph::LayerSet(TkyxGraphLayerType AIndex, TkyxGraphLayer* AValue) {
  KYX_ASSERT(AValue != nullptr && AValue->Type_() == AIndex);
  LayerGet(AIndex)->Assign(AValue);
}

// The checked counterpart of the static_cast getters further down: a layer of another class fails
// the assertion here and is not returned under the wrong type.
template <class T>
T* TkyxGraph::LayerTypedGet(TkyxGraphLayerType AIndex) {
  auto* layer = dynamic_cast<T*>(LayerGet(AIndex));
  KYX_ASSERT(layer != nullptr);
  return layer;
}

TkyxGraphLayer_Axis_Bottom* TkyxGraph::Axis_Bottom() {
  return LayerTypedGet<TkyxGraphLayer_Axis_Bottom>(gltAxis_Bottom);
}
void TkyxGraph::Axis_BottomSet(TkyxGraphLayer_Axis_Bottom* AValue) { LayerSet(gltAxis_Bottom, AValue); }
TkyxGraphLayer_Axis_Left* TkyxGraph::Axis_Left() { return LayerTypedGet<TkyxGraphLayer_Axis_Left>(gltAxis_Left); }
void TkyxGraph::Axis_LeftSet(TkyxGraphLayer_Axis_Left* AValue) { LayerSet(gltAxis_Left, AValue); }
TkyxGraphLayer_Axis_Right* TkyxGraph::Axis_Right() { return LayerTypedGet<TkyxGraphLayer_Axis_Right>(gltAxis_Right); }
void TkyxGraph::Axis_RightSet(TkyxGraphLayer_Axis_Right* AValue) { LayerSet(gltAxis_Right, AValue); }
TkyxGraphLayer_Axis_Top* TkyxGraph::Axis_Top() { return LayerTypedGet<TkyxGraphLayer_Axis_Top>(gltAxis_Top); }
void TkyxGraph::Axis_TopSet(TkyxGraphLayer_Axis_Top* AValue) { LayerSet(gltAxis_Top, AValue); }
TkyxGraphLayer_Background* TkyxGraph::Background() {
  return static_cast<TkyxGraphLayer_Background*>(LayerGet(gltBackground));
}
void TkyxGraph::BackgroundSet(TkyxGraphLayer_Background* AValue) { LayerSet(gltBackground, AValue); }
TkyxGraphLayer_Comments* TkyxGraph::Comments() { return static_cast<TkyxGraphLayer_Comments*>(LayerGet(gltComments)); }
void TkyxGraph::CommentsSet(TkyxGraphLayer_Comments* AValue) { LayerSet(gltComments, AValue); }
TkyxGraphLayer_Description* TkyxGraph::Description() {
  return static_cast<TkyxGraphLayer_Description*>(LayerGet(gltDescription));
}
void TkyxGraph::DescriptionSet(TkyxGraphLayer_Description* AValue) { LayerSet(gltDescription, AValue); }
TkyxGraphLayer_HeaderText* TkyxGraph::HeaderText() {
  return static_cast<TkyxGraphLayer_HeaderText*>(LayerGet(gltHeaderText));
}
void TkyxGraph::HeaderTextSet(TkyxGraphLayer_HeaderText* AValue) { LayerSet(gltHeaderText, AValue); }
TkyxGraphLayer_LegendBottom* TkyxGraph::LegendBottom() {
  return static_cast<TkyxGraphLayer_LegendBottom*>(LayerGet(gltLegendBottom));
}
void TkyxGraph::LegendBottomSet(TkyxGraphLayer_LegendBottom* AValue) { LayerSet(gltLegendBottom, AValue); }
TkyxGraphLayer_LegendRight* TkyxGraph::LegendRight() {
  return static_cast<TkyxGraphLayer_LegendRight*>(LayerGet(gltLegendRight));
}
void TkyxGraph::LegendRightSet(TkyxGraphLayer_LegendRight* AValue) { LayerSet(gltLegendRight, AValue); }

TkyxGraphLayer_CrossLines* TkyxGraph::CrossLines() {
  return static_cast<TkyxGraphLayer_CrossLines*>(LayerGet(gltCrossLines));
}
void TkyxGraph::CrossLinesSet(TkyxGraphLayer_CrossLines* AValue) { LayerSet(gltCrossLines, AValue); }
TkyxGraphLayer_RangeSelection* TkyxGraph::RangeSelection() {
  return static_cast<TkyxGraphLayer_RangeSelection*>(LayerGet(gltRangeSelection));
}
void TkyxGraph::RangeSelectionSet(TkyxGraphLayer_RangeSelection* AValue) { LayerSet(gltRangeSelection, AValue); }

TkyxGraphLayer_DataLayers* TkyxGraph::DataLayers() {
  // Made on first use like the layers, but kept outside FLayers. Loops over FLayers therefore miss
  // the curves, which is why SelectionInvalidate and the paint passes visit them separately.
  if (FDataLayers == nullptr) {
    FDataLayers = Create<TkyxGraphLayer_DataLayers>(static_cast<TPersistent*>(this),
                                                    TkyxGraphLayer_DataLayersItem::StaticClass());
    PropertyChangeNotificationAddTo(FDataLayers,
                                    TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraph::DataLayersChanged));
  }
  return FDataLayers;
}

void TkyxGraph::DataLayersSet(TkyxGraphLayer_DataLayers* AValue) { DataLayers()->Assign(AValue); }

void TkyxGraph::DataLayersChanged(TObject*, TObject*, TObject*, const std::string&) {
  // The curves leave with the graph: nobody is told of that.
  if (ComponentState().Contains(csDestroying)) return;
  // An open update bracket holds back the repaint below but not this event: ten changes inside a
  // bracket call the handler ten times and lead to one repaint.
  if (OnDataLayerChanged) OnDataLayerChanged(this);
  Invalidate();
}

TkyxGraphMargin* TkyxGraph::Margin() {
  if (FMargin == nullptr) {
    FMargin = Create<TkyxGraphMargin>(static_cast<TPersistent*>(this));
    FMargin->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraph::MarginChanged));
  }
  return FMargin;
}

void TkyxGraph::MarginSet(TkyxGraphMargin* AValue) { Margin()->Assign(AValue); }

void TkyxGraph::MarginChanged(TObject*, TObject*, TObject*, const std::string&) {
  if (ComponentState().Contains(csDestroying)) return;
  // Both invalidations are needed besides the repaint, because GraphRect subtracts the margins:
  // cached selection shapes and axis transforms computed from the old rectangle would put things
  // in the wrong place.
  SelectionInvalidate();
  Invalidate();
  // The plotting rectangle moved.
  AxisTransformsInvalidate();
}

TkyxGraphSelection* TkyxGraph::Selection() {
  if (FSelection == nullptr) {
    FSelection = Create<TkyxGraphSelection>(static_cast<TPersistent*>(this));
    FSelection->PropertyChangeNotificationAdd(
        TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraph::SelectionChanged));
  }
  return FSelection;
}

void TkyxGraph::SelectionSet(TkyxGraphSelection* AValue) { Selection()->Assign(AValue); }

TBitmap* TkyxGraph::SelectionBitmap() { return Selection()->HighlightBitmapGet(); }

void TkyxGraph::SelectionChanged(TObject* ASender, TObject*, TObject* AInitiator, const std::string& APropertyName) {
  if (ComponentState().Contains(csDestroying)) return;
  // This name carries a request, not a change. When the graph's own selection sends it with the
  // graph as initiator, the cached selection data is dropped and the method returns, with neither
  // the owner's event nor a repaint.
  if (ASender == FSelection && AInitiator == this && APropertyName == "SelectionInvalidateAll") {
    SelectionInvalidate();
    return;
  }
  if (OnSelectionChanged) OnSelectionChanged(this);
  Invalidate();
}

void TkyxGraph::DefaultNotifyHandler(TObject*, TObject*, TObject*, const std::string&) {
  if (ComponentState().Contains(csDestroying)) return;
  Invalidate();
}

void TkyxGraph::SelectionInvalidate() {
  // Visits the layers and curves that already exist and creates none. It asks for no repaint, so
  // callers that need one call Invalidate themselves.
  for (TkyxGraphLayer* layer : FLayers)
    if (layer != nullptr) layer->SelectionInvalidate();
  if (FDataLayers != nullptr)
    for (int32_t i = 0; i < FDataLayers->Count(); ++i)
      if (TkyxGraphLayer_Data* layer = FDataLayers->ItemGet(i)->DataLayerExisting()) layer->SelectionInvalidate();
}

// To be called whenever ClientRect or GraphRect starts to give another answer: on a margin change,
// on a resize, and at both ends of painting a copy. Reading FLayers directly keeps it from
// creating axes that nobody has asked for.
void TkyxGraph::AxisTransformsInvalidate() {
  for (TkyxGraphLayerType type : {gltAxis_Bottom, gltAxis_Top, gltAxis_Left, gltAxis_Right}) {
    auto* axis = static_cast<TkyxGraphLayer_Axis*>(FLayers[type]);
    if (axis != nullptr && axis->AxisLineGet() != nullptr) axis->AxisLineGet()->CoordToDataTransformInvalidate();
  }
}

// --- Plain properties ----------------------------------------------------------------------

void TkyxGraph::FontNameSet(const std::string& AValue) {
  if (AValue == FFontName) return;
  FFontName = AValue;
  SelectionInvalidate();
  Invalidate();
}

void TkyxGraph::ModeSet(TkyxGraphMode AValue) {
  if (AValue == FMode) return;
  FMode = AValue;
  // Cross lines the user cannot see are put where design mode shows them:
  // in the middle of the bottom and the left axis.
  if (FMode == gmDesign && !CrossLines()->IsVisibleToUserCheck()) {
    TkyxGraphLayer_AxisLine_Base* bottom = Axis_Bottom()->AxisLineGet();
    TkyxGraphLayer_AxisLine_Base* left = Axis_Left()->AxisLineGet();
    // The midpoint is taken in data units and then converted to a coordinate: a bottom range of 20
    // to 60 gives the value 40, and the vertical cross line goes where the axis places 40.
    const double x = bottom->DataToCoord((bottom->Range_FromGet() + bottom->Range_ToGet()) / 2);
    const double y = left->DataToCoord((left->Range_FromGet() + left->Range_ToGet()) / 2);
    CrossLines()->CoordSet(x, y, false);
  }
  Selection()->Clear();
  Invalidate();
}

void TkyxGraph::SetShowHint(bool /*AValue*/) { TCustomControl::SetShowHint(false); }

int64_t TkyxGraph::MouseMovePointPacked() const { return GraphMouseMovePointPack(FMouseMovePoint); }

void TkyxGraph::MouseMovePointPackedSet(int64_t AValue) { FMouseMovePoint = GraphMouseMovePointUnpack(AValue); }

void TkyxGraph::LinkAddingSet(bool AValue) {
  if (AValue == FLinkAdding) return;
  FLinkAdding = AValue;
  // Listeners learn of the change by property name; no repaint is requested here. The flag itself
  // takes effect in PaintPasses, where it allows the dotted link line while a block comment is
  // being moved.
  if (!ComponentState().Contains(csDestroying)) PropertyChangedOf(this, "LinkAdding");
}

void TkyxGraph::FontChangeIgnore(TObject* /*ASender*/) {}

// --- Brackets --------------------------------------------------------------------------------

void TkyxGraph::BeginUpdate() { ++FUpdateCount; }

// Brackets nest, and requests made inside them merge into one. After two BeginUpdate calls and
// three Invalidate calls the counts are 2 and 3; the first EndUpdate leaves 1 and 3 and does
// nothing, the second reaches 0, clears the 3 and invalidates once.
void TkyxGraph::EndUpdate() {
  --FUpdateCount;
  // An unmatched close is the caller's fault: reported, nothing repaired.
  KYX_ASSERT(FUpdateCount >= 0);
  if (FUpdateCount <= 0 && FUpdateLockedCount > 0) {
    FUpdateLockedCount = 0;
    // While OnRecalcLayout runs inside a paint, the changes it makes go into that same paint, so
    // the held-back requests are cleared without asking for another one.
    if (FRecalcLayoutPendingCount <= 0) Invalidate();
  }
}

// --- The scope's bracket

TkyxGraphUpdateBracket::TkyxGraphUpdateBracket(TkyxGraph& AGraph)
    : FGraph(AGraph), FUncaughtAtBegin(std::uncaught_exceptions()) {
  FGraph.BeginUpdate();
}

// Destructors are noexcept by default, so without noexcept(false) an exception from EndUpdate
// would end the program and never reach the caller.
TkyxGraphUpdateBracket::~TkyxGraphUpdateBracket() noexcept(false) {
  // Compares with the count at the start, not with zero, because a bracket may itself be opened
  // while an exception is unwinding the stack. Opened at 1 and closed at 1, its scope ended
  // normally and errors may leave; closed at 2, a new exception is passing through.
  if (std::uncaught_exceptions() <= FUncaughtAtBegin) {
    FGraph.EndUpdate();
    return;
  }
  // A second exception leaving a destructor during unwinding would call std::terminate, so a
  // failure to close the bracket is swallowed here.
  try {
    FGraph.EndUpdate();
  } catch (...) {
    // The exception that leaves the scope is the one to report.
  }
}

void TkyxGraph::Invalidate() {
  // Tested before FPainting, so a request made in a bracket during a paint is still counted. When
  // that bracket closes, EndUpdate calls back here and the check below drops it.
  if (FUpdateCount > 0) {
    ++FUpdateLockedCount;
    return;
  }
  // Layers may change properties while they are being painted; passing such requests on would make
  // each paint schedule the next.
  if (FPainting) return;
  TCustomControl::Invalidate();
}

// --- Geometry ----------------------------------------------------------------------------------

bool TkyxGraph::PaintCopyCheck() const { return ControlState().Contains(csPaintCopy); }

TRect TkyxGraph::ClientRect() {
  // The order of the answers counts. During a copy the target's area wins over the window's, so
  // layout code that goes through ClientRect follows the target without knowing of it. A control
  // without a window answers from its stored size.
  if (FPCustomRect != nullptr) return *FPCustomRect;
  if (HandleAllocated()) return TCustomControl::ClientRect();
  return TRect{0, 0, Width(), Height()};
}

TRect TkyxGraph::GraphRect() {
  TRect result = ClientRect();
  TkyxGraphMargin* margin = Margin();
  TRect margins{margin->Left(), margin->Top(), margin->Right(), margin->Bottom()};
  // Margins are held in screen pixels and are converted to the target's resolution for a copy;
  // otherwise they would come out too narrow on a finer device.
  if (PaintCopyCheck()) margins = TkyxScreen::ToCanvasR(margins, *Canvas());
  result.Left += margins.Left;
  result.Top += margins.Top;
  result.Right -= margins.Right;
  result.Bottom -= margins.Bottom;
  // Margins wider than the control turn the rectangle inside out, and swapping the edges keeps
  // Left <= Right and Top <= Bottom. A width of 30 with margins of 20 on both sides gives Left 20
  // and Right 10, which become 10 and 20.
  if (result.Right < result.Left) std::swap(result.Left, result.Right);
  if (result.Top >= result.Bottom) std::swap(result.Top, result.Bottom);
  return result;
}

TPoint TkyxGraph::PointToCurrentClientRect(const TPoint& APoint) {
  // Outside a copy there is nothing to convert. Points with a zero or negative coordinate also
  // come back unchanged, even during a copy.
  if (APoint.X <= 0 || APoint.Y <= 0 || FPCustomRect == nullptr || !PaintCopyCheck()) return APoint;
  // Asks the base class directly, because the graph's own ClientRect would return the copy's
  // rectangle here and the scale would always be 1. An empty answer is replaced by the stored
  // size.
  TRect own = HandleAllocated() ? TCustomControl::ClientRect() : TRect{};
  if (own.IsEmpty()) own = TRect{0, 0, Width(), Height()};
  const TRect custom = *FPCustomRect;
  if (own.Width() == 0 || own.Height() == 0) return APoint;
  // Scales the pixel's centre by the ratio of the two widths. With an own width of 400 starting at
  // 0 and a target from 100 to 900, X = 101 gives 100.5 * 800 / 400 = 201, and adding the target's
  // left edge yields 301.
  const double x = (APoint.X - 0.5 - own.Left) * custom.Width() / own.Width();
  const double y = (APoint.Y - 0.5 - own.Top) * custom.Height() / own.Height();
  constexpr double CLimit = std::numeric_limits<int32_t>::max();
  // Checked before rounding, so that Round gets a finite value within the 32-bit range. Adding the
  // target's offset can still leave that range, so the sums are held in 64 bits and tested again
  // below.
  if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) >= CLimit || std::abs(y) >= CLimit) return APoint;
  const int64_t rx = Round(x) + custom.Left;
  const int64_t ry = Round(y) + custom.Top;
  if (rx != static_cast<int32_t>(rx) || ry != static_cast<int32_t>(ry)) return APoint;
  return TPoint{static_cast<int32_t>(rx), static_cast<int32_t>(ry)};
}

void TkyxGraph::Resize() {
  // A control without a window hears no WM_SIZE; its plotting rectangle
  // changed all the same.
  if (!HandleAllocated()) {
    SelectionInvalidate();
    AxisTransformsInvalidate();
  }
  TCustomControl::Resize();
}

// --- Painting ------------------------------------------------------------------------------------

void TkyxGraph::Paint() {
  // A nested call returns at once: the outer paint is still drawing into the shared bitmap.
  if (!Visible() || FPainting) return;
  // Lowers the flag however the paint ends, exceptions included. Left raised, it would make every
  // later Paint return early and every unbracketed Invalidate do nothing.
  struct TPaintingScope {
    bool& Flag;
    ~TPaintingScope() { Flag = false; }
  } scope{FPainting};
  FPainting = true;
  PaintTo_(*Canvas());
}

void TkyxGraph::PaintTo_(TCanvas& ACanvas) {
  // Step 1: a copy paints into the target's area.
  struct TCustomRectScope {
    TkyxGraph& Graph;
    bool Active = false;
    // Does nothing for an ordinary paint. After a copy the pointer is cleared first and the
    // transforms are invalidated second, so that they are next computed from the control's own
    // area and not from the target's.
    ~TCustomRectScope() {
      if (!Active) return;
      Graph.FPCustomRect = nullptr;
      Graph.AxisTransformsInvalidate();
    }
  } customRect{*this};
  if (PaintCopyCheck()) {
    // The control's canvas draws on the target now: its font takes the
    // target's resolution, to which the margins and texts scale.
    ACanvas.Font()->SetPixelsPerInch(ACanvas.PixelsPerInch());
    FCustomRect = ACanvas.ClipRect();
    FPCustomRect = &FCustomRect;
    customRect.Active = true;
    // From here on ClientRect answers with the target's area, so transforms computed for the
    // window no longer fit.
    AxisTransformsInvalidate();
  }
  // Step 2.
  const TRect graphRect = GraphRect();
  // Steps 3 to 17; a failure ends them, and what was painted is shown.
  try {
    const TRect client = ClientRect();
    // The bitmap is kept between paints and rebuilt when the client size differs, so a copy at
    // another size replaces it and the next window paint replaces it again.
    if (FBitmap == nullptr || FBitmap->Width() != client.Width() || FBitmap->Height() != client.Height()) {
      delete FBitmap;
      FBitmap = nullptr;
      // Held in a local pointer until it is fully set up: if sizing it fails, it is deleted and
      // FBitmap stays null, in which case nothing is drawn below.
      auto* bitmap = new TBitmap();
      try {
        bitmap->SetPixelFormat(pf32bit);
        bitmap->SetSize(client.Width(), client.Height());
        TCanvas* canvas = bitmap->Canvas();
        canvas->SetPen(ACanvas.Pen());
        canvas->SetBrush(ACanvas.Brush());
        canvas->SetFont(ACanvas.Font());
      } catch (...) {
        delete bitmap;
        throw;
      }
      FBitmap = bitmap;
    }
    // A bitmap kept from a paint at another resolution draws at this one.
    FBitmap->Canvas()->Font()->SetPixelsPerInch(ACanvas.Font()->PixelsPerInch());
    PaintPasses(*FBitmap->Canvas(), graphRect);
  } catch (const std::exception&) {
    // Step 19: discarded; the passes painted so far are shown below.
  }
  if (FBitmap != nullptr) {
    TCanvas& canvas = *FBitmap->Canvas();
    const TRect bitmapRect = Graph_BitmapRect(*FBitmap);
    // Step 20: the focus frame.
    if (Screen()->ActiveControl() == this) {
      canvas.Brush()->SetStyle(bsSolid);
      canvas.Brush()->SetColor(clHighlight);
      const TRect& r = bitmapRect;
      // FillRect leaves out the right and bottom edges, so each call fills a strip one pixel wide.
      // In a bitmap 400 by 300 the lower strip covers row 299 and the right one column 399.
      canvas.FillRect(TRect{r.Left, r.Top, r.Right, r.Top + 1});
      canvas.FillRect(TRect{r.Left, r.Bottom - 1, r.Right, r.Bottom});
      canvas.FillRect(TRect{r.Left, r.Top, r.Left + 1, r.Bottom});
      canvas.FillRect(TRect{r.Right - 1, r.Top, r.Right, r.Bottom});
    }
    // Step 21: the watermark, written in the control's font.
    if (OnWatermarkDraw) {
      // The bitmap's canvas outlives this paint, so the watermark's font must not stay on it. The
      // saved font is declared before the restoring scope and so is destroyed after it, also when
      // the handler throws.
      TFont saved;
      saved.Assign(canvas.Font());
      struct TFontRestore {
        TCanvas& Canvas;
        TFont& Saved;
        ~TFontRestore() { Canvas.Font()->Assign(&Saved); }
      } restore{canvas, saved};
      CanvasFontAssign(canvas, *Font());
      OnWatermarkDraw(canvas, canvas.ClipRect(), graphRect);
    }
    // Step 22.
    ACanvas.Draw(0, 0, FBitmap);
  }
  // Step 23 runs as the scope ends; step 24:
  FPaintLastTime = TkyxHighResolutionTimeProvider::GetCurrentTime();
}

void TkyxGraph::PaintPasses(TCanvas& ACanvas, const TRect& AGraphRect) {
  const TRect clipRect = ACanvas.ClipRect();
  // Step 4: the owner's layout goes into this paint.
  if (OnRecalcLayout) {
    struct TRecalcScope {
      int32_t& Count;
      ~TRecalcScope() { --Count; }
    } recalc{FRecalcLayoutPendingCount};
    // Raised while the owner's handler runs, so that an EndUpdate inside it asks for no further
    // paint; the scope lowers it again even if the handler throws.
    ++FRecalcLayoutPendingCount;
    (void)OnRecalcLayout(this);
  }
  // Begun after the layout handler, so curves the handler adds or shows take part in this round.
  TGraphDataLayersPaintRound paintRound{FDataLayers};
  // Step 5.
  if (TkyxGraphLayer* background = FLayers[gltBackground]) background->PaintTo(ACanvas);
  // Step 6.
  if (OnBackgroundDraw) OnBackgroundDraw(ACanvas, clipRect, AGraphRect);
  // Steps 7 and 8: behind a selected curve the others are drawn first,
  // disabled.
  const bool curveSelected = Graph_DataLayerSelectedCheck(FDataLayers);
  if (curveSelected) Graph_DataLayersPaint(ACanvas, FDataLayers, gdlfUnselected, gldpmDisabled);
  // Step 9.
  ACanvas.Font()->SetName(FFontName);
  // Unselected fixed layers go beneath the curves; the selected ones are left for step 15, which
  // puts them on top. The font name is set again before each such group because the layers painted
  // in between share the canvas font.
  PaintFixedLayers(ACanvas, false);
  // Step 10.
  if (curveSelected)
    Graph_DataLayersPaint(ACanvas, FDataLayers, gdlfSelected, gldpmSelected);
  else
    Graph_DataLayersPaint(ACanvas, FDataLayers, gdlfAll, gldpmNormal);
  // Step 11.
  if (TkyxGraphLayer* rangeSelection = FLayers[gltRangeSelection]) rangeSelection->PaintTo(ACanvas);
  // Step 12: selected cross lines have no pass of their own.
  ACanvas.Font()->SetName(FFontName);
  if (TkyxGraphLayer* crossLines = FLayers[gltCrossLines])
    if (!crossLines->SelectedGet()) crossLines->PaintTo(ACanvas);
  // Step 13.
  if (FLinkAdding && dynamic_cast<TkyxGraphComment_BlockFloat*>(FMovingGraphComment) != nullptr)
    PaintLinkAdding(ACanvas);
  // Step 14.
  if (FZoomingByMouse) PaintZoomRectangle(ACanvas, AGraphRect);
  // Step 15.
  ACanvas.Font()->SetName(FFontName);
  PaintFixedLayers(ACanvas, true);
  // A selected range selection is painted twice: in step 11 above the curves, and again here above
  // the selected fixed layers.
  if (TkyxGraphLayer* rangeSelection = FLayers[gltRangeSelection])
    if (rangeSelection->SelectedGet()) rangeSelection->PaintTo(ACanvas);
  // Step 16.
  ACanvas.Font()->SetName(FFontName);
  // The comments layer in the pass of its own state, unselected or selected:
  // one paint either way.
  if (TkyxGraphLayer* comments = FLayers[gltComments]) comments->PaintTo(ACanvas);
  // Step 17.
  if (FPaintLog != nullptr) PaintLogDraw(ACanvas);
}

void TkyxGraph::PaintFixedLayers(TCanvas& ACanvas, bool ASelected) {
  bool axesReached = false;
  for (TkyxGraphLayerType type : CGraph_PassOrder) {
    if (Graph_LayerTypeIsAxis(type)) {
      // The pass order lists all four axes, but PaintAxes handles them as a group. The first
      // entry, gltAxis_Top, triggers it and the other three are skipped, so the axes lie between
      // the description and the bottom legend.
      if (axesReached) continue;
      axesReached = true;
      PaintAxes(ACanvas, ASelected);
      continue;
    }
    TkyxGraphLayer* layer = FLayers[type];
    if (layer == nullptr || layer->SelectedGet() != ASelected) continue;
    layer->PaintTo(ACanvas);
  }
}

void TkyxGraph::PaintAxes(TCanvas& ACanvas, bool ASelected) {
  TkyxGraphLayer_Axis* axes[TkyxGraphLayer_Axis_ByPositionCustom::Count];
  bool any = false;
  for (int32_t i = 0; i < TkyxGraphLayer_Axis_ByPositionCustom::Count; ++i) {
    axes[i] = FAxis->ItemGet(i);
    any = any || axes[i]->SelectedGet() == ASelected;
  }
  if (!any) return;
  // The kind of part is the outer loop and the axis the inner one, so the scale lines of all axes
  // in this pass are finished before any axis draws its text. Swapping the loops would let one
  // axis's lines run over another's labels.
  for (int32_t kind = galtScaleLines; kind <= galtAxisText; ++kind) {
    for (TkyxGraphLayer_Axis* axis : axes) {
      if (axis->SelectedGet() != ASelected) continue;
      // Tells the axis which of its parts the following PaintTo is for, so the two calls have to
      // stay together.
      axis->PaintLayerSet(static_cast<TkyxGraphAxis_LayerTypes>(kind));
      axis->PaintTo(ACanvas);
    }
  }
}

void TkyxGraph::PaintLinkAdding(TCanvas& ACanvas) {
  TkyxGraphSelection* selection = Selection();
  TPen* pen = ACanvas.Pen();
  pen->SetColor(selection->Color());
  // Half the selection size, but at least one pixel before scaling: a size of 5 gives 2, while a
  // size of 1 would give 0 and is raised to 1.
  pen->SetWidth(PixelsScaleByCanvas(std::max(1, selection->Size() / 2), ACanvas));
  pen->SetStyle(psDot);
  ACanvas.MoveTo(FMouseDownPoint.X, FMouseDownPoint.Y);
  ACanvas.LineTo(FMouseMovePoint.X, FMouseMovePoint.Y);
}

void TkyxGraph::PaintZoomRectangle(TCanvas& ACanvas, const TRect& AGraphRect) {
  TkyxGraphSelection* selection = Selection();
  TPen* pen = ACanvas.Pen();
  TkyxGraphLayer_CrossLines* crossLines = CrossLines();
  pen->SetColor(crossLines->Visible() ? crossLines->ColorGet() : selection->Color());
  pen->SetWidth(PixelsScaleByCanvas(1, ACanvas));
  pen->SetStyle(psDashDotDot);
  // Rectangle fills its inside with the current brush; the clear style leaves the outline alone
  // and keeps the curves below visible.
  ACanvas.Brush()->SetStyle(bsClear);
  ACanvas.Rectangle(FMouseDownPoint.X, FMouseDownPoint.Y, FMouseMovePoint.X, FMouseMovePoint.Y);
  pen->SetStyle(psSolid);
  const int32_t size = selection->Size();
  // A short upright stroke marks the zoom point once it is at least one selection size away from
  // the press point vertically. With a size of 6 and a press at Y = 100, a zoom point at 103 gets
  // none and one at 120 gets a stroke from 114 to 126, cut off at the plotting rectangle.
  if (std::abs(FZoomPoint.Y - FMouseDownPoint.Y) >= size) {
    ACanvas.MoveTo(FZoomPoint.X, std::max(FZoomPoint.Y - size, AGraphRect.Top));
    ACanvas.LineTo(FZoomPoint.X, std::min(FZoomPoint.Y + size, AGraphRect.Bottom));
  }
  if (std::abs(FZoomPoint.X - FMouseDownPoint.X) >= size) {
    ACanvas.MoveTo(std::max(FZoomPoint.X - size, AGraphRect.Left), FZoomPoint.Y);
    ACanvas.LineTo(std::min(FZoomPoint.X + size, AGraphRect.Right), FZoomPoint.Y);
  }
}

void TkyxGraph::PaintLogAdd(const Variant& AMessage, TColor AColor) {
  // The first message creates the log, and its existence is what makes PaintPasses draw it. Adding
  // a line requests no repaint, so it appears with the next paint.
  if (FPaintLog == nullptr) FPaintLog = std::make_unique<std::vector<TPaintLogLine>>();
  FPaintLog->push_back(TPaintLogLine{VarToStr(AMessage), AColor});
}

void TkyxGraph::PaintLogDraw(TCanvas& ACanvas) {
  constexpr int32_t CLineHeight = 14;
  const TRect clipRect = ACanvas.ClipRect();
  ACanvas.Brush()->SetStyle(bsClear);
  ACanvas.Font()->SetHeight(CLineHeight);
  int32_t y = 0;
  // Newest first, numbered by position in the log: of three lines, number 2 is drawn at Y = 0,
  // number 1 at 14 and number 0 at 28. Lines that would start below the clip rectangle are left
  // out.
  for (int32_t i = static_cast<int32_t>(FPaintLog->size()) - 1; i >= 0; --i) {
    if (y > clipRect.Bottom) break;
    const TPaintLogLine& line = (*FPaintLog)[static_cast<size_t>(i)];
    ACanvas.Font()->SetColor(line.Color);
    ACanvas.TextOut(0, y, IntToStr(i) + " : " + line.Text);
    y += CLineHeight;
  }
}

TColor TkyxGraph::InvisibleColorGet(TColor AElementColor) { return ColorFadedGet(this, AElementColor); }

// --- Messages and focus -------------------------------------------------------------------------

void TkyxGraph::WndProc(TMessage& AMessage) {
  switch (AMessage.Msg) {
    case WM_ERASEBKGND:
      // A nonzero result tells Windows that the background is already erased. Erasing it before
      // each paint would flicker, as the bitmap covers the area anyway.
      AMessage.Result = 1;
      return;
    case WM_SIZE:
      // The size decides the plotting rectangle, so cached shapes and transforms are dropped
      // before the base class handles the message. Resize does the same for a control that has no
      // window.
      SelectionInvalidate();
      AxisTransformsInvalidate();
      break;
    case WM_KEYUP:
      // Handled here completely: the return keeps the message from the base class.
      WMKeyUp(AMessage);
      return;
    default:
      break;
  }
  TCustomControl::WndProc(AMessage);
}

void TkyxGraph::DoEnter() {
  TCustomControl::DoEnter();
  // The focus frame is part of the painted bitmap, so gaining the focus needs a repaint to show it
  // and losing it needs one to remove it.
  Invalidate();
}

void TkyxGraph::DoExit() {
  TCustomControl::DoExit();
  BackgroundDeselect();
  Invalidate();
}

// --- Copies and streaming -----------------------------------------------------------------------

void TkyxGraph::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TkyxGraph*>(ADest);
  if (dest == nullptr) {
    TCustomControl::AssignTo(ADest);
    return;
  }
  // Opened on the target, so the setters below lead to at most one repaint there. The getters
  // create layers this graph did not have yet. Curves, comments, legends, description and mode are
  // not copied; the target keeps its own.
  TkyxGraphUpdateBracket bracket{*dest};
  dest->Axis_BottomSet(Axis_Bottom());
  dest->Axis_LeftSet(Axis_Left());
  dest->Axis_RightSet(Axis_Right());
  dest->Axis_TopSet(Axis_Top());
  dest->BackgroundSet(Background());
  dest->CrossLinesSet(CrossLines());
  dest->FontNameSet(FFontName);
  dest->HeaderTextSet(HeaderText());
  dest->MarginSet(Margin());
  dest->SelectionSet(Selection());
}

void TkyxGraph::ReadState(TReader& AReader) {
  // Loading sets many properties one after another; the bracket merges their repaint requests into
  // one, made when reading ends.
  TkyxGraphUpdateBracket bracket{*this};
  TCustomControl::ReadState(AReader);
}

// --- Registration -------------------------------------------------------------------------------

namespace {

void Graph_Initialize() { RegisterClass(TkyxGraph::StaticClass()); }

}  // namespace

void kyxGraph_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  // The check lets this function be called repeatedly: the unit is entered once under its name,
  // and later calls change nothing.
  if (!units->IsUnitRegistered(CGraph_UnitName)) units->UnitRegister(CGraph_UnitName, &Graph_Initialize, nullptr, 2, false);
}

}  // namespace kyx
