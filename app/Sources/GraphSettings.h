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
// Besides the settings this module holds the parts of applying them that do
// not need a graph: the header caption rule and the fit of a plot area to a
// height-to-width proportion.
//
// User-interface thread only.

#include <cstdint>
#include <string>

#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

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
