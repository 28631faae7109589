// The square-wave sequence generator: its period from frequency and sample
// rate, its samples against the base generator's own bit stream, and when it
// rebuilds or keeps its period.

#include "app/Sources/SignalGenerator_SquareWaveMLS.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "app/Sources/GeneratorSignalDefs.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

std::unique_ptr<TSignalGenerator_SquareWaveMLS> SqMLSMake(float AFrequency, double ASampleRate, double AVolume = 1) {
  std::unique_ptr<TSignalGenerator_SquareWaveMLS> g(Create<TSignalGenerator_SquareWaveMLS>());
  g->PropertiesGet()->FrequencySet(AFrequency);
  g->PropertiesGet()->SampleRateSet(ASampleRate);
  g->PropertiesGet()->VolumeSet(AVolume);
  return g;
}

// ACount samples, fetched in blocks of ABlock so fills end mid-bit and
// mid-period.
std::vector<double> SqMLSFill(TkyxSignalGeneratorBase& AGenerator, uint32_t ACount, uint32_t ABlock = 997) {
  std::vector<double> samples(ACount);
  for (uint32_t done = 0; done < ACount;) {
    const uint32_t n = std::min(ABlock, ACount - done);
    AGenerator.SamplesGet(samples.data() + done, n, false);
    done += n;
  }
  return samples;
}

// One period as the base generator's bit stream of ADegree gives it, each
// bit held ASamplesPerBit samples: +AVolume for 1, −AVolume for 0.
std::vector<double> SqMLSReference(TkyxMLSPolynomDegree ADegree, int32_t ASamplesPerBit, double AVolume) {
  std::unique_ptr<TkyxSignalGenerator_MLS> base(Create<TkyxSignalGenerator_MLS>());
  base->PolynomDegreeSet(ADegree);
  std::vector<double> period;
  for (int32_t k = 0; k < base->SequenceLength(); ++k) {
    const double sample = base->NextBitGet() != 0 ? AVolume : -AVolume;
    period.insert(period.end(), static_cast<size_t>(ASamplesPerBit), sample);
  }
  return period;
}

TEST(SignalGenerator_SquareWaveMLS, PeriodFollowsFrequencyAndSampleRate) {
  struct Case {
    float Frequency;
    double SampleRate;
    int Degree;
    int32_t Period;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {1000, 48000, 7, 1524},    // 127 bits × 12
      {100, 48000, 6, 7560},     // 63 × 120: the degree's lower limit
      {10000, 48000, 10, 1023},  // 1023 × 1
      {8000, 44100, 10, 1023},   // n = round(1.378125) = 1
      {1000, 96000, 7, 3048},    // 127 × 24
      {8000, 48000, 10, 2046},   // n = round(1.5): halves to even, 2
      {4800, 48000, 9, 1022},    // n = round(2.5) = 2
      {24000, 48000, 12, 4095},  // n = round(0.5) = 0, at least 1
      // Frequencies without a logarithm or beyond the range take a limit:
      // 1 Hz (63 bits × 12000) or 24000 Hz.
      {0, 48000, 6, 756000},
      {-5, 48000, 6, 756000},
      {nan, 48000, 6, 756000},
      {-inf, 48000, 6, 756000},
      {inf, 48000, 12, 4095},
      {1e9f, 48000, 12, 4095},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Frequency << " Hz at " << c.SampleRate);
    auto g = SqMLSMake(c.Frequency, c.SampleRate);
    ASSERT_NO_THROW(EXPECT_EQ(g->PeriodDuration_samples(), c.Period));
    EXPECT_EQ(g->PolynomDegree(), c.Degree);
    EXPECT_EQ(g->SequenceLength(), (1 << c.Degree) - 1);
    // The output has that period too.
    const std::vector<double> out = SqMLSFill(*g, static_cast<uint32_t>(c.Period) + 50);
    for (size_t i = 0; i < 50; ++i) ASSERT_EQ(out[i], out[i + static_cast<size_t>(c.Period)]) << i;
  }
}

TEST(SignalGenerator_SquareWaveMLS, SamplesStretchTheBaseSequenceAndRepeatWithoutABreak) {
  struct Case {
    float Frequency;
    double SampleRate;
    int Degree;
    int32_t SamplesPerBit;
  };
  const Case cases[] = {{1000, 48000, 7, 12}, {100, 48000, 6, 120}, {10000, 48000, 10, 1}, {4800, 48000, 9, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Frequency << " Hz");
    auto g = SqMLSMake(c.Frequency, c.SampleRate, 0.25);
    const std::vector<double> period = SqMLSReference(static_cast<TkyxMLSPolynomDegree>(c.Degree), c.SamplesPerBit, 0.25);
    ASSERT_EQ(static_cast<int32_t>(period.size()), g->PeriodDuration_samples());
    const std::vector<double> out = SqMLSFill(*g, static_cast<uint32_t>(3 * period.size() + 17));
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], period[i % period.size()]) << "sample " << i;
    EXPECT_EQ(g->SamplesProcessed(), static_cast<int64_t>(out.size()));
  }
}

TEST(SignalGenerator_SquareWaveMLS, SampleRateChangeRebuildsAtTheNextFill) {
  auto g = SqMLSMake(1000, 48000);
  const std::vector<double> before = SqMLSFill(*g, 100);
  const std::vector<double> old = SqMLSReference(7, 12, 1);
  EXPECT_EQ(before, std::vector<double>(old.begin(), old.begin() + 100));

  g->PropertiesGet()->SampleRateSet(96000);
  EXPECT_EQ(g->PeriodDuration_samples(), 3048);
  // The new period starts from its first sample, its bits doubled in length.
  const std::vector<double> period = SqMLSReference(7, 24, 1);
  const std::vector<double> after = SqMLSFill(*g, 2 * 3048 + 5);
  for (size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after[i], period[i % period.size()]) << "sample " << i;
}

TEST(SignalGenerator_SquareWaveMLS, NewDegreeOfTheSamePeriodLengthRebuildsToo) {
  // At 252000 Hz, 1000 Hz gives 127 bits × 63 and 496 Hz 63 bits × 127:
  // both 8001 samples.
  auto g = SqMLSMake(1000, 252000);
  const std::vector<double> first = SqMLSFill(*g, 8001);
  EXPECT_EQ(first, SqMLSReference(7, 63, 1));
  g->PropertiesGet()->FrequencySet(496);
  ASSERT_EQ(g->PeriodDuration_samples(), 8001);
  EXPECT_EQ(g->PolynomDegree(), 6);
  EXPECT_EQ(SqMLSFill(*g, 8001), SqMLSReference(6, 127, 1));
}

TEST(SignalGenerator_SquareWaveMLS, ResetKeepsThePositionAndVolumeApplies) {
  auto g = SqMLSMake(1000, 48000);
  auto twin = SqMLSMake(1000, 48000);
  const std::vector<double> uninterrupted = SqMLSFill(*twin, 3000);

  const std::vector<double> head = SqMLSFill(*g, 1000);
  g->Reset();
  EXPECT_EQ(g->SamplesProcessed(), 0);
  const std::vector<double> tail = SqMLSFill(*g, 2000);
  EXPECT_EQ(std::vector<double>(uninterrupted.begin(), uninterrupted.begin() + 1000), head);
  EXPECT_EQ(std::vector<double>(uninterrupted.begin() + 1000, uninterrupted.end()), tail);

  // The volume is read at each fill; the position goes on.
  g->PropertiesGet()->VolumeSet(0.5);
  const std::vector<double> quieter = SqMLSFill(*g, 100);
  const std::vector<double> period = SqMLSReference(7, 12, 0.5);
  for (size_t i = 0; i < quieter.size(); ++i) ASSERT_EQ(quieter[i], period[(3000 + i) % period.size()]) << i;
}

TEST(SignalGenerator_SquareWaveMLS, PeriodBeyondThirtyTwoBitsIsARangeErrorAndAllocatesNothing) {
  // 1 Hz at the highest rate the properties hold: 63 × 1073741824 samples.
  auto g = SqMLSMake(1, 4294967295.0);
  EXPECT_THROW(g->PeriodDuration_samples(), ERangeError);
  double sample = 0;
  EXPECT_THROW(g->SamplesGet(&sample, 1, false), ERangeError);
  EXPECT_EQ(g->SamplesProcessed(), 0);
}

TEST(SignalGenerator_SquareWaveMLS, TheSignalTableCreatesIt) {
  std::unique_ptr<TkyxSignalGeneratorBase> g(
      TkyxSignalGeneratorBase::CreateOf(GeneratorSignalDefGet(gsSquareWaveMLS).GeneratorClass));
  auto* square = dynamic_cast<TSignalGenerator_SquareWaveMLS*>(g.get());
  ASSERT_NE(square, nullptr);
  // Default properties: 1000 Hz at 44100 Hz, n = round(11.025) = 11.
  EXPECT_EQ(square->PeriodDuration_samples(), 127 * 11);
  EXPECT_EQ(SqMLSFill(*square, 127 * 11), SqMLSReference(7, 11, 1));
}

}  // namespace
}  // namespace kyx
