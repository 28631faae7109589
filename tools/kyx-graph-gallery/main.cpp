// kyx-graph-gallery: the graph's stand-in host with every element of the
// graph's basics painted offscreen, saved for a person to look at.
//
//   kyx-graph-gallery --out DIR [--dpi N]
//
// The host is 640 x 480 screen pixels with a bottom axis from 20 to 20000
// "Hz" on logarithmic decades, a left axis from -10 to 10 "dB", their grids
// and reference lines, a header, a description, a block comment with two
// links, in design mode with the header selected. It is painted as a printer
// would paint it: onto a canvas of N pixels per inch (96 unless given,
// 24..1200) whose size is the host's scaled by N / 96, while the screen
// stays at 96, so sizes given in screen pixels are converted.
//
// DIR (made when missing) receives graph.png and labels.json, one object per
// placed scale label of the four axes, in placing order:
//   {"axis": "bottom", "text": "20", "rect": [58, 433, 75, 447], "bold": false}
// with rect the label's box grown by one pixel, [left, top, right, bottom].
//
// Output, key=value lines: dpi, width, height (the picture's size), labels
// (their number), png and json (the files written).
//
// Runs without a display: QT_QPA_PLATFORM is offscreen unless set. The font
// is DejaVu Sans loaded from its file (the interface font's stand-in).
//
// Exit codes: 0 done, 1 a failure (the reason on standard error), 2 bad
// arguments.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Graph/kyxGraphComment_BlockFloat.h"
#include "lib/Graph/kyxGraphComments.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Comments.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraph_Registration.h"
#include "platform/qt/QtApplication.h"
#include "platform/qt/QtFonts.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Picture.h"
#include "tools/rig-graph/kyxGraphHost.h"

namespace kyx {
namespace {

constexpr int CGraphGalleryTool_ExitOk = 0;
constexpr int CGraphGalleryTool_ExitFailed = 1;
constexpr int CGraphGalleryTool_ExitUsage = 2;

const char* const CGraphGalleryTool_Usage = "usage: kyx-graph-gallery --out DIR [--dpi N]\n";
const char* const CGraphGalleryTool_FontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The host in screen pixels, and its plotting rectangle.
constexpr TRect CGraphGalleryTool_Bounds{0, 0, 640, 480};
constexpr TRect CGraphGalleryTool_GraphRect{70, 50, 610, 410};

struct TGraphGalleryToolOptions {
  int32_t Dpi = 96;
  std::string Out;
};

bool GraphGalleryTool_OptionsParse(int argc, char** argv, TGraphGalleryToolOptions& AOptions) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (arg == "--dpi") {
      char* end = nullptr;
      const long dpi = std::strtol(value, &end, 10);
      if (end == value || *end != '\0' || dpi < 24 || dpi > 1200) return false;
      AOptions.Dpi = static_cast<int32_t>(dpi);
    } else if (arg == "--out") {
      AOptions.Out = value;
    } else {
      return false;
    }
  }
  return !AOptions.Out.empty();
}

// AText as a JSON string.
std::string GraphGalleryTool_JsonString(const std::string& AText) {
  std::string out = "\"";
  for (const char c : AText) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

TRect GraphGalleryTool_Scaled(const TRect& ARect, int32_t ADpi) {
  return {MulDiv(ARect.Left, ADpi, 96), MulDiv(ARect.Top, ADpi, 96), MulDiv(ARect.Right, ADpi, 96),
          MulDiv(ARect.Bottom, ADpi, 96)};
}

// Everything the gallery shows, on the host.
void GraphGalleryTool_HostFill(TkyxGraphHost& AHost) {
  AHost.ModeSet(gmDesign);
  AHost.IDSet("Gallery");

  TkyxGraphLayer_Axis* bottom = AHost.Axis_Bottom();
  bottom->AxisLineGet()->AxisTypeSet(gatLogarithmic);
  bottom->AxisLineGet()->RangeSet(20, 20000, 0);
  bottom->ScaleLinesGet()->Logarithmic_Base10Set(true);
  bottom->ScaleTextGet()->UnitsNameSet("Hz");
  bottom->AxisTextGet()->CaptionSet("Frequency");

  TkyxGraphLayer_Axis* left = AHost.Axis_Left();
  left->AxisLineGet()->AxisTypeSet(gatNormal);
  left->AxisLineGet()->RangeSet(-10, 10, 0);
  left->ScaleLinesGet()->StepSet(2);
  left->ScaleTextGet()->UnitsNameSet("dB");
  left->AxisTextGet()->CaptionSet("Level");
  // The reference line of the bottom axis at 0 dB, the left one's at 1 kHz.
  bottom->ScaleLineGet()->PerpendicularAxisSet(gapLeft);
  bottom->ScaleLineGet()->PerpendicularValueSet(0);
  left->ScaleLineGet()->PerpendicularAxisSet(gapBottom);
  left->ScaleLineGet()->PerpendicularValueSet(1000);
  for (TkyxGraphLayer_Axis* axis : {bottom, left}) {
    axis->ScaleLinesGet()->VisibleSet(true);
    axis->ScaleLineGet()->VisibleSet(true);
  }

  AHost.HeaderText()->CaptionSet("Frequency response");
  // Both texts stand above the plotting area: the header higher up.
  AHost.HeaderText()->SpaceSet(24);
  AHost.Description()->CaptionSet("Gallery of the graph's basics: axes, grid, reference lines, texts and comments");

  auto* note = Create<TkyxGraphComment_BlockFloat>(static_cast<TPersistent*>(&AHost));
  note->Data_XSet(200);
  note->Data_YSet(7);
  note->WidthSet(170);
  note->TextSet("Two links: the resonance and the roll-off");
  AHost.Comments()->GraphCommentsGet()->Append(note, AHost.ID());
  const double ends[2][2] = {{80, 3}, {12000, -6}};
  for (const auto& end : ends) {
    auto* link = Create<TkyxGraphComment_Link>(static_cast<TPersistent*>(&AHost));
    link->LinksSet(note->LinksGet());
    link->LinkEndXSet(end[0]);
    link->LinkEndYSet(end[1]);
    note->LinksGet()->Append(link);
  }

  AHost.HeaderText()->SelectedSet(true);
}

std::string GraphGalleryTool_LabelsJson(TkyxGraphHost& AHost, size_t& ACount) {
  static const char* const CAxisNames[] = {"bottom", "top", "left", "right"};
  std::string json = "[\n";
  ACount = 0;
  bool first = true;
  for (int32_t i = 0; i < TkyxGraphLayer_Axis_ByPositionCustom::Count; ++i) {
    TkyxGraphLayer_Axis* axis = AHost.AxisByPosition(static_cast<TkyxGraphAxisPosition>(i));
    for (const TkyxGraphLayer_ScaleText_DrawInfo& info : axis->ScaleTextGet()->DrawInfosGet()) {
      if (!first) json += ",\n";
      first = false;
      ++ACount;
      json += "{\"axis\": \"" + std::string(CAxisNames[i]) + "\", \"text\": " +
              GraphGalleryTool_JsonString(info.Text) + ", \"rect\": [" + std::to_string(info.Rect.Left) + ", " +
              std::to_string(info.Rect.Top) + ", " + std::to_string(info.Rect.Right) + ", " +
              std::to_string(info.Rect.Bottom) + "], \"bold\": " +
              (info.FontStyles.Contains(fsBold) ? "true" : "false") + "}";
    }
  }
  return json + "\n]\n";
}

int GraphGalleryTool_Run(const TGraphGalleryToolOptions& AOptions) {
  QtFontFileLoad(CGraphGalleryTool_FontPath);
  std::filesystem::create_directories(AOptions.Out);
  const std::string pngPath = (std::filesystem::path(AOptions.Out) / "graph.png").string();
  const std::string jsonPath = (std::filesystem::path(AOptions.Out) / "labels.json").string();

  const TRect bounds = GraphGalleryTool_Scaled(CGraphGalleryTool_Bounds, AOptions.Dpi);
  TBitmap picture;
  picture.SetPixelFormat(pf32bit);
  picture.SetSize(bounds.Width(), bounds.Height());
  TCanvas& canvas = *picture.Canvas();
  canvas.Font()->SetPixelsPerInch(AOptions.Dpi);

  auto* host = Create<TkyxGraphHost>(static_cast<TComponent*>(nullptr));
  std::string json;
  size_t labels = 0;
  try {
    host->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
    host->GraphRectSet(GraphGalleryTool_Scaled(CGraphGalleryTool_GraphRect, AOptions.Dpi));
    // The elements lay out on the picture's canvas, also outside painting.
    host->GraphCanvasSet(&canvas);
    GraphGalleryTool_HostFill(*host);
    host->GraphPaintTo(canvas);
    json = GraphGalleryTool_LabelsJson(*host, labels);
  } catch (...) {
    delete host;
    throw;
  }
  delete host;

  TPngImage png;
  png.Assign(&picture);
  png.SetTransparent(false);
  png.SaveToFile(pngPath);

  std::ofstream out(jsonPath, std::ios::binary | std::ios::trunc);
  out << json;
  out.close();
  if (!out) throw std::runtime_error("Cannot write " + jsonPath);

  std::printf("dpi=%d\nwidth=%d\nheight=%d\nlabels=%zu\npng=%s\njson=%s\n", AOptions.Dpi, picture.Width(),
              picture.Height(), labels, pngPath.c_str(), jsonPath.c_str());
  return CGraphGalleryTool_ExitOk;
}

}  // namespace
}  // namespace kyx

int main(int argc, char** argv) {
  using namespace kyx;
  TGraphGalleryToolOptions options;
  if (!GraphGalleryTool_OptionsParse(argc, argv, options)) {
    std::fputs(CGraphGalleryTool_Usage, stderr);
    return CGraphGalleryTool_ExitUsage;
  }
  // A rig without a display: offscreen unless the caller chose a platform.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int exitCode = CGraphGalleryTool_ExitFailed;
  {
    TQtApplication application(argc, argv);
    kyxGraph_Register();
    TkyxUnitController* units = TkyxUnitController::Instance();
    try {
      if (units->InitializeUnits()) exitCode = GraphGalleryTool_Run(options);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kyx-graph-gallery: %s\n", e.what());
      exitCode = CGraphGalleryTool_ExitFailed;
    }
    units->FinalizeUnits();
  }
  return exitCode;
}
