/*
 * Keeps the ordered list of selected elements, the look of a selection and a cached one-pixel
 * highlight. Select adds an entry together with two handlers on the element; Delete and Clear lead
 * to ElementDelete, which takes both back. ElementChanged and ElementFreed are those handlers:
 * they drop an entry when its element is hidden or destroyed. The functions at the end reach the
 * graph control through property names alone, so a renamed published property shows up only when
 * the code runs.
 */
#include "lib/Graph/kyxGraphSelection.h"

#include <algorithm>
#include <memory>

#include "lib/Graph/kyxGraphSelectableElement.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"

namespace kyx {

namespace {

// SizeSet clamps to these two limits: a stored 0 becomes 1 and a 25 becomes 10.
constexpr uint8_t CSizeMin = 1;
constexpr uint8_t CSizeMax = 10;
constexpr TPercent CAlphaMax = 100;

}  // namespace

// The defaults declared here equal the values that Initialize assigns, so a change to one list
// needs the same change in the other.
KYX_IMPLEMENT_CLASS(TkyxGraphSelection) {
  b.Prop("Alpha", &TkyxGraphSelection::Alpha, &TkyxGraphSelection::AlphaSet).Default(70);
  b.Prop("Color", &TkyxGraphSelection::Color, &TkyxGraphSelection::ColorSet).Default(clBlue);
  b.Prop("DataLine_BorderInside", &TkyxGraphSelection::DataLine_BorderInside,
         &TkyxGraphSelection::DataLine_BorderInsideSet)
      .Default(1);
  b.Prop("DataLine_BorderOutside", &TkyxGraphSelection::DataLine_BorderOutside,
         &TkyxGraphSelection::DataLine_BorderOutsideSet)
      .Default(1);
  b.Prop("DataLine_UseLineColor", &TkyxGraphSelection::DataLine_UseLineColor,
         &TkyxGraphSelection::DataLine_UseLineColorSet)
      .Default(false);
  b.Prop("Distance", &TkyxGraphSelection::Distance, &TkyxGraphSelection::DistanceSet).Default(8);
  b.Prop("Size", &TkyxGraphSelection::Size, &TkyxGraphSelection::SizeSet).Default(4);
}

TkyxGraphSelection::TkyxGraphSelection(TPersistent* AOwner) : TkyxGraphElement(AOwner) {}

TkyxGraphSelection::~TkyxGraphSelection() {
  // Clear runs while this object is still whole, because it calls back into the elements and
  // announces changes.
  Clear();
  // An element that cannot be deselected would keep a dangling link.
  KYX_ASSERT(FElements.empty());
  // Freed after Clear, whose callbacks could ask for the highlight and so create the bitmap anew.
  HighlightBitmapFree();
}

// Writes the fields directly and not through the setters, so a new selection announces nothing
// while it gets its start values.
void TkyxGraphSelection::Initialize() {
  TkyxGraphElement::Initialize();
  FAlpha = 70;
  FColor = clBlue;
  FDataLine_BorderInside = 1;
  FDataLine_BorderOutside = 1;
  FDataLine_UseLineColor = false;
  FDistance = 8;
  FSize = 4;
}

void TkyxGraphSelection::AlphaSet(TPercent AValue) {
  // A percentage above 100 (say from a stored file) would fail every
  // highlight the selection paints.
  PropertyUpdate("Alpha", FAlpha, std::min(AValue, CAlphaMax));
}

void TkyxGraphSelection::ColorSet(TColor AValue) { PropertyUpdate("Color", FColor, AValue); }

void TkyxGraphSelection::DataLine_BorderInsideSet(uint8_t AValue) {
  PropertyUpdate("DataLine_BorderInside", FDataLine_BorderInside, AValue);
}

void TkyxGraphSelection::DataLine_BorderOutsideSet(uint8_t AValue) {
  PropertyUpdate("DataLine_BorderOutside", FDataLine_BorderOutside, AValue);
}

void TkyxGraphSelection::DataLine_UseLineColorSet(bool AValue) {
  PropertyUpdate("DataLine_UseLineColor", FDataLine_UseLineColor, AValue);
}

void TkyxGraphSelection::SizeSet(uint8_t AValue) {
  // Regions grown by 0 may be empty and are refused; links need a band of
  // some width. Stored files go through this setter as well.
  PropertyUpdate("Size", FSize, std::clamp(AValue, CSizeMin, CSizeMax));
}

// The setters let the destination announce what differs and drop its own cached highlight.
// FDistance is written directly because its setter announces nothing either.
void TkyxGraphSelection::AssignToInternal(TPersistent* ADest) {
  TkyxGraphElement::AssignToInternal(ADest);
  auto* dest = AssignDestCast<TkyxGraphSelection>(ADest);
  dest->AlphaSet(FAlpha);
  dest->ColorSet(FColor);
  dest->SizeSet(FSize);
  dest->DataLine_BorderInsideSet(FDataLine_BorderInside);
  dest->DataLine_BorderOutsideSet(FDataLine_BorderOutside);
  dest->DataLine_UseLineColorSet(FDataLine_UseLineColor);
  dest->FDistance = FDistance;
}

// The old bitmap goes before the base class passes the change on; a listener that asks for the
// highlight during the announcement then gets one in the new colour.
void TkyxGraphSelection::DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) {
  if (PropertyChangeNameCheck(AInitiator, "Alpha", APropertyName) ||
      PropertyChangeNameCheck(AInitiator, "Color", APropertyName))
    HighlightBitmapFree();
  TkyxGraphElement::DoPropertyChanged(AInitiator, APropertyName);
}

// --- The list ---------------------------------------------------------------------

void TkyxGraphSelection::Select(TkyxGraphSelectableElement* AElement) {
  KYX_ASSERT(AElement != nullptr);
  // The search comes first, so no element is ever listed twice: a second Select finds the entry
  // and removes it.
  const int32_t index = IndexOf(AElement);
  if (index >= 0) {
    ElementDelete(index);
    return;
  }
  // Listed before SelectedHandle is called, so an element that asks SelectedGet in that call
  // already hears true.
  FElements.push_back(AElement);
  NotificationsRegister(AElement, true,
                        TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraphSelection::ElementChanged),
                        TNotifyEvent::Of(this, &TkyxGraphSelection::ElementFreed));
  AElement->SelectedHandle(true);
  PropertyChanged("Element");
}

void TkyxGraphSelection::Delete(TkyxGraphSelectableElement* AElement) {
  const int32_t index = IndexOf(AElement);
  if (index >= 0) ElementDelete(index);
}

void TkyxGraphSelection::ElementDelete(int32_t AIndex) {
  TkyxGraphSelectableElement* element = ElementGet(AIndex);
  // An element in its destruction gets no more calls beyond StateGet: its handlers stay registered
  // and SelectedHandle is left out.
  const bool destroying = element->StateGet() == kyxgesDestroying;
  // The handlers go first, so changes the element announces while it reacts to
  // SelectedHandle(false) do not come back to ElementChanged. The pair must be the same as the one
  // Select registered.
  if (!destroying)
    NotificationsRegister(element, false,
                          TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraphSelection::ElementChanged),
                          TNotifyEvent::Of(this, &TkyxGraphSelection::ElementFreed));
  // Erased before SelectedHandle(false), so the element no longer finds itself listed during that
  // call.
  FElements.erase(FElements.begin() + AIndex);
  if (!destroying) element->SelectedHandle(false);
  PropertyChanged("Element");
}

void TkyxGraphSelection::Clear() {
  const bool hadElements = !FElements.empty();
  // The list is read afresh in each pass, since SelectedSet removes the entry through Delete. With
  // three entries, count is 3; if the size is still 3 after the call, entry 2 is removed directly,
  // so the loop cannot hang.
  while (!FElements.empty()) {
    const size_t count = FElements.size();
    FElements.back()->SelectedSet(false);
    // An element whose own graph holds another selection cannot deselect
    // itself from this one; it leaves directly.
    if (FElements.size() == count) ElementDelete(static_cast<int32_t>(count) - 1);
  }
  // Comes once, after the "Element" announcement of each single removal.
  if (hadElements) PropertyChanged("Elements");
}

int32_t TkyxGraphSelection::IndexOf(const TkyxGraphSelectableElement* AElement) const {
  const auto it = std::find(FElements.begin(), FElements.end(), AElement);
  return it == FElements.end() ? -1 : static_cast<int32_t>(it - FElements.begin());
}

TkyxGraphSelectableElement* TkyxGraphSelection::ElementGet(int32_t AIndex) const {
  // Checked before the cast to size_t, which would turn the -1 of IndexOf into a huge index.
  KYX_ASSERT(AIndex >= 0 && AIndex < CountGet());
  return FElements[static_cast<size_t>(AIndex)];
}

void TkyxGraphSelection::ElementFreed(TObject* ASender) {
  // The free list speaks once the element's own parts are gone: it is
  // found by address and left alone (no handlers to remove, no
  // SelectedHandle).
  const auto it = std::find_if(FElements.begin(), FElements.end(), [ASender](TkyxGraphSelectableElement* AElement) {
    // The entry is cast up to TObject because ASender can no longer be cast down: its selectable
    // part has already been destroyed.
    return static_cast<TObject*>(AElement) == ASender;
  });
  // ElementDelete leaves this handler registered on an element being destroyed, so the entry can
  // be gone already; then nothing is announced a second time.
  if (it == FElements.end()) return;
  FElements.erase(it);
  PropertyChanged("Element");
}

// Runs for every property change of a listed element and ignores the name: only the element's
// present visibility counts.
void TkyxGraphSelection::ElementChanged(TObject* ASender, TObject*, TObject*, const std::string&) {
  auto* element = dynamic_cast<TkyxGraphSelectableElement*>(ASender);
  if (element == nullptr) GraphElementInvalidCastRaise();
  if (element->Visible()) return;
  // Hidden layers that only design mode can select stay selectable there,
  // so that they can be shown again.
  const bool keptInDesign = element->SelectableInModesGet() == TkyxGraphModes{gmDesign} &&
                            GraphModeGet(element->Owner()) == gmDesign;
  // The set must equal {gmDesign} exactly. An element selectable in both modes leaves the
  // selection when hidden, even in design mode, unless it forces itself visible.
  if (keptInDesign || element->ForceVisibleWhenSelected()) return;
  Delete(element);
}

// --- The highlight ----------------------------------------------------------------

TBitmap* TkyxGraphSelection::HighlightBitmapCreate(TColor AColor, TPercent AAlpha) {
  // The unique_ptr frees the bitmap if the update raises; release then hands it to the caller.
  auto bitmap = std::make_unique<TBitmap>();
  HighlightBitmapUpdate(bitmap.get(), AColor, AAlpha);
  return bitmap.release();
}

void TkyxGraphSelection::HighlightBitmapUpdate(TBitmap* ABitmap, TColor AColor, TPercent AAlpha) {
  KYX_ASSERT(ABitmap != nullptr);
  ABitmap->SetWidth(1);
  ABitmap->SetHeight(1);
  ABitmap->SetPixelFormat(pf32bit);
  TCanvas* canvas = ABitmap->Canvas();
  canvas->Brush()->SetStyle(bsSolid);
  canvas->Brush()->SetColor(AColor == clDefault ? FColor : AColor);
  canvas->FillRect(TRect{0, 0, ABitmap->Width(), ABitmap->Height()});
  BitmapColorKeyAlphaSet(*ABitmap, clWhite);
  // 255 can stand for "use Alpha" because real percentages end at 100. The colour key above is
  // applied first, while the pixel still has the colour it was painted with.
  Bitmap32TransparencyApply(*ABitmap, *ABitmap, AAlpha == 255 ? FAlpha : AAlpha);
}

TBitmap* TkyxGraphSelection::HighlightBitmapGet() {
  // The two placeholder values make HighlightBitmapUpdate take Color and Alpha. The selection owns
  // the result, and callers must not keep the pointer across a change of either property.
  if (FHighlightBitmap == nullptr) FHighlightBitmap = HighlightBitmapCreate(clDefault, 255);
  return FHighlightBitmap;
}

void TkyxGraphSelection::HighlightBitmapFree() {
  delete FHighlightBitmap;
  // Null marks the cache as empty, so the next HighlightBitmapGet builds a new bitmap and a
  // repeated free does nothing.
  FHighlightBitmap = nullptr;
}

// --- The graph control ---------------------------------------------------------------

TkyxGraphMode GraphModeGet(TPersistent* AGraph) {
  KYX_ASSERT(AGraph != nullptr);
  return static_cast<TkyxGraphMode>(GetOrdProp(AGraph, "Mode"));
}

TkyxGraphSelection* GraphSelectionGet(TPersistent* AGraph) {
  KYX_ASSERT(AGraph != nullptr);
  TObject* value = GetObjectProp(AGraph, "Selection");
  // A graph without a selection gives null and no exception; only an object of another class
  // raises. Callers that need a selection must check, as GraphSelectionInvalidateAll does.
  if (value == nullptr) return nullptr;
  auto* selection = dynamic_cast<TkyxGraphSelection*>(value);
  if (selection == nullptr) GraphElementInvalidCastRaise();
  return selection;
}

void GraphSelectionInvalidateAll(TPersistent* AGraph) {
  TkyxGraphSelection* selection = GraphSelectionGet(AGraph);
  KYX_ASSERT(selection != nullptr);
  selection->PropertyChanged(AGraph, "SelectionInvalidateAll");
}

TColor ColorFadedGet(TPersistent* AGraph, TColor AColor) {
  KYX_ASSERT(AGraph != nullptr);
  TObject* background = GetObjectProp(AGraph, "Background");
  KYX_ASSERT(background != nullptr);
  const auto inColor = static_cast<TColor>(GetOrdProp(background, "InColor"));
  // Position 80 on a scale from 0 to 100: a colour channel of 0 against an InColor channel of 200
  // comes out near 160.
  return TColorGradient::Create(AColor, inColor, 0, 100).GetAt(80);
}

}  // namespace kyx
