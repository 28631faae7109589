#pragma once
// The graph's selection: the one object that knows which selectable
// elements are selected, in selection order, and how a selection looks
// (highlight colour and transparency, grab size, pick distance). The graph
// control owns exactly one as its published property `Selection`; elements
// reach it with GraphSelectionGet.
//
//   TkyxGraphSelection* selection = GraphSelectionGet(graph);
//   selection->Select(layer);          // lists it, layer->SelectedHandle(true), announces "Element"
//   selection->Select(layer);          // selecting twice toggles
//   TBitmap* tint = selection->HighlightBitmapGet();  // 1 x 1, blue at 30 % opacity, premultiplied
//
// A listed element that is hidden leaves the selection, except in design
// mode for elements selectable in design mode alone and for elements that
// force themselves visible while selected; a listed element that is freed
// leaves it silently.
//
// The module functions below read the graph control's published properties
// by name, so that no element needs the control's class. User-interface
// thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/Graph/Utils/kyxGraphUtils.h"
#include "lib/Graph/kyxGraphElement.h"
#include "lib/Graph/kyxGraphTypes.h"
#include "platform/rtl/Graphics.h"

namespace kyx {

class TBitmap;
class TkyxGraphSelectableElement;

class TkyxGraphSelection : public TkyxGraphElement {
  KYX_DECLARE_CLASS(TkyxGraphSelection, TkyxGraphElement)
public:
  explicit TkyxGraphSelection(TPersistent* AOwner);
  // Clear; then no element may be listed (consistency check).
  ~TkyxGraphSelection() override;

  // Published, with the declared defaults 70, clBlue, 1, 1, false, 8 and 4.
  // Transparency of the highlight in percent. The setter keeps it at 100
  // at most, also when loading.
  TPercent Alpha() const { return FAlpha; }
  void AlphaSet(TPercent AValue);
  TColor Color() const { return FColor; }
  void ColorSet(TColor AValue);
  // Kept, copied and announced for the selected data lines.
  uint8_t DataLine_BorderInside() const { return FDataLine_BorderInside; }
  void DataLine_BorderInsideSet(uint8_t AValue);
  uint8_t DataLine_BorderOutside() const { return FDataLine_BorderOutside; }
  void DataLine_BorderOutsideSet(uint8_t AValue);
  bool DataLine_UseLineColor() const { return FDataLine_UseLineColor; }
  void DataLine_UseLineColorSet(bool AValue);
  // Pick distance in pixels; set directly, without announcement.
  int32_t Distance() const { return FDistance; }
  void DistanceSet(int32_t AValue) { FDistance = AValue; }
  // Grab size in pixels: every selection region grows by it on each side.
  // The setter keeps it in 1..10 (a stored 0 or a larger value would break
  // the painting of the regions).
  uint8_t Size() const { return FSize; }
  void SizeSet(uint8_t AValue);

  // Lists the element, or removes it when it is listed already (toggles).
  // Listing registers the selection's free and change handlers on the
  // element, then calls its SelectedHandle (true) and announces "Element".
  void Select(TkyxGraphSelectableElement* AElement);
  // Removes the element when listed.
  void Delete(TkyxGraphSelectableElement* AElement);
  // Removes the entry; an element that is not being destroyed loses the
  // handlers and hears SelectedHandle (false); announces "Element".
  void ElementDelete(int32_t AIndex);
  // Deselects the last element until none is left; announces "Elements"
  // when there was one.
  void Clear();
  // -1 when absent.
  int32_t IndexOf(const TkyxGraphSelectableElement* AElement) const;
  TkyxGraphSelectableElement* ElementGet(int32_t AIndex) const;
  int32_t CountGet() const { return static_cast<int32_t>(FElements.size()); }
  int32_t Count() const { return CountGet(); }
  // The selected elements in selection order (not owned).
  const std::vector<TkyxGraphSelectableElement*>& Elements() const { return FElements; }

  // A new 1 x 1 highlight bitmap (the caller frees it); clDefault means
  // Color, 255 means Alpha.
  TBitmap* HighlightBitmapCreate(TColor AColor, TPercent AAlpha);
  // ABitmap (not nil: consistency check) becomes the premultiplied 1 x 1
  // pixel of that colour at 100 - AAlpha percent opacity; white gives a
  // fully transparent pixel.
  void HighlightBitmapUpdate(TBitmap* ABitmap, TColor AColor, TPercent AAlpha);
  // The cached highlight of Color and Alpha, made on first request and
  // dropped when either changes.
  TBitmap* HighlightBitmapGet();
  TBitmap* HighlightBitmap() { return HighlightBitmapGet(); }

protected:
  // Alpha, Color, Size and the data-line settings through ADest's setters,
  // then Distance; the elements are not copied.
  void AssignToInternal(TPersistent* ADest) override;
  // The defaults above.
  void Initialize() override;
  // Drops the cached highlight on its own "Alpha" or "Color", then announces.
  void DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) override;

private:
  // The free handler: the entry leaves as ElementDelete does for an
  // element being destroyed.
  void ElementFreed(TObject* ASender);
  // Hidden elements leave the selection (see above).
  void ElementChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  void HighlightBitmapFree();

  TPercent FAlpha = 0;
  TColor FColor = clBlack;
  uint8_t FDataLine_BorderInside = 0;
  uint8_t FDataLine_BorderOutside = 0;
  bool FDataLine_UseLineColor = false;
  int32_t FDistance = 0;
  std::vector<TkyxGraphSelectableElement*> FElements;
  TBitmap* FHighlightBitmap = nullptr;
  uint8_t FSize = 0;
};

// --- The graph control, read by published property name -------------------

// Its `Mode`.
TkyxGraphMode GraphModeGet(TPersistent* AGraph);
// Its `Selection`, which must be a TkyxGraphSelection (EInvalidCast).
TkyxGraphSelection* GraphSelectionGet(TPersistent* AGraph);
// Announces "SelectionInvalidateAll" on the graph's selection with the
// graph as initiator; the graph answers by dropping the selection regions
// of its elements.
void GraphSelectionInvalidateAll(TPersistent* AGraph);
// The colour 80 % of the way from AColor to the `InColor` of the graph's
// `Background`: how hidden layers are drawn in design mode.
TColor ColorFadedGet(TPersistent* AGraph, TColor AColor);

}  // namespace kyx
