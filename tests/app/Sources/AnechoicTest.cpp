/*
 * Tests a pair of parts, a pretriggering delay and a time window, that keep separate times but one
 * common sample rate. A rate set on either part is passed to the other, and when a file gives two
 * rates the window's is taken. Comparing, copying and saving take in both parts, and setting the
 * window copies into the existing part instead of replacing it. The last test checks how this
 * module and its neighbours are registered.
 */
#include "app/Sources/Anechoic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "app/Sources/kyxSources_Registration.h"
#include "tests/app/Sources/ModuleTestRegistration.h"
#include "tests/app/Sources/SpeedOfSoundTestSupport.h"

namespace kyx {
namespace {

using TAnechoicPtr = std::unique_ptr<TAnechoic>;

TAnechoicPtr AnechoicMake() { return TAnechoicPtr(Create<TAnechoic>(nullptr)); }

TEST(Anechoic, DefaultsAreNotWritten) {
  TAnechoicPtr a = AnechoicMake();
  EXPECT_EQ(a->Pretriggering()->Value(), 40);
  EXPECT_EQ(a->TimeWindow()->Value(), 3);
  EXPECT_EQ(a->Pretriggering()->SampleRate(), 48000u);
  EXPECT_EQ(a->TimeWindow()->SampleRate(), 48000u);
  EXPECT_EQ(SpeedOfSoundTestSaved(a.get()), "");
  a->Pretriggering()->ValueSet(20);
  a->TimeWindow()->ValueSet(5);
  EXPECT_EQ(SpeedOfSoundTestSaved(a.get()), "Pretriggering.Value=20.0\nTimeWindow.Value=5.0\n");
  a->Pretriggering()->ValueSet(40);
  a->TimeWindow()->ValueSet(3);
  EXPECT_EQ(SpeedOfSoundTestSaved(a.get()), "");
}

TEST(Anechoic, ThePartsShareOneSampleRate) {
  TAnechoicPtr a = AnechoicMake();
  a->TimeWindow()->SampleRateSet(44100);
  EXPECT_EQ(a->Pretriggering()->SampleRate(), 44100u);
  a->Pretriggering()->SampleRateSet(96000);
  EXPECT_EQ(a->TimeWindow()->SampleRate(), 96000u);
  // Both keep their times.
  EXPECT_EQ(a->Pretriggering()->Value(), 40);
  EXPECT_EQ(a->TimeWindow()->Value(), 3);
  // The times stay and the sample counts follow the rate: at 96000 Hz, 40 ms is 3840 samples and 3
  // ms is 288.
  EXPECT_EQ(a->Pretriggering()->ValueAsGet(edu_samples), 3840);
  EXPECT_EQ(a->TimeWindow()->ValueAsGet(adu_samples), 288);
}

TEST(Anechoic, SettersCopyAndComparisons) {
  TAnechoicPtr a = AnechoicMake();
  TAnechoicPtr b = AnechoicMake();
  EXPECT_TRUE(a->IsEqualTo(b.get()));
  EXPECT_FALSE(a->IsEqualTo(nullptr));
  b->Pretriggering()->ValueSet(40.01);  // the same sample at 48000 Hz
  // Pretriggering compares by whole samples: 40.01 ms is 1920.48 samples and rounds to the same
  // 1920 as 40 ms, while 41 ms is 1968.
  EXPECT_TRUE(a->IsEqualTo(b.get()));
  b->Pretriggering()->ValueSet(41);
  EXPECT_FALSE(a->IsEqualTo(b.get()));
  b->Pretriggering()->ValueSet(40);
  b->TimeWindow()->ValueAsSet(adu_m, 2);
  EXPECT_FALSE(a->IsEqualTo(b.get()));

  std::unique_ptr<TAcousticalDistance> window(Create<TAcousticalDistance>(nullptr));
  window->ValueSet(7);
  window->SampleRateSet(44100);
  TAcousticalDistance* own = a->TimeWindow();
  a->TimeWindowSet(window.get());
  EXPECT_EQ(a->TimeWindow(), own);
  EXPECT_EQ(own->Value(), 7);
  // The copied rate reaches the pretriggering too.
  EXPECT_EQ(a->Pretriggering()->SampleRate(), 44100u);

  std::unique_ptr<TElectronicsDelay> delay(Create<TElectronicsDelay>(nullptr));
  delay->ValueSet(25);
  // The delay gets the 44100 Hz that the window copy has already brought to both parts, so the
  // setter below changes the time alone.
  delay->SampleRateSet(44100);
  a->PretriggeringSet(delay.get());
  EXPECT_EQ(a->Pretriggering()->Value(), 25);
  // The source is changed after the copy to show that the two are not linked.
  delay->ValueSet(30);
  EXPECT_EQ(a->Pretriggering()->Value(), 25);

  TAnechoicPtr c = AnechoicMake();
  c->Assign(a.get());
  EXPECT_TRUE(c->IsEqualTo(a.get()));
  EXPECT_EQ(SpeedOfSoundTestSaved(c.get()), SpeedOfSoundTestSaved(a.get()));
}

TEST(Anechoic, LoadsKeepTheRatesTogetherAndLimitTheParts) {
  struct TCase {
    const char* File;
    uint32_t Rate;
    double Pretriggering, Window;
  };
  // Each part is limited by its own rule: an infinite window ends at 180 m, about 523.27 ms, and a
  // NaN pretriggering at 0. A rate of 0 in both parts gives 48000.
  const TCase cases[] = {
      {"Pretriggering.SampleRate=44100\nPretriggering.Value=20\nTimeWindow.SampleRate=44100\nTimeWindow.Value=5\n",
       44100, 20, 5},
      // A file written by hand with two rates: the window's counts.
      {"TimeWindow.SampleRate=96000\n", 96000, 40, 3},
      {"Pretriggering.SampleRate=96000\n", 48000, 40, 3},
      {"Pretriggering.SampleRate=0\nTimeWindow.SampleRate=0\nPretriggering.Value=NAN\nTimeWindow.Value=INF\n", 48000,
       0, 180000 / 343.9908361483688},
      {"Pretriggering.Value=-5\nTimeWindow.Value=-5\n", 48000, 0, 0},
  };
  for (const TCase& c : cases) {
    TAnechoicPtr a = AnechoicMake();
    ASSERT_NO_THROW(SpeedOfSoundTestFileLoad(a.get(), c.File)) << c.File;
    EXPECT_EQ(a->Pretriggering()->SampleRate(), c.Rate) << c.File;
    EXPECT_EQ(a->TimeWindow()->SampleRate(), c.Rate) << c.File;
    EXPECT_EQ(a->Pretriggering()->Value(), c.Pretriggering) << c.File;
    EXPECT_NEAR(a->TimeWindow()->Value(), c.Window, 1e-9) << c.File;
  }
}

TEST(Anechoic, ModulesRegisterInTheProgramsOrder) {
  Anechoic_UnitRegister();
  Anechoic_UnitRegister();
  const TkyxUnitEntry* entry = ModuleTestEntryFind("Anechoic");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->GroupID(), 2);
  EXPECT_FALSE(entry->IgnoreExceptions());

  // Anechoic is already registered when the whole group is, yet its ID must still be the last of
  // the five.
  kyxSources_Register();
  std::vector<int32_t> ids;
  for (const char* name : {"Soundcards", "SpeedOfSound", "AcousticalDistance", "ElectronicsDelay", "Anechoic"}) {
    const TkyxUnitEntry* e = ModuleTestEntryFind(name);
    ASSERT_NE(e, nullptr);
    ids.push_back(e->ID());
  }
  // Sorted IDs without equal neighbours are strictly ascending, so the two checks together also
  // rule out modules sharing an ID.
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

}  // namespace
}  // namespace kyx
