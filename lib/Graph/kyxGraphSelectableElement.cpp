/*
 * Gives graph elements a selected state and the rectangles in which they can be hit. The state is
 * not stored here but looked up in the graph's selection, reached through the owner. The
 * rectangles serve both the mouse test and, joined into one clip region, the highlight. Layers add
 * a type value, taken from their class reference once construction is done.
 */
#include "lib/Graph/kyxGraphSelectableElement.h"

#include "lib/Common/kyxTypes.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Controls.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxGraphSelectableElement) {}

KYX_IMPLEMENT_CLASS(TkyxGraphLayer) {}

// --- TkyxGraphSelectableElement ------------------------------------------------

TkyxGraphSelectableElement::TkyxGraphSelectableElement(TPersistent* AOwner) : TkyxGraphElement_Visible(AOwner) {}

// Derived parts are already destroyed here, so this runs the class's own version, not an override.
TkyxGraphSelectableElement::~TkyxGraphSelectableElement() { SelectionRegionsClear(); }

bool TkyxGraphSelectableElement::SelectedGet() const {
  TkyxGraphSelection* selection = GraphSelectionGet(Owner());
  return selection != nullptr && selection->IndexOf(this) >= 0;
}

// Without a selection object the element counts as unselected, so setting false returns at once,
// while setting true reaches the assertion. The "Selected" announcement comes from SelectedHandle,
// not from here.
void TkyxGraphSelectableElement::SelectedSet(bool AValue) {
  if (AValue == SelectedGet()) return;
  ChangeCheck("Selected");
  TkyxGraphSelection* selection = GraphSelectionGet(Owner());
  KYX_ASSERT(selection != nullptr);
  if (AValue)
    selection->Select(this);
  else
    selection->Delete(this);
}

TCursor TkyxGraphSelectableElement::CursorGet() const { return crHandPoint; }

TkyxGraphModes TkyxGraphSelectableElement::SelectableInModesGet() const { return TkyxGraphModes{gmDesign}; }

bool TkyxGraphSelectableElement::SelectableInModeCheck() const {
  return SelectableInModesGet().Contains(GraphModeGet(Owner()));
}

void TkyxGraphSelectableElement::SelectionRegionAdd(const TRect& ARect) {
  // Callers must test the mode and skip empty boxes first: a rectangle with Left 10 and Right 10
  // fails the next assertion.
  KYX_ASSERT_MSG(SelectableInModeCheck(), "SelectionRegionAdd");
  KYX_ASSERT(ARect.Left < ARect.Right);
  KYX_ASSERT(ARect.Top < ARect.Bottom);
  FSelectionRects.push_back(ARect);
  // The count mirrors the vector's size. Emptiness tests read the count while hit tests read the
  // vector, so both must change together.
  FSelectionRectsCount = static_cast<int32_t>(FSelectionRects.size());
  SelectionRegionsChanged();
}

void TkyxGraphSelectableElement::SelectionRegionsClear() {
  // Clearing an empty list must not fire the change hook.
  if (FSelectionRectsCount == 0) return;
  FSelectionRectsCount = 0;
  FSelectionRects.clear();
  SelectionRegionsChanged();
}

bool TkyxGraphSelectableElement::SelectionRegionsEmpty() const { return FSelectionRectsCount == 0; }

bool TkyxGraphSelectableElement::ForceVisibleWhenSelected() const { return false; }

void TkyxGraphSelectableElement::MouseCapturedHandle() {}

void TkyxGraphSelectableElement::MouseCaptureReleasedHandle() {}

bool TkyxGraphSelectableElement::MouseInSelection(const TPoint& APoint) {
  return RectsPointFind(FSelectionRects, APoint);
}

void TkyxGraphSelectableElement::SelectedHandle(bool) { PropertyChanged("Selected"); }

// Drops the rectangles only; the element stays selected, but has no hit area or highlight until
// regions are added again.
void TkyxGraphSelectableElement::SelectionInvalidate() { SelectionRegionsClear(); }

void TkyxGraphSelectableElement::SelectionRegionsChanged() {}

TBitmap* TkyxGraphSelectableElement::HighlightBitmapGet() const {
  TkyxGraphSelection* selection = GraphSelectionGet(Owner());
  KYX_ASSERT(selection != nullptr);
  return selection->HighlightBitmapGet();
}

void TkyxGraphSelectableElement::SelectionHighlightDraw(TCanvas& ACanvas) {
  if (FSelectionRectsCount == 0) return;
  // Joining the rectangles first lets one blend cover them all: where spans 0 to 10 and 5 to 15
  // overlap, the part from 5 to 10 is tinted once, not twice.
  TRegion regions;
  for (const TRect& rect : FSelectionRects) regions.Combine(TRegion::RectRegion(rect), RGN_OR);
  const TRect client = ClientRect();
  // The clip outlives this call, so both the normal and the throwing exit set it to the client
  // rectangle, not to whatever clip the caller had.
  ACanvas.SelectClipRgn(&regions);
  try {
    TBitmap* highlight = HighlightBitmapGet();
    CanvasAlphaBlendDraw(*highlight->Canvas(), TRect{0, 0, highlight->Width(), highlight->Height()}, ACanvas, client);
  } catch (...) {
    const TRegion clientRegion = TRegion::RectRegion(client);
    ACanvas.SelectClipRgn(&clientRegion);
    throw;
  }
  const TRegion clientRegion = TRegion::RectRegion(client);
  ACanvas.SelectClipRgn(&clientRegion);
}

// --- TkyxGraphLayer ---------------------------------------------------------------

TkyxGraphLayer::TkyxGraphLayer(TPersistent* AOwner) : TkyxGraphSelectableElement(AOwner) {}

TkyxGraphLayer::~TkyxGraphLayer() = default;

void TkyxGraphLayer::AfterConstruction() {
  TkyxGraphLayerClass layerClass = ClassRefGet();
  // The base's own operation cannot name the class it was asked for.
  if (layerClass->Type_Get == &TkyxGraphLayer::Type_Get) throw EkyxNotImplemented(this, "Type_Get");
  // Stored before the inherited step, so code run from there already sees the layer's type.
  FType_ = layerClass->Type_Get();
  TkyxGraphSelectableElement::AfterConstruction();
}

TkyxGraphLayerType TkyxGraphLayer::Type_Get() { throw EkyxNotImplemented(StaticClass(), "Type_Get"); }

TkyxGraphLayerClass TkyxGraphLayer::ClassRef() { return ClassRefOf<TkyxGraphLayer>(); }

TkyxGraphLayerClass TkyxGraphLayer::ClassRefGet() const { return ClassRef(); }

TkyxGraphSelectableElement* TkyxGraphLayer::SelectedLayerGet() { return this; }

void TkyxGraphLayer::PropertyChangeNotificationsAddDefault(TkyxPropertyChangeNotifyEvent AOnChanged) {
  PropertyChangeNotificationAdd(AOnChanged);
}

}  // namespace kyx
