/*
 * Lets the user drag out a selection on a graph with the mouse, then resize, move, paint and
 * describe it. Two raw points, FCoord[0] and FCoord[1], hold the selection in either order, and
 * the mouse handlers change them while stepping FSelectionState from none through creating to
 * created, with moving during a later drag. MouseDown must run first, because it records which
 * edge or inner part was pressed and MouseMove relies on that record. PaintTo refits the points to
 * a resized plot area, rebuilds the selection regions, draws the highlight and refreshes the axis
 * data ranges that Hint later turns into text.
 */
#include "lib/Graph/kyxGraphLayer_RangeSelection.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Graph/Utils/kyxGraphUtils.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "lib/Graph/kyxGraphUpdateBracket.h"
#include "lib/Graph/kyxGraph_AxisDataRanges.h"
#include "lib/Graph/kyxGraphRangeSelectionText.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Controls.h"
#include "platform/rtl/Format.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxGraphSelectionState, "kyxgssNone", "kyxgssCreating", "kyxgssCreated", "kyxgssMoving")
KYX_ENUM_TYPEINFO(TkyxGraphSelectionType, "kyxgstBlock", "kyxgstRange")

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_RangeSelection) {
  using T = TkyxGraphLayer_RangeSelection;
  b.Prop("DataRanges", &T::DataRanges);
}

namespace {

constexpr char CUnitName[] = "kyxGraphLayer_RangeSelection";

using TRel = TkyxGraphLayer_RangeSelection::TkyxPointToRangeRelationship;

// Row: relationship on X; column: relationship on Y.
constexpr TCursor CCursors[5][5] = {
    {crDefault, crSizeNS, crSizeAll, crSizeNS, crDefault},
    {crSizeWE, crSizeNWSE, crSizeWE, crSizeNESW, crSizeWE},
    {crSizeAll, crSizeNS, crSizeAll, crSizeNS, crSizeAll},
    {crSizeWE, crSizeNESW, crSizeWE, crSizeNWSE, crSizeWE},
    {crDefault, crSizeNS, crSizeAll, crSizeNS, crDefault},
};

// Each axis also serves as an index into FMouseDownPointState, so X and Y are pressed and dragged
// independently.
constexpr TkyxCanvasCoordinateAxis CAxes[2] = {kyxccaX, kyxccaY};

TRect Intersection(const TRect& A, const TRect& B) {
  TRect r;
  IntersectRect(r, A, B);
  return r;
}

void RegisterClasses() { RegisterClass(TkyxGraphLayer_RangeSelection::StaticClass()); }

}  // namespace

// --- Construction ----------------------------------------------------------------

TkyxGraphLayer_RangeSelection::TkyxGraphLayer_RangeSelection(TPersistent* AOwner) : TkyxGraphLayer(AOwner) {}

// The ranges field is set to null before the object is deleted, so code reached during that
// deletion finds null instead of a half-destroyed object.
TkyxGraphLayer_RangeSelection::~TkyxGraphLayer_RangeSelection() {
  delete FSelectionBitmapTemp;
  FSelectionBitmapTemp = nullptr;
  TkyxGraph_AxisDataRanges* ranges = FDataRanges;
  FDataRanges = nullptr;
  delete ranges;
}

// The ranges exist before the inherited step runs, so whatever that step triggers already finds
// them.
void TkyxGraphLayer_RangeSelection::AfterConstruction() {
  FDataRanges = Create<TkyxGraph_AxisDataRanges>();
  TkyxGraphLayer::AfterConstruction();
}

// The state is assigned directly: SelectionStateSet would need the owning graph and would announce
// a change.
void TkyxGraphLayer_RangeSelection::Initialize() {
  TkyxGraphLayer::Initialize();
  FSelectionState = kyxgssNone;
}

// The layer works only when owned by a TkyxGraph. Callers use the result without a null test of
// their own.
TkyxGraph* TkyxGraphLayer_RangeSelection::GraphGet() const {
  auto* graph = dynamic_cast<TkyxGraph*>(Owner());
  KYX_ASSERT(graph != nullptr);
  return graph;
}

// --- Properties ------------------------------------------------------------------

bool TkyxGraphLayer_RangeSelection::IsActive() const { return Visible() && FSelectionState != kyxgssNone; }

// Takes the smaller value of each axis separately, so the drag direction does not matter. With the
// points (50, 10) and (20, 40) this gives (20, 10), and RawCoordTo gives (50, 40), a corner that
// neither point needs to lie on.
TPoint TkyxGraphLayer_RangeSelection::RawCoordFrom() const {
  const TPoint a = TkyxCanvasCoordinatePoint::ToPoint(FCoord[0]);
  const TPoint b = TkyxCanvasCoordinatePoint::ToPoint(FCoord[1]);
  return {std::min(a.X, b.X), std::min(a.Y, b.Y)};
}

TPoint TkyxGraphLayer_RangeSelection::RawCoordTo() const {
  const TPoint a = TkyxCanvasCoordinatePoint::ToPoint(FCoord[0]);
  const TPoint b = TkyxCanvasCoordinatePoint::ToPoint(FCoord[1]);
  return {std::max(a.X, b.X), std::max(a.Y, b.Y)};
}

// Index 0 is the point where the drag began and index 1 the one that follows the mouse. The type
// info passed here is the one PropertyUpdateCustom checks before casting the untyped pointers.
void TkyxGraphLayer_RangeSelection::CoordStartSet(const TkyxCanvasCoordinatePoint& AValue) {
  PropertyUpdate_t(detail::PropertyUpdateTypeInfo<TkyxCanvasCoordinatePoint>(), "CoordStart", &FCoord[0], &AValue);
}

void TkyxGraphLayer_RangeSelection::CoordCurrentSet(const TkyxCanvasCoordinatePoint& AValue) {
  PropertyUpdate_t(detail::PropertyUpdateTypeInfo<TkyxCanvasCoordinatePoint>(), "CoordCurrent", &FCoord[1], &AValue);
}

bool TkyxGraphLayer_RangeSelection::PropertyUpdateCustom(const TTypeInfo* ATypeInfo, const std::string& APropertyName,
                                                         void* AField, const void* ANewValue,
                                                         TkyxPropertyUpdateNotificationFailedAction AAction) {
  // Only coordinate points are compared and copied here. Any other type must go to the base class,
  // since the casts below would misread it.
  if (ATypeInfo != detail::PropertyUpdateTypeInfo<TkyxCanvasCoordinatePoint>())
    return TkyxGraphLayer::PropertyUpdateCustom(ATypeInfo, APropertyName, AField, ANewValue, AAction);
  auto* field = static_cast<TkyxCanvasCoordinatePoint*>(AField);
  const auto* value = static_cast<const TkyxCanvasCoordinatePoint*>(ANewValue);
  // Exact comparison: a NaN coordinate is never equal.
  if (field->X == value->X && field->Y == value->Y) return false;
  // The field is written between the two notifications, so the first one still sees the old value
  // and the second one the new.
  PropertyChanging(APropertyName);
  *field = *value;
  PropertyChanged(APropertyName);
  return true;
}

// Returning to kyxgssNone is more than a state change: it also deselects the layer and drops its
// regions. Other transitions only update the property.
void TkyxGraphLayer_RangeSelection::SelectionStateSet(TkyxGraphSelectionState AValue) {
  TkyxGraph* graph = GraphGet();
  // A selection about to begin uses the present plot area as its reference, from which
  // GraphScaleRectFit later scales the points.
  if (FSelectionState == kyxgssNone) FGraphScaleRectLast = graph->GraphRect();
  if (FSelectionState != kyxgssNone && AValue == kyxgssNone) {
    // The bracket spans all three changes, and the state changes last, so deselecting still
    // happens while the old state is in force.
    TkyxGraphUpdateBracket bracket{*graph};
    SelectedSet(false);
    SelectionRegionsClear();
    PropertyUpdateT("SelectionState", FSelectionState, AValue);
    return;
  }
  PropertyUpdateT("SelectionState", FSelectionState, AValue);
}

void TkyxGraphLayer_RangeSelection::Cancel() { SelectionStateSet(kyxgssNone); }

TkyxGraphModes TkyxGraphLayer_RangeSelection::SelectableInModesGet() const { return TkyxGraphModes{gmView, gmDesign}; }

// --- Geometry --------------------------------------------------------------------

double TkyxGraphLayer_RangeSelection::MaxDeviationGet() const { return GraphGet()->Selection()->Size() * 0.7; }

// Sorts the ends, then places the point in half-open zones. For a range of 100 to 200 and a
// deviation of 7, below 93 is Below, 93 up to 107 is Min, up to 193 is Inner, up to 207 is Max,
// and 207 onwards is Above. A NaN fails every comparison and ends as Above.
TkyxGraphLayer_RangeSelection::TkyxPointToRangeRelationship TkyxGraphLayer_RangeSelection::PointToRangeRelationshipGet(
    double APoint, double ARangePoint1, double ARangePoint2, double AMaxDeviation) {
  double a = ARangePoint1;
  double b = ARangePoint2;
  if (a > b) std::swap(a, b);
  if (APoint < a - AMaxDeviation) return kyxptrrBelow;
  // Inside the range an edge zone takes at most 40 percent, so a short range keeps a fifth of its
  // length for moving. For 10 to 20 with a deviation of 7 the margin is 4, leaving 14 up to 16 as
  // Inner. A range of zero length has no Inner zone.
  const double m = std::min(0.4 * (b - a), AMaxDeviation);
  if (APoint < a + m) return kyxptrrMin;
  if (APoint < b - m) return kyxptrrInner;
  if (APoint < b + AMaxDeviation) return kyxptrrMax;
  return kyxptrrAbove;
}

TkyxGraphLayer_RangeSelection::TkyxPointToRangeRelationship TkyxGraphLayer_RangeSelection::PointToRangeRelationshipGet(
    TkyxCanvasCoordinateAxis AAxis, const TkyxCanvasCoordinatePoint& APoint,
    const TkyxCanvasCoordinatePoint& ARangePoint1, const TkyxCanvasCoordinatePoint& ARangePoint2,
    double AMaxDeviation) {
  return PointToRangeRelationshipGet(APoint.ByAxis(AAxis), ARangePoint1.ByAxis(AAxis), ARangePoint2.ByAxis(AAxis),
                                     AMaxDeviation);
}

// A block is bounded on both axes, while a range takes only its X extent from the points and the
// full plot height from the graph.
TRect TkyxGraphLayer_RangeSelection::SelectionRectByTypeGet(TkyxGraphSelectionType AType) {
  const TPoint from = RawCoordFrom();
  const TPoint to = RawCoordTo();
  switch (AType) {
    case kyxgstBlock: return {from.X, from.Y, to.X, to.Y};
    case kyxgstRange: {
      const TRect graphRect = GraphGet()->GraphRect();
      return {from.X, graphRect.Top, to.X, graphRect.Bottom};
    }
  }
  // Reached only by a value outside the two handled enumerators.
  throw EkyxCaseExpressionNotHandled(this, "SelectionRectByTypeGet", "Unknown Selection Type",
                                     TypeInfo<TkyxGraphSelectionType>(), AType);
}

// The relationship values are table indexes, so their order must match the rows and columns of
// CCursors. Min on both axes selects the diagonal crSizeNWSE, and Inner on both selects crSizeAll.
TCursor TkyxGraphLayer_RangeSelection::CursorGet() const {
  const double dev = MaxDeviationGet();
  const TRel x = PointToRangeRelationshipGet(kyxccaX, FCoordMouse, FCoord[0], FCoord[1], dev);
  const TRel y = PointToRangeRelationshipGet(kyxccaY, FCoordMouse, FCoord[0], FCoord[1], dev);
  return CCursors[x][y];
}

// --- Mouse -----------------------------------------------------------------------

void TkyxGraphLayer_RangeSelection::MouseDown(TMouseButton AButton, TShiftState AShift, int32_t AX, int32_t AY,
                                              bool& AHandled) {
  bool inSel = MouseInSelection(TPoint{AX, AY});
  AHandled = AButton == mbLeft && (inSel || AShift.Contains(ssShift));
  // Forgets the part grabbed by an earlier press, otherwise a press outside the selection could go
  // on dragging it.
  FMouseDownPointRelationships = {};
  TkyxGraph* graph = GraphGet();
  // Shift begins a new selection even on top of an existing one, so it is tested before any
  // grabbing of edges. Alt held as well makes it a block.
  if (AShift.Contains(ssShift)) {
    TkyxGraphUpdateBracket bracket{*graph};
    CoordStartSet(TkyxCanvasCoordinatePoint::Create(AX, AY));
    // The second point starts one pixel away on both axes, which gives the selection an extent
    // before the mouse has moved.
    CoordCurrentSet(TkyxCanvasCoordinatePoint::Create(AX + 1, AY + 1));
    FSelectionType = AShift.Contains(ssAlt) ? kyxgstBlock : kyxgstRange;
    SelectionStateSet(kyxgssCreating);
    return;
  }
  if (inSel && AButton == mbLeft) {
    const TkyxCanvasCoordinatePoint press = TkyxCanvasCoordinatePoint::Create(AX, AY);
    const double dev = MaxDeviationGet();
    // Stores the press position and the zone for both axes. A press in the vertical band of a
    // range, far above the block, gives Inner on X and Below on Y, so the drag will shift X alone.
    for (TkyxCanvasCoordinateAxis axis : CAxes) {
      TMouseDownPointState& state = FMouseDownPointState[axis];
      state.Coord = press.ByAxis(axis);
      state.Relationship = PointToRangeRelationshipGet(axis, press, FCoord[0], FCoord[1], dev);
      FMouseDownPointRelationships.Include(state.Relationship);
    }
    // Below and Above mean that the axis was not grabbed. If nothing else remains, the press is
    // treated as one outside the selection and can cancel it in the next step.
    FMouseDownPointRelationships.Exclude(kyxptrrBelow);
    FMouseDownPointRelationships.Exclude(kyxptrrAbove);
    AHandled = !FMouseDownPointRelationships.Empty();
    if (!AHandled) inSel = false;
  }
  // A left press elsewhere discards the selection, except while the hint window is showing or
  // shown.
  if (!AHandled && !inSel && FSelectionState != kyxgssNone && AButton == mbLeft) {
    const TkyxHintWindowVisibilityStateType hint = graph->HintWindowShowed();
    if (hint != kyxhwvsShowing && hint != kyxhwvsShowed) Cancel();
  }
  if (AButton == mbRight && inSel && FSelectionState == kyxgssCreated && !SelectedGet()) SelectedSet(true);
}

void TkyxGraphLayer_RangeSelection::MouseMove(TShiftState AShift, int32_t AX, int32_t AY, bool& AHandled) {
  const bool left = AShift.Contains(ssLeft);
  const bool shift = AShift.Contains(ssShift);
  // Creating needs Shift as well as the left button, a created selection needs a grabbed part, and
  // a move already under way needs just the button.
  AHandled = left && ((shift && FSelectionState == kyxgssCreating) ||
                      (!FMouseDownPointRelationships.Empty() && FSelectionState == kyxgssCreated) ||
                      FSelectionState == kyxgssMoving);
  // Stored on every move, handled or not, because CursorGet and Hint read this position.
  FCoordMouse = TkyxCanvasCoordinatePoint::Create(AX, AY);
  // Letting go of Shift or of the left button before MouseUp has finished the selection abandons
  // it.
  if (FSelectionState == kyxgssCreating) {
    if (left && shift)
      CoordCurrentSet(FCoordMouse);
    else
      Cancel();
    return;
  }
  if (!AHandled) return;
  TkyxGraph* graph = GraphGet();
  // Until the graph reports a started drag the selection stays as it is, so a plain click does not
  // shift it.
  if (!graph->MouseDragStarted()) return;
  SelectionStateSet(kyxgssMoving);
  TkyxGraphUpdateBracket bracket{*graph};
  SelectionDrag(AX, AY);
}

// Applies the mouse position to the zones stored by MouseDown. An edge is set to the mouse
// position itself, whereas an inner grab shifts both points by the distance travelled.
void TkyxGraphLayer_RangeSelection::SelectionDrag(double AX, double AY) {
  const TkyxCanvasCoordinatePoint mouse = TkyxCanvasCoordinatePoint::Create(AX, AY);
  // Holding an edge on one axis blocks the inner move on the other. Pulling the left edge at
  // mid-height therefore changes the width without sliding the selection up or down.
  const bool edgeHeld = FMouseDownPointRelationships.Contains(kyxptrrMin) ||
                        FMouseDownPointRelationships.Contains(kyxptrrMax);
  for (TkyxCanvasCoordinateAxis axis : CAxes) {
    TMouseDownPointState& state = FMouseDownPointState[axis];
    const double m = mouse.ByAxis(axis);
    switch (state.Relationship) {
      case kyxptrrMin:
      case kyxptrrMax: {
        const double s = FCoord[0].ByAxis(axis);
        const double c = FCoord[1].ByAxis(axis);
        // The point on the grabbed side, chosen anew on every move; on a
        // tie the lower edge moves CoordCurrent, the upper CoordStart.
        bool moveStart;
        // With both points at 100 and the upper edge pulled to 105, CoordStart becomes 105. It is
        // then the larger one, so the next move picks it again and CoordCurrent stays at 100.
        if (s == c)
          moveStart = state.Relationship == kyxptrrMax;
        else
          moveStart = state.Relationship == kyxptrrMin ? s < c : s > c;
        if (moveStart)
          CoordStartSet(TkyxCanvasCoordinatePoint::Replace(FCoord[0], axis, m));
        else
          CoordCurrentSet(TkyxCanvasCoordinatePoint::Replace(FCoord[1], axis, m));
        break;
      }
      case kyxptrrInner: {
        if (edgeHeld) break;
        // The distance counts from the previous move, not from the press, which is why state.Coord
        // is advanced below. A press at 50 followed by moves to 53 and 57 adds 3 and then 4, in
        // total 7.
        const double d = m - state.Coord;
        CoordStartSet(TkyxCanvasCoordinatePoint::Add(FCoord[0], axis, d));
        CoordCurrentSet(TkyxCanvasCoordinatePoint::Add(FCoord[1], axis, d));
        state.Coord = m;
        break;
      }
      case kyxptrrBelow:
      case kyxptrrAbove: break;
    }
  }
}

void TkyxGraphLayer_RangeSelection::MouseUp(TMouseButton AButton, TShiftState AShift, int32_t AX, int32_t AY,
                                            bool& AHandled) {
  (void)AShift;
  AHandled = false;
  // Ends a creation or a move: the selection becomes created and selected, and the event counts as
  // handled.
  if (AButton == mbLeft && (FSelectionState == kyxgssCreating || FSelectionState == kyxgssMoving)) {
    AHandled = true;
    const bool creating = FSelectionState == kyxgssCreating;
    TkyxGraphUpdateBracket bracket{*GraphGet()};
    // Only a creation takes the release point. After a move the points stay where the last
    // SelectionDrag put them.
    if (creating) CoordCurrentSet(TkyxCanvasCoordinatePoint::Create(AX, AY));
    FMouseDownPointRelationships = {};
    SelectionStateSet(kyxgssCreated);
    SelectedSet(true);
    return;
  }
  // Without a drag to finish, a release only switches the selected flag. A left release outside
  // deselects but keeps the range itself.
  if (MouseInSelection(TPoint{AX, AY}) && FSelectionState == kyxgssCreated)
    SelectedSet(true);
  else if (AButton == mbLeft)
    SelectedSet(false);
}

// --- Painting --------------------------------------------------------------------

void TkyxGraphLayer_RangeSelection::GraphScaleRectFit() {
  const TRect p = GraphGet()->GraphRect();
  const TRect l = FGraphScaleRectLast;
  if (p == l) return;
  // While the plot area has no extent there is nothing to fit to: the
  // points and the last real area stay.
  if (p.Width() <= 0 || p.Height() <= 0) return;
  // A last area without extent cannot be scaled from: the new one is
  // taken over as it is.
  if (l.Width() <= 0 || l.Height() <= 0) {
    FGraphScaleRectLast = p;
    return;
  }
  // Maps the old plot area linearly onto the new one. If X ran from 0 to 100 and now runs from 10
  // to 210, the scale is 2 and the offset 10, so 30 becomes 70.
  const double sx = static_cast<double>(p.Width()) / l.Width();
  const double ox = p.Left - l.Left * sx;
  const double sy = static_cast<double>(p.Height()) / l.Height();
  const double oy = p.Top - l.Top * sy;
  // The extents are taken before scaling, because afterwards their sign, which tells the side each
  // point was on, may be lost.
  const double dX = FCoord[1].X - FCoord[0].X;
  const double dY = FCoord[1].Y - FCoord[0].Y;
  auto scaled = [&](const TkyxCanvasCoordinatePoint& APoint) {
    return TkyxCanvasCoordinatePoint::Create(detail::RoundHalfEven(APoint.X * sx + ox),
                                             detail::RoundHalfEven(APoint.Y * sy + oy));
  };
  // The points are written directly, bypassing the setters, and a single notification follows once
  // all of them fit the new area.
  FCoord[0] = scaled(FCoord[0]);
  FCoordMouse = scaled(FCoordMouse);
  FCoord[1] = scaled(FCoord[1]);
  // A selection never collapses by a resize.
  if (std::fabs(FCoord[1].X - FCoord[0].X) < 1 && std::fabs(dX) >= 1) FCoord[1].X += dX > 0 ? 1 : -1;
  // Points at 30 and 33 scaled by 0.1 both round to 3, so the second one is moved to 4, keeping
  // its side.
  if (std::fabs(FCoord[1].Y - FCoord[0].Y) < 1 && std::fabs(dY) >= 1) FCoord[1].Y += dY > 0 ? 1 : -1;
  FGraphScaleRectLast = p;
  PropertyChanged("CoordCurrent");
}

// Draws the whole bitmap across the client area and lets the clip region show just the wanted
// part. The clip region stays set on return, so the caller has to restore it.
void TkyxGraphLayer_RangeSelection::HighlightDraw(TCanvas& ACanvas, TBitmap* ABitmap, const TRect& AClip,
                                                  const TRect& AClient) {
  const TRegion region = TRegion::RectRegion(AClip);
  ACanvas.SelectClipRgn(&region);
  CanvasAlphaBlendDraw(*ABitmap->Canvas(), TRect{0, 0, ABitmap->Width(), ABitmap->Height()}, ACanvas, AClient);
}

void TkyxGraphLayer_RangeSelection::PaintTo(TCanvas& ACanvas) {
  if (FSelectionState == kyxgssNone) return;
  // Must precede any reading of the points, or a resized graph would be painted with coordinates
  // of its former plot area.
  GraphScaleRectFit();
  TkyxGraph* graph = GraphGet();
  TkyxGraphSelection* selection = graph->Selection();
  const TRect c = graph->ClientRect();
  const TRect p = graph->GraphRect();

  // The regions are rebuilt on every paint, so they follow the points as last fitted.
  SelectionRegionsClear();
  const TRect b = SelectionRectByTypeGet(kyxgstBlock);
  TRect h;
  if (FSelectionType == kyxgstRange) {
    // A range shows a horizontal band across the plot at the height of the selection, clipped to
    // the plot area. It is empty when the selection lies wholly above or below the plot.
    h = Intersection(TRect{p.Left, b.Top, p.Right, b.Bottom}, p);
    if (!h.IsEmpty()) SelectionRegionAdd(h);
  }
  const TRect band{b.Left, p.Top, b.Right, p.Bottom};
  const TRect current = FSelectionType == kyxgstBlock ? b : band;
  if (!current.IsEmpty()) SelectionRegionAdd(current);

  // Created on first use and kept for later paints; the destructor frees it.
  if (FSelectionBitmapTemp == nullptr) FSelectionBitmapTemp = selection->HighlightBitmapCreate(clDefault, 255);

  TBitmap* highlight = selection->HighlightBitmapGet();
  const TRect v = Intersection(band, p);
  const TRegion clientRegion = TRegion::RectRegion(c);
  try {
    if (FSelectionType == kyxgstBlock) {
      HighlightDraw(ACanvas, highlight, b, c);
    } else if (!h.IsEmpty() && !v.IsEmpty()) {
      // With both bands visible each is drawn from the temporary bitmap, so the shared highlight
      // can be reused unchanged for the overlap.
      BitmapTransparencyApply(*highlight, *FSelectionBitmapTemp, 70);
      HighlightDraw(ACanvas, FSelectionBitmapTemp, h, c);
      HighlightDraw(ACanvas, FSelectionBitmapTemp, v, c);
      // The crossing of the bands is drawn once more on top of both, which makes it stand out from
      // them.
      const TRect bp = Intersection(b, p);
      if (!bp.IsEmpty()) {
        BitmapTransparencyApply(*highlight, *FSelectionBitmapTemp, 60);
        HighlightDraw(ACanvas, FSelectionBitmapTemp, bp, c);
      }
    } else if (!h.IsEmpty()) {
      // Only one band meets the plot, for example when the user dragged beside it along an axis,
      // so the highlight is drawn directly.
      HighlightDraw(ACanvas, highlight, h, c);
    } else if (!v.IsEmpty()) {
      HighlightDraw(ACanvas, highlight, v, c);
    }
  } catch (...) {
    // The clip region is put back on failure too, otherwise later drawing on this canvas would
    // stay confined to a band.
    ACanvas.SelectClipRgn(&clientRegion);
    throw;
  }
  ACanvas.SelectClipRgn(&clientRegion);

  // The frame lies one pixel outside the selected rectangle, so even a selection without width or
  // height gets a visible outline, as long as it is within the client area.
  const TRect f = Intersection(TRect{b.Left - 1, b.Top - 1, b.Right + 1, b.Bottom + 1}, c);
  if (!f.IsEmpty()) {
    TPen* pen = ACanvas.Pen();
    // A dotted line is used only if the shorter side exceeds twice the selection size; smaller
    // frames are solid.
    pen->SetStyle(std::min(f.Width(), f.Height()) > 2 * selection->Size() ? psDot : psSolid);
    pen->SetColor(selection->Color());
    pen->SetWidth(PixelsScaleByCanvas(1, ACanvas));
    ACanvas.Brush()->SetStyle(bsClear);
    ACanvas.Rectangle(f);
  }

  // Bit 1 stands for a visible horizontal band and bit 2 for a visible vertical one. A block
  // always sets both.
  const uint8_t flags =
      FSelectionType == kyxgstBlock ? 3 : static_cast<uint8_t>((h.IsEmpty() ? 0 : 1) | (v.IsEmpty() ? 0 : 2));
  DataRangesUpdate(flags);
}

void TkyxGraphLayer_RangeSelection::DataRangesUpdate(uint8_t AFlags) {
  TkyxGraphLayer_Axis_ByPosition* axes = GraphGet()->Axis();
  for (TkyxGraphAxisPosition position : {gapBottom, gapTop, gapLeft, gapRight}) {
    // The vertical band limits X and so concerns the bottom and top axes, the horizontal band the
    // left and right ones. With flags of 2 only visible bottom and top axes keep a data range.
    const uint8_t bit = position == gapBottom || position == gapTop ? 2 : 1;
    TkyxGraphLayer_Axis* axis = axes->ByPositionGet(position);
    if (axis->Visible() && (AFlags & bit) != 0)
      FDataRanges->Force(this, position);
    else
      FDataRanges->Delete(this, position);
  }
}

// --- Hint ------------------------------------------------------------------------

std::string TkyxGraphLayer_RangeSelection::Hint() {
  const TPoint mouse = TkyxCanvasCoordinatePoint::ToPoint(FCoordMouse);
  const double dev = MaxDeviationGet();
  std::vector<std::pair<std::string, std::string>> lines;
  for (TkyxGraph_AxisDataRange* range : *FDataRanges) {
    // Only ranges under the mouse, within the edge tolerance, add a line. If there are none the
    // hint is an empty string.
    if (!range->ContainsPoint(mouse, dev)) continue;
    const std::string units = range->Axis()->ScaleTextGet()->UnitsNameGet();
    std::string value = Format(": %s (%s to %s)", {MeasuredValueTextGet(range->Delta_(), units),
                                                   MeasuredValueTextGet(range->From_(), units),
                                                   MeasuredValueTextGet(range->To_(), units)});
    // The text begins with a colon and a blank, so this replaces the blank after the colon and
    // keeps the value from being wrapped away from it.
    const size_t blank = value.find(' ');
    if (blank != std::string::npos) value.replace(blank, 1, CNoBreakSpace);
    lines.emplace_back(range->Axis_() + " range", std::move(value));
  }
  // Widths are counted in code points, not bytes, so captions with non-ASCII letters are padded
  // correctly.
  int32_t longest = 0;
  for (const auto& line : lines) longest = std::max(longest, static_cast<int32_t>(Utf8CodePointCount(line.first)));
  std::string result;
  for (const auto& [caption, value] : lines) {
    if (!result.empty()) result += "\r\n";
    result += caption;
    // Shorter captions are filled up so that the colons line up in a fixed-width font: captions of
    // 7 and 10 characters get 3 and 0 fillers.
    for (auto i = static_cast<int32_t>(Utf8CodePointCount(caption)); i < longest; ++i) result += CNoBreakSpace;
    result += value;
  }
  return result;
}

// Calling this again does no harm, since a unit already registered under the name is left alone.
void kyxGraphLayer_RangeSelection_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered(CUnitName)) units->UnitRegister(CUnitName, &RegisterClasses, nullptr, 2, false);
}

}  // namespace kyx
