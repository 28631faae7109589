#pragma once
// Helpers of the stream contract (kyxMediaServerCore.h):
//
// - adapters that present a first-version sink or source (no stream
//   position) as its second version;
// - a chain that feeds one block to two sinks in a fixed order (chains nest,
//   so any number of sinks can be fed);
// - StreamConnectionsPreprocess, which splits a processor's connections into
//   its one source and its (chained) sink:
//
//     IRef<IkyxMediaStreamSource2> source;
//     IRef<IkyxMediaStreamSink2> sink;
//     StreamConnectionsPreprocess(connections, source, sink);
//
// - the processor wrapper, which puts a processor of its own in front of
//   another one, and the context proxy, through which the wrapped processor
//   talks to the real context: the real context only ever sees the wrapper,
//   which is the processor that was added to the media server.
//
// Every object runs each call on the calling thread, takes no lock and
// passes results and exceptions of forwarded calls on unchanged. The data
// path (Write, Read, HasData, BufferActivate, BufferProcess) allocates
// nothing.

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "lib/MediaServer/kyxMediaServerCore.h"
#include "platform/rtl/Assert.h"

namespace kyx {

// --- Connection adapters -------------------------------------------------------------

// The part common to both adapters: TAdapted is the first-version interface
// that is adapted, TPresented the second-version interface that the adapter
// implements. The adapter keeps the adapted connection alive.
template <class TAdapted, class TPresented>
class TkyxMediaStreamConnection_AdapterT : public TInterfacedObject, public TPresented {
public:
  explicit TkyxMediaStreamConnection_AdapterT(const IRef<TAdapted>& AConnection) : FConnection(AConnection) {
    KYX_ASSERT(FConnection);
  }

  std::string FriendlyNameGet() override { return FConnection->FriendlyNameGet(); }
  void BuffersInitializedNotify(uint32_t ATotalSizeInBytes, uint32_t APartCount) override {
    FConnection->BuffersInitializedNotify(ATotalSizeInBytes, APartCount);
  }
  void Reset(TkyxMediaStreamConnectionState AStateFrom, TkyxMediaStreamConnectionState AStateTo,
             const IRef<IkyxMediaFormat>& ABufferFormatDefault) override {
    FConnection->Reset(AStateFrom, AStateTo, ABufferFormatDefault);
  }
  void SampleRateChanged(uint32_t ASampleRateNew) override { FConnection->SampleRateChanged(ASampleRateNew); }
  HRESULT StreamFormatDefaultSet(const IRef<IkyxMediaFormat>& ABufferFormat) override {
    return FConnection->StreamFormatDefaultSet(ABufferFormat);
  }

protected:
  IRef<TAdapted> FConnection;
};

class TkyxMediaStreamSink_Adapter final
    : public TkyxMediaStreamConnection_AdapterT<IkyxMediaStreamSink, IkyxMediaStreamSink2> {
public:
  using TkyxMediaStreamConnection_AdapterT::TkyxMediaStreamConnection_AdapterT;
  // The adapter's second-version interface, its only reference.
  static IRef<IkyxMediaStreamSink2> CoCreate(const IRef<IkyxMediaStreamSink>& ASink);

  // E_INVALIDARG without a header; the header's position is not passed on.
  HRESULT Write(const TkyxMediaStreamChunkHeader* APHeader, const void* ABuffer) override;
};

class TkyxMediaStreamSource_Adapter final
    : public TkyxMediaStreamConnection_AdapterT<IkyxMediaStreamSource, IkyxMediaStreamSource2> {
public:
  using TkyxMediaStreamConnection_AdapterT::TkyxMediaStreamConnection_AdapterT;
  static IRef<IkyxMediaStreamSource2> CoCreate(const IRef<IkyxMediaStreamSource>& ASource);

  bool HasData() override;
  // E_INVALIDARG without a header; the header's position is not passed on.
  HRESULT Read(const TkyxMediaStreamChunkHeader* APHeader, void* ABuffer, size_t& ABytesRead) override;
};

// --- Sink chain ----------------------------------------------------------------------

// Feeds every call to FSink1 and then to FSink2. Of StreamFormatDefaultSet
// and Write both sinks are always called; the result is the first sink's
// failure, else the second sink's result.
class TkyxMediaStreamSink2_Chain final : public TInterfacedObject, public IkyxMediaStreamSink2 {
public:
  TkyxMediaStreamSink2_Chain(const IRef<IkyxMediaStreamSink2>& ASink1, const IRef<IkyxMediaStreamSink2>& ASink2);
  static IRef<IkyxMediaStreamSink2> CoCreate(const IRef<IkyxMediaStreamSink2>& ASink1,
                                             const IRef<IkyxMediaStreamSink2>& ASink2);

  // The first name, and "; " and the second name when that differs.
  std::string FriendlyNameGet() override;
  void BuffersInitializedNotify(uint32_t ATotalSizeInBytes, uint32_t APartCount) override;
  void Reset(TkyxMediaStreamConnectionState AStateFrom, TkyxMediaStreamConnectionState AStateTo,
             const IRef<IkyxMediaFormat>& ABufferFormatDefault) override;
  void SampleRateChanged(uint32_t ASampleRateNew) override;
  HRESULT StreamFormatDefaultSet(const IRef<IkyxMediaFormat>& ABufferFormat) override;
  HRESULT Write(const TkyxMediaStreamChunkHeader* APHeader, const void* ABuffer) override;

private:
  IRef<IkyxMediaStreamSink2> FSink1;
  IRef<IkyxMediaStreamSink2> FSink2;
};

// --- Splitting connections -----------------------------------------------------------

using TkyxMediaStreamConnectionArray = std::vector<IRef<IkyxMediaStreamConnection>>;

// ASource: the one source among AConnections (first versions adapted);
// ASink: every sink in array order, chained. A connection may be both or
// neither. A second source raises EkyxNotSupported; both results are then
// empty.
void StreamConnectionsPreprocess(const TkyxMediaStreamConnectionArray& AConnections,
                                 IRef<IkyxMediaStreamSource2>& ASource, IRef<IkyxMediaStreamSink2>& ASink);

// --- Context proxy -------------------------------------------------------------------

// The IkyxMediaStreamProcessor that AObject itself implements; an
// EOleSysError carrying E_NOINTERFACE when it implements none.
IRef<IkyxMediaStreamProcessor> kyxMediaStreamProcessorIntfFromObject(TObject* AObject);

// The context that a wrapped processor is attached to. It forwards to the
// real context (FTarget) and puts the processor that FProcessor stands for
// in place of the calling processor in reset and state notifications.
// T is the class of the processor side (a TObject descendant); FProcessor is
// an uncounted link that the processor side cuts when it goes.
//
// FTarget is empty while the wrapped processor is detached but still holds
// the proxy: BufferRemove then answers E_ACCESSDENIED, and state
// notifications S_FALSE towards a stopped or disconnected stream and
// E_ACCESSDENIED towards a paused or running one.
template <class T>
class TkyxMediaStreamProcessorContextProxyT : public TInterfacedObject, public IkyxMediaStreamProcessorContext {
public:
  TkyxMediaStreamProcessorContextProxyT(const IRef<IkyxMediaStreamProcessorContext>& ATarget, T* AProcessor)
      : FProcessor(AProcessor), FTarget(ATarget) {
    KYX_ASSERT(FTarget);
    KYX_ASSERT(FProcessor != nullptr);
  }

  // A detached proxy is not asked for these: a finalised processor has
  // stopped using its context.
  uint32_t BufferCountRequestedGet() override { return TargetChecked()->BufferCountRequestedGet(); }
  uint32_t FramesPerBufferRequestedGet() override { return TargetChecked()->FramesPerBufferRequestedGet(); }
  double PartBufferDurationMin_msGet() override { return TargetChecked()->PartBufferDurationMin_msGet(); }
  int32_t SampleRateDefault_HzGet() override { return TargetChecked()->SampleRateDefault_HzGet(); }
  uint32_t ThreadIDGet() override { return TargetChecked()->ThreadIDGet(); }

  HRESULT BufferAdd(void* ABuffer, uint32_t AFrameCount, TEvent*& AhEvent_BufferReady) override {
    return TargetChecked()->BufferAdd(ABuffer, AFrameCount, AhEvent_BufferReady);
  }
  HRESULT BufferRemove(void* ABuffer) override {
    const IRef<IkyxMediaStreamProcessorContext> target = TargetGet();
    if (!target) return E_ACCESSDENIED;
    return target->BufferRemove(ABuffer);
  }
  HRESULT ProcessorResetBegin(const IRef<IkyxMediaStreamProcessor>& AProcessor,
                                      TkyxMediaStreamConnectionState AStateFrom,
                                      TkyxMediaStreamConnectionState AStateTo) override {
    IRef<IkyxMediaStreamProcessor> P = ProcessorIntfGet(AProcessor);
    return TargetChecked()->ProcessorResetBegin(P, AStateFrom, AStateTo);
  }
  // The real context gets the end of the reset as such: only it activates
  // the stream again, which the beginning of the reset deactivated.
  HRESULT ProcessorResetEnd(const IRef<IkyxMediaStreamProcessor>& AProcessor,
                                    TkyxMediaStreamConnectionState AStateFrom,
                                    TkyxMediaStreamConnectionState AStateTo) override {
    IRef<IkyxMediaStreamProcessor> P = ProcessorIntfGet(AProcessor);
    const IRef<IkyxMediaStreamProcessorContext> target = TargetGet();
    if (!target) return DetachedStateResult(AStateTo);
    return target->ProcessorResetEnd(P, AStateFrom, AStateTo);
  }
  HRESULT ProcessorStateNotify(const IRef<IkyxMediaStreamProcessor>& AProcessor,
                                       TkyxMediaStreamConnectionState AStateFrom,
                                       TkyxMediaStreamConnectionState AStateTo) override {
    IRef<IkyxMediaStreamProcessor> P = ProcessorIntfGet(AProcessor);
    const IRef<IkyxMediaStreamProcessorContext> target = TargetGet();
    if (!target) return DetachedStateResult(AStateTo);
    return target->ProcessorStateNotify(P, AStateFrom, AStateTo);
  }

  // The real context, read and changed only through these two: a device
  // reset may call through the proxy while the stream's removal detaches
  // it on another thread, so callers call through a counted copy.
  IRef<IkyxMediaStreamProcessorContext> TargetGet() const {
    TTargetLock lock(FTargetLock);
    return FTarget;
  }
  void TargetSet(const IRef<IkyxMediaStreamProcessorContext>& AValue) {
    IRef<IkyxMediaStreamProcessorContext> previous = AValue;
    {
      TTargetLock lock(FTargetLock);
      std::swap(previous, FTarget);
    }
    // The last reference to the previous target goes outside the lock.
  }
  // The processor side; uncounted.
  T* FProcessor;

protected:
  // The processor that the real context sees in place of AProcessor. The
  // substitution runs before the target is looked at, so its checks hold
  // also for a detached proxy.
  virtual IRef<IkyxMediaStreamProcessor> ProcessorIntfGet(const IRef<IkyxMediaStreamProcessor>& AProcessor) {
    (void)AProcessor;
    KYX_ASSERT(FProcessor != nullptr);
    return ProcessorIntfFromObject(FProcessor);
  }
  static IRef<IkyxMediaStreamProcessor> ProcessorIntfFromObject(TObject* AObject) {
    return kyxMediaStreamProcessorIntfFromObject(AObject);
  }

private:
  // Held only to copy or swap one counted reference, so a spin is enough
  // and the server thread never sleeps on it.
  struct TTargetLock {
    explicit TTargetLock(std::atomic_flag& AFlag) : Flag(AFlag) {
      while (Flag.test_and_set(std::memory_order_acquire)) Flag.wait(true, std::memory_order_relaxed);
    }
    ~TTargetLock() {
      Flag.clear(std::memory_order_release);
      Flag.notify_one();
    }
    std::atomic_flag& Flag;
  };

  IRef<IkyxMediaStreamProcessorContext> TargetChecked() const {
    IRef<IkyxMediaStreamProcessorContext> target = TargetGet();
    KYX_ASSERT(target);
    return target;
  }
  IRef<IkyxMediaStreamProcessorContext> FTarget;
  mutable std::atomic_flag FTargetLock = ATOMIC_FLAG_INIT;
  static HRESULT DetachedStateResult(TkyxMediaStreamConnectionState AStateTo) {
    return AStateTo == kyxmscsDisconnected || AStateTo == kyxmscsStopped ? S_FALSE : E_ACCESSDENIED;
  }
};

// --- Processor wrapper ---------------------------------------------------------------

// A processor in front of another one (FTarget). Every operation of the
// processor passes to the wrapped one, except Initialize and Finalize: the
// wrapped processor is attached to a context proxy, never to the real
// context, so that the real context sees the wrapper in every notification.
// Descendants override single operations and forward the rest.
//
// Attach and detach run on the thread that adds, removes, activates or
// deactivates the stream; the media server's stream lock serialises them.
class TkyxMediaStreamProcessorWrapper : public TInterfacedObject,
                                        public IkyxMediaStreamProcessor,
                                        public IkyxMediaStreamProcessorWrapper {
public:
  // The wrapped processor and how it is attached and detached.
  class _tImplBase : public TObject {
  public:
    explicit _tImplBase(const IRef<IkyxMediaStreamProcessor>& ATarget);

    virtual HRESULT TargetInitialize(const IRef<IkyxMediaStreamProcessor>& ATarget,
                                     const IRef<IkyxMediaStreamProcessorContext>& AContext);
    virtual HRESULT TargetFinalize(const IRef<IkyxMediaStreamProcessor>& ATarget,
                                   const IRef<IkyxMediaStreamProcessorContext>& AContext);

    IRef<IkyxMediaStreamProcessor> FTarget;
  };

  template <class TImpl>
  class _tContextT;

  // T: the class of the controller, the processor that the real context
  // sees (the wrapper itself).
  //
  // Detached: FContext empty, FContextImpl empty or a proxy without target
  // that the wrapped processor still holds (it serves again at the next
  // attachment). Attached: FContext is the proxy, whose target is the real
  // context.
  template <class T>
  class _tImplT : public _tImplBase {
  public:
    using _tContextImpl = _tContextT<_tImplT<T>>;

    _tImplT(const IRef<IkyxMediaStreamProcessor>& ATarget, T* AIntfController)
        : _tImplBase(ATarget), FIntfController(AIntfController) {
      KYX_ASSERT(FIntfController != nullptr);
    }
    ~_tImplT() override {
      if (FContextImpl != nullptr) {
        KYX_ASSERT(FContextImpl->FProcessor == this);
        FContextImpl->FProcessor = nullptr;
      }
    }

    HRESULT Initialize(const IRef<IkyxMediaStreamProcessorContext>& AContext) {
      KYX_ASSERT(!FContext);
      if (FContextImpl != nullptr) {
        KYX_ASSERT(!FContextImpl->TargetGet());
        // Attached means that the proxy has a target, as at its creation.
        KYX_ASSERT(AContext);
        FContextImpl->TargetSet(AContext);
      } else {
        FContextImpl = ContextCreate(AContext);
      }
      FContext = IRef<IkyxMediaStreamProcessorContext>(FContextImpl);
      HRESULT r = TargetInitialize(FTarget, FContext);
      if (FAILED(r)) Detach();
      return r;
    }

    HRESULT Finalize(const IRef<IkyxMediaStreamProcessorContext>& AContext) {
      KYX_ASSERT(FContextImpl != nullptr && FContextImpl->TargetGet() &&
                 kyxSameObject(FContextImpl->TargetGet().get(), AContext.get()));
      HRESULT r = TargetFinalize(FTarget, FContext);
      Detach();
      return r;
    }

    // A new proxy with AContext as target, for the first attachment that
    // finds none.
    virtual _tContextImpl* ContextCreate(const IRef<IkyxMediaStreamProcessorContext>& AContext) {
      return new _tContextImpl(AContext, this);
    }

    T* FIntfController;
    IRef<IkyxMediaStreamProcessorContext> FContext;
    // Uncounted: the proxy cuts this link when it goes first.
    _tContextImpl* FContextImpl = nullptr;

  private:
    // Releasing FContext deletes the proxy unless the wrapped processor
    // still holds it.
    void Detach() {
      FContextImpl->TargetSet(IRef<IkyxMediaStreamProcessorContext>());
      FContext.reset();
    }
  };

  // The proxy of a wrapper: it stands the controller in for the wrapped
  // processor, and accepts no other processor.
  template <class TImpl>
  class _tContextT : public TkyxMediaStreamProcessorContextProxyT<TImpl> {
    using TBase = TkyxMediaStreamProcessorContextProxyT<TImpl>;

  public:
    using TBase::TBase;
    ~_tContextT() override {
      TImpl* impl = this->FProcessor;
      if (impl != nullptr && impl->FContextImpl != nullptr) {
        KYX_ASSERT(impl->FContextImpl == this);
        impl->FContextImpl = nullptr;
      }
    }

  protected:
    IRef<IkyxMediaStreamProcessor> ProcessorIntfGet(const IRef<IkyxMediaStreamProcessor>& AProcessor) override {
      TImpl* impl = this->FProcessor;
      KYX_ASSERT(impl != nullptr);
      KYX_ASSERT(kyxSameObject(AProcessor.get(), impl->FTarget.get()));
      return TBase::ProcessorIntfFromObject(impl->FIntfController);
    }
  };

  using _tImpl = _tImplT<TkyxMediaStreamProcessorWrapper>;
  using _tContext = _tContextT<_tImpl>;

  explicit TkyxMediaStreamProcessorWrapper(const IRef<IkyxMediaStreamProcessor>& ATarget);
  ~TkyxMediaStreamProcessorWrapper() override;

  IRef<IkyxMediaStreamProcessor> TargetGet() override;

  std::string IdentGet() override;
  bool IsRealTimeGet() override;
  int32_t PartBufferCountGet() override;
  TkyxMediaServerState ServerStateLastGet() override;
  IRef<IkyxMediaStreamStatistics> StatisticsGet() override;
  std::string StatusGet() override;
  HRESULT BufferActivate(int32_t AFrameCount, void* ABuffer) override;
  HRESULT BufferProcess(int32_t AFrameCount, void* ABuffer) override;
  HRESULT ConnectionStateNotify(TkyxMediaStreamConnectionState AStateFrom,
                                TkyxMediaStreamConnectionState AStateTo) override;
  HRESULT Finalize(const IRef<IkyxMediaStreamProcessorContext>& AContext) override;
  HRESULT Initialize(const IRef<IkyxMediaStreamProcessorContext>& AContext) override;
  int64_t OverrunCountGet() override;
  HRESULT ServerStateHandle(TkyxMediaServerState AState) override;

protected:
  _tImpl* FImpl = nullptr;
};

}  // namespace kyx
