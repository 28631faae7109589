#pragma once
// The parameter set of one analysis buffer client: time windows and time
// weightings, the ceiling of the acquisition spectrum, the fundamental and
// its search range for the distortion analysis, the two resistors of the
// impedance measurement, the per-channel scale factors that turn raw samples
// into physical units, and a link to the trigger settings.
//
// Tools, measurement activities and calibration tasks edit it on the
// user-interface thread; the buffer client listens to every change and turns
// the values into sample counts for the real-time side.
//
//   auto* trigger = Create<TkyxMediaStreamTriggerProperties>();
//   auto* props = Create<TkyxMediaStreamRTAProperties>();     // 200 ms, scope 250 ms
//   props->TriggerSet(trigger);                 // announces "Trigger"
//   props->ScaleFactorsUpdate({{0, 2}, {0, 0.5}});   // announces "ScaleFactor";
//                                                    // trigger's ScaleFactor follows its channel
//   uint32_t depth = props->StateDepthMin__msCalculate();   // 290
//
// Doubles compare within 1e-12 (the impedance resistors exactly). Two lists
// of scale factors are equal when their lengths agree and the Addenda differ
// by at most 1e-4 and the Multipliers by at most 1e-4 × min(1, larger |M|):
// Multipliers are volts per full scale and lie well below 1 behind a preamp
// with high gain, where an absolute 1e-4 would hide a change of several dB. Every change announced
// by the attached trigger is announced again by this object with the same
// initiator and name. The link to the trigger is weak: it empties itself
// (announcing "Trigger") when the trigger is freed.
//
// Stored form: the published properties below; the trigger's own published
// properties under "Trigger.".
//
// Main thread only.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxNotifyableObjects_References.h"
#include "lib/Common/kyxTypes.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "lib/MediaServer/kyxMediaStreamIODefs.h"

namespace kyx {

// The per-channel scale factors of a stream (index = channel in the stream).
struct TkyxScaleFactors {
  std::vector<TkyxScaleFactor> Items;

  TkyxScaleFactors() = default;
  // Both copy the elements.
  TkyxScaleFactors(const std::vector<TkyxScaleFactor>& AItems) : Items(AItems) {}
  TkyxScaleFactors(std::initializer_list<TkyxScaleFactor> AItems) : Items(AItems) {}
  TkyxScaleFactors(std::span<const TkyxScaleFactor> AItems) : Items(AItems.begin(), AItems.end()) {}
};

class TkyxMediaStreamRTAProperties : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxMediaStreamRTAProperties, TkyxPersistent)
public:
  // Precision of the double properties.
  static constexpr double CPrecision = 1e-12;
  // Precision of the scale-factor list.
  static constexpr double CScaleFactorPrecision = 1e-4;
  // What StateDepthMin__msCalculate adds to the longest window.
  static constexpr uint32_t CStateDepthReserve__ms = 40;

  TkyxMediaStreamRTAProperties();
  // Leaves the trigger's lists.
  ~TkyxMediaStreamRTAProperties() override;

  // --- Published. Each setter returns whether the value changed (and was
  // announced under the property's name). No setter checks its value.
  // Acquisition length used without a trigger (200 after creation).
  double TimeWindow__msGet() const { return FTimeWindow__ms; }
  bool TimeWindow__msSet(double AValue);
  // Scope window (250 after creation).
  double ScopeTimeWindow__msGet() const { return FScopeTimeWindow__ms; }
  bool ScopeTimeWindow__msSet(double AValue);
  // Running RMS window; 0 for none.
  double RMSTimeWeighting__msGet() const { return FRMSTimeWeighting__ms; }
  bool RMSTimeWeighting__msSet(double AValue);
  // Peak-hold window of the unscaled signal; 0 for none.
  double PeakAbsFSTimeWeighting__msGet() const { return FPeakAbsFSTimeWeighting__ms; }
  bool PeakAbsFSTimeWeighting__msSet(double AValue);
  // Peak-hold window of the scaled signal; 0 for none.
  double PeakAbsTimeWeighting__msGet() const { return FPeakAbsTimeWeighting__ms; }
  bool PeakAbsTimeWeighting__msSet(double AValue);
  // Running-mean window; 0 for none.
  double DCTimeWeighting__msGet() const { return FDCTimeWeighting__ms; }
  bool DCTimeWeighting__msSet(double AValue);
  // Upper frequency of the acquisition spectrum (compared as an integer).
  uint32_t SpectrumFrequencyMax__HzGet() const { return FSpectrumFrequencyMax__Hz; }
  bool SpectrumFrequencyMax__HzSet(uint32_t AValue);
  // Pretrigger part of the impulse-response window.
  double IRW_Pretriggering__msGet() const { return FIRW_Pretriggering__ms; }
  bool IRW_Pretriggering__msSet(double AValue);
  // Impulse-response window length; 0 for none.
  double IRW_TimeWindow__msGet() const { return FIRW_TimeWindow__ms; }
  bool IRW_TimeWindow__msSet(double AValue);
  // The attached trigger settings, or nullptr; never creates one.
  TkyxMediaStreamTriggerProperties* TriggerGet() const { return FTrigger; }
  // Replaces the link when AValue is another object (moving the
  // subscriptions), announces "Trigger", then TriggerScaleFactorUpdate.
  void TriggerSet(TkyxMediaStreamTriggerProperties* AValue);

  // --- Public, not stored
  double THD_MainFrequency__HzGet() const { return FTHD_MainFrequency__Hz; }
  bool THD_MainFrequency__HzSet(double AValue);
  // From and To of the fundamental's range; the range's open-end flags are
  // never changed by a setter.
  double THD_MainFrequency__HzMinGet() const { return FTHD_MainFrequency__HzRange.From_; }
  bool THD_MainFrequency__HzMinSet(double AValue);
  double THD_MainFrequency__HzMaxGet() const { return FTHD_MainFrequency__HzRange.To_; }
  bool THD_MainFrequency__HzMaxSet(double AValue);
  // The stored range when THD_MainFrequency__Hz lies inside it (open ends
  // exclusive), else the empty range (0, 0, no flags).
  TkyxRange<double> THD_MainFrequency__HzRangeGet() const;
  // Compared exactly.
  double Impedance_R_cal_input__OhmGet() const { return FImpedance_R_cal_input__Ohm; }
  bool Impedance_R_cal_input__OhmSet(double AValue);
  double Impedance_R_sense__OhmGet() const { return FImpedance_R_sense__Ohm; }
  bool Impedance_R_sense__OhmSet(double AValue);

  // --- Scale factors
  const TkyxScaleFactors& ChannelScaleFactorsGet() const { return ChannelScaleFactors; }
  // Element AChannel of the list, or the identity outside it.
  TkyxScaleFactor ScaleFactorGet(int32_t AChannel) const;
  // Nothing when the new list equals the stored one (ScaleFactorsEqual);
  // else stores a copy, announces "ScaleFactor" and runs
  // TriggerScaleFactorUpdate. True when the list was replaced.
  bool ScaleFactorsUpdate(const TkyxScaleFactors& AValue);
  bool ScaleFactorsUpdate(std::span<const TkyxScaleFactor> AValue);
  bool ScaleFactorsUpdate(std::initializer_list<TkyxScaleFactor> AValue) {
    return ScaleFactorsUpdate(std::span<const TkyxScaleFactor>(AValue.begin(), AValue.size()));
  }
  // Equal lengths and, element by element, Addenda within
  // CScaleFactorPrecision and Multipliers within CScaleFactorPrecision ×
  // min(1, max(|left|, |right|)).
  static bool ScaleFactorsEqual(std::span<const TkyxScaleFactor> ALeft, std::span<const TkyxScaleFactor> ARight);

  // The history length in milliseconds this parameter set needs: the
  // acquisition plus hold-off of the trigger (plus the periodic headroom in
  // periodic mode), or TimeWindow__ms without a trigger; at least the scope
  // window; rounded up, plus CStateDepthReserve__ms.
  uint32_t StateDepthMin__msCalculate() const;

  // Sets the trigger's ScaleFactor to ScaleFactorGet(trigger.Channel) when a
  // trigger is attached.
  void TriggerScaleFactorUpdate();

  // ADest must be analysis properties (EInvalidCast otherwise). Copies the
  // values through the setters (the scale-factor list as it is, counted as a
  // change when it differs as ScaleFactorsUpdate compares), the
  // trigger settings when both sides have a trigger, and brings the
  // destination trigger's scale factor up to date. The destination's
  // announcements (and its trigger's) are held back during the copy; each
  // of them that held back a change announces "*" once.
  void AssignTo(TPersistent* ADest) override;

protected:
  // TimeWindow__ms 200, ScopeTimeWindow__ms 250, the other windows,
  // IRW values and SpectrumFrequencyMax__Hz 0.
  void DefaultsInit() override;

private:
  // Relays the trigger's changes; a "Channel" of its threshold parameters
  // brings the trigger's scale factor up to date first.
  void TriggerPropertyChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                              const std::string& APropertyName);

  double FRMSTimeWeighting__ms = 0;
  double FScopeTimeWindow__ms = 0;
  double FTimeWindow__ms = 0;
  TkyxObjectReferenceT<TkyxMediaStreamTriggerProperties>::_tVar FTrigger;
  double FPeakAbsFSTimeWeighting__ms = 0;
  double FPeakAbsTimeWeighting__ms = 0;
  double FTHD_MainFrequency__Hz = 0;
  TkyxRange<double> FTHD_MainFrequency__HzRange;
  double FImpedance_R_sense__Ohm = 0;
  double FImpedance_R_cal_input__Ohm = 0;
  uint32_t FSpectrumFrequencyMax__Hz = 0;
  double FDCTimeWeighting__ms = 0;
  double FIRW_Pretriggering__ms = 0;
  double FIRW_TimeWindow__ms = 0;
  TkyxScaleFactors ChannelScaleFactors;
};

// Registers the class by name; running it again changes nothing.
void kyxMediaStreamRTAProperties_Register();

}  // namespace kyx
