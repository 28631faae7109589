#pragma once
// Test operators and a fixture for the expression tests: a clock the test
// moves by hand, a process-memory probe the test sets, and a cache emptied of
// what earlier tests left behind.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/Math/kyxMath_Expressions.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Format.h"

namespace kyx::testing_expressions {

// Multiplies every element by a gain; counts its calculations and can be
// told to fail.
class TTestGain_VectorOfDouble : public TkyxExpression_Lazy_VectorOfDouble {
public:
  struct TProbe {
    std::atomic<int32_t> Calculations{0};
    std::atomic<int32_t> Destroyed{0};
    std::atomic<bool> Fail{false};
  };

  TTestGain_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AArg, double AGain, TProbe* AProbe)
      : TkyxExpression_Lazy_VectorOfDouble(Format("TestGain{%g}", {AGain}), {IRef<IkyxExpression>(AArg)}),
        FArg(AArg),
        FGain(AGain),
        FProbe(AProbe) {}
  ~TTestGain_VectorOfDouble() override {
    if (FProbe != nullptr) ++FProbe->Destroyed;
  }

  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AArg, double AGain,
                                                      TProbe* AProbe = nullptr) {
    return IRef<IkyxExpression_VectorOfDouble>(Create<TTestGain_VectorOfDouble>(AArg, AGain, AProbe));
  }

  int32_t ValueDimentionGet() override { return FArg->ValueDimentionGet(); }
  // The cache entry this expression holds, if any.
  TkyxExpression_OperatorImpl_ValueCached* CachedEntry() const {
    return dynamic_cast<TkyxExpression_OperatorImpl_ValueCached*>(FValueCachedRef.get());
  }
  static TTestGain_VectorOfDouble* Of(const IRef<IkyxExpression_VectorOfDouble>& AExpression) {
    return dynamic_cast<TTestGain_VectorOfDouble*>(AExpression.get());
  }

protected:
  void Calculate() override {
    if (FProbe != nullptr) {
      ++FProbe->Calculations;
      if (FProbe->Fail) throw Exception("calculation failed");
    }
    IRef<IkyxVectorOfDouble> source = FArg->ValueGet();
    std::vector<double> values = source->ToArray();
    for (double& v : values) v *= FGain;
    ValueSet(values);
  }

private:
  IRef<IkyxExpression_VectorOfDouble> FArg;
  double FGain;
  TProbe* FProbe;
};

// Sums a vector into a scalar: a lazy double expression, never cached.
class TTestSum_Double : public TkyxExpression_Lazy_Double {
public:
  explicit TTestSum_Double(const IRef<IkyxExpression_VectorOfDouble>& AArg)
      : TkyxExpression_Lazy_Double("TestSum", {IRef<IkyxExpression>(AArg)}), FArg(AArg) {}
  static IRef<IkyxExpression_Double> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AArg) {
    return IRef<IkyxExpression_Double>(Create<TTestSum_Double>(AArg));
  }

protected:
  void Calculate() override {
    double sum = 0;
    for (double v : FArg->ValueGet()->ToArray()) sum += v;
    ValueSet(sum);
  }

private:
  IRef<IkyxExpression_VectorOfDouble> FArg;
};

inline IRef<IkyxExpression_VectorOfDouble> AssignDoubles(std::vector<double> AValues, const std::string& AName = "x") {
  return TkyxExpression_VectorOfDouble::Assign(AName, TkyxVectorOfDouble::CoCreate(AValues));
}

// A clock service moved by hand, read as the old counter: Advance takes
// nanoseconds.
class ManualCacheClock {
public:
  explicit ManualCacheClock(int64_t AStart) : FService(MakeRef<TManualClockService>(AStart)) {}
  void Advance(int64_t ANanoseconds) { FService->Advance(std::chrono::nanoseconds(ANanoseconds)); }
  int64_t PerformanceCounter() const { return FService->PerformanceCounter(); }
  const IRef<TManualClockService>& Service() const { return FService; }

private:
  IRef<TManualClockService> FService;
};

// A memory reading the test sets.
class SettableMemoryProbe final : public TInterfacedObject, public IkyxProcessMemoryProbe {
public:
  bool Read(uint64_t& ABytes) override {
    ++Reads;
    ABytes = Bytes.load();
    return Works.load();
  }
  std::atomic<uint64_t> Bytes{100'000'000};
  std::atomic<bool> Works{true};
  std::atomic<int32_t> Reads{0};
};

// Puts a hand-moved clock and a settable memory reading in place and empties
// the cache of unreferenced entries that earlier tests left. The reset, not a
// purge, empties it: entries stamped by the system clock may lie ahead of the
// hand-moved one, and no purge drops them until it catches up.
class ExpressionCacheFixture : public ::testing::Test {
protected:
  void SetUp() override {
    TkyxExpression_OperatorImpl::CacheCleanupThreadStop();
    FClockScope = std::make_unique<TClockServiceScope>(FClock.Service());
    FPreviousProbe = TkyxExpression_OperatorImpl::MemoryProbeSet(FProbe);
    TkyxExpression_OperatorImpl::ValueCacheReset();
  }
  void TearDown() override {
    TkyxExpression_OperatorImpl::CacheCleanupThreadStop();
    TkyxExpression_OperatorImpl::ValueCacheReset();
    TkyxExpression_OperatorImpl::MemoryProbeSet(FPreviousProbe);
    FClockScope.reset();
  }

  // Drops every unreferenced entry stamped by the test's clock, through the
  // cache's own forced passes.
  void Drain() {
    FClock.Advance(10'000'000'000);
    while (TkyxExpression_OperatorImpl::CacheCleanupForce()) {
    }
  }

  ManualCacheClock FClock{1'000'000'000'000};
  IRef<SettableMemoryProbe> FProbe = MakeRef<SettableMemoryProbe>();
  std::atomic<uint64_t>& FProcessBytes = FProbe->Bytes;
  std::atomic<bool>& FProbeWorks = FProbe->Works;
  std::atomic<int32_t>& FProbeReads = FProbe->Reads;

private:
  std::unique_ptr<TClockServiceScope> FClockScope;
  IRef<IkyxProcessMemoryProbe> FPreviousProbe;
};

}  // namespace kyx::testing_expressions
