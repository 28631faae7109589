// Generator base, properties, tone, sweep, square-wave and silence generators.

#include "lib/DSP/kyxSignalGenerators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxTypes.h"
#include "lib/DSP/kyxSignalGenerator_CosineBurst.h"
#include "lib/DSP/kyxSignalGenerator_MLS.h"
#include "lib/DSP/kyxSignalGenerator_Silence.h"
#include "lib/DSP/kyxSignalGenerator_Sine.h"
#include "lib/DSP/kyxSignalGenerator_SineSweep.h"
#include "lib/DSP/kyxSignalGenerator_SquareWave.h"
#include "platform/rtl/Exceptions.h"
#include "tests/lib/Math/kyxMathUtilsTestSupport.h"

namespace kyx {
namespace {

// Writes a fixed value: lets the base's own behaviour be seen.
class TConstGenerator : public TkyxSignalGeneratorBase {
public:
  // Tests change this between blocks to feed chosen inputs to the base.
  double Value = 0.5;

protected:
  // Writes the raw values and nothing else. Counting the samples and rounding them to the bit
  // depth happen in the base's SamplesGet, so whatever the tests see beyond Value comes from
  // there.
  void SamplesGenerate(double* ASamples, uint32_t ACount) override {
    for (uint32_t i = 0; i < ACount; ++i) ASamples[i] = Value;
  }
};

// Records the property names a notifying object announces.
class TChangeRecorder : public TObject {
public:
  // Kept in the order of arrival, which lets tests check the order of announcements too.
  std::vector<std::string> Names;
  bool Freed = false;

  void Changed(TObject*, TObject*, TObject*, const std::string& APropertyName) { Names.push_back(APropertyName); }
  void ObjectFreed(TObject*) { Freed = true; }
  // Registers a callback that points at this recorder. The tests declare it after the observed
  // object, so it is destroyed first and must be removed from the object's list before the test
  // ends.
  void Observe(TkyxPersistent* AObject) {
    AObject->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(this, &TChangeRecorder::Changed));
  }
};

template <class T>
std::unique_ptr<T> Make() {
  return std::unique_ptr<T>(Create<T>());
}

std::vector<double> GeneratorsFill(TkyxSignalGeneratorBase& AGenerator, uint32_t ACount, bool ABitRateApply = false) {
  // The prefill of -99 makes any sample the generator fails to write show up in a comparison.
  std::vector<double> samples(ACount, -99.0);
  AGenerator.SamplesGet(samples.data(), ACount, ABitRateApply);
  return samples;
}

// The generator's own properties after changes, taken over.
template <class F>
void Configure(TkyxSignalGeneratorBase& AGenerator, F AChange) {
  AChange(*AGenerator.PropertiesGet());
  // Passing the generator its own properties is allowed; it takes the values over and keeps the
  // object.
  AGenerator.PropertiesUpdate(AGenerator.PropertiesGet());
}

// --- Properties ----------------------------------------------------------------------

TEST(kyxSignalGeneratorProperties, DefaultsAfterConstruction) {
  auto p = Make<TkyxSignalGeneratorProperties>();
  EXPECT_EQ(p->SampleRateGet(), 44100.0);
  EXPECT_EQ(p->SampleCount(), 44100u);
  // Half the default sample rate, the highest frequency it can carry.
  EXPECT_EQ(p->EndingFrequency(), 22050.0);
  EXPECT_EQ(p->StartingFrequency(), 20.0);
  EXPECT_EQ(p->Frequency(), 1000.0f);
  EXPECT_EQ(p->Volume(), 1.0);
  EXPECT_EQ(p->VolumeFrom(), 1.0);
  EXPECT_EQ(p->VolumeTo(), 1.0);
  EXPECT_EQ(p->VolumeStep(), 0.0);
  EXPECT_EQ(p->DutyCycle(), 0.5);
  EXPECT_EQ(p->DutyCycleNegativeLevel(), kyxdcnlInverted);
  EXPECT_EQ(p->CosBurst_BaseFrequency(), 50.0);
  EXPECT_EQ(p->CosBurst_FrequencyRatio(), 5);
  EXPECT_EQ(p->MultiSineComponentCount(), 10);
  EXPECT_EQ(p->Phase__rad(), 0.0);
  EXPECT_EQ(p->ZUQSignalKind(), kyxzuqskBMH);
  EXPECT_EQ(p->BitsPerSample(), 0);
  EXPECT_EQ(p->SilenceSampleCount(), 0u);
  EXPECT_EQ(p->SineSweepType(), kyxssLinear);
  EXPECT_EQ(p->FrequencyChangeDirection(), kyxfcdLowToHigh);
  EXPECT_FALSE(p->Rectangular());
  EXPECT_FALSE(p->VolumeStepPeriodic());
}

TEST(kyxSignalGeneratorProperties, SampleRateIsWholeHertzAndAnnouncedOnlyWhenItChanges) {
  auto p = Make<TkyxSignalGeneratorProperties>();
  TChangeRecorder recorder;
  recorder.Observe(p.get());
  // Rounded to 48000 before it is stored.
  p->SampleRateSet(48000.4);
  EXPECT_EQ(p->SampleRateGet(), 48000.0);
  EXPECT_EQ(recorder.Names, std::vector<std::string>({"SampleRate"}));
  p->SampleRateSet(48000);
  // 47999.6 rounds to 48000 as well, so neither this call nor the one before changes anything and
  // no name is added.
  p->SampleRateSet(47999.6);
  EXPECT_EQ(recorder.Names.size(), 1u);
  // Halves go to the even neighbour.
  p->SampleRateSet(44100.5);
  EXPECT_EQ(p->SampleRateGet(), 44100.0);
  // Zero is accepted and announced as the third change, yet it reads back as the default 44100.
  // Negative values and NaN are refused instead.
  p->SampleRateSet(0);
  EXPECT_EQ(p->SampleRateGet(), 44100.0);
  EXPECT_EQ(recorder.Names.size(), 3u);
  EXPECT_THROW(p->SampleRateSet(-1), ERangeError);
  EXPECT_THROW(p->SampleRateSet(std::nan("")), ERangeError);
  p->PropertyChangeNotificationRemove(&recorder);
}

TEST(kyxSignalGeneratorProperties, SettersAnnounceRealChangesOnly) {
  auto p = Make<TkyxSignalGeneratorProperties>();
  TChangeRecorder recorder;
  recorder.Observe(p.get());
  // 1000 is the default already, so nothing is announced.
  p->FrequencySet(1000);
  // Changing BitsPerSample or MultiSineComponentCount sends no notification, although the values
  // do change from 0 to 16 and from 10 to 3.
  p->BitsPerSampleSet(16);
  p->MultiSineComponentCountSet(3);
  p->FrequencySet(997);
  p->Phase__radSet(0.25);
  p->SineSweepTypeSet(kyxssExponential);
  p->SineSweepTypeSet(kyxssExponential);
  EXPECT_EQ(recorder.Names, std::vector<std::string>({"Frequency", "Phase__rad", "SineSweepType"}));
  p->PropertyChangeNotificationRemove(&recorder);
}

TEST(kyxSignalGeneratorProperties, AssignCopiesEverythingAndAnnouncesWhatDiffers) {
  auto source = Make<TkyxSignalGeneratorProperties>();
  auto dest = Make<TkyxSignalGeneratorProperties>();
  source->Phase__radSet(1.5);
  source->BitsPerSampleSet(24);
  source->SampleRateSet(96000);
  source->VolumeStepPeriodicSet(true);
  TChangeRecorder recorder;
  recorder.Observe(dest.get());
  dest->Assign(source.get());
  EXPECT_EQ(dest->Phase__rad(), 1.5);
  EXPECT_EQ(dest->BitsPerSample(), 24);
  EXPECT_EQ(dest->SampleRateGet(), 96000.0);
  EXPECT_TRUE(dest->VolumeStepPeriodic());
  // The order is that of Assign, not that of the setter calls above, where the phase came first.
  // BitsPerSample is copied but missing here, because its changes are silent.
  EXPECT_EQ(recorder.Names, std::vector<std::string>({"SampleRate", "Phase__rad", "VolumeStepPeriodic"}));
  dest->PropertyChangeNotificationRemove(&recorder);

  auto generator = Make<TkyxSignalGenerator_Sine>();
  // A generator is not a properties object, so it cannot be the target.
  EXPECT_THROW(source->AssignTo(generator.get()), EInvalidCast);
}

// --- Base ------------------------------------------------------------------------------

TEST(kyxSignalGeneratorBase, SamplesProcessedCountsUntilReset) {
  TConstGenerator g;
  GeneratorsFill(g, 960);
  GeneratorsFill(g, 960);
  EXPECT_EQ(g.SamplesProcessed(), 1920);
  // An empty block is allowed and leaves the count alone.
  GeneratorsFill(g, 0);
  EXPECT_EQ(g.SamplesProcessed(), 1920);
  g.Reset();
  EXPECT_EQ(g.SamplesProcessed(), 0);
}

// The base takes its period from SampleCount and reads it on each call, so no PropertiesUpdate is
// needed between the changes.
TEST(kyxSignalGeneratorBase, PeriodFromTheSampleCount) {
  TConstGenerator g;
  g.PropertiesGet()->SampleRateSet(48000);
  g.PropertiesGet()->SampleCountSet(48000);
  EXPECT_EQ(g.PeriodDuration_samplesGet(), 48000);
  EXPECT_EQ(g.PeriodDuration_msGet(), 1000.0);
  g.PropertiesGet()->SampleCountSet(4194303);
  // 4194303 / 48 is exactly 87381.3125; the result is not rounded to whole milliseconds.
  EXPECT_EQ(g.PeriodDuration_msGet(), 87381.3125);
  // This is 2^31, one more than a signed 32-bit sample count can hold.
  g.PropertiesGet()->SampleCountSet(0x80000000u);
  EXPECT_THROW(g.PeriodDuration_samplesGet(), ERangeError);
}

TEST(kyxSignalGeneratorBase, PeriodRuleRoundsFractionsAboveFourTenthsUp) {
  EXPECT_EQ(TkyxSignalGeneratorBase::PeriodSamplesOf(44100, 1.0), 44);     // 44.1
  // Ordinary rounding would give 44 here; the fraction 0.41 lies just above the limit of 0.4.
  EXPECT_EQ(TkyxSignalGeneratorBase::PeriodSamplesOf(1000, 44.41), 45);    // 44.41
  EXPECT_EQ(TkyxSignalGeneratorBase::PeriodSamplesOf(1000, 44.0), 44);
  EXPECT_EQ(TkyxSignalGeneratorBase::PeriodSamplesOf(44100.4, 100), 4410);  // the rate is rounded first
  EXPECT_EQ(TkyxSignalGeneratorBase::PeriodSamplesOf(48000, 20), 960);
  // 48000 Hz over 1e9 ms are 4.8e10 samples, too many for 32 bits.
  EXPECT_THROW(TkyxSignalGeneratorBase::PeriodSamplesOf(48000, 1e9), ERangeError);
}

TEST(kyxSignalGeneratorBase, OwnsOnlyThePropertiesItMade) {
  // Declared before the objects they watch, so they are destroyed after them and a late callback
  // still finds its recorder.
  TChangeRecorder ownedWatch, callerWatch;
  auto caller = Make<TkyxSignalGeneratorProperties>();
  FreeNotificationAddTo(caller.get(), TNotifyEvent::Of(&callerWatch, &TChangeRecorder::ObjectFreed));
  {
    TConstGenerator g;
    TkyxSignalGeneratorProperties* owned = g.PropertiesGet();
    EXPECT_EQ(g.PropertiesGet(), owned);
    FreeNotificationAddTo(owned, TNotifyEvent::Of(&ownedWatch, &TChangeRecorder::ObjectFreed));
    // The generator switches to the caller's object and frees the one it had made, so the pointer
    // owned must not be used from here on.
    g.PropertiesUpdate(caller.get());
    EXPECT_TRUE(ownedWatch.Freed);
    EXPECT_EQ(g.PropertiesGet(), caller.get());
    // Handing over the object already in use must not free it.
    g.PropertiesUpdate(caller.get());
  }
  // The generator is gone by now, and the caller's properties have outlived it.
  EXPECT_FALSE(callerWatch.Freed);
  EXPECT_EQ(caller->Volume(), 1.0);
  FreeNotificationRemoveFrom(caller.get(), &callerWatch);
}

TEST(kyxSignalGeneratorBase, VolumeGoesThroughTheProperties) {
  TConstGenerator g;
  g.VolumeSet(0.25);
  EXPECT_EQ(g.PropertiesGet()->Volume(), 0.25);
  EXPECT_EQ(g.VolumeGet(), 0.25);
}

// With q = 2^(bits - 1) - 1 a sample x becomes round(x * q) / q. For 0.5 at 16 bits that is
// 16383.5, rounded to 16384 and divided by 32767.
TEST(kyxSignalGeneratorBase, QuantisationRoundsToTheGridHalvesToEven) {
  TConstGenerator g;
  struct TCase {
    double In;
    int32_t Bits;
    double Out;
  };
  const TCase cases[] = {
      {0.5, 16, 16384.0 / 32767.0},  // 16383.5 -> 16384 (even)
      {1.0, 16, 1.0},
      {-1.0, 16, -1.0},
      {0.0, 16, 0.0},
      {1.5, 16, 49150.0 / 32767.0},  // beyond full scale: on the grid, not clipped (49150.5 -> even)
      {0.3, 24, std::nearbyint(0.3 * 8388607.0) / 8388607.0},
      {0.4, 2, 0.0},  // q = 1: the grid is −1, 0, 1
      {0.6, 2, 1.0},
      {0.123456, 0, 0.123456},
  };
  for (const TCase& c : cases) {
    g.Value = c.In;
    // Takes effect with the next block, without a PropertiesUpdate.
    g.PropertiesGet()->BitsPerSampleSet(c.Bits);
    EXPECT_EQ(GeneratorsFill(g, 3, true), std::vector<double>(3, c.Out)) << c.In << " " << c.Bits;
    // Without the flag the bit depth is ignored.
    EXPECT_EQ(GeneratorsFill(g, 1, false)[0], c.In);
  }
  // One bit would make q = 0 and leave nothing to divide by, and 54 is more than the 53
  // significant bits of a double.
  for (int32_t bits : {1, 54, -3}) {
    g.PropertiesGet()->BitsPerSampleSet(bits);
    EXPECT_THROW(GeneratorsFill(g, 1, true), ERangeError) << bits;
  }
}

TEST(kyxSignalGeneratorBase, ClassReferencesCreateGenerators) {
  std::unique_ptr<TkyxSignalGeneratorBase> g(
      TkyxSignalGeneratorBase::CreateOf(TkyxSignalGenerator_SquareWave::StaticClass()));
  EXPECT_EQ(g->ClassName(), "TkyxSignalGenerator_SquareWave");
  std::unique_ptr<TkyxSignalGeneratorBase> mls(
      TkyxSignalGeneratorBase::CreateOf(TkyxSignalGenerator_MLS::StaticClass()));
  // A maximum length sequence of order 12 has 2^12 - 1 = 4095 samples.
  EXPECT_EQ(mls->PeriodDuration_samplesGet(), 4095);
  // Neither class can serve as a generator: the first is the base itself and the second does not
  // descend from it.
  EXPECT_THROW(TkyxSignalGeneratorBase::CreateOf(TkyxSignalGeneratorBase::StaticClass()), EAssertionFailed);
  EXPECT_THROW(TkyxSignalGeneratorBase::CreateOf(TkyxSignalGeneratorProperties::StaticClass()), EAssertionFailed);
}

// --- Sine ---------------------------------------------------------------------------------

TEST(kyxSignalGenerator_Sine, DefaultToneAndPeriod) {
  auto g = Make<TkyxSignalGenerator_Sine>();
  g->PropertiesUpdate(g->PropertiesGet());
  // Spans almost 22 cycles of 44.1 samples, so an error that builds up along the block would show.
  const std::vector<double> s = GeneratorsFill(*g, 960);
  for (size_t n = 0; n < s.size(); ++n)
    ASSERT_NEAR(s[n], std::sin(2.0 * M_PI * 1000.0 / 44100.0 * n), 1e-12) << n;
  EXPECT_EQ(g->PeriodDuration_msGet(), 1.0);
  // The duration in milliseconds is exact, but 44.1 samples are brought to 44 by the base's period
  // rule.
  EXPECT_EQ(g->PeriodDuration_samplesGet(), 44);
}

TEST(kyxSignalGenerator_Sine, StartPhaseVolumeAndRestartOnUpdate) {
  auto g = Make<TkyxSignalGenerator_Sine>();
  Configure(*g, [](TkyxSignalGeneratorProperties& p) {
    p.Phase__radSet(M_PI / 2);
    p.VolumeSet(0.5);
    p.SampleRateSet(48000);
    p.FrequencySet(750);
  });
  std::vector<double> s = GeneratorsFill(*g, 64);
  // The start phase is subtracted: sin(0 - pi/2) = -1, times the volume 0.5.
  EXPECT_NEAR(s[0], -0.5, 1e-15);
  for (size_t n = 0; n < s.size(); ++n) ASSERT_NEAR(s[n], 0.5 * std::sin(2 * M_PI * 750 / 48000 * n - M_PI / 2), 1e-13);
  // 48000 / 750 = 64, so the block above was exactly one cycle.
  EXPECT_EQ(g->PeriodDuration_samplesGet(), 64);

  // A new frequency taken over starts the sine again at its start phase.
  g->PropertiesGet()->FrequencySet(1500);
  g->PropertiesUpdate(g->PropertiesGet());
  s = GeneratorsFill(*g, 16);
  for (size_t n = 0; n < s.size(); ++n) ASSERT_NEAR(s[n], 0.5 * std::sin(2 * M_PI * 1500 / 48000 * n - M_PI / 2), 1e-13);
  // Reset as well.
  GeneratorsFill(*g, 5);
  // Brings the oscillator back to its start phase from the middle of a cycle.
  g->Reset();
  EXPECT_NEAR(GeneratorsFill(*g, 1)[0], -0.5, 1e-15);
}

TEST(kyxSignalGenerator_Sine, BlocksJoinWithoutSeams) {
  auto whole = Make<TkyxSignalGenerator_Sine>();
  auto parts = Make<TkyxSignalGenerator_Sine>();
  for (auto* g : {whole.get(), parts.get()})
    Configure(*g, [](TkyxSignalGeneratorProperties& p) { p.FrequencySet(1234.5f); });
  const std::vector<double> expected = GeneratorsFill(*whole, 960);
  std::vector<double> joined;
  // The sizes add up to 960, the length of the reference block.
  for (uint32_t size : {1u, 95u, 64u, 800u}) {
    const std::vector<double> part = GeneratorsFill(*parts, size);
    joined.insert(joined.end(), part.begin(), part.end());
  }
  // Exact equality: the oscillator has to advance in the same way wherever the blocks are cut.
  EXPECT_EQ(joined, expected);
  EXPECT_EQ(parts->SamplesProcessed(), 960);
}

TEST(kyxSignalGenerator_Sine, OwnOscillatorPropertiesBypassTheProperties) {
  auto g = Make<TkyxSignalGenerator_Sine>();
  // These two setters act on the oscillator directly and leave the properties at 1000 Hz.
  g->SampleRateSet(8000);
  g->FrequencySet(2000);
  EXPECT_EQ(g->SampleRate(), 8000);
  EXPECT_EQ(g->Frequency(), 2000);
  EXPECT_EQ(g->PropertiesGet()->Frequency(), 1000.0f);
  // 8000 / 2000 gives four samples per cycle, which fall on 0, 1, 0 and -1.
  const std::vector<double> s = GeneratorsFill(*g, 4);
  EXPECT_NEAR(s[0], 0, 1e-15);
  EXPECT_NEAR(s[1], 1, 1e-15);
  EXPECT_NEAR(s[2], 0, 1e-15);
  EXPECT_NEAR(s[3], -1, 1e-15);
  // The oscillator refuses a rate of zero, whereas the properties accept it and read back 44100.
  EXPECT_THROW(g->SampleRateSet(0), EAssertionFailed);
}

// --- Cosine burst ---------------------------------------------------------------------------

TEST(kyxSignalGenerator_CosineBurst, HannBurstOfFiveCycles) {
  auto g = Make<TkyxSignalGenerator_CosineBurst>();
  g->PropertiesUpdate(g->PropertiesGet());
  // Five cycles at 50 Hz last 100 ms, 4410 samples at 44100 Hz.
  EXPECT_EQ(g->PeriodDuration_msGet(), 100.0);
  EXPECT_EQ(g->PeriodDuration_samplesGet(), 4410);
  const std::vector<double> s = GeneratorsFill(*g, 2 * 4410);
  EXPECT_EQ(s[0], 0.0);
  for (size_t n = 0; n < s.size(); ++n) {
    // The envelope completes one cycle per burst, 50 / 5 = 10 Hz, and so starts and ends each
    // period at zero.
    const double envelope = 0.5 * (1 - std::cos(2 * M_PI * 10.0 / 44100 * n));
    ASSERT_NEAR(s[n], envelope * std::sin(2 * M_PI * 50.0 / 44100 * n), 1e-11) << n;
  }
  // The envelope peaks at half the period: the largest sample lies there.
  size_t peak = 0;
  // Searches the first period only, since the second holds an equal peak.
  for (size_t n = 0; n < 4410; ++n)
    if (std::fabs(s[n]) > std::fabs(s[peak])) peak = n;
  // The carrier crosses zero at sample 2205, after five half cycles of 441 samples, so the largest
  // samples belong to the crests on either side. These lie about 220 samples away, hence the
  // tolerance, and the envelope there is still about 0.976, hence the limit of 0.95 below.
  EXPECT_NEAR(static_cast<double>(peak), 2205.0, 441.0 / 2);
  EXPECT_GT(std::fabs(s[peak]), 0.95);
  EXPECT_LE(std::fabs(s[peak]), 1.0);
}

// --- Sine sweep ------------------------------------------------------------------------------

const std::map<std::string, std::vector<double>>& SweepReference() {
  // Each name in the file leads to one column; "index" lists the sample positions the other
  // columns were taken at.
  return testing_mathutils::CountedReference("sweep_reference.txt");
}

// One sweep takes 1000 samples at 8000 Hz, which is 125 ms. The result already has its settings
// taken over and can be filled at once.
std::unique_ptr<TkyxSignalGenerator_SineSweep> Sweep(TkyxSineSweepType AType, TkyxFrequencyChangeDirection ADirection,
                                                     double AStart = 50, double AEnd = 3000, bool AInverse = false) {
  auto g = Make<TkyxSignalGenerator_SineSweep>();
  // Inverse belongs to the generator and not to its properties, so it is set separately, before
  // Configure.
  g->InverseSet(AInverse);
  Configure(*g, [&](TkyxSignalGeneratorProperties& p) {
    p.SampleRateSet(8000);
    p.SampleCountSet(1000);
    p.StartingFrequencySet(AStart);
    p.EndingFrequencySet(AEnd);
    p.SineSweepTypeSet(AType);
    p.FrequencyChangeDirectionSet(ADirection);
  });
  return g;
}

// Zero crossings in [AFrom, ATo): twice the cycles, a measure of the frequency there.
int32_t ZeroCrossings(const std::vector<double>& AValues, size_t AFrom, size_t ATo) {
  int32_t count = 0;
  // Starts one after AFrom because each sample is compared with the one before it; an empty range
  // counts 0. Zero is taken as positive. A 1000 Hz tone at 8000 Hz yields about 25 crossings in
  // 100 samples.
  for (size_t i = AFrom + 1; i < ATo; ++i)
    if ((AValues[i - 1] < 0) != (AValues[i] < 0)) ++count;
  return count;
}

struct TSweepCase {
  TkyxSineSweepType Type;
  // Serves both as the first part of the column name in the reference file and as the suffix of
  // the test name, so it may contain only characters that GoogleTest allows there.
  const char* Law;
};

class kyxSignalGenerator_SineSweepLaw : public ::testing::TestWithParam<TSweepCase> {};

TEST_P(kyxSignalGenerator_SineSweepLaw, MatchesScipyChirpInBothDirections) {
  const std::vector<double>& index = SweepReference().at("index");
  for (auto direction : {kyxfcdLowToHigh, kyxfcdHighToLow}) {
    // Builds the column name, for example "linear_LowToHigh".
    const std::string name =
        std::string(GetParam().Law) + (direction == kyxfcdLowToHigh ? "_LowToHigh" : "_HighToLow");
    const std::vector<double>& expected = SweepReference().at(name);
    auto g = Sweep(GetParam().Type, direction);
    // The positions in index must stay below this length, as they are used without a check.
    const std::vector<double> s = GeneratorsFill(*g, 1000);
    for (size_t i = 0; i < index.size(); ++i)
      ASSERT_NEAR(s[static_cast<size_t>(index[i])], expected[i], 1e-9) << name << " sample " << index[i];
  }
}

TEST_P(kyxSignalGenerator_SineSweepLaw, LowToHighFallsAndHighToLowRises) {
  // The direction as the generator has always played it: with the starting
  // frequency below the ending one, kyxfcdLowToHigh sweeps downwards.
  const auto falling = GeneratorsFill(*Sweep(GetParam().Type, kyxfcdLowToHigh), 1000);
  const auto rising = GeneratorsFill(*Sweep(GetParam().Type, kyxfcdHighToLow), 1000);
  // Near 3000 Hz, 100 samples hold about 75 zero crossings, and near 50 Hz about one, so the
  // factor of 4 leaves room for all three laws.
  EXPECT_GT(ZeroCrossings(falling, 0, 100), 4 * ZeroCrossings(falling, 900, 1000));
  EXPECT_LT(4 * ZeroCrossings(rising, 0, 100), ZeroCrossings(rising, 900, 1000));
  // Inverse swaps the ends.
  EXPECT_EQ(ZeroCrossings(GeneratorsFill(*Sweep(GetParam().Type, kyxfcdLowToHigh, 50, 3000, true), 1000), 0, 100),
            ZeroCrossings(rising, 0, 100));
}

TEST_P(kyxSignalGenerator_SineSweepLaw, RepeatsEveryPeriodWhateverTheBlocks) {
  auto g = Sweep(GetParam().Type, kyxfcdHighToLow);
  std::vector<double> s;
  // The 900 samples of the third block run from 334 to 1234 and so cross the end of the period;
  // together the blocks make two periods.
  for (uint32_t size : {333u, 1u, 900u, 766u}) {
    const std::vector<double> part = GeneratorsFill(*g, size);
    s.insert(s.end(), part.begin(), part.end());
  }
  ASSERT_EQ(s.size(), 2000u);
  // Equality without tolerance means that each period starts again from the same phase, with no
  // rounding carried over.
  for (size_t k = 0; k < 1000; ++k) ASSERT_EQ(s[k], s[k + 1000]) << k;
  EXPECT_EQ(g->PeriodDuration_samplesGet(), 1000);
  EXPECT_EQ(g->PeriodDuration_msGet(), 125.0);
}

// Runs the three parameterised tests once per law, nine in all, with the law as the suffix of the
// name.
INSTANTIATE_TEST_SUITE_P(Laws, kyxSignalGenerator_SineSweepLaw,
                         ::testing::Values(TSweepCase{kyxssLinear, "linear"},
                                           TSweepCase{kyxssLogariphmic, "logarithmic"},
                                           TSweepCase{kyxssExponential, "exponential"}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Law); });

TEST(kyxSignalGenerator_SineSweep, ExponentialIsTheNegatedLogarithmicForARisingSweep) {
  const auto logarithmic = GeneratorsFill(*Sweep(kyxssLogariphmic, kyxfcdHighToLow), 1000);
  const auto exponential = GeneratorsFill(*Sweep(kyxssExponential, kyxfcdHighToLow), 1000);
  // The two laws describe the same frequency course here and differ in sign.
  for (size_t k = 0; k < 1000; ++k) ASSERT_NEAR(exponential[k], -logarithmic[k], 1e-9) << k;
}

TEST(kyxSignalGenerator_SineSweep, HalfTheSampleRateDownToOneHertz) {
  // LowToHigh falls, so this starts at 4000 Hz, half the sample rate, and ends at 1 Hz.
  auto g = Sweep(kyxssLogariphmic, kyxfcdLowToHigh, 1, 4000);
  const auto s = GeneratorsFill(*g, 1000);
  // Falling: the first samples alternate at half the sample rate (a sine
  // sampled there keeps its sign only by rounding), the last hardly move.
  EXPECT_GT(ZeroCrossings(s, 0, 20), 10);
  // The last tenth runs at about 2 Hz and below, and its 12.5 ms are a small fraction of one
  // cycle.
  EXPECT_EQ(ZeroCrossings(s, 900, 1000), 0);
}

TEST(kyxSignalGenerator_SineSweep, AZeroEndStandsForAMicroRadianPerSecond) {
  for (auto type : {kyxssLinear, kyxssLogariphmic, kyxssExponential}) {
    const auto zero = GeneratorsFill(*Sweep(type, kyxfcdHighToLow, 0, 3000), 1000);
    // 1e-6 rad/s expressed in Hz. A true zero would leave the logarithm of the frequency ratio
    // without a finite value, so the generator puts this small value in its place.
    const auto tiny = GeneratorsFill(*Sweep(type, kyxfcdHighToLow, 1e-6 / 6.283185307179586, 3000), 1000);
    for (size_t k = 0; k < 1000; ++k) {
      ASSERT_TRUE(std::isfinite(zero[k])) << type << " " << k;
      ASSERT_NEAR(zero[k], tiny[k], 1e-9) << type << " " << k;
    }
  }
}

// The ratio of equal ends is 1 and its logarithm 0, which a general chirp formula would divide by;
// a plain sine has to come out instead.
TEST(kyxSignalGenerator_SineSweep, EqualEndsGiveASteadyTone) {
  for (auto type : {kyxssLogariphmic, kyxssExponential}) {
    const auto s = GeneratorsFill(*Sweep(type, kyxfcdHighToLow, 500, 500), 100);
    // The exponential law keeps its opposite sign for a constant frequency too.
    const double sign = type == kyxssExponential ? -1.0 : 1.0;
    for (size_t k = 0; k < s.size(); ++k) ASSERT_NEAR(s[k], sign * std::sin(2 * M_PI * 500 / 8000 * k), 1e-12);
  }
}

TEST(kyxSignalGenerator_SineSweep, RectangularWritesOnlyTheTwoLevels) {
  auto g = Sweep(kyxssLinear, kyxfcdHighToLow);
  // Set after the settings were taken over and without another update: Rectangular and Volume are
  // read when a block is filled.
  g->PropertiesGet()->RectangularSet(true);
  g->PropertiesGet()->VolumeSet(0.5);
  const auto square = GeneratorsFill(*g, 1000);
  const auto sine = GeneratorsFill(*Sweep(kyxssLinear, kyxfcdHighToLow), 1000);
  EXPECT_EQ(square[0], 0.5);  // sin 0 = 0 counts as positive
  // The level follows the sign of the ordinary sweep with the same settings.
  for (size_t k = 0; k < 1000; ++k) ASSERT_EQ(square[k], sine[k] < 0 ? -0.5 : 0.5) << k;
}

TEST(kyxSignalGenerator_SineSweep, InverseEnvelopeRisesSixDecibelsPerOctave) {
  // HighToLow with Inverse has the ends of LowToHigh without it.
  for (auto type : {kyxssLogariphmic, kyxssExponential, kyxssLinear}) {
    const auto plain = GeneratorsFill(*Sweep(type, kyxfcdLowToHigh), 1000);
    auto inverse = Sweep(type, kyxfcdHighToLow, 50, 3000, true);
    // Filling in two blocks checks that the envelope goes on from sample 600 and does not start
    // over.
    std::vector<double> shaped = GeneratorsFill(*inverse, 600);
    const auto rest = GeneratorsFill(*inverse, 400);
    shaped.insert(shaped.end(), rest.begin(), rest.end());
    // The sweep covers log2(60), about 5.9 octaves.
    const double octaves = std::log2(3000.0 / 50.0);
    for (size_t k = 0; k < 1000; ++k) {
      // A falling sweep (ωA = 3000 Hz): the logarithmic law takes
      // D = log2(ωlo/ωhi)/N and rises, the exponential law D = log2(ωA/ωB)/N
      // and falls; the linear law has no envelope.
      double gain = 1.0;
      // Six decibels are a factor of 10^(6/20) = 10^0.3 for each octave, so over the whole sweep
      // the gain grows from 1 to nearly 60.
      if (type == kyxssLogariphmic) gain = std::pow(10.0, 0.3 * octaves * k / 1000.0);
      if (type == kyxssExponential) gain = std::pow(10.0, -0.3 * octaves * k / 1000.0);
      // The tolerance is scaled by the gain, because the rounding error grows and shrinks with it.
      ASSERT_NEAR(shaped[k], plain[k] * gain, 1e-9 * gain) << type << " " << k;
    }
  }
}

TEST(kyxSignalGenerator_SineSweep, AnUnknownLawIsRefused) {
  auto g = Sweep(kyxssLinear, kyxfcdHighToLow);
  // No law has this value. The setter takes it without complaint, and the error appears when
  // samples are requested.
  g->PropertiesGet()->SineSweepTypeSet(static_cast<TkyxSineSweepType>(7));
  try {
    GeneratorsFill(*g, 4);
    FAIL();
  } catch (const EkyxCaseExpressionNotHandled& e) {
    // Looks for the text inside the message, so anything placed around it does not matter.
    EXPECT_NE(e.Message().find("SamplesGet: Invalid Sine Sweep Type"), std::string::npos) << e.Message();
  }
}

// --- Square wave ------------------------------------------------------------------------------

std::unique_ptr<TkyxSignalGenerator_SquareWave> Square(double AVolumeFrom = 1, double AVolumeTo = 1,
                                                       double AVolumeStep = 0, bool APeriodic = false) {
  // The defaults, with a step of 0, give a plain square wave without a volume staircase.
  auto g = Make<TkyxSignalGenerator_SquareWave>();
  Configure(*g, [&](TkyxSignalGeneratorProperties& p) {
    p.SampleRateSet(48000);
    p.FrequencySet(12000);  // four samples per period
    p.VolumeFromSet(AVolumeFrom);
    p.VolumeToSet(AVolumeTo);
    p.VolumeStepSet(AVolumeStep);
    p.VolumeStepPeriodicSet(APeriodic);
  });
  return g;
}

TEST(kyxSignalGenerator_SquareWave, DutyCycleTable) {
  auto g = Square();
  // The sample on the duty limit still counts as high: positions 0, 0.25 and 0.5 of the period are
  // high and 0.75 is low. With a duty cycle of 0.25, as below, two samples are high.
  EXPECT_EQ(GeneratorsFill(*g, 8), std::vector<double>({1, 1, 1, -1, 1, 1, 1, -1}));
  g->PropertiesGet()->VolumeSet(0.5);  // read at every block
  EXPECT_EQ(GeneratorsFill(*g, 4), std::vector<double>({0.5, 0.5, 0.5, -0.5}));

  g->PropertiesGet()->DutyCycleNegativeLevelSet(kyxdcnlZero);
  g->PropertiesGet()->DutyCycleSet(0.25);
  // Copied values change only with the next PropertiesUpdate.
  EXPECT_EQ(GeneratorsFill(*g, 4), std::vector<double>({0.5, 0.5, 0.5, -0.5}));
  g->PropertiesUpdate(g->PropertiesGet());
  // With kyxdcnlZero the low part is 0 instead of the negated volume.
  EXPECT_EQ(GeneratorsFill(*g, 8), std::vector<double>({0.5, 0.5, 0, 0, 0.5, 0.5, 0, 0}));
  EXPECT_EQ(g->PeriodDuration_samplesGet(), 4);
}

TEST(kyxSignalGenerator_SquareWave, VolumeStaircase) {
  const std::vector<double> wave = {1, 1, 1, -1};
  struct TCase {
    double From, To, Step;
    bool Periodic;
    std::vector<double> Levels;  // one per square-wave period
  };
  // The level is held for one whole period and then moves by the step, with the last move cut off
  // at VolumeTo: 0, 0.4, 0.8, 1. Without the periodic flag it stays there. With it, the same
  // levels are walked back, so 1 is followed by 0.8 and not by 0.6.
  const TCase cases[] = {
      {0, 1, 0.25, false, {0, 0.25, 0.5, 0.75, 1, 1, 1, 1, 1, 1, 1}},
      {0, 1, 0.25, true, {0, 0.25, 0.5, 0.75, 1, 0.75, 0.5, 0.25, 0, 0.25, 0.5}},
      {1, 0, -0.3, false, {1, 0.7, 0.4, 0.1, 0, 0, 0, 0, 0, 0, 0}},
      {0, 1, 0.4, true, {0, 0.4, 0.8, 1, 0.8, 0.4, 0, 0.4, 0.8, 1, 0.8}},
      // A step within 1e-12 of zero: no staircase.
      {0, 1, 1e-13, false, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const TCase& c : cases) {
    auto g = Square(c.From, c.To, c.Step, c.Periodic);
    // Four samples for each expected level, 44 in total.
    const std::vector<double> s = GeneratorsFill(*g, static_cast<uint32_t>(4 * c.Levels.size()));
    for (size_t period = 0; period < c.Levels.size(); ++period)
      for (size_t i = 0; i < 4; ++i)
        ASSERT_NEAR(s[4 * period + i], wave[i] * c.Levels[period], 1e-15)
            << c.From << ".." << c.To << " step " << c.Step << " period " << period;
  }
  auto g = Square(0, 1, 0.25, true);
  // The five levels from 0 to 1 take one square-wave period each, 5 * 4 = 20 samples.
  EXPECT_NEAR(g->PeriodDuration_msGet(), 5 * 1000.0 / 12000, 1e-12);
  EXPECT_EQ(g->PeriodDuration_samplesGet(), 20);
}

TEST(kyxSignalGenerator_SquareWave, ResetStartsTheStaircaseOver) {
  auto g = Square(0, 1, 0.5);
  // Three periods bring the level to 1, so a staircase that merely continued would not start at 0
  // again.
  GeneratorsFill(*g, 12);
  g->Reset();
  // The fourth sample is 0 times the negative half, and a negative zero compares equal to 0.
  EXPECT_EQ(GeneratorsFill(*g, 8), std::vector<double>({0, 0, 0, 0, 0.5, 0.5, 0.5, -0.5}));
}

// --- Silence wrapper -------------------------------------------------------------------------

TEST(kyxSignalGenerator_Silence, SignalThenSilenceWhateverTheBlockSize) {
  // The reference: the first 100 samples of a freshly started sine.
  auto reference = Make<TkyxSignalGenerator_Sine>();
  reference->PropertiesUpdate(reference->PropertiesGet());
  const std::vector<double> signal = GeneratorsFill(*reference, 100);

  // The sizes include single samples, blocks that end inside the signal or the silence, exactly
  // one period of 150, and blocks that span several periods.
  for (uint32_t block : {1u, 7u, 64u, 150u, 960u}) {
    TkyxSignalGenerator_Silence g(Create<TkyxSignalGenerator_Sine>());
    g.PropertiesGet()->SampleCountSet(100);
    g.PropertiesGet()->SilenceSampleCountSet(50);
    // Starts the wrapped sine with its settings taken over, as was done for the reference.
    g.PropertiesUpdate(g.PropertiesGet());
    EXPECT_EQ(g.PeriodDuration_samplesGet(), 150);
    EXPECT_EQ(g.SignalDuration__samples(), 100u);
    EXPECT_NEAR(g.PeriodDuration_msGet(), 150 * 1000.0 / 44100, 1e-12);
    std::vector<double> s;
    // Collects at least four periods; the last block may run past them, and the surplus is not
    // compared.
    while (s.size() < 4 * 150) {
      const std::vector<double> part = GeneratorsFill(g, block);
      s.insert(s.end(), part.begin(), part.end());
    }
    for (size_t k = 0; k < 4 * 150; ++k) {
      const size_t inPeriod = k % 150;
      // The sine has to start anew in each period. 100 samples are not a whole number of its
      // 44.1-sample cycles, so one that simply ran on would differ from the reference in the
      // second period.
      ASSERT_EQ(s[k], inPeriod < 100 ? signal[inPeriod] : 0.0) << "block " << block << " sample " << k;
    }
  }
}

TEST(kyxSignalGenerator_Silence, SignalLengthFallsBackToTheWrappedPeriod) {
  TkyxSignalGenerator_Silence g(Create<TkyxSignalGenerator_Sine>());
  // Zero means that no length is given, so the wrapped sine's own period of 44 samples is used;
  // with 6 of silence that makes 50.
  g.PropertiesGet()->SampleCountSet(0);
  g.PropertiesGet()->SilenceSampleCountSet(6);
  EXPECT_EQ(g.SignalDuration__samples(), 44u);
  EXPECT_EQ(g.PeriodDuration_samplesGet(), 50);
  // The wrapper keeps no settings of its own but hands out those of the generator inside, so a
  // change through either one reaches both.
  EXPECT_EQ(g.PropertiesGet(), g.Generator()->PropertiesGet());
}

TEST(kyxSignalGenerator_Silence, APeriodThatShrankBelowThePositionStartsAnew) {
  TkyxSignalGenerator_Silence g(Create<TkyxSignalGenerator_Sine>());
  g.PropertiesGet()->SampleCountSet(100);
  g.PropertiesGet()->SilenceSampleCountSet(50);
  g.PropertiesUpdate(g.PropertiesGet());
  // Leaves the position at 120, inside the silence of the 150-sample period.
  const std::vector<double> first = GeneratorsFill(g, 120);
  // The period is now 110 samples, less than the position of 120. Playback must go back to the
  // start of the signal and not read on from a place that no longer exists.
  g.PropertiesGet()->SilenceSampleCountSet(10);
  const std::vector<double> next = GeneratorsFill(g, 3);
  EXPECT_EQ(next, std::vector<double>(first.begin(), first.begin() + 3));
}

TEST(kyxSignalGenerator_Silence, NothingToRepeatGivesZeros) {
  TkyxSignalGenerator_Silence g(Create<TkyxSignalGenerator_MLS>());
  auto* mls = static_cast<TkyxSignalGenerator_MLS*>(g.Generator());
  // The refused order leaves the wrapped generator without a sequence to play.
  EXPECT_THROW(mls->Init(2), Exception);
  // The signal length now comes from the wrapped generator, and the silence is at its default of
  // 0, so the period is empty. The block must still be filled, with zeros in place of the -99 it
  // was prepared with.
  g.PropertiesGet()->SampleCountSet(0);
  EXPECT_EQ(GeneratorsFill(g, 5), std::vector<double>(5, 0.0));
}

TEST(kyxSignalGenerator_WrapperBase, NeedsAGenerator) {
  // The missing generator is refused in the constructor, before any other call could reach it.
  EXPECT_THROW({ TkyxSignalGenerator_Silence wrapper(nullptr); }, EAssertionFailed);
}

}  // namespace
}  // namespace kyx
