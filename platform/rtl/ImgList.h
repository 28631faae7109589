#pragma once
// The image list a push button shows its image from: a numbered row of
// images of one size, each kept as 32-bit premultiplied pixels (bytes blue,
// green, red, alpha in memory order, as a pf32bit TBitmap holds them).
//
//   auto* images = new TImageList(form);
//   images->SetSize(16, 16);
//   int32_t index = images->Add(bitmap);       // a 16 x 16 bitmap
//   button->SetImages(images);
//   button->SetImageIndex(index);
//
// Who shows an image asks for a free notification of the list and registers
// for its changes (the button does both): it hears whenever images are
// added, removed or resized.
// Main thread only.

#include <cstdint>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/Methods.h"

namespace kyx {

class TBitmap;

class TCustomImageList : public TComponent {
  KYX_DECLARE_CLASS(TCustomImageList, TComponent)
public:
  explicit TCustomImageList(TComponent* AOwner);
  ~TCustomImageList() override;

  // Size of every image in pixels; 16 x 16 at creation.
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  // Setting another size drops every image (as the platform's list does).
  // A size below 1 raises EInvalidOperation "Invalid image size".
  void SetWidth(int32_t AValue);
  void SetHeight(int32_t AValue);
  void SetSize(int32_t AWidth, int32_t AHeight);

  int32_t Count() const { return static_cast<int32_t>(FImages.size()); }

  // Appends the images of ABitmap and answers the index of the first one:
  // a bitmap as high as the list and a whole multiple of its width wide
  // gives width / Width images, left to right. Any other size raises
  // EInvalidOperation "Invalid image size". 24-bit bitmaps count as opaque.
  int32_t Add(const TBitmap& ABitmap);
  // Removes one image; an index outside 0..Count-1 raises EInvalidOperation
  // "Image index out of range" (nothing changes).
  void Delete(int32_t AIndex);
  void Clear();

  // A copy of image AIndex as a pf32bit bitmap of the list's size; the
  // index rule of Delete.
  void GetBitmap(int32_t AIndex, TBitmap& ADest) const;
  // The image's premultiplied pixels, Width * Height values 0xAARRGGBB,
  // rows top-down; the index rule of Delete.
  const std::vector<uint32_t>& Pixels(int32_t AIndex) const;

  // AHandler hears (with the list as sender) every change of the images or
  // of the size; registering a handler twice keeps one entry.
  void RegisterChanges(const TNotifyEvent& AHandler);
  void UnRegisterChanges(const TNotifyEvent& AHandler);

protected:
  virtual void Change();

private:
  void IndexCheck(int32_t AIndex) const;

  int32_t FWidth = 16;
  int32_t FHeight = 16;
  std::vector<std::vector<uint32_t>> FImages;
  std::vector<TNotifyEvent> FChangeHandlers;
};

class TImageList : public TCustomImageList {
  KYX_DECLARE_CLASS(TImageList, TCustomImageList)
public:
  explicit TImageList(TComponent* AOwner) : TCustomImageList(AOwner) {}
};

}  // namespace kyx
