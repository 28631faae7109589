/*
 * Runs a measurement as a series of items and gathers the analysis buffer client's slots into
 * readouts that notify once per update. An item runs in a loop: set up stimulus and processor, let
 * the scheduler collect acquisitions, process each complete set of input data, then advance,
 * repeat or complete from a flush handler. The iterator's indices and the acquisition-active flag
 * are the state these steps share, and data arriving while the flag is false is dropped. The
 * series and the readouts detect a complete update the same way: a binding's report goes on once
 * no other binding is still outdated.
 */
#include "app/Sources/kyxMediaServerTask_RTA_Templates_Series.h"

#include <algorithm>
#include <exception>

#include "app/Sources/GeneratorSignalDefs.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Stimulus.h"
#include "app/Sources/kyxMediaServerTask_RTA_Templates.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Math/kyxMathUtils_RunningWindow.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxMeasurement_TaskActivity_Series) {}
KYX_IMPLEMENT_CLASS(TkyxMediaStreamSink_Readouts) {}
KYX_IMPLEMENT_CLASS(TkyxMediaStreamSink_Readouts_WithRMSRectified) {
  using T = TkyxMediaStreamSink_Readouts_WithRMSRectified;
  // The index handed to BindingGet is the slot kind, so one getter serves both properties. Having
  // a getter and no setter is what lets AfterConstruction recognise them as readouts to create.
  b.Prop("sDC", &T::BindingGet).Index(BufferClient_RTA::dsbskAcquisionDC).Stored(false);
  b.Prop("sRMS", &T::BindingGet).Index(BufferClient_RTA::dsbskAcquisionRMS).Stored(false);
}

// --- Iterator ------------------------------------------------------------------------------

TkyxMeasurement_TaskActivity_Series::_tIterator::_tIterator(std::span<const int32_t> ADimensions)
    : Dimensions(ADimensions.begin(), ADimensions.end()) {
  Reset();
}

// CountProcessed starts at 1 because the item at all-zero indices counts as started: DoStart runs
// it without calling Next. Dimensions {2, 3} give a CountTotal of 6, so Next succeeds five times.
void TkyxMeasurement_TaskActivity_Series::_tIterator::Reset() {
  Indices.assign(Dimensions.size(), 0);
  int32_t total = 1;
  for (int32_t dimension : Dimensions) total = CheckedMul(total, dimension);
  CountTotal = total;
  LastChanged = 0;
  CountProcessed = 1;
}

// Searches from the last dimension backwards for an index that can still grow. With dimensions {2,
// 3} the indices go (0,0), (0,1), (0,2), (1,0), (1,1), (1,2). The step to (1,0) finds the last
// dimension full, raises the first, clears the last and reports LastChanged 0; the other steps
// report 1.
bool TkyxMeasurement_TaskActivity_Series::_tIterator::Next() {
  if (EOFGet()) return false;
  for (int32_t d = static_cast<int32_t>(Dimensions.size()) - 1; d >= 0; --d) {
    const size_t i = static_cast<size_t>(d);
    if (Indices[i] + 1 >= Dimensions[i]) continue;
    ++Indices[i];
    std::fill(Indices.begin() + d + 1, Indices.end(), 0);
    LastChanged = d;
    ++CountProcessed;
    return true;
  }
  // Only reachable with dimensions whose product is not the item count
  // (negative ones): the series has no item left.
  return false;
}

// --- Series --------------------------------------------------------------------------------

namespace {

// Called in the base class initializer, so both assertions are checked before the base and the
// iterator are built. The first dimension is the capacity because the scheduler is addressed by
// the item's first index alone.
int32_t SeriesCapacityOf(std::span<const int32_t> AChannels, std::span<const int32_t> ASeriesDimensions) {
  KYX_ASSERT(!AChannels.empty());
  KYX_ASSERT(!ASeriesDimensions.empty() && ASeriesDimensions[0] >= 1);
  return ASeriesDimensions[0];
}

}  // namespace

TkyxMeasurement_TaskActivity_Series::TkyxMeasurement_TaskActivity_Series(_tSlotKind ADefaultSlotKind,
                                                                         std::span<const int32_t> AChannels,
                                                                         std::span<const int32_t> ASeriesDimensions)
    : TkyxMeasurement_TaskActivityContinuousBase(SeriesCapacityOf(AChannels, ASeriesDimensions)),
      FIterator(ASeriesDimensions) {
  // With the space reserved, push_back cannot fail on allocation between creating a binding and
  // storing it, so each created binding is reachable for the cleanup below.
  FDefaultInputBindings.reserve(AChannels.size());
  try {
    for (int32_t channel : AChannels) {
      auto* binding = Create<_tBinding>(nullptr);
      FDefaultInputBindings.push_back(binding);
      binding->ChannelSet(channel);
      binding->SlotKindSet(ADefaultSlotKind);
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the bindings made so
    // far, which have no owner, must be deleted here.
    for (_tBinding* binding : FDefaultInputBindings) delete binding;
    throw;
  }
}

TkyxMeasurement_TaskActivity_Series::~TkyxMeasurement_TaskActivity_Series() {
  for (_tBinding* binding : FDefaultInputBindings) delete binding;
}

// A count of zero or less gives an empty list, which the constructor's channel assertion rejects.
std::vector<int32_t> TkyxMeasurement_TaskActivity_Series::Channels_All(int32_t ACount) {
  std::vector<int32_t> result;
  for (int32_t i = 0; i < ACount; ++i) result.push_back(i);
  return result;
}

TkyxMeasurement_TaskActivity_Series::_tBinding* TkyxMeasurement_TaskActivity_Series::DefaultInputBindingGet(
    int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= DefaultInputBindingsCountGet()) RaiseRangeError();
  return FDefaultInputBindings[static_cast<size_t>(AIndex)];
}

bool TkyxMeasurement_TaskActivity_Series::DataReadyCheck(TInputRuntimeInfo* ARuntimeInfo) const {
  if (FTemplate == nullptr) return false;
  return FTemplate->DataReadyCheck(ARuntimeInfo);
}

void TkyxMeasurement_TaskActivity_Series::ProcessorBuffersFlush(TkyxMediaStreamSink_BufferClient_RTA* AProcessor,
                                                                BufferClient_RTA::_tBuffers* ABuffers) {
  if (FTemplate == nullptr || FRuntimeInfos == nullptr) return;
  FTemplate->ProcessorBuffersFlush(AProcessor, ABuffers, FRuntimeInfos);
}

// Supplies the current index of the dimension and leaves its meaning to
// SeriesParamValueGetInternal, so a subclass must override that method before this one can be
// used.
double TkyxMeasurement_TaskActivity_Series::SeriesParamValueGet(int32_t ADimension) {
  KYX_ASSERT(ADimension >= 0 && ADimension < static_cast<int32_t>(FIterator.Dimensions.size()));
  return SeriesParamValueGetInternal(ADimension, FIterator.Indices[static_cast<size_t>(ADimension)]);
}

double TkyxMeasurement_TaskActivity_Series::SeriesParamValueGetInternal(int32_t /*ADimension*/, int32_t /*AIndex*/) {
  throw EkyxNotImplemented(this, "SeriesParamValueGetInternal");
}

void TkyxMeasurement_TaskActivity_Series::GeneratorInit(TkyxMediaStreamSource_RTAClient_Generator* AGenerator,
                                                        TGeneratorSignal ASignal, double AFrequency__Hz,
                                                        double APeriodDuration__ms, bool ASilenceSampleCountReset) {
  // A handler takes over completely: neither the assertion on the generator nor the choice of a
  // sample rate below is reached.
  if (FOnGeneratorInit) {
    FOnGeneratorInit(AGenerator, ASignal, AFrequency__Hz, APeriodDuration__ms, ASilenceSampleCountReset);
    return;
  }
  KYX_ASSERT(AGenerator != nullptr);
  uint32_t rate = 0;
  if (TkyxSampleRate::IsValid(AGenerator->SampleRateGet()))
    rate = AGenerator->SampleRate__HzGet();
  else
    rate = FOnSampleRateDefaultGet ? FOnSampleRateDefaultGet() : SampleRateDefault__Hz;
  GeneratorSignalSetup(AGenerator, ASignal, AFrequency__Hz, APeriodDuration__ms, static_cast<int32_t>(rate),
                       ASilenceSampleCountReset);
}

// --- Lifecycle ---

TkyxMeasurement_TaskActivity::_tOnTriggered TkyxMeasurement_TaskActivity_Series::ExpiredHandlerGet() {
  return _tOnTriggered::Of(this, &TkyxMeasurement_TaskActivity_Series::AcquisitionsExpired);
}

// Built afresh on each call; InputDataUpdated compares it with the processor's pending flush
// handler to see whether the item's end is already queued.
TNotifyEvent TkyxMeasurement_TaskActivity_Series::ItemDoneHandlerGet() {
  return TNotifyEvent::Of(this, &TkyxMeasurement_TaskActivity_Series::SeriesItemDoneOnFlush);
}

void TkyxMeasurement_TaskActivity_Series::DoStart() {
  inherited::DoStart();
  TkyxMediaStreamSink_BufferClient_RTA* processor = ProcessorGet();
  const auto handler = _tBinding::_tDataUpdatedEvent::Of(this, &TkyxMeasurement_TaskActivity_Series::InputDataUpdated);
  for (_tBinding* binding : FDefaultInputBindings) {
    binding->DataSourceSet(processor);
    binding->OnDataUpdatedSet(handler);
  }
  // Cleared once per run, not per item, so all items of the series share one allowance of
  // restarts.
  FRestartCount = 0;
  FIterator.Reset();
  try {
    SeriesItemRun();
  } catch (...) {
    // A start that fails is finished without DoStop: the default bindings
    // must not go on handing the processor's data to an idle series.
    DefaultInputBindingsRelease();
    throw;
  }
}

void TkyxMeasurement_TaskActivity_Series::DefaultInputBindingsRelease() {
  for (_tBinding* binding : FDefaultInputBindings) {
    binding->DataSourceSet(nullptr);
    binding->OnDataUpdatedSet(nullptr);
  }
}

void TkyxMeasurement_TaskActivity_Series::DoStop() {
  DefaultInputBindingsRelease();
  inherited::DoStop();
}

// Starts the item the iterator stands on, for a first start, an advance and a restart after expiry
// alike. The stimulus and the processor are configured before the scheduler is told to run, so
// acquisitions are requested only under the new item's settings.
void TkyxMeasurement_TaskActivity_Series::SeriesItemRun() {
  // This is a view of the iterator's own vector, not a copy. Hooks and handlers that need the
  // indices after the iterator moves on must copy them.
  const std::span<const int32_t> indices(FIterator.Indices);
  const int32_t level = FIterator.LastChanged;
  StimulusSetup(indices, level);
  ProcessorPropertiesUpdate([this, indices, level](TkyxMediaStreamRTAProperties* AProperties) {
    // Cleared together with the property change, so that input data reported from here on is
    // ignored until the scheduler starts an acquisition for this item.
    FAcquisitionActive = false;
    ProcessorPropertiesSetup(indices, level, AProperties);
  });
  TkyxMediaStreamSink_BufferClient_RTA* processor = ProcessorGet();
  const uint32_t depth__ms = ProcessorPropertiesGet()->StateDepthMin__msCalculate();
  // The depth is only ever raised here: if 800 ms is set and the item needs 500, it stays at 800,
  // while an item needing 1200 raises it to 1200.
  if (depth__ms > processor->StateDepthMin__msGet()) processor->StateDepthMin__msSet(depth__ms);
  processor->AcquisitionsReset();
  if (FOnSeriesItemRun) FOnSeriesItemRun(this, indices, level);
  // Only the first index selects the acquisition. With dimensions {5, 2}, items (3,0) and (3,1)
  // both run acquisition index 3, so StimulusSetup must prepare that index for each of them.
  SchedulerGet()->AcquisitionsRun(this, FIterator.Indices[0], ExpiredHandlerGet());
}

// Unlike SeriesItemRun, this calls neither StimulusSetup nor ProcessorPropertiesSetup and does not
// raise OnSeriesItemRun. It also leaves FRestartCount alone.
void TkyxMeasurement_TaskActivity_Series::SeriesItemRepeat(std::span<const int32_t> AIndices, int32_t /*ALevel*/,
                                                           TkyxMediaStreamSink_BufferClient_RTA* AProcessor) {
  KYX_ASSERT(AProcessor != nullptr && !AIndices.empty());
  FAcquisitionActive = false;
  AProcessor->AcquisitionsReset();
  SchedulerGet()->AcquisitionsRun(this, AIndices[0], ExpiredHandlerGet());
}

void TkyxMeasurement_TaskActivity_Series::SeriesItemNext() {
  FAcquisitionActive = false;
  if (!FIterator.Next()) {
    Complete(true, true);
    return;
  }
  try {
    SeriesItemRun();
  } catch (const Exception& e) {
    // An activity that is no longer running has nothing left to complete, so the exception goes to
    // the caller. Otherwise it is reported and the activity ends as failed.
    if (!IsRunning()) throw;
    ApplicationExceptionReport(e);
    Complete(false, true);
  }
}

// Requests one acquisition whatever period count is passed in. The flag is set only when the
// scheduler answers asrScheduled; other answers return false and leave it unchanged.
bool TkyxMeasurement_TaskActivity_Series::AcquisionSchedule(const TkyxMediaStream_RTAEventArgs& AArgs,
                                                            int32_t /*APeriodCount*/) {
  const auto result = SchedulerGet()->AcquisitionSchedule(this, FIterator.Indices[0], AArgs, 1);
  if (result != TkyxMeasurement_AcquisitionScheduler::asrScheduled) return false;
  FAcquisitionActive = true;
  return true;
}

// Turns the separate reports of the bindings into one DataProcess call per update. With two
// channels, the first report finds the other binding outdated and returns; the second finds none
// outdated and goes on.
void TkyxMeasurement_TaskActivity_Series::InputDataUpdated(_tBinding* ABinding,
                                                           TkyxDataSlotVectorOfDouble* /*ASlot*/) {
  if (!FAcquisitionActive) return;
  // The last default binding of an update to report goes on: the others
  // still hold data they have not handed out.
  for (_tBinding* binding : FDefaultInputBindings)
    if (binding != ABinding && binding->DataLinkGet()->IsOutdated()) return;
  try {
    DataProcess();
    // DataProcess has finished with the data before the scheduler is told, because the answer may
    // already start the next acquisition or end the item.
    switch (SchedulerGet()->AcquisitionDoneNotify(this, FIterator.Indices[0])) {
      case TkyxMeasurement_AcquisitionScheduler::asrUnexpected:
        // Later data of the same flush finds the item's end already on its
        // way: one decision per item.
        if (!IsCompletePending() && ProcessorFlushSingleGet() != ItemDoneHandlerGet())
          ProcessorFlushSingleSet(ItemDoneHandlerGet());
        break;
      case TkyxMeasurement_AcquisitionScheduler::asrScheduled:
        FAcquisitionActive = true;
        break;
      case TkyxMeasurement_AcquisitionScheduler::asrQueue:
        break;
    }
  } catch (const Exception& e) {
    if (!IsRunning()) throw;
    ApplicationExceptionReport(e);
    Complete(false, true);
  }
}

// Decides what follows an item that has its acquisitions. Repeats are not counted against
// RestartCountMax, so an override of SeriesItemCompleteCheck that returns false must itself make
// sure that it returns true at some point.
void TkyxMeasurement_TaskActivity_Series::SeriesItemDoneOnFlush(TObject* /*ASender*/) {
  if (SeriesItemCompleteCheck()) {
    SeriesItemNext();
    return;
  }
  // The stimulus is switched off but keeps its set-up, and the repeat then re-arms the same
  // acquisition index.
  StimulusGet()->ActiveSet(false);
  SeriesItemRepeat(std::span<const int32_t>(FIterator.Indices), FIterator.LastChanged, ProcessorGet());
}

void TkyxMeasurement_TaskActivity_Series::AcquisitionsExpired(TkyxMediaStream_RTAEventBase* /*AEvent*/,
                                                              const TkyxMediaStream_RTAEventArgs& /*AArgs*/) {
  // An expiry after the scheduler was stopped is a regular end, not a missed trigger, so the
  // activity completes with success and no restart is counted.
  if (SchedulerGet()->StoppedGet()) {
    Complete(true, true);
    return;
  }
  ++FRestartCount;
  // Expiries 1 to 10 run the current item again from its stimulus set-up; the 11th completes the
  // activity as failed, even if the expiries fell on different items.
  if (FRestartCount <= RestartCountMax)
    SeriesItemRun();
  else
    Complete(false, true);
}

void TkyxMeasurement_TaskActivity_Series::DataProcess() {}

bool TkyxMeasurement_TaskActivity_Series::SeriesItemCompleteCheck() { return true; }

// --- Readouts ------------------------------------------------------------------------------

TkyxMediaStreamSink_Readouts::TkyxMediaStreamSink_Readouts(_tSlotKind ADefaultSlotKind)
    : FDefaultSlotKind(ADefaultSlotKind) {}

TkyxMediaStreamSink_Readouts::~TkyxMediaStreamSink_Readouts() {
  for (auto& [kind, binding] : FBindings) delete binding;
  FBindings.clear();
}

// Works on the finished object because the published properties of the actual subclass are needed.
// Creating the bindings early matters: ChannelSet and DataSourceSet reach only bindings that
// exist, and one made later takes over the channel and handler but not the data source.
void TkyxMediaStreamSink_Readouts::AfterConstruction() {
  inherited::AfterConstruction();
  ReadoutDefault();
  // Every declared readout exists from now on, on the default's channel.
  const TClass bindingClass = _tBinding::StaticClass();
  for (const TPropInfo* prop : GetPropInfos(ClassType())) {
    const TTypeInfo* type = prop->PropType();
    if (type == nullptr || type->Kind != tkClass || type->ClassType == nullptr) continue;
    // Accepts read-only properties whose class is the binding class or a descendant; other
    // published properties are not touched.
    if (!type->ClassType->InheritsFrom(bindingClass) || !prop->HasGetter() || prop->HasSetter()) continue;
    // The value is not needed: reading the property calls BindingGet, which creates the binding. A
    // property of the default kind finds the existing one, so a default of dsbskAcquisionRMS with
    // sDC and sRMS gives two bindings, not three.
    GetObjectProp(this, prop);
  }
}

TkyxMediaStreamSink_Readouts::_tDataUpdatedEvent TkyxMediaStreamSink_Readouts::BindingHandlerGet() {
  return _tDataUpdatedEvent::Of(this, &TkyxMediaStreamSink_Readouts::BindingDataUpdated);
}

TkyxMediaStreamSink_Readouts::_tBinding* TkyxMediaStreamSink_Readouts::BindingGet(int32_t ASlotKind) {
  EkyxDestroyInProgress::CheckRaise(InDestroy());
  const TTypeInfo* kinds = TypeInfo<_tSlotKind>();
  // Checked while the value is still an integer, so no kind outside the enumeration is used as a
  // map key.
  if (ASlotKind < kinds->MinValue || ASlotKind > kinds->MaxValue) RaiseRangeError();
  const auto kind = static_cast<_tSlotKind>(ASlotKind);
  if (auto found = FBindings.find(kind); found != FBindings.end()) {
    KYX_ASSERT(found->second->SlotKindGet() == kind);
    return found->second;
  }
  // The channel is read before the new binding joins the others.
  const int32_t channel = ChannelGet();
  auto* binding = Create<_tBinding>(nullptr);
  // Until it is in the map the binding belongs to nobody, so a failing set-up must delete it.
  // Adding it only when configured also keeps ChannelGet from meeting a binding with a different
  // channel.
  try {
    binding->SlotKindSet(kind);
    binding->ChannelSet(channel);
    if (FOnDataUpdated) binding->OnDataUpdatedSet(BindingHandlerGet());
  } catch (...) {
    delete binding;
    throw;
  }
  FBindings.emplace(kind, binding);
  return binding;
}

int32_t TkyxMediaStreamSink_Readouts::ChannelGet() const {
  if (FBindings.empty()) return 0;
  const int32_t result = FBindings.begin()->second->ChannelGet();
  for (const auto& [kind, binding] : FBindings) KYX_ASSERT(binding->ChannelGet() == result);
  return result;
}

void TkyxMediaStreamSink_Readouts::ChannelSet(int32_t AValue) {
  // The channel is stored nowhere but in the bindings, so with an empty map a set has no effect
  // and ChannelGet still returns 0.
  if (AValue == ChannelGet()) return;
  for (auto& [kind, binding] : FBindings) binding->ChannelSet(AValue);
}

TkyxMediaStreamSink_BufferClient_RTA* TkyxMediaStreamSink_Readouts::DataSourceGet() const {
  if (FBindings.empty()) return nullptr;
  TkyxMediaStreamSink_BufferClient_RTA* result = FBindings.begin()->second->DataSourceGet();
  for (const auto& [kind, binding] : FBindings) KYX_ASSERT(binding->DataSourceGet() == result);
  return result;
}

void TkyxMediaStreamSink_Readouts::DataSourceSet(TkyxMediaStreamSink_BufferClient_RTA* AValue) {
  for (auto& [kind, binding] : FBindings) binding->DataSourceSet(AValue);
}

// The bindings receive the readouts' own handler, not AValue, so that reports can be merged first.
// Without a handler the bindings report nothing, and therefore DataUpdated, with whatever a
// subclass computes there, does not run either.
void TkyxMediaStreamSink_Readouts::OnDataUpdatedSet(const _tDataUpdatedEvent& AValue) {
  if (FOnDataUpdated == AValue) return;
  FOnDataUpdated = AValue;
  const _tDataUpdatedEvent handler = AValue ? BindingHandlerGet() : _tDataUpdatedEvent();
  for (auto& [kind, binding] : FBindings) binding->OnDataUpdatedSet(handler);
}

int32_t TkyxMediaStreamSink_Readouts::ReadoutIndexShift(int32_t AIndex) const {
  // With a start of 100, index 5 becomes 105; with a start of 0 or -3 it stays 5.
  return FReadoutIndexStartFrom > 0 ? CheckedAdd(AIndex, FReadoutIndexStartFrom) : AIndex;
}

// Which binding reports last may vary, so the default binding and its slot are passed on whatever
// the reporter was. Listeners can rely on getting the same binding each time.
void TkyxMediaStreamSink_Readouts::BindingDataUpdated(_tBinding* ABinding, TkyxDataSlotVectorOfDouble* ASlot) {
  for (auto& [kind, binding] : FBindings)
    if (binding != ABinding && binding->DataLinkGet()->IsOutdated()) return;
  _tBinding* readoutDefault = ReadoutDefault();
  if (ABinding == readoutDefault)
    DataUpdated(ABinding, ASlot);
  else
    DataUpdated(readoutDefault, readoutDefault->DataLinkGet()->Target());
}

void TkyxMediaStreamSink_Readouts::DataUpdated(_tBinding* ABinding, TkyxDataSlotVectorOfDouble* ASlot) {
  if (FOnDataUpdated) FOnDataUpdated(ABinding, ASlot);
}

// --- Readouts with the RMS of the signal without DC ------------------------------------------

TkyxMediaStreamSink_Readouts_WithRMSRectified::TkyxMediaStreamSink_Readouts_WithRMSRectified(
    _tSlotKind ADefaultSlotKind)
    : TkyxMediaStreamSink_Readouts(ADefaultSlotKind) {}

TkyxMediaStreamSink_Readouts_WithRMSRectified::~TkyxMediaStreamSink_Readouts_WithRMSRectified() {
  delete FsRMSRectified;
}

TkyxDataSlotVectorOfDouble* TkyxMediaStreamSink_Readouts_WithRMSRectified::sRMSRectifiedGet() const {
  KYX_ASSERT(FsRMSRectified != nullptr);
  return FsRMSRectified;
}

// Relies on BindingDataUpdated having waited until no other binding is outdated, so that RMS and
// DC belong to the same update. For an element with RMS 5 and DC 3 the result is sqrt(25 - 9) = 4;
// with RMS 2 and DC 3 it is 0.
void TkyxMediaStreamSink_Readouts_WithRMSRectified::DataUpdated(_tBinding* ABinding, TkyxDataSlotVectorOfDouble* ASlot) {
  TkyxDataSlotVectorOfDouble* rms = sRMSGet()->DataLinkGet()->Target();
  TkyxDataSlotVectorOfDouble* dc = sDCGet()->DataLinkGet()->Target();
  const int32_t dimension = rms != nullptr ? rms->Dimention() : 0;
  // The slot is replaced when the number of elements changes, so a pointer from sRMSRectifiedGet
  // must not be kept across updates. Without an RMS slot the dimension is 0 and an empty slot is
  // made.
  if (FsRMSRectified == nullptr || FsRMSRectified->Dimention() != dimension) {
    delete FsRMSRectified;
    // Cleared before Create because that may throw, and the destructor would then delete the old
    // slot a second time.
    FsRMSRectified = nullptr;
    FsRMSRectified = Create<TkyxDataSlotVectorOfDouble>(dimension);
  }
  // A missing DC slot counts as dimension 0, so it passes only when there are no RMS elements
  // either; the block below can then use both slots.
  KYX_ASSERT((dc != nullptr ? dc->Dimention() : 0) == dimension);
  if (dimension > 0) {
    std::vector<double> rmsValues(static_cast<size_t>(dimension));
    std::vector<double> dcValues(static_cast<size_t>(dimension));
    rms->Vector->ElementsCopy(0, dimension, rmsValues.data());
    dc->Vector->ElementsCopy(0, dimension, dcValues.data());
    TkyxExpression_RMS_VectorOfDouble::Calculate_RemoveDC(rmsValues.data(), dcValues.data(),
                                                          FsRMSRectified->Buffer->PDataGet(), dimension);
    FsRMSRectified->Updated(std::max(rms->TSUpdated(), dc->TSUpdated()));
  }
  // Called last so that a handler reading sRMSRectifiedGet already finds the values of this
  // update.
  inherited::DataUpdated(ABinding, ASlot);
}

}  // namespace kyx
