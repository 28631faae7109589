/*
 * Tests the lazy expression layer: the cache that shares computed values by id, the table that
 * gives operator texts their ids, and the expression nodes that use both. A cached expression
 * computes at its first ValueGet, stores the result under its cache id and holds a reference to
 * the entry. Purges spare referenced entries; they drop the others once outdated, or by oldest
 * last use when forced. Clock and process memory reading are set by hand through the fixture, so
 * age and memory pressure change when a test says so. The cache is shared by the whole process, so
 * many checks compare with a count or byte total read beforehand.
 */
#include "lib/Math/kyxMath_Expressions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <regex>
#include <thread>

#include "kyxMath_ExpressionsTestSupport.h"
#include "platform/rtl/StringLists.h"

namespace kyx {
namespace {

using testing_expressions::AssignDoubles;
using testing_expressions::ExpressionCacheFixture;
using testing_expressions::TTestGain_VectorOfDouble;
using testing_expressions::TTestSum_Double;

using TProbe = TTestGain_VectorOfDouble::TProbe;
using TEntry = TkyxExpression_OperatorImpl_ValueCached;

// One second in nanoseconds, the unit in which the manual clock is advanced.
constexpr int64_t kSecond = 1'000'000'000;

// --- Sharing through the cache -------------------------------------------------------

class kyxMath_Expressions_Cache : public ExpressionCacheFixture {};

TEST_F(kyxMath_Expressions_Cache, EqualExpressionsShareOneComputedValue) {
  TProbe probe;
  // Both gains must use this same x. Two assignments get different ids even for equal data, so
  // separate ones would prevent any sharing.
  auto x = AssignDoubles({1, 2, 3});
  auto a = TTestGain_VectorOfDouble::CoCreate(x, 2.0, &probe);
  auto b = TTestGain_VectorOfDouble::CoCreate(x, 2.0, &probe);
  EXPECT_EQ(a->CacheIdGet(), b->CacheIdGet());
  EXPECT_TRUE(a->IsEqualTo(IRef<IkyxExpression>(b)));
  EXPECT_TRUE(b->IsEqualTo(IRef<IkyxExpression>(a)));

  IRef<IkyxVectorOfDouble> va = a->ValueGet();
  EXPECT_EQ(probe.Calculations, 1);
  EXPECT_EQ(va->ToArray(), (std::vector<double>{2, 4, 6}));
  IRef<IkyxVectorOfDouble> vb = b->ValueGet();
  EXPECT_EQ(probe.Calculations, 1) << "the second expression must take the cached value";
  EXPECT_EQ(va.get(), vb.get());
  // The value is kept: asking again neither calculates nor looks up.
  EXPECT_EQ(a->ValueGet().get(), va.get());

  // b took its value from the cache and therefore holds the same entry that a created.
  TEntry* entry = TTestGain_VectorOfDouble::Of(b)->CachedEntry();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry, TTestGain_VectorOfDouble::Of(a)->CachedEntry());
  // The miss is the store made by a, the hit is the lookup made by b. The repeated ValueGet of a
  // used its kept value and counts as neither. The two references belong to a and b.
  EXPECT_EQ(entry->HitCount(), 1);
  EXPECT_EQ(entry->MissCount(), 1);
  EXPECT_EQ(entry->RefCount(), 2);
  EXPECT_EQ(entry->ID(), a->CacheIdGet());
  // Three doubles of 8 bytes each.
  EXPECT_EQ(entry->Size_DataGet(), 24);
}

TEST_F(kyxMath_Expressions_Cache, ParametersPrintWithFifteenDigits) {
  TProbe probe;
  auto x = AssignDoubles({1, 2});
  // Six significant digits would print both gains as 1: they must not share.
  auto a = TTestGain_VectorOfDouble::CoCreate(x, 1.0000001, &probe);
  auto b = TTestGain_VectorOfDouble::CoCreate(x, 1.0000002, &probe);
  EXPECT_EQ(a->OperatorGet(), "TestGain{1.0000001}");
  EXPECT_NE(a->CacheIdGet(), b->CacheIdGet());
  EXPECT_FALSE(a->IsEqualTo(IRef<IkyxExpression>(b)));
  EXPECT_NE(a->ValueGet().get(), b->ValueGet().get());
  EXPECT_EQ(probe.Calculations, 2);
}

TEST_F(kyxMath_Expressions_Cache, FailedCalculationStoresNothingAndIsRetried) {
  TProbe probe;
  probe.Fail = true;
  auto x = AssignDoubles({1, 2});
  auto a = TTestGain_VectorOfDouble::CoCreate(x, 3.0, &probe);
  // Read before the failing call, so that an entry left behind by it would show as a difference.
  const int32_t entries = TkyxExpression_OperatorImpl::ValueCacheCountGet();
  EXPECT_THROW(a->ValueGet(), Exception);
  EXPECT_EQ(TkyxExpression_OperatorImpl::ValueCacheCountGet(), entries);
  IRef<IkyxVectorOfDouble> found;
  IRef<IInterface> entryRef;
  EXPECT_FALSE(TkyxExpression_OperatorImpl::ValueCacheFind(a->CacheIdGet(), found, entryRef));
  EXPECT_FALSE(a->IsEmptyGet());

  // A twin built meanwhile finds nothing either and calculates itself.
  auto b = TTestGain_VectorOfDouble::CoCreate(x, 3.0, &probe);
  EXPECT_THROW(b->ValueGet(), Exception);
  // The probe counts attempts, failed ones included: one by a and one by b. The successful retry
  // below is the third.
  EXPECT_EQ(probe.Calculations, 2);

  probe.Fail = false;
  EXPECT_EQ(a->ValueGet()->ToArray(), (std::vector<double>{3, 6}));
  EXPECT_EQ(probe.Calculations, 3);
  // b finds the value that a has just stored, so the number of calculations stays at three.
  EXPECT_EQ(b->ValueGet().get(), a->ValueGet().get());
  EXPECT_EQ(probe.Calculations, 3);
}

TEST_F(kyxMath_Expressions_Cache, CacheIdIsOperatorIdFollowedByArgumentIds) {
  auto x = AssignDoubles({1, 2});
  auto y = AssignDoubles({1, 2});
  const std::string xid = x->CacheIdGet();
  // Each node contributes 16 hex digits, one 64-bit number, followed by the id of its argument.
  // That gives 16 digits for x, 32 for a gain over x and 48 for a gain over that gain.
  ASSERT_EQ(xid.size(), 16u);
  EXPECT_TRUE(std::regex_match(xid, std::regex("[0-9A-F]{16}")));
  // Two assignments of equal data, even of one value object, never share.
  EXPECT_NE(xid, y->CacheIdGet());

  auto g = TTestGain_VectorOfDouble::CoCreate(x, 2.0);
  auto gg = TTestGain_VectorOfDouble::CoCreate(g, 2.0);
  const std::string gid = g->CacheIdGet();
  ASSERT_EQ(gid.size(), 32u);
  EXPECT_EQ(gid.substr(16), xid);
  // Same operator text, same operator id: the nested expression repeats it.
  EXPECT_EQ(gg->CacheIdGet(), gid.substr(0, 16) + gid);
  EXPECT_EQ(gg->CacheIdGet(), gg->CacheIdGet());
}

TEST_F(kyxMath_Expressions_Cache, ScalarExpressionsAreNotCached) {
  auto x = AssignDoubles({1, 2, 3});
  const int32_t entries = TkyxExpression_OperatorImpl::ValueCacheCountGet();
  auto sum = TTestSum_Double::CoCreate(x);
  EXPECT_FALSE(sum->IsEmptyGet());
  // The outer ValueGet reads the number out of the value object that the inner one returns: 1 + 2
  // + 3 = 6.
  EXPECT_EQ(sum->ValueGet()->ValueGet(), 6.0);
  EXPECT_EQ(TkyxExpression_OperatorImpl::ValueCacheCountGet(), entries);
}

// A parent that has computed its value lets its arguments' entries go; its
// own entry stays pinned while it lives.
TEST_F(kyxMath_Expressions_Cache, ComputedParentReleasesItsArgumentsEntries) {
  auto x = AssignDoubles({1, 2});
  auto inner = TTestGain_VectorOfDouble::CoCreate(x, 2.0);
  auto outer = TTestGain_VectorOfDouble::CoCreate(inner, 5.0);
  // Asking outer for its value makes inner compute {2, 4} first, which is then multiplied by 5.
  EXPECT_EQ(outer->ValueGet()->ToArray(), (std::vector<double>{10, 20}));

  // inner no longer holds its entry, but the value stays in the cache until a purge takes it, so
  // the lookup below still succeeds.
  EXPECT_EQ(TTestGain_VectorOfDouble::Of(inner)->CachedEntry(), nullptr);
  IRef<IkyxVectorOfDouble> value;
  IRef<IInterface> ref;
  ASSERT_TRUE(TkyxExpression_OperatorImpl::ValueCacheFind(inner->CacheIdGet(), value, ref));
  // The reference returned by a lookup is the entry itself. The raw pointer adds no reference and
  // is valid only while the entry stays in the cache, so it must not be used after the purge
  // below.
  TEntry* innerEntry = dynamic_cast<TEntry*>(ref.get());
  EXPECT_EQ(innerEntry->RefCount(), 1);  // only the lookup's own reference
  ref.reset();
  EXPECT_EQ(innerEntry->RefCount(), 0);
  EXPECT_EQ(TTestGain_VectorOfDouble::Of(outer)->CachedEntry()->RefCount(), 1);

  // The unreferenced inner value goes after four seconds, the outer one stays.
  FClock.Advance(5 * kSecond);
  // The first argument limits how many entries a pass may drop, the second selects the forced
  // mode. The result tells whether anything was dropped.
  EXPECT_TRUE(TEntry::OutdatedCheckPurge(5, false));
  EXPECT_FALSE(TkyxExpression_OperatorImpl::ValueCacheFind(inner->CacheIdGet(), value, ref));
  EXPECT_TRUE(TkyxExpression_OperatorImpl::ValueCacheFind(outer->CacheIdGet(), value, ref));
}

TEST_F(kyxMath_Expressions_Cache, UnreferencedValueIsPurgedOnlyAfterFourSeconds) {
  std::string id;
  {
    // The expression dies at the end of this block and releases its entry. That release renews the
    // last use, so the four seconds are counted from there. Only the id is carried out for the
    // later lookup.
    auto a = TTestGain_VectorOfDouble::CoCreate(AssignDoubles({1}), 2.0);
    a->ValueGet();
    id = a->CacheIdGet();
  }  // the last reference released now
  const int64_t bytes = TkyxExpression_OperatorImpl::ValueCachedBytesGet();
  FClock.Advance(4 * kSecond);
  EXPECT_FALSE(TEntry::OutdatedCheckPurge(5, false)) << "exactly four seconds is not outdated";
  // One nanosecond more than four seconds is enough, so an entry is outdated when its age is
  // greater than the limit, not equal to it.
  FClock.Advance(1);
  EXPECT_TRUE(TEntry::OutdatedCheckPurge(5, false));
  // The purged vector held one double, 8 bytes.
  EXPECT_EQ(TkyxExpression_OperatorImpl::ValueCachedBytesGet(), bytes - 8);
  IRef<IkyxVectorOfDouble> value;
  IRef<IInterface> ref;
  EXPECT_FALSE(TkyxExpression_OperatorImpl::ValueCacheFind(id, value, ref));
}

TEST_F(kyxMath_Expressions_Cache, ReferencedEntryIsNeverPurgedEvenWhenForced) {
  auto a = TTestGain_VectorOfDouble::CoCreate(AssignDoubles({1, 2}), 2.0);
  IRef<IkyxVectorOfDouble> value = a->ValueGet();
  // A minute is far beyond the four seconds, so the reference held by a is all that protects the
  // entry.
  FClock.Advance(60 * kSecond);
  EXPECT_FALSE(TkyxExpression_OperatorImpl::CacheCleanupForce());
  EXPECT_FALSE(TEntry::OutdatedCheckPurge(5, false));
  IRef<IInterface> ref;
  // The lookup adds a second reference. It is dropped again so that a holds the last one, and
  // resetting a then really frees the entry.
  ASSERT_TRUE(TkyxExpression_OperatorImpl::ValueCacheFind(a->CacheIdGet(), value, ref));
  ref.reset();
  a.reset();  // its reference goes with it
  EXPECT_FALSE(TEntry::OutdatedCheckPurge(5, false)) << "just released: not outdated";
  FClock.Advance(5 * kSecond);
  EXPECT_TRUE(TEntry::OutdatedCheckPurge(5, false));
}

TEST_F(kyxMath_Expressions_Cache, ForcedPassDropsTheLeastRecentlyUsed) {
  IRef<IInterface> r1, r2, r3;
  auto v = TkyxVectorOfDouble::CoCreate(std::vector<double>{1});
  // In seconds from here: T-B is stored at 0 and released at 2, while T-A is stored and released
  // at 1. T-A is the younger entry but has the older last use, so a pass that went by creation
  // time would drop the wrong one.
  TkyxExpression_OperatorImpl::ValueCacheAdd("T-B", IRef<IInterface>(v), r1);
  FClock.Advance(kSecond);
  TkyxExpression_OperatorImpl::ValueCacheAdd("T-A", IRef<IInterface>(v), r2);
  r2.reset();  // released later than T-B's reference below
  FClock.Advance(kSecond);
  r1.reset();
  FClock.Advance(kSecond);
  // Neither is outdated; the forced pass takes the older last use: T-A.
  EXPECT_FALSE(TEntry::OutdatedCheckPurge(5, false));
  // A count of 5 is allowed and both entries are free, yet T-B survives: with nothing outdated, a
  // forced pass drops a single entry.
  EXPECT_TRUE(TEntry::OutdatedCheckPurge(5, true));
  IRef<IInterface> value;
  EXPECT_FALSE(TkyxExpression_OperatorImpl::ValueCacheFind("T-A", &kyxValueAs<IkyxVectorOfDouble>, value, r3));
  EXPECT_TRUE(TkyxExpression_OperatorImpl::ValueCacheFind("T-B", &kyxValueAs<IkyxVectorOfDouble>, value, r3));
  r3.reset();

  // Equal times: the first in cache-id order goes.
  TkyxExpression_OperatorImpl::ValueCacheAdd("T-D", IRef<IInterface>(v), r1);
  // T-D was stored first and is also released first below, so neither order can explain why T-C
  // goes before it. Both get the same last use, and the id decides.
  TkyxExpression_OperatorImpl::ValueCacheAdd("T-C", IRef<IInterface>(v), r2);
  FClock.Advance(kSecond);
  r1.reset();
  r2.reset();
  FClock.Advance(kSecond);
  // T-B (last used earliest) goes first, then T-C before T-D.
  EXPECT_TRUE(TEntry::OutdatedCheckPurge(1, true));
  EXPECT_FALSE(TkyxExpression_OperatorImpl::ValueCacheFind("T-B", &kyxValueAs<IkyxVectorOfDouble>, value, r3));
  EXPECT_TRUE(TEntry::OutdatedCheckPurge(1, true));
  EXPECT_FALSE(TkyxExpression_OperatorImpl::ValueCacheFind("T-C", &kyxValueAs<IkyxVectorOfDouble>, value, r3));
  EXPECT_TRUE(TkyxExpression_OperatorImpl::ValueCacheFind("T-D", &kyxValueAs<IkyxVectorOfDouble>, value, r3));
}

// Entries stamped by a clock ahead of the current one (the system clock
// before a test put its own in place) look young to every purge; the reset
// frees them all the same, but never a referenced one.
TEST_F(kyxMath_Expressions_Cache, ResetFreesUnreferencedEntriesWhateverTheirStamp) {
  const int64_t bytes = TkyxExpression_OperatorImpl::ValueCachedBytesGet();
  const int32_t entries = TkyxExpression_OperatorImpl::ValueCacheCountGet();
  auto v = TkyxVectorOfDouble::CoCreate(std::vector<double>{1, 2});
  IRef<IInterface> released, pinned;
  {
    // In this scope the clock reads one hour more than FClock, and both stores and the release are
    // stamped with it. FClock then moves on by only one minute, which leaves the stamps 59 minutes
    // in the future.
    TClockServiceScope ahead(MakeRef<TManualClockService>(FClock.PerformanceCounter() + 3600 * kSecond));
    TkyxExpression_OperatorImpl::ValueCacheAdd("Z-released", IRef<IInterface>(v), released);
    TkyxExpression_OperatorImpl::ValueCacheAdd("Z-pinned", IRef<IInterface>(v), pinned);
    released.reset();
  }
  FClock.Advance(60 * kSecond);
  EXPECT_FALSE(TkyxExpression_OperatorImpl::CacheCleanupForce());
  // Two entries of 16 bytes each. They hold the same vector object, but its size is counted once
  // per entry.
  EXPECT_EQ(TkyxExpression_OperatorImpl::ValueCachedBytesGet(), bytes + 32);

  TkyxExpression_OperatorImpl::ValueCacheReset();
  // Only the released entry is gone. The pinned one keeps its 16 bytes in the total and can still
  // be found.
  EXPECT_EQ(TkyxExpression_OperatorImpl::ValueCacheCountGet(), entries + 1);
  EXPECT_EQ(TkyxExpression_OperatorImpl::ValueCachedBytesGet(), bytes + 16);
  IRef<IInterface> value, ref;
  EXPECT_FALSE(
      TkyxExpression_OperatorImpl::ValueCacheFind("Z-released", &kyxValueAs<IkyxVectorOfDouble>, value, ref));
  ASSERT_TRUE(TkyxExpression_OperatorImpl::ValueCacheFind("Z-pinned", &kyxValueAs<IkyxVectorOfDouble>, value, ref));
  // v is converted to IInterface first, because pointers to different interfaces of one object
  // need not be equal.
  EXPECT_EQ(value.get(), IRef<IInterface>(v).get());

  ref.reset();
  pinned.reset();
  // The memory reading is forgotten too: the next test reads its own.
  TkyxExpression_OperatorImpl::MemoryLimitExceeded();
  // The call above made sure that a reading exists, so the next one, at the same clock time,
  // reuses it. After the reset the same call has to read again.
  const int32_t reads = FProbeReads;
  TkyxExpression_OperatorImpl::MemoryLimitExceeded();
  EXPECT_EQ(FProbeReads, reads);
  TkyxExpression_OperatorImpl::ValueCacheReset();
  TkyxExpression_OperatorImpl::MemoryLimitExceeded();
  EXPECT_EQ(FProbeReads, reads + 1);
  // The second reset came after pinned had been released, so it could free the last entry as well.
  EXPECT_EQ(TkyxExpression_OperatorImpl::ValueCacheCountGet(), entries);
  EXPECT_EQ(TkyxExpression_OperatorImpl::ValueCachedBytesGet(), bytes);
}

TEST_F(kyxMath_Expressions_Cache, PassPurgesAtMostItsCountOfOutdatedEntries) {
  auto v = TkyxVectorOfDouble::CoCreate(std::vector<double>{1, 2});
  // Each reference ends with its turn of the loop and the clock stands still, so all seven entries
  // are free and have the same last use.
  for (int i = 0; i < 7; ++i) {
    IRef<IInterface> ref;
    TkyxExpression_OperatorImpl::ValueCacheAdd("P-" + std::to_string(i), IRef<IInterface>(v), ref);
  }
  const int32_t entries = TkyxExpression_OperatorImpl::ValueCacheCountGet();
  FClock.Advance(5 * kSecond);
  // All seven are outdated, but the pass stops after five, P-0 to P-4.
  EXPECT_TRUE(TEntry::OutdatedCheckPurge(5, false));
  EXPECT_EQ(TkyxExpression_OperatorImpl::ValueCacheCountGet(), entries - 5);
  // The first ones in cache-id order went; looking the rest up uses them again.
  auto present = [](const std::string& AId) {
    IRef<IInterface> value, ref;
    return TkyxExpression_OperatorImpl::ValueCacheFind(AId, &kyxValueAs<IkyxVectorOfDouble>, value, ref);
  };
  EXPECT_FALSE(present("P-4"));
  EXPECT_TRUE(present("P-5"));
  EXPECT_TRUE(present("P-6"));
  // The lookups above renewed the last use of P-5 and P-6, so the clock must pass the four seconds
  // once more before either can go.
  FClock.Advance(5 * kSecond);
  EXPECT_TRUE(TEntry::OutdatedCheckPurge(0, false));  // below 1 still purges one
  EXPECT_EQ(TkyxExpression_OperatorImpl::ValueCacheCountGet(), entries - 6);
  // This pass takes the last of the seven, after five and one before it. The next pass therefore
  // finds nothing and returns false.
  EXPECT_TRUE(TEntry::OutdatedCheckPurge(5, false));
  EXPECT_FALSE(TEntry::OutdatedCheckPurge(5, false));
}

TEST_F(kyxMath_Expressions_Cache, StoringAnotherValueUnderAnIdReplacesItAndCountsAMiss) {
  // The sizes differ, 16 bytes against 80, so the byte total shows which of the two vectors the
  // entry holds.
  auto small = TkyxVectorOfDouble::CoCreate(std::vector<double>{1, 2});
  auto large = TkyxVectorOfDouble::CoCreate(std::vector<double>(10, 1.0));
  const int64_t bytes = TkyxExpression_OperatorImpl::ValueCachedBytesGet();
  IRef<IInterface> r1, r2, r3;
  TkyxExpression_OperatorImpl::ValueCacheAdd("R-1", IRef<IInterface>(small), r1);
  EXPECT_EQ(TkyxExpression_OperatorImpl::ValueCachedBytesGet(), bytes + 16);
  TkyxExpression_OperatorImpl::ValueCacheAdd("R-1", IRef<IInterface>(small), r2);  // same value: no miss
  TEntry* entry = dynamic_cast<TEntry*>(r1.get());
  EXPECT_EQ(entry->MissCount(), 1);
  // A lookup before the replacement remembers its interface pointer; the
  // one after must answer the new value, not the remembered pointer.
  IRef<IkyxVectorOfDouble> found;
  IRef<IInterface> lookup;
  ASSERT_TRUE(TkyxExpression_OperatorImpl::ValueCacheFind("R-1", found, lookup));
  EXPECT_EQ(found.get(), small.get());
  TkyxExpression_OperatorImpl::ValueCacheAdd("R-1", IRef<IInterface>(large), r3);
  // The entry object stays and only its value is exchanged. r1 and r2, handed out for the small
  // vector, now lead to the large one.
  EXPECT_EQ(r3.get(), r1.get());
  // The first store counted one miss and the replacement another. Storing the same vector again in
  // between counted none.
  EXPECT_EQ(entry->MissCount(), 2);
  // The holders are r1, r2, r3 and lookup.
  EXPECT_EQ(entry->RefCount(), 4);
  EXPECT_EQ(entry->Value().get(), IRef<IInterface>(large).get());
  EXPECT_EQ(TkyxExpression_OperatorImpl::ValueCachedBytesGet(), bytes + 80);
  ASSERT_TRUE(TkyxExpression_OperatorImpl::ValueCacheFind("R-1", found, lookup));
  EXPECT_EQ(found.get(), large.get());
  EXPECT_EQ(found->DimentionGet(), 10);
  lookup.reset();
  // r1 still holds the entry when it is passed in, and storing nothing must clear it. With lookup
  // released as well, r2 and r3 are the two references left.
  TkyxExpression_OperatorImpl::ValueCacheAdd("R-1", IRef<IInterface>(), r1);  // nothing stored, no reference
  EXPECT_FALSE(r1);
  EXPECT_EQ(entry->RefCount(), 2);
}

TEST_F(kyxMath_Expressions_Cache, LookupOfAnotherValueKindIsAMissWithoutReference) {
  auto v = TkyxVectorOfDouble::CoCreate(std::vector<double>{1, 2});
  IRef<IInterface> stored;
  TkyxExpression_OperatorImpl::ValueCacheAdd("K-1", IRef<IInterface>(v), stored);
  TEntry* entry = dynamic_cast<TEntry*>(stored.get());
  IRef<IkyxVectorOfCardinal> cardinals;
  IRef<IInterface> ref;
  // The id matches, but the value is no cardinal vector. The lookup must leave no trace: no hit,
  // no value and no reference, which would otherwise keep the entry from being purged.
  EXPECT_FALSE(TkyxExpression_OperatorImpl::ValueCacheFind("K-1", cardinals, ref));
  EXPECT_FALSE(ref);
  EXPECT_FALSE(cardinals);
  EXPECT_EQ(entry->HitCount(), 0);
  EXPECT_EQ(entry->RefCount(), 1);
  IRef<IkyxVectorOfDouble> doubles;
  EXPECT_TRUE(TkyxExpression_OperatorImpl::ValueCacheFind("K-1", doubles, ref));
  EXPECT_EQ(doubles.get(), v.get());
  EXPECT_EQ(entry->HitCount(), 1);
  EXPECT_EQ(entry->RefCount(), 2);
  // The lookup counts as a use, but the clock has not moved since the store, so both times are
  // equal.
  EXPECT_EQ(entry->TimeCreated(), entry->TimeLastUsed());
  // The remembered answer of the double query is no answer to another kind.
  IRef<IInterface> other;
  EXPECT_FALSE(TkyxExpression_OperatorImpl::ValueCacheFind("K-1", cardinals, other));
  EXPECT_FALSE(cardinals);
  IRef<IkyxVectorOfDouble> again;
  // The refused query must not have disturbed what the entry remembers for doubles: the same
  // pointer comes back and the hits rise from one to two.
  EXPECT_TRUE(TkyxExpression_OperatorImpl::ValueCacheFind("K-1", again, other));
  EXPECT_EQ(again.get(), v.get());
  EXPECT_EQ(entry->HitCount(), 2);
}

// A cardinal vector that claims a huge dimension without holding it, so that
// the cache's byte accounting can be driven past its limits.
class TFakeHugeCardinals final : public TInterfacedObject, public virtual IkyxVectorOfCardinal {
public:
  explicit TFakeHugeCardinals(int32_t ADimention) : FDimention(ADimention) {}
  bool IsEmptyGet() const override { return false; }
  int32_t DimentionGet() const override { return FDimention; }
  // Nothing is stored, so the element access gives zero for any index and ToArray returns an empty
  // array despite the claimed dimension.
  uint32_t ElementGet(int32_t) const override { return 0; }
  int32_t IndexOf(uint32_t) const override { return -1; }
  std::vector<uint32_t> ToArray() const override { return {}; }
  // Widened before the multiplication: 600,000,000 elements give 2,400,000,000 bytes, more than a
  // signed 32-bit integer can hold.
  int64_t MemSizeGet() const override { return 4 * int64_t(FDimention); }
  void ElementsCopy(int32_t, int32_t, uint32_t*) const override {}

private:
  int32_t FDimention;
};

TEST_F(kyxMath_Expressions_Cache, CachedBytesCountBeyondThirtyTwoBits) {
  const int64_t bytes = TkyxExpression_OperatorImpl::ValueCachedBytesGet();
  IRef<IInterface> r1, r2;
  // Each entry claims 2.4 billion bytes. One such size would still fit an unsigned 32-bit counter,
  // but the sum of 4.8 billion does not, so a total kept in 32 bits would wrap.
  TkyxExpression_OperatorImpl::ValueCacheAdd("H-1", IRef<IInterface>(new TFakeHugeCardinals(600'000'000)), r1);
  TkyxExpression_OperatorImpl::ValueCacheAdd("H-2", IRef<IInterface>(new TFakeHugeCardinals(600'000'000)), r2);
  EXPECT_EQ(TkyxExpression_OperatorImpl::ValueCachedBytesGet(), bytes + 4'800'000'000LL);
  // This test leaves the process reading alone, so it is the total of cached bytes that exceeds
  // the limit.
  EXPECT_TRUE(TkyxExpression_OperatorImpl::MemoryLimitExceeded());
  // Both references must go before Drain, because an entry in use is not purged.
  r1.reset();
  r2.reset();
  Drain();
  EXPECT_EQ(TkyxExpression_OperatorImpl::ValueCachedBytesGet(), bytes);
}

TEST_F(kyxMath_Expressions_Cache, StoreAboveTheMemoryLimitDropsLeastRecentlyUsedFirst) {
  auto v = TkyxVectorOfDouble::CoCreate(std::vector<double>{1});
  for (int i = 0; i < 4; ++i) {
    // The reference ends with each turn, and the clock step afterwards gives the four entries
    // different last uses, with M-0 the oldest.
    IRef<IInterface> ref;
    TkyxExpression_OperatorImpl::ValueCacheAdd("M-" + std::to_string(i), IRef<IInterface>(v), ref);
    FClock.Advance(kSecond / 10);
  }
  IRef<IInterface> pinned;
  TkyxExpression_OperatorImpl::ValueCacheAdd("M-pinned", IRef<IInterface>(v), pinned);
  // This count includes the four free entries and the pinned one. The store below removes the four
  // and adds one, hence the expected entries - 4 + 1.
  const int32_t entries = TkyxExpression_OperatorImpl::ValueCacheCountGet();

  // 250 * 1,048,576 is 262,144,000, so the reading is over the limit by one byte. Dropping entries
  // does not lower this fixed number, which is why the passes go on until no free entry is left.
  FProcessBytes = 262'144'001;  // just above 250 MiB
  // The reading is at most CMemoryProbeInterval__ns old.
  FClock.Advance(TkyxExpression_OperatorImpl::CMemoryProbeInterval__ns);
  IRef<IInterface> ref;
  TkyxExpression_OperatorImpl::ValueCacheAdd("M-new", IRef<IInterface>(v), ref);
  // Nothing was outdated, so each pass dropped the oldest unreferenced entry
  // until none was left; the referenced one stays, the new value is stored.
  EXPECT_EQ(TkyxExpression_OperatorImpl::ValueCacheCountGet(), entries - 4 + 1);
  IRef<IInterface> value, found;
  EXPECT_TRUE(TkyxExpression_OperatorImpl::ValueCacheFind("M-pinned", &kyxValueAs<IkyxVectorOfDouble>, value, found));
  EXPECT_TRUE(TkyxExpression_OperatorImpl::ValueCacheFind("M-new", &kyxValueAs<IkyxVectorOfDouble>, value, found));

  // Exactly at the limit is within it; a failed reading counts as within too.
  FProcessBytes = 262'144'000;
  // A full second makes the previous reading too old, so the changed number is really fetched.
  FClock.Advance(kSecond);
  EXPECT_FALSE(TkyxExpression_OperatorImpl::MemoryLimitExceeded());
  // This number would be far above the limit. The answer is still false, which shows that it is
  // not used when the probe fails.
  FProcessBytes = 900'000'000;
  FProbeWorks = false;
  FClock.Advance(kSecond);
  EXPECT_FALSE(TkyxExpression_OperatorImpl::MemoryLimitExceeded());
}

TEST_F(kyxMath_Expressions_Cache, ProcessMemoryIsReadAtALimitedRate) {
  auto v = TkyxVectorOfDouble::CoCreate(std::vector<double>{1});
  // Outdates any reading taken earlier, so the first store in the loop has to read anew.
  FClock.Advance(kSecond);
  const int32_t reads = FProbeReads;
  for (int i = 0; i < 20; ++i) {
    IRef<IInterface> ref;
    TkyxExpression_OperatorImpl::ValueCacheAdd("L-" + std::to_string(i), IRef<IInterface>(v), ref);
  }
  // Twenty stores at the same clock time share one reading.
  EXPECT_EQ(FProbeReads - reads, 1);
  // An age equal to the interval is already too old, so exactly one more reading follows.
  FClock.Advance(TkyxExpression_OperatorImpl::CMemoryProbeInterval__ns);
  EXPECT_FALSE(TkyxExpression_OperatorImpl::MemoryLimitExceeded());
  EXPECT_EQ(FProbeReads - reads, 2);
  // A purge makes the next test read again: dropped values may have freed memory.
  FClock.Advance(5 * kSecond);
  ASSERT_TRUE(TEntry::OutdatedCheckPurge(5, false));
  EXPECT_FALSE(TkyxExpression_OperatorImpl::MemoryLimitExceeded());
  EXPECT_EQ(FProbeReads - reads, 3);
}

TEST_F(kyxMath_Expressions_Cache, CacheCleanupThreadPurgesOutdatedEntries) {
  std::string id;
  {
    auto a = TTestGain_VectorOfDouble::CoCreate(AssignDoubles({1, 2}), 4.0);
    a->ValueGet();
    id = a->CacheIdGet();
  }
  // Looking the entry up would use it again; watch the entry count instead.
  const int32_t entries = TkyxExpression_OperatorImpl::ValueCacheCountGet();
  TkyxExpression_OperatorImpl::CacheCleanupThreadStart();
  TkyxExpression_OperatorImpl::CacheCleanupThreadStart();  // one thread only
  EXPECT_TRUE(TkyxExpression_OperatorImpl::CacheCleanupThreadRunning());
  // Passes run every 50 ms but nothing is outdated yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(TkyxExpression_OperatorImpl::ValueCacheCountGet(), entries);
  // The thread runs in real time but judges age by the manual clock. Moving that clock by five
  // seconds outdates the entry at once, and the test waits only for the next pass.
  FClock.Advance(5 * kSecond);
  // The deadline needs the real clock, as the manual one stands still here. It keeps the loop from
  // running forever if no purge happens.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (TkyxExpression_OperatorImpl::ValueCacheCountGet() == entries && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(TkyxExpression_OperatorImpl::ValueCacheCountGet(), entries - 1);
  IRef<IInterface> value, ref;
  EXPECT_FALSE(TkyxExpression_OperatorImpl::ValueCacheFind(id, &kyxValueAs<IkyxVectorOfDouble>, value, ref));
  // The second stop finds no thread running and must simply return.
  TkyxExpression_OperatorImpl::CacheCleanupThreadStop();
  TkyxExpression_OperatorImpl::CacheCleanupThreadStop();
  EXPECT_FALSE(TkyxExpression_OperatorImpl::CacheCleanupThreadRunning());
}

// --- Operator-id table -----------------------------------------------------------------

class kyxMath_Expressions_OperatorIds : public ExpressionCacheFixture {};

TEST_F(kyxMath_Expressions_OperatorIds, AssignmentsDoNotGrowTheTable) {
  const int32_t before = TkyxExpression_OperatorImpl::OperatorIdCountGet();
  auto v = TkyxVectorOfDouble::CoCreate(std::vector<double>{1, 2});
  for (int i = 0; i < 1000; ++i) {
    // Each turn registers a new assignment text, because every assignment has its own sequence
    // number. Both nodes die within the turn and their texts leave the table with them, so a
    // thousand turns leave the count unchanged.
    auto x = TkyxExpression_VectorOfDouble::Assign("block", v);
    TTestGain_VectorOfDouble::CoCreate(x, 2.0)->ValueGet();
  }
  EXPECT_EQ(TkyxExpression_OperatorImpl::OperatorIdCountGet(), before);
}

TEST_F(kyxMath_Expressions_OperatorIds, EqualTextsShareAnIdWhileLiveAndIdsAreNeverReused) {
  const int32_t before = TkyxExpression_OperatorImpl::OperatorIdCountGet();
  const std::string text = "TestOperatorId{unique-1}";
  const uint64_t id1 = TkyxExpression_OperatorImpl::OperatorIdRegister(text);
  // Registering a text that is already live returns its id and adds a use, not a second row.
  const uint64_t id2 = TkyxExpression_OperatorImpl::OperatorIdRegister(text);
  EXPECT_EQ(id1, id2);
  EXPECT_EQ(TkyxExpression_OperatorImpl::OperatorIdCountGet(), before + 1);
  // Two registrations need two releases: the row survives the first and disappears with the
  // second.
  TkyxExpression_OperatorImpl::OperatorIdUnregister(text, id1);
  EXPECT_EQ(TkyxExpression_OperatorImpl::OperatorIdCountGet(), before + 1);
  TkyxExpression_OperatorImpl::OperatorIdUnregister(text, id1);
  EXPECT_EQ(TkyxExpression_OperatorImpl::OperatorIdCountGet(), before);
  const uint64_t id3 = TkyxExpression_OperatorImpl::OperatorIdRegister(text);
  EXPECT_NE(id3, id1) << "a value cached under the old id must never be found under a new text";
  // Releasing checks the id as well as the text. The text is registered again, but under id3, so
  // the old id is refused.
  EXPECT_THROW(TkyxExpression_OperatorImpl::OperatorIdUnregister(text, id1), EAssertionFailed);
  TkyxExpression_OperatorImpl::OperatorIdUnregister(text, id3);
  // The row went with the line above, so releasing the same pair once more fails.
  EXPECT_THROW(TkyxExpression_OperatorImpl::OperatorIdUnregister(text, id3), EAssertionFailed);
}

TEST_F(kyxMath_Expressions_OperatorIds, ReleasingATreeFreesItsNodesAndTheirTexts) {
  const int32_t before = TkyxExpression_OperatorImpl::OperatorIdCountGet();
  TProbe probe;
  {
    auto x = AssignDoubles({1, 2, 3});
    auto inner = TTestGain_VectorOfDouble::CoCreate(x, 7.0, &probe);
    auto outer = TTestGain_VectorOfDouble::CoCreate(inner, 8.0, &probe);
    inner.reset();  // still held by outer's argument list
    EXPECT_EQ(probe.Destroyed, 0);
    // The third element is 3, and 3 * 7 * 8 = 168.
    EXPECT_EQ(outer->ValueGet()->ElementGet(2), 168.0);
    // The three texts are those of the assignment and the two gains.
    EXPECT_EQ(TkyxExpression_OperatorImpl::OperatorIdCountGet(), before + 3);
  }
  // x was built without the probe, so only the two gains are counted.
  EXPECT_EQ(probe.Destroyed, 2);
  EXPECT_EQ(TkyxExpression_OperatorImpl::OperatorIdCountGet(), before);
}

// --- Expression basics --------------------------------------------------------------------

class kyxMath_Expressions_Basics : public ExpressionCacheFixture {};

TEST_F(kyxMath_Expressions_Basics, EqualityAgainstNothingAndEmptyIsFalse) {
  auto a = TTestGain_VectorOfDouble::CoCreate(AssignDoubles({1}), 2.0);
  EXPECT_FALSE(a->IsEqualTo(IRef<IkyxExpression>()));
  // The empty expression refuses to give a cache id, yet a comparison with it must answer false in
  // both directions and not raise.
  EXPECT_FALSE(a->IsEqualTo(IRef<IkyxExpression>(TkyxExpression_VectorOfDouble::Empty())));
  EXPECT_FALSE(TkyxExpression_VectorOfDouble::Empty()->IsEqualTo(IRef<IkyxExpression>(a)));
  EXPECT_TRUE(a->IsEqualTo(IRef<IkyxExpression>(a)));
}

TEST_F(kyxMath_Expressions_Basics, OperatorOverAnEmptyArgumentFailsWhenItsIdIsNeeded) {
  auto a = TTestGain_VectorOfDouble::CoCreate(TkyxExpression_VectorOfDouble::Empty(), 2.0);
  // Building the node and this question need no id. The failure comes only when the id has to be
  // put together from that of the argument.
  EXPECT_FALSE(a->IsEmptyGet());
  EXPECT_THROW(a->CacheIdGet(), EkyxExpression_NotSupported);
  EXPECT_THROW(a->ValueGet(), EkyxExpression_NotSupported);
  EXPECT_THROW(a->IsEqualTo(IRef<IkyxExpression>(TTestGain_VectorOfDouble::CoCreate(AssignDoubles({1}), 2.0))),
               EkyxExpression_NotSupported);
  try {
    // The message names the class of the empty argument, not the gain: the refusal starts in the
    // argument and passes through the outer node.
    a->CacheIdGet();
  } catch (const EkyxExpression_NotSupported& e) {
    EXPECT_EQ(e.Message(), "TkyxExpression_VectorOfDouble_Empty.CacheIdGet not supported");
  }
}

TEST_F(kyxMath_Expressions_Basics, LazyExpressionIsNotEmptyBeforeItsValueExists) {
  // Its argument's value is the shared empty vector: the result is empty only
  // once it has been computed.
  auto x = TkyxExpression_VectorOfDouble::Assign("e", TkyxVectorOfDouble::Empty());
  // An assignment has its value from the start and can answer at once, unlike the lazy gain below.
  EXPECT_TRUE(x->IsEmptyGet());
  auto a = TTestGain_VectorOfDouble::CoCreate(x, 2.0);
  EXPECT_FALSE(a->IsEmptyGet());
  a->ValueGet();
  EXPECT_TRUE(a->IsEmptyGet());
}

TEST_F(kyxMath_Expressions_Basics, TextForms) {
  auto x = AssignDoubles({1, 2}, "x");
  auto a = TTestGain_VectorOfDouble::CoCreate(x, 0.5);
  auto b = TTestGain_VectorOfDouble::CoCreate(a, 2.0);
  // The operator text of an assignment contains a sequence number, so the expected text is taken
  // from the object. As it has no arguments, an empty pair of brackets follows.
  const std::string xText = x->OperatorGet() + "()";
  EXPECT_EQ(x->ToString(), xText);
  EXPECT_EQ(b->ToString(), "TestGain{2}(TestGain{0.5}(" + xText + "))");
  EXPECT_EQ(x->ArgsGet()->ToString(), "");
  EXPECT_EQ(x->ArgsGet()->CountGet(), 0);
  // Expressions without arguments use the one shared empty list.
  EXPECT_EQ(x->ArgsGet().get(), TkyxExpressions::Empty().get());
  EXPECT_EQ(b->ArgsGet()->CountGet(), 1);
  // The list holds the node itself, not a copy. The cast brings both sides to the same interface
  // before their addresses are compared.
  EXPECT_EQ(b->ArgsGet()->ItemGet(0).get(), static_cast<IkyxExpression*>(a.get()));
  EXPECT_THROW(b->ArgsGet()->ItemGet(1), ERangeError);
  EXPECT_THROW(b->ArgsGet()->ItemGet(-1), ERangeError);

  auto list = TkyxExpressions::CoCreate({IRef<IkyxExpression>(x), IRef<IkyxExpression>(a)});
  EXPECT_EQ(list->ToString(), xText + ",TestGain{0.5}(" + xText + ")");
  EXPECT_THROW(TkyxExpressions::CoCreate({IRef<IkyxExpression>(x), IRef<IkyxExpression>()}), EAssertionFailed);
}

TEST_F(kyxMath_Expressions_Basics, DumpNestsArgumentsInBrackets) {
  auto x = AssignDoubles({1.5, -2}, "x");
  auto a = TTestGain_VectorOfDouble::CoCreate(x, 2.0);
  auto b = TTestGain_VectorOfDouble::CoCreate(a, 3.0);
  TStringList lines;
  b->Dump(&lines, false, "> ");
  // Three opening lines, one item for all the values and three closing brackets. Each level adds
  // two blanks after the prefix.
  ASSERT_EQ(lines.Count(), 7);
  EXPECT_EQ(lines.Strings(0), "> TestGain{3}(");
  EXPECT_EQ(lines.Strings(1), ">   TestGain{2}(");
  EXPECT_EQ(lines.Strings(2), ">     " + x->OperatorGet() + "(");
  // The values are one item spanning several lines.
  EXPECT_EQ(lines.Strings(3), ">       [\r\n>         1.500000000000,\r\n>         -2.000000000000\r\n>       ]");
  EXPECT_EQ(lines.Strings(4), ">     )");
  EXPECT_EQ(lines.Strings(5), ">   )");
  EXPECT_EQ(lines.Strings(6), "> )");
  EXPECT_THROW(b->Dump(nullptr, false, ""), EAssertionFailed);
}

TEST_F(kyxMath_Expressions_Basics, DumpOfAnOperatorWithoutArgumentsIsOneLine) {
  // A complex assignment prints only its operator line.
  auto c = TkyxExpression_VectorOfComplex::Assign("c", TkyxVectorOfComplex::CoCreate({TkyxComplexRecord(1, 2)}));
  TStringList lines;
  // Verbose output is requested, and still no element is listed.
  c->Dump(&lines, true, "");
  ASSERT_EQ(lines.Count(), 1);
  EXPECT_EQ(lines.Strings(0), c->OperatorGet());
}

TEST_F(kyxMath_Expressions_Basics, DumpOfAnOperatorOverAnEmptyArgument) {
  auto a = TTestGain_VectorOfDouble::CoCreate(TkyxExpression_VectorOfDouble::Empty(), 2.0);
  TStringList lines;
  // A dump needs no cache id, so the empty argument causes no exception here as it does in
  // ValueGet. A marker line takes its place.
  a->Dump(&lines, false, "");
  ASSERT_EQ(lines.Count(), 3);
  EXPECT_EQ(lines.Strings(0), "TestGain{2}(");
  EXPECT_EQ(lines.Strings(1), "  !!EMPTY EXPRESSION");
  EXPECT_EQ(lines.Strings(2), ")");
}

// A lazy vector operator whose CanBeConstant answer and argument list are chosen by the test. It
// has no Calculate of its own and serves for questions that need no value.
class TTestConstant_VectorOfDouble : public TkyxExpression_Lazy_VectorOfDouble {
public:
  TTestConstant_VectorOfDouble(std::initializer_list<IRef<IkyxExpression>> AArgs, bool ACanBeConstant)
      : TkyxExpression_Lazy_VectorOfDouble("TestConstant", AArgs), FCanBeConstant(ACanBeConstant) {}
  int32_t ValueDimentionGet() override { return 1; }

protected:
  bool CanBeConstant() const override { return FCanBeConstant; }

private:
  bool FCanBeConstant;
};

// A map operator that overrides neither Calculate nor CanBeConstant, so tests can see what the
// base class does in both cases.
class TTestNoCalculate_MapOfDouble : public TkyxExpression_Lazy_MapOfDouble {
public:
  TTestNoCalculate_MapOfDouble() : TkyxExpression_Lazy_MapOfDouble("TestMap", std::span<const IRef<IkyxExpression>>()) {}
  int32_t ValueElementCountGet() override { return 0; }
};

// The vector counterpart without Calculate. The names of both classes appear in the expected
// exception texts, so renaming one breaks its check.
class TTestNoCalculate_VectorOfDouble : public TkyxExpression_Lazy_VectorOfDouble {
public:
  TTestNoCalculate_VectorOfDouble()
      : TkyxExpression_Lazy_VectorOfDouble("TestNoCalculate", std::span<const IRef<IkyxExpression>>()) {}
  int32_t ValueDimentionGet() override { return 0; }
};

TEST_F(kyxMath_Expressions_Basics, ConstantFlag) {
  auto make = [](std::initializer_list<IRef<IkyxExpression>> AArgs, bool ACanBeConstant) {
    return IRef<IkyxExpression_VectorOfDouble>(Create<TTestConstant_VectorOfDouble>(AArgs, ACanBeConstant));
  };
  auto leaf = make({}, true);
  // The flag needs the consent of the operator and constant arguments. A node without arguments
  // depends on the consent alone.
  EXPECT_TRUE(leaf->IsConstantGet());
  EXPECT_FALSE(make({}, false)->IsConstantGet());
  EXPECT_TRUE(make({IRef<IkyxExpression>(leaf), IRef<IkyxExpression>(leaf)}, true)->IsConstantGet());
  auto assigned = AssignDoubles({1});
  EXPECT_FALSE(assigned->IsConstantGet());
  // One argument that is not constant is enough to make the whole node not constant, even though
  // the operator allows it.
  EXPECT_FALSE(make({IRef<IkyxExpression>(leaf), IRef<IkyxExpression>(assigned)}, true)->IsConstantGet());
  EXPECT_TRUE(make({IRef<IkyxExpression>(TkyxExpression_VectorOfDouble::Empty())}, true)->IsConstantGet());

  const TkyxMapOfCardinalRecord records[] = {{1, 2}};
  // An assigned map counts as constant, unlike the assigned double vector above.
  EXPECT_TRUE(TkyxExpression_MapOfCardinal::Assign("m", records)->IsConstantGet());
  // There is no argument that could prevent it, so the false comes from the default answer of
  // CanBeConstant.
  EXPECT_FALSE(IRef<IkyxExpression_MapOfDouble>(Create<TTestNoCalculate_MapOfDouble>())->IsConstantGet());
}

TEST_F(kyxMath_Expressions_Basics, CalculateNotOverriddenIsNotImplemented) {
  IRef<IkyxExpression_VectorOfDouble> vector(Create<TTestNoCalculate_VectorOfDouble>());
  try {
    vector->ValueGet();
    // Reached only if ValueGet returns normally. Without this line a missing exception would let
    // the test pass.
    ADD_FAILURE() << "no exception";
  } catch (const EkyxExpression_NotImplemented& e) {
    // The texts are compared in full, and the two base classes word them differently: the map text
    // below ends with two more words.
    EXPECT_EQ(e.Message(), "TTestNoCalculate_VectorOfDouble.Calculate");
  }
  IRef<IkyxExpression_MapOfDouble> map(Create<TTestNoCalculate_MapOfDouble>());
  try {
    map->ValueGet();
    ADD_FAILURE() << "no exception";
  } catch (const EkyxExpression_NotImplemented& e) {
    EXPECT_EQ(e.Message(), "TTestNoCalculate_MapOfDouble.Calculate not implemented");
  }
}

// Stand-ins named like operator classes; a namespace of their own keeps them
// from hiding the real operators from the files compiled after this one.
namespace ident_stubs {
// These classes have no members, because IdentDefault works from the class name alone.
class TkyxExpression_PhaseUnwrap_VectorOfDouble {};
class TkyxExpression_Conjugate_VectorOfComplex {};
class TTestMisnamed {};
}  // namespace ident_stubs

TEST_F(kyxMath_Expressions_Basics, IdentDefaultFromTheClassName) {
  // The namespace, the leading TkyxExpression_ and the ending for the value kind are all cut off.
  EXPECT_EQ(TkyxExpression_VectorOfDouble::IdentDefault<ident_stubs::TkyxExpression_PhaseUnwrap_VectorOfDouble>(), "PhaseUnwrap");
  EXPECT_EQ(TkyxExpression_VectorOfComplex::IdentDefault<ident_stubs::TkyxExpression_Conjugate_VectorOfComplex>(), "Conjugate");
  // A name without the usual beginning keeps its first part, T included, and loses only the
  // ending.
  EXPECT_EQ(TkyxExpression_VectorOfDouble::IdentDefault<TTestGain_VectorOfDouble>(), "TTestGain");
  // A name without the ending for the value kind fails the check, so a class that relies on the
  // default identifier must follow the naming rule.
  EXPECT_THROW(TkyxExpression_VectorOfDouble::IdentDefault<ident_stubs::TTestMisnamed>(), EAssertionFailed);
}

// --- Assignments ----------------------------------------------------------------------------

class kyxMath_Expressions_Assign : public ExpressionCacheFixture {};

TEST_F(kyxMath_Expressions_Assign, OperatorTextsNameCountIdentityAndSequence) {
  auto v = TkyxVectorOfDouble::CoCreate(std::vector<double>{1, 2, 3});
  auto a = TkyxExpression_VectorOfDouble::Assign("", v);
  auto b = TkyxExpression_VectorOfDouble::Assign("", v);
  // The first group is equal for assignments of one value object, the second is a decimal sequence
  // number. An empty name is printed as temp.
  const std::regex pattern(R"(Assign\{temp=\[\(x\)\|x:R;n=3\];ts=([0-9A-F]{16})_(\d+);\})");
  std::smatch ma, mb;
  const std::string ta = a->OperatorGet(), tb = b->OperatorGet();
  ASSERT_TRUE(std::regex_match(ta, ma, pattern)) << ta;
  ASSERT_TRUE(std::regex_match(tb, mb, pattern)) << tb;
  EXPECT_EQ(ma[1], mb[1]) << "same value object";
  // The rising number keeps the two texts, and with them the cache ids, apart although the value
  // is the same object.
  EXPECT_EQ(std::stoull(mb[2]), std::stoull(ma[2]) + 1);
  EXPECT_NE(a->CacheIdGet(), b->CacheIdGet());
  EXPECT_EQ(a->ValueGet().get(), v.get());
  EXPECT_EQ(a->ValueDimentionGet(), 3);
  EXPECT_FALSE(a->IsEmptyGet());

  // Each kind has its own text form: cardinals start with AssignCardinal and state no element
  // type, complex vectors list both parts, and maps put the count in brackets.
  auto c = TkyxExpression_VectorOfCardinal::Assign("idx", TkyxVectorOfCardinal::CoCreate({4u, 5u}));
  EXPECT_TRUE(std::regex_match(c->OperatorGet(), std::regex(R"(AssignCardinal\{idx=\[\(x\)\|n=2\];ts=[0-9A-F]{16}_\d+;\})")))
      << c->OperatorGet();
  EXPECT_EQ(c->ValueDimentionGet(), 2);
  auto z = TkyxExpression_VectorOfComplex::Assign("z", TkyxVectorOfComplex::CoCreate({TkyxComplexRecord(1, 2)}));
  EXPECT_TRUE(std::regex_match(z->OperatorGet(),
                               std::regex(R"(Assign\{z=\[\(Re, Im\)\|Re:R;Im:R;n=1\];ts=[0-9A-F]{16}_\d+;\})")))
      << z->OperatorGet();
  const TkyxMapOfCardinalRecord records[] = {{0, 4}, {4, 8}};
  auto m = TkyxExpression_MapOfCardinal::Assign("m", records);
  EXPECT_TRUE(
      std::regex_match(m->OperatorGet(), std::regex(R"(Assign\{m=\(x->y\)\|x:R;y:R;n=\[2\];ts=[0-9A-F]{16}_\d+;\})")))
      << m->OperatorGet();
  EXPECT_EQ(m->ValueElementCountGet(), 2);
  // Element 1 is the record {4, 8}, so its Value is 8.
  EXPECT_EQ(m->ValueGet()->ElementGet(1).Value, 8u);
}

TEST_F(kyxMath_Expressions_Assign, UnassignedValueFailsTheCheck) {
  // A null reference is refused, whereas the shared empty vector is a proper value and can be
  // assigned.
  EXPECT_THROW(TkyxExpression_VectorOfDouble::Assign("x", IRef<IkyxVectorOfDouble>()), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_VectorOfCardinal::Assign("x", IRef<IkyxVectorOfCardinal>()), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_VectorOfComplex::Assign("x", IRef<IkyxVectorOfComplex>()), EAssertionFailed);
}

TEST_F(kyxMath_Expressions_Assign, EmptyMapGivesTheSharedEmptyExpression) {
  auto m = TkyxExpression_MapOfCardinal::Assign("m", std::span<const TkyxMapOfCardinalRecord>());
  // For an empty span no assignment is built. The caller gets the shared expression itself, and
  // the name m is not kept.
  EXPECT_EQ(m.get(), TkyxExpression_MapOfCardinal::Empty().get());
  EXPECT_TRUE(m->IsEmptyGet());
  EXPECT_TRUE(m->IsConstantGet());
}

TEST_F(kyxMath_Expressions_Assign, DumpListsTenValuesUnlessVerbose) {
  std::vector<double> values;
  // Eleven values from 0.25 to 10.25, one more than the brief form lists, so just the last must be
  // missing there.
  for (int i = 0; i < 11; ++i) values.push_back(i + 0.25);
  auto x = AssignDoubles(values, "x");
  TStringList brief;
  x->Dump(&brief, false, "");
  ASSERT_EQ(brief.Count(), 3);
  EXPECT_EQ(brief.Strings(0), x->OperatorGet() + "(");
  const std::string& body = brief.Strings(1);
  // The 20 characters are three for the indented bracket, two for the line break, four blanks and
  // the first eleven of the number.
  EXPECT_EQ(body.substr(0, 20), "  [\r\n    0.250000000");
  EXPECT_NE(body.find("9.250000000000\r\n    ... (+ 1 more of 11 values)\r\n  ]"), std::string::npos) << body;
  EXPECT_EQ(body.find("10.25"), std::string::npos);
  EXPECT_EQ(brief.Strings(2), ")");

  TStringList verbose;
  x->Dump(&verbose, true, "");
  // Here a comma follows the tenth value and the list goes on. In the brief form the line ends
  // without a comma, because the remark about the rest comes next.
  EXPECT_NE(verbose.Strings(1).find("9.250000000000,\r\n    10.250000000000\r\n  ]"), std::string::npos);
  EXPECT_EQ(verbose.Strings(1).find("more of"), std::string::npos);

  // 4000000000 is above the signed 32-bit maximum of 2147483647 and would come out negative if it
  // were printed as signed.
  auto idx = TkyxExpression_VectorOfCardinal::Assign("i", TkyxVectorOfCardinal::CoCreate({7u, 4000000000u}));
  TStringList cardinals;
  idx->Dump(&cardinals, false, "");
  EXPECT_EQ(cardinals.Strings(1), "  [\r\n    7,\r\n    4000000000\r\n  ]");

  auto empty = TkyxExpression_VectorOfDouble::Assign("e", TkyxVectorOfDouble::Empty());
  TStringList none;
  empty->Dump(&none, false, "  ");
  // Even without values there are three items, the middle one being a bare pair of brackets.
  ASSERT_EQ(none.Count(), 3);
  EXPECT_EQ(none.Strings(1), "[]");
}

// --- Complex part ------------------------------------------------------------------------------

class kyxMath_Expressions_ComplexPart : public ExpressionCacheFixture {};

TEST_F(kyxMath_Expressions_ComplexPart, PartsOfAComplexExpression) {
  // The first array holds the real parts, the second the imaginary ones, so the elements are 1+3i
  // and 2+4i.
  auto z = TkyxExpression_VectorOfComplex::Assign("z", TkyxVectorOfComplex::CoCreate(std::vector<double>{1, 2},
                                                                                      std::vector<double>{3, 4}));
  auto re = TkyxExpression_ComplexPart_VectorOfDouble::CoCreate(z, kyxcpReal);
  auto im = TkyxExpression_ComplexPart_VectorOfDouble::CoCreate(z, kyxcpImaginary);
  EXPECT_EQ(re->ValueGet()->ToArray(), (std::vector<double>{1, 2}));
  EXPECT_EQ(im->ValueGet()->ToArray(), (std::vector<double>{3, 4}));
  // The expression makes no copy of the real part: its value is the very object that the complex
  // vector returns from ReGet.
  EXPECT_EQ(re->ValueGet().get(), z->ValueGet()->ReGet().get());
  EXPECT_EQ(re->ValueDimentionGet(), 2);
  EXPECT_EQ(re->ToString(), "Re(" + z->ToString() + ")");
  EXPECT_EQ(im->OperatorGet(), "Im");
  // Both have the same argument, so the operator texts Re and Im alone make the ids differ.
  EXPECT_NE(re->CacheIdGet(), im->CacheIdGet());
  EXPECT_FALSE(re->IsEmptyGet());

  // A gain over an empty argument raises when its value is needed. A complex part instead passes
  // the emptiness on, with dimension 0 and the shared empty vector.
  auto e = TkyxExpression_ComplexPart_VectorOfDouble::CoCreate(TkyxExpression_VectorOfComplex::Empty(), kyxcpReal);
  EXPECT_TRUE(e->IsEmptyGet());
  EXPECT_EQ(e->ValueDimentionGet(), 0);
  EXPECT_EQ(e->ValueGet().get(), TkyxVectorOfDouble::Empty().get());
}

TEST_F(kyxMath_Expressions_ComplexPart, CalculateBufferPicksInterleavedParts) {
  // Real and imaginary parts alternate, so these six numbers are the elements 1-1i, 2-2i and 3-3i.
  const double complex[] = {1, -1, 2, -2, 3, -3};
  double result[3] = {};
  TkyxExpression_ComplexPart_VectorOfDouble::Calculate_Buffer(complex, result, kyxcpImaginary, 3);
  EXPECT_EQ(std::vector<double>(result, result + 3), (std::vector<double>{-1, -2, -3}));
  // A count of 2 writes two results. The -3 left over from the first call shows that the third
  // place is not touched.
  TkyxExpression_ComplexPart_VectorOfDouble::Calculate_Buffer(complex, result, kyxcpReal, 2);
  EXPECT_EQ(std::vector<double>(result, result + 3), (std::vector<double>{1, 2, -3}));
}

// --- Reductions ----------------------------------------------------------------------------------

class kyxMath_Expressions_Reduction : public ExpressionCacheFixture {};

TEST_F(kyxMath_Expressions_Reduction, MaxAndMaxAbs) {
  struct TCase {
    std::vector<double> Values;
    double Max;
    double MaxAbs;
  };
  // The rows cover repeated maxima, a negative value with the largest magnitude, equal magnitudes
  // of opposite sign and inputs entirely below zero. For {-7} a maximum search that started from
  // zero would wrongly answer 0.
  const TCase cases[] = {
      {{1, 3, 3, 2}, 3, 3}, {{-5, 4}, 4, 5}, {{4, -4}, 4, 4}, {{-7}, -7, 7}, {{-1, -2, -0.5}, -0.5, 2},
  };
  for (const TCase& c : cases) {
    auto x = AssignDoubles(c.Values);
    auto max = TkyxExpression_Max_Double::CoCreate(x);
    auto maxAbs = TkyxExpression_MaxAbs_Double::CoCreate(x);
    EXPECT_EQ(max->ValueGet()->ValueGet(), c.Max);
    EXPECT_EQ(maxAbs->ValueGet()->ValueGet(), c.MaxAbs);
    EXPECT_EQ(max->OperatorGet(), "Max");
    EXPECT_EQ(maxAbs->OperatorGet(), "Max|x|");
  }
}

TEST_F(kyxMath_Expressions_Reduction, NoReductionOfNothing) {
  try {
    // This base class has no operator name to offer, so creation itself fails, before a value is
    // asked for.
    TkyxExpression_VectorOfDouble_To_Double::CoCreate(AssignDoubles({1}));
    ADD_FAILURE() << "no exception";
  } catch (const EkyxExpression_NotImplemented& e) {
    EXPECT_EQ(e.Message(), "TkyxExpression_VectorOfDouble_To_Double.Operator not implemented");
  }
  // A real vector of no elements has no maximum; the shared empty value
  // refuses its buffer.
  auto none = TkyxExpression_VectorOfDouble::Assign(
      "w", TkyxVectorOfDouble::CoCreateWindow(TkyxVectorOfDouble::CoCreate(std::vector<double>{1}), 0, 0));
  EXPECT_THROW(TkyxExpression_Max_Double::CoCreate(none)->ValueGet(), EkyxExpression_NotSupported);
  auto empty = TkyxExpression_VectorOfDouble::Assign("e", TkyxVectorOfDouble::Empty());
  EXPECT_THROW(TkyxExpression_MaxAbs_Double::CoCreate(empty)->ValueGet(), EkyxExpression_NotSupported);
}

TEST_F(kyxMath_Expressions_Reduction, BufferKernels) {
  // The maximum 3 stands at positions 1 and 2, and the kernels must report the first.
  const double v[] = {1, 3, 3, 2};
  double result = 0;
  int32_t index = -1;
  TkyxExpression_Max_Double::Calculate_Buffer2(v, result, index, 4);
  EXPECT_EQ(result, 3);
  EXPECT_EQ(index, 1);
  uint64_t uindex = 99;
  TkyxExpression_Max_Double::Calculate_Buffer2U(v, result, uindex, 4);
  EXPECT_EQ(uindex, 1u);
  TkyxExpression_Max_Double::Calculate_Buffer_Min(v, result, index, 4);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(index, 0);

  // The minimum 1 stands at positions 1 and 3. The first call gets a count of 3 and sees only 2,
  // 1, 3. The later one with 4 also meets the second 1 and must still report position 1.
  const double w[] = {2, 1, 3, 1};
  double maxValue = 0, minValue = 0;
  uint64_t iMax = 9, iMin = 9;
  TkyxExpression_Max_Double::Calculate_Buffer_MaxMinU(w, maxValue, iMax, minValue, iMin, 3);
  EXPECT_EQ(maxValue, 3);
  EXPECT_EQ(iMax, 2u);
  EXPECT_EQ(minValue, 1);
  EXPECT_EQ(iMin, 1u);
  TkyxExpression_Max_Double::Calculate_Buffer_MinU(w, result, uindex, 4);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(uindex, 1u);
  // Here the minimum comes before the maximum, the reverse of Calculate_Buffer_MaxMinU. All of
  // these outputs are doubles, so swapped arguments would compile unnoticed.
  TkyxExpression_Max_Double::Calculate_Buffer3(w, minValue, maxValue, 4);
  EXPECT_EQ(minValue, 1);
  EXPECT_EQ(maxValue, 3);

  // CheckUpdate2 tries the minimum only when the maximum test fails.
  double lo = 5, hi = 5;
  // 7 raises hi and leaves lo alone. Then 1 is no new maximum and lowers lo. Finally 3 lies
  // between 1 and 7, changes neither and gives false.
  EXPECT_TRUE(TkyxExpression_Max_Double::CheckUpdate2(lo, hi, 7));
  EXPECT_EQ(lo, 5);
  EXPECT_TRUE(TkyxExpression_Max_Double::CheckUpdate2(lo, hi, 1));
  EXPECT_EQ(lo, 1);
  EXPECT_FALSE(TkyxExpression_Max_Double::CheckUpdate2(lo, hi, 3));
  float m4 = 1.0f;
  // The second call offers an equal value and gets false: the comparison is strict.
  EXPECT_TRUE(TkyxExpression_Max_Double::CheckUpdateR4(m4, 1.5f));
  EXPECT_FALSE(TkyxExpression_Max_Double::CheckUpdateR4(m4, 1.5f));
  double ma = 3;
  // The magnitude is compared and stored: -4 turns 3 into 4, and a second -4 is no larger than
  // that.
  EXPECT_TRUE(TkyxExpression_MaxAbs_Double::CheckUpdate(ma, -4));
  EXPECT_EQ(ma, 4);
  EXPECT_FALSE(TkyxExpression_MaxAbs_Double::CheckUpdate(ma, -4));

  // With a count of zero there is no first element to start from, so each kernel below refuses it.
  // Callers must sort out empty input beforehand.
  EXPECT_THROW(TkyxExpression_Max_Double::Calculate_Buffer2(v, result, index, 0), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Max_Double::Calculate_Buffer2U(v, result, uindex, 0), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Max_Double::Calculate_Buffer3(v, lo, hi, 0), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Max_Double::Calculate_Buffer_MaxMinU(v, hi, iMax, lo, iMin, 0), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Max_Double::Calculate_Buffer_Min(v, result, index, 0), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Max_Double::Calculate_Buffer_MinU(v, result, uindex, 0), EAssertionFailed);
}

}  // namespace
}  // namespace kyx
