/*
 * Checks the text made from a resistance, the bounds put on a value, and a pick list whose lines
 * lead back to their values. The list test fills one TStringList, reads it back, then refills it
 * with nothing to see it emptied.
 */
#include "app/Sources/ResistanceDefs.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/rtl/StringLists.h"

namespace kyx {
namespace {

constexpr TResistanceToStrOptions CResistanceWithUnit{TResistanceToStrOption::vtsoUnit};

TEST(ResistanceDefs, Texts) {
  struct Case {
    double Value;
    TResistanceToStrOptions Options;
    const char* Text;
  };
  const Case cases[] = {
      {10.0, CResistanceWithUnit, "10.0 Ω"},
      {0.05, {}, "50m"},
      {0.11, {}, "0.11"},
      {4.7, CResistanceWithUnit, "4.70 Ω"},
      {9.996, {}, "10.00"},
      {0.1, {}, "100m"},
      {0.0, {}, "0"},
      {12345.67, CResistanceWithUnit, "12345.7 Ω"},
      {0.05, CResistanceWithUnit, "50m Ω"},
      {std::numeric_limits<double>::quiet_NaN(), {}, "+NAN"},
      {std::numeric_limits<double>::infinity(), {}, "+INF"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResistanceToStr(c.Value, c.Options), c.Text) << c.Value;

  EXPECT_EQ(ResistanceToStr(int32_t(8), CResistanceWithUnit), "8 Ω");
  EXPECT_EQ(ResistanceToStr(int32_t(100), {}), "100");
}

TEST(ResistanceDefs, Limits) {
  // Zero and a negative value give 1, and 60000 comes back as 50000; values in between pass
  // unchanged.
  const std::pair<double, double> cases[] = {{0, 1}, {-3, 1}, {4.7, 4.7}, {50000, 50000}, {60000, 50000}};
  for (const auto& [value, limited] : cases) EXPECT_EQ(ResistanceLimit(value), limited) << value;
}

TEST(ResistanceDefs, PickList) {
  TStringList list;
  // The strings come out in descending order: 16 lands at index 0, 4 at index 2.
  ResistancesToStrings({4, 8, 16}, &list, CResistanceWithUnit);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Strings(0), "16 Ω");
  EXPECT_EQ(list.Strings(2), "4 Ω");
  EXPECT_EQ(ResistanceStringsValueGet(&list, 0), 16);
  EXPECT_EQ(ResistanceStringsIndexOf(8, &list), 1);
  // A value the list lacks gives index 0, not -1.
  EXPECT_EQ(ResistanceStringsIndexOf(5, &list), 0);
  ResistancesToStrings({}, &list, {});
  EXPECT_EQ(list.Count(), 0);
}

}  // namespace
}  // namespace kyx
