#pragma once
// The three constraints components that decide which ranges an axis may show.
// A constraint sits on a form like any other component and is linked to one
// or more axes through the axis's Constraints property; the axis line hands
// every range it refuses by itself (zoom, scroll, default, RangeSet) to the
// constraint, which forces it into an allowed one:
//  - TkyxGraphLayer_AxisConstraints_FixedRange: always Range_From..Range_To,
//    optionally symmetric about zero; no scrolling;
//  - TkyxGraphLayer_AxisConstraints_Scaled: Offset + Factor x the range of
//    another axis of the same graph (ReferenceAxis), followed on every change
//    of that axis; no zooming or scrolling of its own;
//  - TkyxGraphLayer_AxisConstraints_BoundsRange: any range inside
//    Range_From..Range_To spanning at least Range_Min (or, ZeroBased, a range
//    centred on zero); a range pushed against a bound keeps its pixel width.
//
//   auto* phase = Create<TkyxGraphLayer_AxisConstraints_FixedRange>(form);
//   phase->SymmetricSet(true);
//   phase->Range_ToSet(180);              // Range_From follows: -180
//   graph->Axis_Left()->ConstraintsSet(phase);
//
// Every property change is announced with the constraint as initiator, and
// each linked axis applies its range through the constraint again. A NaN
// given to any of the bound or scale setters is ignored (nothing stored or
// announced): a NaN bound would make the mirrored bounds of a symmetric range
// set each other without end, lift a bound of a bounds range, or become the
// range of a scaled axis. User-interface thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/Common/kyxDisplaySettingsDefs.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphTypes.h"

namespace kyx {

// Shows exactly Range_From..Range_To.
class TkyxGraphLayer_AxisConstraints_FixedRange : public TkyxGraphLayer_AxisConstraintsBase {
  KYX_DECLARE_CLASS(TkyxGraphLayer_AxisConstraints_FixedRange, TkyxGraphLayer_AxisConstraintsBase)
public:
  explicit TkyxGraphLayer_AxisConstraints_FixedRange(TComponent* AOwner);
  // Range_To 1, Range_From 0, not symmetric.
  void AfterConstruction() override;
  // Into another fixed range: Symmetric, Range_From, Range_To through its
  // setters; any other class fails as the platform's AssignTo does.
  void AssignTo(TPersistent* ADest) override;

  // AFrom := Range_From, ATo := Range_To; true.
  bool RangeAllowedForceInternal(TkyxGraphLayer_Axis* AAxis, TkyxMeasuredData& AFrom,
                                 TkyxMeasuredData& ATo) override;
  // Only exactly the fixed bounds.
  bool RangeAllowed(TkyxGraphLayer_Axis* AAxis, TkyxMeasuredData AFrom, TkyxMeasuredData ATo) override;
  // Never: AScrollTo := AScrollFrom.
  bool ScrollValidate(TkyxGraphLayer_Axis* AAxis, TkyxMeasuredData& AScrollFrom,
                      TkyxMeasuredData& AScrollTo) override;

  TkyxMeasuredData Range_ToGet() const { return FRange_To; }
  // Symmetric: stores |v| and mirrors Range_From to -Range_To.
  void Range_ToSet(TkyxMeasuredData AValue);
  TkyxMeasuredData Range_FromGet() const { return FRange_From; }
  // Symmetric: stores -|v| and mirrors Range_To to -Range_From.
  void Range_FromSet(TkyxMeasuredData AValue);
  bool SymmetricGet() const { return FSymmetric; }
  // Switching on makes the bounds -m..m, m the larger of their magnitudes
  // (also when Range_To is m already); switching off changes no bound.
  void SymmetricSet(bool AValue);
  // |Range_To - Range_From|.
  TkyxMeasuredData RangeGet() const;

private:
  TkyxMeasuredData FRange_To = 1;
  TkyxMeasuredData FRange_From = 0;
  bool FSymmetric = false;
};

// Follows another axis of the same graph: Offset + value x Factor.
class TkyxGraphLayer_AxisConstraints_Scaled : public TkyxGraphLayer_AxisConstraintsBase {
  KYX_DECLARE_CLASS(TkyxGraphLayer_AxisConstraints_Scaled, TkyxGraphLayer_AxisConstraintsBase)
public:
  // The axes' links let go of a freed constraint without telling it; its
  // subscriptions on axis lines end by themselves when it is freed.
  explicit TkyxGraphLayer_AxisConstraints_Scaled(TComponent* AOwner);
  // Factor 1, Offset 0, ReferenceAxis gapBottom.
  void AfterConstruction() override;
  // Into another scaled constraint: Factor, Offset, ReferenceAxis.
  void AssignTo(TPersistent* ADest) override;

  // The reference axis's range mapped; true (false only when the axis has
  // no graph with axes).
  bool RangeAllowedForceInternal(TkyxGraphLayer_Axis* AAxis, TkyxMeasuredData& AFrom,
                                 TkyxMeasuredData& ATo) override;
  // The constraint counts the axes of each graph that link it: the first
  // (opInsert) subscribes to the graph's four axis lines, the last (opRemove)
  // ends those subscriptions. An axis or graph being destroyed only counts.
  // AAxis must be given (assertion).
  void AxisNotification(TkyxGraphLayer_Axis* AAxis, TOperation AOperation) override;
  // Never.
  bool RangeAllowed(TkyxGraphLayer_Axis* AAxis, TkyxMeasuredData AFrom, TkyxMeasuredData ATo) override;
  // Never.
  bool ScrollValidate(TkyxGraphLayer_Axis* AAxis, TkyxMeasuredData& AScrollFrom,
                      TkyxMeasuredData& AScrollTo) override;

  TkyxMeasuredData FactorGet() const { return FFactor; }
  void FactorSet(TkyxMeasuredData AValue);
  TkyxMeasuredData OffsetGet() const { return FOffset; }
  void OffsetSet(TkyxMeasuredData AValue);
  TkyxGraphAxisPosition ReferenceAxisGet() const { return FReferenceAxis; }
  void ReferenceAxisSet(TkyxGraphAxisPosition AValue);

  // How many axes of AGraph link this constraint (0 when none).
  int32_t LinkCountGet(const TPersistent* AGraph) const;

private:
  struct TGraphLinks {
    TPersistent* Graph;
    int32_t Count;
  };

  // A range change of the reference axis's line is passed on to the linked
  // axes, with that line as initiator.
  void AxisLineChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                       const std::string& APropertyName);
  // Subscribes to (or leaves) the change lists of AGraph's axis lines.
  void AxisLinesObserve(TPersistent* AGraph, bool AObserve);

  TkyxMeasuredData FFactor = 1;
  TkyxMeasuredData FOffset = 0;
  TkyxGraphAxisPosition FReferenceAxis = gapBottom;
  std::vector<TGraphLinks> FLinks;
};

// Any range inside Range_From..Range_To spanning at least Range_Min.
class TkyxGraphLayer_AxisConstraints_BoundsRange : public TkyxGraphLayer_AxisConstraintsBase {
  KYX_DECLARE_CLASS(TkyxGraphLayer_AxisConstraints_BoundsRange, TkyxGraphLayer_AxisConstraintsBase)
public:
  explicit TkyxGraphLayer_AxisConstraints_BoundsRange(TComponent* AOwner);
  // Range_To 1, Range_From 0, Range_Min 0, not zero-based.
  void AfterConstruction() override;
  // Into another bounds range: Range_From and Range_To only.
  void AssignTo(TPersistent* ADest) override;

  // False (nothing changed) when AFrom > ATo. ZeroBased: -s/2..s/2 with s the
  // requested span, at least Range_Min, at most the bounds' span. Otherwise
  // widened to Range_Min, pushed inside the bounds by whole pixels of
  // AAxis's line (the zoom of a logarithmic line is kept), clamped to them
  // and, when the push shrank it, widened to Range_Min again. False as well
  // (nothing changed) while Range_From > Range_To, except ZeroBased.
  bool RangeAllowedForceInternal(TkyxGraphLayer_Axis* AAxis, TkyxMeasuredData& AFrom,
                                 TkyxMeasuredData& ATo) override;
  // Never: every range passes RangeAllowedForceInternal.
  bool RangeAllowed(TkyxGraphLayer_Axis* AAxis, TkyxMeasuredData AFrom, TkyxMeasuredData ATo) override;
  // Always.
  bool ScrollValidate(TkyxGraphLayer_Axis* AAxis, TkyxMeasuredData& AScrollFrom,
                      TkyxMeasuredData& AScrollTo) override;

  TkyxMeasuredData Range_ToGet() const { return FRange_To; }
  void Range_ToSet(TkyxMeasuredData AValue);
  TkyxMeasuredData Range_FromGet() const { return FRange_From; }
  void Range_FromSet(TkyxMeasuredData AValue);
  TkyxMeasuredData Range_MinGet() const { return FRange_Min; }
  // Stores |v|; v itself is compared with the stored value.
  void Range_MinSet(TkyxMeasuredData AValue);
  bool ZeroBasedGet() const { return FZeroBased; }
  void ZeroBasedSet(bool AValue);
  // |Range_To - Range_From|.
  TkyxMeasuredData RangeGet() const;

private:
  TkyxMeasuredData FRange_To = 1;
  TkyxMeasuredData FRange_From = 0;
  TkyxMeasuredData FRange_Min = 0;
  bool FZeroBased = false;
};

// Registers the three classes by name, for the forms that hold them.
void kyxGraphAxis_Constraints_UnitRegister();

}  // namespace kyx
