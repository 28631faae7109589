/*
 * Turns a number into a colour by blending between points sorted by value, with separate curves
 * below the lowest point and from the highest up. The points live in an owned list that relays
 * their changes to the gradient, which then drops its sorted table. StateGet rebuilds the table on
 * the next use, and ColorGet, MinValue and MaxValue read from it. The list exists only once
 * AfterConstruction has run.
 */
#include "lib/Common/kyxColorMapping.h"

#include <algorithm>
#include <cmath>

#include "lib/Common/kyxGraphUtils_ColorGradient.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Format.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxGradientPoint) {
  b.Prop("Color", &TkyxGradientPoint::Color, &TkyxGradientPoint::ColorSet);
  b.Prop("Value", &TkyxGradientPoint::Value, &TkyxGradientPoint::ValueSet);
}

KYX_IMPLEMENT_CLASS(TkyxGradientPoints) {}

KYX_IMPLEMENT_CLASS(TkyxGradient) {
  b.Prop("MaxValue", &TkyxGradient::MaxValue);
  b.Prop("MinValue", &TkyxGradient::MinValue);
  b.Prop("Overflow", &TkyxGradient::Overflow, &TkyxGradient::OverflowSet);
  b.Prop("Points", &TkyxGradient::Points, &TkyxGradient::PointsSet);
  b.Prop("Stepping", &TkyxGradient::Stepping, &TkyxGradient::SteppingSet);
  b.Prop("Underflow", &TkyxGradient::Underflow, &TkyxGradient::UnderflowSet);
}

// --- TkyxGradientPoint ---------------------------------------------------------------

void TkyxGradientPoint::ColorSet(TColor AValue) { PropertyUpdateT<TColor>("Color", FColor, AValue); }

void TkyxGradientPoint::ValueSet(double AValue) { PropertyUpdate("Value", FValue, AValue); }

void TkyxGradientPoint::AssignTo(TPersistent* ADest) {
  if (auto* dest = dynamic_cast<TkyxGradientPoint*>(ADest)) {
    dest->ColorSet(FColor);
    dest->ValueSet(FValue);
    return;
  }
  TkyxPersistent::AssignTo(ADest);
}

// --- TkyxGradientPoints --------------------------------------------------------------

TkyxGradientPoint* TkyxGradientPoints::Add(double AValue, TColor AColor) {
  auto* point = Create<TkyxGradientPoint>();
  try {
    // Filled in before it joins the list, so listeners hear of a finished point.
    point->ColorSet(AColor);
    point->ValueSet(AValue);
    Add(point);
  } catch (...) {
    // Freeing also takes it out of the list if it got in.
    delete point;
    throw;
  }
  return point;
}

void TkyxGradientPoints::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TkyxGradientPoints*>(ADest);
  if (!dest) {
    TkyxPersistentObjectListT<TkyxGradientPoint>::AssignTo(ADest);
    return;
  }
  if (dest == this) return;
  const int32_t common = std::min(CountGet(), dest->CountGet());
  for (int32_t i = 0; i < common; ++i) dest->ItemTGet(i)->Assign(ItemTGet(i));
  for (int32_t i = dest->CountGet() - 1; i >= CountGet(); --i) dest->Delete(i);
  for (int32_t i = dest->CountGet(); i < CountGet(); ++i) dest->Add(ItemTGet(i)->Value(), ItemTGet(i)->Color());
}

void TkyxGradientPoints::ItemChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                     const std::string& APropertyName) {
  // A point reports to the list only while it belongs to it. Without this link, moving a point in
  // place would leave the gradient's sorted table out of date.
  if (AInitiator && PropertyChangeNameCheck("ItemAdded", APropertyName, true))
    PropertyChangeNotificationAddTo(AInitiator,
                                    TkyxPropertyChangeNotifyEvent::Of(this, &TkyxPersistent::PropertyChangeNotify));
  else if (AInitiator && PropertyChangeNameCheck("ItemExtracted", APropertyName, true))
    PropertyChangeNotificationRemoveFrom(AInitiator, this);
  TkyxPersistentObjectListT<TkyxGradientPoint>::ItemChanged(ASender, AReceiver, AInitiator, APropertyName);
}

// --- TkyxGradient --------------------------------------------------------------------

TkyxGradient::~TkyxGradient() {
  TkyxGradientPoints* points = FPoints;
  // Cleared before the delete, because removals may notify this gradient and StateGet must not
  // reach a list being destroyed.
  FPoints = nullptr;
  delete points;
}

void TkyxGradient::AfterConstruction() {
  TkyxPersistent::AfterConstruction();
  FPoints = Create<TkyxGradientPoints>();
  PropertyChangeNotificationAddTo(FPoints, TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGradient::PointsChanged));
  UnderflowSet(clBlack);
  OverflowSet(clWhite);
  SteppingSet(-1);
}

void TkyxGradient::PointsSet(TkyxGradientPoints* AValue) {
  FPoints->Assign(AValue);
  FState.clear();
}

void TkyxGradient::OverflowSet(TColor AValue) { PropertyUpdateT<TColor>("Overflow", FOverflow, AValue); }

void TkyxGradient::UnderflowSet(TColor AValue) { PropertyUpdateT<TColor>("Underflow", FUnderflow, AValue); }

void TkyxGradient::SteppingSet(double AValue) { PropertyUpdate("Stepping", FStepping, AValue); }

void TkyxGradient::PointsChanged(TObject*, TObject*, TObject*, const std::string&) { FState.clear(); }

const TkyxGradient::TkyxGradientState& TkyxGradient::StateGet() const {
  // An empty table means out of date; without points it stays empty, and the callers handle that.
  if (FState.empty() && FPoints && FPoints->CountGet() > 0) {
    TkyxGradientState state;
    state.reserve(static_cast<size_t>(FPoints->CountGet()));
    for (int32_t i = 0; i < FPoints->CountGet(); ++i) state.emplace_back(FPoints->ItemTGet(i));
    // The sort is stable, so points of equal value keep their list order: with red then green at
    // 5, values below blend towards red and values from 5 up start from green.
    std::stable_sort(state.begin(), state.end(),
                     [](const TkyxGradientStateEntry& A, const TkyxGradientStateEntry& B) { return A.Value < B.Value; });
    FState = std::move(state);
  }
  return FState;
}

double TkyxGradient::MinValue() const {
  const TkyxGradientState& state = StateGet();
  return state.empty() ? 0 : state.front().Value;
}

double TkyxGradient::MaxValue() const {
  const TkyxGradientState& state = StateGet();
  return state.empty() ? 0 : state.back().Value;
}

double TkyxGradient::ValueStep(double ABase, double AValue) const {
  if (FStepping == -1) return AValue;
  KYX_ASSERT(FStepping > 0);
  // With base 10 and stepping 4, a value of 4 is -1.5 steps away, rounds to -2 and gives 2; a
  // value of 8 is -0.5 away, rounds to 0 and gives 10.
  return ABase + FStepping * static_cast<double>(Round((AValue - ABase) / FStepping));
}

TColor TkyxGradient::ColorGet(double AValue) const {
  const TkyxGradientState& state = StateGet();
  if (state.empty()) return FUnderflow;
  const TkyxGradientStateEntry& lowest = state.front();
  if (AValue < lowest.Value) {
    // Within e of the lowest point ln gives at most 1: exactly the underflow colour.
    const double d = std::max(std::log(lowest.Value - ValueStep(lowest.Value, AValue)), 1.0);
    // At about 7.39 below the lowest point ln gives 2, so the colour is half way to that point's.
    // Stepping can make the distance 0, whose ln is minus infinity; the lower limit of 1 covers
    // that too.
    return TColorGradient::Create(FUnderflow, lowest.Color, 0, 1).GetAt(1 - 1 / d);
  }
  const TkyxGradientStateEntry* previous = &lowest;
  for (size_t i = 1; i < state.size(); ++i) {
    const TkyxGradientStateEntry& entry = state[i];
    // Strictly greater, so a value on a point belongs to the segment above it and the segment's
    // width is never 0.
    if (entry.Value > AValue) {
      // Steps counted from the upper point can land below the segment: for points 0 and 10 with
      // stepping 6, value 0 becomes -2 and is raised back to 0.
      const double position = std::max(previous->Value, ValueStep(entry.Value, AValue));
      return TColorGradient::Create(previous->Color, entry.Color, previous->Value, entry.Value).GetAt(position);
    }
    previous = &entry;
  }
  const TkyxGradientStateEntry& highest = state.back();
  // Without stepping, x is 1 at the highest point, giving position 0.4; at 0.04 above it x is 2
  // and the position 0.7, nearing 1 with distance.
  const double x = std::max((ValueStep(highest.Value, AValue) - highest.Value) * 25 + 1, 1.0);
  return TColorGradient::Create(highest.Color, FOverflow, 0, 1).GetAt((1 - 1 / x) * 0.6 + 0.4);
}

void TkyxGradient::AssignTo(TPersistent* ADest) {
  if (auto* dest = dynamic_cast<TkyxGradient*>(ADest)) {
    dest->OverflowSet(FOverflow);
    dest->PointsSet(FPoints);
    dest->SteppingSet(FStepping);
    dest->UnderflowSet(FUnderflow);
    return;
  }
  TkyxPersistent::AssignTo(ADest);
}

}  // namespace kyx
