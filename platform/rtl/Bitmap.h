#pragma once
// An in-memory bitmap of the platform's graphics unit: width, height, pixel
// format and rows of pixel memory, with the transparency flag and colour
// that drawing code reads. Rows run top-down; a 32-bit pixel is the bytes
// blue, green, red, alpha in memory order (the raw little-endian value
// 0xAARRGGBB), a 24-bit pixel blue, green, red.
//
//   TBitmap bmp;
//   bmp.SetPixelFormat(pf32bit);
//   bmp.SetSize(16, 16);
//   auto* row = reinterpret_cast<uint32_t*>(bmp.ScanLine(0));
//   row[0] = 0xFF0000FF;                       // opaque blue
//   bmp.SetTransparentColor(clFuchsia);        // also sets tmFixed
//   bmp.SetTransparent(true);

#include <cstdint>
#include <vector>

#include "platform/rtl/Graphics.h"
#include "platform/rtl/Object.h"

namespace kyx {

// Only pf24bit and pf32bit hold pixels here; the other formats are named
// so that code can test for them.
enum TPixelFormat : uint8_t { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };
// tmAuto: the transparent colour is that of the bottom-left pixel; tmFixed:
// the colour last set.
enum TTransparentMode : uint8_t { tmAuto, tmFixed };

class TBitmap : public TObject {
public:
  TBitmap() = default;
  ~TBitmap() override;

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  // New pixels are zero (black, alpha 0); kept ones keep their place.
  // Negative sizes raise ERangeError.
  void SetSize(int32_t AWidth, int32_t AHeight);
  void SetWidth(int32_t AValue) { SetSize(AValue, FHeight); }
  void SetHeight(int32_t AValue) { SetSize(FWidth, AValue); }

  TPixelFormat PixelFormat() const { return FPixelFormat; }
  // Converts the pixels: 32 to 24 bits drops alpha, 24 to 32 bits sets it
  // to 0. Formats other than pf24bit and pf32bit raise EInvalidOperation.
  void SetPixelFormat(TPixelFormat AValue);

  // The first byte of row ARow; rows outside the bitmap raise ERangeError
  // "Scan line index out of range".
  uint8_t* ScanLine(int32_t ARow);
  const uint8_t* ScanLine(int32_t ARow) const;
  int32_t BytesPerPixel() const { return FPixelFormat == pf24bit ? 3 : 4; }

  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool AValue) { FTransparent = AValue; }
  TTransparentMode TransparentMode() const { return FTransparentMode; }
  void SetTransparentMode(TTransparentMode AValue);
  // tmFixed: the colour set; tmAuto: the bottom-left pixel's colour with
  // 0x02000000 added, as the platform reports it (the colour set, when the
  // bitmap is empty).
  TColor TransparentColor() const;
  // Stores the colour and switches to tmFixed.
  void SetTransparentColor(TColor AValue);

  // The colour (0x00BBGGRR) of a pixel; outside the bitmap ERangeError.
  TColor PixelColorGet(int32_t AX, int32_t AY) const;

private:
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  TPixelFormat FPixelFormat = pf32bit;
  bool FTransparent = false;
  TTransparentMode FTransparentMode = tmAuto;
  TColor FTransparentColor = clDefault;
  std::vector<uint8_t> FPixels;
};

}  // namespace kyx
