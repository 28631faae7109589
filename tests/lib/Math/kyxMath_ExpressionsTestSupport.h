#pragma once
// Test operators and a fixture for the expression tests: a clock the test
// moves by hand, a process-memory probe the test sets, and a cache emptied of
// what earlier tests left behind.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/Math/kyxMath_Expressions.h"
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

// Puts a hand-moved clock and a settable memory reading in place and empties
// the cache of unreferenced entries that earlier tests left. The reset, not a
// purge, empties it: entries stamped by the system clock may lie ahead of the
// hand-moved one, and no purge drops them until it catches up.
class ExpressionCacheFixture : public ::testing::Test {
protected:
  void SetUp() override {
    TkyxExpression_OperatorImpl::CacheCleanupThreadStop();
    FPreviousClock = TkyxExpression_OperatorImpl::ValueCacheClockSet(&FClock);
    FPreviousProbe = TkyxExpression_OperatorImpl::MemoryProbeSet([this](uint64_t& ABytes) {
      ++FProbeReads;
      ABytes = FProcessBytes.load();
      return FProbeWorks.load();
    });
    TkyxExpression_OperatorImpl::ValueCacheReset();
  }
  void TearDown() override {
    TkyxExpression_OperatorImpl::CacheCleanupThreadStop();
    TkyxExpression_OperatorImpl::ValueCacheReset();
    TkyxExpression_OperatorImpl::MemoryProbeSet(FPreviousProbe);
    TkyxExpression_OperatorImpl::ValueCacheClockSet(FPreviousClock);
  }

  // Drops every unreferenced entry stamped by the test's clock, through the
  // cache's own forced passes.
  void Drain() {
    FClock.Advance(10'000'000'000);
    while (TkyxExpression_OperatorImpl::CacheCleanupForce()) {
    }
  }

  TManualClock FClock{1'000'000'000'000};
  std::atomic<uint64_t> FProcessBytes{100'000'000};
  std::atomic<bool> FProbeWorks{true};
  std::atomic<int32_t> FProbeReads{0};

private:
  IClock* FPreviousClock = nullptr;
  TkyxProcessMemoryProbe FPreviousProbe;
};

}  // namespace kyx::testing_expressions
