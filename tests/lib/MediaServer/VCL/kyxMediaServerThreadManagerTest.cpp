// The thread manager on the real media-server thread, with the media
// server's fake stream processors as streams.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaServerThreadManager.h"
#include "lib/MediaServer/kyxMediaServerCore_Thread.h"
#include "platform/rtl/ApplicationException.h"
#include "tests/support/ApplicationExceptionRecorder.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Dispatcher.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Threads.h"
#include "tests/lib/MediaServer/kyxMediaServerCore_TestDriver.h"
#include "tests/lib/MediaServer/kyxMediaServerFakes.h"

namespace kyx::test {
namespace {

using TManager = TkyxMediaServerThreadManager;
using TThreadManagerProcessorRef = IRef<TFakeStreamProcessor>;

TThreadManagerProcessorRef ThreadManagerProcessor(const std::string& AName, int32_t ABuffers = 3) {
  return TThreadManagerProcessorRef(new TFakeStreamProcessor(AName, ABuffers, 480));
}

std::vector<int64_t> ThreadManagerStatesHandled(TFakeStreamProcessor* AProcessor) {
  std::vector<int64_t> states;
  for (const TFakeCall& call : AProcessor->Log().Snapshot(TFakeOp::ServerStateHandle)) states.push_back(call.Arg1);
  return states;
}

// Waits without serving the main thread's queue, so that a thread that ends
// stays blocked in its end handler's synchronised call.
bool ThreadManagerWaitUnserved(const std::function<bool()>& AProc, int ATimeout__ms = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeout__ms);
  while (!AProc()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class kyxMediaServerThreadManager : public ::testing::Test {
protected:
  void SetUp() override { FOwner = new TComponent(nullptr); }
  void TearDown() override {
    delete FOwner;  // frees the manager, which shuts its thread down
    EXPECT_EQ(TkyxMediaServerThreadStreamBuffer::LiveCount(), 0);
  }
  TManager* Manager() { return TManager::Force(FOwner, FManager); }

  TComponent* FOwner = nullptr;
  TManager* FManager = nullptr;
};

// --- Force --------------------------------------------------------------------------

TEST_F(kyxMediaServerThreadManager, ForceCreatesOnceForItsOwner) {
  TManager* manager = Manager();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(FManager, manager);
  EXPECT_EQ(manager->Owner(), FOwner);
  EXPECT_EQ(FOwner->ComponentCount(), 1);
  EXPECT_EQ(Manager(), manager);
  EXPECT_EQ(FOwner->ComponentCount(), 1);
  // Creating it starts nothing.
  EXPECT_FALSE(manager->IsRunningGet());
}

TEST_F(kyxMediaServerThreadManager, ForceConsistencyChecks) {
  TComponent* other = new TComponent(nullptr);
  TManager* othersManager = nullptr;
  TManager::Force(other, othersManager);
  TManager* empty = nullptr;
  struct TCase {
    const char* Name;
    std::function<void()> Call;
  };
  const TCase cases[] = {
      {"no owner", [&] { TManager::Force(nullptr, empty); }},
      {"a manager of another owner", [&] { TManager* field = othersManager; TManager::Force(FOwner, field); }},
      {"an owner being destroyed", [&] {
         other->Destroying();
         TManager::Force(other, empty);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_THROW(c.Call(), EAssertionFailed);
    EXPECT_EQ(empty, nullptr);
  }
  // A field that already holds the owner's manager needs no creation, so an
  // owner in destruction still gets it.
  EXPECT_EQ(TManager::Force(other, othersManager), othersManager);
  delete other;
}

// --- First use ----------------------------------------------------------------------

TEST_F(kyxMediaServerThreadManager, FirstUseStartsARunningThread) {
  const TThreadManagerProcessorRef notAdded = ThreadManagerProcessor("n");
  struct TCase {
    const char* Name;
    std::function<void(TManager*)> Use;
  };
  const TCase cases[] = {
      {"InstanceGet", [](TManager* AManager) { AManager->InstanceGet(); }},
      {"StreamAdd", [](TManager* AManager) { AManager->StreamAdd(ThreadManagerProcessor("a"), -1, -1); }},
      {"StreamRemove of a stream never added", [&](TManager* AManager) { AManager->StreamRemove(notAdded); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TManager* manager = Manager();
    ASSERT_FALSE(manager->IsRunningGet());
    c.Use(manager);
    EXPECT_TRUE(manager->IsRunningGet());
    TkyxMediaServerThread* thread = manager->InstanceGet();
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->State(), kyxmssRunning);
    EXPECT_TRUE(thread->Started());
    EXPECT_TRUE(thread->FreeOnTerminate());
    // Later uses keep the thread.
    EXPECT_EQ(manager->Instance(), thread);
    delete manager;
    FManager = nullptr;
  }
  EXPECT_EQ(notAdded->Log().Count(TFakeOp::Initialize), 0);
}

// --- Streams ------------------------------------------------------------------------

TEST_F(kyxMediaServerThreadManager, StreamsAddedAndRemovedRunOnTheThread) {
  TManager* manager = Manager();
  const TThreadManagerProcessorRef a = ThreadManagerProcessor("a");
  const TThreadManagerProcessorRef b = ThreadManagerProcessor("b", 2);
  manager->StreamAdd(a, 4, 256);
  manager->StreamAdd(b, -1, -1);
  // The counts reach the stream; -1 takes the thread's defaults.
  EXPECT_EQ(a->Context()->BufferCountRequestedGet(), 4u);
  EXPECT_EQ(a->Context()->FramesPerBufferRequestedGet(), 256u);
  TkyxMediaServerThread* thread = manager->InstanceGet();
  EXPECT_EQ(b->Context()->BufferCountRequestedGet(), uint32_t(thread->BufferCountDefault()));
  EXPECT_EQ(b->Context()->FramesPerBufferRequestedGet(), uint32_t(thread->FramesPerBufferDefault()));
  // Added to a running server: paused, then running.
  EXPECT_EQ(ThreadManagerStatesHandled(a.get()), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(a->BuffersRegistered(), 3);
  EXPECT_EQ(b->BuffersRegistered(), 2);

  const TThreadID serverThread = thread->ThreadID();
  a->BufferComplete(1);
  b->BufferComplete(0);
  ASSERT_TRUE(WaitUntil([&] {
    return a->Log().Count(TFakeOp::BufferProcess) == 1 && b->Log().Count(TFakeOp::BufferProcess) == 1;
  }));
  EXPECT_EQ(a->Log().CountOnThread(TFakeOp::BufferProcess, serverThread), 1);

  manager->StreamRemove(a);
  EXPECT_EQ(a->Log().Count(TFakeOp::Finalize), 1);
  EXPECT_EQ(a->BuffersRegistered(), 0);
  EXPECT_EQ(b->Log().Count(TFakeOp::Finalize), 0);
  // A removed stream is not processed any more; the other one still is.
  a->BufferComplete(0);
  b->BufferComplete(1);
  ASSERT_TRUE(WaitUntil([&] { return b->Log().Count(TFakeOp::BufferProcess) == 2; }));
  EXPECT_EQ(a->Log().Count(TFakeOp::BufferProcess), 1);
  // Removing it again changes nothing; the thread is the same throughout.
  manager->StreamRemove(a);
  EXPECT_EQ(a->Log().Count(TFakeOp::Finalize), 1);
  EXPECT_EQ(manager->InstanceGet(), thread);
  EXPECT_TRUE(manager->IsRunningGet());
}

TEST_F(kyxMediaServerThreadManager, IsRunningFollowsTheThreadsState) {
  TManager* manager = Manager();
  TkyxMediaServerThread* thread = manager->InstanceGet();
  struct TCase {
    const char* Name;
    std::function<HRESULT()> Request;
    bool Running;
  };
  const TCase cases[] = {
      {"paused", [&] { return thread->Pause(); }, false},
      {"running again", [&] { return thread->Run(); }, true},
      {"stopped", [&] { return thread->Stop(); }, false},
      {"running from stopped", [&] { return thread->Run(); }, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(c.Request(), S_OK);
    EXPECT_EQ(manager->IsRunningGet(), c.Running);
    EXPECT_EQ(manager->IsRunning(), c.Running);
  }
  // A stopped thread stays held: the next use does not start another.
  ASSERT_EQ(thread->Stop(), S_OK);
  EXPECT_EQ(manager->InstanceGet(), thread);
  EXPECT_FALSE(manager->IsRunningGet());
}

// --- Shutting down ------------------------------------------------------------------

TEST_F(kyxMediaServerThreadManager, DestructionStopsAndShutsDownWithStreamsStillAdded) {
  enum TBefore { bRunning, bPaused, bStopped };
  struct TCase {
    const char* Name;
    TBefore Before;
    std::vector<int64_t> States;  // what a stream was told, from its adding on
  };
  const TCase cases[] = {
      {"running: stopped first", bRunning, {1, 2, 0}},
      {"paused: stopped first", bPaused, {1, 2, 1, 0}},
      {"stopped: shut down only", bStopped, {1, 2, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TManager* manager = Manager();
    const TThreadManagerProcessorRef a = ThreadManagerProcessor("a");
    const TThreadManagerProcessorRef b = ThreadManagerProcessor("b");
    manager->StreamAdd(a, -1, -1);
    manager->StreamAdd(b, -1, -1);
    TkyxMediaServerThread* thread = manager->InstanceGet();
    if (c.Before == bPaused) {
      ASSERT_EQ(thread->Pause(), S_OK);
    }
    if (c.Before == bStopped) {
      ASSERT_EQ(thread->Stop(), S_OK);
    }
    a->BufferComplete(0);
    // The owner frees the manager.
    delete FOwner;
    FOwner = new TComponent(nullptr);
    FManager = nullptr;
    // Both streams were stopped and finalised with the thread, which freed
    // itself and its buffers.
    for (const TThreadManagerProcessorRef& p : {a, b}) {
      EXPECT_EQ(ThreadManagerStatesHandled(p.get()), c.States) << p->IdentGet();
      EXPECT_EQ(p->Log().Count(TFakeOp::Finalize), 1) << p->IdentGet();
      EXPECT_EQ(p->BuffersRegistered(), 0) << p->IdentGet();
    }
    EXPECT_EQ(TkyxMediaServerThreadStreamBuffer::LiveCount(), 0);
  }
}

TEST_F(kyxMediaServerThreadManager, CheckShutdownForgetsTheThreadAndTheNextUseStartsAnother) {
  TManager* manager = Manager();
  // Without a thread there is nothing to shut down, and nothing is started.
  manager->CheckShutdown();
  EXPECT_FALSE(manager->IsRunningGet());
  const TThreadManagerProcessorRef p = ThreadManagerProcessor("p");
  manager->StreamAdd(p, -1, -1);
  const TThreadID first = manager->InstanceGet()->ThreadID();
  manager->CheckShutdown();
  EXPECT_FALSE(manager->IsRunningGet());
  EXPECT_EQ(p->Log().Count(TFakeOp::Finalize), 1);
  EXPECT_EQ(TkyxMediaServerThreadStreamBuffer::LiveCount(), 0);
  TkyxMediaServerThread* second = manager->InstanceGet();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->ThreadID(), first);
  EXPECT_TRUE(manager->IsRunningGet());
}

TEST_F(kyxMediaServerThreadManager, AThreadThatEndsByItselfIsForgottenAndReplacedOnNextUse) {
  TManager* manager = Manager();
  const TThreadManagerProcessorRef p = ThreadManagerProcessor("p");
  manager->StreamAdd(p, -1, -1);
  const TThreadID first = manager->InstanceGet()->ThreadID();
  ASSERT_TRUE(ThreadQuitPost(first));
  // Its end handler runs on this thread while the queue is served; then it
  // frees itself with its stream.
  ASSERT_TRUE(WaitUntil([&] { return p->Log().Count(TFakeOp::Finalize) == 1; }));
  EXPECT_FALSE(manager->IsRunningGet());
  TkyxMediaServerThread* second = manager->InstanceGet();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->ThreadID(), first);
  EXPECT_TRUE(manager->IsRunningGet());
}

// A thread that has ended by itself waits in its end handler's synchronised
// call until the user-interface thread serves it; it then frees itself. The
// manager must neither hand it out nor shut it down once more (shutting down
// a self-freeing thread frees it a second time).
TEST_F(kyxMediaServerThreadManager, AThreadEndingByItselfIsWaitedForNotReused) {
  enum TUse { uDestroy, uCheckShutdown, uInstanceGet, uStreamAdd };
  struct TCase {
    const char* Name;
    TUse Use;
  };
  const TCase cases[] = {
      {"destroying the manager", uDestroy},
      {"CheckShutdown", uCheckShutdown},
      {"InstanceGet starts a new one", uInstanceGet},
      {"StreamAdd goes to a new one", uStreamAdd},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TManager* manager = Manager();
    const TThreadManagerProcessorRef p = ThreadManagerProcessor("p");
    manager->StreamAdd(p, -1, -1);
    TkyxMediaServerThread* ending = manager->InstanceGet();
    const TThreadID first = ending->ThreadID();
    ASSERT_TRUE(ThreadQuitPost(first));
    // Nothing serves the queue here: the thread cannot free itself yet.
    ASSERT_TRUE(ThreadManagerWaitUnserved([&] { return ending->Finished(); }));
    const TThreadManagerProcessorRef q = ThreadManagerProcessor("q");
    switch (c.Use) {
      case uDestroy:
        delete manager;
        FManager = nullptr;
        break;
      case uCheckShutdown:
        manager->CheckShutdown();
        EXPECT_FALSE(manager->IsRunningGet());
        break;
      case uInstanceGet: {
        TkyxMediaServerThread* next = manager->InstanceGet();
        ASSERT_NE(next, nullptr);
        EXPECT_NE(next->ThreadID(), first);
        EXPECT_TRUE(manager->IsRunningGet());
        break;
      }
      case uStreamAdd:
        manager->StreamAdd(q, -1, -1);
        EXPECT_TRUE(manager->IsRunningGet());
        EXPECT_NE(manager->InstanceGet()->ThreadID(), first);
        EXPECT_EQ(ThreadManagerStatesHandled(q.get()), (std::vector<int64_t>{1, 2}));
        break;
    }
    // The ended thread frees itself, with its stream, once its end handler
    // has run (on its own thread, just after). Finalize is logged before the
    // stream removes its buffers, so wait for both.
    EXPECT_TRUE(WaitUntil([&] { return p->Log().Count(TFakeOp::Finalize) == 1 && p->BuffersRegistered() == 0; }));
    EXPECT_EQ(p->Log().Count(TFakeOp::Finalize), 1);
    EXPECT_EQ(p->BuffersRegistered(), 0);
    if (FManager != nullptr) {
      delete FManager;
      FManager = nullptr;
    }
    EXPECT_EQ(q->Log().Count(TFakeOp::Finalize), c.Use == uStreamAdd ? 1 : 0);
    // The self-freeing thread drops its stream buffers on its own thread.
    EXPECT_TRUE(WaitUntil([] { return TkyxMediaServerThreadStreamBuffer::LiveCount() == 0; }));
  }
}

// The shut-down frees the thread on this thread once its end handler has
// forgotten it; what its streams do then (here: from their Finalize) finds
// a manager that starts no thread any more.
TEST_F(kyxMediaServerThreadManager, WhileBeingDestroyedItStartsNoThread) {
  TManager* manager = Manager();
  const TThreadManagerProcessorRef p = ThreadManagerProcessor("p");
  const TThreadManagerProcessorRef late = ThreadManagerProcessor("late");
  bool finalized = false;
  TkyxMediaServerThread* instanceSeen = nullptr;
  bool runningSeen = true;
  bool addRaised = false;
  bool removeRaised = false;
  p->OnFinalizeSet([&] {
    finalized = true;
    instanceSeen = manager->InstanceGet();
    runningSeen = manager->IsRunningGet();
    try {
      manager->StreamAdd(late, -1, -1);
    } catch (const EAssertionFailed&) {
      addRaised = true;
    }
    try {
      manager->StreamRemove(late);
    } catch (const EAssertionFailed&) {
      removeRaised = true;
    }
  });
  manager->StreamAdd(p, -1, -1);
  delete FOwner;
  FOwner = new TComponent(nullptr);
  FManager = nullptr;
  ASSERT_TRUE(finalized);
  EXPECT_EQ(instanceSeen, nullptr);
  EXPECT_FALSE(runningSeen);
  EXPECT_TRUE(addRaised);
  EXPECT_TRUE(removeRaised);
  EXPECT_EQ(late->Log().Count(TFakeOp::Initialize), 0);
}

// The manager goes while this thread's own request to its thread is under
// way: the stop it asks for is refused as recursive. The failure is
// reported, nothing escapes the destructor, and the thread, which outlives
// the manager, no longer calls it when it ends.
TEST_F(kyxMediaServerThreadManager, AFailedShutdownIsReportedAndTheThreadDetached) {
  IRef<TApplicationExceptionRecorder> recorder(new TApplicationExceptionRecorder());
  const IRef<IkyxApplicationExceptionHandler> previous = ApplicationExceptionHandlerSet(recorder);
  TManager* manager = Manager();
  const TThreadManagerProcessorRef p = ThreadManagerProcessor("p");
  manager->StreamAdd(p, -1, -1);
  TkyxMediaServerThread* thread = manager->InstanceGet();
  std::atomic<bool> queued{false};
  std::atomic<bool> deleted{false};
  p->OnServerStateHandleSet([&](TkyxMediaServerState AState) {
    if (AState != kyxmssPaused || !thread->IsServerThread() || queued.exchange(true)) return;
    TThread::Queue(nullptr, [&] {
      delete FOwner;  // frees the manager
      FOwner = nullptr;
      FManager = nullptr;
      deleted.store(true);
    });
    // Holds the pause until the requester has served the deletion.
    ThreadManagerWaitUnserved([&] { return deleted.load(); });
  });
  EXPECT_EQ(thread->Pause(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return deleted.load(); }));
  EXPECT_EQ(recorder->Messages(),
            (std::vector<std::string>{"Could not process recursive Media Server state change to \"Stop\"."}));
  // The thread still runs its stream; shutting it down now frees it without
  // a call into the freed manager.
  EXPECT_FALSE(thread->Terminated());
  EXPECT_EQ(thread->State(), kyxmssPaused);
  EXPECT_EQ(p->Log().Count(TFakeOp::Finalize), 0);
  ASSERT_EQ(thread->Stop(), S_OK);
  EXPECT_EQ(thread->Shutdown(), S_OK);
  EXPECT_EQ(p->Log().Count(TFakeOp::Finalize), 1);
  ApplicationExceptionHandlerSet(previous);
  FOwner = new TComponent(nullptr);
}

// --- Under load ---------------------------------------------------------------------

// Managers come and go for about a second while a driver thread keeps their
// streams' buffers firing: every stream is processed, then stopped and
// finalised with its thread, whatever the buffers do meanwhile.
TEST(kyxMediaServerThreadManager_Concurrency, ManagersGoWhileTheirStreamsAreBusy) {
  TMediaServerTestDriver driver(std::chrono::microseconds(300));
  driver.Start();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  int rounds = 0;
  while (std::chrono::steady_clock::now() < end || rounds < 3) {
    ++rounds;
    auto* owner = new TComponent(nullptr);
    TManager* field = nullptr;
    TManager* manager = TManager::Force(owner, field);
    std::vector<TThreadManagerProcessorRef> streams;
    for (int i = 0; i < 3; ++i) {
      TThreadManagerProcessorRef p = ThreadManagerProcessor("s" + std::to_string(i));
      TFakeStreamProcessor* raw = p.get();
      p->PoisonOnFinalizeSet(true);
      p->OnFinalizeSet([&driver, raw] { driver.Detach(raw); });
      // The driver completes buffers only once the stream has registered them.
      manager->StreamAdd(p, -1, -1);
      driver.Attach(raw);
      streams.push_back(p);
    }
    ASSERT_TRUE(WaitUntil([&] {
      for (const auto& p : streams) {
        if (p->Log().Count(TFakeOp::BufferProcess) < 2) return false;
      }
      return true;
    }));
    // One stream leaves through the manager, the others with it.
    manager->StreamRemove(streams[size_t(rounds % 3)]);
    EXPECT_TRUE(manager->IsRunningGet());
    delete owner;
    for (const auto& p : streams) {
      EXPECT_EQ(p->Log().Count(TFakeOp::Finalize), 1);
      EXPECT_EQ(p->UseAfterFinalizeCount(), 0);
      EXPECT_EQ(p->BuffersRegistered(), 0);
    }
    ASSERT_EQ(TkyxMediaServerThreadStreamBuffer::LiveCount(), 0);
  }
  driver.Stop();
  EXPECT_GT(driver.Completions(), 0);
}

}  // namespace
}  // namespace kyx::test
