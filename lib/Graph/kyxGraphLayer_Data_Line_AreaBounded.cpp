/*
 * Stores how a curve's filled area looks and ties that look to the curve layer that owns the area.
 * An area creates its parameters on first access and listens to them, and a change of one of their
 * observed properties becomes a change of the area's own "Parameters". The parameters own an
 * ordered list of bands, which grows when an index past its end is asked for. Position and
 * visibility are not stored here: they are worked out from the owning line at each call, so they
 * depend on the line having stored its areas.
 */
#include "lib/Graph/kyxGraphLayer_Data_Line_AreaBounded.h"

#include <cmath>
#include <cstring>

#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

namespace {

// The colours of the per-position defaults: a dark blue bound above, an
// orange band end below.
constexpr TColor CAreaAboveBoundColor = static_cast<TColor>(7346457);
constexpr TColor CAreaBelowLeaveColor = static_cast<TColor>(42495);

// The parameters' own properties whose change the area re-announces as
// "Parameters".
const TkyxPropertyNames& AreaParametersNamesObserved() {
  // LeaveColor, LeaveTransparency and Span are absent because they are properties of the range
  // objects, not of the parameters.
  static const TkyxPropertyNames names{"Bound", "BoundColor", "BoundsTransparency", "BoundsVisible", "Transparency"};
  return names;
}

}  // namespace

// --- Type information -----------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphLineAreaRange) {
  using T = TkyxGraphLineAreaRange;
  b.Prop("LeaveColor", &T::LeaveColorGet, &T::LeaveColorSet).NoDefault();
  b.Prop("LeaveTransparency", &T::LeaveTransparencyGet, &T::LeaveTransparencySet).NoDefault();
  b.Prop("Span", &T::SpanGet, &T::SpanSet).NoDefault();
}

KYX_IMPLEMENT_CLASS(TkyxGraphLineAreaParameters) {
  using T = TkyxGraphLineAreaParameters;
  b.Prop("Bound", &T::BoundGet, &T::BoundSet).NoDefault();
  b.Prop("BoundColor", &T::BoundColorGet, &T::BoundColorSet).NoDefault();
  b.Prop("BoundsTransparency", &T::BoundsTransparencyGet, &T::BoundsTransparencySet).NoDefault();
  b.Prop("BoundsVisible", &T::BoundsVisibleGet, &T::BoundsVisibleSet).NoDefault();
  // Both published ranges share one getter and setter, told apart by the index. Reading is not
  // free of effects: with one band in the list, reading Range2 appends an all-zero second one.
  // Such a band has no height, so the drawing drops it.
  b.Prop("Range1", &T::RangeGet, &T::RangeSet).Index(0).NoDefault();
  b.Prop("Range2", &T::RangeGet, &T::RangeSet).Index(1).NoDefault();
  b.Prop("Transparency", &T::TransparencyGet, &T::TransparencySet).NoDefault();
}

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_Data_Line_AreaBounded) {
  using T = TkyxGraphLayer_Data_Line_AreaBounded;
  b.Prop("Parameters", &T::ParametersGet, &T::ParametersSet).NoDefault();
  b.Prop("Visible", &T::VisibleGet, &T::VisibleSet).NoDefault();
}

// --- Range -------------------------------------------------------------------------

void TkyxGraphLineAreaRange::LeaveColorSet(TColor AValue) { PropertyUpdate("LeaveColor", FLeaveColor, AValue); }

void TkyxGraphLineAreaRange::LeaveTransparencySet(TPercent AValue) {
  PropertyUpdate("LeaveTransparency", FLeaveTransparency, AValue);
}

void TkyxGraphLineAreaRange::SpanSet(TkyxMeasuredData AValue) { PropertyUpdate("Span", FSpan, AValue); }

void TkyxGraphLineAreaRange::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TkyxGraphLineAreaRange*>(ADest);
  if (dest == nullptr) {
    TkyxPersistent::AssignTo(ADest);
    return;
  }
  dest->SpanSet(FSpan);
  dest->LeaveColorSet(FLeaveColor);
  dest->LeaveTransparencySet(FLeaveTransparency);
}

// --- Parameters ----------------------------------------------------------------------

TkyxGraphLineAreaParameters::~TkyxGraphLineAreaParameters() {
  delete FRanges;
  FRanges = nullptr;
}

// The list must exist before the inherited call, which runs DefaultsInit: that asks for range 0,
// and RangeGet raises EListError while there is no list.
void TkyxGraphLineAreaParameters::AfterConstruction() {
  FRanges = Create<TkyxGraphLineAreaRanges>(true);
  TkyxPersistent::AfterConstruction();
}

void TkyxGraphLineAreaParameters::DefaultsInit() {
  TkyxPersistent::DefaultsInit();
  FBound = 10;
  FBoundColor = clRed;
  FBoundsVisible = true;
  FBoundsTransparency = 50;
  FTransparency = 90;
  TkyxGraphLineAreaRange* range = RangeGet(0);
  range->SpanSet(20);
  range->LeaveColorSet(clBlue);
}

void TkyxGraphLineAreaParameters::BoundSet(TkyxMeasuredData AValue) { PropertyUpdate("Bound", FBound, AValue); }

void TkyxGraphLineAreaParameters::BoundColorSet(TColor AValue) { PropertyUpdate("BoundColor", FBoundColor, AValue); }

void TkyxGraphLineAreaParameters::BoundsTransparencySet(TPercent AValue) {
  PropertyUpdate("BoundsTransparency", FBoundsTransparency, AValue);
}

void TkyxGraphLineAreaParameters::BoundsVisibleSet(bool AValue) {
  PropertyUpdate("BoundsVisible", FBoundsVisible, AValue);
}

void TkyxGraphLineAreaParameters::TransparencySet(TPercent AValue) {
  PropertyUpdate("Transparency", FTransparency, AValue);
}

// The list is filled up to AIndex, so on an empty list index 1 appends two ranges and returns the
// second. Code that only wants to look at the existing bands should go through RangesGet, which
// adds nothing.
TkyxGraphLineAreaRange* TkyxGraphLineAreaParameters::RangeGet(int32_t AIndex) {
  // Without the list the index is out of bounds as the list would report
  // it; a negative index reaches the list's item access unchanged.
  if (FRanges == nullptr) throw EListError(Format("List Index out of bounds: %d", {AIndex}));
  while (AIndex >= FRanges->CountGet()) FRanges->AddNew([] { return Create<TkyxGraphLineAreaRange>(); });
  return FRanges->ItemTGet(AIndex);
}

void TkyxGraphLineAreaParameters::RangeSet(int32_t AIndex, TkyxGraphLineAreaRange* AValue) {
  TkyxGraphLineAreaRange* range = RangeGet(AIndex);
  range->Assign(AValue);
}

// AFunc must be callable, which is asserted even when there is nothing to walk. With an empty or
// missing list the result is AInitial.
double TkyxGraphLineAreaParameters::RangesFold(const TRangeFoldFunc& AFunc, double AInitial) const {
  KYX_ASSERT(static_cast<bool>(AFunc));
  double result = AInitial;
  const int32_t count = FRanges != nullptr ? FRanges->CountGet() : 0;
  for (int32_t i = 0; i < count; ++i) result = AFunc(result, FRanges->ItemTGet(i), i);
  return result;
}

// Absolute values keep bands of opposite sign from cancelling out: spans of 20 and -20 give 40,
// not 0. The drawing takes a sum of practically zero to mean that the area has no bands, and then
// ends the polygon where the curve ends.
double TkyxGraphLineAreaParameters::RangesSpanAbsSumGet() const {
  return RangesFold([](double AAccumulator, TkyxGraphLineAreaRange* ARange, int32_t) {
    return AAccumulator + std::fabs(ARange->SpanGet());
  });
}

void TkyxGraphLineAreaParameters::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TkyxGraphLineAreaParameters*>(ADest);
  if (dest == nullptr) {
    TkyxPersistent::AssignTo(ADest);
    return;
  }
  // Without this check, assigning an object to itself would clear the very ranges that are about
  // to be copied.
  if (dest == this) return;
  dest->BoundSet(FBound);
  dest->BoundsTransparencySet(FBoundsTransparency);
  dest->BoundsVisibleSet(FBoundsVisible);
  dest->BoundColorSet(FBoundColor);
  dest->FRanges->Clear();
  for (TkyxGraphLineAreaRange* source : *FRanges) {
    // Each copy is filled before it is handed to the list. Until then nothing else owns it, so a
    // failing copy has to be deleted here before the exception goes on.
    dest->FRanges->AddNew([source] {
      TkyxGraphLineAreaRange* range = Create<TkyxGraphLineAreaRange>();
      try {
        source->AssignTo(range);
      } catch (...) {
        delete range;
        throw;
      }
      return range;
    });
  }
  dest->TransparencySet(FTransparency);
}

// --- Area --------------------------------------------------------------------------------

bool TkyxGraphLayer_Data_Line_AreaBounded::_tRange::operator==(const _tRange& AOther) const {
  // Doubles compare by value, as the band list's records are compared field
  // by field.
  return Leave == AOther.Leave && LeaveCoord == AOther.LeaveCoord && LeaveTransparency == AOther.LeaveTransparency &&
         Gradient.FColorStart == AOther.Gradient.FColorStart && Gradient.FColorFinish == AOther.Gradient.FColorFinish &&
         Gradient.FRangeStart == AOther.Gradient.FRangeStart && Gradient.FRangeFinish == AOther.Gradient.FRangeFinish;
}

TkyxGraphLayer_Data_Line_AreaBounded::TkyxGraphLayer_Data_Line_AreaBounded(TPersistent* AOwner)
    : TkyxGraphElement(AOwner) {}

TkyxGraphLayer_Data_Line_AreaBounded::~TkyxGraphLayer_Data_Line_AreaBounded() {
  delete FAlphaBitmap;
  FAlphaBitmap = nullptr;
  // The field is emptied and the subscription removed before the parameters are deleted, so a late
  // notification finds no parameters in ParametersChanged and is not passed on by a half-destroyed
  // area.
  TkyxGraphLineAreaParameters* parameters = FParameters;
  FParameters = nullptr;
  if (parameters != nullptr) {
    parameters->PropertyChangeNotificationRemove(this);
    delete parameters;
  }
}

TkyxGraphLineAreaParameters* TkyxGraphLayer_Data_Line_AreaBounded::ParametersGet() {
  if (FParameters == nullptr) {
    FParameters = Create<TkyxGraphLineAreaParameters>();
    // Subscribing comes after creation, so the default values set while the object is built are
    // not announced by the area.
    FParameters->PropertyChangeNotificationAdd(
        TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraphLayer_Data_Line_AreaBounded::ParametersChanged));
  }
  return FParameters;
}

void TkyxGraphLayer_Data_Line_AreaBounded::ParametersSet(TkyxGraphLineAreaParameters* AValue) {
  // Copying into the existing object keeps the subscription and the pointers callers got from
  // ParametersGet valid.
  ParametersGet()->Assign(AValue);
}

void TkyxGraphLayer_Data_Line_AreaBounded::ParametersChanged(TObject* ASender, TObject* AReceiver,
                                                            TObject* AInitiator, const std::string& APropertyName) {
  (void)ASender;
  (void)AReceiver;
  if (FParameters != nullptr &&
      PropertyChangeNamesCheck(FParameters, AInitiator, AreaParametersNamesObserved(), APropertyName))
    PropertyChanged("Parameters");
}

TkyxGraphLayer_Data_Line* TkyxGraphLayer_Data_Line_AreaBounded::LineGet() const {
  return dynamic_cast<TkyxGraphLayer_Data_Line*>(Owner());
}

// Compares this object with the two areas the line holds. While the line is still creating them
// neither matches, and the result is kyxlapNone.
TkyxLineAreaPosition TkyxGraphLayer_Data_Line_AreaBounded::PositionGet() const {
  TkyxGraphLayer_Data_Line* line = LineGet();
  if (line == nullptr) return kyxlapNone;
  if (line->AreaBelowGet() == this) return kyxlapBelow;
  if (line->AreaAboveGet() == this) return kyxlapAbove;
  return kyxlapNone;
}

bool TkyxGraphLayer_Data_Line_AreaBounded::VisibleGet() const {
  TkyxGraphLayer_Data_Line* line = LineGet();
  if (line == nullptr) return false;
  // An element of the line that is neither of its areas has the position
  // kyxlapNone: it reads as shown while the line shows no area or both (the
  // line itself draws only its two areas).
  const TkyxLineAreaPosition shown = line->AreaPositionGet();
  return shown == PositionGet() || shown == kyxlapBoth;
}

// Changes the line's AreaPosition by this area's share alone. For the area below: showing it turns
// kyxlapAbove into kyxlapBoth and kyxlapNone into kyxlapBelow; hiding it turns kyxlapBoth into
// kyxlapAbove and kyxlapBelow into kyxlapNone.
void TkyxGraphLayer_Data_Line_AreaBounded::VisibleSet(bool AValue) {
  TkyxGraphLayer_Data_Line* line = LineGet();
  if (line == nullptr || AValue == VisibleGet()) return;
  const TkyxLineAreaPosition position = PositionGet();
  // An element that is neither of the line's areas must not alter what the line shows.
  if (position == kyxlapNone) return;
  const TkyxLineAreaPosition other = position == kyxlapBelow ? kyxlapAbove : kyxlapBelow;
  const TkyxLineAreaPosition shown = line->AreaPositionGet();
  if (AValue) {
    // Not shown: the line shows nothing or only the other area.
    line->AreaPositionSet(shown == other ? kyxlapBoth : position);
  } else {
    // Shown: the line shows both or only this area.
    line->AreaPositionSet(shown == kyxlapBoth ? other : kyxlapNone);
  }
}

void TkyxGraphLayer_Data_Line_AreaBounded::AssignToInternal(TPersistent* ADest) {
  TkyxGraphElement::AssignToInternal(ADest);
  auto* dest = AssignDestCast<TkyxGraphLayer_Data_Line_AreaBounded>(ADest);
  dest->ParametersSet(ParametersGet());
}

// Each run overwrites the settings it touches, including values set since the previous run.
// BoundsTransparency and the bands after the first keep what they have.
void TkyxGraphLayer_Data_Line_AreaBounded::Initialize() {
  TkyxGraphElement::Initialize();
  TkyxGraphLineAreaParameters* parameters = ParametersGet();
  // While the line creates its areas it has not stored them yet: the
  // position is unknown and only the settings common to both apply. The
  // line runs this again once both are stored.
  switch (PositionGet()) {
    case kyxlapBelow:
      parameters->BoundColorSet(clRed);
      parameters->RangeGet(0)->LeaveColorSet(CAreaBelowLeaveColor);
      // With the span of 0.5 set further down, the band of the area below runs from 1 to 0.5, as
      // the drawing subtracts spans there. For the area above it adds them, so that band runs from
      // -1 to -0.5.
      parameters->BoundSet(1);
      break;
    case kyxlapAbove:
      parameters->BoundColorSet(CAreaAboveBoundColor);
      parameters->RangeGet(0)->LeaveColorSet(clBlue);
      parameters->BoundSet(-1);
      break;
    default:
      break;
  }
  parameters->RangeGet(0)->SpanSet(0.5);
  parameters->TransparencySet(80);
  parameters->BoundsVisibleSet(false);
}

}  // namespace kyx
