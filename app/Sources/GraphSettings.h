#pragma once
// How graphs look, set once for the whole application: font sizes of the
// axes and of the header, what the header shows, whether the legend and the
// description are shown, and how thick curves are drawn. The application
// settings own one TGraphSettings; tool forms and calibration dialogs apply
// its values to their graphs.
//
//   TGraphSettings* s = Create<TGraphSettings>(nullptr);
//   s->FontIncSet(7);                       // FontInc() == 3
//   s->HeaderShowSet({gshsmFileName, gshsmGraphName});
//   GraphHeaderCaptionGet("Response", "left.frd", s->HeaderShow(), caption);
//                                           // "left.frd (Response)"
//
// The class operations apply values to graphs; the callers pass the
// settings' values:
//
//   TGraphSettings::GraphDesignUpdate(graph, "Response", "left.frd", s->FontInc(), s->HeaderFontInc(),
//                                     s->HeaderShow(), s->LegendShow(), "", s->DescriptionShow());
//   TGraphSettings::GraphLinesUpdate(graph, s->LineSize());
//   TGraphSettings::GraphMarginsUpdate(graph, 0.5);      // plot area half as high as wide
//
// Lengths are whole millimetres at the screen's density and the interface
// zoom (MillimetersToPixels).
//
// User-interface thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/Common/kyxDisplaySettingsDefs.h"
#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class TkyxGraph;
class TkyxGraphMargin;

enum TGraphSettings_HeaderShowMode : uint8_t { gshsmFileName, gshsmGraphName };
KYX_DECLARE_ENUM_TYPEINFO(TGraphSettings_HeaderShowMode)
using TGraphSettings_HeaderShowModes = TSet<TGraphSettings_HeaderShowMode>;
KYX_DECLARE_SET_TYPEINFO(TGraphSettings_HeaderShowModes)

// Ranges and defaults of the integer settings. Font increments are
// millimetres added to the base font sizes; line sizes are points.
inline constexpr int32_t CGraphSettingsFontIncMin = -3;
inline constexpr int32_t CGraphSettingsFontIncMax = 3;
inline constexpr int32_t CGraphSettingsFontIncDefault = 0;
inline constexpr int32_t CGraphSettingsLineSizeMin = 2;
inline constexpr int32_t CGraphSettingsLineSizeMax = 5;
inline constexpr int32_t CGraphSettingsLineSizeDefault = 2;

// Published (stored keys; values equal to the default are not written):
// DescriptionShow (true), FontInc (0, -3..3), HeaderFontInc (0, -3..3),
// HeaderShow ([gshsmGraphName]), LegendShow (false), LineSize (2, 2..5).
// Every setter announces the property when the value changes; the integer
// setters first limit the value to its range.
class TGraphSettings : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TGraphSettings, TkyxRTTI_Object_Default)
public:
  explicit TGraphSettings(TkyxPersistent* AOwner = nullptr);
  ~TGraphSettings() override;

  bool DescriptionShow() const { return FDescriptionShow; }
  void DescriptionShowSet(bool AValue);
  int32_t FontInc() const { return FFontInc; }
  void FontIncSet(int32_t AValue);
  int32_t HeaderFontInc() const { return FHeaderFontInc; }
  void HeaderFontIncSet(int32_t AValue);
  TGraphSettings_HeaderShowModes HeaderShow() const { return FHeaderShow; }
  void HeaderShowSet(TGraphSettings_HeaderShowModes AValue);
  bool LegendShow() const { return FLegendShow; }
  void LegendShowSet(bool AValue);
  int32_t LineSize() const { return FLineSize; }
  void LineSizeSet(int32_t AValue);

  // After a load: the integer values limited to their ranges and the header
  // modes to the known ones, without announcing anything.
  void LoadLimitsApply() override;

  // --- Applying settings to graphs. A missing graph or margin object fails
  // an assertion; a millimetre length outside 0..10000 (a font increment far
  // out of its range) raises ERangeError.

  // Fonts, spaces and texts, inside one update bracket of the graph. With
  // A = mm(AFontInc + 6) and S = mm(2): the four axes' scale texts get font
  // height A and space S, their scale lines the least spacing A (left,
  // right) or round(A / 2) (top, bottom), at most 255; the legends' fonts
  // mm(AFontInc + 5), the cross lines' font A; the header space A + S, font
  // height A + S + mm(1) * AHeaderFontInc, shown when AHeaderShow is not
  // empty, caption by GraphHeaderCaptionGet; the description font height A,
  // shown by ADescriptionShow, caption ADescription unless that is empty;
  // the selection's distance mm(3); the bottom legend shown by ALegendShow.
  static void GraphDesignUpdate(TkyxGraph* AGraph, const std::string& AGraphName, const std::string& AFileName,
                                int32_t AFontInc, int32_t AHeaderFontInc, TGraphSettings_HeaderShowModes AHeaderShow,
                                bool ALegendShow, const std::string& ADescription, bool ADescriptionShow);
  // Every curve (line layer) of the graph drawn ALineSize points thick;
  // ALineSize outside 1..5 raises ERangeError before anything changes.
  static void GraphLinesUpdate(TkyxGraph* AGraph, int32_t ALineSize);
  // The curves of every graph take AInterpolation: all of them when
  // ADataOwnerClass is nullptr, else those whose data owner is of that
  // class or derived from it (a curve without owner keeps its own).
  static void GraphLinesInterpolationUpdate(const std::vector<TkyxGraph*>& AGraphs,
                                            TkyxLineInterpolation AInterpolation, TClass ADataOwnerClass);
  // The margins the graph's texts need, into AMargin. With D and E the
  // absolute font heights of the left scale text and of the header and
  // S = mm(2): top D + S + E + S with a visible header, else D + 2S when the
  // top axis shows its caption or labels (or, with the top axis visible,
  // the bottom axis's labels and the cross lines are visible), else 2S + 2;
  // bottom 2D + 2S, plus round(1.25 x the font height) of a visible bottom
  // legend; left and right the width of "-9.9999" on the graph's canvas at
  // font height D, plus 2S. The canvas keeps that font height.
  static void GraphMarginsCalculate(TkyxGraph* AGraph, TkyxGraphMargin* AMargin);
  // The graph's margins set to the calculated ones, inside one update
  // bracket. With a proportion (see GraphAreaProportionFit) the plot area
  // is fitted to it and centred: half of the width given up goes to the
  // left and right margins, half of the height to the top and bottom ones
  // (integer halves). A graph too small for its margins is not fitted.
  static void GraphMarginsUpdate(TkyxGraph* AGraph, double AHeightWidthProportion);
  // The height a graph of at most AMaxWidth x AMaxHeight takes when its
  // plot area keeps the proportion: the fitted plot height plus the top and
  // bottom margins. Without a proportion, or when the margins leave no plot
  // area, AMaxHeight.
  static int32_t GraphHeightGet(TkyxGraph* AGraph, int32_t AMaxHeight, int32_t AMaxWidth,
                                double AHeightWidthProportion);

private:
  bool FDescriptionShow = true;
  int32_t FFontInc = CGraphSettingsFontIncDefault;
  int32_t FHeaderFontInc = CGraphSettingsFontIncDefault;
  TGraphSettings_HeaderShowModes FHeaderShow{gshsmGraphName};
  bool FLegendShow = false;
  int32_t FLineSize = CGraphSettingsLineSizeDefault;
};

// The header caption of a graph named AGraphName showing the file
// AFileName: "<file> (<graph>)" when AHeaderShow holds both modes and the
// file name is not empty, the file name alone when it holds only
// gshsmFileName, else the graph name when it holds gshsmGraphName. False,
// with ACaption untouched, when none of these applies (the graph keeps its
// caption).
bool GraphHeaderCaptionGet(const std::string& AGraphName, const std::string& AFileName,
                           TGraphSettings_HeaderShowModes AHeaderShow, std::string& ACaption);

// Fits the plot area AWidth x AHeight to the height-to-width proportion
// AHeightWidthProportion: when trunc(AWidth * p) <= AHeight the height
// becomes trunc(AWidth * p), otherwise the width becomes trunc(AHeight / p).
// A proportion of 0 (no proportion), a negative or a non-finite one leaves
// the area as it is; results beyond the 32-bit range are limited to it.
void GraphAreaProportionFit(int32_t& AWidth, int32_t& AHeight, double AHeightWidthProportion);

// Registers the module "GraphSettings" (group 2, nothing to initialise);
// idempotent.
void GraphSettings_UnitRegister();

}  // namespace kyx
