/*
 * Holds the graph appearance settings within their ranges and applies such values to graphs.
 * Setters limit and announce a value, while loading corrects the fields directly. The operations
 * on graphs are static and work on the arguments they are given, not on a settings object.
 * GraphDesignUpdate sets font heights that GraphMarginsCalculate later reads back from the graph,
 * so the design has to be applied before the margins. Updating the margins and asking for a
 * graph's height share one margin calculation and one proportion fit, which keeps their results in
 * step.
 */
#include "app/Sources/GraphSettings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphLayer_CrossLines.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "lib/Graph/kyxGraphLayer_Legend.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraphMargin.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "lib/Graph/kyxGraphUpdateBracket.h"
#include "lib/Light/kyxMillimeters.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Format.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TGraphSettings_HeaderShowMode, "gshsmFileName", "gshsmGraphName")
KYX_SET_TYPEINFO(TGraphSettings_HeaderShowModes)

namespace {

// The modes that survive LoadLimitsApply. A new mode must be added here too, or it is dropped
// after each load.
constexpr TGraphSettings_HeaderShowModes GraphSettingsHeaderShowKnown{gshsmFileName, gshsmGraphName};

int32_t GraphSettingsFontIncLimited(int32_t AValue) {
  return std::clamp(AValue, CGraphSettingsFontIncMin, CGraphSettingsFontIncMax);
}

int32_t GraphSettingsLineSizeLimited(int32_t AValue) {
  return std::clamp(AValue, CGraphSettingsLineSizeMin, CGraphSettingsLineSizeMax);
}

// trunc(AValue) within the 32-bit range.
int32_t GraphSettingsTruncLimited(double AValue) {
  // Both limits are exact as doubles. Clamping comes before the cast because converting a double
  // outside the integer's range is undefined. Infinity is limited as well, but a NaN would pass
  // through, so the caller has to rule it out.
  constexpr double low = std::numeric_limits<int32_t>::min();
  constexpr double high = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::trunc(std::clamp(AValue, low, high)));
}

// The pixels of AMillimeters at the current zoom; the length must lie in
// 0..10000.
int32_t GraphSettingsMm(int32_t AMillimeters) {
  // Tested on the 32-bit value, before the cast to TMillimeters could change it.
  if (AMillimeters < 0 || AMillimeters > CMillimetersMax) RaiseRangeError();
  return MillimetersToPixels(static_cast<TMillimeters>(AMillimeters));
}

// The least spacing of scale lines is a byte: a larger font keeps the
// largest spacing instead of wrapping round to a small one.
uint8_t GraphSettingsMinSpaceLimited(int64_t APixels) {
  // 300 pixels become 255; a bare cast would give 44.
  return static_cast<uint8_t>(std::clamp<int64_t>(APixels, 0, std::numeric_limits<uint8_t>::max()));
}

// The margins of AGraph as calculated, in a margin object of its own.
std::unique_ptr<TkyxGraphMargin> GraphSettingsMarginsMake(TkyxGraph* AGraph) {
  // The returned pointer owns the margin object, so the callers may alter it without touching the
  // margins the graph has now.
  KYX_ASSERT(AGraph != nullptr);
  std::unique_ptr<TkyxGraphMargin> margins(Create<TkyxGraphMargin>(static_cast<TPersistent*>(AGraph)));
  TGraphSettings::GraphMarginsCalculate(AGraph, margins.get());
  return margins;
}

// Fits AWidth x AHeight to the proportion unless the area is empty; false
// when nothing was fitted.
bool GraphSettingsAreaFit(int32_t& AWidth, int32_t& AHeight, double AHeightWidthProportion) {
  // Negative and non-finite proportions pass this test, and GraphAreaProportionFit then leaves the
  // sizes alone. The result is true all the same, which does not matter to the callers: the
  // surplus they distribute is 0, or the height they add up is the full one.
  if (AHeightWidthProportion == 0 || AWidth <= 0 || AHeight <= 0) return false;
  GraphAreaProportionFit(AWidth, AHeight, AHeightWidthProportion);
  return true;
}

// Calls AApply for each curve of AGraph that is a line.
template <class F>
void GraphSettingsLinesVisit(TkyxGraph* AGraph, F&& AApply) {
  TkyxGraphLayer_DataLayers* layers = AGraph->DataLayersExisting();
  if (layers == nullptr) return;
  for (int32_t i = 0; i < layers->Count(); ++i) {
    // The cast gives null for a layer of another kind as well as for a missing one, so both are
    // skipped.
    auto* line = dynamic_cast<TkyxGraphLayer_Data_Line*>(layers->ItemGet(i)->DataLayerGet());
    if (line != nullptr) AApply(line);
  }
}

}  // namespace

// Each default must equal the initial value of its field in the class. Values equal to the default
// are not stored, so if the two differed, a saved setting could come back changed.
KYX_IMPLEMENT_CLASS(TGraphSettings) {
  using T = TGraphSettings;
  b.Prop("DescriptionShow", &T::DescriptionShow, &T::DescriptionShowSet).Default(true);
  b.Prop("FontInc", &T::FontInc, &T::FontIncSet).Default(CGraphSettingsFontIncDefault);
  b.Prop("HeaderFontInc", &T::HeaderFontInc, &T::HeaderFontIncSet).Default(CGraphSettingsFontIncDefault);
  b.Prop("HeaderShow", &T::HeaderShow, &T::HeaderShowSet).Default(TGraphSettings_HeaderShowModes{gshsmGraphName});
  b.Prop("LegendShow", &T::LegendShow, &T::LegendShowSet).Default(false);
  b.Prop("LineSize", &T::LineSize, &T::LineSizeSet).Default(CGraphSettingsLineSizeDefault);
}

TGraphSettings::TGraphSettings(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {}

TGraphSettings::~TGraphSettings() = default;

void TGraphSettings::DescriptionShowSet(bool AValue) { PropertyUpdate("DescriptionShow", FDescriptionShow, AValue); }

// The value is limited before it is compared with the field: at 3, setting 7 becomes 3 and counts
// as no change.
void TGraphSettings::FontIncSet(int32_t AValue) {
  PropertyUpdate("FontInc", FFontInc, GraphSettingsFontIncLimited(AValue));
}

void TGraphSettings::HeaderFontIncSet(int32_t AValue) {
  PropertyUpdate("HeaderFontInc", FHeaderFontInc, GraphSettingsFontIncLimited(AValue));
}

void TGraphSettings::HeaderShowSet(TGraphSettings_HeaderShowModes AValue) {
  PropertyUpdateT("HeaderShow", FHeaderShow, AValue);
}

void TGraphSettings::LegendShowSet(bool AValue) { PropertyUpdate("LegendShow", FLegendShow, AValue); }

void TGraphSettings::LineSizeSet(int32_t AValue) {
  PropertyUpdate("LineSize", FLineSize, GraphSettingsLineSizeLimited(AValue));
}

// Writes the fields, not the setters, so that correcting loaded values announces nothing.
void TGraphSettings::LoadLimitsApply() {
  inherited::LoadLimitsApply();
  FFontInc = GraphSettingsFontIncLimited(FFontInc);
  FHeaderFontInc = GraphSettingsFontIncLimited(FHeaderFontInc);
  FLineSize = GraphSettingsLineSizeLimited(FLineSize);
  // The product of two sets is their intersection. An empty result is valid and means that the
  // header is hidden.
  FHeaderShow = FHeaderShow * GraphSettingsHeaderShowKnown;
}

void TGraphSettings::GraphDesignUpdate(TkyxGraph* AGraph, const std::string& AGraphName,
                                       const std::string& AFileName, int32_t AFontInc, int32_t AHeaderFontInc,
                                       TGraphSettings_HeaderShowModes AHeaderShow, bool ALegendShow,
                                       const std::string& ADescription, bool ADescriptionShow) {
  KYX_ASSERT(AGraph != nullptr);
  // Every length first: a failing one leaves the graph as it was.
  const int32_t space = GraphSettingsMm(2);
  // Increments of -3 to 3 give axis fonts of 3 to 9 mm and legend fonts of 2 to 8 mm. The legend
  // has the smaller base, so it sets the lower bound: -5 still gives 0 mm, while -6 raises the
  // range error.
  const int32_t axisFont = GraphSettingsMm(CheckedAdd<int32_t>(AFontInc, 6));
  const int32_t legendFont = GraphSettingsMm(CheckedAdd<int32_t>(AFontInc, 5));
  // The header increment multiplies the pixels of one millimetre, so it may be negative without
  // failing the length check. If 1 mm were 4 pixels, an axis font of 24, a space of 8 and an
  // increment of 2 would give 24 + 8 + 4 * 2 = 40.
  const int32_t headerFont = CheckedAdd<int32_t>(axisFont + space, CheckedMul<int32_t>(GraphSettingsMm(1), AHeaderFontInc));
  const int32_t selectionDistance = GraphSettingsMm(3);

  // Opened after the lengths are known and held to the end of the method, so all changes below
  // fall into one update.
  TkyxGraphUpdateBracket bracket{*AGraph};
  // Labels along a vertical axis stand one above the other, along a
  // horizontal one side by side: half the spacing suffices there.
  const uint8_t minSpaceVertical = GraphSettingsMinSpaceLimited(axisFont);
  // Halved first and limited afterwards: an axis font of 300 pixels gives 150 here and 255 for the
  // vertical axes.
  const uint8_t minSpaceHorizontal = GraphSettingsMinSpaceLimited(Round(static_cast<double>(axisFont) / 2));
  const std::pair<TkyxGraphLayer_Axis*, uint8_t> axes[] = {{AGraph->Axis_Left(), minSpaceVertical},
                                                           {AGraph->Axis_Right(), minSpaceVertical},
                                                           {AGraph->Axis_Top(), minSpaceHorizontal},
                                                           {AGraph->Axis_Bottom(), minSpaceHorizontal}};
  for (const auto& [axis, minSpace] : axes) {
    TkyxGraphLayer_ScaleText_Base* scaleText = axis->ScaleTextGet();
    scaleText->FontGet()->SetHeight(axisFont);
    scaleText->SpaceSet(space);
    axis->ScaleLinesGet()->MinSpacePixelsSet(minSpace);
  }
  AGraph->LegendBottom()->FontGet()->SetHeight(legendFont);
  AGraph->LegendRight()->FontGet()->SetHeight(legendFont);
  AGraph->CrossLines()->FontGet()->SetHeight(axisFont);

  TkyxGraphLayer_HeaderText* header = AGraph->HeaderText();
  // The same font height plus space that GraphMarginsCalculate reserves below a visible header;
  // change both together.
  header->SpaceSet(axisFont + space);
  header->FontGet()->SetHeight(headerFont);
  // Visibility depends on the modes alone. With just gshsmFileName and an empty file name the
  // header is shown with the caption it already had.
  header->VisibleSet(!AHeaderShow.Empty());

  TkyxGraphLayer_Description* description = AGraph->Description();
  description->FontGet()->SetHeight(axisFont);
  description->VisibleSet(ADescriptionShow);

  AGraph->Selection()->DistanceSet(selectionDistance);

  std::string caption;
  if (GraphHeaderCaptionGet(AGraphName, AFileName, AHeaderShow, caption)) header->CaptionSet(caption);
  // An empty text keeps the earlier caption, even when the description is being shown.
  if (!ADescription.empty()) description->CaptionSet(ADescription);

  AGraph->LegendBottom()->VisibleSet(ALegendShow);
}

void TGraphSettings::GraphLinesUpdate(TkyxGraph* AGraph, int32_t ALineSize) {
  KYX_ASSERT(AGraph != nullptr);
  // Tests the graph library's range, which is wider than that of the LineSize setting, and does so
  // before the cast to the narrower type.
  if (ALineSize < CkyxLineSizeMin || ALineSize > CkyxLineSizeMax) RaiseRangeError();
  const auto size = static_cast<TkyxLineSize>(ALineSize);
  GraphSettingsLinesVisit(AGraph, [size](TkyxGraphLayer_Data_Line* ALine) { ALine->CurveThickness__ptSet(size); });
}

void TGraphSettings::GraphLinesInterpolationUpdate(const std::vector<TkyxGraph*>& AGraphs,
                                                   TkyxLineInterpolation AInterpolation, TClass ADataOwnerClass) {
  for (TkyxGraph* graph : AGraphs) {
    // Graphs earlier in the list have already been changed when a null entry fails here.
    KYX_ASSERT(graph != nullptr);
    GraphSettingsLinesVisit(graph, [AInterpolation, ADataOwnerClass](TkyxGraphLayer_Data_Line* ALine) {
      const TObject* owner = ALine->DataOwnerGet();
      // Without a class filter, curves that have no data owner are changed too; with one they are
      // left out.
      if (ADataOwnerClass == nullptr || (owner != nullptr && owner->InheritsFrom(ADataOwnerClass)))
        ALine->InterpolationSet(AInterpolation);
    });
  }
}

void TGraphSettings::GraphMarginsCalculate(TkyxGraph* AGraph, TkyxGraphMargin* AMargin) {
  KYX_ASSERT(AGraph != nullptr);
  KYX_ASSERT(AMargin != nullptr);
  const int32_t space = GraphSettingsMm(2);
  // Font heights can be negative by the Windows convention; the margins need the size alone.
  const int32_t scaleFont = std::abs(AGraph->Axis_Left()->ScaleTextGet()->FontGet()->Height());
  TkyxGraphLayer_HeaderText* header = AGraph->HeaderText();
  const int32_t headerFont = std::abs(header->FontGet()->Height());

  TkyxGraphLayer_Axis_Top* top = AGraph->Axis_Top();
  TkyxGraphLayer_Axis_Bottom* bottom = AGraph->Axis_Bottom();
  int32_t marginTop = 2 * space + 2;
  // The first matching case decides, so a visible header outranks the axis texts. With a scale
  // font of 24, a space of 8 and a header font of 32 the top margin is 24 + 8 + 32 + 8 = 72 with a
  // header, 24 + 16 = 40 with axis texts and 16 + 2 = 18 otherwise.
  if (header->Visible())
    marginTop = scaleFont + space + headerFont + space;
  else if (top->Visible() && (top->AxisTextGet()->Visible() || top->ScaleTextGet()->Visible()))
    marginTop = scaleFont + 2 * space;
  else if (top->Visible() && bottom->Visible() && bottom->ScaleTextGet()->Visible() && AGraph->CrossLines()->Visible())
    marginTop = scaleFont + 2 * space;

  // Two lines of scale text are reserved whether or not the bottom axis shows its texts. A visible
  // legend with a font of 20 adds 25.
  int32_t marginBottom = 2 * scaleFont + 2 * space;
  TkyxGraphLayer_LegendBottom* legend = AGraph->LegendBottom();
  if (legend->Visible())
    marginBottom += static_cast<int32_t>(Round(1.25 * std::abs(legend->FontGet()->Height())));

  TCanvas* canvas = AGraph->Canvas();
  // Must come before TextWidth, which would otherwise measure with whatever font was last set on
  // the canvas.
  canvas->Font()->SetHeight(scaleFont);
  // A fixed sample stands in for the real labels, so the side margins depend on the font and not
  // on the data.
  const int32_t marginSide = canvas->TextWidth("-9.9999") + 2 * space;

  AMargin->TopSet(marginTop);
  AMargin->BottomSet(marginBottom);
  AMargin->LeftSet(marginSide);
  AMargin->RightSet(marginSide);
}

void TGraphSettings::GraphMarginsUpdate(TkyxGraph* AGraph, double AHeightWidthProportion) {
  KYX_ASSERT(AGraph != nullptr);
  TkyxGraphUpdateBracket bracket{*AGraph};
  std::unique_ptr<TkyxGraphMargin> margins = GraphSettingsMarginsMake(AGraph);
  const int32_t width = AGraph->Width() - margins->Left() - margins->Right();
  const int32_t height = AGraph->Height() - margins->Top() - margins->Bottom();
  // The fit works on copies because the unfitted sizes are needed below to find the surplus.
  int32_t fitWidth = width;
  int32_t fitHeight = height;
  if (GraphSettingsAreaFit(fitWidth, fitHeight, AHeightWidthProportion)) {
    // For a plot of 601 x 200 and a proportion of 0.5 the fitted width is 400. The surplus of 201
    // gives 100 to each side, and the odd pixel stays in the plot, which ends up 401 wide.
    const int32_t halfWidth = (width - fitWidth) / 2;
    const int32_t halfHeight = (height - fitHeight) / 2;
    margins->LeftSet(margins->Left() + halfWidth);
    margins->RightSet(margins->Right() + halfWidth);
    margins->TopSet(margins->Top() + halfHeight);
    margins->BottomSet(margins->Bottom() + halfHeight);
  }
  AGraph->MarginSet(margins.get());
}

int32_t TGraphSettings::GraphHeightGet(TkyxGraph* AGraph, int32_t AMaxHeight, int32_t AMaxWidth,
                                       double AHeightWidthProportion) {
  std::unique_ptr<TkyxGraphMargin> margins = GraphSettingsMarginsMake(AGraph);
  const int32_t verticalMargins = margins->Top() + margins->Bottom();
  // A width or height of 0 or less is allowed here and leads to AMaxHeight below; an overflow
  // raises an error.
  int32_t width = CheckedSub<int32_t>(CheckedSub<int32_t>(AMaxWidth, margins->Left()), margins->Right());
  int32_t height = CheckedSub<int32_t>(AMaxHeight, verticalMargins);
  if (!GraphSettingsAreaFit(width, height, AHeightWidthProportion)) return AMaxHeight;
  // With at most 520 x 436, side margins of 60 each and 136 for top and bottom together, the plot
  // is 400 x 300. A proportion of 0.5 fits it to 200 high, so the result is 336. A proportion of 1
  // narrows the plot instead, and the result stays 436.
  return height + verticalMargins;
}

bool GraphHeaderCaptionGet(const std::string& AGraphName, const std::string& AFileName,
                           TGraphSettings_HeaderShowModes AHeaderShow, std::string& ACaption) {
  // An empty file name falls through to the graph name, so with both modes set the caption is the
  // plain graph name without brackets.
  if (!AFileName.empty() && AHeaderShow.Contains(gshsmFileName)) {
    ACaption = AHeaderShow.Contains(gshsmGraphName) ? AFileName + " (" + AGraphName + ")" : AFileName;
    return true;
  }
  if (AHeaderShow.Contains(gshsmGraphName)) {
    ACaption = AGraphName;
    return true;
  }
  return false;
}

void GraphAreaProportionFit(int32_t& AWidth, int32_t& AHeight, double AHeightWidthProportion) {
  const double p = AHeightWidthProportion;
  // Also keeps NaN and division by zero away from the conversions below.
  if (!std::isfinite(p) || p <= 0) return;
  // For positive sizes the area never grows. 400 x 300 with 0.5 gives 200, which fits, so the
  // height shrinks; with 1 it gives 400, which is too high, so the width becomes 300.
  const int32_t height = GraphSettingsTruncLimited(static_cast<double>(AWidth) * p);
  if (height <= AHeight)
    AHeight = height;
  else
    AWidth = GraphSettingsTruncLimited(static_cast<double>(AHeight) / p);
}

void GraphSettings_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  // The empty initialiser makes the unit known by name without doing any work; the name test lets
  // the call be repeated.
  if (!units->IsUnitRegistered("GraphSettings")) units->UnitRegister("GraphSettings", [] {}, nullptr, 2, false);
}

}  // namespace kyx
