#pragma once
// The graphic base class, and an in-memory bitmap of the platform's graphics unit: width, height, pixel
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
//   bmp.Canvas()->FillRect({0, 0, 8, 8});       // draws into the same rows
//
// A bitmap's canvas draws straight into its rows (through the graphics
// service, Canvas.h); the rows and the canvas stay valid until the size or
// the pixel format changes, after which the canvas finds the new rows by
// itself. User-interface thread only (the canvas); the pixel memory alone
// may be used from any one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/Graphics.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/Types.h"

namespace kyx {

// Only pf24bit and pf32bit hold pixels here; the other formats are named
// so that code can test for them.
enum TPixelFormat : uint8_t { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };
// tmAuto: the transparent colour is that of the bottom-left pixel; tmFixed:
// the colour last set.
enum TTransparentMode : uint8_t { tmAuto, tmFixed };

class TCanvas;

// An image of some format that can draw itself on a canvas. Pictures
// (Picture.h) hold one of its descendants.
class TGraphic : public TPersistent {
  KYX_DECLARE_CLASS(TGraphic, TPersistent)
public:
  TGraphic() = default;
  ~TGraphic() override;

  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  virtual void SetWidth(int32_t AValue) = 0;
  virtual void SetHeight(int32_t AValue) = 0;
  // True when the graphic has no pixel to show (a side of 0).
  virtual bool Empty() const;
  // Draws the graphic stretched into ARect of the canvas.
  virtual void Draw(TCanvas& ACanvas, const TRect& ARect) = 0;
  virtual bool Transparent() const { return FTransparent; }
  // Fires OnChange when the value changes.
  virtual void SetTransparent(bool AValue);

  // Writes the graphic as a file of its own format (the file is replaced
  // atomically; a failure keeps an old file). An image without pixels or
  // one the format cannot hold raises EInvalidGraphic.
  virtual void SaveToFile(const std::string& AFileName) const = 0;

  // Fires after every change of the graphic's size, pixels' format or
  // transparency (not after drawing on a bitmap's canvas).
  TNotifyEvent OnChange;

protected:
  virtual void Changed();

private:
  bool FTransparent = false;
};

class TBitmap : public TGraphic {
  KYX_DECLARE_CLASS(TBitmap, TGraphic)
public:
  TBitmap();
  ~TBitmap() override;

  // Copies size, pixel format, pixels and transparency of another bitmap.
  void Assign(TPersistent* ASource) override;

  int32_t Width() const override { return FWidth; }
  int32_t Height() const override { return FHeight; }
  // New pixels are zero (black, alpha 0); kept ones keep their place.
  // Negative sizes raise ERangeError.
  void SetSize(int32_t AWidth, int32_t AHeight);
  void SetWidth(int32_t AValue) override { SetSize(AValue, FHeight); }
  void SetHeight(int32_t AValue) override { SetSize(FWidth, AValue); }

  // The canvas over the bitmap's rows, made on first use. Drawing needs the
  // graphics service (ENotSupportedException without it).
  TCanvas* Canvas();
  // Copies the pixels, stretched into ARect; with Transparent, pixels of
  // the transparent colour are left out.
  void Draw(TCanvas& ACanvas, const TRect& ARect) override;

  TPixelFormat PixelFormat() const { return FPixelFormat; }
  // Converts the pixels: 32 to 24 bits drops alpha, 24 to 32 bits sets it
  // to 0. Formats other than pf24bit and pf32bit raise EInvalidOperation.
  void SetPixelFormat(TPixelFormat AValue);

  // The first byte of row ARow; rows outside the bitmap raise ERangeError
  // "Scan line index out of range".
  uint8_t* ScanLine(int32_t ARow);
  const uint8_t* ScanLine(int32_t ARow) const;
  int32_t BytesPerPixel() const { return FPixelFormat == pf24bit ? 3 : 4; }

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

  // The bitmap's resolution: that of its canvas's font (what drawing scales
  // to), the screen's while it has no canvas.
  int32_t PixelsPerInch() const;
  // A Windows bitmap of 32 bits per pixel (BI_RGB, the fourth byte as the
  // pixels hold it; 255 for pf24bit) with the resolution.
  void SaveToFile(const std::string& AFileName) const override;

private:
  class TBitmapCanvas;
  void PixelsMoved();

  int32_t FWidth = 0;
  int32_t FHeight = 0;
  TPixelFormat FPixelFormat = pf32bit;
  TTransparentMode FTransparentMode = tmAuto;
  TColor FTransparentColor = clDefault;
  std::vector<uint8_t> FPixels;
  std::unique_ptr<TBitmapCanvas> FCanvas;
};

}  // namespace kyx
