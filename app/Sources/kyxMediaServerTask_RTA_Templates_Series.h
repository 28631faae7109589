#pragma once
// Series activities and stream readouts: two building blocks that the
// level, delay and calibration measurements derive from.
//
// TkyxMeasurement_TaskActivity_Series runs a measurement as a series of
// items. For each item it sets up the stimulus and the analysis processor,
// lets the acquisition scheduler collect the item's triggered acquisitions,
// hands every complete set of new input data to DataProcess, and then goes
// on to the next item, repeats the item, or completes the activity:
//
//   class TMySeries : public TkyxMeasurement_TaskActivity_Series {
//   public:
//     TMySeries() : TkyxMeasurement_TaskActivity_Series(dsbskAcquision, Channels_All(2), std::vector{5}) {}
//   protected:
//     void StimulusSetup(std::span<const int32_t> AIndices, int32_t) override {
//       GeneratorInit(StimulusGet(), gsSine, 1000, 0, true);
//       SchedulerGet()->AcquisitionSetup(AIndices[0], period__ms, window__ms, 4, 0);
//     }
//     void ProcessorPropertiesSetup(std::span<const int32_t>, int32_t, TkyxMediaStreamRTAProperties* P) override {
//       P->TimeWindow__msSet(window__ms);   // windows, weightings, trigger of the item
//     }
//     void DataProcess() override { /* read the readouts of this acquisition */ }
//   };
//   series->Start(task, statement);   // runs item 0 .. 4, then completes
//
// The scheduler's acquisition index is the item's index in the first
// dimension. SeriesItemRepeat re-arms the scheduler without setting the
// index up again: a subclass that repeats items sets up its acquisitions
// first, then calls the base.
//
// TkyxMediaStreamSink_Readouts is a set of data-slot bindings on one input
// channel of the analysis buffer client, one per slot kind, that tells its
// owner once per complete update (when the last of its bindings has seen
// the new data). Subclasses publish their readouts as read-only binding
// properties whose index is the slot kind; every such binding exists with
// channel 0 once the readouts are constructed:
//
//   auto* readouts = Create<TkyxMediaStreamSink_Readouts_WithRMSRectified>(dsbskAcquisionRMS);
//   readouts->ChannelSet(1);
//   readouts->DataSourceSet(client);
//   readouts->OnDataUpdatedSet(TkyxMediaStreamSink_Readouts::_tDataUpdatedEvent::Of(this, &TForm::LevelsUpdated));
//   // each flush that updates the channel: LevelsUpdated(sRMS binding, its slot), once;
//   // readouts->sRMSRectifiedGet() then holds sqrt(RMS² − DC²) per element
//
// Everything runs on the user-interface thread: the buffer client's flush
// and its binding notifications arrive there.

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Activities.h"
#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_SlotKinds.h"
#include "platform/rtl/Methods.h"

namespace kyx {

enum TGeneratorSignal : uint8_t;
class TInputRuntimeInfo;
class TInputRuntimeInfos;
class TkyxMediaStreamRTAProperties;
class TkyxMediaStreamSink_BufferClient_RTA;
class TkyxMediaStreamSink_RTAClientDataSlotBinding;
class TkyxMediaStreamSource_RTAClient_Generator;
class TkyxToolTemplate;
namespace BufferClient_RTA {
class _tBuffers;
}

// --- Series ------------------------------------------------------------------------------

class TkyxMeasurement_TaskActivity_Series : public TkyxMeasurement_TaskActivityContinuousBase {
  KYX_DECLARE_CLASS(TkyxMeasurement_TaskActivity_Series, TkyxMeasurement_TaskActivityContinuousBase)
public:
  using _tSlotKind = BufferClient_RTA::_tSlotKind;
  using _tBinding = TkyxMediaStreamSink_RTAClientDataSlotBinding;
  // Replaces the default generator set-up (GeneratorInit).
  using _tGeneratorInitEvent =
      TMethod<void(TkyxMediaStreamSource_RTAClient_Generator* AGenerator, TGeneratorSignal ASignal,
                   double AFrequency__Hz, double APeriodDuration__ms, bool ASilenceSampleCountReset)>;
  // The sample rate to use when the generator has none.
  using _tSampleRateDefaultGetEvent = TMethod<uint32_t()>;
  // An item starts: its indices and the dimension advanced last.
  using _tSeriesItemRunEvent = TMethod<void(TkyxMeasurement_TaskActivity_Series* ASeries,
                                            std::span<const int32_t> AIndices, int32_t ALevel)>;

  // Expiries over a whole run that are retried; the next one fails the activity.
  static constexpr int32_t RestartCountMax = 10;
  static constexpr uint32_t SampleRateDefault__Hz = 48000;

  // The position in the series: an odometer over the dimensions, the last
  // dimension fastest.
  struct _tIterator {
    std::vector<int32_t> Dimensions;  // item count per dimension
    std::vector<int32_t> Indices;     // current item per dimension
    int32_t LastChanged = 0;          // the dimension advanced last
    int32_t CountTotal = 0;           // product of the dimensions
    int32_t CountProcessed = 0;       // items started so far

    _tIterator() = default;
    // Copies the dimensions and resets (EIntOverflow when their product
    // does not fit).
    explicit _tIterator(std::span<const int32_t> ADimensions);
    // Every index 0, CountTotal the product, LastChanged 0, CountProcessed 1.
    void Reset();
    bool EOFGet() const { return CountProcessed >= CountTotal; }
    // False at EOF. Else the last index that can still grow grows, the ones
    // after it return to 0, LastChanged names it, CountProcessed grows; true.
    bool Next();
  };

  // At least one channel and a first dimension of at least 1 (assertions).
  // The scheduler gets the first dimension as capacity; one default input
  // binding (no owner) per channel, of kind ADefaultSlotKind.
  TkyxMeasurement_TaskActivity_Series(_tSlotKind ADefaultSlotKind, std::span<const int32_t> AChannels,
                                      std::span<const int32_t> ASeriesDimensions);
  ~TkyxMeasurement_TaskActivity_Series() override;

  // 0 .. ACount - 1.
  static std::vector<int32_t> Channels_All(int32_t ACount);

  // False without Template, else the template's DataReadyCheck of that input.
  bool DataReadyCheck(TInputRuntimeInfo* ARuntimeInfo) const;
  // The template's ProcessorBuffersFlush with RuntimeInfos when both are
  // set; nothing otherwise.
  void ProcessorBuffersFlush(TkyxMediaStreamSink_BufferClient_RTA* AProcessor, BufferClient_RTA::_tBuffers* ABuffers);
  // 0 <= ADimension < number of dimensions (assertion); the series parameter
  // of the current item of that dimension.
  double SeriesParamValueGet(int32_t ADimension);
  // OnGeneratorInit when set; else GeneratorSignalSetup at the generator's
  // sample rate, or, when it has none, at OnSampleRateDefaultGet's rate
  // (48000 Hz without handler).
  void GeneratorInit(TkyxMediaStreamSource_RTAClient_Generator* AGenerator, TGeneratorSignal ASignal,
                     double AFrequency__Hz, double APeriodDuration__ms, bool ASilenceSampleCountReset);

  // --- Properties
  // Item restarts after expiry since the activity started.
  int32_t RestartCountGet() const { return FRestartCount; }
  const _tIterator& IteratorGet() const { return FIterator; }
  // The scheduler has started the current item's acquisitions; data that
  // arrives while this is false is ignored.
  bool AcquisitionActiveGet() const { return FAcquisitionActive; }
  int32_t DefaultInputBindingsCountGet() const { return static_cast<int32_t>(FDefaultInputBindings.size()); }
  _tBinding* DefaultInputBindingGet(int32_t AIndex) const;
  // Set by the owner, not owned; the owner clears them before they go.
  TInputRuntimeInfos* RuntimeInfosGet() const { return FRuntimeInfos; }
  void RuntimeInfosSet(TInputRuntimeInfos* AValue) { FRuntimeInfos = AValue; }
  TkyxToolTemplate* TemplateGet() const { return FTemplate; }
  void TemplateSet(TkyxToolTemplate* AValue) { FTemplate = AValue; }

  const _tGeneratorInitEvent& OnGeneratorInitGet() const { return FOnGeneratorInit; }
  void OnGeneratorInitSet(const _tGeneratorInitEvent& AValue) { FOnGeneratorInit = AValue; }
  const _tSampleRateDefaultGetEvent& OnSampleRateDefaultGetGet() const { return FOnSampleRateDefaultGet; }
  void OnSampleRateDefaultGetSet(const _tSampleRateDefaultGetEvent& AValue) { FOnSampleRateDefaultGet = AValue; }
  const _tSeriesItemRunEvent& OnSeriesItemRunGet() const { return FOnSeriesItemRun; }
  void OnSeriesItemRunSet(const _tSeriesItemRunEvent& AValue) { FOnSeriesItemRun = AValue; }

  // --- Activity hooks
  // The scheduler's AcquisitionSchedule for the current item; scheduled:
  // the acquisition-active flag is set. True when scheduled.
  bool AcquisionSchedule(const TkyxMediaStream_RTAEventArgs& AArgs, int32_t APeriodCount) override;
  // The default input bindings follow the task's processor, restarts 0,
  // the iterator reset, the first item run (when that raises, the bindings
  // leave the processor again).
  void DoStart() override;
  // The default input bindings lose processor and handler.
  void DoStop() override;

  // --- Overridable, in slot order after the activity's
  // Every complete set of new input data; nothing here.
  virtual void DataProcess();
  // Time windows, weightings and trigger of an item, on the processor's
  // properties copy.
  virtual void ProcessorPropertiesSetup(std::span<const int32_t> AIndices, int32_t ALevel,
                                        TkyxMediaStreamRTAProperties* AProperties) = 0;
  // True (here) when the series may go on; false repeats the current item.
  virtual bool SeriesItemCompleteCheck();
  // Re-arms the current item's acquisitions without changing the stimulus:
  // flag cleared, the processor's AcquisitionsReset, the scheduler's
  // AcquisitionsRun for the item.
  virtual void SeriesItemRepeat(std::span<const int32_t> AIndices, int32_t ALevel,
                                TkyxMediaStreamSink_BufferClient_RTA* AProcessor);
  // The stimulus of an item.
  virtual void StimulusSetup(std::span<const int32_t> AIndices, int32_t ALevel) = 0;
  // The series parameter of an item (its frequency, say); EkyxNotImplemented
  // naming "SeriesParamValueGetInternal" here.
  virtual double SeriesParamValueGetInternal(int32_t ADimension, int32_t AIndex);

protected:
  // Runs the current item: stimulus, processor properties, state depth,
  // acquisitions reset, OnSeriesItemRun, the scheduler's AcquisitionsRun.
  void SeriesItemRun();
  // The next item, or completion with success after the last one.
  void SeriesItemNext();
  // Each default input binding's new data.
  void InputDataUpdated(_tBinding* ABinding, TkyxDataSlotVectorOfDouble* ASlot);
  // The scheduler gave up waiting for the item's acquisitions.
  void AcquisitionsExpired(TkyxMediaStream_RTAEventBase* AEvent, const TkyxMediaStream_RTAEventArgs& AArgs);
  // One-shot flush handler once the item has its acquisitions: the next
  // item, or a repeat.
  void SeriesItemDoneOnFlush(TObject* ASender);

private:
  // Every default input binding loses its processor and its handler.
  void DefaultInputBindingsRelease();
  _tOnTriggered ExpiredHandlerGet();
  TNotifyEvent ItemDoneHandlerGet();

  bool FAcquisitionActive = false;
  std::vector<_tBinding*> FDefaultInputBindings;
  _tIterator FIterator;
  int32_t FRestartCount = 0;
  _tGeneratorInitEvent FOnGeneratorInit;
  _tSampleRateDefaultGetEvent FOnSampleRateDefaultGet;
  _tSeriesItemRunEvent FOnSeriesItemRun;
  TInputRuntimeInfos* FRuntimeInfos = nullptr;
  TkyxToolTemplate* FTemplate = nullptr;
};

// --- Readouts -----------------------------------------------------------------------------

class TkyxMediaStreamSink_Readouts : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxMediaStreamSink_Readouts, TkyxPersistent)
public:
  using _tSlotKind = BufferClient_RTA::_tSlotKind;
  using _tBinding = TkyxMediaStreamSink_RTAClientDataSlotBinding;
  // The binding of the default kind and its slot, once per complete update.
  using _tDataUpdatedEvent = TMethod<void(_tBinding* ABinding, TkyxDataSlotVectorOfDouble* ASlot)>;

  // The default binding (channel 0) is made in AfterConstruction, then every
  // published read-only binding property is read once.
  explicit TkyxMediaStreamSink_Readouts(_tSlotKind ADefaultSlotKind);
  ~TkyxMediaStreamSink_Readouts() override;
  void AfterConstruction() override;

  // The binding of a slot kind (the index of the published binding
  // properties, so a kind travels as an integer here): EkyxDestroyInProgress
  // while being destroyed; ERangeError outside the kinds. Created on first
  // use (no owner) with the readouts' channel and, when OnDataUpdated is
  // set, the readouts' notification handler; DataSource sets its processor.
  _tBinding* BindingGet(int32_t ASlotKind);
  // The binding of the default kind.
  _tBinding* ReadoutDefault() { return BindingGet(FDefaultSlotKind); }
  _tSlotKind DefaultSlotKindGet() const { return FDefaultSlotKind; }
  int32_t BindingsCountGet() const { return static_cast<int32_t>(FBindings.size()); }

  // The channel of all bindings (assertion when two differ); 0 without
  // bindings. Set: when different from that channel, every binding's.
  int32_t ChannelGet() const;
  void ChannelSet(int32_t AValue);
  // The processor of all bindings (assertion when two differ); none without
  // bindings. Set: every binding's processor.
  TkyxMediaStreamSink_BufferClient_RTA* DataSourceGet() const;
  void DataSourceSet(TkyxMediaStreamSink_BufferClient_RTA* AValue);
  // Set: nothing for the same handler; else every binding gets the
  // readouts' notification handler (none when AValue is empty).
  const _tDataUpdatedEvent& OnDataUpdatedGet() const { return FOnDataUpdated; }
  void OnDataUpdatedSet(const _tDataUpdatedEvent& AValue);
  // Offset the subclasses' value getters add to sample indices; values
  // <= 0 add nothing.
  int32_t ReadoutIndexStartFromGet() const { return FReadoutIndexStartFrom; }
  void ReadoutIndexStartFromSet(int32_t AValue) { FReadoutIndexStartFrom = AValue; }

protected:
  // AIndex shifted by ReadoutIndexStartFrom when that is positive.
  int32_t ReadoutIndexShift(int32_t AIndex) const;
  // Once per complete update, with the default binding and its slot:
  // raises OnDataUpdated.
  virtual void DataUpdated(_tBinding* ABinding, TkyxDataSlotVectorOfDouble* ASlot);
  // What every binding calls when its slot was updated: the last binding
  // of an update to report goes on to DataUpdated.
  void BindingDataUpdated(_tBinding* ABinding, TkyxDataSlotVectorOfDouble* ASlot);

private:
  _tDataUpdatedEvent BindingHandlerGet();

  std::map<_tSlotKind, _tBinding*> FBindings;
  _tDataUpdatedEvent FOnDataUpdated;
  int32_t FReadoutIndexStartFrom = 0;
  _tSlotKind FDefaultSlotKind;
};

// Readouts with the DC and RMS slots and a slot of their own with the RMS of
// the signal without its DC part.
class TkyxMediaStreamSink_Readouts_WithRMSRectified : public TkyxMediaStreamSink_Readouts {
  KYX_DECLARE_CLASS(TkyxMediaStreamSink_Readouts_WithRMSRectified, TkyxMediaStreamSink_Readouts)
public:
  explicit TkyxMediaStreamSink_Readouts_WithRMSRectified(_tSlotKind ADefaultSlotKind);
  ~TkyxMediaStreamSink_Readouts_WithRMSRectified() override;

  // Published "sDC" and "sRMS".
  _tBinding* sDCGet() { return BindingGet(BufferClient_RTA::dsbskAcquisionDC); }
  _tBinding* sRMSGet() { return BindingGet(BufferClient_RTA::dsbskAcquisionRMS); }
  // sqrt(RMS² − DC²) per element, 0 where that is not positive; made by the
  // first update (assertion before), stamped with the later of the two
  // source slots' stamps.
  TkyxDataSlotVectorOfDouble* sRMSRectifiedGet() const;

protected:
  // Computes sRMSRectified, then the inherited notification.
  void DataUpdated(_tBinding* ABinding, TkyxDataSlotVectorOfDouble* ASlot) override;

private:
  TkyxDataSlotVectorOfDouble* FsRMSRectified = nullptr;
};

}  // namespace kyx
