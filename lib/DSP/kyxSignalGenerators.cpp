/*
 * Holds the settings of a test signal and the common part of the generators that read them. A
 * generator reaches its settings through PropertiesGet, which makes an owned set on first use
 * unless PropertiesUpdate has installed one of the caller's. A fill runs through SamplesGet: the
 * subclass writes the block in SamplesGenerate, BitRateApply rounds it on request, then the
 * running sample count moves on. Defaults and copies of the settings go through the same setters
 * as single changes.
 */
#include "lib/DSP/kyxSignalGenerators.h"

#include <cmath>
#include <limits>

#include "lib/Common/kyxTypes.h"
#include "lib/Math/kyxWindowFunctions.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Format.h"

namespace kyx {

// The texts stand in the order in which the header declares the enumerators. No value is passed
// with them, so position is the only link: a new enumerator needs its text at the same place.
KYX_ENUM_TYPEINFO(TkyxZUQSignalKind, "kyxzuqskBMH", "kyxzuqskB", "kyxzuqskMH", "kyxzuqskRB_low", "kyxzuqskRB_mid",
                  "kyxzuqskRB_high")
KYX_ENUM_TYPEINFO(TkyxDutyCycleNegativeLevel, "kyxdcnlZero", "kyxdcnlInverted")
KYX_ENUM_TYPEINFO(TkyxMultiSineType, "kyxmsEqualStepped", "kyxmsNormalized")
KYX_ENUM_TYPEINFO(TkyxSineSweepType, "kyxssLinear", "kyxssLogariphmic", "kyxssExponential")
KYX_ENUM_TYPEINFO(TkyxFrequencyChangeDirection, "kyxfcdLowToHigh", "kyxfcdHighToLow")

namespace {
// The rate a properties object reports while none is set, and so the
// default sample count.
constexpr uint32_t CSampleRateDefault__Hz = 44100;
}  // namespace

// --- TkyxSignalGeneratorProperties --------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxSignalGeneratorProperties) {
  using T = TkyxSignalGeneratorProperties;
  // Each Default given in this list equals the value that AfterConstruction sets, so change both
  // together. The floating-point properties, the file path and the file position are registered
  // without one, and the two window generators are not registered at all.
  b.Prop("ZUQSignalKind", &T::ZUQSignalKind, &T::ZUQSignalKindSet).Default(kyxzuqskBMH);
  b.Prop("BitsPerSample", &T::BitsPerSample, &T::BitsPerSampleSet).Default(0);
  b.Prop("CosBurst_BaseFrequency", &T::CosBurst_BaseFrequency, &T::CosBurst_BaseFrequencySet);
  b.Prop("CosBurst_FrequencyRatio", &T::CosBurst_FrequencyRatio, &T::CosBurst_FrequencyRatioSet).Default(5);
  b.Prop("DutyCycle", &T::DutyCycle, &T::DutyCycleSet);
  b.Prop("DutyCycleNegativeLevel", &T::DutyCycleNegativeLevel, &T::DutyCycleNegativeLevelSet)
      .Default(kyxdcnlInverted);
  b.Prop("EndingFrequency", &T::EndingFrequency, &T::EndingFrequencySet);
  b.Prop("ExternalFilePath", &T::ExternalFilePath, &T::ExternalFilePathSet);
  b.Prop("ExternalFileChannel", &T::ExternalFileChannel, &T::ExternalFileChannelSet).Default(0);
  b.Prop("Frequency", &T::Frequency, &T::FrequencySet);
  b.Prop("MultiSineComponentCount", &T::MultiSineComponentCount, &T::MultiSineComponentCountSet).Default(10);
  b.Prop("MultiSineType", &T::MultiSineType, &T::MultiSineTypeSet).Default(kyxmsEqualStepped);
  b.Prop("SampleCount", &T::SampleCount, &T::SampleCountSet).Default(CSampleRateDefault__Hz);
  b.Prop("SampleRate", &T::SampleRateGet, &T::SampleRateSet);
  b.Prop("SilenceSampleCount", &T::SilenceSampleCount, &T::SilenceSampleCountSet).Default(0);
  b.Prop("SineSweepType", &T::SineSweepType, &T::SineSweepTypeSet).Default(kyxssLinear);
  b.Prop("FrequencyChangeDirection", &T::FrequencyChangeDirection, &T::FrequencyChangeDirectionSet)
      .Default(kyxfcdLowToHigh);
  b.Prop("StartingFrequency", &T::StartingFrequency, &T::StartingFrequencySet);
  b.Prop("Volume", &T::Volume, &T::VolumeSet);
  b.Prop("VolumeFrom", &T::VolumeFrom, &T::VolumeFromSet);
  b.Prop("VolumeTo", &T::VolumeTo, &T::VolumeToSet);
  b.Prop("VolumeStep", &T::VolumeStep, &T::VolumeStepSet);
  b.Prop("Rectangular", &T::Rectangular, &T::RectangularSet).Default(false);
  b.Prop("Phase__rad", &T::Phase__rad, &T::Phase__radSet);
  b.Prop("ExternalFilePosition", &T::ExternalFilePosition, &T::ExternalFilePositionSet);
  b.Prop("VolumeStepPeriodic", &T::VolumeStepPeriodic, &T::VolumeStepPeriodicSet).Default(false);
}

// Both are defined here, not in the header, because the header only forward-declares
// TkyxSampleRate, and the unique_ptr member needs the complete type wherever it may delete its
// object.
TkyxSignalGeneratorProperties::TkyxSignalGeneratorProperties() = default;
TkyxSignalGeneratorProperties::~TkyxSignalGeneratorProperties() = default;

// The member initialisers are mostly plain zeros, so a usable set exists only after this has run:
// Volume, for example, goes from 0 to 1. Phase__rad is not set here and keeps its initial 0.
void TkyxSignalGeneratorProperties::AfterConstruction() {
  TkyxPersistent::AfterConstruction();
  ZUQSignalKindSet(kyxzuqskBMH);
  BitsPerSampleSet(0);
  CosBurst_BaseFrequencySet(50);
  CosBurst_FrequencyRatioSet(5);
  DutyCycleSet(0.5);
  DutyCycleNegativeLevelSet(kyxdcnlInverted);
  ExternalFilePathSet("");
  ExternalFileChannelSet(0);
  ExternalFilePositionSet(0);
  FadeInGeneratorSet(nullptr);
  FadeOutGeneratorSet(nullptr);
  FrequencySet(1000);
  MultiSineComponentCountSet(10);
  MultiSineTypeSet(kyxmsEqualStepped);
  SampleRateSet(CSampleRateDefault__Hz);
  // Derived from the rate just set, so the default signal lasts one second: 44100 samples at 44100
  // Hz. SampleRateSet does not adjust the count later.
  SampleCountSet(static_cast<uint32_t>(Round(SampleRateGet())));
  SilenceSampleCountSet(0);
  SineSweepTypeSet(kyxssLinear);
  FrequencyChangeDirectionSet(kyxfcdLowToHigh);
  StartingFrequencySet(20);
  // Half the sample rate, 22050 Hz by default, is the highest frequency the sampled signal can
  // represent. Like SampleCount, it stays as it is when the rate changes later.
  EndingFrequencySet(SampleRateGet() / 2);
  VolumeSet(1);
  VolumeFromSet(1);
  VolumeToSet(1);
  VolumeStepSet(0);
  VolumeStepPeriodicSet(false);
  RectangularSet(false);
}

void TkyxSignalGeneratorProperties::AssignTo(TPersistent* ADest) {
  // The cast gives nullptr for a null ADest as well as for another class, so both raise the
  // exception before anything is copied.
  auto* dest = dynamic_cast<TkyxSignalGeneratorProperties*>(ADest);
  if (dest == nullptr) throw EInvalidCast("Invalid class typecast");
  dest->ZUQSignalKindSet(FZUQSignalKind);
  dest->BitsPerSampleSet(FBitsPerSample);
  dest->CosBurst_BaseFrequencySet(FCosBurst_BaseFrequency);
  dest->CosBurst_FrequencyRatioSet(FCosBurst_FrequencyRatio);
  dest->DutyCycleSet(FDutyCycle);
  dest->DutyCycleNegativeLevelSet(FDutyCycleNegativeLevel);
  dest->EndingFrequencySet(FEndingFrequency);
  dest->ExternalFilePathSet(FExternalFilePath);
  dest->ExternalFileChannelSet(FExternalFileChannel);
  dest->FadeInGeneratorSet(FFadeInGenerator);
  dest->FadeOutGeneratorSet(FFadeOutGenerator);
  dest->FrequencySet(FFrequency);
  dest->MultiSineComponentCountSet(FMultiSineComponentCount);
  dest->MultiSineTypeSet(FMultiSineType);
  dest->SampleCountSet(FSampleCount);
  // Passes the stored rate, not SampleRateGet, so that an unset rate arrives as 0 and stays unset
  // instead of becoming an explicit 44100.
  dest->SampleRateSet(FSampleRate ? FSampleRate->Value__Hz() : 0);
  dest->SilenceSampleCountSet(FSilenceSampleCount);
  dest->SineSweepTypeSet(FSineSweepType);
  dest->FrequencyChangeDirectionSet(FFrequencyChangeDirection);
  dest->StartingFrequencySet(FStartingFrequency);
  dest->VolumeSet(FVolume);
  dest->VolumeFromSet(FVolumeFrom);
  dest->VolumeToSet(FVolumeTo);
  dest->VolumeStepSet(FVolumeStep);
  dest->RectangularSet(FRectangular);
  dest->Phase__radSet(FPhase__rad);
  dest->ExternalFilePositionSet(FExternalFilePosition);
  dest->VolumeStepPeriodicSet(FVolumeStepPeriodic);
}

// The name handed to PropertyUpdate here and in the setters below is the one registered with
// b.Prop. Listeners recognise a property by this text, so rename both together.
void TkyxSignalGeneratorProperties::ZUQSignalKindSet(TkyxZUQSignalKind AValue) {
  PropertyUpdate("ZUQSignalKind", FZUQSignalKind, AValue);
}
void TkyxSignalGeneratorProperties::CosBurst_BaseFrequencySet(double AValue) {
  PropertyUpdate("CosBurst_BaseFrequency", FCosBurst_BaseFrequency, AValue);
}
void TkyxSignalGeneratorProperties::CosBurst_FrequencyRatioSet(int32_t AValue) {
  PropertyUpdate("CosBurst_FrequencyRatio", FCosBurst_FrequencyRatio, AValue);
}
void TkyxSignalGeneratorProperties::DutyCycleSet(double AValue) { PropertyUpdate("DutyCycle", FDutyCycle, AValue); }
void TkyxSignalGeneratorProperties::DutyCycleNegativeLevelSet(TkyxDutyCycleNegativeLevel AValue) {
  PropertyUpdate("DutyCycleNegativeLevel", FDutyCycleNegativeLevel, AValue);
}
void TkyxSignalGeneratorProperties::EndingFrequencySet(double AValue) {
  PropertyUpdate("EndingFrequency", FEndingFrequency, AValue);
}
void TkyxSignalGeneratorProperties::ExternalFilePathSet(const std::string& AValue) {
  PropertyUpdate("ExternalFilePath", FExternalFilePath, AValue);
}
void TkyxSignalGeneratorProperties::ExternalFileChannelSet(int32_t AValue) {
  PropertyUpdate("ExternalFileChannel", FExternalFileChannel, AValue);
}
void TkyxSignalGeneratorProperties::FadeInGeneratorSet(const IRef<IkyxWindowFunctionGenerator>& AValue) {
  FFadeInGenerator = AValue;
}
void TkyxSignalGeneratorProperties::FadeOutGeneratorSet(const IRef<IkyxWindowFunctionGenerator>& AValue) {
  FFadeOutGenerator = AValue;
}
// Kept as a float, unlike the other frequencies: 440.1 reads back as about 440.100006.
void TkyxSignalGeneratorProperties::FrequencySet(float AValue) { PropertyUpdate("Frequency", FFrequency, AValue); }
void TkyxSignalGeneratorProperties::SampleCountSet(uint32_t AValue) {
  PropertyUpdate("SampleCount", FSampleCount, AValue);
}

double TkyxSignalGeneratorProperties::SampleRateGet() const {
  return TkyxSampleRate::Default(FSampleRate.get(), static_cast<double>(CSampleRateDefault__Hz));
}

void TkyxSignalGeneratorProperties::SampleRateSet(double AValue) {
  // Written so that NaN fails too.
  if (!(AValue > -0.5 && AValue < 4294967295.5)) RaiseRangeError();
  const uint32_t rate = static_cast<uint32_t>(Round(AValue));
  const uint32_t current = FSampleRate ? FSampleRate->Value__Hz() : 0;
  // Needs an existing object, so that a first call with 0 goes on to the next branch and creates
  // it.
  if (FSampleRate && rate == current) return;
  if (!FSampleRate && rate == 0) {
    // Unset stays unset; only the object is made, nothing changes.
    FSampleRate = std::make_unique<TkyxSampleRate>(0);
    return;
  }
  // Announced while the old rate is still stored; PropertyChanged follows once the new one can be
  // read.
  PropertyChanging("SampleRate");
  TkyxSampleRate::Reset(FSampleRate, rate);
  PropertyChanged("SampleRate");
}

void TkyxSignalGeneratorProperties::SilenceSampleCountSet(uint32_t AValue) {
  PropertyUpdate("SilenceSampleCount", FSilenceSampleCount, AValue);
}
void TkyxSignalGeneratorProperties::SineSweepTypeSet(TkyxSineSweepType AValue) {
  PropertyUpdate("SineSweepType", FSineSweepType, AValue);
}
void TkyxSignalGeneratorProperties::FrequencyChangeDirectionSet(TkyxFrequencyChangeDirection AValue) {
  PropertyUpdate("FrequencyChangeDirection", FFrequencyChangeDirection, AValue);
}
void TkyxSignalGeneratorProperties::StartingFrequencySet(double AValue) {
  PropertyUpdate("StartingFrequency", FStartingFrequency, AValue);
}
void TkyxSignalGeneratorProperties::VolumeSet(double AValue) { PropertyUpdate("Volume", FVolume, AValue); }
void TkyxSignalGeneratorProperties::VolumeFromSet(double AValue) { PropertyUpdate("VolumeFrom", FVolumeFrom, AValue); }
void TkyxSignalGeneratorProperties::VolumeToSet(double AValue) { PropertyUpdate("VolumeTo", FVolumeTo, AValue); }
void TkyxSignalGeneratorProperties::VolumeStepSet(double AValue) { PropertyUpdate("VolumeStep", FVolumeStep, AValue); }
void TkyxSignalGeneratorProperties::RectangularSet(bool AValue) {
  PropertyUpdate("Rectangular", FRectangular, AValue);
}
void TkyxSignalGeneratorProperties::Phase__radSet(double AValue) {
  PropertyUpdate("Phase__rad", FPhase__rad, AValue);
}
void TkyxSignalGeneratorProperties::ExternalFilePositionSet(int64_t AValue) {
  PropertyUpdate("ExternalFilePosition", FExternalFilePosition, AValue);
}
void TkyxSignalGeneratorProperties::VolumeStepPeriodicSet(bool AValue) {
  PropertyUpdate("VolumeStepPeriodic", FVolumeStepPeriodic, AValue);
}

// --- TkyxSignalGeneratorBase ------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxSignalGeneratorBase) {}

TkyxSignalGeneratorBase::TkyxSignalGeneratorBase() = default;

TkyxSignalGeneratorBase::~TkyxSignalGeneratorBase() {
  if (FPropertiesOwn) delete FProperties;
  FProperties = nullptr;
}

TkyxSignalGeneratorBase* TkyxSignalGeneratorBase::CreateOf(TkyxSignalGeneratorBaseClass AClass) {
  // The null test comes first because the other two use the pointer. The caller owns the generator
  // that is returned.
  KYX_ASSERT(AClass != nullptr && AClass->InheritsFrom(StaticClass()) && AClass->CanCreate());
  TObject* created = AClass->Create();
  auto* generator = dynamic_cast<TkyxSignalGeneratorBase*>(created);
  KYX_ASSERT(generator != nullptr);
  return generator;
}

// Uses the virtual PeriodDuration_samplesGet, so a subclass that overrides only the sample count
// gets matching milliseconds: 480 samples at 48000 Hz give 10 ms. An unset rate counts as 44100
// and passes the assertion.
double TkyxSignalGeneratorBase::PeriodDuration_msGet() {
  const double rate = PropertiesGet()->SampleRateGet();
  KYX_ASSERT(rate > 0);
  return static_cast<double>(PeriodDuration_samplesGet()) * 1000.0 / rate;
}

int32_t TkyxSignalGeneratorBase::PeriodDuration_samplesGet() {
  return CheckedCast<int32_t>(PropertiesGet()->SampleCount());
}

// The first call allocates unless a set was installed, so make it before the first fill where a
// fill must not allocate.
TkyxSignalGeneratorProperties* TkyxSignalGeneratorBase::PropertiesGet() {
  if (FProperties == nullptr) {
    FProperties = Create<TkyxSignalGeneratorProperties>();
    FPropertiesOwn = true;
  }
  return FProperties;
}

void TkyxSignalGeneratorBase::PropertiesUpdate(TkyxSignalGeneratorProperties* AProperties) {
  // Must come before the swap: otherwise passing the generator's own set would clear the ownership
  // flag and then delete the set still in use.
  if (AProperties == FProperties) return;
  TkyxSignalGeneratorProperties* previous = FProperties;
  const bool previousOwn = FPropertiesOwn;
  // The new pointer is in place before the old set is deleted, so FProperties never points to a
  // freed object. With nullptr the next PropertiesGet makes a fresh owned set with the defaults.
  FProperties = AProperties;
  FPropertiesOwn = false;
  if (previousOwn) delete previous;
}

// Only the count is kept here. A subclass with a position of its own has to override this, reset
// that position and call the base.
void TkyxSignalGeneratorBase::Reset() { FSamplesProcessed = 0; }

double TkyxSignalGeneratorBase::VolumeGet() { return PropertiesGet()->Volume(); }

// Writes into the current set, so a set shared by several generators changes for all of them.
void TkyxSignalGeneratorBase::VolumeSet(double AValue) { PropertiesGet()->VolumeSet(AValue); }

// The count moves last: while the first block of 960 samples is generated SamplesProcessed is
// still 0, the index of the block's first sample, and afterwards it is 960.
void TkyxSignalGeneratorBase::SamplesGet(double* ASamples, uint32_t ACount, bool ABitRateApply) {
  SamplesGenerate(ASamples, ACount);
  if (ABitRateApply) BitRateApply(ASamples, ACount);
  FSamplesProcessed += ACount;
}

void TkyxSignalGeneratorBase::SamplesGetDefault(double* ASamples, uint32_t ACount) {
  SamplesGet(ASamples, ACount, false);
}

void TkyxSignalGeneratorBase::BitRateApply(double* ASamples, uint32_t ACount) {
  const int32_t bits = PropertiesGet()->BitsPerSample();
  // Tested before the range check, which would refuse 0. The setter stores whatever it is given,
  // so the word length is checked here, at use.
  if (bits == 0) return;
  // One bit has no grid (q would be 0); from 54 bits on q × s is no longer
  // exact in a double.
  if (bits < 2 || bits > 53) RaiseRangeError();
  // The largest positive value of a signed word of this length, so ±1 comes back unchanged. For 8
  // bits q is 127: a sample of 0.5 gives 63.5, rounds to the even 64 and becomes 64/127, about
  // 0.504.
  const double q = std::ldexp(1.0, bits - 1) - 1.0;
  // nearbyint rounds in the default mode: to nearest, halves to even.
  for (uint32_t i = 0; i < ACount; ++i) ASamples[i] = std::nearbyint(ASamples[i] * q) / q;
}

int32_t TkyxSignalGeneratorBase::PeriodSamplesOf(double ASampleRate, double ADuration_ms) {
  // At 44100 Hz, 0.35 ms gives x = 15.435; 5x = 77.175 goes up to 78, and 78 / 5 = 15.6 rounds to
  // 16, where plain rounding would give 15. At 48000 Hz, 1.3 ms gives 62.4, which stays 62.4 and
  // rounds to 62.
  const double x = static_cast<double>(Round(ASampleRate)) * ADuration_ms / 1000.0;
  const double samples = std::ceil(5.0 * x) / 5.0;
  // Negated so that a NaN, from a NaN duration for example, is refused too, before the narrowing
  // to 32 bits.
  if (!(samples > -2147483648.5 && samples < 2147483647.5)) RaiseRangeError();
  return static_cast<int32_t>(Round(samples));
}

}  // namespace kyx
