// The 3-D plot control: the top view of a loaded grid against scipy's
// linear grid interpolation (tests/reference/make_plot_bilinear.py), the
// axes' directions, the colours as bitmap pixels, lazy loading and when a
// paint renders, the refused loads, copy paints, paints that fail, collapsed
// sizes, the watermark and the camera. Offscreen on the Qt canvas.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/Plots/kyxPlots.h"
#include "lib/Plots/kyxPlots_Renderer.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Messages.h"
#include "platform/rtl/RecordingCanvas.h"
#include "platform/rtl/RecordingControls.h"

using namespace kyx;

namespace {

// Heights become colours that keep them to 1/65536 (24 bits for -8 ... 248),
// so the picture can be read back as heights.
constexpr double CPlotTestScale = 65536.0;
constexpr double CPlotTestOffset = 8.0;

TColor PlotTestColorOf(double AY) {
  return static_cast<TColor>(std::lround((AY + CPlotTestOffset) * CPlotTestScale));
}

double PlotTestHeightOf(TColor AColor) { return static_cast<int32_t>(AColor) / CPlotTestScale - CPlotTestOffset; }

// The owner of a plot, as a tool form is: it loads the grid when asked and
// colours heights.
class TPlotTestOwner : public TObject {
public:
  std::vector<double> RefX;
  std::vector<double> RefZ;
  TArrayOfArrayOfSingle Surface;
  bool Transposed = false;
  int Loads = 0;
  bool LoadFails = false;
  int ColorCalls = 0;
  int ColorCallsBeforeFailure = -1;  // the colour event fails at this call
  TColor FixedColor = clNone;        // answered for every height when set
  std::vector<std::pair<double, double>> SurfacePoints;
  int WatermarkCalls = 0;
  TRect WatermarkClientRect;
  TRect WatermarkGraphRect;
  int32_t WatermarkFontSize = 0;

  void DataLoad(TkyxPlot3D* APlot) {
    ++Loads;
    if (LoadFails) throw Exception("load failed");
    APlot->_SurfaceLoad(RefX, RefZ, Surface, Transposed);
  }
  TColor ColorOfY(const double& AValue) {
    if (ColorCalls++ == ColorCallsBeforeFailure) throw Exception("colour failed");
    return FixedColor != clNone ? FixedColor : PlotTestColorOf(AValue);
  }
  double SurfaceY(const double& AX, const double& AZ) {
    SurfacePoints.emplace_back(AX, AZ);
    return AX * 0.5 - AZ * 0.25;
  }
  double SurfaceYOther(const double&, const double&) { return 0; }
  void Watermark(TCanvas* ACanvas, const TRect& AClientRect, const TRect& AGraphRect) {
    ++WatermarkCalls;
    WatermarkClientRect = AClientRect;
    WatermarkGraphRect = AGraphRect;
    WatermarkFontSize = ACanvas->Font()->Size();
    ACanvas->Brush()->SetColor(clBlack);
    ACanvas->FillRect(TRect{0, 0, 2, 1});
  }
};

class kyxPlot3DTest : public testing::Test {
protected:
  void SetUp() override {
    Plot.reset(Create<TkyxPlot3D>(nullptr));
    Plot->SetBounds(0, 0, 10, 10);
    Plot->OnPlotDataLoad = TkyxPlot3DDataLoadEvent::Of(&Owner, &TPlotTestOwner::DataLoad);
    Plot->OnAxisYColorGet = TkyxPlot3DAxisYColorGetEvent::Of(&Owner, &TPlotTestOwner::ColorOfY);
    // Y grows with X only, from 0 at X 0 to 10 at X 10.
    Owner.RefX = {0, 10};
    Owner.RefZ = {0, 10};
    Owner.Surface = {{0, 0}, {10, 10}};
  }

  // The height every pixel of ABitmap stands for, from (AX, AY) on.
  static std::vector<std::vector<double>> HeightsOf(TBitmap& ABitmap, int32_t AWidth, int32_t AHeight,
                                                    int32_t AX = 0, int32_t AY = 0) {
    std::vector<std::vector<double>> heights(AWidth, std::vector<double>(AHeight));
    for (int32_t j = 0; j < AWidth; ++j)
      for (int32_t k = 0; k < AHeight; ++k) heights[j][k] = PlotTestHeightOf(ABitmap.PixelColorGet(AX + j, AY + k));
    return heights;
  }

  static uint32_t RawPixel(TBitmap& ABitmap, int32_t AX, int32_t AY) {
    return reinterpret_cast<const uint32_t*>(ABitmap.ScanLine(AY))[AX];
  }

  // A copy paint into a fresh bitmap of the plot's size.
  std::unique_ptr<TBitmap> CopyPainted() {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf32bit);
    bitmap->SetSize(Plot->Width(), Plot->Height());
    Plot->PaintTo(*bitmap->Canvas(), 0, 0);
    return bitmap;
  }

  // A paint of the control's own window, recorded on ACanvas.
  void WindowPaint(TCanvas& ACanvas) {
    auto service = RecordingControlServiceGet();
    service->PaintCanvasSet(&ACanvas);
    Plot->HandleNeeded();
    Plot->Invalidate();
    Plot->Update();
    service->PaintCanvasSet(nullptr);
  }

  // The plot's window records its paints instead of showing them.
  TServiceScope<IControlService> Controls{ControlServiceSlot, MakeRef<TRecordingControlService>()};
  TPlotTestOwner Owner;
  std::unique_ptr<TkyxPlot3D> Plot;
};

struct TPlotReference {
  std::vector<double> RefX;
  std::vector<double> RefZ;
  TArrayOfArrayOfSingle Surface;
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<std::vector<double>> Heights;  // [j][k]
};

TPlotReference PlotReferenceRead() {
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/plot_bilinear.csv");
  EXPECT_TRUE(in.good());
  TPlotReference ref;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream fieldStream(line);
    for (std::string f; std::getline(fieldStream, f, ';');) fields.push_back(f);
    if (fields.empty()) continue;
    std::vector<double> values;
    for (size_t i = 1; i < fields.size(); ++i) values.push_back(std::stod(fields[i]));
    if (fields[0] == "refx") ref.RefX = values;
    if (fields[0] == "refz") ref.RefZ = values;
    if (fields[0] == "row") ref.Surface.emplace_back(values.begin(), values.end());
    if (fields[0] == "size") {
      ref.Width = static_cast<int32_t>(values[0]);
      ref.Height = static_cast<int32_t>(values[1]);
      ref.Heights.assign(ref.Width, std::vector<double>(ref.Height, NAN));
    }
    if (fields[0] == "pixel") ref.Heights[static_cast<size_t>(values[0])][static_cast<size_t>(values[1])] = values[2];
  }
  return ref;
}

}  // namespace

TEST_F(kyxPlot3DTest, TheTopViewInterpolatesTheGridLinearlyAsScipyDoes) {
  const TPlotReference ref = PlotReferenceRead();
  ASSERT_EQ(ref.Surface.size(), ref.RefX.size());
  Plot->SetBounds(0, 0, ref.Width, ref.Height);
  // The same grid given [X][Z] and [Z][X] makes the same picture.
  for (const bool transposed : {false, true}) {
    Owner.RefX = ref.RefX;
    Owner.RefZ = ref.RefZ;
    Owner.Transposed = transposed;
    Owner.Surface = ref.Surface;
    if (transposed) {
      Owner.Surface.assign(ref.RefZ.size(), std::vector<float>(ref.RefX.size()));
      for (size_t ix = 0; ix < ref.RefX.size(); ++ix)
        for (size_t iz = 0; iz < ref.RefZ.size(); ++iz) Owner.Surface[iz][ix] = ref.Surface[ix][iz];
    }
    Plot->DataInvalidate();
    TBitmap* picture = Plot->BitmapValidForce();
    ASSERT_EQ(picture->Width(), ref.Width);
    ASSERT_EQ(picture->Height(), ref.Height);
    const auto heights = HeightsOf(*picture, ref.Width, ref.Height);
    for (int32_t j = 0; j < ref.Width; ++j)
      for (int32_t k = 0; k < ref.Height; ++k)
        ASSERT_NEAR(heights[j][k], ref.Heights[j][k], 1.0 / CPlotTestScale + 1e-6)
            << "transposed " << transposed << " at " << j << ", " << k;
  }
  EXPECT_EQ(Owner.Loads, 2);
}

TEST_F(kyxPlot3DTest, XGrowsToTheRightAndZDownwards) {
  // ((0, 0), (10, 10)) as [X][Z] grows with X; the same matrix as [Z][X]
  // grows with Z. Ten pixels over 0 ... 10: pixel j lies at x = j.
  for (const bool transposed : {false, true}) {
    Owner.Transposed = transposed;
    Plot->DataInvalidate();
    const auto heights = HeightsOf(*Plot->BitmapValidForce(), 10, 10);
    for (int32_t j = 0; j < 10; ++j)
      for (int32_t k = 0; k < 10; ++k) ASSERT_EQ(heights[j][k], transposed ? k : j) << j << ", " << k;
  }
}

TEST_F(kyxPlot3DTest, ColoursBecomeBitmapPixelsWithRedAndBlueExchanged) {
  Owner.FixedColor = clRed;
  TBitmap* picture = Plot->BitmapValidForce();
  EXPECT_EQ(RawPixel(*picture, 0, 0), 0x00FF0000u);
  EXPECT_EQ(RawPixel(*picture, 9, 9), 0x00FF0000u);
  EXPECT_EQ(Plot->AxisYColorGet(1), static_cast<TColor>(0x00FF0000));
  Owner.FixedColor = static_cast<TColor>(0x7F123456);  // the top byte is dropped
  EXPECT_EQ(Plot->AxisYColorGet(1), static_cast<TColor>(0x00563412));

  // Without a colour event every height is white.
  Plot->OnAxisYColorGet = nullptr;
  Plot->DataInvalidate();
  picture = Plot->BitmapValidForce();
  for (int32_t j = 0; j < 10; ++j)
    for (int32_t k = 0; k < 10; ++k) ASSERT_EQ(RawPixel(*picture, j, k), 0x00FFFFFFu);
}

TEST_F(kyxPlot3DTest, APaintLoadsInvalidDataOnceAndOtherwiseShowsTheKeptPicture) {
  TRecordingCanvas canvas;
  WindowPaint(canvas);
  EXPECT_EQ(Owner.Loads, 1);
  EXPECT_EQ(Owner.ColorCalls, 100);
  // The note goes on the control before the data loads; the picture covers
  // it afterwards.
  const auto texts = canvas.CallsOf(rckTextOut);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0]->Text, "Processing data ...");
  EXPECT_EQ(texts[0]->A, (TPoint{10, 10}));
  ASSERT_EQ(canvas.CallsOf(rckCopyRect).size(), 1u);
  EXPECT_EQ(canvas.CallsOf(rckCopyRect)[0]->Rect, (TRect{0, 0, 10, 10}));

  // Valid data, same size, no copy: the kept picture again, nothing rendered.
  canvas.CallsClear();
  WindowPaint(canvas);
  EXPECT_EQ(Owner.Loads, 1);
  EXPECT_EQ(Owner.ColorCalls, 100);
  EXPECT_TRUE(canvas.CallsOf(rckTextOut).empty());
  EXPECT_EQ(canvas.CallsOf(rckCopyRect).size(), 1u);

  // Invalidated data loads and renders again, with the new values.
  Owner.Surface = {{5, 5}, {5, 5}};
  Plot->DataInvalidate();
  EXPECT_EQ(HeightsOf(*Plot->BitmapValidForce(), 10, 10)[3][4], 5.0);
  EXPECT_EQ(Owner.Loads, 2);
  // Painted: forcing again neither loads nor renders.
  Plot->BitmapValidForce();
  EXPECT_EQ(Owner.Loads, 2);
  EXPECT_EQ(Owner.ColorCalls, 200);
}

TEST_F(kyxPlot3DTest, AnEmptyLoadFlushesWhiteAndIsAskedForAgain) {
  Owner.RefX.clear();
  Owner.RefZ.clear();
  Owner.Surface.clear();
  TBitmap* picture = Plot->BitmapValidForce();
  for (int32_t j = 0; j < 10; ++j)
    for (int32_t k = 0; k < 10; ++k) ASSERT_EQ(RawPixel(*picture, j, k), 0x00FFFFFFu);
  TRecordingCanvas canvas;
  WindowPaint(canvas);
  EXPECT_EQ(Owner.Loads, 2);
  EXPECT_EQ(Owner.ColorCalls, 0);
}

TEST_F(kyxPlot3DTest, ASizeMessageMakesBitmapValidForceRenderAtTheNewSize) {
  EXPECT_EQ(Plot->BitmapValidForce()->Width(), 10);
  Plot->SetBounds(0, 0, 20, 15);
  // Without a window no size message came: the picture counts as painted.
  EXPECT_EQ(Plot->BitmapValidForce()->Width(), 10);
  Plot->Perform(WM_SIZE, 0, 20 | (15 << 16));
  TBitmap* picture = Plot->BitmapValidForce();
  ASSERT_EQ(picture->Width(), 20);
  ASSERT_EQ(picture->Height(), 15);
  const auto heights = HeightsOf(*picture, 20, 15);
  for (int32_t j = 0; j < 20; ++j)
    for (int32_t k = 0; k < 15; ++k) ASSERT_EQ(heights[j][k], j * 0.5) << j << ", " << k;
  EXPECT_EQ(Owner.Loads, 1);  // the data stayed valid
  EXPECT_EQ(Plot->Perform(WM_ERASEBKGND), 1);
}

TEST_F(kyxPlot3DTest, ASurfaceEventGivesTheHeightsAtThePixelsSamplePoints) {
  Plot->BitmapValidForce();
  Plot->OnSurfaceYGetSet(TkyxSurfaceYGetEvent::Of(&Owner, &TPlotTestOwner::SurfaceY));
  Owner.RefX = {-4, 0, 6};
  Owner.RefZ = {1, 2, 3, 5};
  Owner.Surface = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  Plot->SetBounds(0, 0, 5, 4);
  const auto heights = HeightsOf(*Plot->BitmapValidForce(), 5, 4);
  EXPECT_EQ(Owner.Loads, 2);  // a new handler invalidates the data
  // Column by column, top to bottom: x = -4 + 2j, z = 1 + k.
  ASSERT_EQ(Owner.SurfacePoints.size(), 20u);
  for (int32_t j = 0; j < 5; ++j)
    for (int32_t k = 0; k < 4; ++k) {
      const auto& p = Owner.SurfacePoints[j * 4 + k];
      EXPECT_EQ(p.first, -4 + 2 * j);
      EXPECT_EQ(p.second, 1 + k);
      EXPECT_EQ(heights[j][k], p.first * 0.5 - p.second * 0.25);
    }

  // The handler set already changes nothing; another one invalidates.
  EXPECT_TRUE(Plot->OnSurfaceYGetHandledByCheck(TkyxSurfaceYGetEvent::Of(&Owner, &TPlotTestOwner::SurfaceY)));
  EXPECT_FALSE(Plot->OnSurfaceYGetHandledByCheck(TkyxSurfaceYGetEvent::Of(&Owner, &TPlotTestOwner::SurfaceYOther)));
  Plot->OnSurfaceYGetSet(TkyxSurfaceYGetEvent::Of(&Owner, &TPlotTestOwner::SurfaceY));
  Plot->BitmapValidForce();
  EXPECT_EQ(Owner.Loads, 2);
  Plot->OnSurfaceYGetSet(nullptr);
  Plot->BitmapValidForce();
  EXPECT_EQ(Owner.Loads, 3);
}

TEST_F(kyxPlot3DTest, RefusedLoadsRaiseAndKeepTheOldData) {
  Plot->BitmapValidForce();
  struct TCase {
    const char* Name;
    std::vector<double> RefX, RefZ;
    TArrayOfArrayOfSingle Surface;
    bool Transposed;
  };
  const std::vector<TCase> cases = {
      {"a short row after a full one", {0, 1, 2}, {0, 1}, {{1, 1}, {1, 1}, {1}}, false},
      {"a long row", {0, 1}, {0, 1}, {{1, 1}, {1, 1, 1}}, false},
      {"a row missing", {0, 1, 2}, {0, 1}, {{1, 1}, {1, 1}}, false},
      {"a short row, transposed", {0, 1}, {0, 1, 2}, {{1, 1}, {1, 1}, {1}}, true},
      {"rows missing, transposed", {0, 1}, {0, 1, 2}, {{1, 1}}, true},
      {"X not ascending", {0, 2, 1}, {0, 1}, {{1, 1}, {1, 1}, {1, 1}}, false},
      {"Z repeated", {0, 1}, {0, 1, 1}, {{1, 1, 1}, {1, 1, 1}}, false},
      {"X not a number", {0, NAN}, {0, 1}, {{1, 1}, {1, 1}}, false},
      {"values without references", {}, {}, {{1}}, false},
  };
  for (const TCase& c : cases) {
    EXPECT_THROW(Plot->_SurfaceLoad(c.RefX, c.RefZ, c.Surface, c.Transposed), EAssertionFailed) << c.Name;
    // A copy paint renders the data afresh: still Y = x.
    auto copy = CopyPainted();
    const auto heights = HeightsOf(*copy, 10, 10);
    for (int32_t j = 0; j < 10; ++j) ASSERT_EQ(heights[j][j], j) << c.Name;
  }
  EXPECT_EQ(Owner.Loads, 1);
}

TEST_F(kyxPlot3DTest, ACopyPaintRendersIntoABitmapOfItsOwnAndLeavesTheKeptPicture) {
  TBitmap* kept = Plot->BitmapValidForce();
  Owner.FixedColor = clLime;  // no invalidation: only a copy renders anew
  TBitmap target;
  target.SetPixelFormat(pf32bit);
  target.SetSize(16, 14);
  Plot->PaintTo(*target.Canvas(), 4, 3);
  EXPECT_FALSE(Plot->ControlState().Contains(csPaintCopy));
  for (int32_t j = 0; j < 10; ++j)
    for (int32_t k = 0; k < 10; ++k) {
      ASSERT_EQ(target.PixelColorGet(4 + j, 3 + k), clLime) << j << ", " << k;
      ASSERT_EQ(PlotTestHeightOf(kept->PixelColorGet(j, k)), j) << j << ", " << k;
    }
  EXPECT_EQ(RawPixel(target, 3, 3), 0u);
  EXPECT_EQ(Plot->Bitmap(), kept);
  EXPECT_EQ(Owner.Loads, 1);
}

TEST_F(kyxPlot3DTest, APaintThatFailsStillEndsInOrder) {
  // A failing load: the picture counts as painted, no scene stays open.
  Owner.LoadFails = true;
  EXPECT_THROW(Plot->BitmapValidForce(), Exception);
  EXPECT_FALSE(Plot->RendererGet()->IsRendering());
  Plot->BitmapValidForce();
  EXPECT_EQ(Owner.Loads, 1);

  // A colour event failing within the scene: what was set is flushed into
  // the kept picture, column by column from the left.
  Owner.LoadFails = false;
  Owner.ColorCallsBeforeFailure = 25;
  Plot->DataInvalidate();
  EXPECT_THROW(Plot->BitmapValidForce(), Exception);
  EXPECT_FALSE(Plot->RendererGet()->IsRendering());
  TBitmap* picture = Plot->Bitmap();
  for (int32_t n = 0; n < 100; ++n) {
    const int32_t j = n / 10, k = n % 10;
    if (n < 25)
      ASSERT_EQ(PlotTestHeightOf(picture->PixelColorGet(j, k)), j) << n;
    else
      ASSERT_EQ(RawPixel(*picture, j, k), 0x00FFFFFFu) << n;
  }
  // The renderer takes the next scene.
  Owner.ColorCallsBeforeFailure = -1;
  Plot->DataInvalidate();
  EXPECT_EQ(PlotTestHeightOf(Plot->BitmapValidForce()->PixelColorGet(9, 9)), 9);
}

TEST_F(kyxPlot3DTest, WidePicturesMatchColumnByColumnSettingAcrossStrips) {
  // The plot colours strips of 64 columns before it sets them: a picture
  // 150 wide has strips of 64, 64 and 22 columns. Pixel j lies at x = j
  // and has the height j; the surface event sees the points column by
  // column; a colour event failing at pixel n (counted column by column)
  // leaves exactly the pixels before n set, as setting each at once would.
  constexpr int32_t CWidth = 150;
  constexpr int32_t CHeight = 6;
  Plot->SetBounds(0, 0, CWidth, CHeight);
  Owner.RefX = {0, CWidth};
  Owner.RefZ = {0, CHeight};
  Owner.Surface = {{0, 0}, {CWidth, CWidth}};
  Plot->DataInvalidate();
  auto heights = HeightsOf(*Plot->BitmapValidForce(), CWidth, CHeight);
  for (int32_t j = 0; j < CWidth; ++j)
    for (int32_t k = 0; k < CHeight; ++k) ASSERT_EQ(heights[j][k], j) << j << ", " << k;

  Plot->OnSurfaceYGetSet(TkyxSurfaceYGetEvent::Of(&Owner, &TPlotTestOwner::SurfaceY));
  heights = HeightsOf(*Plot->BitmapValidForce(), CWidth, CHeight);
  ASSERT_EQ(Owner.SurfacePoints.size(), static_cast<size_t>(CWidth * CHeight));
  for (int32_t j = 0; j < CWidth; ++j)
    for (int32_t k = 0; k < CHeight; ++k) {
      const auto& p = Owner.SurfacePoints[j * CHeight + k];
      ASSERT_EQ(p.first, j) << j << ", " << k;
      ASSERT_EQ(p.second, k) << j << ", " << k;
      ASSERT_EQ(heights[j][k], j * 0.5 - k * 0.25) << j << ", " << k;
    }
  Plot->OnSurfaceYGetSet(nullptr);

  // The first pixel, inside the first strip, its last pixel, the first of
  // the second strip, inside a column of it, and the last pixel.
  for (const int32_t n : {0, 5, 64 * CHeight - 1, 64 * CHeight, 64 * CHeight + 3, CWidth * CHeight - 1}) {
    Owner.ColorCalls = 0;
    Owner.ColorCallsBeforeFailure = n;
    Plot->DataInvalidate();
    EXPECT_THROW(Plot->BitmapValidForce(), Exception) << n;
    EXPECT_FALSE(Plot->RendererGet()->IsRendering()) << n;
    TBitmap* picture = Plot->Bitmap();
    for (int32_t j = 0; j < CWidth; ++j)
      for (int32_t k = 0; k < CHeight; ++k) {
        if (j * CHeight + k < n)
          ASSERT_EQ(PlotTestHeightOf(picture->PixelColorGet(j, k)), j) << n << " at " << j << ", " << k;
        else
          ASSERT_EQ(RawPixel(*picture, j, k), 0x00FFFFFFu) << n << " at " << j << ", " << k;
      }
  }
}

TEST_F(kyxPlot3DTest, CollapsedPlotsPaint) {
  struct TCase {
    int32_t Width, Height;
  };
  for (const TCase c : {TCase{0, 0}, TCase{1, 1}, TCase{1, 6}, TCase{6, 1}, TCase{0, 5}}) {
    Plot->SetBounds(0, 0, c.Width, c.Height);
    Plot->DataInvalidate();
    TBitmap* picture = nullptr;
    ASSERT_NO_THROW(picture = Plot->BitmapValidForce()) << c.Width << "x" << c.Height;
    EXPECT_EQ(picture->Width(), c.Width);
    EXPECT_EQ(picture->Height(), c.Height);
    if (c.Width > 0 && c.Height > 0) EXPECT_EQ(PlotTestHeightOf(picture->PixelColorGet(0, 0)), 0);
  }
}

TEST_F(kyxPlot3DTest, TheWatermarkDrawsOverThePictureInTheControlsFont) {
  Plot->Canvas()->Font()->SetSize(23);
  TBitmap* picture = Plot->Bitmap();
  const int32_t ownSize = picture->Canvas()->Font()->Size();
  ASSERT_NE(ownSize, 23);
  // The client rectangle the event gets is the picture canvas's clip, the
  // graph rectangle the scene's.
  const TRegion clip = TRegion::RectRegion(TRect{0, 0, 6, 4});
  picture->Canvas()->SelectClipRgn(&clip);
  Plot->OnWatermarkDraw = TkyxPlot3D_WatermarkDraw::Of(&Owner, &TPlotTestOwner::Watermark);
  Plot->BitmapValidForce();
  EXPECT_EQ(Owner.WatermarkCalls, 1);
  EXPECT_EQ(Owner.WatermarkFontSize, 23);
  EXPECT_EQ(Owner.WatermarkClientRect, (TRect{0, 0, 6, 4}));
  EXPECT_EQ(Owner.WatermarkGraphRect, (TRect{0, 0, 10, 10}));
  EXPECT_EQ(picture->Canvas()->Font()->Size(), ownSize);
  EXPECT_EQ(picture->PixelColorGet(0, 0), clBlack);
  EXPECT_EQ(picture->PixelColorGet(1, 0), clBlack);
  EXPECT_EQ(PlotTestHeightOf(picture->PixelColorGet(2, 0)), 2);
}

TEST(kyxPlot3DCamera, StartsBetweenMinusOneAndOneAndIsSetByValue) {
  std::unique_ptr<TkyxPlot3D> plot(Create<TkyxPlot3D>(nullptr));
  TkyxPlot3DCameraProperties* camera = plot->Camera();
  EXPECT_EQ(camera->PlaneNear(), -1.0f);
  EXPECT_EQ(camera->PlaneFar(), 1.0f);
  EXPECT_EQ(camera->PlaneNearWidth(), 0.0f);
  EXPECT_EQ(camera->PlaneNearHeight(), 0.0f);

  std::unique_ptr<TkyxPlot3DCameraProperties> other(Create<TkyxPlot3DCameraProperties>());
  other->PlaneNearSet(-2.5f);
  other->PlaneFarSet(7);
  other->PlaneNearWidthSet(3);
  other->PlaneNearHeightSet(4);
  plot->CameraSet(other.get());
  EXPECT_EQ(plot->Camera(), camera);
  EXPECT_EQ(camera->PlaneNear(), -2.5f);
  EXPECT_EQ(camera->PlaneFar(), 7.0f);
  EXPECT_EQ(camera->PlaneNearWidth(), 3.0f);
  EXPECT_EQ(camera->PlaneNearHeight(), 4.0f);
}
