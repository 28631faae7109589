// Pictures through Qt's image codecs, against PNG and BMP files written by
// hand from the file formats (tests/reference/make_image_files.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/qt/QtCanvas.h"
#include "platform/qt/QtPicture.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Picture.h"
#include "tests/platform/qt/QtTestApplication.h"
#include "tests/platform/rtl/TestTempFolder.h"

namespace kyx {
namespace {

// What the reference table says about one image file.
struct TFilePixels {
  bool Alpha = false;
  int32_t Width = 0;
  int32_t Height = 0;
  std::map<std::pair<int32_t, int32_t>, uint32_t> Pixels;  // (x, y) -> 0xAARRGGBB, straight
};

// Groups the rows of the table (file name, x, y, colour in hexadecimal, alpha flag) by file name.
// The size is not stored in the table but grows with the coordinates: a row at x 4, y 2 makes the
// image at least 5 by 3. A table that cannot be opened gives an empty map, which the count check
// in the loading test catches.
std::map<std::string, TFilePixels> ReferencePixels() {
  std::map<std::string, TFilePixels> files;
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/image_pixels.tsv");
  std::string name, value;
  int32_t x, y, alpha;
  while (in >> name >> x >> y >> value >> alpha) {
    TFilePixels& f = files[name];
    f.Alpha = alpha != 0;
    f.Width = std::max(f.Width, x + 1);
    f.Height = std::max(f.Height, y + 1);
    f.Pixels[{x, y}] = uint32_t(std::stoul(value, nullptr, 16));
  }
  return files;
}

std::string DataFile(const std::string& AName) { return std::string(KYX_TEST_DATA_DIR) + "/" + AName; }

// The picture's pixels as 0xAARRGGBB with straight colours.
uint32_t PixelOf(TGraphic* AGraphic, int32_t AX, int32_t AY) {
  // PNG colours lie in rows of three bytes, blue first, with alpha in a separate row of one byte
  // per pixel. An image without alpha has no such row and counts as opaque. Bytes 10 20 30
  // (hexadecimal) with alpha 80 give 0x80302010.
  if (auto* png = dynamic_cast<TPngImage*>(AGraphic)) {
    const uint8_t* c = png->Scanline(AY) + AX * 3;
    const uint8_t* a = png->AlphaScanline(AY);
    return (uint32_t(a ? a[AX] : 255) << 24) | (uint32_t(c[2]) << 16) | (uint32_t(c[1]) << 8) | c[0];
  }
  // Anything that is not a PNG must be a 24 bit bitmap with the same byte order; it has no alpha,
  // so the top byte is set to FF to match the table.
  auto* bitmap = dynamic_cast<TBitmap*>(AGraphic);
  EXPECT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->PixelFormat(), pf24bit);
  const uint8_t* c = bitmap->ScanLine(AY) + AX * 3;
  return 0xFF000000u | (uint32_t(c[2]) << 16) | (uint32_t(c[1]) << 8) | c[0];
}

class QtPicture : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::QtTestApplicationEnsure(); }
  // The codecs stay in their slot for the length of each test and leave it with the fixture.
  TServiceScope<IImageCodecService> FCodecs{ImageCodecServiceSlot, MakeRef<TQtImageCodecService>()};
  test::TTestTempFolder FFolder;
};

TEST_F(QtPicture, FilesWrittenByHandLoadAsTheirPixelsInTheGraphicOfTheirFormat) {
  const auto files = ReferencePixels();
  ASSERT_EQ(files.size(), 3u);
  for (const auto& [name, reference] : files) {
    SCOPED_TRACE(name);
    TPicture picture;
    picture.LoadFromFile(DataFile(name));
    TGraphic* graphic = picture.Graphic();
    ASSERT_NE(graphic, nullptr);
    // The class must follow the file: a TPngImage for a PNG, something else for a BMP.
    EXPECT_EQ(dynamic_cast<TPngImage*>(graphic) != nullptr, name.ends_with(".png"));
    EXPECT_EQ(picture.Width(), reference.Width);
    EXPECT_EQ(picture.Height(), reference.Height);
    // The table's alpha flag is compared only for PNG files.
    if (name.ends_with(".png")) {
      EXPECT_EQ(graphic->Transparent(), reference.Alpha);
    }
    for (const auto& [at, pixel] : reference.Pixels)
      EXPECT_EQ(PixelOf(graphic, at.first, at.second), pixel) << at.first << "," << at.second;
  }
}

TEST_F(QtPicture, SavedPicturesLoadAgainWithTheirPixelsAlphaAndFormat) {
  for (const auto& [name, reference] : ReferencePixels()) {
    SCOPED_TRACE(name);
    TPicture original;
    original.LoadFromFile(DataFile(name));
    const std::string copy = FFolder / ("copy_" + name);
    original.SaveToFile(copy);
    TImageFileFormat format;
    // The format is judged from the bytes that were written, so a copy with the right extension
    // but the wrong contents is noticed.
    ASSERT_TRUE(ImageFileFormatDetect(FileReadAll(copy), format));
    EXPECT_EQ(format == TImageFileFormat::Png, name.ends_with(".png"));
    TPicture loaded;
    loaded.LoadFromFile(copy);
    ASSERT_NE(loaded.Graphic(), nullptr);
    // The pixels alone would not show a PNG that came back as a bitmap, or one that lost its alpha
    // flag.
    EXPECT_EQ(loaded.Graphic()->ClassType(), original.Graphic()->ClassType());
    EXPECT_EQ(loaded.Graphic()->Transparent(), original.Graphic()->Transparent());
    for (const auto& [at, pixel] : reference.Pixels)
      EXPECT_EQ(PixelOf(loaded.Graphic(), at.first, at.second), pixel) << at.first << "," << at.second;
  }
}

// Counts the change notifications of a picture.
class TChangeCounter : public TObject {
public:
  void Changed(TObject*) { ++Count; }
  int Count = 0;
};

TEST_F(QtPicture, DamagedOrForeignFilesFailAndLeaveThePictureAsItWas) {
  const std::string png = FileReadAll(DataFile("rgba_5x3.png"));
  std::string corrupt = png;
  corrupt[png.size() / 2] ^= 0x5A;  // inside the compressed rows: the CRC fails
  const std::pair<const char*, std::string> cases[] = {
      {"truncated PNG", png.substr(0, 40)},
      {"PNG with a damaged chunk", corrupt},
      {"BMP header alone", FileReadAll(DataFile("bgr_5x3.bmp")).substr(0, 20)},
      {"GIF", "GIF89a\x01\x00\x01\x00\x00\x00\x00;"},
      {"empty file", ""},
  };
  for (const auto& [what, data] : cases) {
    SCOPED_TRACE(what);
    TPicture picture;
    picture.LoadFromFile(DataFile("rgb_4x3.png"));
    // The same object must still be there after the failed load, so a picture may give up its old
    // graphic only once the new data has been decoded.
    TGraphic* before = picture.Graphic();
    TChangeCounter changes;
    // Connected after the good load, so that load is not counted and the expected count is zero.
    picture.OnChange = TNotifyEvent::Of(&changes, &TChangeCounter::Changed);
    EXPECT_THROW(picture.LoadFromFile(FFolder.FileMake("bad.img", data)), EInvalidGraphic);
    EXPECT_EQ(picture.Graphic(), before);
    EXPECT_EQ(picture.Width(), 4);
    EXPECT_EQ(changes.Count, 0);
    // The PNG class on its own must refuse the same data, which includes the BMP and GIF bytes
    // that are no PNG at all.
    TPngImage image;
    EXPECT_THROW(image.LoadFromData(data), EInvalidGraphic);
  }
  TPicture picture;
  // A file that cannot be opened raises a different exception from one that cannot be decoded, and
  // the picture stays empty.
  EXPECT_THROW(picture.LoadFromFile(FFolder / "missing.png"), EFOpenError);
  EXPECT_EQ(picture.Graphic(), nullptr);
}

// Drawing blends the straight colours by their alpha:
// d' = c * a / 255 + d * (255 - a) / 255 per channel, within 1.
TEST_F(QtPicture, APngWithAlphaDrawsBlendedOverTheCanvasAndOneWithoutCoversIt) {
  TServiceScope<IGraphicsService> graphics(GraphicsServiceSlot, MakeRef<TQtGraphicsService>());
  for (const char* name : {"rgba_5x3.png", "rgb_4x3.png"}) {
    SCOPED_TRACE(name);
    TPngImage image;
    image.LoadFromFile(DataFile(name));
    TBitmap target;
    target.SetPixelFormat(pf32bit);
    // Drawn at (1, 1), the image leaves a border one pixel wide on all sides, which shows any
    // drawing outside its area. The 5 by 3 image gets a 7 by 5 target.
    target.SetSize(image.Width() + 2, image.Height() + 2);
    // The three colour channels differ, so swapped channels would show in the comparison.
    const uint32_t ground = 0xFF3C78B4;  // opaque
    for (int32_t y = 0; y < target.Height(); ++y)
      for (int32_t x = 0; x < target.Width(); ++x) reinterpret_cast<uint32_t*>(target.ScanLine(y))[x] = ground;
    target.Canvas()->Draw(1, 1, &image);
    for (int32_t y = 0; y < target.Height(); ++y) {
      for (int32_t x = 0; x < target.Width(); ++x) {
        const bool inside = x >= 1 && y >= 1 && x <= image.Width() && y <= image.Height();
        // Outside the image the source is 0, so its alpha is 0 too and the formula below gives the
        // ground colour unchanged.
        const uint32_t s = inside ? PixelOf(&image, x - 1, y - 1) : 0;
        const uint32_t a = s >> 24;
        const uint32_t d = reinterpret_cast<const uint32_t*>(target.ScanLine(y))[x];
        for (int shift : {0, 8, 16}) {
          // For a channel value of 200 with alpha 128 over ground 60, this is 100.4 + 29.9 =
          // 130.3, so 130 and 131 pass. At alpha 255 the ground drops out and the image's own
          // colour is expected.
          const double expected =
              ((s >> shift) & 0xFF) * a / 255.0 + ((ground >> shift) & 0xFF) * (255 - a) / 255.0;
          EXPECT_NEAR(double((d >> shift) & 0xFF), expected, 1.0) << x << "," << y << " shift " << shift;
        }
        // Blending must not carry the image's alpha into the target, which stays opaque.
        EXPECT_EQ(d >> 24, 255u) << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace kyx
