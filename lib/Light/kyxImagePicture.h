#pragma once
// The "glyph" property object of other controls: either a picture taken by
// name from an image container or a picture of its own, handed out as
// 32-bit bitmaps with alpha at any size, each size made once.
//
//   FGlyph = new TkyxImagePicture();
//   FGlyph->OnChange = TNotifyEvent::Of(this, &TMyCheckBox::GlyphChanged);
//   FGlyph->SetImageContainer(styleIcons);
//   FGlyph->SetPictureName("Checked");
//   TBitmap* glyph = FGlyph->PictureBitmapsGet(16, 16);
//
// While the container has an item of that name (letter case ignored) the
// item's picture and bitmaps are shown, shared by every user of the item and
// never inverted; otherwise the object's own picture, inverted when
// Inverted is set.
//
// User-interface thread only.

#include <cstdint>
#include <string>

#include "lib/Light/kyxImageContainer.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Methods.h"

namespace kyx {

class TBitmap;
class TPicture;
class TkyxImagePicture;
class TkyxImageCollectionItem;

// The own bitmaps of a TkyxImagePicture: the base bitmap is inverted while
// the picture's Inverted is set.
class TkyxImagePictureBitmaps : public TBitmaps {
public:
  explicit TkyxImagePictureBitmaps(TkyxImagePicture* APicture) : FPicture(APicture) {}
  ~TkyxImagePictureBitmaps() override;

protected:
  void BaseBitmapFinish(TBitmap* ABitmap) override;

private:
  TkyxImagePicture* FPicture;
};

class TkyxImagePicture : public TPersistent {
  KYX_DECLARE_CLASS(TkyxImagePicture, TPersistent)
public:
  TkyxImagePicture();
  ~TkyxImagePicture() override;

  TkyxImageContainer* ImageContainer() const;
  // Always registers anew with the container (also the same one) and ends
  // in the change step.
  void SetImageContainer(TkyxImageContainer* AValue);
  bool Inverted() const { return FInverted; }
  void SetInverted(bool AValue);
  const std::string& PictureName() const { return FPictureName; }
  void SetPictureName(const std::string& AValue);
  // The container item's picture while an item is named PictureName, else
  // the own picture (made on first use).
  TPicture* Picture();
  // Assigns into the own picture (made when missing), then the change step.
  void SetPicture(TPicture* AValue);
  // Stored only while the own picture is the one shown.
  bool PictureIsStored() const;

  // The bitmap of the shown picture at that size (see TBitmaps).
  TBitmap* PictureBitmapsGet(int32_t AWidth, int32_t AHeight);
  // The bitmap at the picture's natural size; 0 x 0 without a graphic.
  TBitmap* PictureBitmap();

  // Into another TkyxImagePicture: the container, then the image (into the
  // picture the destination shows at that moment), then PictureName and
  // Inverted.
  void AssignTo(TPersistent* ADest) override;

  // Fires after every change step: the own picture, the container (set or
  // announcing a change), the name or the inversion changed.
  TNotifyEvent OnChange;

private:
  // The container's item named PictureName, or nullptr.
  TkyxImageCollectionItem* ItemGet() const;
  TPicture* OwnPictureGet();
  void Changed(TObject* ASender);

  TkyxImageContainerDispatcher* FImageContainerDispatcher;
  bool FInverted = false;
  TPicture* FPicture = nullptr;
  TkyxImagePictureBitmaps* FPictureBitmaps;
  std::string FPictureName;
};

// Registers TkyxImagePicture by name for stored forms (module
// "kyxImagePicture"); the library's registration calls it.
void kyxImagePicture_UnitRegister();

}  // namespace kyx
