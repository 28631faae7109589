/*
 * Cuts bitmaps into images of one size and keeps each as its own vector of 32-bit pixels, found by
 * its position in the list. Adding, deleting, clearing and resizing alter that storage first and
 * then call Change, so handlers already see the finished state. A new size empties the list, which
 * keeps every stored vector in step with the current width and height. Reading goes through
 * Pixels, whose index check serves GetBitmap too.
 */
#include "platform/rtl/ImgList.h"

#include <cstring>
#include <vector>

#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TCustomImageList) {
  b.Prop("Width", &TCustomImageList::Width, &TCustomImageList::SetWidth).Default(16);
  b.Prop("Height", &TCustomImageList::Height, &TCustomImageList::SetHeight).Default(16);
}

KYX_IMPLEMENT_CLASS(TImageList) {}

TCustomImageList::TCustomImageList(TComponent* AOwner) : TComponent(AOwner) {}

TCustomImageList::~TCustomImageList() = default;

void TCustomImageList::SetWidth(int32_t AValue) { SetSize(AValue, FHeight); }

void TCustomImageList::SetHeight(int32_t AValue) { SetSize(FWidth, AValue); }

void TCustomImageList::SetSize(int32_t AWidth, int32_t AHeight) {
  if (AWidth < 1 || AHeight < 1) throw EInvalidOperation("Invalid image size");
  if (AWidth == FWidth && AHeight == FHeight) return;
  FWidth = AWidth;
  FHeight = AHeight;
  FImages.clear();
  Change();
}

int32_t TCustomImageList::Add(const TBitmap& ABitmap) {
  const int32_t width = ABitmap.Width();
  // The lower bound is needed because a width of 0 would pass the remainder test. With 16 x 16
  // images a 48 x 16 bitmap gives three images, while 40 x 16 is refused.
  if (ABitmap.Height() != FHeight || width < FWidth || width % FWidth != 0)
    throw EInvalidOperation("Invalid image size");
  const bool opaque = ABitmap.PixelFormat() != pf32bit;
  const int32_t bytesPerPixel = ABitmap.BytesPerPixel();
  const int32_t first = Count();
  for (int32_t left = 0; left < width; left += FWidth) {
    std::vector<uint32_t> pixels(static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight));
    for (int32_t y = 0; y < FHeight; ++y) {
      const uint8_t* source = ABitmap.ScanLine(y) + static_cast<size_t>(left) * bytesPerPixel;
      uint32_t* target = pixels.data() + static_cast<size_t>(y) * FWidth;
      for (int32_t x = 0; x < FWidth; ++x, source += bytesPerPixel) {
        // A 24-bit pixel has no fourth byte; source[3] would belong to the next pixel.
        const uint32_t alpha = opaque ? 0xFFu : source[3];
        // The opaque bytes 10 20 30 (hex) become 0xFF302010.
        target[x] = alpha << 24 | uint32_t(source[2]) << 16 | uint32_t(source[1]) << 8 | source[0];
      }
    }
    FImages.push_back(std::move(pixels));
  }
  // One notification for the whole strip, after its last image is stored.
  Change();
  return first;
}

void TCustomImageList::Delete(int32_t AIndex) {
  IndexCheck(AIndex);
  FImages.erase(FImages.begin() + AIndex);
  Change();
}

void TCustomImageList::Clear() {
  if (FImages.empty()) return;
  FImages.clear();
  Change();
}

void TCustomImageList::GetBitmap(int32_t AIndex, TBitmap& ADest) const {
  // Looked up first, so a bad index raises before ADest is altered.
  const std::vector<uint32_t>& pixels = Pixels(AIndex);
  ADest.SetPixelFormat(pf32bit);
  ADest.SetSize(FWidth, FHeight);
  for (int32_t y = 0; y < FHeight; ++y)
    std::memcpy(ADest.ScanLine(y), pixels.data() + static_cast<size_t>(y) * FWidth, static_cast<size_t>(FWidth) * 4);
}

// The reference leads into FImages and holds only until the list next changes.
const std::vector<uint32_t>& TCustomImageList::Pixels(int32_t AIndex) const {
  IndexCheck(AIndex);
  return FImages[static_cast<size_t>(AIndex)];
}

void TCustomImageList::RegisterChanges(const TNotifyEvent& AHandler) {
  for (const TNotifyEvent& handler : FChangeHandlers)
    if (handler == AHandler) return;
  FChangeHandlers.push_back(AHandler);
}

void TCustomImageList::UnRegisterChanges(const TNotifyEvent& AHandler) {
  std::erase(FChangeHandlers, AHandler);
}

void TCustomImageList::Change() {
  // A copy: a handler may unregister itself.
  const std::vector<TNotifyEvent> handlers = FChangeHandlers;
  for (const TNotifyEvent& handler : handlers) handler(this);
}

void TCustomImageList::IndexCheck(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EInvalidOperation("Image index out of range");
}

}  // namespace kyx
