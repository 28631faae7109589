#pragma once
// The colour legend of the 3-D graph: a framed box beside the surface with
// a vertical colour bar showing the colour of each Y value, and value
// labels with short leader lines to the bar. The bar takes the surface's
// colour events when it has a two-argument one, else the legend's own
// default scheme stretched over the Y axis range. Labels never overlap:
// the two ends of the range first, then zero when the range spans it, then
// values at successively finer round steps, each at the centre of a free
// sub-range.
//
//   TkyxGraphLegend* legend = new TkyxGraphLegend(surface);
//   legend->OnChange = TNotifyEvent::Of(control, &TkyxGraph3D::LegendChange);
//   legend->Projection_HeightSet(300);            // the control's layout
//   legend->Projection_WidthSet(50);
//   legend->Projection_ColorBoxWidthSet(10);
//   legend->PaintTo(bitmap->Canvas(), control->Canvas());
//
// Margins and spaces are screen pixels, converted to the canvas through
// the master canvas (the control's). User-interface thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/Graphics.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/TypInfo.h"
#include "platform/rtl/Types.h"

namespace kyx {

class TCanvas;
class TFont;
class TkyxGradient;
class TkyxGraphLegend;
class TkyxSurface3D;

enum TkyxGraphLegendHorzPosition : uint8_t { kyxglhpLeft, kyxglhpRight };
KYX_DECLARE_ENUM_TYPEINFO(TkyxGraphLegendHorzPosition)
// The second value's name is the stored one.
enum TkyxGraphLegendVertPosition : uint8_t { kyxglvpTop, dkyxglvpBottom };
KYX_DECLARE_ENUM_TYPEINFO(TkyxGraphLegendVertPosition)

// A label as it was drawn, for whoever reports the picture.
struct TkyxGraphLegendLabel {
  double Value = 0;
  std::string Text;
  // The label's box as the overlap test saw it (one pixel around the text).
  TRect Rect;
};
using TkyxGraphLegendLabels = std::vector<TkyxGraphLegendLabel>;

class TkyxGraphLegend : public TPersistent {
  KYX_DECLARE_CLASS(TkyxGraphLegend, TPersistent)
public:
  // Keeps the surface (not owned); builds the default colour scheme and
  // the font (size 8).
  explicit TkyxGraphLegend(TkyxSurface3D* ASurface3D);
  // Frees the font and the colour scheme.
  ~TkyxGraphLegend() override;
  TkyxGraphLegend(const TkyxGraphLegend&) = delete;
  TkyxGraphLegend& operator=(const TkyxGraphLegend&) = delete;

  // Another legend gets every published property through its setters (the
  // projection sizes stay); any other destination raises EConvertError.
  void AssignTo(TPersistent* ADest) override;

  // The setters store a different value and announce.
  int32_t BorderSpace() const { return FBorderSpace; }
  void BorderSpaceSet(int32_t AValue);
  TColor Color() const { return FColor; }
  void ColorSet(TColor AValue);
  int32_t ColorBoxWidth() const { return FColorBoxWidth; }
  void ColorBoxWidthSet(int32_t AValue);
  // Assigned into the owned scheme; always announces. Changes made to the
  // owned scheme's points directly are not announced.
  TkyxGradient* ColorSchemeDefault() const { return FColorSchemeDefault; }
  void ColorSchemeDefaultSet(TkyxGradient* AValue);
  // Assigned into the owned font, whose change announces.
  TFont* Font() const { return FFont; }
  void FontSet(TFont* AValue);
  int32_t Height() const { return FHeight; }
  void HeightSet(int32_t AValue);
  TColor LinesColor() const { return FLinesColor; }
  void LinesColorSet(TColor AValue);
  int32_t MarginHorz() const { return FMarginHorz; }
  void MarginHorzSet(int32_t AValue);
  int32_t MarginVert() const { return FMarginVert; }
  void MarginVertSet(int32_t AValue);
  TkyxGraphLegendHorzPosition PositionHorz() const { return FPositionHorz; }
  void PositionHorzSet(TkyxGraphLegendHorzPosition AValue);
  TkyxGraphLegendVertPosition PositionVert() const { return FPositionVert; }
  void PositionVertSet(TkyxGraphLegendVertPosition AValue);
  int32_t TextSpace() const { return FTextSpace; }
  void TextSpaceSet(int32_t AValue);
  bool Visible() const { return FVisible; }
  void VisibleSet(bool AValue);
  int32_t Width() const { return FWidth; }
  void WidthSet(int32_t AValue);

  // The bar width, box height and box width in canvas pixels, set by the
  // control's layout; not announced.
  int32_t Projection_ColorBoxWidth() const { return FProjection_ColorBoxWidth; }
  void Projection_ColorBoxWidthSet(int32_t AValue) { FProjection_ColorBoxWidth = AValue; }
  int32_t Projection_Height() const { return FProjection_Height; }
  void Projection_HeightSet(int32_t AValue) { FProjection_Height = AValue; }
  int32_t Projection_Width() const { return FProjection_Width; }
  void Projection_WidthSet(int32_t AValue) { FProjection_Width = AValue; }

  TkyxSurface3D* Surface() const { return FSurface; }

  // Paints the legend on ACanvas when Visible, placed inside ACanvas's
  // clip rectangle. Lengths in screen pixels are converted with
  // AMasterCanvas. With ALabels, the drawn labels are appended to it in
  // drawing order.
  void PaintTo(TCanvas* ACanvas, TCanvas* AMasterCanvas, TkyxGraphLegendLabels* ALabels = nullptr);
  // The colour of a Y value at AZ: the surface's colour events when it has
  // a two-argument one (GridColor without events), else the default
  // scheme over the Y axis range.
  TColor ValueColorGet(double AValue, double AZ) const;

  // Calls OnChange.
  void DoChange();

  TNotifyEvent OnChange;

private:
  void FontChange(TObject* ASender);

  int32_t FBorderSpace = 4;
  TColor FColor = static_cast<TColor>(0x00C4FFFF);
  int32_t FColorBoxWidth = 10;
  TkyxGradient* FColorSchemeDefault = nullptr;
  TFont* FFont = nullptr;
  int32_t FHeight = 300;
  TColor FLinesColor = clGray;
  int32_t FMarginHorz = 6;
  int32_t FMarginVert = 6;
  TkyxGraphLegendHorzPosition FPositionHorz = kyxglhpRight;
  TkyxGraphLegendVertPosition FPositionVert = kyxglvpTop;
  TkyxSurface3D* FSurface;
  int32_t FTextSpace = 2;
  bool FVisible = true;
  int32_t FWidth = 50;
  int32_t FProjection_ColorBoxWidth = 0;
  int32_t FProjection_Height = 0;
  int32_t FProjection_Width = 0;
};

// The state of one paint of a legend: where the box, the bar and the label
// column lie, and the label boxes placed so far, against which every later
// label is tested for overlap.
struct _tLegendLablesPainter {
  TRect ColorboxRect;
  TRect LabelsRect;
  TRect LegendRect;
  int32_t Height = 0;
  int32_t Width = 0;
  int32_t ColorBoxWidth = 0;
  int32_t TextWidthMax = 0;
  int32_t TextBorderSpace = 0;
  int32_t LineOffsetXMin = 0;
  // Room fixed at construction; TextRectsCount of them are used.
  std::vector<TRect> TextRects;
  int32_t TextRectsCount = 0;
  double RangeFrom = 0;
  double RangeTo = 0;
  TkyxGraphLegend* Legend = nullptr;
  TCanvas* MasterCanvas = nullptr;
  TCanvas* TargetCanvas = nullptr;
  // Receives the drawn labels when set.
  TkyxGraphLegendLabels* Labels = nullptr;

  // The rectangles from the legend's projection sizes inside the target
  // canvas's clip rectangle.
  _tLegendLablesPainter(TkyxGraphLegend* ALegend, TCanvas* ATargetCanvas, TCanvas* AMasterCanvas);

  // The row of AValue in ARect: ATo at the top edge, AFrom at the bottom.
  static int32_t DataToCoord(double AValue, double AFrom, double ATo, const TRect& ARect);
  // One label, vertically centred on AY, its left edge at AX, with its
  // leader line from the bar; false when there is no room left, the box is
  // empty or it would overlap an earlier label.
  bool LabelDraw(double AValue, int32_t AX, int32_t AY);
  // Labels at the multiple of AStep nearest the middle of [AFrom, ATo]
  // (in ARect), then recursively in the two halves; true when any was
  // drawn.
  bool LabelDraw_RangeCenter(double AFrom, double ATo, const TRect& ARect, float AStep);
  // Zero first when the range spans it, then the centres of the ranges on
  // either side (or of the whole range); true when any was drawn.
  bool MiddlePointsDraw(float AStep);
};

}  // namespace kyx
