/*
 * Drives a ring log from both ends: Write adds entries, Read and ReadSingle hand them back oldest
 * first, and a full ring gives up its oldest entry and counts it in EntriesMissedCount. The first
 * tests trace small fixed cases through the helpers WriteRange and ReadAll. A random test then
 * runs the same operations on a deque and compares the two after each step. The last tests add a
 * second thread, to check that order and accounting hold and that a write gets through while
 * CapacityUpdate is making its slots. Whatever the path, a written entry ends up read, still
 * unread, or counted as missed, until Reset clears the log and the count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "lib/Common/kyxCustomLog.h"
#include "platform/rtl/Assert.h"

namespace kyx {
namespace {

using TCustomLogLog = TkyxCustomLogT<int64_t>;

// Performs one Read and returns just the entries delivered, so a test can compare whole vectors.
// It also checks on each call that Read returns true exactly when it reports more than zero
// entries.
std::vector<int64_t> ReadAll(TCustomLogLog& ALog, int32_t ACount,
                             TkyxCustomLogReadCursorAction AAction = kyxclrcaUpdate, int32_t AMin = 0,
                             bool* AResult = nullptr) {
  // A count of zero still passes an array of one element, so that case tests the count and not an
  // empty buffer. The fill value -1 is never written by these tests and would stand out in a
  // result.
  std::vector<int64_t> buffer(static_cast<size_t>(std::max(ACount, 1)), -1);
  // The start value -1 counts as nothing read in the check below, and the resize clamps it to
  // zero, so a negative count can't turn into a huge size.
  int32_t read = -1;
  const bool result = ALog.Read(buffer, ACount, read, AAction, AMin);
  if (AResult) *AResult = result;
  EXPECT_EQ(result, read > 0);
  buffer.resize(static_cast<size_t>(std::max(read, 0)));
  return buffer;
}

// Both ends are included: 1 to 5 writes five entries.
void WriteRange(TCustomLogLog& ALog, int64_t AFrom, int64_t ATo) {
  for (int64_t v = AFrom; v <= ATo; ++v) ALog.Write(v);
}

TEST(CustomLogTest, FullRingDropsAndCountsTheOldestEntries) {
  TCustomLogLog log(3);
  EXPECT_EQ(log.Capacity(), 3);
  // Five writes into a capacity of three push out 1 and 2, which gives two missed entries and
  // leaves 3, 4, 5 unread.
  WriteRange(log, 1, 5);
  EXPECT_EQ(log.EntriesMissedCount(), 2);
  EXPECT_EQ(log.CountReadAvailableCalculate(10), 3);
  EXPECT_EQ(ReadAll(log, 10), (std::vector<int64_t>{3, 4, 5}));
  EXPECT_EQ(log.CountReadAvailableCalculate(10), 0);
}

TEST(CustomLogTest, ReadReturnsWhatIsThereUnlessAMinimumIsNotMet) {
  TCustomLogLog log(8);
  WriteRange(log, 1, 2);
  bool result = false;
  // Two entries are there but three are demanded, so nothing is delivered. The refused read must
  // not consume them either: the next call, without a minimum, still gets 1 and 2.
  EXPECT_EQ(ReadAll(log, 4, kyxclrcaUpdate, 3, &result), std::vector<int64_t>{});
  EXPECT_FALSE(result);
  EXPECT_EQ(ReadAll(log, 4, kyxclrcaUpdate, 0, &result), (std::vector<int64_t>{1, 2}));
  EXPECT_TRUE(result);
  EXPECT_EQ(ReadAll(log, 4, kyxclrcaUpdate, 0, &result), std::vector<int64_t>{});
  EXPECT_FALSE(result);
  int64_t single = -1;
  EXPECT_FALSE(log.ReadSingle(single));
}

TEST(CustomLogTest, PreserveLeavesEntriesAndUpdateConsumesThem) {
  TCustomLogLog log(5);
  WriteRange(log, 1, 4);
  // Reading twice with preserve gives the same two entries, which shows that the read position
  // stayed put. Only the later update reads move it on, so ReadSingle then finds 3.
  EXPECT_EQ(ReadAll(log, 2, kyxclrcaPreserve), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(ReadAll(log, 2, kyxclrcaPreserve), (std::vector<int64_t>{1, 2}));
  int64_t single = 0;
  EXPECT_TRUE(log.ReadSingle(single, kyxclrcaPreserve));
  EXPECT_EQ(single, 1);
  EXPECT_EQ(ReadAll(log, 2, kyxclrcaUpdate), (std::vector<int64_t>{1, 2}));
  EXPECT_TRUE(log.ReadSingle(single));
  EXPECT_EQ(single, 3);
  EXPECT_EQ(ReadAll(log, 9), (std::vector<int64_t>{4}));
}

TEST(CustomLogTest, EntriesAcrossTheEndOfTheRingComeBackInOrder) {
  TCustomLogLog log(4);  // five slots
  WriteRange(log, 1, 3);
  EXPECT_EQ(ReadAll(log, 3), (std::vector<int64_t>{1, 2, 3}));
  WriteRange(log, 4, 7);  // positions 3, 4, 0, 1
  EXPECT_EQ(ReadAll(log, 3), (std::vector<int64_t>{4, 5, 6}));
  // Entries 8 and 9 go to positions 2 and 3, while 7 still waits at position 1. That makes three
  // unread entries in a capacity of four, so nothing is missed although the ring has wrapped.
  WriteRange(log, 8, 9);
  EXPECT_EQ(ReadAll(log, 9), (std::vector<int64_t>{7, 8, 9}));
  EXPECT_EQ(log.EntriesMissedCount(), 0);
}

TEST(CustomLogTest, CapacityUpdateKeepsTheNewestEntries) {
  TCustomLogLog log(6);
  WriteRange(log, 1, 8);  // wraps; 3..8 unread, 2 missed
  EXPECT_EQ(ReadAll(log, 1), (std::vector<int64_t>{3}));
  // After 3 has been read, 4 to 8 are unread. Shrinking to three keeps 6, 7, 8 and drops 4 and 5,
  // which are added to the two already missed and make four. Growing later drops nothing, so the
  // count stays.
  log.CapacityUpdate(3);
  EXPECT_EQ(log.Capacity(), 3);
  EXPECT_EQ(log.EntriesMissedCount(), 4);
  EXPECT_EQ(ReadAll(log, 9, kyxclrcaPreserve), (std::vector<int64_t>{6, 7, 8}));
  log.CapacityUpdate(10);
  EXPECT_EQ(log.EntriesMissedCount(), 4);
  WriteRange(log, 9, 10);
  EXPECT_EQ(ReadAll(log, 20), (std::vector<int64_t>{6, 7, 8, 9, 10}));
  // Reset discards unread entries and also sets the missed count back to zero.
  log.Reset();
  EXPECT_EQ(log.EntriesMissedCount(), 0);
  EXPECT_EQ(log.CountReadAvailableCalculate(5), 0);
}

TEST(CustomLogTest, MisuseFailsTheConsistencyChecks) {
  TCustomLogLog log(4);
  WriteRange(log, 1, 3);
  std::vector<int64_t> buffer(2);
  int32_t read = 0;
  // The minimum of 2 is larger than the count of 1, so the request could never be met.
  EXPECT_THROW(log.Read(buffer, 1, read, kyxclrcaUpdate, 2), EAssertionFailed);
  EXPECT_THROW(log.Read(buffer, 3, read), EAssertionFailed);  // the array holds only 2
  EXPECT_THROW(log.CapacityUpdate(0), EAssertionFailed);
  EXPECT_THROW(TCustomLogLog(-1), EAssertionFailed);
  // The rejected calls must leave the log as it was: all three entries are still unread and in
  // order.
  EXPECT_EQ(ReadAll(log, 5), (std::vector<int64_t>{1, 2, 3}));
}

TEST(CustomLogDeathTest, DestroyingASeizedLogEndsTheProgram) {
  // In this style the child process runs the test binary again from its start instead of
  // continuing from a fork, which matters when threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto* log = new TCustomLogLog(2);
  log->RefSeize();
  // Seizing is counted: two seizes and one release leave a count of 1, which is enough to make the
  // destructor fail its assertion.
  log->RefSeize();
  log->RefRelease();
  EXPECT_EQ(log->RefCount(), 1);
  EXPECT_DEATH(delete log, "Assertion failure \\(lib/Common/kyxCustomLog\\.cpp, line [0-9]+\\)");
  // The failed delete happened in the child process only. Here the object still lives with one
  // reference, which must be released before the real delete.
  log->RefRelease();
  delete log;
}

// The same operations on the log and on a plain model must agree.
TEST(CustomLogTest, AgreesWithAReferenceModelUnderRandomOperations) {
  // The fixed seed repeats the same operations on each run of a build, so the round and step in a
  // failure message can be reached again.
  std::mt19937 rng(20240229);
  for (int round = 0; round < 20; ++round) {
    int32_t capacity = 1 + static_cast<int32_t>(rng() % 8);
    TCustomLogLog log(capacity);
    std::deque<int64_t> model;
    int32_t missed = 0;
    int64_t next = 0;
    for (int step = 0; step < 2000; ++step) {
      const unsigned op = rng() % 100;
      // Out of 100 draws about 50 write, 40 read, 6 resize, 2 read a single entry and 2 reset.
      // Writes outnumber reads so that the small ring often overflows.
      if (op < 50) {
        log.Write(next);
        model.push_back(next++);
        if (static_cast<int32_t>(model.size()) > capacity) {
          model.pop_front();
          ++missed;
        }
      } else if (op < 90) {
        // Counts run from 0 to 9 while the capacity is at most 8, so empty requests and requests
        // beyond the ring's content both occur.
        const int32_t count = static_cast<int32_t>(rng() % 10);
        // The minimum lies between 0 and the count, since a larger one would fail the log's
        // assertion. The factor 0 or 1 switches the minimum off in about half of the reads.
        const int32_t countMin = static_cast<int32_t>(rng() % (count + 1)) * static_cast<int32_t>(rng() % 2);
        const auto action = rng() % 3 == 0 ? kyxclrcaPreserve : kyxclrcaUpdate;
        bool result = false;
        const std::vector<int64_t> got = ReadAll(log, count, action, countMin, &result);
        const int32_t n = std::min<int32_t>(count, static_cast<int32_t>(model.size()));
        // With 2 entries in the model, a count of 5 and a minimum of 3, n is 2 and falls short, so
        // the read must fail. A count of 0 or an empty model fails even without a minimum.
        const bool expected = n > 0 && !(countMin > 0 && n < countMin);
        ASSERT_EQ(result, expected) << "round " << round << " step " << step;
        if (expected) {
          ASSERT_EQ(got, std::vector<int64_t>(model.begin(), model.begin() + n));
          // A preserving read leaves the model alone, so the next read must return the same
          // entries again.
          if (action == kyxclrcaUpdate) model.erase(model.begin(), model.begin() + n);
        } else {
          ASSERT_TRUE(got.empty());
        }
      } else if (op < 96) {
        capacity = 1 + static_cast<int32_t>(rng() % 8);
        log.CapacityUpdate(capacity);
        // Entries lost by shrinking are the oldest ones and count as missed, just like those
        // pushed out by a write.
        while (static_cast<int32_t>(model.size()) > capacity) {
          model.pop_front();
          ++missed;
        }
      } else if (op < 98) {
        int64_t single = -1;
        const bool result = log.ReadSingle(single);
        ASSERT_EQ(result, !model.empty());
        if (result) {
          ASSERT_EQ(single, model.front());
          model.pop_front();
        }
      } else {
        log.Reset();
        model.clear();
        missed = 0;
      }
      // Checking the state after each step finds a wrong position or count where it arises. The
      // 100 is above the largest capacity, so the answer is the full number of unread entries.
      ASSERT_EQ(log.Capacity(), capacity);
      ASSERT_EQ(log.EntriesMissedCount(), missed);
      ASSERT_EQ(log.CountReadAvailableCalculate(100), static_cast<int32_t>(model.size()));
    }
  }
}

// The writer runs at full speed into a ring of 64, so it may overtake the reader. Entries may then
// be skipped, but not reordered, repeated or lost without being counted.
TEST(CustomLogTest, WriterAndReaderThreadsKeepOrderAndAccountForEveryEntry) {
  constexpr int64_t kEntries = 200000;
  TCustomLogLog log(64);
  std::thread writer([&] {
    log.RefSeize();
    for (int64_t v = 0; v < kEntries; ++v) {
      log.Write(v);
      if (v % 1000 == 0) std::this_thread::yield();
    }
    log.RefRelease();
  });
  int64_t received = 0;
  int64_t last = -1;
  bool ordered = true;
  std::vector<int64_t> buffer(16);
  // The loop can end because the last entry is the newest: nothing is written after it that could
  // push it out.
  while (last < kEntries - 1) {
    int32_t n = 0;
    if (!log.Read(buffer, 16, n)) {
      std::this_thread::yield();
      continue;
    }
    for (int32_t i = 0; i < n; ++i) {
      // Greater is enough here, not greater by one, because entries dropped by the full ring leave
      // gaps.
      ordered = ordered && buffer[static_cast<size_t>(i)] > last;
      last = buffer[static_cast<size_t>(i)];
    }
    received += n;
  }
  // The missed count and the reference count are final only once the writer has ended, so the join
  // must come first.
  writer.join();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(received + log.EntriesMissedCount(), kEntries);
  EXPECT_EQ(log.RefCount(), 0);
}

// An entry whose default construction can run a hook: the resize below
// uses it to act at the moment the new slots are made.
struct TCustomLogResizeEntry {
  int64_t Value = 0;
  static inline std::function<void()> OnMake;
  TCustomLogResizeEntry() {
    if (OnMake) {
      // The hook is moved out and OnMake cleared before the call, so it runs once, for the first
      // slot made. Further slots, and entries default-constructed inside the hook, don't start it
      // again.
      const std::function<void()> hook = std::move(OnMake);
      OnMake = nullptr;
      hook();
    }
  }
  // This constructor leaves the hook alone, so writing an entry with a value can't trigger it.
  explicit TCustomLogResizeEntry(int64_t AValue) : Value(AValue) {}
};

TEST(CustomLogConcurrency, AWriterNeverWaitsWhileAResizeMakesItsSlots) {
  TkyxCustomLogT<TCustomLogResizeEntry> log(8);
  for (int64_t v = 1; v <= 5; ++v) log.Write(TCustomLogResizeEntry(v));
  // While the resize makes its slots, another thread writes; it must get
  // through (the ring's lock is not held then). The bound only spares a
  // hang: a writer that waits for the resize is let go when it ends.
  std::atomic<bool> written{false};
  bool writtenDuringMake = false;
  std::thread writer;
  // The hook is set after the log has been built, because making the log's first eight slots would
  // otherwise use it up.
  TCustomLogResizeEntry::OnMake = [&] {
    writer = std::thread([&] {
      log.Write(TCustomLogResizeEntry(42));
      written.store(true, std::memory_order_release);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!written.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    // The flag is copied while the resize is still inside the hook. Reading it later would prove
    // nothing, since a writer that had to wait would have finished by then.
    writtenDuringMake = written.load(std::memory_order_acquire);
  };
  log.CapacityUpdate(3);
  TCustomLogResizeEntry::OnMake = nullptr;
  writer.join();
  EXPECT_TRUE(writtenDuringMake) << "the writer waited for the resize's allocation";
  // The newest three stay, the entry written meanwhile among them.
  EXPECT_EQ(log.Capacity(), 3);
  // The ring holds 1 to 5 and then 42, six entries in all. Reducing the capacity to three drops 1,
  // 2 and 3.
  EXPECT_EQ(log.EntriesMissedCount(), 3);
  std::vector<int64_t> values;
  TCustomLogResizeEntry entry;
  while (log.ReadSingle(entry)) values.push_back(entry.Value);
  EXPECT_EQ(values, (std::vector<int64_t>{4, 5, 42}));
}

}  // namespace
}  // namespace kyx
