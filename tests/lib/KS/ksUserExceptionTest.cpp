/*
 * Checks how kyxKS_HandleException hands an exception to the handler installed in
 * ApplicationExceptionHandlerSlot. A recording handler, installed for the length of one test,
 * stores each message and whether it arrived on the main thread. A small thread class makes the
 * same call from a worker, whose report runs on the main thread while that thread waits in
 * WaitFor. With no handler installed, the report is one line on the standard error stream.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "lib/KS/ksUser.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Threads.h"

namespace kyx {
namespace {

class TksUserTestRecordingHandler : public TInterfacedObject, public IkyxApplicationExceptionHandler {
public:
  struct TReport {
    std::string Message;
    bool OnMainThread;
  };
  void HandleException(const std::exception& AException) override {
    std::lock_guard<std::mutex> lock(FLock);
    // The report is stored before the optional throw, so a handler that fails still leaves a
    // record to count.
    Reports.push_back({AException.what(), IsMainThread()});
    if (RaiseInReport) throw EInvalidOperation("the report failed");
  }
  std::vector<TReport> ReportsGet() {
    std::lock_guard<std::mutex> lock(FLock);
    return Reports;
  }
  bool RaiseInReport = false;

private:
  std::mutex FLock;
  std::vector<TReport> Reports;
};

class TksUserTestReportingThread : public TThread {
public:
  explicit TksUserTestReportingThread(std::string AMessage) : FMessage(std::move(AMessage)) {}
  bool Returned = false;

protected:
  void Execute() override {
    kyxKS_HandleException(EConvertError(FMessage));
    // Reached only if the call comes back normally; an exception escaping from it would leave
    // Returned false. The tests read the flag after WaitFor, when the worker no longer writes it.
    Returned = true;
  }

private:
  std::string FMessage;
};

TEST(ksUserHandleException, OnTheMainThreadReportsAtOnce) {
  IRef<TksUserTestRecordingHandler> handler(new TksUserTestRecordingHandler);
  TServiceScope<IkyxApplicationExceptionHandler> scope(ApplicationExceptionHandlerSlot, handler);
  kyxKS_HandleException(EConvertError("bad value"));
  auto reports = handler->ReportsGet();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].Message, "bad value");
  EXPECT_TRUE(reports[0].OnMainThread);
}

TEST(ksUserHandleException, FromAWorkerRunsTheReportOnTheMainThreadAndWaitsForIt) {
  IRef<TksUserTestRecordingHandler> handler(new TksUserTestRecordingHandler);
  TServiceScope<IkyxApplicationExceptionHandler> scope(ApplicationExceptionHandlerSlot, handler);
  std::unique_ptr<TksUserTestReportingThread> thread(new TksUserTestReportingThread("worker failed"));
  thread->Start();
  thread->WaitFor();  // serves the worker's synchronised report
  EXPECT_TRUE(thread->Returned);
  EXPECT_FALSE(thread->FatalException());
  auto reports = handler->ReportsGet();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].Message, "worker failed");
  EXPECT_TRUE(reports[0].OnMainThread);
}

TEST(ksUserHandleException, AnExceptionOfTheReportIsSwallowedOnEitherThread) {
  IRef<TksUserTestRecordingHandler> handler(new TksUserTestRecordingHandler);
  handler->RaiseInReport = true;
  TServiceScope<IkyxApplicationExceptionHandler> scope(ApplicationExceptionHandlerSlot, handler);
  EXPECT_NO_THROW(kyxKS_HandleException(EConvertError("first")));
  std::unique_ptr<TksUserTestReportingThread> thread(new TksUserTestReportingThread("second"));
  thread->Start();
  EXPECT_NO_THROW(thread->WaitFor());
  EXPECT_TRUE(thread->Returned);
  EXPECT_FALSE(thread->FatalException());
  // Both reports reached the handler, one from each thread, so it was their exceptions that were
  // swallowed and not the reports themselves.
  EXPECT_EQ(handler->ReportsGet().size(), 2u);
}

TEST(ksUserHandleException, TheDefaultReportIsOneLineNamingTheClass) {
  EXPECT_EQ(ApplicationExceptionLine(EConvertError("x is no number")),
            "Exception EConvertError: x is no number");
  // The class name appears without its namespace, runtime_error and not std::runtime_error.
  EXPECT_EQ(ApplicationExceptionLine(std::runtime_error("plain")), "Exception runtime_error: plain");
  // A null handler in the slot selects the default report, which ends in a line break that
  // ApplicationExceptionLine itself does not add.
  TServiceScope<IkyxApplicationExceptionHandler> scope(ApplicationExceptionHandlerSlot, nullptr);
  testing::internal::CaptureStderr();
  kyxKS_HandleException(EConvertError("to the console"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Exception EConvertError: to the console\n");
}

}  // namespace
}  // namespace kyx
