/*
 * Builds a graph axis out of five sub-layers and routes painting, hit tests, zooming, assignment
 * and change notifications to them. Sub-layer classes are read from the published properties of
 * the actual axis class, so the template's property descriptions decide what AfterConstruction
 * creates. Zoom calls turn a point into the axis's own coordinate and hand it to the axis line,
 * which holds the range. A linked constraints component is tracked through callbacks: attaching it
 * or changing its properties submits the current range to the axis line again. Sub-layers exist
 * from AfterConstruction until the destructor, and the zoom methods need them.
 */
#include "lib/Graph/kyxGraphLayer_Axis.h"

#include <cmath>

#include "lib/Common/kyxTypInfoUtils.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Graph/Utils/kyxGraphUtils.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Controls.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {

// The names stand in the order of the enumerators, ordinals 0 to 4. A new or moved enumerator
// needs the same change here, and in the FLayers size and the loops that run over the kinds.
KYX_ENUM_TYPEINFO(TkyxGraphAxis_LayerTypes, "galtScaleLines", "galtScaleLine", "galtAxisLine", "galtScaleText",
                  "galtAxisText")

namespace {


}  // namespace

// --- TkyxGraphLayer_AxisConstraintsBase ----------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_AxisConstraintsBase) {}

TkyxGraphLayer_AxisConstraintsBase::TkyxGraphLayer_AxisConstraintsBase(TComponent* AOwner) : TComponent(AOwner) {}

// Does nothing by default, so a constraints component overrides it only if it needs to know its
// axes; the range and scroll checks are pure virtual and must be supplied.
void TkyxGraphLayer_AxisConstraintsBase::AxisNotification(TkyxGraphLayer_Axis* AAxis, TOperation AOperation) {
  (void)AAxis;
  (void)AOperation;
}

// Static so that callers need not test for missing constraints. AFrom and ATo are in-out: after a
// refusal without constraints they hold the line's current range, and the result is false.
bool TkyxGraphLayer_AxisConstraintsBase::RangeAllowedForce(TkyxGraphLayer_AxisConstraintsBase* AThis,
                                                           TkyxGraphLayer_Axis* AAxis, TkyxMeasuredData& AFrom,
                                                           TkyxMeasuredData& ATo) {
  if (AThis != nullptr) return AThis->RangeAllowedForceInternal(AAxis, AFrom, ATo);
  // Without constraints the axis line decides, so the axis must already have its sub-layers here;
  // the pointer is used unchecked.
  TkyxGraphLayer_AxisLine_Base* line = AAxis->AxisLineGet();
  if (line->RangeAllowed(AFrom, ATo)) return true;
  AFrom = line->Range_FromGet();
  ATo = line->Range_ToGet();
  return false;
}

// --- TkyxGraphLayer_Axis_ByPositionCustom --------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_Axis_ByPositionCustom) {}

TkyxGraphLayer_Axis_ByPositionCustom::TkyxGraphLayer_Axis_ByPositionCustom(TComponent* AOwner)
    : TComponent(AOwner) {}

// Index and position share their ordinals, which lets a loop from 0 to Count - 1 visit the four
// axes through ItemGet.
TkyxGraphAxisPosition TkyxGraphLayer_Axis_ByPositionCustom::PositionGet(int32_t AIndex) const {
  KYX_ASSERT(AIndex >= 0 && AIndex <= 3);
  return static_cast<TkyxGraphAxisPosition>(AIndex);
}

TkyxGraphLayer_Axis* TkyxGraphLayer_Axis_ByPositionCustom::ItemGet(int32_t AIndex) {
  return ByPositionGet(PositionGet(AIndex));
}

// Looks the directory up by component name on each call and keeps no pointer to it. An AGraph that
// is null or no TComponent gives nullptr, as does a graph without such a component, so callers
// have to test the result.
TkyxGraphLayer_Axis_ByPositionCustom* AxisByPositionGet(TPersistent* AGraph) {
  auto* graph = dynamic_cast<TComponent*>(AGraph);
  if (graph == nullptr) return nullptr;
  TComponent* found = graph->FindComponent("Axis");
  if (found == nullptr) return nullptr;
  auto* directory = dynamic_cast<TkyxGraphLayer_Axis_ByPositionCustom*>(found);
  // A component that has the name but another class is a setup error and raises, unlike a missing
  // one, which is an ordinary nullptr.
  if (directory == nullptr) throw EInvalidCast("Invalid class typecast");
  return directory;
}

// --- TkyxGraphLayer_Axis ---------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_Axis) {
  using T = TkyxGraphLayer_Axis;
  // Declared here with the base classes of the sub-layers. TkyxGraphLayer_AxisT declares the same
  // five names again with concrete classes, and those are what the class lookup finds for the four
  // sides.
  b.Prop("AxisLine", &T::AxisLineGet, &T::AxisLineSet).NoDefault();
  b.Prop("AxisText", &T::AxisTextGet, &T::AxisTextSet).NoDefault();
  b.Prop("ScaleLine", &T::ScaleLineGet, &T::ScaleLineSet).NoDefault();
  b.Prop("ScaleLines", &T::ScaleLinesGet, &T::ScaleLinesSet).NoDefault();
  b.Prop("ScaleText", &T::ScaleTextGet, &T::ScaleTextSet).NoDefault();
  b.Prop("Constraints", &T::ConstraintsGet, &T::ConstraintsSet).NoDefault();
}

// Leaves the sub-layer slots and the link at nullptr. Creating them needs the virtual
// SubLayerCreate, which is still pure while this constructor runs, so that work waits for
// AfterConstruction.
TkyxGraphLayer_Axis::TkyxGraphLayer_Axis(TPersistent* AOwner) : TkyxGraphLayer(AOwner) {}

void TkyxGraphLayer_Axis::AfterConstruction() {
  // The link comes first, with ConstraintsInstanceChanged as its callback. Should a change arrive
  // before the axis line exists, ConstraintsChanged finds no line and returns.
  TkyxGraphLayer_AxisConstraintsLink::Force(
      FConstraintsRef, nullptr,
      TkyxGraphLayer_AxisConstraintsLink::TOnInstanceChanged::Of(this, &TkyxGraphLayer_Axis::ConstraintsInstanceChanged));
  FLayers[galtAxisLine] = SubLayerCreate(galtAxisLine, AxisLine_ClassGet());
  FLayers[galtAxisText] = SubLayerCreate(galtAxisText, AxisText_ClassGet());
  FLayers[galtScaleLines] = SubLayerCreate(galtScaleLines, ScaleLines_ClassGet());
  FLayers[galtScaleLine] = SubLayerCreate(galtScaleLine, ScaleLine_ClassGet());
  // Subscribed before the scale text exists; ScaleLinesChanged tests for the text, so an early
  // notification does no harm.
  FLayers[galtScaleLines]->PropertyChangeNotificationAdd(
      TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraphLayer_Axis::ScaleLinesChanged));
  FLayers[galtScaleText] = SubLayerCreate(galtScaleText, ScaleText_ClassGet());
  // Runs last so that the inherited construction steps meet an axis with all five sub-layers in
  // place.
  TkyxGraphLayer::AfterConstruction();
}

TkyxGraphLayer_Axis::~TkyxGraphLayer_Axis() {
  // Detaches by hand while the link can still name the component: the subscription goes first,
  // then the component hears opRemove, so it keeps no callback into a freed axis.
  if (TkyxGraphLayer_AxisConstraintsBase* constraints = ConstraintsGet()) {
    PropertyChangeNotificationRemoveFrom(constraints, this);
    constraints->AxisNotification(this, opRemove);
  }
  delete FConstraintsRef;
  FConstraintsRef = nullptr;
  // Points into FLayers without owning, so it is cleared before the sub-layers are freed.
  FSelectedLayer = nullptr;
  for (int32_t kind = galtScaleLines; kind <= galtAxisText; ++kind) {
    TkyxGraphLayer* layer = FLayers[kind];
    // The slot is emptied before the delete, so code that runs during the sub-layer's destruction
    // gets nullptr from the getter and not a half-destroyed object.
    FLayers[kind] = nullptr;
    delete layer;
  }
}

// --- Sub-layers

namespace {
// The class declared for the published sub-layer property APropName of the
// axis's actual class, when it derives from ABase.
TClass AxisSubLayerClassGet(const TkyxGraphLayer_Axis* AAxis, const char* APropName, TClass ABase,
                            const char* AMethodName) {
  // No suitable class for the property means the axis cannot be built; the exception carries the
  // name of the asking method.
  TClass result = PropClassOfGet(AAxis, APropName, ABase);
  if (result == nullptr) throw EkyxNotImplemented(AAxis, AMethodName);
  return result;
}
}  // namespace

// For a bottom axis this answers TkyxGraphLayer_AxisLine_Bottom, the class its template parameter
// put into the published property. The four methods below work the same way for their own
// sub-layers.
TClass TkyxGraphLayer_Axis::AxisLine_ClassGet() const {
  return AxisSubLayerClassGet(this, "AxisLine", TkyxGraphLayer_AxisLine_Base::StaticClass(), "AxisLine_ClassGet");
}

TClass TkyxGraphLayer_Axis::AxisText_ClassGet() const {
  return AxisSubLayerClassGet(this, "AxisText", TkyxGraphLayer_AxisText_Base::StaticClass(), "AxisText_ClassGet");
}

TClass TkyxGraphLayer_Axis::ScaleLine_ClassGet() const {
  return AxisSubLayerClassGet(this, "ScaleLine", TkyxGraphLayer_ScaleLine_Base::StaticClass(), "ScaleLine_ClassGet");
}

TClass TkyxGraphLayer_Axis::ScaleLines_ClassGet() const {
  return AxisSubLayerClassGet(this, "ScaleLines", TkyxGraphLayer_ScaleLines_Base::StaticClass(),
                              "ScaleLines_ClassGet");
}

TClass TkyxGraphLayer_Axis::ScaleText_ClassGet() const {
  return AxisSubLayerClassGet(this, "ScaleText", TkyxGraphLayer_ScaleText_Base::StaticClass(), "ScaleText_ClassGet");
}

// The cast is unchecked and relies on SubLayerCreate having filled the slot with a class derived
// from this base. The typed getters of TkyxGraphLayer_AxisT hide this one and check the class;
// they do not override it, so a call through TkyxGraphLayer_Axis lands here.
TkyxGraphLayer_AxisLine_Base* TkyxGraphLayer_Axis::AxisLineGet() const {
  return static_cast<TkyxGraphLayer_AxisLine_Base*>(FLayers[galtAxisLine]);
}

TkyxGraphLayer_AxisText_Base* TkyxGraphLayer_Axis::AxisTextGet() const {
  return static_cast<TkyxGraphLayer_AxisText_Base*>(FLayers[galtAxisText]);
}

TkyxGraphLayer_ScaleLine_Base* TkyxGraphLayer_Axis::ScaleLineGet() const {
  return static_cast<TkyxGraphLayer_ScaleLine_Base*>(FLayers[galtScaleLine]);
}

TkyxGraphLayer_ScaleLines_Base* TkyxGraphLayer_Axis::ScaleLinesGet() const {
  return static_cast<TkyxGraphLayer_ScaleLines_Base*>(FLayers[galtScaleLines]);
}

TkyxGraphLayer_ScaleText_Base* TkyxGraphLayer_Axis::ScaleTextGet() const {
  return static_cast<TkyxGraphLayer_ScaleText_Base*>(FLayers[galtScaleText]);
}

namespace {
// Shared by the five setters. It copies properties and leaves both pointers where they are, so the
// caller still owns AValue. A null value, an empty slot or the axis's own sub-layer leaves
// everything unchanged.
void AxisSubLayerAssign(TkyxGraphLayer* AOwn, TkyxGraphLayer* AValue) {
  if (AOwn == nullptr || AValue == nullptr || AOwn == AValue) return;
  AOwn->Assign(AValue);
}
}  // namespace

void TkyxGraphLayer_Axis::AxisLineSet(TkyxGraphLayer_AxisLine_Base* AValue) {
  AxisSubLayerAssign(FLayers[galtAxisLine], AValue);
}

void TkyxGraphLayer_Axis::AxisTextSet(TkyxGraphLayer_AxisText_Base* AValue) {
  AxisSubLayerAssign(FLayers[galtAxisText], AValue);
}

void TkyxGraphLayer_Axis::ScaleLineSet(TkyxGraphLayer_ScaleLine_Base* AValue) {
  AxisSubLayerAssign(FLayers[galtScaleLine], AValue);
}

void TkyxGraphLayer_Axis::ScaleLinesSet(TkyxGraphLayer_ScaleLines_Base* AValue) {
  AxisSubLayerAssign(FLayers[galtScaleLines], AValue);
}

void TkyxGraphLayer_Axis::ScaleTextSet(TkyxGraphLayer_ScaleText_Base* AValue) {
  AxisSubLayerAssign(FLayers[galtScaleText], AValue);
}

// --- Constraints

TkyxGraphLayer_AxisConstraintsBase* TkyxGraphLayer_Axis::ConstraintsGet() const {
  // InstanceGet is reached only for a link that passed IsValid; otherwise the axis counts as
  // having no constraints.
  return TkyxGraphLayer_AxisConstraintsLink::IsValid(FConstraintsRef) ? FConstraintsRef->InstanceGet() : nullptr;
}

void TkyxGraphLayer_Axis::ConstraintsSet(TkyxGraphLayer_AxisConstraintsBase* AValue) {
  // The link exists from AfterConstruction to the destructor, and setting constraints outside that
  // time is a programming error. Attaching and detaching are not done here but in
  // ConstraintsInstanceChanged, the callback given to the link.
  KYX_ASSERT(FConstraintsRef != nullptr);
  FConstraintsRef->InstanceSet(AValue);
}

// Moves the axis from the old constraints to the new ones: the old component is unsubscribed and
// told opRemove before the new one is told opInsert. Either side may be null, which covers the
// first link and a plain unlink.
void TkyxGraphLayer_Axis::ConstraintsInstanceChanged(TkyxGraphLayer_AxisConstraintsLink* ALink,
                                                     TkyxGraphLayer_AxisConstraintsBase* AOld) {
  // Reacts only to the link the axis currently holds.
  if (ALink != FConstraintsRef) return;
  if (AOld != nullptr) {
    PropertyChangeNotificationRemoveFrom(AOld, this);
    AOld->AxisNotification(this, opRemove);
  }
  TkyxGraphLayer_AxisConstraintsBase* constraints = ConstraintsGet();
  if (constraints == nullptr) return;
  constraints->AxisNotification(this, opInsert);
  PropertyChangeNotificationAddTo(constraints,
                                  TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraphLayer_Axis::ConstraintsChanged));
  // Called directly once, because attaching is not itself a property change of the constraints.
  // The range on display is thereby submitted again at once under the new constraints.
  ConstraintsChanged(constraints, this, constraints, "*");
}

void TkyxGraphLayer_Axis::ConstraintsChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                             const std::string& APropertyName) {
  (void)ASender;
  (void)AReceiver;
  (void)APropertyName;
  KYX_ASSERT(!InDestroy());
  TkyxGraphLayer_AxisLine_Base* line = AxisLineGet();
  // A change that the axis line itself started is skipped; answering it with another RangeSet on
  // the same line would feed the change back to its source.
  if (line == nullptr || AInitiator == line) return;
  // Sets the range to its present values, which gives the line the occasion to check them against
  // the changed constraints.
  line->RangeSet(line->Range_FromGet(), line->Range_ToGet(), 0);
}

void TkyxGraphLayer_Axis::ScaleLinesChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                            const std::string& APropertyName) {
  (void)ASender;
  (void)AReceiver;
  // Just these two scale line properties matter to the scale text here; when the check passes, the
  // text's selection is invalidated. Other changes of the grid leave it alone.
  static const TkyxPropertyNames names{"MinSpacePixels", "Step"};
  if (!PropertyChangeNamesCheck(ScaleLinesGet(), AInitiator, names, APropertyName, true)) return;
  if (TkyxGraphLayer_ScaleText_Base* text = ScaleTextGet()) text->SelectionInvalidate();
}

// --- Properties

void TkyxGraphLayer_Axis::DomainIdSet(const std::string& AValue) { PropertyUpdate("DomainId", FDomainId, AValue); }

// 255 matches no enumerator, so a switch over the four positions, such as the one in
// AlternativeGet, falls through to its own fallback.
TkyxGraphAxisPosition TkyxGraphLayer_Axis::PositionGet() const {
  switch (Type_()) {
    case gltAxis_Bottom: return gapBottom;
    case gltAxis_Top: return gapTop;
    case gltAxis_Left: return gapLeft;
    case gltAxis_Right: return gapRight;
    default: return static_cast<TkyxGraphAxisPosition>(255);
  }
}

// Finds the opposite axis through the graph's directory, bottom with top and left with right. The
// result is nullptr when the graph has no directory or the layer type is not one of the four
// sides.
TkyxGraphLayer_Axis* TkyxGraphLayer_Axis::AlternativeGet() const {
  TkyxGraphLayer_Axis_ByPositionCustom* directory = AxisByPositionGet(Owner());
  if (directory == nullptr) return nullptr;
  switch (PositionGet()) {
    case gapBottom: return directory->ByPositionGet(gapTop);
    case gapTop: return directory->ByPositionGet(gapBottom);
    case gapLeft: return directory->ByPositionGet(gapRight);
    case gapRight: return directory->ByPositionGet(gapLeft);
  }
  return nullptr;
}

// Replaces the axis's own coordinate and keeps the other. With ACoord 120 and the point (200,
// 100), a bottom axis gives (120, 100) and a left axis gives (200, 120).
TPoint TkyxGraphLayer_Axis::CoordToPoint(int32_t ACoord, const TPoint& APoint) {
  TPoint result = APoint;
  PointCoordSet(ACoord, result);
  return result;
}

// The size comes from the owner seen as a control; an owner that is no TControl counts as 0 wide,
// and likewise 0 high below.
int32_t TkyxGraphLayer_Axis::GraphWidthGet() const {
  auto* control = dynamic_cast<TControl*>(Owner());
  return control != nullptr ? control->Width() : 0;
}

int32_t TkyxGraphLayer_Axis::GraphHeightGet() const {
  auto* control = dynamic_cast<TControl*>(Owner());
  return control != nullptr ? control->Height() : 0;
}

// --- Zoom

bool TkyxGraphLayer_Axis::ZoomReferencePointValidCheck(const TPoint& APoint) {
  // An axis accepts a reference point in its own strip or in the plotting area. A point in the
  // plotting area therefore serves all axes, while one in the bottom strip serves the bottom axis
  // and not the left one.
  return AxisRectGet().Contains(APoint) || GraphRect().Contains(APoint);
}

// Zooms by a ratio about the point's coordinate on this axis. False means that the point was
// outside the areas, the range is locked, or the line refused the update.
bool TkyxGraphLayer_Axis::ZoomCheckUpdate(const TPoint& ACentralPoint, double ARatio) {
  if (!ZoomReferencePointValidCheck(ACentralPoint)) return false;
  TkyxGraphLayer_AxisLine_Base* line = AxisLineGet();
  // The line's lock counts only when no constraints are linked; with constraints the request goes
  // on to the axis line.
  if (ConstraintsGet() == nullptr && line->RangeLockedGet()) return false;
  return line->RangeCheckUpdate(CoordOf(ACentralPoint), ARatio);
}

bool TkyxGraphLayer_Axis::ZoomCheckUpdate(const TPoint& ACentralPoint, double ACoordFrom, double ACoordTo) {
  if (!ZoomReferencePointValidCheck(ACentralPoint)) return false;
  TkyxGraphLayer_AxisLine_Base* line = AxisLineGet();
  if (ConstraintsGet() == nullptr && line->RangeLockedGet()) return false;
  // Too short a stretch is not taken as a zoom: it must span at least twice the selection size.
  // With a Size of 4, coordinates 100 to 107 are refused and 100 to 108 pass. The absolute
  // difference allows either direction.
  if (std::fabs(ACoordTo - ACoordFrom) < 2.0 * GraphSelectionGet(Owner())->Size()) return false;
  return line->RangeCheckUpdate(CoordOf(ACentralPoint), ACoordFrom, ACoordTo);
}

// Reduces both points to this axis's coordinate and leaves the checks to the overload above. From
// (100, 50) to (180, 90), a bottom axis uses 100 to 180 and a left axis 50 to 90.
bool TkyxGraphLayer_Axis::ZoomCheckUpdate(const TPoint& ACentralPoint, const TPoint& APointFrom,
                                          const TPoint& APointTo) {
  return ZoomCheckUpdate(ACentralPoint, static_cast<double>(CoordOf(APointFrom)),
                         static_cast<double>(CoordOf(APointTo)));
}

void TkyxGraphLayer_Axis::ZoomRevertToDefault(const TkyxGraphLayer_Axis_RangeGet& AOnRangeDefaultGet) {
  TkyxGraphLayer_AxisLine_Base* line = AxisLineGet();
  double from = 0;
  double to = 0;
  // The callback's values count only if it answers true. An unset callback or a false answer takes
  // both ends from the line's defaults, even if the callback had written to one of them.
  if (!(AOnRangeDefaultGet && AOnRangeDefaultGet(this, from, to))) {
    from = line->RangeDefault_FromGet();
    to = line->RangeDefault_ToGet();
  }
  // Each end is passed through the line's bound check on its own before the range is set as a
  // pair.
  line->RangeSet(line->Range_BoundValidForce(from), line->Range_BoundValidForce(to), 0);
}

// The result tells whether the point belonged to this axis, not whether the range changed.
bool TkyxGraphLayer_Axis::ZoomRevertToDefaultCheck(const TPoint& AReferencePoint,
                                                   const TkyxGraphLayer_Axis_RangeGet& AOnRangeGet) {
  const bool valid = ZoomReferencePointValidCheck(AReferencePoint);
  if (valid) ZoomRevertToDefault(AOnRangeGet);
  return valid;
}

// --- Element overrides

void TkyxGraphLayer_Axis::PaintTo(TCanvas& ACanvas) {
  if (!Visible()) return;
  TRegion highlight;
  bool selectedRegions = false;
  // Gathers the selection rectangles of all selected sub-layers, not just of the one to be
  // painted. Joining them into one region means that overlapping rectangles are blended once.
  for (TkyxGraphLayer* layer : FLayers) {
    if (layer == nullptr || !layer->SelectedGet()) continue;
    for (const TRect& rect : layer->SelectionRects()) {
      highlight.Combine(TRegion::RectRegion(rect), RGN_OR);
      selectedRegions = true;
    }
  }
  if (selectedRegions) {
    const TRect client = ClientRect();
    const TRegion clientRegion = TRegion::RectRegion(client);
    try {
      // The highlight bitmap is drawn over the whole client rectangle, and this clip confines it
      // to the selected areas.
      ACanvas.SelectClipRgn(&highlight);
      TBitmap* bitmap = HighlightBitmapGet();
      CanvasAlphaBlendDraw(*bitmap->Canvas(), TRect{0, 0, bitmap->Width(), bitmap->Height()}, ACanvas, client);
    } catch (...) {
      // The clip goes back to the client area on failure too, because the canvas outlives this
      // call and later drawing would otherwise stay confined to the highlight.
      ACanvas.SelectClipRgn(&clientRegion);
      throw;
    }
    ACanvas.SelectClipRgn(&clientRegion);
  }
  // Paints one sub-layer per call, after the highlight so that it lies on top. To draw a whole
  // axis the caller steps PaintLayerSet through the kinds and calls PaintTo for each.
  if (TkyxGraphLayer* layer = FLayers[FPaintLayer]) layer->PaintTo(ACanvas);
}

bool TkyxGraphLayer_Axis::MouseInSelection(const TPoint& APoint) {
  // Runs against the painting order, so where sub-layers overlap the one painted last wins: the
  // caption is asked first and the grid last.
  for (int32_t kind = galtAxisText; kind >= galtScaleLines; --kind) {
    TkyxGraphLayer* layer = FLayers[kind];
    if (layer != nullptr && layer->MouseInSelection(APoint)) {
      // Remembered for SelectedLayerGet, which answers the sub-layer of the latest successful hit
      // test and nullptr before the first.
      FSelectedLayer = layer;
      return true;
    }
  }
  return false;
}

void TkyxGraphLayer_Axis::SelectionInvalidate() {
  for (TkyxGraphLayer* layer : FLayers)
    if (layer != nullptr) layer->SelectionInvalidate();
}

TkyxGraphSelectableElement* TkyxGraphLayer_Axis::SelectedLayerGet() { return FSelectedLayer; }

// Passes the same handler to the axis and to each existing sub-layer, so one subscriber hears
// changes of both. It reaches the sub-layers only after AfterConstruction has made them.
void TkyxGraphLayer_Axis::PropertyChangeNotificationsAddDefault(TkyxPropertyChangeNotifyEvent AOnChanged) {
  TkyxGraphLayer::PropertyChangeNotificationsAddDefault(AOnChanged);
  for (TkyxGraphLayer* layer : FLayers)
    if (layer != nullptr) layer->PropertyChangeNotificationsAddDefault(AOnChanged);
}

// Copies through the destination's setters: sub-layer contents are copied into its own sub-layers,
// whereas the constraints component is shared, both axes linking the same one. The sub-layer
// chosen for painting and the last hit are not carried over.
void TkyxGraphLayer_Axis::AssignToInternal(TPersistent* ADest) {
  TkyxGraphLayer::AssignToInternal(ADest);
  auto* dest = AssignDestCast<TkyxGraphLayer_Axis>(ADest);
  dest->DomainIdSet(FDomainId);
  dest->AxisLineSet(AxisLineGet());
  dest->AxisTextSet(AxisTextGet());
  dest->ScaleLineSet(ScaleLineGet());
  dest->ScaleLinesSet(ScaleLinesGet());
  dest->ScaleTextSet(ScaleTextGet());
  // Comes after the axis line, so that newly linked constraints are applied to the range just
  // assigned and not to the destination's former one.
  dest->ConstraintsSet(ConstraintsGet());
}

// --- TkyxGraphLayer_AxisT ----------------------------------------------------------------

template <class TAxisLine, class TAxisText, class TScaleLines, class TScaleText, class TScaleLine>
TkyxGraphLayer_AxisT<TAxisLine, TAxisText, TScaleLines, TScaleText, TScaleLine>::TkyxGraphLayer_AxisT(
    TPersistent* AOwner)
    : TkyxGraphLayer_Axis(AOwner) {}

// Builds the class information once, on the first call, under a name made of the five parameter
// classes in template order, which gives each instantiation a name of its own.
template <class TAxisLine, class TAxisText, class TScaleLines, class TScaleText, class TScaleLine>
TClass TkyxGraphLayer_AxisT<TAxisLine, TAxisText, TScaleLines, TScaleText, TScaleLine>::StaticClass() {
  static const TClass info = detail::BuildClassInfo<TkyxGraphLayer_AxisT>(
      ("TkyxGraphLayer_AxisT<" + TAxisLine::StaticClass()->Name() + "," + TAxisText::StaticClass()->Name() + "," +
       TScaleLines::StaticClass()->Name() + "," + TScaleText::StaticClass()->Name() + "," +
       TScaleLine::StaticClass()->Name() + ">")
          .c_str(),
      TkyxGraphLayer_Axis::StaticClass(), &Describe);
  return info;
}

// Repeats the base's property names with the concrete sub-layer classes. These entries feed
// AxisSubLayerClassGet, and SubLayerCreate compares against the same parameters, so the two must
// agree.
template <class TAxisLine, class TAxisText, class TScaleLines, class TScaleText, class TScaleLine>
void TkyxGraphLayer_AxisT<TAxisLine, TAxisText, TScaleLines, TScaleText, TScaleLine>::Describe(
    TClassBuilder<TkyxGraphLayer_AxisT>& b) {
  using T = TkyxGraphLayer_AxisT;
  b.Prop("AxisLine", &T::AxisLineGet, &T::AxisLineSet).NoDefault();
  b.Prop("AxisText", &T::AxisTextGet, &T::AxisTextSet).NoDefault();
  b.Prop("ScaleLine", &T::ScaleLineGet, &T::ScaleLineSet).NoDefault();
  b.Prop("ScaleLines", &T::ScaleLinesGet, &T::ScaleLinesSet).NoDefault();
  b.Prop("ScaleText", &T::ScaleTextGet, &T::ScaleTextSet).NoDefault();
}

namespace {
// An empty slot gives nullptr, which is normal before construction ends and during destruction; a
// filled slot of the wrong class fails the assertion.
template <class TSub>
TSub* AxisSubLayerCast(TkyxGraphLayer* ALayer) {
  if (ALayer == nullptr) return nullptr;
  auto* result = dynamic_cast<TSub*>(ALayer);
  KYX_ASSERT(result != nullptr);
  return result;
}
}  // namespace

template <class TAxisLine, class TAxisText, class TScaleLines, class TScaleText, class TScaleLine>
TAxisLine* TkyxGraphLayer_AxisT<TAxisLine, TAxisText, TScaleLines, TScaleText, TScaleLine>::AxisLineGet() const {
  return AxisSubLayerCast<TAxisLine>(FLayers[galtAxisLine]);
}

template <class TAxisLine, class TAxisText, class TScaleLines, class TScaleText, class TScaleLine>
TAxisText* TkyxGraphLayer_AxisT<TAxisLine, TAxisText, TScaleLines, TScaleText, TScaleLine>::AxisTextGet() const {
  return AxisSubLayerCast<TAxisText>(FLayers[galtAxisText]);
}

template <class TAxisLine, class TAxisText, class TScaleLines, class TScaleText, class TScaleLine>
TScaleLines* TkyxGraphLayer_AxisT<TAxisLine, TAxisText, TScaleLines, TScaleText, TScaleLine>::ScaleLinesGet() const {
  return AxisSubLayerCast<TScaleLines>(FLayers[galtScaleLines]);
}

template <class TAxisLine, class TAxisText, class TScaleLines, class TScaleText, class TScaleLine>
TScaleText* TkyxGraphLayer_AxisT<TAxisLine, TAxisText, TScaleLines, TScaleText, TScaleLine>::ScaleTextGet() const {
  return AxisSubLayerCast<TScaleText>(FLayers[galtScaleText]);
}

template <class TAxisLine, class TAxisText, class TScaleLines, class TScaleText, class TScaleLine>
TScaleLine* TkyxGraphLayer_AxisT<TAxisLine, TAxisText, TScaleLines, TScaleText, TScaleLine>::ScaleLineGet() const {
  return AxisSubLayerCast<TScaleLine>(FLayers[galtScaleLine]);
}

// The typed setters narrow only the parameter type; the copying and its null and self checks stay
// in the base.
template <class TAxisLine, class TAxisText, class TScaleLines, class TScaleText, class TScaleLine>
void TkyxGraphLayer_AxisT<TAxisLine, TAxisText, TScaleLines, TScaleText, TScaleLine>::AxisLineSet(TAxisLine* AValue) {
  TkyxGraphLayer_Axis::AxisLineSet(AValue);
}

template <class TAxisLine, class TAxisText, class TScaleLines, class TScaleText, class TScaleLine>
void TkyxGraphLayer_AxisT<TAxisLine, TAxisText, TScaleLines, TScaleText, TScaleLine>::AxisTextSet(TAxisText* AValue) {
  TkyxGraphLayer_Axis::AxisTextSet(AValue);
}

template <class TAxisLine, class TAxisText, class TScaleLines, class TScaleText, class TScaleLine>
void TkyxGraphLayer_AxisT<TAxisLine, TAxisText, TScaleLines, TScaleText, TScaleLine>::ScaleLinesSet(
    TScaleLines* AValue) {
  TkyxGraphLayer_Axis::ScaleLinesSet(AValue);
}

template <class TAxisLine, class TAxisText, class TScaleLines, class TScaleText, class TScaleLine>
void TkyxGraphLayer_AxisT<TAxisLine, TAxisText, TScaleLines, TScaleText, TScaleLine>::ScaleTextSet(
    TScaleText* AValue) {
  TkyxGraphLayer_Axis::ScaleTextSet(AValue);
}

template <class TAxisLine, class TAxisText, class TScaleLines, class TScaleText, class TScaleLine>
void TkyxGraphLayer_AxisT<TAxisLine, TAxisText, TScaleLines, TScaleText, TScaleLine>::ScaleLineSet(
    TScaleLine* AValue) {
  TkyxGraphLayer_Axis::ScaleLineSet(AValue);
}

// Creates a sub-layer only if AClass is exactly the parameter class. A subclass that publishes a
// property with a derived sub-layer class must also override this method, or construction ends in
// EkyxNotImplemented.
template <class TAxisLine, class TAxisText, class TScaleLines, class TScaleText, class TScaleLine>
TkyxGraphLayer* TkyxGraphLayer_AxisT<TAxisLine, TAxisText, TScaleLines, TScaleText, TScaleLine>::SubLayerCreate(
    TkyxGraphAxis_LayerTypes AKind, TClass AClass) {
  TPersistent* graph = Owner();
  switch (AKind) {
    case galtAxisLine:
      if (AClass == TAxisLine::StaticClass()) return Create<TAxisLine>(graph, this);
      break;
    case galtAxisText:
      if (AClass == TAxisText::StaticClass()) return Create<TAxisText>(graph, this);
      break;
    case galtScaleLines:
      if (AClass == TScaleLines::StaticClass()) return Create<TScaleLines>(graph, this);
      break;
    case galtScaleText:
      if (AClass == TScaleText::StaticClass()) return Create<TScaleText>(graph, this);
      break;
    case galtScaleLine:
      if (AClass == TScaleLine::StaticClass()) return Create<TScaleLine>(graph, this);
      break;
  }
  throw EkyxNotImplemented(this, "SubLayerCreate");
}

// The template bodies live in this source file and the header declares these instantiations
// extern, so each side needs its line here to link. Top shares the X scale line with bottom; right
// shares the Y scale lines and scale line with left.
template class TkyxGraphLayer_AxisT<TkyxGraphLayer_AxisLine_Bottom, TkyxGraphLayer_AxisText_Bottom,
                                    TkyxGraphLayer_ScaleLines_X, TkyxGraphLayer_ScaleText_X, TkyxGraphLayer_ScaleLine_X>;
template class TkyxGraphLayer_AxisT<TkyxGraphLayer_AxisLine_Top, TkyxGraphLayer_AxisText_Top,
                                    TkyxGraphLayer_ScaleLines_Top, TkyxGraphLayer_ScaleText_Top,
                                    TkyxGraphLayer_ScaleLine_X>;
template class TkyxGraphLayer_AxisT<TkyxGraphLayer_AxisLine_Left, TkyxGraphLayer_AxisText_Left,
                                    TkyxGraphLayer_ScaleLines_Y, TkyxGraphLayer_ScaleText_Y, TkyxGraphLayer_ScaleLine_Y>;
template class TkyxGraphLayer_AxisT<TkyxGraphLayer_AxisLine_Right, TkyxGraphLayer_AxisText_Right,
                                    TkyxGraphLayer_ScaleLines_Y, TkyxGraphLayer_ScaleText_Right,
                                    TkyxGraphLayer_ScaleLine_Y>;

// --- Sides

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_Axis_Bottom) {}

// The strip runs from the plotting area down to the control's lower edge. With a plotting
// rectangle of (50, 20, 450, 300) in a control 500 wide and 340 high, it is (50, 300, 450, 340).
TRect TkyxGraphLayer_Axis_Bottom::AxisRectGet() {
  const TRect r = GraphRect();
  return TRect{r.Left, r.Bottom, r.Right, GraphHeightGet()};
}

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_Axis_Top) {}

// With the same numbers the strip is (50, 0, 450, 20).
TRect TkyxGraphLayer_Axis_Top::AxisRectGet() {
  const TRect r = GraphRect();
  return TRect{r.Left, 0, r.Right, r.Top};
}

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_Axis_Left) {}

// With the same numbers the strip is (0, 20, 50, 300), as tall as the plotting area and without
// the corners.
TRect TkyxGraphLayer_Axis_Left::AxisRectGet() {
  const TRect r = GraphRect();
  return TRect{0, r.Top, r.Left, r.Bottom};
}

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_Axis_Right) {
  // Redeclares the property because this side starts hidden; the default given here has to match
  // the value that Initialize sets.
  b.Prop("Visible", &TkyxGraphLayer_Axis_Right::Visible, &TkyxGraphLayer_Axis_Right::VisibleSet).Default(false);
}

void TkyxGraphLayer_Axis_Right::Initialize() {
  TkyxGraphLayer_AxisT_Right::Initialize();
  // Must follow the inherited call, which makes the element visible.
  VisibleSet(false);
}

// With the same numbers the strip is (450, 20, 500, 300), the control's width giving its right
// edge.
TRect TkyxGraphLayer_Axis_Right::AxisRectGet() {
  const TRect r = GraphRect();
  return TRect{r.Right, r.Top, GraphWidthGet(), r.Bottom};
}

}  // namespace kyx
