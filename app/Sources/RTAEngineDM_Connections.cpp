/*
 * Turns the selected output and input sound cards into stream processors and can keep a card's
 * media-server stream running while measurement tasks come and go. The server's calls run from the
 * proxy through the task's client or the bypass to the adapter and the endpoint's real processor;
 * audio data runs between that processor and the task's analysis connections through the sink and
 * source proxies. A change of task raises a pending counter and holds FBufferProcessCS, and data
 * arriving meanwhile is dropped. The device has to be active before a processor is made, and
 * relevant changes to the card end in the engine's default stop.
 */
#include "app/Sources/RTAEngineDM_Connections.h"

#include <exception>
#include <memory>
#include <utility>

#include "app/Sources/ApplicationEntry.h"
#include "app/Sources/Playback.h"
#include "app/Sources/RTAEngineDM.h"
#include "app/Sources/Samplings.h"
#include "app/Sources/SoundcardDeviceChannels.h"
#include "app/Sources/SoundcardDeviceReferenceT.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Levels.h"
#include "lib/Common/kyxPropertyChangeNotification.h"
#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/MediaServer/Path/kyxMediaStreamPath_Controller.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Controller.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Endpoint.h"
#include "lib/MediaServer/kyxMediaServerCore_Thread.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/ComObj.h"
#include "platform/rtl/Threads.h"

namespace kyx {

using TConnection = TkyxRTAEngineEndpointConnection;
using TProxy = TkyxRTAEngineEndpointConnection::_tStreamProcessorProxy;

namespace {

// Paused counts as live along with running, so a connection stays active across Running to Paused
// and is switched off by a reset that leads to stopped or disconnected.
bool StateIsLive(TkyxMediaStreamConnectionState AState) {
  return AState == kyxmscsPaused || AState == kyxmscsRunning;
}

// Decrements a pending counter on every way out of a switch.
class TPendingLeave {
public:
  // Takes over a count that the caller has already added: ProxyStreamAdd and ProxyStreamRemove
  // need the value from before their fetch_add to recognise a nested call. They declare this guard
  // before the section guard, so it is destroyed later and the section is left while the switch
  // still counts as pending.
  explicit TPendingLeave(std::atomic<int32_t>& ACounter) : FCounter(ACounter) {}
  ~TPendingLeave() { FCounter.fetch_sub(1, std::memory_order_acq_rel); }
  TPendingLeave(const TPendingLeave&) = delete;
  TPendingLeave& operator=(const TPendingLeave&) = delete;

private:
  std::atomic<int32_t>& FCounter;
};

// A section entered without waiting, left when the scope ends.
class TTryEnter {
public:
  // The outcome of TryEnter is kept because the destructor may leave the section only when it was
  // really entered. A caller that did not get in carries on at once, with the bypass or with
  // dropped data, instead of waiting for a switch.
  explicit TTryEnter(TCriticalSection& ASection) : FSection(ASection), FEntered(ASection.TryEnter()) {}
  ~TTryEnter() {
    if (FEntered) FSection.Leave();
  }
  TTryEnter(const TTryEnter&) = delete;
  TTryEnter& operator=(const TTryEnter&) = delete;
  bool Entered() const { return FEntered; }

private:
  TCriticalSection& FSection;
  bool FEntered;
};

}  // namespace

// =====================================================================================
// Nested classes of the proxy
// =====================================================================================

// What the endpoint's processor last told one of the proxy's connections, so
// that it can be replayed to a newly attached analysis connection. Written on
// whichever thread the processor notifies from, read by a switch on the
// user-interface thread: a short spin guards the copy.
class TProxy::_tConnectionState {
public:
  // The initial values mean "not heard yet", and ConnectionsReplay relies on them: a rate or total
  // size of 0 skips that one notification, and an empty format skips the whole replay to a new
  // connection.
  struct TState {
    uint32_t FPartCount = 0;
    TkyxMediaStreamConnectionState FReset_StateFrom = kyxmscsDisconnected;
    TkyxMediaStreamConnectionState FReset_StateTo = kyxmscsDisconnected;
    uint32_t FSampleRate = 0;
    IRef<IkyxMediaFormat> FStreamFormatDefault;
    uint32_t FTotalSizeInBytes = 0;
  };

  // Hands out a copy, so a replay can call into the analysis connections without holding the spin
  // flag meanwhile.
  TState State() const {
    TGuard guard(FLock);
    return FState;
  }
  void BuffersInitializedSet(uint32_t ATotalSizeInBytes, uint32_t APartCount) {
    TGuard guard(FLock);
    FState.FTotalSizeInBytes = ATotalSizeInBytes;
    FState.FPartCount = APartCount;
  }
  void ResetSet(TkyxMediaStreamConnectionState AStateFrom, TkyxMediaStreamConnectionState AStateTo,
                const IRef<IkyxMediaFormat>& AFormat) {
    // The new format is copied before the flag is taken and swapped in under it. Locals are
    // destroyed in reverse order, so the flag is cleared first and the old format is released
    // afterwards; a release that frees the format therefore does not run inside the spin.
    IRef<IkyxMediaFormat> previous = AFormat;
    TGuard guard(FLock);
    FState.FReset_StateFrom = AStateFrom;
    FState.FReset_StateTo = AStateTo;
    std::swap(previous, FState.FStreamFormatDefault);
  }
  void SampleRateSet(uint32_t ASampleRate) {
    TGuard guard(FLock);
    FState.FSampleRate = ASampleRate;
  }
  void FormatSet(const IRef<IkyxMediaFormat>& AFormat) {
    // Uses the same swap as ResetSet, to keep the release of the old format outside the guarded
    // part.
    IRef<IkyxMediaFormat> previous = AFormat;
    TGuard guard(FLock);
    std::swap(previous, FState.FStreamFormatDefault);
  }

private:
  struct TGuard {
    // A failed attempt sleeps until the flag is no longer set and then tries again, since another
    // thread may have taken it in between. The destructor has to clear the flag before it
    // notifies, or the woken thread would go back to waiting.
    explicit TGuard(std::atomic_flag& AFlag) : Flag(AFlag) {
      while (Flag.test_and_set(std::memory_order_acquire)) Flag.wait(true, std::memory_order_relaxed);
    }
    ~TGuard() {
      Flag.clear(std::memory_order_release);
      Flag.notify_one();
    }
    std::atomic_flag& Flag;
  };
  mutable std::atomic_flag FLock = ATOMIC_FLAG_INIT;
  TState FState;
};

// The analysis connections the real-time side reads: the array a task gave,
// split into its one source and its chained sink.
class TProxy::_tStreamConnections {
public:
  // The array is kept next to the split result because Match compares with the array as the task
  // gave it, not with the source and sink derived from it.
  explicit _tStreamConnections(const _tAOStreamConnections& AConnections) : FConnections(AConnections) {
    StreamConnectionsPreprocess(FConnections.Items, Source, Sink);
  }
  // An absent object matches an empty array (see Matches).
  bool Match(const _tAOStreamConnections& AConnections) const { return FConnections.Match(AConnections); }
  // Decides whether the real-time side is up to date. With no object and no connections the answer
  // is true and nothing needs building; with no object and two connections it is false, and so is
  // an object made from a different array.
  static bool Matches(const _tStreamConnections* AObject, const _tAOStreamConnections& AConnections) {
    return AObject != nullptr ? AObject->Match(AConnections) : AConnections.Count() == 0;
  }

  _tAOStreamConnections FConnections;
  IRef<IkyxMediaStreamSink2> Sink;
  IRef<IkyxMediaStreamSource2> Source;
};

// The part of the sink and source proxies common to both: the state they
// remember and the passing of notifications to the current analysis set.
template <class TIntf>
class TProxy::_tConnectionT : public TInterfacedObject, public TIntf {
public:
  explicit _tConnectionT(TProxy* AProxy) : FProxy(AProxy) {}

  // The active flag gates the notifications that go through WithTarget. DataCall does not look at
  // it and goes by the buffer section and the pending counters instead.
  bool ActiveGet() const { return FActive.load(std::memory_order_acquire); }
  void ActiveSet(bool AValue) { FActive.store(AValue, std::memory_order_release); }
  _tConnectionState* StateGet() { return &FState; }
  // The proxy goes: later calls of the endpoint's processor reach nothing.
  void ProxyDetach() {
    // The endpoint's processor may still hold a reference to this object, so the object lives on
    // without its proxy. WithTarget and DataCall both test for the null pointer before they touch
    // anything of the proxy.
    ActiveSet(false);
    FProxy.store(nullptr, std::memory_order_release);
  }

  // The current set's connection of this kind.
  static TIntf* TargetOf(_tStreamConnections* ASet);

  // Asks the target even while the connection is inactive. The placeholder text stays when the
  // proxy has gone or the current set has no connection of this kind.
  std::string FriendlyNameGet() override {
    std::string result = "? (N/A)";
    WithTarget(true, [&](TIntf* ATarget) { result = ATarget->FriendlyNameGet(); });
    return result;
  }
  void BuffersInitializedNotify(uint32_t ATotalSizeInBytes, uint32_t APartCount) override {
    // Remembered before it is passed on, and also when no target takes it, so that a connection
    // attached later can still be told the sizes.
    FState.BuffersInitializedSet(ATotalSizeInBytes, APartCount);
    WithTarget(false, [&](TIntf* ATarget) { ATarget->BuffersInitializedNotify(ATotalSizeInBytes, APartCount); });
  }
  void Reset(TkyxMediaStreamConnectionState AStateFrom, TkyxMediaStreamConnectionState AStateTo,
             const IRef<IkyxMediaFormat>& ABufferFormatDefault) override {
    FState.ResetSet(AStateFrom, AStateTo, ABufferFormatDefault);
    const bool live = StateIsLive(AStateTo);
    // The order depends on the direction. Stopped to Paused activates first, so the target hears
    // the start; Paused to Stopped passes the reset on while the connection is still active and
    // deactivates afterwards, so the target hears the stop as well. With the flag changed at one
    // fixed place, one of the two would be swallowed.
    if (live) ActiveSet(true);
    WithTarget(false, [&](TIntf* ATarget) { ATarget->Reset(AStateFrom, AStateTo, ABufferFormatDefault); });
    if (!live) ActiveSet(false);
  }
  void SampleRateChanged(uint32_t ASampleRateNew) override {
    FState.SampleRateSet(ASampleRateNew);
    WithTarget(false, [&](TIntf* ATarget) { ATarget->SampleRateChanged(ASampleRateNew); });
  }
  HRESULT StreamFormatDefaultSet(const IRef<IkyxMediaFormat>& ABufferFormat) override {
    FState.FormatSet(ABufferFormat);
    // S_FALSE tells the endpoint's processor that no analysis connection took the format; it has
    // been remembered all the same.
    HRESULT result = S_FALSE;
    WithTarget(false, [&](TIntf* ATarget) { result = ATarget->StreamFormatDefaultSet(ABufferFormat); });
    return result;
  }

protected:
  // Runs AProc with the current set's connection, when the connection is
  // active (or AAlways) and the set has one, under the object lock.
  template <class F>
  void WithTarget(bool AAlways, F&& AProc) {
    // Loaded once and used from the local copy, because ProxyDetach may clear the member between
    // two reads.
    TProxy* proxy = FProxy.load(std::memory_order_acquire);
    if (proxy == nullptr || (!AAlways && !ActiveGet())) return;
    _tStreamConnectionsLock* lock = proxy->FStreamConnectionsRT;
    _tStreamConnections* current = lock->LockRT();
    try {
      if (TIntf* target = current != nullptr ? TargetOf(current) : nullptr; target != nullptr) AProc(target);
    } catch (...) {
      // LockRT and UnlockRT have to be paired with the same object, so a target that throws still
      // gives the set back before the exception travels on.
      lock->UnlockRT(current);
      throw;
    }
    lock->UnlockRT(current);
  }

  // A data call: only when the buffer section is got without waiting and no
  // switch is pending; otherwise the data is dropped and the result is AIdle.
  template <class F>
  HRESULT DataCall(HRESULT AIdle, F&& AProc) {
    TProxy* proxy = FProxy.load(std::memory_order_acquire);
    if (proxy == nullptr) return AIdle;
    // The section is tried first and the counters are read second. A switch raises its counter
    // before it takes the section, so a call that got in just ahead of the switch sees the counter
    // or finishes while the switch waits for the section.
    const TTryEnter section(proxy->FBufferProcessCS);
    if (!section.Entered() || proxy->IsStreamSwitchPendingCheck()) return AIdle;
    _tStreamConnectionsLock* lock = proxy->FStreamConnectionsRT;
    _tStreamConnections* current = lock->LockRT();
    HRESULT result = AIdle;
    if (TIntf* target = current != nullptr ? TargetOf(current) : nullptr; target != nullptr) result = AProc(target);
    lock->UnlockRT(current);
    return result;
  }

  std::atomic<TProxy*> FProxy;
  _tConnectionState FState;
  std::atomic<bool> FActive{false};
};

// The two specialisations are the one place where the shared template chooses between the sink and
// the source of a set. Either may be empty, and the callers then skip the call.
template <>
IkyxMediaStreamSink2* TProxy::_tConnectionT<IkyxMediaStreamSink2>::TargetOf(_tStreamConnections* ASet) {
  return ASet->Sink.get();
}
template <>
IkyxMediaStreamSource2* TProxy::_tConnectionT<IkyxMediaStreamSource2>::TargetOf(_tStreamConnections* ASet) {
  return ASet->Source.get();
}

class TProxy::_tStreamSinkProxy final : public _tConnectionT<IkyxMediaStreamSink2> {
public:
  using _tConnectionT::_tConnectionT;
  // A chunk that arrives during a switch, or while the set has no sink, is dropped with S_FALSE.
  // That is a success code, so the endpoint's processor does not see it as a stream failure.
  HRESULT Write(const TkyxMediaStreamChunkHeader* APHeader, const void* ABuffer) override {
    return DataCall(S_FALSE, [&](IkyxMediaStreamSink2* ATarget) { return ATarget->Write(APHeader, ABuffer); });
  }
};

class TProxy::_tStreamSourceProxy final : public _tConnectionT<IkyxMediaStreamSource2> {
public:
  using _tConnectionT::_tConnectionT;
  // The target's answer is carried as an HRESULT so that it fits DataCall: S_OK for data, S_FALSE
  // for none. A dropped call also gives S_FALSE and thus reads as "no data".
  bool HasData() override {
    return DataCall(S_FALSE, [&](IkyxMediaStreamSource2* ATarget) { return ATarget->HasData() ? S_OK : S_FALSE; }) ==
           S_OK;
  }
  HRESULT Read(const TkyxMediaStreamChunkHeader* APHeader, void* ABuffer, size_t& ABytesRead) override {
    // Set before the call, because a dropped read does not reach the target and must still report
    // zero bytes.
    ABytesRead = 0;
    return DataCall(S_FALSE,
                    [&](IkyxMediaStreamSource2* ATarget) { return ATarget->Read(APHeader, ABuffer, ABytesRead); });
  }
};

// The processor wrappers of the bypass and the client: the proxy is their
// interface controller, so the media server's context always sees the proxy.
class TProxy::_tProcessorImpl : public TkyxMediaStreamProcessorWrapper::_tImplT<TProxy> {
  using TImplBase = TkyxMediaStreamProcessorWrapper::_tImplT<TProxy>;

public:
  // While a switch is pending, reset and state notifications of the wrapped
  // processor stay with the proxy: the media server's stream does not change.
  class _tContext : public TkyxMediaStreamProcessorWrapper::_tContextT<TImplBase> {
    using TContextBase = TkyxMediaStreamProcessorWrapper::_tContextT<TImplBase>;

  public:
    using TContextBase::TContextBase;
    HRESULT ProcessorResetBegin(const IRef<IkyxMediaStreamProcessor>& AProcessor,
                                TkyxMediaStreamConnectionState AStateFrom,
                                TkyxMediaStreamConnectionState AStateTo) override {
      // S_FALSE counts as success, so the adapter's chain of state notifications goes on step by
      // step although the server's context hears none of it.
      if (SwitchPending()) return S_FALSE;
      return TContextBase::ProcessorResetBegin(AProcessor, AStateFrom, AStateTo);
    }
    HRESULT ProcessorResetEnd(const IRef<IkyxMediaStreamProcessor>& AProcessor,
                              TkyxMediaStreamConnectionState AStateFrom,
                              TkyxMediaStreamConnectionState AStateTo) override {
      if (SwitchPending()) return S_FALSE;
      return TContextBase::ProcessorResetEnd(AProcessor, AStateFrom, AStateTo);
    }
    HRESULT ProcessorStateNotify(const IRef<IkyxMediaStreamProcessor>& AProcessor,
                                 TkyxMediaStreamConnectionState AStateFrom,
                                 TkyxMediaStreamConnectionState AStateTo) override {
      if (SwitchPending()) return S_FALSE;
      return TContextBase::ProcessorStateNotify(AProcessor, AStateFrom, AStateTo);
    }

  private:
    // FIntfController is the proxy here, as passed to the constructor below, which is how a
    // context object gets at the switch counters. Without a processor it counts as no switch, and
    // the notification passes through.
    bool SwitchPending() const {
      TImplBase* impl = this->FProcessor;
      return impl != nullptr && impl->FIntfController->IsStreamSwitchPendingCheck();
    }
  };

  // Serves both wrappers: for the bypass ATarget is the adapter, for a client it is the task's own
  // processor, which in turn leads to the adapter.
  _tProcessorImpl(const IRef<IkyxMediaStreamProcessor>& ATarget, TProxy* AProxy) : TImplBase(ATarget, AProxy) {}

  _tContextImpl* ContextCreate(const IRef<IkyxMediaStreamProcessorContext>& AContext) override {
    return new _tContext(AContext, this);
  }
};

// The adapter around the endpoint's real processor: the processor that the
// bypass and every task's client wrap. While a switch is pending it leaves
// the real processor (and its pin) alone and only reports the state changes.
class TProxy::_tAdapter final : public TInterfacedObject,
                                public IkyxMediaStreamProcessorWrapper,
                                public _iStreamProcessorProxy,
                                public IkyxMediaStreamProcessor {
public:
  class _tImpl : public TkyxMediaStreamProcessorWrapper::_tImplT<_tAdapter> {
    using TImplBase = TkyxMediaStreamProcessorWrapper::_tImplT<_tAdapter>;

  public:
    // Refuses new part buffers while the engine stops its default session.
    class _tContext : public TkyxMediaStreamProcessorWrapper::_tContextT<TImplBase> {
      using TContextBase = TkyxMediaStreamProcessorWrapper::_tContextT<TImplBase>;

    public:
      using TContextBase::TContextBase;
      HRESULT BufferAdd(void* ABuffer, uint32_t AFrameCount, TEvent*& AhEvent_BufferReady) override {
        // Each link on the way to the engine may be gone, and a missing one means the buffer is
        // added as usual. Otherwise a default stop under way answers E_ACCESSDENIED, so the stream
        // gets no further buffers while it is being taken down.
        TImplBase* impl = this->FProcessor;
        TProxy* proxy = impl != nullptr ? impl->FIntfController->ProxyGet() : nullptr;
        if (proxy != nullptr && proxy->FConnection->EngineDefaultStopPending()) return E_ACCESSDENIED;
        return TContextBase::BufferAdd(ABuffer, AFrameCount, AhEvent_BufferReady);
      }
    };

    using TImplBase::TImplBase;

    _tContextImpl* ContextCreate(const IRef<IkyxMediaStreamProcessorContext>& AContext) override {
      return new _tContext(AContext, this);
    }

    // Starts the real processor in two cases: outside a switch, and inside one when it is not
    // initialized yet. A switch that finds it already initialized takes the second path, which
    // lets the new wrapper believe in a fresh start without touching the pin.
    HRESULT TargetInitialize(const IRef<IkyxMediaStreamProcessor>& ATarget,
                             const IRef<IkyxMediaStreamProcessorContext>& AContext) override {
      TProxy* proxy = FIntfController->ProxyGet();
      if (proxy == nullptr || !proxy->IsStreamSwitchPendingCheck() || !FTargetInitialized) {
        const HRESULT result = TImplBase::TargetInitialize(ATarget, AContext);
        FTargetInitialized = SUCCEEDED(result);
        return result;
      }
      // Walks the new wrapper up to the state the pin is already in. For a running pin it reports
      // Disconnected to Stopped, Stopped to Paused and Paused to Running; for a paused one the
      // first two steps, for a stopped one the first. A failed step ends the walk and is returned.
      const TkyxMediaStreamConnectionState state = proxy->ConnectionStateGet();
      HRESULT result = AContext->ProcessorStateNotify(ATarget, kyxmscsDisconnected, kyxmscsStopped);
      if (FAILED(result) || !StateIsLive(state)) return result;
      result = AContext->ProcessorStateNotify(ATarget, kyxmscsStopped, kyxmscsPaused);
      if (FAILED(result) || state != kyxmscsRunning) return result;
      return AContext->ProcessorStateNotify(ATarget, kyxmscsPaused, kyxmscsRunning);
    }

    // Outside a switch this ends the real processor and clears the flag. During a switch
    // FTargetInitialized stays true on purpose: the next TargetInitialize, or
    // TargetFinalizeDetached if nobody follows, depends on it.
    HRESULT TargetFinalize(const IRef<IkyxMediaStreamProcessor>& ATarget,
                           const IRef<IkyxMediaStreamProcessorContext>& AContext) override {
      TProxy* proxy = FIntfController->ProxyGet();
      if (proxy == nullptr || !proxy->IsStreamSwitchPendingCheck()) {
        FTargetInitialized = false;
        return TImplBase::TargetFinalize(ATarget, AContext);
      }
      // The reverse walk: a running pin reports Running to Paused, Paused to Stopped and Stopped
      // to Disconnected; a stopped one just the last step, a disconnected one nothing. The old
      // wrapper is thereby closed in order while the real pin goes on.
      const TkyxMediaStreamConnectionState state = proxy->ConnectionStateGet();
      HRESULT result = S_OK;
      if (state == kyxmscsRunning) {
        result = AContext->ProcessorStateNotify(ATarget, kyxmscsRunning, kyxmscsPaused);
        if (FAILED(result)) return result;
      }
      if (StateIsLive(state)) {
        result = AContext->ProcessorStateNotify(ATarget, kyxmscsPaused, kyxmscsStopped);
        if (FAILED(result)) return result;
      }
      if (state != kyxmscsDisconnected) result = AContext->ProcessorStateNotify(ATarget, kyxmscsStopped, kyxmscsDisconnected);
      return result;
    }

    // The real processor is initialized: a switch left it running while
    // neither the bypass nor a client holds it.
    bool FTargetInitialized = false;
  };

  _tAdapter(TProxy* AProxy, const IRef<IkyxMediaStreamProcessor>& ATarget) : FProxy(AProxy) {
    KYX_ASSERT(AProxy != nullptr);
    FImpl = new _tImpl(ATarget, this);
  }
  ~_tAdapter() override {
    // Clears the proxy's pointer if it still names this adapter, so that the proxy is not left
    // with a pointer to freed memory. After AdapterRelease the pointer here is already null and
    // the step is skipped.
    if (TProxy* proxy = FProxy.exchange(nullptr); proxy != nullptr && proxy->FAdapter_ == this)
      proxy->FAdapter_ = nullptr;
    // Cleared first: the wrapped processor may call back while it goes.
    _tImpl* impl = FImpl;
    FImpl = nullptr;
    delete impl;
  }

  // An adapter still attached to its proxy never frees itself: the proxy
  // lets it go (AdapterRelease), after which its last reference frees it.
  int32_t _Release() noexcept override {
    // A count of zero does not end the life of an attached adapter: it stays with the proxy and
    // AdapterGet can hand it out again to the next task. Once ProxyClear has cut the link, the
    // same zero deletes it.
    const int32_t n = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0 && FProxy.load(std::memory_order_acquire) == nullptr) delete this;
    return n;
  }
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }

  _tImpl* Impl() const { return FImpl; }
  // Finalizes the real processor that a switch left initialized without
  // anyone attached (the stream left the media server meanwhile): its pin
  // stops. S_FALSE when it is not initialized.
  HRESULT TargetFinalizeDetached() {
    if (!FImpl->FTargetInitialized) return S_FALSE;
    // Cleared before the call, so that a second request, or one made from inside Finalize, returns
    // S_FALSE instead of finalizing the real processor twice.
    FImpl->FTargetInitialized = false;
    IRef<IkyxMediaStreamProcessorContext> context;
    if (FImpl->FContextImpl != nullptr) context = IRef<IkyxMediaStreamProcessorContext>(FImpl->FContextImpl);
    return FImpl->FTarget->Finalize(context);
  }
  TkyxMediaStreamProcessorWrapper::_tImplBase* Impl_Wrapper() const { return FImpl; }
  TProxy* ProxyGet() const { return FProxy.load(std::memory_order_acquire); }
  void ProxyClear() { FProxy.store(nullptr, std::memory_order_release); }

  // IkyxMediaStreamProcessorWrapper
  IRef<IkyxMediaStreamProcessor> TargetGet() override { return FImpl->FTarget; }

  // _iStreamProcessorProxy: through the proxy (assertion failure once released).
  void ProxyStreamAdd(TkyxMediaServerThreadManager* AManager, const IRef<IkyxMediaStreamProcessor>& AProcessor,
                      int32_t ABufferCount, int32_t AFramesPerBuffer) override {
    // Only reached through an adapter a task still holds. The session finds this interface by
    // unwrapping the task's processor, and the manager and buffer sizes go on to the proxy
    // unchanged.
    TProxy* proxy = ProxyGet();
    KYX_ASSERT(proxy != nullptr);
    proxy->ProxyStreamAdd(AManager, AProcessor, ABufferCount, AFramesPerBuffer);
  }
  void ProxyStreamRemove(TkyxMediaServerThreadManager* AManager,
                         const IRef<IkyxMediaStreamProcessor>& AProcessor) override {
    TProxy* proxy = ProxyGet();
    KYX_ASSERT(proxy != nullptr);
    proxy->ProxyStreamRemove(AManager, AProcessor);
  }

  // IkyxMediaStreamProcessor: the wrapped processor's, except as noted.
  std::string IdentGet() override { return FImpl->FTarget->IdentGet(); }
  bool IsRealTimeGet() override { return FImpl->FTarget->IsRealTimeGet(); }
  int32_t PartBufferCountGet() override { return FImpl->FTarget->PartBufferCountGet(); }
  TkyxMediaServerState ServerStateLastGet() override { return FImpl->FTarget->ServerStateLastGet(); }
  IRef<IkyxMediaStreamStatistics> StatisticsGet() override { return FImpl->FTarget->StatisticsGet(); }
  std::string StatusGet() override { return FImpl->FTarget->StatusGet(); }
  // Buffers are passed on during a switch as well, unlike the state calls below. The pin keeps
  // cycling its buffers, and the data itself is dropped further on in DataCall.
  HRESULT BufferActivate(int32_t AFrameCount, void* ABuffer) override {
    return FImpl->FTarget->BufferActivate(AFrameCount, ABuffer);
  }
  HRESULT BufferProcess(int32_t AFrameCount, void* ABuffer) override {
    return FImpl->FTarget->BufferProcess(AFrameCount, ABuffer);
  }
  // S_FALSE while a switch is pending: the pin's state does not change.
  HRESULT ConnectionStateNotify(TkyxMediaStreamConnectionState AStateFrom,
                                TkyxMediaStreamConnectionState AStateTo) override {
    if (SwitchPending()) return S_FALSE;
    return FImpl->FTarget->ConnectionStateNotify(AStateFrom, AStateTo);
  }
  HRESULT ServerStateHandle(TkyxMediaServerState AState) override {
    // A success code without any effect, so that starting or stopping the task's wrapper during a
    // switch does not start or stop the card.
    if (SwitchPending()) return S_FALSE;
    return FImpl->FTarget->ServerStateHandle(AState);
  }
  HRESULT Finalize(const IRef<IkyxMediaStreamProcessorContext>& AContext) override {
    return FImpl->Finalize(AContext);
  }
  HRESULT Initialize(const IRef<IkyxMediaStreamProcessorContext>& AContext) override {
    return FImpl->Initialize(AContext);
  }
  int64_t OverrunCountGet() override { return FImpl->FTarget->OverrunCountGet(); }

private:
  bool SwitchPending() const {
    TProxy* proxy = ProxyGet();
    return proxy != nullptr && proxy->IsStreamSwitchPendingCheck();
  }

  _tImpl* FImpl = nullptr;
  std::atomic<TProxy*> FProxy;
};

// Counts a call of the user-interface side in progress; the outermost one
// runs what was put off meanwhile (and may free the proxy: nothing may
// follow it in the calling method).
class TProxy::TBusy {
public:
  // The count nests: ProxyStreamAdd holds 1, the Initialize it calls raises it to 2 and brings it
  // back to 1, and the postponed release or deletion waits for the step from 1 to 0. The guard is
  // the first local in each method, so it is destroyed after all the others.
  explicit TBusy(TProxy* AProxy) : FProxy(AProxy) { FProxy->FBusy.fetch_add(1, std::memory_order_acq_rel); }
  ~TBusy() { FProxy->BusyLeave(); }
  TBusy(const TBusy&) = delete;
  TBusy& operator=(const TBusy&) = delete;

private:
  TProxy* FProxy;
};

// =====================================================================================
// Stream connections array
// =====================================================================================

TProxy::_tAOStreamConnections TProxy::_tAOStreamConnections::Create(const TkyxMediaStreamConnectionArray& AConnections) {
  _tAOStreamConnections result;
  result.Items = AConnections;
  return result;
}

// Compares the connection objects by identity and in order. The same two connections in swapped
// order count as different and cause a new set to be built.
bool TProxy::_tAOStreamConnections::Match(const _tAOStreamConnections& AOther) const {
  if (Items.size() != AOther.Items.size()) return false;
  for (size_t i = 0; i < Items.size(); ++i)
    if (Items[i].get() != AOther.Items[i].get()) return false;
  return true;
}

// =====================================================================================
// Proxy
// =====================================================================================

TProxy::_tStreamProcessorProxy(TConnection* AConnection, const TkyxMediaStreamConnectionArray& AConnections)
    : FConnection(AConnection) {
  KYX_ASSERT(AConnection != nullptr);
  FServerThreadMRef = kyx::Create<_tServerThreadLink>(nullptr);
  // The callbacks tie the lock to FConnectionsActive: one builds a set from it, the other reports
  // whether the set in use still corresponds to it.
  FStreamConnectionsRT = new _tStreamConnectionsLock(
      [this](_tStreamConnections*& AObj) { StreamConnectionsNewInitialize(AObj); }, {}, {},
      [this](_tStreamConnections* AObj) { return StreamConnectionsUpdateNeededCheck(AObj); });
  FSinkObj = new _tStreamSinkProxy(this);
  FSink = IRef<IkyxMediaStreamSink2>(FSinkObj);
  TdmRTAEngine* engine = FConnection->EngineGet();
  // The playback endpoint gets a source besides the sink, a recording endpoint the sink alone.
  // AdapterGet offers exactly these to the real processor, so FSourceObj is null for recording and
  // has to be tested before use.
  if (FConnection->EngineEndpointGet() != nullptr && FConnection->EngineEndpointGet() == engine->RTAPlaybackDefault) {
    FSourceObj = new _tStreamSourceProxy(this);
    FSource = IRef<IkyxMediaStreamSource2>(FSourceObj);
  }
  ConnectionsReset(AConnections);
}

// The order matters. The adapter is cut off first, then the sink and source proxies lose their way
// back to this object, and only then are the client and the connections lock deleted, since
// WithTarget and DataCall reach that lock through the proxy pointer.
TProxy::~_tStreamProcessorProxy() {
  AdapterRelease();
  // The endpoint's processor may outlive the proxy: its later calls reach nothing.
  if (FSinkObj != nullptr) FSinkObj->ProxyDetach();
  if (FSourceObj != nullptr) FSourceObj->ProxyDetach();
  FSinkObj = nullptr;
  FSink.reset();
  FSourceObj = nullptr;
  FSource.reset();
  delete FProcessor_Client.exchange(nullptr);
  delete FStreamConnectionsRT;
  FStreamConnectionsRT = nullptr;
  delete FServerThreadMRef;
  FServerThreadMRef = nullptr;
}

void TProxy::LastReleased() {
  // While a call is in progress the adapter is still in use further up the stack, so its release
  // is noted and left to BusyLeave.
  if (FBusy.load(std::memory_order_acquire) > 0) {
    FAdapterReleasePending = true;
    return;
  }
  AdapterRelease();
}

void TProxy::BusyLeave() {
  // fetch_sub returns the value before the subtraction, so 1 marks the outermost call. The
  // reference count is tested again for each postponed step, because someone may have taken a new
  // reference after the step was noted.
  if (FBusy.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (FAdapterReleasePending && RefCount() == 0) {
    FAdapterReleasePending = false;
    AdapterRelease();
  }
  if (FFreeWhenIdle && RefCount() == 0) delete this;
}

// False means that references remain and the caller must keep its pointer. True means that the
// caller must forget it: the object is either deleted already or, when a call is in progress,
// deleted by the outermost BusyLeave.
bool TProxy::Free() {
  if (RefCount() > 0) return false;
  if (FBusy.load(std::memory_order_acquire) > 0) {
    FFreeWhenIdle = true;
    return true;
  }
  delete this;
  return true;
}

void TProxy::AdapterRelease() {
  // The bypass goes first because it holds a reference to the adapter, which would otherwise keep
  // the adapter alive past the cut below.
  delete FProcessor_Bypass_;
  FProcessor_Bypass_ = nullptr;
  _tAdapter* adapter = FAdapter_;
  if (adapter == nullptr) return;
  KYX_ASSERT(adapter->ProxyGet() == this);
  FAdapter_ = nullptr;
  // One reference of our own across the cut: an adapter that nobody else
  // holds frees itself here, one still held when its last reference goes.
  adapter->_AddRef();
  adapter->ProxyClear();
  adapter->_Release();
}

TkyxMediaServerThreadManager* TProxy::ServerThreadManagerGet() const {
  return FServerThreadMRef != nullptr ? FServerThreadMRef->InstanceGet() : nullptr;
}

bool TProxy::IsBypassAttachedGet() const {
  return FProcessor_Bypass_ != nullptr && bool(FProcessor_Bypass_->FContext);
}

bool TProxy::IsStreamSwitchPendingCheck() const {
  // Covers adding and removing alike. The sum is read without a lock, which suits the media-server
  // thread.
  return FStreamAddPending.load(std::memory_order_acquire) + FStreamRemovePending.load(std::memory_order_acquire) > 0;
}

bool TProxy::IsRunningGet() const {
  if (FAdapter_ == nullptr) return false;
  // Asks the real processor directly rather than through ServerStateLastGet of the proxy, whose
  // answer during a switch is the state last requested. Paused counts as running here.
  const TkyxMediaServerState state = FAdapter_->Impl()->FTarget->ServerStateLastGet();
  return state == kyxmssPaused || state == kyxmssRunning;
}

// Just records what the next switch should install; the real-time side keeps its present set until
// ConnectionsSwitch runs. A non-empty array requires that the selected device is also the active
// one, while an empty one is accepted at any time, for instance when a task is being removed.
void TProxy::ConnectionsReset(const TkyxMediaStreamConnectionArray& AConnections) {
  if (!AConnections.empty()) KYX_ASSERT(FConnection->DeviceGet() == FConnection->DeviceActiveGet());
  FConnectionsActive = _tAOStreamConnections::Create(AConnections);
}

void TProxy::StreamConnectionsNewInitialize(_tStreamConnections*& AObj) {
  // A set that already corresponds to the wanted connections is kept. Otherwise the pointer is
  // nulled before the new set is built, so that an exception in the constructor does not leave a
  // pointer to the deleted one.
  if (AObj != nullptr && AObj->Match(FConnectionsActive)) return;
  delete AObj;
  AObj = nullptr;
  AObj = new _tStreamConnections(FConnectionsActive);
}

bool TProxy::StreamConnectionsUpdateNeededCheck(_tStreamConnections* AObj) {
  return !_tStreamConnections::Matches(AObj, FConnectionsActive);
}

// Made on first use and then kept until AdapterRelease, so successive tasks share one real
// processor. The device is activated first, because EndpointStreamProcessorCreate needs the
// endpoint that the activation sets.
TProxy::_tAdapter* TProxy::AdapterGet() {
  if (FAdapter_ != nullptr) return FAdapter_;
  TSoundcardDevice* device = FConnection->DeviceGet();
  FConnection->DeviceActivation(device, true);
  try {
    // The real processor is given the proxy's own sink and source, not those of the task. This is
    // what allows the analysis connections to be exchanged later without making a new processor.
    TkyxMediaStreamConnectionArray own{IRef<IkyxMediaStreamConnection>(FSink)};
    if (FSource) own.push_back(IRef<IkyxMediaStreamConnection>(FSource));
    const IRef<IkyxMediaStreamProcessor> processor = FConnection->EndpointStreamProcessorCreate(own);
    KYX_ASSERT(processor);
    // Has to be assigned before BypassForce is called, since that calls AdapterGet again and would
    // otherwise recurse.
    FAdapter_ = new _tAdapter(this, processor);
    FSinkObj->ActiveSet(true);
    if (FSourceObj != nullptr) FSourceObj->ActiveSet(true);
    // Made here, on the user-interface thread: the real-time side only reads it.
    BypassForce();
  } catch (...) {
    // Undoes the steps in reverse: first the bypass and adapter, then the device, provided it is
    // still the active one.
    AdapterRelease();
    if (FConnection->DeviceActiveGet() == device) FConnection->DeviceActivation(device, false);
    throw;
  }
  return FAdapter_;
}

TProxy::_tProcessorImpl* TProxy::BypassForce() {
  if (FProcessor_Bypass_ == nullptr) {
    _tAdapter* adapter = AdapterGet();
    FProcessor_Bypass_ = new _tProcessorImpl(IRef<IkyxMediaStreamProcessor>(static_cast<IkyxMediaStreamProcessor*>(adapter)), this);
  }
  return FProcessor_Bypass_;
}

// Used for attaching and detaching. The client has priority, so storing or deleting
// FProcessor_Client between a Finalize and an Initialize is what moves the stream from one
// processor to the other.
TProxy::_tProcessorImpl* TProxy::iProcessorGet() {
  if (_tProcessorImpl* client = FProcessor_Client.load(std::memory_order_acquire); client != nullptr) return client;
  return BypassForce();
}

// --- Real-time side -------------------------------------------------------------------

namespace {

// The processor a call of the media-server thread goes to: the current one
// when the buffer section is got and no switch is pending, else the bypass,
// which a switch never frees.
template <class TImpl>
TImpl* ProxyProcessorChoose(const TTryEnter& ASection, bool ASwitchPending, TImpl* AClient, TImpl* ABypass) {
  // The client is chosen only while the section is held, since a switch deletes it under the same
  // section. The bypass may still be null before the adapter exists, so callers test the result.
  if (ASection.Entered() && !ASwitchPending && AClient != nullptr) return AClient;
  return ABypass;
}

}  // namespace

// This and the other queries below call the target of the chosen wrapper, not the wrapper itself,
// and fall back to an empty or zero value when there is neither client nor bypass.
std::string TProxy::IdentGet() {
  const TTryEnter section(FBufferProcessCS);
  _tProcessorImpl* p = ProxyProcessorChoose(section, IsStreamSwitchPendingCheck(),
                                            FProcessor_Client.load(std::memory_order_acquire), FProcessor_Bypass_);
  return p != nullptr ? p->FTarget->IdentGet() : std::string();
}

bool TProxy::IsRealTimeGet() {
  const TTryEnter section(FBufferProcessCS);
  _tProcessorImpl* p = ProxyProcessorChoose(section, IsStreamSwitchPendingCheck(),
                                            FProcessor_Client.load(std::memory_order_acquire), FProcessor_Bypass_);
  return p != nullptr && p->FTarget->IsRealTimeGet();
}

int32_t TProxy::PartBufferCountGet() {
  const TTryEnter section(FBufferProcessCS);
  _tProcessorImpl* p = ProxyProcessorChoose(section, IsStreamSwitchPendingCheck(),
                                            FProcessor_Client.load(std::memory_order_acquire), FProcessor_Bypass_);
  return p != nullptr ? p->FTarget->PartBufferCountGet() : 0;
}

TkyxMediaServerState TProxy::ServerStateLastGet() {
  const TTryEnter section(FBufferProcessCS);
  // A switch answers the server's requests itself (ServerStateHandle); so
  // does its word on the state, or the server would see the pin disagree.
  if (!section.Entered() || IsStreamSwitchPendingCheck()) return FServerStateRequested.load(std::memory_order_acquire);
  _tProcessorImpl* p = ProxyProcessorChoose(section, false, FProcessor_Client.load(std::memory_order_acquire),
                                            FProcessor_Bypass_);
  // Before any processor exists the stream reports stopped.
  return p != nullptr ? p->FTarget->ServerStateLastGet() : kyxmssStopped;
}

IRef<IkyxMediaStreamStatistics> TProxy::StatisticsGet() {
  const TTryEnter section(FBufferProcessCS);
  _tProcessorImpl* p = ProxyProcessorChoose(section, IsStreamSwitchPendingCheck(),
                                            FProcessor_Client.load(std::memory_order_acquire), FProcessor_Bypass_);
  return p != nullptr ? p->FTarget->StatisticsGet() : IRef<IkyxMediaStreamStatistics>();
}

std::string TProxy::StatusGet() {
  const TTryEnter section(FBufferProcessCS);
  _tProcessorImpl* p = ProxyProcessorChoose(section, IsStreamSwitchPendingCheck(),
                                            FProcessor_Client.load(std::memory_order_acquire), FProcessor_Bypass_);
  return p != nullptr ? p->FTarget->StatusGet() : std::string();
}

int64_t TProxy::OverrunCountGet() {
  const TTryEnter section(FBufferProcessCS);
  _tProcessorImpl* p = ProxyProcessorChoose(section, IsStreamSwitchPendingCheck(),
                                            FProcessor_Client.load(std::memory_order_acquire), FProcessor_Bypass_);
  return p != nullptr ? p->FTarget->OverrunCountGet() : 0;
}

HRESULT TProxy::BufferActivate(int32_t AFrameCount, void* ABuffer) {
  const TTryEnter section(FBufferProcessCS);
  _tProcessorImpl* p = ProxyProcessorChoose(section, IsStreamSwitchPendingCheck(),
                                            FProcessor_Client.load(std::memory_order_acquire), FProcessor_Bypass_);
  return p != nullptr ? p->FTarget->BufferActivate(AFrameCount, ABuffer) : E_ACCESSDENIED;
}

// During a switch the buffer takes the way through the bypass and the adapter to the real
// processor, which keeps the pin going while the task's client is exchanged. With no processor at
// all the server gets E_ACCESSDENIED.
HRESULT TProxy::BufferProcess(int32_t AFrameCount, void* ABuffer) {
  const TTryEnter section(FBufferProcessCS);
  _tProcessorImpl* p = ProxyProcessorChoose(section, IsStreamSwitchPendingCheck(),
                                            FProcessor_Client.load(std::memory_order_acquire), FProcessor_Bypass_);
  return p != nullptr ? p->FTarget->BufferProcess(AFrameCount, ABuffer) : E_ACCESSDENIED;
}

HRESULT TProxy::ConnectionStateNotify(TkyxMediaStreamConnectionState AStateFrom,
                                      TkyxMediaStreamConnectionState AStateTo) {
  const TTryEnter section(FBufferProcessCS);
  const bool pending = IsStreamSwitchPendingCheck();
  _tProcessorImpl* client = FProcessor_Client.load(std::memory_order_acquire);
  // Without the section a switch holds it: the client may be going.
  if (pending && (client == nullptr || !section.Entered())) return S_FALSE;
  // The pending argument is false on purpose: a switch that has a client and whose section was
  // entered has just been let through by the test above. The choice then depends on the section
  // and the client alone.
  _tProcessorImpl* p = ProxyProcessorChoose(section, false, client, FProcessor_Bypass_);
  if (p == nullptr) return E_ACCESSDENIED;
  const HRESULT result = p->FTarget->ConnectionStateNotify(AStateFrom, AStateTo);
  // Stored for any success code, S_FALSE included, but not after a failure or when the pending
  // test above returned early. TargetInitialize and TargetFinalize of the adapter take the pin's
  // state from here.
  if (result >= 0) FConnectionState.store(AStateTo, std::memory_order_release);
  return result;
}

HRESULT TProxy::ServerStateHandle(TkyxMediaServerState AState) {
  // Noted before anything can return early, because ServerStateLastGet answers with this value
  // during a switch. A request to run that arrives then is answered S_FALSE here, yet the server
  // reads back the running state it asked for.
  FServerStateRequested.store(AState, std::memory_order_release);
  const TTryEnter section(FBufferProcessCS);
  const bool pending = IsStreamSwitchPendingCheck();
  _tProcessorImpl* client = FProcessor_Client.load(std::memory_order_acquire);
  if (pending && (client == nullptr || !section.Entered())) return S_FALSE;
  _tProcessorImpl* p = ProxyProcessorChoose(section, false, client, FProcessor_Bypass_);
  if (p == nullptr) return E_ACCESSDENIED;
  return p->FTarget->ServerStateHandle(AState);
}

// --- Attaching and detaching ---------------------------------------------------------

HRESULT TProxy::Initialize(const IRef<IkyxMediaStreamProcessorContext>& AContext) {
  // Attaches the stream to the client or, without one, to the bypass. The server calls it when the
  // stream is added, and ProxyStreamAdd and ProxyStreamRemove call it again with the same context
  // to bring the stream back after a switch. FRootContext is set for as long as the stream is
  // attached and must be empty on entry.
  const TBusy busy(this);
  KYX_ASSERT(!FRootContext);
  FRootContext = AContext;
  FRootLost = false;
  const bool client = FProcessor_Client.load(std::memory_order_acquire) != nullptr;
  HRESULT result = E_FAIL;
  try {
    // Comes before the client's own start, so that the task's connections already know the rate,
    // format and state when the first data reaches them.
    if (client) ConnectionsSwitch();
    // A default stop handled during the switch's wait removed the stream.
    if (FRootLost) {
      result = E_ABORT;
    } else {
      result = iProcessorGet()->Initialize(AContext);
      FAttached = SUCCEEDED(result);
    }
  } catch (...) {
    FRootContext.reset();
    throw;
  }
  if (FAILED(result)) {
    // A client that failed to start must not leave its connections behind: an empty array is
    // installed before the context is dropped. For the bypass there is nothing to take back.
    if (client) {
      ConnectionsReset({});
      ConnectionsSwitch();
    }
    FRootContext.reset();
  }
  return result;
}

// Has three cases: no context, where just a leftover real processor is ended; a context whose
// processor is not attached, which is a call made from inside a waiting switch; and the normal
// detach. Within a switch the normal detach leaves the pin running, because the adapter then
// merely reports the state changes.
HRESULT TProxy::Finalize(const IRef<IkyxMediaStreamProcessorContext>& AContext) {
  const TBusy busy(this);
  if (!FRootContext) {
    // The stream leaves while no processor holds the real one, which a
    // switch left running: its pin stops now.
    if (FAdapter_ != nullptr) (void)FAdapter_->TargetFinalizeDetached();
    return E_ACCESSDENIED;
  }
  KYX_ASSERT(kyxSameObject(AContext.get(), FRootContext.get()));
  if (!FAttached) {
    // Called back while a switch waits, before or after its processor held
    // the stream: the waiting call sees FRootLost and ends the switch.
    FRootLost = true;
    FRootContext.reset();
    return FAdapter_ != nullptr ? FAdapter_->TargetFinalizeDetached() : S_OK;
  }
  const bool client = FProcessor_Client.load(std::memory_order_acquire) != nullptr;
  HRESULT result = E_FAIL;
  try {
    result = iProcessorGet()->Finalize(AContext);
    // Cleared before the switch below, whose wait may let another Finalize in. That call then
    // takes the branch for an unattached stream and sets FRootLost instead of finalizing the same
    // processor again.
    FAttached = false;
    if (client) {
      // The processor is detached first and the task's connections are taken out afterwards, so
      // they hear their closing reset from the replay in ConnectionsSwitch.
      ConnectionsReset({});
      ConnectionsSwitch();
    }
  } catch (...) {
    FAttached = false;
    FRootContext.reset();
    throw;
  }
  FRootContext.reset();
  return result;
}

void TProxy::ConnectionsSwitch() {
  // The connections' own analysis objects live on the user-interface thread:
  // a removal that the server's own shutdown runs elsewhere only detaches.
  if (!IsMainThread()) return;
  // The present set is locked while it is told to stop, since the real-time side uses the same
  // objects.
  _tStreamConnections* current = FStreamConnectionsRT->LockRT();
  try {
    // A temporary set that serves just to find the new source and sink for the replay; it is
    // deleted when the block ends. The real-time side gets its own set from
    // StreamConnectionsNewInitialize.
    const std::unique_ptr<_tStreamConnections> fresh(new _tStreamConnections(FConnectionsActive));
    ConnectionsReplay(fresh.get(), current);
  } catch (...) {
    FStreamConnectionsRT->UnlockRT(current);
    throw;
  }
  FStreamConnectionsRT->UnlockRT(current);
  // Waits until the real-time side has taken over the new set. Calls may come in during this wait,
  // which is why Initialize looks at FRootLost afterwards.
  FStreamConnectionsRT->UpdateWait();
  FStreamConnectionsRT->CacheReset();
}

// Gives an old connection its ending and a new one its beginning from the remembered state. For a
// running stream at 48000 Hz the old one hears Running to Stopped; the new one hears the rate,
// Disconnected to Stopped, the buffer sizes, Stopped to Paused and Paused to Running. For a
// stopped stream the new one gets no more than the rate, the first reset and the sizes.
void TProxy::ConnectionsReplay(_tStreamConnections* ANew, _tStreamConnections* AOld) {
  const auto replay = [](IkyxMediaStreamConnection* AConnectionNew, IkyxMediaStreamConnection* AConnectionOld,
                         const _tConnectionState::TState& S) {
    const bool live = StateIsLive(S.FReset_StateTo);
    // The connections are called directly, past the proxies, so the remembered state stays that of
    // the real stream and serves the next switch as well.
    if (AConnectionOld != nullptr && live) AConnectionOld->Reset(S.FReset_StateTo, kyxmscsStopped, S.FStreamFormatDefault);
    if (AConnectionNew == nullptr || !S.FStreamFormatDefault) return;
    if (S.FSampleRate != 0) AConnectionNew->SampleRateChanged(S.FSampleRate);
    AConnectionNew->Reset(kyxmscsDisconnected, kyxmscsStopped, S.FStreamFormatDefault);
    if (S.FTotalSizeInBytes != 0) AConnectionNew->BuffersInitializedNotify(S.FTotalSizeInBytes, S.FPartCount);
    if (live) AConnectionNew->Reset(kyxmscsStopped, kyxmscsPaused, S.FStreamFormatDefault);
    if (S.FReset_StateTo == kyxmscsRunning) AConnectionNew->Reset(kyxmscsPaused, kyxmscsRunning, S.FStreamFormatDefault);
  };
  // A recording proxy has no source object, so the replay is limited to the sink there.
  if (FSourceObj != nullptr)
    replay(ANew != nullptr ? ANew->Source.get() : nullptr, AOld != nullptr ? AOld->Source.get() : nullptr,
           FSourceObj->StateGet()->State());
  if (FSinkObj != nullptr)
    replay(ANew != nullptr ? ANew->Sink.get() : nullptr, AOld != nullptr ? AOld->Sink.get() : nullptr,
           FSinkObj->StateGet()->State());
}

// Makes AProcessor the client of the stream. When the proxy is not yet with the media server, it
// is added there together with the client; when it is, the running stream is moved from the bypass
// to the client, and the two buffer parameters have no effect because the stream already exists.
void TProxy::ProxyStreamAdd(TkyxMediaServerThreadManager* AManager, const IRef<IkyxMediaStreamProcessor>& AProcessor,
                            int32_t ABufferCount, int32_t AFramesPerBuffer) {
  const TBusy busy(this);
  KYX_ASSERT(AManager != nullptr);
  KYX_ASSERT(FProcessor_Client.load(std::memory_order_acquire) == nullptr);
  if (!FServerThreadMRef->IsValid()) {
    // Stored before StreamAdd, so that an Initialize coming from the server already finds the
    // client and installs the task's connections.
    FProcessor_Client.store(new _tProcessorImpl(AProcessor, this), std::memory_order_release);
    try {
      AManager->StreamAdd(IRef<IkyxMediaStreamProcessor>(static_cast<IkyxMediaStreamProcessor*>(this)), ABufferCount,
                          AFramesPerBuffer);
      FServerThreadMRef->InstanceSet(AManager);
    } catch (...) {
      // Leaves the proxy as if the call had not been made: no manager, no active connections and
      // no client, so a later attempt takes this first path again.
      FServerThreadMRef->InstanceSet(nullptr);
      if (FSinkObj != nullptr) FSinkObj->ActiveSet(false);
      if (FSourceObj != nullptr) FSourceObj->ActiveSet(false);
      delete FProcessor_Client.exchange(nullptr);
      throw;
    }
    return;
  }
  KYX_ASSERT(FServerThreadMRef->InstanceGet() == AManager);
  const int32_t before = FStreamAddPending.fetch_add(1, std::memory_order_acq_rel);
  const TPendingLeave pending(FStreamAddPending);
  // A nested call during a switch leaves without changing anything, and so does a call while no
  // context is held.
  if (before != 0 || !FRootContext) return;
  // Finalize and Initialize both work on FRootContext, and Finalize clears it. This local
  // reference keeps the context alive from the one to the other.
  const IRef<IkyxMediaStreamProcessorContext> root = FRootContext;
  TCriticalSectionGuard section(FBufferProcessCS);
  // Detaches the bypass. The adapter sees the pending counter and keeps the real pin running
  // through the whole exchange.
  if (FAILED(Finalize(root))) return;
  FProcessor_Client.store(new _tProcessorImpl(AProcessor, this), std::memory_order_release);
  HRESULT result = E_FAIL;
  try {
    result = Initialize(root);
  } catch (...) {
    delete FProcessor_Client.exchange(nullptr);
    if (!FRootLost) (void)Initialize(root);
    throw;
  }
  if (FAILED(result)) {
    delete FProcessor_Client.exchange(nullptr);
    // The bypass takes the stream back, unless the stream has gone.
    if (!FRootLost) (void)Initialize(root);
  }
}

// The counterpart of ProxyStreamAdd: detaches the task's client and gives the stream back to the
// bypass, so the card goes on running for the next task. A call without a client, or one nested in
// another removal, returns at once.
void TProxy::ProxyStreamRemove(TkyxMediaServerThreadManager* /*AManager*/,
                               const IRef<IkyxMediaStreamProcessor>& AProcessor) {
  const TBusy busy(this);
  const int32_t before = FStreamRemovePending.fetch_add(1, std::memory_order_acq_rel);
  const TPendingLeave pending(FStreamRemovePending);
  if (before != 0 || FProcessor_Client.load(std::memory_order_acquire) == nullptr) return;
  TCriticalSectionGuard section(FBufferProcessCS);
  // The task has to remove the same processor it added; any other would mean that two tasks claim
  // the one stream.
  KYX_ASSERT(kyxSameObject(FProcessor_Client.load(std::memory_order_acquire)->FTarget.get(), AProcessor.get()));
  const IRef<IkyxMediaStreamProcessorContext> root = FRootContext;
  HRESULT result = S_OK;
  try {
    if (root) result = Finalize(root);
  } catch (...) {
    delete FProcessor_Client.exchange(nullptr);
    throw;
  }
  // Deleted before the result is checked, so that a failed Finalize raises its error without
  // leaving the client behind.
  delete FProcessor_Client.exchange(nullptr);
  OleCheck(result);
  // During a default stop the bypass is not attached again. The real processor is then still
  // initialized but held by nobody, and the Finalize that follows when the stream is removed ends
  // it through TargetFinalizeDetached.
  if (root && !FRootLost && !FConnection->EngineDefaultStopPending()) OleCheck(Initialize(root));
}

// Takes the proxy itself off the media server, in contrast to ProxyStreamRemove, which ends just
// one task's use of it. Once the link is empty, the next ProxyStreamAdd adds the stream anew.
void TProxy::Stop() {
  TkyxMediaServerThreadManager* manager = ServerThreadManagerGet();
  if (manager == nullptr) return;
  manager->StreamRemove(IRef<IkyxMediaStreamProcessor>(static_cast<IkyxMediaStreamProcessor*>(this)));
  FServerThreadMRef->InstanceSet(nullptr);
}

// =====================================================================================
// Connection
// =====================================================================================

KYX_IMPLEMENT_CLASS(TkyxRTAEngineEndpointConnection) {
  b.Prop("ControllerEndpoint", &TConnection::ControllerEndpointGet, &TConnection::ControllerEndpointSet).Stored(false);
  b.Prop("EngineEndpoint", &TConnection::EngineEndpointGet, &TConnection::EngineEndpointSet).Stored(false);
}

TConnection::TkyxRTAEngineEndpointConnection(TComponent* AOwner) : TComponent(AOwner) {}

TConnection::~TkyxRTAEngineEndpointConnection() {
  // The proxy goes first because it still refers to this connection. The device reference belongs
  // to the application entry and is not deleted, just no longer watched.
  ProxyFree();
  if (FDeviceRef != nullptr) {
    FDeviceRef->ChangeNotificationsGet()->Remove(this);
    FreeNotificationRemoveFrom(FDeviceRef, this);
    FDeviceRef = nullptr;
  }
}

// Creates both links with this connection as their owner. The setters force them again if needed,
// and the getters accept a missing link and return null.
void TConnection::AfterConstruction() {
  TComponent::AfterConstruction();
  _tEndpointLink::Force(FControllerEndpointRef, this);
  _tEndpointLink::Force(FEngineEndpointRef, this);
}

void TConnection::BeforeDestruction() {
  try {
    // An error while stopping is reported and not passed on, so that the inherited part of the
    // destruction still runs.
    Stop();
  } catch (const std::exception& e) {
    ApplicationExceptionHandlerGet()->HandleException(e);
  }
  TComponent::BeforeDestruction();
}

// For the calls that cannot work without an engine. EngineDefaultStopPending does its own cast
// instead, because it is also asked when buffers are added and a missing owner should simply mean
// "no stop under way".
TdmRTAEngine* TConnection::EngineGet() const {
  auto* engine = dynamic_cast<TdmRTAEngine*>(Owner());
  KYX_ASSERT(engine != nullptr);
  return engine;
}

bool TConnection::EngineDefaultStopPending() const {
  auto* engine = dynamic_cast<TdmRTAEngine*>(Owner());
  return engine != nullptr && engine->RTADefaultStopPendingCountGet() > 0;
}

void TConnection::EngineDefaultStop() { EngineGet()->RTADefaultStop(); }

TkyxMediaStreamingRTAEndpoint* TConnection::ControllerEndpointGet() const {
  return FControllerEndpointRef != nullptr ? FControllerEndpointRef->InstanceGet() : nullptr;
}

void TConnection::ControllerEndpointSet(TkyxMediaStreamingRTAEndpoint* AValue) {
  _tEndpointLink::Force(FControllerEndpointRef, this)->InstanceSet(AValue);
}

TkyxMediaStreamingRTAEndpoint* TConnection::EngineEndpointGet() const {
  return FEngineEndpointRef != nullptr ? FEngineEndpointRef->InstanceGet() : nullptr;
}

void TConnection::EngineEndpointSet(TkyxMediaStreamingRTAEndpoint* AValue) {
  _tEndpointLink::Force(FEngineEndpointRef, this)->InstanceSet(AValue);
}

// --- Device ----------------------------------------------------------------------------

TSoundcardDevice* TConnection::DeviceFind() {
  // The reference is looked up once, by whether this connection serves the playback or the
  // recording endpoint, and then kept until it is freed. The device itself is read from it on each
  // call, so a new selection shows at once.
  if (FDeviceRef == nullptr) {
    TdmRTAEngine* engine = dynamic_cast<TdmRTAEngine*>(Owner());
    TkyxMediaStreamingRTAEndpoint* endpoint = EngineEndpointGet();
    if (engine == nullptr || endpoint == nullptr) return nullptr;
    TApplicationEntry* entry = ApplicationEntryGet();
    if (endpoint == engine->RTAPlaybackDefault)
      FDeviceRef = entry->Playback()->Output();
    else if (endpoint == engine->RTARecordingDefault)
      FDeviceRef = entry->Recording()->Input();
    if (FDeviceRef == nullptr) return nullptr;
    TkyxRTTI_Object_ChangeNotifications* changes = FDeviceRef->ChangeNotificationsGet();
    // A new device ID stops the default session in any case, while a sampling change is compared
    // with the open endpoint first. If the reference is freed, DeviceRefFreed clears it and the
    // next call looks it up again.
    changes->Add(TSoundcardDeviceReference::StaticClass(), {"ID"}, TNotifyEvent::Of(this, &TConnection::DeviceChanged));
    changes->Add(TSampling::StaticClass(), {}, TNotifyEvent::Of(this, &TConnection::SamplingChanged));
    FreeNotificationAddTo(FDeviceRef, TNotifyEvent::Of(this, &TConnection::DeviceRefFreed));
  }
  return FDeviceRef->Instance();
}

TSoundcardDevice* TConnection::DeviceGet() {
  TSoundcardDevice* device = DeviceFind();
  KYX_ASSERT(device != nullptr);
  return device;
}

std::string TConnection::DeviceCaptionGet() {
  TSoundcardDevice* device = DeviceFind();
  return device != nullptr ? device->Caption() : std::string("(n/a)");
}

bool TConnection::IsDeviceConnectedGet() {
  TSoundcardDevice* device = DeviceFind();
  return device != nullptr && device->Connected();
}

bool TConnection::IsRunningGet() const {
  return FStreamProcessorProxy != nullptr && FStreamProcessorProxy->IsRunningGet();
}

void TConnection::DeviceRefFreed(TObject* ASender) {
  if (ASender == FDeviceRef) FDeviceRef = nullptr;
}

// Binds the connection to one device and its software endpoint, or lets go of them. Repeating an
// activation for the same device does nothing, and deactivating without an active device does
// nothing either; deactivating a different device is an assertion failure.
void TConnection::DeviceActivation(TSoundcardDevice* ADevice, bool AActive) {
  if (AActive) {
    KYX_ASSERT(ADevice != nullptr && ADevice->SoftwareEndpoint() != nullptr);
    if (FDeviceActive == ADevice) return;
    // Two devices are not active at once: the former one is fully released, its endpoint disabled
    // and its handler called, before the new one is taken.
    if (FDeviceActive != nullptr) DeviceActivation(FDeviceActive, false);
    TkyxSonyx_MeasurementHostEndpoint_Software* endpoint = ADevice->SoftwareEndpoint();
    if (!ADevice->AcceptDisconnected()) KYX_ASSERT(endpoint->IsIOAvailable());
    FDeviceActive = ADevice;
    FDeviceEndpoint = endpoint;
    FreeNotificationAddTo(endpoint, TNotifyEvent::Of(this, &TConnection::DeviceEndpointFreed));
    PropertyChangeNotificationAddTo(endpoint,
                                    TkyxPropertyChangeNotifyEvent::Of(this, &TConnection::DeviceEndpointPropertyChanged));
    // Called with FDeviceActive and FDeviceEndpoint already set, so the handler can use both, but
    // before DeviceSubscribe. A Ready or Connected change that the handler itself causes is thus
    // not heard as a reason to stop. Deactivation keeps the mirrored order.
    if (FOnDeviceActivating) FOnDeviceActivating(this);
    DeviceSubscribe(ADevice, true);
    return;
  }
  if (FDeviceActive == nullptr) return;
  KYX_ASSERT(ADevice == FDeviceActive);
  DeviceSubscribe(ADevice, false);
  if (FOnDeviceDeactivating) FOnDeviceDeactivating(this);
  // May be null when the endpoint was freed while the device was active; then there is nothing
  // left to disable and just the pointers are cleared.
  TkyxSonyx_MeasurementHostEndpoint_Software* endpoint = FDeviceEndpoint;
  if (endpoint != nullptr) {
    // Our own disable must not read as a change from outside (which stops the
    // default session): the endpoint is let go of before it is disabled.
    PropertyChangeNotificationRemoveFrom(endpoint, this);
    FreeNotificationRemoveFrom(endpoint, this);
    FDeviceEndpoint = nullptr;
    FDeviceActive = nullptr;
    (void)endpoint->IODisable();
  }
  FDeviceEndpoint = nullptr;
  FDeviceActive = nullptr;
}

// Adds or removes the watching of a device. An input has channels and levels to watch as well,
// since their values affect the sensitivity; for an output the cast gives null and the device
// alone is watched. Both directions go through the same objects, so what is added for a new device
// also has to be removed here.
void TConnection::DeviceSubscribe(TSoundcardDevice* ADevice, bool ASubscribe) {
  auto* input = dynamic_cast<TSoundcardInput*>(ADevice);
  TSoundcardDeviceChannels* channels = input != nullptr ? input->Channels() : nullptr;
  const int32_t count = TSoundcardDeviceChannels::CountOf(channels);
  if (ASubscribe) {
    ADevice->ChangeNotificationsGet()->Add(TSoundcardDevice::StaticClass(), {"Ready", "Connected"},
                                           TNotifyEvent::Of(this, &TConnection::DeviceStatusChanged));
    FreeNotificationAddTo(ADevice, TNotifyEvent::Of(this, &TConnection::DeviceFreed));
    for (int32_t i = 0; i < count; ++i) {
      auto* channel = dynamic_cast<TSoundcardInputChannel*>(channels->ItemGet(i));
      if (channel == nullptr) continue;
      channel->ChangeNotificationsGet()->Add(TSoundcardInputChannel::StaticClass(), {"Active", "Connected"},
                                             TNotifyEvent::Of(this, &TConnection::ChannelSensitivityUpdate));
      // A channel may have no level, in which case the channel alone is watched.
      if (TSoundcardDeviceLevel* level = channel->Level(); level != nullptr)
        level->ChangeNotificationsGet()->Add(TSoundcardDeviceLevel::StaticClass(), {"Value"},
                                             TNotifyEvent::Of(this, &TConnection::ChannelSensitivityUpdate));
    }
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    auto* channel = dynamic_cast<TSoundcardInputChannel*>(channels->ItemGet(i));
    if (channel == nullptr) continue;
    channel->ChangeNotificationsGet()->Remove(this);
    if (TSoundcardDeviceLevel* level = channel->Level(); level != nullptr) level->ChangeNotificationsGet()->Remove(this);
  }
  ADevice->ChangeNotificationsGet()->Remove(this);
  FreeNotificationRemoveFrom(ADevice, this);
}

void TConnection::DeviceFreed(TObject* ASender) {
  if (ASender == FDeviceActive) FDeviceActive = nullptr;
}

void TConnection::DeviceEndpointFreed(TObject* ASender) {
  if (ASender == FDeviceEndpoint) FDeviceEndpoint = nullptr;
}

void TConnection::DeviceEndpointPropertyChanged(TObject* /*ASender*/, TObject* /*AReceiver*/, TObject* /*AInitiator*/,
                                                const std::string& APropertyName) {
  // Any other property of the endpoint may change without consequence. Our own disabling in
  // DeviceActivation does not arrive here, because the notification is removed beforehand.
  if (APropertyName == "IODisable") EngineDefaultStop();
}

// --- Watching ---------------------------------------------------------------------------

void TConnection::DeviceChanged(TObject* /*ASender*/) { EngineDefaultStop(); }

void TConnection::DeviceStatusChanged(TObject* /*ASender*/) {
  // Just the loss of readiness ends the session; a device that becomes ready, or one that reports
  // a connection change while still ready, does not.
  if (FDeviceActive != nullptr && !FDeviceActive->Ready()) EngineDefaultStop();
}

// Stops the session when the new settings no longer fit the open endpoint. With the endpoint open
// at 48000 Hz and two channels, a change to 96000 Hz stops it, whereas a change that leaves rate,
// channel count and sample format equal does not. Without an open endpoint there is nothing to
// compare.
void TConnection::SamplingChanged(TObject* /*ASender*/) {
  TSoundcardDevice* device = FDeviceRef != nullptr ? FDeviceRef->Instance() : nullptr;
  if (device == nullptr || FDeviceEndpoint == nullptr || !FDeviceEndpoint->IsIOReady()) return;
  TSampling* sampling = device->Sampling();
  if (FDeviceEndpoint->SampleRate__HzGet() != sampling->SampleRate() ||
      FDeviceEndpoint->Channels_ConnectedCountGet() != sampling->ChannelsCount() ||
      !FDeviceEndpoint->SampleFormatGet().Match(sampling->SampleFormat()))
    EngineDefaultStop();
}

void TConnection::ChannelSensitivityUpdate(TObject* ASender) {
  auto* input = dynamic_cast<TSoundcardInput*>(FDeviceActive);
  if (input == nullptr) return;
  TSoundcardDeviceChannels* channels = input->Channels();
  // When the channel list itself is the sender, each of its channels is updated; otherwise the
  // sender is the one channel or level concerned and is passed on as it is.
  if (ASender != nullptr && ASender == channels) {
    for (int32_t i = 0; i < channels->Count(); ++i) input->ChannelSensitivityUpdate(channels->ItemGet(i));
    return;
  }
  input->ChannelSensitivityUpdate(ASender);
}

// --- Processors -------------------------------------------------------------------------

IRef<IkyxMediaStreamProcessor> TConnection::EndpointStreamProcessorCreate(
    const TkyxMediaStreamConnectionArray& AConnections) {
  // The endpoint is set by DeviceActivation, which therefore has to come first.
  KYX_ASSERT(FDeviceEndpoint != nullptr);
  return FDeviceEndpoint->StreamProcessorCreate(AConnections);
}

IRef<IkyxMediaStreamProcessor> TConnection::StreamProcessorCreate(const TkyxMediaStreamConnectionArray& AConnections) {
  // Must precede everything else: the endpoint comes from it, and ConnectionsReset asserts that
  // the selected device is the active one.
  DeviceActivation(DeviceGet(), true);
  KYX_ASSERT(FDeviceActive != nullptr);
  KYX_ASSERT(FDeviceEndpoint != nullptr);
  // Without the kept-alive session the task gets the endpoint's processor directly, built on its
  // own connections and without a proxy. With it, the task gets the shared adapter, and its
  // connections are merely noted in the proxy until the stream is attached.
  if (!EngineGet()->RTASessionKeepRunningGet()) return EndpointStreamProcessorCreate(AConnections);
  try {
    if (FStreamProcessorProxy != nullptr)
      FStreamProcessorProxy->ConnectionsReset(AConnections);
    else
      FStreamProcessorProxy = TkyxNestedInterfacedObject::Create<_tStreamProcessorProxy>(this, AConnections).release();
    return IRef<IkyxMediaStreamProcessor>(static_cast<IkyxMediaStreamProcessor*>(FStreamProcessorProxy->AdapterGet()));
  } catch (...) {
    // A proxy that failed half-way is not kept for the next task. If its stream is running it is
    // taken off the server first, and the original error is then raised again.
    if (FStreamProcessorProxy != nullptr) {
      if (FStreamProcessorProxy->IsRunningGet()) FStreamProcessorProxy->Stop();
      ProxyFree();
    }
    throw;
  }
}

// Reads the format and rate the real processor last told the sink or source proxy. The two output
// parameters stay unchanged when false is returned, and the rate is 0 when a format was heard but
// no rate yet.
bool TConnection::StreamFormatRememberedGet(bool ASource, IRef<IkyxMediaFormat>& AFormat,
                                           uint32_t& ASampleRate) const {
  _tStreamProcessorProxy* proxy = FStreamProcessorProxy;
  if (proxy == nullptr) return false;
  _tStreamProcessorProxy::_tConnectionState* state = nullptr;
  if (ASource) {
    if (proxy->SourceObjGet() != nullptr) state = proxy->SourceObjGet()->StateGet();
  } else if (proxy->SinkObjGet() != nullptr) {
    state = proxy->SinkObjGet()->StateGet();
  }
  if (state == nullptr) return false;
  const _tStreamProcessorProxy::_tConnectionState::TState remembered = state->State();
  if (!remembered.FStreamFormatDefault) return false;
  AFormat = remembered.FStreamFormatDefault;
  ASampleRate = remembered.FSampleRate;
  return true;
}

void TConnection::ProxyFree() {
  _tStreamProcessorProxy* proxy = FStreamProcessorProxy;
  if (proxy == nullptr) return;
  // A proxy the media server still holds cannot go: it is taken off first.
  if (proxy->RefCount() > 0) proxy->Stop();
  // The pointer is kept when Free refuses because references remain, so that a later call can try
  // again. It is cleared when Free puts the deletion off, since the proxy then deletes itself.
  if (proxy->Free()) FStreamProcessorProxy = nullptr;
}

// Releases the device and the proxy and then calls FOnStopped. A call with nothing running, no
// active device and no proxy returns early and does not call the handler.
void TConnection::Stop() {
  // Also without a (running) proxy an active device is let go of, so that
  // its endpoint state is restored: the finish-on-stop session has no proxy.
  if (!IsRunningGet() && FDeviceActive == nullptr && FStreamProcessorProxy == nullptr) return;
  if (FDeviceActive != nullptr) DeviceActivation(FDeviceActive, false);
  if (FStreamProcessorProxy != nullptr) {
    FStreamProcessorProxy->Stop();
    // A proxy whose real processor still reports paused or running is kept, and a later Stop or
    // the destructor deals with it.
    if (!FStreamProcessorProxy->IsRunningGet()) ProxyFree();
  }
  if (FOnStopped) FOnStopped(this);
}

// =====================================================================================
// Saved device state
// =====================================================================================

KYX_IMPLEMENT_CLASS(TkyxRTAConnectionDeviceState) {
  b.Prop("Device", &TkyxRTAConnectionDeviceState::DeviceGet);
  b.Prop("Paths", &TkyxRTAConnectionDeviceState::PathsGet);
}

TkyxRTAConnectionDeviceState::TkyxRTAConnectionDeviceState() {
  FDevice = Create<TSoundcardDeviceReference>(nullptr, nullptr);
  FPaths = Create<TPaths>();
}

TkyxRTAConnectionDeviceState::~TkyxRTAConnectionDeviceState() {
  delete FPaths;
  FPaths = nullptr;
  delete FDevice;
  FDevice = nullptr;
}

// Saves the state of a device before the engine changes it and puts it back later. One state is
// held at a time, together with a reference to the device it belongs to.
void TkyxRTAConnectionDeviceState::DoUpdate(TSoundcardDevice* ADevice, TSoundcardDeviceEndpointsStateUpdateAction AAction) {
  switch (AAction) {
    case sdesuaStore: {
      // A second store for the same device keeps the first state. If the first store saw the
      // original settings and the engine has changed them since, saving again would replace the
      // original with the engine's values and the restore would bring back the wrong ones.
      if (ADevice != nullptr && FDevice->Instance() == ADevice && FPaths->CountGet() > 0) return;
      FDevice->InstanceSet(ADevice);
      FPaths->Clear();
      TkyxSonyxworkPath* path = Create<TkyxSonyxworkPath>();
      FPaths->Add(path);
      if (ADevice != nullptr) ADevice->DoStateUpdate(path, sdesuaStore);
      return;
    }
    case sdesuaRestore: {
      // A local object whose destructor empties the saved state on each way out, the early returns
      // and an exception included. A state is therefore used for one restore at most and cannot be
      // applied later to a device that has changed in the meantime.
      struct TClear {
        TkyxRTAConnectionDeviceState* State;
        ~TClear() {
          State->FDevice->InstanceSet(nullptr);
          State->FPaths->Clear();
        }
      } clear{this};
      // Nothing is written back without a device, for a device other than the saved one, or when
      // nothing was stored.
      if (ADevice == nullptr || FDevice->Instance() != ADevice || FPaths->CountGet() == 0) return;
      TkyxSonyx_MeasurementHostEndpoint* software = ADevice->SoftwareEndpoint();
      TkyxSonyx_MeasurementHostEndpoint* hardware = ADevice->HardwareEndpoint();
      // An endpoint that is about to be removed is left alone; the saved state is dropped all the
      // same.
      if ((software != nullptr && software->IsRemovalPending()) || (hardware != nullptr && hardware->IsRemovalPending()))
        return;
      ADevice->DoStateUpdate(FPaths->ItemTGet(0), sdesuaRestore);
      return;
    }
  }
  throw EkyxCaseExpressionNotHandled(this, "DoUpdate", "Invalid action",
                                     TypeInfo<TSoundcardDeviceEndpointsStateUpdateAction>(), AAction);
}

// =====================================================================================
// Kept-alive session
// =====================================================================================

KYX_IMPLEMENT_CLASS(TkyxMediaStreamingRTASession_KeepRunning) { FactoryDescribe(b); }

TkyxMediaStreamingRTASession_KeepRunning::TkyxMediaStreamingRTASession_KeepRunning(
    TkyxMediaStreamingRTAController* AController)
    : TkyxMediaStreamingRTASessionBase(AController) {}

TkyxMediaStreamingRTASession_KeepRunning::~TkyxMediaStreamingRTASession_KeepRunning() = default;

TkyxMediaServerThreadManager* TkyxMediaStreamingRTASession_KeepRunning::ControllerThreadManagerGet(
    TkyxMediaStreamingRTAController* AController) {
  // Returns the thread manager of the manager's default controller, not one belonging to
  // AController. Sessions of different tasks under the same manager thus share one media-server
  // thread, which is what lets a stream outlive a task.
  KYX_ASSERT(AController != nullptr);
  TkyxMediaStreamingRTAManager* manager = AController->ManagerGet();
  KYX_ASSERT(manager != nullptr);
  auto* controller = dynamic_cast<TkyxMediaStreamingRTAController*>(manager->DefaultControllerGet());
  KYX_ASSERT(controller != nullptr);
  return controller->ThreadManagerGet();
}

namespace {

TkyxMediaServerThread* SessionThreadGet(TkyxMediaServerThreadManager* AManager) {
  TkyxMediaServerThread* thread = AManager->InstanceGet();
  // The thread object is missing when the manager is being taken down; the exception ends the
  // start instead of following a null pointer.
  if (thread == nullptr) throw EkyxDestroyInProgress();
  return thread;
}

}  // namespace

void TkyxMediaStreamingRTASession_KeepRunning::Pause() {
  TkyxMediaServerThreadManager* manager = ThreadManagerGet();
  // With the shared thread already running, for another task or from an earlier one, pausing would
  // disturb it, so the call has no effect then.
  if (!manager->IsRunningGet()) OleCheck(SessionThreadGet(manager)->Pause());
}

void TkyxMediaStreamingRTASession_KeepRunning::Run() {
  TkyxMediaServerThreadManager* manager = ThreadManagerGet();
  if (!manager->IsRunningGet()) OleCheck(SessionThreadGet(manager)->Run());
}

// The end of a task normally leaves the shared thread running. The default session is stopped just
// when one of the two cards runs without the other: playback running and recording not, or the
// reverse. With both running, or neither, nothing happens.
void TkyxMediaStreamingRTASession_KeepRunning::Stop() {
  TdmRTAEngine* engine = dmRTAEngine;
  if (engine == nullptr || !ThreadManagerGet()->IsRunningGet()) return;
  TkyxRTAEngineEndpointConnection* playback = engine->PlaybackConnectionGet();
  TkyxRTAEngineEndpointConnection* recording = engine->RecordingConnectionGet();
  const bool playbackRunning = playback != nullptr && playback->IsRunningGet();
  const bool recordingRunning = recording != nullptr && recording->IsRunningGet();
  if (playbackRunning != recordingRunning) engine->RTADefaultStop();
}

IRef<TkyxRTAEngineEndpointConnection::_iStreamProcessorProxy> TkyxMediaStreamingRTASession_KeepRunning::ProxyOf(
    const IRef<IkyxMediaStreamProcessor>& AProcessor) {
  // Unwraps step by step. If the task's endpoint processor wraps the adapter, step 0 finds no
  // proxy interface and goes to the target, and step 1 finds the adapter. The limit of 16 ends the
  // search should the wrappers form a circle.
  IRef<IkyxMediaStreamProcessor> processor = AProcessor;
  // The analysis endpoint wraps the adapter that the connection handed out.
  for (int32_t depth = 0; processor && depth < 16; ++depth) {
    if (auto proxy = processor.As<TkyxRTAEngineEndpointConnection::_iStreamProcessorProxy>(); proxy) return proxy;
    const auto wrapper = processor.As<IkyxMediaStreamProcessorWrapper>();
    if (!wrapper) break;
    processor = wrapper->TargetGet();
  }
  KYX_ASSERT(false);
  return {};
}

void TkyxMediaStreamingRTASession_KeepRunning::StreamAdd(const IRef<IkyxMediaStreamProcessor>& AProcessor,
                                                        int32_t ABufferCount, int32_t AFramesPerBuffer) {
  // Hands over the task's outermost processor, not the adapter found inside it, because the client
  // has to wrap the task's processing too. The calls then run from the proxy through the client
  // and the task's processor to the adapter.
  ProxyOf(AProcessor)->ProxyStreamAdd(ThreadManagerGet(), AProcessor, ABufferCount, AFramesPerBuffer);
}

void TkyxMediaStreamingRTASession_KeepRunning::StreamRemove(const IRef<IkyxMediaStreamProcessor>& AProcessor) {
  // Passes the same outermost processor as StreamAdd, which ProxyStreamRemove compares with its
  // client's target.
  ProxyOf(AProcessor)->ProxyStreamRemove(ThreadManagerGet(), AProcessor);
}

// =====================================================================================
// Registration
// =====================================================================================

namespace {

void ConnectionsInitialize() {
  // A class already registered under its name is skipped, so running the initialisation again does
  // no harm.
  for (const TClass c : {TkyxMediaStreamingRTASession_KeepRunning::StaticClass(),
                         TkyxRTAEngineEndpointConnection::StaticClass(), TkyxRTAConnectionDeviceState::StaticClass()})
    if (GetClass(c->Name()) != c) RegisterClass(c);
}

}  // namespace

void RTAEngineDM_Connections_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  // Tested first, so that repeated calls register the unit once. It has no finalisation routine.
  if (!units->IsUnitRegistered("RTAEngineDM_Connections"))
    units->UnitRegister("RTAEngineDM_Connections", &ConnectionsInitialize, nullptr, 2, false);
}

}  // namespace kyx
