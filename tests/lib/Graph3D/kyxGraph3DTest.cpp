// The 3-D graph control: the fitting of the box (label and header room,
// the legend's sizes and side, screen pixels scaled to the canvas), the
// update brackets (one render lock, one render, one repaint), the picture
// kept between paints, copy paints, the status texts pushed to the screen
// before a render, the progressive refinement on the manual timer, the
// slices mode (index ranges with their tolerance, order, refused
// matrices), the header line, the watermark and assignment. Offscreen on
// the Qt canvas, with the recording canvas where the calls matter.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/Graph/Utils/kyxGraphUtils.h"
#include "lib/Graph3D/kyxGraph3D.h"
#include "lib/Graph3D/kyxGraph3D_Legend.h"
#include "lib/Graph3D/kyxGraph3D_Surface.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Keyboard.h"
#include "platform/rtl/Messages.h"
#include "platform/rtl/RecordingCanvas.h"
#include "platform/rtl/RecordingControls.h"
#include "platform/rtl/Screen.h"

namespace kyx {
namespace graph3d_control_test {

using namespace std::chrono_literals;

class TFakeKeyboard : public TInterfacedObject, public IKeyboardStateService {
public:
  bool AnyKeyDown() override { return Down; }
  bool Down = false;
};

// A graph control that counts the repaints it asks the platform for.
class TGraph3DProbe : public TkyxGraph3D {
public:
  using TkyxGraph3D::TkyxGraph3D;
  void Invalidate() override {
    if (UpdateLockCount() == 0) ++Repaints;
    TkyxGraph3D::Invalidate();
  }
  int Repaints = 0;
};

// The owner of a graph, as a tool form is: heights, colours, the data
// query and the watermark, each counted; hooks run inside the paint.
class TGraph3DOwner : public TObject {
public:
  int HeightCalls = 0;
  bool DataAvailable = true;
  int DataQueries = 0;
  std::function<void()> OnQuery;
  std::function<void()> OnFirstColor;
  int ColorCalls = 0;
  std::vector<double> ZLines;
  int WatermarkCalls = 0;
  TRect WatermarkClient;
  TRect WatermarkGraph;
  TFontData WatermarkFont;
  std::function<void(TCanvas*)> OnWatermark;

  double Height(const double& AX, const double& AZ) {
    ++HeightCalls;
    return 50 + 0.3 * AX - 0.2 * AZ;
  }
  bool DataQuery(TkyxSurface3D*) {
    ++DataQueries;
    if (OnQuery) OnQuery();
    return DataAvailable;
  }
  TColor ColorOfY(const double& AY) {
    if (ColorCalls++ == 0 && OnFirstColor) OnFirstColor();
    return static_cast<TColor>(0x00200000 + static_cast<int32_t>(AY));
  }
  TColor ZLineColor(const double& AZ) {
    ZLines.push_back(AZ);
    return clRed;
  }
  void Watermark(TCanvas* ACanvas, const TRect& AClientRect, const TRect& AGraphRect) {
    ++WatermarkCalls;
    WatermarkClient = AClientRect;
    WatermarkGraph = AGraphRect;
    WatermarkFont = ACanvas->Font()->Data();
    if (OnWatermark) OnWatermark(ACanvas);
  }
};

void AxisSet(TkyxSurface3D_Axis* AAxis, double AFrom, double ATo, double AStep) {
  AAxis->Lock();
  AAxis->RangeFromSet(AFrom);
  AAxis->RangeToSet(ATo);
  AAxis->StepSet(AStep);
  AAxis->Unlock();
}

std::unique_ptr<TBitmap> BitmapMake(int32_t AWidth, int32_t AHeight) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(pf32bit);
  bitmap->SetSize(AWidth, AHeight);
  return bitmap;
}

class kyxGraph3DTest : public testing::Test {
protected:
  void SetUp() override {
    Graph.reset(new TGraph3DProbe(nullptr));
    Graph->SetBounds(0, 0, 400, 300);
    TkyxSurface3D* surface = Graph->Surface();
    surface->RenderLock();
    AxisSet(surface->AxisX(), 0, 100, 10);
    AxisSet(surface->AxisY(), 0, 100, 10);
    AxisSet(surface->AxisZ(), 0, 100, 10);
    surface->RenderLevelMaxSet(2);
    surface->RenderUnlock();
    surface->OnYCalculate = TkyxSurface3D_YCalculateEvent::Of(&Owner, &TGraph3DOwner::Height);
    surface->OnDataQuery = TkyxSurface3D_DataQuery::Of(&Owner, &TGraph3DOwner::DataQuery);
    surface->OnYColorGet = TkyxSurface3D_YColorGetEvent::Of(&Owner, &TGraph3DOwner::ColorOfY);
    surface->OnZLineColorGet = TkyxSurface3D_ZLineColorGetEvent::Of(&Owner, &TGraph3DOwner::ZLineColor);
    Graph->OnWatermarkDraw = TkyxGraph3D_WatermarkDraw::Of(&Owner, &TGraph3DOwner::Watermark);
    Graph->Legend()->VisibleSet(false);
    Graph->Repaints = 0;
  }

  // A paint of the control's own window, recorded on ACanvas: what the
  // screen shows.
  void WindowPaint(TCanvas& ACanvas) {
    auto service = RecordingControlServiceGet();
    service->PaintCanvasSet(&ACanvas);
    struct TCanvasReset {
      TRecordingControlService* Service;
      ~TCanvasReset() { Service->PaintCanvasSet(nullptr); }
    } reset{service.get()};
    Graph->HandleNeeded();
    Graph->Invalidate();
    Graph->Update();
  }

  // A paint of the window into a fresh bitmap of the control's size, which
  // it answers.
  std::unique_ptr<TBitmap> Painted() {
    auto target = BitmapMake(Graph->Width(), Graph->Height());
    WindowPaint(*target->Canvas());
    return target;
  }

  // Whether ABitmap shows the status box of AText, drawn in AFont on
  // ABoxColor, where a control of the graph's width puts it below a hidden
  // header. The text is compared pixel for pixel with the same text drawn
  // alone.
  ::testing::AssertionResult StatusShown(TBitmap& ABitmap, const std::string& AText, TColor ABoxColor,
                                         TFont& AFont) {
    auto reference = BitmapMake(1, 1);
    TCanvas& r = *reference->Canvas();
    r.Font()->Assign(&AFont);
    const int32_t w = r.TextWidth(AText);
    const int32_t h = r.TextHeight(AText);
    reference->SetSize(w, h);
    r.Brush()->SetStyle(bsSolid);
    r.Brush()->SetColor(ABoxColor);
    r.FillRect({0, 0, w, h});
    r.TextOut(0, 0, AText);
    const int32_t width = Graph->Width();
    const int32_t boxWidth = std::min(std::max(w, static_cast<int32_t>(std::lround(0.3 * width))), width - 12);
    const int32_t left = (width - boxWidth) / 2;
    const int32_t x = std::max((width - w) / 2, left);
    const int32_t top = 6;
    const TColor box = static_cast<TColor>(ColorToRGB(ABoxColor));
    if (ABitmap.PixelColorGet(left - 6, top + 1) != box) return ::testing::AssertionFailure() << "no box of the colour";
    for (int32_t j = 0; j < w; ++j)
      for (int32_t k = 0; k < h; ++k)
        if (ABitmap.PixelColorGet(x + j, top + k) != reference->PixelColorGet(j, k))
          return ::testing::AssertionFailure() << AText << " differs at " << j << ", " << k;
    return ::testing::AssertionSuccess();
  }

  IRef<TManualClockService> Clock = MakeRef<TManualClockService>();
  TClockServiceScope ClockScope{Clock};
  IRef<TFakeKeyboard> Keyboard = MakeRef<TFakeKeyboard>();
  TServiceScope<IKeyboardStateService> KeyboardScope{KeyboardStateServiceSlot, Keyboard};
  TScreenDensityScope Density{96};
  // The graph's window records its paints instead of showing them.
  TServiceScope<IControlService> Controls{ControlServiceSlot, MakeRef<TRecordingControlService>()};
  TGraph3DOwner Owner;
  std::unique_ptr<TGraph3DProbe> Graph;
};

// --- Fitting --------------------------------------------------------------------

TEST_F(kyxGraph3DTest, FittingTakesRoomForTheLegendScaledToTheCanvas) {
  struct TCase {
    int32_t Ppi, Width, Height;
    bool Visible;
    TkyxGraphLegendHorzPosition Side;
    TRect Viewport;
    int32_t LegendHeight, LegendWidth, ColorBoxWidth;
  };
  // Legend Width 50 and MarginHorz 6 take 62 screen pixels; at 144 pixels
  // per inch 93. The box height keeps MarginVert 6 above and below, the box
  // width is a tenth of the control less the margins within 36..50, the bar
  // a fifth of the box width within 4..10 (all scaled).
  const TCase cases[] = {
      {96, 800, 600, true, kyxglhpRight, {0, 0, 738, 600}, 588, 50, 10},
      {96, 300, 200, true, kyxglhpLeft, {62, 0, 300, 200}, 188, 36, 7},
      {144, 800, 600, true, kyxglhpRight, {0, 0, 707, 600}, 582, 62, 12},
      {96, 800, 40, true, kyxglhpRight, {0, 0, 738, 40}, 60, 50, 10},
      {96, 800, 600, false, kyxglhpRight, {0, 0, 800, 600}, 0, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Ppi << " ppi, " << c.Width << " x " << c.Height);
    TGraph3DProbe graph(nullptr);
    AxisSet(graph.Surface()->AxisX(), 0, 100, 10);
    graph.SetBounds(0, 0, c.Width, c.Height);
    graph.Canvas()->Font()->SetPixelsPerInch(c.Ppi);
    graph.Legend()->PositionHorzSet(c.Side);
    graph.Legend()->VisibleSet(c.Visible);
    graph.ViewportUpdate();
    EXPECT_EQ(graph.Projection()->Viewport(), c.Viewport);
    EXPECT_EQ(graph.Legend()->Projection_Height(), c.LegendHeight);
    EXPECT_EQ(graph.Legend()->Projection_Width(), c.LegendWidth);
    EXPECT_EQ(graph.Legend()->Projection_ColorBoxWidth(), c.ColorBoxWidth);
  }
}

TEST_F(kyxGraph3DTest, FittingKeepsTheLastFitForAnEmptyAreaOrInvalidAxes) {
  Graph->ViewportUpdate();
  const TRect fitted = Graph->Projection()->Viewport();
  ASSERT_EQ(fitted, (TRect{0, 0, 400, 300}));
  const TPoint central = Graph->Projection()->CentralPoint();

  Graph->SetBounds(0, 0, 0, 300);
  Graph->ViewportUpdate();
  EXPECT_EQ(Graph->Projection()->Viewport(), fitted);

  Graph->SetBounds(0, 0, 200, 100);
  AxisSet(Graph->Surface()->AxisY(), 5, 5, 1);  // an empty range does not validate
  Graph->ViewportUpdate();
  EXPECT_EQ(Graph->Projection()->Viewport(), fitted);
  EXPECT_EQ(Graph->Projection()->CentralPoint(), central);
}

TEST_F(kyxGraph3DTest, FittingWithAWindowLeavesRoomForTheHeaderAndTheLabels) {
  Graph->Header()->CaptionSet("Waterfall");
  Graph->Header()->VisibleSet(true);
  // The header's rectangle comes from a paint; a copy makes no window.
  Graph->PaintTo(*BitmapMake(400, 300)->Canvas(), 0, 0);
  const TRect header = Graph->Header()->DrawRect();
  ASSERT_GT(header.Bottom, 0);
  Graph->ViewportUpdate();
  EXPECT_EQ(Graph->Projection()->Viewport(), (TRect{0, 0, 400, 300}));  // no window yet

  Graph->HandleNeeded();
  Graph->ViewportUpdate();
  TCanvas& canvas = *Graph->Canvas();
  const int32_t horz = canvas.TextWidth("-0.00") + static_cast<int32_t>(std::ceil(1.5 * canvas.TextWidth("0")));
  const int32_t vert = 2 * canvas.TextHeight("gZ");
  EXPECT_EQ(Graph->Projection()->Viewport(),
            (TRect{horz, header.Bottom + vert, 400 - horz, 300 - vert}));
}

// --- Update brackets ---------------------------------------------------------------

TEST_F(kyxGraph3DTest, NestedUpdateBracketsRenderOnceAndRepaintOnce) {
  TkyxSurface3D* surface = Graph->Surface();
  Owner.HeightCalls = 0;
  surface->Render();
  const int oneRender = Owner.HeightCalls;
  ASSERT_GT(oneRender, 0);
  Graph->Repaints = 0;
  Owner.HeightCalls = 0;

  Graph->BeginUpdate();
  Graph->BeginUpdate();
  EXPECT_TRUE(surface->RenderLocked());
  surface->AxisX()->RangeToSet(90);
  surface->AxisZ()->RangeToSet(80);
  Graph->Header()->CaptionSet("held back");
  Graph->EndUpdate();
  EXPECT_TRUE(surface->RenderLocked());
  EXPECT_EQ(Owner.HeightCalls, 0);
  EXPECT_EQ(Graph->Repaints, 0);
  Graph->EndUpdate();
  EXPECT_FALSE(surface->RenderLocked());
  EXPECT_EQ(Owner.HeightCalls, oneRender);
  EXPECT_EQ(Graph->Repaints, 1);

  // The closing render is itself a change of the surface, announced like
  // any other: an empty bracket renders once and repaints once as well.
  Owner.HeightCalls = 0;
  Graph->BeginUpdate();
  Graph->BeginUpdate();
  Graph->EndUpdate();
  Graph->EndUpdate();
  EXPECT_EQ(Owner.HeightCalls, oneRender);
  EXPECT_EQ(Graph->Repaints, 2);
  EXPECT_EQ(Graph->UpdateLockCount(), 0);
}

// --- Picture and paint cycle ----------------------------------------------------------

TEST_F(kyxGraph3DTest, AValidPictureIsShownAgainWithoutBeingDrawn) {
  Graph->Surface()->DataInvalidate();
  Painted();
  EXPECT_TRUE(Graph->BitmapValid());
  EXPECT_EQ(Owner.WatermarkCalls, 1);
  EXPECT_EQ(Owner.DataQueries, 1);

  TRecordingCanvas screen;
  WindowPaint(screen);
  EXPECT_EQ(Owner.WatermarkCalls, 1);
  EXPECT_EQ(screen.CallsOf(rckCopyRect).size(), 1u);

  // A change of the view draws it again.
  Graph->Projection()->AlphaDegSet(30);
  EXPECT_FALSE(Graph->BitmapValid());
  Painted();
  EXPECT_EQ(Owner.WatermarkCalls, 2);
}

TEST_F(kyxGraph3DTest, ACopyPaintRendersAfreshAtFullDetailWithoutStatusText) {
  Graph->Surface()->DataInvalidate();
  Painted();
  ASSERT_TRUE(Graph->BitmapValid());
  ASSERT_EQ(Graph->Projection()->ResolutionPixels(), 16);
  Graph->Surface()->DataInvalidate();  // a query is due: a screen paint would show "Rendering ..."

  TRecordingCanvas target;
  Graph->PaintTo(target, 0, 0);
  EXPECT_EQ(Owner.WatermarkCalls, 2);
  EXPECT_EQ(target.CallsOf(rckCopyRect).size(), 1u);  // the picture once, no status pushed first
  EXPECT_FALSE(Graph->BitmapValid());
  EXPECT_EQ(Graph->Projection()->ResolutionPixels(), 1);
  EXPECT_FALSE(Graph->ControlState().Contains(csPaintCopy));
}

TEST_F(kyxGraph3DTest, StatusTextsReachTheScreenBeforeTheWorkTheyAnnounce) {
  // "Rendering ..." while the data query runs.
  TFont info;
  info.Assign(Graph->Font());
  info.SetColor(clInfoText);
  info.SetStyle(TFontStyles{});
  auto target = BitmapMake(400, 300);
  bool shownWhileQuerying = false;
  Owner.OnQuery = [&] { shownWhileQuerying = StatusShown(*target, "Rendering ...", clInfoBk, info); };
  Graph->Surface()->DataInvalidate();
  WindowPaint(*target->Canvas());
  EXPECT_TRUE(shownWhileQuerying);
  EXPECT_FALSE(StatusShown(*target, "Rendering ...", clInfoBk, info));  // drawn over by the picture

  // "Increasing detalization ..." while a refined picture is painted.
  Clock->Advance(1500ms);
  ASSERT_EQ(Graph->Projection()->ResolutionPixels(), 8);
  bool shownWhilePainting = false;
  Owner.OnFirstColor = [&] {
    shownWhilePainting = StatusShown(*target, "Increasing detalization ...", clInfoBk, info);
  };
  Owner.ColorCalls = 0;
  TRecordingCanvas screen;
  WindowPaint(*target->Canvas());
  EXPECT_TRUE(shownWhilePainting);
  // Shown once per step: the next redraw pushes nothing first.
  Graph->Projection()->ZoomPercentSet(90);
  WindowPaint(screen);
  EXPECT_EQ(screen.CallsOf(rckCopyRect).size(), 1u);
}

TEST_F(kyxGraph3DTest, WithoutDataTheWallsShowNoDataAvailable) {
  Owner.DataAvailable = false;
  Graph->Surface()->DataInvalidate();
  auto target = Painted();
  // The text is drawn in the font that the walls' painting leaves.
  TFont used;
  used.Assign(Graph->Bitmap()->Canvas()->Font());
  EXPECT_TRUE(StatusShown(*target, "No data available.", clInactiveCaption, used));
  EXPECT_EQ(Graph->Surface()->PolygonsDisplayed(), 0);

  // The slices mode shows no status; switching to it draws the picture
  // again.
  Graph->PaintModeSet(kyxgpmSlicesY);
  target = Painted();
  EXPECT_FALSE(StatusShown(*target, "No data available.", clInactiveCaption, used));
}

TEST_F(kyxGraph3DTest, WithoutPatchesThePictureIsClearedAfterShowingAndDrawnAgain) {
  AxisSet(Graph->Surface()->AxisY(), 5, 5, 1);
  ASSERT_EQ(Graph->Surface()->PolygonCount(), 0);
  auto first = Painted();
  EXPECT_FALSE(Graph->BitmapValid());
  const TColor background = static_cast<TColor>(ColorToRGB(Graph->Color()));
  EXPECT_EQ(Graph->Bitmap()->PixelColorGet(200, 150), background);
  Painted();
  EXPECT_EQ(Owner.WatermarkCalls, 2);  // drawn again, not shown blank
}

TEST_F(kyxGraph3DTest, ATimerTickDuringAPaintWaitsAndAFailedPaintEndsItsGuard) {
  // The refinement's first tick falls into a paint: it changes nothing
  // and the timer keeps running.
  Owner.OnWatermark = [&](TCanvas*) { Clock->Advance(1500ms); };
  Painted();
  EXPECT_EQ(Graph->Projection()->ResolutionPixels(), 16);
  Owner.OnWatermark = nullptr;
  Clock->Advance(1500ms);
  EXPECT_EQ(Graph->Projection()->ResolutionPixels(), 8);

  Owner.OnWatermark = [](TCanvas*) { throw Exception("watermark failed"); };
  Graph->Projection()->AlphaDegSet(20);
  EXPECT_THROW(Painted(), Exception);
  Owner.OnWatermark = nullptr;
  Graph->Projection()->AlphaDegSet(25);
  const int calls = Owner.WatermarkCalls;
  Painted();
  EXPECT_EQ(Owner.WatermarkCalls, calls + 1);
}

TEST_F(kyxGraph3DTest, ChangesOfModeLegendAndHeaderDrawThePictureAgain) {
  const std::function<void()> changes[] = {
      [&] { Graph->PaintModeSet(kyxgpmSlicesY); },
      [&] { Graph->Legend()->VisibleSet(true); },
      [&] { Graph->Legend()->ColorSet(clAqua); },
      [&] { Graph->Header()->VisibleSet(true); },
      [&] { Graph->Header()->CaptionSet("Waterfall"); },
      [&] { Graph->Header()->CaptionSet("Waterfell"); },  // the same width
  };
  int i = 0;
  for (const std::function<void()>& change : changes) {
    Painted();
    ASSERT_TRUE(Graph->BitmapValid());
    change();
    EXPECT_FALSE(Graph->BitmapValid()) << "change " << i++;
  }
}

TEST_F(kyxGraph3DTest, TheWatermarkGetsThePictureTheBoxAndTheControlsFont) {
  Graph->Font()->SetSize(13);
  auto target = Painted();
  EXPECT_EQ(Owner.WatermarkClient, (TRect{0, 0, 400, 300}));
  const TkyxProjection* p = Graph->Projection();
  const TPoint p1 = p->Point3DToPoint({0, 0, 100});
  const TPoint p2 = p->Point3DToPoint({100, 100, 0});
  EXPECT_EQ(Owner.WatermarkGraph, (TRect{p1.X, p2.Y, p2.X, p1.Y}));
  EXPECT_EQ(Owner.WatermarkFont.Height, Graph->Font()->Height());
  // The focus frame of a control without the focus is the background.
  EXPECT_EQ(target->PixelColorGet(0, 0), static_cast<TColor>(ColorToRGB(Graph->Color())));

  // The client rectangle is the picture canvas's clip rectangle.
  const TRegion part = TRegion::RectRegion(TRect{0, 0, 250, 120});
  Graph->Bitmap()->Canvas()->SelectClipRgn(&part);
  Graph->PaintModeSet(kyxgpmSlicesY);
  Painted();
  EXPECT_EQ(Owner.WatermarkClient, (TRect{0, 0, 250, 120}));
}

TEST_F(kyxGraph3DTest, SizeMessagesResizeThePictureAndRestartTheRefinement) {
  Clock->Advance(1500ms);
  ASSERT_EQ(Graph->Projection()->ResolutionPixels(), 8);
  EXPECT_EQ(Graph->Perform(WM_ERASEBKGND), 1);
  Graph->Perform(WM_SIZE, 0, MakeLParam(320, 240));
  EXPECT_EQ(Graph->Bitmap()->Width(), 320);
  EXPECT_EQ(Graph->Bitmap()->Height(), 240);
  EXPECT_FALSE(Graph->BitmapValid());
  EXPECT_EQ(Graph->Projection()->ResolutionPixels(), 16);
}

// --- Progressive refinement ----------------------------------------------------------

TEST_F(kyxGraph3DTest, RefinementHalvesTheResolutionOnTheTimer) {
  TkyxProjection* p = Graph->Projection();
  struct TStep {
    std::chrono::milliseconds Advance;
    int Resolution;
  };
  const TStep steps[] = {{1499ms, 16}, {1ms, 8}, {499ms, 8}, {1ms, 4}, {500ms, 2}, {500ms, 1}, {5000ms, 1}};
  for (const TStep& s : steps) {
    Clock->Advance(s.Advance);
    EXPECT_EQ(p->ResolutionPixels(), s.Resolution) << "after " << s.Advance.count() << " ms more";
  }
  EXPECT_EQ(Graph->Repaints, 4);
  EXPECT_EQ(Clock->RunningTimersCount(), 0);
}

TEST_F(kyxGraph3DTest, RefinementWaitsForKeysAndBracketsAndStartsOverAfterAChange) {
  TkyxProjection* p = Graph->Projection();
  Keyboard->Down = true;
  Clock->Advance(1500ms);
  EXPECT_EQ(p->ResolutionPixels(), 16);
  Keyboard->Down = false;
  Graph->BeginUpdate();
  Clock->Advance(1500ms);
  EXPECT_EQ(p->ResolutionPixels(), 16);
  Graph->EndUpdate();
  Clock->Advance(1500ms);
  EXPECT_EQ(p->ResolutionPixels(), 8);
  Clock->Advance(500ms);
  EXPECT_EQ(p->ResolutionPixels(), 4);

  p->AlphaDegSet(10);  // back to the coarsest, the next step at the quicker pace
  EXPECT_EQ(p->ResolutionPixels(), 16);
  Clock->Advance(500ms);
  EXPECT_EQ(p->ResolutionPixels(), 8);

  Graph->DynamicResolutionSet(false);
  Clock->Advance(5000ms);
  EXPECT_EQ(p->ResolutionPixels(), 8);
  EXPECT_EQ(Clock->RunningTimersCount(), 0);
}

// --- Slices ------------------------------------------------------------------------

TEST(kyxGraph3DSlices, ValuesIndexRangeGetFindsTheValuesWithinTheTolerance) {
  const std::vector<double> values{0, 25, 50, 75, 100};
  struct TCase {
    double A, B;
    bool Found;
    int32_t Low, High;
  };
  const TCase cases[] = {
      {0, 100, true, 0, 4},           {20, 60, true, 1, 2},
      {25.0000005, 74.9999995, true, 1, 3},  // within 1e-6 of the values
      {25.00001, 74.99999, true, 2, 2},      // beyond it
      {20, 30, true, 1, 1},           {30, 40, false, 0, 0},
      {100.0000005, 200, true, 4, 4}, {101, 200, false, 0, 0},
      {-50, -0.0000005, true, 0, 0},  {-50, -1, false, 0, 0},
      {60, 40, false, 0, 0},
  };
  for (const TCase& c : cases) {
    int32_t low = -1, high = -1;
    const bool found = TkyxGraph3D::ValuesIndexRangeGet(c.A, c.B, values, low, high);
    EXPECT_EQ(found, c.Found) << c.A << " .. " << c.B;
    if (found && c.Found) {
      EXPECT_EQ(low, c.Low) << c.A << " .. " << c.B;
      EXPECT_EQ(high, c.High) << c.A << " .. " << c.B;
    }
  }
  int32_t low = 0, high = 0;
  EXPECT_FALSE(TkyxGraph3D::ValuesIndexRangeGet(0, 1, {}, low, high));
}

class kyxGraph3DSlicesTest : public kyxGraph3DTest {
protected:
  void SetUp() override {
    kyxGraph3DTest::SetUp();
    Graph->PaintModeSet(kyxgpmSlicesY);
    TArrayOfArrayOfSingle ys(Zs.size());
    for (size_t k = 0; k < Zs.size(); ++k)
      for (double x : Xs) ys[k].push_back(static_cast<float>(20 + x / 2 + Zs[k] / 4));
    Graph->DataPointsInit(Xs, Zs, ys);
  }
  const std::vector<double> Xs{0, 25, 50, 75, 100};
  const std::vector<double> Zs{0, 20, 40, 60, 80, 100};
};

TEST_F(kyxGraph3DSlicesTest, SlicesArePaintedForTheValuesWithinTheRangesFarthestFirst) {
  struct TCase {
    double XFrom, XTo, ZFrom, ZTo;
    std::vector<double> Slices;
  };
  const TCase cases[] = {
      {0, 100, 0, 100, {0, 20, 40, 60, 80, 100}},
      {0, 100, 100, 0, {100, 80, 60, 40, 20, 0}},  // Z reversed: from the highest index down
      {0, 100, 30, 70, {40, 60}},
      {0, 100, 20.0000005, 79.9999995, {20, 40, 60, 80}},
      {20, 30, 0, 100, {0, 20, 40, 60, 80, 100}},  // a single X value still makes a slice
      {30, 40, 0, 100, {}},                        // no X value within the range
      {100, 0, 0, 100, {}},                        // X reversed: the walls only
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "X " << c.XFrom << ".." << c.XTo << ", Z " << c.ZFrom << ".." << c.ZTo);
    TkyxSurface3D* surface = Graph->Surface();
    surface->RenderLock();
    AxisSet(surface->AxisX(), c.XFrom, c.XTo, 1);
    AxisSet(surface->AxisZ(), c.ZFrom, c.ZTo, 1);
    surface->RenderUnlock();
    Owner.ZLines.clear();
    Painted();
    EXPECT_EQ(Owner.ZLines, c.Slices);
  }
}

TEST_F(kyxGraph3DSlicesTest, ASliceIsFilledInBandsOfItsHeightsColoursAndClosedOnTheFloor) {
  TkyxSurface3D* surface = Graph->Surface();
  AxisSet(surface->AxisZ(), 40, 41, 0.5);  // one slice, at Z 40
  auto target = Painted();
  ASSERT_EQ(Owner.ZLines, std::vector<double>{40});
  const TkyxProjection* p = Graph->Projection();
  // Inside the slice, below its lowest height (20 + 0 + 10 = 30), the band
  // colour is the colour of a height at that row.
  const TPoint floor = p->Point3DToPoint({50, 0, 40});
  const TPoint low = p->Point3DToPoint({50, 20, 40});
  const TColor c = target->PixelColorGet(low.X, low.Y);
  const int32_t band = static_cast<int32_t>(ColorToRGB(c)) - 0x00200000;
  EXPECT_NEAR(band, 20, 3) << std::hex << static_cast<int32_t>(c);
  // The outline runs along the floor (the Y axis's From bound) in the Z
  // line's colour.
  bool red = false;
  for (int32_t dy = -1; dy <= 1; ++dy) red |= target->PixelColorGet(floor.X, floor.Y + dy) == clRed;
  EXPECT_TRUE(red);
}

TEST_F(kyxGraph3DSlicesTest, AMatrixThatDoesNotFitTheValuesIsRefused) {
  const TkyxGraph3D_DataPoints before = Graph->DataPoints();
  Painted();
  ASSERT_TRUE(Graph->BitmapValid());
  const TArrayOfArrayOfSingle fewerRows(Zs.size() - 1, std::vector<float>(Xs.size(), 1.0f));
  TArrayOfArrayOfSingle shortRow(Zs.size(), std::vector<float>(Xs.size(), 1.0f));
  shortRow[3].pop_back();
  TArrayOfArrayOfSingle longRow(Zs.size(), std::vector<float>(Xs.size(), 1.0f));
  longRow[0].push_back(1.0f);
  for (const TArrayOfArrayOfSingle* ys : {&fewerRows, static_cast<const TArrayOfArrayOfSingle*>(&shortRow),
                                          static_cast<const TArrayOfArrayOfSingle*>(&longRow)}) {
    EXPECT_THROW(Graph->DataPointsInit(Xs, Zs, *ys), ERangeError);
    EXPECT_EQ(Graph->DataPoints().ValuesY, before.ValuesY);
    EXPECT_EQ(Graph->DataPoints().ValuesX, before.ValuesX);
  }
  EXPECT_TRUE(Graph->BitmapValid());
  // Rows of their own length are copied deeply.
  TArrayOfArrayOfSingle ys(Zs.size(), std::vector<float>(Xs.size(), 7.0f));
  Graph->DataPointsInit(Xs, Zs, ys);
  ys[0][0] = 9.0f;
  EXPECT_EQ(Graph->DataPoints().ValuesY[0][0], 7.0f);
  EXPECT_FALSE(Graph->BitmapValid());
}

// --- Header ------------------------------------------------------------------------

TEST_F(kyxGraph3DTest, TheHeaderHangsCentredBelowTheTopAndAnnouncesItsChanges) {
  EXPECT_THROW(TkyxGraph3D_Header(nullptr), EAssertionFailed);
  TkyxGraph3D_Header* header = Graph->Header();
  EXPECT_FALSE(header->Visible());
  auto bitmap = BitmapMake(400, 300);
  TCanvas& canvas = *bitmap->Canvas();
  header->PaintTo(&canvas, true);
  EXPECT_EQ(header->DrawRect(), TRect{});

  Graph->Repaints = 0;
  header->CaptionSet("Waterfall");
  header->VisibleSet(true);
  header->VisibleSet(true);
  header->Font()->SetSize(14);
  EXPECT_EQ(Graph->Repaints, 3);

  header->PaintTo(&canvas, true);
  const int32_t w = canvas.TextWidth("Waterfall");
  const int32_t h = canvas.TextHeight("Waterfall");
  const int32_t top = std::abs(header->Font()->Height()) / 4;
  const TRect expected{200 - w / 2, top, 200 - w / 2 + w, top + h};
  EXPECT_EQ(header->DrawRect(), expected);
  EXPECT_EQ(canvas.Brush()->Style(), bsClear);
  // Measuring draws nothing; drawing puts the caption's ink inside its
  // rectangle, over what the canvas showed there.
  auto bitmapInk = [](TBitmap& ABitmap) {
    std::vector<TPoint> ink;
    for (int32_t y = 0; y < ABitmap.Height(); ++y)
      for (int32_t x = 0; x < ABitmap.Width(); ++x)
        if (ABitmap.PixelColorGet(x, y) != clWhite) ink.push_back({x, y});
    return ink;
  };
  for (const bool calcOnly : {true, false}) {
    auto white = BitmapMake(400, 300);
    white->Canvas()->Brush()->SetColor(clWhite);
    white->Canvas()->FillRect({0, 0, 400, 300});
    header->Font()->SetColor(clBlack);
    header->PaintTo(white->Canvas(), calcOnly);
    const std::vector<TPoint> ink = bitmapInk(*white);
    if (calcOnly) {
      EXPECT_TRUE(ink.empty());
      continue;
    }
    EXPECT_GT(ink.size(), 20u);
    for (const TPoint& p : ink) ASSERT_TRUE(expected.Contains(p)) << p.X << ", " << p.Y;
  }
  // The caption is centred over the canvas's clip rectangle (half its
  // width), not over the whole bitmap.
  {
    auto clipped = BitmapMake(400, 300);
    const TRegion half = TRegion::RectRegion(TRect{0, 0, 200, 300});
    clipped->Canvas()->SelectClipRgn(&half);
    header->PaintTo(clipped->Canvas(), true);
    EXPECT_EQ(header->DrawRect(), (TRect{100 - w / 2, top, 100 - w / 2 + w, top + h}));
  }

  header->CaptionSet("");
  header->PaintTo(&canvas, true);
  EXPECT_EQ(header->DrawRect(), TRect{});
}

TEST_F(kyxGraph3DTest, AssigningCopiesTheViewButNotTheHeaderOrTheModes) {
  Graph->SetColor(clYellow);
  Graph->Legend()->MarginHorzSet(9);
  Graph->Projection()->AlphaDegSet(45);
  Graph->Surface()->AxisY()->RangeToSet(70);
  Graph->Header()->CaptionSet("not copied");
  Graph->PaintModeSet(kyxgpmSlicesY);
  Graph->DynamicResolutionSet(false);

  TGraph3DProbe dest(nullptr);
  dest.Repaints = 0;
  dest.Assign(Graph.get());
  EXPECT_EQ(dest.Color(), clYellow);
  EXPECT_EQ(dest.Legend()->MarginHorz(), 9);
  EXPECT_EQ(dest.Projection()->AlphaDeg(), 45);
  EXPECT_EQ(dest.Surface()->AxisY()->RangeTo(), 70);
  EXPECT_EQ(dest.Header()->Caption(), "");
  EXPECT_EQ(dest.PaintMode(), kyxgpmSurface);
  EXPECT_TRUE(dest.DynamicResolution());
  EXPECT_EQ(dest.Repaints, 1);

  TkyxGraph3D_Header header(Graph.get());
  header.Assign(Graph->Header());
  EXPECT_EQ(header.Caption(), "not copied");
  EXPECT_THROW(Graph->Header()->AssignTo(Graph->Projection()), EInvalidCast);
  EXPECT_THROW(Graph->Projection()->Assign(Graph.get()), EConvertError);
}

}  // namespace graph3d_control_test
}  // namespace kyx
