#pragma once
// The analysis controller: it owns a group of analysis endpoints and carries
// their streams to a media-server thread through a session.
//
//   auto* controller = Create<TkyxMediaStreamingRTAController>(owner);
//   endpoint->ControllerSet(controller);
//   endpoint->ActiveSet(true);      // builds the processor, adds the stream
//   controller->Run();              // the session runs its media-server thread
//   controller->Stop();             // every endpoint inactive, session stopped and released
//
// Activating an endpoint has it build its stream processor, attaches the
// processor's timing statistics to the endpoint, asks for the framing the
// endpoint prefers and adds the stream through the current session; a
// failing step undoes everything done before it, the media server included.
// The controller also forwards the two questions endpoints ask (framing
// preferences, stream-processor creation) to its own handlers or to its
// manager.
//
// User-interface thread only. The media-server thread reaches the controller
// only through an endpoint's stream processor, which carries a deactivation
// over to the user-interface thread.

#include <cstdint>
#include <vector>

#include "lib/Common/kyxVCLUtils.h"
#include "lib/MediaServer/VCL/kyxMediaServerThreadManager.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Components.h"
#include "lib/MediaServer/kyxMediaServerCore.h"
#include "lib/MediaServer/kyxMediaServerCore_Connections.h"
#include "platform/rtl/Classes.h"

namespace kyx {

class TkyxMediaStreamingRTAEndpoint;

class TkyxMediaStreamingRTAController : public TkyxMediaStreamingRTAControllerBase {
  KYX_DECLARE_CLASS(TkyxMediaStreamingRTAController, TkyxMediaStreamingRTAControllerBase)
public:
  using _tManagerLink = TkyxComponent_LinkT<TkyxMediaStreamingRTAManager>;
  using _tEndpointLink = TkyxComponent_LinkT<TkyxMediaStreamingRTAEndpoint>;
  using _tEndpointList = TkyxComponentList<TkyxMediaStreamingRTAEndpointBase>;

  explicit TkyxMediaStreamingRTAController(TComponent* AOwner);
  // Owned components (the thread manager among them, which stops and shuts
  // its thread down) go first; then the session is released.
  ~TkyxMediaStreamingRTAController() override;

  // Creates the manager link and both default-endpoint links; AutoRun true.
  void AfterConstruction() override;
  // Shutdown, then checks that no endpoint is changing or active; a failure
  // of either goes to the application's exception handler.
  void BeforeDestruction() override;

  // --- Published
  bool AutoRunGet() const { return FAutoRun; }
  void AutoRunSet(bool AValue) { FAutoRun = AValue; }
  TkyxMediaStreamingRTAEndpoint* DefaultPlaybackGet() const;
  void DefaultPlaybackSet(TkyxMediaStreamingRTAEndpoint* AValue);
  TkyxMediaStreamingRTAEndpoint* DefaultRecordingGet() const;
  void DefaultRecordingSet(TkyxMediaStreamingRTAEndpoint* AValue);
  TkyxMediaStreamingRTAManager* ManagerGet() const;
  void ManagerSet(TkyxMediaStreamingRTAManager* AValue);
  TkyxRTAEndpointFramingPreferencesGetEvent OnEndpointFramingPreferencesGetGet() const {
    return FOnEndpointFramingPreferencesGet;
  }
  void OnEndpointFramingPreferencesGetSet(const TkyxRTAEndpointFramingPreferencesGetEvent& AValue) {
    FOnEndpointFramingPreferencesGet = AValue;
  }
  TkyxRTAEndpointStreamProcessorCreateEvent OnEndpointStreamProcessorCreateGet() const {
    return FOnEndpointStreamProcessorCreate;
  }
  void OnEndpointStreamProcessorCreateSet(const TkyxRTAEndpointStreamProcessorCreateEvent& AValue) {
    FOnEndpointStreamProcessorCreate = AValue;
  }

  // --- Public, read-only
  // Every endpoint whose Controller is this controller; made on first use
  // (EkyxDestroyInProgress "Object is being finalized" while the controller
  // is being destroyed).
  _tEndpointList* EndpointsGet();
  // A manager is linked and names this controller its default one.
  bool IsDefaultGet() const;
  // The thread manager exists and its media-server thread runs.
  bool IsRunningGet() const;
  _tManagerLink* ManagerRefGet() const { return FManagerRef; }

  // --- Endpoints
  // Activates or deactivates AEndpoint (called by the endpoint when its
  // Active is set). Does nothing when the endpoint already is in that state
  // or a change of it is under way further up the call chain, and once the
  // controller is being destroyed (after its Shutdown). A failing
  // activation is undone completely and raised again; a failing removal is
  // raised with the endpoint keeping its processor.
  void EndpointActiveSet(TkyxMediaStreamingRTAEndpoint* AEndpoint, bool AValue);
  // The handler's answer when it is assigned and AEndpoint belongs to this
  // controller; else the manager's; false without a manager.
  bool EndpointFramingPreferencesGet(TkyxMediaStreamingRTAEndpoint* AEndpoint, int32_t& ABufferCount,
                                     int32_t& AFramesPerBuffer, int32_t& ASampleRateDefault__Hz);
  // The handler's processor when it is assigned and AEndpoint belongs to
  // this controller; else the manager's. EkyxNotImplemented when none results.
  IRef<IkyxMediaStreamProcessor> EndpointStreamProcessorCreate(TkyxMediaStreamingRTAEndpoint* AEndpoint,
                                                               const TkyxMediaStreamConnectionArray& AConnections);

  // --- Streaming
  // Exchanges a session of an outdated class, then runs the session.
  void Run();
  // The session's Pause; the default controller without a session pauses its
  // own media-server thread (a failing result raises).
  void Pause();
  // Every endpoint inactive, in list order; then the session is stopped and
  // released, or the default controller without a session stops its thread.
  // A handler of an endpoint being activated gets an assertion failure: that
  // activation still uses the session (a deactivation's handlers run after
  // its stream went and may stop).
  void Stop();
  // Every active endpoint inactive; the session and the thread stay.
  void Shutdown();
  // False as soon as an active endpoint's statistics are not ready (the
  // clients' readiness required); true otherwise, also without endpoints.
  bool StatisticsReadyCheck();

  // --- Session and thread
  // Made on first use, owned (TkyxMediaServerThreadManager::Force).
  TkyxMediaServerThreadManager* ThreadManagerGet();
  TkyxMediaStreamingRTASessionClass SessionClassGet();
  // The current session, made from SessionClassGet when there is none.
  TkyxMediaStreamingRTASessionBase* SessionGet();
  // The current session, or nullptr; makes nothing.
  TkyxMediaStreamingRTASessionBase* SessionCurrentGet() const { return FSessionCurrent; }
  // Frees the current session (assertion failure while an endpoint is active,
  // being activated, or being deactivated and its stream not yet removed).
  void SessionRelease();

  // Endpoints whose activation went through and that were not deactivated.
  const std::vector<TkyxMediaStreamingRTAEndpoint*>& EndpointsActive() const { return FEndpointsActive; }

  // The frames per buffer AFramesPerBuffer at ARate__Hz converted to
  // ARateServer__Hz: the buffer's duration rounded up to a fifth of a frame
  // at the new rate, then to the nearest frame, halves to even. Frame counts
  // below 1 (the server's default) are returned unchanged; a result beyond
  // the range of int32_t is the largest one. Assertion failure for rates not
  // above 0.
  static int32_t FramesPerBufferConvert(int32_t AFramesPerBuffer, int32_t ARate__Hz, int32_t ARateServer__Hz);

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  // To another controller: AutoRun, Manager, DefaultPlayback,
  // DefaultRecording and OnEndpointStreamProcessorCreate.
  void AssignTo(TPersistent* ADest) override;

private:
  void ManagerRefChanged(_tManagerLink* ALink, TkyxMediaStreamingRTAManager* APrevious);
  void EndpointActivate(TkyxMediaStreamingRTAEndpoint* AEndpoint, TkyxMediaStreamingRTASessionBase* ASession);
  void EndpointDeactivate(TkyxMediaStreamingRTAEndpoint* AEndpoint, TkyxMediaStreamingRTASessionBase* ASession);
  // Detaches the wrapper of an activation that is over from AEndpoint; the
  // caller still holds a reference to that wrapper.
  static void EndpointWrapperRelease(TkyxMediaStreamingRTAEndpoint* AEndpoint);
  // Releases a current session whose class is not the one asked for now.
  void SessionOutdatedRelease();
  static void EndpointListRemove(std::vector<TkyxMediaStreamingRTAEndpoint*>& AList,
                                 TkyxMediaStreamingRTAEndpoint* AEndpoint);
  static bool EndpointListContains(const std::vector<TkyxMediaStreamingRTAEndpoint*>& AList,
                                   const TkyxMediaStreamingRTAEndpoint* AEndpoint);

  bool FAutoRun = true;
  _tEndpointLink* FDefaultPlaybackRef = nullptr;
  _tEndpointLink* FDefaultRecordingRef = nullptr;
  _tEndpointList* FEndpoints = nullptr;
  _tManagerLink* FManagerRef = nullptr;
  TkyxRTAEndpointFramingPreferencesGetEvent FOnEndpointFramingPreferencesGet;
  TkyxRTAEndpointStreamProcessorCreateEvent FOnEndpointStreamProcessorCreate;
  TkyxMediaStreamingRTASessionBase* FSessionCurrent = nullptr;
  TkyxMediaServerThreadManager* FServerThreadM = nullptr;
  std::vector<TkyxMediaStreamingRTAEndpoint*> FEndpointsActive;
  std::vector<TkyxMediaStreamingRTAEndpoint*> FEndpointsActiveChanging;
  // Activations under way, and deactivations that have not yet removed
  // their stream: they still use the current session, which may not go.
  int32_t FSessionUsers = 0;
  // Set once destruction has shut the endpoints down: later changes are refused.
  bool FShutdownFinal = false;
};

}  // namespace kyx
