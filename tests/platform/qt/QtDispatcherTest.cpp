/*
 * Runs the Qt dispatcher and the clock service's timers under a live Qt event loop. The dispatcher
 * cases hand work from worker threads to TThread and check that the loop serves it; the timer
 * cases count firings within a bounded stretch of loop time. A case ends its loop by calling quit
 * from served work or a one-shot timer, and RunEventLoop limits the wait. Cases that install an
 * exception handler clear it again, because it captures their locals.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/qt/QtDispatcher.h"
#include "platform/qt/QtClockService.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Threads.h"
#include "tests/platform/qt/QtTestApplication.h"

namespace kyx {
namespace {

// Runs the Qt event loop until AQuit is posted or ten seconds pass; returns
// false on the time-out.
bool RunEventLoop(QEventLoop& ALoop) {
  bool timedOut = false;
  // ALoop is the context object, so destroying it cancels a pending shot whose lambda refers to
  // the loop and to a local of this call.
  QTimer::singleShot(10000, &ALoop, [&] {
    timedOut = true;
    ALoop.quit();
  });
  ALoop.exec();
  return !timedOut;
}

class QtDispatcherThreadTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::QtTestApplicationEnsure(); }
};

TEST_F(QtDispatcherThreadTest, EventLoopServesSynchronizeFromWorkers) {
  TQtDispatcher dispatcher;
  QEventLoop loop;
  int counter = 0;  // main-thread data
  int offMain = 0;
  std::vector<std::thread> workers;
  std::atomic<int> done{0};
  for (int w = 0; w < 3; ++w)
    workers.emplace_back([&] {
      for (int i = 0; i < 20; ++i)
        TThread::Synchronize(nullptr, [&] {
          if (!IsMainThread()) ++offMain;
          ++counter;
        });
      // The worker that brings done to 3 is the last, and its Synchronize calls have returned, so
      // all 3 * 20 = 60 increments precede the quit.
      if (++done == 3) TThread::Queue(nullptr, [&] { loop.quit(); });
    });
  const bool finished = RunEventLoop(loop);
  // Joining before the loop runs would deadlock: the workers wait in Synchronize for this thread
  // to serve them.
  for (auto& worker : workers) worker.join();
  EXPECT_TRUE(finished);
  EXPECT_EQ(counter, 60);
  EXPECT_EQ(offMain, 0);
}

TEST_F(QtDispatcherThreadTest, ExceptionOfAServedCallGoesToTheHandlerAndServingGoesOn) {
  TQtDispatcher dispatcher;
  std::vector<std::string> handled;
  QtExceptionHandlerSet([&](std::exception_ptr AException) {
    try {
      std::rethrow_exception(AException);
    } catch (const Exception& e) {
      handled.push_back(e.Message());
    }
  });
  QEventLoop loop;
  bool after = false;
  // Queue does not wait for the main thread, so the worker can be joined first; both calls are
  // then pending, the throwing one ahead.
  std::thread([&] {
    TThread::Queue(nullptr, [] { throw EAbort("Operation aborted"); });
    TThread::Queue(nullptr, [&] {
      after = true;
      loop.quit();
    });
  }).join();
  const bool finished = RunEventLoop(loop);
  QtExceptionHandlerSet({});
  EXPECT_TRUE(finished);
  EXPECT_TRUE(after);
  EXPECT_EQ(handled, (std::vector<std::string>{"Operation aborted"}));
}

TEST_F(QtDispatcherThreadTest, CallsQueuedBeforeTheDispatcherAreServed) {
  QEventLoop loop;
  bool ran = false;
  std::thread([&] {
    TThread::Queue(nullptr, [&] {
      ran = true;
      loop.quit();
    });
  }).join();
  // Created only after the join, so the call was queued while this case had no dispatcher.
  TQtDispatcher dispatcher;
  EXPECT_TRUE(RunEventLoop(loop));
  EXPECT_TRUE(ran);
}

class QtTimerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::QtTestApplicationEnsure(); }
  IRef<IClockService> FService = MakeRef<TQtClockService>();
};

TEST_F(QtTimerTest, TimerFiresOnTheMainThreadUntilDisabled) {
  QEventLoop loop;
  auto timer = FService->TimerCreate();
  int fired = 0;
  bool offMain = false;
  timer->IntervalSet(5);
  timer->OnTimerSet([&] {
    offMain = offMain || !IsMainThread();
    if (++fired == 3) {
      timer->EnabledSet(false);
      // 50 ms spans ten intervals, so a timer still running would push fired past 3.
      QTimer::singleShot(50, &loop, &QEventLoop::quit);  // no further firing meanwhile
    }
  });
  EXPECT_TRUE(RunEventLoop(loop));
  EXPECT_EQ(fired, 3);
  EXPECT_FALSE(offMain);
  EXPECT_FALSE(timer->Enabled());
}

TEST_F(QtTimerTest, TimerWithoutIntervalOrDisabledStaysQuiet) {
  QEventLoop loop;
  int fired = 0;
  auto zero = FService->TimerCreate();
  zero->IntervalSet(0);
  zero->OnTimerSet([&] { ++fired; });
  auto disabled = FService->TimerCreate();
  disabled->IntervalSet(5);
  disabled->EnabledSet(false);
  disabled->OnTimerSet([&] { ++fired; });
  QTimer::singleShot(60, &loop, &QEventLoop::quit);
  EXPECT_TRUE(RunEventLoop(loop));
  EXPECT_EQ(fired, 0);
}

TEST_F(QtTimerTest, HandlerMayDestroyItsTimerAndExceptionsGoToTheHandler) {
  QEventLoop loop;
  std::unique_ptr<ITimer> doomed = FService->TimerCreate();
  doomed->IntervalSet(5);
  // The timer is destroyed while its own handler is still on the stack.
  doomed->OnTimerSet([&] { doomed.reset(); });
  int raised = 0;
  QtExceptionHandlerSet([&](std::exception_ptr) { ++raised; });
  auto raising = FService->TimerCreate();
  raising->IntervalSet(5);
  raising->OnTimerSet([&] {
    // Disabling before the throw keeps raised at 1; otherwise the timer could fire and throw again
    // within the 60 ms.
    raising->EnabledSet(false);
    throw EConvertError("'x' is not a valid floating point value");
  });
  QTimer::singleShot(60, &loop, &QEventLoop::quit);
  EXPECT_TRUE(RunEventLoop(loop));
  QtExceptionHandlerSet({});
  EXPECT_EQ(doomed, nullptr);
  EXPECT_EQ(raised, 1);
}

}  // namespace
}  // namespace kyx
