// What a canvas draws on: a bitmap's own rows, a widget's paint event, a
// device of another resolution (as a printer is).

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <vector>

#include "tests/platform/qt/CanvasTestFixture.h"

namespace kyx {
namespace {

using CanvasTargets = test::CanvasTest;

TEST_F(CanvasTargets, ABitmapsCanvasDrawsIntoItsRows) {
  struct TCase {
    TPixelFormat Format;
    std::vector<int> RedPixel;  // bytes in memory
  };
  for (const TCase& c : {TCase{pf32bit, {0, 0, 255, 255}}, TCase{pf24bit, {0, 0, 255}}}) {
    auto bitmap = WhiteBitmap(5, 3, c.Format);
    bitmap->Canvas()->Brush()->SetColor(clRed);
    bitmap->Canvas()->FillRect({1, 1, 2, 2});
    const uint8_t* red = bitmap->ScanLine(1) + bitmap->BytesPerPixel();
    EXPECT_EQ(std::vector<int>(red, red + bitmap->BytesPerPixel()), c.RedPixel) << c.Format;
    EXPECT_EQ(bitmap->PixelColorGet(0, 1), clWhite);
    // Rows that move (a new size, a new format) are found again.
    bitmap->SetSize(40, 30);
    bitmap->Canvas()->FillRect({0, 0, 40, 30});
    EXPECT_EQ(bitmap->PixelColorGet(39, 29), clRed) << c.Format;
    bitmap->SetPixelFormat(c.Format == pf32bit ? pf24bit : pf32bit);
    bitmap->Canvas()->Brush()->SetColor(clBlue);
    bitmap->Canvas()->FillRect({0, 0, 40, 30});
    EXPECT_EQ(bitmap->PixelColorGet(39, 29), clBlue) << c.Format;
  }
  // A resolution given to the bitmap's font (a printer's) outlasts the
  // making of the device and every move of the rows.
  auto printed = WhiteBitmap(4, 4);
  printed->Canvas()->Font()->SetPixelsPerInch(600);
  printed->SetSize(8, 8);
  printed->Canvas()->TextOut(0, 0, "x");
  EXPECT_EQ(printed->Canvas()->Font()->PixelsPerInch(), 600);
  // An empty bitmap draws nothing and does not fail.
  TBitmap empty;
  EXPECT_NO_THROW(empty.Canvas()->FillRect({0, 0, 4, 4}));
}

TEST_F(CanvasTargets, ABitmapDrawsItselfStretchedAndWithoutItsTransparentColour) {
  auto picture = WhiteBitmap(2, 2);
  picture->Canvas()->SetPixels(0, 0, clFuchsia);
  picture->Canvas()->SetPixels(1, 1, clBlue);
  auto target = WhiteBitmap(10, 10);
  target->Canvas()->Brush()->SetColor(clLime);
  target->Canvas()->FillRect({0, 0, 10, 10});
  target->Canvas()->StretchDraw({2, 2, 6, 6}, picture.get());
  EXPECT_EQ(target->PixelColorGet(2, 2), clFuchsia);
  EXPECT_EQ(target->PixelColorGet(3, 3), clFuchsia);
  EXPECT_EQ(target->PixelColorGet(5, 5), clBlue);
  EXPECT_EQ(target->PixelColorGet(5, 2), clWhite);
  EXPECT_EQ(target->PixelColorGet(6, 6), clLime);
  picture->SetTransparentColor(clFuchsia);
  picture->SetTransparent(true);
  target->Canvas()->Draw(6, 6, picture.get());
  EXPECT_EQ(target->PixelColorGet(6, 6), clLime) << "the transparent colour is left out";
  EXPECT_EQ(target->PixelColorGet(7, 6), clWhite);
  EXPECT_EQ(target->PixelColorGet(7, 7), clBlue);
}

class TPaintedWidget : public QWidget {
public:
  int32_t FontPixelsPerInch = 0;

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    std::unique_ptr<TCanvas> canvas = QtCanvasCreate(painter);
    FontPixelsPerInch = canvas->Font()->PixelsPerInch();
    canvas->Brush()->SetColor(clNavy);
    canvas->FillRect({0, 0, width(), height()});
    canvas->Pen()->SetColor(clYellow);
    canvas->MoveTo(2, 3);
    canvas->LineTo(10, 3);
  }
};

TEST_F(CanvasTargets, AWidgetsPaintingDrawsThroughACanvas) {
  TPaintedWidget widget;
  widget.resize(20, 10);
  const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(image.width(), 20);
  EXPECT_EQ(image.pixel(2, 3), qRgb(255, 255, 0));
  EXPECT_EQ(image.pixel(9, 3), qRgb(255, 255, 0));
  EXPECT_EQ(image.pixel(10, 3), qRgb(0, 0, 128));
  EXPECT_EQ(widget.FontPixelsPerInch, widget.logicalDpiY());
}

TEST_F(CanvasTargets, TheFontTakesTheResolutionOfTheDevice) {
  // A device of 600 pixels per inch, as a printer page is: a 9-point font
  // is 75 pixels high there.
  QImage page(50, 50, QImage::Format_ARGB32_Premultiplied);
  page.setDotsPerMeterX(static_cast<int>(std::lround(600 / 0.0254)));
  page.setDotsPerMeterY(static_cast<int>(std::lround(600 / 0.0254)));
  std::unique_ptr<TCanvas> canvas = QtCanvasCreate(page);
  EXPECT_EQ(canvas->PixelsPerInch(), 600);
  EXPECT_EQ(canvas->Font()->PixelsPerInch(), 600);
  canvas->Font()->SetSize(9);
  EXPECT_EQ(canvas->Font()->Height(), -75);
  // The canvas over an image reads its pixels.
  canvas->Brush()->SetColor(clRed);
  canvas->FillRect({0, 0, 50, 50});
  EXPECT_EQ(canvas->Pixels(49, 49), clRed);
  // The canvas's own painter ends with it, and the page is free again.
  EXPECT_TRUE(page.paintingActive());
  canvas.reset();
  EXPECT_FALSE(page.paintingActive());
  EXPECT_EQ(page.pixel(0, 0), qRgb(255, 0, 0));
  QImage nothing;
  EXPECT_THROW(QtCanvasCreate(nothing), EInvalidOperation);
}

}  // namespace
}  // namespace kyx
