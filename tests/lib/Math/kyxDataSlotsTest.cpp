/*
 * Checks slots, which join a vector with a stamp and an update count, and links, through which
 * consumers notice new data. A producer writes elements through the slot's buffer and then calls
 * Updated; a link compares the slot's stamp with the one it last handled and runs the consumer's
 * procedure when the slot's is later. Slots and links know each other, so freeing one side unhooks
 * the other. The remaining tests cover copying, windows onto shared elements, memory sizes and
 * helpers for arrays of links.
 */
#include "lib/Math/kyxDataSlots.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "tests/lib/Math/kyxMath_DataTestUtil.h"

namespace kyx {
namespace {

using test::MessageOfRaised;

struct TSlotDeleter {
  void operator()(TkyxDataSlotBase* ASlot) const { delete ASlot; }
};
template <class T>
using TSlotPtr = std::unique_ptr<T, TSlotDeleter>;

template <class T>
TSlotPtr<T> NewSlot(int32_t ADimention) {
  return TSlotPtr<T>(Create<T>(ADimention));
}

// Fills the buffer but leaves the slot unstamped, so it still counts as having no data until the
// test calls Updated. Needs at least one value, because a slot of size 0 has no buffer.
TSlotPtr<TkyxDataSlotVectorOfDouble> DoubleSlotOf(std::vector<double> AValues) {
  auto slot = NewSlot<TkyxDataSlotVectorOfDouble>(static_cast<int32_t>(AValues.size()));
  std::copy(AValues.begin(), AValues.end(), slot->Buffer->PDataGet());
  return slot;
}

// Copies the elements out, so later writes to the slot do not change the result. The check for an
// empty slot avoids passing on the data() of an empty vector, which may be null.
std::vector<double> ElementsOf(const TkyxDataSlotVectorOfDouble& ASlot) {
  std::vector<double> result(static_cast<size_t>(ASlot.Dimention()));
  if (!result.empty()) ASlot.Vector->ElementsCopy(0, ASlot.Dimention(), result.data());
  return result;
}

TEST(kyxDataSlots, WorkedExampleOfOneGenerationPerStamp) {
  auto slot = NewSlot<TkyxDataSlotVectorOfDouble>(4);
  EXPECT_EQ(slot->TSUpdated(), -1);
  EXPECT_EQ(slot->UpdateCount(), 0);
  TkyxDataSlotLink link(slot.get());
  // The starting value lies below the slot's -1, yet the link is not outdated: a slot without data
  // never makes a link outdated, whatever the stamps say.
  EXPECT_EQ(link.TSNotified(), -1073741824);
  EXPECT_TRUE(link.IsValid());
  EXPECT_FALSE(link.IsOutdated());

  slot->Buffer->PDataGet()[2] = 7.5;
  slot->Updated(1000);
  EXPECT_EQ(slot->UpdateCount(), 1);
  EXPECT_EQ(slot->TSUpdated(), 1000);
  EXPECT_TRUE(link.IsOutdated());

  std::vector<double> drawn;
  EXPECT_TRUE(link.OutdatedCheckProcess([&] { drawn.push_back(slot->Vector->ElementGet(2)); }));
  EXPECT_EQ(drawn, std::vector<double>{7.5});
  EXPECT_EQ(link.TSNotified(), 1000);
  EXPECT_FALSE(link.IsOutdated());
  // Must not run its procedure, as 1000 has been handled already. The size check at the end would
  // find the extra 0.
  EXPECT_FALSE(link.OutdatedCheckProcess([&] { drawn.push_back(0); }));

  slot->Updated(1000);  // the same generation again
  EXPECT_EQ(slot->UpdateCount(), 1);
  EXPECT_FALSE(link.IsOutdated());

  slot->Updated(1960);
  EXPECT_EQ(slot->UpdateCount(), 2);
  EXPECT_TRUE(link.IsOutdated());

  slot->Invalidate();
  EXPECT_EQ(slot->TSUpdated(), -1);
  EXPECT_EQ(slot->UpdateCount(), 0);
  EXPECT_FALSE(link.IsOutdated());  // even though TSNotified (1000) < the old stamp
  slot->Updated(-1);                // the current stamp: still without data
  EXPECT_EQ(slot->UpdateCount(), 0);
  EXPECT_FALSE(link.IsOutdated());
  // The link still holds 1000 from before Invalidate, and 2500 is later, so consumers pick up
  // again without being reset.
  slot->Updated(2500);
  EXPECT_TRUE(link.IsOutdated());
  EXPECT_EQ(drawn.size(), 1u);
}

// A slot that records what its hook saw.
class TRecordingSlot : public TkyxDataSlotVectorOfDouble {
public:
  using TkyxDataSlotVectorOfDouble::TkyxDataSlotVectorOfDouble;
  std::vector<int64_t> StampsSeenInHook;

protected:
  // Reading the stamp inside the hook reveals the order of steps in Updated: the hook must still
  // see the previous stamp, as the new one is stored afterwards.
  void UpdatedNotify() override {
    TkyxDataSlotVectorOfDouble::UpdatedNotify();
    StampsSeenInHook.push_back(TSUpdated());
  }
};

TEST(kyxDataSlots, UpdatedNotifyRunsOncePerNewStampBeforeTheStampIsStored) {
  auto slot = NewSlot<TRecordingSlot>(2);
  slot->Updated(10);
  slot->Updated(10);
  slot->Updated(20);
  // The first call sees the initial -1, the repeated 10 does not reach the hook, and 20 sees the
  // 10 before it.
  EXPECT_EQ(slot->StampsSeenInHook, (std::vector<int64_t>{-1, 10}));
}

TEST(kyxDataSlots, NewElementsWrittenInPlaceGiveNewPeaks) {
  auto slot = DoubleSlotOf({1, 5, 2});
  slot->Updated(1);
  EXPECT_EQ(slot->Vector->MaxGet().Value, 5);  // caches the peaks
  slot->Buffer->PDataGet()[0] = 9;
  // Writing through the raw pointer goes past the vector, which cannot know its peaks are stale.
  // Updated has to drop them, or MaxGet would go on giving 5 at index 1.
  slot->Updated(2);
  EXPECT_EQ(slot->Vector->MaxGet().Value, 9);
  EXPECT_EQ(slot->Vector->MaxGet().Index, 0);
}

TEST(kyxDataSlots, LinkSeesOnlyLaterStampsUntilRetargeted) {
  auto slot = NewSlot<TkyxDataSlotVectorOfDouble>(1);
  auto other = NewSlot<TkyxDataSlotVectorOfDouble>(1);
  TkyxDataSlotLink link(slot.get());
  slot->Updated(5000);
  // Marks the current stamp as handled without running a procedure. The result tells whether there
  // was anything to mark, hence false the second time.
  EXPECT_TRUE(link.UpToDateForce());
  EXPECT_FALSE(link.UpToDateForce());
  EXPECT_EQ(link.TSNotified(), 5000);

  // Differs from the handled 5000 but is earlier, so it does not count as news: stamps are
  // compared by order, not for inequality.
  slot->Updated(3000);
  EXPECT_FALSE(link.IsOutdated());
  slot->Updated(5001);
  EXPECT_TRUE(link.IsOutdated());
  link.UpToDateForce();

  other->Updated(3000);
  // Retargeting forgets the handled stamp. Had the link kept 5001, the other slot's 3000 would
  // look old and its data would be missed.
  link.TargetSet(other.get());
  EXPECT_EQ(slot->LinkCount(), 0);
  EXPECT_EQ(other->LinkCount(), 1);
  EXPECT_TRUE(link.IsOutdated());

  // A link that is up to date starts over on Invalidate; an outdated one keeps its stamp.
  link.UpToDateForce();
  link.Invalidate();
  EXPECT_EQ(link.TSNotified(), TkyxDataSlotLink::TSNotifiedNone);
  EXPECT_TRUE(link.IsOutdated());
}

TEST(kyxDataSlots, GenerationRecordedDuringProcessingCountsAsProcessed) {
  auto slot = NewSlot<TkyxDataSlotVectorOfDouble>(1);
  TkyxDataSlotLink link(slot.get());
  slot->Updated(1);
  // The link takes the slot's stamp after the procedure has returned, so it stores 2 rather than
  // 1. A generation that a consumer produces while processing is thus not offered to it again.
  EXPECT_TRUE(link.OutdatedCheckProcess([&] { slot->Updated(2); }));
  EXPECT_EQ(link.TSNotified(), 2);
  EXPECT_FALSE(link.IsOutdated());
}

TEST(kyxDataSlots, FailingConsumerLeavesLinkOutdatedAndRunsAgain) {
  auto slot = NewSlot<TkyxDataSlotVectorOfDouble>(1);
  TkyxDataSlotLink link(slot.get());
  slot->Updated(7);
  int runs = 0;
  auto proc = [&] {
    if (++runs == 1) throw std::runtime_error("draw failed");
  };
  // The stamp is stored only after the procedure succeeds. The exception skips that step, so the
  // same generation is offered again and the second run completes it.
  EXPECT_THROW(link.OutdatedCheckProcess(proc), std::runtime_error);
  EXPECT_TRUE(link.IsOutdated());
  EXPECT_TRUE(link.OutdatedCheckProcess(proc));
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(link.IsOutdated());
}

// A consumer with a method as its procedure.
class TConsumer : public TObject {
public:
  int Runs = 0;
  void Draw() { ++Runs; }
  void DrawSlot(TkyxDataSlotVectorOfDouble* ASlot) { Seen.push_back(ASlot); }
  std::vector<TkyxDataSlotVectorOfDouble*> Seen;
};

TEST(kyxDataSlots, MethodProceduresAndMissingProcedures) {
  auto slot = NewSlot<TkyxDataSlotVectorOfDouble>(1);
  TConsumer consumer;
  TkyxDataSlotLinkT<TkyxDataSlotVectorOfDouble> link(slot.get());
  slot->Updated(1);
  EXPECT_TRUE(link.OutdatedCheckProcess(TMethod<void()>::Of(&consumer, &TConsumer::Draw)));
  EXPECT_EQ(consumer.Runs, 1);
  slot->Updated(2);
  EXPECT_TRUE(link.OutdatedCheckProcessT(
      TkyxDataSlotLinkT<TkyxDataSlotVectorOfDouble>::TProc::Of(&consumer, &TConsumer::DrawSlot)));
  EXPECT_EQ(consumer.Seen, std::vector<TkyxDataSlotVectorOfDouble*>{slot.get()});

  // The link is up to date here, so the missing procedure is refused even though there is nothing
  // to process. The path in the message shows that the library's own check fired, not a call
  // through an empty method.
  const std::string message =
      MessageOfRaised<EAssertionFailed>([&] { link.OutdatedCheckProcess(TMethod<void()>()); });
  EXPECT_NE(message.find("lib/Math/kyxDataSlots.cpp"), std::string::npos) << message;
  EXPECT_THROW(link.OutdatedCheckProcess(std::function<void()>()), EAssertionFailed);
  EXPECT_THROW(link.OutdatedCheckProcessT({}), EAssertionFailed);
}

TEST(kyxDataSlots, TypedLinkRefusesTargetOfAnotherSlotClass) {
  auto complexSlot = NewSlot<TkyxDataSlotVectorOfComplex>(1);
  TkyxDataSlotLinkT<TkyxDataSlotVectorOfDouble> link;
  // Goes through the untyped base to get past the typed setter and plant a slot of the wrong
  // class.
  static_cast<TkyxDataSlotLink&>(link).TargetSet(complexSlot.get());
  EXPECT_THROW(link.Target(), EAssertionFailed);
  // While the wrong target is in place, the typed setter refuses even null. The untyped setter can
  // still clear it, after which the typed link works again.
  EXPECT_THROW(link.TargetSet(nullptr), EAssertionFailed);
  static_cast<TkyxDataSlotLink&>(link).TargetSet(nullptr);
  EXPECT_EQ(link.Target(), nullptr);
}

TEST(kyxDataSlots, DestroyingEitherSideUnhooksTheOther) {
  auto slot = NewSlot<TkyxDataSlotVectorOfDouble>(2);
  auto* first = new TkyxDataSlotLink(slot.get());
  TkyxDataSlotLink second(slot.get());
  EXPECT_EQ(slot->LinkCount(), 2);
  delete first;
  EXPECT_EQ(slot->LinkCount(), 1);
  EXPECT_EQ(slot->Links()->Items(0), &second);

  // Stamped first so that the remaining link is outdated. Its answers after the reset then come
  // from losing the slot, not from a lack of data.
  slot->Updated(3);
  slot.reset();
  EXPECT_FALSE(second.IsValid());
  EXPECT_FALSE(second.IsOutdated());
  bool ran = false;
  EXPECT_FALSE(second.OutdatedCheckProcess([&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(second.UpToDateForce());
}

TEST(kyxDataSlots, ActiveCheckTellsWhetherAnySlotIsWatched) {
  auto a = NewSlot<TkyxDataSlotVectorOfDouble>(1);
  auto b = NewSlot<TkyxDataSlotVectorOfComplex>(1);
  EXPECT_FALSE(TkyxDataSlotBase::ActiveCheck({}));
  EXPECT_FALSE(TkyxDataSlotBase::ActiveCheck({a.get(), b.get(), nullptr}));
  TkyxDataSlotLink link(b.get());
  // One watched slot is enough, and a null entry is skipped rather than ending the search.
  EXPECT_TRUE(TkyxDataSlotBase::ActiveCheck({a.get(), nullptr, b.get()}));
  EXPECT_FALSE(TkyxDataSlotBase::ActiveCheck({a.get()}));
}

TEST(kyxDataSlots, EmptySlotHoldsSharedEmptyVector) {
  auto empty = NewSlot<TkyxDataSlotVectorOfDouble>(0);
  EXPECT_TRUE(empty->Vector->IsEmptyGet());
  EXPECT_EQ(empty->Vector, TkyxVectorOfDouble::Empty());
  EXPECT_FALSE(empty->Buffer);
  // Its own fixed size plus the empty vector's, as for any other slot.
  auto other = NewSlot<TkyxDataSlotVectorOfDouble>(5);
  const int64_t ownSize = empty->MemSizeCalculate() - empty->Vector->MemSizeGet();
  EXPECT_GT(ownSize, 0);
  EXPECT_EQ(other->MemSizeCalculate() - other->Vector->MemSizeGet(), ownSize);

  auto dst = NewSlot<TkyxDataSlotVectorOfDouble>(0);
  dst->Updated(77);
  empty->Updated(5);
  // With no elements to copy, the call does nothing at all: the stamp stays 77 instead of becoming
  // 5 + 3 = 8.
  empty->CopyTo(dst.get(), 3);
  EXPECT_EQ(dst->TSUpdated(), 77);

  auto emptyComplex = NewSlot<TkyxDataSlotVectorOfComplex>(0);
  EXPECT_TRUE(emptyComplex->Vector->IsEmptyGet());
  auto emptyCardinal = NewSlot<TkyxDataSlotVectorOfCardinal>(0);
  EXPECT_TRUE(emptyCardinal->Vector->IsEmptyGet());
}

TEST(kyxDataSlots, MemorySizeFollowsTheVector) {
  EXPECT_EQ(TkyxDataSlotBase::MemSizeCalculate(nullptr), 0);
  auto big = NewSlot<TkyxDataSlotVectorOfDouble>(1000);
  auto small = NewSlot<TkyxDataSlotVectorOfDouble>(10);
  // The elements alone take 1000 * 8 bytes; a complex element holds two doubles, hence 16000
  // below. These are lower bounds, since the slot and vector objects add their own size.
  EXPECT_GE(big->MemSizeCalculate(), 8000);
  EXPECT_GE(big->MemSizeCalculate() - small->MemSizeCalculate(), 990 * 8);
  auto complexSlot = NewSlot<TkyxDataSlotVectorOfComplex>(1000);
  EXPECT_GE(complexSlot->MemSizeCalculate(), 16000);
}

TEST(kyxDataSlots, NewSlotsAreZeroFilled) {
  auto d = NewSlot<TkyxDataSlotVectorOfDouble>(3);
  EXPECT_TRUE(d->Vector->IsConst(0.0));
  auto c = NewSlot<TkyxDataSlotVectorOfComplex>(2);
  EXPECT_EQ(c->Vector->ElementGet(1).Re, 0.0);
  EXPECT_EQ(c->Vector->ElementGet(1).Im, 0.0);
  ASSERT_TRUE(c->Buffer);
  auto u = NewSlot<TkyxDataSlotVectorOfCardinal>(2);
  EXPECT_EQ(u->Vector->ElementGet(0), 0u);
  ASSERT_TRUE(u->Buffer);
}

TEST(kyxDataSlots, CopyToShiftsCircularlyAndAddsShiftToStamp) {
  struct TCase {
    int32_t Shift;
    std::vector<double> Expected;
  };
  // Element i lands at (i + shift) mod 4.
  const TCase cases[] = {
      {0, {1, 2, 3, 4}}, {3, {2, 3, 4, 1}}, {1, {4, 1, 2, 3}}, {-1, {2, 3, 4, 1}}, {5, {4, 1, 2, 3}}, {4, {1, 2, 3, 4}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Shift);
    auto src = DoubleSlotOf({1, 2, 3, 4});
    src->Updated(100);
    auto dst = NewSlot<TkyxDataSlotVectorOfDouble>(4);
    IRef<IkyxVectorOfDouble> dstVector = dst->Vector;
    TkyxDataSlotLink link(dst.get());
    src->CopyTo(dst.get(), c.Shift);
    EXPECT_EQ(ElementsOf(*dst), c.Expected);
    // The shift is added as given, not reduced modulo the size: 5 moves the elements just as 1
    // does but gives stamp 105, and -1 gives 99.
    EXPECT_EQ(dst->TSUpdated(), 100 + c.Shift);
    EXPECT_EQ(dst->Vector, dstVector);  // written in place
    EXPECT_TRUE(link.IsOutdated());
    EXPECT_EQ(ElementsOf(*src), (std::vector<double>{1, 2, 3, 4}));
  }
}

TEST(kyxDataSlots, CopyToOntoItselfAndOntoOverlappingWindow) {
  auto slot = DoubleSlotOf({1, 2, 3, 4});
  slot->Updated(10);
  // Source and destination are the same memory, so elements must not be overwritten before they
  // are read. A plain loop would store 1 in element 3 and later read that 1 where 4 belongs.
  slot->CopyTo(slot.get(), 3);
  EXPECT_EQ(ElementsOf(*slot), (std::vector<double>{2, 3, 4, 1}));
  EXPECT_EQ(slot->TSUpdated(), 13);

  auto whole = DoubleSlotOf({1, 2, 3, 4, 5, 6});
  TSlotPtr<TkyxDataSlotVectorOfDouble> head(whole->WindowCreate(0, 4));
  TSlotPtr<TkyxDataSlotVectorOfDouble> tail(whole->WindowCreateTail(4));
  head->CopyTo(tail.get(), 1);  // head (1,2,3,4) rotated by one into elements 2..5
  EXPECT_EQ(ElementsOf(*whole), (std::vector<double>{1, 2, 4, 1, 2, 3}));
}

TEST(kyxDataSlots, CopyToRefusals) {
  auto src = DoubleSlotOf({1, 2, 3});
  auto wrongSize = NewSlot<TkyxDataSlotVectorOfDouble>(4);
  EXPECT_THROW(src->CopyTo(wrongSize.get(), 0), EAssertionFailed);

  src->Updated(INT64_MAX - 1);
  auto dst = NewSlot<TkyxDataSlotVectorOfDouble>(3);
  // INT64_MAX - 1 + 2 does not fit a 64-bit stamp. The sum has to be checked before any element is
  // written, as the untouched zeros and update count show.
  EXPECT_THROW(src->CopyTo(dst.get(), 2), EIntOverflow);
  EXPECT_EQ(ElementsOf(*dst), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(dst->UpdateCount(), 0);

  auto csrc = NewSlot<TkyxDataSlotVectorOfComplex>(2);
  csrc->Buffer->PDataGet()[1] = TkyxComplexRecord{1, 2};
  csrc->Updated(50);
  auto cdst = NewSlot<TkyxDataSlotVectorOfComplex>(2);
  // Complex slots copy only with shift 0. Refusing before the first write leaves the destination
  // as it was, so the unshifted copy below starts from a clean state.
  const std::string message =
      MessageOfRaised<EkyxNotImplemented>([&] { csrc->CopyTo(cdst.get(), 1); });
  EXPECT_NE(message.find("CopyTo"), std::string::npos) << message;
  EXPECT_NE(message.find("ACircularShift parameter is not supported yet"), std::string::npos) << message;
  EXPECT_EQ(cdst->UpdateCount(), 0);
  EXPECT_EQ(cdst->Vector->ElementGet(1).Im, 0.0);
  csrc->CopyTo(cdst.get(), 0);
  EXPECT_EQ(cdst->Vector->ElementGet(1).Im, 2.0);
  EXPECT_EQ(cdst->TSUpdated(), 50);

  auto usrc = NewSlot<TkyxDataSlotVectorOfCardinal>(2);
  auto udst = NewSlot<TkyxDataSlotVectorOfCardinal>(2);
  // Refused although the sizes match and the shift is 0: slots of this element kind do not support
  // copying.
  EXPECT_THROW(usrc->CopyTo(udst.get(), 0), EAssertionFailed);
}

TEST(kyxDataSlots, ExistingVectorsAndWindowsShareElements) {
  IRef<IkyxVectorOfDouble> vector = TkyxVectorOfDouble::CoCreate(std::vector<double>{1, 2, 3, 4});
  // Wraps the given vector itself, so slot and caller share its elements. The slot starts
  // unstamped even though the elements already hold values.
  TSlotPtr<TkyxDataSlotVectorOfDouble> slot(TkyxDataSlotVectorOfDouble::CreateExisting(vector));
  EXPECT_EQ(slot->Vector, vector);
  EXPECT_EQ(slot->Dimention(), 4);
  EXPECT_EQ(slot->TSUpdated(), -1);

  TSlotPtr<TkyxDataSlotVectorOfDouble> tail(slot->WindowCreateTail(2));
  EXPECT_EQ(tail->Dimention(), 2);
  EXPECT_EQ(ElementsOf(*tail), (std::vector<double>{3, 4}));
  // Element 0 of the tail is element 2 of the vector, since the last two of four start there. Only
  // elements are shared; stamping the tail leaves the slot's stamp alone.
  tail->Buffer->PDataGet()[0] = 30;
  EXPECT_EQ(vector->ElementGet(2), 30);
  tail->Updated(9);
  EXPECT_EQ(slot->TSUpdated(), -1);  // own stamp

  EXPECT_THROW(TkyxDataSlotVectorOfDouble::CreateExisting(nullptr), EAssertionFailed);
  EXPECT_THROW(TkyxDataSlotVectorOfDouble::CreateWindow(nullptr, 0, 1), EAssertionFailed);
  // The range would end at 3 + 2 = 5, past the four elements. The delete only matters if the call
  // fails to raise, to avoid a leak.
  EXPECT_ANY_THROW(delete slot->WindowCreate(3, 2));  // does not fit
  EXPECT_ANY_THROW(delete slot->WindowCreateTail(5));
  // The tail would start at 4 - INT32_MIN = 2147483652, which does not fit 32 bits.
  EXPECT_THROW(delete slot->WindowCreateTail(INT32_MIN), EIntOverflow);
}

TEST(kyxDataSlots, SlotClassesAreNamedAfterTheirVectorKind) {
  auto slot = NewSlot<TkyxDataSlotVectorOfDouble>(1);
  EXPECT_EQ(slot->ClassName(), "TkyxDataSlotT<IkyxVectorOfDouble,IkyxVectorOfDouble_Buffer>");
  EXPECT_TRUE(slot->InheritsFrom(TkyxDataSlotBase::StaticClass()));
}

TEST(kyxDataSlots, DataSlotVectorOfDoubleForceKeepsOrReplaces) {
  TkyxDataSlotVectorOfDouble* slot = nullptr;
  EXPECT_TRUE(DataSlotVectorOfDoubleForce(slot, 8));
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->Dimention(), 8);
  TkyxDataSlotVectorOfDouble* first = slot;
  slot->Updated(4);
  // False means the slot was kept, but its stamp and count are reset, so consumers wait for fresh
  // data instead of reading the old.
  EXPECT_FALSE(DataSlotVectorOfDoubleForce(slot, 8));
  EXPECT_EQ(slot, first);
  EXPECT_EQ(slot->UpdateCount(), 0);
  EXPECT_EQ(slot->TSUpdated(), -1);

  TkyxDataSlotLink link(slot);
  // Another size frees the old slot and stores a new one in the variable, so first is dangling
  // from here on. The caller owns the result and deletes it.
  EXPECT_TRUE(DataSlotVectorOfDoubleForce(slot, 16));
  EXPECT_EQ(slot->Dimention(), 16);
  EXPECT_FALSE(link.IsValid());  // the old slot was freed
  delete slot;
}

TEST(kyxDataSlots, LinkArrayRoutines) {
  using TLink = TkyxDataSlotLinkT<TkyxDataSlotVectorOfDouble>;
  auto a = NewSlot<TkyxDataSlotVectorOfDouble>(1);
  auto b = NewSlot<TkyxDataSlotVectorOfDouble>(1);
  TLink* links[3] = {new TLink(a.get()), nullptr, new TLink(b.get())};
  EXPECT_EQ(TkyxDataSlotDefs::LinkGetForceT(links[1]), links[1]);
  ASSERT_NE(links[1], nullptr);
  EXPECT_FALSE(links[1]->IsValid());
  TLink* existing = links[0];
  EXPECT_EQ(TkyxDataSlotDefs::LinkGetForceT(links[0]), existing);

  // The call above filled the gap in links, so this second array restores one. It only borrows the
  // links; they are freed through the first array.
  TLink* withHole[3] = {links[0], nullptr, links[2]};
  a->Updated(1);
  b->Updated(1);
  std::vector<int32_t> indexes;
  // The null entry is skipped without shifting the numbering: the procedure receives the position
  // in the array, so indexes 0 and 2 arrive.
  EXPECT_EQ(TkyxDataSlotDefs::LinksOutdatedCheckProcessAllT<TLink>(
                withHole, [&](int32_t AIndex, TLink* ALink) {
                  indexes.push_back(AIndex);
                  EXPECT_EQ(ALink, withHole[AIndex]);
                }),
            2);
  EXPECT_EQ(indexes, (std::vector<int32_t>{0, 2}));

  b->Updated(2);
  // Unlike a single link, this routine accepts a missing procedure and still counts the outdated
  // links.
  EXPECT_EQ(TkyxDataSlotDefs::LinksOutdatedCheckProcessAllT<TLink>(withHole, nullptr), 1);
  EXPECT_FALSE(links[2]->IsOutdated());  // marked as processed all the same

  // Two, not three: the link created for the gap has no target to clear.
  EXPECT_EQ(TkyxDataSlotDefs::LinksTargetClearT<TLink>(links), 2);
  EXPECT_EQ(a->LinkCount() + b->LinkCount(), 0);
  TkyxDataSlotDefs::LinksFreeT<TLink>(links);
  EXPECT_EQ(links[0], nullptr);
  EXPECT_EQ(links[1], nullptr);
  EXPECT_EQ(links[2], nullptr);
}

}  // namespace
}  // namespace kyx
