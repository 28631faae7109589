/*
 * Checks how calls bound to a method and its arguments are handed from a worker thread to the main
 * thread. On the main thread CoCreate gives out one shared stub whose Execute returns false, which
 * leaves the direct call to the caller. On a worker the same CoCreate gives a real command, and
 * its call runs while the main thread waits in WaitFor. A recorder turns each call into a short
 * text, so the tests can compare what ran, in which order and on which thread.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxTypes.h"
#include "lib/Common/kyxVCLUtils.h"
#include "platform/rtl/Threads.h"

namespace kyx {
namespace {

// Receives the commands' calls; it is touched on the main thread only, so it
// needs no lock (the thread sanitizer build checks that).
class TSyncRecorder : public TObject {
public:
  void Value(int32_t AValue) { Record("v" + std::to_string(AValue)); }
  void Text(const std::string& AText) { Record(AText); }
  void Pair(const std::string& AText, const int32_t& AValue) { Record(AText + std::to_string(AValue)); }
  // The cast drops the decimals that std::to_string would print for a double: "t", 1 and 2.0 give
  // "t1/2".
  void Triple(const std::string& A1, const int32_t& A2, const double& A3) {
    Record(A1 + std::to_string(A2) + "/" + std::to_string(static_cast<int>(A3)));
  }
  void Tick() { Record("tick"); }
  // Records before throwing, so the call is counted even though it ends in an exception.
  void Fail(int32_t AValue) {
    Record("fail");
    throw EConvertError("bad value " + std::to_string(AValue));
  }

  std::vector<std::string> Calls;
  // How many calls ran off the main thread; must stay 0.
  int32_t OffMainThread = 0;

private:
  void Record(const std::string& ACall) {
    if (!IsMainThread()) ++OffMainThread;
    Calls.push_back(ACall);
  }
};

using TValueCmd = TkyxThreadSynchronizeCmdT_In1<int32_t>;

TEST(ThreadSynchronizeCmd, OnTheMainThreadCommandsAreTheSharedStub) {
  TSyncRecorder recorder;
  IRef<IkyxThreadSynchronizeCmd> a = TValueCmd::CoCreate(TValueCmd::TkyxSyncMethod::Of(&recorder, &TSyncRecorder::Value), 1);
  IRef<IkyxThreadSynchronizeCmd> b = TkyxThreadSynchronizeCmdT_cT1_cT2<std::string, int32_t>::CoCreate(
      TMethod<void(const std::string&, const int32_t&)>::Of(&recorder, &TSyncRecorder::Pair), "x", 2);
  EXPECT_EQ(a, TkyxThreadSynchronizeCmd::Stub());
  EXPECT_EQ(b, TkyxThreadSynchronizeCmd::Stub());
  EXPECT_FALSE(a->Execute());
  EXPECT_TRUE(recorder.Calls.empty());
  try {
    a->ExecuteForce();
    ADD_FAILURE() << "the stub forced a body it does not have";
  } catch (const EkyxNotImplemented& e) {
    EXPECT_EQ(e.Message(), "TkyxThreadSynchronizeCmd_Stub.ExecuteForce not implemented");
  }
  // The stub is handed out on the main thread only, so an empty method
  // is not noticed there.
  EXPECT_EQ(TValueCmd::CoCreate(TValueCmd::TkyxSyncMethod(), 1), TkyxThreadSynchronizeCmd::Stub());
}

TEST(ThreadSynchronizeCmd, OnTheMainThreadExecuteRunsNothingAndExecuteForceRunsOnce) {
  TSyncRecorder recorder;
  // Constructing the command directly goes round CoCreate, which would give the stub here; this is
  // how a real command is tried on the main thread.
  IRef<IkyxThreadSynchronizeCmd> cmd(new TValueCmd(TValueCmd::TkyxSyncMethod::Of(&recorder, &TSyncRecorder::Value), 7));
  EXPECT_FALSE(cmd->Execute());
  EXPECT_TRUE(recorder.Calls.empty());
  cmd->ExecuteForce();
  EXPECT_EQ(recorder.Calls, (std::vector<std::string>{"v7"}));
}

TEST(ThreadSynchronizeCmd, CommandNeedsAMethod) {
  // The constructor itself asserts, so a command without a method cannot exist, whichever thread
  // makes it.
  EXPECT_THROW(IRef<IkyxThreadSynchronizeCmd>(new TValueCmd(TValueCmd::TkyxSyncMethod(), 1)), EAssertionFailed);
}

TEST(ThreadSynchronizeCmd, MainThreadSynchronizeOnTheMainThreadLeavesTheCallToTheCaller) {
  TSyncRecorder recorder;
  EXPECT_FALSE(MainThreadSynchronize(TMethod<void()>::Of(&recorder, &TSyncRecorder::Tick)));
  EXPECT_TRUE(recorder.Calls.empty());
  // Unlike CoCreate, this checks for an empty method on the main thread too.
  EXPECT_THROW(MainThreadSynchronize(TMethod<void()>()), EAssertionFailed);
}

// Runs a script of commands from a worker thread while the main thread
// serves it in WaitFor.
class TCommandWorker : public TThread {
public:
  TCommandWorker(TSyncRecorder* ARecorder, int32_t AIndex, int32_t ACount)
      : FRecorder(ARecorder), FIndex(AIndex), FCount(ACount) {}

  // The worker writes these results without a lock; the test reads them only after WaitFor has
  // returned.
  int32_t ExecuteTrueCount = 0;
  bool StubCheckLeftCommand = false;
  std::string ExecuteForceResult;
  std::string FailureMessage;
  bool StubExecuteFailed = false;
  bool SynchronizeResult = false;

protected:
  void Execute() override {
    for (int32_t i = 0; i < FCount; ++i) {
      // The thousands carry the worker's index: worker 3 at i = 49 sends 3049. The test divides by
      // 1000 to get the worker back, so ACount must not exceed 1000.
      IRef<IkyxThreadSynchronizeCmd> cmd =
          TValueCmd::CoCreate(TValueCmd::TkyxSyncMethod::Of(FRecorder, &TSyncRecorder::Value), FIndex * 1000 + i);
      // Getting the stub on a worker would be wrong; leaving early keeps ExecuteTrueCount short of
      // the expected count, so the test fails.
      if (cmd == TkyxThreadSynchronizeCmd::Stub()) return;
      if (cmd->Execute()) ++ExecuteTrueCount;
    }

    // The second reference keeps the command for comparison, since StubGetCheck takes probe by a
    // name it could rebind; a real command must give false and leave probe as it was.
    IRef<IkyxThreadSynchronizeCmd> kept(new TkyxThreadSynchronizeCmd());
    IRef<IkyxThreadSynchronizeCmd> probe = kept;
    StubCheckLeftCommand = !TkyxThreadSynchronizeCmd::StubGetCheck(probe) && probe == kept;

    TkyxThreadSynchronizeCmdT_cIn1<std::string>::CoCreate(
        TMethod<void(const std::string&)>::Of(FRecorder, &TSyncRecorder::Text), "forced" + std::to_string(FIndex))
        ->ExecuteForce();
    TkyxThreadSynchronizeCmdT_cT1_cT2_cT3<std::string, int32_t, double>::CoCreate(
        TMethod<void(const std::string&, const int32_t&, const double&)>::Of(FRecorder, &TSyncRecorder::Triple), "t",
        FIndex, 2.0)
        ->Execute();

    try {
      // Fail throws on the main thread, yet the exception has to arrive here, in the worker that
      // asked for the call.
      TValueCmd::CoCreate(TValueCmd::TkyxSyncMethod::Of(FRecorder, &TSyncRecorder::Fail), FIndex)->Execute();
    } catch (const EConvertError& e) {
      FailureMessage = e.Message();
    }
    try {
      // On a worker the stub asserts instead of returning false, because a false there would
      // invite the caller to run the body off the main thread.
      TkyxThreadSynchronizeCmd::Stub()->Execute();
    } catch (const EAssertionFailed&) {
      StubExecuteFailed = true;
    }
    SynchronizeResult = MainThreadSynchronize(TMethod<void()>::Of(FRecorder, &TSyncRecorder::Tick));
  }

private:
  TSyncRecorder* FRecorder;
  int32_t FIndex;
  int32_t FCount;
};

TEST(ThreadSynchronizeCmd, WorkersRunTheirCommandsOnTheServingMainThread) {
  constexpr int32_t kWorkers = 4;
  constexpr int32_t kCommands = 50;
  TSyncRecorder recorder;
  std::vector<std::unique_ptr<TCommandWorker>> workers;
  // The workers keep a bare pointer to the recorder, which is declared before them and so is
  // destroyed after them.
  for (int32_t w = 0; w < kWorkers; ++w) workers.push_back(std::make_unique<TCommandWorker>(&recorder, w, kCommands));
  for (auto& worker : workers) worker->Start();
  for (auto& worker : workers) worker->WaitFor();

  EXPECT_EQ(recorder.OffMainThread, 0);
  for (int32_t w = 0; w < kWorkers; ++w) {
    const TCommandWorker& worker = *workers[static_cast<size_t>(w)];
    EXPECT_FALSE(worker.FatalException());
    EXPECT_EQ(worker.ExecuteTrueCount, kCommands);
    EXPECT_TRUE(worker.StubCheckLeftCommand);
    EXPECT_EQ(worker.FailureMessage, "bad value " + std::to_string(w));
    EXPECT_TRUE(worker.StubExecuteFailed);
    EXPECT_TRUE(worker.SynchronizeResult);

    // Every call of this worker ran once, in the order the worker made them
    // ("fail" and "tick" look alike for all workers and are counted below).
    std::vector<std::string> expected;
    for (int32_t i = 0; i < kCommands; ++i) expected.push_back("v" + std::to_string(w * 1000 + i));
    expected.push_back("forced" + std::to_string(w));
    expected.push_back("t" + std::to_string(w) + "/2");
    std::vector<std::string> actual;
    for (const std::string& call : recorder.Calls) {
      // The size test keeps std::stoi from an empty string. "v3049" gives 3049 / 1000 = 3, so it
      // belongs to worker 3; "v7" gives 0, worker 0.
      const bool mine = (call.size() > 1 && call[0] == 'v' && std::stoi(call.substr(1)) / 1000 == w) ||
                        call == "forced" + std::to_string(w) || call == "t" + std::to_string(w) + "/2";
      if (mine) actual.push_back(call);
    }
    EXPECT_EQ(actual, expected) << "worker " << w;
  }
  const auto count = [&](const std::string& ACall) {
    return std::count(recorder.Calls.begin(), recorder.Calls.end(), ACall);
  };
  EXPECT_EQ(count("fail"), kWorkers);
  EXPECT_EQ(count("tick"), kWorkers);
  // The 4 extra calls per worker are the forced text, the triple, "fail" and "tick", so 4 * (50 +
  // 4) = 216; a call run twice or lost changes the total.
  EXPECT_EQ(recorder.Calls.size(), static_cast<size_t>(kWorkers * (kCommands + 4)));
}

}  // namespace
}  // namespace kyx
