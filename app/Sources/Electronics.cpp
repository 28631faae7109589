#include "app/Sources/Electronics.h"

#include <algorithm>
#include <memory>
#include <string>

#include "app/Sources/Adapters.h"
#include "app/Sources/ElectronicsDelay.h"
#include "app/Sources/Playback.h"
#include "app/Sources/Soundcards.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Assert.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TSoundcardDeviceBufferKind, "sdbkStandard", "sdbkRT", "sdbkHDAudio", "sdbkUSBRT", "sdbkUSB")

namespace {

constexpr const char* CBufferSizeNames[] = {"Standard", "RT", "HDAudio", "USBRT", "USB"};
constexpr int32_t CBufferSizeKindCount = 5;

}  // namespace

// --- Buffer sizes --------------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TBufferSizeDefaults) {
  using T = TBufferSizeDefaults;
  b.Prop("Standard", &T::BufferSizeIndexGet, &T::BufferSizeIndexSet).Index(sdbkStandard).Default(0);
  b.Prop("RT", &T::BufferSizeIndexGet, &T::BufferSizeIndexSet).Index(sdbkRT).Default(T::CRTDefault__ms);
  b.Prop("HDAudio", &T::BufferSizeIndexGet, &T::BufferSizeIndexSet).Index(sdbkHDAudio).Default(0);
  b.Prop("USBRT", &T::BufferSizeIndexGet, &T::BufferSizeIndexSet).Index(sdbkUSBRT).Default(0);
  b.Prop("USB", &T::BufferSizeIndexGet, &T::BufferSizeIndexSet).Index(sdbkUSB).Default(0);
}

int32_t TBufferSizeDefaults::BufferSizeIndexGet(int32_t AIndex) const {
  KYX_ASSERT(AIndex >= 0 && AIndex < CBufferSizeKindCount);
  return FValues[AIndex];
}

void TBufferSizeDefaults::BufferSizeIndexSet(int32_t AIndex, int32_t AValue) {
  KYX_ASSERT(AIndex >= 0 && AIndex < CBufferSizeKindCount);
  PropertyUpdate(CBufferSizeNames[AIndex], FValues[AIndex], AValue);
}

int32_t TBufferSizeDefaults::BufferSizeGet(TSoundcardDeviceBufferKind AKind) const { return BufferSizeIndexGet(AKind); }

void TBufferSizeDefaults::BufferSizeSet(TSoundcardDeviceBufferKind AKind, int32_t AValue) {
  BufferSizeIndexSet(AKind, AValue);
}

void TBufferSizeDefaults::LoadLimitsApply() {
  inherited::LoadLimitsApply();
  for (int32_t& value : FValues) value = std::clamp(value, 0, CBufferSizeMax__ms);
}

int32_t TBufferSizeDefaults::ValueGet(TSoundcardDeviceBufferKind AKind) const {
  int32_t result = BufferSizeGet(AKind);
  if (result == 0 && (AKind == sdbkHDAudio || AKind == sdbkUSBRT)) result = BufferSizeGet(sdbkRT);
  if (result == 0 && AKind != sdbkStandard) result = BufferSizeGet(sdbkStandard);
  return result;
}

// --- Electronics -------------------------------------------------------------------------------

namespace {

// Among ATarget's samplings whose rate AOther supports, the one of the rate
// closest to ARate (at AActualBits), as TSamplings::FindClosest chooses
// among all; false when the two share no rate.
bool ElectronicsCommonClosestFind(const TSamplings* ATarget, const TSamplings* AOther, uint32_t ARate,
                                  uint16_t AActualBits, uint32_t& ACommonRate) {
  std::unique_ptr<TSamplings> common(Create<TSamplings>(nullptr));
  for (int32_t i = 0; i < ATarget->CountGet(); ++i) {
    TSampling* item = ATarget->ItemGet(i);
    if (AOther->SampleRateSupported(item->SampleRate()))
      common->Add(item->SampleRate(), item->SampleBits(), item->SampleValidBits(), item->SpeakerPositions());
  }
  TSampling* closest = nullptr;
  if (!common->FindClosest(ARate, AActualBits, closest)) return false;
  ACommonRate = closest->SampleRate();
  return true;
}

}  // namespace

KYX_IMPLEMENT_CLASS(TElectronics) {
  b.Prop("KeepAudioSessionRunning", &TElectronics::KeepAudioSessionRunning, &TElectronics::KeepAudioSessionRunningSet)
      .Default(true);
}

TElectronics::TElectronics(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {
  FAdapter = Create<TAdapter>(this);
  FBufferSizeDefault = Create<TBufferSizeDefaults>(this);
  FCalibration = Create<TElectronicsCalibration>(this);
  FSystemDelay = Create<TElectronicsDelay>(this);
  FKeepAudioSessionRunning = true;
}

TElectronics::~TElectronics() {
  // The selections hold subscriptions on the list: they go first. Nothing
  // is written here; the owner saves through Save.
  delete FRecording;
  FRecording = nullptr;
  delete FPlayback;
  FPlayback = nullptr;
  delete FSoundcards;
  FSoundcards = nullptr;
  delete FSystemDelay;
  FSystemDelay = nullptr;
  delete FCalibration;
  FCalibration = nullptr;
  delete FBufferSizeDefault;
  FBufferSizeDefault = nullptr;
  delete FAdapter;
  FAdapter = nullptr;
}

void TElectronics::KeepAudioSessionRunningSet(bool AValue) {
  PropertyUpdate("KeepAudioSessionRunning", FKeepAudioSessionRunning, AValue);
}

void TElectronics::AdapterSet(TAdapter* AValue) {
  if (AValue != nullptr && !FAdapter->IsEqualTo(AValue)) FAdapter->Assign(AValue);
}

void TElectronics::BufferSizeDefaultSet(TBufferSizeDefaults* AValue) {
  if (AValue != nullptr && AValue != FBufferSizeDefault) FBufferSizeDefault->Assign(AValue);
}

void TElectronics::CalibrationSet(TElectronicsCalibration* AValue) {
  if (AValue != nullptr && !FCalibration->IsEqualTo(AValue)) FCalibration->Assign(AValue);
}

void TElectronics::SystemDelaySet(TElectronicsDelay* AValue) {
  if (AValue != nullptr && !FSystemDelay->IsEqualTo(AValue)) FSystemDelay->Assign(AValue);
}

TSoundcards* TElectronics::Soundcards() {
  if (FSoundcards == nullptr) {
    auto* cards = Create<TSoundcards>(this);
    try {
      cards->Load();
      cards->ChangeNotificationsGet()->Add(TSoundcardInput::StaticClass(), {"Connected"},
                                           TNotifyEvent::Of(this, &TElectronics::RecordingDeviceConnected), true);
      cards->ChangeNotificationsGet()->Add(TSoundcardOutput::StaticClass(), {"Connected"},
                                           TNotifyEvent::Of(this, &TElectronics::PlaybackDeviceConnected), true);
      // A card counts as disconnected only once its last device goes, which
      // may be a device of the other kind: the card's own announcement lets
      // both selections look for a stand-in then.
      cards->ChangeNotificationsGet()->Add(TSoundcard::StaticClass(), {"Connected"},
                                           TNotifyEvent::Of(this, &TElectronics::PlaybackDeviceConnected), true);
      cards->ChangeNotificationsGet()->Add(TSoundcard::StaticClass(), {"Connected"},
                                           TNotifyEvent::Of(this, &TElectronics::RecordingDeviceConnected), true);
    } catch (...) {
      delete cards;
      throw;
    }
    FSoundcards = cards;
  }
  return FSoundcards;
}

TPlayback* TElectronics::Playback() {
  if (FPlayback == nullptr) {
    auto* playback = Create<TPlayback>(this, Soundcards());
    try {
      playback->Level()->ChangeNotificationsGet()->Add({"Nominal"},
                                                       TNotifyEvent::Of(this, &TElectronics::PlaybackLevelChanged));
      playback->Sampling()->ChangeNotificationsGet()->Add(
          {}, TNotifyEvent::Of(this, &TElectronics::PlaybackSamplingChanged));
      playback->Sampling()->ChangeNotificationsGet()->Add(
          {"SampleRate"}, TNotifyEvent::Of(this, &TElectronics::PlaybackSampleRateChanged));
      TkyxRTTI_Object_ChangeNotifications* output = playback->Output()->ChangeNotificationsGet();
      output->Add({"ID"}, TNotifyEvent::Of(this, &TElectronics::PlaybackDeviceConnected));
      output->Add({"ID"}, TNotifyEvent::Of(this, &TElectronics::PlaybackLevelChanged));
      output->Add({"ID"}, TNotifyEvent::Of(this, &TElectronics::PlaybackSamplingChanged));
      // A newly selected output may hold the playback's rate already, so that
      // no rate change follows: the rates are brought together here too.
      output->Add({"ID"}, TNotifyEvent::Of(this, &TElectronics::PlaybackSampleRateChanged));
      output->Add(TSoundcardDevice::StaticClass(), {"Sampling"},
                  TNotifyEvent::Of(this, &TElectronics::PlaybackSamplingChanged), true);
    } catch (...) {
      delete playback;
      throw;
    }
    FPlayback = playback;
  }
  return FPlayback;
}

TRecording* TElectronics::Recording() {
  if (FRecording == nullptr) {
    auto* recording = Create<TRecording>(this, Soundcards());
    try {
      recording->Sampling()->ChangeNotificationsGet()->Add(
          {}, TNotifyEvent::Of(this, &TElectronics::RecordingSamplingChanged));
      recording->Sampling()->ChangeNotificationsGet()->Add(
          {"SampleRate"}, TNotifyEvent::Of(this, &TElectronics::RecordingSampleRateChanged));
      recording->Levels()->ChangeNotificationsGet()->Add(
          {}, TNotifyEvent::Of(this, &TElectronics::RecordingLevelsChanged));
      TkyxRTTI_Object_ChangeNotifications* input = recording->Input()->ChangeNotificationsGet();
      input->Add({"ID"}, TNotifyEvent::Of(this, &TElectronics::RecordingDeviceConnected));
      input->Add({"ID"}, TNotifyEvent::Of(this, &TElectronics::RecordingLevelsChanged));
      input->Add({"ID"}, TNotifyEvent::Of(this, &TElectronics::RecordingSamplingChanged));
      input->Add({"ID"}, TNotifyEvent::Of(this, &TElectronics::RecordingSampleRateChanged));
      input->Add(TSoundcardDevice::StaticClass(), {"Sampling"},
                 TNotifyEvent::Of(this, &TElectronics::RecordingSamplingChanged), true);
    } catch (...) {
      delete recording;
      throw;
    }
    FRecording = recording;
  }
  return FRecording;
}

void TElectronics::PlaybackSet(TPlayback* AValue) {
  if (AValue != nullptr && !Playback()->IsEqualTo(AValue)) FPlayback->Assign(AValue);
}

void TElectronics::RecordingSet(TRecording* AValue) {
  if (AValue != nullptr && !Recording()->IsEqualTo(AValue)) FRecording->Assign(AValue);
}

void TElectronics::Save() {
  if (FSoundcards != nullptr) FSoundcards->Save();
}

// The handlers work on the selections that exist: a change on one side
// never creates the other, and there is nothing to do without it.

void TElectronics::PlaybackLevelChanged(TObject* /*ASender*/) {
  if (FPlayback == nullptr) return;
  if (TSoundcardOutput* output = FPlayback->Device()) output->LineLevelSet(FPlayback->Level());
}

void TElectronics::RecordingLevelsChanged(TObject* /*ASender*/) {
  if (FRecording == nullptr) return;
  if (TSoundcardInput* input = FRecording->Device()) input->CalibrationsSet(FRecording->Levels());
}

void TElectronics::PlaybackSamplingChanged(TObject* /*ASender*/) {
  TSoundcardOutput* output = FPlayback != nullptr ? FPlayback->Device() : nullptr;
  if (output == nullptr) return;
  output->SamplingSet(FPlayback->Sampling());
  // The selection shows what the device accepted.
  if (output->Sampling() != nullptr && !output->Sampling()->IsEqualTo(FPlayback->Sampling()))
    FPlayback->SamplingSet(output->Sampling());
}

void TElectronics::RecordingSamplingChanged(TObject* /*ASender*/) {
  TSoundcardInput* input = FRecording != nullptr ? FRecording->Device() : nullptr;
  if (input == nullptr) return;
  input->SamplingSet(FRecording->Sampling());
  if (input->Sampling() != nullptr && !input->Sampling()->IsEqualTo(FRecording->Sampling()))
    FRecording->SamplingSet(input->Sampling());
}

// Deliberately, where the two sides share rates, the rate a side moves to
// is the closest of the common rates rather than its own closest rate
// checked against the other side afterwards: that way the two always end
// on one common rate when the devices have one.
void TElectronics::PlaybackSampleRateChanged(TObject* /*ASender*/) {
  if (FPlayback == nullptr || FRecording == nullptr) return;
  TSoundcardInput* input = FRecording->Device();
  if (input == nullptr) return;
  const uint32_t rate = FPlayback->Sampling()->SampleRate();
  if (input->Samplings()->SampleRateSupported(rate)) {
    FRecording->Sampling()->SampleRateSet(rate);
    return;
  }
  // The input's rate closest to the playback's that the playback supports
  // too; the playback moves there and this handler runs again.
  TSoundcardOutput* output = FPlayback->Device();
  if (output == nullptr) return;
  uint32_t common = 0;
  if (ElectronicsCommonClosestFind(input->Samplings(), output->Samplings(), rate,
                                   FRecording->Sampling()->ActualBits(), common))
    FPlayback->Sampling()->SampleRateSet(common);
}

void TElectronics::RecordingSampleRateChanged(TObject* /*ASender*/) {
  if (FPlayback == nullptr || FRecording == nullptr) return;
  TSoundcardOutput* output = FPlayback->Device();
  if (output == nullptr) return;
  const uint32_t rate = FRecording->Sampling()->SampleRate();
  if (output->Samplings()->SampleRateSupported(rate)) {
    FPlayback->Sampling()->SampleRateSet(rate);
    FSystemDelay->SampleRateSet(rate);
    return;
  }
  // The output's rate closest to the recording's that the recording
  // supports too; the recording moves there and this handler runs again.
  // Deliberately, when there is no such rate (or no input), the system
  // delay still takes the recording's rate: the delay is measured on the
  // recorded samples.
  TSoundcardInput* input = FRecording->Device();
  uint32_t common = 0;
  if (input != nullptr && ElectronicsCommonClosestFind(output->Samplings(), input->Samplings(), rate,
                                                       FPlayback->Sampling()->ActualBits(), common))
    FRecording->Sampling()->SampleRateSet(common);
  else
    FSystemDelay->SampleRateSet(rate);
}

namespace {

// The device of AID on a connected card similar to ACard, when it differs
// from ADevice.
template <class TDevices>
TSoundcardDevice* ElectronicsSimilarDeviceFind(TSoundcards* ACards, TSoundcard* ACard, const std::string& AID,
                                               TSoundcardDevice* ADevice, TDevices* (TSoundcard::*ADevicesGet)() const) {
  TSoundcard* similar = nullptr;
  if (ACard == nullptr || !ACards->FindSimilarConnected(ACard, similar)) return nullptr;
  TSoundcardDevice* found = nullptr;
  if (!(similar->*ADevicesGet)()->Find(AID, found) || found == ADevice) return nullptr;
  return found;
}

}  // namespace

void TElectronics::PlaybackDeviceConnected(TObject* /*ASender*/) {
  TSoundcardOutput* output = FPlayback != nullptr ? FPlayback->Device() : nullptr;
  if (output == nullptr || output->Connected()) return;
  TSoundcardDevice* found = ElectronicsSimilarDeviceFind(FSoundcards, output->Soundcard(), FPlayback->Output()->ID(),
                                                         output, &TSoundcard::Outputs);
  if (auto* twin = dynamic_cast<TSoundcardOutput*>(found)) FPlayback->DeviceSet(twin);
}

void TElectronics::RecordingDeviceConnected(TObject* /*ASender*/) {
  TSoundcardInput* input = FRecording != nullptr ? FRecording->Device() : nullptr;
  if (input == nullptr || input->Connected()) return;
  TSoundcardDevice* found = ElectronicsSimilarDeviceFind(FSoundcards, input->Soundcard(), FRecording->Input()->ID(),
                                                         input, &TSoundcard::Inputs);
  if (auto* twin = dynamic_cast<TSoundcardInput*>(found)) FRecording->DeviceSet(twin);
}

// --- Module registration -------------------------------------------------------------------------

namespace {

// The module has no texts or handlers of its own to register.
void ElectronicsInitialize() {}

}  // namespace

void Electronics_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("Electronics"))
    units->UnitRegister("Electronics", &ElectronicsInitialize, nullptr, 2, false);
}

}  // namespace kyx
