#include "app/Sources/GraphSettings.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/Common/kyxUnitEntryUtils.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TGraphSettings_HeaderShowMode, "gshsmFileName", "gshsmGraphName")
KYX_SET_TYPEINFO(TGraphSettings_HeaderShowModes)

namespace {

constexpr TGraphSettings_HeaderShowModes GraphSettingsHeaderShowKnown{gshsmFileName, gshsmGraphName};

int32_t GraphSettingsFontIncLimited(int32_t AValue) {
  return std::clamp(AValue, CGraphSettingsFontIncMin, CGraphSettingsFontIncMax);
}

int32_t GraphSettingsLineSizeLimited(int32_t AValue) {
  return std::clamp(AValue, CGraphSettingsLineSizeMin, CGraphSettingsLineSizeMax);
}

// trunc(AValue) within the 32-bit range.
int32_t GraphSettingsTruncLimited(double AValue) {
  constexpr double low = std::numeric_limits<int32_t>::min();
  constexpr double high = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::trunc(std::clamp(AValue, low, high)));
}

}  // namespace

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

void TGraphSettings::LoadLimitsApply() {
  inherited::LoadLimitsApply();
  FFontInc = GraphSettingsFontIncLimited(FFontInc);
  FHeaderFontInc = GraphSettingsFontIncLimited(FHeaderFontInc);
  FLineSize = GraphSettingsLineSizeLimited(FLineSize);
  FHeaderShow = FHeaderShow * GraphSettingsHeaderShowKnown;
}

bool GraphHeaderCaptionGet(const std::string& AGraphName, const std::string& AFileName,
                           TGraphSettings_HeaderShowModes AHeaderShow, std::string& ACaption) {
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
  if (!std::isfinite(p) || p <= 0) return;
  const int32_t height = GraphSettingsTruncLimited(static_cast<double>(AWidth) * p);
  if (height <= AHeight)
    AHeight = height;
  else
    AWidth = GraphSettingsTruncLimited(static_cast<double>(AHeight) / p);
}

void GraphSettings_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("GraphSettings")) units->UnitRegister("GraphSettings", [] {}, nullptr, 2, false);
}

}  // namespace kyx
