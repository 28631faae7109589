/*
 * Checks a delay that keeps its value in milliseconds and converts to samples, seconds and
 * microseconds with its sample rate. Conversions that touch samples go through whole samples,
 * which also sets how finely two delays are compared. Further tests cover the limits of 0 to 999
 * ms on set and loaded values, the change notifications, the number formats and the registered
 * unit texts.
 */
#include "app/Sources/ElectronicsDelay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "lib/Common/kyxTypes.h"
#include "platform/rtl/Exceptions.h"
#include "tests/app/Sources/ModuleTestRegistration.h"
#include "tests/app/Sources/SpeedOfSoundTestSupport.h"

namespace kyx {
namespace {

using TDelayPtr = std::unique_ptr<TElectronicsDelay>;

// The caller owns the delay, which starts at 0 ms with a rate of 48000.
TDelayPtr DelayMake() { return TDelayPtr(Create<TElectronicsDelay>(nullptr)); }

TEST(ElectronicsDelay, Conversions) {
  TDelayPtr d = DelayMake();
  struct TCase {
    double Value;
    TElectronicsDelayUnit From, To;
    double Expected;
  };
  // At 48000, 10 ms is 480 samples. Halves go to the even neighbour: 1.5 and 2.5 samples both
  // become 2, or about 41.67 microseconds. Equal units return the value untouched, so 7.25 samples
  // stay 7.25.
  const TCase cases[] = {
      {10, edu_ms, edu_samples, 480},    {10, edu_ms, edu_s, 0.01},       {10, edu_ms, edu_mks, 10000},
      {480, edu_samples, edu_ms, 10},    {1.5, edu_samples, edu_mks, 2 / 0.048},
      {2.5, edu_samples, edu_mks, 2 / 0.048},  {0.5, edu_s, edu_samples, 24000},
      {31.25, edu_mks, edu_samples, 2},  // 1.5 samples: to the even neighbour
      {2500, edu_mks, edu_ms, 2.5},      {7.25, edu_samples, edu_samples, 7.25},
  };
  for (const TCase& k : cases)
    EXPECT_NEAR(d->Convert(k.Value, k.From, k.To), k.Expected, 1e-12 * std::max(1.0, std::fabs(k.Expected)))
        << k.Value << " " << int(k.From) << " -> " << int(k.To);
  try {
    // 4 is the first value after the four units. Source and target are reported with different
    // messages, so both sides are tried.
    d->Convert(1, static_cast<TElectronicsDelayUnit>(4), edu_ms);
    ADD_FAILURE() << "no exception";
  } catch (const EkyxCaseExpressionNotHandled& e) {
    EXPECT_NE(e.Message().find("Convert"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("Invalid \"From\" type"), std::string::npos) << e.Message();
  }
  try {
    d->Convert(1, edu_ms, static_cast<TElectronicsDelayUnit>(4));
    ADD_FAILURE() << "no exception";
  } catch (const EkyxCaseExpressionNotHandled& e) {
    EXPECT_NE(e.Message().find("Invalid \"To\" type"), std::string::npos) << e.Message();
  }
}

TEST(ElectronicsDelay, SettingLimitsAndRateChanges) {
  TDelayPtr d = DelayMake();
  EXPECT_EQ(d->Value(), 0);
  EXPECT_EQ(d->ValueUnit(), edu_ms);
  TSpeedOfSoundTestCounter values;
  d->ChangeNotificationsGet()->Add({"Value"}, TNotifyEvent::Of(&values, &TSpeedOfSoundTestCounter::Changed));
  d->ValueSet(1000);
  EXPECT_EQ(d->Value(), 999);
  d->ValueAsSet(edu_s, -1);
  EXPECT_EQ(d->Value(), 0);
  // 100000 samples are about 2083 ms, so the limit applies after the conversion.
  d->ValueAsSet(edu_samples, 100000);
  EXPECT_EQ(d->Value(), 999);
  EXPECT_EQ(values.Count, 3);
  // NaN is ignored: the value stays and no listener is called, so the count remains at the three
  // real changes.
  d->ValueSet(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(d->Value(), 999);
  EXPECT_EQ(values.Count, 3);

  d->ValueSet(10);
  EXPECT_EQ(d->ValueAsGet(edu_samples), 480);
  // The milliseconds are what is stored. Doubling the rate leaves them at 10 and doubles the
  // samples from 480 to 960.
  d->SampleRateSet(96000);
  EXPECT_EQ(d->Value(), 10);
  EXPECT_EQ(d->ValueAsGet(edu_samples), 960);
  EXPECT_EQ(d->ValueAsGet(edu_mks), 10000);
}

TEST(ElectronicsDelay, ComparisonsFallOnWholeSamples) {
  TDelayPtr d = DelayMake();
  d->ValueSet(10);
  EXPECT_TRUE(d->IsEqualTo(10.01, edu_ms));   // 480.48 -> 480
  EXPECT_FALSE(d->IsEqualTo(10.02, edu_ms));  // 480.96 -> 481
  EXPECT_TRUE(d->IsEqualTo(480, edu_samples));
  EXPECT_TRUE(d->IsEqualTo(0.01, edu_s));
  TDelayPtr other = DelayMake();
  other->ValueSet(10.01);
  EXPECT_TRUE(d->IsEqualTo(other.get()));
  other->ValueSet(10.02);
  EXPECT_FALSE(d->IsEqualTo(other.get()));
  EXPECT_FALSE(d->IsEqualTo(nullptr));
  // The other delay's rate does not count: its milliseconds do.
  other->ValueSet(10);
  other->SampleRateSet(8000);
  EXPECT_TRUE(d->IsEqualTo(other.get()));

  EXPECT_FALSE(d->IsDefault());
  EXPECT_FALSE(d->IsZero());
  // 10 microseconds are 0.48 samples, which round to 0. The delay counts as zero although a small
  // value was set.
  d->ValueAsSet(edu_mks, 10);  // under half a sample
  EXPECT_TRUE(d->IsDefault());
  EXPECT_TRUE(d->IsZero());
  d->ValueSet(5);
  d->Reset();
  EXPECT_EQ(d->Value(), 0);
}

TEST(ElectronicsDelay, NumberFormats) {
  TDelayPtr d = DelayMake();
  EXPECT_EQ(d->ValueFormatGet(edu_samples), "#0.");  // 47952 samples
  EXPECT_EQ(d->ValueFormatGet(edu_s), "#0.0000");
  EXPECT_EQ(d->ValueFormatGet(edu_ms), "#0.000");
  EXPECT_EQ(d->ValueFormatGet(edu_mks), "#0");
  d->SampleRateSet(192000);  // 191808 samples: six digits for a budget of five
  EXPECT_EQ(d->ValueFormatGet(edu_samples), "#0.0");
  EXPECT_THROW(d->ValueFormatGet(static_cast<TElectronicsDelayUnit>(4)), EAssertionFailed);
  EXPECT_EQ(ElectronicsDelayNumberFormatGet(0, 3), "#0.000");
  EXPECT_EQ(ElectronicsDelayNumberFormatGet(0.5, 3), "#0.000");
  // The sign takes no digit: 999 uses three of the six, leaving three decimals. Zero, fractions
  // below one and infinity leave the whole budget to the decimals.
  EXPECT_EQ(ElectronicsDelayNumberFormatGet(-999, 6), "#0.000");
  EXPECT_EQ(ElectronicsDelayNumberFormatGet(std::numeric_limits<double>::infinity(), 2), "#0.00");
}

TEST(ElectronicsDelay, FilesHoldMillisecondsAndLoadsAreLimited) {
  TDelayPtr d = DelayMake();
  // A delay with its initial values writes nothing.
  EXPECT_EQ(SpeedOfSoundTestSaved(d.get()), "");
  d->ValueSet(12.5);
  d->SampleRateSet(44100);
  EXPECT_EQ(SpeedOfSoundTestSaved(d.get()), "SampleRate=44100\nValue=12.5\n");

  struct TCase {
    const char* File;
    uint32_t Rate;
    double Milliseconds;
  };
  const TCase cases[] = {
      {"SampleRate=44100\nValue=12.5\n", 44100, 12.5},
      // A rate of 0 would turn samples into infinities and NaN.
      {"SampleRate=0\nValue=10\n", 48000, 10},
      {"Value=5000\n", 48000, 999},
      {"Value=-1\n", 48000, 0},
      {"Value=NAN\n", 48000, 0},
      {"Value=INF\nSampleRate=96000\n", 96000, 999},
  };
  for (const TCase& c : cases) {
    TDelayPtr loaded = DelayMake();
    TSpeedOfSoundTestCounter changes;
    loaded->ChangeNotificationsGet()->Add({}, TNotifyEvent::Of(&changes, &TSpeedOfSoundTestCounter::Changed));
    ASSERT_NO_THROW(SpeedOfSoundTestFileLoad(loaded.get(), c.File)) << c.File;
    // Loading calls no listener, even when a loaded value had to be limited.
    EXPECT_EQ(changes.Count, 0) << c.File;
    EXPECT_EQ(loaded->SampleRate(), c.Rate) << c.File;
    EXPECT_EQ(loaded->Value(), c.Milliseconds) << c.File;
    // 12.5 ms at 44100 are 551.25 samples, so 551 is expected; nearbyint rounds halves to even by
    // default, as the conversion does.
    EXPECT_EQ(loaded->Convert(c.Milliseconds, edu_ms, edu_samples), std::nearbyint(c.Milliseconds * c.Rate / 1000))
        << c.File;
    EXPECT_TRUE(std::isfinite(loaded->Convert(3, edu_samples, edu_ms))) << c.File;
  }
}

TEST(ElectronicsDelay, ModuleRegistration) {
  ASSERT_TRUE(ModuleTestRegisterAndStart("ElectronicsDelay", &ElectronicsDelay_UnitRegister));
  // Keys, English texts and captions are matched by position, so the three must keep the same
  // order.
  const char* const keys[] = {"SElectronicsDelayUnit_samples", "SElectronicsDelayUnit_s", "SElectronicsDelayUnit_ms",
                              "SElectronicsDelayUnit_mks"};
  const char* const english[] = {"samples", "s", "ms", "µs"};
  for (size_t i = 0; i < 4; ++i) {
    const std::string shown = ModuleTestTextShown(keys[i], english[i], std::string("x") + english[i],
                                                  [i] { return *ElectronicsDelayUnitCaptions()[i]; });
    EXPECT_EQ(shown, std::string("x") + english[i]);
  }
}

}  // namespace
}  // namespace kyx
