/*
 * Reduces a mixed list of connections to at most one source and one sink, and forwards a
 * processor's calls to a wrapped target. StreamConnectionsPreprocess queries each connection, puts
 * adapters around first-version interfaces and folds several sinks into nested chains, so its
 * caller deals with second-version interfaces only. A block written to the resulting sink then
 * reaches the sinks in list order. The wrapper holds its target in an implementation object;
 * Initialize and Finalize pass through that object, while the other processor calls go straight to
 * the target.
 */
#include "lib/MediaServer/kyxMediaServerCore_Connections.h"

#include "lib/Common/kyxTypes.h"
#include "platform/rtl/ComObj.h"

namespace kyx {

// --- Connection adapters -------------------------------------------------------------

namespace {

// Lives at namespace scope because ChunkHeaderFormat returns a reference to it; a local would
// dangle.
const IRef<IkyxMediaFormat> ChunkFormatNone;

// The format a chunk header points to; an empty format for a header without
// one (every producer of headers sets it).
const IRef<IkyxMediaFormat>& ChunkHeaderFormat(const TkyxMediaStreamChunkHeader& AHeader) {
  // The result refers to the caller's own variable, so it must not be kept beyond the call.
  return AHeader.PBufferFormat != nullptr ? *AHeader.PBufferFormat : ChunkFormatNone;
}

}  // namespace

IRef<IkyxMediaStreamSink2> TkyxMediaStreamSink_Adapter::CoCreate(const IRef<IkyxMediaStreamSink>& ASink) {
  return IRef<IkyxMediaStreamSink2>(new TkyxMediaStreamSink_Adapter(ASink));
}

HRESULT TkyxMediaStreamSink_Adapter::Write(const TkyxMediaStreamChunkHeader* APHeader, const void* ABuffer) {
  if (APHeader == nullptr) return E_INVALIDARG;
  // The first-version Write has no parameter for the position, so the header's Position is dropped
  // here.
  return FConnection->Write(ABuffer, ChunkHeaderFormat(*APHeader), static_cast<size_t>(APHeader->BufferSizeInBytes));
}

IRef<IkyxMediaStreamSource2> TkyxMediaStreamSource_Adapter::CoCreate(const IRef<IkyxMediaStreamSource>& ASource) {
  return IRef<IkyxMediaStreamSource2>(new TkyxMediaStreamSource_Adapter(ASource));
}

bool TkyxMediaStreamSource_Adapter::HasData() { return FConnection->HasData(); }

HRESULT TkyxMediaStreamSource_Adapter::Read(const TkyxMediaStreamChunkHeader* APHeader, void* ABuffer,
                                            size_t& ABytesRead) {
  // ABytesRead stays untouched on this path, so a caller has to look at the result before using
  // it.
  if (APHeader == nullptr) return E_INVALIDARG;
  // For a read, BufferSizeInBytes is the room at ABuffer, and the number of bytes delivered comes
  // back in ABytesRead.
  return FConnection->Read(ABuffer, ChunkHeaderFormat(*APHeader), static_cast<size_t>(APHeader->BufferSizeInBytes),
                           ABytesRead);
}

// --- Sink chain ----------------------------------------------------------------------

TkyxMediaStreamSink2_Chain::TkyxMediaStreamSink2_Chain(const IRef<IkyxMediaStreamSink2>& ASink1,
                                                       const IRef<IkyxMediaStreamSink2>& ASink2)
    : FSink1(ASink1), FSink2(ASink2) {
  // Both sinks are required, since the forwarding methods call them without a null check.
  KYX_ASSERT(FSink1);
  KYX_ASSERT(FSink2);
}

IRef<IkyxMediaStreamSink2> TkyxMediaStreamSink2_Chain::CoCreate(const IRef<IkyxMediaStreamSink2>& ASink1,
                                                                const IRef<IkyxMediaStreamSink2>& ASink2) {
  return IRef<IkyxMediaStreamSink2>(new TkyxMediaStreamSink2_Chain(ASink1, ASink2));
}

std::string TkyxMediaStreamSink2_Chain::FriendlyNameGet() {
  std::string name1 = FSink1->FriendlyNameGet();
  std::string name2 = FSink2->FriendlyNameGet();
  // Equal names collapse: "A" and "A" give "A", while "A" and "B" give "A; B". Only whole names
  // are compared, so a nested chain "A; B" followed by "B" gives "A; B; B".
  if (name2 == name1) return name1;
  return name1 + "; " + name2;
}

void TkyxMediaStreamSink2_Chain::BuffersInitializedNotify(uint32_t ATotalSizeInBytes, uint32_t APartCount) {
  FSink1->BuffersInitializedNotify(ATotalSizeInBytes, APartCount);
  FSink2->BuffersInitializedNotify(ATotalSizeInBytes, APartCount);
}

void TkyxMediaStreamSink2_Chain::Reset(TkyxMediaStreamConnectionState AStateFrom,
                                       TkyxMediaStreamConnectionState AStateTo,
                                       const IRef<IkyxMediaFormat>& ABufferFormatDefault) {
  FSink1->Reset(AStateFrom, AStateTo, ABufferFormatDefault);
  FSink2->Reset(AStateFrom, AStateTo, ABufferFormatDefault);
}

void TkyxMediaStreamSink2_Chain::SampleRateChanged(uint32_t ASampleRateNew) {
  FSink1->SampleRateChanged(ASampleRateNew);
  FSink2->SampleRateChanged(ASampleRateNew);
}

// A failing first sink must not keep the block from the second one; its
// failure still wins over the second sink's result.
HRESULT TkyxMediaStreamSink2_Chain::StreamFormatDefaultSet(const IRef<IkyxMediaFormat>& ABufferFormat) {
  HRESULT r1 = FSink1->StreamFormatDefaultSet(ABufferFormat);
  HRESULT r2 = FSink2->StreamFormatDefaultSet(ABufferFormat);
  // With S_OK and E_FAIL the result is E_FAIL. When the first sink does not fail, the second one's
  // result is returned, so S_FALSE and S_OK give S_OK.
  return FAILED(r1) ? r1 : r2;
}

HRESULT TkyxMediaStreamSink2_Chain::Write(const TkyxMediaStreamChunkHeader* APHeader, const void* ABuffer) {
  // Both sinks get the same header and buffer, one after the other. Only failure codes are held
  // back until the second call; an exception from the first sink leaves at once and skips the
  // second.
  HRESULT r1 = FSink1->Write(APHeader, ABuffer);
  HRESULT r2 = FSink2->Write(APHeader, ABuffer);
  return FAILED(r1) ? r1 : r2;
}

// --- Splitting connections -----------------------------------------------------------

void StreamConnectionsPreprocess(const TkyxMediaStreamConnectionArray& AConnections,
                                 IRef<IkyxMediaStreamSource2>& ASource, IRef<IkyxMediaStreamSink2>& ASink) {
  // Cleared before anything can throw, so after an exception both outputs are empty instead of
  // holding earlier connections.
  ASource.reset();
  ASink.reset();
  IRef<IkyxMediaStreamSource2> source;
  IRef<IkyxMediaStreamSink2> sink;
  int sourceCount = 0;
  // Runs before each assignment to source, so a second source throws instead of replacing the
  // first. A source listed twice counts as two.
  auto sourceCheck = [&sourceCount] {
    if (sourceCount > 0)
      throw EkyxNotSupported(nullptr, "StreamConnectionsPreprocess", "Multiple sources aren't supported!");
    ++sourceCount;
  };
  for (const IRef<IkyxMediaStreamConnection>& connection : AConnections) {
    // The second version is preferred. Because of the else, an object that offers both versions
    // counts as one source and needs no adapter.
    if (IRef<IkyxMediaStreamSource2> source2 = connection.As<IkyxMediaStreamSource2>()) {
      sourceCheck();
      source = source2;
    } else if (IRef<IkyxMediaStreamSource> source1 = connection.As<IkyxMediaStreamSource>()) {
      sourceCheck();
      source = TkyxMediaStreamSource_Adapter::CoCreate(source1);
    }

    // Not an alternative to the source branch: one connection may serve as both source and sink.
    // One that offers neither is passed over without an error.
    IRef<IkyxMediaStreamSink2> s = connection.As<IkyxMediaStreamSink2>();
    if (!s) {
      if (IRef<IkyxMediaStreamSink> sink1 = connection.As<IkyxMediaStreamSink>())
        s = TkyxMediaStreamSink_Adapter::CoCreate(sink1);
    }
    // A single sink stays unwrapped. Sinks A, B and C become Chain(Chain(A, B), C), which writes
    // to A, then B, then C.
    if (s) sink = sink ? TkyxMediaStreamSink2_Chain::CoCreate(sink, s) : s;
  }
  // Handed out only after the whole list was accepted.
  ASource = source;
  ASink = sink;
}

// --- Context proxy -------------------------------------------------------------------

IRef<IkyxMediaStreamProcessor> kyxMediaStreamProcessorIntfFromObject(TObject* AObject) {
  KYX_ASSERT(AObject != nullptr);
  // The cast finds the interface wherever it lies within the object and gives null when the
  // object's class does not implement it.
  IRef<IkyxMediaStreamProcessor> result(dynamic_cast<IkyxMediaStreamProcessor*>(AObject));
  if (!result) OleError(E_NOINTERFACE);
  return result;
}

// --- Processor wrapper ---------------------------------------------------------------

TkyxMediaStreamProcessorWrapper::_tImplBase::_tImplBase(const IRef<IkyxMediaStreamProcessor>& ATarget)
    : FTarget(ATarget) {
  // Required because the forwarding methods use the target unchecked.
  KYX_ASSERT(FTarget);
}

HRESULT TkyxMediaStreamProcessorWrapper::_tImplBase::TargetInitialize(
    const IRef<IkyxMediaStreamProcessor>& ATarget, const IRef<IkyxMediaStreamProcessorContext>& AContext) {
  return ATarget->Initialize(AContext);
}

HRESULT TkyxMediaStreamProcessorWrapper::_tImplBase::TargetFinalize(
    const IRef<IkyxMediaStreamProcessor>& ATarget, const IRef<IkyxMediaStreamProcessorContext>& AContext) {
  return ATarget->Finalize(AContext);
}

// FImpl is not yet set while _tImpl is being built, so that constructor may store the wrapper's
// pointer but must not call its forwarding methods.
TkyxMediaStreamProcessorWrapper::TkyxMediaStreamProcessorWrapper(const IRef<IkyxMediaStreamProcessor>& ATarget)
    : FImpl(new _tImpl(ATarget, this)) {}

TkyxMediaStreamProcessorWrapper::~TkyxMediaStreamProcessorWrapper() {
  // Cleared first: the wrapped processor may call back while it goes.
  _tImpl* impl = FImpl;
  FImpl = nullptr;
  delete impl;
}

// Wrapper and target are different objects to kyxSameObject, so a comparison with the wrapped
// processor has to use this result.
IRef<IkyxMediaStreamProcessor> TkyxMediaStreamProcessorWrapper::TargetGet() { return FImpl->FTarget; }
std::string TkyxMediaStreamProcessorWrapper::IdentGet() { return FImpl->FTarget->IdentGet(); }
bool TkyxMediaStreamProcessorWrapper::IsRealTimeGet() { return FImpl->FTarget->IsRealTimeGet(); }
int32_t TkyxMediaStreamProcessorWrapper::PartBufferCountGet() { return FImpl->FTarget->PartBufferCountGet(); }
TkyxMediaServerState TkyxMediaStreamProcessorWrapper::ServerStateLastGet() {
  return FImpl->FTarget->ServerStateLastGet();
}
IRef<IkyxMediaStreamStatistics> TkyxMediaStreamProcessorWrapper::StatisticsGet() {
  return FImpl->FTarget->StatisticsGet();
}
std::string TkyxMediaStreamProcessorWrapper::StatusGet() { return FImpl->FTarget->StatusGet(); }

HRESULT TkyxMediaStreamProcessorWrapper::BufferActivate(int32_t AFrameCount, void* ABuffer) {
  return FImpl->FTarget->BufferActivate(AFrameCount, ABuffer);
}

HRESULT TkyxMediaStreamProcessorWrapper::BufferProcess(int32_t AFrameCount, void* ABuffer) {
  // The target's result goes back unchanged, so the server still sees
  // CkyxMediaStream_BufferNotPending (2) and knows that the buffer is not in flight.
  return FImpl->FTarget->BufferProcess(AFrameCount, ABuffer);
}

HRESULT TkyxMediaStreamProcessorWrapper::ConnectionStateNotify(TkyxMediaStreamConnectionState AStateFrom,
                                                               TkyxMediaStreamConnectionState AStateTo) {
  return FImpl->FTarget->ConnectionStateNotify(AStateFrom, AStateTo);
}

HRESULT TkyxMediaStreamProcessorWrapper::Finalize(const IRef<IkyxMediaStreamProcessorContext>& AContext) {
  return FImpl->Finalize(AContext);
}

// Like Finalize, this goes through the implementation instead of straight to FTarget, because
// these two calls carry the context.
HRESULT TkyxMediaStreamProcessorWrapper::Initialize(const IRef<IkyxMediaStreamProcessorContext>& AContext) {
  return FImpl->Initialize(AContext);
}

int64_t TkyxMediaStreamProcessorWrapper::OverrunCountGet() { return FImpl->FTarget->OverrunCountGet(); }

HRESULT TkyxMediaStreamProcessorWrapper::ServerStateHandle(TkyxMediaServerState AState) {
  // The wrapper keeps no copy of the state; ServerStateLastGet asks the target as well.
  return FImpl->FTarget->ServerStateHandle(AState);
}

}  // namespace kyx
