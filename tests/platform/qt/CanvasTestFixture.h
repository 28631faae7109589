#pragma once
// What the canvas tests share: the offscreen application, the Qt graphics
// service installed for each test, the interface font loaded from its file
// (no font configuration of the machine takes part), and a white 32-bit
// bitmap to draw on, with a few ways to look at its pixels.

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "platform/qt/QtCanvas.h"
#include "platform/qt/QtFonts.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/ServiceSlot.h"
#include "tests/platform/qt/QtTestApplication.h"

namespace kyx::test {

inline constexpr const char* CInterfaceFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class CanvasTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    QtTestApplicationEnsure();
    QtFontFileLoad(CInterfaceFontFile);
  }

  // A white ARGB bitmap of AWidth x AHeight whose canvas uses the
  // interface font at 14 pixels em height.
  std::unique_ptr<TBitmap> WhiteBitmap(int32_t AWidth, int32_t AHeight, TPixelFormat AFormat = pf32bit) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(AFormat);
    bitmap->SetSize(AWidth, AHeight);
    TCanvas* canvas = bitmap->Canvas();
    canvas->Brush()->SetColor(clWhite);
    canvas->FillRect({0, 0, AWidth, AHeight});
    canvas->Font()->SetName("Segoe UI");
    canvas->Font()->SetHeight(-14);
    return bitmap;
  }

  // The smallest rectangle holding every pixel whose colour is not
  // ABackground; empty when there is none.
  static TRect InkBounds(const TBitmap& ABitmap, TColor ABackground = clWhite) {
    TRect bounds{ABitmap.Width(), ABitmap.Height(), 0, 0};
    for (int32_t y = 0; y < ABitmap.Height(); ++y)
      for (int32_t x = 0; x < ABitmap.Width(); ++x)
        if (ABitmap.PixelColorGet(x, y) != ABackground) {
          bounds.Left = std::min(bounds.Left, x);
          bounds.Top = std::min(bounds.Top, y);
          bounds.Right = std::max(bounds.Right, x + 1);
          bounds.Bottom = std::max(bounds.Bottom, y + 1);
        }
    return bounds.IsEmpty() ? TRect{} : bounds;
  }

  static std::set<int32_t> Colours(const TBitmap& ABitmap) {
    std::set<int32_t> colours;
    for (int32_t y = 0; y < ABitmap.Height(); ++y)
      for (int32_t x = 0; x < ABitmap.Width(); ++x) colours.insert(ABitmap.PixelColorGet(x, y));
    return colours;
  }

  TServiceScope<IGraphicsService> FGraphics{GraphicsServiceSlot, MakeRef<TQtGraphicsService>()};
};

}  // namespace kyx::test
