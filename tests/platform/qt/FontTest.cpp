// Fonts on Qt: the face the forms ask for, the font file loaded by path,
// and heights in pixels.

#include <gtest/gtest.h>

#include <QFont>
#include <QFontInfo>
#include <QString>

#include "tests/platform/qt/CanvasTestFixture.h"

namespace kyx {
namespace {

using FontOnQt = test::CanvasTest;

TEST_F(FontOnQt, TheInterfaceFaceIsShownInTheLoadedFile) {
  EXPECT_EQ(QtFontFamilyMap("Segoe UI"), QStringLiteral("DejaVu Sans"));
  EXPECT_EQ(QtFontFamilyMap("DejaVu Sans Mono"), QStringLiteral("DejaVu Sans Mono"));
  EXPECT_EQ(QtFontFileLoad(test::CInterfaceFontFile), "DejaVu Sans");
  TFontData data;
  data.Name = "Segoe UI";
  data.Height = -13;
  EXPECT_EQ(QFontInfo(QtFontMake(data)).family(), QStringLiteral("DejaVu Sans"));
  EXPECT_THROW(QtFontFileLoad("/nonexistent/font.ttf"), EInOutError);
}

TEST_F(FontOnQt, HeightsInPixels) {
  auto bitmap = WhiteBitmap(4, 4);
  TCanvas* canvas = bitmap->Canvas();
  for (int32_t h = 6; h <= 60; h += 3) {
    // Negative: the em height; the cell adds the internal leading.
    canvas->Font()->SetHeight(-h);
    const TFontMetrics em = canvas->FontMetricsGet();
    EXPECT_EQ(em.Height, em.Ascent + em.Descent) << h;
    EXPECT_EQ(em.Height - em.InternalLeading, h) << h;
    EXPECT_EQ(canvas->TextHeight("x"), em.Height) << h;
    // Positive: the cell height; the largest em that fits.
    canvas->Font()->SetHeight(h);
    const TFontMetrics cell = canvas->FontMetricsGet();
    const int32_t emOfCell = cell.Height - cell.InternalLeading;
    EXPECT_LE(cell.Height, h) << h;
    canvas->Font()->SetHeight(-(emOfCell + 1));
    EXPECT_GT(canvas->FontMetricsGet().Height, h) << h;
  }
}

TEST_F(FontOnQt, TextWidthsGrowWithTheSize) {
  auto bitmap = WhiteBitmap(4, 4);
  TCanvas* canvas = bitmap->Canvas();
  canvas->Font()->SetHeight(-10);
  const int32_t small = canvas->TextWidth("Measurement station");
  canvas->Font()->SetHeight(-30);
  const int32_t large = canvas->TextWidth("Measurement station");
  // Unhinted outlines: three times the size, three times the width, up to
  // the rounding of each glyph's advance.
  EXPECT_NEAR(large, 3 * small, 19);
  canvas->Font()->SetStyle(TFontStyles{fsBold});
  EXPECT_GT(canvas->TextWidth("Measurement station"), large);
}

}  // namespace
}  // namespace kyx
