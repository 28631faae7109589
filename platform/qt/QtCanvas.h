#pragma once
// Canvases on Qt: a device that draws with a QPainter by the classic
// device-context rules of Canvas.h, the graphics service that puts such a
// device over a bitmap's rows (a QImage sharing the memory: pf32bit as
// Format_ARGB32_Premultiplied, pf24bit as Format_BGR888) and measures text
// for the screen, and the constructor the controls and the printer use:
//
//   void TMyWidget::paintEvent(QPaintEvent*) {
//     QPainter painter(this);
//     std::unique_ptr<TCanvas> canvas = QtCanvasCreate(painter);
//     Paint(*canvas);                    // the control's own painting
//   }
//
// The font's resolution is the paint device's logical pixels per inch (the
// printer's for a printer). Main thread only.

#include <memory>

#include "platform/rtl/Canvas.h"

class QImage;
class QPaintDevice;
class QPainter;

namespace kyx {

// A device over a painter the caller keeps active for the device's life.
// AImage, when given, is the image the painter draws on, which makes the
// device's pixels readable (Pixels, a source of CopyRect and AlphaBlend).
class TQtCanvasDevice : public TCanvasDevice {
public:
  TQtCanvasDevice(QPainter& APainter, int32_t APixelsPerInch, QImage* AImage = nullptr);
  ~TQtCanvasDevice() override;

  int32_t PixelsPerInch() const override { return FPixelsPerInch; }
  // The painter's device rectangle.
  TRect ExtentGet() const override;
  void ClipSet(const TRegion* ARegion) override;
  void FillRect(const TRect& ARect, const TBrushData& ABrush) override;
  void Line(const TPoint& A, const TPoint& B, const TPenData& APen) override;
  // A one-pixel pen on the device's own image writes the pixels there
  // itself, as the painter would draw them.
  void PolyPolyline(const std::vector<TPoint>& APoints, const std::vector<int32_t>& ACounts,
                    const TPenData& APen) override;
  void Rectangle(const TRect& ARect, const TPenData& APen, const TBrushData& ABrush) override;
  void Ellipse(const TRect& ARect, const TPenData& APen, const TBrushData& ABrush) override;
  void Polygon(const std::vector<TPoint>& APoints, const TPenData& APen, const TBrushData& ABrush) override;
  TFontMetrics FontMetricsGet(const TFontData& AFont) override;
  int32_t TextWidth(const TFontData& AFont, std::string_view AText) override;
  void TextOut(const TPoint& APoint, std::string_view AText, const TFontData& AFont,
               const TTextOutState& AState) override;
  TColor PixelGet(int32_t AX, int32_t AY) override;
  void PixelSet(int32_t AX, int32_t AY, TColor AColor) override;
  void CopyRect(const TRect& ADest, TCanvasDevice& ASource, const TRect& ASourceRect,
                TColor ATransparent) override;
  void AlphaBlend(const TRect& ADest, TCanvasDevice& ASource, const TRect& ASourceRect) override;

  QPainter& Painter() { return FPainter; }
  // The image behind the painter; nullptr for a widget or a printer.
  QImage* Image() { return FImage; }

  struct TImpl;

private:
  // Sets a clip region whose making was put off on the painter.
  void ClipRealize();

  QPainter& FPainter;
  int32_t FPixelsPerInch;
  QImage* FImage;
  std::unique_ptr<TImpl> FImpl;
};

// A canvas over an active painter (a widget's paint event, a printer's
// page, an image); the painter must outlive the canvas.
std::unique_ptr<TCanvas> QtCanvasCreate(QPainter& APainter);
// A canvas with a painter of its own on the device (a printer for a whole
// job, an image), begun now and ended when the canvas is freed; the device
// must outlive the canvas. A device that cannot be painted on raises
// EInvalidOperation.
std::unique_ptr<TCanvas> QtCanvasCreate(QPaintDevice& ADevice);

// The graphics service of the Qt application.
class TQtGraphicsService : public TInterfacedObject, public IGraphicsService {
public:
  std::unique_ptr<TCanvasDevice> BitmapDeviceCreate(TBitmap& ABitmap) override;
  std::unique_ptr<TCanvasDevice> ScreenDeviceCreate() override;
};

}  // namespace kyx
