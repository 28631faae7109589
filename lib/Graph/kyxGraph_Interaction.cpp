// How the graph control answers the user: hit testing of its elements,
// presses, moves and releases (selection, comment and link drags, scrolling,
// the zoom rectangle), the wheel, touch gestures, the Escape key, the hint
// and cursor of the element under the mouse and the owner's hint window.
// The elements decide what a hit is and how they move; this file only routes.

#include <cmath>
#include <cstdlib>
#include <string>

#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphCommentEditable.h"
#include "lib/Graph/kyxGraphComment_BlockFloat.h"
#include "lib/Graph/kyxGraphComment_Range.h"
#include "lib/Graph/kyxGraphComments.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Comments.h"
#include "lib/Graph/kyxGraphLayer_CrossLines.h"
#include "lib/Graph/kyxGraphLayer_Data.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_RangeSelection.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "lib/Graph/kyxGraphUpdateBracket.h"
#include "lib/Light/kyxMessageDialog.h"
#include "lib/RTL/kyxHighResolutionTimeProvider.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/ExtTimer.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Forms.h"

namespace kyx {

namespace {

// A press becomes a drag when it is this old (0.1 s as a date-time difference).
constexpr double CMouseDragTime = 1.1574074074074074e-6;
// ... or earlier, once the mouse is farther than this from the press point.
constexpr int32_t CMouseDragDistance = 3;
// Mouse moves are ignored this long after a gesture ended (0.1 s).
constexpr double CGestureQuietTime = 1.1574074074074074e-6;
// Wheel delta of one notch.
constexpr int32_t CMouseWheelStep = 120;
// With Shift and no data point holding the wheel, a burst's steps are
// divided by this.
constexpr int32_t CMouseWheelShiftDivisor = 12;
// Zoom factor per wheel step (as a power of minus the steps); single
// precision, as the factor has always been computed.
constexpr float CMouseWheelZoomBase = 1.05f;
// A floating block comment is resized when pressed this close to its border.
constexpr int32_t CBorderGrabDistance = 3;
// Change of a selected data point's Size per wheel burst with Ctrl.
constexpr double CMouseWheelSizeStep = 0.3;
// Pixels a data point holding the wheel moves per step while Shift is
// latched (one pixel without).
constexpr int32_t CMouseWheelShiftFastPixels = 10;

constexpr const char* CLineBreak = "\r\n";

const char* const CHintLinkAddingMove = "Move mouse to the position the comment to be linked to";
const char* const CHintLinkAddingSelect =
    "Select the comment to be linked with pressing mouse's left button and holding it pressed";
const char* const CPromptLinkDelete = "The highlighted link is about to be deleted, do you want to proceed?";
const char* const CPromptCommentDeleteHead = "The following comment is about to be deleted:";
const char* const CPromptCommentDeleteTail = "Do you want to proceed?";

// The limit applies to each coordinate separately and equality does not count. With a distance of
// 3, (10,10) and (13,13) are still together although the diagonal is longer than 3, while (10,10)
// and (14,10) are apart.
bool PointsApartMoreThan(const TPoint& A, const TPoint& B, int32_t ADistance) {
  return std::abs(A.X - B.X) > ADistance || std::abs(A.Y - B.Y) > ADistance;
}

// The data layer of a point's list (none for a list without one).
TkyxGraphLayer_Data* DataPointLayerGet(TkyxGraphLayer_DataPoint* APoint) {
  TkyxGraphLayer_DataPoints* points = APoint->DataPointsGet();
  return points != nullptr ? points->DataLayer() : nullptr;
}

// These are the kinds that may take the wheel. Dragging is wider: DataPointDragStart accepts a
// point of whatever kind except kyxgldpkNone.
bool DataPointKindEditable(TkyxGraphLayer_DataPoint_Kind AKind) {
  return AKind == kyxgldpkVertEditable || AKind == kyxgldpkHorzEditable || AKind == kyxgldpkBothEditable;
}

}  // namespace


// --- Hit testing -------------------------------------------------------------

TArrayOfkyxGraphSelectableElement TkyxGraph::ElementsByPointGet(const TPoint& APoint, int32_t AMaxCount,
                                                               TClass AClass,
                                                               const TkyxGraphSelectableElementAccept& AAccept) {
  // View and design mode search differently. View mode goes from the range selection to the data
  // and then to the comments, testing single elements. Design mode asks the fixed layers and takes
  // the inner element a layer reports, or else the layer itself. The order of the tests is the
  // priority of a click, since callers wanting one element get the first hit.
  TArrayOfkyxGraphSelectableElement result;
  // A graph painting into another canvas takes no input.
  if (ControlState().Contains(csPaintCopy)) return result;
  KYX_ASSERT(AMaxCount >= 1);
  const bool design = FMode == gmDesign;
  auto accepted = [&](TkyxGraphSelectableElement* AElement) {
    // The class is tested before the filter runs, and DoMouseWheel depends on that order because
    // its filter casts without checking. Invisible elements are accepted in design mode only.
    return AElement != nullptr && (AClass == nullptr || AElement->InheritsFrom(AClass)) &&
           (!AAccept || AAccept->Accept(AElement)) && (AElement->Visible() || design);
  };
  auto full = [&] { return static_cast<int32_t>(result.size()) >= AMaxCount; };
  // Adds the element when accepted and hit; answers whether the search is over.
  auto take = [&](TkyxGraphSelectableElement* AElement) {
    // The answer is whether the result is full, not whether this element was added. The two mean
    // the same only when AMaxCount is 1.
    if (accepted(AElement) && AElement->MouseInSelection(APoint)) result.push_back(AElement);
    return full();
  };

  if (!design) {
    // First of all the range selection.
    if (take(RangeSelection())) return result;
    // Next the curves and their points.
    if (FDataLayers != nullptr) {
      // A search for one element may return a data point, while a search for several offers only
      // the data layers themselves, the last one in the list first.
      if (AMaxCount == 1) {
        // An editing point under the mouse comes first ...
        TkyxGraphLayer_DataPoint* point = nullptr;
        if (FDataLayers->NearestPointGet(kyxglpkEditing, APoint.X, APoint.Y, point) && take(point)) return result;
        // ... then the nearest data point, or else its curve.
        // Cross lines that snap to the data offer the point they snapped to.
        TkyxGraphLayer_DataPoint* candidate = nullptr;
        TkyxGraphLayer_CrossLines* crossLines = CrossLines();
        if (crossLines->Visible() && crossLines->BehaviorGet() == glclbAlignByData)
          candidate = crossLines->NearestDataPoint();
        // A held point that a refill left beyond its curve has no record.
        if (candidate != nullptr && !candidate->DataValidGet()) candidate = nullptr;
        // The nearest point is only a candidate. It still has to pass the hit test in take, and
        // when it fails, the curve it belongs to is tried next.
        if (candidate == nullptr) FDataLayers->NearestPointGet(kyxglpkData, APoint.X, APoint.Y, candidate);
        if (candidate != nullptr) {
          if (take(candidate)) return result;
          if (take(dynamic_cast<TkyxGraphLayer_Data_Line*>(DataPointLayerGet(candidate)))) return result;
        }
      } else {
        for (int32_t i = FDataLayers->Count() - 1; i >= 0; --i)
          if (take(FDataLayers->ItemGet(i)->DataLayerGet())) return result;
      }
    }
    auto* commentsLayer = static_cast<TkyxGraphLayer_Comments*>(FLayers[gltComments]);
    // Comments of a hidden comments layer are not drawn and cannot be hit.
    if (commentsLayer != nullptr && commentsLayer->Visible()) {
      TkyxGraphComments* comments = commentsLayer->GraphCommentsGet();
      // The links of every floating block comment, when nothing was found before.
      if (result.empty()) {
        for (int32_t i = 0; i < comments->Count(); ++i) {
          auto* block = dynamic_cast<TkyxGraphComment_BlockFloat*>(comments->ItemGet(i));
          TkyxGraphComment_Links* links = block != nullptr ? block->LinksExisting() : nullptr;
          if (links == nullptr || !block->Visible()) continue;
          for (int32_t j = 0; j < links->Count(); ++j)
            if (take(links->ItemGet(j))) return result;
        }
      }
      // Then, when still nothing was found, the comments: the selected ones
      // first, each group from the top one down.
      if (result.empty()) {
        // With comments 0 to 3 of which only 1 is selected, the order of the tests is 1, 3, 2, 0.
        // A selected comment can therefore be hit even where another one covers it.
        for (const bool selected : {true, false}) {
          for (int32_t i = comments->Count() - 1; i >= 0; --i) {
            TkyxGraphComment* comment = comments->ItemGet(i);
            if (comment->SelectedGet() == selected && take(comment)) return result;
          }
        }
      }
    }
    return result;
  }

  // Takes what the fixed layer AType offers under the point; true when the
  // result is full. A layer that was never made was never painted: it has
  // nothing to hit.
  const auto layerTake = [&](int32_t AType) {
    // The layer itself decides whether it was hit, and its SelectedLayer is read only after that
    // test. If the filter refuses the inner element, the layer stands in for it, provided the
    // filter accepts the layer.
    TkyxGraphLayer* layer = FLayers[AType];
    if (layer == nullptr || !layer->MouseInSelection(APoint)) return false;
    TkyxGraphSelectableElement* element = layer->SelectedLayer();
    if (accepted(element))
      result.push_back(element);
    else if (accepted(layer))
      result.push_back(layer);
    return full();
  };
  // The cross lines first, then the other fixed layers from the top one
  // down, without the range selection.
  if (layerTake(gltCrossLines)) return result;
  for (int32_t type = gltDescription; type >= 0; --type) {
    if (type == gltRangeSelection || type == gltCrossLines) continue;
    if (layerTake(type)) break;
  }
  return result;
}

bool TkyxGraph::ElementByPointGet(const TPoint& APoint, TkyxGraphSelectableElement*& AElement,
                                  const TkyxGraphSelectableElementAccept& AAccept) {
  // AElement is overwritten in both cases, with null when nothing was hit, so callers may ignore
  // the answer and test the pointer.
  const TArrayOfkyxGraphSelectableElement found = ElementsByPointGet(APoint, 1, nullptr, AAccept);
  AElement = found.empty() ? nullptr : found.front();
  return AElement != nullptr;
}

// --- Capture, drag state, zoom rectangle ---------------------------------------

void TkyxGraph::MouseDownCaptureSet(TkyxGraphSelectableElement* AValue) {
  // The previous holder is told of its release and no longer followed before the new one is
  // stored, and the new one is told only after it is stored. Passing null just releases. The free
  // notification keeps the pointer from outliving the element, which may be freed in the middle of
  // a drag.
  if (TkyxGraphSelectableElement* previous = FMouseDownCapture) {
    previous->MouseCaptureReleasedHandle();
    FreeNotificationRemoveFrom(previous, this);
  }
  FMouseDownCapture = AValue;
  if (AValue != nullptr) {
    FreeNotificationAddTo(AValue, TNotifyEvent::Of(this, &TkyxGraph::MouseDownCaptureFreed));
    AValue->MouseCapturedHandle();
  }
}

void TkyxGraph::MouseDownCaptureFreed(TObject* ASender) {
  if (ASender == FMouseDownCapture) FMouseDownCapture = nullptr;
}

bool TkyxGraph::MouseDragStarted() {
  if (!FInMouseDown) return false;
  // Once the press is old enough the flag stays set until the next press, so the clock is not read
  // again. A press that is no longer down is never a drag, whatever the flag says.
  if (!FMouseDragStarted) FMouseDragStarted = TkyxHighResolutionTimeProvider::GetCurrentTime() >= FMouseDragStartTime;
  return FMouseDragStarted;
}

void TkyxGraph::ZoomingByMouseSet(bool AValue) {
  if (AValue == FZoomingByMouse) return;
  FZoomingByMouse = AValue;
  SetCursor(AValue ? crSizeAll : crDefault);
}

bool TkyxGraph::ZoomingByMouseCheck(TShiftState AShift) {
  // The old state is kept so that "ZoomingByMouse" is announced when either the zooming or its
  // direction changed. Pressing Alt during the drag therefore announces too, although the zooming
  // itself goes on.
  const bool wasZooming = FZoomingByMouse;
  const TkyxGraphZoomDirection wasDirection = FZoomingByMouse_Direction;
  // Ctrl and the left button, optionally Alt, and nothing else.
  TShiftState rest = AShift;
  rest.Exclude(ssAlt);
  // Alt was removed from the copy, so it cannot spoil the comparison; it only chooses the
  // direction below. An additional Shift or right button does end the zooming.
  ZoomingByMouseSet(MouseDragStarted() && rest == TShiftState{ssCtrl, ssLeft});
  if (FZoomingByMouse) {
    // The zoom point is the middle of the rectangle, in whole pixels. A press at (100,80) with the
    // mouse now at (40,121) gives (70,100).
    FZoomPoint = TPoint{(FMouseMovePoint.X + FMouseDownPoint.X) / 2, (FMouseMovePoint.Y + FMouseDownPoint.Y) / 2};
    FZoomingByMouse_Direction = AShift.Contains(ssAlt) ? gzdDecrease : gzdIncrease;
  }
  if ((FZoomingByMouse != wasZooming || FZoomingByMouse_Direction != wasDirection) &&
      !ComponentState().Contains(csDestroying))
    PropertyChangedOf(this, "ZoomingByMouse");
  return FZoomingByMouse;
}

// --- Scroll and zoom -------------------------------------------------------------

void TkyxGraph::Scroll(const TPoint& AFrom, const TPoint& ATo) {
  // An axis that holds the capture scrolls alone. With another holder, such as the background, or
  // with none, the cast gives null and every visible axis is tried.
  auto* captureAxis = dynamic_cast<TkyxGraphLayer_Axis*>(FMouseDownCapture);
  TkyxGraphUpdateBracket bracket{*this};
  for (int32_t i = 0; i < TkyxGraphLayer_Axis_ByPositionCustom::Count; ++i) {
    TkyxGraphLayer_Axis* axis = FAxis->ItemGet(i);
    if (!axis->Visible()) continue;
    if (captureAxis != nullptr && axis != captureAxis) continue;
    TkyxGraphLayer_AxisLine_Base* line = axis->AxisLineGet();
    TkyxGraphLayer_AxisConstraintsBase* constraints = axis->ConstraintsGet();
    if (constraints == nullptr) {
      // Without a constraint the coordinates go to the line as they are:
      // through data values and back they would come out the same.
      if (!line->RangeLockedGet()) line->Scroll(axis->CoordOf(AFrom), axis->CoordOf(ATo));
      continue;
    }
    TkyxMeasuredData from = line->CoordToData(axis->CoordOf(AFrom));
    TkyxMeasuredData to = line->CoordToData(axis->CoordOf(ATo));
    // A refusal concerns this axis only; the remaining axes are still tried.
    if (!constraints->ScrollValidate(axis, from, to)) continue;
    line->Scroll(static_cast<int32_t>(Round(line->DataToCoord(from))),
                 static_cast<int32_t>(Round(line->DataToCoord(to))));
  }
}

bool TkyxGraph::ZoomByMouseCheckApply(const TPoint& AFrom, const TPoint& ATo, TkyxGraphZoomDirection ADirection) {
  // The corners are sorted first, so the direction in which the user drew the rectangle does not
  // matter. From (100,80) to (40,120) the low corner is (40,80), the high one (100,120) and the
  // centre (70,100). An increase passes low then high, a decrease the same corners swapped.
  const TPoint low{std::min(AFrom.X, ATo.X), std::min(AFrom.Y, ATo.Y)};
  const TPoint high{std::max(AFrom.X, ATo.X), std::max(AFrom.Y, ATo.Y)};
  const TPoint pointFrom = ADirection == gzdIncrease ? low : high;
  const TPoint pointTo = ADirection == gzdIncrease ? high : low;
  const TPoint central{(AFrom.X + ATo.X) / 2, (AFrom.Y + ATo.Y) / 2};
  bool result = false;
  {
    TkyxGraphUpdateBracket bracket{*this};
    for (int32_t i = 0; i < TkyxGraphLayer_Axis_ByPositionCustom::Count; ++i)
      if (FAxis->ItemGet(i)->ZoomCheckUpdate(central, pointFrom, pointTo)) result = true;
  }
  // OnZoomed is raised even if no axis took the zoom; the result alone tells whether one did. The
  // inner block has ended by then, so the update bracket is already closed when the handler runs.
  if (OnZoomed) OnZoomed(this);
  return result;
}

void TkyxGraph::MouseUpEventAdd(const TkyxGraph_MouseUpEvent& AEvent) { FMouseUpEvents.push_back(AEvent); }

// --- Hint window ---------------------------------------------------------------------

void TkyxGraph::DoHintWindowShow() {
  // After a window was closed, the next call only uses up the "showed" state and opens nothing;
  // the call after that opens again. The sequence is none, showing, showed (set by the close
  // handler), none. MouseClickApply also sets the state back to none whenever the click dealt with
  // a selected element.
  if (FHintWindowShowed == kyxhwvsShowed) {
    FHintWindowShowed = kyxhwvsNone;
    return;
  }
  if (!OnHintWindowShow) return;
  OnHintWindowShow(this, TNotifyEvent::Of(this, &TkyxGraph::HintWindowCloseHandle));
  FHintWindowShowed = kyxhwvsShowing;
}

void TkyxGraph::HintWindowCloseHandle(TObject* /*ASender*/) {
  FHintWindowShowed = kyxhwvsShowed;
  // The background was selected only to carry the hint window, so it is deselected with it. Other
  // selected elements stay as they are.
  if (BackgroundOnlySelected()) BackgroundDeselect();
}

bool TkyxGraph::HintWindowPositionGet(TPoint& APosition) const {
  // MouseClickApply fills the position just for the duration of DoHintWindowShow and then sets it
  // back to (0,0), which stands for no position. The owner has to ask from within its
  // OnHintWindowShow handler.
  APosition = FHintWindowPos;
  return FHintWindowPos.X != 0 && FHintWindowPos.Y != 0;
}

// --- Press, move, release --------------------------------------------------------------

void TkyxGraph::MouseDown(TMouseButton AButton, TShiftState AShift, int32_t AX, int32_t AY) {
  if (Screen()->ActiveControl() != this && CanFocus()) SetFocus();
  TCustomControl::MouseDown(AButton, AShift, AX, AY);
  // Other buttons leave all press state alone, so they cannot disturb a drag of the left or right
  // button.
  if (AButton != mbLeft && AButton != mbRight) return;
  if (ControlState().Contains(csPaintCopy)) return;
  if (FMode == gmView) CrossLinesMoveByMouse(AShift, AX, AY);
  FInMouseDblClick = AShift.Contains(ssDouble);
  // Set for both buttons, because MouseUp ignores a release without a recorded press and the
  // context menu depends on a right release getting through.
  FInMouseDown = true;
  FMouseDragStarted = false;
  FMouseDragStartTime = TkyxHighResolutionTimeProvider::GetCurrentTime() + CMouseDragTime;
  FMouseIsDrag = false;
  FInDataPointsMove = false;
  FIsRangeCommentSizeChanging = false;
  FIsBlockCommentSizeChanging = false;
  FIsLinkSelected = false;
  // Everything a former press left behind is cleared before the hit test, since the steps below
  // set only what belongs to the element they find.
  FMovingGraphComment = nullptr;
  FLink = nullptr;
  FMouseDownPoint = TPoint{AX, AY};
  FMouseMovePoint = FMouseDownPoint;
  bool handled = false;
  // The range selection sees the press before anything is hit tested and may claim it. A right
  // press goes no further in either case; its work is done on release.
  RangeSelection()->MouseDown(AButton, AShift, AX, AY, handled);
  if (handled || AButton == mbRight) return;

  TkyxGraphSelectableElement* element = nullptr;
  if (!ElementByPointGet(FMouseDownPoint, element)) return;
  if (auto* link = dynamic_cast<TkyxGraphComment_Link*>(element)) {
    FLink = link;
    FLinkSelectionType = kyxgleNone;
    // The part of the link that was pressed decides what a drag does later: only the arrow can be
    // moved, as MouseDragApply shows.
    FIsLinkSelected = link->MouseInSelection2(FMouseDownPoint, FLinkSelectionType);
    if (FLinkSelectionType == kyxgleArrow) link->ArrowSelectedSet(true);
    return;
  }
  auto* comment = dynamic_cast<TkyxGraphComment*>(element);
  if (comment == nullptr) return;
  // A press inside the text rectangle does not pick the comment up for moving, because a click
  // there opens the editor. A drag begun there goes on to point dragging or scrolling instead.
  if (!comment->TextRect().Contains(FMouseDownPoint)) FMovingGraphComment = comment;
  auto* block = dynamic_cast<TkyxGraphComment_BlockFloat*>(comment);
  // While a link is being added, the block is picked up even when the press was in its text, and
  // no border is tested, so the drag cannot turn into a resize.
  if (FLinkAdding && block != nullptr) {
    FMovingGraphComment = comment;
    SetHint(CHintLinkAddingMove);
    return;
  }
  auto* range = dynamic_cast<TkyxGraphComment_CustomRange*>(comment);
  FIsRangeCommentSizeChanging = range != nullptr && range->IsPointOnBorder(FMouseDownPoint);
  // The starting state must be recorded at the press, before the first BorderMove of the drag.
  if (FIsRangeCommentSizeChanging) range->MovingStateSet(FMouseDownPoint);
  FIsBlockCommentSizeChanging = block != nullptr && block->IsPointOnBorder(FMouseDownPoint, CBorderGrabDistance);
  if (FIsBlockCommentSizeChanging) block->MovingStateSet(FMouseDownPoint);
}

void TkyxGraph::CrossLinesMoveByMouse(TShiftState AShift, int32_t AX, int32_t AY) {
  CrossLines()->CoordSet(AX, AY, AShift.Contains(ssShift) || AShift.Contains(ssCtrl));
}

void TkyxGraph::MouseMove(TShiftState AShift, int32_t AX, int32_t AY) {
  TCustomControl::MouseMove(AShift, AX, AY);
  // Mouse moves that follow a touch gesture are dropped before the move point is stored. An end
  // time of 0 means that no gesture is being waited out, and DoGesture sets it so for its own pan
  // moves.
  if (FGestureEndTime != 0 && TkyxHighResolutionTimeProvider::GetCurrentTime() < FGestureEndTime + CGestureQuietTime)
    return;
  if (ControlState().Contains(csPaintCopy)) return;
  FMouseMovePoint = TPoint{AX, AY};
  // The wheel capture was taken at a screen position, so the client point is converted before the
  // distance is checked.
  MouseWheelCaptureCheck(ClientToScreen(FMouseMovePoint));
  if (FMode == gmView) {
    CrossLinesMoveByMouse(AShift, AX, AY);
    TkyxGraphLayer_CrossLines* crossLines = CrossLines();
    if (AShift.Contains(ssCtrl) && !FInMouseDown && crossLines->Coords_PinActiveCheck())
      crossLines->Coords_PinUpdate(FMouseMovePoint);
  }
  // Zooming comes before all other uses of the move and leaves FMouseDownPoint alone, so the press
  // point remains the fixed corner of the zoom rectangle.
  if (ZoomingByMouseCheck(AShift)) return;
  {
    TkyxGraphLayer_RangeSelection* rangeSelection = RangeSelection();
    bool handled = false;
    rangeSelection->MouseMove(AShift, AX, AY, handled);
    // A move claimed by the range selection ends here, so it neither scrolls the graph nor starts
    // the cursor timer; cursor and hint come from the range selection itself.
    if (handled) {
      SetCursor(rangeSelection->CursorGet());
      SetHint(rangeSelection->Hint());
      return;
    }
  }
  if (FLinkAdding) {
    SetHint(dynamic_cast<TkyxGraphComment_BlockFloat*>(FMovingGraphComment) != nullptr ? CHintLinkAddingMove
                                                                                      : CHintLinkAddingSelect);
    Invalidate();
    return;
  }
  // Without the left button there is nothing to drag. The hit test for cursor and hint is left to
  // the timer, which spares one for every single move.
  if (!AShift.Contains(ssLeft)) {
    MouseCursorUpdateTimerStart();
    return;
  }
  // Either condition is enough: the press is 0.1 s old, or the mouse is at least 4 pixels away on
  // one coordinate. Until then the move counts as hovering.
  if (!MouseDragStarted() &&
      (!FInMouseDown || !PointsApartMoreThan(FMouseMovePoint, FMouseDownPoint, CMouseDragDistance))) {
    MouseCursorUpdateTimerStart();
    return;
  }
  // Age alone does not make a drag. A long press without movement leaves FMouseIsDrag false, so
  // its release is still handled as a click.
  if (FMouseMovePoint != FMouseDownPoint) {
    FMouseIsDrag = true;
    SetCursor(crDrag);
  }
  MouseDragApply();
  // The press point follows the mouse, so each later step carries only the distance since the
  // previous one. With moves from x 100 to 105 to 112, the steps are 5 and 7, not 5 and 12.
  if (FMouseIsDrag) FMouseDownPoint = FMouseMovePoint;
}

void TkyxGraph::MouseDragApply() {
  // Chooses one kind of drag in a fixed order: data point, comment, then scrolling or link arrow.
  // Once a point drag has begun, this branch always returns, so it never turns into scrolling,
  // even when the point is gone.
  if (FInDataPointsMove) {
    TkyxGraphUpdateBracket bracket{*this};
    if (auto* point = dynamic_cast<TkyxGraphLayer_DataPoint*>(FMouseDownCapture)) {
      TkyxGraphLayer_Data* layer = DataPointLayerGet(point);
      // The curve of the dragged point becomes the selection if it was not part of it; an already
      // selected curve leaves the whole selection untouched.
      if (layer != nullptr && !layer->SelectedGet()) {
        Selection()->Clear();
        layer->SelectedSet(true);
      }
      // The shift starts at the point's own position and not at the press point, so the point
      // lands at the mouse and the offset of an inexact press does not persist.
      point->Shift(point->PointGet(), FMouseMovePoint);
      return;
    }
    // Reached when the captured point was freed during the drag, which clears the capture. The
    // remembered layer then serves to find an editing point under the trailing press point, and
    // the drag goes on with that one.
    if (FMovingPointDataLayer == nullptr || !FMovingPointDataLayer->Visible()) return;
    TkyxGraphLayer_DataPoints* editing = FMovingPointDataLayer->EditingPointsGet();
    for (int32_t i = 0; i < editing->Count(); ++i) {
      TkyxGraphLayer_DataPoint* point = editing->PointGet(i);
      if (!point->MouseInSelection(FMouseDownPoint)) continue;
      point->Shift(point->PointGet(), FMouseMovePoint);
      return;
    }
    return;
  }
  if (FMovingGraphComment != nullptr) {
    if (FIsRangeCommentSizeChanging) {
      if (auto* range = dynamic_cast<TkyxGraphComment_CustomRange*>(FMovingGraphComment))
        range->BorderMove(FMouseDownPoint, FMouseMovePoint);
    } else if (FIsBlockCommentSizeChanging) {
      if (auto* block = dynamic_cast<TkyxGraphComment_BlockFloat*>(FMovingGraphComment))
        block->BorderMove(FMouseDownPoint, FMouseMovePoint);
    } else if (!FMovingGraphComment->TextRect().Contains(FMouseMovePoint)) {
      // A step that ends inside the comment's own text rectangle moves nothing.
      FMovingGraphComment->CoordSet(FMouseDownPoint, FMouseMovePoint);
    }
    return;
  }
  if (FLink == nullptr) {
    // A draggable data point under the press starts dragging points. Only
    // the first move of a drag may start it: a scroll in progress does not
    // turn into a point drag when the mouse passes a point.
    if (FMouseDownCapture == nullptr && DataPointDragStart()) return;
    // The holder chosen at the first scroll step keeps the whole drag on the same axes, even if
    // the mouse wanders over another one.
    if (FMouseDownCapture == nullptr) MouseDownCaptureSet(ScrollCaptureGet());
    Scroll(FMouseDownPoint, FMouseMovePoint);
    return;
  }
  // A link pressed elsewhere than at its arrow takes the drag without effect, so the graph does
  // not scroll under it.
  if (FLinkSelectionType == kyxgleArrow) FLink->ArrowSet(FMouseMovePoint);
}

bool TkyxGraph::DataPointDragStart() {
  TkyxGraphSelectableElement* element = nullptr;
  // The press point is tested, not the current one, so a quick mouse that has already left the
  // point still drags it.
  ElementByPointGet(FMouseDownPoint, element);
  auto* point = dynamic_cast<TkyxGraphLayer_DataPoint*>(element);
  if (point == nullptr || point->KindGet() == kyxgldpkNone) return false;
  FInDataPointsMove = true;
  // Remembering the layer as well as the point lets MouseDragApply continue if the point object is
  // replaced on the way.
  MovingPointDataLayerSet(DataPointLayerGet(point));
  TkyxGraphUpdateBracket bracket{*this};
  if (!point->SelectedGet()) {
    Selection()->Clear();
    point->SelectedSet(true);
  }
  MouseDownCaptureSet(point);
  point->Shift(point->PointGet(), FMouseMovePoint);
  return true;
}

void TkyxGraph::MovingPointDataLayerSet(TkyxGraphLayer_Data* AValue) {
  // Setting the same layer again must not add a second free notification. Otherwise the old layer
  // is left before the new one is followed.
  if (AValue == FMovingPointDataLayer) return;
  if (FMovingPointDataLayer != nullptr) FreeNotificationRemoveFrom(FMovingPointDataLayer, this);
  FMovingPointDataLayer = AValue;
  if (AValue != nullptr)
    FreeNotificationAddTo(AValue, TNotifyEvent::Of(this, &TkyxGraph::MovingPointDataLayerFreed));
}

void TkyxGraph::MovingPointDataLayerFreed(TObject* ASender) {
  if (ASender == FMovingPointDataLayer) FMovingPointDataLayer = nullptr;
}

TkyxGraphSelectableElement* TkyxGraph::ScrollCaptureGet() {
  // The background stands for all visible axes, because Scroll limits itself only when an axis
  // holds the capture. A press inside the graph rectangle therefore scrolls everything, and one
  // beside it scrolls a single axis if exactly one claims the point.
  TkyxGraphSelectableElement* background = LayerGet(gltBackground);
  if (GraphRect().Contains(FMouseDownPoint)) return background;
  TkyxGraphLayer_Axis* found = nullptr;
  for (int32_t i = 0; i < TkyxGraphLayer_Axis_ByPositionCustom::Count; ++i) {
    TkyxGraphLayer_Axis* axis = FAxis->ItemGet(i);
    if (!axis->ZoomReferencePointValidCheck(FMouseDownPoint)) continue;
    // More than one axis claims the point: scroll them all.
    if (found != nullptr) return background;
    found = axis;
  }
  return found != nullptr ? static_cast<TkyxGraphSelectableElement*>(found) : background;
}

void TkyxGraph::MouseUp(TMouseButton AButton, TShiftState AShift, int32_t AX, int32_t AY) {
  TCustomControl::MouseUp(AButton, AShift, AX, AY);
  if (ControlState().Contains(csPaintCopy)) return;
  const TPoint releasePoint{AX, AY};
  // Every way out of the release ends with the reset, also a failure.
  const auto release = [&] {
    // A zoom that at least one axis took uses up the release. If none did, the release goes on as
    // an ordinary one and may still end as a click.
    if (FZoomingByMouse && ZoomByMouseCheckApply(FMouseDownPoint, FMouseMovePoint, FZoomingByMouse_Direction))
      return;
    bool handled = false;
    RangeSelection()->MouseUp(AButton, AShift, AX, AY, handled);
    if (handled || !FInMouseDown) return;
    FInMouseDown = false;
    // Raised only for a drag held by the background. Scrolling a single axis captures that axis
    // and does not raise it.
    if (OnScrolled && FMouseIsDrag && FMouseDownCapture != nullptr && FMouseDownCapture == FLayers[gltBackground])
      OnScrolled(this);
    // By index: a handler may add handlers.
    for (size_t i = 0; i < FMouseUpEvents.size(); ++i) {
      bool exit = false;
      // The handler is called through a copy, since adding another one may reallocate the list
      // while this one is running.
      const TkyxGraph_MouseUpEvent event = FMouseUpEvents[i];
      event(AButton, AShift, FMouseDownPoint, releasePoint, exit);
      if (exit) return;
    }
    // A real drag ends here, so that its release neither selects an element nor opens the context
    // menu.
    if (FMouseIsDrag) {
      SetCursor(crDefault);
      FMouseIsDrag = false;
      FInDataPointsMove = false;
      return;
    }
    if (AButton == mbLeft) {
      MouseClickHandle(AShift, releasePoint);
    } else if (AButton == mbRight) {
      TkyxGraphSelectableElement* background = FLayers[gltBackground];
      // The background is dropped only when something else is selected besides it, so the menu
      // then opens for the actual elements.
      if (Selection()->Count() > 1 && background != nullptr && background->SelectedGet())
        background->SelectedSet(false);
      if (OnContextPopup) OnContextPopup(this, AX, AY);
    }
  };
  try {
    release();
  } catch (...) {
    MouseUpReset();
    throw;
  }
  MouseUpReset();
}

void TkyxGraph::MouseUpReset() {
  // The capture goes first, so its holder hears of the release. Then follows all state that only
  // makes sense while a button is down. DataPointDragStart and ScrollCaptureGet apply again at the
  // next drag because the capture is empty.
  MouseDownCaptureSet(nullptr);
  FMovingGraphComment = nullptr;
  FIsLinkSelected = false;
  ZoomingByMouseSet(false);
  FInMouseDown = false;
  // FLink is used here once more, which is why a link deleted during the click must already have
  // been removed from the field.
  if (FLink != nullptr) FLink->ArrowSelectedSet(false);
  FLink = nullptr;
}

// --- Click ------------------------------------------------------------------------------

void TkyxGraph::MouseClickHandle(TShiftState AShift, const TPoint& APoint) {
  TkyxGraphUpdateBracket bracket{*this};
  MouseClickApply(AShift, APoint);
}

void TkyxGraph::MouseClickApply(TShiftState AShift, const TPoint& APoint) {
  // Handles a left release that was not a drag. A double click resets the zoom, Shift or Ctrl
  // toggles one element, and a plain click deletes, edits or selects. A plain click on something
  // already selected asks for the hint window instead.
  TkyxGraphSelection* selection = Selection();
  // The press is asked as well, since it is the press that was recorded as a double click and the
  // release may come without that mark.
  if (AShift.Contains(ssDouble) || FInMouseDblClick) {
    for (int32_t i = 0; i < TkyxGraphLayer_Axis_ByPositionCustom::Count; ++i)
      FAxis->ItemGet(i)->ZoomRevertToDefaultCheck(APoint, OnZoomAutoAdjustRangeGet);
    BackgroundDeselect();
    return;
  }
  TkyxGraphSelectableElement* element = nullptr;
  ElementByPointGet(APoint, element);
  if (AShift.Contains(ssShift) || AShift.Contains(ssCtrl)) {
    // Only this element changes, so the rest of the selection survives; a click on empty space
    // with one of these keys selects nothing.
    if (element != nullptr) element->SelectedSet(!element->SelectedGet());
    FHintWindowShowed = kyxhwvsNone;
    return;
  }
  // Must be read before the background is deselected on the next line. Without an element, the
  // background alone being selected counts as the thing clicked again.
  bool wasSelected = element != nullptr ? element->SelectedGet() : BackgroundOnlySelected();
  if (selection->Count() > 0) BackgroundDeselect();
  // Counted after the background has gone and before the clearing, so it tells whether real
  // elements were selected. With two curves selected, a click on empty space gives 2, and the code
  // below then only clears them without selecting the background.
  const int32_t selectedCount = selection->Count();
  if (!wasSelected) selection->Clear();

  if (auto* link = dynamic_cast<TkyxGraphComment_Link*>(element)) {
    // Press and release must both lie in the delete rectangle, so a release that merely ends up
    // there asks nothing.
    if (link->MouseInDeleteRect(APoint) && link->MouseInDeleteRect(FMouseDownPoint)) {
      link->SelectedSet(true);
      if (ConfirmationDialogYes(CPromptLinkDelete)) {
        // MouseUpReset still runs after this and would reach the freed link through the field. The
        // return below is needed too, as element points to the same object.
        FLink = nullptr;
        delete link;
      }
      return;
    }
  }
  if (auto* editable = dynamic_cast<TkyxGraphCommentEditable*>(element)) {
    // The comment may be deleted or opened for editing below, so the graph must not keep it as the
    // one being moved.
    FMovingGraphComment = nullptr;
    if (editable->MouseInDeleteRect(APoint) && editable->MouseInDeleteRect(FMouseDownPoint)) {
      const std::string text = std::string(CPromptCommentDeleteHead) + CLineBreak + CLineBreak + "\"" +
                               editable->ShortTextGet() + "\"" + CLineBreak + CLineBreak + CPromptCommentDeleteTail;
      if (ConfirmationDialogYes(text)) editable->Delete();
      // Leaves also when the user refused, so the click on the delete rectangle does not go on to
      // select the comment or open its editor.
      return;
    }
    if (editable->TextRect().Contains(APoint)) {
      editable->Edit();
      return;
    }
  }
  if (selection->Count() == 0 && element != nullptr) {
    // Read again because the background may have been the clicked element and was deselected
    // above. It then counts as newly selected, and no hint window follows this click.
    wasSelected = element->SelectedGet();
    element->SelectedSet(true);
    FHintWindowShowed = kyxhwvsNone;
    if (auto* point = dynamic_cast<TkyxGraphLayer_DataPoint*>(element))
      if (TkyxGraphLayer_Data* layer = DataPointLayerGet(point)) layer->SelectedSet(true);
  }
  if (selection->Count() > 0 || selectedCount != 0) {
    FHintWindowShowed = kyxhwvsNone;
  } else {
    // Reached when nothing is selected now and no real element was before. The background takes
    // the selection if the mode allows it; otherwise the click places the cross lines.
    TkyxGraphSelectableElement* background = LayerGet(gltBackground);
    if (background->SelectableInModeCheck()) {
      background->SelectedSet(true);
    } else {
      CrossLines()->CoordSet(APoint.X, APoint.Y, false);
    }
  }
  // A first click selects and a second one on the same element opens the hint window, as only then
  // wasSelected is true.
  if (selection->Count() > 0 && wasSelected) {
    // The owner's hint window asks for the position while it opens.
    struct TPosReset {
      TPoint& Pos;
      ~TPosReset() { Pos = TPoint{0, 0}; }
    } posReset{FHintWindowPos};
    FHintWindowPos = APoint;
    DoHintWindowShow();
  }
}

bool TkyxGraph::BackgroundOnlySelected() {
  // The raw layer entry is used because it may be null when that layer was never made; the answer
  // is then false.
  TkyxGraphSelectableElement* background = FLayers[gltBackground];
  TkyxGraphSelection* selection = Selection();
  return background != nullptr && selection->Count() == 1 && selection->ElementGet(0) == background;
}

void TkyxGraph::BackgroundDeselect() {
  if (TkyxGraphSelectableElement* background = FLayers[gltBackground]) background->SelectedSet(false);
}


// --- Hint and cursor of the element under the mouse ------------------------------------

void TkyxGraph::MouseCursorUpdateTimerStart() { FMouseCursorUpdateTimer->SetEnabled(true); }

void TkyxGraph::MouseCursorUpdateTimerHandle(TObject* /*ASender*/) {
  // The timer fires once per start, so a series of moves ends in a hit test at the last stored
  // mouse position.
  FMouseCursorUpdateTimer->SetEnabled(false);
  // While a data point holds the wheel its hint stands.
  if (FMouseWheelCapture != nullptr) {
    MouseWheelHintApply();
    return;
  }
  TkyxGraphSelectableElement* element = nullptr;
  if (!ElementByPointGet(FMouseMovePoint, element)) {
    SetCursor(crDefault);
    return;
  }
  if (auto* point = dynamic_cast<TkyxGraphLayer_DataPoint*>(element))
    SetHint(point->HintGet());
  else if (auto* layer = dynamic_cast<TkyxGraphLayer_Data*>(element))
    SetHint(layer->HintGet());
  else if (auto* rangeSelection = dynamic_cast<TkyxGraphLayer_RangeSelection*>(element))
    SetHint(rangeSelection->Hint());
  // Elements without a hint branch above still set their cursor, and the previous hint text stays.
  SetCursor(element->CursorGet());
}

// --- Wheel -----------------------------------------------------------------------------------

bool TkyxGraph::DoMouseWheel(TShiftState AShift, int32_t AWheelDelta, TPoint AMousePos) {
  if (TCustomControl::DoMouseWheel(AShift, AWheelDelta, AMousePos)) return true;
  // Stopping and restarting the timer joins quick wheel messages into one burst, which
  // MouseWheelTimerHandle applies in one go. Nothing is moved or zoomed here.
  FMouseWheelTimer->SetEnabled(false);
  // Releases a point the mouse has left before the test below, so this same message can find
  // another point or zoom.
  MouseWheelCaptureCheck(AMousePos);
  const TPoint clientPos = ScreenToClient(AMousePos);
  if (FMouseWheelCapture == nullptr) {
    // An editable point of a curve being edited takes the wheel.
    const TkyxGraphSelectableElementAccept accept =
        TkyxGraphSelectableElementFilter::Accept([](TkyxGraphSelectableElement* const& AElement) {
          auto* point = static_cast<TkyxGraphLayer_DataPoint*>(AElement);
          TkyxGraphLayer_Data* layer = DataPointLayerGet(point);
          return layer != nullptr && layer->Editing() && point->IsEditingPoint() &&
                 DataPointKindEditable(point->KindGet());
        });
    const TArrayOfkyxGraphSelectableElement found =
        ElementsByPointGet(clientPos, 1, TkyxGraphLayer_DataPoint::StaticClass(), accept);
    if (!found.empty()) {
      TkyxGraphSelectableElement* point = found.front();
      point->MouseCapturedHandle();
      // The former state is kept because the point is selected for as long as it holds the wheel
      // and must get its own state back when the capture ends.
      FMouseWheelCaptureWasSelected = point->SelectedGet();
      FMouseWheelCapture = point;
      FreeNotificationAddTo(point, TNotifyEvent::Of(this, &TkyxGraph::MouseWheelCaptureFreed));
      point->SelectedSet(true);
      // Kept in screen coordinates, the ones in which MouseWheelCaptureCheck measures.
      FMouseWheelStartPos = AMousePos;
    } else {
      FZoomPoint = clientPos;
    }
  } else {
    FZoomPoint = clientPos;
  }
  // The first message of a burst fixes the keys that choose step size and direction of a shift.
  // The last keys are kept apart, since they decide whether Ctrl sizes a selected point.
  if (FMouseWheelCount == 0) FMouseWheelShiftState = AShift;
  FMouseWheelShiftStateLast = AShift;
  // The hint tells how the keys latched for this burst shift the point.
  if (FMouseWheelCapture != nullptr) MouseWheelHintApply();
  ++FMouseWheelCount;
  // Fine wheels send less than a notch at a time: three messages of 40 add up to one step of 120.
  // The count tells only whether a burst is running and does not enter the step calculation.
  FMouseWheelAccumulator += AWheelDelta;
  FMouseWheelTimer->SetEnabled(true);
  return true;
}

void TkyxGraph::MouseWheelCaptureCheck(const TPoint& AScreenPos) {
  if (FMouseWheelCapture == nullptr) return;
  const double distance =
      std::hypot(double(AScreenPos.X - FMouseWheelStartPos.X), double(AScreenPos.Y - FMouseWheelStartPos.Y));
  // The capture lasts while the mouse is within the selection's Size of the place where it was
  // taken, the limit included. With a size of 5, an offset of (3,4) keeps it and (4,4) ends it.
  if (distance <= Selection()->Size()) return;
  TkyxGraphSelectableElement* capture = FMouseWheelCapture;
  // The field is cleared before the element is touched, so whatever these calls set off already
  // finds no capture.
  FMouseWheelCapture = nullptr;
  FreeNotificationRemoveFrom(capture, this);
  capture->SelectedSet(FMouseWheelCaptureWasSelected);
  capture->MouseCaptureReleasedHandle();
}

void TkyxGraph::MouseWheelCaptureFreed(TObject* ASender) {
  if (ASender == FMouseWheelCapture) FMouseWheelCapture = nullptr;
}

void TkyxGraph::MouseWheelHintApply() {
  auto* point = dynamic_cast<TkyxGraphLayer_DataPoint*>(FMouseWheelCapture);
  if (point == nullptr) return;
  const TkyxGraphLayer_DataPoint_Kind kind = point->KindGet();
  // The same rule is used in MouseWheelTimerHandle; the two must agree, or the hint would promise
  // another direction than the one the point moves in.
  const bool horizontal = FMouseWheelShiftState.Contains(ssCtrl) || kind == kyxgldpkHorzEditable;
  SetCursor(horizontal ? crSizeWE : crSizeNS);
  SetHint(MouseWheelHintTextGet(point->NameGet(), horizontal, kind == kyxgldpkBothEditable,
                                FMouseWheelShiftState.Contains(ssShift)));
}

void TkyxGraph::MouseWheelTimerHandle(TObject* /*ASender*/) {
  // Applies one finished burst to the first taker: the point holding the wheel, a selected point
  // with Ctrl, or else the axes. For the axes, two steps forward give the factor 1.05 to the power
  // of -2, about 0.907, and two steps back about 1.103.
  FMouseWheelTimer->SetEnabled(false);
  // The division drops the fraction towards zero and the rest is kept for the next burst. An
  // accumulator of 300 gives 2 steps and leaves 60; -300 gives -2 and leaves -60.
  int32_t steps = FMouseWheelAccumulator / CMouseWheelStep;
  FMouseWheelAccumulator -= steps * CMouseWheelStep;
  FMouseWheelCount = 0;
  if (FMouseWheelShiftState.Contains(ssShift) && FMouseWheelCapture == nullptr) {
    // Rounding goes away from zero, so slow turning still has an effect: 3 steps become 1 and -30
    // become -3. Zero stays zero.
    const double divided = double(steps) / CMouseWheelShiftDivisor;
    steps = static_cast<int32_t>(steps > 0 ? std::ceil(divided) : std::floor(divided));
  }
  if (auto* point = dynamic_cast<TkyxGraphLayer_DataPoint*>(FMouseWheelCapture)) {
    // One pixel per step, further with Shift; forward turns move up or right.
    const int32_t pixels = FMouseWheelShiftState.Contains(ssShift) ? steps * CMouseWheelShiftFastPixels : steps;
    const bool horizontal = FMouseWheelShiftState.Contains(ssCtrl) || point->KindGet() == kyxgldpkHorzEditable;
    TkyxGraphUpdateBracket bracket{*this};
    const double x = point->CoordXGet();
    const double y = point->CoordYGet();
    // The coordinate that is not being moved is passed unchanged in both points, so a vertical
    // shift has no horizontal part. With y at 200.4 and 2 steps under Shift, the shift goes from
    // 200 to 180.
    const TPoint from{static_cast<int32_t>(Round(x)), static_cast<int32_t>(Round(y))};
    const TPoint to = horizontal ? TPoint{static_cast<int32_t>(Round(x + pixels)), from.Y}
                                 : TPoint{from.X, static_cast<int32_t>(Round(y - pixels))};
    point->Shift(from, to);
  } else if (TkyxGraphLayer_DataPoint* sized =
                 FMouseWheelShiftStateLast.Contains(ssCtrl) ? SelectedDataPointFirst() : nullptr) {
    // Ctrl with a data point selected: the wheel sizes the point instead of
    // zooming (no repaint is asked for).
    sized->DataGet()->Size += CMouseWheelSizeStep * ((steps > 0) - (steps < 0));
  } else {
    // Every burst is offered to the axes and announced, also one without a
    // whole step (factor 1).
    AxesZoom(FZoomPoint, std::pow(double(CMouseWheelZoomBase), -steps));
    // Like the zoom rectangle, the wheel announces a zoom without asking whether an axis really
    // changed.
    if (OnZoomed) OnZoomed(this);
  }
  if (std::abs(FMouseWheelAccumulator) >= CMouseWheelStep) FMouseWheelTimer->SetEnabled(true);
}

TkyxGraphLayer_DataPoint* TkyxGraph::SelectedDataPointFirst() {
  // Points without a valid record are passed over, because the caller changes the Size in that
  // record directly.
  TkyxGraphSelection* selection = Selection();
  for (int32_t i = 0; i < selection->Count(); ++i)
    if (auto* point = dynamic_cast<TkyxGraphLayer_DataPoint*>(selection->ElementGet(i)))
      if (point->DataValidGet()) return point;
  return nullptr;
}

std::string TkyxGraph::MouseWheelHintTextGet(const std::string& APointName, bool AHorizontal, bool ABothEditable,
                                             bool AShiftLatched) {
  static const char* const CLeftRight = "left [wheel backward] / right [wheel forward]";
  static const char* const CUpDown = "up [wheel forward] / down [wheel backward]";
  // For a point "P1" editable both ways, without latched keys, the text has three lines: the
  // vertical shift, the Ctrl note and the Shift note. A horizontal hint leaves out the Ctrl note,
  // as the direction is then already chosen.
  std::string result = "Shift " + APointName + " " + (AHorizontal ? CLeftRight : CUpDown);
  if (!AHorizontal && ABothEditable)
    result += std::string(CLineBreak) + "* hold \"Ctrl\" button to shift it " + CLeftRight;
  if (!AShiftLatched) result += std::string(CLineBreak) + "** hold \"Shift\" button to shift fast";
  return result;
}

// --- Gestures --------------------------------------------------------------------------------

void TkyxGraph::DoGesture(const TGestureEventInfo& AEventInfo, bool& AHandled) {
  TCustomControl::DoGesture(AEventInfo, AHandled);
  const TPoint location = AEventInfo.Location;
  switch (AEventInfo.GestureID) {
    case igiZoom: {
      CrossLines()->CoordSet(location.X, location.Y, true);
      // Renewed at every zoom event, so the mouse moves that accompany the gesture stay ignored
      // until 0.1 s after its last event.
      FGestureEndTime = TkyxHighResolutionTimeProvider::GetCurrentTime();
      if (!AEventInfo.Flags.Contains(gfBegin) && FGestureZoomDistance != 0 && AEventInfo.Distance != 0) {
        // Compares the previous finger distance with the present one, so each event adds only its
        // own part. From 100 to 125 the ratio is 0.8, below 1 like a forward turn of the wheel.
        // The first event has nothing to compare with, and a zero distance is skipped to avoid a
        // useless factor or a division by zero.
        const double ratio = double(FGestureZoomDistance) / AEventInfo.Distance;
        AxesZoom(location, ratio);
      }
      if (AEventInfo.Flags.Contains(gfEnd) && OnZoomed) OnZoomed(this);
      FGestureZoomDistance = AEventInfo.Distance;
      AHandled = true;
      break;
    }
    case igiPan: {
      // A pan is played back as a left-button drag through MouseDown, MouseMove and MouseUp. The
      // quiet time has to be lifted for that, or MouseMove would throw these moves away.
      FGestureEndTime = 0;
      CrossLines()->CoordSet(location.X, location.Y, false);
      const TShiftState shift{ssLeft};
      if (AEventInfo.Flags.Contains(gfBegin)) {
        // A press that is still open is finished first, so that its capture and drag state are
        // released before the pan begins its own.
        if (FInMouseDown) MouseUp(mbLeft, shift, location.X, location.Y);
        MouseDown(mbLeft, shift, location.X, location.Y);
      }
      if (AEventInfo.Flags.Contains(gfEnd)) {
        MouseUp(mbLeft, shift, location.X, location.Y);
        FGestureEndTime = TkyxHighResolutionTimeProvider::GetCurrentTime();
      } else if (!AEventInfo.Flags.Contains(gfBegin)) {
        // The finger is already panning, so neither the waiting time nor the distance applies.
        // With FMouseIsDrag set, the final MouseUp cannot be taken for a click.
        FMouseDragStarted = true;
        FMouseIsDrag = true;
        MouseMove(shift, location.X, location.Y);
      }
      AHandled = true;
      break;
    }
    default:
      break;
  }
}

void TkyxGraph::AxesZoom(const TPoint& ACentralPoint, double ARatio) {
  // All axes are offered the same centre and ratio; whether one takes part is left to its own
  // ZoomCheckUpdate.
  TkyxGraphUpdateBracket bracket{*this};
  for (int32_t i = 0; i < TkyxGraphLayer_Axis_ByPositionCustom::Count; ++i)
    FAxis->ItemGet(i)->ZoomCheckUpdate(ACentralPoint, ARatio);
}

// --- Keys ------------------------------------------------------------------------------------

void TkyxGraph::WMKeyUp(TMessage& AMessage) {
  const bool plainEscape =
      AMessage.WParam == VK_ESCAPE && (AMessage.LParam & (MK_SHIFT | MK_CONTROL | MK_ALT)) == 0;
  if (plainEscape) {
    // An active range selection goes first, then an active pin.
    TkyxGraphLayer_RangeSelection* rangeSelection = RangeSelection();
    // One key release does one thing: when selection and pin are both active, the selection is
    // cancelled and the pin is left for another press. The key reaches the base class only when
    // neither used it.
    if (rangeSelection->IsActive()) {
      rangeSelection->Cancel();
      return;
    }
    TkyxGraphLayer_CrossLines* crossLines = CrossLines();
    if (crossLines->Coords_PinActiveCheck()) {
      crossLines->Coords_PinReset();
      return;
    }
  }
  TCustomControl::WndProc(AMessage);
}

}  // namespace kyx
