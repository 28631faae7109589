#pragma once
// Signal generators: objects that write consecutive samples of one test
// signal, as doubles with a nominal full scale of ±1 times the linear
// volume, into a block that the caller provides; and the parameter object
// from which every generator takes its settings.
//
// A generator starts without properties: the first PropertiesGet creates an
// owned set with the defaults, or the caller installs its own set with
// PropertiesUpdate (the generator then reads it and never frees it). After
// changing properties, call PropertiesUpdate with the current set so the
// generator takes over the new values.
//
//   auto* sine = Create<TkyxSignalGenerator_Sine>();
//   sine->PropertiesGet()->FrequencySet(440);
//   sine->PropertiesUpdate(sine->PropertiesGet());
//   sine->SamplesGet(block, 960, false);       // render path: no allocation
//   delete sine;
//
// Neither class locks anything: one thread at a time uses a generator and
// the properties it reads.

#include <cstdint>
#include <memory>
#include <string>

#include "lib/Common/kyxNotifyableObjects.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class IkyxWindowFunctionGenerator;
class TkyxSampleRate;

// Which stored product test signal to play.
enum TkyxZUQSignalKind : uint8_t {
  kyxzuqskBMH,
  kyxzuqskB,
  kyxzuqskMH,
  kyxzuqskRB_low,
  kyxzuqskRB_mid,
  kyxzuqskRB_high,
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxZUQSignalKind)

// The level of a square wave outside its duty cycle.
enum TkyxDutyCycleNegativeLevel : uint8_t { kyxdcnlZero, kyxdcnlInverted };
KYX_DECLARE_ENUM_TYPEINFO(TkyxDutyCycleNegativeLevel)

enum TkyxMultiSineType : uint8_t { kyxmsEqualStepped, kyxmsNormalized };
KYX_DECLARE_ENUM_TYPEINFO(TkyxMultiSineType)

enum TkyxSineSweepType : uint8_t { kyxssLinear, kyxssLogariphmic, kyxssExponential };
KYX_DECLARE_ENUM_TYPEINFO(TkyxSineSweepType)

enum TkyxFrequencyChangeDirection : uint8_t { kyxfcdLowToHigh, kyxfcdHighToLow };
KYX_DECLARE_ENUM_TYPEINFO(TkyxFrequencyChangeDirection)

// The parameter set of every generator. Each notifying setter stores and
// announces the property's name only when the value changes;
// BitsPerSample, MultiSineComponentCount, MultiSineType and the two window
// generators are plain fields that announce nothing. The external-file,
// fade and multisine settings are kept and copied but read by no generator.
class TkyxSignalGeneratorProperties : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxSignalGeneratorProperties, TkyxPersistent)
public:
  TkyxSignalGeneratorProperties();
  ~TkyxSignalGeneratorProperties() override;
  // Sets every default through the setters (see the source for the order).
  void AfterConstruction() override;
  // ADest must be a TkyxSignalGeneratorProperties (else EInvalidCast);
  // copies every property through ADest's setters, so ADest announces what
  // changes. The window generators are shared, not copied.
  void AssignTo(TPersistent* ADest) override;

  TkyxZUQSignalKind ZUQSignalKind() const { return FZUQSignalKind; }
  void ZUQSignalKindSet(TkyxZUQSignalKind AValue);
  // Quantisation word length for BitRateApply; 0 = none.
  int32_t BitsPerSample() const { return FBitsPerSample; }
  void BitsPerSampleSet(int32_t AValue) { FBitsPerSample = AValue; }
  double CosBurst_BaseFrequency() const { return FCosBurst_BaseFrequency; }
  void CosBurst_BaseFrequencySet(double AValue);
  int32_t CosBurst_FrequencyRatio() const { return FCosBurst_FrequencyRatio; }
  void CosBurst_FrequencyRatioSet(int32_t AValue);
  double DutyCycle() const { return FDutyCycle; }
  void DutyCycleSet(double AValue);
  TkyxDutyCycleNegativeLevel DutyCycleNegativeLevel() const { return FDutyCycleNegativeLevel; }
  void DutyCycleNegativeLevelSet(TkyxDutyCycleNegativeLevel AValue);
  double EndingFrequency() const { return FEndingFrequency; }
  void EndingFrequencySet(double AValue);
  const std::string& ExternalFilePath() const { return FExternalFilePath; }
  void ExternalFilePathSet(const std::string& AValue);
  int32_t ExternalFileChannel() const { return FExternalFileChannel; }
  void ExternalFileChannelSet(int32_t AValue);
  const IRef<IkyxWindowFunctionGenerator>& FadeInGenerator() const { return FFadeInGenerator; }
  void FadeInGeneratorSet(const IRef<IkyxWindowFunctionGenerator>& AValue);
  const IRef<IkyxWindowFunctionGenerator>& FadeOutGenerator() const { return FFadeOutGenerator; }
  void FadeOutGeneratorSet(const IRef<IkyxWindowFunctionGenerator>& AValue);
  float Frequency() const { return FFrequency; }
  void FrequencySet(float AValue);
  int32_t MultiSineComponentCount() const { return FMultiSineComponentCount; }
  void MultiSineComponentCountSet(int32_t AValue) { FMultiSineComponentCount = AValue; }
  TkyxMultiSineType MultiSineType() const { return FMultiSineType; }
  void MultiSineTypeSet(TkyxMultiSineType AValue) { FMultiSineType = AValue; }
  uint32_t SampleCount() const { return FSampleCount; }
  void SampleCountSet(uint32_t AValue);
  // Whole hertz; 44100 while the stored rate is unset (0).
  double SampleRateGet() const;
  // Rounds to whole hertz (halves to even) and announces "SampleRate" when
  // that differs from the stored rate; 0 unsets the rate. A value that does
  // not round into 0..4294967295 (negative, NaN) raises ERangeError.
  void SampleRateSet(double AValue);
  // The rate object (nullptr until a rate was set).
  const TkyxSampleRate* _fs() const { return FSampleRate.get(); }
  uint32_t SilenceSampleCount() const { return FSilenceSampleCount; }
  void SilenceSampleCountSet(uint32_t AValue);
  TkyxSineSweepType SineSweepType() const { return FSineSweepType; }
  void SineSweepTypeSet(TkyxSineSweepType AValue);
  TkyxFrequencyChangeDirection FrequencyChangeDirection() const { return FFrequencyChangeDirection; }
  void FrequencyChangeDirectionSet(TkyxFrequencyChangeDirection AValue);
  double StartingFrequency() const { return FStartingFrequency; }
  void StartingFrequencySet(double AValue);
  // Linear amplitude factors (never decibels).
  double Volume() const { return FVolume; }
  void VolumeSet(double AValue);
  double VolumeFrom() const { return FVolumeFrom; }
  void VolumeFromSet(double AValue);
  double VolumeTo() const { return FVolumeTo; }
  void VolumeToSet(double AValue);
  double VolumeStep() const { return FVolumeStep; }
  void VolumeStepSet(double AValue);
  bool Rectangular() const { return FRectangular; }
  void RectangularSet(bool AValue);
  double Phase__rad() const { return FPhase__rad; }
  void Phase__radSet(double AValue);
  int64_t ExternalFilePosition() const { return FExternalFilePosition; }
  void ExternalFilePositionSet(int64_t AValue);
  bool VolumeStepPeriodic() const { return FVolumeStepPeriodic; }
  void VolumeStepPeriodicSet(bool AValue);

private:
  TkyxZUQSignalKind FZUQSignalKind = kyxzuqskBMH;
  int32_t FBitsPerSample = 0;
  double FCosBurst_BaseFrequency = 0;
  int32_t FCosBurst_FrequencyRatio = 0;
  double FDutyCycle = 0;
  TkyxDutyCycleNegativeLevel FDutyCycleNegativeLevel = kyxdcnlZero;
  double FEndingFrequency = 0;
  std::string FExternalFilePath;
  int32_t FExternalFileChannel = 0;
  IRef<IkyxWindowFunctionGenerator> FFadeInGenerator;
  IRef<IkyxWindowFunctionGenerator> FFadeOutGenerator;
  float FFrequency = 0;
  int32_t FMultiSineComponentCount = 0;
  TkyxMultiSineType FMultiSineType = kyxmsEqualStepped;
  uint32_t FSampleCount = 0;
  std::unique_ptr<TkyxSampleRate> FSampleRate;
  uint32_t FSilenceSampleCount = 0;
  TkyxSineSweepType FSineSweepType = kyxssLinear;
  TkyxFrequencyChangeDirection FFrequencyChangeDirection = kyxfcdLowToHigh;
  double FStartingFrequency = 0;
  double FVolume = 0;
  double FVolumeFrom = 0;
  double FVolumeTo = 0;
  double FVolumeStep = 0;
  bool FRectangular = false;
  double FPhase__rad = 0;
  int64_t FExternalFilePosition = 0;
  bool FVolumeStepPeriodic = false;
};

class TkyxSignalGeneratorBase;
// A generator class; TkyxSignalGeneratorBase::CreateOf makes an instance.
using TkyxSignalGeneratorBaseClass = TClass;

// The abstract generator. Fills (SamplesGet) allocate nothing and take no
// lock; the only allocation of the base is the owned properties object,
// made on the first PropertiesGet.
class TkyxSignalGeneratorBase : public TPersistent {
  KYX_DECLARE_CLASS(TkyxSignalGeneratorBase, TPersistent)
public:
  TkyxSignalGeneratorBase();
  // Frees the properties object only when the generator made it.
  ~TkyxSignalGeneratorBase() override;

  // A new generator of AClass, which must descend from this class and be
  // creatable (assertion), made through its parameterless constructor.
  static TkyxSignalGeneratorBase* CreateOf(TkyxSignalGeneratorBaseClass AClass);

  // One period in milliseconds: PeriodDuration_samples × 1000 / SampleRate
  // (the rate must be positive: assertion).
  virtual double PeriodDuration_msGet();
  // One period in samples: the properties' SampleCount (ERangeError from
  // 2^31 on).
  virtual int32_t PeriodDuration_samplesGet();
  // The properties; an owned set with the defaults is made on first use.
  virtual TkyxSignalGeneratorProperties* PropertiesGet();
  // Installs AProperties (not owned) and frees a previously owned set; the
  // same set again only lets subclasses re-read their values. The base does
  // nothing for the current set.
  virtual void PropertiesUpdate(TkyxSignalGeneratorProperties* AProperties);
  // Back to the start of the signal; SamplesProcessed 0.
  virtual void Reset();
  double VolumeGet();
  virtual void VolumeSet(double AValue);

  // The next ACount samples, quantised in place when ABitRateApply;
  // SamplesProcessed advances by ACount.
  void SamplesGet(double* ASamples, uint32_t ACount, bool ABitRateApply);
  // SamplesGet without quantisation: the shape of a value-producer callback.
  void SamplesGetDefault(double* ASamples, uint32_t ACount);
  // Rounds every sample to the grid of BitsPerSample: round(s × q) / q with
  // q = 2^(bits − 1) − 1, halves to even, no clipping. Nothing for 0 bits;
  // ERangeError for a word length outside 2..53, where the grid is not
  // defined or not exact in a double.
  void BitRateApply(double* ASamples, uint32_t ACount);

  int64_t SamplesProcessed() const { return FSamplesProcessed; }
  double PeriodDuration_ms() { return PeriodDuration_msGet(); }
  int32_t PeriodDuration_samples() { return PeriodDuration_samplesGet(); }
  TkyxSignalGeneratorProperties* Properties() { return PropertiesGet(); }

  // The period rule of the generators that derive the period in samples
  // from a period in milliseconds: x = round(ASampleRate) × ADuration_ms /
  // 1000; the result is round(ceil(5x) / 5), so a fraction up to 0.4 rounds
  // down and above it up. ERangeError beyond 32 signed bits.
  static int32_t PeriodSamplesOf(double ASampleRate, double ADuration_ms);

protected:
  // Writes the next ACount samples and advances the generator's position.
  virtual void SamplesGenerate(double* ASamples, uint32_t ACount) = 0;

private:
  TkyxSignalGeneratorProperties* FProperties = nullptr;
  bool FPropertiesOwn = false;
  int64_t FSamplesProcessed = 0;
};

}  // namespace kyx
