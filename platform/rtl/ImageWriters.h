#pragma once
// Image file writers: PNG (deflated by zlib), JPEG (libjpeg), GIF89a (our
// own LZW) and Windows bitmaps. Each turns rows of pixels into the bytes of
// a file; the graphic classes of Picture.h hand those bytes to
// FileWriteAtomic (Files.h), so a failed write keeps an old file and leaves
// no temporary file beside it. This unit and its source are the only code
// that includes zlib and libjpeg.
//
//   TImageRows rows;                       // a view, nothing is copied
//   rows.Width = bitmap.Width();
//   rows.Height = bitmap.Height();
//   rows.BytesPerPixel = bitmap.BytesPerPixel();
//   rows.Pixels = bitmap.ScanLine(0);
//   rows.Stride = size_t(rows.Width) * size_t(rows.BytesPerPixel);
//   rows.PixelsPerInch = 96;
//   FileWriteAtomic("graph.jpg", JpegEncode(rows));
//
// An image without pixels (a side of 0), sizes a format cannot hold and
// failures of the libraries raise EInvalidGraphic (Picture.h); nothing is
// written then. Pure functions: any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kyx {

class TBitmap;

// Rows top-down, each Stride bytes apart; a pixel is blue, green, red
// (BytesPerPixel 3) or blue, green, red and a fourth byte (BytesPerPixel 4:
// a bitmap's alpha, which JPEG and GIF leave out and BMP keeps as it is).
struct TImageRows {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BytesPerPixel = 3;
  const uint8_t* Pixels = nullptr;
  size_t Stride = 0;
  // The resolution written into the file (pHYs, JFIF density, BMP pixels per
  // metre); 0 writes none.
  int32_t PixelsPerInch = 0;
};

// The rows of a pf24bit or pf32bit bitmap with its resolution (Pixels is
// nullptr when it has no pixels).
TImageRows ImageRowsOf(const TBitmap& ABitmap);

// The JPEG quality the graphic classes write with.
inline constexpr int CJpegQualityDefault = 90;

// PNG, 8 bits per channel. AAlpha (Width x Height bytes, rows top-down, or
// nullptr) gives an RGBA file when one of its bytes is below 255, else the
// file is RGB. Each row takes the filter whose bytes have the least sum of
// absolute values; zlib deflates the rows at its default level.
std::string PngEncode(const TImageRows& AImage, const uint8_t* AAlpha);

// Baseline JPEG through libjpeg at the quality (1 to 100); libjpeg's errors
// raise EInvalidGraphic with its message.
std::string JpegEncode(const TImageRows& AImage, int AQuality = CJpegQualityDefault);

// GIF89a of one frame. Up to 256 distinct colours are kept exactly; more are
// reduced by a median cut that depends on the pixels alone, so the same
// image gives the same bytes. Sides above 65535 raise EInvalidGraphic.
std::string GifEncode(const TImageRows& AImage);

// Windows bitmap, 32 bits per pixel, BI_RGB, rows bottom-up. A 3-byte pixel
// gets 255 as its fourth byte.
std::string BmpEncode(const TImageRows& AImage);

// zlib's compress2 of the bytes at the level: the yardstick that the PNG
// writer's benchmark measures against.
std::string ZlibCompress2(std::string_view AData, int ALevel);

}  // namespace kyx
