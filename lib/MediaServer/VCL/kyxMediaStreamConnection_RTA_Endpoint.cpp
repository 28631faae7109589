#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Endpoint.h"

#include <exception>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxTypes.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Controller.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Statistics.h"
#include "lib/RTL/kyxHighResolutionTimeProvider.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Threads.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxMediaStreamingRTAEndpoint) {
  b.Prop("Controller", &TkyxMediaStreamingRTAEndpoint::ControllerGet, &TkyxMediaStreamingRTAEndpoint::ControllerSet);
  b.Prop("StreamingStatistics", &TkyxMediaStreamingRTAEndpoint::StreamingStatisticsGet,
         &TkyxMediaStreamingRTAEndpoint::StreamingStatisticsSet);
}

namespace {

const char* const CRtaEndpointNoProcessor = "Could not create Stream Processor as respective method is not specified";
constexpr double CRtaEndpointSecondsPerDay = 86400.0;

bool RtaEndpointConnectionStateActive(TkyxMediaStreamConnectionState AState) {
  return AState == kyxmscsPaused || AState == kyxmscsRunning;
}

bool RtaEndpointServerStateActive(TkyxMediaServerState AState) {
  return AState == kyxmssPaused || AState == kyxmssRunning;
}

}  // namespace

// --- Stream processor wrapper --------------------------------------------------------

TkyxMediaStreamingRTAEndpoint::_tStreamProcessor::_tStreamProcessor(
    const IRef<IkyxMediaStreamProcessor>& ATarget, TkyxMediaStreamingRTAEndpoint* AEndpoint,
    const TkyxMediaStreamConnectionArray& AStreamConnections,
    const std::vector<TkyxMediaStreamConnection_RTAClient*>& AEndpointConnections)
    : TkyxMediaStreamProcessorWrapper(ATarget),
      FEndpoint(AEndpoint),
      FStreamConnections(AStreamConnections),
      FEndpointConnections(AEndpointConnections) {
  KYX_ASSERT(AEndpoint != nullptr);
}

TkyxMediaStreamingRTAEndpoint::_tStreamProcessor::~_tStreamProcessor() { EndpointDetach(); }

void TkyxMediaStreamingRTAEndpoint::_tStreamProcessor::EndpointDetach() {
  TCriticalSectionGuard guard(FEndpointCS);
  TkyxMediaStreamingRTAEndpoint* const endpoint = FEndpoint.load(std::memory_order_acquire);
  if (endpoint == nullptr) return;
  _tStreamProcessor* expected = this;
  endpoint->FStreamProcessorImpl.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  FEndpoint.store(nullptr, std::memory_order_release);
}

TkyxMediaStreamingRTAEndpoint* TkyxMediaStreamingRTAEndpoint::_tStreamProcessor::EndpointGet() {
  return FEndpoint.load(std::memory_order_acquire);
}

HRESULT TkyxMediaStreamingRTAEndpoint::_tStreamProcessor::ConnectionStateNotify(
    TkyxMediaStreamConnectionState AStateFrom, TkyxMediaStreamConnectionState AStateTo) {
  // The media server may drop its reference while the stop is carried over.
  const IRef<IkyxMediaStreamProcessor> self(this);
  const HRESULT result = TkyxMediaStreamProcessorWrapper::ConnectionStateNotify(AStateFrom, AStateTo);
  StreamActiveChangeHandle(RtaEndpointConnectionStateActive(AStateFrom), RtaEndpointConnectionStateActive(AStateTo));
  return result;
}

HRESULT TkyxMediaStreamingRTAEndpoint::_tStreamProcessor::ServerStateHandle(TkyxMediaServerState AState) {
  const IRef<IkyxMediaStreamProcessor> self(this);
  const TkyxMediaServerState previous = TkyxMediaStreamProcessorWrapper::ServerStateLastGet();
  const HRESULT result = TkyxMediaStreamProcessorWrapper::ServerStateHandle(AState);
  StreamActiveChangeHandle(RtaEndpointServerStateActive(previous), RtaEndpointServerStateActive(AState));
  return result;
}

void TkyxMediaStreamingRTAEndpoint::_tStreamProcessor::StreamActiveChangeHandle(bool AWasActive, bool AIsActive) {
  if (!AWasActive || AIsActive) return;
  if (EndpointGet() == nullptr) return;
  if (IsMainThread()) {
    // Endpoints are freed on this thread only: the one read here stays
    // while it is used.
    EndpointDeactivate();
    return;
  }
  // The media-server thread may not wait for the user-interface thread, and
  // that thread's deactivation waits for the media-server thread (the
  // removal of the stream): the deactivation is posted. The posted call
  // keeps this object; the lock keeps the endpoint from detaching while the
  // call is posted, and the call itself finds a detached (freed) endpoint
  // gone.
  try {
    TCriticalSectionGuard guard(FEndpointCS);
    if (EndpointGet() == nullptr) return;
    IRef<IkyxMediaStreamProcessor> self(static_cast<IkyxMediaStreamProcessor*>(this));
    TThread::Queue(nullptr, [self, this] {
      (void)self;
      EndpointDeactivate();
    });
  } catch (const std::exception& e) {
    ApplicationExceptionHandlerGet()->HandleException(e);
  }
}

void TkyxMediaStreamingRTAEndpoint::_tStreamProcessor::EndpointDeactivate() {
  TkyxMediaStreamingRTAEndpoint* endpoint;
  {
    // Not held while deactivating: the removal of the stream waits for the
    // media-server thread, which may be detaching a wrapper.
    TCriticalSectionGuard guard(FEndpointCS);
    endpoint = EndpointGet();
  }
  if (endpoint == nullptr || !endpoint->ActiveGet()) return;
  // Only this wrapper's activation is ended. An attached wrapper is always
  // the endpoint's current one: the end of an activation detaches its
  // wrapper, and the next needs the endpoint free. This check only guards
  // that rule.
  if (endpoint->FStreamProcessorImpl.load(std::memory_order_acquire) != this) return;
  try {
    endpoint->ActiveStateSet(false);
  } catch (const std::exception& e) {
    // The media server hears result codes only; the failure is shown here.
    ApplicationExceptionHandlerGet()->HandleException(e);
  }
}

// --- Endpoint ------------------------------------------------------------------------

TkyxMediaStreamingRTAEndpoint::TkyxMediaStreamingRTAEndpoint(TComponent* AOwner)
    : TkyxMediaStreamingRTAEndpointBase(AOwner) {}

TkyxMediaStreamingRTAEndpoint::~TkyxMediaStreamingRTAEndpoint() {
  // First of all: a deactivation the media-server thread is carrying over
  // must find the endpoint detached, not half destroyed.
  if (_tStreamProcessor* const impl = FStreamProcessorImpl.load(std::memory_order_acquire)) impl->EndpointDetach();
  DestroyComponents();
  FControllerRef = nullptr;
  delete FConnections;
  FConnections = nullptr;
  delete FStreamingStatistics;
  FStreamingStatistics = nullptr;
}

void TkyxMediaStreamingRTAEndpoint::AfterConstruction() {
  inherited::AfterConstruction();
  TimeoutWatchReset();
  FStreamingStatistics = Create<TkyxMediaStreamingRTAEndpointStreamingStatistics>();
  _tControllerLink::Force(FControllerRef, this,
                          _tControllerLink::TOnInstanceChanged::Of(this, &TkyxMediaStreamingRTAEndpoint::ControllerRefChanged));
}

void TkyxMediaStreamingRTAEndpoint::TimeoutWatchReset() {
  FStreamPositionLastProcessed = 0;
  FStreamPositionCheckNext =
      TkyxHighResolutionTimeProvider::GetCurrentTime() + CTimeoutCheckFirst__s / CRtaEndpointSecondsPerDay;
  FStreamPositionTimeoutCount = 0;
}

TkyxMediaStreamingRTAController* TkyxMediaStreamingRTAEndpoint::ControllerGet() const {
  return FControllerRef != nullptr ? FControllerRef->InstanceGet() : nullptr;
}

void TkyxMediaStreamingRTAEndpoint::ControllerSet(TkyxMediaStreamingRTAController* AValue) {
  // An activation ends with the controller that made it: its stream runs on
  // that controller's media-server thread, and only that controller knows it.
  if (AValue != ControllerGet() && ActiveGet()) {
    ActiveSet(false);
    // Still active: the activation is changing further up the call chain.
    KYX_ASSERT(!ActiveGet());
  }
  _tControllerLink::Force(FControllerRef, this,
                          _tControllerLink::TOnInstanceChanged::Of(this, &TkyxMediaStreamingRTAEndpoint::ControllerRefChanged))
      ->InstanceSet(AValue);
}

void TkyxMediaStreamingRTAEndpoint::ControllerRefChanged(_tControllerLink* ALink,
                                                         TkyxMediaStreamingRTAController* APrevious) {
  // A controller being destroyed drops its list as a whole.
  if (APrevious != nullptr && !EkyxDestroyInProgress::Check(APrevious)) APrevious->EndpointsGet()->Remove(this);
  TkyxMediaStreamingRTAController* const controller = ALink->InstanceGet();
  if (controller != nullptr && controller->EndpointsGet()->IndexOf(this) < 0) controller->EndpointsGet()->Add(this);
}

void TkyxMediaStreamingRTAEndpoint::StreamingStatisticsSet(TkyxMediaStreamingRTAEndpointStreamingStatistics* AValue) {
  FStreamingStatistics->Assign(AValue);
}

TkyxMediaStreamingRTAEndpoint::_tConnectionList* TkyxMediaStreamingRTAEndpoint::ConnectionsGet() {
  if (FConnections == nullptr) {
    EkyxDestroyInProgress::CheckRaise(this);
    FConnections = new _tConnectionList();
  }
  return FConnections;
}

bool TkyxMediaStreamingRTAEndpoint::IsTimeoutGet() const {
  return FStreamPositionTimeoutCount >= CTimeoutCheckCount;
}

int64_t TkyxMediaStreamingRTAEndpoint::OverrunCountGet() {
  if (FStreamProcessor) FOverrunCountLast = FStreamProcessor->OverrunCountGet();
  return FOverrunCountLast;
}

bool TkyxMediaStreamingRTAEndpoint::ActiveStateGet() { return static_cast<bool>(FStreamProcessor); }

void TkyxMediaStreamingRTAEndpoint::ActiveStateSet(bool AValue) {
  TkyxMediaStreamingRTAController* const controller = ControllerGet();
  KYX_ASSERT(controller != nullptr);
  controller->EndpointActiveSet(this, AValue);
}

void TkyxMediaStreamingRTAEndpoint::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  if (AOperation == opRemove && AComponent == FControllerRef) FControllerRef = nullptr;
}

void TkyxMediaStreamingRTAEndpoint::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TkyxMediaStreamingRTAEndpoint*>(ADest);
  if (dest == nullptr) {
    inherited::AssignTo(ADest);
    return;
  }
  dest->ControllerSet(ControllerGet());
  dest->OnStreamProcessorCreateSet(OnStreamProcessorCreateGet());
  dest->StreamingStatisticsSet(StreamingStatisticsGet());
}

// --- Activation ----------------------------------------------------------------------

IRef<IkyxMediaStreamProcessor> TkyxMediaStreamingRTAEndpoint::StreamProcessorCreate() {
  // The wrapper of the previous activation detaches itself when it goes.
  KYX_ASSERT(FStreamProcessorImpl.load(std::memory_order_acquire) == nullptr);
  TkyxMediaStreamConnectionArray streamConnections;
  std::vector<TkyxMediaStreamConnection_RTAClient*> clients;
  _tConnectionList* const connections = ConnectionsGet();
  for (int32_t i = 0; i < connections->Count(); ++i) {
    TkyxMediaStreamConnection_RTAClient* const client = connections->Items(i);
    streamConnections.push_back(client->StreamConnectionDefaultCreate(Format("%s @ %s", {client->Name(), Name()})));
    clients.push_back(client);
  }

  IRef<IkyxMediaStreamProcessor> processor;
  if (FOnStreamProcessorCreate.Assigned()) {
    processor = FOnStreamProcessorCreate(this, streamConnections);
  } else if (TkyxMediaStreamingRTAController* const controller = ControllerGet(); controller != nullptr) {
    try {
      processor = controller->EndpointStreamProcessorCreate(this, streamConnections);
    } catch (const EkyxNotImplemented&) {
      processor.reset();
    }
  }
  if (!processor) throw EkyxNotImplemented(this, "StreamProcessorCreate", CRtaEndpointNoProcessor);

  TimeoutWatchReset();
  FOverrunCountLast = 0;
  auto* impl = new _tStreamProcessor(processor, this, streamConnections, clients);
  IRef<IkyxMediaStreamProcessor> result(static_cast<IkyxMediaStreamProcessor*>(impl));
  FStreamProcessorImpl.store(impl, std::memory_order_release);
  return result;
}

void TkyxMediaStreamingRTAEndpoint::DoActivating() {
  FOverrunCountLast = 0;
  if (FOnActivating.Assigned()) FOnActivating(this);
}

void TkyxMediaStreamingRTAEndpoint::DoActivate() {
  if (FOnActivate.Assigned()) FOnActivate(this);
}

void TkyxMediaStreamingRTAEndpoint::DoActiveChanged() {
  if (FOnActiveChanged.Assigned()) FOnActiveChanged(this);
}

void TkyxMediaStreamingRTAEndpoint::DoDeactivate() {
  if (FOnDeactivate.Assigned()) FOnDeactivate(this);
}

bool TkyxMediaStreamingRTAEndpoint::FramingPreferencesGet(int32_t& ABufferCount, int32_t& AFramesPerBuffer,
                                                          int32_t& ASampleRateDefault__Hz) {
  if (FOnFramingPreferencesGet.Assigned())
    return FOnFramingPreferencesGet(this, ABufferCount, AFramesPerBuffer, ASampleRateDefault__Hz);
  if (TkyxMediaStreamingRTAController* const controller = ControllerGet(); controller != nullptr)
    return controller->EndpointFramingPreferencesGet(this, ABufferCount, AFramesPerBuffer, ASampleRateDefault__Hz);
  return false;
}

// --- Time-out watch ------------------------------------------------------------------

void TkyxMediaStreamingRTAEndpoint::TimeoutCheckNotify() {
  if (!FStreamProcessor) return;
  const TDateTime now = TkyxHighResolutionTimeProvider::GetCurrentTime();
  // Due from the moment set on: a timer's ticks land on it, but a date-time
  // (days as a double) carries rounding noise of about a microsecond.
  constexpr double CTolerance = 1e-4 / CRtaEndpointSecondsPerDay;
  const bool due = now >= FStreamPositionCheckNext - CTolerance;
  if (!due && FStreamPositionLastProcessed != 0) return;

  const int64_t previous = FStreamPositionLastProcessed;
  const IRef<IkyxMediaStreamStatistics> statistics = FStreamProcessor->StatisticsGet();
  FStreamPositionLastProcessed = statistics ? statistics->FrameCountProcessedGet() : 0;

  bool reset = false;
  if (FStreamPositionLastProcessed != previous) {
    FStreamPositionTimeoutCount = 0;
    reset = true;
  } else if (due) {
    ++FStreamPositionTimeoutCount;
  }
  const bool timedOut = IsTimeoutGet();
  // A timed-out endpoint keeps its past due time: every later call counts
  // and reports again until the stream advances.
  if (reset || (due && !timedOut))
    FStreamPositionCheckNext = now + CTimeoutCheckInterval__s / CRtaEndpointSecondsPerDay;
  // Last: the handler may deactivate or even free the endpoint.
  if (due && !reset && timedOut && FOnTimeout.Assigned()) FOnTimeout(this);
}

}  // namespace kyx
