// Voltage divider: resistor limits while set and after a load, the scale
// factor, equality, and the stored keys.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/Sources/Adapters.h"
#include "tests/app/Sources/PlainTextTestStore.h"

namespace kyx {
namespace {

// The values go through the setters, so the adapter may hold other resistances than the arguments:
// 0 becomes 1, and NaN leaves the default.
std::unique_ptr<TAdapter> AdapterMake(double AR1, double AR2) {
  std::unique_ptr<TAdapter> adapter(Create<TAdapter>(nullptr));
  adapter->R1Set(AR1);
  adapter->R2Set(AR2);
  return adapter;
}

TEST(Adapters, ResistorsAreLimited) {
  struct TCase {
    double Set;
    double Stored;
  };
  // The allowed range is 1 to 50000; infinity ends at the top like any other value that is too
  // large.
  const TCase cases[] = {
      {0, 1}, {-5, 1}, {100000, 50000}, {470, 470}, {std::numeric_limits<double>::infinity(), 50000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Set);
    auto adapter = AdapterMake(c.Set, c.Set);
    EXPECT_EQ(adapter->R1(), c.Stored);
    EXPECT_EQ(adapter->R2(), c.Stored);
  }
  // Not a number is no resistance: the setting stays.
  auto adapter = AdapterMake(std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(adapter->R1(), 1000);
  EXPECT_EQ(adapter->R2(), 50);
}

TEST(Adapters, ScaleFactorAndEquality) {
  std::unique_ptr<TAdapter> adapter(Create<TAdapter>(nullptr));
  EXPECT_EQ(adapter->R1(), 1000);
  EXPECT_EQ(adapter->R2(), 50);
  EXPECT_NEAR(adapter->ScaleFactor_Vin_to_Vout(), 0.047619, 1e-6);
  // The factor is R2 / (R1 + R2), so the default 1000 and 50 give 50 / 1050, and two equal
  // resistors give one half.
  EXPECT_DOUBLE_EQ(adapter->ScaleFactor_Vin_to_Vout(), 50.0 / 1050.0);
  EXPECT_DOUBLE_EQ(AdapterMake(1, 1)->ScaleFactor_Vin_to_Vout(), 0.5);

  // The tolerance applies to each resistor by itself: 0.05 apart still counts as equal, 0.2 does
  // not.
  EXPECT_TRUE(adapter->IsEqualTo(AdapterMake(1000.05, 50).get()));
  EXPECT_TRUE(adapter->IsEqualTo(AdapterMake(1000, 49.95).get()));
  EXPECT_FALSE(adapter->IsEqualTo(AdapterMake(1000.2, 50).get()));
  EXPECT_FALSE(adapter->IsEqualTo(AdapterMake(1000, 50.2).get()));
  EXPECT_FALSE(adapter->IsEqualTo(nullptr));
}

TEST(Adapters, StoredKeysAndLoadLimits) {
  // Both values equal the defaults, so no line is written; a load must therefore start from an
  // adapter at its defaults to restore them.
  EXPECT_TRUE(PlainTextTestSave(AdapterMake(1000, 50).get(), "Adapter").empty());
  EXPECT_EQ(PlainTextTestSave(AdapterMake(2200, 100).get(), "Adapter"),
            (std::vector<std::string>{"Adapter.R1=2200.0", "Adapter.R2=100.0"}));

  struct TCase {
    std::vector<std::string> Lines;
    double R1;
    double R2;
  };
  // Loads apply the same range of 1 to 50000 as the setters. NaN keeps the default, and so does a
  // resistor whose key is absent, as R1 in the last row.
  const TCase cases[] = {
      {{"Adapter.R1=2200", "Adapter.R2=100"}, 2200, 100},
      {{"Adapter.R1=0", "Adapter.R2=100000"}, 1, 50000},
      {{"Adapter.R1=-1", "Adapter.R2=1E300"}, 1, 50000},
      {{"Adapter.R1=NAN", "Adapter.R2=NAN"}, 1000, 50},
      {{"Adapter.R2=0.5"}, 1000, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Lines[0]);
    std::unique_ptr<TAdapter> adapter(Create<TAdapter>(nullptr));
    PlainTextTestLoad(c.Lines, adapter.get(), "Adapter");
    EXPECT_EQ(adapter->R1(), c.R1);
    EXPECT_EQ(adapter->R2(), c.R2);
    // A divider of loaded values never divides by zero.
    EXPECT_GT(adapter->ScaleFactor_Vin_to_Vout(), 0);
  }
}

}  // namespace
}  // namespace kyx
