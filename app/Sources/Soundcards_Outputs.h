#pragma once
// Output devices of sound cards and their line levels.
//
// A line level ties the generator's volume (a linear amplitude factor, 1 for
// a full-scale signal) to the voltage at the output: the user states the
// nominal output level in volts rms, reached at the generator volume
// VolumeNominal (2 dB below full scale); the level derives the voltage of any
// volume and the volume of any wanted voltage. With the input calibrations of
// a loop-back input it also picks a stimulus level and an input range.
//
//   TOutputLineLevel* level = Create<TOutputLineLevel>(nullptr);
//   level->NominalSet(2.0);                   // 2 V rms at VolumeNominal
//   level->V_rmsGet(1.0);                     // NominalMax: about 2.518 V
//   level->VolumeGet(0.5);                    // the volume giving 0.5 V rms
//   TLevelSettings s = level->Select_BestResolution(input->Calibrations(), 6);
//   s.Volume();                               // the generator volume of s.V_rms
//
// An output device (TSoundcardOutput) owns its line level, a uniform level on
// the device's level controller and the endpoint's mute switch. Changing the
// nominal level moves the level controller's reference to NominalMax and is
// announced as the output's "LevelNominal".
//
// User-interface thread only.

#include <cstdint>
#include <string>

#include "app/Sources/SoundcardDeviceChannels.h"
#include "app/Sources/Soundcards_Devices.h"
#include "app/Sources/Soundcards_Levels.h"
#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class TSoundcardInputCalibration;
class TSoundcardInputCalibrations;
class TSoundcardOutput;
struct TLevelSettings;

// 1 V rms plus the default mark 1e-7: a nominal level that was never set.
inline constexpr double COutputLineLevelNominalDefault__V = 1.0000001;
// The range a nominal level is clamped to (volts rms).
inline constexpr double COutputLineLevelNominalMin__V = 0.05;
inline constexpr double COutputLineLevelNominalMax__V = 50.0;

// The nominal output voltage of an output. Owned by its output (or by a
// playback selection).
class TOutputLineLevel : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TOutputLineLevel, TkyxRTTI_Object_Default)
public:
  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;

  // Published, stored (default 1.0000001). Volts rms at VolumeNominal.
  // Setting clamps to 0.05 ... 50 V (not while notifications are locked: a
  // load clamps afterwards); a value that is not a number is ignored.
  // Announces "Nominal".
  double Nominal() const { return FNominal; }
  void NominalSet(double AValue);
  // 50 V for a missing level.
  static double NominalOf(const TOutputLineLevel* ALevel);
  // Nominal raised by 2 dB: the rms voltage at generator volume 1.
  double NominalMax() const;
  // 10^(-2/20): the generator volume that gives Nominal.
  static double VolumeNominal();

  // Nominal is 1.0000001 within 1e-7: the level was never set.
  bool IsDefault() const;
  // ALevel given and the two Nominal values equal within 1e-7.
  bool IsEqualTo(const TOutputLineLevel* ALevel) const;
  // Nominal without the default mark: what the level dialogs show and edit.
  double NominalGetDefaultMarkClear() const;

  // Volts rms at generator volume AVolume (>= 0, assertion). This and
  // VolumeGet take a Nominal below 0.05 V as 0.05 V.
  double V_rmsGet(double AVolume) const;
  // Volts peak at AVolume (>= 0, assertion).
  double V_peakGet(double AVolume) const;
  // The generator volume for ALevel volts rms.
  double VolumeGet(double ALevel) const;
  // Peak volts per unit of generator amplitude (AVolume not 0, assertion).
  double ScaleFactorGet(double AVolume) const;
  // AVrms limited to Nominal lowered by AHeadroom dB.
  double LimitToNominal(double AVrms, double AHeadroom) const;

  // The stimulus at the output's full scale, lowered to the range the
  // calibrations select for it and to Nominal, both less AHeadroom dB.
  // AInputCalibrations must be given (assertion).
  TLevelSettings Select_MaxResolution(TSoundcardInputCalibrations* AInputCalibrations,
                                             double AHeadroom) const;
  // As Select_MaxResolution, but never the calibrations' largest range when a
  // more sensitive one exists.
  TLevelSettings Select_BestResolution(TSoundcardInputCalibrations* AInputCalibrations,
                                              double AHeadroom) const;

  // Silently, after a load: a stored Nominal outside 0.05 ... 50 V (0
  // included, which would divide VolumeGet by zero) or not a number is
  // brought back into the range (not a number: the default).
  void LoadLimitsApply() override;

protected:
  void DefaultsDefine() override;

private:
  double FNominal = COutputLineLevelNominalDefault__V;
};

// A stimulus level chosen for a loop-back measurement. Input and Output are
// weak.
struct TLevelSettings {
  TSoundcardInputCalibration* Input = nullptr;
  const TOutputLineLevel* Output = nullptr;
  double V_rms = 0;

  // The generator volume of V_rms on Output.
  double Volume() const;
  double V_peak() const;
};

// One channel of an output device.
class TSoundcardOutputChannel : public TSoundcardDeviceChannel {
  KYX_DECLARE_CLASS(TSoundcardOutputChannel, TSoundcardDeviceChannel)
public:
  using TSoundcardDeviceChannel::TSoundcardDeviceChannel;
  // The owner of the channel list when that is an output, else nullptr.
  TSoundcardOutput* Output() const;
};

// One playback endpoint of a sound card.
class TSoundcardOutput : public TSoundcardDevice {
  KYX_DECLARE_CLASS(TSoundcardOutput, TSoundcardDevice)
public:
  using TSoundcardDevice::TSoundcardDevice;
  // Creates the line level, the uniform level and the mute switch, then the
  // device; the level controller gets a 9-value scale of type sva125_Max
  // whose reference follows NominalMax.
  void AfterConstruction() override;
  ~TSoundcardOutput() override;

  // Published, stored with the card (default 1.0000001): the line level's
  // Nominal.
  double LevelNominal() const;
  void LevelNominalSet(double AValue);

  // One level for all channels, on the output's level controller.
  TSoundcardDeviceLevel* LevelUniform() const { return FLevelUniform; }
  // A default ALevel takes the controller's default level, another its Value.
  void LevelUniformSet(const TSoundcardDeviceLevel* ALevel);

  TOutputLineLevel* LineLevel() const { return FLineLevel; }
  // nullptr for a missing output.
  static TOutputLineLevel* LineLevelOf(const TSoundcardOutput* AOutput);
  // Copies ALevel's values unless the two are equal (IsEqualTo).
  void LineLevelSet(const TOutputLineLevel* ALevel);

  // The endpoint's mute switch: valid when the endpoint has a mute control.
  TSoundcardDevice::_tControl<bool>* Mute() const { return FMute; }

  // The line level's Nominal changed: the level controller's reference
  // becomes NominalMax, then "LevelNominal" is announced.
  void LevelNominalChanged(TObject* ASender);

  TSoundcardDeviceChannelClass ChannelClassGet() const override;
  // An output is looked up as a render endpoint.
  bool IsOutput() const override { return true; }

  // Silently, after a load: the line level's limits; a level they changed
  // moves the level controller's reference to the new NominalMax.
  void LoadLimitsApply() override;

protected:
  void DefaultsDefine() override;

private:
  // The mute host control on the endpoint's path (at most one); nullptr
  // when there is none.
  TkyxSonyx_MeasurementHostControl* MuteHostControlGet() const;

  TSoundcardDeviceLevel* FLevelUniform = nullptr;
  TOutputLineLevel* FLineLevel = nullptr;
  TSoundcardDevice::_tControl<bool>* FMute = nullptr;
};

// The output devices of a sound card.
class TSoundcardOutputs : public TSoundcardDevices {
  KYX_DECLARE_CLASS(TSoundcardOutputs, TSoundcardDevices)
public:
  using TSoundcardDevices::TSoundcardDevices;
  TSoundcardDeviceClass ItemClassGet() const override;
  // The item at AIndex as an output (EListError outside the list).
  TSoundcardOutput* Item(int32_t AIndex) const;
};

}  // namespace kyx
