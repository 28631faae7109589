// The media server under concurrent use, for ThreadSanitizer above all:
// requests from several threads at once, hand-overs while buffers fire, a
// stream removed while its buffers are being dispatched, and position
// queries while streams come and go. A fake driver thread completes the
// part buffers throughout.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lib/MediaServer/kyxMediaServerCore_Thread.h"
#include "tests/lib/MediaServer/kyxMediaServerCore_TestDriver.h"
#include "tests/lib/MediaServer/kyxMediaServerFakes.h"

namespace kyx {
namespace {

using namespace std::chrono_literals;
using test::TFakeOp;
using test::TFakeStreamProcessor;
using test::TMediaServerTestDriver;
using test::WaitUntil;

// A running server with fake streams that a driver fires every 500 us.
class kyxMediaServerCore_Concurrency : public ::testing::Test {
protected:
  void SetUp() override {
    FServer = new TkyxMediaServerThread();
    FServer->FreeOnTerminateSet(true);
    FServer->Start();
    ASSERT_EQ(FServer->Run(), S_OK);
  }

  void TearDown() override {
    FDriver.Stop();
    for (size_t i = 0; i < FStreams.size(); ++i)
      if (FAdded[i]) FServer->StreamRemove(FStreams[i]);
    EXPECT_EQ(FServer->Stop(), S_OK);
    EXPECT_EQ(FServer->Shutdown(), S_OK);
    for (const auto& processor : FProcessors) EXPECT_EQ(processor->UseAfterFinalizeCount(), 0) << processor->IdentGet();
  }

  // Processors whose buffers count every use after their Finalize, made
  // but not added yet.
  void ProcessorsMake(int32_t ACount, int32_t ABuffers = 3) {
    for (int32_t i = 0; i < ACount; ++i) {
      auto processor = MakeRef<TFakeStreamProcessor>("s" + std::to_string(FProcessors.size()), ABuffers, 960);
      TFakeStreamProcessor* raw = processor.get();
      raw->PoisonOnFinalizeSet(true);
      raw->OnFinalizeSet([this, raw] { FDriver.Detach(raw); });
      FProcessors.push_back(processor);
      FStreams.emplace_back(raw);
      FAdded.push_back(false);
    }
  }
  void StreamAdd(size_t AIndex) {
    FServer->StreamAdd(FStreams[AIndex], FProcessors[AIndex]->BufferCount(), 960);
    FAdded[AIndex] = true;
    FDriver.Attach(FProcessors[AIndex].get());
  }
  void StreamRemove(size_t AIndex) {
    FAdded[AIndex] = false;
    FServer->StreamRemove(FStreams[AIndex]);
  }
  int64_t Processed(size_t AIndex) const { return FProcessors[AIndex]->Log().Count(TFakeOp::BufferProcess); }
  // Whether every stream in AIndexes processed at least ACount more buffers
  // from now on, serving the main thread's queue meanwhile.
  bool AllProcessMore(const std::vector<size_t>& AIndexes, int64_t ACount) {
    std::vector<int64_t> start;
    for (size_t i : AIndexes) start.push_back(Processed(i));
    return WaitUntil([&] {
      for (size_t k = 0; k < AIndexes.size(); ++k)
        if (Processed(AIndexes[k]) - start[k] < ACount) return false;
      return true;
    });
  }

  TkyxMediaServerThread* FServer = nullptr;
  TMediaServerTestDriver FDriver{500us};
  std::vector<IRef<TFakeStreamProcessor>> FProcessors;
  TkyxMediaStreamProcessorArray FStreams;
  std::vector<bool> FAdded;
};

TEST_F(kyxMediaServerCore_Concurrency, RequestsFromSeveralThreadsAreEachCarriedOut) {
  ProcessorsMake(4);
  for (size_t i = 0; i < 4; ++i) StreamAdd(i);
  FDriver.Start();

  constexpr int32_t CThreads = 4;
  constexpr int32_t CRequests = 30;
  std::atomic<int32_t> done{0};
  std::array<std::atomic<int32_t>, CThreads> failures{};
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < CThreads; ++t)
    threads.emplace_back([&, t] {
      for (int32_t i = 0; i < CRequests; ++i) {
        HRESULT hr = S_OK;
        switch ((i + t) % 3) {
          case 0: hr = FServer->Pause(); break;
          case 1: hr = FServer->Run(); break;
          default: hr = FServer->Stop(); break;
        }
        if (hr != S_OK) failures[t].fetch_add(1);
      }
      done.fetch_add(1);
    });
  // The requesters have the main thread serve their synchronised calls.
  EXPECT_TRUE(WaitUntil([&] { return done.load() == CThreads; }, 20000));
  for (auto& thread : threads) thread.join();
  for (int32_t t = 0; t < CThreads; ++t) EXPECT_EQ(failures[t].load(), 0) << "thread " << t;
  EXPECT_FALSE(FServer->StateUpdatePending());

  // Whatever order they came in, the server still answers and moves data.
  ASSERT_EQ(FServer->Run(), S_OK);
  EXPECT_EQ(FServer->State(), kyxmssRunning);
  EXPECT_TRUE(AllProcessMore({0, 1, 2, 3}, 3));
}

TEST_F(kyxMediaServerCore_Concurrency, HandOversWhileBuffersFireKeepEveryStreamMoving) {
  ProcessorsMake(6);
  for (size_t i = 0; i < 6; ++i) StreamAdd(i);
  FDriver.Start();

  for (int32_t round = 0; round < 24; ++round) {
    const size_t index = size_t(round % 6);
    ASSERT_EQ(FServer->StreamStateNotify(FStreams[index], false), S_OK) << round;
    ASSERT_EQ(FServer->StreamStateNotify(FStreams[index], true), S_OK) << round;
  }
  EXPECT_TRUE(AllProcessMore({0, 1, 2, 3, 4, 5}, 3));
  for (const auto& processor : FProcessors)
    EXPECT_EQ(processor->Log().CountOnThread(TFakeOp::BufferProcess, CurrentThreadId()), 0) << processor->IdentGet();
}

TEST_F(kyxMediaServerCore_Concurrency, AStreamRemovedWhileItsBuffersAreDispatchedIsNeverProcessedAfterItsEnd) {
  // Each removal meets the server inside the stream's BufferProcess or on
  // the way to it: the buffers fire every 500 us and each takes 100 us.
  ProcessorsMake(2);
  ProcessorsMake(12);
  for (size_t i = 2; i < FProcessors.size(); ++i)
    FProcessors[i]->OnBufferProcessSet([](int32_t) { std::this_thread::sleep_for(100us); });
  StreamAdd(0);
  StreamAdd(1);
  FDriver.Start();

  const int32_t liveBefore = TkyxMediaServerThreadStreamBuffer::LiveCount();
  for (size_t i = 2; i < FProcessors.size(); ++i) {
    StreamAdd(i);
    EXPECT_TRUE(AllProcessMore({i}, 2)) << i;
    StreamRemove(i);
    EXPECT_EQ(FProcessors[i]->Log().Count(TFakeOp::Finalize), 1) << i;
    EXPECT_EQ(FProcessors[i]->BuffersRegistered(), 0) << i;
    EXPECT_EQ(FProcessors[i]->UseAfterFinalizeCount(), 0) << i;
  }
  // The streams that stayed went on throughout.
  EXPECT_TRUE(AllProcessMore({0, 1}, 3));
  // The removed streams' buffers go with the last signal set that holds
  // them: the replaced set hangs from the current one until the next
  // stream change.
  ASSERT_EQ(FServer->StreamStateNotify(FStreams[0], false), S_OK);
  ASSERT_EQ(FServer->StreamStateNotify(FStreams[0], true), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return TkyxMediaServerThreadStreamBuffer::LiveCount() <= liveBefore; }));
}

TEST_F(kyxMediaServerCore_Concurrency, PositionQueriesWhileStreamsComeAndGoAnswerForEachStream) {
  ProcessorsMake(4);
  for (size_t i = 0; i < 4; ++i) StreamAdd(i);
  for (size_t i = 0; i < 4; ++i) FProcessors[i]->Statistics()->Position.store(int64_t(1000 * (i + 1)));
  FDriver.Start();

  std::atomic<bool> stop{false};
  std::atomic<int32_t> complete{0};
  std::atomic<int32_t> partial{0};
  std::atomic<int32_t> unexpected{0};
  std::atomic<bool> finished{false};
  std::thread querier([&] {
    std::vector<int64_t> positions(4);
    std::vector<HRESULT> results(4);
    while (!stop.load()) {
      const HRESULT hr = FServer->StreamsPositionsGet(spkFramesProcessed, FStreams, positions, results);
      if (hr == S_OK)
        complete.fetch_add(1);
      else if (hr == S_FALSE || hr == E_FAIL || hr == E_ACCESSDENIED)
        partial.fetch_add(1);
      else
        unexpected.fetch_add(1);
      if (positions.size() != 4 || results.size() != 4) unexpected.fetch_add(1);
    }
    finished.store(true);
  });
  for (int32_t round = 0; round < 12; ++round) {
    const size_t index = size_t(round % 3) + 1;
    StreamRemove(index);
    ASSERT_EQ(FServer->StreamStateNotify(FStreams[0], false), S_OK);
    ASSERT_EQ(FServer->StreamStateNotify(FStreams[0], true), S_OK);
    StreamAdd(index);
  }
  EXPECT_TRUE(WaitUntil([&] { return complete.load() > 0; }));
  stop.store(true);
  // The querier ends with its current query, which waits only for the
  // server thread's step.
  EXPECT_TRUE(WaitUntil([&] { return finished.load(); }));
  querier.join();
  EXPECT_EQ(unexpected.load(), 0);
}

}  // namespace
}  // namespace kyx
