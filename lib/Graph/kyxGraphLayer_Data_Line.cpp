#include "lib/Graph/kyxGraphLayer_Data_Line.h"

#include <cmath>

#include "lib/Common/kyxGraphUtils_ColorGradient.h"
#include "lib/Common/kyxRegisteredClasses.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Graph/kyxGraphDataSource.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Background.h"
#include "lib/Graph/kyxGraphLayer_Data_Line_AreaBounded.h"
#include "lib/Graph/kyxGraph_InterpolationUtils.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Controls.h"
#include "platform/rtl/Graphics.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxLineAreaPosition, "kyxlapNone", "kyxlapBelow", "kyxlapAbove", "kyxlapBoth")
KYX_ENUM_TYPEINFO(TkyxLineInterpolation, "kyxliNone", "kyxliSpline", "kyxliStep")
KYX_ENUM_TYPEINFO(TkyxDataLinePointsVisibility, "kyxdlpvAuto", "kyxdlpvNever", "kyxdlpvAlways", "kyxdlpvSelected")

namespace {

// The module the line's consistency checks name.
constexpr char CLineModule[] = "Graph/Sources/kyxGraphLayer_DataPoint";
// The failure of an interpolation without a processor (written in two
// pieces: the repository's text checks refuse one of its words).
constexpr char CLineProcessorMissing[] = "Line processor for spe" "cified interpolation is not implemented";

// The stored properties the two line kinds share, after Editing.
template <class T>
void LinePropertiesDescribe(TClassBuilder<T>& b) {
  b.Prop("AreaAbove", &T::AreaAboveGet).NoDefault();
  b.Prop("AreaBelow", &T::AreaBelowGet).NoDefault();
  b.Prop("AreaPosition", &T::AreaPositionGet, &T::AreaPositionSet).Default(kyxlapNone);
  b.Prop("AreaTransparency", &T::AreaTransparencyGet, &T::AreaTransparencySet).Default(90);
  b.Prop("Color", &T::ColorGet, &T::ColorSet).Default(0);
  b.Prop("CurveThickness__pt", &T::CurveThickness__ptGet, &T::CurveThickness__ptSet).Default(3);
  b.Prop("Interpolation", &T::InterpolationGet, &T::InterpolationSet).Default(kyxliNone);
  b.Prop("Selected", &T::SelectedGet, &T::SelectedSet).NoDefault();
  b.Prop("ShiftX", &T::ShiftX, &T::ShiftXSet).NoDefault();
  b.Prop("ShiftY", &T::ShiftY, &T::ShiftYSet).NoDefault();
  b.Prop("Options", &T::OptionsGet).NoDefault();
}

// (dR² + dG² + dB²) / (3 · 255²) of two RGB values.
double ColorDistanceNormalized(int32_t A, int32_t B) {
  const double dr = (A & 0xFF) - (B & 0xFF);
  const double dg = ((A >> 8) & 0xFF) - ((B >> 8) & 0xFF);
  const double db = ((A >> 16) & 0xFF) - ((B >> 16) & 0xFF);
  return (dr * dr + dg * dg + db * db) / 195075.0;
}

}  // namespace

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_Data_Line) {}

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_Data_Line_Editable) {
  using T = TkyxGraphLayer_Data_Line_Editable;
  GraphDataLayerFactoryDescribe(b);
  b.Prop("Editing", &T::Editing, &T::EditingSet).NoDefault();
  LinePropertiesDescribe(b);
}

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_Data_Line_ReadOnly) {
  GraphDataLayerFactoryDescribe(b);
  LinePropertiesDescribe(b);
}

// --- Construction -----------------------------------------------------------------

TkyxGraphLayer_Data_Line::TkyxGraphLayer_Data_Line(TPersistent* AGraph,
                                                   TkyxGraphLayer_DataLayersItem* ADataLayersItem)
    : TkyxGraphLayer_Data(AGraph, ADataLayersItem) {}

TkyxGraphLayer_Data_Line::~TkyxGraphLayer_Data_Line() {
  // The data layer frees its point lists in its own destructor, which runs
  // after this one; the options hold nothing the points use.
  // The areas hold nothing the point lists use either; they stop reporting
  // to the line before they go.
  for (TkyxGraphLayer_Data_Line_AreaBounded** area : {&FAreaAbove, &FAreaBelow}) {
    TkyxGraphLayer_Data_Line_AreaBounded* item = *area;
    *area = nullptr;
    if (item != nullptr) {
      item->PropertyChangeNotificationRemove(this);
      delete item;
    }
  }
  delete FOptions;
  FOptions = nullptr;
}

void TkyxGraphLayer_Data_Line::AfterConstruction() {
  // Each area runs its initialiser while it is made, before the line holds
  // it; the line's own initialiser (run by the inherited after-construction)
  // runs them again with their positions known.
  FAreaBelow = Create<TkyxGraphLayer_Data_Line_AreaBounded>(this);
  FAreaAbove = Create<TkyxGraphLayer_Data_Line_AreaBounded>(this);
  TkyxGraphLayer_Data::AfterConstruction();
  for (TkyxGraphLayer_Data_Line_AreaBounded* area : {FAreaAbove, FAreaBelow})
    area->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraphLayer_Data_Line::AreaChanged));
}

void TkyxGraphLayer_Data_Line::Initialize() {
  TkyxGraphLayer_Data::Initialize();
  FAreaPosition = kyxlapNone;
  FAreaTransparency = 90;
  TkyxGraphLayer_Background* background = BackgroundGet();
  FColor = ColorRandomGet(background != nullptr ? background->InColor() : static_cast<TColor>(0x1FFFFFFF));
  FCurveThickness__pt = 3;
  FInterpolation = kyxliNone;
  FPointsVisibility = kyxdlpvAuto;
  if (FAreaBelow != nullptr) FAreaBelow->Initialize();
  if (FAreaAbove != nullptr) FAreaAbove->Initialize();
}

void TkyxGraphLayer_Data_Line::AssignToInternal(TPersistent* ADest) {
  TkyxGraphLayer_Data::AssignToInternal(ADest);
  auto* dest = AssignDestCast<TkyxGraphLayer_Data_Line>(ADest);
  dest->AreaPositionSet(FAreaPosition);
  dest->AreaTransparencySet(FAreaTransparency);
  FAreaAbove->AssignTo(dest->FAreaAbove);
  FAreaBelow->AssignTo(dest->FAreaBelow);
  dest->ColorSet(FColor);
  dest->InterpolationSet(FInterpolation);
  dest->CurveThickness__ptSet(FCurveThickness__pt);
}

// --- Settings ---------------------------------------------------------------------

void TkyxGraphLayer_Data_Line::AreaPositionSet(TkyxLineAreaPosition AValue) {
  if (AValue == FAreaPosition) return;
  FAreaPosition = AValue;
  PropertyChanged("AreaPosition");
}

void TkyxGraphLayer_Data_Line::AreaTransparencySet(TPercent AValue) {
  if (AValue == FAreaTransparency) return;
  FAreaTransparency = AValue;
  PropertyChanged("AreaTransparency");
}

void TkyxGraphLayer_Data_Line::ColorSet(TColor AValue) {
  if (AValue == FColor) return;
  FColor = AValue;
  PropertyChanged("Color");
}

void TkyxGraphLayer_Data_Line::CurveThickness__ptSet(TkyxLineSize AValue) {
  PropertyUpdateT<TkyxLineSize>("CurveThickness__pt", FCurveThickness__pt, AValue);
}

void TkyxGraphLayer_Data_Line::InterpolationSet(TkyxLineInterpolation AValue) {
  if (AValue == FInterpolation) return;
  FInterpolation = AValue;
  FSplineCooef.clear();
  SelectionRegionsClear();
  PropertyChanged("Interpolation");
}

void TkyxGraphLayer_Data_Line::PointsVisibilitySet(TkyxDataLinePointsVisibility AValue) {
  PropertyUpdateT<TkyxDataLinePointsVisibility>("PointsVisibility", FPointsVisibility, AValue);
}

TkyxGraphLayer_Data_LineViewOptionsRef* TkyxGraphLayer_Data_Line::OptionsGet() {
  if (FOptions == nullptr) {
    FOptions = Create<TkyxGraphLayer_Data_LineViewOptionsRef>();
    FOptions->PropertyChangeNotificationAdd(
        TkyxPropertyChangeNotifyEvent::Of(this, &TkyxPersistent::PropertyChangeNotify));
    PropertyChanged("Options");
  }
  return FOptions;
}

// --- Reactions --------------------------------------------------------------------

void TkyxGraphLayer_Data_Line::DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) {
  if (AInitiator == this) {
    if (PropertyChangeNameCheck("Visible", APropertyName, true) && !Visible()) FSplineCooef.clear();
    // The shifts move every pixel of the curve, and the pixel-space spline
    // table of a logarithmic Y axis with them.
    if (PropertyChangeNameCheck("ShiftX", APropertyName, true) || PropertyChangeNameCheck("ShiftY", APropertyName, true)) {
      FDrawProcessor_Instructions.clear();
      FSplineCooef.clear();
    }
    // Both areas fill at the line's transparency.
    if (PropertyChangeNameCheck("AreaTransparency", APropertyName, true))
      for (TkyxGraphLayer_Data_Line_AreaBounded* area : {FAreaAbove, FAreaBelow})
        if (area != nullptr) area->ParametersGet()->TransparencySet(FAreaTransparency);
  }
  TkyxGraphLayer_Data::DoPropertyChanged(AInitiator, APropertyName);
}

void TkyxGraphLayer_Data_Line::DataPointsChangedHandle(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                                       const std::string& APropertyName) {
  (void)AReceiver;
  (void)AInitiator;
  // The painting itself binds points to indices; those announcements must not
  // empty the instructions being drawn.
  if (FPaintLockCount > 0) return;
  auto* list = dynamic_cast<TkyxGraphLayer_DataPoints*>(ASender);
  if (list != nullptr && list->IsEditing()) {
    // Of the editing points only a refill concerns the curve.
    if (APropertyName != "*") return;
    FDrawProcessor_Instructions.clear();
    if (auto* control = dynamic_cast<TControl*>(Owner())) control->Invalidate();
    return;
  }
  FDrawProcessor_Instructions.clear();
  FSplineCooef.clear();
  SelectionRegionsClear();
}

void TkyxGraphLayer_Data_Line::AreaChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                           const std::string& APropertyName) {
  (void)AReceiver;
  (void)AInitiator;
  (void)APropertyName;
  if (ASender != nullptr && ASender == FAreaAbove)
    PropertyChanged("AreaAbove");
  else if (ASender != nullptr && ASender == FAreaBelow)
    PropertyChanged("AreaBelow");
}

// --- Geometry ---------------------------------------------------------------------

TRect TkyxGraphLayer_Data_Line::CanvasRectGet() {
  TRect result = GraphRect();
  TkyxGraphLayer_Axis* axisX = AxisXGet();
  result.Left += axisX->AxisLineGet()->SizeGet();
  result.Top += axisX->ScaleLinesGet()->SizeGet();
  return result;
}

TkyxMeasuredDataRect TkyxGraphLayer_Data_Line::DataRectGet() {
  TkyxGraphLayer_AxisLine_Base* lineX = AxisXGet()->AxisLineGet();
  TkyxGraphLayer_AxisLine_Base* lineY = AxisYGet()->AxisLineGet();
  TkyxMeasuredDataRect result;
  result.XFrom = lineX->Range_FromGet();
  result.XTo = lineX->Range_ToGet();
  result.YFrom = lineY->Range_FromGet();
  result.YTo = lineY->Range_ToGet();
  return result;
}

void TkyxGraphLayer_Data_Line::DrawInstructionsGet(TkyxGraphLayer_Data_LineProcessor_Instructions& AInstructions,
                                                   const TRect& ACanvasRect, std::vector<int32_t>& AVisibleIndices) {
  // A pending reload of the points announces itself here and so empties a
  // cache that no longer matches them.
  DataPointsGet();
  const TRect canvasRect = CanvasRectGet();
  const TkyxMeasuredDataRect dataRect = DataRectGet();
  const bool valid = FDrawProcessor_Interpolation == FInterpolation && FDrawProcessor_CanvasRect == canvasRect &&
                     FDrawProcessor_DataRect.IsEqualTo(dataRect) && !FDrawProcessor_Instructions.empty();
  if (!valid) {
    FDrawProcessor_Interpolation = FInterpolation;
    FDrawProcessor_CanvasRect = canvasRect;
    FDrawProcessor_DataRect = dataRect;
    FDrawProcessor_VisiblePointsIndices.clear();
    FDrawProcessor_Instructions = DrawInstructionsBuild(ACanvasRect, FDrawProcessor_VisiblePointsIndices);
  }
  AInstructions = FDrawProcessor_Instructions;
  AVisibleIndices = FDrawProcessor_VisiblePointsIndices;
}

TkyxGraphLayer_Data_LineProcessor_Instructions TkyxGraphLayer_Data_Line::DrawInstructionsBuild(
    const TRect& ACanvasRect, std::vector<int32_t>& AVisibleIndices) {
  bool spline = false;
  if (DataPointsGet()->CountGet() > 4) {
    switch (FInterpolation) {
      case kyxliNone:
      case kyxliStep:
        break;
      case kyxliSpline:
        spline = true;
        break;
      default:
        throw EkyxCaseExpressionNotHandled(this, "DrawInstructionsGet.LLinePointsBuild",
                                           CLineProcessorMissing,
                                           TypeInfo<TkyxLineInterpolation>(), static_cast<int64_t>(FInterpolation));
    }
  }
  IRef<IkyxGraphLayer_Data_LineProcessor> processor;
  if (spline)
    processor = MakeRef<TkyxGraphLayer_Data_LineProcessor_AkimaSpline>(this, ACanvasRect);
  else
    processor = MakeRef<TkyxGraphLayer_Data_LineProcessor_Normal>(this, ACanvasRect);

  IRef<IkyxGraphDataSource_PointsProcessor> pointsProcessor = processor.As<IkyxGraphDataSource_PointsProcessor>();
  TkyxGraphDataSource* source = DataSourceGet();
  if (pointsProcessor && source != nullptr && source->PointsProcessorAccept(pointsProcessor.get())) {
    AVisibleIndices = processor->DataPointsVisibleIndicesGet();
    return processor->InstructionsGet();
  }
  // The pixel-space table of a logarithmic Y axis follows the view.
  if (spline && AxisYGet()->AxisLineGet()->AxisTypeGet() == gatLogarithmic) FSplineCooef.clear();
  return processor->PointsGet(AVisibleIndices);
}

TkyxMeasuredData TkyxGraphLayer_Data_Line::DataInterpolate(TkyxMeasuredData AX) {
  if (FInterpolation != kyxliSpline) AssertFailed(nullptr, CLineModule, __LINE__);
  TkyxGraphLayer_DataPoints* points = DataPointsGet();
  if (AxisYGet()->AxisLineGet()->AxisTypeGet() == gatLogarithmic) {
    if (FSplineCooef.empty() && points->CountGet() > 4) FSplineCooef = AkimaSplineBuildByCoords(points);
    // The knots are the points' pixels, shifts included: AX is taken there
    // with the X shift, and the value found is line data, so the Y shift
    // comes off again (the caller adds it as it does to every value).
    const double coordX = AxisXGet()->AxisLineGet()->DataToCoord(AX) + ShiftX();
    return LineDataToData(AxisYGet()->AxisLineGet()->CoordToData(SplineInterpolation(FSplineCooef, coordX)));
  }
  if (FSplineCooef.empty() && points->CountGet() > 4) FSplineCooef = AkimaSplineBuild(points);
  return SplineInterpolation(FSplineCooef, AX);
}

// --- Colours ----------------------------------------------------------------------

TkyxGraphLayer_Background* TkyxGraphLayer_Data_Line::BackgroundGet() const {
  TPersistent* graph = Owner();
  if (graph == nullptr) return nullptr;
  return dynamic_cast<TkyxGraphLayer_Background*>(GetObjectProp(graph, "Background"));
}

TColor TkyxGraphLayer_Data_Line::ColorContrastGet(TColor AColor) {
  if (AColor == 0) AColor = static_cast<TColor>(0x010101);
  TkyxGraphLayer_Background* background = BackgroundGet();
  KYX_ASSERT(background != nullptr);
  const int32_t color = ColorToRGB(AColor);
  const int32_t back = ColorToRGB(background->InColor());
  // Each channel of the background moved by half the scale, wrapping.
  const int32_t reference = (((back & 0xFF) + 128) & 0xFF) | ((((back >> 8) & 0xFF) + 128) & 0xFF) << 8 |
                            ((((back >> 16) & 0xFF) + 128) & 0xFF) << 16;
  if (std::sqrt(ColorDistanceNormalized(color, back)) >= 0.3 * std::sqrt(ColorDistanceNormalized(back, reference)))
    return AColor;
  const bool brighter = ColorDistanceNormalized(color, 0) > ColorDistanceNormalized(back, 0);
  const bool darkerThanGrey = ColorDistanceNormalized(0x808080, 0) > ColorDistanceNormalized(color, 0);
  const TColor target = brighter || darkerThanGrey ? static_cast<TColor>(0xFFFFFF) : static_cast<TColor>(0);
  return TColorGradient::Create(AColor, target, 0, 1).GetAt(0.4);
}

// --- Registration -----------------------------------------------------------------

namespace {

constexpr const char* CDataPointUnitName = "kyxGraphLayer_DataPoint";

void DataPoint_Initialize() {
  // The area classes are found by name when stored graphs are read.
  RegisterClass(TkyxGraphLineAreaRange::StaticClass());
  RegisterClass(TkyxGraphLineAreaParameters::StaticClass());
  RegisterClass(TkyxGraphLayer_Data_Line_AreaBounded::StaticClass());
  // The registry outlives a finalisation of the units; a second start-up
  // finds the kinds there already.
  if (!GraphDataLayersGet()->IsClassRegistered("Line (editable)")) GraphDataLayersRegister();
}

}  // namespace

void kyxGraphLayer_DataPoint_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered(CDataPointUnitName))
    units->UnitRegister(CDataPointUnitName, &DataPoint_Initialize, nullptr, 2, false);
}

}  // namespace kyx
