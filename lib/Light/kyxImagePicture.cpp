/*
 * Decides at each request between a container item found by name and the object's own picture, and
 * hands the work to whichever it finds. The choice is not cached, so renaming or removing an item
 * counts from the next request on. Effective setter calls, the own picture's event and the
 * dispatcher's event meet in Changed, which drops the own bitmaps and then tells the listener.
 * Bitmaps of a container item are kept by that item, outside this clearing.
 */
#include "lib/Light/kyxImagePicture.h"

#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Light/kyxBitmapUtils.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Picture.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxImagePicture) {
  b.Prop("ImageContainer", &TkyxImagePicture::ImageContainer, &TkyxImagePicture::SetImageContainer);
  b.Prop("Inverted", &TkyxImagePicture::Inverted, &TkyxImagePicture::SetInverted).Default(false);
  b.Prop("Picture", &TkyxImagePicture::Picture, &TkyxImagePicture::SetPicture)
      .Stored(&TkyxImagePicture::PictureIsStored);
  b.Prop("PictureName", &TkyxImagePicture::PictureName, &TkyxImagePicture::SetPictureName);
}

TkyxImagePictureBitmaps::~TkyxImagePictureBitmaps() = default;

// Inverting the base bitmap is enough, because the other sizes are resampled from it. It also
// means a switch of Inverted shows only once the list has been cleared.
void TkyxImagePictureBitmaps::BaseBitmapFinish(TBitmap* ABitmap) {
  if (FPicture->Inverted()) BitmapInvert(ABitmap);
}

TkyxImagePicture::TkyxImagePicture()
    : FImageContainerDispatcher(new TkyxImageContainerDispatcher(nullptr)),
      FPictureBitmaps(new TkyxImagePictureBitmaps(this)) {
  // Connected last, since Changed needs FPictureBitmaps to exist.
  FImageContainerDispatcher->OnChange = TNotifyEvent::Of(this, &TkyxImagePicture::Changed);
}

TkyxImagePicture::~TkyxImagePicture() {
  // The dispatcher has no owner, so it is freed here, and first: it may still call Changed until
  // then, which uses the bitmaps.
  delete FImageContainerDispatcher;
  delete FPictureBitmaps;
  delete FPicture;
}

TkyxImageContainer* TkyxImagePicture::ImageContainer() const { return FImageContainerDispatcher->ImageContainer(); }

void TkyxImagePicture::SetImageContainer(TkyxImageContainer* AValue) {
  // The dispatcher fires its OnChange, which is the change step.
  FImageContainerDispatcher->SetImageContainer(AValue);
}

void TkyxImagePicture::SetInverted(bool AValue) {
  if (FInverted == AValue) return;
  FInverted = AValue;
  Changed(this);
}

void TkyxImagePicture::SetPictureName(const std::string& AValue) {
  // This test respects letter case although the lookup does not: going from "Checked" to "checked"
  // finds the same item but still fires OnChange.
  if (FPictureName == AValue) return;
  FPictureName = AValue;
  Changed(this);
}

TkyxImageCollectionItem* TkyxImagePicture::ItemGet() const {
  TkyxImageContainer* container = ImageContainer();
  if (container == nullptr || container->ImageCollection() == nullptr) return nullptr;
  const int32_t index = container->ImageCollection()->IndexOfDisplayName(FPictureName);
  return index < 0 ? nullptr : container->ImageCollection()->ItemGet(index);
}

TPicture* TkyxImagePicture::OwnPictureGet() {
  if (FPicture == nullptr) {
    FPicture = new TPicture();
    FPicture->OnChange = TNotifyEvent::Of(this, &TkyxImagePicture::Changed);
  }
  return FPicture;
}

TPicture* TkyxImagePicture::Picture() {
  if (TkyxImageCollectionItem* item = ItemGet()) return item->Picture();
  return OwnPictureGet();
}

// Fills the own picture even while a container item is shown; Picture() then keeps returning the
// item's.
void TkyxImagePicture::SetPicture(TPicture* AValue) {
  // The own picture's change event is the change step.
  OwnPictureGet()->Assign(AValue);
}

bool TkyxImagePicture::PictureIsStored() const { return ItemGet() == nullptr; }

TBitmap* TkyxImagePicture::PictureBitmapsGet(int32_t AWidth, int32_t AHeight) {
  if (TkyxImageCollectionItem* item = ItemGet()) return item->PictureBitmapGet(AWidth, AHeight);
  return FPictureBitmaps->PictureBitmapGet(OwnPictureGet(), AWidth, AHeight);
}

// Without a graphic both sides are 0, which TBitmaps answers with an empty bitmap instead of
// resampling.
TBitmap* TkyxImagePicture::PictureBitmap() {
  TPicture* picture = Picture();
  return PictureBitmapsGet(picture->Width(), picture->Height());
}

void TkyxImagePicture::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TkyxImagePicture*>(ADest);
  if (dest == nullptr) {
    TPersistent::AssignTo(ADest);
    return;
  }
  dest->SetImageContainer(ImageContainer());
  dest->Picture()->Assign(Picture());
  dest->SetPictureName(FPictureName);
  dest->SetInverted(FInverted);
}

void TkyxImagePicture::Changed(TObject*) {
  // Cleared before the event, so a listener that asks for a bitmap inside OnChange gets a fresh
  // one. Own bitmaps handed out earlier are freed here.
  FPictureBitmaps->Clear();
  if (OnChange) OnChange(this);
}

namespace {

void ImagePicture_Initialize() { RegisterClass(TkyxImagePicture::StaticClass()); }

}  // namespace

void kyxImagePicture_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("kyxImagePicture"))
    units->UnitRegister("kyxImagePicture", &ImagePicture_Initialize, nullptr, 2, false);
}

}  // namespace kyx
