// The packet queue on one thread: its transitions, overruns, reading order
// (against a small model under random operations), handler calls, memory
// size, consistency checks and the absence of allocations.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "lib/MediaServer/kyxPacketIOQueueT.h"
#include "platform/rtl/Exceptions.h"
#include "tests/support/AllocationGuard.h"

namespace kyx {
namespace {

using PkPacket = TkyxMediaStreamIOQueuePacket;
using PkQueue = TkyxPacketIOQueue<PkPacket>;

// Packets of one slot of two doubles; records the handler calls.
struct kyxPacketIOQueue : ::testing::Test {
  // The three lists hold plain pointers in call order and own nothing; the queue frees its
  // packets. They grow on each call, so a test that counts allocations has to reserve them or
  // replace the handler first.
  std::vector<PkPacket*> Resets;
  std::vector<PkPacket*> Clears;
  std::vector<PkPacket*> Overruns;

  // The handlers capture this fixture, so a queue made here must not outlive the test. Both packet
  // handlers record the pointer first and then do the packet's own reset or clear, so tests see
  // the call as well as its effect.
  std::unique_ptr<PkQueue> Make(int32_t ACapacity) {
    std::unique_ptr<PkQueue> q(Create<PkQueue>(
        ACapacity, [](PkPacket*& p) { p = new PkPacket({2}); },
        [this](PkPacket* p) {
          Resets.push_back(p);
          PkPacket::_Reset(p);
        },
        [this](PkPacket* p) {
          Clears.push_back(p);
          PkPacket::_Clear(p);
        }));
    q->OnXRUNSet([this](PkQueue* AQueue, PkPacket* p) {
      EXPECT_NE(AQueue, nullptr);
      Overruns.push_back(p);
    });
    return q;
  }

  // Takes, stamps (slot 0 at position ASeq, data ASeq) and publishes.
  static PkPacket* Publish(PkQueue& AQueue, int64_t ASeq) {
    PkPacket* p = AQueue.PacketCreate();
    // PacketCreate gives null when the consumer holds the only packet; the null goes on to the
    // caller, which decides whether that is a failure.
    if (p != nullptr) {
      p->SlotDataOf(0)[0] = static_cast<double>(ASeq);
      p->SlotDataReady(0, ASeq);
      AQueue.PacketAdd(p);
    }
    return p;
  }

  // Returns a value, so it can use only EXPECT checks: the ASSERT macros need a void function.
  // Comparing the data with the marked position shows up a packet whose mark and contents come
  // from different publications.
  static int64_t SeqOf(PkPacket* APacket) {
    int64_t pos = 0;
    EXPECT_TRUE(APacket->SlotDataReadyCheck(0, pos));
    EXPECT_EQ(APacket->SlotDataOf(0)[0], static_cast<double>(pos));
    return pos;
  }

  // A packet is in exactly one of the four states. With capacity 3, one packet being read and two
  // published, the sum is 0 + 0 + 2 + 1 = 3.
  static void ExpectCountsAddUp(const PkQueue& AQueue) {
    EXPECT_EQ(AQueue.CountOf(psPool) + AQueue.CountOf(psNew) + AQueue.CountOf(psReady) + AQueue.CountOf(psReading),
              AQueue.Capacity());
  }
};

TEST_F(kyxPacketIOQueue, CapacityOneOverrunsOnASecondCreateBeforeAnyRead) {
  auto q = Make(1);
  EXPECT_TRUE(q->EOF_());
  PkPacket* first = Publish(*q, 7);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(q->EOF_());
  EXPECT_EQ(q->CountXRUN(), 0);

  PkPacket* second = q->PacketCreate();
  EXPECT_EQ(second, first) << "the one packet is reused";
  EXPECT_EQ(q->CountXRUN(), 1);
  ASSERT_EQ(Overruns.size(), 1u);
  EXPECT_EQ(Overruns[0], first);
  // The only published packet was taken back for filling, so nothing is left to read.
  EXPECT_TRUE(q->EOF_());
  // Reset after the overrun report: the old contents are gone.
  int64_t pos = 0;
  EXPECT_FALSE(second->SlotDataReadyCheck(0, pos));
  // One reset for each PacketCreate: the one inside Publish and the one that overran.
  EXPECT_EQ(Resets.size(), 2u);
  EXPECT_EQ(q->PacketReadNext(), nullptr) << "the consumer never sees the overwritten contents";
  q->PacketRelease(second);
  ExpectCountsAddUp(*q);
}

TEST_F(kyxPacketIOQueue, WhileTheConsumerHoldsOneTheOldestPublishedIsOverwritten) {
  auto q = Make(3);
  Publish(*q, 0);
  PkPacket* reading = q->PacketReadNext();
  ASSERT_NE(reading, nullptr);
  EXPECT_EQ(SeqOf(reading), 0);
  PkPacket* p1 = Publish(*q, 1);
  Publish(*q, 2);
  // All three packets are now in use, one being read and two published, so the next PacketCreate
  // finds the pool empty and has to overwrite.
  EXPECT_EQ(q->CountOf(psReady), 2);

  PkPacket* p3 = q->PacketCreate();
  EXPECT_EQ(p3, p1) << "the oldest published packet, not the one being read";
  EXPECT_EQ(q->CountXRUN(), 1);
  EXPECT_EQ(SeqOf(reading), 0) << "the packet being read is untouched";
  p3->SlotDataOf(0)[0] = 3;
  p3->SlotDataReady(0, 3);
  q->PacketAdd(p3);

  // Position 1 was lost to the overrun, so reading goes from 0 straight to 2. Each read also hands
  // the previously read packet back, which is why the whole pool is full again after the final
  // null.
  EXPECT_EQ(SeqOf(q->PacketReadNext()), 2);
  EXPECT_EQ(SeqOf(q->PacketReadNext()), 3);
  EXPECT_EQ(q->PacketReadNext(), nullptr);
  ExpectCountsAddUp(*q);
  EXPECT_EQ(q->CountOf(psPool), 3);
}

TEST_F(kyxPacketIOQueue, CapacityOneWithThePacketBeingReadHasNothingToGive) {
  auto q = Make(1);
  PkPacket* p = Publish(*q, 1);
  ASSERT_EQ(q->PacketReadNext(), p);
  EXPECT_EQ(q->PacketCreate(), nullptr);
  // Nothing published was lost, so a refused PacketCreate does not count as an overrun.
  EXPECT_EQ(q->CountXRUN(), 0);
  EXPECT_TRUE(Overruns.empty());
  // Once the consumer lets go, the producer gets it again.
  EXPECT_EQ(q->PacketReadNext(), nullptr);
  EXPECT_EQ(q->PacketCreate(), p);
}

TEST_F(kyxPacketIOQueue, ReadingAnEmptyQueueReturnsTheLastReadPacketToThePool) {
  auto q = Make(2);
  EXPECT_EQ(q->PacketReadNext(), nullptr);
  EXPECT_TRUE(Clears.empty()) << "nothing was being read";
  PkPacket* p = Publish(*q, 5);
  ASSERT_EQ(q->PacketReadNext(), p);
  EXPECT_EQ(q->CountOf(psReading), 1);
  EXPECT_EQ(q->PacketReadNext(), nullptr);
  ASSERT_EQ(Clears.size(), 1u);
  EXPECT_EQ(Clears[0], p);
  EXPECT_EQ(p->SlotDataOf(0)[0], 0.0) << "cleared by the handler";
  EXPECT_EQ(q->CountOf(psReading), 0);
  EXPECT_EQ(q->CountOf(psPool), 2);
}

TEST_F(kyxPacketIOQueue, ReleaseGivesThePacketBackUnpublished) {
  auto q = Make(2);
  Publish(*q, 1);
  PkPacket* p = q->PacketCreate();
  ASSERT_NE(p, nullptr);
  // The queue is not at its end because packet 1 still waits; a packet being filled has no
  // influence on that.
  EXPECT_FALSE(q->EOF_());
  q->PacketRelease(p);
  EXPECT_FALSE(q->EOF_());
  EXPECT_EQ(q->CountOf(psPool), 1);
  EXPECT_EQ(q->CountOf(psReady), 1);
  EXPECT_EQ(SeqOf(q->PacketReadNext()), 1);
  EXPECT_EQ(q->PacketReadNext(), nullptr);
  // A released packet is taken again without an overrun.
  EXPECT_NE(q->PacketCreate(), nullptr);
  EXPECT_EQ(q->CountXRUN(), 0);
}

// Random producer and consumer steps against a model of the published ids:
// reads come oldest first, overruns drop the oldest, counts add up.
TEST_F(kyxPacketIOQueue, RandomOperationsFollowTheModel) {
  for (int32_t capacity : {1, 2, 3, 5, 16}) {
    SCOPED_TRACE(capacity);
    Overruns.clear();
    auto q = Make(capacity);
    // The seed is fixed for each capacity and the generator's output is set by the standard, so a
    // failing step can be repeated exactly.
    std::mt19937 rng(1234u + static_cast<uint32_t>(capacity));
    std::deque<int64_t> published;
    bool reading = false;
    int64_t seq = 0;
    int32_t xruns = 0;
    for (int step = 0; step < 4000; ++step) {
      // Out of ten values, 0 to 4 publish, 5 takes a packet and releases it, and 6 to 9 read.
      // Producing outweighs reading, which drives the queue into overruns.
      const uint32_t op = rng() % 10;
      if (op < 6) {
        // No packet stays in filling between steps, because each one taken is added or released in
        // the same step. So free is what is neither published nor being read: capacity 3 with two
        // published and one being read gives 0.
        const int32_t free = capacity - static_cast<int32_t>(published.size()) - (reading ? 1 : 0);
        PkPacket* p = q->PacketCreate();
        // Reached only with capacity 1 while its packet is being read: 1 - 0 - 1 = 0 free and
        // nothing published to overwrite.
        if (free == 0 && published.empty()) {
          ASSERT_EQ(p, nullptr);
          continue;
        }
        ASSERT_NE(p, nullptr);
        // The oldest entry is lost as soon as the packet is taken, so the model drops it even when
        // the packet is then released unpublished.
        if (free == 0) {
          published.pop_front();
          ++xruns;
        }
        if (op == 5) {
          q->PacketRelease(p);
        } else {
          p->SlotDataOf(0)[0] = static_cast<double>(seq);
          p->SlotDataReady(0, seq);
          q->PacketAdd(p);
          published.push_back(seq++);
        }
      } else {
        EXPECT_EQ(q->EOF_(), published.empty());
        PkPacket* p = q->PacketReadNext();
        if (published.empty()) {
          ASSERT_EQ(p, nullptr);
          // The empty read gave the held packet back, so it counts as free in the next step.
          reading = false;
        } else {
          ASSERT_NE(p, nullptr);
          ASSERT_EQ(SeqOf(p), published.front());
          published.pop_front();
          reading = true;
        }
      }
      ASSERT_EQ(q->CountXRUN(), xruns);
      ASSERT_EQ(q->CountOf(psReady), static_cast<int32_t>(published.size()));
      ExpectCountsAddUp(*q);
    }
    EXPECT_EQ(static_cast<int32_t>(Overruns.size()), xruns);
    if (capacity > 1) {
      EXPECT_GT(xruns, 0) << "the random steps reach overruns";
    }
  }
}

// A derived queue's packet size reaches MemSize through AfterConstruction.
class PkSizedQueue : public PkQueue {
public:
  using PkQueue::PkQueue;

protected:
  // While the PkQueue constructor runs, a virtual call does not reach this override yet, so the
  // packet sizes can only be asked for once construction is done.
  int64_t PacketMemSize(PkPacket* APacket) override { return APacket->MemSize(); }
};

TEST_F(kyxPacketIOQueue, MemSizeCountsTheEntriesAndTheDerivedPacketSize) {
  auto plain = Make(4);
  const auto entry = static_cast<int64_t>(sizeof(PkQueue::_tPacketState));
  // The base class adds nothing for the packets themselves, only its own size and one state entry
  // for each of the four.
  EXPECT_EQ(plain->MemSize(), static_cast<int64_t>(sizeof(PkQueue)) + 4 * entry);

  std::unique_ptr<PkSizedQueue> sized(
      Create<PkSizedQueue>(4, [](PkPacket*& p) { p = new PkPacket({100, 28}); }, nullptr, nullptr));
  const PkPacket probe({100, 28});
  // Slots of 100 and 28 doubles need at least 128 * 8 = 1024 bytes; whatever a packet adds to that
  // is left open.
  EXPECT_GE(probe.MemSize(), 128 * 8);
  EXPECT_EQ(sized->MemSize(), static_cast<int64_t>(sizeof(PkQueue)) + 4 * entry + 4 * probe.MemSize());
}

TEST_F(kyxPacketIOQueue, UnassignedHandlersAreSkipped) {
  std::unique_ptr<PkQueue> q(Create<PkQueue>(1, [](PkPacket*& p) { p = new PkPacket({1}); }, nullptr, nullptr));
  PkPacket* p = Publish(*q, 3);
  EXPECT_EQ(q->PacketCreate(), p) << "overrun without a handler";
  EXPECT_EQ(q->CountXRUN(), 1);
  int64_t pos = 0;
  EXPECT_TRUE(p->SlotDataReadyCheck(0, pos)) << "no reset handler: the marks stay";
  q->PacketAdd(p);
  EXPECT_EQ(q->PacketReadNext(), p);
  EXPECT_EQ(q->PacketReadNext(), nullptr);
  EXPECT_EQ(p->SlotDataOf(0)[0], 3.0) << "no clear handler: the data stay";
}

TEST_F(kyxPacketIOQueue, ConsistencyChecksFailAsAssertions) {
  auto q = Make(2);
  PkPacket foreign({2});
  PkPacket* taken = nullptr;
  // The cases depend on their order, as they share the queue and the taken packet: the third
  // leaves it in filling, the fourth publishes it and fails on the second add, and the fifth then
  // tries to release it as published.
  const struct {
    const char* Name;
    std::function<void()> Call;
  } cases[] = {
      {"capacity 0", [] { PkQueue bad(0, [](PkPacket*& p) { p = new PkPacket({1}); }, nullptr, nullptr); }},
      {"no packet init", [] { PkQueue bad(2, nullptr, nullptr, nullptr); }},
      {"create while filling", [&] {
         taken = q->PacketCreate();
         // Fails although one packet is still in the pool: the producer may fill only one at a
         // time.
         q->PacketCreate();
       }},
      {"add twice", [&] {
         q->PacketAdd(taken);
         q->PacketAdd(taken);
       }},
      {"release of a published packet", [&] { q->PacketRelease(taken); }},
  };
  for (const auto& c : cases) {
    try {
      c.Call();
      ADD_FAILURE() << c.Name << ": no assertion";
    } catch (const EAssertionFailed& e) {
      // The text must name the queue's own unit, so an assertion raised elsewhere does not pass
      // for the expected one.
      EXPECT_NE(e.Message().find("kyxPacketIOQueueT"), std::string::npos) << c.Name << ": " << e.Message();
    }
  }
  // The failed calls changed nothing: one packet published, one free.
  EXPECT_EQ(q->CountOf(psReady), 1);
  EXPECT_EQ(q->CountOf(psPool), 1);
  // A packet of another queue (or none) changes nothing.
  q->PacketAdd(&foreign);
  q->PacketRelease(&foreign);
  q->PacketAdd(nullptr);
  EXPECT_EQ(q->CountOf(psReady), 1);
  EXPECT_EQ(q->CountOf(psPool), 1);
  EXPECT_EQ(q->PacketReadNext(), taken);
}

TEST_F(kyxPacketIOQueue, FailingPacketInitFreesThePacketsMadeSoFar) {
  int32_t made = 0;
  // Static because the member functions of a local class cannot use the automatic variables of the
  // function around it.
  static int32_t GPkAlive = 0;
  struct Counted : TObject {
    Counted() { ++GPkAlive; }
    ~Counted() override { --GPkAlive; }
  };
  EXPECT_THROW(TkyxPacketIOQueue<Counted>(4,
                                          [&](Counted*& p) {
                                            // The third call throws with two packets made. The
                                            // destructor of an object whose constructor threw does
                                            // not run, so the constructor has to free those two
                                            // itself.
                                            if (made == 2) {
                                              throw Exception("no memory");
                                            }
                                            ++made;
                                            p = new Counted;
                                          },
                                          nullptr, nullptr),
               Exception);
  EXPECT_EQ(GPkAlive, 0);
  {
    TkyxPacketIOQueue<Counted> q(3, [](Counted*& p) { p = new Counted; }, nullptr, nullptr);
    EXPECT_EQ(GPkAlive, 3);
    q.PacketAdd(q.PacketCreate());
    // Leaves one packet being read and two in the pool when the scope ends, so the destructor
    // meets both states.
    q.PacketReadNext();
  }
  EXPECT_EQ(GPkAlive, 0) << "every packet is freed, also the one being read";
}

TEST_F(kyxPacketIOQueue, CreateAddReadAndReleaseAllocateNothing) {
  auto q = Make(4);
  // Replaces the recording handler from Make, whose list would grow, and so allocate, during the
  // counted part.
  q->OnXRUNSet([](PkQueue*, PkPacket*) {});
  // Seven PacketCreate calls in each of 2000 rounds make 14000 resets, well within the reserve.
  // The reserves come before the guard, so they are not counted.
  Resets.reserve(100000);
  Clears.reserve(100000);
  test::TAllocationGuard guard(test::TAllocationGuard::Count);
  int64_t seq = 0;
  for (int round = 0; round < 2000; ++round) {
    // Six publications into four packets: overruns included.
    for (int i = 0; i < 6; ++i) {
      Publish(*q, seq++);
    }
    // The pool is empty again: one more overrun, given back unpublished.
    q->PacketRelease(q->PacketCreate());
    while (!q->EOF_()) {
      q->PacketReadNext();
    }
    // Returns the last packet read, so each round starts with four free. Without it a round would
    // start with three and overrun four times instead of three.
    q->PacketReadNext();
  }
  EXPECT_EQ(guard.Allocations(), 0);
  // Each round overruns on its fifth and sixth publication and on the extra PacketCreate, which
  // gives 2000 * 3 = 6000.
  EXPECT_EQ(q->CountXRUN(), 2000 * 3);
}

}  // namespace
}  // namespace kyx
