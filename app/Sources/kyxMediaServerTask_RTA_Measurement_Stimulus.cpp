#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Stimulus.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "app/Sources/SignalGenerator_SquareWaveMLS.h"
#include "lib/Common/kyxTypes.h"
#include "lib/DSP/kyxSignalGenerator_MLS.h"
#include "lib/DSP/kyxSignalGenerator_WrapperBase.h"
#include "lib/DSP/kyxSignalGenerator_ZUQ.h"
#include "lib/Math/kyxMathUtils_Complex.h"
#include "lib/Math/kyxMath_Data.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"

namespace kyx {

namespace {

// The frequency range the generators are configured for.
constexpr double CStimulusFrequencyMin__Hz = 1.0;
constexpr double CStimulusFrequencyMax__Hz = 24000.0;
// The rectangle bursts play whole signal periods covering at least this long.
constexpr double CStimulusBurstDurationMin__ms = 20.0;
// The sine bursts play at least this many signal periods.
constexpr double CStimulusSineBurstPeriodsMin = 1.5;
// The cosine burst's carrier cycles per burst.
constexpr int32_t CStimulusCosBurstRatio = 5;

// R: the source's rate, or the default while it has none (or there is no source).
int32_t StimulusRateOf(const TkyxMediaStreamSource_RTAClient_Generator* ARTAGenerator, int32_t ASampleRateDefault) {
  const TkyxSampleRate* rate = ARTAGenerator != nullptr ? ARTAGenerator->SampleRateGet() : nullptr;
  return TkyxSampleRate::Default(rate, ASampleRateDefault);
}

// The smallest power of two that is at least ACount, at least 2; 0 for a
// negative count; beyond 2^31 a range error.
int64_t StimulusPow2AtLeast(int64_t ACount) {
  return ACount < 0 ? 0 : kyxNextPow2(CheckedCast<uint32_t>(ACount));
}

// The MLS degree whose sequence covers one period of AFrequency at ARate:
// m = (samples of 1000 / AFrequency) + 1, f = the power of two at least m,
// degree = Floor(log2 f − 1), which must lie in the polynomial table's range.
TkyxMLSPolynomDegree StimulusMLSDegreeOf(double AFrequency, int32_t ARate) {
  const double period__ms = 1000.0 / AFrequency;
  // A period far beyond any polynomial (or one that is no number) cannot be
  // counted in samples: it lies outside the range all the same.
  if (!(std::fabs(period__ms) * ARate / 1000.0 < double(int64_t(1) << 40)))
    throw ERangeError("Range check error");
  const int64_t m = TkyxSampleRate::SampleCountOf__msC(ARate, period__ms) + 1;
  const int64_t f = StimulusPow2AtLeast(m);
  if (f == 0) throw ERangeError("Range check error");
  const int64_t degree = std::llround(std::floor(std::log2(double(f)) - 1));
  if (degree < CkyxMLSPolynomDegreeMin || degree > CkyxMLSPolynomDegreeMax) throw ERangeError("Range check error");
  return static_cast<TkyxMLSPolynomDegree>(degree);
}

// The MLS generator of the source: its own, or the one its wrapper holds.
TkyxSignalGenerator_MLS* StimulusMLSGeneratorOf(TkyxSignalGeneratorBase* AGenerator) {
  if (auto* wrapper = dynamic_cast<TkyxSignalGenerator_WrapperBase*>(AGenerator); wrapper != nullptr)
    AGenerator = wrapper->Generator();
  auto* result = dynamic_cast<TkyxSignalGenerator_MLS*>(AGenerator);
  KYX_ASSERT(result != nullptr);
  return result;
}

// The properties of the source's current generator, handed to it.
void StimulusPropertiesUpdate(TkyxMediaStreamSource_RTAClient_Generator* ARTAGenerator) {
  TkyxSignalGeneratorBase* generator = ARTAGenerator->GeneratorGet();
  KYX_ASSERT(generator != nullptr);
  generator->PropertiesUpdate(generator->PropertiesGet());
}

}  // namespace

void GeneratorSignalSetup(TkyxMediaStreamSource_RTAClient_Generator* ARTAGenerator, TGeneratorSignal AGeneratorSignal,
                          double AFrequency, double APeriodDuration__ms, int32_t ASampleRateDefault,
                          bool ASilenceSampleCountReset) {
  KYX_ASSERT(ARTAGenerator != nullptr);
  KYX_ASSERT(AFrequency != 0 && !std::isnan(AFrequency));
  const int32_t rate = StimulusRateOf(ARTAGenerator, ASampleRateDefault);
  // Checked before the source changes, so a refused call leaves it as it was.
  KYX_ASSERT(rate > 0);
  // A source without a stream rate takes R, as it takes its generator's rate
  // while it has none: its period and the generator's sample count are then
  // counted at the rate the generator plays.
  if (!TkyxSampleRate::IsValid(ARTAGenerator->SampleRateGet()))
    ARTAGenerator->SampleRate__HzSet(static_cast<uint32_t>(rate));

  ARTAGenerator->GeneratorClassSet(GeneratorSignalDefGet(AGeneratorSignal).GeneratorClass);
  // The silence goes first: clearing it makes the source drop its silence
  // wrapper and build a fresh generator, which would lose what is set on the
  // generator itself below (the MLS degree).
  const bool silenceKept =
      AGeneratorSignal == gsSineSweep || AGeneratorSignal == gsSineSweepReversed || AGeneratorSignal == gsChirp;
  if (ASilenceSampleCountReset && !silenceKept)
    ARTAGenerator->GeneratorGet()->PropertiesGet()->SilenceSampleCountSet(0);
  TkyxSignalGeneratorBase* generator = ARTAGenerator->GeneratorGet();
  KYX_ASSERT(generator != nullptr);
  TkyxSignalGeneratorProperties* properties = generator->PropertiesGet();
  properties->SampleRateSet(rate);

  switch (AGeneratorSignal) {
    case gsSineBurstRect:
    case gsRectangle:
    case gsRectangleBurst:
      properties->DutyCycleSet(0.5);
      properties->DutyCycleNegativeLevelSet(kyxdcnlInverted);
      properties->VolumeStepPeriodicSet(false);
      properties->VolumeFromSet(0);
      properties->VolumeToSet(0);
      properties->VolumeStepSet(0);
      break;
    case gsSineSweep:
    case gsSineSweepReversed:
      properties->SineSweepTypeSet(kyxssLogariphmic);
      properties->StartingFrequencySet(1);
      properties->EndingFrequencySet(rate / 2);
      properties->FrequencyChangeDirectionSet(AGeneratorSignal == gsSineSweep ? kyxfcdLowToHigh : kyxfcdHighToLow);
      break;
    case gsChirp:
      properties->SineSweepTypeSet(kyxssLogariphmic);
      properties->StartingFrequencySet(std::min(3.0, rate / 2.0));
      properties->EndingFrequencySet(std::min(24000.0, rate / 2.0));
      properties->FrequencyChangeDirectionSet(kyxfcdHighToLow);
      break;
    default:
      break;
  }
  properties->Phase__radSet(AGeneratorSignal == gsSineBurst ? std::numbers::pi : 0.0);

  const double frequency = std::clamp(AFrequency, CStimulusFrequencyMin__Hz, CStimulusFrequencyMax__Hz);
  if (AGeneratorSignal == gsCosBurst) {
    properties->CosBurst_BaseFrequencySet(frequency);
    properties->CosBurst_FrequencyRatioSet(CStimulusCosBurstRatio);
  } else {
    properties->FrequencySet(static_cast<float>(frequency));
  }

  const int64_t count = TkyxSampleRate::SampleCountOf__msC(rate, APeriodDuration__ms);
  if (count > 0) properties->SampleCountSet(CheckedCast<uint32_t>(count));
  generator->PropertiesUpdate(properties);

  double period__ms = APeriodDuration__ms;
  const double signalPeriod__ms = 1000.0 / frequency;
  switch (AGeneratorSignal) {
    case gsSineBurst:
    case gsSineBurstRect:
      period__ms = std::max(period__ms, CStimulusSineBurstPeriodsMin * signalPeriod__ms);
      break;
    case gsRectangleBurst:
    case gsRectangleBurstSine:
      period__ms = std::max(
          period__ms, signalPeriod__ms * std::max(1.0, std::ceil(CStimulusBurstDurationMin__ms / signalPeriod__ms)));
      break;
    case gsZUQ:
    case gsSineSweep:
    case gsSineSweepReversed:
    case gsChirp:
      period__ms = count > 0 ? ARTAGenerator->GeneratorPeriodDuration__msGet()
                             : RTAGeneratorPeriodDurationDefault__samplesGet(ARTAGenerator, AGeneratorSignal,
                                                                             AFrequency, ASampleRateDefault) *
                                   1000.0 / rate;
      break;
    case gsSquareWaveMLS:
      period__ms = RTAGeneratorPeriodDurationDefault__samplesGet(ARTAGenerator, AGeneratorSignal, AFrequency,
                                                                 ASampleRateDefault) *
                   1000.0 / rate;
      break;
    case gsMLS:
      StimulusMLSGeneratorOf(ARTAGenerator->GeneratorGet())->PolynomDegreeSet(StimulusMLSDegreeOf(AFrequency, rate));
      period__ms = ARTAGenerator->GeneratorPeriodDuration__msGet();
      break;
    default:
      break;
  }

  ARTAGenerator->PeriodDuration__msSet(period__ms);
  StimulusPropertiesUpdate(ARTAGenerator);
}

int32_t RTAGeneratorPeriodDurationDefault__samplesGet(TkyxMediaStreamSource_RTAClient_Generator* ARTAGenerator,
                                                      TGeneratorSignal AGeneratorSignal, double AFrequency,
                                                      int32_t ASampleRateDefault) {
  const int32_t rate = StimulusRateOf(ARTAGenerator, ASampleRateDefault);
  KYX_ASSERT(rate > 0);
  const auto zuqPeriod = [rate]() -> int32_t {
    std::unique_ptr<TkyxSignalGenerator_ZUQ> zuq(Create<TkyxSignalGenerator_ZUQ>());
    TkyxSignalGeneratorProperties* properties = zuq->PropertiesGet();
    properties->ZUQSignalKindSet(kyxzuqskBMH);
    properties->SampleRateSet(rate);
    zuq->PropertiesUpdate(properties);
    return zuq->PeriodLength();
  };
  switch (AGeneratorSignal) {
    case gsSine:
    case gsSineBurst:
    case gsSineBurstRect:
    case gsRectangle:
    case gsRectangleBurst:
    case gsRectangleBurstSine:
    case gsCosBurst: {
      KYX_ASSERT(AFrequency >= CStimulusFrequencyMin__Hz);
      KYX_ASSERT(AFrequency <= rate / 2.0);
      const double periods = AGeneratorSignal == gsCosBurst ? CStimulusCosBurstRatio : 1;
      return CheckedCast<int32_t>(TkyxSampleRate::SampleCountOf__msC(rate, periods * 1000.0 / AFrequency));
    }
    case gsZUQ:
      return zuqPeriod();
    case gsSineSweep:
    case gsSineSweepReversed:
    case gsChirp:
      return CheckedCast<int32_t>(StimulusPow2AtLeast(zuqPeriod()));
    case gsSquareWaveMLS: {
      std::unique_ptr<TSignalGenerator_SquareWaveMLS> squareWave(Create<TSignalGenerator_SquareWaveMLS>());
      TkyxSignalGeneratorProperties* properties = squareWave->PropertiesGet();
      properties->FrequencySet(static_cast<float>(AFrequency));
      properties->SampleRateSet(rate);
      squareWave->PropertiesUpdate(properties);
      return squareWave->PeriodDuration_samplesGet();
    }
    default:
      throw EkyxCaseExpressionNotHandled(nullptr, "RTAGeneratorPeriodDurationDefault__samplesGet",
                                         "Invalid Signal Kind", TypeInfo<TGeneratorSignal>(), AGeneratorSignal);
  }
}

IRef<IkyxVectorOfDouble> StimulusVectorGet(TkyxMediaStreamSource_RTAClient_Generator* ARTAGenerator, int32_t ACount) {
  KYX_ASSERT(ARTAGenerator != nullptr);
  TkyxSignalGeneratorBase* generator = ARTAGenerator->GeneratorGet();
  KYX_ASSERT(generator != nullptr);
  int64_t count = ACount;
  if (count < 1) {
    if (const TkyxSampleRate* rate = ARTAGenerator->SampleRateGet(); TkyxSampleRate::IsValid(rate))
      count = rate->SampleCountOf__ms(ARTAGenerator->PeriodDuration__msGet());
    if (count < 1) count = generator->PeriodDuration_samplesGet();
  }
  KYX_ASSERT(count >= 1);
  const int32_t n = CheckedCast<int32_t>(count);

  generator->Reset();
  generator->PropertiesUpdate(generator->PropertiesGet());
  IRef<IkyxVectorOfDouble> result;
  try {
    result = TkyxMath::v(
                 "stimulus",
                 [generator](double& AFirst, int32_t ACountFill) {
                   generator->SamplesGetDefault(&AFirst, static_cast<uint32_t>(ACountFill));
                 },
                 n)
                 .Value();
  } catch (...) {
    generator->Reset();
    throw;
  }
  generator->Reset();
  return result;
}

TkyxMath::tComplex::tFunc StimulusSpectrumFuncGet(TkyxMediaStreamSource_RTAClient_Generator* ARTAGenerator,
                                                  const IRef<IkyxVectorOfDouble>& AStimulus,
                                                  TkyxMediaStreamSink_BufferClient_RTA* AProcessor) {
  KYX_ASSERT(ARTAGenerator != nullptr);
  KYX_ASSERT(AProcessor != nullptr);
  KYX_ASSERT(AStimulus);
  KYX_ASSERT(!AStimulus->IsEmptyGet() && AStimulus->DimentionGet() > 0);
  TkyxSignalGeneratorBase* generator = ARTAGenerator->GeneratorGet();
  KYX_ASSERT(generator != nullptr);
  const double rate = TkyxSampleRate::Default(AProcessor->SampleRateGet(), generator->PropertiesGet()->SampleRateGet());

  const TkyxMath::tDouble::tVector stimulus = TkyxMath::v("stimulus", AStimulus);
  if (dynamic_cast<TkyxSignalGenerator_ZUQ*>(generator) != nullptr) {
    const IRef<TkyxMath::tZUQ::iBMH> description = TkyxMath::tZUQ::BMH(rate);
    return TkyxMath::f(description->FrequenciesGet(), description->SpectrumOf(stimulus));
  }
  // Padded here: a single sample still makes a transform of 2 points.
  const uint32_t size = kyxNextPow2(CheckedCast<uint32_t>(AStimulus->DimentionGet()));
  return TkyxMath::f(TkyxMath::FFTFrequencies(rate, size), TkyxMath::FFT(stimulus.PAdd(size, 0.0, false)));
}

}  // namespace kyx
