/*
 * Draws a horizontal and a vertical line across the plot at one position, with value labels for
 * axes that show their scale texts. Position changes go through CoordSet, which may snap to the
 * nearest data point, stores a value and a colour per axis position and announces the move;
 * painting uses these stored results without searching again. A data point the lines stand on is
 * held by a lock and a free notification until the lines leave it, the layer is destroyed or the
 * point is freed.
 */
#include "lib/Graph/kyxGraphLayer_CrossLines.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Graph/Utils/kyxGraphUtils.h"
#include "lib/Graph/kyxCoordTransform_Linear.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Background.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "lib/Graph/kyxGraphLayer_Legend.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "lib/Graph/kyxGraphUpdateBracket.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Controls.h"
#include "platform/rtl/Forms.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxGraphLayer_CrossLines_Behavior, "glclbAlignByData", "glclbFree")
KYX_ENUM_TYPEINFO(TkyxGraphLayerVisibility, "glvDefault", "glvFocused")

namespace {

constexpr char CCrossLinesModule[] = "Graph/Sources/kyxGraphLayer_CrossLines";
constexpr char CCrossLinesUnit[] = "kyxGraphLayer_CrossLines";

// AxisValuesUpdate and the label painting walk this array, so it must hold each position exactly
// once. Where labels overlap, the one painted later covers the earlier one.
constexpr TkyxGraphAxisPosition CCrossLinesPositions[] = {gapBottom, gapTop, gapLeft, gapRight};

// The label box's margin around its text and its distance from the axis line.
constexpr int32_t CLabelPadding = 2;
constexpr int32_t CLabelDistance = 3;
// How opaque the curve's colour lies over a snapped label's box: the
// highlight bitmap of 98 % transparency.
constexpr TPercent CLabelTintTransparency = 98;

// Placements of TextOutRotated.
constexpr TkyxTextPlacement CPlaceAbove = 0;
constexpr TkyxTextPlacement CPlaceLeft = 1;
constexpr TkyxTextPlacement CPlaceRight = 2;
constexpr TkyxTextPlacement CPlaceBelow = 3;

// Halves to the even neighbour, in double so that the keep value compares
// without overflow.
double CrossLinesRound(double AValue) { return std::nearbyint(AValue); }

// The clamp keeps the cast within int32_t: 3e9 becomes 2147483647 instead of overflowing. With
// halves going to the even neighbour, 10.5 gives 10 and 11.5 gives 12.
int32_t CrossLinesRoundI(double AValue) {
  return static_cast<int32_t>(std::clamp(CrossLinesRound(AValue), -2147483647.0, 2147483647.0));
}

// Guards the arrays indexed by position and relies on gapRight being the highest enumerator. ALine
// is the caller's line, so a failure points to the method that was given the wrong position.
void PositionCheck(TkyxGraphAxisPosition AAxisPosition, int ALine) {
  if (AAxisPosition > gapRight) AssertFailed(nullptr, CCrossLinesModule, ALine);
}

bool IsVerticalPosition(TkyxGraphAxisPosition APosition) { return APosition == gapLeft || APosition == gapRight; }

// The axis shows its scale texts.
bool AxisLabelsShown(TkyxGraphLayer_Axis* AAxis) {
  if (AAxis == nullptr || !AAxis->Visible()) return false;
  TkyxGraphLayer_ScaleText_Base* texts = AAxis->ScaleTextGet();
  return texts != nullptr && texts->Visible();
}

void CrossLinesUnitInitialize() { RegisterClass(TkyxGraphLayer_CrossLines::StaticClass()); }

}  // namespace

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_CrossLines) {
  using T = TkyxGraphLayer_CrossLines;
  b.Prop("CoordX", &T::CoordXGet, &T::CoordXSet).Stored(false);
  b.Prop("CoordY", &T::CoordYGet, &T::CoordYSet).Stored(false);
  b.Prop("Behavior", &T::BehaviorGet, &T::BehaviorSet).Default(glclbAlignByData);
  b.Prop("Font", &T::FontGet, &T::FontSet);
  b.Prop("Visibility", &T::VisibilityGet, &T::VisibilitySet).Default(glvDefault);
  // Written always, so that a stored False is not taken for a missing value.
  b.Prop("UseParentFont", &T::UseParentFontGet, &T::UseParentFontSet).NoDefault();
}

TkyxGraphLayer_CrossLines::TkyxGraphLayer_CrossLines(TPersistent* AOwner) : TkyxGraphLayer_Line_Base(AOwner) {}

TkyxGraphLayer_CrossLines::~TkyxGraphLayer_CrossLines() {
  delete FFont;
  FFont = nullptr;
}

// The point is let go while this object is still whole, so that neither its lock nor the
// notification pointing back here outlives the layer.
void TkyxGraphLayer_CrossLines::BeforeDestruction() {
  NearestDataPointSet(nullptr);
  inherited::BeforeDestruction();
}

void TkyxGraphLayer_CrossLines::Initialize() {
  inherited::Initialize();
  FBehavior = glclbAlignByData;
  FVisibility = glvDefault;
  FCoordX = 0;
  FCoordY = 0;
  FCoords_Pin = {0, 0};
  // Comes after the inherited call, so that the labels start in the colour FColor holds by then.
  FAxisColors.fill(FColor);
  FAxisValues.fill(0);
}

TkyxGraph* TkyxGraphLayer_CrossLines::GraphGet() const {
  auto* graph = dynamic_cast<TkyxGraph*>(Owner());
  if (graph == nullptr) AssertFailed(nullptr, CCrossLinesModule, __LINE__);
  return graph;
}

// --- Position

void TkyxGraphLayer_CrossLines::CoordSet(double ACoordX, double ACoordY, bool AAlignByDataIgnored) {
  // A coordinate that is no number has no pixel: it keeps the current one
  // rather than reaching the search, the labels and the integer pixels.
  if (std::isnan(ACoordX)) ACoordX = FCoordX;
  if (std::isnan(ACoordY)) ACoordY = FCoordY;
  // Moves are compared by pixel: 10.2 and 10.4 both round to 10, so the call ends and 10.2 stays
  // stored. The keep value is compared as it stands here; it is resolved further down, where the
  // comparison is repeated.
  if (CrossLinesRound(FCoordX) == CrossLinesRound(ACoordX) && CrossLinesRound(FCoordY) == CrossLinesRound(ACoordY))
    return;

  TkyxGraphLayer_DataPoint* found = nullptr;
  bool searched = false;
  // The keep value goes to the search unchanged: as Y it makes the search
  // compare by X alone.
  if (!AAlignByDataIgnored && FBehavior == glclbAlignByData) searched = NearestPointSearch(ACoordX, ACoordY, found);
  // Whatever a failed search left in found is dropped. The call below then gets null, which
  // releases the point the lines stood on before.
  if (!searched) found = nullptr;
  NearestDataPointSet(found);

  // A found point without valid data stays the nearest point but does not pull the lines; they go
  // to the requested position.
  const bool snapped = searched && FNearestDataPoint != nullptr && FNearestDataPoint->DataValidGet();
  double x = ACoordX == CkyxCrossLines_CoordKeep ? FCoordX : ACoordX;
  double y = ACoordY == CkyxCrossLines_CoordKeep ? FCoordY : ACoordY;
  if (snapped) {
    x = FNearestDataPoint->CoordXGet();
    y = FNearestDataPoint->CoordYGet();
  }

  // Repeated on the final position, because snapping can undo the move: asked to go from X 100 to
  // 103 with Y unchanged, the lines stay put if the nearest point still lies at pixel 100.
  const bool xChanged = CrossLinesRound(FCoordX) != CrossLinesRound(x);
  const bool yChanged = CrossLinesRound(FCoordY) != CrossLinesRound(y);
  if (!xChanged && !yChanged) return;

  FCoordX = x;
  FCoordY = y;
  // Sets the value and colour of all four positions from the pixels. The block below then replaces
  // those of the two axes the snapped curve uses, so it has to come second.
  AxisValuesUpdate();

  if (snapped) {
    TkyxGraphLayer_DataPoints* points = FNearestDataPoint->DataPointsGet();
    TkyxGraphLayer_Data* layer = points ? points->DataLayer() : nullptr;
    TkyxGraphLayer_Axis* axisX = layer ? layer->AxisXGet() : nullptr;
    TkyxGraphLayer_Axis* axisY = layer ? layer->AxisYGet() : nullptr;
    if (axisX != nullptr && axisY != nullptr) {
      const PkyxGraphLayer_DataPoint_Data data = FNearestDataPoint->DataGet();
      const TkyxGraphAxisPosition px = axisX->PositionGet();
      const TkyxGraphAxisPosition py = axisY->PositionGet();
      // The point's data goes in as it is, neither computed back from the pixel nor limited to the
      // axis range, so the label shows the exact value.
      FAxisValues[px] = data->X;
      FAxisValues[py] = data->Y;
      // Only a line has a colour of its own; another kind of curve leaves
      // its labels in the layer's colour.
      if (auto* line = dynamic_cast<TkyxGraphLayer_Data_Line*>(layer)) {
        FAxisColors[px] = line->ColorGet();
        FAxisColors[py] = line->ColorGet();
      }
    }
  }

  TkyxGraph* graph = dynamic_cast<TkyxGraph*>(Owner());
  // The bracket lives to the end of the method, so a move in both directions announces its two
  // properties within one graph update.
  std::optional<TkyxGraphUpdateBracket> bracket;
  if (graph) bracket.emplace(*graph);
  if (xChanged) PropertyChanged("CoordX");
  if (yChanged) PropertyChanged("CoordY");
}

// Y is passed as the keep value, which lets the search choose a point by X alone; a snap still
// moves Y to that point.
void TkyxGraphLayer_CrossLines::CoordXSet(double AValue) { CoordSet(AValue, CkyxCrossLines_CoordKeep, false); }

// X is passed as its current value rather than the keep value, so the search weighs both
// coordinates.
void TkyxGraphLayer_CrossLines::CoordYSet(double AValue) { CoordSet(FCoordX, AValue, false); }

double TkyxGraphLayer_CrossLines::Coord_Get(TkyxGraphAxisPosition AAxisPosition) const {
  PositionCheck(AAxisPosition, __LINE__);
  return IsVerticalPosition(AAxisPosition) ? FCoordY : FCoordX;
}

void TkyxGraphLayer_CrossLines::Coord_Set(TkyxGraphAxisPosition AAxisPosition, double AValue) {
  PositionCheck(AAxisPosition, __LINE__);
  if (IsVerticalPosition(AAxisPosition))
    CoordYSet(AValue);
  else
    CoordXSet(AValue);
}

TkyxMeasuredData TkyxGraphLayer_CrossLines::AxisValueGet(TkyxGraphAxisPosition AAxisPosition) const {
  PositionCheck(AAxisPosition, __LINE__);
  return FAxisValues[AAxisPosition];
}

TColor TkyxGraphLayer_CrossLines::AxisColorGet(TkyxGraphAxisPosition AAxisPosition) const {
  PositionCheck(AAxisPosition, __LINE__);
  return FAxisColors[AAxisPosition];
}

// Returns false and leaves APoint alone when the owner is no graph or there are no data layers;
// the lines then move freely.
bool TkyxGraphLayer_CrossLines::NearestPointSearch(double AX, double AY, TkyxGraphLayer_DataPoint*& APoint) {
  auto* graph = dynamic_cast<TkyxGraph*>(Owner());
  TkyxGraphLayer_DataLayers* layers = graph ? graph->DataLayersExisting() : nullptr;
  if (layers == nullptr) return false;
  return layers->NearestPointGet(kyxglpkData, AX, AY, APoint);
}

// Turns the pixel position into one value per axis position, limited to the axis range: on an axis
// from 0 to 10, a pixel that maps to 12 gives 10. Without a usable transform the middle of the
// range stands in, here 5. The colours return to the layer's own, which drops a curve's colour
// left from an earlier snap.
void TkyxGraphLayer_CrossLines::AxisValuesUpdate() {
  TkyxGraphLayer_Axis_ByPositionCustom* axes = AxisByPositionGet(Owner());
  KYX_ASSERT(axes != nullptr);
  for (TkyxGraphAxisPosition position : CCrossLinesPositions) {
    TkyxGraphLayer_AxisLine_Base* line = axes->ByPositionGet(position)->AxisLineGet();
    const TkyxCoordTransform_Linear* t = line->CoordToDataTransformGet();
    TkyxMeasuredData value;
    // A valid transform never has a zero ratio; the test keeps a damaged
    // one from dividing by zero.
    if (t->IsValid() && t->Ratio() != 0) {
      value = line->CoordToData(Coord_Get(position));
      const int32_t side = line->CompareToRange(value);
      if (side < 0) value = line->Range_FromGet();
      if (side > 0) value = line->Range_ToGet();
    } else {
      value = (line->Range_FromGet() + line->Range_ToGet()) / 2;
    }
    FAxisValues[position] = value;
    FAxisColors[position] = FColor;
  }
}

// Changes the point the lines stand on. The old one is released first: its notification is
// removed, and its lock is given back unless the point or its list is being destroyed. Setting the
// same point again returns at once, so lock and notification are taken once per point.
void TkyxGraphLayer_CrossLines::NearestDataPointSet(TkyxGraphLayer_DataPoint* AValue) {
  if (AValue == FNearestDataPoint) return;
  if (TkyxGraphLayer_DataPoint* previous = std::exchange(FNearestDataPoint, nullptr)) {
    FreeNotificationRemoveFrom(previous, this);
    // A list on its way out frees its elements itself.
    if (std::exchange(FNearestDataPointLocked, false) && !EkyxDestroyInProgress::Check(previous) &&
        !EkyxDestroyInProgress::Check(previous->DataPointsGet()))
      previous->PositionUnlock();
  }
  FNearestDataPoint = AValue;
  if (AValue == nullptr) return;
  FreeNotificationAddTo(AValue, TNotifyEvent::Of(this, &TkyxGraphLayer_CrossLines::NearestDataPointFreed));
  // The search hands out the list's shared element, which the next lookup
  // of any other point binds anew: locked, the point keeps its index (and
  // its element) for as long as the lines stand on it.
  if (AValue->DataPointsGet() != nullptr && AValue->DataIndexGet() >= 0) {
    AValue->PositionLock();
    // Recorded because a point without a list or with a negative index is not locked and must not
    // be unlocked later.
    FNearestDataPointLocked = true;
  }
}

// The point is going away by itself, so its lock is merely forgotten. A call from a point that has
// already been replaced is ignored.
void TkyxGraphLayer_CrossLines::NearestDataPointFreed(TObject* ASender) {
  if (ASender != FNearestDataPoint) return;
  FNearestDataPoint = nullptr;
  FNearestDataPointLocked = false;
}

// --- Pin

bool TkyxGraphLayer_CrossLines::Coords_PinActiveCheck() const { return FCoords_Pin.X > 0 && FCoords_Pin.Y > 0; }

void TkyxGraphLayer_CrossLines::Coords_PinUpdate(const TPoint& APos) {
  if (APos == FCoords_Pin) return;
  FCoords_Pin = APos;
  PropertyChanged("Coords_Pin");
}

// Coords_PinActiveCheck wants both coordinates above 0, so this position switches the pin off.
// Resetting twice announces once.
void TkyxGraphLayer_CrossLines::Coords_PinReset() { Coords_PinUpdate({-1, -1}); }

// --- Published properties

void TkyxGraphLayer_CrossLines::BehaviorSet(TkyxGraphLayer_CrossLines_Behavior AValue) {
  if (AValue == FBehavior) return;
  ChangeCheck("Behavior");
  FBehavior = AValue;
  PropertyChanged("Behavior");
}

TFont* TkyxGraphLayer_CrossLines::FontGet() {
  return GraphLayerFontGet(FFont, TNotifyEvent::Of(this, &TkyxGraphLayer_CrossLines::FontChanged));
}

void TkyxGraphLayer_CrossLines::FontSet(TFont* AValue) { GraphLayerFontSet(*this, *FontGet(), AValue); }

void TkyxGraphLayer_CrossLines::FontChanged(TObject* /*ASender*/) {
  if (auto* control = dynamic_cast<TControl*>(Owner())) control->Invalidate();
}

void TkyxGraphLayer_CrossLines::UseParentFontSet(bool AValue) {
  if (AValue == FUseParentFont) return;
  ChangeCheck("UseParentFont");
  FUseParentFont = AValue;
  PropertyChanged("UseParentFont");
  // Another font can change the size of the label boxes, which are part of the selection regions.
  SelectionInvalidate();
}

void TkyxGraphLayer_CrossLines::VisibilitySet(TkyxGraphLayerVisibility AValue) {
  if (AValue == FVisibility) return;
  FVisibility = AValue;
  PropertiesChanged(TkyxPropertyNames{"Visibility"});
}

// The axis values, their colours and the data point are not copied: the destination's coordinate
// setters derive them from its own axes and curves. The pin is not copied either.
void TkyxGraphLayer_CrossLines::AssignToInternal(TPersistent* ADest) {
  inherited::AssignToInternal(ADest);
  auto* dest = AssignDestCast<TkyxGraphLayer_CrossLines>(ADest);
  dest->CoordXSet(FCoordX);
  dest->CoordYSet(FCoordY);
  dest->FBehavior = FBehavior;
  dest->FontSet(FontGet());
  dest->VisibilitySet(FVisibility);
  dest->UseParentFontSet(FUseParentFont);
}

// Moving the lines or changing their visibility makes collected regions outdated. They are
// invalidated if the layer is selectable in the current mode or still holds regions from before.
// Announcements started by another object are just passed on.
void TkyxGraphLayer_CrossLines::DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) {
  if (AInitiator == this && (APropertyName == "CoordX" || APropertyName == "CoordY" || APropertyName == "Visibility") &&
      (SelectableInModeCheck() || !SelectionRegionsEmpty()))
    SelectionInvalidate();
  inherited::DoPropertyChanged(AInitiator, APropertyName);
}

TkyxGraphModes TkyxGraphLayer_CrossLines::SelectableInModesGet() const { return TkyxGraphModes{gmDesign}; }

// --- Painting

bool TkyxGraphLayer_CrossLines::IsVisibleToUserCheck() {
  TkyxGraph* graph = GraphGet();
  // Any one of three conditions is enough to show the lines: the visible flag, design mode, or
  // glvFocused while the graph is the active control.
  const bool focused = FVisibility == glvFocused && Screen() != nullptr && Screen()->ActiveControl() == graph;
  if (!(Visible() || graph->Mode() == gmDesign || focused)) return false;

  const TRect R = GraphRect();
  const auto within = [](double AValue, int32_t ALow, int32_t AHigh) { return ALow <= AValue && AValue <= AHigh; };
  // One line inside the plot is enough here, since PaintTo tests each line again for itself.
  if (within(FCoordX, R.Left, R.Right) || within(FCoordY, R.Top, R.Bottom)) return true;
  // An inactive pin ((0, 0) or (-1, -1)) is no position: on a graph without
  // margins it would lie on the plot's edge and keep the layer shown.
  if (!Coords_PinActiveCheck()) return false;
  const TPoint P = graph->PointToCurrentClientRect(FCoords_Pin);
  return within(P.X, R.Left, R.Right) || within(P.Y, R.Top, R.Bottom);
}

void TkyxGraphLayer_CrossLines::PaintTo(TCanvas& ACanvas) {
  if (!IsVisibleToUserCheck()) return;
  // Regions are collected only while there are none, so repeated painting does not add the same
  // ones again.
  const bool collect = SelectionRegionsEmpty() && SelectableInModeCheck();
  inherited::PaintTo(ACanvas);

  TPen* pen = ACanvas.Pen();
  // pmNot inverts the pixels underneath, so the lines show on light and dark ground alike. The
  // mode must return to pmCopy on both ways out, because the label frames use the same pen.
  pen->SetMode(pmNot);
  try {
    pen->SetColor(FColor);
    pen->SetStyle(FStyle);
    // The lines' width in pixels of the target, not scaled.
    pen->SetWidth(FSize);
    const TRect R = GraphRect();
    // Widens the flat rectangle of a line by half the selection size on either side. A size of 5
    // gives 2; a size of 1 would give 0 and is raised to 1, so that there is an area to hit.
    const int32_t d = std::max<int32_t>(1, SelectionSizeGet() / 2);
    if (R.Top <= FCoordY && FCoordY <= R.Bottom) {
      const int32_t y = CrossLinesRoundI(FCoordY);
      ACanvas.MoveTo(R.Left, y);
      ACanvas.LineTo(R.Right, y);
      if (collect) SelectionRegionAdd(TRect{R.Left, y, R.Right, y}.Inflate(d, d));
    }
    if (R.Left <= FCoordX && FCoordX <= R.Right) {
      const int32_t x = CrossLinesRoundI(FCoordX);
      ACanvas.MoveTo(x, R.Top);
      ACanvas.LineTo(x, R.Bottom);
      if (collect) SelectionRegionAdd(TRect{x, R.Top, x, R.Bottom}.Inflate(d, d));
    }
  } catch (...) {
    pen->SetMode(pmCopy);
    throw;
  }
  pen->SetMode(pmCopy);

  // Painted after the lines, so that the label boxes cover them instead of being inverted by them.
  for (TkyxGraphAxisPosition position : CCrossLinesPositions) ValueLabelPaint(ACanvas, position, collect);

  if (SelectedGet() && !SelectionRegionsEmpty()) SelectionHighlightDraw(ACanvas);
}

// Draws the label of one axis in stages: decide whether it shows, format the text, choose the
// side, measure, then fill, tint, frame and write. The last two TextOutRotated calls must keep the
// same anchor, distance and placement, or the text leaves the box measured for it.
void TkyxGraphLayer_CrossLines::ValueLabelPaint(TCanvas& ACanvas, TkyxGraphAxisPosition AAxisPosition,
                                                bool ACollect) {
  TkyxGraphLayer_Axis_ByPositionCustom* axes = AxisByPositionGet(Owner());
  KYX_ASSERT(axes != nullptr);
  TkyxGraphLayer_Axis* A = axes->ByPositionGet(AAxisPosition);
  if (!AxisLabelsShown(A)) return;
  const TkyxMeasuredData v = FAxisValues[AAxisPosition];
  TkyxGraphLayer_AxisLine_Base* lineA = A->AxisLineGet();
  // AxisValuesUpdate keeps its values within the range, but the data of a snapped point is stored
  // without a limit and can lie beyond it.
  const int32_t side = lineA->CompareToRange(v);
  if (side != 0) {
    // A value beyond its own axis still shows while some other shown axis
    // has its value inside: the lines stand over the plot.
    bool anyInside = false;
    for (TkyxGraphAxisPosition other : CCrossLinesPositions) {
      if (other == AAxisPosition) continue;
      TkyxGraphLayer_Axis* axis = axes->ByPositionGet(other);
      if (AxisLabelsShown(axis) && axis->AxisLineGet()->CompareToRange(FAxisValues[other]) == 0) {
        anyInside = true;
        break;
      }
    }
    if (!anyInside) return;
  }

  TkyxGraphLayer_ScaleText_Base* texts = A->ScaleTextGet();
  TkyxGraphLayer_ScaleText_ValueFormatOptions options = texts->ValueFormatOptionsGet();
  options.Include(vfoShowUnits);
  const std::string text = texts->ValueFormat(v, options);
  const TColor color = FAxisColors[AAxisPosition];
  CanvasFontAssign(ACanvas, *FontGet());
  // Only the name comes from the graph; the other font settings stay those of the layer's own
  // font.
  if (FUseParentFont) ACanvas.Font()->SetName(GraphGet()->FontName());
  ACanvas.Font()->SetColor(color);

  TkyxGraphLayer_Axis* alternative = A->AlternativeGet();
  // The label moves to the alternative axis if that one exists and shows no scale texts, where it
  // covers none. Otherwise it stays at its own axis.
  TkyxGraphLayer_Axis* B = AxisLabelsShown(alternative) || alternative == nullptr ? A : alternative;
  const TkyxGraphAxisPosition placement = B->PositionGet();
  const TRect C = ClientRect();
  const TRect L = B->AxisLineGet()->LineRect();

  double x = FCoordX;
  double y = FCoordY;
  // A value outside the range is placed at the near end of the axis: one below it at the bottom or
  // left, one above it at the top or right. Pixel Y grows downwards, hence L.Bottom for the low
  // end.
  if (side != 0) {
    if (IsVerticalPosition(AAxisPosition))
      y = side < 0 ? L.Bottom + 1 : L.Top - 1;
    else
      x = side < 0 ? L.Left - 1 : L.Right + 1;
  }
  TPoint anchor{std::clamp(CrossLinesRoundI(x), C.Left, C.Right), std::clamp(CrossLinesRoundI(y), C.Top, C.Bottom)};

  // A first measurement at a provisional anchor, needed only for the size of the padded box; the
  // side of the axis is chosen from it.
  const TRect measured =
      TextOutRotated(ACanvas, anchor, text, 0, 0, CPlaceLeft, true).Inflate(CLabelPadding, CLabelPadding);
  const int32_t h = measured.Height();
  const int32_t w = measured.Width();

  TkyxTextPlacement place = CPlaceBelow;
  bool inside = false;
  switch (placement) {
    case gapBottom:
      // Outside the axis there must be room for the box and its distance. A box 16 high needs 19
      // pixels: with 20 free it goes below the axis, with 18 it goes above, on the plot's side.
      // The other three cases mirror this one.
      inside = !(C.Bottom - L.Bottom >= h + CLabelDistance);
      anchor.Y = inside ? L.Top : L.Bottom;
      place = inside ? CPlaceAbove : CPlaceBelow;
      break;
    case gapTop:
      inside = !(L.Top - C.Top >= h + CLabelDistance);
      anchor.Y = inside ? L.Bottom : L.Top;
      place = inside ? CPlaceBelow : CPlaceAbove;
      break;
    case gapLeft:
      inside = !(L.Left - C.Left >= w + CLabelDistance);
      anchor.X = inside ? L.Right : L.Left;
      place = inside ? CPlaceRight : CPlaceLeft;
      break;
    case gapRight:
      inside = !(C.Right - L.Right >= w + CLabelDistance);
      anchor.X = inside ? L.Left : L.Right;
      place = inside ? CPlaceLeft : CPlaceRight;
      break;
  }
  // Keeps the anchor within the length of the axis line, as the crossing position can lie beyond
  // its ends.
  if (IsVerticalPosition(placement))
    anchor.Y = std::clamp(anchor.Y, L.Top, L.Bottom);
  else
    anchor.X = std::clamp(anchor.X, L.Left, L.Right);

  const TRect box =
      TextOutRotated(ACanvas, anchor, text, CLabelDistance, 0, place, true).Inflate(CLabelPadding, CLabelPadding);
  TkyxGraphLayer_Background* background = GraphGet()->Background();
  TBrush* brush = ACanvas.Brush();
  brush->SetStyle(bsSolid);
  // The fill takes the colour of the ground the label lies on, so the box blanks what is beneath
  // it without standing out.
  brush->SetColor(inside ? background->InColor() : background->OutColor());
  ACanvas.FillRect(box);

  if (color != FColor) {
    // One tint bitmap for the layer, refilled only when the label's colour
    // differs from the last one tinted.
    if (FTint == nullptr || FTintColor != color) {
      if (FTint == nullptr) FTint = std::make_unique<TBitmap>();
      GraphSelectionGet(Owner())->HighlightBitmapUpdate(FTint.get(), color, CLabelTintTransparency);
      FTintColor = color;
    }
    // A single pixel of the tint is stretched over the box, so the bitmap need not follow the
    // label's size.
    CanvasAlphaBlendDraw(*FTint->Canvas(), TRect{0, 0, 1, 1}, ACanvas, box);
  }

  // The frame: one pixel of the label's colour along the box's inside.
  TPen* pen = ACanvas.Pen();
  pen->SetColor(color);
  pen->SetWidth(1);
  pen->SetStyle(psSolid);
  // With a clear brush, the rectangle draws its frame without painting over the fill and the tint.
  brush->SetStyle(bsClear);
  ACanvas.Rectangle(box);
  TextOutRotated(ACanvas, anchor, text, CLabelDistance, 0, place, false);

  if (ACollect && !box.IsEmpty()) SelectionRegionAdd(box);
}

// Repeated calls register the unit once. The registered function makes the class known through
// RegisterClass.
void kyxGraphLayer_CrossLines_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered(CCrossLinesUnit))
    units->UnitRegister(CCrossLinesUnit, &CrossLinesUnitInitialize, nullptr, 2, false);
}

}  // namespace kyx
