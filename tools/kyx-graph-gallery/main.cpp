// kyx-graph-gallery: the graph scene, painted offscreen by the graph control
// and saved as an image file for a person to look at.
//
//   kyx-graph-gallery --out DIR [--dpi N] [--format EXT]
//   kyx-graph-gallery --out DIR --series FILE [--pen N] [--dpi N] [--format EXT]
//   kyx-graph-gallery --out DIR --live CxN [--seconds S] [--rate R]
//   kyx-graph-gallery --out DIR --interact
//
// The graph is 640 x 480 pixels of a 96-dpi screen: a bottom axis from 20 to
// 20000 "Hz" on logarithmic decades, a left axis from -30 to 10 "dB", their
// grids, a header, three curves (straight with its area below, stepped and
// spline), a bottom legend of three entries (the second selected, the
// others faded) and a block comment with a link. At N pixels per inch (96 unless given,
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
//    "rangeSelection": {"rect": [l, t, r, b]},
//    "axes": {"bottom": {"type": "logarithmic", "rangeFrom": 20, "rangeTo": 20000,
//                        "FBoundFrom": .., "FCoordBoundFrom": .., "FRatio": ..}, ...},
//    "curves": [{"caption": "Left", "color": [r, g, b], "interpolation": "straight",
//                "pen_pt": 3, "selected": false, "axisX": "bottom", "axisY": "left",
//                "points": 60, "areas": "below"}, ...]}
// Rectangles are [left, top, right, bottom] in pixels of the picture; the
// labels are the placed scale labels of the four axes, in placing order.
// "comment" and "rangeSelection" are null in the series scene. Each axis gives its line's mapping
// of values to pixels as the graph used it: a value v (its natural
// logarithm on a logarithmic axis) lies at the pixel coordinate
// FCoordBoundFrom + (v - FBoundFrom) * FRatio; "valid" is false (and the
// three numbers 0) for an axis whose range has no extent. Numbers are
// written with all the digits that give them back exactly.
//
// Output, key=value lines: dpi, width, height, labels (their number),
// curves (their number), image and json (the files written).
//
// With --live the graph (the scene's size at 96 dpi) is shown in a form and
// kept fed for S seconds (2 unless given, 0.1..60) of the real clock: C
// curves (1..64) of N values each (2..1048576) from double-vector data
// slots (see kyxGraphLive.h; one curve shows both its areas), bound by one
// data-series manager. A timer of R Hz (200 unless given, 1..1000) writes
// new values into every slot and calls the manager's UpdateAll, which
// repaints the graph at once when its repaint is due (at most 50 times a
// second, never within 5 ms of the last one's end); between those the
// ordinary paint cycle of the event loop repaints. DIR receives live.json:
//   {"curves": 8, "points": 32768, "seconds": 2, "rate": 200,
//    "updates": 394, "immediateRepaints": 98, "paints": 101,
//    "minStartToStart_ms": 20.01, "minEndToStart_ms": 12.3, "medianPaint_ms": 4.2}
// updates counts the UpdateAll calls, immediateRepaints the paints run
// inside them, paints all paints of the graph; the two gaps are the
// smallest between consecutive immediate repaints, from start to start and
// from the end of one to the start of the next (null with fewer than two);
// medianPaint_ms is the median duration of all paints. Output, key=value
// lines: updates, immediate_repaints, paints, json.
//
// With --interact two scene graphs A and B (the scene at 96 dpi without its
// range selection and with its top and right axes hidden, side by side in
// one shown form; the same axis captions
// and units, so that the plot synchroniser pairs their axes) are driven by
// the window system's own mouse events on A's widget: a Shift drag from
// 200 Hz to 2 kHz selects a range, the mouse rests inside it until the
// hint shows, two wheel notches zoom A about 1 kHz, and a move puts A's
// cross lines on the nearest point of a curve. DIR receives interact.json:
//   {"rangeSelection": {"axis": "Frequency\u00a0(Bottom)", "From_": 199.2,
//                       "To_": 2004.1, "Delta_": 1804.9, "hint": "..."},
//    "bottomRangeA": [from, to], "bottomRangeB": [from, to],
//    "crossLinesA": 1000.0, "crossLinesB": 1000.0}
// the bottom axis's data range of A's selection and the graph's hint text
// while the mouse rests in it, both graphs' bottom ranges after the zoom,
// and the bottom values of both graphs' cross lines after the move.
// Output, key=value lines: from, to, json.
//
// Runs without a display: QT_QPA_PLATFORM is offscreen unless set. The
// interface font is DejaVu Sans loaded from its file.
//
// Exit codes: 0 done, 1 a failure (the reason on standard error, e.g. an
// extension the graph cannot save, a series file that cannot be read or
// whose size is not a whole number of 16-byte pairs), 2 bad arguments.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphComment_BlockFloat.h"
#include "lib/Graph/kyxGraphData_DataSeriesManager.h"
#include "lib/Graph/kyxGraphComments.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Comments.h"
#include "lib/Graph/kyxCoordTransform_Linear.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "lib/Graph/kyxGraph_AxisDataRanges.h"
#include "lib/Graph/kyxGraphLayer_CrossLines.h"
#include "lib/Graph/kyxGraphLayer_Legend.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_RangeSelection.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraph_Registration.h"
#include "lib/Graph/kyxPlotSyncManager.h"
#include "platform/qt/QtApplication.h"
#include "platform/qt/QtFonts.h"
#include "platform/qt/QtTestInput.h"
#include "platform/rtl/ExtTimer.h"
#include "platform/rtl/Forms.h"
#include "platform/rtl/Screen.h"
#include "tools/kyx-graph-gallery/kyxGraphLive.h"
#include "tools/kyx-graph-gallery/kyxGraphScene.h"

namespace kyx {
namespace {

constexpr int CGraphGalleryTool_ExitOk = 0;
constexpr int CGraphGalleryTool_ExitFailed = 1;
constexpr int CGraphGalleryTool_ExitUsage = 2;

const char* const CGraphGalleryTool_Usage =
    "usage: kyx-graph-gallery --out DIR [--dpi N] [--format EXT]\n"
    "       kyx-graph-gallery --out DIR --series FILE [--pen N] [--dpi N] [--format EXT]\n"
    "       kyx-graph-gallery --out DIR --live CxN [--seconds S] [--rate R]\n"
    "       kyx-graph-gallery --out DIR --interact\n";
const char* const CGraphGalleryTool_FontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct TGraphGalleryToolOptions {
  int32_t Dpi = 96;
  std::string Out;
  std::string Format = "png";
  std::string Series;
  // 0: the curve's own thickness.
  int32_t Pen_pt = 0;
  // The live run: curves x points (0 curves: no live run), its length and
  // the rate of the slots' updates; Seconds and Rate_Hz 0 when not given.
  int32_t LiveCurves = 0;
  int32_t LivePoints = 0;
  double Seconds = 0;
  int32_t Rate_Hz = 0;
  bool DpiGiven = false;
  bool FormatGiven = false;
  bool Interact = false;
};

// The whole of AText as a whole number in AMin..AMax.
bool GraphGalleryTool_IntegerParse(const char* AText, long AMin, long AMax, int32_t& AValue) {
  char* end = nullptr;
  const long value = std::strtol(AText, &end, 10);
  if (end == AText || *end != '\0' || value < AMin || value > AMax) return false;
  AValue = static_cast<int32_t>(value);
  return true;
}

// "CxN": C curves of N points.
bool GraphGalleryTool_LiveParse(const std::string& AText, int32_t& ACurves, int32_t& APoints) {
  const size_t x = AText.find('x');
  if (x == std::string::npos) return false;
  return GraphGalleryTool_IntegerParse(AText.substr(0, x).c_str(), 1, 64, ACurves) &&
         GraphGalleryTool_IntegerParse(AText.substr(x + 1).c_str(), 2, 1048576, APoints);
}

bool GraphGalleryTool_OptionsParse(int argc, char** argv, TGraphGalleryToolOptions& AOptions) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--interact") {
      AOptions.Interact = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (arg == "--dpi") {
      if (!GraphGalleryTool_IntegerParse(value, 24, 1200, AOptions.Dpi)) return false;
      AOptions.DpiGiven = true;
    } else if (arg == "--out") {
      AOptions.Out = value;
    } else if (arg == "--format") {
      AOptions.Format = value;
      // An extension: no dot, no path.
      if (AOptions.Format.empty() || AOptions.Format.find_first_of("./") != std::string::npos) return false;
      AOptions.FormatGiven = true;
    } else if (arg == "--series") {
      AOptions.Series = value;
      if (AOptions.Series.empty()) return false;
    } else if (arg == "--pen") {
      if (!GraphGalleryTool_IntegerParse(value, 1, 5, AOptions.Pen_pt)) return false;
    } else if (arg == "--live") {
      if (!GraphGalleryTool_LiveParse(value, AOptions.LiveCurves, AOptions.LivePoints)) return false;
    } else if (arg == "--seconds") {
      char* end = nullptr;
      AOptions.Seconds = std::strtod(value, &end);
      if (end == value || *end != '\0' || !(AOptions.Seconds >= 0.1 && AOptions.Seconds <= 60)) return false;
    } else if (arg == "--rate") {
      if (!GraphGalleryTool_IntegerParse(value, 1, 1000, AOptions.Rate_Hz)) return false;
    } else {
      return false;
    }
  }
  // A pen belongs to the series' curve; length and rate to the live run,
  // which takes neither series, resolution nor format.
  if (AOptions.Pen_pt != 0 && AOptions.Series.empty()) return false;
  const bool live = AOptions.LiveCurves > 0;
  if (!live && (AOptions.Seconds != 0 || AOptions.Rate_Hz != 0)) return false;
  if (live && (!AOptions.Series.empty() || AOptions.DpiGiven || AOptions.FormatGiven)) return false;
  // The interaction takes nothing but its folder.
  if (AOptions.Interact && (live || !AOptions.Series.empty() || AOptions.DpiGiven || AOptions.FormatGiven))
    return false;
  if (live && AOptions.Seconds == 0) AOptions.Seconds = 2;
  if (live && AOptions.Rate_Hz == 0) AOptions.Rate_Hz = 200;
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
// colour, joining, pen, selection, axes, number of points and the areas it
// shows ("none", "below", "above" or "both").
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
    static const char* const CAreas[] = {"none", "below", "above", "both"};
    json += std::string(ACurves > 0 ? ",\n  " : "\n  ") + "{\"caption\": " +
            GraphGalleryTool_JsonString(item->CaptionGet()) + ", \"color\": [" + std::to_string(color & 0xFF) +
            ", " + std::to_string((color >> 8) & 0xFF) + ", " + std::to_string((color >> 16) & 0xFF) +
            "], \"interpolation\": \"" + CInterpolations[line->InterpolationGet()] +
            "\", \"pen_pt\": " + std::to_string(line->CurveThickness__ptGet()) +
            ", \"selected\": " + (line->SelectedGet() ? "true" : "false") + ", \"axisX\": \"" +
            (line->AxisXCustom() ? "top" : "bottom") + "\", \"axisY\": \"" + (line->AxisYCustom() ? "right" : "left") +
            "\", \"points\": " + std::to_string(line->DataPointsGet()->Count()) + ", \"areas\": \"" +
            CAreas[line->AreaPositionGet()] + "\"}";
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
  json += "],\n \"rangeSelection\": ";
  TkyxGraphLayer_RangeSelection* range = AGraph.RangeSelection();
  if (range->IsActive())
    json += "{\"rect\": " + GraphGalleryTool_JsonRect(TRect{range->RawCoordFrom().X, range->RawCoordFrom().Y,
                                                                  range->RawCoordTo().X, range->RawCoordTo().Y}) + "}";
  else
    json += "null";
  json += ",\n \"axes\": " + GraphGalleryTool_AxesJson(AGraph);
  json += ",\n \"curves\": " + GraphGalleryTool_CurvesJson(AGraph, ACurves);
  return json + "}\n";
}

// Writes AText to APath, creating AFolder first; a failed write raises.
void GraphGalleryTool_FileWrite(const std::string& AFolder, const std::string& APath, const std::string& AText) {
  std::filesystem::create_directories(AFolder);
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  out << AText;
  out.close();
  if (!out) throw std::runtime_error("Cannot write " + APath);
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

  GraphGalleryTool_FileWrite(AOptions.Out, jsonPath, json);

  std::printf("dpi=%d\nwidth=%d\nheight=%d\nlabels=%zu\ncurves=%zu\nimage=%s\njson=%s\n", AOptions.Dpi,
              graph->Width(), graph->Height(), labels, curves, imagePath.c_str(), jsonPath.c_str());
  return CGraphGalleryTool_ExitOk;
}

// --- The live run -----------------------------------------------------------------

double GraphGalleryTool_Now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs the event loop for AMs milliseconds of the real clock, or until
// ADone answers true; a short sleep between its rounds keeps the wait from
// taking a whole core.
template <class TDone>
void GraphGalleryTool_EventsRun(double AMs, TDone ADone) {
  const double end_ms = GraphGalleryTool_Now_ms() + AMs;
  while (GraphGalleryTool_Now_ms() < end_ms && !ADone()) {
    Application()->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// The graph of the live run: notes when each paint starts and ends, and
// whether it ran inside UpdateAll (an immediate repaint).
class TGraphGalleryLiveGraph : public TkyxGraph {
public:
  using TkyxGraph::TkyxGraph;

  struct TPaint {
    double Start_ms;
    double End_ms;
    bool Immediate;
  };
  std::vector<TPaint> Paints;
  bool InUpdateAll = false;

protected:
  void Paint() override {
    const double start = GraphGalleryTool_Now_ms();
    TkyxGraph::Paint();
    Paints.push_back(TPaint{start, GraphGalleryTool_Now_ms(), InUpdateAll});
  }
};

// The timer's handler: the next generation into the slots, then UpdateAll.
// A failure stops the timer and is raised again after the run.
struct TGraphGalleryLiveTicker : TObject {
  TGraphLiveScene* Scene = nullptr;
  TGraphGalleryLiveGraph* Graph = nullptr;
  TTimer* Timer = nullptr;
  int64_t Updates = 0;
  std::exception_ptr Failure;

  void Tick(TObject*) {
    try {
      Scene->SlotsUpdate();
      ++Updates;
      Graph->InUpdateAll = true;
      Scene->Manager()->UpdateAll();
      Graph->InUpdateAll = false;
    } catch (...) {
      Graph->InUpdateAll = false;
      Timer->SetEnabled(false);
      Failure = std::current_exception();
    }
  }
};

// What live.json reports of the paints (see the top of this file).
struct TGraphGalleryLiveFigures {
  int64_t Immediate = 0;
  double MinStartToStart_ms = -1;  // -1: fewer than two immediate repaints
  double MinEndToStart_ms = -1;
  double MedianPaint_ms = 0;
};

TGraphGalleryLiveFigures GraphGalleryTool_LiveFigures(const std::vector<TGraphGalleryLiveGraph::TPaint>& APaints) {
  TGraphGalleryLiveFigures figures;
  const TGraphGalleryLiveGraph::TPaint* previous = nullptr;
  std::vector<double> durations;
  for (const TGraphGalleryLiveGraph::TPaint& paint : APaints) {
    durations.push_back(paint.End_ms - paint.Start_ms);
    if (!paint.Immediate) continue;
    ++figures.Immediate;
    if (previous != nullptr) {
      const double startToStart = paint.Start_ms - previous->Start_ms;
      const double endToStart = paint.Start_ms - previous->End_ms;
      if (figures.MinStartToStart_ms < 0 || startToStart < figures.MinStartToStart_ms)
        figures.MinStartToStart_ms = startToStart;
      if (figures.MinEndToStart_ms < 0 || endToStart < figures.MinEndToStart_ms) figures.MinEndToStart_ms = endToStart;
    }
    previous = &paint;
  }
  if (!durations.empty()) {
    std::sort(durations.begin(), durations.end());
    const size_t n = durations.size();
    figures.MedianPaint_ms = n % 2 == 1 ? durations[n / 2] : (durations[n / 2 - 1] + durations[n / 2]) / 2;
  }
  return figures;
}

int GraphGalleryTool_LiveRun(const TGraphGalleryToolOptions& AOptions) {
  QtFontFileLoad(CGraphGalleryTool_FontPath);
  TScreenDensityScope density(96);
  const std::string jsonPath = (std::filesystem::path(AOptions.Out) / "live.json").string();

  // The form owns the graph; the scene (made after it) goes first, and with
  // it the manager's links on the graph's curves.
  std::unique_ptr<TForm> form(new TForm(nullptr));
  form->SetClientWidth(CGraphScene_Width);
  form->SetClientHeight(CGraphScene_Height);
  auto* graph = Create<TGraphGalleryLiveGraph>(static_cast<TComponent*>(form.get()));
  graph->SetParent(form.get());
  TGraphLiveScene scene(*graph, CGraphScene_Width, CGraphScene_Height, AOptions.LiveCurves, AOptions.LivePoints);
  // The graph paints only once the form shows (offscreen: nowhere).
  form->Show();
  scene.Manager()->UpdateAll();
  Application()->ProcessMessages();
  graph->Paints.clear();

  TGraphGalleryLiveTicker ticker;
  std::unique_ptr<TTimer> timer(new TTimer(nullptr));
  ticker.Scene = &scene;
  ticker.Graph = graph;
  ticker.Timer = timer.get();
  timer->SetInterval(static_cast<uint32_t>(std::max(1L, std::lround(1000.0 / AOptions.Rate_Hz))));
  timer->SetOnTimer(TNotifyEvent::Of(&ticker, &TGraphGalleryLiveTicker::Tick));
  // The event loop runs the timer and the ordinary repaints.
  GraphGalleryTool_EventsRun(AOptions.Seconds * 1000, [&ticker] { return static_cast<bool>(ticker.Failure); });
  timer->SetEnabled(false);
  if (ticker.Failure) std::rethrow_exception(ticker.Failure);

  const TGraphGalleryLiveFigures figures = GraphGalleryTool_LiveFigures(graph->Paints);
  const auto gap = [](double AValue) {
    return AValue < 0 ? std::string("null") : GraphGalleryTool_JsonNumber(AValue);
  };
  const std::string json =
      "{\"curves\": " + std::to_string(AOptions.LiveCurves) + ", \"points\": " + std::to_string(AOptions.LivePoints) +
      ", \"seconds\": " + GraphGalleryTool_JsonNumber(AOptions.Seconds) + ", \"rate\": " +
      std::to_string(AOptions.Rate_Hz) + ",\n \"updates\": " + std::to_string(ticker.Updates) +
      ", \"immediateRepaints\": " + std::to_string(figures.Immediate) +
      ", \"paints\": " + std::to_string(graph->Paints.size()) +
      ",\n \"minStartToStart_ms\": " + gap(figures.MinStartToStart_ms) +
      ", \"minEndToStart_ms\": " + gap(figures.MinEndToStart_ms) +
      ", \"medianPaint_ms\": " + GraphGalleryTool_JsonNumber(figures.MedianPaint_ms) + "}\n";
  GraphGalleryTool_FileWrite(AOptions.Out, jsonPath, json);
  std::printf("updates=%lld\nimmediate_repaints=%lld\npaints=%zu\njson=%s\n", static_cast<long long>(ticker.Updates),
              static_cast<long long>(figures.Immediate), graph->Paints.size(), jsonPath.c_str());
  return CGraphGalleryTool_ExitOk;
}

// --- The interaction ---------------------------------------------------------------

std::string GraphGalleryTool_JsonRange(TkyxGraph& AGraph) {
  TkyxGraphLayer_AxisLine_Base* line = AGraph.Axis_Bottom()->AxisLineGet();
  return "[" + GraphGalleryTool_JsonNumber(line->Range_FromGet()) + ", " +
         GraphGalleryTool_JsonNumber(line->Range_ToGet()) + "]";
}

int GraphGalleryTool_InteractRun(const TGraphGalleryToolOptions& AOptions) {
  QtFontFileLoad(CGraphGalleryTool_FontPath);
  TScreenDensityScope density(96);
  const std::string jsonPath = (std::filesystem::path(AOptions.Out) / "interact.json").string();

  // The form owns both graphs.
  std::unique_ptr<TForm> form(new TForm(nullptr));
  form->SetClientWidth(2 * CGraphScene_Width);
  form->SetClientHeight(CGraphScene_Height);
  TkyxGraph* graphs[2];
  for (int32_t i = 0; i < 2; ++i) {
    graphs[i] = Create<TkyxGraph>(static_cast<TComponent*>(form.get()));
    graphs[i]->SetParent(form.get());
    GraphSceneBuild(*graphs[i], CGraphScene_Width, CGraphScene_Height, 96);
    graphs[i]->SetBounds(i * CGraphScene_Width, 0, CGraphScene_Width, CGraphScene_Height);
    graphs[i]->RangeSelection()->Cancel();
    // The top and right axes of the scene have no scale of their own: hidden,
    // they take no part in the selection, its hint and the zoom.
    graphs[i]->Axis_Top()->VisibleSet(false);
    graphs[i]->Axis_Right()->VisibleSet(false);
  }
  TkyxGraph& a = *graphs[0];
  TkyxGraph& b = *graphs[1];
  // The synchroniser goes before the form and its graphs, also on failure.
  std::unique_ptr<TkyxPlotSyncManager> sync(TkyxPlotSyncManager::Force(form.get()));
  sync->PlotAdd(&a, nullptr);
  sync->PlotAdd(&b, nullptr);
  form->Show();
  Application()->ProcessMessages();

  // A Shift drag from 200 Hz to 2 kHz over the upper part of the plot.
  TkyxGraphLayer_AxisLine_Base* bottom = a.Axis_Bottom()->AxisLineGet();
  const TRect plot = a.GraphRect();
  const auto xOf = [bottom](double AValue) { return static_cast<int32_t>(std::lround(bottom->DataToCoord(AValue))); };
  const TPoint from{xOf(CGraphScene_SelectionFrom_Hz), plot.Top + 20};
  const TPoint to{xOf(CGraphScene_SelectionTo_Hz), plot.Top + 80};
  QtTestMousePress(a, mbLeft, {ssShift}, from);
  QtTestMouseMove(a, {ssShift, ssLeft}, TPoint{(from.X + to.X) / 2, (from.Y + to.Y) / 2});
  QtTestMouseMove(a, {ssShift, ssLeft}, to);
  QtTestMouseRelease(a, mbLeft, {ssShift}, to);
  // The data ranges follow the selection when it is painted.
  a.Repaint();
  TkyxGraphLayer_RangeSelection* range = a.RangeSelection();
  TkyxGraph_AxisDataRange* data = range->DataRanges()->ByAxisPositionGet(gapBottom);
  if (range->SelectionState() != kyxgssCreated || data == nullptr)
    throw std::runtime_error("The Shift drag selected no range of the bottom axis");
  const double selectedFrom = data->From_();
  const double selectedTo = data->To_();
  const double selectedDelta = data->Delta_();
  const std::string selectedAxis = data->Axis_();
  // The mouse rests inside: the hint follows in the timer message.
  a.SetHint("");
  QtTestMouseMove(a, {}, TPoint{(from.X + to.X) / 2, (from.Y + to.Y) / 2});
  GraphGalleryTool_EventsRun(1000, [&a] { return !a.Hint().empty(); });
  const std::string hint = a.Hint();

  // Two notches zoom A about 1 kHz; the synchroniser gives B the range.
  const TPoint centre{xOf(1000), (plot.Top + plot.Bottom) / 2};
  QtTestMouseWheel(a, {}, 120, centre);
  QtTestMouseWheel(a, {}, 120, centre);
  GraphGalleryTool_EventsRun(200, [] { return false; });
  // A's cross lines go to the curve point nearest the mouse.
  QtTestMouseMove(a, {}, TPoint{xOf(700), plot.Top + (plot.Bottom - plot.Top) / 3});
  GraphGalleryTool_EventsRun(200, [] { return false; });

  const std::string json =
      "{\"rangeSelection\": {\"axis\": " + GraphGalleryTool_JsonString(selectedAxis) +
      ", \"From_\": " + GraphGalleryTool_JsonNumber(selectedFrom) +
      ", \"To_\": " + GraphGalleryTool_JsonNumber(selectedTo) +
      ", \"Delta_\": " + GraphGalleryTool_JsonNumber(selectedDelta) +
      ", \"hint\": " + GraphGalleryTool_JsonString(hint) + "},\n \"bottomRangeA\": " + GraphGalleryTool_JsonRange(a) +
      ", \"bottomRangeB\": " + GraphGalleryTool_JsonRange(b) +
      ",\n \"crossLinesA\": " + GraphGalleryTool_JsonNumber(a.CrossLines()->AxisValueGet(gapBottom)) +
      ", \"crossLinesB\": " + GraphGalleryTool_JsonNumber(b.CrossLines()->AxisValueGet(gapBottom)) + "}\n";
  GraphGalleryTool_FileWrite(AOptions.Out, jsonPath, json);
  std::printf("from=%s\nto=%s\njson=%s\n", GraphGalleryTool_JsonNumber(selectedFrom).c_str(),
              GraphGalleryTool_JsonNumber(selectedTo).c_str(), jsonPath.c_str());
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
      if (units->InitializeUnits())
        exitCode = options.Interact          ? GraphGalleryTool_InteractRun(options)
                   : options.LiveCurves > 0 ? GraphGalleryTool_LiveRun(options)
                                            : GraphGalleryTool_Run(options);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kyx-graph-gallery: %s\n", e.what());
      exitCode = CGraphGalleryTool_ExitFailed;
    }
    units->FinalizeUnits();
  }
  return exitCode;
}
