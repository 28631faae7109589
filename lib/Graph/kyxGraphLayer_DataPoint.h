#pragma once
// The values of a curve and the points the user can pick, drag and read.
//
// A point list (TkyxGraphLayer_DataPoints) keeps a curve's values as an
// array of records; it does not keep one object per record. It hands out one
// shared point element (TkyxGraphLayer_DataPoint) that it binds to whatever
// index is asked for, so an element from PointGet stays bound only until the
// next call that binds the shared element. A point that must keep its
// identity (under the mouse, selected, or the first of two points used at
// once) is position-locked: it keeps its index and its own element while
// the list hands out another one.
//
//   TkyxGraphLayer_DataPoint* p = list->PointGet(3);
//   p->PositionLock();                 // keeps index 3
//   TkyxGraphLayer_DataPoint* q = list->PointGet(4);
//   ...                                // p and q side by side
//   p->PositionUnlock();               // p goes back to the list
//
// A point element converts between its record's data values and pixels
// through the axes of its data layer, hit-tests the mouse, gives its cursor,
// hint and name, moves by a pixel offset inside the plotting area, and hands
// edits to the layer's data source for validation.
//
// User-interface thread only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/Common/kyxDisplaySettingsDefs.h"
#include "lib/Common/kyxFilterT.h"
#include "lib/Graph/kyxGraphSelectableElement.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/Types.h"

namespace kyx {

class TkyxGraphLayer_Axis;
class TkyxGraphLayer_AxisLine_Base;
class TkyxGraphLayer_Data;
class TkyxGraphLayer_DataPoints;
class TkyxObjectList;

// In which directions a point may be dragged.
enum TkyxGraphLayer_DataPoint_Kind : uint8_t {
  kyxgldpkNone,
  // Y only.
  kyxgldpkVertEditable,
  // X only.
  kyxgldpkHorzEditable,
  kyxgldpkBothEditable
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxGraphLayer_DataPoint_Kind)

// The marker shape of a point.
enum TkyxGraphLayer_DataPoint_Shape : uint8_t {
  // The layer decides.
  kyxgldpsDefault,
  kyxgldpsEllipse,
  kyxgldpsVertLine
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxGraphLayer_DataPoint_Shape)

// One stored point of a list.
struct TkyxGraphLayer_DataPoint_Data {
  // Set whenever the record is inserted or filled by a source.
  bool Active = false;
  // Given by the source.
  int32_t ID = 0;
  TkyxGraphLayer_DataPoint_Kind Kind = kyxgldpkNone;
  // Empty when the point goes by its default name.
  std::string Name;
  TkyxGraphLayer_DataPoint_Shape Shape = kyxgldpsDefault;
  TkyxMeasuredData Size = 0;
  bool Visible = false;
  // In data units; Y before the layer's smoothing and Y shift.
  TkyxMeasuredData X = 0;
  TkyxMeasuredData Y = 0;

  // Widens the four bounds to the record's X and Y (strict comparisons).
  void RangeUpdate(double& AMinX, double& AMaxX, double& AMinY, double& AMaxY) const;
};
using PkyxGraphLayer_DataPoint_Data = TkyxGraphLayer_DataPoint_Data*;
using TArrayOfkyxGraphLayer_DataPoint_Data = std::vector<TkyxGraphLayer_DataPoint_Data>;

// The X and Y values of a list's points in list order, read where they are
// kept: in the list's records, or in the vectors of a source that keeps the
// values itself (the list then has no records). The drawing, the spline's
// knots and the searches read a list through this view, never through the
// shared point element, so a list without records draws like one with them.
//
//   const TkyxGraphLayer_DataPoints_Values v = list->ValuesGet();
//   for (int32_t i = 0; i < v.Count(); ++i) use(v.X(i), v.Y(i));
//
// Values from vectors are corrected as they are read (NaN 0, infinities
// +-2147483647), as a source corrects what it hands out. A view is valid
// until the list or its source changes.
class TkyxGraphLayer_DataPoints_Values {
public:
  TkyxGraphLayer_DataPoints_Values() = default;
  // ACount records side by side from ARecords on.
  static TkyxGraphLayer_DataPoints_Values OfRecords(const TkyxGraphLayer_DataPoint_Data* ARecords, int32_t ACount);
  // ACount values in each of two plain arrays, corrected on reading unless
  // ACorrect is false.
  static TkyxGraphLayer_DataPoints_Values OfArrays(const double* AX, const double* AY, int32_t ACount,
                                                   bool ACorrect = true);

  int32_t Count() const { return FCount; }
  double X(int32_t AIndex) const { return Read(FX, AIndex); }
  double Y(int32_t AIndex) const { return Read(FY, AIndex); }

  // The same reading with the layout (records, or arrays corrected or not)
  // fixed at compile time, for the loops over many points: AFunc is called
  // once with a reader that has X(i) and Y(i) as the view has, and reads
  // records as fast as the records themselves.
  template <ptrdiff_t AStride, bool ACorrect>
  class TReader {
  public:
    TReader(const char* AX, const char* AY) : FX(AX), FY(AY) {}
    double X(int32_t AIndex) const { return Get(FX, AIndex); }
    double Y(int32_t AIndex) const { return Get(FY, AIndex); }

  private:
    double Get(const char* ABase, int32_t AIndex) const {
      const double v = *reinterpret_cast<const double*>(ABase + static_cast<ptrdiff_t>(AIndex) * AStride);
      if constexpr (ACorrect) {
        if (!(v - v == 0)) return Correct(v);
      }
      return v;
    }
    const char* FX;
    const char* FY;
  };
  template <class F>
  void WithReader(F&& AFunc) const {
    if (FStride == static_cast<ptrdiff_t>(sizeof(double))) {
      if (FCorrect)
        AFunc(TReader<sizeof(double), true>(FX, FY));
      else
        AFunc(TReader<sizeof(double), false>(FX, FY));
      return;
    }
    // Records (or an empty view): never corrected.
    AFunc(TReader<sizeof(TkyxGraphLayer_DataPoint_Data), false>(FX, FY));
  }

private:
  double Read(const char* ABase, int32_t AIndex) const {
    const double v = *reinterpret_cast<const double*>(ABase + static_cast<ptrdiff_t>(AIndex) * FStride);
    // v - v is 0 exactly for finite values.
    if (FCorrect && !(v - v == 0)) return Correct(v);
    return v;
  }
  static double Correct(double AValue);

  const char* FX = nullptr;
  const char* FY = nullptr;
  ptrdiff_t FStride = 0;
  int32_t FCount = 0;
  bool FCorrect = false;
};

class TkyxGraphLayer_DataPoint;

// The overridable class operations of a point class, in slot order: a list
// creates its point elements through its point class.
struct TkyxGraphLayer_DataPointClassRec {
  // Creates (and constructs completely) an element for the list.
  TkyxGraphLayer_DataPoint* (*Create)(TkyxGraphLayer_DataPoints* ADataPoints);
};
using TkyxGraphLayer_DataPointClass = const TkyxGraphLayer_DataPointClassRec*;

// A point element: a selectable element bound to one index of its list. Its
// owner is the graph (the owner of its list). Selectable in view mode only.
class TkyxGraphLayer_DataPoint : public TkyxGraphSelectableElement {
  KYX_DECLARE_CLASS(TkyxGraphLayer_DataPoint, TkyxGraphSelectableElement)
public:
  // The list must exist (assertion) and must not be being destroyed
  // (EkyxDestroyInProgress). Unbound: DataIndex -1, no record.
  explicit TkyxGraphLayer_DataPoint(TkyxGraphLayer_DataPoints* ADataPoints);
  ~TkyxGraphLayer_DataPoint() override;
  // Unbinds before the inherited steps, so that hiding the going element
  // leaves the record alone.
  void BeforeDestruction() override;

  // The class record whose Create makes this class's elements.
  static TkyxGraphLayer_DataPointClass ClassRef();

  // Published `DataIndex`, no declared default: the index of the bound
  // record. Setting it binds the element (it must not be position-locked:
  // assertion); an equal index does nothing; a negative one unbinds (name
  // "(n/a)"); otherwise the record is fetched and the element takes its
  // name; then DataIndexChangedHandle.
  int32_t DataIndexGet() const { return FDataIndex; }
  void DataIndexSet(int32_t AValue);
  // Published, read only: the Name of the list's data layer.
  std::string DataLayerGet() const;
  // Published, read only: the values at the drawn position (shift and the
  // layer's Y mapping included).
  TkyxMeasuredData DisplayDataXGet();
  TkyxMeasuredData DisplayDataYGet();

  // The data layer's axes.
  TkyxGraphLayer_Axis* AxisXGet() const;
  TkyxGraphLayer_Axis* AxisYGet() const;
  // Pixel position: X from the X axis plus the layer's ShiftX, Y through the
  // layer's DataToLineData and the Y axis; clamped to +-2147483647. The
  // setters write the record directly: no validation, no announcement.
  double CoordXGet();
  void CoordXSet(double AValue);
  double CoordYGet();
  void CoordYSet(double AValue);
  // The pixel position rounded to whole pixels (halves to even).
  TPoint PointGet();
  // The bound record; reading it unbound is an assertion failure.
  PkyxGraphLayer_DataPoint_Data DataGet() const;
  // Not being destroyed, a record bound, list assigned and 0 <= DataIndex <
  // list Count.
  bool DataValidGet() const;
  TkyxGraphLayer_DataPoints* DataPointsGet() const { return FDataPoints; }
  // The element's own name, or "<default name>; point #<index>" ("Point
  // #<index>" when the default name is empty) while it goes by its default.
  std::string FriendlyNameGet() const;
  // Four lines: the layer's caption (its name when empty), FriendlyName,
  // "<Y> (Y, <Y axis caption>)" and "at <X> (X, <X axis caption>)", the
  // values formatted by the axes' scale texts without options.
  std::string HintGet();
  bool PositionLockedGet() const { return FPositionLockCount > 0; }
  // The record's fields (the record must be bound: assertion).
  TkyxGraphLayer_DataPoint_Kind KindGet() const;
  void KindSet(TkyxGraphLayer_DataPoint_Kind AValue);
  TkyxGraphLayer_DataPoint_Shape ShapeGet() const;
  void ShapeSet(TkyxGraphLayer_DataPoint_Shape AValue);
  // Published `Visible`: the record's Visible while DataValid; reads false
  // and ignores writes otherwise.
  bool Visible() const override;
  void VisibleSet(bool AValue) override;

  // Moves the point to a pixel position through the data source: the new
  // values pass the source's DataValidate; closer than 1e-10 to the stored
  // ones in both: nothing; else they are stored and the source's
  // DataUpdatedHandle asked (false restores the old ones), and "Coords" is
  // announced (heard as "DisplayDataX" and "DisplayDataY").
  void CoordsSet(double AX, double AY);
  // X for the layer's X axis, Y for its Y axis; another axis fails with
  // EkyxCaseExpressionNotHandled ("DataVGet", "Invalid Axis"), none is an
  // assertion failure.
  TkyxMeasuredData DataVGet(TkyxGraphLayer_Axis* AAxis);
  // Drags the point by ATo - AFrom in its editable directions, staying at
  // least 2 pixels inside the plotting area on the side it would leave.
  void Shift(const TPoint& AFrom, const TPoint& ATo);
  // Counted; the first lock moves the element out of the list's shared slot
  // (it must be bound: assertion).
  void PositionLock();
  // The last unlock gives the element back: into the pool (unbound) when the
  // list has a shared element by then, else as the shared element.
  void PositionUnlock();
  // Fetches the record again while the index is within the list; otherwise
  // a locked element drops its record and keeps its index, and any other
  // binds to 0 (or -1 for an empty list).
  void Refresh();
  // The record's RangeUpdate.
  void RangeUpdate(double& AMinX, double& AMaxX, double& AMinY, double& AMaxY) const;
  // The list is its layer's editing-points list.
  bool IsEditingPoint() const;

  // Overrides of the selectable element.
  TCursor CursorGet() const override;
  TkyxGraphModes SelectableInModesGet() const override;
  void MouseCapturedHandle() override;
  void MouseCaptureReleasedHandle() override;
  // With d the graph selection's Distance: a vertical-line point is hit
  // within 2d vertically and d/2 horizontally, any other within a disc of d.
  bool MouseInSelection(const TPoint& APoint) override;
  // Locks when selected, unlocks when deselected, lets the layer re-check its
  // highlight, then the inherited handling.
  void SelectedHandle(bool ASelected) override;

protected:
  // Mirrors "Name" into the record, re-announces "Coords" as the two
  // display values, and lets only "DisplayDataX", "DisplayDataY" and
  // "Selected" reach the observers.
  void DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) override;
  // Called after each binding to another index; empty.
  virtual void DataIndexChangedHandle();
  // The record to bind for an index: the list's stored record there
  // (ERangeError outside the storage).
  virtual PkyxGraphLayer_DataPoint_Data DataRecordGet(int32_t AIndex);
  // The layer of the list (may be none).
  TkyxGraphLayer_Data* DataLayer() const;

private:
  friend class TkyxGraphLayer_DataPoints;

  // Binding as DataIndexSet; AForce binds again to the index it has (its
  // record was replaced).
  void DataIndexBind(int32_t AIndex, bool AForce);

  TkyxGraphLayer_DataPoints* FDataPoints = nullptr;
  int32_t FDataIndex = -1;
  PkyxGraphLayer_DataPoint_Data FData = nullptr;
  int32_t FPositionLockCount = 0;
};

// A point of an editing-points list: the displayed values are writable.
class TkyxGraphLayer_DataPointEditable : public TkyxGraphLayer_DataPoint {
  KYX_DECLARE_CLASS(TkyxGraphLayer_DataPointEditable, TkyxGraphLayer_DataPoint)
public:
  explicit TkyxGraphLayer_DataPointEditable(TkyxGraphLayer_DataPoints* ADataPoints);
  ~TkyxGraphLayer_DataPointEditable() override;

  static TkyxGraphLayer_DataPointClass ClassRef();

  // Published read-write, no declared default: CoordsSet with the pixel of
  // the value on its axis and the current pixel of the other direction.
  void DisplayDataXSet(TkyxMeasuredData AValue);
  void DisplayDataYSet(TkyxMeasuredData AValue);

protected:
  void DataIndexChangedHandle() override;
};

// Writes records through the list's point elements and reports how many.
using TkyxGraphLayer_DataPointsLoadProc =
    TMethod<void(TkyxGraphLayer_DataPoints* ADataPoints, int32_t& ACountLoaded)>;

// A curve's point records. The element owner is the graph; the layer is not
// owned. Capacity is the storage length; Count the records in use.
class TkyxGraphLayer_DataPoints : public TkyxGraphElement {
  KYX_DECLARE_CLASS(TkyxGraphLayer_DataPoints, TkyxGraphElement)
public:
  // ADataPointClass nil: DataPointClassDefaultGet.
  TkyxGraphLayer_DataPoints(TPersistent* AGraph, TkyxGraphLayer_Data* ADataLayer,
                            TkyxGraphLayer_DataPointClass ADataPointClass);
  // Frees the pool and the locked elements, then the shared element.
  ~TkyxGraphLayer_DataPoints() override;
  // Resolves the point class, then the element's steps.
  void AfterConstruction() override;

  // The point class of lists of this class: TkyxGraphLayer_DataPoint.
  virtual TkyxGraphLayer_DataPointClass DataPointClassDefaultGet() const;
  TkyxGraphLayer_DataPointClass DataPointClassGet() const { return FDataPointClass; }

  // The storage length. A different length: CapacityChange, then the locked
  // elements (and the shared one) are refreshed.
  int32_t CapacityGet() const { return static_cast<int32_t>(FPoints.size()); }
  void CapacitySet(int32_t AValue);
  int32_t Count() const { return CountGet(); }
  virtual int32_t CountGet() const;
  TkyxGraphLayer_Data* DataLayer() const { return FDataLayer; }
  // The shared element, taken from the pool or created on demand.
  TkyxGraphLayer_DataPoint* DataPointGet();

  // Capacity := 0. Locked elements keep their indices, without records
  // until the list holds them again (the list's "*" refreshes them).
  void Clear();
  // Insert at Count; a failing insertion is tried once more.
  TkyxGraphLayer_DataPoint* Add();
  // Count + 1 (the storage doubles the count when full), the records from
  // AIndex on move up, an empty record (Active, Visible) at AIndex; returns
  // the shared element bound to AIndex. Locked elements keep their indices.
  TkyxGraphLayer_DataPoint* Insert(int32_t AIndex);
  // Appends a point at a pixel position (NaN 0, infinities +-2147483647).
  TkyxGraphLayer_DataPoint* CoordAdd(double ACoordX, double ACoordY);
  // Inserts a point with data values (corrected as CoordAdd's).
  void DataInsert(TkyxMeasuredData ADataX, TkyxMeasuredData ADataY, int32_t AIndex);
  // Removes the record at AIndex (0 .. Count - 1; ERangeError otherwise).
  void PointDelete(int32_t AIndex);
  // The procedure (assertion) writes the records; Count becomes the number
  // it reports, which may not exceed the capacity (assertion); the locked
  // elements then fetch their records again.
  void Load(const TkyxGraphLayer_DataPointsLoadProc& ALoadProc);
  // A locked element bound to AIndex (the first in lock order), else the
  // shared element bound to AIndex.
  TkyxGraphLayer_DataPoint* PointGet(int32_t AIndex);
  // Binary search by X over records sorted by X between the two indices
  // (from <= to: assertion); of two neighbours the nearer in X pixels, a tie
  // going to the higher index. Always true.
  bool DataXIndexGet(TkyxMeasuredData ADataX, int32_t AFromIndex, int32_t AToIndex, int32_t& APointIndex);
  // Within the axes' visible ranges: the point nearest the middle of the X
  // range, the first at or after its start and the first after its end
  // (-1 when none); false, outputs untouched, when no point is visible.
  virtual bool Find(TkyxMeasuredData ADataXFrom, TkyxMeasuredData ADataXTo, int32_t& AIndexCenter,
                    int32_t& AIndexMin, int32_t& AIndexMax);
  // The point nearest in pixels to the position (by X alone when a Y is
  // 2147483647), searching around the X neighbour up to the selection
  // distance in X; false for an empty list.
  virtual bool FindNearest(TkyxMeasuredData ADataX, TkyxMeasuredData ADataY, int32_t& AIndex, double& ADistance);
  // Widens the bounds by every record (starting from point 0's values for a
  // reset direction); false, bounds untouched, for an empty list.
  bool RangeUpdate(double& AMinX, double& AMaxX, double& AMinY, double& AMaxY, bool AResetX, bool AResetY);
  // Sorts the records in use by ascending X; locked elements keep indices.
  void Sort();
  // The layer is assigned and this list is its editing-points list.
  bool IsEditing() const;
  // The stored record at AIndex, in use or not (ERangeError outside the
  // storage).
  PkyxGraphLayer_DataPoint_Data RecordAt(int32_t AIndex);
  // The values of the Count points in use: the records.
  virtual TkyxGraphLayer_DataPoints_Values ValuesGet();
  // The X and Y of the points in use, in list order: their values, or with
  // AByCoords their pixel positions as CoordXGet and CoordYGet give them
  // (which needs the layer: assertion). Read through ValuesGet.
  void ValuesCopy(bool AByCoords, std::vector<double>& AX, std::vector<double>& AY);

protected:
  // The storage gets the new length; the count is cut to it.
  virtual void CapacityChange(int32_t ANewCapacity);
  // Find over the given values.
  bool FindIn(const TkyxGraphLayer_DataPoints_Values& AValues, TkyxMeasuredData ADataXFrom,
              TkyxMeasuredData ADataXTo, int32_t& AIndexCenter, int32_t& AIndexMin, int32_t& AIndexMax);
  // The same capacity, a copy of every record (names included) and the
  // same Count; then "*".
  void AssignToInternal(TPersistent* ADest) override;
  // On "*" from the list itself: passes it on, then refreshes the locked
  // elements and the shared one.
  void DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) override;

  int32_t FCount = 0;
  TkyxGraphLayer_DataPointClass FDataPointClass = nullptr;
  TkyxGraphLayer_DataPoint* FDataPoint = nullptr;
  TkyxGraphLayer_Data* FDataLayer = nullptr;
  TkyxObjectList* FLocked = nullptr;
  TArrayOfkyxGraphLayer_DataPoint_Data FPoints;
  TkyxObjectList* FPool = nullptr;

private:
  friend class TkyxGraphLayer_DataPoint;

  // Count + 1; the storage doubles the new count when it is full.
  void CountGrow();
  // Locked elements and the shared element fetch their records again.
  void LockedRefresh();
  // A created element was freed elsewhere: forget it.
  void DataPointFreed(TObject* Sender);
  TkyxGraphLayer_AxisLine_Base* AxisLineXGet() const;
  TkyxGraphLayer_AxisLine_Base* AxisLineYGet() const;
};

// Picks the point elements out of a collection of selectable elements (the
// graph's selection, for one).
using TkyxGraphLayer_DataPointFilter = TkyxFilter<TkyxGraphSelectableElement*>::_tTarget<TkyxGraphLayer_DataPoint*>;

}  // namespace kyx
