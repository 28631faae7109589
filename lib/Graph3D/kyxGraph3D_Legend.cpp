/*
 * Paints the colour legend and holds the settings it is painted from. PaintTo builds a painter for
 * one paint, which turns the projection sizes, the clip rectangle and the margins into rectangles.
 * PaintTo then colours the bar row by row through ValueColorGet and hands the painter the values
 * to label. The painter's list of placed boxes ties the labels together: an earlier label keeps
 * its place and a later one that would overlap it is dropped, so the order of the calls decides
 * which values appear. The projection sizes start at zero and have to be set before painting.
 */
#include "lib/Graph3D/kyxGraph3D_Legend.h"

#include <algorithm>
#include <cmath>

#include "lib/Common/kyxColorMapping.h"
#include "lib/Common/kyxGraphUtils_ColorGradient.h"
#include "lib/Graph/Utils/kyxGraphUtils.h"
#include "lib/Graph3D/kyxGraph3D_Scales.h"
#include "lib/Graph3D/kyxGraph3D_Surface.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Format.h"

namespace kyx {

// The names stand in the order of the enumerators, so a new enumerator needs its name at the
// matching place.
KYX_ENUM_TYPEINFO(TkyxGraphLegendHorzPosition, "kyxglhpLeft", "kyxglhpRight")
KYX_ENUM_TYPEINFO(TkyxGraphLegendVertPosition, "kyxglvpTop", "dkyxglvpBottom")

KYX_IMPLEMENT_CLASS(TkyxGraphLegend) {
  using C = TkyxGraphLegend;
  // Each Default here repeats the initialiser of its field in the header, so the two have to
  // change together. The colour scheme and the font are owned objects filled by the constructor
  // and carry no default.
  b.Prop("BorderSpace", &C::BorderSpace, &C::BorderSpaceSet).Default(int32_t(4));
  b.Prop("Color", &C::Color, &C::ColorSet).Default(static_cast<TColor>(0x00C4FFFF));
  b.Prop("ColorBoxWidth", &C::ColorBoxWidth, &C::ColorBoxWidthSet).Default(int32_t(10));
  b.Prop("ColorSchemeDefault", &C::ColorSchemeDefault, &C::ColorSchemeDefaultSet);
  b.Prop("Font", &C::Font, &C::FontSet);
  b.Prop("Height", &C::Height, &C::HeightSet).Default(int32_t(300));
  b.Prop("LinesColor", &C::LinesColor, &C::LinesColorSet).Default(clGray);
  b.Prop("MarginHorz", &C::MarginHorz, &C::MarginHorzSet).Default(int32_t(6));
  b.Prop("MarginVert", &C::MarginVert, &C::MarginVertSet).Default(int32_t(6));
  b.Prop("PositionHorz", &C::PositionHorz, &C::PositionHorzSet).Default(kyxglhpRight);
  b.Prop("PositionVert", &C::PositionVert, &C::PositionVertSet).Default(kyxglvpTop);
  b.Prop("TextSpace", &C::TextSpace, &C::TextSpaceSet).Default(int32_t(2));
  b.Prop("Visible", &C::Visible, &C::VisibleSet).Default(true);
  b.Prop("Width", &C::Width, &C::WidthSet).Default(int32_t(50));
}

namespace {

// The text every label row is measured by: one with an ascender and a
// descender.
constexpr const char* CLabelHeightText = "gZ";

int32_t ToInt(double AValue) { return CheckedCast<int32_t>(Round(AValue)); }

// A one-pixel frame inside ARect in the brush.
void FrameRect(TCanvas& ACanvas, const TRect& ARect) {
  // Right and Bottom are exclusive, so the far strips start one pixel before them. In an empty
  // rectangle those strips would fall outside it.
  if (ARect.Right <= ARect.Left || ARect.Bottom <= ARect.Top) return;
  ACanvas.FillRect(TRect{ARect.Left, ARect.Top, ARect.Right, ARect.Top + 1});
  ACanvas.FillRect(TRect{ARect.Left, ARect.Bottom - 1, ARect.Right, ARect.Bottom});
  ACanvas.FillRect(TRect{ARect.Left, ARect.Top, ARect.Left + 1, ARect.Bottom});
  ACanvas.FillRect(TRect{ARect.Right - 1, ARect.Top, ARect.Right, ARect.Bottom});
}

// The field is written before the announcement, so an OnChange handler already reads the new
// value. Setting an equal value stays silent.
template <class T>
void ChangeIfDifferent(TkyxGraphLegend* ALegend, T& AField, const T& AValue) {
  if (AField == AValue) return;
  AField = AValue;
  ALegend->DoChange();
}

}  // namespace

// --- TkyxGraphLegend -------------------------------------------------------

TkyxGraphLegend::TkyxGraphLegend(TkyxSurface3D* ASurface3D) : FSurface(ASurface3D) {
  FColorSchemeDefault = Create<TkyxGradient>();
  TkyxGradientPoints* points = FColorSchemeDefault->Points();
  // Only the spacing of the positions matters, not their unit: ValueColorGet stretches the scheme
  // from its MinValue to its MaxValue over the Y range. With ends at 0 and 130, the point at 20
  // lies about 15% of the way up the bar.
  points->Add(0, clNavy);
  points->Add(20, clBlue);
  points->Add(40, clAqua);
  points->Add(60, clGreen);
  points->Add(70, clLime);
  points->Add(85, clYellow);
  points->Add(100, static_cast<TColor>(0x0000A5FF));
  points->Add(120, static_cast<TColor>(0x000045FF));
  points->Add(130, clRed);
  // The scheme's own under- and overflow colours (black, white) blended
  // towards its end points.
  const TColor first = points->ItemTGet(0)->Color();
  const TColor last = points->ItemTGet(points->Count() - 1)->Color();
  // The two blends mirror each other: 0.2 of the way from the underflow colour to the first point,
  // and 0.8 of the way from the last point to the overflow colour. Both results therefore stay
  // nearer to the outside colour and remain distinguishable from the end of the scheme.
  FColorSchemeDefault->UnderflowSet(TColorGradient::Create(FColorSchemeDefault->Underflow(), first, 0, 1).GetAt(0.2));
  FColorSchemeDefault->OverflowSet(TColorGradient::Create(last, FColorSchemeDefault->Overflow(), 0, 1).GetAt(0.8));

  FFont = new TFont();
  FFont->SetSize(8);
  // Attached after the size is set, so FontChange runs for later changes of the font and not for
  // this one.
  FFont->OnChange = TNotifyEvent::Of(this, &TkyxGraphLegend::FontChange);
}

TkyxGraphLegend::~TkyxGraphLegend() {
  delete FFont;
  FFont = nullptr;
  delete FColorSchemeDefault;
  FColorSchemeDefault = nullptr;
}

// The setters announce one by one and there is no lock, so a single assignment can call the
// destination's OnChange many times, and at least once because the colour scheme announces even
// when it is equal.
void TkyxGraphLegend::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TkyxGraphLegend*>(ADest);
  if (!dest) return inherited::AssignTo(ADest);
  dest->BorderSpaceSet(FBorderSpace);
  dest->ColorSet(FColor);
  dest->ColorBoxWidthSet(FColorBoxWidth);
  dest->ColorSchemeDefaultSet(FColorSchemeDefault);
  dest->FontSet(FFont);
  dest->HeightSet(FHeight);
  dest->LinesColorSet(FLinesColor);
  dest->MarginHorzSet(FMarginHorz);
  dest->MarginVertSet(FMarginVert);
  dest->PositionHorzSet(FPositionHorz);
  dest->PositionVertSet(FPositionVert);
  dest->TextSpaceSet(FTextSpace);
  dest->VisibleSet(FVisible);
  dest->WidthSet(FWidth);
}

void TkyxGraphLegend::BorderSpaceSet(int32_t AValue) { ChangeIfDifferent(this, FBorderSpace, AValue); }
void TkyxGraphLegend::ColorSet(TColor AValue) { ChangeIfDifferent(this, FColor, AValue); }
void TkyxGraphLegend::ColorBoxWidthSet(int32_t AValue) { ChangeIfDifferent(this, FColorBoxWidth, AValue); }
void TkyxGraphLegend::HeightSet(int32_t AValue) { ChangeIfDifferent(this, FHeight, AValue); }
void TkyxGraphLegend::LinesColorSet(TColor AValue) { ChangeIfDifferent(this, FLinesColor, AValue); }
void TkyxGraphLegend::MarginHorzSet(int32_t AValue) { ChangeIfDifferent(this, FMarginHorz, AValue); }
void TkyxGraphLegend::MarginVertSet(int32_t AValue) { ChangeIfDifferent(this, FMarginVert, AValue); }
void TkyxGraphLegend::PositionHorzSet(TkyxGraphLegendHorzPosition AValue) {
  ChangeIfDifferent(this, FPositionHorz, AValue);
}
void TkyxGraphLegend::PositionVertSet(TkyxGraphLegendVertPosition AValue) {
  ChangeIfDifferent(this, FPositionVert, AValue);
}
void TkyxGraphLegend::TextSpaceSet(int32_t AValue) { ChangeIfDifferent(this, FTextSpace, AValue); }
void TkyxGraphLegend::VisibleSet(bool AValue) { ChangeIfDifferent(this, FVisible, AValue); }
void TkyxGraphLegend::WidthSet(int32_t AValue) { ChangeIfDifferent(this, FWidth, AValue); }

void TkyxGraphLegend::ColorSchemeDefaultSet(TkyxGradient* AValue) {
  FColorSchemeDefault->Assign(AValue);
  DoChange();
}

// No DoChange here: the font's own OnChange arrives at FontChange, and a call from here as well
// would announce the change twice.
void TkyxGraphLegend::FontSet(TFont* AValue) { FFont->Assign(AValue); }

void TkyxGraphLegend::FontChange(TObject* /*ASender*/) { DoChange(); }

void TkyxGraphLegend::DoChange() {
  if (OnChange) OnChange(this);
}

TColor TkyxGraphLegend::ValueColorGet(double AValue, double AZ) const {
  if (FSurface->OnYColorGet2 || !FColorSchemeDefault) return FSurface->YColorGet2(AValue, AZ);
  const TkyxSurface3D_Axis* y = FSurface->AxisGet(kyxsakY);
  const double from = y->RangeFrom();
  const double to = y->RangeTo();
  const double schemeMin = FColorSchemeDefault->MinValue();
  // An empty Y range has no place on the scheme; it takes the scheme's
  // start rather than a division by zero.
  if (to == from) return FColorSchemeDefault->ColorGet(schemeMin);
  // Linear map of the Y range onto the scheme. With a Y range of 0 to 20 and a scheme from 0 to
  // 130, the value 10 becomes 10 * (130 / 20) + 0 = 65, halfway between the points at 60 and 70.
  const double v = (AValue - from) * ((FColorSchemeDefault->MaxValue() - schemeMin) / (to - from)) + schemeMin;
  return FColorSchemeDefault->ColorGet(v);
}

void TkyxGraphLegend::PaintTo(TCanvas* ACanvas, TCanvas* AMasterCanvas, TkyxGraphLegendLabels* ALabels) {
  if (!FVisible) return;
  _tLegendLablesPainter painter(this, ACanvas, AMasterCanvas);
  painter.Labels = ALabels;
  const TRect& bar = painter.ColorboxRect;
  // A bar without rows would make the division for h below one by zero, so nothing is painted, not
  // even the frame.
  if (bar.Bottom == bar.Top) return;

  TBrush* brush = ACanvas->Brush();
  brush->SetStyle(bsSolid);
  brush->SetColor(FColor);
  ACanvas->FillRect(painter.LegendRect);
  brush->SetColor(FLinesColor);
  FrameRect(*ACanvas, painter.LegendRect);

  const TkyxSurface3D_Axis* y = FSurface->AxisGet(kyxsakY);
  const double yFrom = y->RangeFrom();
  const double yTo = y->RangeTo();
  // Y units per pixel row: a range of 0 to 73 on a bar of 292 rows gives 0.25. An empty range
  // gives 0 and leaves the framed box without bar or labels, which also protects DataToCoord from
  // dividing by zero.
  const double h = (yTo - yFrom) / (bar.Bottom - bar.Top);
  if (h == 0) return;

  const double z = FSurface->AxisGet(kyxsakZ)->RangeTo() / 2;
  ACanvas->Pen()->SetStyle(psSolid);
  // Runs to Bottom inclusive, since the top row shows yTo and only the row at Bottom reaches yFrom
  // exactly.
  for (int32_t row = bar.Top; row <= bar.Bottom; ++row) {
    ACanvas->Pen()->SetColor(ValueColorGet(yTo - (row - bar.Top) * h, z));
    ACanvas->MoveTo(bar.Left, row);
    ACanvas->LineTo(bar.Right, row);
  }

  brush->SetStyle(bsClear);
  // The row height below is measured after this, so the end labels are placed by the legend's own
  // font.
  ACanvas->Font()->Assign(FFont);

  const int32_t rowHeight = ACanvas->TextHeight(CLabelHeightText);
  const TRect& labels = painter.LabelsRect;
  // The two ends go first so that inner labels give way to them. They are moved inwards by half a
  // row to keep the text within the height of the bar; LabelDraw still leads their lines to the
  // true end rows.
  painter.LabelDraw(yTo, labels.Left, labels.Top + rowHeight / 2);
  painter.LabelDraw(yFrom, labels.Left, labels.Bottom - rowHeight / 2);

  // The decades of the range, each with its half, finer and finer, until a
  // pass places nothing. Single precision as the stored step.
  float step = std::pow(10.0f, std::trunc(std::log10(static_cast<float>(std::fabs(yTo - yFrom)))));
  // A range too wide or too narrow for a single-precision step has no
  // inner labels (the step would be infinite, zero or not a number).
  if (!std::isfinite(step) || step <= 0) return;
  // A range of 0 to 250 has a log10 of about 2.4, truncated to 2, so the passes use the steps 100
  // and 50, then 10 and 5, then 1 and 0.5. The loop ends because a pass counts only when it draws
  // a label, and the column and the painter's slots fill up.
  int32_t n;
  do {
    n = 0;
    if (painter.MiddlePointsDraw(step)) ++n;
    if (painter.MiddlePointsDraw(step / 2)) ++n;
    step = step / 10;
  } while (n != 0 && step != 0);
}

// --- _tLegendLablesPainter -------------------------------------------------

_tLegendLablesPainter::_tLegendLablesPainter(TkyxGraphLegend* ALegend, TCanvas* ATargetCanvas,
                                             TCanvas* AMasterCanvas)
    : Legend(ALegend), MasterCanvas(AMasterCanvas), TargetCanvas(ATargetCanvas) {
  const TkyxSurface3D_Axis* y = ALegend->Surface()->AxisGet(kyxsakY);
  RangeFrom = y->RangeFrom();
  RangeTo = y->RangeTo();
  const TRect clip = ATargetCanvas->ClipRect();

  // The projection sizes are canvas pixels already and are used as they are; border, margins and
  // text space are screen pixels and go through sx or sy.
  Height = ALegend->Projection_Height();
  Width = ALegend->Projection_Width();
  ColorBoxWidth = ALegend->Projection_ColorBoxWidth();

  TCanvas& master = *AMasterCanvas;
  auto sx = [&master](int32_t v) { return TkyxScreen::ToCanvasX(v, master); };
  auto sy = [&master](int32_t v) { return TkyxScreen::ToCanvasY(v, master); };
  const int32_t border = ALegend->BorderSpace();
  const int32_t textSpace = ALegend->TextSpace();

  // What is left for text beside the bar. With one canvas pixel per screen pixel and the default
  // sizes this is 50 - (4 * 2 + 2) - 10 = 30.
  TextWidthMax = CheckedSub(CheckedSub(Width, sx(CheckedAdd(CheckedMul(border, 2), textSpace))), ColorBoxWidth);
  TextBorderSpace = sx(CheckedAdd(textSpace, border));
  LineOffsetXMin = sx(textSpace);

  // Placed from the clip rectangle's edges: with a clip from 0 to 640, a width of 50 and a margin
  // of 6, the right position gives Left 584 and Right 634.
  LegendRect.Left = ALegend->PositionHorz() == kyxglhpRight
                        ? CheckedSub(CheckedSub(clip.Right, Width), sx(ALegend->MarginHorz()))
                        : CheckedAdd(clip.Left, sx(ALegend->MarginHorz()));
  LegendRect.Top = ALegend->PositionVert() == dkyxglvpBottom
                       ? CheckedSub(CheckedSub(clip.Bottom, Height), sy(ALegend->MarginVert()))
                       : CheckedAdd(clip.Top, sy(ALegend->MarginVert()));
  LegendRect.Right = CheckedAdd(LegendRect.Left, Width);
  LegendRect.Bottom = CheckedAdd(LegendRect.Top, Height);

  ColorboxRect = TRect{CheckedAdd(LegendRect.Left, sx(border)), CheckedAdd(LegendRect.Top, sy(border)),
                       CheckedSub(LegendRect.Right, sx(border)), CheckedSub(LegendRect.Bottom, sy(border))};
  ColorboxRect.Right = CheckedAdd(ColorboxRect.Left, ColorBoxWidth);

  // Shares Top and Bottom with the bar, so a value has the same row in both. Right stays at the
  // bar's edge; the label code reads Left, Top and Bottom and takes the text width from
  // TextWidthMax.
  LabelsRect = ColorboxRect;
  LabelsRect.Left = CheckedAdd(ColorboxRect.Right, sx(textSpace));

  // Measured with the font the target has now; the legend's own is set
  // on it only later. A font without height, or a box without height,
  // leaves no room for labels.
  const int32_t rowHeight = ATargetCanvas->TextHeight(CLabelHeightText);
  // The number of label slots: a height of 300 with rows of 13 gives 46. Once they are used up
  // LabelDraw refuses further labels.
  const int32_t room = rowHeight > 0 ? CheckedDiv(CheckedMul(Height, 2), rowHeight) : 0;
  TextRects.resize(static_cast<size_t>(std::max(room, 0)));
  TextRectsCount = 0;
}

// AFrom and ATo must differ, which the callers ensure. In a rectangle from row 10 to 302 with a
// range of 0 to 100, the value 25 lands on 10 + 75 * 292 / 100 = 229.
int32_t _tLegendLablesPainter::DataToCoord(double AValue, double AFrom, double ATo, const TRect& ARect) {
  return ToInt(ARect.Top + (ATo - AValue) * (ARect.Bottom - ARect.Top) / (ATo - AFrom));
}

bool _tLegendLablesPainter::LabelDraw(double AValue, int32_t AX, int32_t AY) {
  if (TextRectsCount == static_cast<int32_t>(TextRects.size())) return false;

  const std::string text = AxisValueTextDefault(AValue);
  const int32_t h = TargetCanvas->TextHeight(text);
  const int32_t top = CheckedSub(CheckedSub(AY, h / 2), 1);
  TRect r{AX, top, CheckedAdd(AX, TextWidthMax), CheckedAdd(top, h)};
  if (r.Right <= r.Left || r.Bottom <= r.Top) return false;

  // Grown by a pixel on each side before the test, so the texts of two labels keep at least two
  // pixels between them.
  r = TRect{r.Left - 1, r.Top - 1, r.Right + 1, r.Bottom + 1};
  for (int32_t i = 0; i < TextRectsCount; ++i)
    if (RectsIntersect(r, TextRects[static_cast<size_t>(i)])) return false;
  TextRects[static_cast<size_t>(TextRectsCount)] = r;
  ++TextRectsCount;

  TkyxGraphLegend& legend = *Legend;
  TargetCanvas->Pen()->SetColor(legend.LinesColor());
  // The row of the value on the bar, which differs from AY when the caller moved the label, as for
  // the two ends.
  const int32_t yv = DataToCoord(AValue, RangeFrom, RangeTo, ColorboxRect);

  const int32_t w = TargetCanvas->TextWidth(text);
  // The line stops short of the right-aligned text. With AX 100, TextWidthMax 30, TextBorderSpace
  // 6 and a text 20 wide, both candidates are 105 and len is 5. A text 28 wide would give -3, so
  // the minimum LineOffsetXMin applies.
  const int32_t len = std::max(std::min(r.Right - w - TextBorderSpace, r.Left + TextBorderSpace) - AX, LineOffsetXMin);
  TargetCanvas->MoveTo(AX - LineOffsetXMin, yv);
  // A moved label gets a level piece over 40% of the length and then a slanted one; otherwise one
  // straight line is enough.
  if (AY != yv) TargetCanvas->LineTo(AX + ToInt(0.4 * len), yv);
  TargetCanvas->LineTo(AX + len, AY);

  TRect textRect = r;
  TargetCanvas->DrawText(text, textRect, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
  if (Labels) Labels->push_back({AValue, text, r});
  return true;
}

bool _tLegendLablesPainter::LabelDraw_RangeCenter(double AFrom, double ATo, const TRect& ARect, float AStep) {
  const double step = AStep;
  if (std::fabs(ATo - AFrom) <= step) return false;
  // For 0 to 250 with step 100 the middle 125 rounds to 100. The upper part from 100 to 250 then
  // gives 200, and the remaining parts are no longer than a step and stop.
  const double c = static_cast<double>(Round((ATo - (ATo - AFrom) / 2) / step)) * step;
  // Measured from AFrom towards ATo: with a range running downwards every
  // centre lies outside it.
  if (c < AFrom + step / 2 || c > ATo - step / 2) return false;

  const int32_t y = DataToCoord(c, AFrom, ATo, ARect);
  bool result = LabelDraw(c, ARect.Left, y);
  // The halves are searched even when the centre itself was refused, since free room may lie
  // beside it. Each half is shorter by at least half a step, so the recursion ends. Passing y as
  // the shared edge keeps the halves aligned with the bar.
  if (LabelDraw_RangeCenter(c, ATo, TRect{ARect.Left, ARect.Top, ARect.Right, y}, AStep)) result = true;
  if (LabelDraw_RangeCenter(AFrom, c, TRect{ARect.Left, y, ARect.Right, ARect.Bottom}, AStep)) result = true;
  return result;
}

bool _tLegendLablesPainter::MiddlePointsDraw(float AStep) {
  if (!(RangeTo > 0 && RangeFrom < 0)) return LabelDraw_RangeCenter(RangeFrom, RangeTo, LabelsRect, AStep);
  // Splitting at zero makes both sides work outwards from the same row. On later passes zero
  // collides with its own earlier box and returns false, so it does not keep PaintTo's loop going.
  const int32_t y0 = DataToCoord(0, RangeFrom, RangeTo, LabelsRect);
  bool result = LabelDraw(0, LabelsRect.Left, y0);
  if (LabelDraw_RangeCenter(RangeFrom, 0, TRect{LabelsRect.Left, y0, LabelsRect.Right, LabelsRect.Bottom}, AStep))
    result = true;
  if (LabelDraw_RangeCenter(0, RangeTo, TRect{LabelsRect.Left, LabelsRect.Top, LabelsRect.Right, y0}, AStep))
    result = true;
  return result;
}

}  // namespace kyx
