/*
 * Serves a curve held as two shared vectors to the graph. DataSetup stores references and rewinds
 * the cursor; drawing then goes through PointsProcessorAccept, while a point list of the series'
 * own class asks the source for count, values and records by index. Another kind of list gets a
 * copy through DataPointsInit and DataPointsLoad, after which the source lets go of the vectors.
 * First, Next and DataInit work on the cursor, and the searches and record reads rewind it when it
 * stands at the end. At start-up the series source is registered under its kind name.
 */
#include "lib/Graph/kyxGraphData_DataSeries.h"

#include <cmath>

#include "lib/Common/kyxRegisteredClasses.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Graph/kyxGraphLayer_Data.h"
#include "lib/Math/kyxMath_Data.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {

const char* const CkyxGraphData_DataSeries_Module = "Graph/Sources/kyxGraphData_DataSeries";

namespace {

void DataSeriesCheck(bool ACondition, int ALine) {
  if (!ACondition) AssertFailed(nullptr, CkyxGraphData_DataSeries_Module, ALine);
}
// A macro, so that __LINE__ is that of the check itself; inside the function it would be the same
// line for every failure.
#define KYX_DATASERIES_CHECK(cond) DataSeriesCheck((cond), __LINE__)

// The manager passes this same text to DataSourceKindSet and compares DataSourceKindGet with it,
// so the two must stay equal.
constexpr const char* CDataSeriesKind = "DataSeries";
constexpr const char* CDataSeriesUnitName = "kyxGraphData_DataSeries";
constexpr const char* CEOFReached = "EOF reached";

// The vector's memory; a vector without the buffer interface fails with
// the platform's interface-cast error.
const double* VectorMemoryGet(const IRef<IkyxVectorOfDouble>& AVector) {
  // The buffer reference ends with this function. The returned pointer is borrowed and good only
  // while someone else, here the source, keeps the vector alive.
  IRef<IkyxVectorOfDouble_Buffer> buffer = AVector.As<IkyxVectorOfDouble_Buffer>();
  if (!buffer) throw EIntfCastError("Interface not supported");
  return buffer->PDataGet();
}

// Gives each element class a plain function whose address can be stored in a class record, as
// ClassRef does.
template <class T>
TkyxGraphLayer_DataPoint* DataSeriesPointCreate(TkyxGraphLayer_DataPoints* ADataPoints) {
  return Create<T>(ADataPoints);
}

// The list's source as the vectors' owner: none is an assertion failure,
// another class the invalid-cast error.
TkyxGraphDataSource_Data_Base* DataSeriesSourceOf(TkyxGraphLayer_DataPoints* ADataPoints) {
  // A null list fails the cast too and so ends in the same invalid-cast error.
  auto* list = dynamic_cast<TkyxGraphLayer_DataPoints_DataSeries*>(ADataPoints);
  if (list == nullptr) throw EInvalidCast("Invalid class typecast");
  TkyxGraphDataSource_Data_Base* source = list->SourceGet();
  KYX_DATASERIES_CHECK(source != nullptr);
  return source;
}

}  // namespace

// --- TkyxGraphDataSource_Data_Base --------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphDataSource_Data_Base) {}

TkyxGraphDataSource_Data_Base::TkyxGraphDataSource_Data_Base(TPersistent* AOwner) : TkyxGraphDataSource(AOwner) {}

TkyxGraphDataSource_Data_Base::~TkyxGraphDataSource_Data_Base() = default;

double TkyxGraphDataSource_Data_Base::DataCorrect(double AValue) { return DataSourceValueCorrect(AValue); }

IRef<IkyxVectorOfDouble> TkyxGraphDataSource_Data_Base::DataXGet() const {
  KYX_DATASERIES_CHECK(FDataX != nullptr);
  return FDataX;
}

IRef<IkyxVectorOfDouble> TkyxGraphDataSource_Data_Base::DataYGet() const {
  KYX_DATASERIES_CHECK(FDataY != nullptr);
  return FDataY;
}

bool TkyxGraphDataSource_Data_Base::DataAssignedGet() const { return FDataX != nullptr && FDataY != nullptr; }

// The X order is not examined here: DataPointsLoad and PointsProcessorAccept check it while they
// walk the points.
void TkyxGraphDataSource_Data_Base::DataSetup(const IRef<IkyxVectorOfDouble>& AX, const IRef<IkyxVectorOfDouble>& AY) {
  KYX_DATASERIES_CHECK(AX != nullptr && AY != nullptr);
  KYX_DATASERIES_CHECK(AX->DimentionGet() == AY->DimentionGet());
  FDataX = AX;
  FDataY = AY;
  FIndex = 0;
}

std::string TkyxGraphDataSource_Data_Base::DataPointNameGet(int32_t AIndex) {
  (void)AIndex;
  return {};
}

bool TkyxGraphDataSource_Data_Base::EOFGet() const {
  if (!DataAssignedGet()) {
    // Without vectors the cursor is rewound, as First would.
    FIndex = 0;
    return true;
  }
  // With 3 points the cursor is inside at 0, 1 and 2 and at the end at 3. Empty vectors are at the
  // end at once, because 0 >= 0.
  return FIndex < 0 || FIndex >= FDataX->DimentionGet();
}

void TkyxGraphDataSource_Data_Base::First() { FIndex = 0; }

void TkyxGraphDataSource_Data_Base::Next() {
  if (EOFGet()) throw Exception(CEOFReached);
  ++FIndex;
  // Stepping off the last point drops the vectors: with 3 points the step from 2 to 3 does it,
  // since 3 > 2. Whoever walks the cursor must have taken the values by then, because DataXGet and
  // DataYGet assert afterwards.
  if (FIndex > FDataX->DimentionGet() - 1) DataRelease();
}

void TkyxGraphDataSource_Data_Base::DataRelease() {
  FDataX.reset();
  FDataY.reset();
  FIndex = -1;
  // Called last, so an override already finds the source without vectors and the cursor at -1.
  DataReleased();
}

void TkyxGraphDataSource_Data_Base::DataReleased() {}

double TkyxGraphDataSource_Data_Base::DataXAt(int32_t AIndex) const {
  return DataCorrect(DataXGet()->ElementGet(AIndex));
}

double TkyxGraphDataSource_Data_Base::DataYAt(int32_t AIndex) const {
  return DataCorrect(DataYGet()->ElementGet(AIndex));
}

// The view is built on the vectors' own memory, so it must not be used after DataRelease or after
// another DataSetup.
TkyxGraphLayer_DataPoints_Values TkyxGraphDataSource_Data_Base::ValuesGet() const {
  if (!DataAssignedGet()) return {};
  const int32_t count = FDataX->DimentionGet();
  // DataSetup compared the counts once, but the vectors are shared with their maker. The view
  // reads both arrays up to one count, so they are compared again.
  KYX_DATASERIES_CHECK(count == FDataY->DimentionGet());
  // Returns before VectorMemoryGet, so an empty vector is not asked for its memory.
  if (count == 0) return {};
  return TkyxGraphLayer_DataPoints_Values::OfArrays(VectorMemoryGet(FDataX), VectorMemoryGet(FDataY), count);
}

// Fills the record for the cursor's point and leaves the cursor where it is; moving on is up to
// the caller through Next. Kind, Shape and Name are not touched.
void TkyxGraphDataSource_Data_Base::DataInit(TkyxGraphLayer_DataPoint* ADataPoint) {
  if (EOFGet()) throw Exception(CEOFReached);
  PkyxGraphLayer_DataPoint_Data data = ADataPoint->DataGet();
  data->ID = FIndex;
  data->X = DataXAt(FIndex);
  data->Y = DataYAt(FIndex);
  data->Visible = true;
  data->Active = true;
}

bool TkyxGraphDataSource_Data_Base::DataPointsCompatibleCheck(TkyxGraphLayer_DataPoints* ADataPoints) {
  return dynamic_cast<TkyxGraphLayer_DataPoints_DataSeries*>(ADataPoints) != nullptr;
}

TkyxGraphLayer_DataPoints* TkyxGraphDataSource_Data_Base::DataPointsCreate(TPersistent* AGraph,
                                                                           TkyxGraphLayer_Data* ADataLayer) {
  return Create<TkyxGraphLayer_DataPoints_DataSeries>(AGraph, ADataLayer,
                                                      TkyxGraphLayer_DataPoint_DataSeries::ClassRef());
}

void TkyxGraphDataSource_Data_Base::DataPointsInit(TkyxGraphLayer_DataPoints* ADataPoints) {
  KYX_DATASERIES_CHECK(ADataPoints != nullptr);
  // The series list reads the vectors themselves: nothing to copy. Its
  // elements fetch their records again when the layer announces the reload.
  if (DataPointsCompatibleCheck(ADataPoints)) return;
  First();
  if (EOFGet()) {
    ADataPoints->Clear();
    return;
  }
  // DataPointsLoad writes records 0 to count - 1 through RecordAt, so the capacity is set to the
  // full count before the load starts.
  ADataPoints->CapacitySet(FDataX->DimentionGet());
  ADataPoints->Load(TkyxGraphLayer_DataPointsLoadProc::Of(this, &TkyxGraphDataSource_Data_Base::DataPointsLoad));
}

void TkyxGraphDataSource_Data_Base::DataPointsLoad(TkyxGraphLayer_DataPoints* ADataPoints, int32_t& ACountLoaded) {
  // Set first, so that the early return reports no points; the real count is stored only after the
  // last record was written.
  ACountLoaded = 0;
  First();
  if (EOFGet()) return;
  KYX_DATASERIES_CHECK(FIndex == 0);
  const int32_t count = FDataX->DimentionGet();
  const TkyxGraphLayer_DataPoints_Values values = ValuesGet();
  // The records are written where the point elements would write them:
  // binding the shared element to every index would only add the cost of
  // the binding.
  double previousX = values.X(0);
  for (int32_t i = 0; i < count; ++i) {
    TkyxGraphLayer_DataPoint_Data& data = *ADataPoints->RecordAt(i);
    data.Active = true;
    data.Visible = true;
    data.Kind = kyxgldpkNone;
    data.Shape = kyxgldpsDefault;
    data.ID = i;
    data.X = values.X(i);
    data.Y = values.Y(i);
    data.Name = DataPointNameGet(i);
    // Equal neighbours pass, a step back does not: X of 1, 1, 2 is accepted, X of 1, 3, 2 fails at
    // i = 2. The first point is compared with itself.
    KYX_DATASERIES_CHECK(data.X >= previousX);
    previousX = data.X;
  }
  ACountLoaded = count;
  // Walking past the end releases the vectors: the copy holds the points now.
  FIndex = count - 1;
  // The values view points into memory this source no longer holds after this call, so nothing may
  // read it from here on.
  Next();
}

// Sends the visible part of the curve to AProcessor, bracketed by ProcessBegin and ProcessEnd.
// Points are read by index and Next is not called, so the vectors stay held and the curve can be
// drawn again.
bool TkyxGraphDataSource_Data_Base::PointsProcessorAccept(IkyxGraphDataSource_PointsProcessor* AProcessor) {
  if (AProcessor == nullptr) return false;
  First();
  try {
    if (EOFGet()) {
      AProcessor->ProcessBegin(0);
    } else {
      int32_t first = 0;
      int32_t last = FDataX->DimentionGet() - 1;
      KYX_DATASERIES_CHECK(FIndex == 0);
      const double xMax = AProcessor->DataXMaxGet();
      const double xMin = AProcessor->DataXMinGet();
      const TkyxGraphLayer_DataPoints_Values values = ValuesGet();
      // The curve lies wholly beside the visible range, for example X from 10 to 20 with a range
      // of 30 to 40: the processor gets an empty pass.
      if (values.X(0) > xMax || values.X(last) < xMin) {
        AProcessor->ProcessBegin(0);
      } else {
        // From the last point at or left of XMin to the first at or right
        // of XMax.
        if (last - first > 1 && values.X(1) < xMin) {
          // With X of 0, 10, 20, 30, 40 and a range of 15 to 25, k = 2 is the first X above 15, so
          // first becomes 1. The point at 10 is kept because the line from it enters the visible
          // range.
          for (int32_t k = 1; k <= last; ++k)
            if (values.X(k) > xMin) {
              first = k - 1;
              break;
            }
        }
        if (last - first > 1 && values.X(last - 1) > xMax) {
          // Same example from the right: 30 is not below 25, 20 is, so last becomes 3 and points 1
          // to 3 are sent. Starting at last - 1 keeps k + 1 within the vectors.
          for (int32_t k = last - 1; k >= first; --k)
            if (values.X(k) < xMax) {
              last = k + 1;
              break;
            }
        }
        TkyxGraphDataSource_PointsProcessor_Context context;
        double previousX = values.X(0);
        // One context object is refilled for each point, so a processor that needs a point later
        // must take its values during PointProcess. The order check follows the call and reads X
        // back from the context.
        auto process = [&](int32_t APointId, double AX, double AY) {
          context.PointIdSet(APointId);
          context.DataXSet(AX);
          context.DataYSet(AY);
          AProcessor->PointProcess(context);
          KYX_DATASERIES_CHECK(context.DataX() >= previousX);
          previousX = context.DataX();
        };
        if (last == 0 && FDataX->DimentionGet() == 1) {
          // A single point draws as a flat line across the visible range.
          AProcessor->ProcessBegin(3);
          const double y = values.Y(0);
          // The check would otherwise start from the point's own X and fail on the left end. A
          // point (5, 2) in a range of 0 to 10 is sent as (0, 2), (5, 2), (10, 2); the two ends
          // carry the id -1 because no vector element stands behind them.
          previousX = DataCorrect(xMin);
          process(-1, DataCorrect(xMin), y);
          process(0, values.X(0), y);
          process(-1, DataCorrect(xMax), y);
        } else {
          // Announces the count of the whole curve, an upper bound: in the example above 5 are
          // announced and 3 follow.
          AProcessor->ProcessBegin(FDataX->DimentionGet());
          for (int32_t k = first; k <= last; ++k) process(k, values.X(k), values.Y(k));
        }
      }
    }
  } catch (...) {
    // ProcessEnd also runs when the failure came before ProcessBegin, for instance while the range
    // was read, so a processor must accept it without a begin.
    AProcessor->ProcessEnd();
    throw;
  }
  AProcessor->ProcessEnd();
  return true;
}

// --- TkyxGraphDataSource_DataSeries -------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphDataSource_DataSeries) {}

TkyxGraphDataSource_DataSeries::TkyxGraphDataSource_DataSeries(TPersistent* AOwner)
    : TkyxGraphDataSource_Data_Base(AOwner) {}

TkyxGraphDataSource_DataSeries::~TkyxGraphDataSource_DataSeries() = default;

void TkyxGraphDataSource_DataSeries::DataSetup(const IRef<IkyxVectorOfDouble>& AX,
                                               const IRef<IkyxVectorOfDouble>& AY) {
  // Must be read before the inherited call replaces the vectors. DataAssignedGet comes first
  // because DataYGet asserts without a vector; a source whose vectors were released therefore
  // counts as not empty, and the next data is announced.
  const bool previousEmpty = DataAssignedGet() && DataYGet()->DimentionGet() == 0;
  TkyxGraphDataSource_Data_Base::DataSetup(AX, AY);
  // Observers learn of new data only from this announcement: it is left out
  // only when an empty curve follows an empty one.
  if (!(previousEmpty && AY->DimentionGet() == 0)) PropertyChanged(this, "Data");
}

std::string TkyxGraphDataSource_DataSeries::HintGet() const {
  std::string result = TkyxGraphDataSource_Data_Base::HintGet();
  if (result.empty()) result = CaptionGet();
  return result;
}

// --- TkyxGraphLayer_DataPoint_DataSeries --------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_DataPoint_DataSeries) {}

TkyxGraphLayer_DataPoint_DataSeries::TkyxGraphLayer_DataPoint_DataSeries(TkyxGraphLayer_DataPoints* ADataPoints)
    : TkyxGraphLayer_DataPoint(ADataPoints) {}

TkyxGraphLayer_DataPoint_DataSeries::~TkyxGraphLayer_DataPoint_DataSeries() = default;

// These four fields are set once here because DataRecordGet does not write them when it refills
// the record.
void TkyxGraphLayer_DataPoint_DataSeries::AfterConstruction() {
  TkyxGraphLayer_DataPoint::AfterConstruction();
  FPointData.Active = true;
  FPointData.Visible = true;
  FPointData.Kind = kyxgldpkNone;
  FPointData.Shape = kyxgldpsDefault;
}

TkyxGraphLayer_DataPointClass TkyxGraphLayer_DataPoint_DataSeries::ClassRef() {
  // Static, so the returned pointer stays valid and is the same on every call.
  static const TkyxGraphLayer_DataPointClassRec rec{&DataSeriesPointCreate<TkyxGraphLayer_DataPoint_DataSeries>};
  return &rec;
}

// The element has a single record, which the next call overwrites: a caller that needs two points
// at once must copy the first.
PkyxGraphLayer_DataPoint_Data TkyxGraphLayer_DataPoint_DataSeries::DataRecordGet(int32_t AIndex) {
  TkyxGraphDataSource_Data_Base* source = DataSeriesSourceOf(DataPointsGet());
  // The cursor plays no part in reading AIndex; it is tested to find out whether there are points.
  // Still at the end after First means no vectors or empty ones, which is an assertion failure
  // here.
  if (source->EOFGet()) {
    source->First();
    KYX_DATASERIES_CHECK(!source->EOFGet());
  }
  FPointData.ID = AIndex;
  FPointData.X = source->DataXAt(AIndex);
  FPointData.Y = source->DataYAt(AIndex);
  FPointData.Name = source->DataPointNameGet(AIndex);
  return &FPointData;
}

std::string TkyxGraphLayer_DataPoint_DataSeries::NameDefaultGetInternal() const {
  auto* list = dynamic_cast<TkyxGraphLayer_DataPoints_DataSeries*>(DataPointsGet());
  return list != nullptr ? list->DataPointNameDefaultGetInternal() : std::string();
}

// --- TkyxGraphLayer_DataPoints_DataSeries -------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_DataPoints_DataSeries) {}

TkyxGraphLayer_DataPoints_DataSeries::TkyxGraphLayer_DataPoints_DataSeries(
    TPersistent* AGraph, TkyxGraphLayer_Data* ADataLayer, TkyxGraphLayer_DataPointClass ADataPointClass)
    : TkyxGraphLayer_DataPoints(AGraph, ADataLayer, ADataPointClass) {}

TkyxGraphLayer_DataPoints_DataSeries::~TkyxGraphLayer_DataPoints_DataSeries() = default;

TkyxGraphLayer_DataPointClass TkyxGraphLayer_DataPoints_DataSeries::DataPointClassDefaultGet() const {
  return TkyxGraphLayer_DataPoint_DataSeries::ClassRef();
}

std::string TkyxGraphLayer_DataPoints_DataSeries::DataPointNameDefaultGetInternal() const { return {}; }

// The callers treat a null result differently: CountGet and ValuesGet take it for an empty list,
// DataSeriesSourceOf for an assertion failure.
TkyxGraphDataSource_Data_Base* TkyxGraphLayer_DataPoints_DataSeries::SourceGet() const {
  TkyxGraphLayer_Data* layer = DataLayer();
  if (layer == nullptr || layer->DataLayersItem() == nullptr) return nullptr;
  TkyxGraphDataSource* source = layer->DataSourceGet();
  if (source == nullptr) return nullptr;
  auto* result = dynamic_cast<TkyxGraphDataSource_Data_Base*>(source);
  if (result == nullptr) throw EInvalidCast("Invalid class typecast");
  return result;
}

// Nothing is cached: the count follows the source at once, to the new length after DataSetup and
// to 0 after a release.
int32_t TkyxGraphLayer_DataPoints_DataSeries::CountGet() const {
  TkyxGraphDataSource_Data_Base* source = SourceGet();
  if (source == nullptr || !source->DataAssignedGet()) return 0;
  const int32_t count = source->DataXGet()->DimentionGet();
  KYX_DATASERIES_CHECK(count == source->DataYGet()->DimentionGet());
  return count;
}

TkyxGraphLayer_DataPoints_Values TkyxGraphLayer_DataPoints_DataSeries::ValuesGet() {
  TkyxGraphDataSource_Data_Base* source = SourceGet();
  return source != nullptr ? source->ValuesGet() : TkyxGraphLayer_DataPoints_Values();
}

// The list stores no records that could grow or shrink, so a request for another size than the
// source's count is an error.
void TkyxGraphLayer_DataPoints_DataSeries::CapacityChange(int32_t ANewCapacity) {
  KYX_DATASERIES_CHECK(ANewCapacity == Count());
}

bool TkyxGraphLayer_DataPoints_DataSeries::Find(TkyxMeasuredData ADataXFrom, TkyxMeasuredData ADataXTo,
                                                int32_t& AIndexCenter, int32_t& AIndexMin, int32_t& AIndexMax) {
  TkyxGraphDataSource_Data_Base* source = DataSeriesSourceOf(this);
  if (source->EOFGet()) {
    source->First();
    if (source->EOFGet()) return false;
  }
  KYX_DATASERIES_CHECK(ADataXTo > ADataXFrom);
  const int32_t count = source->DataXGet()->DimentionGet();
  // The search of the base list on the values as stored: not corrected.
  return FindIn(TkyxGraphLayer_DataPoints_Values::OfArrays(VectorMemoryGet(source->DataXGet()),
                                                           VectorMemoryGet(source->DataYGet()), count, false),
                ADataXFrom, ADataXTo, AIndexCenter, AIndexMin, AIndexMax);
}

bool TkyxGraphLayer_DataPoints_DataSeries::FindNearest(TkyxMeasuredData ADataX, TkyxMeasuredData ADataY,
                                                       int32_t& AIndex, double& ADistance) {
  TkyxGraphDataSource_Data_Base* source = DataSeriesSourceOf(this);
  if (source->EOFGet()) {
    try {
      // First is virtual: an override that runs out of memory here counts as no point found, while
      // other exceptions pass through.
      source->First();
    } catch (const EOutOfMemory&) {
      return false;
    }
    if (source->EOFGet()) return false;
  }
  return TkyxGraphLayer_DataPoints::FindNearest(ADataX, ADataY, AIndex, ADistance);
}

// --- Registration -------------------------------------------------------------------

namespace {

void DataSeries_Initialize() {
  // The registry outlives a finalisation of the units: a second start-up
  // finds the kind there already.
  TkyxRegisteredClasses* sources = GraphDataSourcesGet();
  if (!sources->IsClassRegistered(CDataSeriesKind))
    sources->ClassRegister(CDataSeriesKind, TkyxGraphDataSource_DataSeries::StaticClass(), nullptr);
}

}  // namespace

// May be called more than once, as the name is looked up first. The source class itself is
// registered by DataSeries_Initialize, which is only handed over here.
void kyxGraphData_DataSeries_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered(CDataSeriesUnitName))
    units->UnitRegister(CDataSeriesUnitName, &DataSeries_Initialize, nullptr, 2, false);
}

}  // namespace kyx

#undef KYX_DATASERIES_CHECK
