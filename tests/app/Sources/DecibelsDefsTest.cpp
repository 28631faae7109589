/*
 * Checks how decibel values become text, how a pick list of them is filled and searched, and which
 * step goes with a range. The pick-list look-ups run on the list left by the fill before them, so
 * their order matters.
 */
#include "app/Sources/DecibelsDefs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/StringLists.h"

namespace kyx {
namespace {

// Halves round away from zero: -6.5 gives "-7 dB", where rounding to even would give -6. Zero gets
// no plus sign even when one is asked for.
TEST(DecibelsDefs, Texts) {
  const TDecibelsToStrOptions both{dtsoPlusSign, dtsoUnit};
  struct Case {
    double Value;
    TDecibelsToStrOptions Options;
    const char* Text;
  };
  const Case cases[] = {
      {0.0, both, "0 dB"},   {2.6, {dtsoPlusSign}, "+3"}, {-6.4, {dtsoUnit}, "-6 dB"},
      {-6.5, both, "-7 dB"}, {120.49, {}, "120"},         {3.0, both, "+3 dB"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecibelsToStr(c.Value, c.Options), c.Text) << c.Value;

  EXPECT_EQ(DecibelsToStr(int32_t(3), both), "+3 dB");
  EXPECT_EQ(DecibelsToStr(int32_t(0), both), "0 dB");
  EXPECT_EQ(DecibelsToStr(int32_t(-12), {dtsoPlusSign}), "-12");
  EXPECT_EQ(DecibelsToStr(int32_t(7), {}), "7");
}

TEST(DecibelsDefs, PickList) {
  TStringList list;
  DecibelsToStrings({0, 10, 20}, &list, {});
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Strings(0), "20");
  EXPECT_EQ(list.Strings(1), "10");
  EXPECT_EQ(list.Strings(2), "0");
  EXPECT_EQ(DecibelsStringsValueGet(&list, 0), 20);
  EXPECT_EQ(DecibelsStringsValueGet(&list, 2), 0);
  // 5 is not in the list; the look-up then answers index 0.
  EXPECT_EQ(DecibelsStringsIndexOf(5, &list), 0);
  EXPECT_EQ(DecibelsStringsIndexOf(10, &list), 1);
  EXPECT_EQ(DecibelsStringsIndexOf(0, &list), 2);

  DecibelsToStrings({-6, 6}, &list, {dtsoPlusSign, dtsoUnit});
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Strings(0), "+6 dB");
  EXPECT_EQ(list.Strings(1), "-6 dB");
  EXPECT_EQ(DecibelsStringsValueGet(&list, 1), -6);

  // An empty set of values still clears the two earlier entries.
  DecibelsToStrings({}, &list, {});
  EXPECT_EQ(list.Count(), 0);
}

TEST(DecibelsDefs, RangeSteps) {
  // Upper bounds are inclusive: 50 keeps step 1, 51 moves to 5.
  const std::pair<int32_t, int32_t> cases[] = {{0, 1}, {50, 1}, {51, 5}, {100, 5}, {101, 10}, {1000, 10}};
  for (const auto& [range, step] : cases) EXPECT_EQ(DecibelsRangeStepGet(range), step) << range;
}

}  // namespace
}  // namespace kyx
