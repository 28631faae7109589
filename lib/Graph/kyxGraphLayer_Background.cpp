/*
 * Paints the graph's ground as two solid fills with an optional tiled picture on top, and passes
 * on settings that belong to the owning graph. The colours and the picture live in the layer
 * itself; margin, selection, font name and cross-line visibility are looked up through Owner() at
 * every call and not cached. A colour change is announced by its setter, a picture change through
 * the picture's OnChange.
 */
#include "lib/Graph/kyxGraphLayer_Background.h"

#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphLayer_CrossLines.h"
#include "lib/Graph/kyxGraphMargin.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Picture.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_Background) {
  using C = TkyxGraphLayer_Background;
  b.Prop("CrossLinesVisible", &C::CrossLinesVisible, &C::CrossLinesVisibleSet);
  b.Prop("FontName", &C::FontName, &C::FontNameSet).Stored(false);
  // The declared defaults of both colours must match what Initialize sets: a property at its
  // default is left out when storing, so loading relies on the starting value.
  b.Prop("InColor", &C::InColor, &C::InColorSet).Default(clWhite);
  b.Prop("Margin", &C::Margin);
  b.Prop("OutColor", &C::OutColor, &C::OutColorSet).Default(clWhite);
  b.Prop("Picture", &C::PictureGet, &C::PictureSet);
  b.Prop("Selection", &C::Selection);
}

TkyxGraphLayer_Background::TkyxGraphLayer_Background(TPersistent* AOwner) : TkyxGraphLayer(AOwner) {}

TkyxGraphLayer_Background::~TkyxGraphLayer_Background() {
  // The field is cleared first, so nothing that runs during the deletion finds a half-destroyed
  // picture in it.
  TPicture* picture = FPicture;
  FPicture = nullptr;
  delete picture;
}

// The graph's cross lines; a background outside a graph has none.
bool TkyxGraphLayer_Background::CrossLinesVisible() const {
  auto* graph = dynamic_cast<TkyxGraph*>(Owner());
  return graph != nullptr && graph->CrossLines()->Visible();
}

void TkyxGraphLayer_Background::CrossLinesVisibleSet(bool AValue) {
  if (auto* graph = dynamic_cast<TkyxGraph*>(Owner())) graph->CrossLines()->VisibleSet(AValue);
}

std::string TkyxGraphLayer_Background::FontName() const { return GetStrProp(Owner(), "FontName"); }

void TkyxGraphLayer_Background::FontNameSet(const std::string& AValue) { SetStrProp(Owner(), "FontName", AValue); }

void TkyxGraphLayer_Background::InColorSet(TColor AValue) {
  if (AValue == FInColor) return;
  // Runs while the old colour is still in place, so if it throws, nothing has been changed or
  // announced.
  ChangeCheck("InColor");
  FInColor = AValue;
  PropertyChanged("InColor");
  Selection()->PropertyChanged("Color");
}

void TkyxGraphLayer_Background::OutColorSet(TColor AValue) {
  if (AValue == FOutColor) return;
  ChangeCheck("OutColor");
  FOutColor = AValue;
  PropertyChanged("OutColor");
  Selection()->PropertyChanged("Color");
}

TkyxGraphMargin* TkyxGraphLayer_Background::Margin() const {
  auto* margin = dynamic_cast<TkyxGraphMargin*>(GetObjectProp(Owner(), "Margin"));
  // A missing margin and an object of another type both end here, as the cast gives null for
  // either.
  if (margin == nullptr) GraphElementInvalidCastRaise();
  return margin;
}

TkyxGraphSelection* TkyxGraphLayer_Background::Selection() const { return GraphSelectionGet(Owner()); }

TPicture* TkyxGraphLayer_Background::PictureGet() const {
  if (FPicture == nullptr) {
    FPicture = new TPicture();
    auto* self = const_cast<TkyxGraphLayer_Background*>(this);
    FPicture->OnChange = TNotifyEvent::Of(self, &TkyxGraphLayer_Background::PictureChanged);
  }
  return FPicture;
}

// Going through PictureGet makes sure that the own picture and its OnChange exist before the copy.
void TkyxGraphLayer_Background::PictureSet(TPicture* AValue) { PictureGet()->Assign(AValue); }

void TkyxGraphLayer_Background::PictureChanged(TObject*) { PropertyChanged("Picture"); }

void TkyxGraphLayer_Background::VisibleSet(bool) { TkyxGraphLayer::VisibleSet(true); }

TkyxGraphModes TkyxGraphLayer_Background::SelectableInModesGet() const { return TkyxGraphModes{gmDesign}; }

void TkyxGraphLayer_Background::PaintTo(TCanvas& ACanvas) {
  TkyxGraphLayer::PaintTo(ACanvas);
  const TRect client = ClientRect();
  ACanvas.Brush()->SetStyle(bsSolid);
  ACanvas.Brush()->SetColor(FOutColor);
  ACanvas.FillRect(client);
  ACanvas.Brush()->SetColor(FInColor);
  // The inner fill comes second because the first one covers the plotting rectangle too.
  ACanvas.FillRect(GraphRect());

  // The field is read directly: PictureGet would create an empty picture merely to find nothing to
  // draw.
  if (FPicture == nullptr) return;
  TGraphic* graphic = FPicture->Graphic();
  if (graphic == nullptr) return;
  const int32_t w = graphic->Width();
  const int32_t h = graphic->Height();
  // A graphic without extent has no tile to repeat (and the counts below
  // would divide by zero).
  if (w <= 0 || h <= 0) return;
  // The division rounds down and the loops include the last index, so a partly covered edge still
  // gets its tile: 100 pixels at a width of 30 give 3, with tiles at 0, 30, 60 and 90.
  const int32_t columns = (client.Right - client.Left) / w;
  const int32_t rows = (client.Bottom - client.Top) / h;
  for (int32_t column = 0; column <= columns; ++column) {
    for (int32_t row = 0; row <= rows; ++row) ACanvas.Draw(column * w, row * h, graphic);
  }
}

void TkyxGraphLayer_Background::AssignToInternal(TPersistent* ADest) {
  TkyxGraphLayer::AssignToInternal(ADest);
  auto* dest = AssignDestCast<TkyxGraphLayer_Background>(ADest);
  dest->InColorSet(FInColor);
  dest->OutColorSet(FOutColor);
}

void TkyxGraphLayer_Background::Initialize() {
  TkyxGraphLayer::Initialize();
  // Written to the fields directly, so that setting the defaults announces nothing.
  FInColor = clWhite;
  FOutColor = clWhite;
}

}  // namespace kyx
