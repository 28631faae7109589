#pragma once
// The settings of the analysis trigger: how long one acquisition lasts, how
// much of it lies before the trigger point, how long the trigger rests after
// it, the mode, and the parameters of that mode (threshold channel, level and
// wait time-out, or the grid of a periodic trigger).
//
// Tools edit one TkyxMediaStreamTriggerProperties on the user-interface
// thread; the trigger works on copies of it and asks Match whether the edited
// settings still give the same trigger as its copy, measured in samples when
// the rate is known.
//
//   auto* props = Create<TkyxMediaStreamTriggerProperties>();   // Raise, level 0.005, 20 ms
//   props->Param_ThresholdGet()->LevelSet(0.5);
//   props->ModeSet(mstmFall);                  // keeps the threshold parameters
//   props->ModeSet(mstmPeriodic);              // replaces them, announces "Parameters"
//   props->Param_PeriodicGet()->Setup(100, 20, 3);
//   TkyxSampleRate rate(48000);
//   bool same = copy->Match(props, &rate);
//
// The parameters object is owned by the properties and follows the mode:
// observers that keep it drop it when "Parameters" is announced. Every
// change of the parameters is announced again by the properties (same
// initiator and name).
//
// Stored form (plain-text storage): "Acquision__ms", "Holdoff__ms",
// "Pretriggering__ms" (the value in force), "Mode" (by its short name),
// "Parameters.<name>" for the parameters' own properties. The threshold
// parameters write "Level" and "WaitTimeMax__ms" only when they differ from
// their defaults (0.005 and 0); a key that is missing reads as the default.
//
// Main thread only: the real-time side never touches these objects.

#include <cstdint>
#include <string>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxTypes.h"
#include "lib/MediaServer/kyxMediaStreamIODefs.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

// What makes the trigger fire.
enum TkyxMediaStreamTriggerMode : uint8_t {
  mstmDisabled = 0,  // never: timing alone
  mstmRaise = 1,     // the signal rises through the level
  mstmFall = 2,      // the signal falls through the level
  mstmPeriodic = 3   // at the starts of the periods of a time grid
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxMediaStreamTriggerMode)

// The value of InitialDelay__ms that means "no initial delay".
inline constexpr double CkyxMediaStreamTrigger_InitialDelayNone = -2147483647.0;

// The overridable class operations of a parameters class, in slot order.
struct TkyxMediaStreamTriggerModeParametersClassRec {
  // The mode the parameters class belongs to.
  TkyxMediaStreamTriggerMode (*ModeDefault)();
};
using TkyxMediaStreamTriggerModeParametersClass = const TkyxMediaStreamTriggerModeParametersClassRec*;

// The parameters of one trigger mode; each mode's class below.
class TkyxMediaStreamTriggerModeParameters : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxMediaStreamTriggerModeParameters, TkyxPersistent)
public:
  // The base's ModeDefault is abstract: EAbstractError.
  static TkyxMediaStreamTriggerMode ModeDefault();
  static TkyxMediaStreamTriggerModeParametersClass ClassRef();
  // The class record of this object's class.
  virtual TkyxMediaStreamTriggerModeParametersClass ClassRefGet() const;
  // ModeDefault of this object's class.
  TkyxMediaStreamTriggerMode ModeDefaultGet() const { return ClassRefGet()->ModeDefault(); }
};

// Timing alone: no parameters.
class TkyxMediaStreamTriggerModeParameters_Disabled : public TkyxMediaStreamTriggerModeParameters {
  KYX_DECLARE_CLASS(TkyxMediaStreamTriggerModeParameters_Disabled, TkyxMediaStreamTriggerModeParameters)
public:
  static TkyxMediaStreamTriggerMode ModeDefault() { return mstmDisabled; }
  static TkyxMediaStreamTriggerModeParametersClass ClassRef();
  TkyxMediaStreamTriggerModeParametersClass ClassRefGet() const override;
  // Copies nothing (ADest must be disabled parameters: EInvalidCast otherwise).
  void AssignTo(TPersistent* ADest) override;
};

// The level crossing of the modes mstmRaise and mstmFall.
class TkyxMediaStreamTriggerModeParameters_Threshold : public TkyxMediaStreamTriggerModeParameters {
  KYX_DECLARE_CLASS(TkyxMediaStreamTriggerModeParameters_Threshold, TkyxMediaStreamTriggerModeParameters)
public:
  static constexpr double LevelDefault = 0.005;

  static TkyxMediaStreamTriggerMode ModeDefault() { return mstmRaise; }
  static TkyxMediaStreamTriggerModeParametersClass ClassRef();
  TkyxMediaStreamTriggerModeParametersClass ClassRefGet() const override;

  // Index of the channel watched.
  int32_t ChannelGet() const { return FChannel; }
  bool ChannelSet(int32_t AValue);
  // Trigger level in the channel's scaled unit; compared exactly.
  double LevelGet() const { return FLevel; }
  bool LevelSet(double AValue);
  // Wait time-out in milliseconds; 0 for none.
  double WaitTimeMax__msGet() const { return FWaitTimeMax__ms; }
  bool WaitTimeMax__msSet(double AValue);

  // Whether the storage writes the value: only when it is not the default.
  bool LevelStoredGet() const;
  bool WaitTimeMax__msStoredGet() const;

  // Sets Channel, Level and WaitTimeMax__ms of ADest (threshold parameters:
  // EInvalidCast otherwise) through their setters.
  void AssignTo(TPersistent* ADest) override;

protected:
  // Channel 0, Level 0.005, WaitTimeMax__ms 0.
  void DefaultsInit() override;

private:
  int32_t FChannel = 0;
  double FLevel = 0;
  double FWaitTimeMax__ms = 0;
};

// The time grid of the mode mstmPeriodic: period k starts at
// InitialDelay__ms + k × PeriodDuration__ms (stream time in milliseconds).
class TkyxMediaStreamTriggerModeParameters_Periodic : public TkyxMediaStreamTriggerModeParameters {
  KYX_DECLARE_CLASS(TkyxMediaStreamTriggerModeParameters_Periodic, TkyxMediaStreamTriggerModeParameters)
public:
  static TkyxMediaStreamTriggerMode ModeDefault() { return mstmPeriodic; }
  static TkyxMediaStreamTriggerModeParametersClass ClassRef();
  TkyxMediaStreamTriggerModeParametersClass ClassRefGet() const override;

  // Minimum history headroom in milliseconds that the analysis client keeps
  // for periodic acquisitions.
  uint32_t HeadroomMin__msGet() const { return FHeadroomMin__ms; }
  bool HeadroomMin__msSet(uint32_t AValue);
  // Stream time of period 0; CkyxMediaStreamTrigger_InitialDelayNone for none.
  double InitialDelay__msGet() const { return FInitialDelay__ms; }
  bool InitialDelay__msSet(double AValue);
  // Number of periods to trigger; below 1 for no limit.
  int32_t PeriodCountGet() const { return FPeriodCount; }
  bool PeriodCountSet(int32_t AValue);
  // ERangeError "\"Period Duration, ms\" should be greater than 0" unless above 0.
  double PeriodDuration__msGet() const { return FPeriodDuration__ms; }
  bool PeriodDuration__msSet(double AValue);

  // True when the initial delay, rounded, is not the "none" value (and is a
  // finite number).
  bool IsInitialDelayValid() const { return FInitialDelayValid; }
  static bool InitialDelayValidOf(double AInitialDelay__ms);

  // HeadroomMin__ms + max(0, PeriodDuration__ms - AAcquision__ms).
  double HeadroomCalculate__ms(double AAcquision__ms) const;
  // Nothing when both times lie within 1e-6 ms of the current ones and the
  // counts agree; else writes the three values as given (no validation) and
  // announces "*".
  void Setup(double AInitialDelay__ms, double APeriodDuration__ms, int32_t APeriodCount);
  // Setup without initial delay.
  void Reset(double APeriodDuration__ms, int32_t APeriodCount);

  // Sets HeadroomMin__ms, InitialDelay__ms, PeriodDuration__ms and
  // PeriodCount of ADest (periodic parameters: EInvalidCast otherwise)
  // through their setters.
  void AssignTo(TPersistent* ADest) override;

protected:
  // HeadroomMin__ms 125 (unannounced), then Reset(20, 1).
  void DefaultsInit() override;

private:
  uint32_t FHeadroomMin__ms = 0;
  double FInitialDelay__ms = 0;
  int32_t FPeriodCount = 0;
  double FPeriodDuration__ms = 0;
  bool FInitialDelayValid = false;
};

// The trigger's settings object.
class TkyxMediaStreamTriggerProperties : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxMediaStreamTriggerProperties, TkyxPersistent)
public:
  TkyxMediaStreamTriggerProperties();
  // Frees the parameters.
  ~TkyxMediaStreamTriggerProperties() override;

  // --- Settings. Each setter returns whether the value changed (and was
  // announced under the property's name); doubles compare within 1e-12.
  // Length of one acquisition; ERangeError "\"Acquision, ms\" should be
  // greater than 0" unless above 0. A new value below the pretriggering set
  // announces "Pretriggering__ms" as well (its value in force changed).
  double Acquision__msGet() const { return FAcquision__ms; }
  bool Acquision__msSet(double AValue);
  // Rest after the post-trigger part; ERangeError "\"Holdoff, ms\" should not
  // be negative" when negative.
  double Holdoff__msGet() const { return FHoldoff__ms; }
  bool Holdoff__msSet(double AValue);
  // The value in force: min(Acquision__ms, pretriggering set). ERangeError
  // "\"Pretriggering, ms\" should be between 0 and \"Acquision, ms\"" outside.
  double Pretriggering__msGet() const;
  bool Pretriggering__msSet(double AValue);
  // Announced as "Mode"; the announcement puts the parameters class of the
  // new mode in place (mstmRaise <-> mstmFall keep the threshold parameters,
  // every other switch replaces the parameters with defaults and announces
  // "Parameters").
  TkyxMediaStreamTriggerMode ModeGet() const { return FMode; }
  bool ModeSet(TkyxMediaStreamTriggerMode AValue);
  // The scale factor of the trigger channel; equal within 1e-12 in both
  // fields. A change updates ThresholdValue.
  const TkyxScaleFactor& ScaleFactorGet() const { return FScaleFactor; }
  bool ScaleFactorSet(const TkyxScaleFactor& AValue);
  // The owned parameters object (nullptr only after ParametersSet(nullptr)
  // or with a mode outside the enumeration).
  TkyxMediaStreamTriggerModeParameters* ParametersGet() const { return FParameters; }
  // With AValue: switches the mode to AValue's ModeDefault when AValue's
  // class is not the one of the mode, then copies AValue into parameters of
  // its class. Without: frees the parameters. "Parameters" is announced when
  // the parameters object was replaced.
  void ParametersSet(TkyxMediaStreamTriggerModeParameters* AValue);

  // --- Derived values
  // The threshold parameters' Channel in mstmRaise and mstmFall; else 0.
  int32_t ChannelGet() const;
  // The parameters as their class: assertion failure without parameters,
  // EInvalidCast "Invalid class typecast" for another class.
  TkyxMediaStreamTriggerModeParameters_Periodic* Param_PeriodicGet() const;
  TkyxMediaStreamTriggerModeParameters_Threshold* Param_ThresholdGet() const;
  // The threshold parameters' Level, else 0.005.
  double ThresholdLevelGet() const;
  // The level in raw sample units (see ThresholdValueUpdate).
  double ThresholdValueGet() const { return FThresholdValue; }
  // For a scale factor y = (x + A) × M the raw level is Level / M - A; with
  // |M| < 1e-12 the level itself. Announces nothing.
  void ThresholdValueUpdate();

  // The parameters class of a mode: disabled, threshold (mstmRaise,
  // mstmFall), periodic; nullptr for a value outside the enumeration.
  static TClass ParametersClassGet(TkyxMediaStreamTriggerMode AMode);
  // Makes the parameters of class AClass: frees parameters of another class,
  // creates AClass's with their defaults when none remain; nullptr for no class.
  TkyxMediaStreamTriggerModeParameters* ParametersForce(TClass AClass);

  // Whether ASelf and AProperties give the same trigger at ASampleRate.
  // Without a known rate (nullptr or 0 Hz) times compare within 1e-6 ms
  // (wait time-outs within 2.6e-6 ms); with it, two times are equal when
  // their difference comes to 0 samples. A nullptr ASelf matches only a
  // nullptr AProperties. A mode outside the enumeration raises
  // EkyxCaseExpressionNotHandled "…Match: Invalid Trigger Mode …".
  static bool Match(const TkyxMediaStreamTriggerProperties* ASelf, const TkyxMediaStreamTriggerProperties* AProperties,
                    const TkyxSampleRate* ASampleRate);
  bool Match(const TkyxMediaStreamTriggerProperties* AProperties, const TkyxSampleRate* ASampleRate) const {
    return Match(this, AProperties, ASampleRate);
  }

  // ADest must be trigger properties (EInvalidCast otherwise): acquisition,
  // hold-off, pretriggering in force, mode, parameters, scale factor, then
  // ADest's ThresholdValueUpdate.
  void AssignTo(TPersistent* ADest) override;

protected:
  // Switches the parameters class when "Mode" is announced, passes the
  // change on, then announces "Parameters" when the parameters were replaced.
  void DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) override;
  // TkyxScaleFactor: equal within 1e-12 in both fields.
  bool PropertyUpdateCustom(const TTypeInfo* ATypeInfo, const std::string& APropertyName, void* AField,
                            const void* ANewValue, TkyxPropertyUpdateNotificationFailedAction AAction) override;
  // 20 ms acquisition, no pretrigger, no hold-off, mstmRaise with default
  // threshold parameters, identity scale factor.
  void DefaultsInit() override;

private:
  // Relays every parameter change as this object's own; a "Level" change
  // updates ThresholdValue first.
  void ParametersPropertyChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                 const std::string& APropertyName);
  void ParametersFree();

  double FAcquision__ms = 0;
  double FHoldoff__ms = 0;
  TkyxMediaStreamTriggerMode FMode = mstmDisabled;
  double FPretriggering__ms = 0;
  TkyxScaleFactor FScaleFactor;
  double FThresholdValue = 0;
  TkyxMediaStreamTriggerModeParameters* FParameters = nullptr;
  // Counts replacements of the parameters object: a new object may be given
  // the address of the one just freed, so addresses cannot tell.
  uint64_t FParametersGeneration = 0;
};

// Registers the trigger settings' classes by name and their plain-text
// storage handler; running it again changes nothing.
void kyxMediaStreamTrigger_Properties_Register();

}  // namespace kyx
