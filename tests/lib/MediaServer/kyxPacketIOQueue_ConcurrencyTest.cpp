// The packet queue between a producer and a consumer thread: the producer
// never waits for a consumer stuck in its clear handler, and under a second
// of stress every published packet is either read, in order and intact, or
// counted as an overrun.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

#include "lib/MediaServer/kyxPacketIOQueueT.h"

namespace kyx {
namespace {

using PkcPacket = TkyxMediaStreamIOQueuePacket;
using PkcQueue = TkyxPacketIOQueue<PkcPacket>;

constexpr int32_t PkcSlotSize = 32;

// Slot 0 holds seq, seq + 1, ...; its position is seq.
void PkcStamp(PkcPacket* APacket, int64_t ASeq) {
  double* d = APacket->SlotDataOf(0);
  for (int32_t i = 0; i < PkcSlotSize; ++i) {
    d[i] = static_cast<double>(ASeq + i);
  }
  APacket->SlotDataReady(0, ASeq);
}

// The packet's seq, or -1 when its contents are torn or unmarked.
int64_t PkcSeqOf(PkcPacket* APacket) {
  int64_t pos = 0;
  if (!APacket->SlotDataReadyCheck(0, pos)) {
    return -1;
  }
  const double* d = APacket->SlotDataOf(0);
  for (int32_t i = 0; i < PkcSlotSize; ++i) {
    if (d[i] != static_cast<double>(pos + i)) {
      return -1;
    }
  }
  return pos;
}

PkcQueue* PkcMake(int32_t ACapacity, PkcQueue::_tPacketProc AClear) {
  return Create<PkcQueue>(
      ACapacity, [](PkcPacket*& p) { p = new PkcPacket({PkcSlotSize, 4}); }, &PkcPacket::_Reset, std::move(AClear));
}

TEST(kyxPacketIOQueue_Concurrency, ProducerPublishesWhileTheConsumerIsStuckInItsClearHandler) {
  constexpr int32_t capacity = 8;
  constexpr int64_t published = 10000;
  std::promise<void> inClear;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> releasedFlag{false};
  std::atomic<int32_t> clears{0};
  std::unique_ptr<PkcQueue> q(PkcMake(capacity, [&](PkcPacket* p) {
    PkcPacket::_Clear(p);
    if (clears.fetch_add(1) > 0) {
      return;  // only the first packet's return gets stuck
    }
    inClear.set_value();
    // Bounded: a watchdog, not a proof.
    released.wait_for(std::chrono::seconds(30));
  }));
  // The consumer holds the first packet, then gets stuck returning it.
  PkcPacket* first = q->PacketCreate();
  PkcStamp(first, -100);
  q->PacketAdd(first);
  std::atomic<int64_t> firstRead{0};
  std::atomic<int64_t> secondRead{0};
  std::thread consumer([&] {
    PkcPacket* p = q->PacketReadNext();
    firstRead = p == nullptr ? -2 : PkcSeqOf(p);
    p = q->PacketReadNext();  // stuck in the clear handler until released
    secondRead = p == nullptr ? -2 : PkcSeqOf(p);
  });
  auto releaseConsumer = [&] {
    if (!releasedFlag.exchange(true)) {
      release.set_value();
    }
  };
  if (inClear.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    releaseConsumer();
    consumer.join();
    FAIL() << "the consumer did not reach its clear handler";
  }
  EXPECT_EQ(q->CountOf(psReading), 1);

  auto producer = std::async(std::launch::async, [&] {
    for (int64_t seq = 0; seq < published; ++seq) {
      PkcPacket* p = q->PacketCreate();
      if (p == nullptr) {
        return seq;
      }
      PkcStamp(p, seq);
      q->PacketAdd(p);
    }
    return published;
  });
  const bool finished = producer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  const int32_t readingWhileStuck = q->CountOf(psReading);
  releaseConsumer();
  consumer.join();
  ASSERT_TRUE(finished) << "the producer waited for the consumer";
  EXPECT_EQ(producer.get(), published);
  EXPECT_EQ(readingWhileStuck, 1) << "the stuck packet stayed with the consumer";
  EXPECT_EQ(firstRead.load(), -100);

  // The producer cycled the other capacity - 1 packets and counted every
  // reuse; the consumer then gets the newest capacity - 1, oldest first.
  const int64_t kept = capacity - 1;
  EXPECT_EQ(q->CountXRUN(), published - kept);
  EXPECT_EQ(secondRead.load(), published - kept);
  for (int64_t seq = published - kept + 1; seq < published; ++seq) {
    PkcPacket* p = q->PacketReadNext();
    ASSERT_NE(p, nullptr) << seq;
    EXPECT_EQ(PkcSeqOf(p), seq);
  }
  EXPECT_TRUE(q->EOF_());
  EXPECT_EQ(q->PacketReadNext(), nullptr);
}

TEST(kyxPacketIOQueue_Concurrency, StressKeepsOrderAndAccountsForEveryPublishedPacket) {
  for (int32_t capacity : {2, 16}) {
    SCOPED_TRACE(capacity);
    std::unique_ptr<PkcQueue> q(PkcMake(capacity, &PkcPacket::_Clear));
    std::atomic<int64_t> overrunSeqSum{0};
    std::atomic<int64_t> overrunHandlerCalls{0};
    std::atomic<bool> overrunTorn{false};
    q->OnXRUNSet([&](PkcQueue*, PkcPacket* p) {
      const int64_t seq = PkcSeqOf(p);
      if (seq < 0) {
        overrunTorn = true;
      }
      overrunSeqSum.fetch_add(seq, std::memory_order_relaxed);
      overrunHandlerCalls.fetch_add(1, std::memory_order_relaxed);
    });
    std::atomic<bool> producing{true};
    int64_t publishedCount = 0;
    int64_t publishedSeqSum = 0;
    int64_t nullCreates = 0;

    struct {
      int64_t Read = 0;
      int64_t SeqSum = 0;
      int64_t Last = -1;
      bool OutOfOrder = false;
      bool Torn = false;
    } c;
    std::thread consumer([&] {
      for (;;) {
        const bool more = producing.load(std::memory_order_acquire);
        while (PkcPacket* p = q->PacketReadNext()) {
          const int64_t seq = PkcSeqOf(p);
          if (seq < 0) {
            c.Torn = true;
          } else if (seq <= c.Last) {
            c.OutOfOrder = true;
          }
          c.Last = seq;
          c.SeqSum += seq;
          ++c.Read;
        }
        if (!more) {
          break;
        }
        std::this_thread::yield();
      }
    });

    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    int64_t seq = 0;
    uint32_t step = 0;
    while (std::chrono::steady_clock::now() < until) {
      for (int i = 0; i < 64; ++i, ++step) {
        PkcPacket* p = q->PacketCreate();
        if (p == nullptr) {
          ++nullCreates;
          continue;
        }
        if (step % 7 == 3) {
          q->PacketRelease(p);  // nothing to publish this time
          continue;
        }
        PkcStamp(p, seq);
        q->PacketAdd(p);
        publishedSeqSum += seq;
        ++publishedCount;
        ++seq;
      }
    }
    producing.store(false, std::memory_order_release);
    consumer.join();

    EXPECT_FALSE(c.Torn) << "a packet changed while the consumer held it";
    EXPECT_FALSE(c.OutOfOrder);
    EXPECT_FALSE(overrunTorn);
    EXPECT_TRUE(q->EOF_());
    EXPECT_EQ(publishedCount, c.Read + q->CountXRUN());
    EXPECT_EQ(overrunHandlerCalls.load(), q->CountXRUN());
    // Read and overwritten packets are exactly the published ones.
    EXPECT_EQ(publishedSeqSum, c.SeqSum + overrunSeqSum.load());
    EXPECT_GT(c.Read, 0);
    RecordProperty("published_" + std::to_string(capacity), std::to_string(publishedCount));
    RecordProperty("overruns_" + std::to_string(capacity), std::to_string(q->CountXRUN()));
  }
}

}  // namespace
}  // namespace kyx
