#include "platform/rtl/Picture.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/rtl/Exceptions.h"
#include "tests/platform/rtl/TestTempFolder.h"

namespace kyx {
namespace {

class TChangeCounter : public TObject {
public:
  void Changed(TObject* ASender) {
    ++Count;
    Sender = ASender;
  }
  int Count = 0;
  TObject* Sender = nullptr;
};

// A 32-bit bitmap of premultiplied pixels and the PNG image taken from it
// turn each other's pixels into straight colours and back, rounding to the
// nearest, so alpha 0 leaves black and the colours survive the round trip
// within the precision alpha leaves them.
TEST(Picture, PngImageAndBitmapConvertPremultipliedAndStraightColours) {
  struct TCase {
    uint8_t Alpha;
    uint8_t StraightRed;    // what the PNG image holds
    uint8_t Premultiplied;  // what the bitmap holds: round(red * alpha / 255)
  };
  const TCase cases[] = {{255, 200, 200}, {128, 200, 100}, {1, 255, 1}, {0, 0, 0}, {77, 13, 4}};
  TPngImage png;
  png.CreateBlank(true, int32_t(std::size(cases)), 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    png.Scanline(0)[i * 3 + 2] = cases[i].StraightRed;
    png.AlphaScanline(0)[i] = cases[i].Alpha;
  }
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf24bit);
  bitmap.Assign(&png);
  ASSERT_EQ(bitmap.PixelFormat(), pf32bit);
  ASSERT_EQ(bitmap.Width(), int32_t(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const uint8_t* p = bitmap.ScanLine(0) + i * 4;
    EXPECT_EQ(p[2], cases[i].Premultiplied) << i;
    EXPECT_EQ(p[3], cases[i].Alpha) << i;
  }
  TPngImage back;
  back.Assign(&bitmap);
  ASSERT_TRUE(back.Transparent());
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(back.AlphaScanline(0)[i], cases[i].Alpha) << i;
    // A premultiplied value p stands for every straight value within
    // 255 / (2 * alpha) of p * 255 / alpha.
    const double tolerance = cases[i].Alpha ? 127.5 / cases[i].Alpha + 0.5 : 0;
    EXPECT_NEAR(back.Scanline(0)[i * 3 + 2], cases[i].StraightRed, tolerance) << i;
  }
}

TEST(Picture, APngImageFromA24BitBitmapHasNoAlphaRowsAndDrawsOpaque) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf24bit);
  bitmap.SetSize(2, 2);
  bitmap.ScanLine(1)[3] = 0x11;  // blue of (1, 1)
  TPngImage png;
  png.Assign(&bitmap);
  EXPECT_FALSE(png.Transparent());
  EXPECT_EQ(png.AlphaScanline(1), nullptr);
  EXPECT_EQ(png.Scanline(1)[3], 0x11);
  TBitmap opaque;
  opaque.Assign(&png);
  EXPECT_EQ(opaque.ScanLine(1)[7], 255);  // alpha of (1, 1)
  EXPECT_EQ(opaque.ScanLine(1)[4], 0x11);
}

TEST(Picture, PngRowsAreCheckedAndKeptWhenTheImageChangesSizeOrTransparency) {
  TPngImage png;
  TChangeCounter changes;
  png.OnChange = TNotifyEvent::Of(&changes, &TChangeCounter::Changed);
  png.CreateBlank(false, 3, 2);
  EXPECT_EQ(changes.Count, 1);
  EXPECT_THROW(png.Scanline(2), ERangeError);
  EXPECT_THROW(png.AlphaScanline(-1), ERangeError);
  EXPECT_EQ(png.AlphaScanline(0), nullptr);
  png.Scanline(1)[6] = 9;  // blue of (2, 1)

  png.SetTransparent(true);  // opaque alpha rows
  EXPECT_EQ(changes.Count, 2);
  ASSERT_NE(png.AlphaScanline(1), nullptr);
  EXPECT_EQ(png.AlphaScanline(1)[2], 255);
  png.SetTransparent(true);
  EXPECT_EQ(changes.Count, 2);

  png.SetWidth(4);
  png.SetHeight(3);
  EXPECT_EQ(changes.Count, 4);
  EXPECT_EQ(png.Scanline(1)[6], 9);
  EXPECT_EQ(png.AlphaScanline(1)[2], 255);
  EXPECT_EQ(png.AlphaScanline(2)[3], 0);  // new pixels are transparent
  EXPECT_THROW(png.CreateBlank(true, -1, 2), ERangeError);
}

TEST(Picture, APictureHoldsACopyOfItsGraphicAndReportsEveryChange) {
  TPicture picture;
  TChangeCounter changes;
  picture.OnChange = TNotifyEvent::Of(&changes, &TChangeCounter::Changed);
  EXPECT_EQ(picture.Width(), 0);

  TPngImage png;
  png.CreateBlank(true, 5, 3);
  picture.SetGraphic(&png);
  EXPECT_EQ(changes.Count, 1);
  EXPECT_EQ(changes.Sender, &picture);
  auto* held = dynamic_cast<TPngImage*>(picture.Graphic());
  ASSERT_NE(held, nullptr);
  EXPECT_NE(held, &png);
  png.SetWidth(9);  // the original is not the picture's
  EXPECT_EQ(picture.Width(), 5);
  EXPECT_EQ(changes.Count, 1);

  held->SetHeight(7);  // the held graphic's changes are the picture's
  EXPECT_EQ(changes.Count, 2);
  EXPECT_EQ(picture.Height(), 7);

  TPicture other;
  other.Assign(&picture);
  ASSERT_NE(other.Graphic(), nullptr);
  EXPECT_NE(other.Graphic(), picture.Graphic());
  EXPECT_EQ(other.Height(), 7);
  EXPECT_TRUE(other.Graphic()->Transparent());

  TBitmap bitmap;
  bitmap.SetSize(2, 2);
  picture.Assign(&bitmap);
  EXPECT_NE(dynamic_cast<TBitmap*>(picture.Graphic()), nullptr);
  EXPECT_EQ(changes.Count, 3);
  picture.Assign(nullptr);
  EXPECT_EQ(picture.Graphic(), nullptr);
  EXPECT_EQ(changes.Count, 4);

  TPersistent foreign;
  EXPECT_THROW(picture.Assign(&foreign), EConvertError);
  other.Assign(&picture);  // an empty picture empties
  EXPECT_EQ(other.Graphic(), nullptr);
}

TEST(Picture, WithoutImageCodecsLoadingIsNotSupportedWhileSavingNeedsNone) {
  ASSERT_FALSE(ImageCodecServiceSlot.Get());
  test::TTestTempFolder folder;
  const std::string png = folder.FileMake("a.png", std::string("\x89PNG\r\n\x1a\n", 8) + "rest");
  TPicture picture;
  EXPECT_THROW(picture.LoadFromFile(png), ENotSupportedException);
  TPngImage image;
  image.CreateBlank(false, 1, 1);
  picture.SetGraphic(&image);
  picture.SaveToFile(folder / "b.png");  // the writers are the program's own
  EXPECT_TRUE(test::FileBytes(folder / "b.png").starts_with(std::string("\x89PNG\r\n\x1a\n", 8)));
  // A file of neither format fails before any codec is asked.
  EXPECT_THROW(picture.LoadFromFile(folder.FileMake("c.gif", "GIF89a")), EInvalidGraphic);
  EXPECT_NE(picture.Graphic(), nullptr);
}

}  // namespace
}  // namespace kyx
