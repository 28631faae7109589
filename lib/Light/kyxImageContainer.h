#pragma once
// Named pictures kept once and handed out as 32-bit bitmaps with alpha at
// whatever size a consumer draws them; each size is made once and kept until
// the picture changes.
//
//   auto* icons = new TkyxImageContainer(styleModule);
//   auto* item = static_cast<TkyxImageCollectionItem*>(icons->ImageCollection()->Add());
//   item->SetDisplayName("Checked");
//   item->Picture()->LoadFromFile("checked.png");
//   TBitmap* glyph = icons->PictureBitmapGet("checked", 24, 24);   // name: letter case ignored
//
//   auto* listener = new TkyxImageContainerDispatcher(form);
//   listener->OnChange = TNotifyEvent::Of(form, &TForm1::IconsChanged);
//   listener->SetImageContainer(icons);     // fires OnChange once now
//
// A bitmap handed out lives until its picture changes or its owner goes;
// callers must not keep it across such a change. A PNG with transparency
// keeps its alpha; any other graphic is drawn on white and the colour of its
// bottom-left pixel becomes transparent.
//
// User-interface thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/Collections.h"
#include "platform/rtl/Lists.h"
#include "platform/rtl/Methods.h"

namespace kyx {

class TBitmap;
class TPicture;
class TkyxImageCollection;
class TkyxImageContainer;

// An owned list of 32-bit bitmaps of one picture: index 0, once made, is the
// picture at its natural size (the base bitmap), the others copies of it at
// other sizes.
class TBitmaps : public TObjectListT<TBitmap> {
public:
  TBitmaps() : TObjectListT<TBitmap>(true) {}
  ~TBitmaps() override;

  // The bitmap of APicture at AWidth by AHeight: the first listed one of
  // exactly that size (the base bitmap, made first when missing, for the
  // natural size), else a new one resampled from the base bitmap and kept.
  // A size with a zero side gives an empty bitmap of that size without
  // resampling; resampling an empty base bitmap fails with StretchBitmap's
  // "StretchBitmap(): Invalid image sizes" and keeps nothing.
  TBitmap* PictureBitmapGet(TPicture* APicture, int32_t AWidth, int32_t AHeight);

protected:
  // The last step of making the base bitmap; nothing here.
  virtual void BaseBitmapFinish(TBitmap* ABitmap);

private:
  TBitmap* BaseBitmapGet(TPicture* APicture);
};

class TkyxImageCollectionItem : public TCollectionItem {
  KYX_DECLARE_CLASS(TkyxImageCollectionItem, TCollectionItem)
public:
  TkyxImageCollectionItem();
  ~TkyxImageCollectionItem() override;

  // The name set, or "Image<ID>" when it is empty.
  std::string DisplayName() override;
  // Stores the name and reports the item as changed.
  void SetDisplayName(const std::string& AValue) override;
  // Only a name that was set is stored, never the generated one.
  bool DisplayNameIsStored() const;
  // The item's picture. While it holds no graphic, the container's
  // OnPictureGraphicGet (when assigned) is asked first to supply one.
  TPicture* Picture();
  // Assigns APicture into the item's own picture.
  void SetPicture(TPicture* AValue);
  // The picture's bitmap at that size (see TBitmaps).
  TBitmap* PictureBitmapGet(int32_t AWidth, int32_t AHeight);

  // Into another item: only the picture.
  void AssignTo(TPersistent* ADest) override;

private:
  // The picture changed: the bitmaps go and the item reports a change.
  void PictureChanged(TObject* ASender);
  TkyxImageContainer* ContainerGet() const;

  std::string FDisplayName;
  TPicture* FPicture;
  TBitmaps* FPictureBitmaps;
};

// The container's pictures; OnChange fires after every collection update.
class TkyxImageCollection : public TOwnedCollection {
  KYX_DECLARE_CLASS(TkyxImageCollection, TOwnedCollection)
public:
  explicit TkyxImageCollection(TkyxImageContainer* AContainer);
  ~TkyxImageCollection() override;

  TkyxImageContainer* Container() const { return FContainer; }
  TkyxImageCollectionItem* ItemGet(int32_t AIndex) const {
    return static_cast<TkyxImageCollectionItem*>(Items(AIndex));
  }
  // The first item whose display name equals ADisplayName, letter case
  // ignored; -1 when none.
  int32_t IndexOfDisplayName(const std::string& ADisplayName) const;

  void Update(TCollectionItem* AItem) override;

  TNotifyEvent OnChange;

private:
  TkyxImageContainer* FContainer;
};

// (container, picture name, picture): supplies the graphic of a picture that
// has none yet.
using TkyxImageContainer_PictureGraphicGetEvent =
    TMethod<void(TkyxImageContainer* AContainer, const std::string& APictureName, TPicture* APicture)>;

class TkyxImageContainer : public TComponent {
  KYX_DECLARE_CLASS(TkyxImageContainer, TComponent)
public:
  explicit TkyxImageContainer(TComponent* AOwner);
  ~TkyxImageContainer() override;

  TkyxImageCollection* ImageCollection() const { return FImageCollection; }
  // Assigns the items of AValue.
  void SetImageCollection(TkyxImageCollection* AValue);

  // The bitmap of the item named ADisplayName (letter case ignored) at that
  // size; nullptr when no item has that name.
  TBitmap* PictureBitmapGet(const std::string& ADisplayName, int32_t AWidth, int32_t AHeight);

  // Adds a listener once, with a free notification both ways.
  void ChangeNotificationAdd(TComponent* AComponent);
  // Removes the listener and the free notification.
  void ChangeNotificationRemove(TComponent* AComponent);
  // Fires OnChange of every listener that is a dispatcher, in the order
  // they were added.
  void ChangeNotify();

  void Notification(TComponent* AComponent, TOperation AOperation) override;

  TkyxImageContainer_PictureGraphicGetEvent OnPictureGraphicGet;

private:
  void CollectionChanged(TObject* ASender);

  std::vector<TComponent*> FChangeNotifies;
  TkyxImageCollection* FImageCollection;
};

// Listens to one container on behalf of its owner.
class TkyxImageContainerDispatcher : public TComponent {
  KYX_DECLARE_CLASS(TkyxImageContainerDispatcher, TComponent)
public:
  explicit TkyxImageContainerDispatcher(TComponent* AOwner);
  // OnChange is cleared first: the leaving dispatcher tells no one.
  ~TkyxImageContainerDispatcher() override;

  TkyxImageContainer* ImageContainer() const { return FImageContainer; }
  // Leaves the old container and registers with the new one, then fires
  // OnChange unless the dispatcher is being destroyed; also for the same
  // container.
  void SetImageContainer(TkyxImageContainer* AValue);

  // The container being freed: ImageContainer becomes none.
  void Notification(TComponent* AComponent, TOperation AOperation) override;

  TNotifyEvent OnChange;

private:
  TkyxImageContainer* FImageContainer = nullptr;
};

// Registers the container's classes by name for stored forms (module
// "kyxImageContainer"); the library's registration calls it.
void kyxImageContainer_UnitRegister();

}  // namespace kyx
