#include "app/Sources/SignalGenerator_SquareWaveMLS.h"

#include <cmath>

#include "platform/rtl/Checked.h"
#include "platform/rtl/Format.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TSignalGenerator_SquareWaveMLS) {}

namespace {
// Below this degree the sequence is too short to carry a useful spectrum.
constexpr int64_t CSquareWaveMLSDegreeMin = 6;
}  // namespace

TSignalGenerator_SquareWaveMLS::TSignalGenerator_SquareWaveMLS() = default;

int32_t TSignalGenerator_SquareWaveMLS::PeriodGet(int32_t& ASamplesPerBit) {
  TkyxSignalGeneratorProperties* properties = PropertiesGet();
  float f = properties->Frequency();
  // A frequency of 0 or below, or no number at all, has no logarithm and no
  // finite samples per bit; written so that NaN takes the lower limit.
  if (!(f >= CFrequencyMin__Hz))
    f = CFrequencyMin__Hz;
  else if (f > CFrequencyMax__Hz)
    f = CFrequencyMax__Hz;
  // The logarithm in single precision, as the frequency is stored.
  const float octaves = std::log2(f);
  int64_t degree = Round(static_cast<double>(octaves)) - 3;
  if (degree < CSquareWaveMLSDegreeMin) degree = CSquareWaveMLSDegreeMin;
  PolynomDegreeSet(static_cast<TkyxMLSPolynomDegree>(degree));

  int64_t samplesPerBit = Round(properties->SampleRateGet() / static_cast<double>(f) / 4.0);
  if (samplesPerBit < 1) samplesPerBit = 1;
  ASamplesPerBit = CheckedCast<int32_t>(samplesPerBit);
  return CheckedCast<int32_t>(static_cast<int64_t>(SequenceLength()) * samplesPerBit);
}

int32_t TSignalGenerator_SquareWaveMLS::PeriodDuration_samplesGet() {
  int32_t samplesPerBit = 0;
  return PeriodGet(samplesPerBit);
}

void TSignalGenerator_SquareWaveMLS::SampleBitsBuild(int32_t APeriod, int32_t ASamplesPerBit) {
  FSampleBitIndex = 0;
  FSampleBits.assign(static_cast<size_t>(APeriod), 0);
  const int32_t bits = SequenceLength();
  auto place = FSampleBits.begin();
  for (int32_t k = 0; k < bits; ++k) {
    const auto bit = static_cast<uint8_t>(NextBitGet());
    place = std::fill_n(place, ASamplesPerBit, bit);
  }
  FSampleBitsPerBit = ASamplesPerBit;
}

void TSignalGenerator_SquareWaveMLS::SamplesGenerate(double* ASamples, uint32_t ACount) {
  int32_t samplesPerBit = 0;
  const int32_t period = PeriodGet(samplesPerBit);
  // The samples per bit count too: two frequencies may give the same period
  // length from different degrees (at 252000 Hz, 1000 Hz and 496 Hz both
  // give 8001 samples), and the held bits then belong to the other one.
  if (static_cast<size_t>(period) != FSampleBits.size() || samplesPerBit != FSampleBitsPerBit)
    SampleBitsBuild(period, samplesPerBit);
  const double volume = VolumeGet();
  const auto length = static_cast<int32_t>(FSampleBits.size());
  for (uint32_t i = 0; i < ACount; ++i) {
    if (FSampleBitIndex >= length) FSampleBitIndex = 0;
    ASamples[i] = FSampleBits[static_cast<size_t>(FSampleBitIndex)] != 0 ? volume : -volume;
    ++FSampleBitIndex;
  }
}

}  // namespace kyx
