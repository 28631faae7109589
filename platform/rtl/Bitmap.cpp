/*
 * Keeps an image as one block of unpadded rows and lends those rows to a canvas that draws
 * straight into them. Size, format and assignment changes all follow one order: drop the canvas
 * device through PixelsMoved, replace the pixels and the fields describing them, then call Changed
 * so that listeners see a consistent bitmap. The canvas object outlives these steps and gets a new
 * device at its next use.
 */
#include "platform/rtl/Bitmap.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/Canvas.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/ImageWriters.h"
#include "platform/rtl/Screen.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TGraphic) {}

TGraphic::~TGraphic() = default;

bool TGraphic::Empty() const { return Width() == 0 || Height() == 0; }

void TGraphic::SetTransparent(bool AValue) {
  if (AValue == FTransparent) return;
  FTransparent = AValue;
  Changed();
}

void TGraphic::Changed() {
  if (OnChange.Assigned()) OnChange(this);
}

// The bitmap's canvas asks the graphics service for a device over the
// bitmap's rows whenever it has none.
class TBitmap::TBitmapCanvas : public TCanvas {
public:
  // The font is meant for the screen, as the device will be; what the
  // owner sets later stays when the rows move and the device is made anew.
  explicit TBitmapCanvas(TBitmap& ABitmap) : FBitmap(ABitmap) { Font()->SetPixelsPerInch(ScreenPixelsPerInchY()); }
  using TCanvas::DeviceRelease;

protected:
  std::unique_ptr<TCanvasDevice> DeviceCreate() override {
    // TCanvas::Device calls this on first use and again after DeviceRelease, so a new device is
    // made from the bitmap's current size and format.
    return GraphicsServiceRequired()->BitmapDeviceCreate(FBitmap);
  }

private:
  TBitmap& FBitmap;
};

KYX_IMPLEMENT_CLASS(TBitmap) {}

TBitmap::TBitmap() = default;

// Defined here because deleting FCanvas needs the complete TBitmapCanvas, which the header only
// declares.
TBitmap::~TBitmap() = default;

void TBitmap::Assign(TPersistent* ASource) {
  auto* source = dynamic_cast<TBitmap*>(ASource);
  // A null source also fails the cast and goes to the inherited method.
  if (!source) return inherited::Assign(ASource);
  if (source == this) return;
  PixelsMoved();
  FWidth = source->FWidth;
  FHeight = source->FHeight;
  FPixelFormat = source->FPixelFormat;
  FPixels = source->FPixels;
  FTransparentMode = source->FTransparentMode;
  FTransparentColor = source->FTransparentColor;
  // SetTransparent announces only a differing value, so the two branches together fire one Changed
  // per assignment.
  if (Transparent() != source->Transparent())
    SetTransparent(source->Transparent());  // announces the change
  else
    Changed();
}

TCanvas* TBitmap::Canvas() {
  if (!FCanvas) FCanvas = std::make_unique<TBitmapCanvas>(*this);
  return FCanvas.get();
}

void TBitmap::PixelsMoved() {
  // Only the device goes: pointers handed out by Canvas() stay valid, and the font, pen, brush and
  // clip region are kept.
  if (FCanvas) FCanvas->DeviceRelease();
}

void TBitmap::Draw(TCanvas& ACanvas, const TRect& ARect) {
  if (Empty() || ARect.IsEmpty()) return;
  // Reading the source also goes through its own canvas, so drawing a bitmap creates that canvas
  // if needed.
  ACanvas.Device().CopyRect(ARect, Canvas()->Device(), {0, 0, FWidth, FHeight},
                            Transparent() ? TransparentColor() : clNone);
}

void TBitmap::SetSize(int32_t AWidth, int32_t AHeight) {
  if (AWidth < 0 || AHeight < 0) throw ERangeError("Invalid bitmap size");
  if (AWidth == FWidth && AHeight == FHeight) return;
  PixelsMoved();
  const size_t bpp = static_cast<size_t>(BytesPerPixel());
  std::vector<uint8_t> pixels(static_cast<size_t>(AWidth) * static_cast<size_t>(AHeight) * bpp, 0);
  // From 4x4 to 6x2 at 4 bytes a pixel, 16 bytes of two rows are kept; row 1 moves from offset 16
  // to 24.
  const size_t keepRow = static_cast<size_t>(std::min(AWidth, FWidth)) * bpp;
  for (int32_t y = 0; y < std::min(AHeight, FHeight); ++y)
    if (keepRow > 0)
      std::memcpy(&pixels[static_cast<size_t>(y) * static_cast<size_t>(AWidth) * bpp],
                  &FPixels[static_cast<size_t>(y) * static_cast<size_t>(FWidth) * bpp], keepRow);
  FPixels = std::move(pixels);
  FWidth = AWidth;
  FHeight = AHeight;
  Changed();
}

void TBitmap::SetPixelFormat(TPixelFormat AValue) {
  if (AValue != pf24bit && AValue != pf32bit) throw EInvalidOperation("Pixel format not supported");
  if (AValue == FPixelFormat) return;
  PixelsMoved();
  const size_t count = static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight);
  // Read before FPixelFormat changes, since BytesPerPixel depends on it.
  const size_t from = static_cast<size_t>(BytesPerPixel());
  const size_t to = AValue == pf24bit ? 3 : 4;
  std::vector<uint8_t> pixels(count * to, 0);
  for (size_t k = 0; k < count; ++k) std::memcpy(&pixels[k * to], &FPixels[k * from], 3);
  FPixels = std::move(pixels);
  FPixelFormat = AValue;
  Changed();
}

uint8_t* TBitmap::ScanLine(int32_t ARow) {
  return const_cast<uint8_t*>(static_cast<const TBitmap*>(this)->ScanLine(ARow));
}

const uint8_t* TBitmap::ScanLine(int32_t ARow) const {
  if (ARow < 0 || ARow >= FHeight || FWidth == 0) throw ERangeError("Scan line index out of range");
  // At width 5 in pf24bit, row 2 starts at byte 2 * 5 * 3 = 30.
  return &FPixels[static_cast<size_t>(ARow) * static_cast<size_t>(FWidth) * static_cast<size_t>(BytesPerPixel())];
}

void TBitmap::SetTransparentMode(TTransparentMode AValue) {
  FTransparentMode = AValue;
  // The earlier fixed colour is lost: switching back to tmFixed alone leaves clDefault.
  if (AValue == tmAuto) FTransparentColor = clDefault;
}

TColor TBitmap::TransparentColor() const {
  if (FTransparentMode == tmFixed || FWidth == 0 || FHeight == 0) return FTransparentColor;
  return static_cast<TColor>(PixelColorGet(0, FHeight - 1) | 0x02000000);
}

void TBitmap::SetTransparentColor(TColor AValue) {
  FTransparentColor = AValue;
  FTransparentMode = tmFixed;
}

TColor TBitmap::PixelColorGet(int32_t AX, int32_t AY) const {
  // ScanLine checks only the row; a column equal to the width would otherwise read the next row's
  // first pixel.
  if (AX < 0 || AX >= FWidth) throw ERangeError("Pixel index out of range");
  const uint8_t* p = ScanLine(AY) + static_cast<size_t>(AX) * static_cast<size_t>(BytesPerPixel());
  // Bytes 0x10, 0x20, 0x30 (blue, green, red) give 0x102030.
  return static_cast<TColor>(p[2] | (p[1] << 8) | (p[0] << 16));
}

int32_t TBitmap::PixelsPerInch() const {
  return FCanvas ? FCanvas->Font()->PixelsPerInch() : ScreenPixelsPerInchY();
}

// Encoding finishes before the write starts, so an encoding exception leaves an existing file
// untouched.
void TBitmap::SaveToFile(const std::string& AFileName) const { FileWriteAtomic(AFileName, BmpEncode(ImageRowsOf(*this))); }

}  // namespace kyx
