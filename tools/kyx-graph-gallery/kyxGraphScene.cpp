#include "tools/kyx-graph-gallery/kyxGraphScene.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphComment_BlockFloat.h"
#include "lib/Graph/kyxGraphComments.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Background.h"
#include "lib/Graph/kyxGraphLayer_Comments.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "lib/Graph/kyxGraphLayer_Data_Line_AreaBounded.h"
#include "lib/Graph/kyxGraphLayer_Legend.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_RangeSelection.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraphMargin.h"
#include "lib/Graph/kyxGraphUpdateBracket.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"

namespace kyx {

void GraphSceneFrameBuild(TkyxGraph& AGraph, int32_t AWidth, int32_t AHeight, int32_t ADpi, const char* AHeader,
                          const char* AXCaption, const char* AYCaption) {
  const auto px = [ADpi](int32_t AValue) { return MulDiv(AValue, ADpi, 96); };
  AGraph.SetBounds(0, 0, AWidth, AHeight);
  AGraph.IDSet("Scene");
  // The face of the interface, for the texts that take the graph's font
  // name (the legends).
  AGraph.FontNameSet("Segoe UI");
  // Room for the labels and captions left and below, and for the legend
  // under the bottom axis's caption.
  TkyxGraphMargin* margin = AGraph.Margin();
  margin->LeftSet(px(72));
  margin->TopSet(px(48));
  margin->RightSet(px(28));
  margin->BottomSet(px(96));
  AGraph.Background()->OutColorSet(static_cast<TColor>(0x00F0F0F0));
  AGraph.Background()->InColorSet(clWhite);

  AGraph.Axis_Bottom()->AxisTextGet()->CaptionSet(AXCaption);
  AGraph.Axis_Left()->AxisTextGet()->CaptionSet(AYCaption);
  // The distances of the texts from the plotting area are screen pixels:
  // on a denser screen they grow with the fonts.
  for (TkyxGraphLayer_Axis* axis : {static_cast<TkyxGraphLayer_Axis*>(AGraph.Axis_Bottom()),
                                    static_cast<TkyxGraphLayer_Axis*>(AGraph.Axis_Left())}) {
    axis->ScaleLinesGet()->VisibleSet(true);
    axis->ScaleTextGet()->SpaceSet(px(axis->ScaleTextGet()->SpaceGet()));
    axis->AxisTextGet()->SpaceSet(px(axis->AxisTextGet()->SpaceGet()));
  }

  AGraph.HeaderText()->CaptionSet(AHeader);
  AGraph.HeaderText()->SpaceSet(px(AGraph.HeaderText()->SpaceGet()));
}

namespace {

// A curve of kind "Line" in AColor joined by AInterpolation through the
// points (AX[i], AY[i]). It has no data source: the points are written into
// the layer's own point list, which keeps them (a layer reloads its list
// only from a source). Sorted by X, as a source's points would be, when
// they arrive out of order.
TkyxGraphLayer_Data_Line* GraphSceneCurveAdd(TkyxGraph& AGraph, const std::string& ACaption, TColor AColor,
                                             TkyxLineInterpolation AInterpolation, const std::vector<double>& AX,
                                             const std::vector<double>& AY) {
  TkyxGraphLayer_DataLayersItem* item = AGraph.DataLayers()->Add();
  item->CaptionSet(ACaption);
  item->DataLayerKindSet("Line");
  auto* line = dynamic_cast<TkyxGraphLayer_Data_Line*>(item->DataLayerGet());
  if (line == nullptr) throw EInvalidCast("The kind \"Line\" makes no line layer");
  line->ColorSet(AColor);
  line->InterpolationSet(AInterpolation);
  TkyxGraphLayer_DataPoints* points = line->DataPointsGet();
  {
    TkyxGraphNotificationsLock lock(points);
    bool inversion = false;
    points->CapacitySet(static_cast<int32_t>(AX.size()));
    for (size_t i = 0; i < AX.size(); ++i) {
      points->DataInsert(AX[i], AY[i], static_cast<int32_t>(i));
      inversion = inversion || (i > 0 && AX[i - 1] > AX[i]);
    }
    if (inversion) points->Sort();
  }
  points->PropertyChanged("*");
  return line;
}

// The scene's three curves: a response drawn straight through 31 points a
// tenth of a decade apart with its area below, third-octave levels drawn as steps, and octave
// values joined by the spline.
void GraphSceneCurvesAdd(TkyxGraph& AGraph) {
  // A band from about 50 Hz to 15 kHz, in dB.
  const auto response = [](double AF) {
    const double low = std::pow(AF / 50.0, 4);
    const double high = std::pow(AF / 15000.0, 4);
    return 10.0 * std::log10(low / (1.0 + low)) - 10.0 * std::log10(1.0 + high);
  };
  std::vector<double> x, y;
  for (int32_t i = 0; i <= 30; ++i) {
    const double f = 20.0 * std::pow(10.0, i / 10.0);
    x.push_back(f);
    y.push_back(-4.0 + response(f) + 1.5 * std::sin(3.0 * std::log(f)));
  }
  TkyxGraphLayer_Data_Line* left = GraphSceneCurveAdd(AGraph, "Left", static_cast<TColor>(0x000000D0), kyxliNone, x, y);
  // Its area below: tinted where the response rises above -4 dB, then a
  // band of 6 dB fading from red to orange under that level.
  TkyxGraphLineAreaParameters* area = left->AreaBelowGet()->ParametersGet();
  area->BoundSet(-4);
  area->BoundColorSet(clRed);
  area->RangeGet(0)->SpanSet(6);
  area->RangeGet(0)->LeaveColorSet(static_cast<TColor>(42495));
  area->TransparencySet(70);
  left->AreaPositionSet(kyxlapBelow);

  x.clear();
  y.clear();
  for (int32_t k = 0; k < 30; ++k) {
    const double f = 25.0 * std::pow(2.0, k / 3.0);
    x.push_back(f);
    y.push_back(-9.0 + response(f) + 2.5 * std::cos(0.7 * k));
  }
  GraphSceneCurveAdd(AGraph, "Right", static_cast<TColor>(0x00C06000), kyxliStep, x, y);

  x.clear();
  y.clear();
  for (int32_t k = 0; k < 10; ++k) {
    x.push_back(31.5 * std::pow(2.0, k));
    y.push_back(-23.0 + 4.0 * std::sin(1.1 * k));
  }
  GraphSceneCurveAdd(AGraph, "Difference", static_cast<TColor>(0x00008000), kyxliSpline, x, y);
}

// AFrom..ATo widened by 5 % of its extent on each side; without extent by
// 5 % of the value, or by 1 around 0.
void GraphSceneSeriesRangeSet(TkyxGraphLayer_Axis* AAxis, double AFrom, double ATo) {
  TkyxGraphLayer_AxisLine_Base* line = AAxis->AxisLineGet();
  line->AxisTypeSet(gatNormal);
  if (ATo > AFrom) {
    line->RangeSet(AFrom, ATo, 5);
    return;
  }
  const double margin = AFrom != 0 ? std::fabs(AFrom) * 0.05 : 1.0;
  line->RangeSet(AFrom - margin, ATo + margin, 0);
}

}  // namespace

void GraphSceneAxesSet(TkyxGraph& AGraph, double ALeftFrom, double ALeftTo) {
  TkyxGraphLayer_Axis* bottom = AGraph.Axis_Bottom();
  bottom->AxisLineGet()->AxisTypeSet(gatLogarithmic);
  bottom->AxisLineGet()->RangeSet(20, 20000, 0);
  bottom->ScaleLinesGet()->Logarithmic_Base10Set(true);
  bottom->ScaleTextGet()->UnitsNameSet("Hz");

  TkyxGraphLayer_Axis* left = AGraph.Axis_Left();
  left->AxisLineGet()->AxisTypeSet(gatNormal);
  left->AxisLineGet()->RangeSet(ALeftFrom, ALeftTo, 0);
  left->ScaleLinesGet()->StepSet(10);
  left->ScaleTextGet()->UnitsNameSet("dB");
}

void GraphSceneBuild(TkyxGraph& AGraph, int32_t AWidth, int32_t AHeight, int32_t ADpi) {
  const auto px = [ADpi](int32_t AValue) { return MulDiv(AValue, ADpi, 96); };
  TkyxGraphUpdateBracket bracket{AGraph};
  GraphSceneFrameBuild(AGraph, AWidth, AHeight, ADpi, "Frequency response", "Frequency", "Level");

  GraphSceneAxesSet(AGraph, -30, 10);
  TkyxGraphLayer_Axis* bottom = AGraph.Axis_Bottom();
  TkyxGraphLayer_Axis* left = AGraph.Axis_Left();

  GraphSceneCurvesAdd(AGraph);

  TkyxGraphLayer_Legend_Items* entries = AGraph.LegendBottom()->ItemsGet();
  entries->BeginUpdate();
  entries->Add("Left", static_cast<TColor>(0x000000D0), nullptr);
  entries->Add("Right", static_cast<TColor>(0x00C06000), nullptr)->SelectedSet(true);
  entries->Add("Difference", static_cast<TColor>(0x00008000), nullptr);
  entries->EndUpdate();

  // A block selection over 200 Hz .. 2 kHz and 2 .. 8 dB, above the curves.
  TkyxGraphLayer_RangeSelection* range = AGraph.RangeSelection();
  range->SelectionTypeSet(kyxgstBlock);
  range->SelectionStateSet(kyxgssCreated);
  range->CoordStartSet({bottom->AxisLineGet()->DataToCoord(CGraphScene_SelectionFrom_Hz),
                        left->AxisLineGet()->DataToCoord(CGraphScene_SelectionTop_dB)});
  range->CoordCurrentSet({bottom->AxisLineGet()->DataToCoord(CGraphScene_SelectionTo_Hz),
                          left->AxisLineGet()->DataToCoord(CGraphScene_SelectionBottom_dB)});

  auto* note = Create<TkyxGraphComment_BlockFloat>(static_cast<TPersistent*>(&AGraph));
  AGraph.Comments()->GraphCommentsGet()->Append(note, AGraph.ID());
  note->Data_XSet(1500);
  note->Data_YSet(5);
  note->WidthSet(px(150));
  note->TextSet("Enclosure resonance below 100 Hz");
  auto* link = Create<TkyxGraphComment_Link>(static_cast<TPersistent*>(&AGraph));
  link->LinksSet(note->LinksGet());
  link->LinkEndXSet(70);
  link->LinkEndYSet(-12);
  note->LinksGet()->Append(link);
}

TGraphSceneSeries GraphSceneSeriesRead(const std::string& AFileName) {
  const auto fail = [&AFileName](const std::string& AWhat) -> void {
    throw EReadError("Series file \"" + AFileName + "\": " + AWhat);
  };
  // A hostile file is refused by its size before it is read.
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(AFileName, error);
  constexpr std::uintmax_t CPairSize = 2 * sizeof(double);
  if (!error && size > static_cast<std::uintmax_t>(CGraphSceneSeries_PointsMax) * CPairSize)
    fail(std::to_string(size) + " bytes, more than " + std::to_string(CGraphSceneSeries_PointsMax) + " points");
  const std::string data = FileReadAll(AFileName);
  if (data.size() % CPairSize != 0)
    fail(std::to_string(data.size()) + " bytes is not a whole number of (x, y) pairs of 16 bytes");
  if (data.empty()) fail("no points");
  if (data.size() > static_cast<size_t>(CGraphSceneSeries_PointsMax) * CPairSize)
    fail(std::to_string(data.size()) + " bytes, more than " + std::to_string(CGraphSceneSeries_PointsMax) + " points");

  const size_t count = data.size() / CPairSize;
  TGraphSceneSeries series;
  series.X.resize(count);
  series.Y.resize(count);
  const auto valueAt = [&data](size_t AOffset) {
    uint64_t bits = 0;
    std::memcpy(&bits, data.data() + AOffset, sizeof(bits));
    if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
    return std::bit_cast<double>(bits);
  };
  for (size_t i = 0; i < count; ++i) {
    series.X[i] = valueAt(i * CPairSize);
    series.Y[i] = valueAt(i * CPairSize + sizeof(double));
    if (!std::isfinite(series.X[i]) || !std::isfinite(series.Y[i]))
      fail("point " + std::to_string(i) + " is not a pair of finite numbers");
  }
  return series;
}

void GraphSceneSeriesBuild(TkyxGraph& AGraph, int32_t AWidth, int32_t AHeight, int32_t ADpi,
                           const TGraphSceneSeries& ASeries, uint8_t APen_pt) {
  if (ASeries.X.empty() || ASeries.X.size() != ASeries.Y.size())
    throw EArgumentException("The series scene needs as many Y values as X values, and at least one");
  TkyxGraphUpdateBracket bracket{AGraph};
  GraphSceneFrameBuild(AGraph, AWidth, AHeight, ADpi, "Series", "X", "Y");
  const auto [xMin, xMax] = std::minmax_element(ASeries.X.begin(), ASeries.X.end());
  const auto [yMin, yMax] = std::minmax_element(ASeries.Y.begin(), ASeries.Y.end());
  GraphSceneSeriesRangeSet(AGraph.Axis_Bottom(), *xMin, *xMax);
  GraphSceneSeriesRangeSet(AGraph.Axis_Left(), *yMin, *yMax);
  TkyxGraphLayer_Data_Line* line =
      GraphSceneCurveAdd(AGraph, "Series", CGraphSceneSeries_Color, kyxliNone, ASeries.X, ASeries.Y);
  if (APen_pt != 0) line->CurveThickness__ptSet(static_cast<TkyxLineSize>(APen_pt));
}

}  // namespace kyx
