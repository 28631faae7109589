#pragma once
// The resistive voltage divider that may sit in the signal path: R1 in
// series, R2 across the output.
//
//   TAdapter* adapter = Create<TAdapter>(owner);   // R1 1000 Ω, R2 50 Ω
//   adapter->ScaleFactor_Vin_to_Vout();            // 50 / 1050

#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class TAdapter : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TAdapter, TkyxRTTI_Object_Default)
public:
  static constexpr double CR1Default = 1000;
  static constexpr double CR2Default = 50;
  // Resistances closer than this are the same.
  static constexpr double CResistanceTolerance = 0.1;

  explicit TAdapter(TkyxPersistent* AOwner = nullptr);

  double R1() const { return FR1; }
  // Limited to 1 ... 50000 Ω (ResistanceLimit) unless the notifications are
  // locked (a load); announced when it changed. Not a number changes nothing.
  void R1Set(double AValue);
  double R2() const { return FR2; }
  void R2Set(double AValue);

  // The divider's output voltage over its input voltage: R2 / (R1 + R2).
  double ScaleFactor_Vin_to_Vout() const;
  // AAdapter given, R1 and R2 each within 0.1 Ω of this adapter's.
  bool IsEqualTo(const TAdapter* AAdapter) const;

  // Loaded resistances outside 1 ... 50000 Ω go to the nearest limit, one
  // that is not a number to its default; nothing announced.
  void LoadLimitsApply() override;

protected:
  void DefaultsDefine() override;

private:
  void ResistanceUpdate(const char* AName, double& AField, double AValue);

  double FR1 = 0;
  double FR2 = 0;
};

}  // namespace kyx
