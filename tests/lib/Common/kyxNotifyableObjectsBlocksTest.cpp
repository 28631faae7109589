// The memory of the notification objects: blocks by size, reuse, hand-over
// between threads, and the objects that live in them.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxNotifyableObjects_Blocks.h"

namespace kyx {
namespace {

using namespace notification_blocks;

bool Aligned(const void* AMemory) { return reinterpret_cast<std::uintptr_t>(AMemory) % alignof(std::max_align_t) == 0; }

TEST(NotificationBlocks, SizesAroundTheClassesAreUsableAlignedAndDistinct) {
  // Sizes at the edges of the 16-byte steps and past the largest block,
  // which comes from the general allocator.
  const std::size_t sizes[] = {1, 8, 15, 16, 17, 48, 64, 100, 224, 239, 240, 241, 256, 1000, 4096};
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    std::vector<void*> blocks;
    for (int i = 0; i < 200; ++i) {
      void* block = Allocate(size);
      ASSERT_TRUE(Aligned(block));
      std::memset(block, i & 0xff, size);
      blocks.push_back(block);
    }
    // No two live blocks overlap: each still holds what was written into it.
    std::set<void*> distinct(blocks.begin(), blocks.end());
    EXPECT_EQ(distinct.size(), blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      const auto* bytes = static_cast<const unsigned char*>(blocks[i]);
      EXPECT_EQ(bytes[0], i & 0xff);
      EXPECT_EQ(bytes[size - 1], i & 0xff);
    }
    for (void* block : blocks) Release(block);
  }
  Release(nullptr);
}

TEST(NotificationBlocks, AFreedBlockIsHandedOutAgainOnItsThread) {
  if (!CPooled) GTEST_SKIP() << "blocks come from the general allocator in this build";
  void* first = Allocate(64);
  Release(first);
  void* again = Allocate(64);
  EXPECT_EQ(again, first);
  // Another size class does not take it.
  void* other = Allocate(128);
  EXPECT_NE(other, first);
  Release(other);
  Release(again);
}

TEST(NotificationBlocks, BlocksFreedOnAnotherThreadAndLeftAtItsEndServeTheOthers) {
  // Made on one thread, freed on a second that then ends: a third thread,
  // which holds no free blocks yet, is served those first.
  constexpr int count = 300;
  std::vector<void*> blocks;
  std::thread([&] {
    for (int i = 0; i < count; ++i) blocks.push_back(Allocate(80));
  }).join();
  std::thread([&] {
    for (void* block : blocks) Release(block);
  }).join();
  const std::set<void*> released(blocks.begin(), blocks.end());
  std::vector<void*> taken;
  std::thread([&] {
    for (int i = 0; i < count; ++i) taken.push_back(Allocate(80));
    for (void* block : taken) Release(block);
  }).join();
  if (!CPooled) return;
  size_t reused = 0;
  for (void* block : taken) reused += released.count(block);
  EXPECT_EQ(reused, static_cast<size_t>(count));
}

TEST(NotificationBlocks, ThreadsAllocatingAndReleasingTogetherKeepTheirBlocksApart) {
  constexpr int threads = 4;
  constexpr int rounds = 2000;
  std::vector<std::thread> workers;
  std::vector<int> faults(threads, 0);
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([t, &faults] {
      std::vector<unsigned char*> live;
      for (int i = 0; i < rounds; ++i) {
        auto* block = static_cast<unsigned char*>(Allocate(48));
        std::memset(block, t + 1, 48);
        live.push_back(block);
        if (i % 3 == 2) {
          for (unsigned char* b : live)
            if (b[0] != t + 1 || b[47] != t + 1) ++faults[static_cast<size_t>(t)];
          Release(live.front());
          live.erase(live.begin());
        }
      }
      for (unsigned char* b : live) Release(b);
    });
  for (std::thread& worker : workers) worker.join();
  for (int t = 0; t < threads; ++t) EXPECT_EQ(faults[static_cast<size_t>(t)], 0) << t;
}

TEST(NotificationBlocks, AThreadThatOnlyFreesWhatAnotherMakesPassesTheBlocksBack) {
  // Objects made on a worker and dropped on another thread, round after
  // round (a measurement thread's notifications freed by the user
  // interface): the blocks must come back to the maker instead of piling up
  // on the freeing thread while the maker cuts new slabs.
  if (!CPooled) GTEST_SKIP() << "blocks come from the general allocator in this build";
  constexpr int rounds = 40;
  constexpr int perRound = 3000;
  constexpr std::size_t size = 200;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<void*> handed;
  bool full = false, done = false;
  const std::size_t slabsBefore = SlabsCut();
  std::thread freer([&] {
    for (int r = 0; r < rounds; ++r) {
      std::unique_lock<std::mutex> guard(lock);
      changed.wait(guard, [&] { return full; });
      for (void* block : handed) Release(block);
      handed.clear();
      full = false;
      changed.notify_all();
    }
  });
  std::thread maker([&] {
    for (int r = 0; r < rounds; ++r) {
      std::vector<void*> made;
      for (int i = 0; i < perRound; ++i) made.push_back(Allocate(size));
      std::unique_lock<std::mutex> guard(lock);
      changed.wait(guard, [&] { return !full; });
      handed = std::move(made);
      full = true;
      changed.notify_all();
    }
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return !full; });
    done = true;
  });
  maker.join();
  freer.join();
  EXPECT_TRUE(done);
  // Without the hand-back every round cuts perRound / 64 new slabs (1 875
  // in all); with it the maker runs on what the freer passed on.
  const std::size_t blocksPerSlab = 64;
  EXPECT_LT(SlabsCut() - slabsBefore, 3 * (perRound + CKeepMax) / blocksPerSlab);
}

class TBlocksPersistent : public TkyxPersistent {};

// A change list of a subclass, which is larger than the class that brings
// the allocation functions: it must go back the way it came, also when it
// is deleted through the base class.
class TBlocksOwner : public TComponent, public TkyxPublishedPropertyChanged {
public:
  using TComponent::TComponent;
  std::vector<std::string> Heard;
  void PropertyChanged(TObject*, const std::string& APropertyName) override { Heard.push_back(APropertyName); }
};

TEST(NotificationBlocks, ObjectsOfTheNotificationClassesLiveAndDieInBlocks) {
  auto* owner = new TBlocksOwner(nullptr);
  TkyxPropertyChangeNotifications* plain = new TkyxPropertyChangeNotifications(owner);
  TkyxPropertyChangeNotifications* derived = new TkyxPropertyChangeNotifications_OwnerNotify(
      TkyxPropertyChangeNotifications_OwnerNotifyProc::Of(owner, &TBlocksOwner::PropertyChanged));
  EXPECT_TRUE(Aligned(plain));
  EXPECT_TRUE(Aligned(derived));
  derived->Notify(owner, "Gain");
  EXPECT_EQ(owner->Heard, std::vector<std::string>{"Gain"});
  delete derived;
  delete plain;

  // A registration and the free-list entry it makes, taken back when the
  // receiver dies first, and when the sender does.
  auto* sender = Create<TBlocksPersistent>();
  auto* receiver = Create<TBlocksPersistent>();
  int calls = 0;
  struct TCounter : TObject {
    int* Calls;
    void Changed(TObject*, TObject*, TObject*, const std::string&) { ++*Calls; }
  } counter;
  counter.Calls = &calls;
  sender->PropertyChangeNotifications()->Add(receiver, receiver->FreeNotifications(),
                                             TkyxPropertyChangeNotifyEvent::Of(&counter, &TCounter::Changed));
  sender->PropertyChanged("Level");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(receiver->FreeNotifications()->Count(), 1);
  delete receiver;
  EXPECT_EQ(sender->PropertyChangeNotifications()->Count(), 0);
  delete sender;
  delete owner;
}

// Subscribes itself to Target while it is being destroyed, which raises
// from the registration's constructor.
class TDyingReceiver : public TkyxPersistent {
public:
  TkyxPropertyChangeNotifications* Target = nullptr;
  bool* RaisedOut = nullptr;
  void** AfterOut = nullptr;
  void BeforeDestruction() override {
    TkyxPersistent::BeforeDestruction();
    try {
      Target->Add(this, nullptr, TkyxPropertyChangeNotifyEvent());
    } catch (const EkyxDestroyInProgress&) {
      *RaisedOut = true;
    }
    void* block = Allocate(sizeof(TkyxPropertyChangeNotification));
    *AfterOut = block;
    Release(block);
  }
};

TEST(NotificationBlocks, AConstructorThatRaisesGivesItsBlockBack) {
  auto* sender = Create<TBlocksPersistent>();
  void* probe = Allocate(sizeof(TkyxPropertyChangeNotification));
  Release(probe);
  bool raised = false;
  void* after = nullptr;
  auto* dying = Create<TDyingReceiver>();
  dying->Target = sender->PropertyChangeNotifications();
  dying->RaisedOut = &raised;
  dying->AfterOut = &after;
  delete dying;
  EXPECT_TRUE(raised);
  EXPECT_EQ(sender->PropertyChangeNotifications()->Count(), 0);
  // The failed registration's block was the first free one and is again.
  if (CPooled) EXPECT_EQ(after, probe);
  delete sender;
}

}  // namespace
}  // namespace kyx
