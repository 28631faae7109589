#pragma once
// Axis data ranges: a range selection (kyxGraphLayer_RangeSelection) lives in
// control pixels; an axis data range tells where it starts and ends on one
// axis of the graph, in that axis's data (From_, To_, Delta_), and moves the
// selection's edge when one of these values is set. It keeps the data values
// of both bounds, so that a zoom or scroll of the axis moves the selection
// back onto the same data.
//
//   TkyxGraph_AxisDataRange* r = selection->DataRanges()->Force(selection, gapBottom);
//   r->To_Set(2000);           // moves the selection's upper X edge to 2000 Hz
//   double w = r->Delta_();    // To_ - From_
//   std::string name = r->Axis_();   // "Frequency\u00A0(Bottom)"
//
// The selection's paint keeps the list (one item per visible axis the
// selection covers); an item frees itself when its selection or its axis is
// freed. User-interface thread only.

#include <cstdint>
#include <string>

#include "lib/Common/kyxDisplaySettingsDefs.h"
#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxNotifyableObjects_Lists.h"
#include "lib/Graph/kyxGraphTypes.h"
#include "platform/rtl/Types.h"
#include "platform/rtl/Variant.h"

namespace kyx {

class TkyxGraphLayer_Axis;
class TkyxGraphLayer_AxisLine_Base;
class TkyxGraphLayer_RangeSelection;

// Which bound the selection's start point lies at.
enum TkyxGraph_AxisDataRange_Bound : uint8_t { kyxgadrbFrom, kyxgadrbTo };
KYX_DECLARE_ENUM_TYPEINFO(TkyxGraph_AxisDataRange_Bound)

class TkyxGraph_AxisDataRange : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxGraph_AxisDataRange, TkyxPersistent)
public:
  // ARange must be given (consistency check). Follows ARange (freed with it;
  // its point changes update the caches) and the graph's axis at
  // AAxisPosition (freed with it; zoom, scroll and scale changes re-apply
  // the caches; caption changes announce "Axis_"). Both caches start at the
  // selection's current bounds.
  TkyxGraph_AxisDataRange(TkyxGraphLayer_RangeSelection* ARange, TkyxGraphAxisPosition AAxisPosition);
  // Leaves the lists of the selection and the axis.
  ~TkyxGraph_AxisDataRange() override;

  TkyxGraphLayer_Axis* Axis() const { return FAxis; }
  TkyxGraphLayer_RangeSelection* Range() const { return FRange; }

  // --- Published
  // The axis's display name: its cleaned caption (or name, or default
  // name), after the axis title when there is one.
  std::string Axis_() const;
  // The selection's bounds on the axis, held to the axis's visible range.
  TkyxMeasuredData From_() const;
  TkyxMeasuredData To_() const;
  TkyxMeasuredData Delta_() const { return To_() - From_(); }
  // Move the edge that shows the bound to the value: an edge never crosses
  // or reaches the other, and a change moves it by at least one pixel
  // while there is room.
  void From_Set(TkyxMeasuredData AValue);
  void To_Set(TkyxMeasuredData AValue);
  // From_ := To_ - x when the selection starts at To_, else To_ := From_ + x.
  void Delta_Set(TkyxMeasuredData AValue);
  // The bound at which the selection's start point lies.
  TkyxGraph_AxisDataRange_Bound Delta_StartAtBound() const;

  // Editor ranges of the three values (each clears its variants first).
  void Delta__RangeGet(Variant& AMinValue, Variant& AMaxValue, Variant& AStepping) const;
  void From__RangeGet(Variant& AMinValue, Variant& AMaxValue, Variant& AStepping) const;
  void To__RangeGet(Variant& AMinValue, Variant& AMaxValue, Variant& AStepping) const;

  // Whether APoint's coordinate along the axis lies within the selection's
  // extent widened by AMaxDeviation on both sides.
  bool ContainsPoint(const TPoint& APoint, double AMaxDeviation) const;

  // The data values of the bounds as last taken from the selection.
  TkyxMeasuredData Cache_From() const { return FCache_From; }
  TkyxMeasuredData Cache_To() const { return FCache_To; }

protected:
  // Announcing From_ or To_ announces Delta_ and the three editor ranges too.
  void DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) override;

private:
  TkyxGraphLayer_AxisLine_Base* AxisLineGet() const;
  // The unclamped bounds of the selection on the axis.
  void RawBoundsGet(TkyxMeasuredData& AFrom, TkyxMeasuredData& ATo) const;
  // Moves the edge that shows AOld to ANew; true when the edge moved.
  bool BoundSet(TkyxMeasuredData AOld, TkyxMeasuredData ANew);
  // The smaller distance to the values one pixel away.
  TkyxMeasuredData PixelStepGet(TkyxMeasuredData AValue) const;
  void RangeChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  void AxisChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  void SubLayerFreed(TObject* ASender);
  void LinksRemove();

  TkyxGraphLayer_Axis* FAxis = nullptr;
  int32_t FBoundUpdatingLockCount = 0;
  TkyxMeasuredData FCache_From = 0;
  TkyxMeasuredData FCache_To = 0;
  TkyxGraphLayer_RangeSelection* FRange = nullptr;
  // The axis's sub-layers whose change lists hold the axis handler.
  TkyxPersistent* FAxisLine = nullptr;
  TkyxPersistent* FAxisText = nullptr;
};

// The range selection's owning list of axis data ranges.
class TkyxGraph_AxisDataRanges : public TkyxPersistentObjectListT<TkyxGraph_AxisDataRange> {
  KYX_DECLARE_CLASS(TkyxGraph_AxisDataRanges, TkyxPersistentObjectListT<TkyxGraph_AxisDataRange>)
public:
  TkyxGraph_AxisDataRanges() : TkyxPersistentObjectListT<TkyxGraph_AxisDataRange>(true) {}

  // The last item whose axis is its graph's axis at AAxisPosition; -1.
  int32_t IndexOf(TkyxGraphAxisPosition AAxisPosition) const;
  bool Contains(TkyxGraphAxisPosition AAxisPosition) const { return IndexOf(AAxisPosition) >= 0; }
  // EListError "List Index out of bounds: %d" when there is none.
  TkyxGraph_AxisDataRange* ByAxisPositionGet(TkyxGraphAxisPosition AAxisPosition) const;
  // The item of ARange (given: consistency check) and the axis, made and
  // added when there is none.
  TkyxGraph_AxisDataRange* Force(TkyxGraphLayer_RangeSelection* ARange, TkyxGraphAxisPosition AAxisPosition);
  // Frees every item of ARange (given: consistency check) and the axis.
  void Delete(TkyxGraphLayer_RangeSelection* ARange, TkyxGraphAxisPosition AAxisPosition);

  using TkyxPersistentObjectListT<TkyxGraph_AxisDataRange>::Contains;
  using TkyxPersistentObjectListT<TkyxGraph_AxisDataRange>::IndexOf;
};

void kyxGraph_AxisDataRanges_UnitRegister();

}  // namespace kyx
