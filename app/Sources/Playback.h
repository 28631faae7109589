#pragma once
// The playback and the recording selection: which output plays the test
// signals (with its line level and sampling) and which input records the
// response (with its input calibrations and sampling). Both hold their card
// and device by identifier (SoundcardDeviceReferenceT.h) and resolve them in
// the sound-card list they were created over; a selection created without a
// list only carries identifiers and values.
//
//   TPlayback* playback = Create<TPlayback>(settings, soundcards);
//   playback->DeviceValidCheckDefaultForce();       // a connected output
//   playback->Level()->NominalSet(2.0);
//   playback->VolumeUpdate(generator, nullptr);      // volume for the output's uniform level
//
// Stored: a playback writes Soundcard, Output, Level and Sampling; a
// recording Soundcard, Input, Levels and Sampling (defaults are not written).
// User-interface thread only.

#include <cstdint>
#include <vector>

#include "app/Sources/SoundcardDeviceReferenceT.h"
#include "app/Sources/Samplings.h"
#include "app/Sources/Soundcards.h"
#include "app/Sources/Soundcards_Levels.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "lib/MediaServer/kyxMediaStreamIODefs.h"

namespace kyx {

class TkyxMediaStreamSource_RTAClient_Generator;
// Soundcards_Calibrations.h
class TSoundcardInputCalibrations;

using TPlayback_Base = TSoundcardDeviceGlobalReferenceT<TSoundcardOutput, TSoundcardOutputs, TSoundcardOutputReference>;
using TRecording_Base = TSoundcardDeviceGlobalReferenceT<TSoundcardInput, TSoundcardInputs, TSoundcardInputReference>;

// The playback selection: output device, output line level, sampling.
class TPlayback : public TPlayback_Base {
  KYX_DECLARE_CLASS(TPlayback, TPlayback_Base)
public:
  explicit TPlayback(TkyxPersistent* AOwner = nullptr, TSoundcards* ASoundcards = nullptr);
  // Frees Level and Sampling, then the references.
  ~TPlayback() override;

  // Published: created on first use; setting copies unless equal.
  TOutputLineLevel* Level() const;
  void LevelSet(TOutputLineLevel* AValue);
  // Published: the device reference.
  TSoundcardOutputReference* Output() const { return DeviceRef(); }
  void OutputSet(TSoundcardOutputReference* AValue) { DeviceRefSet(AValue); }
  TSampling* Sampling() const;
  void SamplingSet(TSampling* AValue);

  // Equal card IDs and output IDs (case-sensitive), samplings and levels.
  bool IsEqualTo(TPlayback* APlayback) const;

  // Sets AGenerator's volume (AGenerator must be given: assertion) to the
  // line level's volume for ALevel in volts; without ALevel the output's
  // uniform level. False, and the generator untouched, without an output
  // device.
  bool VolumeUpdate(TkyxMediaStreamSource_RTAClient_Generator* AGenerator, TSoundcardDeviceLevel* ALevel);

private:
  mutable TOutputLineLevel* FLevel = nullptr;
  mutable TSampling* FSampling = nullptr;
};

// The recording selection: input device, input calibrations, sampling.
class TRecording : public TRecording_Base {
  KYX_DECLARE_CLASS(TRecording, TRecording_Base)
public:
  explicit TRecording(TkyxPersistent* AOwner = nullptr, TSoundcards* ASoundcards = nullptr);
  // Frees Levels and Sampling, then the references.
  ~TRecording() override;

  // Published: the device reference.
  TSoundcardInputReference* Input() const;
  void InputSet(TSoundcardInputReference* AValue);
  // Published: created on first use; setting copies unless equal
  // (VolumeDirection and ScaleMaxLevel_Vrms included).
  TSoundcardInputCalibrations* Levels() const;
  void LevelsSet(TSoundcardInputCalibrations* AValue);
  TSampling* Sampling() const;
  void SamplingSet(TSampling* AValue);

  // Equal card IDs and input IDs (case-sensitive), samplings and levels.
  bool IsEqualTo(TRecording* ARecording) const;

  // The greatest expected level of the input's active channels in AUnit;
  // without an active channel the level controller's maximum; 0 without an
  // input device.
  double LevelMaxGet(TSoundcardDeviceLevelUnit AUnit) const;
  // The scale factors of the input's connected channels; empty without an
  // input device.
  std::vector<TkyxScaleFactor> ScalingFactorsGetAll() const;

private:
  mutable TSoundcardInputCalibrations* FLevels = nullptr;
  mutable TSampling* FSampling = nullptr;
};

}  // namespace kyx
