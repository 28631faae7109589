#pragma once
// The channels a measuring tool uses and their levels: a device channel
// chosen by index (input and output variants, an output that can be muted),
// channels with a level, a level held in volts and read or written in volts
// or dBV, and the list of leveled input channels keyed by channel index with
// the set of active input positions. Each tool's channel settings class
// derives TToolMeasurement_Channels and publishes the channel objects it
// needs; calibrations and microphones derive their channels from these.
//
//   TToolMeasurement_OutputLeveled_Channel* out = Create<TToolMeasurement_OutputLeveled_Channel>(settings);
//   out->ChannelIndexSet(1);
//   out->LevelGet()->ValueAsSet(sdlu_dBV, -6);     // about 0.501 V
//   TToolMeasurement_InputLeveled_Channels* inputs = Create<TToolMeasurement_InputLeveled_Channels>(settings);
//   inputs->ItemGet(3)->LevelGet()->ValueSet(1);   // entry for channel 3, made on demand
//
// User-interface thread only.

#include <cstdint>

#include "app/Sources/Soundcards_Levels.h"
#include "app/Sources/SpeakerPositionsDefs.h"
#include "app/Sources/Tool.h"
#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

// The range a channel level is limited to, volts.
inline constexpr double CToolMeasurement_ChannelLevelMin__V = 0.000001;
inline constexpr double CToolMeasurement_ChannelLevelMax__V = 400;
// A level change smaller than this (absolute, volts) is no change.
inline constexpr double CToolMeasurement_ChannelLevelTolerance__V = 1e-7;

// A device channel chosen by its index. Published ChannelIndex (default 0).
class TToolMeasurement_Channel : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TToolMeasurement_Channel, TkyxRTTI_Object_Default)
public:
  explicit TToolMeasurement_Channel(TkyxPersistent* AOwner = nullptr);

  int32_t ChannelIndex() const { return FChannelIndex; }
  // Announces "ChannelIndex" when it changes.
  void ChannelIndexSet(int32_t AValue);

protected:
  int32_t FChannelIndex = 0;
};

// An input (recording) channel.
class TToolMeasurement_Input_Channel : public TToolMeasurement_Channel {
  KYX_DECLARE_CLASS(TToolMeasurement_Input_Channel, TToolMeasurement_Channel)
public:
  using TToolMeasurement_Channel::TToolMeasurement_Channel;
};

// An output (playback) channel; ChannelIndex defaults to -1 here.
class TToolMeasurement_Output_Channel : public TToolMeasurement_Channel {
  KYX_DECLARE_CLASS(TToolMeasurement_Output_Channel, TToolMeasurement_Channel)
public:
  explicit TToolMeasurement_Output_Channel(TkyxPersistent* AOwner = nullptr);
};

// An output channel that can be muted. Published Active (default true).
class TToolMeasurement_OutputMuteable_Channel : public TToolMeasurement_Output_Channel {
  KYX_DECLARE_CLASS(TToolMeasurement_OutputMuteable_Channel, TToolMeasurement_Output_Channel)
public:
  using TToolMeasurement_Output_Channel::TToolMeasurement_Output_Channel;

  bool Active() const { return FActive; }
  // False mutes the channel; announces "Active" when it changes.
  void ActiveSet(bool AValue);

private:
  bool FActive = true;
};

// A level in volts. Published Value (stored unless equal to the class's
// default).
class TToolMeasurement_ChannelLevel : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TToolMeasurement_ChannelLevel, TkyxRTTI_Object_Default)
public:
  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;

  // Only sdlu_V and sdlu_dBV (assertion). Volts to dBV: 20 log10 of a value
  // that must be above 0 (assertion); dBV to volts: 10^(x/20), minus
  // infinity giving 0.
  static double Convert(double AValue, TSoundcardDeviceLevelUnit AFrom, TSoundcardDeviceLevelUnit ATo);

  double Value() const { return FValue; }
  // Nothing when AValue is within 1e-7 of the present value or is not a
  // number; else AValue limited to 1e-6 ... 400 V is stored and "Value"
  // announced when the stored value changes.
  void ValueSet(double AValue);
  double ValueAsGet(TSoundcardDeviceLevelUnit AUnit) const;
  void ValueAsSet(TSoundcardDeviceLevelUnit AUnit, double AValue);

  // A loaded value outside 1e-6 ... 400 V is limited to that range, and one
  // that is not a number takes the class's default, silently.
  void LoadLimitsApply() override;

protected:
  double FValue = 0;
};

// The level of an input channel (default 2 V).
class TToolMeasurement_Input_ChannelLevel : public TToolMeasurement_ChannelLevel {
  KYX_DECLARE_CLASS(TToolMeasurement_Input_ChannelLevel, TToolMeasurement_ChannelLevel)
public:
  using TToolMeasurement_ChannelLevel::TToolMeasurement_ChannelLevel;

protected:
  void DefaultsDefine() override;
};

// The level of an output channel (default 0.5 V).
class TToolMeasurement_Output_ChannelLevel : public TToolMeasurement_ChannelLevel {
  KYX_DECLARE_CLASS(TToolMeasurement_Output_ChannelLevel, TToolMeasurement_ChannelLevel)
public:
  using TToolMeasurement_ChannelLevel::TToolMeasurement_ChannelLevel;

protected:
  void DefaultsDefine() override;
};

// An input channel with a level. Published Level, created on first use with
// the channel as owner; freed with the channel.
class TToolMeasurement_InputLeveled_Channel : public TToolMeasurement_Input_Channel {
  KYX_DECLARE_CLASS(TToolMeasurement_InputLeveled_Channel, TToolMeasurement_Input_Channel)
public:
  using TToolMeasurement_Input_Channel::TToolMeasurement_Input_Channel;
  ~TToolMeasurement_InputLeveled_Channel() override;

  TToolMeasurement_Input_ChannelLevel* LevelGet() const;

private:
  mutable TToolMeasurement_Input_ChannelLevel* FLevel = nullptr;
};

// A muteable output channel with a level. Published Level, created on first
// use with the channel as owner; freed with the channel.
class TToolMeasurement_OutputLeveled_Channel : public TToolMeasurement_OutputMuteable_Channel {
  KYX_DECLARE_CLASS(TToolMeasurement_OutputLeveled_Channel, TToolMeasurement_OutputMuteable_Channel)
public:
  using TToolMeasurement_OutputMuteable_Channel::TToolMeasurement_OutputMuteable_Channel;
  ~TToolMeasurement_OutputLeveled_Channel() override;

  TToolMeasurement_Output_ChannelLevel* LevelGet() const;

private:
  mutable TToolMeasurement_Output_ChannelLevel* FLevel = nullptr;
};

// The leveled input channels of a tool, at most one per channel index, and
// the set of active input positions. Published Active (default [spFL]) and
// Channels (stored as "Channels.Count" and "Channels.<i>.").
class TToolMeasurement_InputLeveled_Channels : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TToolMeasurement_InputLeveled_Channels, TkyxRTTI_Object_Default)
public:
  explicit TToolMeasurement_InputLeveled_Channels(TkyxPersistent* AOwner = nullptr);
  ~TToolMeasurement_InputLeveled_Channels() override;

  // A new entry for AChannelIndex, which must have none yet (assertion); its
  // ChannelIndex is set without announcement, the list announces "ItemAdded".
  TToolMeasurement_InputLeveled_Channel* Add(int32_t AChannelIndex);
  void Clear();
  int32_t CountGet() const;
  bool Find(int32_t AChannelIndex, TToolMeasurement_InputLeveled_Channel*& AItem) const;
  // The position of the first entry with that index; -1 when none.
  int32_t IndexOf(int32_t AChannelIndex) const;
  // The entry of that index, added when missing.
  TToolMeasurement_InputLeveled_Channel* ItemGet(int32_t AChannelIndex);

  TSpeakerPositions Active() const { return FActive; }
  // Announces "Active" when it changes.
  void ActiveSet(TSpeakerPositions AValue);
  TkyxRTTI_PersistentObjectList* Channels() const { return FItems; }

  // A loaded list keeps the first entry of each channel index; later
  // entries with an index already listed are dropped, silently.
  void LoadLimitsApply() override;

private:
  TkyxRTTI_Object_Default* ItemCreate(TkyxPersistent* AOwner, int32_t AIndex);

  TSpeakerPositions FActive{spFL};
  TkyxRTTI_PersistentObjectList* FItems = nullptr;
};

// The base of the tools' channel settings (TToolMagnitude_Channels, ...).
class TToolMeasurement_Channels : public TTool_Settings {
  KYX_DECLARE_CLASS(TToolMeasurement_Channels, TTool_Settings)
public:
  using TTool_Settings::TTool_Settings;
};

}  // namespace kyx
