#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "lib/Common/kyxCustomLog.h"

namespace kyx {
namespace {

using namespace std::chrono_literals;

// An owner in the way a stream's position log is one: it writes an entry and
// reads back what is unread as one step, under its own hold of the lock.
class TkyxCustomLogOwner : public TkyxCustomLogT<int64_t> {
public:
  using TkyxCustomLogT<int64_t>::TkyxCustomLogT;

  // Writes AEntries and returns every unread entry, oldest first, without
  // consuming them; no other thread's write comes in between.
  std::vector<int64_t> WriteAndPeek(const std::vector<int64_t>& AEntries) {
    TCriticalSectionGuard lock(FPositionsUpdateCS);
    for (int64_t entry : AEntries) WriteInternal(entry);
    std::vector<int64_t> unread(static_cast<size_t>(Capacity()));
    int32_t n = 0;
    ReadInternal(unread.data(), Capacity(), n, false);
    unread.resize(static_cast<size_t>(n));
    return unread;
  }

  // Runs AAction while holding the log's lock.
  template <class TAction>
  void UnderLock(TAction AAction) {
    TCriticalSectionGuard lock(FPositionsUpdateCS);
    AAction();
  }

  bool Consume(std::vector<int64_t>& AEntries) {
    TCriticalSectionGuard lock(FPositionsUpdateCS);
    AEntries.assign(static_cast<size_t>(Capacity()), 0);
    int32_t n = 0;
    const bool result = ReadInternal(AEntries.data(), Capacity(), n, true);
    AEntries.resize(static_cast<size_t>(n));
    return result;
  }
};

std::vector<int64_t> kyxCustomLogOwnerTestReadAll(TkyxCustomLogT<int64_t>& ALog,
                                                  TkyxCustomLogReadCursorAction AAction = kyxclrcaUpdate) {
  std::vector<int64_t> entries(static_cast<size_t>(ALog.Capacity()));
  int32_t n = 0;
  ALog.Read(entries, ALog.Capacity(), n, AAction);
  entries.resize(static_cast<size_t>(n));
  return entries;
}

TEST(CustomLogOwnerTest, WritesAndReadsUnderItsOwnHoldFollowTheRingRules) {
  TkyxCustomLogOwner log(4);
  EXPECT_EQ(log.WriteAndPeek({1, 2, 3, 4}), (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(log.EntriesMissedCount(), 0);
  // The fifth drops the oldest, as Write does.
  EXPECT_EQ(log.WriteAndPeek({5}), (std::vector<int64_t>{2, 3, 4, 5}));
  EXPECT_EQ(log.EntriesMissedCount(), 1);
  // Peeking consumed nothing: the public read sees the same.
  EXPECT_EQ(kyxCustomLogOwnerTestReadAll(log, kyxclrcaPreserve), (std::vector<int64_t>{2, 3, 4, 5}));
  std::vector<int64_t> consumed;
  EXPECT_TRUE(log.Consume(consumed));
  EXPECT_EQ(consumed, (std::vector<int64_t>{2, 3, 4, 5}));
  EXPECT_FALSE(log.Consume(consumed));
  EXPECT_TRUE(consumed.empty());
}

// Another thread's write waits while the owner holds the lock, so that what
// the owner reads and writes under it is one consistent step.
TEST(CustomLogOwnerTest, AnotherWriterWaitsForTheOwnersHold) {
  TkyxCustomLogOwner log(8);
  std::atomic<bool> written{false};
  std::thread writer;
  log.UnderLock([&] {
    writer = std::thread([&] {
      log.Write(99);
      written.store(true);
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(written.load());
    EXPECT_EQ(log.CountReadAvailableCalculate(1), 0);
  });
  writer.join();
  EXPECT_TRUE(written.load());
  EXPECT_EQ(kyxCustomLogOwnerTestReadAll(log), (std::vector<int64_t>{99}));
}

// The edge cases of the ring's capacity, each from a fresh log.
TEST(CustomLogOwnerTest, RingEdgeCases) {
  {
    SCOPED_TRACE("capacity 4 takes 4 without loss, the fifth drops the first");
    TkyxCustomLogT<int64_t> log(4);
    for (int64_t v = 1; v <= 4; ++v) log.Write(v);
    EXPECT_EQ(log.EntriesMissedCount(), 0);
    EXPECT_EQ(kyxCustomLogOwnerTestReadAll(log, kyxclrcaPreserve), (std::vector<int64_t>{1, 2, 3, 4}));
    log.Write(5);
    EXPECT_EQ(log.EntriesMissedCount(), 1);
    EXPECT_EQ(kyxCustomLogOwnerTestReadAll(log), (std::vector<int64_t>{2, 3, 4, 5}));
  }
  {
    SCOPED_TRACE("a consuming read of a wrapped ring empties it");
    TkyxCustomLogT<int64_t> log(4);  // five slots
    for (int64_t v = 1; v <= 3; ++v) log.Write(v);
    EXPECT_EQ(kyxCustomLogOwnerTestReadAll(log), (std::vector<int64_t>{1, 2, 3}));
    for (int64_t v = 4; v <= 7; ++v) log.Write(v);  // slots 3, 4, 0, 1
    EXPECT_EQ(kyxCustomLogOwnerTestReadAll(log), (std::vector<int64_t>{4, 5, 6, 7}));
    EXPECT_EQ(log.CountReadAvailableCalculate(10), 0);
    int64_t single = 0;
    EXPECT_FALSE(log.ReadSingle(single));
    log.Write(8);
    EXPECT_EQ(kyxCustomLogOwnerTestReadAll(log), (std::vector<int64_t>{8}));
    EXPECT_EQ(log.EntriesMissedCount(), 0);
  }
  {
    SCOPED_TRACE("shrinking 10 held entries to 4 keeps the newest and counts 6");
    TkyxCustomLogT<int64_t> log(10);
    for (int64_t v = 1; v <= 10; ++v) log.Write(v);
    log.CapacityUpdate(4);
    EXPECT_EQ(log.Capacity(), 4);
    EXPECT_EQ(log.EntriesMissedCount(), 6);
    EXPECT_EQ(kyxCustomLogOwnerTestReadAll(log), (std::vector<int64_t>{7, 8, 9, 10}));
  }
  {
    SCOPED_TRACE("growing a wrapped ring keeps every entry in order");
    TkyxCustomLogT<int64_t> log(4);
    for (int64_t v = 1; v <= 6; ++v) log.Write(v);  // 3..6 held, wrapped
    ASSERT_EQ(log.EntriesMissedCount(), 2);
    log.CapacityUpdate(9);
    EXPECT_EQ(log.EntriesMissedCount(), 2);
    for (int64_t v = 7; v <= 11; ++v) log.Write(v);
    EXPECT_EQ(kyxCustomLogOwnerTestReadAll(log), (std::vector<int64_t>{3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(log.EntriesMissedCount(), 2);
  }
  {
    SCOPED_TRACE("the current capacity changes nothing");
    TkyxCustomLogT<int64_t> log(4);
    for (int64_t v = 1; v <= 7; ++v) log.Write(v);  // full and wrapped
    log.CapacityUpdate(4);
    EXPECT_EQ(log.EntriesMissedCount(), 3);
    EXPECT_EQ(kyxCustomLogOwnerTestReadAll(log, kyxclrcaPreserve), (std::vector<int64_t>{4, 5, 6, 7}));
    // Still full: the next write drops exactly one.
    log.Write(8);
    EXPECT_EQ(log.EntriesMissedCount(), 4);
    EXPECT_EQ(kyxCustomLogOwnerTestReadAll(log), (std::vector<int64_t>{5, 6, 7, 8}));
  }
  {
    SCOPED_TRACE("Reset empties and clears the missed count");
    TkyxCustomLogT<int64_t> log(2);
    for (int64_t v = 1; v <= 5; ++v) log.Write(v);
    log.Reset();
    EXPECT_EQ(log.EntriesMissedCount(), 0);
    EXPECT_EQ(log.CountReadAvailableCalculate(5), 0);
    log.Write(6);
    EXPECT_EQ(kyxCustomLogOwnerTestReadAll(log), (std::vector<int64_t>{6}));
  }
}

}  // namespace
}  // namespace kyx
