// The media server thread on its real thread, driving fake processors.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "lib/MediaServer/kyxMediaServerCore_Thread.h"
#include "lib/RTL/kyxCommandLine.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/ComObj.h"
#include "platform/rtl/Dispatcher.h"
#include "platform/rtl/TimerResolution.h"
#include "tests/lib/MediaServer/kyxMediaServerFakes.h"

namespace kyx::test {
namespace {

using TProcessorRef = IRef<TFakeStreamProcessor>;

// The returned reference keeps the fake alive after the server has let go of it, so a test can
// still read its log once the stream is removed.
TProcessorRef MakeProcessor(const std::string& AName, int32_t ABuffers = 3, int32_t AFrames = 480) {
  return TProcessorRef(new TFakeStreamProcessor(AName, ABuffers, AFrames));
}

// Lists, in call order, the state passed to each ServerStateHandle call as a plain number: 0 is
// stopped, 1 paused, 2 running. A stream taken from stopped to running reads {0, 1, 2}.
std::vector<int64_t> StatesHandled(TFakeStreamProcessor* AProcessor) {
  std::vector<int64_t> states;
  for (const TFakeCall& call : AProcessor->Log().Snapshot(TFakeOp::ServerStateHandle)) states.push_back(call.Arg1);
  return states;
}

// Turns the outcome into a string so that one EXPECT_EQ covers both the throw and its wording. A
// call that does not throw gives "(none)", which matches no expected message. Exceptions not
// derived from std::exception pass through.
std::string ExceptionText(const std::function<void()>& AProc) {
  try {
    AProc();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(none)";
}

// Gives each test a started server in the stopped state and takes it down in a fixed order:
// streams out, thread ended, object deleted, leak count checked. Streams that a test adds without
// Add have to be removed by the test or pushed to FAdded by hand.
class MediaServerThreadTest : public ::testing::Test {
protected:
  void SetUp() override {
    FServer = new TkyxMediaServerThread();
    FServer->Start();
  }
  void TearDown() override {
    if (FServer == nullptr) return;
    // Calls StreamRemove directly, since Remove erases from FAdded and would invalidate this
    // loop's iterator.
    for (const auto& processor : FAdded) FServer->StreamRemove(processor);
    // Some tests end the thread themselves, by Shutdown or a posted quit; for those only the
    // delete is left.
    if (!FServer->Finished()) {
      if (FServer->State() != kyxmssStopped) FServer->Stop();
      FServer->Shutdown();
    }
    delete FServer;
    // Counted after the delete, so that buffer objects held by the server until its destruction
    // are not taken for leaks.
    EXPECT_EQ(TkyxMediaServerThreadStreamBuffer::LiveCount(), 0);
  }
  // The processor is recorded only once StreamAdd has returned. If that throws, TearDown does not
  // try to remove a stream the server never took.
  TProcessorRef Add(const std::string& AName, int32_t ABuffers = 3) {
    TProcessorRef processor = MakeProcessor(AName, ABuffers);
    FServer->StreamAdd(processor, -1, -1);
    FAdded.push_back(processor);
    return processor;
  }
  // AProcessor must be in FAdded, because erase needs an iterator to an existing element. Taking
  // it out keeps TearDown from removing the same stream twice.
  void Remove(const TProcessorRef& AProcessor) {
    FServer->StreamRemove(AProcessor);
    FAdded.erase(std::find(FAdded.begin(), FAdded.end(), AProcessor));
  }

  TkyxMediaServerThread* FServer = nullptr;
  std::vector<TProcessorRef> FAdded;
};

// --- Server state by request --------------------------------------------------------

TEST_F(MediaServerThreadTest, StateTableByRequest) {
  enum TReq { rPause, rRun, rStop, rTest };
  struct TCase {
    const char* Name;
    std::vector<TReq> Before;
    TReq Request;
    TkyxMediaServerState Expected;
    std::vector<int64_t> States;  // what the processor was told, from its adding on
  };
  // States holds the whole history of the processor, so it also shows the route. Run from stopped
  // goes through paused and gives {0, 1, 2}, while Stop from running goes straight to 0 without a
  // 1 between. Requests for the state already held, and the test exception, add nothing after the
  // states reached by Before.
  const TCase cases[] = {
      {"stopped pause", {}, rPause, kyxmssPaused, {0, 1}},
      {"stopped run: the whole pause first", {}, rRun, kyxmssRunning, {0, 1, 2}},
      {"stopped stop: told again", {}, rStop, kyxmssStopped, {0}},
      {"paused pause: no change", {rPause}, rPause, kyxmssPaused, {0, 1}},
      {"paused run", {rPause}, rRun, kyxmssRunning, {0, 1, 2}},
      {"paused stop", {rPause}, rStop, kyxmssStopped, {0, 1, 0}},
      {"running pause", {rRun}, rPause, kyxmssPaused, {0, 1, 2, 1}},
      {"running run: no change", {rRun}, rRun, kyxmssRunning, {0, 1, 2}},
      {"running stop", {rRun}, rStop, kyxmssStopped, {0, 1, 2, 0}},
      {"test exception changes nothing", {rRun}, rTest, kyxmssRunning, {0, 1, 2}},
  };
  // All cases share the fixture's one server. Each therefore takes a fresh processor with an empty
  // log, and stops the server at its end so that the next case starts from stopped.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TProcessorRef p = Add("p");
    const auto request = [&](TReq ARequest) {
      switch (ARequest) {
        case rPause: return FServer->Pause();
        case rRun: return FServer->Run();
        case rStop: return FServer->Stop();
        case rTest: return FServer->TestException();
      }
      // Reached only by a value outside TReq, as each enumerator returns from its own case.
      return E_FAIL;
    };
    for (TReq r : c.Before) ASSERT_EQ(request(r), S_OK);
    EXPECT_EQ(request(c.Request), S_OK);
    EXPECT_EQ(FServer->State(), c.Expected);
    EXPECT_EQ(StatesHandled(p.get()), c.States);
    // Buffers are activated once, by the first pause.
    const bool paused = std::find(c.States.begin(), c.States.end(), 1) != c.States.end();
    // Three is the default buffer count of Add. "running pause" enters paused twice and still
    // expects 3, not 6.
    EXPECT_EQ(p->Log().Count(TFakeOp::BufferActivate), paused ? 3 : 0);
    ASSERT_EQ(FServer->Stop(), S_OK);
    Remove(p);
    EXPECT_EQ(p->Log().Count(TFakeOp::Finalize), 1);
    EXPECT_EQ(p->BuffersRegistered(), 0);
  }
}

TEST_F(MediaServerThreadTest, StateCallsRunOnTheServerThreadAndBuffersFlow) {
  TProcessorRef p = Add("p");
  ASSERT_EQ(FServer->Run(), S_OK);
  const TThreadID server = FServer->ThreadID();
  for (const TFakeCall& call : p->Log().Snapshot(TFakeOp::BufferActivate)) EXPECT_EQ(call.ThreadId, server);
  for (int round = 0; round < 5; ++round) p->BuffersCompleteAll();
  // Five rounds over three buffers make fifteen completions, but only three processed buffers are
  // waited for. The test thus does not rely on each completion being served separately when they
  // come faster than the loop runs.
  ASSERT_TRUE(WaitUntil([&] { return p->Log().Count(TFakeOp::BufferProcess) >= 3; }));
  for (const TFakeCall& call : p->Log().Snapshot(TFakeOp::BufferProcess)) {
    EXPECT_EQ(call.ThreadId, server);
    EXPECT_EQ(call.Arg1, 480);
    EXPECT_GE(p->BufferIndexOf(call.Ptr), 0);
  }
}

// Both states and all three activations are checked without a wait, so StreamAdd must not return
// before the server thread has brought the new stream up to the running state.
TEST_F(MediaServerThreadTest, StreamAddedWhileRunningPassesThroughPaused) {
  ASSERT_EQ(FServer->Run(), S_OK);
  TProcessorRef p = Add("late");
  EXPECT_EQ(StatesHandled(p.get()), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(p->Log().Count(TFakeOp::BufferActivate), 3);
  // Its buffers are in the set: completions reach the processor.
  p->BufferComplete(1);
  ASSERT_TRUE(WaitUntil([&] { return p->Log().Count(TFakeOp::BufferProcess) == 1; }));
}

// Walks through the three answers: S_FALSE when the stream is already in the state asked for,
// E_INVALIDARG for a stream the server does not know, and S_OK for a real change.
TEST_F(MediaServerThreadTest, StreamStateNotifyAnswers) {
  TProcessorRef p = Add("p");
  TProcessorRef stranger = MakeProcessor("stranger");
  EXPECT_EQ(FServer->StreamStateNotify(p, true), S_FALSE);
  EXPECT_EQ(FServer->StreamStateNotify(stranger, true), E_INVALIDARG);
  FServer->StreamRemove(stranger);  // never added: nothing happens
  EXPECT_EQ(stranger->Log().Count(TFakeOp::Finalize), 0);
  ASSERT_EQ(FServer->Run(), S_OK);
  EXPECT_EQ(FServer->StreamStateNotify(p, false), S_OK);
  EXPECT_EQ(StatesHandled(p.get()).back(), 0);
  p->BuffersCompleteAll();
  // Nothing signals that a call did not happen, so the loop gets 30 ms in which a wrongly kept
  // buffer would show up in the log.
  Sleep(30);
  EXPECT_EQ(p->Log().Count(TFakeOp::BufferProcess), 0);
  EXPECT_EQ(FServer->StreamStateNotify(p, true), S_OK);
  // The first 0, 1, 2 come from adding and Run, the next 0 from the deactivation, and the last 1,
  // 2 from the activation, which passes through paused like a stream added while running.
  EXPECT_EQ(StatesHandled(p.get()), (std::vector<int64_t>{0, 1, 2, 0, 1, 2}));
}

TEST_F(MediaServerThreadTest, StreamWithoutBuffersCannotBeAdded) {
  TProcessorRef empty = MakeProcessor("empty", 0);
  EXPECT_THROW(FServer->StreamAdd(empty, -1, -1), EAssertionFailed);
  // The add fails only after the processor was taken up, so it must be finalised once on the way
  // out even though the caller sees an exception.
  EXPECT_EQ(empty->Log().Count(TFakeOp::Finalize), 1);
  TProcessorRef failing = MakeProcessor("failing");
  failing->ResultSet(TFakeOp::Initialize, E_OUTOFMEMORY);
  EXPECT_THROW(FServer->StreamAdd(failing, -1, -1), EOleSysError);
  // Nothing was left behind: the same processor can be added later.
  failing->ResultSet(TFakeOp::Initialize, S_OK);
  FServer->StreamAdd(failing, -1, -1);
  // Recorded by hand because Add would make a new processor, and the point is to add the one that
  // failed before.
  FAdded.push_back(failing);
}

TEST_F(MediaServerThreadTest, HandlerRaisingWhilePausingKeepsThePreviousState) {
  TProcessorRef p = Add("p");
  p->ServerStateHandleRaise(true);
  EXPECT_EQ(ExceptionText([&] { FServer->Pause(); }), "Could not turn Media Server to \"Paused\" state.");
  EXPECT_EQ(FServer->State(), kyxmssStopped);
  // Run from stopped performs the pause first, so the failure is reported for "Paused" although
  // running was asked for.
  EXPECT_EQ(ExceptionText([&] { FServer->Run(); }), "Could not turn Media Server to \"Paused\" state.");
  p->ServerStateHandleRaise(false);
  EXPECT_EQ(FServer->TestException(), S_OK);
  EXPECT_EQ(FServer->Run(), S_OK);  // the thread kept running
  EXPECT_EQ(FServer->State(), kyxmssRunning);
}

TEST_F(MediaServerThreadTest, RequestOnTheServerThreadIsRefused) {
  TProcessorRef p = Add("p");
  // The results start as S_OK, so a hook that never ran cannot pass for a refusal.
  std::atomic<HRESULT> pause{S_OK}, shutdown{S_OK};
  std::atomic<bool> called{false}, answered{false};
  p->OnBufferProcessSet([&](int32_t) {
    // The hook runs for each processed buffer; the exchange lets only the first one make the
    // requests.
    if (called.exchange(true)) return;
    pause = FServer->Pause();
    // Waiting here for its own end would hold the thread for good.
    shutdown = FServer->Shutdown();
    answered = true;
  });
  ASSERT_EQ(FServer->Run(), S_OK);
  p->BufferComplete(0);
  // The log entry is written before the hook runs: wait for the hook itself.
  ASSERT_TRUE(WaitUntil([&] { return answered.load(); }, 3000));
  EXPECT_EQ(pause.load(), E_ACCESSDENIED);
  EXPECT_EQ(shutdown.load(), E_ACCESSDENIED);
  EXPECT_EQ(FServer->State(), kyxmssRunning);
  // A refused Shutdown must not leave the thread marked for its end, or the loop would quit after
  // the hook returns.
  EXPECT_FALSE(FServer->Terminated());
  // And the thread still serves requests.
  EXPECT_EQ(FServer->Pause(), S_OK);
}

TEST_F(MediaServerThreadTest, RecursiveRequestFromAServedCallRaises) {
  TProcessorRef p = Add("p");
  std::string nested;
  std::atomic<bool> queued{false};
  p->OnServerStateHandleSet([&](TkyxMediaServerState AState) {
    // The state is tested before the exchange, so the pass through paused does not use up the
    // single shot.
    if (AState != kyxmssRunning || queued.exchange(true)) return;
    // The hook runs on the server thread, while the main thread waits inside the outer Run and
    // serves its queue. The queued call therefore enters Run a second time on the main thread,
    // which is the recursion to be refused. Nested is both written and read on the main thread.
    TThread::Queue(nullptr, [&] { nested = ExceptionText([&] { FServer->Run(); }); });
    // Keeps the outer request open for about ten rounds of that queue, so the inner call surely
    // falls within it.
    Sleep(200);  // the requester serves its queue meanwhile (every 20 ms)
  });
  EXPECT_EQ(FServer->Run(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return !nested.empty(); }));
  EXPECT_EQ(nested, "Could not process recursive Media Server state change to \"Run\".");
  EXPECT_FALSE(FServer->StateUpdatePending());
  // The refused inner request left the outer one's bookkeeping alone.
  EXPECT_EQ(FServer->Stop(), S_OK);
  EXPECT_EQ(FServer->Run(), S_OK);
}

TEST_F(MediaServerThreadTest, ConcurrentRequestersEachGetTheirOwn) {
  TProcessorRef p = Add("p");
  std::atomic<int> failures{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        try {
          // Threads 0 and 2 begin with Run and thread 1 with Pause, then each alternates, so
          // opposite requests compete throughout. Every one of the 60 must return S_OK for its own
          // request, whatever the others asked.
          const HRESULT r = (t + i) % 2 == 0 ? FServer->Run() : FServer->Pause();
          if (r != S_OK) ++failures;
        } catch (const std::exception&) {
          // An exception leaving a std::thread would end the process, so it is counted as a
          // failure instead.
          ++failures;
        }
      }
      ++finished;
    });
  // The main thread keeps serving: requests from workers may wait for it.
  EXPECT_TRUE(WaitUntil([&] { return finished.load() == 3; }, 20000));
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_FALSE(FServer->StateUpdatePending());
  // Raised to highest while a worker's request was under way, given back after.
  EXPECT_NE(FServer->Priority(), tpHighest);
}

// Ending requests are already fulfilled on a finished thread and answer S_OK. Requests that need
// the loop cannot be: Pause raises, and the position query returns E_ACCESSDENIED.
TEST_F(MediaServerThreadTest, AfterTheEndStopAndShutdownReturnAtOncePauseRaises) {
  ASSERT_EQ(FServer->Run(), S_OK);
  ASSERT_EQ(FServer->Shutdown(), S_OK);
  EXPECT_TRUE(FServer->Finished());
  EXPECT_EQ(FServer->State(), kyxmssStopped);
  EXPECT_EQ(FServer->Stop(), S_OK);
  EXPECT_EQ(FServer->Shutdown(), S_OK);
  EXPECT_EQ(ExceptionText([&] { FServer->Pause(); }), "Could not turn Media Server to \"Paused\" state.");
  std::vector<int64_t> positions;
  std::vector<HRESULT> results;
  EXPECT_EQ(FServer->StreamsPositionsGet(spkRealTime, {MakeProcessor("q")}, positions, results), E_ACCESSDENIED);
}

// The thread ends here without a Shutdown request, and must still leave its state as stopped
// rather than running.
TEST_F(MediaServerThreadTest, QuitPostedToTheThreadEndsIt) {
  ASSERT_EQ(FServer->Run(), S_OK);
  ASSERT_TRUE(ThreadQuitPost(FServer->ThreadID()));
  ASSERT_TRUE(WaitUntil([&] { return FServer->Finished(); }));
  EXPECT_EQ(FServer->State(), kyxmssStopped);
  FServer->WaitFor();
}

// Reports its destruction through a flag outside the object, which can still be read when the
// object is gone. The flag has to outlive the server.
class TProbeServer : public TkyxMediaServerThread {
public:
  explicit TProbeServer(std::atomic<bool>* ADestroyed) : FDestroyed(ADestroyed) {}
  ~TProbeServer() override { FDestroyed->store(true); }

private:
  std::atomic<bool>* FDestroyed;
};

TEST(kyxMediaServerThread, ShutdownFreesAFreeOnTerminateThread) {
  std::atomic<bool> destroyed{false};
  auto* server = new TProbeServer(&destroyed);
  server->FreeOnTerminateSet(true);
  server->Start();
  ASSERT_EQ(server->Run(), S_OK);
  TProcessorRef p = MakeProcessor("p");
  server->StreamAdd(p, -1, -1);
  server->StreamRemove(p);
  ASSERT_EQ(server->Stop(), S_OK);
  EXPECT_EQ(server->Shutdown(), S_OK);
  // Read without waiting, so the object must be destroyed by the time Shutdown returns. The server
  // pointer is dangling from there on, hence no delete.
  EXPECT_TRUE(destroyed.load());
}

// --- Position query on the thread ---------------------------------------------------

TEST(kyxMediaServerThread, PositionQueryRunsOnTheServerThreadWithTheGivenCounter) {
  TFakeTimeCounter counter(10000000);
  counter.StepSet(5000);  // each read 0.5 ms after the one before
  // The counter is picked up by the constructor, so it is set just before and cleared right after,
  // and other servers do not see it. It must outlive this server, which is deleted at the end of
  // the test.
  TkyxMediaServerThread::QueryTimeCounterSet(&counter);
  auto* server = new TkyxMediaServerThread();
  TkyxMediaServerThread::QueryTimeCounterSet(nullptr);
  server->Start();
  std::vector<TProcessorRef> processors{MakeProcessor("a"), MakeProcessor("b"), MakeProcessor("c")};
  TkyxMediaStreamProcessorArray streams(processors.begin(), processors.end());
  processors[1]->Statistics()->Position = 1000;
  processors[2]->Statistics()->Position = 2000;
  std::vector<int64_t> positions;
  std::vector<HRESULT> results;
  ASSERT_EQ(server->Run(), S_OK);
  for (auto& p : processors) server->StreamAdd(p, -1, -1);
  EXPECT_EQ(server->StreamsPositionsGet(spkRealTime, streams, positions, results), S_OK);
  // Positions are brought back to the moment of the first reading. At 48000 frames per second 0.5
  // ms is 24 frames, so the second stream, read one step later, loses 24 and the third, two steps
  // later, loses 48.
  EXPECT_EQ(positions, (std::vector<int64_t>{0, 1000 - 24, 2000 - 48}));
  EXPECT_EQ(results, (std::vector<HRESULT>{S_OK, S_OK, S_OK}));
  processors[0]->Statistics()->PositionResult = E_FAIL;
  // One failing stream turns the overall answer into S_FALSE, and the other positions come back
  // without the correction of 24 and 48 frames.
  EXPECT_EQ(server->StreamsPositionsGet(spkRealTime, streams, positions, results), S_FALSE);
  EXPECT_EQ(positions, (std::vector<int64_t>{0, 1000, 2000}));
  // From the server thread the query runs at once.
  std::atomic<HRESULT> onServer{E_FAIL};
  std::atomic<bool> asked{false};
  // The call is logged before the hook runs: the test waits for the hook's answer.
  std::atomic<bool> answered{false};
  processors[0]->OnBufferProcessSet([&](int32_t) {
    if (asked.exchange(true)) return;
    std::vector<int64_t> p;
    std::vector<HRESULT> r;
    onServer = server->StreamsPositionsGet(spkRealTime, streams, p, r);
    answered = true;
  });
  processors[0]->BufferComplete(0);
  ASSERT_TRUE(WaitUntil([&] { return answered.load(); }));
  // The first processor still fails its reading, so S_FALSE is the answer of a query that did run;
  // a refusal would give another code.
  EXPECT_EQ(onServer.load(), S_FALSE);
  for (auto& p : processors) server->StreamRemove(p);
  server->Stop();
  server->Shutdown();
  delete server;
}

// --- Timer resolution and part-buffer defaults --------------------------------------

class TimerCapsTest : public ::testing::Test {
protected:
  void SetUp() override {
    FTimer = IRef<TFakeTimerResolutionService>(new TFakeTimerResolutionService());
    FPrevious = TimerResolutionServiceSlot.Set(FTimer);
  }
  void TearDown() override {
    // The arguments and the real service go back before the capabilities are read again. In the
    // other order the static values would keep the fake's settings for later tests.
    CommandLineArgsReset();
    TimerResolutionServiceSlot.Set(FPrevious);
    TkyxMediaServerThread::TimeCapsReinitialize();
  }
  // Sets up the fake and the command line first, then has the server class read both anew. AArgs
  // is a copy, so adding the program name at its front leaves the test's table alone.
  void Configure(uint32_t AMin, bool ACapsFail, bool AProbeFail, std::vector<std::string> AArgs) {
    FTimer->PeriodMin = AMin;
    FTimer->CapsFail = ACapsFail;
    FTimer->BeginMinFail = AProbeFail;
    AArgs.insert(AArgs.begin(), "test");
    CommandLineArgsSet(AArgs);
    TkyxMediaServerThread::TimeCapsReinitialize();
  }

  IRef<TFakeTimerResolutionService> FTimer;
  IRef<ITimerResolutionService> FPrevious;
};

TEST_F(TimerCapsTest, PartBufferSizeDefault) {
  struct TCase {
    const char* Name;
    uint32_t Min;
    bool CapsFail;
    bool ProbeFail;
    std::vector<std::string> Args;
    double Expected;
  };
  // The default of 960 frames lasts 20 ms at 48000 Hz, and 4800 frames last 100 ms. In the last
  // two rows 96 frames are only 2 ms, so the requested 5 ms decides: it stays 5 with a 1 ms period
  // and becomes 6, two whole periods, with 3 ms.
  const TCase cases[] = {
      {"minimum can be set", 1, false, false, {}, 20},
      {"minimum cannot be set", 1, false, true, {}, 40},
      {"no valid capabilities", 1, true, false, {}, 64},
      {"default resolution switch", 1, false, false, {"--time-resolution-use-default"}, 64},
      {"4800 frames", 1, false, false, {"--default-frame-size=4800"}, 100},
      {"5 ms, 96 frames, 1 ms minimum", 1, false, false, {"--part-buffer-size-ms=5", "--default-frame-size=96"}, 5},
      {"5 ms, 96 frames, 3 ms minimum", 3, false, false, {"--part-buffer-size-ms=5", "--default-frame-size=96"}, 6},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Configure(c.Min, c.CapsFail, c.ProbeFail, c.Args);
    EXPECT_DOUBLE_EQ(TkyxMediaServerThread::PartBufferSizeDefault__msGet(), c.Expected);
  }
  Configure(1, false, false, {"--default-frame-size=3000000"});
  EXPECT_THROW(TkyxMediaServerThread::PartBufferSizeDefault__msGet(), EIntOverflow);
}

TEST_F(TimerCapsTest, ThreadSetsAndRestoresItsTimerPeriod) {
  struct TCase {
    uint32_t Min;
    bool CapsFail;
    int32_t Expected;
  };
  // A minimum of 1 ms still gives a period of 2, a minimum of 5 is taken as it is, and without
  // valid capabilities no period is set, shown as -1.
  for (const TCase& c : {TCase{1, false, 2}, TCase{5, false, 5}, TCase{1, true, -1}}) {
    SCOPED_TRACE(c.Min);
    Configure(c.Min, c.CapsFail, false, {});
    auto* server = new TkyxMediaServerThread();
    server->Start();
    ASSERT_EQ(server->Pause(), S_OK);  // the body has set up
    EXPECT_EQ(server->TimerPeriodGet(), c.Expected);
    const TThreadID id = server->ThreadID();
    EXPECT_EQ(FTimer->OpenOn(id), c.Expected == -1 ? 0 : 1);
    server->Stop();
    server->Shutdown();
    // Checked right after Shutdown, so the thread must have given its period back before the call
    // returns. The ID was saved while the thread was running.
    EXPECT_EQ(FTimer->OpenOn(id), 0);
    delete server;
  }
}

TEST(kyxMediaServerThread, CommandLineDefaults) {
  // The arguments must be in place before the constructor runs. The value "x" is not a number, so
  // the frame size falls back to 960.
  CommandLineArgsSet(std::vector<std::string>{"test", "--default-buffer-count=5", "--default-frame-size=x"});
  auto* server = new TkyxMediaServerThread();
  EXPECT_EQ(server->BufferCountDefault(), 5);
  EXPECT_EQ(server->FramesPerBufferDefault(), 960);
  EXPECT_EQ(server->SampleRateDefault__Hz(), 48000);
  EXPECT_THROW(server->SampleRateDefault__HzSet(0), EAssertionFailed);
  CommandLineArgsReset();
  delete server;
}

// --- Removal while the loop processes the stream's buffers --------------------------

// The processor's buffers are freed by its Finalize; the removal must not
// get there while the loop may still be inside BufferProcess of one of them.
TEST_F(MediaServerThreadTest, RemovalNeverFinalisesUnderARunningBufferCall) {
  ASSERT_EQ(FServer->Run(), S_OK);
  int64_t useAfterFinalize = 0;
  for (int round = 0; round < 20; ++round) {
    TProcessorRef p = MakeProcessor("r" + std::to_string(round));
    p->PoisonOnFinalizeSet(true);
    p->AutoCompleteSet(true);  // a driver that completes at once: the buffers fire all the time
    // The long call makes it likely that StreamRemove arrives while the loop is inside
    // BufferProcess, which is the overlap under test.
    p->OnBufferProcessSet([](int32_t) { std::this_thread::sleep_for(std::chrono::microseconds(300)); });
    FServer->StreamAdd(p, -1, -1);
    p->BuffersCompleteAll();
    WaitUntil([&] { return p->Log().Count(TFakeOp::BufferProcess) > 5; });
    FServer->StreamRemove(p);
    // Leaves time for a late buffer call to touch the finalised processor before its count is
    // read.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    useAfterFinalize += p->UseAfterFinalizeCount();
  }
  EXPECT_EQ(useAfterFinalize, 0);
}

TEST_F(MediaServerThreadTest, ResetEndWithoutBuffersInitialisesAndReactivatesFirst) {
  TProcessorRef p = Add("p");
  ASSERT_EQ(FServer->Run(), S_OK);
  IRef<IkyxMediaStreamProcessorContext> context = p->Context();
  EXPECT_EQ(context->ProcessorResetBegin(p, kyxmscsRunning, kyxmscsStopped), S_FALSE);
  EXPECT_EQ(StatesHandled(p.get()).back(), 0);
  p->Finalize(context);  // the device went: the processor let its buffers go
  // Cleared so that the trace below holds only what ResetEnd causes.
  p->Log().Clear();
  EXPECT_EQ(context->ProcessorResetEnd(p, kyxmscsStopped, kyxmscsRunning), S_OK);
  // The order is the point: buffers must exist again before they are activated in paused, running
  // follows, and the connection change is told last, when the stream works again.
  EXPECT_EQ(p->Log().Trace(),
            "Initialize ServerStateHandle(1) BufferActivate BufferActivate BufferActivate ServerStateHandle(2) "
            "ConnectionStateNotify(1,3)");
  p->BufferComplete(2);
  ASSERT_TRUE(WaitUntil([&] { return p->Log().Count(TFakeOp::BufferProcess) == 1; }));
}

}  // namespace
}  // namespace kyx::test
