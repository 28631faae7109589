/*
 * Checks fonts, screen density and the drawing state of a canvas without a real display. Scopes
 * install a density or a screen service for one block and put the former one back at its end.
 * Canvas tests draw on a recording device, which keeps the calls it receives together with the
 * font and text state passed along, so that a test can compare them afterwards. The last test
 * covers a canvas that has no device at all.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Screen.h"

namespace kyx {
namespace {

// The quotient is rounded to the nearest integer: 3 * 1 / 2 is 1.5 and gives 2, -1.5 gives -2, and
// 13 * 72 / 96 is 9.75 and gives 10. A zero denominator gives -1 instead of a division fault.
TEST(CanvasMulDiv, RoundsHalvesAwayFromZero) {
  struct TCase {
    int32_t Number, Numerator, Denominator, Expected;
  };
  const TCase cases[] = {
      {3, 1, 2, 2},      {-3, 1, 2, -2},    {3, -1, 2, -2},  {5, 1, 4, 1}, {7, 1, 4, 2},
      {-12, 72, 96, -9}, {9, 144, 72, 18}, {13, 72, 96, 10}, {1, 1, 0, -1},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(MulDiv(c.Number, c.Numerator, c.Denominator), c.Expected)
        << c.Number << " * " << c.Numerator << " / " << c.Denominator;
  }
  // The product is formed in 64 bits.
  EXPECT_EQ(MulDiv(2000000000, 3, 4), 1500000000);
}

TEST(CanvasFont, SizeAndHeightFollowTheResolution) {
  struct TCase {
    int32_t Dpi;
    int32_t NineToHeight;  // -MulDiv(9, dpi, 72)
  };
  for (const TCase c : {TCase{96, -12}, TCase{120, -15}, TCase{144, -18}}) {
    // The scope must stand before the font, which takes its resolution from the screen when it is
    // made.
    TScreenDensityScope density(c.Dpi);
    TFont font;
    EXPECT_EQ(font.Name(), "Segoe UI");
    EXPECT_EQ(font.PixelsPerInch(), c.Dpi);
    EXPECT_EQ(font.Height(), c.NineToHeight);
    // A negative height is a character height and gives a positive size: at 120 dpi, 15 * 72 / 120
    // is 9.
    EXPECT_EQ(font.Size(), 9);
    font.SetSize(12);
    EXPECT_EQ(font.Height(), -MulDiv(12, c.Dpi, 72));
    // A cell height (positive) reads as a negative size.
    font.SetHeight(20);
    // At 96 dpi a height of 20 gives 20 * 72 / 96, so the size reads as -15.
    EXPECT_EQ(font.Size(), -MulDiv(20, 72, c.Dpi));
  }
}

TEST(CanvasFont, ResolutionChangeKeepsThePixelHeight) {
  TScreenDensityScope density(96);
  TFont font;
  font.SetHeight(-16);
  // The height is the stored value and the size is derived from it: 16 * 72 / 144 is 8.
  font.SetPixelsPerInch(144);
  EXPECT_EQ(font.Height(), -16);
  EXPECT_EQ(font.Size(), 8);
  // Keeping the size across a change of resolution is the caller's: read
  // the size, set the resolution, set the size again.
  const int32_t size = font.Size();
  font.SetPixelsPerInch(96);
  font.SetSize(size);
  // 8 * 96 / 72 is 10.67, so the height becomes -11, not the -16 the font began with.
  EXPECT_EQ(font.Height(), -MulDiv(8, 96, 72));
  EXPECT_THROW(font.SetPixelsPerInch(0), ERangeError);
}

struct TChangeCounter : TObject {
  int Count = 0;
  void Changed(TObject*) { ++Count; }
};

TEST(CanvasFont, AnnouncesChangesOnly) {
  TFont font;
  TChangeCounter counter;
  font.OnChange = TNotifyEvent::Of(&counter, &TChangeCounter::Changed);
  // Setting a property to the value it already has must not fire OnChange.
  font.SetHeight(font.Height());
  font.SetName(font.Name());
  font.SetStyle(font.Style());
  EXPECT_EQ(counter.Count, 0);
  font.SetStyle(TFontStyles{fsBold});
  font.SetColor(clRed);
  font.SetOrientation(900);
  // One announcement for each of the three setters above.
  EXPECT_EQ(counter.Count, 3);
  TFont other;
  // Assign copies the font's data; the test compares the whole record rather than single
  // properties.
  other.Assign(&font);
  EXPECT_EQ(other.Data(), font.Data());
  font.Assign(&other);  // the same value: nothing to announce
  EXPECT_EQ(counter.Count, 3);
}

// An inner scope hides the outer one, and each end of a block brings back the density that held
// before it.
TEST(CanvasScreenDensity, ScopesNestAndRestore) {
  const int32_t outside = ScreenPixelsPerInchX();
  {
    TScreenDensityScope a(120);
    EXPECT_EQ(ScreenPixelsPerInchX(), 120);
    {
      TScreenDensityScope b(144);
      EXPECT_EQ(ScreenPixelsPerInchX(), 144);
      EXPECT_EQ(ScreenPixelsPerInchY(), 144);
    }
    EXPECT_EQ(ScreenPixelsPerInchY(), 120);
  }
  EXPECT_EQ(ScreenPixelsPerInchX(), outside);
  // The constructor throws, so no destructor runs to restore anything; the density must therefore
  // still be unchanged after the failure.
  EXPECT_THROW(TScreenDensityScope(0), ERangeError);
  EXPECT_EQ(ScreenPixelsPerInchX(), outside);
}

// Without a screen the work area is the default one; a fixed service answers
// its own and refuses an empty one.
TEST(CanvasScreenDensity, WorkAreaIsTheInstalledServicesElseTheDefault) {
  EXPECT_EQ(ScreenWorkAreaGet(), CScreenWorkAreaDefault);
  {
    TServiceScope<IScreenService> screen(ScreenServiceSlot,
                                         MakeRef<TFixedScreenService>(96, 96, TRect{10, 20, 810, 620}));
    EXPECT_EQ(ScreenWorkAreaGet(), (TRect{10, 20, 810, 620}));
  }
  EXPECT_EQ(ScreenWorkAreaGet(), CScreenWorkAreaDefault);
  // No width, no height, and a right edge left of the left edge: all three count as empty.
  for (const TRect& empty : {TRect{0, 0, 0, 600}, TRect{0, 0, 800, 0}, TRect{100, 0, 50, 600}})
    EXPECT_THROW(TFixedScreenService(96, 96, empty), ERangeError);
}

// A device that records what the canvas asks of it.
class TRecordingDevice : public TCanvasDevice {
public:
  struct TText {
    TPoint Point;
    std::string Text;
    TFontData Font;
    TTextOutState State;
  };

  int32_t PixelsPerInch() const override { return 120; }
  // Keeps just whether a region was given: true for a region, false for a removed one.
  void ClipSet(const TRegion* ARegion) override { Clips.push_back(ARegion != nullptr); }
  void FillRect(const TRect& ARect, const TBrushData&) override { Fills.push_back(ARect); }
  void Line(const TPoint& A, const TPoint& B, const TPenData&) override { Lines.push_back({A, B}); }
  void Rectangle(const TRect& ARect, const TPenData&, const TBrushData&) override { Rects.push_back(ARect); }
  // Ellipses go into the same list as rectangles, in the order of the calls.
  void Ellipse(const TRect& ARect, const TPenData&, const TBrushData&) override { Rects.push_back(ARect); }
  void Polygon(const std::vector<TPoint>&, const TPenData&, const TBrushData&) override {}
  // Fixed metrics for every font: with a height of 10, text lines lie 10 pixels apart.
  TFontMetrics FontMetricsGet(const TFontData&) override {
    TFontMetrics metrics;
    metrics.Ascent = 8;
    metrics.Descent = 2;
    metrics.Height = 10;
    return metrics;
  }
  int32_t TextWidth(const TFontData&, std::string_view AText) override {
    // Six pixels for each byte, which equals six for each character as long as the texts are
    // ASCII.
    return 6 * static_cast<int32_t>(AText.size());
  }
  void TextOut(const TPoint& APoint, std::string_view AText, const TFontData& AFont,
               const TTextOutState& AState) override {
    // Copies the text, since a string_view may not outlive the call.
    Texts.push_back({APoint, std::string(AText), AFont, AState});
  }
  TColor PixelGet(int32_t, int32_t) override { return clBlack; }
  void PixelSet(int32_t, int32_t, TColor) override {}
  void CopyRect(const TRect&, TCanvasDevice&, const TRect&, TColor) override {}
  void AlphaBlend(const TRect&, TCanvasDevice&, const TRect&) override {}

  std::vector<bool> Clips;
  std::vector<TRect> Fills;
  std::vector<std::pair<TPoint, TPoint>> Lines;
  std::vector<TRect> Rects;
  std::vector<TText> Texts;
};

struct TRecordingCanvas {
  TRecordingCanvas() {
    auto device = std::make_unique<TRecordingDevice>();
    // The plain pointer is taken before the canvas receives ownership of the device; it stays
    // usable for as long as Canvas lives.
    Device = device.get();
    Canvas = std::make_unique<TCanvas>(std::move(device));
  }
  TRecordingDevice* Device;
  std::unique_ptr<TCanvas> Canvas;
};

// Font colour and text colour are one piece of state in which the last setter wins. Selecting the
// canvas's own font writes its colour there, SetTextColor overwrites it, and SelectFont with
// another font changes the font but not the colour.
TEST(CanvasDeviceContext, TheFontsColourAppliesUntilTheTextColourIsSet) {
  TRecordingCanvas r;
  TCanvas& canvas = *r.Canvas;
  EXPECT_EQ(canvas.Font()->PixelsPerInch(), 120) << "the font takes the device's resolution";
  canvas.Font()->SetColor(clRed);
  canvas.TextOut(1, 2, "a");
  canvas.SetTextColor(clBlue);
  canvas.TextOut(1, 2, "b");
  // Selecting a font by itself leaves the text colour alone.
  TFont other;
  other.SetColor(clLime);
  other.SetHeight(-30);
  canvas.SelectFont(other);
  canvas.TextOut(1, 2, "c");
  // A change of the canvas's own font selects it again, with its colour.
  canvas.Font()->SetColor(clYellow);
  canvas.TextOut(1, 2, "d");
  ASSERT_EQ(r.Device->Texts.size(), 4u);
  EXPECT_EQ(r.Device->Texts[0].State.TextColor, clRed);
  EXPECT_EQ(r.Device->Texts[1].State.TextColor, clBlue);
  EXPECT_EQ(r.Device->Texts[2].State.TextColor, clBlue);
  EXPECT_EQ(r.Device->Texts[2].Font.Height, -30);
  EXPECT_EQ(r.Device->Texts[3].State.TextColor, clYellow);
  // The font set by SelectFont is replaced too, so its height of -30 is gone.
  EXPECT_EQ(r.Device->Texts[3].Font.Height, canvas.Font()->Height());
}

TEST(CanvasDeviceContext, TheBrushSetsTheBackground) {
  TRecordingCanvas r;
  TCanvas& canvas = *r.Canvas;
  // A solid brush passes its colour on as the text background and makes it opaque; a clear brush
  // makes it transparent.
  canvas.Brush()->SetColor(clAqua);
  canvas.TextOut(0, 0, "a");
  canvas.Brush()->SetStyle(bsClear);
  canvas.TextOut(0, 0, "b");
  // SetBkMode returns the mode it replaces, here the one the clear brush had set.
  EXPECT_EQ(canvas.SetBkMode(OPAQUE), TRANSPARENT);
  canvas.TextOut(0, 0, "c");
  ASSERT_EQ(r.Device->Texts.size(), 3u);
  EXPECT_EQ(r.Device->Texts[0].State.BkMode, OPAQUE);
  EXPECT_EQ(r.Device->Texts[0].State.BkColor, clAqua);
  EXPECT_EQ(r.Device->Texts[1].State.BkMode, TRANSPARENT);
  EXPECT_EQ(r.Device->Texts[2].State.BkMode, OPAQUE);
}

TEST(CanvasDeviceContext, DrawTextClipsUnlessNoClipAndMeasuresInCalcMode) {
  TRecordingCanvas r;
  TCanvas& canvas = *r.Canvas;
  // The rectangle is 30 pixels wide and "ab cd" is 5 * 6 = 30, so an exact fit stays on one line.
  // The two lines of 10 pixels give the returned height of 20, and the second starts at y = 10 +
  // 10. The ampersand is not drawn; it marks character 0 of the first line.
  TRect rect{10, 10, 40, 40};
  // "ab cd" fills the 30 pixels; "ef" goes to the next line.
  EXPECT_EQ(canvas.DrawText("&ab cd ef", rect, DT_WORDBREAK), 20);
  ASSERT_EQ(r.Device->Texts.size(), 2u);
  EXPECT_TRUE(r.Device->Texts[0].State.Clipped);
  EXPECT_EQ(r.Device->Texts[0].State.ClipRect, rect);
  EXPECT_EQ(r.Device->Texts[0].State.UnderlineIndex, 0);
  EXPECT_EQ(r.Device->Texts[1].Point, (TPoint{10, 20}));
  EXPECT_EQ(r.Device->Texts[1].State.UnderlineIndex, -1);
  canvas.DrawText("ab", rect, DT_NOCLIP | DT_NOPREFIX);
  EXPECT_FALSE(r.Device->Texts.back().State.Clipped);
  // Calc mode draws nothing and hands back the rectangle.
  TRect calc{10, 10, 10, 11};
  EXPECT_EQ(canvas.DrawText("abc", calc, DT_CALCRECT | DT_SINGLELINE), 10);
  // Three characters of 6 pixels move the right edge to 10 + 18 = 28, and one line moves the
  // bottom to 20.
  EXPECT_EQ(calc, (TRect{10, 10, 28, 20}));
  EXPECT_EQ(r.Device->Texts.size(), 3u);
}

TEST(CanvasDeviceContext, PenPositionAndShapes) {
  TRecordingCanvas r;
  TCanvas& canvas = *r.Canvas;
  canvas.MoveTo(1, 2);
  // LineTo starts at the pen position and leaves the pen at its end, so the second line begins at
  // (5, 6).
  canvas.LineTo(5, 6);
  canvas.LineTo(9, 2);
  EXPECT_EQ(canvas.PenPos(), (TPoint{9, 2}));
  ASSERT_EQ(r.Device->Lines.size(), 2u);
  EXPECT_EQ(r.Device->Lines[1].first, (TPoint{5, 6}));
  // Corners in any order make the same rectangle; an empty fill draws
  // nothing.
  canvas.Rectangle(10, 20, 0, 5);
  canvas.Ellipse(TRect{3, 3, 1, 1});
  canvas.FillRect({5, 5, 5, 9});
  // The corners (10, 20) and (0, 5) are sorted into left, top, right, bottom before the device
  // sees them.
  EXPECT_EQ(r.Device->Rects, (std::vector<TRect>{{0, 5, 10, 20}, {1, 1, 3, 3}}));
  EXPECT_TRUE(r.Device->Fills.empty());
  // A clip region set on the canvas reaches the device; removing it too.
  const TRegion region = TRegion::RectRegion({0, 0, 4, 4});
  canvas.SelectClipRgn(&region);
  canvas.SelectClipRgn(nullptr);
  EXPECT_EQ(r.Device->Clips, (std::vector<bool>{true, false}));
}

// Without a device, measuring and drawing raise an exception instead of quietly doing nothing.
TEST(CanvasWithoutDevice, RaisesNotSupported) {
  TCanvas canvas;
  EXPECT_THROW(canvas.TextWidth("a"), ENotSupportedException);
  EXPECT_THROW(canvas.FillRect({0, 0, 1, 1}), ENotSupportedException);
  // No graphics service in this program: a bitmap cannot draw.
  TBitmap bitmap;
  // Giving the bitmap a size works without the service; the failure comes with the drawing.
  bitmap.SetSize(2, 2);
  EXPECT_THROW(bitmap.Canvas()->FillRect({0, 0, 1, 1}), ENotSupportedException);
  EXPECT_THROW(ScreenCanvasCreate(), ENotSupportedException);
}

}  // namespace
}  // namespace kyx
