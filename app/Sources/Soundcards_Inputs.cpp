/*
 * Works out the scale factor that turns the samples of a sound card input into volts, and sets the
 * input's preamp and volume to suit an expected maximum level. The factor comes from the
 * calibration whose reference settings lie closest to the present ones, corrected for the
 * remaining distance in dB. Setting up the controls ends by computing the factor from the values
 * read back, so the two directions meet in one place. That same computation renews the
 * subscriptions to the host controls, through which later setting changes are announced as a
 * change of "Factor". Channels supply the expected level, and the nominal calibration gives the
 * level controller its reference.
 */
#include "app/Sources/Soundcards_Inputs.h"

#include <cmath>

#include "lib/DSP/kyxMeasurementHostControlKinds.h"
#include "lib/DSP/kyxMeasurementHostControlLink.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "lib/Math/kyxScaleValues.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Format.h"

namespace kyx {

namespace {

// Distances and levels below this count as zero.
constexpr double CInputDistanceZero = 1e-12;
// The reference level the level controller takes from the nominal
// calibration: its level raised by 2 dB, as a peak.
constexpr double CInputReferenceRaise__dB = 2.0;

// Turns decibels into an amplitude ratio: 20 dB gives 10, -20 dB gives 0.1. A distance that counts
// as zero gives exactly 1, so that rounding noise doesn't disturb a factor.
double InputGain(double ADistance__dB) {
  return std::fabs(ADistance__dB) > CInputDistanceZero ? std::pow(10.0, ADistance__dB / 20.0) : 1.0;
}

// 20 log10 of a ratio, which must be a finite number above 0.
double InputRatio__dB(double ARatio) {
  // The logarithm of 0 is minus infinity and that of a negative number is NaN; either would spread
  // unnoticed into the control settings computed from it.
  KYX_ASSERT(ARatio > 0 && std::isfinite(ARatio));
  return 20.0 * std::log10(ARatio);
}

// Yields -1, 0 or 1. The 0 matters to the callers: with it the volume setting has no influence at
// all.
int32_t InputSign(int32_t AValue) { return (AValue > 0) - (AValue < 0); }

// A distance x beats the best so far b: made at the current setting first,
// then the smallest positive distance (made at a lower setting), then the
// nearest made at a higher setting.
bool InputDistanceBetter(double x, double b) {
  // With b = 10, x = 3 wins and x = -1 loses; with b = -20, both x = -5 and x = 5 win. Equal
  // distances give false, so on a tie the candidate found first stays.
  return (std::fabs(x) < CInputDistanceZero && std::fabs(b) > CInputDistanceZero) || (x > b && b < 0) ||
         (x < b && x > 0);
}

// The cast is unchecked, so AControl must be a control whose channel controls are volume controls.
// A null control gives null, which callers use to tell that there is nothing to set or read.
TkyxSonyx_MeasurementHostControl_Volume* InputVolumeResolve(TkyxSonyx_MeasurementHostControl* AControl,
                                                           int32_t AIndex) {
  if (AControl == nullptr) return nullptr;
  return static_cast<TkyxSonyx_MeasurementHostControl_Volume*>(TSoundcardDevice::ChannelControlGet(AIndex, AControl));
}

// Whether a volume channel or master control belongs to AHostControl.
bool InputControlLeadsTo(TkyxSonyx_MeasurementHostChannelControlBase* AControl,
                         TkyxSonyx_MeasurementHostControl* AHostControl) {
  // The link is only followed after IsLinked, and a null on either side counts as not belonging,
  // so callers may pass the result of a host control lookup directly.
  if (AControl == nullptr || AHostControl == nullptr || !AControl->IsLinked()) return false;
  return AControl->ControlLink()->ControlGet() == AHostControl;
}

}  // namespace

// --- TVolumeScaleBuilder --------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TVolumeScaleBuilder) {}

// The series is built for a single level and then multiplied by the level count, so that each
// level of a resulting scale falls on a value of the series. The nominal level is rms and is
// turned into a sine's peak first: 1 V rms with 4 levels asks for a series up to 1.414 / 4 =
// 0.354.
std::vector<double> TVolumeScaleBuilder::MaxLevels__VpeakGet(double ALevelNominalMax_Vrms) const {
  std::vector<double> result =
      Values125Create(ALevelNominalMax_Vrms * std::sqrt(2.0) / FLevelCount, FLevelCount, sva125_PreMin);
  for (double& v : result) v *= FLevelCount;
  return result;
}

// Converts the finished peak list, so both lists have the same length and the same index means the
// same scale.
std::vector<double> TVolumeScaleBuilder::MaxLevels__VrmsGet(double ALevelNominalMax_Vrms) const {
  std::vector<double> result = MaxLevels__VpeakGet(ALevelNominalMax_Vrms);
  for (double& v : result) v /= std::sqrt(2.0);
  return result;
}

// Asks for two neighbouring values of the per-level series, and avoiding clipping picks the second
// of them. The list must therefore hold at least two values.
double TVolumeScaleBuilder::MaxLevel__VpeakGet(double ALevelExpectedMax_Vpeak, bool AClippingAvoid) const {
  const std::vector<double> values = Values125Create(ALevelExpectedMax_Vpeak / FLevelCount, 2, sva125_PreMin);
  return FLevelCount * values[AClippingAvoid ? 1 : 0];
}

// Full scale in volts times signal RMS is constant for a given voltage. A reference of 1 V at RMS
// 0.5 and a signal of RMS 0.25 give 1 * 0.5 / 0.25 = 2 V. ASignalRMS must not be 0.
double TVolumeScaleBuilder::MaxLevel_ScaleVrmsGet(double ASignalRMS, double AReferenceRMS,
                                                  double AReferenceLevel__Vrms) {
  return AReferenceLevel__Vrms * AReferenceRMS / ASignalRMS;
}

double TVolumeScaleBuilder::MaxLevel_SignalRMSGet(double AScaleVrms, double AReferenceRMS,
                                                  double AReferenceLevel__Vrms) {
  return AReferenceLevel__Vrms * AReferenceRMS / AScaleVrms;
}

// --- TSoundcardInputScaling -----------------------------------------------------------

KYX_IMPLEMENT_CLASS(TSoundcardInputScaling) {}

// Observes the calibrations without owning them. The free notification clears the pointer when the
// list goes first, and the destructor relies on that.
TSoundcardInputScaling::TSoundcardInputScaling(TSoundcardInputCalibrations* ACalibrations)
    : FCalibrations(ACalibrations) {
  KYX_ASSERT(ACalibrations != nullptr);
  FreeNotificationAddTo(ACalibrations, TNotifyEvent::Of(this, &TSoundcardInputScaling::CalibrationsFreed));
  PropertyChangeNotificationAddTo(
      ACalibrations, TkyxPropertyChangeNotifyEvent::Of(this, &TSoundcardInputScaling::CalibrationsChanged));
}

TSoundcardInputScaling::~TSoundcardInputScaling() {
  // If one control fills both roles, the first call keeps the subscription because the preamp role
  // still holds it, and the second call drops it.
  HostControlObserve(FHostControl, nullptr);
  HostControlObserve(FHostControl_Preamp, nullptr);
  if (FCalibrations != nullptr) {
    PropertyChangeNotificationRemoveFrom(FCalibrations, this);
    FreeNotificationRemoveFrom(FCalibrations, this);
    FCalibrations = nullptr;
  }
}

// The input is found through the owner of the calibration list, so the methods that need it work
// only for a list owned by a TSoundcardInput that still exists.
TSoundcardInput* TSoundcardInputScaling::Input() const {
  KYX_ASSERT(FCalibrations != nullptr);
  auto* input = dynamic_cast<TSoundcardInput*>(FCalibrations->Owner());
  KYX_ASSERT(input != nullptr);
  return input;
}

void TSoundcardInputScaling::CalibrationsFreed(TObject*) { FCalibrations = nullptr; }

void TSoundcardInputScaling::CalibrationsChanged(TObject*, TObject*, TObject* AInitiator,
                                                 const std::string& APropertyName) {
  // Adding or extracting a calibration, or a general change of the list, can alter which
  // calibration is chosen. Other property changes pass without a "Factor" notification.
  const bool itemChange = (PropertyChangeNameCheck("ItemAdded", APropertyName, true) ||
                           PropertyChangeNameCheck("ItemExtracted", APropertyName, true)) &&
                          dynamic_cast<TSoundcardInputCalibration*>(AInitiator) != nullptr;
  const bool listChange = APropertyName == "*" && dynamic_cast<TSoundcardInputCalibrations*>(AInitiator) != nullptr;
  if (itemChange || listChange) PropertyChanged(this, "Factor");
}

// Receives changes from the master and the channel controls alike. It only announces that the
// factor is out of date; the new one is computed when _FactorGet is next called.
void TSoundcardInputScaling::HostControlChanged(TObject*, TObject*, TObject*, const std::string& APropertyName) {
  if (APropertyName == "Value" || APropertyName == "*") PropertyChanged(this, "Factor");
}

void TSoundcardInputScaling::HostControlFreed(TObject* Sender) {
  // The control goes: its master and channel controls go with it.
  if (Sender == FHostControl) FHostControl = nullptr;
  // Both roles are tested, without an else, since one control may fill both.
  if (Sender == FHostControl_Preamp) FHostControl_Preamp = nullptr;
}

// Value changes are subscribed at the master and channel controls, while the end of life is
// watched at the host control that holds them. The parts are collected first so that adding and
// removing walk through them in the same way.
void TSoundcardInputScaling::HostControlSubscribe(TkyxSonyx_MeasurementHostControl* AControl, bool ASubscribe) {
  std::vector<TObject*> parts;
  if (AControl->Master() != nullptr) parts.push_back(AControl->Master());
  if (TkyxSonyx_MeasurementHostControlChannels* channels = AControl->ChannelsExisting()) {
    for (int32_t i = 0; i < channels->Count(); ++i) {
      if (TObject* channel = channels->ItemGet(i)) parts.push_back(channel);
    }
  }
  for (TObject* part : parts) {
    if (ASubscribe)
      PropertyChangeNotificationAddTo(
          part, TkyxPropertyChangeNotifyEvent::Of(this, &TSoundcardInputScaling::HostControlChanged));
    else
      PropertyChangeNotificationRemoveFrom(part, this);
  }
  if (ASubscribe)
    FreeNotificationAddTo(AControl, TNotifyEvent::Of(this, &TSoundcardInputScaling::HostControlFreed));
  else
    FreeNotificationRemoveFrom(AControl, this);
}

void TSoundcardInputScaling::HostControlObserve(TkyxSonyx_MeasurementHostControl*& AObserved,
                                                TkyxSonyx_MeasurementHostControl* AControl) {
  // _FactorGet calls this each time, so an unchanged control must cost nothing and must not be
  // subscribed again.
  if (AObserved == AControl) return;
  // The same control may be observed in both roles; it is let go only when
  // neither role keeps it.
  TkyxSonyx_MeasurementHostControl* old = AObserved;
  // AObserved refers to one of the two role fields. It has to be overwritten before the test
  // below, or the old control would still be found in its own role and never be let go.
  AObserved = AControl;
  if (old != nullptr && old != FHostControl && old != FHostControl_Preamp) HostControlSubscribe(old, false);
  if (AControl != nullptr) HostControlSubscribe(AControl, true);
}

// Works from its arguments alone. Preamp distance ranks first and volume distance only breaks
// ties; the gain between the chosen calibration's settings and the present ones then goes into the
// correction. If no valid calibration is chosen, the default settings take the place of the
// reference settings.
TSoundcardInputScaling::_tFactorChoice TSoundcardInputScaling::FactorChoose(
    const TSoundcardInputCalibrations* ACalibrations, double APreampNow, double AVolumeNow, double APreampDefault,
    double AVolumeDefault) {
  KYX_ASSERT(ACalibrations != nullptr);
  struct TDistances {
    double P = 0, V = 0;
  };
  const auto distancesOf = [&](const TSoundcardInputCalibration* C) {
    TDistances d;
    d.P = APreampNow - C->ReferencePreamp();
    const TSoundcardInputCalibrations* owner = C->OwnerList();
    // A positive distance means the calibration was made at less gain than now. With a negative
    // direction a lower volume value means more gain, so the difference is turned round: reference
    // 10 and present 4 give 6. Direction 0 leaves the distance at 0, so volume can't decide.
    const int32_t direction = owner != nullptr ? InputSign(owner->VolumeDirection()) : 1;
    if (direction > 0)
      d.V = AVolumeNow - C->ReferenceVolume();
    else if (direction < 0)
      d.V = C->ReferenceVolume() - AVolumeNow;
    return d;
  };

  _tFactorChoice result;
  TSoundcardInputCalibration* chosen = ACalibrations->Nominal();
  // With an empty list the nominal calibration stays chosen without being weighed, even if it is
  // invalid.
  if (ACalibrations->Count() > 0) {
    chosen = ACalibrations->ItemGet(0);
    TDistances best = distancesOf(chosen);
    const auto weigh = [&](TSoundcardInputCalibration* C) {
      // The measured level is the divisor of the multiplier below, so a calibration without one
      // can't take over.
      if (C->MeasuredLevel() < CInputDistanceZero) return;
      const TDistances d = distancesOf(C);
      // Volume distances are compared only when the preamp distances are equal within the zero
      // limit. With the preamp now at 20, a calibration made at 20 beats one made at 10, however
      // far its volume is off.
      if (InputDistanceBetter(d.P, best.P) ||
          (std::fabs(d.P - best.P) < CInputDistanceZero && InputDistanceBetter(d.V, best.V))) {
        chosen = C;
        best = d;
      }
    };
    for (int32_t i = 0; i < ACalibrations->Count(); ++i) weigh(ACalibrations->ItemGet(i));
    // Weighed last, so the nominal calibration replaces an item of the list only when it is
    // strictly better.
    weigh(ACalibrations->Nominal());
  }
  result.Calibration = chosen;

  const bool valid = chosen->IsValid();
  const double referencePreamp = valid ? chosen->ReferencePreamp() : APreampDefault;
  const double referenceVolume = valid ? chosen->ReferenceVolume() : AVolumeDefault;
  const int32_t sign = InputSign(ACalibrations->VolumeDirection());
  // Undoes the gain added since the calibration. With the preamp at 30 dB now and 20 dB then,
  // samples are 3.16 times larger, and the factor 10^(-10/20) = 0.316 makes up for it. Both parts
  // are in dB, so their ratios multiply.
  result.Correction = InputGain(referencePreamp - APreampNow) * InputGain(sign * (referenceVolume - AVolumeNow));
  if (valid) {
    // The measured offset is cancelled by its negative. For the multiplier, a reference of 1 V
    // measured as 0.5 gives 2 before the correction.
    result.Factor.Addendum = -chosen->MeasuredDC();
    result.Factor.Multiplier = chosen->ReferenceLevel() / chosen->MeasuredLevel() * result.Correction;
  } else {
    // An uncalibrated input is taken to deliver 1 V rms for a full-scale
    // sine at its default settings.
    result.Factor.Addendum = 0;
    // A sine of peak 1 has an rms of 0.7071, and the root of 2 brings this to 1. _FactorGet
    // reports the same pair, 1 and 0.7071, in its text for the default case.
    result.Factor.Multiplier = std::sqrt(2.0) * result.Correction;
  }
  return result;
}

// Reads the settings of the channel, chooses the factor, and records the chosen calibration in the
// list with a text of the numbers used. It therefore changes state although it is named a getter.
TkyxScaleFactor TSoundcardInputScaling::_FactorGet(int32_t AChannelIndex) {
  TSoundcardInput* input = Input();
  const double volumeNow = input->Volume()->ValueGet(AChannelIndex);
  const double preampNow = input->Volume_Preamp()->ValueGet(AChannelIndex);
  const _tFactorChoice choice = FactorChoose(FCalibrations, preampNow, volumeNow, input->ReferencePreampDefault(),
                                             input->ReferenceVolumeDefault());
  const TSoundcardInputCalibration* chosen = choice.Calibration;
  if (chosen->IsValid())
    FCalibrations->Select_ByControl(
        AChannelIndex, chosen,
        Format("r%.3f:m%.3f:c%.3f{pA%.2f:V%.2f}:>(%.6f)*%.6f",
               {chosen->ReferenceLevel(), chosen->MeasuredLevel(), choice.Correction, preampNow, volumeNow,
                choice.Factor.Addendum, choice.Factor.Multiplier}));
  else
    FCalibrations->Select_ByControl(AChannelIndex, chosen,
                                    Format("[default]r%.3f:m%.3f:c%.3f{pA%.2f:V%.2f}:>(%.6f)*%.6f",
                                           {1.0, 1.0 / std::sqrt(2.0), choice.Correction, preampNow, volumeNow, 0.0,
                                            choice.Factor.Multiplier}));

  // The input may have other host controls than at the last call. Observing them here makes sure
  // that changes are announced for the controls this factor was computed from.
  HostControlObserve(FHostControl, input->VolumeHostControlGet());
  HostControlObserve(FHostControl_Preamp, input->PreampHostControlGet());
  return choice.Factor;
}

// The results follow the order of the connected indices, not the channel numbers: with channels 0
// and 2 connected, the second factor belongs to channel 2.
std::vector<TkyxScaleFactor> TSoundcardInputScaling::FactorsGetAll() {
  std::vector<TkyxScaleFactor> result;
  for (int32_t index : TSoundcardDeviceChannels::Indices_ConnectedOf(Input()->Channels()))
    result.push_back(_FactorGet(index));
  return result;
}

// Moves preamp and volume to the reference settings of the calibration, or to the defaults when it
// is null or invalid. A control without a valid range is left alone.
TkyxScaleFactor TSoundcardInputScaling::LevelControlsSetup(const TSoundcardInputCalibration* ACalibration,
                                                           int32_t AChannel) {
  TSoundcardInput* input = Input();
  const bool valid = TSoundcardInputCalibration::IsValidOf(ACalibration);
  if (input->VolumeRange_PreampGet().IsValid)
    input->Volume_Preamp()->ValueSet(AChannel, valid ? ACalibration->ReferencePreamp() : input->ReferencePreampDefault());
  if (input->VolumeRangeGet().IsValid)
    input->Volume()->ValueSet(AChannel, valid ? ACalibration->ReferenceVolume() : input->ReferenceVolumeDefault());
  if (valid)
    FCalibrations->Select_ByLevel(AChannel, ACalibration,
                                  Format("p%.3f:v%.3f:s%.4f", {ACalibration->ReferencePreamp(),
                                                               ACalibration->ReferenceVolume(),
                                                               ACalibration->_MaxLevel__Vrms()}));
  // Must come after both writes: the factor is chosen anew from the settings read back, and so
  // also holds when a control didn't take the exact value.
  return _FactorGet(AChannel);
}

// Chooses the settings from an expected level. AChannel is -1 or the index of an active channel;
// for anything else, or while the input isn't ready, no control is moved and the factor of the
// present settings is returned.
TkyxScaleFactor TSoundcardInputScaling::LevelControlsSetup(double ALevelMaxExpected__Vrms, int32_t AChannel) {
  TSoundcardInput* input = Input();
  bool channelUsable = AChannel == -1;
  if (!channelUsable && AChannel >= 0) {
    TSoundcardDeviceChannels* channels = input->Channels();
    channelUsable = AChannel < TSoundcardDeviceChannels::CountOf(channels) && channels->ItemGet(AChannel)->Active();
  }
  if (!input->Ready() || !channelUsable) return _FactorGet(AChannel);
  // Without any calibration the reduction is spread over the controls by their ranges. The level
  // is tested here because that computation asserts a level above 0.
  if (FCalibrations->Count() == 0 && !FCalibrations->Nominal()->IsValid() && ALevelMaxExpected__Vrms > 0)
    return input->LevelControlsSetupDefault(ALevelMaxExpected__Vrms, AChannel);
  TSoundcardInputCalibration* calibration = FCalibrations->Select(ALevelMaxExpected__Vrms);
  // Selecting by level must not move the controls while a calibration is measuring with them.
  KYX_ASSERT(!input->Calibrating());
  return LevelControlsSetup(calibration, AChannel);
}

// --- TSoundcardInputChannel -----------------------------------------------------------

KYX_IMPLEMENT_CLASS(TSoundcardInputChannel) {
  using T = TSoundcardInputChannel;
  b.Prop("Level", &T::Level, &T::LevelSet);
}

TSoundcardInputChannel::TSoundcardInputChannel(TkyxPersistent* AOwner) : TSoundcardDeviceChannel(AOwner) {}

TSoundcardDeviceChannelClass TSoundcardInputChannel::ClassRef() {
  return SoundcardDeviceChannelClassOf<TSoundcardInputChannel>();
}

// The channel owns its level. Without an input as the list's owner, the level gets no controller
// here and the channel stays active as it is.
void TSoundcardInputChannel::AfterConstruction() {
  FLevel = Create<TSoundcardDeviceLevel>(this);
  inherited::AfterConstruction();
  if (TSoundcardInput* input = Input()) {
    FLevel->ControllerSet(input->LevelController());
    // A new input starts with only its first channel active.
    if (Active() && ChannelIndex() > 0) ActiveSet(false);
  }
}

void TSoundcardInputChannel::BeforeDestruction() {
  inherited::BeforeDestruction();
  delete FLevel;
  FLevel = nullptr;
}

// Copies the value and never takes over the object, so the caller keeps AValue. A default level is
// replaced by the default of this channel's own controller, which may differ from that of the
// source.
void TSoundcardInputChannel::LevelSet(TSoundcardDeviceLevel* AValue) {
  if (AValue == nullptr || AValue == FLevel) return;
  if (AValue->IsDefault()) {
    TSoundcardDeviceLevelController* controller = FLevel->Controller();
    FLevel->ValueSet(controller != nullptr ? controller->LevelDefaultGet(sdlu_V) : CSoundcardDeviceLevelDefault__V);
  } else {
    FLevel->ValueSet(AValue->Value());
  }
}

TSoundcardInput* TSoundcardInputChannel::Input() const {
  TSoundcardDeviceChannels* list = Owner();
  return list != nullptr ? dynamic_cast<TSoundcardInput*>(list->Owner()) : nullptr;
}

// --- TSoundcardInput ------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TSoundcardInput) {
  using T = TSoundcardInput;
  b.Prop("Calibrations", &T::Calibrations, &T::CalibrationsSet);
  // Both defaults follow from the control ranges of the present device, so they have no setter and
  // aren't stored.
  b.Prop("ReferencePreampDefault", &T::ReferencePreampDefault).Stored(false);
  b.Prop("ReferenceVolumeDefault", &T::ReferenceVolumeDefault).Stored(false);
}

TSoundcardInput::TSoundcardInput(TkyxPersistent* AOwner) : TSoundcardDevice(AOwner) {}

// Frees what AfterConstruction made; the controls, the scale builder and the calibration list all
// belong to the input.
TSoundcardInput::~TSoundcardInput() {
  delete FCalibrations;
  FCalibrations = nullptr;
  delete FAGC;
  FAGC = nullptr;
  delete FVolume_Preamp;
  FVolume_Preamp = nullptr;
  delete FSensitivity;
  FSensitivity = nullptr;
}

void TSoundcardInput::AfterConstruction() {
  // The three functions look up the host control at each call instead of keeping it, so they
  // follow a change of device. They capture this and must not outlive the input.
  FVolume_Preamp = new _tLevelControl(
      [this](double& AMin, double& AMax, double& AStep) { return VolumeScale_PreampGet(AMin, AMax, AStep); },
      [this](int32_t AIndex, double AValue) {
        TkyxSonyx_MeasurementHostControl* control = PreampHostControlGet();
        if (auto* volume = InputVolumeResolve(control, AIndex)) {
          volume->ValueSet(AValue);
        } else if (AIndex == -1 && control != nullptr) {
          // Index -1 has no control of its own here, so the value is written to each channel
          // control that exists.
          const int32_t count = TSoundcardDeviceChannels::CountOf(Channels());
          for (int32_t i = 0; i < count; ++i) {
            if (auto* channel = InputVolumeResolve(control, i)) channel->ValueSet(AValue);
          }
        }
      },
      [this](int32_t AIndex) -> double {
        TkyxSonyx_MeasurementHostControl* control = PreampHostControlGet();
        auto* volume = InputVolumeResolve(control, AIndex);
        // Without a control for index -1, channel 0 speaks for all channels; a write with -1 gives
        // them the same value.
        if (volume == nullptr && AIndex == -1) volume = InputVolumeResolve(control, 0);
        return volume != nullptr ? volume->ValueGet() : 0.0;
      });
  FAGC = new _tControl<bool>(
      [this](int32_t AIndex, bool AValue) {
        if (TkyxSonyx_MeasurementHostControl* control = AGCHostControlGet()) ChannelSwitchSet(control, AIndex, AValue);
      },
      [this](int32_t AIndex) {
        TkyxSonyx_MeasurementHostControl* control = AGCHostControlGet();
        return control != nullptr && ChannelSwitchGet(control, AIndex);
      },
      [this] { return AGCHostControlGet() != nullptr; });
  FSensitivity = new TVolumeScaleBuilder(4);
  TSoundcardDeviceLevelController* controller = LevelController();
  // The controller uses the same level count and scale type as the scale builder, so that the
  // scales of both agree.
  controller->AlignFactorSet(FSensitivity->LevelCount());
  controller->IsStrictToScaleSet(true);
  controller->ScaleTypeSet(sva125_PreMin);
  controller->ScaleSizeSet(4);
  FCalibrations = Create<TSoundcardInputCalibrations>(this);
  FCalibrations->ChangeNotificationsGet()->Add(TSoundcardInputCalibration::StaticClass(), {"ItemAdded", "ItemExtracted"},
                                               TNotifyEvent::Of(this, &TSoundcardInput::CalibrationsChanged));
  FCalibrations->Nominal()->ChangeNotificationsGet()->Add(
      TSoundcardInputCalibration::StaticClass(), {}, TNotifyEvent::Of(this, &TSoundcardInput::CalibrationsChanged));
  FCalibrationsLockCount = 0;
  // Subscribed before the inherited call, so channels added from there on are already given their
  // controller by ChannelAdded.
  Channels()->ChangeNotificationsGet()->Add(TSoundcardInputChannel::StaticClass(), {"ItemAdded"},
                                            TNotifyEvent::Of(this, &TSoundcardInput::ChannelAdded));
  inherited::AfterConstruction();
}

// Copies the contents and keeps the input's own list, because the subscriptions made in
// AfterConstruction hang on that object. Skipping a needless copy also avoids change
// notifications.
void TSoundcardInput::CalibrationsSet(TSoundcardInputCalibrations* AValue) {
  KYX_ASSERT(AValue != nullptr);
  if (AValue == FCalibrations || !SoundcardInputCalibrationsCopyNeeded(FCalibrations, AValue)) return;
  FCalibrations->Assign(AValue);
}

// One step if the range is stepped, else a quarter of the span, each limited to the range: 0 to 60
// with step 10 gives 10, and 0 to 40 without steps gives 10 too.
double TSoundcardInput::ReferencePreampDefaultOf(const TSteppedRange<double>& ARange) {
  if (!ARange.IsValid) return 0.0;
  if (ARange.Step > 0) return ARange.Limit(ARange.Step);
  return ARange.Limit(std::fabs(ARange.Max - ARange.Min) / 4);
}

// Stays somewhat below the maximum, by a margin that grows with the span: -100 to 0 gives -9, -30
// to 0 gives -3, and -12 to 0 gives -1. Without a valid range the result is 0.
double TSoundcardInput::ReferenceVolumeDefaultOf(const TSteppedRange<double>& ARange) {
  if (!ARange.IsValid) return 0.0;
  const double span = std::fabs(ARange.Max - ARange.Min);
  if (span > 90) return ARange.Limit(ARange.Max - 9);
  if (span > 20) return ARange.Limit(ARange.Max - 3);
  return ARange.Limit(ARange.Max - span / 12);
}

double TSoundcardInput::ReferencePreampDefault() const { return ReferencePreampDefaultOf(VolumeRange_PreampGet()); }

double TSoundcardInput::ReferenceVolumeDefault() const { return ReferenceVolumeDefaultOf(VolumeRangeGet()); }

// Counts only the items of the list; a valid nominal calibration alone doesn't make this true.
bool TSoundcardInput::LevelsCalibrated() const { return FCalibrations->Count() > 0; }

// The preamp is the second volume host control of the path. With fewer than two there is none, and
// what builds on it reports an invalid range or reads 0.
TkyxSonyx_MeasurementHostControl* TSoundcardInput::PreampHostControlGet() const {
  const std::vector<TkyxSonyx_MeasurementHostControl*> controls = VolumeHostControlsGet();
  return controls.size() > 1 ? controls[1] : nullptr;
}

TkyxSonyx_MeasurementHostControl* TSoundcardInput::AGCHostControlGet() const {
  const std::vector<TkyxSonyx_MeasurementHostControl*> controls =
      PathControlsGet(CSoundcardDeviceAudioProperty_AGC, 1);
  return controls.empty() ? nullptr : controls.front();
}

// The range of channel 0 stands for all channels; index -1 is asked only when channel 0 has no
// control. On failure all three values are 0.
bool TSoundcardInput::VolumeScale_PreampGet(double& AVolumeMin, double& AVolumeMax, double& AVolumeStep) const {
  AVolumeMin = AVolumeMax = AVolumeStep = 0;
  TkyxSonyx_MeasurementHostControl* control = PreampHostControlGet();
  auto* volume = InputVolumeResolve(control, 0);
  if (volume == nullptr) volume = InputVolumeResolve(control, -1);
  if (volume == nullptr) return false;
  AVolumeMin = volume->MinValueGet();
  AVolumeMax = volume->MaxValueGet();
  AVolumeStep = volume->DeltaGet();
  return true;
}

TSteppedRange<double> TSoundcardInput::VolumeRange_PreampGet() const {
  double min = 0, max = 0, step = 0;
  TSteppedRange<double> range;
  if (VolumeScale_PreampGet(min, max, step)) range = TSteppedRange<double>::Create(min, max, step);
  return range;
}

TkyxScaleFactor TSoundcardInput::LevelControlsSetupDefault(double ALevelMaxExpected__Vrms, int32_t AChannel) {
  LevelControlsSetupDefaultApply(ALevelMaxExpected__Vrms, AChannel, LevelController()->ScaleValuesGet(sdlu_V),
                                 FVolume_Preamp, Volume());
  return FCalibrations->Scaling()->_FactorGet(AChannel);
}

// Example: scale 1 to 10 V, expected peak 3.16 V, volume -30 to 0 step 1, preamp 0 to 20 step 10.
// Then V = 10, A = 20, the defaults are -3 and 10, and the reduction is (30 - 6 + 10) * 10 / 20 =
// 17 dB. The preamp's share is 17 * 20 / 50 = 6.8, raised to its step of 10, so it goes to 0. The
// remaining 7 dB take the volume to -10.
TSoundcardInput::_tDefaultSetup TSoundcardInput::LevelControlsSetupDefaultApply(double ALevelMaxExpected__Vrms,
                                                                                 int32_t AChannel,
                                                                                 const std::vector<double>& AScale__V,
                                                                                 _tLevelControl* APreamp,
                                                                                 _tLevelControl* AVolume) {
  KYX_ASSERT(ALevelMaxExpected__Vrms > 0);
  KYX_ASSERT(!AScale__V.empty());
  const TSteppedRange<double> P = APreamp != nullptr ? APreamp->RangeGet() : TSteppedRange<double>();
  const TSteppedRange<double> V = AVolume != nullptr ? AVolume->RangeGet() : TSteppedRange<double>();
  const double volumeDefault = ReferenceVolumeDefaultOf(V);
  const double preampDefault = ReferencePreampDefaultOf(P);
  _tDefaultSetup r;
  // Places the expected peak on the scale, in dB above its first value; A is the length of the
  // whole scale. The scale must run from smallest to largest, with values above 0.
  r.V = InputRatio__dB(std::sqrt(2.0) * ALevelMaxExpected__Vrms / AScale__V.front());
  r.A = InputRatio__dB(AScale__V.back() / AScale__V.front());
  // The least amount the preamp is lowered by: one step, or without steps the way from its default
  // down to its minimum.
  const double p = P.Step > 0 ? P.Step : preampDefault - P.Min;
  const double spanV = std::fabs(V.Max - V.Min);
  // A scale of one value spans nothing and asks for no reduction.
  r.Reduction = r.A > 0 ? (spanV - 2 * (V.Max - volumeDefault) + p) * r.V / r.A : 0.0;
  double c = r.Reduction;
  if (P.IsValid) {
    const double spanP = std::fabs(P.Max - P.Min);
    r.Share = spanP + spanV > 0 ? c * spanP / (spanP + spanV) : 0.0;
    const double x = p > r.Share ? p : r.Share;
    if (x >= P.Step) {
      r.Taken = x;
      APreamp->ValueSet(AChannel, P.Limit(preampDefault - x));
      // Subtracts what the preamp really did, read back from the control, so that the volume makes
      // up for any rounding or limiting.
      c -= preampDefault - APreamp->ValueGet(AChannel);
    } else {
      APreamp->ValueSet(AChannel, preampDefault);
    }
  }
  // A rest smaller than one step can't be set, so the volume then stays at its default.
  if (V.IsValid) AVolume->ValueSet(AChannel, c >= V.Step ? V.Limit(volumeDefault - c) : volumeDefault);
  r.ReductionLeft = c;
  return r;
}

void TSoundcardInput::CalibrationsLock() { ++FCalibrationsLockCount; }

void TSoundcardInput::CalibrationsUnlock() {
  // Locks nest, and an unlock without a matching lock is ignored, so the count never falls below
  // 0.
  if (FCalibrationsLockCount >= 1) --FCalibrationsLockCount;
}

void TSoundcardInput::CalibrationsChanged(TObject*) {
  const TSoundcardInputCalibration* nominal = FCalibrations->Nominal();
  // A nominal reference level of 1 V rms gives 1 * 1.259 * 1.414 = 1.78 V peak. Without a valid
  // nominal calibration the fixed default applies.
  LevelController()->ReferenceLevelSet(nominal->IsValid() ? nominal->ReferenceLevel() *
                                                                std::pow(10.0, CInputReferenceRaise__dB / 20.0) *
                                                                std::sqrt(2.0)
                                                          : CSoundcardDeviceLevelDefault__V);
}

void TSoundcardInput::ChannelAdded(TObject* ASender) {
  if (auto* channel = dynamic_cast<TSoundcardInputChannel*>(ASender))
    channel->Level()->ControllerSet(LevelController());
}

// The sender may be the channel or its level, whose owner is the channel. Nothing is set while the
// input or channel is disconnected or the channel is inactive.
void TSoundcardInput::ChannelSensitivityUpdate(TObject* ASender) {
  if (!Connected()) return;
  auto* channel = dynamic_cast<TSoundcardInputChannel*>(ASender);
  if (channel == nullptr) {
    if (auto* level = dynamic_cast<TSoundcardDeviceLevel*>(ASender))
      channel = dynamic_cast<TSoundcardInputChannel*>(level->Owner());
  }
  if (channel == nullptr || !channel->Connected() || !channel->Active()) return;
  // The channel level is a peak value while the setup expects rms: 2 V becomes 1.414 V.
  FCalibrations->Scaling()->LevelControlsSetup(channel->Level()->ValueAsGet(sdlu_V) / std::sqrt(2.0),
                                               channel->ChannelIndex());
}

TSoundcardDeviceChannelClass TSoundcardInput::ChannelClassGet() const { return TSoundcardInputChannel::ClassRef(); }

// The preamp is put at the front here, whereas VolumeHostControlsGet has it in second place;
// indices of the two lists must not be mixed.
std::vector<TSoundcardDevice::_tLevelControl*> TSoundcardInput::VolumeControlsGet() const {
  std::vector<_tLevelControl*> result = inherited::VolumeControlsGet();
  if (VolumeRange_PreampGet().IsValid) result.insert(result.begin(), FVolume_Preamp);
  return result;
}

bool TSoundcardInput::PropertyChangeNotifyIgnore(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                                 const std::string& APropertyName) {
  // A calibration task builds a list of its own with the input as owner.
  if (auto* list = dynamic_cast<TSoundcardInputCalibrations*>(ASender); list != nullptr && list != FCalibrations)
    return true;
  return inherited::PropertyChangeNotifyIgnore(ASender, AReceiver, AInitiator, APropertyName);
}

// With a valid nominal calibration the switch takes the state kept with the calibrations, since
// their levels apply to that state. The inherited setup is then skipped, even if there is no
// control.
void TSoundcardInput::AGCControlSetup(TkyxSonyx_MeasurementHostControl_Boolean* AControl) {
  if (FCalibrations->Nominal()->IsValid()) {
    if (AControl != nullptr) AControl->ValueSet(FCalibrations->AGC());
    return;
  }
  inherited::AGCControlSetup(AControl);
}

// Finds the channel behind the control, selects the calibration for its level and writes the
// reference setting that fits the control's role. Without a control or without channels nothing
// happens.
void TSoundcardInput::VolumeReset(TkyxSonyx_MeasurementHostControl_Volume* AControl) {
  TSoundcardDeviceChannels* channels = Channels();
  const int32_t count = TSoundcardDeviceChannels::CountOf(channels);
  TSoundcardInputChannel* channel = nullptr;
  if (AControl != nullptr && count > 0) {
    int32_t index = -1;
    if (auto* link = dynamic_cast<IkyxSonyx_MeasurementHostControlLink_Channel*>(AControl->ControlLink().get()))
      index = link->ChannelIndexGet();
    if (index >= 0 && index < count) {
      channel = dynamic_cast<TSoundcardInputChannel*>(channels->ItemGet(index));
    } else {
      // The control has no usable channel index, as with a master control, so the first active
      // channel decides, or channel 0 if none is active.
      for (int32_t i = 0; i < count && channel == nullptr; ++i) {
        if (channels->ItemGet(i)->Active()) channel = dynamic_cast<TSoundcardInputChannel*>(channels->ItemGet(i));
      }
      if (channel == nullptr) channel = dynamic_cast<TSoundcardInputChannel*>(channels->ItemGet(0));
    }
  }
  const TSoundcardInputCalibration* calibration = nullptr;
  if (channel != nullptr) {
    const double level = channel->Level()->ValueAsGet(sdlu_V) / std::sqrt(2.0);
    calibration = FCalibrations->Select(level);
    if (calibration != nullptr) {
      if (!channel->Active()) return;
      if (calibration->IsValid()) {
        if (InputControlLeadsTo(AControl, VolumeHostControlGet()))
          AControl->ValueSet(calibration->ReferenceVolume());
        else if (InputControlLeadsTo(AControl, PreampHostControlGet()))
          AControl->ValueSet(calibration->ReferencePreamp());
        else
          calibration = nullptr;
      } else {
        // Sets preamp and volume together, not just AControl, because the reduction is shared
        // between them.
        LevelControlsSetupDefault(level, channel->ChannelIndex());
      }
    }
  }
  // Also reached when a valid calibration was found but the control belongs to neither role; the
  // pointer was cleared above for this purpose.
  if (calibration == nullptr && channel != nullptr) inherited::VolumeReset(AControl);
}

// Limits are passed on only for the volume host control, so a preamp control keeps its setting
// here and in VolumeMaxSet.
void TSoundcardInput::VolumeMinSet(TkyxSonyx_MeasurementHostControl_Volume* AControl) {
  if (InputControlLeadsTo(AControl, VolumeHostControlGet())) inherited::VolumeMinSet(AControl);
}

void TSoundcardInput::VolumeMaxSet(TkyxSonyx_MeasurementHostControl_Volume* AControl) {
  if (InputControlLeadsTo(AControl, VolumeHostControlGet())) inherited::VolumeMaxSet(AControl);
}

// --- TSoundcardInputs -----------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TSoundcardInputs) {}

// The unchecked cast relies on ItemClassGet below, which names TSoundcardInput as the class of the
// items.
TSoundcardInput* TSoundcardInputs::Item(int32_t AIndex) const { return static_cast<TSoundcardInput*>(ItemGet(AIndex)); }

TSoundcardDeviceClass TSoundcardInputs::ItemClassGet() const { return SoundcardDeviceClassOf<TSoundcardInput>(); }

}  // namespace kyx
