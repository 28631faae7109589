// kyx-graph3d-gallery: the two 3-D controls painted offscreen, saved for a
// person to look at.
//
//   kyx-graph3d-gallery --out DIR [--dpi N]
//
// DIR (made when missing) receives:
//   surface.png      a Gaussian hill on the 3-D graph in the waterfall's
//                    view (Alpha 45, Beta -45, dimetric, zoom 95 %), filled
//                    patches with grid lines, the colour legend on the
//                    right and a header;
//   depth.png        the same hill in the default rotation (Alpha 60,
//                    Beta -30) with the perspective division;
//   slices.png       the slices mode over levels per frequency that decay with time
//                    (the waterfall's picture), legend hidden;
//   plot.png         the 3-D plot control, 400 x 300: X and Z references
//                    0 ... 400 and 0 ... 300, the [X][Z] matrix
//                    ((0, 0), (400, 400)), so that Y is X; each Y coloured
//                    with red floor(255 Y / 400) and blue 255 - red;
//   scene.json       per picture of the 3-D graph its size, the patch
//                    counters of its last render and paint, the header's
//                    rectangle, the scale labels of each axis and the
//                    legend's labels (text and rectangle [left, top, right,
//                    bottom] as the overlap tests saw them), and the plot's
//                    size.
// The 3-D graph is 640 x 480 screen pixels, painted as a copy (the
// clipboard's paint) onto a canvas of N pixels per inch (96 unless given,
// 24..1200) whose size is the control's scaled by N / 96, while the screen
// stays at 96, so sizes given in screen pixels are converted. The plot has
// no text and keeps its 400 x 300.
//
// Output, key=value lines: dpi, width, height (the 3-D graph's pictures),
// and one line per file written (surface, depth, slices, plot,
// scene).
//
// Runs without a display: QT_QPA_PLATFORM is offscreen unless set. The font
// is DejaVu Sans loaded from its file (the interface font's stand-in).
//
// Exit codes: 0 done, 1 a failure (the reason on standard error), 2 bad
// arguments.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Graph/Utils/kyxGraphUtils.h"
#include "lib/Graph3D/kyxGraph3D.h"
#include "lib/Graph3D/kyxGraph3D_Legend.h"
#include "lib/Graph3D/kyxGraph3D_Registration.h"
#include "lib/Graph3D/kyxGraph3D_Scales.h"
#include "lib/Graph3D/kyxGraph3D_Surface.h"
#include "lib/Plots/kyxPlots.h"
#include "lib/Plots/kyxPlots_Registration.h"
#include "platform/qt/QtApplication.h"
#include "platform/qt/QtFonts.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Picture.h"
#include "platform/rtl/Screen.h"
#include "tools/kyx-graph3d-gallery/kyxGraph3DGalleryHill.h"
#include "tools/rig/kyxRigJson.h"
#include "tools/rig/kyxRigOptions.h"

namespace kyx {
namespace {

constexpr int CGraph3DGallery_ExitOk = 0;
constexpr int CGraph3DGallery_ExitFailed = 1;
constexpr int CGraph3DGallery_ExitUsage = 2;

const char* const CGraph3DGallery_Usage = "usage: kyx-graph3d-gallery --out DIR [--dpi N]\n";
const char* const CGraph3DGallery_FontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The 3-D graph in screen pixels.
constexpr int32_t CGraph3DGallery_Width = 640;
constexpr int32_t CGraph3DGallery_Height = 480;
// The plot.
constexpr int32_t CGraph3DGallery_PlotWidth = 400;
constexpr int32_t CGraph3DGallery_PlotHeight = 300;

struct TGraph3DGalleryOptions {
  int32_t Dpi = 96;
  std::string Out;
};

bool Graph3DGallery_OptionsParse(int argc, char** argv, TGraph3DGalleryOptions& AOptions) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (arg == "--dpi") {
      if (!kyxRig_NumberParse(value, AOptions.Dpi) || AOptions.Dpi < 24 || AOptions.Dpi > 1200) return false;
    } else if (arg == "--out") {
      AOptions.Out = value;
    } else {
      return false;
    }
  }
  return !AOptions.Out.empty();
}

// A level over frequency (X) and time (Z) that decays with time: a broad
// resonance over a falling floor, the resonance dying out more slowly.
TArrayOfArrayOfSingle Graph3DGallery_DecayingLevels(const std::vector<double>& AXs, const std::vector<double>& AZs) {
  TArrayOfArrayOfSingle ys(AZs.size());
  for (size_t k = 0; k < AZs.size(); ++k) {
    const double z = AZs[k];
    for (const double x : AXs) {
      const double floor = 55 * std::exp(-z / 30) * (1 - 0.4 * x / 100);
      const double peak = 40 * std::exp(-z / 70) * std::exp(-(x - 35) * (x - 35) / (2 * 9.0 * 9.0));
      ys[k].push_back(static_cast<float>(8 + floor + peak));
    }
  }
  return ys;
}

std::string Graph3DGallery_RectJson(const TRect& ARect) {
  return "[" + std::to_string(ARect.Left) + ", " + std::to_string(ARect.Top) + ", " + std::to_string(ARect.Right) +
         ", " + std::to_string(ARect.Bottom) + "]";
}

// The labels as the last paint placed them: the walls and the legend are
// painted once more onto a scratch picture with the fonts and the fitting
// of that paint.
std::string Graph3DGallery_SceneJson(TkyxGraph3D& AGraph, const TBitmap& APicture) {
  TkyxSurface3D* surface = AGraph.Surface();
  TBitmap scratch;
  scratch.SetPixelFormat(pf32bit);
  scratch.SetSize(APicture.Width(), APicture.Height());
  TCanvas& canvas = *scratch.Canvas();
  canvas.Font()->Assign(AGraph.Font());
  TkyxCanvas3D canvas3D(&canvas, AGraph.Projection());
  TkyxAxisPlanesLabels axisLabels;
  Surface3D_AxisPlanesPaint(&canvas3D, {surface->AxisX(), surface->AxisY(), surface->AxisZ()},
                            surface->OnAxisValueTextGetDefault(), &axisLabels);
  TkyxGraphLegendLabels legendLabels;
  if (AGraph.Legend()->Visible()) {
    AGraph.Canvas()->Font()->Assign(AGraph.Font());
    AGraph.Legend()->PaintTo(&canvas, AGraph.Canvas(), &legendLabels);
  }

  std::string json = "{\"width\": " + std::to_string(APicture.Width()) +
                     ", \"height\": " + std::to_string(APicture.Height()) +
                     ", \"polygonCount\": " + std::to_string(surface->PolygonCount()) +
                     ", \"polygonLeafsCount\": " + std::to_string(surface->PolygonLeafsCount()) +
                     ", \"polygonsDisplayed\": " + std::to_string(surface->PolygonsDisplayed()) +
                     ", \"header\": " + Graph3DGallery_RectJson(AGraph.Header()->DrawRect()) + ",\n  \"axes\": {";
  static const char* const CAxisNames[] = {"x", "y", "z"};
  for (size_t a = 0; a < axisLabels.size(); ++a) {
    json += std::string(a == 0 ? "" : ", ") + "\"" + CAxisNames[a] + "\": [";
    for (size_t i = 0; i < axisLabels[a].size(); ++i)
      json += std::string(i == 0 ? "" : ", ") + "{\"text\": " + kyxRig_JsonString(axisLabels[a][i].Text) +
              ", \"rect\": " + Graph3DGallery_RectJson(axisLabels[a][i].Rect) + "}";
    json += "]";
  }
  json += "},\n  \"legend\": [";
  for (size_t i = 0; i < legendLabels.size(); ++i)
    json += std::string(i == 0 ? "" : ", ") + "{\"text\": " + kyxRig_JsonString(legendLabels[i].Text) +
            ", \"rect\": " + Graph3DGallery_RectJson(legendLabels[i].Rect) + "}";
  return json + "]}";
}

// Saved without alpha: the plot's renderer writes its pixels with the top
// byte clear, which a 32-bit picture would take for transparency.
void Graph3DGallery_PngSave(TBitmap& APicture, const std::string& APath) {
  TBitmap opaque;
  opaque.Assign(&APicture);
  opaque.SetPixelFormat(pf24bit);
  TPngImage png;
  png.Assign(&opaque);
  png.SetTransparent(false);
  png.SaveToFile(APath);
}

// The graph painted as a copy onto a picture of ADpi, saved to APath; its
// scene as JSON.
std::string Graph3DGallery_GraphShot(TkyxGraph3D& AGraph, int32_t ADpi, const std::string& APath) {
  TBitmap picture;
  picture.SetPixelFormat(pf32bit);
  picture.SetSize(AGraph.Width(), AGraph.Height());
  picture.Canvas()->Font()->SetPixelsPerInch(ADpi);
  AGraph.PaintTo(*picture.Canvas(), 0, 0);
  Graph3DGallery_PngSave(picture, APath);
  return Graph3DGallery_SceneJson(AGraph, picture);
}

// The 3-D graph of the gallery, its size and font at ADpi, with a visible
// header in bold.
std::unique_ptr<TkyxGraph3D> Graph3DGallery_GraphMake(int32_t ADpi) {
  std::unique_ptr<TkyxGraph3D> graph(Create<TkyxGraph3D>(static_cast<TComponent*>(nullptr)));
  graph->SetBounds(0, 0, MulDiv(CGraph3DGallery_Width, ADpi, 96), MulDiv(CGraph3DGallery_Height, ADpi, 96));
  // The fonts keep their point sizes at the picture's resolution.
  graph->Font()->SetPixelsPerInch(ADpi);
  graph->Font()->SetSize(9);
  FontPixelsPerInchAssign(*graph->Legend()->Font(), *graph->Font());
  graph->DynamicResolutionSet(false);
  // The window exists, so that the fitting leaves room for the labels.
  graph->HandleNeeded();
  graph->Header()->FontSet(graph->Font());
  graph->Header()->Font()->SetStyle(TFontStyles{fsBold});
  graph->Header()->VisibleSet(true);
  return graph;
}

int Graph3DGallery_Run(const TGraph3DGalleryOptions& AOptions) {
  QtFontFileLoad(CGraph3DGallery_FontPath);
  TScreenDensityScope density(96);
  namespace fs = std::filesystem;
  fs::create_directories(AOptions.Out);
  const auto path = [&](const char* AName) { return (fs::path(AOptions.Out) / AName).string(); };

  std::unique_ptr<TkyxGraph3D> graph = Graph3DGallery_GraphMake(AOptions.Dpi);
  TGraph3DGalleryHill hill(graph.get());
  std::string json = "{\"dpi\": " + std::to_string(AOptions.Dpi) + ",\n\"surface\": ";

  // The waterfall's view.
  graph->BeginUpdate();
  TkyxProjection* projection = graph->Projection();
  Graph3DGallery_WaterfallViewSet(*projection);
  projection->ResolutionPixelsSet(1);
  graph->Header()->CaptionSet("Gaussian hill");
  graph->EndUpdate();
  json += Graph3DGallery_GraphShot(*graph, AOptions.Dpi, path("surface.png"));

  // The default rotation seen through the perspective division.
  graph->BeginUpdate();
  projection->Lock();
  projection->DimetricSet(false);
  projection->AlphaDegSet(60);
  projection->BetaDegSet(-30);
  projection->ZoomPercentSet(100);
  projection->Perspective()->FieldOfView__degSet(20);
  projection->Perspective()->EnabledSet(true);
  projection->Unlock();
  graph->Header()->CaptionSet("Gaussian hill in perspective");
  graph->EndUpdate();
  json += ",\n\"depth\": " + Graph3DGallery_GraphShot(*graph, AOptions.Dpi, path("depth.png"));

  // The waterfall: slices over levels that decay with time, legend hidden.
  std::vector<double> xs, zs;
  for (int32_t i = 0; i <= 100; i += 2) xs.push_back(i);
  for (int32_t k = 0; k <= 100; k += 5) zs.push_back(k);
  graph->BeginUpdate();
  Graph3DGallery_WaterfallViewSet(*projection);  // dimetric: the perspective goes off
  graph->Surface()->RenderLevelMaxSet(0);
  graph->Surface()->GridColorSet(clSilver);
  graph->Legend()->VisibleSet(false);
  graph->PaintModeSet(kyxgpmSlicesY);
  graph->DataPointsInit(xs, zs, Graph3DGallery_DecayingLevels(xs, zs));
  graph->Header()->CaptionSet("Waterfall");
  graph->EndUpdate();
  json += ",\n\"slices\": " + Graph3DGallery_GraphShot(*graph, AOptions.Dpi, path("slices.png"));
  const int32_t width = graph->Width();
  const int32_t height = graph->Height();
  graph.reset();

  // The plot: Y is X, coloured from blue to red.
  struct TPlotScene : TObject {
    void DataLoad(TkyxPlot3D* APlot) {
      APlot->_SurfaceLoad({0, CGraph3DGallery_PlotWidth}, {0, CGraph3DGallery_PlotHeight}, {{0, 0}, {400, 400}},
                          false);
    }
    TColor ColorOfY(const double& AY) {
      const int32_t red = static_cast<int32_t>(std::floor(255 * AY / 400));
      return static_cast<TColor>(red | (255 - red) << 16);
    }
  } plotScene;
  std::unique_ptr<TkyxPlot3D> plot(Create<TkyxPlot3D>(static_cast<TComponent*>(nullptr)));
  plot->SetBounds(0, 0, CGraph3DGallery_PlotWidth, CGraph3DGallery_PlotHeight);
  plot->OnPlotDataLoad = TkyxPlot3DDataLoadEvent::Of(&plotScene, &TPlotScene::DataLoad);
  plot->OnAxisYColorGet = TkyxPlot3DAxisYColorGetEvent::Of(&plotScene, &TPlotScene::ColorOfY);
  plot->DataInvalidate();
  TBitmap plotPicture;
  plotPicture.SetPixelFormat(pf32bit);
  plotPicture.SetSize(CGraph3DGallery_PlotWidth, CGraph3DGallery_PlotHeight);
  plot->PaintTo(*plotPicture.Canvas(), 0, 0);
  plot.reset();
  Graph3DGallery_PngSave(plotPicture, path("plot.png"));
  json += ",\n\"plot\": {\"width\": " + std::to_string(plotPicture.Width()) +
          ", \"height\": " + std::to_string(plotPicture.Height()) + "}\n}\n";

  std::ofstream out(path("scene.json"), std::ios::binary | std::ios::trunc);
  out << json;
  out.close();
  if (!out) throw std::runtime_error("Cannot write " + path("scene.json"));

  std::printf("dpi=%d\nwidth=%d\nheight=%d\nsurface=%s\ndepth=%s\nslices=%s\nplot=%s\nscene=%s\n",
              AOptions.Dpi, width, height, path("surface.png").c_str(), path("depth.png").c_str(),
              path("slices.png").c_str(), path("plot.png").c_str(), path("scene.json").c_str());
  return CGraph3DGallery_ExitOk;
}

}  // namespace
}  // namespace kyx

int main(int argc, char** argv) {
  using namespace kyx;
  TGraph3DGalleryOptions options;
  if (!Graph3DGallery_OptionsParse(argc, argv, options)) {
    std::fputs(CGraph3DGallery_Usage, stderr);
    return CGraph3DGallery_ExitUsage;
  }
  // A rig without a display: offscreen unless the caller chose a platform.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int exitCode = CGraph3DGallery_ExitFailed;
  {
    TQtApplication application(argc, argv);
    kyxGraph3D_Register();
    kyxPlots_Register();
    TkyxUnitController* units = TkyxUnitController::Instance();
    try {
      if (units->InitializeUnits()) exitCode = Graph3DGallery_Run(options);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kyx-graph3d-gallery: %s\n", e.what());
      exitCode = CGraph3DGallery_ExitFailed;
    }
    units->FinalizeUnits();
  }
  return exitCode;
}
