#pragma once
// The loudspeaker of the measurement set-up: its nominal impedance.
//
//   TSpeaker* speaker = Create<TSpeaker>(owner);   // 8 Ω
//   speaker->ImpedanceSet(4);                      // announces "Impedance"
//   speaker->ImpedanceSet(4.05);                   // within 0.1 Ω: nothing

#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class TSpeaker : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TSpeaker, TkyxRTTI_Object_Default)
public:
  static constexpr double CImpedanceMin = 1;
  static constexpr double CImpedanceMax = 1000;
  static constexpr double CImpedanceDefault = 8;
  // Impedances closer than this are the same.
  static constexpr double CImpedanceTolerance = 0.1;

  explicit TSpeaker(TkyxPersistent* AOwner = nullptr);

  double Impedance() const { return FImpedance; }
  // A value within 0.1 Ω of the present one changes nothing; otherwise it is
  // limited to 1 ... 1000 Ω (unless the notifications are locked, as during
  // a load), stored and announced.
  void ImpedanceSet(double AValue);

  // ASpeaker given and its impedance within 0.1 Ω of this one.
  bool IsEqualTo(const TSpeaker* ASpeaker) const;

  // A loaded impedance outside 1 ... 1000 Ω goes to the nearest limit, one
  // that is not a number to 8 Ω; nothing announced.
  void LoadLimitsApply() override;

protected:
  void DefaultsDefine() override;

private:
  double FImpedance = 0;
};

}  // namespace kyx
