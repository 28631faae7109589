#pragma once
// The graph's range-selection layer: the user marks a part of the plot with
// the mouse, either a block (an X span by a Y span) or a range (a vertical
// band over the plot height for the X span and a horizontal band over the
// plot width for the Y span). The selection is drawn as a translucent
// highlight with a frame; its inside, edges and corners can be dragged; a
// left click outside or Escape (the graph) cancels it. Its hint tells, for
// each visible axis whose part of the selection lies under the mouse, the
// width, start and end in the axis's units.
//
//   // The graph passes its mouse events on:
//   bool handled = false;
//   graph->RangeSelection()->MouseDown(mbLeft, TShiftState{ssShift}, 100, 50, handled);
//   graph->RangeSelection()->MouseMove(TShiftState{ssShift, ssLeft}, 300, 80, handled);
//   graph->RangeSelection()->MouseUp(mbLeft, TShiftState{ssShift}, 300, 80, handled);
//   // After the next paint the data ranges tell the selection in data:
//   for (TkyxGraph_AxisDataRange* r : *layer->DataRanges()) use(r->From_(), r->To_());
//
// The coordinates are control pixels. The selection follows a resized plot
// area at every paint. The hint and the cursor use the rectangles of the
// last paint: a selection never painted is not under the mouse.
// User-interface thread only.

#include <cstdint>
#include <string>

#include "lib/Common/kyxDisplaySettingsDefs.h"
#include "lib/Graph/kyxGraphSelectableElement.h"
#include "lib/Graph/kyxGraphTypes.h"
#include "platform/rtl/Types.h"

namespace kyx {

class TBitmap;
class TCanvas;
class TkyxGraph;
class TkyxGraph_AxisDataRanges;
enum TMouseButton : uint8_t;
enum TShiftStateItem : uint8_t;
using TShiftState = TSet<TShiftStateItem>;

enum TkyxGraphSelectionState : uint8_t { kyxgssNone, kyxgssCreating, kyxgssCreated, kyxgssMoving };
KYX_DECLARE_ENUM_TYPEINFO(TkyxGraphSelectionState)
enum TkyxGraphSelectionType : uint8_t { kyxgstBlock, kyxgstRange };
KYX_DECLARE_ENUM_TYPEINFO(TkyxGraphSelectionType)

class TkyxGraphLayer_RangeSelection : public TkyxGraphLayer {
  KYX_DECLARE_CLASS(TkyxGraphLayer_RangeSelection, TkyxGraphLayer)
public:
  // Where a coordinate lies against a selection's extent on one axis: before
  // it, on its lower edge, inside, on its upper edge, after it.
  enum TkyxPointToRangeRelationship : uint8_t { kyxptrrBelow, kyxptrrMin, kyxptrrInner, kyxptrrMax, kyxptrrAbove };
  using TkyxPointToRangeRelationships = TSet<TkyxPointToRangeRelationship>;

  // AOwner: the graph.
  explicit TkyxGraphLayer_RangeSelection(TPersistent* AOwner);
  // Frees the work bitmap and the data-range list.
  ~TkyxGraphLayer_RangeSelection() override;
  // Creates the data-range list, then the layer's construction.
  void AfterConstruction() override;

  // --- Mouse (the graph calls these); AHandled: the layer took the event.
  void MouseDown(TMouseButton AButton, TShiftState AShift, int32_t AX, int32_t AY, bool& AHandled);
  void MouseMove(TShiftState AShift, int32_t AX, int32_t AY, bool& AHandled);
  void MouseUp(TMouseButton AButton, TShiftState AShift, int32_t AX, int32_t AY, bool& AHandled);

  // Fits the selection to the plot area, registers its rectangles, draws
  // the highlight and the frame and keeps the data ranges (one per visible
  // axis the selection covers). Nothing while there is no selection.
  void PaintTo(TCanvas& ACanvas) override;

  // SelectionState := kyxgssNone.
  void Cancel();

  // The selection's rectangle (rounded points; a range spans the plot
  // height). Another type: EkyxCaseExpressionNotHandled.
  TRect SelectionRectByTypeGet(TkyxGraphSelectionType AType);
  TRect SelectionRectGet() { return SelectionRectByTypeGet(FSelectionType); }

  // The relationship of APoint to the range ARangePoint1..ARangePoint2 (in
  // either order): edges grab up to AMaxDeviation outside and up to
  // min(AMaxDeviation, 40 % of the range) inside.
  static TkyxPointToRangeRelationship PointToRangeRelationshipGet(double APoint, double ARangePoint1,
                                                                  double ARangePoint2, double AMaxDeviation);
  static TkyxPointToRangeRelationship PointToRangeRelationshipGet(TkyxCanvasCoordinateAxis AAxis,
                                                                  const TkyxCanvasCoordinatePoint& APoint,
                                                                  const TkyxCanvasCoordinatePoint& ARangePoint1,
                                                                  const TkyxCanvasCoordinatePoint& ARangePoint2,
                                                                  double AMaxDeviation);
  // The graph selection's Size x 0.7: how far an edge grabs.
  double MaxDeviationGet() const;

  // The cursor of the relationships of the last mouse position.
  TCursor CursorGet() const override;
  // gmView and gmDesign.
  TkyxGraphModes SelectableInModesGet() const override;
  static TkyxGraphLayerType Type_Get() { return gltRangeSelection; }
  static TkyxGraphLayerClass ClassRef() { return ClassRefOf<TkyxGraphLayer_RangeSelection>(); }
  TkyxGraphLayerClass ClassRefGet() const override { return ClassRef(); }

  // --- Properties
  // Published, read-only: one axis data range per visible axis covered.
  TkyxGraph_AxisDataRanges* DataRanges() const { return FDataRanges; }
  // Lines "<axis> range" ": <delta> (<from> to <to>)" of the data ranges
  // under the last mouse position, captions padded with no-break spaces.
  std::string Hint();
  // Visible and a selection exists.
  bool IsActive() const;
  // (smaller rounded X, smaller rounded Y) and (larger, larger).
  TPoint RawCoordFrom() const;
  TPoint RawCoordTo() const;
  TkyxGraphSelectionState SelectionState() const { return FSelectionState; }
  void SelectionStateSet(TkyxGraphSelectionState AValue);
  TkyxGraphSelectionType SelectionType() const { return FSelectionType; }
  void SelectionTypeSet(TkyxGraphSelectionType AValue) { FSelectionType = AValue; }
  // Plain storage for callers.
  TPoint _CoordFrom() const { return FCoordFrom; }
  void _CoordFromSet(const TPoint& AValue) { FCoordFrom = AValue; }
  TPoint _CoordTo() const { return FCoordTo; }
  void _CoordToSet(const TPoint& AValue) { FCoordTo = AValue; }

  // The two points of the selection, announced as "CoordStart" and
  // "CoordCurrent" when they change (exact comparison).
  const TkyxCanvasCoordinatePoint& CoordStart() const { return FCoord[0]; }
  void CoordStartSet(const TkyxCanvasCoordinatePoint& AValue);
  const TkyxCanvasCoordinatePoint& CoordCurrent() const { return FCoord[1]; }
  void CoordCurrentSet(const TkyxCanvasCoordinatePoint& AValue);
  // The last position given to MouseMove.
  const TkyxCanvasCoordinatePoint& CoordMouse() const { return FCoordMouse; }
  // The plot area the points were last fitted to.
  const TRect& GraphScaleRectLast() const { return FGraphScaleRectLast; }

  // The owning graph (consistency check).
  TkyxGraph* GraphGet() const;

protected:
  // The points: equal when X and Y are equal; else stored and announced.
  bool PropertyUpdateCustom(const TTypeInfo* ATypeInfo, const std::string& APropertyName, void* AField,
                            const void* ANewValue, TkyxPropertyUpdateNotificationFailedAction AAction) override;
  // Visible; state kyxgssNone without announcement.
  void Initialize() override;

private:
  // An axis data range re-applying its data after a zoom raises
  // FDataRangesReapplying while it moves the edges.
  friend class TkyxGraph_AxisDataRange;

  struct TMouseDownPointState {
    double Coord = 0;
    TkyxPointToRangeRelationship Relationship = kyxptrrBelow;
  };

  // Scales the points to the current plot area (first step of a paint).
  void GraphScaleRectFit();
  void DataRangesUpdate(uint8_t AFlags);
  // Moves the points by the mouse while dragging an edge or the inside.
  void SelectionDrag(double AX, double AY);
  void HighlightDraw(TCanvas& ACanvas, TBitmap* ABitmap, const TRect& AClip, const TRect& AClient);

  TkyxCanvasCoordinatePoint FCoord[2];
  TPoint FCoordFrom;
  TPoint FCoordTo;
  TkyxCanvasCoordinatePoint FCoordMouse;
  TkyxPointToRangeRelationships FMouseDownPointRelationships;
  TMouseDownPointState FMouseDownPointState[2];
  TkyxGraph_AxisDataRanges* FDataRanges = nullptr;
  TRect FGraphScaleRectLast;
  TBitmap* FSelectionBitmapTemp = nullptr;
  TkyxGraphSelectionState FSelectionState = kyxgssNone;
  TkyxGraphSelectionType FSelectionType = kyxgstBlock;
  // Above 0 while an axis data range moves the edges back onto its data
  // after its axis changed: the other ranges keep their caches meanwhile.
  int32_t FDataRangesReapplying = 0;
};

void kyxGraphLayer_RangeSelection_UnitRegister();

}  // namespace kyx
