// The media server thread allocates nothing on its own path: wait,
// dispatch of part buffers, position queries, requests and the take-over
// of a new signal set. Only the server thread's allocations are counted;
// the requesting threads build sets and records as they like.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "lib/MediaServer/kyxMediaServerCore_Thread.h"
#include "tests/lib/MediaServer/kyxMediaServerCore_TestDriver.h"
#include "tests/lib/MediaServer/kyxMediaServerFakes.h"
#include "tests/support/AllocationGuard.h"

namespace kyx {
namespace {

using namespace std::chrono_literals;
using test::TFakeOp;
using test::TFakeStreamProcessor;

TEST(kyxMediaServerCore_Allocation, ServerThreadAllocatesNothingThroughSignalsQueriesPauseRunAndHandOver) {
  auto* server = new TkyxMediaServerThread();
  // The thread object frees itself when it ends, so the test never deletes it and must not use it
  // after Shutdown.
  server->FreeOnTerminateSet(true);
  server->Start();
  ASSERT_EQ(server->Run(), S_OK);

  constexpr int32_t CStreams = 8;
  std::vector<IRef<TFakeStreamProcessor>> processors;
  TkyxMediaStreamProcessorArray streams;
  test::TMediaServerTestDriver driver(500us);
  for (int32_t i = 0; i < CStreams; ++i) {
    processors.push_back(MakeRef<TFakeStreamProcessor>("s" + std::to_string(i), 3, 960));
    streams.emplace_back(processors.back().get());
    TFakeStreamProcessor* processor = processors.back().get();
    // A finalized processor must leave the driver, which would otherwise go on firing its buffers.
    processor->OnFinalizeSet([&driver, processor] { driver.Detach(processor); });
    server->StreamAdd(streams.back(), 3, 960);
    driver.Attach(processor);
  }
  const auto processedOnServer = [&] {
    int64_t n = 0;
    for (const auto& processor : processors) n += processor->Log().Count(TFakeOp::BufferProcess);
    return n;
  };
  // Sized once here and reused by each query below.
  std::vector<int64_t> positions(CStreams);
  std::vector<HRESULT> results(CStreams);

  // Starts at -1 so that the final comparison with 0 can't pass unless the watch was really read.
  int64_t allocations = -1;
  int64_t signals = 0;
  int32_t queries = 0;
  {
    // Created after the streams were added, so what the server thread allocated during set-up
    // isn't counted.
    test::TThreadAllocationWatch watch(server->ThreadID());
    const int64_t processedBefore = processedOnServer();
    driver.Start();
    for (int32_t round = 0; round < 4; ++round) {
      for (int32_t i = 0; i < 25; ++i) {
        // Only complete answers count; a query that gets another result isn't a failure, as long
        // as at least one of the 100 succeeds.
        if (server->StreamsPositionsGet(spkRealTime, streams, positions, results) == S_OK) ++queries;
      }
      EXPECT_EQ(server->Pause(), S_OK);
      EXPECT_EQ(server->Run(), S_OK);
      // Hand-over: one stream leaves the signal set and comes back.
      EXPECT_EQ(server->StreamStateNotify(streams[round], false), S_OK);
      EXPECT_EQ(server->StreamStateNotify(streams[round], true), S_OK);
    }
    EXPECT_TRUE(test::WaitUntil([&] { return processedOnServer() - processedBefore >= 600; }, 4000));
    // The driver stops before both figures are taken, so new buffers don't keep arriving between
    // the two readings.
    driver.Stop();
    signals = processedOnServer() - processedBefore;
    allocations = watch.Allocations();
  }
  // No allocations would prove nothing about an idle server, so a minimum of processed buffers and
  // one answered query are required as well.
  EXPECT_GE(signals, 500);
  EXPECT_GT(queries, 0);
  EXPECT_EQ(allocations, 0) << signals << " buffers processed, " << queries << " position queries";
  for (const auto& processor : processors)
    EXPECT_GT(processor->Log().CountOnThread(TFakeOp::BufferProcess, server->ThreadID()), 0) << processor->IdentGet();

  // The streams are removed while driver and processors still exist, because the finalize
  // callbacks use both.
  for (const auto& stream : streams) server->StreamRemove(stream);
  EXPECT_EQ(server->Stop(), S_OK);
  EXPECT_EQ(server->Shutdown(), S_OK);
}

}  // namespace
}  // namespace kyx
