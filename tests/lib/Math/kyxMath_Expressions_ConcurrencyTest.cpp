// Several threads evaluating their own expression trees over shared data,
// while the cleanup thread, forced passes and memory-driven purges drop
// entries underneath them. Run under ThreadSanitizer (-DKYX_SANITIZE=thread)
// this checks the locking of the cache, the operator-id table and the
// entries' reference counts.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kyxMath_ExpressionsTestSupport.h"
#include "lib/Math/kyxMath_Expressions.h"

namespace kyx {
namespace {

using testing_expressions::AssignDoubles;
using testing_expressions::TTestGain_VectorOfDouble;

class kyxMath_Expressions_Threads : public testing_expressions::ExpressionCacheFixture {};

TEST_F(kyxMath_Expressions_Threads, ConcurrentEvaluationWithCleanupThreadAndPurges) {
  // After the fixture's reset only entries that live expressions elsewhere
  // reference remain; no purge touches them, so the figures below compare
  // only what this test made.
  const int64_t bytesBefore = TkyxExpression_OperatorImpl::ValueCachedBytesGet();
  const int32_t entriesBefore = TkyxExpression_OperatorImpl::ValueCacheCountGet();
  const int32_t idsBefore = TkyxExpression_OperatorImpl::OperatorIdCountGet();
  TTestGain_VectorOfDouble::TProbe probe;
  {
    // Shared leaves: their cache ids are computed before the threads start,
    // since one expression is evaluated by one thread at a time.
    auto x = AssignDoubles({1, 2, 3, 4});
    x->CacheIdGet();

    constexpr int kWorkers = 4;
    constexpr int kRounds = 400;
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<int> evaluations{0};

    TkyxExpression_OperatorImpl::CacheCleanupThreadStart();
    std::thread ageing([&] {
      // Time runs fast: entries become outdated within a few rounds, and the
      // process memory flips above its limit now and then.
      int n = 0;
      while (!stop) {
        FClock.Advance(250'000'000);
        FProcessBytes = (++n % 7 == 0) ? 300'000'000 : 100'000'000;
        if (n % 5 == 0) TkyxExpression_OperatorImpl::CacheCleanupForce();
        std::this_thread::yield();
      }
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      workers.emplace_back([&, w] {
        for (int i = 0; i < kRounds; ++i) {
          const double gain = 2.0 + (i + w) % 3;
          auto inner = TTestGain_VectorOfDouble::CoCreate(x, gain, &probe);
          auto outer = TTestGain_VectorOfDouble::CoCreate(inner, 10.0, &probe);
          IRef<IkyxVectorOfDouble> v = outer->ValueGet();
          if (v->ElementGet(3) != 40.0 * gain) ++wrong;
          if (inner->ValueGet()->ElementGet(0) != gain) ++wrong;
          // A private leaf each round: a new operator text in the table.
          auto own = AssignDoubles({double(i)});
          if (TTestGain_VectorOfDouble::CoCreate(own, gain)->ValueGet()->ElementGet(0) != i * gain) ++wrong;
          ++evaluations;
        }
      });
    }
    for (std::thread& t : workers) t.join();
    stop = true;
    ageing.join();
    TkyxExpression_OperatorImpl::CacheCleanupThreadStop();

    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(evaluations, kWorkers * kRounds);
    // Shared values were computed at most once per evaluation, and fewer
    // whenever a twin's value was still cached.
    EXPECT_LE(probe.Calculations, 2 * kWorkers * kRounds);
    EXPECT_GE(probe.Calculations, 6);
  }
  EXPECT_EQ(probe.Destroyed, 2 * 4 * 400);
  EXPECT_EQ(TkyxExpression_OperatorImpl::OperatorIdCountGet(), idsBefore);
  Drain();
  EXPECT_EQ(TkyxExpression_OperatorImpl::ValueCachedBytesGet(), bytesBefore);
  EXPECT_EQ(TkyxExpression_OperatorImpl::ValueCacheCountGet(), entriesBefore);
}

TEST_F(kyxMath_Expressions_Threads, CleanupThreadStartAndStopFromSeveralThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 20; ++i) {
        if ((i + t) % 2 == 0) TkyxExpression_OperatorImpl::CacheCleanupThreadStart();
        else TkyxExpression_OperatorImpl::CacheCleanupThreadStop();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  TkyxExpression_OperatorImpl::CacheCleanupThreadStop();
  EXPECT_FALSE(TkyxExpression_OperatorImpl::CacheCleanupThreadRunning());
}

}  // namespace
}  // namespace kyx
