#include "platform/rtl/ServiceSlot.h"

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/RealtimeThread.h"
#include "tests/platform/rtl/RealtimeTestSupport.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace kyx {
namespace {

class IGreeter : public virtual IInterface {
public:
  virtual int Id() const = 0;
};

std::atomic<int> GAlive{0};

class TGreeter : public TInterfacedObject, public IGreeter {
public:
  explicit TGreeter(int AId = 0) : FId(AId) { ++GAlive; }
  ~TGreeter() override { --GAlive; }
  int Id() const override { return FId; }

private:
  int FId;
};

IRef<IGreeter> DefaultGreeter() {
  static const IRef<IGreeter> greeter = MakeRef<TGreeter>(-1);
  return greeter;
}

TEST(ServiceSlotTest, DefaultAnswersWhileNothingIsInstalled) {
  TServiceSlot<IGreeter> slot(&DefaultGreeter);
  EXPECT_EQ(slot.Get()->Id(), -1);
  EXPECT_EQ(slot.Installed(), nullptr);

  auto a = MakeRef<TGreeter>(1);
  // The replaced service of an empty slot is its default.
  EXPECT_EQ(slot.Set(a)->Id(), -1);
  EXPECT_EQ(slot.Get(), IRef<IGreeter>(a));
  EXPECT_EQ(slot.Installed(), IRef<IGreeter>(a));
  // An empty reference goes back to the default and hands back the last one.
  EXPECT_EQ(slot.Set(nullptr), IRef<IGreeter>(a));
  EXPECT_EQ(slot.Get()->Id(), -1);
  EXPECT_EQ(slot.Installed(), nullptr);
}

TEST(ServiceSlotTest, SlotWithoutDefaultIsEmptyUntilInstalled) {
  TServiceSlot<IGreeter> slot;
  EXPECT_EQ(slot.Get(), nullptr);
  EXPECT_EQ(slot.Set(MakeRef<TGreeter>(2)), nullptr);
  EXPECT_EQ(slot.Get()->Id(), 2);
  slot.Set(nullptr);
}

TEST(ServiceSlotTest, RequiredRaisesOnlyWhenNothingAnswers) {
  TServiceSlot<IGreeter> empty;
  try {
    empty.Required("No greeter is installed");
    ADD_FAILURE() << "an empty slot answered";
  } catch (const ENotSupportedException& e) {
    EXPECT_STREQ(e.what(), "No greeter is installed");
  }
  // The default and an installed service both answer.
  TServiceSlot<IGreeter> withDefault(&DefaultGreeter);
  EXPECT_EQ(withDefault.Required("none")->Id(), -1);
  {
    TServiceScope scope(empty, MakeRef<TGreeter>(3));
    EXPECT_EQ(empty.Required("none")->Id(), 3);
  }
  EXPECT_THROW(empty.Required("none"), ENotSupportedException);
}

TEST(ServiceSlotTest, ScopesRestoreExactlyWhatWasInstalled) {
  TServiceSlot<IGreeter> slot(&DefaultGreeter);
  auto outer = MakeRef<TGreeter>(1);
  auto inner = MakeRef<TGreeter>(2);
  {
    TServiceScope scope1(slot, outer);
    {
      TServiceScope scope2(slot, inner);
      EXPECT_EQ(slot.Get()->Id(), 2);
    }
    EXPECT_EQ(slot.Get()->Id(), 1);
  }
  // Back to "nothing installed", not to an installed copy of the default.
  EXPECT_EQ(slot.Installed(), nullptr);
  EXPECT_EQ(slot.Get()->Id(), -1);
}

TEST(ServiceSlotTest, ReplacedServicesAreReleasedAndReadersKeepTheirs) {
  const int before = GAlive.load();
  TServiceSlot<IGreeter> slot;
  slot.Set(MakeRef<TGreeter>(1));
  IRef<IGreeter> held = slot.Get();
  slot.Set(MakeRef<TGreeter>(2));  // the previous one is dropped at once by the caller
  EXPECT_EQ(held->Id(), 1);         // ... but a reader's reference keeps it alive
  EXPECT_EQ(GAlive.load(), before + 2);
  held.reset();
  EXPECT_EQ(GAlive.load(), before + 1);
  slot.Set(nullptr);
  EXPECT_EQ(GAlive.load(), before);
}

TEST(ServiceSlotTest, ReadsRaceSafelyWithReplacement) {
  // Readers on several threads while the main thread keeps replacing the
  // service: every reader gets a live service, and none is leaked.
  const int before = GAlive.load();
  TServiceSlot<IGreeter> slot;
  slot.Set(MakeRef<TGreeter>(0));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!stop.load()) {
        IRef<IGreeter> service = slot.Get();
        if (!service || service->Id() < 0 || service->Id() > 2000) ++bad;
      }
    });
  for (int i = 1; i <= 2000; ++i) slot.Set(MakeRef<TGreeter>(i));
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
  slot.Set(nullptr);
  EXPECT_EQ(GAlive.load(), before);
}

// A service whose next reference, once armed, takes a while: a reader that
// copies it out of the slot holds the slot's lock that long.
class TSlowGreeter : public TGreeter {
public:
  int32_t _AddRef() noexcept override {
    if (Armed.exchange(false)) {
      Inside = true;
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
      while (std::chrono::steady_clock::now() < end) {
      }
    }
    return TGreeter::_AddRef();
  }
  std::atomic<bool> Armed{false};
  std::atomic<bool> Inside{false};
};

// A real-time audio thread that meets the lock held by a thread of normal
// priority on its own processor waits without taking the processor from the
// holder: it has the service once the holder is through (30 ms), not when
// the kernel throttles real-time threads (most of a second, or never where
// throttling is off). Needs the real-time policy; skipped where refused.
TEST(ServiceSlotTest, ARealtimeReaderLetsAPreemptedHolderOfNormalPriorityFinish) {
  const int cpu = RealtimeTest_FirstAllowedCpu();
  ASSERT_GE(cpu, 0);
  TServiceSlot<IGreeter> slot;
  const IRef<TSlowGreeter> greeter = MakeRef<TSlowGreeter>();
  slot.Set(IRef<IGreeter>(greeter.get()));
  greeter->Armed = true;
  std::thread holder([&] {
    RealtimeTest_PinTo(cpu);
    IRef<IGreeter> service = slot.Get();
  });
  while (!greeter->Inside) std::this_thread::yield();
  std::atomic<bool> granted{false}, done{false};
  std::chrono::steady_clock::duration waited{};
  std::thread reader([&] {
    RealtimeTest_PinTo(cpu);
    granted = RealtimeClassApply(TRealtimeClass::Audio);
    const auto start = std::chrono::steady_clock::now();
    IRef<IGreeter> service = slot.Get();
    waited = std::chrono::steady_clock::now() - start;
    done = true;
  });
  const bool finished = RealtimeTest_Watch(reader, done, std::chrono::seconds(3));
  reader.join();
  holder.join();
  slot.Set(nullptr);  // a slot keeps its service for good: this one is local
  if (!granted) GTEST_SKIP() << "the real-time policy is refused here";
  ASSERT_TRUE(finished) << "the real-time reader kept the holder from finishing";
  const double waited__ms = std::chrono::duration<double, std::milli>(waited).count();
  EXPECT_LT(waited__ms, 300);
}

}  // namespace
}  // namespace kyx
