// Signal sets, stream handlers, their context, part buffers and the position
// query, on the test thread with fake processors (no server loop running).

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "lib/MediaServer/kyxMediaServerCore_Thread.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/ComObj.h"
#include "platform/rtl/Dispatcher.h"
#include "platform/rtl/WaitCodes.h"
#include "tests/lib/MediaServer/kyxMediaServerFakes.h"
#include "tests/support/AllocationGuard.h"

namespace kyx::test {
namespace {

using TSignals = TkyxMediaServerThreadState::TSignalHandlers;

// Signal target shared by the handlers of a set. A test reads Count to see whether a handler
// really ran, as opposed to its event merely being reported by a wait.
struct TFireCounter : TObject {
  std::atomic<int> Count{0};
  void Fire() { ++Count; }
};

// Builds ACount handlers named APrefix0, APrefix1 and so on, which all fire the same counter. Each
// one refers to ACounter by address, so the counter has to outlive the returned signals and any
// set built from them.
TSignals ProcSignals(TFireCounter& ACounter, int ACount, const std::string& APrefix) {
  TSignals signals;
  for (int i = 0; i < ACount; ++i)
    signals.emplace_back(new TkyxMediaServerThreadSignalHandler_Proc(
        TkyxMediaServerThreadSignalHandlerProc::Of(&ACounter, &TFireCounter::Fire), APrefix + std::to_string(i)));
  return signals;
}

// --- Signal set ---------------------------------------------------------------------

TEST(kyxMediaServerThreadState, WaitResultToSignalIndexMapsRawCodes) {
  // Raw is the code returned by the wait, Count the number of handles waited on, and Expected a
  // signal index from 0 or a negative code.
  struct TCase {
    uint32_t Raw;
    uint32_t Count;
    int32_t Expected;
  };
  // An abandoned wait at position n gives -3 - n, so n = 5 gives -8; n = 63 still gives -66
  // although only 7 handles were waited on. A timeout gives -2. A plain index at or above Count
  // but below 64 also counts as -2, as 7 and 63 of 7 show, while 64 and 200 give -1 like a failed
  // wait.
  const TCase cases[] = {
      {WAIT_OBJECT_0, 7, 0},         {WAIT_OBJECT_0 + 6, 7, 6}, {WAIT_OBJECT_0 + 62, 63, 62},
      {WAIT_ABANDONED_0 + 5, 7, -8}, {WAIT_ABANDONED_0, 7, -3}, {WAIT_ABANDONED_0 + 63, 7, -66},
      {WAIT_FAILED, 7, -1},          {WAIT_TIMEOUT, 7, -2},     {200, 7, -1},
      {7, 7, -2},                    {63, 7, -2},               {64, 63, -1},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TkyxMediaServerThreadState::WaitResultToSignalIndex(c.Raw, c.Count), c.Expected) << "raw " << c.Raw;
}

// A reference carries the group in the low 16 bits and the handler's index above them. Group 3,
// handler 5 becomes 5 * 65536 + 3 = 327683, and Of() splits it again.
TEST(kyxMediaServerThreadState, HandlerRefPacksGroupLowAndSignalHigh) {
  const TkyxMediaServerThreadState::_tHandlerRef ref{3, 5};
  EXPECT_EQ(ref.Signal(), (5 << 16) | 3);
  const auto back = TkyxMediaServerThreadState::_tHandlerRef::Of(ref.Signal());
  EXPECT_EQ(back.GroupIndex, 3);
  EXPECT_EQ(back.Handler, 5);
  TFireCounter counter;
  std::vector<TkyxMediaServerThreadState::_tSignalsGroup*> groups;
  TkyxMediaServerThreadState::_tSignalsGroup group(ProcSignals(counter, 1, "s"), 0, &groups);
  EXPECT_EQ(group.FIndex, 0);
  // 40000 is above 32767, the largest value of a signed 16-bit half. Shifted up by 16 it would
  // leave the range of a positive int32, and negative values are kept for the wait's timeout and
  // failure codes.
  EXPECT_THROW(group.HandlerRef(40000), ERangeError);
}

// Works at the limit of one wait: 7 control signals and 14 streams of 4 make 7 + 56 = 63. The
// groups number 15 because the control signals form group 0 ahead of the streams.
TEST(kyxMediaServerThreadState, SixtyThreeSignalsBuildOneMoreFails) {
  TFireCounter counter;
  const TSignals control = ProcSignals(counter, 7, "c");
  std::vector<TSignals> streams;
  for (int i = 0; i < 14; ++i) streams.push_back(ProcSignals(counter, 4, "b"));
  {
    TkyxMediaServerThreadState set(control, streams, {});
    EXPECT_EQ(set.SignalCount(), 63u);
    EXPECT_EQ(set.SignalGroupsIndex().size(), 15u);
  }
  // The last stream now has 5 signals, for a total of 64, and the constructor refuses the set
  // instead of dropping a signal.
  streams.back().push_back(ProcSignals(counter, 1, "x")[0]);
  EXPECT_THROW(TkyxMediaServerThreadState(control, streams, {}), EAssertionFailed);
  // A stream without a registered buffer cannot be part of a set.
  std::vector<TSignals> withEmpty{ProcSignals(counter, 2, "b"), TSignals{}};
  // Only 9 signals in total here, so it is the empty second stream that is refused and not the
  // size.
  EXPECT_THROW(TkyxMediaServerThreadState(control, withEmpty, {}), EAssertionFailed);
  // A list of the right length is not enough: a null handler inside it is refused as well.
  EXPECT_THROW(TkyxMediaServerThreadState(control, std::vector<TSignals>{TSignals{nullptr}}, {}), EAssertionFailed);
}

// A set with one control group of 7 signals and three stream groups of one signal each, so that
// the order of groups can be followed event by event. The set is built from the lists declared
// above it, so the order of the members matters.
class SignalSetRotation : public ::testing::Test {
protected:
  SignalSetRotation()
      : FControl(ProcSignals(FCounter, 7, "c")),
        FStreams{ProcSignals(FCounter, 1, "g1"), ProcSignals(FCounter, 1, "g2"), ProcSignals(FCounter, 1, "g3")},
        FSet(FControl, FStreams, {}) {}
  // Stream groups count from 1, as group 0 is the control group; group 1 is therefore FStreams[0].
  // The event belongs to the handler that the set also waits on, which is why setting it here
  // wakes FSet.
  TEvent* EventOfGroup(int AGroup) { return FStreams[size_t(AGroup - 1)][0]->hEventGet(); }
  std::vector<int32_t> Order() const { return FSet.SignalGroupsIndex(); }
  // Sets the group's event and lets the wait consume it, then returns the group the wait reported.
  // The handler itself is not run, since only SignalProcess does that.
  int32_t FireGroup(int AGroup) {
    EventOfGroup(AGroup)->SetEvent();
    return TkyxMediaServerThreadState::_tHandlerRef::Of(FSet.WaitForSignal(100)).GroupIndex;
  }

  TFireCounter FCounter;
  TSignals FControl;
  std::vector<TSignals> FStreams;
  TkyxMediaServerThreadState FSet;
};

// After a wait reports a stream group, that group goes to the end of the order and the others
// close up. Group 3 is already last, so nothing changes; group 1 turns 0,1,2,3 into 0,2,3,1, and
// serving it again leaves that as it is. Control signals stay in front, so streams cannot delay
// them.
TEST_F(SignalSetRotation, ServedStreamGroupMovesLastControlNeverMoves) {
  EXPECT_EQ(Order(), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(FireGroup(3), 3);
  EXPECT_EQ(Order(), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(FireGroup(1), 1);
  EXPECT_EQ(Order(), (std::vector<int32_t>{0, 2, 3, 1}));
  EXPECT_EQ(FireGroup(1), 1);
  EXPECT_EQ(Order(), (std::vector<int32_t>{0, 2, 3, 1}));
  // Signal 2 of the control group is reported as group 0, handler 2, and the order of the streams
  // stays untouched.
  FControl[2]->hEventGet()->SetEvent();
  const TkyxMediaServerThreadSignal control = FSet.WaitForSignal(100);
  EXPECT_EQ(TkyxMediaServerThreadState::_tHandlerRef::Of(control).GroupIndex, 0);
  EXPECT_EQ(TkyxMediaServerThreadState::_tHandlerRef::Of(control).Handler, 2);
  EXPECT_EQ(Order(), (std::vector<int32_t>{0, 2, 3, 1}));
  // A zero timeout only polls. The result -2 shows that each earlier wait reset the event it
  // reported, so no signal is delivered twice.
  EXPECT_EQ(FSet.WaitForSignal(0), -2);
}

// Checks that the rotation reaches the handles passed to the wait and not just the index list.
// Without it a busy stream at a low position could keep the later ones from being served.
TEST_F(SignalSetRotation, RefilledWaitArraysGiveTheOthersPrecedence) {
  EXPECT_EQ(FireGroup(1), 1);
  // Both set: the wait reports the lowest position, now group 2's.
  EventOfGroup(1)->SetEvent();
  // The order is 0,2,3,1 at this point, so group 2 wins although group 1 was set first. Group 2
  // then moves to the end, and the next wait finds group 1 still signaled.
  EventOfGroup(2)->SetEvent();
  EXPECT_EQ(TkyxMediaServerThreadState::_tHandlerRef::Of(FSet.WaitForSignal(100)).GroupIndex, 2);
  EXPECT_EQ(TkyxMediaServerThreadState::_tHandlerRef::Of(FSet.WaitForSignal(100)).GroupIndex, 1);
  // The reference names group and signal, whatever their place.
  EventOfGroup(3)->SetEvent();
  // Waiting and processing are separate steps: the counter is read after the wait and rises by one
  // only through SignalProcess.
  const TkyxMediaServerThreadSignal signal = FSet.WaitForSignal(100);
  const int before = FCounter.Count.load();
  FSet.SignalProcess(signal);
  EXPECT_EQ(FCounter.Count.load(), before + 1);
  // The groups run from 0 to 3, so group 9 does not exist. In the next check group 1 does exist
  // but holds just handler 0. Both halves of a reference are checked before a handler is called.
  EXPECT_THROW(FSet.SignalProcess(TkyxMediaServerThreadState::_tHandlerRef{9, 0}.Signal()), EAssertionFailed);
  EXPECT_THROW(FSet.SignalProcess(TkyxMediaServerThreadState::_tHandlerRef{1, 1}.Signal()), EAssertionFailed);
}

// The wait has to work without the heap, including the reordering after a served stream. Signals
// in two stream groups make the order change between the waits, and the last call covers the
// timeout path.
TEST(kyxMediaServerThreadState, WaitForSignalAllocatesNothing) {
  TFireCounter counter;
  std::vector<TSignals> streams{ProcSignals(counter, 3, "a"), ProcSignals(counter, 3, "b")};
  TkyxMediaServerThreadState set(ProcSignals(counter, 7, "c"), streams, {});
  streams[0][1]->hEventGet()->SetEvent();
  streams[1][2]->hEventGet()->SetEvent();
  // Created only once the set is built and the events are set, because building the set may
  // allocate.
  TAllocationGuard guard;
  const TkyxMediaServerThreadSignal first = set.WaitForSignal(10);
  const TkyxMediaServerThreadSignal second = set.WaitForSignal(10);
  const TkyxMediaServerThreadSignal none = set.WaitForSignal(0);
  EXPECT_EQ(guard.Allocations(), 0);
  EXPECT_GE(first, 0);
  EXPECT_GE(second, 0);
  EXPECT_EQ(none, -2);
}

// A set can carry one outdated set. Assigning the value already held is accepted, null included,
// but replacing one set by another is refused until the first has been purged.
TEST(kyxMediaServerThreadState, OutdatedSetAssignmentRules) {
  TFireCounter counter;
  auto* a = new TkyxMediaServerThreadState(ProcSignals(counter, 1, "a"), {}, {});
  auto* b = new TkyxMediaServerThreadState(ProcSignals(counter, 1, "b"), {}, {});
  TkyxMediaServerThreadState c(ProcSignals(counter, 1, "c"), {}, {});
  c.StateOutdatedSet(nullptr);  // the value it has
  c.StateOutdatedSet(a);
  c.StateOutdatedSet(a);
  // The refused set stays with the caller, which is why b can still be handed over after the
  // purge.
  EXPECT_THROW(c.StateOutdatedSet(b), EAssertionFailed);
  c.StateOutdatedPurge();
  EXPECT_EQ(c.StateOutdated(), nullptr);
  c.StateOutdatedSet(b);  // freed with c
}

// --- Stream handler and context -----------------------------------------------------

class StreamHandlerTest : public ::testing::Test {
protected:
  // Default processor: name "X", 3 buffers, 480 frames. Tests that need other values replace
  // FProcessor before they make a handler.
  void SetUp() override {
    FServer = new TkyxMediaServerThread();  // never started: the test thread requests
    FProcessor = IRef<TFakeStreamProcessor>(new TFakeStreamProcessor("X", 3, 480));
  }
  // The handler goes first because it was given the server's pointer. Deleting a null handler does
  // nothing, which covers tests that already released theirs.
  void TearDown() override {
    delete FHandler;
    delete FServer;
  }
  // Count and frames of -1, like the duration of -1.0, ask for defaults. FHandler is assigned only
  // after construction succeeds, so it keeps its previous value if the constructor raises.
  TkyxMediaServerThreadStreamHandler* MakeHandler(int32_t ACount = -1, int32_t AFrames = -1) {
    FHandler = new TkyxMediaServerThreadStreamHandler(FProcessor, FServer, ACount, AFrames, -1.0);
    return FHandler;
  }
  // Lists the states that really reached the processor, in order. Requests that the handler
  // answers by itself do not appear, so the length tells the two cases apart.
  std::vector<int64_t> StatesHandled() {
    std::vector<int64_t> states;
    for (const TFakeCall& call : FProcessor->Log().Snapshot(TFakeOp::ServerStateHandle)) states.push_back(call.Arg1);
    return states;
  }

  TkyxMediaServerThread* FServer = nullptr;
  IRef<TFakeStreamProcessor> FProcessor;
  // Owned by the fixture. A test that deletes it early has to set it to null, or TearDown would
  // delete it a second time.
  TkyxMediaServerThreadStreamHandler* FHandler = nullptr;
};

TEST_F(StreamHandlerTest, ConstructionTakesDefaultsAndRegistersBuffers) {
  // Must come before the handler is made, as the default is taken over during construction. With
  // 20 ms at 48000 Hz the requested buffer is 48 * 20 = 960 frames, not the processor's 480.
  FServer->PartBufferDurationMinDefault__msSet(20.0);
  auto* h = MakeHandler();
  EXPECT_EQ(h->BufferCount(), 3);
  EXPECT_EQ(h->ServerStateLast(), TkyxMediaServerThreadStreamHandler::CServerStateNone);
  EXPECT_FALSE(h->Active());
  auto* context = h->Context();
  EXPECT_EQ(context->BufferCountRequestedGet(), 3u);
  EXPECT_EQ(context->FramesPerBufferRequestedGet(), 960u);
  EXPECT_DOUBLE_EQ(context->PartBufferDurationMin_msGet(), 20.0);
  EXPECT_EQ(context->SampleRateDefault_HzGet(), 48000);
  // Given frames: the smaller of the default and the frames' duration.
  delete FHandler;
  FHandler = nullptr;
  FProcessor = IRef<TFakeStreamProcessor>(new TFakeStreamProcessor("X", 2, 240));
  // 240 frames at 48000 Hz last 5 ms, which is less than the default of 20 ms set above, so 5 is
  // taken.
  EXPECT_DOUBLE_EQ(MakeHandler(2, 240)->Context()->PartBufferDurationMin_msGet(), 5.0);
  // Only -1 stands for the default count; -2 is out of range.
  EXPECT_THROW(TkyxMediaServerThreadStreamHandler(FProcessor, FServer, -2, 10, -1.0), ERangeError);
}

// The processor's failure code must survive in the exception, and no buffer object may stay alive
// after the constructor has raised.
TEST_F(StreamHandlerTest, FailingInitializeRaisesAndLeavesNothing) {
  FProcessor->ResultSet(TFakeOp::Initialize, E_ACCESSDENIED);
  try {
    MakeHandler();
    FAIL() << "no exception";
  } catch (const EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), E_ACCESSDENIED);
  }
  FHandler = nullptr;
  EXPECT_EQ(TkyxMediaServerThreadStreamBuffer::LiveCount(), 0);
}

// Buffers are activated on the way up from stopped, once per buffer, and going on from paused to
// running must not submit them again. A first stop finds nothing to activate.
TEST_F(StreamHandlerTest, FirstPauseActivatesBuffersStopFromNoneActivatesNothing) {
  auto* h = MakeHandler();
  EXPECT_EQ(h->ServerStateHandle(kyxmssStopped), S_OK);
  EXPECT_EQ(FProcessor->Log().Count(TFakeOp::BufferActivate), 0);
  EXPECT_EQ(h->ServerStateHandle(kyxmssPaused), S_OK);
  EXPECT_EQ(FProcessor->Log().Count(TFakeOp::BufferActivate), 3);
  EXPECT_EQ(h->FBuffers_IOPending.load(), 3);
  // With a timeout of 0 this only asks: three buffers are pending, so the stream is not idle.
  EXPECT_FALSE(h->WaitForBuffersIdle(0));
  EXPECT_EQ(h->ServerStateHandle(kyxmssRunning), S_OK);
  EXPECT_EQ(FProcessor->Log().Count(TFakeOp::BufferActivate), 3);
  EXPECT_EQ(StatesHandled(), (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(h->ServerStateHandle(kyxmssStopped), S_OK);
}

// The repeated request is still counted as a notification, which makes the count 2, but it ends
// with S_FALSE before the processor is called a second time.
TEST_F(StreamHandlerTest, SameStateTwiceIsSFalseAndCounted) {
  auto* h = MakeHandler();
  ASSERT_EQ(h->ServerStateHandle(kyxmssStopped), S_OK);
  EXPECT_EQ(h->ServerStateHandle(kyxmssStopped), S_FALSE);
  EXPECT_EQ(h->ServerStateNotifyCount(), 2);
  EXPECT_EQ(StatesHandled().size(), 1u);
}

TEST_F(StreamHandlerTest, ProcessorReportingAnotherStateRaisesTheExactText) {
  auto* h = MakeHandler();
  ASSERT_EQ(h->ServerStateHandle(kyxmssPaused), S_OK);
  // From here on the fake claims to be paused whatever it is asked for, so a request for running
  // succeeds by its result but not by the state reported.
  FProcessor->ReportedStateOverride(kyxmssPaused);
  try {
    h->ServerStateHandle(kyxmssRunning);
    FAIL() << "no exception";
  } catch (const EkyxMediaServerThreadStreamStateUpdateException& e) {
    EXPECT_STREQ(e.what(), "Could not turn Media Stream (\"X\") Handler to \"Running\" state (discarded: \"Running\").");
  }
  // The last state follows what the processor reports, not what was requested. The pending count
  // must be back at 0 even though the call left through an exception.
  EXPECT_EQ(h->ServerStateLast(), uint32_t(kyxmssPaused));
  EXPECT_EQ(h->FServerStateHandlePendingCount.load(), 0);
  // A failing processor: its failure is returned, its own state taken, nothing raised.
  FProcessor->ResultSet(TFakeOp::ServerStateHandle, E_FAIL);
  EXPECT_EQ(h->ServerStateHandle(kyxmssStopped), E_FAIL);
  EXPECT_EQ(h->ServerStateLast(), uint32_t(kyxmssPaused));
  FProcessor->ResultSet(TFakeOp::ServerStateHandle, S_OK);
  FProcessor->ReportedStateOverrideClear();
  EXPECT_EQ(h->ServerStateHandle(kyxmssStopped), S_OK);
}

// Once the removal flag is set on a stopped stream, pause and run both end with S_FALSE and the
// processor sees neither; its log still holds the single stop.
TEST_F(StreamHandlerTest, StreamBeingRemovedAndStoppedIsNeverStartedAgain) {
  auto* h = MakeHandler();
  ASSERT_EQ(h->ServerStateHandle(kyxmssStopped), S_OK);
  h->_Stopping.store(true);
  EXPECT_EQ(h->ServerStateHandle(kyxmssPaused), S_FALSE);
  EXPECT_EQ(h->ServerStateHandle(kyxmssRunning), S_FALSE);
  EXPECT_EQ(StatesHandled().size(), 1u);
}

TEST_F(StreamHandlerTest, ContextBufferAddRemoveAndDetachedAnswers) {
  auto* h = MakeHandler();
  // Holds a reference of its own, so the context outlives the handler deleted further down and can
  // be asked afterwards.
  IRef<IkyxMediaStreamProcessorContext> context(h->Context());
  float data[8];
  TEvent* event = nullptr;
  EXPECT_EQ(context->BufferAdd(data, 0, event), E_UNEXPECTED);
  // 0x80000000 is one more than the largest int32 (2147483647) and is refused with a different
  // code than zero.
  EXPECT_EQ(context->BufferAdd(data, 0x80000000u, event), E_FAIL);
  // Buffers are looked up by their data pointer, and removing one that was never added is
  // harmless: S_FALSE, not an error.
  EXPECT_EQ(context->BufferRemove(data), S_FALSE);
  ASSERT_EQ(context->BufferAdd(data, 4, event), S_OK);
  EXPECT_NE(event, nullptr);
  EXPECT_EQ(h->BufferCount(), 4);
  EXPECT_EQ(context->BufferRemove(data), S_OK);
  EXPECT_EQ(h->BufferCount(), 3);
  EXPECT_EQ(context->ThreadIDGet(), FServer->ThreadID());
  // Deleting the handler finalizes the processor once and detaches the context. Calls that need
  // the handler then return E_ACCESSDENIED and the thread id becomes 0xFFFFFFFF, while the
  // requested buffer count is still answered.
  delete FHandler;
  FHandler = nullptr;
  EXPECT_EQ(FProcessor->Log().Count(TFakeOp::Finalize), 1);
  EXPECT_EQ(context->BufferAdd(data, 4, event), E_ACCESSDENIED);
  EXPECT_EQ(context->BufferRemove(data), E_ACCESSDENIED);
  EXPECT_EQ(context->ThreadIDGet(), 0xFFFFFFFFu);
  EXPECT_EQ(context->BufferCountRequestedGet(), 3u);
  EXPECT_EQ(context->ProcessorStateNotify(FProcessor, kyxmscsRunning, kyxmscsDisconnected), E_ACCESSDENIED);
  EXPECT_EQ(TkyxMediaServerThreadStreamBuffer::LiveCount(), 0);
}

// Only the change from running to disconnected wakes the buffers; the same target coming from
// paused leaves all events unset. A null processor is rejected before anything is passed on, so
// the log shows two notifications for three calls.
TEST_F(StreamHandlerTest, ProcessorStateNotifyFromRunningToDisconnectedSetsEachEventOnce) {
  auto* h = MakeHandler();
  IRef<IkyxMediaStreamProcessorContext> context(h->Context());
  EXPECT_EQ(context->ProcessorStateNotify(nullptr, kyxmscsRunning, kyxmscsDisconnected), E_INVALIDARG);
  EXPECT_EQ(context->ProcessorStateNotify(FProcessor, kyxmscsPaused, kyxmscsDisconnected), S_OK);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(FProcessor->BufferEvent(i)->WaitFor(0), wrTimeout) << i;
  EXPECT_EQ(context->ProcessorStateNotify(FProcessor, kyxmscsRunning, kyxmscsDisconnected), S_OK);
  for (int i = 0; i < 3; ++i) {
    // The first wait consumes the signal, so the second one has to time out.
    EXPECT_EQ(FProcessor->BufferEvent(i)->WaitFor(0), wrSignaled) << i;
    EXPECT_EQ(FProcessor->BufferEvent(i)->WaitFor(0), wrTimeout) << i;
  }
  const auto calls = FProcessor->Log().Snapshot(TFakeOp::ConnectionStateNotify);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].Arg1, kyxmscsRunning);
  EXPECT_EQ(calls[1].Arg2, kyxmscsDisconnected);
}

// The buffer's live check is its atomic owner: a buffer that a set still
// holds after its removal does nothing, and a connected one reaches the
// processor without allocating or locking.
TEST_F(StreamHandlerTest, BufferProcessChecksItsOwnerOnly) {
  auto* h = MakeHandler();
  ASSERT_EQ(h->ServerStateHandle(kyxmssPaused), S_OK);
  // Stands in for a signal set that keeps its reference while the stream drops the buffer. It also
  // keeps the raw pointer below valid after the removal.
  IRef<IkyxMediaServerThreadSignalHandler> held(h->FBuffers[0]);
  auto* buffer = h->FBuffers[0];
  {
    // The guard has its own block so that it covers the processing call and not the log queries
    // after it.
    TAllocationGuard guard;
    held->SignalProcess();
    EXPECT_EQ(guard.Allocations(), 0);
  }
  EXPECT_EQ(FProcessor->Log().Count(TFakeOp::BufferProcess), 1);
  EXPECT_TRUE(buffer->Pending());
  // Removal clears owner, data and the pending mark together, and takes the buffer out of the
  // pending count, which falls from 3 to 2. Without that last step a wait for idle buffers would
  // count a buffer that can no longer complete.
  IRef<IkyxMediaStreamProcessorContext>(h->Context())->BufferRemove(FProcessor->BufferData(0));
  EXPECT_EQ(buffer->Owner(), nullptr);
  EXPECT_EQ(buffer->Data(), nullptr);
  EXPECT_FALSE(buffer->Pending());
  EXPECT_EQ(h->FBuffers_IOPending.load(), 2);
  held->SignalProcess();
  EXPECT_EQ(FProcessor->Log().Count(TFakeOp::BufferProcess), 1);
  EXPECT_EQ(held->NameGet(), "Buffer{(nil)}");
  held.reset();
  // A buffer not submitted again (2) stays idle.
  FProcessor->ResultSet(TFakeOp::BufferProcess, CkyxMediaStream_BufferNotPending);
  // After the removal index 0 is a different buffer, one that is still connected and pending.
  // Since it is not submitted again, the pending count drops from 2 to 1.
  h->FBuffers[0]->SignalProcess();
  EXPECT_FALSE(h->FBuffers[0]->Pending());
  EXPECT_EQ(h->FBuffers_IOPending.load(), 1);
  EXPECT_EQ(h->ServerStateHandle(kyxmssStopped), S_OK);
}

// The report of an invalid transition goes to the main thread without
// holding up the thread that found it.
class TRecordingExceptionHandler : public TInterfacedObject, public virtual IkyxApplicationExceptionHandler {
public:
  // Stores a copy of the text, as the exception need not outlive the call, along with the id of
  // the delivering thread. The lock is needed because reports may arrive on another thread than
  // the one reading them.
  void HandleException(const std::exception& AException) override {
    std::lock_guard<std::mutex> lock(FLock);
    Messages.push_back({AException.what(), CurrentThreadId()});
  }
  // Returns a copy made under the lock, so the caller can go through it while further reports come
  // in.
  std::vector<std::pair<std::string, TThreadID>> Snapshot() {
    std::lock_guard<std::mutex> lock(FLock);
    return Messages;
  }

private:
  std::mutex FLock;
  std::vector<std::pair<std::string, TThreadID>> Messages;
};

TEST_F(StreamHandlerTest, InvalidStateTransitionIsQueuedNotAwaited) {
  IRef<TRecordingExceptionHandler> recorder(new TRecordingExceptionHandler());
  // The handler is global to the application; the previous one is kept so that it can be put back
  // at the end.
  const IRef<IkyxApplicationExceptionHandler> previous = ApplicationExceptionHandlerSet(recorder);
  auto* h = MakeHandler();
  ASSERT_EQ(h->ServerStateHandle(kyxmssStopped), S_OK);
  h->FStopPendingCount.store(1);  // another thread is stopping the stream
  // Polled while the worker runs, hence atomic. The plain result below is read only after join(),
  // which orders the two accesses.
  std::atomic<bool> done{false};
  HRESULT result = E_FAIL;
  std::thread worker([&] {
    result = h->ServerStateHandle(kyxmssRunning);
    done.store(true);
  });
  // The main thread serves nothing meanwhile: a report that waited for it
  // would hold the worker here.
  for (int i = 0; i < 2000 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool finishedAlone = done.load();
  // Reached only if the worker is stuck. WaitUntil then serves the main thread's queue, so the
  // worker can finish and join() does not hang; the test still fails through finishedAlone.
  if (!finishedAlone) WaitUntil([&] { return done.load(); });
  worker.join();
  EXPECT_TRUE(finishedAlone);
  EXPECT_EQ(result, S_OK);
  EXPECT_EQ(h->ServerStateLast(), uint32_t(kyxmssRunning));  // carried out all the same
  // Nothing has served the queue yet, so the report must still be waiting. The WaitUntil that
  // follows delivers it on the main thread.
  EXPECT_TRUE(recorder->Snapshot().empty());
  ASSERT_TRUE(WaitUntil([&] { return !recorder->Snapshot().empty(); }));
  const auto messages = recorder->Snapshot();
  // Searching backwards from position 0 can only match at the start, so a result of 0 means that
  // the text begins with this phrase.
  EXPECT_EQ(messages[0].first.rfind("Invalid state transition", 0), 0u) << messages[0].first;
  EXPECT_EQ(messages[0].second, MainThreadID);
  // Undoes the simulated stop, so that the following stop request meets a normal stream.
  h->FStopPendingCount.store(0);
  EXPECT_EQ(h->ServerStateHandle(kyxmssStopped), S_OK);
  ApplicationExceptionHandlerSet(previous);
}

// --- Position query -----------------------------------------------------------------

class PositionQueryTest : public ::testing::Test {
protected:
  // 10000000 ticks per second make 10000 ticks per millisecond, the factor the tests below
  // calculate with. The query keeps using the counter by address, so FCounter is declared before
  // FQuery.
  PositionQueryTest() : FCounter(10000000), FQuery(new TkyxMediaServerThread_QueryStreamPositions("Q", &FCounter)) {
    for (int i = 0; i < 3; ++i) {
      FProcessors.emplace_back(new TFakeStreamProcessor("s" + std::to_string(i), 1, 48));
      FStreams.push_back(FProcessors.back());
    }
  }
  TFakeStreamStatistics& Stats(int i) { return *FProcessors[size_t(i)]->Statistics(); }

  TFakeTimeCounter FCounter;
  IRef<TkyxMediaServerThread_QueryStreamPositions> FQuery;
  std::vector<IRef<TFakeStreamProcessor>> FProcessors;
  TkyxMediaStreamProcessorArray FStreams;
};

// Streams are read one after another, so a later reading is lowered by the frames played since
// stream 0 was read. At 48 frames per ms a delay of 0.5 ms takes off 24; 0.01 ms is 0.48 frames
// and takes off none, as fractions are cut.
TEST_F(PositionQueryTest, PositionsAreAlignedToTheReadingOfStreamZero) {
  struct TCase {
    const char* Name;
    HRESULT Result0;
    double Delay1__ms;
    double Delay2__ms;
    int64_t Expected1;
    int64_t Expected2;
    HRESULT Expected;
  };
  const TCase cases[] = {
      {"0.5 ms lowers by 24, 0.01 ms by none", S_OK, 0.5, 0.01, 1000 - 24, 2000, S_OK},
      {"stream 0 failing corrects nothing", E_FAIL, 0.5, 0.01, 1000, 2000, S_FALSE},
      {"a frame and a bit lowers by one", S_OK, 1.5 / 48.0, 0.0, 999, 2000, S_OK},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Stats(0).Position = 500;
    // When stream 0 fails there is no reference time, so the other positions stay as read. The
    // overall result is S_FALSE because some streams did succeed.
    Stats(0).PositionResult = c.Result0;
    Stats(1).Position = 1000;
    Stats(2).Position = 2000;
    TkyxMediaServerThread_QueryStreamPositions_Params params;
    std::vector<int64_t> positions(3);
    std::vector<HRESULT> results(3);
    ASSERT_EQ(FQuery->QueryStreamPositions_ParamsSetup(params, spkRealTime, FStreams, positions, results), S_OK);
    EXPECT_DOUBLE_EQ(params._tsTicksPerMilliSecond, 10000.0);
    ASSERT_EQ(FQuery->QueryStreamPositionsInternal(params), S_OK);
    // Replaces the measured times by known ones. This has to happen after the query, which fills
    // them in, and before the results are processed, which reads them. For the last case 0.03125
    // ms becomes 312 ticks, about 1.498 frames, and so lowers by one.
    params._tsPositionQueried = {100000, 100000 + int64_t(c.Delay1__ms * 10000), 100000 + int64_t(c.Delay2__ms * 10000)};
    EXPECT_EQ(FQuery->QueryStreamPositions_ResultsProcess(params, positions, results), c.Expected);
    EXPECT_EQ(positions[1], c.Expected1);
    EXPECT_EQ(positions[2], c.Expected2);
    EXPECT_EQ(results[0], c.Result0);
  }
}

// Each read moves the counter on by 5000 ticks, so the values also fix the number and order of the
// reads: start, execution, one per stream, done. An additional read anywhere would shift all later
// ones. Stream 2 is read 10000 ticks after stream 0, which is 1 ms or 48 frames.
TEST_F(PositionQueryTest, TimeStampsComeFromTheGivenCounter) {
  FCounter.TicksSet(7000);
  FCounter.StepSet(5000);  // every read 0.5 ms later
  Stats(1).Position = 1000;
  Stats(2).Position = 2000;
  TkyxMediaServerThread_QueryStreamPositions_Params params;
  std::vector<int64_t> positions(3);
  std::vector<HRESULT> results(3);
  ASSERT_EQ(FQuery->QueryStreamPositions_ParamsSetup(params, spkRealTime, FStreams, positions, results), S_OK);
  EXPECT_EQ(params._tsQueryStarted, 7000);
  ASSERT_EQ(FQuery->QueryStreamPositionsInternal(params), S_OK);
  EXPECT_EQ(params._tsExecutionStarted, 12000);
  EXPECT_EQ(params._tsPositionQueried, (std::vector<int64_t>{17000, 22000, 27000}));
  EXPECT_EQ(params._tsExecutionDone, 32000);
  EXPECT_EQ(FQuery->QueryStreamPositions_ResultsProcess(params, positions, results), S_OK);
  EXPECT_EQ(positions, (std::vector<int64_t>{0, 1000 - 24, 2000 - 48}));
}

TEST_F(PositionQueryTest, KindsAndPerStreamFailures) {
  std::vector<int64_t> positions(3);
  std::vector<HRESULT> results(3);
  // By up-time: the current I/O time comes from the first stream that has it.
  Stats(0).TimeIOCurrentResult = E_FAIL;
  // Stream 1 supplies the current time, since stream 0 fails. Its position is (1000 - 250) ms * 48
  // = 36000; with the 99999 of stream 2 it would be far higher.
  Stats(1).TimeIOCurrent__ms = 1000.0;
  Stats(1).TimeIOStarted__ms = 250.0;
  Stats(2).TimeIOCurrent__ms = 99999.0;
  Stats(2).TimeIOStarted__ms = 500.0;
  // A rate of zero cannot turn time into frames, so this stream alone gets E_UNEXPECTED.
  Stats(2).SampleRate = 0;
  TkyxMediaServerThread_QueryStreamPositions_Params params;
  ASSERT_EQ(FQuery->QueryStreamPositions_ParamsSetup(params, spkByUpTime, FStreams, positions, results), S_OK);
  ASSERT_EQ(FQuery->QueryStreamPositionsInternal(params), S_OK);
  EXPECT_EQ(params.Results, (std::vector<HRESULT>{E_FAIL, S_OK, E_UNEXPECTED}));
  EXPECT_EQ(params.Positions, (std::vector<int64_t>{0, 36000, 0}));
  EXPECT_EQ(FQuery->QueryStreamPositions_ResultsProcess(params, positions, results), S_FALSE);

  Stats(0).FramesProcessed = 10;
  // A negative frame count is reported as a failure of that stream and does not disturb its
  // neighbours.
  Stats(1).FramesProcessed = -1;
  Stats(2).FramesProcessed = 30;
  TkyxMediaServerThread_QueryStreamPositions_Params frames;
  ASSERT_EQ(FQuery->QueryStreamPositions_ParamsSetup(frames, spkFramesProcessed, FStreams, positions, results), S_OK);
  ASSERT_EQ(FQuery->QueryStreamPositionsInternal(frames), S_OK);
  EXPECT_EQ(frames.Results, (std::vector<HRESULT>{S_OK, E_FAIL, S_OK}));

  // Neither the unknown kind 7 nor the null stream stops the setup or the query; they show up as
  // E_INVALIDARG per stream. With no stream successful the overall result is E_FAIL, not the
  // S_FALSE of a partial success.
  TkyxMediaStreamProcessorArray withNull{FStreams[0], nullptr};
  std::vector<int64_t> two(2);
  std::vector<HRESULT> tworesults(2);
  TkyxMediaServerThread_QueryStreamPositions_Params other;
  ASSERT_EQ(FQuery->QueryStreamPositions_ParamsSetup(other, TkyxStreamPositionKind(7), withNull, two, tworesults),
            S_OK);
  ASSERT_EQ(FQuery->QueryStreamPositionsInternal(other), S_OK);
  EXPECT_EQ(other.Results, (std::vector<HRESULT>{E_INVALIDARG, E_INVALIDARG}));
  EXPECT_EQ(FQuery->QueryStreamPositions_ResultsProcess(other, two, tworesults), E_FAIL);

  TkyxMediaServerThread_QueryStreamPositions_Params bad;
  // The setup itself refuses an empty list of streams, and below also arrays of unequal length:
  // three streams with room for two positions.
  EXPECT_EQ(FQuery->QueryStreamPositions_ParamsSetup(bad, spkRealTime, {}, {}, {}), E_INVALIDARG);
  EXPECT_EQ(FQuery->QueryStreamPositions_ParamsSetup(bad, spkRealTime, FStreams, two, results), E_INVALIDARG);
}

}  // namespace
}  // namespace kyx::test
