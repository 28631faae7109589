// The working parts of the media server thread: signal sets, signal
// handlers, stream handlers with their context and part buffers, and the
// position query.

#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

#include "lib/Common/kyxStringUtils.h"
#include "lib/MediaServer/kyxMediaServerCore_Thread.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/ComObj.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/WaitCodes.h"

namespace kyx {

namespace {

// Buffers alive in the process; the module's end requires none. The
// server thread never reads it: a buffer's own owner tells whether it may
// still be processed.
std::atomic<int32_t> GBufferLiveCount{0};

// Takes the raw stored value rather than the enumeration type, because ServerStateHandle also
// captions the value that ServerStateLastSet handed back.
std::string StateCaption(uint32_t AState) {
  return EnumCaptionGet(TypeInfo<TkyxMediaServerState>(), int64_t(AState), " ");
}

}  // namespace

// --- Signal handlers ----------------------------------------------------------------

TkyxMediaServerThreadSignalHandlerImplBase::TkyxMediaServerThreadSignalHandlerImplBase(std::string AName)
    : FhEvent(std::make_unique<TEvent>(false, false)), FName(std::move(AName)) {}

TkyxMediaServerThreadSignalHandlerImplBase::~TkyxMediaServerThreadSignalHandlerImplBase() = default;

TkyxMediaServerThreadSignalHandler_Proc::TkyxMediaServerThreadSignalHandler_Proc(
    const TkyxMediaServerThreadSignalHandlerProc& AProc, std::string AName)
    : FImpl(std::move(AName)), FProc(AProc) {
  // Checked once here, so that SignalProcess can call FProc without a test on the server thread.
  KYX_ASSERT(FProc.Assigned());
}

TEvent* TkyxMediaServerThreadSignalHandler_Proc::hEventGet() { return FImpl.hEventGet(); }
std::string TkyxMediaServerThreadSignalHandler_Proc::NameGet() { return FImpl.NameGet(); }
void TkyxMediaServerThreadSignalHandler_Proc::SignalProcess() { FProc(); }

// --- Signal set ---------------------------------------------------------------------

TkyxMediaServerThreadSignal TkyxMediaServerThreadState::_tHandlerRef::Signal() const {
  // The group index goes into the low 16 bits and the handler index into the high 16 bits: group
  // 2, handler 3 gives 0x00030002. The step through uint16_t keeps a negative index from spreading
  // its sign bits over the other half. With both indexes non-negative the top bit stays clear, so
  // a real signal cannot be confused with the negative codes of WaitForSignal.
  return TkyxMediaServerThreadSignal(uint32_t(uint16_t(GroupIndex)) | (uint32_t(uint16_t(Handler)) << 16));
}

TkyxMediaServerThreadState::_tHandlerRef TkyxMediaServerThreadState::_tHandlerRef::Of(
    TkyxMediaServerThreadSignal ASignal) {
  // The inverse of Signal: 0x00030002 gives group 2 and handler 3 again. A negative wait code such
  // as -1 decodes to negative indexes, which the assertions in SignalProcess reject.
  const uint32_t raw = uint32_t(ASignal);
  return _tHandlerRef{int16_t(uint16_t(raw & 0xFFFFu)), int16_t(uint16_t(raw >> 16))};
}

// FEvents holds bare pointers to events that the handlers own, so FHandlers has to keep the same
// handlers in the same order: entry k of one belongs to entry k of the other. A stream id of -1
// marks the control group.
TkyxMediaServerThreadState::_tSignalsGroup::_tSignalsGroup(const TSignalHandlers& ASignals, int32_t AStreamId,
                                                          std::vector<_tSignalsGroup*>* AContainer) {
  KYX_ASSERT(!ASignals.empty());
  for (const auto& signal : ASignals) KYX_ASSERT(signal);
  FStreamId = AStreamId;
  FEvents.reserve(ASignals.size());
  for (const auto& signal : ASignals) FEvents.push_back(signal->hEventGet());
  FHandlers = ASignals;
  // The index stays -1 until the group has its place in a list, given either by the container
  // below or by the creator of the group.
  FIndex = -1;
  if (AContainer != nullptr) {
    AContainer->push_back(this);
    FIndex = int32_t(AContainer->size() - 1);
  }
}

// Both indexes must fit 16 signed bits, because Signal packs them into one 32-bit value. Without
// the check an index of 40000 would wrap to -25536 and lead to another handler or none.
TkyxMediaServerThreadState::_tHandlerRef TkyxMediaServerThreadState::_tSignalsGroup::HandlerRef(
    int32_t ASignalIndex) const {
  if (ASignalIndex < std::numeric_limits<int16_t>::min() || ASignalIndex > std::numeric_limits<int16_t>::max() ||
      FIndex < std::numeric_limits<int16_t>::min() || FIndex > std::numeric_limits<int16_t>::max())
    throw ERangeError("Range check error");
  return _tHandlerRef{int16_t(FIndex), int16_t(ASignalIndex)};
}

// Builds group 0 from the control signals and group i + 1 from the signals of stream i, then lays
// their events out flat for the wait. Two control signals and streams with four and three buffers
// make three groups and an FSignalCount of 9. A stream without signals fails the assertion in the
// group's constructor.
TkyxMediaServerThreadState::TkyxMediaServerThreadState(
    const TSignalHandlers& AControlSignals, const std::vector<TSignalHandlers>& AStreamSignals,
    const std::vector<TkyxMediaServerThreadStreamHandler*>& AStreamHandlers) {
  try {
    // A group appends itself to the list only once it is complete.
    std::unique_ptr<_tSignalsGroup> control(new _tSignalsGroup(AControlSignals, -1, nullptr));
    // Reserved for the control group and the streams together, so that no push_back below has to
    // reallocate. A reallocation that threw after release() would lose the group.
    FSignalGroups.reserve(AStreamSignals.size() + 1);
    control->FIndex = 0;
    FSignalGroups.push_back(control.release());
    FSignalCount = uint32_t(AControlSignals.size());
    for (size_t i = 0; i < AStreamSignals.size(); ++i) {
      std::unique_ptr<_tSignalsGroup> group(new _tSignalsGroup(AStreamSignals[i], int32_t(i), nullptr));
      group->FIndex = int32_t(FSignalGroups.size());
      FSignalGroups.push_back(group.release());
      FSignalCount += uint32_t(AStreamSignals[i].size());
    }
    // One wait takes a limited number of events, so the total over the control signals and the
    // streams is checked before the wait set is built.
    KYX_ASSERT(FSignalCount <= CSignalCountMax);
    // The group order starts as 0, 1, 2 and so on. WaitForSignal later permutes this list, while
    // FSignalGroups keeps its order, since signals carry positions in it.
    FSignalGroupsIndex.resize(FSignalGroups.size());
    for (size_t i = 0; i < FSignalGroups.size(); ++i) FSignalGroupsIndex[i] = int32_t(i);
    FSignalEvents.resize(FSignalCount);
    FSignalHandlers.resize(FSignalCount);
    FlatFill();
    FWaitSet.Assign(FSignalEvents);
    for (auto* handler : AStreamHandlers) KYX_ASSERT(handler != nullptr);
    FStreamHandlers = AStreamHandlers;
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the groups already
    // released into the list are deleted here.
    for (auto* group : FSignalGroups) delete group;
    throw;
  }
}

TkyxMediaServerThreadState::~TkyxMediaServerThreadState() {
  // Deleting the outdated state runs this same destructor on it, so a chain of outdated states
  // goes as a whole. The stream handlers are borrowed and stay alive.
  StateOutdatedPurge();
  for (auto* group : FSignalGroups) delete group;
}

// Writes the events and their signals in the order of FSignalGroupsIndex, slot for slot in
// parallel. With group sizes 2, 3 and 4 and the order 0, 2, 1, slots 0 to 1 belong to group 0,
// slots 2 to 5 to group 2 and slots 6 to 8 to group 1. The sizes do not change, so the arrays are
// refilled without allocating.
void TkyxMediaServerThreadState::FlatFill() {
  size_t i = 0;
  for (const int32_t groupIndex : FSignalGroupsIndex) {
    const _tSignalsGroup* group = FSignalGroups[size_t(groupIndex)];
    for (size_t k = 0; k < group->FEvents.size(); ++k, ++i) {
      FSignalEvents[i] = group->FEvents[k];
      FSignalHandlers[i] = group->HandlerRef(int32_t(k)).Signal();
    }
  }
}

// Maps a wait result to a slot, or to a negative code: -1 for failure, -2 for a timeout or a slot
// beyond ACount, -3 - k for an abandoned object k. With ACount 5, result 3 gives 3, result 7 gives
// -2 and WAIT_ABANDONED_0 + 2 gives -5. The special values are tested first because they too lie
// above the range of slots and would otherwise end up as -1.
int32_t TkyxMediaServerThreadState::WaitResultToSignalIndex(uint32_t AWaitResult, uint32_t ACount) {
  if (AWaitResult == WAIT_FAILED) return -1;
  if (AWaitResult == WAIT_TIMEOUT) return -2;
  if (AWaitResult >= WAIT_ABANDONED_0 && AWaitResult < WAIT_ABANDONED_0 + MAXIMUM_WAIT_OBJECTS)
    return -3 - int32_t(AWaitResult - WAIT_ABANDONED_0);
  if (AWaitResult >= WAIT_OBJECT_0 + MAXIMUM_WAIT_OBJECTS) return -1;
  if (AWaitResult >= ACount) return -2;
  return int32_t(AWaitResult);
}

TkyxMediaServerThreadSignal TkyxMediaServerThreadState::WaitForSignal(uint32_t ATimeout) {
  const int32_t index = WaitResultToSignalIndex(FWaitSet.Wait(ATimeout), FSignalCount);
  if (index < 0) return index;
  // Read before any reordering: the slot is valid only for the array order that this wait used.
  const TkyxMediaServerThreadSignal signal = FSignalHandlers[size_t(index)];
  const int32_t groupIndex = _tHandlerRef::Of(signal).GroupIndex;
  // The control group keeps position 0 and is not rotated, which is why the search below can start
  // at position 1. A stream group that is last already needs no move either.
  if (FSignalGroups[size_t(groupIndex)]->FStreamId < 0 || FSignalGroupsIndex.back() == groupIndex) return signal;
  // The group just served goes last, so that the others' set events win the
  // next wait; the arrays are rewritten in place.
  size_t position = 1;
  while (FSignalGroupsIndex[position] != groupIndex) ++position;
  // Closes the gap by moving the later groups one place forward. When group 1 was served, the
  // order 0, 1, 2, 3 becomes 0, 2, 3, 1.
  for (; position + 1 < FSignalGroupsIndex.size(); ++position)
    FSignalGroupsIndex[position] = FSignalGroupsIndex[position + 1];
  FSignalGroupsIndex.back() = groupIndex;
  FlatFill();
  // The wait set has to follow the flat arrays slot for slot, otherwise the next wait result would
  // be looked up as the signal of a different handler.
  for (size_t i = 0; i < FSignalEvents.size(); ++i) FWaitSet.EventSet(i, FSignalEvents[i]);
  return signal;
}

// Finds the handler by its group's fixed index, not by its slot in the wait, so a signal stays
// valid after WaitForSignal has reordered the slots. The codes for timeout and failure must be
// filtered out by the caller; they fail the first assertion.
void TkyxMediaServerThreadState::SignalProcess(TkyxMediaServerThreadSignal ASignal) {
  const _tHandlerRef ref = _tHandlerRef::Of(ASignal);
  KYX_ASSERT(ref.GroupIndex >= 0);
  KYX_ASSERT(size_t(ref.GroupIndex) < FSignalGroups.size());
  const _tSignalsGroup* group = FSignalGroups[size_t(ref.GroupIndex)];
  KYX_ASSERT(ref.Handler >= 0);
  KYX_ASSERT(size_t(ref.Handler) < group->FHandlers.size());
  group->FHandlers[size_t(ref.Handler)]->SignalProcess();
}

// Runs through the handlers in list order. A handler may throw when its processor does not reach
// the state, and the exception then ends the loop and goes to the caller.
void TkyxMediaServerThreadState::ServerStateHandle(TkyxMediaServerState AState) {
  for (auto* handler : FStreamHandlers) handler->ServerStateHandle(AState);
}

void TkyxMediaServerThreadState::StateOutdatedSet(TkyxMediaServerThreadState* AValue) {
  // Accepts a first outdated state or the one already held. Replacing or clearing it goes through
  // StateOutdatedPurge, so that the state held here, which this object owns, is not lost without
  // being deleted.
  KYX_ASSERT(AValue == FStateOutdated || (FStateOutdated == nullptr && AValue != nullptr));
  FStateOutdated = AValue;
}

void TkyxMediaServerThreadState::StateOutdatedPurge() {
  TkyxMediaServerThreadState* outdated = FStateOutdated;
  // Cleared before the delete, so that a further call finds nothing left to delete.
  FStateOutdated = nullptr;
  delete outdated;
}

// --- Stream handler -----------------------------------------------------------------

TkyxMediaServerThreadStreamHandler::TkyxMediaServerThreadStreamHandler(
    const IRef<IkyxMediaStreamProcessor>& AProcessor, TkyxMediaServerThread* AController, int32_t ABufferCount,
    int32_t AFramesPerBuffer, double APartBufferDurationMin__ms) {
  KYX_ASSERT(AProcessor);
  KYX_ASSERT(AController != nullptr);
  // Set before the context is created, because the context's constructor copies the controller
  // from here.
  FController = AController;
  // For the buffer count, the frames and the part duration, -1 asks for the server's default.
  const int32_t count = ABufferCount == -1 ? AController->BufferCountDefault() : ABufferCount;
  const int32_t frames = AFramesPerBuffer == -1 ? AController->FramesPerBufferDefault() : AFramesPerBuffer;
  double partMin = APartBufferDurationMin__ms;
  if (partMin == -1.0) {
    partMin = AController->PartBufferDurationMinDefault__ms();
    // A buffer size chosen by the caller caps the default minimum duration at the length of one
    // buffer: 480 frames at 48000 Hz last 480 * 1000 / 48000 = 10 ms, so a default of 20 becomes
    // 10 and a default of 3 stays. The product is checked because it leaves 32 bits from 2147484
    // frames upwards. A duration given by the caller is used as it is.
    if (AFramesPerBuffer != -1) {
      int32_t product = 0;
      if (__builtin_mul_overflow(frames, int32_t(1000), &product)) throw EIntOverflow("Integer overflow");
      partMin = std::min(partMin, double(product) / AController->SampleRateDefault__Hz());
    }
  }
  // Negative values have to stop here, since the casts below would turn them into huge unsigned
  // ones. A zero passes and is rejected by the assertions of the context.
  if (count < 0 || frames < 0) throw ERangeError("Range check error");
  // Starts out set, because no buffer is pending yet; Buffers_IOPendingNotify switches it from
  // then on.
  FhEvent_BuffersIdle = std::make_unique<TEvent>(true, true);
  FContext = new TkyxMediaServerStreamHandlerContext(this, uint32_t(count), uint32_t(frames), partMin);
  try {
    // The processor may already call BufferAdd on the context from within Initialize, which fills
    // FBuffers while this constructor is still running.
    const HRESULT result = AProcessor->Initialize(IRef<IkyxMediaStreamProcessorContext>(FContext));
    OleCheck(result);
  } catch (...) {
    // Nothing of the handler stays behind: the buffers the processor
    // registered before failing go, and the context answers no more.
    for (auto* buffer : FBuffers) buffer->Disconnect();
    FBuffers.clear();
    FContext->OwnerDestroyedNotify();
    FContext = nullptr;
    throw;
  }
  // Stored only after a successful Initialize. Until then the buffers and ServerStateHandle find
  // no processor and leave it alone.
  FProcessor = AProcessor;
  FServerStateLast_.store(CServerStateNone, std::memory_order_release);
  FServerStateNotifyCount = 1;
}

TkyxMediaServerThreadStreamHandler::~TkyxMediaServerThreadStreamHandler() {
  // The processor is finalised first, while the context still answers, so that it can take its own
  // buffers back through BufferRemove. Buffers it leaves behind are disconnected afterwards, and
  // the context is cut off last. If the processor keeps a reference to the context, its later
  // buffer and state calls get E_ACCESSDENIED.
  if (FProcessor && FContext != nullptr) FProcessor->Finalize(IRef<IkyxMediaStreamProcessorContext>(FContext));
  FServerStateNotifyCount = 1;
  std::vector<TkyxMediaServerThreadStreamBuffer*> buffers;
  // Moved to a local list, so that nothing called during the loop can change the list being
  // walked.
  buffers.swap(FBuffers);
  for (auto* buffer : buffers) buffer->Disconnect();
  if (FContext != nullptr) FContext->OwnerDestroyedNotify();
  FContext = nullptr;
}

int32_t TkyxMediaServerThreadStreamHandler::BufferCount() const { return int32_t(FBuffers.size()); }

// Handler k of the result belongs to buffer k. A signal set built from the list can hold a buffer
// longer than FBuffers does; Process copes with that by looking for the owner first.
TkyxMediaServerThreadState::TSignalHandlers TkyxMediaServerThreadStreamHandler::SignalsGet() {
  TkyxMediaServerThreadState::TSignalHandlers signals;
  signals.reserve(FBuffers.size());
  for (auto* buffer : FBuffers) signals.emplace_back(buffer);
  return signals;
}

HRESULT TkyxMediaServerThreadStreamHandler::BuffersNotify(const TkyxMediaServerStreamHandlerBufferNotify& AProc) {
  if (!AProc.Assigned()) return E_INVALIDARG;
  // Walks by index and reads the size again on each pass, so a callback that changes the list
  // leaves no stale iterator behind.
  for (size_t i = 0; i < FBuffers.size(); ++i) AProc(FBuffers[i], int32_t(i));
  return S_OK;
}

int32_t TkyxMediaServerThreadStreamHandler::Buffers_IOPendingNotify(bool APending) {
  // Both branches yield the count after the change. Only the edges touch the event: with two
  // buffers, the counts 1, 2, 1, 0 reset it at the first step and set it at the last.
  const int32_t n = APending ? FBuffers_IOPending.fetch_add(1, std::memory_order_acq_rel) + 1
                             : FBuffers_IOPending.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n == 0)
    FhEvent_BuffersIdle->SetEvent();
  else if (APending && n == 1)
    FhEvent_BuffersIdle->ResetEvent();
  return n;
}

bool TkyxMediaServerThreadStreamHandler::WaitForBuffersIdle(uint32_t AdwTimeout__ms) {
  // Anything but a timeout counts as idle, so false means that buffers were still pending when the
  // time ran out.
  return FhEvent_BuffersIdle->WaitFor(AdwTimeout__ms) != wrTimeout;
}

void TkyxMediaServerThreadStreamHandler::BufferActivateProc(TkyxMediaServerThreadStreamBuffer* ABuffer, int32_t) {
  ABuffer->Activate();
}

void TkyxMediaServerThreadStreamHandler::BufferNotifyProcessedProc(TkyxMediaServerThreadStreamBuffer* ABuffer,
                                                                   int32_t) {
  ABuffer->NotifyProcessed();
}

uint32_t TkyxMediaServerThreadStreamHandler::ServerStateLastSet(uint32_t AState) {
  // A change away from the stopped state while a stop is under way is reported but not refused:
  // the exchange at the end stores the new state all the same.
  if (FStopPendingCount.load(std::memory_order_acquire) > 0 && AState != kyxmssStopped) {
    // Reported on the main thread without waiting for it: the server thread
    // must not stand still behind a message box.
    try {
      AssertFailed("Invalid state transition", __FILE__, __LINE__);
    } catch (const std::exception&) {
      // The assertion is raised and caught on the spot to get a complete exception object. The
      // exception_ptr keeps it alive for the report, which may run on the main thread long after
      // this call has returned.
      std::exception_ptr error = std::current_exception();
      auto report = [error] {
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          ApplicationExceptionHandlerGet()->HandleException(e);
        }
      };
      if (IsMainThread())
        report();
      else
        TThread::Queue(nullptr, report);
    }
  }
  // The previous value tells ServerStateHandle whether the stream comes from an idle state, and
  // names the discarded state in its error message.
  return FServerStateLast_.exchange(AState, std::memory_order_acq_rel);
}

// Brings the processor to AState and then compares with the state that the processor itself
// reports. S_FALSE means that nothing had to change or that the stream is stopping for good. A
// failure is returned, while an apparent success that ends in a different state raises an
// exception.
HRESULT TkyxMediaServerThreadStreamHandler::ServerStateHandle(TkyxMediaServerState AState) {
  if (_Stopping.load(std::memory_order_acquire) && ServerStateLast() == kyxmssStopped && AState != kyxmssStopped)
    return S_FALSE;
  // Counts the calls in progress, nested ones and those of other threads alike; a value above 1
  // tells this call that it is not alone.
  const int32_t pending = FServerStateHandlePendingCount.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (AState == kyxmssStopped) FStopPendingCount.fetch_add(1, std::memory_order_acq_rel);
  // Takes both counters back on every way out, including the early return and the exceptions
  // below. A count left behind would make later calls look nested or a stop look pending.
  struct TCountersRestore {
    TkyxMediaServerThreadStreamHandler* Self;
    TkyxMediaServerState State;
    ~TCountersRestore() {
      Self->FServerStateHandlePendingCount.fetch_sub(1, std::memory_order_acq_rel);
      if (State == kyxmssStopped) Self->FStopPendingCount.fetch_sub(1, std::memory_order_acq_rel);
    }
  } restore{this, AState};

  HRESULT result = E_UNEXPECTED;
  if (AState == ServerStateLast()) {
    // A repeated state does not reach the processor; it is only counted, for the check on nested
    // calls further down.
    ++FServerStateNotifyCount;
    result = S_FALSE;
  } else {
    // On the server thread a call that overlaps a pending stop may not start another state. It
    // returns before the last state is touched.
    const bool onServer = FController != nullptr && FController->IsServerThread();
    if (pending > 1 && onServer && FStopPendingCount.load(std::memory_order_acquire) > 0 && AState != kyxmssStopped)
      return E_UNEXPECTED;
    // Stored before the processor is called, so that a nested call with the same state takes the
    // branch for repeated states instead of calling the processor again.
    const uint32_t prev = ServerStateLastSet(AState);
    FServerStateNotifyCount = 1;
    result = FProcessor ? FProcessor->ServerStateHandle(AState) : E_ACCESSDENIED;
    if (SUCCEEDED(result)) {
      // Any previous state other than paused or running counts as idle, also the initial one.
      // Buffers are activated only on the step from idle to paused, and only after the processor
      // has accepted it; going from running back to paused does not activate them again.
      const bool fromIdle = prev != kyxmssPaused && prev != kyxmssRunning;
      if (fromIdle && AState == kyxmssPaused)
        BuffersNotify(TkyxMediaServerStreamHandlerBufferNotify::Of(this, &TkyxMediaServerThreadStreamHandler::BufferActivateProc));
      // Gives buffers up to 20 ms to finish; a timeout is not an error here. The server thread
      // skips this, since the wait would hold up the very thread whose Process clears the pending
      // flags.
      if ((AState == kyxmssStopped || (fromIdle && AState == kyxmssPaused)) && FController != nullptr && !onServer) {
        FController->SynchronizeCallsServe();
        WaitForBuffersIdle(20);
      }
    }
  }

  // The processor's own word on its state wins.
  if (!FProcessor) return result;
  const TkyxMediaServerState reported = FProcessor->ServerStateLastGet();
  if (reported == AState) return result;
  // A nested repeat may see the processor still on its way: the outer call has stored paused, the
  // processor is working on it, and an inner call for paused finds the old state reported. With a
  // notify count of 2 and two calls pending the mismatch is left for the outer call to judge.
  if (result == S_FALSE && FServerStateNotifyCount > 1 &&
      FServerStateHandlePendingCount.load(std::memory_order_acquire) > 1)
    return result;
  // The stored state is corrected before the failure is returned or raised, so the next call
  // compares with what the processor really reports.
  const uint32_t discarded = ServerStateLastSet(reported);
  if (FAILED(result)) return result;
  throw EkyxMediaServerThreadStreamStateUpdateException(
      Format("Could not turn Media Stream (\"%s\") Handler to \"%s\" state (discarded: \"%s\").",
             {FProcessor->IdentGet(), StateCaption(AState), StateCaption(discarded)}));
}

// --- Context ------------------------------------------------------------------------

TkyxMediaServerStreamHandlerContext::TkyxMediaServerStreamHandlerContext(TkyxMediaServerThreadStreamHandler* AOwner,
                                                                         uint32_t ABufferCountRequested,
                                                                         uint32_t AFramesPerBufferRequested,
                                                                         double APartBufferDurationMin_ms)
    : FBufferCountRequested(ABufferCountRequested),
      FFramesPerBufferRequested(AFramesPerBufferRequested),
      FPartBufferDurationMin_ms(APartBufferDurationMin_ms) {
  KYX_ASSERT(AOwner != nullptr);
  KYX_ASSERT(ABufferCountRequested != 0);
  KYX_ASSERT(AFramesPerBufferRequested != 0);
  // Kept as a copy so that OwnerEnter can take the stream lock without touching the owner, which
  // another thread may be deleting.
  FController = AOwner->FController;
  FSampleRateDefault__Hz = FController != nullptr ? FController->SampleRateDefault__Hz() : 48000;
  FOwner.store(AOwner, std::memory_order_release);
  // The reference that belongs to the owner; OwnerDestroyedNotify gives it back.
  _AddRef();
}

TkyxMediaServerStreamHandlerContext::~TkyxMediaServerStreamHandlerContext() {
  TkyxMediaServerThreadStreamHandler* owner = Owner();
  // Applies when the context goes while it is still linked; after OwnerDestroyedNotify there is no
  // owner left to clear.
  if (owner != nullptr && owner->FContext == this) owner->FContext = nullptr;
}

// This and the next three values are fixed at creation, so they are answered without the owner and
// without the stream lock.
uint32_t TkyxMediaServerStreamHandlerContext::BufferCountRequestedGet() { return FBufferCountRequested; }
uint32_t TkyxMediaServerStreamHandlerContext::FramesPerBufferRequestedGet() { return FFramesPerBufferRequested; }
double TkyxMediaServerStreamHandlerContext::PartBufferDurationMin_msGet() { return FPartBufferDurationMin_ms; }
int32_t TkyxMediaServerStreamHandlerContext::SampleRateDefault_HzGet() { return FSampleRateDefault__Hz; }

// On true the caller holds the stream lock with a live owner and must call OwnerLeave, which
// TOwnerLeave does for the methods below. On false no lock is held, AOwner is null and AResult is
// E_ACCESSDENIED. The first look at the owner merely saves taking the lock for a context that is
// already cut off.
bool TkyxMediaServerStreamHandlerContext::OwnerEnter(TkyxMediaServerThreadStreamHandler*& AOwner, HRESULT& AResult) {
  AOwner = Owner();
  AResult = E_ACCESSDENIED;
  if (AOwner == nullptr) return false;
  // A stream removal on another thread deletes the owner under the
  // controller's stream lock: the owner read again under it stays alive.
  if (FController != nullptr && !FController->StreamHandlersEnter()) {
    AOwner = nullptr;
    return false;
  }
  AOwner = Owner();
  if (AOwner == nullptr) {
    OwnerLeave();
    return false;
  }
  AResult = S_OK;
  return true;
}

void TkyxMediaServerStreamHandlerContext::OwnerLeave() {
  // Goes through the context's own controller pointer, because OwnerEnter also calls this when the
  // owner has turned out to be gone.
  if (FController != nullptr) FController->FStreamHandlersCS.Leave();
}

uint32_t TkyxMediaServerStreamHandlerContext::ThreadIDGet() {
  TkyxMediaServerThreadStreamHandler* owner = Owner();
  if (owner == nullptr || owner->FController == nullptr) return 0xFFFFFFFFu;
  return owner->FController->ThreadID();
}

// Registers a part buffer and hands out its ready event. The event belongs to the buffer, so it
// must not be freed by the caller or used once the buffer is gone. Exceptions are turned into
// result codes, and AhEvent_BufferReady is assigned only on success.
HRESULT TkyxMediaServerStreamHandlerContext::BufferAdd(void* ABuffer, uint32_t AFrameCount,
                                                       TEvent*& AhEvent_BufferReady) {
  TkyxMediaServerThreadStreamHandler* owner = nullptr;
  HRESULT entered;
  if (!OwnerEnter(owner, entered)) return entered;
  TOwnerLeave leave{this};
  try {
    if (AFrameCount > uint32_t(std::numeric_limits<int32_t>::max())) throw ERangeError("Range check error");
    auto* buffer = new TkyxMediaServerThreadStreamBuffer(owner, ABuffer, int32_t(AFrameCount));
    try {
      owner->FBuffers.push_back(buffer);
    } catch (...) {
      // A new buffer already carries the owner's reference; disconnecting gives that reference
      // back, so the buffer does not leak when the list cannot grow.
      buffer->Disconnect();
      throw;
    }
    AhEvent_BufferReady = buffer->hEventGet();
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const EOutOfMemory&) {
    return E_OUTOFMEMORY;
  } catch (const EOleSysError& e) {
    return e.ErrorCode();
  } catch (const EInvalidPointer&) {
    return E_POINTER;
  } catch (const EOSError& e) {
    const int32_t code = e.ErrorCode();
    // Wraps a system error code as a Win32 HRESULT: code 5 becomes 0x80070005. The low 16 bits of
    // the code are kept.
    return code == 0 ? HRESULT(0) : HRESULT(0x80070000u + (uint32_t(code) & 0xFFFFu));
  } catch (const EAssertionFailed&) {
    return E_UNEXPECTED;
  } catch (const Exception&) {
    // The first matching handler wins, so the general one has to stand last.
    return E_FAIL;
  }
}

HRESULT TkyxMediaServerStreamHandlerContext::BufferRemove(void* ABuffer) {
  TkyxMediaServerThreadStreamHandler* owner = nullptr;
  HRESULT entered;
  if (!OwnerEnter(owner, entered)) return entered;
  TOwnerLeave leave{this};
  auto& buffers = owner->FBuffers;
  // Searches from the end, so of several buffers registered at the same address the latest goes
  // first. One call removes one buffer, and S_FALSE says that none matched.
  for (size_t i = buffers.size(); i-- > 0;) {
    TkyxMediaServerThreadStreamBuffer* buffer = buffers[i];
    if (buffer->Data() != ABuffer) continue;
    // Taken off the list before Disconnect, which may delete the buffer; the list must not keep a
    // pointer to it.
    buffers.erase(buffers.begin() + std::ptrdiff_t(i));
    buffer->Disconnect();
    return S_OK;
  }
  return S_FALSE;
}

HRESULT TkyxMediaServerStreamHandlerContext::ProcessorResetBegin(const IRef<IkyxMediaStreamProcessor>& AProcessor,
                                                                 TkyxMediaStreamConnectionState,
                                                                 TkyxMediaStreamConnectionState) {
  TkyxMediaServerThreadStreamHandler* owner = nullptr;
  HRESULT entered;
  if (!OwnerEnter(owner, entered)) return entered;
  TOwnerLeave leave{this};
  try {
    // On the server thread a busy stream lock refuses the deactivation; the
    // caller learns that the stream still runs.
    if (owner->FController->StreamStateNotify(AProcessor, false) == E_ACCESSDENIED) return E_ACCESSDENIED;
  } catch (const EkyxMediaServerThreadStreamStateUpdateException&) {
    return E_ABORT;
  }
  // The stream is deactivated at this point. The other outcomes are E_ACCESSDENIED when the
  // context is cut off or the lock is refused, and E_ABORT when the processor did not reach the
  // requested state.
  return S_FALSE;
}

HRESULT TkyxMediaServerStreamHandlerContext::ProcessorResetEnd(const IRef<IkyxMediaStreamProcessor>& AProcessor,
                                                               TkyxMediaStreamConnectionState AStateFrom,
                                                               TkyxMediaStreamConnectionState AStateTo) {
  TkyxMediaServerThreadStreamHandler* owner = nullptr;
  HRESULT entered;
  if (!OwnerEnter(owner, entered)) return entered;
  TOwnerLeave leave{this};
  // Paused and running both count as active. Going from stopped to running therefore starts the
  // stream again below, while paused to running just passes on the notification.
  const auto active = [](TkyxMediaStreamConnectionState AState) {
    return AState == kyxmscsPaused || AState == kyxmscsRunning;
  };
  if (active(AStateTo) && !active(AStateFrom)) {
    // A processor that gave up its buffers during the reset is initialised again with this same
    // context, so that it can register new ones before the stream is activated.
    if (owner->BufferCount() == 0 && AProcessor) AProcessor->Initialize(IRef<IkyxMediaStreamProcessorContext>(this));
    owner->FController->StreamStateNotify(AProcessor, true);
  }
  // Enters the owner a second time while this method still holds the stream lock, so the lock must
  // admit the thread that already has it.
  return ProcessorStateNotify(AProcessor, AStateFrom, AStateTo);
}

HRESULT TkyxMediaServerStreamHandlerContext::ProcessorStateNotify(const IRef<IkyxMediaStreamProcessor>& AProcessor,
                                                                  TkyxMediaStreamConnectionState AStateFrom,
                                                                  TkyxMediaStreamConnectionState AStateTo) {
  TkyxMediaServerThreadStreamHandler* owner = nullptr;
  HRESULT entered;
  if (!OwnerEnter(owner, entered)) return entered;
  TOwnerLeave leave{this};
  if (!AProcessor) return E_INVALIDARG;
  const HRESULT result = AProcessor->ConnectionStateNotify(AStateFrom, AStateTo);
  // After a break straight from running to disconnected, the ready events are set by hand. The
  // server thread then gets a turn for the buffers, in which Process clears their pending flags,
  // without relying on a further signal from the processor.
  if (AStateFrom == kyxmscsRunning && AStateTo == kyxmscsDisconnected)
    owner->BuffersNotify(
        TkyxMediaServerStreamHandlerBufferNotify::Of(owner, &TkyxMediaServerThreadStreamHandler::BufferNotifyProcessedProc));
  return result;
}

void TkyxMediaServerStreamHandlerContext::OwnerDestroyedNotify() {
  // The exchange lets one caller take the owner, so the owner's reference is released once even if
  // this is called again. The context may be deleted by that release, so nothing may follow it.
  TkyxMediaServerThreadStreamHandler* owner = FOwner.exchange(nullptr, std::memory_order_acq_rel);
  if (owner == nullptr) return;
  _Release();
}

// --- Stream buffer ------------------------------------------------------------------

TkyxMediaServerThreadStreamBuffer::TkyxMediaServerThreadStreamBuffer(TkyxMediaServerThreadStreamHandler* AOwner,
                                                                     void* ABuffer, int32_t AFrameCount) {
  KYX_ASSERT(AOwner != nullptr);
  KYX_ASSERT(AFrameCount >= 1);
  FhEvent_BufferReady = std::make_unique<TEvent>(false, false);
  FFrameCount = AFrameCount;
  FData.store(ABuffer, std::memory_order_release);
  FOwner.store(AOwner, std::memory_order_release);
  // The owner's reference, given back by Disconnect. A signal set can keep the buffer alive beyond
  // that.
  _AddRef();
  // Counted last: if anything above throws, the destructor does not run and could not take the
  // count back.
  GBufferLiveCount.fetch_add(1, std::memory_order_acq_rel);
}

TkyxMediaServerThreadStreamBuffer::~TkyxMediaServerThreadStreamBuffer() {
  // The owner's reference is gone, so the buffer is disconnected already.
  GBufferLiveCount.fetch_sub(1, std::memory_order_acq_rel);
}

int32_t TkyxMediaServerThreadStreamBuffer::LiveCount() { return GBufferLiveCount.load(std::memory_order_acquire); }

void TkyxMediaServerThreadStreamBuffer::PendingSet(bool APending) {
  // One exchange decides which side changes the flag: a removal of the
  // buffer and the server thread's Process may both find it set, and only
  // the one that took it counts (no check can hold across two threads).
  if (FPending.exchange(APending, std::memory_order_acq_rel) == APending) return;
  TkyxMediaServerThreadStreamHandler* owner = Owner();
  if (owner != nullptr) owner->Buffers_IOPendingNotify(APending);
}

void TkyxMediaServerThreadStreamBuffer::Activate() {
  void* data = Data();
  KYX_ASSERT(data != nullptr);
  TkyxMediaServerThreadStreamHandler* owner = Owner();
  if (owner == nullptr || !owner->FProcessor) return;
  const HRESULT result = owner->FProcessor->BufferActivate(FFrameCount, data);
  // CkyxMediaStream_BufferNotPending is a success code too, but tells that no transfer is under
  // way for this buffer, so it must not count as pending. Counting it would keep the idle event
  // reset and make WaitForBuffersIdle run into its timeout.
  if (SUCCEEDED(result) && result != CkyxMediaStream_BufferNotPending && !FPending) PendingSet(true);
}

void TkyxMediaServerThreadStreamBuffer::Process() {
  // The owner is cleared before the stream's processor lets go of the
  // buffer's memory; a set that still holds the buffer then finds none.
  TkyxMediaServerThreadStreamHandler* owner = Owner();
  if (owner == nullptr) return;
  // The ready event reports the end of the previous transfer, so its pending flag goes before the
  // processor is asked for the next one.
  if (FPending) PendingSet(false);
  // Looked up again, because a removal on another thread may have disconnected the buffer since
  // the first look.
  owner = Owner();
  if (owner == nullptr) return;
  const HRESULT result =
      owner->FProcessor ? owner->FProcessor->BufferProcess(FFrameCount, Data()) : E_UNEXPECTED;
  if (SUCCEEDED(result) && result != CkyxMediaStream_BufferNotPending) PendingSet(true);
}

void TkyxMediaServerThreadStreamBuffer::NotifyProcessed() { FhEvent_BufferReady->SetEvent(); }

void TkyxMediaServerThreadStreamBuffer::Disconnect() {
  TkyxMediaServerThreadStreamHandler* owner = Owner();
  if (owner == nullptr) return;
  // Must come before the owner is cleared: PendingSet reaches the handler's counter through the
  // owner, and a missed decrement would leave the stream looking busy. A second call to Disconnect
  // ends at the test above, so the reference is released once.
  if (FPending) PendingSet(false);
  FData.store(nullptr, std::memory_order_release);
  FOwner.store(nullptr, std::memory_order_release);
  _Release();
}

TEvent* TkyxMediaServerThreadStreamBuffer::hEventGet() { return FhEvent_BufferReady.get(); }

std::string TkyxMediaServerThreadStreamBuffer::NameGet() {
  char text[48];
  // Shows the current data address, which is null after Disconnect.
  std::snprintf(text, sizeof(text), "Buffer{%p}", Data());
  return text;
}

void TkyxMediaServerThreadStreamBuffer::SignalProcess() { Process(); }

// --- Position query -----------------------------------------------------------------

TkyxMediaServerThread_QueryStreamPositions::TkyxMediaServerThread_QueryStreamPositions(
    std::string AName, TkyxTimeCounterClass ATimeCounter)
    : FImpl(std::move(AName)),
      FhEvent_Done(std::make_unique<TEvent>(false, false)),
      FTimeCounter(ATimeCounter != nullptr ? ATimeCounter : TkyxTimeCounter_PerformanceCounter::ClassRef()) {}

TkyxMediaServerThread_QueryStreamPositions::~TkyxMediaServerThread_QueryStreamPositions() {
  // A running query holds this lock until its answer has arrived, so taking it here waits for that
  // query to end. FDoneClosed is set under the same lock.
  TCriticalSectionGuard guard(FcsParams);
  // A registered query cannot be left waiting for good; report it instead of
  // raising from a destructor.
  if (FPParams.load(std::memory_order_acquire) != nullptr)
    std::fputs("TkyxMediaServerThread_QueryStreamPositions destroyed with a query registered\n", stderr);
  FDoneClosed = true;
}

TEvent* TkyxMediaServerThread_QueryStreamPositions::hEventGet() { return FImpl.hEventGet(); }
std::string TkyxMediaServerThread_QueryStreamPositions::NameGet() { return FImpl.NameGet(); }

// Runs on the requesting thread: it fills a parameter block, lets SignalProcess read the positions
// on the server thread and then aligns them to one moment. The lock admits one query at a time and
// is held during the wait. APositions and AResults must already have one entry per processor.
HRESULT TkyxMediaServerThread_QueryStreamPositions::QueryStreamPositions(
    TkyxStreamPositionKind AKind, const TkyxMediaStreamProcessorArray& AProcessors, std::vector<int64_t>& APositions,
    std::vector<HRESULT>& AResults) {
  TkyxMediaServerThread_QueryStreamPositions_Params params;
  HRESULT result = QueryStreamPositions_ParamsSetup(params, AKind, AProcessors, APositions, AResults);
  if (FAILED(result)) return result;
  {
    TCriticalSectionGuard guard(FcsParams);
    if (FDoneClosed) {
      result = E_ACCESSDENIED;
    } else if (FPParams.load(std::memory_order_acquire) != nullptr) {
      result = E_UNEXPECTED;
    } else {
      // The block lives on this thread's stack. It is published before the event is set, so that
      // the server thread finds it, and withdrawn before this method returns.
      FPParams.store(&params, std::memory_order_release);
      FImpl.hEventGet()->SetEvent();
      // Waits without a limit for SignalProcess, so the caller must not be the thread that runs
      // it: that thread would wait for itself.
      result = FhEvent_Done->WaitFor(INFINITE) == wrSignaled ? S_OK : E_FAIL;
      FPParams.store(nullptr, std::memory_order_release);
    }
  }
  if (FAILED(result)) return result;
  return QueryStreamPositions_ResultsProcess(params, APositions, AResults);
}

HRESULT TkyxMediaServerThread_QueryStreamPositions::QueryStreamPositions_ParamsSetup(
    TkyxMediaServerThread_QueryStreamPositions_Params& AParams, TkyxStreamPositionKind AKind,
    const TkyxMediaStreamProcessorArray& AProcessors, const std::vector<int64_t>& APositions,
    const std::vector<HRESULT>& AResults) {
  if (AProcessors.empty() || APositions.size() != AProcessors.size() || AResults.size() != AProcessors.size())
    return E_INVALIDARG;
  AParams.PositionKind = AKind;
  AParams._tsTicksPerMilliSecond = FTimeCounter->QueryFrequency__TicsPerMilliSecond();
  AParams._tsQueryStarted = FTimeCounter->QueryTickCount();
  AParams.Processors = AProcessors;
  AParams.Positions.assign(AProcessors.size(), 0);
  AParams.Results.assign(AProcessors.size(), S_OK);
  AParams._tsPositionQueried.assign(AProcessors.size(), 0);
  return S_OK;
}

HRESULT TkyxMediaServerThread_QueryStreamPositions::QueryStreamPositionsInternal(
    TkyxMediaServerThread_QueryStreamPositions_Params& AParams) {
  const size_t count = AParams.Processors.size();
  if (AParams.Positions.size() != count || AParams.Results.size() != count) return E_INVALIDARG;
  AParams._tsExecutionStarted = FTimeCounter->QueryTickCount();
  // The current I/O time is taken from the first stream that delivers it and used for the others
  // as well, so positions by up time refer to one common moment.
  bool ioCurrentRead = false;
  double ioCurrent = 0;
  for (size_t i = 0; i < count; ++i) {
    IkyxMediaStreamProcessor* processor = AParams.Processors[i].get();
    if (processor == nullptr) {
      AParams.Results[i] = E_INVALIDARG;
      AParams.Positions[i] = 0;
      continue;
    }
    const IRef<IkyxMediaStreamStatistics> statistics = processor->StatisticsGet();
    switch (AParams.PositionKind) {
      case spkRealTime: {
        int64_t position = 0;
        AParams.Results[i] = statistics ? statistics->StreamingPositionCurrent__framesGetSafe(position) : E_POINTER;
        AParams.Positions[i] = position;
        break;
      }
      case spkFramesProcessed: {
        const int64_t frames = statistics ? statistics->FrameCountProcessedGet() : -1;
        AParams.Positions[i] = frames;
        // A negative frame count stands for no value and makes the entry fail; missing statistics
        // take the same way through -1.
        AParams.Results[i] = frames < 0 ? E_FAIL : S_OK;
        break;
      }
      case spkByUpTime: {
        HRESULT result = S_OK;
        if (!statistics) result = E_POINTER;
        if (SUCCEEDED(result) && !ioCurrentRead) {
          result = statistics->TimeIOCurrent__msGet(ioCurrent);
          ioCurrentRead = SUCCEEDED(result);
        }
        double started = 0;
        uint32_t rate = 0;
        if (SUCCEEDED(result)) {
          result = statistics->TimeIOStarted__msGet(started);
          if (SUCCEEDED(result)) {
            rate = statistics->StreamingSampleRateGet();
            if (rate == 0) result = E_UNEXPECTED;
          }
        }
        AParams.Results[i] = result;
        // Elapsed milliseconds times the rate: a current time of 1500, a start at 500 and 48000 Hz
        // give 1000 * 48000 / 1000 = 48000 frames, rounded to the nearest whole frame.
        AParams.Positions[i] =
            FAILED(result) ? 0 : int64_t(std::nearbyint((ioCurrent - started) * double(rate) / 1000.0));
        break;
      }
      default:
        AParams.Results[i] = E_INVALIDARG;
        AParams.Positions[i] = 0;
        break;
    }
    // The moment of this one reading; QueryStreamPositions_ResultsProcess uses the distance to
    // stream 0 to correct the position.
    AParams._tsPositionQueried[i] = FTimeCounter->QueryTickCount();
  }
  AParams._tsExecutionDone = FTimeCounter->QueryTickCount();
  return S_OK;
}

HRESULT TkyxMediaServerThread_QueryStreamPositions::QueryStreamPositions_ResultsProcess(
    TkyxMediaServerThread_QueryStreamPositions_Params& AParams, std::vector<int64_t>& APositions,
    std::vector<HRESULT>& AResults) {
  size_t succeeded = 0;
  const size_t count = APositions.size();
  for (size_t i = 0; i < count; ++i) {
    APositions[i] = AParams.Positions[i];
    AResults[i] = AParams.Results[i];
    if (SUCCEEDED(AResults[i])) ++succeeded;
  }
  // Stream 0 is the reference and keeps its position. Without a valid reading of stream 0 there is
  // no common moment, and the positions stay as read.
  for (size_t i = 1; i < count; ++i) {
    if (FAILED(AResults[i]) || FAILED(AResults[0]) || !AParams.Processors[i]) continue;
    const IRef<IkyxMediaStreamStatistics> statistics = AParams.Processors[i]->StatisticsGet();
    const uint32_t rate = statistics ? statistics->StreamingSampleRateGet() : 0;
    if (rate == 0) continue;
    // The frames stream i advanced between the reading of stream 0 and its
    // own: every position then refers to the moment stream 0 was read.
    const double x = double(rate) * double(AParams._tsPositionQueried[i] - AParams._tsPositionQueried[0]) /
                     AParams._tsTicksPerMilliSecond / 1000.0;
    // With 10000 ticks per millisecond, a stream read 20000 ticks after stream 0 at 48000 Hz has
    // moved on by 48000 * 20000 / 10000 / 1000 = 96 frames, which are subtracted. Less than one
    // frame changes nothing.
    if (x >= 1) APositions[i] -= int64_t(std::floor(x));
  }
  AParams._tsQueryDone = FTimeCounter->QueryTickCount();
  // S_OK when every stream was read, S_FALSE when some were, E_FAIL when none was; AResults tells
  // which ones failed.
  if (succeeded == count) return S_OK;
  return succeeded > 0 ? S_FALSE : E_FAIL;
}

void TkyxMediaServerThread_QueryStreamPositions::SignalProcess() {
  // The requester waits for the event whatever the reading does; a
  // processor's statistics may raise.
  struct TDone {
    TEvent& Event;
    ~TDone() { Event.SetEvent(); }
  } done{*FhEvent_Done};
  // The acquire load pairs with the release store in QueryStreamPositions, so the fields filled in
  // by the requesting thread are visible here.
  TkyxMediaServerThread_QueryStreamPositions_Params* params = FPParams.load(std::memory_order_acquire);
  if (params != nullptr) QueryStreamPositionsInternal(*params);
}

}  // namespace kyx
