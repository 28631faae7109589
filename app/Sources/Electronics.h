#pragma once
// The electrical side of the measurement chain: the sound-card list, the
// playback and recording selection with their samplings and levels, the
// adapter, the system delay, the default buffer durations per kind of
// device, the electronics calibration and whether the audio session stays
// running. The electronics keep the selection and the hardware in step: the
// chosen sampling and levels go to the selected devices, playback and
// recording share one sample rate where the devices allow it, and a
// selection whose device disconnects follows the same device on a similar
// connected card.
//
//   TElectronics* el = Create<TElectronics>(settings);
//   el->Soundcards()->HardwareCheck();            // first access loads the list
//   el->Playback()->Sampling()->SampleRateSet(44100);   // the recording follows
//   el->BufferSizeDefault()->ValueGet(sdbkHDAudio);     // 32 ms unless set
//   el->Save();                                   // writes the sound-card list
//
// Freeing the electronics writes nothing; only Save does. User-interface
// thread only.

#include <cstdint>

#include "app/Sources/ElectronicsCalibrations.h"
#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class TAdapter;
class TElectronicsDelay;
class TPlayback;
class TRecording;
class TSoundcards;

// The kinds of device that have a default buffer duration of their own.
enum TSoundcardDeviceBufferKind : uint8_t { sdbkStandard, sdbkRT, sdbkHDAudio, sdbkUSBRT, sdbkUSB };
KYX_DECLARE_ENUM_TYPEINFO(TSoundcardDeviceBufferKind)

// One buffer duration in milliseconds per kind of device; 0 means "not set".
// Published Integers Standard (0), RT (32), HDAudio (0), USBRT (0), USB (0).
// A loaded duration is limited to 0 ... CBufferSizeMax__ms (a negative one
// is "not set").
class TBufferSizeDefaults : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TBufferSizeDefaults, TkyxRTTI_Object_Default)
public:
  static constexpr int32_t CRTDefault__ms = 32;
  static constexpr int32_t CBufferSizeMax__ms = 10000;

  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;

  // The stored duration of AKind; HDAudio and USBRT fall back to RT when 0,
  // and every kind but Standard then falls back to Standard.
  int32_t ValueGet(TSoundcardDeviceBufferKind AKind) const;
  // The stored duration; the setter announces the kind's property name
  // ("Standard", "RT", "HDAudio", "USBRT", "USB") when it changes.
  int32_t BufferSizeGet(TSoundcardDeviceBufferKind AKind) const;
  void BufferSizeSet(TSoundcardDeviceBufferKind AKind, int32_t AValue);

  // The indexed accessors of the published properties (index: the kind).
  int32_t BufferSizeIndexGet(int32_t AIndex) const;
  void BufferSizeIndexSet(int32_t AIndex, int32_t AValue);

  // Limits the loaded durations; nothing announced.
  void LoadLimitsApply() override;

private:
  int32_t FValues[5] = {0, CRTDefault__ms, 0, 0, 0};
};

// Published KeepAudioSessionRunning (default true). The other parts are
// stored by their owners (application settings, settings profiles).
class TElectronics : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TElectronics, TkyxRTTI_Object_Default)
public:
  // Makes the adapter, the buffer sizes, the calibration and the system
  // delay; KeepAudioSessionRunning true.
  explicit TElectronics(TkyxPersistent* AOwner = nullptr);
  // Frees every part; writes nothing.
  ~TElectronics() override;

  bool KeepAudioSessionRunning() const { return FKeepAudioSessionRunning; }
  void KeepAudioSessionRunningSet(bool AValue);

  // The setters copy the given object (Assign) unless it is equal already
  // (IsEqualTo); the buffer sizes are always copied.
  TAdapter* Adapter() const { return FAdapter; }
  void AdapterSet(TAdapter* AValue);
  TBufferSizeDefaults* BufferSizeDefault() const { return FBufferSizeDefault; }
  void BufferSizeDefaultSet(TBufferSizeDefaults* AValue);
  TElectronicsCalibration* Calibration() const { return FCalibration; }
  void CalibrationSet(TElectronicsCalibration* AValue);
  TElectronicsDelay* SystemDelay() const { return FSystemDelay; }
  void SystemDelaySet(TElectronicsDelay* AValue);
  // Created on first use (with the sound-card list) and subscribed to the
  // handlers below.
  TPlayback* Playback();
  void PlaybackSet(TPlayback* AValue);
  TRecording* Recording();
  void RecordingSet(TRecording* AValue);
  // Created and loaded on first use.
  TSoundcards* Soundcards();
  // The list when it has been created, else nullptr.
  TSoundcards* SoundcardsExisting() const { return FSoundcards; }

  // Saves the sound-card list when it has been created; nothing otherwise.
  void Save();

  // --- Change handlers
  void PlaybackDeviceConnected(TObject* ASender);
  void PlaybackLevelChanged(TObject* ASender);
  void PlaybackSampleRateChanged(TObject* ASender);
  void PlaybackSamplingChanged(TObject* ASender);
  void RecordingDeviceConnected(TObject* ASender);
  void RecordingLevelsChanged(TObject* ASender);
  void RecordingSampleRateChanged(TObject* ASender);
  void RecordingSamplingChanged(TObject* ASender);

private:
  TAdapter* FAdapter = nullptr;
  TBufferSizeDefaults* FBufferSizeDefault = nullptr;
  TElectronicsCalibration* FCalibration = nullptr;
  bool FKeepAudioSessionRunning = true;
  TPlayback* FPlayback = nullptr;
  TRecording* FRecording = nullptr;
  TSoundcards* FSoundcards = nullptr;
  TElectronicsDelay* FSystemDelay = nullptr;
};

// Registers the module "Electronics" (group 2). Idempotent.
void Electronics_UnitRegister();

}  // namespace kyx
