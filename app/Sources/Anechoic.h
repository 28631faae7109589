#pragma once
// The anechoic measurement window: the part of a recording kept before the
// trigger (Pretriggering, default 40 ms) and the length of the window
// (TimeWindow, default 3 ms). Both parts always share one sample rate.
//
//   TAnechoic* a = Create<TAnechoic>(nullptr);
//   a->TimeWindow()->SampleRateSet(44100);     // the pretriggering follows
//   a->Pretriggering()->ValueSet(20);
//
// User-interface thread only.

#include "app/Sources/AcousticalDistance.h"
#include "app/Sources/ElectronicsDelay.h"
#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"

namespace kyx {

// The defaults of the two parts, milliseconds.
inline constexpr double CAnechoicPretriggeringDefault__ms = 40;
inline constexpr double CAnechoicTimeWindowDefault__ms = 3;

// Published: Pretriggering, TimeWindow; both owned, created on first use
// (which is during construction), their setters copy.
class TAnechoic : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TAnechoic, TkyxRTTI_Object_Default)
public:
  explicit TAnechoic(TkyxPersistent* AOwner = nullptr);
  // Frees both parts.
  ~TAnechoic() override;
  // Takes back the subscriptions to the parts first, while this object can
  // still drop the free notifications they hold on it.
  void BeforeDestruction() override;

  // A part created here takes the other's sample rate when that exists;
  // then SampleRateChanged subscribes to its "SampleRate".
  TElectronicsDelay* Pretriggering() const;
  TAcousticalDistance* TimeWindow() const;
  // Copy AValue (given: assertion) unless it is equal already.
  void PretriggeringSet(TElectronicsDelay* AValue);
  void TimeWindowSet(TAcousticalDistance* AValue);

  // Both windows and both pretriggering delays equal; false for nothing.
  bool IsEqualTo(const TAnechoic* AValue) const;

  // Change handler: the part that did not change takes the changed part's
  // sample rate.
  void SampleRateChanged(TObject* ASender);

  // After a load the pretriggering takes the time window's sample rate when
  // they differ; nothing is announced.
  void LoadLimitsApply() override;

protected:
  // 40 ms and 3 ms, set and recorded as the parts' "Value" defaults.
  void DefaultsDefine() override;

private:
  TElectronicsDelay* PretriggeringForce();
  TAcousticalDistance* TimeWindowForce();

  TElectronicsDelay* FPretriggering = nullptr;
  TAcousticalDistance* FTimeWindow = nullptr;
};

// Registers the module "Anechoic" (group 2, no texts); idempotent.
void Anechoic_UnitRegister();

}  // namespace kyx
