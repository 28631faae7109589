/*
 * Takes the thread class through its life: creation, Start, Execute on its own thread,
 * OnTerminate, WaitFor and destruction. Bodies are passed as lambdas through a small subclass,
 * except where a test needs its own members or destructor. Results that a body writes to plain
 * variables are read only after WaitFor has returned. OnTerminate handlers run on the main thread,
 * so a test has to reach WaitFor or CheckSynchronize for them to be called.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/Dispatcher.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/Threads.h"

namespace kyx {
namespace {

// A thread whose body is given as a function of the thread itself.
class TLambdaThread : public TThread {
public:
  explicit TLambdaThread(std::function<void(TLambdaThread&)> ABody) : FBody(std::move(ABody)) {}
  ~TLambdaThread() override {
    // Execute uses FBody: stop it before the member goes.
    if (Started() && !FreeOnTerminate()) {
      // A thread that frees itself runs this destructor on its own thread, where WaitFor would
      // throw EThread, so it is left out. For the others Terminate comes first, or a body that
      // loops until Terminated would keep WaitFor from returning.
      Terminate();
      WaitFor();
    }
  }
  using TThread::ReturnValueSet;
  using TThread::Synchronize;

protected:
  void Execute() override { FBody(*this); }

private:
  // Runs on the new thread, so whatever the lambda captures by reference has to outlive that run.
  std::function<void(TLambdaThread&)> FBody;
};

// The receiver of an OnTerminate method; the body is given as a function.
class TTerminateHandler : public TObject {
public:
  explicit TTerminateHandler(std::function<void(TObject*)> ABody) : FBody(std::move(ABody)) {}
  void Terminated(TObject* ASender) { FBody(ASender); }

private:
  std::function<void(TObject*)> FBody;
};

TEST(ThreadTest, RunsExecuteOnItsOwnThreadAndWaitForReturnsTheReturnValue) {
  // The starting values differ from the expected ones, so a body that never ran cannot pass the
  // checks.
  std::atomic<TThreadID> seenId{0};
  std::atomic<bool> seenMain{true};
  std::atomic<TThread*> seenCurrent{nullptr};
  TLambdaThread thread([&](TLambdaThread& self) {
    seenId = CurrentThreadId();
    seenMain = IsMainThread();
    seenCurrent = TThread::CurrentThread();
    self.ReturnValueSet(42);
  });
  EXPECT_FALSE(thread.Started());
  EXPECT_EQ(thread.ThreadID(), 0u);
  thread.Start();
  EXPECT_TRUE(thread.Started());
  EXPECT_NE(thread.ThreadID(), 0u);
  EXPECT_EQ(thread.WaitFor(), 42);
  EXPECT_TRUE(thread.Finished());
  EXPECT_EQ(seenId.load(), thread.ThreadID());
  EXPECT_NE(thread.ThreadID(), MainThreadID);
  EXPECT_FALSE(seenMain.load());
  EXPECT_EQ(seenCurrent.load(), &thread);
  EXPECT_TRUE(IsMainThread());
  EXPECT_EQ(CurrentThreadId(), MainThreadID);
  EXPECT_EQ(TThread::CurrentThread(), nullptr);
  EXPECT_FALSE(thread.FatalException());
}

TEST(ThreadTest, ExceptionLeavingExecuteBecomesFatalException) {
  TLambdaThread thread([](TLambdaThread&) { throw EConvertError("'x' is not a valid integer value"); });
  thread.Start();
  // WaitFor returns normally although the body threw; the exception is only kept for the caller to
  // look at.
  thread.WaitFor();
  ASSERT_TRUE(thread.FatalException());
  try {
    std::rethrow_exception(thread.FatalException());
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'x' is not a valid integer value");
  }
}

TEST(ThreadTest, TerminateEndsALoopingThread) {
  std::atomic<int> passes{0};
  TLambdaThread thread([&](TLambdaThread& self) {
    while (!self.Terminated()) {
      ++passes;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  thread.Start();
  while (passes.load() < 3) std::this_thread::yield();
  thread.Terminate();
  EXPECT_TRUE(thread.Terminated());
  thread.WaitFor();
  EXPECT_TRUE(thread.Finished());

}

TEST(ThreadTest, DeletingARunningThreadStopsItBeforeAnyDestructorRuns) {
  // Execute reads a member of the derived class, whose destructor does not
  // stop the thread: delete must stop it while the member still exists.
  class TMemberReader : public TThread {
  public:
    explicit TMemberReader(std::atomic<int>& ATorn) : FTorn(ATorn), FData(64, 1) {}
    ~TMemberReader() override { FData.assign(FData.size(), 0); }

  protected:
    void Execute() override {
      int64_t sum = 0;
      while (!Terminated()) {
        for (int v : FData) sum += v;
        std::this_thread::yield();
      }
      // Each whole pass adds 64 ones, so three passes give 192 and leave no remainder; a pass that
      // met 10 zeroed elements would add 54 and leave one.
      if (sum % 64 != 0) ++FTorn;  // a pass saw the vector being cleared
    }

  private:
    std::atomic<int>& FTorn;
    std::vector<int> FData;
  };
  std::atomic<int> torn{0};
  constexpr int kThreads = 20;
  for (int i = 0; i < kThreads; ++i) {
    TThread* thread = TThread::CreateStarted<TMemberReader>(torn);
    // Even rounds delete the thread right after starting it, odd rounds give it a millisecond to
    // get into its loop.
    if (i % 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    delete thread;  // at once or while running
  }
  EXPECT_EQ(torn.load(), 0);
}

TEST(ThreadTest, TerminatedBeforeStartSkipsExecute) {
  std::atomic<bool> ran{false};
  TLambdaThread thread([&](TLambdaThread&) { ran = true; });
  thread.Terminate();
  // Start is still needed, because WaitFor on a thread that was never started throws EThread.
  thread.Start();
  thread.WaitFor();
  EXPECT_FALSE(ran.load());
}

TEST(ThreadTest, OnTerminateRunsOnTheMainThreadWhileItWaits) {
  // Plain variables are enough here: the handler runs on the main thread, from inside WaitFor.
  TThreadID handlerThread = 0;
  TObject* handlerSender = nullptr;
  bool finishedInHandler = false;
  TLambdaThread thread([](TLambdaThread&) {});
  TTerminateHandler handler([&](TObject* ASender) {
    handlerThread = CurrentThreadId();
    handlerSender = ASender;
    finishedInHandler = thread.Finished();
  });
  thread.OnTerminateSet(TNotifyEvent::Of(&handler, &TTerminateHandler::Terminated));
  thread.Start();
  thread.WaitFor();
  EXPECT_EQ(handlerThread, MainThreadID);
  EXPECT_EQ(handlerSender, &thread);
  EXPECT_TRUE(finishedInHandler);
}

TEST(ThreadTest, FreeOnTerminateDeletesTheThreadAfterOnTerminate) {
  struct TFlags {
    std::atomic<bool> Destroyed{false};
    std::atomic<TThreadID> DestroyedOn{0};
    bool TerminateHandled = false;
  } flags;
  class TSelfFreeing : public TThread {
  public:
    explicit TSelfFreeing(TFlags& AFlags) : FFlags(AFlags) {}
    ~TSelfFreeing() override {
      // DestroyedOn is written first, because the test's loop ends on Destroyed and DestroyedOn is
      // read after it.
      FFlags.DestroyedOn = CurrentThreadId();
      FFlags.Destroyed = true;
    }

  protected:
    void Execute() override { FreeOnTerminateSet(true); }  // decided inside the body, as the cache cleaner does

  private:
    TFlags& FFlags;
  };
  auto* thread = new TSelfFreeing(flags);
  TTerminateHandler handler([&](TObject*) { flags.TerminateHandled = !flags.Destroyed; });
  thread->OnTerminateSet(TNotifyEvent::Of(&handler, &TTerminateHandler::Terminated));
  thread->Start();
  // The id is read before the loop below serves OnTerminate, since the object is deleted after
  // that handler and the last check needs the id.
  const TThreadID id = thread->ThreadID();
  // From here on the object may be gone; serve its OnTerminate.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!flags.Destroyed && std::chrono::steady_clock::now() < deadline) CheckSynchronize(10);
  ASSERT_TRUE(flags.Destroyed.load());
  EXPECT_TRUE(flags.TerminateHandled);
  EXPECT_EQ(flags.DestroyedOn.load(), id);
}

TEST(ThreadTest, MisuseRaisesEThread) {
  TLambdaThread never([](TLambdaThread&) {});
  EXPECT_THROW(never.WaitFor(), EThread);

  // The body catches the exception itself, since one that left it would end up in FatalException,
  // and the pointer carries it to the main thread.
  std::exception_ptr selfWait;
  TLambdaThread thread([&](TLambdaThread& self) {
    try {
      self.WaitFor();
    } catch (...) {
      selfWait = std::current_exception();
    }
  });
  thread.Start();
  EXPECT_THROW(thread.Start(), EThread);
  thread.WaitFor();
  ASSERT_TRUE(selfWait);
  EXPECT_THROW(std::rethrow_exception(selfWait), EThread);
}

TEST(ThreadTest, PriorityIsAppliedWhereThePlatformAllowsIt) {
  // Lowering a thread's priority is always permitted.
  std::atomic<int> nice{-100};
  // On Linux the nice value belongs to the single thread, so getpriority is given the thread's id.
  TLambdaThread thread([&](TLambdaThread& self) { nice = getpriority(PRIO_PROCESS, self.ThreadID()); });
  thread.PrioritySet(tpLowest);
  thread.Start();
  thread.WaitFor();
  EXPECT_EQ(thread.Priority(), tpLowest);
  // A process started with a lower priority than that cannot go up to it.
  const int base = getpriority(PRIO_PROCESS, CurrentThreadId());
  // tpLowest means nice 10 here: a base of 0 gives 10, while a base of 15 stays 15.
  EXPECT_EQ(nice.load(), base <= 10 ? 10 : base);

  // Raising may be refused; it must neither fail nor change the reported value.
  TEvent go(true, false);
  // The event keeps the thread alive while its priority is changed; the ten-second limit ends the
  // body even if no signal comes.
  TLambdaThread raised([&](TLambdaThread&) { go.WaitFor(10000); });
  raised.Start();
  for (TThreadPriority p : {tpTimeCritical, tpHighest, tpIdle, tpNormal}) {
    EXPECT_NO_THROW(raised.PrioritySet(p));
    EXPECT_EQ(raised.Priority(), p);
  }
  go.SetEvent();
  raised.WaitFor();
}

TEST(ThreadTest, ThreadNameIsVisibleToDebuggersAndShortened) {
  std::string seen;
  TLambdaThread thread([&](TLambdaThread&) {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    seen = name;
  });
  thread.NameSet("kyx-media-server-thread");
  thread.Start();
  thread.WaitFor();
  // Linux keeps 15 characters of a thread name plus the terminating zero, so the 23 given are cut
  // after "serve".
  EXPECT_EQ(seen, "kyx-media-serve");
}

}  // namespace
}  // namespace kyx
