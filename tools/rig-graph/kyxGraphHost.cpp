/*
 * Draws the graph around its elements and routes mouse input to them. The constructor makes the
 * selection, background, axis directory, axes, texts and comments, and the destructor frees the
 * layers before the selection they are registered with. Painting runs in fixed passes through
 * GraphPaintTo, while hit testing walks LayersGet backwards, so a new layer needs an entry in
 * LayersGet and its own call in GraphPaintTo. Cached selection regions and axis mappings depend on
 * the plotting rectangle, so whatever changes it has to drop both. A mouse gesture lives in
 * FMouseElement, FDrag and the two stored points: MouseDown sets them, MouseMove applies each
 * step, and MouseUp ends the gesture and acts on a click.
 */
#include "tools/rig-graph/kyxGraphHost.h"

#include <algorithm>
#include <string>

#include "lib/Graph/kyxGraphCommentEditable.h"
#include "lib/Graph/kyxGraphComment_BlockFloat.h"
#include "lib/Graph/kyxGraphComments.h"
#include "lib/Graph/kyxGraphLayer_Comments.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "lib/Light/kyxMessageDialog.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Canvas.h"

namespace kyx {

// --- Background ------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphHostBackground) {
  // The defaults declared here equal the values Initialize gives the fields; change them together.
  b.Prop("OutColor", &TkyxGraphHostBackground::OutColor, &TkyxGraphHostBackground::OutColorSet).Default(clBtnFace);
  b.Prop("InColor", &TkyxGraphHostBackground::InColor, &TkyxGraphHostBackground::InColorSet).Default(clWhite);
}

TkyxGraphHostBackground::TkyxGraphHostBackground(TPersistent* AOwner) : TkyxGraphLayer(AOwner) {}

TkyxGraphHostBackground::~TkyxGraphHostBackground() = default;

// An equal value returns before ChangeCheck, so it announces nothing. ChangeCheck runs while the
// field still holds the old colour and PropertyChanged once it holds the new one, so a listener
// that reads the property back gets the new value.
void TkyxGraphHostBackground::OutColorSet(TColor AValue) {
  if (AValue == FOutColor) return;
  ChangeCheck("OutColor");
  FOutColor = AValue;
  PropertyChanged("OutColor");
}

void TkyxGraphHostBackground::InColorSet(TColor AValue) {
  if (AValue == FInColor) return;
  ChangeCheck("InColor");
  FInColor = AValue;
  PropertyChanged("InColor");
}

void TkyxGraphHostBackground::PaintTo(TCanvas& ACanvas) {
  ACanvas.Brush()->SetStyle(bsSolid);
  ACanvas.Brush()->SetColor(FOutColor);
  ACanvas.FillRect(ClientRect());
  // The inner fill has to come second: it covers the middle of the first fill and leaves OutColor
  // visible only around the plotting rectangle.
  ACanvas.Brush()->SetColor(FInColor);
  ACanvas.FillRect(GraphRect());
}

void TkyxGraphHostBackground::AssignToInternal(TPersistent* ADest) {
  TkyxGraphLayer::AssignToInternal(ADest);
  auto* dest = AssignDestCast<TkyxGraphHostBackground>(ADest);
  // Going through the setters makes the destination check and announce the change, and only for a
  // colour that differs.
  dest->OutColorSet(FOutColor);
  dest->InColorSet(FInColor);
}

// Writes the fields directly, so the starting colours raise neither ChangeCheck nor
// PropertyChanged.
void TkyxGraphHostBackground::Initialize() {
  TkyxGraphLayer::Initialize();
  FOutColor = clBtnFace;
  FInColor = clWhite;
}

// --- Axis directory ----------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_Axis_ByPosition) {}

TkyxGraphLayer_Axis_ByPosition::TkyxGraphLayer_Axis_ByPosition(TkyxGraphHost* AHost)
    : TkyxGraphLayer_Axis_ByPositionCustom(AHost), FHost(AHost) {
  SetName("Axis");
}

TkyxGraphLayer_Axis* TkyxGraphLayer_Axis_ByPosition::ByPositionGet(TkyxGraphAxisPosition APosition) {
  TkyxGraphLayer_Axis* axis = FHost->AxisByPosition(APosition);
  // Catches a mismatch between the switch in AxisByPosition and the position an axis reports for
  // itself.
  KYX_ASSERT(axis == nullptr || axis->PositionGet() == APosition);
  return axis;
}

TCanvas* TkyxGraphLayer_Axis_ByPosition::GraphCanvasGet() { return FHost->GraphCanvasGet(); }

// Reads through the host's background without a null check, so the background has to exist before
// an axis asks for this colour.
TColor TkyxGraphLayer_Axis_ByPosition::GraphInColorGet() { return FHost->Background()->InColor(); }

TRect TkyxGraphLayer_Axis_ByPosition::GraphRectGet() { return FHost->GraphRectGet(); }

// --- Host ----------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphHost) {
  b.Prop("Mode", &TkyxGraphHost::Mode, &TkyxGraphHost::ModeSet).Default(gmView);
  b.Prop("Selection", &TkyxGraphHost::Selection);
  b.Prop("Background", &TkyxGraphHost::Background);
  b.Prop("FontName", &TkyxGraphHost::FontName, &TkyxGraphHost::FontNameSet);
  b.Prop("Axis_Bottom", &TkyxGraphHost::Axis_Bottom);
  b.Prop("Axis_Top", &TkyxGraphHost::Axis_Top);
  b.Prop("Axis_Left", &TkyxGraphHost::Axis_Left);
  b.Prop("Axis_Right", &TkyxGraphHost::Axis_Right);
  b.Prop("Comments", &TkyxGraphHost::Comments);
  // The pointer position is run-time state, so it is marked as not stored.
  b.Prop("MouseMovePoint", &TkyxGraphHost::MouseMovePoint, &TkyxGraphHost::MouseMovePointSet).Stored(false);
  b.Prop("ID", &TkyxGraphHost::ID, &TkyxGraphHost::IDSet);
}

TkyxGraphHost::TkyxGraphHost(TComponent* AOwner) : TCustomControl(AOwner), FFontName("Segoe UI") {
  // The selection and the background first: the axes read them as they are
  // made; the directory before the axes, which find each other through it.
  FSelection = Create<TkyxGraphSelection>(static_cast<TPersistent*>(this));
  // Registered with this host as the receiver; the destructor removes it by the same receiver.
  FSelection->PropertyChangeNotificationAdd(
      TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraphHost::SelectionChanged));
  FBackground = Create<TkyxGraphHostBackground>(static_cast<TPersistent*>(this));
  FAxisDirectory = Create<TkyxGraphLayer_Axis_ByPosition>(this);
  FAxis_Bottom = Create<TkyxGraphLayer_Axis_Bottom>(static_cast<TPersistent*>(this));
  FAxis_Top = Create<TkyxGraphLayer_Axis_Top>(static_cast<TPersistent*>(this));
  FAxis_Left = Create<TkyxGraphLayer_Axis_Left>(static_cast<TPersistent*>(this));
  FAxis_Right = Create<TkyxGraphLayer_Axis_Right>(static_cast<TPersistent*>(this));
  FHeaderText = Create<TkyxGraphLayer_HeaderText>(static_cast<TPersistent*>(this));
  FDescription = Create<TkyxGraphLayer_Description>(static_cast<TPersistent*>(this));
  FComments = Create<TkyxGraphLayer_Comments>(static_cast<TPersistent*>(this));
}

TkyxGraphHost::~TkyxGraphHost() {
  // The elements see their graph going and announce nothing.
  Destroying();
  // Withdraws the freed notification while the element still lives; otherwise deleting it below
  // would call back into MouseElementFreed.
  MouseElementSet(nullptr);
  // Elements leaving the selection below would otherwise reach SelectionChanged, which calls the
  // owner's handler and asks for a repaint in the middle of destruction.
  FSelection->PropertyChangeNotificationRemove(this);
  // The comments (and their links) first, the selection last: freed
  // elements leave the selection through its free notification.
  delete FComments;
  delete FDescription;
  delete FHeaderText;
  delete FAxis_Right;
  delete FAxis_Left;
  delete FAxis_Top;
  delete FAxis_Bottom;
  delete FBackground;
  delete FSelection;
  FComments = nullptr;
  FDescription = nullptr;
  FHeaderText = nullptr;
  FAxis_Right = nullptr;
  FAxis_Left = nullptr;
  FAxis_Top = nullptr;
  FAxis_Bottom = nullptr;
  FBackground = nullptr;
  FSelection = nullptr;
}

void TkyxGraphHost::ModeSet(TkyxGraphMode AValue) {
  if (AValue == FMode) return;
  FMode = AValue;
  SelectionInvalidate();
  Invalidate();
}

void TkyxGraphHost::FontNameSet(const std::string& AValue) {
  if (AValue == FFontName) return;
  FFontName = AValue;
  // A different font can change the extent of texts, so regions computed with the old one no
  // longer hold.
  SelectionInvalidate();
  Invalidate();
}

int64_t TkyxGraphHost::MouseMovePoint() const { return GraphMouseMovePointPack(FMouseMovePoint); }

// Only stores the point: no hit test, drag step or repaint follows. During a drag the next
// MouseMove takes it as the start of its step.
void TkyxGraphHost::MouseMovePointSet(int64_t AValue) { FMouseMovePoint = GraphMouseMovePointUnpack(AValue); }

// Gives nullptr for an axis not made yet and for a value outside the four positions.
TkyxGraphLayer_Axis* TkyxGraphHost::AxisByPosition(TkyxGraphAxisPosition APosition) const {
  switch (APosition) {
    case gapBottom: return FAxis_Bottom;
    case gapTop: return FAxis_Top;
    case gapLeft: return FAxis_Left;
    case gapRight: return FAxis_Right;
  }
  return nullptr;
}

// Builds a new list on each call, so the caller may reorder or keep its copy.
std::vector<TkyxGraphLayer*> TkyxGraphHost::LayersGet() const {
  std::vector<TkyxGraphLayer*> layers{FHeaderText, FAxis_Bottom, FAxis_Top,  FAxis_Left,
                                      FAxis_Right, FBackground,  FComments, FDescription};
  // Nulls have to go before the sort, whose comparison dereferences both layers. The stable sort
  // keeps layers of equal type in the order listed above.
  layers.erase(std::remove(layers.begin(), layers.end(), nullptr), layers.end());
  std::stable_sort(layers.begin(), layers.end(),
                   [](const TkyxGraphLayer* A, const TkyxGraphLayer* B) { return A->Type_() < B->Type_(); });
  return layers;
}

TRect TkyxGraphHost::GraphRectGet() {
  if (!FGraphRect.IsEmpty()) return FGraphRect;
  const TRect client = ClientRect();
  // A client area of 640 by 480 at the origin gives left 60, top 40, right 620 and bottom 430.
  return TRect{client.Left + 60, client.Top + 40, client.Right - 20, client.Bottom - 50};
}

void TkyxGraphHost::GraphRectSet(const TRect& AValue) {
  // Compares with the stored rectangle, not with the derived one GraphRectGet may return. Setting
  // a rectangle equal to the derived one therefore still stores it, and from then on it no longer
  // follows the control's size.
  if (AValue == FGraphRect) return;
  FGraphRect = AValue;
  SelectionInvalidate();
  AxisLinesInvalidate();
  Invalidate();
}

TCanvas* TkyxGraphHost::GraphCanvasGet() const {
  if (FPaintCanvas != nullptr) return FPaintCanvas;
  if (FGraphCanvas != nullptr) return FGraphCanvas;
  return Canvas();
}

void TkyxGraphHost::GraphPaintTo(TCanvas& ACanvas) {
  // Puts the previous canvas back on leaving, also when a layer throws, so a nested call returns
  // the outer call's canvas to it. Previous has to be captured before FPaintCanvas is overwritten
  // below.
  struct TPaintScope {
    TCanvas*& Field;
    TCanvas* Previous;
    ~TPaintScope() { Field = Previous; }
  } scope{FPaintCanvas, FPaintCanvas};
  // Set before the first layer paints, because layers that ask GraphCanvasGet during the passes
  // must get this canvas.
  FPaintCanvas = &ACanvas;

  FBackground->PaintTo(ACanvas);
  // The sub-layers of all four axes one kind at a time, so that no axis's
  // grid covers another's labels.
  for (int32_t kind = galtScaleLines; kind <= galtAxisText; ++kind) {
    for (int32_t i = 0; i < TkyxGraphLayer_Axis_ByPositionCustom::Count; ++i) {
      TkyxGraphLayer_Axis* axis = FAxisDirectory->ItemGet(i);
      // PaintLayerSet selects the part that the following PaintTo draws, so the two calls stay
      // paired. With the five kinds and four axes, PaintTo runs 20 times: all scale lines first,
      // all axis texts last.
      axis->PaintLayerSet(static_cast<TkyxGraphAxis_LayerTypes>(kind));
      axis->PaintTo(ACanvas);
    }
  }
  FHeaderText->PaintTo(ACanvas);
  FDescription->PaintTo(ACanvas);
  FComments->PaintTo(ACanvas);
}

// Comments and links are not in LayersGet, so they are walked separately: first each layer, then
// each comment, then the links of each block comment.
void TkyxGraphHost::SelectionInvalidate() {
  for (TkyxGraphLayer* layer : LayersGet()) layer->SelectionInvalidate();
  TkyxGraphComments* comments = FComments->GraphCommentsGet();
  for (int32_t i = 0; i < comments->Count(); ++i) {
    TkyxGraphComment* comment = comments->ItemGet(i);
    comment->SelectionInvalidate();
    auto* block = dynamic_cast<TkyxGraphComment_BlockFloat*>(comment);
    // Null both for a comment that is no block and for a block without a link list; either way
    // only the comment itself is invalidated.
    TkyxGraphComment_Links* links = block != nullptr ? block->LinksExisting() : nullptr;
    if (links == nullptr) continue;
    for (int32_t j = 0; j < links->Count(); ++j) links->ItemGet(j)->SelectionInvalidate();
  }
}

// Has to follow each change of the plotting rectangle, as GraphRectSet and Resize do, because the
// lines' mapping between coordinates and data depends on it. Positions without an axis or an axis
// line are skipped.
void TkyxGraphHost::AxisLinesInvalidate() {
  for (int32_t i = 0; i < TkyxGraphLayer_Axis_ByPositionCustom::Count; ++i) {
    TkyxGraphLayer_Axis* axis = FAxisDirectory->ItemGet(i);
    if (axis != nullptr && axis->AxisLineGet() != nullptr) axis->AxisLineGet()->CoordToDataTransformInvalidate();
  }
}

TkyxGraphSelectableElement* TkyxGraphHost::CommentsElementAtPointGet(const TPoint& APoint) {
  if (!FComments->Visible()) return nullptr;
  TkyxGraphComments* comments = FComments->GraphCommentsGet();
  // The top comment first; a block's links lie over it.
  for (int32_t i = comments->Count() - 1; i >= 0; --i) {
    TkyxGraphComment* comment = comments->ItemGet(i);
    // A hidden comment takes its links out of the search too, even those that are visible
    // themselves.
    if (!comment->Visible()) continue;
    auto* block = dynamic_cast<TkyxGraphComment_BlockFloat*>(comment);
    if (TkyxGraphComment_Links* links = block != nullptr ? block->LinksExisting() : nullptr) {
      for (int32_t j = links->Count() - 1; j >= 0; --j) {
        TkyxGraphComment_Link* link = links->ItemGet(j);
        if (link->Visible() && link->MouseInSelection(APoint)) return link;
      }
    }
    if (comment->MouseInSelection(APoint)) return comment;
  }
  return nullptr;
}

// Returns the first hit from the last layer type down.
TkyxGraphSelectableElement* TkyxGraphHost::ElementAtPointGet(const TPoint& APoint) {
  const std::vector<TkyxGraphLayer*> layers = LayersGet();
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    TkyxGraphLayer* layer = *it;
    if (layer == FComments) {
      if (TkyxGraphSelectableElement* element = CommentsElementAtPointGet(APoint)) return element;
      // The comments layer itself is not a result: a point that misses its comments and links goes
      // on to the layers below.
      continue;
    }
    // The first layer hit ends the search, and SelectedLayerGet decides which element stands for
    // it.
    if (layer->MouseInSelection(APoint)) return layer->SelectedLayerGet();
  }
  return nullptr;
}

void TkyxGraphHost::SelectionChanged(TObject* /*ASender*/, TObject* /*AReceiver*/, TObject* AInitiator,
                                     const std::string& APropertyName) {
  // Both the name and the initiator have to match. The same name from another initiator is treated
  // as an ordinary change, with the event and a repaint; this branch only drops regions.
  if (APropertyName == "SelectionInvalidateAll" && AInitiator == this) {
    SelectionInvalidate();
    return;
  }
  if (OnSelectionChanged) OnSelectionChanged(this);
  Invalidate();
}

// Painting through GraphPaintTo makes the control's own canvas take precedence over one set by
// GraphCanvasSet for the duration.
void TkyxGraphHost::Paint() { GraphPaintTo(*Canvas()); }

void TkyxGraphHost::Resize() {
  SelectionInvalidate();
  AxisLinesInvalidate();
  TCustomControl::Resize();
}

void TkyxGraphHost::MouseElementSet(TkyxGraphSelectableElement* AValue) {
  // Returning on the same element keeps it from being registered twice.
  if (AValue == FMouseElement) return;
  // The same object and method serve both calls below, so removing the notification matches what
  // was registered.
  const TNotifyEvent freed = TNotifyEvent::Of(this, &TkyxGraphHost::MouseElementFreed);
  if (FMouseElement != nullptr) TkyxPersistent::NotificationsRegister(FMouseElement, false, {}, freed);
  FMouseElement = AValue;
  if (FMouseElement != nullptr) TkyxPersistent::NotificationsRegister(FMouseElement, true, {}, freed);
}

void TkyxGraphHost::MouseElementFreed(TObject* ASender) {
  // A notification from an element that is no longer followed must not end the current gesture.
  if (ASender != FMouseElement) return;
  FMouseElement = nullptr;
  // MouseMove casts FMouseElement by FDrag without a check, so the drag has to end together with
  // the element.
  FDrag = dNone;
}

void TkyxGraphHost::MouseDown(TMouseButton AButton, TShiftState AShift, int32_t AX, int32_t AY) {
  const TPoint point{AX, AY};
  FMouseMovePoint = point;
  FMouseDownPoint = point;
  // FDrag leaves dNone only after a dynamic_cast below has proved the element's type; the static
  // casts in MouseMove rest on that.
  FDrag = dNone;
  // A press of another button drops the followed element, so a gesture in progress ends there.
  MouseElementSet(AButton == mbLeft ? ElementAtPointGet(point) : nullptr);
  if (auto* link = dynamic_cast<TkyxGraphComment_Link*>(FMouseElement)) {
    TkyxGraphComment_LinkElementType part = kyxgleNone;
    // Only the arrow head starts a drag. A press elsewhere on the link keeps it as the mouse
    // element, which MouseUp needs for the delete icon.
    if (link->MouseInSelection2(point, part) && part == kyxgleArrow) {
      link->ArrowSelectedSet(true);
      FDrag = dArrow;
    }
  } else if (auto* comment = dynamic_cast<TkyxGraphComment*>(FMouseElement)) {
    auto* block = dynamic_cast<TkyxGraphComment_BlockFloat*>(comment);
    // The border is tested before the text, so a press within its tolerance of 3 resizes the block
    // even where text lies beneath.
    if (block != nullptr && block->IsPointOnBorder(point, 3)) {
      // Gives the block the grab point before the first BorderMove.
      block->MovingStateSet(point);
      FDrag = dResize;
    } else if (!comment->TextRect().Contains(point)) {
      // A press inside the text leaves FDrag at dNone, so the comment stays put and MouseUp can
      // take the click as a request to edit.
      FDrag = dMove;
    }
  }
  if (FMouseElement != nullptr) FMouseElement->MouseCapturedHandle();
  TCustomControl::MouseDown(AButton, AShift, AX, AY);
}

void TkyxGraphHost::MouseMove(TShiftState AShift, int32_t AX, int32_t AY) {
  const TPoint point{AX, AY};
  // Taken before the field is overwritten, so each call gets only the latest step: a drag through
  // x 100, 104 and 110 passes 100 to 104, then 104 to 110.
  const TPoint previous = FMouseMovePoint;
  FMouseMovePoint = point;
  switch (FDrag) {
    case dResize:
      static_cast<TkyxGraphComment_BlockFloat*>(FMouseElement)->BorderMove(previous, point);
      Invalidate();
      break;
    case dMove: {
      auto* comment = static_cast<TkyxGraphComment*>(FMouseElement);
      // A step that ends over the comment's text is skipped. FMouseMovePoint has moved on by then,
      // so the step is not made up later.
      if (!comment->TextRect().Contains(point)) {
        comment->CoordSet(previous, point);
        Invalidate();
      }
      break;
    }
    case dArrow:
      // The arrow takes the pointer's absolute position, so it needs no previous point.
      static_cast<TkyxGraphComment_Link*>(FMouseElement)->ArrowSet(point);
      Invalidate();
      break;
    case dNone:
      break;
  }
  // During a drag the dragged element keeps supplying the cursor, even when the pointer has left
  // it, and no hit test is made.
  TkyxGraphSelectableElement* under = FDrag != dNone ? FMouseElement : ElementAtPointGet(point);
  SetCursor(under != nullptr ? under->CursorGet() : crDefault);
  TCustomControl::MouseMove(AShift, AX, AY);
}

void TkyxGraphHost::MouseUp(TMouseButton AButton, TShiftState AShift, int32_t AX, int32_t AY) {
  const TPoint point{AX, AY};
  FMouseMovePoint = point;
  // Kept locally because MouseElementSet below clears the field.
  TkyxGraphSelectableElement* element = FMouseElement;
  FDrag = dNone;
  // Stops following the element before anything below can delete it, so the deletion does not call
  // back into MouseElementFreed.
  MouseElementSet(nullptr);
  if (element != nullptr) {
    element->MouseCaptureReleasedHandle();
    if (auto* link = dynamic_cast<TkyxGraphComment_Link*>(element)) {
      link->ArrowSelectedSet(false);
      // Press and release both have to lie in the icon, so sliding off it cancels the deletion.
      // The dialog comes last in the condition and appears only for such a click.
      if (link->MouseInDeleteRect(FMouseDownPoint) && link->MouseInDeleteRect(point) &&
          ConfirmationDialogYes("The highlighted link is about to be deleted, do you want to proceed?"))
        delete link;
    } else if (auto* comment = dynamic_cast<TkyxGraphComment*>(element)) {
      // A click in the icon ends here whatever the answer, so declining does not open the editor.
      if (comment->MouseInDeleteRect(FMouseDownPoint) && comment->MouseInDeleteRect(point)) {
        if (ConfirmationDialogYes("The following comment is about to be deleted:\r\n\r\n\"" + comment->ShortTextGet() +
                                  "\"\r\n\r\nDo you want to proceed?"))
          comment->Delete();
      } else if (auto* editable = dynamic_cast<TkyxGraphCommentEditable*>(comment);
                 editable != nullptr && editable->TextRect().Contains(FMouseDownPoint) &&
                 editable->TextRect().Contains(point)) {
        // Reached only when press and release both lie in the text, so a selection or move that
        // merely ends there does not start editing.
        editable->Edit();
      }
    }
    // The element may have been deleted above, so from here on only the host is used.
    Invalidate();
  }
  TCustomControl::MouseUp(AButton, AShift, AX, AY);
}

}  // namespace kyx
