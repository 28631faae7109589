#pragma once
// The timing statistics of an analysis endpoint's stream, shared by the
// components that need the stream's timing.
//
// An endpoint holds one TkyxMediaStreamingRTAEndpointStreamingStatistics for
// its whole life. While the endpoint is active the statistics object carries
// the stream processor's statistics (Attach at activation, Detach at
// deactivation). Components that need the timing derive from
// TkyxMediaStreamingRTAEndpointStreamingStatisticsClient and join the
// object's Clients list; the object combines the demands of the active
// clients (settle time, history depth, sampling interval, maximum duration)
// into the stream statistics' settings and tells the clients when statistics
// come and go.
//
//   statistics->Clients()->Add(client);        // client->StatisticsNotify(insert) when attached
//   statistics->Attach(processor->StatisticsGet());
//   ... the client accumulates; its refresh timer calls DoRefresh, where a
//       descendant asks statistics->ReadyCheck(false), UpToDateForce() and
//       the Analyzer, and calls ReadyEnter once it has what it needs ...
//   statistics->Detach();                      // every client goes to sscOutdated
//
// A client's state runs sscReset -> sscAccumulating -> sscReady; Resync on
// a ready client goes through sscResync back to sscAccumulating and makes
// the statistics object start its stream statistics over. The refresh timer
// runs while the client is Active and accumulating or ready.
//
// A client makes its refresh timer at construction (RefreshInterval__ms
// defaults to 50), so the process must have a clock service that provides
// timers (the user-interface one, or a TManualClockService in tests) before any
// client is created; without one the construction raises.
//
// Everything here runs on the user-interface thread; the stream statistics
// guard their own data against the media server's threads.

#include <cstdint>
#include <memory>
#include <string>

#include "lib/Common/kyxVCLUtils.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Components.h"
#include "lib/MediaServer/kyxMediaServerCore.h"
#include "lib/MediaServer/kyxMediaStreamTimingAnalyser.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/Timers.h"

namespace kyx {

class TkyxMediaStreamingRTAEndpointStreamingStatisticsClient;

// --- Statistics object ----------------------------------------------------------------

class TkyxMediaStreamingRTAEndpointStreamingStatistics : public TPersistent {
  KYX_DECLARE_CLASS(TkyxMediaStreamingRTAEndpointStreamingStatistics, TPersistent)
public:
  using _tClients = TkyxComponentList<TkyxMediaStreamingRTAEndpointStreamingStatisticsClient>;

  // Create<> it: AfterConstruction makes the client list.
  TkyxMediaStreamingRTAEndpointStreamingStatistics();
  // Detaches the stream statistics (the clients hear the removal; a client's
  // failure goes to the application's exception handler), ends the
  // subscriptions to the clients that are still listed, then frees the list
  // and the analyser.
  ~TkyxMediaStreamingRTAEndpointStreamingStatistics() override;
  void AfterConstruction() override;

  // Keeps AStreamStatistics (required; none may be attached: consistency
  // checks), starts a new analyser, tells every client (insert) and applies
  // the clients' demands.
  void Attach(const IRef<IkyxMediaStreamStatistics>& AStreamStatistics);
  // The attached statistics (empty when none); the clients hear the removal
  // before the reference is dropped. The reference goes and every client is
  // told even when one of them raises; the first failure is raised
  // afterwards.
  IRef<IkyxMediaStreamStatistics> Detach();
  // True without stream statistics or while they are disabled; otherwise
  // their own ReadyCheck and, with AClientsReadyRequire, every Active client
  // in sscReady.
  bool ReadyCheck(bool AClientsReadyRequire);
  // False without stream statistics, else whether their latency query for
  // AComponent succeeded.
  bool StreamingLatency__msGet(double& ALatency__ms, TkyxMediaStreamingLatencyComponent AComponent);
  // Lets the attached statistics (required: consistency check) feed their
  // position log into the analyser.
  void UpToDateForce();
  // Resets the analyser; with attached statistics resets them too and
  // applies the clients' demands again.
  void StatisticsReset();

  // Made on first use, reading its log passes overlapping.
  TkyxMediaStreamStatisticsAnalyser* AnalyzerGet();
  TkyxMediaStreamStatisticsAnalyser* Analyzer() { return AnalyzerGet(); }
  _tClients* Clients() const { return FClients.get(); }
  const IRef<IkyxMediaStreamStatistics>& StreamStatistics() const { return FStreamStatistics; }

protected:
  // The client list's item notification: subscribes to (insert) or
  // unsubscribes from (remove of its last entry) the client's property
  // changes, tells a new
  // client about attached statistics, then applies the clients' demands.
  void ClientsNotify(TkyxMediaStreamingRTAEndpointStreamingStatisticsClient* AClient, TOperation AOperation);
  // A client's property changed: its "State" becoming sscResync starts the
  // statistics over (when the analyser has data); anything else applies the
  // clients' demands.
  void ClientPropertyChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                             const std::string& APropertyName);
  // Combines the Active clients' demands into the attached stream
  // statistics' settings and enables them.
  void StreamStatisticsChangesApply();

private:
  std::unique_ptr<TkyxMediaStreamStatisticsAnalyser> FAnalyzer;
  std::unique_ptr<_tClients> FClients;
  IRef<IkyxMediaStreamStatistics> FStreamStatistics;
};

// --- Statistics client ----------------------------------------------------------------

class TkyxMediaStreamingRTAEndpointStreamingStatisticsClient : public TkyxMediaStreamingRTAComponent {
  KYX_DECLARE_CLASS(TkyxMediaStreamingRTAEndpointStreamingStatisticsClient, TkyxMediaStreamingRTAComponent)
public:
  struct _tParameters {
    bool Active = true;
    uint32_t DurationInitMin__ms = 0;
    uint32_t DurationMax__ms = 0;
    uint32_t HistoryDepthMin__ms = 1000;
    uint32_t UpdateIntervalMin__ms = 4;
  };

  enum _tState : uint8_t { sscReset, sscResync, sscAccumulating, sscReady, sscOutdated };

  // Create<> it: AfterConstruction sets the state and the defaults.
  explicit TkyxMediaStreamingRTAEndpointStreamingStatisticsClient(TComponent* AOwner);
  ~TkyxMediaStreamingRTAEndpointStreamingStatisticsClient() override;
  void AfterConstruction() override;

  // Copies the published settings of this client into ATarget through
  // ATarget's setters (ATarget required and not this client: consistency
  // checks).
  void ParametersAssign(TkyxMediaStreamingRTAEndpointStreamingStatisticsClient* ATarget);
  // Into another statistics client: ParametersAssign; anything else as the
  // platform does.
  void AssignTo(TPersistent* ADest) override;

  // Called by the statistics object when AStreamStatistics are attached
  // (opInsert: sscReset, then accumulating) or removed (opRemove: sscOutdated,
  // also when StatisticsNotifyInternal raises).
  void StatisticsNotify(TkyxMediaStreamingRTAEndpointStreamingStatistics* AStatictics,
                        const IRef<IkyxMediaStreamStatistics>& AStreamStatistics, TOperation AOperation);
  // A ready client starts accumulating again and its statistics start over;
  // nothing in any other state.
  void Resync();

  const _tParameters& Parameters() const { return FParameters; }
  _tState State() const { return FState; }
  bool StateIs(int32_t AState) const { return FState == static_cast<_tState>(AState); }
  bool IsReady() const { return StateIs(sscReady); }
  bool IsResyncing() const { return StateIs(sscResync); }
  bool IsPending() const { return FState != sscReady && FState != sscOutdated; }

  // Published settings; each setter stores a different value and announces
  // its name.
  bool ActiveGet() const { return FParameters.Active; }
  void ActiveSet(bool AValue);
  uint32_t DurationInitMin__msGet() const { return FParameters.DurationInitMin__ms; }
  void DurationInitMin__msSet(uint32_t AValue);
  uint32_t DurationMax__msGet() const { return FParameters.DurationMax__ms; }
  void DurationMax__msSet(uint32_t AValue);
  uint32_t HistoryDepthMin__msGet() const { return FParameters.HistoryDepthMin__ms; }
  void HistoryDepthMin__msSet(uint32_t AValue);
  uint32_t UpdateIntervalMin__msGet() const { return FParameters.UpdateIntervalMin__ms; }
  void UpdateIntervalMin__msSet(uint32_t AValue);
  // The refresh timer's interval; 0: no timer. Announces nothing.
  uint32_t RefreshInterval__msGet() const;
  void RefreshInterval__msSet(uint32_t AValue);

  // The refresh timer (nullptr while RefreshInterval__ms is 0).
  ITimer* RefreshTimer() const { return FRefreshTimer.get(); }

protected:
  // Hooks for descendants; empty here.
  // The client has entered sscAccumulating.
  virtual void DoAccumulatingStart();
  // A ready client was declared ready again.
  virtual void DoReadyUpdate();
  // The client became ready.
  virtual void DoReady();
  // The refresh timer fired.
  virtual void DoRefresh();
  // Statistics were attached (opInsert) or removed (opRemove).
  virtual void StatisticsNotifyInternal(TkyxMediaStreamingRTAEndpointStreamingStatistics* AStatictics,
                                        const IRef<IkyxMediaStreamStatistics>& AStreamStatistics,
                                        TOperation AOperation);

  // In sscReset, sscResync or sscOutdated: sscAccumulating and
  // DoAccumulatingStart; nothing otherwise.
  void AccumulatingEnter();
  // DoReadyUpdate when ready already, else DoReady; then sscReady.
  void ReadyEnter();
  // Stores a different state, updates the refresh timer, announces "State".
  void StateSet(_tState AValue);
  // The timer runs exactly when Active and accumulating or ready.
  void RefreshTimerUpdate();
  // Stops the timer, runs DoRefresh and updates the timer even when
  // DoRefresh raises; a client that DoRefresh freed is left alone.
  void RefreshTimerTick();

private:
  // Stores a different AValue in AField and announces APropertyName.
  template <class V>
  void ParameterUpdate(V& AField, V AValue, const char* APropertyName);

  _tParameters FParameters;
  _tState FState = sscReset;
  std::unique_ptr<ITimer> FRefreshTimer;
  // Expires with the client: RefreshTimerTick's test whether DoRefresh freed it.
  std::shared_ptr<const bool> FAlive = std::make_shared<const bool>(true);
};

}  // namespace kyx
