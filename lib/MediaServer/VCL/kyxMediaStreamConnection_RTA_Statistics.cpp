/*
 * Merges the timing demands of several clients into the settings of one set of stream statistics
 * and moves each client through its states. A client setter stores its value in ParameterUpdate
 * and announces it; the statistics object, subscribed in ClientsNotify, hears this in
 * ClientPropertyChanged and works out the settings anew in StreamStatisticsChangesApply. State
 * changes travel the same way, which is how Resync on one client resets the shared analyser and
 * stream statistics. AfterConstruction has to run before Attach, which walks the client list, and
 * UpToDateForce needs attached statistics.
 */
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Statistics.h"

#include <algorithm>
#include <exception>

#include "lib/Common/kyxNotifyableObjects.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/HResult.h"

namespace kyx {

// --- Statistics object ----------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxMediaStreamingRTAEndpointStreamingStatistics) {}

TkyxMediaStreamingRTAEndpointStreamingStatistics::TkyxMediaStreamingRTAEndpointStreamingStatistics() = default;

TkyxMediaStreamingRTAEndpointStreamingStatistics::~TkyxMediaStreamingRTAEndpointStreamingStatistics() {
  // A client's failure to let go must not end the process: the statistics
  // are dropped anyway and the application hears of the failure.
  try {
    Detach();
  } catch (const std::exception& e) {
    ApplicationExceptionHandlerGet()->HandleException(e);
  }
  // FClients is null when AfterConstruction never ran. The notification handler is cleared before
  // the list goes, so that freeing the list cannot call ClientsNotify on a half destroyed object.
  if (FClients) {
    FClients->ItemNotification()->OnNotifySet(nullptr);
    // The clients outlive this object: their change lists must not keep
    // calling it.
    for (int32_t i = 0; i < FClients->Count(); ++i) PropertyChangeNotificationRemoveFrom(FClients->Items(i), this);
    FClients.reset();
  }
  FAnalyzer.reset();
}

void TkyxMediaStreamingRTAEndpointStreamingStatistics::AfterConstruction() {
  inherited::AfterConstruction();
  FClients = std::make_unique<_tClients>();
  FClients->ItemNotification()->OnNotifySet(
      TkyxComponentNotificationT<TkyxMediaStreamingRTAEndpointStreamingStatisticsClient>::_tProc::Of(
          this, &TkyxMediaStreamingRTAEndpointStreamingStatistics::ClientsNotify));
}

// The reference is stored before the clients are told because a client may use it during the call:
// TkyxMediaStreamDelayFactor_System reads the latency from inside this notification and would get
// false without it. An analyser pointer taken before Attach is no longer valid afterwards and has
// to be fetched again.
void TkyxMediaStreamingRTAEndpointStreamingStatistics::Attach(const IRef<IkyxMediaStreamStatistics>& AStreamStatistics) {
  KYX_ASSERT(AStreamStatistics);
  KYX_ASSERT(!FStreamStatistics);
  // The next use starts a new analyser for the new stream.
  FAnalyzer.reset();
  FStreamStatistics = AStreamStatistics;
  // Clients change state in this loop, and the announced changes already run
  // StreamStatisticsChangesApply through ClientPropertyChanged. The call after the loop settles
  // the settings once the whole list has been told.
  for (int32_t i = 0; i < FClients->Count(); ++i)
    FClients->Items(i)->StatisticsNotify(this, FStreamStatistics, opInsert);
  StreamStatisticsChangesApply();
}

IRef<IkyxMediaStreamStatistics> TkyxMediaStreamingRTAEndpointStreamingStatistics::Detach() {
  // The local copy keeps the statistics referenced while the clients are told and hands them to
  // the caller after the member is cleared. With nothing attached the result is empty and no
  // client is called, so a second Detach does no harm.
  IRef<IkyxMediaStreamStatistics> result = FStreamStatistics;
  if (!result) return result;
  // Every client hears the removal and the reference goes even when one of
  // them raises: statistics left attached would block the next Attach. The
  // first failure is raised once all is done.
  std::exception_ptr failure;
  if (FClients) {
    for (int32_t i = 0; i < FClients->Count(); ++i) {
      try {
        FClients->Items(i)->StatisticsNotify(this, result, opRemove);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
  }
  FStreamStatistics = IRef<IkyxMediaStreamStatistics>();
  if (failure) std::rethrow_exception(failure);
  return result;
}

bool TkyxMediaStreamingRTAEndpointStreamingStatistics::ReadyCheck(bool AClientsReadyRequire) {
  // Missing or disabled statistics count as ready, so a caller that needs data must also test
  // StreamStatistics(), as TkyxMediaStreamRTADelayCalculator::Update does.
  if (!FStreamStatistics || !FStreamStatistics->EnabledGet()) return true;
  if (!FStreamStatistics->ReadyCheck()) return false;
  if (AClientsReadyRequire) {
    for (int32_t i = 0; i < FClients->Count(); ++i) {
      TkyxMediaStreamingRTAEndpointStreamingStatisticsClient* client = FClients->Items(i);
      // Inactive clients do not hold the answer back. With one Active client in sscReady and
      // another in sscAccumulating the result is false; once the second is made inactive it is
      // true.
      if (client->ActiveGet() && !client->IsReady()) return false;
    }
  }
  return true;
}

bool TkyxMediaStreamingRTAEndpointStreamingStatistics::StreamingLatency__msGet(
    double& ALatency__ms, TkyxMediaStreamingLatencyComponent AComponent) {
  if (!FStreamStatistics) return false;
  // A failed query is reported by the result alone, so the caller should use ALatency__ms only
  // when this returns true.
  return SUCCEEDED(FStreamStatistics->StreamingLatency__msGet(ALatency__ms, AComponent));
}

void TkyxMediaStreamingRTAEndpointStreamingStatistics::UpToDateForce() {
  KYX_ASSERT(FStreamStatistics);
  FStreamStatistics->AnalyzerAccept(AnalyzerGet());
}

void TkyxMediaStreamingRTAEndpointStreamingStatistics::StatisticsReset() {
  // The analyser is fed from the stream statistics in UpToDateForce, so both are reset together;
  // otherwise one would hold data of a run that the other has forgotten. AnalyzerGet makes an
  // analyser here if there was none.
  AnalyzerGet()->Reset();
  if (FStreamStatistics) {
    FStreamStatistics->Reset();
    StreamStatisticsChangesApply();
  }
}

// The analyser lives until the next Attach or the destructor. Detach leaves it in place, so the
// data gathered last can still be read after the stream has gone.
TkyxMediaStreamStatisticsAnalyser* TkyxMediaStreamingRTAEndpointStreamingStatistics::AnalyzerGet() {
  if (!FAnalyzer) {
    FAnalyzer = std::make_unique<TkyxMediaStreamStatisticsAnalyser>();
    FAnalyzer->LogReadOptions_OverlappingSet(true);
  }
  return FAnalyzer.get();
}

void TkyxMediaStreamingRTAEndpointStreamingStatistics::ClientsNotify(
    TkyxMediaStreamingRTAEndpointStreamingStatisticsClient* AClient, TOperation AOperation) {
  if (AOperation == opInsert) {
    // Subscribed before the client is told about attached statistics, so that the state changes it
    // makes during StatisticsNotify already arrive in ClientPropertyChanged.
    PropertyChangeNotificationAddTo(
        AClient, TkyxPropertyChangeNotifyEvent::Of(this, &TkyxMediaStreamingRTAEndpointStreamingStatistics::ClientPropertyChanged));
    if (FStreamStatistics) AClient->StatisticsNotify(this, FStreamStatistics, opInsert);
  } else if (FClients->IndexOf(AClient) < 0) {
    // Only once its last entry has gone: a client listed twice still counts.
    // A client that is being freed has its change list freed with it; the
    // call then finds nothing to remove.
    PropertyChangeNotificationRemoveFrom(AClient, this);
  }
  // Both joining and leaving change the combined demands, so the settings are worked out again in
  // either case.
  StreamStatisticsChangesApply();
}

void TkyxMediaStreamingRTAEndpointStreamingStatistics::ClientPropertyChanged(TObject* ASender, TObject* /*AReceiver*/,
                                                                            TObject* /*AInitiator*/,
                                                                            const std::string& APropertyName) {
  auto* client = dynamic_cast<TkyxMediaStreamingRTAEndpointStreamingStatisticsClient*>(ASender);
  // The state is read from the client and not from the event. This works because StateSet
  // announces sscResync before Resync goes on to sscAccumulating; an event delivered later would
  // find the newer state and miss the restart.
  if (client != nullptr && APropertyName == "State" &&
      client->State() == TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::sscResync) {
    // Statistics without data have nothing to start over from.
    if (FAnalyzer && FAnalyzer->HasData()) StatisticsReset();
    // StatisticsReset has applied the demands itself, and the change to sscAccumulating that
    // follows in Resync brings another call here, which applies them in any case.
    return;
  }
  StreamStatisticsChangesApply();
}

void TkyxMediaStreamingRTAEndpointStreamingStatistics::StreamStatisticsChangesApply() {
  if (!FStreamStatistics) return;
  IkyxMediaStreamStatistics& stats = *FStreamStatistics;

  // Starts from zeros and not from the defaults of _tParameters: a HistoryDepthMin__ms of 1000
  // would act as a floor under the maximum below, and Active would be true even with no client.
  TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::_tParameters p{false, 0, 0, 0, 0};
  for (int32_t i = 0; i < FClients->Count(); ++i) {
    const TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::_tParameters& c = FClients->Items(i)->Parameters();
    if (!c.Active) continue;
    p.Active = true;
    // The smallest maximum that any client sets; 0 while none sets one.
    if (p.DurationMax__ms == 0)
      p.DurationMax__ms = c.DurationMax__ms;
    else if (c.DurationMax__ms != 0)
      p.DurationMax__ms = std::min(p.DurationMax__ms, c.DurationMax__ms);
    // Minimum demands combine by taking the largest, so that each client gets at least what it
    // asks for. Settle times of 200 and 500 ms with history depths of 1000 and 3000 ms give 500
    // and 3000.
    p.DurationInitMin__ms = std::max(p.DurationInitMin__ms, c.DurationInitMin__ms);
    p.HistoryDepthMin__ms = std::max(p.HistoryDepthMin__ms, c.HistoryDepthMin__ms);
    // The finest sampling wins: clients asking for 4 and 10 ms give 4. The test for 0 lets the
    // first active client replace the starting value.
    if (p.UpdateIntervalMin__ms == 0 || c.UpdateIntervalMin__ms < p.UpdateIntervalMin__ms)
      p.UpdateIntervalMin__ms = c.UpdateIntervalMin__ms;
  }

  if (p.Active) {
    const uint32_t interval = std::max<uint32_t>(p.UpdateIntervalMin__ms, 1);
    // The total duration must cover settling plus history. With a settle time of 500, a history of
    // 3000 and a maximum of 5000 ms it is max(5000, 3500) = 5000; without a maximum it is 3500. At
    // least 100 ms of history are kept.
    const uint64_t history = std::max<uint32_t>(p.HistoryDepthMin__ms, 100);
    // In 64 bits: settle time plus history may exceed 32 bits.
    const uint64_t duration = std::max<uint64_t>(p.DurationMax__ms, uint64_t{p.DurationInitMin__ms} + history);
    const bool ready = stats.ReadyCheck();
    // Running statistics with longer durations than needed are left alone, so a shrinking demand
    // does not cost the collected log. The interval must match exactly, since it sets the spacing
    // of the samples.
    const bool sufficient = ready && stats.DurationMax__msGet() >= static_cast<double>(duration) &&
                            stats.DurationInitMin__msGet() >= static_cast<double>(p.DurationInitMin__ms) &&
                            stats.UpdateInterval__msGet() == interval;
    if (!sufficient) {
      // Ready statistics are switched off before their settings change. The test after this block
      // then finds them disabled and resets them, so that no positions recorded under the old
      // settings remain.
      if (ready) stats.EnabledSet(false);
      stats.DurationMax__msSet(static_cast<double>(duration));
      stats.DurationInitMin__msSet(static_cast<double>(p.DurationInitMin__ms));
      stats.UpdateInterval__msSet(interval);
      // Positions the log must hold; statistics that would not take the
      // interval count as sampling every millisecond rather than dividing by 0.
      const uint64_t span = std::max<uint64_t>(p.DurationMax__ms, history);
      const uint64_t step = std::max<uint32_t>(stats.UpdateInterval__msGet(), 1);
      // Division rounded up: 1000 ms at 4 ms gives 1003 / 4 = 250 positions, 1001 ms gives 251.
      // The result is capped at UINT32_MAX, because a plain cast would wrap a huge demand to a
      // small one.
      const uint64_t capacity = (span + step - 1) / step;
      stats.CapacitySet(static_cast<uint32_t>(std::min<uint64_t>(capacity, UINT32_MAX)));
    }
    if (!stats.EnabledGet()) stats.Reset();
  }
  // Without an Active client the enabled state is written back as it was, so this method turns
  // statistics on but does not turn them off when the last demand ends.
  stats.EnabledSet(p.Active ? true : stats.EnabledGet());
}

// --- Statistics client ----------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxMediaStreamingRTAEndpointStreamingStatisticsClient) {
  using C = TkyxMediaStreamingRTAEndpointStreamingStatisticsClient;
  // These defaults repeat the values set in AfterConstruction and the initialisers of
  // _tParameters; change them together.
  b.Prop("Active", &C::ActiveGet, &C::ActiveSet).Default(true);
  b.Prop("DurationInitMin__ms", &C::DurationInitMin__msGet, &C::DurationInitMin__msSet).Default(0u);
  b.Prop("DurationMax__ms", &C::DurationMax__msGet, &C::DurationMax__msSet).Default(0u);
  b.Prop("HistoryDepthMin__ms", &C::HistoryDepthMin__msGet, &C::HistoryDepthMin__msSet).Default(1000u);
  b.Prop("UpdateIntervalMin__ms", &C::UpdateIntervalMin__msGet, &C::UpdateIntervalMin__msSet).Default(4u);
  b.Prop("RefreshInterval__ms", &C::RefreshInterval__msGet, &C::RefreshInterval__msSet).Default(50u);
}

TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::TkyxMediaStreamingRTAEndpointStreamingStatisticsClient(
    TComponent* AOwner)
    : TkyxMediaStreamingRTAComponent(AOwner) {}

TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::~TkyxMediaStreamingRTAEndpointStreamingStatisticsClient() =
    default;

void TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::AfterConstruction() {
  inherited::AfterConstruction();
  StateSet(sscReset);
  ActiveSet(true);
  DurationInitMin__msSet(0);
  DurationMax__msSet(0);
  UpdateIntervalMin__msSet(4);
  HistoryDepthMin__msSet(1000);
  // On a fresh client the setters above find their values in place already and announce nothing.
  // This call does the real work: the interval goes from 0 to 50, which makes the timer, still
  // stopped because the state is sscReset.
  RefreshInterval__msSet(50);
}

template <class V>
void TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::ParameterUpdate(V& AField, V AValue,
                                                                             const char* APropertyName) {
  // An equal value ends here, which keeps repeated assignments from causing needless
  // recalculation. APropertyName must be the published name, because a calculator following a
  // template compares it with its list of settings.
  if (AField == AValue) return;
  AField = AValue;
  PropertyChangedOf(this, APropertyName);
}

void TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::ActiveSet(bool AValue) {
  ParameterUpdate(FParameters.Active, AValue, "Active");
}

void TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::DurationInitMin__msSet(uint32_t AValue) {
  ParameterUpdate(FParameters.DurationInitMin__ms, AValue, "DurationInitMin__ms");
}

void TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::DurationMax__msSet(uint32_t AValue) {
  ParameterUpdate(FParameters.DurationMax__ms, AValue, "DurationMax__ms");
}

void TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::HistoryDepthMin__msSet(uint32_t AValue) {
  ParameterUpdate(FParameters.HistoryDepthMin__ms, AValue, "HistoryDepthMin__ms");
}

void TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::UpdateIntervalMin__msSet(uint32_t AValue) {
  ParameterUpdate(FParameters.UpdateIntervalMin__ms, AValue, "UpdateIntervalMin__ms");
}

// The timer itself holds the interval; _tParameters has no field for it, which is why
// ParametersAssign reads it through this getter.
uint32_t TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::RefreshInterval__msGet() const {
  return FRefreshTimer ? FRefreshTimer->Interval() : 0;
}

void TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::RefreshInterval__msSet(uint32_t AValue) {
  if (AValue == RefreshInterval__msGet()) return;
  if (AValue == 0) {
    FRefreshTimer.reset();
    return;
  }
  if (!FRefreshTimer) {
    FRefreshTimer = ClockServiceGet()->TimerCreate();
    // Kept off until both handler and interval are set; RefreshTimerUpdate below starts it if the
    // state calls for it. The handler captures this, which holds because the client owns the
    // timer.
    FRefreshTimer->EnabledSet(false);
    FRefreshTimer->OnTimerSet([this] { RefreshTimerTick(); });
  }
  FRefreshTimer->IntervalSet(AValue);
  RefreshTimerUpdate();
}

void TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::ParametersAssign(
    TkyxMediaStreamingRTAEndpointStreamingStatisticsClient* ATarget) {
  KYX_ASSERT(ATarget != nullptr);
  KYX_ASSERT(ATarget != this);
  // Each changed value is announced on its own, so a target that is listed with attached
  // statistics may have the combined settings worked out several times during one assignment.
  ATarget->ActiveSet(FParameters.Active);
  ATarget->DurationInitMin__msSet(FParameters.DurationInitMin__ms);
  ATarget->DurationMax__msSet(FParameters.DurationMax__ms);
  ATarget->HistoryDepthMin__msSet(FParameters.HistoryDepthMin__ms);
  ATarget->UpdateIntervalMin__msSet(FParameters.UpdateIntervalMin__ms);
  ATarget->RefreshInterval__msSet(RefreshInterval__msGet());
}

void TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::AssignTo(TPersistent* ADest) {
  if (auto* target = dynamic_cast<TkyxMediaStreamingRTAEndpointStreamingStatisticsClient*>(ADest)) {
    ParametersAssign(target);
    return;
  }
  inherited::AssignTo(ADest);
}

void TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::StatisticsNotify(
    TkyxMediaStreamingRTAEndpointStreamingStatistics* AStatictics,
    const IRef<IkyxMediaStreamStatistics>& AStreamStatistics, TOperation AOperation) {
  if (AOperation == opInsert) {
    // Going back to sscReset makes AccumulatingEnter take effect, as it ignores a client that is
    // accumulating or ready. A client listed with two statistics objects thus starts over when the
    // second stream arrives.
    StateSet(sscReset);
    StatisticsNotifyInternal(AStatictics, AStreamStatistics, AOperation);
    AccumulatingEnter();
    return;
  }
  // The statistics go whatever the descendant makes of it: a client left
  // accumulating would keep refreshing against statistics it no longer has.
  try {
    StatisticsNotifyInternal(AStatictics, AStreamStatistics, AOperation);
  } catch (...) {
    StateSet(sscOutdated);
    throw;
  }
  StateSet(sscOutdated);
}

void TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::Resync() {
  // Only a ready client has a result to discard; one that is still accumulating is already on its
  // way to a new one.
  if (FState != sscReady) return;
  StateSet(sscResync);
  AccumulatingEnter();
  RefreshTimerUpdate();
}

void TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::DoAccumulatingStart() {}
void TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::DoReadyUpdate() {}
void TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::DoReady() {}
void TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::DoRefresh() {}
void TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::StatisticsNotifyInternal(
    TkyxMediaStreamingRTAEndpointStreamingStatistics* /*AStatictics*/,
    const IRef<IkyxMediaStreamStatistics>& /*AStreamStatistics*/, TOperation /*AOperation*/) {}

void TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::AccumulatingEnter() {
  // Callers may come here on each refresh, as the calculator's Update does: a client that is
  // accumulating or ready is left as it is and DoAccumulatingStart is not repeated.
  if (FState != sscReset && FState != sscResync && FState != sscOutdated) return;
  StateSet(sscAccumulating);
  DoAccumulatingStart();
}

void TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::ReadyEnter() {
  // The hook runs before the state changes, so IsReady is still false inside DoReady, and a hook
  // that raises leaves the client accumulating to try again. For a client that is ready already,
  // StateSet does nothing and no change is announced.
  if (FState == sscReady)
    DoReadyUpdate();
  else
    DoReady();
  StateSet(sscReady);
}

void TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::StateSet(_tState AValue) {
  if (FState == AValue) return;
  FState = AValue;
  // The timer is brought into line before the announcement, so subscribers see it match the new
  // state.
  RefreshTimerUpdate();
  PropertyChangedOf(this, "State");
}

void TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::RefreshTimerUpdate() {
  if (!FRefreshTimer) return;
  FRefreshTimer->EnabledSet(FParameters.Active && (FState == sscAccumulating || FState == sscReady));
}

void TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::RefreshTimerTick() {
  if (FRefreshTimer) FRefreshTimer->EnabledSet(false);
  // DoRefresh may end in this client being freed (its owner frees it once
  // its work is done); then nothing of it may be touched afterwards.
  const std::weak_ptr<const bool> alive = FAlive;
  try {
    DoRefresh();
  } catch (...) {
    // A failed refresh must not end refreshing: the timer was stopped above, and without this call
    // it could stay off.
    if (!alive.expired()) RefreshTimerUpdate();
    throw;
  }
  if (!alive.expired()) RefreshTimerUpdate();
}

}  // namespace kyx
