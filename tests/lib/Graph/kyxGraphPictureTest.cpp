#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "lib/Graph/kyxGraphPicture.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Picture.h"
#include "tests/lib/Graph/kyxGraphElementTestGraph.h"

namespace kyx {
namespace {

using graphelementtest::Strings;
using graphelementtest::TChangeRecorder;
using graphelementtest::TTestGraph;

// Bytes blue, green, red, alpha of a 32-bit pixel.
std::string FadedPixelOf(TBitmap& ABitmap, int32_t AX, int32_t AY) {
  const uint8_t* p = ABitmap.ScanLine(AY) + 4 * AX;
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," + std::to_string(p[3]);
}

class kyxGraphPictureTest : public testing::Test {
protected:
  void SetUp() override {
    FPicture = FGraph.ElementAdd<TkyxGraphPicture>();
    FRecorder.Watch(FPicture, "p");
  }
  TTestGraph FGraph;
  TkyxGraphPicture* FPicture = nullptr;
  TChangeRecorder FRecorder;
};

// A 3 x 2 arrow on a red key: the bottom-left pixel is red, a blue arrow
// in the top row and a green dot at the bottom right; as a device bitmap
// filled through the canvas, every pixel has alpha 255.
std::unique_ptr<TBitmap> RedKeyedArrowMake() {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(pf32bit);
  bitmap->SetSize(3, 2);
  TCanvas* canvas = bitmap->Canvas();
  canvas->Brush()->SetColor(clRed);
  canvas->FillRect({0, 0, 3, 2});
  canvas->Brush()->SetColor(clBlue);
  canvas->FillRect({0, 0, 2, 1});
  canvas->Brush()->SetColor(clLime);
  canvas->FillRect({2, 1, 3, 2});
  return bitmap;
}

TEST_F(kyxGraphPictureTest, PictureIsMadeOnceAndAnnouncesEveryChange) {
  TPicture* picture = FPicture->PictureGet();
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(FPicture->PictureGet(), picture);
  EXPECT_EQ(GetObjectProp(FPicture, "Picture"), picture);
  EXPECT_TRUE(FRecorder.Log.empty());

  std::unique_ptr<TBitmap> arrow = RedKeyedArrowMake();
  FPicture->PictureSet(nullptr);
  picture->SetGraphic(arrow.get());
  EXPECT_EQ(FRecorder.Log, Strings({"p:Picture", "p:Picture"}));
  EXPECT_EQ(picture->Width(), 3);
}

// The opaque arrow loses its key colour; every other pixel keeps 20 % of
// its opacity, premultiplied: ceil(255 * 0.2) = 51.
TEST_F(kyxGraphPictureTest, OpaqueArrowLosesItsBottomLeftColourAndFades) {
  std::unique_ptr<TBitmap> arrow = RedKeyedArrowMake();
  FPicture->PictureGet()->SetGraphic(arrow.get());
  TBitmap* faded = FPicture->InvisibleBitmapGet();
  ASSERT_EQ(faded->Width(), 3);
  ASSERT_EQ(faded->Height(), 2);
  EXPECT_EQ(faded->PixelFormat(), pf32bit);
  EXPECT_EQ(FadedPixelOf(*faded, 0, 0), "51,0,0,51");
  EXPECT_EQ(FadedPixelOf(*faded, 1, 0), "51,0,0,51");
  EXPECT_EQ(FadedPixelOf(*faded, 2, 0), "0,0,0,0");
  EXPECT_EQ(FadedPixelOf(*faded, 0, 1), "0,0,0,0");
  EXPECT_EQ(FadedPixelOf(*faded, 1, 1), "0,0,0,0");
  EXPECT_EQ(FadedPixelOf(*faded, 2, 1), "0,51,0,51");
  EXPECT_EQ(FPicture->InvisibleBitmap(), faded);
}

TEST_F(kyxGraphPictureTest, TransparentPngKeepsItsOwnAlpha) {
  TPngImage png;
  png.CreateBlank(true, 2, 2);
  // Blue, green, red per pixel; alpha apart, not premultiplied.
  uint8_t* row0 = png.Scanline(0);
  row0[2] = 255;                 // (0, 0) red
  row0[3] = 255;                 // (1, 0) blue
  png.AlphaScanline(0)[0] = 255;
  png.AlphaScanline(0)[1] = 128;
  // Row 1 stays black and transparent, also at the bottom left.
  png.Modified();
  FPicture->PictureGet()->SetGraphic(&png);
  TBitmap* faded = FPicture->InvisibleBitmapGet();
  EXPECT_EQ(FadedPixelOf(*faded, 0, 0), "0,0,51,51");
  // 128 premultiplied, then 20 %: ceil(128 * 0.2) = 26.
  EXPECT_EQ(FadedPixelOf(*faded, 1, 0), "26,0,0,26");
  EXPECT_EQ(FadedPixelOf(*faded, 0, 1), "0,0,0,0");
}

TEST_F(kyxGraphPictureTest, TheFadedCopyIsDroppedWhenThePictureChanges) {
  std::unique_ptr<TBitmap> arrow = RedKeyedArrowMake();
  FPicture->PictureGet()->SetGraphic(arrow.get());
  EXPECT_EQ(FadedPixelOf(*FPicture->InvisibleBitmapGet(), 0, 0), "51,0,0,51");
  // The same arrow keyed on blue now: its red pixels stay.
  arrow->Canvas()->Brush()->SetColor(clBlue);
  arrow->Canvas()->FillRect({0, 1, 1, 2});
  FPicture->PictureSet(nullptr);
  FPicture->PictureGet()->SetGraphic(arrow.get());
  TBitmap* faded = FPicture->InvisibleBitmapGet();
  EXPECT_EQ(FadedPixelOf(*faded, 0, 0), "0,0,0,0");
  EXPECT_EQ(FadedPixelOf(*faded, 1, 1), "0,0,51,51");
}

TEST_F(kyxGraphPictureTest, AssignCopiesThePictureAndAnEmptyPictureHasNoFadedCopy) {
  EXPECT_THROW(FPicture->InvisibleBitmapGet(), EAssertionFailed);
  std::unique_ptr<TBitmap> arrow = RedKeyedArrowMake();
  FPicture->PictureGet()->SetGraphic(arrow.get());
  auto* copy = FGraph.ElementAdd<TkyxGraphPicture>();
  copy->Assign(FPicture);
  ASSERT_NE(copy->PictureGet()->Graphic(), nullptr);
  EXPECT_NE(copy->PictureGet()->Graphic(), FPicture->PictureGet()->Graphic());
  EXPECT_EQ(copy->PictureGet()->Width(), 3);
  EXPECT_EQ(FadedPixelOf(*copy->InvisibleBitmapGet(), 2, 1), "0,51,0,51");
  EXPECT_THROW(copy->Assign(FGraph.SelectionGet()), EInvalidCast);
}

}  // namespace
}  // namespace kyx
