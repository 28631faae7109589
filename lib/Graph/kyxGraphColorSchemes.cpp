/*
 * Fills five graph colour schemes with fixed fonts and colours and enters their classes, by
 * display name, in a shared table. Each ColorsInit lets the base set its values first and then
 * overwrites them through SchemeValuesApply from one row of values. Registration takes two steps:
 * the unit register function hands ColorSchemes_Initialize to the unit controller, and that
 * function fills the table which GraphColorSchemesGet answers.
 */
#include "lib/Graph/kyxGraphColorSchemes.h"

#include <cstdint>

#include "lib/Common/kyxRegisteredClasses.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Canvas.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxGraphColorScheme_Dark) {}
KYX_IMPLEMENT_CLASS(TkyxGraphColorScheme_Gray) {}
KYX_IMPLEMENT_CLASS(TkyxGraphColorScheme_Light) {}
KYX_IMPLEMENT_CLASS(TkyxGraphColorScheme_BlackAndWhite) {}
KYX_IMPLEMENT_CLASS(TkyxGraphColorScheme_Live) {}

namespace {

constexpr const char* CColorSchemesUnitName = "kyxGraphColorSchemes";
constexpr const char* CColorSchemesCollectionName = "Graph Color Schemes";
constexpr const char* CColorSchemesFontName = "Segoe UI";

// Red goes into the low byte and blue into the third, the byte order of a TColor, so
// SchemeRgb(255, 148, 60) gives 0x3C94FF and not 0xFF943C.
constexpr TColor SchemeRgb(uint8_t ARed, uint8_t AGreen, uint8_t ABlue) {
  return static_cast<TColor>(ARed | (AGreen << 8) | (ABlue << 16));
}

// One row of the scheme table.
struct TSchemeValues {
  // The rows are written without field names, so their values must keep this order. Two colours
  // swapped in a row still compile, because they share one type.
  const char* Name;
  int32_t AxisTextSize;
  TColor AxisTextColor;
  int32_t ScaleTextSize;
  TColor ScaleTextColor;
  TColor BackgroundInColor;
  TColor BackgroundOutColor;
  TColor LinesColor;
  TColor ScaleLinesColor;
  TColor CrossLinesColor;
};

// Changes the font object in place. The scheme keeps the same font, and whoever calls this needs
// no cleanup.
void SchemeFontSet(TFont* AFont, int32_t ASize, TColor AColor, TFontStyles AStyle) {
  AFont->SetName(CColorSchemesFontName);
  AFont->SetSize(ASize);
  AFont->SetColor(AColor);
  AFont->SetStyle(AStyle);
}

// A scheme's own values after the base's (the highlight colour stays).
void SchemeValuesApply(TkyxGraphColorScheme& AScheme, const TSchemeValues& AValues) {
  AScheme.NameSet(AValues.Name);
  SchemeFontSet(AScheme.AxisText_Font(), AValues.AxisTextSize, AValues.AxisTextColor, TFontStyles{fsBold});
  SchemeFontSet(AScheme.ScaleText_Font(), AValues.ScaleTextSize, AValues.ScaleTextColor, TFontStyles{});
  AScheme.BackgroundInColorSet(AValues.BackgroundInColor);
  AScheme.BackgroundOutColorSet(AValues.BackgroundOutColor);
  AScheme.LinesColorSet(AValues.LinesColor);
  AScheme.ScaleLinesColorSet(AValues.ScaleLinesColor);
  AScheme.CrossLinesColorSet(AValues.CrossLinesColor);
}

}  // namespace

void TkyxGraphColorScheme_Dark::ColorsInit() {
  TkyxGraphColorScheme::ColorsInit();
  SchemeValuesApply(
      *this, {"Dark", 10, SchemeRgb(215, 215, 215), 8, SchemeRgb(215, 215, 215), SchemeRgb(10, 10, 10), SchemeRgb(40, 40, 40), clGray,
              clSilver, clLime});
}

void TkyxGraphColorScheme_Gray::ColorsInit() {
  TkyxGraphColorScheme::ColorsInit();
  SchemeValuesApply(
      *this, {"Gray", 10, SchemeRgb(255, 148, 60), 8, SchemeRgb(255, 148, 60), SchemeRgb(29, 29, 29), SchemeRgb(38, 38, 38),
              SchemeRgb(75, 75, 75), SchemeRgb(91, 91, 91), clLime});
}

void TkyxGraphColorScheme_Light::ColorsInit() {
  TkyxGraphColorScheme::ColorsInit();
  SchemeValuesApply(
      *this, {"Light", 10, SchemeRgb(15, 15, 15), 8, SchemeRgb(15, 15, 15), SchemeRgb(240, 240, 240), SchemeRgb(250, 250, 250),
              SchemeRgb(30, 30, 30), SchemeRgb(38, 38, 38), clTeal});
}

void TkyxGraphColorScheme_BlackAndWhite::ColorsInit() {
  TkyxGraphColorScheme::ColorsInit();
  SchemeValuesApply(
      *this, {"Black and White", 10, clBlack, 8, clBlack, clWhite, clWhite, SchemeRgb(20, 20, 20), SchemeRgb(84, 84, 84), clGray});
}

// Smaller text than the other four schemes: 8 and 7 instead of 10 and 8. The scale labels are also
// slightly darker than the axis text, 199 against 215 per channel.
void TkyxGraphColorScheme_Live::ColorsInit() {
  TkyxGraphColorScheme::ColorsInit();
  SchemeValuesApply(
      *this, {"Live", 8, SchemeRgb(215, 215, 215), 7, SchemeRgb(199, 199, 199), SchemeRgb(0, 46, 0), SchemeRgb(26, 40, 26), clGreen,
              SchemeRgb(63, 110, 63), SchemeRgb(0, 221, 0)});
}

TkyxRegisteredClasses* GraphColorSchemesGet() {
  return TkyxRegisteredClassesCollection::Instance()->Force(CColorSchemesCollectionName);
}

namespace {

void ColorSchemes_Initialize() {
  TkyxRegisteredClasses* schemes = GraphColorSchemesGet();
  // Kind is the key for looking up the class. It is spelled like the name that the class's
  // ColorsInit sets, but nothing ties the two together, so a renamed scheme needs the change in
  // both places.
  const struct {
    const char* Kind;
    TClass Class;
  } entries[] = {
      {"Dark", TkyxGraphColorScheme_Dark::StaticClass()},
      {"Gray", TkyxGraphColorScheme_Gray::StaticClass()},
      {"Light", TkyxGraphColorScheme_Light::StaticClass()},
      {"Black and White", TkyxGraphColorScheme_BlackAndWhite::StaticClass()},
      {"Live", TkyxGraphColorScheme_Live::StaticClass()},
  };
  // Names already in the table are skipped, so a second run adds no duplicates and an earlier
  // registration under the same name stays in force.
  for (const auto& entry : entries)
    if (!schemes->IsClassRegistered(entry.Kind)) schemes->ClassRegister(entry.Kind, entry.Class, nullptr);
}

}  // namespace

void kyxGraphColorSchemes_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered(CColorSchemesUnitName)) units->UnitRegister(CColorSchemesUnitName, &ColorSchemes_Initialize, nullptr, 2, false);
}

}  // namespace kyx
