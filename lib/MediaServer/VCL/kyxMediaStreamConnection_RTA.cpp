#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include "lib/Common/kyxFreeNotification.h"
#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Endpoint.h"
#include "lib/MediaServer/kyxMediaStream_RTAEvent.h"
#include "lib/RTL/kyxHighResolutionTimeProvider.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Threads.h"
#include "platform/rtl/Unicode.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxMediaStreamConnection_RTAClient) {
  b.Prop("Active", &TkyxMediaStreamConnection_RTAClient::ActiveGet, &TkyxMediaStreamConnection_RTAClient::ActiveSet);
  b.Prop("Endpoint", &TkyxMediaStreamConnection_RTAClient::EndpointGet,
         &TkyxMediaStreamConnection_RTAClient::EndpointSet);
  b.Prop("XRUN", &TkyxMediaStreamConnection_RTAClient::XRUNGet, &TkyxMediaStreamConnection_RTAClient::XRUNSet);
}
KYX_IMPLEMENT_CLASS(TkyxMediaStreamConnection_RTA) {}

namespace {

// Guards the link between a client and the connection that serves it: a
// client being freed and its connection being released may run on two
// threads at once. Whichever side takes it first while the two are linked
// unlinks them, the connection's registration on the client's free list
// included, so that neither destructor reaches the other object. Always
// taken before a connection's client lock. Only unlinking happens under
// it: no client code runs while it is held. Never destroyed, so that a
// client freed late at exit still finds it.
TCriticalSection& RtaConnLinkCS() {
  static auto* section = new TCriticalSection;
  return *section;
}

// Run-time clients whose stream disconnected on another thread: each frees
// itself on the user-interface thread by a posted call, unless it is freed
// there before that call runs (then it leaves this set first).
// Both never destroyed, like the link lock.
std::mutex& RtaConnFreePendingLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::unordered_set<const void*>& RtaConnFreePending() {
  static auto* pending = new std::unordered_set<const void*>;
  return *pending;
}

void RtaConnFreeOnMainThread(TkyxMediaStreamConnection_RTAClient* AClient) {
  {
    std::lock_guard<std::mutex> lock(RtaConnFreePendingLock());
    RtaConnFreePending().insert(AClient);
  }
  TThread::Queue(nullptr, [AClient] {
    {
      std::lock_guard<std::mutex> lock(RtaConnFreePendingLock());
      if (RtaConnFreePending().erase(AClient) == 0) return;
    }
    // Still listed, the client is alive; it may be on its way out already
    // (this call served by a wait inside its own destruction).
    if (!AClient->DestructionBegunGet()) delete AClient;
  });
}

void RtaConnFreePendingForget(const TkyxMediaStreamConnection_RTAClient* AClient) {
  std::lock_guard<std::mutex> lock(RtaConnFreePendingLock());
  RtaConnFreePending().erase(AClient);
}

// Copies the start of the UTF-8 text AText into AOut as UTF-16, at most
// ACapacity units and never half a surrogate pair; allocates nothing.
int32_t RtaConnUtf16Fill(std::string_view AText, char16_t* AOut, int32_t ACapacity) {
  int32_t n = 0;
  size_t pos = 0;
  while (pos < AText.size() && n < ACapacity) {
    const char32_t code = Utf8Next(AText, pos, bbReplace);
    if (code >= 0x10000) {
      if (n + 2 > ACapacity) break;
      const char32_t v = code - 0x10000;
      AOut[n++] = static_cast<char16_t>(0xD800 + (v >> 10));
      AOut[n++] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      AOut[n++] = static_cast<char16_t>(code);
    }
  }
  return n;
}

// Format equality ignores the valid bits, but the converters do not: 24
// valid bits in a 32-bit container scale differently from 32.
bool RtaConnFormatsConvertAlike(const IRef<IkyxMediaFormat>& A, const IRef<IkyxMediaFormat>& B) {
  if (!A->IsEqualTo(B)) return false;
  auto* fixedA = dynamic_cast<IkyxMediaFormat_Fixed*>(A.get());
  auto* fixedB = dynamic_cast<IkyxMediaFormat_Fixed*>(B.get());
  if (fixedA == nullptr || fixedB == nullptr) return true;
  return fixedA->ValidBitsPerSampleGet() == fixedB->ValidBitsPerSampleGet();
}

}  // namespace

// --- _tStreamChunk ---------------------------------------------------------------------

double* TkyxMediaStreamConnection_RTAClient::_tStreamChunk::PChannelDataGet(int32_t AChannelIndex) const {
  if (AChannelIndex == -1) AChannelIndex = 0;
  if (AChannelIndex < 0 || AChannelIndex >= ChannelCount || PData == nullptr) return nullptr;
  return PData[AChannelIndex];
}

// --- TkyxMediaStreamConnection_RTAClient -----------------------------------------------

TkyxMediaStreamConnection_RTAClient::TkyxMediaStreamConnection_RTAClient(TComponent* AOwner)
    : TkyxMediaStreamingRTAComponent(AOwner),
      FSampleRate(std::make_unique<TkyxSampleRate>(0)),
      FXRUN(kyx::Create<TkyxMediaStream_RTAEventSource>()) {}

TkyxMediaStreamConnection_RTAClient::~TkyxMediaStreamConnection_RTAClient() {
  delete FXRUN;
  FXRUN = nullptr;
}

void TkyxMediaStreamConnection_RTAClient::AfterConstruction() {
  inherited::AfterConstruction();
  EndpointRefGet();
  TComponent* owner = Owner();
  FDestroyOnStreamDisconnect_ =
      owner == nullptr || !(owner->ComponentState().Contains(csLoading) ||
                            owner->ComponentState().Contains(csReading) ||
                            owner->ComponentState().Contains(csDesigning));
}

void TkyxMediaStreamConnection_RTAClient::BeforeDestruction() {
  // First of all: a posted free served by any wait below must not free
  // this client a second time.
  FDestructionBegun_.store(true, std::memory_order_release);
  inherited::BeforeDestruction();
  std::shared_ptr<TEvent> disconnectDone;
  {
    TCriticalSectionGuard link(RtaConnLinkCS());
    if (TkyxMediaStreamConnection_RTA* connection = FConnection_) {
      FConnection_ = nullptr;
      connection->FClientLinked_ = false;
      if (connection->FDisconnectDone_) {
        // The connection is telling this client of its disconnection; on
        // another thread, that call is waited for (outside the link lock),
        // on this one it is further up the stack.
        if (connection->FDisconnectThread_ != std::this_thread::get_id())
          disconnectDone = connection->FDisconnectDone_;
      } else {
        connection->ClientDetach();
        connection->ClientFreeNotificationRemove();
      }
    }
  }
  if (disconnectDone) disconnectDone->WaitFor(INFINITE);
  // A connection that went first on another thread posted this client's
  // free before it finished: it is visible here, and is called off.
  RtaConnFreePendingForget(this);
}

bool TkyxMediaStreamConnection_RTAClient::ActiveGet() const {
  return FActive && !EkyxDestroyInProgress::Check(this);
}

void TkyxMediaStreamConnection_RTAClient::ActiveSet(bool AValue) {
  if (AValue == ActiveGet()) return;
  FActive = AValue;
  DoActiveChanged();
}

TkyxMediaStreamingRTAEndpoint* TkyxMediaStreamConnection_RTAClient::EndpointGet() const {
  if (FEndpointRef == nullptr) return nullptr;
  return dynamic_cast<TkyxMediaStreamingRTAEndpoint*>(FEndpointRef->InstanceGet());
}

void TkyxMediaStreamConnection_RTAClient::EndpointSet(TkyxMediaStreamingRTAEndpoint* AValue) {
  EndpointRefGet()->InstanceSet(AValue);
}

TkyxMediaStreamConnection_RTAClient::_tEndpointLink* TkyxMediaStreamConnection_RTAClient::EndpointRefGet() {
  return _tEndpointLink::Force(FEndpointRef, this,
                               _tEndpointLink::TOnInstanceChanged::Of(
                                   this, &TkyxMediaStreamConnection_RTAClient::EndpointRefChanged));
}

void TkyxMediaStreamConnection_RTAClient::EndpointRefChanged(_tEndpointLink* ALink,
                                                             TkyxMediaStreamingRTAEndpointBase* APrevious) {
  // An endpoint that is going has dropped its lists already.
  if (APrevious != nullptr && !APrevious->ComponentState().Contains(csDestroying)) {
    if (auto* previous = dynamic_cast<TkyxMediaStreamingRTAEndpoint*>(APrevious))
      previous->ConnectionsGet()->Remove(this);
  }
  if (ALink == nullptr) return;
  if (auto* current = dynamic_cast<TkyxMediaStreamingRTAEndpoint*>(ALink->InstanceGet())) {
    if (current->ConnectionsGet()->IndexOf(this) < 0) current->ConnectionsGet()->Add(this);
  }
}

void TkyxMediaStreamConnection_RTAClient::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  if (AOperation == opRemove && AComponent != nullptr && AComponent == FEndpointRef) FEndpointRef = nullptr;
}

void TkyxMediaStreamConnection_RTAClient::XRUNSet(TkyxMediaStream_RTAEventSource* AValue) { FXRUN->Assign(AValue); }

double TkyxMediaStreamConnection_RTAClient::BufferDuration__msGet() const {
  if (FBuffersSampleCount == 0 || !TkyxSampleRate::IsValid(FSampleRate.get())) return 20.0;
  return static_cast<double>(BufferPartSampleCountGet()) / FSampleRate->Value__per_ms();
}

uint32_t TkyxMediaStreamConnection_RTAClient::BufferPartSampleCountGet() const {
  if (FBuffersPartCount == 0) return FBuffersSampleCount;
  return FBuffersSampleCount / FBuffersPartCount;
}

uint32_t TkyxMediaStreamConnection_RTAClient::SampleRate__HzGet() const {
  return FSampleRate ? FSampleRate->Value__Hz() : 0;
}

void TkyxMediaStreamConnection_RTAClient::SampleRate__HzSet(uint32_t AValue) {
  if (TkyxSampleRate::Reset(FSampleRate, AValue)) DoSampleRateChanged();
}

std::string TkyxMediaStreamConnection_RTAClient::FramingToLogString(const TkyxMediaStreamConnection_RTAClient* AClient) {
  if (AClient == nullptr) return "n/a";
  char text[96];
  std::snprintf(text, sizeof text, "%d X %4d (%.3fms)", static_cast<int>(AClient->BuffersPartCountGet()),
                static_cast<int>(AClient->BufferPartSampleCountGet()), AClient->BufferDuration__msGet());
  return text;
}

void TkyxMediaStreamConnection_RTAClient::ProfilingLogAdd(IkyxValueListBuilder* /*ALogger*/) {}

void TkyxMediaStreamConnection_RTAClient::StreamConnectedNotify() {
  KYX_ASSERT(!FStreamConnected.load(std::memory_order_acquire));
  FStreamConnected.store(true, std::memory_order_release);
}

void TkyxMediaStreamConnection_RTAClient::StreamDisconnectedNotify() {
  FStreamConnected.store(false, std::memory_order_release);
  DoStreamDisconnected();
  if (!FDestroyOnStreamDisconnect_) return;
  // A component is freed on the user-interface thread; the last reference
  // of its connection may go on any thread. There the component's state
  // is not read: the posted free finds out whether the client is still there.
  if (!IsMainThread()) {
    RtaConnFreeOnMainThread(this);
    return;
  }
  if (!DestructionBegunGet()) delete this;
}

void TkyxMediaStreamConnection_RTAClient::BuffersInitializedNotify(uint32_t ASampleCount, uint32_t APartCount) {
  FStreamingPositionProcessedLast.store(0, std::memory_order_release);
  FBuffersPartCount = APartCount;
  FBuffersSampleCount = ASampleCount;
  DoBuffersInitialized(ASampleCount, APartCount);
}

void TkyxMediaStreamConnection_RTAClient::FriendlyNameSet(const std::string& AValue) {
  if (AValue != FFriendlyName) FFriendlyName = AValue;
}

void TkyxMediaStreamConnection_RTAClient::StreamActiveNotify(bool AActive) {
  KYX_ASSERT(!(AActive && FStreamActive.load(std::memory_order_acquire)));
  if (AActive == FStreamActive.load(std::memory_order_acquire)) return;
  FStreamActive.store(AActive, std::memory_order_release);
  PropertyChangedOf(this, "IsStreamActive");
}

void TkyxMediaStreamConnection_RTAClient::StreamDataProcess(_PtStreamChunk APChunk, int32_t& ASampleCountProcessed) {
  if (APChunk == nullptr) return;
  ASampleCountProcessed = APChunk->SampleCount;
  FStreamingPositionProcessedLast.store(static_cast<int64_t>(APChunk->Position) + APChunk->SampleCount,
                                        std::memory_order_release);
}

void TkyxMediaStreamConnection_RTAClient::StreamFormatChangedNotify(int32_t /*AChannelCount*/, uint32_t ASampleRate,
                                                                    const IRef<IkyxMediaFormat>& /*AFormat*/) {
  SampleRate__HzSet(ASampleRate);
}

void TkyxMediaStreamConnection_RTAClient::AssignTo(TPersistent* ADest) {
  if (auto* dest = dynamic_cast<TkyxMediaStreamConnection_RTAClient*>(ADest)) {
    dest->ActiveSet(ActiveGet());
    if (TkyxSampleRate::IsValid(FSampleRate.get())) dest->SampleRate__HzSet(FSampleRate->Value__Hz());
    return;
  }
  inherited::AssignTo(ADest);
}

void TkyxMediaStreamConnection_RTAClient::DoActiveChanged() { PropertyChangedOf(this, "Active"); }

void TkyxMediaStreamConnection_RTAClient::DoBuffersInitialized(uint32_t /*ASampleCount*/, uint32_t /*APartCount*/) {}

void TkyxMediaStreamConnection_RTAClient::DoSampleRateChanged() {
  PropertyChangedOf(this, "SampleRate");
  PropertyChangedOf(this, "SampleRate__Hz");
}

void TkyxMediaStreamConnection_RTAClient::DoStreamDisconnected() {}

// --- TkyxMediaStreamConnection_RTA -----------------------------------------------------

TkyxMediaStreamConnection_RTA::TkyxMediaStreamConnection_RTA(const std::string& AFriendlyName,
                                                             TkyxMediaStreamConnection_RTAClient* AClient) {
  KYX_ASSERT(AClient != nullptr);
  FErrorLog = std::make_unique<TkyxErrorLog>(ErrorLogCapacity);
  FFriendlyName = AFriendlyName;
  FMediaFormat_Client = TkyxMediaFormat_WaveData_IEEEbinary::CoCreate(1, TypeInfo<double>(), 0);
  {
    TCriticalSectionGuard link(RtaConnLinkCS());
    FClient.store(AClient, std::memory_order_release);
    AClient->StreamConnectedNotify();
    // A previous connection still telling this client of its end no longer
    // unlinks it afterwards.
    if (TkyxMediaStreamConnection_RTA* previous = AClient->FConnection_) previous->FClientLinked_ = false;
    AClient->FConnection_ = this;
    FClientLinked_ = true;
  }
  AClient->FriendlyNameSet(FFriendlyName);
  FFreeNotifications = std::make_unique<TkyxFreeNotifications>(this);
  TkyxFreeNotification* entry = FreeNotificationsOf(AClient, false)->Add(
      this, FFreeNotifications.get(), TNotifyEvent::Of(this, &TkyxMediaStreamConnection_RTA::ClientFreeNotify));
  TCriticalSectionGuard link(RtaConnLinkCS());
  FClientFreeNotification_ = entry;
}

TkyxMediaStreamConnection_RTA::~TkyxMediaStreamConnection_RTA() = default;

void TkyxMediaStreamConnection_RTA::AfterConstruction() {
  inherited::AfterConstruction();
  const bool isSource = dynamic_cast<IkyxMediaStreamSource2*>(this) != nullptr;
  const bool isSink = dynamic_cast<IkyxMediaStreamSink2*>(this) != nullptr;
  KYX_ASSERT(isSource != isSink);
  FIsSource = isSource;
}

void TkyxMediaStreamConnection_RTA::BeforeDestruction() {
  TkyxMediaStreamConnection_RTAClient* client = nullptr;
  std::shared_ptr<TEvent> disconnectDone;
  {
    TCriticalSectionGuard link(RtaConnLinkCS());
    ClientFreeNotificationRemove();
    // Still linked, the client is alive. It stays linked while it is told,
    // so that a client freed meanwhile on another thread waits for the end
    // of that call (not under this lock) before any part of it goes.
    if (FClientLinked_ && ClientGet() != nullptr) {
      client = ClientGet();
      disconnectDone = std::make_shared<TEvent>(true, false);
      FDisconnectThread_ = std::this_thread::get_id();
      FDisconnectDone_ = disconnectDone;
    }
  }
  if (client != nullptr) {
    ClientCall(TMethod<void()>::Of(this, &TkyxMediaStreamConnection_RTA::ClientDisconnect));
    {
      TCriticalSectionGuard link(RtaConnLinkCS());
      // Still linked, the client stayed (one loaded from a form): it may
      // serve a new connection now. Freed or linked anew, it unlinked this.
      if (FClientLinked_) {
        FClientLinked_ = false;
        if (client->FConnection_ == this) client->FConnection_ = nullptr;
      }
    }
    disconnectDone->SetEvent();
  }
  inherited::BeforeDestruction();
}

void TkyxMediaStreamConnection_RTA::ClientFreeNotificationRemove() {
  TkyxFreeNotification* entry = FClientFreeNotification_;
  FClientFreeNotification_ = nullptr;
  if (entry == nullptr) return;
  // Silent: takes the back link out of this connection's own list too.
  if (TkyxFreeNotifications* list = entry->FreeNotifications_()) list->Delete(static_cast<TObject*>(this), true);
}

std::string TkyxMediaStreamConnection_RTA::FriendlyNameGet() { return FFriendlyName; }

void TkyxMediaStreamConnection_RTA::BuffersInitializedNotify(uint32_t ATotalSizeInBytes, uint32_t APartCount) {
  if (!FMediaFormat_Stream) return;
  uint32_t frames = 0;
  if (FAILED(FMediaFormat_Stream->FrameCountCalculate(ATotalSizeInBytes, frames))) return;
  const size_t channels = FMediaFormat_Stream->ChannelCountGet();
  if (FBuffersTemp.size() != channels) FBuffersTemp.resize(channels);
  for (std::vector<double>& buffer : FBuffersTemp)
    if (buffer.size() != frames) buffer.resize(frames);
  if (FBuffersTemp_ProcessInfos.size() != channels) FBuffersTemp_ProcessInfos.resize(channels);
  FBuffersTemp_SamplePositionEOB = static_cast<intptr_t>(frames);
  FBuffersTemp_SamplePositionToProcess = 0;
  FBuffersTemp_SamplePositionToWrite = 0;
  FPosition = 0;
  IRef<IkyxThreadSynchronizeCmd> cmd = TkyxThreadSynchronizeCmdT_cT1_cT2<uint32_t, uint32_t>::CoCreate(
      TMethod<void(const uint32_t&, const uint32_t&)>::Of(
          this, &TkyxMediaStreamConnection_RTA::ClientBuffersInitializedNotify),
      frames, APartCount);
  bool handedOver = false;
  {
    TSynchronizeOnAudioThreadScope handOver;
    handedOver = cmd->Execute();
  }
  if (!handedOver) ClientBuffersInitializedNotify(frames, APartCount);
}

void TkyxMediaStreamConnection_RTA::Reset(TkyxMediaStreamConnectionState AStateFrom,
                                          TkyxMediaStreamConnectionState AStateTo,
                                          const IRef<IkyxMediaFormat>& ABufferFormatDefault) {
  IRef<IkyxThreadSynchronizeCmd> cmd =
      TkyxThreadSynchronizeCmdT_cT1_cT2_cT3<TkyxMediaStreamConnectionState, TkyxMediaStreamConnectionState,
                                            IRef<IkyxMediaFormat>>::
          CoCreate(TMethod<void(const TkyxMediaStreamConnectionState&, const TkyxMediaStreamConnectionState&,
                                const IRef<IkyxMediaFormat>&)>::Of(this, &TkyxMediaStreamConnection_RTA::ResetBody),
                   AStateFrom, AStateTo, ABufferFormatDefault);
  {
    TSynchronizeOnAudioThreadScope handOver;
    if (cmd->Execute()) return;
  }
  ResetBody(AStateFrom, AStateTo, ABufferFormatDefault);
}

void TkyxMediaStreamConnection_RTA::ResetBody(const TkyxMediaStreamConnectionState& AStateFrom,
                                              const TkyxMediaStreamConnectionState& AStateTo,
                                              const IRef<IkyxMediaFormat>& ABufferFormatDefault) {
  FState.store(AStateTo, std::memory_order_release);
  StreamFormatDefaultSet(ABufferFormatDefault);
  if (AStateFrom == kyxmscsDisconnected && AStateTo != kyxmscsDisconnected)
    ClientCall(TMethod<void()>::Of(this, &TkyxMediaStreamConnection_RTA::ClientFormatNotify));
  const bool activeTo = StateIsActive(AStateTo);
  if (StateIsActive(AStateFrom) == activeTo) return;
  if (!ClientLock()) return;
  try {
    if (activeTo) {
      FBuffersTemp_SamplePositionToProcess = 0;
      FBuffersTemp_SamplePositionToWrite = 0;
      FPosition = 0;
    }
    TkyxMediaStreamConnection_RTAClient* client = ClientGet();
    ClientGuarded([client, activeTo] { client->StreamActiveNotify(activeTo); }, esReset);
  } catch (...) {
    ClientUnlock();
    throw;
  }
  ClientUnlock();
}

void TkyxMediaStreamConnection_RTA::SampleRateChanged(uint32_t ASampleRateNew) {
  if (ASampleRateNew == FSampleRate.load(std::memory_order_acquire)) return;
  FSampleRate.store(ASampleRateNew, std::memory_order_release);
  if (!FMediaFormatConverters.empty()) ClientFormatNotifyHandOver();
}

HRESULT TkyxMediaStreamConnection_RTA::StreamFormatDefaultSet(const IRef<IkyxMediaFormat>& ABufferFormat) {
  if (!ABufferFormat) return E_INVALIDARG;
  // The same format object, as the server passes with every buffer of a
  // stream, needs no comparison.
  if (FMediaFormat_Stream &&
      (ABufferFormat.get() == FMediaFormat_Stream.get() || RtaConnFormatsConvertAlike(FMediaFormat_Stream, ABufferFormat)))
    return FAILED(FMediaFormatFailure_) ? FMediaFormatFailure_ : S_FALSE;
  FMediaFormat_Stream = ABufferFormat;
  FMediaFormatFailure_ = S_OK;
  FMediaFormatConverters.clear();
  const int32_t channels = ABufferFormat->ChannelCountGet();
  FMediaFormatConverters.resize(static_cast<size_t>(channels));
  HRESULT result = S_OK;
  for (int32_t i = 0; i < channels; ++i) {
    if (FIsSource) {
      const int32_t map[2] = {0, i};
      result = FMediaFormat_Client->GetConverterTo(ABufferFormat, map, FMediaFormatConverters[static_cast<size_t>(i)]);
    } else {
      const int32_t map[2] = {i, 0};
      result = ABufferFormat->GetConverterTo(FMediaFormat_Client, map, FMediaFormatConverters[static_cast<size_t>(i)]);
    }
    if (FAILED(result)) {
      // The format stays (the temporary buffers are sized from it) with its
      // failure: buffers in it answer that failure without asking again, a
      // different format asks again. No converter is left half built.
      FMediaFormatFailure_ = result;
      FMediaFormatConverters.clear();
      return result;
    }
  }
  ClientFormatNotifyHandOver();
  return result;
}

bool TkyxMediaStreamConnection_RTA::ClientLock() {
  if (FClientDisconnecting.load(std::memory_order_acquire)) return false;
  FClientCS.Enter();
  if (FClient.load(std::memory_order_acquire) != nullptr) return true;
  FClientCS.Leave();
  return false;
}

void TkyxMediaStreamConnection_RTA::ClientUnlock() { FClientCS.Leave(); }

template <class F>
bool TkyxMediaStreamConnection_RTA::ClientGuarded(F&& ABody, _tErrorScope AScope) {
  try {
    ABody();
    return true;
  } catch (const Exception& E) {
    ErrorHandle(&E, AScope);
    return false;
  }
}

bool TkyxMediaStreamConnection_RTA::ClientCall(const TMethod<void()>& AProc) {
  if (!ClientLock()) return false;
  bool result = false;
  try {
    result = ClientGuarded([&AProc] { AProc(); }, esCLP);
  } catch (...) {
    ClientUnlock();
    throw;
  }
  ClientUnlock();
  return result;
}

bool TkyxMediaStreamConnection_RTA::ClientDataProcess(uint64_t APosition) {
  const intptr_t available = FBuffersTemp_SamplePositionToWrite - FBuffersTemp_SamplePositionToProcess;
  // The pointer array and the buffers are sized together; the smaller one
  // bounds the chunk all the same.
  const size_t channels = std::min(FBuffersTemp_ProcessInfos.size(), FBuffersTemp.size());
  for (size_t i = 0; i < channels; ++i)
    FBuffersTemp_ProcessInfos[i] = FBuffersTemp[i].data() + FBuffersTemp_SamplePositionToProcess;
  FChunk.ChannelCount = static_cast<int32_t>(channels);
  FChunk.Position = APosition;
  FChunk.PData = FBuffersTemp_ProcessInfos.data();
  FChunk.SampleCount = static_cast<int32_t>(available);
  if (!ClientLock()) return false;
  // A client that raises before reporting leaves the count at 0.
  int32_t processed = 0;
  bool result = false;
  try {
    TkyxMediaStreamConnection_RTAClient* client = ClientGet();
    result = ClientGuarded([this, client, &processed] { client->StreamDataProcess(&FChunk, processed); }, esCLPT);
  } catch (...) {
    ClientUnlock();
    throw;
  }
  ClientUnlock();
  // A count outside what was offered would break the buffer positions.
  processed = std::clamp<int32_t>(processed, 0, static_cast<int32_t>(available));
  FBuffersTemp_SamplePositionToProcess += processed;
  return result;
}

void TkyxMediaStreamConnection_RTA::ErrorHandle(const std::exception* AException, _tErrorScope AScope) {
  if (IsMainThread()) {
    IRef<IkyxApplicationExceptionHandler> handler = ApplicationExceptionHandlerGet();
    if (!handler) return;
    if (AException != nullptr) {
      handler->HandleException(*AException);
    } else {
      handler->HandleException(Exception("unspecified"));
    }
    return;
  }
  _tErrorLogEntry entry;
  entry.ts = TkyxHighResolutionTimeProvider::GetCurrentTime();
  entry.Scope = AScope;
  std::string_view message = "unspecified";
  if (AException != nullptr) {
    entry.EClass = &typeid(*AException);
    if (const auto* platform = dynamic_cast<const Exception*>(AException))
      message = platform->Message();
    else
      message = AException->what();
  }
  entry.EMsgLen = RtaConnUtf16Fill(message, entry.EMsg, ErrorMessageLengthMax);
  FErrorLog->Write(entry);
}

void TkyxMediaStreamConnection_RTA::ClientFormatNotify() {
  TkyxMediaStreamConnection_RTAClient* client = ClientGet();
  if (client == nullptr) return;
  client->StreamFormatChangedNotify(static_cast<int32_t>(FMediaFormatConverters.size()),
                                    FSampleRate.load(std::memory_order_acquire), FMediaFormat_Stream);
}

void TkyxMediaStreamConnection_RTA::ClientFormatNotifyGuarded() {
  ClientCall(TMethod<void()>::Of(this, &TkyxMediaStreamConnection_RTA::ClientFormatNotify));
}

void TkyxMediaStreamConnection_RTA::ClientFormatNotifyHandOver() {
  // The client's configuration belongs to the user-interface thread: a
  // format change met while streaming is told there, the caller waiting.
  const TMethod<void()> notify = TMethod<void()>::Of(this, &TkyxMediaStreamConnection_RTA::ClientFormatNotifyGuarded);
  bool handedOver = false;
  {
    TSynchronizeOnAudioThreadScope handOver;
    handedOver = MainThreadSynchronize(notify);
  }
  if (!handedOver) ClientFormatNotifyGuarded();
}

void TkyxMediaStreamConnection_RTA::ClientBuffersInitializedNotify(const uint32_t& ASampleCount,
                                                                   const uint32_t& APartCount) {
  if (!ClientLock()) return;
  try {
    TkyxMediaStreamConnection_RTAClient* client = ClientGet();
    const uint32_t samples = ASampleCount;
    const uint32_t parts = APartCount;
    ClientGuarded([client, samples, parts] { client->BuffersInitializedNotify(samples, parts); }, esBI_CN);
  } catch (...) {
    ClientUnlock();
    throw;
  }
  ClientUnlock();
}

void TkyxMediaStreamConnection_RTA::ClientDisconnect() {
  FClientDisconnecting.store(true, std::memory_order_release);
  TkyxMediaStreamConnection_RTAClient* client = ClientGet();
  if (client == nullptr) return;
  // The client may free itself in there; unlinked already, it is dropped first.
  FClient.store(nullptr, std::memory_order_release);
  client->StreamDisconnectedNotify();
}

void TkyxMediaStreamConnection_RTA::ClientFreeNotify(TObject* Sender) {
  KYX_ASSERT(Sender != nullptr);
  if (Sender != static_cast<TObject*>(ClientGet())) return;
  if (ClientLock()) {
    FClient.store(nullptr, std::memory_order_release);
    ClientUnlock();
  } else if (FClientDisconnecting.load(std::memory_order_acquire)) {
    FClient.store(nullptr, std::memory_order_release);
  }
}

void TkyxMediaStreamConnection_RTA::ClientDetach() {
  // Inside this connection's own disconnect (same thread) the lock is held
  // by the caller already and ClientLock refuses.
  if (FClientDisconnecting.load(std::memory_order_acquire)) {
    FClient.store(nullptr, std::memory_order_release);
    return;
  }
  FClientCS.Enter();
  FClient.store(nullptr, std::memory_order_release);
  FClientCS.Leave();
}

}  // namespace kyx
