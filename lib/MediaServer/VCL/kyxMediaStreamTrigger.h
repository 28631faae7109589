#pragma once
// The analysis trigger: decides, sample by sample on the media-server thread,
// where acquisitions begin. In off it waits for the watched channel to cross
// the level in the chosen direction (raise, fall), for the next due period of
// a periodic time grid, or, with the mode disabled or a channel the chunk
// does not carry, it runs on timing alone. On lasts the post-trigger part of
// an acquisition, hold the hold-off after it.
//
// The settings (Properties) are edited on the user-interface thread and reach
// the media-server thread only as copies through a real-time object lock;
// every copy that becomes active is turned into sample counts once. A new copy
// is prepared only when the edited settings differ from the copy in use by at
// least a sample at the stream's rate.
//
//   auto* trigger = Create<TkyxMediaStreamTrigger>(client);   // UI thread
//   trigger->OnStateLogSet(TkyxMediaStreamTrigger::_tStateLogNotifyProc::Of(client, &TClient::StateLogged));
//   trigger->ExpiredSet(expiredSource);     // copies the source's target
//   trigger->_Reset(48000);                  // stream active or format changed; UI thread
//   // media-server thread, once per chunk:
//   trigger->Periodic_StreamDataAvailableFrom__msUpdate(oldestHeld__ms);
//   trigger->StreamDataProcess(&chunk);      // OnStateLog tells each state change
//
// Threads: Create, Destroy, edits of Properties and _Reset on the
// user-interface thread (_Reset fails the consistency check elsewhere, before
// it changes anything); StreamDataProcess and
// Periodic_StreamDataAvailableFrom__msUpdate on the media-server thread,
// which never waits for the user-interface thread. The sample-domain state is
// not locked: _Reset runs only while no chunk flows. The chunk path allocates
// nothing.

#include <cstdint>
#include <memory>
#include <string>

#include "lib/Common/kyxCustomLog.h"
#include "lib/Common/kyxTypes.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "lib/MediaServer/kyxMediaStreamConnection_RTA_ObjectLock.h"
#include "lib/MediaServer/kyxMediaStream_RTAEvent.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

enum TkyxMediaStreamTriggerState : uint8_t {
  mstsReset = 0,  // nothing known yet
  mstsOn = 1,     // inside the post-trigger part of an acquisition
  mstsHold = 2,   // hold-off after it
  mstsOff = 3,    // armed, waiting for the trigger
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxMediaStreamTriggerState)

// A state change: the state and the stream position at which it begins.
struct TkyxMediaStreamTriggerLogEntry {
  int64_t Position = 0;
  TkyxMediaStreamTriggerState State = mstsReset;

  // Position += ASampleCountBy; State := AState.
  void Update(TkyxMediaStreamTriggerState AState, int64_t ASampleCountBy);
  // When Position + ASampleCountBy <= APositionMax: moves Position by
  // ASampleCountBy, sets State, writes the entry into ALog (when given) and
  // answers true; otherwise changes nothing and answers false.
  bool CheckUpdate(TkyxMediaStreamTriggerState AState, int64_t ASampleCountBy, int64_t APositionMax,
                   TkyxCustomLogT<TkyxMediaStreamTriggerLogEntry>* ALog);

  friend bool operator==(const TkyxMediaStreamTriggerLogEntry&, const TkyxMediaStreamTriggerLogEntry&) = default;
};

class TkyxMediaStreamTrigger : public TComponent {
  KYX_DECLARE_CLASS(TkyxMediaStreamTrigger, TComponent)
public:
  using _tStateLog = TkyxCustomLogT<TkyxMediaStreamTriggerLogEntry>;
  using _tUpLog = TkyxCustomLogT<int64_t>;
  // Told of every logged state change, on the media-server thread.
  using _tStateLogNotifyProc =
      TMethod<void(TkyxMediaStreamTrigger* ASender, const TkyxMediaStreamTriggerLogEntry& ALogEntry)>;
  using _tPropertiesRT = TkyxRTObjectLock<TkyxMediaStreamTriggerProperties>;
  using _PtStreamChunk = TkyxMediaStreamConnection_RTAClient::_PtStreamChunk;

  static constexpr int32_t StateLogCapacity = 400;
  static constexpr int32_t UpLogCapacity = 1000;
  // PeriodProcessedLast of a schedule that has processed no period yet.
  static constexpr int64_t PeriodNone = -2147483647;
  // PeriodMax of a schedule without a period limit.
  static constexpr int64_t PeriodUnlimited = 2147483647;

  // The sample-domain state.
  struct _tState {
    intptr_t DurationOn__samples = 0;        // post-trigger part of an acquisition
    intptr_t DurationHoldoff__samples = 0;   // hold-off
    intptr_t DurationPretrigger__samples = 0;
    intptr_t Duration_Acquisition__samples = 0;  // pretrigger + on
    int64_t Position_ = 0;                   // next sample to process
    int64_t Position_LastOn = 0;             // last trigger point
    intptr_t SignLast = 0;                   // side of the last processed sample
    intptr_t SignFactor = 0;                 // +1 raise, -1 fall, 0 otherwise

    int64_t Position() const { return Position_; }
    void Processed(int64_t ACount) { Position_ += ACount; }
    // Positions and side only; the durations and SignFactor stay.
    void Reset();
    // The durations of AParams at ASampleRate (which must be given).
    void Update(const TkyxSampleRate* ASampleRate, const TkyxMediaStreamTriggerProperties* AParams);
  };

  // The schedule of the periodic mode: period k starts at the stream time
  // StartAt__ms + k * PeriodDuration__ms; the indices that are multiples of
  // Decimation fire, up to PeriodMax.
  struct _tState_Periodic {
    double PeriodDuration__ms = 0;
    int64_t StartAt = 0;  // StartAt__ms in samples
    double StartAt__ms = 0;
    double Headroom__ms = 0;           // history the client keeps; not read here
    double Duration_Acquision__ms = 0;  // acquisition + hold-off
    double Duration_On__ms = 0;        // Decimation * PeriodDuration__ms: time between triggers
    int64_t Decimation = 0;
    int64_t PeriodMax = 0;
    int64_t PeriodProcessedLast = 0;
    bool OffForce = false;             // end a running on state at the next step
    double AvailableFrom__ms = 0;      // oldest stream time the client still holds

    // Everything but AvailableFrom__ms to the empty schedule.
    void Reset();
    // Builds the schedule of AParams (periodic mode and parameters required);
    // AvailableFrom__ms stays.
    void Update(const TkyxSampleRate* ASampleRate, const TkyxMediaStreamTriggerProperties* AParams);
  };

  explicit TkyxMediaStreamTrigger(TComponent* AOwner);
  ~TkyxMediaStreamTrigger() override;

  // The stream became active or changed its format: forgets the state and the
  // logs, takes ASampleRate__Hz over and turns the settings in force into
  // sample counts at that rate. User-interface thread, while no chunk flows.
  void _Reset(uint32_t ASampleRate__Hz);

  // The stream time from which the client still holds samples (media-server
  // thread, before each chunk).
  void Periodic_StreamDataAvailableFrom__msUpdate(double APosition__ms);

  // Processes one chunk (media-server thread); nothing for nullptr.
  void StreamDataProcess(_PtStreamChunk APChunk);

  // One step of the state machine over ACount samples of the trigger channel
  // from AChunkPosition on (ASamples may be nullptr on timing alone).
  TkyxMediaStreamTriggerLogEntry Process_State(const TkyxMediaStreamTriggerProperties* AProperties,
                                               const double* ASamples, int32_t ACount, uint64_t AChunkPosition,
                                               int32_t& ACountProcessed);

  // Fires the trigger at AChunkPosition + AOffset.
  void StateOnSet(TkyxMediaStreamTriggerLogEntry& AEntry, int64_t AChunkPosition, int64_t AOffset,
                  int32_t& ACountProcessed);

  // --- Properties ---
  TkyxMediaStream_RTAEventSource* ExpiredGet() const { return FExpired; }
  // Copies AValue's target into the owned source.
  void ExpiredSet(TkyxMediaStream_RTAEventSource* AValue);
  TkyxMediaStreamTriggerProperties* PropertiesGet() const { return FProperties; }
  // Assigns AValue into the owned settings.
  void PropertiesSet(TkyxMediaStreamTriggerProperties* AValue);

  intptr_t DurationAcquision__samplesGet() const { return FState.Duration_Acquisition__samples; }
  intptr_t DurationHoldoff__samplesGet() const { return FState.DurationHoldoff__samples; }
  intptr_t DurationOn__samplesGet() const { return FState.DurationOn__samples; }
  intptr_t DurationPretrigger__samplesGet() const { return FState.DurationPretrigger__samples; }
  const TkyxMediaStreamTriggerLogEntry& LogEntryCurrentGet() const { return FLogEntryCurrent; }
  int64_t Position_Get() const { return FState.Position_; }
  const TkyxSampleRate* SampleRateGet() const { return FSampleRate.get(); }
  _tStateLog* StateLogGet() const { return FStateLog; }
  _tUpLog* UpLogGet() const { return FUpLog; }
  const _tStateLogNotifyProc& OnStateLogGet() const { return FOnStateLog; }
  void OnStateLogSet(const _tStateLogNotifyProc& AValue);

protected:
  // Lock handlers.
  void PropertiesRTNewInitialize(TkyxMediaStreamTriggerProperties*& AObj);
  bool PropertiesRTUpdateNeededCheck(TkyxMediaStreamTriggerProperties* AObj);
  void PropertiesRTNewActive(TkyxMediaStreamTriggerProperties* ANew, TkyxMediaStreamTriggerProperties* AOld);
  // Turns the copy ANew into sample counts and the schedule (rate set).
  void PropertiesRTActivate(const TkyxMediaStreamTriggerProperties* ANew);
  void PropertiesPropertyChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                 const std::string& APropertyName);

  // The periodic schedule for a new periodic copy, carrying the running grid
  // over where the new settings only extend it.
  void PeriodicStateRebuild(const TkyxMediaStreamTriggerProperties* ANew);
  // Whether ANew continues the grid of AOld in the trigger's current state.
  bool PeriodicContinuationCheck(const _tState_Periodic& ANew, const _tState_Periodic& AOld) const;
  // The off step of the periodic mode: fires the next due period in the step
  // or consumes it.
  void Process_StatePeriodic(const TkyxMediaStreamTriggerProperties* AProperties,
                             TkyxMediaStreamTriggerLogEntry& AEntry, int64_t AChunkPosition, int32_t ACount,
                             int32_t& ACountProcessed);
  // The periodic side (+1, -1) of stream position APosition.
  intptr_t PeriodicSideOf(const TkyxMediaStreamTriggerProperties* AProperties, int64_t APosition) const;
  // The side of sample AValue in the threshold modes.
  intptr_t ThresholdSideOf(double AValue, double AThresholdValue) const;
  // Up-log of rising edges over ACount processed samples from Position_.
  void SignTrack(const TkyxMediaStreamTriggerProperties* AProperties, const double* ASamples, int32_t ACount);
  // The timed step of on and hold.
  void Process_StateTimed(const TkyxMediaStreamTriggerProperties* AProperties, const double* ASamples,
                          TkyxMediaStreamTriggerLogEntry& AEntry, int64_t AChunkPosition, int32_t ACount,
                          int64_t ALast, int64_t ADuration, TkyxMediaStreamTriggerState ANext,
                          int32_t& ACountProcessed);
  // The chunk on timing alone (mode disabled or channel not in the chunk).
  void StreamDataProcessTimingAlone(const TkyxMediaStreamTriggerProperties* AProperties,
                                    const TkyxMediaStreamConnection_RTAClient::_tStreamChunk& AChunk, int32_t AChannel);
  // The chunk through detection.
  void StreamDataProcessDetection(const TkyxMediaStreamTriggerProperties* AProperties,
                                  const TkyxMediaStreamConnection_RTAClient::_tStreamChunk& AChunk, int32_t AChannel);
  // Writes FLogEntryCurrent into the state log and tells OnStateLog.
  void StateLogged();

  TkyxMediaStream_RTAEventSource* FExpired = nullptr;
  TkyxMediaStreamTriggerLogEntry FLogEntryCurrent;
  _tPropertiesRT* FPropertiesRT = nullptr;
  TkyxMediaStreamTriggerProperties* FProperties = nullptr;
  std::unique_ptr<TkyxSampleRate> FSampleRate;
  _tState FState;
  _tState_Periodic FStateP;
  int64_t FStateT_ExpiresIn__samples = 0;
  _tStateLog* FStateLog = nullptr;
  _tUpLog* FUpLog = nullptr;
  _tStateLogNotifyProc FOnStateLog;
};

}  // namespace kyx
