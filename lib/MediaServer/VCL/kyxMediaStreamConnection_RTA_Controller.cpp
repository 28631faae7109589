#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Controller.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxTypes.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Endpoint.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Statistics.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/ComObj.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxMediaStreamingRTAController) {
  b.Prop("AutoRun", &TkyxMediaStreamingRTAController::AutoRunGet, &TkyxMediaStreamingRTAController::AutoRunSet)
      .Default(true);
  b.Prop("DefaultPlayback", &TkyxMediaStreamingRTAController::DefaultPlaybackGet,
         &TkyxMediaStreamingRTAController::DefaultPlaybackSet);
  b.Prop("DefaultRecording", &TkyxMediaStreamingRTAController::DefaultRecordingGet,
         &TkyxMediaStreamingRTAController::DefaultRecordingSet);
  b.Prop("Manager", &TkyxMediaStreamingRTAController::ManagerGet, &TkyxMediaStreamingRTAController::ManagerSet);
}

namespace {

const char* const CRtaControllerNoProcessor = "Could not create Stream Processor as respective method is not specified";

// Raises a failing result code of the media-server thread.
void RtaControllerResultCheck(HRESULT AResult) { OleCheck(AResult); }

// The media-server thread of a thread manager; the manager hands out none
// only while it is being destroyed.
TkyxMediaServerThread* RtaControllerThreadGet(TkyxMediaServerThreadManager* AManager) {
  TkyxMediaServerThread* const thread = AManager->InstanceGet();
  if (thread == nullptr) throw EkyxDestroyInProgress();
  return thread;
}

// Counts one use of the controller's session for as long as it lives.
struct TRtaCtlSessionUse {
  explicit TRtaCtlSessionUse(int32_t& ACount) : Count(ACount) { ++Count; }
  ~TRtaCtlSessionUse() { --Count; }
  TRtaCtlSessionUse(const TRtaCtlSessionUse&) = delete;
  TRtaCtlSessionUse& operator=(const TRtaCtlSessionUse&) = delete;
  int32_t& Count;
};

}  // namespace

TkyxMediaStreamingRTAController::TkyxMediaStreamingRTAController(TComponent* AOwner)
    : TkyxMediaStreamingRTAControllerBase(AOwner) {}

TkyxMediaStreamingRTAController::~TkyxMediaStreamingRTAController() {
  FShutdownFinal = true;
  // Owned components go first: the thread manager stops and shuts its
  // thread down, the links forget their instances.
  DestroyComponents();
  FServerThreadM = nullptr;
  FManagerRef = nullptr;
  FDefaultPlaybackRef = nullptr;
  FDefaultRecordingRef = nullptr;
  delete FSessionCurrent;
  FSessionCurrent = nullptr;
  FEndpointsActive.clear();
  FEndpointsActiveChanging.clear();
  delete FEndpoints;
  FEndpoints = nullptr;
}

void TkyxMediaStreamingRTAController::AfterConstruction() {
  inherited::AfterConstruction();
  _tManagerLink::Force(FManagerRef, this,
                       _tManagerLink::TOnInstanceChanged::Of(this, &TkyxMediaStreamingRTAController::ManagerRefChanged));
  _tEndpointLink::Force(FDefaultPlaybackRef, this, _tEndpointLink::TOnInstanceChanged());
  _tEndpointLink::Force(FDefaultRecordingRef, this, _tEndpointLink::TOnInstanceChanged());
  AutoRunSet(true);
}

void TkyxMediaStreamingRTAController::BeforeDestruction() {
  // An exception must not leave a deletion: a failing deactivation is shown,
  // and the streams still added go with the thread manager's shutdown.
  try {
    Shutdown();
    KYX_ASSERT(FEndpointsActive.empty());
  } catch (const std::exception& e) {
    ApplicationExceptionHandlerGet()->HandleException(e);
  }
  FShutdownFinal = true;
  inherited::BeforeDestruction();
}

// --- Properties ----------------------------------------------------------------------

TkyxMediaStreamingRTAEndpoint* TkyxMediaStreamingRTAController::DefaultPlaybackGet() const {
  return FDefaultPlaybackRef != nullptr ? FDefaultPlaybackRef->InstanceGet() : nullptr;
}

void TkyxMediaStreamingRTAController::DefaultPlaybackSet(TkyxMediaStreamingRTAEndpoint* AValue) {
  _tEndpointLink::Force(FDefaultPlaybackRef, this, _tEndpointLink::TOnInstanceChanged())->InstanceSet(AValue);
}

TkyxMediaStreamingRTAEndpoint* TkyxMediaStreamingRTAController::DefaultRecordingGet() const {
  return FDefaultRecordingRef != nullptr ? FDefaultRecordingRef->InstanceGet() : nullptr;
}

void TkyxMediaStreamingRTAController::DefaultRecordingSet(TkyxMediaStreamingRTAEndpoint* AValue) {
  _tEndpointLink::Force(FDefaultRecordingRef, this, _tEndpointLink::TOnInstanceChanged())->InstanceSet(AValue);
}

TkyxMediaStreamingRTAManager* TkyxMediaStreamingRTAController::ManagerGet() const {
  return FManagerRef != nullptr ? FManagerRef->InstanceGet() : nullptr;
}

void TkyxMediaStreamingRTAController::ManagerSet(TkyxMediaStreamingRTAManager* AValue) {
  _tManagerLink::Force(FManagerRef, this,
                       _tManagerLink::TOnInstanceChanged::Of(this, &TkyxMediaStreamingRTAController::ManagerRefChanged))
      ->InstanceSet(AValue);
}

void TkyxMediaStreamingRTAController::ManagerRefChanged(_tManagerLink* ALink, TkyxMediaStreamingRTAManager* APrevious) {
  // A manager being destroyed drops its list as a whole.
  if (APrevious != nullptr && !EkyxDestroyInProgress::Check(APrevious)) APrevious->ControllersGet()->Remove(this);
  TkyxMediaStreamingRTAManager* const manager = ALink->InstanceGet();
  if (manager != nullptr && manager->ControllersGet()->IndexOf(this) < 0) manager->ControllersGet()->Add(this);
}

TkyxMediaStreamingRTAController::_tEndpointList* TkyxMediaStreamingRTAController::EndpointsGet() {
  if (FEndpoints == nullptr) {
    EkyxDestroyInProgress::CheckRaise(this);
    FEndpoints = new _tEndpointList();
  }
  return FEndpoints;
}

bool TkyxMediaStreamingRTAController::IsDefaultGet() const {
  TkyxMediaStreamingRTAManager* const manager = ManagerGet();
  return manager != nullptr && manager->DefaultControllerGet() == this;
}

bool TkyxMediaStreamingRTAController::IsRunningGet() const {
  return FServerThreadM != nullptr && FServerThreadM->IsRunningGet();
}

void TkyxMediaStreamingRTAController::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  if (AOperation != opRemove) return;
  if (AComponent == FManagerRef) FManagerRef = nullptr;
  if (AComponent == FServerThreadM) FServerThreadM = nullptr;
  if (AComponent == FDefaultPlaybackRef) FDefaultPlaybackRef = nullptr;
  if (AComponent == FDefaultRecordingRef) FDefaultRecordingRef = nullptr;
}

void TkyxMediaStreamingRTAController::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TkyxMediaStreamingRTAController*>(ADest);
  if (dest == nullptr) {
    inherited::AssignTo(ADest);
    return;
  }
  dest->AutoRunSet(AutoRunGet());
  dest->ManagerSet(ManagerGet());
  dest->DefaultPlaybackSet(DefaultPlaybackGet());
  dest->DefaultRecordingSet(DefaultRecordingGet());
  dest->OnEndpointStreamProcessorCreateSet(OnEndpointStreamProcessorCreateGet());
}

// --- Endpoints -----------------------------------------------------------------------

void TkyxMediaStreamingRTAController::EndpointListRemove(std::vector<TkyxMediaStreamingRTAEndpoint*>& AList,
                                                         TkyxMediaStreamingRTAEndpoint* AEndpoint) {
  AList.erase(std::remove(AList.begin(), AList.end(), AEndpoint), AList.end());
}

bool TkyxMediaStreamingRTAController::EndpointListContains(const std::vector<TkyxMediaStreamingRTAEndpoint*>& AList,
                                                           const TkyxMediaStreamingRTAEndpoint* AEndpoint) {
  return std::find(AList.begin(), AList.end(), AEndpoint) != AList.end();
}

void TkyxMediaStreamingRTAController::EndpointActiveSet(TkyxMediaStreamingRTAEndpoint* AEndpoint, bool AValue) {
  KYX_ASSERT(AEndpoint != nullptr);
  if (AEndpoint->ActiveGet() == AValue) return;
  // Past Shutdown the controller takes its streams down with its thread; a
  // stop the thread posts meanwhile must not reach a half-destroyed session.
  if (FShutdownFinal) return;
  // A change of this endpoint is under way further up the call chain (an
  // event handler, or the stream processor carrying a stop over).
  if (EndpointListContains(FEndpointsActiveChanging, AEndpoint)) return;
  // The next session gets the class asked for now.
  if (AValue && FEndpointsActive.empty() && FEndpointsActiveChanging.empty()) SessionOutdatedRelease();
  TkyxMediaStreamingRTASessionBase* const session = SessionGet();
  FEndpointsActiveChanging.push_back(AEndpoint);
  struct TChangingLeave {
    TkyxMediaStreamingRTAController* Self;
    TkyxMediaStreamingRTAEndpoint* Endpoint;
    ~TChangingLeave() { EndpointListRemove(Self->FEndpointsActiveChanging, Endpoint); }
  } changingLeave{this, AEndpoint};
  if (AValue) {
    const TRtaCtlSessionUse use(FSessionUsers);
    EndpointActivate(AEndpoint, session);
  } else {
    EndpointDeactivate(AEndpoint, session);
  }
}

void TkyxMediaStreamingRTAController::EndpointActivate(TkyxMediaStreamingRTAEndpoint* AEndpoint,
                                                       TkyxMediaStreamingRTASessionBase* ASession) {
  IRef<IkyxMediaStreamProcessor> processor;
  bool added = false;
  try {
    processor = AEndpoint->StreamProcessorCreate();
    AEndpoint->StreamProcessorSet(processor);
    AEndpoint->DoActivating();
    TkyxMediaStreamingRTAEndpointStreamingStatistics* const statistics = AEndpoint->StreamingStatisticsGet();
    statistics->Attach(processor->StatisticsGet());
    statistics->UpToDateForce();

    int32_t bufferCount = -1;
    int32_t framesPerBuffer = -1;
    const int32_t rateServer__Hz = RtaControllerThreadGet(ASession->ThreadManagerGet())->SampleRateDefault__Hz();
    int32_t rate__Hz = rateServer__Hz;
    if (AEndpoint->FramingPreferencesGet(bufferCount, framesPerBuffer, rate__Hz)) {
      if (rate__Hz != rateServer__Hz) framesPerBuffer = FramesPerBufferConvert(framesPerBuffer, rate__Hz, rateServer__Hz);
    } else {
      bufferCount = -1;
      framesPerBuffer = -1;
    }
    ASession->StreamAdd(processor, bufferCount, framesPerBuffer);
    added = true;

    AEndpoint->DoActivate();
    AEndpoint->DoActiveChanged();
    FEndpointsActive.push_back(AEndpoint);
  } catch (...) {
    // A stream left with the media server would hold the processor and keep
    // the endpoint's wrapper attached, so that every later activation failed.
    if (added) {
      try {
        ASession->StreamRemove(processor);
      } catch (const std::exception& e) {
        ApplicationExceptionHandlerGet()->HandleException(e);
      }
    }
    (void)AEndpoint->StreamingStatisticsGet()->Detach();
    AEndpoint->StreamProcessorSet(IRef<IkyxMediaStreamProcessor>());
    // Detached while this thread still holds the wrapper: once the reference
    // goes, another thread's may be the last one.
    EndpointWrapperRelease(AEndpoint);
    processor.reset();
    throw;
  }
}

void TkyxMediaStreamingRTAController::EndpointDeactivate(TkyxMediaStreamingRTAEndpoint* AEndpoint,
                                                         TkyxMediaStreamingRTASessionBase* ASession) {
  IRef<IkyxMediaStreamProcessor> processor;
  {
    // Up to the removal of its stream the deactivation uses the session;
    // its handlers afterwards may stop and release it.
    const TRtaCtlSessionUse use(FSessionUsers);
    EndpointListRemove(FEndpointsActive, AEndpoint);
    (void)AEndpoint->StreamingStatisticsGet()->Detach();
    processor = AEndpoint->StreamProcessorGet();
    AEndpoint->StreamProcessorSet(IRef<IkyxMediaStreamProcessor>());
    try {
      ASession->StreamRemove(processor);
    } catch (...) {
      AEndpoint->StreamProcessorSet(processor);
      throw;
    }
  }
  EndpointWrapperRelease(AEndpoint);
  processor.reset();
  AEndpoint->DoDeactivate();
  AEndpoint->DoActiveChanged();
}

void TkyxMediaStreamingRTAController::EndpointWrapperRelease(TkyxMediaStreamingRTAEndpoint* AEndpoint) {
  // The wrapper goes with its last reference and detaches itself then; a
  // stop it has posted to this thread may still hold it. The activation it
  // served is over either way, and the next one needs the endpoint free.
  // The caller still holds the wrapper, so it cannot be freed under this call.
  if (TkyxMediaStreamingRTAEndpoint::_tStreamProcessor* const impl = AEndpoint->StreamProcessorImplGet())
    impl->EndpointDetach();
}

int32_t TkyxMediaStreamingRTAController::FramesPerBufferConvert(int32_t AFramesPerBuffer, int32_t ARate__Hz,
                                                                int32_t ARateServer__Hz) {
  KYX_ASSERT(ARate__Hz > 0);
  KYX_ASSERT(ARateServer__Hz > 0);
  // -1 and 0 ask for the server's default; scaling them would turn -1 into
  // a frame count of 0 at high rates.
  if (AFramesPerBuffer < 1) return AFramesPerBuffer;
  const double duration__ms = double(AFramesPerBuffer) * 1000.0 / double(ARate__Hz);
  // Rounded up to a fifth of a frame at the server's rate...
  const double fifths = double(ARateServer__Hz) / 1000.0 * duration__ms * 5.0;
  double whole = std::trunc(fifths);
  if (fifths - whole > 0.0) whole += 1.0;
  // ...then to the nearest frame, halves to even. A count beyond the range
  // (a long buffer at a low rate) is held at the largest one: the server
  // refuses it as it would any other it cannot serve.
  const double frames = std::nearbyint(whole / 5.0);
  if (!(frames < double(std::numeric_limits<int32_t>::max()))) return std::numeric_limits<int32_t>::max();
  return int32_t(frames);
}

bool TkyxMediaStreamingRTAController::EndpointFramingPreferencesGet(TkyxMediaStreamingRTAEndpoint* AEndpoint,
                                                                    int32_t& ABufferCount, int32_t& AFramesPerBuffer,
                                                                    int32_t& ASampleRateDefault__Hz) {
  if (FOnEndpointFramingPreferencesGet.Assigned() && AEndpoint != nullptr && AEndpoint->ControllerGet() == this)
    return FOnEndpointFramingPreferencesGet(AEndpoint, ABufferCount, AFramesPerBuffer, ASampleRateDefault__Hz);
  TkyxMediaStreamingRTAManager* const manager = ManagerGet();
  if (manager == nullptr) return false;
  return manager->EndpointFramingPreferencesGet(AEndpoint, ABufferCount, AFramesPerBuffer, ASampleRateDefault__Hz);
}

IRef<IkyxMediaStreamProcessor> TkyxMediaStreamingRTAController::EndpointStreamProcessorCreate(
    TkyxMediaStreamingRTAEndpoint* AEndpoint, const TkyxMediaStreamConnectionArray& AConnections) {
  IRef<IkyxMediaStreamProcessor> result;
  if (FOnEndpointStreamProcessorCreate.Assigned() && AEndpoint != nullptr && AEndpoint->ControllerGet() == this) {
    result = FOnEndpointStreamProcessorCreate(AEndpoint, AConnections);
  } else if (TkyxMediaStreamingRTAManager* const manager = ManagerGet(); manager != nullptr) {
    try {
      result = manager->EndpointStreamProcessorCreate(AEndpoint, AConnections);
    } catch (const EkyxNotImplemented&) {
      result.reset();
    }
  }
  if (!result) throw EkyxNotImplemented(this, "EndpointStreamProcessorCreate", CRtaControllerNoProcessor);
  return result;
}

// --- Streaming -----------------------------------------------------------------------

void TkyxMediaStreamingRTAController::Run() {
  SessionOutdatedRelease();
  SessionGet()->Run();
}

void TkyxMediaStreamingRTAController::Pause() {
  if (!IsDefaultGet() || FSessionCurrent != nullptr) {
    SessionGet()->Pause();
    return;
  }
  RtaControllerResultCheck(RtaControllerThreadGet(ThreadManagerGet())->Pause());
}

void TkyxMediaStreamingRTAController::Stop() {
  _tEndpointList* const endpoints = EndpointsGet();
  // Searched afresh each time: a handler may change the list.
  for (int32_t i = 0; i < endpoints->Count(); ++i) {
    TkyxMediaStreamingRTAEndpointBase* const endpoint = endpoints->Items(i);
    if (endpoint != nullptr && endpoint->ActiveGet()) endpoint->ActiveSet(false);
  }
  if (!IsDefaultGet() || FSessionCurrent != nullptr) {
    SessionGet()->Stop();
    SessionRelease();
    return;
  }
  RtaControllerResultCheck(RtaControllerThreadGet(ThreadManagerGet())->Stop());
}

void TkyxMediaStreamingRTAController::Shutdown() {
  if (FEndpoints == nullptr) return;
  for (int32_t i = 0; i < FEndpoints->Count(); ++i) {
    TkyxMediaStreamingRTAEndpointBase* const endpoint = FEndpoints->Items(i);
    if (endpoint == nullptr || !endpoint->ActiveGet()) continue;
    // An activation of this controller ends here directly: an owner freeing
    // this controller announces the removal first, and the endpoint's link
    // has already let go of it.
    auto* const own = dynamic_cast<TkyxMediaStreamingRTAEndpoint*>(endpoint);
    if (own != nullptr && EndpointListContains(FEndpointsActive, own))
      EndpointActiveSet(own, false);
    else
      endpoint->ActiveSet(false);
  }
}

bool TkyxMediaStreamingRTAController::StatisticsReadyCheck() {
  _tEndpointList* const endpoints = EndpointsGet();
  for (int32_t i = 0; i < endpoints->Count(); ++i) {
    auto* endpoint = dynamic_cast<TkyxMediaStreamingRTAEndpoint*>(endpoints->Items(i));
    if (endpoint == nullptr || !endpoint->ActiveGet()) continue;
    if (!endpoint->StreamingStatisticsGet()->ReadyCheck(true)) return false;
  }
  return true;
}

// --- Session and thread --------------------------------------------------------------

TkyxMediaServerThreadManager* TkyxMediaStreamingRTAController::ThreadManagerGet() {
  return TkyxMediaServerThreadManager::Force(this, FServerThreadM);
}

TkyxMediaStreamingRTASessionClass TkyxMediaStreamingRTAController::SessionClassGet() {
  if (IsDefaultGet()) return TkyxMediaStreamingRTASession_FihishOnStop::StaticClass();
  TkyxMediaStreamingRTAManager* const manager = ManagerGet();
  if (manager != nullptr) return manager->ControllerSessionClassGet(this);
  return TkyxMediaStreamingRTASession_FihishOnStop::StaticClass();
}

TkyxMediaStreamingRTASessionBase* TkyxMediaStreamingRTAController::SessionGet() {
  if (FSessionCurrent == nullptr) FSessionCurrent = TkyxMediaStreamingRTASessionBase::CreateOf(SessionClassGet(), this);
  return FSessionCurrent;
}

void TkyxMediaStreamingRTAController::SessionRelease() {
  KYX_ASSERT(FEndpointsActive.empty());
  // An activation under way, or a deactivation before its stream went, is
  // using the session.
  KYX_ASSERT(FSessionUsers == 0);
  TkyxMediaStreamingRTASessionBase* const session = FSessionCurrent;
  FSessionCurrent = nullptr;
  delete session;
}

void TkyxMediaStreamingRTAController::SessionOutdatedRelease() {
  if (FSessionCurrent != nullptr && FSessionCurrent->ClassType() != SessionClassGet()) SessionRelease();
}

}  // namespace kyx
