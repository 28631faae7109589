/*
 * Checks how an image list cuts bitmaps into images of its own size, refuses input that does not
 * fit, and reports changes to registered handlers. The fill helper puts each pixel's coordinates
 * into its colour, so one 32-bit value shows which source column and row a stored pixel came from.
 * A counting object receives the change events, and its totals show which operations notify and
 * which stay silent.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/ImgList.h"

namespace kyx {
namespace {

// A bitmap whose pixel (x, y) is 0xAA00XXYY with alpha AA = 0x80 (or
// opaque at 24 bits): every pixel tells where it came from.
void StdCtrlsImageFill(TBitmap& ABitmap, TPixelFormat AFormat, int32_t AWidth, int32_t AHeight) {
  ABitmap.SetPixelFormat(AFormat);
  ABitmap.SetSize(AWidth, AHeight);
  for (int32_t y = 0; y < AHeight; ++y) {
    uint8_t* row = ABitmap.ScanLine(y);
    for (int32_t x = 0; x < AWidth; ++x) {
      uint8_t* p = row + x * ABitmap.BytesPerPixel();
      // The lowest byte comes first, so on a little-endian machine x = 11, y = 1 reads back as
      // 0x80000B01.
      p[0] = static_cast<uint8_t>(y);
      p[1] = static_cast<uint8_t>(x);
      p[2] = 0;
      if (AFormat == pf32bit) p[3] = 0x80;
    }
  }
}

class StdCtrlsImageListCounter : public TObject {
public:
  int32_t Count = 0;
  void Changed(TObject*) { ++Count; }
};

TEST(StdCtrlsImageListTest, AWideBitmapBecomesSeveralImagesInOrder) {
  TImageList images(nullptr);
  images.SetSize(4, 3);
  TBitmap strip;
  StdCtrlsImageFill(strip, pf32bit, 12, 3);
  // Add returns the index of the first image it made: 12 columns at 4 each give images 0 to 2, so
  // the next Add returns 3.
  EXPECT_EQ(images.Add(strip), 0);
  ASSERT_EQ(images.Count(), 3);
  // Image 2 holds the strip's columns 8..11, alpha kept.
  const std::vector<uint32_t>& third = images.Pixels(2);
  ASSERT_EQ(third.size(), 12u);
  EXPECT_EQ(third[0], 0x80000800u);
  // Pixels lie row by row: index 1 * 4 + 3 is row 1, column 3, which is strip column 8 + 3 = 11
  // (0x0B).
  EXPECT_EQ(third[1 * 4 + 3], 0x80000B01u);

  TBitmap opaque;
  StdCtrlsImageFill(opaque, pf24bit, 4, 3);
  EXPECT_EQ(images.Add(opaque), 3);
  // Index 5 is row 1, column 1; a 24-bit source has no alpha, so the image gets 0xFF.
  EXPECT_EQ(images.Pixels(3)[5], 0xFF000101u);

  TBitmap back;
  images.GetBitmap(2, back);
  EXPECT_EQ(back.PixelFormat(), pf32bit);
  EXPECT_EQ(back.Width(), 4);
  EXPECT_EQ(back.Height(), 3);
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(back.ScanLine(1) + 3 * 4), 0x80000B01u);
}

TEST(StdCtrlsImageListTest, WrongSizesAndIndicesFailAndChangeNothing) {
  TImageList images(nullptr);
  images.SetSize(4, 3);
  StdCtrlsImageListCounter counter;
  images.RegisterChanges(TNotifyEvent::Of(&counter, &StdCtrlsImageListCounter::Changed));
  // In turn: not a multiple of the width 4, too high, narrower than one image, and empty.
  for (auto [w, h] : {std::pair{5, 3}, std::pair{4, 4}, std::pair{2, 3}, std::pair{0, 0}}) {
    TBitmap bitmap;
    StdCtrlsImageFill(bitmap, pf32bit, w, h);
    EXPECT_THROW(images.Add(bitmap), EInvalidOperation) << w << " x " << h;
  }
  EXPECT_EQ(images.Count(), 0);
  EXPECT_EQ(counter.Count, 0);
  EXPECT_THROW(images.Delete(0), EInvalidOperation);
  EXPECT_THROW(images.Pixels(-1), EInvalidOperation);
  EXPECT_THROW(images.SetWidth(0), EInvalidOperation);
  EXPECT_EQ(images.Width(), 4);
}

TEST(StdCtrlsImageListTest, ChangesReachEachRegisteredHandlerOnce) {
  TImageList images(nullptr);
  StdCtrlsImageListCounter first, second;
  const TNotifyEvent a = TNotifyEvent::Of(&first, &StdCtrlsImageListCounter::Changed);
  images.RegisterChanges(a);
  images.RegisterChanges(a);
  images.RegisterChanges(TNotifyEvent::Of(&second, &StdCtrlsImageListCounter::Changed));
  TBitmap bitmap;
  StdCtrlsImageFill(bitmap, pf32bit, 16, 16);
  // No size was set, so this relies on a new list holding 16 x 16 images.
  images.Add(bitmap);
  EXPECT_EQ(first.Count, 1);
  EXPECT_EQ(second.Count, 1);
  images.SetSize(16, 16);  // unchanged: nothing
  EXPECT_EQ(first.Count, 1);
  images.SetSize(8, 8);  // another size drops the images
  EXPECT_EQ(images.Count(), 0);
  EXPECT_EQ(first.Count, 2);
  images.UnRegisterChanges(a);
  images.Clear();  // already empty: nothing
  StdCtrlsImageFill(bitmap, pf32bit, 8, 8);
  images.Add(bitmap);
  EXPECT_EQ(first.Count, 2);
  // The second handler saw the first Add, the resize and the last Add; the first was unregistered
  // before that last one.
  EXPECT_EQ(second.Count, 3);
}

}  // namespace
}  // namespace kyx
