#pragma once
// Range comments: graph comments that cover a band of one axis. A band
// between two values of the bottom axis spans the plotting area from top to
// bottom; one between two values of the left axis spans it from left to
// right. The user drags the whole band (CoordSet) or one of its edges
// (MovingStateSet, then BorderMove); an edge drag never makes the band
// thinner than ThicknessMin pixels, the other edge is pushed ahead instead.
//
// Each edge is a bound: a dynamic bound keeps a value of its own, an open
// bound always lies at the start (From) or the end (To) of the axis's
// current range, follows zooming and scrolling and cannot be grabbed.
//
//   auto* mark = Create<TkyxGraphComment_RangeX_Left>(graph);   // from the axis start ...
//   graph->Comments()->GraphCommentsGet()->Append(mark, graph->ID());
//   mark->Range_BoundSet(gcrbidTo, 2.5);                          // ... to 2.5
//   mark->BorderActivationSizeSet(16);                            // easy to grab
//
// The six concrete classes register themselves in the class registry by
// name, so a stored graph makes them again. Values are data values of the
// axis; pixels are those of the graph's canvas. User-interface thread only.

#include <cstdint>

#include "lib/Common/kyxDisplaySettingsDefs.h"
#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Graph/kyxGraphCommentEditable.h"
#include "lib/Graph/kyxGraphTypes.h"
#include "platform/rtl/Methods.h"

namespace kyx {

class TCanvas;
class TkyxGraphLayer_Axis;
class TkyxGraphLayer_Axis_Bottom;
class TkyxGraphLayer_Axis_Left;
class TkyxGraphLayer_AxisLine_Base;
class TkyxGraphComment_Range;
class TkyxGraphComment_CustomRange;

// A bound's place in its comment.
enum TkyxGraphComment_RangeBoundId : uint8_t { gcrbidFrom, gcrbidTo };
KYX_DECLARE_ENUM_TYPEINFO(TkyxGraphComment_RangeBoundId)
// No edge drag under way (and no bound found).
inline constexpr auto CkyxGraphComment_RangeBoundIdNone = static_cast<TkyxGraphComment_RangeBoundId>(255);
// The distance of a bound that cannot be grabbed.
inline constexpr int64_t CkyxGraphComment_RangeBoundDistanceNone = 2147483647;

// An edge drag is about to set bound ARangeBoundId to AValue; the handler may
// change the value.
using TkyxGraphComment_BorderMoveEvent = TMethod<void(TkyxGraphComment_Range* ASender,
                                                      TkyxGraphComment_RangeBoundId ARangeBoundId,
                                                      TkyxMeasuredData& AValue)>;

// One edge of a range comment; the comment makes, owns and frees it.
class TkyxGraphComment_RangeBound : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxGraphComment_RangeBound, TkyxPersistent)
public:
  TkyxGraphComment_RangeBound() = default;

  // The owning comment and the bound's place in it; the comment sets them
  // right after making the bound.
  void Setup(TkyxGraphComment_CustomRange* AComment, TkyxGraphComment_RangeBoundId AId);
  TkyxGraphComment_CustomRange* Comment() const { return FComment; }
  TkyxGraphComment_RangeBoundId Id() const { return FId; }

  virtual TkyxMeasuredData ValueGet() = 0;
  virtual void ValueSet(TkyxMeasuredData AValue) = 0;
  // Pixels along the comment's axis between APoint and the bound, rounded;
  // CkyxGraphComment_RangeBoundDistanceNone for a bound that cannot be grabbed.
  virtual int64_t DistanceTo(const TPoint& APoint) = 0;

  // The pixel coordinate of Value along the comment's axis, not rounded.
  double CoordGet();
  // The other bound's id: To for From, From for To.
  TkyxGraphComment_RangeBoundId Other() const;
  // +1 for From, -1 for To: the direction of growing values from this bound
  // into the band, taken in pixels by the edge tests and drags.
  int32_t Other_Direction() const;
  // The bound with the other id in the same comment.
  TkyxGraphComment_RangeBound* OtherBound() const;

  // The pair as a table by id; an id outside it fails a consistency check.
  static TkyxGraphComment_RangeBoundId Other(TkyxGraphComment_RangeBoundId AId);
  static int32_t Other_Direction(TkyxGraphComment_RangeBoundId AId);

protected:
  // The comment's axis line (the comment must be set: consistency check).
  TkyxGraphLayer_AxisLine_Base* AxisLineGet() const;

  TkyxGraphComment_CustomRange* FComment = nullptr;
  TkyxGraphComment_RangeBoundId FId = gcrbidFrom;
};

// A bound at the start (From) or end (To) of the axis's current range.
class TkyxGraphComment_RangeBound_Open : public TkyxGraphComment_RangeBound {
  KYX_DECLARE_CLASS(TkyxGraphComment_RangeBound_Open, TkyxGraphComment_RangeBound)
public:
  // The axis line's Range_From or Range_To; another id raises
  // EkyxCaseExpressionNotHandled ("ValueGet", "Invalid Bound Id").
  TkyxMeasuredData ValueGet() override;
  // Nothing: the bound has no value of its own.
  void ValueSet(TkyxMeasuredData AValue) override;
  // Always CkyxGraphComment_RangeBoundDistanceNone.
  int64_t DistanceTo(const TPoint& APoint) override;
  // Copies nothing.
  void AssignTo(TPersistent* ADest) override;
};

// A bound with a value of its own.
class TkyxGraphComment_RangeBound_Dynamic : public TkyxGraphComment_RangeBound {
  KYX_DECLARE_CLASS(TkyxGraphComment_RangeBound_Dynamic, TkyxGraphComment_RangeBound)
public:
  TkyxMeasuredData ValueGet() override { return FValue; }
  // A changed value is stored and announced as "Value".
  void ValueSet(TkyxMeasuredData AValue) override;
  int64_t DistanceTo(const TPoint& APoint) override;
  // Into another dynamic bound: its Value; into an open bound: nothing.
  void AssignTo(TPersistent* ADest) override;

private:
  TkyxMeasuredData FValue = 0;
};

// What every range comment shares: the band's geometry, painting, moving
// and the hit test of its edges.
class TkyxGraphComment_Range : public TkyxGraphCommentEditable {
  KYX_DECLARE_CLASS(TkyxGraphComment_Range, TkyxGraphCommentEditable)
public:
  // BorderActivationSize 3.
  explicit TkyxGraphComment_Range(TPersistent* AOwner);

  // --- Properties
  // The axis the band lies along.
  virtual TkyxGraphLayer_Axis* AxisGet() const = 0;
  // The perpendicular axis: for a bottom or top axis the left one when it is
  // Visible, else the right one; for a left or right axis the bottom one
  // when Visible, else the top one.
  TkyxGraphLayer_Axis* AxisNormalGet() const;
  // The axis's axis line.
  TkyxGraphLayer_AxisLine_Base* AxisLineGet() const;
  // Pixels beyond the border pen in which a press grabs an edge.
  int32_t BorderActivationSizeGet() const { return FBorderActivationSize; }
  void BorderActivationSizeSet(int32_t AValue);
  // The value of the bound AId; another id raises EkyxCaseExpressionNotHandled
  // ("Range_BoundGet" / "Range_BoundSet", "Invalid Bound Id").
  virtual TkyxMeasuredData Range_BoundGet(TkyxGraphComment_RangeBoundId AId);
  virtual void Range_BoundSet(TkyxGraphComment_RangeBoundId AId, TkyxMeasuredData AValue);
  virtual TkyxMeasuredData Range_FromGet() = 0;
  virtual void Range_FromSet(TkyxMeasuredData AValue) = 0;
  virtual TkyxMeasuredData Range_ToGet() = 0;
  virtual void Range_ToSet(TkyxMeasuredData AValue) = 0;
  // The narrowest band an edge drag leaves: 50 pixels across a bottom or
  // top axis, 8 along a left or right one.
  int32_t ThicknessMinGet() const;
  // No selection highlight while set.
  bool SelectionDisabled() const { return FSelectionDisabled; }
  void SelectionDisabledSet(bool AValue);

  // The width of CommentRect; setting it does nothing.
  int32_t WidthGet() override;
  void WidthSet(int32_t AValue) override;

  // --- Geometry
  // The coordinate of APoint along the axis (X for bottom and top, Y for
  // left and right), and APoint with that coordinate replaced.
  int32_t PointCoordGet(const TPoint& APoint) const;
  void PointCoordSet(int32_t ACoord, TPoint& APoint) const;
  // The pixel of a value along the axis (not rounded) and the value of a pixel.
  double ValueToCoord(TkyxMeasuredData AValue) const;
  TkyxMeasuredData CoordToValue(double ACoord) const;
  // The rounded pixels of Range_From and Range_To, ALo <= AHi.
  void BoundCoordsGet(int32_t& ALo, int32_t& AHi);
  // Whether nothing of the band lies on the axis line.
  bool IsOutOfView();

  // --- Element overrides
  // Nothing when out of view; else CommentRect becomes the band clipped to
  // the plotting area, then the selection highlight (when selected and not
  // SelectionDisabled), background, border, text and delete icon.
  void PaintTo(TCanvas& ACanvas) override;
  // The comment's border, without the edges of a band clipped there.
  void BorderDraw(TCanvas& ACanvas) override;
  // Moves both bounds by the pointer's step along the axis (an open bound stays).
  void CoordSet(const TPoint& APoint1, const TPoint& APoint2) override;
  // In the strip from CommentRect's top to TextRect's bottom, or on a
  // border; remembered in MouseInCommentRect.
  bool MouseInSelection(const TPoint& APoint) override;
  // False when ReadOnly or in TextRect; else whether APoint lies closer than
  // the selection's Size to either edge along the axis.
  virtual bool IsPointOnBorder(const TPoint& APoint);

private:
  int32_t FBorderActivationSize = 3;
  bool FSelectionDisabled = false;
};

// The range comment with two bound objects: values, edge drags and cursor.
class TkyxGraphComment_CustomRange : public TkyxGraphComment_Range {
  KYX_DECLARE_CLASS(TkyxGraphComment_CustomRange, TkyxGraphComment_Range)
public:
  using TkyxGraphComment_Range::TkyxGraphComment_Range;
  // Frees both bounds.
  ~TkyxGraphComment_CustomRange() override;
  // Makes the From and the To bound of the classes BoundClassGet names and
  // relays their "Value" as "Range_From" and "Range_To".
  void AfterConstruction() override;

  // The bound class for AId; another id raises EkyxCaseExpressionNotHandled
  // ("BoundClassGet", "Invalid Bound Id").
  virtual TClass BoundClassGet(TkyxGraphComment_RangeBoundId AId) const = 0;
  // The bound of AId; nullptr for another id.
  TkyxGraphComment_RangeBound* Bound(TkyxGraphComment_RangeBoundId AId) const;

  TkyxMeasuredData Range_BoundGet(TkyxGraphComment_RangeBoundId AId) override;
  void Range_BoundSet(TkyxGraphComment_RangeBoundId AId, TkyxMeasuredData AValue) override;
  TkyxMeasuredData Range_FromGet() override;
  void Range_FromSet(TkyxMeasuredData AValue) override;
  TkyxMeasuredData Range_ToGet() override;
  void Range_ToSet(TkyxMeasuredData AValue) override;

  // The editable comment's copy, then each bound from the bound of the same id.
  void AssignTo(TPersistent* ADest) override;
  // For the graph's last mouse position: the graph's own cursor when not
  // Enabled; on an edge crSizeWE (bottom, top) or crSizeNS (left, right);
  // crIBeam in the text, crHandPoint on the delete icon, else crSizeAll.
  TCursor CursorGet() const override;
  // Enabled, outside TextRect, and for one edge within R = BorderPenWidth +
  // BorderActivationSize pixels, of which at most R div 2 lie past the edge
  // in the direction of Other_Direction (growing pixels for From, falling
  // for To). On a bottom axis the zone so reaches R outside the band and
  // R div 2 inside; on a left axis, whose pixels run against the values,
  // the other way round.
  bool IsPointOnBorder(const TPoint& APoint) override;

  // --- Edge drags (the graph calls these)
  // The bound nearest to APoint, From on ties; CkyxGraphComment_RangeBoundIdNone
  // when neither can be grabbed.
  TkyxGraphComment_RangeBoundId BoundNearestGet(const TPoint& APoint);
  // At a press: the edge that this drag moves.
  void MovingStateSet(const TPoint& APoint);
  TkyxGraphComment_RangeBoundId BoundIdMoving() const { return FBoundIdMoving; }
  // One drag step from APoint1 to APoint2 (held on the axis line): the
  // moving edge goes to APoint2 while it is the nearer one, the other edge
  // is pushed to keep ThicknessMin.
  void BorderMove(const TPoint& APoint1, const TPoint& APoint2);

  const TkyxGraphComment_BorderMoveEvent& OnBorderMove() const { return FOnBorderMove; }
  void OnBorderMoveSet(const TkyxGraphComment_BorderMoveEvent& AValue) { FOnBorderMove = AValue; }

private:
  void BoundValueChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  // The bound of AId; another id raises EkyxCaseExpressionNotHandled with AMethod.
  TkyxGraphComment_RangeBound* BoundChecked(TkyxGraphComment_RangeBoundId AId, const char* AMethod) const;

  TkyxGraphComment_RangeBound* FBounds[2] = {nullptr, nullptr};
  TkyxGraphComment_RangeBoundId FBoundIdMoving = CkyxGraphComment_RangeBoundIdNone;
  TkyxGraphComment_BorderMoveEvent FOnBorderMove;
};

// A range comment along the axis of class TAxisClass (bottom or left) with
// bounds of the classes TFromBound and TToBound. Instantiated for the six
// classes below only.
template <class TAxisClass, class TFromBound, class TToBound>
class TkyxGraphComment_RangeT : public TkyxGraphComment_CustomRange {
public:
  using inherited = TkyxGraphComment_CustomRange;
  using TkyxGraphComment_CustomRange::TkyxGraphComment_CustomRange;

  TClass BoundClassGet(TkyxGraphComment_RangeBoundId AId) const override;
  // The graph's axis at the position of TAxisClass when it is Visible and
  // UseAlternativeAxis is not set, else the axis opposite (top or right).
  // The owner must be given (consistency check).
  TkyxGraphLayer_Axis* AxisGet() const override;

  // Not stored.
  bool UseAlternativeAxis() const { return FUseAlternativeAxis; }
  void UseAlternativeAxisSet(bool AValue) { FUseAlternativeAxis = AValue; }

private:
  bool FUseAlternativeAxis = false;
};

// The three kinds of range comment along the axis of class TAxisClass.
template <class TAxisClass>
struct TkyxGraphComment_Range_Def {
  // Both bounds dynamic.
  class _tDynamic
      : public TkyxGraphComment_RangeT<TAxisClass, TkyxGraphComment_RangeBound_Dynamic,
                                       TkyxGraphComment_RangeBound_Dynamic> {
  public:
    using inherited = TkyxGraphComment_RangeT<TAxisClass, TkyxGraphComment_RangeBound_Dynamic,
                                              TkyxGraphComment_RangeBound_Dynamic>;
    using inherited::inherited;
    // From := AFrom, then To := AFrom + ALength.
    void RangeUpdate(TkyxMeasuredData AFrom, TkyxMeasuredData ALength);
  };
  // From at the start of the axis range, To dynamic.
  using _tOpenFrom =
      TkyxGraphComment_RangeT<TAxisClass, TkyxGraphComment_RangeBound_Open, TkyxGraphComment_RangeBound_Dynamic>;
  // From dynamic, To at the end of the axis range.
  using _tOpenTo =
      TkyxGraphComment_RangeT<TAxisClass, TkyxGraphComment_RangeBound_Dynamic, TkyxGraphComment_RangeBound_Open>;
};

extern template class TkyxGraphComment_RangeT<TkyxGraphLayer_Axis_Bottom, TkyxGraphComment_RangeBound_Dynamic,
                                              TkyxGraphComment_RangeBound_Dynamic>;
extern template class TkyxGraphComment_RangeT<TkyxGraphLayer_Axis_Bottom, TkyxGraphComment_RangeBound_Open,
                                              TkyxGraphComment_RangeBound_Dynamic>;
extern template class TkyxGraphComment_RangeT<TkyxGraphLayer_Axis_Bottom, TkyxGraphComment_RangeBound_Dynamic,
                                              TkyxGraphComment_RangeBound_Open>;
extern template class TkyxGraphComment_RangeT<TkyxGraphLayer_Axis_Left, TkyxGraphComment_RangeBound_Dynamic,
                                              TkyxGraphComment_RangeBound_Dynamic>;
extern template class TkyxGraphComment_RangeT<TkyxGraphLayer_Axis_Left, TkyxGraphComment_RangeBound_Open,
                                              TkyxGraphComment_RangeBound_Dynamic>;
extern template class TkyxGraphComment_RangeT<TkyxGraphLayer_Axis_Left, TkyxGraphComment_RangeBound_Dynamic,
                                              TkyxGraphComment_RangeBound_Open>;
extern template class TkyxGraphComment_Range_Def<TkyxGraphLayer_Axis_Bottom>::_tDynamic;
extern template class TkyxGraphComment_Range_Def<TkyxGraphLayer_Axis_Left>::_tDynamic;

// --- The six registered classes. Stored: the comment's published properties
// and the values of the dynamic bounds ("Range_From", "Range_To").

class TkyxGraphComment_RangeX : public TkyxGraphComment_Range_Def<TkyxGraphLayer_Axis_Bottom>::_tDynamic {
  KYX_DECLARE_CLASS(TkyxGraphComment_RangeX, TkyxGraphComment_Range_Def<TkyxGraphLayer_Axis_Bottom>::_tDynamic)
public:
  using inherited::inherited;
};

class TkyxGraphComment_RangeX_Left : public TkyxGraphComment_Range_Def<TkyxGraphLayer_Axis_Bottom>::_tOpenFrom {
  KYX_DECLARE_CLASS(TkyxGraphComment_RangeX_Left, TkyxGraphComment_Range_Def<TkyxGraphLayer_Axis_Bottom>::_tOpenFrom)
public:
  using inherited::inherited;
};

class TkyxGraphComment_RangeX_Right : public TkyxGraphComment_Range_Def<TkyxGraphLayer_Axis_Bottom>::_tOpenTo {
  KYX_DECLARE_CLASS(TkyxGraphComment_RangeX_Right, TkyxGraphComment_Range_Def<TkyxGraphLayer_Axis_Bottom>::_tOpenTo)
public:
  using inherited::inherited;
};

class TkyxGraphComment_RangeY : public TkyxGraphComment_Range_Def<TkyxGraphLayer_Axis_Left>::_tDynamic {
  KYX_DECLARE_CLASS(TkyxGraphComment_RangeY, TkyxGraphComment_Range_Def<TkyxGraphLayer_Axis_Left>::_tDynamic)
public:
  using inherited::inherited;
};

class TkyxGraphComment_RangeY_Bottom : public TkyxGraphComment_Range_Def<TkyxGraphLayer_Axis_Left>::_tOpenFrom {
  KYX_DECLARE_CLASS(TkyxGraphComment_RangeY_Bottom, TkyxGraphComment_Range_Def<TkyxGraphLayer_Axis_Left>::_tOpenFrom)
public:
  using inherited::inherited;
};

class TkyxGraphComment_RangeY_Top : public TkyxGraphComment_Range_Def<TkyxGraphLayer_Axis_Left>::_tOpenTo {
  KYX_DECLARE_CLASS(TkyxGraphComment_RangeY_Top, TkyxGraphComment_Range_Def<TkyxGraphLayer_Axis_Left>::_tOpenTo)
public:
  using inherited::inherited;
};

// Registers the six classes in the class registry at start-up.
void kyxGraphComment_Range_UnitRegister();

}  // namespace kyx
