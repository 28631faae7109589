#include "app/Sources/Playback.h"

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

}  // namespace kyx
