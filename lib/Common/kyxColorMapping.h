#pragma once
// Colour gradients: a stored, notifying settings object that maps a number to
// a colour through a list of points (value, colour), an underflow and an
// overflow colour and an optional value stepping.
//
// Between two points the colour is blended linearly. Below the lowest point
// it is the underflow colour for the first e (2.718...) and then moves towards
// the lowest point's colour as the distance grows; from the highest point up
// it starts 40 % of the way from the highest point's colour to the overflow
// colour and approaches the overflow colour. With a stepping, colours inside
// a segment change in steps counted down from the segment's upper point.
//
//   TkyxGradient* g = Create<TkyxGradient>();
//   g->Points()->Add(0, clBlack);
//   g->Points()->Add(10, clWhite);
//   TColor grey = g->ColorGet(5);     // 0x808080
//   g->SteppingSet(4);
//   TColor c = g->ColorGet(5);        // the colour at 6

#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxNotifyableObjects_Lists.h"
#include "platform/rtl/Graphics.h"

namespace kyx {

class TkyxGradientPoint : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxGradientPoint, TkyxPersistent)
public:
  TColor Color() const { return FColor; }
  void ColorSet(TColor AValue);
  double Value() const { return FValue; }
  // Compared exactly.
  void ValueSet(double AValue);

  // To another point: Color, then Value; anything else fails with the
  // platform's assign error.
  void AssignTo(TPersistent* ADest) override;

private:
  TColor FColor = clBlack;
  double FValue = 0;
};

// The points of a gradient; owns them.
class TkyxGradientPoints : public TkyxPersistentObjectListT<TkyxGradientPoint> {
  KYX_DECLARE_CLASS(TkyxGradientPoints, TkyxPersistentObjectListT<TkyxGradientPoint>)
public:
  TkyxGradientPoints() : TkyxPersistentObjectListT<TkyxGradientPoint>(true) {}

  using TkyxPersistentObjectListT<TkyxGradientPoint>::Add;
  // A new point with the colour, then the value; a point that cannot be
  // added is freed and the exception passes on.
  TkyxGradientPoint* Add(double AValue, TColor AColor);

  // To another point list: the common positions are assigned point by point,
  // the target's surplus points are deleted from the last, missing ones are
  // appended in order. Anything else fails with the platform's assign error.
  void AssignTo(TPersistent* ADest) override;

protected:
  // The points' own changes are relayed as the list's, so that whoever
  // caches their values hears when one moves or changes colour.
  void ItemChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                   const std::string& APropertyName) override;
};

class TkyxGradient : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxGradient, TkyxPersistent)
public:
  struct TkyxGradientStateEntry {
    TColor Color = clBlack;
    double Value = 0;
    TkyxGradientStateEntry() = default;
    explicit TkyxGradientStateEntry(const TkyxGradientPoint* APoint)
        : Color(APoint->Color()), Value(APoint->Value()) {}
  };
  using TkyxGradientState = std::vector<TkyxGradientStateEntry>;

  // Frees the points.
  ~TkyxGradient() override;
  // The inherited; creates the points, whose changes empty the cached table;
  // then Underflow black, Overflow white and no stepping, in this order.
  void AfterConstruction() override;

  TkyxGradientPoints* Points() const { return FPoints; }
  // The point list is assigned from AValue; the table is built again.
  void PointsSet(TkyxGradientPoints* AValue);
  TColor Overflow() const { return FOverflow; }
  void OverflowSet(TColor AValue);
  TColor Underflow() const { return FUnderflow; }
  void UnderflowSet(TColor AValue);
  // -1: no stepping; otherwise it must be above 0 once a value is stepped.
  double Stepping() const { return FStepping; }
  void SteppingSet(double AValue);

  // The points sorted by value ascending; built on first use after a change.
  const TkyxGradientState& StateGet() const;
  // The lowest and highest point values; 0 without points.
  double MinValue() const;
  double MaxValue() const;

  // AValue without stepping; otherwise ABase + Stepping × n with n the
  // nearest integer (halves to even) to (AValue − ABase) / Stepping.
  double ValueStep(double ABase, double AValue) const;
  // The colour of a value (see the header comment).
  TColor ColorGet(double AValue) const;

  // To another gradient: Overflow, Points, Stepping and Underflow, in this
  // order; anything else fails with the platform's assign error.
  void AssignTo(TPersistent* ADest) override;

private:
  void PointsChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);

  TColor FOverflow = clWhite;
  TkyxGradientPoints* FPoints = nullptr;
  mutable TkyxGradientState FState;
  double FStepping = -1;
  TColor FUnderflow = clBlack;
};

}  // namespace kyx
