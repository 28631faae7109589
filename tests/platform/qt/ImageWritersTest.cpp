// The image writers against Qt's own image readers: what a writer puts into
// a file is read back by QImageReader and compared with the pixels it was
// given.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/ImageWriters.h"
#include "platform/rtl/Picture.h"
#include "tests/platform/qt/QtTestApplication.h"
#include "tests/platform/rtl/PermissionsBound.h"
#include "tests/platform/rtl/TestTempFolder.h"

namespace kyx {
namespace {

// The file's image as Qt reads it, in ARGB32 (straight colours).
QImage WriterDecoded(const std::string& AData, const char* AFormat) {
  QByteArray bytes(AData.data(), qsizetype(AData.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, AFormat);
  QImage image;
  EXPECT_TRUE(reader.read(&image)) << reader.errorString().toStdString();
  return image.convertToFormat(QImage::Format_ARGB32);
}

// A graph-like picture: white, a grey grid, a filled band, three coloured
// lines, a dotted frame; few colours, long runs.
void WriterGraphLikeFill(TBitmap& ABitmap) {
  const int32_t w = ABitmap.Width(), h = ABitmap.Height();
  const uint32_t colors[3] = {0xFFD02020, 0xFF2040C0, 0xFF20A040};
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint32_t c = 0xFFFFFFFF;
      if (x % 40 == 0 || y % 30 == 0) c = 0xFFC8C8C8;
      if (y > h / 3 && y < h / 3 + h / 10) c = 0xFFE8F0FF;
      for (int k = 0; k < 3; ++k) {
        const double curve = h / 2.0 + (h / 4.0) * std::sin(x * (0.02 + 0.013 * k) + k);
        if (std::abs(y - curve) < 1.5) c = colors[k];
      }
      if ((x == 0 || y == 0 || x == w - 1 || y == h - 1) && (x + y) % 2 == 0) c = 0xFF000000;
      uint8_t* p = ABitmap.ScanLine(y) + size_t(x) * size_t(ABitmap.BytesPerPixel());
      p[0] = uint8_t(c);
      p[1] = uint8_t(c >> 8);
      p[2] = uint8_t(c >> 16);
      if (ABitmap.BytesPerPixel() == 4) p[3] = uint8_t(c >> 24);
    }
  }
}

// Pixels drawn at random from a palette of AColors random colours.
void WriterNoiseFill(TBitmap& ABitmap, uint32_t AColors, uint32_t ASeed) {
  std::mt19937 random(ASeed);
  std::vector<uint32_t> palette(AColors);
  for (uint32_t& c : palette) c = random() & 0xFFFFFF;
  for (int32_t y = 0; y < ABitmap.Height(); ++y) {
    uint8_t* p = ABitmap.ScanLine(y);
    for (int32_t x = 0; x < ABitmap.Width(); ++x, p += ABitmap.BytesPerPixel()) {
      const uint32_t c = palette[random() % AColors];
      p[0] = uint8_t(c);
      p[1] = uint8_t(c >> 8);
      p[2] = uint8_t(c >> 16);
      if (ABitmap.BytesPerPixel() == 4) p[3] = uint8_t(random());
    }
  }
}

// A smooth two-way gradient: far more than 256 colours, on a plane of the
// colour cube.
void WriterGradientFill(TBitmap& ABitmap) {
  for (int32_t y = 0; y < ABitmap.Height(); ++y) {
    uint8_t* p = ABitmap.ScanLine(y);
    for (int32_t x = 0; x < ABitmap.Width(); ++x, p += ABitmap.BytesPerPixel()) {
      p[0] = uint8_t(x * 255 / std::max(1, ABitmap.Width() - 1));
      p[1] = uint8_t(y * 255 / std::max(1, ABitmap.Height() - 1));
      p[2] = uint8_t((p[0] + p[1]) / 2);
    }
  }
}

TBitmap* WriterBitmapMake(TPixelFormat AFormat, int32_t AWidth, int32_t AHeight) {
  auto* bitmap = Create<TBitmap>();
  bitmap->SetPixelFormat(AFormat);
  bitmap->SetSize(AWidth, AHeight);
  return bitmap;
}

// The bitmap's colour at (x, y), 0xRRGGBB.
uint32_t WriterBitmapRgb(const TBitmap& ABitmap, int32_t AX, int32_t AY) {
  const uint8_t* p = ABitmap.ScanLine(AY) + size_t(AX) * size_t(ABitmap.BytesPerPixel());
  return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

// Peak signal-to-noise ratio of the decoded colours against the bitmap's.
double WriterPsnr(const TBitmap& ABitmap, const QImage& ADecoded) {
  double squares = 0;
  for (int32_t y = 0; y < ABitmap.Height(); ++y)
    for (int32_t x = 0; x < ABitmap.Width(); ++x) {
      const uint32_t a = WriterBitmapRgb(ABitmap, x, y);
      const uint32_t b = ADecoded.pixel(x, y) & 0xFFFFFF;
      for (int shift : {0, 8, 16}) {
        const double d = double((a >> shift) & 0xFF) - double((b >> shift) & 0xFF);
        squares += d * d;
      }
    }
  const double mse = squares / (3.0 * ABitmap.Width() * ABitmap.Height());
  return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

// Counts the pixels whose colour differs; also checks the size.
int64_t WriterRgbMismatches(const TBitmap& ABitmap, const QImage& ADecoded) {
  EXPECT_EQ(ADecoded.width(), ABitmap.Width());
  EXPECT_EQ(ADecoded.height(), ABitmap.Height());
  if (ADecoded.width() != ABitmap.Width() || ADecoded.height() != ABitmap.Height()) return -1;
  int64_t mismatches = 0;
  for (int32_t y = 0; y < ABitmap.Height(); ++y)
    for (int32_t x = 0; x < ABitmap.Width(); ++x)
      if ((ADecoded.pixel(x, y) & 0xFFFFFF) != WriterBitmapRgb(ABitmap, x, y)) ++mismatches;
  return mismatches;
}

// A new graphic of the class holding the bitmap's pixels.
template <class TImage>
TGraphic* WriterGraphicOf(TBitmap& ABitmap) {
  TImage* graphic = Create<TImage>();
  graphic->Assign(&ABitmap);
  return graphic;
}

class ImageWriters : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::QtTestApplicationEnsure(); }
  test::TTestTempFolder FFolder;
};

// Every lossless writer, from both pixel formats, at sizes from one pixel
// up (odd widths leave rows unaligned), with the resolution of the bitmap.
TEST_F(ImageWriters, LosslessFilesDecodeToTheSourcePixelsAndResolution) {
  struct TCase {
    const char* Format;
    std::function<std::string(TBitmap&)> Write;
  };
  const TCase cases[] = {
      {"png",
       [](TBitmap& B) {
         TPngImage png;
         png.Assign(&B);
         return png.SaveToData();
       }},
      {"bmp", [](TBitmap& B) { return BmpEncode(ImageRowsOf(B)); }},
      {"gif",
       [](TBitmap& B) {
         TGIFImage gif;
         gif.Assign(&B);
         return gif.SaveToData();
       }},
  };
  const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {7, 3}, {33, 17}, {641, 203}};
  for (const TCase& c : cases)
    for (TPixelFormat format : {pf24bit, pf32bit})
      for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(std::string(c.Format) + (format == pf24bit ? " 24-bit " : " 32-bit ") + std::to_string(w) +
                     "x" + std::to_string(h));
        std::unique_ptr<TBitmap> bitmap(WriterBitmapMake(format, w, h));
        WriterGraphLikeFill(*bitmap);
        bitmap->Canvas()->Font()->SetPixelsPerInch(144);
        const std::string data = c.Write(*bitmap);
        const QImage decoded = WriterDecoded(data, c.Format);
        EXPECT_EQ(WriterRgbMismatches(*bitmap, decoded), 0);
        if (std::string(c.Format) != "gif") {
          EXPECT_EQ(decoded.dotsPerMeterX(), 5669);  // 144 / 0.0254, rounded
          EXPECT_EQ(decoded.dotsPerMeterY(), 5669);
        }
      }
}

TEST_F(ImageWriters, PngIsRgbUnlessAnAlphaByteIsBelowOpaqueAndKeepsItsAlpha) {
  TPngImage png;
  png.CreateBlank(true, 5, 4);
  for (int32_t y = 0; y < 4; ++y) {
    std::memset(png.AlphaScanline(y), 255, 5);
    for (int32_t i = 0; i < 15; ++i) png.Scanline(y)[i] = uint8_t(17 * i + y);
  }
  const std::string opaque = png.SaveToData();
  EXPECT_EQ(opaque[25], 2) << "colour type RGB";  // IHDR's colour type byte
  EXPECT_EQ(opaque.find("pHYs"), std::string::npos) << "no resolution without a bitmap";

  const uint8_t alphas[] = {0, 1, 128, 254, 255};
  for (int32_t y = 0; y < 4; ++y) std::memcpy(png.AlphaScanline(y), alphas, 5);
  const std::string translucent = png.SaveToData();
  EXPECT_EQ(translucent[25], 6) << "colour type RGBA";
  const QImage decoded = WriterDecoded(translucent, "png");
  ASSERT_EQ(decoded.width(), 5);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x) {
      const uint8_t* c = png.Scanline(y) + x * 3;
      const uint32_t expected =
          (uint32_t(alphas[x]) << 24) | (uint32_t(c[2]) << 16) | (uint32_t(c[1]) << 8) | c[0];
      EXPECT_EQ(decoded.pixel(x, y), expected) << x << "," << y;
    }
}

// Random pixels leave LZW few repeats, so its table fills and is cleared
// many times; small random images of every colour count cross every code
// width at every place, also at the end of the data.
TEST_F(ImageWriters, GifOfNoiseDecodesExactlyAcrossTableResetsAndCodeWidths) {
  std::unique_ptr<TBitmap> noise(WriterBitmapMake(pf24bit, 320, 240));
  WriterNoiseFill(*noise, 256, 1);
  const std::string data = GifEncode(ImageRowsOf(*noise));
  // At least 8 bits per code of 4096 codes: a table lasts below 4096 pixels.
  EXPECT_GT(data.size(), size_t(320 * 240));
  EXPECT_EQ(WriterRgbMismatches(*noise, WriterDecoded(data, "gif")), 0);

  std::mt19937 random(7);
  for (uint32_t seed = 0; seed < 300; ++seed) {
    const int32_t w = 1 + int32_t(random() % 90), h = 1 + int32_t(random() % 12);
    const uint32_t colors = seed < 8 ? (1u << seed) : 1 + random() % 256;
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + ", " + std::to_string(colors) + " colours");
    std::unique_ptr<TBitmap> bitmap(WriterBitmapMake(pf32bit, w, h));
    WriterNoiseFill(*bitmap, colors, seed);
    ASSERT_EQ(WriterRgbMismatches(*bitmap, WriterDecoded(GifEncode(ImageRowsOf(*bitmap)), "gif")), 0);
  }
}

TEST_F(ImageWriters, GifOfManyColoursIsAMedianCutThatTheSamePixelsAlwaysGive) {
  std::unique_ptr<TBitmap> bitmap(WriterBitmapMake(pf24bit, 256, 96));
  WriterGradientFill(*bitmap);
  const std::string first = GifEncode(ImageRowsOf(*bitmap));
  EXPECT_EQ(GifEncode(ImageRowsOf(*bitmap)), first);
  const QImage decoded = WriterDecoded(first, "gif");
  std::set<uint32_t> colors;
  for (int32_t y = 0; y < decoded.height(); ++y)
    for (int32_t x = 0; x < decoded.width(); ++x) colors.insert(decoded.pixel(x, y));
  EXPECT_LE(colors.size(), 256u);
  EXPECT_GT(colors.size(), 200u) << "the cut uses the palette";
  EXPECT_GE(WriterPsnr(*bitmap, decoded), 30.0);
}

TEST_F(ImageWriters, JpegAtQuality90StaysWithin30DecibelsAndCarriesTheResolution) {
  for (TPixelFormat format : {pf24bit, pf32bit}) {
    SCOPED_TRACE(format == pf24bit ? "24-bit" : "32-bit");
    std::unique_ptr<TBitmap> bitmap(WriterBitmapMake(format, 640, 480));
    WriterGraphLikeFill(*bitmap);
    bitmap->Canvas()->Font()->SetPixelsPerInch(120);
    TJPEGImage jpeg;
    jpeg.Assign(bitmap.get());
    EXPECT_EQ(jpeg.Width(), 640);
    const std::string data = jpeg.SaveToData();
    const QImage decoded = WriterDecoded(data, "jpeg");
    ASSERT_EQ(decoded.size(), QSize(640, 480));
    EXPECT_GE(WriterPsnr(*bitmap, decoded), 30.0);
    EXPECT_NEAR(decoded.dotsPerMeterX(), 120 / 0.0254, 1);
  }
  // The same pixels at a lower quality take fewer bytes: the quality reaches libjpeg.
  std::unique_ptr<TBitmap> noise(WriterBitmapMake(pf24bit, 64, 64));
  WriterNoiseFill(*noise, 256, 3);
  EXPECT_LT(JpegEncode(ImageRowsOf(*noise), 30).size(), JpegEncode(ImageRowsOf(*noise)).size());
}

// libjpeg refuses images wider than 65500 pixels: its error handler jumps
// back to the writer, which raises.
TEST_F(ImageWriters, LibjpegErrorsRaiseWithItsMessage) {
  std::unique_ptr<TBitmap> wide(WriterBitmapMake(pf24bit, 70000, 1));
  for (int repeat = 0; repeat < 2; ++repeat) {
    try {
      JpegEncode(ImageRowsOf(*wide));
      FAIL() << "no error";
    } catch (const EInvalidGraphic& e) {
      EXPECT_NE(std::string(e.what()).find("JPEG error: "), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("65500"), std::string::npos) << e.what();
    }
  }
  // The writer still works afterwards.
  std::unique_ptr<TBitmap> small(WriterBitmapMake(pf24bit, 8, 8));
  EXPECT_FALSE(JpegEncode(ImageRowsOf(*small)).empty());
}

// Every graphic class writes through a temporary file: a failure, in the
// encoder or in the file system, keeps the old file and leaves nothing else.
TEST_F(ImageWriters, AFailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
  const std::pair<const char*, TGraphic* (*)(TBitmap&)> graphics[] = {
      {"bmp", &WriterGraphicOf<TBitmap>},
      {"png", &WriterGraphicOf<TPngImage>},
      {"jpeg", &WriterGraphicOf<TJPEGImage>},
      {"gif", &WriterGraphicOf<TGIFImage>},
  };
  for (const auto& [format, make] : graphics) {
    SCOPED_TRACE(format);
    const std::string folder = FFolder / format;
    std::filesystem::create_directories(folder);
    const std::string target = folder + "/image." + format;
    FileWriteAtomic(target, "old");

    std::unique_ptr<TBitmap> empty(WriterBitmapMake(pf32bit, 0, 5));
    std::unique_ptr<TGraphic> nothing(make(*empty));
    EXPECT_THROW(nothing->SaveToFile(target), EInvalidGraphic);

    std::unique_ptr<TBitmap> bitmap(WriterBitmapMake(pf32bit, 9, 4));
    WriterGraphLikeFill(*bitmap);
    std::unique_ptr<TGraphic> graphic(make(*bitmap));
    std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_THROW(test::PermissionsBoundRun([&] { graphic->SaveToFile(target); }), EFCreateError);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);

    EXPECT_EQ(FileReadAll(target), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);

    // Written at last, the file is the graphic's own format.
    TPicture picture;
    picture.SetGraphic(graphic.get());
    picture.SaveToFile(target);
    const QImage decoded = WriterDecoded(FileReadAll(target), format);
    EXPECT_EQ(decoded.size(), QSize(9, 4));
  }
}

}  // namespace
}  // namespace kyx
