/*
 * Owns a picture and a faded bitmap derived from it, both made on demand. The picture's change
 * event ties them together: any change discards the bitmap, and the next request builds it again
 * from the current graphic.
 */
#include "lib/Graph/kyxGraphPicture.h"

#include <memory>

#include "lib/Graph/Utils/kyxGraphUtils.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Picture.h"

namespace kyx {

namespace {

// The faded copy keeps 20 % of the picture's opacity.
constexpr TPercent CInvisibleTransparency = 80;

}  // namespace

KYX_IMPLEMENT_CLASS(TkyxGraphPicture) {
  b.Prop("Picture", &TkyxGraphPicture::PictureGet, &TkyxGraphPicture::PictureSet);
}

TkyxGraphPicture::TkyxGraphPicture(TPersistent* AOwner) : TkyxGraphElement(AOwner) {}

TkyxGraphPicture::~TkyxGraphPicture() {
  delete FInvisibleBitmap;
  delete FPicture;
}

TPicture* TkyxGraphPicture::PictureGet() const {
  if (FPicture == nullptr) {
    FPicture = new TPicture();
    // The getter is const, but the handler modifies this object, hence the cast. Hooking it at
    // creation lets no later change bypass the cache.
    auto* self = const_cast<TkyxGraphPicture*>(this);
    FPicture->OnChange = TNotifyEvent::Of(self, &TkyxGraphPicture::PictureChanged);
  }
  return FPicture;
}

void TkyxGraphPicture::PictureSet(TPicture* AValue) { PictureGet()->Assign(AValue); }

void TkyxGraphPicture::PictureChanged(TObject*) {
  // Dropped before the announcement, so a listener asking for the faded copy gets one of the new
  // picture. Bitmap pointers handed out earlier are dead from here on.
  delete FInvisibleBitmap;
  FInvisibleBitmap = nullptr;
  PropertyChanged("Picture");
}

TBitmap* TkyxGraphPicture::InvisibleBitmapGet() {
  if (FInvisibleBitmap != nullptr) return FInvisibleBitmap;
  TGraphic* graphic = PictureGet()->Graphic();
  KYX_ASSERT(graphic != nullptr);
  // Held locally until finished: an exception while drawing frees it and leaves the cache empty.
  auto bitmap = std::make_unique<TBitmap>();
  auto* png = dynamic_cast<TPngImage*>(graphic);
  if (png != nullptr && png->Transparent()) {
    PngImageToBitmap32(*png, *bitmap);
  } else {
    bitmap->SetPixelFormat(pf32bit);
    bitmap->SetSize(graphic->Width(), graphic->Height());
    TCanvas* canvas = bitmap->Canvas();
    // White shows wherever the graphic paints nothing, and becomes the key colour if that includes
    // the bottom-left corner.
    canvas->Brush()->SetStyle(bsSolid);
    canvas->Brush()->SetColor(clWhite);
    canvas->FillRect(TRect{0, 0, bitmap->Width(), bitmap->Height()});
    canvas->Draw(0, 0, graphic);
    // The bottom-left pixel gives the key colour of pictures without alpha.
    if (bitmap->Width() > 0 && bitmap->Height() > 0)
      BitmapColorKeyAlphaSet(*bitmap, canvas->Pixels(0, bitmap->Height() - 1));
  }
  Bitmap32TransparencyApply(*bitmap, *bitmap, CInvisibleTransparency);
  FInvisibleBitmap = bitmap.release();
  return FInvisibleBitmap;
}

void TkyxGraphPicture::AssignToInternal(TPersistent* ADest) {
  TkyxGraphElement::AssignToInternal(ADest);
  AssignDestCast<TkyxGraphPicture>(ADest)->PictureSet(PictureGet());
}

}  // namespace kyx
