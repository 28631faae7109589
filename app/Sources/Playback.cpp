#include "app/Sources/Playback.h"

#include "app/Sources/Soundcards_Calibrations.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "platform/rtl/Assert.h"

namespace kyx {

// --- TPlayback --------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TPlayback) {
  b.Prop("Level", &TPlayback::Level, &TPlayback::LevelSet);
  b.Prop("Output", &TPlayback::Output, &TPlayback::OutputSet);
  b.Prop("Sampling", &TPlayback::Sampling, &TPlayback::SamplingSet);
}

TPlayback::TPlayback(TkyxPersistent* AOwner, TSoundcards* ASoundcards) : TPlayback_Base(AOwner, ASoundcards) {}

TPlayback::~TPlayback() {
  delete FLevel;
  FLevel = nullptr;
  delete FSampling;
  FSampling = nullptr;
}

TOutputLineLevel* TPlayback::Level() const {
  if (FLevel == nullptr) FLevel = Create<TOutputLineLevel>(const_cast<TPlayback*>(this));
  return FLevel;
}

void TPlayback::LevelSet(TOutputLineLevel* AValue) {
  if (AValue == nullptr || Level()->IsEqualTo(AValue)) return;
  Level()->Assign(AValue);
}

TSampling* TPlayback::Sampling() const {
  if (FSampling == nullptr) FSampling = Create<TSampling>(const_cast<TPlayback*>(this));
  return FSampling;
}

void TPlayback::SamplingSet(TSampling* AValue) {
  if (AValue == nullptr || Sampling()->IsEqualTo(AValue)) return;
  Sampling()->Assign(AValue);
}

bool TPlayback::IsEqualTo(TPlayback* APlayback) const {
  if (APlayback == nullptr) return false;
  return Soundcard()->ID() == APlayback->Soundcard()->ID() && FDeviceRef->ID() == APlayback->FDeviceRef->ID() &&
         Sampling()->IsEqualTo(APlayback->Sampling()) && Level()->IsEqualTo(APlayback->Level());
}

bool TPlayback::VolumeUpdate(TkyxMediaStreamSource_RTAClient_Generator* AGenerator, TSoundcardDeviceLevel* ALevel) {
  KYX_ASSERT(AGenerator != nullptr);
  TSoundcardOutput* output = Device();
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

TSoundcardInputCalibrations* TRecording::Levels() const {
  if (FLevels == nullptr) FLevels = Create<TSoundcardInputCalibrations>(const_cast<TRecording*>(this));
  return FLevels;
}

void TRecording::LevelsSet(TSoundcardInputCalibrations* AValue) {
  if (AValue == nullptr || Levels()->IsEqualTo(AValue)) return;
  Levels()->Assign(AValue);
}

TSampling* TRecording::Sampling() const {
  if (FSampling == nullptr) FSampling = Create<TSampling>(const_cast<TRecording*>(this));
  return FSampling;
}

void TRecording::SamplingSet(TSampling* AValue) {
  if (AValue == nullptr || Sampling()->IsEqualTo(AValue)) return;
  Sampling()->Assign(AValue);
}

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
