/*
 * Turns a stream of sample chunks into trigger states that run from off to on, through an optional
 * hold, and back to off. StreamDataProcess locks one settings copy for the whole chunk and then
 * either runs detection, where Process_State takes the chunk in steps and looks for a threshold
 * crossing or a due period, or lets the states cycle on timing alone. Settings edited on the
 * public object get there through FPropertiesRT, and their activation converts milliseconds into
 * the sample counts of FState and the schedule of FStateP. State changes go to FStateLog and the
 * callback, upward changes of side to FUpLog, and missed waits or periods to FExpired. _Reset has
 * to supply a valid sample rate first, because without one no settings are converted.
 */
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger.h"

#include <algorithm>
#include <cmath>

#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Threads.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxMediaStreamTriggerState, "mstsReset", "mstsOn", "mstsHold", "mstsOff")

KYX_IMPLEMENT_CLASS(TkyxMediaStreamTrigger) {
  b.Prop("Expired", &TkyxMediaStreamTrigger::ExpiredGet, &TkyxMediaStreamTrigger::ExpiredSet);
  b.Prop("Properties", &TkyxMediaStreamTrigger::PropertiesGet, &TkyxMediaStreamTrigger::PropertiesSet);
}

namespace {

using TTrigEntry = TkyxMediaStreamTriggerLogEntry;

// -1, 0 or +1; a difference of +0, -0 (or NaN) is 0.
intptr_t TrigSign(double AValue) { return intptr_t(AValue > 0) - intptr_t(AValue < 0); }

bool TrigIsOnOrHold(TkyxMediaStreamTriggerState AState) { return AState == mstsOn || AState == mstsHold; }

// A whole-numbered period index held within +-2^62 (NaN as the lowest), so
// that settings or client times far out of range cannot overflow the index
// arithmetic.
int64_t TrigIndexOf(double AWhole) {
  constexpr double limit = 4611686018427387904.0;  // 2^62
  // The negated comparison is what catches NaN: every comparison with NaN is false, so writing
  // AWhole <= -limit would let NaN reach the cast, whose result is then undefined.
  if (!(AWhole > -limit)) return -int64_t(1) << 62;
  if (AWhole > limit) return int64_t(1) << 62;
  return static_cast<int64_t>(AWhole);
}

}  // namespace

// --- Log entry -------------------------------------------------------------------

void TkyxMediaStreamTriggerLogEntry::Update(TkyxMediaStreamTriggerState AState, int64_t ASampleCountBy) {
  Position = CheckedAdd(Position, ASampleCountBy);
  State = AState;
}

// Ends a state only if its end lies at or before APositionMax, which is inclusive. With Position
// 100, a length of 8 and a maximum of 107 the entry stays untouched and the result is false; with
// a maximum of 108 it moves to 108 and takes the new state.
bool TkyxMediaStreamTriggerLogEntry::CheckUpdate(TkyxMediaStreamTriggerState AState, int64_t ASampleCountBy,
                                                 int64_t APositionMax,
                                                 TkyxCustomLogT<TkyxMediaStreamTriggerLogEntry>* ALog) {
  if (CheckedAdd(Position, ASampleCountBy) > APositionMax) return false;
  Update(AState, ASampleCountBy);
  if (ALog != nullptr) ALog->Write(*this);
  return true;
}

// --- Sample-domain state ---------------------------------------------------------

void TkyxMediaStreamTrigger::_tState::Reset() {
  Position_ = 0;
  SignLast = 0;
  // Process_StatePeriodic subtracts one more sample from this, so before the first trigger its
  // lower bound lies below position 0 and a period starting at 0 can still fire.
  Position_LastOn = -1;
}

// Converts the settings to lengths in samples and leaves the running position and last side alone,
// so it can be applied in mid-stream. The part before the trigger is the rounded whole minus the
// on part, not a rounding of its own, so the two add up. At 1000 Hz, 10 ms acquisition with 2 ms
// pretriggering gives 8 on samples and 2 before them.
void TkyxMediaStreamTrigger::_tState::Update(const TkyxSampleRate* ASampleRate,
                                             const TkyxMediaStreamTriggerProperties* AParams) {
  KYX_ASSERT(ASampleRate != nullptr);
  KYX_ASSERT(AParams != nullptr);
  const double acquisition = AParams->Acquision__msGet();
  const int64_t on = std::max<int64_t>(1, ASampleRate->SampleCountOf__ms(acquisition - AParams->Pretriggering__msGet()));
  const int64_t holdoff = ASampleRate->SampleCountOf__ms(AParams->Holdoff__msGet());
  // An acquisition shorter than half a sample still spans its one on sample:
  // the part before the trigger point is never negative.
  const int64_t pretrigger = std::max<int64_t>(0, ASampleRate->SampleCountOf__ms(acquisition) - on);
  DurationOn__samples = CheckedCast<intptr_t>(on);
  DurationHoldoff__samples = CheckedCast<intptr_t>(holdoff);
  DurationPretrigger__samples = CheckedCast<intptr_t>(pretrigger);
  Duration_Acquisition__samples = CheckedCast<intptr_t>(CheckedAdd(pretrigger, on));
}

// --- Periodic schedule -----------------------------------------------------------

void TkyxMediaStreamTrigger::_tState_Periodic::Reset() {
  PeriodDuration__ms = 0;
  StartAt = 0;
  StartAt__ms = 0;
  Headroom__ms = 0;
  Duration_Acquision__ms = 0;
  Duration_On__ms = 0;
  Decimation = 0;
  PeriodMax = -1;
  PeriodProcessedLast = PeriodNone;
  OffForce = false;
}

// Builds the schedule from scratch with no period processed yet; PeriodicStateRebuild decides
// afterwards whether progress on the old grid is carried over. AvailableFrom__ms is not set here,
// because it comes from the client and not from the settings.
void TkyxMediaStreamTrigger::_tState_Periodic::Update(const TkyxSampleRate* ASampleRate,
                                                      const TkyxMediaStreamTriggerProperties* AParams) {
  KYX_ASSERT(ASampleRate != nullptr);
  KYX_ASSERT(AParams != nullptr);
  KYX_ASSERT(AParams->ModeGet() == mstmPeriodic);
  KYX_ASSERT(AParams->ParametersGet() != nullptr);
  const TkyxMediaStreamTriggerModeParameters_Periodic* periodic = AParams->Param_PeriodicGet();
  StartAt__ms = periodic->InitialDelay__msGet();
  StartAt = ASampleRate->SampleCountOf__ms(StartAt__ms);
  Headroom__ms = periodic->HeadroomCalculate__ms(AParams->Acquision__msGet());
  PeriodDuration__ms = periodic->PeriodDuration__msGet();
  KYX_ASSERT(PeriodDuration__ms > 0);
  Duration_Acquision__ms = AParams->Acquision__msGet() + AParams->Holdoff__msGet();
  const double longest = std::max(Duration_Acquision__ms, PeriodDuration__ms);
  // Decimation is how many base periods one trigger cycle takes up. With a 10 ms period, 25 ms of
  // acquisition plus hold-off and 1 ms samples, (25 - 1) / 10 rounds up to 3, so every third
  // period fires. Taking one sample off keeps a 31 ms cycle at 3 instead of pushing it to 4.
  const double sample__ms = ASampleRate->IsValid() ? 1000.0 / ASampleRate->Value__Hz() : 0.0;
  // An acquisition plus hold-off may last up to Decimation periods and one sample.
  Decimation = TrigIndexOf(std::ceil((longest - sample__ms) / PeriodDuration__ms));
  KYX_ASSERT(Decimation >= 1);
  // Beyond this the period indices of a count would not fit 64 bits.
  KYX_ASSERT(Decimation <= PeriodUnlimited);
  const int32_t count = periodic->PeriodCountGet();
  // Indices count base periods, so the firing ones are multiples of Decimation. A count of 5 with
  // Decimation 3 gives 12, which allows 0, 3, 6, 9 and 12. A count below 1 means no end.
  PeriodMax = count >= 1 ? (int64_t(count) - 1) * Decimation : PeriodUnlimited;
  Duration_On__ms = double(Decimation) * PeriodDuration__ms;
  PeriodProcessedLast = PeriodNone;
  OffForce = false;
}

// --- Trigger ---------------------------------------------------------------------

TkyxMediaStreamTrigger::TkyxMediaStreamTrigger(TComponent* AOwner) : TComponent(AOwner) {
  FExpired = kyx::Create<TkyxMediaStream_RTAEventSource>();
  // Has to exist before FPropertiesRT, whose callbacks read it while the first copy is being made.
  // The rate of 0 is invalid, so that copy is not converted to sample counts yet.
  FSampleRate = std::make_unique<TkyxSampleRate>(0);
  // Its first copy is made at once, before the settings exist: default settings.
  FPropertiesRT = new _tPropertiesRT(
      [this](TkyxMediaStreamTriggerProperties*& AObj) { PropertiesRTNewInitialize(AObj); }, nullptr,
      [this](TkyxMediaStreamTriggerProperties* ANew, TkyxMediaStreamTriggerProperties* AOld) {
        PropertiesRTNewActive(ANew, AOld);
      },
      [this](TkyxMediaStreamTriggerProperties* AObj) { return PropertiesRTUpdateNeededCheck(AObj); });
  FProperties = kyx::Create<TkyxMediaStreamTriggerProperties>();
  FProperties->PropertyChangeNotificationAdd(
      TkyxPropertyChangeNotifyEvent::Of(this, &TkyxMediaStreamTrigger::PropertiesPropertyChanged));
  FStateLog = new _tStateLog(StateLogCapacity);
  FUpLog = new _tUpLog(UpLogCapacity);
}

TkyxMediaStreamTrigger::~TkyxMediaStreamTrigger() {
  // Goes first because its callbacks use FProperties and FSampleRate, which are released below.
  // The null pointer also makes PropertiesPropertyChanged return at once if a notification still
  // arrives.
  delete FPropertiesRT;
  FPropertiesRT = nullptr;
  if (FProperties != nullptr) {
    FProperties->PropertyChangeNotificationRemove(this);
    delete FProperties;
    FProperties = nullptr;
  }
  FSampleRate.reset();
  delete FExpired;
  FExpired = nullptr;
  delete FStateLog;
  FStateLog = nullptr;
  delete FUpLog;
  FUpLog = nullptr;
}

void TkyxMediaStreamTrigger::ExpiredSet(TkyxMediaStream_RTAEventSource* AValue) { FExpired->Assign(AValue); }

// The object itself stays in place, so the change notification registered in the constructor
// remains attached and the destructor deletes what the constructor made.
void TkyxMediaStreamTrigger::PropertiesSet(TkyxMediaStreamTriggerProperties* AValue) { FProperties->Assign(AValue); }

void TkyxMediaStreamTrigger::OnStateLogSet(const _tStateLogNotifyProc& AValue) { FOnStateLog = AValue; }

// --- Hand-over of the settings ---------------------------------------------------

void TkyxMediaStreamTrigger::PropertiesRTNewInitialize(TkyxMediaStreamTriggerProperties*& AObj) {
  if (AObj == nullptr) AObj = kyx::Create<TkyxMediaStreamTriggerProperties>();
  if (FProperties != nullptr) AObj->Assign(FProperties);
}

// The sample rate takes part in the comparison, so whether an update is needed is judged for the
// current rate and not on the settings alone.
bool TkyxMediaStreamTrigger::PropertiesRTUpdateNeededCheck(TkyxMediaStreamTriggerProperties* AObj) {
  return FProperties != nullptr && !AObj->Match(FProperties, FSampleRate.get());
}

void TkyxMediaStreamTrigger::PropertiesRTNewActive(TkyxMediaStreamTriggerProperties* ANew,
                                                   TkyxMediaStreamTriggerProperties* /*AOld*/) {
  // Without a valid rate milliseconds cannot become samples. Nothing is lost by returning, since
  // _Reset activates the copy itself once it has set a valid rate.
  if (ANew == nullptr || !TkyxSampleRate::IsValid(FSampleRate.get())) return;
  PropertiesRTActivate(ANew);
}

// Converts one settings copy for the processing code. FState is updated in every mode, as the
// timing-only run needs the lengths too; the wait time-out applies to the two threshold modes and
// is 0, meaning none, in the others.
void TkyxMediaStreamTrigger::PropertiesRTActivate(const TkyxMediaStreamTriggerProperties* ANew) {
  FState.Update(FSampleRate.get(), ANew);
  switch (ANew->ModeGet()) {
    case mstmPeriodic:
      PeriodicStateRebuild(ANew);
      FStateT_ExpiresIn__samples = 0;
      break;
    case mstmRaise:
    case mstmFall:
      // Clears OffForce as well, which Process_State reads in every mode; a flag left over from
      // periodic mode would cut short the next on state. AvailableFrom__ms survives the reset.
      FStateP.Reset();
      KYX_ASSERT(ANew->ParametersGet() != nullptr);
      FStateT_ExpiresIn__samples = FSampleRate->SampleCountOf__ms(ANew->Param_ThresholdGet()->WaitTimeMax__msGet());
      break;
    default:
      FStateP.Reset();
      FStateT_ExpiresIn__samples = 0;
      break;
  }
}

void TkyxMediaStreamTrigger::PropertiesPropertyChanged(TObject* /*ASender*/, TObject* /*AReceiver*/,
                                                       TObject* /*AInitiator*/, const std::string& /*APropertyName*/) {
  if (FPropertiesRT == nullptr) return;
  // While the owner is still loading, the settings may be only partly read, so they are not handed
  // over.
  if (Owner() != nullptr && Owner()->ComponentState().Contains(csLoading)) return;
  FPropertiesRT->Update();
}

// Starts a new stream at the given rate. The old schedule and log entry are cleared before the
// settings are activated: a Decimation of 0 never matches a new one, so no old grid is continued,
// and the reset state does not count as running, so no forced off is left pending.
void TkyxMediaStreamTrigger::_Reset(uint32_t ASampleRate__Hz) {
  // The settings lock refuses an update off this thread; checked first so
  // that a refused reset leaves the state as it was.
  KYX_ASSERT_MSG(IsMainThread(), "TkyxMediaStreamTrigger._Reset called outside the user-interface thread");
  FState.Reset();
  FStateP.Reset();
  TkyxSampleRate::Reset(FSampleRate, ASampleRate__Hz);
  FLogEntryCurrent = TTrigEntry{0, mstsReset};
  FPropertiesRT->Update();
  FStateLog->Reset();
  FUpLog->Reset();
  if (!FSampleRate->IsValid()) return;
  // The copy in force may match the settings and so never become active
  // again: it is turned into sample counts at the new rate here. No chunk
  // flows now, so this thread stands in for the media-server thread.
  TkyxMediaStreamTriggerProperties* props = FPropertiesRT->LockRT();
  try {
    if (props != nullptr) PropertiesRTActivate(props);
  } catch (...) {
    // The lock must be released on the failure path too, otherwise the copy would stay locked
    // after the exception has left.
    FPropertiesRT->UnlockRT(props);
    throw;
  }
  FPropertiesRT->UnlockRT(props);
}

void TkyxMediaStreamTrigger::Periodic_StreamDataAvailableFrom__msUpdate(double APosition__ms) {
  FStateP.AvailableFrom__ms = APosition__ms;
}

// --- Chunk processing ------------------------------------------------------------

void TkyxMediaStreamTrigger::StreamDataProcess(_PtStreamChunk APChunk) {
  if (APChunk == nullptr) return;
  const TkyxMediaStreamConnection_RTAClient::_tStreamChunk& chunk = *APChunk;
  const int64_t chunkPosition = CheckedCast<int64_t>(chunk.Position);
  KYX_ASSERT(chunk.SampleCount >= 0);
  // The chunk's own position wins over the tracked one, so a gap or a jump in the stream moves the
  // tracker before any state is timed. Process_State asserts that the two agree.
  if (FState.Position_ < 0 || FState.Position_ != chunkPosition) FState.Position_ = chunkPosition;
  TkyxMediaStreamTriggerProperties* props = FPropertiesRT->LockRT();
  try {
    KYX_ASSERT(props != nullptr);
    const int32_t channel = props->ChannelGet();
    // Detection needs an existing channel even in periodic mode. In all other cases the states
    // free-run, so they still change at regular positions.
    if (props->ModeGet() != mstmDisabled && channel >= 0 && channel < chunk.ChannelCount) {
      StreamDataProcessDetection(props, chunk, channel);
    } else {
      StreamDataProcessTimingAlone(props, chunk, channel);
    }
  } catch (...) {
    FPropertiesRT->UnlockRT(props);
    throw;
  }
  FPropertiesRT->UnlockRT(props);
  const int64_t end = CheckedAdd(chunkPosition, chunk.SampleCount);
  if (FState.Position_ != end) FState.Position_ = end;
}

void TkyxMediaStreamTrigger::StateLogged() {
  FStateLog->Write(FLogEntryCurrent);
  if (FOnStateLog) FOnStateLog(this, FLogEntryCurrent);
}

void TkyxMediaStreamTrigger::StreamDataProcessDetection(const TkyxMediaStreamTriggerProperties* AProperties,
                                                        const TkyxMediaStreamConnection_RTAClient::_tStreamChunk& AChunk,
                                                        int32_t AChannel) {
  const TkyxMediaStreamTriggerMode mode = AProperties->ModeGet();
  // Multiplying by -1 mirrors the signal for a falling trigger, so that detection only has to look
  // for an upward change of side. Periodic mode uses 0, because its side comes from the schedule
  // and not from the samples.
  FState.SignFactor = mode == mstmRaise ? 1 : mode == mstmFall ? -1 : 0;
  const double* samples = AChunk.PData[AChannel];
  int32_t remaining = AChunk.SampleCount;
  int32_t offset = 0;
  TTrigEntry previous = FLogEntryCurrent;
  while (remaining > 0) {
    int32_t processed = 0;
    // One call handles at most one state change and may consume no samples, for example when going
    // from reset to off or when a state ended exactly at this position. The loop still gets on,
    // because the next call starts from the new state.
    const TTrigEntry entry =
        Process_State(AProperties, samples + offset, remaining, AChunk.Position + uint64_t(offset), processed);
    if (entry.State != previous.State) {
      // The off state that follows a reset is not a change anyone acts on.
      if (!(previous == TTrigEntry{0, mstsReset} && FLogEntryCurrent == TTrigEntry{0, mstsOff})) StateLogged();
      previous = FLogEntryCurrent;
    }
    remaining -= processed;
    offset += processed;
  }
}

void TkyxMediaStreamTrigger::StreamDataProcessTimingAlone(
    const TkyxMediaStreamTriggerProperties* AProperties,
    const TkyxMediaStreamConnection_RTAClient::_tStreamChunk& AChunk, int32_t AChannel) {
  if (AChunk.SampleCount > 0) {
    // Keeps the side of the chunk's last sample, so that detection resuming with the next chunk
    // compares against real data. Without a usable channel the side is neutral.
    FState.SignLast = AChannel >= 0 && AChannel < AChunk.ChannelCount
                          ? FState.SignFactor * TrigSign(AChunk.PData[AChannel][AChunk.SampleCount - 1] -
                                                         AProperties->ThresholdValueGet())
                          : 0;
  }
  int64_t remaining = AChunk.SampleCount;
  // Before any settings were turned into sample counts every length is 0:
  // the free run would cycle through its states without ever advancing.
  if (FState.DurationOn__samples < 1) {
    FState.Position_ += remaining;
    return;
  }
  TTrigEntry previous = FLogEntryCurrent;
  while (remaining > 0) {
    int64_t length = 0;
    TkyxMediaStreamTriggerState next = mstsOff;
    switch (FLogEntryCurrent.State) {
      case mstsReset:
      case mstsOff:
        // In the free run the off state lasts just the part before the trigger, so acquisitions
        // follow each other directly. With 2 samples before, 8 on and 4 of hold-off, on starts at
        // 2, hold at 10 and off at 14.
        length = FState.DurationPretrigger__samples;
        next = mstsOn;
        break;
      case mstsOn:
        length = FState.DurationOn__samples;
        next = FState.DurationHoldoff__samples > 0 ? mstsHold : mstsOff;
        break;
      case mstsHold:
        length = FState.DurationHoldoff__samples;
        next = mstsOff;
        break;
      default:
        throw EkyxCaseExpressionNotHandled(this, "StreamDataProcess", "Invalid Trigger State",
                                           TypeInfo<TkyxMediaStreamTriggerState>(), FLogEntryCurrent.State);
    }
    // What is left of the state, counted from where it began. The result is 0 if its end has
    // already passed, as after a position jump, and the state then changes without consuming
    // samples.
    int64_t step = std::max<int64_t>(0, length - (FState.Position_ - FLogEntryCurrent.Position));
    if (step > remaining) step = remaining;
    // The state changes only when samples remain after it. One that ends exactly with the chunk is
    // changed by the next chunk in a step of length 0, at the same position.
    if (step < remaining) FLogEntryCurrent.State = next;
    FState.Position_ += step;
    if (FLogEntryCurrent.State != previous.State) {
      FLogEntryCurrent.Position = FState.Position_;
      StateLogged();
      previous = FLogEntryCurrent;
    }
    remaining -= step;
  }
}

// --- State machine ---------------------------------------------------------------

intptr_t TkyxMediaStreamTrigger::ThresholdSideOf(double AValue, double AThresholdValue) const {
  return FState.SignFactor * TrigSign(AValue - AThresholdValue);
}

// Advances the state machine by one step from FLogEntryCurrent and reports in ACountProcessed how
// many samples it used. FState.Position_ moves by the same amount, so a caller must pass the next
// step's samples and position to match.
TkyxMediaStreamTriggerLogEntry TkyxMediaStreamTrigger::Process_State(
    const TkyxMediaStreamTriggerProperties* AProperties, const double* ASamples, int32_t ACount,
    uint64_t AChunkPosition, int32_t& ACountProcessed) {
  ACountProcessed = 0;
  const int64_t chunkPosition = CheckedCast<int64_t>(AChunkPosition);
  TTrigEntry entry = FLogEntryCurrent;
  const int64_t last = CheckedAdd(chunkPosition, ACount) - 1;
  if (entry.State != mstsReset) KYX_ASSERT(FState.Position_ == chunkPosition);
  switch (entry.State) {
    case mstsReset:
      FState.Position_ = chunkPosition;
      // The signal before the first sample is taken as 0. For a rising trigger at 0.5 the previous
      // side is then -1, and a first sample of 0.7 fires at once; at a threshold of -0.5 the
      // previous side is already +1 and it does not.
      FState.SignLast = ThresholdSideOf(0.0, AProperties->ThresholdValueGet());
      entry = TTrigEntry{0, mstsOff};
      break;
    case mstsOn: {
      int64_t length = FState.DurationOn__samples;
      TkyxMediaStreamTriggerState next = mstsOff;
      // On is followed by hold only if there is a hold-off and no forced end. A forced end goes
      // straight to off at the start of this step, since the length becomes the time already
      // spent.
      if (FState.DurationHoldoff__samples != 0 && !FStateP.OffForce) {
        next = mstsHold;
      } else if (FStateP.OffForce) {
        // New periodic settings took over: the running on state ends here.
        length = chunkPosition - entry.Position;
        FStateP.OffForce = false;
      }
      Process_StateTimed(AProperties, ASamples, entry, chunkPosition, ACount, last, length, next, ACountProcessed);
      break;
    }
    case mstsHold: {
      int64_t length = FState.DurationHoldoff__samples;
      if (FStateP.OffForce) {
        // New periodic settings took over during the hold-off: it ends here,
        // and the flag must not outlive it to cut the new grid's first
        // acquisition short.
        length = chunkPosition - entry.Position;
        FStateP.OffForce = false;
      }
      Process_StateTimed(AProperties, ASamples, entry, chunkPosition, ACount, last, length, mstsOff,
                         ACountProcessed);
      break;
    }
    case mstsOff: {
      const int64_t offStart = entry.Position;
      const bool periodic = AProperties->ModeGet() == mstmPeriodic;
      if (periodic) {
        Process_StatePeriodic(AProperties, entry, chunkPosition, ACount, ACountProcessed);
        if (ACountProcessed > 0) FState.SignLast = PeriodicSideOf(AProperties, chunkPosition + ACountProcessed - 1);
      } else {
        const double threshold = AProperties->ThresholdValueGet();
        intptr_t signLast = FState.SignLast;
        for (int32_t i = 0; i < ACount; ++i) {
          const intptr_t side = ThresholdSideOf(ASamples[i], threshold);
          // Any upward change fires, including one from below the threshold to exactly on it. For
          // a rising trigger at 1.0 the samples 0.5, 1.0, 1.5 have the sides -1, 0, 1, and the
          // trigger point is the sample 1.0.
          if (side > signLast) {
            StateOnSet(entry, chunkPosition, i, ACountProcessed);
            signLast = side;
            break;
          }
          signLast = side;
        }
        FState.SignLast = signLast;
      }
      // The wait time-out is told once per off period, by the step that
      // holds its position: also when this step fires later than it.
      int64_t scannedEnd = chunkPosition + ACount;
      if (entry.State != mstsOff) {
        scannedEnd = entry.Position;
      } else if (!periodic) {
        ACountProcessed = ACount;  // the scan went through the whole step
      } else {
        scannedEnd = chunkPosition + ACountProcessed;  // the periodic step says how far it went
      }
      if (FStateT_ExpiresIn__samples > 0) {
        // Only the step whose scanned range contains the expiry reports it. With off since 112 and
        // a wait of 50, the expiry is 162: a step over 150 to 169 without a trigger reports it,
        // and the next one starts beyond it. A trigger at 160 or 162 suppresses the report, one at
        // 165 does not.
        const int64_t expiry = CheckedAdd(offStart, FStateT_ExpiresIn__samples);
        if (expiry >= 0 && chunkPosition <= expiry && expiry < scannedEnd) FExpired->Trigger(expiry);
      }
      if (ACountProcessed > 0) {
        KYX_ASSERT(ACountProcessed <= ACount);
        SignTrack(AProperties, ASamples, ACountProcessed);
        FState.Position_ += ACountProcessed;
      }
      break;
    }
    default:
      throw EkyxCaseExpressionNotHandled(this, "Process_State", "Invalid Trigger State",
                                         TypeInfo<TkyxMediaStreamTriggerState>(), entry.State);
  }
  if (entry.State != FLogEntryCurrent.State) FLogEntryCurrent = entry;
  return entry;
}

void TkyxMediaStreamTrigger::Process_StateTimed(const TkyxMediaStreamTriggerProperties* AProperties,
                                                const double* ASamples, TkyxMediaStreamTriggerLogEntry& AEntry,
                                                int64_t AChunkPosition, int32_t ACount, int64_t ALast,
                                                int64_t ADuration, TkyxMediaStreamTriggerState ANext,
                                                int32_t& ACountProcessed) {
  // A state whose end lies just past the step is left open. With on since 100 for 8 samples, a
  // step ending at 107 is used up whole, and the next step, starting at 108, makes the change with
  // 0 samples processed. The entry receives the calculated end, not the position at which it was
  // noticed.
  if (AEntry.CheckUpdate(ANext, ADuration, ALast, nullptr)) {
    ACountProcessed = CheckedCast<int32_t>(std::max<int64_t>(0, AEntry.Position - AChunkPosition));
  } else {
    ACountProcessed = ACount;
  }
  if (ACountProcessed > 0) {
    // Sides are followed during on and hold too; otherwise the off state would start from an
    // outdated side and could take an old crossing for a new one.
    SignTrack(AProperties, ASamples, ACountProcessed);
    FState.Position_ += ACountProcessed;
  }
}

// Enters the on state at AChunkPosition plus AOffset. The offset may be negative for a late
// period, but the resulting position may not.
void TkyxMediaStreamTrigger::StateOnSet(TkyxMediaStreamTriggerLogEntry& AEntry, int64_t AChunkPosition,
                                        int64_t AOffset, int32_t& ACountProcessed) {
  KYX_ASSERT(FState.Position_ == AChunkPosition);
  const int64_t position = CheckedAdd(AChunkPosition, AOffset);
  if (position < 0) RaiseRangeError();
  AEntry = TTrigEntry{position, mstsOn};
  FState.Position_LastOn = position;
  // The trigger sample belongs to this step, hence the one added. The on state is still timed from
  // the trigger position, so that sample counts towards its length.
  ACountProcessed = CheckedCast<int32_t>(CheckedAdd(AOffset, 1));
  FUpLog->Write(position);
}

// Carries the last side across the consumed samples and logs the position of each upward change.
// It takes FState.Position_ as the position of ASamples[0], so it has to run before the caller
// advances that position.
void TkyxMediaStreamTrigger::SignTrack(const TkyxMediaStreamTriggerProperties* AProperties, const double* ASamples,
                                       int32_t ACount) {
  intptr_t signLast = FState.SignLast;
  const int64_t position = FState.Position_;
  if (AProperties->ModeGet() == mstmPeriodic) {
    for (int32_t k = 0; k < ACount; ++k) {
      const intptr_t side = PeriodicSideOf(AProperties, position + k);
      if (side > signLast) FUpLog->Write(position + k);
      signLast = side;
    }
  } else {
    const double threshold = AProperties->ThresholdValueGet();
    for (int32_t k = 0; k < ACount; ++k) {
      const intptr_t side = ThresholdSideOf(ASamples[k], threshold);
      if (side > signLast) FUpLog->Write(position + k);
      signLast = side;
    }
  }
  FState.SignLast = signLast;
}

// --- Periodic mode ---------------------------------------------------------------

intptr_t TkyxMediaStreamTrigger::PeriodicSideOf(const TkyxMediaStreamTriggerProperties* AProperties,
                                                int64_t APosition) const {
  const TkyxMediaStreamTriggerModeParameters_Periodic* periodic = AProperties->Param_PeriodicGet();
  if (!periodic->IsInitialDelayValid()) return -1;
  const double elapsed__ms = FSampleRate->Duration__msOf(APosition) - periodic->InitialDelay__msGet();
  if (elapsed__ms < 0) return -1;
  const double period__ms = periodic->PeriodDuration__msGet();
  // The fraction of the phase is the part of the period already over. With a 10 ms period and 5 ms
  // delay, 27 ms gives phase 2.2 and 8 ms to go, the high side. Exactly on a start the fraction is
  // 0 and a whole period remains, which is high as well.
  const double phase = elapsed__ms / period__ms;
  // Time to the next period start; the low side lies within 0.4 samples before it.
  const double toNext__ms = period__ms * (1.0 - (phase - std::trunc(phase)));
  return FSampleRate->SampleCountOf__ms(toNext__ms) > 0 ? 1 : -1;
}

// Fires the next due period or says how far the step may skip ahead. With 10 ms periods,
// Decimation 3, a 5 ms delay, 1 ms samples and index 0 done, a step of 20 samples at 30 ends at 50
// ms, so index floor(45 / 30) * 3 = 3 is due. It starts at 35, and 6 samples are processed.
void TkyxMediaStreamTrigger::Process_StatePeriodic(const TkyxMediaStreamTriggerProperties* AProperties,
                                                   TkyxMediaStreamTriggerLogEntry& AEntry, int64_t AChunkPosition,
                                                   int32_t ACount, int32_t& ACountProcessed) {
  const TkyxMediaStreamTriggerModeParameters_Periodic* periodic = AProperties->Param_PeriodicGet();
  _tState_Periodic& s = FStateP;
  if (!periodic->IsInitialDelayValid() || !(s.Duration_On__ms > 0)) {
    ACountProcessed = ACount;
    return;
  }
  const TkyxSampleRate* rate = FSampleRate.get();
  // Before the first firing the last index counts as one interval below zero, so that the next one
  // comes out as 0.
  const int64_t last = s.PeriodProcessedLast == PeriodNone ? -s.Decimation : s.PeriodProcessedLast;
  if (last >= s.PeriodMax) {  // the schedule is exhausted
    ACountProcessed = ACount;
    return;
  }
  // However long the chunk, the due index reaches at most one trigger
  // interval past the step's start. When nothing is due up to there, the
  // step takes only that window, so that the periods later in the chunk
  // fire in this chunk's next steps, as they would in shorter chunks.
  const double end__ms = rate->Duration__msOf(AChunkPosition) +
                         std::min(rate->Duration__msOf(int64_t(ACount)), s.Duration_On__ms);
  const int64_t due =
      TrigIndexOf(std::floor((end__ms - s.StartAt__ms) / s.Duration_On__ms) * double(s.Decimation));
  const auto windowTake = [&] {
    // At least one sample is taken even if the interval is shorter than that. A step of 0 without
    // a state change would keep the loop in StreamDataProcessDetection running forever.
    const double window = std::floor(s.Duration_On__ms * rate->Value__per_ms());
    ACountProcessed = window < double(ACount) ? std::max(1, static_cast<int32_t>(window)) : ACount;
  };
  if (due <= last) {
    windowTake();
    return;
  }
  // The earliest firing index whose start the client still holds and that
  // does not lie before the last trigger point.
  const double from__ms = std::max(s.AvailableFrom__ms, rate->Duration__msOf(FState.Position_LastOn - 1));
  const int64_t first =
      TrigIndexOf(std::ceil((from__ms - s.StartAt__ms) / s.Duration_On__ms) * double(s.Decimation));
  int64_t next = last + s.Decimation;
  // Periods whose start can no longer be served are reported as expired, at the end of their base
  // period, and use up the count like fired ones. In the example above, with data available only
  // from 70 ms, first is 9: indices 3 and 6 expire at 45 and 75 ms, and 9 is next, at 95 ms.
  while (next < first && next <= s.PeriodMax) {
    FExpired->Trigger(rate->SampleCountOf__ms(s.StartAt__ms + double(next + 1) * s.PeriodDuration__ms));
    s.PeriodProcessedLast = next;
    next += s.Decimation;
  }
  if (next > s.PeriodMax) {
    ACountProcessed = ACount;
    return;
  }
  if (next > due) {
    windowTake();
    return;
  }
  const int64_t position = rate->SampleCountOf__ms(s.StartAt__ms + double(next) * s.PeriodDuration__ms);
  // The due test includes the end of the step, so a period starting exactly there belongs to the
  // next one. It is not marked as processed and is found again then.
  if (position >= AChunkPosition + ACount) {
    ACountProcessed = ACount;
    return;
  }
  // A period whose start lies before this step fires late, at its own position.
  StateOnSet(AEntry, AChunkPosition, position - AChunkPosition, ACountProcessed);
  // A late trigger gives a count of zero or less. For a period start at 95 and a step at 100 it is
  // -4, which becomes 0; an on state of 8 samples then ends at 103 and uses 3 samples of this
  // step.
  ACountProcessed = std::max(0, ACountProcessed);
  s.PeriodProcessedLast = next;
}

// Replaces the schedule when new periodic settings take effect. If they merely describe the old
// grid from a later start, the old origin and progress are kept, so no period fires twice or is
// dropped; otherwise the new grid starts at index 0.
void TkyxMediaStreamTrigger::PeriodicStateRebuild(const TkyxMediaStreamTriggerProperties* ANew) {
  _tState_Periodic fresh;
  fresh.AvailableFrom__ms = FStateP.AvailableFrom__ms;
  fresh.Update(FSampleRate.get(), ANew);
  const bool running = TrigIsOnOrHold(FLogEntryCurrent.State);
  if (PeriodicContinuationCheck(fresh, FStateP)) {
    const _tState_Periodic& old = FStateP;
    // This index is also the base of the new count. With a count of 5, Decimation 1 and last index
    // 7 in the off state, the maximum is 7 + 4 = 11, for periods 7 to 11. While on or hold is
    // running the new delay refers to period 6, so the maximum is 10.
    fresh.PeriodProcessedLast = old.PeriodProcessedLast;
    fresh.StartAt__ms = old.StartAt__ms;
    fresh.StartAt = old.StartAt;
    // The new count runs from the period at the new initial delay.
    if (fresh.PeriodMax < PeriodUnlimited) fresh.PeriodMax = old.PeriodProcessedLast + fresh.PeriodMax - (running ? 1 : 0);
  } else if (running) {
    // The acquisition in progress belongs to the old grid. The flag makes the next detection step
    // end it, so that it cannot hold up the new schedule.
    fresh.OffForce = true;
  }
  FStateP = fresh;
}

// Tells whether the new settings continue the old grid: both durations must agree to within a
// rounded count of 0 samples, the Decimation must be equal, and at least one period must have been
// processed.
bool TkyxMediaStreamTrigger::PeriodicContinuationCheck(const _tState_Periodic& ANew,
                                                       const _tState_Periodic& AOld) const {
  const TkyxSampleRate* rate = FSampleRate.get();
  if (rate->SampleCountOf__ms(ANew.Duration_Acquision__ms - AOld.Duration_Acquision__ms) != 0) return false;
  if (rate->SampleCountOf__ms(ANew.Duration_On__ms - AOld.Duration_On__ms) != 0) return false;
  if (ANew.Decimation != AOld.Decimation) return false;
  if (AOld.PeriodProcessedLast < 0) return false;
  int64_t period = CheckedCast<int32_t>(AOld.PeriodProcessedLast);
  // During on or hold the reference is the firing before the current one. With a 5 ms delay, 10 ms
  // periods, Decimation 1 and last index 7, the new delay must be 75 ms in the off state but 65 ms
  // while running.
  if (TrigIsOnOrHold(FLogEntryCurrent.State)) period -= AOld.Decimation;
  // The new initial delay lies on the start of that period of the old grid.
  return rate->SampleCountOf__ms(ANew.StartAt__ms - (AOld.StartAt__ms + double(period) * AOld.Duration_On__ms /
                                                                            double(ANew.Decimation))) == 0;
}

}  // namespace kyx
