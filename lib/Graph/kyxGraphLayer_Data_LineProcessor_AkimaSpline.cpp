// The spline processor and its pool of pixel-column records (declared with
// the other processors in kyxGraphLayer_Data_LineProcessor.h).

#include <algorithm>
#include <cstdint>
#include <string>

#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "lib/Graph/kyxGraphLayer_Data_LineProcessor.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Lists.h"

namespace kyx {

// ---------------------------------------------------------------------------
// TkyxPixelsRecords

TkyxPixelsRecords::~TkyxPixelsRecords() { delete FPixels; }

void TkyxPixelsRecords::CapacitySet(int32_t AValue) {
  if (FPixels == nullptr) FPixels = new TObjectList(true);
  FPixels->SetCapacity(2 * AValue);
  for (int32_t i = FPixels->Capacity(); i > 0; --i) FPixels->Add(new TkyxPixelsRecord());
}

int32_t TkyxPixelsRecords::CountGet() const { return FPixels == nullptr ? 0 : FPixels->Count(); }

TkyxPixelsRecord* TkyxPixelsRecords::ItemGet(int32_t AIndex) const {
  if (FPixels == nullptr) throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
  return static_cast<TkyxPixelsRecord*>(FPixels->Items(AIndex));
}

void TkyxPixelsRecords::Clear() {
  if (FPixels != nullptr) FPixels->Clear();
}

// ---------------------------------------------------------------------------
// TkyxGraphLayer_Data_LineProcessor_AkimaSpline

namespace {

constexpr int32_t CAkimaSplinePointsMin = 5;

// Takes one sampled row into a column record.
void AkimaSplineColumnTake(TkyxPixelsRecord& ARecord, int32_t ARow) {
  ARecord.FinishSet(ARow);
  if (!ARecord.DefinedGet()) {
    ARecord.DefinedSet(true);
    ARecord.StartSet(ARow);
    ARecord.MinSet(ARow);
    ARecord.MaxSet(ARow);
  } else {
    ARecord.MinSet(std::min(ARecord.MinGet(), ARow));
    ARecord.MaxSet(std::max(ARecord.MaxGet(), ARow));
  }
}

}  // namespace

const TkyxGraphLayer_Data_LineProcessor_Instructions& TkyxGraphLayer_Data_LineProcessor_AkimaSpline::PointsGet(
    std::vector<int32_t>& ADataPointsVisibleIndices) {
  TkyxGraphLayer_DataPoints* points = FOwner->DataPointsGet();
  if (points == nullptr || points->Count() < CAkimaSplinePointsMin)
    AssertFailed(nullptr, CkyxGraphLayer_Data_LineProcessor_Module, __LINE__);

  FInstructions.clear();
  FInstructionCount = 0;
  FDataPointsVisibleIndices.clear();
  FDataPointsVisibleCount = 0;

  int32_t start = -1, finish = -1, rangeFrom = 0, rangeTo = 0;
  if (RangesInit(start, finish, rangeFrom, rangeTo)) {
    const int64_t x0 = DataPointPixelGet(points, start).X;
    const int64_t span = DataPointPixelGet(points, finish).X - x0;

    FDataPointsVisibleIndices.resize(static_cast<size_t>(finish - start + 1));
    int32_t* visible = FDataPointsVisibleIndices.data();
    for (int32_t i = start; i <= finish; ++i) visible[i - start] = i;
    FDataPointsVisibleCount = static_cast<int32_t>(FDataPointsVisibleIndices.size());

    // Columns from x0 to x0 + span are sampled, but only those from the one
    // left of the plot to the one right of it can add an instruction: the
    // rest is clipped away. Sampling just those keeps the work and the pool
    // bounded by the plot width however far a deep zoom puts the outer
    // points. A range within one column (span 0) keeps that column: its
    // points draw as one vertical run.
    const int64_t columnFrom = std::max<int64_t>(x0, int64_t{FGraphRect.Left} - 1);
    const int64_t columnTo = std::min<int64_t>(x0 + span, int64_t{FGraphRect.Right} + 1);
    if (columnFrom <= columnTo) {
      // Record k stands for column columnFrom + k.
      TkyxPixelsRecords pool;
      pool.CapacitySet(static_cast<int32_t>(columnTo - columnFrom + 1));

      // Start and Finish are within the points in use (RangesInit). The
      // pixels are taken a block at a time, in a loop of conversions alone,
      // then walked column by column.
      const TkyxGraphLayer_DataPoints_Values values = points->ValuesGet();
      constexpr int32_t CBlock = 256;
      TPoint pixels[CBlock + 1];
      pixels[CBlock] = MappedPixelGet(values.X(start), values.Y(start));
      TkyxPixelsRecord* record = nullptr;
      int64_t recordColumn = columnFrom - 1;
      auto take = [&](int64_t AColumn, int32_t ARow) {
        if (AColumn != recordColumn) {
          record = pool.ItemGet(static_cast<int32_t>(AColumn - columnFrom));
          recordColumn = AColumn;
        }
        AkimaSplineColumnTake(*record, ARow);
      };
      for (int32_t blockFrom = start; blockFrom < finish; blockFrom += CBlock) {
        const int32_t blockCount = std::min(CBlock, finish - blockFrom);
        // The block's first point is the last one's successor: pixels[0]
        // carries on from the previous block's last pixel.
        const TPoint carried = pixels[CBlock];
        MappedPixelsGet(values, blockFrom + 1, blockCount, pixels);
        TPoint p = carried;
        for (int32_t k = 0; k < blockCount; ++k) {
          const TPoint q = pixels[k];
          // A pair out of X order adds no column; a point out of order lands
          // outside the sampled columns and is left out, the rest of the line
          // is drawn.
          const int64_t jFrom = std::max<int64_t>(p.X, columnFrom);
          const int64_t jTo = std::min<int64_t>(q.X, columnTo);
          for (int64_t j = jFrom; j <= jTo; ++j) {
            if (j == p.X) {
              take(j, p.Y);
              // Both points in one column: the second one's row counts too,
              // or a last point sharing the column with the one before it
              // would never be drawn.
              if (j == q.X) take(j, q.Y);
            } else if (j == q.X) {
              take(j, q.Y);
            } else {
              take(j, MappedYToPixel(FOwner->DataInterpolate(PixelXToData(static_cast<double>(j)))));
            }
          }
          p = q;
        }
        pixels[CBlock] = p;
      }

      const int32_t columns = static_cast<int32_t>(columnTo - columnFrom);
      FInstructions.resize(4 * (static_cast<size_t>(columns) + 1));
      for (int32_t k = 0; k <= columns; ++k) {
        const TkyxPixelsRecord& record = *pool.ItemGet(k);
        if (!record.DefinedGet()) continue;
        const int32_t x = static_cast<int32_t>(columnFrom + k);
        if (record.MinGet() != record.MaxGet())
          SegmentAdd(FInstructions, TPoint(x, record.MinGet()), TPoint(x, record.MaxGet()), FInstructionCount);
        if (k < columns) {
          const TkyxPixelsRecord& next = *pool.ItemGet(k + 1);
          if (next.DefinedGet())
            SegmentAdd(FInstructions, TPoint(x, record.FinishGet()), TPoint(x + 1, next.StartGet()),
                       FInstructionCount);
        }
      }
    }
  }
  FInstructions.resize(static_cast<size_t>(FInstructionCount));
  ADataPointsVisibleIndices = FDataPointsVisibleIndices;
  return FInstructions;
}

}  // namespace kyx
