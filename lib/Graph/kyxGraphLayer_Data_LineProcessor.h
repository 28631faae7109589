#pragma once
// Line processors: they turn the points of one data line into the pen moves
// that the line layer draws. The moves are device-pixel MoveTo and LineTo
// instructions clipped to the plot rectangle, with a bounded number of
// instructions per pixel column however many points the line has, and the
// indices of the points whose markers are drawn.
//
// The straight processor (TkyxGraphLayer_Data_LineProcessor_Normal) draws
// straight or stepped lines and has two roads to the same kind of result:
//  - as a points processor, a data source streams the visible points into it
//    as plain numbers and it reduces them column by column:
//
//      IRef<IkyxGraphLayer_Data_LineProcessor> p =
//          MakeRef<TkyxGraphLayer_Data_LineProcessor_Normal>(line, graphRect);
//      if (auto pp = p.As<IkyxGraphDataSource_PointsProcessor>(); pp && source->PointsProcessorAccept(pp))
//        draw(p->InstructionsGet(), p->DataPointsVisibleIndicesGet());
//
//  - otherwise from the line's point list: p->PointsGet(indices).
// The spline processor (TkyxGraphLayer_Data_LineProcessor_AkimaSpline)
// samples the line's spline once per pixel column; it shares the base class,
// the clipping and the instruction emission.
//
// A processor lives for one rebuild of a line's instructions. Instruction
// lists start with the reserve of the pass and grow when a dense line needs
// more. User-interface thread only, inside painting.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "lib/Common/kyxDisplaySettingsDefs.h"
#include "lib/Graph/kyxGraphDataSource.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/Object.h"
#include "platform/rtl/TypInfo.h"
#include "platform/rtl/Types.h"

namespace kyx {

class TObjectList;
class TkyxGraphLayer_Data_Line;
class TkyxGraphLayer_DataPoints;
class TkyxGraphLayer_DataPoints_Values;

// The module name that the processors' consistency checks report.
extern const char* const CkyxGraphLayer_Data_LineProcessor_Module;

enum TkyxGraphLayer_Data_LineProcessor_PointAction : uint8_t {
  kyxgldlppaNone,    // never emitted; the painter rejects it
  kyxgldlppaMoveTo,  // move the pen without drawing
  kyxgldlppaLineTo   // draw from the pen position to the point
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxGraphLayer_Data_LineProcessor_PointAction)

struct TkyxGraphLayer_Data_LineProcessor_Instruction {
  TkyxGraphLayer_Data_LineProcessor_PointAction Action = kyxgldlppaNone;
  TPoint Point;  // device pixels of the graph canvas

  friend bool operator==(const TkyxGraphLayer_Data_LineProcessor_Instruction&,
                         const TkyxGraphLayer_Data_LineProcessor_Instruction&) = default;
};

// Every list begins with a MoveTo; a LineTo follows a MoveTo or a LineTo.
using TkyxGraphLayer_Data_LineProcessor_Instructions = std::vector<TkyxGraphLayer_Data_LineProcessor_Instruction>;

// How the line layer reaches a processor. The lists returned stay valid while
// the processor lives; the line layer copies what it keeps.
class IkyxGraphLayer_Data_LineProcessor : public virtual IInterface {
public:
  // The indices of the points whose markers are drawn (after a points pass).
  virtual const std::vector<int32_t>& DataPointsVisibleIndicesGet() = 0;
  // The instructions (after a points pass).
  virtual const TkyxGraphLayer_Data_LineProcessor_Instructions& InstructionsGet() = 0;
  // Builds the instructions and visible indices from the owner's point list,
  // or returns the stored ones when they exist.
  virtual const TkyxGraphLayer_Data_LineProcessor_Instructions& PointsGet(
      std::vector<int32_t>& ADataPointsVisibleIndices) = 0;
};

// The base of both processors: the owner's coordinates, the visible range,
// clipping to the plot rectangle and the emission of instructions.
class TkyxGraphLayer_Data_LineProcessor : public TInterfacedObject, public virtual IkyxGraphLayer_Data_LineProcessor {
public:
  // Takes the axis lines of the owner's X and Y axes; AOwner must be given
  // (consistency check).
  TkyxGraphLayer_Data_LineProcessor(TkyxGraphLayer_Data_Line* AOwner, const TRect& AGraphRect);
  ~TkyxGraphLayer_Data_LineProcessor() override;

  const std::vector<int32_t>& DataPointsVisibleIndicesGet() override;
  const TkyxGraphLayer_Data_LineProcessor_Instructions& InstructionsGet() override;

  // Clips the pixel segment AFrom-ATo and appends its instructions at ACount,
  // which it advances; the list grows when it is full.
  virtual void SegmentAdd(TkyxGraphLayer_Data_LineProcessor_Instructions& AInstructions, const TPoint& AFrom,
                          const TPoint& ATo, int32_t& ACount);

  // The point index range (one point at or beyond each edge) and the pixel
  // column range to scan; false when nothing is to be drawn.
  bool RangesInit(int32_t& AStartIndex, int32_t& AFinishIndex, int32_t& ARangeFrom, int32_t& ARangeTo);
  // The pixel position (Point) of point AIndex of APoints, the owner's list.
  TPoint DataPointPixelGet(TkyxGraphLayer_DataPoints* APoints, int32_t AIndex) const;
  // Start and Finish of the visible index range, -1 when there is none.
  void DataPointsVisibleRangeGet(int32_t& AStartIndex, int32_t& AFinishIndex);

  // --- Geometry against the plot rectangle (right and bottom edges outside)
  bool PointInside(const TPoint& APoint) const { return PointInside(FGraphRect, APoint); }
  bool EdgeCrossingGet(const TPoint& AP, const TPoint& AQ, TPoint& ACrossing, bool AForward) const {
    return EdgeCrossingGet(FGraphRect, AP, AQ, ACrossing, AForward);
  }
  bool SegmentClip(const TPoint& AP, const TPoint& AQ, TPoint& AStart, TPoint& AEnd) const {
    return SegmentClip(FGraphRect, AP, AQ, AStart, AEnd);
  }
  static bool PointInside(const TRect& ARect, const TPoint& APoint) {
    return APoint.X >= ARect.Left && APoint.X < ARect.Right && APoint.Y >= ARect.Top && APoint.Y < ARect.Bottom;
  }
  // The crossing of P-Q with the first edge met: forward left, top, right,
  // bottom; backward the reverse. (2147483647, 2147483647) when none.
  static bool EdgeCrossingGet(const TRect& ARect, const TPoint& AP, const TPoint& AQ, TPoint& ACrossing,
                              bool AForward);
  // The part of P-Q inside the rectangle, in the segment's direction; false
  // when the segment misses it.
  static bool SegmentClip(const TRect& ARect, const TPoint& AP, const TPoint& AQ, TPoint& AStart, TPoint& AEnd);
  // True when B lies on the straight run A-C (vertical or horizontal, not
  // turning back); B then moves to C.
  static bool LineToMerge(const TPoint& AA, TPoint& AB, const TPoint& AC);
  // Appends a LineTo to APoint at ACount, or folds it into the last LineTo.
  static void LineToAdd(TkyxGraphLayer_Data_LineProcessor_Instructions& AInstructions, const TPoint& APoint,
                        int32_t& ACount);
  // Writes one instruction at ACount (the list's used length, at most its
  // size); the list grows past its reserve when it is full.
  static void InstructionAdd(TkyxGraphLayer_Data_LineProcessor_Instructions& AInstructions,
                             TkyxGraphLayer_Data_LineProcessor_PointAction AAction, const TPoint& APoint,
                             int32_t& ACount);
  // Above 2147483647: 2147483647; below -2147483647: -2147483647; else
  // rounded to the nearest integer, ties to even (NaN gives 0).
  static int32_t CoordRound(double AValue) {
    if (AValue > 2147483647.0) return 2147483647;
    if (AValue < -2147483647.0) return -2147483647;
    if (std::isnan(AValue)) return 0;
    // Within +-2^31, adding and taking off 1.5 x 2^52 leaves the nearest
    // integer, halves to the even one (the rounding mode is never changed):
    // the same as the library's rounding, without a call per pixel.
    constexpr double kRoundShift = 6755399441055744.0;
    return static_cast<int32_t>((AValue + kRoundShift) - kRoundShift);
  }

  // --- Conversions through the owner's axis lines and data mappings
  int32_t DataXToPixel(TkyxMeasuredData AData) const;
  TkyxMeasuredData PixelXToData(double ACoord) const;
  int32_t DataYToPixel(TkyxMeasuredData AData) const;
  TkyxMeasuredData PixelYToData(double ACoord) const;

  TkyxGraphLayer_Data_Line* OwnerGet() const { return FOwner; }
  const TRect& GraphRectGet() const { return FGraphRect; }

protected:
  // Takes both axis lines' mappings and the owner's Y shift and smoothing;
  // every pass over the points begins with it (RangesInit, ProcessBegin).
  void MappingsTake();
  // DataXToPixel and DataYToPixel through the mappings taken: the same
  // pixels while the axes and the owner stay as they were.
  int32_t MappedXToPixel(TkyxMeasuredData AData) const {
    return CoordRound(FMappingX.DataToCoord(AData) + FShiftX);
  }
  int32_t MappedYToPixel(TkyxMeasuredData AData) const {
    return CoordRound(FMappingY.DataToCoord(FLineDataPlain ? AData + FLineDataShiftY : LineDataGet(AData)));
  }
  TPoint MappedPixelGet(TkyxMeasuredData AX, TkyxMeasuredData AY) const {
    return {MappedXToPixel(AX), MappedYToPixel(AY)};
  }
  // The pixels of ACount points from AFrom on, as MappedPixelGet gives
  // them, in a loop that keeps the mappings at hand.
  void MappedPixelsGet(const TkyxGraphLayer_DataPoints_Values& AValues, int32_t AFrom, int32_t ACount,
                       TPoint* APixels) const;
  // The owner's line value of AData (smoothing and shift).
  TkyxMeasuredData LineDataGet(TkyxMeasuredData AData) const;

  TkyxGraphAxisLineMapping FMappingX;
  TkyxGraphAxisLineMapping FMappingY;
  // No smoothing: a line value is the value plus the shift.
  bool FLineDataPlain = false;
  TkyxMeasuredData FLineDataShiftY = 0;
  TkyxGraphLayer_AxisLine_Base* FAxisLineX = nullptr;
  TkyxGraphLayer_AxisLine_Base* FAxisLineY = nullptr;
  TkyxGraphLayer_Data_Line* FOwner = nullptr;
  TRect FGraphRect;
  // [0] (Left, Top), [1] (Left, Bottom), [2] (Right, Top), [3] (Right, Bottom)
  TPoint FGraphRectPoints[4];
  int32_t FDataPointsVisibleCount = 0;
  std::vector<int32_t> FDataPointsVisibleIndices;
  int32_t FInstructionCount = 0;
  TkyxGraphLayer_Data_LineProcessor_Instructions FInstructions;
  // The owner's ShiftX, taken at creation.
  double FShiftX = 0;
};

// The straight processor: straight or stepped lines, from a points pass or
// from the owner's point list.
class TkyxGraphLayer_Data_LineProcessor_Normal : public TkyxGraphLayer_Data_LineProcessor,
                                                 public IkyxGraphDataSource_PointsProcessor {
public:
  using TkyxGraphLayer_Data_LineProcessor::TkyxGraphLayer_Data_LineProcessor;

  struct _tPoints {
    TPoint Original;  // the point itself
    TPoint Adjusted;  // where the polyline crosses the rectangle's edge towards it
    // The point that is drawn: Original inside, Adjusted outside.
    TPoint& toUse(bool AIsOutOfRange) { return AIsOutOfRange ? Adjusted : Original; }
    const TPoint& toUse(bool AIsOutOfRange) const { return AIsOutOfRange ? Adjusted : Original; }
  };
  struct _tPointInfo {
    bool IsOutOfRange = false;
    bool IsValid = false;
    _tPoints Points;
  };

  // In stepped mode a segment whose ends differ in X goes through the corner
  // (To.X, From.Y); everything else follows the base rule.
  void SegmentAdd(TkyxGraphLayer_Data_LineProcessor_Instructions& AInstructions, const TPoint& AFrom,
                  const TPoint& ATo, int32_t& ACount) override;
  const TkyxGraphLayer_Data_LineProcessor_Instructions& PointsGet(
      std::vector<int32_t>& ADataPointsVisibleIndices) override;

  // --- Points processor
  double DataXMaxGet() override;
  double DataXMinGet() override;
  void ProcessEnd() override;
  void ProcessBegin(int32_t ACount) override;
  void PointProcess(const TkyxGraphDataSource_PointsProcessor_Context_Arg& AContext) override;

protected:
  // Draws the open column: enter, then the extremes in the order they came.
  void ColumnFlush();
  // Makes the column of AX the open one (its data X bounds).
  void ColumnOpen(TkyxMeasuredData AX);
  // The first point of a pass, or a point of another column than the open
  // one: flushes the open column and opens AX's.
  [[gnu::noinline]] void ColumnNext(TkyxMeasuredData AX, TkyxMeasuredData AY);
  // More markers than the count given to ProcessBegin (assertion).
  [[noreturn, gnu::cold, gnu::noinline]] void MarkerOverflow();
  // Joins the pending point to AQ and makes AQ the pending point.
  void PointAdd(const TPoint& AQ);

  int32_t FDataPointProcessedCount = 0;
  TkyxMeasuredData FDataBoundXMin = 0;
  TkyxMeasuredData FDataBoundXMax = 0;
  TkyxMeasuredData FDataBoundYMin = 0;
  TkyxMeasuredData FDataBoundYMax = 0;
  TkyxMeasuredData FDataXPixelStart = 0;
  TkyxMeasuredData FDataXPixelEnd = 0;
  TkyxMeasuredData FDataYEnter = 0;
  TkyxMeasuredData FDataYMax = 0;
  int32_t FDataYMaxIndex = 0;
  TkyxMeasuredData FDataYMin = 0;
  int32_t FDataYMinIndex = 0;
  TkyxMeasuredData FDataYLeave = 0;
  _tPointInfo FPointInfoLast;
  int32_t FXMax = 0;
  int32_t FXMin = 0;
  bool FStepped = false;
};

// The spline processor: one sampled row per pixel column between the first
// and the last visible point, each column reduced to its vertical run.
class TkyxGraphLayer_Data_LineProcessor_AkimaSpline : public TkyxGraphLayer_Data_LineProcessor {
public:
  using TkyxGraphLayer_Data_LineProcessor::TkyxGraphLayer_Data_LineProcessor;

  const TkyxGraphLayer_Data_LineProcessor_Instructions& PointsGet(
      std::vector<int32_t>& ADataPointsVisibleIndices) override;
};

// One pixel column of the spline sampling. A new record is undefined with
// all rows 0.
class TkyxPixelsRecord : public TObject {
public:
  bool DefinedGet() const { return FDefined; }
  void DefinedSet(bool AValue) { FDefined = AValue; }
  int32_t StartGet() const { return FStart; }
  void StartSet(int32_t AValue) { FStart = AValue; }
  int32_t FinishGet() const { return FFinish; }
  void FinishSet(int32_t AValue) { FFinish = AValue; }
  int32_t MinGet() const { return FMin; }
  void MinSet(int32_t AValue) { FMin = AValue; }
  int32_t MaxGet() const { return FMax; }
  void MaxSet(int32_t AValue) { FMax = AValue; }

private:
  bool FDefined = false;  // the column received at least one row
  int32_t FStart = 0;     // first row received
  int32_t FFinish = 0;    // last row received
  int32_t FMin = 0;       // smallest row received
  int32_t FMax = 0;       // largest row received
};

// The pool of column records, all made in one go before the sampling.
class TkyxPixelsRecords : public TObject {
public:
  ~TkyxPixelsRecords() override;
  // Reserves 2 x AValue slots and fills each with an empty record.
  void CapacitySet(int32_t AValue);
  // 0 before the list exists.
  int32_t CountGet() const;
  // The list's own index check applies.
  TkyxPixelsRecord* ItemGet(int32_t AIndex) const;
  // Removes and frees every record.
  void Clear();

private:
  // Owns its records; made on first use.
  TObjectList* FPixels = nullptr;
};

}  // namespace kyx
