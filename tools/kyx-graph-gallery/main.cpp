// kyx-graph-gallery: the graph scene, painted offscreen by the graph control
// and saved as an image file for a person to look at.
//
//   kyx-graph-gallery --out DIR [--dpi N] [--format EXT]
//   kyx-graph-gallery --out DIR --series FILE [--pen N] [--dpi N] [--format EXT]
//
// The graph is 640 x 480 pixels of a 96-dpi screen: a bottom axis from 20 to
// 20000 "Hz" on logarithmic decades, a left axis from -30 to 10 "dB", their
// grids, a header, three curves (straight, stepped and spline), a bottom
// legend of three entries (the second selected, the others faded) and a
// block comment with a link. At N pixels per inch (96 unless given,
// 24..1200) the screen is taken to have that density: the control, its
// margins and its fonts grow by N / 96.
//
// With --series the graph shows one straight curve of the values in FILE
// instead (little-endian float64 pairs x, y; at most 1,000,000) on linear
// axes fitted to them with 5 % margins, without legend and comment; its pen
// is N points thick (1..5; the curve's own default, 3, unless given).
//
// DIR (made when missing) receives scene_<N>.<EXT> written by the graph's
// own Save (EXT "png" unless given: any extension the graph can save), and
// scene.json with the geometry of the saved picture:
//   {"dpi": 96, "width": 640, "height": 480,
//    "graphRect": [l, t, r, b],
//    "legend": [{"text": "Left", "rect": [l, t, r, b], "selected": false}, ...],
//    "comment": {"rect": [l, t, r, b], "text": [l, t, r, b], "arrow": [l, t, r, b]},
//    "labels": [{"axis": "bottom", "text": "20", "rect": [l, t, r, b], "bold": false}, ...],
//    "axes": {"bottom": {"type": "logarithmic", "rangeFrom": 20, "rangeTo": 20000,
//                        "FBoundFrom": .., "FCoordBoundFrom": .., "FRatio": ..}, ...},
//    "curves": [{"caption": "Left", "color": [r, g, b], "interpolation": "straight",
//                "pen_pt": 3, "selected": false, "axisX": "bottom", "axisY": "left",
//                "points": 60}, ...]}
// Rectangles are [left, top, right, bottom] in pixels of the picture; the
// labels are the placed scale labels of the four axes, in placing order.
// "comment" is null in the series scene. Each axis gives its line's mapping
// of values to pixels as the graph used it: a value v (its natural
// logarithm on a logarithmic axis) lies at the pixel coordinate
// FCoordBoundFrom + (v - FBoundFrom) * FRatio; "valid" is false (and the
// three numbers 0) for an axis whose range has no extent. Numbers are
// written with all the digits that give them back exactly.
//
// Output, key=value lines: dpi, width, height, labels (their number),
// curves (their number), image and json (the files written).
//
// Runs without a display: QT_QPA_PLATFORM is offscreen unless set. The
// interface font is DejaVu Sans loaded from its file.
//
// Exit codes: 0 done, 1 a failure (the reason on standard error, e.g. an
// extension the graph cannot save, a series file that cannot be read or
// whose size is not a whole number of 16-byte pairs), 2 bad arguments.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphComment_BlockFloat.h"
#include "lib/Graph/kyxGraphComments.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Comments.h"
#include "lib/Graph/kyxCoordTransform_Linear.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "lib/Graph/kyxGraphLayer_Legend.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraph_Registration.h"
#include "platform/qt/QtApplication.h"
#include "platform/qt/QtFonts.h"
#include "platform/rtl/Screen.h"
#include "tools/kyx-graph-gallery/kyxGraphScene.h"

namespace kyx {
namespace {

constexpr int CGraphGalleryTool_ExitOk = 0;
constexpr int CGraphGalleryTool_ExitFailed = 1;
constexpr int CGraphGalleryTool_ExitUsage = 2;

const char* const CGraphGalleryTool_Usage =
    "usage: kyx-graph-gallery --out DIR [--dpi N] [--format EXT]\n"
    "       kyx-graph-gallery --out DIR --series FILE [--pen N] [--dpi N] [--format EXT]\n";
const char* const CGraphGalleryTool_FontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct TGraphGalleryToolOptions {
  int32_t Dpi = 96;
  std::string Out;
  std::string Format = "png";
  std::string Series;
  // 0: the curve's own thickness.
  int32_t Pen_pt = 0;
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
    } else if (arg == "--format") {
      AOptions.Format = value;
      // An extension: no dot, no path.
      if (AOptions.Format.empty() || AOptions.Format.find_first_of("./") != std::string::npos) return false;
    } else if (arg == "--series") {
      AOptions.Series = value;
      if (AOptions.Series.empty()) return false;
    } else if (arg == "--pen") {
      char* end = nullptr;
      const long pen = std::strtol(value, &end, 10);
      if (end == value || *end != '\0' || pen < 1 || pen > 5) return false;
      AOptions.Pen_pt = static_cast<int32_t>(pen);
    } else {
      return false;
    }
  }
  // A pen belongs to the series' curve.
  if (AOptions.Pen_pt != 0 && AOptions.Series.empty()) return false;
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

std::string GraphGalleryTool_JsonRect(const TRect& ARect) {
  return "[" + std::to_string(ARect.Left) + ", " + std::to_string(ARect.Top) + ", " + std::to_string(ARect.Right) +
         ", " + std::to_string(ARect.Bottom) + "]";
}

// AValue with the fewest digits that read back as AValue, '.' whatever the
// locale.
std::string GraphGalleryTool_JsonNumber(double AValue) {
  char text[32];
  const std::to_chars_result r = std::to_chars(text, text + sizeof(text), AValue);
  return std::string(text, r.ptr);
}

const char* const CGraphGalleryTool_AxisNames[] = {"bottom", "top", "left", "right"};

// The axes of AGraph in the order of CGraphGalleryTool_AxisNames, each with
// its range and its line's mapping of values to pixels.
std::string GraphGalleryTool_AxesJson(TkyxGraph& AGraph) {
  std::string json = "{";
  for (int32_t i = 0; i < TkyxGraphLayer_Axis_ByPositionCustom::Count; ++i) {
    TkyxGraphLayer_AxisLine_Base* line = AGraph.Axis()->ItemGet(i)->AxisLineGet();
    const TkyxCoordTransform_Linear* transform = line->CoordToDataTransformGet();
    // The line's own mapping, as it converts.
    const bool valid = transform->IsValid();
    json += std::string(i > 0 ? ",\n  " : "\n  ") + "\"" + CGraphGalleryTool_AxisNames[i] + "\": {\"type\": \"" +
            (line->AxisTypeGet() == gatLogarithmic ? "logarithmic" : "linear") +
            "\", \"rangeFrom\": " + GraphGalleryTool_JsonNumber(line->Range_FromGet()) +
            ", \"rangeTo\": " + GraphGalleryTool_JsonNumber(line->Range_ToGet()) +
            ", \"valid\": " + (valid ? "true" : "false") +
            ", \"FBoundFrom\": " + GraphGalleryTool_JsonNumber(valid ? transform->BoundFrom() : 0) +
            ", \"FCoordBoundFrom\": " + GraphGalleryTool_JsonNumber(valid ? transform->CoordBoundFrom() : 0) +
            ", \"FRatio\": " + GraphGalleryTool_JsonNumber(valid ? transform->Ratio() : 0) + "}";
  }
  return json + "}";
}

// The line layers of AGraph's curves in item order, each with its caption,
// colour, joining, pen, selection, axes and number of points.
std::string GraphGalleryTool_CurvesJson(TkyxGraph& AGraph, size_t& ACurves) {
  std::string json = "[";
  ACurves = 0;
  TkyxGraphLayer_DataLayers* layers = AGraph.DataLayersExisting();
  for (int32_t i = 0; layers != nullptr && i < layers->Count(); ++i) {
    TkyxGraphLayer_DataLayersItem* item = layers->ItemGet(i);
    auto* line = dynamic_cast<TkyxGraphLayer_Data_Line*>(item->DataLayerGet());
    if (line == nullptr) continue;
    const auto color = static_cast<uint32_t>(line->ColorGet());
    static const char* const CInterpolations[] = {"straight", "spline", "stepped"};
    json += std::string(ACurves > 0 ? ",\n  " : "\n  ") + "{\"caption\": " +
            GraphGalleryTool_JsonString(item->CaptionGet()) + ", \"color\": [" + std::to_string(color & 0xFF) +
            ", " + std::to_string((color >> 8) & 0xFF) + ", " + std::to_string((color >> 16) & 0xFF) +
            "], \"interpolation\": \"" + CInterpolations[line->InterpolationGet()] +
            "\", \"pen_pt\": " + std::to_string(line->CurveThickness__ptGet()) +
            ", \"selected\": " + (line->SelectedGet() ? "true" : "false") + ", \"axisX\": \"" +
            (line->AxisXCustom() ? "top" : "bottom") + "\", \"axisY\": \"" + (line->AxisYCustom() ? "right" : "left") +
            "\", \"points\": " + std::to_string(line->DataPointsGet()->Count()) + "}";
    ++ACurves;
  }
  return json + "]";
}

// The geometry of the picture the graph painted last (see above).
std::string GraphGalleryTool_SceneJson(TkyxGraph& AGraph, int32_t ADpi, size_t& ALabels, size_t& ACurves) {
  std::string json = "{\"dpi\": " + std::to_string(ADpi) + ", \"width\": " + std::to_string(AGraph.Width()) +
                     ", \"height\": " + std::to_string(AGraph.Height()) +
                     ",\n \"graphRect\": " + GraphGalleryTool_JsonRect(AGraph.GraphRect()) + ",\n \"legend\": [";
  TkyxGraphLayer_Legend_Items* entries = AGraph.LegendBottom()->ItemsGet();
  for (int32_t i = 0; i < entries->Count(); ++i) {
    const TkyxGraphLayer_Legend_Item* entry = entries->ItemGet(i);
    json += std::string(i > 0 ? ",\n  " : "\n  ") + "{\"text\": " +
            GraphGalleryTool_JsonString(entries->ItemGet(i)->DisplayName()) +
            ", \"rect\": " + GraphGalleryTool_JsonRect(entry->PaintRect()) +
            ", \"selected\": " + (entry->SelectedGet() ? "true" : "false") + "}";
  }
  json += "],\n \"comment\": ";
  TkyxGraphComments* comments = AGraph.Comments()->GraphCommentsGet();
  auto* note = comments->Count() > 0 ? dynamic_cast<TkyxGraphComment_BlockFloat*>(comments->ItemGet(0)) : nullptr;
  if (note != nullptr) {
    json += "{\"rect\": " + GraphGalleryTool_JsonRect(note->CommentRect()) +
            ", \"text\": " + GraphGalleryTool_JsonRect(note->TextRect());
    TkyxGraphComment_Links* links = note->LinksExisting();
    if (links != nullptr && links->Count() > 0)
      json += ", \"arrow\": " + GraphGalleryTool_JsonRect(links->ItemGet(0)->ArrowRectGet());
    json += "}";
  } else {
    json += "null";
  }
  json += ",\n \"labels\": [";
  ALabels = 0;
  for (int32_t i = 0; i < TkyxGraphLayer_Axis_ByPositionCustom::Count; ++i) {
    TkyxGraphLayer_Axis* axis = AGraph.Axis()->ItemGet(i);
    for (const TkyxGraphLayer_ScaleText_DrawInfo& info : axis->ScaleTextGet()->DrawInfosGet()) {
      json += std::string(ALabels > 0 ? ",\n  " : "\n  ") + "{\"axis\": \"" + CGraphGalleryTool_AxisNames[i] +
              "\", \"text\": " + GraphGalleryTool_JsonString(info.Text) +
              ", \"rect\": " + GraphGalleryTool_JsonRect(info.Rect) +
              ", \"bold\": " + (info.FontStyles.Contains(fsBold) ? "true" : "false") + "}";
      ++ALabels;
    }
  }
  json += "],\n \"axes\": " + GraphGalleryTool_AxesJson(AGraph);
  json += ",\n \"curves\": " + GraphGalleryTool_CurvesJson(AGraph, ACurves);
  return json + "}\n";
}

int GraphGalleryTool_Run(const TGraphGalleryToolOptions& AOptions) {
  QtFontFileLoad(CGraphGalleryTool_FontPath);
  // The screen of the scene's density, for the graph's whole life: its
  // fonts and the canvas of its picture take it.
  TScreenDensityScope density(AOptions.Dpi);
  const std::string imagePath =
      (std::filesystem::path(AOptions.Out) / ("scene_" + std::to_string(AOptions.Dpi) + "." + AOptions.Format))
          .string();
  const std::string jsonPath = (std::filesystem::path(AOptions.Out) / "scene.json").string();

  // A series file that cannot be read fails before anything is written.
  TGraphSceneSeries series;
  if (!AOptions.Series.empty()) series = GraphSceneSeriesRead(AOptions.Series);
  std::unique_ptr<TkyxGraph> graph(Create<TkyxGraph>(static_cast<TComponent*>(nullptr)));
  const int32_t width = MulDiv(CGraphScene_Width, AOptions.Dpi, 96);
  const int32_t height = MulDiv(CGraphScene_Height, AOptions.Dpi, 96);
  if (AOptions.Series.empty())
    GraphSceneBuild(*graph, width, height, AOptions.Dpi);
  else
    GraphSceneSeriesBuild(*graph, width, height, AOptions.Dpi, series, static_cast<uint8_t>(AOptions.Pen_pt));
  std::filesystem::create_directories(AOptions.Out);
  graph->Save(imagePath);
  size_t labels = 0;
  size_t curves = 0;
  const std::string json = GraphGalleryTool_SceneJson(*graph, AOptions.Dpi, labels, curves);

  std::ofstream out(jsonPath, std::ios::binary | std::ios::trunc);
  out << json;
  out.close();
  if (!out) throw std::runtime_error("Cannot write " + jsonPath);

  std::printf("dpi=%d\nwidth=%d\nheight=%d\nlabels=%zu\ncurves=%zu\nimage=%s\njson=%s\n", AOptions.Dpi,
              graph->Width(), graph->Height(), labels, curves, imagePath.c_str(), jsonPath.c_str());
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
