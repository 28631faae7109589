/*
 * Draws the graph's texts: header and description above the plot, a caption along each axis, and
 * the value labels of the scales. The shared PaintTo of TkyxGraphLayer_Text_Base writes no text;
 * it sets the canvas font, colour and brush, so it has to run before a subclass measures or draws.
 * Scale labels take their values from the axis's scale lines and their pixels from its axis line,
 * and stay laid out in FDrawInfos until a setting, the mapping or the selection regions change.
 * LabelTry is the one way into that list and the label placed first wins, so the order in which
 * PaintTo and the Layout methods offer values is their priority.
 */
#include "lib/Graph/kyxGraphLayer_Text.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "lib/Common/kyxStringUtils.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Controls.h"
#include "platform/rtl/Format.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxGraphLayer_ScaleText_ValueFormatOption, "vfoUseSIPrefix", "vfoShowUnits", "vfoAllowTrim",
                  "vfoDecreasePrecision")
KYX_SET_TYPEINFO(TkyxGraphLayer_ScaleText_ValueFormatOptions)

namespace {

// Lower bound of what Resolution returns, and the distance within which it takes a neighbouring
// pixel's value as equal to the given one.
constexpr double CResolutionLeast = 1e-33;
// The smallest positive normal double; ValueFormat takes no logarithm of magnitudes at or below
// it.
constexpr double CNormalLeast = 2.2250738585072014e-308;

// Shared by the constructor and the declared default of ValueFormatOptions, so the two agree.
const TkyxGraphLayer_ScaleText_ValueFormatOptions COptionsDefault{vfoUseSIPrefix, vfoAllowTrim};

// x equals its nearest whole number within |x| * 1e-6 (so 0 counts).
bool IsInt(double AValue) { return std::fabs(AValue - std::nearbyint(AValue)) <= std::fabs(AValue) * 1e-6; }

// The fractional part with the sign of the value.
double Frac(double AValue) { return AValue - std::trunc(AValue); }

// 10 raised to |k| in single precision, rounded to a whole number: the
// quantum that labels are rounded to. False beyond the single range.
bool PowerOfTenSingle(double AExponent, double& AResult) {
  // The sign of the exponent is dropped: -2 and 2 both give 100, and the caller chooses between
  // multiplying and dividing. From 39 on the float overflows to infinity, which returns false and
  // leaves AResult untouched.
  const float p = std::pow(10.0f, static_cast<float>(std::fabs(AExponent)));
  if (!std::isfinite(p)) return false;
  AResult = std::nearbyint(static_cast<double>(p));
  return true;
}

const TFormatSettings& Settings() { return TFormatSettings::SystemDefault(); }

// The metric-prefix form of a value in the system's number format: masks
// of four significant digits when trimmed, the shortest float text
// otherwise.
std::string MetricPrefixText(double AValue, bool ATrimmed) {
  return MetricPrefixValueText(AValue, std::string(), Settings(), ATrimmed);
}

// The graph's component that answers its canvas and plotting rectangle.
TkyxGraphLayer_Axis_ByPositionCustom& AxisDirectoryGet(TPersistent* AGraph) {
  TkyxGraphLayer_Axis_ByPositionCustom* directory = AxisByPositionGet(AGraph);
  KYX_ASSERT(directory != nullptr);
  return *directory;
}

TColor BackgroundColorGet(TPersistent* AGraph, const char* AName) {
  // Both lookups go by published property name, so renaming "Background" or one of its colours on
  // the graph breaks this at run time, not at compile time.
  TObject* background = GetObjectProp(AGraph, "Background");
  KYX_ASSERT(background != nullptr);
  return static_cast<TColor>(GetOrdProp(background, AName));
}

// The control's width; 0 when the owner is no control.
int32_t GraphWidthGet(TPersistent* AGraph) {
  auto* control = dynamic_cast<TControl*>(AGraph);
  return control ? control->Width() : 0;
}


TkyxGraphLayer_Axis* AxisCast(TPersistent* AAxis) {
  // The axis is stored as a plain TPersistent; a null or an object of another class stops at the
  // assertion.
  auto* axis = dynamic_cast<TkyxGraphLayer_Axis*>(AAxis);
  KYX_ASSERT(axis != nullptr);
  return axis;
}

}  // namespace

// --- TkyxGraphLayer_Text_Base -------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_Text_Base) {
  b.Prop("Font", &TkyxGraphLayer_Text_Base::FontGet, &TkyxGraphLayer_Text_Base::FontSet);
  b.Prop("Space", &TkyxGraphLayer_Text_Base::SpaceGet, &TkyxGraphLayer_Text_Base::SpaceSet);
  b.Prop("UseParentFont", &TkyxGraphLayer_Text_Base::UseParentFontGet, &TkyxGraphLayer_Text_Base::UseParentFontSet)
      .Default(false);
}

TkyxGraphLayer_Text_Base::TkyxGraphLayer_Text_Base(TPersistent* AOwner) : TkyxGraphLayer(AOwner) {}

TkyxGraphLayer_Text_Base::~TkyxGraphLayer_Text_Base() { delete FFont; }

// The layer owns this font and creates it at the first request, so code here goes through FontGet
// instead of reading FFont, which may still be null.
TFont* TkyxGraphLayer_Text_Base::FontGet() {
  if (FFont == nullptr) {
    FFont = new TFont();
    // Lets an edit made directly on the returned font, such as a new size, repaint the graph
    // without passing through FontSet.
    FFont->OnChange = TNotifyEvent::Of(this, &TkyxGraphLayer_Text_Base::FontChanged);
  }
  return FFont;
}

// Copies the contents of AValue into the layer's own font; the caller keeps ownership of AValue.
// Null, the layer's own font and a font with equal data and pixels per inch change nothing and
// announce nothing.
void TkyxGraphLayer_Text_Base::FontSet(TFont* AValue) {
  TFont* font = FontGet();
  if (AValue == nullptr || AValue == font) return;
  if (AValue->Data() == font->Data() && AValue->PixelsPerInch() == font->PixelsPerInch()) return;
  // The setters keep this order: ChangeCheck while the old value is still in place, then the
  // store, then the announcement, so listeners read the new value, and last the selection, whose
  // boxes depend on the text's size and place.
  ChangeCheck("Font");
  font->Assign(AValue);
  PropertyChanged("Font");
  SelectionInvalidate();
}

void TkyxGraphLayer_Text_Base::SpaceSet(int32_t AValue) {
  if (AValue == FSpace) return;
  ChangeCheck("Space");
  FSpace = AValue;
  PropertyChanged("Space");
  SelectionInvalidate();
}

void TkyxGraphLayer_Text_Base::UseParentFontSet(bool AValue) {
  if (AValue == FUseParentFont) return;
  ChangeCheck("UseParentFont");
  FUseParentFont = AValue;
  PropertyChanged("UseParentFont");
  SelectionInvalidate();
}

// A hidden text still counts as shown in design mode, where PaintTo gives it a faded colour, so it
// can be seen and selected there.
bool TkyxGraphLayer_Text_Base::IsShown() const { return Visible() || GraphModeGet(Owner()) == gmDesign; }

TkyxGraphLayerType TkyxGraphLayer_Text_Base::Type_Get() { return CkyxGraphLayerType_AxisTextLayer; }

void TkyxGraphLayer_Text_Base::AssignToInternal(TPersistent* ADest) {
  inherited::AssignToInternal(ADest);
  auto* dest = AssignDestCast<TkyxGraphLayer_Text_Base>(ADest);
  // Going through FontSet copies into the font that the destination owns; two layers must not
  // share one TFont, since each deletes its own.
  dest->FontSet(FontGet());
}

void TkyxGraphLayer_Text_Base::Initialize() {
  inherited::Initialize();
  TFont* font = FontGet();
  font->SetName("Segoe UI");
  font->SetColor(clBlack);
  font->SetSize(8);
  font->SetStyle({});
}

// Reached through the font's OnChange. It asks for a repaint of the owning control; an owner that
// is no control is skipped.
void TkyxGraphLayer_Text_Base::FontChanged(TObject* /*ASender*/) {
  if (auto* control = dynamic_cast<TControl*>(Owner())) control->Invalidate();
}

// The Space conversions use the graph's current canvas, not a canvas passed to PaintTo, because
// they are called without one.
TCanvas& TkyxGraphLayer_Text_Base::GraphCanvasGet() const {
  TCanvas* canvas = AxisDirectoryGet(Owner()).GraphCanvasGet();
  KYX_ASSERT(canvas != nullptr);
  return *canvas;
}

int32_t TkyxGraphLayer_Text_Base::SpaceToCanvasX() const { return TkyxScreen::ToCanvasX(FSpace, GraphCanvasGet()); }

int32_t TkyxGraphLayer_Text_Base::SpaceToCanvasY() const { return TkyxScreen::ToCanvasY(FSpace, GraphCanvasGet()); }

void TkyxGraphLayer_Text_Base::PaintTo(TCanvas& ACanvas) {
  inherited::PaintTo(ACanvas);
  // A clear brush keeps the text from filling its background over what is already drawn.
  ACanvas.Brush()->SetStyle(bsClear);
  TFont& target = *ACanvas.Font();
  TFont* font = FontGet();
  CanvasFontAssign(ACanvas, *font);
  // Replaces the font name on the canvas alone: size, style and colour remain the layer's, and its
  // stored font is untouched.
  if (FUseParentFont) target.SetName(GetStrProp(Owner(), "FontName"));

  const TColor background = BackgroundColorGet(Owner(), "OutColor");
  TColor color = font->Color();
  // Text in the background's colour would be invisible, so its three colour bytes are inverted:
  // white 0xFFFFFF becomes 0x000000. The mask clears the top byte, which would otherwise be set by
  // the inversion.
  if (color == background) color = static_cast<TColor>(~static_cast<uint32_t>(color) & 0x00FFFFFFu);
  // Comes after the inversion, so design mode fades a colour that already differs from the
  // background. Outside design mode a hidden text gets the background colour.
  if (!Visible()) color = GraphModeGet(Owner()) == gmDesign ? ColorFadedGet(Owner(), color) : background;
  target.SetColor(color);
}

// --- TkyxGraphLayer_Text_Base_WithCaption ---------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_Text_Base_WithCaption) {
  b.Prop("Caption", &TkyxGraphLayer_Text_Base_WithCaption::CaptionGet,
         &TkyxGraphLayer_Text_Base_WithCaption::CaptionSet)
      .Stored(&TkyxGraphLayer_Text_Base_WithCaption::CaptionIsStored);
  b.Prop("Font", &TkyxGraphLayer_Text_Base_WithCaption::FontGet, &TkyxGraphLayer_Text_Base_WithCaption::FontSet);
  b.Prop("Space", &TkyxGraphLayer_Text_Base_WithCaption::SpaceGet, &TkyxGraphLayer_Text_Base_WithCaption::SpaceSet);
}

void TkyxGraphLayer_Text_Base_WithCaption::CaptionSet(const std::string& AValue) {
  inherited::CaptionSet(AValue);
  // A new caption has another extent, so the box registered for the old one no longer fits.
  SelectionInvalidate();
}

// Measuring and drawing go through the same call with the same arguments, which keeps the
// selection box in line with the drawn text.
TRect TkyxGraphLayer_Text_Base_WithCaption::CaptionDraw(TCanvas& ACanvas, const TPoint& APoint,
                                                        TkyxTextDirection ADirection, TkyxTextPlacement APlacement,
                                                        bool AMeasureOnly) {
  return TextOutRotated(ACanvas, APoint, CaptionGet(), 0, ADirection, APlacement, AMeasureOnly);
}

bool TkyxGraphLayer_Text_Base_WithCaption::CaptionRegionWanted(const TRect& ABox) const {
  // An empty caption has nothing to click, also where an italic font gives
  // its box some width.
  return SelectionRegionsEmpty() && !CaptionGet().empty() && !ABox.IsEmpty() && SelectableInModeCheck();
}

void TkyxGraphLayer_Text_Base_WithCaption::TitlePaint(TCanvas& ACanvas, int32_t ASpace) {
  // Sets the canvas font first; the text height used for the position below depends on it.
  TkyxGraphLayer_Text_Base::PaintTo(ACanvas);
  if (!IsShown()) return;
  // Centred on the whole control, its box ending ASpace above the plotting area.
  const TPoint point{GraphWidthGet(Owner()) / 2, GraphRect().Top - ACanvas.TextHeight(CaptionGet()) - ASpace};
  // Measured before anything is drawn, because the highlight needs the box and has to lie beneath
  // the text.
  const TRect box = CaptionDraw(ACanvas, point, 0, 3, true);
  // Once per clearing of the regions, as the axis texts do: adding the box
  // on every paint would grow the list without bound. An empty caption has
  // no box to click.
  if (CaptionRegionWanted(box)) SelectionRegionAdd(box);
  if (SelectedGet() && !box.IsEmpty()) {
    TBitmap* highlight = HighlightBitmapGet();
    const TRegion clip = TRegion::RectRegion(box);
    // The highlight bitmap is blended over the whole client area; clipping to the box limits what
    // shows to the caption's part of it.
    ACanvas.SelectClipRgn(&clip);
    const TRect client = ClientRect();
    try {
      CanvasAlphaBlendDraw(*highlight->Canvas(), {0, 0, highlight->Width(), highlight->Height()}, ACanvas, client);
    } catch (...) {
      // The clip must be widened on failure too, or whatever is painted next on this canvas would
      // stay confined to the caption's box.
      const TRegion all = TRegion::RectRegion(client);
      ACanvas.SelectClipRgn(&all);
      throw;
    }
    // The clip becomes the whole client area, not what it was before: a narrower clip set by a
    // caller is not brought back.
    const TRegion all = TRegion::RectRegion(client);
    ACanvas.SelectClipRgn(&all);
  }
  // Drawn last, so that the text lies over the highlight.
  CaptionDraw(ACanvas, point, 0, 3, false);
}

// --- Header and description ------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_HeaderText) {
  b.Prop("Space", &TkyxGraphLayer_HeaderText::SpaceGet, &TkyxGraphLayer_HeaderText::SpaceSet).Default(10);
}

void TkyxGraphLayer_HeaderText::Initialize() {
  inherited::Initialize();
  FSpace = 10;
}

TkyxGraphLayerType TkyxGraphLayer_HeaderText::Type_Get() { return gltHeaderText; }

void TkyxGraphLayer_HeaderText::PaintTo(TCanvas& ACanvas) { TitlePaint(ACanvas, SpaceToCanvasY()); }

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_Description) {
  b.Prop("Space", &TkyxGraphLayer_Description::SpaceGet, &TkyxGraphLayer_Description::SpaceSet).Default(10);
}

void TkyxGraphLayer_Description::Initialize() {
  inherited::Initialize();
  FSpace = 6;
}

TkyxGraphLayerType TkyxGraphLayer_Description::Type_Get() { return gltDescription; }

// The description's space is taken in canvas pixels as it stands.
void TkyxGraphLayer_Description::PaintTo(TCanvas& ACanvas) { TitlePaint(ACanvas, FSpace); }

// --- Axis captions ---------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_AxisText_Base) {}

TkyxGraphLayer_AxisText_Base::TkyxGraphLayer_AxisText_Base(TPersistent* AGraph, TPersistent* AAxis)
    : TkyxGraphLayer_Text_Base_WithCaption(AGraph), FAxis(AAxis) {}

// The subclass gives the anchor point, placement and direction through CaptionPlaceGet; the rest
// is common to the four sides. The drawing call itself returns the box, so no separate measuring
// pass is needed here.
void TkyxGraphLayer_AxisText_Base::PaintTo(TCanvas& ACanvas) {
  TkyxGraphLayer_Text_Base::PaintTo(ACanvas);
  if (!IsShown()) return;
  TPoint point;
  TkyxTextPlacement placement = 0;
  TkyxTextDirection direction = 0;
  // Needs the canvas font set above, since the bottom and left captions measure their text height
  // to find the point.
  CaptionPlaceGet(ACanvas, point, placement, direction);
  const TRect box = CaptionDraw(ACanvas, point, direction, placement, false);
  if (CaptionRegionWanted(box)) SelectionRegionAdd(box);
}

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_AxisText_Bottom) {
  b.Prop("Space", &TkyxGraphLayer_AxisText_Bottom::SpaceGet, &TkyxGraphLayer_AxisText_Bottom::SpaceSet).Default(18);
}

void TkyxGraphLayer_AxisText_Bottom::Initialize() {
  inherited::Initialize();
  FSpace = 18;
}

void TkyxGraphLayer_AxisText_Bottom::CaptionPlaceGet(TCanvas& ACanvas, TPoint& APoint, TkyxTextPlacement& APlacement,
                                                     TkyxTextDirection& ADirection) {
  const TRect r = GraphRect();
  // The text height is added because with placement 0 the text stands above its point. With a plot
  // from 50 to 450 across and its bottom at 300, a text height of 13 and a converted space of 18,
  // the point is (250, 331).
  APoint = {(r.Left + r.Right) / 2, r.Bottom + ACanvas.TextHeight(CaptionGet()) + SpaceToCanvasY()};
  APlacement = 0;
  ADirection = 0;
}

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_AxisText_Top) {
  b.Prop("Space", &TkyxGraphLayer_AxisText_Top::SpaceGet, &TkyxGraphLayer_AxisText_Top::SpaceSet).Default(5);
}

void TkyxGraphLayer_AxisText_Top::Initialize() {
  inherited::Initialize();
  FSpace = 18;
}

void TkyxGraphLayer_AxisText_Top::CaptionPlaceGet(TCanvas& /*ACanvas*/, TPoint& APoint, TkyxTextPlacement& APlacement,
                                                  TkyxTextDirection& ADirection) {
  const TRect r = GraphRect();
  APoint = {(r.Left + r.Right) / 2, r.Top - SpaceToCanvasY()};
  APlacement = 0;
  ADirection = 0;
}

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_AxisText_Left) {
  b.Prop("Space", &TkyxGraphLayer_AxisText_Left::SpaceGet, &TkyxGraphLayer_AxisText_Left::SpaceSet).Default(21);
}

void TkyxGraphLayer_AxisText_Left::Initialize() {
  inherited::Initialize();
  FSpace = 21;
}

void TkyxGraphLayer_AxisText_Left::CaptionPlaceGet(TCanvas& ACanvas, TPoint& APoint, TkyxTextPlacement& APlacement,
                                                   TkyxTextDirection& ADirection) {
  const TRect r = GraphRect();
  // The caption runs vertically, so its text height is its extent across and is taken off X. With
  // the plot's left at 80, height 13 and space 21 the point lies at X = 46, leaving 21 pixels
  // between text and plot.
  APoint = {r.Left - ACanvas.TextHeight(CaptionGet()) - SpaceToCanvasX(), (r.Top + r.Bottom) / 2};
  APlacement = 2;
  ADirection = 3;
}

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_AxisText_Right) {
  b.Prop("Space", &TkyxGraphLayer_AxisText_Right::SpaceGet, &TkyxGraphLayer_AxisText_Right::SpaceSet).Default(21);
}

void TkyxGraphLayer_AxisText_Right::Initialize() {
  inherited::Initialize();
  FSpace = 21;
}

void TkyxGraphLayer_AxisText_Right::CaptionPlaceGet(TCanvas& /*ACanvas*/, TPoint& APoint,
                                                    TkyxTextPlacement& APlacement, TkyxTextDirection& ADirection) {
  const TRect r = GraphRect();
  // Here the text extends to the right from its point, away from the plot, so no text height
  // enters the sum.
  APoint = {r.Right + SpaceToCanvasX(), (r.Top + r.Bottom) / 2};
  APlacement = 2;
  ADirection = 1;
}

// --- Scale labels ----------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_ScaleText_Base) {
  b.Prop("ValueFormatOptions", &TkyxGraphLayer_ScaleText_Base::ValueFormatOptionsGet,
         &TkyxGraphLayer_ScaleText_Base::ValueFormatOptionsSet)
      .Default(COptionsDefault);
  b.Prop("UnitsName", &TkyxGraphLayer_ScaleText_Base::UnitsNameGet, &TkyxGraphLayer_ScaleText_Base::UnitsNameSet);
}

TkyxGraphLayer_ScaleText_Base::TkyxGraphLayer_ScaleText_Base(TPersistent* AGraph, TPersistent* AAxis)
    : TkyxGraphLayer_Text_Base(AGraph), FAxis(AAxis), FValueFormatOptions(COptionsDefault) {}

TkyxGraphLayer_ScaleText_Base::~TkyxGraphLayer_ScaleText_Base() = default;

void TkyxGraphLayer_ScaleText_Base::AfterConstruction() {
  inherited::AfterConstruction();
  // The handlers go again when this layer goes (or when the watched object
  // goes first): a handler must not outlive its receiver.
  FAxisLineWatched = AxisLineGet();
  // Both objects are remembered as well as watched, so that HandlersRemove can address the very
  // ones registered with, without asking the axis again. The axis must already have its axis line
  // and scale lines at this point.
  FScaleLinesWatched = ScaleLinesGet();
  TkyxPersistent::NotificationsRegister(
      FAxisLineWatched, true,
      TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraphLayer_ScaleText_Base::AxisLineChanged),
      TNotifyEvent::Of(this, &TkyxGraphLayer_ScaleText_Base::WatchedFreed));
  TkyxPersistent::NotificationsRegister(
      FScaleLinesWatched, true,
      TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraphLayer_ScaleText_Base::ScaleLinesChanged),
      TNotifyEvent::Of(this, &TkyxGraphLayer_ScaleText_Base::WatchedFreed));
}

void TkyxGraphLayer_ScaleText_Base::BeforeDestruction() {
  // Runs before the inherited teardown, so no notification can reach a layer that is partly
  // destroyed.
  HandlersRemove();
  inherited::BeforeDestruction();
}

// Unregisters the same pairs of handlers that AfterConstruction registered; a handler added there
// needs its counterpart here.
void TkyxGraphLayer_ScaleText_Base::HandlersRemove() {
  const TNotifyEvent freed = TNotifyEvent::Of(this, &TkyxGraphLayer_ScaleText_Base::WatchedFreed);
  TkyxPersistent::NotificationsRegister(
      FAxisLineWatched, false,
      TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraphLayer_ScaleText_Base::AxisLineChanged), freed);
  TkyxPersistent::NotificationsRegister(
      FScaleLinesWatched, false,
      TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraphLayer_ScaleText_Base::ScaleLinesChanged), freed);
  FAxisLineWatched = nullptr;
  FScaleLinesWatched = nullptr;
}

void TkyxGraphLayer_ScaleText_Base::WatchedFreed(TObject* ASender) {
  // A watched object that goes first is forgotten here, so HandlersRemove does not touch a freed
  // object later.
  if (ASender == FAxisLineWatched) FAxisLineWatched = nullptr;
  if (ASender == FScaleLinesWatched) FScaleLinesWatched = nullptr;
}

TkyxGraphLayer_AxisLine_Base* TkyxGraphLayer_ScaleText_Base::AxisLineGet() const {
  return AxisCast(FAxis)->AxisLineGet();
}

TkyxGraphLayer_ScaleLines_Base* TkyxGraphLayer_ScaleText_Base::ScaleLinesGet() const {
  return AxisCast(FAxis)->ScaleLinesGet();
}

void TkyxGraphLayer_ScaleText_Base::ValueFormatOptionsSet(TkyxGraphLayer_ScaleText_ValueFormatOptions AValue) {
  FValueFormatOptions = AValue;
  // The stored texts were built with the old options; emptying the list makes the next paint
  // format and place them anew.
  FDrawInfos.clear();
  PropertyChanged("ValueFormatOptions");
  SelectionInvalidate();
}

void TkyxGraphLayer_ScaleText_Base::UnitsNameSet(const std::string& AValue) {
  if (AValue == FUnitsName) return;
  ChangeCheck("UnitsName");
  FUnitsName = AValue;
  PropertyChanged("UnitsName");
  SelectionInvalidate();
}

// For callers that know the labels are out of date: an empty list is what makes PaintTo lay out
// again.
void TkyxGraphLayer_ScaleText_Base::ValuesInvalidate() { FDrawInfos.clear(); }

TkyxGraphModes TkyxGraphLayer_ScaleText_Base::SelectableInModesGet() const { return {gmView, gmDesign}; }

// Layout and regions are dropped together, because the regions are the rectangles of the laid-out
// labels.
void TkyxGraphLayer_ScaleText_Base::SelectionRegionsClear() {
  FDrawInfos.clear();
  inherited::SelectionRegionsClear();
}

void TkyxGraphLayer_ScaleText_Base::AxisLineChanged(TObject* /*ASender*/, TObject* /*AReceiver*/,
                                                    TObject* /*AInitiator*/, const std::string& APropertyName) {
  // These properties change which pixel a value falls on or how labels are chosen. Other changes
  // of the axis line, such as its colour, keep the layout.
  if (TkyxPersistent::PropertyChangeNamesCheck({"AxisType", "Range_From", "Range_To", "CoordToDataTransform"},
                                               APropertyName))
    FDrawInfos.clear();
}

void TkyxGraphLayer_ScaleText_Base::ScaleLinesChanged(TObject* /*ASender*/, TObject* /*AReceiver*/,
                                                      TObject* /*AInitiator*/, const std::string& APropertyName) {
  // Both properties decide which values the scale lines offer, so the labels have to be chosen
  // again.
  if (TkyxPersistent::PropertyChangeNamesCheck({"MinSpacePixels", "Step"}, APropertyName)) FDrawInfos.clear();
}

// The data step of one pixel at AValue, which ValueFormat uses to decide how many digits are worth
// showing. The values one pixel to either side are compared with AValue and the smaller difference
// counts. An axis with 400 pixels for 0 to 100 gives 0.25 everywhere; a logarithmic one with 100
// pixels per decade gives about 2.28 at 100.
double TkyxGraphLayer_ScaleText_Base::Resolution(TkyxMeasuredData AValue) {
  TkyxGraphLayer_AxisLine_Base* line = AxisLineGet();
  const double c = line->DataToCoord(AValue);
  const double lo = line->CoordToData(c - 1);
  const double hi = line->CoordToData(c + 1);
  double result = INFINITY;
  bool any = false;
  // The negated comparison is deliberate in effect: a NaN from the lower neighbour passes it and
  // reaches the result, where ValueFormat's finiteness test catches it. Written as a plain
  // "greater than", it would be taken for an equal neighbour.
  if (!(std::fabs(lo - AValue) <= CResolutionLeast)) {
    result = std::fabs(AValue - lo);
    any = true;
  }
  if (!(std::fabs(hi - AValue) <= CResolutionLeast)) {
    result = any ? std::min(result, std::fabs(hi - AValue)) : std::fabs(hi - AValue);
    any = true;
  }
  // Both neighbours equal AValue, so there is no step to measure; the least resolution stands in,
  // and the result stays above zero for the logarithm taken from it.
  if (!any) return CResolutionLeast;
  return std::max(result, CResolutionLeast);
}

// Writes a value with no more digits than one pixel can tell apart. The digits come from the power
// of ten m of the resolution: at 0.25 per pixel m is -1, so one decimal remains. Values that
// cannot be handled so, such as 0, infinities and NaN, or whose formatting raises an Exception,
// are written untrimmed at the end.
std::string TkyxGraphLayer_ScaleText_Base::ValueFormat(TkyxMeasuredData AValue,
                                                       TkyxGraphLayer_ScaleText_ValueFormatOptions AOptions) {
  double v = AValue;
  // The handler may change the value, for example into another unit; v is what gets written from
  // here on, while AValue stays in the axis's own data.
  if (OnValueFormatPrepare) OnValueFormatPrepare(v);

  bool valid = false;
  try {
    // Screens out what has no usable logarithm: zero, subnormal numbers, infinities and NaN.
    valid = std::isfinite(v) && std::fabs(v) > CNormalLeast && std::isfinite(std::log10(std::fabs(v)));
    if (valid) {
      const double r0 = Resolution(v);
      double p = 0;
      valid = std::isfinite(r0) && r0 > CNormalLeast && std::isfinite(std::log10(r0)) &&
              PowerOfTenSingle(std::floor(std::log10(r0)), p) && p > 0;
    }
  } catch (const Exception&) {
    valid = false;
  }

  std::string text;
  bool written = false;
  if (AOptions.Contains(vfoAllowTrim) && valid) {
    try {
      // AValue is used, not v, because the axis line maps unconverted data. The event then
      // converts the step the way it converted the value, so that both are on the same scale.
      double r = Resolution(AValue);
      if (OnValueFormatPrepare) OnValueFormatPrepare(r);
      double m = std::floor(std::log10(r));
      // One power of ten coarser: a resolution of 0.03 then keeps one decimal instead of two.
      if (AOptions.Contains(vfoDecreasePrecision)) m += 1;
      double q = 0;
      // The event may move the resolution beyond the single range: the
      // value is then written untrimmed.
      if (std::isfinite(m) && PowerOfTenSingle(m, q) && q > 0) {
        // A prefix is used while the value needs at most four significant digits, as many as the
        // trimmed prefix form shows. 1234 with m = 0 gives 3 - 0 = 3 and qualifies; 1234.5 with m
        // = -1 gives 4 and is written in full, or digits would be lost.
        const bool si = AOptions.Contains(vfoUseSIPrefix) && !(std::fabs(v - CResolutionLeast) <= CResolutionLeast) &&
                        std::floor(std::log10(std::fabs(v))) - m <= 3;
        // q is ten to the power |m|, so the branches mirror each other. For m = -2 and q = 100,
        // 1234.567 becomes 123457 / 100 = 1234.57 with the mask "#0.##", whose '#' places drop
        // trailing zeros.
        if (m < 0) {
          v = std::nearbyint(v * q) / q;
          text = si ? MetricPrefixText(v, true)
                    : FormatFloat("#0." + std::string(static_cast<size_t>(-m), '#'), v, Settings());
        } else {
          // For m = 1 and q = 10, 1234.567 becomes 123 * 10 = 1230.
          v = std::nearbyint(v / q) * q;
          text = si ? MetricPrefixText(v, true) : FormatFloat("0", v, Settings());
        }
        written = true;
      }
    } catch (const Exception&) {
      written = false;
    }
  }
  // Also reached when v was already rounded but formatting it then failed; a text left half
  // finished is replaced here.
  if (!written) text = AOptions.Contains(vfoUseSIPrefix) ? MetricPrefixText(v, false) : FloatToStr(v, Settings());
  if (AOptions.Contains(vfoShowUnits)) text += FUnitsName;
  return text;
}

// Formats and measures one label and adds it if it is new and has room. False means the value
// already has a label or its box meets one placed earlier; the list is then unchanged. The canvas
// font keeps AStyle in every case past the duplicate test.
bool TkyxGraphLayer_ScaleText_Base::LabelTry(TCanvas& ACanvas, TkyxMeasuredData AValue,
                                             TkyxGraphLayer_ScaleText_ValueFormatOptions AOptions, TFontStyles AStyle) {
  for (const TkyxGraphLayer_ScaleText_DrawInfo& info : FDrawInfos)
    if (info.Value == AValue) return false;
  // Set before measuring, since a bold label is wider than a plain one.
  ACanvas.Font()->SetStyle(AStyle);
  TkyxGraphLayer_ScaleText_DrawInfo info;
  info.Value = AValue;
  info.FontStyles = AStyle;
  info.Coord = AxisLineGet()->DataToCoord(AValue);
  info.Text = ValueFormat(AValue, AOptions);
  // One extra pixel on each side keeps neighbouring labels apart. The enlarged rectangle later
  // serves as the selection region too.
  info.Rect = LabelDraw(ACanvas, info.Coord, info.Text, true).Inflate(1, 1);
  for (const TkyxGraphLayer_ScaleText_DrawInfo& placed : FDrawInfos)
    if (RectsIntersect(info.Rect, placed.Rect)) return false;
  FDrawInfos.push_back(std::move(info));
  return true;
}

// Offers the values AFirst to ALast of a linear axis, both included. With enough room all are
// tried; otherwise round multiples of the step go first, so that the labels that survive the
// overlap test are the round ones.
void TkyxGraphLayer_ScaleText_Base::LayoutLinear(TCanvas& ACanvas, int32_t AFirst, int32_t ALast) {
  TkyxGraphLayer_ScaleLines_Base* lines = ScaleLinesGet();
  const TArrayOfMeasuredData& values = lines->ValuesGet();
  TkyxGraphLayer_AxisLine_Base* line = AxisLineGet();
  const TFontStyles style = ACanvas.Font()->Style();
  auto tryAll = [&] {
    for (int32_t i = AFirst; i <= ALast; ++i) LabelTry(ACanvas, values[i], FValueFormatOptions, style);
  };
  const double d = std::fabs(line->DataToCoord(values[AFirst]) - line->DataToCoord(values[ALast]));
  const double h = ACanvas.TextHeight("0");
  const double c = ALast - AFirst + 1;
  // Compares the average pixels per value with the height of a line of text. Eleven values over
  // 220 pixels at height 15 give 220 / 165 = 1.33, so all are tried; over 110 pixels it is 0.67
  // and the selection below starts. Wide labels can still collide, which LabelTry settles.
  if (d / (h * c) >= 1) {
    tryAll();
    return;
  }
  // Picks multiples that fall on round numbers for steps of the form 5, 1 or 2 times a power of
  // ten. A step of 5 tries multiples of 50, then 10; a step of 1 those of 10, then 5; a step of 2
  // those of 20, 10, then 4.
  const double step = lines->StepGet();
  std::vector<double> multipliers;
  if (IsInt(Frac(std::log10(2 * step))))
    multipliers = {10, 2};
  else if (IsInt(Frac(std::log10(step))))
    multipliers = {10, 5};
  else
    multipliers = {10, 5, 2};
  // Counts labels placed in this method alone; the end labels and the zero that PaintTo placed
  // before do not set it.
  bool placed = false;
  // The coarsest multiples go through the whole range before finer ones fill the gaps. A value
  // matching several multipliers is offered again and turned away as a duplicate.
  for (double m : multipliers)
    for (int32_t i = AFirst; i <= ALast; ++i)
      if (IsInt(values[i] / (step * m)) && LabelTry(ACanvas, values[i], FValueFormatOptions, style)) placed = true;
  // Without any round multiple in the range, any value that fits is better than an empty scale.
  if (!placed) tryAll();
}

// Offers values by their leading digit, decades first, since labels on a logarithmic axis crowd
// towards the top of each decade.
void TkyxGraphLayer_ScaleText_Base::LayoutLogarithmic(TCanvas& ACanvas, int32_t AFirst, int32_t ALast) {
  TkyxGraphLayer_ScaleLines_Base* lines = ScaleLinesGet();
  const TArrayOfMeasuredData& values = lines->ValuesGet();
  const TFontStyles style = ACanvas.Font()->Style();
  // The order is the priority: 1, then 5 and 2, which divide a decade roughly evenly, then the
  // rest.
  static constexpr double CMantissas[] = {1, 5, 2, 3, 7, 4, 6, 8, 9};
  // A value belongs to digit k if value / k is a whole power of ten: 500 / 5 = 100 has the
  // logarithm 2 and is offered in the round for 5.
  for (double k : CMantissas)
    for (int32_t i = AFirst; i <= ALast; ++i)
      if (IsInt(std::log10(values[i] / k))) LabelTry(ACanvas, values[i], FValueFormatOptions, style);
  // Values that are no single digit times a power of ten, such as 150, were passed over so far and
  // get their turn in whatever room is left.
  if (static_cast<int32_t>(FDrawInfos.size()) < lines->ValuesLengthGet())
    for (int32_t i = AFirst; i <= ALast; ++i) LabelTry(ACanvas, values[i], FValueFormatOptions, style);
}

// Lays the labels out when there is no valid layout, then draws from FDrawInfos. Later paints
// reuse the stored texts and coordinates, saving the formatting and the overlap tests.
void TkyxGraphLayer_ScaleText_Base::PaintTo(TCanvas& ACanvas) {
  TkyxGraphLayer_Text_Base::PaintTo(ACanvas);
  if (!IsShown()) return;
  TkyxGraphLayer_ScaleLines_Base* lines = ScaleLinesGet();
  const int32_t n = lines->ValuesLengthGet();
  if (n <= 0) return;
  const TArrayOfMeasuredData& values = lines->ValuesGet();

  if (FDrawInfos.empty() || SelectionRegionsEmpty()) {
    // The new layout's rectangles replace the regions of the old one: a
    // layout dropped on its own (ValuesInvalidate, a new mapping) would
    // otherwise leave stale regions behind and add a full set per relayout.
    SelectionRegionsClear();
    FDrawInfos.reserve(static_cast<size_t>(n));
    TFontStyles style = ACanvas.Font()->Style();
    const TkyxGraphLayer_ScaleText_ValueFormatOptions options = FValueFormatOptions;
    int32_t first = 0, last = n - 1;
    const TkyxGraphAxisType axisType = AxisLineGet()->AxisTypeGet();
    // The ends are placed before the inner values so that the scale's limits win any collision.
    // The inner range shrinks to 1..n-2; a single value skips this and is left to the layout call.
    if (n >= 2) {
      const double a = values[0];
      const double b = values[n - 1];
      first = 1;
      last = n - 2;
      TFontStyles bold = style;
      bold.Include(fsBold);
      // A linear axis that crosses zero, in either direction, gets a bold 0 before anything else,
      // even if 0 is not among the scale's values. Where an end is itself 0, the strict
      // comparisons leave it to the end labels.
      if (axisType == gatNormal && ((a < 0 && 0 < b) || (a > 0 && 0 > b))) LabelTry(ACanvas, 0, options, bold);
      LabelTry(ACanvas, a, options, style);
      TkyxGraphLayer_ScaleText_ValueFormatOptions withUnits = options;
      // The units are added to a copy of the options, so the last label carries them while the
      // inner labels follow the property.
      withUnits.Include(vfoShowUnits);
      LabelTry(ACanvas, b, withUnits, bold);
    }
    // The layout methods read their style from the canvas font, so inner labels are plain even if
    // the layer's font is bold.
    style.Exclude(fsBold);
    ACanvas.Font()->SetStyle(style);
    // With two values the inner range is 1..0. Swapped to 0..1 it gives LayoutLinear a count of 2
    // instead of 0 to divide by, and LabelTry turns away the ends already labelled.
    if (first > last) std::swap(first, last);
    switch (axisType) {
      case gatNormal:
        LayoutLinear(ACanvas, first, last);
        break;
      case gatLogarithmic:
        LayoutLogarithmic(ACanvas, first, last);
        break;
      default:
        KYX_ASSERT(false);
    }
    // Regions are added after the layout is complete, one per placed label. In a mode without
    // selection they stay empty, so the test above lays out again at the next paint.
    if (SelectableInModeCheck())
      for (const TkyxGraphLayer_ScaleText_DrawInfo& info : FDrawInfos) SelectionRegionAdd(info.Rect);
  }

  ACanvas.Brush()->SetStyle(bsClear);
  for (const TkyxGraphLayer_ScaleText_DrawInfo& info : FDrawInfos) {
    // Each label is drawn in the style it was measured with, or its text would not match its
    // reserved box.
    ACanvas.Font()->SetStyle(info.FontStyles);
    LabelDraw(ACanvas, info.Coord, info.Text, false);
  }
}

TRect TkyxGraphLayer_ScaleText_Base::LabelPlace(TCanvas& ACanvas, const TPoint& APoint, const std::string& AText,
                                                TkyxTextPlacement APlacement, bool AMeasureOnly) {
  return TextOutRotated(ACanvas, APoint, AText, 0, 0, APlacement, AMeasureOnly);
}

namespace {
int32_t CoordRound(double ACoord) { return static_cast<int32_t>(std::nearbyint(ACoord)); }
}  // namespace

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_ScaleText_X) {
  b.Prop("Space", &TkyxGraphLayer_ScaleText_X::SpaceGet, &TkyxGraphLayer_ScaleText_X::SpaceSet).Default(4);
}

void TkyxGraphLayer_ScaleText_X::Initialize() {
  inherited::Initialize();
  FSpace = 4;
}

TRect TkyxGraphLayer_ScaleText_X::LabelDraw(TCanvas& ACanvas, double ACoord, const std::string& AText,
                                            bool AMeasureOnly) {
  // The label hangs below its point, centred on the value's pixel; the other three sides differ in
  // the fixed coordinate and the placement.
  return LabelPlace(ACanvas, {CoordRound(ACoord), GraphRect().Bottom + SpaceToCanvasY()}, AText, 3, AMeasureOnly);
}

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_ScaleText_Top) {
  b.Prop("Space", &TkyxGraphLayer_ScaleText_Top::SpaceGet, &TkyxGraphLayer_ScaleText_Top::SpaceSet).Default(4);
  b.Prop("Visible", &TkyxGraphLayer_ScaleText_Top::Visible, &TkyxGraphLayer_ScaleText_Top::VisibleSet)
      .Default(false);
}

void TkyxGraphLayer_ScaleText_Top::Initialize() {
  inherited::Initialize();
  FSpace = 4;
  // The labels on the top and right sides start hidden, in line with the declared default of
  // Visible.
  VisibleSet(false);
}

TRect TkyxGraphLayer_ScaleText_Top::LabelDraw(TCanvas& ACanvas, double ACoord, const std::string& AText,
                                              bool AMeasureOnly) {
  return LabelPlace(ACanvas, {CoordRound(ACoord), GraphRect().Top - SpaceToCanvasY()}, AText, 0, AMeasureOnly);
}

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_ScaleText_Y) {
  b.Prop("Space", &TkyxGraphLayer_ScaleText_Y::SpaceGet, &TkyxGraphLayer_ScaleText_Y::SpaceSet).Default(4);
}

void TkyxGraphLayer_ScaleText_Y::Initialize() {
  inherited::Initialize();
  FSpace = 4;
}

TRect TkyxGraphLayer_ScaleText_Y::LabelDraw(TCanvas& ACanvas, double ACoord, const std::string& AText,
                                            bool AMeasureOnly) {
  // On the vertical axes the value's pixel is the Y coordinate, and the text ends at its point, to
  // the left of the plot.
  return LabelPlace(ACanvas, {GraphRect().Left - SpaceToCanvasX(), CoordRound(ACoord)}, AText, 1, AMeasureOnly);
}

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_ScaleText_Right) {
  b.Prop("Space", &TkyxGraphLayer_ScaleText_Right::SpaceGet, &TkyxGraphLayer_ScaleText_Right::SpaceSet).Default(4);
  b.Prop("Visible", &TkyxGraphLayer_ScaleText_Right::Visible, &TkyxGraphLayer_ScaleText_Right::VisibleSet)
      .Default(false);
}

void TkyxGraphLayer_ScaleText_Right::Initialize() {
  inherited::Initialize();
  FSpace = 4;
  VisibleSet(false);
}

TRect TkyxGraphLayer_ScaleText_Right::LabelDraw(TCanvas& ACanvas, double ACoord, const std::string& AText,
                                                bool AMeasureOnly) {
  return LabelPlace(ACanvas, {GraphRect().Right + SpaceToCanvasX(), CoordRound(ACoord)}, AText, 2, AMeasureOnly);
}

}  // namespace kyx
