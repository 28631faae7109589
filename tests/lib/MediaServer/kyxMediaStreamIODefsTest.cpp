// The slot-data packet (layout, marks, reset and clear, its consistency
// checks), the scale factor (its shortcuts, the single-precision form, the
// array comparison) and the processing window.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "lib/MediaServer/kyxMediaStreamIODefs.h"
#include "platform/rtl/Exceptions.h"
#include "tests/support/AllocationGuard.h"

namespace kyx {
namespace {

using IODefsPacket = TkyxMediaStreamIOQueuePacket;

// The doubles of the slots lie end to end in one block, so with dimensions 3 and 1 slot 1 starts
// exactly three doubles after slot 0. Code that walks the block relies on this, so nothing may be
// put between the slots.
TEST(kyxMediaStreamIOQueuePacket, NewPacketHasZeroedContiguousSlotsAndNoMarks) {
  IODefsPacket packet({3, 1});
  ASSERT_EQ(packet.SlotCount(), 2);
  EXPECT_EQ(packet.SlotDataOf(1) - packet.SlotDataOf(0), 3);
  // The same distance in bytes: 3 doubles of 8 bytes make 24, which leaves no room for padding or
  // a header between the slots.
  EXPECT_EQ(reinterpret_cast<const char*>(packet.SlotDataOf(1)) - reinterpret_cast<const char*>(packet.SlotDataOf(0)),
            24);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(packet.SlotDataOf(0)[i], 0.0);
  }
  EXPECT_EQ(packet.SlotDataOf(1)[0], 0.0);
  // Without marks the maximum is -1, while the position of a single unmarked slot is the lowest
  // 64-bit integer. The two "nothing here" values differ and must not be mixed up.
  EXPECT_EQ(packet.PositionMax(), -1);
  for (int32_t slot = 0; slot < 2; ++slot) {
    // Starting from 0 shows that SlotDataReadyCheck writes the position even when it answers
    // false.
    int64_t pos = 0;
    EXPECT_FALSE(packet.SlotDataReadyCheck(slot, pos));
    EXPECT_EQ(pos, std::numeric_limits<int64_t>::min());
  }
  // The block holds the headers and the four doubles; the packet's memory
  // size counts it besides the object.
  EXPECT_EQ(packet.MemSize(), static_cast<int64_t>(sizeof(IODefsPacket) + 2 * sizeof(IODefsPacket::_tSlotHeader) + 4 * sizeof(double)));
}

TEST(kyxMediaStreamIOQueuePacket, ReadyMarksRaisePositionMaxAndResetEmptiesThemButKeepsData) {
  IODefsPacket packet({2, 2});
  // Written before the marks so that the check after Reset can tell kept data from zeroed data.
  packet.SlotDataOf(0)[1] = 7.5;
  packet.SlotDataReady(0, 100);
  // The second mark is lower than the first on purpose: the maximum must stay at 100 instead of
  // following the latest call.
  packet.SlotDataReady(1, 50);
  EXPECT_EQ(packet.PositionMax(), 100);
  int64_t pos = 0;
  EXPECT_TRUE(packet.SlotDataReadyCheck(0, pos));
  EXPECT_EQ(pos, 100);
  EXPECT_TRUE(packet.SlotDataReadyCheck(1, pos));
  EXPECT_EQ(pos, 50);

  packet.Reset();
  EXPECT_EQ(packet.PositionMax(), -1);
  // pos still holds 50 from the check before, so finding PositionEmpty in it proves that the
  // failed check overwrote it.
  EXPECT_FALSE(packet.SlotDataReadyCheck(0, pos));
  EXPECT_EQ(pos, IODefsPacket::PositionEmpty);
  EXPECT_FALSE(packet.SlotDataReadyCheck(1, pos));
  EXPECT_EQ(packet.SlotDataOf(0)[1], 7.5) << "Reset leaves the data";

  // Only the lowest 64-bit integer is the empty position; -1 is ordinary.
  packet.SlotDataReady(1, -1);
  EXPECT_TRUE(packet.SlotDataReadyCheck(1, pos));
  EXPECT_EQ(pos, -1);
  // A mark at -1 gives the same maximum as no mark at all. PositionMax therefore can't tell
  // whether a slot is ready; only SlotDataReadyCheck can.
  EXPECT_EQ(packet.PositionMax(), -1);
  packet.SlotDataReady(0, -5);
  EXPECT_EQ(packet.PositionMax(), -1) << "a lower position does not lower the maximum";
}

// The dimensions 1, 4 and 2 make a block of seven doubles in which the slots start at offsets 0, 1
// and 5. Nonzero values go to the first double of each slot and to the last double of slots 1 and
// 2, so a clear that stops early or skips a slot boundary is caught.
TEST(kyxMediaStreamIOQueuePacket, ClearZeroesEveryDoubleAndKeepsTheMarks) {
  IODefsPacket packet({1, 4, 2});
  for (int32_t slot = 0; slot < 3; ++slot) {
    packet.SlotDataOf(slot)[0] = slot + 1.0;
  }
  packet.SlotDataOf(1)[3] = -2.0;
  packet.SlotDataOf(2)[1] = 9.0;  // the block's last double
  packet.SlotDataReady(2, 12);
  IODefsPacket::_Clear(&packet);
  // Filled with ones, so a read that copied nothing would fail the comparison with zeros. The
  // reads use the offsets 0, 1 and 5 to rebuild the block in order.
  std::vector<double> all(7, 1.0);
  packet.SlotDataRead(0, all.data(), 1);
  packet.SlotDataRead(1, all.data() + 1, 4);
  packet.SlotDataRead(2, all.data() + 5, 2);
  EXPECT_EQ(all, std::vector<double>(7, 0.0));
  int64_t pos = 0;
  EXPECT_TRUE(packet.SlotDataReadyCheck(2, pos));
  EXPECT_EQ(pos, 12);
  // The slot pointers still lie one double apart, so the zeroing did not run into the headers that
  // locate the slots.
  EXPECT_EQ(packet.SlotDataOf(1) - packet.SlotDataOf(0), 1) << "headers unchanged";
  // The static form takes the packet as a pointer. It drops the mark at 12 that the clear left
  // standing, which separates the jobs of the two calls.
  IODefsPacket::_Reset(&packet);
  EXPECT_FALSE(packet.SlotDataReadyCheck(2, pos));
}

TEST(kyxMediaStreamIOQueuePacket, SlotDataReadCopiesTheSlotsOwnDoubles) {
  IODefsPacket packet({2, 3});
  const double src[3] = {1.25, -3.5, 8.0};
  std::memcpy(packet.SlotDataOf(1), src, sizeof(src));
  double dst[3] = {};
  packet.SlotDataRead(1, dst, 3);
  EXPECT_EQ(std::memcmp(dst, src, sizeof(src)), 0);
  double one = 42.0;
  packet.SlotDataRead(1, &one, 0);
  EXPECT_EQ(one, 42.0) << "a zero count copies nothing";
}

// Every consistency check fails with the library's assertion, naming this
// unit, and changes nothing.
TEST(kyxMediaStreamIOQueuePacket, ConsistencyChecksFailAsAssertions) {
  // One packet serves all the cases that need a valid one. Its dimensions 3 and 1 set the limits:
  // reading 4 doubles from slot 0 would still stay inside the block of four, so that case proves
  // the limit is the slot's own length and not the block's.
  IODefsPacket packet({3, 1});
  // Larger than the counts requested below, so the destination is never what makes a read invalid.
  double buffer[8] = {};
  int64_t pos = 0;
  const struct {
    const char* Name;
    std::function<void()> Call;
  } cases[] = {
      {"no slot", [] { IODefsPacket p(std::span<const int32_t>{}); }},
      {"dimension 0", [] { IODefsPacket p({2, 0}); }},
      {"negative dimension", [] { IODefsPacket p({-1}); }},
      {"slot -1", [&] { packet.SlotDataOf(-1); }},
      {"slot past the end", [&] { packet.SlotDataOf(2); }},
      {"ready past the end", [&] { packet.SlotDataReady(2, 0); }},
      {"check past the end", [&] { packet.SlotDataReadyCheck(5, pos); }},
      {"ready at the empty position", [&] { packet.SlotDataReady(0, IODefsPacket::PositionEmpty); }},
      {"read past the last slot", [&] { packet.SlotDataRead(1, buffer, 2); }},
      {"read past the first slot", [&] { packet.SlotDataRead(0, buffer, 4); }},
      {"negative read count", [&] { packet.SlotDataRead(0, buffer, -1); }},
      {"clear without packet", [] { IODefsPacket::_Clear(nullptr); }},
      {"reset without packet", [] { IODefsPacket::_Reset(nullptr); }},
  };
  for (const auto& c : cases) {
    // Caught by hand because the message has to be examined too. A missing assertion is only
    // recorded, so the remaining cases still run.
    try {
      c.Call();
      ADD_FAILURE() << c.Name << ": no assertion";
    } catch (const EAssertionFailed& e) {
      EXPECT_NE(std::string(e.Message()).find("kyxMediaStreamIODefs"), std::string::npos) << c.Name << ": " << e.Message();
    }
  }
  // The refused mark past the end used position 0. Had it reached the maximum before the check,
  // this would be 0 instead of -1.
  EXPECT_EQ(packet.PositionMax(), -1);
  EXPECT_FALSE(packet.SlotDataReadyCheck(0, pos));
}

TEST(kyxMediaStreamIOQueuePacket, FillReadClearAndResetAllocateNothing) {
  IODefsPacket packet({480, 480, 16});
  double out[480];
  // Created after the packet and the output array, so the packet's own block is not counted.
  test::TAllocationGuard guard(test::TAllocationGuard::Count);
  for (int round = 0; round < 100; ++round) {
    packet.Reset();
    for (int32_t slot = 0; slot < packet.SlotCount(); ++slot) {
      packet.SlotDataOf(slot)[0] = round;
      // Positions rise from round to round, ending at 99 * 480 + 2 = 47522. The Reset at the top
      // of the round removes the marks of the round before.
      packet.SlotDataReady(slot, round * 480 + slot);
    }
    int64_t pos = 0;
    for (int32_t slot = 0; slot < packet.SlotCount(); ++slot) {
      if (packet.SlotDataReadyCheck(slot, pos)) {
        // 16 is the smallest of the three dimensions, so the count is valid for each slot. The
        // slots share one output, which ends up holding the data of the last slot read.
        packet.SlotDataRead(slot, out, 16);
      }
    }
    // Clearing after the reads leaves the copies in out alone, which is why out[0] still shows 99,
    // the value of the last round.
    packet.Clear();
  }
  EXPECT_EQ(guard.Allocations(), 0);
  EXPECT_EQ(out[0], 99.0);
}

// --- TkyxScaleFactor --------------------------------------------------------------

TEST(kyxScaleFactor, ApplyMatchesTheFormulaAndKeepsItsShortcuts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    TkyxScaleFactor F;
    double X;
    double Y;
  } cases[] = {
      {{0, 1}, 3.0, 3.0},
      {{0, 2}, 3.0, 6.0},
      {{1, 2}, 3.0, 8.0},
      {{-0.5, 1}, 3.0, 2.5},
      {TkyxScaleFactor::Identity(), -7.25, -7.25},
      {TkyxScaleFactor::Offset(2.0), 1.0, 3.0},
      // An Addendum of 0 is skipped: -0.0 + 0.0 would give +0.0, so a
      // -0.0 sample keeps its sign only through the shortcuts.
      {{0.0, 1}, -0.0, -0.0},
      {{0.0, 2}, -0.0, -0.0},
      {{-0.0, 2}, -0.0, -0.0},
  };
  // The expected value is (X + Addendum) * Multiplier, with the addition first: {1, 2} turns 3
  // into (3 + 1) * 2 = 8, not 3 * 2 + 1 = 7.
  for (const auto& c : cases) {
    double y = 0;
    c.F.Apply(&c.X, &y, 1);
    EXPECT_EQ(y, c.Y) << c.F.Addendum << ", " << c.F.Multiplier;
    // Needed besides the equality, because -0.0 and +0.0 compare equal.
    EXPECT_EQ(std::signbit(y), std::signbit(c.Y));
  }
  // A NaN Addendum is not 0: the result is NaN, not a copy.
  double x = 1.0, y = 0.0;
  TkyxScaleFactor{nan, 1.0}.Apply(&x, &y, 1);
  EXPECT_TRUE(std::isnan(y));
  // A neutral factor copies bit for bit, NaNs and infinities included.
  const double src[3] = {nan, std::numeric_limits<double>::infinity(), 1e-310};
  double dst[3] = {};
  TkyxScaleFactor::Identity().Apply(src, dst, 3);
  // Compared as bytes, since a NaN never equals itself. The subnormal 1e-310 would reveal a copy
  // that flushes tiny values to zero.
  EXPECT_EQ(std::memcmp(src, dst, sizeof(src)), 0);
}

TEST(kyxScaleFactor, ApplyWorksInPlaceAndInSinglePrecision) {
  std::vector<double> values = {1.0, 2.0, -3.0, 0.1};
  const std::vector<double> expected = {(1.0 + 0.1) * 3.0, (2.0 + 0.1) * 3.0, (-3.0 + 0.1) * 3.0, (0.1 + 0.1) * 3.0};
  // Source and destination are the same array. The expected values use the same order of
  // operations, because the vectors are compared exactly.
  TkyxScaleFactor{0.1, 3.0}.Apply(values.data(), values.data(), 4);
  EXPECT_EQ(values, expected);

  // Computed in double precision, rounded once: (1 + 2^-24) * (1 + 2^-23)
  // rounds differently from the single-precision chain of two roundings.
  const float src[] = {1.0f, 16777217.0f, 0.3f};
  float dst[3] = {};
  const TkyxScaleFactor f{std::ldexp(1.0, -24), 1.0 + std::ldexp(1.0, -23)};
  f.Apply(src, dst, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(dst[i], static_cast<float>((static_cast<double>(src[i]) + f.Addendum) * f.Multiplier)) << i;
  }
  // For 1.0f the exact result is 1 + 2^-23 + 2^-24 + 2^-47, just above the midpoint between two
  // floats, so it rounds up to 1 + 2^-22. In single precision 1 + 2^-24 is a tie that rounds to 1,
  // and the product ends at 1 + 2^-23.
  EXPECT_NE(dst[0], (src[0] + static_cast<float>(f.Addendum)) * static_cast<float>(f.Multiplier));
  float inplace[2] = {0.5f, -2.0f};
  TkyxScaleFactor{0.0, 4.0}.Apply(inplace, inplace, 2);
  EXPECT_EQ(inplace[0], 2.0f);
  EXPECT_EQ(inplace[1], -8.0f);
}

// The operators use the Multiplier alone. A number times a factor gives a number (2 * 4 = 8, the
// Addendum 1.5 plays no part), while a factor times a number gives a factor with a scaled
// Multiplier and the same Addendum. Both divisions give plain numbers: 2 / 4 and 4 / 8.
TEST(kyxScaleFactor, ArithmeticOperatorsAndMultiply) {
  const TkyxScaleFactor f{1.5, 4.0};
  EXPECT_EQ(2.0 * f, 8.0);
  const TkyxScaleFactor g = f * 0.5;
  EXPECT_EQ(g.Addendum, 1.5);
  EXPECT_EQ(g.Multiplier, 2.0);
  EXPECT_EQ(2.0 / f, 0.5);
  EXPECT_EQ(f / 8.0, 0.5);
  const std::vector<TkyxScaleFactor> in = {{0, 1}, {2, -3}};
  const std::vector<TkyxScaleFactor> out = TkyxScaleFactor::Multiply(2.0, in);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].Addendum, 0.0);
  EXPECT_EQ(out[0].Multiplier, 2.0);
  EXPECT_EQ(out[1].Addendum, 2.0);
  EXPECT_EQ(out[1].Multiplier, -6.0);
  EXPECT_EQ(in[1].Multiplier, -3.0) << "the source array stays";
}

// The precision P is the tolerance: multipliers 1 and 1.0005 are equal at 0.001 but ordered at
// 0.0001. A longer array is greater whatever it holds, so two elements of {0, 1} beat a single {5,
// 5}.
TEST(kyxScaleFactor, CompareOrdersByLengthThenAddendumThenMultiplier) {
  using V = std::vector<TkyxScaleFactor>;
  const struct {
    V L;
    V R;
    double P;
    TComparisonResult Expected;
  } cases[] = {
      {{{0, 1}}, {{0, 1.0005}}, 0.001, crEqual},
      {{{0, 1}}, {{0, 1.0005}}, 0.0001, crLessThan},
      {{{0, 1.0005}}, {{0, 1}}, 0.0001, crGreaterThan},
      {{{0, 1}, {0, 1}}, {{5, 5}}, 0.001, crGreaterThan},
      {{{5, 5}}, {{0, 1}, {0, 1}}, 0.001, crLessThan},
      {{}, {}, 0.0, crEqual},
      // The Addendum decides alone when it differs beyond the precision.
      {{{1, 0.5}}, {{0, 9}}, 0.001, crGreaterThan},
      {{{0, 9}}, {{1, 0.5}}, 0.001, crLessThan},
      // The first differing element decides.
      {{{0, 1}, {0, 0}}, {{0, 1}, {0, 2}}, 0.001, crLessThan},
      {{{0, 2}, {0, 0}}, {{0, 1}, {0, 2}}, 0.001, crGreaterThan},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(TkyxScaleFactor::Compare(cases[i].L, cases[i].R, cases[i].P), cases[i].Expected) << "case " << i;
  }
}

// --- TkyxMediaStreamProcessingWindow --------------------------------------------

TEST(kyxMediaStreamProcessingWindow, CheckProcessTakesWhatIsLeftAndResetRestarts) {
  TkyxMediaStreamProcessingWindow w;
  w.Setup(10);
  EXPECT_FALSE(w.EOF_());
  // Remaining only looks: it gives the smaller of the request and what is left, and the next call
  // can still take its full 4 samples.
  EXPECT_EQ(w.Remaining(16), 10);
  EXPECT_EQ(w.CheckProcess(4), 4);
  EXPECT_EQ(w.Remaining(3), 3);
  // Four of ten samples are gone, so a request for 8 is cut to 6.
  EXPECT_EQ(w.CheckProcess(8), 6);
  EXPECT_EQ(w.CheckProcess(8), 0);
  EXPECT_TRUE(w.EOF_());
  EXPECT_EQ(w.Processed__samples, 10);
  w.Reset();
  EXPECT_FALSE(w.EOF_());
  // Reset counts itself and keeps the length, whereas the Setup further down also sets the count
  // back to 0.
  EXPECT_EQ(w.ResetCount, 1);
  EXPECT_EQ(w.Processed__samples, 0);
  // Process may run past the end; CheckProcess then takes nothing and says
  // how far past.
  EXPECT_EQ(w.Process(12), -2);
  EXPECT_TRUE(w.EOF_());
  // The overrun comes back as 10 - 12 = -2 and the processed count stays at 12. A caller must
  // therefore test for a result above zero, not merely for a nonzero one.
  EXPECT_EQ(w.CheckProcess(5), -2);
  EXPECT_EQ(w.Processed__samples, 12);
  EXPECT_EQ(w.Remaining(4), -2);
  w.Setup(3);
  EXPECT_EQ(w.ResetCount, 0);
  EXPECT_EQ(w.CheckProcess(0), 0);
  EXPECT_EQ(w.Processed__samples, 0);
  TkyxMediaStreamProcessingWindow empty;
  empty.Setup(0);
  // A window of length 0 is at its end from the start, before any sample is processed.
  EXPECT_TRUE(empty.EOF_());
}

}  // namespace
}  // namespace kyx
