// The peak tracker runs on the analysis thread for every block: once
// created, feeding and resetting it must not allocate. The global allocation
// functions of this test program count while a test asks them to.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "lib/Math/kyxMathUtils_RunningWindow.h"

// The replacements below pair malloc with free by design.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// Both variables are constant-initialised, so the replaced operator new can use them even while
// other globals are still being constructed.
std::atomic<bool> GCounting{false};
std::atomic<int64_t> GAllocations{0};
}  // namespace

// A zero-byte request becomes one byte, because malloc(0) may return null and that would be taken
// for an exhausted heap. The call is counted before malloc runs, so a failed attempt counts too.
void* operator new(std::size_t ASize) {
  if (GCounting.load(std::memory_order_relaxed)) GAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(ASize == 0 ? 1 : ASize)) return memory;
  throw std::bad_alloc();
}
// Forwarding to the single-object form counts an array allocation once.
void* operator new[](std::size_t ASize) { return operator new(ASize); }
void* operator new(std::size_t ASize, const std::nothrow_t&) noexcept {
  if (GCounting.load(std::memory_order_relaxed)) GAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(ASize == 0 ? 1 : ASize);
}
void* operator new[](std::size_t ASize, const std::nothrow_t& ATag) noexcept { return operator new(ASize, ATag); }
void operator delete(void* AMemory, const std::nothrow_t&) noexcept { std::free(AMemory); }
void operator delete[](void* AMemory, const std::nothrow_t&) noexcept { std::free(AMemory); }
void operator delete(void* AMemory) noexcept { std::free(AMemory); }
void operator delete[](void* AMemory) noexcept { std::free(AMemory); }
void operator delete(void* AMemory, std::size_t) noexcept { std::free(AMemory); }
void operator delete[](void* AMemory, std::size_t) noexcept { std::free(AMemory); }

namespace kyx {
namespace {

// The callable is already wrapped in its std::function when counting starts, so building the
// wrapper is not charged to the work. The counter is global, so calls must not be nested.
int64_t AllocationsDuring(const std::function<void()>& AWork) {
  GAllocations = 0;
  GCounting = true;
  AWork();
  GCounting = false;
  return GAllocations.load();
}

TEST(kyxMathUtils_RunningWindow_Allocation, TheCounterSeesAllocations) {
  EXPECT_GE(AllocationsDuring([] { std::make_unique<std::vector<double>>(480).reset(); }), 1);
  EXPECT_GE(AllocationsDuring([] { TkyxMaxAbs_RunningWindow_Calculator_R8::Create(64, nullptr, 0); }), 1)
      << "creating the tracker allocates its slots";
}

TEST(kyxMathUtils_RunningWindow_Allocation, PeakTrackerStepsAndResetsWithoutAllocating) {
  // Long falling stretches fill the whole ring, rising ones empty it.
  std::vector<double> x(20000);
  // Samples 0 to 2999 swing with growing amplitude, samples 3000 to 5999 fall from 3000 to 1, and
  // the pattern repeats.
  for (size_t i = 0; i < x.size(); ++i)
    x[i] = (i / 3000) % 2 ? 3000.0 - double(i % 3000) : std::sin(double(i)) * double(i % 3000);
  x[777] = std::nan("");
  const std::vector<float> single(x.begin(), x.end());
  std::vector<double> out(x.size());
  std::vector<float> out2(x.size());
  for (int32_t w : {1, 2, 64, 4800, -1}) {
    auto calc = TkyxMaxAbs_RunningWindow_Calculator_R8::Create(w, nullptr, 0);
    // The window -1 cannot serve as a sample count, so 100 samples prime the tracker in that case.
    const int32_t prime = w == -1 ? 100 : w;
    const int64_t allocations = AllocationsDuring([&] {
      // An output is bound before each frame call and bound again after each Reset. The three
      // rounds cover double to double, double to float and float to float.
      calc.MaxAbs.BindFrame(out.data());
      calc.ProcessFrame(x.data(), int32_t(x.size()));
      calc.Reset(x.data(), prime);
      calc.MaxAbs.BindFrame2(out2.data());
      calc.ProcessFrame1(x.data(), int32_t(x.size()));
      calc.Reset(nullptr, 0);
      calc.MaxAbs.BindFrame2(out2.data());
      calc.ProcessFrame2(single.data(), int32_t(single.size()));
      // The single-sample path runs for windows 2, 64 and 4800 only.
      if (w >= 2)
        for (double v : x) calc.ProcessSample(v);
    });
    // The check stays outside the measured lambda, so allocations made by the test framework
    // cannot disturb the count.
    EXPECT_EQ(allocations, 0) << "W = " << w;
  }
}

}  // namespace
}  // namespace kyx
