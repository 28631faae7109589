#pragma once
// Sound-card inputs: the recording endpoints of a sound card with their
// preamp and automatic-gain controls, their channels (each with an expected
// maximum level), the scale factor per channel that turns recorded samples
// into volts, the choice of preamp and volume settings for an expected
// signal level, and the builder of an input's level scale.
//
// A scale factor gives volts = (sample + Addendum) * Multiplier, samples in
// full-scale units. It rests on the input's calibrations and on the current
// settings of its volume and preamp.
//
//   TSoundcardInput* input = ...;                       // bound by the hardware check
//   TSoundcardInputScaling* scaling = input->Calibrations()->Scaling();
//   TkyxScaleFactor f = scaling->LevelControlsSetup(0.5, 0);   // controls of channel 0 for 0.5 V rms
//   double volts = (sample + f.Addendum) * f.Multiplier;
//
// User-interface thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "app/Sources/SoundcardDeviceChannels.h"
#include "app/Sources/Soundcards_Calibrations.h"
#include "app/Sources/Soundcards_Devices.h"
#include "app/Sources/Soundcards_Levels.h"
#include "lib/Common/kyxTypes.h"
#include "lib/MediaServer/kyxMediaStreamIODefs.h"

namespace kyx {

class TSoundcardInput;
class TkyxSonyx_MeasurementHostControl;

// Builds the level scales of an input: N = LevelCount values of the 1-2-5
// series anchored with sva125_PreMin.
class TVolumeScaleBuilder : public TObject {
  KYX_DECLARE_CLASS(TVolumeScaleBuilder, TObject)
public:
  explicit TVolumeScaleBuilder(int32_t ALevelCount = 4) : FLevelCount(ALevelCount) {}

  int32_t LevelCount() const { return FLevelCount; }

  // The N series values for ALevelNominalMax_Vrms * sqrt(2) / N, each
  // multiplied by N (N = 4, 1 V: 0.8, 2, 4, 8 V peak).
  std::vector<double> MaxLevels__VpeakGet(double ALevelNominalMax_Vrms) const;
  // MaxLevels__VpeakGet, each value divided by sqrt(2).
  std::vector<double> MaxLevels__VrmsGet(double ALevelNominalMax_Vrms) const;
  // N times the first (AClippingAvoid false) or second series value for
  // ALevelExpectedMax_Vpeak / N.
  double MaxLevel__VpeakGet(double ALevelExpectedMax_Vpeak, bool AClippingAvoid) const;
  // AReferenceLevel__Vrms * AReferenceRMS / ASignalRMS.
  static double MaxLevel_ScaleVrmsGet(double ASignalRMS, double AReferenceRMS, double AReferenceLevel__Vrms);
  // AReferenceLevel__Vrms * AReferenceRMS / AScaleVrms.
  static double MaxLevel_SignalRMSGet(double AScaleVrms, double AReferenceRMS, double AReferenceLevel__Vrms);

private:
  int32_t FLevelCount;
};

// The scale factors of an input's channels under the current control
// settings; created by TSoundcardInputCalibrations::Scaling and freed with
// it; not stored. Announces "Factor" (itself the initiator) when the list's
// items come or go, when the list announces "*", and when the observed
// volume or preamp host control announces "Value".
class TSoundcardInputScaling : public TkyxPersistent {
  KYX_DECLARE_CLASS(TSoundcardInputScaling, TkyxPersistent)
public:
  // ACalibrations must be given (assertion).
  explicit TSoundcardInputScaling(TSoundcardInputCalibrations* ACalibrations);
  ~TSoundcardInputScaling() override;

  TSoundcardInputCalibrations* Calibrations() const { return FCalibrations; }
  // The owner of the calibrations, which must be an input (assertion).
  TSoundcardInput* Input() const;

  // The calibration a factor rests on, its control correction and the factor.
  struct _tFactorChoice {
    TSoundcardInputCalibration* Calibration = nullptr;
    // The gain that brings the chosen reference settings to the current ones.
    double Correction = 1;
    TkyxScaleFactor Factor;
  };
  // The choice for the current settings APreampNow and AVolumeNow (dB):
  // the calibration made at the current preamp wins, then the one made
  // nearest below it, then the nearest above; the volume decides between
  // equal preamp distances. Without a valid choice the input is taken to
  // deliver 1 V rms for a full-scale sine at the default settings.
  static _tFactorChoice FactorChoose(const TSoundcardInputCalibrations* ACalibrations, double APreampNow,
                                     double AVolumeNow, double APreampDefault, double AVolumeDefault);
  // The factor of one channel at the current control settings, recorded in
  // the list's Selected_ByControl.
  TkyxScaleFactor _FactorGet(int32_t AChannelIndex);
  TkyxScaleFactor Factor(int32_t AChannelIndex) { return _FactorGet(AChannelIndex); }
  // _FactorGet of every connected channel, in index order.
  std::vector<TkyxScaleFactor> FactorsGetAll();
  // Sets the preamp and volume of AChannel (-1: the whole device) to
  // ACalibration's reference settings (the input's defaults when it is not
  // valid) and answers the resulting factor.
  TkyxScaleFactor LevelControlsSetup(const TSoundcardInputCalibration* ACalibration, int32_t AChannel);
  // Sets the controls of AChannel for an expected maximum level: through the
  // calibration Select picks, or without any calibration by the input's
  // LevelControlsSetupDefault. Touches nothing while the input is not ready
  // or for a channel that does not exist or is inactive. The input must
  // not be calibrating (assertion).
  TkyxScaleFactor LevelControlsSetup(double ALevelMaxExpected__Vrms, int32_t AChannel);

private:
  void CalibrationsChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                           const std::string& APropertyName);
  void CalibrationsFreed(TObject* Sender);
  void HostControlChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                          const std::string& APropertyName);
  void HostControlFreed(TObject* Sender);
  // Moves the handler from the control observed so far to AControl.
  void HostControlObserve(TkyxSonyx_MeasurementHostControl*& AObserved, TkyxSonyx_MeasurementHostControl* AControl);
  void HostControlSubscribe(TkyxSonyx_MeasurementHostControl* AControl, bool ASubscribe);

  TkyxSonyx_MeasurementHostControl* FHostControl = nullptr;
  TkyxSonyx_MeasurementHostControl* FHostControl_Preamp = nullptr;
  TSoundcardInputCalibrations* FCalibrations = nullptr;
};

// One channel of an input, with its expected maximum level.
class TSoundcardInputChannel : public TSoundcardDeviceChannel {
  KYX_DECLARE_CLASS(TSoundcardInputChannel, TSoundcardDeviceChannel)
public:
  explicit TSoundcardInputChannel(TkyxPersistent* AOwner = nullptr);
  static TSoundcardDeviceChannelClass ClassRef();
  // Creates Level, runs the inherited sequence; in an input the level
  // follows the input's level controller and a channel above 0 starts
  // inactive.
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // Published, owned: volts (peak). Assigning copies: a default level
  // takes the controller's default, any other its value.
  TSoundcardDeviceLevel* Level() const { return FLevel; }
  void LevelSet(TSoundcardDeviceLevel* AValue);
  // The input owning the channel list, or nullptr.
  TSoundcardInput* Input() const;

private:
  TSoundcardDeviceLevel* FLevel = nullptr;
};

// A recording endpoint of a sound card.
class TSoundcardInput : public TSoundcardDevice {
  KYX_DECLARE_CLASS(TSoundcardInput, TSoundcardDevice)
public:
  explicit TSoundcardInput(TkyxPersistent* AOwner = nullptr);
  ~TSoundcardInput() override;
  void AfterConstruction() override;

  // Published, owned. Assigning copies the given list's values unless both
  // are equal, VolumeDirection and ScaleMaxLevel_Vrms included; nothing must
  // not be assigned (assertion).
  TSoundcardInputCalibrations* Calibrations() const { return FCalibrations; }
  void CalibrationsSet(TSoundcardInputCalibrations* AValue);
  // Published, read-only, dB: the preamp and volume used when no
  // calibration applies.
  double ReferencePreampDefault() const;
  double ReferenceVolumeDefault() const;

  // The endpoint's automatic gain (its first AGC control on the path).
  _tControl<bool>* AGC() const { return FAGC; }
  // The preamp: the second volume host control on the path.
  _tLevelControl* Volume_Preamp() const { return FVolume_Preamp; }
  TVolumeScaleBuilder* Sensitivity() const { return FSensitivity; }
  // The calibrations hold at least one item.
  bool LevelsCalibrated() const;
  // While the calibration lock count is above 0.
  bool Calibrating() const { return FCalibrationsLockCount > 0; }

  // Sets the controls without a calibration for an expected maximum level
  // (above 0: assertion) and answers the resulting factor.
  TkyxScaleFactor LevelControlsSetupDefault(double ALevelMaxExpected__Vrms, int32_t AChannel);
  // The figures of a set-up without calibration, dB: the expected level
  // above the scale's first value (V), the scale's span (A), the reduction
  // asked of the controls (Reduction), the preamp's share of it (Share),
  // the preamp step taken (Taken) and what is left for the volume
  // (ReductionLeft).
  struct _tDefaultSetup {
    double V = 0, A = 0, Reduction = 0, Share = 0, Taken = 0, ReductionLeft = 0;
  };
  // The set-up's rule on the given controls: APreamp and AVolume (either may
  // be missing or have no valid range) and the level scale AScale__V
  // (ascending, above 0: assertion).
  static _tDefaultSetup LevelControlsSetupDefaultApply(double ALevelMaxExpected__Vrms, int32_t AChannel,
                                                       const std::vector<double>& AScale__V,
                                                       _tLevelControl* APreamp, _tLevelControl* AVolume);
  // The defaults' rules over a preamp and a volume range.
  static double ReferencePreampDefaultOf(const TSteppedRange<double>& ARange);
  static double ReferenceVolumeDefaultOf(const TSteppedRange<double>& ARange);
  void CalibrationsLock();
  // Never below 0.
  void CalibrationsUnlock();
  // The level controller's reference follows the nominal calibration.
  void CalibrationsChanged(TObject* ASender);
  // An added channel's level follows the input's level controller.
  void ChannelAdded(TObject* ASender);
  // Sets the controls of a connected, active channel for its level.
  void ChannelSensitivityUpdate(TObject* ASender);
  TSteppedRange<double> VolumeRange_PreampGet() const;
  bool VolumeScale_PreampGet(double& AVolumeMin, double& AVolumeMax, double& AVolumeStep) const;

  // The preamp (second) volume host control, or nullptr.
  TkyxSonyx_MeasurementHostControl* PreampHostControlGet() const;

  // TSoundcardInputChannel.
  TSoundcardDeviceChannelClass ChannelClassGet() const override;
  // The preamp in front of the inherited controls when its range is valid.
  std::vector<_tLevelControl*> VolumeControlsGet() const override;

protected:
  bool PropertyChangeNotifyIgnore(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                  const std::string& APropertyName) override;
  void AGCControlSetup(TkyxSonyx_MeasurementHostControl_Boolean* AControl) override;
  void VolumeReset(TkyxSonyx_MeasurementHostControl_Volume* AControl) override;
  void VolumeMinSet(TkyxSonyx_MeasurementHostControl_Volume* AControl) override;
  void VolumeMaxSet(TkyxSonyx_MeasurementHostControl_Volume* AControl) override;

private:
  TkyxSonyx_MeasurementHostControl* AGCHostControlGet() const;

  _tControl<bool>* FAGC = nullptr;
  TSoundcardInputCalibrations* FCalibrations = nullptr;
  TVolumeScaleBuilder* FSensitivity = nullptr;
  _tLevelControl* FVolume_Preamp = nullptr;
  int32_t FCalibrationsLockCount = 0;
};

// The inputs of a sound card.
class TSoundcardInputs : public TSoundcardDevices {
  KYX_DECLARE_CLASS(TSoundcardInputs, TSoundcardDevices)
public:
  using TSoundcardDevices::TSoundcardDevices;
  // EListError outside the items.
  TSoundcardInput* Item(int32_t AIndex) const;

  // TSoundcardInput.
  TSoundcardDeviceClass ItemClassGet() const override;
};

}  // namespace kyx
