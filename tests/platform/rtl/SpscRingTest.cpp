#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SpscRing.h"
#include "tests/support/AllocationGuard.h"

namespace kyx {
namespace {

TEST(SpscRingTest, CapacityMustBeAPowerOfTwo) {
  for (size_t bad : {0, 3, 6, 1000}) EXPECT_THROW(TSpscRing<int>{bad}, EArgumentOutOfRangeException) << bad;
  for (size_t good : {1, 2, 1024}) {
    TSpscRing<int> ring(good);
    EXPECT_EQ(ring.Capacity(), good);
    EXPECT_EQ(ring.WriteAvailable(), good);
    EXPECT_EQ(ring.ReadAvailable(), 0u);
  }
}

TEST(SpscRingTest, FullAndEmptyRingsMoveWhatFitsAndKeepTheOrder) {
  TSpscRing<int> ring(4);
  const std::vector<int> six{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(ring.Push(six), 4u);
  EXPECT_EQ(ring.Push(7), false);
  std::vector<int> out(3);
  EXPECT_EQ(ring.Pop(out), 3u);
  EXPECT_EQ(out, (std::vector<int>{1, 2, 3}));
  // Wraps: two slots at the end of the storage are free plus one at the start.
  EXPECT_EQ(ring.Push(std::span<const int>(six).subspan(4)), 2u);
  out.assign(8, 0);
  EXPECT_EQ(ring.Pop(out), 3u);
  EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + 3), (std::vector<int>{4, 5, 6}));
  int one = 0;
  EXPECT_FALSE(ring.Pop(one));
  EXPECT_EQ(ring.Pop(std::span<int>()), 0u);
}

// Random span sizes against a queue that cannot be wrong: every position of
// the storage is crossed many times, at every offset.
TEST(SpscRingTest, MatchesAQueueOverManyWraps) {
  TSpscRing<uint32_t> ring(16);
  std::deque<uint32_t> model;
  uint32_t next = 0, state = 12345;
  const auto random = [&](uint32_t ALimit) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % ALimit;
  };
  std::vector<uint32_t> in, out;
  for (int step = 0; step < 5000; ++step) {
    in.resize(random(21));
    for (uint32_t& v : in) v = next++;
    const size_t pushed = ring.Push(in);
    ASSERT_EQ(pushed, std::min(in.size(), 16 - model.size()));
    model.insert(model.end(), in.begin(), in.begin() + pushed);
    next -= static_cast<uint32_t>(in.size() - pushed);
    ASSERT_EQ(ring.ReadAvailable(), model.size());

    out.assign(random(21), 0);
    const size_t popped = ring.Pop(out);
    ASSERT_EQ(popped, std::min(out.size(), model.size()));
    for (size_t i = 0; i < popped; ++i) {
      ASSERT_EQ(out[i], model.front()) << "step " << step;
      model.pop_front();
    }
    ASSERT_EQ(ring.WriteAvailable(), 16 - model.size());
  }
}

TEST(SpscRingTest, PushAndPopAllocateNothing) {
  TSpscRing<double> ring(256);
  std::vector<double> block(96, 0.5), back(96);
  test::TAllocationGuard forbid(test::TAllocationGuard::Forbid);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(ring.Push(block), 96u);
    ASSERT_EQ(ring.Pop(back), 96u);
  }
}

// One producer and one consumer at full speed with spans of changing size;
// the consumer must see every value once, in order, and never a stale slot.
// Run under ThreadSanitizer, which also checks the ordering of the indexes
// against the stores and loads of the items.
TEST(SpscRingConcurrency, ProducerAndConsumerThreadsPassEveryItemInOrder) {
  constexpr uint64_t count = 200000;
  TSpscRing<uint64_t> ring(64);
  std::thread producer([&] {
    std::vector<uint64_t> chunk;
    uint64_t next = 0;
    size_t size = 1;
    while (next < count) {
      chunk.resize(std::min<uint64_t>(size, count - next));
      std::iota(chunk.begin(), chunk.end(), next);
      const size_t room = ring.WriteAvailable();
      const size_t pushed = ring.Push(chunk);
      // The consumer only ever makes room.
      if (pushed < std::min(room, chunk.size())) {
        ADD_FAILURE() << "pushed " << pushed << " with " << room << " free";
        return;
      }
      next += pushed;
      if (pushed == 0) std::this_thread::yield();
      size = size % 37 + 1;
    }
  });
  uint64_t expected = 0;
  bool inOrder = true;
  std::vector<uint64_t> chunk(1);
  size_t size = 1;
  while (expected < count && inOrder) {
    chunk.resize(size);
    const size_t popped = ring.Pop(chunk);
    for (size_t i = 0; i < popped; ++i) inOrder = inOrder && chunk[i] == expected++;
    if (popped == 0) std::this_thread::yield();
    size = size % 53 + 1;
  }
  producer.join();
  EXPECT_TRUE(inOrder) << "out of order near " << expected;
  EXPECT_EQ(expected, count);
  EXPECT_EQ(ring.ReadAvailable(), 0u);
}

}  // namespace
}  // namespace kyx
