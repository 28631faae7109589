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
#include <string_view>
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

// Every pixel a random colour.
void WriterRandomFill(TBitmap& ABitmap, uint32_t ASeed) {
  std::mt19937 random(ASeed);
  for (int32_t y = 0; y < ABitmap.Height(); ++y) {
    uint8_t* p = ABitmap.ScanLine(y);
    for (int32_t x = 0; x < ABitmap.Width(); ++x, p += ABitmap.BytesPerPixel()) {
      const uint32_t c = random();
      p[0] = uint8_t(c);
      p[1] = uint8_t(c >> 8);
      p[2] = uint8_t(c >> 16);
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

// CRC-32 of the PNG format (reflected polynomial 0xEDB88320), bit by bit.
uint32_t WriterCrc32(std::string_view ABytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : ABytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

uint32_t WriterBigEndian32(const std::string& AData, size_t AAt) {
  return (uint32_t(uint8_t(AData.at(AAt))) << 24) | (uint32_t(uint8_t(AData.at(AAt + 1))) << 16) |
         (uint32_t(uint8_t(AData.at(AAt + 2))) << 8) | uint8_t(AData.at(AAt + 3));
}

uint32_t WriterLittleEndian(const std::string& AData, size_t AAt, int ABytes) {
  uint32_t v = 0;
  for (int i = ABytes - 1; i >= 0; --i) v = (v << 8) | uint8_t(AData.at(AAt + size_t(i)));
  return v;
}

// The container of each format as its readers expect it, beyond what a
// decoder forgives: PNG chunks in order with their CRCs, the rows in IDAT
// one zlib stream with a filter byte each; BMP's info header; GIF's
// header, descriptor and trailer.
TEST_F(ImageWriters, FilesHaveTheContainerOfTheirFormat) {
  ASSERT_EQ(WriterCrc32("123456789"), 0xCBF43926u);  // the published check value
  // Wide enough that the compressed rows need more than one IDAT chunk:
  // noise above, a gradient and a graph below, so the rows choose filters.
  const int32_t w = 700, h = 420;
  std::unique_ptr<TBitmap> bitmap(WriterBitmapMake(pf24bit, w, h));
  WriterGradientFill(*bitmap);
  std::unique_ptr<TBitmap> part(WriterBitmapMake(pf24bit, w, 140));
  WriterRandomFill(*part, 5);
  for (int32_t y = 0; y < 140; ++y) std::memcpy(bitmap->ScanLine(y), part->ScanLine(y), size_t(w) * 3);
  part.reset(WriterBitmapMake(pf24bit, w, 140));
  WriterGraphLikeFill(*part);
  for (int32_t y = 0; y < 140; ++y) std::memcpy(bitmap->ScanLine(280 + y), part->ScanLine(y), size_t(w) * 3);
  bitmap->Canvas()->Font()->SetPixelsPerInch(96);
  TPngImage png;
  png.Assign(bitmap.get());
  png.SetTransparent(false);
  const std::string data = png.SaveToData();

  ASSERT_EQ(data.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  std::vector<std::string> types;
  std::string idat;
  size_t at = 8;
  while (at < data.size()) {
    const uint32_t length = WriterBigEndian32(data, at);
    ASSERT_LE(at + 12 + length, data.size());
    const std::string type = data.substr(at + 4, 4);
    SCOPED_TRACE(type);
    EXPECT_EQ(WriterBigEndian32(data, at + 8 + length), WriterCrc32(std::string_view(data).substr(at + 4, 4 + length)));
    if (type == "IHDR") {
      ASSERT_EQ(length, 13u);
      EXPECT_EQ(WriterBigEndian32(data, at + 8), uint32_t(w));
      EXPECT_EQ(WriterBigEndian32(data, at + 12), uint32_t(h));
      EXPECT_EQ(data.substr(at + 16, 5), std::string("\x08\x02\x00\x00\x00", 5)) << "8-bit RGB, not interlaced";
    } else if (type == "pHYs") {
      ASSERT_EQ(length, 9u);
      const uint32_t perMetre = uint32_t(std::lround(96 / 0.0254));
      EXPECT_EQ(WriterBigEndian32(data, at + 8), perMetre);
      EXPECT_EQ(WriterBigEndian32(data, at + 12), perMetre);
      EXPECT_EQ(data[at + 16], 1) << "unit: metre";
    } else if (type == "IDAT") {
      idat += data.substr(at + 8, length);
    } else {
      EXPECT_EQ(length, 0u);
    }
    if (types.empty() || types.back() != type) types.push_back(type);
    at += 12 + length;
  }
  EXPECT_EQ(at, data.size());
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "pHYs", "IDAT", "IEND"}));
  EXPECT_GT(idat.size(), size_t(256 * 1024)) << "the noise needs several IDAT chunks";
  // qUncompress reads a zlib stream after its expected size, big-endian.
  const size_t rowSize = 1 + size_t(w) * 3;
  QByteArray stream;
  for (int shift : {24, 16, 8, 0}) stream.append(char((rowSize * size_t(h)) >> shift));
  stream.append(idat.data(), qsizetype(idat.size()));
  const QByteArray rows = qUncompress(stream);
  ASSERT_EQ(size_t(rows.size()), rowSize * size_t(h));
  std::set<int> filters;
  for (int32_t y = 0; y < h; ++y) filters.insert(uint8_t(rows[qsizetype(size_t(y) * rowSize)]));
  EXPECT_LE(*filters.rbegin(), 4);
  EXPECT_GE(filters.size(), 3u) << "rows of different content choose different filters";
  EXPECT_EQ(WriterRgbMismatches(*bitmap, WriterDecoded(data, "png")), 0);

  // BMP: 32 bits per pixel, BI_RGB, positive height (rows bottom-up).
  std::unique_ptr<TBitmap> small(WriterBitmapMake(pf24bit, 3, 2));
  WriterGraphLikeFill(*small);
  small->ScanLine(1)[0] = 0x5A;  // the bottom row's first blue
  small->Canvas()->Font()->SetPixelsPerInch(96);
  const std::string bmp = BmpEncode(ImageRowsOf(*small));
  ASSERT_EQ(bmp.size(), 54u + 3 * 2 * 4);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(WriterLittleEndian(bmp, 2, 4), bmp.size());
  EXPECT_EQ(WriterLittleEndian(bmp, 10, 4), 54u) << "pixels after the headers";
  EXPECT_EQ(WriterLittleEndian(bmp, 14, 4), 40u);
  EXPECT_EQ(WriterLittleEndian(bmp, 18, 4), 3u);
  EXPECT_EQ(WriterLittleEndian(bmp, 22, 4), 2u);
  EXPECT_EQ(WriterLittleEndian(bmp, 26, 2), 1u);
  EXPECT_EQ(WriterLittleEndian(bmp, 28, 2), 32u);
  EXPECT_EQ(WriterLittleEndian(bmp, 30, 4), 0u) << "BI_RGB";
  EXPECT_EQ(WriterLittleEndian(bmp, 34, 4), 24u);
  EXPECT_EQ(WriterLittleEndian(bmp, 38, 4), uint32_t(std::lround(96 / 0.0254)));
  EXPECT_EQ(uint8_t(bmp[54]), 0x5A) << "the bottom row first";
  EXPECT_EQ(uint8_t(bmp[57]), 0xFF) << "a 24-bit pixel's fourth byte";

  // GIF89a: a global table, one image not interlaced, the trailer.
  const std::string gif = GifEncode(ImageRowsOf(*small));
  EXPECT_EQ(gif.substr(0, 6), "GIF89a");
  EXPECT_EQ(WriterLittleEndian(gif, 6, 2), 3u);
  EXPECT_EQ(WriterLittleEndian(gif, 8, 2), 2u);
  ASSERT_TRUE(uint8_t(gif[10]) & 0x80) << "a global colour table";
  const size_t descriptor = 13 + 3 * (size_t(2) << (uint8_t(gif[10]) & 7));
  ASSERT_LT(descriptor + 10, gif.size());
  EXPECT_EQ(gif[descriptor], ',');
  EXPECT_EQ(uint8_t(gif[descriptor + 9]) & 0xC0, 0) << "no local table, not interlaced";
  EXPECT_EQ(gif.back(), ';');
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
  // Grey noise fills several times the writer's first buffer, which then
  // grows; grey, so that the halved colour resolution loses nothing.
  std::unique_ptr<TBitmap> large(WriterBitmapMake(pf24bit, 600, 400));
  WriterRandomFill(*large, 4);
  for (int32_t y = 0; y < large->Height(); ++y)
    for (uint8_t* p = large->ScanLine(y); p < large->ScanLine(y) + 600 * 3; p += 3) p[1] = p[2] = p[0];
  const std::string grown = JpegEncode(ImageRowsOf(*large));
  EXPECT_GT(grown.size(), size_t(128 * 1024));
  EXPECT_EQ(uint8_t(grown[grown.size() - 2]), 0xFF);
  EXPECT_EQ(uint8_t(grown.back()), 0xD9) << "ends with its end-of-image marker";
  EXPECT_GE(WriterPsnr(*large, WriterDecoded(grown, "jpeg")), 20.0);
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
