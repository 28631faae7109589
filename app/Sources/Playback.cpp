/*
 * Holds which device plays or records together with its sampling and level data, and derives the
 * generator volume, the maximum level and the scale factors from that device. The level and
 * sampling objects come into being on first access through a shared helper, and their setters copy
 * values into them instead of adopting the caller's object. Methods that need the device resolve
 * it first and answer false, 0 or an empty list when there is none.
 */
#include "app/Sources/Playback.h"

#include "app/Sources/Soundcards_Calibrations.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "platform/rtl/Assert.h"

namespace kyx {

namespace {

// The object behind a field that is created on first use, owned by AOwner.
template <class T>
T* PlaybackOwnedGet(T*& AField, const TkyxPersistent* AOwner) {
  // The getters that use this are const, so the owner arrives const and the cast is needed to pass
  // it to Create; the fields are mutable for the same reason.
  if (AField == nullptr) AField = Create<T>(const_cast<TkyxPersistent*>(AOwner));
  return AField;
}

// Copies ASource's values into ADest unless the two are equal already.
template <class T>
void PlaybackCopyUnlessEqual(T* ADest, T* ASource) {
  // A null source is ignored; it does not clear ADest. Equal values skip the Assign.
  if (ASource == nullptr || ADest->IsEqualTo(ASource)) return;
  ADest->Assign(ASource);
}

}  // namespace

// --- TPlayback --------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TPlayback) {
  b.Prop("Level", &TPlayback::Level, &TPlayback::LevelSet);
  b.Prop("Output", &TPlayback::Output, &TPlayback::OutputSet);
  b.Prop("Sampling", &TPlayback::Sampling, &TPlayback::SamplingSet);
}

TPlayback::TPlayback(TkyxPersistent* AOwner, TSoundcards* ASoundcards) : TPlayback_Base(AOwner, ASoundcards) {}

TPlayback::~TPlayback() {
  // A field that was never used is still null, and deleting null does nothing.
  delete FLevel;
  FLevel = nullptr;
  delete FSampling;
  FSampling = nullptr;
}

TOutputLineLevel* TPlayback::Level() const { return PlaybackOwnedGet(FLevel, this); }

void TPlayback::LevelSet(TOutputLineLevel* AValue) { PlaybackCopyUnlessEqual(Level(), AValue); }

TSampling* TPlayback::Sampling() const { return PlaybackOwnedGet(FSampling, this); }

void TPlayback::SamplingSet(TSampling* AValue) { PlaybackCopyUnlessEqual(Sampling(), AValue); }

bool TPlayback::IsEqualTo(TPlayback* APlayback) const {
  if (APlayback == nullptr) return false;
  // The IDs are compared first. Once they match, the getters may create Sampling and Level on
  // either side, although the method is const.
  return Soundcard()->ID() == APlayback->Soundcard()->ID() && FDeviceRef->ID() == APlayback->FDeviceRef->ID() &&
         Sampling()->IsEqualTo(APlayback->Sampling()) && Level()->IsEqualTo(APlayback->Level());
}

bool TPlayback::VolumeUpdate(TkyxMediaStreamSource_RTAClient_Generator* AGenerator, TSoundcardDeviceLevel* ALevel) {
  KYX_ASSERT(AGenerator != nullptr);
  TSoundcardOutput* output = Device();
  // A given ALevel wins over the uniform level, but an output is still required because its line
  // level turns volts into a volume.
  if (ALevel == nullptr && output != nullptr) ALevel = output->LevelUniform();
  if (ALevel == nullptr || output == nullptr) return false;
  AGenerator->VolumeSet(output->LineLevel()->VolumeGet(ALevel->ValueAsGet(sdlu_V)));
  return true;
}

// --- TRecording -------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TRecording) {
  b.Prop("Input", &TRecording::Input, &TRecording::InputSet);
  b.Prop("Levels", &TRecording::Levels, &TRecording::LevelsSet);
  b.Prop("Sampling", &TRecording::Sampling, &TRecording::SamplingSet);
}

TRecording::TRecording(TkyxPersistent* AOwner, TSoundcards* ASoundcards) : TRecording_Base(AOwner, ASoundcards) {}

TRecording::~TRecording() {
  delete FLevels;
  FLevels = nullptr;
  delete FSampling;
  FSampling = nullptr;
}

TSoundcardInputReference* TRecording::Input() const { return DeviceRef(); }

void TRecording::InputSet(TSoundcardInputReference* AValue) { DeviceRefSet(AValue); }

TSoundcardInputCalibrations* TRecording::Levels() const { return PlaybackOwnedGet(FLevels, this); }

void TRecording::LevelsSet(TSoundcardInputCalibrations* AValue) {
  // Levels() creates the target before the comparison, so there is an object to compare with even
  // on the first call.
  if (SoundcardInputCalibrationsCopyNeeded(Levels(), AValue)) Levels()->Assign(AValue);
}

TSampling* TRecording::Sampling() const { return PlaybackOwnedGet(FSampling, this); }

void TRecording::SamplingSet(TSampling* AValue) { PlaybackCopyUnlessEqual(Sampling(), AValue); }

bool TRecording::IsEqualTo(TRecording* ARecording) const {
  if (ARecording == nullptr) return false;
  return Soundcard()->ID() == ARecording->Soundcard()->ID() && FDeviceRef->ID() == ARecording->FDeviceRef->ID() &&
         Sampling()->IsEqualTo(ARecording->Sampling()) && Levels()->IsEqualTo(ARecording->Levels());
}

double TRecording::LevelMaxGet(TSoundcardDeviceLevelUnit AUnit) const {
  TSoundcardInput* input = Device();
  if (input == nullptr) return 0;
  TSoundcardDeviceChannels* channels = input->Channels();
  TSoundcardDeviceLevel* chosen = nullptr;
  for (int32_t i = 0; i < channels->Count(); ++i) {
    auto* channel = dynamic_cast<TSoundcardInputChannel*>(channels->ItemGet(i));
    if (channel == nullptr || !channel->Active()) continue;
    // Inactive channels were skipped above, and the strict comparison keeps the first of equal
    // levels. Active channels with 1 and 4 beside an inactive one with 9 choose 4, which is
    // converted to AUnit after the loop.
    if (chosen == nullptr || channel->Level()->Value() > chosen->Value()) chosen = channel->Level();
  }
  if (chosen != nullptr) return chosen->ValueAsGet(AUnit);
  return input->LevelController()->LevelMaxGet(AUnit);
}

std::vector<TkyxScaleFactor> TRecording::ScalingFactorsGetAll() const {
  TSoundcardInput* input = Device();
  if (input == nullptr) return {};
  return input->Calibrations()->Scaling()->FactorsGetAll();
}

}  // namespace kyx
