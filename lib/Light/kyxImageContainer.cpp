/*
 * Keeps named pictures in a component and hands them out as 32-bit bitmaps at a requested size. A
 * request by display name passes from the container through its collection to an item, whose
 * bitmap list converts the picture once and stretches that base for other sizes. A picture change
 * empties the item's list, then travels up through collection and container to the listening
 * dispatchers, which raise their own OnChange. Container and dispatcher drop their link to each
 * other when one is destroyed, so either may go first.
 */
#include "lib/Light/kyxImageContainer.h"

#include <algorithm>
#include <memory>

#include "lib/Common/kyxStretchBitmap.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Light/kyxBitmapUtils.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Picture.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxImageCollectionItem) {
  b.Prop("DisplayName", &TkyxImageCollectionItem::DisplayName, &TkyxImageCollectionItem::SetDisplayName)
      .Stored(&TkyxImageCollectionItem::DisplayNameIsStored);
  b.Prop("Picture", &TkyxImageCollectionItem::Picture, &TkyxImageCollectionItem::SetPicture);
}
KYX_IMPLEMENT_CLASS(TkyxImageCollection) {}
KYX_IMPLEMENT_CLASS(TkyxImageContainer) {
  b.Prop("ImageCollection", &TkyxImageContainer::ImageCollection, &TkyxImageContainer::SetImageCollection);
}
KYX_IMPLEMENT_CLASS(TkyxImageContainerDispatcher) {
  b.Prop("ImageContainer", &TkyxImageContainerDispatcher::ImageContainer,
         &TkyxImageContainerDispatcher::SetImageContainer);
}

// --- TBitmaps ----------------------------------------------------------------

TBitmaps::~TBitmaps() = default;

// Empty hook: BaseBitmapGet calls it on a converted base just before listing it, but not for a
// missing or zero-sized graphic.
void TBitmaps::BaseBitmapFinish(TBitmap*) {}

// Converts the picture once and keeps the result as item 0, the source for the stretched sizes. A
// picture with no graphic, or one of zero width or height, still adds an empty bitmap, which later
// calls return until the list is cleared.
TBitmap* TBitmaps::BaseBitmapGet(TPicture* APicture) {
  if (Count() > 0) return Items(0);
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(pf32bit);
  TGraphic* graphic = APicture->Graphic();
  if (graphic != nullptr && graphic->Width() > 0 && graphic->Height() > 0) {
    if (dynamic_cast<TPngImage*>(graphic) != nullptr && graphic->Transparent()) {
      GraphicToAlphaBitmap(graphic, bitmap.get());
    } else {
      bitmap->SetSize(graphic->Width(), graphic->Height());
      TCanvas* canvas = bitmap->Canvas();
      // White shows wherever the graphic paints nothing, so those pixels have a defined colour
      // before the transparent colour is sampled.
      canvas->Brush()->SetColor(clWhite);
      canvas->Brush()->SetStyle(bsSolid);
      canvas->FillRect(TRect{0, 0, bitmap->Width(), bitmap->Height()});
      canvas->Draw(0, 0, graphic);
      // The bottom-left pixel supplies the transparent colour; for a 16 by 16 graphic that is
      // pixel (0, 15).
      BitmapTransparentColorApply(bitmap.get(), bitmap->PixelColorGet(0, bitmap->Height() - 1));
    }
    BaseBitmapFinish(bitmap.get());
  }
  // Ownership is released only after Add returns, so the bitmap is still freed if Add throws.
  Add(bitmap.get());
  return bitmap.release();
}

TBitmap* TBitmaps::PictureBitmapGet(TPicture* APicture, int32_t AWidth, int32_t AHeight) {
  // Must come first, so that the base takes index 0 before a stretched bitmap is added. The search
  // below includes the base: with a 32 by 32 picture, a request for 32 by 32 returns the base
  // itself, while a first request for 16 by 16 adds item 1, which the next such request finds.
  TBitmap* base = BaseBitmapGet(APicture);
  for (int32_t i = 0; i < Count(); ++i) {
    TBitmap* bitmap = Items(i);
    if (bitmap->Width() == AWidth && bitmap->Height() == AHeight) return bitmap;
  }
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(pf32bit);
  bitmap->SetSize(AWidth, AHeight);
  // With a zero width or height there are no pixels to stretch into; the empty bitmap is listed
  // all the same.
  if (AWidth != 0 && AHeight != 0) StretchBitmap(base, bitmap.get());
  Add(bitmap.get());
  return bitmap.release();
}

// --- TkyxImageCollectionItem -----------------------------------------------------

TkyxImageCollectionItem::TkyxImageCollectionItem() : FPicture(new TPicture()), FPictureBitmaps(new TBitmaps()) {
  FPicture->OnChange = TNotifyEvent::Of(this, &TkyxImageCollectionItem::PictureChanged);
}

TkyxImageCollectionItem::~TkyxImageCollectionItem() {
  delete FPictureBitmaps;
  delete FPicture;
}

// Falls back to a name built from the item's ID, so an unnamed item with ID 3 answers "Image3".
// Setting an empty name brings this fallback back.
std::string TkyxImageCollectionItem::DisplayName() {
  return FDisplayName.empty() ? Format("Image%d", {ID()}) : FDisplayName;
}

bool TkyxImageCollectionItem::DisplayNameIsStored() const { return !FDisplayName.empty(); }

void TkyxImageCollectionItem::SetDisplayName(const std::string& AValue) {
  FDisplayName = AValue;
  Changed(false);
}

TkyxImageContainer* TkyxImageCollectionItem::ContainerGet() const {
  // The unchecked cast relies on these items living only in a TkyxImageCollection.
  auto* collection = static_cast<TkyxImageCollection*>(Collection());
  return collection != nullptr ? collection->Container() : nullptr;
}

// Reading can have side effects: while there is no graphic, each call asks the container's event
// to supply one, and a graphic set there runs PictureChanged and so notifies listeners.
TPicture* TkyxImageCollectionItem::Picture() {
  if (FPicture->Graphic() == nullptr) {
    TkyxImageContainer* container = ContainerGet();
    if (container != nullptr && container->OnPictureGraphicGet)
      container->OnPictureGraphicGet(container, DisplayName(), FPicture);
  }
  return FPicture;
}

void TkyxImageCollectionItem::SetPicture(TPicture* AValue) { FPicture->Assign(AValue); }

// Picture() is evaluated before the bitmap list is searched. If it loads a graphic on demand, the
// change clears the list first, so an empty base cached earlier is not returned.
TBitmap* TkyxImageCollectionItem::PictureBitmapGet(int32_t AWidth, int32_t AHeight) {
  return FPictureBitmaps->PictureBitmapGet(Picture(), AWidth, AHeight);
}

void TkyxImageCollectionItem::AssignTo(TPersistent* ADest) {
  if (auto* item = dynamic_cast<TkyxImageCollectionItem*>(ADest)) {
    // Reading through Picture() fetches an on-demand graphic before it is copied.
    item->SetPicture(Picture());
    return;
  }
  TCollectionItem::AssignTo(ADest);
}

void TkyxImageCollectionItem::PictureChanged(TObject*) {
  // Every listed size derives from the old graphic, so all must go before listeners are told and
  // ask for bitmaps again.
  FPictureBitmaps->Clear();
  Changed(false);
}

// --- TkyxImageCollection -------------------------------------------------------

TkyxImageCollection::TkyxImageCollection(TkyxImageContainer* AContainer)
    : TOwnedCollection(AContainer, TkyxImageCollectionItem::StaticClass()), FContainer(AContainer) {}

TkyxImageCollection::~TkyxImageCollection() = default;

// Ignores case and also matches generated names; with duplicates the lowest index wins.
int32_t TkyxImageCollection::IndexOfDisplayName(const std::string& ADisplayName) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (SameText(ItemGet(i)->DisplayName(), ADisplayName)) return i;
  return -1;
}

void TkyxImageCollection::Update(TCollectionItem* AItem) {
  TOwnedCollection::Update(AItem);
  if (OnChange) OnChange(this);
}

// --- TkyxImageContainer ----------------------------------------------------------

TkyxImageContainer::TkyxImageContainer(TComponent* AOwner)
    : TComponent(AOwner), FImageCollection(new TkyxImageCollection(this)) {
  FImageCollection->OnChange = TNotifyEvent::Of(this, &TkyxImageContainer::CollectionChanged);
}

TkyxImageContainer::~TkyxImageContainer() {
  Destroying();
  // The listeners hear the container go while it is still whole (the
  // component's own free notifications come only after this body), in the
  // order they were added; each leaves the list as it is told.
  while (!FChangeNotifies.empty()) {
    TComponent* listener = FChangeNotifies.front();
    // Leaving the list before being told means that a dispatcher's own ChangeNotificationRemove,
    // called from its Notification, finds nothing to do.
    FChangeNotifies.erase(FChangeNotifies.begin());
    RemoveFreeNotification(listener);
    listener->Notification(this, opRemove);
  }
  // Unhooked first, so that items removed while the collection is freed do not reach
  // CollectionChanged.
  FImageCollection->OnChange = {};
  delete FImageCollection;
}

void TkyxImageContainer::SetImageCollection(TkyxImageCollection* AValue) { FImageCollection->Assign(AValue); }

TBitmap* TkyxImageContainer::PictureBitmapGet(const std::string& ADisplayName, int32_t AWidth, int32_t AHeight) {
  const int32_t index = FImageCollection->IndexOfDisplayName(ADisplayName);
  return index < 0 ? nullptr : FImageCollection->ItemGet(index)->PictureBitmapGet(AWidth, AHeight);
}

void TkyxImageContainer::ChangeNotificationAdd(TComponent* AComponent) {
  if (std::find(FChangeNotifies.begin(), FChangeNotifies.end(), AComponent) != FChangeNotifies.end()) return;
  FChangeNotifies.push_back(AComponent);
  // Lets Notification drop a listener that is destroyed without having unregistered.
  FreeNotification(AComponent);
}

void TkyxImageContainer::ChangeNotificationRemove(TComponent* AComponent) {
  const auto it = std::find(FChangeNotifies.begin(), FChangeNotifies.end(), AComponent);
  if (it == FChangeNotifies.end()) return;
  FChangeNotifies.erase(it);
  RemoveFreeNotification(AComponent);
}

void TkyxImageContainer::ChangeNotify() {
  // A handler may add or remove listeners: the walk goes over a copy and
  // skips those that left meanwhile.
  const std::vector<TComponent*> listeners = FChangeNotifies;
  for (TComponent* listener : listeners) {
    // Looks the pointer up before the cast touches the object: if one listener's handler frees a
    // later one, the copy still holds the dead pointer.
    if (std::find(FChangeNotifies.begin(), FChangeNotifies.end(), listener) == FChangeNotifies.end()) continue;
    if (auto* dispatcher = dynamic_cast<TkyxImageContainerDispatcher*>(listener); dispatcher && dispatcher->OnChange)
      dispatcher->OnChange(dispatcher);
  }
}

void TkyxImageContainer::Notification(TComponent* AComponent, TOperation AOperation) {
  TComponent::Notification(AComponent, AOperation);
  if (AOperation == opRemove) {
    const auto it = std::find(FChangeNotifies.begin(), FChangeNotifies.end(), AComponent);
    if (it != FChangeNotifies.end()) FChangeNotifies.erase(it);
  }
}

void TkyxImageContainer::CollectionChanged(TObject*) { ChangeNotify(); }

// --- TkyxImageContainerDispatcher --------------------------------------------------

TkyxImageContainerDispatcher::TkyxImageContainerDispatcher(TComponent* AOwner) : TComponent(AOwner) {}

TkyxImageContainerDispatcher::~TkyxImageContainerDispatcher() {
  OnChange = {};
  Destroying();
  SetImageContainer(nullptr);
}

// Raises OnChange for nullptr and for the same container too. Setting the same container again
// moves this dispatcher to the end of its listeners.
void TkyxImageContainerDispatcher::SetImageContainer(TkyxImageContainer* AValue) {
  if (FImageContainer != nullptr) FImageContainer->ChangeNotificationRemove(this);
  FImageContainer = AValue;
  if (FImageContainer != nullptr) FImageContainer->ChangeNotificationAdd(this);
  if (!ComponentState().Contains(csDestroying) && OnChange) OnChange(this);
}

void TkyxImageContainerDispatcher::Notification(TComponent* AComponent, TOperation AOperation) {
  TComponent::Notification(AComponent, AOperation);
  // Reached from the container's destructor; OnChange then fires with the container already
  // nullptr.
  if (AOperation == opRemove && AComponent == FImageContainer) SetImageContainer(nullptr);
}

// --- Module -------------------------------------------------------------------------

namespace {

void ImageContainer_Initialize() {
  RegisterClass(TkyxImageContainer::StaticClass());
  RegisterClass(TkyxImageContainerDispatcher::StaticClass());
  RegisterClass(TkyxImageCollectionItem::StaticClass());
}

}  // namespace

void kyxImageContainer_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  // The check makes repeated calls harmless.
  if (!units->IsUnitRegistered("kyxImageContainer"))
    units->UnitRegister("kyxImageContainer", &ImageContainer_Initialize, nullptr, 2, false);
}

}  // namespace kyx
